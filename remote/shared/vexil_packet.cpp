/*
 * Stores and reads the fields of a fixed 16384-byte packet buffer, and fills such a buffer from a
 * stream. Word access goes through CopyIn and CopyOut, which check the bounds, while the UTF-16
 * functions check their own limits and work byte by byte. Directory entries and text slots are
 * laid out on top of these calls at offsets the caller chooses. A receive validates the length
 * word before it reads the rest, so the read cannot pass the end of the buffer.
 */
#include "remote/shared/vexil_packet.h"

#include <algorithm>

namespace remote {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packet's words are copied as they lie in memory");

// The fill comes first, since it would wipe the words set after it.
void VexilPacket::Reset() {
  bytes_.fill(0);
  SetWord(kVexilOne, 1);
  SetDataLength(0);
}

// Changes only header words: for n = 100 the three lengths become 940, and the data bytes stay as
// they were.
bool VexilPacket::SetDataLength(size_t n) {
  if (n > kVexilMaxData) return false;
  const uint32_t total = static_cast<uint32_t>(kVexilFixedSize + n);
  SetWord(kVexilLength, total);
  SetWord(kVexilLengthCopy1, total);
  SetWord(kVexilLengthCopy2, total);
  SetWord(kVexilZero, 0);
  return true;
}

uint32_t VexilPacket::Word(size_t offset) const {
  // A refused copy leaves this 0 in place, so a caller cannot tell an offset out of range from a
  // stored 0.
  uint32_t value = 0;
  CopyOut(offset, &value, sizeof value);
  return value;
}

void VexilPacket::SetWord(size_t offset, uint32_t value) { CopyIn(offset, &value, sizeof value); }

uint64_t VexilPacket::Word64(size_t offset) const {
  uint64_t value = 0;
  CopyOut(offset, &value, sizeof value);
  return value;
}

void VexilPacket::SetWord64(size_t offset, uint64_t value) { CopyIn(offset, &value, sizeof value); }

bool VexilPacket::CopyIn(size_t offset, const void* data, size_t size) {
  // Written as a subtraction so that a huge size cannot wrap the sum. At offset 16380 only 4 bytes
  // remain, so 8 are refused.
  if (offset > kVexilPacketSize || size > kVexilPacketSize - offset) return false;
  if (size > 0) std::memcpy(bytes_.data() + offset, data, size);
  return true;
}

bool VexilPacket::CopyOut(size_t offset, void* data, size_t size) const {
  if (offset > kVexilPacketSize || size > kVexilPacketSize - offset) return false;
  if (size > 0) std::memcpy(data, bytes_.data() + offset, size);
  return true;
}

std::optional<std::u16string> VexilPacket::Text(size_t offset, size_t maxChars, size_t limit) const {
  limit = std::min(limit, kVexilPacketSize);
  std::u16string text;
  // Runs once more after maxChars characters, so that a terminator right behind them is still
  // seen; any other character there ends in a refusal.
  for (size_t at = offset; at + 2 <= limit && text.size() <= maxChars; at += 2) {
    const char16_t c = static_cast<char16_t>(bytes_[at] | (bytes_[at + 1] << 8));
    if (c == 0) return text;
    if (text.size() == maxChars) break;
    text.push_back(c);
  }
  return std::nullopt;
}

bool VexilPacket::SetText(size_t offset, std::u16string_view text, size_t limit) {
  limit = std::min(limit, kVexilPacketSize);
  // Counts the terminator too, so "ab" needs 6 bytes. The limit is a position in the packet, not a
  // length.
  const size_t bytes = (text.size() + 1) * 2;
  if (offset > limit || bytes > limit - offset) return false;
  size_t at = offset;
  for (char16_t c : text) {
    bytes_[at++] = static_cast<uint8_t>(c & 0xFF);
    bytes_[at++] = static_cast<uint8_t>(c >> 8);
  }
  bytes_[at++] = 0;
  bytes_[at] = 0;
  return true;
}

// The caller must leave 556 bytes at the offset, since the results of the writes are not checked.
// The name field starts at +36 and takes the remaining 520 bytes.
void WriteFindData(VexilPacket& packet, size_t offset, const VexilFindData& entry) {
  packet.SetWord(offset, entry.attributes);
  packet.SetWord64(offset + 4, entry.creationTime);
  packet.SetWord64(offset + 12, entry.accessTime);
  packet.SetWord64(offset + 20, entry.writeTime);
  packet.SetWord(offset + 28, entry.sizeHigh);
  packet.SetWord(offset + 32, entry.sizeLow);
  const std::u16string_view name =
      std::u16string_view(entry.name).substr(0, kVexilFindNameChars - 1);
  const std::array<uint8_t, kVexilFindNameChars * 2> zeros{};
  // Clears the field first, so that no tail of a longer earlier name stays behind the new
  // terminator.
  packet.CopyIn(offset + 36, zeros.data(), zeros.size());
  packet.SetText(offset + 36, name, offset + kVexilFindDataSize);
}

VexilFindData ReadFindData(const VexilPacket& packet, size_t offset) {
  VexilFindData entry;
  entry.attributes = packet.Word(offset);
  entry.creationTime = packet.Word64(offset + 4);
  entry.accessTime = packet.Word64(offset + 12);
  entry.writeTime = packet.Word64(offset + 20);
  entry.sizeHigh = packet.Word(offset + 28);
  entry.sizeLow = packet.Word(offset + 32);
  // A name without a terminator inside its field is read as empty.
  entry.name = packet.Text(offset + 36, kVexilFindNameChars - 1, offset + kVexilFindDataSize).value_or(u"");
  return entry;
}

// The slot is built aside and copied in one piece, so it is written whole or not at all.
void WriteTextSlot(VexilPacket& packet, size_t offset, std::string_view text) {
  text = text.substr(0, kVexilTextSlotText - 1);
  std::array<uint8_t, kVexilTextSlotSize> slot{};
  slot[0] = 1;
  slot[2] = static_cast<uint8_t>(text.size() & 0xFF);
  slot[3] = static_cast<uint8_t>(text.size() >> 8);
  std::memcpy(slot.data() + 4, text.data(), text.size());
  packet.CopyIn(offset, slot.data(), slot.size());
}

std::string ReadTextSlot(const VexilPacket& packet, size_t offset) {
  std::array<char, kVexilTextSlotText> text{};
  if (!packet.CopyOut(offset + 4, text.data(), text.size())) return {};
  // Without a 0 byte, find returns the end and all 198 bytes become the text.
  const auto end = std::find(text.begin(), text.end(), '\0');
  return std::string(text.begin(), end);
}

VexilReceive ReceiveVexilPacket(const VexilReader& read, VexilPacket& packet) {
  uint32_t length = 0;
  do {
    if (!read(&length, sizeof length)) return VexilReceive::kClosed;
  } while (length == kVexilKeepAlive);
  if (length < kVexilFixedSize || length > kVexilPacketSize) return VexilReceive::kBadLength;
  packet.SetWord(kVexilLength, length);
  // The length word has already been consumed, so for 940 this reads 936 bytes. If it fails, the
  // packet may hold a mix of old and new bytes and must not be used.
  if (!read(packet.Bytes() + sizeof length, length - sizeof length)) return VexilReceive::kClosed;
  // Nothing of an earlier packet stays behind the received bytes.
  std::memset(packet.Bytes() + length, 0, kVexilPacketSize - length);
  return VexilReceive::kPacket;
}

}  // namespace remote
