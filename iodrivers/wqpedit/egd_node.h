// An EGD device of the Ethernet I/O driver: at most one consumed exchange (data the device produces) and
// one produced exchange (data the panel sends it), a 1400-byte input and output image, and the layout of
// the node's terminals in those images, one layout per node family:
//   - generic EGD device (family 3): each slot is a block of values in the input or the output image, of
//     analog words (width key 1: 8, 16 or 32 bits), discrete bits (in units of key 3: 8, 16 or 32 bits) or
//     real values (32 or 64 bits), one kind per slot;
//   - Modara Ethernet station (family 0): four status bytes (inputs) or control bytes (outputs), then the
//     modules' words (unsigned 16-bit, low byte first) and bits, slot after slot.
// Every copy item must lie inside its 1400-byte image: a layout that would place one past it is refused
// when the exchanges are registered (862 for the inputs, 863 for the outputs).
//
// Once per scan UpdateStatus turns the exchanges' health, errors and counters into the node status that
// the status variables follow. Stations keep a history of the fault reports they send (FaultHistory) and
// format fault texts from the driver's resource file (FormatFaultText).
#pragma once

#include <cstdint>
#include <string>

#include "iodrivers/wqpedit/pumped_driver.h"

namespace iodrv {
class TextSource;
}

namespace wqp {

class EGDHandler;

// A ring of 33 fault words, of which 32 hold reports; the entry at `next` stays 0. A word packs rack
// (lowest byte), slot, point and fault code; 0 is no fault, 0xFFFFFFFF an invalid report.
struct FaultHistory {
  static constexpr uint32_t kEntries = 33;
  uint32_t entries[kEntries] = {};
  uint32_t oldest = 0;
  uint32_t next = 0;

  void Reset();
  // A word equal to the newest report is not stored again.
  void Push(uint32_t word);
  // False for a null array; else the reports newest first (at most 32), the rest of the array 0.
  bool CopyRecent(uint32_t* out32) const;
};

// The text of a fault word, from `texts` (the driver's resource file; null: the driver's own). The text's
// length in characters; copied with its terminator only when `capacity` is above that length.
int32_t FormatFaultText(uint32_t word, char16_t* buffer, uint32_t capacity, const iodrv::TextSource* texts = nullptr);

class PumpedEGDNode : public PumpedNodeBase {
 public:
  static constexpr uint32_t kImageSize = 1400;
  PumpedEGDNode(PumpedDriver& driver, RuntimeNode& configuration);

  // Lays out the images and adds the exchanges; 0 or the code.
  int32_t RegisterExchanges(EGDHandler* handler);
  // The node's error code of this scan (0 when healthy).
  int32_t UpdateStatus();
  int32_t CurrentDeviceError() const { return status.currentError; }
  uint16_t ConsumedLength() const { return consumedLength_; }
  uint16_t ProducedLength() const { return producedLength_; }
  uint32_t ConsumedProducerId() const;
  uint32_t OwnProducerId();
  const std::string& ReceiveAddressText() const { return receiveText_; }
  const std::string& DestinationText() const { return destinationText_; }

  uint8_t inputImage[kImageSize];
  uint8_t outputImage[kImageSize];
  FaultHistory faultHistory;
  uint32_t faultAcknowledgePending = 0;
  uint32_t faultCaptureHold = 0;
  uint32_t faultClearRequest = 0;
  uint16_t lastProducedRequestId = 0;
  // This station's elements of "MQDAllFaultTables" (fault_tables.h), found at Initialize.
  RtVariable* allFaultElements[32] = {};
  uint32_t allFaultElementCount = 0;

 private:
  PumpedDriver& Driver() const { return *static_cast<PumpedDriver*>(parent); }
  int32_t GenericLayout();
  int32_t StationLayout();

  uint16_t consumedLength_ = 0;
  uint16_t producedLength_ = 0;
  uint32_t ownProducerId_ = 0;
  std::string receiveText_;
  std::string nodeAddressText_;
  std::string destinationText_;
  EGDHandler* handler_ = nullptr;
  // What UpdateStatus raised in the last scan: the exchange error and detail, the station's status bit.
  int32_t raisedCode_ = 0;
  int32_t raisedDetail_ = 0;
  uint32_t raisedStation_ = 0;
};

}  // namespace wqp
