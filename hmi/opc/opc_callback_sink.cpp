/*
 * Receives what an OPC server calls back and turns it into driver data for the host. Values come
 * either as arrays (2.0 and 3.0) or as one global memory block (1.0) that is parsed and
 * bounds-checked first; both ways end in ConvertOpcValue and a pair of task-allocator arrays given
 * to SendDriverData. In these arrays a negated client handle marks a point without a usable value.
 * Write completions take a second path: they count down the outstanding callbacks and the group's
 * writes, and log the failures. Each callback first locks the weak reference to its server, so a
 * late call after the connection has gone does nothing.
 */
#include "hmi/opc/opc_callback_sink.h"

#include <cmath>
#include <cstring>

#include "hmi/io/task_memory.h"
#include "hmi/opc/opc_server.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"

namespace hmi::opc {

namespace {

constexpr size_t kVariantBytes = sizeof(VARIANT);
static_assert(kVariantBytes == 24, "the streams carry the 24-byte VARIANT");
constexpr size_t kValueBytesAt = 8;  // the value bytes after vt and the three reserved words

// Copies the bytes instead of casting the pointer, because a field in the stream need not be
// aligned for its type.
uint32_t readU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t readU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Two arrays of n + 1 entries, zeroed; false when memory is short.
bool allocateMessage(size_t n, int32_t** ids, io::OPCValueRecord** records) {
  *ids = static_cast<int32_t*>(io::TaskMemAlloc((n + 1) * sizeof(int32_t)));
  *records = static_cast<io::OPCValueRecord*>(io::TaskMemAlloc((n + 1) * sizeof(io::OPCValueRecord)));
  // One of the two may have succeeded, so both are given back.
  if (*ids == nullptr || *records == nullptr) {
    io::TaskMemFree(*ids);
    io::TaskMemFree(*records);
    return false;
  }
  // The host is handed no count. The extra entry leaves a zero id behind the last point: three
  // points give four ids, the fourth 0. It also keeps the size above zero when there are no
  // points.
  std::memset(*ids, 0, (n + 1) * sizeof(int32_t));
  std::memset(*records, 0, (n + 1) * sizeof(io::OPCValueRecord));
  return true;
}

}  // namespace

// Returns false with a reason only when the headers themselves cannot be read. An item whose value
// lies outside the block stays in the list with its handle and quality and has `refused` set, so
// one bad item does not cost the others.
bool ReadOpcDataBlock(const uint8_t* data, size_t size, OpcDataBlock* block, std::u16string* reason) {
  block->items.clear();
  if (data == nullptr || size < sizeof(OPCGROUPHEADER)) {
    *reason = u"block of " + platform::fromUtf8(std::to_string(size)) + u" bytes holds no group header";
    return false;
  }
  const uint32_t count = readU32(data + offsetof(OPCGROUPHEADER, dwItemCount));
  block->clientGroup = readU32(data + offsetof(OPCGROUPHEADER, hClientGroup));
  block->transactionId = readU32(data + offsetof(OPCGROUPHEADER, dwTransactionID));
  const size_t headers = sizeof(OPCGROUPHEADER);
  // Divides the room left instead of multiplying the count, so a huge count cannot overflow its
  // way past the check. The subtraction is covered by the size test above.
  if (count > (size - headers) / sizeof(OPCITEMHEADER2)) {
    *reason = u"item count " + platform::fromUtf8(std::to_string(count)) + u" does not fit a block of " +
              platform::fromUtf8(std::to_string(size)) + u" bytes";
    return false;
  }
  const size_t valuesStart = headers + size_t{count} * sizeof(OPCITEMHEADER2);
  block->items.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* header = data + headers + size_t{i} * sizeof(OPCITEMHEADER2);
    OpcBlockItem& item = block->items[i];
    item.clientHandle = readU32(header + offsetof(OPCITEMHEADER2, hClient));
    item.quality = readU16(header + offsetof(OPCITEMHEADER2, wQuality));
    const size_t offset = readU32(header + offsetof(OPCITEMHEADER2, dwValueOffset));
    // A value may not start inside the headers and needs 24 bytes. `offset > size` is tested
    // before the subtraction, which would wrap otherwise. In a block of 100 bytes, 76 is the last
    // offset that fits.
    if (offset < valuesStart || offset > size || size - offset < kVariantBytes) {
      item.refused = u"value offset " + platform::fromUtf8(std::to_string(offset)) + u" outside the values";
      continue;
    }
    item.type = readU16(data + offset);
    // Only raw bytes are copied here; what they mean is decided by the type in ConvertOpcValue.
    std::memcpy(item.data, data + offset + kValueBytesAt, sizeof item.data);
    if (item.type != VT_BSTR) continue;
    // The pointer inside a streamed VT_BSTR means nothing in this process. The text follows its
    // VARIANT instead: a four-byte length in bytes, then the characters.
    const size_t lengthAt = offset + kVariantBytes;
    if (size - lengthAt < 4) {
      item.refused = u"text length past the block";
      continue;
    }
    const size_t bytes = readU32(data + lengthAt);
    // An odd length cannot be made of two-byte characters. The check before has made sure that
    // four bytes for the length are there, so the subtraction cannot wrap.
    if (bytes % 2 != 0 || bytes > size - lengthAt - 4) {
      item.refused = u"text of " + platform::fromUtf8(std::to_string(bytes)) + u" bytes past the block";
      continue;
    }
    // The length counts bytes: 10 bytes make 5 characters.
    item.text.resize(bytes / 2);
    std::memcpy(item.text.data(), data + lengthAt + 4, bytes);
  }
  return true;
}

