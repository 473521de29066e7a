// Fuzz target: what a Modbus/TCP station sends back, through the driver's transfer cycle. A Modara
// station with two read requests (analog registers 0x0080, discrete register 0) and one write request is
// connected to one end of a local stream pair; the input is written to the other end as the station's
// answer and one read cycle (then, while the connection stands, one write cycle) takes it in. Whatever
// the bytes hold, no response reaches past its request's buffer and every request stays in a known state.
//
// Input: the bytes the station sends. Seeds: make_mbtcp_seeds.py (answers with transaction ids 0 and 1,
// an exception, a length field beyond the buffer).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "iodrivers/wqpedit/tests/mbtcp_fixture.h"

namespace {

void Check(wqp::PumpedNode& node) {
  for (bool read : {true, false}) {
    for (wqp::RuntimeObject* o = node.Requests(read).First(); o != nullptr; o = o->next) {
      const auto* r = static_cast<const wqp::ModbusRequest*>(o);
      if (r->bytesMoved > r->responseCapacity && r->state != wqp::ModbusRequest::kPartlySent) std::abort();
      if (r->responseLength > r->responseCapacity || r->expectedLength > r->responseCapacity) std::abort();
    }
  }
  if (node.spareRequest.bytesMoved > node.spareRequest.responseCapacity) std::abort();
  if (node.headerCount > sizeof node.header) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  mbtcp_fixture::Station bed({{.family = wqp::kModara,
                               .slots = {{.inputWords = 2, .inputBits = 8, .outputWords = 1}},
                               .ip = "127.0.0.2",
                               .messageTimeout = 0}});
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) return 0;
  if (size > 0 && ::write(pair[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  wqp::PumpedNode& node = bed.node(0);
  node.socket = pair[0];
  node.SetCommState(wqp::PumpedNode::kConnected);
  bed.Compile();
  wqp::RunModbusCycle(bed.driver(), true);
  Check(node);
  if (node.socket != platform::kInvalidSocket) {
    wqp::RunModbusCycle(bed.driver(), false);
    Check(node);
  }
  ::close(pair[1]);
  return 0;
}
