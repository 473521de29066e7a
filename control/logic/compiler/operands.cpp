// Operand records and operand resolution.
#include "control/logic/compiler/operands.h"

#include <cstring>
#include <string>
#include <vector>

#include "control/base/heap_registry.h"
#include "control/logic/compiler/call_target.h"
#include "control/variables/array_variables.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control {
namespace {

// Raw constants while they are being read.
int32_t g_dintConstant = 0;
// ReadOperand hands out the address of this cell or of the DInt one above. The next constant of
// the same type overwrites it, so a caller must copy the value before it reads another operand.
double g_drealConstant = 0.0;

// "Stream Error": the record ends before its fields do.
constexpr int32_t kErrorStream = 85;

// Only records the error; the caller still has to return its own failure value.
void FailOperand(uint32_t line, int32_t code) { CompilerError().Set(kModuleRungCodeGen, line, code); }


// An error already recorded is kept, since it is nearer to the cause than the stream running out.
bool StreamFailed(ipstream& stream, uint32_t line) {
  if (stream.good()) return false;
  if (!CompileFailed()) FailOperand(line, kErrorStream);
  return true;
}

// A null string is marked by a special length with nothing behind it. Treating that marker as a
// real length would skip far past the record.
void SkipString(ipstream& stream) {
  uint32_t length = stream.ReadLength();
  if (length != ipstream::kNullLength && stream.good()) stream.Skip(length);
}

// Digits come out lowest first and are put in front: 305 grows as "5", "05", "305". The do-while
// makes 0 give "0" instead of an empty text.
std::u16string Decimal(uint32_t n) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  return text;
}

// A record that must be a variable: null (with `code` recorded unless an error is already set) when it is
// anything else.
Variable* ReadVariableRecord(CodeBlock* block, ipstream& stream, bool isInput, int32_t code, uint32_t line) {
  // ReadOperand and the reference readers call each other through this function, so references can
  // nest. The inner one emits its access code before the outer one emits its own.
  CodeWord value = 0;
  int32_t kind = ReadOperand(block, stream, isInput, &value);
  // Tested before the kind, so that an error from a nested record is not replaced by the general
  // code of the reference around it.
  if (CompileFailed()) return nullptr;
  if (kind != kOperandVariable || value == 0) {
    FailOperand(line, code);
    return nullptr;
  }
  return reinterpret_cast<Variable*>(value);
}

// An index, row, column or selector record: a DInt constant (answered in *constant, with the result null)
// or a variable. Indexes are always read: a nested reference in their place emits a read access whatever
// the direction of the reference around it.
bool ReadIndexRecord(CodeBlock* block, ipstream& stream, int32_t code, uint32_t line, Variable** variable,
                     bool* isConstant, int32_t* constant) {
  CodeWord value = 0;
  int32_t kind = ReadOperand(block, stream, true, &value);
  if (CompileFailed()) return false;
  // The value is copied out at once because it lies in a shared cell. A 2D element with two
  // constant indexes reads both through that cell, and the row would otherwise take the column's
  // value.
  if (kind == kOperandDIntConstant) {
    *isConstant = true;
    *constant = *reinterpret_cast<const int32_t*>(value);
    *variable = nullptr;
    return true;
  }
  // This turns away DReal constants and labels, which cannot serve as an index.
  if (kind != kOperandVariable || value == 0) {
    FailOperand(line, code);
    return false;
  }
  *isConstant = false;
  *variable = reinterpret_cast<Variable*>(value);
  return true;
}

// Emits one access instruction [opcode, operands...] at the end of the block.
bool EmitAccess(CodeBlock* block, uint32_t opcode, std::initializer_list<CodeWord> words) {
  // The list is copied without a length check, so it must not hold more than kMaxOperands words.
  CodeWord operands[kMaxOperands] = {};
  int32_t count = 0;
  for (CodeWord w : words) operands[count++] = w;
  block->EmitInstruction(opcode, count, operands);
  return !CompileFailed();
}


