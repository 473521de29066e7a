// Shared body of the fuzz targets of the variables' value-stream readers. An input is
//   byte 0   which class of the target's group
//   byte 1   which readers run, one after the other over the same stream (bit 0 record value, bit 1
//            force data, bit 2 value, bit 3 skip, bit 4 discard, bit 5 skip force data)
//   byte 2   a first dimension (arrays), byte 3 a second one
//   the rest the stream itself (with or without its ':' header).
// After the reads the variable writes its value, reports its size and goes through the retentive image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/variables/force_table.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control::fuzz {

struct Input {
  uint8_t selector = 0;
  uint8_t ops = 0;
  uint8_t dim1 = 0;
  uint8_t dim2 = 0;
  const uint8_t* stream = nullptr;
  size_t size = 0;
};

inline bool Split(const uint8_t* data, size_t size, Input* in) {
  if (size < 4) return false;
  *in = {data[0], data[1], data[2], data[3], data + 4, size - 4};
  return true;
}

inline void Exercise(Variable& v, const Input& in) {
  MemStreamBuf buffer(in.stream, in.size);
  ipstream stream(&buffer);
  ForceTable table;
  table.EnableForces();
  if (in.ops & 1) v.ReadInitialValue(stream);
  if (in.ops & 2) v.ReadForceData(stream, &table, 1, 0);
  if (in.ops & 4) v.ReadValue(stream);
  if (in.ops & 8) v.SkipValue(stream);
  if (in.ops & 16) v.DiscardValue(stream);
  if (in.ops & 32) v.SkipForceData(stream);
  if ((in.ops & 63) == 0) v.ReadValue(stream);

  // Buffers shared by every run: large enough for the longest String (its maximum length is bounded).
  static std::vector<uint8_t> out(size_t{1} << 17);
  static std::vector<uint8_t> image(size_t{1} << 17);
  MemStreamBuf outBuffer(out.data(), out.size());
  opstream writer(&outBuffer);
  v.WriteValue(writer);
  (void)v.GetDataSize();
  VariableDescriptor descriptor{12, 1, 0, 0, 0};
  v.GetDescriptor(&descriptor);

  uint32_t offset = 0, word = 0, mask = 0;
  v.SaveRetentive(image.data(), &offset, &word, &mask);
  uint32_t end = offset;
  offset = word = mask = 0;
  v.RestoreRetentive(image.data(), &offset, &word, &mask, 1, 0, &table);
  if (offset != end) __builtin_trap();
  table.DisableForces();
  table.Reset();
}

}  // namespace control::fuzz
