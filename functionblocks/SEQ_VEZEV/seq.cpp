// SEQ_VEZEV: the sequencer instructions. A COUNTER holds the position in a table of DINT words (SEQ):
// SQI compares inputs with the current step, SQO drives outputs from it, SQL loads inputs into it.
//
// COUNTER members: PV receives the last step index, CV is the current step, R asks for a restart, UP
// receives SQI's result, QU and Q the done flag of SQO and SQL.
#include <algorithm>
#include <cstring>

#include "functionblocks/common/fb_common.h"
#include "platform/module/exports.h"

namespace {

using cfb::CountOf;
using cfb::Handle;
using cfb::TypeOf;

// Steps a table position held in a COUNTER and, at that position, compares inputs (SQI), drives
// outputs (SQO) or stores inputs (SQL). The host reads the descriptions, has operands checked by
// isValid, then starts a call through InstructionState, which arms the start flags and binds PV.
// Each SQO or SQL scan goes through ExecuteSequencer: load the work data, let Step settle CV, act
// on that element, write Q and QU, store the work data. SQI goes through ExecuteInput, which uses
// no work data and leaves CV alone, so something else has to move its position.
constexpr int32_t kInstructionCount = 3;
constexpr uint32_t kFeatures = 0x5F7F;
constexpr int32_t kVersion = 2;
constexpr int32_t kWorkSize = 40;
// A refused instruction index or record.
constexpr int32_t kBadCall = 1;

// The values are the instruction indexes the host passes in; they also index kInstructions and the
// three parameter tables below, so all of them must keep the same order.
enum Instruction { kSqi = 0, kSqo = 1, kSql = 2 };
// COUNTER members.
enum Member : uint32_t { kPv = 0, kCv = 1, kR = 2, kUp = 3, kQu = 4, kQ = 6 };

// Instruction names are 2048 + index, descriptions 3072 + index, and parameter names 4096 + 32 *
// index + parameter: SQO's OUT is 4096 + 32 + 3 = 4131. The 600s are validation codes, which Fail
// looks up in this same table.
constexpr cfb::TextEntry kTextEntries[] = {
    {1001, u"SEQ.CHM"},
    {2048, u"SQI"},
    {2049, u"SQO"},
    {2050, u"SQL"},
    {3072, u"Sequencer Input"},
    {3073, u"Sequencer Output"},
    {3074, u"Sequencer Load"},
    {4097, u"IN"},
    {4098, u"MASK"},
    {4099, u"SEQ"},
    {4129, u"SEQ"},
    {4130, u"MASK"},
    {4131, u"OUT"},
    {4161, u"IN"},
    {4162, u"SEQ"},
    {600, u"Control variable should be a COUNTER"},
    {601, u"IN should be a BOOL array or a DINT"},
    {602, u"OUT should be a BOOL array or a DINT"},
    {603, u"MASK should be a DINT, DINT array, or blank"},
    {604, u"MASK should be the same size as SEQ, if MASK is an array"},
    {605, u"SEQ should be an DINT array"},
};
constexpr cfb::TextTable kTexts(kTextEntries);

// Each entry declares one type, but Validate accepts more: IN and OUT may also be a DINT, and MASK
// a DINT array or blank.
constexpr cfb::ParamSpec kSqiParams[] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_COUNTER, 4096},
    {CFB_DIRECTION_INPUT, CFB_TYPE_BOOL_ARRAY, 4097},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 4098},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT_ARRAY, 4099},
};
constexpr cfb::ParamSpec kSqoParams[] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_COUNTER, 4128},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT_ARRAY, 4129},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 4130},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_BOOL_ARRAY, 4131},
};
constexpr cfb::ParamSpec kSqlParams[] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_COUNTER, 4160},
    {CFB_DIRECTION_INPUT, CFB_TYPE_BOOL_ARRAY, 4161},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT_ARRAY, 4162},
};
constexpr cfb::InstructionSpec kInstructions[kInstructionCount] = {
    {2048, 3072, 0, kWorkSize, kSqiParams},
    {2049, 3073, 0, kWorkSize, kSqoParams},
    {2050, 3074, 0, kWorkSize, kSqlParams},
};