// The table of operand directions.
enum Direction : uint8_t { kUnknown = 0, kNone, kAll, kFirstTwo, kFirst, kFirstFour, kFirstThree, kAllButFirst };

// One direction per file opcode. Entries start as kUnknown, so an opcode that MakeDirections
// leaves out is distinguishable from one whose operands are all outputs (kNone).
struct DirectionTable {
  uint8_t entries[kHighestOpcode + 1] = {};
  // Both ends are included, and a later call replaces an earlier one.
  constexpr void Set(uint32_t first, uint32_t last, Direction d) {
    for (uint32_t op = first; op <= last; ++op) entries[op] = d;
  }
};

constexpr DirectionTable MakeDirections() {
  DirectionTable t;
  for (auto r : {std::pair{0u, 1u}, {3u, 10u}, {15u, 18u}, {96u, 97u}, {102u, 104u}, {113u, 114u}, {117u, 118u},
                 {121u, 122u}, {125u, 126u}, {134u, 134u}, {136u, 136u}, {142u, 145u}, {239u, 239u}, {259u, 259u}}) {
    t.Set(r.first, r.second, kNone);
  }
  for (auto r : {std::pair{11u, 14u}, {50u, 55u}, {111u, 112u}, {115u, 116u}, {119u, 120u}, {123u, 124u},
                 {256u, 257u}}) {
    t.Set(r.first, r.second, kAll);
  }
  // The first two positions are read and whatever follows is written: for 56, operands 0 and 1 are
  // inputs and operand 2 is the result.
  for (uint32_t op : {19u, 21u, 23u, 25u, 27u, 29u, 31u, 34u, 37u, 42u, 44u, 46u, 48u, 56u, 58u, 60u, 62u, 64u, 159u,
                      162u, 165u, 168u, 171u, 174u}) {
    t.Set(op, op, kFirstTwo);
  }
  // The text instructions: comparisons and searches read their two texts and write their last operand;
  // the instructions that build a text write it into their first operand and read every other one (their
  // positions and lengths come after the texts); the length and the text-to-number conversions read their
  // first operand and write their second; the number-to-text conversions write the text in their first.
  t.Set(260, 280, kFirstTwo);
  t.Set(287, 294, kFirstTwo);
  // These must follow the two broad ranges above, which set the same opcodes to kFirstTwo. Run
  // earlier, this loop would have no effect, and 261 would treat its destination as an input.
  for (uint32_t op : {261u, 262u, 263u, 265u, 266u, 267u, 269u, 273u, 274u, 275u, 276u, 277u, 287u, 288u, 289u}) {
    t.Set(op, op, kAllButFirst);
  }
  for (uint32_t op : {268u, 270u, 271u, 272u}) t.Set(op, op, kFirst);
  t.Set(296, 298, kFirstTwo);
  for (uint32_t op : {40u, 65u, 98u, 99u, 146u, 148u, 150u, 152u, 154u, 156u, 194u}) t.Set(op, op, kFirst);
  t.Set(137, 140, kFirst);
  t.Set(177, 191, kFirst);
  // Only the odd numbers are file opcodes in this range, so the even typed forms stay unknown.
  for (uint32_t op = 197; op <= 233; op += 2) t.Set(op, op, kFirst);
  t.Set(244, 254, kFirst);
  t.Set(100, 100, kFirstFour);
  t.Set(101, 101, kFirstThree);
  return t;
}

constexpr DirectionTable kDirections = MakeDirections();

}  // namespace

// Positions count from 0. A false result has two meanings, output or unknown opcode, so look at
// *known first. For 261, position 0 answers false and position 1 answers true, with *known true
// for both.
bool OperandIsInput(uint32_t fileOpcode, uint32_t position, bool* known) {
  uint8_t d = fileOpcode <= kHighestOpcode ? kDirections.entries[fileOpcode] : uint8_t{kUnknown};
  *known = d != kUnknown;
  switch (d) {
    case kAll:
      return true;
    case kFirstTwo:
      return position < 2;
    case kFirst:
      return position == 0;
    case kFirstFour:
      return position < 4;
    case kFirstThree:
      return position < 3;
    case kAllButFirst:
      return position > 0;
    // Reached for kNone, where every operand is written, and for kUnknown, where *known tells the
    // caller to disregard the result.
    default:
      return false;
  }
}

