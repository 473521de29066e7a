// Instruction-list blocks: block reader, instruction compiler, operand completion and IL generator.
#include "control/logic/compiler/il_block.h"

#include <initializer_list>
#include <new>
#include <vector>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/call_target.h"
#include "control/logic/compiler/il_logic_generator.h"
#include "control/logic/compiler/operands.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/label_table.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control {
namespace {


// Returns false so that a check can be written as "condition || Fail(...)". The line number
// identifies the check that failed, because several checks share one error code.
bool Fail(uint32_t line, int32_t code, int32_t argument1 = -1) {
  CompilerError().Set(kModuleProgramBuilder, line, code, argument1, -1);
  return false;
}

// The type of an operand word; -1 for the first word of a label (0).
int32_t TypeOf(CodeWord word) { return word == 0 ? -1 : static_cast<int32_t>(AsVariable(word)->GetType()); }

// The accumulators of the context a block's code names.
struct Accumulators {
  // Each word is the address of a cell in the logic context, not a value: a, i and r are the Bool,
  // DInt and DReal accumulators, and a2, i2 and r2 the second ones, which take back the saved
  // value when a nested expression closes. Code compiled with them is tied to that one context.
  CodeWord a = 0, i = 0, r = 0, i2 = 0, r2 = 0, a2 = 0;
};

// Must succeed before any operand is completed, since a missing context would leave the
// accumulator words at 0, which elsewhere marks a label.
bool GetAccumulators(IlBlock* block, uint32_t opcode, Accumulators* acc) {
  LogicContext* context = block->GetLogicContext();
  if (context == nullptr) {
    CompilerError().SetText(u"No logic context for instruction-list code", kModuleProgramBuilder, __LINE__,
                            static_cast<int32_t>(opcode));
    return false;
  }
  acc->a = Address(&context->boolAccumulator);
  acc->i = Address(&context->dintAccumulator);
  acc->r = Address(&context->drealAccumulator);
  acc->i2 = Address(&context->dintSecond);
  acc->r2 = Address(&context->drealSecond);
  acc->a2 = Address(&context->boolSecond);
  return true;
}

// The odd opcodes take the general operand form, and the even one after each is its DReal form:
// IlGeneration::Run turns 197 into 198 when x is a DReal.
bool IsOddMath(uint32_t op) { return op >= 197 && op <= 221 && op % 2 == 1; }

// The operand completion of one record (opcodes other than the logic and comparison rows).
class Completion {
 public:
  // Works in place on the caller's array and count, and keeps only a reference to the
  // accumulators, so all three must outlive the object.
  Completion(uint32_t opcode, CodeWord* operands, int32_t* count, const Accumulators& acc)
      : opcode_(opcode), operands_(operands), count_(count), acc_(acc) {}

  bool Run();

 private:
  bool Need(int32_t n) { return *count_ == n || Fail(__LINE__, IlError::kWrongOperandCount, Arg()); }
  // The file's first operand must be present (not a label).
  bool NeedX() { return operands_[0] != 0 || Fail(__LINE__, IlError::kBadOperandType, Arg()); }
  // Gives -1 for a label or an absent first operand, because an unused entry of the array is 0 as
  // well.
  int32_t XType() const { return TypeOf(operands_[0]); }
  int32_t Arg() const { return static_cast<int32_t>(opcode_); }
  // The accumulator of x's type; 0 for other types.
  CodeWord AccOfX() const {
    switch (XType()) {
      case TypeNumber(VarType::kBool): return acc_.a;
      case TypeNumber(VarType::kDInt): return acc_.i;
      case TypeNumber(VarType::kDReal): return acc_.r;
      default: return 0;
    }
  }
  // Replaces the whole list. The words are copied into the initializer list before the first
  // store, so a call may name operands_[1] although that entry is about to be overwritten.
  bool Set(std::initializer_list<CodeWord> words) {
    int32_t n = 0;
    for (CodeWord w : words) operands_[n++] = w;
    *count_ = n;
    return true;
  }
  // Appends entries behind the given operands; the list must still fit.
  bool Append(std::initializer_list<CodeWord> words) {
    // Checked before the first store, so a list that is too long is left unchanged.
    if (*count_ + static_cast<int32_t>(words.size()) > static_cast<int32_t>(kMaxOperands)) {
      return Fail(__LINE__, IlError::kTooManyOperands, Arg());
    }
    for (CodeWord w : words) operands_[(*count_)++] = w;
    return true;
  }

