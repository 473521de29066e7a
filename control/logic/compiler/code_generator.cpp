// The base code generator.
#include "control/logic/compiler/code_generator.h"

#include <initializer_list>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/call_target.h"
#include "control/variables/variable.h"

namespace control {
namespace {

// Type number for an operand word of 0, which marks a label instead of a variable. It is negative
// so that tests such as Type(i) < 0 catch it, and it differs from the -2 that Type() gives for an
// operand that is not there.
constexpr int32_t kLabelType = -1;

constexpr int32_t kBadOperandType = 60;
constexpr int32_t kWrongOperandCount = 61;
constexpr int32_t kTypeMismatch = 62;
constexpr int32_t kBadOpcode = 68;
constexpr int32_t kBranchUnderflow = 67;



// The zero test has to come first, because AsVariable's result is dereferenced at once.
int32_t TypeOfWord(CodeWord word) {
  return word == 0 ? kLabelType : static_cast<int32_t>(AsVariable(word)->GetType());
}

// Only DInt and DReal count as numeric here, since they are the two types ConvertInputOperand and
// ConvertOutputOperand can turn into each other. Bool, Time and DateTime are excluded.
bool IsNumericType(int32_t type) {
  return type == static_cast<int32_t>(VarType::kDInt) || type == static_cast<int32_t>(VarType::kDReal);
}


// One call of the generator.
class Generation {
 public:
  // Classifies the operands up front, so the emitting methods can test types without touching the
  // variables again. The operand array is borrowed, not copied, and must outlive the object.
  Generation(CodeBlock* block, uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands)
      : block_(block), position_(position), opcode_(fileOpcode), count_(count), operands_(operands) {
    // The count is clamped to 0..kMaxOperands because types_ has exactly that many entries.
    if (count_ < 0) count_ = 0;
    if (count_ > static_cast<int32_t>(kMaxOperands)) count_ = static_cast<int32_t>(kMaxOperands);
    for (int32_t i = 0; i < count_; ++i) {
      if (operands_[i] == 0) {
        types_[i] = kLabelType;
        // A label takes two words, the zero marker and then the label word itself. The second word
        // is not a variable, so it must be marked here and skipped rather than passed to
        // TypeOfWord. Operands {0, L, x} therefore get types {-1, -1, type of x}.
        if (i + 1 < count_) types_[++i] = kLabelType;
      } else {
        types_[i] = TypeOfWord(operands_[i]);
      }
    }
  }

  // Picks the emitter by file opcode. Nothing is returned: the outcome is the words in the block,
  // or a record in CompilerError().
  void Run(uint16_t id, CallTarget* call, CodeWord* previous);
  // The opcode that failures report: the file opcode, or the typed form once it has been chosen.
  uint32_t Reported() const { return reported_; }

 private:
  // Records the failure and returns false, so that callers can write "return Fail(...)". The
  // opcode reported is reported_, so a method that picks a typed form should set it before its
  // later checks.
  bool Fail(uint32_t line, int32_t code) {
    CompilerError().Set(kModuleRungCodeGen, line, code, static_cast<int32_t>(reported_), -1);
    return false;
  }
  // Writes the instruction's words from position_ on.
  void Write(std::initializer_list<CodeWord> words) {
    // Works on a copy of position_, which keeps pointing at the instruction's first word. Nothing
    // is reserved here; the room was checked by BaseCodeGenerator before Run.
    uint32_t at = position_;
    for (CodeWord w : words) block_->Word(at++) = w;
  }
  // An index past the operand count gives -2, which matches neither a label nor a variable type,
  // so type checks on absent operands fail without reading out of range.
  int32_t Type(int32_t i) const { return i < count_ ? types_[i] : -2; }
  CodeWord Op(int32_t i) const { return i < count_ ? operands_[i] : 0; }
  bool Is(int32_t i, uint32_t type) const { return Type(i) == TypeNumber(type); }
  // Taken from the file opcode and not from the emitted one, because the caller reserved words for
  // the file opcode.
  uint32_t Length() const { return FileInstructionLength(opcode_); }
  // Requires the exact count; the short circuit means an error is recorded only on a mismatch.
  bool NeedCount(int32_t n) { return count_ == n || Fail(__LINE__, kWrongOperandCount); }
  uint32_t ElementCount(int32_t i) const { return AsVariable(Op(i))->GetElementCount(); }
  // The type of an array's elements, -2 when it has none.
  int32_t ElementType(int32_t i) const {
    Variable* element = AsVariable(Op(i))->GetElement(0);
    return element != nullptr ? TypeNumber(element->GetType()) : -2;
  }

