// The server on the real network stack, in a private network of each test's own: the dispatch's answers,
// the access rule by peer address and security file, the web listener by the settings, and the program's
// ways to stop.
#include "remote/server/vexil_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/net/net.h"
#include "platform/net/stream_socket.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"
#include "remote/shared/vexil_socket.h"

namespace remote {
namespace {

uint32_t Address(const char* text) {
  uint32_t a = 0;
  platform::ipv4FromText(text, &a);
  return a;
}

// A TCP socket bound to `from` (0: the system's choice).
int OpenFrom(uint32_t from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (from != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  }
  return fd;
}

// A client connection to 57176 at `server`, from `from`; tried for up to 3 s while the listener starts.
struct Client {
  int fd = -1;
  VexilSocket* socket = nullptr;
  explicit Client(uint32_t server, uint32_t from = 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kVexilPort);
    to.sin_addr.s_addr = server;
    fd = OpenFrom(from);
    for (int i = 0; i < 300 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0; ++i) {
      ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      fd = OpenFrom(from);
    }
    socket = new VexilSocket(fd);
  }
  ~Client() { delete socket; }

  // Sends the packet (after `prefix` raw bytes) and receives the reply into it; false when none came.
  bool Exchange(VexilPacket& packet, const std::vector<uint8_t>& prefix = {}) {
    if (!prefix.empty() && !socket->Send(prefix.data(), prefix.size())) return false;
    if (!socket->Send(packet.Bytes(), packet.TotalLength())) return false;
    return ReceiveVexilPacket([this](void* d, size_t n) { return socket->Receive(d, n); }, packet) ==
           VexilReceive::kPacket;
  }
};

VexilPacket Request(uint32_t code) {
  VexilPacket p;
  p.SetCommand(code);
  return p;
}

bool IsResetReply(const VexilPacket& p, uint32_t status) {
  VexilPacket expected;
  expected.SetStatus(status);
  return std::memcmp(p.Bytes(), expected.Bytes(), kVexilPacketSize) == 0;
}

int Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return 1;
}

#define CHECK_OR_FAIL(cond) \
  if (!(cond)) return Fail(#cond)

// Dispatch answers on 127.0.0.1: 27, not-served codes, keep-alives before a packet, the security file.
QZ_CHILD_ROLE(vexil_dispatch) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error.c_str());
  qztest::TempPanel panel;
  VexilServer server;
  server.Refresh();
  Client client(Address("127.0.0.1"));

  VexilPacket p = Request(27);
  CHECK_OR_FAIL(client.Exchange(p));
  CHECK_OR_FAIL(p.TotalLength() == 840 && p.Result() == 310 && p.Status() == 0);
  // Keep-alives before the length word are skipped.
  p = Request(27);
  CHECK_OR_FAIL(client.Exchange(p, {4, 0, 0, 0, 4, 0, 0, 0}));
  CHECK_OR_FAIL(p.Result() == 310);
  for (uint32_t code : {39u, 99u, 0u}) {
    p = Request(code);
    p.SetWord(32, 1234);
    CHECK_OR_FAIL(client.Exchange(p));
    CHECK_OR_FAIL(IsResetReply(p, kVexilNotServed));
  }
  // Loopback without a security file: command 7 is not refused.
  p = Request(7);
  CHECK_OR_FAIL(client.Exchange(p));
  CHECK_OR_FAIL(p.Status() != kVexilNotAllowed);
  // With the security file: 7 refused, 27 served.
  std::filesystem::create_directories(panel.root() / "Windows");
  std::ofstream(panel.root() / "Windows" / "folder.bin") << "x";
  p = Request(7);
  CHECK_OR_FAIL(client.Exchange(p));
  CHECK_OR_FAIL(IsResetReply(p, kVexilNotAllowed));
  p = Request(27);
  CHECK_OR_FAIL(client.Exchange(p));
  CHECK_OR_FAIL(p.Result() == 310);
  // A length no packet can have ends the connection.
  const uint32_t bad = 600;
  CHECK_OR_FAIL(client.socket->Send(&bad, sizeof bad));
  uint32_t word = 0;
  CHECK_OR_FAIL(!client.socket->Receive(&word, sizeof word));
  return 0;
}

