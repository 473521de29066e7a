// The Runtime program end to end, on projects written by tools/projgen: the
// single instance, the refusal after a failed download, texts missing from
// the catalogue, and the harness's own checks shown able to fail.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_startup.h"
#include "hmi/app/runtime_app.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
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
    // The start-up needs tags: the skeleton with the generator's sample tags. Security is off, so that
    // the test may close the program (the exit right; a test below turns it on).
    WriteProject({"--app", "security_off=1"});
  }
  // The skeleton with these options and the sample tags in Tags.bin (as the build made it).
  void WriteProject(const std::vector<std::string>& skeletonOptions) {
    std::vector<std::string> made = {"frame"};
    made.insert(made.end(), skeletonOptions.begin(), skeletonOptions.end());
    // I/O simulated: the sample's device tags name devices that this project does not have, which would
    // show message 11214 per tag (the value road's test runs a project with its devices and drivers).
    made.insert(made.end(), {"--app", "io_simulated=1"});
    ASSERT_EQ(hmi::testing::CopyTestProject(made, panel_.root()), "");
    project_ = panel_.root() / "Flash Storage" / "QzProject";
    ASSERT_TRUE(fs::exists(project_ / "Window.txt"));
    ASSERT_TRUE(fs::exists(project_ / "Tags.bin"));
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
  // A refused start is a failure, its reason on standard error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const qztest::ProgramRun run = RunToEnd();
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("Runtime: cannot start: a project download did not finish"), std::string::npos)
        << run.err;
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
  EXPECT_EQ(run.code, 1) << run.err;
  bool reported = false;
  for (const std::string& box : Boxes()) {
    if (box.find(TextField(u"Resource 20165 not found")) != std::string::npos) reported = true;
  }
  EXPECT_TRUE(reported);

  // Without the catalogue the program ends before it makes its window, naming the missing file.
  fs::remove(resourceDir_ / "Textpack_VEZEV.res.txt");
  fs::remove(dialogLog_);
  const qztest::ProgramRun bare = RunToEnd();
  EXPECT_EQ(bare.code, 1) << bare.err;
  EXPECT_NE(bare.err.find("cannot start: the program's texts"), std::string::npos) << bare.err;
  const std::vector<std::string> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("\ttext=Resource "), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("Textpack_VEZEV.res.txt not found"), std::string::npos) << boxes[0];
}

// ---- Start-up log, project id, failing tag file, close from another process.

// The step texts the start-up of the generated project announces, in order (panel network, retentive
// store and alarm printer off; platform level 2: the trend store step twice).
const std::vector<uint32_t> kAnnouncedSteps = {
    11600, 11602, 11604, 11605, 11606, 11607, 11649, 11611, 11612, 11613, 11614, 11615, 11616, 11618, 11644,
    11645, 11620, 11621, 11622, 11623, 11624, 11625, 11626, 11628, 11629, 11630, 11619, 11631, 11632, 11633,
    11634, 11635, 11636, 11637, 11638, 11639, 11640, 11642, 11648, 11648, 11641, 11643};

