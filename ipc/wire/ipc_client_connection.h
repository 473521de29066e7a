// The client connection behind an `_Ipc` handle: its transport, its request and reply buffers (the first
// buffers of every transaction on it) and the array of changed notify items. Each request operation builds
// its messages, exchanges them in one transaction and answers a status.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/ipc_api.h"

class IpcMessage;
class IpcNetConnection;
class IpcTransaction;

class IpcClientConnection {
 public:
  explicit IpcClientConnection(uint32_t kind);
  virtual ~IpcClientConnection();
  IpcClientConnection(const IpcClientConnection&) = delete;
  IpcClientConnection& operator=(const IpcClientConnection&) = delete;

  virtual int32_t OnConnected() { return 0; }
  // Closes the transport's connection; 0.
  virtual int32_t Close();
  virtual int32_t Reserved() = 0;
  virtual int32_t GetNetErrorCode() { return kIpcNotSupported; }

  // False when the buffers could not be allocated.
  bool Valid() const { return request_ != nullptr && reply_ != nullptr; }
  uint32_t Kind() const { return kind_; }
  IpcConnectionSettings& Settings() { return settings_; }
  IpcNetConnection* Transport() const { return transport_; }
  void SetTransport(IpcNetConnection* transport) { transport_ = transport; }
  // Closes and destroys the transport.
  void DestroyTransport();

  uint8_t* RequestBuffer() const { return request_.get(); }
  uint32_t RequestBufferSize() const { return requestSize_; }
  uint8_t* ReplyBuffer() const { return reply_.get(); }
  uint32_t ReplyBufferSize() const { return replySize_; }
  // Enlarges the reply buffer to `size` when that is larger (keeping its bytes); false without memory or
  // beyond the largest reply. The block itself grows by at least half, so that a long reply that arrives
  // in many small steps is not copied over and over.
  bool GrowReplyBuffer(uint32_t size);

  // A connection whose exchange failed may be out of step with its peer: every later request fails with
  // 8 without an exchange, until the caller connects again.
  bool Broken() const { return broken_; }
  void MarkBroken() { broken_ = true; }

  // The array of changed notify items, grown to at least `count` entries; null without memory.
  IpcNotifyItem** ChangedItems(uint32_t count);

  // Runs one message in a transaction of its own and answers its status. Takes the message (null: 2).
  int32_t Exchange(IpcMessage* message);

