/*
 * Wraps one open file in calls that return false on failure, after reporting the system error and
 * reopening the file. The CFileAccess functions build text and integer records on the basic Read,
 * Write and Seek calls, which CBinaryFile carries out on the platform file. Most failures go
 * through Recover, which leaves the object ready for the next call but does not repeat the failed
 * one. The window that owns error boxes and the source of free-space figures are shared by all
 * objects.
 */
#include "hmi/base/binary_file.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "hmi/base/string_table.h"
#include "platform/controls/dialog.h"
#include "platform/fs/last_error.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace hmi {

namespace {

// While this is kNoWindow no error box appears. Each CBinaryFile constructor overwrites it, so the
// owner given last counts for all files.
platform::WindowId g_errorOwner = platform::kNoWindow;

// A static inside a function is created at its first use, so the mutex and the source below also
// work when called during static initialisation.
std::mutex& FreeSpaceMutex() {
  static std::mutex mutex;
  return mutex;
}
CBinaryFile::FreeSpaceSource& FreeSpace() {
  static CBinaryFile::FreeSpaceSource source;
  return source;
}

}  // namespace

std::u16string SystemErrorText(uint32_t error) {
  const char* text = nullptr;
  switch (error) {
    case platform::kErrorSuccess: text = "The operation completed successfully."; break;
    case platform::kErrorFileNotFound: text = "The system cannot find the file specified."; break;
    case platform::kErrorPathNotFound: text = "The system cannot find the path specified."; break;
    case platform::kErrorTooManyOpenFiles: text = "The system cannot open the file."; break;
    case platform::kErrorAccessDenied: text = "Access is denied."; break;
    case platform::kErrorInvalidHandle: text = "The handle is invalid."; break;
    case platform::kErrorNotEnoughMemory: text = "Not enough storage is available to process this command."; break;
    case platform::kErrorSharingViolation:
      text = "The process cannot access the file because it is being used by another process.";
      break;
    case platform::kErrorHandleEof: text = "Reached the end of the file."; break;
    case platform::kErrorFileExists: text = "The file exists."; break;
    case platform::kErrorInvalidParameter: text = "The parameter is incorrect."; break;
    case platform::kErrorDiskFull: text = "There is not enough space on the disk."; break;
    case platform::kErrorInvalidName: text = "The filename, directory name, or volume label syntax is incorrect."; break;
    case platform::kErrorAlreadyExists: text = "Cannot create a file when that file already exists."; break;
    default: break;
  }
  if (text) return platform::fromUtf8(text);
  // The longest text has 24 characters, 13 before the number, 10 digits and the full stop, so 48
  // bytes are enough.
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "System error %u.", error);
  return platform::fromUtf8(buffer);
}

// ---------------------------------------------------------------------------------------------------
// CFileAccess

void CFileAccess::SetErrorOwner(platform::WindowId owner) { g_errorOwner = owner; }
platform::WindowId CFileAccess::ErrorOwner() { return g_errorOwner; }

// The text buffer needs room for bytes + 1 characters, because the NUL is added after up to that
// many. Each byte becomes one character, and the copy ends at the first zero byte. The zero-filled
// buffer ends the text after a short read, and a failed read gives an empty text.
bool CFileAccess::ReadText(char16_t* text, uint32_t bytes) {
  std::vector<uint8_t> raw(bytes);
  const bool ok = Read(raw.data(), bytes);
  uint32_t n = 0;
  if (ok) {
    for (; n < bytes && raw[n] != 0; ++n) text[n] = raw[n];
  }
  text[n] = 0;
  return ok;
}

bool CFileAccess::ReadInt32At(int32_t* value, int64_t position) {
  // A position of -1 means reading from where the file stands. Other values must fit the 32-bit
  // seek; those outside are refused without touching the file.
  if (position != -1) {
    if (position < 0 || position > INT32_MAX || !SeekFromStart(static_cast<int32_t>(position))) return false;
  }
  uint8_t bytes[4];
  if (!Read(bytes, 4)) return false;
  *value = static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
  return true;
}