  uint32_t opcode_;
  CodeWord* operands_;
  int32_t* count_;
  const Accumulators& acc_;
};

// An instruction-list record names only the operands written in the source; the accumulator it
// works on is implied. This step adds it, so that the generator sees the full list: opcode 31 with
// operand x becomes [i, x, i], which reads i and x and puts the result back into i. The order of
// the words is the order in the finished instruction.
bool Completion::Run() {
  const uint32_t op = opcode_;
  const CodeWord x = operands_[0];
  switch (op) {
    case 13:
    case 14:
      return Need(0) && Set({acc_.a});
    case 31:
    case 34:
    case 37:
      if (!Need(1) || !NeedX()) return false;
      if (XType() != TypeNumber(VarType::kDInt)) return Fail(__LINE__, IlError::kBadOperandType, Arg());
      return Set({acc_.i, x, acc_.i});
    case 40:
      return Need(0) && Set({acc_.i, acc_.i});
    case 42:
    case 44:
    case 46:
    case 48:
      // The first entry is replaced; it must not be the first half of a label either.
      return Need(2) && NeedX() && Set({acc_.i, operands_[1], acc_.i});
    case 56:
    case 58:
    case 60:
    case 62:
    case 64: {
      if (!Need(1) || !NeedX()) return false;
      // Only Bool and DReal are told apart here; any other type of x goes with the DInt
      // accumulator.
      CodeWord acc = XType() == TypeNumber(VarType::kBool) ? acc_.a : XType() == TypeNumber(VarType::kDReal) ? acc_.r : acc_.i;
      return Set({acc, x, acc});
    }
    case 137:
    case 138:
    case 142:
    case 143:
    case 145:
    case 233: {
      // The accumulator is chosen by the type of x: String goes with the Bool one and Counter with
      // the DInt one, although neither is of that type itself.
      if (!Need(1) || !NeedX()) return false;
      switch (XType()) {
        case TypeNumber(VarType::kBool):
        case TypeNumber(VarType::kString):
          return Set({x, acc_.a});
        case TypeNumber(VarType::kDInt):
        case TypeNumber(VarType::kCounter):
          return Set({x, acc_.i});
        case TypeNumber(VarType::kDReal):
          return Set({x, acc_.r});
        default:
          // With no matching accumulator the list stays at one entry. For 137, 138, 142 and 143
          // the generator then reports a wrong operand count; 145 and 233 go to the base generator
          // instead.
          return Set({x});
      }
    }
    case 191: {
      if (!Need(1) || !NeedX()) return false;
      CodeWord acc = AccOfX();
      // The two-entry list for other types does not satisfy the three operands that the generator
      // requires for 191, so such an x ends as a wrong operand count.
      return acc != 0 ? Set({acc, x, acc}) : Set({x, x});
    }
    case 194: {
      // An opcode constant k and a type marker y; the marker only selects the accumulators.
      if (!Need(2) || !NeedX()) return false;
      // The result is [second, k, accumulator, second, accumulator] in the cells of the marker's
      // type. Deferred relies on exactly this order, and the marker itself is dropped.
      const CodeWord k = operands_[0];
      switch (TypeOf(operands_[1])) {
        case TypeNumber(VarType::kBool): return Set({acc_.a2, k, acc_.a, acc_.a2, acc_.a});
        case TypeNumber(VarType::kDInt): return Set({acc_.i2, k, acc_.i, acc_.i2, acc_.i});
        case TypeNumber(VarType::kDReal): return Set({acc_.r2, k, acc_.r, acc_.r2, acc_.r});
        default: return Fail(__LINE__, IlError::kBadOperandType, Arg());
      }
    }
    case 229:
    case 231:
      return Need(1) && NeedX() && Set({x, acc_.r});
    case 227:
      if (!Need(1) || !NeedX()) return false;
      return Set({x, XType() == TypeNumber(VarType::kDInt) ? acc_.i : acc_.r});
    case 223:
    case 225: {
      // There is no count check before this, so the type of x is looked at only when an operand
      // was given. With two given operands the appended entries are numbers 2 and 3, and the
      // generator uses no more than the first three.
      const bool real = *count_ > 0 && XType() == TypeNumber(VarType::kDReal);
      return Append({real ? acc_.r : acc_.i, acc_.r});
    }
    case 244:
    case 247:
      return Need(0) && Set({acc_.a});
    case 245:
    case 248:
      return Need(0) && Set({acc_.i});
    case 246:
    case 249:
      return Need(0) && Set({acc_.r});
    case 250:
      return Need(0) && Set({acc_.i, acc_.r});
    case 251:
      return Need(0) && Set({acc_.r, acc_.i});
    case 253:
      return Need(0) && Set({acc_.i, acc_.a});
    case 254:
      return Need(0) && Set({acc_.a, acc_.i});
    case 260:
    case 290:
    case 291:
    case 292:
    case 293:
    case 294:
    case 272:
    case 298:
      // The source operands stay in front and the result cell goes last. For 260 and 290 to 294
      // the generator wants three entries in all, so the record must supply two.
      return Append({acc_.a});
    case 264:
    case 268:
    case 270:
    case 280:
    case 296:
      return Append({acc_.i});
    case 271:
    case 297:
      return Append({acc_.r});
    default:
      // An opcode that is not listed passes unchanged: its record already names all its operands.
      if (IsOddMath(op)) return Need(1) && NeedX() && Set({x, acc_.r});
      return true;
  }
}

// The cells that an IL value instruction reads and writes, operand by operand: 'W' a 32-bit value cell
// (Bool or DInt), 'R' a DReal cell. Null for an opcode that is not such an instruction of up to three
// operands in four words (the only ones that may close a nested expression).
const char* OperandCells(uint32_t op) {
  // Four words are the opcode and up to three operands, which is the room that Deferred has behind
  // the restore.
  if (CodeLength(op) != 4) return nullptr;
  switch (op) {
    case 31: case 34: case 37: case 42: case 44: case 46: case 48:
    case 56: case 58: case 60: case 62: case 64:
    case 191: case 192: case 225:
      return "WWW";
    case 57: case 59: case 61: case 63: case 193: case 224: case 226:
      return "RRR";
    case 137: case 138: case 140: case 142: case 143: case 145: case 227: case 233: case 234: case 237:
      return "WW";
    case 139: case 144: case 228: case 235: case 238:
      return "RR";
    case 158:
      return "W";
    case 223:
      return "WWR";
    default:
      break;
  }
  if (op >= 146 && op <= 157) return "WWW";
  // The opcodes come in threes, and the third of each reads two DReal cells but still writes a
  // 32-bit result: 159 and 160 give WWW, 161 gives RRW.
  if (op >= 159 && op <= 176) return (op - 159) % 3 == 2 ? "RRW" : "WWW";
  // The switch has to come first, because 223 to 228 fall in this range but have patterns of their
  // own.
  if (op >= 197 && op <= 232) return op % 2 == 1 ? "WR" : "RR";
  return nullptr;
}

// One call of the IL generator.
class IlGeneration {
 public:
  // Brings the count into the range of types_ and works out each entry's type once, so that the
  // checks in Run need not touch the operands again.
  IlGeneration(IlBlock* block, uint32_t position, uint32_t opcode, int32_t count, CodeWord* operands)
      : block_(block), position_(position), opcode_(opcode), count_(count), operands_(operands) {
    if (count_ < 0) count_ = 0;
    if (count_ > static_cast<int32_t>(kMaxOperands)) count_ = static_cast<int32_t>(kMaxOperands);
    // A label reference is two entries (0, then the slot's address); neither is a variable.
    for (int32_t i = 0; i < count_; ++i) {
      // The entry after a 0 is a slot address. Asking it for a variable type would read the slot
      // as an object, so both entries are marked -1 and skipped together.
      if (operands_[i] == 0) {
        types_[i] = -1;
        if (i + 1 < count_) types_[++i] = -1;
      } else {
        types_[i] = TypeOf(operands_[i]);
      }
    }
  }

