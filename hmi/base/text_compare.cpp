/*
 * Orders UTF-16 texts by folding one pair of code units at a time and returning at the first pair
 * that differs, so the zero-terminated, counted and length-limited forms share one order.
 */
#include "hmi/base/text_compare.h"

namespace hmi {

namespace text_compare_internal {

int CompareFolded(char16_t a, char16_t b) {
  const char16_t fa = FoldNameChar(a);
  const char16_t fb = FoldNameChar(b);
  return fa == fb ? 0 : (fa < fb ? -1 : 1);
}

}  // namespace text_compare_internal

int CompareNoCase(const char16_t* a, const char16_t* b) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  for (;; ++a, ++b) {
    const int result = text_compare_internal::CompareFolded(*a, *b);
    // Equal units with *a zero mean both texts end here. If only one ends, its 0 sorts below the
    // other's unit, so "tank" precedes "Tanks".
    if (result != 0 || *a == 0) return result;
  }
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const int result = text_compare_internal::CompareFolded(a[i], b[i]);
    if (result != 0) return result;
  }
  // The common part is equal, so the shorter view sorts first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareNoCaseN(const char16_t* a, const char16_t* b, size_t count) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  for (size_t i = 0; i < count; ++i) {
    const int result = text_compare_internal::CompareFolded(a[i], b[i]);
    if (result != 0 || a[i] == 0) return result;
  }
  return 0;
}

}  // namespace hmi
