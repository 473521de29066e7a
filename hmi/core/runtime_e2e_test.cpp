// The Runtime program end to end, on projects written by tools/projgen: the
// single instance, the refusal after a failed download, texts missing from
// the catalogue, and the harness's own checks shown able to fail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/core/hmi_messages.h"
#include "hmi/core/main_frame.h"
#include "hmi/core/runtime_app.h"
#include "hmi/core/string_table.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace runtime_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::WindowId;

constexpr auto kStartTimeout = 20s;
constexpr auto kRunTimeout = 60s;

class RuntimeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hmi::CStringTable::Load());
    dialogLog_ = panel_.root() / "dialogs.log";
    const qztest::ProgramRun gen = qztest::runProgram(
        qztest::findProgram("python3").string(),
        {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string(), "skeleton",
         panel_.root().string()},
        kRunTimeout);
    ASSERT_EQ(gen.code, 0) << gen.out << gen.err;
    project_ = panel_.root() / "Flash Storage" / "QzProject";
    ASSERT_TRUE(fs::exists(project_ / "Window.txt"));
  }
  void TearDown() override { hmi::CStringTable::Free(); }

  std::string Runtime() const { return (qztest::binDir() / "Runtime").string(); }
  std::vector<std::string> Args() const { return {"--panel-root", panel_.root().string(), "/hidegui"}; }
  std::vector<std::string> Env() const {
    std::vector<std::string> env = {"QZ_DIALOG_LOG=" + dialogLog_.string(), "QZ_START_HIDDEN=1"};
    if (!resourceDir_.empty()) env.push_back("QZ_RESOURCE_DIR=" + resourceDir_.string());
    return env;
  }
  qztest::ProgramRun RunToEnd() const { return qztest::runProgram(Runtime(), Args(), kRunTimeout, Env()); }

  // The message boxes the programs showed, one line each.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    std::ifstream in(dialogLog_);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("message", 0) == 0) boxes.push_back(line);
    }
    return boxes;
  }
  static std::string TextField(std::u16string_view text) { return "\ttext=" + platform::toUtf8(text) + "\t"; }
  static std::string TextOf(uint32_t id) { return TextField(hmi::CStringTable::Get(id)); }

  // A running Runtime: its main window is listed and answers the ping.
  static ::testing::AssertionResult WaitForRunningRuntime(qztest::Child& child, WindowId* window) {
    WindowId found = platform::kNoWindow;
    std::optional<int> ended;
    const bool listed = qztest::waitUntil(
        [&] {
          found = platform::findWindow(u"", hmi::kMainFrameTitle);
          if (found != platform::kNoWindow) return true;
          ended = child.wait(0ms);
          return ended.has_value();
        },
        kStartTimeout);
    if (!listed) return ::testing::AssertionFailure() << "no window \"Vantor Runtime\" within the time-out";
    if (found == platform::kNoWindow) {
      return ::testing::AssertionFailure() << "Runtime ended with " << *ended << " without a window";
    }
    if (platform::windowClassName(found) != u"" && platform::windowClassName(found) != hmi::kMainFrameClassName) {
      return ::testing::AssertionFailure() << "the window has another class";
    }
    const platform::SendResult ping = platform::trySendMessage(found, hmi::WMR_PING);
    if (!ping.ok() || ping.result != 1) return ::testing::AssertionFailure() << "the window does not answer the ping";
    *window = found;
    return ::testing::AssertionSuccess();
  }

  // Posts the close and waits for the program to end with the close's code.
  static ::testing::AssertionResult CloseRuntime(qztest::Child& child, WindowId window) {
    if (!platform::postMessage(window, platform::kMsgClose)) return ::testing::AssertionFailure() << "close not taken";
    const std::optional<int> code = child.wait(kStartTimeout);
    if (!code) return ::testing::AssertionFailure() << "Runtime did not end after the close";
    if (*code != hmi::kCloseExitCode) return ::testing::AssertionFailure() << "Runtime ended with " << *code;
    return ::testing::AssertionSuccess();
  }

  qztest::TempPanel panel_;
  fs::path project_;
  fs::path dialogLog_;
  fs::path resourceDir_;
};

TEST_F(RuntimeProgramTest, SecondInstanceEndsAndLeavesTheFirstRunning) {
  qztest::Child first = qztest::spawnProgram(Runtime(), Args(), Env());
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(WaitForRunningRuntime(first, &window));

  const qztest::ProgramRun second = RunToEnd();
  EXPECT_EQ(second.code, 0) << second.err;
  // It found the first one's window: no "already running" box.
  for (const std::string& box : Boxes()) EXPECT_EQ(box.find(TextOf(hmi::kTextAlreadyRunning)), std::string::npos);
  EXPECT_FALSE(first.wait(0ms).has_value());
  EXPECT_EQ(platform::findWindow(u"", hmi::kMainFrameTitle), window);
  EXPECT_EQ(platform::sendMessage(window, hmi::WMR_PING), 1);
  // Messages with addresses are refused across processes.
  EXPECT_EQ(platform::trySendMessage(window, hmi::WMR_WRITETAG, 1, 0).status, platform::SendStatus::kRefused);

  EXPECT_TRUE(CloseRuntime(first, window));
  EXPECT_EQ(platform::findWindow(u"", hmi::kMainFrameTitle), platform::kNoWindow);
  // With the first one gone, the next start runs again.
  qztest::Child again = qztest::spawnProgram(Runtime(), Args(), Env());
  ASSERT_TRUE(WaitForRunningRuntime(again, &window));
  EXPECT_TRUE(CloseRuntime(again, window));
}

