// The remote-target protocol's record: one packet carries a request from the client and, in the same
// buffer, the server's reply. 16384 bytes, little-endian; the first 840 bytes are the fixed part (header
// words and the command's parameters, strings and data at the command's own offsets below 840), and up to
// 15544 bytes of data follow. Exactly the first total-length bytes are sent.
//
//   +0  total length (840 + data length)      +20 command
//   +4  1 (set by a reset)                     +24 status (reply)
//   +8  0                                      +28 result (reply)
//   +12, +16 copies of the total length        +32 .. +839 the command's parameters
//
// A 4-byte message holding 4 is a keep-alive, never a packet: a side that waits sends one every 30 s,
// and a receiver skips any number of them before a packet's length word.
//
// Texts are UTF-16LE ended by a 0 character (8-bit texts by a 0 byte). Readers of a packet trust nothing in
// it: a text is read only up to the end of its buffer or of the packet, and one without its terminator
// there is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace remote {

inline constexpr size_t kVexilPacketSize = 16384;
inline constexpr size_t kVexilFixedSize = 840;
inline constexpr size_t kVexilMaxData = kVexilPacketSize - kVexilFixedSize;  // 15544
inline constexpr uint32_t kVexilKeepAlive = 4;
inline constexpr uint16_t kVexilPort = 57176;
// The server's version (command 27) and platform (command 16).
inline constexpr uint32_t kVexilServerVersion = 310;
inline constexpr uint32_t kVexilPlatform = 11;

// Offsets of the header words.
inline constexpr size_t kVexilLength = 0;
inline constexpr size_t kVexilOne = 4;
inline constexpr size_t kVexilZero = 8;
inline constexpr size_t kVexilLengthCopy1 = 12;
inline constexpr size_t kVexilLengthCopy2 = 16;
inline constexpr size_t kVexilCommand = 20;
inline constexpr size_t kVexilStatus = 24;
inline constexpr size_t kVexilResult = 28;
inline constexpr size_t kVexilParameters = 32;

enum class VexilCommand : uint32_t {
  kCreateProcess = 1,
  kSendWindowMessage = 2,
  kCloseHandle = 3,
  kCreateDirectory = 4,
  kCreateFile = 5,
  kDeleteFile = 6,
  kGetFileAttributes = 7,
  kGetFileSize = 8,
  kGetFileTime = 9,
  kReadFile = 10,
  kRemoveDirectory = 11,
  kSetFileAttributes = 12,
  kSetFileTime = 13,
  kCreateShortcut = 14,
  kWriteFile = 15,
  kGetPlatform = 16,
  kRegCloseKey = 17,
  kRegCreateKeyEx = 18,
  kRegDeleteKey = 19,
  kRegDeleteValue = 20,
  kRegEnumKeyEx = 21,
  kRegEnumValue = 22,
  kRegOpenKeyEx = 23,
  kRegQueryInfoKey = 24,
  kRegQueryValueEx = 25,
  kRegSetValueEx = 26,
  kGetVersion = 27,
  kFindClose = 28,
  kFindFirstFile = 29,
  kFindNextFile = 30,
  kDeleteShortcut = 31,
  kGetStorageFreeSpace = 32,
  kGetWindowsDirectory = 33,
  kIsProcessRunning = 34,
  kGetFileVersion = 35,
  kGetOSVersion = 36,
  kRemoveProcess = 37,
  kIsDevelopmentInstalled = 38,
  kCreateProcessAsUser = 39,
  kIsSecurityEnabled = 40,
  kCheckSecurityName = 41,
  kUpdateSecurityName = 42,
  kUpdateVerifier = 43,
  kAuthExchangeKeys = 44,
  kAuthVerifyProof = 45,
};

// Whether the server serves a command code: 1-38 and 40-45.
constexpr bool IsServedCommand(uint32_t code) { return (code >= 1 && code <= 38) || (code >= 40 && code <= 45); }

