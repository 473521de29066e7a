#include "hmi/requests/request_dispatcher.h"

#include <algorithm>

namespace hmi {

namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

void WriteReplyHeader(std::vector<uint8_t>& reply, uint16_t count, uint16_t status) {
  reply.clear();
  reply.push_back(kRequestMark);
  PutU16(reply, static_cast<uint16_t>(kRequestStreamVersion));
  PutU16(reply, static_cast<uint16_t>(kRequestStreamVersion >> 16));
  PutU16(reply, count);
  PutU16(reply, status);
}

size_t DispatchRequest(const uint8_t* request, size_t length, std::vector<uint8_t>& reply) {
  if (!request || length < kRequestHeaderSize) {
    WriteReplyHeader(reply, 0, kRequestStatusInvalid);
    return reply.size();
  }
  const uint16_t count = GetU16(request + 5);
  // Room for the replies of the messages the request can hold at all (each takes at least its code).
  const size_t possible = std::min<size_t>(count, (length - kRequestHeaderSize) / 2);
  reply.reserve(possible * 14 + kReplyHeaderSize);
  WriteReplyHeader(reply, count, kRequestStatusOk);
  size_t at = kRequestHeaderSize;
  uint16_t status = kRequestStatusOk;
  bool early = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (length - at < 2) {
      status = kRequestStatusInvalid;
      early = true;
      break;
    }
    const uint16_t code = GetU16(request + at);
    at += 2;
    // No command is served yet: every code is unknown.
    (void)code;
    status = kRequestStatusUnknownCommand;
    early = true;
    break;
  }
  if (early) WriteReplyHeader(reply, 0, status);
  return reply.size();
}

}  // namespace hmi