// A first instance played by the test: it holds the single-instance mutex and
// a hidden window titled "Vantor Runtime", so the test sees what the second
// instance does to that window.
TEST_F(RuntimeProgramTest, SecondInstanceShowsTheFirstOnesWindowAndBringsItToTheFront) {
  uint32_t error = 0;
  platform::Mutex mutex = platform::Mutex::create(hmi::InstanceMutexName(hmi::SystemMajorVersion()), true, &error);
  ASSERT_TRUE(mutex.valid());
  ASSERT_EQ(error, 0u);
  platform::WindowClass windowClass;
  windowClass.name = u"RuntimeE2eFirstInstance";
  windowClass.proc = &platform::defWindowProc;
  platform::registerClass(windowClass);
  platform::CreateParams params;
  params.className = windowClass.name;
  params.title = hmi::kMainFrameTitle;
  params.x = params.y = 0;
  params.width = params.height = 100;
  const WindowId window = platform::createWindow(params);
  ASSERT_NE(window, platform::kNoWindow);
  ASSERT_FALSE(platform::isWindowVisible(window));

  qztest::Child second = qztest::spawnProgram(Runtime(), Args(), Env());
  std::optional<int> code;
  // Serve the requests of the other process while it runs.
  const bool ended = qztest::waitUntil(
      [&] {
        platform::Message message;
        while (platform::peekMessage(&message)) platform::dispatchMessage(message);
        code = second.wait(10ms);
        return code.has_value();
      },
      kRunTimeout);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(platform::isWindowVisible(window));
  EXPECT_EQ(platform::foregroundWindow(), window);
  EXPECT_TRUE(Boxes().empty());

  // Without a window to bring forward the second instance says why it ends.
  platform::destroyWindow(window);
  EXPECT_EQ(RunToEnd().code, 0);
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(TextOf(hmi::kTextAlreadyRunning)), std::string::npos) << boxes[0];
}

TEST_F(RuntimeProgramTest, DownloadFailedMarkerRefusesEveryStartWithoutAWindow) {
  const fs::path marker = panel_.root() / "Flash Storage" / "DLFailed.txt";
  std::ofstream(marker) << "";
  for (int attempt = 0; attempt < 2; ++attempt) {
    const qztest::ProgramRun run = RunToEnd();
    EXPECT_EQ(run.code, 0) << run.err;
  }
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const std::string& box : boxes) EXPECT_NE(box.find(TextOf(hmi::kTextDownloadFailed)), std::string::npos) << box;
  EXPECT_EQ(platform::findWindow(u"", hmi::kMainFrameTitle), platform::kNoWindow);

  fs::remove(marker);
  qztest::Child runtime = qztest::spawnProgram(Runtime(), Args(), Env());
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(WaitForRunningRuntime(runtime, &window));
  EXPECT_TRUE(CloseRuntime(runtime, window));
}

TEST_F(RuntimeProgramTest, TextMissingFromTheCatalogueIsReportedByItsId) {
  // A catalogue without the text of the download refusal.
  resourceDir_ = panel_.root() / "reduced texts";
  fs::create_directories(resourceDir_);
  std::ifstream in(qztest::binDir() / "Textpack_VEZEV.res.txt");
  std::ofstream out(resourceDir_ / "Textpack_VEZEV.res.txt");
  int dropped = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("20165 ", 0) == 0) {
      ++dropped;
      continue;
    }
    out << line << '\n';
  }
  out.close();
  ASSERT_EQ(dropped, 1);
  std::ofstream(panel_.root() / "Flash Storage" / "DLFailed.txt") << "";

  const qztest::ProgramRun run = RunToEnd();
  EXPECT_EQ(run.code, 0) << run.err;
  bool reported = false;
  for (const std::string& box : Boxes()) {
    if (box.find(TextField(u"Resource 20165 not found")) != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);

  // Without the catalogue the program ends before it makes its window, naming the missing file.
  fs::remove(resourceDir_ / "Textpack_VEZEV.res.txt");
  fs::remove(dialogLog_);
  const qztest::ProgramRun bare = RunToEnd();
  EXPECT_EQ(bare.code, 0) << bare.err;
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("\ttext=Resource "), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("Textpack_VEZEV.res.txt not found"), std::string::npos) << boxes[0];
}

// The harness's checks must fail on a Runtime that does not start: here the
// project lacks Window.txt, so the program ends with the presence check's
// message and never makes its window.
TEST_F(RuntimeProgramTest, ChecksDetectARuntimeThatDidNotStart) {
  fs::remove(project_ / "Window.txt");
  qztest::Child runtime = qztest::spawnProgram(Runtime(), Args(), Env());
  WindowId window = platform::kNoWindow;
  const ::testing::AssertionResult running = WaitForRunningRuntime(runtime, &window);
  EXPECT_FALSE(running);
  EXPECT_NE(std::string(running.message()).find("without a window"), std::string::npos) << running.message();
  EXPECT_EQ(window, platform::kNoWindow);
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(TextOf(hmi::kTextProjectFilesIncomplete)), std::string::npos) << boxes[0];
  // And the close check fails on a window that is not there.
  EXPECT_FALSE(CloseRuntime(runtime, platform::windowFromParam(0x7FFFFFF0u)));
}

}  // namespace runtime_e2e_test
