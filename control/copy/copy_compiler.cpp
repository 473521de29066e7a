// The compiler of copy programs: one pass over the items that decides everything that depends on an
// item's kind, word width, byte layout and alignment, so that a run goes straight through the operation
// array. Bit inputs from one word share one load; bit outputs into one word are gathered in the work
// register and stored once; an item whose address follows on from the previous operation needs no new
// address load.
#include <algorithm>
#include <cstdlib>

#include "control/copy/copy_opcodes.h"
#include "control/copy/copy_program.h"

namespace control {

using namespace copyops;

namespace {

// The opcodes of a scalar kind for each byte layout (the little-endian layout has an aligned and an
// unaligned form), the alignment that the aligned form needs and the bytes it moves.
struct ScalarForm {
  uint32_t kind;
  uint32_t aligned, unaligned, bigEndian, spreadLE, spreadBE;
  uint32_t alignment;  // 1: every address
  uint32_t bytes;      // doubled for the spread layouts
};

constexpr ScalarForm kScalarForms[] = {
    {kByteIn, 18, 18, 18, 18, 18, 1, 1},
    {kIntIn, 19, 123, 20, 96, 97, 2, 2},
    {kWordIn, 21, 56, 22, 98, 99, 2, 2},
    {kDWordIn, 25, 57, 27, 100, 101, 4, 4},
    {kFloatIn, 28, 72, 84, 102, 103, 4, 4},
    {kDoubleIn, 29, 73, 85, 104, 105, 4, 8},
    {kByteOut, 33, 33, 33, 33, 33, 1, 1},
    {kWordOut, 34, 58, 35, 114, 115, 2, 2},
    {kIntOut, 36, 122, 37, 112, 113, 2, 2},
    {kDWordOut, 38, 59, 39, 116, 117, 4, 4},
    {kFloatOut, 42, 70, 82, 118, 119, 4, 4},
    {kDoubleOut, 43, 71, 83, 120, 121, 4, 8},
};

const ScalarForm* FindScalar(uint32_t kind) {
  for (const ScalarForm& form : kScalarForms) {
    if (form.kind == kind) return &form;
  }
  return nullptr;
}

bool Aligned(uintptr_t address, uint32_t size) { return address % size == 0; }

// The load of a bit word: opcode and advance.
void BitWordLoad(uint32_t width, uint32_t layout, uintptr_t address, uint32_t* opcode, uint32_t* advance) {
  if (width == CopyWidth::Byte) {
    *opcode = kLoadByte;
    *advance = 1;
    return;
  }
  const bool word = width == CopyWidth::Word16;
  const uint32_t size = word ? 2 : 4;
  switch (layout) {
    case ByteLayout::LittleEndian:
      *opcode = Aligned(address, size) ? (word ? kLoadWordLE : kLoadDWordLE) : (word ? kLoadWordLEAny : kLoadDWordLEAny);
      *advance = size;
      return;
    case ByteLayout::LittleEndianSpread:
      *opcode = word ? kLoadWordSpreadLE : kLoadDWordSpreadLE;
      *advance = size * 2;
      return;
    default:  // big-endian, spread or not: there is no spread big-endian load
      *opcode = word ? kLoadWordBE : kLoadDWordBE;
      *advance = size;
      return;
  }
}

// The store of a gathered bit word: opcode and advance.
void BitWordStore(uint32_t width, uint32_t layout, uintptr_t address, uint32_t* opcode, uint32_t* advance) {
  if (width == CopyWidth::Byte) {
    *opcode = kStoreByte;
    *advance = 1;
    return;
  }
  const bool word = width == CopyWidth::Word16;
  const uint32_t size = word ? 2 : 4;
  switch (layout) {
    case ByteLayout::LittleEndian:
      *opcode = Aligned(address, size) ? (word ? kStoreWordLE : kStoreDWordLE)
                                       : (word ? kStoreWordLEAny : kStoreDWordLEAny);
      *advance = size;
      return;
    case ByteLayout::BigEndian:
      *opcode = word ? kStoreWordBE : kStoreDWordBE;
      *advance = size;
      return;
    case ByteLayout::LittleEndianSpread:
      *opcode = word ? kStoreWordSpreadLE : kStoreDWordSpreadLE;
      *advance = size * 2;
      return;
    default:
      *opcode = word ? kStoreWordSpreadBE : kStoreDWordSpreadBE;
      *advance = size * 2;
      return;
  }
}

class Emitter {
 public:
  explicit Emitter(CopyOperation* code) : code_(code) {}

