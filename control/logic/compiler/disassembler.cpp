// Listing of compiled code.
#include "control/logic/compiler/disassembler.h"

#include <charconv>
#include <cstdio>
#include <map>

#include "control/base/heaps.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

// In these tables a name's position is the member's element index, so the order must follow the
// variables' own. The counts passed to pick in MemberName have to change together with the tables.
const char* const kTimerMembers[] = {"PT", "ET", "Q", "TI"};
const char* const kCounterMembers[] = {"PV", "CV", "R", "UP", "QU", "QD", "Q"};
const char* const kDateTimeMembers[] = {"YR", "MO", "DAY", "HR", "MIN", "SEC", "MS"};
const char* const kTimeMembers[] = {"DAY", "HR", "MIN", "SEC", "MS"};
const char* const kStepMembers[] = {"X", "T"};

// An index past the table falls back to a numbered name, so a timer's member 2 is "Q" and a member
// 4 would be "m4".
std::string MemberName(uint32_t type, uint32_t index) {
  auto pick = [&](const char* const* names, uint32_t count) -> std::string {
    return index < count ? names[index] : "m" + std::to_string(index);
  };
  switch (type) {
    case VarType::kTimer:
      return pick(kTimerMembers, 4);
    case VarType::kCounter:
      return pick(kCounterMembers, 7);
    case VarType::kDateTime:
      return pick(kDateTimeMembers, 7);
    case VarType::kTime:
      return pick(kTimeMembers, 5);
    case VarType::kSfcStep:
      return pick(kStepMembers, 2);
    default:
      return "m" + std::to_string(index);
  }
}

std::string FormatDouble(double value) {
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, so
  // 0.1 prints as 0.1 and not with a tail of digits. It writes no terminator, hence the string is
  // cut at result.ptr.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// Decides how an operand word is read: resolved as an address, printed as a plain number, shown as
// a position in the code, or left out.
enum class Slot { kGeneric, kImmediate, kCodeAddress, kSkip };

// How to print operand word `i` (1-based) of an instruction.
Slot SlotKind(uint32_t opcode, uint32_t i) {
  switch (opcode) {
    case op::kEnd:
    case op::kLink:
      return Slot::kSkip;
    case op::kRungStart:
    case op::kSuspend:
      return Slot::kImmediate;
    case op::kJump:
      return Slot::kCodeAddress;
    case op::kEdgeRise:
    case op::kEdgeFall:
      return i == 1 ? Slot::kImmediate : Slot::kGeneric;
    // The kind depends on the position, because plain numbers and cell addresses are mixed in one
    // instruction: words 1 and 3 are numbers here, the rest are addresses.
    case op::kBodyEdgeRise:
    case op::kBodyEdgeFall:
      return i == 1 || i == 3 ? Slot::kImmediate : Slot::kGeneric;
    case op::kBodyCfbCall:
      return i == 2 ? Slot::kImmediate : Slot::kGeneric;
    default:
      return Slot::kGeneric;
  }
}

// Serves one listing. The numbers given to edge cells belong to the object, so a fresh Lister
// starts again at cell0.
class Lister {
 public:
  Lister(const CodeWord* code, uint32_t length, const DisassemblyNames& names, const CodeBlock* owner)
      : code_(code), length_(length), names_(names), owner_(owner) {}

  std::string Run() {
    std::string out;
    uint32_t at = 0;
    while (at < length_) {
      // Prepared and plain code list alike: the opcode comes back through the reverse map.
      const CodeWord word = OpcodeOfWord(code_[at]);
      uint32_t opcode = static_cast<uint32_t>(word);
      // The limit is tested on the whole word and not on the 32-bit opcode, so a wide word whose
      // low half happens to look like an opcode is not taken for one.
      uint32_t words = word <= kHighestOpcode ? CodeLength(opcode) : 0;
      char index[16];
      std::snprintf(index, sizeof(index), "%4u: ", at);
      out += index;
      // Without a known length the next instruction cannot be located, so the raw word is printed
      // and the listing tries again one word further on.
      if (words == 0) {
        out += "?? " + std::to_string(code_[at]) + "\n";
        ++at;
        continue;
      }
      out += OpcodeName(opcode);
      bool first = true;
      for (uint32_t i = 1; i < words; ++i) {
        // The code ends inside this instruction. Adding the full length to the index below then
        // goes past length_ and ends the listing.
        if (at + i >= length_) {
          out += first ? " " : ", ";
          out += "<cut>";
          break;
        }
        Slot kind = SlotKind(opcode, i);
        if (kind == Slot::kSkip) continue;
        out += first ? " " : ", ";
        first = false;
        out += Operand(code_[at + i], kind);
      }
      out += "\n";
      at += words;
    }
    return out;
  }

 private:
  // The order of the lookups matters: a registered name wins over the block's constants, then come
  // temporaries, branch cells and arena cells. What none of them knows prints as "?".
  std::string Operand(CodeWord word, Slot kind) {
    if (kind == Slot::kImmediate) return std::to_string(word);
    if (kind == Slot::kCodeAddress) {
      auto* target = reinterpret_cast<const CodeWord*>(word);
      // Pointer subtraction counts words, so the result matches the index column. A target outside
      // the code falls through to the name lookup.
      if (target >= code_ && target < code_ + length_) return "@" + std::to_string(target - code_);
    }
    if (word == 0) return "0";
    std::string name = names_.Find(word);
    if (!name.empty()) return name;
    if (owner_ != nullptr) {
      for (int32_t i = 0; i < owner_->OwnedCount(); ++i) {
        Variable* constant = owner_->OwnedObject(i);
        if (reinterpret_cast<CodeWord>(constant) != word) continue;
        // The value is read from the constant when the listing is made; the code itself holds only
        // its address.
        if (constant->GetType() == VarType::kDInt) {
          return "#" + std::to_string(static_cast<DIntVariable*>(constant)->GetValue());
        }
        if (constant->GetType() == VarType::kDReal) {
          return "#" + FormatDouble(static_cast<DRealVariable*>(constant)->GetValue());
        }
        return "#?";
      }
    }
    const void* address = reinterpret_cast<const void*>(word);
    uint32_t tempKind = 0;
    uint32_t tempIndex = 0;
    if (IdentifyTemporary(address, &tempKind, &tempIndex)) {
      static const char* const kPrefix[] = {"tB", "tI", "tR"};
      // The kind indexes the prefix table, so the kinds of IdentifyTemporary must keep the order
      // Bool, DInt, DReal.
      return kPrefix[tempKind] + std::to_string(tempIndex);
    }
    int32_t branch = IdentifyBranchCell(address);
    if (branch >= 0) return "br" + std::to_string(branch);
    ArenaAllocator* arena = GetCellArena();
    if (arena != nullptr && arena->Contains(address)) {
      auto found = cells_.find(word);
      // The map's size before the insertion becomes the new cell's number: the first cell gets 0,
      // and a repeated one keeps its number.
      if (found == cells_.end()) found = cells_.emplace(word, static_cast<uint32_t>(cells_.size())).first;
      return "cell" + std::to_string(found->second);
    }
    return "?";
  }

  const CodeWord* code_;
  uint32_t length_;
  const DisassemblyNames& names_;
  const CodeBlock* owner_;
  std::map<CodeWord, uint32_t> cells_;
};

}  // namespace

