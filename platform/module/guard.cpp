#include "platform/module/guard.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cfenv>
#include <cinttypes>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <exception>

#include "platform/module/unload.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The floating-point controls at the entry of a guard. On x86-64 the three words that matter (the x87
// control and status words, MXCSR) are read with single instructions: taking the whole environment
// (fegetenv) costs more than a short plug-in call.
struct FloatControls {
#if defined(__x86_64__)
  uint16_t x87Control;
  uint16_t x87Status;
  uint32_t mxcsr;
#else
  std::fenv_t environment;
#endif
};

void saveFloatControls(FloatControls* saved) {
#if defined(__x86_64__)
  __asm__ volatile("fnstcw %0" : "=m"(saved->x87Control));
  __asm__ volatile("fnstsw %0" : "=m"(saved->x87Status));
  __asm__ volatile("stmxcsr %0" : "=m"(saved->mxcsr));
#else
  std::fegetenv(&saved->environment);
#endif
}

// Back to the controls of the entry, after a fault: also an empty x87 register stack, as the calling
// convention has it between calls.
void restoreFloatControls(const FloatControls& saved) {
#if defined(__x86_64__)
  std::fenv_t environment;
  std::fegetenv(&environment);
  environment.__control_word = saved.x87Control;
  environment.__status_word = saved.x87Status;
  environment.__tags = 0xFFFF;
  environment.__mxcsr = saved.mxcsr;
  std::fesetenv(&environment);
#else
  std::fesetenv(&saved.environment);
#endif
}

// One active guard on a thread's stack.
struct Frame {
  // Taken without the signal mask (saving it is a system call on every guarded call): the handler puts
  // the mask of the interrupted code back before it jumps.
  sigjmp_buf jump;
  Frame* previous = nullptr;
  FloatControls floatControls;
  volatile int signal = 0;
  volatile int signalCode = 0;
  void* volatile address = nullptr;
};

// The innermost guard of the calling thread. Plain and constant-initialised, so that the signal handler
// can read it without running any initialisation.
__attribute__((tls_model("initial-exec"))) thread_local Frame* t_top = nullptr;

struct sigaction g_previous[NSIG];

// Hands a fault that no guard of this thread is waiting for to whoever handled the signal before us, or
// to the default action (which ends the process).
void passOn(int sig, siginfo_t* info, void* context) {
  const struct sigaction& previous = g_previous[sig];
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction) {
      previous.sa_sigaction(sig, info, context);
      return;
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
    return;
  }
  struct sigaction restore {};
  restore.sa_handler = SIG_DFL;
  sigemptyset(&restore.sa_mask);
  ::sigaction(sig, &restore, nullptr);
  // A fault raised by the processor happens again when the handler returns, now with the default action.
  // A signal sent by a process would not: send it again (it is delivered once the handler returns).
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void onFault(int sig, siginfo_t* info, void* context) {
  Frame* frame = t_top;
  // Only faults the processor raised on this thread are ours; a signal sent with kill() is not.
  if (frame != nullptr && info != nullptr && info->si_code > 0) {
    frame->signal = sig;
    frame->signalCode = info->si_code;
    frame->address = info->si_addr;
    // The kernel blocked the signal for the handler; the code the guard returns to runs with the mask it
    // had when it faulted, so a later fault of the same kind is caught as well.
    if (context != nullptr)
      ::pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t*>(context)->uc_sigmask, nullptr);
    siglongjmp(frame->jump, 1);
  }
  passOn(sig, info, context);
}

// A plug-in's copy of the guard hands the signals back as the plug-in is unloaded: its handler goes with it.
// A handler someone set after ours stays (it may pass faults on to ours; nothing can be done about that).
void restoreHandlers(void*) {
  for (int sig : kSignals) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == &onFault) {
      ::sigaction(sig, &g_previous[sig], nullptr);
    }
  }
}

void installHandlers() {
  for (int sig : kSignals) {
    struct sigaction action {};
    action.sa_sigaction = &onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, &g_previous[sig]);
  }
  releaseAtUnload(&restoreHandlers, nullptr);
}

