// Two real Runtime programs on one panel network, each in a network namespace of its own joined by a veth
// pair, with the stand-in library Meshlane beside them (projects of tools/projgen network-pair): PANEL1 at
// 10.1.0.1 uses the point Level of PLANT2 at 10.1.0.2. PANEL1 shows Level's value from the start; a write of
// PLANT2.Level on PANEL1 (web_points, another process) changes Level on PLANT2 and comes back into
// PANEL1's mirror; the acknowledgement of PLANT2.Level's alarms on PANEL1 (qzwin posts 0x81B) acknowledges
// Level's Hi alarm on PLANT2. A third sender at 10.1.0.3, outside the node list, that sends PLANT2 a write of
// Level changes nothing. PANEL1's alarm display of PLANT2's group, polled over PANEL1's request server, shows
// the group's connection states and PLANT2's alarm (see the second role).
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace panel_network_runtime_e2e_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#define CHECK_OR(condition, code)                                          \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "failed: %s (line %d)\n", #condition, __LINE__); \
      return code;                                                         \
    }                                                                      \
  } while (0)

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines of web_points (the web extensions' point services, web/common, in another process) for
// `steps` on the panel below `root`; none when it did not run.
std::vector<std::string> WebPoints(const fs::path& root, const std::vector<std::string>& steps) {
  const fs::path out = root / "web_points.out";
  fs::remove(out);
  std::vector<std::string> args = {out.string()};
  args.insert(args.end(), steps.begin(), steps.end());
  const qztest::ProgramRun run = qztest::runProgram(QZ_WEB_POINTS, args, 20s, {"QZ_PANEL_ROOT=" + root.string()});
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(out));
  for (std::string line; run.code == 0 && std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A point's value as the web extensions read it ("read " and the value, or the text of what went wrong).
std::string Value(const fs::path& root, const std::string& reference) {
  const std::vector<std::string> lines = WebPoints(root, {"read", reference});
  return lines.size() == 1 && lines[0].rfind("read ", 0) == 0 ? lines[0].substr(5) : std::string();
}

// The point's id in the HMI's record ("record <found> <type> <id> ..."); empty when not found.
std::string Id(const fs::path& root, const std::string& reference) {
  const std::vector<std::string> lines = WebPoints(root, {"record", reference});
  std::istringstream in(lines.size() == 1 ? lines[0] : std::string());
  std::string word, found, type, id;
  in >> word >> found >> type >> id;
  return word == "record" && found == "1" ? id : std::string();
}

// True when the web extensions' write of `value` went to the HMI.
bool Write(const fs::path& root, const std::string& reference, const std::string& value) {
  const std::vector<std::string> lines = WebPoints(root, {"write", reference, value});
  return lines.size() == 1 && lines[0].rfind("write 1", 0) == 0;
}

bool Post(const fs::path& root, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"--panel-root", root.string()};
  all.insert(all.end(), args.begin(), args.end());
  const qztest::ProgramRun run = qztest::runProgram(QZ_QZWIN, all, 20s);
  if (run.code != 0) std::fprintf(stderr, "qzwin: %s%s", run.out.c_str(), run.err.c_str());
  return run.code == 0;
}

bool WaitFor(const std::function<bool()>& test, std::chrono::seconds limit) { return qztest::waitUntil(test, limit); }

// A panel-network message (the stand-in's framing) sent to 10.1.0.2 from `from`; false when the connection
// could not be made.
bool SendFrom(const char* from, const std::u16string& message) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(23720);
  ::inet_pton(AF_INET, "10.1.0.2", &peer.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
    ::close(fd);
    return false;
  }
  std::string bytes(4, '\0');
  const uint32_t length = static_cast<uint32_t>(message.size() * 2);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  for (char16_t c : message) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  const bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  std::this_thread::sleep_for(200ms);
  ::close(fd);
  return sent;
}

