/*
 * Turns the raw bytes of a PLC reply into numbers or text, and keeps the list of mappings that say
 * where in the reply each point lies and how it is encoded. Control runs from TMapping::Decode,
 * which checks the offset and the mapping kind, either to the custom hooks or to DecodeDataFormat.
 * The latter looks the format code up in a table, checks that enough bytes are left and assembles
 * the value. Text formats build their result in one buffer per thread, which the next text decode
 * on that thread overwrites. TMappingList owns the mappings it is given and deletes them in its
 * destructor.
 */
#include "hmidrivers/framework/data_mapping.h"

#include <cmath>
#include <cstring>
#include <new>

#include "hmidrivers/framework/trace_log.h"
#include "platform/text/utf.h"

namespace hmidrv {

namespace {

constexpr const char16_t* kDmDecodeContext = u"TMapping::Decode()";
constexpr const char16_t* kDmUnsupportedLine =
    u"Untested under CE.  Not yet supported.  Request that this type be added.";

// The shared decode text buffer: one per thread, so that decoders on different threads never share it.
thread_local char16_t g_dmDecodeText[kDecodeTextChars];

// One row of the format table: GetDataFormatName answers with name, while DecodeDataFormat traces
// traceLine before it reads any byte.
struct DmFormatInfo {
  int32_t code;
  const char16_t* name;
  const char16_t* traceLine;
};

// DecodeDataFormat rejects a non-custom code that has no row here, so a new format needs a row as
// well as a case in its switch. A row alone does not make a format decodable: codes without a case
// end in the default branch with kDecodeNothing.
constexpr DmFormatInfo kDmFormatTable[] = {
    {0, u"Unknown", u"Data Format is undefined"},
    {100, u"Bit", u"Decoding Format edfBit"},
    {101, u"Bit from ASCII byte", u"Decoding Format edfBit_AsciiByte"},
    {102, u"Bit from ASCII word", u"Decoding Format edfBit_AsciiWord"},
    {103, u"Bit from ASCII", u"Decoding Format edfAsciiBit"},
    {104, u"Intel Format Double Word as Bit", u"Decoding Format edfIntelDblWord_AsBit"},
    {200, u"Byte", u"Decoding Format edfByte"},
    {201, u"BCD Byte", u"Decoding Format edfBCDByte"},
    {202, u"Byte Signed", u"Decoding Format edfByteSigned"},
    {300, u"Signed Word H/L", u"Decoding Format edfWord_H_L_Signed/edfMotorolaWordSigned"},
    {301, u"Signed Word L/H", u"Decoding Format edfWord_L_H_Signed/edfIntelWordSigned"},
    {302, u"Unsigned Word H/L", u"Decoding Format edfWord_H_L_Unsigned/edfMotorolaWordUnsigned"},
    {303, u"Unsigned Word L/H", u"Decoding Format edfWord_L_H_Unsigned/edfIntelWordUnsigned"},
    {304, u"Unsigned Word H/L from ASCII", u"Decoding Format edfAsciiWord_H_L_Unsigned"},
    {305, u"Unsigned Word L/H from ASCII", u"Decoding Format edfAsciiWord_L_H_Unsigned"},
    {306, u"Motorola Format Signed Word", u"Decoding Format edfWord_H_L_Signed/edfMotorolaWordSigned"},
    {307, u"Motorola Format Unsigned Word", u"Decoding Format edfWord_H_L_Unsigned/edfMotorolaWordUnsigned"},
    {308, u"Intel Format Signed Word", u"Decoding Format edfWord_L_H_Signed/edfIntelWordSigned"},
    {309, u"Intel Format Unsigned Word", u"Decoding Format edfWord_L_H_Unsigned/edfIntelWordUnsigned"},
    {310, u"BCD Word H/L", u"Decoding Format edfBCDWord_H_L"},
    {311, u"BCD Word L/H", u"Decoding Format edfBCDWord_L_H"},
    {400, u"Signed Double Word HH/HL/H/L",
     u"Decoding Format edfDblWord_HH_HL_H_L_Signed/edfMotorolaDblWordSigned"},
    {401, u"Signed Double Word HL/HH/L/H", u"Decoding Format edfDblWord_HL_HH_L_H_Unsigned"},
    {402, u"Signed Double Word H/L/HH/HL", u"Decoding Format edfDblWord_H_L_HH_HL_Signed"},
    {403, u"Signed Double Word L/H/HL/HH", u"Decoding Format edfDblWord_L_H_HL_HH_Signed/edfIntel_DblWordSigned"},
    {404, u"Unsigned Double Word HH/HL/H/L from ASCII", u"Decoding Format edfAsciiDblWord_HH_HL_H_L_Unsigned"},
    {405, u"Unsigned Double Word H/L/HH/HL from ASCII", u"Decoding Format edfAsciiDblWord_H_L_HH_HL_Unsigned"},
    {406, u"Signed Motorola Format Double Word",
     u"Decoding Format edfDblWord_HH_HL_H_L_Signed/edfMotorolaDblWordSigned"},
    {407, u"Signed Intel Format Double Word",
     u"Decoding Format edfDblWord_L_H_HL_HH_Signed/edfIntel_DblWordSigned"},
    {408, u"BCD Double Word HH/HL/H/L", u"Decoding Format edfBCDDblWord"},
    {409, u"Double Word HL/HH/L/H", u"Decoding Format edfBCDDblWord_HL_HL_L_H"},
    {410, u"Double Word H/L/HH/HL", u"Decoding Format edfBCDDblWord_H_L_HH_HL"},
    {411, u"Double Word L/H/HL/HH", u"Decoding Format edfBCDDblWord_L_H_HL_HH"},
    {412, u"Unknown Data Format", u"Data Format is UNDEFINED"},
    {413, u"Unsigned Double Word L/H/HL/HH from ASCII", u"Decoding Format edfAsciiDblWord_L_H_HL_HH"},
    {500, u"IEEE Short Real", u"Decoding Format edfIEEE_ShortReal/edfIEEE_ShortReal_Intel"},
    {501, u"Intel Format IEEE Short Real", u"Decoding Format edfIEEE_ShortReal/edfIEEE_ShortReal_Intel"},
    {502, u"Motorola Format IEEE Short Real", u"Decoding Format edfIEEE_ShortReal_Motorola"},
    {503, u"IEEE Long Real (Loss of precision may result)", u"Decoding Format edfIEEE_LongReal"},
    {504, u"Motorola Format IEEE Short Real from ASCII", u"Decoding Format edfAsciiIEEE_ShortReal_Motorola_T("},
    {505, u"IEEE Short Real (HH/HL/H/L)", u"Decoding Format edfIEEE_HH_HL_H_L"},
    {506, u"Unknown Data Format", u"Decoding Format edfIEEE_HH_HL_H_L"},
    {600, u"String from ASCII", u"Decoding Format edfAsciiString"},
    {601, u"String", u"Decoding Format edfString"},
    {602, u"Pascal String: Byte length", u"Decoding Format edfBytePascalString"},
    {603, u"Pascal String: Word length", u"Decoding Foramt edfWordPascalString"},
    {604, u"Pascal String: Double Word length", u"Decoding Foramt edfDblWordPascalString"},
    {605, u"Word-reversed String", u"Decoding Format edfReverseString"},
    {606, u"Pascal Word-reversed String: Word length", u"Decoding Format edfWordPascalReverseString"},
};

// A linear search in which the first matching row wins. Null means the code is not in the table,
// and both callers test for it.
const DmFormatInfo* DmFindFormatInfo(int32_t code) {
  for (const DmFormatInfo& info : kDmFormatTable) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

bool DmIsHexDigit(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The value of a hexadecimal digit character, by the decoder's rule (also for characters that are none).
int32_t DmHexValue(uint8_t c) {
  // The tests rely on the ASCII order of digits, then capitals, then small letters. Both 'C' and
  // 'c' give 12.
  if (c < 'A') return static_cast<int32_t>(c) - '0';
  if (c < 'a') return static_cast<int32_t>(c) - 'A' + 10;
  return static_cast<int32_t>(c) - 'a' + 10;
}

// Decoders call this before DmHexNumber, because DmHexValue gives some number for characters that
// are not digits too.
bool DmAllHex(const uint8_t* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (!DmIsHexDigit(b[i])) return false;
  }
  return true;
}

// The unsigned number of hexadecimal digit characters, most significant first.
uint32_t DmHexNumber(const uint8_t* b, const int* order, int32_t n) {
  // Here order[i] is the index of the i-th most significant digit, which lets one loop serve
  // several digit orders. The result has 32 bits, so n may be at most 8. For the text "56781234"
  // with the order 4,5,6,7,0,1,2,3 the result is 0x12345678.
  uint32_t v = 0;
  for (int32_t i = 0; i < n; ++i) v = (v << 4) | static_cast<uint32_t>(DmHexValue(b[order[i]]));
  return v;
}

// The indexes name the reply bytes from most to least significant, so a caller states its byte
// order as a list. With 3,2,1,0 the bytes 01 02 00 00 give 0x00000201, which is 513. Each byte is
// widened to unsigned first, since shifting a promoted int by 24 could run into the sign bit.
uint32_t DmBytesToWord(const uint8_t* b, int i0, int i1, int i2, int i3) {
  return (static_cast<uint32_t>(b[i0]) << 24) | (static_cast<uint32_t>(b[i1]) << 16) |
         (static_cast<uint32_t>(b[i2]) << 8) | static_cast<uint32_t>(b[i3]);
}

double DmBitOf(uint32_t v, int32_t bit, int32_t width) {
  // A bit outside the width reads as 0 instead of failing. The test also keeps the shift defined,
  // as shifting a 32-bit value by a negative count or by 32 or more is undefined. For v = 5, bit 2
  // gives 1.0 and bit 1 gives 0.0.
  if (bit < 0 || bit >= width) return 0.0;
  return ((v >> bit) & 1u) != 0 ? 1.0 : 0.0;
}

void DmFloatError() {
  HMIDRV_TRACE(kDmDecodeContext, 1, u"Floating Point error detected.  Value will be ignored");
  HMIDRV_TRACE(kDmDecodeContext, 2, u"CAUSE: The floating point value read was 'Not a Number'");
  HMIDRV_TRACE(kDmDecodeContext, 2, u"ACTION: Make sure that the value you are reading is configured ");
  HMIDRV_TRACE(kDmDecodeContext, 2, u"        as a float on your PLC.");
}

// The float check on a 32-bit single-precision pattern.
int DmCheckedFloat(uint32_t bits, DriverValue* value) {
  // Zero has to be accepted before the exponent test, which would reject it because its exponent
  // bits are 0 as well.
  if (bits == 0) {
    *value = DriverValue::Number(0.0);
    return kDecodeValue;
  }
  // The eight exponent bits of a single-precision number. All ones mean infinity or Not a Number.
  // All zeros mean a denormal number or, as plain zero has already returned, negative zero. All of
  // these are refused with the same trace. For 0x3F800000 the exponent is 127 and the value 1.0.
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  if (exponent == 0xFFu || exponent == 0u) {
    DmFloatError();
    return kDecodeBad;
  }
  float f;
  // Copying the bytes reinterprets the pattern as a float without breaking the aliasing rules,
  // which a pointer cast would do.
  std::memcpy(&f, &bits, sizeof f);
  *value = DriverValue::Number(static_cast<double>(f));
  return kDecodeValue;
}

// Converts at most `limit` bytes up to and including the first NUL; answers the characters written
// (the NUL included when one was met) and whether a NUL was met.
int32_t DmConvertCodePage(char16_t* destination, const char* text, int32_t limit, bool* terminated) {
  *terminated = false;
  int32_t i = 0;
  for (; i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    destination[i] = byte == 0 ? char16_t{0} : platform::codePageToChar(byte);
    if (byte == 0) {
      *terminated = true;
      // The NUL counts as written, so "AB" followed by NUL answers 3. When the limit comes first,
      // no NUL is added and the caller has to end the text.
      return i + 1;
    }
  }
  return i;
}

// A text of 8-bit characters into the decode buffer: converted from at most `available` bytes with the
// format's limit, then ended at `end` (or earlier where the bytes ran out).
void DmCodePageText(const uint8_t* bytes, int32_t available, int32_t end) {
  bool terminated = false;
  const int32_t written =
      DmConvertCodePage(g_dmDecodeText, reinterpret_cast<const char*>(bytes), available, &terminated);
  // Without a NUL the buffer holds fresh characters only up to written; anything behind that is
  // left from an earlier decode. The end is therefore pulled back: 3 bytes available and an end of
  // 10 put the NUL at index 3. When a NUL was met, the text already stops there and the later one
  // at end does no harm.
  if (!terminated && written < end) end = written;
  g_dmDecodeText[end] = 0;
}

int32_t DmSmaller(int32_t a, int32_t b) { return a < b ? a : b; }

// Brings a requested length into 0..kMaxStringLength. The -1 that TMapping::Decode passes when a
// format takes no extra argument would become 0.
int32_t DmClampStringLength(int32_t extra) {
  if (extra < 0) return 0;
  return extra > kMaxStringLength ? kMaxStringLength : extra;
}

}  // namespace

const char16_t* GetDataFormatName(int32_t code) {
  if (code == 0 || code == edfUnknownLast) return u"Unknown";
  // The custom codes form a range that is answered before the table is searched, so they need no
  // rows there.
  if (code >= edfCustom && code <= edfCustomLast) return u"Custom";
  const DmFormatInfo* info = DmFindFormatInfo(code);
  return info != nullptr ? info->name : u"Unknown Data Format";
}

bool AnsiToText(char16_t* destination, const char* text, int32_t limit) {
  // Only a null destination or a null text gives false. For a null text the destination becomes an
  // empty string, provided the limit leaves room for one character.
  if (destination == nullptr) return false;
  if (text == nullptr) {
    if (limit > 0) destination[0] = 0;
    return false;
  }
  bool terminated = false;
  // The result is not ended when the limit is reached before a NUL. A caller that passes a limit
  // shorter than the text must write the terminator itself.
  DmConvertCodePage(destination, text, limit, &terminated);
  return true;
}

// Decodes one value that starts at b, with length counting the bytes from there. The argument
// extra is the bit position for bit formats and the character count for string formats. The answer
// is kDecodeValue on success, kDecodeBad for unusable formats, short replies or invalid values,
// and kDecodeNothing for text that is not hexadecimal where digits are checked, or for a format
// without a decoder. The value is preset to the number 0.0, so failing paths leave that behind.
int DecodeDataFormat(int32_t format, uint8_t* b, int32_t length, int32_t extra, DriverValue* value,
                     uint32_t* valueType) {
  *valueType = kValueNumber;
  *value = DriverValue::Number(0.0);
  // A null buffer is treated as an empty one, so every later length test also covers the pointer.
  // Formats that need bytes then fail in fits, while edfString gives an empty text.
  if (b == nullptr || length < 0) length = 0;
  // Custom formats are handled by TMapping::Decode before it comes here, so a custom code arrives
  // only from a direct call and cannot be decoded.
  if (format >= edfCustom && format <= edfCustomLast) {
    HMIDRV_TRACE(kDmDecodeContext, 132, u"Data Format is edfCustom");
    return kDecodeBad;
  }
  const DmFormatInfo* info = DmFindFormatInfo(format);
  if (info == nullptr) {
    HMIDRV_TRACE(kDmDecodeContext, 132, u"Data Format is UNDEFINED");
    return kDecodeBad;
  }
  HMIDRV_TRACE(kDmDecodeContext, 132, info->traceLine);

  // The bytes a format reads must lie in the reply.
  auto fits = [&](int32_t needed) {
    // Each fixed-size case calls this before it touches b. With 3 bytes left, a four-byte format
    // is traced and answered with kDecodeBad.
    if (length >= needed) return true;
    HMIDRV_TRACE(kDmDecodeContext, 129, u"Decoding aborted - value of (%d) bytes runs past the end of the buffer",
                 needed);
    return false;
  };
  auto number = [&](double d) {
    *value = DriverValue::Number(d);
    return kDecodeValue;
  };
  auto text = [&]() {
    *value = DriverValue::Text(g_dmDecodeText);
    *valueType = kValueText;
    return kDecodeValue;
  };

  switch (format) {
    case edfUnknown:
    case edfDblWordUndefined:
      return kDecodeBad;

    case edfBit:
      if (!fits(1)) return kDecodeBad;
      return number(DmBitOf(b[0], extra, 8));
    case edfBit_AsciiByte:
      if (!fits(2)) return kDecodeBad;
      // Characters that are not hexadecimal digits give kDecodeNothing, unlike the kDecodeBad of a
      // short reply. The digits "0A" make 10, so bits 1 and 3 read as 1.0.
      if (!DmAllHex(b, 2)) return kDecodeNothing;
      return number(DmBitOf(static_cast<uint32_t>(DmHexValue(b[0]) * 16 + DmHexValue(b[1])), extra, 8));
    case edfBit_AsciiWord: {
      if (!fits(4)) return kDecodeBad;
      const int32_t v = DmHexValue(b[0]) * 4096 + DmHexValue(b[1]) * 256 + DmHexValue(b[2]) * 16 + DmHexValue(b[3]);
      return number(DmBitOf(static_cast<uint32_t>(v), extra, 32));
    }
    case edfAsciiBit:
      if (!fits(1)) return kDecodeBad;
      return number(b[0] == '1' ? 1.0 : 0.0);
    case edfIntelDblWord_AsBit:
      if (!fits(4)) return kDecodeBad;
      // The four bytes are taken together as one flag: any bit set gives 1.0. The byte order does
      // not matter and extra is not used.
      return number((b[0] | b[1] | b[2] | b[3]) != 0 ? 1.0 : 0.0);

    case edfByte:
      if (!fits(1)) return kDecodeBad;
      return number(b[0]);
    case edfByteSigned:
      if (!fits(1)) return kDecodeBad;
      // The cast makes bytes from 0x80 upwards negative: 0xFF gives -1, where edfByte gives 255.
      return number(static_cast<int8_t>(b[0]));

    // The low byte comes first. The cast to int16_t brings in the sign, so the bytes FE FF form
    // 0xFFFE and give -2; the unsigned variant below gives 65534 for the same bytes.
    case edfWord_L_H_Signed:
    case edfIntelWordSigned:
      if (!fits(2)) return kDecodeBad;
      return number(static_cast<int16_t>(static_cast<uint16_t>(b[1] << 8 | b[0])));
    case edfWord_H_L_Unsigned:
    case edfMotorolaWordUnsigned:
      // An unsigned word, most significant byte first: 0..65535.
      if (!fits(2)) return kDecodeBad;
      return number(static_cast<uint16_t>(b[0] << 8 | b[1]));
    case edfWord_L_H_Unsigned:
    case edfIntelWordUnsigned:
      if (!fits(2)) return kDecodeBad;
      return number(static_cast<uint16_t>(b[1] << 8 | b[0]));
    case edfAsciiWord_H_L_Unsigned: {
      if (!fits(4)) return kDecodeBad;
      if (!DmAllHex(b, 4)) return kDecodeNothing;
      // Four digits, most significant first: the text "0102" gives 0x0102, which is 258.
      static constexpr int kOrder[] = {0, 1, 2, 3};
      return number(DmHexNumber(b, kOrder, 4));
    }
    case edfBCDWord_H_L:
    case edfBCDWord_L_H: {
      if (!fits(2)) return kDecodeBad;
      // Both byte orders share this code; high is the index of the byte with the thousands and
      // hundreds. For edfBCDWord_H_L the bytes 12 34 (hexadecimal) give 12 * 100 + 34 = 1234.
      const int high = format == edfBCDWord_H_L ? 0 : 1;
      const int32_t h = TMapping::ByteToBCD(b[high]);
      // ByteToBCD answers -1 for an invalid byte and has already traced the reason. The test must
      // come before the sum, or the -1 would be mixed into a plausible number.
      if (h < 0) return kDecodeBad;
      const int32_t l = TMapping::ByteToBCD(b[1 - high]);
      if (l < 0) return kDecodeBad;
      return number(h * 100 + l);
    }

    case edfDblWord_HH_HL_H_L_Signed:
    case edfMotorolaDblWordSigned:
      if (!fits(4)) return kDecodeBad;
      return number(static_cast<int32_t>(DmBytesToWord(b, 0, 1, 2, 3)));
    // The two words are exchanged while the bytes inside each word keep their order: 00 01 00 00
    // gives 1.
    case edfDblWord_H_L_HH_HL_Signed:
      if (!fits(4)) return kDecodeBad;
      return number(static_cast<int32_t>(DmBytesToWord(b, 2, 3, 0, 1)));
    case edfDblWord_L_H_HL_HH_Signed:
    case edfIntel_DblWordSigned:
      if (!fits(4)) return kDecodeBad;
      return number(static_cast<int32_t>(DmBytesToWord(b, 3, 2, 1, 0)));
    case edfAsciiDblWord_HH_HL_H_L_Unsigned:
    case edfAsciiDblWord_H_L_HH_HL_Unsigned: {
      if (!fits(8)) return kDecodeBad;
      if (!DmAllHex(b, 8)) return kDecodeNothing;
      // The digit order for the two layouts: kStraight reads the eight digits as they stand, and
      // kHalvesExchanged takes the second group of four as the upper half.
      static constexpr int kStraight[] = {0, 1, 2, 3, 4, 5, 6, 7};
      static constexpr int kHalvesExchanged[] = {4, 5, 6, 7, 0, 1, 2, 3};
      return number(DmHexNumber(b, format == edfAsciiDblWord_HH_HL_H_L_Unsigned ? kStraight : kHalvesExchanged, 8));
    }

    // The single-precision cases differ only in byte order and share DmCheckedFloat. The value 1.0
    // is 0x3F800000, which arrives here as 00 00 80 3F. It arrives as 00 00 3F 80 for
    // edfIEEE_ShortReal_Motorola, as 80 3F 00 00 for edfIEEE_HH_HL_H_L and as 3F 80 00 00 for
    // edfIEEE_BigEndian.
    case edfIEEE_ShortReal:
    case edfIEEE_ShortReal_Intel:
      if (!fits(4)) return kDecodeBad;
      return DmCheckedFloat(DmBytesToWord(b, 3, 2, 1, 0), value);
    case edfIEEE_ShortReal_Motorola:
      if (!fits(4)) return kDecodeBad;
      return DmCheckedFloat(DmBytesToWord(b, 2, 3, 0, 1), value);
    case edfIEEE_HH_HL_H_L:
      if (!fits(4)) return kDecodeBad;
      return DmCheckedFloat(DmBytesToWord(b, 1, 0, 3, 2), value);
    case edfIEEE_BigEndian:
      if (!fits(4)) return kDecodeBad;
      return DmCheckedFloat(DmBytesToWord(b, 0, 1, 2, 3), value);
    case edfAsciiIEEE_ShortReal_Motorola: {
      if (!fits(8)) return kDecodeBad;
      if (!DmAllHex(b, 8)) return kDecodeNothing;
      // The same half exchange as edfIEEE_ShortReal_Motorola, but on digit characters: "00003F80"
      // gives 1.0.
      static constexpr int kOrder[] = {4, 5, 6, 7, 0, 1, 2, 3};
      return DmCheckedFloat(DmHexNumber(b, kOrder, 8), value);
    }
    case edfIEEE_LongReal: {
      if (!fits(8)) return kDecodeBad;
      uint64_t bits = 0;
      // Runs from the last byte to the first because b[7] is the most significant one. The value
      // 1.0 arrives as six zero bytes followed by F0 3F.
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isnan(d)) {
        // Not a Number is no value: reported as a float error like the single-precision formats.
        DmFloatError();
        return kDecodeBad;
      }
      // Magnitudes above 1e10 are refused, which covers both infinities too. Not a Number needs
      // its own test before this one, as every comparison with it is false.
      if (d > 1e10 || d < -1e10) {
        HMIDRV_TRACE(kDmDecodeContext, 1, u"Floating Point error detected.  Value will be ignored");
        HMIDRV_TRACE(kDmDecodeContext, 2, u"CAUSE: The floating point value is out of range");
        return kDecodeBad;
      }
      return number(d);
    }

    case edfAsciiString: {
      const int32_t count = DmClampStringLength(extra);
      // Each character takes two digit bytes, so a length of 10 needs 20 bytes. A shorter reply is
      // refused as a whole, whereas edfString shortens its text.
      if (!fits(2 * count)) return kDecodeBad;
      for (int32_t i = 0; i < count; ++i) {
        if (!DmIsHexDigit(b[2 * i]) || !DmIsHexDigit(b[2 * i + 1])) return kDecodeNothing;
        // Each digit pair becomes a character code directly, without the code page conversion of
        // the other string formats: "41" gives 'A'.
        g_dmDecodeText[i] = static_cast<char16_t>(DmHexValue(b[2 * i]) * 16 + DmHexValue(b[2 * i + 1]));
      }
      g_dmDecodeText[count] = 0;
      return text();
    }
    case edfString: {
      const int32_t count = DmClampStringLength(extra);
      // A reply shorter than the requested length is no error: the text then ends where the bytes
      // do. A NUL among the bytes ends it earlier.
      DmCodePageText(b, DmSmaller(count, length), count);
      return text();
    }
    case edfReverseString: {
      const int32_t count = DmClampStringLength(extra);
      // Characters come in exchanged pairs, so an odd count is rounded up to reach the partner of
      // the last one. For a count of 5, six bytes are exchanged and converted, and DmCodePageText
      // then cuts the text at index 5. The bytes "BADCFE" give "ABCDE".
      int32_t n = (count + 1) & ~1;
      // Only whole pairs that lie in the reply are read.
      if (n > length) n = length & ~1;
      uint8_t exchanged[kDecodeTextChars];
      for (int32_t i = 0; i + 1 < n; i += 2) {
        exchanged[i] = b[i + 1];
        exchanged[i + 1] = b[i];
      }
      DmCodePageText(exchanged, n, count);
      return text();
    }
    case edfWordPascalReverseString: {
      if (!fits(2)) return kDecodeBad;
      const int32_t count = DmClampStringLength(extra);
      // The reply starts with a two-byte character count, low byte first: 03 01 means 259. The
      // text is cut to the smaller of this count and the configured length, so a large count in
      // the reply cannot lengthen it.
      const int32_t counted = b[0] + 256 * b[1];
      const int32_t available = length - 2;
      int32_t m = (DmSmaller(count, counted) + 1) & ~1;
      if (m > available) m = available & ~1;
      // The characters start after the count. The pairs are exchanged in the reply buffer itself,
      // so later reads of these bytes see the exchanged order.
      uint8_t* chars = b + 2;
      for (int32_t i = 0; i + 1 < m; i += 2) {
        const uint8_t t = chars[i];
        chars[i] = chars[i + 1];
        chars[i + 1] = t;
      }
      DmCodePageText(chars, DmSmaller(count, available), DmSmaller(count, counted));
      return text();
    }

    default:
      // The formats that are named but not decoded.
      HMIDRV_TRACE_ERROR(kDmDecodeContext, kDmUnsupportedLine);
      return kDecodeNothing;
  }
}

TMapping::~TMapping() = default;

// The fallback that Decode calls after DecodeCustom has answered kDecodeNothing. This version
// decodes nothing, so the value stays at the 0.0 that Decode set.
int TMapping::DecodeCustomValue(uint8_t* reply, int32_t length, DriverValue* value) { return kDecodeNothing; }

// The first hook for custom formats, and the one that can also set the value type. Answering
// kDecodeNothing passes the work on to DecodeCustomValue; any other answer is final.
int TMapping::DecodeCustom(uint8_t* reply, int32_t length, DriverValue* value, uint32_t* valueType) {
  return kDecodeNothing;
}

int TMapping::Decode(uint8_t* reply, int32_t length, DriverValue* value, uint32_t* valueType) {
  *valueType = kValueNumber;
  *value = DriverValue::Number(0.0);
  HMIDRV_TRACE(kDmDecodeContext, 132, u"Decoding...");
  // Applies to custom mappings too, so their offset must lie inside the reply before a hook is
  // called. An offset equal to the length is refused, as no byte is left to read.
  if (reply == nullptr || offset < 0 || offset >= length) {
    HMIDRV_TRACE(kDmDecodeContext, 129, u"Decoding aborted - offset is larger than the buffer length");
    return kDecodeBad;
  }
  if (mappingFormat == kMappingUndefined) {
    HMIDRV_TRACE(kDmDecodeContext, 132, u"Mapping Format is undefined");
    return kDecodeBad;
  }
  if (mappingFormat == kMappingAddressDetail) {
    HMIDRV_TRACE(kDmDecodeContext, 132, u"Mapping Format emfaddressDetail is unsupported");
    return kDecodeBad;
  }
  if (mappingFormat != kMappingDataFormat) {
    HMIDRV_TRACE(kDmDecodeContext, 132, u"Mapping Format is UNDEFINED");
    return kDecodeBad;
  }
  if (dataFormat >= edfCustom && dataFormat <= edfCustomLast) {
    HMIDRV_TRACE(kDmDecodeContext, 132, u"Data Format is edfCustom");
    // The hooks receive the whole reply and its full length, not the part from offset on, so they
    // have to apply the offset themselves. Their answer is returned without the check of valueKind
    // further down.
    int result = DecodeCustom(reply, length, value, valueType);
    if (result == kDecodeNothing) result = DecodeCustomValue(reply, length, value);
    return result;
  }
  // The hundreds of the format code decide what extra means: 100 to 199 take the bit position, 600
  // to 699 the string length. Other formats get -1.
  int32_t extra = -1;
  if (dataFormat >= 100 && dataFormat <= 199) extra = bitPosition;
  if (dataFormat >= 600 && dataFormat <= 699) extra = stringLength;
  // Pointer and length move together, so the length checks count from the offset. With offset 10
  // in a reply of 12 bytes only 2 remain, and a four-byte format is refused.
  const int result = DecodeDataFormat(dataFormat, reply + offset, length - offset, extra, value, valueType);
  if (result != kDecodeValue) return result;
  // The kind only decides whether the decoded value is accepted; nothing is converted to it. A
  // number decoded under kKindText stays a number and is traced as an empty string. An undefined
  // kind gives kDecodeBad even though the value has already been filled in.
  switch (valueKind) {
    case kKindNumber:
      return kDecodeValue;
    case kKindText:
      HMIDRV_TRACE(kDmDecodeContext, 132, u"Decoded value (%s)",
                   *valueType == kValueText ? value->AsText() : u"");
      return kDecodeValue;
    case kKindUndefined:
      HMIDRV_TRACE(kDmDecodeContext, 132, u"Bobo Type is undefined - value not decoded");
      return kDecodeBad;
    default:
      HMIDRV_TRACE(kDmDecodeContext, 132, u"Bobo Type is UNDEFINED");
      return kDecodeBad;
  }
}

// Reads each half of the byte as one decimal digit: 0x47 gives 47. A half above 9, as in 0x4A, is
// traced and answered with -1, which no valid byte can produce.
int32_t TMapping::ByteToBCD(uint8_t byte) {
  const int32_t high = byte >> 4;
  const int32_t low = byte & 0x0F;
  if (high <= 9 && low <= 9) return high * 10 + low;
  constexpr const char16_t* context = u"TMapping::ByteToBCD()";
  HMIDRV_TRACE(context, 1, u"BCD conversion error detected.  Value will be ignored");
  HMIDRV_TRACE(context, 2, u"CAUSE: The BCD value read was not a valid BCD number");
  HMIDRV_TRACE(context, 2, u"ACTION: Make sure that the value you are reading is configured ");
  HMIDRV_TRACE(context, 2, u"        as BCD on your PLC.");
  return -1;
}

void TMapping::Dump() const {
  // Leaves before any string is chosen when tracing is off, so a dump costs next to nothing then.
  if (!TraceSwitch()) return;
  constexpr const char16_t* context = u"TMapping::Dump()";
  const char16_t* format = u"UNDEFINED";
  if (mappingFormat == kMappingUndefined) format = u"Undefined";
  if (mappingFormat == kMappingDataFormat) format = u"Data Format";
  if (mappingFormat == kMappingAddressDetail) format = u"Address detail";
  const char16_t* kind = u"UNDEFINED";
  if (valueKind == kKindUndefined) kind = u"Undefined";
  if (valueKind == kKindNumber) kind = u"Float";
  if (valueKind == kKindText) kind = u"String";
  Trace(context, 132, u"Mapping Format: (%s)", format);
  Trace(context, 132, u"      Point ID: (%d)", pointId);
  Trace(context, 132, u"         Index: (%d)", cacheIndex);
  Trace(context, 132, u"     Bobo Type: (%s)", kind);
  Trace(context, 132, u"        Offset: (%d)", offset);
  Trace(context, 132, u" String Length: (%d)", stringLength);
  Trace(context, 132, u"  Bit Position: (%d)", bitPosition);
  Trace(context, 132, u"   Data Format: (%s)", GetDataFormatName(dataFormat));
}

TMappingList::~TMappingList() {
  // The list owns its mappings, so they are deleted before the array that holds the pointers. When
  // the list is empty lastIndex_ is -1 and the loop does not run.
  for (int32_t i = 0; i <= lastIndex_; ++i) delete items_[i];
  delete[] items_;
}

bool TMappingList::SetCount(int32_t n) {
  // The size can be set only while no array exists, since replacing one here would lose the
  // mappings in it. A count of 0 or less is accepted and allocates nothing; the first Append then
  // grows the list.
  if (items_ != nullptr) return false;
  if (n > 0) {
    items_ = new (std::nothrow) TMapping* [static_cast<size_t>(n)] {};
    if (items_ == nullptr) {
      TraceOutOfMemory(u"TMappingList::SetCount()");
      return false;
    }
  }
  capacity_ = n > 0 ? n : 0;
  lastIndex_ = -1;
  return true;
}

bool TMappingList::Grow(int32_t n) {
  if (n <= 0) return true;
  // Adds n slots to the present capacity. The sum is formed in 64 bits so that it cannot overflow
  // before it is compared with the limit. Too large a sum leaves items null and is reported like a
  // failed allocation.
  const int64_t newCapacity = int64_t{capacity_} + n;
  TMapping** items = nullptr;
  if (newCapacity <= 0x0FFFFFFF) items = new (std::nothrow) TMapping* [static_cast<size_t>(newCapacity)] {};
  if (items == nullptr) {
    TraceOutOfMemory(u"TMappingList::Grow()");
    return false;
  }
  // The old array is released only after the new one exists and is filled, so a failure leaves the
  // list as it was. Only the pointers move; the mappings stay where they are.
  for (int32_t i = 0; i <= lastIndex_; ++i) items[i] = items_[i];
  delete[] items_;
  items_ = items;
  capacity_ = static_cast<int32_t>(newCapacity);
  return true;
}

bool TMappingList::Append(TMapping* mapping) {
  // Append takes ownership even when it fails: if the list cannot grow, the mapping is deleted
  // here. Callers must therefore neither use nor delete it after false.
  if (lastIndex_ + 1 >= capacity_ && !Grow(kGrowMappings)) {
    delete mapping;
    return false;
  }
  items_[++lastIndex_] = mapping;
  return true;
}

bool TMappingList::AddMapping(int32_t pointId, int32_t cacheIndex, int32_t offset, int32_t dataFormat) {
  // These formats need a bit position or a string length, which this overload cannot take; the
  // overload with extra is meant for them.
  if (dataFormat == edfBit || dataFormat == edfBit_AsciiByte || dataFormat == edfBit_AsciiWord ||
      dataFormat == edfString) {
    HMIDRV_TRACE_ERROR(u"TMappingList::AddMapping()",
                       u"Data format (%d) of point (%d) needs a bit position or a string length", dataFormat,
                       pointId);
    return false;
  }
  auto* mapping = new (std::nothrow) TMapping;
  if (mapping == nullptr) {
    HMIDRV_TRACE_ERROR(u"TMappingList::AddMapping()", u"Out of memory error");
    return false;
  }
  mapping->mappingFormat = kMappingDataFormat;
  mapping->pointId = pointId;
  mapping->cacheIndex = cacheIndex;
  mapping->offset = offset;
  mapping->dataFormat = dataFormat;
  mapping->valueKind = kKindNumber;
  return Append(mapping);
}

bool TMappingList::AddMapping(int32_t pointId, int32_t cacheIndex, int32_t offset, int32_t dataFormat,
                              int32_t extra) {
  const bool bitFormat = dataFormat >= 100 && dataFormat <= 199;
  const bool textFormat = dataFormat >= 600 && dataFormat <= 699;
  // The counterpart of the overload above: only codes 100 to 199 and 600 to 699 have a use for
  // extra, and the same ranges are tested again in TMapping::Decode.
  if (!bitFormat && !textFormat) {
    HMIDRV_TRACE_ERROR(u"TMappingList::AddMapping()",
                       u"Data format (%d) of point (%d) takes no bit position or string length", dataFormat,
                       pointId);
    return false;
  }
  // A string length is checked when the mapping is added, so a bad configuration is reported at
  // once instead of being clamped during decoding. A bit position is not checked here; DmBitOf
  // reads one outside its width as 0.
  if (textFormat && (extra < 0 || extra > kMaxStringLength)) {
    HMIDRV_TRACE_ERROR(u"TMappingList::AddMapping()",
                       u"String length (%d) of point (%d) is out of range; the limit is %d characters", extra,
                       pointId, kMaxStringLength);
    return false;
  }
  auto* mapping = new (std::nothrow) TMapping;
  if (mapping == nullptr) {
    HMIDRV_TRACE_ERROR(u"TMappingList::AddMapping()", u"Out of memory error");
    return false;
  }
  mapping->mappingFormat = kMappingDataFormat;
  mapping->pointId = pointId;
  mapping->cacheIndex = cacheIndex;
  mapping->offset = offset;
  mapping->dataFormat = dataFormat;
  if (bitFormat) {
    mapping->bitPosition = extra;
    mapping->valueKind = kKindNumber;
  } else {
    mapping->stringLength = extra;
    mapping->valueKind = kKindText;
  }
  return Append(mapping);
}

// Takes over a mapping made by the caller and marks it as custom, so that Decode uses its hooks.
// The offset and the value kind are left as the caller set them. A non-null mapping belongs to the
// list from here on, even if the answer is false.
bool TMappingList::AddMapping(int32_t pointId, int32_t cacheIndex, TMapping* mapping) {
  if (mapping == nullptr) return false;
  mapping->mappingFormat = kMappingDataFormat;
  mapping->pointId = pointId;
  mapping->cacheIndex = cacheIndex;
  mapping->dataFormat = edfCustom;
  return Append(mapping);
}

bool TMappingList::Compress() {
  const int32_t count = lastIndex_ + 1;
  // An empty list gives its array back entirely, after which SetCount can be used again.
  if (count <= 0) {
    delete[] items_;
    items_ = nullptr;
    capacity_ = 0;
    return true;
  }
  if (count == capacity_) return true;
  // Trims the array to the mappings in use: 5 mappings in 20 slots end up with a capacity of 5,
  // and the next Append has to grow again. If the smaller array cannot be allocated, the larger
  // one stays in use and only the answer is false.
  auto** items = new (std::nothrow) TMapping* [static_cast<size_t>(count)];
  if (items == nullptr) {
    TraceOutOfMemory(u"TMappingList::Compress()");
    return false;
  }
  for (int32_t i = 0; i < count; ++i) items[i] = items_[i];
  delete[] items_;
  items_ = items;
  capacity_ = count;
  return true;
}

void TMappingList::Dump() const {
  if (!TraceSwitch()) return;
  constexpr const char16_t* context = u"TMappingList::Dump()";
  constexpr const char16_t* rule = u"------------------------------------------------";
  Trace(context, 131, rule);
  Trace(context, 131, u"Dumping Mapping List");
  Trace(context, 131, rule);
  for (int32_t i = 0; i <= lastIndex_; ++i) {
    Trace(context, 131, u"Dumping (%d)", i);
    items_[i]->Dump();
    Trace(context, 131, rule);
  }
}

}  // namespace hmidrv
