// The drawing classes draw what their pictures show: every scene of tools/projgen (render_scenes.py) is read
// through the factory in each form, drawn through the objects' own Draw on an 800 x 600 DIB, and
//  - compared pixel for pixel with its golden picture in hmi/objects/testdata/golden (scenes marked golden);
//  - checked against the scene's pixel rules, which the generator works out from the drawing rules (a
//    rectangle's outline and fill, a line's end pixels, a text's ink inside its box), not from this code.
// The render tool qzrender is run on a scene and must write the same picture.
//
// QZ_UPDATE_GOLDEN=1 writes the golden pictures anew instead of comparing (look at each before keeping it).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/graphic_item.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/language_file.h"
#include "hmi/objects/object_factory.h"
#include "hmi/objects/render_scene.h"
#include "hmi/objects/translated_text.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace render_golden_test {

// Both folders come from macros set by the build. Every scene file is read from kScenes, and
// nothing in the tests writes there; kGolden is written only in the QZ_UPDATE_GOLDEN run.
const std::filesystem::path kScenes = QZ_RENDER_SCENES_DIR;
const std::filesystem::path kGolden = QZ_RENDER_GOLDEN_DIR;

// ---- scenes.txt ----------------------------------------------------------------------------------------

struct SceneEntry {
  // Stem of the scene's files: name.txt, name.bin, name-u16.bin, name.checks and, for a golden
  // scene, name.png. It also becomes part of a googletest test name, so it must be unique and made
  // of letters, digits and underscores.
  std::string name;
  // Type ids that the registered factory must be able to build; UnbuiltTypes checks them before
  // anything is drawn.
  std::vector<int32_t> types;
  bool golden = false;
  std::string time;      // YYYY-MM-DDTHH:MM:SS or empty
  std::string language;  // Languages/<language>.LNG of the scenes' folder, or empty
  std::vector<SceneRotation> rotations;
  std::vector<int32_t> pressed;  // buttons pressed before drawing
};

// "1,2,3" with ',' gives {1, 2, 3}, and an empty text gives an empty list. An empty part between
// two separators, as in "7,,8", makes std::stol throw.
std::vector<int32_t> SplitInts(const std::string& text, char separator) {
  std::vector<int32_t> out;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) out.push_back(static_cast<int32_t>(std::stol(part)));
  return out;
}

// One scene per line: the name, then key=value fields parted by white space, so a value cannot
// hold a space. Blank lines and unknown keys are passed over, and a file that cannot be opened
// gives an empty list, which the tests over all scenes turn into a failure.
std::vector<SceneEntry> ReadScenes() {
  std::vector<SceneEntry> scenes;
  std::ifstream in(kScenes / "scenes.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    SceneEntry entry;
    fields >> entry.name;
    if (entry.name.empty()) continue;
    std::string field;
    while (fields >> field) {
      // Without a '=', eq is npos, and npos + 1 wraps round to 0, so key and value both become the
      // whole field. A bare "golden" therefore leaves the flag false; it has to be "golden=1".
      const size_t eq = field.find('=');
      const std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "types") {
        entry.types = SplitInts(value, ',');
      } else if (key == "golden") {
        entry.golden = value == "1";
      } else if (key == "time") {
        entry.time = value;
      } else if (key == "language") {
        entry.language = value;
      } else if (key == "press") {
        entry.pressed = SplitInts(value, ',');
      } else if (key == "rotate") {
        // Items are id:angle or id:angle:dx:dy. "12:90,13:45:5:-5" turns object 12 by 90 and
        // object 13 by 45 with the pivot offset (5, -5). An item without an angle throws from
        // at(), and the offsets are taken only when exactly four numbers are given.
        std::istringstream items(value);
        std::string item;
        while (std::getline(items, item, ',')) {
          const std::vector<int32_t> v = SplitInts(item, ':');
          SceneRotation r;
          r.objectId = v.at(0);
          r.angle = v.at(1);
          if (v.size() == 4) {
            r.pivotOffsetX = v[2];
            r.pivotOffsetY = v[3];
          }
          entry.rotations.push_back(r);
        }
      }
    }
    scenes.push_back(entry);
  }
  return scenes;
}

