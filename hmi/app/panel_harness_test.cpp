// The panel-shot tool on the harness panel: for every shot of tools/projgen (panel_scenes.py) qzpanelshot opens
// the generated panel in a real panel window on the headless screen, zooms, pans and sets tags as the shot
// says, and writes what the window shows. The picture must
//  - equal its golden picture in hmi/app/testdata/golden pixel for pixel;
//  - obey the shot's pixel rules, which the generator works out from the animation formulas, the window's
//    coordinate rule and the drawing rules (an object's colour inside it, the background outside every
//    object, a known corner at its zoomed place), not from this code;
// and the window must report the scroll offset, the object rectangles and the tag values (what the panel's
// objects wrote, such as a lookup's position) that the generator expects. A shot with an input script (the
// alarm displays' raise, acknowledge and return sequence, and a touch that opens the alarm browser) must also
// print, after every step, the rows of its displays and the dialogs that the generator worked out.
// The zoomed place of the mover's corner is also worked out here, from the coordinate rule alone.
//
// QZ_UPDATE_GOLDEN=1 writes the golden pictures anew instead of comparing (look at each before keeping it).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/project_testing.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"

namespace panel_harness_test {

namespace fs = std::filesystem;

const fs::path kShots = QZ_HARNESS_SHOTS_DIR;
const fs::path kGolden = QZ_HARNESS_GOLDEN_DIR;
const fs::path kPanelShot = QZ_PANELSHOT;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// ---- shots.txt ---------------------------------------------------------------------------------------------

struct Shot {
  std::string name;
  double zoom = 0;
  int panX = 0, panY = 0;
  int offX = 0, offY = 0;
  std::vector<std::pair<std::string, std::string>> values;  // tag, value text
  bool golden = false;
  std::string panel;  // empty: the project's first panel (the harness panel)
  std::string input;  // an input script beside shots.txt, played with the alarm manager on; empty: none
};

std::pair<int, int> SplitPair(const std::string& text) {
  const size_t comma = text.find(',');
  return {std::stoi(text.substr(0, comma)), std::stoi(text.substr(comma + 1))};
}

std::vector<Shot> ReadShots() {
  std::vector<Shot> shots;
  std::ifstream in(kShots / "shots.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Shot shot;
    if (!(fields >> shot.name)) continue;
    std::string field;
    while (fields >> field) {
      const size_t eq = field.find('=');
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "zoom") {
        shot.zoom = std::stod(value);
      } else if (key == "pan") {
        std::tie(shot.panX, shot.panY) = SplitPair(value);
      } else if (key == "offset") {
        std::tie(shot.offX, shot.offY) = SplitPair(value);
      } else if (key == "set") {
        std::istringstream items(value);
        std::string item;
        while (std::getline(items, item, ',')) {
          const size_t colon = item.find(':');
          shot.values.emplace_back(item.substr(0, colon), item.substr(colon + 1));
        }
      } else if (key == "golden") {
        shot.golden = value == "1";
      } else if (key == "panel") {
        shot.panel = value;
      } else if (key == "input") {
        shot.input = value;
      }
    }
    shots.push_back(shot);
  }
  return shots;
}

std::vector<std::string> ShotNames() {
  std::vector<std::string> names;
  for (const Shot& shot : ReadShots()) names.push_back(shot.name);
  return names;
}

Shot FindShot(const std::string& name) {
  for (const Shot& shot : ReadShots())
    if (shot.name == name) return shot;
  ADD_FAILURE() << "no shot " << name << " in " << (kShots / "shots.txt");
  return {};
}

// ---- Pictures and rules ------------------------------------------------------------------------------------

std::string Hex(platform::ColorRef c) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", platform::redOf(c), platform::greenOf(c), platform::blueOf(c));
  return text;
}

platform::ColorRef ParseColor(const std::string& text) {
  const unsigned long value = std::stoul(text, nullptr, 16);
  return platform::rgb(int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF);
}

// The number of differing pixels and the first of them.
std::string Differences(const platform::Bitmap& actual, const platform::Bitmap& expected) {
  if (actual.width() != expected.width() || actual.height() != expected.height()) {
    return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + ", golden " +
           std::to_string(expected.width()) + "x" + std::to_string(expected.height());
  }
  int count = 0;
  std::string first;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const platform::ColorRef a = actual.pixel(x, y), e = expected.pixel(x, y);
      if (a == e) continue;
      if (count++ == 0) {
        first = " the first at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + Hex(a) + " instead of " +
                Hex(e);
      }
    }
  }
  return count == 0 ? std::string() : std::to_string(count) + " pixels differ;" + first;
}

