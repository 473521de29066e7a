// Colours, pens, brushes, fonts and their shared tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/attribute_tables.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace attributes_test {

// Clone and CreateFromStream hand back raw pointers that the caller has to delete.
template <class T>
using Owned = std::unique_ptr<T>;

// The program's own string resources as the shipped program holds them: face names 500-509, pattern names
// 600-629.
const char16_t* ShippedLocalText(uint32_t id) {
  // Built on the first call. The values point to string literals, so the returned pointers stay
  // valid for the whole run.
  static const std::map<uint32_t, const char16_t*> texts = [] {
    std::map<uint32_t, const char16_t*> t = {
        {500, u"system"}, {501, u"system"}, {507, u"Roman"}, {508, u"Modern"}, {509, u"Script"}};
    // These names are one space, not empty. That matters for family 2, which asks for the face " "
    // once the tables are loaded instead of falling back to "system".
    for (uint32_t id = 502; id <= 506; ++id) t[id] = u" ";
    // The index is the brush style. Styles 0-2 are not pattern styles, and their blank names match
    // no pattern record.
    const char16_t* patterns[] = {u" ",        u" ",         u" ",        u"ten",        u"fifteen",
                                  u"thirty",   u"fifty",     u"seventy",  u"eightyfive", u"horizontal",
                                  u"thinHorz", u"Vertical",  u"ThinVert", u"Diagonal",   u"ThinDiag",
                                  u"Hatch",    u"ThinHatch", u"Pebble",   u"ThinPebble", u"Brick"};
    // Of the custom styles, 20-24 start as "ten" and 25-29 start blank, so the latter have no
    // bitmap until one is set.
    for (uint32_t style = 0; style < 30; ++style)
      t[600 + style] = style < 20 ? patterns[style] : style < 25 ? u"ten" : u" ";
    return t;
  }();
  auto it = texts.find(id);
  return it != texts.end() ? it->second : u"";
}

// The tables, text source, object factories, message suppression and default text height are
// global, so the fixture brings them to a known state before a test. The tables start unloaded; a
// test that needs names or pattern bitmaps calls LoadSharedAttributeTables itself.
class AttributesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 1; });
    CStringTable::Load();
    ResetSharedAttributeTables();
    previousSource_ = SetLocalTextSource(&ShippedLocalText);
    // Clearing first keeps registrations from piling up from one test to the next.
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    ClearObjectReadFailure();
    // Fonts take this height when they are constructed, so a test that checks a default height
    // sets its own first.
    SetDefaultTextHeight(0);
  }
  void TearDown() override {
    // Empties the tables so that names taken from the test's source do not reach a later test.
    ResetSharedAttributeTables();
    SetLocalTextSource(previousSource_);
    ClearObjectFactories();
    SetMessageBoxSuppression(previousSuppression_);
  }

  // Writes `content` as a panel file and reads one object from it.
  template <class T>
  Owned<T> ReadOne(const std::string& content, const std::string& name = "Obj.txt") {
    Write(name, content);
    // The name is widened one char at a time, which is right for ASCII names only.
    CProjectFile file(u"\\" + std::u16string(name.begin(), name.end()));
    EXPECT_TRUE(file.IsOpen());
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(file);
    T* typed = dynamic_cast<T*>(item);
    // An object of another type would be lost once the cast gives null, so it is deleted here. The
    // caller sees null, as it does for a failed read.
    if (item != nullptr && typed == nullptr) delete item;
    return Owned<T>(typed);
  }
  void Write(const std::string& name, const std::string& content) {
    // Binary mode keeps the bytes of binary records unchanged, and truncation lets a test reuse a
    // file name.
    std::ofstream out(panel_.root() / name, std::ios::binary | std::ios::trunc);
    out << content;
  }
  static std::string Le32(int32_t v) {
    std::string s(4, '\0');
    // Low byte first: 10004 is 0x2714 and becomes 14 27 00 00. The unsigned cast gives a negative
    // value its two's complement bytes, so -1 is four times FF.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
  }

  qztest::TempPanel panel_;
  MessageBoxSuppression previousSuppression_ = nullptr;
  LocalTextSource previousSource_ = nullptr;
};

// A colour record: attribute version, colour version, red, blue, green, flags.
std::string ColorRecord(int r, int g, int b, int flags = 0) {
  // Takes red, green, blue but writes blue before green: (10, 20, 30) gives "10004 1 2 10 30 20 0
  // ". The trailing space lets records and further fields be joined directly.
  return "10004 1 2 " + std::to_string(r) + " " + std::to_string(b) + " " + std::to_string(g) + " " +
         std::to_string(flags) + " ";
}

void ExpectRgb(const CGraphicColor* color, int32_t r, int32_t g, int32_t b) {
  // A failed assertion leaves this helper alone; the calling test goes on.
  ASSERT_NE(color, nullptr);
  // Starting at -1 makes a component that GetRGB leaves unwritten show up, except where -1 is the
  // expected value.
  int32_t red = -1, green = -1, blue = -1;
  color->GetRGB(red, green, blue);
  EXPECT_EQ(red, r);
  EXPECT_EQ(green, g);
  EXPECT_EQ(blue, b);
}

// ---- Colours ---------------------------------------------------------------------------------------------

