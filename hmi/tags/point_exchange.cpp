/*
 * Converts between the bytes of the two shared maps and a decoded record or UTF-16 text. Numbers
 * are put together byte by byte, so neither the host's byte order nor alignment matters. The map
 * classes hand out their memory as spans, and an unusable map gives an empty one. The coding
 * functions accept that: they return zeros or an empty text, or write nothing. A span shows live
 * shared memory, so bytes that must not change between a check and their use come from
 * TakeSnapshot.
 */
#include "hmi/tags/point_exchange.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace hmi {

namespace point_exchange_impl {

// The caller must have checked that 4 bytes exist from this offset. Each byte is widened to
// unsigned first, so a high top byte is not shifted into the sign of an int. Bytes 78 56 34 12
// give 0x12345678.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t Le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
void PutLe32(std::span<uint8_t> b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(std::span<uint8_t> b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Characters of UTF-16LE text from `offset` up to the first zero, at most `limit` and within the bytes.
std::u16string ReadText(std::span<const uint8_t> bytes, size_t offset, size_t limit) {
  std::u16string text;
  // Tested first because the unsigned subtraction below would wrap. Halving drops an odd last
  // byte: 45 bytes from offset 40 leave 2 characters.
  if (bytes.size() < offset) return text;
  const size_t available = std::min(limit, (bytes.size() - offset) / 2);
  for (size_t i = 0; i < available; ++i) {
    const char16_t ch = static_cast<char16_t>(Le16(bytes, offset + 2 * i));
    if (ch == 0) break;
    text.push_back(ch);
  }
  return text;
}

// Writes at most `limit` characters and a zero from `offset`; the zero always fits when any character
// does.
void WriteText(std::span<uint8_t> bytes, size_t offset, size_t limit, std::u16string_view text) {
  if (bytes.size() < offset + 2) return;
  // At least one slot is left here, so slots - 1 cannot wrap. With 46 bytes from offset 40 there
  // are 3 slots: 2 characters at 40 and 42, the zero at 44.
  const size_t slots = (bytes.size() - offset) / 2;  // characters including the zero
  const size_t count = std::min({text.size(), limit, slots - 1});
  for (size_t i = 0; i < count; ++i) PutLe16(bytes, offset + 2 * i, static_cast<uint16_t>(text[i]));
  PutLe16(bytes, offset + 2 * count, 0);
}

}  // namespace point_exchange_impl

namespace pxi = point_exchange_impl;

// The bits are reinterpreted, not converted: 1.0 is 0x3FF0000000000000.
double PointXchgRecord::AnalogValue() const { return std::bit_cast<double>(value); }

void PointXchgRecord::SetAnalog(double analog) { value = std::bit_cast<uint64_t>(analog); }

PointXchgRecord DecodePointXchgRecord(std::span<const uint8_t> bytes) {
  PointXchgRecord record;
  if (bytes.size() < kPointXchgRecordSize) return record;
  record.id = static_cast<int32_t>(pxi::Le32(bytes, kXchgIdOffset));
  record.fieldCode = static_cast<int32_t>(pxi::Le32(bytes, kXchgFieldOffset));
  // Low word first; the high word is widened before the shift, as a 32-bit value cannot be shifted
  // by 32.
  record.value =
      uint64_t(pxi::Le32(bytes, kXchgValueOffset)) | uint64_t(pxi::Le32(bytes, kXchgValueOffset + 4)) << 32;
  record.found = static_cast<int32_t>(pxi::Le32(bytes, kXchgFoundOffset));
  record.type = static_cast<int32_t>(pxi::Le32(bytes, kXchgTypeOffset));
  record.status = pxi::Le16(bytes, kXchgStatusOffset);
  record.textLength = pxi::Le16(bytes, kXchgTextLengthOffset);
  return record;
}

void EncodePointXchgRecord(std::span<uint8_t> bytes, const PointXchgRecord& record) {
  if (bytes.size() < kPointXchgRecordSize) return;
  pxi::PutLe32(bytes, kXchgIdOffset, static_cast<uint32_t>(record.id));
  pxi::PutLe32(bytes, kXchgFieldOffset, static_cast<uint32_t>(record.fieldCode));
  pxi::PutLe32(bytes, kXchgValueOffset, static_cast<uint32_t>(record.value));
  pxi::PutLe32(bytes, kXchgValueOffset + 4, static_cast<uint32_t>(record.value >> 32));
  pxi::PutLe32(bytes, kXchgFoundOffset, static_cast<uint32_t>(record.found));
  // Written as 0 rather than skipped, so nothing a sender left in an address word survives the
  // encoding.
  pxi::PutLe32(bytes, kXchgNameOffset, 0);
  pxi::PutLe32(bytes, kXchgTypeOffset, static_cast<uint32_t>(record.type));
  pxi::PutLe16(bytes, kXchgStatusOffset, record.status);
  pxi::PutLe16(bytes, kXchgTextLengthOffset, record.textLength);
  pxi::PutLe32(bytes, kXchgDescriptionOffset, 0);
  pxi::PutLe32(bytes, kXchgAddressOffset, 0);
}

// Leaves the other 36 bytes of the record as they are, unlike the full encoding.
void EncodePointXchgFound(std::span<uint8_t> bytes, int32_t found) {
  if (bytes.size() < kPointXchgRecordSize) return;
  pxi::PutLe32(bytes, kXchgFoundOffset, static_cast<uint32_t>(found));
}

std::u16string ReadPointXchgText(std::span<const uint8_t> map) {
  return pxi::ReadText(map.first(std::min(map.size(), kPointXchgMapSize)), kPointXchgTextOffset,
                       kPointXchgMaxTextChars);
}

void WritePointXchgText(std::span<uint8_t> map, std::u16string_view text) {
  pxi::WriteText(map.first(std::min(map.size(), kPointXchgMapSize)), kPointXchgTextOffset,
                 kPointXchgMaxTextChars, text);
}

std::u16string ReadTrendText(std::span<const uint8_t> map) {
  return pxi::ReadText(map.first(std::min(map.size(), kPointXchgTrendMapSize)), 0, kPointXchgMaxTrendChars);
}

void WriteTrendAnswer(std::span<uint8_t> map, size_t clearChars, std::u16string_view answer) {
  map = map.first(std::min(map.size(), kPointXchgTrendMapSize));
  // Limited before doubling so that a huge count cannot overflow.
  const size_t clearBytes = std::min(clearChars, kPointXchgMaxTrendChars) * 2;
  // Cleared first because WriteText adds a single zero and leaves what follows it. With 5
  // characters to clear and the answer 7, bytes 0 to 9 become zero, then bytes 0 to 3 take the
  // digit and its zero.
  std::fill_n(map.begin(), std::min(clearBytes, map.size()), uint8_t{0});
  pxi::WriteText(map, 0, kPointXchgMaxTrendChars, answer);
}

CPointXchgMap::CPointXchgMap() : CSharedMemBlock(kPointXchgMapName, kPointXchgMapSize) {}

std::span<uint8_t> CPointXchgMap::Bytes() const {
  void* data = GetData();
  // The span is the full map or nothing, so TakeSnapshot can copy a fixed 4096 bytes once it is
  // not empty.
  if (data == nullptr || GetSize() < kPointXchgMapSize) return {};
  return {static_cast<uint8_t*>(data), kPointXchgMapSize};
}

bool CPointXchgMap::TakeSnapshot(PointXchgSnapshot& snapshot) const {
  const std::span<uint8_t> bytes = Bytes();
  if (bytes.empty()) return false;
  std::memcpy(snapshot.data(), bytes.data(), snapshot.size());
  return true;
}

CTrendXchgMap::CTrendXchgMap() { mapping_ = platform::FileMapping::open(kPointXchgTrendMapName); }

std::span<uint8_t> CTrendXchgMap::Bytes() const {
  // Two bytes are the least that can hold the terminating zero of an empty text.
  if (!mapping_.valid() || mapping_.data() == nullptr || mapping_.size() < 2) return {};
  return {static_cast<uint8_t*>(mapping_.data()), std::min(mapping_.size(), kPointXchgTrendMapSize)};
}

}  // namespace hmi
