// qzControl as a program: one instance per panel, a second one refuses with
// the text, a termination request ends it cleanly, and a killed instance
// does not keep the next one from starting; its command line.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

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

// ---- The command line ------------------------------------------------------

constexpr char kUsageLine[] = "Usage: qzControl [--panel-root DIR]";

// --help and every command line it does not take end the program at once, before a controller starts:
// one that started anyway would run on until the time-out ends it (code -1).
TEST(QzControlProgram, HelpAndRefusedArgumentsEndBeforeAnythingStarts) {
  qztest::TempPanel panel;
  ServeLocalClientsOnly();
  const std::string root = panel.root().string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    const char* complaint;  // the line before the usage on standard error; null for --help
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, nullptr},
      {"help after the panel root", {"--panel-root", root, "--help"}, 0, nullptr},
      {"unknown option", {"--verbose"}, 2, "unknown argument \"--verbose\""},
      {"help beside an unknown option", {"--help", "-x"}, 2, "unknown argument \"-x\""},
      {"a word after the panel root", {"--panel-root=" + root, "run"}, 2, "unknown argument \"run\""},
      {"panel root without its folder", {"--panel-root"}, 2, "--panel-root needs a folder"},
      {"empty panel root", {"--panel-root="}, 2, "--panel-root needs a folder"},
      {"panel root twice", {"--panel-root", root, "--panel-root", root}, 2, "--panel-root is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qztest::ProgramRun run = qztest::runProgram(Program(), c.args, 10s);
    EXPECT_EQ(run.code, c.code) << run.out << run.err;
    // The usage names the option it reads.
    const std::string& usage = c.code == 0 ? run.out : run.err;
    EXPECT_NE(usage.find(kUsageLine), std::string::npos) << run.out << run.err;
    EXPECT_NE(usage.find("--panel-root DIR"), std::string::npos) << usage;
    if (c.complaint != nullptr) {
      EXPECT_EQ(run.out, "");
      const std::string expected = std::string("qzControl: ") + c.complaint + "\n" + kUsageLine;
      EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

// "--panel-root=DIR" runs the controller on DIR, not on the panel root of the environment.
TEST(QzControlProgram, TheJoinedFormOfThePanelRootIsTaken) {
  qztest::TempPanel elsewhere;
  ServeLocalClientsOnly();
  const std::string environment = "QZ_PANEL_ROOT=" + elsewhere.root().string();
  qztest::TempPanel panel;  // current: InstanceRunning looks at this panel
  ServeLocalClientsOnly();
  qztest::Child controller =
      qztest::spawnProgram(Program(), {"--panel-root=" + panel.root().string()}, {environment});
  ASSERT_TRUE(qztest::waitUntil(InstanceRunning, 20s)) << "the controller runs on the panel it was given";
  controller.kill(SIGTERM);
  EXPECT_EQ(controller.wait(20s), std::optional<int>(0));
}

}  // namespace
