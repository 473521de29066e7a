// Attribute sets: selecting attributes by clone, attaching to targets and ending them, what the device
// context carries while attached (pen, brush, font, palette), the drawing, invalidation, inversion and
// clipping operations at their device coordinates, the cursor table and the region helpers.
#include "hmi/objects/attribute_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_array.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/mapping_template.h"
#include "platform/gdi/device_context.h"
#include "platform/resource/resource.h"

namespace attribute_set_test {

using namespace hmi;
using namespace hmi::testing;
using platform::rgb;

// Pixels nothing has drawn on read as kWhite in these tests, so a white pixel means no drawing
// reached it.
constexpr platform::ColorRef kWhite = rgb(255, 255, 255);
constexpr platform::ColorRef kRed = rgb(255, 0, 0);
constexpr platform::ColorRef kBlue = rgb(0, 0, 255);

// A shape that paints itself through the set's ellipse.
class EllipseShape : public CShapeObject {
 public:
  EllipseShape(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t id)
      : CShapeObject(left, top, right, bottom, 0) {
    SetObjectId(id);
  }
  // The zero bounds and id are placeholders until CopyFrom fills the copy from this shape. The
  // caller owns the result.
  CGraphicItem* Clone() const override {
    auto* copy = new EllipseShape(0, 0, 0, 0, 0);
    copy->CopyFrom(this);
    return copy;
  }
  // Painting through the set puts an ellipse entry in a recording set's log. Draw below goes
  // straight to the device context it is given, so the shape has a path that needs no set.
  void Paint(CAttributeSet* set) override {
    if (set != nullptr) set->DrawEllipse(*this);
  }
  void Draw(platform::DeviceContext& dc) override {
    dc.ellipse(GetLeft(), GetTop(), GetRight(), GetBottom());
  }
};

// Targets that lend their own device context (kinds 2 and 3).
struct CaptureTarget : CCaptureTarget {
  RecordingTarget picture{64, 64};
  int begins = 0;
  int ends = 0;
  // The device context belongs to picture, so the set holds a borrowed pointer and this target has
  // to stay alive until EndCapture has been called.
  platform::DeviceContext* BeginCapture() override {
    ++begins;
    return &picture.Dc();
  }
  void EndCapture(platform::DeviceContext*) override { ++ends; }
};
struct BitmapTarget : CBitmapTarget {
  RecordingTarget picture{64, 64};
  int ends = 0;
  platform::DeviceContext* GetMemoryDC() override { return &picture.Dc(); }
  void EndDrawing() override { ++ends; }
};

// The caller owns the pen. The colour is a local that dies on return, so the pen has to hold its
// own copy of it.
CGraphicPen* RedPen(int32_t width = 1) {
  const CGraphicColor red(255, 0, 0);
  auto* pen = new CGraphicPen(&red);
  pen->SetWidth(width);
  return pen;
}

// The caller owns the brush. The fill colour comes first and the background second; a pattern
// brush turns them into the device context's text colour and background colour, in that order.
CGraphicBrush* Brush(int32_t style, const CGraphicColor& fill, const CGraphicColor& back) {
  auto* brush = new CGraphicBrush(&fill, &back);
  brush->SetStyle(style);
  return brush;
}

class AttributeSetTest : public ::testing::Test {
 protected:
  // The mapping templates are shared state outside the fixture. They are freed and rebuilt before
  // each test body because every new set starts with a mapping of template 5, and a test must not
  // inherit templates built elsewhere.
  void SetUp() override {
    FreeMappingTemplates();
    BuildMappingTemplates(CGraphicPoint(800, 600), CGraphicPoint(211, 158));
  }
  // The cursor table is shared too. The cursor test replaces entries 15 to 17, and without the
  // reset a later run of that test would no longer find the default cursor in entry 15.
  void TearDown() override {
    ResetCursorTable();
    FreeMappingTemplates();
  }
};

// ---- Attributes -----------------------------------------------------------------------------------------

TEST_F(AttributeSetTest, ANewSetIsIdleAndBlack) {
  CAttributeSetEx set;
  EXPECT_EQ(set.GetType(), type_id::kAttributeSetEx);
  EXPECT_FALSE(set.IsAttached());
  EXPECT_EQ(set.GetTargetKind(), kTargetIdle);
  EXPECT_EQ(set.GetDeviceContext(), nullptr);
  // The mask drops the top byte of the colour value, which is not part of red, green and blue, so
  // the comparison is of the colour alone.
  EXPECT_EQ(set.GetPen()->GetColor()->GetColorRef() & 0xFFFFFF, 0u);
  EXPECT_EQ(set.GetBrush()->GetForeColor()->GetColorRef() & 0xFFFFFF, 0u);
  EXPECT_EQ(set.GetFont()->GetTextColor()->GetColorRef() & 0xFFFFFF, 0u);
  EXPECT_EQ(set.GetFont()->GetBackColor()->GetColorRef() & 0xFFFFFF, 0u);
  EXPECT_EQ(set.GetMapping()->GetTemplateIndex(), 5);
  EXPECT_EQ(set.GetMapping()->GetValue(), 1);
  EXPECT_EQ(set.GetClipRectangle(), nullptr);
  EXPECT_EQ(set.GetPaletteList(), nullptr);
  for (int32_t flag : {set.GetPenFlag(), set.GetBrushFlag(), set.GetFontFlag(), set.GetPaletteFlag()})
    EXPECT_EQ(flag, 1);
  // Idle drawing does nothing.
  set.DrawEllipse(CGraphicRect(0, 0, 10, 10));
  // Nothing is checked after these calls. The test is that they return normally although the set
  // has no device context and no target to pass the rectangle to.
  set.DrawText(0, 0, u"x");
  set.InvalidateRect(CGraphicRect(0, 0, 10, 10), 1);
}

TEST_F(AttributeSetTest, SelectingTheSharedDefaultsOrNullKeepsTheSetsAttributes) {
  CAttributeSetEx set;
  // The addresses are kept because an ignored selection must leave the very same objects in place.
  // Comparing colours or widths would not do, since a clone of a default could look just like the
  // set's own attribute.
  CGraphicPen* before = set.GetPen();
  CGraphicBrush* brush = set.GetBrush();
  CGraphicFont* font = set.GetFont();
  set.SelectPen(GetDefaultPen());
  set.SelectPen(nullptr);
  set.SelectBrush(GetDefaultBrush());
  set.SelectBrush(nullptr);
  set.SelectFont(GetDefaultFont());
  set.SelectFont(nullptr);
  EXPECT_EQ(set.GetPen(), before);
  EXPECT_EQ(set.GetBrush(), brush);
  EXPECT_EQ(set.GetFont(), font);

  // Any other pen is cloned: changing it afterwards leaves the set's alone.
  std::unique_ptr<CGraphicPen> pen(RedPen(3));
  set.SelectPen(pen.get());
  EXPECT_NE(set.GetPen(), pen.get());
  EXPECT_EQ(set.GetPen()->GetWidth(), 3);
  pen->SetWidth(9);
  const CGraphicColor blue(0, 0, 255);
  pen->SetColor(&blue);
  EXPECT_EQ(set.GetPen()->GetWidth(), 3);
  EXPECT_EQ(set.GetPen()->GetColor()->GetColorRef() & 0xFFFFFF, kRed);
  // Selecting the set's own pen again is safe.
  set.SelectPen(set.GetPen());
  // The argument was the pen that the set was about to replace, so the clone has to be taken
  // before the old pen is deleted. Reading width 3 from the new pen shows that its state came
  // through.
  EXPECT_EQ(set.GetPen()->GetWidth(), 3);
}

TEST_F(AttributeSetTest, TheVisibilityTestUsesTheClipRectangle) {
  CAttributeSetEx set;
  EllipseShape inside(10, 10, 20, 20, 1);
  EllipseShape outside(100, 100, 120, 120, 2);
  EXPECT_EQ(set.IsObjectVisible(nullptr, nullptr), 0);
  // Without a clip rectangle every object that is not null counts as visible, wherever it lies.
  // That is why the shape at 100 to 120 gives 1 here and 0 once the rectangle 0 to 50 is set.
  EXPECT_EQ(set.IsObjectVisible(&outside, nullptr), 1);
  // The set takes ownership of the rectangle, so it must come from new and must not be deleted
  // here.
  set.SetClipRectangle(new CGraphicRect(0, 0, 50, 50));
  EXPECT_EQ(set.IsObjectVisible(&inside, nullptr), 1);
  EXPECT_EQ(set.IsObjectVisible(&outside, nullptr), 0);
  EXPECT_EQ(set.IsObjectVisible(nullptr, nullptr), 0);
}

TEST_F(AttributeSetTest, SetMappingRecomputesAStaleMappingAndStoresAClone) {
  CAttributeSetEx set;
  CCoordinateMapping mapping(5, 1);
  const CGraphicRect window(0, 0, 400, 300);
  // Giving the mapping a window rectangle only marks it stale; the derived values are computed
  // later. SetMapping does that on the caller's object before cloning it, so the argument itself
  // is no longer stale afterwards and both dumps agree.
  mapping.SetWindowRect(&window);
  ASSERT_EQ(mapping.IsStale(), 1);
  set.SetMapping(&mapping);
  EXPECT_EQ(mapping.IsStale(), 0);
  EXPECT_NE(set.GetMapping(), &mapping);
  EXPECT_EQ(DumpObject(set.GetMapping()), DumpObject(&mapping));
  set.SetMapping(nullptr);
  EXPECT_EQ(DumpObject(set.GetMapping()), DumpObject(&mapping));
}

TEST_F(AttributeSetTest, CopiesAndClonesAreIdleAndCarryTheAttributes) {
  RecordingCanvas canvas(64, 64);
  std::unique_ptr<CGraphicPen> pen(RedPen(4));
  canvas.set.SelectPen(pen.get());
  canvas.set.SetClipRectangle(new CGraphicRect(0, 0, 5, 5));
  std::unique_ptr<CGraphicItem> clone(canvas.set.Clone());
  // The cast checks that Clone made a set of the recording class and not a plain drawing set, so a
  // derived set has to supply its own Clone.
  auto* copy = dynamic_cast<CRecordingAttributeSet*>(clone.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->IsAttached());
  EXPECT_EQ(copy->GetPen()->GetWidth(), 4);
  // The clip rectangle set above stays behind: CopyFrom drops the receiver's rectangle and does
  // not take over the source's.
  EXPECT_EQ(copy->GetClipRectangle(), nullptr);

  // Copying into an attached set ends its target first.
  CAttributeSetEx other;
  canvas.set.CopyFrom(&other);
  EXPECT_FALSE(canvas.set.IsAttached());
  EXPECT_EQ(canvas.target.releaseDCCalls, 1);
  EXPECT_EQ(canvas.target.lentNow, 0);
  EXPECT_EQ(canvas.set.GetClipRectangle(), nullptr);
  // Width 0 is what the default pen of the other set has, so the copied pen has replaced the red
  // one of width 4.
  EXPECT_EQ(canvas.set.GetPen()->GetWidth(), 0);

  CPanelAttributes panel;
  std::unique_ptr<CGraphicItem> panelClone(panel.Clone());
  EXPECT_EQ(panelClone->GetType(), type_id::kPanelAttributes);
  // Copying carries over just the base state of a font. The clone's font is a CGraphicFontEx
  // because the panel set's constructor puts one there, and the copy must not swap it for a plain
  // font.
  EXPECT_NE(dynamic_cast<CGraphicFontEx*>(static_cast<CAttributeSet*>(panelClone.get())->GetFont()), nullptr);
}

// ---- Targets --------------------------------------------------------------------------------------------

TEST_F(AttributeSetTest, BeginningAnotherWindowEndsTheFirstTarget) {
  RecordingTarget first(32, 32);
  RecordingTarget second(32, 32);
  CAttributeSetEx set;
  EXPECT_EQ(set.BeginWindow(nullptr, nullptr), 0);
  ASSERT_EQ(set.BeginWindow(&first, nullptr), 1);
  EXPECT_EQ(set.GetTargetKind(), kTargetWindow);
  EXPECT_EQ(set.GetDeviceContext(), &first.Dc());
  // Attaching to the second target must hand the first one's device context back. The first target
  // then counts one GetDC and one ReleaseDC with nothing lent, while the second has one context
  // out.
  ASSERT_EQ(set.BeginWindow(&second, nullptr), 1);
  EXPECT_EQ(first.getDCCalls, 1);
  EXPECT_EQ(first.releaseDCCalls, 1);
  EXPECT_EQ(first.lentNow, 0);
  EXPECT_EQ(second.lentNow, 1);
  set.End();
  EXPECT_EQ(second.lentNow, 0);
  EXPECT_FALSE(set.IsAttached());
  EXPECT_EQ(set.GetDeviceContext(), nullptr);
  set.End();  // idle: nothing
  EXPECT_EQ(second.releaseDCCalls, 1);

  // A target that lends nothing leaves the set idle.
  RecordingTarget refusing(8, 8);
  // The target now answers GetDC with null. BeginWindow must then return 0 and keep no pointer to
  // the target, or a later End would release a context that was never lent.
  refusing.refuseDC = true;
  EXPECT_EQ(set.BeginWindow(&refusing, nullptr), 0);
  EXPECT_FALSE(set.IsAttached());
}

TEST_F(AttributeSetTest, ObjectAndBitmapTargetsEndByTheirKind) {
  CAttributeSetEx set;
  CaptureTarget capture;
  ASSERT_EQ(set.BeginObjectDC(&capture, nullptr), 1);
  EXPECT_EQ(set.GetTargetKind(), kTargetObjectDC);
  // Each specific end call acts on its own target kind alone. The set is attached with kind 2, so
  // this call must leave the capture running; End is the call that picks the right one by kind.
  set.EndWindow();  // not its kind
  EXPECT_TRUE(set.IsAttached());
  BitmapTarget bitmap;
  ASSERT_EQ(set.BeginBitmap(&bitmap, nullptr), 1);  // ends the capture first
  EXPECT_EQ(capture.ends, 1);
  EXPECT_EQ(set.GetTargetKind(), kTargetBitmap);
  const CGraphicRect window(0, 0, 100, 100);
  // Changing the mapping directly makes it stale behind the set's back, so the 0 checked at the
  // end has to come from the recomputation that ending the bitmap performs.
  set.GetMapping()->SetWindowRect(&window);
  // The targets are declared after the set and so are destroyed before it. The set does not hand a
  // device context back in its destructor, so it has to be ended while the target still exists.
  set.End();
  EXPECT_EQ(bitmap.ends, 1);
  EXPECT_FALSE(set.IsAttached());
  // Ending a bitmap recomputes the set's mapping.
  EXPECT_EQ(set.GetMapping()->IsStale(), 0);
  EXPECT_EQ(set.BeginObjectDC(nullptr, nullptr), 0);
  EXPECT_EQ(set.BeginBitmap(nullptr, nullptr), 0);
}

// ---- The device context while attached ------------------------------------------------------------------

TEST_F(AttributeSetTest, PensApplyTheirRasterOperationAndBackground) {
  RecordingCanvas canvas(32, 32);
  platform::DeviceContext& dc = canvas.target.Dc();
  std::unique_ptr<CGraphicPen> pen(RedPen(2));
  // The 4 is the pen's own code for the operation; the device context reports the result as
  // kRop2XorPen.
  pen->SetRasterOp(4);  // XOR pen
  pen->SetBackMode(2);  // opaque
  const CGraphicColor grey(128, 128, 128);
  pen->SetBackColor(&grey);
  canvas.set.SelectPen(pen.get());
  EXPECT_EQ(dc.rop2(), platform::kRop2XorPen);
  EXPECT_EQ(dc.bkMode(), platform::BkMode::Opaque);
  EXPECT_EQ(dc.bkColor(), rgb(128, 128, 128));
  EXPECT_EQ(dc.pen(), canvas.set.GetPen()->GetHandle());
  // The set holds a clone, so changing this pen has no effect on the device context until the pen
  // is selected again.
  pen->SetBackMode(1);
  canvas.set.SelectPen(pen.get());
  EXPECT_EQ(dc.bkMode(), platform::BkMode::Transparent);
}

TEST_F(AttributeSetTest, PatternBrushesSetTheirColoursAndHollowOnesLeaveThem) {
  RecordingCanvas canvas(32, 32);
  platform::DeviceContext& dc = canvas.target.Dc();
  const CGraphicColor fill(10, 20, 30);
  const CGraphicColor back(200, 210, 220);
  for (int32_t style : {1, 2}) {
    // The device context is primed in every round with values that differ from the brush's
    // colours. If styles 1 or 2 touched the background mode, background colour or text colour, one
    // of the three checks would notice.
    dc.setBkMode(platform::BkMode::Transparent);
    dc.setBkColor(kBlue);
    dc.setTextColor(kBlue);
    std::unique_ptr<CGraphicBrush> brush(Brush(style, fill, back));
    canvas.set.SelectBrush(brush.get());
    EXPECT_EQ(dc.bkMode(), platform::BkMode::Transparent) << style;
    EXPECT_EQ(dc.bkColor(), kBlue) << style;
    EXPECT_EQ(dc.textColor(), kBlue) << style;
  }
  std::unique_ptr<CGraphicBrush> pattern(Brush(5, fill, back));
  canvas.set.SelectBrush(pattern.get());
  EXPECT_EQ(dc.bkMode(), platform::BkMode::Opaque);
  EXPECT_EQ(dc.bkColor(), rgb(200, 210, 220));
  EXPECT_EQ(dc.textColor(), rgb(10, 20, 30));
  // A solid brush is selected as the set's own GDI brush (and takes the colours too).
  std::unique_ptr<CGraphicBrush> solid(Brush(0, back, fill));
  // This brush has the two colours swapped. The text colour must therefore change from 10, 20, 30
  // to 200, 210, 220, which shows that it comes from this brush and is not left over from the
  // pattern.
  canvas.set.SelectBrush(solid.get());
  EXPECT_EQ(dc.brush(), canvas.set.GetBrush()->GetHandle());
  EXPECT_EQ(dc.textColor(), rgb(200, 210, 220));
}

TEST_F(AttributeSetTest, FontsOfTheSystemFamiliesGiveTheStockFontExceptInPanelSets) {
  CGraphicFont font;
  font.SetFamily(2);
  const CGraphicColor green(0, 160, 0);
  font.SetTextColor(&green);

  RecordingCanvas canvas(32, 32);
  canvas.set.SelectFont(&font);
  EXPECT_EQ(canvas.target.Dc().font(), platform::systemFont());
  EXPECT_EQ(canvas.target.Dc().textColor(), rgb(0, 160, 0));
  EXPECT_EQ(canvas.target.Dc().bkMode(), platform::BkMode::Transparent);
  font.SetFamily(3);
  canvas.set.SelectFont(&font);
  EXPECT_EQ(canvas.target.Dc().font(), canvas.set.GetFont()->GetHandle());

  RecordingTarget target(32, 32);
  // The font is noted before the panel set attaches, since selecting the panel's font displaces
  // it.
  const platform::FontPtr original = target.Dc().font();
  {
    CPanelAttributes panel;
    ASSERT_EQ(panel.BeginWindow(&target, nullptr), 1);
    // The first half of the test left the font at family 3. Family 2 is the case where a plain
    // drawing set would take the stock font and a panel set must not.
    font.SetFamily(2);
    panel.SelectFont(&font);
    EXPECT_NE(target.Dc().font(), platform::systemFont());
    EXPECT_EQ(target.Dc().font(), panel.GetFont()->GetHandle());
    EXPECT_EQ(target.Dc().textColor(), rgb(0, 160, 0));
    panel.End();
  }
  // Ending puts back the font the panel set displaced.
  EXPECT_EQ(target.Dc().font(), original);
}

TEST_F(AttributeSetTest, PalettesAreMadeReplacedAndPutBack) {
  RecordingCanvas canvas(16, 16);
  platform::DeviceContext& dc = canvas.target.Dc();
  CObjectArray colours(10, 10);
  colours.Add(new CGraphicColor(255, 0, 0));
  colours.Add(new CGraphicColor(0, 255, 0));
  colours.Add(new CGraphicColor(0, 0, 255));
  canvas.set.SetPalette(&colours);  // applies at once while attached
  ASSERT_NE(canvas.set.GetPaletteList(), nullptr);
  EXPECT_EQ(canvas.set.GetPaletteList()->GetCount(), 3);
  EXPECT_EQ(canvas.set.GetPaletteFlag(), 0);
  // A weak pointer does not keep the palette alive, so it expires as soon as both the set and the
  // device context have let go of it. A shared pointer here would hide a palette that was never
  // released.
  std::weak_ptr<const platform::Palette> first = canvas.set.GetCreatedPalette();
  ASSERT_FALSE(first.expired());
  EXPECT_EQ(dc.palette()->entries().size(), 3u);
  canvas.set.ApplyPalette();
  EXPECT_TRUE(first.expired());  // the second selection deleted the first palette
  std::weak_ptr<const platform::Palette> second = canvas.set.GetCreatedPalette();
  EXPECT_FALSE(second.expired());
  canvas.set.RestoreStockObjects();
  EXPECT_EQ(dc.palette(), platform::defaultPalette());
  EXPECT_TRUE(second.expired());
  EXPECT_EQ(canvas.set.GetPaletteFlag(), 1);
  // The list holds clones.
  EXPECT_NE(canvas.set.GetPaletteList()->GetAt(0), colours.GetAt(0));
  // Without a list the default palette comes back.
  canvas.set.ApplyPalette();
  // RestoreStockObjects released the palette but kept the colour list, so applying again builds a
  // new palette from it and the flag goes back to 0.
  EXPECT_EQ(canvas.set.GetPaletteFlag(), 0);
  canvas.set.SetPalette(nullptr);
  EXPECT_EQ(canvas.set.GetPaletteFlag(), 1);
  EXPECT_EQ(dc.palette(), platform::defaultPalette());
}

// ---- Drawing --------------------------------------------------------------------------------------------

TEST_F(AttributeSetTest, RoundRectCornersFollowTheCornerStyle) {
  RecordingCanvas canvas(200, 100);
  const CGraphicRect rect(10, 10, 130, 70);  // 120 x 60
  // The longer side is 120, so style 0 gives 120 / 6 = 20 and style 4 gives 120 / 11 = 10 in whole
  // numbers. Style 2 is a fixed 8 whatever the size, and 6 and 3 stand for the remaining styles,
  // which give 0.
  for (int32_t style : {0, 4, 2, 6, 3}) canvas.set.DrawRoundRect(rect, style);
  EXPECT_EQ(canvas.set.Log(),
            "roundrect(10,10,130,70,20);roundrect(10,10,130,70,10);roundrect(10,10,130,70,8);"
            "roundrect(10,10,130,70,0);roundrect(10,10,130,70,0)");
  // Square corners fill the corner pixel; round ones leave it.
  canvas.target.Clear();
  std::unique_ptr<CGraphicBrush> red(Brush(0, CGraphicColor(255, 0, 0), CGraphicColor(255, 255, 255)));
  canvas.set.SelectBrush(red.get());
  canvas.set.DrawRoundRect(rect, 3);
  EXPECT_NE(canvas.target.Pixel(10, 10), kWhite);
  canvas.target.Clear();
  canvas.set.DrawRoundRect(rect, 0);
  EXPECT_EQ(canvas.target.Pixel(10, 10), kWhite);
  EXPECT_EQ(canvas.target.Pixel(70, 40), kRed);
}

TEST_F(AttributeSetTest, InvalidationMapsNormalisesAndWidensByOne) {
  RecordingCanvas canvas(100, 100);
  canvas.set.InvalidateRect(CGraphicRect(10, 10, 20, 20), 1);
  // The corners are swapped on purpose. Normalising gives 10, 5, 20, 30 and widening then gives 9,
  // 4, 21, 31. Widening first would move the swapped edges towards each other and yield 11, 6, 19,
  // 29, which is too small to cover the object.
  canvas.set.InvalidateRect(CGraphicRect(20, 30, 10, 5), 0);
  canvas.set.InvalidateDeviceRect(CGraphicRect(1, 2, 3, 4), 1);
  ASSERT_EQ(canvas.target.invalidated.size(), 3u);
  EXPECT_EQ(canvas.target.invalidated[0], (platform::Rect{9, 9, 21, 21}));
  EXPECT_EQ(canvas.target.invalidated[1], (platform::Rect{9, 4, 21, 31}));
  EXPECT_EQ(canvas.target.invalidated[2], (platform::Rect{1, 2, 3, 4}));
  EXPECT_EQ(canvas.target.erases, (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(canvas.set.CallsOf("invalidate")[0].args, (std::vector<int32_t>{9, 9, 21, 21, 1}));

  // Through a half zoom the device rectangle halves (halves round away from zero).
  CCoordinateMapping half(5, 1);
  half.SetScalePoint(50, 50);
  canvas.set.SetMapping(&half);
  canvas.target.invalidated.clear();
  // Halving takes 10 to 5 and 21 to 10.5, which rounds to 11. Widening by one then gives 4 and 12.
  // The widening comes after the mapping, so it is one device pixel at any zoom.
  canvas.set.InvalidateRect(CGraphicRect(10, 10, 21, 21), 1);
  EXPECT_EQ(canvas.target.invalidated.at(0), (platform::Rect{4, 4, 12, 12}));

  // A text object's invalidation selects its font first when it asks for that.
  EllipseShape object(0, 0, 10, 10, 7);
  canvas.target.invalidated.clear();
  canvas.set.InvalidateObject(&object, 1, 0);
  EXPECT_EQ(canvas.target.invalidated.size(), 1u);
  CAttributeSetEx idle;
  idle.InvalidateObject(&object, 1, 1);  // no target: nothing
}

TEST_F(AttributeSetTest, InversionMapsLogicalRectanglesAndFlipsPixels) {
  RecordingCanvas canvas(40, 40);
  // The reversed corners are put in order before inverting, so the area is 10 to 20 both ways, and
  // inverting white leaves black.
  canvas.set.InvertRect(CGraphicRect(20, 20, 10, 10));
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{10, 10, 20, 20}));
  EXPECT_EQ(canvas.target.Pixel(10, 10), rgb(0, 0, 0));
  // Inverting the same pixels a second time restores them. No ink is left, which also shows that
  // the logical and the device call cover exactly the same area under this mapping.
  canvas.set.InvertDeviceRect(CGraphicRect(10, 10, 20, 20));
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{}));
}

