// qzControl as a program: one instance per panel, a second one refuses with
// the text, a termination request ends it cleanly, and a killed instance
// does not keep the next one from starting.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "control/server/listen_setting.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace {

// The controllers these tests start serve IPC clients on the panel's local channel only: nothing
// listens on the host's own addresses.
void ServeLocalClientsOnly() { control::WriteListenSetting(u"none"); }

using namespace std::chrono_literals;

std::string Program() { return (qztest::binDir() / "qzControl").string(); }

// True once another process owns the single-instance mutex of the panel.
bool InstanceRunning() {
  platform::Mutex m = platform::Mutex::open(std::u16string_view(u"qzControlIsActive"));
  if (!m.valid()) return false;
  const platform::WaitResult r = m.wait(0);
  if (r.acquired()) {
    m.release();
    return false;
  }
  return r.isTimeout();
}

TEST(QzControlProgram, ASecondInstanceRefusesAndTheFirstEndsOnATerminationRequest) {
  qztest::TempPanel panel;
  ServeLocalClientsOnly();
  qztest::Child first = qztest::spawnProgram(Program(), {});
  ASSERT_TRUE(qztest::waitUntil(InstanceRunning, 20s)) << "the first instance holds the panel";

  const qztest::ProgramRun second = qztest::runProgram(Program(), {}, 20s);
  EXPECT_EQ(second.code, 0);
  EXPECT_NE((second.out + second.err).find("qzControl is already running."), std::string::npos)
      << second.out << second.err;
  EXPECT_TRUE(InstanceRunning()) << "the first instance is left alone";

  first.kill(SIGTERM);
  const std::optional<int> code = first.wait(20s);
  ASSERT_TRUE(code.has_value()) << "a termination request ends the controller";
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(InstanceRunning());
}

TEST(QzControlProgram, AKilledInstanceDoesNotKeepTheNextFromStarting) {
  qztest::TempPanel panel;
  ServeLocalClientsOnly();
  {
    qztest::Child crashed = qztest::spawnProgram(Program(), {});
    ASSERT_TRUE(qztest::waitUntil(InstanceRunning, 20s));
    crashed.kill(SIGKILL);
    ASSERT_TRUE(crashed.wait(20s).has_value());
  }
  qztest::Child next = qztest::spawnProgram(Program(), {});
  ASSERT_TRUE(qztest::waitUntil(InstanceRunning, 20s)) << "the next instance takes the panel over";
  EXPECT_TRUE(next.wait(300ms) == std::nullopt) << "and keeps running";
  next.kill(SIGINT);
  const std::optional<int> code = next.wait(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
}

TEST(QzControlProgram, InstancesOfTwoPanelsDoNotMeet) {
  qztest::TempPanel panelA;
  ServeLocalClientsOnly();
  qztest::Child a = qztest::spawnProgram(Program(), {});
  ASSERT_TRUE(qztest::waitUntil(InstanceRunning, 20s));
  qztest::TempPanel panelB;
  ServeLocalClientsOnly();
  const qztest::ProgramRun b = qztest::runProgram(Program(), {"--panel-root", panelB.root().string()}, 3s);
  EXPECT_EQ(b.code, -1) << "the other panel's controller runs (it is ended by the time-out): " << b.err;
  EXPECT_EQ(b.err.find("already running"), std::string::npos);
  a.kill(SIGTERM);
  EXPECT_EQ(a.wait(20s), std::optional<int>(0));
}

}  // namespace
