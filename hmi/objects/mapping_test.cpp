// Coordinate mappings and their unit templates: the templates of a device, the conversions in both directions
// with their rounding, fitting and zoom, moving the window, copies, the record, and mappings that would
// divide by zero or overflow 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/mapping_template.h"
#include "hmi/objects/model_testing.h"
#include "hmi/objects/object_factory.h"
#include "platform/gdi/device_context.h"
#include "platform/testing/test_support.h"

namespace mapping_test {

using namespace hmi;
using namespace hmi::model_testing;

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Rectangles as (left, top, right, bottom) for comparisons.
std::tuple<int32_t, int32_t, int32_t, int32_t> Box(const CGraphicRect& r) {
  return {r.GetLeft(), r.GetTop(), r.GetRight(), r.GetBottom()};
}
std::pair<int32_t, int32_t> Xy(const CGraphicPoint& p) { return {p.GetX(), p.GetY()}; }

// Builds the templates for a device of the given size and frees them afterwards.
class MappingTest : public ::testing::Test {
 protected:
  // Freeing first matters because BuildMappingTemplates overwrites the table entries without
  // deleting them; the previous five mappings would leak.
  void UseDevice(int32_t px, int32_t py, int32_t mx, int32_t my) {
    FreeMappingTemplates();
    BuildMappingTemplates(CGraphicPoint(px, py), CGraphicPoint(mx, my));
  }
  void SetUp() override { UseDevice(640, 480, 169, 127); }
  void TearDown() override { FreeMappingTemplates(); }

  // A mapping of template 5 (pixels) with the given window and stretch flag, recomputed.
  static std::unique_ptr<CCoordinateMapping> PixelMapping(const CGraphicRect& window, int32_t stretch = 1) {
    // Window and extent are the same rectangle and the scale point stays at 100 %, so the
    // recomputed output has the window's size but starts at (0, 0): a window (100, 50, 740, 530)
    // gives the output (0, 0, 640, 480).
    auto mapping = std::make_unique<CCoordinateMapping>(5, 1);
    mapping->SetWindowRect(&window);
    mapping->SetExtentRect(&window);
    mapping->SetStretch(stretch);
    mapping->Recompute();
    return mapping;
  }
  // Passes one point as both source and target, so each check through this helper also relies on
  // the conversion reading its input before it writes the result. ToLogical does the same.
  static std::pair<int32_t, int32_t> ToDevice(const CCoordinateMapping& m, int32_t x, int32_t y) {
    CGraphicPoint p(x, y);
    m.LogicalToDevice(&p, p);
    return Xy(p);
  }
  static std::pair<int32_t, int32_t> ToLogical(const CCoordinateMapping& m, int32_t x, int32_t y) {
    CGraphicPoint p(x, y);
    m.DeviceToLogical(&p, p);
    return Xy(p);
  }
};

// ---- Templates ------------------------------------------------------------------------------------------

TEST_F(MappingTest, TemplatesOfADisplayHaveTheUnitExtentsAndValues) {
  // The heights show why the truncation at each step matters: 64000 / 254 = 251, 251 * 72 / 100 =
  // 180, 180 / 12 = 15. Carrying the fraction 251.97 into the second step would give 181 points
  // instead.
  UseDevice(240, 320, 48, 64);
  struct Expected {
    int32_t index;
    int32_t right;
    int32_t bottom;
    int32_t value;
  };
  for (const Expected& e : std::vector<Expected>{
           {5, 240, 320, 1}, {1, 188, 251, 100}, {4, 135, 180, 1}, {3, 11, 15, 1}, {2, 48, 64, 10}}) {
    SCOPED_TRACE(e.index);
    const CCoordinateMapping* t = GetMappingTemplate(e.index);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetTemplateIndex(), e.index);
    EXPECT_EQ(t->GetValue(), e.value);
    EXPECT_EQ(Box(t->GetExtentRect()), std::make_tuple(0, 0, e.right, e.bottom));
    EXPECT_EQ(Box(t->GetWindowRect()), Box(t->GetExtentRect()));
    EXPECT_EQ(t->GetStretch(), 1);
    EXPECT_EQ(Box(t->GetOutputRect()), std::make_tuple(0, 0, 240, 320));
  }
  // Slot 0 exists in the table but is never filled, while 6 and -1 lie outside it; the caller sees
  // null in all three cases.
  EXPECT_EQ(GetMappingTemplate(0), nullptr);
  EXPECT_EQ(GetMappingTemplate(6), nullptr);
  EXPECT_EQ(GetMappingTemplate(-1), nullptr);
  // The pixel template maps pixels to pixels: its scale point is 100 %.
  EXPECT_EQ(Xy(GetMappingTemplate(5)->GetScalePoint()), std::make_pair(100, 100));
}

