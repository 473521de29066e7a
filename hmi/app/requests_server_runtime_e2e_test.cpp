// The real Runtime's request server, in a private network made by the test: it listens on 127.0.0.1:12397,
// and tools/ipcpeer's Python client (its framing written apart from the C++ transport) gets the reply header
// with count 0 and status 14 for an unknown code, also for a 20 KB frame; a larger length than any frame may
// have closes the connection; 200 clients that connect and drop leave no thread or descriptor behind; after
// the close nothing listens. Silent clients are dropped after 30 s. With two own addresses, an address
// change ends the old address's listener and sessions, serves the new one and writes the new first address
// into #IPAddress. With the discovery announcement on, socat behind a veth pair receives Runtime's
// announcement and, as Runtime closes, its withdrawal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hmi/app/runtime_process_testing.h"
#include "hmi/base/project_testing.h"
#include "hmi/requests/request_server_testing.h"  // CHECK_OR, Ip, the discovery listener
#include "ipc/transport/ipc_net_connection.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"

namespace requests_server_runtime_e2e_test {

using namespace std::chrono_literals;
using namespace hmi::runtime_process_testing;

qztest::ProgramRun Client(const std::vector<std::string>& args) {
  std::vector<std::string> all = {(qztest::sourceDir() / "tools" / "ipcpeer" / "client.py").string(), "--hmi",
                                  "--connect-retry", "10"};
  all.insert(all.end(), args.begin(), args.end());
  return qztest::runProgram(qztest::findProgram("python3").string(), all, 60s, {"PYTHONDONTWRITEBYTECODE=1"});
}

size_t CountEntries(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

bool Listening(uint32_t address = hmi::kLoopbackAddress) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(12397);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);
  return ok;
}



// The seconds ipcpeer's client waited for the server's close ("closed after S"); -1 for anything else.
double ClosedAfter(const qztest::ProgramRun& run) {
  if (run.code != 0 || run.out.rfind("closed after ", 0) != 0) return -1;
  return std::stod(run.out.substr(13));
}

QZ_CHILD_ROLE(runtime_serves_requests) {
  if (!EnterNetwork()) return 2;
  const std::filesystem::path root = args.at(0);
  HiddenRuntime runtime;
  CHECK_OR(runtime.Start(root), 3);
  const qztest::ProgramRun unknown = Client({"envelope", "1a00"});
  CHECK_OR(unknown.out == "count 0 status 14 replies \n",
           4 + 0 * std::fprintf(stderr, "%s%s", unknown.out.c_str(), unknown.err.c_str()));
  // 20 KB: the request header, one unknown code and padding.
  const std::string big = "3a01010000" "0100" "1a00" + std::string(20000 * 2, 'a');
  const qztest::ProgramRun large = Client({"raw", big, "--expect", "3a010100000000" "0e00"});
  CHECK_OR(large.code == 0, 5 + 0 * std::fprintf(stderr, "%s%s", large.out.c_str(), large.err.c_str()));
  // A length word beyond the largest frame (16 MiB) closes the connection at once.
  const qztest::ProgramRun over = Client({"--timeout", "10", "wait-close", "--length", "16777217"});
  CHECK_OR(ClosedAfter(over) >= 0 && ClosedAfter(over) < 5,
           11 + 0 * std::fprintf(stderr, "%s%s", over.out.c_str(), over.err.c_str()));
  CHECK_OR(Client({"envelope", "1a00"}).out == unknown.out, 13);  // the server serves on
  // 200 clients connecting and dropping leave no thread or descriptor of Runtime behind.
  const std::string proc = "/proc/" + std::to_string(runtime.child.pid());
  const size_t threads = CountEntries(proc + "/task");
  const size_t descriptors = CountEntries(proc + "/fd");
  for (int i = 0; i < 200; ++i) CHECK_OR(Listening(), 8);
  CHECK_OR(qztest::waitUntil([&] { return CountEntries(proc + "/task") <= threads; }, 10s), 9);
  CHECK_OR(qztest::waitUntil([&] { return CountEntries(proc + "/fd") <= descriptors; }, 10s), 10);
  CHECK_OR(runtime.Close(), 6);
  CHECK_OR(!Listening(), 7);
  return 0;
}

