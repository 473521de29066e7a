// The interpreter's frame: dispatch, control flow, contacts, coils and branches, and the fault exits.
#include "control/logic/interpreter/interpreter.h"

#include <string>

#include "control/base/clock.h"
#include "control/base/error_record.h"
#include "control/base/event_log.h"
#include "control/logic/interpreter/instruction_families.h"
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
// The code address that a label slot holds (0 while unresolved).
inline CodeWord SlotValue(CodeWord slot) { return *reinterpret_cast<const CodeWord*>(slot); }

// A coil writes the value word itself when the Bool is not forced.
inline void StoreCoil(BoolVariable* b, uint32_t value) {
  if (b->GetForcedFlag() == 0) b->SetValue(value);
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
// The superinstruction of a run of contacts in series (see PrepareCode).
const void* g_contactRun = nullptr;
std::atomic<bool> g_referenceOnly{false};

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
  CodeWord edgeTable = r.edgeTable;
  CodeWord callTable = r.callTable;
  int32_t faultCode = 0;
  const void* faultDetail = r.faultDetail;
  uint32_t rung = r.rung;
  uint32_t result = LogicResult::kEnd;
  const CodeWord* target = nullptr;
  // The family instructions clear #OverFlow through this, looked up once per run (the database's system
  // variables do not change while logic runs).
  BoolVariable* const overflow = kDirect && ip == nullptr ? nullptr : SystemBool(s, SystemRow::kOverFlow);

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
      &&L_coilReset, &&L_compare, &&L_compare, &&L_compare, &&L_compare, &&L_compare,  // 18
      &&L_compare, &&L_compare, &&L_compare, &&L_compare, &&L_compare, &&L_compare,  // 24
      &&L_compare, &&L_family, &&L_family, &&L_family, &&L_family, &&L_family,  // 30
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

  if constexpr (kDirect) {
    if (ip == nullptr) {
      // The handlers prepared words name: unassigned opcodes go straight to the invalid-instruction exit.
      static const void* handlers[kHighestInstructionOpcode + 1];
      for (uint32_t n = 0; n <= kHighestInstructionOpcode; ++n) {
        handlers[n] = IsUnassignedOpcode(n) ? &&invalidInstruction : dispatch[n];
      }
      g_directHandlers = handlers;
      g_contactRun = &&L_contactRun;
      return 0;
    }
  }

  CodeWord opcode = 0;
  // The next instruction in straight-line order (after an instruction's own length).
#define QZ_NEXT()                                                                   \
  do {                                                                              \
    if constexpr (kDirect) {                                                        \
      goto* reinterpret_cast<void*>(ip[0] & kHandlerAddressMask);                  \
    } else {                                                                        \
      opcode = ip[0];                                                               \
      if (IsPreparedWord(opcode)) {                                                 \
        if (!IsDirectHandlerWord(opcode)) goto invalidInstruction;                  \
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
      if (!IsDirectHandlerWord(ip[0])) goto handOff;                                \
    } else {                                                                        \
      if (!stayReference && IsDirectHandlerWord(ip[0])) goto handOff;               \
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
  power = BoolAt(ip[1])->GetRaw() & (0u - static_cast<uint32_t>(power != 0));
  ip += 2;
  QZ_NEXT();
L_contactNot:
  power = static_cast<uint32_t>(power != 0) & static_cast<uint32_t>(BoolAt(ip[1])->GetRaw() == 0);
  ip += 2;
  QZ_NEXT();
L_contactRun:
  // Direct loop only: the head of n contacts in series, [11 or 12, Bool] each. Branch-free per contact;
  // the opcode bit 0 tells a normally open contact (11) from a normally closed one (12).
  for (uint32_t n = static_cast<uint32_t>(ip[0] >> kPreparedRunShift) & kPreparedRunLimit; n != 0; --n) {
    const uint32_t raw = BoolAt(ip[1])->GetRaw();
    const uint32_t mask = 0u - static_cast<uint32_t>(power != 0);
    power = (((ip[0] >> kPreparedOpcodeShift) & 1) != 0 ? raw : static_cast<uint32_t>(raw == 0)) & mask;
    ip += 2;
  }
  QZ_NEXT();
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
  const uint32_t value = static_cast<uint32_t>(DIntAt(ip[2]));
  const uint32_t previous = *cell;
  const bool rising = opcode == op::kEdgeRise || opcode == op::kBodyEdgeRise;
  const bool edge = rising ? (value != 0 && previous == 0) : (value == 0 && previous != 0);
  power = (power != 0 && edge) ? 1 : 0;
  *cell = value;
  ip += 4;
  QZ_NEXT();
}

  // ---- Comparison contacts: [op, a, b] ----
L_compare: {
  QZ_OPCODE();
  if (power != 0) {
    bool keep;
    switch (opcode) {
      case op::kCmpEq: keep = DIntAt(ip[1]) == DIntAt(ip[2]); break;
      case op::kCmpEq + 1: keep = !(DRealAt(ip[1]) != DRealAt(ip[2])); break;
      case op::kCmpNe: keep = DIntAt(ip[1]) != DIntAt(ip[2]); break;
      case op::kCmpNe + 1: keep = !(DRealAt(ip[1]) == DRealAt(ip[2])); break;
      case op::kCmpLe: keep = DIntAt(ip[1]) <= DIntAt(ip[2]); break;
      case op::kCmpLe + 1: keep = !(DRealAt(ip[1]) > DRealAt(ip[2])); break;
      case op::kCmpLt: keep = DIntAt(ip[1]) < DIntAt(ip[2]); break;
      case op::kCmpLt + 1: keep = !(DRealAt(ip[1]) >= DRealAt(ip[2])); break;
      case op::kCmpGt: keep = DIntAt(ip[1]) > DIntAt(ip[2]); break;
      case op::kCmpGt + 1: keep = !(DRealAt(ip[1]) <= DRealAt(ip[2])); break;
      case op::kCmpGe: keep = DIntAt(ip[1]) >= DIntAt(ip[2]); break;
      default: keep = !(DRealAt(ip[1]) < DRealAt(ip[2])); break;
    }
    if (!keep) power = 0;
  }
  ip += 3;
  QZ_NEXT();
}

  // ---- Branches: [op, cell] ----
L_branchOpen:
  *CellAt(ip[1]) = power;
  ip += 2;
  QZ_NEXT();
L_branchNext: {
  uint32_t* c = CellAt(ip[1]);
  const uint32_t saved = *c;
  *c = power;
  power = saved;
  ip += 2;
  QZ_NEXT();
}
L_branchClose:
  power |= *CellAt(ip[1]) & (0u - static_cast<uint32_t>(power == 0));
  ip += 2;
  QZ_NEXT();

  // ---- Fused branch steps: [op, cell, Bool]; the commonest ones have their own entries ----
L_openContact: {
  *CellAt(ip[1]) = power;
  power = (power != 0 && BoolAt(ip[2])->GetRaw() != 0) ? 1 : 0;
  ip += 3;
  QZ_NEXT();
}
L_openContactNot: {
  *CellAt(ip[1]) = power;
  power = (power != 0 && BoolAt(ip[2])->GetRaw() == 0) ? 1 : 0;
  ip += 3;
  QZ_NEXT();
}
L_closeContact: {
  power = (power != 0 && BoolAt(ip[2])->GetRaw() != 0) ? 1 : 0;
  if (power == 0) power = *CellAt(ip[1]);
  ip += 3;
  QZ_NEXT();
}
L_closeContactNot: {
  power = (power != 0 && BoolAt(ip[2])->GetRaw() == 0) ? 1 : 0;
  if (power == 0) power = *CellAt(ip[1]);
  ip += 3;
  QZ_NEXT();
}
L_openCoil: {
  *CellAt(ip[1]) = power;
  StoreCoil(BoolAt(ip[2]), power);
  ip += 3;
  QZ_NEXT();
}
L_closeCoil: {
  StoreCoil(BoolAt(ip[2]), power);
  power |= *CellAt(ip[1]);
  ip += 3;
  QZ_NEXT();
}
L_fused: {
  QZ_OPCODE();
  uint32_t* c = CellAt(ip[1]);
  BoolVariable* b = BoolAt(ip[2]);
  const uint32_t v = b->GetRaw();
  switch (opcode) {
    case op::kOpenCoilNot:
      *c = power;
      StoreCoil(b, power == 0 ? 1 : 0);
      break;
    case op::kNextContact:
    case op::kNextContactNot:
    case op::kNextCoil:
    case op::kNextCoilNot: {
      const uint32_t saved = *c;
      *c = power;
      power = saved;
      if (opcode == op::kNextContact) {
        power = (power != 0 && v != 0) ? 1 : 0;
      } else if (opcode == op::kNextContactNot) {
        power = (power != 0 && v == 0) ? 1 : 0;
      } else if (opcode == op::kNextCoil) {
        StoreCoil(b, power);
      } else {
        StoreCoil(b, power == 0 ? 1 : 0);
      }
      break;
    }
    case op::kCloseCoilNot:
      StoreCoil(b, power == 0 ? 1 : 0);
      power |= *c;
      break;
    case op::kNextCloseContact:
      power |= (*c != 0 && v != 0) ? 1 : 0;
      break;
    case op::kNextCloseContactNot:
      power |= (*c != 0 && v == 0) ? 1 : 0;
      break;
    case op::kNextCloseCoil: {
      const uint32_t t = power;
      power = *c;
      StoreCoil(b, power);
      power |= t;
      break;
    }
    default: {  // op::kNextCloseCoilNot
      const uint32_t t = power;
      power = *c;
      StoreCoil(b, power == 0 ? 1 : 0);
      power |= t;
      break;
    }
  }
  ip += 3;
  QZ_NEXT();
}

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
                    overflow};
  const FamilyStep step = family(frame);
  ip = frame.ip;
  power = frame.power;
  faultDetail = frame.faultDetail;
  if (step == FamilyStep::kNext) QZ_TRANSFER();
  if (step == FamilyStep::kJump) {
    if (watchdog.load(std::memory_order_relaxed) != 0) {
      target = ip;
      goto watchdogFault;
    }
    QZ_TRANSFER();
  }
  faultCode = frame.faultCode;
  goto fault;
}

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

bool IsDirectHandlerWord(CodeWord word) {
  if (!IsPreparedWord(word)) return false;
  const CodeWord opcode = OpcodeOfWord(word);
  if (opcode > kHighestInstructionOpcode) return false;
  const void* const* handlers = DirectHandlers();
  if (((word >> kPreparedRunShift) & kPreparedRunLimit) != 0) {
    return (opcode == op::kContact || opcode == op::kContactNot) &&
           (word & kHandlerAddressMask) == reinterpret_cast<CodeWord>(g_contactRun);
  }
  return (word & kHandlerAddressMask) == reinterpret_cast<CodeWord>(handlers[opcode]);
}

CodeWord PreparedOpcodeWord(uint32_t opcode) {
  if (opcode > kHighestInstructionOpcode) return opcode;
  const CodeWord handler = reinterpret_cast<CodeWord>(DirectHandlers()[opcode]);
  if ((handler & ~kHandlerAddressMask) != 0) return opcode;  // handlers out of reach: code stays plain
  return kPreparedMark | (static_cast<CodeWord>(opcode) << kPreparedOpcodeShift) | handler;
}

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
  // Superinstructions: two or more contacts in series run as one. Only the head word changes; the
  // contacts behind it keep their own handlers, so a jump into the run still executes it contact by
  // contact, and every word still gives its own opcode back. A run never leaves its rung: a rung start
  // is no contact.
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
    if (n >= 2) {
      code[at] = (code[at] & ~kHandlerAddressMask) | (static_cast<CodeWord>(n) << kPreparedRunShift) |
                 reinterpret_cast<CodeWord>(g_contactRun);
    }
    at += 2 * n;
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
  const bool reference = g_referenceOnly.load(std::memory_order_relaxed);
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