  bool SingleBool(uint32_t emitted, bool powerRestore);
  bool Edge(uint16_t id, CodeWord* previous);
  bool BodyEdge(uint16_t id);
  bool FusedBranch(int32_t cell, bool powerRestore);
  bool Compare();
  bool Bitwise();
  bool Not();
  bool Shift();
  bool AddOrSubtract(uint32_t real, uint32_t dateTime, uint32_t time, bool swapDateTime);
  bool Arithmetic(bool hasRealForm);
  bool Move();
  bool ElementAccess(uint32_t arrayType, bool twoDimensions);
  bool BitField();
  bool Call(CallTarget* call, bool numbered);
  bool UdfbCall();
  bool PassThrough(int32_t operands);

  CodeBlock* block_;
  uint32_t position_;
  uint32_t opcode_;
  int32_t count_;
  CodeWord* operands_;
  // Initialised from opcode_, so it has to stay declared after it: members are initialised in
  // declaration order.
  uint32_t reported_ = opcode_;
  int32_t types_[kMaxOperands] = {};
};

// Writes [emitted, operand] for contacts and coils. The emitted opcode may differ from the file
// opcode, as when kFileCoil becomes kCoil.
bool Generation::SingleBool(uint32_t emitted, bool powerRestore) {
  if (count_ < 1 || !Is(0, VarType::kBool)) return Fail(__LINE__, kBadOperandType);
  Write({emitted, Op(0)});
  // The power restore goes directly behind this instruction, at position_ plus its length, so it
  // must be inserted after the instruction's place is final.
  if (powerRestore) block_->InsertPowerRestore(position_ + Length());
  // The insertion's result is not returned to this method, so success is read from the compile
  // state.
  return !CompileFailed();
}

// Writes [opcode, id, operand, cell]. The cell is the address of the state the edge keeps between
// evaluations, so it must survive when the instruction is generated again.
bool Generation::Edge(uint16_t id, CodeWord* previous) {
  if (count_ < 1 || !Is(0, VarType::kBool)) return Fail(__LINE__, kBadOperandType);
  CodeWord cell = 0;
  if (previous != nullptr) {
    // Word 3 of the previous instruction is the cell word in the layout written below. Reusing it
    // keeps the stored state; a fresh cell would lose it.
    cell = previous[3];
  } else {
    uint32_t* fresh = AllocateStateCell();
    if (fresh == nullptr) {
      // Only the first argument is filled in here, so the rest of the error record stays as the
      // allocation left it.
      CompilerError().argument1 = static_cast<int32_t>(opcode_);
      return false;
    }
    cell = Address(fresh);
  }
  Write({opcode_, id, Op(0), cell});
  return true;
}

// Unlike Edge, this stores a running number in the fourth word instead of a cell address. With an
// edge count of 4 the instruction gets number 4 and the count becomes 5.
bool Generation::BodyEdge(uint16_t id) {
  if (count_ < 1 || !Is(0, VarType::kBool)) return Fail(__LINE__, kBadOperandType);
  uint32_t n = GetEdgeCount();
  SetEdgeCount(n + 1);
  Write({opcode_, id, Op(0), n});
  return true;
}

// Handles a contact or coil merged with a branch step and writes [opcode, branch cell address,
// operand]. The caller has already pushed, popped or looked up the branch while evaluating the
// argument, so the branch stack has changed even if the operand is refused here.
bool Generation::FusedBranch(int32_t cell, bool powerRestore) {
  if (count_ != 1 || !Is(0, VarType::kBool)) return Fail(__LINE__, kWrongOperandCount);
  if (cell < 0) {
    // PushBranch and PopBranch have recorded their failure; a branch step without an open branch has
    // no cell to name.
    return CompileFailed() ? false : Fail(__LINE__, kBranchUnderflow);
  }
  Write({opcode_, Address(BranchCell(static_cast<uint32_t>(cell))), Op(0)});
  if (powerRestore) block_->InsertPowerRestore(position_ + Length());
  return !CompileFailed();
}

// Emits the DInt form when both operands are DInt, and otherwise the DReal form, which is the next
// opcode.
bool Generation::Compare() {
  if (!NeedCount(2)) return false;
  if (!IsNumericType(Type(0)) || !IsNumericType(Type(1))) return Fail(__LINE__, kBadOperandType);
  uint32_t emitted = opcode_;
  CodeWord a = Op(0);
  CodeWord b = Op(1);
  if (Is(0, VarType::kDReal) || Is(1, VarType::kDReal)) {
    emitted = reported_ = opcode_ + 1;
    // Each conversion is inserted in front of the comparison and moves position_ past itself. For
    // opcode 19 at word 10 with a DInt and a DReal, the three conversion words go to 10, opcode 20
    // is then written at 13, and its first operand is the temporary.
    if ((a = ConvertInputOperand(block_, &position_, true, a)) == 0) return false;
    if ((b = ConvertInputOperand(block_, &position_, true, b)) == 0) return false;
  }
  Write({emitted, a, b});
  return true;
}

// Operands are first input, second input and result, and the result must have the first input's
// type. DInt with DInt keeps the opcode, array with array takes opcode + 1, and array with a
// single DInt takes opcode + 2. A single DInt followed by an array is refused.
bool Generation::Bitwise() {
  if (!NeedCount(3)) return false;
  if (Type(0) != Type(2)) return Fail(__LINE__, kTypeMismatch);
  const int32_t dint = TypeNumber(VarType::kDInt);
  const int32_t dintArray = TypeNumber(VarType::kDIntArray);
  uint32_t emitted = opcode_;
  if (Type(0) == dint || Type(0) == dintArray) {
    if (Type(0) == dint && Type(1) == dint) {
      emitted = opcode_;
    } else if (Type(0) == dintArray && Type(1) == dint) {
      emitted = opcode_ + 2;
    } else if (Type(0) == dintArray && Type(1) == dintArray) {
      emitted = opcode_ + 1;
    } else {
      return Fail(__LINE__, kBadOperandType);
    }
    // Set before the element count checks so that a mismatch is reported against the array form.
    reported_ = emitted;
    // The array forms run over the first array's elements and reach the others by index.
    if (Type(0) == dintArray) {
      if (ElementCount(0) != ElementCount(2)) return Fail(__LINE__, kTypeMismatch);
      if (Type(1) == dintArray && ElementCount(1) != ElementCount(0)) return Fail(__LINE__, kTypeMismatch);
    }
  } else if (Type(0) != TypeNumber(VarType::kBool) || Type(1) != TypeNumber(VarType::kBool)) {
    // Only cells with the 32-bit value layout can be combined word by word.
    return Fail(__LINE__, kBadOperandType);
  }
  Write({emitted, Op(0), Op(1), Op(2)});
  return true;
}

// The operand type alone selects the single or the array form. The destination must match in type,
// and for arrays also in element count.
bool Generation::Not() {
  if (!NeedCount(2)) return false;
  uint32_t emitted = 0;
  if (Is(0, VarType::kDIntArray)) {
    emitted = op::kNotArray;
  } else if (Is(0, VarType::kDInt)) {
    emitted = op::kNot;
  } else {
    return Fail(__LINE__, kBadOperandType);
  }
  reported_ = emitted;
  if (Type(0) != Type(1)) return Fail(__LINE__, kTypeMismatch);
  if (emitted == op::kNotArray && ElementCount(0) != ElementCount(1)) return Fail(__LINE__, kTypeMismatch);
  Write({emitted, Op(0), Op(1)});
  return true;
}

// Operands are value, count and result. The array form is the next opcode, and its source and
// result need equal element counts.
bool Generation::Shift() {
  if (!NeedCount(3)) return false;
  uint32_t emitted = 0;
  if (Is(0, VarType::kDIntArray)) {
    emitted = opcode_ + 1;
  } else if (Is(0, VarType::kDInt)) {
    emitted = opcode_;
  } else {
    return Fail(__LINE__, kBadOperandType);
  }
  reported_ = emitted;
  if (Type(0) != Type(2)) return Fail(__LINE__, kTypeMismatch);
  if (emitted != opcode_ && ElementCount(0) != ElementCount(2)) return Fail(__LINE__, kTypeMismatch);
  // The count is read as a DInt.
  if (!Is(1, VarType::kDInt) && !Is(1, VarType::kBool)) return Fail(__LINE__, kBadOperandType);
  Write({emitted, Op(0), Op(1), Op(2)});
  return true;
}

// Chooses the form by operand type in a fixed order: DReal, DateTime, Time, then DInt. DateTime is
// tested before Time because a date combined with a duration holds both types and belongs to the
// DateTime form.
bool Generation::AddOrSubtract(uint32_t real, uint32_t dateTime, uint32_t time, bool swapDateTime) {
  if (!NeedCount(3)) return false;
  CodeWord a = Op(0);
  CodeWord b = Op(1);
  CodeWord c = Op(2);
  if (Is(0, VarType::kDReal) || Is(1, VarType::kDReal)) {
    reported_ = real;
    if ((a = ConvertInputOperand(block_, &position_, true, a)) == 0) return false;
    if ((b = ConvertInputOperand(block_, &position_, true, b)) == 0) return false;
    // Must follow both input conversions, since they advance position_. With the instruction at
    // word 10 and one converted input, it now starts at 13 and the output conversion goes to 13 +
    // Length().
    if ((c = ConvertOutputOperand(block_, position_ + Length(), true, c)) == 0) return false;
    Write({real, a, b, c});
    return true;
  }
  if (Is(0, VarType::kDateTime) || Is(1, VarType::kDateTime)) {
    // Puts the DateTime operand first. Addition gives the same result either way; subtraction
    // passes false because its operand order matters.
    if (swapDateTime && !Is(0, VarType::kDateTime)) std::swap(a, b);
    Write({dateTime, a, b, c});
    return true;
  }
  if (Is(0, VarType::kTime) || Is(1, VarType::kTime)) {
    Write({time, a, b, c});
    return true;
  }
  if (!IsNumericType(Type(0)) || !IsNumericType(Type(1))) return Fail(__LINE__, kBadOperandType);
  // Both inputs are DInt at this point, because a DReal would have taken the first branch. Only a
  // DReal result still needs a temporary and a conversion behind the instruction.
  if ((c = ConvertOutputOperand(block_, position_ + Length(), false, c)) == 0) return false;
  Write({opcode_, a, b, c});
  return true;
}

// With hasRealForm false the operation is carried out in DInt whatever the operands are: DReal
// inputs are converted to DInt temporaries first, and a DReal result is converted back afterwards.
bool Generation::Arithmetic(bool hasRealForm) {
  if (!NeedCount(3)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    if (!IsNumericType(Type(i))) return Fail(__LINE__, kBadOperandType);
  }
  bool real = hasRealForm && (Is(0, VarType::kDReal) || Is(1, VarType::kDReal));
  if (real) reported_ = opcode_ + 1;
  CodeWord a = Op(0);
  CodeWord b = Op(1);
  CodeWord c = Op(2);
  // Inputs before output, as position_ is final only after the second input. Each call returns the
  // operand itself when its type already fits, so matching operands add no words.
  if ((a = ConvertInputOperand(block_, &position_, real, a)) == 0) return false;
  if ((b = ConvertInputOperand(block_, &position_, real, b)) == 0) return false;
  if ((c = ConvertOutputOperand(block_, position_ + Length(), real, c)) == 0) return false;
  Write({real ? opcode_ + 1 : opcode_, a, b, c});
  return true;
}

// The file has one move opcode; the pair of source and destination types decides which instruction
// is emitted. Two labels have equal types but reach the default case and are refused.
bool Generation::Move() {
  if (!NeedCount(2)) return false;
  const int32_t s = Type(0);
  const int32_t d = Type(1);
  uint32_t emitted = 0;
  if (s == d) {
    switch (s) {
      case TypeNumber(VarType::kDInt):
        emitted = op::kMoveDInt;
        break;
      case TypeNumber(VarType::kBool):
      case TypeNumber(VarType::kTimer):
      case TypeNumber(VarType::kCounter):
      case TypeNumber(VarType::kDateTime):
      case TypeNumber(VarType::kTime):
      case TypeNumber(VarType::kSfcStep):
      case TypeNumber(VarType::kStructure):
        // A whole-variable assignment through the destination's own store: a forced Bool keeps its
        // forced flag and value, and composite variables copy member by member.
        emitted = op::kAssign;
        break;
      case TypeNumber(VarType::kDReal):
        emitted = op::kMoveDReal;
        break;
      case TypeNumber(VarType::kBoolArray):
        emitted = op::kMoveBoolArray;
        break;
      case TypeNumber(VarType::kDIntArray):
        emitted = op::kMoveDIntArray;
        break;
      case TypeNumber(VarType::kDRealArray):
        emitted = op::kMoveDRealArray;
        break;
      case TypeNumber(VarType::kString):
        emitted = op::kMoveString;
        break;
      default:
        return Fail(__LINE__, kBadOperandType);
    }
  } else if (s == TypeNumber(VarType::kDInt) && d == TypeNumber(VarType::kDReal)) {
    emitted = op::kDIntToDReal;
  } else if (s == TypeNumber(VarType::kDReal) && d == TypeNumber(VarType::kDInt)) {
    // A DReal to DInt move has its own opcode, distinct from the kDRealToDInt that operand
    // conversions and the explicit conversion instruction use.
    emitted = op::kMoveDRealToDInt;
  } else if (s == TypeNumber(VarType::kDIntArray) && d == TypeNumber(VarType::kString)) {
    emitted = op::kDIntArrayToString;
  } else if (s == TypeNumber(VarType::kString) && d == TypeNumber(VarType::kDIntArray)) {
    emitted = op::kStringToDIntArray;
  } else {
    return Fail(__LINE__, kTypeMismatch);
  }
  // Neither operand is a label here, since every accepted type pair consists of variable types.
  // Two arrays must also agree in element count.
  Variable* source = AsVariable(Op(0));
  Variable* destination = AsVariable(Op(1));
  if (source != nullptr && destination != nullptr && source->IsArray() && destination->IsArray() &&
      source->GetElementCount() != destination->GetElementCount()) {
    return Fail(__LINE__, kTypeMismatch);
  }
  Write({emitted, Op(0), Op(1)});
  return true;
}

// Operands are the array, one or two DInt indexes, and the element value last. Reads and writes
// share this order, so one check serves both: with two dimensions operands 1 and 2 are indexes and
// operand 3 must have the element type.
bool Generation::ElementAccess(uint32_t arrayType, bool twoDimensions) {
  const int32_t operands = twoDimensions ? 4 : 3;
  if (!NeedCount(operands)) return false;
  if (!Is(0, arrayType)) return Fail(__LINE__, kBadOperandType);
  if (twoDimensions && !AsVariable(Op(0))->Is2D()) return Fail(__LINE__, kBadOperandType);
  for (int32_t i = 1; i < operands - 1; ++i) {
    if (!Is(i, VarType::kDInt)) return Fail(__LINE__, kBadOperandType);
  }
  int32_t elementType = ElementType(0);
  // An array without a first element gives -2 and is refused, as there is no element type to
  // compare with.
  if (elementType < 0) return Fail(__LINE__, kBadOperandType);
  if (Type(operands - 1) != elementType) return Fail(__LINE__, kTypeMismatch);
  if (twoDimensions) {
    Write({opcode_, Op(0), Op(1), Op(2), Op(3)});
  } else {
    Write({opcode_, Op(0), Op(1), Op(2)});
  }
  return true;
}

bool Generation::BitField() {
  if (!NeedCount(3)) return false;
  if (!Is(1, VarType::kDInt)) return Fail(__LINE__, kBadOperandType);
  // Even offsets from 78 by four: bit, byte, word of a DInt; +2 of a DInt array.
  uint32_t offset = opcode_ - op::kReadBit;
  // Halving drops the lowest bit, so the two opcodes of a pair share the same operand types.
  // Opcode 84 has offset 6, 6 / 2 = 3 is odd, so it takes a DInt array; opcode 83 has offset 5, 5
  // / 2 = 2 is even, so it takes a single DInt.
  bool ofArray = (offset / 2) % 2 == 1;
  // The first four offsets, 0 to 3, are the bit forms, whose value operand is a Bool; the byte and
  // word forms use a DInt.
  bool bit = offset < 4;
  if (!Is(0, ofArray ? VarType::kDIntArray : VarType::kDInt)) return Fail(__LINE__, kBadOperandType);
  if (!Is(2, bit ? VarType::kBool : VarType::kDInt)) return Fail(__LINE__, kBadOperandType);
  Write({opcode_, Op(0), Op(1), Op(2)});
  return true;
}

// The operands are bound into the call object, so the instruction itself carries only its address,
// plus a running number in the body form.
bool Generation::Call(CallTarget* call, bool numbered) {
  if (call == nullptr) {
    CompilerError().Set(kModuleRungCodeGen, __LINE__, kErrorNoCallObject, static_cast<int32_t>(opcode_), -1);
    return false;
  }
  if (!call->BindParameters(count_, operands_)) {
    // The call's own error record is more specific and replaces the general one. The wrong operand
    // count is reported only when the call left no record.
    if (call->GetErrorRecord().IsSet()) {
      CompilerError() = call->GetErrorRecord();
    } else {
      CompilerError().Set(kModuleCfbCallConfig, __LINE__, kWrongOperandCount, static_cast<int32_t>(opcode_), -1);
    }
    return false;
  }
  if (!numbered) {
    Write({op::kCfbCall, Address(call)});
    return true;
  }
  // The number written is the count before the increment, so body calls are numbered from the
  // current count upwards.
  uint32_t n = GetCallCount();
  SetCallCount(n + 1);
  Write({op::kBodyCfbCall, Address(call), n});
  return true;
}

// Operands are a label pair and then the descriptor id: the zero marker, the label word in Op(1),
// and a DInt in Op(2).
bool Generation::UdfbCall() {
  if (count_ >= 1 && Type(0) != kLabelType) return Fail(__LINE__, kBadOperandType);
  if (!NeedCount(3)) return false;
  // The descriptor id is a DInt value (normally a constant).
  if (!Is(2, VarType::kDInt)) return Fail(__LINE__, kBadOperandType);
  int32_t id = 0;
  // The id is read while compiling, so a later change of the variable does not alter the emitted
  // call.
  AsVariable(Op(2))->GetValueLocked(&id);
  CompileBinding* binding = GetCompileBinding();
  ProgramUnitList* units = binding != nullptr ? binding->GetUnitList() : nullptr;
  CallDescriptor* descriptor = units != nullptr ? units->Find(static_cast<uint32_t>(id)) : nullptr;
  if (descriptor != nullptr) {
    Write({op::kUdfbCall, Op(1), Address(descriptor->GetCellTable()), Address(descriptor->GetUnitTable())});
  } else {
    // Without a binding, a unit list or a matching descriptor the instruction is still written,
    // with both table words zero, and no error is recorded.
    Write({op::kUdfbCall, Op(1), 0, 0});
  }
  return true;
}

// Copies the operand words unchanged and without looking at their types, so a label's zero marker
// is written out as well.
bool Generation::PassThrough(int32_t operands) {
  if (!NeedCount(operands)) return false;
  block_->Word(position_) = opcode_;
  for (int32_t i = 0; i < operands; ++i) block_->Word(position_ + 1 + static_cast<uint32_t>(i)) = Op(i);
  return true;
}

void Generation::Run(uint16_t id, CallTarget* call, CodeWord* previous) {
  switch (opcode_) {
    // ---- Flow and ladder structure ----
    case op::kBranchOpen: {
      // A negative cell means the push failed; nothing is written then.
      int32_t cell = PushBranch();
      if (cell >= 0) Write({op::kBranchOpen, Address(BranchCell(static_cast<uint32_t>(cell)))});
      return;
    }
    case op::kBranchNext: {
      int32_t cell = CurrentBranch();
      if (cell < 0) {
        // Looking up the current branch records no error of its own, so the missing open branch
        // has to be reported here.
        Fail(__LINE__, kBranchUnderflow);
        return;
      }
      Write({op::kBranchNext, Address(BranchCell(static_cast<uint32_t>(cell)))});
      return;
    }
    case op::kBranchClose: {
      int32_t cell = PopBranch();
      if (cell >= 0) Write({op::kBranchClose, Address(BranchCell(static_cast<uint32_t>(cell)))});
      return;
    }
    case op::kJumpLabel:
    case op::kCall:
    case op::kCallBlock:
    case op::kIlEdgeContact:
      // These take a label pair. The marker in operand 0 is only checked; the label word in
      // operand 1 is what gets written.
      if (count_ >= 1 && Type(0) != kLabelType) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      if (!NeedCount(2)) return;
      Write({opcode_, Op(1)});
      return;
    case op::kReturnIf:
    case op::kReturn:
      if (!NeedCount(0)) return;
      // The position decides the form, whichever of the two opcodes the file has. A return
      // directly behind the block header has no instruction in front of it to supply a condition,
      // so it becomes the unconditional one.
      Write({position_ == kBlockHeaderWords ? op::kReturn : op::kReturnIf});
      return;
    case op::kPowerRestore:
      Write({op::kPowerRestore});
      return;
    case op::kContact:
    case op::kContactNot:
    case op::kCoilSet:
    case op::kCoilReset:
      SingleBool(opcode_, false);
      return;
    case op::kCoil:
    case op::kCoilNot:
      SingleBool(opcode_, true);
      return;
    case op::kFileCoil:
      SingleBool(op::kCoil, true);
      return;
    case op::kFileCoilSet:
      SingleBool(op::kCoilSet, false);
      return;
    case op::kFileCoilReset:
      SingleBool(op::kCoilReset, false);
      return;
    case op::kEdgeRise:
    case op::kEdgeFall:
      Edge(id, previous);
      return;
    case op::kBodyEdgeRise:
    case op::kBodyEdgeFall:
      BodyEdge(id);
      return;
    case 111:
    case 112:
    case 113:
    case 114:
      // 111 to 114 open a branch, 115 to 118 continue the current one and 119 to 126 close it. In
      // each group the higher pair of opcodes, or pairs in the closing group, also inserts a power
      // restore.
      FusedBranch(PushBranch(), opcode_ >= 113);
      return;
    case 115:
    case 116:
    case 117:
    case 118:
      FusedBranch(CurrentBranch(), opcode_ >= 117);
      return;
    case 119:
    case 120:
    case 123:
    case 124:
      FusedBranch(PopBranch(), false);
      return;
    case 121:
    case 122:
    case 125:
    case 126:
      FusedBranch(PopBranch(), true);
      return;

    // ---- Comparisons, arithmetic and logic ----
    case 19:
    case 21:
    case 23:
    case 25:
    case 27:
    case 29:
      Compare();
      return;
    case op::kAnd:
    case op::kOr:
    case op::kXor:
      Bitwise();
      return;
    case op::kNot:
      Not();
      return;
    case op::kShiftLeft:
    case op::kShiftRight:
    case op::kRotateLeft:
    case op::kRotateRight:
      Shift();
      return;
    case op::kAdd:
      AddOrSubtract(op::kAdd + 1, op::kAddDateTime, op::kAddTime, true);
      return;
    case op::kSub:
      AddOrSubtract(op::kSub + 1, op::kSubDateTime, op::kSubTime, false);
      return;
    case op::kMul:
    case op::kDiv:
      Arithmetic(true);
      return;
    // kMod has no DReal form, so DReal operands go through DInt temporaries.
    case op::kMod:
      Arithmetic(false);
      return;

    // ---- Timers, counters, moves and blocks ----
    case op::kTimerOn:
    case op::kTimerOff:
    case op::kTimerPulse:
    case op::kCountUp:
    case op::kCountDown:
    case op::kCountUpDown:
      if (!NeedCount(1)) return;
      // Relies on the three timer opcodes being numbered below the counter opcodes; a timer opcode
      // added above kTimerPulse would be checked as a counter.
      if (!Is(0, opcode_ <= op::kTimerPulse ? VarType::kTimer : VarType::kCounter)) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      Write({opcode_, Op(0)});
      return;
    case op::kMoveDInt:
      Move();
      return;
    case op::kDIntToDReal:
    case op::kDRealToDInt:
      if (!NeedCount(2)) return;
      // The conversion reads and writes the operands as their numeric classes.
      if (opcode_ == op::kDIntToDReal ? !(Is(0, VarType::kDInt) && Is(1, VarType::kDReal))
                                      : !(Is(0, VarType::kDReal) && Is(1, VarType::kDInt))) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      Write({opcode_, Op(0), Op(1)});
      return;
    case op::kReadBoolElement:
    case op::kWriteBoolElement:
      ElementAccess(VarType::kBoolArray, false);
      return;
    case op::kReadDIntElement:
    case op::kWriteDIntElement:
      ElementAccess(VarType::kDIntArray, false);
      return;
    case op::kReadDRealElement:
    case op::kWriteDRealElement:
      ElementAccess(VarType::kDRealArray, false);
      return;
    case op::kRead2DBoolElement:
    case op::kWrite2DBoolElement:
      ElementAccess(VarType::kBoolArray, true);
      return;
    case op::kRead2DDIntElement:
    case op::kWrite2DDIntElement:
      ElementAccess(VarType::kDIntArray, true);
      return;
    case op::kRead2DDRealElement:
    case op::kWrite2DDRealElement:
      ElementAccess(VarType::kDRealArray, true);
      return;
    case 78:
    case 79:
    case 80:
    case 81:
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
    case 87:
    case 88:
    case 89:
      BitField();
      return;
    case op::kIncrement:
    case op::kDecrement:
      // Only a minimum count is required here, as for the BCD conversions and the block copy;
      // further operands are ignored.
      if (count_ < 1 || !Is(0, VarType::kDInt)) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      Write({opcode_, Op(0)});
      return;
    case op::kToBcd:
    case op::kFromBcd:
      if (count_ < 2 || !Is(0, VarType::kDInt) || !Is(1, VarType::kDInt)) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      Write({opcode_, Op(0), Op(1)});
      return;
    case op::kBlockCopy:
      if (count_ < 5 || !Is(0, VarType::kDIntArray) || !Is(1, VarType::kDInt) || !Is(2, VarType::kDInt) ||
          !Is(3, VarType::kDInt) || !Is(4, VarType::kDIntArray)) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      Write({op::kBlockCopy, Op(0), Op(1), Op(2), Op(3), Op(4)});
      return;
    case op::kFill:
      if (!NeedCount(4)) return;
      // The fill stores a 32-bit value into the elements of a Bool or DInt array.
      if (!(Is(0, VarType::kDInt) || Is(0, VarType::kBool)) || !Is(1, VarType::kDInt) || !Is(2, VarType::kDInt) ||
          !(Is(3, VarType::kDIntArray) || Is(3, VarType::kBoolArray))) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      Write({op::kFill, Op(0), Op(1), Op(2), Op(3)});
      return;
    case op::kAssign:
      if (!NeedCount(2)) return;
      // Accepts any two variables. The negative test only keeps out labels, whose words are not
      // variables.
      if (Type(0) < 0 || Type(1) < 0) {
        Fail(__LINE__, kBadOperandType);
        return;
      }
      Write({op::kAssign, Op(0), Op(1)});
      return;

    // ---- Calls ----
    case op::kCfbCall:
      Call(call, false);
      return;
    case op::kBodyCfbCall:
      Call(call, true);
      return;
    case op::kUdfbCall:
      UdfbCall();
      return;

    // ---- Passed through, checked for their operand count only ----
    case 268:
    case 270:
    case 271:
    case 272:
    case 273:
    case 274:
    case 275:
    case 276:
    case 277:
    case 278:
    case 279:
    case 289:
    case 296:
    case 297:
    case 298:
      PassThrough(2);
      return;
    case 261:
    case 264:
    case 265:
    case 266:
    case 280:
    case 287:
      PassThrough(3);
      return;
    case 262:
    case 263:
    case 267:
    case 288:
      PassThrough(4);
      return;
    case 269:
      PassThrough(5);
      return;
    default:
      Fail(__LINE__, kBadOpcode);
      return;
  }
}

// The conversion [opcode, source, destination] into three words inserted at `position`.
bool InsertConversion(CodeBlock* block, uint32_t position, uint32_t opcode, CodeWord source, CodeWord destination) {
  // The room is made first. Writing without it would overwrite the instruction that already owns
  // these words.
  if (!block->InsertWords(position, FileInstructionLength(opcode))) return false;
  block->Word(position) = opcode;
  block->Word(position + 1) = source;
  block->Word(position + 2) = destination;
  return true;
}

// Returns the temporary's index, or a negative value on failure, in which case *word is left
// unset.
int32_t AllocTemp(bool dreal, CodeWord* word) {
  int32_t t = dreal ? AllocDRealTemp() : AllocDIntTemp();
  if (t < 0) return t;
  *word = dreal ? Address(DRealTemp(static_cast<uint32_t>(t))) : Address(DIntTemp(static_cast<uint32_t>(t)));
  return t;
}

}  // namespace

// Returns a word of type DReal or DInt as asked: the operand itself if it already fits, otherwise
// a temporary filled by a conversion inserted at *position. *position then moves past the
// conversion so the caller writes its instruction behind it. The 0 returned on failure cannot be
// confused with a variable's word.
CodeWord ConvertInputOperand(CodeBlock* block, uint32_t* position, bool toDReal, CodeWord operand) {
  int32_t type = TypeOfWord(operand);
  if (!IsNumericType(type)) {
    CompilerError().Set(kModuleRungCodeGen, __LINE__, kBadOperandType);
    return 0;
  }
  if (type == TypeNumber(toDReal ? VarType::kDReal : VarType::kDInt)) return operand;
  CodeWord temporary = 0;
  if (AllocTemp(toDReal, &temporary) < 0) return 0;
  uint32_t opcode = toDReal ? op::kDIntToDReal : op::kDRealToDInt;
  if (!InsertConversion(block, *position, opcode, operand, temporary)) return 0;
  *position += FileInstructionLength(opcode);
  return temporary;
}

// The mirror of ConvertInputOperand: the instruction writes its result to the returned temporary,
// and the conversion inserted at position, behind the instruction, copies it to the real operand.
// The position is passed by value because the instruction itself does not move.
CodeWord ConvertOutputOperand(CodeBlock* block, uint32_t position, bool resultIsDReal, CodeWord operand) {
  int32_t type = TypeOfWord(operand);
  if (!IsNumericType(type)) {
    CompilerError().Set(kModuleRungCodeGen, __LINE__, kBadOperandType);
    return 0;
  }
  if (type == TypeNumber(resultIsDReal ? VarType::kDReal : VarType::kDInt)) return operand;
  CodeWord temporary = 0;
  if (AllocTemp(resultIsDReal, &temporary) < 0) return 0;
  // The direction is the reverse of the input case. A DReal result bound for a DInt operand needs
  // kDRealToDInt, with the temporary as source.
  uint32_t opcode = resultIsDReal ? op::kDRealToDInt : op::kDIntToDReal;
  if (!InsertConversion(block, position, opcode, temporary, operand)) return 0;
  return temporary;
}

// Generates one instruction into words the caller has already reserved. Conversions and power
// restores may lengthen the block, so positions behind the instruction can shift. Failures are
// left in CompilerError(), which the caller has to check.
void BaseCodeGenerator(CodeBlock* block, uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands,
                       uint16_t id, CallTarget* call, CodeWord* previous) {
  if (block == nullptr || block->Code() == nullptr || position + FileInstructionLength(fileOpcode) > block->Length()) {
    // Words must have been reserved for the instruction (an opcode without a length has none).
    CompilerError().Set(kModuleRungCodeGen, __LINE__, kBadOpcode, static_cast<int32_t>(fileOpcode), -1);
    return;
  }
  Generation generation(block, position, fileOpcode, count, operands);
  generation.Run(id, call, previous);
  // Errors raised by the helpers (temporaries, branch cells, insertions) carry the opcode as far as it was
  // adjusted as their first argument.
  if (CompilerError().IsSet() && CompilerError().module == kModuleRungCodeGen && CompilerError().argument1 == -1) {
    CompilerError().argument1 = static_cast<int32_t>(generation.Reported());
  }
}

}  // namespace control
