// The OPC Data Access (1.0a and 2.0) and Alarms and Events custom interfaces and records that the
// OPC client calls, written from the published interface definitions: the same interface ids,
// member order, parameters and record fields, for servers that are component libraries in the
// client's process (classes.h). Texts are UTF-16 (char16_t); a BOOL is 32-bit.
//
// The version 1.0 data streams (IDataObject, formats "OPCSTMFORMATDATA",
// "OPCSTMFORMATDATATIME" and "OPCSTMFORMATWRITECOMPLETE" of RegisterClipboardFormat) are one
// HGLOBAL block: a group header, one item header per item, then the values, each a VARIANT at its
// item's offset (this process's VARIANT: 24 bytes), a text's characters following its VARIANT after
// a 32-bit length. A write completion is the write header and one item header per item.
// In detail (all numbers little-endian, no padding anywhere):
// - data: OPCGROUPHEADER (dwSize the whole block; dwTransactionID 0 for a change, the refresh's id
//   for a refresh; hrStatus S_OK when every item's quality is good, (quality & 0xC0) == 0xC0, else
//   S_FALSE), the item headers in item order (OPCITEMHEADER2 for "OPCSTMFORMATDATA",
//   OPCITEMHEADER1 with the time stamp for "OPCSTMFORMATDATATIME"), then the values in item order,
//   each starting where the previous one ends (so a VARIANT need not be aligned: copy it out). A
//   value is the 24-byte VARIANT: vt, three zero reserved words, the value in the first bytes of
//   the 16 data bytes and zeros after it; a VT_BSTR's data bytes are all zero (no pointer crosses
//   the stream) and the VARIANT is followed by the text's length in bytes (32-bit, without a
//   terminator), its UTF-16 characters and a NUL character.
// - write completion: OPCGROUPHEADERWRITE (hrStatus S_OK when every item's error is S_OK, else
//   S_FALSE) and one OPCITEMHEADERWRITE per item in item order; nothing else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/variant.h"

