// The driver logging settings library "DRVDIAGCE.DLL" (DrvdiagCE.so): tells an HMI driver how it logs.
//
// The driver framework loads it by file name for the moment of reading the settings, binds the exports
// below by name, calls DrvdiagInitialize with the settings file and the driver number, asks the getters
// and closes it again.
//
// The settings file is 8-bit text: one section per driver, headed [DDM00303] (the driver number with at
// least five digits, compared without regard to case), and one "key=value" a line. Keys are compared
// without regard to case but exactly as written otherwise (no blanks are trimmed); a key missing from the
// driver's section is looked for in the later sections too.
//
//   [DDM00303]
//   Runtime Log Enabled=True
//   Runtime Log Filter=131
//   Init Log Enabled=False
//   Init Log Filter=-1
//   Maximum Logfile Size=200000
#pragma once

#include <cstdint>

extern "C" {

// 1 when the file was opened (also when it has no section for the driver); 0 when the library is already
// initialised or the file cannot be read. `callerValue` is kept and never read.
using DrvdiagInitializeFn = int32_t (*)(uint32_t callerValue, const char16_t* settingsPath, int32_t driverNumber);
// Closes the settings file; 1.
using DrvdiagCloseFn = int32_t (*)(uint32_t ignored);
// No dialog on the panel: 0.
using DrvdiagDialogBoxFn = int32_t (*)();
// The getters: logging to file (1 or 0), the filter level, whether diagnostics are off (filter "-1"), and
// the maximum log file size in bytes (51200 when not set).
using DrvdiagGetterFn = int32_t (*)();

}  // extern "C"

// The export names, in the order the framework binds them.
inline constexpr const char* kDrvdiagExportNames[10] = {
    "DrvdiagInitialize",
    "DrvdiagClose",
    "DrvdiagDialogBox",
    "DrvdiagIsRuntimeLoggingToFileEnabled",
    "DrvdiagGetRuntimeFilter",
    "DrvdiagAreRuntimeDiagnosticsDisabled",
    "DrvdiagIsInitializationLoggingToFileEnabled",
    "DrvdiagGetInitializationFilter",
    "DrvdiagAreInitializationDiagnosticsDisabled",
    "DrvdiagGetMaxLogFileSize",
};

// The file name the library is loaded by.
inline constexpr const char* kDrvdiagFileName = "DRVDIAGCE.DLL";
