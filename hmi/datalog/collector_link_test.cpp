// The historian collector link: the values taken from the three Collector files, the key written over the
// panel's registry (with what an earlier start left there), and the start that does nothing for local
// logging and reports a program that cannot be started. The program's start and stop across processes are
// tested with the real Runtime (hmi/app/collector_runtime_e2e_test.cpp).
#include "hmi/datalog/collector_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/datalog/log_settings.h"
#include "platform/fs/panel_path.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// Whole numbers end up as 0 or within 90 to 3600: "45" is raised to 90, "7200" is lowered to 3600,
// and 0 or blank text stays 0. White space around the number is ignored, but inside it the text is
// refused. 4294967294 is still clamped to 3600, while 4294967295 is refused.
TEST(CollectorFilesTest, TimeoutTextGivesTheWrittenSeconds) {
  struct Case {
    std::string text;
    std::optional<uint32_t> seconds;
  };
  const std::vector<Case> cases = {
      {"45", 90},          {"7200", 3600},      {"600", 600},        {"0", 0},          {"12a", std::nullopt},
      {"1", 90},           {"89", 90},          {"90", 90},          {"3600", 3600},    {"3601", 3600},
      {"   ", 0},          {" 120 ", 120},      {"45\r\n", 90},      {"-5", std::nullopt}, {"1 2", std::nullopt},
      {"4294967294", 3600}, {"4294967295", std::nullopt}, {"9999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(CollectorTimeoutFromText(c.text), c.seconds) << '"' << c.text << '"';
}

// Unlike the time-out, this reads a leading number and ignores what follows, so " 12a" gives 12
// where the time-out refuses "12a". A missing file, a negative number, text without digits and a
// number past 32 bits all give 0.
TEST(CollectorFilesTest, ThrottlingTextGivesTheMultiplier) {
  struct Case {
    std::optional<std::string> text;
    uint32_t value;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0}, {"-5", 0}, {"7", 7}, {" 12a", 12}, {"abc", 0}, {"+3", 3},
      {"4294967295", 4294967295u}, {"4294967296", 0}, {"-0", 0},
  };
  for (const Case& c : cases) {
    // The view points into the string held by the case, which outlives the call. The empty
    // optional stands for a missing file.
    const auto view = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    EXPECT_EQ(CollectorThrottlingFromText(view), c.value) << c.text.value_or("(no file)");
  }
}

// The name comes from the first line, trimmed: in "Line %computername% A?" the placeholder becomes
// PANEL7, then the spaces and the question mark become underscores. A blank first line counts as
// no name, even with text on the next, and gives the host name plus "_VOD".
TEST(CollectorFilesTest, InterfaceNameFromTheNameFileAndTheHost) {
  struct Case {
    std::optional<std::string> file;
    std::u16string name;
  };
  const std::vector<Case> cases = {
      {"Line %computername% A?\r\nmore text", u"Line_PANEL7_A_"},
      {std::nullopt, u"PANEL7_VOD"},
      {"  \r\nLine", u"PANEL7_VOD"},
      // Only the spelling of the first occurrence is replaced.
      {"%ComputerName%-%ComputerName%-%COMPUTERNAME%", u"PANEL7-PANEL7-%COMPUTERNAME%"},
      {"  a*b\tc  ", u"a_b_c"},
      {"Caf\xe9", u"Caf\u00e9"},  // 8-bit text in the panel's code page
  };
  for (const Case& c : cases) {
    const auto view = c.file ? std::optional<std::string_view>(*c.file) : std::nullopt;
    EXPECT_EQ(CollectorInterfaceName(view, u"PANEL7"), c.name) << c.file.value_or("(no file)");
  }
}

class CollectorConfigTest : public ::testing::Test {
 protected:
  // Also called by hand in the last test, to return from local logging to the collector
  // destination.
  void SetUp() override {
    LogSettings settings;
    settings.destination = kLogDestinationCollector;
    settings.historianServer = u".";
    settings.maxMemoryBuffer = 4;
    settings.minDiskFreeBuffer = 5;
    settings.collectorDebugMode = 0x1FFFF;  // 16 bits of it, sign-extended
    settings.useDefaultFolder = 0;
    settings.folder = u"\\SD\\Hist\\";
    SetLogSettingsForTests(settings);
  }
  void TearDown() override { FreeLogSettings(); }

  void WriteFile(std::u16string_view name, const std::string& bytes) {
    std::u16string path(kCollectorConfigFolder);
    path += name;
    const std::filesystem::path host = platform::resolvePanelPath(path);
    // An output stream creates the file but not its folders.
    std::filesystem::create_directories(host.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the code under test reads it. Binary mode keeps line ends as given.
    std::ofstream(host, std::ios::binary) << bytes;
  }
  // Creates the key when it is missing and keeps the values of an existing one. A test that
  // expects no key must therefore open it directly, since this call, and Values() through it,
  // would make it.
  platform::RegKey Key() {
    platform::RegKey key;
    EXPECT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), kCollectorKey), 0u);
    return key;
  }
  // Every value of the key: numbers in decimal, strings as "<bytes>:<text>".
  std::map<std::u16string, std::string> Values() {
    std::map<std::u16string, std::string> values;
    platform::RegKey key = Key();
    // The loop has no bound of its own: the first index that enumValue refuses ends it.
    for (uint32_t i = 0;; ++i) {
      std::u16string name;
      platform::RegType type;
      std::string data(1024, '\0');
      // Holds the buffer's capacity going in and the value's byte count coming out, so it is set
      // again on each pass.
      uint32_t size = static_cast<uint32_t>(data.size());
      if (key.enumValue(i, &name, &type, data.data(), &size) != 0) break;
      data.resize(size);
      if (type == platform::RegType::Number) {
        uint32_t n = 0;
        std::memcpy(&n, data.data(), 4);
        values[name] = std::to_string(n);
      } else {
        // The size prefix shows who wrote a string. The link stores no terminator, so the 14
        // characters of "Line_PANEL7_A_" read as 28 bytes; the tests' own setString adds one, so a
        // seeded name of that length reads as 30.
        std::u16string text = platform::fromUtf16Le(data);
        if (!text.empty() && text.back() == u'\0') text.pop_back();  // written here with its terminator
        values[name] = std::to_string(size) + ":" + platform::toUtf8(text);
      }
    }
    return values;
  }

  qztest::TempPanel panel_;
};

