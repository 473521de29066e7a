// The HMI driver interface of the control-link plug-in KDV00303: the exports the HMI's driver host binds by
// name, in the order the host calls them, and their function types for a host that binds them at run time.
// The records these exports pass are in hmidrivers/framework/driver_records.h.
//
// BOOL results are 32-bit integers, 1 success and 0 failure; texts are zero-terminated UTF-16. Every export
// is called from one host thread at a time.
#pragma once

#include <cstdint>

#include "hmidrivers/framework/driver_records.h"
#include "platform/module/exports.h"

extern "C" {

// Bit 0 set: the host may use this library.
QZ_EXPORT uint32_t DriverSupport32();
QZ_EXPORT int32_t DDKSetup32(const char16_t* settingsPath, int32_t callerFlag);
QZ_EXPORT void DriverSetCallerHandle(uintptr_t window);
QZ_EXPORT void DriverSetLoggingLocation(const char16_t* folder);
QZ_EXPORT int32_t DriverInit32(const char16_t* parameters);
QZ_EXPORT int32_t DriverBuildCache32(int32_t deviceCount, const hmidrv::DriverDeviceRecord* devices,
                                     int32_t pointCount, const hmidrv::DriverPointRecord* points);
QZ_EXPORT int32_t DriverUpdate32(uint32_t now, hmidrv::DriverValueRecord* records, int32_t* textIndexList,
                                 int32_t capacity, char16_t* pool, int32_t poolCapacity);
QZ_EXPORT void DriverWriteNewData32(const char16_t* device, const char16_t* address, const void* value,
                                    int32_t function, int32_t length, int32_t pointId);
QZ_EXPORT int32_t DriverSetScan32(const char16_t* device);
QZ_EXPORT int32_t DriverResetScan32(const char16_t* device);
QZ_EXPORT void DriverGetLogSettings(int32_t* level, int32_t* detail, int32_t* fileLogging);
QZ_EXPORT void DriverSetLogSettings(int32_t level, int32_t detail, int32_t fileLogging);
QZ_EXPORT int32_t DriverShutdown32();
QZ_EXPORT int32_t DriverIOReset32();
QZ_EXPORT void DriverMonitorDriver32(int32_t level, int32_t diagnosticsWindow, int32_t fileLogging);
QZ_EXPORT void DriverSetPointScan32(uint32_t a, uint32_t b);
QZ_EXPORT void DriverResetPointScan32(uint32_t a, uint32_t b);

}  // extern "C"

namespace kdv {

// The file name the host loads the plug-in by.
inline constexpr const char16_t* kPluginFileName = u"KDV00303.dll";

using DriverSupport32Fn = uint32_t (*)();
using DDKSetup32Fn = int32_t (*)(const char16_t*, int32_t);
using DriverSetCallerHandleFn = void (*)(uintptr_t);
using DriverSetLoggingLocationFn = void (*)(const char16_t*);
using DriverInit32Fn = int32_t (*)(const char16_t*);
using DriverBuildCache32Fn = int32_t (*)(int32_t, const hmidrv::DriverDeviceRecord*, int32_t,
                                         const hmidrv::DriverPointRecord*);
using DriverUpdate32Fn = int32_t (*)(uint32_t, hmidrv::DriverValueRecord*, int32_t*, int32_t, char16_t*, int32_t);
using DriverWriteNewData32Fn = void (*)(const char16_t*, const char16_t*, const void*, int32_t, int32_t, int32_t);
using DriverSetScan32Fn = int32_t (*)(const char16_t*);
using DriverResetScan32Fn = int32_t (*)(const char16_t*);
using DriverGetLogSettingsFn = void (*)(int32_t*, int32_t*, int32_t*);
using DriverSetLogSettingsFn = void (*)(int32_t, int32_t, int32_t);
using DriverShutdown32Fn = int32_t (*)();
using DriverIOReset32Fn = int32_t (*)();
using DriverMonitorDriver32Fn = void (*)(int32_t, int32_t, int32_t);
using DriverSetPointScan32Fn = void (*)(uint32_t, uint32_t);
using DriverResetPointScan32Fn = void (*)(uint32_t, uint32_t);

}  // namespace kdv
