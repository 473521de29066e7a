/*
 * Exercises the helpers with tables of cases, a simulated clock, real files and a real plug-in
 * library. Clock tests install their own clock and take it out again afterwards. File and
 * registration tests work below the root of a temporary panel, where a shell script takes the
 * place of the registration program and records the arguments it receives. Archive tests use an
 * in-memory file that can be told to throw, so failures come on demand. Thread-time tests run on
 * the real processor clock and therefore check bounds, not exact values.
 */
#include "hmi/base/system_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/file.h"
#include "platform/module/module.h"
#include "platform/net/net.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace system_helpers_test {

namespace fs = std::filesystem;
using platform::u16;

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value; a
// bad text is reported and the test goes on.
uint32_t Address(const char* dotted) {
  uint32_t address = 0;
  EXPECT_TRUE(platform::ipv4FromText(dotted, &address)) << dotted;
  return address;
}

// ---- Clamping.

TEST(HelpersClampTest, Table) {
  struct Case {
    int32_t value, low, high, expected;
  } cases[] = {
      {5, 10, 20, 10},   {25, 10, 20, 20}, {15, 10, 20, 15}, {10, 10, 20, 10},   {20, 10, 20, 20},
      {-5, -3, 3, -3},   {INT32_MIN, 0, 1, 0}, {INT32_MAX, 0, 1, 1},
  };
  // Each row goes through the signed and the double version, and through the unsigned one where
  // its numbers allow.
  for (const Case& c : cases) {
    EXPECT_EQ(Clamp(c.value, c.low, c.high), c.expected) << c.value << " in " << c.low << ".." << c.high;
    // Negative rows are left out here, since a cast would change their order: -5 becomes
    // 4294967291, which is above 3 instead of below -3.
    if (c.value >= 0 && c.low >= 0 && c.high >= 0) {
      EXPECT_EQ(ClampUnsigned(static_cast<uint32_t>(c.value), static_cast<uint32_t>(c.low),
                              static_cast<uint32_t>(c.high)),
                static_cast<uint32_t>(c.expected));
    }
    // Exact comparison is fine, as a double holds every 32-bit integer without rounding.
    EXPECT_EQ(ClampDouble(c.value, c.low, c.high), static_cast<double>(c.expected));
  }
  // Unsigned values above the signed range stay unsigned.
  EXPECT_EQ(ClampUnsigned(0xFFFFFFF0u, 0x80000000u, 0xFFFFFFFEu), 0xFFFFFFF0u);
  EXPECT_EQ(ClampUnsigned(0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFEu), 0xFFFFFFFEu);
  EXPECT_EQ(ClampDouble(0.25, 0.5, 1.5), 0.5);
  EXPECT_EQ(ClampDouble(-std::numeric_limits<double>::infinity(), -1.0, 1.0), -1.0);
  EXPECT_EQ(ClampDouble(1.25, 0.5, 1.5), 1.25);
}

// ---- Timing on the simulated clock.

class HelpersSimClockTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setClock(&clock_); }
  // Takes `clock_` out of use before the fixture that owns it is destroyed.
  void TearDown() override { platform::setClock(nullptr); }
  platform::SimClock clock_;
};

TEST_F(HelpersSimClockTest, StopwatchCountsMillisecondsAcrossTheWrap) {
  clock_.setTickCount(0xFFFFFFFFu - 30);  // 31 ms before the counter wraps
  CStopwatch stopwatch;
  EXPECT_EQ(stopwatch.StartTick(), 0xFFFFFFFFu - 30);
  // Simulated time moves only when the test advances it, so exact values can be expected.
  EXPECT_EQ(stopwatch.Elapsed(), 0u);
  // Crosses the wrap: 31 ms bring the counter to 0 and 19 more follow, so the stopwatch must
  // compute 19 - 0xFFFFFFE1 = 50 in 32 bits.
  clock_.advance(std::chrono::milliseconds(50));
  EXPECT_EQ(stopwatch.Elapsed(), 50u);
  EXPECT_EQ(stopwatch.LastMeasurement(), 50u);
  clock_.advance(std::chrono::milliseconds(1000));
  CStopwatch* holder = &stopwatch;  // the first field of a system tag's object
  // 50 + 1000: asking for the elapsed time does not restart the stopwatch.
  EXPECT_EQ(ElapsedSinceStart(&holder), 1050u);
  stopwatch.Start();
  EXPECT_EQ(stopwatch.LastMeasurement(), 0u);
  clock_.advance(std::chrono::milliseconds(7));
  EXPECT_EQ(stopwatch.Elapsed(), 7u);
  CStopwatch* none = nullptr;
  // Both null levels are covered: a holder whose pointer is null, and no holder at all.
  EXPECT_EQ(ElapsedSinceStart(&none), 0u);
  EXPECT_EQ(ElapsedSinceStart(nullptr), 0u);
}

