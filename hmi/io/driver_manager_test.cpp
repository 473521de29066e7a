/*
 * Runs the driver list reader and the driver manager against sample files and fake driver plug-ins
 * inside a temporary panel folder. The list tests copy or write a Driver.txt, load it and check
 * both the look-ups and the fault texts. The manager tests load such a list, build a device table
 * with raw pointers into its own strings, pass it to Start, and then read the outcome from the
 * manager, the fake's recorded state and the captured messages. The loaded list belongs to the
 * process, not to a manager, so it must be in place before Start and the fixture frees it after
 * each test.
 */
#include "hmi/io/driver_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/io/driver_test_support.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace manager_test {

using namespace hmi::io;
using hmi::io::testing::DriverHostFixture;

class DriverListTest : public DriverHostFixture {
 protected:
  // Only the file name survives the copy, so "txt/Driver.txt" becomes \Project\Driver.txt. The
  // samples share that name, which is why an existing file has to be overwritten when a test loads
  // several.
  std::u16string Sample(const std::string& relative) {
    const std::filesystem::path from = qztest::sourceDir() / "hmi/io/testdata/driver_list" / relative;
    const std::filesystem::path to = panel_.root() / "Project" / from.filename();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    return u"\\Project\\" + platform::fromUtf8(from.filename().string());
  }
};

// The sample lists written by tools/projgen (devices.py), in both forms.
TEST_F(DriverListTest, ReadsBothFormsWithTheLookUpRules) {
  for (const char* form : {"txt/Driver.txt", "bin/Driver.bin"}) {
    SCOPED_TRACE(form);
    std::u16string error;
    ASSERT_TRUE(LoadDriverList(Sample(form), &error)) << platform::toUtf8(error);
    ASSERT_EQ(GetDriverCount(), 4);
    // Id 7 is listed twice and stays twice: the ids keep file order and are not made unique.
    EXPECT_EQ(std::vector<int32_t>(GetDriverIds(), GetDriverIds() + 4), (std::vector<int32_t>{303, 7, 7, 12}));
    EXPECT_EQ(GetDriverName(303), u"Ospry");
    EXPECT_EQ(GetDriverName(7), u"Modbus \"TCP\"");  // the first entry of the id
    EXPECT_EQ(GetDriverName(12), u"Caf\u00e9");
    EXPECT_EQ(GetDriverName(99), u"");
    std::u16string text;
    ASSERT_TRUE(GetDriverInitString(7, &text));  // the last entry of the id
    EXPECT_EQ(text, u"init 7 last");
    ASSERT_TRUE(GetDriverSetupPath(7, &text));
    EXPECT_EQ(text, u"Setup\\Last7");
    char16_t buffer[6] = u"keep";
    EXPECT_FALSE(GetDriverInitString(99, buffer, 6));
    EXPECT_EQ(std::u16string(buffer), u"keep");  // unlisted: unchanged
    // Unlike the init string look-up, the name look-up does write for an unlisted id, so "keep" is
    // replaced by an empty text.
    GetDriverName(99, buffer, 6);
    EXPECT_EQ(std::u16string(buffer), u"");
    // A capacity of 4 leaves room for three characters and the zero.
    GetDriverName(303, buffer, 4);  // cut to the buffer
    EXPECT_EQ(std::u16string(buffer), u"Osp");
  }
}

