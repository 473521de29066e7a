// Fuzz target: received EGD datagrams through the EGD handler's validation into its consumed exchanges.
// Whatever a datagram holds, the handler copies at most the exchange's own length (the buffers are exact
// allocations, so AddressSanitizer sees any byte past them), stores a datagram only when its length is the
// exchange's, and takes nothing from a sender other than the exchange's producer.
//
// Input: datagrams one after another, each a byte that picks the sender (its low 2 bits: the producer,
// its other address, a stranger, an own address), a u16 length (little-endian) and that many bytes; after
// each, the receive pass's time-out checks run. Seeds: make_egd_seeds.py.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "iodrivers/wqpedit/egd_handler.h"
#include "iodrivers/wqpedit/pumped_driver.h"

namespace {

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool table = [] {
    wqp::LocalInterfaceTable()[0] = {"10.0.0.1", Ip(10, 0, 0, 1), Ip(255, 255, 255, 0)};
    return true;
  }();
  (void)table;
  const uint32_t producer = Ip(10, 0, 0, 7);
  wqp::EGDHandler h;
  // Exchanges 1-4 of one producer: lengths 1, 8, 1400 and 2, the last with a signature.
  const uint16_t lengths[] = {1, 8, 1400, 2};
  for (uint32_t i = 0; i < 4; ++i) {
    h.AddConsumedExchange(10, 100, i + 1, producer, "10.0.0.8", "10.0.0.1", 0, lengths[i], i == 3 ? 0x0100 : 0);
  }
  const uint32_t senders[] = {producer, Ip(10, 0, 0, 8), Ip(10, 0, 0, 66), Ip(10, 0, 0, 1)};
  size_t at = 0;
  while (at + 3 <= size) {
    const uint32_t sender = senders[data[at] & 3];
    const size_t length = data[at + 1] | data[at + 2] << 8;
    at += 3;
    if (length > size - at) break;
    uint8_t before[4] = {};
    for (uint32_t i = 0; i < 4; ++i) h.ReadData(i + 1, producer, -30, 1, &before[i]);
    h.AcceptDatagram(data + at, static_cast<uint32_t>(length), sender);
    for (uint32_t i = 0; i < 4; ++i) {
      uint8_t now = 0;
      h.ReadData(i + 1, producer, -30, 1, &now);
      // A stored datagram has the exchange's exact length and came from one of its two addresses.
      const bool stored = now != before[i];
      if (stored && (length != lengths[i] + 32u || (sender != senders[0] && sender != senders[1]))) std::abort();
    }
    h.ReceivePass();
    at += length;
  }
  return 0;
}
