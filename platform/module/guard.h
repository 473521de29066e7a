// The guard around every call into a plug-in.
//
// A plug-in that throws, dereferences a bad pointer, divides by zero or runs an illegal instruction must
// not take the program down: the call is abandoned, the fault is reported with the code that the message
// texts print (0x%08X), and the caller treats the plug-in as failed.
//
//   int rc = -1;
//   platform::GuardResult g = platform::guarded([&] { rc = driver->Read(buffer, size); });
//   if (!g.ok) report(g.code, g.text);
//
// What is caught, on the calling thread only:
//   - a C++ exception leaving the call: kExceptionCpp, text "C++ exception: <what()>";
//   - SIGSEGV and SIGBUS: kExceptionAccessViolation;
//   - SIGFPE: kExceptionIntDivideByZero for an integer division by zero, kExceptionFloatDivideByZero for a
//     trapped floating-point division by zero, the other floating-point codes where the kernel tells them;
//   - SIGILL: kExceptionIllegalInstruction.
// A fault on a thread that is not inside a guard is not touched: the previous handler (or the default
// action) runs, so the process still crashes as it would without guards. Guards nest; the innermost one
// catches. A guarded call that faults can be followed by further guarded calls on the same thread.
//
// How: the first guard installs process-wide handlers for the four signals (SA_ONSTACK) and each thread
// that enters a guard gets an alternate signal stack, so that a stack overflow in a plug-in is caught as
// well. The guard records a sigsetjmp point without the signal mask (saving it would cost a system call on
// every guarded call); the handler puts back the mask of the interrupted code and jumps to the point.
// Frames between the guard and the fault are abandoned without running destructors, and locks the plug-in
// held stay held: a faulted plug-in is to be treated as broken, not called as if nothing had happened. The
// floating-point environment (rounding, trap masks) is restored to what it was when the guard was entered.
//
// Sanitizer builds: AddressSanitizer installs its own SIGSEGV/SIGBUS/SIGFPE handlers at start-up. Our
// handlers are installed after it (sanitizers let a program replace them: allow_user_segv_handler is on
// by default) and chain to its handler for faults outside a guard, so such a fault still gets the
// sanitizer's report. UndefinedBehaviorSanitizer reports an integer division by zero or a null access
// in instrumented code before the hardware faults; code that must reach the guard with such a fault in a
// sanitized build is compiled without those checks.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace platform {

inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008E;
inline constexpr uint32_t kExceptionFloatInexactResult = 0xC000008F;
inline constexpr uint32_t kExceptionFloatInvalidOperation = 0xC0000090;
inline constexpr uint32_t kExceptionFloatOverflow = 0xC0000091;
inline constexpr uint32_t kExceptionFloatUnderflow = 0xC0000093;
inline constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
inline constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
inline constexpr uint32_t kExceptionCpp = 0xE06D7363;

// The outcome of a guarded call. `ok` is true when the call returned normally; otherwise `code` is one
// of the codes above and `text` says what happened ("access violation reading address 0x0 (SIGSEGV)",
// "C++ exception: bad driver state").
struct GuardResult {
  bool ok = true;
  uint32_t code = 0;
  std::string text;
  explicit operator bool() const noexcept { return ok; }
};

// Runs fn(context) inside a guard.
GuardResult runGuarded(void (*fn)(void* context), void* context);

// Runs `f()` inside a guard. The result of `f` (if any) is dropped: capture it in the lambda.
template <class F>
GuardResult guarded(F&& f) {
  using Callable = std::remove_reference_t<F>;
  return runGuarded([](void* context) { (*static_cast<Callable*>(context))(); },
                    const_cast<void*>(static_cast<const void*>(&f)));
}

// True while the calling thread is inside a guard.
bool insideGuard() noexcept;

// A short name for a code: "access violation", "integer divide by zero", "C++ exception", ...
const char* guardCodeName(uint32_t code) noexcept;

}  // namespace platform
