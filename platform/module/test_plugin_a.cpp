// A plug-in for the module tests: plain exports, an ordinal table, and functions that fail in every way
// the guard has to catch.
#include <fenv.h>

#include <stdexcept>
#include <string>

#include "platform/module/exports.h"

// The faults below must reach the processor, not a sanitizer's check of the same mistake.
#define QZ_RAW_FAULT __attribute__((no_sanitize("undefined"), noinline))

namespace {

class DriverError : public std::exception {
 public:
  explicit DriverError(const char* text) : text_(text) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

volatile int g_sink = 0;
volatile char* volatile g_escape = nullptr;

}  // namespace

QZ_EXPORT_C int Add(int a, int b) { return a + b; }

QZ_EXPORT_C const char* Name() { return "plugin A"; }

QZ_EXPORT_C QZ_RAW_FAULT int ReadAt(const int* address) { return *static_cast<const volatile int*>(address); }

QZ_EXPORT_C QZ_RAW_FAULT int Divide(int a, int b) { return a / b; }

QZ_EXPORT_C QZ_RAW_FAULT double DivideTrapped(double a, double b) {
  feenableexcept(FE_DIVBYZERO);
  volatile double result = a / b;
  return result;
}

// Leaves a floating-point trap enabled behind, as a careless plug-in might, and then faults.
QZ_EXPORT_C QZ_RAW_FAULT int EnableTrapsAndFault(const int* address) {
  feenableexcept(FE_DIVBYZERO | FE_INVALID);
  return *static_cast<const volatile int*>(address);
}

QZ_EXPORT_C QZ_RAW_FAULT void IllegalInstruction() { __builtin_trap(); }

QZ_EXPORT_C QZ_RAW_FAULT int Recurse(int depth) {
  if (depth < 0) return 0;  // never: the recursion runs until the stack is gone
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  frame[1023] = frame[0];
  g_sink = g_sink + frame[1023];
  g_escape = frame;  // keeps the frame alive across the call, so the recursion is not made a loop
  return Recurse(depth + 1) + frame[0];
}

QZ_EXPORT_C void ThrowStd(const char* text) { throw std::runtime_error(text); }

QZ_EXPORT_C void ThrowOwn(const char* text) { throw DriverError(text); }

QZ_EXPORT_C void ThrowInt() { throw 42; }

// A function the table names but that is not exported: hidden by the plug-in's default visibility.
extern "C" int NotExported() { return 7; }

QZ_EXPORT_ORDINALS({50, "Name"}, {51, "Add"}, {100, "Divide"}, {101, "NotExported"}, {102, "Missing"})

// A thread-local block of the plug-in's own: the loader gives each thread that touches it a block of its own.
namespace {
thread_local char t_block[40];
}  // namespace

QZ_EXPORT_C char* ThreadBlock() {
  t_block[0] = 1;
  return t_block;
}
