// Hundreds of clients on the local channel at once: the real qzControl on a panel root of its own and
// 300 real ipcq processes. They come in two waves of 150, and the connection point is kept busy while
// a wave starts (the test holds its request mutex, as a client inside its handshake does), so that every
// client of the wave is inside its connect at the same time, holding the connection point's objects and
// waiting its turn; then the point is let go and serves them one after the other. Every client connects
// and reads its variable, and, all 300 connected together, each sees a change that one more client writes.
//
// Two waves, not one: the handshakes are served one at a time, and on a busy machine (a few hundred
// processes starting at once, wake-ups late by milliseconds) 300 of them can take longer than the 15 s
// that a client waits for its turn.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/testing/qzcontrol_panel.h"
#include "ipc/tools/ipcq_output.h"
#include "ipc/transport/ipc_channel.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Quotes a path for sh -c.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The every_type project as the generator builds it, on the panel's storage card.
::testing::AssertionResult BuildEveryType(const qztest::QzControlPanel& panel) {
  const fs::path description = qztest::sourceDir() / "tools" / "runfile" / "ipc_e2e" / "every_type.json";
  const qztest::ProgramRun run = qztest::runProgram(
      QZ_PYTHON, {QZ_RUNFILE_GENERATOR, "build", description.string(), panel.ProjectFolder().string()}, 60s);
  if (run.code != 0) return ::testing::AssertionFailure() << "generator: " << run.out << run.err;
  return ::testing::AssertionSuccess();
}

// One `ipcq local watch` process, which writes what it prints into files of its own.
struct Watcher {
  qztest::Child process;
  fs::path out, err;
  std::optional<int> code;  // once it has ended

  Watcher(const qztest::QzControlPanel& panel, const std::string& variable, int index, int periodMs = 1000)
      : out(panel.Root() / ("watch" + std::to_string(index) + ".out")),
        err(panel.Root() / ("watch" + std::to_string(index) + ".err")) {
    const std::string command = "exec " + Quoted(qztest::binDir() / "ipcq") + " --panel-root " +
                                Quoted(panel.Root()) + " local watch --period " + std::to_string(periodMs) + " " + variable + " >" +
                                Quoted(out) + " 2>" + Quoted(err);
    process = qztest::spawnProgram(qztest::findProgram("sh").string(), {"-c", command});
  }
  // True once the shell has become ipcq.
  bool Started() const {
    return qztest::readFile("/proc/" + std::to_string(process.pid()) + "/comm").rfind("ipcq", 0) == 0;
  }
  // The value that it reported last ("" before any).
  std::string Last() const {
    const auto values = ipcq::ParseReadValues(qztest::readFile(out));
    return values.empty() ? "" : values.begin()->second;
  }
  bool Ended() {
    if (!code) code = process.wait(0ms);
    return code.has_value();
  }
};

// Polls until `done` holds for every watcher, or for every watcher that has not ended, or the time runs
// out; the number of watchers for which it holds.
template <class Done>
size_t WaitForAll(std::vector<Watcher>& watchers, size_t from, size_t to, Done done,
                  std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  for (;;) {
    size_t holds = 0, open = 0;
    for (size_t i = from; i < to; ++i) {
      Watcher& w = watchers[i];
      if (done(w)) {
        ++holds;
      } else if (!w.Ended()) {
        ++open;
      }
    }
    if (open == 0 || SteadyClock::now() >= deadline) return holds;
    std::this_thread::sleep_for(100ms);
  }
}

