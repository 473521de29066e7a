// qzwin run as a program against a window of this process: the command verb posts WM_COMMAND with the id
// to the window found by title or by class, across the process boundary; unknown windows and wrong command
// lines are refused with their exit codes, and nothing is posted then.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

namespace qzwin_test {

using namespace std::chrono_literals;

std::vector<platform::WParam> g_commands;
int g_closes = 0;
// The private messages taken: number, wParam, lParam, from another process.
struct Posted {
  uint32_t message;
  platform::WParam wParam;
  platform::LParam lParam;
  bool fromOther;
  bool operator==(const Posted&) const = default;
};
std::vector<Posted> g_posted;
constexpr uint32_t kTakenMessage = 0x81B;

platform::LResult TargetProc(platform::WindowId window, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  if (message == platform::kMsgCommand) {
    g_commands.push_back(wParam);
    return 0;
  }
  if (message == platform::kMsgClose) {
    ++g_closes;
    return 0;
  }
  if (message >= platform::kMsgUser) {
    g_posted.push_back(Posted{message, wParam, lParam, platform::messageFromOtherProcess()});
    return 0;
  }
  return platform::defWindowProc(window, message, wParam, lParam);
}

class QzwinTest : public ::testing::Test {
 protected:
  // One panel root for the whole process: the windows of a process are listed under the root of their
  // first listing.
  static void SetUpTestSuite() { panel_ = new qztest::TempPanel; }
  static void TearDownTestSuite() {
    delete panel_;
    panel_ = nullptr;
  }
  void SetUp() override {
    platform::WindowClass c;
    c.name = u"QzwinTarget";
    c.proc = TargetProc;
    platform::registerClass(c);
    platform::CreateParams p;
    p.className = c.name;
    p.title = u"Qzwin Target Window";
    window_ = platform::createWindow(p);
    ASSERT_NE(window_, platform::kNoWindow);
    ASSERT_TRUE(platform::acceptFromOtherProcesses(
        window_, {{platform::kMsgClose, platform::kMsgClose},
                  {platform::kMsgCommand, platform::kMsgCommand},
                  {kTakenMessage, kTakenMessage}}));
    g_commands.clear();
    g_closes = 0;
    g_posted.clear();
  }
  void TearDown() override { platform::destroyWindow(window_); }

  // Runs qzwin while this thread dispatches what reaches the window; its exit code.
  int Run(const std::vector<std::string>& args) {
    qztest::Child child = qztest::spawnProgram((qztest::binDir() / "qzwin").string(), args);
    std::optional<int> code;
    qztest::waitUntil(
        [&] {
          platform::Message m;
          while (platform::peekMessage(&m, platform::kNoWindow, 0, 0, platform::kPeekRemove)) platform::dispatchMessage(m);
          if (!code) code = child.wait(0ms);
          return code.has_value();
        },
        20s);
    // What was posted before qzwin ended is here now.
    platform::Message m;
    while (platform::peekMessage(&m, platform::kNoWindow, 0, 0, platform::kPeekRemove)) platform::dispatchMessage(m);
    return code.value_or(-1);
  }

  static qztest::TempPanel* panel_;
  platform::WindowId window_ = platform::kNoWindow;
};

qztest::TempPanel* QzwinTest::panel_ = nullptr;

TEST_F(QzwinTest, CommandPostsTheIdToTheWindowFoundByTitleOrClass) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<platform::WParam> commands;
  };
  const Case cases[] = {
      {{"command", "qzwin target window", "114"}, 0, {114}},
      {{"command", "", "171", "--class", "QZWINTARGET"}, 0, {171}},
      {{"command", "Qzwin Target Window", "65535", "--class", "QzwinTarget"}, 0, {65535}},
      {{"command", "Qzwin Target Window", "115", "--class", "OtherClass"}, 1, {}},
      {{"command", "No Such Window", "114"}, 1, {}},
      {{"command", "Qzwin Target Window", "65536"}, 2, {}},
      {{"command", "Qzwin Target Window", "-1"}, 2, {}},
      {{"command", "Qzwin Target Window", "11x"}, 2, {}},
      {{"command", "Qzwin Target Window"}, 2, {}},
      {{"command", "", "114"}, 2, {}},  // neither title nor class: no window is guessed
      {{"command", "Qzwin Target Window", "114", "--class"}, 2, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " '" + a + "'";
    SCOPED_TRACE("qzwin" + line);
    g_commands.clear();
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_EQ(g_commands, c.commands);
  }
}

TEST_F(QzwinTest, CloseStillPostsTheCloseMessage) {
  EXPECT_EQ(Run({"close", "Qzwin Target Window"}), 0);
  EXPECT_EQ(g_closes, 1);
  EXPECT_TRUE(g_commands.empty());
}

TEST_F(QzwinTest, PostSendsAnIntegerMessageThatTheWindowTakesFromOtherProcesses) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<Posted> posted;
  };
  const Case cases[] = {
      {{"post", "Qzwin Target Window", "0x81B", "12"}, 0, {{kTakenMessage, 12, 0, true}}},
      {{"post", "Qzwin Target Window", "2075", "0x10", "-5"}, 0, {{kTakenMessage, 16, -5, true}}},
      {{"post", "", "0x81b", "--class", "QzwinTarget"}, 0, {{kTakenMessage, 0, 0, true}}},
      {{"post", "Qzwin Target Window", "0x7F6", "3", "4"}, 1, {}},  // not declared: refused
      {{"post", "No Such Window", "0x81B"}, 1, {}},
      {{"post", "Qzwin Target Window"}, 2, {}},
      {{"post", "Qzwin Target Window", "0x81B", "1", "2", "3"}, 2, {}},
      {{"post", "Qzwin Target Window", "0x81Bz"}, 2, {}},
      {{"post", "Qzwin Target Window", "0x100000000"}, 2, {}},
      {{"post", "Qzwin Target Window", "-1"}, 2, {}},
      {{"post", "", "0x81B"}, 2, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " '" + a + "'";
    SCOPED_TRACE("qzwin" + line);
    g_posted.clear();
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_EQ(g_posted, c.posted);
  }
}

}  // namespace qzwin_test
