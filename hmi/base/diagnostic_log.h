// A thread-safe diagnostic text log with a level filter, a size limit and one backup generation.
//
// A message is written when the log is on and the message's level is at most the log's level (both
// unsigned bytes). Each line carries the local time of the clock in force:
//   "2024/01/31 13:05:09 ---> message\n"                       (level bit 7 clear)
//   "2024/01/31 13:05:09   source  --->  message\n"             (level bit 7 set)
// A line that would reach 1024 characters (counting the source text in both forms) carries the notice
// "String to be displayed is too long - Data not displayed" instead of the message. Lines are written in
// code page 1252. When the bytes written since the last rotation pass the size limit, the file is renamed
// to its name with ".old" appended (replacing an older backup) and a new file is started.
//
// The folder and the file name (panel paths) take effect at the next opening of the file; a folder without
// a closing separator gets "/" appended, a folder or name of 260 characters or more is ignored, and a path
// that would pass 260 characters sets both back to "c:\" and "LogFile.txt". A file that cannot be opened
// leaves the log on without a file: messages are formatted and dropped. Every operation holds the log's
// lock, so Print may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/fs/file.h"
#include "platform/text/format.h"

namespace hmi {

class CDiagnosticLog {
 public:
  static constexpr size_t kPathChars = 260;
  static constexpr size_t kLineChars = 1024;
  static constexpr std::u16string_view kDefaultName = u"LogFile.txt";
  static constexpr std::u16string_view kDefaultFolder = u"c:\\";
  static constexpr std::u16string_view kTooLongNotice = u"String to be displayed is too long - Data not displayed";

  CDiagnosticLog();
  virtual ~CDiagnosticLog();
  CDiagnosticLog(const CDiagnosticLog&) = delete;
  CDiagnosticLog& operator=(const CDiagnosticLog&) = delete;

  void SetFolder(std::u16string_view folder);
  // A null name is ignored.
  void SetFileName(const char16_t* name);
  void SetLevel(uint8_t level) { level_ = level; }
  void SetSizeLimit(uint32_t bytes);
  // On: opens the file for appending unless it is open; off: closes it.
  void SetEnabled(bool on);

  // False when the message was replaced by the notice; false without doing anything when the log is off
  // or the level is above the log's.
  template <class... A>
  bool Print(std::u16string_view source, uint8_t level, std::u16string_view format, const A&... args) {
    const std::array<platform::FormatArg, sizeof...(A)> packed{platform::FormatArg(args)...};
    return PrintArgs(source, level, format, packed);
  }
  bool PrintArgs(std::u16string_view source, uint8_t level, std::u16string_view format,
                 std::span<const platform::FormatArg> args);

  bool enabled() const { return enabled_ != 0; }
  uint8_t level() const { return level_; }
  std::u16string Path() const;
  std::u16string Folder() const;
  std::u16string FileName() const;
  uint32_t BytesWritten() const;
  bool IsOpen() const;

 protected:
  virtual void CloseFile();
  // False when the file cannot be opened or its end cannot be reached.
  virtual bool OpenFile();

 private:
  void ResolvePath();
  void Rotate();

  std::atomic<uint8_t> enabled_{0};
  std::atomic<uint8_t> level_{0};
  mutable std::recursive_mutex lock_;
  platform::File file_;
  std::u16string name_;
  std::u16string folder_;
  std::u16string path_;
  std::u16string message_;
  std::u16string line_;
  std::string bytes_;
  uint32_t sizeLimit_ = 1024;
  uint32_t bytesWritten_ = 0;
};

}  // namespace hmi
