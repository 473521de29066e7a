// The panel's current local date and time for scripts: two functions write it as text into a text tag,
// two answer the day of the week and of the year. The time comes from the clock in force and its zone.
#include <array>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/time/calendar.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// A longer language pack text counts as unreadable, which leaves the date month first.
constexpr size_t kLanguagePackChars = 129;

// The Gregorian rule: 2000 is a leap year, 1900 is not, although both divide by 4 and by 100.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Yields 0 to 99 for the years 1900 to 2099 only: 1998 gives 98, 2024 gives 24.
int TwoDigitYear(int year) { return year >= 2000 ? year - 2000 : year - 1900; }

// Format 0 becomes 8 on a panel whose language pack writes dates day first.
bool LanguageWritesDayFirst() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), u"SOFTWARE\\Halden\\Joinery\\Installed Products",
               platform::RegAccess::Read) != 0) {
    return false;
  }
  std::u16string pack;
  // A missing value is no error for the caller; it falls back to month first, like a key that does
  // not open.
  const bool read = key.getString(u"Language Pack", &pack) == 0 && pack.size() <= kLanguagePackChars;
  key.close();
  if (!read) return false;
  for (std::u16string_view language : {u"German", u"Spanish", u"French", u"Italian", u"Czech", u"Russian"}) {
    // The match is exact, case included, so "german" would not count as German.
    if (pack == language) return true;
  }
  return false;
}

// The format number of the second argument (0 without one, or when it is no 32-bit number).
int32_t FormatNumber(int32_t argc, const ScriptArg* args) {
  if (argc < 2) return 0;
  return TruncatedInt32(args[1].value.number).value_or(0);
}

std::u16string DateText(const platform::SystemTime& t, int32_t format) {
  // Only format 0 looks at the registry. An unlisted number such as 12 also ends in the default
  // case, but stays month first whatever the language pack.
  if (format == 0 && LanguageWritesDayFirst()) format = 8;
  const int y = t.year, m = t.month, d = t.day, h = t.hour, n = t.minute, s = t.second;
  switch (format) {
    case 1:
      return platform::formatText(u"%04d/%02d/%02d", y, m, d);
    case 2:
      return platform::formatText(u"%02d/%02d/%02d", TwoDigitYear(y), m, d);
    case 3:
      return platform::formatText(u"%02d/%02d/%02d", m, d, TwoDigitYear(y));
    case 4:
      return platform::formatText(u"%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
    case 5:
      // The time is fixed text, so this format gives midnight at any hour of the day.
      return platform::formatText(u"[d'%04d-%02d-%02d 00:00:00.000000']", y, m, d);
    case 6:
      return platform::formatText(u"[dt'%04d-%02d-%02d %02d:%02d:%02d:000000']", y, m, d, h, n, s);
    case 7:
      return platform::formatText(u"%02d/%02d/%02d", d, m, TwoDigitYear(y));
    case 8:
      return platform::formatText(u"%02d/%02d/%04d", d, m, y);
    case 9:
      return platform::formatText(u"%02d-%02d-%04d %02d:%02d:%02d", d, m, y, h, n, s);
    default:
      return platform::formatText(u"%02d/%02d/%02d", m, d, y);
  }
}

int32_t DayOfYear(const platform::SystemTime& t) {
  static constexpr std::array<int, 12> kCommon = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  static constexpr std::array<int, 12> kLeap = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
  // A month outside 1 to 12 counts as January, which keeps the table index in range.
  const int month = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
  // The tables hold the days before each month. For 1 March that is 60 + 1 = 61 in 2024 and 59 + 1
  // = 60 in 2023.
  return (IsLeapYear(t.year) ? kLeap : kCommon)[month] + t.day;
}

}  // namespace

int32_t CopyDateToString(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  if (!tag) return 0;
  const std::u16string text = DateText(platform::localNow(), FormatNumber(argc, args));
  // Answering 0 tells the host that the call was not carried out, so it stores no result.
  if (!WriteTagText(host, *tag, text.c_str())) return 0;
  *result = 0.0;
  return 1;
}

int32_t CopyTimeToString(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  if (!tag) return 0;
  // The clock is read once, so that hour, minute and second belong to the same moment.
  const platform::SystemTime now = platform::localNow();
  std::u16string text = platform::formatText(u"%02d:%02d:%02d", int{now.hour}, int{now.minute}, int{now.second});
  // Odd formats, negative ones included, get fixed zeros rather than measured hundredths: 14:05:09
  // becomes "14:05:09.00". Without a second argument the format is 0 and nothing is added.
  if (FormatNumber(argc, args) % 2 != 0) text += u".00";
  if (!WriteTagText(host, *tag, text.c_str())) return 0;
  *result = 0.0;
  return 1;
}

// The answer is one above the calendar's own day number, so its day 0 is reported as 1.
int32_t GetDayOfWeek(ScriptHostWindow, int32_t, ScriptArg*, double* result) {
  *result = static_cast<double>(platform::localNow().dayOfWeek + 1);
  return 1;
}

int32_t GetDayOfYear(ScriptHostWindow, int32_t, ScriptArg*, double* result) {
  *result = static_cast<double>(DayOfYear(platform::localNow()));
  return 1;
}

}  // namespace morvane
