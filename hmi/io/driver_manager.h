// The driver list of the project (Driver.txt) and the HMI's one driver manager.
//
// Driver.txt, in the project folder, read through CProjectFile (text or binary form): format version (int,
// not checked), entry count n (int), then n entries of name (string), driver id (int), init string
// (string), setup sub-path (string). A file that ends before its n entries, or says a negative count, is
// reported (text 11762) naming the file, the entry and the field; the entries read whole before the fault
// are kept.
//
// The manager creates one driver object per listed driver that some device uses, hands each its run of
// the device table and its point list, initialises them, and routes scans, writes and settings to them by
// driver id or device name. Everything runs on the GUI thread; the manager has no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/io/driver_binding.h"

namespace hmi::io {

// One entry of Driver.txt.
struct DriverListEntry {
  std::u16string name;
  int32_t driverId = 0;
  std::u16string initString;
  std::u16string setupPath;
};

// Reads Driver.txt of the project folder (or `path` when given: a panel path). Frees the previous list
// first. False when the file is missing (an empty list) or faulty (an empty list; `error` names the file,
// the entry, the field and the value).
bool LoadDriverList(std::u16string_view path = {}, std::u16string* error = nullptr);
// Empties the list.
void FreeDriverList();
bool IsDriverListLoaded();
int32_t GetDriverCount();
// The ids in file order (GetDriverCount() of them).
const int32_t* GetDriverIds();
const std::vector<DriverListEntry>& GetDriverList();
// The name of the id's first entry; an empty text when the id is not listed. Copies at most capacity - 1
// characters and a zero.
void GetDriverName(int32_t driverId, char16_t* buffer, size_t capacity);
std::u16string GetDriverName(int32_t driverId);
// The init string / setup sub-path of the id's last entry; the buffer is left unchanged when the id is not
// listed. False then.
bool GetDriverInitString(int32_t driverId, char16_t* buffer, size_t capacity);
bool GetDriverSetupPath(int32_t driverId, char16_t* buffer, size_t capacity);
bool GetDriverInitString(int32_t driverId, std::u16string* out);
bool GetDriverSetupPath(int32_t driverId, std::u16string* out);

// The statistics the manager adds the drivers' read and write counts to.
struct DriverStatistics {
  int64_t reads = 0;
  int64_t writes = 0;
};

// What the manager asks of the integrated OPC driver (id 410) beyond a driver's operations. The driver
// object of id 410 implements it besides CDriver; a driver 410 without it is treated as having neither.
class IIntegratedDriver {
 public:
  virtual ~IIntegratedDriver() = default;
  // Activates (true) or deactivates one point of the device (or server item) `name`; the driver's result.
  virtual int32_t SetOPCItemState(const char16_t* name, int32_t pointId, bool active) = 0;
  // Starts the driver's groups: 1 once they have started (only once for the whole run), else 0.
  virtual int32_t StartGroups() = 0;
};

class CDriverManager {
 public:
  // Makes the driver object for a driver id other than the integrated OPC driver's: (id, name, path).
  using DriverFactory = std::function<std::unique_ptr<CDriver>(int32_t, std::u16string_view, std::u16string_view)>;
  // Makes the integrated OPC driver (id 410); none until its host installs one.
  using OpcDriverFactory = std::function<std::unique_ptr<CDriver>(int32_t, std::u16string_view, uintptr_t)>;

  CDriverManager() = default;
  ~CDriverManager();  // DeleteAll
  CDriverManager(const CDriverManager&) = delete;
  CDriverManager& operator=(const CDriverManager&) = delete;

  // The process's one manager.
  static CDriverManager& Instance();

  // Creates, hands out and initialises the drivers. Always 1.
  int32_t Start(uintptr_t callerWindow, int32_t driverCount, int32_t deviceCount, DriverDeviceRecord* devices,
                const int32_t* pointCounts, DriverPointRecord* const* pointLists);
  void CreateDriver(int32_t driverId, std::u16string_view name);
  CDriver* FindDriver(int32_t driverId) const;
  // Index of the first device record whose name equals `deviceName` without regard to case; -1 when none.
  int32_t FindDeviceIndex(const char16_t* deviceName) const;
  void InitAll();
  // 1 when every driver shut down (and was deleted), else 0; the ones that did not stay for a later call.
  int32_t ShutdownAll();
  void DeleteAll();

  int32_t SetScan(const char16_t* deviceName);
  int32_t ResetScan(const char16_t* deviceName);
  int32_t ChangeDeviceParams(const char16_t* deviceName, const char16_t* parameters);
  int32_t GetLogSettings(int32_t driverId, int32_t* a, int32_t* b, int32_t* c);
  int32_t SetLogSettings(int32_t driverId, int32_t a, int32_t b, int32_t c);
  void GatherMetrics(DriverStatistics* statistics);
  // The integrated driver's answer for switching one point of device `deviceName` (the device name when the
  // device record's conditional-scan word is 1, else `secondName`); 0 when the device has no enabled
  // integrated driver.
  int32_t SetPointActive(const char16_t* deviceName, const char16_t* secondName, int32_t pointId, int32_t active);
  // The integrated driver's one-time start; 0 when there is no enabled integrated driver.
  int32_t StartIntegratedDriver();

  bool HasDrivers() const { return hasDrivers_ != 0; }
  uintptr_t CallerWindow() const { return callerWindow_; }
  int32_t DeviceCount() const { return deviceCount_; }
  int32_t DriverCount() const { return driverCount_; }
  DriverDeviceRecord* DeviceTable() const { return devices_; }
  const std::map<int32_t, std::unique_ptr<CDriver>>& Drivers() const { return drivers_; }

  // The driver file of an id: the first file of the program folder's "Drivers" folder whose name matches
  // "KDV<id, five digits>*.*"; without a match the search pattern itself (which then does not exist).
  static std::u16string FindDriverFile(int32_t driverId);
  // The folder searched instead of the program folder's "Drivers" (a panel path ending in '\'); empty
  // restores the default. Tests.
  static void SetDriverFolderForTests(std::u16string_view folder);
  // Replaces how driver objects are made (tests); null restores CDriver.
  void SetDriverFactory(DriverFactory factory) { factory_ = std::move(factory); }
  void SetOpcDriverFactory(OpcDriverFactory factory) { opcFactory_ = std::move(factory); }

 private:
  void HandOutRecords();
  CDriver* DriverOfDevice(const char16_t* deviceName) const;

  int32_t hasDrivers_ = 0;
  uintptr_t callerWindow_ = 0;
  int32_t deviceCount_ = 0;
  int32_t driverCount_ = 0;
  DriverDeviceRecord* devices_ = nullptr;
  const int32_t* pointCounts_ = nullptr;
  DriverPointRecord* const* pointLists_ = nullptr;
  // Keyed by id; initialisation, updates and shut-down follow the key order.
  std::map<int32_t, std::unique_ptr<CDriver>> drivers_;
  DriverFactory factory_;
  OpcDriverFactory opcFactory_;
};

}  // namespace hmi::io