TEST_F(DriverListTest, FaultyListsAreReportedNamingFileEntryAndField) {
  std::u16string error;
  EXPECT_FALSE(LoadDriverList(u"\\Project\\Missing.txt", &error));
  EXPECT_EQ(GetDriverCount(), 0);
  EXPECT_NE(error.find(u"Missing.txt"), std::u16string::npos) << platform::toUtf8(error);

  // A list that says zero entries is valid and loads with true; only the return value tells it
  // from the missing file above, which also gives a count of 0.
  ASSERT_TRUE(LoadDriverList(Sample("empty/Driver.txt"), &error));
  EXPECT_EQ(GetDriverCount(), 0);

  // Says 3 entries, holds 1: the whole entry is kept and the fault named.
  EXPECT_FALSE(LoadDriverList(Sample("short/Driver.txt"), &error));
  EXPECT_EQ(GetDriverCount(), 1);
  // Entries are numbered from 0, so with entry 0 read whole the fault lies in entry 1, at its
  // first field, the name.
  EXPECT_NE(error.find(u"entry 1"), std::u16string::npos) << platform::toUtf8(error);
  EXPECT_NE(error.find(u"name"), std::u16string::npos);
  EXPECT_NE(error.find(u"DRIVER.TXT"), std::u16string::npos);
  ASSERT_FALSE(messages_.empty());
  // The fault also goes out through the driver message sink, not just through the error text.
  EXPECT_EQ(messages_.back().textId, kTextDriverListFaulty);

  // Each content breaks at a different field: a negative count after version 100, no count at all,
  // an x where entry 0 needs its integer id, and a file with nothing to read as version.
  const struct {
    const char* content;
    const char16_t* mention;
  } cases[] = {
      {"100 -2", u"entry count -2"},
      {"100", u"entry count"},
      {"100 1 \"A\" x \"\" \"\"", u"entry 0, field driver id"},
      {"", u"format version"},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the load opens the file.
    std::ofstream(panel_.root() / "Project" / "Bad.txt", std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_FALSE(LoadDriverList(u"\\Project\\Bad.txt", &error)) << c.content;
    EXPECT_NE(error.find(c.mention), std::u16string::npos) << platform::toUtf8(error);
  }
  // Loading again frees the previous list.
  ASSERT_TRUE(LoadDriverList(Sample("txt/Driver.txt"), &error));
  ASSERT_TRUE(LoadDriverList(Sample("empty/Driver.txt"), &error));
  EXPECT_EQ(GetDriverCount(), 0);
}

// A device table as the device-table builder makes it, with its point lists per driver index.
struct DeviceTable {
  std::vector<std::u16string> names;
  std::vector<DriverDeviceRecord> devices;
  std::vector<std::vector<DriverPointRecord>> points;
  std::vector<int32_t> pointCounts;
  std::vector<DriverPointRecord*> pointLists;

  DeviceTable(std::initializer_list<std::pair<const char16_t*, int16_t>> table, int32_t driverCount) {
    // The records keep c_str() pointers into these strings. Without the reserve a growing vector
    // would move them, and the pointers taken earlier would dangle.
    names.reserve(table.size());
    for (const auto& [name, id] : table) {
      names.emplace_back(name);
      DriverDeviceRecord d{};
      d.deviceName = names.back().c_str();
      d.protocol = id;
      devices.push_back(d);
    }
    points.resize(driverCount);
  }
  // The point gets a pointer to the table's own copy of the name, matched exactly; a name not in
  // the table leaves it null. driverIndex must be below the driverCount given to the constructor,
  // as it is not checked.
  void AddPoint(int32_t driverIndex, int32_t pointId, const char16_t* device) {
    DriverPointRecord p{};
    p.pointId = pointId;
    for (const auto& n : names) {
      if (n == device) p.deviceName = n.c_str();
    }
    points[driverIndex].push_back(p);
  }
  // Call once, after the last AddPoint: a later push_back could reallocate a list and leave its
  // stored pointer stale, and a second call would append the counts and lists again.
  void Finish() {
    for (auto& list : points) {
      pointCounts.push_back(static_cast<int32_t>(list.size()));
      pointLists.push_back(list.empty() ? nullptr : list.data());
    }
  }
};

class DriverManagerTest : public DriverHostFixture {};

TEST_F(DriverManagerTest, StartLoadsUsedDriversHandsOutRecordsAndInitialises) {
  auto* used = Fake(u"KDV09001");
  auto* unused = Fake(u"KDV09003");
  WriteDriverList({{u"Fake", 9001, u"go", u""}, {u"Unused", 9003, u"", u""}, {u"Ospry", 9005, u"", u""}});
  // The three ids cover three cases: 9001 has devices and a plug-in, 9003 a plug-in but no device,
  // 9005 devices but no plug-in file. The ids alternate so that sorting has to move records.
  DeviceTable t({{u"PLC2", 9001}, {u"Lost1", 9005}, {u"PLC1", 9001}, {u"Lost2", 9005}}, 2);
  t.AddPoint(0, 1, u"PLC2");
  t.AddPoint(0, 2, u"PLC1");
  t.AddPoint(0, 3, u"PLC1");
  t.Finish();
  // Declared after the table, so it is destroyed first; the manager and its driver hold pointers
  // into the table.
  CDriverManager manager;
  EXPECT_EQ(manager.Start(0x55, 2, 4, t.devices.data(), t.pointCounts.data(), t.pointLists.data()), 1);
  ASSERT_TRUE(manager.HasDrivers());
  EXPECT_EQ(manager.Drivers().size(), 1u);
  CDriver* driver = manager.FindDriver(9001);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(manager.FindDriver(9003), nullptr);  // listed, used by no device: never loaded
  EXPECT_EQ(unused->calls, 0);
  // Sorted by driver id; the driver got its run and its point list, then the set-up ran.
  EXPECT_EQ(t.devices[0].protocol, 9001);
  EXPECT_EQ(t.devices[1].protocol, 9001);
  // The driver's run is a pointer into the caller's array, which Start has reordered in place, not
  // a copy.
  EXPECT_EQ(driver->Devices(), t.devices.data());
  EXPECT_EQ(driver->DeviceCount(), 2);
  EXPECT_EQ(driver->PointCount(), 3);
  EXPECT_EQ(used->deviceCount, 2);
  EXPECT_EQ(used->pointCount, 3);
  EXPECT_EQ(std::u16string(used->initString), u"go");
  EXPECT_EQ(used->callerHandle, 0x55u);
  EXPECT_TRUE(driver->IsEnabled());

  // One 11758 for the missing driver (shown as "Control"), one 11760 per device of it.
  std::vector<uint32_t> ids;
  for (const auto& m : messages_) ids.push_back(m.textId);
  EXPECT_EQ(ids, (std::vector<uint32_t>{kTextDriverNotFound, kTextDeviceWithoutDriver, kTextDeviceWithoutDriver}))
      << Messages();
  EXPECT_NE(messages_[0].text.find(u"Control"), std::u16string::npos);
  EXPECT_NE(messages_[0].text.find(u"KDV09005"), std::u16string::npos);

  // Routing by device name, without regard to case; unknown devices reach nothing.
  EXPECT_EQ(manager.FindDeviceIndex(u"plc1"), 1);
  EXPECT_EQ(manager.FindDeviceIndex(u"nowhere"), -1);
  EXPECT_EQ(manager.SetScan(u"plc1"), 7);
  // The plug-in receives the name as the caller spelt it, not as the record "PLC1" has it.
  EXPECT_EQ(std::u16string(used->scanDevice), u"plc1");
  EXPECT_EQ(manager.ResetScan(u"PLC2"), 8);
  EXPECT_EQ(manager.SetScan(u"nowhere"), 0);
  // Lost1 is in the table, but its driver could not be loaded, so the result is the same 0 as for
  // an unknown device.
  EXPECT_EQ(manager.SetScan(u"Lost1"), 0);
  EXPECT_EQ(manager.ChangeDeviceParams(u"PLC1", u"p"), 5);
  EXPECT_EQ(manager.ChangeDeviceParams(u"nowhere", u"p"), 0);
  EXPECT_EQ(manager.SetLogSettings(9001, 1, 2, 3), 1);
  int32_t a = 0, b = 0, c = 0;
  EXPECT_EQ(manager.GetLogSettings(9001, &a, &b, &c), 1);
  EXPECT_EQ(c, 3);
  a = 77;
  EXPECT_EQ(manager.GetLogSettings(4242, &a, &b, &c), 0);
  EXPECT_EQ(a, 77);  // unknown id: outputs untouched
  used->readMetrics = 4;
  used->writeMetrics = 6;
  // The counts are added to what is already there: 10 + 4 reads and 20 + 6 writes.
  DriverStatistics stats{10, 20};
  manager.GatherMetrics(&stats);
  EXPECT_EQ(stats.reads, 14);
  EXPECT_EQ(stats.writes, 26);

  EXPECT_EQ(manager.ShutdownAll(), 1);
  // Still readable after the shut-down, because the fixture holds its own load of the plug-in.
  EXPECT_EQ(used->shutdownCalls, 1);
  EXPECT_FALSE(manager.HasDrivers());
}

// Start returns 1 in all four calls, so only the messages and HasDrivers show that nothing was
// started.
TEST_F(DriverManagerTest, NothingToStart) {
  DeviceTable t({{u"PLC", 9001}}, 1);
  t.Finish();
  CDriverManager manager;
  // No devices or no point table: nothing, not even a message.
  EXPECT_EQ(manager.Start(0, 1, 0, t.devices.data(), t.pointCounts.data(), t.pointLists.data()), 1);
  EXPECT_EQ(manager.Start(0, 1, 1, t.devices.data(), nullptr, t.pointLists.data()), 1);
  EXPECT_TRUE(messages_.empty());
  // An empty list, or a list whose drivers no device uses: 11759.
  WriteDriverList({});
  EXPECT_EQ(manager.Start(0, 1, 1, t.devices.data(), t.pointCounts.data(), t.pointLists.data()), 1);
  // Here 9001 is listed, used by the device and has a plug-in file, but its name is empty; the
  // entry is expected to count as no driver.
  WriteDriverList({{u"Other", 9003, u"", u""}, {u"", 9001, u"", u""}});
  EXPECT_EQ(manager.Start(0, 1, 1, t.devices.data(), t.pointCounts.data(), t.pointLists.data()), 1);
  std::vector<uint32_t> ids;
  for (const auto& m : messages_) ids.push_back(m.textId);
  EXPECT_EQ(ids, (std::vector<uint32_t>{kTextNoDrivers, kTextNoDrivers})) << Messages();
  EXPECT_FALSE(manager.HasDrivers());
  EXPECT_EQ(manager.SetScan(u"PLC"), 0);
}

// A driver whose shut-down is still in progress.
class SlowShutdownDriver : public CDriver {
 public:
  SlowShutdownDriver(int32_t id, int32_t* pending) : CDriver(id, u"Slow"), pending_(pending) {}
  // Returns 0 and counts down while the counter is above zero, then 1. From 2 the calls give 0, 0,
  // 1, and the first test keeps the counter from going negative.
  int32_t Shutdown() override { return *pending_ > 0 && (*pending_)-- > 0 ? 0 : 1; }

 private:
  int32_t* pending_;
};

TEST_F(DriverManagerTest, ShutdownAllKeepsOnlyTheDriverStillShuttingDown) {
  WriteDriverList({{u"Fake", 9001, u"", u""}, {u"Slow", 9003, u"", u""}});
  DeviceTable t({{u"A", 9001}, {u"B", 9003}}, 1);
  t.Finish();
  // Lives outside the driver and is declared before the manager, so it outlasts the driver that
  // points to it.
  int32_t pending = 2;
  CDriverManager manager;
  // Has to be set before Start, which is where the driver objects are made.
  manager.SetDriverFactory([&](int32_t id, std::u16string_view name, std::u16string_view path) -> std::unique_ptr<CDriver> {
    if (id == 9003) return std::make_unique<SlowShutdownDriver>(id, &pending);
    return std::make_unique<CDriver>(id, name, path, 10);
  });
  manager.Start(0, 1, 2, t.devices.data(), t.pointCounts.data(), t.pointLists.data());
  ASSERT_EQ(manager.Drivers().size(), 2u) << Messages();
  EXPECT_EQ(manager.ShutdownAll(), 0);
  // 9001 finished and was deleted in the same call that returned 0 for 9003; later calls ask only
  // the driver that is left.
  EXPECT_EQ(manager.Drivers().size(), 1u);
  EXPECT_NE(manager.FindDriver(9003), nullptr);
  EXPECT_EQ(manager.ShutdownAll(), 0);
  EXPECT_EQ(manager.ShutdownAll(), 1);
  EXPECT_TRUE(manager.Drivers().empty());
}

TEST_F(DriverManagerTest, DriverFileSearchTakesTheFirstMatch) {
  // Both this file and KDV09001.dll match KDV09001*.*, and the search must return the one without
  // the suffix. The file is only looked up, never loaded, so its content does not matter.
  std::ofstream(panel_.root() / "Drivers" / "KDV09001b.dll") << "second";
  EXPECT_EQ(CDriverManager::FindDriverFile(9001), u"\\Drivers\\KDV09001.dll");
  EXPECT_EQ(CDriverManager::FindDriverFile(303), u"\\Drivers\\KDV00303.dll");
  EXPECT_EQ(CDriverManager::FindDriverFile(12), u"\\Drivers\\KDV00012*.*");  // no match: the pattern
}

}  // namespace manager_test
