// The variable-access client of the IPC library: the `_Ipc` functions and the records they pass.
//
// A caller connects with _IpcConnect or _IpcConnectEx, receives a connection handle, calls the other
// functions with it and closes it with _IpcDisconnect. Every call blocks on the caller's thread and
// answers a status code (0 success; the codes are listed below). One handle is used by one thread at a
// time; different handles are independent.
//
// Buffers and records handed to a function stay the caller's. Result storage named by a list item or a
// notify item (value buffers, the items themselves) must stay valid as long as the item is in its list.
//
// This header is shared by the library and every program that calls it. Functions marked "(linked only)"
// are not exported by the shared library; programs built with the library's code call them directly.
#pragma once

#include <cstdint>

#include "ipc/ipcnet_api.h"  // IpcConnectionSettings, the connection kinds IPCNET_KIND_TCP and _LOCAL
#include "platform/module/exports.h"

class IpcClientConnection;  // a connection handle
class IpcTransaction;       // a read list or write list
class UTNameTable;          // ipc/wire/ut_list.h
namespace platform {
class Waitable;  // platform/kernel/kernel.h
}

extern "C" {

// ---- Status codes ----
enum IpcStatus : int32_t {
  kIpcOk = 0,
  kIpcConnectFailed = 1,    // no connection kind, no transport, or the peer did not answer
  kIpcNoMemory = 2,         // also: a result larger than the room the message has for it
  kIpcNoConnection = 3,     // _IpcDisconnect with a null handle
  kIpcMalformedReply = 4,   // wrong code echo, wrong message count, bad item index, bad value size
  kIpcAttachRefused = 5,    // another connection holds the exclusive mode
  kIpcNotHandled = 6,       // the HMI did not handle the request
  kIpcInvalidArgument = 7,  // bad type code, null list or output, unknown item, request too large
  kIpcShortReply = 8,       // an exchange failed, or the reply ended early
  kIpcNotFound = 9,         // unknown variable, list, name or item
  kIpcNotSupported = 14,    // _IpcGetNetErrorCode
  kIpcSignatureUnreadable = 16,
  kIpcStopped = 18,         // _IpcGetCVD saw its stop event
  kIpcBufferTooSmall = 19,  // the reply's data is longer than the caller's buffer
  kIpcNotifyListFull = 27,
};

// ---- Type codes of the control runtime's variables ----
enum IpcTypeCode : uint16_t {
  kIpcTypeBool = 0,
  kIpcTypeDInt = 1,
  kIpcTypeDReal = 2,
  kIpcTypeBoolArray = 3,
  kIpcTypeDIntArray = 4,
  kIpcTypeDRealArray = 5,
  kIpcTypeTimer = 6,
  kIpcTypeCounter = 7,
  kIpcTypeDateTime = 20,
  kIpcTypeTime = 21,
  kIpcTypeSfcStep = 22,
  kIpcTypeString = 24,
  kIpcTypeStructure = 32,
};

// Resolution kinds (sub-formats) of a variable reference.
enum IpcResolution : uint16_t {
  kIpcResolutionNone = 0,
  kIpcResolutionBit = 0xFF02,
  kIpcResolutionByte = 0xFF03,
  kIpcResolutionWord = 0xFF04,
};

// Connection kinds are IPCNET_KIND_TCP (1) and IPCNET_KIND_LOCAL (6). The connection settings
// (IpcConnectionSettings, ten words) are passed on to the transport: _IpcConnect sets word 0 to a tag
// (28 TCP, 2 local), word 2 to an IPv4 address in network order (used when no host name is given) and
// word 6 to the port selector (0 the control runtime, port 12396; 1 the HMI, port 12397).

// Filled by _IpcGetVarDetailEx; the caller sets `size` to 12.
struct IpcVarDetail {
  uint32_t size;
  uint16_t variableId;
  uint16_t typeCode;
  uint16_t elementCount;
  uint16_t reserved;
};

// Filled by _IpcGetVarInfo (the caller sets `size` to 24) and the head of every browse record.
struct IpcVarInfo {
  uint32_t size;
  uint16_t variableId;
  uint16_t typeCode;
  uint16_t dimension1;  // for a String its maximum length; for a member 1
  uint16_t dimension2;
  uint16_t index1;  // element index in dimension 1, or the member number
  uint16_t index2;
  uint16_t resolutionKind;  // IpcResolution
  uint16_t resolutionIndex;
  uint16_t elementType;  // type of the single value addressed: 0, 1, 2 or 24
  uint16_t reserved;
};

// One record of _IpcBrowseVariables (280 bytes): `info.size` is 280; the name in code page 1252,
// zero-terminated.
struct IpcBrowseRecord {
  IpcVarInfo info;
  char name[256];
};

// A watched value, owned by the caller. The library writes reported values into `valueBuffer` and keeps
// `listIndex` as the item's place in its list (0xFFFF while in none).
struct IpcNotifyItem {
  uint16_t variableId;
  uint16_t typeCode;      // decides how a reported value is stored; not sent
  uint16_t elementIndex;  // flat element index or member number
  double deadband;        // 0 reports every change
  void* valueBuffer;
  uint16_t valueBufferSize;  // bytes; UTF-16 units for a String item
  uint16_t listIndex;
  uint32_t reserved;   // not used by the library
  uint16_t userWord1;  // sent at registration; each report replaces it with the report word's low half
  uint16_t userWord2;
};

// A client-side notify list (made by _IpcCreateNotifyList).
struct IpcNotifyList {
  uint16_t listId;  // given by the server at registration; 0 while unregistered
  uint32_t count;
  IpcNotifyItem** items;
  uint32_t capacity;
  uint32_t growth;
};

// The most items that one list holds: the registration of the whole list fits one request.
inline constexpr uint32_t kIpcNotifyListMaxItems = 3554;

// Filled by _IpcGetDriverSigFromFile; the caller sets `size` to 36.
struct IpcDriverSignature {
  uint32_t size;
  char tag[2];
  char name[24];
  char suffix[6];
};

// Fixed-size records of the HMI's request server.
struct IpcHmiBrowseRecord {  // command 45
  uint8_t bytes[792];
};
struct IpcHmiRecord {  // command 49
  uint8_t bytes[864];
};
struct IpcHmiBlock {  // commands 50 and 51
  uint8_t bytes[1848];
};
struct IpcHmiName {  // names of a request of command 45
  char bytes[260];
};

// ---- Connections ----
QZ_EXPORT int32_t _IpcConnect(const char16_t* host, IpcClientConnection** handle);
QZ_EXPORT int32_t _IpcConnectEx(const char16_t* host, IpcClientConnection** handle, uint32_t kind,
                                IpcConnectionSettings settings);
QZ_EXPORT int32_t _IpcDisconnect(IpcClientConnection* handle);
QZ_EXPORT int32_t _IpcGetNetErrorCode(IpcClientConnection* handle, uint32_t unused1, uint32_t unused2);
int32_t _IpcSetTransactionTimeout(IpcClientConnection* handle, uint32_t milliseconds);   // (linked only)
int32_t _IpcGetTransactionTimeout(IpcClientConnection* handle, uint32_t* milliseconds);  // (linked only)

// ---- Variable detail, name, info and browse ----
QZ_EXPORT int32_t _IpcGetVarDetail(IpcClientConnection* handle, const char16_t* name, uint16_t* variableId,
                                   uint16_t* typeCode, uint16_t* elementCount);
QZ_EXPORT int32_t _IpcGetVarDetailEx(IpcClientConnection* handle, const char16_t* name, IpcVarDetail* record);
// The name in code page 1252; 19 when it is longer than `size`; zero-terminated when shorter.
QZ_EXPORT int32_t _IpcGetVarName(IpcClientConnection* handle, uint16_t variableId, char* buffer,
                                 uint32_t size);
QZ_EXPORT int32_t _IpcGetVarInfo(IpcClientConnection* handle, const char16_t* name, IpcVarInfo* record);
// Pages of at most 50 records into `records` (room for `maximum`). `remaining` (set non-zero by the
// caller) receives the first page's count of variables from `start` to the end.
QZ_EXPORT int32_t _IpcBrowseVariables(IpcClientConnection* handle, uint16_t* remaining, uint16_t* returned,
                                      IpcBrowseRecord* records, uint16_t maximum, uint16_t start);
// The server's variable-data dump, in chunks of at most 1344 bytes. `stop` (an event, or null) is tested
// after every chunk; once it is signalled the call ends with 18.
QZ_EXPORT int32_t _IpcGetCVD(IpcClientConnection* handle, platform::Waitable* stop, uint8_t* buffer,
                             uint32_t size, uint32_t* length);
// The control runtime's information text (its run file's path); cut to the buffer.
int32_t _IpcGetInfoText(IpcClientConnection* handle, char* buffer, uint32_t size);  // (linked only)

// ---- Variable data, read lists and write lists ----
// The value is read from `value`: 4 bytes, a double for DReal types, a zero-terminated UTF-16 text for a
// String; nothing for other type codes.
QZ_EXPORT int32_t _IpcSetVarData(IpcClientConnection* handle, uint16_t typeCode, uint16_t variableId,
                                 uint16_t elementIndex, uint16_t resolutionKind, uint16_t resolutionIndex,
                                 const void* value);
// `buffer` receives 4 bytes, a double for DReal types, or for a String up to 255 UTF-16 units (no
// terminator; 19 for a longer text). (linked only)
int32_t _IpcReadVariable(IpcClientConnection* handle, uint16_t typeCode, uint16_t variableId,
                         uint16_t elementIndex, void* buffer);
QZ_EXPORT int32_t _IpcAddVariable(IpcClientConnection* handle, const uint8_t* block, uint32_t length);

QZ_EXPORT IpcTransaction* _IpcCreateList(void);
QZ_EXPORT int32_t _IpcDeleteList(IpcTransaction* list);
// Type codes 0 to 7 and 20 to 22; `buffer` holds the value (4 bytes, 8 for DReal types).
QZ_EXPORT int32_t _IpcAddReadItem(IpcTransaction* list, uint16_t variableId, uint16_t typeCode,
                                  uint16_t elementIndex, void* buffer);
// Type code 24: `buffer` receives the text in code page 1252, zero-terminated, cut to `size` - 1.
QZ_EXPORT int32_t _IpcAddReadItemEx(IpcTransaction* list, uint16_t variableId, uint16_t typeCode,
                                    uint16_t elementIndex, char* buffer, uint32_t size);
QZ_EXPORT int32_t _IpcAddWriteItem(IpcTransaction* list, uint16_t variableId, uint16_t typeCode,
                                   uint16_t elementIndex, uint16_t resolutionKind, uint16_t resolutionIndex,
                                   const void* value);
QZ_EXPORT int32_t _IpcDeleteReadItem(IpcTransaction* list, uint16_t variableId, uint16_t elementIndex);
QZ_EXPORT int32_t _IpcDeleteWriteItem(IpcTransaction* list, uint16_t variableId, uint16_t elementIndex,
                                      uint16_t resolutionKind, uint16_t resolutionIndex);
QZ_EXPORT int32_t _IpcIsReadListEmpty(IpcTransaction* list, int32_t* empty);
QZ_EXPORT int32_t _IpcIsWriteListEmpty(IpcTransaction* list, int32_t* empty);
QZ_EXPORT int32_t _IpcReadList(IpcClientConnection* handle, IpcTransaction* list);
QZ_EXPORT int32_t _IpcWriteList(IpcClientConnection* handle, IpcTransaction* list);

// ---- Notify lists ----
QZ_EXPORT IpcNotifyList* _IpcCreateNotifyList(void);
QZ_EXPORT int32_t _IpcDeleteNotifyList(IpcNotifyList* list);
QZ_EXPORT int32_t _IpcAddNotifyItem(IpcNotifyList* list, IpcNotifyItem* item);
QZ_EXPORT int32_t _IpcRemoveNotifyItem(IpcNotifyList* list, IpcNotifyItem* item);
QZ_EXPORT int32_t _IpcRegisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list);
QZ_EXPORT int32_t _IpcDeregisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list);
QZ_EXPORT int32_t _IpcAddRegisteredNotifyItem(IpcClientConnection* handle, IpcNotifyList* list,
                                              IpcNotifyItem* item);
