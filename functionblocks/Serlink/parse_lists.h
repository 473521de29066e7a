// The compiled parse lists of the MSGRD instances: one table of the library, each list owned by one
// instance's work data.
//
// An instance's work word holds the handle of its list (its slot and the slot's generation; 0 for none);
// the table also records which instance owns each list, by the address of its work data, so a handle
// that came over with copied work data, or one left in memory that was never cleared, never reaches
// another instance's list. Replace hands a list from the old instance to the new one; the old instance
// then owns nothing, and its end frees nothing that the new one uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "functionblocks/Serlink/msg_parse.h"

namespace serlink {

class ParseListTable {
 public:
  // Compiles `text` for the instance whose work data is `owner` and stores the handle in *word; lists the
  // instance owned before are freed. A text that does not compile leaves the instance without a list
  // (*word 0). False without memory.
  bool Compile(void* owner, std::string_view text, uint32_t* word);
  // The list of the instance whose work data is `owner` (its work word *word names it; a word that names
  // another instance's list or none is corrected from the table). Null when the instance has none.
  const ParseList* Find(void* owner, uint32_t* word);
  // Frees the lists that instance owns and clears its word.
  void Release(void* owner, uint32_t* word);
  // Replace: the new instance (work data `to`, which holds a copy of the old work word) takes over the
  // list of the old one (`from`) when that list was compiled from `text`; otherwise it gets a list of its
  // own. Lists compiled for the new instance before are freed; the old one keeps nothing.
  bool HandOver(void* from, uint32_t* fromWord, void* to, uint32_t* toWord, std::string_view text);

  // Lists held (tests).
  size_t Count() const;

 private:
  struct Slot {
    void* owner = nullptr;
    uint16_t generation = 0;
    std::unique_ptr<ParseList> list;
  };
  static uint32_t HandleOf(size_t index, uint16_t generation);
  Slot* SlotOf(uint32_t handle);
  void FreeOwnedBy(void* owner);
  uint32_t Store(void* owner, std::unique_ptr<ParseList> list);

  std::vector<Slot> slots_;
};

ParseListTable& TheParseLists();

}  // namespace serlink