  // False when the opcode is not one of the IL generator's (the base generator then takes it).
  bool Handles() const;
  void Run(const Accumulators& acc);

 private:
  bool Fail(uint32_t line, int32_t code) {
    CompilerError().Set(kModuleProgramBuilder, line, code, static_cast<int32_t>(reported_), -1);
    return false;
  }
  bool Need(int32_t n) { return count_ == n || Fail(__LINE__, IlError::kWrongOperandCount); }
  // Past the end the answer is -2, which keeps a missing entry apart from a label's -1. Both are
  // negative.
  int32_t Type(int32_t i) const { return i < count_ ? types_[i] : -2; }
  // The first n entries, which the instruction names, must be there and be variables (not labels).
  bool Values(int32_t n) {
    // Allows more entries than n, unlike Need, for instructions whose list is longer than what
    // they write.
    if (count_ < n) return Fail(__LINE__, IlError::kWrongOperandCount);
    for (int32_t i = 0; i < n; ++i) {
      if (types_[i] < 0) return Fail(__LINE__, IlError::kBadOperandType);
    }
    return true;
  }
  CodeWord Op(int32_t i) const { return i < count_ ? operands_[i] : 0; }
  // Writes from the insert position without checking for room: the caller must have reserved the
  // instruction's words. A list shorter than the reserved length leaves the remaining words as
  // they are.
  void Write(std::initializer_list<CodeWord> words) {
    uint32_t at = position_;
    for (CodeWord w : words) block_->Word(at++) = w;
  }
  // Bool, DInt and DReal forms as op, op + 1, op + 2 by the type of entry `i`.
  uint32_t Typed(int32_t i) const {
    // For 191 a DInt entry gives 192 and a DReal entry 193. Bool and any other type keep the
    // opcode as it is, so a type that must be refused needs its own check.
    if (Type(i) == TypeNumber(VarType::kDInt)) return opcode_ + 1;
    if (Type(i) == TypeNumber(VarType::kDReal)) return opcode_ + 2;
    return opcode_;
  }
  // The stores write operand 1 through a Bool, DInt or DReal value cell: a String, Counter or any other
  // object there would be overwritten where it keeps no such cell.
  bool StoresIntoCell() {
    const int32_t t = Type(0);
    return t == TypeNumber(VarType::kBool) || t == TypeNumber(VarType::kDInt) || t == TypeNumber(VarType::kDReal) ||
           Fail(__LINE__, IlError::kBadOperandType);
  }
  // The typed form's DReal operands must be DReal variables: the instruction stores a double and its
  // changed flag there, which a smaller cell does not hold.
  bool RealCellsFit() {
    // Looks up the pattern of reported_, so the typed opcode has to be chosen before this is
    // called. Only the DReal positions are tested; 32-bit positions are left to the other checks.
    const char* cells = OperandCells(reported_);
    for (int32_t i = 0; cells != nullptr && cells[i] != 0 && i < count_; ++i) {
      if (cells[i] == 'R' && Type(i) != TypeNumber(VarType::kDReal)) return Fail(__LINE__, IlError::kTypeMismatch);
    }
    return true;
  }
  void Deferred(const Accumulators& acc);
  // Hands over the completed operand list with no id, call or previous instruction.
  void Base() { BaseCodeGenerator(block_, position_, opcode_, count_, operands_, 0, nullptr, nullptr); }