// The alternate signal stack of a thread, made the first time the thread enters a guard, so that a stack
// overflow in a plug-in can still be handled. A stack that someone else set up (a sanitizer does) is kept.
class AlternateStack {
 public:
  void ensure() {
    if (ready_) return;
    ready_ = true;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kMinimumSize) {
      return;
    }
    size_t size = kSize;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t mine{};
    mine.ss_sp = memory;
    mine.ss_size = size;
    if (::sigaltstack(&mine, nullptr) != 0) {
      ::munmap(memory, size);
      return;
    }
    memory_ = memory;
    size_ = size;
  }

  ~AlternateStack() {
    if (!memory_) return;
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory_, size_);
  }

 private:
  static constexpr size_t kMinimumSize = 16 * 1024;
  static constexpr size_t kSize = 64 * 1024;
  bool ready_ = false;
  void* memory_ = nullptr;
  size_t size_ = 0;
};

thread_local AlternateStack t_alternateStack;

uint32_t codeOf(int sig, int signalCode) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return kExceptionAccessViolation;
    case SIGILL:
      return kExceptionIllegalInstruction;
    case SIGFPE:
      switch (signalCode) {
        case FPE_FLTDIV:
          return kExceptionFloatDivideByZero;
        case FPE_FLTOVF:
          return kExceptionFloatOverflow;
        case FPE_FLTUND:
          return kExceptionFloatUnderflow;
        case FPE_FLTRES:
          return kExceptionFloatInexactResult;
        case FPE_FLTINV:
          return kExceptionFloatInvalidOperation;
        case FPE_INTOVF:
          return kExceptionIntOverflow;
        default:
          return kExceptionIntDivideByZero;
      }
    default:
      return kExceptionAccessViolation;
  }
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

GuardResult faultResult(int sig, int signalCode, void* address) {
  GuardResult result;
  result.ok = false;
  result.code = codeOf(sig, signalCode);
  char text[160];
  const char* what = sig == SIGBUS ? "access violation (bus error)" : guardCodeName(result.code);
  std::snprintf(text, sizeof text, "%s at address 0x%" PRIxPTR " (%s)", what,
                reinterpret_cast<uintptr_t>(address), signalName(sig));
  result.text = text;
  return result;
}

}  // namespace

const char* guardCodeName(uint32_t code) noexcept {
  switch (code) {
    case kExceptionAccessViolation:
      return "access violation";
    case kExceptionIllegalInstruction:
      return "illegal instruction";
    case kExceptionFloatDivideByZero:
      return "float divide by zero";
    case kExceptionFloatInexactResult:
      return "float inexact result";
    case kExceptionFloatInvalidOperation:
      return "float invalid operation";
    case kExceptionFloatOverflow:
      return "float overflow";
    case kExceptionFloatUnderflow:
      return "float underflow";
    case kExceptionIntDivideByZero:
      return "integer divide by zero";
    case kExceptionIntOverflow:
      return "integer overflow";
    case kExceptionCpp:
      return "C++ exception";
    default:
      return "unknown exception";
  }
}

bool insideGuard() noexcept { return t_top != nullptr; }

GuardResult runGuarded(void (*fn)(void* context), void* context) {
  // Installed once per process (a function-local static: cheaper to test than a once flag).
  static const bool installed = (installHandlers(), true);
  (void)installed;
  t_alternateStack.ensure();

  GuardResult result;
  Frame frame;
  frame.previous = t_top;
  saveFloatControls(&frame.floatControls);
  if (sigsetjmp(frame.jump, 0) != 0) {
    // Back from the signal handler: the call was abandoned.
    t_top = frame.previous;
    restoreFloatControls(frame.floatControls);
    return faultResult(frame.signal, frame.signalCode, frame.address);
  }
  t_top = &frame;
  try {
    fn(context);
  } catch (const std::exception& e) {
    result.ok = false;
    result.code = kExceptionCpp;
    result.text = std::string("C++ exception: ") + e.what();
  } catch (...) {
    result.ok = false;
    result.code = kExceptionCpp;
    result.text = "C++ exception of a type not derived from std::exception";
  }
  t_top = frame.previous;
  return result;
}

}  // namespace platform