TEST_F(MappingTest, RebuildingTwiceLeavesFiveTemplatesAndNothingBehind) {
  // Blocks of the memory pool in use at the moment: allocations less frees. The absolute number
  // means nothing here, only the difference between two calls.
  const auto live = [] {
    const MemoryPool::Statistics s = CMemoryPool::GetStatistics();
    return static_cast<int64_t>(s.allocations - s.frees);
  };
  // Taken while the five templates of SetUp exist. After the rounds another five exist, so an
  // equal count means that the replaced ones were given back.
  const int64_t before = live();
  for (int round = 0; round < 2; ++round) {
    FreeMappingTemplates();
    BuildMappingTemplates(CGraphicPoint(800, 600), CGraphicPoint(211, 158));
  }
  int count = 0;
  // Starts at slot 0, so the expected 5 out of 6 slots also shows that slot 0 stayed empty.
  for (int32_t i = 0; i < kMappingTemplateSlots; ++i) count += GetMappingTemplate(i) != nullptr ? 1 : 0;
  EXPECT_EQ(count, 5);
  EXPECT_EQ(live(), before);
  FreeMappingTemplates();
  FreeMappingTemplates();  // freeing twice does nothing
  EXPECT_EQ(GetMappingTemplate(5), nullptr);
  EXPECT_EQ(MappingScaleBase(), 100);
}

TEST_F(MappingTest, MappingsCopyTheirTemplateAndKeepItsValuesAfterARebuild) {
  // The value comes from the argument and not from the template: template 5 itself has the value
  // 1, the mapping keeps 3.
  CCoordinateMapping mapping(5, 3);
  EXPECT_EQ(mapping.GetTemplateIndex(), 5);
  EXPECT_EQ(mapping.GetValue(), 3);
  EXPECT_EQ(mapping.IsStale(), 0);
  EXPECT_EQ(Box(mapping.GetWindowRect()), std::make_tuple(0, 0, 640, 480));
  // Deletes the template that the mapping was made from. The window is still 640 x 480 afterwards,
  // which holds only if the mapping has its own copy of the rectangle and not a reference into the
  // table.
  UseDevice(100, 100, 10, 10);
  EXPECT_EQ(Box(mapping.GetWindowRect()), std::make_tuple(0, 0, 640, 480));

  // Index 0 has no template to copy from, so the rectangles stay empty and the scale point and
  // stretch flag show their defaults, 100 % and 1. The value is still taken from the argument.
  CCoordinateMapping none(0, 7);
  EXPECT_EQ(Box(none.GetWindowRect()), std::make_tuple(0, 0, 0, 0));
  EXPECT_EQ(Xy(none.GetScalePoint()), std::make_pair(100, 100));
  EXPECT_EQ(none.GetStretch(), 1);
  EXPECT_EQ(none.GetValue(), 7);
}

// The templates then follow the display's size in pixels and in millimetres, as the display itself tells
// them (units of 0.01 inch: millimetres x 1000 / 254).
TEST_F(MappingTest, AMappingMadeBeforeAnyTemplateBuildsThemFromTheDisplay) {
  const std::unique_ptr<platform::DeviceContext> display = platform::DeviceContext::createDisplay();
  ASSERT_TRUE(display);
  const int32_t px = display->deviceCaps(platform::DeviceCap::HorzRes);
  const int32_t py = display->deviceCaps(platform::DeviceCap::VertRes);
  const int32_t mx = display->deviceCaps(platform::DeviceCap::HorzSizeMm);
  const int32_t my = display->deviceCaps(platform::DeviceCap::VertSizeMm);
  // With equal sizes the test could not tell templates left over from SetUp from templates built
  // for the display.
  ASSERT_TRUE(px != 640 || py != 480) << "the display must differ from the fixture's device";
  ASSERT_GT(mx, 0);
  // Empties the table so that the constructor on the next line finds no template 5 and has to
  // build the set itself. Without this call it would copy the fixture's 640 x 480 template.
  FreeMappingTemplates();
  CCoordinateMapping mapping(5, 1);
  ASSERT_NE(GetMappingTemplate(5), nullptr);
  EXPECT_EQ(Box(mapping.GetWindowRect()), std::make_tuple(0, 0, px, py));
  EXPECT_EQ(Box(mapping.GetOutputRect()), std::make_tuple(0, 0, px, py));
  EXPECT_EQ(Box(GetMappingTemplate(2)->GetExtentRect()), std::make_tuple(0, 0, mx, my));
  EXPECT_EQ(Box(GetMappingTemplate(1)->GetExtentRect()),
            std::make_tuple(0, 0, mx * 1000 / 254, my * 1000 / 254));
  EXPECT_TRUE(EnsureMappingTemplates());
}

