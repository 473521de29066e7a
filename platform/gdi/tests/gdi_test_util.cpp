/*
 * Provides white canvases, scratch folders and fonts for the drawing tests, and one large scene
 * that exercises the whole drawing interface. The scene is painted in horizontal bands, from pens
 * at the top down to block transfers, with coordinates that fit a target of 800 x 600. Its
 * sections share one context and run in a fixed order: they put back much of the pen, brush,
 * colour and mode state they change, and later ones count on it. Text is the one part whose places
 * are reported to the caller. Pixels drawn through a canvas's context are read back from the
 * bitmap selected into it.
 */
#include "platform/gdi/tests/gdi_test_util.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/testing/test_support.h"

namespace gditest {

// Compares exactly, so a pixel blended even slightly with its surroundings is not found. The pairs
// are (x, y), ordered by x first.
std::set<std::pair<int, int>> Canvas::pixelsOf(ColorRef color) const {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < bitmap->height(); ++y)
    for (int x = 0; x < bitmap->width(); ++x)
      if (bitmap->pixel(x, y) == color) out.insert({x, y});
  return out;
}

// The bitmap is both selected into the context and kept in the result, so tests draw through one
// and read through the other.
Canvas makeCanvas(int width, int height, int bitsPerPixel) {
  Canvas c;
  // The negative height stores the top row first, so row y of the picture is row y in memory.
  c.bitmap = Bitmap::createDib(width, -height, bitsPerPixel);
  c.dc = DeviceContext::createCompatible(nullptr);
  c.dc->selectBitmap(c.bitmap);
  // Starts from a known white, so any other colour found later was drawn by the test.
  c.dc->fillRect(Rect{0, 0, width, height}, *stockBrush(StockObject::WhiteBrush));
  return c;
}

std::filesystem::path testData() { return qztest::sourceDir() / "platform" / "gdi" / "testdata"; }

// The process number keeps test programs that run side by side apart. A second call with the same
// name in one process returns the same path and empties it; nothing here removes the folder at the
// end.
std::filesystem::path scratchFolder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("qzgdi-" + name + "-" + std::to_string(::getpid()));
  // A missing folder is no error for remove_all, while a real failure throws. It clears what an
  // earlier process with the same number may have left.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The height keeps its sign: by the GDI convention a negative one gives the character height and a
// positive one the cell height.
LogFont makeLogFont(const char16_t* face, int height, int weight, bool italic, bool underline) {
  LogFont lf;
  lf.height = height;
  lf.weight = weight;
  lf.italic = italic ? 1 : 0;
  lf.underline = underline ? 1 : 0;
  lf.setFaceName(face);
  return lf;
}

