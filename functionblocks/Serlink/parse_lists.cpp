/*
 * Keeps compiled parse lists in reusable slots and finds the one an instance owns. A handle joins
 * a slot number with the slot's generation; Find accepts it only when slot, generation and owner
 * agree, and otherwise searches by owner and rewrites the word. Slots are emptied but not removed,
 * so their numbers stay valid.
 */
#include "functionblocks/Serlink/parse_lists.h"

#include <new>

namespace serlink {
namespace {
// The low 16 bits of a handle hold the index plus 1, so more slots could not be named.
constexpr size_t kMaxSlots = 0xFFFF;
}

// Index 2 with generation 5 gives 0x00050003. Adding 1 to the index keeps 0 free for "no list".
uint32_t ParseListTable::HandleOf(size_t index, uint16_t generation) {
  return (static_cast<uint32_t>(generation) << 16) | static_cast<uint32_t>(index + 1);
}

ParseListTable::Slot* ParseListTable::SlotOf(uint32_t handle) {
  const size_t index = (handle & 0xFFFFu);
  if (index == 0 || index > slots_.size()) return nullptr;
  Slot& slot = slots_[index - 1];
  if (!slot.list || slot.generation != (handle >> 16)) return nullptr;
  return &slot;
}

void ParseListTable::FreeOwnedBy(void* owner) {
  for (Slot& slot : slots_) {
    if (slot.list && slot.owner == owner) {
      slot.list.reset();
      slot.owner = nullptr;
      // Handles given out for the freed list stop matching here, even after the slot is filled
      // again.
      ++slot.generation;
    }
  }
}

uint32_t ParseListTable::Store(void* owner, std::unique_ptr<ParseList> list) {
  size_t index = 0;
  while (index < slots_.size() && slots_[index].list) ++index;
  if (index == slots_.size()) {
    if (slots_.size() >= kMaxSlots) return 0;
    try {
      slots_.emplace_back();
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  Slot& slot = slots_[index];
  slot.owner = owner;
  slot.list = std::move(list);
  return HandleOf(index, slot.generation);
}

bool ParseListTable::Compile(void* owner, std::string_view text, uint32_t* word) {
  FreeOwnedBy(owner);
  *word = 0;
  std::unique_ptr<ParseList> list = ParseList::Compile(text);
  if (!list) return true;  // a broken text: the instance parses nothing
  *word = Store(owner, std::move(list));
  return *word != 0;
}

const ParseList* ParseListTable::Find(void* owner, uint32_t* word) {
  if (Slot* slot = SlotOf(*word); slot != nullptr && slot->owner == owner) return slot->list.get();
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].list && slots_[i].owner == owner) {
      *word = HandleOf(i, slots_[i].generation);
      return slots_[i].list.get();
    }
  }
  return nullptr;
}

void ParseListTable::Release(void* owner, uint32_t* word) {
  FreeOwnedBy(owner);
  *word = 0;
}

bool ParseListTable::HandOver(void* from, uint32_t* fromWord, void* to, uint32_t* toWord, std::string_view text) {
  // When both are the same instance, its list must survive until its text has been compared.
  if (from != to) FreeOwnedBy(to);
  const ParseList* old = Find(from, fromWord);
  if (old != nullptr && old->Source() == text) {
    // Find has already corrected *fromWord, so this lookup succeeds.
    Slot* slot = SlotOf(*fromWord);
    slot->owner = to;
    *toWord = *fromWord;
    if (from != to) *fromWord = 0;
    return true;
  }
  return Compile(to, text, toWord);
}

size_t ParseListTable::Count() const {
  size_t n = 0;
  for (const Slot& slot : slots_) n += slot.list ? 1 : 0;
  return n;
}

ParseListTable& TheParseLists() {
  static ParseListTable table;
  return table;
}

}  // namespace serlink