TEST_F(MappingTest, HolderBuildsTheTemplatesAndFreesThemWhenItGoes) {
  FreeMappingTemplates();
  {
    MappingTemplateHolder holder;
    EXPECT_EQ(holder.GetType(), type_id::kMappingTemplateHolder);
    EXPECT_NE(GetMappingTemplate(1), nullptr);
  }
  EXPECT_EQ(GetMappingTemplate(1), nullptr);
  // The factory does not know this type, so a stream cannot create a holder and thereby replace
  // the shared table.
  EXPECT_EQ(CGraphicObjectFactory::Create(type_id::kMappingTemplateHolder), nullptr);
}

// ---- Conversions ----------------------------------------------------------------------------------------

TEST(MappingRounding, HalvesRoundAwayFromZeroAndLargeValuesSaturate) {
  // Inputs are tenths: 14 is 1.4 and gives 1, 15 is 1.5 and gives 2, and negative values mirror
  // this. int64_t{kMax} * 10 + 9 would round up to kMax + 1 and is held at kMax. The two 64-bit
  // limits would overflow if a half were simply added or subtracted before the division.
  const std::vector<std::pair<int64_t, int32_t>> cases = {{0, 0},
                                                          {4, 0},
                                                          {5, 1},
                                                          {14, 1},
                                                          {15, 2},
                                                          {-4, 0},
                                                          {-5, -1},
                                                          {-15, -2},
                                                          {-14, -1},
                                                          {int64_t{kMax} * 10 + 9, kMax},
                                                          {std::numeric_limits<int64_t>::max(), kMax},
                                                          {std::numeric_limits<int64_t>::min(), kMin}};
  for (const auto& [t, expected] : cases) EXPECT_EQ(RoundTenths(t), expected) << t;
}

TEST_F(MappingTest, EqualWindowAndOutputMapEveryPointToItselfLessTheWindowOrigin) {
  // The window is as large as the output, so only its origin (100, 50) is subtracted. Points
  // outside the window are converted as well and not clipped: (-37, 999) becomes (-137, 949).
  auto mapping = PixelMapping(CGraphicRect(100, 50, 740, 530));
  ASSERT_EQ(Box(mapping->GetOutputRect()), std::make_tuple(0, 0, 640, 480));
  for (auto [x, y] :
       std::vector<std::pair<int32_t, int32_t>>{{100, 50}, {101, 51}, {740, 530}, {0, 0}, {-37, 999}}) {
    EXPECT_EQ(ToDevice(*mapping, x, y), std::make_pair(x - 100, y - 50));
    EXPECT_EQ(ToLogical(*mapping, x - 100, y - 50), std::make_pair(x, y));
  }
}

TEST_F(MappingTest, AHalfZoomRoundsHalvesAwayFromZero) {
  auto mapping = PixelMapping(CGraphicRect(0, 0, 640, 480));
  // The zoom halves the output to 320 x 240. For x = 3 the conversion gets 3 * 320 * 10 / 640 = 15
  // tenths, which rounds to 2; x = 2 gives 10 tenths, exactly 1. Converting back doubles, so 3
  // would return as 4: at this zoom a round trip can lose a unit.
  mapping->SetScalePoint(50, 50);
  // The conversion recomputes the stale mapping first.
  EXPECT_EQ(ToDevice(*mapping, 3, 3), std::make_pair(2, 2));
  EXPECT_EQ(ToDevice(*mapping, -3, -3), std::make_pair(-2, -2));
  EXPECT_EQ(ToDevice(*mapping, 2, 2), std::make_pair(1, 1));
  EXPECT_EQ(mapping->IsStale(), 0);
  EXPECT_EQ(Box(mapping->GetOutputRect()), std::make_tuple(0, 0, 320, 240));
  EXPECT_EQ(ToLogical(*mapping, 1, 1), std::make_pair(2, 2));
  EXPECT_EQ(ToLogical(*mapping, -1, -1), std::make_pair(-2, -2));
}

