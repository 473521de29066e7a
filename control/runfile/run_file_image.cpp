/*
 * Loads a run file into a buffer that the image owns, and computes the checksum and size that
 * identify it.
 */
#include "control/runfile/run_file_image.h"

#include "control/base/crc32.h"
#include "control/base/file_image.h"
#include "platform/text/utf.h"

namespace {
std::string describeFile(const platform::PathArg& path) { return platform::toUtf8(path.text()); }
}  // namespace

bool LoadRunFileImage(const platform::PathArg& path, RunFileImage* image, std::string* error) {
  *image = RunFileImage{};
  uint64_t size = 0;
  std::string why;
  if (!control::ReadWholeFile(path, UINT32_MAX, "a run file", &image->bytes, &size, &image->lastWrite, &why)) {
    // The reason is optional; ReadRunFileSection, for one, passes no string.
    if (error != nullptr) *error = describeFile(path) + ": " + why;
    return false;
  }
  image->size = static_cast<size_t>(size);
  return true;
}

uint32_t RunFileCrc32(const uint8_t* image, size_t size) { return control::Crc32(image, size); }

RunFileSignature ComputeRunFileSignature(const uint8_t* image, size_t size) {
  // The cast loses nothing for an image from LoadRunFileImage, which limits the size to 32 bits.
  return RunFileSignature{1, static_cast<uint32_t>(size), RunFileCrc32(image, size)};
}