TEST_F(CollectorConfigTest, WritesTheTableFromLogTxtAndTheFiles) {
  WriteFile(kCollectorNameFile, "Line %computername% A?\r\nmore");
  WriteFile(kCollectorTimeoutFile, "45");
  WriteFile(kCollectorThrottlingFile, "-5");
  ASSERT_TRUE(WriteCollectorConfig({u"PANEL7", u"10.0.0.5"}));
  const std::map<std::u16string, std::string> expected = {
      {u"HistorianNodeName", "16:10.0.0.5"},
      {u"InterfaceName", "28:Line_PANEL7_A_"},
      {u"DefaultTagPrefix", "30:Line_PANEL7_A_."},
      {u"SocketReceiveTimeOut", "90"},
      {u"BufferFlushMultiplier", "0"},
      {u"MaximumMemoryBufferSize", "4"},
      {u"MinimumDiskFreeBufferSize", "5"},
      {u"DEBUGMODE", "4294967295"},
      {u"BUFFERPATH", "18:\\SD\\Hist\\"},
      {u"LOGFILEPATH", "18:\\SD\\Hist\\"},
      {u"ShouldAdjustTime", "0"},
      {u"DefaultTimeStampType", "2"},
  };
  EXPECT_EQ(Values(), expected);
}

// Names are compared without regard to letter case, and an equal name leaves both the name and its
// prefix alone. The sizes 30 and 12 still include the seeded terminators, which proves that
// neither was rewritten.
TEST_F(CollectorConfigTest, RewriteKeepsAnEqualNameAndDropsARefusedTimeout) {
  // What an earlier start left: the same name in other letter case, a prefix of its own and a time-out.
  platform::RegKey key = Key();
  key.setString(u"InterfaceName", u"LINE_panel7_a_");
  key.setString(u"DefaultTagPrefix", u"kept.");
  key.setNumber(u"SocketReceiveTimeOut", 600);
  WriteFile(kCollectorNameFile, "Line %COMPUTERNAME% A?");
  WriteFile(kCollectorTimeoutFile, "12a");
  ASSERT_TRUE(WriteCollectorConfig({u"PANEL7", u"10.0.0.5"}));
  std::map<std::u16string, std::string> values = Values();
  EXPECT_EQ(values[u"InterfaceName"], "30:LINE_panel7_a_");
  EXPECT_EQ(values[u"DefaultTagPrefix"], "12:kept.");
  // Refused text removes the stored value, so the earlier 600 does not linger.
  EXPECT_EQ(values.count(u"SocketReceiveTimeOut"), 0u);
  // Without a name file the name is the host's, and it differs: both are written.
  std::filesystem::remove(platform::resolvePanelPath(std::u16string(kCollectorConfigFolder) + u"CollectorNameConfig.txt"));
  LogSettings named = CurrentLogSettings();
  named.historianServer = u"HIST01";
  SetLogSettingsForTests(named);
  // With an empty host name the address takes its place in the interface name.
  ASSERT_TRUE(WriteCollectorConfig({u"", u"10.0.0.5"}));
  values = Values();
  EXPECT_EQ(values[u"InterfaceName"], "24:10.0.0.5_VOD");
  EXPECT_EQ(values[u"DefaultTagPrefix"], "26:10.0.0.5_VOD.");
  EXPECT_EQ(values[u"HistorianNodeName"], "12:HIST01");
}

