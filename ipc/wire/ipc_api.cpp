// The `_Ipc` exports: plain functions over the client connection. Nothing thrown inside crosses them: a
// failed allocation answers 2 (or null), anything else unexpected 8.
#include "ipc/ipc_api.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "ipc/transport/ipc_net_connection.h"
#include "ipc/wire/driver_signature.h"
#include "ipc/wire/ipc_client_connection.h"
#include "ipc/wire/ipc_messages.h"
#include "ipc/wire/ipc_transaction.h"
#include "ipc/wire/notify_list.h"
#include "ipc/wire/ut_list.h"
#include "platform/fs/panel_path.h"
#include "platform/net/net.h"
#include "platform/text/utf.h"

namespace {

// Turns the methods of the client connection into plain functions that answer with a status, 0 for
// success. Most calls on a connection go through onConnection, which refuses a null handle and
// runs the method inside guarded, where exceptions become codes. A handle begins in _IpcConnectEx,
// which joins a connection object to a transport, and ends in _IpcDisconnect, which destroys both.
// Item lists and notify lists are built without a connection and meet one when they are read,
// written, registered or checked. Reading a driver signature needs no connection at all.
template <typename F>
int32_t guarded(F&& body) noexcept {
  // The handler for std::bad_alloc has to stand before the catch-all, which would otherwise take
  // it and lose the separate code. As the function is noexcept, an exception that got past both
  // would end the process.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kIpcNoMemory;
  } catch (...) {
    return kIpcShortReply;
  }
}

// The connection operations, with the handle checked.
template <typename F>
int32_t onConnection(IpcClientConnection* handle, F&& body) noexcept {
  // Answered before the body runs, so the lambdas passed in may use their argument without testing
  // it.
  if (handle == nullptr) return kIpcNoConnection;
  return guarded([&] { return body(handle); });
}

constexpr size_t kMaxHostBytes = 260;
// Word 0 of the settings that _IpcConnect fills in: 28 goes with a TCP connection and 2 with a
// local one.
constexpr uint32_t kTcpTag = 28;
constexpr uint32_t kLocalTag = 2;

// Whether `host` names this panel: ".", the own host name, or the panel's first own address. A dotted
// address is returned in `address` (network order), 0 otherwise.
bool isThisPanel(const char16_t* host, uint32_t* address) {
  *address = 0;
  std::u16string_view text(host);
  if (text == u".") return true;
  std::string ansi = platform::toCodePage(text);
  // Cuts the name to 259 bytes, which leaves room for a terminator within 260.
  if (ansi.size() > kMaxHostBytes - 1) ansi.resize(kMaxHostBytes - 1);
  uint32_t dotted = 0;
  if (!platform::ipv4FromText(ansi, &dotted)) {
    // Zeroed and one byte longer than the length given to gethostname, so the name is terminated
    // even if the call fills all 260 bytes without adding a zero.
    char own[kMaxHostBytes + 1] = {};
    // If the own name can't be read, the host counts as another machine and the caller goes on
    // over TCP.
    if (gethostname(own, kMaxHostBytes) != 0) return false;
    // An exact comparison of bytes, so a name that differs only in case is not taken for this
    // panel. The address stays 0 on this path, which tells the caller that it has a name.
    return ansi == own;
  }
  *address = dotted;
  std::vector<uint32_t> own = platform::ownIpv4Addresses(false);
  // Only the first own address counts: a panel with two addresses that is called by its second one
  // is reached over TCP. The test for an empty list has to come first, because front() on an empty
  // vector is undefined.
  return !own.empty() && own.front() == dotted;
}

}  // namespace

// A bounded copy of a text field: a zero byte ends it and the rest of the field is zero-filled.
static void copyField(char* field, size_t fieldSize, const uint8_t* source, size_t sourceSize) {
  // Stops at the end of the field, at the end of the source or at a zero byte, whichever comes
  // first. A source that fills the field leaves no terminator, so readers have to limit themselves
  // to the field's size.
  size_t i = 0;
  for (; i < fieldSize && i < sourceSize && source[i] != 0; ++i) field[i] = static_cast<char>(source[i]);
  for (; i < fieldSize; ++i) field[i] = 0;
}

