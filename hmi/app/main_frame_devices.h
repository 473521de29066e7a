// The main window's devices: Device.txt, the device table and point lists handed to the drivers, the
// conditional scan list, and the scan and write paths between the drivers and the tag database. It is the
// IDeviceServices the main window uses unless its services hand in another (tests).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/app/main_frame_writes.h"
#include "hmi/base/services/device_services.h"
#include "hmi/io/device_table.h"
#include "hmi/io/scan_paths.h"

namespace hmi {

class CMainFrame;
class CTag;
namespace io {
class CDriverManager;
struct DriverStatistics;
}
namespace opc {
class COpcWindowHost;
}

// One waiting device write of the pending-write ring (24 bytes): the value, the tag and its address text.
struct PendingDeviceWrite {
  DeviceValue value;
  CTag* tag;
  const char16_t* address;
};
static_assert(sizeof(PendingDeviceWrite) == 24, "a pending write fills one ring record");

class CFrameDevices : public IDeviceServices {
 public:
  // `manager` null: the process's one driver manager.
  explicit CFrameDevices(CMainFrame& frame, io::CDriverManager* manager = nullptr);
  ~CFrameDevices() override;

  void LoadDevices() override;
  bool BuildDeviceScanLists() override;
  void CreateDeviceScan() override;
  void StartIO() override;
  bool StopIO() override;
  void ReadDriverValues() override;
  void FlushPendingDeviceWrites() override;
  // A scan tag changed: `pointId` is the scan item's dependant id.
  void TriggerDevice(int32_t pointId, int32_t position) override;
  void WriteTagToDevice(CTag& tag, const DeviceValue& value) override;
  void Shutdown() override;

  // Switches a redundant device between its primary and its partner.
  void SwitchDevice(std::u16string_view name);
  // The device messages' work (DeviceModule's handlers): the OPC client's values (frees both arrays and the
  // texts; 0 when an array is missing), a point's active mark (0 without the tag), new parameters of a
  // device (the driver's answer), the integrated driver's switch of one point.
  int32_t StoreOpcValues(int32_t* ids, io::OPCValueRecord* records);
  int32_t MarkPointActive(int32_t pointId, int32_t flag);
  int32_t ChangeDeviceParams(const char16_t* deviceName, const char16_t* parameters);
  int32_t SetPointActive(const char16_t* deviceName, const char16_t* secondName, int32_t pointId, int32_t active);
  io::CDriverManager& Manager() { return manager_; }
  // The point-scan entry of a tag for the tag status dialog: -1 when the item-state map of the integrated
  // OPC driver has none for its point, else 1 while the point is active and 0 while it is off.
  int32_t PointScanEntry(int32_t tagId) const;
  // The name by which the integrated OPC driver knows the device (its group's name: the second name of a
  // companion device that scans unconditionally, else the device name); empty for a device not in the table.
  std::u16string OpcDeviceName(std::u16string_view deviceName) const;
  // Adds the integrated OPC driver's reads and writes since the last call.
  void TakeOpcCounts(io::DriverStatistics* statistics);

  io::CDeviceList& Devices() { return devices_; }
  io::CDeviceTables& Tables() { return tables_; }
  io::CDeviceScanList& ScanList() { return scanList_; }
  const io::CScanCycle& ScanCycle() const { return cycle_; }

 private:
  void Show(const std::vector<io::DeviceMessage>& messages);
  void LinkOpcTags(const std::vector<io::DeviceTagInfo>& tags);
  void SendWrite(CTag& tag, const void* value, const std::u16string_view* ownAddress);

  CMainFrame& frame_;
  io::CDriverManager& manager_;
  io::CDeviceList devices_;
  io::CDeviceTables tables_;
  io::CDeviceScanList scanList_;
  io::CScanCycle cycle_;
  io::CManagerScanDrivers scanDrivers_;
  std::vector<int32_t> pointCounts_;
  std::vector<io::DriverPointRecord*> pointLists_;
  // The I/O links of the integrated OPC driver's device tags (the tag status dialog's view of an OPC
  // point), made with the scan lists; the tags point into them.
  std::vector<std::unique_ptr<CTagIoLink>> ioLinks_;
  bool started_ = false;
  // The integrated OPC driver's link to the main window (its messages, counters and item-state map), made
  // with the driver; kept here, since the driver's servers share it with their workers.
  std::shared_ptr<opc::COpcWindowHost> opcHost_;
};

}  // namespace hmi
