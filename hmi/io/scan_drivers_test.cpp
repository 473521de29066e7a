// The scan and write paths over a driver manager whose one driver is a fake.
#include <gtest/gtest.h>

#include "hmi/io/driver_manager.h"
#include "hmi/io/scan_paths.h"

namespace scan_drivers_test {

using namespace hmi::io;

// A driver under the integrated id, so that writes through it take the path that replaces the
// device name. It hands out its own vector as the scan result and records what the last write
// delivered.
struct FakeDriver : CDriver {
  FakeDriver() : CDriver(kIntegratedDriverId, u"Fake") {}
  std::vector<hmidrv::DriverValueRecord> values;
  std::u16string lastDevice, lastAddress, lastText;
  int32_t lastPoint = 0, writes = 0;
  bool Update(uint32_t, DriverUpdateResult* result) override {
    // False tells UpdateAllDrivers that the result slot was not used.
    if (values.empty()) return false;
    result->count = static_cast<uint16_t>(values.size());
    // The result points into this vector, so changing `values` can invalidate a result already
    // handed out.
    result->records = values.data();
    return true;
  }
  int32_t WriteNewData(const char16_t* device, const char16_t* address, const void* value, int32_t function, int32_t,
                       int32_t pointId) override {
    ++writes;
    lastDevice = device ? device : u"";
    lastAddress = address ? address : u"";
    lastPoint = pointId;
    // A string write passes a pointer to the text pointer. The text is copied here because the cut
    // copy it may point to lives only until the call returns.
    if (function == hmidrv::XJ_STRING_WRITE) lastText = *static_cast<const char16_t* const*>(value);
    return 1;
  }
};

// Sets up a manager with one integrated device without points. No driver exists until
// StartWithDriver runs, so a test can first check the answers of a manager without drivers.
struct ManagerFixture : ::testing::Test {
  CDriverManager manager;
  FakeDriver* fake = nullptr;
  std::vector<hmidrv::DriverDeviceRecord> devices;
  std::vector<hmidrv::DriverPointRecord> points;
  std::vector<int32_t> counts{0};
  std::vector<DriverPointRecord*> lists{nullptr};
  DriverMessageSink previous;

  void SetUp() override {
    previous = SetDriverMessageSink([](const DriverMessage&) {});
    hmidrv::DriverDeviceRecord opc{};
    opc.deviceName = u"OPC";
    opc.parameters = u"zxip.corvanavantorintegratedopcdriver.v5";
    opc.protocol = kIntegratedDriverId;
    opc.hostData1 = reinterpret_cast<uintptr_t>(u"Srv");
    devices.push_back(opc);
    lists[0] = points.data();
    // The manager takes ownership of the driver; the fixture keeps a plain pointer to script it
    // and look at it.
    manager.SetOpcDriverFactory([this](int32_t, std::u16string_view, uintptr_t) {
      auto d = std::make_unique<FakeDriver>();
      fake = d.get();
      return d;
    });
  }
  void TearDown() override { SetDriverMessageSink(previous); }
  // The table is passed in before the driver is created, and the check on `fake` proves that the
  // factory was used.
  void StartWithDriver() {
    manager.Start(0, 1, static_cast<int32_t>(devices.size()), devices.data(), counts.data(), lists.data());
    manager.CreateDriver(kIntegratedDriverId, u"Fake");
    ASSERT_NE(fake, nullptr);
  }
};

TEST_F(ManagerFixture, UpdateAllUsesSlotsOnlyForDriversWithRecords) {
  DriverUpdateResult results[2];
  EXPECT_EQ(UpdateAllDrivers(manager, 0, results, 2), 0);  // no drivers
  StartWithDriver();
  EXPECT_EQ(UpdateAllDrivers(manager, 0, results, 2), 0);
  hmidrv::DriverValueRecord r{};
  r.pointId = 3;
  fake->values = {r, r};
  // Both records come from one driver, so they take one slot with a count of 2.
  ASSERT_EQ(UpdateAllDrivers(manager, 0, results, 2), 1);
  EXPECT_EQ(results[0].count, 2);
  EXPECT_EQ(results[0].records, fake->values.data());
  EXPECT_EQ(UpdateAllDrivers(manager, 0, results, 0), 0);  // no room: no call
}

TEST_F(ManagerFixture, WriteRoutingByDeviceRecordAndTextCut) {
  const double v = 1;
  EXPECT_EQ(WriteNewDataToDriver(manager, u"OPC", u"A", &v, 1, 0, 1, -1), 0);  // no drivers
  StartWithDriver();
  std::u16string tagText(600, u'y');
  const char16_t* pointer = tagText.c_str();
  // The lower-case name still finds the device "OPC", and driver id -1 takes the driver from that
  // device's record.
  EXPECT_EQ(WriteNewDataToDriver(manager, u"opc", u"Item", &pointer, hmidrv::XJ_STRING_WRITE, 600, 4, -1), 1);
  EXPECT_EQ(fake->lastDevice, u"Srv");  // the integrated device is written under its second name
  EXPECT_EQ(fake->lastAddress, u"Item");
  EXPECT_EQ(fake->lastPoint, 4);
  EXPECT_EQ(fake->lastText.size(), 511u);
  EXPECT_EQ(std::u16string_view(tagText.c_str()).size(), 600u);

  // A device no record names: dropped.
  EXPECT_EQ(WriteNewDataToDriver(manager, u"Nowhere", u"x", &v, 1, 0, 5, -1), 1);
  // The answer 1 says only that the manager has drivers; the unchanged counter shows that the
  // write was dropped.
  EXPECT_EQ(fake->writes, 1);
  // A driver id that has no driver: dropped.
  EXPECT_EQ(WriteNewDataToDriver(manager, u"OPC", u"x", &v, 1, 0, 5, 77), 1);
  EXPECT_EQ(fake->writes, 1);
}

}  // namespace scan_drivers_test
