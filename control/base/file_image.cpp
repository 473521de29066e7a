/*
 * Loads a file into one memory block. ReadWholeFile opens it, checks its length against the limit
 * and reads until every byte is in; only then does the caller get the block. FileImage::Open drops
 * its former image first, so pointers from an earlier Open end there, even if the new read fails.
 */
#include "control/base/file_image.h"

#include <new>

#include "platform/fs/last_error.h"

namespace control {

bool ReadWholeFile(const platform::PathArg& path, uint64_t maxSize, const char* reader,
                   std::unique_ptr<uint8_t[]>* bytes, uint64_t* size, platform::FileTime* lastWrite,
                   std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  bytes->reset();
  *size = 0;
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting))
    return fail("cannot be opened (error " + std::to_string(platform::lastError()) + ")");
  uint64_t length = 0;
  if (!file.size(&length)) return fail("its size cannot be read (error " + std::to_string(platform::lastError()) + ")");
  if (length > maxSize)
    return fail("is " + std::to_string(length) + " bytes long, more than " + reader + " can address");
  if (lastWrite != nullptr) {
    *lastWrite = 0;
    file.times(nullptr, nullptr, lastWrite);
  }
  // An empty file still gets one byte, so success always means a non-null pointer.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[length > 0 ? length : 1]);
  if (!buffer) return fail("no memory for " + std::to_string(length) + " bytes");
  size_t total = 0;
  while (total < length) {
    size_t done = 0;
    if (!file.read(buffer.get() + total, static_cast<size_t>(length - total), &done))
      return fail("read failed at offset " + std::to_string(total) + " (error " +
                  std::to_string(platform::lastError()) + ")");
    // A read of 0 bytes before the end means the file got shorter; without this test the loop
    // would never finish.
    if (done == 0) return fail("ended after " + std::to_string(total) + " of " + std::to_string(length) + " bytes");
    total += done;
  }
  *bytes = std::move(buffer);
  *size = length;
  return true;
}

uint8_t* FileImage::Open(const platform::PathArg& path, uint32_t* size) {
  Close();
  if (size) *size = 0;
  uint64_t length = 0;
  // The limit keeps the length within size_, which has 32 bits.
  if (!ReadWholeFile(path, 0xFFFFFFFEull, "a file image", &buffer_, &length)) return nullptr;
  size_ = static_cast<uint32_t>(length);
  loaded_ = true;
  if (size) *size = size_;
  return buffer_.get();
}

void FileImage::Close() {
  buffer_.reset();
  size_ = 0;
  loaded_ = false;
}

}  // namespace control
