// Wembral's exports: the descriptive exports 50 to 55 over its table and the list and combo box script
// functions. Each function sends the HMI's main window one list-box request (message 2072 with its ordinal
// as the operation); the HMI carries it out on the first list or combo box of its open panels whose window
// text is the name.
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/control_window_services.h"
#include "hmi/tags/tag_requests.h"
#include "platform/module/detach.h"
#include "platform/module/exports.h"
#include "platform/text/ustring.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/tag_text.h"
#include "scripts/logging/library_tables.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;
using scriptlib::tables::Entry;

namespace {

constexpr std::array<Entry, 16> kTable{{
    {u"lbAddString,ws,101", u"lbAddString lbWinName,strNewString", 233, 477},
    {u"lbDeleteString,ws,102", u"lbDeleteString lbWinName,strToDelete", 234, 478},
    {u"lbDeleteStringAtIndex,wx,103", u"lbDeleteStringAtIndex lbWinName,numIndex", 235, 479},
    {u"lbFillWithDirectory,ws,104", u"lbFillWithDirectory lbWinName,strPath", 237, 481},
    {u"lbFindString,ws,105", u"lbFindString lbWinName, strName", 238, 482},
    {u"lbFindStringExact,ws,106", u"lbFindStringExact lbWinName, strName", 239, 483},
    {u"lbGetCount,w,107", u"lbGetCount lbWinName", 240, 484},
    {u"lbGetCurSel,w,108", u"lbGetCurSel lbWinName", 241, 485},
    {u"lbGetItemData,wx,109", u"lbGetItemData lbWinName,numIndex", 242, 486},
    {u"lbGetString,wxt,110", u"lbGetString lbWinName,numIndex, varStoreIn", 244, 488},
    {u"lbGetSelString,wt,111", u"lbGetSelString lbWinName, varStoreIn", 243, 487},
    {u"lbInsertString,wsx,112", u"lbInsertString lbWinName,strNewString,numAtIndex", 245, 489},
    {u"lbEmpty,w,113", u"lbEmpty lbWinName", 236, 480},
    {u"lbSelectString,ws,114", u"lbSelectString lbWinName,strToSelect", 246, 490},
    {u"lbSetCurSel,wx,115", u"lbSetCurSel lbWinName,numIndex", 247, 491},
    {u"lbSetItemData,wxx,116", u"lbSetItemData lbWinName,numAtIndex, numCookie", 248, 492},
}};

const char16_t* const kClasses[] = {u"List/ComboBox"};

// The text buffer of the operations that return a text.
constexpr uint32_t kTextChars = 512;

void DetachLibrary(void*) { morvane::SetHostCalls(nullptr); }

int AttachLibrary() {
  platform::atLibraryDetach(&DetachLibrary, nullptr);
  return 1;
}

// The number argument at `index` as a 32-bit index; nothing for NaN, no argument or a value outside the
// 32-bit range.
std::optional<int32_t> IndexArg(int32_t argc, const ScriptArg* args, int32_t index) {
  if (args == nullptr || index >= argc) return std::nullopt;
  return morvane::TruncatedInt32(args[index].value.number);
}

// One request to the HMI: false when it could not be sent (no host calls).
bool Send(ScriptHostWindow host, int32_t operation, hmi::ListBoxRequest& request) {
  intptr_t answer = 0;
  return morvane::SendToHost(host, hmi::WMR_LISTBOX, static_cast<uintptr_t>(operation),
                             reinterpret_cast<intptr_t>(&request), &answer);
}

// The request with the control's name; false without a name argument.
bool Named(int32_t argc, const ScriptArg* args, hmi::ListBoxRequest& request) {
  request.windowName = morvane::TextArg(argc, args, 0);
  return request.windowName != nullptr;
}

// An operation on the name alone, on name and text, or on name and index: the HMI's result.
enum class Takes { kName, kText, kIndex };
int32_t Simple(ScriptHostWindow host, int32_t operation, Takes takes, int32_t argc, ScriptArg* args,
               double* result) {
  hmi::ListBoxRequest request;
  *result = -1.0;
  if (!Named(argc, args, request)) return 1;
  if (takes == Takes::kText) {
    request.text = const_cast<char16_t*>(morvane::TextArg(argc, args, 1));
    if (request.text == nullptr) return 1;
  } else if (takes == Takes::kIndex) {
    const std::optional<int32_t> index = IndexArg(argc, args, 1);
    if (!index) return 1;
    request.number = *index;
  }
  if (!Send(host, operation, request)) return 0;
  *result = request.result;
  return 1;
}

// 110 and 111: the item's text into the request's buffer; the HMI's result, the text in `text`.
bool FetchText(ScriptHostWindow host, int32_t operation, hmi::ListBoxRequest& request, char16_t* text) {
  text[0] = 0;
  request.text = text;
  request.textSize = kTextChars;
  return Send(host, operation, request);
}

}  // namespace

QZ_LIBRARY_ATTACH(AttachLibrary)
QZ_SMALL_SCRIPT_LIBRARY_EXPORTS(kTable, kClasses)

QZ_EXPORT_C const char16_t* XJFunctionArgs(const char16_t* name, char16_t* buffer) {
  const std::u16string_view text = scriptlib::tables::View(name);
  for (const Entry& e : kTable) {
    if (scriptlib::tables::UsageNames(e.usage, text) && buffer != nullptr) {
      return scriptlib::tables::CopyUsage(e.usage, buffer);
    }
  }
  return name;
}

