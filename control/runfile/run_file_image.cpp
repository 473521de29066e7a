#include "control/runfile/run_file_image.h"

#include <zlib.h>

#include <new>

#include "platform/text/utf.h"

namespace {
std::string describeFile(const platform::PathArg& path) { return platform::toUtf8(path.text()); }
}  // namespace

bool LoadRunFileImage(const platform::PathArg& path, RunFileImage* image, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = describeFile(path) + ": " + why;
    return false;
  };
  *image = RunFileImage{};
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting))
    return fail("cannot be opened (error " + std::to_string(platform::lastError()) + ")");
  uint64_t size = 0;
  if (!file.size(&size)) return fail("its size cannot be read (error " + std::to_string(platform::lastError()) + ")");
  if (size > UINT32_MAX) return fail("is " + std::to_string(size) + " bytes long, more than a run file can address");
  platform::FileTime lastWrite = 0;
  file.times(nullptr, nullptr, &lastWrite);
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!bytes) return fail("no memory for " + std::to_string(size) + " bytes");
  size_t total = 0;
  while (total < size) {
    size_t done = 0;
    if (!file.read(bytes.get() + total, static_cast<size_t>(size - total), &done))
      return fail("read failed at offset " + std::to_string(total) + " (error " +
                  std::to_string(platform::lastError()) + ")");
    if (done == 0) return fail("ended after " + std::to_string(total) + " of " + std::to_string(size) + " bytes");
    total += done;
  }
  image->bytes = std::move(bytes);
  image->size = static_cast<size_t>(size);
  image->lastWrite = lastWrite;
  return true;
}

uint32_t RunFileCrc32(const uint8_t* image, size_t size) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  if (size != 0) crc = crc32_z(crc, image, size);
  return static_cast<uint32_t>(crc);
}

RunFileSignature ComputeRunFileSignature(const uint8_t* image, size_t size) {
  return RunFileSignature{1, static_cast<uint32_t>(size), RunFileCrc32(image, size)};
}
