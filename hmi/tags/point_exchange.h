// The point-exchange maps: how programs outside the HMI process read and write tags through the main
// window without handing it an address.
//
// "PointXchgMemMap" is a 4096-byte named shared memory that the HMI creates when its main window is made
// and keeps while it lives. A program of the panel (the web extensions) takes the named mutex
// "pointXchgMutex" around its whole exchange, writes one request record and, where needed, a text into
// the map, and sends the main window (titled "Vantor Runtime") a tag message with lParam -1; the HMI
// answers into the same map. The HMI itself never takes the mutex.
//
// Layout of the map (all integers little-endian):
//   offset  0  4  tag id (signed)                  input of a write, output of a read by name
//   offset  4  4  field code (signed)              the same
//   offset  8  8  value: digital 32-bit 0 or 1 in bytes 8..11, analog an IEEE double
//   offset 16  4  found: 1 when the record was filled (read) or accepted (write)
//   offset 20  4  (reference text address of in-process senders; the map keeps 0)
//   offset 24  4  type: 0 digital, 1 analog, 2 text, 3 analog holding whole numbers
//   offset 28  2  status (unsigned)
//   offset 30  2  the tag's maximum text length (unsigned)
//   offset 32  4  (description address; the map keeps 0)
//   offset 36  4  (address-text address; the map keeps 0)
//   offset 40  4056  text area: UTF-16LE, at most 2027 characters and a zero; the reference text of a
//                    read by name, the text value a read returns, or the new text of a write
//
// "PointXchgMemMapForTrending" (4096 bytes) holds one UTF-16LE text from offset 0, at most 2047
// characters and a zero. The requesting program creates it and keeps it open; the HMI opens it only
// while it answers a trending message.
//
// Everything here reads bytes that another process wrote: every reader works on a copy of the bytes,
// bounds every text by the area and the limit above, and never trusts a length it finds in the map.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hmi/tags/published_tags.h"

namespace hmi {

inline constexpr std::u16string_view kPointXchgMapName = u"PointXchgMemMap";
inline constexpr std::u16string_view kPointXchgMutexName = u"pointXchgMutex";
inline constexpr std::u16string_view kPointXchgTrendMapName = u"PointXchgMemMapForTrending";

inline constexpr size_t kPointXchgMapSize = 4096;
inline constexpr size_t kPointXchgRecordSize = 40;
inline constexpr size_t kPointXchgTextOffset = 40;
inline constexpr size_t kPointXchgTextBytes = kPointXchgMapSize - kPointXchgTextOffset;  // 4056
// Characters the text area holds before its terminating zero.
inline constexpr size_t kPointXchgMaxTextChars = kPointXchgTextBytes / 2 - 1;  // 2027

inline constexpr size_t kPointXchgTrendMapSize = 4096;
inline constexpr size_t kPointXchgMaxTrendChars = kPointXchgTrendMapSize / 2 - 1;  // 2047

// Byte offsets of the record's fields.
inline constexpr size_t kXchgIdOffset = 0;
inline constexpr size_t kXchgFieldOffset = 4;
inline constexpr size_t kXchgValueOffset = 8;
inline constexpr size_t kXchgFoundOffset = 16;
inline constexpr size_t kXchgNameOffset = 20;
inline constexpr size_t kXchgTypeOffset = 24;
inline constexpr size_t kXchgStatusOffset = 28;
inline constexpr size_t kXchgTextLengthOffset = 30;
inline constexpr size_t kXchgDescriptionOffset = 32;
inline constexpr size_t kXchgAddressOffset = 36;

// The request record of the map, decoded. The three address fields are not kept: nothing that leaves
// the process carries an address, and nothing the HMI reads from the map is taken as one.
struct PointXchgRecord {
  int32_t id = 0;
  int32_t fieldCode = 0;
  uint64_t value = 0;  // the 8 value bytes as a little-endian number
  int32_t found = 0;
  int32_t type = 0;
  uint16_t status = 0;
  uint16_t textLength = 0;

  int32_t DigitalValue() const { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
  double AnalogValue() const;
  void SetDigital(int32_t digital) { value = static_cast<uint32_t>(digital); }
  void SetAnalog(double analog);
  bool operator==(const PointXchgRecord&) const = default;
};

// The record of the first 40 bytes; a record of zeros when fewer bytes are given.
PointXchgRecord DecodePointXchgRecord(std::span<const uint8_t> bytes);
// Writes all 40 bytes of the record (the address fields as 0); nothing when fewer bytes are given.
void EncodePointXchgRecord(std::span<uint8_t> bytes, const PointXchgRecord& record);
// Writes only the found word.
void EncodePointXchgFound(std::span<uint8_t> bytes, int32_t found);

// The text of the text area: up to its first zero, at most kPointXchgMaxTextChars characters and never
// past the bytes given.
std::u16string ReadPointXchgText(std::span<const uint8_t> map);
// Writes at most kPointXchgMaxTextChars characters of `text` and a zero into the text area (fewer when
// the bytes given end earlier).
void WritePointXchgText(std::span<uint8_t> map, std::u16string_view text);

// The text of a trending map: from offset 0 up to its first zero, at most kPointXchgMaxTrendChars
// characters and never past the bytes given.
std::u16string ReadTrendText(std::span<const uint8_t> map);
// Clears the first `clearChars` characters, then writes `answer` from offset 0 with its zero: at most
// kPointXchgMaxTrendChars characters, never past the bytes given.
void WriteTrendAnswer(std::span<uint8_t> map, size_t clearChars, std::u16string_view answer);

// A copy of the map's bytes, taken at once so that a writer in another process cannot change what a
// handler has checked.
using PointXchgSnapshot = std::array<uint8_t, kPointXchgMapSize>;

// "PointXchgMemMap", created (or opened) and mapped for the life of the object.
class CPointXchgMap : public CSharedMemBlock {
 public:
  CPointXchgMap();
  // The 4096 bytes of the map; empty when it is not mapped.
  std::span<uint8_t> Bytes() const;
  // Copies the map into `snapshot`; false when it is not mapped.
  bool TakeSnapshot(PointXchgSnapshot& snapshot) const;
};

// The trending map of the requesting program, opened for one answer. Bytes() is empty when the map does
// not exist or is too small to hold a text.
class CTrendXchgMap {
 public:
  CTrendXchgMap();
  bool IsOpen() const { return !Bytes().empty(); }
  // At most kPointXchgTrendMapSize bytes: a larger map is used only as far as its layout goes.
  std::span<uint8_t> Bytes() const;

 private:
  platform::FileMapping mapping_;
};

}  // namespace hmi
