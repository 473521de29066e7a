/*
 * Collects instruction words in one growing vector and notes jumps and label slots by word index,
 * because an address taken while the vector can still reallocate would go stale. Finish turns
 * those indexes into addresses once the last word is in. A broken rule, such as emitting or
 * binding after Finish, prints a message and aborts the process.
 */
#include "control/logic/testing/code_assembler.h"

#include <cstdio>
#include <cstdlib>

#include "control/logic/interpreter/interpreter.h"

namespace control {

namespace {
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "CodeAssembler: %s\n", what);
    std::abort();
  }
}
}  // namespace

CodeAssembler& CodeAssembler::Emit(uint32_t opcode, std::initializer_list<CodeWord> operands) {
  Require(!finished_, "emit after Finish");
  words_.push_back(opcode);
  words_.insert(words_.end(), operands.begin(), operands.end());
  return *this;
}

CodeAssembler& CodeAssembler::Word(CodeWord word) {
  Require(!finished_, "emit after Finish");
  words_.push_back(word);
  return *this;
}

CodeAssembler& CodeAssembler::JumpTo(Position target) {
  Emit(op::kJump, {0});
  // Here() - 1 is the operand just emitted as 0: a jump whose opcode is word 4 records operand 5.
  jumps_.emplace_back(Here() - 1, target);
  return *this;
}

CodeAssembler& CodeAssembler::Bind(CodeWord* slot, Position at) {
  Require(!finished_, "bind after Finish");
  bindings_.emplace_back(slot, at);
  return *this;
}

const CodeWord* CodeAssembler::Finish() {
  Require(!finished_, "Finish twice");
  closing_ = Here();
  words_.push_back(op::kEnd);
  words_.push_back(0);
  finished_ = true;
  // The closing words count as valid targets: 6 emitted words make 8, so 0 to 7 pass.
  for (const auto& [operand, target] : jumps_) {
    Require(target < words_.size(), "jump target outside the code");
    words_[operand] = Addr(words_.data() + target);
  }
  for (const auto& [slot, at] : bindings_) {
    Require(at < words_.size(), "label position outside the code");
    *slot = Addr(words_.data() + at);
  }
  // Prepared for the direct loop like linked program code; code that cannot be walked stays plain.
  PrepareCode(words_.data(), static_cast<uint32_t>(words_.size()));
  return words_.data();
}

}  // namespace control
