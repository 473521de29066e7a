// Reading the driver logging settings file: finding a driver's section and looking a key up.
//
// The file is read byte by byte from a position, as the settings library always did: a section header
// is '[' name ']' anywhere in the text; a setting is the text from a line's start to the first '=' (line
// ends inside it are dropped, so a line without '=' runs on into the next key) and the value up to the
// next line end. Nothing is trimmed; keys and section names compare without regard to case. Keys, values
// and section names longer than 49 characters are cut to 49.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drvdiag {

inline constexpr size_t kMaxTextChars = 49;
// A header or a line end is looked for within this many bytes.
inline constexpr uint64_t kMaxScanBytes = 51200;

// Where the reader takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Moves to `offset` from the start; false when that fails.
  virtual bool seek(uint64_t offset) = 0;
  // The next byte, or -1 at the end or on a failed read.
  virtual int readByte() = 0;
};

// Bytes held in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  bool seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }
  int readByte() override {
    if (position_ >= bytes_.size()) return -1;
    return static_cast<unsigned char>(bytes_[position_++]);
  }

 private:
  std::string_view bytes_;
  uint64_t position_ = 0;
};

// "DDM" and the driver number with at least five digits ("DDM00303", "DDM123456"), upper-cased.
std::string SectionName(int32_t driverNumber);

// 8-bit text (code page 1252) upper-cased character by character.
std::string UpperCase(std::string_view text);

// The offset just behind the ']' of the section `sectionName`, or where the search ended (the end of the
// file) when there is none.
uint64_t FindSection(ByteSource& source, std::string_view sectionName);

// The value of `key` from `sectionOffset` on (the search runs on into later sections), or `defaultValue`
// when the key is absent or its value is not ended by a line end.
std::string LookupKey(ByteSource& source, uint64_t sectionOffset, std::string_view key,
                      std::string_view defaultValue);

// A decimal integer: leading blanks, an optional sign, digits (0 when there are none). Saturates at the
// 32-bit limits.
int32_t ParseDecimal(std::string_view text);

}  // namespace drvdiag
