// ipcq against a small canned control runtime served over the transport (TCP on 127.0.0.1 and the
// local channel): what it prints, what it sends, and how it reports bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "ipc/ipcnet_api.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/net/net.h"
#include "platform/testing/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// One entry in the table. The type decides which field holds the value: 2 uses real, 24 uses text,
// and any other type uses word.
struct Var {
  uint16_t id, type;
  uint32_t word;
  double real;
  std::string text;
};

// Answers the commands that ipcq sends, from a table of three variables.
class CannedRuntime {
 public:
  std::map<std::string, Var> vars = {
      {"Speed", {3, 1, 1234, 0, ""}}, {"Ratio", {4, 2, 0, 2.5, ""}}, {"Label", {5, 24, 0, 0, "Hello"}}};
  // One line per write command, appended before the reply goes out, so a client that has its reply
  // finds the entry here.
  std::vector<std::string> log;

  // Builds one reply for a request that may hold several commands. The count sits at offset 5 and
  // the first command code at 7. Each case must move pos past its own arguments, or the next code
  // is read from the wrong place.
  Bytes answer(const Bytes& req) {
    size_t pos = 7;
    uint16_t count = u16(req, 5);
    Bytes out = {0x3A, 0x01, 0x01, 0x00, 0x00};
    put16(out, count);
    put16(out, 0);
    for (uint16_t m = 0; m < count; ++m) {
      uint16_t code = u16(req, pos);
      pos += 2;
      put16(out, code);
      switch (code) {
        case 47:
        case 46:
          put16(out, 0);
          break;
        case 13: {
          std::string t = "\\Flash Storage\\qzControl\\Project\\qzControl.run";
          put16(out, 0);
          put32(out, uint32_t(t.size()));
          out.insert(out.end(), t.begin(), t.end());
          break;
        }
        case 9: {
          std::string name = text(req, pos);
          put16(out, 0);
          // The value goes out as the first of three words; a name other than #ControllerVarCount
          // gets 0. With the table above the words are 3, 0, 0.
          put16(out, name == "#ControllerVarCount" ? uint16_t(vars.size()) : 0);
          put16(out, 0);
          put16(out, 0);
          break;
        }
        case 32: {
          std::string name = text(req, pos);
          // Skipped before the lookup, so that an unknown name also leaves pos at the next
          // command.
          pos += 2;
          auto it = vars.find(name);
          if (it == vars.end()) {
            put16(out, 9);
            break;
          }
          put16(out, 0);
          // The record starts with its own length, 24. Only the low bytes of id and type are
          // stored, so table entries must keep both below 256. Speed gives rec[4] = 3 and rec[6] =
          // rec[20] = 1.
          uint8_t rec[24] = {24};
          rec[4] = uint8_t(it->second.id);
          rec[6] = uint8_t(it->second.type);
          rec[8] = 1;
          rec[20] = uint8_t(it->second.type);
          out.insert(out.end(), rec, rec + 24);
          break;
        }
        case 10: {
          uint16_t id = u16(req, pos);
          pos += 4;
          const Var* v = byId(id);
          // An unknown id gets status 9 alone, with no length or data after it.
          put16(out, v ? 0 : 9);
          if (!v) break;
          if (v->type == 2) {
            put16(out, 8);
            uint8_t d[8];
            std::memcpy(d, &v->real, 8);
            out.insert(out.end(), d, d + 8);
          } else if (v->type == 24) {
            // The length covers the two 32-bit words in front of the characters as well: "Hello"
            // gives 8 + 5 = 13.
            put16(out, uint16_t(8 + v->text.size()));
            put32(out, 80);
            put32(out, uint32_t(v->text.size()));
            out.insert(out.end(), v->text.begin(), v->text.end());
          } else {
            put16(out, 4);
            put32(out, v->word);
          }
          break;
        }
        // Arguments are id, type and element, four bytes that are passed over, then a 32-bit
        // value. The write is only logged; vars stays as it was, so a later read still returns the
        // old value.
        case 12: {
          uint16_t id = u16(req, pos), type = u16(req, pos + 2), element = u16(req, pos + 4);
          pos += 10;
          uint32_t value = u16(req, pos) | uint32_t(u16(req, pos + 2)) << 16;
          pos += 4;
          log.push_back("write id=" + std::to_string(id) + " type=" + std::to_string(type) +
                        " element=" + std::to_string(element) + " value=" + std::to_string(value));
          put16(out, 0);
          break;
        }
        // The argument length of an unknown command is not known, so the next code cannot be
        // located and the reply ends here.
        default:
          put16(out, 14);
          return out;
      }
    }
    return out;
  }