TEST(RequestServerRuntimeTest, PythonClientGetsStatus14ForUnknownCodes) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel.root()), "");
  auto child = qztest::spawnRole("runtime_serves_requests", {panel.root().string()});
  EXPECT_EQ(child.wait(120s), 0);
}

// ---- Silent clients ------------------------------------------------------------------------------------

QZ_CHILD_ROLE(runtime_drops_silent_clients) {
  if (!EnterNetwork()) return 2;
  const std::filesystem::path root = args.at(0);
  HiddenRuntime runtime;
  CHECK_OR(runtime.Start(root), 3);
  // One client that never sends, one silent after a request; both at once.
  qztest::ProgramRun mute, after;
  std::thread first([&] { mute = Client({"--timeout", "60", "wait-close"}); });
  std::thread second([&] { after = Client({"--timeout", "60", "wait-close", "--frame", "3a01010000" "0100" "1a00"}); });
  first.join();
  second.join();
  std::fprintf(stderr, "silent clients: %s%s", mute.out.c_str(), after.out.c_str());
  for (const qztest::ProgramRun* run : {&mute, &after}) {
    const double seconds = ClosedAfter(*run);
    CHECK_OR(seconds >= 28 && seconds < 40, 4 + 0 * std::fprintf(stderr, "%s%s", run->out.c_str(), run->err.c_str()));
  }
  // A client that talks is served on.
  CHECK_OR(Client({"envelope", "1a00"}).out == "count 0 status 14 replies \n", 5);
  CHECK_OR(runtime.Close(), 6);
  return 0;
}

// The time-out is 30 s and Runtime has no setting for it: this test takes that long, in its own namespace.
TEST(RequestServerRuntimeTest, SilentClientsAreDroppedAfterThirtySeconds) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame", "--app", "security_off=1", "--app", "io_simulated=1"}, panel.root()),
            "");
  auto child = qztest::spawnRole("runtime_drops_silent_clients", {panel.root().string()});
  EXPECT_EQ(child.wait(110s), 0);
}

// ---- Address changes -----------------------------------------------------------------------------------