TEST_F(MappingTest, AnUpwardExtentTurnsTheYAxis) {
  auto mapping = PixelMapping(CGraphicRect(0, 0, 640, 480));
  // Top 480 above bottom 0 makes the extent run upward. Only the extent is turned; the window
  // stays (0, 0, 640, 480), and the sign of the y axis is applied to the offset, so y = -20
  // becomes 20 in both directions while x is untouched.
  const CGraphicRect upward(0, 480, 640, 0);
  mapping->SetExtentRect(&upward);
  EXPECT_EQ(mapping->AxisSignY(), -1);
  EXPECT_EQ(mapping->AxisSignX(), 1);
  EXPECT_EQ(ToDevice(*mapping, 10, -20), std::make_pair(10, 20));
  EXPECT_EQ(ToDevice(*mapping, 10, 20), std::make_pair(10, -20));
  EXPECT_EQ(ToLogical(*mapping, 10, 20), std::make_pair(10, -20));
}

TEST_F(MappingTest, ConversionsLeaveTheOutputAloneForANullPointAndMayWorkInPlace) {
  auto mapping = PixelMapping(CGraphicRect(10, 10, 650, 490));
  CGraphicPoint out(7, 7);
  mapping->LogicalToDevice(nullptr, out);
  mapping->DeviceToLogical(nullptr, out);
  mapping->TemplateToLogical(nullptr, out);
  mapping->LogicalToTemplate(nullptr, out);
  EXPECT_EQ(Xy(out), std::make_pair(7, 7));
  CGraphicPoint p(20, 30);
  // The overload with one point converts in place: the window origin (10, 10) is taken off (20,
  // 30).
  mapping->LogicalToDevice(p);
  EXPECT_EQ(Xy(p), std::make_pair(10, 20));
  CGraphicRect r(20, 30, 40, 50);
  // The rectangle converts both of its corners with the mapping: (20, 30) becomes (10, 20) and
  // (40, 50) becomes (30, 40).
  r.MapCoordinates(*mapping);
  EXPECT_EQ(Box(r), std::make_tuple(10, 20, 30, 40));
}

TEST_F(MappingTest, WithoutStretchOneZoomServesBothAxes) {
  auto mapping = PixelMapping(CGraphicRect(0, 0, 200, 200), 0);
  // The two percentages differ, but the stretch flag is 0, so 150 is used for both axes and is
  // written back to the scale point when the mapping is recomputed. The output side is 200 * 150 /
  // 100 = 300. The stretched mapping below keeps 80 for y and gets 200 * 80 / 100 = 160.
  mapping->SetScalePoint(150, 80);
  mapping->Recompute();
  EXPECT_EQ(Xy(mapping->GetScalePoint()), std::make_pair(150, 150));
  EXPECT_EQ(Box(mapping->GetOutputRect()), std::make_tuple(0, 0, 300, 300));

  auto free = PixelMapping(CGraphicRect(0, 0, 200, 200), 1);
  free->SetScalePoint(150, 80);
  free->Recompute();
  EXPECT_EQ(Xy(free->GetScalePoint()), std::make_pair(150, 80));
  EXPECT_EQ(Box(free->GetOutputRect()), std::make_tuple(0, 0, 300, 160));

  // Printing recomputes with a zoom of its own and leaves the scale point.
  free->RecomputeWithZoom(CGraphicPoint(50, 25));
  EXPECT_EQ(Box(free->GetOutputRect()), std::make_tuple(0, 0, 100, 50));
  EXPECT_EQ(Xy(free->GetScalePoint()), std::make_pair(150, 80));
}

TEST_F(MappingTest, FittingKeepsTheSmallerSideAndFollowsTheWindowsAspect) {
  struct Case {
    CGraphicRect window;
    CGraphicRect output;
    std::tuple<int32_t, int32_t, int32_t, int32_t> fitted;
  };
  // The shorter side of the given output stays and the other follows from the window. In the third
  // case the width 100 stays, the height is 100 * 200 / 300 = 66.7, rounded to 67, and the bottom
  // is 20 + 67 = 87. In the last case the sides are equal and the height 7 stays; the width 7 * 3
  // / 2 = 10.5 becomes 11, so a fitted output can be wider than the rectangle that was asked for.
  const std::vector<Case> cases = {
      {CGraphicRect(0, 0, 200, 200), CGraphicRect(0, 0, 100, 50), {0, 0, 50, 50}},
      {CGraphicRect(0, 0, 200, 100), CGraphicRect(0, 0, 50, 100), {0, 0, 50, 25}},
      {CGraphicRect(0, 0, 300, 200), CGraphicRect(10, 20, 110, 320), {10, 20, 110, 87}},
      {CGraphicRect(0, 0, 3, 2), CGraphicRect(0, 0, 7, 7), {0, 0, 11, 7}},
  };
  for (const Case& c : cases) {
    auto mapping = PixelMapping(c.window, 0);
    mapping->SetOutputRect(&c.output);
    EXPECT_EQ(Box(mapping->GetOutputRect()), c.fitted);
  }
  // With the stretch flag the output is taken as it is.
  auto stretched = PixelMapping(CGraphicRect(0, 0, 200, 200), 1);
  // An output that does not have the window's aspect. It is kept, so the axes get different
  // percentages: 100 of 200 is 50 and 50 of 200 is 25.
  const CGraphicRect output(0, 0, 100, 50);
  stretched->SetOutputRect(&output);
  EXPECT_EQ(Box(stretched->GetOutputRect()), std::make_tuple(0, 0, 100, 50));
  // The scale point becomes the output's size in percent of the window's pixels.
  EXPECT_EQ(Xy(stretched->GetScalePoint()), std::make_pair(50, 25));
}