 private:
  const Var* byId(uint16_t id) {
    for (auto& [n, v] : vars)
      if (v.id == id) return &v;
    return nullptr;
  }
  // Little-endian read. Past the end of the request it yields 0 instead of touching memory outside
  // the buffer.
  static uint16_t u16(const Bytes& b, size_t p) {
    return p + 1 < b.size() ? uint16_t(b[p] | b[p + 1] << 8) : 0;
  }
  // Reads a 32-bit length and that many characters, moving the caller's p past both:
  // "#ControllerVarCount" (19 characters) advances it by 23.
  static std::string text(const Bytes& b, size_t& p) {
    uint32_t n = u16(b, p) | uint32_t(u16(b, p + 2)) << 16;
    p += 4;
    if (p + n > b.size()) n = 0;
    std::string s(b.begin() + long(p), b.begin() + long(p + n));
    p += n;
    return s;
  }
  static void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  static void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
  }
};

// Serves one client connection of the kind with the canned runtime, on a thread.
class Server {
 public:
  Server(int32_t kind, CannedRuntime* runtime) : runtime_(runtime), kind_(kind) {
    addr_ = htonl(INADDR_LOOPBACK);
    // Port 0 applies only while the handle below is created; the port to connect to is then read
    // back from ListenPort.
    IpcNetSetPort(0, 0);
    listening_ = _IPCNetCreateConnectionEx(kind, kind == kIpcKindTcp ? &addr_ : nullptr);
    IpcNetSetPort(0, kIpcPortControl);
    if (kind == kIpcKindTcp && listening_) port = static_cast<IpcTcpConnection*>(listening_)->ListenPort();
    thread_ = std::thread([this] { serve(); });
    // The socket listens from the first Listen on: wait for it (the probe is served and ends).
    if (kind == kIpcKindTcp && port) {
      // Retries for up to 30 seconds. The result is not checked here, so a timeout shows up only
      // when a test's ipcq run fails.
      qztest::waitUntil(
          [&] {
            int fd = platform::connectTcp(addr_, port, std::chrono::milliseconds(1000));
            if (fd >= 0) ::close(fd);
            return fd >= 0;
          },
          30s);
    }
  }
  // stop_ is set before the wake-up so that the loop in serve sees it, and the thread is joined
  // before listening_ is destroyed.
  ~Server() {
    stop_ = true;
    _IPCWakeServer(listening_);
    thread_.join();
    if (kind_ == kIpcKindTcp) _IPCNetStopServicingAddress(kIpcKindTcp, &addr_);
    _IPCNetDestroyHandle(listening_);
  }
  // Stays 0 for the local channel, or when the listening handle could not be created.
  uint16_t port = 0;