namespace platform::com {

using BOOL = int32_t;
using DWORD = uint32_t;
using OPCHANDLE = uint32_t;

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

// ---- Data Access ---------------------------------------------------------------------------------

enum OPCDATASOURCE : uint32_t { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };
enum OPCSERVERSTATE : uint32_t {
  OPC_STATUS_RUNNING = 1,
  OPC_STATUS_FAILED = 2,
  OPC_STATUS_NOCONFIG = 3,
  OPC_STATUS_SUSPENDED = 4,
  OPC_STATUS_TEST = 5,
};
enum OPCENUMSCOPE : uint32_t {
  OPC_ENUM_PRIVATE_CONNECTIONS = 1,
  OPC_ENUM_PUBLIC_CONNECTIONS = 2,
  OPC_ENUM_ALL_CONNECTIONS = 3,
  OPC_ENUM_PRIVATE = 4,
  OPC_ENUM_PUBLIC = 5,
  OPC_ENUM_ALL = 6,
};

// Qualities (the 16-bit quality word; the low byte is quality, substatus and limit).
inline constexpr uint16_t OPC_QUALITY_BAD = 0x00;
inline constexpr uint16_t OPC_QUALITY_UNCERTAIN = 0x40;
inline constexpr uint16_t OPC_QUALITY_GOOD = 0xC0;
inline constexpr uint16_t OPC_QUALITY_CONFIG_ERROR = 0x04;
inline constexpr uint16_t OPC_QUALITY_NOT_CONNECTED = 0x08;
inline constexpr uint16_t OPC_QUALITY_DEVICE_FAILURE = 0x0C;
inline constexpr uint16_t OPC_QUALITY_COMM_FAILURE = 0x18;
inline constexpr uint16_t OPC_QUALITY_OUT_OF_SERVICE = 0x1C;
inline constexpr uint16_t OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;

// Access rights of an item.
inline constexpr DWORD OPC_READABLE = 1;
inline constexpr DWORD OPC_WRITEABLE = 2;

// Status codes of the standard.
inline constexpr HRESULT OPC_E_INVALIDHANDLE = hresultOf(0xC0040001u);
inline constexpr HRESULT OPC_E_BADTYPE = hresultOf(0xC0040004u);
inline constexpr HRESULT OPC_E_PUBLIC = hresultOf(0xC0040005u);
inline constexpr HRESULT OPC_E_BADRIGHTS = hresultOf(0xC0040006u);
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = hresultOf(0xC0040007u);
inline constexpr HRESULT OPC_E_INVALIDITEMID = hresultOf(0xC0040008u);
inline constexpr HRESULT OPC_E_INVALIDFILTER = hresultOf(0xC0040009u);
inline constexpr HRESULT OPC_E_UNKNOWNPATH = hresultOf(0xC004000Au);
inline constexpr HRESULT OPC_E_RANGE = hresultOf(0xC004000Bu);
inline constexpr HRESULT OPC_E_DUPLICATENAME = hresultOf(0xC004000Cu);
inline constexpr HRESULT OPC_S_UNSUPPORTEDRATE = hresultOf(0x0004000Du);
inline constexpr HRESULT OPC_S_CLAMP = hresultOf(0x0004000Eu);
inline constexpr HRESULT OPC_S_INUSE = hresultOf(0x0004000Fu);
inline constexpr HRESULT OPC_E_INVALIDCONFIGFILE = hresultOf(0xC0040010u);
inline constexpr HRESULT OPC_E_NOTFOUND = hresultOf(0xC0040011u);

// Records; arrays and texts handed out are allocated with CoTaskMemAlloc and freed by the caller.
struct OPCSERVERSTATUS {
  FILETIME ftStartTime;
  FILETIME ftCurrentTime;
  FILETIME ftLastUpdateTime;
  OPCSERVERSTATE dwServerState;
  DWORD dwGroupCount;
  DWORD dwBandWidth;
  WORD wMajorVersion;
  WORD wMinorVersion;
  WORD wBuildNumber;
  WORD wReserved;
  char16_t* szVendorInfo;
};

struct OPCITEMDEF {
  char16_t* szAccessPath;
  char16_t* szItemID;
  BOOL bActive;
  OPCHANDLE hClient;
  DWORD dwBlobSize;
  uint8_t* pBlob;
  VARTYPE vtRequestedDataType;
  WORD wReserved;
};

struct OPCITEMRESULT {
  OPCHANDLE hServer;
  VARTYPE vtCanonicalDataType;
  WORD wReserved;
  DWORD dwAccessRights;
  DWORD dwBlobSize;
  uint8_t* pBlob;
};

struct OPCITEMSTATE {
  OPCHANDLE hClient;
  FILETIME ftTimeStamp;
  WORD wQuality;
  WORD wReserved;
  VARIANT vDataValue;
};

// The version 1.0 stream records.
struct OPCGROUPHEADER {
  DWORD dwSize;  // of the whole block
  DWORD dwItemCount;
  OPCHANDLE hClientGroup;
  DWORD dwTransactionID;
  HRESULT hrStatus;
};
struct OPCITEMHEADER1 {  // "OPCSTMFORMATDATATIME"
  OPCHANDLE hClient;
  DWORD dwValueOffset;
  WORD wQuality;
  WORD wReserved;
  FILETIME ftTimeStampItem;
};
struct OPCITEMHEADER2 {  // "OPCSTMFORMATDATA"
  OPCHANDLE hClient;
  DWORD dwValueOffset;
  WORD wQuality;
  WORD wReserved;
};
struct OPCGROUPHEADERWRITE {
  DWORD dwItemCount;
  OPCHANDLE hClientGroup;
  DWORD dwTransactionID;
  HRESULT hrStatus;
};
struct OPCITEMHEADERWRITE {
  OPCHANDLE hClient;
  HRESULT dwError;
};
static_assert(sizeof(OPCGROUPHEADER) == 20 && sizeof(OPCITEMHEADER1) == 20 && sizeof(OPCITEMHEADER2) == 12);
static_assert(sizeof(OPCGROUPHEADERWRITE) == 16 && sizeof(OPCITEMHEADERWRITE) == 8);
static_assert(offsetof(OPCITEMHEADER2, wQuality) == 8 && offsetof(OPCITEMHEADER1, ftTimeStampItem) == 12);

// {39C13A4D-011E-11D0-9675-0020AFD8ADB3} and the ids that follow it in the standard.
constexpr IID opcDaIid(uint32_t first) {
  return IID{first, 0x011E, 0x11D0, {0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3}};
}
inline constexpr IID IID_IOPCServer = opcDaIid(0x39C13A4D);
inline constexpr IID IID_IOPCGroupStateMgt = opcDaIid(0x39C13A50);
inline constexpr IID IID_IOPCSyncIO = opcDaIid(0x39C13A52);
inline constexpr IID IID_IOPCAsyncIO = opcDaIid(0x39C13A53);
inline constexpr IID IID_IOPCItemMgt = opcDaIid(0x39C13A54);
inline constexpr IID IID_IOPCDataCallback = opcDaIid(0x39C13A70);
inline constexpr IID IID_IOPCAsyncIO2 = opcDaIid(0x39C13A71);
// {F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}
inline constexpr IID IID_IOPCShutdown{0xF31DFDE1, 0x07B6, 0x11D2, {0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};

class IOPCServer : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCServer;
  virtual HRESULT AddGroup(const char16_t* name, BOOL active, DWORD requestedUpdateRate, OPCHANDLE clientGroup,
                           int32_t* timeBias, float* percentDeadband, DWORD lcid, OPCHANDLE* serverGroup,
                           DWORD* revisedUpdateRate, REFIID iid, IUnknown** group) = 0;
  virtual HRESULT GetErrorString(HRESULT error, LCID locale, char16_t** text) = 0;
  virtual HRESULT GetGroupByName(const char16_t* name, REFIID iid, IUnknown** group) = 0;
  virtual HRESULT GetStatus(OPCSERVERSTATUS** status) = 0;
  virtual HRESULT RemoveGroup(OPCHANDLE serverGroup, BOOL force) = 0;
  virtual HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, REFIID iid, IUnknown** enumerator) = 0;

