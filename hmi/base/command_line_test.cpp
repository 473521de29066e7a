/*
 * Checks the command line from raw arguments to the resulting settings. A table of argument lists
 * is run through ParseCommandLine and compared with the getters, while RecordingInfo notes the
 * exact sequence of ParseParam calls. That recording serves both to check the splitting and to
 * compare the framework's own parsing with the direct route.
 */
#include "hmi/base/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/utf.h"

namespace hmi {
namespace command_line_tests {

std::string Utf8(std::u16string_view s) { return platform::toUtf8(s); }

// The defaults equal those of a fresh CRuntimeCommandLineInfo, so an empty argument list must
// leave them unchanged.
struct Expected {
  std::u16string projectPath;
  bool showWindow = true;
  bool aboutBox = true;
  bool profiler = false;
};

struct Case {
  std::vector<const char*> args;  // after the program name
  Expected expected;
};

TEST(CommandLineTest, FlagsAndProjectPath) {
  const std::vector<Case> cases = {
      {{}, {u"", true, true, false}},
      {{"/project", "\\Flash Storage\\P", "/hidegui"}, {u"\\Flash Storage\\P", false, true, false}},
      {{"-hidegui", "-project"}, {u"", false, true, false}},
      {{"/Project", "\\P", "-HIDEGUI"}, {u"\\P", false, true, false}},
      {{"-PROFILER"}, {u"", true, true, true}},
      {{"\\P", "/profiler"}, {u"", true, true, true}},  // a plain parameter not after "project"
      {{"^splash", "/project", "\\P"}, {u"\\P", true, false, false}},
      {{"/project", "^P"}, {u"^P", true, false, false}},  // '^' and still the project path
      {{"/^x"}, {u"", true, false, false}},
      {{"/project", "\\A", "\\B"}, {u"\\B", true, true, false}},              // the later one replaces
      {{"/project", "\\A", "/unknown", "\\B"}, {u"\\A", true, true, false}},  // every flag ends the path
      {{"/project", "/project", "\\A"}, {u"\\A", true, true, false}},
      {{"/projects", "\\A"}, {u"", true, true, false}},
      {{"/project",
        "\\Flash Storage\\Gr\xc3\xb6\xc3\x9f"
        "e"},
       {u"\\Flash Storage\\Gr\u00f6\u00dfe", true, true, false}},
  };
  for (const Case& c : cases) {
    // SplitCommandLine starts at index 1, so a program name has to fill index 0 or the first
    // argument under test would be lost.
    std::vector<const char*> argv = {"Runtime"};
    std::string trace;
    for (const char* a : c.args) {
      argv.push_back(a);
      trace += std::string(a) + " ";
    }
    // Names the failing row by its arguments, since all rows share the same expectations below.
    SCOPED_TRACE(trace);
    CRuntimeCommandLineInfo info;
    ParseCommandLine(info, static_cast<int>(argv.size()), argv.data());
    // Compared as UTF-8 so that a mismatch prints as readable text.
    EXPECT_EQ(Utf8(info.GetProjectPath()), Utf8(c.expected.projectPath));
    EXPECT_EQ(info.IsShowWindow(), c.expected.showWindow);
    EXPECT_EQ(info.IsAboutBox(), c.expected.aboutBox);
    EXPECT_EQ(info.IsProfiler(), c.expected.profiler);
  }
}

// Records what the framework side hands to ParseParam.
class RecordingInfo : public CRuntimeCommandLineInfo {
 public:
  using CRuntimeCommandLineInfo::ParseParam;
  // ParseCommandLine calls through a base reference, so this override sees each parameter before
  // the base class acts on it. The using declaration above keeps the null-tolerant pointer
  // overload visible, which this override would otherwise hide.
  void ParseParam(std::u16string_view param, bool isFlag, bool isLast) override {
    seen.push_back(Utf8(param) + (isFlag ? " flag" : " plain") + (isLast ? " last" : ""));
    CRuntimeCommandLineInfo::ParseParam(param, isFlag, isLast);
  }
  std::vector<std::string> seen;
};

TEST(CommandLineTest, SplittingStripsOneLeadingSlashOrDash) {
  // The empty argument stays a plain parameter with empty text, while "/" becomes a flag with
  // empty text. The backslash of the last one is no flag character.
  const char* argv[] = {"Runtime", "/a", "-b", "c", "", "/", "--x", "\\Flash Storage\\P"};
  RecordingInfo info;
  // 8 counts the program name too, so seven parameters are recorded and only the seventh carries
  // "last".
  ParseCommandLine(info, 8, argv);
  EXPECT_EQ(info.seen, (std::vector<std::string>{"a flag", "b flag", "c plain", " plain", " flag", "-x flag",
                                                 "\\Flash Storage\\P plain last"}));
  // Only the program name: nothing to hand on.
  RecordingInfo none;
  ParseCommandLine(none, 1, argv);
  EXPECT_TRUE(none.seen.empty());
  CRuntimeCommandLineInfo info2;
  info2.ParseParam(u"project", true, false);
  // The null overload returns before the state is touched, so the path is still awaited
  // afterwards.
  info2.ParseParam(nullptr, false, true);
  EXPECT_TRUE(info2.GetProjectPath().empty());
  EXPECT_TRUE(info2.IsExpectingPath());
}

// The trailing "plain" must not replace the project path, because the two flags before it have
// ended the wait.
TEST(CommandLineTest, TheFrameworkHandsOnTheSameParameters) {
  const std::vector<std::u16string> args = {u"^x",       u"-Project",  u"\\Flash Storage\\P",
                                            u"/hidegui", u"/PROFILER", u"plain"};
  platform::framework::Application app(u"CommandLineTest");
  app.SetArguments(args);
  RecordingInfo fromFramework;
  app.ParseCommandLine(fromFramework);
  RecordingInfo direct;
  ParseCommandLine(direct, SplitCommandLine(args));
  // Equal recordings prove the same text, flag state, order and last mark on both routes, not
  // merely the same final settings.
  EXPECT_EQ(fromFramework.seen, direct.seen);
  EXPECT_EQ(Utf8(fromFramework.GetProjectPath()), "\\Flash Storage\\P");
  EXPECT_FALSE(fromFramework.IsShowWindow());
  EXPECT_FALSE(fromFramework.IsAboutBox());
  EXPECT_TRUE(fromFramework.IsProfiler());
}

}  // namespace command_line_tests
}  // namespace hmi
