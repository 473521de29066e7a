// The client library against the stand-in server of tools/vexilpeer, for replies the real server never
// sends: an old server version, a registry answer of a chosen size and malformed packets. The stand-in
// logs every packet it receives, so that what the client sent (or did not send) can be checked.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "remote/client/vexil_client.h"

namespace vexil_client_standin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL %s\n", what.c_str());
  return 1;
}

// The stand-in serving 127.0.0.1:57176 in this private network, logging to `log`.
struct StandIn {
  StandIn(const std::string& scenario, const fs::path& log)
      : child(qztest::spawnProgram(QZ_PYTHON, {(qztest::sourceDir() / "tools" / "vexilpeer" / "vexilstandin.py").string(),
                                               scenario, "--log", log.string()})) {}
  bool Ready() {
    return qztest::waitUntil(
        [] {
          return qztest::runProgram("/usr/bin/env", {"ss", "-ltn"}, 10s).out.find("127.0.0.1:57176 ") !=
                 std::string::npos;
        },
        20s);
  }
  qztest::Child child;
};

// The log's lines of connection `n`.
std::vector<std::string> Lines(const fs::path& log, int n) {
  const std::string text = qztest::readFile(log);
  const std::string prefix = "conn=" + std::to_string(n) + " ";
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

QZ_CHILD_ROLE(client_standin) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  qztest::TempPanel panel;
  const fs::path log = panel.root() / "standin.log";
  StandIn standIn(args[0], log);
  if (!standIn.Ready()) return Fail("the stand-in does not listen");
  const std::string& scenario = args[0];
  std::string why;
  if (scenario == "old") {
    // A server of version 303 is not asked for what came later; the methods fail at once.
    VexilClient c;
    if (c.OpenConnection(u"127.0.0.1") != 1) return Fail("OpenConnection");
    const VexilChar* name = nullptr;
    if (c.TGetOSVersion() != -1 || c.TRemoveProcess(u"a.exe") != 0 || c.TIsVantorDevelopmentExist() != 0 ||
        c.TIsSecurityEnabled(&name) != 0 || c.TValidateUserDetails(u"pw") != 0 ||
        c.TUpdateSecurity(u"a", u"b", u"pw") != 0 ||
        c.TCreateProcessAsUser(u"x", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0)
      why = "a method for a later version";
    // Arguments that do not fit their request are refused without a word to the server: a sub-key or value
    // name cut short would reach another key or value.
    const std::u16string longName(400, u'k');
    const std::vector<uint16_t> units(400, 1);
    uint32_t opened = 5, size = 10;
    if (why.empty() && (c.TRegOpenKeyEx(0x80000002, longName.c_str(), 0, &opened) != kVexilClientBadArgument ||
                        opened != 0 ||
                        c.TRegQueryValueEx(0x80000002, longName.c_str(), nullptr, nullptr, nullptr, &size) !=
                            kVexilClientBadArgument ||
                        c.TRegSetValueEx(0x80000002, u"v", 0, 3, units.data(), 400) != kVexilClientBadArgument))
      why = "an argument too long for its request";
    if (why.empty() && c.TGetPlatform() != 7) why = "the marker command";
    c.CloseConnection();
    const auto lines = Lines(log, 0);
    if (why.empty() && (lines.size() != 2 || lines[0].rfind("cmd=27 ", 0) != 0 || lines[1].rfind("cmd=16 ", 0) != 0))
      why = "the client sent more than the version and the marker: " + qztest::readFile(log);
  } else if (scenario == "query") {
    // A data size of 2000 is sent as 784; the answer "more data" gives the size needed.
    VexilClient c;
    if (c.OpenConnection(u"127.0.0.1") != 1) return Fail("OpenConnection");
    std::vector<uint8_t> data(2000);
    uint32_t size = 2000, type = 0;
    if (c.TRegQueryValueEx(0x80000002, u"big", nullptr, &type, data.data(), &size) != 234 || size != 1000)
      why = "TRegQueryValueEx: " + std::to_string(size);
    c.CloseConnection();
    const auto lines = Lines(log, 0);
    if (why.empty() && (lines.size() != 2 || lines[1] != "cmd=25 w36=1 w48=784"))
      why = "what the query sent: " + qztest::readFile(log);
  } else {
    // One connection per malformed reply, in the stand-in's order.
    struct Case {
      const char* what;
      std::function<bool(VexilClient&)> fails;
    };
    std::vector<uint8_t> buffer(4000, 0xEE);
    const std::vector<Case> cases = {
        // The connection ends with the broken reply; a registry method then fails with a code of its own
        // (0 would be the registry's success).
        {"a packet cut short",
         [](VexilClient& c) {
           return c.TGetPlatform() == 0 && !c.IsOpen() && c.TRegCloseKey(1) == kVexilClientExchangeFailed;
         }},
        {"a length past 16384", [](VexilClient& c) { return c.TGetPlatform() == 0 && !c.IsOpen(); }},
        {"a text past the packet",
         [](VexilClient& c) {
           const VexilChar* folder = nullptr;
           return c.TGetRemoteWindowsDirectory(&folder) == 0 && folder == nullptr;
         }},
        {"a read count past what was asked",
         [&](VexilClient& c) {
           uint32_t got = 99;
           return c.TReadFile(5, buffer.data(), 100, &got, nullptr) == 0 && got == 0 && buffer[0] == 0xEE;
         }},
        {"a value size past the buffer",
         [&](VexilClient& c) {
           uint32_t size = 2000;
           return c.TRegQueryValueEx(0x80000002, u"v", nullptr, nullptr, buffer.data(), &size) ==
                      kVexilClientExchangeFailed &&
                  size == 2000 && buffer[0] == 0xEE;
         }},
        {"a write of 0 bytes",
         [&](VexilClient& c) {
           uint32_t written = 99;
           return c.TWriteFile(5, buffer.data(), 100, &written, nullptr) == 0 && written == 0;
         }},
        {"a key name past the packet",
         [](VexilClient& c) {
           VexilChar name[32] = {u'x'};
           uint32_t size = 32;
           return c.TRegEnumKeyEx(0x80000002, 0, name, &size, nullptr, nullptr, nullptr, nullptr) ==
                      kVexilClientExchangeFailed &&
                  size == 32;
         }},
        {"a log-in offer with B = 0 (mod N)", [](VexilClient& c) { return c.TValidateUserDetails(u"pw") == 0; }},
        {"keep-alives before a reply", [](VexilClient& c) { return c.TGetPlatform() == 11; }},
    };
    for (size_t n = 0; n < cases.size() && why.empty(); ++n) {
      VexilClient c;
      if (c.OpenConnection(u"127.0.0.1") != 1) why = std::string("OpenConnection before ") + cases[n].what;
      if (why.empty() && !cases[n].fails(c)) why = cases[n].what;
      c.CloseConnection();
    }
    // Waits for the stand-in to log the last connection's end.
    qztest::waitUntil([&] { return !Lines(log, 8).empty(); }, 5s);
    const auto writes = Lines(log, 5);
    if (why.empty() && writes.size() != 2) why = "the zero write was repeated: " + std::to_string(writes.size());
    const auto login = Lines(log, 7);
    if (why.empty() && (login.size() != 2 || login[1].rfind("cmd=44 ", 0) != 0))
      why = "the log-in went on after B = 0: " + qztest::readFile(log);
  }
  standIn.child.kill(SIGTERM);
  standIn.child.wait(10s);
  return why.empty() ? 0 : Fail(why);
}

void RunRole(const std::string& scenario) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("client_standin", {scenario});
  const auto code = child.wait(120s);
  ASSERT_TRUE(code.has_value()) << scenario << " still running";
  EXPECT_EQ(*code, 0) << scenario;
}

TEST(VexilClientStandIn, AnOldServerIsNotAskedForLaterCommands) { RunRole("old"); }
TEST(VexilClientStandIn, AQuerySendsAtMost784BytesAndGivesTheSizeNeeded) { RunRole("query"); }
TEST(VexilClientStandIn, MalformedRepliesFailTheCallWithoutACrash) { RunRole("malformed"); }

}  // namespace
}  // namespace vexil_client_standin
