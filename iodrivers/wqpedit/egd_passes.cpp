// The EGD parts of the run-time driver's scan operations: the handler's sockets follow StartScan and
// StopScan, ReadIO takes the received exchanges into the nodes' input images, WriteIO hands the output
// images to the send pass and updates the nodes' status.
#include <cstdint>

#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/egd_node.h"
#include "iodrivers/wqpedit/fault_tables.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"

namespace wqp {

namespace {

// A station's fault report in its status bytes: rack, slot, point and code packed into a fault word.
uint32_t StationFaultWord(const uint8_t* image) {
  return (image[0] & 0x07u) | (image[1] & 0x0Fu) << 8 | ((image[2] & 0x3Fu) | (image[3] & 0x3Fu) << 8) << 16;
}

uint16_t ProducedRequestId(EGDHandler& handler, PumpedEGDNode& node) {
  uint8_t id[2] = {};
  handler.ReadData(node.config.producedExchangeId, node.OwnProducerId(), -30, 2, id);
  return static_cast<uint16_t>(id[0] | id[1] << 8);
}

}  // namespace

int32_t PumpedDriver::EgdInitialize() {
  if (egdHandler_ == nullptr) return egdNodes_.empty() ? 0 : Messages().Raise(kOutOfMemory);
  if (const int32_t r = egdHandler_->StartSocketLibrary(); r != 0) {
    egdHandler_->StopSocketLibrary();
    return Messages().Raise(r);
  }
  // A producer that sends from more than one address is accepted from any sender only when the control
  // program asks for it.
  bool anySender = false;
  const KeptCallbacks& cb = Callbacks();
  if (cb.findUserVariable != nullptr && cb.readValue != nullptr) {
    if (RtVariable* v = cb.findUserVariable(RT_TYPE_BOOL, u"WQPEGDAcceptAnySender", -1)) {
      int32_t value = 0;
      cb.readValue(v, &value);
      anySender = value != 0;
    }
  }
  egdHandler_->SetAcceptAnySender(anySender);
  int32_t result = 0;
  for (PumpedEGDNode* node : egdNodes_) {
    if (const int32_t r = node->RegisterExchanges(egdHandler_); r != 0) result = r;
  }
  return result;
}

int32_t PumpedDriver::EgdStartScan() {
  if (egdHandler_ == nullptr) return 0;
  if (const int32_t r = egdHandler_->Open(); r != 0) return r;
  int32_t result = 0;
  for (PumpedEGDNode* node : egdNodes_) {
    if (node->ProducedLength() == 0) continue;
    int32_t code = 0, detail = 0;
    egdHandler_->GetError(node->config.producedExchangeId, node->OwnProducerId(), &code, &detail);
    if (code != 0) result = Messages().Raise(code, node->config.nodeNumber, node->config.Address(), detail);
  }
  return result;
}

int32_t PumpedDriver::EgdInputPass() {
  if (egdHandler_ == nullptr) return 0;
  egdHandler_->ReceivePass();
  int32_t result = 0;
  for (PumpedEGDNode* node : egdNodes_) {
    if (node->ConsumedLength() == 0) continue;
    const uint32_t exchange = node->config.consumedExchangeId, producer = node->ConsumedProducerId();
    egdHandler_->ReadData(exchange, producer, 0, node->ConsumedLength(), node->inputImage);
    uint32_t health = 0;
    egdHandler_->GetHealth(exchange, producer, &health);
    if (node->config.family == kModara && health == kHealthy && node->faultCaptureHold == 0 &&
        (node->inputImage[0] & 0x80) != 0) {
      node->faultHistory.Push(StationFaultWord(node->inputImage));
      node->faultAcknowledgePending = 1;
    }
    if (health != kHealthy && node->CurrentDeviceError() != 0) result = node->CurrentDeviceError();
  }
  faults_->WriteAllTables(*this);
  return result;
}

int32_t PumpedDriver::EgdOutputPass() {
  if (egdHandler_ == nullptr) return 0;
  for (PumpedEGDNode* node : egdNodes_) {
    if (node->ProducedLength() == 0) continue;
    if (node->config.family == kModara) {
      node->lastProducedRequestId = ProducedRequestId(*egdHandler_, *node);
      uint8_t& control = node->outputImage[0];
      if (node->faultClearRequest != 0) {
        control |= 0x80;
      } else {
        control &= 0x7F;
        control = node->faultAcknowledgePending != 0 ? (control | 0x01) : (control & 0xFE);
      }
    }
    egdHandler_->WriteData(node->config.producedExchangeId, node->OwnProducerId(), 0, node->ProducedLength(),
                           node->outputImage);
  }
  egdHandler_->SendPass();
  for (PumpedEGDNode* node : egdNodes_) {
    if (node->config.family != kModara || node->ProducedLength() == 0) continue;
    if (ProducedRequestId(*egdHandler_, *node) == node->lastProducedRequestId) continue;
    // The control byte went out in this pass.
    node->outputImage[0] &= 0x7E;
    if (node->faultClearRequest != 0) {
      node->faultClearRequest = 0;
      node->faultHistory.Reset();
    }
    node->faultCaptureHold = node->faultAcknowledgePending;
    node->faultAcknowledgePending = 0;
  }
  faults_->CompleteEgd(*this);
  int32_t result = 0;
  for (PumpedEGDNode* node : egdNodes_) {
    if (const int32_t r = node->UpdateStatus(); r != 0) result = r;
  }
  return result;
}

int32_t PumpedDriver::EgdStopScan() {
  if (egdHandler_ == nullptr) return 0;
  if (const int32_t r = egdHandler_->Close(); r != 0) return Messages().Raise(r);
  return 0;
}

}  // namespace wqp