// The local addresses (network order) of the TCP sockets that the process holds, from its namespace's
// /proc/net/tcp and its descriptors.
std::multiset<uint32_t> SocketAddresses(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::multiset<uint32_t> addresses;
  std::istringstream table(qztest::readFile(proc + "/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (inodes.count(inode) != 0) addresses.insert(static_cast<uint32_t>(std::stoul(local.substr(0, 8), nullptr, 16)));
  }
  return addresses;
}

// #IPAddress as value_road_peer reads it from Runtime.
std::string AddressTag(const std::filesystem::path& root) {
  const qztest::ProgramRun run =
      qztest::runProgram(QZ_VALUE_ROAD_PEER, {"--panel-root", root.string(), "text", "#IPAddress"}, 20s);
  return run.out;
}

// The project's tags: the sample set and the text tag #IPAddress, written by tools/projgen into Tags.bin.
std::string AddAddressTag(const std::filesystem::path& root) {
  const std::string code =
      "import sys\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "import tags as tg\n"
      "t = tg.sample_tags() + [tg.make_tag('#IPAddress', data_type=2, kind=0, text_length=64, text='')]\n"
      "tg.write_tags_file(sys.argv[2], 'bin', tg.file_items(304, 0, t))\n";
  const qztest::ProgramRun run = qztest::runProgram(
      qztest::findProgram("python3").string(),
      {"-B", "-c", code, (qztest::sourceDir() / "tools" / "projgen").string(),
       (root / "Flash Storage" / "QzProject").string()});
  return run.code == 0 ? "" : run.err;
}

QZ_CHILD_ROLE(set_check_new_addresses) {
  platform::Event event = platform::Event::open(std::u16string(hmi::kCheckNewAddressesEvent));
  return event.valid() && event.set() ? 0 : 1;
}

QZ_CHILD_ROLE(runtime_follows_address_changes) {
  using hmi::Ip;
  if (!EnterNetwork({"10.0.1.1/24", "10.0.2.1/24"})) return 2;
  const std::filesystem::path root = args.at(0);
  HiddenRuntime runtime;
  CHECK_OR(runtime.Start(root), 3);
  // A listener per own address and one on 127.0.0.1.
  CHECK_OR(qztest::waitUntil([&] { return Listening(Ip("10.0.1.1")) && Listening(Ip("10.0.2.1")) && Listening(); }, 10s),
           4);
  CHECK_OR(qztest::waitUntil([&] { return AddressTag(root) == "text #IPAddress 1 10.0.1.1\n"; }, 10s),
           5 + 0 * std::fprintf(stderr, "%s", AddressTag(root).c_str()));
  // The tick writes #IPAddress once, in its first passes; then only 0x85D does. #Second seen at three values:
  // more than a second of ticks has gone.
  std::set<std::string> seconds;
  CHECK_OR(qztest::waitUntil(
               [&] {
                 seconds.insert(qztest::runProgram(QZ_VALUE_ROAD_PEER,
                                                   {"--panel-root", root.string(), "read", "#Second"}, 20s).out);
                 return seconds.size() >= 3;
               },
               10s),
           18);
  // A client of the first address, served, from the second one.
  hmi::RawClient client(Ip("10.0.1.1"), kIpcPortHmi, Ip("10.0.2.1"));
  CHECK_OR(client.connected(), 6);
  const std::vector<uint8_t> unknown = {':', 1, 1, 0, 0, 1, 0, 26, 0};
  CHECK_OR(client.SendFrame(unknown) && client.ReadFrame(), 7);
  const uint32_t old = Ip("10.0.1.1");
  CHECK_OR(SocketAddresses(runtime.child.pid()).count(old) >= 2, 8);  // its listener and the session

  // The first address goes and another comes (in its own subnet: a primary address takes the secondaries of
  // its subnet with it); another process sets "CheckNewAddresses", so the monitor looks at once.
  CHECK_OR(std::system("ip addr del 10.0.1.1/24 dev lo && ip addr add 10.0.3.1/24 dev lo") == 0, 9);
  auto signaller = qztest::spawnRole("set_check_new_addresses");
  CHECK_OR(signaller.wait(10s) == 0, 10);
  const auto changed = std::chrono::steady_clock::now();
  CHECK_OR(qztest::waitUntil([&] { return Listening(Ip("10.0.3.1")); }, 10s), 11);
  // Well before the monitor's next 10 s round (its last one came with the start).
  CHECK_OR(std::chrono::steady_clock::now() - changed < 5s, 12);
  // The old listener and its session are gone: Runtime holds no socket of the old address any more.
  CHECK_OR(qztest::waitUntil([&] { return SocketAddresses(runtime.child.pid()).count(old) == 0; }, 5s), 13);
  // (The client hears nothing of it: no segment leaves an address that is gone.)
  CHECK_OR(Listening(Ip("10.0.2.1")) && Listening(), 15);
  // 0x85D told the window the new first address.
  CHECK_OR(qztest::waitUntil([&] { return AddressTag(root) == "text #IPAddress 1 10.0.2.1\n"; }, 10s),
           16 + 0 * std::fprintf(stderr, "%s", AddressTag(root).c_str()));
  CHECK_OR(runtime.Close(), 17);
  return 0;
}

TEST(RequestServerRuntimeTest, AnAddressChangeMovesTheListenersAndTheAddressTag) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame", "--app", "security_off=1", "--app", "io_simulated=1"}, panel.root()),
            "");
  ASSERT_EQ(AddAddressTag(panel.root()), "");
  auto child = qztest::spawnRole("runtime_follows_address_changes", {panel.root().string()});
  EXPECT_EQ(child.wait(110s), 0);
}

// ---- Discovery -----------------------------------------------------------------------------------------

std::string TypesText(const std::vector<uint8_t>& types) {
  std::string text;
  for (uint8_t t : types) text += qztest::format(" %02X", t);
  return text;
}

