/*
 * Turns reports of errors, warnings and information into text entries and keeps them, newest
 * first, in one buffer of fixed size. The Report functions load and fill a resource text or take a
 * ready one, add the module and line, and pass the strings to ReportEvent. That prepares the entry
 * without the lock, stores it under the mutex, and calls the beeper and the observer after the
 * mutex is released. Readers copy the text under the same mutex. An atomic pointer, separate from
 * that mutex, selects the log that ProcessEventLog returns.
 */
#include "control/base/event_log.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "control/base/error_texts.h"
#include "platform/time/calendar.h"

namespace control {
namespace {

constexpr size_t kMessageMax = EventLog::kMessageSize - 1;   // 255
constexpr size_t kKindMax = EventLog::kKindSize - 1;         // 47
constexpr size_t kDateTimeMax = EventLog::kDateTimeSize - 1;  // 47
constexpr size_t kLogMax = EventLog::kLogTextSize - 1;       // 4095
// Leaves 56 of the message's 255 characters for the strings around a resource text; a space and
// "[6004:142]" take 11 of them.
constexpr size_t kResourceMessageMax = 199;
constexpr size_t kDriverMessageMax = 255;

const char16_t* const kDayNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kMonthNames[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};

// Appends as much of `text` as fits below `limit` characters.
void AppendCut(std::u16string& out, std::u16string_view text, size_t limit) {
  // Without this test, a text already beyond the limit would make the unsigned subtraction below
  // wrap to a huge count.
  if (out.size() >= limit) return;
  out.append(text.substr(0, limit - out.size()));
}

std::u16string Cut(std::u16string text, size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

// The long date and the 24-hour time of the local clock: "Thursday, December
// 17, 2026, 14:05:33".
std::u16string LocalDateTime() {
  const platform::SystemTime t = platform::localNow();
  std::u16string out;
  const char16_t* day = t.dayOfWeek < 7 ? kDayNames[t.dayOfWeek] : u"";
  const char16_t* month = (t.month >= 1 && t.month <= 12) ? kMonthNames[t.month - 1] : u"";
  AppendCut(out, platform::formatText(u"%s, %s %d, %d", day, month, t.day, t.year), kDateTimeMax);
  AppendCut(out, u", ", kDateTimeMax);
  AppendCut(out, platform::formatText(u"%02d:%02d:%02d", t.hour, t.minute, t.second), kDateTimeMax);
  return out;
}

void CopyInto(char16_t* field, size_t capacity, std::u16string_view text) {
  // The capacity includes the null and must be at least 1, or the subtraction wraps; CopyText
  // turns 0 away before it gets here.
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, field);
  field[n] = 0;
}

std::atomic<EventLog*> g_installed{nullptr};

}  // namespace

EventLog::EventLog() = default;
// Uninstalls this log only if it is the installed one; another log stays in place. The exchange
// writes the pointer it found into its first argument when it fails, hence the local copy of this.
EventLog::~EventLog() {
  EventLog* self = this;
  g_installed.compare_exchange_strong(self, nullptr);
}

const char16_t* EventLog::TypeText(uint16_t type) {
  switch (type) {
    case kTypeError:
      return u"Error";
    case kTypeWarning:
      return u"Warning";
    case kTypeInformation:
      return u"Information";
    default:
      return u"Unknown Type";
  }
}

const char16_t* EventLog::CategoryText(uint16_t category) {
  switch (category) {
    case kCategoryController:
      return u"Controller: ";
    case kCategoryIoDriver:
      return u"I/O Driver: ";
    default:
      return u"Unknown Cat: ";
  }
}

const char16_t* EventLog::EventName(uint32_t eventId) {
  switch (eventId) {
    case kEventDriverInit:
      return u"Driver Init ";
    case kEventInternal:
      return u"Internal ";
    case kEventCfbLoad:
      return u"CFB Load ";
    case kEventCfbInstruction:
      return u"CFB Instr ";
    case kEventDownloadIncomplete:
      return u"Download Incomplete ";
    case kEventDriver:
      return u"Driver ";
    case kEventLog:
      return u"Log ";
    case kEventControllerStarted:
      return u"Controller Started ";
    case kEventDatFileNotSaved:
      return u"Dat File Not Saved ";
    default:
      return u"Unknown Message";
  }
}

// Callers search their text for exactly this form, so it must stay the same as the site at the end
// of an ErrorRecord message, such as "[6004:142]".
std::u16string EventLog::SiteText(uint32_t module, uint32_t line) {
  return platform::formatText(u"[%d:%d]", module, line);
}

// ReportEvent calls a copy taken under this lock, so a report already under way may still use the
// old beeper after this returns.
void EventLog::SetBeeper(Beeper beeper) {
  std::lock_guard<std::mutex> hold(mutex_);
  beeper_ = std::move(beeper);
}

int32_t EventLog::ReportEvent(uint16_t type, uint16_t category, uint32_t eventId, const void* userId,
                              uint16_t stringCount, uint32_t dataSize, const char16_t* const* strings,
                              const void* data) {
  // Everything that does not touch the log is prepared before its lock.
  const std::u16string when = LocalDateTime();
  std::u16string message;
  // A null array gives an empty message and null entries are skipped. Each string is followed by a
  // space while there is room, so "Stream Error" and "[8003:40]" give "Stream Error [8003:40] ".
  for (uint16_t i = 0; strings && i < stringCount; ++i) {
    if (!strings[i]) continue;
    AppendCut(message, std::u16string_view(strings[i]), kMessageMax);
    if (message.size() < kMessageMax) message.push_back(u' ');
  }
  std::u16string kind;
  AppendCut(kind, CategoryText(category), kKindMax);
  AppendCut(kind, EventName(eventId), kKindMax);
  AppendCut(kind, TypeText(type), kKindMax);

  // Copied under the lock and called after it: the mutex is not recursive, so a callback that used
  // this log while it was held would lock it twice.
  Beeper beeper;
  EntryObserver observer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    CopyInto(dateTime_, kDateTimeSize, when);
    CopyInto(message_, kMessageSize, message);
    CopyInto(kind_, kKindSize, kind);
    AddEntryLocked();
    beeper = beeper_;
    observer = observer_;
  }
  if (beeper) {
    if (type == kTypeError) beeper(kSoundError);
    if (type == kTypeWarning) beeper(kSoundWarning);
  }
  // The entry as the log holds it (each part cut to its field).
  if (observer) {
    // The views point into the local strings of this call, so an observer that keeps a part must
    // copy it.
    const auto field = [](const std::u16string& text, uint32_t size) {
      return std::u16string_view(text).substr(0, size - 1);
    };
    observer(field(when, kDateTimeSize), field(kind, kKindSize), field(message, kMessageSize));
  }
  return 1;
}