QZ_EXPORT_C int32_t XJFunctionMatchClass(const char16_t* className, const char16_t* name) {
  if (!platform::equalsNoCase(scriptlib::tables::View(className), kClasses[0])) return 0;
  return scriptlib::tables::FindByName(kTable, scriptlib::tables::View(name)) != nullptr ? 1 : 0;
}

#define WEMBRAL_FUNCTION(name) \
  QZ_EXPORT_C int32_t name(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result)

WEMBRAL_FUNCTION(lbAddString) { return Simple(host, 101, Takes::kText, argc, args, result); }
WEMBRAL_FUNCTION(lbDeleteString) { return Simple(host, 102, Takes::kText, argc, args, result); }
WEMBRAL_FUNCTION(lbDeleteStringAtIndex) { return Simple(host, 103, Takes::kIndex, argc, args, result); }
WEMBRAL_FUNCTION(lbFillWithDirectory) { return Simple(host, 104, Takes::kText, argc, args, result); }
WEMBRAL_FUNCTION(lbFindString) { return Simple(host, 105, Takes::kText, argc, args, result); }
WEMBRAL_FUNCTION(lbFindStringExact) { return Simple(host, 106, Takes::kText, argc, args, result); }
WEMBRAL_FUNCTION(lbGetCount) { return Simple(host, 107, Takes::kName, argc, args, result); }
WEMBRAL_FUNCTION(lbGetCurSel) { return Simple(host, 108, Takes::kName, argc, args, result); }
WEMBRAL_FUNCTION(lbSelectString) { return Simple(host, 114, Takes::kText, argc, args, result); }
WEMBRAL_FUNCTION(lbSetCurSel) { return Simple(host, 115, Takes::kIndex, argc, args, result); }

WEMBRAL_FUNCTION(lbEmpty) {
  const int32_t ran = Simple(host, 113, Takes::kName, argc, args, result);
  *result = 0.0;
  return ran;
}

WEMBRAL_FUNCTION(lbGetItemData) {
  hmi::ListBoxRequest request;
  *result = -1.0;
  const std::optional<int32_t> index = IndexArg(argc, args, 1);
  if (!Named(argc, args, request) || !index) return 1;
  request.number = *index;
  if (!Send(host, 109, request)) return 0;
  if (request.data != -1) *result = static_cast<uint32_t>(request.data);
  return 1;
}

WEMBRAL_FUNCTION(lbInsertString) {
  hmi::ListBoxRequest request;
  *result = -1.0;
  request.text = const_cast<char16_t*>(morvane::TextArg(argc, args, 1));
  const std::optional<int32_t> index = IndexArg(argc, args, 2);
  if (!Named(argc, args, request) || request.text == nullptr || !index) return 1;
  request.number = *index;
  if (!Send(host, 112, request)) return 0;
  *result = request.result;
  return 1;
}

WEMBRAL_FUNCTION(lbSetItemData) {
  hmi::ListBoxRequest request;
  *result = -1.0;
  const std::optional<int32_t> index = IndexArg(argc, args, 1);
  if (!Named(argc, args, request) || !index || argc < 3) return 1;
  // The item data is a 32-bit word: signed or unsigned numbers of that range.
  const double data = std::trunc(args[2].value.number);
  if (!(data >= -2147483648.0 && data <= 4294967295.0)) return 1;
  request.number = *index;
  request.data = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(data)));
  if (!Send(host, 116, request)) return 0;
  *result = request.result;
  return 1;
}

WEMBRAL_FUNCTION(lbGetString) {
  hmi::ListBoxRequest request;
  *result = -1.0;
  const std::optional<int32_t> index = IndexArg(argc, args, 1);
  const std::optional<int32_t> tag = morvane::TagIdArg(argc, args, 2);
  if (!Named(argc, args, request) || !index || !tag) return 1;
  // Only a text tag takes the item's text: any other is refused before the box is asked.
  hmi::TagReadRequest read;
  read.id = *tag;
  read.fieldCode = 0;
  read.type = -1;
  intptr_t answer = 0;
  if (!morvane::SendToHost(host, hmi::WMR_READTAGS, 0, reinterpret_cast<intptr_t>(&read), &answer)) return 0;
  if (read.found == 0 || read.type != hmi::kRequestText) return 1;
  request.number = *index;
  char16_t text[kTextChars];
  if (!FetchText(host, 110, request, text)) return 0;
  if (request.result < 0) return 1;
  text[kTextChars - 1] = 0;
  morvane::WriteTagText(host, *tag, text);
  *result = request.result;
  return 1;
}

WEMBRAL_FUNCTION(lbGetSelString) {
  hmi::ListBoxRequest request;
  *result = -1.0;
  const std::optional<int32_t> tag = morvane::TagIdArg(argc, args, 1);
  if (!Named(argc, args, request) || !tag) return 1;
  char16_t text[kTextChars];
  if (!FetchText(host, 111, request, text)) return 0;
  if (request.result <= 0) return 1;
  text[kTextChars - 1] = 0;
  morvane::WriteTagText(host, *tag, text);
  *result = request.result;
  return 1;
}

QZ_EXPORT_ORDINALS(QZ_SMALL_SCRIPT_LIBRARY_ORDINALS,
                   {101, "lbAddString"}, {102, "lbDeleteString"}, {103, "lbDeleteStringAtIndex"},
                   {104, "lbFillWithDirectory"}, {105, "lbFindString"}, {106, "lbFindStringExact"},
                   {107, "lbGetCount"}, {108, "lbGetCurSel"}, {109, "lbGetItemData"}, {110, "lbGetString"},
                   {111, "lbGetSelString"}, {112, "lbInsertString"}, {113, "lbEmpty"}, {114, "lbSelectString"},
                   {115, "lbSetCurSel"}, {116, "lbSetItemData"})
