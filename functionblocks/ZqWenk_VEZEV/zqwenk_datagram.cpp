/*
 * Runs one datagram exchange per instance over a control block shared with the driver. Execute
 * copies the work data out of the operands, lets a temporary Machine take one step, and copies it
 * back, so nothing else survives between executions. In that step Check reads the control block
 * and picks the next state, and Enter performs the writes that belong to it. Send posts the
 * request on entering state 2; EnterComplete collects the result and frees the terminal on
 * entering state 4. Abandon and Replace handle instances that disappear while their request is
 * still out.
 */
#include "functionblocks/ZqWenk_VEZEV/zqwenk_datagram.h"

#include <cstring>

#include "functionblocks/ZqWenk_VEZEV/zqwenk_config.h"
#include "functionblocks/ZqWenk_VEZEV/zqwenk_interface.h"
#include "functionblocks/common/fb_common.h"

namespace zqwenk {
namespace {

// Lies outside the states 0 to 4, so it cannot be taken for a target state.
constexpr uint32_t kStay = ~0u;

// The instance's operands through the runtime's variable services. A blank parameter reads as 0 and
// takes no writes.
class Block {
 public:
  Block(const cfb::Runtime& runtime, CfbOperands* operands, int32_t parameters)
      : rt_(runtime), ops_(operands), parameters_(parameters) {}

  // The parameter limit comes first: a ZQDG has six operands, so handles 6 and 7 must not be
  // touched for it.
  bool Has(int32_t p) const { return p < parameters_ && ops_->handles != nullptr && ops_->handles[p] != nullptr; }
  uint32_t Count(int32_t p) const {
    return Has(p) && ops_->parameters != nullptr && ops_->parameters[p].type != CFB_TYPE_NONE
               ? ops_->parameters[p].count
               : 0;
  }
  bool Read(int32_t p, int32_t* value) const {
    *value = 0;
    return !Has(p) || rt_.ReadDInt(ops_->handles[p], value);
  }
  bool Write(int32_t p, int32_t value) const { return !Has(p) || rt_.WriteDInt(ops_->handles[p], value); }
  // Elements beyond the array read as 0 and take no writes.
  bool ReadAt(int32_t p, uint32_t index, int32_t* value) const {
    *value = 0;
    // Success is returned here too, so a caller that must not lose data has to compare with Count
    // itself, as Send and Unpack do.
    if (!Has(p) || index >= Count(p)) return true;
    return rt_.ReadElementDInt(ops_->handles[p], index, value);
  }
  bool WriteAt(int32_t p, uint32_t index, int32_t value) const {
    if (!Has(p) || index >= Count(p)) return true;
    return rt_.WriteElementDInt(ops_->handles[p], index, value);
  }

 private:
  const cfb::Runtime& rt_;
  CfbOperands* ops_;
  int32_t parameters_;
};

class Machine {
 public:
  Machine(const cfb::Runtime& runtime, CfbOperands* operands, WorkData* work)
      : work_(*work),
        replyParams_((work->state & kReplyParamsMark) != 0),
        block_(runtime, operands, replyParams_ ? kZqdgrParams : kZqdgParams) {
    // Without configuration bytes the size is passed as 0, the config stays at its defaults and
    // Send refuses with 660.
    ReadConfig(operands->config, operands->config != nullptr ? ZQ_CONFIG_SIZE : 0, &config_);
  }

  int32_t Run(int32_t power) {
    // A refused entry ends in state 4 within the same execution. With DEV = 40, Send returns 650,
    // Enter writes it to STAT, and errorFlag makes EnterComplete leave both STAT and the control
    // block alone.
    const uint32_t next = Check(power);
    if (next != kStay && !Enter(next, power)) {
      work_.errorFlag = 1;
      Enter(4, power);
    }
    return State() == 4 && work_.powerLost == 0 ? power : 0;
  }

 private:
  uint32_t State() const { return work_.state & kStateMask; }
  // Replaces the low byte only, so kReplyParamsMark survives every state change.
  void SetState(uint32_t state) { work_.state = (work_.state & ~kStateMask) | state; }