namespace {

// A constant of the variable class V made in variable pool 1 and owned by the block; null with the
// compiler's error record set when there is no room.
template <class V, class T>
Variable* MakeOwnedConstant(CodeBlock* block, T value) {
  // The 1 in the new expression is the pool number. This form of new can answer null, which is why
  // the result is tested before use.
  auto* constant = new (1) V();
  if (constant == nullptr) {
    Allocator* heap = GetVariablePoolHeap(1);
    // The heap's own record is preferred because it tells more about the failure; the general
    // allocation code is used only when the heap recorded nothing.
    if (heap != nullptr && heap->GetErrorRecord().IsSet()) {
      CompilerError() = heap->GetErrorRecord();
    } else {
      FailOperand(__LINE__, kErrorHeapAllocation);
    }
    return nullptr;
  }
  constant->SetValue(value);
  // Once the block accepts the object, the block owns it. If it refuses, nobody else holds the
  // pointer, so it has to be deleted here.
  if (!block->AddOwnedObject(constant)) {
    delete constant;
    if (!CompileFailed()) FailOperand(__LINE__, kErrorHeapAllocation);
    return nullptr;
  }
  return constant;
}

}  // namespace

// Each call makes a new object, even for a value used before. Compiled code holds operand
// addresses, so a constant needs a cell of its own that later reads do not overwrite.
Variable* MakeOwnedDIntConstant(CodeBlock* block, int32_t value) {
  return MakeOwnedConstant<DIntVariable>(block, value);
}

Variable* MakeOwnedDRealConstant(CodeBlock* block, double value) {
  return MakeOwnedConstant<DRealVariable>(block, value);
}

// The first 16-bit word is either a form code, which says what fields follow, or the id of a plain
// variable. The result tells the caller how to use *value: as a variable's address, as the address
// of a temporary constant cell, or as a label slot.
int32_t ReadOperand(CodeBlock* block, ipstream& stream, bool isInput, CodeWord* value) {
  *value = 0;
  uint16_t form = stream.ReadU16();
  if (StreamFailed(stream, __LINE__)) return kOperandFailed;
  CompileBinding* binding = GetCompileBinding();
  switch (form) {
    case OperandForm::kElement:
      *value = Address(ReadArrayElementRef(block, stream, isInput));
      // The kind is kOperandVariable even when the reference reader failed and returned null.
      // Callers must therefore test CompileFailed before they trust the kind, as the ones here do.
      return kOperandVariable;
    case OperandForm::kBit:
    case OperandForm::kByte:
    case OperandForm::kWord:
      *value = Address(ReadBitFieldRef(block, stream, isInput, form));
      return kOperandVariable;
    case OperandForm::kMember:
      *value = Address(ReadMemberRef(block, stream, isInput));
      return kOperandVariable;
    case OperandForm::kElement2D:
      *value = Address(ReadArray2DElementRef(block, stream, isInput));
      return kOperandVariable;
    case OperandForm::kDIntConstant:
    case OperandForm::kNamedDIntConstant:
      ReadRaw32(stream, &g_dintConstant);
      // The named forms carry a string after the value. It is not used, but it must be consumed or
      // the next record would start in the middle of it.
      if (form == OperandForm::kNamedDIntConstant) SkipString(stream);
      if (StreamFailed(stream, __LINE__)) return kOperandFailed;
      *value = Address(&g_dintConstant);
      return kOperandDIntConstant;
    case OperandForm::kDRealConstant:
    case OperandForm::kNamedDRealConstant:
      ReadRaw64(stream, &g_drealConstant);
      if (form == OperandForm::kNamedDRealConstant) SkipString(stream);
      if (StreamFailed(stream, __LINE__)) return kOperandFailed;
      *value = Address(&g_drealConstant);
      return kOperandDRealConstant;
    case OperandForm::kLabel:
    case OperandForm::kIlLabel: {
      uint16_t id = stream.ReadU16();
      if (StreamFailed(stream, __LINE__)) return kOperandFailed;
      CodeWord* slot = nullptr;
      // The two label forms look their ids up separately, so the same id can stand for different
      // slots. Without a binding the slot stays null and is reported as error 70.
      if (binding != nullptr) {
        slot = form == OperandForm::kLabel ? binding->GetLabelSlot(id) : binding->GetIlLabelSlot(id);
      }
      if (slot == nullptr) {
        FailOperand(__LINE__, 70);
        return kOperandFailed;
      }
      *value = Address(slot);
      return kOperandLabel;
    }
    default: {
      // No form code matched, so the word itself is the variable id.
      Variable* variable = binding != nullptr ? binding->GetVariable(form) : nullptr;
      if (variable == nullptr) {
        // An id that names no variable would leave a null operand word, which the generators take for
        // the first half of a label reference: refuse it here, naming the id.
        CompilerError().SetText(u"Unknown variable id " + Decimal(form), kModuleRungCodeGen, __LINE__);
        return kOperandFailed;
      }
      *value = Address(variable);
      return kOperandVariable;
    }
  }
}