TEST_F(AttributesTest, ColourValueFollowsComponentsAndFlags) {
  struct Case {
    CGraphicColor color;
    uint32_t value;
  };
  // One argument is a palette index from 0 to 7; three are red, green and blue. The value holds
  // red in the low byte, so (0x12, 0x34, 0x56) gives 0x00563412, and a red of 300, which is 0x12C,
  // leaves 0x2C.
  Case cases[] = {
      {CGraphicColor(0), 0x00000000},
      {CGraphicColor(1), 0x00FFFFFF},
      {CGraphicColor(2), 0x000000FF},
      {CGraphicColor(5), 0x00FFFF00},
      {CGraphicColor(7), 0x0000FFFF},
      {CGraphicColor(8), 0x00000000},  // outside the palette: black
      {CGraphicColor(-1), 0x00000000},
      {CGraphicColor(0x12, 0x34, 0x56), 0x00563412},
      {CGraphicColor(300, 0, 0), 0x0000002C},             // a red above 255 stays in its byte
      {CGraphicColor(1, 2, 3, 9, 0xABCDEF), 0x00ABCDEF},  // taken over unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(c.color.GetColorRef(), c.value);

  CGraphicColor color(10, 20, 30);
  // The low byte of the flags is kept and becomes the top byte of the value. The components 10,
  // 20, 30 are 0A, 14, 1E, which gives 0xFF1E140A.
  color.SetFlags(0x1FF);
  EXPECT_EQ(color.GetPaletteFlags(), 0xFF);
  EXPECT_EQ(color.GetColorRef(), 0xFF1E140Au);
  // New components leave the flags in place, so the top byte is still FF.
  color.SetRGB(1, 2, 3);
  EXPECT_EQ(color.GetColorRef(), 0xFF030201u);
  // Copying from null changes nothing in a colour. A font differs: its CopyFrom releases the GDI
  // font even for null.
  color.CopyFrom(nullptr);
  EXPECT_EQ(color.GetColorRef(), 0xFF030201u);
  Owned<CGraphicColor> clone(color.Clone());
  ExpectRgb(clone.get(), 1, 2, 3);
  EXPECT_EQ(clone->GetPaletteFlags(), 0xFF);
  EXPECT_EQ(clone->GetColorRef(), color.GetColorRef());

  // The abstract base: no state, no clone, its record is one int32.
  CGraphicAttribute attribute;
  EXPECT_EQ(attribute.Clone(), nullptr);
  int32_t r = 7, g = 8, b = 9;
  attribute.GetRGB(r, g, b);
  // GetRGB of the base leaves its arguments alone, so 7 + 8 + 9 is still 24.
  EXPECT_EQ(r + g + b, 24);
}

TEST_F(AttributesTest, ColourRecordReadsInBothForms) {
  Owned<CGraphicColor> text = ReadOne<CGraphicColor>(ColorRecord(300, -1, 7, 0x101));
  ASSERT_TRUE(text);
  ExpectRgb(text.get(), 300, -1, 7);  // the fields keep what was read
  EXPECT_EQ(text->GetPaletteFlags(), 1);
  // The components are cut to bytes in the value alone: 300 gives 2C, -1 gives FF, 7 gives 07, and
  // the flags 0x101 give 01 at the top.
  EXPECT_EQ(text->GetColorRef(), 0x0107FF2Cu);

  // The fields are the type id, two version words, red, blue, green and flags. The version words
  // differ from those ColorRecord writes, and the record is still accepted.
  const std::string binary = Le32(10004) + Le32(5) + Le32(6) + Le32(10) + Le32(30) + Le32(20) + Le32(0);
  Owned<CGraphicColor> bin = ReadOne<CGraphicColor>(binary, "Obj.bin");
  ASSERT_TRUE(bin);
  ExpectRgb(bin.get(), 10, 20, 30);
  EXPECT_EQ(bin->GetColorRef(), 0x001E140Au);
}

// ---- Pens ------------------------------------------------------------------------------------------------

TEST_F(AttributesTest, DefaultPenIsBlackOnePixelSolidCopyPenTransparent) {
  CGraphicPen pen;
  ExpectRgb(pen.GetColor(), 0, 0, 0);
  ExpectRgb(pen.GetBackColor(), 255, 255, 255);
  // GDI draws a pen of width 0 one pixel wide.
  EXPECT_EQ(pen.GetWidth(), 0);
  EXPECT_EQ(pen.GetStyle(), 1);
  // The pen stores indexes into small tables, not GDI values, so the checks go through the
  // functions that map them.
  EXPECT_EQ(GetRasterOpValue(pen.GetRasterOp()), platform::kRop2CopyPen);
  EXPECT_EQ(GetBackModeValue(pen.GetBackMode()), int32_t(platform::BkMode::Transparent));
  const platform::PenPtr handle = pen.GetHandle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->style(), platform::PenStyle::Solid);
  EXPECT_EQ(handle->width(), 0);
  EXPECT_EQ(handle->color(), 0u);
}

TEST_F(AttributesTest, PenTablesMapEveryIndexAndDefaultOutsideThem) {
  // The left column is the stored index, the right one the GDI value. Index 3 is the null pen, 5
  // in GDI; the indexes 4 and -1, on either side of the table, fall back to solid.
  const int32_t styles[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 5}, {4, 0}, {-1, 0}};
  for (const auto& s : styles) EXPECT_EQ(GetPenStyleValue(s[0]), s[1]) << s[0];
  // Indexes 9 and -1 lie outside the table and give 13, the copy-pen operation, as indexes 0 and 1
  // do.
  const int32_t rops[][2] = {{0, 13}, {1, 13}, {2, 9},  {3, 15}, {4, 7},  {5, 6},
                             {6, 8},  {7, 2},  {8, 10}, {9, 13}, {-1, 13}};
  for (const auto& r : rops) EXPECT_EQ(GetRasterOpValue(r[0]), r[1]) << r[0];
  const int32_t modes[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {-5, 1}};
  for (const auto& m : modes) EXPECT_EQ(GetBackModeValue(m[0]), m[1]) << m[0];
}