  // Whether to move, and where to.
  uint32_t Check(int32_t power) {
    int32_t request = 0, abandoned = 0, progress = 0;
    switch (State()) {
      case 0:
        if (power == 0) return kStay;
        if (!block_.ReadAt(kCtrl, ZQ_CTRL_REQUEST, &request)) return kStay;
        return request == 1 ? 1 : request == 0 ? 2 : kStay;
      case 1:
        // Nothing has been posted yet in this state, so there is nothing to wait for or undo.
        if (power == 0) return 0;
        if (!block_.ReadAt(kCtrl, ZQ_CTRL_REQUEST, &request)) return kStay;
        if (request == 0) return 2;
        if (!block_.ReadAt(kCtrl, ZQ_CTRL_ABANDONED, &abandoned) ||
            !block_.ReadAt(kCtrl, ZQ_CTRL_PROGRESS, &progress))
          return kStay;
        // Both conditions are needed: a completed request whose owner is still there is left for
        // that owner to collect.
        if (abandoned != 0 && progress == ZQ_PROGRESS_COMPLETE) {
          // The request of an instance that went away has completed: the terminal is ours to free.
          if (!block_.WriteAt(kCtrl, ZQ_CTRL_REQUEST, 0)) return kStay;
          return 2;
        }
        return kStay;
      case 2:
      case 3:
        // Latched until state 0 is entered: power that returns before completion does not bring
        // the result back.
        if (power == 0) work_.powerLost = 1;
        if (!block_.ReadAt(kCtrl, ZQ_CTRL_PROGRESS, &progress)) return kStay;
        if (progress == ZQ_PROGRESS_COMPLETE) return 4;
        // Tested in state 2 only, otherwise state 3 would be entered again on each execution. A
        // driver that reports 4 straight away skips state 3.
        if (State() == 2 && progress == ZQ_PROGRESS_REPLY_PENDING) return 3;
        return kStay;
      case 4:
        // While power stays on the instance rests here, so a finished datagram is not sent again
        // until power has dropped.
        return power != 0 && work_.powerLost == 0 ? kStay : 0;
      default:
        // Work data that never went through state 0.
        return 0;
    }
  }

  bool Enter(uint32_t state, int32_t power) {
    switch (state) {
      case 0:
        SetState(0);
        work_.errorFlag = 0;
        work_.powerLost = 0;
        return block_.Write(kStat, 0);
      case 1:
        SetState(1);
        return block_.Write(kStat, 1);
      case 2: {
        const int32_t code = Send();
        if (code == 0) return true;
        block_.Write(kStat, code);
        return false;
      }
      case 3:
        SetState(3);
        return block_.Write(kStat, 3);
      default:
        EnterComplete(power);
        return true;
    }
  }