  IlBlock* block_;
  uint32_t position_;
  uint32_t opcode_;
  int32_t count_;
  CodeWord* operands_;
  // The opcode that is written and that errors name; it changes to the typed form once that is
  // chosen. It must be declared after opcode_, because members are initialized in declaration
  // order.
  uint32_t reported_ = opcode_;
  int32_t types_[kMaxOperands] = {};
};

// Has to match the cases of Run. An opcode that returns true here without a case there would be
// generated as a one-operand mathematical function by the default branch.
bool IlGeneration::Handles() const {
  const uint32_t op = opcode_;
  switch (op) {
    case 40: case 42: case 44: case 46: case 48:
    case 137: case 138: case 142: case 143: case 145:
    case 191: case 194: case 223: case 225: case 227: case 229: case 231: case 233:
    case 244: case 245: case 246: case 247: case 248: case 249:
    case 250: case 251: case 253: case 254:
    case 260: case 290: case 291: case 292: case 293: case 294:
      return true;
    default:
      return IsOddMath(op);
  }
}

// The branches that write an instruction themselves check the count first, then the types, then
// the cells of the typed form, and only then write. An operand that fails a check sets the error
// record and leaves the reserved words untouched.
void IlGeneration::Run(const Accumulators& acc) {
  const uint32_t op = opcode_;
  switch (op) {
    case 40: {
      if (!Need(2) || !Values(2)) return;
      if (Type(0) == TypeNumber(VarType::kDIntArray)) {
        reported_ = 41;
      } else if (Type(0) != TypeNumber(VarType::kDInt)) {
        Fail(__LINE__, IlError::kBadOperandType);
        return;
      }
      Write({reported_, Op(0), Op(1)});
      return;
    }
    case 42:
    case 44:
    case 46:
    case 48:
      if (!Need(3) || !Values(3)) return;
      if (Type(0) != TypeNumber(VarType::kDInt)) {
        Fail(__LINE__, IlError::kBadOperandType);
        return;
      }
      Write({op, Op(0), Op(1), Op(2)});
      return;
    case 137:
    case 138:
    case 142:
    case 143:
      if (!Need(2) || !Values(2)) return;
      // Only 142 and 143 write through entry 0. The other two read it, so they accept more types
      // there.
      if ((op == 142 || op == 143) && !StoresIntoCell()) return;
      reported_ = Typed(0);
      if (!RealCellsFit()) return;
      Write({reported_, Op(0), Op(1)});
      return;
    case 145:
    case 233:
      if (count_ != 2) return Base();
      if (!Values(2) || (op == 145 && !StoresIntoCell())) return;
      // The typed forms do not follow the opcode directly, so Typed cannot be used: 145 becomes
      // 237 or 238, and 233 becomes 234 or 235.
      if (Type(0) == TypeNumber(VarType::kDInt)) reported_ = op == 145 ? 237 : 234;
      if (Type(0) == TypeNumber(VarType::kDReal)) reported_ = op == 145 ? 238 : 235;
      if (!RealCellsFit()) return;
      Write({reported_, Op(0), Op(1)});
      return;
    case 191:
      if (!Need(3) || !Values(3)) return;
      reported_ = Typed(0);
      if (!RealCellsFit()) return;
      Write({reported_, Op(0), Op(1), Op(2)});
      return;
    case 194:
      if (!Need(5) || !Values(5)) return;
      Deferred(acc);
      return;
    case 223:
      if (!Values(3)) return;
      // The pattern changes from WWR to RRR, so from here on entries 0 and 1 must both be DReal; a
      // DReal with a DInt is refused as a type mismatch.
      if (Type(0) == TypeNumber(VarType::kDReal)) reported_ = op + 1;
      if (!RealCellsFit()) return;
      Write({reported_, Op(0), Op(1), Op(2)});
      return;
    case 225:
      if (!Values(3)) return;
      if (Type(0) == TypeNumber(VarType::kDReal)) {
        reported_ = op + 1;
        if (!RealCellsFit()) return;
        Write({reported_, Op(0), Op(1), Op(2)});
      } else {
        // Only entry 0 of the list is kept. Both other words are the DInt accumulator, whatever
        // the completed list holds there.
        Write({225, Op(0), acc.i, acc.i});
      }
      return;
    case 244: case 245: case 246: case 247: case 248: case 249:
      if (!Need(1) || !Values(1)) return;
      Write({op, Op(0)});
      return;
    case 250: case 251: case 253: case 254:
      if (!Need(2) || !Values(2)) return;
      Write({op, Op(0), Op(1)});
      return;
    case 260: case 290: case 291: case 292: case 293: case 294:
      if (!Need(3) || !Values(3)) return;
      Write({op, Op(0), Op(1), Op(2)});
      return;
    default:
      // 197..221 odd, 227, 229, 231: the mathematical functions of one operand.
      if (!Values(2)) return;
      // For 227 a DInt x gives [227, x, i] and a DReal x gives [228, x, r]; the accumulators come
      // from the completion step.
      if (Type(0) == TypeNumber(VarType::kDReal)) reported_ = op + 1;
      if (!RealCellsFit()) return;
      Write({reported_, Op(0), Op(1)});
      return;
  }
}

// File opcode 194 closes a nested expression: the value saved by its opening push comes back into the
// second accumulator, then the deferred operator k combines it with the accumulator.
void IlGeneration::Deferred(const Accumulators& acc) {
  // Builds two instructions in six words: a restore opcode and the cell it fills, then the
  // operator and its three operands. The entries come as [second, k, accumulator, second,
  // accumulator], so e0 and e3 are the second accumulator, and e2 and e4 the current one.
  const CodeWord e0 = Op(0), e2 = Op(2), e3 = Op(3), e4 = Op(4);
  if (Type(1) != TypeNumber(VarType::kDInt)) {
    Fail(__LINE__, IlError::kBadOperandType);
    return;
  }
  int32_t value = 0;
  // The operator is read while compiling and becomes a fixed word of the code. Changing the
  // constant afterwards has no effect on the block.
  AsVariable(Op(1))->GetValueLocked(&value);
  const uint32_t k = static_cast<uint32_t>(value);
  // Marks the operators that keep the saved value as their first operand and the current
  // accumulator as their second. The order matters wherever swapping the two would change the
  // result.
  const bool plain = k <= 145 || (k >= 223 && k <= 225);
  CodeWord words[6] = {};
  switch (Type(2)) {
    case TypeNumber(VarType::kBool):
      words[0] = 194;
      words[2] = k + 1;
      words[3] = e3, words[4] = e2, words[5] = e4;
      break;
    case TypeNumber(VarType::kDInt):
      words[0] = 195;
      if (k >= 146 && k <= 156) {
        words[2] = k + 1, words[3] = e3, words[4] = acc.a, words[5] = acc.a;
      } else if (k >= 157 && k <= 191) {
        // The result goes to the Bool accumulator and not back into the DInt one. For k = 159 the
        // words are [195, i2, 160, i2, i, a].
        words[2] = k + 1, words[3] = e3, words[4] = e2, words[5] = acc.a;
      } else if (plain) {
        // DInt keeps the operator's number: k = 31 gives [195, i2, 31, i2, i, i].
        words[2] = k, words[3] = e3, words[4] = e2, words[5] = e4;
      } else {
        words[2] = k, words[3] = e2, words[4] = e2, words[5] = e4;
      }
      break;
    case TypeNumber(VarType::kDReal):
      words[0] = 196;
      if (k >= 146 && k <= 191) {
        // The DReal form lies two above k, so k = 159 gives [196, r2, 161, r2, r, a], which
        // matches the pattern RRW.
        words[2] = k + 2, words[3] = e3, words[4] = e2, words[5] = acc.a;
      } else if (plain) {
        // Here the DReal form is the next opcode: k = 56 gives [196, r2, 57, r2, r, r].
        words[2] = k + 1, words[3] = e3, words[4] = e2, words[5] = e4;
      } else {
        words[2] = k + 1, words[3] = e2, words[4] = e2, words[5] = e4;
      }
      break;
    default:
      Fail(__LINE__, IlError::kBadOperandType);
      return;
  }
  words[1] = e0;
  // The operator must be an instruction of value operands that fits the four words behind the restore,
  // and the accumulators it names must hold the cells it reads and writes: anything else would run over
  // words or memory it does not own.
  reported_ = static_cast<uint32_t>(words[2]);
  // k itself is bounded as well as the adjusted opcode, because a negative constant turns into a
  // huge unsigned number and k + 1 could wrap: for -1 it would be 0.
  const char* cells = k <= kHighestOpcode ? OperandCells(reported_) : nullptr;
  if (cells == nullptr) {
    Fail(__LINE__, IlError::kBadOpcode);
    return;
  }
  for (uint32_t i = 0; cells[i] != 0; ++i) {
    // The types are taken from the words about to be written and not from types_, because a branch
    // above may have put the Bool accumulator in place of a given entry.
    const int32_t type = TypeOf(words[3 + i]);
    const bool fits = cells[i] == 'R' ? type == TypeNumber(VarType::kDReal)
                                      : type == TypeNumber(VarType::kBool) || type == TypeNumber(VarType::kDInt);
    if (!fits) {
      Fail(__LINE__, IlError::kTypeMismatch);
      return;
    }
  }
  // Nothing is stored before this point, so a refused operator leaves no half-written pair. The
  // caller must have reserved all six words.
  for (uint32_t w = 0; w < 6; ++w) block_->Word(position_ + w) = words[w];
}

// Called after reads, before their values are used. An error that is already recorded stays, since
// it is closer to the cause than a general stream error, and the result is true in that case too.
bool StreamFailed(ipstream& stream, uint32_t line) {
  if (stream.good()) return false;
  if (!CompileFailed()) Fail(line, IlError::kStream);
  return true;
}

// The failure of one unit's call: the call object's own record when it has one.
void CopyCallError(CallTarget* call, uint32_t line) {
  // A call object may refuse its parameters without filling in its record; the general code -1
  // then makes sure that the failure is still recorded.
  if (call->GetErrorRecord().IsSet()) {
    CompilerError() = call->GetErrorRecord();
  } else {
    CompilerError().Set(kModuleCfbCallConfig, line, -1);
  }
}

}  // namespace

