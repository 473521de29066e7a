// The whole scene of primitives against a stored picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/gdi/image_io.h"
#include "platform/gdi/tests/gdi_test_util.h"

namespace gditest {
namespace {

// Draws the shared scene into a memory canvas and compares it pixel by pixel with a PNG from the
// test data folder; the rectangles that drawScene reports decide how strict the comparison is.
// Setting QZ_UPDATE_GOLDEN makes the first test rewrite that PNG and skip the comparison. The
// second test needs no stored picture: it draws the scene on two canvases and compares their raw
// bits.
const char kGoldenName[] = "golden_scene.png";

bool inside(const std::vector<Rect>& areas, int x, int y) {
  for (const Rect& r : areas)
    if (r.contains(x, y)) return true;
  return false;
}

TEST(GdiGoldenImage, SceneMatchesStoredPicture) {
  Canvas c = makeCanvas(kSceneWidth, kSceneHeight);
  std::vector<Rect> textAreas;
  drawScene(*c.dc, &textAreas);
  const auto golden = testData() / kGoldenName;
  std::string error;
  if (std::getenv("QZ_UPDATE_GOLDEN")) {
    ASSERT_TRUE(savePng(*c.bitmap, nullptr, golden, &error)) << error;
    GTEST_SKIP() << "wrote " << golden;
  }
  BitmapPtr expected = loadPng(golden, &error);
  ASSERT_TRUE(expected) << error;
  ASSERT_EQ(expected->width(), kSceneWidth);
  ASSERT_EQ(expected->height(), kSceneHeight);
  // Shapes, fills and blits must match exactly; text only nearly, so that
  // another FreeType build that hints a glyph one pixel differently passes.
  int shapeDiffs = 0, textDiffs = 0, textPixels = 0;
  std::string firstDiff;
  for (int y = 0; y < kSceneHeight; ++y)
    for (int x = 0; x < kSceneWidth; ++x) {
      const bool text = inside(textAreas, x, y);
      // Counted before the equality check, because the total must include the matching text pixels
      // too.
      textPixels += text;
      if (c.at(x, y) == expected->pixel(x, y)) continue;
      (text ? textDiffs : shapeDiffs)++;
      if (firstDiff.empty() && !text) firstDiff = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    }
  // One differing shape pixel fails the test, while text fails above one percent: of 5000 text
  // pixels, 50 differences pass and 51 fail.
  if (shapeDiffs || textDiffs * 100 > textPixels) {
    const auto actual = scratchFolder("golden") / "actual_scene.png";
    savePng(*c.bitmap, nullptr, actual);
    ADD_FAILURE() << shapeDiffs << " pixels outside text differ (first at " << firstDiff << "), " << textDiffs
                  << " of " << textPixels << " text pixels differ; actual picture: " << actual;
  }
}

TEST(GdiGoldenImage, DrawingIsRepeatable) {
  Canvas a = makeCanvas(kSceneWidth, kSceneHeight);
  Canvas b = makeCanvas(kSceneWidth, kSceneHeight);
  drawScene(*a.dc);
  drawScene(*b.dc);
  ASSERT_EQ(a.bitmap->bitsSize(), b.bitmap->bitsSize());
  EXPECT_EQ(0, std::memcmp(a.bitmap->bits(), b.bitmap->bits(), a.bitmap->bitsSize()));
}

}  // namespace
}  // namespace gditest