  // ---- Request operations ----
  int32_t GetCVD(platform::Waitable* stop, uint8_t* buffer, uint32_t size, uint32_t* length);
  int32_t SetAttachMode(uint16_t mode, uint16_t priority);
  int32_t SetAttachModeEx(uint16_t mode, uint16_t priority, uint32_t owner);
  int32_t GetInfoText(char* buffer, uint32_t size);
  int32_t SolverCmd(uint16_t command, uint16_t argument1, uint16_t argument2);
  int32_t GetVarDetail(const char16_t* name, uint16_t* id, uint16_t* type, uint16_t* count);
  int32_t GetVarDetailEx(const char16_t* name, IpcVarDetail* record);
  int32_t GetVarName(uint16_t id, char* buffer, uint32_t size);
  int32_t GetForceList(uint8_t* buffer, uint32_t size, uint32_t* length);
  int32_t EnableForces(uint32_t enable);
  int32_t SetForce(uint16_t id, uint16_t element, uint32_t set, uint16_t value);
  int32_t SetForceByName(const char16_t* name, uint16_t element, uint32_t set, uint16_t value);
  int32_t SetVarData(uint16_t type, uint16_t id, uint16_t element, uint16_t resolutionKind,
                     uint16_t resolutionIndex, const void* value);
  int32_t ReadVariable(uint16_t type, uint16_t id, uint16_t element, void* buffer);
  int32_t ReadList(IpcTransaction* list);
  int32_t AddVariable(const uint8_t* block, uint32_t length);
  int32_t DeleteRung(uint16_t rung);
  int32_t InsertRung(const uint8_t* block, uint32_t length);
  int32_t InsertLabel(uint16_t position, const uint8_t* block, uint32_t length);
  int32_t InsertSubroutine(uint16_t position, const uint8_t* block, uint32_t length);
  int32_t ReplaceRung(const uint8_t* block, uint32_t length);
  int32_t GetVarInfo(const char16_t* name, IpcVarInfo* record);
  int32_t BrowseVariables(uint16_t* remaining, uint16_t* returned, IpcBrowseRecord* records, uint16_t maximum,
                          uint16_t start);
  int32_t BrowseExtended(uint16_t* remaining, uint16_t* returned, IpcHmiBrowseRecord* records,
                         uint16_t maximum, uint16_t* start, uint16_t nameCount, const IpcHmiName* names);
  int32_t GetRunFileSection(uint16_t section, uint8_t* buffer, uint16_t size, uint16_t* length);
  int32_t ReadFileBlock(uint16_t section, uint8_t* buffer, uint32_t offset, uint32_t size, uint32_t* length);
  int32_t WriteList(IpcTransaction* list);
  int32_t HmiRecordList(uint16_t* remaining, uint16_t* returned, IpcHmiRecord* records, uint16_t maximum,
                        uint16_t start, uint16_t* third);
  int32_t HmiPutBlock(const IpcHmiBlock* block);
  int32_t HmiBlockList(uint16_t* total, uint16_t* returned, IpcHmiBlock* records, uint16_t maximum,
                       uint16_t start, uint16_t* next);
  int32_t RegisterNotifyList(IpcNotifyList* list);
  int32_t DeregisterNotifyList(IpcNotifyList* list);
  int32_t AddRegisteredNotifyItem(IpcNotifyList* list, IpcNotifyItem* item);
  int32_t RemoveRegisteredNotifyItem(IpcNotifyList* list, IpcNotifyItem* item);
  int32_t CheckNotifications(IpcNotifyList* list, uint32_t* count, IpcNotifyItem*** items);
  int32_t CheckControllerReady();
  int32_t NoOperation();
  int32_t GetNamedRecords(const void* fill, UTNameTable* table, uint16_t size, uint32_t* needed);
  int32_t HmiTextCommand(const char16_t* text, uint32_t value);
  int32_t HmiTextQuery(const char16_t* text, uint32_t first, uint32_t* result, uint32_t second);
  int32_t HmiWordCommand(uint32_t value);
  int32_t XmlRequest(const char16_t* request, char16_t* reply, uint32_t replyUnits);
  int32_t SetServerTimeout(uint32_t milliseconds);
  int32_t GetServerTimeout(uint32_t* milliseconds);
  int32_t SetTransactionTimeout(uint32_t milliseconds);
  int32_t GetTransactionTimeout(uint32_t* milliseconds);

 private:
  uint32_t kind_;
  IpcConnectionSettings settings_{};
  IpcNetConnection* transport_ = nullptr;
  std::unique_ptr<uint8_t[]> request_;
  uint32_t requestSize_ = 0;
  std::unique_ptr<uint8_t[]> reply_;
  uint32_t replySize_ = 0;
  uint32_t replyCapacity_ = 0;
  std::vector<IpcNotifyItem*> changed_;
  bool broken_ = false;
};

class IpcTcpClientConnection final : public IpcClientConnection {
 public:
  IpcTcpClientConnection() : IpcClientConnection(IPCNET_KIND_TCP) {}
  int32_t Reserved() override { return 0; }
};

class IpcLocalClientConnection final : public IpcClientConnection {
 public:
  IpcLocalClientConnection() : IpcClientConnection(IPCNET_KIND_LOCAL) {}
  int32_t Reserved() override { return 0; }
};

// A TCP connection for kind 1, a local one for kind 6; null for any other kind or without memory.
IpcClientConnection* IpcCreateClientConnection(uint32_t kind);

// The maker of transports: IpcNetCreateTransport unless a test put its own in place (null restores it).
using IpcTransportFactory = IpcNetConnection* (*)(uint32_t kind);
void IpcSetTransportFactory(IpcTransportFactory factory);
IpcNetConnection* IpcMakeTransport(uint32_t kind);
