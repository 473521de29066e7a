// The client library loaded as a program loads it, against the real VexilServer in a private network of
// its own: direct and tunnelled exchanges, the fall-back to the web server, the password set-up and log-in
// from a second address, and uploads.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/netns.h"
#include "platform/testing/test_support.h"
#include "remote/client/vexil_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server's exit event and settings key, as the server names them.
constexpr char kServerExitEvent[] = "VEXILSERVER_EXIT";
constexpr char16_t kServerSettingsKey[] = u"software\\Halden\\Joinery\\Configuration\\Vexil";
// The Windows numbers for HKEY_LOCAL_MACHINE, the access rights, the creation dispositions and the
// invalid handle, written out because the client's methods take them as plain 32-bit values.
constexpr uint32_t kLocalMachine = 0x80000002;
constexpr uint32_t kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr uint32_t kCreateAlways = 2, kOpenExisting = 3;
constexpr uint32_t kInvalid = 0xFFFFFFFF;

// Gives the exit code along with the message, so a role can end with `return Fail(...)` and
// RunRole sees a code other than 0.
int Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL %s\n", what.c_str());
  return 1;
}

// Whether 127.0.0.1 listens on the port.
bool Listens(uint16_t port) {
  const std::string out = qztest::runProgram("/usr/bin/env", {"ss", "-ltn"}, 10s).out;
  return out.find("127.0.0.1:" + std::to_string(port) + " ") != std::string::npos;
}

// A spawned server needs time to open its sockets, so the roles poll here before they connect.
// Polling reads the socket list of ss and makes no connection, so it adds no packet to the capture
// that client_http takes.
bool WaitListening(uint16_t port) {
  return qztest::waitUntil([&] { return Listens(port); }, 15s);
}

// The process starts when the object is constructed, through the member's initializer. Whatever
// has to be in place beforehand (the private network, the settings, the blocking socket of
// client_fallback) must therefore come before the declaration.
struct Server {
  qztest::Child child = qztest::spawnProgram((qztest::binDir() / "VexilServer").string(), {});
  // Asks for an orderly exit through the named event and is true when the process ends with code 0
  // within 10 seconds. When the event cannot be opened or set it returns false at once, without
  // waiting.
  bool Stop() {
    platform::Event exit = platform::Event::open(std::string_view(kServerExitEvent));
    if (!exit.valid() || !exit.set()) return false;
    const auto code = child.wait(10s);
    return code.has_value() && *code == 0;
  }
};

// The private network and a second own address.
bool Prepare(std::string* error) {
  // The order matters: the address is added after the switch, so it goes to the private network's
  // loopback and not to the machine's own.
  return qztest::enterPrivateNetwork(error) && qztest::addLoopbackAddress("10.77.0.1/24", error);
}

// The server's settings on the scratch panel: the web server on port 80.
bool EnableWebServer(std::string* error) {
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kServerSettingsKey) != 0 ||
      key.setString(u"WebServerEnabled", u"true") != 0) {
    *error = "registry";
    return false;
  }
  return true;
}

