/*
 * Writes the nine-byte reply header low byte first, and runs a request through a temporary
 * CRequestCommands that has no host, connection id 0 and loopback as its peer.
 */
#include "hmi/requests/request_dispatcher.h"

#include "hmi/requests/request_commands.h"
#include "hmi/requests/request_server.h"

namespace hmi {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

void WriteReplyHeader(std::vector<uint8_t>& reply, uint16_t count, uint16_t status) {
  reply.clear();
  reply.push_back(kRequestMark);
  // Low word first: 0x101 goes out as bytes 01 01 00 00.
  PutU16(reply, static_cast<uint16_t>(kRequestStreamVersion));
  PutU16(reply, static_cast<uint16_t>(kRequestStreamVersion >> 16));
  PutU16(reply, count);
  PutU16(reply, status);
}

size_t DispatchRequest(const uint8_t* request, size_t length, std::vector<uint8_t>& reply) {
  CRequestCommands commands(nullptr, 0, kLoopbackAddress);
  return commands.Dispatch(request, length, reply);
}

}  // namespace hmi