TEST_F(AttributesTest, PenRecordNormalisesStyleAndRasterOperation) {
  struct Case {
    int style, rop;
    int32_t wantStyle, wantRop;
    platform::PenStyle gdi;
  };
  // Reading keeps styles 0-2 and raster operations 0-8; other values become index 1. A pair of 7
  // and 9 is stored as 1 and 1, while 2 and 4 pass unchanged. The two fields are corrected
  // independently: 3 and 2 become 1 and 2.
  const Case cases[] = {
      {0, 0, 0, 0, platform::PenStyle::Solid},   {1, 8, 1, 8, platform::PenStyle::Solid},
      {2, 4, 2, 4, platform::PenStyle::Dash},    {3, 2, 1, 2, platform::PenStyle::Solid},
      {4, 3, 1, 3, platform::PenStyle::Solid},   {5, 5, 1, 5, platform::PenStyle::Solid},
      {6, 6, 1, 6, platform::PenStyle::Solid},   {7, 9, 1, 1, platform::PenStyle::Solid},
      {-1, -1, 1, 1, platform::PenStyle::Solid}, {100, 12, 1, 1, platform::PenStyle::Solid},
  };
  for (const Case& c : cases) {
    // After the two colours come style, width, raster operation and background mode. Width 3 and
    // mode 2 are the same in each case, so a shifted field would show.
    Owned<CGraphicPen> pen =
        ReadOne<CGraphicPen>("10005 301 " + ColorRecord(255, 0, 0) + ColorRecord(0, 0, 9) +
                             std::to_string(c.style) + " 3 " + std::to_string(c.rop) + " 2");
    ASSERT_TRUE(pen) << c.style;
    EXPECT_EQ(pen->GetStyle(), c.wantStyle) << c.style;
    EXPECT_EQ(pen->GetRasterOp(), c.wantRop) << c.rop;
    EXPECT_EQ(pen->GetWidth(), 3);
    EXPECT_EQ(pen->GetBackMode(), 2);
    ExpectRgb(pen->GetColor(), 255, 0, 0);
    ExpectRgb(pen->GetBackColor(), 0, 0, 9);
    EXPECT_EQ(pen->GetHandle()->style(), c.gdi) << c.style;
    EXPECT_EQ(pen->GetHandle()->color(), 0x0000FFu);
  }
  // Style 3 set by code (not read) is the null pen.
  CGraphicPen pen;
  // The setter stores the value as given; the correction made for a record does not apply here.
  pen.SetStyle(3);
  EXPECT_EQ(pen.GetHandle()->style(), platform::PenStyle::Null);
}

TEST_F(AttributesTest, VersionThreeHundredRecordsCarryOneColour) {
  // The fields after the single colour are style, width, raster operation and background mode. The
  // background colour is absent and keeps the white of a new pen.
  Owned<CGraphicPen> pen = ReadOne<CGraphicPen>("10005 300 " + ColorRecord(1, 2, 3) + "2 4 3 0");
  ASSERT_TRUE(pen);
  ExpectRgb(pen->GetColor(), 1, 2, 3);
  ExpectRgb(pen->GetBackColor(), 255, 255, 255);
  EXPECT_EQ(pen->GetStyle(), 2);
  EXPECT_EQ(pen->GetWidth(), 4);
  EXPECT_EQ(pen->GetRasterOp(), 3);
  // The mode is kept as read, although GetBackModeValue turns 0 into 1, the transparent mode.
  EXPECT_EQ(pen->GetBackMode(), 0);

  Owned<CGraphicBrush> brush = ReadOne<CGraphicBrush>("10007 300 " + ColorRecord(4, 5, 6) + "15");
  ASSERT_TRUE(brush);
  ExpectRgb(brush->GetForeColor(), 4, 5, 6);
  ExpectRgb(brush->GetBackColor(), 255, 255, 255);
  EXPECT_EQ(brush->GetStyle(), 15);
}

TEST_F(AttributesTest, ColoursAreCopiedNeverShared) {
  // A colour handed back to its own owner: the copy is taken before the old colour goes.
  CGraphicPen pen(nullptr, nullptr);
  CGraphicColor red(255, 0, 0);
  pen.SetColor(&red);
  pen.SetColor(pen.GetColor());
  pen.SetBackColor(pen.GetBackColor());
  ExpectRgb(pen.GetColor(), 255, 0, 0);
  EXPECT_NE(pen.GetColor(), &red);
  // Copying a pen onto itself has the same hazard as above: the source colours must not be deleted
  // before they are copied.
  pen.CopyFrom(&pen);
  ExpectRgb(pen.GetColor(), 255, 0, 0);

  CGraphicBrush brush;
  brush.SetForeColor(brush.GetForeColor());
  brush.SetBackColor(brush.GetBackColor());
  brush.CopyFrom(&brush);
  ExpectRgb(brush.GetForeColor(), 255, 255, 255);

  CGraphicFont font;
  font.SetTextColor(font.GetTextColor());
  font.SetBackColor(font.GetBackColor());
  font.CopyFrom(&font);
  ExpectRgb(font.GetTextColor(), 0, 0, 0);

  // A clone owns its own colours: colouring it leaves the original, and the shared default pen, alone.
  const CGraphicPen* shared = GetDefaultPen();
  // The default pen is shared, so code that wants to change it has to work on a clone.
  Owned<CGraphicPen> clone(shared->Clone());
  EXPECT_NE(clone->GetColor(), shared->GetColor());
  EXPECT_NE(clone->GetBackColor(), shared->GetBackColor());
  clone->SetColor(&red);
  clone->SetWidth(4);
  ExpectRgb(shared->GetColor(), 0, 0, 0);
  EXPECT_EQ(shared->GetWidth(), 0);
  ExpectRgb(clone->GetColor(), 255, 0, 0);

  // Clone and CopyFrom take every field the record holds.
  CGraphicPen source(&red, &red);
  // These values differ from a new pen's, so a field that a copy leaves out would change the dump.
  source.SetStyle(2);
  source.SetWidth(7);
  source.SetRasterOp(4);
  source.SetBackMode(2);
  Owned<CGraphicPen> copy(source.Clone());
  CGraphicPen copied;
  copied.CopyFrom(&source);
  for (const CGraphicPen* p :
       {static_cast<const CGraphicPen*>(copy.get()), static_cast<const CGraphicPen*>(&copied)}) {
    // Equal dumps together with different colour pointers mean equal contents held in separate
    // objects.
    EXPECT_EQ(DumpObject(p), DumpObject(&source));
    EXPECT_NE(p->GetColor(), source.GetColor());
  }
}