TEST_F(AttributeSetTest, ShapesDrawAtTheirDeviceCoordinates) {
  RecordingCanvas canvas(100, 100);
  std::unique_ptr<CGraphicPen> pen(RedPen());
  canvas.set.SelectPen(pen.get());
  // Selecting the pen may leave entries of its own in the log, so it is emptied to make the
  // comparison below cover the drawing calls alone.
  canvas.set.ClearLog();
  canvas.set.DrawLine(CGraphicRect(10, 20, 30, 20));
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{10, 20, 30, 21}));  // the last point is left out
  canvas.target.Clear();
  canvas.set.DrawEllipse(CGraphicRect(40, 40, 61, 51));
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{40, 40, 61, 51}));
  canvas.target.Clear();
  const platform::Point points[3] = {{5, 5}, {25, 5}, {5, 25}};
  canvas.set.DrawPolyline(points, 3);
  canvas.set.DrawPolygon(points, 3);
  // A null array and a count of 0 still reach the log, with empty arguments, but must draw
  // nothing. The ink bounds checked below stay those of the triangle, whose farthest points at 25
  // end at 26 because the right and bottom edges are exclusive.
  canvas.set.DrawPolygon(nullptr, 3);
  canvas.set.DrawPolyline(points, 0);
  EXPECT_EQ(canvas.set.Log(),
            "line(10,20,30,20);ellipse(40,40,61,51);polyline(5,5,25,5,5,25);polygon(5,5,25,5,5,25);polygon();"
            "polyline()");
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{5, 5, 26, 26}));
  // The triangle stays on the canvas. From the mark on, just the pixels changed by the object
  // count, so nothing needs clearing first.
  canvas.target.Mark();
  EllipseShape shape(60, 60, 80, 80, 3);
  canvas.set.DrawObject(&shape, nullptr);
  EXPECT_EQ(canvas.target.ChangedSinceMark(), (platform::Rect{60, 60, 80, 80}));
}

