// The main window's device host on the sample tag project: Device.txt, the point lists, a scan and a write
// through a fake driver.
#include <gtest/gtest.h>

#include <fstream>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_devices.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/io/driver_manager.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace frame_devices_test {

using namespace hmi;

struct FakeOpcDriver : io::CDriver {
  FakeOpcDriver() : io::CDriver(io::kIntegratedDriverId, u"OPC") {}
  std::vector<hmidrv::DriverValueRecord> values;
  std::u16string lastDevice;
  int32_t lastPoint = -1;
  uint8_t lastDigital = 0xFF;
  bool Update(uint32_t, io::DriverUpdateResult* result) override {
    // An empty list reports no update and leaves the result untouched. Otherwise the records point
    // straight into the vector, so it must not be resized or replaced while the caller still reads
    // them.
    if (values.empty()) return false;
    result->count = static_cast<uint16_t>(values.size());
    result->records = values.data();
    return true;
  }
  int32_t WriteNewData(const char16_t* device, const char16_t*, const void* value, int32_t function, int32_t,
                       int32_t pointId) override {
    lastDevice = device;
    lastPoint = pointId;
    // The value is read as one byte for function 0 alone; after another function lastDigital keeps
    // its earlier value, at first 0xFF, which can't pass for a written 0 or 1.
    if (function == 0) lastDigital = *static_cast<const uint8_t*>(value);
    return 1;
  }
};

TEST(FrameDevices, ScanAndWriteThroughTheDeviceOfADeviceTag) {
  qztest::TempPanel panel;
  ASSERT_TRUE(CStringTable::Load());
  ASSERT_EQ(hmi::testing::WriteSampleTagProject(panel.root()), "");
  {
    // One device, the name the sample device tag Digital_Device gives (its address has no comma).
    std::ofstream out(panel.root() / "Flash Storage" / "QzProject" / "Device.txt", std::ios::binary);
    out << "302\r\n1\r\n302\r\n410\r\n\"I:0/3\"\r\n\"p\"\r\n0\r\n0\r\n\"\"\r\n0\r\n\"\"\r\n200\r\n0\r\n";
  }
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
  io::SetDriverMessageSink([](const io::DriverMessage&) {});
  {
    // The inner scope destroys the host first, then the manager, then the frame, all before the
    // string table is freed.
    CMainFrame frame(true, true, false);
    ASSERT_TRUE(frame.Create(u"", kMainFrameTitle, 0));
    ASSERT_TRUE(frame.LoadTagDatabase());
    frame.BindTagsToGroups();
    io::CDriverManager manager;
    FakeOpcDriver* fake = nullptr;
    manager.SetOpcDriverFactory([&](int32_t, std::u16string_view, uintptr_t) {
      auto d = std::make_unique<FakeOpcDriver>();
      // The manager receives ownership; this raw pointer is good only as long as the driver lives.
      fake = d.get();
      return d;
    });
    CFrameDevices host(frame, &manager);
    host.LoadDevices();
    ASSERT_EQ(host.Devices().GetSize(), 1);
    ASSERT_TRUE(host.BuildDeviceScanLists());
    CTag* tag = frame.m_tags.tagDatabase->FindTag(u"Digital_Device");
    ASSERT_NE(tag, nullptr);
    const auto& points = host.Tables().Points(0);
    ASSERT_EQ(points.size(), 1u);
    const int32_t pointId = tag->GetId() + 1;  // point ids are the tag index + 1
    EXPECT_EQ(points[0].pointId, pointId);
    host.StartIO();
    manager.CreateDriver(io::kIntegratedDriverId, u"OPC");
    ASSERT_NE(fake, nullptr);

    hmidrv::DriverValueRecord r{};
    r.pointId = pointId;
    // Rounding would turn 0.7 into 1, but the digital tag must read 0.0; the exact 1.0 below gives
    // 1.0.
    r.SetNumber(0.7);
    fake->values = {r};
    host.ReadDriverValues();
    EXPECT_EQ(tag->GetStatus(), 0);
    EXPECT_EQ(tag->GetValue(), 0.0);
    fake->values[0].SetNumber(1.0);
    host.ReadDriverValues();
    EXPECT_EQ(tag->GetValue(), 1.0);
    // A record with the negated point id marks the point as failed: the tag's status goes from 0
    // to 1.
    fake->values[0].pointId = -pointId;
    host.ReadDriverValues();
    EXPECT_EQ(tag->GetStatus(), 1);

    DeviceValue v{};
    // This digital 1 must reach the driver as a function 0 write, under the device's name and the
    // same positive point id as in the scan list.
    v.digital = 1;
    host.WriteTagToDevice(*tag, v);
    EXPECT_EQ(fake->lastDevice, u"I:0/3");
    EXPECT_EQ(fake->lastPoint, pointId);
    EXPECT_EQ(fake->lastDigital, 1);
    host.Shutdown();
  }
  io::SetDriverMessageSink(nullptr);
  CStringTable::Free();
}

}  // namespace frame_devices_test
