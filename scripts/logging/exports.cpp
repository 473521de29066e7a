// Tavrin's exports: the descriptive exports 50 to 55 over its table, the log-file functions (up to 16 open
// text files that scripts append items and line breaks to) and the CSV functions (whole files read into
// memory, their fields copied into tags). Every function answers 1 when it ran and reports failures through
// its result: -1 for the log functions (0 for LogSetUseComma), 0 for the CSV functions.
//
// Files are panel paths: they resolve below the panel root, which no name leads out of.
//
// The line scripts call the library on the HMI's thread while the host scripts call it through their
// function managers on their own threads: the log slots and the CSV documents are used under one lock, which
// is never held while a message goes to the HMI (its thread may be waiting for the lock).
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "platform/fs/file.h"
#include "platform/module/detach.h"
#include "platform/module/exports.h"
#include "platform/registry/registry.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/tag_text.h"
#include "scripts/logging/csv_document.h"
#include "scripts/logging/library_tables.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;
using scriptlib::tables::Entry;

namespace {

constexpr std::array<Entry, 16> kTable{{
    {u"LogOpenFile,s|sx,101", u"LogOpenFile strFileName ', numExtension", 170, 470},
    {u"LogCloseFile,x,102", u"LogCloseFile numFileHandle", 164, 464},
    {u"LogPrintString,xs,103", u"LogPrintString numFileHandle,strString", 171, 471},
    {u"LogPrintValue,xx|xxx,104", u"LogPrintValue numFileHandle,numValue ', numPrecision", 172, 472},
    {u"LogNewLine,x,105", u"LogNewLine numFileHandle", 169, 469},
    {u"LogElapsed,x|xx,106", u"LogElapsed numFileHandle, numResetToCurrent", 166, 466},
    {u"LogTime,x,107", u"LogTime numFileHandle", 174, 474},
    {u"LogDate,x,108", u"LogDate numFileHandle", 165, 465},
    {u"LogNewFile,s|sx,109", u"LogNewFile strFileName ', numExtension", 168, 468},
    {u"LogSetUseComma,x|xx,110", u"LogSetUseComma numFileHandle ', numUseComma", 173, 473},
    {u"LogFileExists,s|sx,111", u"LogFileExists strFileName ', numExtension", 167, 467},
    {u"CSVOpenFile,s|ss,112", u"CSVOpenFile strFileName, 'strDelimiter", 3000, 3000},
    {u"CSVGetNumLines,x,113", u"CSVGetNumLines numHandle", 3001, 3001},
    {u"CSVGetNumFields,x,114", u"CSVGetNumFields numHandle", 3002, 3002},
    {u"CSVGetValue,xxxt|xxxtx,115", u"CSVGetValue numHandle, numLine, numField,varData ', numlSpaceFlag", 3003, 3003},
    {u"CSVCloseFile,x,116", u"CSVCloseFile numHandle", 3004, 3004},
}};
constexpr size_t kFirstCsvEntry = 11;

const char16_t* const kClasses[] = {u"LogFile", u"CSV"};

// ---- The log files.
constexpr int32_t kLogSlots = 16;
enum LogError : int32_t { kNoError = 0, kOpenFailed = 1, kCloseFailed = 2, kBadHandle = 3 };

struct LogSlot {
  platform::File file;
  bool lineStart = true;
  int64_t elapsedStart = 0;  // seconds since 1970; 0 when not started
};

struct LogState {
  std::array<LogSlot, kLogSlots> slots;
  bool useComma = false;
  int32_t lastError = kNoError;
};
LogState& Logs() {
  static LogState state;
  return state;
}

// ---- The CSV documents. A script's handle is the index plus 1.
constexpr size_t kMaxCsvDocuments = 16;
struct CsvState {
  std::vector<std::unique_ptr<tavrin::CsvDocument>> documents;
  size_t lowestFree = 0;
};
CsvState& Csv() {
  static CsvState state;
  return state;
}

// The lock of both tables.
std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}

void DetachLibrary(void*) {
  for (LogSlot& slot : Logs().slots) slot = LogSlot{};
  Csv() = CsvState{};
  morvane::SetHostCalls(nullptr);
}