class RuntimeStartupTest : public RuntimeProgramTest {
 protected:
  fs::path LogPath() const { return panel_.root() / "Flash Storage" / "RTStartupLog.txt"; }
  // Starts Runtime and waits until the start-up finished (its log is written).
  ::testing::AssertionResult StartAndWaitForLog(qztest::Child& child, WindowId* window) {
    child = qztest::spawnProgram(Runtime(), Args(), Env());
    ::testing::AssertionResult running = WaitForRunningRuntime(child, window);
    if (!running) return running;
    if (!qztest::waitUntil([&] { return fs::exists(LogPath()) && fs::file_size(LogPath()) > 0; }, kStartTimeout)) {
      return ::testing::AssertionFailure() << "no start-up log";
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(RuntimeStartupTest, StartupLogHasOneLinePerAnnouncedStepAndReplacesAnOlderLog) {
  // A longer log of an earlier start must not leave its tail behind.
  std::ofstream(LogPath(), std::ios::binary) << std::string(200000, 'X');
  qztest::Child runtime;
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(StartAndWaitForLog(runtime, &window));
  ASSERT_TRUE(qztest::waitUntil([&] { return fs::file_size(LogPath()) < 200000; }, kStartTimeout));
  const std::string log = qztest::readFile(LogPath());
  EXPECT_EQ(log.find('X'), std::string::npos);

  std::vector<std::string> lines;
  for (size_t at = 0; at < log.size();) {
    const size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "line without CR LF at " << at;
    lines.push_back(log.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), kAnnouncedSteps.size()) << log;
  long previousMs = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string text = platform::toUtf8(hmi::CStringTable::Get(kAnnouncedSteps[i]));
    const std::string head = std::string(text.size() < 46 ? 46 - text.size() : 0, ' ') + text + " Time Since Start(ms)= ";
    ASSERT_EQ(lines[i].rfind(head, 0), 0u) << "line " << i << ": " << lines[i];
    const std::string rest = lines[i].substr(head.size());
    ASSERT_GE(rest.size(), 10u);
    const long ms = std::stol(rest.substr(0, 10));
    EXPECT_GE(ms, previousMs) << lines[i];
    previousMs = ms;
    EXPECT_NE(rest.find(" Program Memory Used: "), std::string::npos) << lines[i];
    EXPECT_NE(rest.find(" bytes. Storage Memory Used: "), std::string::npos) << lines[i];
    EXPECT_EQ(rest.substr(rest.size() - 7), " bytes.") << lines[i];
  }
  EXPECT_TRUE(CloseRuntime(runtime, window));
}

// The real start-up loads the trend data store: a damaged file is shown once, naming the file, the place and
// the field, and the start goes on; other processes may send the timer message, which names no pointer.
TEST_F(RuntimeStartupTest, ADamagedTrendStoreFileIsShownOnceAndTheStartGoesOn) {
  std::ofstream(project_ / "GlobalTrendData.txt", std::ios::binary)
      << "302\r\n2\r\n\"Main@Good\"\r\n0\r\n5\r\n1000\r\n0\r\n10\r\n4\r\n0\r\n100\r\n0\r\n"
         "\"Main@Bad\"\r\n0\r\n5x\r\n";
  qztest::Child runtime;
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(StartAndWaitForLog(runtime, &window));
  EXPECT_EQ(platform::sendMessage(window, hmi::WMR_TRENDSTORE, 1000), 0);
  EXPECT_TRUE(CloseRuntime(runtime, window));
  size_t shown = 0;
  for (const std::string& box : Boxes()) {
    if (box.find("GlobalTrendData.txt: line 15 (entry 2 \"Main@Bad\"), field buffer size, value \"5x\"") !=
        std::string::npos) {
      ++shown;
    }
  }
  EXPECT_EQ(shown, 1u) << qztest::readFile(dialogLog_);
}

TEST_F(RuntimeStartupTest, ChangedProjectIdClearsTheWebDataDocumentsOnce) {
  // ProjectIDLast.txt remembers another project.
  std::ofstream(project_ / "ProjectIDLast.txt", std::ios::binary) << "300 \"Another Project\"";
  const fs::path documents = project_ / "WebRoot" / "DataDocuments";
  const std::vector<std::string> kinds = {"Minute", "Hour", "Day", "Month", "OnDemand"};
  auto fill = [&] {
    for (const std::string& kind : kinds) {
      fs::create_directories(documents / kind / "2026-12" / "deep");
      std::ofstream(documents / kind / "2026-12" / "deep" / "doc.xml") << "<d/>";
      std::ofstream(documents / kind / "index.xml") << "<i/>";
    }
  };
  fill();

  qztest::Child runtime;
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(StartAndWaitForLog(runtime, &window));
  for (const std::string& kind : kinds) {
    EXPECT_FALSE(fs::exists(documents / kind / "2026-12")) << kind;
    EXPECT_TRUE(fs::exists(documents / kind / "index.xml")) << kind;
  }
  EXPECT_EQ(qztest::readFile(project_ / "ProjectIDLast.txt"), qztest::readFile(project_ / "ProjectID.txt"));
  ASSERT_TRUE(CloseRuntime(runtime, window));

  // The second start finds the same id: the documents stay.
  fill();
  fs::remove(LogPath());
  ASSERT_TRUE(StartAndWaitForLog(runtime, &window));
  for (const std::string& kind : kinds) EXPECT_TRUE(fs::exists(documents / kind / "2026-12" / "deep" / "doc.xml"));
  EXPECT_TRUE(CloseRuntime(runtime, window));
}

TEST_F(RuntimeStartupTest, WithoutProjectIdLastNothingIsClearedAndTheFileIsCreated) {
  const fs::path kept = project_ / "WebRoot" / "DataDocuments" / "Day" / "2026-12";
  fs::create_directories(kept);
  ASSERT_FALSE(fs::exists(project_ / "ProjectIDLast.txt"));
  qztest::Child runtime;
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(StartAndWaitForLog(runtime, &window));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(qztest::readFile(project_ / "ProjectIDLast.txt"), qztest::readFile(project_ / "ProjectID.txt"));
  EXPECT_TRUE(CloseRuntime(runtime, window));
}

TEST_F(RuntimeStartupTest, FailingTagFileEndsTheProgramWithoutTheLog) {
  // A tag file cut inside its first record.
  const std::string tags = qztest::readFile(project_ / "Tags.bin");
  ASSERT_GT(tags.size(), 400u);
  std::ofstream(project_ / "Tags.bin", std::ios::binary | std::ios::trunc) << tags.substr(0, tags.size() / 2);
  const qztest::ProgramRun run = RunToEnd();
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find("Runtime: cannot start: the project's start-up failed at the step"), std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(LogPath()));
  const std::vector<std::string> boxes = Boxes();
  ASSERT_FALSE(boxes.empty());
  // The tag database's own message (a cut file reads as one without tags, or names the file).
  std::string box = boxes.back();
  for (char& c : box) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(boxes.back().find(TextOf(7213)) != std::string::npos || box.find("tags.bin") != std::string::npos)
      << boxes.back();
  EXPECT_EQ(platform::findWindow(u"", hmi::kMainFrameTitle), platform::kNoWindow);
}

TEST_F(RuntimeStartupTest, CloseWithoutAskingFromAnotherProcessStopsAndEndsWithTheQuitCode) {
  qztest::Child runtime;
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(StartAndWaitForLog(runtime, &window));
  ASSERT_TRUE(platform::postMessage(window, platform::kMsgClose, hmi::kCloseWithoutConfirmation));
  const std::optional<int> code = runtime.wait(kStartTimeout);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, hmi::kCloseExitCode);
  EXPECT_EQ(platform::findWindow(u"", hmi::kMainFrameTitle), platform::kNoWindow);
  // Security is off: nothing was asked.
  EXPECT_TRUE(Boxes().empty());
}