// Names are keyed by address, so adding the same variable again replaces its name.
void DisassemblyNames::AddVariable(Variable* variable, const std::string& name) {
  if (variable == nullptr) return;
  names_[reinterpret_cast<CodeWord>(variable)] = name;
  uint32_t type = variable->GetType();
  if (variable->IsArray()) {
    uint32_t count = variable->GetElementCount();
    uint32_t columns = 0;
    if (variable->Is2D()) {
      // The first field carries the structure's size. For arrays of one dimension columns stays 0,
      // which selects the linear suffix below and avoids a division by zero.
      VariableDescriptor descriptor{sizeof(VariableDescriptor), 0, 0, 0, 0};
      variable->GetDescriptor(&descriptor);
      columns = descriptor.dim2;
    }
    for (uint32_t i = 0; i < count; ++i) {
      Variable* element = variable->GetElement(i);
      if (element == nullptr) break;
      // Elements are numbered row by row: with 3 columns, element 4 becomes [1,1].
      std::string suffix = columns != 0 ? std::to_string(i / columns) + "," + std::to_string(i % columns)
                                        : std::to_string(i);
      names_[reinterpret_cast<CodeWord>(element)] = name + "[" + suffix + "]";
    }
  } else if (variable->IsComposite()) {
    for (uint32_t i = 0; i < variable->GetElementCount(); ++i) {
      Variable* member = variable->GetElement(i);
      // A composite may return itself as an element; following it would recurse without end.
      if (member == nullptr || member == variable) continue;
      AddVariable(member, name + "." + MemberName(type, i));
    }
  }
}

void DisassemblyNames::AddDatabase(const VariableDatabase& database) {
  for (int32_t id = 0; id < database.GetCount(); ++id) {
    Variable* variable = database.GetVariableById(static_cast<uint32_t>(id));
    if (variable == nullptr) continue;
    std::u16string wide = database.GetVariableName(static_cast<uint32_t>(id));
    std::string name;
    // Works on UTF-16 units, so a character outside the basic plane shows as two question marks.
    for (char16_t c : wide) name += c < 0x80 ? static_cast<char>(c) : '?';
    AddVariable(variable, name);
  }
}

void DisassemblyNames::AddLabelSlots(const CodeWord* slots, uint32_t count, const std::string& prefix) {
  // The key is the slot's address, which is what a label operand holds, so names stay valid when
  // the slot's content changes.
  for (uint32_t i = 0; i < count; ++i) names_[reinterpret_cast<CodeWord>(&slots[i])] = prefix + std::to_string(i);
}

void DisassemblyNames::Add(const void* address, const std::string& name) {
  names_[reinterpret_cast<CodeWord>(address)] = name;
}

std::string DisassemblyNames::Find(CodeWord word) const {
  auto found = names_.find(word);
  // An empty string stands for "no name", so a variable registered under an empty name is treated
  // as unnamed.
  return found != names_.end() ? found->second : std::string();
}

std::string Disassemble(const CodeBlock& block, const DisassemblyNames& names) {
  // Passing the block as owner is what lets its constants print by value. A block without code
  // gives an empty listing.
  return DisassembleWords(block.Code(), block.Code() != nullptr ? block.Length() : 0, names, &block);
}

std::string DisassembleWords(const CodeWord* code, uint32_t length, const DisassemblyNames& names,
                             const CodeBlock* owner) {
  if (code == nullptr) return std::string();
  return Lister(code, length, names, owner).Run();
}

}  // namespace control
