// The executor of copy programs: one pass over the compiled operations, one dispatch per stretch of
// operations with the same opcode (the values of one kind and layout that lie one behind the other, as
// an image's words, bits of one word or floats do), each stretch a loop. Every decision was taken by
// the compiler and every count and index was checked when its item was added, so nothing here tests,
// looks up, locks or allocates. Memory is read and written byte-exact whatever its alignment.
#include <bit>
#include <cstring>

#include "control/copy/copy_opcodes.h"
#include "control/copy/copy_program.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"

namespace control {

using namespace copyops;

namespace {

// Le32, Le64 and their Put forms copy host words with memcpy, and the Be forms swap the bytes of
// that result. On a big-endian host both orders would come out reversed, so the build stops here.
static_assert(std::endian::native == std::endian::little, "the copy engine moves words of a little-endian host");

// ---- Memory forms --------------------------------------------------------------------------------------

inline uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
// Bytes 12 34 (hex) give 0x1234 here and 0x3412 in Le16. The result is zero-extended; a caller
// that wants a signed value casts it to int16_t itself.
inline uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | uint32_t{p[1]}; }
// In the spread forms the bytes of a value lie at every second address. p[1] is never looked at,
// and a 16-bit value takes up four bytes of the address range, which is why the handlers advance
// by twice the value's size.
inline uint32_t SpreadLe16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[2]} << 8; }
inline uint32_t SpreadBe16(const uint8_t* p) { return uint32_t{p[0]} << 8 | uint32_t{p[2]}; }
// memcpy instead of a pointer cast: the address may be odd, and reading through a uint32_t pointer
// would break the alignment and aliasing rules of C++.
inline uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t Be32(const uint8_t* p) { return __builtin_bswap32(Le32(p)); }
inline uint32_t SpreadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[2]} << 8 | uint32_t{p[4]} << 16 | uint32_t{p[6]} << 24;
}
inline uint32_t SpreadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[4]} << 8 | uint32_t{p[6]};
}
inline uint64_t Le64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t Be64(const uint8_t* p) { return __builtin_bswap64(Le64(p)); }
// Runs from the highest byte, p[14], down to p[0]. Each step shifts what is there up by eight
// bits, so the byte taken last, p[0], ends as the lowest.
inline uint64_t SpreadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[2 * i];
  return v;
}
// The same shifting with the index counting up: p[0] is taken first and ends as the highest byte.
inline uint64_t SpreadBe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[2 * i];
  return v;
}

inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Writes p[0] and p[2] only. The bytes between them keep their content, as in all the PutSpread
// forms.
inline void PutSpreadLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[2] = static_cast<uint8_t>(v >> 8);
}
inline void PutSpreadBe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void PutLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void PutBe32(uint8_t* p, uint32_t v) { PutLe32(p, __builtin_bswap32(v)); }
inline void PutSpreadLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[2 * i] = static_cast<uint8_t>(v >> (8 * i));
}
// 0x11223344 puts 11 at p[0], 22 at p[2], 33 at p[4] and 44 at p[6].
inline void PutSpreadBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[2 * i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
inline void PutLe64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void PutBe64(uint8_t* p, uint64_t v) { PutLe64(p, __builtin_bswap64(v)); }
inline void PutSpreadLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[2 * i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutSpreadBe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[2 * i] = static_cast<uint8_t>(v >> (8 * (7 - i)));
}

// Widening a float to a double is exact, so an input loses nothing. ToFloatBits goes the other way
// and rounds: a DReal of 0.1 written as a float and read back is no longer equal to the double
// 0.1.
inline double FloatBits(uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }
inline uint32_t ToFloatBits(double value) { return std::bit_cast<uint32_t>(static_cast<float>(value)); }
inline double DoubleBits(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint64_t ToDoubleBits(double value) { return std::bit_cast<uint64_t>(value); }

// ---- Variables -----------------------------------------------------------------------------------------

template <typename T>
inline T* As(uintptr_t operand) {
  // The operand must hold the address of the Variable base, because the downcast starts from
  // there. The cast does no check at run time; it relies on the type test made when the item was
  // added.
  return static_cast<T*>(reinterpret_cast<Variable*>(operand));
}

// The bit pattern is kept: 0xFFFFFFFF becomes -1. Narrower inputs must be sign- or zero-extended
// before they get here.
inline void SetDInt(uintptr_t operand, uint32_t value) {
  As<DIntVariable>(operand)->SetValue(static_cast<int32_t>(value));
}
// A negative value goes out in two's complement, -2 as 0xFFFFFFFE, so the narrower stores can
// simply take the low bytes.
inline uint32_t DIntOf(uintptr_t operand) { return static_cast<uint32_t>(As<DIntVariable>(operand)->GetValue()); }
inline void SetDReal(uintptr_t operand, double value) { As<DRealVariable>(operand)->SetValue(value); }
inline double DRealOf(uintptr_t operand) { return As<DRealVariable>(operand)->GetValue(); }

// A Bool from its value bit and its force bit: the value is stored (no effect while forced), then the
// Bool is forced to that value when the force bit is set and unforced otherwise.
inline void BoolRule(BoolVariable& b, bool value, bool force) {
  // Callers may pass the result of any mask test; the Bool is given exactly 0 or 1.
  const uint32_t v = value ? 1 : 0;
  b.SetValue(v);
  if (force) {
    b.SetForced(v);
  } else {
    b.ClearForce();
  }
}

// The value-and-forced pair of a Bool, value bit first.
inline uint32_t BoolPair(const BoolVariable& b) {
  // The result is 0 to 3: true and unforced gives 1, false and forced gives 2. As it never exceeds
  // two bits, pairs can be shifted by multiples of two and combined without touching each other.
  return (b.GetValue() != 0 ? 1u : 0u) | (b.GetForcedFlag() != 0 ? 2u : 0u);
}
// Only the two lowest bits count, so callers may pass a word shifted down to the pair without
// masking the rest.
inline void BoolFromPair(BoolVariable& b, uint32_t pair) { BoolRule(b, (pair & 1) != 0, (pair & 2) != 0); }

// Writes 4 * count bytes from p on. The address register is not moved here; the handler must
// advance it by the same size.
inline void PutMembers(uint8_t* p, const DIntVariable* members, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) PutLe32(p + 4 * i, static_cast<uint32_t>(members[i].GetValue()));
}
// A member without its changed flag is skipped, and its four bytes in memory stay as they were,
// while the others keep their fixed places. The flag is cleared once the value is written, so the
// next run skips the member until it is flagged again.
inline void PutChangedMembers(uint8_t* p, DIntVariable* members, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (members[i].GetChangedFlag() != 0) {
      PutLe32(p + 4 * i, static_cast<uint32_t>(members[i].GetValue()));
      members[i].SetChangedFlag(0);
    }
  }
}
inline void TakeMembers(const uint8_t* p, DIntVariable* members, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) members[i].SetValue(static_cast<int32_t>(Le32(p + 4 * i)));
}

// Each character is cut to its low byte, and writing stops after the first zero byte. With a field
// of 8, "AB" writes three bytes and leaves the other five alone. A text as long as the field or
// longer fills it and gets no terminator. A character whose low byte is zero, such as U+0100, ends
// the output early.
inline void StringOut(uint8_t* p, const StringVariable& s, uint32_t fieldLength) {
  const char16_t* text = s.Data();
  const uint32_t length = s.Length();
  for (uint32_t i = 0; i < fieldLength; ++i) {
    // Past the text comes its terminator.
    const uint8_t c = i < length ? static_cast<uint8_t>(text[i]) : 0;
    p[i] = c;
    if (c == 0) break;
  }
}

// The bits of `mask` when `on`, else 0 (no branch on the value).
inline uint32_t BitsIf(bool on, uintptr_t mask) {
  // 0u - 1 is 0xFFFFFFFF and keeps the whole mask; 0u - 0 is 0 and removes it.
  return static_cast<uint32_t>(mask) & (0u - static_cast<uint32_t>(on));
}