TEST_F(HelpersSimClockTest, StartTimeIsWallClockSeconds) {
  // The time is 0.999 s past the full second; the fraction must be dropped, not rounded up.
  clock_.setWallClockNs(1'700'000'000'999'000'000);
  EXPECT_EQ(GetStartTime(), 1'700'000'000);
  clock_.setWallClockNs(0);
  EXPECT_EQ(GetStartTime(), 0);
}

// ---- Thread time.

// Spins on the calling thread until it has used at least `ms` of user time (at most 10 s of real time).
bool SpinUserTime(uint64_t ms) {
  // User time decides when the goal is reached, while the steady clock bounds the wait, so a
  // thread that gets little processor time cannot hang the test.
  uint64_t start = 0;
  if (!CurrentThreadUserTime(&start)) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Volatile, so the additions must really be carried out and use processor time.
  volatile uint64_t sink = 0;
  uint64_t now = start;
  // One millisecond is 10,000 units of 100 ns; for 60 ms the loop runs until 600,000 units are
  // used.
  while (now - start < ms * 10000u && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i);
    CurrentThreadUserTime(&now);
  }
  // Judged by the time used, not by why the loop ended: false when the deadline came first.
  return now - start >= ms * 10000u;
}

TEST(ThreadTimerTest, MeasuresTheUserTimeOfItsThread) {
  CThreadTimer timer;
  timer.Start();
  EXPECT_EQ(timer.LastMeasurement(), 0u);
  ASSERT_TRUE(SpinUserTime(60));
  const int64_t busy = timer.Elapsed();
  // The timer starts before the spin reads its own start and is asked after the spin ends, so it
  // must cover at least the same 60 ms.
  EXPECT_GE(busy, 60);
  // A loose upper bound that still catches a wrong unit: 60 ms reported in microseconds would be
  // 60,000.
  EXPECT_LT(busy, 20000);
  EXPECT_EQ(timer.LastMeasurement(), static_cast<uint32_t>(busy));

  // A sleeping thread uses next to no processor time.
  timer.Start();
  // A timer that counted real time would give at least 100 here; the limit of 50 leaves room for
  // the little work around the sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(timer.Elapsed(), 50);

  // Another thread's question is not this thread's time.
  timer.Start();
  // Starts at -1, so the 0 expected below can only come from the call on the other thread.
  int64_t fromOther = -1;
  std::thread other([&] { fromOther = timer.Elapsed(); });
  // The join makes the other thread's write to `fromOther` complete before it is read.
  other.join();
  EXPECT_EQ(fromOther, 0);
}

// ---- Process id.

TEST(HelpersProcessTest, ProcessIdIsOurs) {
  EXPECT_EQ(CurrentProcessId(), static_cast<uint32_t>(platform::currentProcessId()));
  EXPECT_NE(CurrentProcessId(), 0u);
}

// ---- Host address choice.

TEST(HostAddressTest, CommonPrefixLength) {
  // The shared part "192.168.1." is 10 characters and "192.168." is 8. Further rows cover one text
  // ending inside the other, from both sides, empty and null texts, and letter case, which counts
  // as a difference.
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int32_t expected;
  } cases[] = {
      {u"192.168.1.20", u"192.168.1.7", 10}, {u"192.168.1.20", u"192.168.2.1", 8}, {u"abc", u"abc", 3},
      {u"abc", u"abcd", 3}, {u"abcd", u"abc", 3}, {u"", u"abc", 0}, {u"x", u"y", 0},
      {nullptr, u"abc", 0}, {u"abc", nullptr, 0}, {u"ABC", u"abc", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CommonPrefixLength(c.a, c.b), c.expected);
}