// Looks for the comma first, because its place decides both where the name ends and where the
// suffix starts. With "AB-DRV,V1.200" the comma is at k = 3, so the name is the 3 bytes "DRV" and
// the suffix is copied from offset 7. Byte 2 is not looked at. The record pointer and its size
// field are not checked here; _IpcGetDriverSigFromFile does that before it calls.
void IpcParseDriverSignature(const uint8_t (&head)[kIpcDriverSignatureHead], IpcDriverSignature* record) {
  copyField(record->tag, sizeof record->tag, head, 2);
  constexpr size_t kNameStart = 3;
  // One byte more than the name can hold, so that a comma directly behind a full 24-byte name is
  // still found.
  constexpr size_t kLookAt = sizeof record->name + 1;
  // These two values stand when no comma is found: a full 24-byte name and a suffix from offset 3
  // + 25 = 28. That is also the furthest start possible, so the 6 suffix bytes end at offset 34,
  // within the 48 of the head.
  size_t nameLength = sizeof record->name;
  size_t suffixStart = kNameStart + kLookAt;
  for (size_t k = 0; k < kLookAt; ++k) {
    if (head[kNameStart + k] == ',') {
      nameLength = std::min(k, sizeof record->name);
      suffixStart = kNameStart + k + 1;
      break;
    }
  }
  copyField(record->name, sizeof record->name, head + kNameStart, nameLength);
  copyField(record->suffix, sizeof record->suffix, head + suffixStart, sizeof record->suffix);
}

extern "C" {

// ---- Connections ----

int32_t _IpcConnect(const char16_t* host, IpcClientConnection** handle) {
  // host is read by isThisPanel before any connection exists, so null is refused here, whereas
  // _IpcConnectEx accepts a null host.
  return guarded([&]() -> int32_t {
    if (host == nullptr || handle == nullptr) return kIpcInvalidArgument;
    IpcConnectionSettings settings{};
    uint32_t address = 0;
    if (isThisPanel(host, &address)) {
      settings.words[0] = kLocalTag;
      // The host text is dropped, since a local connection has no other machine to name.
      return _IpcConnectEx(nullptr, handle, IPCNET_KIND_LOCAL, settings);
    }
    settings.words[0] = kTcpTag;
    settings.words[1] = 0;
    // Holds 0 when the host is a name, and that same 0 makes the call below pass the text on. With
    // a dotted address this word carries the target and the text is left out.
    settings.words[2] = address;
    settings.words[6] = 0;
    // A dotted address is used as it is; a name is resolved by the transport.
    return _IpcConnectEx(address == 0 ? host : nullptr, handle, IPCNET_KIND_TCP, settings);
  });
}

// Creates the connection, then the transport, places the call, and joins the two only once the
// call has succeeded. The caller owns the handle it gets and gives it back with _IpcDisconnect. A
// failed call or a failed start sets *handle to null, but a kind for which no connection object is
// made returns earlier and leaves *handle as it was, so callers should go by the status.
int32_t _IpcConnectEx(const char16_t* host, IpcClientConnection** handle, uint32_t kind,
                      IpcConnectionSettings settings) {
  return guarded([&]() -> int32_t {
    if (handle == nullptr) return kIpcInvalidArgument;
    IpcClientConnection* connection = IpcCreateClientConnection(kind);
    if (connection == nullptr) return kIpcConnectFailed;
    connection->Settings() = settings;
    // Starts as a failure, so that a missing transport, where nothing else sets it, is reported as
    // 1.
    int32_t error = 1;
    IpcNetConnection* transport = IpcMakeTransport(kind);
    // Call answers 0 for failure and puts the reason in error. The null test comes first, so Call
    // is never made on a missing transport.
    if (transport == nullptr || transport->Call(host, settings, &error) == 0) {
      // The two are not joined yet, so each is deleted by itself; deleting a null transport does
      // nothing.
      delete transport;
      delete connection;
      *handle = nullptr;
      // A call that fails but reports error 0 must not look like success, so that 0 is replaced.
      return error != 0 ? error : kIpcConnectFailed;
    }
    // From here on the transport is released through DestroyTransport and no longer by a delete in
    // this function. It has to be attached before OnConnected, which starts up the connection that
    // is now in place.
    connection->SetTransport(transport);
    int32_t status = connection->OnConnected();
    if (status != 0) {
      // The same three steps in the same order as in _IpcDisconnect.
      connection->Close();
      connection->DestroyTransport();
      delete connection;
      *handle = nullptr;
      return status;
    }
    *handle = connection;
    return 0;
  });
}

// Ends the life of the handle: the object is deleted, so the caller must drop every copy of the
// pointer and not pass it to another call.
int32_t _IpcDisconnect(IpcClientConnection* handle) {
  return onConnection(handle, [](IpcClientConnection* c) {
    // Close comes first, while the transport is still attached, and the object goes last because
    // both steps before it are its own methods.
    c->Close();
    c->DestroyTransport();
    delete c;
    return 0;
  });
}

// Returns the connection's network error code as the function result, so a null handle is answered
// with kIpcNotSupported and not with the kIpcNoConnection of the other calls. The last two
// arguments have no effect.
int32_t _IpcGetNetErrorCode(IpcClientConnection* handle, uint32_t, uint32_t) {
  if (handle == nullptr) return kIpcNotSupported;
  return handle->GetNetErrorCode();
}

int32_t _IpcSetTransactionTimeout(IpcClientConnection* handle, uint32_t milliseconds) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->SetTransactionTimeout(milliseconds); });
}

