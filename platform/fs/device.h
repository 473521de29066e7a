// A device that the panel writes to without reading it back: a printer on a parallel or serial port, given
// by its host path (a character device, a pseudo-terminal or a FIFO).
//
// The device is opened for writing only, as an existing device (it is never created), without becoming the
// process's controlling terminal, and held exclusively by this process's writer (a second DeviceWriter of
// the same device, in any process of the panel, is refused). Writes never block: writeAll waits for the
// device with poll, up to its time limit, so a device that takes nothing ends the call at the limit. A
// FIFO that no process holds open for reading does not open.
//
// One thread at a time per writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace platform {

enum class DeviceWriteResult {
  kWritten,   // every byte was taken within the limit
  kFailed,    // the device refused the write (or the writer is not open)
  kTimedOut,  // the limit passed with bytes still unwritten (none or some of them taken)
};

class DeviceWriter {
 public:
  DeviceWriter() = default;
  ~DeviceWriter();
  DeviceWriter(const DeviceWriter&) = delete;
  DeviceWriter& operator=(const DeviceWriter&) = delete;

  // False, with lastError() set (2 missing, 5 access denied, 32 held by another writer, 87 not a device or
  // FIFO, 21 a FIFO without a reader), when the device cannot be opened.
  bool open(const std::filesystem::path& hostPath);
  bool isOpen() const { return fd_ >= 0; }
  void close();

  // Writes all `size` bytes within `limitMs` milliseconds of real time.
  DeviceWriteResult writeAll(const void* data, size_t size, uint32_t limitMs);

 private:
  int fd_ = -1;
};

}  // namespace platform
