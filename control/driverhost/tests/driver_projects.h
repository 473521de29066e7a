// The projects of the driver host's tests, as descriptions of the run-file generator (tools/runfile): the
// variables the drivers are bound to and the drivers with their records. The build writes every project
// of DriverProjects() and the generator's negative fixtures once (driver_projects_writer.cpp); a test
// loads a project by its description (DriverHostFixture::Load), which must be one of the list.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace control::drivertest {

// Little-endian record bytes as hex: each value a u32.
inline std::string Words(std::initializer_list<uint32_t> words) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; ++b) {
      const uint8_t byte = static_cast<uint8_t>(w >> (8 * b));
      out += digits[byte >> 4];
      out += digits[byte & 15];
    }
  }
  return out;
}

// The variables the drivers are bound to.
inline constexpr char kVariables[] = R"("variables": [
  {"name": "In1", "type": "DInt", "attribute": 1},
  {"name": "Out1", "type": "DInt", "attribute": 2, "init": 5},
  {"name": "Level", "type": "DReal", "attribute": 1},
  {"name": "Lamp", "type": "Bool", "attribute": 2},
  {"name": "Arr", "type": "DInt", "dims": [10]},
  {"name": "Grid", "type": "DInt", "dims": [2, 3], "attribute": 1},
  {"name": "T1", "type": "Timer", "attribute": 2}
])";

struct Record {
  uint32_t level;
  std::string ref;   // JSON of the reference
  std::string data;  // hex
};

inline std::string Driver(int number, const std::string& name, const std::vector<Record>& records,
                          int version = 3) {
  std::string out = "{\"number\": " + std::to_string(number) + ", \"name\": \"" + name +
                    "\", \"version\": " + std::to_string(version) + ", \"records\": [";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"level\": " + std::to_string(records[i].level) + ", \"ref\": " + records[i].ref + ", \"data\": \"" +
           records[i].data + "\"}";
  }
  return out + "]}";
}

inline std::string Project(const std::vector<std::string>& drivers) {
  std::string out = std::string("{") + kVariables + ", \"drivers\": [";
  for (size_t i = 0; i < drivers.size(); ++i) out += (i > 0 ? ", " : "") + drivers[i];
  return out + "]}";
}

// Points: direction 0 input / 1 output, offset into the image, form 0 DInt, 1 DReal, 2 Bool bits, 3 word.
inline std::string Point(uint32_t direction, uint32_t offset, uint32_t form, uint32_t mask = 0) {
  return Words({20, direction, offset, form, mask});
}

inline const std::string kNone = R"({"none": true})";

// Driver A: a device, three points, records of levels 2 and 3, a constant, an array element and a 2D
// element; driver B (number 3): a device, a DReal input and a Bool output.
inline const std::vector<Record> kRecordsA = {
    {0, kNone, Words({8, 0x11})},
    {1, R"({"var": "In1"})", Point(0, 0, 0)},
    {1, R"({"var": "Out1"})", Words({24, 1, 0, 0, 0, 0xAABB})},  // larger than the announced 20 bytes
    {2, kNone, Words({12, 2, 2})},
    {3, kNone, Words({12, 3, 3})},
    {1, R"({"const": 7})", Words({4})},
    {1, R"({"element": ["Arr", 3]})", Point(1, 8, 0)},
    {1, R"({"array": ["Grid", [1, 2]]})", Point(0, 8, 0)},
};
inline const std::vector<Record> kRecordsB = {
    {0, kNone, Words({8, 0x22})},
    {1, R"({"var": "Level"})", Point(0, 16, 1)},
    {1, R"({"var": "Lamp"})", Point(1, 4, 2, 0x04)},
};

inline std::string DriverA(const std::vector<Record>& records = kRecordsA) {
  return Driver(1, "C:\\\\Engineering\\\\Drivers\\\\qzdrv_test_a.dll", records);
}
inline std::string DriverB() { return Driver(3, "qzdrv_test_b.dll", kRecordsB); }

// Every reference kind, bound on level 2 (where the driver only logs them): a constant, a member, an
// element outside its array, an array, an id without a variable and a whole Timer.
inline const std::vector<Record> kReferenceKindRecords = {
    {0, kNone, Words({8, 1})},
    {2, R"({"const": -7})", Words({12, 0, 0})},
    {2, R"({"member": ["T1", 0]})", Words({12, 0, 0})},
    {2, R"({"element": ["Arr", 10]})", Words({12, 0, 0})},  // outside the array: no element
    {2, R"({"array": ["Arr", [9]]})", Words({12, 0, 0})},
    {2, R"({"var": 4095})", Words({12, 0, 0})},  // an id without a variable
    {2, R"({"var": "T1"})", Words({12, 0, 0})},
};

// A driver of its own file name with one device record.
inline std::string OneDeviceDriver(int number, const std::string& name) {
  return Driver(number, name, {{0, kNone, Words({8, 1})}});
}

// The variables of the runtime callback table's tests (no drivers).
inline constexpr char kCallbackProject[] = R"({"variables": [
      {"name": "Count", "type": "DInt", "init": 3},
      {"name": "Ten", "type": "DInt", "dims": [10], "init": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]},
      {"name": "Msg", "type": "String", "max_len": 40, "init": "hello"},
      {"name": "Free", "type": "String"},
      {"name": "Real", "type": "DReal", "init": 1.5},
      {"name": "Flag", "type": "Bool"},
      {"name": "T1", "type": "Timer"},
      {"name": "Grid", "type": "DReal", "dims": [2, 3]}
    ]})";

struct NamedProject {
  const char* name;  // <name>.json and <name>/qzControl.run in the build's folder
  std::string description;
};

// Every project the tests load, and the projects of the fuzz target's seeds. "driver-a" is also the base
// of the negative fixtures (fixtures/<fixture>.run, with what the generator said about it in
// fixtures/<fixture>.log).
inline std::vector<NamedProject> DriverProjects() {
  return {
      {"two-drivers", Project({DriverA(), DriverB()})},
      {"driver-a", Project({DriverA()})},
      {"reference-kinds", Project({DriverA(kReferenceKindRecords)})},
      {"no-records", Project({DriverA({})})},
      {"version-2-data", Project({Driver(1, "qzdrv_test_a.dll", kRecordsA, 2)})},
      {"minimal-driver", Project({OneDeviceDriver(2, "qzdrv_test_minimal.dll")})},
      {"nameless-driver", Project({OneDeviceDriver(1, "qzdrv_test_nameless.dll")})},
      {"missing-driver", Project({OneDeviceDriver(1, "no_such_driver.dll")})},
      {"callbacks", kCallbackProject},
      {"seed-reference-kinds", Project({DriverA({{0, kNone, Words({8, 1})},
                                                 {2, R"({"const": -7})", Words({12, 0, 0})},
                                                 {2, R"({"member": ["T1", 0]})", Words({12, 0, 0})},
                                                 {2, R"({"array": ["Grid", [1, 2]]})", Words({12, 0, 0})},
                                                 {2, R"({"var": "T1"})", Words({12, 0, 0})}})})},
  };
}

}  // namespace control::drivertest