int32_t _IpcGetTransactionTimeout(IpcClientConnection* handle, uint32_t* milliseconds) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->GetTransactionTimeout(milliseconds); });
}

// ---- Variable detail, name, info and browse ----

int32_t _IpcGetVarDetail(IpcClientConnection* handle, const char16_t* name, uint16_t* variableId,
                         uint16_t* typeCode, uint16_t* elementCount) {
  // Only the handle is checked at this level. Names, records and output pointers go to the
  // connection's method as the caller gave them, here and in the other calls of this group.
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->GetVarDetail(name, variableId, typeCode, elementCount);
  });
}

int32_t _IpcGetVarDetailEx(IpcClientConnection* handle, const char16_t* name, IpcVarDetail* record) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->GetVarDetailEx(name, record); });
}

int32_t _IpcGetVarName(IpcClientConnection* handle, uint16_t variableId, char* buffer, uint32_t size) {
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->GetVarName(variableId, buffer, size); });
}

int32_t _IpcGetVarInfo(IpcClientConnection* handle, const char16_t* name, IpcVarInfo* record) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->GetVarInfo(name, record); });
}

int32_t _IpcBrowseVariables(IpcClientConnection* handle, uint16_t* remaining, uint16_t* returned,
                            IpcBrowseRecord* records, uint16_t maximum, uint16_t start) {
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->BrowseVariables(remaining, returned, records, maximum, start);
  });
}

int32_t _IpcGetCVD(IpcClientConnection* handle, platform::Waitable* stop, uint8_t* buffer, uint32_t size,
                   uint32_t* length) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->GetCVD(stop, buffer, size, length); });
}

int32_t _IpcGetInfoText(IpcClientConnection* handle, char* buffer, uint32_t size) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->GetInfoText(buffer, size); });
}

// ---- Variable data, read lists and write lists ----

int32_t _IpcSetVarData(IpcClientConnection* handle, uint16_t typeCode, uint16_t variableId,
                       uint16_t elementIndex, uint16_t resolutionKind, uint16_t resolutionIndex,
                       const void* value) {
  // The type code comes before the variable id here and in _IpcReadVariable, but after it in the
  // functions that add list items. Both are 16-bit numbers, so the compiler does not notice when
  // they are swapped.
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->SetVarData(typeCode, variableId, elementIndex, resolutionKind, resolutionIndex, value);
  });
}

// There is no size argument, so the caller has to provide a buffer large enough for whatever the
// type code can deliver.
int32_t _IpcReadVariable(IpcClientConnection* handle, uint16_t typeCode, uint16_t variableId,
                         uint16_t elementIndex, void* buffer) {
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->ReadVariable(typeCode, variableId, elementIndex, buffer);
  });
}

int32_t _IpcAddVariable(IpcClientConnection* handle, const uint8_t* block, uint32_t length) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->AddVariable(block, length); });
}