// Parameters: the control COUNTER is parameter 0 of each; the others by instruction.
constexpr int32_t kControl = 0;
constexpr int32_t kSeqParam[kInstructionCount] = {3, 1, 2};
// -1 marks an operand the instruction lacks: InputWord must not be called for SQO, nor MaskWord
// for SQL.
constexpr int32_t kInParam[kInstructionCount] = {1, -1, 1};
constexpr int32_t kMaskParam[kInstructionCount] = {2, 2, -1};
constexpr int32_t kSqoOut = 3;

// Work data: the fields the sequencer keeps between scans (the rest of the 40 bytes stays 0).
struct Work {
  // Power state of the last execution; a rising edge is power now with 0 here.
  uint32_t previousPower;
  uint32_t firstExecution;  // 1 after start until the first SQO or SQL execution
  uint32_t firstEdge;       // 1 after start until the first rising edge
  int32_t elements;         // SEQ's element count
  uint32_t reserved[6];
};
// kWorkSize is the size declared to the host for each instruction, and LoadWork and StoreWork copy
// a whole Work, so a new field must be taken out of reserved.
static_assert(sizeof(Work) == kWorkSize);

const cfb::Runtime& Rt() { return cfb::TheRuntime(); }

// Records the code with its text for a later GetErrorString and returns the code, so a check can
// end with "return Fail(...)".
template <class... A>
int32_t Fail(int32_t code, const A&... args) {
  return cfb::TheLastError().Set(code, kTexts.Find(code), args...);
}

bool ValidIndex(int32_t index) { return index >= 0 && index < kInstructionCount; }

// The work data in its own copy: the runtime's block has no alignment promise.
Work LoadWork(const CfbOperands* ops) {
  Work w{};
  std::memcpy(&w, ops->state, sizeof w);
  return w;
}
void StoreWork(CfbOperands* ops, const Work& w) { std::memcpy(ops->state, &w, sizeof w); }

// A member of the control COUNTER; null when the control parameter is not one.
RtVariable* Member(const CfbOperands* ops, uint32_t member) {
  if (TypeOf(ops, kControl) != CFB_TYPE_COUNTER) return nullptr;
  return Rt().Element(Handle(ops, kControl), member);
}

// Gives 0 when the control parameter is not a COUNTER, because v is preset.
int32_t ReadMember(const CfbOperands* ops, uint32_t member) {
  int32_t v = 0;
  if (RtVariable* m = Member(ops, member)) Rt().ReadDInt(m, &v);
  return v;
}

void WriteMember(const CfbOperands* ops, uint32_t member, int32_t value) {
  if (RtVariable* m = Member(ops, member)) Rt().WriteDInt(m, value);
}

// SEQ's element count; 0 when SEQ is not a DINT array.
int32_t SeqCount(const CfbOperands* ops, int32_t index) {
  const int32_t p = kSeqParam[index];
  if (TypeOf(ops, p) != CFB_TYPE_DINT_ARRAY) return 0;
  // The clamp keeps a count above INT32_MAX from turning negative in the signed range checks.
  return static_cast<int32_t>(std::min<uint32_t>(CountOf(ops, p), INT32_MAX));
}

// The step is cast to unsigned without a check, so callers first make sure that it lies in 0 to
// SeqCount - 1.
int32_t SeqElement(const CfbOperands* ops, int32_t index, int32_t step) {
  int32_t v = 0;
  Rt().ReadElementDInt(Handle(ops, kSeqParam[index]), static_cast<uint32_t>(step), &v);
  return v;
}

// Binding: the element count into the work data and PV = count - 1.
void Bind(CfbOperands* ops, int32_t index) {
  // Starts from the stored block so that the power and start flags survive; Replace relies on this
  // to go on without a false edge.
  Work w = LoadWork(ops);
  w.elements = SeqCount(ops, index);
  std::memset(w.reserved, 0, sizeof w.reserved);
  StoreWork(ops, w);
  // An empty SEQ gives PV = -1, a step that the range check in ExecuteSequencer keeps out.
  WriteMember(ops, kPv, w.elements - 1);
}

