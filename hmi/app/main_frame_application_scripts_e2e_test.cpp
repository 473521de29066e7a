// The application's scripts end to end: the Runtime program on the project of
// testdata/make_frame_scripts_project.py with its Appscr.txt (AppCounter counts AppCount up every 200 ms,
// AppBroken does not compile, AppOnLevel copies Level + 1 into AppEcho), value_road_peer reading and writing
// its tags through the tag requests from another process, and qzwin sending command 138 twice. With
// Network.txt's switch on, Appscr.txt is not read. With the text tags, a script of the main script library's
// string and date functions writes them.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_testing.h"
#include "platform/testing/test_support.h"
#include "platform/window/window.h"

namespace main_frame_application_scripts_e2e_test {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

class ApplicationScriptsInRuntime : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& project) {
    ASSERT_EQ(hmi::testing::CopyTestProject(project, panel_.root()), "");
    ASSERT_NO_FATAL_FAILURE(
        hmi::runtime_process_testing::StartHiddenRuntime(panel_.root(), DialogLog(), &runtime_, &window_));
  }
  void TearDown() override {
    EXPECT_TRUE(hmi::runtime_process_testing::CloseRuntime(runtime_, window_))
        << "Runtime did not end after its close";
    if (HasFailure()) std::printf("%s", qztest::readFile(DialogLog()).c_str());
  }
  std::filesystem::path DialogLog() const { return panel_.root() / "dialogs.log"; }

  // The value of a tag as value_road_peer reads it; nullopt when it could not.
  std::optional<double> Read(const std::string& tag) {
    const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, {"read", tag}, kTimeout);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    std::istringstream line(run.out);
    std::string word, name;
    int found = 0, type = 0, quality = 0;
    double value = 0;
    if (!(line >> word >> name >> found >> type >> quality >> value) || found != 1) {
      ADD_FAILURE() << "no reading of " << tag << ": " << run.out;
      return std::nullopt;
    }
    return value;
  }
  // The text of a text tag as value_road_peer reads it.
  std::optional<std::string> Text(const std::string& tag) {
    const qztest::ProgramRun run = qztest::runProgram(QZ_VALUE_ROAD_PEER, {"text", tag}, kTimeout);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::string prefix = "text " + tag + " 1 ";
    if (run.out.rfind(prefix, 0) != 0) return std::nullopt;
    std::string text = run.out.substr(prefix.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  void Write(const std::string& tag, double value) {
    const qztest::ProgramRun run =
        qztest::runProgram(QZ_VALUE_ROAD_PEER, {"write", tag, std::to_string(value)}, kTimeout);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  }
  bool Becomes(const std::string& tag, double value) {
    std::optional<double> last;
    const bool ok = qztest::waitUntil([&] { return (last = Read(tag)) == value; }, 10s);
    if (!ok) ADD_FAILURE() << tag << " is " << last.value_or(-1) << ", not " << value;
    return ok;
  }
  // The growth of AppCount over `span`.
  double Counted(std::chrono::milliseconds span) {
    const double first = Read("AppCount").value_or(-1);
    std::this_thread::sleep_for(span);
    return Read("AppCount").value_or(-1) - first;
  }
  void Command(uint32_t id) {
    const qztest::ProgramRun run =
        qztest::runProgram(QZ_QZWIN, {"command", "Vantor Runtime", std::to_string(id)}, kTimeout);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
  }
  // The script error dialogs (template 298) in the dialog log.
  int ErrorDialogs() const {
    std::ifstream in(DialogLog());
    int n = 0;
    for (std::string line; std::getline(in, line);)
      n += line.rfind("dialog", 0) == 0 && line.find("298") != std::string::npos;
    return n;
  }

  qztest::TempPanel panel_;
  qztest::Child runtime_;
  platform::WindowId window_ = platform::kNoWindow;
};

// The counter counts from the start-up on; the trigger script follows Level; the script that does not
// compile was shown once. Command 138 stops the script logic ("#LogicRunning" 0, the counter stands) and
// the second one restarts it.
TEST_F(ApplicationScriptsInRuntime, TheApplicationsScriptsRunAndCommand138SwitchesThem) {
  ASSERT_NO_FATAL_FAILURE(Start({"frame-scripts", "--application"}));
  ASSERT_TRUE(Becomes("#LogicRunning", 1));
  EXPECT_GE(Counted(1500ms), 3.0);  // 7.5 runs in 1.5 s at 200 ms
  Write("Level", 41);
  EXPECT_TRUE(Becomes("AppEcho", 42));
  EXPECT_EQ(ErrorDialogs(), 1) << qztest::readFile(DialogLog());

  Command(hmi::kCmdToggleScripts);
  ASSERT_TRUE(Becomes("#LogicRunning", 0));
  EXPECT_EQ(Counted(1000ms), 0.0);
  Write("Level", 50);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Read("AppEcho"), 42);

  Command(hmi::kCmdToggleScripts);
  ASSERT_TRUE(Becomes("#LogicRunning", 1));
  EXPECT_GE(Counted(1500ms), 3.0);
  EXPECT_EQ(ErrorDialogs(), 1);
}

// With panel networking on, the application's scripts are not read: nothing counts, nothing is shown.
TEST_F(ApplicationScriptsInRuntime, WithPanelNetworkingOnNothingRuns) {
  ASSERT_NO_FATAL_FAILURE(Start({"frame-scripts", "--application", "--network"}));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(Read("AppCount"), 0);
  EXPECT_EQ(ErrorDialogs(), 0) << qztest::readFile(DialogLog());
}

// The application's script calls StringFromNum and CopyDateToString of Morvane: the texts arrive in the
// text tags, read from another process.
TEST_F(ApplicationScriptsInRuntime, TheStringAndDateFunctionsWriteTheTextTags) {
  ASSERT_NO_FATAL_FAILURE(Start({"frame-scripts", "--application", "--text-tags"}));
  std::optional<std::string> number;
  EXPECT_TRUE(qztest::waitUntil([&] { return (number = Text("NumText")) == "03.14"; }, 10s))
      << number.value_or("(none)");
  const auto today = [] {
    const time_t now = ::time(nullptr);
    tm parts{};
    ::localtime_r(&now, &parts);
    char buffer[16];
    std::strftime(buffer, sizeof(buffer), "%Y/%m/%d", &parts);
    return std::string(buffer);
  };
  std::optional<std::string> date;
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        const std::string before = today();
        date = Text("DateText");
        return date == before || date == today();
      },
      10s))
      << date.value_or("(none)") << " is not " << today();
  EXPECT_EQ(ErrorDialogs(), 1) << qztest::readFile(DialogLog());  // AppBroken's, as without the texts
}

}  // namespace main_frame_application_scripts_e2e_test