// Writes a four-byte count, low byte first and including the NUL, then one byte per character and
// the NUL: "AB" becomes 03 00 00 00 41 42 00. Only the low byte of a character is kept. The
// optional position receives the offset of the count, so it is taken before the write.
bool CFileAccess::WriteText(std::u16string_view text, uint32_t* position) {
  if (position && !GetPosition(position)) return false;
  const uint32_t count = static_cast<uint32_t>(text.size()) + 1;
  std::vector<uint8_t> bytes;
  bytes.reserve(4 + count);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(count >> (8 * i)));
  for (char16_t c : text) bytes.push_back(static_cast<uint8_t>(c & 0xFF));
  bytes.push_back(0);
  return Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------------
// CBinaryFile

CBinaryFile::CBinaryFile(platform::WindowId owner) { SetErrorOwner(owner); }

CBinaryFile::~CBinaryFile() { Close(); }

// Returns the old source so that the caller can put it back; an empty source selects the
// platform's own query.
CBinaryFile::FreeSpaceSource CBinaryFile::SetFreeSpaceSource(FreeSpaceSource source) {
  std::lock_guard<std::mutex> lock(FreeSpaceMutex());
  FreeSpaceSource previous = std::move(FreeSpace());
  FreeSpace() = std::move(source);
  return previous;
}

bool CBinaryFile::Open(std::u16string_view path, bool existingOnly) {
  // Kept even when the open fails, because Recover needs the name to try again.
  name_.assign(path);
  if (file_.isOpen()) file_.close();
  const bool ok = file_.open(platform::PathArg(name_), platform::FileAccess::ReadWrite,
                             existingOnly ? platform::Disposition::OpenExisting : platform::Disposition::OpenAlways,
                             platform::kFileAttributeNormal);
  // With existingOnly a missing file is an expected answer, so the caller gets false without a
  // message.
  if (!ok && !existingOnly) ReportError();
  return ok;
}

bool CBinaryFile::Close() {
  name_.clear();
  if (!file_.isOpen()) return true;
  if (!file_.close()) {
    ReportError();
    return false;
  }
  return true;
}

// The report comes first, since closing and reopening can replace the last system error. Reopening
// creates the file if it is gone and puts the position back to the start, so a caller that relied
// on the position must seek again.
void CBinaryFile::Recover() {
  // The refused call is reported (a call without an open file is reported by the failing reopen).
  if (file_.isOpen()) ReportError();
  // A copy is needed because Close clears name_.
  const std::u16string name = name_;
  Close();
  Open(name, false);
}

void CBinaryFile::ReportError(std::u16string_view path) {
  // Fetched before anything else, as later system calls may overwrite it.
  const uint32_t error = platform::lastError();
  const std::u16string caption = name_.empty() ? std::u16string(path) : name_;
  std::u16string text = SystemErrorText(error);
  if (text.size() > 200) text.resize(200);
  if (g_errorOwner == platform::kNoWindow) return;
  const platform::SystemTime local = platform::localNow();
  const int32_t minute = local.hour * 60 + local.minute;
  // Limits repeated errors to one box per minute of the day, 10:15 being 615. Without an owner
  // window the function has returned earlier, so no minute is used up.
  if (minute == lastErrorMinute_) return;
  // Stored before the box opens, so another error within that minute adds no second box while the
  // first is still showing.
  lastErrorMinute_ = minute;
  ShowMessageBox(g_errorOwner, text, caption, platform::kMessageBoxIconHand, true);
}

bool CBinaryFile::Flush() {
  if (file_.isOpen() && file_.flush()) return true;
  Recover();
  return false;
}

bool CBinaryFile::GetPosition(uint32_t* position) {
  uint64_t at = 0;
  // Moving by 0 from the current place reports the position without changing it.
  if (file_.isOpen() && file_.seek(0, platform::SeekFrom::Current, &at)) {
    *position = static_cast<uint32_t>(at);
    return true;
  }
  *position = 0;
  Recover();
  return false;
}

bool CBinaryFile::GetLength(uint32_t* length) {
  uint64_t bytes = 0;
  if (file_.isOpen() && file_.size(&bytes)) {
    *length = static_cast<uint32_t>(bytes);
    return true;
  }
  *length = 0;
  Recover();
  return false;
}

