// The bitwise, shift and rotate instructions.
//
//   31 AND, 34 OR, 37 XOR       [op, a, b, c]  c := a op b (scalars: DInt, or Bool value words)
//   32, 35, 38                  [op, a, b, c]  c[i] := a[i] op b[i] (three DInt arrays)
//   33, 36, 39                  [op, a, b, c]  c[i] := a[i] op b (arrays a and c, scalar b)
//   40 NOT, 41 NOT array        [op, a, b]     b := ~a
//   42/44/46/48 SHL/SHR/ROL/ROR [op, a, n, c]  c := a shifted or rotated by n (0..31)
//   43/45/47/49                 [op, a, n, c]  the same over a DInt array taken as one bit string
//                                              (element 0 the least significant word), n < 32 x N
//
// Every instruction runs only while the power flag is set. A count out of range is the minor fault 1 and
// writes nothing; a successful shift or rotation clears #OverFlow, the bitwise operations leave it.
//
// Array loops are bounded by every array they touch: an element that one of the arrays does not have is
// neither read nor written (the compiler gives the arrays equal lengths; code that names a shorter array
// works on the common part). A shift or rotation over arrays of different lengths treats the shorter
// length as the string's length.
#include <cstdint>

#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/variables/array_variables.h"
#include "control/variables/variable.h"