// ---- Block -------------------------------------------------------------------------------------------------

IlBlock::IlBlock() { SetBlockNumber(0); }

// Routes the block's instructions into the IL generator, which itself passes on to the base
// generator what it does not handle.
void IlBlock::Generate(uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands, uint16_t id,
                       CallTarget* call, CodeWord* previous) {
  IlCodeGenerator(this, position, fileOpcode, count, operands, id, call, previous);
}

LogicContext* IlBlock::GetLogicContext() const {
  // A context assigned to the block wins over the host's. The result can be null when there is no
  // host, and callers have to test for that.
  if (context_ != nullptr) return context_;
  ProgramStoreHost* host = GetProgramStoreHost();
  return host != nullptr ? host->GetLogicContext() : nullptr;
}

// Adds the end opcode and one zero word behind the last instruction. Nothing is written when the
// block cannot grow.
bool AppendIlEnd(IlBlock* block) {
  const uint32_t at = block->Length();
  if (!block->InsertWords(at, 2)) return false;
  block->Word(at) = op::kEnd;
  block->Word(at + 1) = 0;
  return true;
}

// ---- Block reader ------------------------------------------------------------------------------------------

ErrorRecord ReadIlBlockInto(IlBlock* block, ipstream& stream, LogicContext& context, LabelTable& labels) {
  // The error record and the temporaries are shared by all compilation, so the lock is held for
  // the whole block and not per instruction.
  CompileLock lock;
  ErrorRecord result;
  CompilerError().Clear();
  auto fail = [&](uint32_t line, int32_t code, int32_t argument1, int32_t argument2) {
    result.Set(kModuleProgramBuilder, line, code, argument1, argument2);
    CompilerError() = result;
    return result;
  };
  if (block == nullptr || block->Code() == nullptr) {
    if (!CompileFailed()) Fail(__LINE__, kErrorHeapAllocation);
    return result;
  }
  // Has to precede the first instruction, because completion puts the addresses of this context's
  // accumulators into the code.
  block->SetLogicContext(&context);

  struct LabelRecord {
    uint16_t id;
    uint32_t position;
  };
  // Bounds the label records by the size of the label table, so a damaged stream cannot make the
  // list grow without limit.
  const size_t labelCapacity = size_t{labels.GetIlLabelCount()} + 1;
  std::vector<LabelRecord> recorded;

  const uint16_t start = stream.ReadU16();
  if (!stream.good() || start != IlRecord::kBlockStart) return fail(__LINE__, IlError::kBadBlockStart, -1, -1);
  const uint16_t number = stream.ReadU16();
  block->SetBlockNumber(number);
  stream.ReadU16();  // reserved
  const uint16_t blockId = stream.ReadU16();
  block->SetBlockId(blockId);
  if (!stream.good()) return fail(__LINE__, IlError::kStream, -1, number);

  for (;;) {
    // The next word is either a marker or an instruction's file opcode, so the markers must not
    // coincide with any opcode in use.
    const uint16_t word = stream.ReadU16();
    if (!stream.good()) {
      Fail(__LINE__, IlError::kStream);
    } else if (word == IlRecord::kBlockEnd) {
      break;
    } else if (word == IlRecord::kLabel) {
      const uint16_t id = stream.ReadU16();
      if (!StreamFailed(stream, __LINE__)) {
        if (recorded.size() >= labelCapacity) {
          Fail(__LINE__, IlError::kBadLabelId, id);
        } else {
          // Keeps the word index and not an address, so that the record does not depend on where
          // the code lies while the block still grows. The position is that of the next
          // instruction to be compiled.
          recorded.push_back({id, block->Length()});
        }
      }
    } else {
      CompileIlInstruction(block, stream, word);
      // The result is not needed: a stream failure is put into the error record, which the test
      // below looks at.
      StreamFailed(stream, __LINE__);
    }
    if (CompileFailed()) {
      PlaceCompilerError(u"IL block", number);
      return result;
    }
  }

  if (!AppendIlEnd(block)) {
    PlaceCompilerError(u"IL block", number);
    return result;
  }
  // The reader first writes to the label table here, when all instructions and the end words are
  // in place, so an error in the loop leaves the table unchanged.
  if (!labels.SetLabelAddress(blockId, Address(block->Code() + kBlockHeaderWords))) {
    return fail(__LINE__, IlError::kBadLabelId, blockId, number);
  }
  for (const LabelRecord& label : recorded) {
    if (!labels.SetIlLabelAddress(label.id, Address(block->Code() + label.position - kBlockHeaderWords))) {
      return fail(__LINE__, IlError::kBadLabelId, label.id, number);
    }
  }
  return result;
}