std::vector<std::string> SceneNames() {
  std::vector<std::string> names;
  for (const SceneEntry& entry : ReadScenes()) names.push_back(entry.name);
  return names;
}

// Reads scenes.txt again on each call. An unknown name records a failure that does not stop the
// test, so the caller goes on with an empty entry.
SceneEntry FindScene(const std::string& name) {
  for (const SceneEntry& entry : ReadScenes())
    if (entry.name == name) return entry;
  ADD_FAILURE() << "no scene " << name << " in " << (kScenes / "scenes.txt");
  return {};
}

// ---- Pictures ------------------------------------------------------------------------------------------

std::optional<platform::SystemTime> ParseTime(const std::string& text) {
  platform::SystemTime t;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // All six numbers must be read: a date alone stops after three and gives nullopt. Only the shape
  // of the text is checked here, not the range of each number.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6)
    return std::nullopt;
  t.year = uint16_t(year);
  t.month = uint16_t(month);
  t.day = uint16_t(day);
  t.hour = uint16_t(hour);
  t.minute = uint16_t(minute);
  t.second = uint16_t(second);
  return t;
}

// The suffix is added to the scene's name to find the file, and the encoding is handed to
// ReadSceneObjects with it.
struct Form {
  const char* suffix;
  uint32_t encoding;
};
// The order matters, because the tests pick forms by index: 0, the text form, is the reference the
// others are compared with, and 1 is the one the pixel rules are checked on.
const Form kForms[] = {{".txt", kEncodingAnsi}, {".bin", kEncodingAnsi}, {"-u16.bin", kEncodingUtf16}};

// The first pixel where two pictures differ, and how many do.
struct Difference {
  // While count is 0, the position stays at (-1, -1) and the colours mean nothing.
  int count = 0;
  int x = -1, y = -1;
  platform::ColorRef actual = 0, expected = 0;
};

// Goes row by row, so the first difference is the leftmost one in the topmost differing row. The
// loops cover the size of actual only and sizes are not compared, which is why the golden test
// asserts equal sizes before it calls this.
Difference Compare(const platform::Bitmap& actual, const platform::Bitmap& expected) {
  Difference d;
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const platform::ColorRef a = actual.pixel(x, y), e = expected.pixel(x, y);
      if (a == e) continue;
      if (d.count++ == 0) {
        d.x = x;
        d.y = y;
        d.actual = a;
        d.expected = e;
      }
    }
  }
  return d;
}

std::string Hex(platform::ColorRef c) {
  // Six hex digits and the terminating zero take 7 of the 8 bytes.
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", platform::redOf(c), platform::greenOf(c), platform::blueOf(c));
  return text;
}