QZ_EXPORT int32_t _IpcRemoveRegisteredNotifyItem(IpcClientConnection* handle, IpcNotifyList* list,
                                                 IpcNotifyItem* item);
// `items` receives the connection's array of changed items, valid until the next check on the same
// connection or _IpcDisconnect.
QZ_EXPORT int32_t _IpcCheckNotifications(IpcClientConnection* handle, IpcNotifyList* list, uint32_t* count,
                                         IpcNotifyItem*** items);

// ---- Forces ----
QZ_EXPORT int32_t _IpcGetForceList(IpcClientConnection* handle, uint8_t* buffer, uint32_t size,
                                   uint32_t* length);
QZ_EXPORT int32_t _IpcEnableForces(IpcClientConnection* handle, uint32_t enable);
QZ_EXPORT int32_t _IpcSetForce(IpcClientConnection* handle, uint16_t variableId, uint16_t elementIndex,
                               uint32_t set, uint16_t value);
QZ_EXPORT int32_t _IpcSetForcebyName(IpcClientConnection* handle, const char16_t* name, uint16_t elementIndex,
                                     uint32_t set, uint16_t value);

// ---- Program edits, run-file sections, files and driver signatures ----
QZ_EXPORT int32_t _IpcDeleteRung(IpcClientConnection* handle, uint16_t rung, uint32_t unused);
QZ_EXPORT int32_t _IpcInsertRung(IpcClientConnection* handle, const uint8_t* block, uint32_t length);
QZ_EXPORT int32_t _IpcInsertLabel(IpcClientConnection* handle, uint16_t position, const uint8_t* block,
                                  uint32_t length);