int AttachLibrary() {
  platform::atLibraryDetach(&DetachLibrary, nullptr);
  return 1;
}

// The argument lists of a table entry: the text between its first and its last comma.
std::u16string_view Signatures(const char16_t* entry) {
  const std::u16string_view text(entry);
  const size_t first = text.find(u',');
  const size_t last = text.rfind(u',');
  return text.substr(first + 1, last - first - 1);
}

bool LetterTakes(char16_t letter, int32_t type) {
  switch (type) {
    case scriptlib::kScriptArgNumber:
      return letter == u'x';
    case scriptlib::kScriptArgTag:
      return letter == u't';
    case scriptlib::kScriptArgName:
      return letter == u'w';
    case scriptlib::kScriptArgText:
      return letter == u's';
    default:
      return true;
  }
}

// The log functions' check: the arguments match one of the entry's argument lists letter by letter and no
// text is empty.
bool Accepted(size_t entry, int32_t argc, const ScriptArg* args) {
  if (argc > 0 && args == nullptr) return false;
  for (int32_t i = 0; i < argc; ++i) {
    const char16_t* text = scriptlib::ScriptArgText(args[i]);
    if (text != nullptr && *text == 0) return false;
  }
  for (std::u16string_view list : platform::split(Signatures(kTable[entry].entry), u'|')) {
    if (list.size() != static_cast<size_t>(argc)) continue;
    bool all = true;
    for (int32_t i = 0; i < argc && all; ++i) all = LetterTakes(list[i], args[i].type);
    if (all) return true;
  }
  return false;
}

// The folder that the HMI names for `message` (2181 the project folder, 2191 the root folder), ending in a
// backslash; nothing when the HMI cannot be asked.
std::optional<std::u16string> HostFolder(ScriptHostWindow host, uint32_t message) {
  const char16_t* folder = nullptr;
  intptr_t answer = 0;
  if (!morvane::SendToHost(host, message, 0, reinterpret_cast<intptr_t>(&folder), &answer)) return std::nullopt;
  std::u16string text = folder != nullptr ? folder : u"";
  if (text.empty() || text.back() != u'\\') text += u'\\';
  return text;
}

bool FileExists(const std::u16string& path) {
  platform::File file;
  return file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting);
}

// The name of a log file: the first argument, with the extension number of the second in place of its
// extension (".%03d" of the number rounded toward zero and limited to -99..999). Nothing for an extension
// that is no number.
std::optional<std::u16string> LogFileName(int32_t argc, const ScriptArg* args) {
  std::u16string name(args[0].value.text);
  if (argc < 2) return name;
  const double number = args[1].value.number;
  if (std::isnan(number)) return std::nullopt;
  const int extension = static_cast<int>(std::clamp(std::trunc(number), -99.0, 999.0));
  char digits[8];
  std::snprintf(digits, sizeof(digits), ".%03d", extension);
  // The extension of the file's own name: a dot in a folder's name is not one.
  const size_t folderEnd = name.find_last_of(u"\\/");
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && (folderEnd == std::u16string::npos || dot > folderEnd)) name.resize(dot);
  for (const char* c = digits; *c != 0; ++c) name += static_cast<char16_t>(*c);
  return name;
}

// The open slot that the first argument names; null (error 3) for any other number.
LogSlot* SlotArg(const ScriptArg* args) {
  const std::optional<int32_t> handle = morvane::TruncatedInt32(args[0].value.number);
  if (!handle || *handle < 0 || *handle >= kLogSlots || !Logs().slots[*handle].file.isOpen()) {
    Logs().lastError = kBadHandle;
    return nullptr;
  }
  return &Logs().slots[*handle];
}

// Writes an item (with the comma in front when the slot is not at a line's start and commas are on).
double WriteItem(LogSlot& slot, std::u16string_view item) {
  std::string bytes = !slot.lineStart && Logs().useComma ? "," : "";
  platform::appendCodePage(bytes, item);
  size_t done = 0;
  if (!slot.file.write(bytes.data(), bytes.size(), &done) || done != bytes.size()) return -1.0;
  slot.lineStart = false;
  return 1.0;
}