QZ_CHILD_ROLE(runtime_announces_itself) {
  if (!EnterNetwork()) return 2;
  const std::filesystem::path root = args.at(0);
  const std::string file = (root / "discovery.bin").string();
  qztest::Child socat;
  std::string error;
  if (!hmi::StartDiscoveryListener(file, &socat, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  HiddenRuntime runtime;
  CHECK_OR(runtime.Start(root), 4);
  const std::vector<std::string> announced = {"10.1.0.1", "LINE_PANEL_7_A_LONG_", "KVX V8.60.15.6790", "Hall 2",
                                              "8.60", "VantorProjectDataSource"};
  const std::vector<std::string> withdrawn = {"10.1.0.1", "LINE_PANEL_7_A_LONG_"};
  // The announcement at the start-up; the monitor's first table (10.1.0.1) is an address change that
  // replaces the announcer: a withdrawal and the announcement again. (When the replacement comes before the
  // first announcer's thread has sent, that one sends only its withdrawal.) Each announcement with its
  // length word 4 + the texts with their NULs + 1.
  auto typesOf = [](const std::vector<std::vector<uint8_t>>& all) {
    std::vector<uint8_t> t;
    for (const auto& d : all) t.push_back(d[1]);
    return t;
  };
  auto replaced = [&](const std::vector<uint8_t>& t) {
    const bool announcedFirst = t == std::vector<uint8_t>{hmi::kDiscoveryAnnouncement, hmi::kDiscoveryWithdrawal,
                                                          hmi::kDiscoveryAnnouncement};
    return announcedFirst || t == std::vector<uint8_t>{hmi::kDiscoveryWithdrawal, hmi::kDiscoveryAnnouncement};
  };
  CHECK_OR(qztest::waitUntil([&] { return replaced(typesOf(hmi::DiscoveryDatagrams(file))); }, 15s),
           5 + 0 * std::fprintf(stderr, "datagrams of the types %s\n",
                                TypesText(typesOf(hmi::DiscoveryDatagrams(file))).c_str()));
  size_t length = 4 + 1;
  for (const std::string& text : announced) length += text.size() + 1;
  for (const auto& d : hmi::DiscoveryDatagrams(file)) {
    const std::vector<std::string>& texts = d[1] == hmi::kDiscoveryAnnouncement ? announced : withdrawn;
    CHECK_OR(hmi::DiscoveryTexts(d) == texts, 6);
    CHECK_OR(d[1] != hmi::kDiscoveryAnnouncement || d.size() == length, 7);
  }
  // Runtime closes: one withdrawal follows its last announcement.
  const size_t before = hmi::DiscoveryDatagrams(file).size();
  const auto close = std::chrono::steady_clock::now();
  CHECK_OR(runtime.Close(), 8);
  const auto ended = std::chrono::steady_clock::now();
  CHECK_OR(qztest::waitUntil([&] { return hmi::DiscoveryDatagrams(file).size() > before; }, 5s), 9);
  const auto heard = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(300ms);
  const auto all = hmi::DiscoveryDatagrams(file);
  std::fprintf(stderr, "%zu datagrams; the withdrawal %lld ms after the close, Runtime ended after %lld ms\n",
               all.size(), static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(heard - close).count()),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - close).count()));
  CHECK_OR(all.size() == before + 1 && all.back()[1] == hmi::kDiscoveryWithdrawal, 10);
  CHECK_OR(hmi::DiscoveryTexts(all.back()) == withdrawn, 11);
  // The close sends it: it is there by the time Runtime has ended (socat given a moment to write it). How
  // long the close takes depends on the machine's load; the announcer's own share (under a second) is the
  // announcer test's.
  CHECK_OR(heard - ended < 1s, 12);
  return 0;
}

TEST(RequestServerRuntimeTest, SocatHearsTheAnnouncementAndTheWithdrawalAtTheClose) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  if (!std::filesystem::exists(qztest::findProgram("socat"))) GTEST_SKIP() << "socat is not installed";
  qztest::TempPanel panel;
  ASSERT_EQ(hmi::testing::CopyTestProject({"frame", "--project-id", "Line panel 7 a long name", "--app",
                                           "security_off=1", "--app", "io_simulated=1", "--app", "discovery=1",
                                           "--app", "discovery_text=Hall 2"},
                                          panel.root()),
            "");
  auto child = qztest::spawnRole("runtime_announces_itself", {panel.root().string()});
  EXPECT_EQ(child.wait(110s), 0);
}

}  // namespace requests_server_runtime_e2e_test
