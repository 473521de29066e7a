// The names of the expression language's built-in functions. Each of the 14 functions takes one number
// and is known by a fixed name and by its function number 0-13; the expression scanner turns a name into
// the number (a function token), and the evaluator applies the function by its number.
//
// One FunctionNameTable serves the whole process. It is built by the first LookupBuiltinFunction and
// freed by FreeFunctionNameTable (a step of the program-wide clean-up). The table and its copies of the
// names live in the program's memory pool.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hmi {

// The function numbers.
enum BuiltinFunction : int32_t {
  kFunctionSqrt = 0,
  kFunctionInv = 1,
  kFunctionLog = 2,
  kFunctionNlog = 3,
  kFunctionAbs = 4,
  kFunctionSin = 5,
  kFunctionCos = 6,
  kFunctionTan = 7,
  kFunctionAsin = 8,
  kFunctionAcos = 9,
  kFunctionAtan = 10,
  kFunctionRnd = 11,
  kFunctionFrac = 12,
  kFunctionNot = 13,
};
inline constexpr int32_t kBuiltinFunctionCount = 14;

// The names in function-number order.
extern const char16_t* const kBuiltinFunctionNames[kBuiltinFunctionCount];

class FunctionNameTable {
 public:
  // Copies the 14 names, in number order, into pool memory.
  FunctionNameTable();
  // Returns the copies to the pool, entry 0 first.
  ~FunctionNameTable();
  FunctionNameTable(const FunctionNameTable&) = delete;
  FunctionNameTable& operator=(const FunctionNameTable&) = delete;

  // The table object itself lives in the memory pool too.
  static void* operator new(size_t size);
  static void operator delete(void* block);

  // The number of the function whose name equals `name` without regard to case; -1 when none does (a
  // null or empty name, a prefix, a name with blanks around it).
  int32_t Find(const char16_t* name) const;

  // The table's copy of the name of function `number`; null outside 0-13.
  const char16_t* Name(int32_t number) const;

 private:
  char16_t* entries_[kBuiltinFunctionCount];
};

// Looks `name` up among the built-in functions. `compileContext` is the expression compiler's context and
// is not used. The first call builds the process-wide table. With a hit, stores the function number in
// `*number` (when `number` is not null) and returns 1; otherwise returns 0 and leaves `*number` alone.
int32_t LookupBuiltinFunction(void* compileContext, const char16_t* name, int32_t* number);

// Deletes the process-wide table when it exists and forgets it; the next look-up builds a new one.
void FreeFunctionNameTable();

// The process-wide table, or null before the first look-up (tests).
const FunctionNameTable* CurrentFunctionNameTable();

}  // namespace hmi
