// qzscript run as a process over the cases that tools/projgen writes at build time: each case's scripts
// stepped on the simulated clock print every tag write, call, message and box with its time, as the
// generator worked them out; and the run's argument errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace qzscript_run_test {

namespace fs = std::filesystem;

fs::path Dir() { return QZ_PROJGEN_SCRIPT_RUN_DIR; }

std::vector<std::string> Lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

qztest::ProgramRun RunScripts(const std::vector<std::string>& options, const std::string& scripts) {
  std::vector<std::string> args = {"run", "--functions", (Dir() / "functions.txt").string()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back((Dir() / "Tags.txt").string());
  args.push_back(scripts);
  return qztest::runProgram((qztest::binDir() / "qzscript").string(), args, std::chrono::seconds(60));
}

qztest::ProgramRun RunCase(const std::string& name, std::vector<std::string> extra = {}) {
  std::vector<std::string> options = Lines(Dir() / name / "args.txt");
  options.insert(options.end(), extra.begin(), extra.end());
  return RunScripts(options, (Dir() / name / "APPSCR.TXT").string());
}

class QzScriptRunCase : public ::testing::TestWithParam<std::string> {};

TEST_P(QzScriptRunCase, PrintsWhatTheGeneratorWorkedOut) {
  const qztest::ProgramRun run = RunCase(GetParam());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, qztest::readFile(Dir() / GetParam() / "expected.txt")) << run.err;
}

// SLEEP 2.9 and 0/-1; WAITUNTIL without blocking; RETURN over two periods; IF/ELSE/ENDIF; GOTO past the
// end; trigger modes -1, 0 and 1 with good and bad status; the 513th periodic instance; a kind-0 script
// retried; period 50 and the fastest period; panel networking; 1.7 into a digital tag; a GOTO loop at the
// statement bound; the tick's wrap; a compile error's box and _AUTOLOG_.
INSTANTIATE_TEST_SUITE_P(Cases, QzScriptRunCase,
                         ::testing::Values("sleep", "waituntil", "return", "if-else", "goto-end", "triggers",
                                           "full-table", "once-retried", "fastest", "network", "digital",
                                           "goto-loop", "wrap", "errors-autolog"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(QzScriptRun, TheComparisonSeesAChangedRun) {
  // The same case ticked once a second: the sleep's wake and the periodic writes move, and the output
  // no longer matches. A harness that cannot fail proves nothing.
  const qztest::ProgramRun run = RunCase("sleep", {"--tick", "1000"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out, qztest::readFile(Dir() / "sleep" / "expected.txt"));
  EXPECT_NE(run.out.find("2000 write Zero 1\n"), std::string::npos) << run.out;
}

TEST(QzScriptRun, LoadedLibrariesBindTheScriptsFunctionsByOrdinal) {
  // Morvane in the program folder's "ScriptFunctions" under a scratch panel root: the script that calls
  // one of its functions compiles and begins (its call is bound); without the library it is no line.
  qztest::TempPanel panel;
  const fs::path scriptFolder = panel.root() / "Flash Storage" / "qzVantorRuntime" / "Software" / "ScriptFunctions";
  fs::create_directories(scriptFolder);
  const std::string root = "--panel-root=" + panel.root().string();
  const qztest::ProgramRun without = RunCase("loaded", {root});
  EXPECT_EQ(without.code, 0) << without.err;
  EXPECT_NE(without.out.find("0 box 20221 20220 9012 Loaded 1\n0 start Loaded none\n"), std::string::npos)
      << without.out;
  fs::copy_file(qztest::binDir() / "Morvane.so", scriptFolder / "Morvane.xjs");
  const qztest::ProgramRun with = RunCase("loaded", {root});
  EXPECT_EQ(with.code, 0) << with.err;
  EXPECT_EQ(with.out.find(" box "), std::string::npos) << with.out;
  EXPECT_NE(with.out.find("0 start Loaded slot 0\n"), std::string::npos) << with.out;
  EXPECT_NE(with.out.find("1000 write Level 1\n"), std::string::npos) << with.out;
  // PanelOpen posted the panel-open message with its own copy of the name (freed by the program): the
  // name written in quotes, without them.
  EXPECT_NE(with.out.find("1000 post 2025 0 Main\n"), std::string::npos) << with.out;
}

TEST(QzScriptRun, LineScriptsCallTheSpcLibrary) {
  // Kestrune beside Morvane: the scripts' SPC calls are bound by ordinal and their results stored.
  qztest::TempPanel panel;
  const fs::path scriptFolder = panel.root() / "Flash Storage" / "qzVantorRuntime" / "Software" / "ScriptFunctions";
  fs::create_directories(scriptFolder);
  fs::copy_file(qztest::binDir() / "Morvane.so", scriptFolder / "Morvane.xjs");
  fs::copy_file(qztest::binDir() / "Kestrune.so", scriptFolder / "Kestrune.xjs");
  const qztest::ProgramRun run = RunCase("spc-library", {"--panel-root=" + panel.root().string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find(" box "), std::string::npos) << run.out;
  for (const char* line : {"\n1000 write S2 1\n", "\n1000 write Count 3\n", "\n1000 write Level 3\n",
                           "\n1000 write F 1\n", "\n1000 write G0 2\n", "\n1000 write G1 -1\n"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  }
}

TEST(QzScriptRun, RefusesBadArgumentsWithTheirReason) {
  const std::string scripts = (Dir() / "sleep" / "APPSCR.TXT").string();
  const struct {
    std::vector<std::string> options;
    int code;
    const char* reason;
  } cases[] = {
      {{"--tick", "0"}, 2, "--tick needs a number"},
      {{"--for", "ten"}, 2, "--for needs a number"},
      {{"--set", "100:Mark"}, 2, "--set needs MS:TAG=VALUE"},
      {{"--set", "100:NoSuchTag=1"}, 2, "no tag NoSuchTag"},
      {{"--refuse", "Nothing=2"}, 2, "--refuse names no function"},
      {{"--bogus"}, 2, "unknown option"},
  };
  for (const auto& c : cases) {
    const qztest::ProgramRun run = RunScripts(c.options, scripts);
    EXPECT_EQ(run.code, c.code) << c.reason;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  }
  EXPECT_EQ(RunScripts({}, (Dir() / "none" / "APPSCR.TXT").string()).code, 4);
  const qztest::ProgramRun help =
      qztest::runProgram((qztest::binDir() / "qzscript").string(), {"run", "--help"}, std::chrono::seconds(30));
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qzscript run"), std::string::npos);
}

}  // namespace qzscript_run_test
