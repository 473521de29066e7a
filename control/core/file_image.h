// A whole file read into memory at once.
#pragma once

#include <cstdint>

#include "platform/fs/file.h"

namespace control {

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
  uint8_t* Data() const { return buffer_; }
  uint32_t Size() const { return size_; }

 private:
  bool loaded_ = false;
  uint8_t* buffer_ = nullptr;
  uint32_t size_ = 0;
};

}  // namespace control
