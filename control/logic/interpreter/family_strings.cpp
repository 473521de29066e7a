// The string instructions: comparisons, the instructions that build a text, searches and the length.
//
// Texts are the characters of String variables before their first zero unit; a character is one UTF-16
// code unit, positions count from 0, and comparisons and searches compare code units as unsigned
// numbers. Every instruction runs only when the power flag is nonzero and leaves it as it is; none
// raises a fault.
//
// Comparisons, [op, text a, text b, Bool result] (4 words): 260 equal, 290 not equal, 291 greater,
// 292 greater or equal, 293 less, 294 less or equal (a text that is a prefix of the other is the
// smaller).
// Text results, destination String in operand 1 (len(a) is the length of a; a position or count out of
// range stores the empty text):
//   261 [op, dest, a, b]        a then b; of a result of 256 characters or more its first 255
//   262 [op, dest, a, b, P]     b inserted into a before position P (0 <= P <= len(a)); the empty text
//                               when the result would have 256 characters or more
//   263 [op, dest, a, L, P]     a without its L characters from position P (P + L <= len(a))
//   265 [op, dest, a, L]        the first L characters of a (L <= len(a))
//   266 [op, dest, a, L]        the last L characters of a
//   267 [op, dest, a, L, P]     the L characters of a from position P
//   269 [op, dest, a, b, L, P]  the L characters of a from position P replaced by b; the empty text when
//                               the result would have 256 characters or more
//   276, 277 [op, dest, a]      a in upper or lower case (platform::toUpper / toLower: the simple
//                               Unicode case mapping)
//   287 [op, dest, a, P]        the character at position P (P < len(a)) as a text of one character
//   288 [op, dest, a, c, P]     a with its character at P replaced by the first character of c; with
//                               P = len(a) the character is appended and the text ends there; with an
//                               empty c the text ends at P
//   289 [op, dest, a]           a reversed
// Searches and the length, DInt result in the last operand: 264 [op, a, b, r] the position of the first
// occurrence of b in a, 280 [op, a, b, r] of the last one (occurrences do not overlap: searching goes on
// after the end of each one found), -1 when there is none or a or b is empty; 268 [op, a, r] len(a).
//
// Every text is read whole, whatever its length: results are built in the text workspace (sized at
// compile time for the longest text a String can hold) or stored straight from the input when they are
// a part of it; the destination may be one of the inputs. Storing marks the destination changed and
// clips the text to its maximum length. Operands of another type than expected read as empty or 0 and
// are not written (text_workspace.h).
#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/text_workspace.h"
#include "platform/text/ustring.h"

namespace control {
namespace {

using Text = std::u16string_view;

// Results that would have this many characters or more are cut (261) or refused (262, 269).
constexpr int64_t kResultLimit = 256;

// The result buffer and how many characters it can hold besides the terminating zero.
struct Builder {
  char16_t* out;
  uint32_t room;
  uint32_t length = 0;
  Builder() {
    const TextWorkspace& w = CurrentTextWorkspace();
    out = w.text;
    room = w.capacity - 1;
  }
  void Append(Text part) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(part.size(), room - length));
    std::memcpy(out + length, part.data(), size_t{n} * 2);
    length += n;
  }
  void Store(CodeWord destination) {
    out[length] = 0;
    StoreText(destination, out, length);
  }
};

inline void StoreEmpty(CodeWord destination) { StoreText(destination, u"", 0); }
inline void StorePart(CodeWord destination, Text part) {
  StoreText(destination, part.data(), static_cast<uint32_t>(part.size()));
}

// The range test of a part of a: 0 <= P <= len(a), 0 <= L <= len(a) - P (signed 32-bit values).
inline bool InRange(Text a, int32_t length, int32_t position) {
  const int64_t n = static_cast<int64_t>(a.size());
  return position >= 0 && position <= n && length >= 0 && length <= n - position;
}

// ---- Comparisons ----

template <class Holds>
FamilyStep Compare(FamilyFrame& f) {
  if (f.power != 0) {
    const int order = TextOperand(f.ip[1]).compare(TextOperand(f.ip[2]));
    StoreWord(f.ip[3], Holds{}(order, 0) ? 1 : 0);
  }
  return Skip(f, 4);
}

// ---- Text results ----

FamilyStep Concatenate(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const Text b = TextOperand(f.ip[3]);
    Builder r;
    r.Append(a.substr(0, kResultLimit - 1));
    if (r.length < kResultLimit - 1) r.Append(b.substr(0, kResultLimit - 1 - r.length));
    r.Store(f.ip[1]);
  }
  return Skip(f, 4);
}

FamilyStep Insert(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const Text b = TextOperand(f.ip[3]);
    const int32_t p = WordOperand(f.ip[4]);
    if (!InRange(a, 0, p) || static_cast<int64_t>(a.size() + b.size()) >= kResultLimit) {
      StoreEmpty(f.ip[1]);
    } else {
      Builder r;
      r.Append(a.substr(0, p));
      r.Append(b);
      r.Append(a.substr(p));
      r.Store(f.ip[1]);
    }
  }
  return Skip(f, 5);
}

FamilyStep Delete(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const int32_t l = WordOperand(f.ip[3]);
    const int32_t p = WordOperand(f.ip[4]);
    if (!InRange(a, l, p)) {
      StoreEmpty(f.ip[1]);
    } else if (l == 0) {
      StorePart(f.ip[1], a);
    } else {
      Builder r;
      r.Append(a.substr(0, p));
      r.Append(a.substr(static_cast<size_t>(p) + l));
      r.Store(f.ip[1]);
    }
  }
  return Skip(f, 5);
}