// The rules of a .checks file: pixel and ink rules are checked on the picture, rect rules are collected.
struct RuleResult {
  std::string broken;
  int rules = 0;
  std::map<int, std::vector<int>> rects;  // object id -> left, top, right, bottom
  std::map<std::string, double> tags;     // tag name -> value
};

RuleResult CheckRules(const fs::path& file, const platform::Bitmap& picture, platform::ColorRef background) {
  RuleResult result;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string comment = line.find('#') == std::string::npos ? "" : line.substr(line.find('#') + 1);
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string kind;
    if (!(fields >> kind)) continue;
    ++result.rules;
    if (kind == "pixel") {
      int x = 0, y = 0;
      std::string color;
      fields >> x >> y >> color;
      const platform::ColorRef got = picture.pixel(x, y), want = ParseColor(color);
      if (got != want) {
        result.broken += "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Hex(got) + ", not " +
                         Hex(want) + ":" + comment + "\n";
      }
    } else if (kind == "ink") {
      int L = 0, T = 0, R = 0, B = 0, l = 0, t = 0, r = 0, b = 0;
      fields >> L >> T >> R >> B >> l >> t >> r >> b;
      int inside = 0, outside = 0;
      for (int y = T; y < B; ++y) {
        for (int x = L; x < R; ++x) {
          if (picture.pixel(x, y) == background) continue;
          (x >= l && x < r && y >= t && y < b) ? ++inside : ++outside;
        }
      }
      if (inside == 0 || outside != 0) {
        result.broken += "ink: " + std::to_string(inside) + " pixels inside, " + std::to_string(outside) +
                         " outside:" + comment + "\n";
      }
    } else if (kind == "count") {
      std::string color;
      int L = 0, T = 0, R = 0, B = 0, low = 0, high = 0;
      fields >> color >> L >> T >> R >> B >> low >> high;
      const platform::ColorRef want = ParseColor(color);
      int count = 0;
      for (int y = T; y < B; ++y)
        for (int x = L; x < R; ++x) count += picture.pixel(x, y) == want ? 1 : 0;
      if (count < low || count > high) {
        result.broken += "count: " + std::to_string(count) + " pixels of " + color + ", not " +
                         std::to_string(low) + ".." + std::to_string(high) + ":" + comment + "\n";
      }
    } else if (kind == "rect") {
      int id = 0;
      std::vector<int> r(4);
      fields >> id >> r[0] >> r[1] >> r[2] >> r[3];
      result.rects[id] = r;
    } else if (kind == "tag") {
      std::string name;
      double value = 0;
      fields >> name >> value;
      result.tags[name] = value;
    } else {
      result.broken += "unknown rule: " + line + "\n";
    }
  }
  return result;
}

// ---- The tool ------------------------------------------------------------------------------------------------

struct ShotRun {
  qztest::ProgramRun run;
  platform::BitmapPtr picture;
  double zoom = -1;
  int offX = 0, offY = 0;
  std::map<int, std::vector<int>> rects;
  std::map<std::string, double> tags;
  std::string rows;  // the alarm displays' rows and the dialogs the script printed
};

class HarnessTest : public ::testing::Test {
 protected:
  // Writes the harness project (panel file in `form`, as the build made it) below the scratch panel root.
  void WriteProject(const std::string& form) {
    ASSERT_EQ(hmi::testing::CopyTestProject({"harness-project", "--form", form}, panel_.root()), "");
  }

