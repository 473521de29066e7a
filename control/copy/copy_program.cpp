// The builder half of copy programs: the add operations, which check everything about an item once so
// that the executor needs no test of its own.
#include <cstdlib>
#include <new>

#include "control/copy/copy_opcodes.h"
#include "control/copy/copy_program.h"
#include "control/variables/array_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"

namespace control {

using namespace copyops;

namespace {

// What one add operation asks for, before it is checked and made an item.
struct Request {
  // Fields that a kind does not use keep these zeros, and Add copies them into the item as they
  // are.
  uint32_t kind = 0;
  Variable* variable = nullptr;
  void* address = nullptr;
  uint32_t width = 0;
  uint32_t mask = 0;
  uint32_t forceMask = 0;
  // Index of a 16-bit word in a DInt array, used by the array word kinds.
  uint32_t index = 0;
  uint16_t constant = 0;
  // For an array the two counts are multiplied to the number of elements. For a String this one is
  // the field length in bytes and countB is 0.
  uint16_t countA = 0;
  uint16_t countB = 0;
  // Handed on to the item unchecked; only the Ex variants of the inputs set them.
  uint8_t extra[2] = {0, 0};
  // The item takes the program's byte layout.
  bool capturesLayout = false;
  // The compiler chooses the operation by that layout, so it must be one of the four.
  bool needsLayout = false;
};

// A null variable yields kNone, so the type comparisons in the add operations turn it away without
// a null test of their own.
uint32_t TypeOf(const Variable* variable) { return variable != nullptr ? variable->GetType() : VarType::kNone; }

// The word index lies inside a DInt array whose elements exist.
bool ArrayWordExists(Variable* array, uint32_t wordIndex) {
  // The cast is unchecked: callers must already know that this is a DInt array. An element holds
  // two 16-bit words, so 10 elements allow the indices 0 to 19. The doubling is done in 64 bits so
  // that it cannot wrap.
  auto* a = static_cast<DIntArray*>(array);
  return a->HasElements() && uint64_t{wordIndex} < uint64_t{a->GetElementCount()} * 2;
}

// The first countA x countB elements exist.
bool ArrayElementsExist(Variable* array, uint16_t countA, uint16_t countB) {
  auto* a = static_cast<ArrayVariable*>(array);
  // Only the product counts, not the shape: 3 x 4 and 2 x 6 both ask for 12 elements. A product of
  // 0 passes even if the array has no elements, as the executor then reads no cell.
  const uint64_t n = uint64_t{countA} * countB;
  return n <= a->GetElementCount() && (n == 0 || a->HasElements());
}

// A String input assigns its text every run: make sure the String already has its buffer, so that a
// run does not have to take one (a String with a maximum length keeps that buffer for good).
void ReserveStringBuffer(Variable* variable) {
  VariableLockGuard guard;  // other threads may be reading the text
  auto* s = static_cast<StringVariable*>(variable);
  // The changed flag is put back afterwards, so that preparing the buffer does not pass for a new
  // text and trigger a changed-only output.
  const uint32_t changed = s->GetChangedFlag();
  s->Assign(0, nullptr, s->Length());
  s->SetChangedFlag(changed);
}

// The one place where items join a program. It returns 1 when the item was added and 0 otherwise,
// without telling the reason; after a 0 the list is as it was.
int Add(CopyProgram& program, const Request& request) {
  if (program.items == nullptr || request.address == nullptr) return 0;
  // Only for kinds whose operation is picked by layout: a value above the last of the four would
  // have no operation to match it.
  if (request.needsLayout && program.byteLayout > ByteLayout::BigEndianSpread) return 0;
  // nothrow turns a failed allocation into the result 0 instead of an exception.
  auto* item = new (std::nothrow) CopyItem();
  if (item == nullptr) return 0;
  item->kind = request.kind;
  item->variable = request.variable;
  item->address = request.address;
  item->width = request.width;
  item->mask = request.mask;
  item->forceMask = request.forceMask;
  item->index = request.index;
  item->constant = request.constant;
  item->countA = request.countA;
  item->countB = request.countB;
  item->extra[0] = request.extra[0];
  item->extra[1] = request.extra[1];
  // The layout is copied at this moment. A later change of the program's byteLayout affects only
  // items added after it, so one program can mix layouts.
  item->byteLayout = request.capturesLayout ? program.byteLayout : 0;
  // Items are kept in the order of the add calls. From here on the list owns the item, and the
  // destructor deletes it along with the list.
  program.items->AddTailObject(item);
  return 1;
}

// A scalar item of a variable of one type, with the program's layout.
int AddScalar(CopyProgram& program, uint32_t type, uint32_t kind, Variable* variable, void* address) {
  // This test is what the executor's unchecked cast of its operand rests on: a DInt kind must
  // never carry a DReal.
  if (TypeOf(variable) != type) return 0;
  Request r;
  r.kind = kind;
  r.variable = variable;
  r.address = address;
  // A single byte has no byte order, so byte items do not depend on the program's layout.
  r.capturesLayout = kind != kByteIn && kind != kByteOut;
  // The changed-only scalars exist in one little-endian form only, so they are accepted whatever
  // the layout is.
  r.needsLayout = r.capturesLayout && kind != kDIntChangedOut && kind != kDRealChangedOut;
  return Add(program, r);
}

// A bit item of a Bool: kind 16 or 30 in a word of `width`.
int AddBit(CopyProgram& program, uint32_t kind, uint32_t width, Variable* variable, void* address, uint32_t mask) {
  if (TypeOf(variable) != VarType::kBool) return 0;
  Request r;
  r.kind = kind;
  r.variable = variable;
  r.address = address;
  r.width = width;
  r.mask = mask;
  // As with the scalars, a bit in a single byte needs no layout; bits in 16- or 32-bit words do.
  r.capturesLayout = width != CopyWidth::Byte;
  r.needsLayout = r.capturesLayout;
  return Add(program, r);
}

// A Bool with its force state in a 32-bit little-endian word: kind 60 or 86.
int AddBitForce(CopyProgram& program, uint32_t kind, Variable* variable, void* address, uint32_t valueMask,
                uint32_t forceMask) {
  if (TypeOf(variable) != VarType::kBool) return 0;
  Request r;
  r.kind = kind;
  r.variable = variable;
  r.address = address;
  // The layout is not captured: the item keeps 0 there even if the program is set to big-endian.
  r.width = CopyWidth::Word32;
  r.mask = valueMask;
  r.forceMask = forceMask;
  return Add(program, r);
}

// Word `wordIndex` of a DInt array as a 16-bit little-endian word: kind 49.
int AddArrayWordOut(CopyProgram& program, Variable* array, void* address, uint32_t wordIndex) {
  // The type is not tested here; AddBitOutWord calls this only after it has found a DInt array.
  if (!ArrayWordExists(array, wordIndex)) return 0;
  Request r;
  r.kind = kArrayWordOut;
  r.variable = array;
  r.address = address;
  r.index = wordIndex;
  return Add(program, r);
}

}  // namespace

// The list may be null after a failed allocation. Add then refuses every item, and Create does not
// hand out such a program.
CopyProgram::CopyProgram() : items(new (std::nothrow) UTList()), byteLayout(0), code(nullptr) {}

CopyProgram::~CopyProgram() {
  // The items have to go before the list that refers to them. The list is null when the
  // constructor could not allocate it.
  if (items != nullptr) {
    items->ClearAndDelete(true);
    delete items;
  }
  // Both buffers are released with free, so they must come from malloc or its relatives, not from
  // new. Null is fine for either.
  std::free(code);
  std::free(scratch_);
}

CopyProgram* CopyProgram::Create() noexcept {
  auto* program = new (std::nothrow) CopyProgram();
  if (program != nullptr && program->items == nullptr) {
    // Without its list the program could never take an item, so it is given up and the caller sees
    // a single failure value, null.
    delete program;
    return nullptr;
  }
  return program;
}

int CopyProgram::AddCompositeIn(void* address, uint16_t countA, uint16_t countB, Variable* variable) {
  Request r;
  r.variable = variable;
  r.address = address;
  r.countA = countA;
  r.countB = countB;
  // The variable's own type picks the kind, so the caller cannot ask for a form that does not fit.
  // Types without a structured form, and null, end in the default.
  switch (TypeOf(variable)) {
    case VarType::kTimer: r.kind = kTimerIn; break;
    case VarType::kCounter: r.kind = kCounterIn; break;
    case VarType::kDateTime: r.kind = kDateTimeIn; break;
    case VarType::kTime: r.kind = kTimeIn; break;
    case VarType::kSfcStep: r.kind = kSfcStepIn; break;
    case VarType::kString:
      r.kind = kStringIn;
      // A String has one dimension, its field length in countA; a second count passed by the
      // caller is dropped.
      r.countB = 0;
      break;
    case VarType::kBoolArray: r.kind = kBoolArrayIn; break;
    case VarType::kDIntArray: r.kind = kDIntArrayIn; break;
    case VarType::kDRealArray: r.kind = kDRealArrayIn; break;
    default: return 0;
  }
  if (variable->IsArray() && !ArrayElementsExist(variable, countA, countB)) return 0;
  // Add makes the same test, but only after the String below would have been touched. Testing here
  // keeps a refused request free of side effects.
  if (items == nullptr || address == nullptr) return 0;
  if (r.kind == kStringIn) ReserveStringBuffer(variable);
  return Add(*this, r);
}

int CopyProgram::AddCompositeOut(Variable* variable, void* address, uint16_t countA, uint16_t countB,
                                 int changedOnly) {
  Request r;
  r.variable = variable;
  r.address = address;
  r.countA = countA;
  r.countB = countB;
  const bool changed = changedOnly != 0;
  switch (TypeOf(variable)) {
    // Timers, counters and Bool arrays have no changed-only form. With changedOnly set they are
    // still accepted and written in full on every run.
    case VarType::kTimer: r.kind = kTimerOut; break;
    case VarType::kCounter: r.kind = kCounterOut; break;
    case VarType::kDateTime: r.kind = changed ? kDateTimeChangedOut : kDateTimeOut; break;
    case VarType::kTime: r.kind = changed ? kTimeChangedOut : kTimeOut; break;
    case VarType::kSfcStep: r.kind = changed ? kSfcStepChangedOut : kSfcStepOut; break;
    case VarType::kString:
      r.kind = changed ? kStringChangedOut : kStringOut;
      r.countB = 0;
      break;
    case VarType::kBoolArray: r.kind = kBoolArrayOut; break;
    case VarType::kDIntArray: r.kind = changed ? kDIntArrayChangedOut : kDIntArrayOut; break;
    case VarType::kDRealArray: r.kind = changed ? kDRealArrayChangedOut : kDRealArrayOut; break;
    default: return 0;
  }
  // The variable cannot be null here, as a null one has already left through the default case.
  if (variable->IsArray() && !ArrayElementsExist(variable, countA, countB)) return 0;
  return Add(*this, r);
}

// The last two arguments are ignored; they change nothing in the item.
int CopyProgram::AddDIntToArrayWord(Variable* dint, Variable* array, uint32_t wordIndex, uint8_t, uint8_t) {
  if (TypeOf(dint) != VarType::kDInt || TypeOf(array) != VarType::kDIntArray) return 0;
  if (!ArrayWordExists(array, wordIndex)) return 0;
  Request r;
  r.kind = kDIntToArrayWord;
  r.variable = array;
  // The source DInt travels in the address field as a Variable pointer, and the executor's op4
  // casts it back to just that type. Passing a pointer of another class here would break that
  // round trip.
  r.address = dint;
  r.index = wordIndex;
  return Add(*this, r);
}

// Adds nothing and reports 0, the same answer as a refused item.
int CopyProgram::Reserved4(uintptr_t, Variable*) { return 0; }

int CopyProgram::AddByteConstantOut(uint32_t value, void* address) {
  Request r;
  r.kind = kByteConstant;
  r.address = address;
  // Higher bits are dropped rather than refused: 0x1FF is stored as 0xFF. The word form below cuts
  // to 16 bits in the same way.
  r.constant = static_cast<uint16_t>(value & 0xFF);
  return Add(*this, r);
}

int CopyProgram::AddWordConstantOut(uint32_t value, void* address) {
  Request r;
  r.kind = kWordConstant;
  r.address = address;
  r.constant = static_cast<uint16_t>(value);
  r.capturesLayout = true;
  return Add(*this, r);
}

int CopyProgram::AddDRealChangedOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDReal, kDRealChangedOut, variable, address);
}
int CopyProgram::AddDRealDoubleOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDReal, kDoubleOut, variable, address);
}
int CopyProgram::AddDRealFloatOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDReal, kFloatOut, variable, address);
}
int CopyProgram::AddDoubleIn(void* address, Variable* variable) {
  return AddScalar(*this, VarType::kDReal, kDoubleIn, variable, address);
}
int CopyProgram::AddFloatIn(void* address, Variable* variable) {
  return AddScalar(*this, VarType::kDReal, kFloatIn, variable, address);
}
int CopyProgram::AddDIntDWordOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDInt, kDWordOut, variable, address);
}
int CopyProgram::AddDIntChangedOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDInt, kDIntChangedOut, variable, address);
}
// Builds exactly the same item as AddDIntDWordOut.
int CopyProgram::AddDIntDWordOutAlt(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDInt, kDWordOut, variable, address);
}
int CopyProgram::AddDIntWordOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDInt, kWordOut, variable, address);
}
int CopyProgram::AddDIntIntOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDInt, kIntOut, variable, address);
}