TEST_F(MappingTest, TemplateConversionsMultiplyByBothValues) {
  UseDevice(240, 320, 48, 64);
  CCoordinateMapping millimetres(2, 1);
  CGraphicPoint p(10, 10);
  millimetres.TemplateToLogical(&p, p);
  // ((10 * 240 * 10 * 10) / 48) * 1 = 5000 tenths; ((10 * 320 * 10 * 10) / 64) = 5000.
  EXPECT_EQ(Xy(p), std::make_pair(500, 500));
  // Works on the 500 left by the conversion above, so the two steps depend on their order.
  millimetres.LogicalToTemplate(&p, p);
  // ((500 * 48 * 1 * 10) / 240) * 10 = 10000 tenths: not the inverse while the template's value is 10.
  EXPECT_EQ(Xy(p), std::make_pair(1000, 1000));

  // For template 5 both values are 1 and the extent equals the pixel size, so all factors cancel
  // and both directions return the point unchanged, negative coordinates included.
  CCoordinateMapping pixels(5, 1);
  CGraphicPoint q(-123, 77);
  pixels.TemplateToLogical(&q, q);
  EXPECT_EQ(Xy(q), std::make_pair(-123, 77));
  pixels.LogicalToTemplate(&q, q);
  EXPECT_EQ(Xy(q), std::make_pair(-123, 77));
}

TEST_F(MappingTest, MovingTheWindowStopsAtTheExtentsEdges) {
  struct Case {
    CGraphicRect extent;
    CGraphicPoint to;
    std::tuple<int32_t, int32_t, int32_t, int32_t> window;
  };
  // Only the window's origin is held inside the extent, not its far edge. Moving to (-50, 2000)
  // ends at (0, 1000), and the 200 x 200 window then reaches down to 1200, beyond the extent's
  // 1000.
  const std::vector<Case> cases = {
      {CGraphicRect(0, 0, 1000, 1000), CGraphicPoint(500, 600), {500, 600, 700, 800}},
      {CGraphicRect(0, 0, 1000, 1000), CGraphicPoint(-50, 2000), {0, 1000, 200, 1200}},
      {CGraphicRect(0, 0, 1000, 1000), CGraphicPoint(1500, -1), {1000, 0, 1200, 200}},
      // x grows to the left: beyond the first edge is to the right of it.
      {CGraphicRect(1000, 0, 0, 1000), CGraphicPoint(1200, 300), {1000, 300, 1200, 500}},
      {CGraphicRect(1000, 0, 0, 1000), CGraphicPoint(-5, 300), {0, 300, 200, 500}},
  };
  for (const Case& c : cases) {
    CCoordinateMapping mapping(5, 1);
    mapping.SetExtentRect(&c.extent);
    // The start position does not show in the results; the rectangle matters for its size of 200 x
    // 200, which the move has to keep.
    const CGraphicRect window(100, 100, 300, 300);
    mapping.SetWindowRect(&window);
    mapping.Recompute();
    mapping.MoveWindowTo(c.to);
    EXPECT_EQ(Box(mapping.GetWindowRect()), c.window);
    EXPECT_EQ(mapping.IsStale(), 0);
  }
}

TEST_F(MappingTest, SettersMarkStaleAndNullArgumentsChangeNothing) {
  CCoordinateMapping mapping(5, 1);
  EXPECT_EQ(mapping.IsStale(), 0);
  // The flag copied from the template is already 1, so this call changes nothing and must not
  // cause a recomputation.
  mapping.SetStretch(1);
  EXPECT_EQ(mapping.IsStale(), 0);  // unchanged flag
  mapping.SetExtentRect(nullptr);
  mapping.SetWindowRect(nullptr);
  mapping.SetOutputRect(nullptr);
  EXPECT_EQ(mapping.IsStale(), 0);
  mapping.SetStretch(0);
  EXPECT_EQ(mapping.IsStale(), 1);
  // Clears the stale flag again. Without a Recompute between the setters, the next check would
  // pass on the flag left by the previous setter.
  mapping.Recompute();
  // The index stays 5 and only the value changes from 1 to 2, which is enough to make the mapping
  // stale.
  mapping.SetTemplate(5, 2);
  EXPECT_EQ(mapping.IsStale(), 1);
  mapping.Recompute();
  const CGraphicRect r(0, 0, 10, 10);
  mapping.SetWindowRect(&r);
  EXPECT_EQ(mapping.IsStale(), 1);
}