std::vector<std::string> RuntimeCommand(const fs::path& root) {
  return {"env", "QZ_START_HIDDEN=1", "QZ_DIALOG_LOG=" + (root / "dialogs.log").string(),
          (qztest::binDir() / "Runtime").string(), "--panel-root", root.string(), "/hidegui"};
}

// The projects of tools/projgen network-pair: PANEL1 below `a` at 10.1.0.1, PLANT2 below `b` at 10.1.0.2.
qztest::ProgramRun GeneratePair(const qztest::TempPanel& a, const qztest::TempPanel& b) {
  return qztest::runProgram(qztest::findProgram("python3").string(),
                            {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string(),
                             "network-pair", a.root().string(), b.root().string(), "10.1.0.1", "10.1.0.2"},
                            60s);
}

QZ_CHILD_ROLE(two_panels) {
  const fs::path rootA = args.at(0), rootB = args.at(1);
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.1.0.3/32", &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  qztest::Child plant;
  CHECK_OR(qztest::startInPeerNamespace("pnet", "10.1.0.1/24", "10.1.0.2/24", RuntimeCommand(rootB), &plant, &error),
           3 + 0 * std::fprintf(stderr, "%s\n", error.c_str()));
  CHECK_OR(WaitFor([&] { return Value(rootB, "Level") == "10"; }, 30s), 4);
  const std::vector<std::string> a = RuntimeCommand(rootA);
  qztest::Child panel = qztest::spawnProgram(qztest::findProgram(a[0]).string(), {a.begin() + 1, a.end()});
  // The mirror holds Level's value from the start.
  CHECK_OR(WaitFor([&] { return Value(rootA, "PLANT2.Level") == "10"; }, 30s), 5);

  // A write on PANEL1 changes Level on PLANT2 and comes back into the mirror.
  CHECK_OR(Write(rootA, "PLANT2.Level", "42"), 6);
  CHECK_OR(WaitFor([&] { return Value(rootB, "Level") == "42"; }, 10s), 7);
  CHECK_OR(WaitFor([&] { return Value(rootA, "PLANT2.Level") == "42"; }, 10s), 8);

  // 42 is above the Hi limit 20: the acknowledgement on PANEL1 acknowledges it on PLANT2.
  CHECK_OR(Value(rootB, "Level:AlmAck") == "0", 9);
  const std::string id = Id(rootA, "PLANT2.Level");
  CHECK_OR(Post(rootA, {"post", "Vantor Runtime", "0x81B", id}), 10);
  CHECK_OR(WaitFor([&] { return Value(rootB, "Level:AlmAck") == "1"; }, 10s), 11);

  // A sender outside the node list: its write of Level is not taken.
  CHECK_OR(SendFrom("10.1.0.3", std::u16string(u"W\x1F" "Level\x1F" "0\x1F" "1,77,0")), 12);
  std::this_thread::sleep_for(1s);
  CHECK_OR(Value(rootB, "Level") == "42", 13);

  CHECK_OR(Post(rootA, {"close", "Vantor Runtime"}), 14);
  CHECK_OR(Post(rootB, {"close", "Vantor Runtime"}), 15);
  CHECK_OR(panel.wait(20s).has_value(), 16);
  CHECK_OR(plant.wait(20s).has_value(), 17);
  // Neither showed a message box but the skeleton's missing script library and the close's question: the
  // panel network started and no exchange failed.
  for (const fs::path& root : {rootA, rootB}) {
    std::istringstream log(ReadAll(root / "dialogs.log"));
    for (std::string line; std::getline(log, line);) {
      const bool expected = line.find("Morvane") != std::string::npos || line.find("caption=Close Runtime") != std::string::npos;
      CHECK_OR(expected, 18 + 0 * std::fprintf(stderr, "%s\n", line.c_str()));
    }
  }
  return 0;
}

