// The acknowledgement of an alarm by another process, end to end on the demo project: qzControl runs the
// demo controller, Runtime the demo HMI project. While Tank_Level's Hi alarm is shown in the panel's alarm
// display (a row in class-0 colours, red text on yellow), qzwin posts the tag acknowledgement 0x81B with the
// level's id (the HMI's record of it, read by web_points); the row turns to class 1 (blue text on yellow), and
// the web extensions' point services read "Tank_Level:Hi" 0 (no longer unacknowledged) with "Tank_Level:AlmAck" 1. Once
// hidden with Runtime's screen snapshots, once shown on an X server of the test's own (skipped without Xvfb
// or xwd). The pictures of the two rows are kept in test-output/hmi_demo_alarm_ack_e2e_test.
//
// The project's Hi limit is moved from 80 to -1, below the level's whole swing (0 .. 100 and back in 8 s): the
// alarm, raised at the level's first change, holds for the whole test, and so does its acknowledgement. (With
// a limit inside the swing a loaded machine took longer than the level's time above it between the picture of
// the raised row and the last read: the alarm had returned, and with it the acknowledged level to 0.)
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/panels/demo_panel_e2e_testing.h"

namespace demo_alarm_ack_e2e {

using namespace std::chrono_literals;
using namespace demo_panel_e2e;

constexpr uint32_t kYellow = 0xFFFF00, kRed = 0xFF0000, kBlue = 0x0000FF;

class DemoAlarmAck : public DemoPanel {
 protected:
  void SetUp() override {
    DemoPanel::SetUp();
    if (HasFatalFailure()) return;
    MoveHiLimit("80", "-1");
  }

  // The Hi limit's token of Tank_Level's record in Tags.txt (one token a line: name, description, data type,
  // kind, retentive, published, script object, address, log group, log enabled, alarm group, alarm option,
  // alarm flags, value, conversion, log deadband (the level is logged), alarm deadband, LoLo, Lo, Hi, HiHi).
  void MoveHiLimit(const std::string& from, const std::string& to) {
    const fs::path tags = Root() / "Flash Storage" / "DemoProject" / "Tags.txt";
    std::string text = ReadAll(tags);
    const size_t at = text.find("\"Tank_Level\"\r\n");
    ASSERT_NE(at, std::string::npos) << "no Tank_Level in " << tags;
    size_t hi = at;
    for (int i = 0; i < 19; ++i) hi = text.find("\r\n", hi) + 2;
    const size_t end = text.find("\r\n", hi);
    ASSERT_EQ(text.substr(hi, end - hi), from) << "the level's Hi limit";
    text.replace(hi, end - hi, to);
    std::ofstream(tags, std::ios::binary | std::ios::trunc) << text;
  }

