// The script checker qzscript over a script file that tools/projgen writes at build time with one line
// script per compile error: its result lines, a panel script file in the binary form, and its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace qzscript_test {

namespace fs = std::filesystem;

class QzScriptTest : public ::testing::Test {
 protected:
  static fs::path Dir() { return QZ_PROJGEN_SCRIPT_ERRORS_DIR; }
  static qztest::ProgramRun Run(const std::vector<std::string>& args) {
    return qztest::runProgram((qztest::binDir() / "qzscript").string(), args, std::chrono::seconds(30));
  }
};

TEST_F(QzScriptTest, OneResultPerScriptOfEveryCompileError) {
  const qztest::ProgramRun run = Run({"check", "--functions", (Dir() / "functions.txt").string(),
                                      (Dir() / "Tags.txt").string(), (Dir() / "APPSCR.TXT").string()});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.out, qztest::readFile(Dir() / "expected.txt"));
}

TEST_F(QzScriptTest, BinaryPanelScriptFileAndExitStatuses) {
  qztest::TempPanel panel;
  fs::copy_file(Dir() / "versions/bin/V302/APPSCR.BIN", panel.root() / "LINE7SCR.BIN");
  fs::copy_file(Dir() / "Tags.txt", panel.root() / "Tags.txt");
  const std::string root = "--panel-root=" + panel.root().string();
  // The sample set without functions: its third script calls MsgBox, an unknown line here; the second and
  // fourth are host scripts.
  const qztest::ProgramRun run = Run({root, "check", "\\Tags.txt", "\\LINE7SCR.TXT"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.out, "ok\nhost\n9012 line 0\nhost\nok\nok\n");
  EXPECT_EQ(Run({root, "check", "\\Tags.txt", "\\NONE.TXT"}).code, 4);
  EXPECT_EQ(Run({root, "check", "\\NoTags.txt", "\\LINE7SCR.TXT"}).code, 3);
  EXPECT_EQ(Run({"check", "only-one"}).code, 2);
  EXPECT_EQ(Run({"--bogus", "check", "a", "b"}).code, 2);
  const qztest::ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qzscript check"), std::string::npos);
}

}  // namespace qzscript_test