TEST(LocalChannelCrowd, ThreeHundredClientsConnectAndAllRead) {
  constexpr int kWaves = 2;
  constexpr int kPerWave = 150;  // more than a named object once had room for
  constexpr int kClients = kWaves * kPerWave;
  // The local channel only (no TCP listening); the first load starts the program.
  qztest::QzControlPanel panel;
  ASSERT_TRUE(BuildEveryType(panel));
  panel.PlaceStartUpMarker();
  panel.Start();
  qztest::ProgramRun run;
  auto serving = [&] { return (run = panel.Ipcq("local", {"read", "Speed"})).code == 0; };
  ASSERT_TRUE(qztest::waitUntil(serving, 30s)) << run.out << run.err << panel.Log();

  IpcClientChannel names;
  ASSERT_TRUE(names.SetName(kIpcConnectionPointName));
  platform::Mutex busy = platform::Mutex::open(names.ObjectName(kIpcObjectRequestMutex));
  ASSERT_TRUE(busy.valid());

  std::vector<Watcher> watchers;
  watchers.reserve(kClients);
  std::optional<Watcher> stray;
  for (int wave = 0; wave < kWaves; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave + 1));
    ASSERT_TRUE(busy.wait(10000).acquired());
    const size_t first = watchers.size();
    for (int i = 0; i < kPerWave; ++i) watchers.emplace_back(panel, "Speed", int(first) + i);
    // The harness can fail: a watcher of a variable that the project does not have ends without a value.
    if (wave == 0) stray.emplace(panel, "NoSuchVariable", kClients);
    // Every client of the wave gets to its connect (none is refused there) before the point serves one.
    WaitForAll(
        watchers, first, watchers.size(), [](const Watcher& w) { return w.Started(); }, 60s);
    std::this_thread::sleep_for(1s);
    size_t refused = 0;
    for (size_t i = first; i < watchers.size(); ++i) refused += watchers[i].Ended();
    EXPECT_EQ(refused, 0u) << qztest::readFile(watchers[first].err);
    const auto letGo = SteadyClock::now();
    ASSERT_TRUE(busy.release());

    const size_t reading = WaitForAll(
        watchers, first, watchers.size(), [](const Watcher& w) { return w.Last() == "1500"; }, 60s);
    std::printf("wave %d: %zu of %d watchers reading %.1f s after the connection point was let go\n",
                wave + 1, reading, kPerWave,
                std::chrono::duration<double>(SteadyClock::now() - letGo).count());
    EXPECT_EQ(reading, size_t(kPerWave));
    for (size_t i = first; i < watchers.size(); ++i) {
      Watcher& w = watchers[i];
      if (w.Ended() || w.Last() != "1500") {
        ADD_FAILURE() << w.out.filename() << " exit " << (w.code ? *w.code : -1) << ": "
                      << qztest::readFile(w.err);
        break;  // one is enough to see why
      }
    }
  }
  EXPECT_TRUE(qztest::waitUntil([&] { return stray->Ended(); }, 30s));
  EXPECT_NE(stray->code.value_or(0), 0);
  EXPECT_EQ(stray->Last(), "");

  // All 300 are connected at the same time: one more client's write reaches every one.
  run = panel.Ipcq("local", {"write", "Speed=4242"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const size_t changed = WaitForAll(
      watchers, 0, watchers.size(), [](const Watcher& w) { return w.Last() == "4242"; }, 60s);
  EXPECT_EQ(changed, size_t(kClients));
  size_t ended = 0;
  for (Watcher& w : watchers) ended += w.Ended();
  EXPECT_EQ(ended, 0u);

  // The clients go away without a word; the server lets their channels go and serves the next one.
  for (Watcher& w : watchers) w.process.kill(SIGTERM);
  for (Watcher& w : watchers) w.process.wait(10s);
  run = panel.Ipcq("local", {"read", "Speed"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ipcq::ParseReadValues(run.out)["Speed"], "4242") << run.out;
  EXPECT_EQ(panel.Stop(), 0);
  EXPECT_TRUE(panel.CleanLog());
}

// The controller dies (SIGKILL) while clients come: eight are started a few milliseconds before, so that
// some are still starting, some wait for their turn on the connection point, some wait for its reply
// and some are connected. Each learns within a second or so that the server has gone (its process no
// longer holds the connection point or the channel) and ends with ipcq's code for it, instead of
// waiting out the connect wait or a fresh channel's grace. Four rounds, as the kill meets the clients
// at other points each time.
TEST(LocalChannelCrowd, ClientsLearnAtOnceThatAKilledControllerHasGone) {
  constexpr int kRounds = 4;
  constexpr int kClients = 8;
  qztest::QzControlPanel panel;
  ASSERT_TRUE(BuildEveryType(panel));
  panel.PlaceStartUpMarker();
  std::vector<double> endings;  // seconds from the kill to each client's end
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    panel.Start();
    qztest::ProgramRun run;
    auto serving = [&] { return (run = panel.Ipcq("local", {"read", "Speed"})).code == 0; };
    ASSERT_TRUE(qztest::waitUntil(serving, 30s)) << run.out << run.err << panel.Log();
    std::vector<Watcher> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i) clients.emplace_back(panel, "Speed", round * kClients + i, 50);
    std::this_thread::sleep_for(5ms);
    const auto killed = SteadyClock::now();
    panel.Kill();
    // Each client's end is seen within 10 ms.
    std::vector<std::optional<double>> ended(clients.size());
    const auto giveUp = killed + 45s;
    for (;;) {
      size_t open = 0;
      for (size_t i = 0; i < clients.size(); ++i) {
        if (ended[i]) continue;
        if (clients[i].Ended()) {
          ended[i] = std::chrono::duration<double>(SteadyClock::now() - killed).count();
        } else {
          ++open;
        }
      }
      if (open == 0 || SteadyClock::now() >= giveUp) break;
      std::this_thread::sleep_for(10ms);
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      Watcher& w = clients[i];
      if (!ended[i]) {
        ADD_FAILURE() << w.out.filename() << " still runs 45 s after the kill";
        w.process.kill(SIGKILL);
        w.process.wait(10s);
        continue;
      }
      endings.push_back(*ended[i]);
      // The kill may come before a client has even connected, or after it has read: either way it ends
      // with the code for a lost server, and within 2 s.
      EXPECT_EQ(w.code.value_or(-1), 1) << w.out.filename() << ": " << qztest::readFile(w.err);
      EXPECT_LT(*ended[i], 2.0) << w.out.filename() << ": " << qztest::readFile(w.err);
    }
  }
  std::sort(endings.begin(), endings.end());
  if (!endings.empty())
    std::printf("%zu clients ended %.2f s (median) and %.2f s (last) after the kill\n", endings.size(),
                endings[endings.size() / 2], endings.back());
}

}  // namespace