QZ_EXPORT int32_t _IpcInsertSubroutine(IpcClientConnection* handle, uint16_t position, const uint8_t* block,
                                       uint32_t length);
QZ_EXPORT int32_t _IpcReplaceRung(IpcClientConnection* handle, const uint8_t* block, uint32_t length);
QZ_EXPORT int32_t _IpcGetRUNFileSection(IpcClientConnection* handle, uint16_t section, uint8_t* buffer,
                                        uint16_t size, uint16_t* length);
// Offset 0xFFFFFFFF reads the whole section. (linked only)
int32_t _IpcReadFileBlock(IpcClientConnection* handle, uint16_t section, uint8_t* buffer, uint32_t offset,
                          uint32_t size, uint32_t* length);
// Reads the signature at the head of a driver file (a panel path); no connection needed.
QZ_EXPORT int32_t _IpcGetDriverSigFromFile(const char16_t* path, IpcDriverSignature* record);

// ---- Controller commands, status and the HMI's commands ----
QZ_EXPORT int32_t _IpcSetAttachMode(IpcClientConnection* handle, uint32_t unused, uint16_t mode,
                                    uint16_t priority);
QZ_EXPORT int32_t _IpcSetAttachModeEx(IpcClientConnection* handle, uint32_t unused, uint16_t mode,
                                      uint16_t priority, uint32_t owner);