// Test bytes that show a misplaced block. The term i / 251 breaks the 256-byte period that i * 7
// alone would have: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The temporary stream is closed at the end of the statement, so the text is in the file when the
// function returns.
void WriteHostFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file written in two commands and read back with a count twice its size; what the panel holds.
std::string FileRoundTrip(VexilClient& c, const fs::path& root) {
  // 20000 bytes do not fit one packet, whose length may not pass 16384, so a single TWriteFile
  // call has to split them. Here and in the other case functions an empty result means success,
  // and other text names the step that failed.
  const std::vector<uint8_t> data = Pattern(20000);
  const uint32_t w = c.TCreateFile(u"\\data.bin", kGenericWrite, 0, nullptr, kCreateAlways, 0, 0);
  if (w == kInvalid) return "TCreateFile for writing";
  uint32_t written = 0;
  if (c.TWriteFile(w, data.data(), 20000, &written, nullptr) != 1 || written != 20000) return "TWriteFile";
  if (c.TCloseHandle(w) != 1) return "TCloseHandle";
  // Read through the host's file system and not through the client, so that an error made alike in
  // writing and in reading cannot cancel itself out.
  const std::string stored = qztest::readFile(root / "data.bin");
  if (stored != std::string(data.begin(), data.end())) return "the panel's file differs";
  const uint32_t r = c.TCreateFile(u"\\data.bin", kGenericRead, 1, nullptr, kOpenExisting, 0, 0);
  if (r == kInvalid) return "TCreateFile for reading";
  // The filler 0xEE must still stand at index 20000 afterwards, which shows that nothing was
  // stored there, just past the count. The odd start value of `got` shows that the method sets it.
  std::vector<uint8_t> back(40000, 0xEE);
  uint32_t got = 12345;
  if (c.TReadFile(r, back.data(), 40000, &got, nullptr) != 1 || got != 20000) return "TReadFile count";
  if (!std::equal(data.begin(), data.end(), back.begin()) || back[20000] != 0xEE) return "TReadFile bytes";
  // A read of 0 bytes is a success that still has to write its count, hence the 7 put there first.
  got = 7;
  if (c.TReadFile(r, back.data(), 0, &got, nullptr) != 1 || got != 0) return "TReadFile of 0 bytes";
  uint32_t high = 9;
  if (c.TGetFileSize(r, &high) != 20000 || high != 0) return "TGetFileSize";
  if (c.TCloseHandle(r) != 1) return "TCloseHandle after reading";
  return {};
}

