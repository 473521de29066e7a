/*
 * Copies byte ranges and text fields out of a record, each behind the Fits check that notes an
 * overrun.
 */
#include "iodrivers/common/record_reader.h"

#include <cstring>

namespace iodrv {

void RecordReader::Bytes(size_t offset, void* out, size_t n) const {
  // A zero length returns before Fits, so it marks no overrun at any offset.
  if (n == 0) return;
  if (!Fits(offset, n)) {
    std::memset(out, 0, n);
    return;
  }
  std::memcpy(out, data_ + offset, n);
}

std::string_view RecordReader::Text(size_t offset, size_t width) const {
  if (!Fits(offset, width)) return {};
  const char* text = reinterpret_cast<const char*>(data_ + offset);
  size_t n = 0;
  while (n < width && text[n] != 0) ++n;
  return std::string_view(text, n);
}

}  // namespace iodrv