// The input word of SQI and SQL: a DINT's value, or bit j set for each non-zero element j of a BOOL
// array (the first 32).
uint32_t InputWord(const CfbOperands* ops, int32_t index) {
  const int32_t p = kInParam[index];
  const uint32_t type = TypeOf(ops, p);
  if (type == CFB_TYPE_DINT) {
    int32_t v = 0;
    Rt().ReadDInt(Handle(ops, p), &v);
    return static_cast<uint32_t>(v);
  }
  uint32_t word = 0;
  if (type == CFB_TYPE_BOOL_ARRAY) {
    // More than 32 elements would shift past the width of the word. With 8 inputs, bits 8 to 31
    // stay 0, so an SQI step that has such bits set under its mask cannot match.
    const uint32_t n = std::min<uint32_t>(CountOf(ops, p), 32);
    for (uint32_t j = 0; j < n; ++j) {
      int32_t e = 0;
      Rt().ReadElementDInt(Handle(ops, p), j, &e);
      if (e != 0) word |= 1u << j;
    }
  }
  return word;
}

// The mask at step s: element s of a DINT array, a DINT's value, every bit when MASK is blank.
uint32_t MaskWord(const CfbOperands* ops, int32_t index, int32_t step) {
  const int32_t p = kMaskParam[index];
  int32_t v = 0;
  switch (TypeOf(ops, p)) {
    case CFB_TYPE_NONE:
      return 0xFFFFFFFFu;
    case CFB_TYPE_DINT:
      Rt().ReadDInt(Handle(ops, p), &v);
      return static_cast<uint32_t>(v);
    case CFB_TYPE_DINT_ARRAY:
      // A step past the end of the mask array leaves v at 0, which masks every bit out: SQO then
      // drives nothing, while SQI compares 0 with 0 and matches.
      if (static_cast<uint32_t>(step) < CountOf(ops, p)) Rt().ReadElementDInt(Handle(ops, p), static_cast<uint32_t>(step), &v);
      return static_cast<uint32_t>(v);
    default:
      return 0;
  }
}

// The step of SQO and SQL on an execution with power.
int32_t Step(const CfbOperands* ops, Work& w) {
  // Moves CV on a rising edge and returns the step to act on. It changes w.firstEdge, so the
  // caller has to store w afterwards.
  const int32_t cv = ReadMember(ops, kCv);
  // While the rung stays true the step holds, and a restart request in R waits for the next edge.
  if (w.previousPower != 0) return cv;
  // Q still holds the result of the last powered scan, as scans without power leave it alone. Set,
  // it means the table was finished and this edge wraps round.
  bool q = ReadMember(ops, kQ) != 0;
  if (w.firstEdge != 0) {
    w.firstEdge = 0;
    // The rung was false on the first scan after start, so the first edge restarts the sequence: a
    // retained CV of 2 becomes 1. With the rung true at once, firstExecution is still 1 and the
    // retained step is kept.
    if (w.firstExecution == 0) q = true;
  }
  const bool r = !q && ReadMember(ops, kR) != 0;
  int32_t base = cv;
  if (q || r) {
    // R is cleared on a wrap as well, so a request made at the last step does not cause a second
    // restart.
    WriteMember(ops, kR, 0);
    base = 0;
  }
  // The first execution acts on base itself, later edges on the one after it. CV 2 goes to 3; CV 4
  // with Q set goes to 0 + 1 = 1; a first execution with R set gives 0. Step 0 is therefore not
  // part of the normal wrap. The unsigned addition avoids signed overflow at INT32_MAX.
  const int32_t step = w.firstExecution != 0 ? base : static_cast<int32_t>(static_cast<uint32_t>(base) + 1u);
  WriteMember(ops, kCv, step);
  return step;
}

// PV is compared too, so a program that lowers it after binding shortens the sequence: with 5
// elements and PV 2, step 2 is done and the next edge goes to step 1.
int32_t Done(const CfbOperands* ops, int32_t step, int32_t elements) {
  return step == elements - 1 || step == ReadMember(ops, kPv) ? 1 : 0;
}

bool Usable(const CfbOperands* ops) {
  return ops != nullptr && ops->size >= CFB_OPERANDS_SIZE && ops->state != nullptr;
}

