// The client's receive of a reply: the HTTP response head that comes before a tunnelled packet (or
// answers an upload), read from the stream byte by byte, and the status code of a parsed response.
#pragma once

#include <cstddef>

#include "remote/shared/http_message.h"
#include "remote/shared/vexil_packet.h"

namespace remote {

// Reads a head up to and with its empty line (CR LF CR LF, or LF LF) and parses it into `message`. False
// when the stream ends first or the head passes kHttpHeadLimit bytes.
bool ReceiveHttpHead(const VexilReader& read, HttpMessage& message);

// The status code of a parsed response head ("HTTP/1.1 201 Created": 201); 0 when the head is no response
// or its code is not three digits.
int HttpResponseStatus(const HttpMessage& message);

// One reply: the response head first when `tunnelled`, then the packet. False on any failure.
bool ReceiveVexilReply(const VexilReader& read, bool tunnelled, HttpMessage& message, VexilPacket& packet);

}  // namespace remote
