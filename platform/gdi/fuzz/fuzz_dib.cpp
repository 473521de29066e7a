// DIB header blocks (as the image objects read them from files) -> DIB
// sections, drawn into a small picture so that every pixel format is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/gdi/device_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  static auto target = [] {
    auto dc = DeviceContext::createCompatible(nullptr);
    dc->selectBitmap(Bitmap::createDib(16, 16, 32));
    return dc;
  }();
  for (DibColors usage : {DibColors::Rgb, DibColors::PaletteIndexes}) {
    auto bitmap = target->createDibSection(std::span<const uint8_t>(data, size), usage);
    if (!bitmap) continue;
    // Some pixels from the data, then a copy and a stretch into the target.
    for (size_t i = 0; i < bitmap->bitsSize() && i < size; ++i) bitmap->bits()[i] = data[i];
    auto source = DeviceContext::createCompatible(target.get());
    source->selectBitmap(bitmap);
    target->bitBlt(0, 0, 16, 16, source.get(), 0, 0, kRopSrcCopy);
    target->setStretchBltMode(StretchMode::Halftone);
    target->stretchBlt(0, 0, 16, 16, source.get(), 0, 0, std::min(bitmap->width(), 64),
                       std::min(bitmap->height(), 64), kRopSrcInvert);
  }
  return 0;
}
