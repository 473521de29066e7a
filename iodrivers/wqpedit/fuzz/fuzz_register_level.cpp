// Fuzz target: configuration records of the Ethernet I/O driver, handed to RegisterLevel as the host
// hands them (a record buffer per level, at least the size the level announces, reused for the next
// record), then the run-time driver is built and scanned once.
//
// Input: records one after another, each {u8 level, u8 type code, u8 I/O usage, u16 size (little-endian),
// size bytes}; a terminal record (level 3) whose type code is not 17 is bound to a variable of the
// target's own. Seeds: the generator's configurations (make_seeds.py).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "iodrivers/wqpedit/config_tree.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"

namespace {

constexpr uint32_t kAnnounced[wqp::kLevelCount] = {wqp::kDriverRecordSize, wqp::kNodeRecordSize,
                                                   wqp::kSlotRecordSize, wqp::kTerminalRecordSize};

struct Setup {
  Setup() {
    // One interface, so that building the run-time driver never waits for an address.
    wqp::SetInterfaceSource([](std::vector<wqp::InterfaceAddress>* out) {
      out->push_back({0x0100007Fu, 0x000000FFu});
      return true;
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  static uint64_t variable[8];  // what a bound terminal keeps; never read at registration
  std::vector<unsigned char> buffers[10];
  unsigned char* records[10] = {};
  for (uint32_t level = 0; level < wqp::kLevelCount; ++level) {
    buffers[level].assign(kAnnounced[level], 0);
    records[level] = buffers[level].data();
  }
  size_t at = 0;
  int count = 0;
  while (at + 5 <= size && count++ < 2000) {
    const uint32_t level = data[at] % 10, type = data[at + 1], usage = data[at + 2];
    const size_t length = data[at + 3] | (data[at + 4] << 8);
    at += 5;
    const size_t n = length < size - at ? length : size - at;
    std::vector<unsigned char>& buffer = buffers[level];
    if (buffer.size() < n) buffer.resize(n);
    if (n > 0) std::memcpy(buffer.data(), data + at, n);
    records[level] = buffer.empty() ? nullptr : buffer.data();
    at += n;
    RtVariable* bound = type != RT_TYPE_NONE ? reinterpret_cast<RtVariable*>(variable) : nullptr;
    wqp::RegisterRecord(level, records, type, usage, bound);
  }
  // The run-time driver from whatever configuration stands, one scan, and the end.
  if (wqp::RuntimeDriver* root = wqp::DriverObject(); root != nullptr && root->AsPumped() == nullptr) {
    auto* pumped = new wqp::PumpedDriver(*root);
    delete root;
    wqp::DriverObject() = pumped;
    if (pumped->Initialize() == 0 && pumped->StartScan() == 0) {
      pumped->ReadIO();
      pumped->WriteIO();
      pumped->StopScan();
    }
  }
  wqp::DeleteDriverObject();
  wqp::Messages().Reset();
  return 0;
}
