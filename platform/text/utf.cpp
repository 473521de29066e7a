/*
 * Converts between UTF-16 text and three byte forms: UTF-8, Windows-1252 and little-endian UTF-16.
 * For the first two, the append functions do the work on the caller's string, and the functions
 * that return a new string wrap them. UTF-8 output reads code points through codePointAt and input
 * writes them through appendCodePoint, so surrogate pairs are joined and split in one place each.
 * Malformed input raises no error: it becomes the replacement character in the UTF-8 conversions
 * and '?' in the code page, while the little-endian pair copies units unchecked.
 */
#include "platform/text/utf.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined map to the code point of
// the same value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// The two halves have disjoint ranges, so a single unit tells whether it opens or closes a pair.
inline bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Encodes one code point (already known to be valid, not a surrogate) as UTF-8.
inline void putUtf8(std::string& out, char32_t c) {
  // The limits follow the payload of each form: 7, 11, 16 and 21 bits. Taking the first that fits
  // gives the shortest encoding, the only valid one.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    // For example U+20AC gives E2 82 AC: the top 4 bits, then twice 6 bits.
    char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    char b[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

}  // namespace

// Requires i < text.size() and a non-null `units`, which receives how far the caller must advance.
// A surrogate without its partner counts as one unit and yields the replacement character.
char32_t codePointAt(std::u16string_view text, size_t i, size_t* units) noexcept {
  const char32_t c = text[i];
  *units = 1;
  if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
    *units = 2;
    // Each half carries 10 bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
    return 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  return isHighSurrogate(c) || isLowSurrogate(c) ? kReplacementChar : c;
}

// `cp` must not exceed 0x10FFFF, or the high half would leave its range. Values below 0x10000 are
// stored as they are.
void appendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void appendUtf8(std::string& out, std::u16string_view text) {
  // One byte per unit is the minimum; text beyond ASCII may still make the string grow.
  out.reserve(out.size() + text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t units = 1;
    // codePointAt never returns a surrogate, which is what putUtf8 requires, and it sets `units`
    // before the index moves.
    putUtf8(out, codePointAt(text, i, &units));
    i += units;
  }
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  appendUtf8(out, text);
  return out;
}

// Decoding follows the Unicode recommendation for replacement: each maximal subpart of an
// ill-formed sequence becomes one U+FFFD, so a bad byte never swallows the valid bytes after it.
void appendFromUtf8(std::u16string& out, std::string_view utf8) {
  // This is an upper bound: no byte yields more than one unit, and a four-byte sequence gives just
  // two.
  out.reserve(out.size() + utf8.size());
  // Plain char may be signed, and bytes from 0x80 up would then fail the range tests below.
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // `need` counts the continuation bytes still to come; `c` starts with the payload bits of the
    // lead byte.
    size_t need;
    char32_t c;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only encode values below 0x80, which have a
    // one-byte form.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      c = b0 & 0x0F;
      // E0 A0 80 is U+0800, the first value that needs three bytes. The other limits work alike:
      // ED 9F ends at U+D7FF, F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
      if (b0 == 0xE0) lo = 0xA0;  // overlong
      if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      c = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;  // overlong
      if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const unsigned char b = p[j];
      const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      // Leaves j on the offending byte, which is therefore not consumed.
      if (b < l || b > h) {
        ok = false;
        break;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (ok) {
      appendCodePoint(out, c);
    } else {
      out.push_back(kReplacementChar);
    }
    // Resumes at the byte that broke the sequence: E2 82 41 gives one replacement character and
    // then 'A'.
    i = j;
  }
}

std::u16string fromUtf8(std::string_view utf8) {
  std::u16string out;
  appendFromUtf8(out, utf8);
  return out;
}

char16_t codePageToChar(unsigned char byte) noexcept {
  // The range test keeps the index within 0..31; elsewhere byte and code point have the same
  // value.
  return byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : static_cast<char16_t>(byte);
}

char charToCodePage(char16_t ch) noexcept {
  if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF)) return static_cast<char>(ch);
  switch (ch) {
    // The five undefined bytes survive a round trip. Other units in 0x80..0x9F, such as 0x85, fall
    // through to '?', since their bytes stand for different characters.
    case 0x81:
    case 0x8D:
    case 0x8F:
    case 0x90:
    case 0x9D:
      return static_cast<char>(ch);
    case 0x20AC:
      return '\x80';
    case 0x201A:
      return '\x82';
    case 0x0192:
      return '\x83';
    case 0x201E:
      return '\x84';
    case 0x2026:
      return '\x85';
    case 0x2020:
      return '\x86';
    case 0x2021:
      return '\x87';
    case 0x02C6:
      return '\x88';
    case 0x2030:
      return '\x89';
    case 0x0160:
      return '\x8A';
    case 0x2039:
      return '\x8B';
    case 0x0152:
      return '\x8C';
    case 0x017D:
      return '\x8E';
    case 0x2018:
      return '\x91';
    case 0x2019:
      return '\x92';
    case 0x201C:
      return '\x93';
    case 0x201D:
      return '\x94';
    case 0x2022:
      return '\x95';
    case 0x2013:
      return '\x96';
    case 0x2014:
      return '\x97';
    case 0x02DC:
      return '\x98';
    case 0x2122:
      return '\x99';
    case 0x0161:
      return '\x9A';
    case 0x203A:
      return '\x9B';
    case 0x0153:
      return '\x9C';
    case 0x017E:
      return '\x9E';
    case 0x0178:
      return '\x9F';
    default:
      return '?';
  }
}

