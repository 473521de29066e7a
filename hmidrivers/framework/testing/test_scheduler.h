// A test scheduler for the driver framework: points are addressed "W<n>" (16-bit word n of the device),
// every run of up to RunLength() points of one device becomes one read request whose reply holds the words
// of the run, little-endian and signed, from the run's first word on.
#pragma once

#include <atomic>
#include <cstdint>

#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/scheduler.h"

namespace hmidrv::testing {

class TestDeviceDetail : public TDeviceDetail {};

class TestAddressDetail : public TAddressDetail {
 public:
  explicit TestAddressDetail(int32_t word) : word(word) {}
  bool IsBefore(const TAddressDetail& other) const override {
    return word < static_cast<const TestAddressDetail&>(other).word;
  }
  int32_t word;
};

// What a read packet of the test scheduler holds (packet mode 1: a plain buffer).
struct TestReadPacket {
  int32_t firstWord;
  int32_t wordCount;
};
// What a write packet holds.
struct TestWritePacket {
  int32_t word;
  int32_t ioType;
  double value;
};

class TestScheduler : public TScheduler {
 public:
  // Points per read request (at least 1); applies to schedulers made afterwards.
  static void SetRunLength(int32_t points);
  static int32_t RunLength();

  bool CanGroup(int32_t first, int32_t candidate) override;
  bool CanExtendRun(int32_t first, int32_t candidate, int32_t size) override;
  int32_t GetRunSize(int32_t first, int32_t last) override;
  void AddEntryMapping(int32_t requestIndex, int32_t first, int32_t entry, int32_t last) override;
  TDeviceDetail* DeviceDetailFactory(const char16_t* deviceParameters) override;
  TAddressDetail* AddressDetailFactory(TDeviceDetail* device, const char16_t* pointParameters, int32_t ioType,
                                       int32_t stringLength) override;
  bool WritePacketFactory(TAddressDetail* detail, TPacket* packet, int32_t count, int32_t ioType,
                          const void* value) override;
  bool ReadPacketFactory(int32_t first, int32_t last, TPacket* packet, int32_t size) override;

 private:
  int32_t WordOf(int32_t entry);
  int32_t runLength_ = RunLength();
};

// Parses "W<n>" (case-insensitive W); -1 when the text is not such an address.
int32_t ParseWordAddress(const char16_t* text);

// The factory hook for the driver's reset.
TScheduler* CreateTestScheduler();
// A plain point cache, for the reset's factory hook.
TCache* CreateTestCache();

}  // namespace hmidrv::testing