// The record holds the array, then the index. A constant index is resolved now to the element
// itself and emits no code; a variable index needs an access instruction, and the reference is
// then represented by a temporary.
Variable* ReadArrayElementRef(CodeBlock* block, ipstream& stream, bool isInput) {
  constexpr int32_t kCode = OperandForm::kElement;
  Variable* array = ReadVariableRecord(block, stream, isInput, kCode, __LINE__);
  if (array == nullptr) return nullptr;
  if (!array->IsArray()) {
    FailOperand(__LINE__, kCode);
    return nullptr;
  }
  Variable* index = nullptr;
  bool isConstant = false;
  int32_t constant = 0;
  if (!ReadIndexRecord(block, stream, kCode, __LINE__, &index, &isConstant, &constant)) return nullptr;
  if (isConstant) {
    // The cast turns a negative constant into a very large index: -1 becomes 4294967295.
    Variable* element = array->GetElement(static_cast<uint32_t>(constant));
    if (element == nullptr) FailOperand(__LINE__, 73);
    return element;
  }
  uint32_t readOpcode = 0;
  Variable* temporary = nullptr;
  // The temporary must have the array's element type, since the access instruction copies between
  // the two.
  switch (array->GetType()) {
    case VarType::kBoolArray: {
      int32_t t = AllocBoolTemp();
      if (t < 0) return nullptr;
      readOpcode = op::kReadBoolElement;
      temporary = BoolTemp(static_cast<uint32_t>(t));
      break;
    }
    case VarType::kDIntArray: {
      int32_t t = AllocDIntTemp();
      if (t < 0) return nullptr;
      readOpcode = op::kReadDIntElement;
      temporary = DIntTemp(static_cast<uint32_t>(t));
      break;
    }
    case VarType::kDRealArray: {
      int32_t t = AllocDRealTemp();
      if (t < 0) return nullptr;
      readOpcode = op::kReadDRealElement;
      temporary = DRealTemp(static_cast<uint32_t>(t));
      break;
    }
    default:
      FailOperand(__LINE__, kCode);
      return nullptr;
  }
  // Each write form is numbered directly after its read form. A read fills the temporary from the
  // element; a write stores the temporary into the element.
  uint32_t opcode = isInput ? readOpcode : readOpcode + 1;
  if (!EmitAccess(block, opcode, {Address(array), Address(index), Address(temporary)})) return nullptr;
  return temporary;
}