 protected:
  ~IOPCServer() = default;
};

class IOPCGroupStateMgt : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCGroupStateMgt;
  virtual HRESULT GetState(DWORD* updateRate, BOOL* active, char16_t** name, int32_t* timeBias,
                           float* percentDeadband, DWORD* lcid, OPCHANDLE* clientGroup, OPCHANDLE* serverGroup) = 0;
  // Null pointers leave a setting as it is.
  virtual HRESULT SetState(DWORD* requestedUpdateRate, DWORD* revisedUpdateRate, BOOL* active, int32_t* timeBias,
                           float* percentDeadband, DWORD* lcid, OPCHANDLE* clientGroup) = 0;
  virtual HRESULT SetName(const char16_t* name) = 0;
  virtual HRESULT CloneGroup(const char16_t* name, REFIID iid, IUnknown** group) = 0;

 protected:
  ~IOPCGroupStateMgt() = default;
};

class IOPCItemMgt : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCItemMgt;
  virtual HRESULT AddItems(DWORD count, OPCITEMDEF* items, OPCITEMRESULT** results, HRESULT** errors) = 0;
  virtual HRESULT ValidateItems(DWORD count, OPCITEMDEF* items, BOOL blobUpdate, OPCITEMRESULT** results,
                                HRESULT** errors) = 0;
  virtual HRESULT RemoveItems(DWORD count, OPCHANDLE* serverItems, HRESULT** errors) = 0;
  virtual HRESULT SetActiveState(DWORD count, OPCHANDLE* serverItems, BOOL active, HRESULT** errors) = 0;
  virtual HRESULT SetClientHandles(DWORD count, OPCHANDLE* serverItems, OPCHANDLE* clientItems, HRESULT** errors) = 0;
  virtual HRESULT SetDatatypes(DWORD count, OPCHANDLE* serverItems, VARTYPE* requestedTypes, HRESULT** errors) = 0;
  virtual HRESULT CreateEnumerator(REFIID iid, IUnknown** enumerator) = 0;

 protected:
  ~IOPCItemMgt() = default;
};