std::u16string Ascii(const char* text, size_t length) { return std::u16string(text, text + length); }

int64_t NowSeconds() { return platform::clock().wallClockNs() / 1000000000; }

// The date's form of the installed language pack.
std::u16string DateText(const platform::SystemTime& t) {
  platform::RegKey key;
  std::u16string pack;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), u"SOFTWARE\\Halden\\Joinery\\Installed Products",
               platform::RegAccess::Read) == 0) {
    if (key.getString(u"Language Pack", &pack) != 0) pack.clear();
    key.close();
  }
  char text[32];
  int n = 0;
  if (pack == u"German" || pack == u"Spanish" || pack == u"French" || pack == u"Italian" || pack == u"Czech" ||
      pack == u"Russian") {
    n = std::snprintf(text, sizeof(text), "%2d/%02d/%04d", t.day, t.month, t.year);
  } else if (pack == u"Polish") {
    n = std::snprintf(text, sizeof(text), "%2d/%02d/%04d", t.month, t.day, t.year);
  } else {
    n = std::snprintf(text, sizeof(text), "%4d/%02d/%02d", t.year, t.month, t.day);
  }
  return Ascii(text, static_cast<size_t>(std::max(n, 0)));
}

// Opens a log file into the lowest empty slot: its handle, or -1.
double OpenLog(const std::u16string& path, platform::Disposition disposition) {
  LogState& logs = Logs();
  for (int32_t i = 0; i < kLogSlots; ++i) {
    LogSlot& slot = logs.slots[i];
    if (slot.file.isOpen()) continue;
    if (!slot.file.open(path, platform::FileAccess::Write, disposition) || !slot.file.seek(0, platform::SeekFrom::End)) {
      slot.file = platform::File();
      logs.lastError = kOpenFailed;
      return -1.0;
    }
    slot.lineStart = true;
    slot.elapsedStart = 0;
    return i;
  }
  logs.lastError = kOpenFailed;
  return -1.0;
}

// The CSV document that the first argument names; null for any other number.
tavrin::CsvDocument* DocumentArg(const ScriptArg* args) {
  const std::optional<int32_t> handle = morvane::TruncatedInt32(args[0].value.number);
  CsvState& csv = Csv();
  if (!handle || *handle < 1 || static_cast<size_t>(*handle) > csv.documents.size()) return nullptr;
  return csv.documents[*handle - 1].get();
}

// A number of 1 or more that counts lines or fields; 0 (none) for any other.
size_t CountArg(double number) { return morvane::TruncatedUInt32(number).value_or(0); }

// Sends the field into the tag in the tag's own type.
void WriteField(ScriptHostWindow host, int32_t tagId, std::u16string_view field) {
  const std::optional<morvane::TagTextRead> tag = morvane::ReadTagText(host, tagId);
  if (!tag || tag->type < hmi::kRequestDigital || tag->type > hmi::kRequestInteger) return;
  const std::u16string text(field);
  if (tag->type == hmi::kRequestText) {
    morvane::WriteTagText(host, tagId, text.c_str());
    return;
  }
  hmi::TagWriteRequest request;
  request.id = tagId;
  request.fieldCode = 0;
  const double number = tavrin::FieldNumber(field);
  if (tag->type == hmi::kRequestDigital) {
    request.type = hmi::kWriteTypeDigital;
    request.value.digital = morvane::TruncatedInt32(number).value_or(0);
  } else {
    request.type = hmi::kWriteTypeAnalog;
    request.value.analog = number;
  }
  intptr_t answer = 0;
  morvane::SendToHost(host, hmi::WMR_WRITETAGS, 0, reinterpret_cast<intptr_t>(&request), &answer);
}

}  // namespace

QZ_LIBRARY_ATTACH(AttachLibrary)
QZ_SMALL_SCRIPT_LIBRARY_EXPORTS(kTable, kClasses)

