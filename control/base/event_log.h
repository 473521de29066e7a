// The control runtime's own event log: a text of the most recent events,
// newest first, at most 4,095 characters, that the tray window shows.
//
// Every report becomes one entry of three lines and a blank line:
//
//   Thursday, December 17, 2026, 14:05:33
//   Controller: CFB Load Error
//   MyLib.cfb [6011:195] Could not open CFB Library. [6011:195]
//
// Reports come from any thread (controller, run-mode store, IPC command
// threads, I/O driver host) while the tray thread reads the log: each report
// is added whole under the log's lock, and a reader never sees half an entry.
// Nothing is sent to a system service and nothing is written to a file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/text/format.h"

namespace control {

class EventLog {
 public:
  // Event types.
  static constexpr uint16_t kTypeError = 1;
  static constexpr uint16_t kTypeWarning = 2;
  static constexpr uint16_t kTypeInformation = 4;
  // Categories.
  static constexpr uint16_t kCategoryController = 1;
  static constexpr uint16_t kCategoryIoDriver = 2;
  // Event ids (severity in the top two bits).
  static constexpr uint32_t kEventDriverInit = 0xC0000101;
  static constexpr uint32_t kEventInternal = 0xC0000102;
  static constexpr uint32_t kEventCfbLoad = 0xC0000104;
  static constexpr uint32_t kEventCfbInstruction = 0xC0000105;
  static constexpr uint32_t kEventDownloadIncomplete = 0xC0000107;
  static constexpr uint32_t kEventDriver = 0xC0000109;
  static constexpr uint32_t kEventLog = 0x40000100;
  static constexpr uint32_t kEventControllerStarted = 0x40000103;
  static constexpr uint32_t kEventDatFileNotSaved = 0x80000106;

  // Field sizes in characters, terminator included.
  static constexpr uint32_t kMessageSize = 256;
  static constexpr uint32_t kKindSize = 48;
  static constexpr uint32_t kLogTextSize = 4096;
  static constexpr uint32_t kDateTimeSize = 48;

  // The sounds of the beeps: the hand-icon (error) and exclamation (warning)
  // sounds.
  static constexpr uint32_t kSoundError = 0x10;
  static constexpr uint32_t kSoundWarning = 0x30;
  using Beeper = std::function<void(uint32_t sound)>;