TEST_F(AttributesTest, GdiObjectsAreCachedUntilAPropertyChanges) {
  // The three classes drop their cached GDI object at different points. A pen drops it on a change
  // of either colour and a brush on a new fill colour, but a brush keeps it on a new style, and a
  // font keeps it on new colours.
  CGraphicPen pen;
  const platform::PenPtr first = pen.GetHandle();
  EXPECT_EQ(pen.GetHandle(), first);
  CGraphicColor blue(0, 0, 255);
  pen.SetColor(&blue);
  EXPECT_FALSE(pen.HasHandle());
  // Blue is the third byte of a GDI colour, so (0, 0, 255) reads 0xFF0000.
  EXPECT_EQ(pen.GetHandle()->color(), 0xFF0000u);
  pen.SetBackColor(&blue);
  EXPECT_FALSE(pen.HasHandle());

  CGraphicBrush brush;
  const platform::BrushPtr solid = brush.GetHandle();
  ASSERT_TRUE(solid);
  brush.SetStyle(2);  // the caller releases: the handle stays until then
  EXPECT_EQ(brush.GetHandle(), solid);
  brush.ReleaseHandle();
  // Style 2 is the hollow brush and uses the stock object instead of creating one.
  EXPECT_EQ(brush.GetHandle(), platform::stockBrush(platform::StockObject::NullBrush));
  brush.SetForeColor(&blue);
  EXPECT_FALSE(brush.HasHandle());

  CGraphicFont font;
  const platform::FontPtr handle = font.GetHandle();
  font.SetTextColor(&blue);  // colours do not shape the GDI font
  font.SetBackColor(&blue);
  EXPECT_EQ(font.GetHandle(), handle);
  CGraphicFont other;
  font.CopyFrom(&other);
  EXPECT_FALSE(font.HasHandle());
  EXPECT_EQ(font.IsCopied(), 1);
  // Creates the GDI font again, so that the copy from null below has something to release.
  font.GetHandle();
  font.CopyFrom(nullptr);  // releases even for null
  EXPECT_FALSE(font.HasHandle());
}

// ---- Brushes and fill patterns ---------------------------------------------------------------------------

TEST_F(AttributesTest, DefaultBrushIsWhiteSolid) {
  CGraphicBrush brush;
  ExpectRgb(brush.GetForeColor(), 255, 255, 255);
  ExpectRgb(brush.GetBackColor(), 255, 255, 255);
  EXPECT_EQ(brush.GetStyle(), 1);
  EXPECT_EQ(brush.GetSecondStyleWord(), 1);
  const platform::BrushPtr handle = brush.GetHandle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->style(), platform::BrushStyle::Solid);
  EXPECT_EQ(handle->color(), 0xFFFFFFu);
}

TEST_F(AttributesTest, BrushKindsFollowTheStyle) {
  // Kind 0 is solid, 1 hollow and 3 a pattern. The pattern styles run from 3 to 29; 30 and -1
  // count as solid.
  const int32_t kinds[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 3}, {19, 3}, {29, 3}, {30, 0}, {-1, 0}};
  for (const auto& k : kinds) EXPECT_EQ(GetBrushKind(k[0]), k[1]) << k[0];

  CGraphicColor green(0, 255, 0);
  CGraphicBrush brush(&green);
  brush.SetStyle(5);
  // A pattern style without a bitmap gives a null handle and no solid substitute, so callers have
  // to expect null.
  EXPECT_FALSE(brush.GetHandle());  // no pattern bitmaps before the tables are loaded
  LoadSharedAttributeTables();
  // Drops the earlier result, so that the next GetHandle is built from the tables loaded just now.
  brush.ReleaseHandle();
  const platform::BrushPtr pattern = brush.GetHandle();
  ASSERT_TRUE(pattern) << "the fill-pattern pictures beside the text catalogue";
  EXPECT_EQ(pattern->style(), platform::BrushStyle::Pattern);
  EXPECT_TRUE(pattern->patternMonochrome());  // painted in the context's text and background colours
  // An 8 by 8 pattern gives 64 entries, one per pixel. An entry of 0 is painted in the text colour
  // of the context.
  ASSERT_EQ(pattern->pattern().size(), 64u);
  // Style 5 is "thirty": 19 of the 64 pixels in the fill colour (the 0 bits).
  EXPECT_EQ(std::count(pattern->pattern().begin(), pattern->pattern().end(), 0u), 19);

  // Each brush gets its own GDI brush over the shared bitmap.
  CGraphicBrush twin(&green);
  twin.SetStyle(5);
  // The brushes differ as objects while their pixels are equal.
  EXPECT_NE(twin.GetHandle(), pattern);
  EXPECT_EQ(twin.GetHandle()->pattern(), pattern->pattern());

  // A style outside the table (set by code) draws as the default solid brush.
  brush.SetStyle(77);
  brush.ReleaseHandle();
  EXPECT_EQ(brush.GetHandle()->style(), platform::BrushStyle::Solid);
  // The solid brush takes the fill colour: green (0, 255, 0) is 0x00FF00.
  EXPECT_EQ(brush.GetHandle()->color(), 0x00FF00u);
}

TEST_F(AttributesTest, FillPatternNamesMatchWithoutRegardToCase) {
  // The name has to match in full: "Bricks" is longer than a table name and "Bric" shorter, and
  // both give 0. The single space stands in the string resources for styles without a pattern, so
  // it must give 0 as well.
  const std::pair<std::u16string, int32_t> cases[] = {
      {u"thinHorz", 20236},
      {u"THINHORZ", 20236},
      {u"thinhorz", 20236},
      {u"StarMark", 20244},
      {u"Vertical", 20223},
      {u"qmark", 20231},
      {u"ten", 20233},
      {u"", 0},
      {u"Bricks", 0},
      {u"Bric", 0},
      {u" ", 0},
  };
  for (const auto& [name, id] : cases)
    EXPECT_EQ(FindFillPatternId(name), id) << std::string(name.begin(), name.end());
  FillPatternEntry entry;
  EXPECT_EQ(FindFillPatternId(entry), 0);
  entry.kind = FillPatternEntry::Kind::kId;
  // The id is one that the table holds, so the 0 below comes from the kind of the entry and not
  // from an unknown id.
  entry.id = 20233;
  EXPECT_EQ(FindFillPatternId(entry), 0);  // an id entry has no name
}