// Works like ReadArrayElementRef, but the record has a dimension count between the array and its
// indexes, and the indexes come as row, then column.
Variable* ReadArray2DElementRef(CodeBlock* block, ipstream& stream, bool isInput) {
  constexpr int32_t kCode = OperandForm::kElement2D;
  Variable* array = ReadVariableRecord(block, stream, isInput, kCode, __LINE__);
  if (array == nullptr) return nullptr;
  uint16_t dimensions = stream.ReadU16();
  if (StreamFailed(stream, __LINE__)) return nullptr;
  if (dimensions != 2) {
    FailOperand(__LINE__, 90);
    return nullptr;
  }
  if (!array->IsArray() || !array->Is2D()) {
    FailOperand(__LINE__, kCode);
    return nullptr;
  }
  Variable* row = nullptr;
  Variable* column = nullptr;
  bool rowConstant = false;
  bool columnConstant = false;
  int32_t rowValue = 0;
  int32_t columnValue = 0;
  if (!ReadIndexRecord(block, stream, kCode, __LINE__, &row, &rowConstant, &rowValue)) return nullptr;
  if (!ReadIndexRecord(block, stream, kCode, __LINE__, &column, &columnConstant, &columnValue)) return nullptr;
  // Only two constants allow the element to be found now. One variable index is enough to require
  // an access instruction.
  if (rowConstant && columnConstant) {
    Variable* element =
        Array2D::GetElement(array, static_cast<uint32_t>(rowValue), static_cast<uint32_t>(columnValue));
    if (element == nullptr) FailOperand(__LINE__, 73);
    return element;
  }
  // The instruction takes both indexes as variable addresses, so in a mixed reference the constant
  // is wrapped. With row 3 and a variable column, the 3 becomes an owned DInt object.
  if (rowConstant && (row = MakeOwnedDIntConstant(block, rowValue)) == nullptr) return nullptr;
  if (columnConstant && (column = MakeOwnedDIntConstant(block, columnValue)) == nullptr) return nullptr;
  uint32_t readOpcode = 0;
  Variable* temporary = nullptr;
  switch (array->GetType()) {
    case VarType::kBoolArray: {
      int32_t t = AllocBoolTemp();
      if (t < 0) return nullptr;
      readOpcode = op::kRead2DBoolElement;
      temporary = BoolTemp(static_cast<uint32_t>(t));
      break;
    }
    case VarType::kDIntArray: {
      int32_t t = AllocDIntTemp();
      if (t < 0) return nullptr;
      readOpcode = op::kRead2DDIntElement;
      temporary = DIntTemp(static_cast<uint32_t>(t));
      break;
    }
    case VarType::kDRealArray: {
      int32_t t = AllocDRealTemp();
      if (t < 0) return nullptr;
      readOpcode = op::kRead2DDRealElement;
      temporary = DRealTemp(static_cast<uint32_t>(t));
      break;
    }
    default:
      FailOperand(__LINE__, kCode);
      return nullptr;
  }
  uint32_t opcode = isInput ? readOpcode : readOpcode + 1;
  if (!EmitAccess(block, opcode, {Address(array), Address(row), Address(column), Address(temporary)})) {
    return nullptr;
  }
  return temporary;
}

