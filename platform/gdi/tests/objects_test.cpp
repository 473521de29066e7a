// Regions, logical fonts, palettes, bitmaps and stock objects.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace platform {
namespace {

// Checks the drawing objects by value, without comparing a drawn picture. The region tests combine
// rectangles and compare the resulting list exactly, so the order of the bands counts as much as
// the area they cover. The font, palette and bitmap tests feed in byte blocks or sizes and look at
// the decoded fields or at the refusal. A memory context appears where a colour table has to be
// resolved through its selected palette. The stock object tests compare pointers, because a stock
// object is shared and not rebuilt per call.
struct RegionCase {
  const char* name;
  RegionOp op;
  std::vector<Rect> expected;
  int kind;
};

// a = (0, 0)-(10, 10), b = (5, 5)-(15, 15).
TEST(GdiRegion, CombinesOverlappingRectangles) {
  // A result is cut into horizontal bands wherever an edge starts or ends, listed top to bottom
  // and left to right within a band. For Or, rows 0-5 hold just a, rows 5-10 span 0 to 15 from
  // both, and rows 10-15 hold just b. For Xor the middle band splits into 0-5 and 10-15.
  const RegionCase cases[] = {
      {"or", RegionOp::Or, {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}, kRegionComplex},
      {"and", RegionOp::And, {{5, 5, 10, 10}}, kRegionSimple},
      {"diff", RegionOp::Diff, {{0, 0, 10, 5}, {0, 5, 5, 10}}, kRegionComplex},
      {"xor",
       RegionOp::Xor,
       {{0, 0, 10, 5}, {0, 5, 5, 10}, {10, 5, 15, 10}, {5, 10, 15, 15}},
       kRegionComplex},
      {"copy", RegionOp::Copy, {{0, 0, 10, 10}}, kRegionSimple},
  };
  for (const auto& c : cases) {
    Region a(Rect{0, 0, 10, 10}), b(Rect{5, 5, 15, 15}), r;
    EXPECT_EQ(r.combine(a, b, c.op), c.kind) << c.name;
    EXPECT_EQ(r.rects(), c.expected) << c.name;
    // Every pixel agrees with the operation on the two rectangles.
    for (int y = -1; y < 16; ++y)
      for (int x = -1; x < 16; ++x) {
        // The scan from -1 to 15 takes in a ring around both rectangles. Right and bottom edges
        // are exclusive, so x = 15 must already lie outside b.
        const bool inA = a.contains(x, y), inB = b.contains(x, y);
        bool want = false;
        switch (c.op) {
          case RegionOp::Or:
            want = inA || inB;
            break;
          case RegionOp::And:
            want = inA && inB;
            break;
          case RegionOp::Diff:
            want = inA && !inB;
            break;
          case RegionOp::Xor:
            want = inA != inB;
            break;
          case RegionOp::Copy:
            want = inA;
            break;
        }
        ASSERT_EQ(r.contains(x, y), want) << c.name << " at " << x << "," << y;
      }
  }
}

// Operands of one rectangle or none, where one holds the other, they do not meet, or one is missing.
TEST(GdiRegion, OneRectangleOperandsGiveTheSameBandsAsTheSweep) {
  // The value none has no area, so the region built from it holds no rectangles.
  const Rect big{0, 0, 20, 20}, small{5, 5, 10, 10}, apart{30, 0, 40, 5}, none{};
  struct Case {
    Rect a, b;
    RegionOp op;
    std::vector<Rect> expected;
  };
  // Edges of one operand cut the other. In big Or apart, apart ends at y = 5, so big is split
  // there and the top band lists two rectangles. In big Diff small, the hole gives a full band, a
  // band in two pieces and a full band again.
  const Case cases[] = {
      {big, small, RegionOp::Or, {big}},         {small, big, RegionOp::Or, {big}},
      {none, small, RegionOp::Or, {small}},      {small, none, RegionOp::Or, {small}},
      {none, none, RegionOp::Or, {}},            {small, big, RegionOp::And, {small}},
      {big, apart, RegionOp::And, {}},           {none, big, RegionOp::And, {}},
      {small, big, RegionOp::Diff, {}},          {big, apart, RegionOp::Diff, {big}},
      {big, none, RegionOp::Diff, {big}},        {none, big, RegionOp::Diff, {}},
      {big, small, RegionOp::Diff, {{0, 0, 20, 5}, {0, 5, 5, 10}, {10, 5, 20, 10}, {0, 10, 20, 20}}},
      {big, apart, RegionOp::Or, {{0, 0, 20, 5}, {30, 0, 40, 5}, {0, 5, 20, 20}}},
      {big, small, RegionOp::Xor, {{0, 0, 20, 5}, {0, 5, 5, 10}, {10, 5, 20, 10}, {0, 10, 20, 20}}},
  };
  for (const Case& c : cases) {
    const Region a(c.a), b(c.b);
    Region r;
    r.combine(a, b, c.op);
    EXPECT_EQ(r.rects(), c.expected) << static_cast<int>(c.op) << " " << c.a.left << "," << c.b.left;
    // Into one of its operands.
    Region self(c.a);
    // The result is also the first operand, so combine must have read the operand's rectangles
    // before it replaces them.
    self.combine(self, b, c.op);
    EXPECT_EQ(self.rects(), c.expected);
  }
}

TEST(GdiRegion, EmptyResultsBoxAndOffset) {
  Region a(Rect{0, 0, 4, 4}), b(Rect{10, 10, 12, 12}), r;
  EXPECT_EQ(r.combine(a, b, RegionOp::And), kRegionNull);
  EXPECT_TRUE(r.isEmpty());
  EXPECT_EQ(r.box(), Rect{});
  r.combine(a, b, RegionOp::Or);
  // The box spans the gap between the two rectangles, so being inside the box does not mean being
  // inside the region.
  EXPECT_EQ(r.box(), (Rect{0, 0, 12, 12}));
  // After the move the rectangles are (5, -2)-(9, 2) and (15, 8)-(17, 10). The last rectangle
  // tried below merely touches them, at x = 9 and at (15, 8), and touching edges do not intersect.
  r.offset(5, -2);
  EXPECT_TRUE(r.contains(5, -2));
  EXPECT_FALSE(r.contains(4, -2));
  EXPECT_TRUE(r.intersects(Rect{16, 9, 18, 10}));
  EXPECT_FALSE(r.intersects(Rect{9, 0, 15, 8}));
  // Corners in any order; an empty rectangle is the empty region.
  EXPECT_EQ(Region::createRect(10, 10, 0, 0)->box(), (Rect{0, 0, 10, 10}));
  EXPECT_TRUE(Region(Rect{3, 3, 3, 9}).isEmpty());
  // Combining into one of the operands.
  Region s(Rect{0, 0, 10, 10});
  // With two arguments the region itself is the first operand, so this cuts a hole into s.
  s.combine(Region(Rect{2, 2, 4, 4}), RegionOp::Diff);
  EXPECT_FALSE(s.contains(3, 3));
  EXPECT_TRUE(s.contains(5, 3));
}

TEST(GdiRegion, BandsMergeAgain) {
  // Two halves side by side give back one rectangle.
  Region r;
  r.combine(Region(Rect{0, 0, 5, 10}), Region(Rect{5, 0, 10, 10}), RegionOp::Or);
  EXPECT_EQ(r.rects(), (std::vector<Rect>{{0, 0, 10, 10}}));
  // The added rectangle has the same left and right as the band above and starts where that one
  // ends, at y = 10, so the two bands join into one.
  r.combine(r, Region(Rect{0, 10, 10, 20}), RegionOp::Or);
  EXPECT_EQ(r.rects(), (std::vector<Rect>{{0, 0, 10, 20}}));
}

TEST(GdiLogFont, KeepsThePanelRecordLayout) {
  // The name starts at byte 28 and takes 32 units of two bytes, 28 + 64 = 92. Added or reordered
  // fields would shift records that are read as raw bytes.
  EXPECT_EQ(sizeof(LogFont), 92u);
  EXPECT_EQ(offsetof(LogFont, italic), 20u);
  EXPECT_EQ(offsetof(LogFont, pitchAndFamily), 27u);
  EXPECT_EQ(offsetof(LogFont, faceName), 28u);
  LogFont lf;
  // The array has 32 units and the last one is kept for the terminator, so a long name is cut to
  // 31.
  lf.setFaceName(u"A face name that is far longer than thirty-one characters");
  EXPECT_EQ(lf.faceNameString().size(), 31u);
  EXPECT_EQ(lf.faceName[31], u'\0');
  lf.setFaceName(u"Arial");
  EXPECT_EQ(lf.faceNameString(), u"Arial");
}

TEST(GdiPalette, ReadsThePanelPaletteBlock) {
  const uint8_t block[] = {0x00, 0x03, 3, 0, 255, 0, 0, 0, 0, 255, 0, 1, 0, 0, 255, 0, 0, 0, 0, 0};
  auto p = Palette::fromBlock(block);
  ASSERT_TRUE(p);
  // Bytes 2 and 3 give the count, low byte first, and each entry takes four bytes: red, green,
  // blue and flags. The four bytes left over after the third entry are ignored.
  ASSERT_EQ(p->entries().size(), 3u);
  EXPECT_EQ(p->entries()[1].green, 255);
  EXPECT_EQ(p->entries()[1].flags, 1);
  // The colour differs from entry 2, pure blue, by just 10, 10 and 15, far less than from the red
  // or the green entry.
  EXPECT_EQ(p->nearestIndex(rgb(10, 10, 240)), 2);
  EXPECT_FALSE(Palette::fromBlock(std::span<const uint8_t>(block, 10)));  // count says 3, room for 1
  const uint8_t empty[] = {0, 3, 0, 0};
  EXPECT_FALSE(Palette::fromBlock(empty));
}

TEST(GdiBitmap, RefusesBadDescriptions) {
  EXPECT_FALSE(Bitmap::create(0, 5, 32));
  EXPECT_FALSE(Bitmap::create(5, 5, 8));  // device bitmaps: 1 or 32 bits
  EXPECT_FALSE(Bitmap::create(40000, 5, 32));
  EXPECT_FALSE(Bitmap::createDib(20000, 20000, 32));  // over the byte limit
  EXPECT_FALSE(Bitmap::createDib(5, 5, 12));
  // These masks describe four bits per channel. At 16 bits they are refused, while the 5-6-5 masks
  // of the next test are accepted.
  const uint32_t odd[3] = {0x0F00, 0x00F0, 0x000F};
  EXPECT_FALSE(Bitmap::createDib(5, 5, 16, {}, odd));
  auto b = Bitmap::createDib(5, -3, 24);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->topDown());
  // Five pixels of three bytes make 15, and rows are padded to a multiple of four, hence 16. The
  // negative height marks the top row as first, and the header keeps the sign.
  EXPECT_EQ(b->stride(), 16);
  EXPECT_EQ(b->header().height, -3);
  EXPECT_EQ(b->pixel(5, 0), kInvalidColor);
}

