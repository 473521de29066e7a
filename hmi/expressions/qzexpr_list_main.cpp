// qzexpr's list mode: the script function list as the line-script compiler sees it. See kListUsage.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/expressions/script_libraries.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace qzexpr {

// Builds the script function list as text, prints it, and then shows for each loaded library where
// its classes begin. RunList parses the text into lines and passes them, with one library handle
// at a time, to PrintClasses. Both sides are joined by the slot number: a handle's position in the
// array is matched with the slot in the parsed lines.
const char kListUsage[] =
    "usage: qzexpr list [--panel-root DIR]\n"
    "\n"
    "Loads the script-function libraries as Runtime does (ScriptFunctions\\*.xjs in the program folder,\n"
    "below the panel root) and prints the script function list, one line per function:\n"
    "  function <name>,<signatures>,<ordinal>,<slot>\n"
    "  functions <count>\n"
    "then for each library its file and the table index at which each of its classes begins:\n"
    "  library <slot> <file>\n"
    "  class <index> <name>\n"
    "  end <entries>\n"
    "Messages of the loader (texts 7121, 7301) go to the error output. Exit status 0, 2 bad arguments.\n";

namespace {

using namespace hmi;

std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

void PrintClasses(int32_t slot, ScriptLibraryHandle library, const std::vector<FunctionListLine>& lines) {
  std::printf("library %d %s\n", slot, library->file().filename().string().c_str());
  auto classes = library->findOrdinal<scriptlib::XJFunctionClassListFn>(scriptlib::kOrdinalFunctionClassList);
  auto match = library->findOrdinal<scriptlib::XJFunctionMatchClassFn>(scriptlib::kOrdinalFunctionMatchClass);
  std::vector<std::u16string> names;
  // Keeps this slot's functions in list order, so the indexes below count within one library, not
  // over the whole list.
  for (const FunctionListLine& line : lines) {
    if (line.slot == slot) names.emplace_back(line.name);
  }
  // A library lacking either entry point prints no class lines but still gets its end line.
  if (classes && match) {
    int32_t count = 0;
    const char16_t* const* list = classes(&count);
    for (int32_t k = 0; list && k < count; ++k) {
      for (size_t j = 0; j < names.size(); ++j) {
        // Only the first match counts: with names A1, A2, B1, a class matching just B1 prints
        // index 2. A class that matches no name prints nothing.
        if (match(list[k], names[j].c_str()) == 1) {
          std::printf("class %zu %s\n", j, U8(list[k]).c_str());
          break;
        }
      }
    }
  }
  std::printf("end %zu\n", names.size());
}

}  // namespace

int RunList(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kListUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "qzexpr: list takes no argument '%s'\n%s", argv[i], kListUsage);
    return 2;
  }
  // Declared before the handles, so it is destroyed after their last use.
  CScriptLibraryCache cache;
  std::vector<char16_t> buffer(kScriptFunctionListChars);
  BuildScriptFunctionList(buffer.data());
  std::vector<FunctionListLine> lines;
  for (std::u16string_view text : ListLines(buffer.data(), buffer.size())) {
    std::printf("function %s\n", U8(text).c_str());
    FunctionListLine line;
    // A line that does not parse is still printed above, but is left out of the count and the
    // class tables.
    if (ParseFunctionListLine(text, &line)) lines.push_back(line);
  }
  std::printf("functions %zu\n", lines.size());
  ScriptLibraryHandle handles[kMaxLibrariesPerFamily] = {};
  const int32_t count = GetScriptLibraryHandles(handles);
  for (int32_t slot = 0; slot < count; ++slot) PrintClasses(slot, handles[slot], lines);
  return 0;
}

}  // namespace qzexpr
