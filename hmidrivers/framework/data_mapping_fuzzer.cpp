// Fuzz target of the decoder of device bytes: a mapping decodes a reply as the driver does after a good
// read, and the decoded value goes through the point cache to the host's buffers.
//
// Input: u16 data format, i16 extra (bit position or string length), u16 offset (little-endian), then the
// reply bytes. The seed corpus is written by testdata/gen_decode_table.py from the decoding table.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hmidrivers/framework/data_mapping.h"
#include "hmidrivers/framework/point_cache.h"

namespace {

uint16_t FuzzWord(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const int32_t format = FuzzWord(data);
  const int32_t extra = static_cast<int16_t>(FuzzWord(data + 2));
  const int32_t offset = FuzzWord(data + 4);
  // The reply in a buffer of its own size, so that a read past its end is caught.
  std::vector<uint8_t> reply(data + 6, data + size);

  hmidrv::TMappingList list;
  if (format >= 100 && format <= 199) {
    list.AddMapping(1, 0, offset, format, extra);
  } else if (format >= 600 && format <= 699) {
    list.AddMapping(1, 0, offset, format, extra < 0 ? 0 : extra % (hmidrv::kMaxStringLength + 1));
  } else {
    list.AddMapping(1, 0, offset, format);
  }
  hmidrv::TMapping* mapping = list.Item(0);
  if (mapping == nullptr) return 0;

  hmidrv::DriverValue value;
  uint32_t type = 0;
  const int result = mapping->Decode(reply.data(), static_cast<int32_t>(reply.size()), &value, &type);
  if (result != hmidrv::kDecodeValue) return 0;

  hmidrv::TCache cache;
  if (!cache.Initialize(1, 1)) return 0;
  cache.Update(0, 1, value, type);
  hmidrv::DriverValueRecord records[1];
  int32_t textIndexes[2];
  char16_t pool[64];
  cache.CopyOut(records, textIndexes, 1, pool, 64);

  // The format decoder on its own, at the reply's start, with any extra.
  std::vector<uint8_t> again(data + 6, data + size);
  hmidrv::DecodeDataFormat(format, again.data(), static_cast<int32_t>(again.size()), extra, &value, &type);
  return 0;
}
