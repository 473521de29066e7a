// The inside of the VBScript engine: values, run-time errors, the syntax tree and the parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/activescript/engine.h"
#include "platform/com/variant.h"

namespace platform::vbscript {

using namespace platform::com;

// A run-time or compile error: the language's number (or an HRESULT for errors of objects).
struct VbError {
  int32_t number;
  std::u16string description;
  std::u16string source;
};

// The language's text for its error numbers ("" for numbers it does not know).
std::u16string errorTextOf(int32_t number);
[[noreturn]] void raise(int32_t number);
[[noreturn]] void raiseHresult(HRESULT hr, const EXCEPINFO* info = nullptr);

// A VARIANT that owns what it holds.
class Var {
 public:
  VARIANT v;
  Var() { VariantInit(&v); }
  explicit Var(const VARIANT& value);  // a copy (by-ref read through)
  Var(const Var& other);
  Var(Var&& other) noexcept : v(other.v) { VariantInit(&other.v); }
  Var& operator=(const Var& other);
  Var& operator=(Var&& other) noexcept;
  ~Var() { VariantClear(&v); }
  static Var ofI2(int16_t x) { Var r; r.v.vt = VT_I2; r.v.iVal = x; return r; }
  static Var ofI4(int32_t x) { Var r; r.v.vt = VT_I4; r.v.lVal = x; return r; }
  static Var ofR8(double x) { Var r; r.v.vt = VT_R8; r.v.dblVal = x; return r; }
  static Var ofBool(bool x) { Var r; r.v.vt = VT_BOOL; r.v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return r; }
  static Var ofText(std::u16string_view text);
  static Var ofDate(double x) { Var r; r.v.vt = VT_DATE; r.v.date = x; return r; }
  static Var null() { Var r; r.v.vt = VT_NULL; return r; }
  static Var ofObject(IDispatch* object);  // AddRef'ed; null is Nothing
  VARTYPE type() const { return v.vt; }
  bool isNull() const { return v.vt == VT_NULL; }
  bool isEmpty() const { return v.vt == VT_EMPTY; }
  bool isObject() const { return v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN; }
  bool isArray() const { return (v.vt & VT_ARRAY) != 0; }
  bool isText() const { return v.vt == VT_BSTR; }
};

// The largest text the running script may make, in bytes (for this thread).
void setTextBudget(uint64_t bytes);
// Memory the running script holds: every new text and array is counted, and once a quarter of the
// budget was made since the last count, `census` gives the bytes the script's variables hold; more
// than the budget raises "Out of memory" (7). Null: no census (for this thread).
void setCensus(uint64_t (*census)(void*), void* context);
void noteAllocation(uint64_t bytes);
// The bytes a value holds (texts, arrays and what they hold); arrays nested deeper than
// kMaxArrayNesting raise "Out of stack space" (28).
inline constexpr int kMaxArrayNesting = 16;
uint64_t heldBytes(const VARIANT& value, int depth = 0);

// The language's conversions (errors raised as run-time errors).
Var converted(const Var& value, VARTYPE vt);
double toDouble(const Var& value);
int32_t toLong(const Var& value);
int16_t toInteger(const Var& value);
bool toBool(const Var& value);
std::u16string toText(const Var& value);
bool isNumericKind(VARTYPE vt);
// The value of an object's default member; a non-object is given back unchanged.
Var valueOf(const Var& value);

// Operators.
enum class Op : uint8_t {
  Pow, Neg, Mul, Div, IntDiv, Mod, Add, Sub, Cat, Eq, Ne, Lt, Gt, Le, Ge, Is, Not, And, Or, Xor, Eqv, Imp,
};
Var binary(Op op, const Var& a, const Var& b);
Var unary(Op op, const Var& a);
// -1, 0, 1 as the comparison operators see them; `text` compares texts without case. Null: 2.
int compare(const Var& a, const Var& b, bool text = false);

std::u16string folded(std::u16string_view name);

// ---- Syntax tree -------------------------------------------------------------------------------

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum Kind : uint8_t { Literal, Name, Member, Call, Unary, Binary, Paren, Nothing } kind;
  Op op = Op::Add;
  uint32_t line = 0, column = 0;
  std::u16string name;  // as written (Name, Member)
  std::u16string key;   // folded (Name, Member)
  Var literal;
  ExprPtr a, b;               // operand(s); the object of a Member; the target of a Call
  std::vector<ExprPtr> args;  // a Call's arguments; null for an omitted one
  // The name's place, worked out on first use (Name).
  mutable int32_t slot = -1;        // a local slot
  mutable uint32_t generation = 0;  // of the global table when `global` was found
  mutable int32_t global = -1;
};