  // The first row's text, below the display's title line (16 pixels) and inside the outline (blue, 0x0000FF)
  // that the display draws around its current row 6 and 21 pixels below the title line.
  Area Rows() const {
    const Area& display = layout_.areas.at("alarm_display");
    return Area{display.left + 3, display.top + 16 + 7, display.right - 3, display.top + 16 + 21};
  }
  ::testing::AssertionResult ShowsRowIn(const Picture& p, uint32_t text, uint32_t other) const {
    const int back = ColourPixels(p, Rows(), kYellow), ink = ColourPixels(p, Rows(), text),
              otherInk = ColourPixels(p, Rows(), other);
    if (back > 200 && ink > 30 && otherInk == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the rows have " << back << " yellow pixels, " << ink
                                         << " of the text colour and " << otherInk << " of the other class's";
  }

  // The first picture of the panel whose row shows `text` on yellow and none of `other` within `timeout`;
  // none passing, the last one looked at is kept as <tag>-<name>-last.png and the test fails.
  std::optional<Picture> WaitForRow(const std::function<std::optional<Picture>()>& shot, uint32_t text, uint32_t other,
                                    std::chrono::seconds timeout, const std::string& name) {
    std::optional<Picture> found, last;
    ::testing::AssertionResult why = ::testing::AssertionFailure() << "no picture";
    qztest::waitUntil(
        [&] {
          std::optional<Picture> p = shot();
          if (!p) return false;
          last = p;
          why = ShowsThePanel(*p);
          if (why) why = ShowsRowIn(*p, text, other);
          if (why) found = std::move(p);
          return found.has_value();
        },
        timeout);
    if (!found) {
      std::string error;
      if (last) SavePng(*last, fs::path(QZ_SCREENSHOT_DIR) / (name + "-last.png"), &error);
      ADD_FAILURE() << "no picture " << name << ": " << why.message();
    }
    return found;
  }

  // The body of both tests: `shot` takes the newest picture of the screen (none yet: nullopt).
  void AcknowledgeFromAnotherProcess(const std::function<std::optional<Picture>()>& shot, const std::string& tag) {
    fs::create_directories(QZ_SCREENSHOT_DIR);
    std::string error;
    const std::optional<Picture> raised = WaitForRow(shot, kRed, kBlue, 60s, tag + "-raised");
    ASSERT_TRUE(raised) << "the level's alarm row in class 0";
    // The level's id, then the acknowledgement from another process.
    const std::string hiBefore = WebRead(Root(), "Tank_Level:Hi");
    const std::vector<std::string> record = RunWebPoints(Root(), {"record", "Tank_Level"});
    std::istringstream fields(record.empty() ? "" : record[0]);
    std::string word, found, type, id;
    fields >> word >> found >> type >> id;
    ASSERT_EQ(word + " " + found, "record 1") << "Tank_Level is not found: " << (record.empty() ? "" : record[0]);
    const qztest::ProgramRun post = qztest::runProgram(QZ_QZWIN, {"post", "Vantor Runtime", "0x81B", id}, 20s);
    ASSERT_EQ(post.code, 0) << post.out << post.err;
    const std::optional<Picture> acked = WaitForRow(shot, kBlue, kRed, 5s, tag + "-acknowledged");
    ASSERT_TRUE(acked) << "the row in class 1 after the acknowledgement";
    EXPECT_EQ(WebRead(Root(), "Tank_Level:Hi"), "0") << "before the acknowledgement: " << hiBefore;
    EXPECT_EQ(WebRead(Root(), "Tank_Level:AlmAck"), "1");
    EXPECT_TRUE(SavePng(*raised, fs::path(QZ_SCREENSHOT_DIR) / (tag + "-raised.png"), &error)) << error;
    EXPECT_TRUE(SavePng(*acked, fs::path(QZ_SCREENSHOT_DIR) / (tag + "-acknowledged.png"), &error)) << error;
    // Outside the display nothing of the panel's still areas changed with the row.
    EXPECT_EQ(DifferentPixels(*raised, *acked, layout_.areas.at("still_bottom_left")), 0);
  }
};

TEST_F(DemoAlarmAck, HiddenAnotherProcessAcknowledgesTheLevelAndTheRowTurnsToClassOne) {
  const fs::path shots = Root() / "shots";
  StartRuntime({"^demo"}, {"QZ_START_HIDDEN=1", "QZ_SCREEN_SNAPSHOTS=" + shots.string(), "QZ_SCREEN_SNAPSHOT_MS=250"});
  ASSERT_FALSE(HasFatalFailure());
  std::string newest;
  AcknowledgeFromAnotherProcess(
      [&]() -> std::optional<Picture> {
        std::string name;
        std::optional<Picture> p = NewestSnapshot(shots, &name);
        // Only a snapshot newer than the last one looked at.
        if (!p || name <= newest) return std::nullopt;
        newest = name;
        return p;
      },
      "hidden");
}

TEST_F(DemoAlarmAck, ShownOnAnXServerAnotherProcessAcknowledgesTheLevelAndTheRowTurnsToClassOne) {
  std::string missing;
  if (!XServer::Available(&missing)) GTEST_SKIP() << missing;
  XServer server;
  std::string error;
  ASSERT_TRUE(server.Start(Root(), &error)) << error;
  StartRuntime({"^demo"}, server.ShownEnvironment());  // no splash window over the panel
  ASSERT_FALSE(HasFatalFailure());
  AcknowledgeFromAnotherProcess([&]() -> std::optional<Picture> { return server.Screenshot("screen", &error); },
                                "shown");
}

}  // namespace demo_alarm_ack_e2e
