// Gestures and sliders on a real panel window: qzpanelshot opens the panel "Input" of the project that
// tools/projgen/input_project.py writes (gestures switched on in its window list), plays an input script
// through the platform's inject calls, and prints the operator writes the panel made and, at the end, the
// window's zoom, scroll offset and the tags. Each case says what a person would see: one write of the
// dragged value at the release, the zoom steps of two fingers and of double taps, a pinch that ends the zoom,
// the pan of a zoomed panel, and a flick or a wheel turn that opens the panel mapped before this one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace panel_input_shot_test {

namespace fs = std::filesystem;

const fs::path kProjectRoot = QZ_INPUT_PROJECT_ROOT;
const fs::path kNoGesturesRoot = QZ_INPUT_NO_GESTURES_ROOT;
const fs::path kPanelShot = QZ_PANELSHOT;

// A two-finger pan message: the distance goes into the high 32 bits of the arguments.
std::string TwoFingers(int x, int y, uint64_t distance, bool first) {
  return "gesture 4 " + std::string(first ? "1 " : "0 ") + std::to_string(x) + " " + std::to_string(y) + " " +
         std::to_string(distance << 32) + "\n";
}

struct Outcome {
  int code = -1;
  std::string err;
  std::vector<std::string> writes;  // the "write ..." lines in order
  bool closed = false;
  double zoom = -1;
  std::string offset;
  std::map<std::string, std::string> tags;
};

class PanelInputShots : public ::testing::Test {
 protected:
  void SetUp() override { UseProject(kProjectRoot); }
  void UseProject(const fs::path& root) {
    fs::remove_all(panel_.root() / "Flash Storage");
    fs::copy(root, panel_.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }

  Outcome Play(const std::string& script) {
    const fs::path scriptFile = panel_.root() / "script.txt";
    {
      std::ofstream out(scriptFile);
      out << script;
    }
    const qztest::ProgramRun run = qztest::runProgram(
        kPanelShot.string(), {"--panel-root", panel_.root().string(), "--project", "\\Flash Storage\\InputProject\\",
                              "--panel", "Input", "--input", scriptFile.string(), "--describe",
                              (panel_.root() / "shot.png").string()});
    Outcome o;
    o.code = run.code;
    o.err = run.err;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string kind;
      fields >> kind;
      if (kind == "write") {
        o.writes.push_back(line);
      } else if (kind == "closed") {
        o.closed = true;
      } else if (kind == "zoom") {
        fields >> o.zoom;
      } else if (kind == "offset") {
        std::getline(fields >> std::ws, o.offset);
      } else if (kind == "tag") {
        std::string name, value;
        fields >> name >> value;
        o.tags[name] = value;
      }
    }
    return o;
  }

  qztest::TempPanel panel_;
};

