// The traffic log of the remote-target server: every byte a connection receives or sends, as hexadecimal
// and as text, 16 bytes a line, in blocks that start with a header line:
//
//   "***** RX 00000001 Mon, 01 Jan 2024 00:00:00 GMT" (padded with spaces to 64 characters)
//
// A TX header takes the next line; an RX header is preceded by an empty line. Slot k of a line (0-15)
// shows its byte at columns 3k and 3k+1 and, when printable, as itself at column 48 + k ("." otherwise).
// Lines are 64 characters, CR and LF. The lines are kept in a buffer of 25 lines and written when it is
// full and at every Flush(). The file is created empty when logging starts and again whenever more than
// the most bytes have been written to it; it is readable by its owner only.
//
// The password commands (42 to 45) never reach the file in the clear: their parameter bytes (+32 to +839)
// show as "**" and "*".
//
// Not thread-safe: the server calls it under its settings lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace remote {

// Follows one direction of a connection's byte stream packet by packet (keep-alives included) and tells
// which bytes belong to the parameters of a password command.
class VexilStreamMask {
 public:
  // Whether the next byte of the stream is to be masked; moves on by that byte.
  bool Next(uint8_t byte);
  // Whether the stream's next bytes are packets (the default) or another protocol's (HTTP, masked not at
  // all); switching on starts a packet with the next byte.
  void SetPackets(bool on);

 private:
  uint32_t at_ = 0;      // position in the current packet
  uint32_t length_ = 0;  // its total length, once its first 4 bytes are in
  uint32_t command_ = 0;
  bool packets_ = true;
};

class VexilTrafficLog {
 public:
  static constexpr size_t kLineBytes = 66;
  static constexpr size_t kLines = 25;
  static constexpr size_t kSlots = 400;

  VexilTrafficLog();
  ~VexilTrafficLog();
  VexilTrafficLog(const VexilTrafficLog&) = delete;
  VexilTrafficLog& operator=(const VexilTrafficLog&) = delete;

  // The bytes of connection `connection` in one direction; `masked(i)` says which show masked.
  // `hostFile` is the log file; `maximumSize` the bytes after which it starts again.
  template <typename Masked>
  void Log(const std::string& hostFile, int64_t maximumSize, uint32_t connection, bool received,
           const uint8_t* data, size_t size, Masked masked) {
    // `masked` follows the stream: it sees every byte, logged or not.
    const bool logging = Begin(hostFile, maximumSize, connection, received);
    for (size_t i = 0; i < size; ++i) {
      const bool hide = masked(i);
      if (logging && open_) Put(data[i], hide);
    }
  }
  // Writes the buffered lines out.
  void Flush();
  // Closes the file (the next Log creates it again).
  void Close();

 private:
  bool Begin(const std::string& hostFile, int64_t maximumSize, uint32_t connection, bool received);
  void Put(uint8_t byte, bool masked);
  void Clear();
  char* Line(size_t index) { return buffer_.data() + index * kLineBytes; }

  std::array<char, kLines * kLineBytes> buffer_{};
  int fd_ = -1;
  bool open_ = false;
  bool haveBlock_ = false;
  bool blockReceived_ = false;
  uint32_t blockConnection_ = 0;
  size_t slots_ = 0;
  int64_t written_ = 0;
};

}  // namespace remote
