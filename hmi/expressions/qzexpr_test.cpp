// The command-line evaluator qzexpr over the sample tag files that tools/projgen writes at build time
// (record version 304, binary and text form): values and statuses, tag values and statuses and variables
// from the command line, compile errors, and its exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace qzexpr_test {

class QzExprTest : public ::testing::Test {
 protected:
  // gen_project.py tags 304 <form> (the generator's tag files of every record version).
  static std::string TagFile(const char* form) {
    return (std::filesystem::path(QZ_PROJGEN_TAGS_DIR) / form / "V304" / (std::string("Tags.") + form)).string();
  }
  static qztest::ProgramRun Run(const std::vector<std::string>& args) {
    return qztest::runProgram((qztest::binDir() / "qzexpr").string(), args, std::chrono::seconds(30));
  }
};

TEST_F(QzExprTest, PrintsValueAndStatusOverAGeneratedTagSet) {
  struct Case {
    std::vector<std::string> options;
    std::string expression;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, "Analog_Plain * 2 + 1", "value 26\nstatus 0\n"},
      {{"--set", "Analog_Plain=4"}, "Analog_Plain * 2 + 1", "value 9\nstatus 0\n"},
      {{"--status", "Analog_Plain=3", "--var", "Gain=2"}, "Analog_Plain * Gain", "value 25\nstatus 3\n"},
      {{"--set", "Analog_Level:HiLmt=5"}, "Analog_Level:HiLmt", "value 5\nstatus 0\n"},
      {{}, "(Level[00] + Level[02]) / 2 > Analog_Level:HiLmt", "value 1\nstatus 0\n"},
      // A calculated tag is read as the file gives it: its value and status 1 (no value yet).
      {{}, "Analog_Calc", "value 19\nstatus 1\n"},
      {{}, "Digital_Device + 0", "value 1\nstatus 1\n"},
      {{"--io-simulated"}, "Digital_Device + 0", "value 1\nstatus 0\n"},
      {{"--status", "Analog_Plain=7"}, "Analog_Plain:Status", "value 7\nstatus 0\n"},
      {{}, "-1 BAND 255", "value 255\nstatus 0\n"},
      {{}, "2 ^ 3 ^ 2", "value 64\nstatus 0\n"},
      {{}, "7 / 0 + SQRT -4", "value 0\nstatus 0\n"},
      {{"--local-node", "Line3"}, "line3.Analog_Plain", "value 12.5\nstatus 0\n"},
      {{"--single", "analog"}, "Analog_Plain", "value 12.5\nstatus 0\n"},
      {{"--tokens"},
       "(Sel + 1.5)",
       "token 404 (\ntoken 402 tag 31 field 0\ntoken 408 operator +\n"
       "token 401 number 1.5\ntoken 405 )\nvalue 2.5\nstatus 0\n"},
  };
  for (const char* form : {"bin", "txt"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.options;
      args.push_back(TagFile(form));
      args.push_back(c.expression);
      SCOPED_TRACE(std::string(form) + ": " + c.expression);
      const qztest::ProgramRun run = Run(args);
      EXPECT_EQ(run.code, 0) << run.err;
      if (c.options.size() == 1 && c.options[0] == "--tokens") {
        // The tag id of Sel depends on the sorted table: compare the rest.
        EXPECT_NE(run.out.find("token 402 tag "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("value 2.5\nstatus 0\n"), std::string::npos) << run.out;
        continue;
      }
      EXPECT_EQ(run.out, c.out);
    }
  }
}

TEST_F(QzExprTest, CompileErrorsAndBadArgumentsEndWithTheirStatus) {
  struct Case {
    std::vector<std::string> args;  // "@" stands for the tag file
    int code;
    std::string err;  // a part of the error output
  };
  const std::vector<Case> cases = {
      {{"@", "Tnak1 + 1"}, 1, "error 6182: "},
      {{"@", "Analog_Plain +"}, 1, "error 6191: "},
      {{"@", "   "}, 1, "error 6180: "},
      {{"--single", "digital", "@", "Analog_Plain"}, 1, "error 6190: "},
      {{"--single", "digital", "@", "Analog_Plain + 1"}, 1, "error 6184: "},
      {{"@", "Gain * 2"}, 1, "error 6182: "},
      {{"--set", "NoSuchTag=1", "@", "1"}, 2, "no tag reference NoSuchTag"},
      {{"--set", "Analog_Plain=abc", "@", "1"}, 2, "not a number"},
      {{"--status", "Analog_Plain", "@", "1"}, 2, "NAME=VALUE"},
      {{"--single", "integer", "@", "1"}, 2, "--single"},
      {{"--frobnicate", "@", "1"}, 2, "unknown option"},
      {{"@"}, 2, "expected TAGFILE and EXPRESSION"},
      {{"/nonexistent/Tags.bin", "1"}, 3, "does not exist"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@" ? TagFile("bin") : a);
    const qztest::ProgramRun run = Run(args);
    SCOPED_TRACE(c.err);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // 128 tokens are refused with their own message.
  std::string sum = "1";
  for (int i = 1; i < 65; ++i) sum += " + 1";
  const qztest::ProgramRun longest = Run({TagFile("bin"), sum.substr(0, sum.size() - 4)});
  EXPECT_EQ(longest.out, "value 64\nstatus 0\n");
  const qztest::ProgramRun tooLong = Run({TagFile("bin"), sum});
  EXPECT_EQ(tooLong.code, 1);
  EXPECT_NE(tooLong.err.find("error 6192: "), std::string::npos) << tooLong.err;

  const qztest::ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: qzexpr [options] TAGFILE EXPRESSION"), std::string::npos);
}

}  // namespace qzexpr_test
