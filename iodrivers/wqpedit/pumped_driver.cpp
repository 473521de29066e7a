/*
 * Runs a scan's exchange with Modbus TCP and EGD nodes, from building the run-time nodes out of a
 * configuration to closing their sockets. The constructor sorts nodes by protocol: Modbus nodes go
 * into children, the others into egdNodes_. Initialize then finds local addresses, builds requests
 * and compiles the copy programs that link node data with user variables; StartScan connects,
 * ReadIO and WriteIO alternate, and StopScan disconnects. Except for ReadIO, which initialises on
 * demand, the scan methods refuse to run until initialised_ is set. The local interface table is
 * static and shared by all driver objects.
 */
#include "iodrivers/wqpedit/pumped_driver.h"

#include <cstring>
#include <new>

#include "control/copy/copy_program.h"
#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/egd_node.h"
#include "iodrivers/wqpedit/fault_tables.h"
#include "iodrivers/wqpedit/mbtcp_node.h"
#include "iodrivers/wqpedit/messages.h"
#include "platform/net/net.h"
#include "platform/time/clock.h"

namespace wqp {

// ---- Nodes --------------------------------------------------------------------------------------------------

PumpedNodeBase::PumpedNodeBase(PumpedDriver& driver, RuntimeNode& configuration) : RuntimeNode(configuration) {
  configuration.HandSlotsTo(*this);
  parent = &driver;
}

// Returns 0 only without a program; otherwise 1, even if no variable was found, since missing
// status variables are simply skipped. The program is given the addresses of the status fields, so
// the node has to stay in place while the program can still execute.
int32_t PumpedNodeBase::BindStatusVariables(RtCopyBuilder* statusProgram) {
  if (statusProgram == nullptr) return 0;
  statusProgram->SetByteLayout(0);
  const RtFindVariableFn find = Callbacks().findUserVariable;
  if (find == nullptr) return 1;
  struct Item {
    const char16_t* name;
    void* field;
  };
  // The row without a name keeps the place of the BOOL healthy flag, which the loop binds as a bit
  // while the named rows are bound as double words.
  const Item dints[] = {{u"WQPLastDeviceError", &status.lastError},
                        {nullptr, &status.healthy},
                        {u"WQPCurrentDeviceError", &status.currentError},
                        {u"WQPMessagesSuccessful", &status.messagesSuccessful},
                        {u"WQPMessagesFailed", &status.messagesFailed},
                        {u"WQPConnectionsAttempted", &status.connectionsAttempted}};
  for (const Item& item : dints) {
    if (item.name == nullptr) {
      if (RtVariable* healthy = find(RT_TYPE_BOOL, u"WQPDeviceHealthy", statusIndex)) {
        statusProgram->AddBitInByte(&status.healthy, healthy, 1);
      }
      continue;
    }
    if (RtVariable* v = find(RT_TYPE_DINT, item.name, statusIndex)) statusProgram->AddDWordIn(item.field, v);
  }
  return 1;
}

// Code 0 clears only the current error. After codes 5 and 0, lastError is still 5 and currentError
// is 0.
void PumpedNodeBase::SetDeviceError(int32_t code) {
  if (code != 0) status.lastError = code;
  status.currentError = code;
}

// ---- The local interface table ------------------------------------------------------------------------------

LocalInterface* LocalInterfaceTable() {
  static LocalInterface table[kMaxLocalInterfaces];
  return table;
}

namespace {

// While no source is set this tests false, and DetectLocalInterfaces asks the platform instead.
InterfaceSource& Source() {
  static InterfaceSource source;
  return source;
}

bool SystemInterfaces(std::vector<InterfaceAddress>* out) {
  for (const platform::Ipv4Interface& i : platform::ipv4Interfaces()) out->push_back({i.address, i.mask});
  return true;
}

void EmptyTable() {
  LocalInterface* table = LocalInterfaceTable();
  for (int i = 0; i < kMaxLocalInterfaces; ++i) table[i] = LocalInterface{};
}

}  // namespace

void SetInterfaceSource(InterfaceSource source) { Source() = std::move(source); }

// Rereads the interfaces until an address appears. The wait is at most 120 sleeps of 250 ms, 30000
// ms in total, so there are up to 121 reads; time spent inside a read isn't counted.
int32_t PumpedDriver::DetectLocalInterfaces() {
  constexpr uint32_t kStepMs = 250, kMaxWaitMs = 30000;
  LocalInterface* table = LocalInterfaceTable();
  uint32_t waited = 0;
  int count = 0;
  for (;;) {
    EmptyTable();
    count = 0;
    std::vector<InterfaceAddress> found;
    const bool read = Source() ? Source()(&found) : SystemInterfaces(&found);
    for (const InterfaceAddress& a : found) {
      if (count == kMaxLocalInterfaces) break;
      // A zero address marks the end of the table for its readers, so it can't be stored as an
      // entry.
      if (a.address == 0) continue;
      LocalInterface& entry = table[count++];
      entry.address = a.address;
      entry.mask = a.mask;
      const std::string text = platform::ipv4ToText(a.address);
      // Copying one byte less than the buffer holds leaves the last byte as EmptyTable set it,
      // which terminates a text that fills the rest.
      std::strncpy(entry.addressText, text.c_str(), sizeof entry.addressText - 1);
    }
    // Only the first detection waits for an address to appear.
    if ((read && count > 0) || waitForAddresses_ == 0 || waited >= kMaxWaitMs) break;
    platform::clock().sleepNs(uint64_t{kStepMs} * 1000000u);
    waited += kStepMs;
  }
  if (count == 0) return Messages().Raise(kNoLocalHost);
  return 0;
}

// The platform's choice comes first, then the first interface on the destination's subnet, then
// the first entry, which gives 0 for an empty table. With a 24-bit mask, hosts 5 and 40 of one
// network match because the last byte is masked out.
uint32_t PumpedDriver::LocalAddressFor(uint32_t destination) const {
  const LocalInterface* table = LocalInterfaceTable();
  if (const uint32_t best = platform::bestLocalAddressFor(destination); best != 0) return best;
  for (int i = 0; i < kMaxLocalInterfaces && table[i].address != 0; ++i) {
    if ((table[i].address & table[i].mask) == (destination & table[i].mask)) return table[i].address;
  }
  return table[0].address;
}

std::string PumpedDriver::LocalAddressTextFor(uint32_t destination) const {
  const LocalInterface* table = LocalInterfaceTable();
  const uint32_t address = LocalAddressFor(destination);
  for (int i = 0; i < kMaxLocalInterfaces && table[i].address != 0; ++i) {
    if (table[i].address == address) return table[i].addressText;
  }
  return table[0].addressText;
}

// ---- The run-time driver ------------------------------------------------------------------------------------

PumpedDriver::PumpedDriver(RuntimeDriver& configuration)
    : RuntimeDriver(configuration.GetDriverParameter()), faults_(new FaultTables) {
  for (RuntimeObject* child : configuration.children) {
    auto& node = *static_cast<RuntimeNode*>(child);
    // Keeping EGD nodes out of children is what makes the casts of children to PumpedNode
    // elsewhere valid.
    if (node.config.protocol == kModbusTcp) {
      auto* pumped = new PumpedNode(*this, node);
      pumped->statusIndex = static_cast<int32_t>(node.config.nodeNumber);
      children.push_back(pumped);
    } else {
      auto* pumped = new PumpedEGDNode(*this, node);
      pumped->statusIndex = static_cast<int32_t>(node.config.nodeNumber);
      egdNodes_.push_back(pumped);
    }
  }
  const KeptCallbacks& cb = Callbacks();
  if (cb.createCopyBuilder != nullptr) {
    inputProgram_ = cb.createCopyBuilder();
    outputProgram_ = cb.createCopyBuilder();
    statusProgram_ = cb.createCopyBuilder();
    faultProgram_ = cb.createCopyBuilder();
  }
  if (!egdNodes_.empty()) egdHandler_ = new (std::nothrow) EGDHandler();
  EmptyTable();
}

PumpedDriver::~PumpedDriver() {
  const RtDeleteCopyBuilderFn del = Callbacks().deleteCopyBuilder;
  // The programs go before the nodes because they were given addresses inside them.
  for (RtCopyBuilder* program : {inputProgram_, outputProgram_, statusProgram_, faultProgram_}) {
    if (program != nullptr && del != nullptr) del(program);
  }
  for (PumpedEGDNode* node : egdNodes_) delete node;
  // The fault requests belong to the driver, not to the station that carries one.
  for (RuntimeObject* child : children) {
    static_cast<PumpedNode*>(child)->RemoveRequest(&faults_->faultReadRequest, true);
    static_cast<PumpedNode*>(child)->RemoveRequest(&faults_->faultClearRequest, false);
  }
  delete faults_;
  if (egdHandler_ != nullptr) {
    egdHandler_->StopSocketLibrary();
    delete egdHandler_;
  }
}

int32_t PumpedDriver::Initialize() {
  int32_t r = DetectLocalInterfaces();
  // Cleared even after a failure, so that a retry from ReadIO doesn't hold up the scan for another
  // 30 seconds.
  waitForAddresses_ = 0;
  if (r != 0) return r;
  standbySetup_ = ReadDIntVariable(u"#StandbySetup", 0) == 1 ? 1 : 0;
  const KeptCallbacks& cb = Callbacks();
  if (cb.findUserVariable != nullptr) {
    standbyActive_ = cb.findUserVariable(RT_TYPE_DINT, u"#StandbyActive", -1);
    ethernetRedundancy_ = cb.findUserVariable(RT_TYPE_BOOL, u"KOVEnableEthernetRedundancy", -1);
  }
  r = EgdInitialize();
  for (RuntimeObject* child : children) {
    if (const int32_t b = static_cast<PumpedNode*>(child)->BuildRequests(); b != 0) r = b;
  }
  for (RuntimeObject* child : children) static_cast<PumpedNode*>(child)->BindStatusVariables(statusProgram_);
  for (PumpedEGDNode* node : egdNodes_) node->BindStatusVariables(statusProgram_);
  faults_->Bind(*this, faultProgram_);
  faults_->BindAllTables(*this);
  for (RtCopyBuilder* program : {inputProgram_, outputProgram_, statusProgram_, faultProgram_}) {
    if (program != nullptr) program->Compile();
  }
  // A failed EGD setup or BuildRequests doesn't stop the remaining steps, but it leaves the driver
  // uninitialised; the last failing node's code is returned.
  if (r == 0) initialised_ = 1;
  return r;
}

int32_t PumpedDriver::StartScan() {
  if (!initialised_) return Messages().Raise(kNotInitialised);
  int32_t result = 0;
  const uint32_t now = platform::clock().tickCount();
  for (RuntimeObject* child : children) {
    auto* node = static_cast<PumpedNode*>(child);
    node->connectAttempted = 0;
    // Dating the last attempt two intervals back makes a full reconnect interval count as elapsed:
    // with 5000 the difference is 10000.
    node->lastAttemptTime = now - 2 * node->config.reconnectInterval;
    const int32_t r = node->Connect();
    if (node->socket != platform::kInvalidSocket) node->SetCommState(PumpedNode::kConnected);
    // A result of -1 isn't treated as a failure. Other nonzero codes override the connected state
    // set just above.
    if (r != 0 && r != -1) {
      result = r;
      node->SetCommState(PumpedNode::kNoConnection);
    }
  }
  // The Momentum stations' holdup time: register 0xF000.
  for (RuntimeObject* child : children) {
    auto* node = static_cast<PumpedNode*>(child);
    if (node->config.family != kMomentum) continue;
    ModbusRequest holdup(kLongBuffer, kLongBuffer);
    holdup.Fill(0, 16, 0xF000, 1);
    const uint16_t tid = node->NextTransactionId();
    holdup.request[0] = static_cast<uint8_t>(tid >> 8);
    holdup.request[1] = static_cast<uint8_t>(tid);
    // The register value follows the 13 bytes of header and write fields, high byte first: 300 is
    // sent as 0x01, 0x2C.
    holdup.request[13] = static_cast<uint8_t>(node->config.holdupTime >> 8);
    holdup.request[14] = static_cast<uint8_t>(node->config.holdupTime);
    if (const int32_t r = Transact(&holdup, node); r != 0) {
      node->SetError(kHoldupWriteFailed);
      result = node->RaiseNode(r);
    }
  }
  const int32_t egd = EgdStartScan();
  return result != 0 ? result : egd;
}

int32_t PumpedDriver::ReadIO() {
  if (!initialised_) {
    if (Initialize() != 0) return Messages().Raise(kNotInitialised);
    // Initialize has already set initialised_ here, so after a failed StartScan the next ReadIO
    // goes straight to the cycle.
    if (StartScan() != 0) return Messages().Raise(kNotInitialised);
  }
  faults_->Pass(*this);
  const int32_t modbus = RunModbusCycle(*this, true);
  const int32_t egd = EgdInputPass();
  const int32_t result = modbus != 0 ? modbus : egd;
  if (inputProgram_ != nullptr) inputProgram_->Execute();
  return result;
}

int32_t PumpedDriver::WriteIO() {
  if (!initialised_) return Messages().Raise(kNotInitialised);
  // Returning here also skips the status program, so the user's status variables keep their
  // previous values.
  if (OutputsSuppressed()) return 0;
  // Output values must reach the node buffers before either protocol sends; the status program
  // runs last to show this scan's errors.
  if (outputProgram_ != nullptr) outputProgram_->Execute();
  const int32_t egd = EgdOutputPass();
  const int32_t modbus = RunModbusCycle(*this, false);
  faults_->CompleteModbus(*this);
  const int32_t result = modbus != 0 ? modbus : egd;
  if (statusProgram_ != nullptr) statusProgram_->Execute();
  return result;
}

int32_t PumpedDriver::StopScan() {
  if (!initialised_) return Messages().Raise(kNotInitialised);
  int32_t result = 0;
  for (RuntimeObject* child : children) {
    auto* node = static_cast<PumpedNode*>(child);
    node->SetDeviceError(0);
    if (node->commState == PumpedNode::kNoConnection) continue;
    if (node->socket != platform::kInvalidSocket && node->CloseSocket(node->socket) != 0) {
      node->SetError(kCloseSocketFailed);
      result = node->RaiseNode(kCloseSocketFailed, node->closeError);
      node->commState = PumpedNode::kCommError;
    } else {
      // Reached after a successful close and also when there was no socket. A failed close keeps
      // the handle and marks a communication error instead.
      node->socket = platform::kInvalidSocket;
      node->commState = PumpedNode::kInitial;
    }
  }
  const int32_t egd = EgdStopScan();
  return result != 0 ? result : egd;
}

bool PumpedDriver::OutputsSuppressed() const {
  if (standbySetup_ != 1 || standbyActive_ == nullptr || ethernetRedundancy_ == nullptr) return false;
  const RtReadValueFn read = Callbacks().readValue;
  if (read == nullptr) return false;
  // These presets mean "don't suppress", so a read that stores nothing leaves the outputs running.
  int32_t active = -1, redundancy = 0;
  read(standbyActive_, &active);
  read(ethernetRedundancy_, &redundancy);
  return active == 0 && redundancy != 0;
}

}  // namespace wqp