// The first usage text that begins with the given text.
QZ_EXPORT_C const char16_t* XJFunctionArgs(const char16_t* name, char16_t* buffer) {
  const std::u16string_view text = scriptlib::tables::View(name);
  if (text.empty() || buffer == nullptr) return name;
  for (const Entry& e : kTable) {
    if (platform::startsWithNoCase(e.usage, text)) return scriptlib::tables::CopyUsage(e.usage, buffer);
  }
  return name;
}

QZ_EXPORT_C int32_t XJFunctionMatchClass(const char16_t* className, const char16_t* name) {
  const std::u16string_view cls = scriptlib::tables::View(className);
  size_t from = 0, to = 0;
  if (platform::equalsNoCase(cls, kClasses[0])) {
    to = kFirstCsvEntry;
  } else if (platform::equalsNoCase(cls, kClasses[1])) {
    from = kFirstCsvEntry;
    to = kTable.size();
  }
  for (size_t i = from; i < to; ++i) {
    if (scriptlib::tables::UsageNames(kTable[i].usage, scriptlib::tables::View(name))) return 1;
  }
  return 0;
}

// A function that sends nothing to the HMI runs under the lock; one that asks the HMI takes the lock itself
// around its use of the tables.
#define TAVRIN_FUNCTION(name) QZ_LOCKED_SCRIPT_FUNCTION(name, StateLock())
#define TAVRIN_ASKING_FUNCTION(name) QZ_EXPORT_C QZ_SCRIPT_FUNCTION_SIGNATURE(name)

TAVRIN_ASKING_FUNCTION(LogOpenFile) {
  *result = -1.0;
  if (!Accepted(0, argc, args)) return 1;
  std::optional<std::u16string> name = LogFileName(argc, args);
  if (!name) return 1;
  if (!FileExists(*name)) {
    // Else the file of that name in the root folder.
    const std::optional<std::u16string> folder = HostFolder(host, hmi::WMR_ROOTFOLDERPATH);
    if (!folder) return 0;
    const size_t slash = name->rfind(u'\\');
    *name = *folder + (slash == std::u16string::npos ? *name : name->substr(slash + 1));
  }
  std::lock_guard lock(StateLock());
  *result = OpenLog(*name, platform::Disposition::OpenExisting);
  return 1;
}

// LogNewFile and LogFileExists: a name without a folder is a file of the root folder.
std::optional<std::u16string> RootedLogName(ScriptHostWindow host, int32_t argc, const ScriptArg* args) {
  std::optional<std::u16string> name = LogFileName(argc, args);
  if (!name || name->find(u'\\') != std::u16string::npos) return name;
  const std::optional<std::u16string> folder = HostFolder(host, hmi::WMR_ROOTFOLDERPATH);
  return folder ? std::optional(*folder + *name) : std::nullopt;
}

TAVRIN_ASKING_FUNCTION(LogNewFile) {
  *result = -1.0;
  if (!Accepted(8, argc, args)) return 1;
  const std::optional<std::u16string> name = RootedLogName(host, argc, args);
  std::lock_guard lock(StateLock());
  if (name) *result = OpenLog(*name, platform::Disposition::CreateAlways);
  return 1;
}

TAVRIN_ASKING_FUNCTION(LogFileExists) {
  *result = -1.0;
  if (!Accepted(10, argc, args)) return 1;
  const std::optional<std::u16string> name = RootedLogName(host, argc, args);
  if (name && FileExists(*name)) *result = 1.0;
  return 1;
}

TAVRIN_FUNCTION(LogCloseFile) {
  (void)host;
  *result = -1.0;
  if (!Accepted(1, argc, args)) return 1;
  LogSlot* slot = SlotArg(args);
  if (slot == nullptr) return 1;
  const bool closed = slot->file.close();
  slot->file = platform::File();
  slot->lineStart = true;
  slot->elapsedStart = 0;
  if (!closed) Logs().lastError = kCloseFailed;
  *result = closed ? 1.0 : -1.0;
  return 1;
}

