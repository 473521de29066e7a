// The project's devices (Device.txt) and what the drivers receive of them: the device table (one record per
// device and one per redundant partner) and, per driver, the point list (one record per device tag, and one
// more on the partner's driver for each tag of a device that has a partner). Also the conditional scan
// list, which enables and disables devices as their scan tags change and switches redundant devices between
// primary and partner.
//
// Nothing here knows the tag database: the caller describes its device tags (DeviceTagInfo) and looks tags
// up by name (a callback). Every text a driver record points at is owned by the tables and stays put until
// they are destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmidrivers/framework/driver_records.h"

namespace hmi::io {

// The integrated OPC driver: its id and the parameter text of its devices.
inline constexpr int32_t kIntegratedDriverId = 410;
inline constexpr std::u16string_view kIntegratedProgId = u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5";

// Point ids handed to the drivers run from 1 (a driver reports a point bad by its negated id, so no point
// may have the id 0): the tag of database index i is point i + 1 on its device's driver and, when the device
// has a redundant partner, point i + 1 + tag count on the partner's driver.
constexpr int32_t PointIdOfTag(int32_t tagIndex, int32_t tagCount, bool partner) {
  return tagIndex + 1 + (partner ? tagCount : 0);
}
// The tag index of a point id (its absolute value), and whether it names the partner's copy; -1 for 0.
constexpr int32_t TagIndexOfPointId(int32_t pointId, int32_t tagCount, bool* partner) {
  const int64_t p = (pointId < 0 ? -static_cast<int64_t>(pointId) : static_cast<int64_t>(pointId)) - 1;
  const bool second = tagCount > 0 && p >= tagCount;
  if (partner != nullptr) *partner = second;
  return p < 0 ? -1 : static_cast<int32_t>(second ? p - tagCount : p);
}

// Oldest Device.txt version that is read.
inline constexpr int32_t kDeviceFileMinVersion = 300;

// Message ids the device host reports (the caller shows and logs them).
inline constexpr int32_t kMsgDeviceFileVersion = 7212;      // stop
inline constexpr int32_t kMsgDeviceTableAlloc = 11067;      // stop
inline constexpr int32_t kMsgPointListAlloc = 11068;        // stop
inline constexpr int32_t kMsgScanTagMissing = 11091;        // exclamation: device, tag
inline constexpr int32_t kMsgUnknownDevice = 11214;         // exclamation: device text, tag
inline constexpr int32_t kMsgBadTagIndex = 10502;           // stop (followed by 10503 and a close request)
inline constexpr int32_t kMsgBadTagIndexDetail = 10503;
inline constexpr int32_t kMsgDeviceFileTruncated = -1;      // the text says where the file ended

// One message for the user: an id of the text catalogue and its arguments.
struct DeviceMessage {
  int32_t id = 0;
  std::u16string arg1;
  std::u16string arg2;
};

bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 as a compares to b without regard to case (ASCII letters).
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool IsIntegratedProgId(std::u16string_view parameters);

class CDevice {
 public:
  std::u16string name;
  std::u16string parameters;
  std::u16string partnerName;  // "~" + name, made by the table builder
  std::u16string partnerParameters;
  std::u16string secondName;
  std::u16string scanTagName;
  int32_t partnerActive = 0;
  int32_t scanItemIndex = -1;
  int32_t driverId = 0;
  int32_t partnerDriverId = 0;
  int32_t conditionalScan = 0;
  int32_t optionWord = 0;
  int32_t hasPartner = 0;
  int32_t scanRate = 0;

  bool HasPartner() const { return hasPartner != 0; }
};

// The devices, sorted by name without regard to case (an unnamed device first); owns them.
class CDeviceList {
 public:
  // Inserts in name order (after devices of an equal name); returns the device.
  CDevice* Add(std::unique_ptr<CDevice> device);
  CDevice* Find(std::u16string_view name) const;
  int32_t IndexOf(const CDevice* device) const;
  int32_t GetSize() const { return static_cast<int32_t>(devices_.size()); }
  CDevice* GetAt(int32_t i) const { return devices_[static_cast<size_t>(i)].get(); }