// The process id in the name keeps test programs running side by side from overwriting each
// other's pictures. The folder is left in place, so the path printed in a failure message can
// still be opened afterwards.
std::filesystem::path ScratchFolder() {
  auto dir = std::filesystem::temp_directory_path() / ("qzrender-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// ---- Pixel rules ---------------------------------------------------------------------------------------

// RRGGBB.
platform::ColorRef ParseColor(const std::string& text) {
  // "102030" is read as 0x102030 and split into 0x10, 0x20 and 0x30. Going through platform::rgb
  // keeps the text's red-first order independent of how ColorRef lays out its bytes. Text that
  // does not start with a hex number throws.
  const unsigned long value = std::stoul(text, nullptr, 16);
  return platform::rgb(int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF);
}

// Checks the rules of a .checks file against a picture; one line per broken rule, empty when all hold.
std::string BrokenRules(std::istream& rules, const platform::Bitmap& picture, platform::ColorRef background,
                        int* count = nullptr) {
  std::string broken;
  std::string line;
  int rulesSeen = 0;
  while (std::getline(rules, line)) {
    // What follows the first '#' explains the rule and is added to its message when the rule
    // breaks. A line with nothing before the '#' has no kind and is skipped below without being
    // counted.
    const std::string comment = line.find('#') == std::string::npos ? "" : line.substr(line.find('#') + 1);
    const std::string body = line.substr(0, line.find('#'));
    std::istringstream in(body);
    std::string kind;
    if (!(in >> kind)) continue;
    // Unknown kinds are counted too, since the count is raised before the kind is looked at.
    ++rulesSeen;
    if (kind == "pixel") {
      int x = 0, y = 0;
      std::string color;
      in >> x >> y >> color;
      const platform::ColorRef want = ParseColor(color);
      const platform::ColorRef got = picture.pixel(x, y);
      if (got != want)
        broken += "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " + Hex(got) + ", not " +
                  Hex(want) + ":" + comment + "\n";
    } else if (kind == "ink") {
      // L T R B is the area searched and l t r b the box that must hold the ink. Right and bottom
      // edges are exclusive in both: the box 10 10 20 40 holds x from 10 to 19 and y from 10 to
      // 39.
      int L = 0, T = 0, R = 0, B = 0, l = 0, t = 0, r = 0, b = 0;
      std::string color;
      in >> L >> T >> R >> B >> l >> t >> r >> b;
      // The colour at the end of the rule is optional. Without it, ink is every pixel that is not
      // the background; with it, only pixels of exactly that colour count, and other colours are
      // ignored both inside and outside the box.
      std::optional<platform::ColorRef> only;
      if (in >> color) only = ParseColor(color);
      int inside = 0, outsideX = -1, outsideY = -1, outside = 0;
      for (int y = T; y < B; ++y) {
        for (int x = L; x < R; ++x) {
          const platform::ColorRef c = picture.pixel(x, y);
          if (only ? c != *only : c == background) continue;
          if (x >= l && x < r && y >= t && y < b) {
            ++inside;
          } else if (outside++ == 0) {
            outsideX = x;
            outsideY = y;
          }
        }
      }
      // The two conditions are tested separately, so one rule can give two messages: a single ink
      // pixel at (17, 33) checked against the box 0 0 10 10 is both missing inside and found
      // outside.
      if (inside == 0) broken += "no ink inside (" + std::to_string(l) + ", " + std::to_string(t) + ")-(" +
                                 std::to_string(r) + ", " + std::to_string(b) + "):" + comment + "\n";
      if (outside != 0)
        broken += std::to_string(outside) + " ink pixels outside (" + std::to_string(l) + ", " + std::to_string(t) +
                  ")-(" + std::to_string(r) + ", " + std::to_string(b) + "), the first at (" + std::to_string(outsideX) +
                  ", " + std::to_string(outsideY) + "):" + comment + "\n";
    } else if (kind == "same") {
      // Each pixel of the area must equal the one dx, dy away. With "same 10 30 20 40 100 0",
      // pixel (17, 33) is compared with (117, 33).
      int L = 0, T = 0, R = 0, B = 0, dx = 0, dy = 0;
      in >> L >> T >> R >> B >> dx >> dy;
      int ink = 0, differ = 0, firstX = -1, firstY = -1;
      for (int y = T; y < B; ++y) {
        for (int x = L; x < R; ++x) {
          const platform::ColorRef c = picture.pixel(x, y);
          // Ink is counted as well because two blank areas are equal too; without this count, a
          // shape that was never drawn would satisfy the rule.
          ink += c != background;
          // differ is raised only when the colours differ, as && does not evaluate its right side
          // otherwise, and the position is kept for the first such pixel alone.
          if (c != picture.pixel(x + dx, y + dy) && differ++ == 0) {
            firstX = x;
            firstY = y;
          }
        }
      }
      const std::string area = "(" + std::to_string(L) + ", " + std::to_string(T) + ")-(" + std::to_string(R) + ", " +
                               std::to_string(B) + ")";
      if (ink == 0) broken += "no ink in " + area + ":" + comment + "\n";
      if (differ != 0)
        broken += std::to_string(differ) + " pixels of " + area + " differ from those " + std::to_string(dx) + ", " +
                  std::to_string(dy) + " away, the first at (" + std::to_string(firstX) + ", " +
                  std::to_string(firstY) + "):" + comment + "\n";
    } else {
      // An unknown kind counts as broken, so a misspelt rule cannot pass unnoticed.
      broken += "unknown rule: " + line + "\n";
    }
  }
  if (count != nullptr) *count = rulesSeen;
  return broken;
}

// ---- The fixture ---------------------------------------------------------------------------------------

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler in force before the test is kept, so that TearDown can put it back.
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    CStringTable::Load();
    // Cleared first, so that CreateNewerGraphicObject is the only factory registered while a test
    // runs.
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
  }
  void TearDown() override {
    // Factories and shared tables are global to the process, so they are emptied here for the next
    // test, whose SetUp registers its factory anew.
    ResetSharedAttributeTables();
    ClearObjectFactories();
    SetMessageBoxSuppression(previousSuppression_);
  }

  // The type ids of the scene that no factory builds. Every scene is made of classes the tree has: a type
  // that cannot be built is a lost factory registration, and the scene fails rather than being passed over.
  std::string UnbuiltTypes(const SceneEntry& entry) {
    std::string unbuilt;
    for (int32_t type : entry.types) {
      // The object is built only to see whether the factory can do it; the unique_ptr deletes it
      // at the end of the loop body.
      std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::Create(type));
      if (!item) unbuilt += " " + std::to_string(type);
    }
    return unbuilt;
  }

  // Reads and draws one form of the scene.
  SceneCanvas Render(const SceneEntry& entry, const Form& form) {
    // The file is copied into the temporary panel because it is read below by its path in the
    // panel's root folder, "\" plus the name.
    const std::string file = entry.name + form.suffix;
    std::filesystem::copy_file(kScenes / file, panel_.root() / file, std::filesystem::copy_options::overwrite_existing);
    // A test calls Render several times, once per form or once per scene, so the shared tables are
    // emptied before each read to keep one picture from depending on the one before.
    ResetSharedAttributeTables();
    // platform::setClock gets a plain pointer, so this function must own the clock until drawing
    // is over. A scene without a time leaves the clock as it is.
    std::unique_ptr<platform::SimClock> clock;
    if (!entry.time.empty()) {
      const std::optional<platform::SystemTime> time = ParseTime(entry.time);
      EXPECT_TRUE(time) << entry.time;
      clock = std::make_unique<platform::SimClock>();
      clock->setUtcOffsetMinutes(0);
      if (time) clock->setWallClock(*time);
      platform::setClock(clock.get());
    }
    // The scene's folder stands for the project folder: images find their pictures there.
    if (std::filesystem::exists(kScenes / "Pictures") && !std::filesystem::exists(panel_.root() / "Pictures")) {
      std::filesystem::copy(kScenes / "Pictures", panel_.root() / "Pictures", std::filesystem::copy_options::recursive);
    }
    ReadProjectFolder(u"\\");
    if (!entry.language.empty()) {
      std::filesystem::copy(kScenes / "Languages", panel_.root() / "Languages",
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
      // The language is loaded before the objects are read and drawn; a return value of 1 means
      // that it was loaded.
      EXPECT_EQ(LoadLanguageFile(platform::fromUtf8(entry.language)), 1) << GetLanguageLoadError();
    }
    SceneObjects scene = ReadSceneObjects(u"\\" + platform::fromUtf8(file), form.encoding);
    EXPECT_EQ(scene.error, "") << file;
    // Rotations come first, then button presses, each in the order of scenes.txt and all before
    // drawing. Every call must report success, so an id that the scene lacks fails the test.
    for (const SceneRotation& rotation : entry.rotations)
      EXPECT_TRUE(RotateSceneObject(*scene.root, rotation)) << file << ": object " << rotation.objectId;
    for (int32_t id : entry.pressed) EXPECT_TRUE(PressSceneButton(*scene.root, id)) << file << ": button " << id;
    SceneCanvas canvas = MakeSceneCanvas(SceneOptions{});
    DrawScene(*scene.root, canvas);
    // The objects go first, while the language and clock they were drawn with are still in place.
    // The global clock pointer must be cleared before the return, because the SimClock is
    // destroyed there and the pointer would otherwise dangle.
    scene.root.reset();
    if (!entry.language.empty()) LoadLanguageFile(u"");
    if (clock) platform::setClock(nullptr);
    return canvas;
  }

  // googletest makes a new fixture for each test, so each test has its own panel, while files
  // copied by several Render calls within one test gather in it.
  qztest::TempPanel panel_;
  MessageBoxSuppression previousSuppression_ = nullptr;
};