TEST_F(PanelInputShots, DragsAndGestures) {
  struct Case {
    const char* what;
    std::string script;
    std::vector<std::string> writes;
    double zoom;  // -1: the panel was closed
    std::string offset;
    std::map<std::string, std::string> tags;
  };
  // The horizontal slider (SliderX 0..100 over 200 pixels, at 40) lies at (120, 100)-(140, 120), the
  // vertical one (SliderY, the same range) at (10, 100)-(30, 120).
  const Case cases[] = {
      {"a 50-pixel drag writes 65 once, at the release",
       "press 130 110\nmove 140 110\nmove 150 110\nmove 180 110\nrelease 180 110\n",
       {"write SliderX 65"}, 0, "0 0", {{"SliderX", "65"}}},
      {"a drag beyond the range writes its limit", "press 130 110\nmove -90 110\nrelease -90 110\n",
       {"write SliderX 0"}, 0, "0 0", {{"SliderX", "0"}}},
      {"a vertical drag 50 pixels up", "press 20 110\nmove 20 60\nrelease 20 60\n", {"write SliderY 15"}, 0, "0 0",
       {{"SliderY", "15"}}},
      {"a release without a move writes nothing", "press 130 110\nrelease 130 110\n", {}, 0, "0 0",
       {{"SliderX", "40"}}},
      // 100 -> 150 pixels: 0.1 * 1.5 about (105, 100); 150 -> 300: twice that about (115, 100).
      {"two fingers spread 100, 150, 300 pixels apart",
       TwoFingers(100, 100, 100, true) + TwoFingers(110, 100, 150, false) + TwoFingers(120, 100, 300, false) +
           "gesture 2 0 120 100\n",
       {}, 0.3, "-34 -30", {}},
      // A double tap zooms to 0.5; 100 -> 9 pixels would give 0.045, below the smallest zoom.
      {"a pinch below the smallest zoom",
       "gesture 11 0 200 60\n" + TwoFingers(100, 100, 100, true) + TwoFingers(100, 100, 9, false) +
           "gesture 2 0 100 100\n",
       {}, 0, "0 0", {}},
      {"one double tap on an empty spot", "gesture 11 0 200 60\n", {}, 0.5, "-100 -30", {}},
      {"two double taps", "gesture 11 0 200 60\ngesture 11 0 200 60\n", {}, 1.0, "-200 -60", {}},
      {"three double taps", "gesture 11 0 200 60\ngesture 11 0 200 60\ngesture 11 0 200 60\n", {}, 0, "0 0", {}},
      {"a double tap on a touch target", "gesture 11 0 275 175\n", {}, 0, "0 0", {}},
      // Zoomed 0.5 about (160, 120): offset (-80, -60); one finger 10 pixels left.
      {"one finger pans a zoomed panel",
       "gesture 11 0 160 120\ngesture 4 1 100 100\ngesture 4 0 90 100\ngesture 2 0 90 100\n", {}, 0.5, "-90 -60",
       {}},
      {"one finger does not pan an unzoomed panel", "gesture 4 1 100 100\ngesture 4 0 90 100\ngesture 2 0 90 100\n",
       {}, 0, "0 0", {}},
      // Direction 2 without scripts of kind 7: the panel before this one in the page order opens and, a base
      // panel, replaces it.
      {"a flick opens the mapped panel", "gesture 8 0 50 50 " + std::to_string(uint64_t{2} << 48) + "\n", {}, -1,
       "", {{"#Next_IsOpen", "1"}}},
      // The button at (150, 180)-(210, 220) writes Jog 1 while pressed (action 0) and keeps its release tag,
      // Jog too, at 1; when another window takes the capture the press ends: the hold's end action writes 0
      // and the release tag goes back to 0.
      {"a pressed button loses the capture", "press 180 200\ncapture\n", {"write Jog 1", "write Jog 0"}, 0, "0 0",
       {{"Jog", "0"}}},
      {"a pressed button released", "press 180 200\nrelease 180 200\n", {"write Jog 1", "write Jog 0"}, 0, "0 0",
       {{"Jog", "0"}}},
      // The wheel goes through the main window: a notch back (-120) is amount 3, the previous panel of the
      // page order; a notch forward is amount 1, the next panel, and Input is the last page.
      {"a wheel notch back opens the previous panel", "wheel 50 50 -120\n", {}, -1, "", {{"#Next_IsOpen", "1"}}},
      {"a wheel notch forward finds no next panel", "wheel 50 50 120\n", {}, 0, "0 0", {{"#Next_IsOpen", "0"}}},
      {"a flick on a zoomed panel does nothing",
       "gesture 11 0 200 60\ngesture 8 0 50 50 " + std::to_string(uint64_t{2} << 48) + "\n", {}, 0.5, "-100 -30",
       {{"#Next_IsOpen", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Play(c.script);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.writes, c.writes);
    if (c.zoom < 0) {
      EXPECT_TRUE(o.closed);
    } else {
      EXPECT_FALSE(o.closed);
      EXPECT_NEAR(o.zoom, c.zoom, 1e-9);
      EXPECT_EQ(o.offset, c.offset);
    }
    for (const auto& [tag, value] : c.tags) EXPECT_EQ(o.tags[tag], value) << tag;
  }
}

TEST_F(PanelInputShots, WithGesturesSwitchedOffGesturesDoNothingAndSlidersStillDrag) {
  UseProject(kNoGesturesRoot);
  Outcome o = Play("gesture 11 0 200 60\n" + TwoFingers(100, 100, 100, true) + TwoFingers(110, 100, 150, false) +
                   "gesture 2 0 110 100\ngesture 8 0 50 50 " + std::to_string(uint64_t{2} << 48) +
                   "\npress 130 110\nmove 180 110\nrelease 180 110\n");
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_FALSE(o.closed);
  EXPECT_EQ(o.zoom, 0);
  EXPECT_EQ(o.offset, "0 0");
  EXPECT_EQ(o.tags["#Next_IsOpen"], "0");
  EXPECT_EQ(o.writes, (std::vector<std::string>{"write SliderX 65"}));
}

}  // namespace panel_input_shot_test