TEST_F(MappingTest, CloneAndCopyTakeEveryField) {
  auto mapping = PixelMapping(CGraphicRect(5, 6, 405, 306), 0);
  mapping->SetScalePoint(120, 90);
  // Leaves the mapping stale, so the check of the clone's flag below shows that the flag was
  // copied: a clone that recomputed itself would report 0.
  mapping->SetTemplate(5, 4);
  std::unique_ptr<CCoordinateMapping> copy(mapping->Clone());
  EXPECT_EQ(DumpObject(copy.get()), DumpObject(mapping.get()));
  EXPECT_EQ(copy->IsStale(), 1);
  CCoordinateMapping other(0, 1);
  other.CopyFrom(mapping.get());
  EXPECT_EQ(DumpObject(&other), DumpObject(mapping.get()));
  const std::string before = DumpObject(&other);
  // A null source must leave the target as it is, neither reset nor marked.
  other.CopyFrom(nullptr);
  EXPECT_EQ(DumpObject(&other), before);
}

TEST_F(MappingTest, MappingsWithoutATemplateTakeTheWindowAsPixels) {
  // GetMappingTemplate returns null for all three indexes, one being the empty slot and two lying
  // outside the table. The mapping then has no template sizes to work with, and at 100 % the
  // output simply takes the window's 100 x 50.
  for (int32_t index : {0, 7, -1}) {
    CCoordinateMapping mapping(0, 1);
    mapping.SetTemplate(index, 1);
    const CGraphicRect window(0, 0, 100, 50);
    mapping.SetWindowRect(&window);
    mapping.SetExtentRect(&window);
    mapping.Recompute();
    EXPECT_EQ(Box(mapping.GetOutputRect()), std::make_tuple(0, 0, 100, 50)) << index;
    EXPECT_EQ(ToDevice(mapping, 10, 20), std::make_pair(10, 20)) << index;
  }
}

// ---- Zero sizes and large coordinates -------------------------------------------------------------------

TEST_F(MappingTest, ZeroSizedWindowsOutputsAndTemplatesNeverDivideByZero) {
  // A zero-sized window: offsets 0 to the device, the window origin back.
  auto flat = PixelMapping(CGraphicRect(40, 50, 40, 50), 1);
  // Both sides of the window are 0, so the output is empty as well and each direction has a
  // divisor of 0 to avoid.
  EXPECT_EQ(Box(flat->GetOutputRect()), std::make_tuple(0, 0, 0, 0));
  EXPECT_EQ(ToDevice(*flat, 1000, -1000), std::make_pair(0, 0));
  EXPECT_EQ(ToLogical(*flat, 1000, -1000), std::make_pair(40, 50));
  // Fitting without stretch to a window of no height (or no width) would divide by it: that side of the
  // output stays as it was.
  auto noHeight = PixelMapping(CGraphicRect(0, 0, 100, 0), 0);
  const CGraphicRect wideOutput(0, 0, 300, 200);
  noHeight->SetOutputRect(&wideOutput);
  EXPECT_EQ(Box(noHeight->GetOutputRect()), std::make_tuple(0, 0, 300, 200));
  // The axes are independent: x is still scaled, 7 * 300 / 100 = 21, while y has a window height
  // of 0 and gives 0.
  EXPECT_EQ(ToDevice(*noHeight, 7, 50), std::make_pair(21, 0));
  auto noWidth = PixelMapping(CGraphicRect(0, 0, 0, 100), 0);
  const CGraphicRect tallOutput(0, 0, 100, 300);
  noWidth->SetOutputRect(&tallOutput);
  EXPECT_EQ(Box(noWidth->GetOutputRect()), std::make_tuple(0, 0, 100, 300));
  // The same in the other direction: the window has no width, so x falls back to its origin 0, and
  // y is 30 * 100 / 300 = 10.
  EXPECT_EQ(ToLogical(*noWidth, 50, 30), std::make_pair(0, 10));

  // A device of no size: every template's extent and output is empty.
  UseDevice(0, 0, 0, 0);
  for (int32_t index = 1; index <= 5; ++index) {
    CCoordinateMapping mapping(index, 1);
    const CGraphicRect window(0, 0, 500, 500);
    mapping.SetWindowRect(&window);
    // Changes the scale point after the window, so the mapping is stale and the first conversion
    // also runs the recomputation with the empty template sizes.
    mapping.SetScalePoint(30, 70);
    CGraphicPoint p(12, 34);
    mapping.LogicalToDevice(&p, p);
    EXPECT_EQ(Xy(p), std::make_pair(0, 0)) << index;
    mapping.DeviceToLogical(&p, p);
    EXPECT_EQ(Xy(p), std::make_pair(0, 0)) << index;
    // The results of these two calls are not compared. They have to return at all, since an
    // integer division by zero is undefined and would normally end the test program.
    mapping.LogicalToTemplate(&p, p);
    mapping.TemplateToLogical(&p, p);
    // The template itself has no size to take a percentage of, so its scale point is 0 and not the
    // default 100.
    EXPECT_EQ(Xy(GetMappingTemplate(index)->GetScalePoint()), std::make_pair(0, 0));
  }
}