// A peer of another address is served as under enabled security; the setting opens it.
QZ_CHILD_ROLE(vexil_remote_peer) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error) || !qztest::addLoopbackAddress("10.9.0.1/24", &error) ||
      !qztest::addLoopbackAddress("10.9.0.2/24", &error))
    return Fail(error.c_str());
  qztest::TempPanel panel;
  VexilServer server;
  server.Refresh();
  {
    Client remote(Address("10.9.0.1"), Address("10.9.0.2"));
    VexilPacket p = Request(7);
    CHECK_OR_FAIL(remote.Exchange(p));
    CHECK_OR_FAIL(IsResetReply(p, kVexilNotAllowed));
    p = Request(27);
    CHECK_OR_FAIL(remote.Exchange(p));
    CHECK_OR_FAIL(p.Result() == 310);
  }
  {
    Client local(Address("127.0.0.1"));
    VexilPacket p = Request(7);
    CHECK_OR_FAIL(local.Exchange(p));
    CHECK_OR_FAIL(p.Status() != kVexilNotAllowed);
  }
  platform::RegKey key;
  CHECK_OR_FAIL(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey) == 0);
  CHECK_OR_FAIL(key.setString(u"ServeRemotePeersWithoutSecurity", u"true") == 0);
  server.Refresh();
  {
    Client remote(Address("10.9.0.1"), Address("10.9.0.2"));
    VexilPacket p = Request(7);
    CHECK_OR_FAIL(remote.Exchange(p));
    CHECK_OR_FAIL(p.Status() != kVexilNotAllowed);
  }
  // The listeners: every own address and 127.0.0.1, port 57176 only.
  const auto listeners = server.Listeners();
  CHECK_OR_FAIL(listeners.size() == 3);
  for (const auto& [address, port] : listeners) CHECK_OR_FAIL(port == kVexilPort);
  // Narrowed to one own address (127.0.0.1 stays); the web port opens with its setting.
  CHECK_OR_FAIL(key.setString(u"ListenAddresses", u"10.9.0.2") == 0);
  CHECK_OR_FAIL(key.setString(u"WebServerEnabled", u"TRUE") == 0);
  CHECK_OR_FAIL(key.setString(u"WebServerPort", u"8080") == 0);
  server.Refresh();
  const std::vector<std::pair<uint32_t, uint16_t>> expected{
      {Address("10.9.0.2"), kVexilPort}, {Address("127.0.0.1"), kVexilPort},
      {Address("10.9.0.2"), 8080}, {Address("127.0.0.1"), 8080}};
  auto got = server.Listeners();
  std::sort(got.begin(), got.end());
  auto want = expected;
  std::sort(want.begin(), want.end());
  CHECK_OR_FAIL(got == want);
  CHECK_OR_FAIL(key.deleteValue(u"WebServerEnabled") == 0);
  server.Refresh();
  CHECK_OR_FAIL(server.Listeners().size() == 2);
  return 0;
}