class IOPCSyncIO : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCSyncIO;
  virtual HRESULT Read(OPCDATASOURCE source, DWORD count, OPCHANDLE* serverItems, OPCITEMSTATE** values,
                       HRESULT** errors) = 0;
  virtual HRESULT Write(DWORD count, OPCHANDLE* serverItems, VARIANT* values, HRESULT** errors) = 0;

 protected:
  ~IOPCSyncIO() = default;
};

// Version 1.0: `connection` is the DAdvise connection of the group's IDataObject.
class IOPCAsyncIO : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCAsyncIO;
  virtual HRESULT Read(DWORD connection, OPCDATASOURCE source, DWORD count, OPCHANDLE* serverItems,
                       DWORD* transactionId, HRESULT** errors) = 0;
  virtual HRESULT Write(DWORD connection, DWORD count, OPCHANDLE* serverItems, VARIANT* values, DWORD* transactionId,
                        HRESULT** errors) = 0;
  virtual HRESULT Refresh(DWORD connection, OPCDATASOURCE source, DWORD* transactionId) = 0;
  virtual HRESULT Cancel(DWORD transactionId) = 0;

 protected:
  ~IOPCAsyncIO() = default;
};

class IOPCAsyncIO2 : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCAsyncIO2;
  virtual HRESULT Read(DWORD count, OPCHANDLE* serverItems, DWORD transactionId, DWORD* cancelId,
                       HRESULT** errors) = 0;
  virtual HRESULT Write(DWORD count, OPCHANDLE* serverItems, VARIANT* values, DWORD transactionId, DWORD* cancelId,
                        HRESULT** errors) = 0;
  virtual HRESULT Refresh2(OPCDATASOURCE source, DWORD transactionId, DWORD* cancelId) = 0;
  virtual HRESULT Cancel2(DWORD cancelId) = 0;
  virtual HRESULT SetEnable(BOOL enable) = 0;
  virtual HRESULT GetEnable(BOOL* enable) = 0;

 protected:
  ~IOPCAsyncIO2() = default;
};

// The client's callback of version 2.0, advised on the group's connection point.
class IOPCDataCallback : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCDataCallback;
  virtual HRESULT OnDataChange(DWORD transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                               DWORD count, OPCHANDLE* clientItems, VARIANT* values, WORD* qualities,
                               FILETIME* timeStamps, HRESULT* errors) = 0;
  virtual HRESULT OnReadComplete(DWORD transactionId, OPCHANDLE clientGroup, HRESULT masterQuality,
                                 HRESULT masterError, DWORD count, OPCHANDLE* clientItems, VARIANT* values,
                                 WORD* qualities, FILETIME* timeStamps, HRESULT* errors) = 0;
  virtual HRESULT OnWriteComplete(DWORD transactionId, OPCHANDLE clientGroup, HRESULT masterError, DWORD count,
                                  OPCHANDLE* clientItems, HRESULT* errors) = 0;
  virtual HRESULT OnCancelComplete(DWORD transactionId, OPCHANDLE clientGroup) = 0;

 protected:
  ~IOPCDataCallback() = default;
};

// The client's callback for a server's shutdown request, advised on the server's connection point.
class IOPCShutdown : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCShutdown;
  virtual HRESULT ShutdownRequest(const char16_t* reason) = 0;

 protected:
  ~IOPCShutdown() = default;
};

// ---- Alarms and Events ---------------------------------------------------------------------------