TEST_F(AttributeSetTest, TextDrawsAtItsTopLeftAndNothingWhenEmpty) {
  RecordingCanvas canvas(200, 60);
  canvas.set.DrawText(20, 10, u"");
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{}));
  canvas.set.DrawText(20, 10, u"Hello");
  const platform::Rect ink = canvas.target.InkBounds();
  // The ink is tested with a lower bound because the first glyph need not touch the left or top
  // edge of its cell, and the exact distance depends on the font.
  EXPECT_GE(ink.left, 20);
  EXPECT_GE(ink.top, 10);
  EXPECT_FALSE(ink.isEmpty());
  // The empty text was logged as call 0 although it drew nothing, so Hello is call 1.
  EXPECT_EQ(canvas.set.CallsOf("text").at(1).text, u"Hello");
}

TEST_F(AttributeSetTest, GroupFramesAreTwoDevicePixelsWideInTheBrushColour) {
  RecordingCanvas canvas(100, 100);
  std::unique_ptr<CGraphicBrush> red(Brush(0, CGraphicColor(255, 0, 0), CGraphicColor(255, 255, 255)));
  canvas.set.SelectBrush(red.get());
  canvas.set.PaintGroup(CGraphicRect(20, 20, 60, 50));
  EXPECT_EQ(canvas.target.Pixel(40, 20), kRed);
  EXPECT_EQ(canvas.target.Pixel(20, 35), kRed);
  // The frame is an open outline: the middle of the rectangle stays white even though a solid red
  // brush is selected.
  EXPECT_EQ(canvas.target.Pixel(40, 35), kWhite);
  const platform::Rect ink = canvas.target.InkBounds();
  EXPECT_EQ(ink.right - ink.left, 42);  // 40 wide plus a pixel on each side for the 2-pixel pen
  // The rest of the drawing keeps the set's own pen.
  EXPECT_EQ(canvas.target.Dc().pen(), canvas.set.GetPen()->GetHandle());

  // A group renders its children through the set and paints its frame.
  CGroupObjectEx group(1);
  group.Add(new EllipseShape(30, 30, 40, 40, 5));
  canvas.set.ClearLog();
  group.Render(&canvas.set, nullptr);
  group.RenderChildren(&canvas.set, nullptr);
  // The frame has the bounds of the group's single child, 30, 30, 40, 40. The child's pen and
  // brush entries must come before its ellipse, because drawing uses whatever the set holds at
  // that moment.
  EXPECT_EQ(canvas.set.Log(), "frame(30,30,40,40);pen(1,0,0);brush(1,16777215);ellipse(30,30,40,40)");
}

