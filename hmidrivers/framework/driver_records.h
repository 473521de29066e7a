// The records that the HMI's driver host and a driver library exchange in memory, and the constants that go
// with them: device and point records handed to DriverBuildCache32, the value records, text-record index list
// and string pool that DriverUpdate32 fills, and the write functions of DriverWriteNewData32.
//
// Every record lives inside one process (the host and the driver plug-in it loaded), so the records keep
// their fields and field order with native pointer sizes: a field that holds an address is a pointer. The
// value record keeps its 16 bytes: its 8-byte value field holds a double or, for a text, a pointer into the
// string pool (a native pointer fits the 8 bytes). The value field sits at offset 4 and is not aligned to 8:
// read and write it only through the accessors below.
//
// Ownership: every array and text that crosses the boundary belongs to the host. The driver copies what it
// keeps beyond a call, except the device and point record arrays, which it reads for as long as the driver
// object lives (the host keeps them alive and unchanged until DriverShutdown32 returns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hmidrv {

// An index of "none" in the framework's lists.
inline constexpr int32_t kNoIndex = -1;

// A value record with this point id carries nothing; the host skips it.
inline constexpr int32_t kSkippedPointId = 0x7FFFFFFF;

// One device as the host configured it (an array of them goes to DriverBuildCache32).
struct DriverDeviceRecord {
  const char16_t* deviceName;  // key of the device, compared without regard to case
  const char16_t* parameters;  // the device's set-up string; the driver works on a copy
  uintptr_t hostData1;         // the host's own; not read
  int32_t period;              // read period of the device's points, in ms
  int32_t pointId;             // shown in the table dump only
  int16_t protocol;            // the host's driver number; shown in the table dump only
  int16_t conditionalScan;     // non-zero on any device switches on the per-device scan check of replies
  uintptr_t hostData2;         // the host's own; not read
};

// The data types of a point record.
enum PointDataType : int16_t {
  kDataTypeDigital = 0,  // coil
  kDataTypeAnalog = 1,   // register
  kDataTypeText = 2,     // string
};

// One point as the host configured it (an array of them goes to DriverBuildCache32).
struct DriverPointRecord {
  int32_t pointId;             // comes back in value records and in DriverWriteNewData32
  const char16_t* deviceName;  // the point's device, matched without regard to case
  const char16_t* parameters;  // the point's address
  uintptr_t hostData;          // the host's own; not read
  int16_t dataType;            // PointDataType; any other value gives the point no I/O type
  int16_t stringLength;        // characters of a text point
};

// The kinds of a value record's value (the parallel type arrays of the value buffer).
enum ValueType : uint32_t {
  kValueEmpty = 0,
  kValueNumber = 1,  // an IEEE 754 double
  kValueText = 2,    // a pointer to zero-terminated UTF-16 text
};

// The 8 bytes of a value as the framework passes it around: a double or a text pointer.
struct DriverValue {
  unsigned char bytes[8] = {};

  static DriverValue Number(double number) {
    DriverValue v;
    std::memcpy(v.bytes, &number, sizeof number);
    return v;
  }
  static DriverValue Text(const char16_t* text) {
    static_assert(sizeof(const char16_t*) <= sizeof(bytes), "a text pointer fits the value field");
    DriverValue v;
    std::memcpy(v.bytes, &text, sizeof text);
    return v;
  }
  double AsNumber() const {
    double d;
    std::memcpy(&d, bytes, sizeof d);
    return d;
  }
  const char16_t* AsText() const {
    const char16_t* p;
    std::memcpy(&p, bytes, sizeof p);
    return p;
  }
};

// One value record (16 bytes): what DriverUpdate32 hands the host, and the slot layout of the driver's own
// value lists. A negative point id reports the point with the id's magnitude bad (the value is then 0.0).
struct DriverValueRecord {
  int32_t pointId;
  unsigned char value[8];  // offset 4, unaligned: a double, or a text pointer for text records
  int16_t writeCount;      // used only by the point cache; not written for the host
  int16_t reserved;

  double Number() const {
    double d;
    std::memcpy(&d, value, sizeof d);
    return d;
  }
  void SetNumber(double d) { std::memcpy(value, &d, sizeof d); }
  const char16_t* Text() const {
    const char16_t* p;
    std::memcpy(&p, value, sizeof p);
    return p;
  }
  void SetText(const char16_t* p) { std::memcpy(value, &p, sizeof p); }
  DriverValue Value() const {
    DriverValue v;
    std::memcpy(v.bytes, value, sizeof v.bytes);
    return v;
  }
  void SetValue(const DriverValue& v) { std::memcpy(value, v.bytes, sizeof value); }
};
static_assert(sizeof(DriverValueRecord) == 16, "a value record is 16 bytes");
static_assert(offsetof(DriverValueRecord, value) == 4, "the value sits at offset 4");
static_assert(offsetof(DriverValueRecord, writeCount) == 12, "the write counter follows the value");

// The write functions of DriverWriteNewData32 (the host's tag kinds).
enum WriteFunction : int32_t {
  XJ_COIL_WRITE = 0,      // the value points at one byte: 0 off, non-zero on
  XJ_REGISTER_WRITE = 1,  // the value points at an IEEE 754 double
  XJ_STRING_WRITE = 2,    // the value points at a pointer to the text (a const char16_t*)
};

// The I/O types that the scheduler gives the points of each data type, and the driver kinds of written
// points (the I/O type with bit 7 set).
enum IoType : int32_t {
  kIoTypeNone = 0,
  kIoTypeCoil = 1,
  kIoTypeRegister = 2,
  kIoTypeString = 3,
};
inline constexpr int32_t kDriverKindFlag = 0x80;
inline constexpr int32_t kDriverKindCoil = kDriverKindFlag | kIoTypeCoil;          // 129
inline constexpr int32_t kDriverKindRegister = kDriverKindFlag | kIoTypeRegister;  // 130
inline constexpr int32_t kDriverKindString = kDriverKindFlag | kIoTypeString;      // 131

// The driver kind of a write function; -1 for a function other than 0, 1 and 2.
constexpr int32_t DriverKindFromWriteFunction(int32_t function) {
  switch (function) {
    case XJ_COIL_WRITE:
      return kDriverKindCoil;
    case XJ_REGISTER_WRITE:
      return kDriverKindRegister;
    case XJ_STRING_WRITE:
      return kDriverKindString;
    default:
      return -1;
  }
}
// The I/O type of a driver kind or I/O type word (its low seven bits).
constexpr int32_t IoTypeOf(int32_t kindOrIoType) { return kindOrIoType & 0x7F; }
// The I/O type that the scheduler gives a point of a data type; kIoTypeNone for an unknown data type.
constexpr int32_t IoTypeOfDataType(int32_t dataType) {
  switch (dataType) {
    case kDataTypeDigital:
      return kIoTypeCoil;
    case kDataTypeAnalog:
      return kIoTypeRegister;
    case kDataTypeText:
      return kIoTypeString;
    default:
      return kIoTypeNone;
  }
}

// Finds the point record with `pointId` in `points[0..count)`: searches from `*searchFrom` to the end, then
// from 0 up to it, and stores the index of a hit back into `*searchFrom` so that a caller that looks up
// points in table order finds each next one at once. The cursor belongs to the caller (one per search
// sequence; null starts at 0 and remembers nothing), so searches on several threads or tables never share
// one. Answers the index, or kNoIndex.
int32_t FindPointRecord(const DriverPointRecord* points, int32_t count, int32_t pointId,
                        int32_t* searchFrom = nullptr);

}  // namespace hmidrv