// charToCodePage also returns '?' on failure, so a real question mark has to be recognised first.
bool hasCodePageMapping(char16_t ch) noexcept { return ch == u'?' || charToCodePage(ch) != '?'; }

void appendCodePage(std::string& out, std::u16string_view text) {
  // One byte per unit at most: the room is made once and written in place.
  const size_t start = out.size();
  out.resize(start + text.size());
  char* d = out.data() + start;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      *d++ = static_cast<char>(c);
      continue;
    }
    // A surrogate pair is one character and becomes one '?'.
    if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(text[i + 1])) ++i;
    *d++ = charToCodePage(c);
  }
  // Cuts off the room left by surrogate pairs: a pair followed by 'a' reserves three bytes and
  // writes two.
  out.resize(static_cast<size_t>(d - out.data()));
}

std::string toCodePage(std::u16string_view text) {
  std::string out;
  appendCodePage(out, text);
  return out;
}

void appendFromCodePage(std::u16string& out, std::string_view bytes) {
  const size_t start = out.size();
  out.resize(start + bytes.size());
  char16_t* d = out.data() + start;
  // The cast keeps bytes from 0x80 up positive. Each byte gives exactly one unit, so the size
  // needs no correction afterwards.
  for (const char b : bytes) *d++ = codePageToChar(static_cast<unsigned char>(b));
}

std::u16string fromCodePage(std::string_view bytes) {
  std::u16string out;
  appendFromCodePage(out, bytes);
  return out;
}

std::u16string fromUtf16Le(std::string_view bytes) {
  // An odd last byte is dropped: five bytes give two units.
  std::u16string out(bytes.size() / 2, u'\0');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Building each unit from single bytes makes the result independent of the host's byte order and
  // of the alignment of `bytes`.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  return out;
}

std::string toUtf16Le(std::u16string_view text) {
  std::string out(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    out[2 * i] = static_cast<char>(text[i] & 0xFF);
    // The low byte goes first: 0x20AC becomes AC 20.
    out[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  return out;
}

// The null test comes first because constructing a string_view from a null pointer is undefined.
std::u16string u16(const char* utf8) { return utf8 ? fromUtf8(std::string_view(utf8)) : std::u16string(); }

}  // namespace platform
