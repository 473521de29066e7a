// The COM callback object of one OPC server (TAdviseSink): data changes and write completions of the
// server's groups, its shutdown request and the events of its alarms client. New values go to the host
// (IOpcHost::SendDriverData) as two arrays, the point ids (ended by 0, a bad point's id negated) and the
// OPCValueRecords (ended by an all-zero record).
//
// Version 1.0 servers send their data and write results as blocks (the layouts in platform/com/opc.h);
// ReadOpcDataBlock and ReadOpcWriteBlock read them. Every count, offset and text length is checked
// against the block's size: a block whose item headers do not fit is refused whole, an item whose value
// does not lie inside the block (or whose text runs past it) is refused alone and its point reported bad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/io/scan_paths.h"
#include "platform/com/data_object.h"
#include "platform/com/opc.h"

namespace hmi::opc {

using namespace platform::com;

class COPCServer;

// One item of a 1.0 data block.
struct OpcBlockItem {
  uint32_t clientHandle = 0;
  uint16_t quality = 0;
  // Why the item was refused; empty for a readable item.
  std::u16string refused;
  VARTYPE type = VT_EMPTY;
  uint8_t data[16] = {};  // the VARIANT's value bytes
  std::u16string text;    // VT_BSTR: the characters after the VARIANT
};

struct OpcDataBlock {
  uint32_t clientGroup = 0;
  uint32_t transactionId = 0;
  std::vector<OpcBlockItem> items;
};

struct OpcWriteBlock {
  uint32_t clientGroup = 0;
  uint32_t transactionId = 0;
  HRESULT status = S_OK;
  std::vector<OPCITEMHEADERWRITE> items;
};

// False (with the reason) when the block's header or item headers do not fit its size.
bool ReadOpcDataBlock(const uint8_t* data, size_t size, OpcDataBlock* block, std::u16string* reason);
bool ReadOpcWriteBlock(const uint8_t* data, size_t size, OpcWriteBlock* block, std::u16string* reason);

// A value into a record: VT_BSTR kind 2 (`text` copied into a block of io::TaskMemAlloc), VT_R8 kind 1
// unless it is NaN (refused), VT_I4 kind 3, anything else read as VT_R4, kind 1. False when refused.
bool ConvertOpcValue(VARTYPE type, const void* data, std::u16string_view text, io::OPCValueRecord* record);

// The callback object. The server is held weakly: a callback that comes after the server went answers
// E_FAIL (or does nothing) and touches nothing.
class TAdviseSink final
    : public ComObject<TAdviseSink, IAdviseSink, IOPCShutdown, IOPCDataCallback, IOPCEventSink> {
 public:
  using EventHandler = std::function<HRESULT(OPCHANDLE, BOOL, BOOL, DWORD, ONEVENTSTRUCT*)>;

  explicit TAdviseSink(std::weak_ptr<COPCServer> server) : server_(std::move(server)) {}

  // The alarms client's events (set before the sink is advised for them); without a handler an event
  // is taken and dropped.
  void SetEventHandler(EventHandler handler) { events_ = std::move(handler); }

  // IAdviseSink (1.0).
  void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override;
  void OnViewChange(uint32_t, int32_t) override {}
  void OnRename(void*) override {}
  void OnSave() override {}
  void OnClose() override {}
  // IOPCDataCallback (2.0).
  HRESULT OnDataChange(DWORD transactionId, OPCHANDLE clientGroup, HRESULT masterQuality, HRESULT masterError,
                       DWORD count, OPCHANDLE* clientItems, VARIANT* values, WORD* qualities, FILETIME* times,
                       HRESULT* errors) override;
  HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*, WORD*, FILETIME*,
                         HRESULT*) override {
    return S_OK;
  }
  HRESULT OnWriteComplete(DWORD transactionId, OPCHANDLE clientGroup, HRESULT masterError, DWORD count,
                          OPCHANDLE* clientItems, HRESULT* errors) override;
  HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
  // IOPCShutdown.
  HRESULT ShutdownRequest(const char16_t* reason) override;
  // IOPCEventSink.
  HRESULT OnEvent(OPCHANDLE subscription, BOOL refresh, BOOL lastRefresh, DWORD count,
                  ONEVENTSTRUCT* events) override;

 private:
  void OnDataBlock(COPCServer& server, const uint8_t* data, size_t size);
  void OnWriteBlock(COPCServer& server, const uint8_t* data, size_t size);

  std::weak_ptr<COPCServer> server_;
  EventHandler events_;
};

}  // namespace hmi::opc