TAVRIN_FUNCTION(LogPrintString) {
  (void)host;
  *result = -1.0;
  if (!Accepted(2, argc, args)) return 1;
  if (LogSlot* slot = SlotArg(args)) *result = WriteItem(*slot, args[1].value.text);
  return 1;
}

TAVRIN_FUNCTION(LogPrintValue) {
  (void)host;
  *result = -1.0;
  if (!Accepted(3, argc, args)) return 1;
  LogSlot* slot = SlotArg(args);
  if (slot == nullptr) return 1;
  // "%.15g", or "%.*f" with the precision limited to 0..30, whatever the process's locale.
  char text[400];
  std::to_chars_result end{};
  if (argc == 3) {
    const double precision = args[2].value.number;
    if (std::isnan(precision)) return 1;
    const int digits = static_cast<int>(std::clamp(std::trunc(precision), 0.0, 30.0));
    end = std::to_chars(text, text + sizeof(text), args[1].value.number, std::chars_format::fixed, digits);
  } else {
    end = std::to_chars(text, text + sizeof(text), args[1].value.number, std::chars_format::general, 15);
  }
  if (end.ec != std::errc()) return 1;
  *result = WriteItem(*slot, Ascii(text, static_cast<size_t>(end.ptr - text)));
  return 1;
}

TAVRIN_FUNCTION(LogNewLine) {
  (void)host;
  *result = -1.0;
  if (!Accepted(4, argc, args)) return 1;
  LogSlot* slot = SlotArg(args);
  if (slot == nullptr) return 1;
  size_t done = 0;
  if (slot->file.write("\r\n", 2, &done) && done == 2) {
    slot->lineStart = true;
    *result = 1.0;
  }
  return 1;
}

TAVRIN_FUNCTION(LogElapsed) {
  (void)host;
  *result = -1.0;
  if (!Accepted(5, argc, args)) return 1;
  LogSlot* slot = SlotArg(args);
  if (slot == nullptr) return 1;
  const int64_t now = NowSeconds();
  if ((argc == 2 && args[1].value.number == 0.0) || slot->elapsedStart == 0) slot->elapsedStart = now;
  const std::string seconds = std::to_string(now - slot->elapsedStart);
  *result = WriteItem(*slot, Ascii(seconds.data(), seconds.size()));
  return 1;
}

TAVRIN_FUNCTION(LogTime) {
  (void)host;
  *result = -1.0;
  if (!Accepted(6, argc, args)) return 1;
  LogSlot* slot = SlotArg(args);
  if (slot == nullptr) return 1;
  const platform::SystemTime t = platform::localNow();
  char text[16];
  const int n = std::snprintf(text, sizeof(text), "%02d:%02d:%02d", t.hour, t.minute, t.second);
  *result = WriteItem(*slot, Ascii(text, static_cast<size_t>(std::max(n, 0))));
  return 1;
}

TAVRIN_FUNCTION(LogDate) {
  (void)host;
  *result = -1.0;
  if (!Accepted(7, argc, args)) return 1;
  if (LogSlot* slot = SlotArg(args)) *result = WriteItem(*slot, DateText(platform::localNow()));
  return 1;
}

TAVRIN_FUNCTION(LogSetUseComma) {
  (void)host;
  *result = 0.0;
  if (!Accepted(9, argc, args) || SlotArg(args) == nullptr) return 1;
  Logs().useComma = argc == 2 && morvane::TruncatedInt32(args[1].value.number).value_or(0) > 0;
  return 1;
}

