// Helpers of the drawing tests.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/gdi/device_context.h"

namespace gditest {

using namespace platform;

// A memory context with a white 32-bit DIB section selected.
struct Canvas {
  BitmapPtr bitmap;
  std::unique_ptr<DeviceContext> dc;
  ColorRef at(int x, int y) const { return bitmap->pixel(x, y); }
  // The pixels that have `color`.
  std::set<std::pair<int, int>> pixelsOf(ColorRef color) const;
};
Canvas makeCanvas(int width, int height, int bitsPerPixel = 32);

// The picture of every primitive that the golden and the printer tests
// compare: 800 x 600 pixels. The rectangles that hold text go to `textAreas`
// when given.
void drawScene(DeviceContext& dc, std::vector<Rect>* textAreas = nullptr);
inline constexpr int kSceneWidth = 800;
inline constexpr int kSceneHeight = 600;

// testdata folder of the gdi sources.
std::filesystem::path testData();
// A fresh folder for files a test writes.
std::filesystem::path scratchFolder(const std::string& name);

LogFont makeLogFont(const char16_t* face, int height, int weight = 400, bool italic = false,
                    bool underline = false);

}  // namespace gditest