template <bool kLeft>
FamilyStep Side(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const int32_t l = WordOperand(f.ip[3]);
    if (!InRange(a, l, 0)) {
      StoreEmpty(f.ip[1]);
    } else {
      StorePart(f.ip[1], kLeft ? a.substr(0, l) : a.substr(a.size() - l));
    }
  }
  return Skip(f, 4);
}

FamilyStep Middle(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const int32_t l = WordOperand(f.ip[3]);
    const int32_t p = WordOperand(f.ip[4]);
    if (!InRange(a, l, p)) {
      StoreEmpty(f.ip[1]);
    } else {
      StorePart(f.ip[1], a.substr(p, l));
    }
  }
  return Skip(f, 5);
}

FamilyStep Replace(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const Text b = TextOperand(f.ip[3]);
    const int32_t l = WordOperand(f.ip[4]);
    const int32_t p = WordOperand(f.ip[5]);
    if (!InRange(a, l, p) || static_cast<int64_t>(a.size()) - l + static_cast<int64_t>(b.size()) >= kResultLimit) {
      StoreEmpty(f.ip[1]);
    } else {
      Builder r;
      r.Append(a.substr(0, p));
      r.Append(b);
      r.Append(a.substr(static_cast<size_t>(p) + l));
      r.Store(f.ip[1]);
    }
  }
  return Skip(f, 6);
}

template <char16_t (*kMap)(char16_t) noexcept>
FamilyStep MapCase(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    Builder r;
    r.Append(a);
    for (uint32_t i = 0; i < r.length; ++i) r.out[i] = kMap(r.out[i]);
    r.Store(f.ip[1]);
  }
  return Skip(f, 3);
}

FamilyStep Character(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const int32_t p = WordOperand(f.ip[3]);
    if (p < 0 || static_cast<int64_t>(p) >= static_cast<int64_t>(a.size())) {
      StoreEmpty(f.ip[1]);
    } else {
      StorePart(f.ip[1], a.substr(p, 1));
    }
  }
  return Skip(f, 4);
}

FamilyStep ReplaceCharacter(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[2]);
    const Text c = TextOperand(f.ip[3]);
    const int32_t p = WordOperand(f.ip[4]);
    if (!InRange(a, 0, p)) {
      StoreEmpty(f.ip[1]);
    } else if (c.empty()) {
      // The terminating zero of c takes position P: the text ends there.
      StorePart(f.ip[1], a.substr(0, p));
    } else {
      Builder r;
      r.Append(a);
      if (static_cast<uint32_t>(p) < r.room) {
        r.out[p] = c[0];
        // At P = len(a) the character is appended.
        if (static_cast<uint32_t>(p) == r.length) ++r.length;
      }
      r.Store(f.ip[1]);
    }
  }
  return Skip(f, 5);
}

FamilyStep Reverse(FamilyFrame& f) {
  if (f.power != 0) {
    Builder r;
    r.Append(TextOperand(f.ip[2]));
    std::reverse(r.out, r.out + r.length);
    r.Store(f.ip[1]);
  }
  return Skip(f, 3);
}

// ---- Searches and the length ----

FamilyStep Find(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[1]);
    const Text b = TextOperand(f.ip[2]);
    const size_t at = a.empty() || b.empty() ? Text::npos : a.find(b);
    StoreWord(f.ip[3], at == Text::npos ? -1 : static_cast<int32_t>(at));
  }
  return Skip(f, 4);
}

FamilyStep FindLast(FamilyFrame& f) {
  if (f.power != 0) {
    const Text a = TextOperand(f.ip[1]);
    const Text b = TextOperand(f.ip[2]);
    int32_t last = -1;
    if (!a.empty() && !b.empty()) {
      // Each search starts after the end of the occurrence found before, while text is left.
      for (size_t from = 0; from < a.size();) {
        const size_t at = a.find(b, from);
        if (at == Text::npos) break;
        last = static_cast<int32_t>(at);
        from = at + b.size();
      }
    }
    StoreWord(f.ip[3], last);
  }
  return Skip(f, 4);
}

FamilyStep Length(FamilyFrame& f) {
  if (f.power != 0) StoreWord(f.ip[2], static_cast<int32_t>(TextOperand(f.ip[1]).size()));
  return Skip(f, 3);
}

}  // namespace

void RegisterStringsFamily(FamilyTable& table) {
  table[260] = Compare<std::equal_to<int>>;
  table[290] = Compare<std::not_equal_to<int>>;
  table[291] = Compare<std::greater<int>>;
  table[292] = Compare<std::greater_equal<int>>;
  table[293] = Compare<std::less<int>>;
  table[294] = Compare<std::less_equal<int>>;
  table[261] = Concatenate;
  table[262] = Insert;
  table[263] = Delete;
  table[265] = Side<true>;
  table[266] = Side<false>;
  table[267] = Middle;
  table[269] = Replace;
  table[276] = MapCase<platform::toUpper>;
  table[277] = MapCase<platform::toLower>;
  table[287] = Character;
  table[288] = ReplaceCharacter;
  table[289] = Reverse;
  table[264] = Find;
  table[280] = FindLast;
  table[268] = Length;
}

}  // namespace control