// Without power this returns 0 and leaves CV, Q, QU and the outputs as they are, but still records
// the scan in the work data. With power, the step's action is repeated on every scan, not just on
// the edge.
int32_t ExecuteSequencer(int32_t index, int32_t power, CfbOperands* ops) {
  if (!Usable(ops)) return 0;
  Work w = LoadWork(ops);
  int32_t result = 0;
  if (power != 0 && TypeOf(ops, kControl) == CFB_TYPE_COUNTER) {
    const int32_t elements = SeqCount(ops, index);
    const int32_t s = Step(ops, w);
    // CV can be retained or written by the program, so it may lie outside the table; then nothing
    // is driven or loaded and Q and QU become 0.
    const bool inRange = s >= 0 && s < elements;
    if (inRange && index == kSqo) {
      const uint32_t mask = MaskWord(ops, index, s);
      const uint32_t seq = static_cast<uint32_t>(SeqElement(ops, index, s));
      RtVariable* out = Handle(ops, kSqoOut);
      if (TypeOf(ops, kSqoOut) == CFB_TYPE_DINT) {
        int32_t now = 0;
        Rt().ReadDInt(out, &now);
        // Bits outside the mask keep their value: 0x12345678 with mask 0xFFFFFF00 and step word
        // 0xFFFFFFFF gives 0x78 | 0xFFFFFF00 = 0xFFFFFF78.
        Rt().WriteDInt(out, static_cast<int32_t>((static_cast<uint32_t>(now) & ~mask) | (seq & mask)));
      } else if (TypeOf(ops, kSqoOut) == CFB_TYPE_BOOL_ARRAY) {
        const uint32_t n = std::min<uint32_t>(CountOf(ops, kSqoOut), 32);
        for (uint32_t j = 0; j < n; ++j) {
          // Elements that are masked out are not written at all, so other logic may own them.
          if ((mask >> j) & 1u) Rt().WriteElementDInt(out, j, static_cast<int32_t>((seq >> j) & 1u));
        }
      }
    } else if (inRange && index == kSql) {
      Rt().WriteElementDInt(Handle(ops, kSeqParam[index]), static_cast<uint32_t>(s),
                            static_cast<int32_t>(InputWord(ops, index)));
    }
    // Must follow Step, which needs the previous Q to detect the wrap.
    result = inRange ? Done(ops, s, elements) : 0;
    WriteMember(ops, kQ, result);
    WriteMember(ops, kQu, result);
  }
  // Cleared on unpowered scans too; this is how Step can tell a rung that was false at start from
  // one that was true.
  w.firstExecution = 0;
  w.previousPower = power != 0 ? 1 : 0;
  StoreWork(ops, w);
  return result;
}

// Compares on every powered scan, with no edge detection. Without power, UP keeps its last result
// although the return value is 0.
int32_t ExecuteInput(int32_t power, CfbOperands* ops) {
  if (power == 0 || ops == nullptr || ops->size < CFB_OPERANDS_SIZE) return 0;
  if (TypeOf(ops, kControl) != CFB_TYPE_COUNTER) return 0;
  const int32_t s = ReadMember(ops, kCv);
  int32_t result = 0;
  if (s >= 0 && s < SeqCount(ops, kSqi)) {
    const uint32_t mask = MaskWord(ops, kSqi, s);
    const uint32_t seq = static_cast<uint32_t>(SeqElement(ops, kSqi, s));
    // The mask applies to both sides. With mask 2 and step word 6, inputs 0xFE match (2 == 2) and
    // 0xFD do not (0 against 2).
    result = (mask & InputWord(ops, kSqi)) == (seq & mask) ? 1 : 0;
  }
  WriteMember(ops, kUp, result);
  return result;
}

// ---- Validation ----

bool IsBoolArrayOrDInt(uint32_t type) { return type == CFB_TYPE_BOOL_ARRAY || type == CFB_TYPE_DINT; }

// An array mask is read at the same step as SEQ, hence the equal counts: 4 masks for 5 steps give
// 604. The caller must have checked SEQ's type first.
int32_t CheckMask(const CfbValidationBlock* b, int32_t mask, int32_t seq) {
  const uint32_t type = cfb::TypeOf(b, mask);
  if (type == CFB_TYPE_DINT_ARRAY) return cfb::CountOf(b, mask) == cfb::CountOf(b, seq) ? 0 : Fail(604);
  if (type == CFB_TYPE_DINT || type == CFB_TYPE_NONE) return 0;
  return Fail(603);
}

