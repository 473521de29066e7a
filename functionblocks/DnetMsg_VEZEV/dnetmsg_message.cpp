/*
 * Carries out one explicit message for each time the rung goes true, through a control block
 * shared with the driver. Each execution copies the instance's work data to the stack, lets a
 * Message object take one step and copies the data back. A true rung with no latch and a free
 * block posts a request; later executions follow the progress value and finally take the response
 * and free the block. The latch keeps a rung that stays true from posting again, and the pending
 * flag tells that the request in the block is this instance's own.
 */
#include "functionblocks/DnetMsg_VEZEV/dnetmsg_message.h"

#include <cstring>

#include "functionblocks/DnetMsg_VEZEV/dnetmsg_interface.h"

namespace dnetmsg {
namespace {

// Joined byte by byte, low byte first, so the offset needs no alignment: bytes 02 01 give 0x0102.
// Without a configuration the value is 0.
uint16_t ConfigWord(const CfbOperands* operands, int32_t offset) {
  if (operands->config == nullptr) return 0;
  const auto* b = static_cast<const uint8_t*>(operands->config) + offset;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

class Message {
 public:
  Message(const cfb::Runtime& runtime, CfbOperands* operands, WorkData* work)
      : rt_(runtime), ops_(operands), work_(*work) {}

  int32_t Run(int32_t power) {
    int32_t busy = 0, progress = 0;
    RtVariable* msg = cfb::Handle(ops_, kMsg);
    if (!rt_.ReadElementDInt(msg, DN_CTRL_REQUEST, &busy) || !rt_.ReadElementDInt(msg, DN_CTRL_PROGRESS, &progress))
      return 0;
    // The latch is cleared before the status write, so a failing write still rearms the block. A
    // request under way is not withdrawn: the code below goes on following it, and its response is
    // dropped if the rung is still false at completion.
    if (power == 0) {
      work_.latch = 0;
      if (!WriteStatus(DN_STATUS_IDLE)) return 0;
    } else if (work_.latch == 0 && busy == 0) {
      Post();
      // The driver's progress belongs to the request just posted from the next execution on.
      return 0;
    }
    // Progress left in the control block means nothing to an instance that has posted no request.
    if (work_.pending == 0) return 0;
    switch (progress) {
      case DN_PROGRESS_COMPLETE: {
        const int32_t status = TakeResponse(power);
        if (status < 0) return 0;
        const bool good = status == DN_STATUS_COMPLETE || (status >= 700 && status <= 799) ||
                          (status >= 900 && status <= 999);
        // Power flows out for a single execution: taking the response clears the pending flag, so
        // the next execution returns 0 above. Errors in the two listed ranges still pass power.
        return work_.latch != 0 && good ? 1 : 0;
      }
      case DN_PROGRESS_SENDING:
        WriteStatus(DN_STATUS_SENDING);
        return 0;
      case DN_PROGRESS_WAITING:
        WriteStatus(DN_STATUS_WAITING);
        return 0;
      default:
        return 0;
    }
  }

 private:
  bool Has(int32_t p) const { return cfb::Handle(ops_, p) != nullptr && cfb::TypeOf(ops_, p) != CFB_TYPE_NONE; }
  uint32_t Count(int32_t p) const { return Has(p) ? cfb::CountOf(ops_, p) : 0; }
  bool WriteStatus(int32_t status) const {
    return !Has(kStatus) || rt_.WriteDInt(cfb::Handle(ops_, kStatus), status);
  }
  bool Put(uint32_t element, int32_t value) const {
    // An element beyond the array is skipped and counts as success, so false means only that the
    // write itself failed.
    return element >= Count(kMsg) || rt_.WriteElementDInt(cfb::Handle(ops_, kMsg), element, value);
  }
  // Element `element` of array parameter p; 0 beyond the array.
  bool Get(int32_t p, uint32_t element, int32_t* value) const {
    *value = 0;
    return element >= Count(p) || rt_.ReadElementDInt(cfb::Handle(ops_, p), element, value);
  }
  // A parameter's value, or the configured one when the parameter is blank or cannot be read.
  int32_t ValueOr(int32_t p, int32_t offset) const {
    int32_t value = 0;
    if (Has(p) && rt_.ReadDInt(cfb::Handle(ops_, p), &value)) return value;
    return ConfigWord(ops_, offset);
  }

  void Post() {
    int32_t len = 0;
    if (!rt_.ReadDInt(cfb::Handle(ops_, kLength), &len)) {
      WriteStatus(DN_STATUS_LEN_UNREADABLE);
      return;
    }
    // Lengths and counts are 16-bit quantities of the request.
    const uint32_t length = static_cast<uint16_t>(len);
    // In bytes, four per DINT: a 2-element In allows a length up to 8, and a length of 9 is
    // refused. A negative Len wraps, so -1 becomes 65535.
    const uint32_t inBytes = 4u * static_cast<uint16_t>(Count(kIn));
    const uint32_t attribute = static_cast<uint32_t>(ValueOr(kAttribute, DN_CONFIG_ATTRIBUTE)) & 0xFFFFu;
    const bool withAttribute = attribute != DN_NO_ATTRIBUTE && attribute != DN_NO_ATTRIBUTE_ALT;
    const uint32_t dataStart = withAttribute ? DN_CTRL_DATA_AFTER_ATTRIBUTE : DN_CTRL_DATA;
    const uint32_t words = (length + 3) / 4;
    // The data must come from In and fit the control block: the driver sends `length` bytes from it.
    if (length > inBytes || dataStart + words > Count(kMsg)) {
      WriteStatus(DN_STATUS_LEN_TOO_LARGE);
      return;
    }
    if (!Put(DN_CTRL_SERVICE, ValueOr(kService, DN_CONFIG_SERVICE)) ||
        !Put(DN_CTRL_CLASS, ValueOr(kClass, DN_CONFIG_CLASS)) ||
        !Put(DN_CTRL_INSTANCE, ValueOr(kInstance, DN_CONFIG_INSTANCE)))
      return;
    uint32_t attributeBytes = 0;
    if (withAttribute) {
      // The attribute travels in one or two bytes that count towards the length: 0x0123 needs two,
      // so 3 data bytes give a length element of 5.
      attributeBytes = attribute > 0xFFu ? 2 : 1;
      if (!Put(DN_CTRL_ATTRIBUTE, static_cast<int32_t>(attribute | (DN_ATTRIBUTE_MARK << 16)))) return;
    }
    if (!Put(DN_CTRL_LENGTH, static_cast<int32_t>(length + attributeBytes))) return;
    for (uint32_t w = 0; w < words; ++w) {
      int32_t value = 0;
      if (!Get(kIn, w, &value) || !Put(dataStart + w, value)) return;
    }
    // The request flag last: the driver takes the request as soon as it sees it.
    if (!Put(DN_CTRL_ERROR, 0) || !Put(DN_CTRL_PROGRESS, 0) || !Put(DN_CTRL_REQUEST, 1)) return;
    WriteStatus(DN_STATUS_POSTED);
    work_.pending = 1;
  }

  // Takes the completed response; the status written, or -1 when a service failed.
  int32_t TakeResponse(int32_t power) {
    int32_t status = DN_STATUS_COMPLETE;
    if (power != 0) {
      int32_t error = 0, length = 0;
      if (!Get(kMsg, DN_CTRL_ERROR, &error) || !Get(kMsg, DN_CTRL_LENGTH, &length)) return -1;
      if (error > 0) status = error;
      if (Has(kResponseLength) && !rt_.WriteDInt(cfb::Handle(ops_, kResponseLength), length)) return -1;
      const uint32_t words = length > 0 ? (static_cast<uint32_t>(length) + 3) / 4 : 0;
      const uint32_t outCount = Count(kOut);
      // This replaces an error code from the driver. Out still receives as many words as fit.
      if (words > outCount) status = DN_STATUS_OUT_TOO_SMALL;
      // The whole array is written, with zeros after the response: a length of 5 makes 2 words, so
      // a 4-element Out gets two words and two zeros.
      for (uint32_t k = 0; k < outCount; ++k) {
        int32_t value = 0;
        if (k < words && !Get(kMsg, DN_CTRL_DATA + k, &value)) return -1;
        if (!rt_.WriteElementDInt(cfb::Handle(ops_, kOut), k, value)) return -1;
      }
    }
    if (!WriteStatus(status)) return -1;
    work_.latch = power != 0 ? 1 : 0;
    work_.pending = 0;
    if (!Put(DN_CTRL_PROGRESS, 0) || !Put(DN_CTRL_REQUEST, 0)) return -1;
    return status;
  }

  const cfb::Runtime& rt_;
  CfbOperands* ops_;
  WorkData& work_;
};

}  // namespace

void Create(CfbOperands* operands) {
  if (operands == nullptr || operands->state == nullptr) return;
  std::memset(operands->state, 0, sizeof(WorkData));
}

int32_t Execute(const cfb::Runtime& runtime, int32_t power, CfbOperands* operands) {
  if (operands == nullptr || operands->size != CFB_OPERANDS_SIZE || operands->state == nullptr) return 0;
  WorkData work;
  std::memcpy(&work, operands->state, sizeof work);
  const int32_t out = Message(runtime, operands, &work).Run(power);
  // Written back on every path through Run, since the latch may have changed even when the step
  // ended early.
  std::memcpy(operands->state, &work, sizeof work);
  return out;
}

}  // namespace dnetmsg
