// The miscellaneous functions: the message box, random numbers, toggling a digital tag, tag descriptions,
// sounds and the beeper, bitmaps, the value-entry pop-up, the network server, devices and the historian
// export of a day's data log.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "hmi/app/main_frame_writes.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/panel_services.h"
#include "hmi/datalog/historian_export.h"
#include "hmi/tags/tag_requests.h"
#include "platform/fs/panel_path.h"
#include "platform/panel/panel_root.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

namespace morvane {
namespace {

// Sent before a message box: the HMI takes its windows out of the top-most band so the box shows above.
constexpr uint32_t kMsgBeforeMessageBox = 0x499;

// The message box of Message is open (one at a time: a call while it is open answers 0.0).
std::mutex g_messageBoxMutex;
// Guarded by g_messageBoxMutex, which is held just to test or change the flag and not while the
// box is shown, so a second call returns at once instead of waiting.
bool g_messageBoxOpen = false;

// The box type: a button set 0-5 with one of the icons 0, 16, 32, 48, 64; anything else is 65.
uint32_t MessageBoxType(int32_t argc, const ScriptArg* args) {
  if (argc < 2 || args[1].type != scriptlib::kScriptArgNumber) return 65;
  const std::optional<int32_t> type = TruncatedInt32(args[1].value.number);
  // The low four bits are the button set and the rest is the icon, so the largest valid value is
  // 64 + 5 = 69. For example 36 (32 + 4) passes, but 38 gives 38 & 15 = 6 and falls back to 65.
  if (!type || *type < 0 || *type > 69 || (*type & 15) > 5) return 65;
  return static_cast<uint32_t>(*type);
}

// "\n" becomes a line break; "\\n" stays "\n" (the doubled backslash is the escape).
std::u16string MessageText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The three-character escape has to be tested before the two-character one. Otherwise the
    // first backslash would be copied as it is, and the second one with its n would turn into a
    // line break.
    if (text[i] == u'\\' && i + 2 < text.size() && text[i + 1] == u'\\' && text[i + 2] == u'n') {
      out += u"\\n";
      i += 2;
    } else if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'n') {
      out += u'\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The generator of Random, seeded with the time in seconds on its first use.
std::mutex g_randomMutex;
// Callers hold g_randomMutex, because the generator's state is shared and changes with each draw.
uint32_t NextRandom() {
  static std::minstd_rand generator(static_cast<uint32_t>(std::time(nullptr)));
  return static_cast<uint32_t>(generator());
}

// The sound requests: one line per sound started (the file's path) in "SoundRequests.txt" under the panel
// root; the file is played with `aplay`, started directly, only when QZ_SOUND_ACTION=aplay.
constexpr const char* kSoundRequestsFile = "SoundRequests.txt";
std::mutex g_soundMutex;

bool StartSoundFile(const std::u16string& path) {
  // Held through the append and the start of the player, so requests from several threads are
  // handled one after the other.
  std::lock_guard lock(g_soundMutex);
  const std::string file = platform::resolvePanelPath(path).string();
  {
    // The inner block closes the stream, and so flushes the line, before a player is started.
    std::ofstream out(platform::panelRoot() / kSoundRequestsFile, std::ios::app);
    out << file << '\n';
    if (!out) return false;
  }
  const char* action = std::getenv("QZ_SOUND_ACTION");
  // With no player asked for, the recorded request alone counts as success.
  if (action == nullptr || std::strcmp(action, "aplay") != 0) return true;
  const platform::ProcessId player = platform::startProcessWithArguments("aplay", {"-q", file});
  KeepStartedProgram(player);
  return player != 0;
}

bool ValidHistorianDate(int32_t year, int32_t month, int32_t day) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year == 0 || month < 1 || month > 12 || day < 1) return false;
  // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not. February 2024 therefore allows
  // 28 + 1 = 29 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The number at the start of a date field, as atoi reads it (0 for none), saturated to 32 bits.
int32_t DateFieldNumber(std::u16string_view field) {
  std::string ascii;
  // A character outside ASCII becomes '?', which ends the number just as any other non-digit does.
  for (char16_t c : field) ascii += c < 0x80 ? static_cast<char>(c) : '?';
  // Base 10 keeps a leading zero from meaning octal, so "08" gives 8. strtoll saturates at the
  // limits of long long, and the clamp then narrows the value without wrapping.
  const long long value = std::strtoll(ascii.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

int32_t XJPlaySound(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr || *name == 0 || std::char_traits<char16_t>::length(name) > kMaxPathChars) return 1;
  std::u16string path(name);
  // The name is tried as given first and then behind the project folder. When neither exists the
  // function answers 1 and leaves *result as the caller set it.
  if (!FileExists(path)) {
    path = ProjectFolder(host) + path;
    if (!FileExists(path)) return 1;
  }
  *result = StartSoundFile(path) ? 1.0 : 0.0;
  return 1;
}

int32_t XJBeep(ScriptHostWindow, int32_t, ScriptArg*, double* result) {
  platform::activateBeeper(10, 0);
  *result = 0.0;
  return 1;
}

int32_t Message(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* text = TextArg(argc, args, 0);
  if (text == nullptr) return 1;
  {
    std::lock_guard lock(g_messageBoxMutex);
    // Test and set happen under one lock, so two threads cannot both open a box. A refused call
    // does not write *result.
    if (g_messageBoxOpen || !HostExists(host)) return 1;
    g_messageBoxOpen = true;
  }
  const uint32_t type = MessageBoxType(argc, args);
  SendToHost(host, kMsgBeforeMessageBox, 0, 0);
  const std::u16string shown = MessageText(text);
  // The 1 before the box and the 0 after it belong together, so no path may leave between the two
  // sends.
  SendToHost(host, hmi::WMR_MODALCOUNT, 1, 0);
  const int32_t answer = HostMessageBox(host, shown.c_str(), u"", type);
  SendToHost(host, hmi::WMR_MODALCOUNT, 0, 0);
  {
    std::lock_guard lock(g_messageBoxMutex);
    // From the point where the flag is set there is no early return; one added there would leave
    // the flag set and block later boxes for the life of the process.
    g_messageBoxOpen = false;
  }
  *result = answer;
  return 1;
}

int32_t RandomNum(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  if (argc < 2 || args[0].type != scriptlib::kScriptArgNumber || args[1].type != scriptlib::kScriptArgNumber)
    return 1;
  const std::optional<int32_t> a = TruncatedInt32(args[0].value.number);
  const std::optional<int32_t> b = TruncatedInt32(args[1].value.number);
  // An argument that has no 32-bit value ends the call before a random number is drawn, with
  // *result untouched.
  if (!a || !b) return 1;
  std::lock_guard lock(g_randomMutex);
  if (*a == *b) {
    NextRandom();  // the first call seeds, whatever it answers
    *result = *a;
    return 1;
  }
  // The limits may come in either order and both can be drawn. For 5 and 1, lo is 1 and n is 5, so
  // value runs from 0 to 4 and the result from 1 to 5.
  const int64_t lo = std::min(*a, *b);
  // Computed in 64 bits because the full int32 range holds 4294967296 values, one more than a
  // uint32_t can store.
  const uint64_t n = static_cast<uint64_t>(int64_t{std::max(*a, *b)} - lo + 1);
  // The remainder is 0 to 19 and 0 is raised to 1, so the loop runs at least once and at most 19
  // times.
  const uint32_t rounds = std::max<uint32_t>(NextRandom() % 20, 1);
  uint64_t value = 0;
  for (uint32_t round = 0; round < rounds; ++round) {
    // Unsigned operands make the overflow wrap modulo 2^32, which signed operands would not
    // guarantee.
    const uint32_t product = NextRandom() * NextRandom() * NextRandom();  // 32-bit arithmetic
    const int32_t signedProduct = static_cast<int32_t>(product);
    // Negating the unsigned product avoids signed overflow: for 0x80000000, whose signed value has
    // no positive counterpart in 32 bits, the magnitude is 2147483648.
    const uint32_t magnitude = signedProduct < 0 ? 0u - product : product;
    // Each round overwrites the value, so the last one decides; the earlier rounds only move the
    // generator on.
    value = magnitude % n;
  }
  *result = static_cast<double>(lo + static_cast<int64_t>(value));
  return 1;
}

int32_t ToggleDiscrete(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tagId = TagIdArg(argc, args, 0);
  if (!tagId) return 1;
  hmi::TagReadRequest request;
  request.id = *tagId;
  request.fieldCode = 0;
  intptr_t answer = 0;
  // The host fills the request in place, so it must be a sent message: the record lives on this
  // stack frame. An answer of 0 here means that no host calls are held.
  if (!SendToHost(host, hmi::WMR_READTAGS, 0, reinterpret_cast<intptr_t>(&request), &answer)) return 0;
  // A tag that was not found or is not digital is left alone, and *result is not written.
  if (request.found == 0 || request.type != hmi::kRequestDigital) return 1;
  request.value.digital = request.value.digital != 0 ? 0 : 1;
  // The same record goes back as the write request, so the mark left by the read is cleared first.
  request.found = 0;
  SendToHost(host, hmi::WMR_WRITETAGS, 0, reinterpret_cast<intptr_t>(&request), &answer);
  *result = 1.0;
  return 1;
}

int32_t GetTagDescription(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> source = TagIdArg(argc, args, 0);
  const std::optional<int32_t> destination = TagIdArg(argc, args, 1);
  if (argc != 2 || !source || !destination) return 1;
  const int32_t ids[3] = {*source, *destination, 0};
  *result = static_cast<double>(SendToHost(host, hmi::WMR_COPYTEXT, 0, reinterpret_cast<intptr_t>(ids)));
  return 1;
}

int32_t SetTagDescription(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> tagId = TagIdArg(argc, args, 0);
  // The count must be exactly two. The type is checked before value.text is read, since the
  // argument may hold a number instead.
  if (argc != 2 || !tagId ||
      (args[1].type != scriptlib::kScriptArgText && args[1].type != scriptlib::kScriptArgExpressionText)) {
    return 1;
  }
  const char16_t* text = args[1].value.text;
  if (text == nullptr || std::char_traits<char16_t>::length(text) > 255) return 1;
  hmi::TagTextRecord record;
  record.id = *tagId;
  // The record only points at the script's text, which has to stay valid until the send below
  // returns.
  record.text = text;
  *result = static_cast<double>(SendToHost(host, hmi::WMR_WRITETEXT, 0, reinterpret_cast<intptr_t>(&record)));
  return 1;
}

int32_t ChangeBitmap(ScriptHostWindow host, int32_t argc, ScriptArg* args, double*) {
  hmi::ChangeBitmapRecord record;
  record.panelName = TextArg(argc, args, 0);
  record.objectName = TextArg(argc, args, 1);
  record.fileName = TextArg(argc, args, 2);
  // All three names are required. If one is missing nothing is sent, and *result is not written on
  // either path.
  if (record.panelName == nullptr || record.objectName == nullptr || record.fileName == nullptr) return 1;
  SendToHost(host, hmi::WMR_CHANGEBITMAP, 0, reinterpret_cast<intptr_t>(&record));
  return 1;
}

int32_t TriggerInput(ScriptHostWindow host, int32_t argc, ScriptArg* args, double*) {
  const std::optional<int32_t> tagId = TagIdArg(argc, args, 0);
  if (!tagId) return 1;
  hmi::ValueEntryRequest request;
  request.tagId = *tagId;
  request.prompt = TextArg(argc, args, 1);
  // Arguments 2 to 4 are optional: one that is missing or not a number gives nothing, and the
  // request keeps the default it was constructed with. The prompt may be null in the same way.
  auto number = [&](int32_t index) -> std::optional<double> {
    if (index >= argc || args[index].type != scriptlib::kScriptArgNumber) return std::nullopt;
    return args[index].value.number;
  };
  if (const auto low = number(2)) request.minimum = *low;
  if (const auto high = number(3)) request.maximum = *high;
  if (const auto mask = number(4)) request.password = *mask != 0 ? 1 : 0;
  SendToHost(host, hmi::WMR_ENTERVALUE, 0, reinterpret_cast<intptr_t>(&request));
  return 1;
}

int32_t NetChangeServer(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return 1;
  // The host's answer is not looked at; the 1.0 below says that a name was given and passed on.
  SendToHost(host, hmi::WMR_NETREQUEST, 0, TextParam(name));
  *result = 1.0;
  return 1;
}

int32_t DeviceChangeDriver(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return 1;
  SendToHost(host, hmi::WMR_DEVICECMD, 0, TextParam(name));
  *result = 1.0;
  return 1;
}

int32_t ChangeDeviceParameters(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  // A negative count would turn into a huge wParam in the cast below, so it is refused. The
  // arguments themselves go to the host unchecked, and its answer becomes the result.
  if (argc < 0 || args == nullptr) return 1;
  *result = static_cast<double>(SendToHost(host, hmi::WMR_DRIVERREQUEST, static_cast<uintptr_t>(argc),
                                           reinterpret_cast<intptr_t>(args)));
  return 1;
}

int32_t VantorLogToHistorianCSV(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  *result = 0.0;
  std::u16string date;
  const char16_t* server = nullptr;
  int32_t format = 0;
  // Four arguments are month, day and year as numbers, then the server. Any other count is read as
  // a date text, the server and an optional field order.
  if (argc == 4) {
    std::optional<int32_t> parts[3];
    for (int i = 0; i < 3; ++i) {
      if (args[i].type == scriptlib::kScriptArgNumber) parts[i] = TruncatedInt32(args[i].value.number);
      if (!parts[i]) return 0;
    }
    char ascii[48];
    // Written in the order of format 0, so both forms share the parsing below: 3, 7, 2024 becomes
    // "03/07/2024". Three 32-bit numbers of up to 11 characters, two slashes and the terminator
    // need 36 bytes at most.
    std::snprintf(ascii, sizeof(ascii), "%02d/%02d/%04d", *parts[0], *parts[1], *parts[2]);
    date = platform::fromUtf8(ascii);
    server = TextArg(argc, args, 3);
  } else {
    const char16_t* text = TextArg(argc, args, 0);
    if (text == nullptr) return 0;
    date = text;
    server = TextArg(argc, args, 1);
    if (argc >= 3) {
      const std::optional<int32_t> f =
          args[2].type == scriptlib::kScriptArgNumber ? TruncatedInt32(args[2].value.number) : std::nullopt;
      if (!f) return 0;
      format = *f;
    }
  }
  if (server == nullptr) return 0;
  // Three fields at the first two slashes.
  const size_t first = date.find(u'/');
  const size_t second = first == std::u16string::npos ? first : date.find(u'/', first + 1);
  if (second == std::u16string::npos) return 0;
  // The fields are views into `date`, which must not change until their numbers have been read.
  const std::u16string_view view(date);
  // The third field takes the whole rest of the text. In "2024/03/07 10:00" with format 1 it is
  // "07 10:00", which is read as day 7.
  const std::u16string_view fields[3] = {view.substr(0, first), view.substr(first + 1, second - first - 1),
                                         view.substr(second + 1)};
  int yearField = 0, monthField = 0, dayField = 0;
  // Formats 0, 1 and 2 are month/day/year, year/month/day and day/month/year. "07/03/2024" is thus
  // 3 July in format 0 and 7 March in format 2.
  switch (format) {
    case 0:
      monthField = 0, dayField = 1, yearField = 2;
      break;
    case 1:
      yearField = 0, monthField = 1, dayField = 2;
      break;
    case 2:
      dayField = 0, monthField = 1, yearField = 2;
      break;
    default:
      return 0;
  }
  // A short year such as "24" is refused here rather than taken as the year 24.
  if (fields[yearField].size() < 4) return 0;
  const int32_t year = DateFieldNumber(fields[yearField]);
  const int32_t month = DateFieldNumber(fields[monthField]);
  const int32_t day = DateFieldNumber(fields[dayField]);
  // The upper limit on the year keeps the cast to int16_t below from changing it.
  if (!ValidHistorianDate(year, month, day) || year > INT16_MAX) return 0;
  hmi::HistorianExportRequest* request = hmi::NewHistorianExportRequest(
      static_cast<int16_t>(year), static_cast<int16_t>(month), static_cast<int16_t>(day), format, server);
  // The message is posted, so the request has to outlive this call. Once posted it belongs to the
  // receiver; only when posting fails is it freed here, and the call then answers 1 with 0.0 as
  // its result.
  if (!PostToHost(host, hmi::WMR_HISTORIANCSV, 0, reinterpret_cast<intptr_t>(request))) {
    hmi::FreeHistorianExportRequest(request);
    return 1;
  }
  *result = 1.0;
  return 1;
}

}  // namespace morvane