namespace {
// Chooses the label table and context from the active or the incoming store, so that a program
// being loaded does not touch the labels of the running one.
ErrorRecord ReadIntoStore(IlBlock* block, ipstream& stream, bool incoming) {
  ProgramStoreHost* host = GetProgramStoreHost();
  ProgramStore* store = nullptr;
  if (host != nullptr) store = incoming ? host->GetIncomingStore() : host->GetActiveStore();
  if (store == nullptr) {
    ErrorRecord result;
    result.SetText(incoming ? u"No incoming program store for the IL block" : u"No program store for the IL block",
                   kModuleProgramBuilder, __LINE__);
    CompilerError() = result;
    return result;
  }
  // Asks for the assigned context, not through GetLogicContext, whose fallback is the host's
  // context and not that of the chosen store. A null block passes through and is refused by
  // ReadIlBlockInto.
  LogicContext* context = block != nullptr ? block->GetAssignedLogicContext() : nullptr;
  return ReadIlBlockInto(block, stream, context != nullptr ? *context : store->GetLogicContext(),
                         store->GetLabelTable());
}
}  // namespace

ErrorRecord ReadIlBlock(IlBlock* block, ipstream& stream) { return ReadIntoStore(block, stream, false); }
ErrorRecord ReadIlBlockIncoming(IlBlock* block, ipstream& stream) { return ReadIntoStore(block, stream, true); }