bool ReadOpcWriteBlock(const uint8_t* data, size_t size, OpcWriteBlock* block, std::u16string* reason) {
  block->items.clear();
  if (data == nullptr || size < sizeof(OPCGROUPHEADERWRITE)) {
    *reason = u"block of " + platform::fromUtf8(std::to_string(size)) + u" bytes holds no write header";
    return false;
  }
  OPCGROUPHEADERWRITE header;
  std::memcpy(&header, data, sizeof header);
  // The same division as for data blocks, against overflow. These items have a fixed size and no
  // offsets, so the block is taken whole or refused whole.
  if (header.dwItemCount > (size - sizeof header) / sizeof(OPCITEMHEADERWRITE)) {
    *reason = u"item count " + platform::fromUtf8(std::to_string(header.dwItemCount)) +
              u" does not fit a block of " + platform::fromUtf8(std::to_string(size)) + u" bytes";
    return false;
  }
  block->clientGroup = header.hClientGroup;
  block->transactionId = header.dwTransactionID;
  block->status = header.hrStatus;
  block->items.resize(header.dwItemCount);
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (header.dwItemCount != 0)
    std::memcpy(block->items.data(), data + sizeof header, header.dwItemCount * sizeof(OPCITEMHEADERWRITE));
  return true;
}

// Fills one record from the value bytes, or from `text` for a VT_BSTR. On false the record is left
// as it was, which for the callers here means zeroed, and they negate the id.
bool ConvertOpcValue(VARTYPE type, const void* data, std::u16string_view text, io::OPCValueRecord* record) {
  switch (type) {
    case VT_BSTR: {
      char16_t* copy = io::TaskMemDupText(text);
      // The copy belongs to the record from here on and travels with it to the host.
      if (copy == nullptr) return false;
      record->kind = io::kOpcValueText;
      record->value.text = copy;
      return true;
    }
    case VT_R8: {
      double v;
      std::memcpy(&v, data, sizeof v);
      // A NaN counts as no value at all, so the point is reported as bad.
      if (std::isnan(v)) return false;
      record->kind = io::kOpcValueNumber;
      record->value.number = v;
      return true;
    }
    case VT_I4: {
      int32_t v;
      std::memcpy(&v, data, sizeof v);
      record->kind = io::kOpcValueWhole;
      // A whole number is stored in the same member as a floating one; only `kind` tells them
      // apart.
      record->value.number = v;
      return true;
    }
    default: {
      float v;
      std::memcpy(&v, data, sizeof v);
      record->kind = io::kOpcValueNumber;
      record->value.number = v;
      return true;
    }
  }
}

// ---- 2.0 --------------------------------------------------------------------------------------------

