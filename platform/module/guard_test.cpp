#include "platform/module/guard.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/module/module.h"
#include "platform/testing/test_support.h"

namespace platform {
namespace {

class Plugin {
 public:
  Plugin() {
    std::string error;
    module_ = Module::load("platform_test_plugin_a.dll", qztest::binDir(), &error);
    if (!module_) ADD_FAILURE() << error;
  }
  template <class Fn>
  auto get(const char* name) {
    auto fn = module_.find<Fn>(name);
    if (!fn) ADD_FAILURE() << "no export " << name;
    return fn;
  }

 private:
  Module module_;
};

// A guarded call that goes through a plug-in export and then checks that the thread still works.
struct FaultCase {
  const char* label;
  uint32_t code;
  const char* textPart;
  std::function<void(Plugin&)> call;
};

TEST(Guard, CatchesEachKindOfFaultAndTheThreadGoesOn) {
  Plugin plugin;
  auto add = plugin.get<int(int, int)>("Add");
  ASSERT_NE(add, nullptr);
  const FaultCase cases[] = {
      {"null read", kExceptionAccessViolation, "access violation at address 0x0 (SIGSEGV)",
       [](Plugin& p) { p.get<int(const int*)>("ReadAt")(nullptr); }},
      {"wild read", kExceptionAccessViolation, "at address 0x10 ",
       [](Plugin& p) { p.get<int(const int*)>("ReadAt")(reinterpret_cast<const int*>(16)); }},
      {"integer divide by zero", kExceptionIntDivideByZero, "integer divide by zero",
       [](Plugin& p) { p.get<int(int, int)>("Divide")(1, 0); }},
      {"float divide by zero", kExceptionFloatDivideByZero, "float divide by zero",
       [](Plugin& p) { p.get<double(double, double)>("DivideTrapped")(1.0, 0.0); }},
      {"illegal instruction", kExceptionIllegalInstruction, "illegal instruction",
       [](Plugin& p) { p.get<void()>("IllegalInstruction")(); }},
      {"std exception", kExceptionCpp, "C++ exception: device not ready",
       [](Plugin& p) { p.get<void(const char*)>("ThrowStd")("device not ready"); }},
      {"plug-in's own exception class", kExceptionCpp, "C++ exception: bad frame",
       [](Plugin& p) { p.get<void(const char*)>("ThrowOwn")("bad frame"); }},
      {"exception of no std type", kExceptionCpp, "not derived from std::exception",
       [](Plugin& p) { p.get<void()>("ThrowInt")(); }},
  };
  for (int round = 0; round < 3; ++round) {
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(c.label);
      GuardResult r = guarded([&] { c.call(plugin); });
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.code, c.code) << std::hex << r.code << " " << r.text;
      EXPECT_NE(r.text.find(c.textPart), std::string::npos) << r.text;
      EXPECT_FALSE(insideGuard());
      int sum = 0;
      GuardResult fine = guarded([&] { sum = add(20, 22); });
      EXPECT_TRUE(fine.ok) << fine.text;
      EXPECT_EQ(fine.code, 0u);
      EXPECT_EQ(sum, 42);
    }
  }
}

TEST(Guard, RestoresTheFloatingPointEnvironmentAfterAFault) {
  Plugin plugin;
  auto fault = plugin.get<int(const int*)>("EnableTrapsAndFault");
  ASSERT_NE(fault, nullptr);
  int roundingBefore = std::fegetround();
  GuardResult r = guarded([&] { fault(nullptr); });
  EXPECT_EQ(r.code, kExceptionAccessViolation);
  EXPECT_EQ(fegetexcept(), 0) << "traps left enabled";
  EXPECT_EQ(std::fegetround(), roundingBefore);
  volatile double zero = 0.0;
  EXPECT_TRUE(std::isinf(1.0 / zero));
}