  ShotRun Take(const Shot& shot, const fs::path& output) {
    std::vector<std::string> args = {"--panel-root", panel_.root().string(), "--describe"};
    if (!shot.panel.empty()) {
      args.push_back("--panel");
      args.push_back(shot.panel);
    }
    if (shot.zoom != 0) {
      args.push_back("--zoom");
      std::ostringstream z;
      z << shot.zoom;
      args.push_back(z.str());
    }
    if (shot.panX != 0 || shot.panY != 0) {
      args.push_back("--pan");
      args.push_back(std::to_string(shot.panX) + "," + std::to_string(shot.panY));
    }
    for (const auto& [tag, value] : shot.values) {
      args.push_back("--set");
      args.push_back(tag + "=" + value);
    }
    if (!shot.input.empty()) {
      args.push_back("--alarms");
      args.push_back("--input");
      args.push_back((kShots / shot.input).string());
    }
    args.push_back(output.string());
    ShotRun result;
    result.run = qztest::runProgram(kPanelShot.string(), args);
    std::istringstream lines(result.run.out);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string kind;
      fields >> kind;
      if (kind == "zoom") {
        fields >> result.zoom;
      } else if (kind == "offset") {
        fields >> result.offX >> result.offY;
      } else if (kind == "rect") {
        int id = 0;
        std::vector<int> r(4);
        fields >> id >> r[0] >> r[1] >> r[2] >> r[3];
        result.rects[id] = r;
      } else if (kind == "tag") {
        std::string name;
        double value = 0;
        fields >> name >> value;
        result.tags[name] = value;
      } else if (kind == "display" || kind == "row" || kind == "dialog") {
        result.rows += line + "\n";
      }
    }
    if (result.run.code == 0) {
      std::string error;
      result.picture = platform::loadPng(output, &error);
      EXPECT_TRUE(result.picture) << error;
    }
    return result;
  }

  qztest::TempPanel panel_;
};

class ShotTest : public HarnessTest, public ::testing::WithParamInterface<std::string> {};

