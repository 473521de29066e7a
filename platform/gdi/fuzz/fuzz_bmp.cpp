// BMP reader: file bytes -> DIB -> bitmap, and back through the writer.
#include <cstddef>
#include <cstdint>

#include "platform/gdi/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto dib = platform::decodeBmp(std::span<const uint8_t>(data, size));
  if (!dib) return 0;
  auto bitmap = platform::bitmapFromDib(*dib);
  if (!bitmap) return 0;
  bitmap->pixel(bitmap->width() - 1, bitmap->height() - 1);
  const auto again = platform::encodeBmp(platform::dibFromBitmap(*bitmap));
  if (!platform::decodeBmp(again)) __builtin_trap();  // what the writer wrote must read back
  return 0;
}