// The parameter is only the scene's name; each test looks up the entry by it.
class SceneTest : public RenderTest, public ::testing::WithParamInterface<std::string> {};

// Every form draws the same picture, and a golden scene draws its golden picture.
TEST_P(SceneTest, DrawsItsGoldenPicture) {
  const SceneEntry entry = FindScene(GetParam());
  ASSERT_EQ(UnbuiltTypes(entry), "") << "the factory builds no object of these types";
  SceneCanvas text = Render(entry, kForms[0]);
  ASSERT_TRUE(text.bitmap);
  for (size_t i = 1; i < std::size(kForms); ++i) {
    SceneCanvas other = Render(entry, kForms[i]);
    const Difference d = Compare(*other.bitmap, *text.bitmap);
    EXPECT_EQ(d.count, 0) << entry.name << kForms[i].suffix << " draws otherwise than the text form, first at (" << d.x
                          << ", " << d.y << ")";
  }
  // A scene not marked golden is done here: its forms have been compared with each other, and
  // there is no stored picture to match.
  if (!entry.golden) return;
  const std::filesystem::path golden = kGolden / (entry.name + ".png");
  std::string error;
  // Writing a golden picture ends the test as skipped, not passed, so an update run cannot be
  // mistaken for a successful comparison. The forms have already been compared by then, and a
  // difference between them is still reported.
  if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(kGolden);
    ASSERT_TRUE(platform::savePng(*text.bitmap, nullptr, golden, &error)) << error;
    GTEST_SKIP() << "wrote " << golden;
  }
  platform::BitmapPtr expected = platform::loadPng(golden, &error);
  ASSERT_TRUE(expected) << "no golden picture " << golden << " (" << error
                        << "); run with QZ_UPDATE_GOLDEN=1 and look at it";
  // Sizes must match before Compare, which would otherwise ask a smaller golden picture for pixels
  // it does not have.
  ASSERT_EQ(expected->width(), text.bitmap->width());
  ASSERT_EQ(expected->height(), text.bitmap->height());
  const Difference d = Compare(*text.bitmap, *expected);
  if (d.count != 0) {
    const std::filesystem::path actual = ScratchFolder() / (entry.name + ".png");
    platform::savePng(*text.bitmap, nullptr, actual);
    ADD_FAILURE() << entry.name << ": " << d.count << " pixels differ from " << golden << ", the first at (" << d.x
                  << ", " << d.y << "): " << Hex(d.actual) << " instead of " << Hex(d.expected)
                  << "; the picture drawn: " << actual;
  }
}

