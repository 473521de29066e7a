// Buttons (pressed state, shading, the colours of each style at their pixels, the caption's place), the
// ActiveX placeholder's copies, and the table-lookup object (the entry chosen, its place by alignment, the
// position written to the result tag, repeated values, a missing table).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/objects/control_objects.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/render_scene.h"
#include "hmi/objects/table_lookup_object.h"
#include "hmi/tags/tag.h"
#include "platform/gdi/device_context.h"

namespace hmi {
namespace control_objects_test {

// A cleared scene canvas reads as this colour, so the tests take a white pixel to mean that
// nothing was drawn there.
constexpr platform::ColorRef kWhite = 0xFFFFFF;

platform::ColorRef Rgb(int r, int g, int b) { return platform::rgb(r, g, b); }

// Gives each test its own canvas and buttons of one fixed geometry, so that the pixel positions in
// the tests can be plain numbers.
class ControlObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    canvas_ = MakeSceneCanvas(options_);
    // A fatal assertion in SetUp keeps GoogleTest from running the test body, so the bodies use
    // canvas_.dc without checking it.
    ASSERT_NE(canvas_.dc, nullptr);
  }
  // The mask drops the top byte, so that the result compares equal to a 0x00BBGGRR constant.
  platform::ColorRef Pixel(int x, int y) const { return canvas_.dc->getPixel(x, y) & 0xFFFFFF; }

  // A raised button (style -1) over (10, 10)-(110, 50), edge width 4, grey face.
  static std::unique_ptr<CButtonObject> Button(int16_t style, platform::ColorRef fill = Rgb(128, 128, 128)) {
    auto button = std::make_unique<CButtonObject>(10, 10, 110, 50, 0);
    CGraphicColor color(platform::redOf(fill), platform::greenOf(fill), platform::blueOf(fill));
    CGraphicBrush brush(&color);
    button->SetBrush(&brush);
    // Each edge reaches 4 pixels inwards from its side, so x = 12 and y = 12 probe the left and
    // top edges, x = 108 the right one and y = 48 the bottom one.
    button->SetEdgeWidth(4);
    button->SetStyle(style);
    return button;
  }

  SceneOptions options_;
  SceneCanvas canvas_;
};

TEST_F(ControlObjectsTest, PressingSwapsTheEdgeColoursOnceAndReleasingRestoresThem) {
  CButtonObject button(0, 0, 10, 10, 0);
  button.SetEdgeColors(0x111111, 0x222222, 0x333333);
  EXPECT_EQ(button.GetShadowColor(), 0x111111u);
  EXPECT_EQ(button.GetHighlightColor(), 0x222222u);
  // The second pass presses a button that is already pressed. The colours must come from the
  // released pair each time; swapping the current pair would undo the swap here.
  for (int i = 0; i < 2; ++i) {
    button.SetPressed(1);
    EXPECT_EQ(button.GetShadowColor(), 0x222222u);
    EXPECT_EQ(button.GetHighlightColor(), 0x111111u);
  }
  button.SetPressed(0);
  EXPECT_EQ(button.GetShadowColor(), 0x111111u);
  EXPECT_EQ(button.GetHighlightColor(), 0x222222u);
  EXPECT_EQ(button.GetOutlineColor(), 0x333333u);
}

TEST_F(ControlObjectsTest, ShadingMovesEachChannelBy32UpToWhiteOrDownToBlack) {
  struct Case {
    platform::ColorRef color;
    bool lighter;
    platform::ColorRef expected;
  };
  // Each channel stops on its own: lighter turns (230, 10, 222) into 262, 42 and 254, and the 262
  // is held at 255. White made lighter and black made darker cannot move at all, so these two
  // cases also check that the repeated shading ends.
  for (const Case& c : {Case{kWhite, true, kWhite}, Case{0, false, 0}, Case{Rgb(128, 128, 128), true, Rgb(160, 160, 160)},
                        Case{Rgb(128, 128, 128), false, Rgb(96, 96, 96)}, Case{Rgb(230, 10, 222), true, Rgb(255, 42, 254)},
                        Case{Rgb(230, 10, 33), false, Rgb(198, 0, 1)}, Case{Rgb(20, 20, 20), false, 0}}) {
    // The exact match needs a canvas that can show these colours unchanged, because ShadeColor
    // returns the device's nearest colour.
    EXPECT_EQ(CButtonObject::ShadeColor(*canvas_.dc, c.color, c.lighter), c.expected)
        << std::hex << c.color << " " << c.lighter;
  }
}