TEST_F(AttributeSetTest, ClippingExcludesAndRestrictsTheDrawing) {
  RecordingCanvas canvas(100, 100);
  std::unique_ptr<CGraphicBrush> red(Brush(0, CGraphicColor(255, 0, 0), CGraphicColor(255, 255, 255)));
  canvas.set.SelectBrush(red.get());
  EllipseShape object(10, 10, 30, 30, 1);
  canvas.set.ClipToObject(&object);
  CGraphicRect box;
  canvas.set.GetClipRect(box);
  EXPECT_EQ(std::make_tuple(box.GetLeft(), box.GetTop(), box.GetRight(), box.GetBottom()),
            std::make_tuple(10, 10, 30, 30));
  canvas.set.ClipToObject(nullptr);  // the target's client rectangle
  canvas.set.GetClipRect(box);
  EXPECT_EQ(box.GetRight(), 100);

  CGroupObject group(1);
  group.Add(new EllipseShape(0, 0, 10, 10, 1));
  group.Add(new EllipseShape(50, 50, 60, 60, 2));
  canvas.set.ClipToGroup(&group);
  // This fill goes straight to the device context and covers the whole canvas, so the clip region
  // alone decides which pixels turn blue.
  canvas.target.Dc().fillRect(platform::Rect{0, 0, 100, 100}, *platform::Brush::createSolid(kBlue));
  EXPECT_EQ(canvas.target.Pixel(5, 5), kBlue);
  EXPECT_EQ(canvas.target.Pixel(55, 55), kBlue);
  // This point lies between the two children, inside their common bounding box. It stays white
  // because the region is the union of the separate rectangles and not the box around them.
  EXPECT_EQ(canvas.target.Pixel(30, 30), kWhite);

  // Excluding can only take away from the current region. It is therefore set back to the client
  // rectangle first; otherwise the point at 40, 40 would already be outside the group's region and
  // could not turn blue.
  canvas.set.ClipToObject(nullptr);
  canvas.target.Clear();
  canvas.set.ExcludeChildren(&group);
  // The exclusions add up: the children's rectangles are still cut out when the object's 10 to 30
  // is removed as well.
  canvas.set.ExcludeObject(&object);
  canvas.target.Dc().fillRect(platform::Rect{0, 0, 100, 100}, *platform::Brush::createSolid(kBlue));
  EXPECT_EQ(canvas.target.Pixel(5, 5), kWhite);
  EXPECT_EQ(canvas.target.Pixel(20, 20), kWhite);
  EXPECT_EQ(canvas.target.Pixel(55, 55), kWhite);
  EXPECT_EQ(canvas.target.Pixel(40, 40), kBlue);
}