enum OPCEVENTSERVERSTATE : uint32_t {
  OPCAE_STATUS_RUNNING = 1,
  OPCAE_STATUS_FAILED = 2,
  OPCAE_STATUS_NOCONFIG = 3,
  OPCAE_STATUS_SUSPENDED = 4,
  OPCAE_STATUS_TEST = 5,
};

// Event types, condition state bits and the change mask of an event.
inline constexpr DWORD OPC_SIMPLE_EVENT = 0x1;
inline constexpr DWORD OPC_TRACKING_EVENT = 0x2;
inline constexpr DWORD OPC_CONDITION_EVENT = 0x4;
inline constexpr DWORD OPC_ALL_EVENTS = 0x7;
inline constexpr WORD OPC_CONDITION_ENABLED = 0x1;
inline constexpr WORD OPC_CONDITION_ACTIVE = 0x2;
inline constexpr WORD OPC_CONDITION_ACKED = 0x4;
inline constexpr WORD OPC_CHANGE_ACTIVE_STATE = 0x1;
inline constexpr WORD OPC_CHANGE_ACK_STATE = 0x2;
inline constexpr WORD OPC_CHANGE_ENABLE_STATE = 0x4;
inline constexpr WORD OPC_CHANGE_QUALITY = 0x8;
inline constexpr WORD OPC_CHANGE_SEVERITY = 0x10;
inline constexpr WORD OPC_CHANGE_SUBCONDITION = 0x20;
inline constexpr WORD OPC_CHANGE_MESSAGE = 0x40;
inline constexpr WORD OPC_CHANGE_ATTRIBUTE = 0x80;

struct OPCEVENTSERVERSTATUS {
  FILETIME ftStartTime;
  FILETIME ftCurrentTime;
  FILETIME ftLastUpdateTime;
  OPCEVENTSERVERSTATE dwServerState;
  WORD wMajorVersion;
  WORD wMinorVersion;
  WORD wBuildNumber;
  WORD wReserved;
  char16_t* szVendorInfo;
};

struct ONEVENTSTRUCT {
  WORD wChangeMask;
  WORD wNewState;
  char16_t* szSource;
  FILETIME ftTime;
  char16_t* szMessage;
  DWORD dwEventType;
  DWORD dwEventCategory;
  DWORD dwSeverity;
  char16_t* szConditionName;
  char16_t* szSubconditionName;
  WORD wQuality;
  WORD wReserved;
  BOOL bAckRequired;
  FILETIME ftActiveTime;
  DWORD dwCookie;
  DWORD dwNumEventAttrs;
  VARIANT* pEventAttributes;
  char16_t* szActorID;
};

struct OPCCONDITIONSTATE;  // not read by the client

// {65168851-5783-11D1-84A0-00608CB8A7E9} and the ids of the same series.
constexpr IID opcAeIid(uint32_t first) {
  return IID{first, 0x5783, 0x11D1, {0x84, 0xA0, 0x00, 0x60, 0x8C, 0xB8, 0xA7, 0xE9}};
}
inline constexpr IID IID_IOPCEventServer = opcAeIid(0x65168851);
inline constexpr IID IID_IOPCEventSubscriptionMgt = opcAeIid(0x65168855);
inline constexpr IID IID_IOPCEventSink = opcAeIid(0x6516885F);

