// The recipe and logging functions: recipe files loaded, saved and checked by the HMI, entries of its
// event log, and the switch and period of its log groups.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// Recipe file names are held in buffers of this many characters (the terminator included).
constexpr size_t kRecipeNameChars = 260;
// The event-log code of an operator's entry, recorded even while event logging is off.
constexpr uintptr_t kOperatorEvent = 999;

// The record of the recipe check (message WMR_RECIPEREC), filled by the HMI.
struct RecipeCheckRequest {
  const char16_t* fileName = nullptr;
  int32_t* lineInError = nullptr;
  int32_t result = 0;
};

// The number argument at `index` as the ".%03d" extension of a recipe name; nothing when it is not a number
// or no 32-bit integer (NaN, too large).
std::optional<std::u16string> RecipeExtension(int32_t argc, const ScriptArg* args, int32_t index) {
  if (index >= argc || args[index].type != scriptlib::kScriptArgNumber) return std::nullopt;
  const std::optional<int32_t> number = TruncatedInt32(args[index].value.number);
  if (!number) return std::nullopt;
  char ascii[16];
  const int n = std::snprintf(ascii, sizeof(ascii), ".%03d", static_cast<int>(*number));
  return std::u16string(ascii, ascii + n);
}

// The file name of the first argument, with the extension of the argument at `extensionIndex` when the call
// has it; nothing when a part is missing or the name would not fit its buffer.
std::optional<std::u16string> RecipeName(int32_t argc, const ScriptArg* args, int32_t extensionIndex) {
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return std::nullopt;
  std::u16string full(name);
  if (extensionIndex < argc) {
    const std::optional<std::u16string> extension = RecipeExtension(argc, args, extensionIndex);
    if (!extension) return std::nullopt;
    full += *extension;
  }
  if (full.size() + 1 > kRecipeNameChars) return std::nullopt;
  return full;
}

// Sends `message` with the number of the second argument, as an unsigned integer, and the group name of
// the first.
int32_t SendLogGroupRequest(ScriptHostWindow host, uint32_t message, int32_t argc, ScriptArg* args,
                            double* result) {
  const char16_t* group = TextArg(argc, args, 0);
  if (group == nullptr || argc < 2 || args[1].type != scriptlib::kScriptArgNumber) return 0;
  const std::optional<uint32_t> number = TruncatedUInt32(args[1].value.number);
  if (!number) return 0;
  intptr_t answer = 0;
  if (!SendToHost(host, message, *number, TextParam(group), &answer)) return 0;
  *result = 0.0;
  return 1;
}

std::u16string_view FileNamePart(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

int32_t LoadRecipe(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<std::u16string> name = RecipeName(argc, args, 1);
  if (!name) return 0;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_RECIPE, 0, TextParam(name->c_str()), &answer)) return 0;
  *result = static_cast<double>(answer);
  return 1;
}

// The template is looked for as named, then in the project folder; a destination without a folder goes into
// the project folder.
int32_t SaveRecipe(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* templateArg = TextArg(argc, args, 0);
  const char16_t* destinationArg = TextArg(argc, args, 1);
  if (templateArg == nullptr || destinationArg == nullptr) return 0;
  std::u16string templateName(templateArg);
  std::u16string destination(destinationArg);
  if (destination.find(u'\\') == std::u16string::npos) destination = ProjectFolder(host) + destination;
  if (!FileExists(templateName)) {
    templateName = ProjectFolder(host) + std::u16string(FileNamePart(templateName));
    if (!FileExists(templateName)) {
      *result = 0.0;
      return 1;
    }
  }
  if (argc != 2 && argc != 3) {
    *result = 0.0;
    return 1;
  }
  if (argc == 3) {
    const std::optional<std::u16string> extension = RecipeExtension(argc, args, 2);
    if (!extension) return 0;
    destination += *extension;
  }
  if (templateName.size() + 1 > kRecipeNameChars || destination.size() + 1 > kRecipeNameChars) return 0;
  // The template, its terminator, the destination and its terminator, back to back.
  std::u16string request = templateName;
  request.push_back(u'\0');
  request += destination;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_BEGINRECIPESAVE, 0, 0, &answer)) return 0;
  SendToHost(host, hmi::WMR_SAVERECIPE, 0, TextParam(request.c_str()), &answer);
  *result = static_cast<double>(answer);
  return 1;
}

// The check's code is the result; with a line tag the line in error goes into it when it is an analog tag.
int32_t ValidateRecipe(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<std::u16string> name = RecipeName(argc, args, 2);
  if (!name) return 0;
  std::optional<int32_t> lineTag;
  if (argc >= 2) {
    lineTag = TagIdArg(argc, args, 1);
    if (!lineTag) return 0;
  }
  int32_t line = 0;
  RecipeCheckRequest check;
  check.fileName = name->c_str();
  check.lineInError = &line;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_RECIPEREC, 0, reinterpret_cast<intptr_t>(&check), &answer)) return 0;
  if (lineTag) {
    hmi::TagReadRequest request;
    request.id = *lineTag;
    SendToHost(host, hmi::WMR_READTAGSSTATUS, 1, reinterpret_cast<intptr_t>(&request), &answer);
    if (request.found != 0 && (request.type == hmi::kRequestAnalog || request.type == hmi::kRequestInteger)) {
      hmi::TagWriteRequest write;
      write.id = *lineTag;
      write.fieldCode = 0;
      write.type = request.type;
      write.value.analog = static_cast<double>(line);
      SendToHost(host, hmi::WMR_WRITETAGS, 0, reinterpret_cast<intptr_t>(&write), &answer);
    }
  }
  *result = static_cast<double>(check.result);
  return 1;
}

int32_t LogEvent(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* text = TextArg(argc, args, 0);
  if (text == nullptr) return 0;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_LOGEVENT, kOperatorEvent, TextParam(text), &answer)) return 0;
  *result = 1.0;
  return 1;
}

int32_t LogGroupEnable(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return SendLogGroupRequest(host, hmi::WMR_LOGSWITCH, argc, args, result);
}

int32_t LogGroupPeriod(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return SendLogGroupRequest(host, hmi::WMR_AUTOLOG, argc, args, result);
}

}  // namespace morvane