HRESULT TAdviseSink::OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE* clientItems,
                                  VARIANT* values, WORD* qualities, FILETIME*, HRESULT* errors) {
  // The shared pointer keeps the server alive until the callback returns, even if its owner lets
  // go of it meanwhile.
  const std::shared_ptr<COPCServer> server = server_.lock();
  if (!server || server->State() != kStateRunning) return E_FAIL;
  constexpr std::u16string_view kSource = u"TAdviseSink::OnDataChange - 2.0 & 3.0";
  CDiagnosticLog& log = server->Log();
  log.Print(kSource, kLogTrace, u"IOPCDataCallback Receiving Updated Data. %d points", count);
  // The arrays may be null only when there are no items.
  if (count != 0 &&
      (clientItems == nullptr || values == nullptr || qualities == nullptr || errors == nullptr))
    return E_INVALIDARG;
  int32_t* ids;
  io::OPCValueRecord* records;
  if (!allocateMessage(count, &ids, &records)) return E_OUTOFMEMORY;
  for (DWORD i = 0; i < count; ++i) {
    int32_t id = static_cast<int32_t>(clientItems[i]);
    // The error is looked at first, then the quality, and the value only when both are good. A
    // point with handle 7 and a bad quality goes out as -7 with its record still zero.
    if (FAILED(errors[i])) {
      id = -id;
      log.Print(kSource, kLogTrace, u"CLIENT ERROR: Data item returned with error, client handle (%d).",
                clientItems[i]);
      log.Print(kSource, kLogTrace, u"RETURNED ERROR: %s", server->GetErrorString(errors[i]));
    } else if (qualities[i] != OPC_QUALITY_GOOD) {
      id = -id;
      log.Print(kSource, kLogTrace,
                u"CLIENT ERROR: Data item returning with bad quality, client handle (%d).", clientItems[i]);
      log.Print(kSource, kLogTrace, u"RETURNED QUALITY: %d", qualities[i]);
    } else {
      const VARIANT& v = values[i];
      const std::u16string_view text = v.vt == VT_BSTR ? bstrView(v.bstrVal) : std::u16string_view();
      // The value members of a VARIANT share one address, so &v.dblVal serves every type and
      // ConvertOpcValue reads as many bytes as the type needs.
      if (!ConvertOpcValue(v.vt, &v.dblVal, text, &records[i])) {
        id = -id;
        log.Print(kSource, kLogTrace, u"CLIENT ERROR: Unable to set data for point, client handle (%d)", id);
      }
    }
    ids[i] = id;
  }
  server->Host()->AddReadCount(count);
  // The arrays go to the host here and are not freed afterwards.
  server->Host()->SendDriverData(ids, records);
  return S_OK;
}

HRESULT TAdviseSink::OnWriteComplete(DWORD, OPCHANDLE clientGroup, HRESULT masterError, DWORD count,
                                     OPCHANDLE* clientItems, HRESULT* errors) {
  const std::shared_ptr<COPCServer> server = server_.lock();
  if (!server) return S_OK;
  constexpr std::u16string_view kSource = u"TAdviseSink::OnWriteComplete - 2.0 & 3.0";
  // Done before the state is looked at, so a completion that comes during shutdown is counted too.
  server->CompleteOutstandingCallback();
  // The group may already have been removed; then there is no count of writes to lower.
  if (COPCGroup* group = server->FindGroupByHandle(clientGroup))
    group->WritesCompleted(static_cast<int32_t>(count));
  CDiagnosticLog& log = server->Log();
  if (server->State() == kStateStopping) {
    log.Print(kSource, kLogTrace, u"CLIENT INFO: Client is in shutdown state - %d items in callback", count);
  } else if (FAILED(masterError)) {
    log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to write items. RETURNED ERROR: %s",
              server->GetErrorString(masterError));
  } else if (masterError == S_FALSE && clientItems != nullptr && errors != nullptr) {
    for (DWORD i = 0; i < count; ++i) {
      if (FAILED(errors[i])) {
        log.Print(kSource, kLogTrace, u"CLIENT ERROR: Failed to write item, client handle (%d).",
                  clientItems[i]);
        log.Print(kSource, kLogTrace, u"RETURNED ERROR: %s", server->GetErrorString(errors[i]));
      } else {
        log.Print(kSource, kLogTrace, u"CLIENT INFO: Wrote item, client handle (%d).", clientItems[i]);
      }
    }
  } else {
    log.Print(kSource, kLogTrace, u"CLIENT INFO: All %d items successful.", count);
  }
  return S_OK;
}

HRESULT TAdviseSink::ShutdownRequest(const char16_t* reason) {
  const std::shared_ptr<COPCServer> server = server_.lock();
  if (!server) return S_OK;
  constexpr std::u16string_view kSource = u"TAdviseSink::ShutdownRequest - 2.0 & 3.0";
  if (reason != nullptr && reason[0] != 0)
    server->Log().Print(kSource, kLogConnection,
                        u"CLIENT INFO: Shutdown requested by server.  Server reason is, '%s'", reason);
  else
    server->Log().Print(kSource, kLogConnection,
                        u"CLIENT INFO: Shutdown requested by server.  No reason provided.");
  // Only the state changes here; nothing is released inside the server's own call.
  server->SetState(kStateLost);
  return S_OK;
}

HRESULT TAdviseSink::OnEvent(OPCHANDLE subscription, BOOL refresh, BOOL lastRefresh, DWORD count,
                             ONEVENTSTRUCT* events) {
  // Without a handler the events are accepted and dropped.
  return events_ ? events_(subscription, refresh, lastRefresh, count, events) : S_OK;
}