Variable* ReadBitFieldRef(CodeBlock* block, ipstream& stream, bool isInput, uint16_t form) {
  const int32_t code = form;
  // An output reference writes its container back after the instruction; a container that is itself a
  // computed element would be written back before the bit is put into it, so it is refused.
  if (!isInput) {
    // Looks ahead at the container's form and then rewinds, because ReadVariableRecord below has
    // to read that same word again.
    int64_t position = stream.Tell();
    uint16_t inner = stream.ReadU16();
    if (StreamFailed(stream, __LINE__)) return nullptr;
    stream.Seek(position);
    if (inner == OperandForm::kElement || inner == OperandForm::kElement2D || inner == OperandForm::kBit ||
        inner == OperandForm::kByte || inner == OperandForm::kWord) {
      FailOperand(__LINE__, code);
      return nullptr;
    }
  }
  Variable* container = ReadVariableRecord(block, stream, isInput, code, __LINE__);
  if (container == nullptr) return nullptr;
  uint32_t base = 0;
  // A whole DInt array is also a valid container, with its own family of instructions. Other types
  // give error 60.
  if (container->GetType() == VarType::kDInt) {
    base = op::kReadBit;
  } else if (container->GetType() == VarType::kDIntArray) {
    base = op::kReadArrayBit;
  } else {
    FailOperand(__LINE__, 60);
    return nullptr;
  }
  Variable* number = nullptr;
  bool isConstant = false;
  int32_t constant = 0;
  if (!ReadIndexRecord(block, stream, code, __LINE__, &number, &isConstant, &constant)) return nullptr;
  // Unlike an array element, a bit, byte or word has no variable of its own to return. Even a
  // constant number therefore needs an access instruction, and the number must become an owned
  // object.
  if (isConstant && (number = MakeOwnedDIntConstant(block, constant)) == nullptr) return nullptr;
  Variable* temporary = nullptr;
  uint32_t opcode = base;
  if (form == OperandForm::kBit) {
    int32_t t = AllocBoolTemp();
    if (t < 0) return nullptr;
    temporary = BoolTemp(static_cast<uint32_t>(t));
  } else {
    int32_t t = AllocDIntTemp();
    if (t < 0) return nullptr;
    temporary = DIntTemp(static_cast<uint32_t>(t));
    // The opcode is the base plus 0 for a bit, 4 for a byte or 8 for a word, plus 1 for a write.
    // Writing a word gives base + 9, which matches the name table, where GETBIT is 78 and SETWORD
    // is 87.
    opcode += form == OperandForm::kByte ? 4 : 8;
  }
  if (!isInput) opcode += 1;
  if (!EmitAccess(block, opcode, {Address(container), Address(number), Address(temporary)})) return nullptr;
  return temporary;
}

// The member is found at compile time, so this step emits no code of its own; the reference to the
// composite may still do so.
Variable* ReadMemberRef(CodeBlock* block, ipstream& stream, bool isInput) {
  constexpr int32_t kCode = OperandForm::kMember;
  Variable* variable = ReadVariableRecord(block, stream, isInput, kCode, __LINE__);
  if (variable == nullptr) return nullptr;
  if (!variable->IsComposite()) {
    FailOperand(__LINE__, kCode);
    return nullptr;
  }
  uint16_t member = stream.ReadU16();
  // Streams of a version other than 0 carry a string after the member number. The number alone
  // selects the member, so the string is only skipped.
  if (stream.Version() != 0) SkipString(stream);
  if (StreamFailed(stream, __LINE__)) return nullptr;
  Variable* element = variable->GetElement(member);
  if (element == nullptr) FailOperand(__LINE__, 74);
  return element;
}

