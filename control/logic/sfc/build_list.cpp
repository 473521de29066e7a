/*
 * Reads a text of entries, each a name followed by three comma-separated numbers, into a vector.
 * One cursor moves forward through the text, and each item is taken from where the last one ended.
 * Parsing stops without an error at the first incomplete or malformed entry, and the entries
 * before it are kept.
 */
#include "control/logic/sfc/build_list.h"

#include <limits>

namespace control {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Views the caller's text without copying it, so the text must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }
  bool AtEnd() const { return pos_ >= text_.size(); }

  // A word of at most `limit` characters (the rest of a longer word stays for the next item).
  bool Word(size_t limit, std::u16string* out) {
    SkipSpace();
    out->clear();
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) && out->size() < limit) {
      // The unsigned step keeps bytes from 0x80 up as 0x80 to 0xFF; a signed char would become
      // 0xFF80 and up.
      out->push_back(static_cast<char16_t>(static_cast<unsigned char>(text_[pos_])));
      ++pos_;
    }
    return !out->empty();
  }

  // A decimal number with an optional sign; a value outside 32 bits saturates.
  bool Number(int32_t* out) {
    SkipSpace();
    size_t p = pos_;
    bool negative = false;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) {
      negative = text_[p] == '-';
      ++p;
    }
    const size_t digits = p;
    int64_t value = 0;
    constexpr int64_t kLimit = static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1;
    while (p < text_.size() && text_[p] >= '0' && text_[p] <= '9') {
      // Stops accumulating once past 2147483648, so any number of digits fits 64 bits. 99999999999
      // stops at 9999999999 and is clamped to 2147483647 below.
      if (value <= kLimit) value = value * 10 + (text_[p] - '0');
      ++p;
    }
    // A sign without digits is no number, and it is left unread.
    if (p == digits) return false;
    pos_ = p;
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
    *out = static_cast<int32_t>(value);
    return true;
  }

  // Skips no space first: "1, 2" is accepted, "1 ,2" is not.
  bool Literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<BuildListEntry> ParseBuildList(std::string_view text) {
  std::vector<BuildListEntry> entries;
  Cursor cursor(text);
  for (;;) {
    BuildListEntry entry;
    if (!cursor.Word(kBuildListMaxNameLength, &entry.name)) break;
    if (!cursor.Number(&entry.first) || !cursor.Literal(',')) break;
    if (!cursor.Number(&entry.variableId) || !cursor.Literal(',')) break;
    if (!cursor.Number(&entry.revision)) break;
    cursor.SkipSpace();
    // A name ends only at a space or the length limit, so "Foo, 1,2,3" reads the name as "Foo,";
    // one trailing comma is dropped.
    if (!entry.name.empty() && entry.name.back() == u',') entry.name.pop_back();
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace control