namespace control {
namespace {

// The value word of a DInt or Bool operand.
inline uint32_t BitsOf(CodeWord word) { return static_cast<uint32_t>(DIntVariable::GetRaw(VariableAt(word))); }
inline DIntArray* ArrayOf(CodeWord word) { return reinterpret_cast<DIntArray*>(word); }

// The elements an array really has (none when its element block is missing).
inline uint32_t CountOf(const DIntArray* array) { return array->HasElements() ? array->GetElementCount() : 0; }
inline uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

inline uint32_t GetCell(const DIntVariable* cells, uint32_t i) { return static_cast<uint32_t>(cells[i].GetValue()); }
inline void SetCell(DIntVariable* cells, uint32_t i, uint32_t value) { cells[i].SetValue(static_cast<int32_t>(value)); }

// The scalar result store: a Bool keeps its forced state (its flag word is not the DInt's changed flag).
inline void StoreScalar(CodeWord word, uint32_t value) {
  Variable* v = VariableAt(word);
  if (v->GetType() == VarType::kBool) {
    static_cast<BoolVariable*>(v)->SetValue(value);
  } else {
    static_cast<DIntVariable*>(v)->SetValue(static_cast<int32_t>(value));
  }
}

// Shifts that are defined for every count 0..32 (a shift by 32 gives 0).
inline uint32_t Shl(uint32_t v, uint32_t n) { return n >= 32 ? 0 : v << n; }
inline uint32_t Shr(uint32_t v, uint32_t n) { return n >= 32 ? 0 : v >> n; }
inline uint32_t Rotl(uint32_t v, uint32_t n) { return n == 0 ? v : (v << n) | (v >> (32 - n)); }
inline uint32_t Rotr(uint32_t v, uint32_t n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

enum class Bitwise : uint8_t { kAnd, kOr, kXor };

template <Bitwise kOp>
inline uint32_t Combine(uint32_t a, uint32_t b) {
  if constexpr (kOp == Bitwise::kAnd) return a & b;
  if constexpr (kOp == Bitwise::kOr) return a | b;
  return a ^ b;
}

// ---- AND, OR, XOR, NOT -----------------------------------------------------------------------------------

template <Bitwise kOp>
FamilyStep ScalarBitwise(FamilyFrame& f) {
  if (f.power != 0) StoreScalar(f.ip[3], Combine<kOp>(BitsOf(f.ip[1]), BitsOf(f.ip[2])));
  return Skip(f, 4);
}

template <Bitwise kOp>
FamilyStep ArraysBitwise(FamilyFrame& f) {
  if (f.power != 0) {
    DIntArray* a = ArrayOf(f.ip[1]);
    DIntArray* b = ArrayOf(f.ip[2]);
    DIntArray* c = ArrayOf(f.ip[3]);
    const uint32_t n = Min(Min(CountOf(a), CountOf(b)), CountOf(c));
    DIntVariable* ac = a->Cells();
    DIntVariable* bc = b->Cells();
    DIntVariable* cc = c->Cells();
    for (uint32_t i = 0; i < n; ++i) SetCell(cc, i, Combine<kOp>(GetCell(ac, i), GetCell(bc, i)));
  }
  return Skip(f, 4);
}

template <Bitwise kOp>
FamilyStep ArrayScalarBitwise(FamilyFrame& f) {
  if (f.power != 0) {
    DIntArray* a = ArrayOf(f.ip[1]);
    DIntArray* c = ArrayOf(f.ip[3]);
    const uint32_t n = Min(CountOf(a), CountOf(c));
    DIntVariable* ac = a->Cells();
    DIntVariable* cc = c->Cells();
    // The scalar is read for every element: it may itself be an element of c.
    for (uint32_t i = 0; i < n; ++i) SetCell(cc, i, Combine<kOp>(GetCell(ac, i), BitsOf(f.ip[2])));
  }
  return Skip(f, 4);
}

FamilyStep Not(FamilyFrame& f) {
  if (f.power != 0) DIntOf(f.ip[2])->SetValue(static_cast<int32_t>(~BitsOf(f.ip[1])));
  return Skip(f, 3);
}

FamilyStep NotArray(FamilyFrame& f) {
  if (f.power != 0) {
    DIntArray* a = ArrayOf(f.ip[1]);
    DIntArray* b = ArrayOf(f.ip[2]);
    const uint32_t n = Min(CountOf(a), CountOf(b));
    DIntVariable* ac = a->Cells();
    DIntVariable* bc = b->Cells();
    for (uint32_t i = 0; i < n; ++i) SetCell(bc, i, ~GetCell(ac, i));
  }
  return Skip(f, 3);
}

// ---- Scalar shifts and rotations ----------------------------------------------------------------------------

enum class Move : uint8_t { kShiftLeft, kShiftRight, kRotateLeft, kRotateRight };

template <Move kMove>
FamilyStep ScalarShift(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  const uint32_t n = BitsOf(f.ip[2]);
  if (n >= 32) {
    f.faultCode = LogicFault::kArithmetic;
    f.faultDetail = VariableAt(f.ip[2]);
    return FamilyStep::kFault;
  }
  ClearOverflow(f);
  const uint32_t a = BitsOf(f.ip[1]);
  uint32_t c = 0;
  if constexpr (kMove == Move::kShiftLeft) c = a << n;
  if constexpr (kMove == Move::kShiftRight) c = a >> n;
  if constexpr (kMove == Move::kRotateLeft) c = Rotl(a, n);
  if constexpr (kMove == Move::kRotateRight) c = Rotr(a, n);
  DIntOf(f.ip[3])->SetValue(static_cast<int32_t>(c));
  return Skip(f, 4);
}

// ---- Shifts and rotations of arrays as one bit string ---------------------------------------------------

// c := a shifted left by q words and r bits (s = 32 - r); top down, so a and c may be one array.
void ShiftLeftString(const DIntVariable* a, DIntVariable* c, uint32_t n, uint32_t q, uint32_t r) {
  const uint32_t s = 32 - r;
  for (uint32_t i = n; i-- > q;) {
    const uint32_t low = i == q ? 0 : Shr(GetCell(a, i - q - 1), s);
    SetCell(c, i, (GetCell(a, i - q) << r) | low);
  }
  for (uint32_t i = q; i-- > 0;) SetCell(c, i, 0);
}

// c := a shifted right by q words and r bits; bottom up.
void ShiftRightString(const DIntVariable* a, DIntVariable* c, uint32_t n, uint32_t q, uint32_t r) {
  const uint32_t s = 32 - r;
  for (uint32_t i = 0; i + q < n; ++i) {
    const uint32_t high = i + q + 1 == n ? 0 : Shl(GetCell(a, i + q + 1), s);
    SetCell(c, i, (GetCell(a, i + q) >> r) | high);
  }
  for (uint32_t i = n - q; i < n; ++i) SetCell(c, i, 0);
}

// The words of c moved towards higher indexes by q (0 < q < n), in place along the cycles of the
// rotation: exactly n stores, one per element.
void RotateWordsUp(DIntVariable* c, uint32_t n, uint32_t q) {
  uint32_t stores = 0;
  for (uint32_t start = 0; stores < n; ++start) {
    uint32_t carry = GetCell(c, n - q + start);
    uint32_t i = start;
    do {
      const uint32_t found = GetCell(c, i);
      SetCell(c, i, carry);
      carry = found;
      ++stores;
      i += q;
      if (i >= n) i -= n;
    } while (i != start && stores < n);
  }
}

// The words of c moved towards lower indexes by q (0 < q < n).
void RotateWordsDown(DIntVariable* c, uint32_t n, uint32_t q) {
  uint32_t stores = 0;
  for (uint32_t start = 0; stores < n; ++start) {
    uint32_t carry = GetCell(c, q + start);
    uint32_t i = start;
    do {
      const uint32_t found = GetCell(c, i);
      SetCell(c, i, carry);
      carry = found;
      ++stores;
      i = i >= q ? i - q : i + n - q;
    } while (i != start && stores < n);
  }
}

void RotateLeftString(const DIntVariable* a, DIntVariable* c, uint32_t n, uint32_t q, uint32_t r) {
  const uint32_t s = 32 - r;
  uint32_t carry = Shr(GetCell(a, n - 1), s);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = GetCell(a, i);
    SetCell(c, i, (v << r) | carry);
    carry = Shr(v, s);
  }
  if (q != 0) RotateWordsUp(c, n, q);
}

void RotateRightString(const DIntVariable* a, DIntVariable* c, uint32_t n, uint32_t q, uint32_t r) {
  const uint32_t s = 32 - r;
  uint32_t carry = Shl(GetCell(a, 0), s);
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t v = GetCell(a, i);
    SetCell(c, i, (v >> r) | carry);
    carry = Shl(v, s);
  }
  if (q != 0) RotateWordsDown(c, n, q);
}

template <Move kMove>
FamilyStep ArrayShift(FamilyFrame& f) {
  if (f.power == 0) return Skip(f, 4);
  DIntArray* a = ArrayOf(f.ip[1]);
  DIntArray* c = ArrayOf(f.ip[3]);
  const uint32_t n = Min(CountOf(a), CountOf(c));
  const uint32_t bits = BitsOf(f.ip[2]);
  if (static_cast<uint64_t>(bits) >= 32ull * n) {
    // The detail stays as it was: the array forms name no variable.
    f.faultCode = LogicFault::kArithmetic;
    return FamilyStep::kFault;
  }
  ClearOverflow(f);
  const uint32_t q = bits / 32;
  const uint32_t r = bits % 32;
  if constexpr (kMove == Move::kShiftLeft) ShiftLeftString(a->Cells(), c->Cells(), n, q, r);
  if constexpr (kMove == Move::kShiftRight) ShiftRightString(a->Cells(), c->Cells(), n, q, r);
  if constexpr (kMove == Move::kRotateLeft) RotateLeftString(a->Cells(), c->Cells(), n, q, r);
  if constexpr (kMove == Move::kRotateRight) RotateRightString(a->Cells(), c->Cells(), n, q, r);
  return Skip(f, 4);
}

}  // namespace