// ---- 1.0 --------------------------------------------------------------------------------------------

void TAdviseSink::OnDataChange(FORMATETC* format, STGMEDIUM* medium) {
  if (medium == nullptr || medium->tymed != TYMED_HGLOBAL || medium->hGlobal == nullptr) return;
  const std::shared_ptr<COPCServer> server = server_.lock();
  if (!server) return;
  // Data and write completions arrive through this one method and are told apart by the clipboard
  // format. A missing format counts as data.
  const bool isData = format == nullptr || format->cfFormat == StreamFormats().data;
  // Only data is dropped here when the server is not running. A write completion goes on, because
  // OnWriteBlock has to count it even while stopping.
  if (isData && server->State() != kStateRunning) return;
  // GlobalSize may be larger than the size that was asked for, so the parsers use it only as a
  // limit and take the item count from the header.
  const size_t size = GlobalSize(medium->hGlobal);
  const auto* bytes = static_cast<const uint8_t*>(GlobalLock(medium->hGlobal));
  if (bytes == nullptr) return;
  if (isData)
    OnDataBlock(*server, bytes, size);
  else
    OnWriteBlock(*server, bytes, size);
  // Unlocked only after the handler is done, since it parses straight from the locked bytes; what
  // it keeps it has copied.
  GlobalUnlock(medium->hGlobal);
}

void TAdviseSink::OnDataBlock(COPCServer& server, const uint8_t* bytes, size_t size) {
  constexpr std::u16string_view kSource = u"TAdviseSink::OnDataChange - 1.0";
  CDiagnosticLog& log = server.Log();
  log.Print(kSource, kLogTrace, u"IAdvise Receiving Updated Data.");
  OpcDataBlock block;
  std::u16string reason;
  if (!ReadOpcDataBlock(bytes, size, &block, &reason)) {
    log.Print(kSource, kLogError, u"CLIENT ERROR: Data stream refused: %s.", reason);
    return;
  }
  int32_t* ids;
  io::OPCValueRecord* records;
  if (!allocateMessage(block.items.size(), &ids, &records)) return;
  for (size_t i = 0; i < block.items.size(); ++i) {
    const OpcBlockItem& item = block.items[i];
    int32_t id = static_cast<int32_t>(item.clientHandle);
    // Tested first, because a refused item may have neither type nor value bytes filled in.
    if (!item.refused.empty()) {
      id = -id;
      log.Print(kSource, kLogError, u"CLIENT ERROR: Data item refused, client handle (%d): %s.",
                item.clientHandle, item.refused);
    } else if (item.quality != OPC_QUALITY_GOOD ||
               !ConvertOpcValue(item.type, item.data, item.text, &records[i])) {
      // Reached for a bad quality or a failed conversion. With a bad quality the conversion is not
      // even tried, so no text is copied for it.
      id = -id;
    }
    log.Print(kSource, kLogTrace, u"Receiving Data - PointID (%d).", id);
    ids[i] = id;
  }
  server.Host()->AddReadCount(static_cast<uint32_t>(block.items.size()));
  server.Host()->SendDriverData(ids, records);
}

void TAdviseSink::OnWriteBlock(COPCServer& server, const uint8_t* bytes, size_t size) {
  constexpr std::u16string_view kSource = u"TAdviseSink::OnWriteComplete - 1.0";
  // Comes before every return below, so a completion counts even when the server is stopping or
  // the block is refused.
  server.CompleteOutstandingCallback();
  if (server.State() == kStateStopping) return;
  CDiagnosticLog& log = server.Log();
  log.Print(kSource, kLogTrace, u"IAdvise Receiving Response To Write.");
  OpcWriteBlock block;
  std::u16string reason;
  if (!ReadOpcWriteBlock(bytes, size, &block, &reason)) {
    log.Print(kSource, kLogError, u"CLIENT ERROR: Write completion refused: %s.", reason);
    return;
  }
  // The group's handle is only known once the block has been read. The writes are counted off
  // whether or not they succeeded, so this stands before the status check.
  if (COPCGroup* group = server.FindGroupByHandle(block.clientGroup))
    group->WritesCompleted(static_cast<int32_t>(block.items.size()));
  if (FAILED(block.status)) {
    log.Print(kSource, kLogTrace, u"CLIENT ERROR: Asyncronous write failed, line %d.", 214);
    return;
  }
  for (const OPCITEMHEADERWRITE& item : block.items)
    if (FAILED(item.dwError))
      log.Print(kSource, kLogTrace, u"CLIENT ERROR: Asyncronous write failed, line %d.", 226);
}

}  // namespace hmi::opc