TEST_F(AttributesTest, OnlyCustomStylesTakeAPattern) {
  LoadSharedAttributeTables();
  // Holding the pointer lets the test see that the refused calls left the very same bitmap in
  // place, not an equal one loaded again.
  const platform::BitmapPtr brick = GetFillPatternBitmap(19);
  ASSERT_TRUE(brick);
  // Styles 19 and 30 are the nearest ones outside the custom range 20-29, and -1 tries the
  // overload that takes an id.
  SetFillPattern(19, u"Hatch");
  SetFillPattern(30, u"Hatch");
  SetFillPattern(-1, uint16_t(20228));
  EXPECT_EQ(GetFillPatternName(19).name, u"Brick");
  EXPECT_EQ(GetFillPatternBitmap(19), brick);
  EXPECT_EQ(GetFillPatternName(30).kind, FillPatternEntry::Kind::kEmpty);

  SetFillPattern(22, u"brick");
  EXPECT_EQ(GetFillPatternName(22).kind, FillPatternEntry::Kind::kName);
  // The entry keeps the caller's spelling; the lookup ignores case and finds the record "Brick".
  EXPECT_EQ(GetFillPatternName(22).name, u"brick");
  ASSERT_TRUE(GetFillPatternBitmap(22));
  EXPECT_EQ(GetFillPatternBitmap(22)->width(), 8);
  SetFillPattern(23, uint16_t(20231));  // by id: the id names the bitmap
  EXPECT_EQ(GetFillPatternName(23).kind, FillPatternEntry::Kind::kId);
  EXPECT_EQ(GetFillPatternName(23).id, 20231);
  EXPECT_TRUE(GetFillPatternBitmap(23));
  // Style 24 started as "ten" and had a bitmap. The unknown name gives id 0, so that bitmap is
  // dropped and not kept.
  SetFillPattern(24, u"No such pattern");
  EXPECT_FALSE(GetFillPatternBitmap(24));  // nothing reported
  // The id is within the 16-bit range, so the resource module is asked, but it has no such bitmap.
  SetFillPattern(25, uint16_t(1));
  EXPECT_FALSE(GetFillPatternBitmap(25));
}

TEST_F(AttributesTest, BrushRecordReplacesTheCustomPatternOfItsStyle) {
  LoadSharedAttributeTables();
  // This brush is created before the record is read, to show that reading one brush changes what
  // another of the same style draws.
  CGraphicBrush before;
  before.SetStyle(22);
  const platform::BrushPtr ten = before.GetHandle();  // styles 20-24 start as "ten"
  ASSERT_TRUE(ten);
  // The pattern "ten" has 6 pixels in the fill colour; "Brick", checked further down, has 22, so
  // the count tells the two apart.
  EXPECT_EQ(std::count(ten->pattern().begin(), ten->pattern().end(), 0u), 6);

  // Style 22 is custom, so the record goes on after it: the 0 announces a pattern name, which
  // follows in quotes.
  Owned<CGraphicBrush> read =
      ReadOne<CGraphicBrush>("10007 301 " + ColorRecord(1, 2, 3) + ColorRecord(4, 5, 6) + "22 0 \"BRICK\"");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->GetStyle(), 22);
  ExpectRgb(read->GetForeColor(), 1, 2, 3);
  ExpectRgb(read->GetBackColor(), 4, 5, 6);
  EXPECT_EQ(GetFillPatternName(22).name, u"BRICK");
  // Every brush of that style draws the new pattern from its next GDI brush on.
  before.ReleaseHandle();
  const platform::BrushPtr brick = before.GetHandle();
  ASSERT_TRUE(brick);
  EXPECT_EQ(std::count(brick->pattern().begin(), brick->pattern().end(), 0u), 22);

  // By resource id (low 16 bits), in the binary form.
  const std::string binary = Le32(10007) + Le32(301) + Le32(10004) + Le32(1) + Le32(1) + Le32(9) + Le32(9) +
                             Le32(9) + Le32(0) + Le32(10004) + Le32(1) + Le32(1) + Le32(0) + Le32(0) +
                             Le32(0) + Le32(0) + Le32(27) + Le32(5) + Le32(0x70000 + 20244);
  Owned<CGraphicBrush> byId = ReadOne<CGraphicBrush>(binary, "Brush.bin");
  ASSERT_TRUE(byId);
  EXPECT_EQ(GetFillPatternName(27).kind, FillPatternEntry::Kind::kId);
  EXPECT_EQ(GetFillPatternName(27).id, 20244);
  EXPECT_TRUE(GetFillPatternBitmap(27));

  // A brush of style 19 carries no pattern and never changes the tables.
  const FillPatternEntry entry19 = GetFillPatternName(19);
  // The colour after style 19 is extra data. The brush ends at its style, so those values must not
  // be taken as a pattern.
  Owned<CGraphicBrush> plain = ReadOne<CGraphicBrush>("10007 301 " + ColorRecord(1, 1, 1) +
                                                      ColorRecord(2, 2, 2) + "19 " + ColorRecord(7, 7, 7));
  ASSERT_TRUE(plain);
  EXPECT_EQ(GetFillPatternName(19).name, entry19.name);
  EXPECT_EQ(GetFillPatternName(22).name, u"BRICK");
}

TEST_F(AttributesTest, BrushStyleOutsideTheTableReadsAsTheDefault) {
  // 30 is the first style past the table. The record stops after the style, so a reader that went
  // on to look for a pattern would run into the end of the file.
  for (int style : {30, 31, -3, 1000}) {
    Owned<CGraphicBrush> brush = ReadOne<CGraphicBrush>("10007 301 " + ColorRecord(1, 2, 3) +
                                                        ColorRecord(4, 5, 6) + std::to_string(style));
    ASSERT_TRUE(brush) << style;
    EXPECT_EQ(brush->GetStyle(), 1) << style;
  }
}

// ---- Fonts -----------------------------------------------------------------------------------------------

TEST_F(AttributesTest, DefaultFontIsBlackOnWhiteSystemTransparent) {
  // The height has to be set before the font is constructed, as the constructor takes it over.
  SetDefaultTextHeight(17);
  CGraphicFont font;
  ExpectRgb(font.GetTextColor(), 0, 0, 0);
  ExpectRgb(font.GetBackColor(), 255, 255, 255);
  EXPECT_EQ(font.GetFamily(), 1);
  EXPECT_EQ(font.GetHeight(), 17);
  EXPECT_EQ(font.GetBackMode(), 1);
  EXPECT_EQ(font.GetSpareWord(), 1);
  EXPECT_EQ(font.GetStyleBits(), 0);
  EXPECT_EQ(font.IsCopied(), 0);
  const platform::LogFont lf = font.GetHandle()->logFont();
  // The GDI height is the stored height with its sign turned: 17 becomes -17.
  EXPECT_EQ(lf.height, -17);
  EXPECT_EQ(lf.weight, 400);
  EXPECT_EQ(lf.faceNameString(), u"system");
  EXPECT_EQ(lf.pitchAndFamily, 0);
}