 private:
  std::vector<std::unique_ptr<CDevice>> devices_;
};

// What the device file reader needs of the project-file reader.
class IDeviceFileSource {
 public:
  virtual ~IDeviceFileSource() = default;
  virtual bool ReadInt(int32_t& value) = 0;
  virtual bool ReadString(std::u16string& value) = 0;
};

// Reads Device.txt into `list`. A file older than version 300 gives message 7212 and no device. A file that
// ends early (or states a negative count) keeps the complete records before the fault and reports where it
// ended (message id kMsgDeviceFileTruncated, record number and field name). Returns true when the whole
// file was read.
bool ReadDeviceFile(IDeviceFileSource& source, CDeviceList& list, std::vector<DeviceMessage>* messages);

// Reads the Device.txt at `path` (a panel path) through the project-file reader. A file that cannot be
// opened gives no device and no message (answers false).
bool LoadDeviceFile(std::u16string_view path, CDeviceList& list, std::vector<DeviceMessage>* messages);

// A device tag as the tag database describes it.
struct DeviceTagInfo {
  int32_t index = 0;              // the tag's index in the database (its point id less one)
  std::u16string_view name;       // for messages
  std::u16string_view ioAddress;  // "device,address"
  int32_t dataType = 0;           // 0 digital, 1 analog, 2 text
  bool integer = false;           // the tag holds whole numbers
  int32_t stringLength = 0;       // maximum text length
};

// The I/O link the tables keep for each device tag: the device (or none), the device name the tag's
// address keeps, the point address, and the partner address made for driver 410.
struct DeviceTagLink {
  int32_t tagIndex = -1;
  CDevice* device = nullptr;
  std::u16string deviceText;      // the I/O address up to its first ','
  std::u16string address;         // the text after that ',' (empty without one)
  std::u16string partnerAddress;  // made only when the partner's address is rewritten for driver 410
  bool hasPartnerAddress = false;
};

// The point address a partner copy gets, from the two driver ids (driver 410 names points
// "device.item").
std::u16string PartnerPointAddress(std::u16string_view address, std::u16string_view partnerName, int32_t deviceDriver,
                                   int32_t partnerDriver, bool* rewritten);

class CDeviceTables {
 public:
  // Fills the device table from `list` (partner names are made here). False with message 11067 when a table
  // cannot be allocated.
  bool BuildDevices(CDeviceList& list, std::vector<DeviceMessage>* messages);

  // Counts and fills the point lists of `tags` (device tags, in database order). `tagCount` is the number of
  // tags in the database: points get PointIdOfTag (index + 1, partner copies + tagCount). `closeRequested`
  // is set when a tag has a negative index (the caller closes the window). False when the step fails.
  bool BuildPoints(const std::vector<DeviceTagInfo>& tags, int32_t tagCount, bool ioSimulated,
                   std::vector<DeviceMessage>* messages, bool* closeRequested);

  const std::vector<hmidrv::DriverDeviceRecord>& DeviceRecords() const { return deviceRecords_; }
  int32_t DriverCount() const { return static_cast<int32_t>(driverIds_.size()); }
  int32_t DriverIdAt(int32_t k) const { return driverIds_[static_cast<size_t>(k)]; }
  // The driver index of an id, or -1.
  int32_t DriverIndexOf(int32_t driverId) const;
  const std::vector<hmidrv::DriverPointRecord>& Points(int32_t k) const { return points_[static_cast<size_t>(k)]; }
  int32_t TagCount() const { return tagCount_; }
  // The link of the tag with database index `tagIndex`, or null for a tag that is not a device tag.
  const DeviceTagLink* LinkOf(int32_t tagIndex) const;
  CDevice* DeviceOfTag(int32_t tagIndex) const;
  // The device record named `name` (without regard to case), or null.
  const hmidrv::DriverDeviceRecord* FindDeviceRecord(std::u16string_view name) const;

 private:
  void AddDriverId(int32_t id);

  CDeviceList* devices_ = nullptr;
  std::vector<hmidrv::DriverDeviceRecord> deviceRecords_;
  std::vector<int32_t> driverIds_;
  std::vector<std::vector<hmidrv::DriverPointRecord>> points_;
  std::vector<std::unique_ptr<DeviceTagLink>> links_;  // by tag index
  int32_t tagCount_ = 0;
};

// What the scan list asks of the driver manager.
class IDeviceScanControl {
 public:
  virtual ~IDeviceScanControl() = default;
  virtual int32_t SetScan(std::u16string_view device) = 0;
  virtual int32_t ResetScan(std::u16string_view device) = 0;
};

struct CDeviceScanItem {
  int32_t state = 1;
  CDevice* device = nullptr;
  int32_t tagIndex = -1;
};

class CDeviceScanList {
 public:
  // For every device with a non-zero conditional-scan word and a scan tag name: finds the tag (`findTag`
  // answers its index or -1) and appends an item; `registerDependant(tagIndex, itemIndex + 1)` lets the
  // caller register the tag's dependant entry. A missing tag gives message 11091.
  void Build(CDeviceList& list, const std::function<int32_t(std::u16string_view)>& findTag,
             const std::function<void(int32_t, int32_t)>& registerDependant, std::vector<DeviceMessage>* messages);
  void SetInitialStates(CDeviceList& list, IDeviceScanControl& control, const std::function<double(int32_t)>& tagValue);
  // `index` is the dependant id (item index + 1); `value` the scan tag's value.
  void UpdateItem(int32_t index, double value, IDeviceScanControl& control);
  void SwitchDevice(CDeviceList& list, std::u16string_view name, IDeviceScanControl& control);

  int32_t GetSize() const { return static_cast<int32_t>(items_.size()); }
  const CDeviceScanItem& GetAt(int32_t i) const { return items_[static_cast<size_t>(i)]; }

 private:
  std::vector<CDeviceScanItem> items_;
};

}  // namespace hmi::io
