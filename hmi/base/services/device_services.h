// What the HMI needs of the I/O devices and the driver host. The base
// classes answer as a project without devices.
#pragma once

#include <cstdint>

namespace hmi {

class CTag;
union DeviceValue;  // main_frame_writes.h
namespace io {
struct DriverStatistics;  // hmi/io/driver_manager.h
}

// The program-wide part of the driver host (the driver manager itself is hmi::io::CDriverManager).
// The loaded drivers' read and write counts that the tick adds every 50th tick (the profiler's driver
// figures).
io::DriverStatistics& ProfilerDriverStatistics();
// Frees what the driver host keeps for the whole program: the driver objects that are left and the driver
// list (program clean-up, after the main window has stopped the drivers).
void FreeDriverHost();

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