IpcTransaction* _IpcCreateList(void) {
  // A list owns all its buffers and takes a connection's kind when it is read or written.
  return new (std::nothrow) IpcTransaction(0, 2048, true);
}

// Accepts null, for which delete does nothing, and so always answers 0.
int32_t _IpcDeleteList(IpcTransaction* list) {
  delete list;
  return 0;
}

// Chooses the message class by type code and hands the new item to the list. The item gets the
// caller's pointer, and _IpcReadList has no other place for results, so the buffer has to stay
// valid until the list has been read.
int32_t _IpcAddReadItem(IpcTransaction* list, uint16_t variableId, uint16_t typeCode, uint16_t elementIndex,
                        void* buffer) {
  return guarded([&]() -> int32_t {
    if (list == nullptr) return kIpcInvalidArgument;
    IpcMessage* item;
    // Tested before the general word types, so these two codes get a ReadWordItem even if
    // IpcIsWordType accepts them as well. That item is built from the id and the buffer alone;
    // elementIndex is not passed to it.
    if (typeCode == kIpcTypeBool || typeCode == kIpcTypeDInt) {
      item = new (std::nothrow) ReadWordItem(variableId, buffer);
    } else if (typeCode == kIpcTypeDReal || typeCode == kIpcTypeDRealArray || IpcIsWordType(typeCode)) {
      item = new (std::nothrow) ReadValueItem(variableId, typeCode, elementIndex, buffer);
    } else {
      // Text belongs in _IpcAddReadItemEx, which takes the buffer size that this function has no
      // argument for.
      return kIpcInvalidArgument;
    }
    if (item == nullptr) return kIpcNoMemory;
    list->AddMessage(item);
    return 0;
  });
}

int32_t _IpcAddReadItemEx(IpcTransaction* list, uint16_t variableId, uint16_t typeCode, uint16_t elementIndex,
                          char* buffer, uint32_t size) {
  return guarded([&]() -> int32_t {
    // The opposite selection to _IpcAddReadItem: the string type is the only one let through.
    if (list == nullptr || typeCode != kIpcTypeString) return kIpcInvalidArgument;
    IpcMessage* item = new (std::nothrow) ReadTextItem(variableId, elementIndex, buffer, size);
    if (item == nullptr) return kIpcNoMemory;
    list->AddMessage(item);
    return 0;
  });
}

int32_t _IpcAddWriteItem(IpcTransaction* list, uint16_t variableId, uint16_t typeCode, uint16_t elementIndex,
                         uint16_t resolutionKind, uint16_t resolutionIndex, const void* value) {
  return guarded([&]() -> int32_t {
    if (list == nullptr) return kIpcInvalidArgument;
    // Reads need two functions, but one is enough for writes, strings included, because no output
    // buffer has to be measured.
    bool supported = IpcIsWordType(typeCode) || typeCode == kIpcTypeDReal || typeCode == kIpcTypeDRealArray ||
                     typeCode == kIpcTypeString;
    if (!supported || value == nullptr) return kIpcInvalidArgument;
    // The constructor takes the type code first and the variable id second, the reverse of this
    // function's own arguments.
    IpcMessage* item = new (std::nothrow)
        WriteVariableMessage(typeCode, variableId, elementIndex, resolutionKind, resolutionIndex, value);
    if (item == nullptr) return kIpcNoMemory;
    list->AddMessage(item);
    return 0;
  });
}

// Removes one item per call, so a variable and element that were added twice need two calls;
// kIpcNotFound tells that no matching item is left.
int32_t _IpcDeleteReadItem(IpcTransaction* list, uint16_t variableId, uint16_t elementIndex) {
  if (list == nullptr) return kIpcInvalidArgument;
  IpcMessage* item = list->FindMessage(variableId, elementIndex);
  if (item == nullptr) return kIpcNotFound;
  list->RemoveMessage(item);
  return 0;
}

int32_t _IpcDeleteWriteItem(IpcTransaction* list, uint16_t variableId, uint16_t elementIndex,
                            uint16_t resolutionKind, uint16_t resolutionIndex) {
  if (list == nullptr) return kIpcInvalidArgument;
  // A write item is identified by its resolution as well. Two writes to the same variable and
  // element with resolution indexes 1 and 2 are separate items, and all four values have to match
  // the ones used when adding.
  IpcMessage* item = list->FindMessage(variableId, elementIndex, resolutionKind, resolutionIndex);
  if (item == nullptr) return kIpcNotFound;
  list->RemoveMessage(item);
  return 0;
}

