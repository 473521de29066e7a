// The driver log object: time-stamped lines to the log file and the diagnostics window, rotation, the
// low-disk stop, the error displays; and the dumps of details and packets.
#include "hmidrivers/framework/diagnostics_output.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/controls/dialog.h"
#include "platform/fs/file.h"
#include "platform/module/module.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"

namespace hmidrv {

namespace {

// Upper bound, in UTF-16 units, on a log path. SetFileName, SetDirectory and BuildPath each fall
// back to defaults instead of truncating a name that would reach it.
constexpr size_t kLogPathChars = 260;
// Two thresholds make three zones of free space. From 102400 bytes up lines are written normally;
// from 51200 to 102399 one notice is written and then nothing; below 51200 nothing is written at
// all.
constexpr uint64_t kLogStopBelowBytes = 51200;
constexpr uint64_t kLogLowDiskBelowBytes = 102400;
constexpr int kLogMinimumMaxSize = 50000;
constexpr std::u16string_view kLowDiskMessage = u"Disk space is low.  Turning off logging";
constexpr std::u16string_view kLogTooLongMessage = u"String to be displayed is too long - Data not displayed";
// The leading '!' marks the context as forced, so the logger's own notices reach the file even
// while logging is off.
constexpr std::u16string_view kLogDisplayContext = u"!DisplayMessage";
constexpr std::u16string_view kLogDiagnosticsTitle = u"Driver Diagnostics";
constexpr const char* kLogDiagnosticsProgram = "Scopra32.exe";
constexpr const char* kLogErrorDisplayLibrary = "VIVIREZOVUV.DLL";
// Posted to the display window when it is detached; it asks that window to close.
constexpr uint32_t kLogMsgClose = 16;
constexpr uint32_t kLogMsgDiagnosticsLevel = 1125;
// Tag of the copied-data message, by which the display can tell the log text from other copied
// data. The level follows in a separate message.
constexpr uintptr_t kLogDiagnosticsCopyTag = 1124;
// How long the driver waits for the display program's window after starting it.
constexpr uint64_t kLogDiagnosticsWaitNs = 10'000'000'000ull;
constexpr uint64_t kLogDiagnosticsPollNs = 50'000'000ull;

// Starts as 1, so packets count as byte buffers until a driver calls SetPacketMode.
std::atomic<int32_t> g_logPacketMode{1};

// The library's version as its texts print it.
constexpr const char* kLogDdkName = "DDK Varnoth Tree";
// The reports print these with "%d.%02d.%01d.%03d", so {3, 0, 0, 57} appears as 3.00.0.057.
constexpr int kLogDdkVersion[4] = {3, 0, 0, 57};
constexpr const char* kLogDdkDate = "Feb 15, 2000";

// Local time at a fixed width of 19 characters, such as "2026/05/04 03:02:01". It heads each log
// line and also names the anchor of an HTML run.
std::string logStampNow() {
  const platform::SystemTime t = platform::localNow();
  return platform::formatText8("%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                               t.second);
}

// A failed query counts as 0 bytes free. WriteLog then writes nothing and the error displays give
// up, just as on a full disk.
uint64_t logVolumeFreeBytes(const std::u16string& directory) {
  platform::DiskSpace space;
  if (!platform::diskFreeSpace(platform::PathArg(directory), &space)) return 0;
  return space.freeToCaller;
}

// "!TDriver::Build()" is forced, "TIO::Send()" is not. An empty context is tested first because
// front() must not be called on an empty view.
bool isForcedLogContext(std::u16string_view context) { return !context.empty() && context.front() == u'!'; }

// The path with its extension (from the last '.') replaced by `replacement`; appended when there is none.
std::u16string logPathWithSuffix(const std::u16string& path, std::u16string_view replacement) {
  // With ".old", "\qzControl.log" becomes "\qzControl.old"; with "_OLD.html", "\qzControl.html"
  // becomes "\qzControl_OLD.html". The replacement brings its own dot or underscore.
  const size_t dot = path.rfind(u'.');
  std::u16string out = dot == std::u16string::npos ? path : path.substr(0, dot);
  out.append(replacement);
  return out;
}

// The folder the driver's helper files (pictures, the error display library) live in.
std::filesystem::path logDriverFilesFolder() { return DriverModuleFolder(); }

// The display is found by its title alone; the window class is left open.
platform::WindowId findDiagnosticsDisplay() { return platform::findWindow(u"", kLogDiagnosticsTitle); }

// Loads the error display library from the program's own folders only.
platform::Module loadErrorDisplayLibrary() {
  // The search goes from the "Drivers" subfolder to the driver's folder and then the program's
  // folder, and the first module that loads wins. An empty module tells the caller that none did.
  const std::filesystem::path folder = logDriverFilesFolder();
  if (!folder.empty()) {
    platform::Module m = platform::Module::load(std::string("Drivers\\") + kLogErrorDisplayLibrary, folder);
    if (m) return m;
    m = platform::Module::load(kLogErrorDisplayLibrary, folder);
    if (m) return m;
  }
  const std::filesystem::path programFolder = platform::executableFolder();
  // The program's folder is tried only when it differs from the folder already searched.
  if (!programFolder.empty() && programFolder != folder) return platform::Module::load(kLogErrorDisplayLibrary, programFolder);
  return {};
}

using LogShowErrorFileFn = int32_t (*)(uint32_t ownerWindow, const char16_t* errorFile, const char16_t* title);

void showLogMessageBox(platform::WindowId owner, std::u16string_view text, std::u16string_view caption) {
  platform::messageBox(owner, text, caption, platform::kMessageBoxOk);
}

}  // namespace

// The type is complete only in this source file, so the constructor and destructor that create and
// destroy the unique_ptr to it are defined here too.
struct DriverLogFile::FileState {
  platform::File file;
};

// ---------------------------------------------------------------------------------------------------------
// DriverLogFile

DriverLogFile::DriverLogFile() : file_(std::make_unique<FileState>()) {}

DriverLogFile::~DriverLogFile() {
  if (file_ && file_->file.isOpen()) file_->file.close();
}

// Called from the constructors of the derived logs, not from the base constructor: GetExtension is
// virtual, and during base construction the call would not reach the derived override.
void DriverLogFile::InitializeNames() {
  fileName_ = u"Default.";
  fileName_.append(GetExtension());
  directory_ = u"\\";
  fullPath_ = directory_ + fileName_;
  initialised_ = true;
}

// depth_ is raised after the lock is taken and lowered before it is released, so both changes
// happen while the lock is held.
void DriverLogFile::Lock() {
  lock_.lock();
  ++depth_;
}

void DriverLogFile::Unlock() {
  --depth_;
  lock_.unlock();
}

void DriverLogFile::SetIdentity(const DriverLogIdentity& identity) { identity_ = identity; }

// The caller's extension is dropped for the one of the log's form, so "qzControl.log" given to an
// HTML log becomes "qzControl.html". A name too long for the path limit becomes "Default." plus
// the extension.
void DriverLogFile::SetFileName(std::u16string_view name) {
  const std::u16string_view extension = GetExtension();
  if (name.size() + extension.size() >= kLogPathChars) {
    fileName_ = u"Default.";
  } else {
    const size_t dot = name.rfind(u'.');
    fileName_.assign(dot == std::u16string_view::npos ? name : name.substr(0, dot));
    fileName_.push_back(u'.');
  }
  fileName_.append(extension);
  BuildPath();
}

// A directory without a backslash gets one at its end. One of 259 characters or more is replaced
// by the root.
void DriverLogFile::SetDirectory(std::u16string_view directory) {
  if (directory.size() < kLogPathChars - 1) {
    directory_.assign(directory);
    if (directory_.find(u'\\') == std::u16string::npos) directory_.push_back(u'\\');
  } else {
    directory_ = u"\\";
  }
  BuildPath();
}

// Joins directory and name, and moves an open log to the new path. Each part can be within its own
// limit while the sum is not, so the total is checked again and both parts fall back together.
void DriverLogFile::BuildPath() {
  if (directory_.size() + fileName_.size() >= kLogPathChars) {
    directory_ = u"\\";
    fileName_ = u"Default.";
    fileName_.append(GetExtension());
  }
  std::u16string path = directory_ + fileName_;
  // The comparison ignores case, so a change of case alone does not close and reopen the file.
  const bool changed = platform::compareNoCase(path, fullPath_) != 0;
  fullPath_ = std::move(path);
  if (changed && IsLogging() && FileOpen()) {
    CloseFile();
    // If the new file cannot be opened, logging is switched off, so the flag does not claim a file
    // that isn't there.
    if (!OpenFile()) loggingOn_.store(false, std::memory_order_relaxed);
  }
}

bool DriverLogFile::FileOpen() const noexcept { return file_->file.isOpen(); }

// Keeps the flag and the file in step: logging is on only once the file is open, and switching it
// off closes the file. WriteLog relies on this to open the file for a single forced line and to
// release it for rotation.
void DriverLogFile::SetLogging(bool on) {
  if (on) {
    if (!FileOpen() && !OpenFile()) {
      loggingOn_.store(false, std::memory_order_relaxed);
      return;
    }
    loggingOn_.store(true, std::memory_order_relaxed);
  } else {
    if (FileOpen()) CloseFile();
    loggingOn_.store(false, std::memory_order_relaxed);
  }
}

// Smaller limits are raised to 50000 bytes, which keeps rotation from happening every few lines;
// 10000 becomes 50000.
void DriverLogFile::SetMaxSize(int bytes) noexcept { maxSize_ = std::max(bytes, kLogMinimumMaxSize); }

// First gate for each message. A negative filter silences everything, even level 0; otherwise
// level 0 passes without any output being active. Other levels must not exceed the filter and need
// either file logging or an attached display. With filter 4, level 3 can pass and level 129
// cannot.
bool DriverLogFile::IsLevelEnabled(int level) const noexcept {
  const int filter = GetFilter();
  if (filter < 0) return false;
  if (level == 0) return true;
  if (level > filter) return false;
  return IsLogging() || DiagnosticsWindow() != platform::kNoWindow;
}

bool DriverLogFile::OpenFile() {
  platform::File& file = file_->file;
  if (file.isOpen()) file.close();
  // OpenAlways creates a missing file and keeps the content of an existing one; the seek to the
  // end then makes later writes append.
  if (!file.open(platform::PathArg(fullPath_), platform::FileAccess::Write, platform::Disposition::OpenAlways)) {
    return false;
  }
  if (!file.seek(0, platform::SeekFrom::End)) {
    // Closing here keeps FileOpen false after a failure, so no later write can land at the start
    // of an existing log.
    file.close();
    return false;
  }
  return true;
}

void DriverLogFile::CloseFile() {
  if (file_->file.isOpen()) file_->file.close();
}

bool DriverLogFile::WriteBytes(std::string_view bytes) {
  if (!FileOpen()) return false;
  size_t done = 0;
  // A short write counts as a failure, even when the call itself succeeds.
  return file_->file.write(bytes.data(), bytes.size(), &done) && done == bytes.size();
}

void DriverLogFile::WriteLine(int level, std::string_view text) { WriteBytes(text); }

// Sends one message to the display and the file. The display gets the bare message before the disk
// is looked at, so it keeps receiving while the file is stopped. The file gets the stamped line,
// if the disk has room, and is rotated afterwards when it has grown too large. The notices about
// length and low disk space go through this same method.
void DriverLogFile::WriteLog(int level, std::u16string_view context, std::u16string_view message) {
  if (!IsLevelEnabled(level)) return;

  const std::string stamp = logStampNow();
  // The long form adds 3 characters before the context, 8 for the arrow and 1 for the newline, 12
  // in all, so 13 leaves one to spare. An oversized message is replaced by a short fixed notice,
  // which passes this test on the nested call.
  if (stamp.size() + context.size() + message.size() + 13 >= kTraceMessageChars) {
    WriteLog(level, kLogDisplayContext, kLogTooLongMessage);
    return;
  }
  const int filter = GetFilter();
  std::u16string line = platform::fromCodePage(stamp);
  // Bit 0x80 of the filter adds the context: 0x84 gives "stamp   context  --->  message", 4 gives
  // "stamp ---> message".
  if (filter & 0x80) {
    line.append(u"   ");
    line.append(context);
    line.append(u"  --->  ");
  } else {
    line.append(u" ---> ");
  }
  line.append(message);
  line.push_back(u'\n');

  if (DiagnosticsWindow() != platform::kNoWindow) SendToDiagnosticsWindow(level, message);

  // A forced line is written even when file logging is off. A context starting with '!' forces it,
  // and so does level 0.
  const bool forced = isForcedLogContext(context) || level == 0;
  if (!((IsLogging() && level <= filter) || forced)) return;

  const uint64_t available = logVolumeFreeBytes(directory_);
  if (available < kLogStopBelowBytes) return;
  if (available < kLogLowDiskBelowBytes) {
    // The notice has already been written for this shortage, so later lines are dropped, forced
    // ones included, until space returns.
    if (lowDisk_) return;
    // The nested call arrives here with the notice itself as its message and falls through to the
    // write; without this test it would recurse without end. The flag is set only after that call,
    // or the notice would be dropped at the check above.
    if (message != kLowDiskMessage) {
      WriteLog(level, kLogDisplayContext, kLowDiskMessage);
      lowDisk_ = true;
      return;
    }
  } else {
    // Enough room ends the episode, so the next shortage gets its own notice.
    lowDisk_ = false;
  }

  // Remembered before a forced line opens the file, so the state can be put back at the end.
  const bool wasLogging = IsLogging();
  if (forced) SetLogging(true);
  // WriteLine is virtual: the plain log writes the line as it is, the HTML log escapes it and adds
  // a break.
  if (FileOpen()) WriteLine(level, platform::toCodePage(line));

  uint64_t size = 0;
  // The size is checked after the write, so a rotated file exceeds the limit by at most its last
  // line.
  if (FileOpen() && file_->file.size(&size) && size > static_cast<uint64_t>(maxSize_)) {
    // The file is closed before it is renamed. The older generation is deleted to free its name,
    // so one old file is kept. Switching logging on again creates a fresh file, to which the HTML
    // log adds its head.
    SetLogging(false);
    const std::u16string oldName = logPathWithSuffix(fullPath_, GetRotationSuffix());
    platform::deleteFile(platform::PathArg(oldName));
    platform::moveFile(platform::PathArg(fullPath_), platform::PathArg(oldName));
    SetLogging(true);
  }

  // Both kinds of forced line restore the earlier logging state, which closes a file opened just
  // for this line. Only a '!' context also marks an error as pending; level 0 alone does not.
  if (isForcedLogContext(context)) {
    SetLogging(wasLogging);
    SetErrorPending(true);
  } else if (level == 0) {
    SetLogging(wasLogging);
  }
}

// For caller kind 2 the argument is itself a window, stored as given. For the others it is a
// switch: nonzero with a nonzero filter finds or starts the display, anything else closes and
// forgets it.
void DriverLogFile::AttachDiagnosticsWindow(uintptr_t open) {
  if (identity_.callerKind == 2) {
    diagnosticsWindow_.store(platform::windowFromParam(open), std::memory_order_relaxed);
    return;
  }
  if (open != 0 && GetFilter() != 0) {
    if (DiagnosticsWindow() != platform::kNoWindow) return;
    platform::WindowId window = findDiagnosticsDisplay();
    if (window == platform::kNoWindow) {
      // If the program cannot be started, the call returns at once instead of waiting for a window
      // that will not come.
      if (platform::startProcess(std::string_view(kLogDiagnosticsProgram), std::string_view()) == 0) return;
      // The display program is a real process: its window is waited for on real time, at most 10 s.
      platform::Clock& clock = platform::realClock();
      // The signed difference turns negative once the deadline has passed and stays right if the
      // unsigned counter wraps. At 50 ms a step, the wait makes about 200 polls.
      const uint64_t deadline = clock.monotonicNs() + kLogDiagnosticsWaitNs;
      while ((window = findDiagnosticsDisplay()) == platform::kNoWindow &&
             static_cast<int64_t>(deadline - clock.monotonicNs()) > 0) {
        clock.sleepNs(kLogDiagnosticsPollNs);
      }
      if (window == platform::kNoWindow) return;
    }
    diagnosticsWindow_.store(window, std::memory_order_relaxed);
    return;
  }
  const platform::WindowId attached = DiagnosticsWindow();
  // Posted, not sent, so the driver does not wait for the display to close.
  if (attached != platform::kNoWindow) platform::postMessage(attached, kLogMsgClose);
  diagnosticsWindow_.store(platform::kNoWindow, std::memory_order_relaxed);
}

void DriverLogFile::SendToDiagnosticsWindow(int level, std::u16string_view text) {
  if (identity_.callerKind == 2) return;
  const platform::WindowId window = findDiagnosticsDisplay();
  // The window is looked up for each message. If it is gone, or another window now answers to the
  // title, the attachment is dropped and the message is not sent.
  if (window == platform::kNoWindow || window != DiagnosticsWindow()) {
    AttachDiagnosticsWindow(0);
    return;
  }
  // A string_view need not be terminated, so the text is copied; the copy must live until
  // sendMessage returns.
  const std::u16string copy(text);
  platform::CopyData data;
  data.tag = kLogDiagnosticsCopyTag;
  // The whole text with its terminator: the record's size counts bytes, and only that many cross to the
  // display program.
  data.size = static_cast<uint32_t>((copy.size() + 1) * sizeof(char16_t));
  data.data = copy.c_str();
  const platform::LResult result =
      platform::sendMessage(window, platform::kMsgCopyData, 0, reinterpret_cast<platform::LParam>(&data));
  // The level travels in the high word without bit 0x80, so 3 gives 3 << 16 and 131 (0x83) gives
  // the same. The display's answer to the text goes along as the first parameter.
  const uint32_t levelWord = (static_cast<uint32_t>(level) & 0xFFFFu & ~0x80u) << 16;
  platform::sendMessage(window, kLogMsgDiagnosticsLevel, static_cast<platform::WParam>(result),
                        static_cast<platform::LParam>(levelWord));
}

std::string ComposeTextErrorReport(const DriverLogIdentity& id, std::string_view logTail,
                                   std::u16string_view logFileName) {
  // From the last start of the driver on; all of it, marked incomplete, when no start is in the tail.
  bool incomplete = false;
  // Searching backwards finds the latest start. The cut falls on the words themselves, so the time
  // stamp in front of them is left out.
  const size_t start = logTail.rfind("Starting Driver");
  if (start == std::string_view::npos) {
    incomplete = true;
  } else {
    logTail.remove_prefix(start);
  }
  const std::string callerName = platform::toCodePage(id.callerName);
  const std::string dashes(98, '-');
  std::string report;
  // %05ld pads the driver number to five digits: 303 prints as KDV00303.
  report += platform::formatText8("The driver %hs (KDV%05ld) encountered an error.\n", id.shortName, id.driverId);
  report += platform::formatText8("    Description: %hs\n", id.description);
  report += platform::formatText8("    This driver uses %hs Version: %d.%02d.%01d.%03d, %hs\n\n", kLogDdkName,
                                  kLogDdkVersion[0], kLogDdkVersion[1], kLogDdkVersion[2], kLogDdkVersion[3],
                                  kLogDdkDate);
  report += "Listed below are the errors encountered during the initialization.\n";
  report += "Because of these errors, your driver might not be able to communicate\n";
  report += "correctly with your devices.  You may take remedial action by returning\n";
  report += platform::formatText8("to the %s Editor and making the necessary modification to\n", callerName);
  report += "your project.\n";
  report += dashes + "\n";
  if (incomplete) {
    report += "WARNING: The following information is incomplete.  For complete information.\n";
    report += platform::formatText8("consult the %s file located in your %s directory.\n",
                                    platform::toCodePage(logFileName), callerName);
    report += dashes + "\n";
  }
  report.append(logTail);
  return report;
}

// ---------------------------------------------------------------------------------------------------------
// DriverTextLog

DriverTextLog::DriverTextLog() { InitializeNames(); }

// Reads the end of the log, writes the report beside it and shows it through the library. It
// returns 0 when the log cannot be read, the error file cannot be created or the disk is low. It
// returns 1 once the report was attempted, even if the display could not be loaded.
int DriverTextLog::ShowInitializationError() {
  // The last 5119 bytes of the log.
  const bool wasLogging = IsLogging();
  // Closes the log for the time it is read; both ways out of the block restore the earlier state.
  SetLogging(false);
  std::string text;
  {
    platform::File log;
    if (!log.open(platform::PathArg(FullPath()), platform::FileAccess::Read, platform::Disposition::OpenExisting)) {
      SetLogging(wasLogging);
      return 0;
    }
    uint64_t size = 0;
    log.size(&size);
    // A log of up to 5120 bytes is read whole. One of 6000 bytes is read from offset 881, which
    // leaves 5119. If the size query fails, size stays 0 and the report is marked incomplete.
    const uint64_t keep = size <= 5120 ? size : 5119;
    log.seek(static_cast<int64_t>(size - keep), platform::SeekFrom::Begin);
    text.resize(keep);
    size_t done = 0;
    if (!log.read(text.data(), text.size(), &done)) done = 0;
    text.resize(done);
    log.close();
  }
  SetLogging(wasLogging);

  // The error file with the report.
  const std::u16string errorPath = logPathWithSuffix(FullPath(), u".err");
  platform::File out;
  if (!out.open(platform::PathArg(errorPath), platform::FileAccess::Write, platform::Disposition::CreateAlways)) {
    return 0;
  }
  // Checked after the file was created, so a low disk leaves an empty error file behind.
  if (logVolumeFreeBytes(Directory()) < kLogLowDiskBelowBytes) {
    out.close();
    return 0;
  }
  const DriverLogIdentity& id = Identity();
  const std::string report = ComposeTextErrorReport(id, text, FileName());
  size_t done = 0;
  out.write(report.data(), report.size(), &done);
  out.close();

  // The error display.
  std::u16string title = platform::fromCodePage(id.shortName);
  title.append(u" Initialization Error");
  // Only caller kinds 0 and 2 get a display; for the others the report is just left on disk.
  if (id.callerKind == 0 || id.callerKind == 2) {
    platform::Module library = loadErrorDisplayLibrary();
    const std::u16string libraryName = platform::fromCodePage(kLogErrorDisplayLibrary);
    if (library) {
      auto show = library.find<LogShowErrorFileFn>("ShowErrorFile32");
      if (show) {
        show(static_cast<uint32_t>(id.callerWindow), errorPath.c_str(), title.c_str());
        // The error stops being pending only when the display was really called. A missing library
        // or a missing entry point leaves it pending.
        SetErrorPending(false);
      } else {
        showLogMessageBox(id.callerWindow, platform::formatText(u"The file %s is corrupt", libraryName), u"Driver Error");
      }
      // Freed only after the call has returned, since the function pointer refers to code inside
      // the library.
      library.free();
    } else {
      showLogMessageBox(id.callerWindow, platform::formatText(u"The driver could not load %s", libraryName),
                  u"Driver Error");
    }
  }

  // Bring the caller's window forward.
  if (id.callerWindow != platform::kNoWindow) {
    const platform::WindowId active = platform::foregroundWindow();
    platform::bringWindowToTop(id.callerWindow);
    platform::showWindow(id.callerWindow, platform::kShow);
    // The caller's window is raised first and the previously active one after it, so that one
    // stays on top.
    if (active != platform::kNoWindow && active != id.callerWindow) platform::bringWindowToTop(active);
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// DriverHtmlLog

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // One pass over the input, so the '&' of an inserted entity is not escaped again. Text that
  // already holds "&amp;" becomes "&amp;amp;" and shows on the page as it was written.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

// The stamp is taken once per object, so every reopening during a run uses the same anchor name.
DriverHtmlLog::DriverHtmlLog() : runStamp_(logStampNow()) { InitializeNames(); }

void DriverHtmlLog::WriteLine(int level, std::string_view text) {
  // The text ends with its newline, so "<br>" lands at the start of the next line in the file.
  // WriteBytes does no escaping, which is why the tag survives.
  WriteBytes(EscapeHtml(text));
  WriteBytes("<br>");
}

// Runs at each opening, including the short ones for forced lines. An empty file, whether new or
// just rotated, gets head and anchor. A file with content gets an anchor only if this run has not
// written one yet.
bool DriverHtmlLog::OpenFile() {
  if (!DriverLogFile::OpenFile()) return false;
  uint64_t size = 0;
  file_->file.size(&size);
  const std::string anchor = "<a name=\"" + EscapeHtml(runStamp_) + "\"></a>\n";
  if (size == 0) {
    WriteBytes("<head><title>" + EscapeHtml(Identity().shortName) + " Diagnostics</title></head>\n<font size= 2>\n");
    WriteBytes(anchor);
    anchorWritten_ = true;
  } else if (!anchorWritten_) {
    WriteBytes(anchor);
    anchorWritten_ = true;
  }
  return true;
}

// Builds a page that links to the log, then opens it in a browser for caller kinds 0 and 2. It
// returns 0 when there is no log, no room or no started browser; in the last case the page stays
// on disk.
int DriverHtmlLog::ShowInitializationError() {
  const DriverLogIdentity& id = Identity();
  // Only for an existing log.
  if (platform::fileAttributes(platform::PathArg(FullPath())) == platform::kInvalidFileAttributes) return 0;
  // The page beside the log.
  if (FullPath().size() + 4 >= kLogPathChars) return 0;
  std::u16string pagePath = logPathWithSuffix(FullPath(), u"_err.");
  pagePath.append(GetExtension());
  platform::File page;
  if (!page.open(platform::PathArg(pagePath), platform::FileAccess::Write, platform::Disposition::CreateAlways)) {
    return 0;
  }
  // Room on the volume.
  if (logVolumeFreeBytes(Directory()) < kLogLowDiskBelowBytes) {
    page.close();
    return 0;
  }
  // The page; every value is escaped.
  std::string picture;
  const std::filesystem::path moduleFolder = logDriverFilesFolder();
  if (moduleFolder.empty()) {
    picture = "Error.jpg";
  } else {
    picture = (moduleFolder / "Drivers" / "LogFile.jpg").string();
  }
  const std::string name = EscapeHtml(id.shortName);
  // The link and the picture name host files: the page is shown by a program of the host.
  const std::filesystem::path logFile = platform::PathArg(FullPath()).resolve();
  const std::string logPath = EscapeHtml(logFile.empty() ? platform::toCodePage(FullPath()) : logFile.string());
  const std::string logName = EscapeHtml(platform::toCodePage(FileName()));
  std::string html;
  html += "<html><head><title>" + name + " Initialization Error</title></head>\n<font size= 2>\n";
  html += platform::formatText8("The %hs driver (KDV%05ld) encountered an error.\n<br>", name, id.driverId);
  html += "Description: " + EscapeHtml(id.description) + "\n<br>";
  html += platform::formatText8("This driver uses %hs Version: %d.%02d.%01d.%03d, %hs\n\n<br>", kLogDdkName,
                                kLogDdkVersion[0], kLogDdkVersion[1], kLogDdkVersion[2], kLogDdkVersion[3], kLogDdkDate);
  html += "Because of the error, your driver might not be able to communicate\n<br>";
  html += "correctly with your devices.  You may take remedial action by returning\n<br>";
  html += "to the Editor and making the necessary modification to your project.\n<br>";
  html += "<hr>";
  html += "For complete information consult the driver log file: \n<br>";
  html += "<a href = \"" + logPath + "\">" + logName + "<img align=middle border=0 src=\"" + EscapeHtml(picture) +
          "\"></a>\n<br>";
  html += "<hr>";
  size_t done = 0;
  page.write(html.data(), html.size(), &done);
  page.close();

  // The browser, with the page as its one argument.
  if (id.callerKind == 0 || id.callerKind == 2) {
    // The built-in name is the default. The registry replaces it only if the value exists, is a
    // string, has a size of at most 520 and is not empty.
    std::string program = browser_;
    platform::RegKey viewer;
    if (viewer.open(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\ErrorViewer",
                    platform::RegAccess::Read) == 0) {
      std::u16string value;
      platform::RegType type = platform::RegType::None;
      uint32_t size = 0;
      if (viewer.queryValue(u"appl", &type, nullptr, &size) == 0 && type == platform::RegType::String &&
          size <= 520 && viewer.getString(u"appl", &value) == 0 && !value.empty()) {
        program = platform::toUtf8(value);
      }
    }
    const std::filesystem::path pageFile = platform::PathArg(pagePath).resolve();
    std::string error;
    if (pageFile.empty() ||
        platform::startProcessWithArguments(program, {pageFile.string()}, {}, &error) == 0) {
      showLogMessageBox(id.callerWindow,
                  platform::formatText(u"The driver %hs (KDV%05ld) encountered an error.\nFor complete "
                                       u"information consult the driver log file: %s",
                                       id.shortName, id.driverId, FullPath()),
                  u"Initialization Error");
      return 0;
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Dumps

void SetPacketMode(int32_t mode) noexcept { g_logPacketMode.store(mode, std::memory_order_relaxed); }
// Relaxed order is enough because the mode is a lone value: no other data is published through it.
int32_t PacketMode() noexcept { return g_logPacketMode.load(std::memory_order_relaxed); }

void TAddressDetail::Dump() {
  HMIDRV_TRACE(u"TAddressDetail::Dump()", 132, u"Dumping TAddressDetail");
  // Level 132 appears only when the filter is at least 132.
  HMIDRV_TRACE(u"TAddressDetail::Dump()", 132, u"Is user owned (%hs)", userOwned ? "TRUE" : "FALSE");
}

void TDeviceDetail::Dump() { HMIDRV_TRACE(u"TDeviceDetail::Dump()", 132, u"Dumping TDeviceDetail"); }

// The mode must still be the one the data was allocated under, because it picks the form of
// delete. A void pointer cannot run a destructor, so mode 2 casts to TPacketData, whose virtual
// destructor does the rest.
TPacket::~TPacket() {
  if (!data) return;
  if (PacketMode() == 2) {
    delete static_cast<TPacketData*>(data);
  } else {
    delete[] static_cast<uint8_t*>(data);
  }
}

void TPacket::Dump() {
  // Saves building the byte list when tracing is switched off.
  if (!TraceSwitch()) return;
  constexpr std::u16string_view kContext = u"TPacket::Dump()";
  Trace(kContext, 131, u"Dumping Packet:");
  if (!data) {
    Trace(kContext, 131, u"No data exists for this packet (pointer is NULL)");
    return;
  }
  const int32_t mode = PacketMode();
  if (mode == 0) {
    const char* text = static_cast<const char*>(data);
    // The length bounds the search for the terminator, which may be missing from the buffer;
    // without a positive length the trace limit is the bound. The text is passed as an argument,
    // so a '%' in it is not read as a format.
    const size_t limit = length > 0 ? static_cast<size_t>(length) : kTraceMessageChars;
    Trace(kContext, 131, u"             Packet: (%hs)", std::string_view(text, ::strnlen(text, limit)));
  } else if (mode == 1) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int32_t shown = std::max(length, 0);
    // A byte takes six characters, as in "(A0), ". 66 bytes need 396 and fit, 67 need 402 and are
    // cut to 66. The product is widened to 64 bits so that a large length cannot overflow.
    if (static_cast<int64_t>(shown) * 6 > 400) {
      Trace(kContext, 131, u"Packet displayed is truncated");
      shown = 66;
    }
    std::u16string list;
    for (int32_t i = 0; i < shown; ++i) {
      if (i > 0) list.append(u", ");
      platform::appendText(list, u"(%02X)", static_cast<unsigned>(bytes[i]));
    }
    Trace(kContext, 131, u"             Packet: (%s)", list);
  } else if (mode == 2) {
    static_cast<TPacketData*>(data)->Dump();
  }
  Trace(kContext, 131, u"       PacketLength: (%d)", length);
  Trace(kContext, 131, u"ExpectedReplyLength: (%d)", expectedReplyLength);
}

}  // namespace hmidrv
