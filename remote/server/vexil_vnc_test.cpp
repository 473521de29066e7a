// The VNC set-up of command 42 on a scratch panel root: the stored password against `tigervncpasswd -f`,
// the registry values and the password copy, a stand-in VNC window in another process and stand-in
// programs, and the wait for the backup program on the simulated clock.
#include "remote/server/vexil_vnc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"
#include "remote/server/vexil_security.h"

namespace remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What `tigervncpasswd -f` stores for the password; nothing when the program is missing.
std::optional<std::string> Reference(const std::string& password) {
  const auto program = qztest::findProgram("tigervncpasswd");
  if (!fs::exists(program)) return std::nullopt;
  const fs::path input = fs::temp_directory_path() / ("vncpw-" + std::to_string(::getpid()));
  std::ofstream(input) << password << "\n";
  const auto run = qztest::runProgram("/bin/sh", {"-c", "\"$0\" -f < \"$1\"", program.string(), input.string()});
  fs::remove(input);
  if (run.code != 0) return std::nullopt;
  return run.out;
}

std::string Text(const VncPasswordValue& value) { return std::string(value.begin(), value.end()); }

TEST(VncPassword, EqualsWhatTigervncpasswdStores) {
  if (!Reference("x")) GTEST_SKIP() << "no tigervncpasswd (package tigervnc-tools)";
  // Three characters are filled with zero bytes; ten are cut to their first eight.
  for (const char* password : {"abc", "Admin123", "password10", "\x7e\x21 z"}) {
    EXPECT_EQ(Text(EncodeVncPassword(password)), *Reference(password)) << password;
  }
  EXPECT_EQ(Text(EncodeVncPassword("password10")), Text(EncodeVncPassword("password")));
}

TEST(VncPassword, UnscramblingSubtractsTheKeyPerPosition) {
  const std::string key = "qzVexil#Scramble";
  std::string scrambled;
  const std::string password = "\xfe" "ab";
  for (size_t i = 0; i < password.size(); ++i)
    scrambled.push_back(static_cast<char>(static_cast<uint8_t>(password[i]) + static_cast<uint8_t>(key[i])));
  EXPECT_EQ(UnscrambleVncPassword(scrambled, key), password) << "modulo 256";
  EXPECT_EQ(UnscrambleVncPassword(std::string(20, 'z'), key).size(), 16u);
}

// The stand-in VNC server's window: records every command it is sent, one line "wParam lParam".
std::string gRecord;
platform::LResult VncProc(platform::WindowId w, uint32_t m, platform::WParam wp, platform::LParam lp) {
  if (m == platform::kMsgCreate) platform::acceptFromOtherProcesses(w, {{platform::kMsgCommand, platform::kMsgCommand}});
  if (m == platform::kMsgCommand) {
    std::ofstream(gRecord, std::ios::app) << m << " " << static_cast<uint64_t>(wp) << " " << lp << "\n";
    return 0;
  }
  return platform::defWindowProc(w, m, wp, lp);
}

QZ_CHILD_ROLE(vnc_window) {
  gRecord = args.at(0);
  platform::WindowClass c;
  c.name = u"VncStandIn";
  c.proc = VncProc;
  if (!platform::registerClass(c)) return 10;
  platform::CreateParams p;
  p.className = c.name;
  p.title = kVncWindowTitle;
  if (platform::createWindow(p) == platform::kNoWindow) return 11;
  return platform::runMessageLoop();
}

struct VncFixture : ::testing::Test {
  qztest::TempPanel panel;
  fs::path windows = panel.root() / "Windows";

  void SetUp() override { fs::create_directories(windows); }

  // A stand-in program: a shell script under "\Windows".
  void Program(const char* name, const std::string& body) {
    const fs::path file = windows / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
  }

  // Command 42 with text A "xy" followed by the scrambled password, and the security name.
  uint32_t Command42(const std::string& password, std::u16string_view name = u"Admin") {
    const std::string key = VncScrambleKey();
    std::u16string a = u"xy";
    for (size_t i = 0; i < password.size(); ++i)
      a.push_back(platform::codePageToChar(static_cast<unsigned char>(password[i] + key[i])));
    VexilPacket p;
    p.SetCommand(42);
    p.SetText(32, a);
    p.SetText(52, name);
    VexilSession session;
    HandleVexilSecurityCommand(p, session);
    return p.Result();
  }

  platform::RegKey Key() {
    platform::RegKey key;
    EXPECT_EQ(key.open(platform::RegKey(platform::RegRoot::CurrentUser), kVncSettingsKey), 0u);
    return key;
  }
  std::string Binary(const platform::RegKey& key, std::u16string_view name) {
    std::string data(64, '\0');
    uint32_t size = static_cast<uint32_t>(data.size());
    platform::RegType type{};
    if (key.queryValue(name, &type, data.data(), &size) != 0 || type != platform::RegType::Binary) return "?";
    data.resize(size);
    return data;
  }
};