  EventLog();
  virtual ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Builds and adds one entry from up to `stringCount` insertion texts (null
  // entries skipped). userId, dataSize and data are kept for the shape of the
  // call and ignored. Returns 1.
  virtual int32_t ReportEvent(uint16_t type, uint16_t category, uint32_t eventId, const void* userId,
                              uint16_t stringCount, uint32_t dataSize, const char16_t* const* strings,
                              const void* data);
  // An exception in a driver call: type Error, category I/O Driver, event
  // kEventDriver; strings: the driver name, the formatted resource text (at
  // most 255 characters), the site "[module:line]".
  virtual void ReportDriverError(uint32_t module, uint32_t line, std::u16string_view driverName,
                                 uint32_t resource, std::span<const platform::FormatArg> args);

  // One report of a finished text with its site, category Controller: the
  // text, and the site "[module:line]" unless the text already holds it.
  int32_t Report(uint32_t module, uint32_t line, uint16_t type, uint32_t eventId,
                 std::u16string_view text);
  // Type Error, event kEventInternal.
  int32_t ReportError(uint32_t module, uint32_t line, std::u16string_view text);
  // Type Information, event kEventLog.
  int32_t ReportInfo(uint32_t module, uint32_t line, std::u16string_view text);
  // Type Error with the log id kEventLog.
  int32_t ReportLogError(uint32_t module, uint32_t line, std::u16string_view text);
  // The resource text formatted with one argument (at most 255 characters),
  // reported with ReportError.
  int32_t ReportErrorId(uint32_t module, uint32_t line, uint32_t resource,
                        const platform::FormatArg& argument);

  // A formatted resource text (at most 199 characters): type Error, category
  // Controller, event kEventLog; strings: the message, the site unless the
  // message holds it.
  void LogResourceArgs(uint32_t module, uint32_t line, uint32_t resource,
                       std::span<const platform::FormatArg> args);
  // Event kEventCfbLoad; strings: the library, the message, the site unless
  // the message holds it.
  void ReportCfbLoadArgs(uint32_t module, uint32_t line, std::u16string_view library, uint32_t resource,
                         std::span<const platform::FormatArg> args);
  // Event kEventCfbInstruction; strings: the library, the instruction, the
  // message, the detail (null counts as empty), the site unless the detail
  // holds it.
  void ReportCfbInstructionArgs(uint32_t module, uint32_t line, std::u16string_view library,
                                std::u16string_view instruction, const char16_t* detail, uint32_t resource,
                                std::span<const platform::FormatArg> args);

  template <class... A>
  requires(std::is_constructible_v<platform::FormatArg, const A&> && ...)
  void LogResource(uint32_t module, uint32_t line, uint32_t resource, const A&... args) {
    const std::array<platform::FormatArg, sizeof...(A)> list{platform::FormatArg(args)...};
    LogResourceArgs(module, line, resource, list);
  }
  template <class... A>
  requires(std::is_constructible_v<platform::FormatArg, const A&> && ...)
  void ReportCfbLoad(uint32_t module, uint32_t line, std::u16string_view library, uint32_t resource,
                     const A&... args) {
    const std::array<platform::FormatArg, sizeof...(A)> list{platform::FormatArg(args)...};
    ReportCfbLoadArgs(module, line, library, resource, list);
  }
  template <class... A>
  requires(std::is_constructible_v<platform::FormatArg, const A&> && ...)
  void ReportCfbInstruction(uint32_t module, uint32_t line, std::u16string_view library,
                            std::u16string_view instruction, const char16_t* detail, uint32_t resource,
                            const A&... args) {
    const std::array<platform::FormatArg, sizeof...(A)> list{platform::FormatArg(args)...};
    ReportCfbInstructionArgs(module, line, library, instruction, detail, resource, list);
  }
  template <class... A>
  requires(std::is_constructible_v<platform::FormatArg, const A&> && ...)
  void ReportDriverError(uint32_t module, uint32_t line, std::u16string_view driverName, uint32_t resource,
                         const A&... args) {
    const std::array<platform::FormatArg, sizeof...(A)> list{platform::FormatArg(args)...};
    ReportDriverError(module, line, driverName, resource, std::span<const platform::FormatArg>(list));
  }

  // The new-entry flag (1 after an entry was added), reset to 0.
  int32_t TakeNewEntry();
  // Copies the log text into a buffer of `capacity` characters (cut and
  // terminated). Returns 0.
  int32_t CopyText(char16_t* buffer, uint32_t capacity) const;
  // The log text.
  std::u16string Text() const;

  // The sound output of the beeps; none by default (the host has no panel
  // speaker). Set before reports start.
  void SetBeeper(Beeper beeper);

  // Told of every entry added, after it was added and outside the log's
  // lock, on the thread that reported it: the entry's date and time, kind and
  // message lines. None by default; null removes it. An observer does no
  // slow work on the reporting thread (the scan reports too): it hands the
  // entry on.
  using EntryObserver =
      std::function<void(std::u16string_view dateTime, std::u16string_view kind, std::u16string_view message)>;
  void SetEntryObserver(EntryObserver observer);

  // Texts of the tables ("Error", "Controller: ", "CFB Load ", ...).
  static const char16_t* TypeText(uint16_t type);
  static const char16_t* CategoryText(uint16_t category);
  static const char16_t* EventName(uint32_t eventId);
  // "[module:line]".
  static std::u16string SiteText(uint32_t module, uint32_t line);

 private:
  void AddEntryLocked();

  // The work areas of the report being written and the log itself; touched
  // only under mutex_.
  char16_t message_[kMessageSize] = {};
  char16_t kind_[kKindSize] = {};
  char16_t logText_[kLogTextSize] = {};
  char16_t dateTime_[kDateTimeSize] = {};
  int32_t newEntry_ = 0;
  uint32_t logLength_ = 0;

  mutable std::mutex mutex_;
  Beeper beeper_;
  EntryObserver observer_;
};

// The event log that code without an application object reports to: the one
// installed with SetProcessEventLog, else a process-wide default instance.
EventLog& ProcessEventLog();
// Installs the application's event log (null restores the default). The
// caller keeps it alive while it is installed.
void SetProcessEventLog(EventLog* log);

}  // namespace control
