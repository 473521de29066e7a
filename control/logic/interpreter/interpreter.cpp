// The interpreter's frame: dispatch, control flow, contacts, coils and branches, and the fault exits.
#include "control/logic/interpreter/interpreter.h"

#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/base/clock.h"
#include "control/base/error_record.h"
#include "control/base/event_log.h"
#include "control/logic/interpreter/instruction_families.h"
#include "control/logic/interpreter/safe_math.h"
#include "control/logic/label_table.h"
#include "control/logic/program_store.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"

namespace control {

namespace {

InterpreterServices g_services;

// ---- Operand access ------------------------------------------------------------------------------------

inline BoolVariable* BoolAt(CodeWord word) { return reinterpret_cast<BoolVariable*>(word); }
inline uint32_t* CellAt(CodeWord word) { return reinterpret_cast<uint32_t*>(word); }
inline int32_t DIntAt(CodeWord word) { return DIntVariable::GetRaw(reinterpret_cast<const Variable*>(word)); }
inline double DRealAt(CodeWord word) { return reinterpret_cast<const DRealVariable*>(word)->GetValue(); }
inline DRealVariable* DRealOf(CodeWord word) { return reinterpret_cast<DRealVariable*>(word); }
// The value word of a Bool or DInt cell, as DIntVariable::GetRaw reads it, without the call: it sits
// behind the object's table pointer and first field (checked once against GetRaw, see
// ValueWordOffsetHolds).
constexpr size_t kValueWordOffset = sizeof(void*) + 4;
inline uint32_t ValueWordAt(CodeWord word) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(word) + kValueWordOffset, sizeof v);
  return v;
}
bool ValueWordOffsetHolds() {
  BoolVariable b;
  DIntVariable d;
  b.SetValue(0x5A3C0F01u);
  d.SetValue(-123456789);
  return ValueWordAt(reinterpret_cast<CodeWord>(&b)) == static_cast<uint32_t>(DIntVariable::GetRaw(&b)) &&
         ValueWordAt(reinterpret_cast<CodeWord>(&d)) == static_cast<uint32_t>(DIntVariable::GetRaw(&d)) &&
         DIntVariable::GetRaw(&b) == 0x5A3C0F01 && DIntVariable::GetRaw(&d) == -123456789;
}
// `condition != 0 ? a : b` as a conditional move: a contact's kind, unlike its power, follows the
// program's shape, which on a large ladder the branch predictor cannot hold, and the compiler would
// make the select a branch.
inline uint32_t SelectMove(uint32_t condition, uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  asm("test %1, %1\n\tcmovnz %2, %0" : "+r"(b) : "r"(condition), "r"(a) : "cc");
  return b;
#else
  return condition != 0 ? a : b;
#endif
}
// The low byte of a prepared opcode word's opcode (bits 48..55), in place: the kind tests below read it
// from the code with the test itself instead of loading, shifting and masking the word first.
static_assert(kPreparedOpcodeShift == 48);
inline const unsigned char* OpcodeByte(const CodeWord* word) {
  return reinterpret_cast<const unsigned char*>(word) + (std::endian::native == std::endian::little ? 6 : 1);
}
// `bit 0 of the opcode != 0 ? a : b`, and `opcode low byte == kByte ? a : b`, as conditional moves.
inline uint32_t SelectOnOpcodeBit0(const CodeWord* word, uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  asm("testb $1, %1\n\tcmovnz %2, %0" : "+r"(b) : "m"(*OpcodeByte(word)), "r"(a) : "cc");
  return b;
#else
  return (*OpcodeByte(word) & 1u) != 0 ? a : b;
#endif
}
template <unsigned char kByte>
inline uint32_t SelectOnOpcode(const CodeWord* word, uint32_t a, uint32_t b) {
#if defined(__x86_64__)
  asm("cmpb %3, %1\n\tcmove %2, %0" : "+r"(b) : "m"(*OpcodeByte(word)), "r"(a), "i"(kByte) : "cc");
  return b;
#else
  return *OpcodeByte(word) == kByte ? a : b;
#endif
}
// One contact of prepared code, [11 or 12, Bool], without a branch on its kind: the opcode's bit 0 (in the
// prepared word) tells a normally open contact (11: the power becomes the Bool's value word while it is
// nonzero) from a normally closed one (12: 1 while the power is nonzero and the value word 0). A contact
// applied twice leaves what it leaves once.
inline uint32_t ContactStep(const CodeWord* c, uint32_t power) {
  const uint32_t raw = reinterpret_cast<const BoolVariable*>(c[1])->GetRaw();
  const uint32_t value = SelectOnOpcodeBit0(c, raw, static_cast<uint32_t>(raw == 0));
  return power != 0 ? value : 0u;
}
// The single steps that the handlers and L_rungSteps share.
inline uint32_t OpenContact(uint32_t power, uint32_t raw) { return raw & (0u - static_cast<uint32_t>(power != 0)); }
inline uint32_t ClosedContact(uint32_t power, uint32_t raw) {
  return static_cast<uint32_t>(power != 0) & static_cast<uint32_t>(raw == 0);
}
inline uint32_t NextBranch(uint32_t* cell, uint32_t power) {
  const uint32_t saved = *cell;
  *cell = power;
  return saved;
}
inline uint32_t CloseBranch(const uint32_t* cell, uint32_t power) {
  return power | (*cell & (0u - static_cast<uint32_t>(power == 0)));
}
// An edge contact on its cell: the power stays (as 1) on a rising (falling) edge of the value word.
inline uint32_t EdgeContact(bool rising, uint32_t* cell, uint32_t value, uint32_t power) {
  const uint32_t previous = *cell;
  const bool edge = rising ? (value != 0 && previous == 0) : (value == 0 && previous != 0);
  *cell = value;
  return (power != 0 && edge) ? 1 : 0;
}
// `count` (1..4) contacts in series from `c`, without a branch on the count or the contact kinds: slot k
// runs contact min(k, count - 1).
inline uint32_t ContactSeries4(const CodeWord* c, uint32_t count, uint32_t power) {
  power = ContactStep(c, power);
  if (count > 1) power = ContactStep(c + 2, power);
  if (count > 2) power = ContactStep(c + 4, power);
  if (count > 3) power = ContactStep(c + 6, power);
  return power;
}
inline uint32_t ContactSeries2(const CodeWord* c, uint32_t count, uint32_t power) {
  power = ContactStep(c, power);
  if (count > 1) power = ContactStep(c + 2, power);
  return power;
}
// One coil of prepared code, [15..18, Bool], storing what L_coil, L_coilNot, L_coilSet and L_coilReset
// store: the opcode's low two bits tell the kind (15: 3, 16: 0, 17: 1, 18: 2). A set or reset coil
// without power writes the value word back unchanged; a forced Bool is not written. A coil applied twice
// leaves what it leaves once. The kind is chosen by conditional moves: on a large ladder the kinds
// follow no pattern that a branch predictor holds.
inline void CoilStep(const CodeWord* c, uint32_t power) {
  BoolVariable* b = reinterpret_cast<BoolVariable*>(c[1]);
  const uint32_t old = b->GetRaw();
  // Without power: a negated coil stores 1, set and reset keep the value word (a plain coil: below).
  const uint32_t unpowered = SelectOnOpcode<op::kCoilNot>(c, 1u, old);
  // With power: a set coil stores 1, reset and negated coils 0.
  const uint32_t value = SelectMove(power, SelectOnOpcode<op::kCoilSet>(c, 1u, 0u), unpowered);
  // A plain coil stores the power.
  const uint32_t stored = SelectOnOpcode<op::kCoil>(c, power, value);
  if (b->GetForcedFlag() == 0) b->SetValue(stored);
}
// CoilStep without power.
inline void UnpoweredCoilStep(const CodeWord* c) {
  BoolVariable* b = reinterpret_cast<BoolVariable*>(c[1]);
  const uint32_t stored = SelectOnOpcode<op::kCoil>(c, 0u, SelectOnOpcode<op::kCoilNot>(c, 1u, b->GetRaw()));
  if (b->GetForcedFlag() == 0) b->SetValue(stored);
}
// Whether a comparison contact 19..30, [op, a, b], keeps the power, for L_rungSteps: the outcomes that
// its handler (L_cmp19..L_cmp30, written apart so that the reference loop checks this) keeps; the DReal
// forms keep it on unordered operands exactly where the negated opposite comparison is false. Each
// opcode accepts a set of outcomes: equal (bit 0), less (1), greater (2), unordered (3).
inline bool CompareHolds(uint32_t opcode, const CodeWord* ip) {
  static constexpr uint8_t kAccepts[12] = {
      0x1, 0x1,   // 19, 20: equal
      0x6, 0xE,   // 21, 22: not equal
      0x3, 0xB,   // 23, 24: less or equal
      0x2, 0xA,   // 25, 26: less
      0x4, 0xC,   // 27, 28: greater
      0x5, 0xD,   // 29, 30: greater or equal
  };
  uint32_t outcome;
  if ((opcode & 1) != 0) {
    const int32_t a = static_cast<int32_t>(ValueWordAt(ip[1]));
    const int32_t b = static_cast<int32_t>(ValueWordAt(ip[2]));
    outcome = a == b ? 0 : a < b ? 1 : 2;
  } else {
    const double a = reinterpret_cast<const DRealVariable*>(ip[1])->GetValue();
    const double b = reinterpret_cast<const DRealVariable*>(ip[2])->GetValue();
    outcome = a == b ? 0 : a < b ? 1 : a > b ? 2 : 3;
  }
  return ((kAccepts[opcode - 19] >> outcome) & 1) != 0;
}
// The code address that a label slot holds (0 while unresolved).
inline CodeWord SlotValue(CodeWord slot) { return *reinterpret_cast<const CodeWord*>(slot); }

// A coil writes the value word itself when the Bool is not forced.
inline void StoreCoil(BoolVariable* b, uint32_t value) {
  if (b->GetForcedFlag() == 0) b->SetValue(value);
}

// A fused branch step, [111..126, cell, Bool]: a branch open, next, close or next-and-close with the
// contact or coil on its Bool. Answers the power after it.
inline uint32_t FusedStep(uint32_t opcode, uint32_t* c, BoolVariable* b, uint32_t power) {
  const uint32_t v = b->GetRaw();
  switch (opcode) {
    case op::kOpenContact:
      *c = power;
      return (power != 0 && v != 0) ? 1 : 0;
    case op::kOpenContactNot:
      *c = power;
      return (power != 0 && v == 0) ? 1 : 0;
    case op::kOpenCoil:
      *c = power;
      StoreCoil(b, power);
      return power;
    case op::kOpenCoilNot:
      *c = power;
      StoreCoil(b, power == 0 ? 1 : 0);
      return power;
    case op::kNextContact:
    case op::kNextContactNot:
    case op::kNextCoil:
    case op::kNextCoilNot: {
      const uint32_t saved = *c;
      *c = power;
      power = saved;
      if (opcode == op::kNextContact) return (power != 0 && v != 0) ? 1 : 0;
      if (opcode == op::kNextContactNot) return (power != 0 && v == 0) ? 1 : 0;
      StoreCoil(b, opcode == op::kNextCoil ? power : (power == 0 ? 1 : 0));
      return power;
    }
    case op::kCloseContact:
      power = (power != 0 && v != 0) ? 1 : 0;
      return power == 0 ? *c : power;
    case op::kCloseContactNot:
      power = (power != 0 && v == 0) ? 1 : 0;
      return power == 0 ? *c : power;
    case op::kCloseCoil:
      StoreCoil(b, power);
      return power | *c;
    case op::kCloseCoilNot:
      StoreCoil(b, power == 0 ? 1 : 0);
      return power | *c;
    case op::kNextCloseContact:
      return power | ((*c != 0 && v != 0) ? 1 : 0);
    case op::kNextCloseContactNot:
      return power | ((*c != 0 && v == 0) ? 1 : 0);
    case op::kNextCloseCoil: {
      const uint32_t t = power;
      power = *c;
      StoreCoil(b, power);
      return power | t;
    }
    default: {  // op::kNextCloseCoilNot
      const uint32_t t = power;
      power = *c;
      StoreCoil(b, power == 0 ? 1 : 0);
      return power | t;
    }
  }
}

