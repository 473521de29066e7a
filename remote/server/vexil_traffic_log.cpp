/*
 * Turns the bytes of connections into fixed-width log lines in a buffer and writes them to the
 * file. Begin() opens the file and starts blocks, Put() fills one slot per byte and Flush() writes
 * whole lines; slots_ is the fill level they share, with header lines counted as filled slots.
 * VexilStreamMask must see a stream's bytes in order and without a gap, or it loses the packet
 * boundaries.
 */
#include "remote/server/vexil_traffic_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "remote/shared/http_message.h"
#include "remote/shared/vexil_packet.h"

namespace remote {
namespace {

bool IsPasswordCommand(uint32_t code) { return code >= 42 && code <= 45; }

}  // namespace

void VexilStreamMask::SetPackets(bool on) {
  packets_ = on;
  at_ = length_ = command_ = 0;
}

// The length (bytes 0-3) and the command (bytes 20-23) are put together low byte first: 84 03 00
// 00 is 0x384, a packet of 900 bytes.
bool VexilStreamMask::Next(uint8_t byte) {
  if (!packets_) return false;
  const uint32_t at = at_++;
  if (at < 4) {
    length_ |= uint32_t{byte} << (8 * at);
    if (at == 3 && length_ <= 4) at_ = length_ = 0;  // a keep-alive (or nothing a packet can be)
    return false;
  }
  if (at >= 20 && at < 24) command_ |= uint32_t{byte} << (8 * (at - 20));
  const bool masked = IsPasswordCommand(command_) && at >= kVexilParameters && at < kVexilFixedSize;
  // Comes after `masked` is worked out, because the reset clears the command that the packet's
  // last byte still depends on.
  if (at_ >= length_) at_ = length_ = command_ = 0;
  return masked;
}

VexilTrafficLog::VexilTrafficLog() { Clear(); }

VexilTrafficLog::~VexilTrafficLog() { Close(); }

void VexilTrafficLog::Clear() {
  for (size_t line = 0; line < kLines; ++line) {
    std::memset(Line(line), ' ', 64);
    Line(line)[64] = '\r';
    Line(line)[65] = '\n';
  }
  slots_ = 0;
}

// Drops lines still in the buffer; a caller that wants them in the file calls Flush() first.
void VexilTrafficLog::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_ = false;
  haveBlock_ = false;
  Clear();
}

bool VexilTrafficLog::Begin(const std::string& hostFile, int64_t maximumSize, uint32_t connection, bool received) {
  if (open_ && written_ > maximumSize) Close();
  if (!open_) {
    fd_ = ::open(hostFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return false;
    // An old file may have been readable by others.
    ::fchmod(fd_, 0600);
    open_ = true;
    written_ = 0;
    haveBlock_ = false;
    Clear();
  }
  if (!haveBlock_ || connection != blockConnection_ || received != blockReceived_) {
    Flush();
    if (!open_) return false;
    char header[80];
    const int n = std::snprintf(header, sizeof header, "***** %s %08X %s", received ? "RX" : "TX", connection,
                                HttpDateNow().c_str());
    const size_t line = received ? 1 : 0;
    std::memcpy(Line(line), header, std::min<size_t>(n, 64));
    slots_ = (line + 1) * 16;
    haveBlock_ = true;
    blockConnection_ = connection;
    blockReceived_ = received;
  }
  return true;
}

void VexilTrafficLog::Put(uint8_t byte, bool masked) {
  static const char kHex[] = "0123456789ABCDEF";
  char* line = Line(slots_ / 16);
  const size_t k = slots_ % 16;
  line[3 * k] = masked ? '*' : kHex[byte >> 4];
  line[3 * k + 1] = masked ? '*' : kHex[byte & 15];
  line[48 + k] = masked ? '*' : (byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
  if (++slots_ == kSlots) Flush();
}

void VexilTrafficLog::Flush() {
  if (!open_ || slots_ == 0) {
    if (slots_ != 0) Clear();
    return;
  }
  // Rounds up to whole lines: 33 slots give 3 lines, 198 bytes. Later bytes of the same block go
  // on in a new line.
  const size_t size = (slots_ + 15) / 16 * kLineBytes;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Close();  // created again at the next write
      return;
    }
    done += static_cast<size_t>(n);
  }
  written_ += static_cast<int64_t>(size);
  Clear();
}

}  // namespace remote
