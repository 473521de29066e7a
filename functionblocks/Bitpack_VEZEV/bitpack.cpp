// Bitpack_VEZEV: ITOD spreads a DINT over a BOOL array, DTOI gathers a BOOL array into a DINT (bit i is
// element i, at most 32 elements).
#include <algorithm>

#include "functionblocks/common/fb_common.h"
#include "platform/module/exports.h"

namespace {

using cfb::CountOf;
using cfb::Handle;
using cfb::TypeOf;

// Index 0 is ITOD and index 1 is DTOI in each table sized by this count. A table left short after
// the count is raised still compiles, with zeros in the gap.
constexpr int32_t kInstructionCount = 2;
constexpr uint32_t kFeatures = 0x7D7F;
constexpr int32_t kVersion = 1;

// Each code is also the id of its message in kTextEntries, because Fail looks the text up by the
// same number.
enum Code : int32_t {
  kIntNotDInt = 600,
  kBitsNotBoolArray = 601,
  kBadSize = 610,
  kBadIndex = 612,
  kTooFewForItod = 700,
  kTooMany = 701,
  kTooFewForDtoi = 702,
};

// Placeholders take the arguments of Fail in order, so the number and types passed at the call
// must match the text.
constexpr cfb::TextEntry kTextEntries[] = {
    {10, u"INT"},
    {11, u"D[]"},
    {15, u"D[]"},
    {16, u"INT"},
    {150, u"ITOD"},
    {151, u"DTOI"},
    {160, u"Integer to Discrete"},
    {161, u"Discrete to Integer"},
    {kIntNotDInt, u"INT should be a DINT."},
    {kBitsNotBoolArray, u"D[] should be a BOOL array"},
    {kBadSize, u"Incorrect buffer size detected."},
    {kBadIndex, u"Invalid instruction ID (%d) passed to function."},
    {kTooFewForItod, u"D[] only has %i of the 32 elements needed to hold INT's 32 bits."},
    {kTooMany, u"Only the first 32 of D[]'s %i elements will be used."},
    {kTooFewForDtoi, u"D[] only has %i elements. INT will only represent a %i bit value."},
};
constexpr cfb::TextTable kTexts(kTextEntries);

constexpr cfb::ParamSpec kItodParams[] = {
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 10},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_BOOL_ARRAY, 11},
};
constexpr cfb::ParamSpec kDtoiParams[] = {
    {CFB_DIRECTION_INPUT, CFB_TYPE_BOOL_ARRAY, 15},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 16},
};
constexpr cfb::InstructionSpec kInstructions[kInstructionCount] = {
    {150, 160, 0, 0, kItodParams},
    {151, 161, 0, 0, kDtoiParams},
};

// The parameters: ITOD (INT, D[]), DTOI (D[], INT).
constexpr int32_t kIntParam[kInstructionCount] = {0, 1};
// DTOI has its array first and its integer second, the reverse of ITOD. Looking positions up here
// and in kIntParam lets isValid check both instructions with one path.
constexpr int32_t kBitsParam[kInstructionCount] = {1, 0};

template <class... A>
int32_t Fail(int32_t code, const A&... args) {
  return cfb::TheLastError().Set(code, kTexts.Find(code), args...);
}

bool ValidIndex(int32_t index) { return index >= 0 && index < kInstructionCount; }
// The size must match exactly, and it is tested before any other field of the record is used.
bool ValidOperands(const CfbOperands* ops) { return ops != nullptr && ops->size == CFB_OPERANDS_SIZE; }

// The elements of D[] that carry bits: the first 32 of a BOOL (or DINT) array, none otherwise.
uint32_t BitCount(const CfbOperands* ops, int32_t p) {
  const uint32_t type = TypeOf(ops, p);
  // A DINT array passes here although isValid refuses it with 601. Any other type gives 0, so the
  // loops of the Execute functions do not run.
  if (type != CFB_TYPE_BOOL_ARRAY && type != CFB_TYPE_DINT_ARRAY) return 0;
  // 40 elements give 32 and 10 give 10. The cap also keeps every shift count below 32, the width
  // of the integer.
  return std::min<uint32_t>(CountOf(ops, p), 32);
}

bool IsWord(uint32_t type) { return type == CFB_TYPE_DINT || type == CFB_TYPE_BOOL; }

}  // namespace

QZ_EXPORT_C uint32_t GetFeatureSet() { return kFeatures; }

QZ_EXPORT_C int32_t GetNumInstructions() { return kInstructionCount; }

QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
  cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kAtLeast40);
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, kVersion); }

QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  if (detail == nullptr || detail->size != CFB_INSTR_DETAIL_SIZE) return Fail(kBadSize);
  if (!ValidIndex(index)) return Fail(kBadIndex, index);
  cfb::FillInstrDetail(kInstructions[index], kTexts, detail);
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  if (!ValidIndex(index)) return Fail(kBadIndex, index);
  const cfb::InstructionSpec& spec = kInstructions[index];
  // A count above 2 is cut to the two parameters. A zero or negative count skips the loop and
  // succeeds, even with null details.
  const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(spec.params.size()));
  if (details == nullptr && n > 0) return Fail(kBadSize);
  for (int32_t p = 0; p < n; ++p) {
    // Sizes are checked one record at a time, so records before a bad one are already filled when
    // 610 is returned.
    if (details[p].size != CFB_PARAM_DETAIL_SIZE) return Fail(kBadSize);
    details[p].direction = spec.params[p].direction;
    details[p].type = spec.params[p].type;
    cfb::CopyText(details[p].name, details[p].nameSize, kTexts.Find(spec.params[p].nameId));
  }
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) {
  if (!ValidIndex(index)) return Fail(kBadIndex, index);
  if (block == nullptr || block->size != CFB_VALIDATION_BLOCK_SIZE || block->parameters == nullptr) {
    return Fail(kBadSize);
  }
  if (cfb::TypeOf(block, kIntParam[index]) != CFB_TYPE_DINT) return Fail(kIntNotDInt);
  if (cfb::TypeOf(block, kBitsParam[index]) != CFB_TYPE_BOOL_ARRAY) return Fail(kBitsNotBoolArray);
  // The limit is applied before the cast, since a count such as 0x80000000 would otherwise turn
  // negative and be reported as too few elements.
  const int32_t n = static_cast<int32_t>(std::min<uint32_t>(cfb::CountOf(block, kBitsParam[index]), INT32_MAX));
  // 16 elements give 700 for ITOD and 10 give 702 for DTOI, whose text shows the number twice. 40
  // elements give 701 for both.
  if (n < 32) return index == 0 ? Fail(kTooFewForItod, n) : Fail(kTooFewForDtoi, n, n);
  if (n > 32) return Fail(kTooMany, n);
  return 0;
}

QZ_EXPORT_C int32_t GetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t capacity) {
  // Returns -1 without calling Fail, so a bad index here does not replace the stored error the
  // caller may still ask for.
  if (!ValidIndex(index)) return -1;
  return cfb::TheLastError().CopyTo(code, buffer, capacity, -1);
}

QZ_EXPORT_C int32_t InstructionState(int32_t index, int32_t, CfbOperands* operands) {
  if (!ValidIndex(index)) return Fail(kBadIndex, index);
  if (!ValidOperands(operands)) return Fail(kBadSize);
  return 0;
}

QZ_EXPORT_C int32_t Replace(int32_t index, CfbOperands* receiving, CfbOperands* previous) {
  if (!ValidIndex(index)) return Fail(kBadIndex, index);
  if (!ValidOperands(receiving) || !ValidOperands(previous)) return Fail(kBadSize);
  return 0;
}

// Zero means the platform is accepted and 1 that it is not; no error text is recorded.
QZ_EXPORT_C int32_t SetPlatform(int32_t, int32_t platform) { return cfb::InList(platform, {0, 3, 6, 7, 10, 11}) ? 0 : 1; }

QZ_EXPORT_C int32_t ExecuteITOD(int32_t power, CfbOperands* operands) {
  // Without power the array keeps its values, and the result 0 passes no power on.
  if (power == 0 || !ValidOperands(operands)) return 0;
  const cfb::Runtime& rt = cfb::TheRuntime();
  int32_t value = 0;
  if (!IsWord(TypeOf(operands, 0)) || !rt.ReadDInt(Handle(operands, 0), &value)) return 0;
  const uint32_t n = BitCount(operands, 1);
  for (uint32_t i = 0; i < n; ++i) {
    // The value is shifted as unsigned so that a negative one brings in zeros: 0x80000001 sets
    // elements 0 and 31 and clears those between. If a write fails, the elements already written
    // keep their new values.
    if (!rt.WriteElementDInt(Handle(operands, 1), i, static_cast<int32_t>((static_cast<uint32_t>(value) >> i) & 1u))) {
      return 0;
    }
  }
  return 1;
}

QZ_EXPORT_C int32_t ExecuteDTOI(int32_t power, CfbOperands* operands) {
  if (power == 0 || !ValidOperands(operands)) return 0;
  const cfb::Runtime& rt = cfb::TheRuntime();
  // Bits are collected here and stored with a single write after the loop, so a failed element
  // read leaves INT as it was.
  uint32_t sum = 0;
  const uint32_t n = BitCount(operands, 0);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t element = 0;
    if (!rt.ReadElementDInt(Handle(operands, 0), i, &element)) return 0;
    // Any nonzero element counts as a set bit. Elements 0 and 9 of a 10-element array give 0x201,
    // or 513, and the bits above stay 0. The unsigned 1u lets element 31 set the sign bit.
    if (element != 0) sum |= 1u << i;
  }
  if (!IsWord(TypeOf(operands, 1)) || !rt.WriteDInt(Handle(operands, 1), static_cast<int32_t>(sum))) return 0;
  // Hands on the incoming power value itself, where ITOD returns a fixed 1.
  return power;
}

// Callers can find these functions by ordinal, so each number must stay with its function.
QZ_EXPORT_ORDINALS({99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"},
                   {102, "GetCFBVersion"}, {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"},
                   {106, "GetErrorString"}, {110, "InstructionState"}, {111, "Replace"}, {114, "SetPlatform"},
                   {132, "ExecuteITOD"}, {133, "ExecuteDTOI"})