// No edge colours are set here: the raised style takes its bevels from the face, 128 + 32 = 160
// for the light side and 128 - 32 = 96 for the dark one. Pressing exchanges the two sides and
// leaves the face alone.
TEST_F(ControlObjectsTest, ARaisedButtonShadesItsFaceAndSwapsTheBevelsWhilePressed) {
  auto button = Button(kButtonRaised);
  const platform::ColorRef light = Rgb(160, 160, 160), dark = Rgb(96, 96, 96), face = Rgb(128, 128, 128);
  for (int pressed = 0; pressed < 2; ++pressed) {
    SCOPED_TRACE(pressed);
    // Without clearing, pixels of the released drawing could pass for those of the pressed one.
    ClearSceneCanvas(canvas_, options_);
    button->SetPressed(pressed);
    button->Draw(*canvas_.dc);
    EXPECT_EQ(Pixel(12, 30), pressed ? dark : light) << "left edge";
    EXPECT_EQ(Pixel(60, 12), pressed ? dark : light) << "top edge";
    EXPECT_EQ(Pixel(108, 30), pressed ? light : dark) << "right edge";
    EXPECT_EQ(Pixel(60, 48), pressed ? light : dark) << "bottom edge";
    EXPECT_EQ(Pixel(60, 30), face) << "face";
    EXPECT_EQ(Pixel(111, 30), kWhite) << "nothing right of the button";
  }
}

TEST_F(ControlObjectsTest, EdgeAndRoundButtonsDrawTheirColoursAndOtherStylesNothing) {
  auto edges = Button(kButtonEdges);
  edges->SetEdgeColors(Rgb(0, 0, 200), Rgb(200, 0, 0), 0);
  edges->Draw(*canvas_.dc);
  EXPECT_EQ(Pixel(12, 30), Rgb(200, 0, 0)) << "top-left edge: highlight";
  EXPECT_EQ(Pixel(108, 30), Rgb(0, 0, 200)) << "bottom-right edge: shadow";
  EXPECT_EQ(Pixel(60, 30), kWhite) << "style 0 draws no face";

  ClearSceneCanvas(canvas_, options_);
  // The second argument is the fill colour. With a black fill and the flag set, both edges must
  // come out black although SetEdgeColors gave them blue and red.
  auto black = Button(kButtonEdges, 0);
  black->SetEdgeColors(Rgb(0, 0, 200), Rgb(200, 0, 0), 0);
  black->SetBlackEdgesOnBlackFill(1);
  black->Draw(*canvas_.dc);
  EXPECT_EQ(Pixel(12, 30), 0u);
  EXPECT_EQ(Pixel(108, 30), 0u);

  ClearSceneCanvas(canvas_, options_);
  auto round = Button(kButtonRound);
  round->SetEdgeColors(Rgb(0, 0, 200), Rgb(0, 200, 0), Rgb(200, 0, 0));
  round->SetShowOnlyPressed(1);
  round->Draw(*canvas_.dc);
  EXPECT_EQ(Pixel(60, 30), kWhite) << "show-only-pressed, released: nothing";
  // The canvas needs no clearing, since the released button drew nothing. Pressing makes the
  // released shadow (0, 0, 200) the highlight, and that is the colour expected on the face.
  round->SetPressed(1);  // the face takes the other colour
  round->Draw(*canvas_.dc);
  EXPECT_EQ(Pixel(60, 30), Rgb(0, 0, 200));
  EXPECT_EQ(Pixel(60, 10), Rgb(200, 0, 0)) << "outline at the top";
  // The working rectangle is filled in by the drawing above; it lies 3 units inside the button, 10
  // + 3 = 13 and 50 - 3 = 47.
  EXPECT_EQ(round->GetInnerRect()[0], 13);
  EXPECT_EQ(round->GetInnerRect()[3], 47);

  ClearSceneCanvas(canvas_, options_);
  // 5 is none of the three known styles, so even the face must stay undrawn.
  auto other = Button(5);
  other->Draw(*canvas_.dc);
  EXPECT_EQ(Pixel(60, 30), kWhite);
}

