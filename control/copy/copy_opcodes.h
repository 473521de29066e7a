// Item kinds and operation codes of copy programs, shared by the builder, the compiler and the
// executor (private to this folder).
#pragma once

#include <cstdint>

namespace control::copyops {

// Item kinds that are not structured kinds (the structured kinds are their own opcodes).
enum Kind : uint32_t {
  kBitIn = 16,
  kByteIn = 18,
  kIntIn = 19,
  kWordIn = 21,
  kDWordIn = 25,
  kFloatIn = 28,
  kDoubleIn = 29,
  kBitOut = 30,
  kByteOut = 33,
  kWordOut = 34,
  kIntOut = 36,
  kDWordOut = 38,
  kFloatOut = 42,
  kDoubleOut = 43,
  kWordConstant = 44,
  kByteConstant = 45,
  kDIntToArrayWord = 48,
  kArrayWordOut = 49,
  kBitForceOut = 60,
  kBitForceIn = 86,
  kDIntChangedOut = 124,
  kDRealChangedOut = 125,
};

// Structured kinds (and opcodes) by type.
enum Structured : uint32_t {
  kTimerOut = 61,
  kCounterOut = 62,
  kDateTimeOut = 63,
  kTimeOut = 64,
  kSfcStepOut = 65,
  kStringOut = 66,
  kBoolArrayOut = 67,
  kDIntArrayOut = 68,
  kDRealArrayOut = 69,
  kTimerIn = 87,
  kCounterIn = 88,
  kDateTimeIn = 89,
  kTimeIn = 90,
  kSfcStepIn = 91,
  kStringIn = 92,
  kBoolArrayIn = 93,
  kDIntArrayIn = 94,
  kDRealArrayIn = 95,
  kDIntArrayChangedOut = 126,
  kDRealArrayChangedOut = 127,
  kStringChangedOut = 128,
  kTimeChangedOut = 129,
  kSfcStepChangedOut = 130,
  kDateTimeChangedOut = 131,
};

// Opcodes that are not kinds.
enum Opcode : uint32_t {
  kSetAddress = 0,
  kLoadByte = 1,
  kLoadWordLE = 2,
  kLoadDWordLE = 3,
  kLoadCellValue = 4,
  kLoadDIntValue = 5,
  kLoadArrayWord = 6,
  kStoreByte = 8,
  kStoreWordLE = 9,
  kStoreDWordLE = 10,
  kStoreArrayWord = 14,
  kStoreWordLEAny = 74,
  kStoreDWordLEAny = 75,
  kLoadWordLEAny = 76,
  kLoadDWordLEAny = 77,
  kStoreWordBE = 78,
  kStoreDWordBE = 79,
  kLoadWordBE = 80,
  kLoadDWordBE = 81,
  kStoreWordSpreadLE = 106,
  kStoreWordSpreadBE = 107,
  kStoreDWordSpreadLE = 108,
  kStoreDWordSpreadBE = 109,
  kLoadWordSpreadLE = 110,
  kLoadDWordSpreadLE = 111,
  kEnd = 132,
};

// How far a DInt-value load (opcodes 4 and 5) moves the address register.
inline constexpr uint32_t kCellAdvance = 16;

inline bool IsStructuredKind(uint32_t kind) {
  return (kind >= kTimerOut && kind <= kDRealArrayOut) || (kind >= kTimerIn && kind <= kDRealArrayIn) ||
         (kind >= kDIntArrayChangedOut && kind <= kDateTimeChangedOut);
}

inline bool IsStructuredInput(uint32_t kind) { return kind >= kTimerIn && kind <= kDRealArrayIn; }

inline uint64_t RoundUp4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

// Bytes of the structured form of a kind for the counts (the advance of its operation).
inline uint64_t StructuredSize(uint32_t kind, uint32_t countA, uint32_t countB) {
  const uint64_t n = uint64_t{countA} * countB;
  switch (kind) {
    case kTimerOut:
    case kCounterOut:
    case kTimerIn:
    case kCounterIn:
      return 12;
    case kDateTimeOut:
    case kDateTimeChangedOut:
    case kDateTimeIn:
      return 28;
    case kTimeOut:
    case kTimeChangedOut:
    case kTimeIn:
      return 20;
    case kSfcStepOut:
    case kSfcStepChangedOut:
    case kSfcStepIn:
      return 24;
    case kStringOut:
    case kStringChangedOut:
    case kStringIn:
      return RoundUp4(countA);
    case kBoolArrayOut:
    case kBoolArrayIn:
      return n == 0 ? 4 : 4 * ((n - 1) / 16 + 1);
    case kDIntArrayOut:
    case kDIntArrayChangedOut:
    case kDIntArrayIn:
      return 4 * n;
    case kDRealArrayOut:
    case kDRealArrayChangedOut:
    case kDRealArrayIn:
      return 8 * n;
    default:
      return 0;
  }
}

}  // namespace control::copyops