  // Posts the request; 0, or the status code that refused it.
  int32_t Send() {
    // The checks up to the control block size write nothing, so a request they refuse leaves the
    // terminal unclaimed.
    if (!config_.Configured()) return ZQ_STATUS_NOT_CONFIGURED;
    int32_t marker = 0;
    if (!block_.ReadAt(kCtrl, ZQ_CTRL_MAPPED, &marker)) return ZQ_STATUS_INTERNAL;
    if (static_cast<uint32_t>(marker) != ZQWENK_MAPPED_MARKER) return ZQ_STATUS_NOT_MAPPED;
    int32_t device = 0, length = 0, priority = 0;
    if (!block_.Read(kDev, &device) || !block_.Read(kLength, &length) || !block_.Read(kPriority, &priority))
      return ZQ_STATUS_INTERNAL;
    // Device 255 with a configuration of kind 1 is refused with 650; with kind 2 it passes.
    const bool deviceOk = (device >= ZQ_DEVICE_FIRST && device <= ZQ_DEVICE_LAST) ||
                          (device == ZQ_DEVICE_BROADCAST && config_.WithReply());
    if (!deviceOk) return ZQ_STATUS_BAD_DEVICE;
    if (length < 0 || length > ZQ_MAX_DATA_LENGTH) return ZQ_STATUS_BAD_LENGTH;
    if (block_.Count(kData) < static_cast<uint32_t>(length)) return ZQ_STATUS_DG_TOO_SMALL;
    // Rounded up to whole elements: 5 bytes take 2, and the maximum of 240 takes 60, which needs a
    // control block of 72 elements.
    const uint32_t words = (static_cast<uint32_t>(length) + 3) / 4;
    // Signed 64-bit arithmetic keeps a control block of fewer than 12 elements negative, hence too
    // small, instead of wrapping to a huge room.
    if (static_cast<int64_t>(block_.Count(kCtrl)) - ZQ_CTRL_DATA < static_cast<int64_t>(words))
      return ZQ_STATUS_CTRL_TOO_SMALL;

    SetState(2);
    // The chain stops at the first failed write. Progress is set to 2 here so that Check cannot
    // take a leftover 4 for the completion of this request.
    const bool written =
        block_.Write(kStat, 2) && block_.WriteAt(kCtrl, ZQ_CTRL_NO_REPLY, config_.WithReply() ? 0 : 1) &&
        block_.WriteAt(kCtrl, ZQ_CTRL_PROGRESS, ZQ_PROGRESS_POSTED) && block_.WriteAt(kCtrl, ZQ_CTRL_STATUS, 0) &&
        block_.WriteAt(kCtrl, ZQ_CTRL_DEVICE, device) && block_.WriteAt(kCtrl, ZQ_CTRL_CODE1, config_.code1) &&
        block_.WriteAt(kCtrl, ZQ_CTRL_CODE2, config_.code2) &&
        block_.WriteAt(kCtrl, ZQ_CTRL_PRIORITY, priority != 0 ? 1 : 0) &&
        block_.WriteAt(kCtrl, ZQ_CTRL_LENGTH, length) &&
        block_.WriteAt(kCtrl, ZQ_CTRL_REPLY_CODE, config_.replyCode);
    if (!written) return ZQ_STATUS_INTERNAL;
    for (uint32_t w = 0; w < words; ++w) {
      uint32_t packed = 0;
      // With 5 bytes the second element carries byte 4 in its low byte and zeros above it.
      for (uint32_t b = 0; b < 4 && 4 * w + b < static_cast<uint32_t>(length); ++b) {
        int32_t value = 0;
        if (!block_.ReadAt(kData, 4 * w + b, &value)) return ZQ_STATUS_INTERNAL;
        // Only the low 8 bits of each DG element are sent: 0x141 goes out as 0x41.
        packed |= (static_cast<uint32_t>(value) & 0xFFu) << (8 * b);
      }
      if (!block_.WriteAt(kCtrl, ZQ_CTRL_DATA + w, static_cast<int32_t>(packed))) return ZQ_STATUS_INTERNAL;
    }
    // The request flag last: the driver takes the request as soon as it sees it.
    if (!block_.WriteAt(kCtrl, ZQ_CTRL_ABANDONED, 0) || !block_.WriteAt(kCtrl, ZQ_CTRL_REQUEST, 1))
      return ZQ_STATUS_INTERNAL;
    return 0;
  }

  void EnterComplete(int32_t power) {
    SetState(4);
    if (work_.errorFlag == 0) {
      int32_t code = 0;
      block_.ReadAt(kCtrl, ZQ_CTRL_STATUS, &code);
      // A nonzero driver status such as 656 goes to STAT as it is; 0 becomes 4, the code for
      // complete.
      int32_t status = code != 0 ? code : 4;
      // A ZQDG has no reply operands, whatever its configuration says.
      if (config_.WithReply() && replyParams_ && power != 0 && work_.powerLost == 0) {
        int32_t replyLength = 0;
        // RLEN is written even when the driver reports an error, but the reply bytes are copied
        // only when its status is 0.
        if (!block_.ReadAt(kCtrl, ZQ_CTRL_LENGTH, &replyLength) || !block_.Write(kReplyLength, replyLength)) {
          status = ZQ_STATUS_INTERNAL;
        } else if (code == 0) {
          status = Unpack(replyLength, status);
        }
      }
      block_.Write(kStat, status);
      // The request flag is cleared last, after the reply has been copied, because a waiting
      // instance may post over the control block once it reads 0.
      block_.WriteAt(kCtrl, ZQ_CTRL_PROGRESS, 0);
      block_.WriteAt(kCtrl, ZQ_CTRL_REQUEST, 0);
    }
    // Comes after the status write so that 0 is what remains in STAT.
    if (power == 0 || work_.powerLost != 0) block_.Write(kStat, 0);
  }