// ---- System variables ----------------------------------------------------------------------------------

Variable* SystemVariable(const InterpreterServices& s, int32_t row) {
  if (s.database == nullptr) return nullptr;
  Variable* const* slot = s.database->SystemSlotAddress(row);
  return slot != nullptr ? *slot : nullptr;
}

DIntVariable* SystemDInt(const InterpreterServices& s, int32_t row) {
  Variable* v = SystemVariable(s, row);
  return v != nullptr && v->GetType() == VarType::kDInt ? static_cast<DIntVariable*>(v) : nullptr;
}

BoolVariable* SystemBool(const InterpreterServices& s, int32_t row) {
  Variable* v = SystemVariable(s, row);
  return v != nullptr && v->GetType() == VarType::kBool ? static_cast<BoolVariable*>(v) : nullptr;
}

void SetSystemDInt(const InterpreterServices& s, int32_t row, int32_t value) {
  if (DIntVariable* v = SystemDInt(s, row)) v->SetValue(value);
}

int32_t GetSystemDInt(const InterpreterServices& s, int32_t row) {
  DIntVariable* v = SystemDInt(s, row);
  return v != nullptr ? v->GetValue() : 0;
}

bool SystemBoolIsTrue(const InterpreterServices& s, int32_t row) {
  BoolVariable* v = SystemBool(s, row);
  return v != nullptr && v->GetValue() != 0;
}

EventLog& LogOf(const InterpreterServices& s) {
  if (s.eventLog != nullptr) return *s.eventLog;
  if (ProgramStoreHost* host = GetProgramStoreHost()) {
    if (EventLog* log = host->GetEventLog()) return *log;
  }
  return ProcessEventLog();
}

const LabelTable* LabelsOf(const InterpreterServices& s) {
  if (s.labels != nullptr) return s.labels;
  ProgramStoreHost* host = GetProgramStoreHost();
  return host != nullptr ? host->GetLabelTable() : nullptr;
}

void ReportFaultText(const InterpreterServices& s, int32_t code, uint32_t line) {
  if (const char16_t* text = LogicFaultText(code)) {
    LogOf(s).ReportError(kModuleInterpreter, line, text);
    return;
  }
  std::u16string text = u"Unexpected Exception: ";
  const std::string digits = std::to_string(code);
  text.append(digits.begin(), digits.end());
  LogOf(s).ReportError(kModuleInterpreter, line, text);
}

// Words that the minor-fault path skips: the length of the instruction that raised it.
inline uint32_t MinorFaultSkip(CodeWord opcode) {
  switch (opcode) {
    case op::kIncrement:
    case op::kDecrement:
      return 2;
    case op::kToBcd:
    case op::kFromBcd:
      return 3;
    default:
      return 4;
  }
}

// An instruction whose result has the other numeric type than its output operand writes a temporary,
// and the code generator puts the conversion [90 or 91, temporary, operand] right behind it. When the
// instruction raises a minor fault and is skipped, its conversion is skipped with it: the operand keeps its
// value instead of receiving whatever the temporary last held. `next` is the word after the faulting
// instruction.
inline const CodeWord* SkipOutputConversion(const CodeWord* faulting, const CodeWord* next) {
  const CodeWord following = OpcodeOfWord(next[0]);
  if ((following != op::kDIntToDReal && following != op::kDRealToDInt) ||
      CodeLength(static_cast<uint32_t>(OpcodeOfWord(faulting[0]))) != 4 ||
      next[1] != faulting[3]) {
    return next;
  }
  uint32_t kind = 0;
  uint32_t index = 0;
  return IdentifyTemporary(reinterpret_cast<const void*>(next[1]), &kind, &index) ? next + 3 : next;
}

}  // namespace

// ---- Tables ----------------------------------------------------------------------------------------------

const char16_t* LogicFaultText(int32_t code) {
  switch (code) {
    case LogicFault::kArrayBounds:
      return u" An array reference is out of bounds";
    case LogicFault::kModifierBounds:
      return u"A modifier reference is out of bounds";
    case LogicFault::kStack:
      return u"A stack overflow has occurred";
    case LogicFault::kInvalidInstruction:
      return u"An invalid instruction has been encountered";
    case LogicFault::kInErrorHandler:
      return u"A fault occurred in the Error Handler subroutine";
    case LogicFault::kWatchdog:
      return u"Scan time has exceeded watchdog time";
    case LogicFault::kMemoryCheck:
      return u"Memory check failed";
    case LogicFault::kSoftware:
      return u"A software fault has been detected";
    default:
      return nullptr;
  }
}

bool IsUnassignedOpcode(CodeWord opcode) {
  if (opcode > kHighestInstructionOpcode) return true;
  switch (opcode) {
    case 71: case 102: case 103: case 104: case 135: case 141: case 165: case 168: case 171: case 174:
    case 177: case 178: case 236: case 239: case 240: case 241: case 242: case 243: case 255: case 278:
    case 279:
      return true;
    default:
      return (opcode >= 181 && opcode <= 190) || (opcode >= 281 && opcode <= 286);
  }
}

void SetInterpreterServices(const InterpreterServices& services) { g_services = services; }

const InterpreterServices& GetInterpreterServices() { return g_services; }

// ---- Fault record ----------------------------------------------------------------------------------------

void RecordLogicFault(const InterpreterServices& s, int32_t code, uint32_t rung, const CodeWord* address,
                      const void* variable) {
  int32_t block = 0;
  int32_t offset = 0;
  if (rung == 0) {
    block = -1;
    offset = -1;
    if (const LabelTable* labels = LabelsOf(s)) {
      uint32_t distance = 0xFFFFFFFF;
      const int32_t id = labels->FindNearestLabel(reinterpret_cast<LabelSlot>(address), &distance);
      if (id >= 0) {
        block = id;
        offset = static_cast<int32_t>(distance);
      }
    }
  }
  SetSystemDInt(s, SystemRow::kFaultBlockId, block);
  SetSystemDInt(s, SystemRow::kFaultBlockOffset, offset);
  SetSystemDInt(s, SystemRow::kFaultRung, static_cast<int32_t>(rung));
  if (code == LogicFault::kArithmetic || code == LogicFault::kBcd) {
    if (BoolVariable* overflow = SystemBool(s, SystemRow::kOverFlow)) overflow->SetValue(static_cast<uint32_t>(code));
  }
  SetSystemDInt(s, SystemRow::kFaultCode, code);
  if (variable != nullptr && s.database != nullptr) {
    const uint16_t id = s.database->IdOfVariable(static_cast<const Variable*>(variable));
    if (id != VariableDatabase::kNoId) SetSystemDInt(s, SystemRow::kFaultVarId, id);
  }
}

// ---- The run ---------------------------------------------------------------------------------------------