TAVRIN_ASKING_FUNCTION(CSVOpenFile) {
  *result = 0.0;
  if (argc < 1 || argc > 2 || args == nullptr) return 1;
  const char16_t* name = morvane::TextArg(argc, args, 0);
  if (name == nullptr || *name == 0) return 1;
  std::u16string path(name);
  if (path.find(u'\\') == std::u16string::npos) {
    // A plain name: the project folder's file, else the root folder's.
    const std::optional<std::u16string> project = HostFolder(host, hmi::WMR_GETPROJECTFOLDER);
    if (!project) return 0;
    if (!FileExists(*project + path)) {
      const std::optional<std::u16string> root = HostFolder(host, hmi::WMR_ROOTFOLDERPATH);
      if (!root) return 0;
      path = *root + path;
    } else {
      path = *project + path;
    }
  }
  const char16_t delimiter = tavrin::CsvDelimiter(argc == 2 ? morvane::TextArg(argc, args, 1) : nullptr);
  if (std::lock_guard lock(StateLock()); Csv().lowestFree >= kMaxCsvDocuments) return 1;
  platform::File file;
  uint64_t size = 0;
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting) || !file.size(&size) ||
      size > tavrin::kMaxCsvBytes) {
    return 1;
  }
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t done = 0;
  if (!file.read(bytes.data(), bytes.size(), &done) || done != bytes.size()) return 1;
  std::optional<tavrin::CsvDocument> document = tavrin::CsvDocument::Parse(bytes, delimiter);
  if (!document) return 1;
  std::lock_guard lock(StateLock());
  CsvState& csv = Csv();
  if (csv.lowestFree >= kMaxCsvDocuments) return 1;  // taken meanwhile
  const size_t index = csv.lowestFree;
  if (index == csv.documents.size()) csv.documents.emplace_back();
  csv.documents[index] = std::make_unique<tavrin::CsvDocument>(std::move(*document));
  while (csv.lowestFree < csv.documents.size() && csv.documents[csv.lowestFree]) ++csv.lowestFree;
  *result = static_cast<double>(index + 1);
  return 1;
}

TAVRIN_FUNCTION(CSVGetNumLines) {
  (void)host;
  *result = 0.0;
  if (argc != 1 || args == nullptr) return 1;
  if (const tavrin::CsvDocument* document = DocumentArg(args)) *result = static_cast<double>(document->Lines());
  return 1;
}

TAVRIN_FUNCTION(CSVGetNumFields) {
  (void)host;
  *result = 0.0;
  if (argc != 1 || args == nullptr) return 1;
  if (const tavrin::CsvDocument* document = DocumentArg(args)) *result = static_cast<double>(document->Fields());
  return 1;
}

// The field is copied under the lock and sent after it.
TAVRIN_ASKING_FUNCTION(CSVGetValue) {
  *result = 0.0;
  if (argc < 4 || argc > 5 || args == nullptr) return 1;
  const std::optional<int32_t> tag = morvane::TagIdArg(argc, args, 3);
  if (!tag) return 1;
  const bool keepSpaces = argc == 5 && args[4].value.number != 0.0;
  std::u16string text;
  {
    std::lock_guard lock(StateLock());
    const tavrin::CsvDocument* document = DocumentArg(args);
    if (document == nullptr) return 1;
    const std::optional<std::u16string_view> field =
        document->Field(CountArg(args[1].value.number), CountArg(args[2].value.number));
    if (!field) return 1;
    text = keepSpaces ? *field : platform::trim(*field);
  }
  WriteField(host, *tag, text);
  *result = 1.0;
  return 1;
}

TAVRIN_FUNCTION(CSVCloseFile) {
  (void)host;
  *result = 0.0;
  if (argc != 1 || args == nullptr || DocumentArg(args) == nullptr) return 1;
  CsvState& csv = Csv();
  const size_t index = static_cast<size_t>(args[0].value.number) - 1;
  csv.documents[index].reset();
  csv.lowestFree = std::min(csv.lowestFree, index);
  *result = 1.0;
  return 1;
}

QZ_EXPORT_ORDINALS(QZ_SMALL_SCRIPT_LIBRARY_ORDINALS,
                   {101, "LogOpenFile"}, {102, "LogCloseFile"}, {103, "LogPrintString"}, {104, "LogPrintValue"},
                   {105, "LogNewLine"}, {106, "LogElapsed"}, {107, "LogTime"}, {108, "LogDate"},
                   {109, "LogNewFile"}, {110, "LogSetUseComma"}, {111, "LogFileExists"}, {112, "CSVOpenFile"},
                   {113, "CSVGetNumLines"}, {114, "CSVGetNumFields"}, {115, "CSVGetValue"},
                   {116, "CSVCloseFile"})