void RegisterBitwiseFamily(FamilyTable& table) {
  table[op::kAnd] = ScalarBitwise<Bitwise::kAnd>;
  table[op::kAnd + 1] = ArraysBitwise<Bitwise::kAnd>;
  table[op::kAnd + 2] = ArrayScalarBitwise<Bitwise::kAnd>;
  table[op::kOr] = ScalarBitwise<Bitwise::kOr>;
  table[op::kOr + 1] = ArraysBitwise<Bitwise::kOr>;
  table[op::kOr + 2] = ArrayScalarBitwise<Bitwise::kOr>;
  table[op::kXor] = ScalarBitwise<Bitwise::kXor>;
  table[op::kXor + 1] = ArraysBitwise<Bitwise::kXor>;
  table[op::kXor + 2] = ArrayScalarBitwise<Bitwise::kXor>;
  table[op::kNot] = Not;
  table[op::kNotArray] = NotArray;
  table[op::kShiftLeft] = ScalarShift<Move::kShiftLeft>;
  table[op::kShiftLeft + 1] = ArrayShift<Move::kShiftLeft>;
  table[op::kShiftRight] = ScalarShift<Move::kShiftRight>;
  table[op::kShiftRight + 1] = ArrayShift<Move::kShiftRight>;
  table[op::kRotateLeft] = ScalarShift<Move::kRotateLeft>;
  table[op::kRotateLeft + 1] = ArrayShift<Move::kRotateLeft>;
  table[op::kRotateRight] = ScalarShift<Move::kRotateRight>;
  table[op::kRotateRight + 1] = ArrayShift<Move::kRotateRight>;
}

}  // namespace control