// ---- Cursors and regions --------------------------------------------------------------------------------

TEST_F(AttributeSetTest, CursorNamesAndTheCursorTable) {
  EXPECT_EQ(FindCursorId(u"finger"), 20241);
  EXPECT_EQ(FindCursorId(u"CROSSHAIRS"), 20242);
  EXPECT_EQ(FindCursorId(u"FatCross"), 20243);
  EXPECT_EQ(FindCursorId(u"spread"), 0);
  EXPECT_EQ(FindCursorId(u""), 0);
  EXPECT_EQ(FindCursorId(nullptr), 0);

  EXPECT_EQ(LoadCursorByIndex(9), nullptr);
  EXPECT_EQ(LoadCursorByIndex(10), nullptr);
  // The named entries load the text catalogue's cursors.
  for (int32_t index : {7, 8}) {
    const platform::IconPtr cross = LoadCursorByIndex(index);
    ASSERT_NE(cross, nullptr) << index;
    EXPECT_EQ(cross->hotSpot, (platform::Point{15, 15}));
  }
  for (int32_t index : {13, 14}) {
    const platform::IconPtr finger = LoadCursorByIndex(index);
    ASSERT_NE(finger, nullptr) << index;
    EXPECT_EQ(finger->hotSpot, (platform::Point{6, 0}));
  }
  const platform::IconPtr wait = platform::systemCursor(32514);
  ASSERT_NE(wait, nullptr);
  // Entry 24 is the last of the table, so index 25, checked below, is the first one past its end
  // and gives null like a negative index.
  for (int32_t index : {0, 6, 11, 12, 15, 24}) EXPECT_EQ(LoadCursorByIndex(index), wait) << index;
  EXPECT_EQ(LoadCursorByIndex(-1), nullptr);
  EXPECT_EQ(LoadCursorByIndex(kCursorTableSize), nullptr);

  // Entries 14 and 25 lie just outside the replaceable range of 15 to 24. Refusing 14 protects the
  // built-in entries.
  EXPECT_FALSE(SetCursorEntry(14, uint32_t{32512}));
  EXPECT_FALSE(SetCursorEntry(25, uint32_t{32512}));
  EXPECT_TRUE(SetCursorEntry(15, uint32_t{32512}));
  EXPECT_EQ(LoadCursorByIndex(15), platform::systemCursor(32512));
  // A name is stored without being looked up. An unknown one is accepted here and shows up later,
  // as a null cursor on loading.
  EXPECT_TRUE(SetCursorEntry(16, u"spread"));
  EXPECT_EQ(LoadCursorByIndex(16), nullptr);
  EXPECT_TRUE(SetCursorEntry(17, u"FATCROSS"));
  ASSERT_NE(LoadCursorByIndex(17), nullptr);
  EXPECT_EQ(LoadCursorByIndex(17)->width(), 32);
  // Entry 16 held a name until now. Setting an id has to displace that name, or loading would go
  // on looking for it and return null.
  EXPECT_TRUE(SetCursorEntry(16, uint32_t{32515}));
  EXPECT_EQ(LoadCursorByIndex(16), platform::systemCursor(32515));
}