TEST_F(MappingTest, ProductsBeyondThirtyTwoBitsStayExact) {
  // A million-unit window on a million-pixel output: x * O.w * 10 is far beyond 32 bits.
  auto mapping = PixelMapping(CGraphicRect(0, 0, 1000000, 1000000), 1);
  const CGraphicRect output(0, 0, 1000000, 1000000);
  mapping->SetOutputRect(&output);
  // The intermediate product is 2000000000 * 1000000 * 10 = 2 * 10^16, which fits 64 bits but not
  // 32. The result itself fits int32 and has to come out exactly.
  EXPECT_EQ(ToDevice(*mapping, 2000000000, -2000000000), std::make_pair(2000000000, -2000000000));
  EXPECT_EQ(ToLogical(*mapping, 2000000000, -2000000000), std::make_pair(2000000000, -2000000000));
  EXPECT_EQ(ToDevice(*mapping, 123457, 999999), std::make_pair(123457, 999999));

  // Half the output: 2,000,000,001 / 2 rounds away from zero.
  const CGraphicRect half(0, 0, 500000, 500000);
  mapping->SetOutputRect(&half);
  // The quotient is 10000000005 tenths, itself beyond 32 bits, so the rounding has to be done in
  // 64 bits before the result is narrowed. The final 5 rounds away from zero to 1000000001, and
  // the negative value mirrors it.
  EXPECT_EQ(ToDevice(*mapping, 2000000001, -2000000001), std::make_pair(1000000001, -1000000001));

  // A window spanning the whole int32 range and results beyond it saturate instead of wrapping.
  auto whole = PixelMapping(CGraphicRect(kMin, kMin, kMax, kMax), 1);
  // The window is 2^32 - 1 units wide, more than int32 can hold, so even the subtraction of its
  // origin needs 64 bits. Multiplied by the output width and by ten the product is about 9.2 *
  // 10^19, beyond int64 too. The check on x is a lower bound and not an exact value; kMin is the
  // window's origin and gives exactly 0.
  const CGraphicRect wide(0, 0, kMax, kMax);
  whole->SetOutputRect(&wide);
  const auto [x, y] = ToDevice(*whole, kMax, kMin);
  EXPECT_GT(x, 2000000000);
  EXPECT_EQ(y, 0);
  auto zoomed = PixelMapping(CGraphicRect(0, 0, 10, 10), 1);
  // 1000 % makes the output 100 wide for a window of 10. To the device kMax would grow tenfold and
  // is held at the limit. To logical it shrinks tenfold: 214748364.7 rounds to 214748365, and kMin
  // gives -214748364.8, which rounds to -214748365.
  zoomed->SetScalePoint(1000, 1000);
  EXPECT_EQ(ToDevice(*zoomed, kMax, kMin), std::make_pair(kMax, kMin));
  EXPECT_EQ(ToLogical(*zoomed, kMax, kMin), std::make_pair(214748365, -214748365));
}

// ---- The record -----------------------------------------------------------------------------------------