  uint32_t Count() const { return count_; }

  // Writes one operation; the address model moves on by `advance`.
  void Emit(uint32_t opcode, uintptr_t operand1, uintptr_t operand2, uintptr_t operand3, uint64_t advance) {
    CopyOperation& op = code_[count_++];
    op.opcode = opcode;
    op.reserved = 0;
    op.operand1 = operand1;
    op.operand2 = operand2;
    op.operand3 = operand3;
    model_ += static_cast<uintptr_t>(advance);
  }

  // Step A: the address register is made to hold `address` unless it does already.
  void LoadAddress(uintptr_t address) {
    if (modelSet_ && model_ == address) return;
    Emit(kSetAddress, 0, address, 0, 0);
    modelSet_ = true;
    model_ = address;
  }

  // Step B: the work register is made to hold the bit word of an input item.
  void LoadBitWord(const CopyItem& item) {
    const auto address = reinterpret_cast<uintptr_t>(item.address);
    if (held_ && heldAddress_ == address) return;
    LoadAddress(address);
    uint32_t opcode, advance;
    BitWordLoad(item.width, item.byteLayout, address, &opcode, &advance);
    Emit(opcode, 0, 0, 0, advance);
    held_ = true;
    heldAddress_ = address;
  }

  // Step C: the gathered bit-output word is stored.
  void StorePending() {
    if (!pending_) return;
    uint32_t opcode, advance;
    BitWordStore(lastWidth_, lastLayout_, heldAddress_, &opcode, &advance);
    Emit(opcode, 0, 0, 0, advance);
    pending_ = false;
  }

  // A bit output gathers into the word at its address; another address first stores the pending word.
  void BitOutput(const CopyItem& item) {
    const auto address = reinterpret_cast<uintptr_t>(item.address);
    if (pending_ && heldAddress_ != address) StorePending();
    LoadAddress(address);
    const auto variable = reinterpret_cast<uintptr_t>(item.variable);
    if (item.kind == kBitOut) {
      Emit(kBitOut, variable, item.mask, 0, 0);
    } else {
      Emit(kBitForceOut, variable, item.mask, item.forceMask, 0);
    }
    pending_ = true;
    held_ = true;
    heldAddress_ = address;
    lastWidth_ = item.width;
    lastLayout_ = item.byteLayout;
  }

  // A bit input takes its bit from the loaded word. A pending output word is stored first: the two
  // share the work register.
  void BitInput(const CopyItem& item) {
    if (pending_) {
      StorePending();
      held_ = false;
    }
    LoadBitWord(item);
    const auto variable = reinterpret_cast<uintptr_t>(item.variable);
    if (item.kind == kBitIn) {
      Emit(kBitIn, variable, item.mask, 0, 0);
    } else {
      Emit(kBitForceIn, variable, item.mask, item.forceMask, 0);
    }
  }

