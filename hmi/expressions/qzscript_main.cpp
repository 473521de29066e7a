// qzscript: the line scripts of a script file compiled over the tags of a project's tag file, one result
// line per script. See kUsage (qzscript --help).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_compiler.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/tool_messages.h"
#include "hmi/expressions/tool_tag_file.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace qzscript {

using namespace hmi;

// Compiles each line script of a script file and prints its result, or hands over to the list or
// run mode. For a check, Run reads the function lines and the tag file first, because every
// compile context points to both, then loads the scripts as a linked list and compiles them one by
// one. A compile error does not end the run; it only changes the exit status. Argument and file
// errors return before any script is compiled.
constexpr int kExitAllCompiled = 0;
constexpr int kExitCompileErrors = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTagFile = 3;
constexpr int kExitScriptFile = 4;

const char kUsage[] =
    "usage: qzscript check [options] TAGFILE SCRIPTFILE\n"
    "       qzscript list [--panel-root DIR]   (the compiler's script-function table: qzscript list --help)\n"
    "\n"
    "Compiles every line script of SCRIPTFILE (Appscr.txt or a panel's <PANEL>SCR.TXT, text or binary form)\n"
    "over the tags of TAGFILE and prints one line per script, in file order:\n"
    "  ok                  the script compiles\n"
    "  <error id> line <n> its first compile error (a text id, 9002-9037) and the line (from 0)\n"
    "  host                a script for the COM script host, not compiled here\n"
    "\n"
    "TAGFILE     a tag file (Tags.txt or Tags.bin), a host path or a panel path beginning with '\\'\n"
    "SCRIPTFILE  a script file, a host path or a panel path beginning with '\\'; tools/projgen writes them\n"
    "            (gen_project.py scripts-errors OUT_DIR: one script per compile error)\n"
    "\n"
    "Options:\n"
    "  --functions FILE    the script functions the scripts may call, one a line as the script-function\n"
    "                      libraries list them: name, signature alternatives, ordinal and library slot\n"
    "                      separated by commas (PanelOpen,|w|wxx,101,0); without it no function is known\n"
    "  --local-node NAME   this panel's node name: NAME.Tag names the local Tag\n"
    "  --panel-root DIR    the panel root for panel paths\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 every line script compiles, 1 one or more do not, 2 bad arguments, 3 the tag file\n"
    "cannot be read, 4 the script file does not open.\n";

// Gives the compiler the lines of the --functions file. Run fills it before the first compile;
// left empty, it offers no function at all.
class FileFunctionList : public IScriptFunctionList {
 public:
  std::vector<std::u16string> ScriptFunctionLines() const override { return lines; }
  std::vector<std::u16string> lines;
};

int Fail(int code, const std::string& text) { return hmi::ToolFail("qzscript", code, text); }

int RunList(int argc, char** argv);  // the list mode (qzscript_list_main.cpp)
int RunMode(int argc, char** argv);  // qzscript_run_main.cpp

int Run(int argc, char** argv) {
  // Tested before the panel root is taken, because the run mode takes that option itself. The
  // shift by one makes "run" its argv[0], so its own options begin at index 1.
  if (argc > 1 && std::strcmp(argv[1], "run") == 0) return RunMode(argc - 1, argv + 1);
  platform::takePanelRootArgument(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "list") return RunList(argc, argv);
  std::vector<std::string> positional;
  std::optional<std::string> functionsFile;
  std::optional<std::string> localNode;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option that stands last has no value to take, fails this test and ends in the next branch
    // as an unknown option.
    if ((arg == "--functions" || arg == "--local-node") && i + 1 < argc) {
      (arg == "--functions" ? functionsFile : localNode) = argv[++i];
    } else if (arg.starts_with("-")) {
      std::fputs(kUsage, stderr);
      return Fail(kExitUsage, "unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // The word "check" is itself a positional argument, so options may stand before it: --local-node
  // A check T S leaves check, T and S.
  if (positional.size() != 3 || positional[0] != "check") {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  SendToolMessagesToErrorOutput("qzscript");

  FileFunctionList functions;
  if (functionsFile) {
    std::ifstream in(*functionsFile);
    if (!in) return Fail(kExitUsage, "the function list " + *functionsFile + " cannot be read");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) functions.lines.push_back(platform::fromUtf8(line));
    }
  }
  // The contexts below hold a plain pointer to this database, so it has to outlive the compile
  // loop.
  auto tags = std::make_unique<CTagDatabase>();
  std::string why;
  if (!LoadToolTagFile(positional[1], false, localNode, *tags, &why)) return Fail(kExitTagFile, why);

  const std::optional<std::u16string> scriptPath = ToolPanelPath(positional[2]);
  {
    // The probe tells a file that does not open, exit status 4, from one that yields no scripts.
    // Its block ends before LoadScriptFile runs, so the probe object is gone by then. An empty
    // path is tested first, as it must not be dereferenced.
    CProjectFile probe;
    if (!scriptPath || !probe.Open(*scriptPath, kOpenRead | kOpenExisting, 3, kEncodingAnsi))
      return Fail(kExitScriptFile, "the script file " + positional[2] + " does not open");
  }
  // Run owns this list and frees it below. A null list skips the loop, prints nothing and ends
  // with status 0.
  CScriptDefinition* first = LoadScriptFile(*scriptPath);
  bool allCompiled = true;
  for (const CScriptDefinition* d = first; d; d = d->GetNext()) {
    // Host scripts leave allCompiled as it is, so a file with nothing else ends with status 0.
    if (d->GetHostFlag() != 0) {
      std::puts("host");
      continue;
    }
    // Context and result are new for each script, so an error of one is not carried into the next.
    LineScriptContext context;
    context.tags = tags.get();
    context.kind = d->GetKind();
    context.functions = &functions;
    CompiledLineScript out;
    CompileLineScript(d->GetBody(), context, &out);
    if (out.errorCode == 0) {
      std::puts("ok");
    } else {
      allCompiled = false;
      std::printf("%d line %d\n", out.errorCode, out.errorLine);
    }
  }
  DeleteScriptDefinitions(first);
  return allCompiled ? kExitAllCompiled : kExitCompileErrors;
}

}  // namespace qzscript

int main(int argc, char** argv) { return qzscript::Run(argc, argv); }