// PANEL1 starts alone; its start-up panel shows PLANT2's group Tanks in the alarm display Remote, which a
// request-server client (tools/ipcpeer hmi_commands.py watch-alarms) polls. The group is "not connected",
// and PLANT2.Level a digital placeholder, until PLANT2 starts: then the mirror takes Level's analog value 10
// and the group its alarm list (empty); Level's Hi alarm, raised by a write of 42 from PANEL1, shows in
// PANEL1's display; once PLANT2 has closed the group is "unreachable".
QZ_CHILD_ROLE(remote_alarm_display) {
  const fs::path rootA = args.at(0), rootB = args.at(1), watched = args.at(2);
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  const std::vector<std::string> a = RuntimeCommand(rootA);
  qztest::Child panel = qztest::spawnProgram(qztest::findProgram(a[0]).string(), {a.begin() + 1, a.end()});
  const std::string watch = "exec " + qztest::findProgram("python3").string() + " -B '" +
                            (qztest::sourceDir() / "tools" / "ipcpeer" / "hmi_commands.py").string() +
                            "' --connect-retry 60 watch-alarms Remote --limit 150 > '" + watched.string() + "'";
  qztest::Child watcher = qztest::spawnProgram("/bin/sh", {"-c", watch});
  const auto shows = [&](const std::string& text) { return ReadAll(watched).find(text) != std::string::npos; };
  CHECK_OR(WaitFor([&] { return shows("PLANT2.Tanks is not connected"); }, 60s), 3);
  CHECK_OR(Value(rootA, "PLANT2.Level") == "0", 4);

  qztest::Child plant;
  CHECK_OR(qztest::startInPeerNamespace("pnet", "10.1.0.1/24", "10.1.0.2/24", RuntimeCommand(rootB), &plant, &error),
           5 + 0 * std::fprintf(stderr, "%s\n", error.c_str()));
  // The placeholder takes the type that comes with the value.
  CHECK_OR(WaitFor([&] { return Value(rootA, "PLANT2.Level") == "10"; }, 30s), 6);
  // The group's alarm list came: the display shows its (empty) rows.
  CHECK_OR(WaitFor([&] { return shows("g=\"PLANT2.Tanks\" p=\"0\" dc=\"yes\"></AD>"); }, 30s), 7);

  // Level's Hi alarm on PLANT2 is a row of PANEL1's display.
  CHECK_OR(Write(rootA, "PLANT2.Level", "42"), 8);
  CHECK_OR(WaitFor([&] { return shows("\"Level\""); }, 20s), 9 + 0 * std::fprintf(stderr, "%s", ReadAll(watched).c_str()));

  // PLANT2 closes: its group is unreachable.
  CHECK_OR(Post(rootB, {"close", "Vantor Runtime"}), 10);
  CHECK_OR(plant.wait(20s).has_value(), 11);
  CHECK_OR(WaitFor([&] { return shows("PLANT2.Tanks is unreachable"); }, 20s), 12);

  watcher.kill(SIGTERM);
  CHECK_OR(Post(rootA, {"close", "Vantor Runtime"}), 13);
  CHECK_OR(panel.wait(20s).has_value(), 14);
  return 0;
}

TEST(PanelNetworkRuntimeTest, AnAlarmDisplayShowsTheOtherPanelsGroupWithItsAlarmsAndConnectionState) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel a, b;
  const qztest::ProgramRun gen = GeneratePair(a, b);
  ASSERT_EQ(gen.code, 0) << gen.out << gen.err;
  const fs::path watched = a.root() / "watched.txt";
  auto child = qztest::spawnRole("remote_alarm_display", {a.root().string(), b.root().string(), watched.string()});
  EXPECT_EQ(child.wait(150s), 0) << ReadAll(watched);
}

TEST(PanelNetworkRuntimeTest, TwoPanelsMirrorAWriteAndAnAcknowledgementAndIgnoreAThirdSender) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel a, b;
  const qztest::ProgramRun gen = GeneratePair(a, b);
  ASSERT_EQ(gen.code, 0) << gen.out << gen.err;
  auto child = qztest::spawnRole("two_panels", {a.root().string(), b.root().string()});
  EXPECT_EQ(child.wait(150s), 0);
}

}  // namespace panel_network_runtime_e2e_test