class IOPCEventServer : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCEventServer;
  virtual HRESULT GetStatus(OPCEVENTSERVERSTATUS** status) = 0;
  virtual HRESULT CreateEventSubscription(BOOL active, DWORD bufferTime, DWORD maxSize, OPCHANDLE clientSubscription,
                                          REFIID iid, IUnknown** subscription, DWORD* revisedBufferTime,
                                          DWORD* revisedMaxSize) = 0;
  virtual HRESULT QueryAvailableFilters(DWORD* filterMask) = 0;
  virtual HRESULT QueryEventCategories(DWORD eventType, DWORD* count, DWORD** categories,
                                       char16_t*** descriptions) = 0;
  virtual HRESULT QueryConditionNames(DWORD eventCategory, DWORD* count, char16_t*** names) = 0;
  virtual HRESULT QuerySubConditionNames(char16_t* conditionName, DWORD* count, char16_t*** names) = 0;
  virtual HRESULT QuerySourceConditions(char16_t* source, DWORD* count, char16_t*** names) = 0;
  virtual HRESULT QueryEventAttributes(DWORD eventCategory, DWORD* count, DWORD** attributeIds,
                                       char16_t*** descriptions, VARTYPE** types) = 0;
  virtual HRESULT TranslateToItemIDs(char16_t* source, DWORD eventCategory, char16_t* conditionName,
                                     char16_t* subconditionName, DWORD count, DWORD* attributeIds,
                                     char16_t*** itemIds, char16_t*** nodeNames, CLSID** clsids) = 0;
  virtual HRESULT GetConditionState(char16_t* source, char16_t* conditionName, DWORD attributeCount,
                                    DWORD* attributeIds, OPCCONDITIONSTATE** state) = 0;
  virtual HRESULT EnableConditionByArea(DWORD count, char16_t** areas) = 0;
  virtual HRESULT EnableConditionBySource(DWORD count, char16_t** sources) = 0;
  virtual HRESULT DisableConditionByArea(DWORD count, char16_t** areas) = 0;
  virtual HRESULT DisableConditionBySource(DWORD count, char16_t** sources) = 0;
  virtual HRESULT AckCondition(DWORD count, char16_t* acknowledgerId, char16_t* comment, char16_t** sources,
                               char16_t** conditionNames, FILETIME* activeTimes, DWORD* cookies,
                               HRESULT** errors) = 0;
  virtual HRESULT CreateAreaBrowser(REFIID iid, IUnknown** browser) = 0;

 protected:
  ~IOPCEventServer() = default;
};

class IOPCEventSubscriptionMgt : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCEventSubscriptionMgt;
  virtual HRESULT SetFilter(DWORD eventType, DWORD categoryCount, DWORD* categories, DWORD lowSeverity,
                            DWORD highSeverity, DWORD areaCount, char16_t** areas, DWORD sourceCount,
                            char16_t** sources) = 0;
  virtual HRESULT GetFilter(DWORD* eventType, DWORD* categoryCount, DWORD** categories, DWORD* lowSeverity,
                            DWORD* highSeverity, DWORD* areaCount, char16_t*** areas, DWORD* sourceCount,
                            char16_t*** sources) = 0;
  virtual HRESULT SelectReturnedAttributes(DWORD eventCategory, DWORD count, DWORD* attributeIds) = 0;
  virtual HRESULT GetReturnedAttributes(DWORD eventCategory, DWORD* count, DWORD** attributeIds) = 0;
  // Sends the current conditions to the sink of `connection` (the cookie of its Advise).
  virtual HRESULT Refresh(DWORD connection) = 0;
  virtual HRESULT CancelRefresh(DWORD connection) = 0;
  virtual HRESULT GetState(BOOL* active, DWORD* bufferTime, DWORD* maxSize, OPCHANDLE* clientSubscription) = 0;
  virtual HRESULT SetState(BOOL* active, DWORD* bufferTime, DWORD* maxSize, OPCHANDLE clientSubscription,
                           DWORD* revisedBufferTime, DWORD* revisedMaxSize) = 0;

 protected:
  ~IOPCEventSubscriptionMgt() = default;
};

// The client's callback, advised on the subscription's connection point.
class IOPCEventSink : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IOPCEventSink;
  virtual HRESULT OnEvent(OPCHANDLE clientSubscription, BOOL refresh, BOOL lastRefresh, DWORD count,
                          ONEVENTSTRUCT* events) = 0;

 protected:
  ~IOPCEventSink() = default;
};

}  // namespace platform::com
