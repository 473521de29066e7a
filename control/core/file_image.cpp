/*
 * Reads a whole file into a malloc buffer that the object owns. Open drops the previous file
 * first, so earlier pointers die even when the new file fails to load.
 */
#include "control/core/file_image.h"

#include <cstdlib>

namespace control {

uint8_t* FileImage::Open(const platform::PathArg& path, uint32_t* size) {
  Close();
  if (size) *size = 0;
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting)) return nullptr;
  uint64_t bytes = 0;
  if (!file.size(&bytes) || bytes >= 0xFFFFFFFFull) return nullptr;
  // An empty file still gets one byte, so success is a non-null pointer with size 0.
  auto* buffer = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
  if (!buffer) return nullptr;
  size_t total = 0;
  while (total < bytes) {
    size_t done = 0;
    if (!file.read(buffer + total, bytes - total, &done) || done == 0) break;
    total += done;
  }
  if (total != bytes) {
    std::free(buffer);
    return nullptr;
  }
  buffer_ = buffer;
  size_ = static_cast<uint32_t>(bytes);
  loaded_ = true;
  if (size) *size = size_;
  return buffer_;
}

void FileImage::Close() {
  std::free(buffer_);
  buffer_ = nullptr;
  size_ = 0;
  loaded_ = false;
}

}  // namespace control