int CopyProgram::Reserved17(uintptr_t, uintptr_t) { return 0; }

int CopyProgram::AddDIntByteOut(Variable* variable, void* address) {
  return AddScalar(*this, VarType::kDInt, kByteOut, variable, address);
}

// Like AddDWordIn, but the extra byte goes along in the item. The kind is the same.
int CopyProgram::AddDWordInEx(void* address, Variable* variable, uint8_t extra) {
  if (TypeOf(variable) != VarType::kDInt) return 0;
  Request r;
  r.kind = kDWordIn;
  r.variable = variable;
  r.address = address;
  r.extra[0] = extra;
  r.capturesLayout = true;
  r.needsLayout = true;
  return Add(*this, r);
}

int CopyProgram::AddDWordIn(void* address, Variable* variable) {
  return AddScalar(*this, VarType::kDInt, kDWordIn, variable, address);
}
int CopyProgram::AddDWordInAlt(void* address, Variable* variable) {
  return AddScalar(*this, VarType::kDInt, kDWordIn, variable, address);
}

int CopyProgram::AddWordInEx(void* address, Variable* variable, uint8_t extra1, uint8_t extra2) {
  if (TypeOf(variable) != VarType::kDInt) return 0;
  Request r;
  r.kind = kWordIn;
  r.variable = variable;
  r.address = address;
  r.extra[0] = extra1;
  r.extra[1] = extra2;
  r.capturesLayout = true;
  r.needsLayout = true;
  return Add(*this, r);
}

