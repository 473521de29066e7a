// A file of this PC opened for reading and shared with other readers, as the client's upload reads it.
// Sharing is the advisory lock that the panel's file layer uses too: a writer that holds the file alone
// keeps this open out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace remote {

enum class LocalOpen { kOpened, kAccessDenied, kSharingViolation, kOtherError };

class VexilLocalFile {
 public:
  VexilLocalFile() = default;
  ~VexilLocalFile();
  VexilLocalFile(const VexilLocalFile&) = delete;
  VexilLocalFile& operator=(const VexilLocalFile&) = delete;

  // Opens the host path (UTF-16) for reading.
  LocalOpen Open(std::u16string_view path);
  bool Size(uint64_t* bytes) const;
  // Up to `size` bytes; `*done` 0 at the end of the file.
  bool Read(void* data, size_t size, size_t* done);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace remote
