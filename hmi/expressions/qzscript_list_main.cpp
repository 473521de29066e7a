// qzscript's list mode: the script-function table of the line-script compiler, built from the libraries
// loaded from the program folder. See kListUsage.
#include <cstdio>
#include <string_view>

#include "hmi/expressions/script_libraries.h"
#include "hmi/expressions/script_names.h"
#include "hmi/expressions/tool_messages.h"
#include "platform/text/utf.h"

namespace qzscript {

// Builds the script-function table from the loaded libraries and prints one line per entry, then
// the count. RunList follows the table's linked entries from First() through next, so the output
// order is the table's own. Loader messages are sent to the error output, which leaves standard
// output to the table alone.
const char kListUsage[] =
    "usage: qzscript list [--panel-root DIR]\n"
    "\n"
    "Loads the script-function libraries as Runtime does (ScriptFunctions\\*.xjs in the program folder,\n"
    "below the panel root) and prints the compiler's script-function table in its look-up order, one line\n"
    "per function, then the count:\n"
    "  <NAME>,<signatures>,<slot>,<ordinal>\n"
    "  functions <count>\n"
    "Names are upper-cased as the compiler compares them; where two libraries give one name the first line\n"
    "is the one a script calls. Messages of the loader (texts 7121, 7301) go to the error output.\n"
    "Exit status 0, 2 bad arguments.\n";

int RunList(int argc, char** argv) {
  using namespace hmi;
  // argv[1] is the word "list", so checking begins at 2. Run has already dealt with the panel root
  // option; whatever else is left here is refused.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kListUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "qzscript: list takes no argument '%s'\n%s", argv[i], kListUsage);
    return 2;
  }
  SendToolMessagesToErrorOutput("qzscript");

  // Not named again, but it lives until the function returns: declared first, it is destroyed
  // after the table and the function list.
  CScriptLibraryCache cache;
  LoadedScriptFunctionList functions;
  ScriptNameTable table;
  BuildScriptFunctionTable(table, functions);
  for (const ScriptNameEntry* e = table.First(); e; e = e->next) {
    std::printf("%s,%s,%d,%d\n", platform::toUtf8(e->name).c_str(), platform::toUtf8(e->text).c_str(), e->slot,
                e->ordinal);
  }
  std::printf("functions %d\n", table.Count());
  return 0;
}

}  // namespace qzscript
