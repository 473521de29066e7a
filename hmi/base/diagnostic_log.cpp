/*
 * Appends time-stamped lines to a log file and starts a new file when enough has been written. The
 * setters feed ResolvePath, which builds the path that OpenFile uses; SetEnabled opens and closes
 * the file, and PrintArgs filters, formats, writes and calls Rotate. The shared state is guarded
 * by lock_, which must be recursive because methods holding it call others that take it again. A
 * changed path does not move a file already open; it counts from the next OpenFile.
 */
#include "hmi/base/diagnostic_log.h"

#include "platform/time/calendar.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

bool EndsInSeparator(std::u16string_view text) {
  return !text.empty() && (text.back() == u'\\' || text.back() == u'/');
}

}  // namespace

CDiagnosticLog::CDiagnosticLog() : name_(kDefaultName), folder_(kDefaultFolder) {
  message_.reserve(kLineChars);
  line_.reserve(kLineChars);
  bytes_.reserve(kLineChars);
  ResolvePath();
}

CDiagnosticLog::~CDiagnosticLog() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CloseFile();
}

// A folder that is too long is ignored and the previous one stays. The added separator counts
// towards the limit.
void CDiagnosticLog::SetFolder(std::u16string_view folder) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (EndsInSeparator(folder)) {
    if (folder.size() < kPathChars) folder_ = folder;
  } else if (folder.size() + 1 < kPathChars) {
    folder_ = folder;
    folder_ += u'/';
  }
  ResolvePath();
}

void CDiagnosticLog::SetFileName(const char16_t* name) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (name != nullptr) {
    const std::u16string_view text(name);
    if (text.size() < kPathChars) name_ = text;
  }
  ResolvePath();
}

void CDiagnosticLog::SetSizeLimit(uint32_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  sizeLimit_ = bytes;
}

void CDiagnosticLog::ResolvePath() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // Folder and name can each fit and still be too long together; then both return to their
  // defaults, so the path never mixes a default with a custom part.
  if (folder_.size() + name_.size() + 1 > kPathChars) {
    name_ = kDefaultName;
    folder_ = kDefaultFolder;
  }
  path_ = folder_ + name_;
}

void CDiagnosticLog::SetEnabled(bool on) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  enabled_ = on ? 1 : 0;
  if (on) {
    // Enabling twice keeps the open file. If the open fails, enabled_ stays 1 and PrintArgs writes
    // nothing until a later open succeeds.
    if (!file_.isOpen()) OpenFile();
  } else {
    CloseFile();
  }
}

void CDiagnosticLog::CloseFile() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (file_.isOpen()) file_.close();
}

bool CDiagnosticLog::OpenFile() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CloseFile();
  if (!file_.open(path_, platform::FileAccess::Write, platform::Disposition::OpenAlways)) return false;
  // OpenAlways keeps existing content, so writing must begin at the end; without this seek new
  // lines would overwrite the oldest ones.
  if (!file_.seek(0, platform::SeekFrom::End)) {
    file_.close();
    return false;
  }
  return true;
}

void CDiagnosticLog::Rotate() {
  // The file is closed before it is renamed, and the previous ".old" is deleted to free the name,
  // so one older generation is kept. If the move fails, the reopened file is simply appended to.
  SetEnabled(false);
  const std::u16string old = path_ + u".old";
  platform::deleteFile(old);
  platform::moveFile(path_, old);
  SetEnabled(true);
}

bool CDiagnosticLog::PrintArgs(std::u16string_view source, uint8_t level, std::u16string_view format,
                               std::span<const platform::FormatArg> args) {
  // Read once, so the filter and the choice of line form below use the same value even if the
  // level changes meanwhile.
  const uint8_t logLevel = level_;
  if (enabled_ == 0 || level > logLevel) return false;
  std::lock_guard<std::recursive_mutex> hold(lock_);
  message_.clear();
  platform::appendFormat(message_, format, args);
  if (message_.size() > kLineChars) message_.resize(kLineChars);
  const platform::SystemTime now = platform::localNow();
  const std::u16string stamp = platform::formatText(u"%04d/%02d/%02d %02d:%02d:%02d", now.year, now.month, now.day,
                                                    now.hour, now.minute, now.second);
  bool used = true;
  // The longer line form adds 12 fixed characters (3 spaces, 8 around and in the arrow, 1 line
  // feed), and 13 leaves one spare. A message over the limit is replaced by the notice, which is
  // still written although the answer is false.
  if (source.size() + message_.size() + stamp.size() + 13 >= kLineChars) {
    message_ = kTooLongNotice;
    used = false;
  }
  line_.clear();
  if ((logLevel & 0x80) != 0) {
    platform::appendText(line_, u"%s   %s  --->  %s\n", stamp, source, message_);
  } else {
    platform::appendText(line_, u"%s ---> %s\n", stamp, message_);
  }
  if (file_.isOpen()) {
    bytes_.clear();
    platform::appendCodePage(bytes_, line_);
    // The converted bytes, not one per character: a character outside the basic plane is two UTF-16
    // units but one byte ('?').
    size_t done = 0;
    if (file_.write(bytes_.data(), bytes_.size(), &done)) {
      bytesWritten_ += static_cast<uint32_t>(done);
      // Tested after the write, so a line is never split between files: with a limit of 1000, a
      // total of 1000 stays and 1001 rotates.
      if (bytesWritten_ > sizeLimit_) {
        bytesWritten_ = 0;
        Rotate();
      }
    }
  }
  return used;
}

// Returns a copy made under the lock, so a later SetFolder or SetFileName cannot change the
// caller's text.
std::u16string CDiagnosticLog::Path() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return path_;
}

std::u16string CDiagnosticLog::Folder() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return folder_;
}

std::u16string CDiagnosticLog::FileName() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return name_;
}

uint32_t CDiagnosticLog::BytesWritten() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return bytesWritten_;
}

bool CDiagnosticLog::IsOpen() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return file_.isOpen();
}

}  // namespace hmi