// The first error ends the check, so the order decides which code is reported: a wrong SEQ gives
// 605 even when MASK is wrong as well.
int32_t Validate(int32_t index, const CfbValidationBlock* b) {
  if (cfb::TypeOf(b, kControl) != CFB_TYPE_COUNTER) return Fail(600);
  if (index == kSqo) {
    if (cfb::TypeOf(b, 1) != CFB_TYPE_DINT_ARRAY) return Fail(605);
    if (int32_t r = CheckMask(b, 2, 1); r != 0) return r;
    if (!IsBoolArrayOrDInt(cfb::TypeOf(b, kSqoOut))) return Fail(602);
    return 0;
  }
  if (!IsBoolArrayOrDInt(cfb::TypeOf(b, 1))) return Fail(601);
  if (cfb::TypeOf(b, kSeqParam[index]) != CFB_TYPE_DINT_ARRAY) return Fail(605);
  if (index == kSqi) return CheckMask(b, 2, 3);
  return 0;
}

}  // namespace

QZ_EXPORT_C uint32_t GetFeatureSet() { return kFeatures; }

QZ_EXPORT_C int32_t GetNumInstructions() { return kInstructionCount; }

QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
  // Member and element access in Bind and the Execute functions goes through this runtime, so the
  // host has to call this before them.
  cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kAny);
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, kVersion); }

QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  if (detail == nullptr || detail->size != CFB_INSTR_DETAIL_SIZE || !ValidIndex(index)) return Fail(kBadCall);
  cfb::FillInstrDetail(kInstructions[index], kTexts, detail);
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  // A null array is accepted when no details are asked for.
  if (!ValidIndex(index) || (details == nullptr && count > 0)) return Fail(kBadCall);
  cfb::FillParamDetails(kInstructions[index], kTexts, count, details);
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) {
  if (!ValidIndex(index) || block == nullptr || block->parameters == nullptr) return Fail(kBadCall);
  return Validate(index, block);
}

QZ_EXPORT_C int32_t GetErrorString(int32_t, int32_t code, char16_t* buffer, int32_t capacity) {
  return cfb::TheLastError().CopyTo(code, buffer, capacity, -1);
}

// Start arms the flags Step reads but leaves CV, R and Q alone, so a retained position survives.
// Other states change nothing and return 0.
QZ_EXPORT_C int32_t InstructionState(int32_t index, int32_t state, CfbOperands* operands) {
  if (!ValidIndex(index) || !Usable(operands)) return Fail(kBadCall);
  if (state == CFB_STATE_STARTED) {
    Work w = LoadWork(operands);
    w.previousPower = 0;
    w.firstExecution = 1;
    w.firstEdge = 1;
    // Stored before Bind, which loads the block again; the other way round, this older copy would
    // overwrite the element count.
    StoreWork(operands, w);
    Bind(operands, index);
  }
  return 0;
}

// Rebinds to the receiving call's own SEQ: going from 5 elements to 3 moves PV from 4 to 2, while
// CV and the work flags stay.
QZ_EXPORT_C int32_t Replace(int32_t index, CfbOperands* receiving, CfbOperands*) {
  if (!ValidIndex(index) || !Usable(receiving)) return Fail(kBadCall);
  Bind(receiving, index);
  return 0;
}

QZ_EXPORT_C int32_t SetPlatform(int32_t, int32_t platform) { return cfb::InList(platform, {0, 3, 6, 7, 10, 11}) ? 0 : 1; }

QZ_EXPORT_C int32_t ExecuteSQI(int32_t power, CfbOperands* operands) { return ExecuteInput(power, operands); }
QZ_EXPORT_C int32_t ExecuteSQO(int32_t power, CfbOperands* operands) { return ExecuteSequencer(kSqo, power, operands); }
QZ_EXPORT_C int32_t ExecuteSQL(int32_t power, CfbOperands* operands) { return ExecuteSequencer(kSql, power, operands); }

// Functions are looked up by ordinal, so these numbers must stay in step with the CFB_ORDINAL
// constants; the Execute entries are 132 + instruction index.
QZ_EXPORT_ORDINALS({99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"},
                   {102, "GetCFBVersion"}, {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"},
                   {106, "GetErrorString"}, {110, "InstructionState"}, {111, "Replace"},
                   {114, "SetPlatform"}, {132, "ExecuteSQI"}, {133, "ExecuteSQO"}, {134, "ExecuteSQL"})
