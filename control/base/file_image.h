// A whole file read into memory at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs/file.h"

namespace control {

// Reads a whole file (a panel path) of at most `maxSize` bytes into memory, with its last-write time.
// On failure `why` says what went wrong ("cannot be opened (error 2)", "is N bytes long, more than
// <reader> can address", ...); callers add the file's name.
bool ReadWholeFile(const platform::PathArg& path, uint64_t maxSize, const char* reader,
                   std::unique_ptr<uint8_t[]>* bytes, uint64_t* size, platform::FileTime* lastWrite = nullptr,
                   std::string* why = nullptr);

// A whole file in memory.
class FileImage {
 public:
  FileImage() = default;
  ~FileImage() { Close(); }
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  // The whole file (a panel path), or null with size 0 when it is missing,
  // unreadable, shorter than its size or 4 GB and more.
  uint8_t* Open(const platform::PathArg& path, uint32_t* size = nullptr);
  void Close();
  bool IsLoaded() const { return loaded_; }
  uint8_t* Data() const { return buffer_.get(); }
  uint32_t Size() const { return size_; }

 private:
  bool loaded_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t size_ = 0;
};

}  // namespace control
