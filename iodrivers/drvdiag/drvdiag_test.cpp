// The driver logging settings library, loaded as the framework loads it (by file name, bound by export
// names), reading settings files written by the tests.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "iodrivers/drvdiag/drvdiag.h"
#include "iodrivers/drvdiag/settings_reader.h"
#include "platform/module/module.h"
#include "platform/testing/test_support.h"

namespace drvdiag_test {

struct Library {
  platform::Module module;
  DrvdiagInitializeFn initialize = nullptr;
  DrvdiagCloseFn close = nullptr;
  DrvdiagDialogBoxFn dialogBox = nullptr;
  DrvdiagGetterFn get[7] = {};
  enum Getter { kRtEnabled, kRtFilter, kRtDisabled, kInitEnabled, kInitFilter, kInitDisabled, kMaxSize };

  Library() {
    std::string error;
    module = platform::Module::load(kDrvdiagFileName, qztest::binDir(), &error);
    EXPECT_TRUE(module.loaded()) << error;
    if (!module) return;
    initialize = module.find<DrvdiagInitializeFn>(kDrvdiagExportNames[0]);
    close = module.find<DrvdiagCloseFn>(kDrvdiagExportNames[1]);
    dialogBox = module.find<DrvdiagDialogBoxFn>(kDrvdiagExportNames[2]);
    for (int i = 0; i < 7; ++i) {
      get[i] = module.find<DrvdiagGetterFn>(kDrvdiagExportNames[3 + i]);
      EXPECT_NE(get[i], nullptr) << kDrvdiagExportNames[3 + i];
    }
  }
  ~Library() {
    if (close) close(0);
  }
  int32_t operator()(Getter g) const { return get[g](); }
};

// One panel for the whole process: the library keeps the panel root it saw first (it carries its own copy
// of the platform layer), so the tests write their files into that one root under names of their own.
qztest::TempPanel& sharedPanel() {
  static qztest::TempPanel panel;
  return panel;
}

class DrvdiagTest : public ::testing::Test {
 protected:
  // Writes `text` as a settings file of its own and returns its panel path.
  std::u16string writeSettings(const std::string& text, const char* name = "Drvdiag") {
    static int serial = 0;
    const std::string file = name + std::to_string(++serial) + ".ini";
    std::ofstream(sharedPanel().root() / file, std::ios::binary) << text;
    return u"\\" + std::u16string(file.begin(), file.end());
  }
  void SetUp() override { sharedPanel(); }
  Library lib_;
};

TEST_F(DrvdiagTest, SelectsTheDriversSectionWithoutRegardToCase) {
  struct Case {
    int32_t number;
    std::string header;
  };
  const std::vector<Case> cases = {{303, "[DDM00303]"}, {7, "[ddm00007]"}, {123456, "[DDM123456]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // An earlier section of another driver holds other values; a later one too.
    const std::string text = "[DDM00001]\r\nRuntime Log Filter=9\r\nMaximum Logfile Size=70000\r\n" + c.header +
                             "\r\nRuntime Log Filter=4\r\n[DDM99999]\r\nRuntime Log Filter=8\r\n";
    ASSERT_EQ(lib_.initialize(0, writeSettings(text).c_str(), c.number), 1);
    EXPECT_EQ(lib_(Library::kRtFilter), 4);
    // Missing from the own section: found in a later one only, never in an earlier one.
    EXPECT_EQ(lib_(Library::kMaxSize), 51200);
    lib_.close(0);
  }
  EXPECT_EQ(drvdiag::SectionName(303), "DDM00303");
  EXPECT_EQ(drvdiag::SectionName(123456), "DDM123456");
}

TEST_F(DrvdiagTest, KeysAndValuesAsWritten) {
  struct Case {
    const char* what;
    std::string body;
    Library::Getter getter;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"lower-case key, value true", "runtime log enabled=true\n", Library::kRtEnabled, 1},
      {"blanks around '='", "Runtime Log Enabled = True\n", Library::kRtEnabled, 0},
      {"absent: False", "", Library::kRtEnabled, 0},
      {"yes is not true", "Init Log Enabled=yes\n", Library::kInitEnabled, 0},
      {"init enabled, CR only", "Init Log Enabled=TRUE\r", Library::kInitEnabled, 1},
      {"filter -1: disabled", "Runtime Log Filter=-1\n", Library::kRtDisabled, 1},
      {"filter -1: value", "Runtime Log Filter=-1\n", Library::kRtFilter, -1},
      {"-1 and a blank: not disabled", "Runtime Log Filter=-1 \n", Library::kRtDisabled, 0},
      {"-1 and a blank: value", "Runtime Log Filter=-1 \n", Library::kRtFilter, -1},
      {"leading blanks, sign", "Init Log Filter=  +131\n", Library::kInitFilter, 131},
      {"no digits", "Init Log Filter=abc\n", Library::kInitFilter, 0},
      {"init disabled", "Init Log Filter=-1\r\n", Library::kInitDisabled, 1},
      {"max size", "Maximum Logfile Size=200000\r\n", Library::kMaxSize, 200000},
      {"max size on the last line without a line end", "Maximum Logfile Size=1000", Library::kMaxSize, 51200},
      {"a line without '=' runs into the next key", "junk\nInit Log Enabled=True\n", Library::kInitEnabled, 0},
      {"first key on the header line is skipped", "", Library::kRtFilter, 0},
      {"huge number saturates", "Runtime Log Filter=99999999999\n", Library::kRtFilter, 2147483647},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(lib_.initialize(0, writeSettings("[DDM00303]\r\n" + c.body).c_str(), 303), 1);
    EXPECT_EQ(lib_(c.getter), c.expected);
    lib_.close(0);
  }
}

TEST_F(DrvdiagTest, SectionAbsentAndKeysOnlyInLaterSections) {
  // No section for the driver: initialisation succeeds, every getter answers its default.
  ASSERT_EQ(lib_.initialize(0, writeSettings("[DDM00001]\nRuntime Log Enabled=True\n").c_str(), 303), 1);
  EXPECT_EQ(lib_(Library::kRtEnabled), 0);
  EXPECT_EQ(lib_(Library::kMaxSize), 51200);
  lib_.close(0);
  // A key present only in a later section is found.
  ASSERT_EQ(lib_.initialize(0, writeSettings("[DDM00303]\nInit Log Filter=2\n[DDM00400]\nInit Log Enabled=True\n").c_str(), 303), 1);
  EXPECT_EQ(lib_(Library::kInitEnabled), 1);
  EXPECT_EQ(lib_(Library::kInitFilter), 2);
  // A header never matches as a key.
  EXPECT_EQ(lib_(Library::kRtFilter), 0);
}

TEST_F(DrvdiagTest, OpenCloseStates) {
  // Closed: every getter reads its default; no dialog on the panel.
  EXPECT_EQ(lib_(Library::kRtEnabled), 0);
  EXPECT_EQ(lib_(Library::kInitFilter), 0);
  EXPECT_EQ(lib_(Library::kMaxSize), 51200);
  EXPECT_EQ(lib_.dialogBox(), 0);
  // A missing file: refused, and the library stays closed (a later file opens).
  EXPECT_EQ(lib_.initialize(0, u"\\NoSuchFile.ini", 303), 0);
  EXPECT_EQ(lib_.initialize(0, nullptr, 303), 0);
  const std::u16string first = writeSettings("[DDM00303]\nRuntime Log Filter=3\n", "a.ini");
  const std::u16string second = writeSettings("[DDM00303]\nRuntime Log Filter=5\n", "b.ini");
  ASSERT_EQ(lib_.initialize(0, first.c_str(), 303), 1);
  // A second initialisation without closing: refused, the first file and section stay.
  EXPECT_EQ(lib_.initialize(0, second.c_str(), 303), 0);
  EXPECT_EQ(lib_(Library::kRtFilter), 3);
  EXPECT_EQ(lib_.close(0), 1);
  EXPECT_EQ(lib_(Library::kRtFilter), 0);
  ASSERT_EQ(lib_.initialize(0, second.c_str(), 303), 1);
  EXPECT_EQ(lib_(Library::kRtFilter), 5);
}

TEST(DrvdiagReader, LongNamesAreCutAndTheScanIsBounded) {
  // A key longer than 49 characters never matches a shorter key, even when it starts with it.
  const std::string longKey = "Runtime Log Filter" + std::string(60, 'x');
  const std::string text = "[DDM00303]\n" + longKey + "=7\nRuntime Log Filter=6\n";
  drvdiag::MemorySource source(text);
  const uint64_t offset = drvdiag::FindSection(source, drvdiag::SectionName(303));
  EXPECT_EQ(offset, 10u);
  EXPECT_EQ(drvdiag::LookupKey(source, offset, "Runtime Log Filter", "0"), "6");
  // A value longer than 49 characters is cut.
  const std::string longValue(80, '9');
  const std::string secondText = "[DDM00303]\nInit Log Filter=" + longValue + "\n";
  drvdiag::MemorySource second(secondText);
  EXPECT_EQ(drvdiag::LookupKey(second, 10, "Init Log Filter", "0").size(), drvdiag::kMaxTextChars);
  // No header at all in a file: the offset is its end.
  drvdiag::MemorySource none("Runtime Log Filter=1\n");
  EXPECT_EQ(drvdiag::FindSection(none, "DDM00303"), 21u);
  // An unclosed header runs to the end.
  drvdiag::MemorySource unclosed("[DDM00303\nA=1\n");
  EXPECT_EQ(drvdiag::FindSection(unclosed, "DDM00303"), 14u);
}

}  // namespace drvdiag_test