// The caller must hold mutex_. The new text is built apart from the buffer, because the old
// entries are read from it, and is copied back at the end. As new entries go in front, a full log
// loses its oldest text.
void EventLog::AddEntryLocked() {
  const std::u16string_view old(logText_, logLength_);
  std::u16string text;
  text.reserve(kLogMax);
  AppendCut(text, dateTime_, kLogMax);
  AppendCut(text, u"\r\n", kLogMax);
  AppendCut(text, kind_, kLogMax);
  AppendCut(text, u"\r\n", kLogMax);
  AppendCut(text, message_, kLogMax);
  AppendCut(text, u"\r\n\r\n", kLogMax);
  AppendCut(text, old, kLogMax);
  // The log ends with a complete line: an entry cut by the limit loses its
  // last partial line.
  const size_t lastLf = text.find_last_of(u'\n');
  // The cut keeps whole lines, not whole entries: the oldest entry may keep its date and lose its
  // message.
  text.resize(lastLf == std::u16string::npos ? 0 : lastLf + 1);
  std::copy(text.begin(), text.end(), logText_);
  logText_[text.size()] = 0;
  logLength_ = static_cast<uint32_t>(text.size());
  newEntry_ = 1;
}

void EventLog::ReportDriverError(uint32_t module, uint32_t line, std::u16string_view driverName,
                                 uint32_t resource, std::span<const platform::FormatArg> args) {
  // A string_view need not end in a null, but ReportEvent reads null-terminated strings, hence the
  // copy. The pointers need to last only for the call.
  const std::u16string name(driverName);
  const std::u16string message = Cut(platform::formatTextArgs(LoadResourceText(resource), args), kDriverMessageMax);
  const std::u16string site = SiteText(module, line);
  const char16_t* strings[] = {name.c_str(), message.c_str(), site.c_str()};
  ReportEvent(kTypeError, kCategoryIoDriver, kEventDriver, nullptr, 3, 0, strings, nullptr);
}

int32_t EventLog::Report(uint32_t module, uint32_t line, uint16_t type, uint32_t eventId,
                         std::u16string_view text) {
  const std::u16string own(text);
  const std::u16string site = SiteText(module, line);
  const char16_t* strings[] = {own.c_str(), site.c_str()};
  // The site stands last in the array, so a count of 1 leaves it out when the text already names
  // it. "CFB Config Size Mis-match Exception [6004:142]" reported from 6004, 142 does not get it
  // twice.
  const uint16_t count = own.find(site) != std::u16string::npos ? 1 : 2;
  return ReportEvent(type, kCategoryController, eventId, nullptr, count, 0, strings, nullptr);
}

