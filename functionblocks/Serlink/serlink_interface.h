// The control block that MSGTX and MSGRX share with the serial-port driver: a DINT array of at least four
// elements, which the driver serves as part of its I/O. Included by the library and by the driver.
//
//   element 0  handshake: the block writes kCtrlPost to post a request; the driver sets kCtrlWorking while
//              it works, kCtrlDone when done and kCtrlError with an error code in bits 16-31; the block
//              acknowledges by writing the word back with kCtrlPost and kCtrlWorking cleared
//   element 1  request: kRequestTransmit, kRequestFixed (receive a message of fixed length) or
//              kRequestToEnd + (number of end-of-line characters << 24) (receive up to them)
//   element 2  length: of the message (transmit), the most to receive (receive); the received length
//              when a receive completes
//   element 3  timeout in milliseconds
//   element 4  transmit: the message, 4 characters per element, the first in the low byte; receive: the
//              end-of-line characters of a variable-length request, and the received message when the
//              request completes
#pragma once

#include <cstddef>
#include <cstdint>

namespace serlink {

constexpr uint32_t kCtrlHandshake = 0;
constexpr uint32_t kCtrlRequest = 1;
constexpr uint32_t kCtrlLength = 2;
constexpr uint32_t kCtrlTimeout = 3;
constexpr uint32_t kCtrlMessage = 4;
constexpr uint32_t kMinControlElements = 4;

constexpr int32_t kCtrlPost = 1;
constexpr int32_t kCtrlWorking = 2;
constexpr int32_t kCtrlDone = 4;
constexpr int32_t kCtrlError = 8;

constexpr int32_t kRequestTransmit = 1;
constexpr int32_t kRequestFixed = 2;
constexpr int32_t kRequestToEnd = 0x10002;

// STAT of MSGTX and MSGRX; any other value is the driver's error code.
constexpr int32_t kStatRungFalse = 0;
constexpr int32_t kStatPosted = 1;
constexpr int32_t kStatWorking = 2;
constexpr int32_t kStatDone = 3;
constexpr int32_t kStatBufferTooSmall = 650;
constexpr int32_t kStatLenUnreadable = 653;

// Configuration sizes: MSGWR and MSGRD a zero-terminated 8-bit text; MSGTX the timeout; MSGRX the
// end-of-line characters (bytes 0-3), the timeout (4), the number of end-of-line characters (8) and the
// fixed-length flag (12).
constexpr size_t kTextConfigSize = 260;
constexpr int32_t kTxConfigSize = 4;
constexpr int32_t kRxConfigSize = 16;
constexpr int32_t kExchangeWorkSize = 12;
constexpr uint32_t kDefaultTimeoutMs = 1000;

}  // namespace serlink