// A closed file and a failed length query both count as empty; only the failed query goes through
// Recover.
bool CBinaryFile::IsEmpty() {
  if (!file_.isOpen()) return true;
  uint32_t length = 0;
  return !GetLength(&length) || length == 0;
}

// False also means that the free space could not be found out, after a report. Exactly bytesNeeded
// free bytes count as enough.
bool CBinaryFile::IsDiskFull(std::u16string_view path, uint32_t bytesNeeded) {
  const size_t slash = path.rfind(u'\\');
  // Keeps the last backslash: "\Data\log.bin" gives "\Data\". A path without one is used whole.
  const std::u16string folder(slash == std::u16string_view::npos ? path : path.substr(0, slash + 1));
  FreeSpaceSource source;
  {
    // The source is copied under the lock and called after its release, so a slow source blocks
    // nobody and may itself call SetFreeSpaceSource.
    std::lock_guard<std::mutex> lock(FreeSpaceMutex());
    source = FreeSpace();
  }
  uint64_t totalFree = 0;
  bool ok = false;
  if (source) {
    ok = source(folder, &totalFree);
  } else {
    platform::DiskSpace space;
    ok = platform::diskFreeSpace(platform::PathArg(folder), &space);
    totalFree = space.totalFree;
  }
  if (!ok) {
    ReportError(path);
    return false;
  }
  return totalFree < bytesNeeded;
}

bool CBinaryFile::Read(void* buffer, uint32_t bytes) {
  size_t done = 0;
  // A short read is a success. Reading nothing at the end of the file returns false but keeps the
  // file open as it is, without a report.
  if (file_.isOpen() && file_.read(buffer, bytes, &done)) return done > 0;
  Recover();
  return false;
}

bool CBinaryFile::Write(const void* data, uint32_t bytes) {
  size_t done = 0;
  // A partial write counts as a failure, though the bytes already written are not taken back.
  if (file_.isOpen() && file_.write(data, bytes, &done) && done == bytes) return true;
  Recover();
  return false;
}

// Stricter than Read: fewer bytes than asked for give false, but without Recover, since the end of
// the file is no system error. A negative offset is refused silently.
bool CBinaryFile::ReadAt(void* buffer, uint32_t bytes, int64_t offset) {
  size_t done = 0;
  if (offset >= 0 && file_.isOpen() && file_.readAt(buffer, bytes, static_cast<uint64_t>(offset), &done))
    return done == bytes;
  if (offset >= 0) Recover();
  return false;
}

bool CBinaryFile::WriteAt(const void* data, uint32_t bytes, int64_t offset) {
  size_t done = 0;
  if (offset >= 0 && file_.isOpen() && file_.writeAt(data, bytes, static_cast<uint64_t>(offset), &done) &&
      done == bytes)
    return true;
  Recover();
  return false;
}

bool CBinaryFile::FlushData() {
  if (file_.isOpen() && file_.flushData()) return true;
  Recover();
  return false;
}

// After a failure the reopened file stands at its start, not at the former position.
bool CBinaryFile::Seek(int64_t distance, platform::SeekFrom from) {
  if (file_.isOpen() && file_.seek(distance, from)) return true;
  Recover();
  return false;
}

bool CBinaryFile::SeekFromStart(int32_t offset) { return Seek(offset, platform::SeekFrom::Begin); }
bool CBinaryFile::SeekFromCurrent(int32_t offset) { return Seek(offset, platform::SeekFrom::Current); }
// A negative offset reaches back from the end; -4 stands before the last four bytes.
bool CBinaryFile::SeekFromEnd(int32_t offset) { return Seek(offset, platform::SeekFrom::End); }

bool CBinaryFile::SetLength(int32_t offset) {
  // setEnd cuts or extends the file at the current position, so the seek must come first; the
  // position then stays at the new end.
  if (file_.isOpen() && file_.seek(offset, platform::SeekFrom::Begin) && file_.setEnd()) return true;
  Recover();
  return false;
}

}  // namespace hmi
