// JPEG reader: file bytes -> 24-bit DIB -> bitmap.
#include <cstddef>
#include <cstdint>

#include "platform/gdi/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dib = platform::decodeJpeg(std::span<const uint8_t>(data, size));
  if (!dib) return 0;
  auto bitmap = platform::bitmapFromDib(*dib);
  if (!bitmap) __builtin_trap();  // the decoder's own DIB must make a bitmap
  bitmap->pixel(0, 0);
  return 0;
}
