// Fuzz target: the bytes of a hot-standby section (first byte even) and a run of heartbeat datagrams
// (first byte odd: records of u8 sender selector, u16 length, bytes). Nothing may read outside its input;
// the settings always hold a terminated name and a code of 0, 830 or 847; a fold answers 0 or 842 with a
// valid or empty text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/server/ipc_server.h"
#include "control/server/standby_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using control::CommHost;
  using control::StandbyLink;
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    StandbyLink::Settings settings;
    const int32_t r = CommHost::ParseStandbySection(data + 1, size - 1, &settings);
    if (r != 0 && r != 830 && r != 847) std::abort();
    if (settings.partnerName[StandbyLink::kNameCapacity - 1] != 0) std::abort();
    if (r == 847 && settings.partnerName[0] != 0) std::abort();
    return 0;
  }
  std::vector<StandbyLink::Datagram> datagrams;
  size_t at = 1;
  while (at + 3 <= size) {
    const uint32_t from = (data[at] & 1) ? 0x0100000Au : 0x0300000Au;
    const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    datagrams.push_back({from, std::vector<uint8_t>(data + at + 3, data + at + 3 + length)});
    at += 3 + length;
  }
  char text[8];
  const int32_t r = StandbyLink::FoldHeartbeats(datagrams, 0x0100000Au, text);
  if (r != 0 && r != 842) std::abort();
  if (text[0] != 0 && std::strcmp(text, "Running") != 0 && std::strcmp(text, "Idle   ") != 0) std::abort();
  return 0;
}