// ---- One instruction ---------------------------------------------------------------------------------------

void CompileIlInstruction(IlBlock* block, ipstream& stream, uint32_t fileOpcode) {
  // Temporaries live for one instruction only, so their numbering starts again here. After that
  // the order is fixed: read the operands, add the accumulators, reserve the words, generate.
  ResetTemporaries();
  uint32_t opcode = fileOpcode;
  if (opcode == IlRecord::kUdfbCall) {
    // The call record stands in front of an ordinary instruction. Its last word is that
    // instruction's opcode, with which the steps below go on.
    opcode = ReadUdfbCallRecord(block, stream);
    if (opcode == 0) {
      Fail(__LINE__, IlError::kUdfbCallRecord, 0);
      return;
    }
  }
  uint16_t count = stream.ReadU16();
  if (StreamFailed(stream, __LINE__)) return;
  // Must come before ReadOperands, which fills an array of exactly this size.
  if (count > kMaxOperands) {
    Fail(__LINE__, IlError::kTooManyOperands, static_cast<int32_t>(opcode));
    return;
  }
  // Zeroed because the completion step looks at entry 0 even when the record has no operands, and
  // takes 0 as "not a variable".
  CodeWord operands[kMaxOperands] = {};
  uint32_t position = 0;
  if (!ReadOperands(block, stream, opcode, nullptr, operands, &count, &position)) return;
  int32_t completed = count;
  if (!CompleteIlOperands(block, opcode, operands, &completed)) return;
  const uint32_t words = InstructionLength(opcode);
  // Reserves by the file opcode, whereas the generator may choose a typed form; that form must not
  // need more words than this.
  if (words == 0 || !block->InsertWords(position, words)) return;
  // Words of the reserved space that the typed form does not use hold 0, so that a block's code is the
  // same whatever its heap held before.
  for (uint32_t w = 0; w < words; ++w) block->Word(position + w) = 0;
  block->Generate(position, opcode, completed, operands, 0, nullptr, nullptr);
}

// Changes operands and count in place. The logic opcodes have completion rules of their own and
// are passed on with just the three first accumulators.
bool CompleteIlOperands(IlBlock* block, uint32_t fileOpcode, CodeWord* operands, int32_t* count) {
  Accumulators acc;
  if (!GetAccumulators(block, fileOpcode, &acc)) return false;
  if (IsIlLogicOpcode(fileOpcode)) {
    IlLogicAccumulators logic;
    LogicContext* context = block->GetLogicContext();
    logic.boolAccumulator = &context->boolAccumulator;
    logic.dintAccumulator = &context->dintAccumulator;
    logic.drealAccumulator = &context->drealAccumulator;
    return CompleteIlLogicOperands(fileOpcode, operands, count, logic);
  }
  return Completion(fileOpcode, operands, count, acc).Run();
}

// Sends an opcode one of three ways: to the logic generator, to IlGeneration, or to the base
// generator. Only the base generator receives id, call and previous, since the other two emit no
// calls. Operands must already be completed.
void IlCodeGenerator(IlBlock* block, uint32_t position, uint32_t fileOpcode, int32_t count, CodeWord* operands,
                     uint16_t id, CallTarget* call, CodeWord* previous) {
  IlGeneration generation(block, position, fileOpcode, count, operands);
  if (IsIlLogicOpcode(fileOpcode)) {
    LogicContext* context = block->GetLogicContext();
    if (context == nullptr) {
      Accumulators unused;
      // Called only for its error report about the missing context; the accumulators are not used.
      GetAccumulators(block, fileOpcode, &unused);
      return;
    }
    IlLogicAccumulators logic;
    logic.boolAccumulator = &context->boolAccumulator;
    logic.dintAccumulator = &context->dintAccumulator;
    logic.drealAccumulator = &context->drealAccumulator;
    GenerateIlLogicInstruction(block, position, fileOpcode, count, operands, logic);
    return;
  }
  if (!generation.Handles()) {
    BaseCodeGenerator(block, position, fileOpcode, count, operands, id, call, previous);
    return;
  }
  Accumulators acc;
  if (!GetAccumulators(block, fileOpcode, &acc)) return;
  generation.Run(acc);
}

// ---- User function-block call record -----------------------------------------------------------------------