// The answer goes to *empty as 1 or 0, while the return value only tells whether the arguments
// were usable. A status of 0 therefore does not mean that the list has items.
int32_t _IpcIsReadListEmpty(IpcTransaction* list, int32_t* empty) {
  if (list == nullptr || empty == nullptr) return kIpcInvalidArgument;
  *empty = list->MessageCount() == 0 ? 1 : 0;
  return 0;
}

int32_t _IpcIsWriteListEmpty(IpcTransaction* list, int32_t* empty) {
  // Read lists and write lists are the same type, so counting the messages answers for both.
  return _IpcIsReadListEmpty(list, empty);
}

int32_t _IpcReadList(IpcClientConnection* handle, IpcTransaction* list) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->ReadList(list); });
}

int32_t _IpcWriteList(IpcClientConnection* handle, IpcTransaction* list) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->WriteList(list); });
}

// ---- Notify lists ----

IpcNotifyList* _IpcCreateNotifyList(void) { return IpcNotifyListCreate(); }

int32_t _IpcDeleteNotifyList(IpcNotifyList* list) {
  IpcNotifyListDelete(list);
  return 0;
}

// Changes the list object alone, with no connection involved. _IpcAddRegisteredNotifyItem is the
// variant that goes through a connection.
int32_t _IpcAddNotifyItem(IpcNotifyList* list, IpcNotifyItem* item) {
  if (list == nullptr || item == nullptr) return kIpcInvalidArgument;
  return IpcNotifyListAdd(list, item);
}

int32_t _IpcRemoveNotifyItem(IpcNotifyList* list, IpcNotifyItem* item) {
  if (list == nullptr || item == nullptr) return kIpcInvalidArgument;
  return IpcNotifyListRemove(list, item);
}

int32_t _IpcRegisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->RegisterNotifyList(list); });
}

int32_t _IpcDeregisterNotifyList(IpcClientConnection* handle, IpcNotifyList* list) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->DeregisterNotifyList(list); });
}

int32_t _IpcAddRegisteredNotifyItem(IpcClientConnection* handle, IpcNotifyList* list, IpcNotifyItem* item) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->AddRegisteredNotifyItem(list, item); });
}

int32_t _IpcRemoveRegisteredNotifyItem(IpcClientConnection* handle, IpcNotifyList* list,
                                       IpcNotifyItem* item) {
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->RemoveRegisteredNotifyItem(list, item); });
}

// The caller provides a pointer and not an array: the address of an array of item pointers comes
// back through items, and its length through count.
int32_t _IpcCheckNotifications(IpcClientConnection* handle, IpcNotifyList* list, uint32_t* count,
                               IpcNotifyItem*** items) {
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->CheckNotifications(list, count, items); });
}

// ---- Forces ----

int32_t _IpcGetForceList(IpcClientConnection* handle, uint8_t* buffer, uint32_t size, uint32_t* length) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->GetForceList(buffer, size, length); });
}

int32_t _IpcEnableForces(IpcClientConnection* handle, uint32_t enable) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->EnableForces(enable); });
}

int32_t _IpcSetForce(IpcClientConnection* handle, uint16_t variableId, uint16_t elementIndex, uint32_t set,
                     uint16_t value) {
  return onConnection(
      handle, [&](IpcClientConnection* c) { return c->SetForce(variableId, elementIndex, set, value); });
}

int32_t _IpcSetForcebyName(IpcClientConnection* handle, const char16_t* name, uint16_t elementIndex,
                           uint32_t set, uint16_t value) {
  return onConnection(
      handle, [&](IpcClientConnection* c) { return c->SetForceByName(name, elementIndex, set, value); });
}

// ---- Program edits, run-file sections, files and driver signatures ----

int32_t _IpcDeleteRung(IpcClientConnection* handle, uint16_t rung, uint32_t) {
  // Only the rung number is passed on; the last argument has no effect.
  return onConnection(handle, [&](IpcClientConnection* c) { return c->DeleteRung(rung); });
}