TEST_F(AttributesTest, FamilyChoosesPitchOrFaceName) {
  struct Case {
    int32_t family;
    uint8_t pitch;
    std::u16string face;        // before the tables are loaded
    std::u16string loadedFace;  // after
  };
  // Families 3, 4, 5, 7, 9 and 10 choose the font by the pitch byte and leave the face empty; the
  // others here choose it by face name. An empty table entry turns into "system". Loading changes
  // the result for family 2 alone, because its resource is a space and not empty.
  const Case cases[] = {
      {0, 0, u"system", u"system"},  {1, 0, u"system", u"system"},  {2, 0, u"system", u" "},
      {3, 0x21, u"", u""},           {4, 0x31, u"", u""},           {5, 0x12, u"", u""},
      {7, 0x22, u"", u""},           {9, 0x32, u"", u""},           {10, 0x42, u"", u""},
      {11, 0, u"system", u"system"}, {12, 0, u"system", u"system"}, {20, 0, u"system", u"system"},
  };
  // The unloaded pass has to come first: once loaded, the tables stay so for the rest of the test.
  for (bool loaded : {false, true}) {
    if (loaded) LoadSharedAttributeTables();
    for (const Case& c : cases) {
      CGraphicFont font;
      font.SetFamily(c.family);
      const platform::LogFont lf = font.MakeLogFont();
      EXPECT_EQ(lf.pitchAndFamily, c.pitch) << c.family;
      EXPECT_EQ(lf.faceNameString(), loaded ? c.loadedFace : c.face) << c.family << " loaded " << loaded;
      EXPECT_EQ(lf.charSet, 0);
    }
  }
  EXPECT_EQ(GetFontFaceName(7), u"Roman");  // loaded, though its pitch byte chooses the font
  SetFontFaceName(12, u"Tahoma");
  SetFontFaceName(5, u"Tahoma");  // not a custom family: no change
  EXPECT_EQ(GetFontFaceName(5), u" ");
  CGraphicFont font;
  font.SetFamily(12);
  // MakeLogFont looks the face up on each call, so the same font object follows the changes to the
  // table.
  EXPECT_EQ(font.MakeLogFont().faceNameString(), u"Tahoma");
  SetFontFaceName(12, nullptr);
  EXPECT_EQ(font.MakeLogFont().faceNameString(), u"system");
}

TEST_F(AttributesTest, StyleBitsShapeTheGdiFont) {
  struct Case {
    int32_t bits, weight;
    uint8_t italic, underline, strikeOut;
  };
  // Bit 0x01 makes the weight 700 and 0x04 strikes out; 0x02 and 0x08 together give italic and
  // underline. So 0x0B, the sum of 1, 2 and 8, is bold, italic and underlined. The bits from 0x10
  // up have no effect.
  const Case cases[] = {{0x00, 400, 0, 0, 0}, {0x01, 700, 0, 0, 0}, {0x0B, 700, 1, 1, 0},
                        {0x04, 400, 0, 0, 1}, {0x0E, 400, 1, 1, 1}, {0x7FFFFFF0, 400, 0, 0, 0}};
  for (const Case& c : cases) {
    CGraphicFont font;
    font.SetStyleBits(c.bits);
    const platform::LogFont lf = font.MakeLogFont();
    EXPECT_EQ(lf.weight, c.weight) << c.bits;
    EXPECT_EQ(lf.italic, c.italic) << c.bits;
    EXPECT_EQ(lf.underline, c.underline) << c.bits;
    EXPECT_EQ(lf.strikeOut, c.strikeOut) << c.bits;
  }
  // Any height a file may hold gives a cell height.
  CGraphicFont extreme;
  // The smallest 32-bit value has no positive counterpart, so plain negation would overflow; the
  // result is held at the largest value.
  extreme.SetHeight(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(extreme.MakeLogFont().height, std::numeric_limits<int32_t>::max());
}

TEST_F(AttributesTest, FontRecordAndCopies) {
  // The fields after the version are style bits, spare word, background mode, height, the two
  // colours and the family. The numbers all differ, so two fields read in the wrong order would
  // show.
  Owned<CGraphicFont> font =
      ReadOne<CGraphicFont>("10006 1 11 7 2 -20 " + ColorRecord(255, 0, 0) + ColorRecord(0, 0, 255) + "4");
  ASSERT_TRUE(font);
  EXPECT_EQ(font->GetStyleBits(), 11);
  EXPECT_EQ(font->GetSpareWord(), 7);
  EXPECT_EQ(font->GetBackMode(), 2);
  EXPECT_EQ(font->GetHeight(), -20);
  EXPECT_EQ(font->GetFamily(), 4);
  ExpectRgb(font->GetTextColor(), 255, 0, 0);
  ExpectRgb(font->GetBackColor(), 0, 0, 255);
  EXPECT_EQ(font->IsCopied(), 0);

  // Families run from 0 to 20, so 21 is the first outside. A family out of range becomes 1, the
  // family of a new font.
  for (int family : {21, 25, -1}) {
    Owned<CGraphicFont> odd = ReadOne<CGraphicFont>("10006 1 0 1 1 12 " + ColorRecord(0, 0, 0) +
                                                    ColorRecord(1, 1, 1) + std::to_string(family));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->GetFamily(), 1) << family;
  }

  Owned<CGraphicFont> clone(font->Clone());
  // A clone is not marked as copied, while CopyFrom marks its target; the remaining fields arrive
  // the same way by both routes.
  EXPECT_EQ(clone->IsCopied(), 0);
  CGraphicFont copy;
  copy.CopyFrom(font.get());
  EXPECT_EQ(copy.IsCopied(), 1);
  for (const CGraphicFont* f :
       {static_cast<const CGraphicFont*>(clone.get()), static_cast<const CGraphicFont*>(&copy)}) {
    EXPECT_EQ(f->GetStyleBits(), 11);
    EXPECT_EQ(f->GetHeight(), -20);
    EXPECT_EQ(f->GetFamily(), 4);
    EXPECT_EQ(f->GetSpareWord(), 7);
    EXPECT_EQ(f->GetBackMode(), 2);
    ExpectRgb(f->GetTextColor(), 255, 0, 0);
    EXPECT_NE(f->GetTextColor(), font->GetTextColor());
  }
}