// The traffic log as the server writes it (simulated clock): logging switched on after an open, a read
// of 60 bytes sent as a 900-byte request and its 900-byte reply give the golden file; a command 43 packet
// after it, on 57176 and then behind a VEXIL request head on the web port, shows no user name, verifier
// or salt; the file is its owner's only.
QZ_CHILD_ROLE(vexil_traffic_log) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error.c_str());
  qztest::TempPanel panel;
  platform::SimClock clock;  // wall clock 2024-01-01 00:00:00 UTC
  platform::setClock(&clock);
  std::filesystem::create_directories(panel.root() / "Flash Storage");
  {
    std::string bytes;
    for (int i = 0; i < 60; ++i) bytes += static_cast<char>((7 * i + 3) % 256);
    std::ofstream(panel.root() / "Flash Storage" / "x.bin", std::ios::binary) << bytes;
  }
  const auto logFile = panel.root() / "Vexil.log";
  const std::string golden = qztest::readFile(std::filesystem::path(VEXIL_TESTDATA) / "traffic_read_900.log");
  {
    VexilServer server;
    server.Refresh();
    Client client(Address("127.0.0.1"));
    VexilPacket p = Request(5);
    p.SetWord(32, 0x80000000u);  // read
    p.SetWord(36, 1);            // shared for reading
    p.SetWord(56, 3);            // the file must exist
    const std::u16string path = u"\\Flash Storage\\x.bin";
    p.SetText(68, path);
    p.SetDataLength(2 * (path.size() + 1));
    CHECK_OR_FAIL(client.Exchange(p) && p.Result() == 1);
    CHECK_OR_FAIL(!std::filesystem::exists(logFile));

    platform::RegKey key;
    CHECK_OR_FAIL(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey) == 0);
    CHECK_OR_FAIL(key.setString(u"LoggingEnabled", u"true") == 0);
    server.Refresh();
    p = Request(10);
    p.SetWord(32, 1);
    p.SetWord(36, 60);
    p.SetDataLength(60);
    std::memset(p.Bytes() + 840, 0x5A, 60);
    CHECK_OR_FAIL(client.Exchange(p) && p.TotalLength() == 900 && p.Result() == 1);
    // The log is written out after the reply has gone.
    qztest::waitUntil([&] { return qztest::readFile(logFile).size() >= golden.size(); }, std::chrono::seconds(5));
    const std::string written = qztest::readFile(logFile);
    if (written != golden) {
      std::fprintf(stderr, "the log differs from the golden file:\n%s\n", written.c_str());
      return 1;
    }
    struct stat st {};
    CHECK_OR_FAIL(::stat(logFile.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600);

    p = Request(43);
    WriteTextSlot(p, 32, "operator");
    WriteTextSlot(p, 234, "DEADBEEFVERIFIER");
    WriteTextSlot(p, 436, "SALTSALT");
    CHECK_OR_FAIL(client.Exchange(p));
    qztest::waitUntil([&] { return qztest::readFile(logFile).size() > golden.size() + 2 * 840 * 4; }, std::chrono::seconds(5));
    const std::string text = qztest::readFile(logFile);
    CHECK_OR_FAIL(text.size() > golden.size() + 2 * 840 * 4);
    CHECK_OR_FAIL(text.find("2B 00 00 00") != std::string::npos);  // the command word is shown
    for (const char* secret : {"operator", "DEADBEEF", "SALT", "6F 70 65 72", "44 45 41 44"})
      CHECK_OR_FAIL(text.find(secret) == std::string::npos);

    // The same packet carried in a VEXIL request on the web port, after a head of its own: masked too.
    CHECK_OR_FAIL(key.setString(u"WebServerEnabled", u"true") == 0);
    CHECK_OR_FAIL(key.setString(u"WebServerPort", u"8080") == 0);
    server.Refresh();
    const int web = OpenFrom(0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(8080);
    to.sin_addr.s_addr = Address("127.0.0.1");
    bool connected = false;
    for (int i = 0; i < 300 && !(connected = ::connect(web, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CHECK_OR_FAIL(connected);
    std::string request = "VEXIL / HTTP/1.1\r\nHost: panel\r\n\r\n";
    VexilPacket secret = Request(43);
    WriteTextSlot(secret, 32, "operator");
    WriteTextSlot(secret, 234, "DEADBEEFVERIFIER");
    WriteTextSlot(secret, 436, "SALTSALT");
    request.append(reinterpret_cast<const char*>(secret.Bytes()), secret.TotalLength());
    CHECK_OR_FAIL(::send(web, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    while (reply.find("\r\n\r\n") == std::string::npos || reply.size() < reply.find("\r\n\r\n") + 4 + 840) {
      const ssize_t n = ::recv(web, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(web);
    CHECK_OR_FAIL(reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    const size_t before = text.size();
    qztest::waitUntil([&] { return qztest::readFile(logFile).size() > before + 2 * 840 * 4; }, std::chrono::seconds(5));
    const std::string all = qztest::readFile(logFile);
    CHECK_OR_FAIL(all.size() > before + 2 * 840 * 4);
    CHECK_OR_FAIL(all.find("VEXIL /", before) != std::string::npos);  // the head is shown
    CHECK_OR_FAIL(all.find("2B 00 00 00", before) != std::string::npos);
    for (const char* secret : {"operator", "DEADBEEF", "SALT", "6F 70 65 72", "44 45 41 44"})
      CHECK_OR_FAIL(all.find(secret) == std::string::npos);
  }
  platform::setClock(nullptr);
  return 0;
}

// A connection over the limit is closed at accept.
QZ_CHILD_ROLE(vexil_connection_limit) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error.c_str());
  qztest::TempPanel panel;
  platform::RegKey key;
  CHECK_OR_FAIL(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey) == 0);
  CHECK_OR_FAIL(key.setString(u"MaximumConnections", u"1") == 0);
  VexilServer server;
  server.Refresh();
  Client first(Address("127.0.0.1"));
  VexilPacket p = Request(27);
  CHECK_OR_FAIL(first.Exchange(p));
  Client second(Address("127.0.0.1"));
  p = Request(27);
  CHECK_OR_FAIL(!second.Exchange(p));
  p = Request(27);
  CHECK_OR_FAIL(first.Exchange(p) && p.Result() == 310);
  // Connections that have ended leave room for new ones.
  ::shutdown(first.fd, SHUT_RDWR);
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the ended connection's thread finishes
    Client next(Address("127.0.0.1"));
    p = Request(27);
    CHECK_OR_FAIL(next.Exchange(p) && p.Result() == 310);
  }
  return 0;
}

// The program, stopped by the named event from this process or by SIGTERM.
QZ_CHILD_ROLE(vexil_program_stops) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error.c_str());
  const bool bySignal = !args.empty() && args[0] == "signal";
  qztest::TempPanel panel;
  qztest::Child program = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  {
    Client client(Address("127.0.0.1"));
    VexilPacket p = Request(27);
    CHECK_OR_FAIL(client.Exchange(p) && p.Result() == 310);
  }
  if (bySignal) {
    program.kill(SIGTERM);
  } else {
    platform::Event exit = platform::Event::open(std::string_view(kVexilExitEvent));
    CHECK_OR_FAIL(exit.valid());
    CHECK_OR_FAIL(exit.set());
  }
  const auto code = program.wait(std::chrono::seconds(5));
  CHECK_OR_FAIL(code.has_value() && *code == 0);
  // Its listener is gone.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kVexilPort);
  to.sin_addr.s_addr = Address("127.0.0.1");
  CHECK_OR_FAIL(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0);
  ::close(fd);
  return 0;
}

// Files over two connections: a file held without sharing is refused to the other (32); a file left
// open is closed when its peer goes.
QZ_CHILD_ROLE(vexil_files_two_connections) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error.c_str());
  qztest::TempPanel panel;
  std::filesystem::create_directories(panel.root() / "Flash Storage");
  VexilServer server;
  server.Refresh();
  const auto open = [](Client& client, uint32_t share) {
    VexilPacket p = Request(5);
    p.SetWord(32, 0xC0000000u);
    p.SetWord(36, share);
    p.SetWord(56, 4);
    p.SetText(68, u"\\\\PC\\WEFTLINE\\held.txt");
    p.SetDataLength(2 * 23);
    return client.Exchange(p) ? p : VexilPacket();
  };
  const auto openFds = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).filename() == "held.txt") ++n;
    }
    return n;
  };
  {
    Client first(Address("127.0.0.1"));
    VexilPacket p = open(first, 0);
    CHECK_OR_FAIL(p.Status() == 0 && p.Result() != 0xFFFFFFFFu && p.Result() != 0);
    CHECK_OR_FAIL(openFds() == 1);
    Client second(Address("127.0.0.1"));
    p = open(second, 3);
    CHECK_OR_FAIL(p.Status() == 32 && p.Result() == 0xFFFFFFFFu);
  }
  // Both peers have gone: the server closes what they left open.
  for (int i = 0; i < 500 && openFds() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  CHECK_OR_FAIL(openFds() == 0);
  Client third(Address("127.0.0.1"));
  VexilPacket p = open(third, 0);
  CHECK_OR_FAIL(p.Status() == 0);
  return 0;
}

void RunRole(const char* role, const std::vector<std::string>& args = {}) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole(role, args);
  const auto code = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(code.has_value()) << role << " still running";
  EXPECT_EQ(*code, 0) << role;
}

TEST(VexilServer, DispatchAnswersAndTheSecurityFile) { RunRole("vexil_dispatch"); }
TEST(VexilServer, RemotePeersNeedALoginWithoutSecurityUnlessTheSettingOpensIt) { RunRole("vexil_remote_peer"); }
TEST(VexilServer, FilesAreSharedByTheirModesAndClosedWithTheirConnection) { RunRole("vexil_files_two_connections"); }
TEST(VexilServer, TheTrafficLogOfAnExchangeEqualsTheGoldenFile) { RunRole("vexil_traffic_log"); }
TEST(VexilServer, AConnectionOverTheLimitIsClosedAtAccept) { RunRole("vexil_connection_limit"); }
TEST(VexilServer, TheExitEventFromAnotherProcessEndsTheProgram) { RunRole("vexil_program_stops"); }
TEST(VexilServer, SigtermEndsTheProgram) { RunRole("vexil_program_stops", {"signal"}); }

}  // namespace
}  // namespace remote