TEST(GdiBitmap, DibSectionFromHeaderBlocks) {
  auto dc = DeviceContext::createCompatible(nullptr);
  std::string error;
  // 40-byte header, 5-6-5 bit fields.
  std::vector<uint8_t> block(52, 0);
  DibHeader h;
  h.width = 3;
  h.height = 2;
  h.bitCount = 16;
  h.compression = kDibCompressionBitFields;
  std::memcpy(block.data(), &h, 40);
  const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  // The three masks of four bytes follow directly on the 40-byte header, which makes up the 52
  // bytes of the block.
  std::memcpy(block.data() + 40, masks, 12);
  auto b = dc->createDibSection(block, DibColors::Rgb, &error);
  ASSERT_TRUE(b) << error;
  EXPECT_TRUE(b->is565());
  EXPECT_FALSE(b->topDown());
  // 8 bits with palette indexes into the selected palette.
  const PaletteEntry entries[] = {{1, 2, 3, 0}, {200, 100, 50, 0}};
  dc->selectPalette(Palette::create(entries));
  h.bitCount = 8;
  h.compression = 0;
  h.clrUsed = 2;
  std::vector<uint8_t> indexed(44, 0);
  std::memcpy(indexed.data(), &h, 40);
  // With palette indexes each table entry is a 16-bit number and not a colour. Bytes 40-41 hold 1
  // and bytes 42-43 hold 0, so the table comes out in reverse palette order, which shows that the
  // selected palette was looked up.
  indexed[40] = 1;  // entry 0 -> palette index 1
  b = dc->createDibSection(indexed, DibColors::PaletteIndexes, &error);
  ASSERT_TRUE(b) << error;
  ASSERT_EQ(b->colorTable().size(), 2u);
  EXPECT_EQ(colorOfQuad(b->colorTable()[0]), rgb(200, 100, 50));
  EXPECT_EQ(colorOfQuad(b->colorTable()[1]), rgb(1, 2, 3));
  // Refusals name the reason.
  struct Bad {
    uint16_t bitCount;
    uint32_t compression;
    int32_t width;
    const char* words;
  } bad[] = {{8, 1, 4, "RLE8"}, {7, 0, 4, "bit count 7"}, {24, 0, 0, "size 0 x"}, {24, 0, -4, "size -4"}};
  // The block stays 44 bytes long, too short for two full colours after the header. The 8-bit case
  // must still name the compression, so that refusal has to come before one about the table.
  for (const auto& c : bad) {
    h.bitCount = c.bitCount;
    h.compression = c.compression;
    h.width = c.width;
    std::memcpy(indexed.data(), &h, 40);
    EXPECT_FALSE(dc->createDibSection(indexed, DibColors::Rgb, &error));
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
  }
  EXPECT_FALSE(dc->createDibSection(std::span<const uint8_t>(indexed.data(), 20), DibColors::Rgb, &error));
  EXPECT_NE(error.find("cut short"), std::string::npos) << error;
}

TEST(GdiStockObjects, AreSharedAndOfTheirKind) {
  // A stock object can be asked for by name or by number, and both must give the same shared
  // object.
  EXPECT_EQ(stockObject(StockObject::WhiteBrush), stockObject(0));
  EXPECT_EQ(stockBrush(StockObject::WhiteBrush)->color(), rgb(255, 255, 255));
  EXPECT_EQ(stockBrush(StockObject::NullBrush)->style(), BrushStyle::Null);
  EXPECT_EQ(stockPen(StockObject::BlackPen)->color(), rgb(0, 0, 0));
  EXPECT_EQ(stockPen(StockObject::NullPen)->style(), PenStyle::Null);
  EXPECT_EQ(asFont(stockObject(13)), systemFont());
  EXPECT_EQ(asPalette(stockObject(15)), defaultPalette());
  EXPECT_FALSE(stockObject(9));
  // Asking for the wrong kind gives an empty pointer, not a brush treated as a pen.
  EXPECT_FALSE(asPen(stockObject(StockObject::WhiteBrush)));
  // Unknown pen styles draw solid.
  EXPECT_EQ(Pen::create(42, 1, 0)->style(), PenStyle::Solid);
}

}  // namespace
}  // namespace platform