class MappingRecordTest : public MappingTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The registered factories and the last read failure are shared between tests, so both are reset
  // here and again in TearDown. Registering the factory is what lets CreateFromStream build the
  // objects of a record.
  void SetUp() override {
    MappingTest::SetUp();
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    ClearObjectReadFailure();
  }
  void TearDown() override {
    ClearObjectFactories();
    ClearObjectReadFailure();
    MappingTest::TearDown();
  }
  // Writes the items in both forms and reads back the one that the parameter selects. After a
  // successful read it takes one more integer into next_, which tells whether the record was
  // consumed exactly; after a failure next_ keeps its old value.
  std::unique_ptr<CGraphicItem> Read(const Items& items) {
    items.WriteBoth(panel_.root(), "M");
    CProjectFile stream(GetParam() ? u"\\M.bin" : u"\\M.txt");
    std::unique_ptr<CGraphicItem> item(CGraphicObjectFactory::CreateFromStream(stream));
    failed_ = ObjectStreamFailed(stream);
    if (!failed_) stream.ReadInt(next_);
    return item;
  }
  // Puts the parts in the order in which the record is read: extent, window, stretch flag, scale
  // point and a last object. The window is fixed at (0, 0, 320, 240); the other parts are
  // arguments so that a test can replace one of them with something unsuitable.
  static Items Record(int32_t stretch, const Items& extent, const Items& scale, const Items& spare) {
    return Items{10032, 1, 5, 1}
        .Add(extent)
        .Add(Items{10023}.Add(RectPart(0, 0, 320, 240)))
        .Add(stretch)
        .Add(scale)
        .Add(spare);
  }

  qztest::TempPanel panel_;
  bool failed_ = false;
  int32_t next_ = 0;
};

TEST_P(MappingRecordTest, ARecordReadsEveryFieldAndRecomputesTheOutput) {
  const Items record = Record(0, Items{10023}.Add(RectPart(0, 0, 640, 480)),
                              Items{10008}.Add(PointPart(200, 50)), Items{10008}.Add(PointPart(1, 1)));
  // 4242 follows the record as a marker. A reader that takes one item too many or too few would
  // leave a different number in next_.
  auto item = Read(Items(record).Add(4242));
  ASSERT_FALSE(failed_);
  EXPECT_EQ(next_, 4242);
  auto* mapping = dynamic_cast<CCoordinateMapping*>(item.get());
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(mapping->GetTemplateIndex(), 5);
  EXPECT_EQ(Box(mapping->GetExtentRect()), std::make_tuple(0, 0, 640, 480));
  EXPECT_EQ(Box(mapping->GetWindowRect()), std::make_tuple(0, 0, 320, 240));
  EXPECT_EQ(mapping->GetStretch(), 0);
  EXPECT_EQ(mapping->IsStale(), 0);
  // Without stretch the zoom is (200, 200): the window doubles.
  EXPECT_EQ(Xy(mapping->GetScalePoint()), std::make_pair(200, 200));
  EXPECT_EQ(Box(mapping->GetOutputRect()), std::make_tuple(0, 0, 640, 480));
  // Any object the factory knows is accepted as the last one.
  auto withColour = Read(Record(1, Items{10023}.Add(RectPart(0, 0, 640, 480)),
                                Items{10008}.Add(PointPart(100, 100)), Color(1, 2, 3)));
  EXPECT_FALSE(failed_);
  EXPECT_NE(withColour, nullptr);
}

TEST_P(MappingRecordTest, DamagedRecordsFailTheRead) {
  const Items good = Record(1, Items{10023}.Add(RectPart(0, 0, 640, 480)),
                            Items{10008}.Add(PointPart(100, 100)), Items{10008}.Add(PointPart(1, 1)));
  // Cut off anywhere inside the record.
  for (size_t n : {size_t{3}, size_t{8}, size_t{20}, good.Size() - 1}) {
    SCOPED_TRACE(n);
    // Removes the failure of the previous round, so that one cut does not start with the state
    // left by another.
    ClearObjectReadFailure();
    EXPECT_EQ(Read(good.Head(n)), nullptr);
    EXPECT_TRUE(failed_);
  }
  // A colour where the extent rectangle belongs.
  ClearObjectReadFailure();
  // The factory can build a colour, and the test above accepts one as the last object. Here it
  // stands where a rectangle is required, so the read fails on the kind of the object, and the
  // failure names the field.
  EXPECT_EQ(Read(Record(1, Color(1, 2, 3), Items{10008}.Add(PointPart(100, 100)),
                        Items{10008}.Add(PointPart(1, 1)))),
            nullptr);
  EXPECT_TRUE(failed_);
  EXPECT_EQ(LastObjectReadFailure().error, ObjectReadError::kWrongKind);
  EXPECT_EQ(LastObjectReadFailure().field, "extent rectangle");
}

// Runs the record tests twice, with false for the text form and true for the binary one; Read
// picks the file by this value.
INSTANTIATE_TEST_SUITE_P(Forms, MappingRecordTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Binary" : "Text"; });

}  // namespace mapping_test
