// The Ethernet I/O driver from Initialize on: the run-time driver built from the configuration tree, its
// nodes, its four copy programs and the table of the panel's own network interfaces.
//
// The run-time nodes take over the configuration nodes' fields and slots: PumpedNode for a Modbus/TCP
// station, PumpedEGDNode for an EGD device. Both keep the node status that the status variables follow
// (WQPLastDeviceError, WQPDeviceHealthy, WQPCurrentDeviceError, WQPMessagesSuccessful, WQPMessagesFailed,
// WQPConnectionsAttempted: arrays over node numbers that the control program declares; the node's element
// is its node number), copied every scan by the status program at the end of WriteIO.
//
// WriteIO does nothing while the outputs are suppressed: on the standby controller of a hot-standby pair
// with Ethernet redundancy ("#StandbySetup" read 1 at Initialize, "#StandbyActive" reads 0 and the Bool
// "KOVEnableEthernetRedundancy" is true), which keeps reading but sends nothing.
//
// A sound scan (ReadIO and WriteIO of an initialised driver) allocates nothing: the variables it reads are
// found once at Initialize.
//
// ReadIO runs the fault-table pass, the Modbus/TCP read cycle, takes the received EGD datagrams into the
// nodes' input images and runs the input program; WriteIO the output program, hands the EGD output images to
// the send pass, runs the Modbus/TCP write cycle with the completion of the fault-table requests, and the
// status program. StartScan connects the Modbus/TCP stations, writes the Momentum holdup times and opens the
// EGD sockets; StopScan closes the connections and the sockets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "iodrivers/wqpedit/config_tree.h"

namespace wqp {

// The status of one node, as the status variables show it.
struct NodeStatus {
  int32_t lastError = 0;
  uint32_t healthy = 1;
  int32_t currentError = 0;
  uint32_t messagesSuccessful = 0;
  uint32_t messagesFailed = 0;
  uint32_t connectionsAttempted = 0;
};

class PumpedDriver;

// What the two run-time node kinds share.
class PumpedNodeBase : public RuntimeNode {
 public:
  // Copies the configuration node's fields and takes over its slots.
  PumpedNodeBase(PumpedDriver& driver, RuntimeNode& configuration);
  // Adds the node's status variables to the status program; 0 when there is no status program, else 1.
  int32_t BindStatusVariables(RtCopyBuilder* statusProgram);
  // A nonzero code becomes the last error; the code (also 0) the current one.
  void SetDeviceError(int32_t code);

  int32_t statusIndex = -1;
  NodeStatus status;
};

// A Modbus/TCP station (mbtcp_node.h).
class PumpedNode;
class FaultTables;

// An EGD device (egd_node.h) and the driver's EGD engine (egd_handler.h).
class PumpedEGDNode;
class EGDHandler;

// One entry of the local interface table.
struct LocalInterface {
  char addressText[16] = {};
  uint32_t address = 0;  // network byte order; 0 ends the table
  uint32_t mask = 0;     // network byte order
};
inline constexpr int kMaxLocalInterfaces = 10;
LocalInterface* LocalInterfaceTable();

// The panel's interfaces as the detection sees them: address and mask in network byte order; false when
// the interfaces cannot be read at all.
struct InterfaceAddress {
  uint32_t address, mask;
};
using InterfaceSource = std::function<bool(std::vector<InterfaceAddress>*)>;
// Replaces the system's interface list (tests); an empty function restores it.
void SetInterfaceSource(InterfaceSource source);

class PumpedDriver : public RuntimeDriver {
 public:
  // Builds the run-time nodes from the configuration root's nodes (which keep no slots afterwards) and
  // creates the copy programs.
  explicit PumpedDriver(RuntimeDriver& configuration);
  ~PumpedDriver() override;
  PumpedDriver* AsPumped() override { return this; }

  int32_t Initialize();
  int32_t StartScan();
  int32_t ReadIO();
  int32_t WriteIO();
  int32_t StopScan();
  // 0 when at least one interface entered the table, else 830 (raised).
  int32_t DetectLocalInterfaces();
  // The local address for exchanges with `destination` (network byte order).
  uint32_t LocalAddressFor(uint32_t destination) const;
  std::string LocalAddressTextFor(uint32_t destination) const;
  bool OutputsSuppressed() const;

  bool initialised() const { return initialised_ != 0; }
  bool standbySetup() const { return standbySetup_ != 0; }
  const std::vector<PumpedEGDNode*>& egdNodes() const { return egdNodes_; }
  // Null when the configuration has no EGD node.
  EGDHandler* egdHandler() const { return egdHandler_; }
  RtCopyBuilder* inputProgram() const { return inputProgram_; }
  RtCopyBuilder* outputProgram() const { return outputProgram_; }
  RtCopyBuilder* statusProgram() const { return statusProgram_; }
  RtCopyBuilder* faultProgram() const { return faultProgram_; }
  FaultTables& faults() { return *faults_; }

 private:
  uint8_t standbySetup_ = 0;
  uint8_t initialised_ = 0;
  uint8_t waitForAddresses_ = 1;
  std::vector<PumpedEGDNode*> egdNodes_;
  EGDHandler* egdHandler_ = nullptr;
  // The EGD parts of the scan operations (egd_passes.cpp).
  int32_t EgdInitialize();
  int32_t EgdStartScan();
  int32_t EgdInputPass();
  int32_t EgdOutputPass();
  int32_t EgdStopScan();
  RtCopyBuilder* inputProgram_ = nullptr;
  RtCopyBuilder* outputProgram_ = nullptr;
  RtCopyBuilder* statusProgram_ = nullptr;
  RtCopyBuilder* faultProgram_ = nullptr;
  FaultTables* faults_ = nullptr;
  // Found at Initialize: the standby role and the redundancy switch (null when the program has none).
  RtVariable* standbyActive_ = nullptr;
  RtVariable* ethernetRedundancy_ = nullptr;
};

}  // namespace wqp