TEST_F(AttributesTest, NewerFontDefaultsAndLogFontHandOver) {
  SetDefaultTextHeight(15);
  CGraphicFontEx font;
  EXPECT_EQ(font.GetFamily(), 11);
  // The fields not set here keep the defaults of LogFont, and the comparison below covers them as
  // well.
  platform::LogFont expected;
  expected.height = -15;
  expected.weight = 400;
  expected.clipPrecision = 1;
  expected.setFaceName(u"Arial");
  EXPECT_EQ(font.GetLogFont(), expected);
  const platform::FontPtr handle = font.GetHandle();
  EXPECT_EQ(handle->logFont(), expected);

  // Differs from the font in height and in the case of the name. SetLogFont compares the face
  // alone, without regard to case, so the height of -40 is not taken.
  platform::LogFont taller = expected;
  taller.height = -40;
  taller.setFaceName(u"ARIAL");
  font.SetLogFont(taller);  // the same face: nothing changes
  EXPECT_EQ(font.GetLogFont(), expected);
  EXPECT_EQ(font.GetHandle(), handle);

  // Built from the taller font, so it still holds -40. With a new face the whole structure is
  // taken, height included, and the next GetHandle gives a font made from it.
  platform::LogFont other = taller;
  other.setFaceName(u"Tahoma");
  font.SetLogFont(other);
  EXPECT_EQ(font.GetLogFont(), other);
  EXPECT_EQ(font.GetHandle()->logFont(), other);

  Owned<CGraphicFontEx> clone(font.Clone());
  EXPECT_EQ(clone->GetLogFont(), other);
  EXPECT_EQ(clone->GetType(), 10201);
}

TEST_F(AttributesTest, NewerFontRecord) {
  // The part shared with the older font record: version, style bits, spare word, background mode,
  // height, two colours and the family.
  const std::string base = "10201 1 3 1 1 18 " + ColorRecord(0, 0, 255) + ColorRecord(255, 255, 255) + "3 ";
  Owned<CGraphicFontEx> font =
      ReadOne<CGraphicFontEx>(base + "9 -18 7 900 450 700 1 1 1 494 3 2 34 \"Tahoma\"");
  ASSERT_TRUE(font);
  EXPECT_EQ(font->GetFamily(), 3);
  EXPECT_EQ(font->GetStyleBits(), 3);
  const platform::LogFont& lf = font->GetLogFont();
  EXPECT_EQ(lf.height, -18);
  EXPECT_EQ(lf.width, 7);
  EXPECT_EQ(lf.escapement, 900);
  EXPECT_EQ(lf.orientation, 450);
  EXPECT_EQ(lf.weight, 700);
  EXPECT_EQ(lf.italic + lf.underline + lf.strikeOut, 3);
  // The character set is cut to a byte: 494 is 0x1EE and leaves 238.
  EXPECT_EQ(lf.charSet, 494 & 0xFF);
  EXPECT_EQ(lf.outPrecision, 3);
  EXPECT_EQ(lf.clipPrecision, 1);  // not in the record
  EXPECT_EQ(lf.quality, 2);
  EXPECT_EQ(lf.pitchAndFamily, 34);
  EXPECT_EQ(lf.faceNameString(), u"Tahoma");
  EXPECT_EQ(font->GetHandle()->logFont(), lf);  // the record alone shapes the GDI font

  Owned<CGraphicFontEx> smart =
      ReadOne<CGraphicFontEx>(base + "9 -18 0 0 0 900 0 0 0 1 1 5 18 \"smartscreen\"");
  ASSERT_TRUE(smart);
  EXPECT_EQ(smart->GetLogFont().weight, 400);
  EXPECT_EQ(smart->GetLogFont().charSet, 255);
  EXPECT_EQ(smart->GetLogFont().outPrecision, 6);
  EXPECT_EQ(smart->GetLogFont().clipPrecision, 0);
  EXPECT_EQ(smart->GetLogFont().quality, 0);
  EXPECT_EQ(smart->GetLogFont().pitchAndFamily, 0x21);

  Owned<CGraphicFontEx> longName = ReadOne<CGraphicFontEx>(
      base + "9 -18 0 0 0 400 0 0 0 0 0 0 0 \"A face name of forty characters, cut...\"");
  ASSERT_TRUE(longName);
  // A LogFont has room for 32 characters with the terminator, so 31 remain and the name ends just
  // before the comma.
  EXPECT_EQ(longName->GetLogFont().faceNameString(), u"A face name of forty characters");

  Owned<CGraphicFontEx> odd =
      ReadOne<CGraphicFontEx>("10201 1 0 1 1 12 " + ColorRecord(0, 0, 0) + ColorRecord(1, 1, 1) +
                              "30 9 -12 0 0 0 400 0 0 0 0 0 0 0 \"\"");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->GetFamily(), 11);
  EXPECT_EQ(odd->GetLogFont().faceNameString(), u"");
}

TEST_F(AttributesTest, DisplayMetricsSetTheDefaultTextHeight) {
  CGraphicPoint pixels, millimetres;
  // Besides filling the two points, the call sets the default text height. SetUp left it at 0, so
  // a positive value below comes from here.
  GetDisplayMetrics(pixels, millimetres);
  const platform::DisplayInfo info = platform::displayInfo();
  EXPECT_EQ(pixels.GetX(), info.width);
  EXPECT_EQ(pixels.GetY(), info.height);
  EXPECT_GT(millimetres.GetX(), 0);
  EXPECT_GT(millimetres.GetY(), 0);
  EXPECT_EQ(GetDefaultTextHeight(), platform::DeviceContext::createDisplay()->textMetrics().height);
  EXPECT_GT(GetDefaultTextHeight(), 0);
  CGraphicFont font;
  EXPECT_EQ(font.GetHeight(), GetDefaultTextHeight());
}

// ---- The shared tables -----------------------------------------------------------------------------------