uint16_t ReadUdfbCallRecord(IlBlock* block, ipstream& stream) {
  // Reads one call record: the id, the state cells by key, the calls with their operands, and last
  // the opcode of the instruction that follows. That opcode is the result, and 0 means failure.
  const uint32_t id = stream.ReadU32();
  if (StreamFailed(stream, __LINE__)) return 0;
  block->SetUdfbId(id);
  CompileBinding* binding = GetCompileBinding();
  ProgramUnitList* units = binding != nullptr ? binding->GetUnitList() : nullptr;
  if (units == nullptr) {
    CompilerError().SetText(u"No program unit list for the user function-block call", kModuleProgramBuilder,
                            __LINE__);
    return 0;
  }
  auto* fresh = new (std::nothrow) CallDescriptor();
  if (fresh == nullptr) {
    Fail(__LINE__, kErrorHeapAllocation);
    return 0;
  }
  bool isNew = false;
  // Registration decides whether this is the first record of the id. The list keeps the new
  // descriptor only in that case; otherwise, and on failure, it is deleted here.
  if (!units->Register(id, fresh, &isNew)) {
    delete fresh;
    Fail(__LINE__, kErrorHeapAllocation);
    return 0;
  }
  CallDescriptor* descriptor = nullptr;
  if (isNew) {
    descriptor = fresh;
    descriptor->SetAllocator(GetCodeHeap());
    descriptor->SetId(id);
  } else {
    // descriptor stays null for a repeated id. The rest of the record is still read, so that the
    // stream ends up at the following opcode, but its cell keys are dropped.
    delete fresh;
  }

  const uint16_t cellCount = stream.ReadU16();
  if (StreamFailed(stream, __LINE__)) return 0;
  // One entry more than the record names, because cells are numbered from 1: index 0 is what
  // FindCellIndex gives for an unknown key.
  if (descriptor != nullptr && !descriptor->ResizeCells(uint32_t{cellCount} + 1)) {
    Fail(__LINE__, kErrorHeapAllocation);
    return 0;
  }
  ProgramUnitList* activeUnits = binding->GetActiveUnitList();
  // When the active program already has this call, a cell with the same key is taken over by
  // pointer, so the state carries on in the new program. With keys 5 and 7 where only 7 is known,
  // 7 keeps its cell and 5 gets a new one.
  CallDescriptor* old = activeUnits != nullptr ? activeUnits->Find(id) : nullptr;
  for (uint32_t i = 1; i <= cellCount; ++i) {
    const uint32_t key = stream.ReadU32();
    if (StreamFailed(stream, __LINE__)) return 0;
    if (descriptor == nullptr) continue;
    uint32_t* cell = nullptr;
    if (old != nullptr) {
      const uint32_t index = old->FindCellIndex(key);
      if (index != 0) cell = old->GetCell(index);
    }
    if (cell == nullptr) {
      cell = AllocateStateCell();
      if (cell == nullptr) {
        Fail(__LINE__, kErrorHeapAllocation);
        return 0;
      }
    }
    if (!descriptor->SetCell(i, key, cell)) {
      Fail(__LINE__, kErrorHeapAllocation);
      return 0;
    }
  }

  const uint16_t unitCount = stream.ReadU16();
  if (StreamFailed(stream, __LINE__)) return 0;
  if (descriptor == nullptr && unitCount != 0) {
    // The calls of an id that is already registered belong to its first record; a second set of them
    // cannot be bound to anything.
    Fail(__LINE__, IlError::kUdfbCallRecord, static_cast<int32_t>(id));
    return 0;
  }
  if (descriptor != nullptr && !descriptor->ResizeUnits(uint32_t{unitCount} + 1)) {
    Fail(__LINE__, kErrorHeapAllocation);
    return 0;
  }
  CallEntryHost* host = GetCallEntryHost();
  for (uint32_t j = 1; j <= unitCount; ++j) {
    stream.ReadU16();  // not used
    if (StreamFailed(stream, __LINE__)) return 0;
    CallTarget* call = host != nullptr ? host->LoadEntry(stream) : nullptr;
    if (call == nullptr) {
      // The loader's own error is kept when it has set one. Without a host there is no loader, and
      // the general error is reported.
      if (!CompileFailed()) Fail(__LINE__, IlError::kUnknownCfbInstruction, IlRecord::kUdfbCall);
      return 0;
    }
    host->SetUdfbFlag(call, 1);
    CallTargetList* targets = GetCallTargetList();
    if (targets != nullptr && !targets->Link(call, false)) {
      // The call is not in the list, so it is deleted here. Once linked, it is left alone by the
      // failures further down.
      host->DeleteCall(call);
      Fail(__LINE__, kErrorHeapAllocation);
      return 0;
    }
    // descriptor cannot be null here: a repeated id with any units was refused above, and without
    // units the loop does not run.
    if (!descriptor->SetUnit(j, call->GetId(), call)) {
      Fail(__LINE__, kErrorHeapAllocation);
      return 0;
    }
    uint16_t count = stream.ReadU16();
    if (StreamFailed(stream, __LINE__)) return 0;
    if (count > kMaxOperands) {
      Fail(__LINE__, IlError::kTooManyOperands, IlRecord::kUdfbCall);
      return 0;
    }
    CodeWord operands[kMaxOperands] = {};
    uint32_t position = 0;
    // The call is passed along so that the reader can ask which parameters are inputs. Operands
    // may still add code to the block, but no instruction is generated for the call itself.
    if (!ReadOperands(block, stream, IlRecord::kUdfbCall, call, operands, &count, &position)) return 0;
    // The operand array is local to this pass of the loop, so the call has to take what it needs
    // before it returns.
    if (!call->BindParameters(count, operands)) {
      CopyCallError(call, __LINE__);
      return 0;
    }
  }
  const uint16_t opcode = stream.ReadU16();
  if (StreamFailed(stream, __LINE__)) return 0;
  return opcode;
}

}  // namespace control
