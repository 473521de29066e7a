// Tests: the state of the fake driver plug-ins (fake_driver_plugin.cpp). The test loads the plug-in file
// itself as well, takes this record through the export FakeDriverState, and scripts the answers before the
// host calls.
#pragma once

#include <cstdint>

namespace hmi::io::testing {

struct FakeDriverState {
  uint32_t support = 1;
  int32_t setupResult = 1;
  int32_t initResult = 1;
  int32_t buildResult = 1;
  int32_t updateAnswer = 0;     // what DriverUpdate32 returns
  int32_t updateRecords = 0;    // how many records it writes (at most the capacity it is given)
  int32_t faultIn = 0;          // 1: DriverUpdate32 dereferences null; 2: DriverSetScan32 throws
  int32_t shutdownCalls = 0;
  int32_t ioResetCalls = 0;
  int32_t deviceCount = -1;
  int32_t pointCount = -1;
  int32_t capacity = 0;
  int32_t poolChars = 0;
  uintptr_t callerHandle = 0;
  int32_t logSettings[3] = {0, 0, 0};
  int32_t readMetrics = 0;
  int32_t writeMetrics = 0;
  char16_t setupPath[260] = {};
  char16_t initString[260] = {};
  char16_t loggingLocation[16] = {};
  char16_t scanDevice[64] = {};
  char16_t changedParams[64] = {};
  char16_t written[1024] = {};  // the text of the last string write
  int32_t writtenLength = -1;   // its length as the driver saw it
  double writtenNumber = 0;
  int32_t writtenFunction = -1;
  int32_t writtenPointId = 0;
  int32_t calls = 0;  // order check: bumped by every export
  int32_t setupOrder = 0, callerOrder = 0, loggingOrder = 0, initOrder = 0, buildOrder = 0;
};

using FakeDriverStateFn = FakeDriverState* (*)();

}  // namespace hmi::io::testing