TEST(HostAddressTest, PickTable) {
  struct Case {
    const char16_t* preferred;
    std::vector<const char*> addresses;
    const char* expected;  // null: 0
  } cases[] = {
      {u"192.168.1.20", {"10.0.0.5", "192.168.1.7", "192.168.2.1"}, "192.168.1.7"},
      {u"", {"10.0.0.5", "192.168.1.7", "192.168.2.1"}, "10.0.0.5"},
      {nullptr, {"10.0.0.5", "192.168.1.7"}, "10.0.0.5"},
      // An exact match wins even after a long common prefix.
      {u"192.168.1.2", {"192.168.1.20", "192.168.1.2", "10.0.0.1"}, "192.168.1.2"},
      // On equal prefix lengths the earlier address stays.
      {u"172.16.0.9", {"10.1.1.1", "172.16.0.1", "172.16.0.2"}, "172.16.0.1"},
      // Nothing in common: the first address.
      {u"8.8.8.8", {"10.1.1.1", "172.16.0.1"}, "10.1.1.1"},
      {u"192.168.1.20", {"192.168.1.20"}, "192.168.1.20"},
      {u"192.168.1.20", {}, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> addresses;
    for (const char* text : c.addresses) addresses.push_back(Address(text));
    const uint32_t expected = c.expected ? Address(c.expected) : 0u;
    const std::string label = c.preferred ? platform::toUtf8(c.preferred) : "(null)";
    EXPECT_EQ(PickHostAddress(c.preferred, std::span<const uint32_t>(addresses)), expected) << label;

    // The same through the null-ended list of pointers of the host-name look-up.
    std::vector<const uint32_t*> list;
    // Iterates by reference so that the pointers lead to the vector's elements, which stay in
    // place while `list` is used; a copy in the loop variable would be gone after each pass.
    for (const uint32_t& address : addresses) list.push_back(&address);
    // The null entry ends the list; for the row without addresses it is the only entry.
    list.push_back(nullptr);
    EXPECT_EQ(PickHostAddress(c.preferred, list.data()), expected) << label;
  }
  EXPECT_EQ(PickHostAddress(u"1.2.3.4", static_cast<const uint32_t* const*>(nullptr)), 0u);
}

TEST(HostAddressTest, OwnAddressIsOneOfTheOwn) {
  // The machine's addresses are not known in advance, so the expectations come from the same
  // platform call. The list has to stay the same between the calls.
  const std::vector<uint32_t> own = platform::ownIpv4Addresses();
  const uint32_t picked = PickOwnHostAddress(u"");
  if (own.empty()) {
    EXPECT_EQ(picked, 0u);
  } else {
    EXPECT_EQ(picked, own.front());
    const std::u16string last = platform::fromUtf8(platform::ipv4ToText(own.back()));
    // The text of the last address must select it by exact match, even if an earlier one shares a
    // long prefix with it.
    EXPECT_EQ(PickOwnHostAddress(last.c_str()), own.back());
  }
}

// ---- Text files in the code page.

class HelpersTextFileTest : public ::testing::Test {
 protected:
  fs::path HostFile(const char* name) const { return panel_.root() / name; }
  qztest::TempPanel panel_;
};

TEST_F(HelpersTextFileTest, WriteAndReadBackInTheCodePage) {
  // The literal is split before "ber" because b and e are hexadecimal digits and would be taken
  // into the escape.
  const std::u16string text = u"Druck 5 \x20AC/m\x00B3 \x00DC" u"ber";  // euro sign, cube, U umlaut
  {
    platform::File file;
    ASSERT_TRUE(file.open(platform::HostPath(HostFile("text.txt")), platform::FileAccess::Write,
                          platform::Disposition::CreateAlways));
    ASSERT_TRUE(WriteFileText(file, text.c_str()));
    // The null text must also write nothing, which the byte comparison below would show.
    EXPECT_FALSE(WriteFileText(file, nullptr));
  }
  // Reads the raw bytes with a standard stream, so the writer is checked without relying on the
  // helper's own conversion.
  std::ifstream in(HostFile("text.txt"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One byte per character, 17 in all: the euro sign is 0x80, the cube 0xB3 and the U umlaut 0xDC.
  EXPECT_EQ(bytes, std::string("Druck 5 \x80/m\xB3 \xDC" "ber"));

  platform::File file;
  ASSERT_TRUE(file.open(platform::HostPath(HostFile("text.txt")), platform::FileAccess::Read,
                        platform::Disposition::OpenExisting));
  // One place more than the bytes asked for, for the closing zero. The '#' filling would show up
  // in the text if that zero were missing.
  std::vector<char16_t> buffer(6 + 1, u'#');
  uint32_t read = 99;
  ASSERT_EQ(ReadFileText(file, buffer.data(), 6, &read), 1);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(std::u16string(buffer.data()), u"Druck ");
  // Asking for more than is left: the rest, ended after the converted characters.
  std::vector<char16_t> rest(100 + 1, u'#');
  ASSERT_EQ(ReadFileText(file, rest.data(), 100, &read), 1);
  // The second read goes on where the first stopped: 17 - 6 = 11 characters are left.
  EXPECT_EQ(read, text.size() - 6);
  EXPECT_EQ(std::u16string(rest.data()), text.substr(6));
  // At the end: nothing read, an empty text.
  ASSERT_EQ(ReadFileText(file, rest.data(), 100, &read), 1);
  // The end of the file is not a failure: the result is 1, and only the count of 0 tells the
  // caller.
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(rest[0], 0);
  EXPECT_EQ(ReadFileText(file, nullptr, 10, &read), 0);
}

TEST_F(HelpersTextFileTest, FailedReadsAndWritesAreReported) {
  // Opening a file for the opposite access is a simple way to make the platform call fail.
  platform::File writeOnly;
  ASSERT_TRUE(writeOnly.open(platform::HostPath(HostFile("w.txt")), platform::FileAccess::Write,
                             platform::Disposition::CreateAlways));
  std::vector<char16_t> buffer(8, u'#');
  // Passes null for the count as well, which is optional.
  EXPECT_EQ(ReadFileText(writeOnly, buffer.data(), 4, nullptr), 0);
  platform::File readOnly;
  ASSERT_TRUE(readOnly.open(platform::HostPath(HostFile("w.txt")), platform::FileAccess::Read,
                            platform::Disposition::OpenExisting));
  EXPECT_FALSE(WriteFileText(readOnly, u"x"));
}

// A framework file that serves a fixed text, throwing where asked.
class FakeArchive : public CArchiveFile {
 public:
  std::string data;
  size_t position = 0;
  bool throwOnRead = false;
  bool throwOnWrite = false;
  std::string written;
  // Gives what is left when less than `count` remains, as at the end of a real file. `position`
  // must not exceed the size of `data`, or the unsigned subtraction would wrap.
  uint32_t Read(void* buffer, uint32_t count) override {
    if (throwOnRead) throw CFileError("read failed");
    const size_t n = std::min<size_t>(count, data.size() - position);
    std::memcpy(buffer, data.data() + position, n);
    position += n;
    return static_cast<uint32_t>(n);
  }
  void Write(const void* bytes, uint32_t count) override {
    if (throwOnWrite) throw CFileError("disk full");
    written.append(static_cast<const char*>(bytes), count);
  }
};

TEST(ArchiveTextTest, ReadsOnlyWhole) {
  FakeArchive archive;
  archive.data = "Tank\xC4";
  std::vector<char16_t> buffer(8, u'#');
  uint32_t read = 0;
  ASSERT_TRUE(ReadArchiveText(archive, buffer.data(), 5, &read));
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(std::u16string(buffer.data()), u"Tank\x00C4");

  // Fewer bytes than asked: false, and the buffer is not touched.
  archive.position = 2;
  // From position 2 only three of the five bytes remain, so a request for 5 comes up short.
  std::vector<char16_t> untouched(8, u'#');
  EXPECT_FALSE(ReadArchiveText(archive, untouched.data(), 5, &read));
  EXPECT_EQ(read, 3u);
  // Compares all eight places, not a zero-ended text, so a single changed character or an added
  // zero is noticed.
  EXPECT_EQ(std::u16string(untouched.begin(), untouched.end()), std::u16string(8, u'#'));

  // A failing read: false, nothing thrown.
  archive.throwOnRead = true;
  EXPECT_FALSE(ReadArchiveText(archive, untouched.data(), 5, &read));
  EXPECT_EQ(std::u16string(untouched.begin(), untouched.end()), std::u16string(8, u'#'));
}

TEST(ArchiveTextTest, WriteDropsTheFailure) {
  FakeArchive archive;
  // The literal is split because b would otherwise be read as part of the hexadecimal escape.
  EXPECT_TRUE(WriteArchiveText(archive, u"A\x00E9" u"b"));
  EXPECT_EQ(archive.written, "A\xE9" "b");
  archive.throwOnWrite = true;
  // The outer check catches an escaping exception, the inner one the return value.
  EXPECT_NO_THROW(EXPECT_FALSE(WriteArchiveText(archive, u"more")));
  EXPECT_FALSE(WriteArchiveText(archive, nullptr));
}

TEST_F(HelpersTextFileTest, PlatformArchiveFileRoundTrip) {
  {
    platform::File file;
    ASSERT_TRUE(file.open(platform::HostPath(HostFile("a.txt")), platform::FileAccess::Write,
                          platform::Disposition::CreateAlways));
    CPlatformArchiveFile archive(file);
    // The text is 10 characters and so 10 bytes, with the one-half sign as 0xBD; the read below
    // asks for exactly that many.
    EXPECT_TRUE(WriteArchiveText(archive, u"Recipe;1;\x00BD"));
  }
  platform::File file;
  ASSERT_TRUE(file.open(platform::HostPath(HostFile("a.txt")), platform::FileAccess::Read,
                        platform::Disposition::OpenExisting));
  CPlatformArchiveFile archive(file);
  std::vector<char16_t> buffer(10 + 1, 0);
  uint32_t read = 0;
  ASSERT_TRUE(ReadArchiveText(archive, buffer.data(), 10, &read));
  EXPECT_EQ(std::u16string(buffer.data()), u"Recipe;1;\x00BD");
  // The framework file returns 0 bytes here, which is not the 1 asked for; unlike ReadFileText,
  // the archive version treats the end as false.
  EXPECT_FALSE(ReadArchiveText(archive, buffer.data(), 1, &read));  // at the end
  // A write to a file open for reading throws in the framework file and is dropped by the helper.
  EXPECT_THROW(archive.Write("x", 1), CFileError);
  EXPECT_FALSE(WriteArchiveText(archive, u"x"));
}

// ---- Entry points.

TEST(HelpersEntryPointTest, ByNameAndByOrdinal) {
  std::string error;
  platform::Module plugin = platform::Module::load("platform_test_plugin_a.dll", qztest::binDir(), &error);
  ASSERT_TRUE(plugin.loaded()) << error;
  using AddFn = int (*)(int, int);
  auto add = reinterpret_cast<AddFn>(GetProcAddressW(&plugin, u"Add"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  // The plug-in's ordinal table gives 51 to the same export as the name "Add", so both ways must
  // lead to one address.
  auto byOrdinal = reinterpret_cast<AddFn>(GetProcAddressOrdinal(&plugin, 51));
  EXPECT_EQ(byOrdinal, add);
  EXPECT_EQ(GetProcAddressW(&plugin, u"NoSuchExport"), nullptr);
  EXPECT_EQ(GetProcAddressW(&plugin, nullptr), nullptr);
  EXPECT_EQ(GetProcAddressOrdinal(&plugin, 9999), nullptr);
  EXPECT_EQ(GetProcAddressW(nullptr, u"Add"), nullptr);
  EXPECT_EQ(GetProcAddressOrdinal(nullptr, 51), nullptr);
  platform::Module empty;
  // A default-constructed module has no library loaded, so the look-up must stop before asking it
  // for a symbol.
  EXPECT_EQ(GetProcAddressW(&empty, u"Add"), nullptr);
}

// ---- Component registration.

// Any argument list survives the quoting that the process start undoes.
TEST(RegisterComServerTest, QuotingGivesEveryArgumentBack) {
  // The rows gather the hard spots of quoting: an empty argument, blanks and tabs, quotes inside,
  // backslashes at the end or before a quote, and characters a shell would interpret.
  const std::vector<std::vector<std::string>> lists = {
      {"/s", "\\Flash Storage\\Script\\x.dll"},
      {"/s", ""},
      {"/s", "a b\tc"},
      {"/s", "x\" /u \"y"},
      {"/s", "ends with \\"},
      {"/s", "\\\\server\\share\\\\"},
      {"/s", "q\\\"uote\\\\\""},
      {"/s", "; rm -rf / & $(reboot) `id` | > <"},
  };
  for (const auto& list : lists) EXPECT_EQ(platform::splitCommandLine(QuoteCommandLine(list)), list);
  // A fixed seed makes the rounds the same on each run, so a failing list can be reproduced.
  std::mt19937 random(1135);
  // Mostly separators, quotes and backslashes, so that short random arguments often combine them.
  const std::string alphabet = "ab \t\"\\/;$";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> list;
    const size_t count = 1 + random() % 3;
    for (size_t i = 0; i < count; ++i) {
      std::string argument;
      // Lengths run from 0 to 7, so empty arguments occur too.
      const size_t length = random() % 8;
      for (size_t k = 0; k < length; ++k) argument.push_back(alphabet[random() % alphabet.size()]);
      list.push_back(argument);
    }
    ASSERT_EQ(platform::splitCommandLine(QuoteCommandLine(list)), list) << QuoteCommandLine(list);
  }
}

class ComRegistrationTest : public ::testing::Test {
 protected:
  // A stand-in registration program that writes its arguments, each ended by a line feed, to a file,
  // after a short pause (so that returning before it ended would be seen).
  void InstallProgram() {
    fs::create_directories(panel_.root() / "Windows");
    const fs::path program = panel_.root() / "Windows" / "regsvr32.exe";
    std::ofstream script(program);
    // Arguments go to a temporary file that is then renamed, so the output file appears only when
    // complete. The exit code is written into the script text, so `exitCode_` must be set before
    // InstallProgram is called.
    script << "#!/bin/sh\nsleep 0.2\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << Output().string()
           << ".tmp\"\nmv \"" << Output().string() << ".tmp\" \"" << Output().string() << "\"\nexit " << exitCode_
           << "\n";
    // Closed first, so the whole script is in the file before anything runs it.
    script.close();
    // The script needs the execute right to be started as a program.
    fs::permissions(program, fs::perms::owner_all);
  }
  fs::path Output() const { return panel_.root() / "args.txt"; }
  // Gives one entry per line, which matches the arguments as long as none of them contains a line
  // feed.
  std::vector<std::string> Arguments() const {
    std::ifstream in(Output());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  qztest::TempPanel panel_;
  int exitCode_ = 0;
};

TEST_F(ComRegistrationTest, TheProgramsExitCodeIsHandedBack) {
  for (int code : {0, 3}) {
    exitCode_ = code;
    InstallProgram();
    // Differs from both expected codes and from the -1 that stands for an unavailable code, so an
    // untouched variable would be noticed.
    int exitCode = -5;
    ASSERT_EQ(RegisterComServer(u"\\Windows\\x.dll", nullptr, &exitCode), 1);
    EXPECT_EQ(exitCode, code);
  }
}

TEST_F(ComRegistrationTest, NullPathStartsNothing) {
  InstallProgram();
  std::string error;
  EXPECT_EQ(RegisterComServer(nullptr, &error), 0);
  EXPECT_FALSE(error.empty());
  // Longer than the script's pause of 0.2 s, so a program started by mistake would have had time
  // to leave its output.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(Output()));
}

TEST_F(ComRegistrationTest, MissingProgramFails) {
  std::string error;
  // InstallProgram is not called, so the new panel has no registration program and the start
  // itself must fail, with an error that names the program.
  EXPECT_EQ(RegisterComServer(u"\\Windows\\x.dll", &error), 0);
  EXPECT_NE(error.find("regsvr32"), std::string::npos) << error;
}

TEST_F(ComRegistrationTest, RunsTheProgramSilentlyWithThePathAsOneArgument) {
  InstallProgram();
  const std::vector<std::u16string> paths = {
      u"\\Windows\\ScriptHost.dll",
      u"\\Flash Storage\\My Scripts\\engine.dll",
      u"x.dll\" /u \"y.dll",
      u"a.dll; touch hacked & $(touch hacked2) `touch hacked3`",
      u"ends with backslash\\",
      u"\x00DC" u"ber.dll",
  };
  for (const std::u16string& path : paths) {
    // Removes the previous path's output, so an old file cannot pass for the result of this run.
    fs::remove(Output());
    ASSERT_EQ(RegisterComServer(path.c_str()), 1) << platform::toUtf8(path);
    // Waited for the end: the output is there at once.
    ASSERT_TRUE(fs::exists(Output())) << platform::toUtf8(path);
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"/s", platform::toUtf8(path)}));
  }
  // Had a shell interpreted the path, its touch command would have created this file; both the
  // panel root and the test's working directory are checked.
  EXPECT_FALSE(fs::exists(panel_.root() / "hacked"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "hacked"));
}

}  // namespace system_helpers_test
}  // namespace hmi
