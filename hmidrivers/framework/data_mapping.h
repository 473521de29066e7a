// Data mapping and decoding: where one point's value sits in the reply to a read request and how its bytes
// become a number or a text.
//
// Every read request owns a TMappingList; the scheduler's build adds one mapping per point of the request,
// and after each good reply the driver lets the request decode its mappings one after the other
// (TMapping::Decode) and hands each result to the point cache. The decoder knows a fixed set of data
// formats, numbered by code (DataFormatCode), plus a custom range (9000-9999) whose decoding a derived
// mapping supplies by overriding DecodeCustom / DecodeCustomValue.
//
// Decoding never throws and never reads outside the reply: a value whose bytes run past the end of the
// reply is reported bad (result 3) like an offset beyond the reply.
//
// A decoded text is returned as a pointer to the decode text buffer (kDecodeTextChars UTF-16 characters),
// valid until the next decode on the same thread: the cache copies it before the next mapping is decoded.
#pragma once

#include <cstdint>

#include "hmidrivers/framework/driver_records.h"

namespace hmidrv {

// Results of a decode: what the driver does with the value.
enum DecodeResult : int {
  kDecodeNothing = 0,  // nothing decoded: the point keeps its last value
  kDecodeValue = 1,    // a value: to TCache::Update (passed on when it changed)
  kDecodePassOn = 2,   // a value to pass on without comparing (custom decodes): TCache::AddPending
  kDecodeBad = 3,      // the point is to be reported bad: TCache::MarkBad
};

// Mapping formats.
enum MappingFormat : int32_t {
  kMappingUndefined = 0,
  kMappingDataFormat = 1,
  kMappingAddressDetail = 2,  // refused by the decoder
};

// Value kinds of a mapping ("Bobo Type" in the dumps).
enum MappingValueKind : int32_t {
  kKindUndefined = 0,
  kKindNumber = 1,
  kKindText = 2,
};

// The data format codes.
enum DataFormatCode : int32_t {
  edfUnknown = 0,
  edfBit = 100,
  edfBit_AsciiByte = 101,
  edfBit_AsciiWord = 102,
  edfAsciiBit = 103,
  edfIntelDblWord_AsBit = 104,
  edfByte = 200,
  edfBCDByte = 201,
  edfByteSigned = 202,
  edfWord_H_L_Signed = 300,
  edfWord_L_H_Signed = 301,
  edfWord_H_L_Unsigned = 302,
  edfWord_L_H_Unsigned = 303,
  edfAsciiWord_H_L_Unsigned = 304,
  edfAsciiWord_L_H_Unsigned = 305,
  edfMotorolaWordSigned = 306,
  edfMotorolaWordUnsigned = 307,
  edfIntelWordSigned = 308,
  edfIntelWordUnsigned = 309,
  edfBCDWord_H_L = 310,
  edfBCDWord_L_H = 311,
  edfDblWord_HH_HL_H_L_Signed = 400,
  edfDblWord_HL_HH_L_H = 401,
  edfDblWord_H_L_HH_HL_Signed = 402,
  edfDblWord_L_H_HL_HH_Signed = 403,
  edfAsciiDblWord_HH_HL_H_L_Unsigned = 404,
  edfAsciiDblWord_H_L_HH_HL_Unsigned = 405,
  edfMotorolaDblWordSigned = 406,
  edfIntel_DblWordSigned = 407,
  edfBCDDblWord = 408,
  edfBCDDblWord_HL_HH_L_H = 409,
  edfBCDDblWord_H_L_HH_HL = 410,
  edfBCDDblWord_L_H_HL_HH = 411,
  edfDblWordUndefined = 412,
  edfAsciiDblWord_L_H_HL_HH = 413,
  edfIEEE_ShortReal = 500,
  edfIEEE_ShortReal_Intel = 501,
  edfIEEE_ShortReal_Motorola = 502,
  edfIEEE_LongReal = 503,
  edfAsciiIEEE_ShortReal_Motorola = 504,
  edfIEEE_HH_HL_H_L = 505,
  edfIEEE_BigEndian = 506,
  edfAsciiString = 600,
  edfString = 601,
  edfBytePascalString = 602,
  edfWordPascalString = 603,
  edfDblWordPascalString = 604,
  edfReverseString = 605,
  edfWordPascalReverseString = 606,
  edfCustom = 9000,
  edfCustomLast = 9999,
  edfUnknownLast = 10000,
};

// Characters of the decode text buffer; a text format's string length must be below it.
inline constexpr int32_t kDecodeTextChars = 1024;
inline constexpr int32_t kMaxStringLength = kDecodeTextChars - 1;

// The display name of a data format: "Unknown" for 0 and 10000, "Custom" for 9000-9999, "Unknown Data
// Format" for a code without a name. The text is static.
const char16_t* GetDataFormatName(int32_t code);

// Converts 8-bit text (code page 1252) up to and including its first NUL, at most `limit` bytes, to UTF-16
// in `destination` (room for `limit` characters; no NUL is added when none was within the limit). False
// (destination empty) when the conversion fails; every byte of the code page converts.
bool AnsiToText(char16_t* destination, const char* text, int32_t limit);

// The format decoder on its own: decodes `format` from `bytes` (the reply from the mapping's offset on,
// `length` bytes of it), with `extra` the bit position (100-199), the string length (600-699) or -1.
// Numbers come back as a double (valueType 1), texts as a pointer to the decode text buffer (valueType 2).
// Formats 606 exchange the bytes of the text in place (the reply keeps them exchanged).
int DecodeDataFormat(int32_t format, uint8_t* bytes, int32_t length, int32_t extra, DriverValue* value,
                     uint32_t* valueType);

class TMapping {
 public:
  TMapping() = default;
  virtual ~TMapping();
  TMapping(const TMapping&) = delete;
  TMapping& operator=(const TMapping&) = delete;

