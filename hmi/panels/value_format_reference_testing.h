// Test-only reference of the value display's text, written from the description of the display rather than
// from panel_value_format.cpp: it works on 8-bit texts with the C library's printf formats ("%0*.*f",
// "%-*.*f", "%0*lX", "%-*lX", "%0*lo", "%-*lo"), with the long of a 32-bit panel (the int32 value's bit
// pattern), and builds the binary digits bit by bit. The tests compare the formatter with it.
//
// Rules kept here beside the description: a value that is not finite shows "NaN" within a width that never
// exceeds the field; a display of width 0 below 1 drops its first character only when it is the leading
// '0'; a value that is not a number counts as the smallest integer when it is truncated.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace hmi::value_format_reference {

struct Record {
  int formatKind = 1;     // 0 on/off, 1 number, 2 tag text
  int format = 0;         // format byte
  const char* onText = nullptr;
  const char* offText = nullptr;
  int width = 6;
  int decimals = 0;
  int impliedDecimals = 0;
};

inline bool IsMark(char c) { return c == '$' || c == '#'; }

inline long RefTruncate(double v) {
  if (v != v) return -2147483647L - 1;
  if (v < -2147483648.0) v = -2147483648.0;
  if (v > 2147483647.0) v = 2147483647.0;
  return static_cast<long>(std::trunc(v));
}

inline int Min(int a, int b) { return a < b ? a : b; }

// The value display's text for template `tpl` (field replaced, not trimmed).
inline std::string FormatValueDisplay(const Record& r, const char* tpl, double value, const char* tagText = "") {
  const int len = static_cast<int>(std::strlen(tpl));
  const char* d = std::strchr(tpl, '$');
  const char* h = std::strchr(tpl, '#');
  int start = len;
  int n = 0;
  bool zero = false;
  if (d || h) {
    const char* first = (d && h) ? (d < h ? d : h) : (d ? d : h);
    start = static_cast<int>(first - tpl);
    zero = *first == '#';
    const char* p = first;
    while (IsMark(*p)) ++p;
    if (p[0] == '.' && IsMark(p[1])) {
      ++p;
      while (IsMark(*p)) ++p;
    }
    n = static_cast<int>(p - first);
  }

  char buf[2048] = "";
  const int base = static_cast<signed char>(static_cast<unsigned char>(r.format)) >> 4;
  if (r.formatKind == 0) {
    const bool on = RefTruncate(value) != 0;
    const char* t = on ? r.onText : r.offText;
    if (t == nullptr || *t == 0) t = on ? "ON" : "OFF";
    std::snprintf(buf, sizeof buf, "%.*s", n, t);
  } else if (r.formatKind == 1) {
    int w = 0;
    if (!std::isfinite(value)) {
      std::snprintf(buf, sizeof buf, "%s", "NaN");
      w = Min(r.width, n);
      if (r.decimals > 0) w += r.decimals + 1;
      w = Min(w, n);
    } else if (base == 0) {
      if (r.impliedDecimals != 0 && r.decimals > 0) value = value / std::pow(10.0, r.decimals);
      w = r.width;
      if (r.decimals > 0) w += r.decimals + 1;
      if (r.width == 0 && r.decimals > 0 && start > 0 && tpl[start - 1] == '.') {
        start -= 1;
        n += 1;
      }
      w = Min(w, n);
      std::snprintf(buf, sizeof buf, zero ? "%0*.*f" : "%-*.*f", w, r.decimals, value);
      if (r.width == 0 && value >= 0 && value < 1 && buf[0] == '0') std::memmove(buf, buf + 1, std::strlen(buf));
    } else {
      w = Min(r.width, n);
      const unsigned long bits = static_cast<unsigned long>(static_cast<uint32_t>(RefTruncate(value)));
      if (base == 1) {
        std::snprintf(buf, sizeof buf, zero ? "%0*lX" : "%-*lX", w, bits);
      } else if (base == 2) {
        std::snprintf(buf, sizeof buf, zero ? "%0*lo" : "%-*lo", w, bits);
      } else {
        int top = 0;
        for (int b = 31; b >= 0; --b) {
          if (bits & (1UL << b)) {
            top = b;
            break;
          }
        }
        if (zero && w - 1 > top) top = w - 1;
        int k = 0;
        for (int b = top; b >= 0; --b) buf[k++] = (b < 32 && (bits & (1UL << b))) ? '1' : '0';
        while (!zero && k < w) buf[k++] = ' ';
        buf[k] = 0;
      }
    }
    if (static_cast<int>(std::strlen(buf)) > w) {
      const char* dot = std::strchr(buf, '.');
      if (dot == nullptr || dot - buf > w) {
        std::memset(buf, '#', static_cast<size_t>(w));
      }
      buf[w] = 0;
    }
  } else if (r.formatKind == 2) {
    int l = static_cast<int>(std::strlen(tagText));
    if (n == 0 || r.width <= n) {
      l = Min(l, r.width);
    } else {
      l = Min(l, n);
    }
    std::snprintf(buf, sizeof buf, "%.*s", l, tagText);
  }

  char out[4096];
  std::snprintf(out, sizeof out, "%.*s%s%s", start, tpl, buf, tpl + start + n);
  return out;
}

// The text list display's text for template `tpl`.
inline std::string FormatListText(const char* tpl, const char* text) {
  const int len = static_cast<int>(std::strlen(tpl));
  int start = len;
  int n = 0;
  const char* p = std::strchr(tpl, '$');
  if (p == nullptr) p = std::strchr(tpl, '#');
  if (p != nullptr) {
    start = static_cast<int>(p - tpl);
    while (p[n] == *p) ++n;
  }
  int l = static_cast<int>(std::strlen(text));
  if (n < l) l = n;
  char out[4096];
  std::snprintf(out, sizeof out, "%.*s%.*s%s", start, tpl, l, text, tpl + start + n);
  return out;
}

}  // namespace hmi::value_format_reference
