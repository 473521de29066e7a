// A scripted driver plug-in for the host's tests. FAKE_DRIVER_NO_IORESET leaves out DriverIOReset32;
// FAKE_DRIVER_NO_OPTIONAL leaves out every optional export.
#include <cstdint>
#include <stdexcept>

#include "hmi/io/fake_driver_testing.h"
#include "hmidrivers/framework/driver_records.h"
#include "platform/module/exports.h"

using hmi::io::testing::FakeDriverState;

namespace {

// Plays a driver whose answers a test scripts and whose calls it can inspect afterwards. Test and
// exports share this one state: the test fills in results and faults, the host calls the driver
// functions, and these store their arguments here. The setup, init, cache, caller-handle and
// logging-location calls also draw numbers from a common counter, so their order can be compared.
FakeDriverState g_state;

// Cuts the text to capacity - 1 characters plus the terminator, while `length` reports the full
// length: 20 characters into a capacity of 16 store 15 and report 20. A null source gives an empty
// text and length 0. The capacity must be at least 1, as the terminator is written in any case.
void CopyText(char16_t* to, int32_t capacity, const char16_t* from, int32_t* length = nullptr) {
  int32_t n = 0;
  while (from && from[n] != 0) ++n;
  if (length) *length = n;
  int32_t i = 0;
  for (; from && i < n && i < capacity - 1; ++i) to[i] = from[i];
  to[i] = 0;
}

}  // namespace

QZ_EXPORT_C FakeDriverState* FakeDriverStateOf() { return &g_state; }

QZ_EXPORT_C uint32_t DriverSupport32() { return g_state.support; }
QZ_EXPORT_C int32_t DDKSetup32(const char16_t* path, int32_t) {
  g_state.setupOrder = ++g_state.calls;
  CopyText(g_state.setupPath, 260, path);
  return g_state.setupResult;
}
QZ_EXPORT_C int32_t DriverInit32(const char16_t* init) {
  g_state.initOrder = ++g_state.calls;
  CopyText(g_state.initString, 260, init);
  return g_state.initResult;
}
// Only the two counts are kept; the records are not looked at.
QZ_EXPORT_C int32_t DriverBuildCache32(int32_t deviceCount, const hmidrv::DriverDeviceRecord*, int32_t pointCount,
                                       const hmidrv::DriverPointRecord*) {
  g_state.buildOrder = ++g_state.calls;
  g_state.deviceCount = deviceCount;
  g_state.pointCount = pointCount;
  return g_state.buildResult;
}
QZ_EXPORT_C int32_t DriverUpdate32(uint32_t, hmidrv::DriverValueRecord* records, int32_t* textIndexes,
                                   int32_t capacity, char16_t* pool, int32_t poolChars) {
  // Fault 1 reads through a null pointer before any output is touched; volatile keeps the read
  // from being dropped as unused.
  if (g_state.faultIn == 1) {
    volatile int* bad = nullptr;
    return *bad;
  }
  g_state.capacity = capacity;
  g_state.poolChars = poolChars;
  // Never more records than the host has room for. With updateRecords 3 and enough capacity the
  // points are 1, 2, 3 with the numbers 0, 0.5 and 1.
  int32_t n = g_state.updateRecords < capacity ? g_state.updateRecords : capacity;
  for (int32_t i = 0; i < n; ++i) {
    records[i].pointId = i + 1;
    records[i].SetNumber(i * 0.5);
  }
  // "ok" and its terminator need three characters in the pool; with fewer, record 0 keeps its
  // number.
  if (n > 0 && poolChars > 2) {
    pool[0] = u'o';
    pool[1] = u'k';
    pool[2] = 0;
    records[0].SetText(pool);
    textIndexes[0] = 0;
    textIndexes[1] = -1;
  }
  return g_state.updateAnswer;
}
// The function code decides what `value` points to: a text pointer, a double, or otherwise a
// single byte. Reading it as the wrong type would give garbage, so the code is compared first.
QZ_EXPORT_C void DriverWriteNewData32(const char16_t*, const char16_t*, const void* value, int32_t function,
                                      int32_t, int32_t pointId) {
  g_state.writtenFunction = function;
  g_state.writtenPointId = pointId;
  if (function == hmidrv::XJ_STRING_WRITE) {
    CopyText(g_state.written, 1024, *static_cast<const char16_t* const*>(value), &g_state.writtenLength);
  } else if (function == hmidrv::XJ_REGISTER_WRITE) {
    g_state.writtenNumber = *static_cast<const double*>(value);
  } else {
    g_state.writtenNumber = *static_cast<const unsigned char*>(value);
  }
}
QZ_EXPORT_C int32_t DriverSetScan32(const char16_t* device) {
  // Fault 2 throws before the device name is stored, so scanDevice keeps its earlier text.
  if (g_state.faultIn == 2) throw std::runtime_error("scan table broken");
  CopyText(g_state.scanDevice, 64, device);
  return 7;
}
// Shares scanDevice with DriverSetScan32; the answers 7 and 8 tell the two calls apart.
QZ_EXPORT_C int32_t DriverResetScan32(const char16_t* device) {
  CopyText(g_state.scanDevice, 64, device);
  return 8;
}
QZ_EXPORT_C int32_t DriverShutdown32() { return ++g_state.shutdownCalls; }
#ifndef FAKE_DRIVER_NO_IORESET
QZ_EXPORT_C int32_t DriverIOReset32() { return ++g_state.ioResetCalls; }
#endif

#ifndef FAKE_DRIVER_NO_OPTIONAL
QZ_EXPORT_C void DriverSetCallerHandle(uintptr_t window) {
  g_state.callerOrder = ++g_state.calls;
  g_state.callerHandle = window;
}
// Keeps at most 15 characters of the folder.
QZ_EXPORT_C void DriverSetLoggingLocation(const char16_t* folder) {
  g_state.loggingOrder = ++g_state.calls;
  CopyText(g_state.loggingLocation, 16, folder);
}
QZ_EXPORT_C void DriverGetLogSettings(int32_t* a, int32_t* b, int32_t* c) {
  *a = g_state.logSettings[0];
  *b = g_state.logSettings[1];
  *c = g_state.logSettings[2];
}
// The getter above hands back what is stored here.
QZ_EXPORT_C void DriverSetLogSettings(int32_t a, int32_t b, int32_t c) {
  g_state.logSettings[0] = a;
  g_state.logSettings[1] = b;
  g_state.logSettings[2] = c;
}
QZ_EXPORT_C int32_t DriverIOChangeDeviceParams(const char16_t*, const char16_t* params, const char16_t*) {
  CopyText(g_state.changedParams, 64, params);
  return 5;
}
QZ_EXPORT_C int32_t DriverGetReadMetrics() { return g_state.readMetrics; }
QZ_EXPORT_C int32_t DriverGetWriteMetrics() { return g_state.writeMetrics; }
#else
// Only the getter of the log settings: the host reports no log settings without the setter.
QZ_EXPORT_C void DriverGetLogSettings(int32_t* a, int32_t* b, int32_t* c) { *a = *b = *c = 9; }
#endif
