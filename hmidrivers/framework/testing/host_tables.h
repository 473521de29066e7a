// The device and point tables a host hands to a driver's cache build, described shortly by tests: the
// records point into texts that the tables own, so the tables live as long as the driver uses them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hmidrivers/framework/driver_records.h"

namespace hmidrv::testing {

struct TestDeviceSpec {
  std::u16string name;
  std::u16string parameters;
  int32_t period = 100;
  int16_t conditionalScan = 0;
};

struct TestPointSpec {
  int32_t pointId = 0;
  std::u16string device;
  std::u16string address;
  int16_t dataType = kDataTypeAnalog;
  int16_t stringLength = 0;
};

class HostTables {
 public:
  HostTables() = default;
  HostTables(std::vector<TestDeviceSpec> devices, std::vector<TestPointSpec> points) {
    Assign(std::move(devices), std::move(points));
  }
  // The records point into the specs: no copies.
  HostTables(const HostTables&) = delete;
  HostTables& operator=(const HostTables&) = delete;

  void Assign(std::vector<TestDeviceSpec> devices, std::vector<TestPointSpec> points) {
    deviceSpecs_ = std::move(devices);
    pointSpecs_ = std::move(points);
    devices_.clear();
    points_.clear();
    for (const TestDeviceSpec& d : deviceSpecs_) {
      DriverDeviceRecord r{};
      r.deviceName = d.name.c_str();
      r.parameters = d.parameters.c_str();
      r.period = d.period;
      r.protocol = 303;
      r.conditionalScan = d.conditionalScan;
      devices_.push_back(r);
    }
    for (const TestPointSpec& p : pointSpecs_) {
      DriverPointRecord r{};
      r.pointId = p.pointId;
      r.deviceName = p.device.c_str();
      r.parameters = p.address.c_str();
      r.dataType = p.dataType;
      r.stringLength = p.stringLength;
      points_.push_back(r);
    }
  }

  int32_t deviceCount() const { return static_cast<int32_t>(devices_.size()); }
  int32_t pointCount() const { return static_cast<int32_t>(points_.size()); }
  const DriverDeviceRecord* devices() const { return devices_.data(); }
  const DriverPointRecord* points() const { return points_.data(); }
  DriverDeviceRecord* devices() { return devices_.data(); }
  DriverPointRecord* points() { return points_.data(); }
  const std::vector<TestDeviceSpec>& deviceSpecs() const { return deviceSpecs_; }
  const std::vector<TestPointSpec>& pointSpecs() const { return pointSpecs_; }

 private:
  std::vector<TestDeviceSpec> deviceSpecs_;
  std::vector<TestPointSpec> pointSpecs_;
  std::vector<DriverDeviceRecord> devices_;
  std::vector<DriverPointRecord> points_;
};

}  // namespace hmidrv::testing