// After a fault the thread runs with the signal mask it had: the fault's signal is not left blocked, and
// what the thread blocked itself stays blocked.
TEST(Guard, AFaultLeavesTheThreadsSignalMaskAsItWas) {
  Plugin plugin;
  auto read = plugin.get<int(const int*)>("ReadAt");
  auto divide = plugin.get<int(int, int)>("Divide");
  ASSERT_NE(read, nullptr);
  ASSERT_NE(divide, nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  EXPECT_FALSE(guarded([&] { read(nullptr); }).ok);
  EXPECT_FALSE(guarded([&] { divide(1, 0); }).ok);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
  EXPECT_EQ(sigismember(&after, SIGSEGV), 0);
  EXPECT_EQ(sigismember(&after, SIGFPE), 0);
}

TEST(Guard, NestedGuardsCatchInTheInnermost) {
  Plugin plugin;
  auto readAt = plugin.get<int(const int*)>("ReadAt");
  ASSERT_NE(readAt, nullptr);
  GuardResult inner;
  bool afterInner = false;
  GuardResult outer = guarded([&] {
    EXPECT_TRUE(insideGuard());
    inner = guarded([&] { readAt(nullptr); });
    afterInner = true;
    EXPECT_TRUE(insideGuard());
    // A fault after the inner guard ended belongs to the outer one.
    readAt(nullptr);
  });
  EXPECT_TRUE(afterInner);
  EXPECT_EQ(inner.code, kExceptionAccessViolation);
  EXPECT_FALSE(outer.ok);
  EXPECT_EQ(outer.code, kExceptionAccessViolation);
  EXPECT_FALSE(insideGuard());

  // An exception inside an inner guard does not reach the outer one.
  GuardResult outer2 = guarded([&] {
    GuardResult r = guarded([] { throw std::runtime_error("inner"); });
    EXPECT_EQ(r.code, kExceptionCpp);
  });
  EXPECT_TRUE(outer2.ok) << outer2.text;
}

TEST(Guard, ThreadsFaultIndependently) {
  Plugin plugin;
  auto readAt = plugin.get<int(const int*)>("ReadAt");
  auto divide = plugin.get<int(int, int)>("Divide");
  auto add = plugin.get<int(int, int)>("Add");
  ASSERT_TRUE(readAt && divide && add);
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        GuardResult r;
        switch ((t + i) % 3) {
          case 0:
            r = guarded([&] { readAt(nullptr); });
            if (r.code != kExceptionAccessViolation) ++wrong;
            break;
          case 1:
            r = guarded([&] { divide(i, 0); });
            if (r.code != kExceptionIntDivideByZero) ++wrong;
            break;
          default: {
            int v = 0;
            r = guarded([&] { v = add(i, t); });
            if (!r.ok || v != i + t) ++wrong;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Guard, CatchesAStackOverflow) {
  Plugin plugin;
  auto recurse = plugin.get<int(int)>("Recurse");
  ASSERT_NE(recurse, nullptr);
  // On a thread of its own, twice: the alternate stack makes the handler run at all, and the thread's
  // guard still works after the overflow.
  std::thread worker([&] {
    for (int i = 0; i < 2; ++i) {
      GuardResult r = guarded([&] { recurse(0); });
      EXPECT_EQ(r.code, kExceptionAccessViolation) << r.text;
    }
  });
  worker.join();
}

// Faults outside any guard must still end the process, even while another thread sits inside a guard.
QZ_CHILD_ROLE(fault_outside_guard) {
  std::string error;
  Module m = Module::load("platform_test_plugin_a.dll", qztest::binDir(), &error);
  if (!m) return 2;
  auto readAt = m.find<int(const int*)>("ReadAt");
  std::atomic<bool> inside{false};
  std::thread holder([&] {
    guarded([&] {
      inside = true;
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
  });
  holder.detach();
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A guard used and left on this thread too.
  guarded([&] { readAt(nullptr); });
  readAt(nullptr);
  return 3;  // not reached
}

TEST(Guard, FaultOutsideAGuardStillKillsTheProcess) {
  auto child = qztest::spawnRole("fault_outside_guard");
  ASSERT_GT(child.pid(), 0);
  auto code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
#ifdef QZ_SANITIZED
  // The sanitizer's own handler reports the fault and ends the process with its exit code.
  EXPECT_NE(*code, 0);
  EXPECT_NE(*code, 2);
  EXPECT_NE(*code, 3);
#else
  EXPECT_EQ(*code, 128 + SIGSEGV);
#endif
}

// A signal sent by another process is not a fault of the guarded call.
QZ_CHILD_ROLE(sent_signal_in_guard) {
  guarded([] {
    ::kill(::getpid(), SIGSEGV);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  return 3;
}

TEST(Guard, SentSignalIsNotCaught) {
  auto child = qztest::spawnRole("sent_signal_in_guard");
  ASSERT_GT(child.pid(), 0);
  auto code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value());
#ifdef QZ_SANITIZED
  EXPECT_NE(*code, 0);
  EXPECT_NE(*code, 3);
#else
  EXPECT_EQ(*code, 128 + SIGSEGV);
#endif
}

}  // namespace
}  // namespace platform