// Status words of a reply besides 0 (done) and the platform's error codes.
inline constexpr uint32_t kVexilNotServed = 0x20000002;
inline constexpr uint32_t kVexilNotAllowed = 0x20000004;
inline constexpr uint32_t kVexilNoFixedInfo = 0x80004005;
inline constexpr uint32_t kVexilNoMemory = 0x8007000E;
inline constexpr uint32_t kVexilBadFixedInfo = 1106;

// One directory entry of commands 29 and 30 (556 bytes).
inline constexpr size_t kVexilFindDataSize = 556;
inline constexpr size_t kVexilFindNameChars = 260;
struct VexilFindData {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;  // file times
  uint64_t accessTime = 0;
  uint64_t writeTime = 0;
  uint32_t sizeHigh = 0;
  uint32_t sizeLow = 0;
  std::u16string name;  // at most 259 characters
};

// One value of the password commands 43-45 (202 bytes): kind 1, a length word, 198 bytes of 8-bit text.
inline constexpr size_t kVexilTextSlotSize = 202;
inline constexpr size_t kVexilTextSlotText = 198;

class VexilPacket {
 public:
  VexilPacket() { Reset(); }

  // All bytes 0; +4 = 1; the total length 840.
  void Reset();
  // The total length (and its copies) 840 + n; +8 = 0. False, with nothing changed, when n exceeds 15544.
  bool SetDataLength(size_t n);

  uint32_t TotalLength() const { return Word(kVexilLength); }
  uint32_t Command() const { return Word(kVexilCommand); }
  uint32_t Status() const { return Word(kVexilStatus); }
  uint32_t Result() const { return Word(kVexilResult); }
  void SetCommand(uint32_t code) { SetWord(kVexilCommand, code); }
  void SetStatus(uint32_t status) { SetWord(kVexilStatus, status); }
  void SetResult(uint32_t result) { SetWord(kVexilResult, result); }

  // A 32-bit or 64-bit word at `offset` (0 past the buffer; writes past it do nothing).
  uint32_t Word(size_t offset) const;
  void SetWord(size_t offset, uint32_t value);
  uint64_t Word64(size_t offset) const;
  void SetWord64(size_t offset, uint64_t value);

  // The UTF-16 text at `offset`, at most `maxChars` characters before its terminator and never past
  // `limit` bytes (the packet's end by default); nothing when no terminator lies within those bounds.
  std::optional<std::u16string> Text(size_t offset, size_t maxChars, size_t limit = kVexilPacketSize) const;
  // Writes the text and its terminator; false (nothing written) when they would pass `limit`.
  bool SetText(size_t offset, std::u16string_view text, size_t limit = kVexilPacketSize);
  // The bytes at `offset` (false when they do not fit in the buffer).
  bool CopyIn(size_t offset, const void* data, size_t size);
  bool CopyOut(size_t offset, void* data, size_t size) const;

  const uint8_t* Bytes() const { return bytes_.data(); }
  uint8_t* Bytes() { return bytes_.data(); }

 private:
  std::array<uint8_t, kVexilPacketSize> bytes_{};
};

void WriteFindData(VexilPacket& packet, size_t offset, const VexilFindData& entry);
VexilFindData ReadFindData(const VexilPacket& packet, size_t offset);
// A text slot: kind 1, the text's length, the text (cut to 197 bytes), zero-filled.
void WriteTextSlot(VexilPacket& packet, size_t offset, std::string_view text);
// A slot's text, measured up to its first 0 within its 198 bytes (the length word is not relied on).
std::string ReadTextSlot(const VexilPacket& packet, size_t offset);

// How a receive ended.
enum class VexilReceive {
  kPacket,      // a whole packet is in the buffer
  kClosed,      // the peer closed, or a read failed or timed out
  kBadLength,   // a length word that no packet can have (above 16384, or 5 to 839): the connection ends
};
// Reads exactly `size` bytes into `data`; false when the stream ends or fails first.
using VexilReader = std::function<bool(void* data, size_t size)>;
// Reads one packet: the length word (keep-alives before it skipped), then the rest; the buffer behind the
// received bytes is zeroed.
VexilReceive ReceiveVexilPacket(const VexilReader& read, VexilPacket& packet);

}  // namespace remote