// The pixel rules worked out by the scene's generator hold.
TEST_P(SceneTest, ObeysItsPixelRules) {
  const SceneEntry entry = FindScene(GetParam());
  ASSERT_EQ(UnbuiltTypes(entry), "") << "the factory builds no object of these types";
  // One form is enough here, since DrawsItsGoldenPicture already demands that all forms draw
  // alike.
  SceneCanvas canvas = Render(entry, kForms[1]);
  ASSERT_TRUE(canvas.bitmap);
  // Every scene needs a .checks file, golden or not; a missing one fails the test.
  std::ifstream rules(kScenes / (entry.name + ".checks"));
  ASSERT_TRUE(rules) << entry.name << ".checks";
  // The background must be that of the canvas. Render uses default SceneOptions, so the same
  // default is passed here for telling ink from blank pixels.
  const std::string broken = BrokenRules(rules, *canvas.bitmap, SceneOptions{}.background);
  if (!broken.empty()) {
    const std::filesystem::path actual = ScratchFolder() / (entry.name + "-rules.png");
    platform::savePng(*canvas.bitmap, nullptr, actual);
    ADD_FAILURE() << entry.name << " breaks its pixel rules (picture: " << actual << "):\n" << broken;
  }
}

// The scene's name is used as the test's suffix, so that one scene can be chosen with a googletest
// filter.
INSTANTIATE_TEST_SUITE_P(Scenes, SceneTest, ::testing::ValuesIn(SceneNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Every golden picture belongs to a golden scene (no picture is left behind when a scene goes).
TEST_F(RenderTest, EveryGoldenPictureHasItsScene) {
  std::set<std::string> golden;
  for (const SceneEntry& entry : ReadScenes())
    if (entry.golden) golden.insert(entry.name + ".png");
  // An empty set would mean that scenes.txt was not read or marks nothing golden, and with no
  // golden folder the test would then pass without checking anything.
  ASSERT_FALSE(golden.empty());
  // Iterating over a missing folder throws, and where there is no folder there are no pictures
  // left behind.
  if (!std::filesystem::is_directory(kGolden)) return;
  for (const auto& file : std::filesystem::directory_iterator(kGolden))
    EXPECT_TRUE(golden.count(file.path().filename().string())) << file.path() << " belongs to no golden scene";
}

// The checks can fail: a picture with one pixel changed differs from the original, and rules that do not
// hold are reported.
TEST_F(RenderTest, ChecksReportWhatDoesNotHold) {
  SceneCanvas a = MakeSceneCanvas(SceneOptions{});
  SceneCanvas b = MakeSceneCanvas(SceneOptions{});
  ASSERT_TRUE(a.bitmap && b.bitmap);
  EXPECT_EQ(Compare(*a.bitmap, *b.bitmap).count, 0);
  // This is the only pixel of b that is not background, and every expectation below follows from
  // it. The colour is the 010203 of the first rule.
  b.dc->setPixel(17, 33, platform::rgb(1, 2, 3));
  const Difference d = Compare(*b.bitmap, *a.bitmap);
  EXPECT_EQ(d.count, 1);
  EXPECT_EQ(d.x, 17);
  EXPECT_EQ(d.y, 33);
  std::istringstream rules(
      "# comment\n"
      "pixel 17 33 010203  # holds\n"
      "pixel 18 33 000000  # breaks\n"
      "ink 0 0 100 100  10 10 20 40  # holds: the one ink pixel lies in the box\n"
      "ink 0 0 100 100  0 0 10 10  # breaks: the ink lies outside the box\n"
      "ink 200 200 300 300  200 200 300 300  # breaks: no ink at all\n"
      "ink 0 0 100 100  0 0 10 10 FF0000  # breaks: no red ink at all\n"
      "same 10 30 20 40  100 0  # breaks: the area 100 to the right is blank\n"
      "same 110 30 120 40  -100 0  # breaks: no ink in the area itself\n");
  int count = 0;
  const std::string broken = BrokenRules(rules, *b.bitmap, SceneOptions{}.background, &count);
  // Eight rules: the line holding only a comment is not counted.
  EXPECT_EQ(count, 8);
  EXPECT_NE(broken.find("no ink inside (0, 0)-(10, 10):"), std::string::npos) << broken;
  EXPECT_NE(broken.find("1 pixels of (10, 30)-(20, 40) differ from those 100, 0 away, the first at (17, 33)"),
            std::string::npos) << broken;
  EXPECT_NE(broken.find("no ink in (110, 30)-(120, 40)"), std::string::npos) << broken;
  EXPECT_NE(broken.find("pixel (18, 33) is FFFFFF, not 000000"), std::string::npos) << broken;
  EXPECT_NE(broken.find("1 ink pixels outside (0, 0)-(10, 10), the first at (17, 33)"), std::string::npos) << broken;
  EXPECT_NE(broken.find("no ink inside (200, 200)-(300, 300)"), std::string::npos) << broken;
  // A rule's comment is part of its message, and only the two rules that hold carry the word
  // "holds". Finding it would mean that one of them was reported as broken.
  EXPECT_EQ(broken.find("holds"), std::string::npos) << broken;
}

// ---- The render tool -----------------------------------------------------------------------------------

std::string Qzrender() { return (qztest::binDir() / "qzrender").string(); }

// qzrender draws the same picture as the drawing path above, given the scene's options.
TEST_F(RenderTest, ToolWritesThePictureOfEveryScene) {
  // Counts the scenes compared, so that an empty or unreadable scenes.txt fails at the end instead
  // of passing with no work done.
  int drawn = 0;
  for (const SceneEntry& entry : ReadScenes()) {
    ASSERT_EQ(UnbuiltTypes(entry), "") << entry.name << ": the factory builds no object of these types";
    std::vector<std::string> args;
    if (!entry.rotations.empty()) {
      // Builds one option for all rotations, such as "--rotate=3:90:5:-5,4:45:1:2". The text ends
      // in '=' only before the first item, which is how the commas are placed. Both offsets are
      // always written, also when scenes.txt gave none.
      std::string rotate = "--rotate=";
      for (const SceneRotation& r : entry.rotations) {
        if (rotate.back() != '=') rotate += ",";
        rotate += std::to_string(r.objectId) + ":" + std::to_string(r.angle) + ":" + std::to_string(r.pivotOffsetX) +
                  ":" + std::to_string(r.pivotOffsetY);
      }
      args.push_back(rotate);
    }
    if (!entry.pressed.empty()) {
      std::string press = "--press=";
      for (int32_t id : entry.pressed) press += (press.back() == '=' ? "" : ",") + std::to_string(id);
      args.push_back(press);
    }
    if (!entry.time.empty()) args.push_back("--time=" + entry.time);
    if (!entry.language.empty()) args.push_back("--language=" + entry.language);
    const std::filesystem::path out = panel_.root() / "out" / (entry.name + ".png");
    std::filesystem::create_directories(out.parent_path());
    // The tool is given the file in the scenes' own folder, not a copy in the panel. Options come
    // first, then the input and the output.
    args.push_back((kScenes / (entry.name + "-u16.bin")).string());
    args.push_back(out.string());
    const qztest::ProgramRun run = qztest::runProgram(Qzrender(), args);
    ASSERT_EQ(run.code, 0) << entry.name << ": " << run.err;
    EXPECT_NE(run.out.find("objects drawn into 800 x 600 pixels"), std::string::npos) << run.out;
    std::string error;
    platform::BitmapPtr written = platform::loadPng(out, &error);
    ASSERT_TRUE(written) << error;
    // The tool read the UTF-16 form and this draws the text form, so equality here also covers the
    // difference between the forms.
    SceneCanvas expected = Render(entry, kForms[0]);
    EXPECT_EQ(Compare(*written, *expected.bitmap).count, 0) << entry.name;
    ++drawn;
  }
  EXPECT_GT(drawn, 0) << "no scene in " << (kScenes / "scenes.txt");
}

// Size and background options; a stream cut inside a record, an unknown object id to rotate and a bad
// command line are refused without a picture.
TEST_F(RenderTest, ToolOptionsAndRefusals) {
  const std::filesystem::path dir = panel_.root() / "tool";
  std::filesystem::create_directories(dir);
  // A text stream of one rectangle shape (type 10011: the drawable base that draws nothing).
  {
    // The stream is a temporary that is closed at the end of the statement, so the whole file is
    // on disk before the tool starts.
    std::ofstream(dir / "shape.txt") << "10011 7 7 0 10 10 7 0 50 50 9 4 5 0 0\r\n";
  }
  const std::filesystem::path png = dir / "shape.png";
  qztest::ProgramRun run = qztest::runProgram(
      Qzrender(), {"--width=64", "--height=32", "--background=102030", (dir / "shape.txt").string(), png.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string error;
  platform::BitmapPtr picture = platform::loadPng(png, &error);
  ASSERT_TRUE(picture) << error;
  EXPECT_EQ(picture->width(), 64);
  EXPECT_EQ(picture->height(), 32);
  // The shape draws nothing, so the first and last pixels both show the background that was asked
  // for.
  EXPECT_EQ(picture->pixel(0, 0), platform::rgb(0x10, 0x20, 0x30));
  EXPECT_EQ(picture->pixel(63, 31), platform::rgb(0x10, 0x20, 0x30));

  // The rows expect exit code 2 when the command line itself is malformed, and 1 when it is well
  // formed but the picture cannot be made from what it names.
  struct Refusal {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  {
    // The same record as shape.txt, ending after the 50, so the last five numbers are missing.
    std::ofstream(dir / "cut.txt") << "10011 7 7 0 10 10 7 0 50\r\n";
    // A pen (version 300: line colour, style, width, raster operation, background mode) where a drawable belongs.
    std::ofstream(dir / "pen.txt") << "10005 300 10004 1 1 0 0 0 0 1 0 1 1\r\n";
  }
  const std::string cut = (dir / "cut.txt").string(), shape = (dir / "shape.txt").string();
  const std::string out = (dir / "refused.png").string();
  // Each row but the last names the same output file, and every row breaks one thing only: five
  // digits instead of six for the background, month 13, a rotation without an angle, no output
  // file.
  const Refusal refusals[] = {
      {{cut, out}, 1, "object 1"},
      {{(dir / "pen.txt").string(), out}, 1, "(CGraphicPen) is not a screen object that draws"},
      {{"--language=nowhere", shape, out}, 1, "NOWHERE.LNG: the language file cannot be opened"},
      {{"--rotate=99:90", shape, out}, 1, "no object with the object id 99"},
      {{(dir / "missing.txt").string(), out}, 1, "no such file"},
      {{"--width=20000", "--height=20000", shape, out}, 1, "a picture of 20000 x 20000 pixels cannot be made"},
      {{"--width=0", shape, out}, 2, "--width needs a size"},
      {{"--background=12345", shape, out}, 2, "--background needs RRGGBB"},
      {{"--time=2026-13-01T00:00:00", shape, out}, 2, "--time needs"},
      {{"--rotate=1", shape, out}, 2, "--rotate needs"},
      {{"--frobnicate", shape, out}, 2, "unknown option"},
      {{shape}, 2, "one input file and one output file"},
  };
  for (const Refusal& r : refusals) {
    run = qztest::runProgram(Qzrender(), r.args);
    EXPECT_EQ(run.code, r.code) << r.args.front() << ": " << run.err;
    // The message is looked for as a part of the error output, so the text around it may change
    // freely.
    EXPECT_NE(run.err.find(r.message), std::string::npos) << run.err;
    // Checked after every run, because a refused run must not leave a picture behind, not even a
    // partial one.
    EXPECT_FALSE(std::filesystem::exists(out)) << r.args.front();
  }
}

}  // namespace render_golden_test
}  // namespace hmi
