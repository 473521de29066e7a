// The Ethernet I/O driver's texts by number: its messages and the names of its levels, with the last
// error that the driver's GetErrorStr answers from.
#pragma once

#include <cstdint>

#include "iodrivers/common/message_table.h"

namespace wqp {

// Codes the frame and the configuration tree raise.
enum Code : int32_t {
  kLevelNameBase = 1503,
  kInternalVariable = 501,
  kInputOnOutput = 502,
  kOutputOnInput = 503,
  kBoolOnAnalog = 504,
  kAnalogOnDiscrete = 505,
  kTypeNotSupported = 506,
  kInvalidAddress = 800,
  kOutOfMemory = 801,
  kInternalError = 802,
  kDuplicateAddress = 803,
  kAfterEmptyModara = 804,
  kNotModara = 805,
  kNotMomentum = 806,
  kNoMomentumBase = 807,
  kNotGeneric = 808,
  kNotOrvane = 809,
  kNotWago = 826,
  kAfterEndModule = 827,
  kDuplicateNodeNumber = 829,
  kNotInitialised = 844,
  kNoLocalHost = 830,
  kSocketError = 839,
  kDuplicateProduced = 859,
  kUpdateTimeoutShort = 860,
  kDuplicateConsumed = 861,
  kTooManyInputs = 862,
  kTooManyOutputs = 863,
  kNoModule = 867,
  kTimeoutOverWatchdog = 869,
  kTimeoutOverTargetScan = 935,
};

// The module names that message 802 reports with a source line.
inline constexpr const char16_t* kModuleEntryPoints = u"Runtime\\RuntimeEntryPoints";
inline constexpr const char16_t* kModulePumpedDriver = u"Runtime\\PumpedDriver";
inline constexpr const char16_t* kModuleDriver = u".\\RuntimeDriver";
inline constexpr const char16_t* kModuleNode = u"Common\\RuntimeNode";
inline constexpr const char16_t* kModuleSlot = u"Common\\RuntimeSlot";

// The driver's one table (built when the library loads).
iodrv::MessageTable& Messages();

// Raises 802 for a fault found at `line` of `module`.
inline int32_t RaiseInternal(const char16_t* module, int line) {
  return Messages().Raise(kInternalError, module, line);
}

}  // namespace wqp