int32_t EventLog::ReportError(uint32_t module, uint32_t line, std::u16string_view text) {
  return Report(module, line, kTypeError, kEventInternal, text);
}

int32_t EventLog::ReportInfo(uint32_t module, uint32_t line, std::u16string_view text) {
  return Report(module, line, kTypeInformation, kEventLog, text);
}

int32_t EventLog::ReportLogError(uint32_t module, uint32_t line, std::u16string_view text) {
  return Report(module, line, kTypeError, kEventLog, text);
}

int32_t EventLog::ReportErrorId(uint32_t module, uint32_t line, uint32_t resource,
                                const platform::FormatArg& argument) {
  const std::u16string message =
      Cut(platform::formatTextArgs(LoadResourceText(resource), std::span<const platform::FormatArg>(&argument, 1)),
          kMessageMax);
  return ReportError(module, line, message);
}

void EventLog::LogResourceArgs(uint32_t module, uint32_t line, uint32_t resource,
                               std::span<const platform::FormatArg> args) {
  const std::u16string message = Cut(platform::formatTextArgs(LoadResourceText(resource), args), kResourceMessageMax);
  const std::u16string site = SiteText(module, line);
  const char16_t* strings[] = {message.c_str(), site.c_str()};
  // The "[124] " in front of a resource text cannot be taken for a site, which has a colon between
  // its numbers.
  const uint16_t count = message.find(site) != std::u16string::npos ? 1 : 2;
  ReportEvent(kTypeError, kCategoryController, kEventLog, nullptr, count, 0, strings, nullptr);
}

void EventLog::ReportCfbLoadArgs(uint32_t module, uint32_t line, std::u16string_view library, uint32_t resource,
                                 std::span<const platform::FormatArg> args) {
  const std::u16string name(library);
  const std::u16string message = Cut(platform::formatTextArgs(LoadResourceText(resource), args), kResourceMessageMax);
  const std::u16string site = SiteText(module, line);
  const char16_t* strings[] = {name.c_str(), message.c_str(), site.c_str()};
  const uint16_t count = message.find(site) != std::u16string::npos ? 2 : 3;
  ReportEvent(kTypeError, kCategoryController, kEventCfbLoad, nullptr, count, 0, strings, nullptr);
}

void EventLog::ReportCfbInstructionArgs(uint32_t module, uint32_t line, std::u16string_view library,
                                        std::u16string_view instruction, const char16_t* detail, uint32_t resource,
                                        std::span<const platform::FormatArg> args) {
  const std::u16string name(library);
  const std::u16string instr(instruction);
  const std::u16string own(detail ? detail : u"");
  const std::u16string message = Cut(platform::formatTextArgs(LoadResourceText(resource), args), kResourceMessageMax);
  const std::u16string site = SiteText(module, line);
  const char16_t* strings[] = {name.c_str(), instr.c_str(), message.c_str(), own.c_str(), site.c_str()};
  // Here the site is looked for in the detail, not in the message. A null detail has become an
  // empty string, so the site is then added.
  const uint16_t count = own.find(site) != std::u16string::npos ? 4 : 5;
  ReportEvent(kTypeError, kCategoryController, kEventCfbInstruction, nullptr, count, 0, strings, nullptr);
}

void EventLog::SetEntryObserver(EntryObserver observer) {
  std::lock_guard<std::mutex> hold(mutex_);
  observer_ = std::move(observer);
}

// Reads and resets under one lock, so an entry added meanwhile is not lost. Several entries since
// the last call still give 1, not their number.
int32_t EventLog::TakeNewEntry() {
  std::lock_guard<std::mutex> hold(mutex_);
  const int32_t flag = newEntry_;
  newEntry_ = 0;
  return flag;
}

// A small buffer gets the newest entries, which stand first. The result is 0 whether or not
// anything was copied.
int32_t EventLog::CopyText(char16_t* buffer, uint32_t capacity) const {
  if (!buffer || capacity == 0) return 0;
  std::lock_guard<std::mutex> hold(mutex_);
  CopyInto(buffer, capacity, std::u16string_view(logText_, logLength_));
  return 0;
}

std::u16string EventLog::Text() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::u16string(logText_, logLength_);
}

// Reports made before a log is installed go to the fallback and stay there; installing one does
// not move them. The caller must be done with the reference before the installed log is destroyed.
EventLog& ProcessEventLog() {
  static EventLog fallback;
  EventLog* installed = g_installed.load(std::memory_order_acquire);
  return installed ? *installed : fallback;
}

// Takes no ownership; null brings back the fallback. The release pairs with the acquire above, so
// a thread that sees the pointer also sees the log fully built.
void SetProcessEventLog(EventLog* log) { g_installed.store(log, std::memory_order_release); }

}  // namespace control
