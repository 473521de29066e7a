// printf-style formatting of run-time format texts.
//
// The system's format texts come from tables, resources and files: u"[%d] %s", u"%-20s%08X %5.2f%%".
// The arguments are passed tagged (FormatArg), so a conversion that does not fit its argument, or a
// missing argument, never reads garbage: it prints the argument in a sensible form instead.
//
// Conversions: d i u x X o c C s S e E f F g G a A p n %. Flags - + space # 0; width and precision,
// digits or '*'. Length modifiers hh h l ll L j z t w I I32 I64.
//  - Integers print with the width of their argument (types up to int as 32 bits, 64-bit types as
//    64 bits); hh, h and I32 narrow to 8, 16 and 32 bits, ll, j and I64 widen to 64 bits. So %x of
//    int -1 is "ffffffff", %hd of 70000 is "4464", %hhu of 300 is "44".
//  - In a UTF-16 format %s/%ls/%ws take UTF-16 text and %hs/%S 8-bit text, %c/%lc a UTF-16 character
//    and %hc/%C an 8-bit one (code page 1252); an 8-bit format swaps the defaults. Text arguments are
//    tagged with their encoding and always convert correctly whichever of these is written.
//  - Floating conversions print exactly as C's printf, with '.' as decimal point whatever the locale.
//  - %p prints the address as 16 upper-case hex digits; %n consumes its argument and writes nothing.
//  - Mismatches: a null text prints "(null)"; a number for %s prints as %d would; text for a numeric
//    conversion prints the text; a double for an integer conversion prints its integer part; a
//    missing argument prints nothing; an unknown conversion is copied as written.
//  - Width and precision are limited to 4096.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class FormatArg {
 public:
  enum class Kind : uint8_t {
    kNone,  // no argument: prints nothing
    kInt,   // signed integer; `size` holds the byte width
    kUInt,  // unsigned integer; `size` holds the byte width
    kDouble,
    kText16,  // UTF-16 text; null data prints "(null)"
    kText8,   // 8-bit text in code page 1252
    kPointer,
    kChar16,  // a character (char16_t or char32_t): a code point
    kChar8,   // a char: a code-page byte
  };

  constexpr FormatArg() noexcept : kind_(Kind::kNone), size_(0), u_(0) {}

  template <class T>
  requires std::is_integral_v<T>
  constexpr FormatArg(T v) noexcept : size_(sizeof(T) < 4 ? 4 : sizeof(T)) {
    if constexpr (std::is_same_v<T, wchar_t>) {
      static_assert(!std::is_same_v<T, wchar_t>, "wchar_t is not panel text; use char16_t");
    } else if constexpr (std::is_same_v<T, char>) {
      kind_ = Kind::kChar8;
      u_ = static_cast<unsigned char>(v);
    } else if constexpr (std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
      kind_ = Kind::kChar16;
      u_ = v;
    } else if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      i_ = v;
    } else {
      kind_ = Kind::kUInt;
      u_ = v;
    }
  }
  template <class T>
  requires std::is_enum_v<T>
  constexpr FormatArg(T v) noexcept : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  template <class T>
  requires std::is_floating_point_v<T>
  constexpr FormatArg(T v) noexcept : kind_(Kind::kDouble), size_(8), d_(static_cast<double>(v)) {}

  constexpr FormatArg(const char16_t* s) noexcept : kind_(Kind::kText16), size_(0), t16_{s, kNulTerminated} {}
  constexpr FormatArg(std::u16string_view s) noexcept
      : kind_(Kind::kText16), size_(0), t16_{s.data(), s.size()} {
    if (!t16_.s) t16_.s = u"";
  }
  FormatArg(const std::u16string& s) noexcept : FormatArg(std::u16string_view(s)) {}
  constexpr FormatArg(const char* s) noexcept : kind_(Kind::kText8), size_(0), t8_{s, kNulTerminated} {}
  constexpr FormatArg(std::string_view s) noexcept : kind_(Kind::kText8), size_(0), t8_{s.data(), s.size()} {
    if (!t8_.s) t8_.s = "";
  }
  FormatArg(const std::string& s) noexcept : FormatArg(std::string_view(s)) {}
  FormatArg(const wchar_t*) = delete;  // wchar_t is 32-bit here: not panel text
  FormatArg(const char8_t*) = delete;  // UTF-8 text: convert with fromUtf8 first

  template <class T>
  requires(!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<std::remove_cv_t<T>, char16_t> &&
           !std::is_same_v<std::remove_cv_t<T>, wchar_t> && !std::is_same_v<std::remove_cv_t<T>, char8_t>)
      FormatArg(T* p)
  noexcept : kind_(Kind::kPointer), size_(8), p_(reinterpret_cast<uintptr_t>(p)) {}
  constexpr FormatArg(std::nullptr_t) noexcept : kind_(Kind::kPointer), size_(8), p_(0) {}

  Kind kind() const noexcept { return kind_; }
  int size() const noexcept { return size_; }
  int64_t intValue() const noexcept { return i_; }
  uint64_t uintValue() const noexcept { return u_; }
  double doubleValue() const noexcept { return d_; }
  uintptr_t pointerValue() const noexcept { return p_; }
  // Text arguments: data (may be null) and length (zero-terminated text is measured on each call).
  const char16_t* text16() const noexcept { return t16_.s; }
  const char* text8() const noexcept { return t8_.s; }
  size_t textLength() const noexcept;

 private:
  static constexpr size_t kNulTerminated = ~size_t{0};
  template <class C>
  struct Text {
    const C* s;
    size_t n;
  };

  Kind kind_;
  uint8_t size_;
  union {
    int64_t i_;
    uint64_t u_;
    double d_;
    uintptr_t p_;
    Text<char16_t> t16_;
    Text<char> t8_;
  };
};

// The engine: appends the formatted text to `out` (which keeps its earlier contents), so that hot
// paths can reuse one buffer.
void appendFormat(std::u16string& out, std::u16string_view fmt, std::span<const FormatArg> args);
void appendFormat8(std::string& out, std::string_view fmt, std::span<const FormatArg> args);

std::u16string formatTextArgs(std::u16string_view fmt, std::span<const FormatArg> args);
std::string formatText8Args(std::string_view fmt, std::span<const FormatArg> args);

template <class... A>
std::u16string formatText(std::u16string_view fmt, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  return formatTextArgs(fmt, list);
}

// An 8-bit format text; the result is 8-bit text in code page 1252.
template <class... A>
std::string formatText8(std::string_view fmt, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  return formatText8Args(fmt, list);
}

template <class... A>
void appendText(std::u16string& out, std::u16string_view fmt, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  appendFormat(out, fmt, list);
}

}  // namespace platform