 private:
  // Each round makes a fresh handle and serves one client until a receive or send fails. Clients
  // are taken one after another, so every ipcq run, like the constructor's probe, uses up a round.
  void serve() {
    while (!stop_) {
      IpcNetHandle h = _IPCNetCreateConnectionEx(kind_, kind_ == kIpcKindTcp ? &addr_ : nullptr);
      if (!h) return;
      if (!_IPCNetListen(h)) {
        _IPCNetDestroyHandle(h);
        return;
      }
      Bytes buf(70000);
      uint32_t received = 0;
      while (_IPCNetReceive(h, buf.data(), uint32_t(buf.size()), &received)) {
        Bytes reply = runtime_->answer(Bytes(buf.begin(), buf.begin() + received));
        if (!_IPCNetSend(h, reply.data(), uint32_t(reply.size()))) break;
      }
      _IPCNetDisconnect(h);
      _IPCNetDestroyHandle(h);
    }
  }
  // Not owned, and used from the server thread: the runtime must outlive the Server, which the
  // tests ensure by declaring it first.
  CannedRuntime* runtime_;
  int32_t kind_;
  uint32_t addr_;
  IpcNetHandle listening_ = nullptr;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct CliRun {
  // Remains -1 when the program gives no exit code within the wait.
  int code = -1;
  std::string out, err;
};

// Runs ipcq through the shell with its output sent to files under the panel root, overwritten on
// each run. Because of exec, the child being waited for is ipcq itself. Arguments are put in
// single quotes, so they may contain spaces but no single quote.
CliRun ipcq(const qztest::TempPanel& panel, const std::vector<std::string>& args) {
  std::string outFile = (panel.root() / "ipcq.out").string(), errFile = (panel.root() / "ipcq.err").string();
  std::string cmd = "exec '" + (qztest::binDir() / "ipcq").string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + outFile + "' 2>'" + errFile + "'";
  qztest::Child c = qztest::spawnProgram("/bin/sh", {"-c", cmd});
  CliRun r;
  r.code = c.wait(60s).value_or(-1);
  // Two separate streams, because inserting an empty file's buffer sets failbit; a shared stream
  // would then drop the text that followed.
  std::stringstream o, e;
  o << std::ifstream(outFile).rdbuf();
  e << std::ifstream(errFile).rdbuf();
  r.out = o.str();
  r.err = e.str();
  return r;
}

TEST(Ipcq, CommandsOverTcp) {
  qztest::TempPanel panel;
  CannedRuntime runtime;
  Server server(kIpcKindTcp, &runtime);
  ASSERT_NE(server.port, 0);
  std::string target = "127.0.0.1:" + std::to_string(server.port);

  CliRun r = ipcq(panel, {target, "ping", "3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("no-op 3: envelope status 0, status 0"), std::string::npos) << r.out;

  r = ipcq(panel, {target, "noop"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "no-op: status 0\n");

  // The three names cover the three value encodings: a 32-bit word, a double and a text.
  r = ipcq(panel, {target, "read", "Speed", "Ratio", "Label"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Speed = 1234\nRatio = 2.5\nLabel = \"Hello\"\n");

  r = ipcq(panel, {target, "write", "Speed=-7"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Stops the test here if nothing was logged, since log[0] below would be out of range.
  ASSERT_EQ(runtime.log.size(), 1u);
  // The runtime logs the value unsigned, so -7 appears as 4294967289.
  EXPECT_EQ(runtime.log[0], "write id=3 type=1 element=0 value=" + std::to_string(uint32_t(-7)));

  r = ipcq(panel, {target, "info"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("info: \\Flash Storage\\qzControl\\Project\\qzControl.run"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("variables: 3"), std::string::npos) << r.out;
}

TEST(Ipcq, BadInputIsNamed) {
  qztest::TempPanel panel;
  CannedRuntime runtime;
  Server server(kIpcKindTcp, &runtime);
  std::string target = "127.0.0.1:" + std::to_string(server.port);
  // Exit code 1 goes with a bad variable or value, 2 with a bad target or command. 1e999 is beyond
  // the range of a double, and 99999 is above the highest port, 65535.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{target, "read", "Nope"}, 1, "variable \"Nope\": not found"},
      {{target, "write", "Speed=fast"}, 1, "variable \"Speed\": \"fast\" is not a valid DInt value"},
      {{target, "write", "Ratio=1e999"}, 1, "variable \"Ratio\": \"1e999\" is not a number"},
      {{target, "write", "Speed"}, 1, "\"Speed\" is not NAME=VALUE"},
      {{"127.0.0.1:99999", "noop"}, 2, "bad port in target \"127.0.0.1:99999\""},
      {{target, "frobnicate"}, 2, "usage:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    CliRun r = ipcq(panel, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The three malformed writes must be rejected before a write command reaches the runtime.
  EXPECT_TRUE(runtime.log.empty());
}

// The same runtime is reached by the target word "local", so no port is involved.
TEST(Ipcq, LocalChannel) {
  qztest::TempPanel panel;
  CannedRuntime runtime;
  Server server(kIpcKindLocal, &runtime);
  CliRun r = ipcq(panel, {"local", "ping", "2"});
  EXPECT_EQ(r.code, 0) << r.err;
  r = ipcq(panel, {"local", "read", "Speed"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Speed = 1234\n");
}

}  // namespace
