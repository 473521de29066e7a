// What the HMI needs of the I/O devices and the driver host. The base
// classes answer as a project without devices.
#pragma once

#include <cstdint>

namespace hmi {

class CProfiler;
class CTag;
union DeviceValue;  // main_frame_writes.h

// The one driver manager of the process.
class CDriverManager {
 public:
  static CDriverManager& Instance();

  // Adds each loaded driver's read and write counts to the profiler.
  void CollectStatistics(CProfiler* profiler) {}
  // 1 and the driver's log settings when it is loaded and has both log
  // exports; otherwise 0 and the three values 0.
  int32_t GetLogSettings(int32_t driverId, int32_t* level, int32_t* switchA, int32_t* switchB);
  int32_t SetLogSettings(int32_t driverId, int32_t level, int32_t switchA, int32_t switchB) { return 0; }
  // Frees the driver host's table of device records.
  void FreeDeviceTable() {}
};

// The main window's device members.
class IDeviceServices {
 public:
  virtual ~IDeviceServices() = default;
  virtual void LoadDevices() {}
  virtual bool BuildDeviceScanLists() { return true; }
  virtual void CreateDeviceScan() {}
  virtual void StartIO() {}
  // False while the drivers are not shut down yet.
  virtual bool StopIO() { return true; }
  virtual void ReadDriverValues() {}
  virtual void FlushPendingDeviceWrites() {}
  virtual void TriggerDevice(int32_t pointId, int32_t position) {}
  // Hands a write of the tag's device value (8 bytes: digital byte, raw double or the tag's write
  // buffer) to the driver host.
  virtual void WriteTagToDevice(CTag& tag, const DeviceValue& value) {}
  // Stops and frees the devices and drivers (module clean-up).
  virtual void Shutdown() {}
};

}  // namespace hmi