TEST_F(VncFixture, ThePasswordAndSharingValuesWithAndWithoutAPassword) {
  const std::string password = "Vnc#42";
  ASSERT_EQ(Command42(password), 1u);
  platform::RegKey key = Key();
  const std::string stored = Text(EncodeVncPassword(password));
  if (const auto reference = Reference(password)) {
    EXPECT_EQ(stored, *reference);
  }
  EXPECT_EQ(Binary(key, u"Password"), stored);
  std::u16string text;
  key.getString(u"SecurityTypes", &text);
  EXPECT_EQ(text, u"VncAuth");
  const std::pair<std::u16string, uint32_t> numbers[] = {{u"AlwaysShared", 0}, {u"QueryConnect", 0},
                                                          {u"QueryOnlyIfLoggedOn", 0}, {u"DisconnectClients", 1},
                                                          {u"NeverShared", 1}};
  for (const auto& [name, value] : numbers) {
    uint32_t got = 99;
    EXPECT_EQ(key.getNumber(name, &got), 0u);
    EXPECT_EQ(got, value) << std::string(name.begin(), name.end());
  }
  key.getString(u"ReverseSecurityTypes", &text);
  EXPECT_EQ(text, u"None");
  const fs::path copy = windows / "SecPwd.txt";
  EXPECT_EQ(qztest::readFile(copy), stored);
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Text A of two characters: no password.
  fs::remove(copy);
  ASSERT_EQ(Command42(""), 1u);
  EXPECT_EQ(Binary(key, u"Password"), "");
  key.getString(u"SecurityTypes", &text);
  EXPECT_EQ(text, u"None");
  EXPECT_FALSE(fs::exists(copy));
  // The scramble key is a setting.
  platform::RegKey settings;
  ASSERT_EQ(settings.create(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey), 0u);
  settings.setString(kVncScrambleKeySetting, u"0123456789abcdefEXTRA");
  EXPECT_EQ(VncScrambleKey(), "0123456789abcdef");
  ASSERT_EQ(Command42("other"), 1u);
  EXPECT_EQ(Binary(key, u"Password"), Text(EncodeVncPassword("other")));
}

// A running VNC server gets the restart command and then its program is started; without its window
// nothing is started.
TEST_F(VncFixture, ARunningServerIsSentTheCommandAndStartedAgain) {
  const fs::path record = panel.root() / "vnc-commands.txt";
  const fs::path started = panel.root() / "vnc-started.txt";
  // The program notes whether the window had its command when it started.
  Program("VNC.exe", "if [ -s '" + record.string() + "' ]; then echo after; else echo before; fi > '" +
                         started.string() + "'");
  ASSERT_EQ(Command42("pw"), 1u);
  EXPECT_FALSE(qztest::waitUntil([&] { return fs::exists(started); }, 500ms)) << "started without its window";

  qztest::Child window = qztest::spawnRole("vnc_window", {record.string()});
  ASSERT_TRUE(qztest::waitUntil([] { return platform::findWindow(u"", kVncWindowTitle) != platform::kNoWindow; }, 30s));
  ASSERT_EQ(Command42("pw"), 1u);
  EXPECT_EQ(qztest::readFile(record), "273 2098211616 0\n");
  ASSERT_TRUE(qztest::waitUntil([&] { return qztest::readFile(started) == "after\n"; }, 10s))
      << qztest::readFile(started);
  window.kill(SIGKILL);
}

// The backup program is waited for at most 30 s, checked once a second, on the clock in force.
TEST_F(VncFixture, TheBackupProgramDelaysTheReplyByAtMostThirtySeconds) {
  const fs::path pidFile = panel.root() / "backup.pid";
  const fs::path arguments = panel.root() / "backup.args";
  struct Case {
    const char* body;
    bool ends;
    uint64_t atLeastS, atMostS;
  };
  const Case cases[] = {
      {"exec sleep 60", false, 30, 30},  // runs a minute
      {"exit 0", true, 0, 1},            // ends at once
  };
  for (const Case& c : cases) {
    fs::remove(pidFile);
    Program("Backup.exe", "echo \"$@\" > '" + arguments.string() + "'; echo $$ > '" + pidFile.string() + "'; " + c.body);
    platform::SimClock sim;
    platform::setClock(&sim);
    std::atomic<bool> done{false};
    uint64_t endedNs = 0;
    std::thread command([&] {
      EXPECT_EQ(Command42("pw"), 1u);
      endedNs = sim.monotonicNs();
      done = true;
    });
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < limit) {
      if (!sim.waitForSleepers(1, 20ms)) continue;
      // Simulated time passes once the program has started (in real time) and, when it ends at once,
      // has ended.
      qztest::waitUntil([&] {
        const int pid = std::atoi(qztest::readFile(pidFile).c_str());
        return pid > 0 && (!c.ends || !platform::processRunning(pid));
      }, 10s);
      sim.advance(1s);
    }
    command.join();
    platform::setClock(nullptr);
    EXPECT_GE(endedNs, c.atLeastS * 1'000'000'000ull) << c.body;
    EXPECT_LE(endedNs, c.atMostS * 1'000'000'000ull) << c.body;
    EXPECT_EQ(qztest::readFile(arguments), "/silent\n");
    const int pid = std::atoi(qztest::readFile(pidFile).c_str());
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace remote