namespace {

const ColorRef kRed = rgb(220, 30, 30);
const ColorRef kGreen = rgb(30, 160, 60);
const ColorRef kBlue = rgb(30, 60, 200);
const ColorRef kBlack = rgb(0, 0, 0);
const ColorRef kYellow = rgb(250, 230, 80);
const ColorRef kGrey = rgb(200, 200, 200);
// Serves as the transparent key in drawBlits(), so it must stay an exact value that the shape
// drawn there does not use.
const ColorRef kMagenta = rgb(255, 0, 255);

// A 32 x 32 source picture: four coloured quarters and a black diagonal.
BitmapPtr makeSource() {
  // Quarters of different colours make mirrored, turned or shifted copies easy to tell from right
  // ones.
  auto b = Bitmap::createDib(32, -32, 32);
  auto dc = DeviceContext::createCompatible(nullptr);
  dc->selectBitmap(b);
  dc->fillRect(Rect{0, 0, 16, 16}, *Brush::createSolid(rgb(255, 0, 0)));
  dc->fillRect(Rect{16, 0, 32, 16}, *Brush::createSolid(rgb(0, 255, 0)));
  dc->fillRect(Rect{0, 16, 16, 32}, *Brush::createSolid(rgb(0, 0, 255)));
  dc->fillRect(Rect{16, 16, 32, 32}, *Brush::createSolid(rgb(255, 255, 255)));
  dc->moveTo(0, 0);
  // The end point lies outside the bitmap, so the diagonal runs through to the corner pixel (31,
  // 31).
  dc->lineTo(32, 32);
  return b;
}

// Marks a reference point with its centre pixel and four arms at distances 2 to 4. The gap at
// distance 1 keeps the exact point recognisable.
void cross(DeviceContext& dc, int x, int y) {
  dc.setPixel(x, y, kRed);
  for (int d = 2; d < 5; ++d) {
    dc.setPixel(x - d, y, kRed);
    dc.setPixel(x + d, y, kRed);
    dc.setPixel(x, y - d, kRed);
    dc.setPixel(x, y + d, kRed);
  }
}

void drawPens(DeviceContext& dc) {
  const PenPtr pens[] = {
      Pen::create(PenStyle::Solid, 1, kRed),      Pen::create(PenStyle::Solid, 3, kGreen),
      Pen::create(PenStyle::Solid, 6, kBlue),     Pen::create(PenStyle::Dash, 1, kBlack),
      Pen::create(PenStyle::Dot, 0, kBlack),      Pen::create(PenStyle::DashDot, 1, kMagenta),
      Pen::create(PenStyle::DashDotDot, 1, kBlue)};
  int x = 10;
  for (const auto& pen : pens) {
    dc.selectPen(pen);
    // Steep and flat strokes with sharp corners show joins as well as dash patterns. The seventh
    // zigzag starts at x = 670 and ends at 765.
    const Point zigzag[] = {{x, 60}, {x + 30, 12}, {x + 60, 60}, {x + 95, 20}};
    dc.polyline(zigzag);
    x += 110;
  }
  dc.selectPen(Pen::create(PenStyle::Dash, 1, kBlue));
  // In opaque mode the gaps of the dashed line take the background colour; the dotted line further
  // down is drawn transparent and leaves its gaps untouched.
  dc.setBkMode(BkMode::Opaque);
  dc.setBkColor(kYellow);
  dc.moveTo(10, 68);
  dc.lineTo(390, 68);
  dc.setBkMode(BkMode::Transparent);
  dc.selectPen(Pen::create(PenStyle::Dot, 1, kBlack));
  dc.moveTo(400, 68);
  dc.lineTo(790, 74);
  dc.selectPen(stockPen(StockObject::BlackPen));
}

BitmapPtr monoPattern() {
  // An arrow-like 8 x 8 pattern; rows padded to 2 bytes.
  const uint8_t rows[16] = {0x18, 0, 0x3C, 0, 0x7E, 0, 0xFF, 0, 0x18, 0, 0x18, 0, 0x18, 0, 0x00, 0};
  return Bitmap::create(8, 8, 1, rows);
}

BitmapPtr colourPattern() {
  // The indices below use just these four entries, although 8 bits could address 256.
  const uint32_t table[] = {0x00FFFFFF, 0x00FF8000, 0x000080FF, 0x00008000};
  auto b = Bitmap::createDib(4, 4, 8, table);
  const uint8_t idx[4][4] = {{0, 1, 1, 0}, {2, 3, 3, 2}, {2, 3, 3, 2}, {0, 1, 1, 0}};
  // A positive height stores the bottom row first, so picture row y = 0 goes to stored row 3.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b->bits()[size_t(3 - y) * size_t(b->stride()) + size_t(x)] = idx[y][x];
  return b;
}

// Lays out squares of 60 pixels every 70, outlined with the black pen that drawPens() left
// selected.
void drawBrushes(DeviceContext& dc) {
  int x = 10;
  const int y = 80;
  auto next = [&] { x += 70; };
  dc.selectBrush(Brush::createSolid(rgb(255, 140, 0)));
  dc.rectangle(x, y, x + 60, y + 60);
  next();
  for (int h = 0; h < 6; ++h) {
    // The first three hatches are opaque and fill their gaps with yellow; the last three are
    // transparent, so a grey square is laid beneath to show through.
    if (h >= 3) {
      dc.fillRect(Rect{x, y, x + 60, y + 60}, *Brush::createSolid(kGrey));
      dc.setBkMode(BkMode::Transparent);
    } else {
      dc.setBkMode(BkMode::Opaque);
      dc.setBkColor(kYellow);
    }
    dc.selectBrush(Brush::createHatch(HatchStyle(h), kBlue));
    dc.rectangle(x, y, x + 60, y + 60);
    next();
  }
  dc.setBkMode(BkMode::Opaque);
  // A monochrome pattern has no colours of its own and takes the text and background colours of
  // the context, so both are set before it is drawn.
  dc.setTextColor(kRed);
  dc.setBkColor(rgb(0, 220, 220));
  dc.selectBrush(Brush::createPattern(*monoPattern()));
  dc.rectangle(x, y, x + 60, y + 60);
  next();
  dc.selectBrush(Brush::createPattern(*colourPattern()));
  dc.rectangle(x, y, x + 60, y + 60);
  next();
  dc.fillRect(Rect{x, y, x + 60, y + 60}, *Brush::createHatch(HatchStyle::Cross, kGrey));
  // The null brush leaves the hatch from fillRect() visible inside the red outline.
  dc.selectBrush(stockBrush(StockObject::NullBrush));
  dc.selectPen(Pen::create(PenStyle::Solid, 3, kRed));
  dc.rectangle(x + 5, y + 5, x + 55, y + 55);
  next();
  dc.selectPen(stockPen(StockObject::NullPen));
  dc.selectBrush(Brush::createSolid(kGreen));
  dc.rectangle(x, y, x + 60, y + 60);
  // Puts back black on opaque white with the stock pen and brush, which the following sections
  // start from.
  dc.selectPen(stockPen(StockObject::BlackPen));
  dc.selectBrush(stockBrush(StockObject::WhiteBrush));
  dc.setTextColor(kBlack);
  dc.setBkColor(rgb(255, 255, 255));
  dc.setBkMode(BkMode::Opaque);
}

// Shapes stand in two rows, from y = 155 and from y = 225. The background is still opaque white
// from drawBrushes(), which decides how dash and hatch gaps look.
void drawShapes(DeviceContext& dc) {
  const int y = 155;
  dc.selectBrush(Brush::createSolid(kYellow));
  dc.ellipse(10, y, 90, y + 60);
  dc.roundRect(100, y, 180, y + 60, 24, 20);
  dc.selectPen(Pen::create(PenStyle::Solid, 5, kBlue));
  dc.ellipse(195, y + 5, 265, y + 55);
  dc.selectPen(Pen::create(PenStyle::Solid, 4, kRed));
  dc.selectBrush(Brush::createHatch(HatchStyle::DiagonalCross, kGreen));
  dc.rectangle(280, y, 350, y + 60);
  dc.selectPen(Pen::create(PenStyle::Dash, 1, kBlack));
  dc.selectBrush(Brush::createSolid(rgb(180, 220, 255)));
  dc.ellipse(360, y, 440, y + 60);
  dc.selectPen(stockPen(StockObject::BlackPen));
  // A five-pointed star: its centre is outside with alternate fill, inside
  // with winding fill.
  auto star = [](int cx, int cy) {
    std::vector<Point> p;
    const int r = 30;
    // Steps of 144 degrees visit every second corner of a pentagon, which makes the edges cross.
    // With radius 30 the first point is (cx, cy - 30) and the next (cx + 18, cy + 24).
    const double step = 4 * 3.14159265358979 / 5;
    for (int i = 0; i < 5; ++i)
      p.push_back(
          {cx + int(std::lround(r * std::sin(i * step))), cy - int(std::lround(r * std::cos(i * step)))});
    return p;
  };
  dc.selectBrush(Brush::createSolid(kMagenta));
  // The outline runs twice round the centre. Two is even, so alternate filling leaves a hole
  // there; it is not zero, so winding filling covers it.
  dc.setPolyFillMode(PolyFillMode::Alternate);
  auto s1 = star(485, y + 30);
  dc.polygon(s1);
  dc.setPolyFillMode(PolyFillMode::Winding);
  auto s2 = star(555, y + 30);
  dc.polygon(s2);
  dc.setPolyFillMode(PolyFillMode::Alternate);
  dc.selectPen(Pen::create(PenStyle::Solid, 2, kGreen));
  const Point open[] = {{600, y + 55}, {615, y + 5}, {635, y + 50}, {655, y + 10}, {675, y + 45}};
  dc.polyline(open);
  dc.selectPen(stockPen(StockObject::BlackPen));
  const Point tri[] = {{700, y + 55}, {740, y + 5}, {790, y + 55}};
  dc.selectBrush(Brush::createSolid(kGreen));
  dc.polygon(tri);

  const int y2 = 225;
  dc.selectBrush(stockBrush(StockObject::WhiteBrush));
  dc.selectPen(Pen::create(PenStyle::Solid, 1, kBlue));
  // Arcs run counter-clockwise from the first point to the second: from the right edge to the top
  // here, a quarter, and from left to right through the bottom in the next one, a lower half.
  dc.arc(10, y2, 80, y2 + 70, 80, y2 + 35, 45, y2);
  dc.selectPen(Pen::create(PenStyle::Solid, 3, kRed));
  dc.arc(90, y2, 160, y2 + 70, 90, y2 + 35, 160, y2 + 35);
  dc.selectPen(stockPen(StockObject::BlackPen));
  const ColorRef slices[] = {kRed, kGreen, kBlue};
  const Point ends[] = {{240, y2}, {170, y2 + 50}, {240, y2 + 70}};
  Point start{240, y2 + 35};
  for (int i = 0; i < 3; ++i) {
    dc.selectBrush(Brush::createSolid(slices[i]));
    dc.pie(170, y2, 240, y2 + 70, start.x, start.y, ends[i].x, ends[i].y);
    // The next slice starts where this one ended, so the three meet without a gap. The sector from
    // the last end back to the first start stays open.
    start = ends[i];
  }
  dc.selectBrush(Brush::createSolid(kYellow));
  // Runs over the top from right to left at the same height, giving a cap closed by a straight
  // line.
  dc.chord(250, y2, 320, y2 + 70, 320, y2 + 20, 250, y2 + 20);
  // ROP2: stripes, then shapes combined with them.
  for (int i = 0; i < 12; ++i)
    dc.fillRect(Rect{330 + i * 10, y2, 335 + i * 10, y2 + 70}, *Brush::createSolid(i % 2 ? kBlue : kGreen));
  dc.selectBrush(Brush::createSolid(rgb(255, 255, 0)));
  dc.setRop2(kRop2XorPen);
  dc.rectangle(335, y2 + 5, 395, y2 + 45);
  // Overlaps the first rectangle from x 365 to 395; there the second Xor cancels the first and the
  // stripes reappear.
  dc.rectangle(365, y2 + 25, 425, y2 + 65);
  dc.setRop2(kRop2Not);
  dc.ellipse(400, y2 + 5, 445, y2 + 40);
  // Masking combines with And, merging below with Or. Both rectangles lie right of the last
  // stripe, which ends at x = 445, so they combine with the plain background.
  dc.setRop2(kRop2MaskPen);
  dc.selectBrush(Brush::createSolid(rgb(255, 128, 128)));
  dc.rectangle(455, y2 + 5, 500, y2 + 65);
  dc.setRop2(kRop2MergePen);
  dc.selectBrush(Brush::createSolid(rgb(0, 0, 128)));
  dc.rectangle(510, y2 + 5, 560, y2 + 65);
  // Without this the lines and later sections would go on being combined with what lies beneath
  // them.
  dc.setRop2(kRop2CopyPen);
  // Lines at many angles from one point.
  for (int i = 0; i < 16; ++i) {
    // Steps of 22.5 degrees. The sine is subtracted because y grows downwards: i = 4 ends at (640,
    // y2 + 1), straight above the centre.
    const double a = i * 3.14159265358979 / 8;
    dc.moveTo(640, y2 + 35);
    dc.lineTo(640 + int(std::lround(34 * std::cos(a))), y2 + 35 - int(std::lround(34 * std::sin(a))));
  }
  dc.selectPen(Pen::create(PenStyle::Solid, 7, kGreen));
  dc.moveTo(700, y2 + 10);
  dc.lineTo(780, y2 + 60);
  dc.selectPen(stockPen(StockObject::BlackPen));
  dc.selectBrush(stockBrush(StockObject::WhiteBrush));
}

void drawClipping(DeviceContext& dc) {
  const int y = 305;
  // A region of two rectangles with a hole.
  Region r(Rect{10, y, 70, y + 50});
  r.combine(r, Region(Rect{40, y + 20, 120, y + 70}), RegionOp::Or);
  // The hole lies where the two rectangles overlap, so it is cut out of both.
  r.combine(r, Region(Rect{50, y + 30, 60, y + 40}), RegionOp::Diff);
  dc.selectClipRegion(&r);
  dc.selectBrush(Brush::createHatch(HatchStyle::Cross, kRed));
  dc.setBkColor(kYellow);
  // Its box reaches past the region on all sides, so the region and not the shape sets much of the
  // visible edge.
  dc.ellipse(0, y - 10, 130, y + 80);
  dc.selectClipRegion(nullptr);
  // Excluded and intersected rectangles.
  dc.save();
  // Leaves x 140 to 260 with a window of 40 x 30 cut out. Both calls narrow the current clip, so
  // their order does not matter.
  dc.excludeClipRect(160, y + 20, 200, y + 50);
  dc.intersectClipRect(140, y, 260, y + 70);
  dc.selectBrush(Brush::createSolid(kBlue));
  dc.ellipse(130, y - 5, 280, y + 75);
  // Goes back to the latest save, which undoes the clip and the blue brush together.
  dc.restore(-1);
  // XOR of two regions, filled.
  Region a(Rect{290, y, 350, y + 50}), b(Rect{320, y + 20, 380, y + 70});
  Region x;
  // The common part, x 320 to 350 and y + 20 to y + 50, belongs to neither side and stays
  // unpainted.
  x.combine(a, b, RegionOp::Xor);
  dc.fillRegion(x, *Brush::createSolid(kGreen));
  // Frame, inversion, pattern blits.
  dc.frameRect(Rect{390, y, 460, y + 70}, *Brush::createSolid(kRed));
  dc.fillRect(Rect{400, y + 10, 450, y + 60}, *Brush::createSolid(kYellow));
  // Crosses the yellow fill, the red frame and the background outside it, so three different
  // colours are inverted.
  dc.invertRect(Rect{420, y + 20, 470, y + 50});
  dc.selectBrush(Brush::createHatch(HatchStyle::BackwardDiagonal, kBlue));
  dc.setBkColor(kGrey);
  // Takes a width and a height, unlike the rectangle calls: this one covers x 480 to 540.
  dc.patBlt(480, y, 60, 70, kRopPatCopy);
  dc.selectBrush(Brush::createSolid(kRed));
  // Lies partly over the hatch and partly to the right of it, so the inversion meets two kinds of
  // background.
  dc.patBlt(500, y + 20, 60, 30, kRopPatInvert);
  dc.patBlt(570, y, 30, 70, kRopBlackness);
  dc.patBlt(580, y + 10, 10, 50, kRopWhiteness);
  dc.setBkColor(rgb(255, 255, 255));
  dc.selectBrush(stockBrush(StockObject::WhiteBrush));
  // Single pixels.
  for (int i = 0; i < 40; ++i) dc.setPixel(610 + i, y + (i * 7) % 70, rgb(i * 6, 0, 255 - i * 6));
}

// Glyph pixels depend on the fonts and the rasteriser, so a generous rectangle round each output
// is handed back in drawing order when `areas` is given; null means the caller does not want them.
// A moved text needs its rectangle moved too.
void drawText(DeviceContext& dc, std::vector<Rect>* areas) {
  auto area = [&](Rect r) {
    if (areas) areas->push_back(r);
  };
  const int y = 385;
  auto sans = Font::create(makeLogFont(u"Arial", -16));
  auto serif = Font::create(makeLogFont(u"Times New Roman", 22, 700, true, true));
  dc.setBkMode(BkMode::Transparent);
  dc.selectFont(sans);
  dc.setTextColor(kBlack);
  dc.setTextAlign(kAlignLeft | kAlignTop);
  dc.textOut(10, y, u"Left top: Pumpe 1 läuft");
  area({5, y - 5, 250, y + 25});
  // The crosses sit on the point given to textOut(), which shows how the text is aligned to it.
  cross(dc, 10, y);
  dc.setTextAlign(kAlignCenter | kAlignBaseline);
  dc.textOut(400, y + 14, u"Centre baseline");
  area({280, y - 5, 520, y + 25});
  cross(dc, 400, y + 14);
  dc.setTextAlign(kAlignRight | kAlignBottom);
  dc.selectFont(serif);
  dc.setTextColor(kBlue);
  dc.textOut(790, y + 26, u"Right bottom");
  area({580, y - 5, 795, y + 30});
  cross(dc, 790, y + 26);
  // The outputs that follow give the top left corner again.
  dc.setTextAlign(kAlignLeft | kAlignTop);
  // Opaque text, then text clipped to a rectangle with an opaque fill.
  dc.setBkMode(BkMode::Opaque);
  dc.setBkColor(kYellow);
  dc.setTextColor(kRed);
  dc.textOut(10, y + 32, u"Opaque 123");
  area({5, y + 28, 200, y + 62});
  dc.setBkColor(kGrey);
  dc.setTextColor(kBlack);
  const Rect clip{150, y + 34, 260, y + 52};
  dc.selectFont(sans);
  // The text starts five pixels left of the clip rectangle, so its first letter is cut, while the
  // grey background fills the rectangle and nothing beyond it.
  dc.extTextOut(145, y + 34, kTextOutOpaque | kTextOutClipped, &clip, u"Clipped text output");
  area({140, y + 30, 270, y + 56});
  dc.setBkMode(BkMode::Transparent);
  // Formatted text in frames.
  Rect box{280, y + 32, 440, y + 100};
  dc.frameRect(box, *stockBrush(StockObject::BlackBrush));
  Rect inner = box.inflatedBy(-2, -2);
  // The ampersand is not printed; it underlines the letter after it.
  dc.drawText(u"Alarm: tank level high, pump &stopped", inner, kTextCenter | kTextWordBreak);
  area(box);
  Rect one{450, y + 32, 620, y + 56};
  dc.frameRect(one, *stockBrush(StockObject::BlackBrush));
  Rect oneInner = one.inflatedBy(-2, -2);
  // Vertical centring works for single-line text only, so the two flags go together.
  dc.drawText(u"Right, centred", oneInner, kTextRight | kTextVCenter | kTextSingleLine);
  area(one);
  Rect ell{450, y + 62, 560, y + 84};
  dc.frameRect(ell, *stockBrush(StockObject::BlackBrush));
  Rect ellInner = ell.inflatedBy(-2, -2);
  // The inner width is 106 pixels, too little for the sentence, so its end is replaced by dots.
  dc.drawText(u"A long text that does not fit", ellInner, kTextSingleLine | kTextEndEllipsis | kTextVCenter);
  area(ell);
  // Rotated and struck-out text.
  LogFont up = makeLogFont(u"Arial", -14);
  // Counted in tenths of a degree, counter-clockwise: 900 makes the text climb from its starting
  // point, and 300 further down slopes it by 30 degrees.
  up.escapement = 900;
  dc.selectFont(Font::create(up));
  dc.setTextColor(kGreen);
  dc.textOut(640, y + 100, u"Vertical");
  area({630, y + 30, 665, y + 105});
  LogFont slant = makeLogFont(u"Courier New", -14);
  slant.escapement = 300;
  dc.selectFont(Font::create(slant));
  dc.setTextColor(kBlue);
  dc.textOut(670, y + 95, u"Sloped 30");
  area({665, y + 30, 795, y + 105});
  LogFont struck = makeLogFont(u"Tahoma", -13);
  struck.strikeOut = 1;
  dc.selectFont(Font::create(struck));
  dc.setTextColor(kBlack);
  dc.textOut(10, y + 70, u"Struck out, Tahoma");
  area({5, y + 66, 200, y + 90});
  dc.selectFont(systemFont());
  dc.textOut(10, y + 92, u"System font");
  area({5, y + 88, 200, y + 112});
  dc.setBkMode(BkMode::Opaque);
  dc.setTextColor(kBlack);
  dc.setBkColor(rgb(255, 255, 255));
}

void drawBlits(DeviceContext& dc) {
  auto src = DeviceContext::createCompatible(&dc);
  src->selectBitmap(makeSource());
  const uint32_t rops[] = {kRopSrcCopy,    kRopSrcPaint,    kRopSrcAnd,   kRopSrcInvert, kRopSrcErase,
                           kRopNotSrcCopy, kRopNotSrcErase, kRopSrcNand,  kRopSrcXnor,   kRopMergeCopy,
                           kRopMergePaint, kRopPatCopy,     kRopPatPaint, kRopPatInvert, kRopDstInvert,
                           kRopBlackness,  kRopWhiteness,   0x00B8074A /* P ^ (S & (D ^ P)) */};
  dc.selectBrush(Brush::createHatch(HatchStyle::DiagonalCross, rgb(255, 0, 0)));
  dc.setBkColor(rgb(255, 255, 200));
  int x = 10;
  const int y = 500;
  for (uint32_t rop : rops) {
    // A fresh background for each operation, navy on the left and grey on the right, so the four
    // source quarters all meet a known colour and one result does not affect the next.
    dc.fillRect(Rect{x, y, x + 16, y + 32}, *Brush::createSolid(rgb(0, 0, 128)));
    dc.fillRect(Rect{x + 16, y, x + 32, y + 32}, *Brush::createSolid(kGrey));
    dc.bitBlt(x, y, 32, 32, src.get(), 0, 0, rop);
    x += 38;
  }
  const int y2 = 540;
  // Stretching: nearest, halftone up and down, mirrored.
  dc.setStretchBltMode(StretchMode::ColorOnColor);
  dc.stretchBlt(10, y2, 80, 50, src.get(), 0, 0, 32, 32, kRopSrcCopy);
  dc.setStretchBltMode(StretchMode::Halftone);
  dc.stretchBlt(100, y2, 80, 50, src.get(), 0, 0, 32, 32, kRopSrcCopy);
  dc.stretchBlt(190, y2, 20, 20, src.get(), 0, 0, 32, 32, kRopSrcCopy);
  dc.setStretchBltMode(StretchMode::ColorOnColor);
  // A negative source width reads columns 31 down to 0, which mirrors the picture.
  dc.stretchBlt(220, y2, 32, 32, src.get(), 31, 0, -32, 32, kRopSrcCopy);
  dc.setStretchBltMode(StretchMode::BlackOnWhite);
  // Halving in this mode combines the dropped pixels by And, so the thin black diagonal survives.
  dc.stretchBlt(260, y2, 16, 16, src.get(), 0, 0, 32, 32, kRopSrcCopy);
  // Transparent copy: magenta is left out.
  auto keyed = Bitmap::createDib(24, -24, 32);
  auto kdc = DeviceContext::createCompatible(&dc);
  kdc->selectBitmap(keyed);
  kdc->fillRect(Rect{0, 0, 24, 24}, *Brush::createSolid(kMagenta));
  kdc->selectBrush(Brush::createSolid(rgb(0, 128, 255)));
  kdc->ellipse(2, 2, 22, 22);
  dc.fillRect(Rect{290, y2, 340, y2 + 50}, *Brush::createHatch(HatchStyle::Horizontal, kBlack));
  // Doubles the 24-pixel picture. The stripes laid beneath show wherever the key colour was
  // skipped.
  dc.transparentBlt(290, y2, 48, 48, kdc.get(), 0, 0, 24, 24, kMagenta);
  // A monochrome bitmap into colour: 0 bits take the text colour, 1 bits the background colour.
  auto mono = DeviceContext::createCompatible(&dc);
  mono->selectBitmap(monoPattern());
  dc.setTextColor(kBlue);
  dc.setBkColor(kYellow);
  // The colours come from the destination context, not from the monochrome one. Each bit becomes a
  // block of 5 x 5 pixels.
  dc.stretchBlt(350, y2, 40, 40, mono.get(), 0, 0, 8, 8, kRopSrcCopy);
  dc.setTextColor(kBlack);
  dc.setBkColor(rgb(255, 255, 255));
  // DIB sources of other depths.
  int xx = 400;
  for (int bpp : {1, 4, 8, 16, 24}) {
    std::vector<uint32_t> table;
    // Tables have 2, 16 or 256 entries, and the deeper formats get none. The mask keeps negative
    // blue values in range: i = 9 gives 255 - 279 = -24, stored as 232.
    for (int i = 0; i < (bpp <= 8 ? (1 << bpp) : 0); ++i)
      table.push_back(uint32_t((i * 53) & 0xFF) << 16 | uint32_t((i * 97) & 0xFF) << 8 |
                      uint32_t((255 - i * 31) & 0xFF));
    auto dib = Bitmap::createDib(32, 32, bpp, table);
    auto ddc = DeviceContext::createCompatible(&dc);
    ddc->selectBitmap(dib);
    // Writing through the context leaves it to the drawing code to turn each colour into an index
    // or a packed value. The largest component is 31 * 8 = 248, so none overflows.
    for (int yy = 0; yy < 32; ++yy)
      for (int x2 = 0; x2 < 32; ++x2) ddc->setPixel(x2, yy, rgb(x2 * 8, yy * 8, (x2 + yy) * 4));
    dc.bitBlt(xx, y2, 32, 32, ddc.get(), 0, 0, kRopSrcCopy);
    xx += 38;
  }
  dc.setStretchBltMode(StretchMode::BlackOnWhite);
  dc.selectBrush(stockBrush(StockObject::WhiteBrush));
}

}  // namespace

// The order matters, as sections inherit pen, brush, colours and modes from those before.
// `textAreas` may be null.
void drawScene(DeviceContext& dc, std::vector<Rect>* textAreas) {
  drawPens(dc);
  drawBrushes(dc);
  drawShapes(dc);
  drawClipping(dc);
  drawText(dc, textAreas);
  drawBlits(dc);
}

}  // namespace gditest

// fontconfig keeps (and loses track of) a few blocks of its configuration
// for the life of the process; they are not leaks of the drawing code.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by its plain C name at run time, hence the linkage and
  // visibility. A rule is the word leak, a colon and a piece of a module, file or function name,
  // one to a line.
  return "leak:libfontconfig.so\n";
}
