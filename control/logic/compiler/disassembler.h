// A readable listing of compiled code: one line per instruction, the word index, the opcode's name and
// its operands resolved to variable names, temporaries, branch cells, label names and immediates.
//
//   DisassemblyNames names;
//   names.AddVariable(motor, "Motor");          // also Motor[3], Motor.m1, ...
//   names.AddLabelSlots(slots, count, "L");     // L0, L1, ...
//   std::string text = Disassemble(*block, names);
//
//     0: RUNG 7
//     2: GETEL.I Counts, Index, tI0
//     6: ADD.I tI0, #1, Total
//    10: END
//
// Constants owned by the block print as #<value>, temporaries as tB<i>/tI<i>/tR<i>, branch cells as
// br<i>, edge cells as cell<k> in order of first appearance, code addresses inside the block as @<index>.
// A word that nothing names prints as "?".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "control/logic/compiler/code_block.h"

namespace control {

class Variable;
class VariableDatabase;

class DisassemblyNames {
 public:
  // The variable and, under derived names, its elements (name[i], name[row,column]) and members
  // (timer, counter, date and time members by their names, others as name.m<i>).
  void AddVariable(Variable* variable, const std::string& name);
  // Every variable of a database under its name.
  void AddDatabase(const VariableDatabase& database);
  // Label slots under prefix<id>.
  void AddLabelSlots(const CodeWord* slots, uint32_t count, const std::string& prefix);
  // Any other address (call objects, tables).
  void Add(const void* address, const std::string& name);

  // The name of an address; empty when it has none.
  std::string Find(CodeWord word) const;

 private:
  std::unordered_map<CodeWord, std::string> names_;
};

// The listing of a block's code from word 0.
std::string Disassemble(const CodeBlock& block, const DisassemblyNames& names);
// The listing of `length` words of code; constants are recognised when `owner` is given.
std::string DisassembleWords(const CodeWord* code, uint32_t length, const DisassemblyNames& names,
                             const CodeBlock* owner);

}  // namespace control