  // Copies the reply bytes into REP, one byte per element; the status to report.
  int32_t Unpack(int32_t replyLength, int32_t status) {
    // A length beyond the control block would hand out bytes the driver never wrote.
    const int64_t room = (static_cast<int64_t>(block_.Count(kCtrl)) - ZQ_CTRL_DATA) * 4;
    // A control block of 72 elements has room for 240 bytes, so a length of 241 gives 659.
    if (replyLength < 0 || replyLength > room) return ZQ_STATUS_CTRL_TOO_SMALL_FOR_REPLY;
    if (block_.Count(kReply) < static_cast<uint32_t>(replyLength)) return ZQ_STATUS_REP_TOO_SMALL;
    int32_t word = 0;
    for (int32_t i = 0; i < replyLength; ++i) {
      // One element is read for every four bytes: byte 5 comes from element 13, shifted right by
      // 8.
      if (i % 4 == 0 && !block_.ReadAt(kCtrl, ZQ_CTRL_DATA + static_cast<uint32_t>(i / 4), &word))
        return ZQ_STATUS_INTERNAL;
      const int32_t byte = static_cast<int32_t>((static_cast<uint32_t>(word) >> (8 * (i % 4))) & 0xFFu);
      if (!block_.WriteAt(kReply, static_cast<uint32_t>(i), byte)) return ZQ_STATUS_INTERNAL;
    }
    return status;
  }

  WorkData& work_;
  // Must stay declared before block_, since members are initialised in declaration order and
  // block_ takes its parameter count from this flag.
  bool replyParams_;
  Block block_;
  DatagramConfig config_;
};

}  // namespace

int32_t Execute(const cfb::Runtime& runtime, int32_t power, CfbOperands* operands) {
  if (operands == nullptr || operands->size < CFB_OPERANDS_SIZE || operands->state == nullptr) return 0;
  WorkData work;
  // Copied by bytes, so the state buffer need not be aligned for WorkData.
  std::memcpy(&work, operands->state, sizeof work);
  const int32_t out = Machine(runtime, operands, &work).Run(power);
  std::memcpy(operands->state, &work, sizeof work);
  return out;
}

void Abandon(const cfb::Runtime& runtime, CfbOperands* operands) {
  if (operands == nullptr || operands->state == nullptr) return;
  WorkData work;
  std::memcpy(&work, operands->state, sizeof work);
  const uint32_t state = work.state & kStateMask;
  // Only in states 2 and 3 is the posted request this instance's own; in state 1 the mark would
  // hit the request of another instance.
  if (state != 2 && state != 3) return;
  Block(runtime, operands, kZqdgParams).WriteAt(kCtrl, ZQ_CTRL_ABANDONED, 1);
}

void Create(int32_t index, CfbOperands* operands) {
  if (operands == nullptr || operands->state == nullptr) return;
  const WorkData work{index == kZqdgr ? kReplyParamsMark : 0u, 0, 0};
  std::memcpy(operands->state, &work, sizeof work);
}

void Replace(const cfb::Runtime& runtime, int32_t index, CfbOperands* receiving, CfbOperands* previous) {
  // Only the three codes are compared. Changes to names, minimum lengths or kind let the exchange
  // go on.
  DatagramConfig before, after;
  ReadConfig(previous->config, previous->config != nullptr ? ZQ_CONFIG_SIZE : 0, &before);
  ReadConfig(receiving->config, receiving->config != nullptr ? ZQ_CONFIG_SIZE : 0, &after);
  if (before.code1 != after.code1 || before.code2 != after.code2 || before.replyCode != after.replyCode) {
    Abandon(runtime, previous);
    Create(index, receiving);
    return;
  }
  // The copied work data keeps the exchange; the new block's instruction decides its parameters.
  if (receiving->state == nullptr) return;
  WorkData work;
  std::memcpy(&work, receiving->state, sizeof work);
  // A ZQDGR in state 3 holds 0x103; replaced by a ZQDG it becomes 0x003 and completes without
  // touching the reply parameters.
  work.state = (work.state & kStateMask) | (index == kZqdgr ? kReplyParamsMark : 0u);
  std::memcpy(receiving->state, &work, sizeof work);
}

}  // namespace zqwenk
