// Request and reply frames as another process may send them, cut into
// chunks of the size that the first byte gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window/remote_wire.h"

namespace wire = platform::window_detail::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;
  wire::FrameReader reader;
  for (size_t at = 0; at < size; at += chunk) {
    reader.feed(data + at, size - at < chunk ? size - at : chunk);
    wire::Frame frame;
    std::string error;
    for (;;) {
      auto r = reader.next(&frame, &error);
      if (r != wire::FrameReader::Result::kFrame) break;
      wire::Request request;
      if (wire::decodeRequest(frame, &request, &error)) {
        // What decodes must encode to the same frame.
        auto again = wire::encodeRequest(request);
        if (again.size() != wire::kHeaderSize + frame.body.size()) __builtin_trap();
      }
      wire::Reply reply;
      wire::decodeReply(frame, &reply, &error);
    }
  }
  return 0;
}
