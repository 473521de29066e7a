// The Ethernet I/O driver: its exports as the host binds them, its configuration records through the
// real driver host on the run-file generator's fixtures (group "ethernet"), its scans through
// iodrv-harness, and a sound scan that takes no memory.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "control/driverhost/io_driver.h"
#include "control/driverhost/io_driver_exports.h"
#include "control/driverhost/tests/driverhost_fixture.h"
#include "iodrivers/wqpedit/tests/in_private_network.h"
#include "platform/module/module.h"
#include "platform/testing/scan_path_checks.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path Projects() { return QZ_WQPEDIT_PROJECTS_DIR; }

// The driver library, loaded by the test itself (fresh module-wide state while no one else holds it).
struct Driver {
  platform::Module module;
  // A failed load is recorded with the loader's message in `error`, but the constructor still
  // returns, so the test goes on to its first lookup.
  Driver() {
    std::string error;
    module = platform::Module::load("wqpedit_VEZEV.so", fs::path(QZ_TEST_DRIVERS_FOLDER), &error);
    EXPECT_TRUE(module.loaded()) << error;
  }
  // `Fn` can't be deduced from the name, so each call states the export's function type; it must
  // be the type declared for that export, since the lookup goes by name alone.
  template <class Fn>
  Fn Get(const char* name) const {
    Fn fn = module.find<Fn>(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  std::u16string ErrorText(int32_t code) const {
    char16_t buffer[256] = {};
    return Get<IoGetErrorStrFn>("GetErrorStr")(code, buffer, 256) == 0 ? std::u16string(buffer) : u"<none>";
  }
};

// ---- Exports ------------------------------------------------------------------------------------------------

TEST(WqpeditExports, PlatformLevelsAndNames) {
  Driver d;
  auto setPlatform = d.Get<IoSetPlatformFn>("SetPlatform");
  for (uint32_t id : {5u, 6u, 10u, 11u}) EXPECT_EQ(setPlatform(id), 0) << id;
  // These ids are the direct neighbours of the accepted pairs 5-6 and 10-11, so a check written as
  // one wide range would fail here.
  for (uint32_t id : {4u, 7u, 9u, 12u}) EXPECT_EQ(setPlatform(id), 1) << id;

  auto enumLevels = d.Get<IoEnumDriverLevelsFn>("EnumDriverLevels");
  DriverLevelInfo info{};
  // The fill value tells words left alone from words set to 0. For level 4, which is refused with
  // -1, the first four must stay 77 while the last four are still written as 0, 0, 1, 1.
  for (uint32_t& w : info.words) w = 77;
  EXPECT_EQ(enumLevels(4, &info), -1);
  EXPECT_EQ(std::vector<uint32_t>(info.words, info.words + 8), (std::vector<uint32_t>{77, 77, 77, 77, 0, 0, 1, 1}));

  auto levelName = d.Get<IoGetLevelNameFn>("GetLevelName");
  struct Case {
    uint32_t level, capacity;
    std::u16string name;
  };
  // The capacity includes the terminator: 5 leaves room for "Ethe" plus the zero, and 1 for the
  // zero alone. Levels 3 and 9 get an empty name and still answer 0.
  const Case cases[] = {{0, 260, u"Ethernet I/O Driver"}, {1, 260, u"Node"}, {2, 260, u"Slot"}, {3, 260, u""},
                        {9, 260, u""}, {0, 5, u"Ethe"}, {0, 1, u""}};
  for (const Case& c : cases) {
    // One guard character stands on each side: the export sees the buffer from index 1, so index
    // capacity + 1, the last one, must still be '#' afterwards.
    std::vector<char16_t> buffer(c.capacity + 2, u'#');
    EXPECT_EQ(levelName(c.level, buffer.data() + 1, c.capacity), 0);
    EXPECT_EQ(std::u16string(buffer.data() + 1), c.name) << c.level << " " << c.capacity;
    EXPECT_EQ(buffer[1 + c.name.size()], 0);
    EXPECT_EQ(buffer.back(), u'#');
  }
  // No room at all: nothing is written, before or in the buffer.
  char16_t guard[2] = {u'#', u'#'};
  // A terminator placed at index capacity - 1 would land on guard[0] here, which is why the
  // pointer passed is one past the start.
  EXPECT_EQ(levelName(0, guard + 1, 0), 0);
  EXPECT_EQ(std::u16string(guard, 2), u"##");
}

TEST(WqpeditExports, LastErrorAndTheRunTimeExportsBeforeInitialize) {
  Driver d;
  auto getErrorStr = d.Get<IoGetErrorStrFn>("GetErrorStr");
  // The '#' fill makes the check of buffer[0] meaningful: code 0 has no text, yet it answers 0 and
  // must write the terminator. An unknown code such as 5 answers 1.
  char16_t buffer[8] = {u'#', u'#', u'#'};
  EXPECT_EQ(getErrorStr(0, buffer, 8), 0);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(getErrorStr(5, buffer, 8), 1);
  EXPECT_EQ(d.Get<IoClearRegistryFn>("ClearRegistry")(), 0);

  // All three are called without arguments and return a code, so one function type serves for the
  // loop.
  for (const char* name : {"ReadIO", "WriteIO", "StopScan"}) {
    EXPECT_EQ(d.Get<IoReadIOFn>(name)(), 844) << name;
  }
  EXPECT_EQ(d.Get<IoStartScanFn>("StartScan")(0), 844);
  EXPECT_EQ(d.ErrorText(844), u"[844] Driver has not initilized.");
  // The code of the refused calls stays readable after its text has been fetched.
  EXPECT_EQ(d.Get<IoGetErrorCodeFn>("GetErrorCode")(), 844);
  // A capacity of 0 writes nothing (not even a terminator before the buffer).
  char16_t guard[2] = {u'#', u'#'};
  // The same code gave its text with a 256 character buffer above; with no room the answer turns
  // to 1.
  EXPECT_EQ(getErrorStr(844, guard + 1, 0), 1);
  EXPECT_EQ(std::u16string(guard, 2), u"##");

  // A second driver record while a driver object exists.
  auto registerLevel = d.Get<IoRegisterLevelFn>("RegisterLevel");
  unsigned char driverRecord[12] = {};
  // Only the first entry is set, to a zeroed record of 12 bytes, the size the driver reports for
  // level 0 in ListsTheFourLevels.
  unsigned char* records[10] = {driverRecord};
  EXPECT_EQ(registerLevel(0, records, RT_TYPE_NONE, 0, nullptr), 0);
  // The first call has created the driver object, so an identical call is now refused with 802.
  // Only the start of the message is compared.
  EXPECT_EQ(registerLevel(0, records, RT_TYPE_NONE, 0, nullptr), 802);
  EXPECT_NE(d.ErrorText(802).find(u"[802] Internal Error (Runtime\\RuntimeEntryPoints: "), std::u16string::npos);
  // A level beyond those the driver lists is accepted with 0, as the fixture eth-level-5 also
  // expects.
  EXPECT_EQ(registerLevel(5, records, RT_TYPE_NONE, 0, nullptr), 0);
  EXPECT_EQ(d.Get<IoClearRegistryFn>("ClearRegistry")(), 0);
}

TEST(WqpeditExports, SetDriverCallbacksNeedsFindAndTheCopyBuilders) {
  Driver d;
  auto set = d.Get<IoSetDriverCallbacksFn>("SetDriverCallbacks");
  RuntimeCallbacks table{};
  control::FillDriverCallbacks(&table);
  EXPECT_EQ(set(control::DriverFindUserVariable, &table, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(set(nullptr, &table, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(set(control::DriverFindUserVariable, nullptr, nullptr, nullptr, nullptr), -1);
  // The table was accepted complete above, so the refusal can come only from this one missing
  // entry.
  table.DeleteCopyBuilder = nullptr;
  EXPECT_EQ(set(control::DriverFindUserVariable, &table, nullptr, nullptr, nullptr), -1);
}

// ---- Configuration fixtures through the driver host -------------------------------------------------------

// The fixture's entry of fixtures.json: its module, code and text.
struct Listed {
  // The defaults match neither a module (0 or 2007) nor a code that the fixture test expects.
  int module = -1, code = -1;
  std::string text;
};

// A small scanner for the generator's layout, not a general JSON reader: it needs exactly one
// space after each colon, and "name" as the first of an entry's keys, because the other fields are
// searched forward from it.
std::map<std::string, Listed> ReadListing() {
  const std::string json = qztest::readFile(Projects() / "fixtures" / "fixtures.json");
  std::map<std::string, Listed> out;
  auto field = [&](size_t from, const std::string& key) -> std::string {
    const size_t at = json.find("\"" + key + "\": ", from);
    if (at == std::string::npos) return {};
    // The 4 covers the two quotes, the colon and the space: for "code" the value starts 8
    // characters after the opening quote.
    size_t p = at + key.size() + 4;
    if (json[p] != '"') return json.substr(p, json.find_first_of(",\n}", p) - p);
    std::string text;
    for (++p; p < json.size() && json[p] != '"'; ++p) {
      // The character after a backslash is taken as it stands, which turns an escaped quote or
      // backslash into the plain one.
      if (json[p] == '\\') ++p;
      text += json[p];
    }
    return text;
  };
  for (size_t at = json.find("\"name\": "); at != std::string::npos; at = json.find("\"name\": ", at + 1)) {
    Listed l;
    // A missing field comes back empty and makes std::stoi throw, so a malformed entry fails the
    // test instead of passing as 0.
    l.module = std::stoi(field(at, "module"));
    l.code = std::stoi(field(at, "code"));
    l.text = field(at, "text");
    out[field(at, "name")] = l;
  }
  return out;
}

// `pattern` with %s standing for any text and %d for any number.
bool Matches(const std::string& text, const std::string& pattern) {
  size_t t = 0, p = 0;
  while (p < pattern.size()) {
    if (pattern.compare(p, 2, "%d") == 0) {
      const size_t start = t;
      while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t]))) ++t;
      // At least one digit is required, so "Node  found" doesn't match "Node %d found".
      if (t == start) return false;
      p += 2;
    } else if (pattern.compare(p, 2, "%s") == 0) {
      // The literal text up to the next placeholder. If none follows, npos makes the count huge
      // and substr stops at the pattern's end.
      const std::string rest = pattern.substr(p + 2, pattern.find('%', p + 2) - p - 2);
      const size_t at = text.find(rest, t);
      if (at == std::string::npos) return false;
      // Stops at the start of the literal, which the last branch then compares character by
      // character. With "Node %s found" and "Node 12 found", `t` moves from 5 to 7. The first
      // occurrence is taken, with no retry at a later one.
      t = at;
      p += 2;
    } else {
      if (t >= text.size() || text[t] != pattern[p]) return false;
      ++t;
      ++p;
    }
  }
  // The pattern must account for the whole text; anything left over is a mismatch.
  return t == text.size();
}

struct FixtureCase {
  const char* name;
  int32_t code;  // RegisterLevel's answer: 0 loads, 935 loads with the warning, else refused
};
// GoogleTest finds this by argument-dependent lookup and shows the fixture's name instead of the
// raw bytes of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

const FixtureCase kFixtureCases[] = {
    {"eth-base", 0}, {"eth-800-bad-address", 800}, {"eth-800-broadcast", 800}, {"eth-803-two-wago", 803},
    {"eth-generic-egd-pair", 0}, {"eth-861-same-consumed", 861}, {"eth-generic-modbus-then-orvane", 0},
    {"eth-orvane-then-generic5", 0}, {"eth-829-node-number", 829}, {"eth-859-produced-id", 859},
    {"eth-860-update-timeout", 860}, {"eth-935-target-scan", 935}, {"eth-869-watchdog", 869},
    {"eth-804-modara-after-end", 804}, {"eth-805-not-modara", 805}, {"eth-806-not-momentum", 806},
    {"eth-807-momentum-base", 807}, {"eth-808-not-generic", 808}, {"eth-809-not-orvane", 809},
    {"eth-826-not-wago", 826}, {"eth-827-wago-after-end", 827}, {"eth-867-no-module", 867},
    {"eth-862-egd-inputs", 862}, {"eth-863-modbus-outputs", 863}, {"eth-862-slot-bytes-understated", 862},
    {"eth-862-modara-station", 862}, {"eth-modara-station-full", 0}, {"eth-802-duplicate-slot", 802}, {"eth-501-internal", 501}, {"eth-502-input-on-output", 502},
    {"eth-503-output-on-input", 503}, {"eth-504-bool-on-analog", 504}, {"eth-505-dint-on-discrete", 505},
    {"eth-506-dreal-on-discrete", 506}, {"eth-802-terminal-beyond-slot", 802}, {"eth-802-terminal-0", 802},
    {"eth-802-parameter-count", 802}, {"eth-802-terminal-count", 802}, {"eth-802-protocol-2", 802},
    {"eth-802-family-6", 802}, {"eth-level-5", 0},
    {"eth-802-modara-124-read-registers", 802}, {"eth-802-momentum-analog-past-image", 802},
};

// DriverHostFixture already is a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WqpeditFixture : public control::drivertest::DriverHostFixture,
                       public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(WqpeditFixture, RegisterLevelAnswersTheFixturesCode) {
  const FixtureCase& c = GetParam();
  const std::map<std::string, Listed> listing = ReadListing();
  ASSERT_TRUE(listing.count(c.name)) << c.name;
  const Listed& listed = listing.at(c.name);
  Load(control::drivertest::ReadFile(Projects() / "fixtures" / (std::string(c.name) + ".run")));
  const std::string error = LoadError();
  // A warning counts as a load: there is no load error, and the code (935) shows up as the
  // driver's I/O status instead.
  if (c.code == 0 || control::IsDriverWarning(c.code)) {
    EXPECT_EQ(listed.module, 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(IoStatus(1), c.code);
  } else {
    EXPECT_EQ(listed.module, 2007);
    EXPECT_NE(error.find("[" + std::to_string(c.code) + "] "), std::string::npos) << error;
    // The bracketed code is looked for first, then the complete message is held against the
    // generator's text, whose placeholders cover the parts that vary.
    EXPECT_TRUE(Matches(error, listed.text)) << error << "\n" << listed.text;
  }
  EXPECT_EQ(listed.code, c.code);
}

INSTANTIATE_TEST_SUITE_P(Generated, WqpeditFixture, ::testing::ValuesIn(kFixtureCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names: eth-800-bad-address becomes eth_800_bad_address.
                           for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// The parameterized test proves that each name in the table is listed; equal sizes then prove that
// no listed fixture lacks a row. A new fixture therefore needs a row in kFixtureCases.
TEST(WqpeditFixtureList, CoversEveryFixtureOfTheGenerator) {
  EXPECT_EQ(ReadListing().size(), std::size(kFixtureCases));
}

// ---- Scans -------------------------------------------------------------------------------------------------

class WqpeditScan : public control::drivertest::DriverHostFixture {};

TEST_F(WqpeditScan, ASoundScanTakesNoMemory) {
  if (!wqptest::InPrivateNetwork()) return;
  Load(control::drivertest::ReadFile(Projects() / "base.run"));
  ASSERT_EQ(LoadError(), "");
  ASSERT_EQ(manager_->InitializeDrivers(1), 0);
  ASSERT_EQ(manager_->StartDrivers(), 0);
  ASSERT_EQ(IoStatus(1), 0);
  // One scan runs before the counting starts, so memory taken only on first use isn't charged to
  // the rounds.
  manager_->ReadInputs();
  manager_->WriteOutputs();
  // Counted as the driver host's own test counts (the variable pool), and every malloc of the process.
  // The count is the whole process's: the driver's datagram worker may still take memory while its pool of
  // items grows on a busy host. A scan that allocates does so in every round; the worker's growth ends.
  const uint32_t poolBefore = poolHeap_->GetUsedSize();
  // Holds the count of the latest round only. One round without allocations ends the loop and
  // passes; the test fails only when all three rounds allocate.
  long allocated = 0;
  for (int round = 0; round < 3; ++round) {
    const long before = qztest::AllocationCount();
    for (int i = 0; i < 50; ++i) {
      manager_->ReadInputs();
      manager_->WriteOutputs();
    }
    allocated = qztest::AllocationCount() - before;
    if (allocated == 0) break;
  }
  EXPECT_EQ(allocated, 0) << "in each of three rounds of 50 scans";
  // Unlike the malloc count, the pool gets no second chance: its size must be unchanged over all
  // rounds that ran.
  EXPECT_EQ(poolHeap_->GetUsedSize(), poolBefore);
  EXPECT_EQ(IoStatus(1), 0);
  // Shows that the counted scans did real work: the node's status reached the variable, so the
  // zero isn't that of an idle driver.
  EXPECT_EQ(GetDIntValue(Find(u"WQPDeviceHealthy")->GetElement(1)), 1);
}

qztest::ProgramRun Harness(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--drivers", QZ_TEST_DRIVERS_FOLDER});
  return qztest::runProgram((qztest::binDir() / "iodrv-harness").string(), all, 60s);
}

TEST(WqpeditHarness, ListsTheFourLevels) {
  // The name goes in with another extension, while the first output line must report the .so that
  // was loaded.
  const qztest::ProgramRun run = Harness({"--driver", "wqpedit_VEZEV.rude", "--levels"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "driver wqpedit_VEZEV.so\n"
            "level 0 size 12 words 0 0 0 0 1 1 name \"Ethernet I/O Driver\"\n"
            "level 1 size 376 words 1500 1500 0 0 0 1 name \"Node\"\n"
            "level 2 size 404 words 1501 1501 0 0 0 0 name \"Slot\"\n"
            "level 3 size 12 words 1502 1502 0 0 0 0 name \"\"\n");
}

// The status program runs at the end of WriteIO: WQPDeviceHealthy[1] follows the node's health (1) only
// where outputs are written.
TEST(WqpeditHarness, TheStandbyControllerWritesNoOutputs) {
  if (!wqptest::InPrivateNetwork()) return;
  // Each row names a run file, standby-<row>.run, and the value expected after the second scan.
  // Only "suppressed" keeps the variable at 0.
  const std::pair<const char*, const char*> rows[] = {
      {"suppressed", "0"}, {"no-redundancy-variable", "1"}, {"redundancy-off", "1"}, {"active", "1"},
      {"no-standby", "1"}};
  for (const auto& [row, healthy] : rows) {
    const qztest::ProgramRun run = Harness({"--run", (Projects() / ("standby-" + std::string(row) + ".run")).string(),
                                            "--scans", "2", "--print", "WQPDeviceHealthy[1]"});
    ASSERT_EQ(run.code, 0) << row << run.out << run.err;
    EXPECT_NE(run.out.find("scan 2 WQPDeviceHealthy[1]=" + std::string(healthy) + "\n"), std::string::npos)
        << row << "\n" << run.out;
    // The status must be 0 in the suppressed row too: holding back the outputs is not an error.
    EXPECT_NE(run.out.find("scan 2 driver 1 status 0 \"\"\n"), std::string::npos) << row << "\n" << run.out;
  }
}

// The load is refused before any scan, so this test needs no private network. The harness exits
// with 1 and puts the driver's message on standard output.
TEST(WqpeditHarness, ARefusedLoadIsReported) {
  const qztest::ProgramRun run = Harness({"--run", (Projects() / "fixtures" / "eth-829-node-number.run").string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.out.find("[829] Duplicate Node Number 1 found."), std::string::npos) << run.out;
}

}  // namespace