TEST_F(ControlObjectsTest, TheCaptionLiesByItsAlignmentAndAnUnknownOneStartsAtX1Clipped) {
  auto button = Button(kButtonRaised);
  button->SetCaption(u"IIII");
  // Draws the caption with one alignment and returns the leftmost and rightmost black pixel
  // columns. The bevels and the face are greys (96, 128 and 160), so black can only be caption
  // ink.
  const auto ink = [&](int32_t alignment) {
    ClearSceneCanvas(canvas_, options_);
    button->SetStyle(kButtonRaised);
    button->SetCaptionAlignment(alignment);
    button->Draw(*canvas_.dc);
    // Starting values beyond both ends of the scan: when no ink is found they come back as (1000,
    // -1), which the ASSERT_GT below catches.
    int left = 1000, right = -1;
    // Rows 15 to 44 keep clear of the top and bottom edges; the columns run past the button, so
    // ink that escaped it would be noticed too.
    for (int y = 15; y < 45; ++y) {
      for (int x = 0; x < 200; ++x) {
        if (Pixel(x, y) == 0) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    }
    return std::make_pair(left, right);
  };
  const auto [l0, r0] = ink(0);
  const auto [l1, r1] = ink(1);
  const auto [l2, r2] = ink(2);
  ASSERT_GT(r0, 0) << "the caption draws black ink";
  // An aligned caption stays between the edges, from 10 + 4 = 14 to 110 - 4 = 106.
  EXPECT_GE(l0, 14);
  EXPECT_LT(l0, l1);
  EXPECT_LT(l1, l2);
  EXPECT_LE(r2, 106);
  // 60 is the middle of 10 and 110. The tolerance is needed because ink is measured, and glyphs
  // may have uneven blank margins.
  EXPECT_NEAR((l1 + r1) / 2.0, 60.0, 3.0);
  const auto [l5, r5] = ink(5);
  EXPECT_GE(l5, 10) << "x = 1, clipped to the button";
  // Ink left of 14 lies on the left edge, where the known alignments do not put it; this tells the
  // unknown alignment from alignment 0.
  EXPECT_LT(l5, 14);
}

TEST_F(ControlObjectsTest, CopiesTakeTheirPartsAndLeaveTheRest) {
  CButtonObject button(1, 2, 3, 4, 0, u"Go");
  button.SetEdgeWidth(5);
  button.SetStyle(1);
  button.SetTagName(u"Tag");
  // Clone hands over a new object as a plain base pointer, so the test casts it back and owns it.
  std::unique_ptr<CButtonObject> copy(static_cast<CButtonObject*>(button.Clone()));
  EXPECT_EQ(copy->GetCaption(), u"Go");
  EXPECT_EQ(copy->GetEdgeWidth(), 5);
  // The source has style 1 and a tag name; the copy must show the construction values instead.
  EXPECT_EQ(copy->GetStyle(), kButtonRaised);
  EXPECT_EQ(copy->GetMomentaryTagName(), nullptr);
  button.SetTagName(nullptr);  // changes nothing
  EXPECT_EQ(std::u16string(button.GetMomentaryTagName()), u"Tag");
  // 300 characters are cut to 259. The temporary string is gone after this statement, so the next
  // line also shows that the button holds its own copy.
  button.SetTagName(std::u16string(300, u'x').c_str());
  EXPECT_EQ(std::u16string(button.GetMomentaryTagName()).size(), kControlTextMaxChars);

  CActiveXObject activex(0, 0, 5, 5, 0, u"Ctl", u"Host");
  activex.SetDataPath(u"\\path");
  std::unique_ptr<CActiveXObject> placeholder(static_cast<CActiveXObject*>(activex.Clone()));
  EXPECT_EQ(std::u16string(placeholder->GetControlName()), u"Ctl");
  EXPECT_EQ(std::u16string(placeholder->GetHostText()), u"Host");
  EXPECT_EQ(placeholder->GetDataPath(), nullptr);
  EXPECT_EQ(placeholder->GetBordered(), 1);
}

// ---- The table-lookup object

class Tables : public ILookupObjectTables {
 public:
  // Stands in for the project's tables and counts the searches; the counter is mutable because the
  // search is const. The pointer returned belongs to `tables` and is valid only until that vector
  // is cleared.
  const CLookupObjectTable* FindLookupObjectTable(std::u16string_view name) const override {
    ++lookups;
    for (const auto& table : tables)
      if (table->name == name) return table.get();
    return nullptr;
  }
  // Builds a table with one 20 x 10 rectangle per key, in the order given. The returned reference
  // outlives later additions, since the vector holds pointers and the table itself does not move.
  CLookupObjectTable& Add(std::u16string name, std::initializer_list<double> keys, int32_t clear, int32_t report) {
    auto table = std::make_unique<CLookupObjectTable>();
    table->name = std::move(name);
    table->clearWhenNoMatch = clear;
    table->reportPosition = report;
    for (double key : keys) {
      auto entry = std::make_unique<CLookupObjectEntry>();
      entry->key = entry->second = key;
      entry->object.reset(new CRectangleObjectEx(0, 0, 20, 10, 0));
      table->entries.push_back(std::move(entry));
    }
    tables.push_back(std::move(table));
    return *tables.back();
  }
  std::vector<std::unique_ptr<CLookupObjectTable>> tables;
  mutable int lookups = 0;
};

class TableLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    // The tables are registered globally. The previous pointer is kept and put back in TearDown,
    // because tables_ is destroyed with the fixture.
    previous_ = SetLookupObjectTables(&tables_);
    tag_.SetDataType(kTagTypeAnalog);
    // None of the tests expects 99 as a position, so a tag still at 99 was not written.
    tag_.SetValue(99.0);
  }
  void TearDown() override { SetLookupObjectTables(previous_); }

  Tables tables_;
  ILookupObjectTables* previous_ = nullptr;
  CTag tag_{u"Result"};
};