  // Custom decodes of a derived mapping (data format 9000-9999); both answer 0 here.
  virtual int DecodeCustomValue(uint8_t* reply, int32_t length, DriverValue* value);
  virtual int DecodeCustom(uint8_t* reply, int32_t length, DriverValue* value, uint32_t* valueType);
  // A hook for derived mappings; does nothing.
  virtual void Hook() {}

  // Decodes this mapping's value from a reply of `length` bytes: a DecodeResult.
  int Decode(uint8_t* reply, int32_t length, DriverValue* value, uint32_t* valueType);

  // high nibble x 10 + low nibble when both are at most 9; otherwise traces the BCD error and answers -1.
  static int32_t ByteToBCD(uint8_t byte);

  // Writes the mapping's fields as trace lines (level 132).
  void Dump() const;

  // Fields, in declaration order (all zero at construction).
  int32_t mappingFormat = kMappingUndefined;
  int32_t dataFormat = 0;
  int32_t pointId = 0;
  int32_t cacheIndex = 0;
  int32_t pointTableIndex = 0;  // filled in at the end of the build
  int32_t valueKind = kKindUndefined;
  int32_t offset = 0;
  int32_t stringLength = 0;
  int32_t bitPosition = 0;
  int32_t repeatWord = 0;  // non-zero: the request's decode cursor stays on this mapping
};

class TMappingList {
 public:
  static constexpr int32_t kGrowMappings = 10;

  TMappingList() = default;
  ~TMappingList();
  TMappingList(const TMappingList&) = delete;
  TMappingList& operator=(const TMappingList&) = delete;

  // Once only (false when an array exists): n > 0 creates n empty slots. Failure: "Out of memory error!".
  bool SetCount(int32_t n);
  // A mapping of a format that needs no bit position or string length (formats 100, 101, 102 and 601 are
  // refused): mapping format 1, value kind number.
  bool AddMapping(int32_t pointId, int32_t cacheIndex, int32_t offset, int32_t dataFormat);
  // Formats 100-199 (extra = bit position, value kind number) and 600-699 (extra = string length below
  // kDecodeTextChars, value kind text); others are refused.
  bool AddMapping(int32_t pointId, int32_t cacheIndex, int32_t offset, int32_t dataFormat, int32_t extra);
  // Takes a ready-made (derived) mapping and owns it in every case (it is deleted when it cannot be
  // appended): mapping format 1, the point id, cache index and data format 9000.
  bool AddMapping(int32_t pointId, int32_t cacheIndex, TMapping* mapping);

  bool Grow(int32_t n);
  // Shrinks the array to the mappings in use; no mapping: no array, capacity 0.
  bool Compress();
  void Dump() const;

  int32_t Count() const { return lastIndex_ + 1; }
  int32_t LastIndex() const { return lastIndex_; }
  int32_t Capacity() const { return capacity_; }
  TMapping* Item(int32_t index) const {
    return index >= 0 && index <= lastIndex_ ? items_[index] : nullptr;
  }

 private:
  bool Append(TMapping* mapping);

  TMapping** items_ = nullptr;
  int32_t capacity_ = 0;
  int32_t lastIndex_ = -1;
};

}  // namespace hmidrv