int32_t _IpcInsertRung(IpcClientConnection* handle, const uint8_t* block, uint32_t length) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->InsertRung(block, length); });
}

int32_t _IpcInsertLabel(IpcClientConnection* handle, uint16_t position, const uint8_t* block,
                        uint32_t length) {
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->InsertLabel(position, block, length); });
}

int32_t _IpcInsertSubroutine(IpcClientConnection* handle, uint16_t position, const uint8_t* block,
                             uint32_t length) {
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->InsertSubroutine(position, block, length); });
}

int32_t _IpcReplaceRung(IpcClientConnection* handle, const uint8_t* block, uint32_t length) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->ReplaceRung(block, length); });
}

// Size and length are 16 bits wide, so one call can return at most 65535 bytes. _IpcReadFileBlock
// has 32-bit sizes and an offset, which allows reading in pieces.
int32_t _IpcGetRUNFileSection(IpcClientConnection* handle, uint16_t section, uint8_t* buffer, uint16_t size,
                              uint16_t* length) {
  return onConnection(
      handle, [&](IpcClientConnection* c) { return c->GetRunFileSection(section, buffer, size, length); });
}

int32_t _IpcReadFileBlock(IpcClientConnection* handle, uint16_t section, uint8_t* buffer, uint32_t offset,
                          uint32_t size, uint32_t* length) {
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->ReadFileBlock(section, buffer, offset, size, length);
  });
}

// The caller has to set record->size before the call. The record is written only after all 48
// bytes have been read, so on any failure it keeps its former content.
int32_t _IpcGetDriverSigFromFile(const char16_t* path, IpcDriverSignature* record) {
  return guarded([&]() -> int32_t {
    // The null test has to come before the size is read through the pointer. A record with any
    // other size is refused, because the parser fills the fields by their compiled-in sizes.
    if (record == nullptr || record->size != sizeof(IpcDriverSignature) || path == nullptr) {
      return kIpcInvalidArgument;
    }
    std::filesystem::path file = platform::resolvePanelPath(std::u16string_view(path));
    // An empty result means that the path could not be resolved, and it is answered like a file
    // that does not open.
    if (file.empty()) return kIpcInvalidArgument;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return kIpcInvalidArgument;
    uint8_t head[kIpcDriverSignatureHead];
    size_t got = std::fread(head, 1, sizeof head, f);
    // Has to be asked before fclose, after which the stream may no longer be used. It separates a
    // read error from a file that is merely short: one of 40 bytes gives got = 40 without an error
    // and ends as kIpcInvalidArgument.
    bool failed = got < sizeof head && std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return kIpcSignatureUnreadable;
    if (got < sizeof head) return kIpcInvalidArgument;

    IpcParseDriverSignature(head, record);
    return 0;
  });
}

// ---- Controller commands, status and the HMI's commands ----

int32_t _IpcSetAttachMode(IpcClientConnection* handle, uint32_t, uint16_t mode, uint16_t priority) {
  // The second argument is ignored, here and in _IpcSetAttachModeEx, which differs only in passing
  // an owner as well.
  return onConnection(handle, [&](IpcClientConnection* c) { return c->SetAttachMode(mode, priority); });
}

int32_t _IpcSetAttachModeEx(IpcClientConnection* handle, uint32_t, uint16_t mode, uint16_t priority,
                            uint32_t owner) {
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->SetAttachModeEx(mode, priority, owner); });
}

int32_t _IpcSolverCmd(IpcClientConnection* handle, uint16_t command, uint16_t argument1, uint16_t argument2) {
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->SolverCmd(command, argument1, argument2); });
}

int32_t _IpcCheckControllerReady(IpcClientConnection* handle) {
  return onConnection(handle, [](IpcClientConnection* c) { return c->CheckControllerReady(); });
}

int32_t _IpcNoOperation(IpcClientConnection* handle) {
  return onConnection(handle, [](IpcClientConnection* c) { return c->NoOperation(); });
}

int32_t _IpcGetServerTimeout(IpcClientConnection* handle, uint32_t* milliseconds) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->GetServerTimeout(milliseconds); });
}

int32_t _IpcSetServerTimeout(IpcClientConnection* handle, uint32_t milliseconds) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->SetServerTimeout(milliseconds); });
}