TEST_F(TableLookupTest, TheMatchingEntryIsShownAndItsPositionWritten) {
  struct Case {
    const char* what;
    std::initializer_list<double> keys;
    int32_t report;
    double value;
    double position;
  };
  // Positions count from 0. With the mark in front, key 3 is at position 3 and is reported as 2;
  // the mark itself, at position 0, is reported as the last of three entries, 3 - 1 = 2. The
  // report flag switches this correction off.
  for (const Case& c : {Case{"report flag: the position as is", {1, 2, 3}, 1, 3.0, 2.0},
                        Case{"no mark: the position", {1, 2, 3}, 0, 2.0, 1.0},
                        Case{"a mark entry: one less", {kLookupFirstEntryMark, 1, 2, 3}, 0, 3.0, 2.0},
                        Case{"the mark entry itself: count - 1", {kLookupFirstEntryMark, 1, 2}, 0,
                             kLookupFirstEntryMark, 2.0}}) {
    SCOPED_TRACE(c.what);
    // Clearing destroys the tables, so each case makes a new lookup object: one from an earlier
    // case would still hold the table it had found.
    tables_.tables.clear();
    tables_.Add(u"T", c.keys, 0, c.report);
    CTableLookupObject object(100, 100, 160, 140, 0);
    object.SetValue(u"T", c.value, &tag_);
    EXPECT_EQ(tag_.GetValue(), c.position);
    ASSERT_NE(object.GetShownObject(), nullptr);
    EXPECT_EQ(object.GetLastValue(), c.value);
  }
}

TEST_F(TableLookupTest, NoMatchClearsOnlyWhenTheTableSaysSoAndARepeatedValueDoesNothing) {
  CLookupObjectTable& table = tables_.Add(u"T", {1, 2, 3}, 1, 1);
  CTableLookupObject object(100, 100, 160, 140, 0);
  object.SetValue(u"T", 2.0, &tag_);
  ASSERT_NE(object.GetShownObject(), nullptr);
  EXPECT_EQ(tag_.GetValue(), 1.0);
  object.SetValue(u"T", 2.5, &tag_);  // no entry: cleared, -1
  EXPECT_EQ(object.GetShownObject(), nullptr);
  EXPECT_EQ(tag_.GetValue(), -1.0);

  // Changed in the table itself, and the object notices because it works on the same table.
  table.clearWhenNoMatch = 0;
  object.SetValue(u"T", 3.0, &tag_);
  object.SetValue(u"T", 7.0, &tag_);  // no entry, no clearing: everything stays
  EXPECT_NE(object.GetShownObject(), nullptr);
  EXPECT_EQ(tag_.GetValue(), 2.0);

  table.entries.clear();  // the same value again: nothing happens, even though the table changed
  tag_.SetValue(55.0);
  object.SetValue(u"T", 7.0, &tag_);
  EXPECT_EQ(tag_.GetValue(), 55.0);
  // Five calls with four different values led to a single search.
  EXPECT_EQ(tables_.lookups, 1) << "the table is looked up once and kept";
}

