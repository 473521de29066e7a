/* The exports of a control I/O driver plug-in, as the control runtime's driver host binds and calls them.
 *
 * A driver is one shared object in the "drivers" folder beside the control runtime's program. The host
 * binds its exports by name: the thirteen below marked required must all be there, SetPlatform and
 * SetDriverCallbacks may be missing. Every export returns 0 for success and an error code otherwise;
 * GetErrorStr turns a code into the driver's text.
 *
 * The order of the host's calls per load: SetPlatform (5), SetDriverCallbacks, EnumDriverLevels for level
 * 0, 1, ... until it answers non-zero, ClearRegistry once, RegisterLevel once per configuration record in
 * file order; when the controller starts: Initialize (once per load) and StartScan; every scan: ReadIO
 * before and WriteIO after the logic; StopScan when the controller stops. Unloading calls no export.
 *
 * RegisterLevel results: 0 accepted; 550-599 and 900-999 warnings (loading goes on); anything else refuses
 * the record and stops the load with the driver's text for the code.
 *
 * Plain C declarations, shared by the host and the drivers. */
#ifndef QZ_CONTROL_IO_DRIVER_EXPORTS_H
#define QZ_CONTROL_IO_DRIVER_EXPORTS_H

#include <stdint.h>

#include "control/driverhost/runtime_callbacks.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The platform id that SetPlatform receives. */
#define IO_DRIVER_PLATFORM_ID 5u
/* Configuration levels the host keeps a record buffer for. */
#define IO_DRIVER_MAX_LEVELS 10u
/* Capacities, in characters, of the text buffers the host hands out. */
#define IO_DRIVER_ERROR_TEXT_SIZE 256u
#define IO_DRIVER_LEVEL_NAME_SIZE 260u

/* What EnumDriverLevels fills for one level: word 0 is the caller's, word 1 the size in bytes of one
 * configuration record of the level (the only word the runtime reads), words 2-7 describe the level to
 * the engineering tool. */
typedef struct DriverLevelInfo {
  uint32_t words[8];
} DriverLevelInfo;

/* The usage code handed with a constant reference, and with an array element whose variable has none. */
#define IO_DRIVER_USAGE_CONSTANT 3u
#define IO_DRIVER_USAGE_ELEMENT_DEFAULT 4u

/* RegisterLevel's last argument is the variable handle, or, for a record bound to a constant (type code
 * 1, usage 3), the constant itself sign-extended into the pointer-sized argument. */
typedef int32_t (*IoRegisterLevelFn)(uint32_t level, unsigned char** records, uint32_t type, uint32_t usage,
                                     RtVariable* variableOrConstant);
typedef int32_t (*IoClearRegistryFn)(void);
typedef int32_t (*IoGetErrorCodeFn)(void);
/* 0 when `buffer` (capacity characters) now holds the text of `code`. */
typedef int32_t (*IoGetErrorStrFn)(int32_t code, char16_t* buffer, uint32_t capacity);
typedef int32_t (*IoStartScanFn)(uint32_t mode);
typedef int32_t (*IoStopScanFn)(void);
typedef int32_t (*IoReadIOFn)(void);
typedef int32_t (*IoWriteIOFn)(void);
typedef int32_t (*IoEnableIOFn)(void);
typedef int32_t (*IoDisableIOFn)(void);
/* 0 while the level exists. */
typedef int32_t (*IoEnumDriverLevelsFn)(uint32_t level, DriverLevelInfo* info);
typedef int32_t (*IoInitializeFn)(void);
/* The name of level 0 is the driver's name in event-log entries. */
typedef int32_t (*IoGetLevelNameFn)(uint32_t level, char16_t* buffer, uint32_t capacity);
typedef int32_t (*IoSetPlatformFn)(uint32_t platformId);
/* FindUserVariable, the table, then three words that the runtime passes as 0. */
typedef int32_t (*IoSetDriverCallbacksFn)(RtFindVariableFn findUserVariable, RuntimeCallbacks* callbacks,
                                          void* reserved1, void* reserved2, void* reserved3);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* QZ_CONTROL_IO_DRIVER_EXPORTS_H */