QZ_EXPORT int32_t _IpcSolverCmd(IpcClientConnection* handle, uint16_t command, uint16_t argument1,
                                uint16_t argument2);
// (linked only, to the end of the list)
int32_t _IpcCheckControllerReady(IpcClientConnection* handle);
int32_t _IpcNoOperation(IpcClientConnection* handle);
int32_t _IpcGetServerTimeout(IpcClientConnection* handle, uint32_t* milliseconds);
int32_t _IpcSetServerTimeout(IpcClientConnection* handle, uint32_t milliseconds);
int32_t _IpcHmiTextCommand(IpcClientConnection* handle, const char16_t* text, uint32_t value);
int32_t _IpcHmiTextQuery(IpcClientConnection* handle, const char16_t* text, uint32_t first, uint32_t* result,
                         uint32_t second);
int32_t _IpcHmiWordCommand(IpcClientConnection* handle, uint32_t value);
// The reply text as UTF-16 with a zero unit; 19 when it needs more than `replyUnits` units (with the
// zero).
int32_t _IpcXmlRequest(IpcClientConnection* handle, const char16_t* request, char16_t* reply,
                       uint32_t replyUnits);
// The HMI's script commands on the same codes as the three calls above: run a script text once in the
// given script language (40), add one that runs every `periodMs` and answer its script handle (41), remove
// an added one by its handle (42).
int32_t IpcRunScript(IpcClientConnection* handle, const char16_t* text, uint32_t language);
int32_t IpcAddScript(IpcClientConnection* handle, const char16_t* text, uint32_t periodMs, uint32_t* scriptHandle,
                     uint32_t language);
int32_t IpcRemoveScript(IpcClientConnection* handle, uint32_t scriptHandle);
int32_t _IpcBrowseExtended(IpcClientConnection* handle, uint16_t* remaining, uint16_t* returned,
                           IpcHmiBrowseRecord* records, uint16_t maximum, uint32_t unused, uint16_t* start,
                           uint16_t nameCount, const IpcHmiName* names);
// With `fill` null (or `size` 0) only the needed size (280 per variable) is asked. Otherwise `table`
// receives every variable's name and IpcVarInfo (both allocated here; give them back with
// IpcFreeNamedRecords, also before asking again with the same table); 19 when the table's capacity is
// smaller than count + count / 4 buckets.
int32_t _IpcGetNamedRecords(IpcClientConnection* handle, const void* fill, UTNameTable* table, uint16_t size,
                            uint32_t* needed);
int32_t _IpcHmiRecordList(IpcClientConnection* handle, uint16_t* remaining, uint16_t* returned,
                          IpcHmiRecord* records, uint16_t maximum, uint16_t start, uint16_t* third);
int32_t _IpcHmiPutBlock(IpcClientConnection* handle, const IpcHmiBlock* block);
int32_t _IpcHmiBlockList(IpcClientConnection* handle, uint16_t* total, uint16_t* returned,
                         IpcHmiBlock* records, uint16_t maximum, uint16_t start, uint16_t* next);

// Frees the names and records that _IpcGetNamedRecords put into `table` and empties it.
void IpcFreeNamedRecords(UTNameTable* table);

}  // extern "C"