TEST_F(AttributesTest, SharedTablesLoadOnceAndFree) {
  EXPECT_FALSE(AreFaceNamesLoaded());
  EXPECT_FALSE(AreFillPatternsLoaded());
  EXPECT_EQ(GetFillPatternName(3).kind, FillPatternEntry::Kind::kEmpty);
  EXPECT_FALSE(GetFillPatternBitmap(19));
  LoadSharedAttributeTables();
  EXPECT_TRUE(AreFaceNamesLoaded());
  EXPECT_TRUE(AreFillPatternsLoaded());

  // Indexed by family. Family 0 is empty although its resource says "system", because loading
  // clears it again; family 10 is not loaded at all.
  const std::u16string faces[] = {u"",  u"system", u" ",      u" ",      u" ", u" ",
                                  u" ", u"Roman",  u"Modern", u"Script", u""};
  for (int family = 0; family <= 10; ++family) EXPECT_EQ(GetFontFaceName(family), faces[family]) << family;
  for (int family = 11; family <= 20; ++family) EXPECT_EQ(GetFontFaceName(family), u"") << family;

  // Indexed by style, with 0 where the name is in no pattern record: the blank names of styles 0-2
  // and 25-29. Styles 20-24 share the id of "ten".
  const int32_t bitmaps[] = {0,     0,     0,     20233, 20226, 20239, 20227, 20232, 20225, 20229,
                             20236, 20223, 20238, 20224, 20234, 20228, 20235, 20230, 20237, 20240,
                             20233, 20233, 20233, 20233, 20233, 0,     0,     0,     0,     0};
  for (int style = 0; style < 30; ++style) {
    EXPECT_EQ(GetFillPatternName(style).kind, FillPatternEntry::Kind::kName) << style;
    EXPECT_EQ(FindFillPatternId(GetFillPatternName(style)), bitmaps[style]) << style;
    EXPECT_EQ(bool(GetFillPatternBitmap(style)), bitmaps[style] != 0) << style;
  }

  // A second load changes nothing.
  SetFillPattern(22, u"Hatch");
  LoadSharedAttributeTables();
  EXPECT_EQ(GetFillPatternName(22).name, u"Hatch");

  FreeSharedAttributeTables();
  for (int style = 0; style < 30; ++style)
    EXPECT_EQ(GetFillPatternName(style).kind, FillPatternEntry::Kind::kEmpty);
  // Family 1 held "system" until now, so the empty result comes from the free.
  EXPECT_EQ(GetFontFaceName(1), u"");
  EXPECT_TRUE(GetFillPatternBitmap(19));  // the bitmaps go with DeleteFillPatternBitmaps
  DeleteFillPatternBitmaps();
  for (int style = 0; style < 30; ++style) EXPECT_FALSE(GetFillPatternBitmap(style)) << style;
}

// ---- Damaged records -------------------------------------------------------------------------------------

TEST_F(AttributesTest, DamagedRecordsFailTheReadOnce) {
  // The type id is that of the record being read when the error is reported. For a wrong object in
  // a colour's place it names the owner: a point inside a pen gives 10005, the pen.
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    ObjectReadError error;
    int32_t typeId;
  };
  const std::string colors = ColorRecord(0, 0, 0) + ColorRecord(1, 1, 1);
  // The last two cases are complete up to the face name: four zero fields, two colours of seven
  // values, the family and 13 more fields. The name then claims 1000 or 2000000000 characters
  // where five bytes follow, and has to be refused by its length.
  const Case cases[] = {
      {"a point where the pen's colour belongs", "Obj.txt",
       "10005 301 10008 0 1 2 " + ColorRecord(0, 0, 0) + "1 1 1 1", ObjectReadError::kWrongKind, 10005},
      {"an attribute where the brush's colour belongs", "Obj.txt",
       "10007 301 10100 0 " + ColorRecord(0, 0, 0) + "1", ObjectReadError::kWrongKind, 10007},
      {"a pen where the font's background belongs", "Obj.txt",
       "10006 1 0 1 1 12 " + ColorRecord(0, 0, 0) + "10005 301 " + colors + "1 1 1 1 1",
       ObjectReadError::kWrongKind, 10006},
      {"a pen cut short", "Obj.txt", "10005 301 " + colors + "1 1", ObjectReadError::kEndsEarly, 10005},
      {"a brush without its pattern name", "Obj.txt", "10007 301 " + colors + "21 0",
       ObjectReadError::kEndsEarly, 10007},
      {"a word in a font", "Obj.txt", "10006 1 bold 1 1 12 " + colors + "1", ObjectReadError::kNotNumber,
       10006},
      {"a face name longer than the file", "Obj.bin",
       Le32(10201) + Le32(1) + std::string(16, '\0') + Le32(10004) + std::string(24, '\0') + Le32(10004) +
           std::string(24, '\0') + Le32(1) + std::string(4 * 13, '\0') + Le32(1000) + "Arial",
       ObjectReadError::kCountTooLarge, 10201},
      {"a face name larger than any item", "Obj.bin",
       Le32(10201) + Le32(1) + std::string(16, '\0') + Le32(10004) + std::string(24, '\0') + Le32(10004) +
           std::string(24, '\0') + Le32(1) + std::string(4 * 13, '\0') + Le32(2000000000) + "Arial",
       ObjectReadError::kCountTooLarge, 10201},
  };
  for (const Case& c : cases) {
    ClearObjectReadFailure();
    // Taken after the clear and before the read, so the difference counts the messages of this
    // case alone.
    const uint64_t messages = ObjectReadFailureMessages();
    Write(c.file, c.content);
    // Opened anew for each case and closed at the end of the pass, before the next case writes to
    // the same name.
    CProjectFile file(u"\\" + std::u16string(c.file.begin(), c.file.end()));
    ASSERT_TRUE(file.IsOpen());
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(file);
    EXPECT_EQ(item, nullptr) << c.name;
    // Does nothing for the expected null, and frees the object if a damaged record was accepted
    // after all.
    delete item;
    EXPECT_TRUE(ObjectStreamFailed(file)) << c.name;
    EXPECT_EQ(LastObjectReadFailure().error, c.error) << c.name;
    EXPECT_EQ(LastObjectReadFailure().typeId, c.typeId) << c.name;
    // One message per damaged file, even where the fault lies in an object nested inside the one
    // being read.
    EXPECT_EQ(ObjectReadFailureMessages(), messages + 1) << c.name;
  }
}

}  // namespace attributes_test
}  // namespace hmi
