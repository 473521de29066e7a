// The I/O driver host with real driver plug-ins (tests/test_driver.cpp) loaded by file name from the
// drivers folder, over run files written by the Python generator (the projects of driver_projects.h).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/driverhost/io_driver.h"
#include "control/driverhost/tests/driver_projects.h"
#include "control/driverhost/tests/driverhost_fixture.h"
#include "control/variables/array_variables.h"
#include "platform/testing/test_support.h"
#include "platform/text/format.h"

namespace control::drivertest {
namespace {

// The RegisterLevel lines the test driver logs for `records`, given the level sizes it announced:
// buffer n shows the latest record of level n, "00000000" for a buffer that was only allocated, "-"
// for none.
std::vector<std::string> ExpectedRegistrations(const std::vector<Record>& records,
                                               const std::vector<std::string>& handles, uint32_t levels) {
  // Index n stands for level n, so the records' levels must lie below 10, and `handles` must hold
  // one text per record in the same order.
  std::vector<std::string> buffers(10, "-");
  for (uint32_t l = 0; l < levels; ++l) buffers[l] = "00000000";
  std::vector<std::string> lines;
  for (size_t i = 0; i < records.size(); ++i) {
    // Buffers carry over from record to record. With four levels, the first line for kRecordsA
    // ends in 0800000011000000|00000000|00000000|00000000|-|-|-|-|-|-; by the time the constant's
    // record puts 04000000 at level 1, levels 2 and 3 still show the records registered before it.
    buffers[records[i].level] = records[i].data;
    std::string line = "RegisterLevel " + std::to_string(records[i].level) + " " + handles[i] + " records=";
    for (size_t l = 0; l < buffers.size(); ++l) line += (l > 0 ? "|" : "") + buffers[l];
    lines.push_back(line);
  }
  return lines;
}

// `a` is taken by value, so the caller's list stays as it was while the copy grows and is
// returned.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies the bytes instead of casting the pointer, because an image offset carries no promise of
// alignment for an int32_t.
int32_t GetI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Adds the two sequences that most scan tests share: bringing a project up to running I/O, and one
// read pass followed by one write pass.
class DriverHostTest : public DriverHostFixture {
 protected:
  // Loads, enables and starts the I/O.
  void Start(const std::string& description) {
    // The order is fixed: drivers are loaded, then I/O is enabled with 1, then started. A failed
    // assertion ends this helper but not the test that called it.
    Load(description);
    ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
    ASSERT_EQ(manager_->InitializeDrivers(1), 0);
    ASSERT_EQ(manager_->StartDrivers(), 0);
  }
  // A read pass that fails skips the write and gives -1. A driver's own error code does not count
  // as such a failure: the passes still return 0 and the code goes to the status variables.
  int32_t Scan() {
    if (manager_->ReadInputs() != 0) return -1;
    return manager_->WriteOutputs();
  }
};

// ---- Loading, the calls in order, and data through copy programs -----------------------------------------

TEST_F(DriverHostTest, TwoDriversLoadByFileNameLogTheHostsCallsInOrderAndMoveData) {
  // The plug-ins are opened before the load because the constructor resets their log and
  // behaviour; opened afterwards, they would lose the calls that the load made.
  TestDriver a("qzdrv_test_a.so");
  TestDriver b("qzdrv_test_b_VEZEV.so");
  // Driver A's records reach level 3, so it has to announce levels 0 to 3.
  a.Set("levels", 4);
  Load(Project({DriverA(), DriverB()}));
  ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();

  // Numbers 1 and 3: slots 0 and 2, slot 1 empty; the folder of the configured name plays no part, and
  // driver B is found only under its last candidate name.
  EXPECT_EQ(manager_->GetDriverCount(), 3);
  ASSERT_NE(manager_->GetDriver(0), nullptr);
  EXPECT_EQ(manager_->GetDriver(1), nullptr);
  ASSERT_NE(manager_->GetDriver(2), nullptr);
  EXPECT_EQ(fs::path(manager_->GetDriver(0)->GetPath()).filename(), "qzdrv_test_a.so");
  EXPECT_EQ(fs::path(manager_->GetDriver(2)->GetPath()).filename(), "qzdrv_test_b_VEZEV.so");

  // The host asks for levels until the driver has no more: four levels give five EnumDriverLevels
  // calls, the last of them for level 4. The size shown is the table's version mark 40, not its 80
  // bytes.
  const std::vector<std::string> bindA = {
      "SetPlatform 5", "SetDriverCallbacks size=40 find=1 services=1 copy=1 reserved=0", "EnumDriverLevels 0",
      "EnumDriverLevels 1", "EnumDriverLevels 2", "EnumDriverLevels 3", "EnumDriverLevels 4", "ClearRegistry"};
  // Usage follows the variable's attribute: 1 for In1 and Grid, 2 for Out1, 4 for Arr, which has
  // none. A constant has usage 3, and a record without a reference has type 17 and usage 0. Out1
  // shows 5, its initial value.
  const std::vector<std::string> handlesA = {
      "type=17 usage=0 null", "type=1 usage=1 var=0", "type=1 usage=2 var=5", "type=17 usage=0 null",
      "type=17 usage=0 null", "type=1 usage=3 const=7", "type=1 usage=4 var=0", "type=1 usage=1 var=0"};
  EXPECT_EQ(a.Calls(), Concat(bindA, ExpectedRegistrations(kRecordsA, handlesA, 4)));

  // Driver B keeps its default of three levels, hence four questions, 0 to 3.
  const std::vector<std::string> bindB = {
      "SetPlatform 5", "SetDriverCallbacks size=40 find=1 services=1 copy=1 reserved=0", "EnumDriverLevels 0",
      "EnumDriverLevels 1", "EnumDriverLevels 2", "EnumDriverLevels 3", "ClearRegistry"};
  const std::vector<std::string> handlesB = {"type=17 usage=0 null", "type=2 usage=1 var=0",
                                             "type=0 usage=2 var=0"};
  EXPECT_EQ(b.Calls(), Concat(bindB, ExpectedRegistrations(kRecordsB, handlesB, 3)));

  // Start and one scan: inputs into the variables, the variables out to the images.
  a.ClearLog();
  b.ClearLog();
  // The offsets below are those of the records' points: In1 at 0 and Grid[1, 2] at 8 in A's input
  // image, Level at 16 in B's. The images must be filled before the scan, which copies them into
  // the variables.
  const int32_t in1 = 1234, grid = -5;
  const double level = 2.5;
  std::memcpy(a.InputImage() + 0, &in1, 4);
  std::memcpy(a.InputImage() + 8, &grid, 4);
  std::memcpy(b.InputImage() + 16, &level, 8);
  SetDInt(u"Out1", 77);
  // Four different bytes, so that a swapped or partly copied word would show in the output image.
  SetDIntValue(static_cast<DIntVariable*>(Find(u"Arr")->GetElement(3)), 0x01020304);
  SetBoolValue(Find(u"Lamp"), 1);
  ASSERT_EQ(manager_->InitializeDrivers(1), 0);
  ASSERT_EQ(manager_->StartDrivers(), 0);
  ASSERT_EQ(Scan(), 0);
  ASSERT_EQ(manager_->StopDrivers(), 0);
  // Both drivers must see the same five calls, since enabling, starting, one scan and stopping
  // each pass through the whole table.
  const std::vector<std::string> scan = {"Initialize", "StartScan 0", "ReadIO", "WriteIO", "StopScan"};
  EXPECT_EQ(a.NewCalls(), scan);
  EXPECT_EQ(b.NewCalls(), scan);

  EXPECT_EQ(DInt(u"In1"), 1234);
  // Rows come first in the element index: [1, 2] in a 2 by 3 array is 1 * 3 + 2 = 5.
  EXPECT_EQ(GetDIntValue(Find(u"Grid")->GetElement(1 * 3 + 2)), -5);
  EXPECT_EQ(GetDRealValue(static_cast<DRealVariable*>(Find(u"Level"))), 2.5);
  EXPECT_EQ(GetI32(a.OutputImage() + 0), 77);
  EXPECT_EQ(GetI32(a.OutputImage() + 8), 0x01020304);
  // Lamp is bound as a Bool with mask 0x04 at offset 4, so its value 1 appears as that bit and not
  // as the number 1.
  EXPECT_EQ(b.OutputImage()[4], 0x04);

  // A sound pass publishes 0 and empty texts, and no event.
  EXPECT_FALSE(IoFault());
  // Status elements are addressed by driver number, not by slot: number 3 is the driver in slot 2.
  EXPECT_EQ(IoStatus(1), 0);
  EXPECT_EQ(IoStatus(3), 0);
  EXPECT_EQ(IoStatusText(1), "");
  EXPECT_EQ(EventText(), "");

  // Unloading calls no export and empties the slots.
  a.ClearLog();
  EXPECT_EQ(manager_->UnloadDrivers(), 0);
  EXPECT_EQ(manager_->GetDriverCount(), 0);
  EXPECT_EQ(manager_->GetDriver(0), nullptr);
  // The log can still be read after the host has let go of the driver, because `a` holds its own
  // handle on the library.
  EXPECT_TRUE(a.NewCalls().empty());
}

TEST_F(DriverHostTest, ReferenceKindsReachTheDriverWithTheirTypeUsageAndHandle) {
  TestDriver a("qzdrv_test_a.so");
  // Bound on level 2, where the driver only logs them.
  Load(Project({DriverA(kReferenceKindRecords)}));
  ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
  std::vector<std::string> lines;
  // Keeps the level 2 lines, which leaves out the device record, and cuts off the buffer dump,
  // since the handles alone matter here.
  for (const std::string& line : a.Calls()) {
    if (line.rfind("RegisterLevel 2", 0) == 0) lines.push_back(line.substr(0, line.find(" records=")));
  }
  // A member or element takes the usage of the variable it belongs to: T1's member 0 is a DInt
  // with T1's usage 2. Arr has elements 0 to 9, so element 10 becomes type 17 with a null handle
  // but keeps Arr's usage 4, while the unknown id 4095 has usage 0. The whole Timer is passed as
  // type 6.
  const std::vector<std::string> expected = {
      "RegisterLevel 2 type=1 usage=3 const=-7",  "RegisterLevel 2 type=1 usage=2 var=0",
      "RegisterLevel 2 type=17 usage=4 null",     "RegisterLevel 2 type=1 usage=4 var=0",
      "RegisterLevel 2 type=17 usage=0 null",     "RegisterLevel 2 type=6 usage=2 var"};
  EXPECT_EQ(lines, expected);
}

TEST_F(DriverHostTest, DataSectionWithoutRecordsStillClearsTheRegistry) {
  TestDriver a("qzdrv_test_a.so");
  // The braces pass an empty record list; leaving the argument out would select kRecordsA instead.
  Load(Project({DriverA({})}));
  ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
  EXPECT_EQ(a.Count("ClearRegistry"), 1u);
  EXPECT_EQ(a.Count("RegisterLevel"), 0u);
  EXPECT_EQ(manager_->GetDriverCount(), 1);
}

// ---- Load results: warnings, refusals, binding --------------------------------------------------------------

TEST_F(DriverHostTest, RegisterLevelWarningContinuesAndIsPublished) {
  TestDriver a("qzdrv_test_a.so");
  // 905 lies in the warning range 900-999. registerAt counts calls from 0, so the second
  // RegisterLevel call returns it.
  a.Set("registerLevel", 905);
  a.Set("registerAt", 1);
  Load(Project({DriverA()}));
  ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
  // A warning does not end the binding: the eight records are still handed over.
  EXPECT_EQ(a.Count("RegisterLevel"), kRecordsA.size());
  EXPECT_TRUE(IoFault());
  EXPECT_EQ(IoStatus(1), 905);
  EXPECT_EQ(IoStatusText(1), "Test Driver A error 905");
  const std::string events = EventText();
  EXPECT_NE(events.find("Warning"), std::string::npos) << events;
  EXPECT_NE(events.find("Test Driver A"), std::string::npos) << events;
}

TEST_F(DriverHostTest, RegisterLevelRefusalStopsTheLoadWithTheDriversText) {
  TestDriver a("qzdrv_test_a.so");
  // 700 is in neither warning range, 550-599 nor 900-999, so the same call now refuses the driver.
  a.Set("registerLevel", 700);
  a.Set("registerAt", 1);
  Load(Project({DriverA()}));
  ASSERT_TRUE(manager_->GetErrorRecord().IsSet());
  // A driver refused at this stage still sits in its slot, which is why its path can be asked for.
  const std::string path = platform::toUtf8(manager_->GetDriver(0)->GetPath());
  EXPECT_EQ(LoadError(), "Driver (" + path + ") failed validity check: Test Driver A error 700.");
  EXPECT_EQ(manager_->GetErrorRecord().module, kModuleDriverConfig2);
  // Calls 0 and 1 were made; the refusal in call 1 keeps the other six records from the driver.
  EXPECT_EQ(a.Count("RegisterLevel"), 2u);
}

TEST_F(DriverHostTest, ClearRegistryRefusalIsTheLoadsResult) {
  TestDriver a("qzdrv_test_a.so");
  // 560 is a warning code, so the load records no error. Unlike a warning from RegisterLevel,
  // though, it ends the binding before the first record, and the code is published as the driver's
  // status.
  a.Set("clearRegistry", 560);
  Load(Project({DriverA()}));
  ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
  EXPECT_EQ(a.Count("RegisterLevel"), 0u);
  EXPECT_EQ(IoStatus(1), 560);
  EXPECT_TRUE(IoFault());
}

TEST_F(DriverHostTest, OptionalExportsMayBeMissing) {
  TestDriver minimal("qzdrv_test_minimal.so");
  // Load looks the project up by comparing description texts, so this must come out exactly like
  // the "minimal-driver" entry of DriverProjects(), down to the number and the record.
  Load(Project({Driver(2, "qzdrv_test_minimal.dll", {{0, kNone, Words({8, 1})}})}));
  ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
  EXPECT_FALSE(IoDriver::DriverErrorRecord().IsSet());
  EXPECT_EQ(minimal.Count("SetPlatform"), 0u);
  EXPECT_EQ(minimal.Count("RegisterLevel 0"), 1u);
  // The count reaches up to the highest occupied slot: number 2 alone gives 2, with slot 0 empty.
  EXPECT_EQ(manager_->GetDriverCount(), 2);
}

TEST_F(DriverHostTest, BindingAndLibraryFailuresNameWhatIsMissing) {
  struct Case {
    const char* name;
    std::string expected;  // %s: the drivers folder
  };
  const std::string folder = QZ_TEST_DRIVERS_FOLDER;
  // The configured .dll name does not appear in either text: the first names the .so file that was
  // opened, the second a candidate name that was tried in the drivers folder.
  const Case cases[] = {
      {"qzdrv_test_nameless.dll", "Function call missing in " + folder + "/qzdrv_test_nameless.so: GetLevelName()."},
      {"no_such_driver.dll",
       "Can't locate Control I/O Driver:   " + folder + "/no_such_driver_VEZEV.RUDE, GetLastError=126"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(Project({Driver(1, c.name, {{0, kNone, Words({8, 1})}})}));
    ASSERT_TRUE(manager_->GetErrorRecord().IsSet());
    EXPECT_EQ(LoadError(), c.expected);
    // A driver that cannot be opened or bound leaves no slot behind, unlike one that refuses a
    // record.
    EXPECT_EQ(manager_->GetDriverCount(), 0);
    // The load error and the manager outlive a case, so the next one needs a fresh set.
    Restart();
  }
}

TEST_F(DriverHostTest, LevelsTheHostCannotKeepAreRefused) {
  const std::string path = std::string(QZ_TEST_DRIVERS_FOLDER) + "/qzdrv_test_a.so";
  struct Case {
    const char* key;
    int64_t value;
    std::string expected;
    // How many EnumDriverLevels calls the host makes until it refuses, the refused answer
    // included.
    size_t enumerated;
  };
  const Case cases[] = {
      // Ten levels are kept: the eleventh answer refuses the driver.
      {"levels", 11, "Level Size Mismatch: " + path + " (more than 10 levels)", 11},
      {"levelSize1", 0x10000, "Level Size Mismatch: " + path + " (level 1 announces 65536 bytes)", 2},
  };
  // Level 1 is the second level asked for, so an announced size of 0x10000, that is 65536 bytes,
  // ends the enumeration after two calls.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TestDriver a("qzdrv_test_a.so");
    a.Set(c.key, c.value);
    Load(Project({DriverA()}));
    ASSERT_TRUE(manager_->GetErrorRecord().IsSet());
    EXPECT_EQ(LoadError(), c.expected);
    EXPECT_EQ(a.Count("EnumDriverLevels"), c.enumerated);
    // Levels are checked before the registry is touched, so a refused driver has not been asked to
    // clear it.
    EXPECT_EQ(a.Count("ClearRegistry"), 0u);
    Restart();
  }
}

// ---- Faults inside a driver -----------------------------------------------------------------------------------

TEST_F(DriverHostTest, ACrashingReadIsCaughtReportedAndTheHostSurvives) {
  TestDriver a("qzdrv_test_a.so");
  TestDriver b("qzdrv_test_b_VEZEV.so");
  Start(Project({DriverA(), DriverB()}));
  a.Set("fault", 1, "ReadIO");
  b.ClearLog();
  // ReadInputs is called directly, because Scan turns a failed read into -1 of its own and would
  // hide where the value came from.
  EXPECT_EQ(manager_->ReadInputs(), -1);
  const std::string events = EventText();
  EXPECT_NE(events.find("S/W exception occurred in ioRead function: 0xC0000005."), std::string::npos) << events;
  EXPECT_NE(events.find(platform::toUtf8(manager_->GetDriver(0)->GetPath())), std::string::npos) << events;
  EXPECT_NE(events.find("[2000:"), std::string::npos) << events;
  // The remaining drivers are not called in that pass; the host goes on working.
  EXPECT_EQ(b.NewCalls(), std::vector<std::string>{});
  // With the fault switched off, the same loaded driver is used again without a reload.
  a.Set("fault", 0, "");
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(manager_->StopDrivers(), 0);
  // Count looks at the whole log, not just the part after ClearLog, so this proves a single
  // StopScan call since the driver was opened.
  EXPECT_EQ(b.Count("StopScan"), 1u);
}

TEST_F(DriverHostTest, EveryGuardedCallReportsItsOwnText) {
  struct Case {
    const char* where;
    int fault;
    const char* text;
  };
  // Fault kind 1 is reported with code 0xC0000005 and kind 2 with 0xE06D7363; the words before the
  // code tell which export was being called.
  const Case cases[] = {
      {"Initialize", 1, "S/W exception occurred during initialization: 0xC0000005."},
      {"StartScan", 2, "S/W exception occurred in ioStart function: 0xE06D7363."},
      {"WriteIO", 2, "S/W exception occurred in ioWrite function: 0xE06D7363."},
      {"StopScan", 1, "S/W exception occurred in ioStop function: 0xC0000005."},
      {"GetErrorStr", 1, "S/W exception occurred during error logging: 0xC0000005."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TestDriver a("qzdrv_test_a.so");
    Load(Project({DriverA()}));
    ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
    a.Set("fault", c.fault, c.where);
    a.Set("writeIO", 3);  // a failing write fetches its text
    // The calls run in their normal order until one fails, so a single sequence serves the five
    // cases. In the StopScan case the write's code 3 is merely published, Scan returns 0, and the
    // sequence gets as far as the stop.
    int32_t result = manager_->InitializeDrivers(1);
    if (result == 0) result = manager_->StartDrivers();
    if (result == 0) result = Scan();
    if (result == 0) result = manager_->StopDrivers();
    EXPECT_EQ(result, -1);
    EXPECT_NE(EventText().find(c.text), std::string::npos) << EventText();
    Restart();
  }
}

// A driver that makes a service fault inside the value lock (it hands ReadValue a place it cannot write):
// the call's frames are abandoned, and the lock that the service took goes with them, on a thread that
// did not hold it (the start) and inside the scan, which holds it.
TEST_F(DriverHostTest, AFaultInsideAServiceLeavesTheValueLockAsItWas) {
  for (const char* where : {"Initialize", "ReadIO"}) {
    SCOPED_TRACE(where);
    TestDriver a("qzdrv_test_a.so");
    Load(Project({DriverA()}));
    ASSERT_FALSE(manager_->GetErrorRecord().IsSet()) << LoadError();
    a.Set("fault", 3, where);
    // The check at the end means something only if this thread does not hold the lock beforehand.
    ASSERT_FALSE(HoldsVariables());
    int32_t result = manager_->InitializeDrivers(1);
    if (result == 0) result = manager_->StartDrivers();
    if (result == 0) {
      LockVariables();  // as the scan does
      result = manager_->ReadInputs();
      // The service's hold must be undone, but not the one taken two lines above; losing that too
      // would leave the rest of a scan without the lock.
      ASSERT_TRUE(HoldsVariables());
      UnlockVariables();
    }
    EXPECT_EQ(result, -1);
    ASSERT_FALSE(HoldsVariables()) << "the service's hold of the value lock is left behind";
    // Another thread takes the lock.
    std::thread([] {
      // This thread could enter the lock again even if a hold were left over, so another thread
      // has to try; with a leftover hold it would wait and the join would not return.
      LockVariables();
      UnlockVariables();
    }).join();
    a.Set("fault", 0, "");
    Restart();
  }
}

// ---- Status variables -----------------------------------------------------------------------------------------

TEST_F(DriverHostTest, ReadResultIsPublishedAfterTheWriteAndAFailedWriteTakesPrecedence) {
  TestDriver a("qzdrv_test_a.so");
  Start(Project({DriverA()}));
  a.Set("readIO", 12);
  // The read code 12 is kept until the write pass has run and is published then, as the write
  // itself succeeded.
  ASSERT_EQ(Scan(), 0);
  EXPECT_TRUE(IoFault());
  EXPECT_EQ(IoStatus(1), 12);
  EXPECT_EQ(IoStatusText(1), "Test Driver A error 12");
  // readIO still returns 12 here, so this scan has two codes, and the write's 34 is the one shown.
  a.Set("writeIO", 34);
  ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(IoStatus(1), 34);
  EXPECT_EQ(IoStatusText(1), "Test Driver A error 34");
  a.Set("readIO", 0);
  a.Set("writeIO", 0);
  ASSERT_EQ(Scan(), 0);
  EXPECT_FALSE(IoFault());
  EXPECT_EQ(IoStatus(1), 0);
  EXPECT_EQ(IoStatusText(1), "");
}

TEST_F(DriverHostTest, AnUnchangedFailingWriteRefreshesItsTextOnThe23rdPass) {
  TestDriver a("qzdrv_test_a.so");
  Start(Project({DriverA()}));
  a.Set("writeIO", 34);
  a.ClearLog();
  std::vector<int> fetchedOn;
  for (int pass = 1; pass <= 30; ++pass) {
    // Comparing the count before and after the scan tells whether this very pass asked the driver
    // for the text.
    const size_t before = a.Count("GetErrorStr 34");
    ASSERT_EQ(Scan(), 0);
    if (a.Count("GetErrorStr 34") != before) fetchedOn.push_back(pass);
  }
  // Pass 1 fetches the text because the code is new; passes 2 to 22 reuse it, and pass 23 asks
  // again although the code is still 34.
  EXPECT_EQ(fetchedOn, (std::vector<int>{1, 23}));
  EXPECT_EQ(IoStatus(1), 34);
}

TEST_F(DriverHostTest, ADriverWithoutTextsShowsTheSubstituteText) {
  TestDriver a("qzdrv_test_a.so");
  Start(Project({DriverA()}));
  // Makes the driver's GetErrorStr fail, so a code arrives without a text; the code itself must
  // still be published.
  a.Set("errorStr", 1);
  const std::string substitute = platform::toUtf8(IoDriverManager::SubstituteText());
  for (const char* key : {"readIO", "writeIO"}) {
    SCOPED_TRACE(key);
    a.Set(key, 77);
    ASSERT_EQ(Scan(), 0);
    EXPECT_EQ(IoStatus(1), 77);
    EXPECT_EQ(IoStatusText(1), substitute);
    // Cleared so that the second round gets its code from the write alone.
    a.Set(key, 0);
  }
}

TEST_F(DriverHostTest, InitializeFailureIsReportedOnceAndNotCalledAgain) {
  // 550-599 and 900-999 are warnings; other codes errors.
  const std::pair<int32_t, bool> cases[] = {{555, true}, {12, false}};
  for (const auto& [code, warning] : cases) {
    SCOPED_TRACE(code);
    TestDriver a("qzdrv_test_a.so");
    a.Set("initialize", code);
    Load(Project({DriverA()}));
    // The driver's code is not the manager's result: both calls return 0, and the code shows up in
    // the status variables and the event log.
    ASSERT_EQ(manager_->InitializeDrivers(1), 0);
    ASSERT_EQ(manager_->StartDrivers(), 0);
    EXPECT_TRUE(IoFault());
    EXPECT_EQ(IoStatus(1), code);
    const std::string events = EventText();
    EXPECT_EQ(events.find("Warning") != std::string::npos, warning) << events;
    EXPECT_EQ(events.find("Error") != std::string::npos, !warning) << events;
    EXPECT_NE(events.find("Test Driver A error " + std::to_string(code)), std::string::npos) << events;
    ASSERT_EQ(manager_->StopDrivers(), 0);
    ASSERT_EQ(manager_->StartDrivers(), 0);
    // After the restart Initialize still counts 1 while StartScan counts 2: a failed
    // initialization is not repeated, yet it does not keep the driver from being started.
    EXPECT_EQ(a.Count("Initialize"), 1u);
    EXPECT_EQ(a.Count("StartScan"), 2u);
    Restart();
  }
}

TEST_F(DriverHostTest, StartAndStopResultsArePublished) {
  TestDriver a("qzdrv_test_a.so");
  // Set before Start, since StartDrivers is what calls the export; its code 41 is published
  // without failing the start.
  a.Set("startScan", 41);
  Start(Project({DriverA()}));
  EXPECT_TRUE(IoFault());
  EXPECT_EQ(IoStatus(1), 41);
  EXPECT_EQ(IoStatusText(1), "Test Driver A error 41");
  a.Set("stopScan", 42);
  ASSERT_EQ(manager_->StopDrivers(), 0);
  EXPECT_TRUE(IoFault());
  EXPECT_EQ(IoStatus(1), 42);
  EXPECT_EQ(IoStatusText(1), "Test Driver A error 42");
  a.Set("stopScan", 0);
  // A second stop reaches the driver again, and its result 0 replaces 42 and clears the text.
  ASSERT_EQ(manager_->StopDrivers(), 0);
  EXPECT_FALSE(IoFault());
  EXPECT_EQ(IoStatusText(1), "");
}

TEST_F(DriverHostTest, DisabledIoCallsNoDriverAndKeepsIoFault) {
  TestDriver a("qzdrv_test_a.so");
  a.Set("clearRegistry", 905);  // a warning: #IOFault set by the load
  Load(Project({DriverA()}));
  ASSERT_TRUE(IoFault());
  a.ClearLog();
  // 0 disables the I/O: the calls that follow still succeed but do nothing, so the fault flag set
  // by the load is left untouched.
  EXPECT_EQ(manager_->InitializeDrivers(0), 0);
  EXPECT_EQ(manager_->StartDrivers(), 0);
  EXPECT_EQ(Scan(), 0);
  EXPECT_EQ(manager_->StopDrivers(), 0);
  EXPECT_TRUE(a.NewCalls().empty());
  EXPECT_TRUE(IoFault());
}

TEST_F(DriverHostTest, ASoundScanAllocatesNothing) {
  TestDriver a("qzdrv_test_a.so");
  Start(Project({DriverA()}));
  // One scan goes before the measurement so that anything set up once, on the first pass, is not
  // counted as growth.
  ASSERT_EQ(Scan(), 0);
  // Both variable pools are set to this heap in SetUp, so an allocation from either would change
  // its used size.
  const uint32_t before = poolHeap_->GetUsedSize();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(Scan(), 0);
  EXPECT_EQ(poolHeap_->GetUsedSize(), before);
}

// ---- Negative run files of the generator ------------------------------------------------------------------

struct FixtureCase {
  const char* name;
  // The module that the error record must name, as the generator's log is not read for it.
  uint32_t module;
};

// GoogleTest finds this overload by the argument's type and prints the fixture's name instead of
// the struct's raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class DriverFixtureTest : public DriverHostFixture, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(DriverFixtureTest, IsRefusedWithItsText) {
  TestDriver a("qzdrv_test_a.so");
  const FixtureCase& c = GetParam();
  // The fixture on the project "driver-a", and the generator's word on it:
  // "expected: module M, code C 'text', argument A"
  const fs::path out = ProjectsDir() / "fixtures" / (std::string(c.name) + ".run");
  const std::string said = ReadText(ProjectsDir() / "fixtures" / (std::string(c.name) + ".log"));
  // The text runs from the first quote to the last, so a quote inside it survives. A log that is
  // absent reads as empty text and fails the next check.
  const size_t open = said.find('\''), close = said.rfind('\'');
  ASSERT_NE(open, std::string::npos) << said;
  std::string expected = said.substr(open + 1, close - open - 1);
  Load(ReadFile(out));
  ASSERT_TRUE(manager_->GetErrorRecord().IsSet()) << c.name << " was loaded";
  // Texts with %s name the driver's file, which is known only after the load. These errors
  // therefore need a driver in slot 0, while the others are compared as they stand.
  const size_t placeholder = expected.find("%s");
  if (placeholder != std::string::npos) {
    ASSERT_NE(manager_->GetDriver(0), nullptr);
    expected.replace(placeholder, 2, platform::toUtf8(manager_->GetDriver(0)->GetPath()));
  }
  EXPECT_EQ(LoadError(), expected);
  EXPECT_EQ(manager_->GetErrorRecord().module, c.module);
  EXPECT_EQ(manager_->GetErrorRecord().code, kErrorOwnText);
}

const FixtureCase kFixtures[] = {
    {"driver-number-0", kModuleDriverConfig},
    {"driver-number-10", kModuleDriverConfig},
    {"driver-number-repeated", kModuleDriverConfig},
    {"driver-name-no-extension", kModuleDriverConfig2},
    {"driver-name-path", kModuleDriverConfig2},
    {"registry-version-4", kModuleDriverConfig},
    {"registry-bad-entry-end", kModuleDriverConfig},
    {"driver-data-missing", kModuleDriverConfig},
    {"driver-data-bad-begin", kModuleDriverConfig2},
    {"driver-data-version-4", kModuleDriverConfig2},
    {"record-level-10", kModuleDriverConfig2},
    {"record-bad-end", kModuleDriverConfig2},
    {"record-invalid-kind", kModuleDriverConfig2},
    {"record-bad-varid", kModuleDriverConfig2},
    {"record-bad-marker", kModuleDriverConfig2},
    {"record-2d-on-1d", kModuleDriverConfig2},
    {"record-bad-dims", kModuleDriverConfig2},
};

INSTANTIATE_TEST_SUITE_P(Generated, DriverFixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so driver-number-0 becomes driver_number_0.
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// ---- Seeds of the fuzz target: the run files above ----------------------------------------------------------

QZ_CHILD_ROLE(write_seed_corpus) {
  // Exit codes: 2 without a target folder, 1 when a copy or the listing of the fixtures fails, 0
  // otherwise.
  if (args.empty()) return 2;
  const fs::path folder = args[0];
  fs::create_directories(folder);
  // Seed file name, then project. The seed named reference-kinds comes from its own project, whose
  // list has a Grid element and leaves out the element outside Arr and the unknown id.
  const std::pair<const char*, const char*> projects[] = {
      {"two-drivers", "two-drivers"},
      {"reference-kinds", "seed-reference-kinds"},
      {"no-records", "no-records"},
      {"version-2-data", "version-2-data"},
  };
  std::error_code error;
  for (const auto& [seed, project] : projects) {
    fs::copy_file(ProjectsDir() / project / "qzControl.run", folder / (std::string(seed) + ".run"),
                  fs::copy_options::overwrite_existing, error);
    if (error) return 1;
  }
  for (const auto& entry : fs::directory_iterator(ProjectsDir() / "fixtures", error)) {
    // The folder also holds the generator's logs and fixtures.json, which are no run files.
    if (entry.path().extension() == ".run") {
      fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing, error);
      if (error) return 1;
    }
  }
  // If the fixtures folder cannot be opened, the loop body does not run and the iterator's error
  // is what decides the result here.
  return error ? 1 : 0;
}

}  // namespace
}  // namespace control::drivertest