int CopyProgram::AddWordIn(void* address, Variable* variable) {
  return AddScalar(*this, VarType::kDInt, kWordIn, variable, address);
}
// The kind decides the sign: the bytes FF FF arrive as -1 through this one and as 65535 through
// AddWordIn.
int CopyProgram::AddIntIn(void* address, Variable* variable) {
  return AddScalar(*this, VarType::kDInt, kIntIn, variable, address);
}

int CopyProgram::Reserved25(uintptr_t, uintptr_t) { return 0; }

int CopyProgram::AddByteIn(void* address, Variable* variable) {
  return AddScalar(*this, VarType::kDInt, kByteIn, variable, address);
}

int CopyProgram::AddBitOutDWord(Variable* variable, void* address, uint32_t mask) {
  return AddBit(*this, kBitOut, CopyWidth::Word32, variable, address, mask);
}

// The last argument has two meanings. For a Bool it is a mask, so 5 means bits 0 and 2; for a DInt
// array it is a word index, so 5 means the sixth word, and it must lie inside the array.
int CopyProgram::AddBitOutWord(Variable* variable, void* address, uint32_t maskOrIndex) {
  switch (TypeOf(variable)) {
    case VarType::kBool: return AddBit(*this, kBitOut, CopyWidth::Word16, variable, address, maskOrIndex);
    case VarType::kDIntArray: return AddArrayWordOut(*this, variable, address, maskOrIndex);
    default: return 0;
  }
}