// Records the waits instead of sleeping, so the retries cost the test no time.
class RecordingCollectorHost : public ICollectorHost {
 public:
  void ShowError(uint32_t id) override { errors.push_back(id); }
  void Log(std::u16string_view line) override { lines.emplace_back(line); }
  void Sleep(uint32_t ms) override { sleeps.push_back(ms); }
  std::vector<uint32_t> errors;
  std::vector<std::u16string> lines;
  std::vector<uint32_t> sleeps;
};

TEST_F(CollectorConfigTest, StartDoesNothingForLocalLoggingAndReportsAMissingProgram) {
  SetModuleFileNameForTests(u"\\Flash Storage\\qzVantorRuntime\\Software\\Runtime.exe");
  RecordingCollectorHost host;
  CCollectorLink link(host);
  LogSettings local = CurrentLogSettings();
  local.destination = kLogDestinationLocal;
  SetLogSettingsForTests(local);
  EXPECT_TRUE(link.Start({u"PANEL7", u"10.0.0.5"}));
  platform::RegKey key;
  // Opened without creating: local logging must leave no key behind.
  EXPECT_NE(key.open(platform::RegKey(platform::RegRoot::LocalMachine), kCollectorKey), 0u);
  link.Stop();
  EXPECT_TRUE(host.lines.empty());

  // No OTXCollector in the program folder: three attempts 100 ms apart, then message 11088.
  SetUp();
  EXPECT_FALSE(link.Start({u"PANEL7", u"10.0.0.5"}));
  // Two waits for three attempts: none follows the last one.
  EXPECT_EQ(host.sleeps, (std::vector<uint32_t>{100, 100}));
  EXPECT_EQ(host.errors, std::vector<uint32_t>{kTextCollectorNotStarted});
  // Stops the test here if the line is missing, because the next check indexes it.
  ASSERT_EQ(host.lines.size(), 1u);
  EXPECT_NE(host.lines[0].find(u"OTXCollector"), std::u16string::npos) << platform::toUtf8(host.lines[0]);
  EXPECT_EQ(link.ProcessId(), 0);
  EXPECT_EQ(Values()[u"HistorianNodeName"], "16:10.0.0.5");  // the key was written all the same
  // TearDown does not reset the module name, so it is cleared here for later tests.
  SetModuleFileNameForTests(u"");
}

}  // namespace
}  // namespace hmi