// Reads *count operand records, fills `operands` with the words for the instruction, and leaves
// the access code of computed references in the block. For a call, the target gives each
// parameter's direction; otherwise the direction table does, and an opcode missing from it fails
// with error 68.
bool ReadOperands(CodeBlock* block, ipstream& stream, uint32_t fileOpcode, CallTarget* target, CodeWord* operands,
                  uint16_t* count, uint32_t* insertPosition) {
  struct Segment {
    uint32_t start;
    uint32_t length;
    bool input;
  };
  Segment segments[kMaxOperands];
  uint32_t segmentCount = 0;
  bool outputBeforeInput = false;
  bool sawOutputCode = false;

  const uint32_t base = block->Length();
  *insertPosition = base;
  // Keeps the first error recorded but always adds the opcode, which the lower-level readers do
  // not know.
  auto fail = [&](uint32_t line, int32_t code) {
    if (!CompileFailed()) FailOperand(line, code);
    CompilerError().argument1 = static_cast<int32_t>(fileOpcode);
    return false;
  };
  if (*count > kMaxOperands) return fail(__LINE__, 72);

  for (uint32_t i = 0; i < *count; ++i) {
    bool known = true;
    bool isInput = target != nullptr ? target->ParamIsInput(i) : OperandIsInput(fileOpcode, i, &known);
    if (!known) return fail(__LINE__, 68);
    uint32_t before = block->Length();
    CodeWord value = 0;
    int32_t kind = ReadOperand(block, stream, isInput, &value);
    // The code 0 is never stored, because an error is already set on this path; the call only adds
    // the opcode.
    if (CompileFailed()) return fail(__LINE__, 0);
    uint32_t after = block->Length();
    if (after > before) {
      // A segment is all the code one operand emitted. For an output such as an element whose
      // index is itself an element, it includes the read of the index, so the two move together
      // and keep their order. Each operand adds at most one segment, so the array cannot overflow.
      segments[segmentCount++] = {before, after - before, isInput};
      if (!isInput) sawOutputCode = true;
      if (isInput && sawOutputCode) outputBeforeInput = true;
    }
    switch (kind) {
      case kOperandDIntConstant: {
        // Copies the value into an owned object before the next turn of the loop can overwrite the
        // shared cell.
        Variable* constant = MakeOwnedDIntConstant(block, *reinterpret_cast<const int32_t*>(value));
        if (constant == nullptr) return fail(__LINE__, kErrorHeapAllocation);
        operands[i] = Address(constant);
        break;
      }
      case kOperandDRealConstant: {
        Variable* constant = MakeOwnedDRealConstant(block, *reinterpret_cast<const double*>(value));
        if (constant == nullptr) return fail(__LINE__, kErrorHeapAllocation);
        operands[i] = Address(constant);
        break;
      }
      case kOperandVariable:
        operands[i] = value;
        break;
      case kOperandLabel:
        // A label takes two entries; the list must still fit.
        if (*count + 1u > kMaxOperands) return fail(__LINE__, 72);
        operands[i] = 0;
        operands[i + 1] = value;
        ++i;
        // Raising the count together with the index keeps the number of records still to read
        // unchanged. A single label read with *count 1 fills entries 0 and 1 and leaves *count at
        // 2.
        ++*count;
        break;
      default:
        return fail(__LINE__, 60);
    }
    if (isInput) *insertPosition = block->Length();
  }

  // Access code of inputs stands before the instruction, that of outputs after it, whatever order the
  // call's parameters come in.
  if (outputBeforeInput) {
    // The words are collected in a separate buffer because segments change places and copying
    // within the block would overwrite words not yet moved.
    std::vector<CodeWord> words;
    words.reserve(block->Length() - base);
    uint32_t inputWords = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t s = 0; s < segmentCount; ++s) {
        // Pass 0 takes the input segments and pass 1 the output ones, each in their original
        // order. With 4 output words followed by 5 input words, the inputs move to the front and
        // the insert position becomes base + 5.
        if (segments[s].input != (pass == 0)) continue;
        for (uint32_t w = 0; w < segments[s].length; ++w) words.push_back(block->Word(segments[s].start + w));
        if (pass == 0) inputWords += segments[s].length;
      }
    }
    for (uint32_t w = 0; w < words.size(); ++w) block->Word(base + w) = words[w];
    *insertPosition = base + inputWords;
  }
  return true;
}

// Adds the place of the failure to an error already recorded, and does nothing when there is none.
// Call it once per error, since each call appends to an own text again.
void PlaceCompilerError(const char16_t* what, uint32_t number) {
  ErrorRecord& error = CompilerError();
  if (!error.IsSet()) return;
  error.argument2 = static_cast<int32_t>(number);
  // Errors identified by a code get only the number. An own text is extended as well: "Unknown
  // variable id 7" with `what` "rung" and number 12 becomes "Unknown variable id 7 in rung 12".
  if (error.code != kErrorOwnText) return;
  std::u16string text(error.detail);
  text += u" in ";
  text += what;
  text += u' ';
  text += Decimal(number);
  // One place is kept for the terminating zero, so a text that is too long loses its end.
  size_t n = std::min<size_t>(text.size(), ErrorRecord::kDetailSize - 1);
  std::memcpy(error.detail, text.data(), n * sizeof(char16_t));
  error.detail[n] = 0;
}

}  // namespace control