  // Any item that is not a bit item: the pending word goes first and no bit word is held afterwards.
  bool Other(const CopyItem& item) {
    StorePending();
    const auto address = reinterpret_cast<uintptr_t>(item.address);
    const auto variable = reinterpret_cast<uintptr_t>(item.variable);
    bool known = true;
    if (const ScalarForm* form = FindScalar(item.kind)) {
      uint32_t opcode;
      uint64_t advance = form->bytes;
      switch (item.byteLayout) {
        case ByteLayout::LittleEndian:
          opcode = Aligned(address, form->alignment) ? form->aligned : form->unaligned;
          break;
        case ByteLayout::BigEndian: opcode = form->bigEndian; break;
        case ByteLayout::LittleEndianSpread:
          opcode = form->spreadLE;
          if (form->bytes > 1) advance *= 2;
          break;
        default:
          opcode = form->spreadBE;
          if (form->bytes > 1) advance *= 2;
          break;
      }
      LoadAddress(address);
      Emit(opcode, variable, 0, 0, advance);
    } else if (item.kind == kWordConstant || item.kind == kByteConstant) {
      LoadAddress(address);
      Emit(item.kind, item.constant, 0, 0, item.kind == kWordConstant ? 2 : 1);
    } else if (item.kind == kDIntChangedOut || item.kind == kDRealChangedOut) {
      LoadAddress(address);
      Emit(item.kind, variable, 0, 0, item.kind == kDIntChangedOut ? 4 : 8);
    } else if (item.kind == kDIntToArrayWord) {
      // The address register is pointed at the DInt variable object itself.
      Emit(kSetAddress, 0, address, 0, 0);
      modelSet_ = true;
      model_ = address;
      Emit(kLoadDIntValue, 0, address, 0, kCellAdvance);
      Emit(kStoreArrayWord, variable, item.index, 0, 0);
    } else if (item.kind == kArrayWordOut) {
      LoadAddress(address);
      Emit(kLoadArrayWord, variable, item.index, 0, 0);
      Emit(kStoreWordLE, 0, address, 0, 2);
    } else if (IsStructuredKind(item.kind)) {
      LoadAddress(address);
      Emit(item.kind, variable, item.countA, item.countB, StructuredSize(item.kind, item.countA, item.countB));
    } else {
      known = false;
    }
    held_ = false;
    return known;
  }

 private:
  CopyOperation* code_;
  uint32_t count_ = 0;
  bool modelSet_ = false;
  uintptr_t model_ = 0;
  bool held_ = false;
  uintptr_t heldAddress_ = 0;
  bool pending_ = false;
  uint32_t lastWidth_ = 0;
  uint32_t lastLayout_ = 0;
};

}  // namespace

uint32_t CopyProgram::CodeCapacityFor(uint32_t itemCount) {
  if (itemCount == 0) return 1;
  return std::max<uint32_t>(itemCount, 100) * 3 + 1;
}

int CopyProgram::Compile() {
  if (items == nullptr) return 0;
  const uint32_t capacity = CodeCapacityFor(items->Count());
  auto* buffer = static_cast<CopyOperation*>(std::malloc(size_t{capacity} * sizeof(CopyOperation)));
  if (buffer == nullptr) return 0;

  // The widest String input decides the room that a run needs for its widened characters.
  uint32_t scratch = 0;
  Emitter emitter(buffer);
  for (UTListNode* node = items->Head(); node != nullptr; node = node->next) {
    const auto& item = *static_cast<const CopyItem*>(node->object);
    switch (item.kind) {
      case kBitIn:
      case kBitForceIn:
        emitter.BitInput(item);
        break;
      case kBitOut:
      case kBitForceOut:
        emitter.BitOutput(item);
        break;
      default:
        if (!emitter.Other(item)) {
          std::free(buffer);
          return 0;
        }
        if (item.kind == kStringIn) scratch = std::max<uint32_t>(scratch, item.countA);
        break;
    }
  }
  emitter.StorePending();
  emitter.Emit(kEnd, 0, 0, 0, 0);

  char16_t* scratchBuffer = nullptr;
  if (scratch != 0) {
    scratchBuffer = static_cast<char16_t*>(std::malloc(size_t{scratch} * sizeof(char16_t)));
    if (scratchBuffer == nullptr) {
      std::free(buffer);
      return 0;
    }
  }
  const uint32_t count = emitter.Count();
  if (auto* shrunk = static_cast<CopyOperation*>(std::realloc(buffer, size_t{count} * sizeof(CopyOperation)))) {
    buffer = shrunk;
  }
  code = buffer;
  codeCount_ = count;
  scratch_ = scratchBuffer;
  scratchSize_ = scratch;

  items->ClearAndDelete(true);
  delete items;
  items = nullptr;
  return 1;
}

}  // namespace control