inline uint32_t Count(const CopyOperation& op) {
  // Only the low 16 bits of each operand are counts. The largest product, 65535 * 65535 =
  // 4294836225, still fits 32 bits.
  return static_cast<uint32_t>(op.operand2 & 0xFFFF) * static_cast<uint32_t>(op.operand3 & 0xFFFF);
}

}  // namespace

void CopyProgram::Execute() { Run<true>(); }

void CopyProgram::ExecuteStepwise() { Run<false>(); }

// With `kRuns`, an operation whose next operation has the same opcode goes on with it in a loop of its
// own (a compare with the opcode in hand instead of a dispatch): a run of values of one kind and layout
// is a typed loop. Without, every operation is dispatched (the reference that the tests compare with).
// Both do the same operations in the same order, whatever the code holds.
template <bool kRuns>
void CopyProgram::Run() {
  const CopyOperation* op = code;
  // The constructor leaves the code null, so running a program that has none does nothing.
  if (op == nullptr) return;
  // The address register. Handlers that read or write memory leave it just behind their value, so
  // neighbouring values need only one op0 in front of them. It is null until the first op0, which
  // must therefore come before any memory operation.
  uint8_t* a = nullptr;
  // The word in hand for bit operations. Loads fill it for the bit inputs to pick from; bit
  // outputs OR into it until a store writes it out. It has to start at 0, because the first
  // gathered word has no store before it to clear it.
  uint32_t work = 0;
  // One target per opcode below 256; an opcode that names no operation ends the run, as End does.
  static const void* const kTargets[256] = {
      &&op0, &&op1, &&op2, &&op3, &&op4, &&op4, &&op6, &&end,
      &&op8, &&op9, &&op10, &&end, &&end, &&end, &&op14, &&end,
      &&op16, &&end, &&op18, &&op19, &&op20, &&op21, &&op22, &&end,
      &&end, &&op25, &&end, &&op27, &&op28, &&op29, &&op30, &&end,
      &&end, &&op33, &&op34, &&op35, &&op34, &&op35, &&op38, &&op39,
      &&end, &&end, &&op42, &&op43, &&op44, &&op45, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&op21, &&op25, &&op34, &&op38, &&op60, &&op61, &&op62, &&op63,
      &&op64, &&op65, &&op66, &&op67, &&op68, &&op69, &&op42, &&op43,
      &&op28, &&op29, &&op9, &&op10, &&op76, &&op3, &&op78, &&op79,
      &&op80, &&op81, &&op82, &&op83, &&op84, &&op85, &&op86, &&op87,
      &&op88, &&op89, &&op90, &&op91, &&op92, &&op93, &&op94, &&op95,
      &&op96, &&op97, &&op98, &&op99, &&op100, &&op101, &&op102, &&op103,
      &&op104, &&op105, &&op106, &&op107, &&op108, &&op109, &&op110, &&op111,
      &&op114, &&op115, &&op114, &&op115, &&op116, &&op117, &&op118, &&op119,
      &&op120, &&op121, &&op34, &&op19, &&op124, &&op125, &&op126, &&op127,
      &&op128, &&op129, &&op130, &&op131, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end, &&end, &&end, &&end, &&end, &&end,
      &&end, &&end, &&end,
  };
// The table is indexed by the opcode itself, so the position of a label decides which opcode
// reaches it. Some opcodes share a handler: 36 goes to op34, as signed and unsigned 16-bit outputs
// write the same low bytes. Values from 256 on must not index the table and go to the end.
#define DISPATCH goto* (op->opcode < 256 ? kTargets[op->opcode] : &&end)
// Steps on before it jumps, so a handler must have finished with its operands. No count limits op:
// the compiled code has to finish with an opcode that leads to the end label.
#define NEXT \
  do {         \
    ++op;      \
    DISPATCH;  \
  } while (0)
  // The operation in hand, repeated while the next one has its opcode (EACH(body) ends a handler).
#define EACH(...)                                 \
  do {                                            \
    const uint32_t opcode = op->opcode;           \
    do {                                          \
      __VA_ARGS__;                                \
      ++op;                                       \
    } while (kRuns && op->opcode == opcode);      \
    DISPATCH;                                     \
  } while (0)
  // The first jump does not step on, since op already stands at the first operation. The handlers
  // below are reached only by such jumps; none falls through into the one after it.
  DISPATCH;
  {
      // ---- Address, bit words and bits ----
      op0: a = reinterpret_cast<uint8_t*>(op->operand2); NEXT;
      // This load replaces the whole word, so bits 8 to 31 become 0.
      op1: work = *a; a += 1; NEXT;
      op2: work = Le16(a); a += 2; NEXT;
      // Replaces only the low half and keeps the upper 16 bits: 0xAAAA5555 with 0x1234 in memory
      // becomes 0xAAAA1234. op2 clears the upper half instead.
      op76: work = (work & 0xFFFF0000u) | Le16(a); a += 2; NEXT;
      op80: work = (work & 0xFFFF0000u) | Be16(a); a += 2; NEXT;
      op110: work = (work & 0xFFFF0000u) | SpreadLe16(a); a += 4; NEXT;
      op3: work = Le32(a); a += 4; NEXT;
      op81: work = Be32(a); a += 4; NEXT;
      op111: work = SpreadLe32(a); a += 8; NEXT;
      // Every store from here to op109 clears the word after writing it. Without that, the bits
      // gathered for one word would show up again in the next, because the bit outputs only ever
      // set bits.
      op8: *a = static_cast<uint8_t>(work); work = 0; a += 1; NEXT;
      op9: PutLe16(a, work); work = 0; a += 2; NEXT;
      op78: PutBe16(a, work); work = 0; a += 2; NEXT;
      op106: PutSpreadLe16(a, work); work = 0; a += 4; NEXT;
      op107: PutSpreadBe16(a, work); work = 0; a += 4; NEXT;
      op10: PutLe32(a, work); work = 0; a += 4; NEXT;
      op79: PutBe32(a, work); work = 0; a += 4; NEXT;
      op108: PutSpreadLe32(a, work); work = 0; a += 8; NEXT;
      op109: PutSpreadBe32(a, work); work = 0; a += 8; NEXT;
      // Here the address register points at a Variable, not at plain bytes, and moves on by
      // kCellAdvance, 16 bytes. It fits the items of AddDIntToArrayWord, which carry their source
      // DInt as the address.
      op4:
        work = static_cast<uint32_t>(GetDIntValue(reinterpret_cast<const Variable*>(a)));
        a += kCellAdvance;
        NEXT;
      op6: {
        // GetWord delivers through the pointer; starting from 0 gives the word a defined value
        // even if the call were to leave it alone.
        uint32_t word = 0;
        As<DIntArray>(op->operand1)->GetWord(static_cast<uint32_t>(op->operand2), &word);
        work = word;
        NEXT;
      }
      op14:
        // Only the low 16 bits go to the array. Operand 2 is the index of a 16-bit word, not of an
        // element; ArrayWordExists counts two words to each element.
        As<DIntArray>(op->operand1)->SetWord(work & 0xFFFF, static_cast<uint32_t>(op->operand2));
        work = 0;
        NEXT;
      // The Bool receives the masked bits themselves, so a set bit under mask 0x10 arrives as 16,
      // not 1. The word is left as it is, and many Bools can be taken from one load.
      op16: EACH(As<BoolVariable>(op->operand1)->SetValue(work & static_cast<uint32_t>(op->operand2)));
      op30: EACH(work |= BitsIf(As<BoolVariable>(op->operand1)->GetValue() != 0, op->operand2));
      // Operand 2 is the mask of the value and operand 3 that of the force state. With masks 1 and
      // 2, a Bool that is true and forced adds 3, one that is false and forced adds 2.
      op60: EACH({
        const BoolVariable* b = As<BoolVariable>(op->operand1);
        work |= BitsIf(b->GetValue() != 0, op->operand2) | BitsIf(b->GetForcedFlag() != 0, op->operand3);
      });
      // The reverse of op60: the same two masks are tested in the loaded word, and BoolRule
      // applies the result.
      op86: EACH(BoolRule(*As<BoolVariable>(op->operand1), (work & static_cast<uint32_t>(op->operand2)) != 0,
                          (work & static_cast<uint32_t>(op->operand3)) != 0));

      // ---- Scalar inputs ----
      op18: EACH(SetDInt(op->operand1, *a); a += 1);
      // The int16_t cast extends the sign: 0xFFFE becomes -2. op21 and its other byte orders leave
      // the cast out and give 65534 for the same bytes.
      op19: EACH(SetDInt(op->operand1, static_cast<uint32_t>(static_cast<int16_t>(Le16(a)))); a += 2);
      op20: EACH(SetDInt(op->operand1, static_cast<uint32_t>(static_cast<int16_t>(Be16(a)))); a += 2);
      op96: EACH(SetDInt(op->operand1, static_cast<uint32_t>(static_cast<int16_t>(SpreadLe16(a)))); a += 4);
      op97: EACH(SetDInt(op->operand1, static_cast<uint32_t>(static_cast<int16_t>(SpreadBe16(a)))); a += 4);
      op21: EACH(SetDInt(op->operand1, Le16(a)); a += 2);
      op22: EACH(SetDInt(op->operand1, Be16(a)); a += 2);
      // A spread value advances the address by double its size: 4 bytes for 16 bits, 8 for 32 and
      // 16 for 64.
      op98: EACH(SetDInt(op->operand1, SpreadLe16(a)); a += 4);
      op99: EACH(SetDInt(op->operand1, SpreadBe16(a)); a += 4);
      op25: EACH(SetDInt(op->operand1, Le32(a)); a += 4);
      op27: EACH(SetDInt(op->operand1, Be32(a)); a += 4);
      op100: EACH(SetDInt(op->operand1, SpreadLe32(a)); a += 8);
      op101: EACH(SetDInt(op->operand1, SpreadBe32(a)); a += 8);
      op28: EACH(SetDReal(op->operand1, FloatBits(Le32(a))); a += 4);
      op84: EACH(SetDReal(op->operand1, FloatBits(Be32(a))); a += 4);
      op102: EACH(SetDReal(op->operand1, FloatBits(SpreadLe32(a))); a += 8);
      op103: EACH(SetDReal(op->operand1, FloatBits(SpreadBe32(a))); a += 8);
      op29: EACH(SetDReal(op->operand1, DoubleBits(Le64(a))); a += 8);
      op85: EACH(SetDReal(op->operand1, DoubleBits(Be64(a))); a += 8);
      op104: EACH(SetDReal(op->operand1, DoubleBits(SpreadLe64(a))); a += 16);
      op105: EACH(SetDReal(op->operand1, DoubleBits(SpreadBe64(a))); a += 16);

      // ---- Scalar outputs ----
      op33: EACH(*a = static_cast<uint8_t>(DIntOf(op->operand1)); a += 1);
      // Keeps the low 16 bits without clamping: 70000 is written as 4464, and -2 as the bytes FE
      // FF.
      op34: EACH(PutLe16(a, DIntOf(op->operand1)); a += 2);
      op35: EACH(PutBe16(a, DIntOf(op->operand1)); a += 2);
      op114: EACH(PutSpreadLe16(a, DIntOf(op->operand1)); a += 4);
      op115: EACH(PutSpreadBe16(a, DIntOf(op->operand1)); a += 4);
      op38: EACH(PutLe32(a, DIntOf(op->operand1)); a += 4);
      op39: EACH(PutBe32(a, DIntOf(op->operand1)); a += 4);
      op116: EACH(PutSpreadLe32(a, DIntOf(op->operand1)); a += 8);
      op117: EACH(PutSpreadBe32(a, DIntOf(op->operand1)); a += 8);
      // The DReal is rounded to float precision first; op43 and its relatives write all 64 bits
      // unchanged.
      op42: EACH(PutLe32(a, ToFloatBits(DRealOf(op->operand1))); a += 4);
      op82: EACH(PutBe32(a, ToFloatBits(DRealOf(op->operand1))); a += 4);
      op118: EACH(PutSpreadLe32(a, ToFloatBits(DRealOf(op->operand1))); a += 8);
      op119: EACH(PutSpreadBe32(a, ToFloatBits(DRealOf(op->operand1))); a += 8);
      op43: EACH(PutLe64(a, ToDoubleBits(DRealOf(op->operand1))); a += 8);
      op83: EACH(PutBe64(a, ToDoubleBits(DRealOf(op->operand1))); a += 8);
      op120: EACH(PutSpreadLe64(a, ToDoubleBits(DRealOf(op->operand1))); a += 16);
      op121: EACH(PutSpreadBe64(a, ToDoubleBits(DRealOf(op->operand1))); a += 16);

      // ---- Fixed forms ----
      op44: EACH(PutLe16(a, static_cast<uint32_t>(op->operand1)); a += 2);
      // Operand 1 is the constant itself here, not the address of a variable.
      op45: EACH(*a = static_cast<uint8_t>(op->operand1); a += 1);
      // The address moves on whether or not the value was written. Otherwise an unchanged DInt
      // would shift all values behind it; its own four bytes just keep their old content.
      op124: EACH({
        DIntVariable* d = As<DIntVariable>(op->operand1);
        if (d->GetChangedFlag() != 0) {
          PutLe32(a, static_cast<uint32_t>(d->GetValue()));
          d->SetChangedFlag(0);
        }
        a += 4;
      });
      // The same scheme with eight bytes, always a little-endian double.
      op125: EACH({
        DRealVariable* d = As<DRealVariable>(op->operand1);
        if (d->GetChangedFlag() != 0) {
          PutLe64(a, ToDoubleBits(d->GetValue()));
          d->SetChangedFlag(0);
        }
        a += 8;
      });

      // ---- Structured outputs ----
      op61: {
        const TimerVariable* t = As<TimerVariable>(op->operand1);
        PutLe32(a, static_cast<uint32_t>(t->pt.GetValue()));
        PutLe32(a + 4, static_cast<uint32_t>(t->et.GetValue()));
        // q takes bits 0 and 1, ti bits 2 and 3: q true and unforced with ti false and forced
        // gives 1 | 2 << 2 = 9. Bytes 9 to 11 of the 12 are not written.
        a[8] = static_cast<uint8_t>(BoolPair(t->q) | BoolPair(t->ti) << 2);
        a += 12;
        NEXT;
      }
      op62: {
        const CounterVariable* c = As<CounterVariable>(op->operand1);
        PutLe32(a, static_cast<uint32_t>(c->pv.GetValue()));
        PutLe32(a + 4, static_cast<uint32_t>(c->cv.GetValue()));
        // Five pairs need ten bits, so q lands in the second byte. The whole 32-bit word is
        // written, which sets the last two bytes to 0.
        PutLe32(a + 8, BoolPair(c->r) | BoolPair(c->up) << 2 | BoolPair(c->qu) << 4 | BoolPair(c->qd) << 6 |
                           BoolPair(c->q) << 8);
        a += 12;
        NEXT;
      }
      // The member count and the advance belong together: 7 * 4 = 28 bytes, the size
      // StructuredSize gives for this kind.
      op63: PutMembers(a, As<DateTimeVariable>(op->operand1)->members, 7); a += 28; NEXT;
      op131: PutChangedMembers(a, As<DateTimeVariable>(op->operand1)->members, 7); a += 28; NEXT;
      op64: PutMembers(a, As<TimeVariable>(op->operand1)->members, 5); a += 20; NEXT;
      op129: PutChangedMembers(a, As<TimeVariable>(op->operand1)->members, 5); a += 20; NEXT;
      op65: {
        const SfcStepVariable* s = As<SfcStepVariable>(op->operand1);
        // The pair of x has byte 0 to itself. Bytes 1 to 3 are left alone so that the five members
        // start at offset 4 and end at 24.
        a[0] = static_cast<uint8_t>(BoolPair(s->x));
        PutMembers(a + 4, s->t.members, 5);
        a += 24;
        NEXT;
      }
      op130: {
        SfcStepVariable* s = As<SfcStepVariable>(op->operand1);
        // x is written on every run; only the members of t depend on their changed flags.
        a[0] = static_cast<uint8_t>(BoolPair(s->x));
        PutChangedMembers(a + 4, s->t.members, 5);
        a += 24;
        NEXT;
      }
      op66: {
        const uint32_t field = static_cast<uint32_t>(op->operand2 & 0xFFFF);
        StringOut(a, *As<StringVariable>(op->operand1), field);
        // The advance follows the field length, not the text: a field of 10 moves the address by
        // 12, however short the String is.
        a += RoundUp4(field);
        NEXT;
      }
      op128: {
        const uint32_t field = static_cast<uint32_t>(op->operand2 & 0xFFFF);
        StringVariable* s = As<StringVariable>(op->operand1);
        // One flag stands for the whole text. When it is not set, the field keeps what an earlier
        // run wrote, and the address still moves past it.
        if (s->GetChangedFlag() != 0) {
          StringOut(a, *s, field);
          s->SetChangedFlag(0);
        }
        a += RoundUp4(field);
        NEXT;
      }
      op67: {
        const uint32_t n = Count(*op);
        const BoolVariable* cells = As<BoolArray>(op->operand1)->Cells();
        uint32_t word = 0;
        for (uint32_t e = 0; e < n; ++e) {
          // Sixteen pairs share a 32-bit word. Element 17 goes to bits 2 and 3 of the second one:
          // 17 / 16 = 1 and 2 * (17 % 16) = 2.
          word |= BoolPair(cells[e]) << (2 * (e % 16));
          if (e % 16 == 15) {
            PutLe32(a + 4 * (e / 16), word);
            word = 0;
          }
        }
        // Writes the last, partly filled word; with 20 elements that is the second one, holding
        // four pairs and zeros above. With 16 the loop has already written everything. An empty
        // array still writes one zero word, because StructuredSize gives it four bytes.
        if (n % 16 != 0 || n == 0) PutLe32(a + 4 * (n / 16), word);
        a += StructuredSize(kBoolArrayOut, n, 1);
        NEXT;
      }
      op68: {
        const uint32_t n = Count(*op);
        const DIntVariable* cells = As<DIntArray>(op->operand1)->Cells();
        // The offset is computed in size_t, since with a large count 4 * e could wrap in 32 bits.
        for (uint32_t e = 0; e < n; ++e) PutLe32(a + 4 * size_t{e}, static_cast<uint32_t>(cells[e].GetValue()));
        a += 4 * size_t{n};
        NEXT;
      }
      op126: {
        const uint32_t n = Count(*op);
        DIntVariable* cells = As<DIntArray>(op->operand1)->Cells();
        for (uint32_t e = 0; e < n; ++e) {
          // Each element has its own flag, so only the changed ones are written, each at its fixed
          // offset.
          if (cells[e].GetChangedFlag() != 0) {
            PutLe32(a + 4 * size_t{e}, static_cast<uint32_t>(cells[e].GetValue()));
            cells[e].SetChangedFlag(0);
          }
        }
        a += 4 * size_t{n};
        NEXT;
      }
      op69: {
        const uint32_t n = Count(*op);
        const DRealVariable* cells = As<DRealArray>(op->operand1)->Cells();
        for (uint32_t e = 0; e < n; ++e) PutLe64(a + 8 * size_t{e}, ToDoubleBits(cells[e].GetValue()));
        a += 8 * size_t{n};
        NEXT;
      }
      op127: {
        const uint32_t n = Count(*op);
        DRealVariable* cells = As<DRealArray>(op->operand1)->Cells();
        for (uint32_t e = 0; e < n; ++e) {
          if (cells[e].GetChangedFlag() != 0) {
            PutLe64(a + 8 * size_t{e}, ToDoubleBits(cells[e].GetValue()));
            cells[e].SetChangedFlag(0);
          }
        }
        a += 8 * size_t{n};
        NEXT;
      }

      // ---- Structured inputs ----
      op87: {
        TimerVariable* t = As<TimerVariable>(op->operand1);
        t->pt.SetValue(static_cast<int32_t>(Le32(a)));
        t->et.SetValue(static_cast<int32_t>(Le32(a + 4)));
        BoolFromPair(t->q, a[8]);
        // Mirrors op61: the shift brings the pair of ti down to the two bits BoolFromPair looks
        // at.
        BoolFromPair(t->ti, a[8] >> 2);
        a += 12;
        NEXT;
      }
      op88: {
        CounterVariable* c = As<CounterVariable>(op->operand1);
        c->pv.SetValue(static_cast<int32_t>(Le32(a)));
        c->cv.SetValue(static_cast<int32_t>(Le32(a + 4)));
        BoolFromPair(c->r, a[8]);
        BoolFromPair(c->up, a[8] >> 2);
        BoolFromPair(c->qu, a[8] >> 4);
        BoolFromPair(c->qd, a[8] >> 6);
        // The fifth pair sits in bits 8 and 9 of the word that op62 writes, the lowest bits of
        // byte 9.
        BoolFromPair(c->q, a[9]);
        a += 12;
        NEXT;
      }
      op89: TakeMembers(a, As<DateTimeVariable>(op->operand1)->members, 7); a += 28; NEXT;
      op90: TakeMembers(a, As<TimeVariable>(op->operand1)->members, 5); a += 20; NEXT;
      op91: {
        SfcStepVariable* s = As<SfcStepVariable>(op->operand1);
        BoolFromPair(s->x, a[0]);
        TakeMembers(a + 4, s->t.members, 5);
        a += 24;
        NEXT;
      }
      op92: {
        const uint32_t field = static_cast<uint32_t>(op->operand2 & 0xFFFF);
        uint32_t n = 0;
        // Takes the text up to its terminator, the field's end or the scratch buffer's end,
        // whichever comes first. Both limits are tested before a[n] is read, so no byte past the
        // field is touched.
        while (n < field && n < scratchSize_ && a[n] != 0) {
          scratch_[n] = a[n];
          ++n;
        }
        As<StringVariable>(op->operand1)->Assign(n, scratch_, 0);
        a += RoundUp4(field);
        NEXT;
      }
      op93: {
        const uint32_t n = Count(*op);
        BoolVariable* cells = As<BoolArray>(op->operand1)->Cells();
        // Finds the pair by the same arithmetic as op67: element 17 is read from the word at
        // offset 4, shifted down by 2.
        for (uint32_t e = 0; e < n; ++e) BoolFromPair(cells[e], Le32(a + 4 * size_t{e / 16}) >> (2 * (e % 16)));
        // An empty array advances by four bytes here too, matching the zero word that op67 writes
        // for it.
        a += StructuredSize(kBoolArrayIn, n, 1);
        NEXT;
      }
      op94: {
        const uint32_t n = Count(*op);
        DIntVariable* cells = As<DIntArray>(op->operand1)->Cells();
        for (uint32_t e = 0; e < n; ++e) cells[e].SetValue(static_cast<int32_t>(Le32(a + 4 * size_t{e})));
        a += 4 * size_t{n};
        NEXT;
      }
      op95: {
        const uint32_t n = Count(*op);
        DRealVariable* cells = As<DRealArray>(op->operand1)->Cells();
        // The bits are taken over unchanged, so a value written by op69 comes back identical.
        for (uint32_t e = 0; e < n; ++e) cells[e].SetValue(DoubleBits(Le64(a + 8 * size_t{e})));
        a += 8 * size_t{n};
        NEXT;
      }

      // End, and every opcode that names no operation, ends the run.
  }
end:
#undef EACH
#undef NEXT
#undef DISPATCH
  // The label above needs a statement to stand on, so this return must stay although it is the
  // last line of the function.
  return;
}

}  // namespace control