TEST_F(AttributeSetTest, RegionsOfObjectsAndGroups) {
  EXPECT_EQ(CreateBoundsRegion(nullptr), nullptr);
  EXPECT_EQ(CreateGroupRegion(nullptr), nullptr);
  EXPECT_EQ(CreateRectRegion(nullptr), nullptr);
  EllipseShape object(10, 10, 20, 20, 1);
  EXPECT_EQ(CreateBoundsRegion(&object)->box(), (platform::Rect{10, 10, 20, 20}));
  const CGraphicRect rect(5, 6, 1, 2);
  // The corners were given in reverse, 5, 6 to 1, 2, and the region's box comes out ordered.
  EXPECT_EQ(CreateRectRegion(&rect)->box(), (platform::Rect{1, 2, 5, 6}));

  CGroupObject group(1);
  // An empty group gives a region that exists but contains nothing, while a null group gives no
  // region, so callers can tell the two apart.
  EXPECT_TRUE(CreateGroupRegion(&group)->isEmpty());
  group.Add(new EllipseShape(0, 0, 10, 10, 1));
  group.Add(new EllipseShape(50, 50, 60, 60, 2));
  const CGraphicPoint in(55, 55);
  // The point lies within the box around both children but in neither of them, so the hit test
  // must answer 0; testing the group's bounds alone would wrongly give 1.
  const CGraphicPoint between(30, 30);
  EXPECT_EQ(HitTestGroupRegion(&group, &in), 1);
  EXPECT_EQ(HitTestGroupRegion(&group, &between), 0);
  EXPECT_EQ(HitTestGroupRegion(nullptr, &in), 0);
  EXPECT_EQ(HitTestGroupRegion(&group, nullptr), 0);
}

}  // namespace attribute_set_test
