// What travels between the window systems of two processes (private to this
// folder): request and reply frames on a local socket, and the directory
// entry that lists a top-level window in the panel's run folder.
//
// A frame: magic "ZQWM" (u32 0x4D57515A), version u16 (1), kind u16,
// sequence u32, body length u32, then the body; all little-endian.
// Bodies:
//   send (1), post (2): window u32, message u32, wParam u64, lParam i64,
//     copy tag u64, flags u32 (bit 0: copy data follows), payload length u32,
//     payload (only for kMsgCopyData with flag bit 0)
//   show (3): window u32, command i32
//   foreground (4): window u32, flags u32 (bit 0: only raise)
//   probe (5): window u32
//   reply (0x80): status u32, reserved u32, result i64
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::window_detail::wire {

inline constexpr uint32_t kMagic = 0x4D57515Au;
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kHeaderSize = 16;
inline constexpr size_t kMessageBodySize = 40;
inline constexpr uint32_t kMaxPayload = 16u << 20;

enum Kind : uint16_t { kSend = 1, kPost = 2, kShow = 3, kForeground = 4, kProbe = 5, kReply = 0x80 };
enum Status : uint32_t { kOk = 0, kNoSuchWindow = 1, kRefused = 2, kThreadEnded = 3, kBadRequest = 4 };

struct Frame {
  uint16_t kind = 0;
  uint32_t sequence = 0;
  std::vector<uint8_t> body;
};

struct Request {
  uint16_t kind = kSend;
  uint32_t sequence = 0;
  uint32_t window = 0;
  uint32_t message = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint64_t copyTag = 0;
  bool hasCopyData = false;
  std::vector<uint8_t> payload;
  int32_t command = 0;  // show
  uint32_t flags = 0;   // foreground
};

struct Reply {
  uint32_t sequence = 0;
  uint32_t status = kOk;
  int64_t result = 0;
};

std::vector<uint8_t> encodeRequest(const Request& request);
std::vector<uint8_t> encodeReply(const Reply& reply);

// Collects bytes as they arrive and cuts them into frames. After an error
// the stream is unusable.
class FrameReader {
 public:
  void feed(const uint8_t* data, size_t size);
  enum class Result { kNeedMore, kFrame, kError };
  Result next(Frame* out, std::string* error);

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

bool decodeRequest(const Frame& frame, Request* out, std::string* error);
bool decodeReply(const Frame& frame, Reply* out, std::string* error);

// A directory entry: text lines "key=value" after the line "qzwindow 1";
// values escape backslash, line feed, carriage return and NUL.
struct Entry {
  int pid = 0;
  uint64_t startTime = 0;  // the process's start time, clock ticks since boot
  uint32_t window = 0;
  std::u16string className;
  std::u16string title;
  std::string address;  // "/path" of a socket file or "@name" in the abstract namespace
};
inline constexpr size_t kMaxEntrySize = 16384;

std::string encodeEntry(const Entry& entry);
bool decodeEntry(std::string_view text, Entry* out, std::string* error);

}  // namespace platform::window_detail::wire
