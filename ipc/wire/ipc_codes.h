// Command codes of the IPC protocol. Every request begins with its u16 code; every reply of one message
// begins with the code echoed and a u16 status (the status codes are in ipc/ipc_api.h).
#pragma once

#include <cstdint>

enum IpcCommand : uint16_t {
  kCmdSetAttachMode = 1,
  kCmdSolverCommand = 3,
  kCmdGetForceList = 4,
  kCmdEnableForces = 5,
  kCmdDisableForces = 6,
  kCmdSetForce = 7,
  kCmdRemoveForce = 8,
  kCmdGetVarDetail = 9,
  kCmdReadVariable = 10,
  kCmdReadItem = 11,
  kCmdWriteVariable = 12,
  kCmdGetInfoText = 13,
  kCmdAddVariable = 14,
  kCmdDeleteRung = 15,
  kCmdInsertRung = 16,
  kCmdInsertLabel = 17,
  kCmdInsertSubroutine = 18,
  kCmdReplaceRung = 19,
  kCmdGetCvd = 26,
  kCmdGetVarDetailEx = 31,
  kCmdGetVarInfo = 32,
  kCmdBrowseVariables = 33,
  kCmdGetRunFileSection = 34,
  kCmdRegisterNotifyList = 35,
  kCmdDeregisterNotifyList = 36,
  kCmdAddNotifyItem = 37,
  kCmdRemoveNotifyItem = 38,
  kCmdCheckNotifications = 39,
  kCmdHmiTextCommand = 40,
  kCmdHmiTextQuery = 41,
  kCmdHmiWordCommand = 42,
  kCmdXmlRequest = 43,
  kCmdBrowseExtended = 45,
  kCmdCheckControllerReady = 46,
  kCmdNoOperation = 47,
  kCmdGetNamedRecords = 48,
  kCmdHmiRecordList = 49,
  kCmdHmiPutBlock = 50,
  kCmdHmiBlockList = 51,
  kCmdSetAttachModeEx = 52,
  kCmdReadFileBlock = 53,
  kCmdGetServerTimeout = 54,
  kCmdSetServerTimeout = 55,
  kCmdGetVarName = 56,
  kCmdSetForceByName = 57,
  kCmdRemoveForceByName = 58,
};

// Sizes of the records on the wire.
inline constexpr uint32_t kIpcVarDetailSize = 12;
inline constexpr uint32_t kIpcVarInfoSize = 24;
inline constexpr uint32_t kIpcBrowseRecordSize = 280;
inline constexpr uint32_t kIpcHmiBrowseRecordSize = 792;
inline constexpr uint32_t kIpcHmiRecordSize = 864;
inline constexpr uint32_t kIpcHmiBlockSize = 1848;
inline constexpr uint32_t kIpcHmiNameSize = 260;
inline constexpr uint32_t kIpcCvdChunk = 1344;
inline constexpr uint32_t kIpcNotifyItemWireSize = 18;