TEST_F(TableLookupTest, WithoutProjectDataOrTableTheValueIsIgnoredOrOnlyRecorded) {
  CTableLookupObject object(0, 0, 10, 10, 0);
  SetLookupObjectTables(nullptr);
  object.SetValue(u"T", 4.0, &tag_);
  // -1 is the last value of an object that has not recorded one yet.
  EXPECT_EQ(object.GetLastValue(), -1.0) << "no project data: not even recorded";
  SetLookupObjectTables(&tables_);
  // With tables registered but the name unknown, the value is recorded while the shown object and
  // the tag stay as they were.
  object.SetValue(u"Missing", 4.0, &tag_);
  EXPECT_EQ(object.GetLastValue(), 4.0);
  EXPECT_EQ(object.GetShownObject(), nullptr);
  EXPECT_EQ(tag_.GetValue(), 99.0);
  tables_.Add(u"Missing", {5}, 0, 1);
  object.SetValue(u"Missing", 5.0, nullptr);  // a different value looks the name up again
  EXPECT_NE(object.GetShownObject(), nullptr);
}

TEST_F(TableLookupTest, TheEntryIsPlacedByItsAlignment) {
  // Box (100, 100)-(160, 140): 60 x 40; the entry's object 20 x 10, so dx = 40, dy = 30.
  const int32_t expected[10][2] = {{0, 0},   {20, 0},  {40, 0},  {0, 15}, {20, 15},
                                   {40, 15}, {0, 29},  {20, 29}, {39, 29}, {0, 0}};
  // Alignments 0 to 8 run row by row through a 3 x 3 grid, so 4 is the centre at 40 / 2 = 20 and
  // 30 / 2 = 15. The bottom row ends one unit higher, at 29, and 8 is one unit further left as
  // well, at 39. The unknown 9 falls back to the top-left corner.
  for (int32_t alignment = 0; alignment < 10; ++alignment) {
    SCOPED_TRACE(alignment);
    tables_.tables.clear();
    // The alignment has to be set before SetValue, which places the object.
    tables_.Add(u"T", {1}, 0, 1).entries[0]->alignment = alignment;
    CTableLookupObject object(100, 100, 160, 140, 0);
    object.SetValue(u"T", 1.0, nullptr);
    ASSERT_NE(object.GetShownObject(), nullptr);
    EXPECT_EQ(object.GetShownObject()->GetLeft(), 100 + expected[alignment][0]);
    EXPECT_EQ(object.GetShownObject()->GetTop(), 100 + expected[alignment][1]);
    CGraphicRect bounds;
    // The lookup object reports the bounds of what it shows, not those of its own box.
    object.GetBounds(bounds);
    CGraphicRect shown;
    object.GetShownObject()->GetBounds(shown);
    EXPECT_EQ(bounds.GetLeft(), shown.GetLeft());
    EXPECT_EQ(bounds.GetBottom(), shown.GetBottom());
  }
  // An object larger than the box: top-left for 0-5, one unit above or left of it for 6-8.
  for (int32_t alignment : {4, 8}) {
    // The free space is 10 - 20 = -10 and 5 - 10 = -5, and both count as 0. Alignment 4 therefore
    // gives (100, 100), and 8 with its one unit less gives (99, 99).
    tables_.tables.clear();
    tables_.Add(u"T", {1}, 0, 1).entries[0]->alignment = alignment;
    CTableLookupObject small(100, 100, 110, 105, 0);
    small.SetValue(u"T", 1.0, nullptr);
    ASSERT_NE(small.GetShownObject(), nullptr);
    EXPECT_EQ(small.GetShownObject()->GetLeft(), alignment == 8 ? 99 : 100);
    EXPECT_EQ(small.GetShownObject()->GetTop(), alignment == 8 ? 99 : 100);
  }
}

}  // namespace control_objects_test
}  // namespace hmi