std::string RegistryCases(VexilClient& c) {
  uint32_t key = 0, disposition = 0;
  // Disposition 1 is the registry's "created new key", so the call also proves that the key was
  // not there before.
  if (c.TRegCreateKeyEx(kLocalMachine, u"Software\\ClientTest", 0, nullptr, 0, 0xF003F, nullptr, &key,
                        &disposition) != 0 || key == 0 || disposition != 1)
    return "TRegCreateKeyEx";
  // A value larger than a query can carry, stored beside the server.
  platform::RegKey local;
  // The test process opens the key that the server has just created, which works because both use
  // the same registry. This puts a value in place without the client's own limit on what it can
  // set.
  std::vector<uint8_t> big(1000, 0x5A);
  if (local.open(platform::RegKey(platform::RegRoot::LocalMachine), u"Software\\ClientTest") != 0 ||
      local.setValue(u"big", platform::RegType::Binary, big.data(), 1000) != 0)
    return "a local value";
  std::vector<uint8_t> buffer(2000);
  uint32_t type = 0, size = 2000;
  // 234 is the registry's "more data". The buffer of 2000 would hold the value, but the client
  // asks for at most 784 bytes, so the answer is the size needed, 1000, and no data.
  if (c.TRegQueryValueEx(key, u"big", nullptr, &type, buffer.data(), &size) != 234 || size != 1000)
    return "TRegQueryValueEx of a large value: " + std::to_string(size);
  // The size given to TRegSetValueEx counts 16-bit units, while the query answers in bytes: 2
  // units become 4 bytes, low byte first, so 34 12 78 56.
  const uint16_t units[2] = {0x1234, 0x5678};
  if (c.TRegSetValueEx(key, u"small", 0, 3, units, 2) != 0) return "TRegSetValueEx";
  // The size is both input and output, and the query before left 1000 in it.
  size = 2000;
  if (c.TRegQueryValueEx(key, u"small", nullptr, &type, buffer.data(), &size) != 0 || size != 4 || type != 3 ||
      buffer[0] != 0x34 || buffer[3] != 0x56)
    return "TRegQueryValueEx of a small value";
  uint32_t opened = 0;
  if (c.TRegOpenKeyEx(kLocalMachine, u"Software", 0, &opened) != 0 || opened == 0) return "TRegOpenKeyEx";
  bool seen = false;
  // Enumeration ends at the first code other than 0, and 50 bounds it in any case. `nameSize` is
  // set anew in each turn because the call replaces the capacity, 64, with the name's length, 10
  // for "ClientTest" without its terminator.
  for (uint32_t i = 0; i < 50 && !seen; ++i) {
    VexilChar name[64];
    uint32_t nameSize = 64;
    if (c.TRegEnumKeyEx(opened, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != 0) break;
    seen = std::u16string(name) == u"ClientTest" && nameSize == 10;
  }
  if (!seen) return "TRegEnumKeyEx";
  // Both handles are closed before the key is deleted by its path.
  if (c.TRegCloseKey(opened) != 0 || c.TRegCloseKey(key) != 0) return "TRegCloseKey";
  if (c.TRegDeleteKey(kLocalMachine, u"Software\\ClientTest") != 0) return "TRegDeleteKey";
  return {};
}

std::string SystemCases(VexilClient& c) {
  if (c.TGetVersion() != 310) return "TGetVersion";
  if (c.TGetPlatform() != kVexilPlatformPanel) return "TGetPlatform";
  const VexilChar* folder = nullptr;
  if (c.TGetRemoteWindowsDirectory(&folder) != 1 || std::u16string(folder) != u"\\Windows")
    return "TGetRemoteWindowsDirectory";
  VexilFindEntry entry;
  // A marker in a field that the call must leave as it is; it is compared after the search.
  entry.reserved0 = 77;
  // Relies on the data.bin of 20000 bytes that FileRoundTrip left in the panel's root.
  const uint32_t find = c.TFindFirstFile(u"\\*.bin", &entry);
  if (find == kInvalid || std::u16string(entry.fileName) != u"data.bin" || entry.sizeLow != 20000 ||
      entry.reserved0 != 77)
    return "TFindFirstFile";
  if (c.TFindClose(find) != 1) return "TFindClose";
  if (c.TIsProcessRunning(0) != 0) return "TIsProcessRunning(0)";
  // The method itself just returns 0; the reason has to be fetched with GetLastFunctionError.
  if (c.TCreateProcessAsUser(u"\\x.exe", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 1) !=
          0 ||
      c.GetLastFunctionError() != 0x20000002)
    return "TCreateProcessAsUser is not served";
  return {};
}

// Uploads to the web root: new (201), again (200), one held without sharing (409), a missing local file,
// a local file held alone by another.
std::string UploadCases(const fs::path& root, VexilClient& direct) {
  // The name is built by appending to the root's own path, so the file lies beside the scratch
  // panel and not in it, and has to be removed at the end.
  const fs::path local = root.string() + "-up.txt";
  WriteHostFile(local, "uploaded body");
  const std::u16string localText = local.u16string();
  const fs::path web = root / "Flash Storage" / "qzVantorRuntime" / "Project" / "WebRoot";
  fs::create_directories(web);
  // The first round creates the file and the second replaces it. The server's two status codes
  // differ, but HPut has to report kHputDone for both.
  for (int round = 0; round < 2; ++round) {
    VexilClient h(1);
    if (h.OpenConnection(u"127.0.0.1") != 1) return "connection for HPut";
    const HputStatus put = h.HPut(localText.c_str(), u"/put.txt");
    if (put != kHputDone) return "HPut round " + std::to_string(round) + ": " + std::to_string(put);
    if (qztest::readFile(web / "put.txt") != "uploaded body") return "what HPut stored";
  }
  // Share mode 0 on the direct connection makes the server itself hold the file while the upload
  // comes in over the web connection.
  const uint32_t held = direct.TCreateFile(u"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\put.txt",
                                           kGenericWrite, 0, nullptr, kOpenExisting, 0, 0);
  if (held == kInvalid) return "holding the uploaded file";
  {
    VexilClient h(1);
    if (h.OpenConnection(u"127.0.0.1") != 1) return "connection for HPut";
    if (h.HPut(localText.c_str(), u"/put.txt") != kHputSharingViolation) return "HPut of a held file";
  }
  // Released here, once the refused upload is over; `direct` belongs to the caller and goes on
  // being used.
  direct.TCloseHandle(held);
  VexilClient h(1);
  if (h.OpenConnection(u"127.0.0.1") != 1) return "connection for HPut";
  if (h.HPut((localText + u".missing").c_str(), u"/x.txt") != kHputLocalFile) return "HPut of a missing file";
  // A flock lock belongs to the open file description, so it also stands against another
  // descriptor opened in this same process.
  const int fd = ::open(local.c_str(), O_RDONLY);
  const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  const HputStatus localHeld = h.HPut(localText.c_str(), u"/x.txt");
  if (fd >= 0) ::close(fd);
  // Without the check of `locked`, a failed open or lock would be mistaken for a fault of HPut.
  // The descriptor is closed before the result is judged, so no return leaves it open.
  if (!locked || localHeld != kHputSharingViolation) return "HPut of a local file held alone";
  fs::remove(local);
  return {};
}

// The role's body runs in a child process started by RunRole, because it moves its process into a
// private network; its return value becomes the exit code.
QZ_CHILD_ROLE(client_direct) {
  std::string error;
  if (!Prepare(&error)) return Fail(error);
  qztest::TempPanel panel;
  if (!EnableWebServer(&error)) return Fail(error);
  Server server;
  // Both ports are needed: the direct client uses 57176 and the uploads use 80.
  if (!WaitListening(57176) || !WaitListening(80)) return Fail("VexilServer does not listen");
  VexilClient c;
  if (c.OpenConnection(u"127.0.0.1") != 1) return Fail("OpenConnection");
  // `why` keeps the first failure and the later steps are skipped, but control still reaches the
  // server's stop below. FileRoundTrip has to come first, as SystemCases and the last upload need
  // its data.bin.
  std::string why = FileRoundTrip(c, panel.root());
  if (why.empty()) why = SystemCases(c);
  if (why.empty()) why = RegistryCases(c);
  if (why.empty()) why = UploadCases(panel.root(), c);
  // A copy has buffers of its own and no connection; the original goes on.
  if (why.empty()) {
    VexilClient copy(c);
    VexilClient assigned(1);
    assigned = c;
    // Without a connection TGetVersion gives -1, so a copy that had taken over the connection
    // would show 310 here. The last condition shows that copying did not disturb the original.
    if (copy.TGetVersion() != -1 || assigned.TGetVersion() != -1 || c.TGetVersion() != 310) why = "copies";
  }
  // The plain functions.
  if (why.empty()) {
    VexilClient* made = VexilClientConstructor(0);
    if (!made || made->OpenConnection(u"127.0.0.1") != 1 || made->TGetVersion() != 310) why = "the constructor";
    VexilClientDestructor(made);
    VexilClientDestructor(nullptr);
  }
  // An upload from another address is refused by the server (403).
  if (why.empty()) {
    VexilClient h(1);
    if (h.OpenConnection(u"10.77.0.1") != 1 || h.HPut((panel.root() / "data.bin").u16string().c_str(),
                                                      u"/remote.txt") != kHputAccessDenied)
      why = "HPut from another address";
  }
  c.CloseConnection();
  // Runs after a failure too, and the first failure is reported before one in stopping.
  const bool stopped = server.Stop();
  if (!why.empty()) return Fail(why);
  return stopped ? 0 : Fail("VexilServer did not stop");
}

// The destination ports of the TCP packets that a capture holds.
std::vector<std::string> CapturedPorts(const fs::path& capture) {
  const qztest::ProgramRun run =
      qztest::runProgram("/usr/bin/env", {"tshark", "-r", capture.string(), "-T", "fields", "-e", "tcp.dstport"}, 30s);
  std::vector<std::string> ports;
  size_t at = 0;
  while (at < run.out.size()) {
    const size_t end = run.out.find('\n', at);
    const std::string line = run.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A packet without a TCP port gives an empty line, which is left out. The output
    // "80\n\n57176\n" becomes {"80", "57176"}.
    if (!line.empty()) ports.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return ports;
}

// An object made in HTTP mode never tries 57176 (seen in a capture of the loopback), and its exchanges go
// through the web server.
QZ_CHILD_ROLE(client_http) {
  std::string error;
  if (!Prepare(&error)) return Fail(error);
  qztest::TempPanel panel;
  if (!EnableWebServer(&error)) return Fail(error);
  Server server;
  if (!WaitListening(57176) || !WaitListening(80)) return Fail("VexilServer does not listen");
  const fs::path capture = panel.root().string() + "-capture.pcap";
  qztest::Child dumpcap = qztest::spawnProgram(qztest::findProgram("dumpcap").string(),
                                               {"-q", "-i", "lo", "-f", "tcp", "-w", capture.string()});
  // A file with content means that dumpcap has opened its capture; connecting earlier could lose
  // the packets that matter.
  if (!qztest::waitUntil([&] { return fs::exists(capture) && fs::file_size(capture) > 0; }, 10s))
    return Fail("dumpcap did not start");
  std::this_thread::sleep_for(500ms);
  VexilClient c(1);
  std::string why;
  if (c.OpenConnection(u"127.0.0.1") != 1) why = "OpenConnection";
  if (why.empty()) why = FileRoundTrip(c, panel.root());
  if (why.empty() && c.TGetVersion() != 310) why = "TGetVersion";
  c.CloseConnection();
  // Gives the last packets time to reach the capture before dumpcap is interrupted.
  std::this_thread::sleep_for(1s);
  dumpcap.kill(SIGINT);
  dumpcap.wait(10s);
  const auto ports = CapturedPorts(capture);
  fs::remove(capture);
  const bool stopped = server.Stop();
  if (!why.empty()) return Fail(why);
  // Guards the check after it: in an empty or broken capture, 57176 would be missing as well and
  // prove nothing.
  if (std::count(ports.begin(), ports.end(), "80") < 10) return Fail("the capture holds no web traffic");
  if (std::count(ports.begin(), ports.end(), "57176") != 0) return Fail("57176 was tried");
  return stopped ? 0 : Fail("VexilServer did not stop");
}

// A socket bound to 127.0.0.1:57176 without listening keeps the server off that port: the connection is
// refused there and the object goes on through the web server.
QZ_CHILD_ROLE(client_fallback) {
  std::string error;
  if (!Prepare(&error)) return Fail(error);
  qztest::TempPanel panel;
  if (!EnableWebServer(&error)) return Fail(error);
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(57176);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Must succeed before the server starts, or the server would take the port itself.
  if (blocker < 0 || ::bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return Fail("blocker");
  Server server;
  if (!WaitListening(80)) return Fail("VexilServer does not listen on 80");
  std::string why;
  // Confirms the set-up, since with a listener on 57176 the exchanges would not show the
  // fall-back.
  if (Listens(57176)) why = "57176 listens";
  VexilClient c;
  if (why.empty() && c.OpenConnection(u"127.0.0.1") != 1) why = "OpenConnection";
  if (why.empty() && c.TGetVersion() != 310) why = "TGetVersion through the web server";
  if (why.empty()) why = FileRoundTrip(c, panel.root());
  c.CloseConnection();
  ::close(blocker);
  const bool stopped = server.Stop();
  // With neither port open the connection fails, with the socket's refusal as the error.
  VexilClient none;
  // 10061 is the Winsock number for a refused connection, not the errno value of the platform. The
  // blocker is closed and the server stopped by now, so neither port can answer.
  if (why.empty() && (none.OpenConnection(u"127.0.0.1") != 0 || none.GetLastSocketError() != 10061))
    why = "OpenConnection with no server: " + std::to_string(none.GetLastSocketError());
  if (!why.empty()) return Fail(why);
  return stopped ? 0 : Fail("VexilServer did not stop");
}

// The password and the security name set from loopback; a connection from the second address is refused
// until it logs in, with the wrong password first.
QZ_CHILD_ROLE(client_security) {
  std::string error;
  if (!Prepare(&error)) return Fail(error);
  qztest::TempPanel panel;
  WriteHostFile(panel.root() / "data.bin", "x");
  Server server;
  if (!WaitListening(57176)) return Fail("VexilServer does not listen");
  std::string why;
  {
    VexilClient local;
    const VexilChar* name = nullptr;
    if (local.OpenConnection(u"127.0.0.1") != 1) why = "OpenConnection";
    if (why.empty() && local.TIsSecurityEnabled(&name) != 0) why = "security enabled at first";
    if (why.empty() && local.TUpdateSecurity(u"xy", u"Admin", u"s3cret") != 1) why = "TUpdateSecurity";
    if (why.empty() && (local.TIsSecurityEnabled(&name) != 1 || std::u16string(name) != u"Admin"))
      why = "TIsSecurityEnabled after the set-up";
    if (why.empty() && local.TUpdateSecurity(u"0123456789", u"Admin", u"s3cret") != 0) why = "a text A too long";
  }
  if (why.empty()) {
    VexilClient remote;
    if (remote.OpenConnection(u"10.77.0.1") != 1) why = "OpenConnection from the second address";
    // 0 means failure here, so the error code is checked too, to tell a refusal from a missing
    // file.
    if (why.empty() && (remote.TGetFileAttributes(u"\\data.bin") != 0 || remote.GetLastFunctionError() != 0x20000004))
      why = "a command before the log-in";
    if (why.empty() && remote.TValidateUserDetails(u"wrong") != 0) why = "a wrong password";
    // The same connection is used throughout: a failed log-in must neither open it to commands nor
    // keep the right password from being accepted next.
    if (why.empty() && remote.TGetFileAttributes(u"\\data.bin") != 0) why = "a command after a failed log-in";
    if (why.empty() && remote.TValidateUserDetails(u"s3cret") != 1) why = "the right password";
    // 0x20 is the archive attribute, which the plain file data.bin has to report.
    if (why.empty() && remote.TGetFileAttributes(u"\\data.bin") != 0x20) why = "a command after the log-in";
  }
  const bool stopped = server.Stop();
  if (!why.empty()) return Fail(why);
  return stopped ? 0 : Fail("VexilServer did not stop");
}

// A local file that cannot be read is refused before anything is sent: a folder or a file without read
// permission is access denied, a missing one another error.
TEST(VexilClientUpload, LocalFilesThatCannotBeRead) {
  qztest::TempPanel panel;
  const fs::path closed = panel.root() / "closed.txt";
  WriteHostFile(closed, "x");
  fs::permissions(closed, fs::perms::none);
  VexilClient h(1);
  // The object has no connection in this whole test, so these codes show that the local file is
  // examined first.
  EXPECT_EQ(h.HPut(panel.root().u16string().c_str(), u"/a.txt"), kHputAccessDenied);
  EXPECT_EQ(h.HPut((panel.root() / "missing.txt").u16string().c_str(), u"/a.txt"), kHputLocalFile);
  EXPECT_EQ(h.HPut(u"", u"/a.txt"), kHputLocalFile);
  // Root reads files whatever their permission bits say, so the case would fail there.
  if (::geteuid() != 0) {
    EXPECT_EQ(h.HPut(closed.u16string().c_str(), u"/a.txt"), kHputAccessDenied);
  }
  // A readable file on an object without a connection: the transfer fails.
  fs::permissions(closed, fs::perms::owner_read);
  EXPECT_EQ(h.HPut(closed.u16string().c_str(), u"/a.txt"), kHputFailed);
}

// Returns void because GTEST_SKIP and ASSERT_TRUE leave the function with a plain return. A child
// that outlasts 180 seconds has no exit code, which is reported apart from a failure.
void RunRole(const char* role) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole(role);
  const auto code = child.wait(180s);
  ASSERT_TRUE(code.has_value()) << role << " still running";
  EXPECT_EQ(*code, 0) << role;
}

// One test for each role, so that every role has its own network and server and the fixed ports
// cannot clash.
TEST(VexilClientServer, DirectFilesRegistrySystemCopiesAndUploads) { RunRole("client_direct"); }
TEST(VexilClientServer, HttpModeNeverTriesTheDirectPort) { RunRole("client_http"); }
TEST(VexilClientServer, FallsBackToTheWebServerWhenTheDirectPortRefuses) { RunRole("client_fallback"); }
TEST(VexilClientServer, SecuritySetUpAndLogInFromASecondAddress) { RunRole("client_security"); }

}  // namespace
