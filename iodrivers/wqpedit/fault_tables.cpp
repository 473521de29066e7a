/*
 * Serves the control program's fault variables: it shows the fault table and text of the station
 * named in WQPFaultAddress and clears its faults on request. Bind finds the variables and prepares
 * the two Modbus requests; Pass reads the variables and starts a read or a clear. For Modbus
 * stations CompleteModbus collects the answer later, for EGD stations the table comes from the
 * node's history and CompleteEgd waits until the clear has gone out. The pending indexes and
 * refreshAfterClear carry this state from one call to the next, and faultData holds the table
 * being shown. Separately, WriteAllTables copies the histories of the EGD stations to
 * MQDAllFaultTables.
 */
#include "iodrivers/wqpedit/fault_tables.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "control/copy/copy_program.h"
#include "iodrivers/wqpedit/egd_node.h"

namespace wqp {

namespace {

// Accepts decimal digits only and leaves *value alone on failure. The limit is tested after each
// digit, so the 64-bit sum cannot overflow: 4294967295 passes, 4294967296 is refused.
bool ParseNumber(const char16_t* text, uint32_t* value) {
  uint64_t v = 0;
  if (*text == 0) return false;
  for (; *text != 0; ++text) {
    if (*text < u'0' || *text > u'9') return false;
    v = v * 10 + (*text - u'0');
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool SameText(const char16_t* wide, const char* narrow) {
  for (; *wide != 0 && *narrow != 0; ++wide, ++narrow) {
    // The cast keeps a char above 127 from turning negative where char is signed.
    if (*wide != static_cast<unsigned char>(*narrow)) return false;
  }
  return *wide == 0 && *narrow == 0;
}

bool HasDot(const char16_t* text) {
  for (; *text != 0; ++text) {
    if (*text == u'.') return true;
  }
  return false;
}

// The first of `nodes` whose address text (an address with a dot) or node number (else) is `address`.
template <class Node, class List>
Node* FindStation(const char16_t* address, const List& nodes, int32_t* index) {
  // An address is compared as text and must match exactly, while a number is compared by value, so
  // "007" finds node 7. *index is set only on a match and refers to the list passed in.
  const bool byAddress = HasDot(address);
  uint32_t number = 0;
  if (!byAddress && !ParseNumber(address, &number)) return nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto* node = static_cast<Node*>(nodes[i]);
    if (byAddress ? SameText(address, node->config.ipAddress) : node->config.nodeNumber == number) {
      *index = static_cast<int32_t>(i);
      return node;
    }
  }
  return nullptr;
}

}  // namespace

// All bits set is the invalid report, so the table does not look free of faults before the first
// read.
FaultTables::FaultTables() { std::memset(faultData, 0xFF, sizeof faultData); }

void FaultTables::Bind(PumpedDriver& driver, RtCopyBuilder* faultProgram) {
  (void)driver;
  program_ = faultProgram;
  const RtFindVariableFn find = Callbacks().findUserVariable;
  tableEnabled = clearEnabled = refreshEnabled = 1;
  faultAddressVariable = find != nullptr ? find(RT_TYPE_STRING, u"WQPFaultAddress", -1) : nullptr;
  // Without the address variable no station can be chosen, so all functions go off. This return
  // also covers a null `find`, which is called without a test below.
  if (faultAddressVariable == nullptr) {
    tableEnabled = clearEnabled = refreshEnabled = 0;
    return;
  }
  faultTextVariable = find(RT_TYPE_STRING, u"MQDFaultText", -1);
  // Read holding registers 0x0400.. (64 registers); write single register 0x0400 = 0.
  faultReadRequest.Fill(0, 3, 0x0400, 64);
  faultClearVariable = find(RT_TYPE_BOOL, u"WQPFaultClear", -1);
  if (faultClearVariable == nullptr) {
    clearEnabled = refreshEnabled = 0;
  } else {
    // Modbus TCP frame: transaction 0, protocol 0, length 6, unit 0, function 6, register 0x0400,
    // value 0. The length counts the bytes from the unit on: 1 + 1 + 2 + 2 = 6.
    static const uint8_t kClear[12] = {0, 0, 0, 0, 0, 6, 0, 6, 0x04, 0x00, 0, 0};
    std::memcpy(faultClearRequest.request, kClear, sizeof kClear);
    faultClearRequest.requestLength = 12;
    // The normal response to this function echoes the request, hence the same 12 bytes.
    faultClearRequest.expectedLength = faultClearRequest.plannedResponseLength = 12;
    faultClearRequest.state = ModbusRequest::kBuilt;
  }
  int found = 0;
  if (program_ != nullptr) program_->SetByteLayout(0);
  for (int i = 0; i < 32; ++i) {
    RtVariable* element = find(RT_TYPE_DINT, u"WQPFaultTable", i);
    // A shorter array is allowed: the elements up to the first missing one are filled from the
    // start of the table.
    if (element == nullptr) break;
    if (program_ != nullptr) program_->AddDWordIn(&faultData[i], element);
    ++found;
  }
  if (found > 0) {
    faultRefreshVariable = find(RT_TYPE_BOOL, u"WQPFaultRefresh", -1);
    if (faultRefreshVariable == nullptr) refreshEnabled = 0;
  } else {
    // Without table elements only the clear function can remain in use.
    tableEnabled = refreshEnabled = 0;
  }
}

void FaultTables::BindAllTables(PumpedDriver& driver) {
  const RtFindVariableFn find = Callbacks().findUserVariable;
  if (find == nullptr || find(RT_TYPE_DINT, u"MQDAllFaultTables", 0) == nullptr) return;
  for (PumpedEGDNode* node : driver.egdNodes()) {
    // Reset first, so that binding again starts at element 0 and never runs past the 32 entries.
    node->allFaultElementCount = 0;
    if (node->config.family != kModara) continue;
    // Elements nodeNumber x 32 + 0..31, up to the first one the program does not declare.
    for (uint32_t i = 0; i < 32; ++i) {
      const uint64_t element = static_cast<uint64_t>(node->config.nodeNumber) * 32 + i;
      // The element index is passed as a signed 32-bit number. Node 67108863 ends exactly at
      // 2147483647; node 67108864 would start above it, and the 64-bit product makes that visible.
      if (element > INT32_MAX) break;
      RtVariable* v = find(RT_TYPE_DINT, u"MQDAllFaultTables", static_cast<int32_t>(element));
      if (v == nullptr) break;
      node->allFaultElements[node->allFaultElementCount++] = v;
    }
  }
}

void FaultTables::WriteBool(RtVariable* variable, int32_t value) {
  if (variable != nullptr && Callbacks().writeValue != nullptr) Callbacks().writeValue(variable, value);
}

void FaultTables::WriteText(RtVariable* variable, const char16_t* text) {
  if (variable == nullptr || Callbacks().writeValue == nullptr) return;
  uint16_t n = 0;
  while (text[n] != 0) ++n;
  // The first number is the capacity with the terminator, the second the length without it:
  // "Invalid Address" gives 16 and 15.
  const RtTextRecord record{static_cast<uint16_t>(n + 1), n, const_cast<char16_t*>(text)};
  Callbacks().writeValue(variable, record);
}

// Marks all 32 words as invalid reports and publishes them at once, so that no faults of an
// earlier station stay on display.
void FaultTables::ShowInvalid() {
  std::memset(faultData, 0xFF, sizeof faultData);
  std::memset(faultReadRequest.response, 0xFF, faultReadRequest.responseCapacity);
  if (program_ != nullptr) program_->Execute();
}

// Acts only when a clear, a refresh or a new address is found. A clear goes before a refresh, and
// the table is read again after it through refreshAfterClear.
void FaultTables::Pass(PumpedDriver& driver) {
  clearRequested = refreshRequested = addressChanged = 0;
  const KeptCallbacks& cb = Callbacks();
  if ((tableEnabled == 0 && clearEnabled == 0) || cb.readValue == nullptr) return;
  char16_t text[16] = {};
  RtTextRecord record{16, 0, text};
  cb.readValue(faultAddressVariable, &record);
  text[15] = 0;
  // Compares the whole buffer, which works because it was zeroed before the read. The new text is
  // stored even if no station matches, so a wrong address is not looked up in every pass.
  if (std::memcmp(text, faultAddress, sizeof text) != 0) addressChanged = 1;
  std::memcpy(faultAddress, text, sizeof text);
  if (clearEnabled) {
    int32_t v = 0;
    cb.readValue(faultClearVariable, &v);
    clearRequested = v != 0;
  }
  if (refreshEnabled) {
    int32_t v = 0;
    cb.readValue(faultRefreshVariable, &v);
    refreshRequested = v != 0;
  }
  // Set when a clear has ended; it forces one refresh even if the program has no refresh variable.
  if (refreshAfterClear == 1) {
    refreshRequested = 1;
    refreshAfterClear = 0;
  }
  if (!clearRequested && !refreshRequested && !addressChanged) return;

  int32_t index = -1;
  PumpedNode* node = FindStation<PumpedNode>(faultAddress, driver.children, &index);
  PumpedEGDNode* egd = nullptr;
  // EGD nodes are searched only when no entry of `children` matches. `index` then counts in the
  // EGD list, which is why the two kinds have separate pending indexes.
  if (node == nullptr) egd = FindStation<PumpedEGDNode>(faultAddress, driver.egdNodes(), &index);
  if (node != nullptr && node->config.family != kModara) node = nullptr;
  if (egd != nullptr && egd->config.family != kModara) egd = nullptr;
  if (node == nullptr && egd == nullptr) {
    ShowInvalid();
    // This text differs from the stored address and so counts as one more change in the next pass.
    // It has no dot and is no number, so it is refused again; after that the stored text is equal
    // and the pass rests.
    WriteText(faultAddressVariable, u"Invalid Address");
    WriteBool(faultClearVariable, 0);
    WriteBool(faultRefreshVariable, 0);
  } else if (node != nullptr) {
    pendingEgdClearNode = -1;
    // An unhealthy station gets no request, and the request variables keep their values, so a
    // clear or refresh that is still set is tried again in the next pass.
    if (!node->status.healthy) {
      ShowInvalid();
    } else if (clearRequested) {
      node->AddRequest(&faultClearRequest, false);
      pendingClearNode = index;
    } else {
      // The answer is not there yet. Execute below publishes the table as it stands, and
      // CompleteModbus replaces it when the read has ended.
      node->AddRequest(&faultReadRequest, true);
      pendingReadNode = index;
      WriteBool(faultRefreshVariable, 0);
      if (program_ != nullptr) program_->Execute();
    }
  } else {
    // An EGD station reports its faults in its exchange, one at a time; the driver keeps them in the
    // node's history. A clear goes out as bit 7 of the control byte of the node's next produced datagram.
    pendingClearNode = pendingReadNode = -1;
    if (!egd->status.healthy) {
      ShowInvalid();
    } else if (clearRequested) {
      // EgdOutputPass sends the request and resets this flag once the produced request id has
      // changed, which is the sign CompleteEgd waits for.
      egd->faultClearRequest = 1;
      pendingEgdClearNode = index;
    } else {
      uint32_t recent[32];
      egd->faultHistory.CopyRecent(recent);
      std::memcpy(faultData, recent, sizeof faultData);
      WriteBool(faultRefreshVariable, 0);
      if (program_ != nullptr) program_->Execute();
    }
  }
  WriteFaultText();
}

// EgdOutputPass calls this after its send pass, so a clear that has just gone out is completed in
// the same scan.
void FaultTables::CompleteEgd(PumpedDriver& driver) {
  const auto& nodes = driver.egdNodes();
  if (pendingEgdClearNode < 0 || pendingEgdClearNode >= static_cast<int32_t>(nodes.size())) return;
  if (nodes[static_cast<size_t>(pendingEgdClearNode)]->faultClearRequest != 0) return;  // not out yet
  refreshAfterClear = 1;
  pendingEgdClearNode = -1;
  WriteBool(faultClearVariable, 0);
  WriteBool(faultRefreshVariable, 0);
}

void FaultTables::WriteAllTables(PumpedDriver& driver) {
  const RtWriteValueFn write = Callbacks().writeValue;
  if (write == nullptr) return;
  for (PumpedEGDNode* node : driver.egdNodes()) {
    if (node->allFaultElementCount == 0) continue;
    uint32_t recent[32];
    // Unused places come back as 0, so elements of faults that have been cleared are overwritten
    // too.
    node->faultHistory.CopyRecent(recent);
    for (uint32_t i = 0; i < node->allFaultElementCount; ++i) write(node->allFaultElements[i], static_cast<int32_t>(recent[i]));
  }
}

void FaultTables::WriteFaultText() {
  if (faultTextVariable == nullptr) return;
  char16_t faultText[261];
  // A length below 261 means the text was copied with its terminator. Otherwise the buffer was not
  // filled and the variable keeps its old text.
  if (FormatFaultText(static_cast<uint32_t>(faultData[0]), faultText, 261) < 261) WriteText(faultTextVariable, faultText);
}

// Finishes at most one request per call, a clear before a read. The request is removed from its
// node whether it succeeded or not, with the same second argument that Pass used to add it.
void FaultTables::CompleteModbus(PumpedDriver& driver) {
  const auto count = static_cast<int32_t>(driver.children.size());
  if (pendingClearNode >= 0 && pendingClearNode < count) {
    auto* node = static_cast<PumpedNode*>(driver.children[pendingClearNode]);
    node->RemoveRequest(&faultClearRequest, false);
    if (faultClearRequest.state != ModbusRequest::kComplete) ShowInvalid();
    refreshAfterClear = 1;
    pendingClearNode = -1;
    WriteBool(faultClearVariable, 0);
    WriteBool(faultRefreshVariable, 0);
  } else if (pendingReadNode >= 0 && pendingReadNode < count) {
    auto* node = static_cast<PumpedNode*>(driver.children[pendingReadNode]);
    node->RemoveRequest(&faultReadRequest, true);
    if (faultReadRequest.state == ModbusRequest::kComplete) {
      // The data follow 7 bytes of Modbus TCP header, the function code and the byte count. The 64
      // registers are 128 bytes, which fill the 32 words.
      std::memcpy(faultData, faultReadRequest.response + 9, sizeof faultData);
      if (program_ != nullptr) program_->Execute();
    } else {
      ShowInvalid();
    }
    pendingReadNode = -1;
    WriteBool(faultRefreshVariable, 0);
    // The text follows the table it describes.
    WriteFaultText();
  }
}

}  // namespace wqp
