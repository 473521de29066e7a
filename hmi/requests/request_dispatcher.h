// The request layout of the HMI's request server and its dispatcher.
//
// Request (the payload of one transport frame, little-endian): ':' , u32 stream version (0x101 from the
// IPC library; neither is checked), u16 message count, then the messages, each a u16 command code and that
// command's fields. Reply: ':', u32 0x101, u16 message count, u16 request status, then one reply per
// message. A message with a code the server does not know ends the run: the reply becomes the header with
// count 0 and status 14. A request too short for its header or for the code of a message it announces gets
// the header with count 0 and status 7, as does a message whose fields run past the request's end. The
// commands are request_commands.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hmi {

inline constexpr uint8_t kRequestMark = ':';
inline constexpr uint32_t kRequestStreamVersion = 0x101;
inline constexpr size_t kRequestHeaderSize = 7;  // ':', version, count
inline constexpr size_t kReplyHeaderSize = 9;    // ':', version, count, status
inline constexpr uint16_t kRequestStatusOk = 0;
inline constexpr uint16_t kRequestStatusInvalid = 7;
inline constexpr uint16_t kRequestStatusUnknownCommand = 14;

// Runs the request's messages without a session's state or a main window (every tag is unknown) and
// writes the reply into `reply` (replaced). Answers the reply's length.
size_t DispatchRequest(const uint8_t* request, size_t length, std::vector<uint8_t>& reply);

// Writes a reply header with the count and status into `reply` (replaced).
void WriteReplyHeader(std::vector<uint8_t>& reply, uint16_t count, uint16_t status);

}  // namespace hmi