namespace {

// The interpreter's registers; a run that changes between the direct and the reference loop carries them
// over.
struct Registers {
  const CodeWord* ip;
  uint32_t power;
  CodeWord edgeTable;
  CodeWord callTable;
  const void* faultDetail;
  uint32_t rung;
};

// What a loop answers when the code it goes on with is in the other form.
constexpr uint32_t kHandOff = 0xFFFFFFFF;

// The direct loop's handler of each opcode (the address prepared words hold), set once.
const void* const* g_directHandlers = nullptr;
// Its entries after the last opcode: the superinstructions of a run of contacts in series and of a
// rung's series/parallel network (PrepareCode).
constexpr uint32_t kContactRunEntry = kHighestInstructionOpcode + 1;
// And of a rung start followed by the steps of a network in any order (RungSteps).
constexpr uint32_t kRungStepsEntry = kHighestInstructionOpcode + 2;
// The networks: one handler per shape (the head word's bits 57..62), kNetworkShapes entries from here.
constexpr uint32_t kNetworkEntry = kHighestInstructionOpcode + 3;
constexpr uint32_t kNetworkShapes = 64;
constexpr uint32_t kHandlerEntries = kNetworkEntry + kNetworkShapes;
// The head word of a network, a rung start: the fields below kPreparedRunShift..62 (see PrepareCode).
constexpr uint32_t kNetworkSeriesShift = kPreparedRunShift;      // 2 bits: contacts in series - 1 (1..4)
constexpr uint32_t kNetworkBranchShift = kPreparedRunShift + 2;  // 1 bit: a parallel branch follows
// Upper and lower path bits; without the branch bit they tell the compiler's fused two-path branch (upper
// bit set) and the contacts between its two steps (lower bit).
constexpr uint32_t kNetworkUpperShift = kPreparedRunShift + 3;   // 1 bit: contacts on its upper path - 1
constexpr uint32_t kNetworkLowerShift = kPreparedRunShift + 4;   // 1 bit: contacts on its lower path - 1
constexpr uint32_t kNetworkCoilShift = kPreparedRunShift + 5;    // 1 bit: coils - 1 (1..2)
// A rung start and the series/parallel network behind it (PrepareCode), of one shape (the head word's
// bits 57..62): 1..4 contacts in series; then, with the branch bit, [5, cell], 1..2 contacts, [6, cell],
// 1..2 contacts, [7, cell], or the fused form (kFused); then 1..2 coils of any kind. Each shape has a
// handler of its own, so that the shape costs no decision (the operands sit at constant offsets); the
// contact and coil kinds are chosen by conditional moves. Answers the word after the network.
template <uint32_t kShape>
[[gnu::always_inline]] inline const CodeWord* RunNetwork(const CodeWord* ip, uint32_t rungPower, uint32_t& power,
                                                         uint32_t& rung) {
  constexpr uint32_t kSeries = ((kShape >> (kNetworkSeriesShift - kPreparedRunShift)) & 3u) + 1;
  constexpr bool kBranch = ((kShape >> (kNetworkBranchShift - kPreparedRunShift)) & 1u) != 0;
  constexpr uint32_t kUpper = ((kShape >> (kNetworkUpperShift - kPreparedRunShift)) & 1u) + 1;
  constexpr uint32_t kLower = ((kShape >> (kNetworkLowerShift - kPreparedRunShift)) & 1u) + 1;
  constexpr uint32_t kCoils = ((kShape >> (kNetworkCoilShift - kPreparedRunShift)) & 1u) + 1;
  // Without the branch bit, the upper bit marks the compiler's form of a two-path branch (kFused below)
  // and the lower bit counts the contacts behind its first step.
  constexpr bool kFused = !kBranch && kUpper == 2;
  constexpr uint32_t kRest = kLower - 1;
  rung = static_cast<uint32_t>(ip[1]);
  const CodeWord* c = ip + 2;
  uint32_t p = ContactSeries4(c, kSeries, rungPower);
  c += 2 * kSeries;
  if constexpr (kFused || kBranch) {
    // Without power behind the series the branch cannot give any (its steps share one cell, checked at
    // preparation): the cell ends at 0 and the coils run without power.
    if (p == 0) {
      *CellAt(c[1]) = 0;
      c += kFused ? 6 + 2 * kRest : 6 + 2 * (kUpper + kLower);
      UnpoweredCoilStep(c);
      if constexpr (kCoils > 1) UnpoweredCoilStep(c + 2);
      power = 0;
      return c + 2 * kCoils;
    }
  }
  if constexpr (kFused) {
    // [111 or 112, cell, Bool] opens the branch on its first contact, 0..1 contacts follow on the upper
    // path, [123 or 124, cell, Bool] is the lower path's one contact and closes the branch: as FusedStep
    // runs them (the fused contacts give 1, not the value word).
    *CellAt(c[1]) = p;
    const uint32_t x = BoolAt(c[2])->GetRaw();
    uint32_t upper = SelectOnOpcodeBit0(c, static_cast<uint32_t>(x != 0), static_cast<uint32_t>(x == 0));
    c += 3;
    if constexpr (kRest != 0) {
      upper = ContactStep(c, upper);
      c += 2;
    }
    const uint32_t y = BoolAt(c[2])->GetRaw();
    const uint32_t lower = SelectOnOpcodeBit0(c, static_cast<uint32_t>(y != 0), static_cast<uint32_t>(y == 0)) &
                           static_cast<uint32_t>(*CellAt(c[1]) != 0);
    p = upper | lower;
    c += 3;
  }
  if constexpr (kBranch) {
    *CellAt(c[1]) = p;
    c += 2;
    p = ContactSeries2(c, kUpper, p);
    c += 2 * kUpper;
    p = NextBranch(CellAt(c[1]), p);
    c += 2;
    p = ContactSeries2(c, kLower, p);
    c += 2 * kLower;
    p = CloseBranch(CellAt(c[1]), p);
    c += 2;
  }
  CoilStep(c, p);
  if constexpr (kCoils > 1) CoilStep(c + 2, p);
  power = p;
  return c + 2 * kCoils;
}
// g_directHandlers, published on first use.
const void* const* DirectHandlers();
std::atomic<bool> g_referenceOnly{false};

// Whether a word is a prepared word of the direct loop whose handlers are `handlers` (null: none are):
// a plain instruction's handler, a contact run's, or a rung start's network or rung-steps handler.
inline bool IsHandlerIn(const void* const* handlers, CodeWord word) {
  if (!IsPreparedWord(word) || handlers == nullptr) return false;
  const CodeWord opcode = OpcodeOfWord(word);
  if (opcode > kHighestInstructionOpcode) return false;
  const CodeWord address = word & kHandlerAddressMask;
  if (opcode == op::kRungStart &&
      (address == reinterpret_cast<CodeWord>(handlers[kRungStepsEntry]) ||
       address == reinterpret_cast<CodeWord>(handlers[kNetworkEntry + ((word >> kPreparedRunShift) & 0x3F)]))) {
    return true;
  }
  if (((word >> kPreparedRunShift) & kPreparedRunLimit) != 0) {
    return (opcode == op::kContact || opcode == op::kContactNot) &&
           address == reinterpret_cast<CodeWord>(handlers[kContactRunEntry]);
  }
  return (word & kPreparedCoilMark) == 0 && address == reinterpret_cast<CodeWord>(handlers[opcode]);
}

// The loop. kDirect: the loop of prepared code, where every opcode word holds its handler's address and
// each instruction ends with a jump through the next word; validity was checked when the code was
// prepared, so nothing is checked per step. Words reached by a taken jump, a call, a return or a skip
// are checked (their code may not be prepared): an unprepared word hands the run to the reference loop.
// The reference loop (!kDirect) is the plain token dispatch through the opcode table; it reads prepared
// and unprepared words alike and hands back to the direct loop when a transfer reaches prepared code.
// Called with a null ip, the direct loop only publishes its handler table.
template <bool kDirect>
uint32_t Run(const InterpreterServices& s, LogicContextBase& context, Registers& r, uint32_t rungPower,
             bool stayReference) {
  const std::atomic<uint32_t>& watchdog = s.watchdogFlag != nullptr ? *s.watchdogFlag : ScanWatchdogFlag();
  WordStack& returns = context.returnStack;
  WordStack& edgeTables = context.edgeTableStack;
  WordStack& callTables = context.callTableStack;

  const CodeWord* ip = r.ip;
  uint32_t power = r.power;
  // The tables stay in the registers record (memory): as locals, GCC copied them on the stack at every
  // dispatch, though only calls and returns change them.
  CodeWord& edgeTable = r.edgeTable;
  CodeWord& callTable = r.callTable;
  int32_t faultCode = 0;
  const void* faultDetail = r.faultDetail;
  uint32_t rung = r.rung;
  uint32_t result = LogicResult::kEnd;
  const CodeWord* target = nullptr;
  // The family instructions clear #OverFlow through this, looked up once per run (the database's system
  // variables do not change while logic runs).
  BoolVariable* const overflow = kDirect && ip == nullptr ? nullptr : SystemBool(s, SystemRow::kOverFlow);
  // The timers' scan clock, likewise.
  const DIntVariable* const scanCount = kDirect && ip == nullptr ? nullptr : SystemDInt(s, SystemRow::kScanCount);
  const DIntVariable* const scanTime = kDirect && ip == nullptr ? nullptr : SystemDInt(s, SystemRow::kScanTime);

  // The registers after a return: the tables of the frame now on top of the stacks.
  auto reloadTables = [&] {
    const uint32_t n = edgeTables.Count();
    edgeTable = n != 0 ? edgeTables.At(n - 1) : 0;
    const uint32_t m = callTables.Count();
    callTable = m != 0 ? callTables.At(m - 1) : 0;
  };

  // Threaded dispatch: every instruction ends with its own jump through the table to the next one.
  // Threaded dispatch: every instruction ends with its own jump through this table (one entry per opcode
  // 0..294; constant-initialized) to the next one. Opcodes the frame does not execute go to the family
  // table. Label addresses (&&label, goto*) are the GCC and Clang extension that both compilers of this
  // build support.
  static const void* const dispatch[kHighestInstructionOpcode + 1] = {
      &&L_end, &&L_rungStart, &&L_suspend, &&L_jump, &&L_link, &&L_branchOpen,  // 0
      &&L_branchNext, &&L_branchClose, &&L_jumpLabel, &&L_call, &&L_returnIf, &&L_contact,  // 6
      &&L_contactNot, &&L_edge, &&L_edge, &&L_coil, &&L_coilNot, &&L_coilSet,  // 12
      &&L_coilReset, &&L_cmp19, &&L_cmp20, &&L_cmp21, &&L_cmp22, &&L_cmp23,  // 18
      &&L_cmp24, &&L_cmp25, &&L_cmp26, &&L_cmp27, &&L_cmp28, &&L_cmp29,  // 24
      &&L_cmp30, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 30
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 36
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 42
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 48
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 54
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 60
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 66
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 72
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 78
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 84
      &&L_family, &&L_family, &&L_family, &&L_handlerReturn, &&L_powerRestore, &&L_family,  // 90
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 96
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 102
      &&L_family, &&L_family, &&L_family, &&L_openContact, &&L_openContactNot, &&L_openCoil,  // 108
      &&L_fused, &&L_fused, &&L_fused, &&L_fused, &&L_fused, &&L_closeContact,  // 114
      &&L_closeContactNot, &&L_closeCoil, &&L_fused, &&L_fused, &&L_fused, &&L_fused,  // 120
      &&L_fused, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 126
      &&L_family, &&L_family, &&L_return, &&L_family, &&L_call, &&L_family,  // 132
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 138
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 144
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 150
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 156
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 162
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 168
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 174
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 180
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 186
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 192
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 198
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 204
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 210
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 216
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 222
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 228
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 234
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 240
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 246
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_bodyEdge, &&L_bodyEdge,  // 252
      &&L_family, &&L_udfbCall, &&L_family, &&L_family, &&L_family, &&L_family,  // 258
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 264
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 270
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 276
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 282
      &&L_family, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 288
      &&L_family,  // 294
  };
  static_assert(sizeof(dispatch) / sizeof(dispatch[0]) == 295);

  // The superinstruction's handler (only prepared code names it).
  static const void* const contactRunHandler = &&L_contactRun;
  // The network handlers by shape (QZ_NETWORK below).
#define QZ_NETWORK_LABELS8(n) &&L_network_##n##0, &&L_network_##n##1, &&L_network_##n##2, &&L_network_##n##3, \
      &&L_network_##n##4, &&L_network_##n##5, &&L_network_##n##6, &&L_network_##n##7
  static const void* const networkHandlers[kNetworkShapes] = {
      QZ_NETWORK_LABELS8(0), QZ_NETWORK_LABELS8(1), QZ_NETWORK_LABELS8(2), QZ_NETWORK_LABELS8(3),
      QZ_NETWORK_LABELS8(4), QZ_NETWORK_LABELS8(5), QZ_NETWORK_LABELS8(6), QZ_NETWORK_LABELS8(7)};
#undef QZ_NETWORK_LABELS8
  static const void* const rungStepsHandler = &&L_rungSteps;
  // The direct loop's own call site of each family opcode (see QZ_FAMILY_SITE), in opcode order.
  static const void* const familySites[] = {
      &&L_family_31, &&L_family_32, &&L_family_33, &&L_family_34, &&L_family_35, &&L_family_36,
      &&L_family_37, &&L_family_38, &&L_family_39, &&L_family_40, &&L_family_41, &&L_family_42,
      &&L_family_43, &&L_family_44, &&L_family_45, &&L_family_46, &&L_family_47, &&L_family_48,
      &&L_family_49, &&L_family_50, &&L_family_51, &&L_family_52, &&L_family_53, &&L_family_54,
      &&L_family_55, &&L_family_56, &&L_family_57, &&L_family_58, &&L_family_59, &&L_family_60,
      &&L_family_61, &&L_family_62, &&L_family_63, &&L_family_64, &&L_family_65, &&L_family_66,
      &&L_family_67, &&L_family_68, &&L_family_69, &&L_family_70, &&L_family_71, &&L_family_72,
      &&L_family_73, &&L_family_74, &&L_family_75, &&L_family_76, &&L_family_77, &&L_family_78,
      &&L_family_79, &&L_family_80, &&L_family_81, &&L_family_82, &&L_family_83, &&L_family_84,
      &&L_family_85, &&L_family_86, &&L_family_87, &&L_family_88, &&L_family_89, &&L_family_90,
      &&L_family_91, &&L_family_92, &&L_family_95, &&L_family_96, &&L_family_97, &&L_family_98,
      &&L_family_99, &&L_family_100, &&L_family_101, &&L_family_102, &&L_family_103, &&L_family_104,
      &&L_family_105, &&L_family_106, &&L_family_107, &&L_family_108, &&L_family_109, &&L_family_110,
      &&L_family_127, &&L_family_128, &&L_family_129, &&L_family_130, &&L_family_131, &&L_family_132,
      &&L_family_133, &&L_family_135, &&L_family_137, &&L_family_138, &&L_family_139, &&L_family_140,
      &&L_family_141, &&L_family_142, &&L_family_143, &&L_family_144, &&L_family_145, &&L_family_146,
      &&L_family_147, &&L_family_148, &&L_family_149, &&L_family_150, &&L_family_151, &&L_family_152,
      &&L_family_153, &&L_family_154, &&L_family_155, &&L_family_156, &&L_family_157, &&L_family_158,
      &&L_family_159, &&L_family_160, &&L_family_161, &&L_family_162, &&L_family_163, &&L_family_164,
      &&L_family_165, &&L_family_166, &&L_family_167, &&L_family_168, &&L_family_169, &&L_family_170,
      &&L_family_171, &&L_family_172, &&L_family_173, &&L_family_174, &&L_family_175, &&L_family_176,
      &&L_family_177, &&L_family_178, &&L_family_179, &&L_family_180, &&L_family_181, &&L_family_182,
      &&L_family_183, &&L_family_184, &&L_family_185, &&L_family_186, &&L_family_187, &&L_family_188,
      &&L_family_189, &&L_family_190, &&L_family_191, &&L_family_192, &&L_family_193, &&L_family_194,
      &&L_family_195, &&L_family_196, &&L_family_197, &&L_family_198, &&L_family_199, &&L_family_200,
      &&L_family_201, &&L_family_202, &&L_family_203, &&L_family_204, &&L_family_205, &&L_family_206,
      &&L_family_207, &&L_family_208, &&L_family_209, &&L_family_210, &&L_family_211, &&L_family_212,
      &&L_family_213, &&L_family_214, &&L_family_215, &&L_family_216, &&L_family_217, &&L_family_218,
      &&L_family_219, &&L_family_220, &&L_family_221, &&L_family_222, &&L_family_223, &&L_family_224,
      &&L_family_225, &&L_family_226, &&L_family_227, &&L_family_228, &&L_family_229, &&L_family_230,
      &&L_family_231, &&L_family_232, &&L_family_233, &&L_family_234, &&L_family_235, &&L_family_236,
      &&L_family_237, &&L_family_238, &&L_family_239, &&L_family_240, &&L_family_241, &&L_family_242,
      &&L_family_243, &&L_family_244, &&L_family_245, &&L_family_246, &&L_family_247, &&L_family_248,
      &&L_family_249, &&L_family_250, &&L_family_251, &&L_family_252, &&L_family_253, &&L_family_254,
      &&L_family_255, &&L_family_258, &&L_family_260, &&L_family_261, &&L_family_262, &&L_family_263,
      &&L_family_264, &&L_family_265, &&L_family_266, &&L_family_267, &&L_family_268, &&L_family_269,
      &&L_family_270, &&L_family_271, &&L_family_272, &&L_family_273, &&L_family_274, &&L_family_275,
      &&L_family_276, &&L_family_277, &&L_family_278, &&L_family_279, &&L_family_280, &&L_family_281,
      &&L_family_282, &&L_family_283, &&L_family_284, &&L_family_285, &&L_family_286, &&L_family_287,
      &&L_family_288, &&L_family_289, &&L_family_290, &&L_family_291, &&L_family_292, &&L_family_293,
      &&L_family_294,
  };
  // The family instructions this loop runs in place, where their family is built.
  struct Own {
    uint16_t opcode;
    const void* handler;
  };
  static const Own own[] = {
      {56, &&L_addDInt}, {57, &&L_addDReal}, {58, &&L_subDInt}, {59, &&L_subDReal}, {60, &&L_mulDInt},
      {61, &&L_mulDReal}, {62, &&L_divDInt}, {63, &&L_divDReal}, {64, &&L_modDInt}, {96, &&L_increment},
      {97, &&L_decrement}, {65, &&L_moveDInt}, {66, &&L_moveDReal}, {90, &&L_dintToDReal},
      {91, &&L_drealToDInt}, {92, &&L_moveDRealToDInt}, {250, &&L_dintToDRealAlways},
      {251, &&L_drealToDIntAlways}, {137, &&L_loadBool}, {140, &&L_loadBool}, {138, &&L_loadDInt},
      {139, &&L_loadDReal}, {233, &&L_loadBoolInverted}, {234, &&L_loadDIntNegated},
      {235, &&L_loadDRealNegated}, {142, &&L_storeBool}, {143, &&L_storeDInt}, {144, &&L_storeDReal},
      {145, &&L_storeBoolInverted}, {237, &&L_storeDIntNegated}, {238, &&L_storeDRealNegated},
      {146, &&L_and}, {147, &&L_and}, {148, &&L_andNot}, {149, &&L_andNot}, {150, &&L_or}, {151, &&L_or},
      {152, &&L_orNot}, {153, &&L_orNot}, {154, &&L_xor}, {155, &&L_xor}, {156, &&L_xorNot},
      {157, &&L_xorNot}, {158, &&L_notInPlace}, {159, &&L_eqBool}, {160, &&L_eqDInt}, {161, &&L_eqDReal},
      {162, &&L_neBool}, {163, &&L_neDInt}, {164, &&L_neDReal}, {166, &&L_gtDInt}, {167, &&L_gtDReal},
      {169, &&L_geDInt}, {170, &&L_geDReal}, {172, &&L_ltDInt}, {173, &&L_ltDReal}, {175, &&L_leDInt},
      {176, &&L_leDReal},
  };
  if constexpr (kDirect) {
    if (ip == nullptr) {
      // The handlers prepared words name: unassigned opcodes go straight to the invalid-instruction exit.
      // One more entry: the contact-run superinstruction.
      static const void* handlers[kHandlerEntries];
      // The family sites are listed by hand, one per family opcode in opcode order: a list out of step with
      // the dispatch table would give family opcodes each other's sites, so it ends the program here.
      constexpr size_t kSites = sizeof(familySites) / sizeof(familySites[0]);
      size_t site = 0;
      for (uint32_t n = 0; n <= kHighestInstructionOpcode; ++n) {
        const bool family = dispatch[n] == &&L_family;
        if (family && site == kSites) std::abort();
        handlers[n] = IsUnassignedOpcode(n) ? &&invalidInstruction : family ? familySites[site] : dispatch[n];
        if (family) ++site;
      }
      if (site != kSites) std::abort();
      // The comparisons read value words in place: a layout that moved them ends the program here.
      if (!ValueWordOffsetHolds()) std::abort();
      for (const Own& o : own) {
        if (dispatch[o.opcode] == &&L_family && GetFamilyInstruction(o.opcode) != nullptr) {
          handlers[o.opcode] = o.handler;
        }
      }
      handlers[kContactRunEntry] = contactRunHandler;
      for (uint32_t n = 0; n < kNetworkShapes; ++n) handlers[kNetworkEntry + n] = networkHandlers[n];
      handlers[kRungStepsEntry] = rungStepsHandler;
      g_directHandlers = handlers;
      return 0;
    }
  }

  // The direct loop's handlers (published by the direct loop's first call) and the family table.
  const void* const* const handlers = kDirect ? g_directHandlers : DirectHandlers();
  const FamilyInstruction* const families = FamilyEntries();
  // IsDirectHandlerWord without the call (a plain function of the table: a lambda holding copies of
  // table entries was stored again on the stack at every dispatch).
#define isHandler(w) IsHandlerIn(handlers, (w))
  FamilyStep familyStep = FamilyStep::kNext;
  int32_t familyFault = 0;
  // The frame the direct loop's family sites share: the fields that stay for the run are set once.
  FamilyFrame siteFrame{nullptr, 0, nullptr, nullptr, 0, nullptr, &context, &s, overflow, scanCount, scanTime, true};

  CodeWord opcode = 0;
  // The next instruction in straight-line order (after an instruction's own length).
#define QZ_NEXT()                                                                   \
  do {                                                                              \
    if constexpr (kDirect) {                                                        \
      goto* reinterpret_cast<void*>(ip[0] & kHandlerAddressMask);                  \
    } else {                                                                        \
      opcode = ip[0];                                                               \
      if (IsPreparedWord(opcode)) {                                                 \
        if (!isHandler(opcode)) goto invalidInstruction;                            \
        opcode = OpcodeOfWord(opcode);                                              \
      }                                                                             \
      if (opcode > kHighestInstructionOpcode) goto invalidInstruction;              \
      goto* dispatch[opcode];                                                       \
    }                                                                               \
  } while (0)
  // The instruction at a jump target, a call's entry, a return address or past a skipped instruction.
#define QZ_TRANSFER()                                                               \
  do {                                                                              \
    if constexpr (kDirect) {                                                        \
      if (!isHandler(ip[0])) goto handOff;                                          \
    } else {                                                                        \
      if (!stayReference && isHandler(ip[0])) goto handOff;                         \
    }                                                                               \
    QZ_NEXT();                                                                      \
  } while (0)
  // The opcode of the instruction being executed, for the handlers that serve several.
#define QZ_OPCODE()                                                                 \
  do {                                                                              \
    if constexpr (kDirect) opcode = OpcodeOfWord(ip[0]);                            \
  } while (0)

  QZ_NEXT();

  // ---- Control flow ----
L_end:
  result = LogicResult::kEnd;
  goto done;
L_rungStart:
  power = rungPower;
  rung = static_cast<uint32_t>(ip[1]);
  ip += 2;
  QZ_NEXT();
L_suspend:
  rung = static_cast<uint32_t>(ip[1]);
  context.resumeWord = const_cast<CodeWord*>(ip + 2);
  result = LogicResult::kSuspended;
  goto done;
L_jump:
  ip = reinterpret_cast<const CodeWord*>(ip[1]);
  QZ_TRANSFER();
L_jumpLabel: {
  if (power == 0) {
    ip += 2;
    QZ_NEXT();
  }
  const CodeWord slot = SlotValue(ip[1]);
  target = slot != 0 ? reinterpret_cast<const CodeWord*>(slot) + kBlockHeaderWords : nullptr;
  if (watchdog.load(std::memory_order_relaxed) != 0) goto watchdogFault;
  if (slot == 0) goto invalidInstruction;
  ip = target;
  QZ_TRANSFER();
}
L_call:
  if (power == 0) {
    ip += 2;
    QZ_NEXT();
  }
  if (!returns.Push(reinterpret_cast<CodeWord>(ip + 2)) || !edgeTables.Push(edgeTable) ||
      !callTables.Push(callTable)) {
    faultCode = LogicFault::kStack;
    goto fault;
  }
  if (SlotValue(ip[1]) == 0) {
    faultCode = LogicFault::kInvalidInstruction;
    goto fault;
  }
  ip = reinterpret_cast<const CodeWord*>(SlotValue(ip[1]));
  rung = 0;
  QZ_TRANSFER();
L_udfbCall:
  if (power == 0) {
    ip += 4;
    QZ_NEXT();
  }
  edgeTable = ip[2];
  callTable = ip[3];
  if (!returns.Push(reinterpret_cast<CodeWord>(ip + 4)) || !edgeTables.Push(edgeTable) ||
      !callTables.Push(callTable)) {
    faultCode = LogicFault::kStack;
    goto fault;
  }
  if (SlotValue(ip[1]) == 0) {
    faultCode = LogicFault::kInvalidInstruction;
    goto fault;
  }
  ip = reinterpret_cast<const CodeWord*>(SlotValue(ip[1]));
  rung = 0;
  QZ_TRANSFER();
L_returnIf:
  if (power == 0) {
    ip += 1;
    QZ_NEXT();
  }
  goto L_return;
L_return: {
  CodeWord back = 0;
  CodeWord dropped = 0;
  if (!returns.Pop(&back) || !edgeTables.Pop(&dropped) || !callTables.Pop(&dropped)) {
    faultCode = LogicFault::kStack;
    goto fault;
  }
  reloadTables();
  ip = reinterpret_cast<const CodeWord*>(back);
  QZ_TRANSFER();
}
L_handlerReturn: {
  if (SystemBoolIsTrue(s, SystemRow::kFault)) {
    result = LogicResult::kStopRequest;
    goto done;
  }
  CodeWord continuation = 0;
  if (!returns.Pop(&continuation)) {
    faultCode = LogicFault::kStack;
    goto fault;
  }
  // The handler's own return took its frame's tables off the stacks and reloaded the registers with the
  // faulting code's tables, which stay on the stacks: nothing to put back.
  context.inHandler = 0;
  rung = static_cast<uint32_t>(GetSystemDInt(s, SystemRow::kFaultRung));
  ip = reinterpret_cast<const CodeWord*>(continuation);
  QZ_TRANSFER();
}

  // ---- Contacts and coils ----
L_link:
  ip += 2;
  QZ_NEXT();
L_powerRestore:
  power = 1;
  ip += 1;
  QZ_NEXT();
L_contact:
  // Branch-free: the operand is always a Bool, so reading it when power is 0 is harmless.
  power = OpenContact(power, BoolAt(ip[1])->GetRaw());
  ip += 2;
  QZ_NEXT();
L_contactNot:
  power = ClosedContact(power, BoolAt(ip[1])->GetRaw());
  ip += 2;
  QZ_NEXT();
L_contactRun: {
  // Direct loop only: the head of n contacts in series, [11 or 12, Bool] each, and with the coil mark
  // the coil [15, Bool] behind them. Up to four at a time without a branch on the count or the kinds.
  const CodeWord head = ip[0];
  uint32_t n = static_cast<uint32_t>(head >> kPreparedRunShift) & kPreparedRunLimit;
  for (; n > 4; n -= 4) {
    power = ContactSeries4(ip, 4, power);
    ip += 8;
  }
  power = ContactSeries4(ip, n, power);
  ip += 2 * n;
  if ((head & kPreparedCoilMark) != 0) {
    StoreCoil(BoolAt(ip[1]), power);
    ip += 2;
  }
  QZ_NEXT();
}
  // Direct loop only: a rung's whole network, one handler per shape (RunNetwork). A label's two digits
  // are its shape in octal (L_network_12 is shape 012, that is 10).
#define QZ_NETWORK(n)                                          \
  L_network_##n : ip = RunNetwork<0##n>(ip, rungPower, power, rung); \
  QZ_NEXT();
#define QZ_NETWORK8(n) QZ_NETWORK(n##0) QZ_NETWORK(n##1) QZ_NETWORK(n##2) QZ_NETWORK(n##3) \
  QZ_NETWORK(n##4) QZ_NETWORK(n##5) QZ_NETWORK(n##6) QZ_NETWORK(n##7)
  QZ_NETWORK8(0)
  QZ_NETWORK8(1)
  QZ_NETWORK8(2)
  QZ_NETWORK8(3)
  QZ_NETWORK8(4)
  QZ_NETWORK8(5)
  QZ_NETWORK8(6)
  QZ_NETWORK8(7)
#undef QZ_NETWORK8
#undef QZ_NETWORK
L_rungSteps: {
  // Direct loop only: a rung start whose next instructions are contacts, coils, branch steps (plain and
  // fused), comparison contacts and edge contacts with their own cells (IsRungStep), in any order. They run here one after
  // the other, each as its own handler runs it, chosen by tests on its opcode rather than by a jump
  // through its word; the first instruction of another kind (or the next rung start) runs from its word.
  power = rungPower;
  rung = static_cast<uint32_t>(ip[1]);
  ip += 2;
  for (;;) {
    const uint32_t step = static_cast<uint32_t>(ip[0] >> kPreparedOpcodeShift) & 0x1FFu;
    if (step == op::kContact) {
      power = OpenContact(power, BoolAt(ip[1])->GetRaw());
      ip += 2;
    } else if (step == op::kContactNot) {
      power = ClosedContact(power, BoolAt(ip[1])->GetRaw());
      ip += 2;
    } else if (step >= op::kCoil && step <= op::kCoilReset) {
      CoilStep(ip, power);
      ip += 2;
    } else if (step >= op::kCmpEq && step <= op::kCmpEq + 11) {
      if (power != 0 && !CompareHolds(step, ip)) power = 0;
      ip += 3;
    } else if (step == op::kBranchOpen) {
      *CellAt(ip[1]) = power;
      ip += 2;
    } else if (step == op::kBranchNext) {
      power = NextBranch(CellAt(ip[1]), power);
      ip += 2;
    } else if (step == op::kBranchClose) {
      power = CloseBranch(CellAt(ip[1]), power);
      ip += 2;
    } else if (step == op::kEdgeRise || step == op::kEdgeFall) {
      power = EdgeContact(step == op::kEdgeRise, CellAt(ip[3]), ValueWordAt(ip[2]), power);
      ip += 4;
    } else if (step >= op::kOpenContact && step <= op::kNextCloseCoilNot) {
      power = FusedStep(step, CellAt(ip[1]), BoolAt(ip[2]), power);
      ip += 3;
    } else {
      break;
    }
  }
  QZ_NEXT();
}
L_coil:
  StoreCoil(BoolAt(ip[1]), power);
  ip += 2;
  QZ_NEXT();
L_coilNot:
  StoreCoil(BoolAt(ip[1]), power == 0 ? 1 : 0);
  ip += 2;
  QZ_NEXT();
L_coilSet:
  if (power != 0) StoreCoil(BoolAt(ip[1]), 1);
  ip += 2;
  QZ_NEXT();
L_coilReset:
  if (power != 0) StoreCoil(BoolAt(ip[1]), 0);
  ip += 2;
  QZ_NEXT();

  // ---- Edge contacts: [op, id, variable, cell] / [op, id, variable, n] ----
L_bodyEdge:
  // Only code that runs with an instance's edge table can name its cells.
  if (edgeTable == 0) goto invalidInstruction;
  goto L_edge;
L_edge: {
  QZ_OPCODE();
  uint32_t* cell = (opcode == op::kEdgeRise || opcode == op::kEdgeFall)
                       ? CellAt(ip[3])
                       : CellAt(reinterpret_cast<const CodeWord*>(edgeTable)[ip[3]]);
  power = EdgeContact(opcode == op::kEdgeRise || opcode == op::kBodyEdgeRise, cell, ValueWordAt(ip[2]), power);
  ip += 4;
  QZ_NEXT();
}

  // ---- Comparison contacts: [op, a, b] ----
// One handler per comparison: the power stays only when the comparison holds. The DReal forms keep
// the power on unordered operands exactly where the negated opposite comparison is false.
#define QZ_COMPARE(label, keep)  \
  label:                         \
  if (power != 0 && !(keep)) power = 0; \
  ip += 3;                       \
  QZ_NEXT();
  QZ_COMPARE(L_cmp19, DIntAt(ip[1]) == DIntAt(ip[2]))
  QZ_COMPARE(L_cmp20, !(DRealAt(ip[1]) != DRealAt(ip[2])))
  QZ_COMPARE(L_cmp21, DIntAt(ip[1]) != DIntAt(ip[2]))
  QZ_COMPARE(L_cmp22, !(DRealAt(ip[1]) == DRealAt(ip[2])))
  QZ_COMPARE(L_cmp23, DIntAt(ip[1]) <= DIntAt(ip[2]))
  QZ_COMPARE(L_cmp24, !(DRealAt(ip[1]) > DRealAt(ip[2])))
  QZ_COMPARE(L_cmp25, DIntAt(ip[1]) < DIntAt(ip[2]))
  QZ_COMPARE(L_cmp26, !(DRealAt(ip[1]) >= DRealAt(ip[2])))
  QZ_COMPARE(L_cmp27, DIntAt(ip[1]) > DIntAt(ip[2]))
  QZ_COMPARE(L_cmp28, !(DRealAt(ip[1]) <= DRealAt(ip[2])))
  QZ_COMPARE(L_cmp29, DIntAt(ip[1]) >= DIntAt(ip[2]))
  QZ_COMPARE(L_cmp30, !(DRealAt(ip[1]) < DRealAt(ip[2])))
#undef QZ_COMPARE

  // ---- Branches: [op, cell] ----
L_branchOpen:
  *CellAt(ip[1]) = power;
  ip += 2;
  QZ_NEXT();
L_branchNext:
  power = NextBranch(CellAt(ip[1]), power);
  ip += 2;
  QZ_NEXT();
L_branchClose:
  power = CloseBranch(CellAt(ip[1]), power);
  ip += 2;
  QZ_NEXT();

  // ---- Fused branch steps: [op, cell, Bool]; the commonest ones have their own entries ----
L_openContact:
  power = FusedStep(op::kOpenContact, CellAt(ip[1]), BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();
L_openContactNot:
  power = FusedStep(op::kOpenContactNot, CellAt(ip[1]), BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();
L_closeContact:
  power = FusedStep(op::kCloseContact, CellAt(ip[1]), BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();
L_closeContactNot:
  power = FusedStep(op::kCloseContactNot, CellAt(ip[1]), BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();
L_openCoil:
  power = FusedStep(op::kOpenCoil, CellAt(ip[1]), BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();
L_closeCoil:
  power = FusedStep(op::kCloseCoil, CellAt(ip[1]), BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();
L_fused:
  QZ_OPCODE();
  power = FusedStep(static_cast<uint32_t>(opcode), CellAt(ip[1]), BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();

  // ---- Family instructions ----
L_family: {
  QZ_OPCODE();
  // Prepared code never names an unassigned opcode here: preparation sent those to the invalid exit.
  const FamilyInstruction family = (!kDirect && IsUnassignedOpcode(opcode))
                                       ? nullptr
                                       : GetFamilyInstruction(static_cast<uint32_t>(opcode));
  if (family == nullptr) goto invalidInstruction;
  FamilyFrame frame{ip,
                    power,
                    reinterpret_cast<const CodeWord*>(edgeTable),
                    reinterpret_cast<const CodeWord*>(callTable),
                    0,
                    faultDetail,
                    &context,
                    &s,
                    overflow,
                    scanCount,
                    scanTime,
                    true};
  familyStep = family(frame);
  ip = frame.ip;
  power = frame.power;
  faultDetail = frame.faultDetail;
  familyFault = frame.faultCode;
  goto familyAfter;
}

  // ---- Family instructions of prepared code: one call site per opcode ----
  // Each family opcode has its own copy of the call and of the jump to the next instruction, so that
  // the processor predicts every site's call and jump on their own. Only the direct loop comes here.
#define QZ_FAMILY_SITE(n)                                                                       \
  L_family_##n : {                                                                              \
    const FamilyInstruction family = families[n];                                               \
    if (family == nullptr) goto invalidInstruction;                                             \
    siteFrame.ip = ip;                                                                          \
    siteFrame.power = power;                                                                    \
    siteFrame.edgeTable = reinterpret_cast<const CodeWord*>(edgeTable);                         \
    siteFrame.callTable = reinterpret_cast<const CodeWord*>(callTable);                         \
    siteFrame.faultCode = 0;                                                                    \
    siteFrame.faultDetail = faultDetail;                                                        \
    familyStep = family(siteFrame);                                                             \
    ip = siteFrame.ip;                                                                          \
    power = siteFrame.power;                                                                    \
    faultDetail = siteFrame.faultDetail;                                                        \
    if (familyStep == FamilyStep::kNext && isHandler(ip[0])) {                                  \
      goto* reinterpret_cast<void*>(ip[0] & kHandlerAddressMask);                               \
    }                                                                                           \
    familyFault = siteFrame.faultCode;                                                          \
    goto familyAfter;                                                                           \
  }
  QZ_FAMILY_SITE(31)
  QZ_FAMILY_SITE(32)
  QZ_FAMILY_SITE(33)
  QZ_FAMILY_SITE(34)
  QZ_FAMILY_SITE(35)
  QZ_FAMILY_SITE(36)
  QZ_FAMILY_SITE(37)
  QZ_FAMILY_SITE(38)
  QZ_FAMILY_SITE(39)
  QZ_FAMILY_SITE(40)
  QZ_FAMILY_SITE(41)
  QZ_FAMILY_SITE(42)
  QZ_FAMILY_SITE(43)
  QZ_FAMILY_SITE(44)
  QZ_FAMILY_SITE(45)
  QZ_FAMILY_SITE(46)
  QZ_FAMILY_SITE(47)
  QZ_FAMILY_SITE(48)
  QZ_FAMILY_SITE(49)
  QZ_FAMILY_SITE(50)
  QZ_FAMILY_SITE(51)
  QZ_FAMILY_SITE(52)
  QZ_FAMILY_SITE(53)
  QZ_FAMILY_SITE(54)
  QZ_FAMILY_SITE(55)
  QZ_FAMILY_SITE(56)
  QZ_FAMILY_SITE(57)
  QZ_FAMILY_SITE(58)
  QZ_FAMILY_SITE(59)
  QZ_FAMILY_SITE(60)
  QZ_FAMILY_SITE(61)
  QZ_FAMILY_SITE(62)
  QZ_FAMILY_SITE(63)
  QZ_FAMILY_SITE(64)
  QZ_FAMILY_SITE(65)
  QZ_FAMILY_SITE(66)
  QZ_FAMILY_SITE(67)
  QZ_FAMILY_SITE(68)
  QZ_FAMILY_SITE(69)
  QZ_FAMILY_SITE(70)
  QZ_FAMILY_SITE(71)
  QZ_FAMILY_SITE(72)
  QZ_FAMILY_SITE(73)
  QZ_FAMILY_SITE(74)
  QZ_FAMILY_SITE(75)
  QZ_FAMILY_SITE(76)
  QZ_FAMILY_SITE(77)
  QZ_FAMILY_SITE(78)
  QZ_FAMILY_SITE(79)
  QZ_FAMILY_SITE(80)
  QZ_FAMILY_SITE(81)
  QZ_FAMILY_SITE(82)
  QZ_FAMILY_SITE(83)
  QZ_FAMILY_SITE(84)
  QZ_FAMILY_SITE(85)
  QZ_FAMILY_SITE(86)
  QZ_FAMILY_SITE(87)
  QZ_FAMILY_SITE(88)
  QZ_FAMILY_SITE(89)
  QZ_FAMILY_SITE(90)
  QZ_FAMILY_SITE(91)
  QZ_FAMILY_SITE(92)
  QZ_FAMILY_SITE(95)
  QZ_FAMILY_SITE(96)
  QZ_FAMILY_SITE(97)
  QZ_FAMILY_SITE(98)
  QZ_FAMILY_SITE(99)
  QZ_FAMILY_SITE(100)
  QZ_FAMILY_SITE(101)
  QZ_FAMILY_SITE(102)
  QZ_FAMILY_SITE(103)
  QZ_FAMILY_SITE(104)
  QZ_FAMILY_SITE(105)
  QZ_FAMILY_SITE(106)
  QZ_FAMILY_SITE(107)
  QZ_FAMILY_SITE(108)
  QZ_FAMILY_SITE(109)
  QZ_FAMILY_SITE(110)
  QZ_FAMILY_SITE(127)
  QZ_FAMILY_SITE(128)
  QZ_FAMILY_SITE(129)
  QZ_FAMILY_SITE(130)
  QZ_FAMILY_SITE(131)
  QZ_FAMILY_SITE(132)
  QZ_FAMILY_SITE(133)
  QZ_FAMILY_SITE(135)
  QZ_FAMILY_SITE(137)
  QZ_FAMILY_SITE(138)
  QZ_FAMILY_SITE(139)
  QZ_FAMILY_SITE(140)
  QZ_FAMILY_SITE(141)
  QZ_FAMILY_SITE(142)
  QZ_FAMILY_SITE(143)
  QZ_FAMILY_SITE(144)
  QZ_FAMILY_SITE(145)
  QZ_FAMILY_SITE(146)
  QZ_FAMILY_SITE(147)
  QZ_FAMILY_SITE(148)
  QZ_FAMILY_SITE(149)
  QZ_FAMILY_SITE(150)
  QZ_FAMILY_SITE(151)
  QZ_FAMILY_SITE(152)
  QZ_FAMILY_SITE(153)
  QZ_FAMILY_SITE(154)
  QZ_FAMILY_SITE(155)
  QZ_FAMILY_SITE(156)
  QZ_FAMILY_SITE(157)
  QZ_FAMILY_SITE(158)
  QZ_FAMILY_SITE(159)
  QZ_FAMILY_SITE(160)
  QZ_FAMILY_SITE(161)
  QZ_FAMILY_SITE(162)
  QZ_FAMILY_SITE(163)
  QZ_FAMILY_SITE(164)
  QZ_FAMILY_SITE(165)
  QZ_FAMILY_SITE(166)
  QZ_FAMILY_SITE(167)
  QZ_FAMILY_SITE(168)
  QZ_FAMILY_SITE(169)
  QZ_FAMILY_SITE(170)
  QZ_FAMILY_SITE(171)
  QZ_FAMILY_SITE(172)
  QZ_FAMILY_SITE(173)
  QZ_FAMILY_SITE(174)
  QZ_FAMILY_SITE(175)
  QZ_FAMILY_SITE(176)
  QZ_FAMILY_SITE(177)
  QZ_FAMILY_SITE(178)
  QZ_FAMILY_SITE(179)
  QZ_FAMILY_SITE(180)
  QZ_FAMILY_SITE(181)
  QZ_FAMILY_SITE(182)
  QZ_FAMILY_SITE(183)
  QZ_FAMILY_SITE(184)
  QZ_FAMILY_SITE(185)
  QZ_FAMILY_SITE(186)
  QZ_FAMILY_SITE(187)
  QZ_FAMILY_SITE(188)
  QZ_FAMILY_SITE(189)
  QZ_FAMILY_SITE(190)
  QZ_FAMILY_SITE(191)
  QZ_FAMILY_SITE(192)
  QZ_FAMILY_SITE(193)
  QZ_FAMILY_SITE(194)
  QZ_FAMILY_SITE(195)
  QZ_FAMILY_SITE(196)
  QZ_FAMILY_SITE(197)
  QZ_FAMILY_SITE(198)
  QZ_FAMILY_SITE(199)
  QZ_FAMILY_SITE(200)
  QZ_FAMILY_SITE(201)
  QZ_FAMILY_SITE(202)
  QZ_FAMILY_SITE(203)
  QZ_FAMILY_SITE(204)
  QZ_FAMILY_SITE(205)
  QZ_FAMILY_SITE(206)
  QZ_FAMILY_SITE(207)
  QZ_FAMILY_SITE(208)
  QZ_FAMILY_SITE(209)
  QZ_FAMILY_SITE(210)
  QZ_FAMILY_SITE(211)
  QZ_FAMILY_SITE(212)
  QZ_FAMILY_SITE(213)
  QZ_FAMILY_SITE(214)
  QZ_FAMILY_SITE(215)
  QZ_FAMILY_SITE(216)
  QZ_FAMILY_SITE(217)
  QZ_FAMILY_SITE(218)
  QZ_FAMILY_SITE(219)
  QZ_FAMILY_SITE(220)
  QZ_FAMILY_SITE(221)
  QZ_FAMILY_SITE(222)
  QZ_FAMILY_SITE(223)
  QZ_FAMILY_SITE(224)
  QZ_FAMILY_SITE(225)
  QZ_FAMILY_SITE(226)
  QZ_FAMILY_SITE(227)
  QZ_FAMILY_SITE(228)
  QZ_FAMILY_SITE(229)
  QZ_FAMILY_SITE(230)
  QZ_FAMILY_SITE(231)
  QZ_FAMILY_SITE(232)
  QZ_FAMILY_SITE(233)
  QZ_FAMILY_SITE(234)
  QZ_FAMILY_SITE(235)
  QZ_FAMILY_SITE(236)
  QZ_FAMILY_SITE(237)
  QZ_FAMILY_SITE(238)
  QZ_FAMILY_SITE(239)
  QZ_FAMILY_SITE(240)
  QZ_FAMILY_SITE(241)
  QZ_FAMILY_SITE(242)
  QZ_FAMILY_SITE(243)
  QZ_FAMILY_SITE(244)
  QZ_FAMILY_SITE(245)
  QZ_FAMILY_SITE(246)
  QZ_FAMILY_SITE(247)
  QZ_FAMILY_SITE(248)
  QZ_FAMILY_SITE(249)
  QZ_FAMILY_SITE(250)
  QZ_FAMILY_SITE(251)
  QZ_FAMILY_SITE(252)
  QZ_FAMILY_SITE(253)
  QZ_FAMILY_SITE(254)
  QZ_FAMILY_SITE(255)
  QZ_FAMILY_SITE(258)
  QZ_FAMILY_SITE(260)
  QZ_FAMILY_SITE(261)
  QZ_FAMILY_SITE(262)
  QZ_FAMILY_SITE(263)
  QZ_FAMILY_SITE(264)
  QZ_FAMILY_SITE(265)
  QZ_FAMILY_SITE(266)
  QZ_FAMILY_SITE(267)
  QZ_FAMILY_SITE(268)
  QZ_FAMILY_SITE(269)
  QZ_FAMILY_SITE(270)
  QZ_FAMILY_SITE(271)
  QZ_FAMILY_SITE(272)
  QZ_FAMILY_SITE(273)
  QZ_FAMILY_SITE(274)
  QZ_FAMILY_SITE(275)
  QZ_FAMILY_SITE(276)
  QZ_FAMILY_SITE(277)
  QZ_FAMILY_SITE(278)
  QZ_FAMILY_SITE(279)
  QZ_FAMILY_SITE(280)
  QZ_FAMILY_SITE(281)
  QZ_FAMILY_SITE(282)
  QZ_FAMILY_SITE(283)
  QZ_FAMILY_SITE(284)
  QZ_FAMILY_SITE(285)
  QZ_FAMILY_SITE(286)
  QZ_FAMILY_SITE(287)
  QZ_FAMILY_SITE(288)
  QZ_FAMILY_SITE(289)
  QZ_FAMILY_SITE(290)
  QZ_FAMILY_SITE(291)
  QZ_FAMILY_SITE(292)
  QZ_FAMILY_SITE(293)
  QZ_FAMILY_SITE(294)
#undef QZ_FAMILY_SITE

  // ---- Family instructions that prepared code runs in place ----
  // The commonest arithmetic, move, load/store and comparison instructions, executed here exactly as
  // their family entries do (same operands read, same stores, same faults and fault detail), without the
  // call and its frame. Only the direct loop comes here (its handler table names them); while a family entry is
  // replaced, runs go through the reference loop, which calls the table.
#define QZ_CLEAR_OVERFLOW()                           \
  do {                                                \
    if (overflow != nullptr) {                        \
      if (overflow->GetForcedFlag() != 0) {           \
        overflow->SetForced(0);                       \
      } else {                                        \
        overflow->SetValue(0);                        \
      }                                               \
    }                                                 \
  } while (0)
#define QZ_ARITHMETIC_FAULT(detail)                   \
  do {                                                \
    if ((detail) != nullptr) faultDetail = (detail);  \
    faultCode = LogicFault::kArithmetic;              \
    goto fault;                                       \
  } while (0)
  // [op, a, b, c]: c := a (op) b; `ok` computes r_ and answers whether it is in range. A divider faults
  // on a zero divisor first.
#define QZ_DINT_ARITHMETIC(label, divides, ok)                    \
  label : {                                                       \
    if (power != 0) {                                             \
      const int32_t a_ = DIntOf(ip[1])->GetValue();               \
      const int32_t b_ = DIntOf(ip[2])->GetValue();               \
      if ((divides) && b_ == 0) QZ_ARITHMETIC_FAULT(DIntOf(ip[2])); \
      int32_t r_ = 0;                                             \
      if (!(ok)) QZ_ARITHMETIC_FAULT(DIntOf(ip[3]));              \
      DIntOf(ip[3])->SetValue(r_);                                \
      QZ_CLEAR_OVERFLOW();                                        \
    }                                                             \
    ip += 4;                                                      \
    QZ_NEXT();                                                    \
  }
#define QZ_DREAL_BINARY(label, expression)                   \
  label : {                                                  \
    if (power != 0) {                                        \
      const double a_ = DRealOf(ip[1])->GetValue();          \
      const double b_ = DRealOf(ip[2])->GetValue();          \
      DRealOf(ip[3])->SetValue(expression);                  \
      QZ_CLEAR_OVERFLOW();                                   \
    }                                                        \
    ip += 4;                                                 \
    QZ_NEXT();                                               \
  }
  QZ_DINT_ARITHMETIC(L_addDInt, false, DIntAdd(a_, b_, &r_))
  QZ_DINT_ARITHMETIC(L_subDInt, false, DIntSubtract(a_, b_, &r_))
  QZ_DINT_ARITHMETIC(L_mulDInt, false, DIntMultiply(a_, b_, &r_))
  QZ_DINT_ARITHMETIC(L_divDInt, true, DIntQuotient(a_, b_, &r_) == DivideStatus::kOk)
  QZ_DINT_ARITHMETIC(L_modDInt, true, DIntRemainder(a_, b_, &r_) == DivideStatus::kOk)
  QZ_DREAL_BINARY(L_addDReal, a_ + b_)
  QZ_DREAL_BINARY(L_subDReal, a_ - b_)
  QZ_DREAL_BINARY(L_mulDReal, a_ * b_)
L_divDReal: {
  if (power != 0) {
    const double b = DRealOf(ip[2])->GetValue();
    if (b == 0.0) QZ_ARITHMETIC_FAULT(DRealOf(ip[2]));
    DRealOf(ip[3])->SetValue(DRealOf(ip[1])->GetValue() / b);
    QZ_CLEAR_OVERFLOW();
  }
  ip += 4;
  QZ_NEXT();
}
  // [op, v]: v := v + 1 or v - 1.
#define QZ_STEP(label, delta)                                         \
  label : {                                                           \
    if (power != 0) {                                                 \
      DIntVariable* v_ = DIntOf(ip[1]);                               \
      int32_t r_ = 0;                                                 \
      if (!DIntAdd(v_->GetValue(), delta, &r_)) QZ_ARITHMETIC_FAULT(nullptr); \
      v_->SetValue(r_);                                               \
      QZ_CLEAR_OVERFLOW();                                            \
    }                                                                 \
    ip += 2;                                                          \
    QZ_NEXT();                                                        \
  }
  QZ_STEP(L_increment, 1)
  QZ_STEP(L_decrement, -1)
#undef QZ_STEP
#undef QZ_DREAL_BINARY
#undef QZ_DINT_ARITHMETIC
#undef QZ_ARITHMETIC_FAULT

  // Ladder moves and conversions, [op, source, destination]; `gate` tells whether power 0 skips them.
#define QZ_MOVE(label, gate, statement) \
  label:                                \
  if (!(gate) || power != 0) {          \
    statement;                          \
  }                                     \
  ip += 3;                              \
  QZ_NEXT();
  QZ_MOVE(L_moveDInt, true, DIntOf(ip[2])->CopyFrom(*DIntOf(ip[1])))
  QZ_MOVE(L_moveDReal, true, DRealOf(ip[2])->CopyFrom(*DRealOf(ip[1])))
  QZ_MOVE(L_dintToDReal, true, DRealOf(ip[2])->SetValue(static_cast<double>(DIntOf(ip[1])->GetValue())))
  QZ_MOVE(L_dintToDRealAlways, false, DRealOf(ip[2])->SetValue(static_cast<double>(DIntOf(ip[1])->GetValue())))
  QZ_MOVE(L_drealToDInt, true, DIntOf(ip[2])->SetValue(DoubleToDInt(DRealOf(ip[1])->GetValue())))
  QZ_MOVE(L_drealToDIntAlways, false, DIntOf(ip[2])->SetValue(DoubleToDInt(DRealOf(ip[1])->GetValue())))
  QZ_MOVE(L_moveDRealToDInt, true, DIntOf(ip[2])->SetValue(DoubleToDInt(DRealOf(ip[1])->GetValue()));
          QZ_CLEAR_OVERFLOW())
#undef QZ_MOVE

  // Instruction-list loads and stores, [op, operand 1, operand 2, unused]: `to` := f(`from`) while the
  // power flag is nonzero, and then the power flag is 1 where `powerOne` says so.
#define QZ_LOAD(label, powerOne, statement) \
  label:                                    \
  if (power != 0) {                         \
    statement;                              \
    if (powerOne) power = 1;                \
  }                                         \
  ip += 4;                                  \
  QZ_NEXT();
  QZ_LOAD(L_loadBool, true, BoolAt(ip[2])->CopyFrom(*BoolAt(ip[1])))
  QZ_LOAD(L_loadDInt, true, DIntOf(ip[2])->CopyFrom(*DIntOf(ip[1])))
  QZ_LOAD(L_loadDReal, true, DRealOf(ip[2])->CopyFrom(*DRealOf(ip[1])))
  QZ_LOAD(L_loadBoolInverted, true, BoolAt(ip[2])->SetValue(ValueWordAt(ip[1]) == 0 ? 1u : 0u))
  QZ_LOAD(L_loadDIntNegated, true, DIntOf(ip[2])->SetValue(WrappingNegate(DIntOf(ip[1])->GetValue())))
  QZ_LOAD(L_loadDRealNegated, true, DRealOf(ip[2])->SetValue(DRealOf(ip[1])->GetValue() * -1.0))
  QZ_LOAD(L_storeBool, false, BoolAt(ip[1])->CopyFrom(*BoolAt(ip[2])))
  QZ_LOAD(L_storeDInt, false, DIntOf(ip[1])->CopyFrom(*DIntOf(ip[2])))
  QZ_LOAD(L_storeDReal, false, DRealOf(ip[1])->CopyFrom(*DRealOf(ip[2])))
  QZ_LOAD(L_storeBoolInverted, false, BoolAt(ip[1])->SetValue(ValueWordAt(ip[2]) == 0 ? 1u : 0u))
  QZ_LOAD(L_storeDIntNegated, true, DIntOf(ip[1])->SetValue(WrappingNegate(DIntOf(ip[2])->GetValue())))
  QZ_LOAD(L_storeDRealNegated, true, DRealOf(ip[1])->SetValue(DRealOf(ip[2])->GetValue() * -1.0))
#undef QZ_LOAD

  // Logic and comparison into a Bool, [op, a, b, result]: the result is 0 or 1.
#define QZ_LOGIC(label, expression)                             \
  label:                                                        \
  if (power != 0) BoolAt(ip[3])->SetValue((expression) ? 1u : 0u); \
  ip += 4;                                                      \
  QZ_NEXT();
#define QZ_TRUTH(n) (ValueWordAt(ip[n]) != 0 ? 1u : 0u)
#define QZ_WORD(n) static_cast<int32_t>(ValueWordAt(ip[n]))
  QZ_LOGIC(L_and, (QZ_TRUTH(1) & QZ_TRUTH(2)) != 0)
  QZ_LOGIC(L_andNot, QZ_TRUTH(1) == 1 && QZ_TRUTH(2) == 0)
  QZ_LOGIC(L_or, (QZ_TRUTH(1) | QZ_TRUTH(2)) != 0)
  QZ_LOGIC(L_orNot, QZ_TRUTH(1) == 1 || QZ_TRUTH(2) == 0)
  QZ_LOGIC(L_xor, QZ_TRUTH(1) != QZ_TRUTH(2))
  QZ_LOGIC(L_xorNot, QZ_TRUTH(1) == QZ_TRUTH(2))
  QZ_LOGIC(L_eqBool, QZ_TRUTH(1) == QZ_TRUTH(2))
  QZ_LOGIC(L_neBool, QZ_TRUTH(1) != QZ_TRUTH(2))
  QZ_LOGIC(L_eqDInt, QZ_WORD(1) == QZ_WORD(2))
  QZ_LOGIC(L_neDInt, QZ_WORD(1) != QZ_WORD(2))
  QZ_LOGIC(L_gtDInt, QZ_WORD(1) > QZ_WORD(2))
  QZ_LOGIC(L_geDInt, QZ_WORD(1) >= QZ_WORD(2))
  QZ_LOGIC(L_ltDInt, QZ_WORD(1) < QZ_WORD(2))
  QZ_LOGIC(L_leDInt, QZ_WORD(1) <= QZ_WORD(2))
  QZ_LOGIC(L_eqDReal, DRealAt(ip[1]) == DRealAt(ip[2]))
  QZ_LOGIC(L_neDReal, !(DRealAt(ip[1]) == DRealAt(ip[2])))
  QZ_LOGIC(L_gtDReal, !(DRealAt(ip[1]) <= DRealAt(ip[2])))
  QZ_LOGIC(L_geDReal, !(DRealAt(ip[1]) < DRealAt(ip[2])))
  QZ_LOGIC(L_ltDReal, !(DRealAt(ip[1]) >= DRealAt(ip[2])))
  QZ_LOGIC(L_leDReal, !(DRealAt(ip[1]) > DRealAt(ip[2])))
#undef QZ_WORD
#undef QZ_TRUTH
#undef QZ_LOGIC
L_notInPlace:
  if (power != 0) BoolAt(ip[1])->SetValue(ValueWordAt(ip[1]) == 0 ? 1u : 0u);
  ip += 4;
  QZ_NEXT();
#undef QZ_CLEAR_OVERFLOW
familyAfter:
  // Where a family instruction left the run: the next instruction, a taken jump (the watchdog test) or
  // a fault.
  if (familyStep == FamilyStep::kNext) QZ_TRANSFER();
  if (familyStep == FamilyStep::kJump) {
    if (watchdog.load(std::memory_order_relaxed) != 0) {
      target = ip;
      goto watchdogFault;
    }
    QZ_TRANSFER();
  }
  faultCode = familyFault;
  goto fault;

fault:
  // The common exit: the instruction pointer is still on the faulting instruction.
  RecordLogicFault(s, faultCode, rung, ip, faultDetail);
  if (context.inHandler != 0) {
    SetSystemDInt(s, SystemRow::kFaultCode, LogicFault::kInErrorHandler);
    result = LogicResult::kFault;
    goto done;
  }
  if (faultCode == LogicFault::kArithmetic || faultCode == LogicFault::kBcd) {
    const bool hasHandler = context.errorHandlerEntry != nullptr;
    const bool stopOnMinor = SystemBoolIsTrue(s, SystemRow::kFaultOnMinor);
    if (stopOnMinor && !hasHandler) {
      result = LogicResult::kStopRequest;
      goto done;
    }
    if (s.database != nullptr) s.database->SetStatusBits(0x202);
    if (BoolVariable* fault = SystemBool(s, SystemRow::kFault)) {
      if (BoolVariable* onMinor = SystemBool(s, SystemRow::kFaultOnMinor)) {
        fault->CopyFrom(*onMinor);
      } else {
        fault->SetValue(0);
      }
    }
    ip = SkipOutputConversion(ip, ip + MinorFaultSkip(OpcodeOfWord(ip[0])));
    if (!hasHandler) QZ_TRANSFER();
    // Into the ErrorHandler: it returns to the continuation through the handler-return word, and runs
    // with the faulting code's tables as a frame of its own.
    context.inHandler = 1;
    if (!returns.Push(reinterpret_cast<CodeWord>(ip)) ||
        !returns.Push(reinterpret_cast<CodeWord>(context.HandlerReturnProgram())) || !edgeTables.Push(edgeTable) ||
        !callTables.Push(callTable)) {
      SetSystemDInt(s, SystemRow::kFaultCode, LogicFault::kStack);
      ReportFaultText(s, LogicFault::kStack, __LINE__);
      result = LogicResult::kFault;
      goto done;
    }
    ip = context.errorHandlerEntry;
    QZ_TRANSFER();
  }
  ReportFaultText(s, faultCode, __LINE__);
  result = LogicResult::kFault;
  goto done;

invalidInstruction:
  // Recorded directly: no position, no event-log entry.
  SetSystemDInt(s, SystemRow::kFaultCode,
                context.inHandler != 0 ? LogicFault::kInErrorHandler : LogicFault::kInvalidInstruction);
  SetSystemDInt(s, SystemRow::kFaultRung, static_cast<int32_t>(rung));
  result = LogicResult::kFault;
  goto done;

watchdogFault:
  LogOf(s).ReportError(kModuleInterpreter, __LINE__, LogicFaultText(LogicFault::kWatchdog));
  RecordLogicFault(s, LogicFault::kWatchdog, rung, target, nullptr);
  if (context.inHandler != 0) SetSystemDInt(s, SystemRow::kFaultCode, LogicFault::kInErrorHandler);
  result = LogicResult::kFault;
  goto done;

handOff:
  r = Registers{ip, power, edgeTable, callTable, faultDetail, rung};
  return kHandOff;
#undef QZ_NEXT
#undef QZ_TRANSFER
#undef QZ_OPCODE
#undef isHandler

done:
  context.currentRung = rung;
  return result;
}

const void* const* DirectHandlers() {
  static const bool published = [] {
    static LogicContextBase* const none = new LogicContextBase();
    Registers r{};
    Run<true>(g_services, *none, r, 0, false);
    return true;
  }();
  (void)published;
  return g_directHandlers;
}

}  // namespace

bool IsDirectHandlerWord(CodeWord word) { return IsHandlerIn(DirectHandlers(), word); }

CodeWord PreparedOpcodeWord(uint32_t opcode) {
  if (opcode > kHighestInstructionOpcode) return opcode;
  const CodeWord handler = reinterpret_cast<CodeWord>(DirectHandlers()[opcode]);
  if ((handler & ~kHandlerAddressMask) != 0) return opcode;  // handlers out of reach: code stays plain
  return kPreparedMark | (static_cast<CodeWord>(opcode) << kPreparedOpcodeShift) | handler;
}

namespace {
// The instructions L_rungSteps runs itself.
bool IsRungStep(CodeWord opcode) {
  return opcode == op::kContact || opcode == op::kContactNot || (opcode >= op::kCoil && opcode <= op::kCoilReset) ||
         (opcode >= 19 && opcode <= 30) || opcode == op::kBranchOpen || opcode == op::kBranchNext ||
         opcode == op::kBranchClose || opcode == op::kEdgeRise || opcode == op::kEdgeFall ||
         (opcode >= op::kOpenContact && opcode <= op::kNextCloseCoilNot);
}
}  // namespace

bool PrepareCode(CodeWord* code, uint32_t length) {
  if (code == nullptr) return false;
  // Checked first, written after: code that cannot be walked stays as it is (the reference loop runs it
  // and faults where it always did).
  uint32_t at = 0;
  while (at < length) {
    const CodeWord word = code[at];
    if (IsPreparedWord(word) && !IsDirectHandlerWord(word)) return false;
    const CodeWord opcode = OpcodeOfWord(word);
    if (opcode > kHighestInstructionOpcode) return false;
    const uint32_t words = CodeLength(static_cast<uint32_t>(opcode));
    if (words == 0 || words > length - at) return false;
    if (!IsPreparedWord(PreparedOpcodeWord(static_cast<uint32_t>(opcode)))) return false;
    at += words;
  }
  at = 0;
  while (at < length) {
    const uint32_t opcode = static_cast<uint32_t>(OpcodeOfWord(code[at]));
    code[at] = PreparedOpcodeWord(opcode);
    at += CodeLength(opcode);
  }
  // Superinstructions: two or more contacts in series, or contacts and the coil right behind them, run
  // as one. Only the head word changes; the instructions behind it keep their own handlers, so a jump
  // into the run still executes it one by one, and every word still gives its own opcode back. A run
  // never leaves its rung: a rung start is neither contact nor coil.
  auto isContact = [&](uint32_t i) {
    const CodeWord opcode = OpcodeOfWord(code[i]);
    return opcode == op::kContact || opcode == op::kContactNot;
  };
  at = 0;
  while (at < length) {
    const uint32_t opcode = static_cast<uint32_t>(OpcodeOfWord(code[at]));
    if (!isContact(at)) {
      at += CodeLength(opcode);
      continue;
    }
    uint32_t n = 1;
    while (n < kPreparedRunLimit && at + 2 * n + 1 < length && isContact(at + 2 * n)) ++n;
    // A coil right behind the contacts is part of it (contact and coil).
    const bool coil = at + 2 * n + 1 < length && OpcodeOfWord(code[at + 2 * n]) == op::kCoil;
    if (n >= 2 || coil) {
      code[at] = (code[at] & ~kHandlerAddressMask) | (static_cast<CodeWord>(n) << kPreparedRunShift) |
                 (coil ? kPreparedCoilMark : 0) | reinterpret_cast<CodeWord>(DirectHandlers()[kContactRunEntry]);
    }
    at += 2 * n + (coil ? 2 : 0);
  }
  // Whole networks: a rung start followed by 1..4 contacts, at most one parallel branch of two paths of
  // 1..2 contacts each ([5], contacts, [6], contacts, [7], all on one cell, or the compiler's fused
  // form below, both steps on one cell: the network skips a branch that the series left without power),
  // and 1..2 coils of any kind; the rung start's word becomes the network's head (its fields in bits
  // 57..62). Like the runs, it ends inside its rung: a rung start is none of these instructions.
  constexpr CodeWord kNoOpcode = ~CodeWord{0};
  auto opcodeAt = [&](uint32_t i) -> CodeWord { return i + 1 < length ? OpcodeOfWord(code[i]) : kNoOpcode; };
  auto contactsAt = [&](uint32_t i, uint32_t limit) {
    uint32_t n = 0;
    while (n <= limit && (opcodeAt(i + 2 * n) == op::kContact || opcodeAt(i + 2 * n) == op::kContactNot)) ++n;
    return n;
  };
  auto isCoil = [](CodeWord opcode) { return opcode >= op::kCoil && opcode <= op::kCoilReset; };
  at = 0;
  while (at < length) {
    const uint32_t opcode = static_cast<uint32_t>(OpcodeOfWord(code[at]));
    const uint32_t words = CodeLength(opcode);
    if (opcode != op::kRungStart) {
      at += words;
      continue;
    }
    uint32_t i = at + 2;
    const uint32_t series = contactsAt(i, 4);
    i += 2 * series;
    bool branch = false;
    uint32_t upper = 1;
    uint32_t lower = 1;
    bool fits = series >= 1 && series <= 4;
    if (fits && opcodeAt(i) == op::kBranchOpen) {
      upper = contactsAt(i + 2, 2);
      const uint32_t next = i + 2 + 2 * upper;
      lower = contactsAt(next + 2, 2);
      const uint32_t close = next + 2 + 2 * lower;
      fits = upper >= 1 && upper <= 2 && lower >= 1 && lower <= 2 && opcodeAt(next) == op::kBranchNext &&
             opcodeAt(close) == op::kBranchClose && code[next + 1] == code[i + 1] && code[close + 1] == code[i + 1];
      branch = true;
      i = close + 2;
    }
    // Or the compiler's form of a two-path branch of a contact each ([111 or 112, cell, Bool], 0..1
    // contacts, [123 or 124, cell, Bool]): the shape's branch bit clear, its upper bit set, its lower bit
    // the contacts between the two steps.
    bool fused = false;
    uint32_t rest = 0;
    const auto fusedAt = [&](uint32_t k, CodeWord open) {
      return k + 2 < length && (OpcodeOfWord(code[k]) == open || OpcodeOfWord(code[k]) == open + 1);
    };
    if (fits && !branch && fusedAt(i, op::kOpenContact)) {
      rest = contactsAt(i + 3, 1);
      const uint32_t close = i + 3 + 2 * rest;
      if (rest <= 1 && fusedAt(close, op::kNextCloseContact) && code[close + 1] == code[i + 1]) {
        fused = true;
        i = close + 3;
      }
    }
    const uint32_t coils = isCoil(opcodeAt(i)) ? (isCoil(opcodeAt(i + 2)) ? 2 : 1) : 0;
    if (fused) {
      upper = 2;
      lower = rest + 1;
    }
    if (!(fits && coils != 0)) {
      // Otherwise, where the rung goes on with a step of a network: its steps in one handler.
      const CodeWord first = opcodeAt(at + 2);
      if (IsRungStep(first) && at + 2 + CodeLength(static_cast<uint32_t>(first)) <= length) {
        code[at] = (code[at] & ~kHandlerAddressMask) | reinterpret_cast<CodeWord>(DirectHandlers()[kRungStepsEntry]);
      }
    } else {
      const CodeWord shape = (static_cast<CodeWord>(series - 1) << kNetworkSeriesShift) |
                             (static_cast<CodeWord>(branch ? 1 : 0) << kNetworkBranchShift) |
                             (static_cast<CodeWord>(upper - 1) << kNetworkUpperShift) |
                             (static_cast<CodeWord>(lower - 1) << kNetworkLowerShift) |
                             (static_cast<CodeWord>(coils - 1) << kNetworkCoilShift);
      code[at] = (code[at] & ~(kHandlerAddressMask | (CodeWord{0x3F} << kPreparedRunShift))) | shape |
                 reinterpret_cast<CodeWord>(DirectHandlers()[kNetworkEntry + (shape >> kPreparedRunShift)]);
    }
    at += words;
  }
  return true;
}

bool PrepareBlock(CodeBlock* block) { return block != nullptr && PrepareCode(block->Code(), block->Length()); }

void PrepareContextBlocks(LogicContextBase& context) {
  for (UTListNode* node = context.Blocks().Head(); node != nullptr; node = node->next) {
    PrepareBlock(LogicContextBase::BlockOf(node));
  }
  context.SetBlocksPrepared(true);
}

void SetReferenceDispatchForTests(bool on) { g_referenceOnly.store(on, std::memory_order_relaxed); }

uint32_t ExecuteInstructions(LogicContextBase& context, const CodeWord* start, uint32_t rungPower) {
  return ExecuteInstructions(g_services, context, start, rungPower);
}

uint32_t ExecuteInstructions(const InterpreterServices& s, LogicContextBase& context, const CodeWord* start,
                             uint32_t rungPower) {
  Registers r{start, 1, 0, 0, nullptr, context.currentRung};
  // A replaced family entry must run: the reference loop calls every family instruction through the
  // table.
  const bool reference = g_referenceOnly.load(std::memory_order_relaxed) || FamilyEntriesReplaced();
  bool direct = !reference && IsDirectHandlerWord(start[0]);
  for (;;) {
    const uint32_t result = direct ? Run<true>(s, context, r, rungPower, false) : Run<false>(s, context, r, rungPower, reference);
    if (result != kHandOff) return result;
    direct = !direct;
  }
}


uint32_t RunLogic(LogicContextBase& context, const CodeWord* start, uint32_t rungPower) {
  return RunLogic(g_services, context, start, rungPower);
}

uint32_t RunLogic(const InterpreterServices& services, LogicContextBase& context, const CodeWord* start,
                  uint32_t rungPower) {
  if (!context.BlocksPrepared()) PrepareContextBlocks(context);
  context.inHandler = 0;
  context.returnStack.Push(reinterpret_cast<CodeWord>(context.endAddress));
  context.edgeTableStack.Push(0);
  context.callTableStack.Push(0);
  const uint32_t result = ExecuteInstructions(services, context, start, rungPower);
  context.ClearStacks();
  return result;
}

uint32_t LogicContext::RunMain() {
  if (mainEntry == nullptr) return LogicResult::kEnd;
  currentRung = 0;
  return RunLogic(*this, mainEntry, 1);
}

uint32_t LogicContext::RunFbdMain() {
  if (fbdMainEntry == nullptr) return LogicResult::kEnd;
  currentRung = 0;
  return RunLogic(*this, fbdMainEntry, 1);
}

}  // namespace control
