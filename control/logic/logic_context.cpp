/*
 * Keeps the ordered list of code blocks that a context owns, and finds and renumbers rungs in it.
 * Adding, removing or deleting blocks clears blocksPrepared_, so the interpreter prepares them
 * again before a run. A rung's number sits in its code, apart from its list position.
 */
#include "control/logic/logic_context.h"

#include "control/logic/compiler/code_block.h"

namespace control {

LogicContextBase::~LogicContextBase() { DeleteBlocks(); }

CodeBlock* LogicContextBase::BlockOf(UTListNode* node) {
  return node != nullptr ? static_cast<CodeBlock*>(node->object) : nullptr;
}

void LogicContextBase::AddBlock(CodeBlock* block) {
  if (block != nullptr) blocks_.AddTailObject(block);
  blocksPrepared_ = false;
}

void LogicContextBase::RemoveBlock(CodeBlock* block) {
  // Only a block of this list: unlinking a stranger would corrupt the count.
  for (UTListNode* node = blocks_.Head(); node != nullptr; node = node->next) {
    if (BlockOf(node) == block) {
      blocks_.Remove(node);
      blocksPrepared_ = false;
      // Stop here: the node is unlinked, so its next must not be followed.
      return;
    }
  }
}

void LogicContextBase::DeleteBlocks() {
  // Unlink first, so that a block's destructor never sees a list that still names it.
  while (UTListNode* node = blocks_.Head()) {
    CodeBlock* block = BlockOf(node);
    blocks_.Remove(node);
    delete block;
  }
  blocks_.Clear();
  blocksPrepared_ = false;
}

CodeBlock* LightLogicContext::GetRung(uint32_t n) const {
  UTListNode* node = blocks_.Head();
  // n = 3 takes two steps; 0 and 1 take none.
  for (uint32_t i = 1; node != nullptr && i < n; ++i) node = node->next;
  return BlockOf(node);
}

void LightLogicContext::RenumberFrom(int32_t delta, CodeBlock* rung) {
  UTListNode* node = blocks_.Head();
  while (node != nullptr && BlockOf(node) != rung) node = node->next;
  for (; node != nullptr; node = node->next) {
    CodeBlock* block = BlockOf(node);
    if (block->Code() == nullptr || block->Length() < kBlockHeaderWords) continue;
    CodeWord& number = block->Word(1);
    // Unsigned addition lets a negative delta wrap: 5 with delta -1 is 5 + 0xFFFFFFFF, which gives
    // 4.
    number = static_cast<CodeWord>(static_cast<uint32_t>(number) + static_cast<uint32_t>(delta));
  }
}

}  // namespace control
