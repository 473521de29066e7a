// The PID block on configuration bytes as a run file holds them and control-block values as a control
// program or an operator writes them: 96 configuration bytes, the control block's length (7 to 10) and
// elements, then scans of {power, scan time, SP, PV, TB} until the input ends. Variables are the
// fuzzer's own behind a callback table of its own.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "control/fbhost/fb_library_interface.h"

extern "C" {
// Drives the PID block through its exported functions, linked in directly, with one simulated
// instance per fuzzer input. The callbacks treat each runtime handle as a pointer to a Var, so the
// block's reads and writes land in plain arrays. The scan time and scan count are globals shared
// by all inputs; the other variables and the work data are built afresh for each one.
uint32_t GetFeatureSet();
void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard);
int32_t InstructionState(int32_t index, int32_t state, CfbOperands* operands);
int32_t ExecutePID(int32_t power, CfbOperands* operands);
}

namespace pidfuzz {

// Ten values cover the longest control block; count is the limit that ReadAt and WriteAt enforce.
struct Var {
  int32_t values[10];
  uint32_t count;
};
Var g_fuzzScanTime{{0}, 1}, g_fuzzScanCount{{0}, 1};

RtVariable* Handle(Var* v) { return reinterpret_cast<RtVariable*>(v); }
Var* Of(RtVariable* h) { return reinterpret_cast<Var*>(h); }

// Tells the names apart by single characters: #ScanTime has T at index 5, where #ScanCount has C.
RtVariable* Find(uint32_t, const char16_t* name, int32_t) {
  return name[1] == u'S' && name[5] == u'T' ? Handle(&g_fuzzScanTime) : Handle(&g_fuzzScanCount);
}
int32_t Describe(RtVariable* h, uint32_t* type, uint32_t* count) {
  *type = CFB_TYPE_DINT;
  *count = Of(h)->count;
  return 0;
}
RtVariable* Element(RtVariable* h, uint32_t) { return h; }
int32_t Write(RtVariable* h, ...) {
  va_list args;
  va_start(args, h);
  Of(h)->values[0] = va_arg(args, int32_t);
  va_end(args);
  return 0;
}
int32_t Read(RtVariable* h, void* out) {
  std::memcpy(out, &Of(h)->values[0], 4);
  return 0;
}
// An index past the end leaves out as the caller set it and still returns 0.
int32_t ReadAt(RtVariable* h, uint32_t i, void* out) {
  if (i < Of(h)->count) std::memcpy(out, &Of(h)->values[i], 4);
  return 0;
}
int32_t WriteAt(RtVariable* h, uint32_t i, ...) {
  va_list args;
  va_start(args, i);
  const int32_t v = va_arg(args, int32_t);
  va_end(args);
  if (i < Of(h)->count) Of(h)->values[i] = v;
  return 0;
}

// Advances data and size past what it reads. With fewer than 4 bytes left the missing ones count
// as 0, so an exhausted input yields 0.
int32_t Take(const uint8_t*& data, size_t& size) {
  int32_t v = 0;
  const size_t n = size < 4 ? size : 4;
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}

}  // namespace pidfuzz

using namespace pidfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    RuntimeCallbacks table{RUNTIME_CALLBACKS_SIZE, Find, Describe, Element, Write, Read, ReadAt, WriteAt, nullptr,
                           nullptr};
    SetupCallbacks(&table, CFB_DM_SIGNATURE);
    return true;
  }();
  (void)ready;
  if (size < 96 + 1) return 0;
  uint8_t config[96];
  std::memcpy(config, data, sizeof config);
  data += sizeof config;
  size -= sizeof config;
  // A length byte of 6 gives 7 + 2 = 9 elements. The minimum of 7 is the one isValid demands,
  // which is not called here.
  Var block{{0}, static_cast<uint32_t>(7 + data[0] % 4)};
  ++data;
  --size;
  for (uint32_t i = 0; i < block.count; ++i) block.values[i] = Take(data, size);
  Var sp{{0}, 1}, pv{{0}, 1}, tb{{0}, 1}, cv{{0}, 1};
  CfbParamDescriptor descriptors[5] = {{16, CFB_TYPE_DINT_ARRAY, 0, block.count},
                                       {16, CFB_TYPE_DINT, 0, 1},
                                       {16, CFB_TYPE_DINT, 0, 1},
                                       {16, CFB_TYPE_DINT, 0, 1},
                                       {16, CFB_TYPE_DINT, 0, 1}};
  RtVariable* handles[5] = {Handle(&block), Handle(&sp), Handle(&pv), Handle(&tb), Handle(&cv)};
  alignas(8) uint8_t work[40] = {};
  CfbOperands operands{CFB_OPERANDS_SIZE, descriptors, handles, config, work};
  // Set back before STARTED reads it, so that an input does not depend on the scans of the one
  // before.
  g_fuzzScanCount.values[0] = 0;
  // CREATED looks up the scan variables that STARTED and ExecutePID read, so it has to come first.
  InstructionState(0, CFB_STATE_CREATED, &operands);
  InstructionState(0, CFB_STATE_STARTED, &operands);
  // A full scan takes 17 bytes; the power byte alone guarantees that the loop ends.
  while (size > 0) {
    const int32_t power = data[0] & 1;
    ++data;
    --size;
    g_fuzzScanTime.values[0] = Take(data, size);
    sp.values[0] = Take(data, size);
    pv.values[0] = Take(data, size);
    tb.values[0] = Take(data, size);
    // ExecutePID adds the scan time only when the count differs from the one it stored, so without
    // this step no time would accumulate.
    ++g_fuzzScanCount.values[0];
    ExecutePID(power, &operands);
  }
  return 0;
}
