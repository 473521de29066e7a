// Notice run as a program, several at once on the test's panel root: headless with the dialog log and the
// screen's snapshots, and on an X server of the test's own with screenshots (kept in test-output/notice_test);
// the dialog itself in this process.
#include "utilities/notice/notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"
#include "utilities/testing/dialog_program_testing.h"

namespace notice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dialog_program_testing::WaitForWindow;

TEST(NoticeTextTest, EscapesBecomeLineBreaks) {
  const struct {
    std::u16string_view line, text;
  } cases[] = {
      {u"plain", u"plain"},
      {u"a\\r\\nb", u"a\r\nb"},
      {u"a\\n\\rb", u"a\r\nb"},
      {u"a\\rb\\nc", u"a\r\nb\r\nc"},
      {u"a\\n\\nb", u"a\r\n\r\nb"},
      {u"a\\r\\r\\nb", u"a\r\n\r\nb"},
      {u"C:\\temp\\x", u"C:\\temp\\x"},
      {u"end\\", u"end\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageText(c.line), c.text) << platform::toUtf8(c.line);
}

// The dialog in this process: the text in its control, closed by the event through the worker.
platform::Event* gCloseEvent = nullptr;
std::u16string gShownText;
platform::Rect gShownRect;

void InspectAndClose(platform::WindowId, uint32_t, uintptr_t timer, uint32_t) {
  const platform::WindowId dialog = platform::findWindow(u"", u"Notice");
  if (dialog == platform::kNoWindow) return;
  platform::killTimer(platform::kNoWindow, timer);
  gShownText = platform::getDlgItemText(dialog, kTextId);
  gShownRect = platform::windowRect(dialog);
  gCloseEvent->set();
}

TEST(NoticeDialogTest, ShowsTheTextUntilTheEventIsSet) {
  qztest::TempPanel panel;
  platform::setDialogResponder([](const platform::DialogQuery&) {
    platform::DialogAnswer show;
    show.show = true;
    return std::optional<platform::DialogAnswer>(show);
  });
  platform::Event close = platform::Event::create(true, false);
  gCloseEvent = &close;
  platform::setTimer(platform::kNoWindow, 0, 20, &InspectAndClose);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ShowNotice(u"one\r\ntwo", close), platform::kIdCancel);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  platform::setDialogResponder({});
  EXPECT_EQ(gShownText, u"one\r\ntwo");
  // The template's size on an 800 x 600 screen, centred.
  const platform::Size screen = platform::screenSize();
  ASSERT_GE(screen.cx, kNarrowScreen);
  EXPECT_GE(gShownRect.width(), 404);
  EXPECT_LT(gShownRect.width(), screen.cx);
  EXPECT_NEAR(gShownRect.left + gShownRect.width() / 2, screen.cx / 2, 2);
  EXPECT_EQ(platform::findWindow(u"", u"Notice"), platform::kNoWindow);
}

class NoticeProgramTest : public ::testing::Test {
 protected:
  std::vector<std::string> Env(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = headless_.Environment();
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  qztest::Child Show(const std::string& message, const std::vector<std::string>& more = {}) {
    return qztest::spawnProgram(Program(), message.empty() ? std::vector<std::string>{} : std::vector{message},
                                Env(more));
  }
  qztest::ProgramRun Run(const std::vector<std::string>& args) { return qztest::runProgram(Program(), args, 20s, Env()); }
  static std::string Program() { return (qztest::binDir() / "Notice").string(); }
  static bool NoticeShown() { return platform::findWindow(u"", u"Notice") != platform::kNoWindow; }
  static bool NoticeGone() {
    return qztest::waitUntil([] { return !NoticeShown(); }, 10s);
  }
  // Closes the notice as its close box does. Its dialog can be found a moment before it takes the close
  // from other processes (its window exists before the dialog's set-up runs): the close is posted until
  // it is taken.
  static bool CloseNotice() {
    return qztest::waitUntil(
        [] { return platform::postMessage(platform::findWindow(u"", u"Notice"), platform::kMsgClose); }, 10s);
  }

  // The newest snapshot of the screen of a notice shown with `message` headless (`more` environment too).
  platform::BitmapPtr Snapshot(const fs::path& folder, const std::string& message,
                               std::vector<std::string> more = {}) {
    more.push_back("QZ_SCREEN_SNAPSHOTS=" + folder.string());
    more.push_back("QZ_SCREEN_SNAPSHOT_MS=100");
    qztest::Child shown = Show(message, more);
    EXPECT_TRUE(WaitForWindow(u"Notice", 10s));
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(CloseNotice());
    EXPECT_EQ(shown.wait(5s).value_or(-1), 0);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files.empty() ? nullptr : platform::loadPng(files.back());
  }

  qztest::TempPanel panel_;
  dialog_program_testing::Headless headless_{panel_.root()};
};

TEST_F(NoticeProgramTest, ANewMessageReplacesTheNoticeAndSlashCClosesIt) {
  qztest::Child shown = Show("Notice 0");
  ASSERT_TRUE(WaitForWindow(u"Notice", 10s));
  for (int i = 1; i <= 6; ++i) {
    qztest::Child next = Show("Notice " + std::to_string(i));
    // The notice shown ends within 5 s, and the new one shows.
    EXPECT_EQ(shown.wait(5s).value_or(-1), 0) << "notice " << i - 1;
    ASSERT_TRUE(WaitForWindow(u"Notice", 10s)) << "notice " << i;
    EXPECT_FALSE(next.wait(200ms).has_value()) << "notice " << i << " did not stay";
    shown = std::move(next);
  }
  const qztest::ProgramRun closer = Run({"/c"});
  EXPECT_EQ(closer.code, 0) << closer.err;
  EXPECT_EQ(shown.wait(5s).value_or(-1), 0);
  EXPECT_TRUE(NoticeGone());
  // One dialog each, closed by the event (the Cancel that the close message gives); none of "/c".
  const std::vector<std::string> log = headless_.LogLines();
  ASSERT_EQ(log.size(), 7u);
  for (const std::string& line : log) {
    EXPECT_NE(line.find("caption=Notice\ttext=#101"), std::string::npos) << line;
    EXPECT_NE(line.find("answer=2"), std::string::npos) << line;
  }
}

TEST_F(NoticeProgramTest, WithoutAMessageItClosesTheNoticeOrShowsTheUsage) {
  // "/c" with nothing shown ends at once and shows nothing.
  qztest::ProgramRun run = Run({"/c"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(headless_.LogLines().empty());
  // No message and no notice: the usage is shown; closing it ends the program (the worker let go).
  qztest::Child usage = Show("");
  ASSERT_TRUE(WaitForWindow(u"Notice", 10s));
  ASSERT_TRUE(CloseNotice());
  EXPECT_EQ(usage.wait(5s).value_or(-1), 0);
  // No message with a notice shown: it is closed and nothing else shown.
  qztest::Child shown = Show("A notice");
  ASSERT_TRUE(WaitForWindow(u"Notice", 10s));
  run = Run({});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(shown.wait(5s).value_or(-1), 0);
  EXPECT_TRUE(NoticeGone());
  EXPECT_EQ(headless_.LogLines().size(), 2u);
}

TEST_F(NoticeProgramTest, ANoticeKilledLeavesNothingThatBlocksTheNext) {
  qztest::Child killed = Show("Killed notice");
  ASSERT_TRUE(WaitForWindow(u"Notice", 10s));
  killed.kill(SIGKILL);
  killed.wait(5s);
  const auto start = std::chrono::steady_clock::now();
  qztest::Child next = Show("Next notice");
  ASSERT_TRUE(WaitForWindow(u"Notice", 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(next.wait(300ms).has_value());
  EXPECT_EQ(Run({"/c"}).code, 0);
  EXPECT_EQ(next.wait(5s).value_or(-1), 0);
}

// Holds the named objects of a shown notice that never ends: the mutex, and the close event when args[0] is
// "event"; writes args[1] when it has them.
QZ_CHILD_ROLE(squatter) {
  platform::Mutex mutex = platform::Mutex::create(kMutexName, false);
  platform::Event event;
  if (args[0] == "event") event = platform::Event::create(kEventName, true, false);
  if (!mutex || (args[0] == "event" && !event)) return 3;
  std::ofstream(args[1]) << "held\n";
  for (;;) std::this_thread::sleep_for(1s);
}

TEST_F(NoticeProgramTest, ANoticeThatDoesNotEndOrCannotBeToldLeavesNothingShown) {
  for (const std::string kind : {"event", "mutex"}) {
    const fs::path held = panel_.root() / ("held-" + kind);
    qztest::Child squatter = qztest::spawnRole("squatter", {kind, held.string()});
    ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(held); }, 10s));
    // With the event: set, but the mutex is never let go (500 rounds of 10 ms). Without: it cannot be set.
    const auto start = std::chrono::steady_clock::now();
    const qztest::ProgramRun run = Run({"A message"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.code, 1) << kind << run.err;
    if (kind == "event") {
      EXPECT_GE(took, 5s);
    } else {
      EXPECT_LT(took, 5s);
    }
    EXPECT_LT(took, 20s) << kind;
    EXPECT_TRUE(headless_.LogLines().empty()) << kind;
    squatter.kill(SIGKILL);
    squatter.wait(5s);
  }
}

// The rows of the notice's inside (the screen where it differs from the desktop, less its frame) that
// hold dark pixels, counted as runs of such rows.
int InkBands(const platform::Bitmap& screen) {
  const platform::ColorRef desktop = screen.pixel(0, 0);
  int left = screen.width(), top = screen.height(), right = 0, bottom = 0;
  for (int y = 0; y < screen.height(); ++y) {
    for (int x = 0; x < screen.width(); ++x) {
      if (screen.pixel(x, y) == desktop) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  int bands = 0;
  bool inBand = false;
  for (int y = top + 3; y < bottom - 3; ++y) {
    int dark = 0;
    for (int x = left + 3; x < right - 3; ++x) {
      const platform::ColorRef c = screen.pixel(x, y);
      dark += platform::redOf(c) < 80 && platform::greenOf(c) < 80 && platform::blueOf(c) < 80;
    }
    const bool ink = dark > 0 && dark < (right - left) / 2;
    bands += ink && !inBand;
    inBand = ink;
  }
  return bands;
}

TEST_F(NoticeProgramTest, BackslashRNBreaksTheLineAndANarrowScreenIsFilled) {
  const platform::BitmapPtr oneLine = Snapshot(panel_.root() / "one", "First half second half");
  const platform::BitmapPtr twoLines = Snapshot(panel_.root() / "two", "First half\\r\\nsecond half");
  ASSERT_TRUE(oneLine && twoLines);
  EXPECT_EQ(InkBands(*twoLines), InkBands(*oneLine) + 1);
  // 480 x 272: the notice covers the whole screen.
  const platform::BitmapPtr narrow =
      Snapshot(panel_.root() / "narrow", "Narrow", {"QZ_SCREEN_WIDTH=480", "QZ_SCREEN_HEIGHT=272"});
  ASSERT_TRUE(narrow);
  ASSERT_EQ(narrow->width(), 480);
  const platform::BitmapPtr wide = Snapshot(panel_.root() / "wide", "Narrow");
  int desktopNarrow = 0, desktopWide = 0;
  const platform::ColorRef desktop = wide->pixel(0, 0);
  for (int y = 0; y < narrow->height(); ++y) {
    for (int x = 0; x < narrow->width(); ++x) desktopNarrow += narrow->pixel(x, y) == desktop;
  }
  for (int y = 0; y < wide->height(); ++y) {
    for (int x = 0; x < wide->width(); ++x) desktopWide += wide->pixel(x, y) == desktop;
  }
  EXPECT_EQ(desktopNarrow, 0);
  EXPECT_GT(desktopWide, 800 * 600 / 2);
}

TEST_F(NoticeProgramTest, AnswersHelpAndUnknownOptions) {
  const qztest::ProgramRun help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: Notice"), std::string::npos);
  const qztest::ProgramRun wrong = Run({"--bogus"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_NE(wrong.err.find("usage: Notice"), std::string::npos);
  EXPECT_TRUE(headless_.LogLines().empty());
}

TEST_F(NoticeProgramTest, ShownOnAnXServer) {
  std::string missing;
  if (!dialog_program_testing::XServer::Available(&missing)) GTEST_SKIP() << missing;
  dialog_program_testing::XServer server;
  std::string error;
  ASSERT_TRUE(server.Start(fs::path(QZ_SCREENSHOT_DIR), &error)) << error;
  std::vector<std::string> env = server.Environment();
  env.push_back("QZ_DIALOG_LOG=" + headless_.LogFile().string());
  qztest::Child first = qztest::spawnProgram(Program(), {"Line one\\r\\nLine two"}, env);
  ASSERT_TRUE(WaitForWindow(u"Notice", 10s)) << "Notice ended with " << first.wait(0ms).value_or(-1) << ": "
                                             << dialog_program_testing::ReadText(headless_.LogFile());
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(server.Screenshot("notice-two-lines", &error)) << error;
  qztest::Child second = qztest::spawnProgram(Program(), {"Replaced"}, server.Environment());
  EXPECT_EQ(first.wait(5s).value_or(-1), 0);
  ASSERT_TRUE(WaitForWindow(u"Notice", 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(server.Screenshot("notice-replaced", &error)) << error;
  const fs::path shots = QZ_SCREENSHOT_DIR;
  EXPECT_NE(qztest::readFile(shots / "notice-two-lines.xwd"), qztest::readFile(shots / "notice-replaced.xwd"));
  EXPECT_EQ(qztest::runProgram(Program(), {"/c"}, 20s, server.Environment()).code, 0);
  EXPECT_EQ(second.wait(5s).value_or(-1), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(server.Screenshot("notice-closed", &error)) << error;
  // Runs that show nothing end at once and cleanly: they never open a window on the display.
  for (int i = 0; i < 4; ++i) {
    const qztest::ProgramRun run = qztest::runProgram(Program(), {"/c"}, 20s, server.Environment());
    EXPECT_EQ(run.code, 0) << run.err;
  }
}

}  // namespace
}  // namespace notice