// A project of 100,000 tags (tools/projgen large-project) starts without a message: the tags and what
// hangs off them fit the program's memory pool, and the start-up panel opens.
TEST_F(RuntimeStartupTest, ProjectOfAHundredThousandTagsStarts) {
  ASSERT_EQ(hmi::testing::CopyTestProject({"large-project", "--panels", "3"}, panel_.root()), "");
  qztest::Child runtime;
  WindowId window = platform::kNoWindow;
  const ::testing::AssertionResult started = StartAndWaitForLog(runtime, &window);
  const std::vector<std::string> boxes = Boxes();
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  ASSERT_TRUE(started);
  const std::string log = qztest::readFile(LogPath());
  EXPECT_NE(log.find(platform::toUtf8(hmi::CStringTable::Get(hmi::kStepStartupPanels))), std::string::npos) << log;
  EXPECT_TRUE(CloseRuntime(runtime, window));
}

// With security on and a user list whose default account has no exit right, nobody logged in has it:
// another process can neither close the HMI nor waive the right with WMR_SHUTDOWN's "permitted"
// parameter.
TEST_F(RuntimeStartupTest, AnotherProcessCannotCloseWithoutTheExitRight) {
  WriteProject({});
  fs::copy_file(fs::path(QZ_PROJGEN_USERS_DIR) / "local" / "Local.dll", project_ / "Local.dll");
  qztest::Child runtime;
  WindowId window = platform::kNoWindow;
  ASSERT_TRUE(StartAndWaitForLog(runtime, &window));
  ASSERT_TRUE(platform::postMessage(window, platform::kMsgClose, hmi::kCloseWithoutConfirmation));
  ASSERT_TRUE(platform::postMessage(window, hmi::WMR_SHUTDOWN, 0, 1));
  // Both are handled before the ping is answered.
  EXPECT_EQ(platform::sendMessage(window, hmi::WMR_PING), 1);
  EXPECT_FALSE(runtime.wait(std::chrono::milliseconds(300)).has_value());
  EXPECT_EQ(platform::findWindow(u"", hmi::kMainFrameTitle), window);
  EXPECT_TRUE(Boxes().empty());
  runtime.kill(9);
  runtime.wait(kStartTimeout);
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