int32_t _IpcHmiTextCommand(IpcClientConnection* handle, const char16_t* text, uint32_t value) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->HmiTextCommand(text, value); });
}

int32_t _IpcHmiTextQuery(IpcClientConnection* handle, const char16_t* text, uint32_t first, uint32_t* result,
                         uint32_t second) {
  // The result pointer stands between the two input words, so check the order when adding a
  // caller.
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->HmiTextQuery(text, first, result, second); });
}

int32_t _IpcHmiWordCommand(IpcClientConnection* handle, uint32_t value) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->HmiWordCommand(value); });
}

int32_t _IpcXmlRequest(IpcClientConnection* handle, const char16_t* request, char16_t* reply,
                       uint32_t replyUnits) {
  // replyUnits counts char16_t units and not bytes: a buffer of 16 units is passed as 16, although
  // it takes up 32 bytes.
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->XmlRequest(request, reply, replyUnits); });
}

// The three script functions are the HMI commands under other names. Here the language travels as
// the command's value.
int32_t IpcRunScript(IpcClientConnection* handle, const char16_t* text, uint32_t language) {
  return _IpcHmiTextCommand(handle, text, language);
}

int32_t IpcAddScript(IpcClientConnection* handle, const char16_t* text, uint32_t periodMs, uint32_t* scriptHandle,
                     uint32_t language) {
  // The period goes out as the first word and the language as the second. The number that comes
  // back in scriptHandle is the one IpcRemoveScript expects.
  return _IpcHmiTextQuery(handle, text, periodMs, scriptHandle, language);
}

int32_t IpcRemoveScript(IpcClientConnection* handle, uint32_t scriptHandle) {
  return _IpcHmiWordCommand(handle, scriptHandle);
}

int32_t _IpcBrowseExtended(IpcClientConnection* handle, uint16_t* remaining, uint16_t* returned,
                           IpcHmiBrowseRecord* records, uint16_t maximum, uint32_t, uint16_t* start,
                           uint16_t nameCount, const IpcHmiName* names) {
  // The unnamed 32-bit argument is dropped. start is a pointer here, unlike in
  // _IpcBrowseVariables, which takes it by value.
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->BrowseExtended(remaining, returned, records, maximum, start, nameCount, names);
  });
}

int32_t _IpcGetNamedRecords(IpcClientConnection* handle, const void* fill, UTNameTable* table, uint16_t size,
                            uint32_t* needed) {
  // Names and records that end up in the table belong to the caller, who frees them with
  // IpcFreeNamedRecords.
  return onConnection(handle,
                      [&](IpcClientConnection* c) { return c->GetNamedRecords(fill, table, size, needed); });
}

int32_t _IpcHmiRecordList(IpcClientConnection* handle, uint16_t* remaining, uint16_t* returned,
                          IpcHmiRecord* records, uint16_t maximum, uint16_t start, uint16_t* third) {
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->HmiRecordList(remaining, returned, records, maximum, start, third);
  });
}

int32_t _IpcHmiPutBlock(IpcClientConnection* handle, const IpcHmiBlock* block) {
  return onConnection(handle, [&](IpcClientConnection* c) { return c->HmiPutBlock(block); });
}

int32_t _IpcHmiBlockList(IpcClientConnection* handle, uint16_t* total, uint16_t* returned,
                         IpcHmiBlock* records, uint16_t maximum, uint16_t start, uint16_t* next) {
  return onConnection(handle, [&](IpcClientConnection* c) {
    return c->HmiBlockList(total, returned, records, maximum, start, next);
  });
}

// Frees what the entries point to and empties the table, but does not delete the table itself,
// which may be a local of the caller. Null is accepted.
void IpcFreeNamedRecords(UTNameTable* table) {
  if (table == nullptr) return;
  // The table keeps records as untyped pointers, so the cast is needed to delete them as what they
  // are. It holds only for tables whose names were allocated with new[] and whose records are
  // IpcVarInfo.
  table->ForEach([](char16_t* name, void* record) {
    delete[] name;
    delete static_cast<IpcVarInfo*>(record);
  });
  // Must follow the loop: until then the entries still hold the pointers just freed, and a second
  // pass over them would free them again.
  table->Reset();
}

}  // extern "C"