struct Stmt;
using Block = std::vector<std::unique_ptr<Stmt>>;

struct CaseClause {
  struct Test {
    enum Kind : uint8_t { Value, Range, Is } kind;
    Op op = Op::Eq;
    ExprPtr a, b;
  };
  std::vector<Test> tests;  // empty: Case Else
  Block body;
};

struct DimItem {
  std::u16string name, key;
  bool array = false;
  std::vector<ExprPtr> bounds;  // empty with `array`: a dynamic array
};

struct Stmt {
  enum Kind : uint8_t {
    Assign, SetAssign, CallStmt, Dim, ReDim, Erase, Const, If, For, ForEach, Do, While, Select, Exit, OnErrorResume,
    OnErrorGoto0, OptionExplicit, Nop,
  } kind;
  uint32_t line = 0, column = 0;
  ExprPtr target, value, from, to, step;  // For: target the variable
  std::vector<DimItem> dims;              // Dim, ReDim, Const (value in bounds[0]), Erase
  bool preserve = false;
  Block body, elseBody;
  std::vector<std::pair<ExprPtr, Block>> elseIfs;
  std::vector<CaseClause> cases;
  // Do: test at the top (`from`) or the bottom (`to`); `until` turns it.
  bool until = false;
  enum ExitKind : uint8_t { ExitDo, ExitFor, ExitSub, ExitFunction } exit = ExitDo;
};

struct Param {
  std::u16string name, key;
  bool byVal = false;
};

struct Procedure {
  std::u16string name, key;
  bool function = false;
  std::vector<Param> params;
  Block body;
  // Locals: the result (a function's own name) first, then the parameters, then the Dim'd names.
  std::unordered_map<std::u16string, int32_t> locals;
  int32_t localCount = 0;
  uint32_t line = 0;
  const struct Program* program = nullptr;
};

// One parsed text: its procedures and its immediate code, and its lines (for error reports).
struct Program {
  std::vector<std::unique_ptr<Procedure>> procedures;
  Block code;
  bool optionExplicit = false;
  std::u16string text;
  std::vector<std::u16string_view> lines;  // into `text`
};

// A compile error's position comes with it.
struct CompileError {
  VbError error;
  uint32_t line, column;
};

// Parses a text; throws CompileError. `maxDepth` bounds the nesting of expressions and blocks. With
// `expression`, the text is one expression, given there (the program then holds only the lines).
std::unique_ptr<Program> parse(std::u16string_view text, uint32_t maxDepth, ExprPtr* expression = nullptr);

// Built-ins: the index of a built-in function or constant by folded name, or -1.
int builtinIndex(const std::u16string& key);
bool builtinIsConstant(int index);
// What the built-ins need of the running script.
struct BuiltinContext {
  platform::activescript::ScriptContext* script = nullptr;
  uint64_t memoryBytes = 0;
  uint32_t rnd = 0x50000;  // the generator's state
  double lastRnd = 0;
};
// A built-in's value for its arguments (already evaluated); raises on a wrong count (450).
Var callBuiltin(int index, BuiltinContext& context, std::vector<Var>& args);
// Array helpers shared by the interpreter and the built-ins.
Var makeArray(const std::vector<int32_t>& upperBounds, uint64_t memoryBytes);
VARIANT* element(SAFEARRAY* array, const std::vector<int32_t>& indexes);

}  // namespace platform::vbscript