// The window shows the shot's picture: its golden picture, its pixel rules, its offset and rectangles.
TEST_P(ShotTest, WindowShowsTheGoldenPicture) {
  const Shot shot = FindShot(GetParam());
  ASSERT_NO_FATAL_FAILURE(WriteProject("txt"));
  const fs::path output = panel_.root() / (shot.name + ".png");
  const ShotRun taken = Take(shot, output);
  ASSERT_EQ(taken.run.code, 0) << taken.run.out << taken.run.err;
  ASSERT_TRUE(taken.picture);
  const platform::Bitmap& picture = *taken.picture;
  ASSERT_EQ(picture.width(), kWidth);
  ASSERT_EQ(picture.height(), kHeight);

  // Zoom and offset as the generator worked them out.
  EXPECT_DOUBLE_EQ(taken.zoom, shot.zoom);
  EXPECT_EQ(taken.offX, shot.offX);
  EXPECT_EQ(taken.offY, shot.offY);

  // The pixel rules, and the objects' rectangles after their animations.
  const platform::ColorRef background = platform::rgb(200, 220, 240);
  const RuleResult rules = CheckRules(kShots / (shot.name + ".checks"), picture, background);
  EXPECT_GE(rules.rules, 10);
  EXPECT_EQ(rules.broken, "") << shot.name;
  EXPECT_EQ(taken.rects, rules.rects) << shot.name;
  for (const auto& [name, value] : rules.tags) {
    const auto found = taken.tags.find(name);
    if (found == taken.tags.end()) {
      ADD_FAILURE() << shot.name << ": the tool reported no tag " << name;
    } else {
      EXPECT_EQ(found->second, value) << shot.name << ": tag " << name;
    }
  }

  // A script's alarm display rows, step by step, as the generator worked them out.
  if (!shot.input.empty()) {
    std::ifstream in(kShots / (shot.name + ".rows"));
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_FALSE(expected.str().empty());
    EXPECT_EQ(taken.rows, expected.str()) << shot.name;
  }

  // The mover's top-left corner (panel (20, 20 + Move), even coordinates) at X = trunc(x + x * z + offX):
  // that window pixel shows the outline alone, the one before it the background, two further the fill.
  // (Shots of the other panels have no mover.)
  ASSERT_TRUE(rules.rects.count(1) || !shot.panel.empty());
  if (rules.rects.count(1) != 0) {
    const int x = rules.rects.at(1)[0], y = rules.rects.at(1)[1];
    const int X = static_cast<int>(std::trunc(x + x * shot.zoom + shot.offX));
    const int Y = static_cast<int>(std::trunc(y + y * shot.zoom + shot.offY));
    if (X >= 1 && Y >= 1 && X + 2 < kWidth && Y + 2 < kHeight) {
      EXPECT_EQ(Hex(picture.pixel(X, Y)), "000000") << "corner at (" << X << ", " << Y << ")";
      EXPECT_EQ(Hex(picture.pixel(X - 1, Y - 1)), Hex(background)) << "outside the corner";
      EXPECT_EQ(Hex(picture.pixel(X + 2, Y + 2)), "FF0000") << "inside the corner";
    }
  }

  if (!shot.golden) return;
  const fs::path golden = kGolden / (shot.name + ".png");
  if (const char* update = std::getenv("QZ_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    fs::create_directories(kGolden);
    fs::copy_file(output, golden, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "wrote " << golden;
  }
  std::string error;
  const platform::BitmapPtr expected = platform::loadPng(golden, &error);
  ASSERT_TRUE(expected) << error;
  EXPECT_EQ(Differences(picture, *expected), "") << golden;
}

INSTANTIATE_TEST_SUITE_P(Shots, ShotTest, ::testing::ValuesIn(ShotNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A panel file of the binary form shows the same picture as the text form.
TEST_F(HarnessTest, BinaryPanelFileShowsTheSamePicture) {
  const Shot shot = FindShot("animated");
  ASSERT_NO_FATAL_FAILURE(WriteProject("bin"));
  const ShotRun taken = Take(shot, panel_.root() / "bin.png");
  ASSERT_EQ(taken.run.code, 0) << taken.run.out << taken.run.err;
  ASSERT_TRUE(taken.picture);
  std::string error;
  const platform::BitmapPtr expected = platform::loadPng(kGolden / "animated.png", &error);
  ASSERT_TRUE(expected) << error;
  EXPECT_EQ(Differences(*taken.picture, *expected), "");
}

// Bad command lines and projects are refused with a reason.
TEST_F(HarnessTest, RefusesWhatItCannotShoot) {
  ASSERT_NO_FATAL_FAILURE(WriteProject("txt"));
  const fs::path out = panel_.root() / "x.png";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {{}, 2, "no output file"},
      {{"--zoom", "half", out.string()}, 2, "--zoom"},
      {{"--pan", "5", out.string()}, 2, "--pan"},
      {{"--set", "=1", out.string()}, 2, "--set"},
      {{"--now", "2016-13-19T15:00:00", out.string()}, 2, "--now"},
      {{"--now", "2016-12-19", out.string()}, 2, "--now"},
      {{"--bogus", out.string()}, 2, "unknown option"},
      {{"--set", "Nope=1", out.string()}, 1, "no tag Nope"},
      {{"--panel", "Nope", out.string()}, 1, "no panel Nope"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--panel-root", panel_.root().string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const qztest::ProgramRun run = qztest::runProgram(kPanelShot.string(), args);
    EXPECT_EQ(run.code, c.code) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(out));
}

// A picture that cannot be loaded and data lists that are refused: the panel opens all the same (the
// picture shows its placeholder) and standard error names each file with why.
TEST_F(HarnessTest, NamesARefusedPictureAndRefusedDataListsOnStandardError) {
  ASSERT_EQ(hmi::testing::CopyTestProject({"panel-window", "--pictures"}, panel_.root()), "");
  const fs::path project = panel_.root() / "Flash Storage" / "QzProject";
  // The picture's signature with one flipped bit ("bM").
  std::string picture = qztest::readFile(project / "Pictures" / "First.bmp");
  ASSERT_EQ(picture.substr(0, 2), "BM");
  picture[1] ^= 0x20;
  std::ofstream(project / "Pictures" / "First.bmp", std::ios::binary | std::ios::trunc) << picture;
  // Data lists of screen objects (binary int32 items): list version 1, three header values, the item count,
  // the items (value text, alignment, screen object).
  auto le32 = [](int32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return out;
  };
  const std::string header = le32(1) + le32(0) + le32(0) + le32(0);
  std::ofstream(project / "Counted.iid", std::ios::binary) << header + le32(-1);
  std::ofstream(project / "Shapes.iid", std::ios::binary)
      << header + le32(1) + le32(2) + std::string("1\0", 2) + le32(0) + le32(0x7777) + std::string(64, '\0');

  const qztest::ProgramRun run = qztest::runProgram(
      kPanelShot.string(), {"--panel-root", panel_.root().string(), "--project", "\\Flash Storage\\QzProject\\",
                            "--panel", "Picture",
                            (panel_.root() / "picture.png").string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(fs::exists(panel_.root() / "picture.png"));
  EXPECT_NE(run.err.find("qzpanelshot: the picture \\Flash Storage\\QzProject\\Pictures\\First.bmp cannot be "
                         "loaded: BMP: no BM signature\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("qzpanelshot: The data list file Counted.iid cannot be read: list Counted.iid, item 0, "
                         "field item count, value -1: "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("SHAPES.IID"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("30583"), std::string::npos) << run.err;  // the unknown object type 0x7777
}

}  // namespace panel_harness_test