int CopyProgram::AddBitForceIn(void* address, Variable* variable, uint32_t valueMask, uint32_t forceMask) {
  return AddBitForce(*this, kBitForceIn, variable, address, valueMask, forceMask);
}
int CopyProgram::AddBitForceOut(Variable* variable, void* address, uint32_t valueMask, uint32_t forceMask) {
  return AddBitForce(*this, kBitForceOut, variable, address, valueMask, forceMask);
}
int CopyProgram::AddBitOutByte(Variable* variable, void* address, uint32_t mask) {
  return AddBit(*this, kBitOut, CopyWidth::Byte, variable, address, mask);
}
// Inputs take the address first and outputs the variable first. A call with the two swapped does
// not compile, because void* does not convert to Variable* by itself.
int CopyProgram::AddBitInDWord(void* address, Variable* variable, uint32_t mask) {
  return AddBit(*this, kBitIn, CopyWidth::Word32, variable, address, mask);
}
int CopyProgram::AddBitInWord(void* address, Variable* variable, uint32_t mask) {
  return AddBit(*this, kBitIn, CopyWidth::Word16, variable, address, mask);
}
int CopyProgram::AddBitInByte(void* address, Variable* variable, uint32_t mask) {
  return AddBit(*this, kBitIn, CopyWidth::Byte, variable, address, mask);
}

void CopyProgram::Reserved37() {}

}  // namespace control
