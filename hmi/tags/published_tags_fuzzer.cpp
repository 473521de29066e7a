// Fuzz target of the published tag list reader: the input is the block as another program left it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hmi/tags/published_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto result = hmi::ParsePublishedTags(std::span<const uint8_t>(data, size));
  size_t total = 0;
  for (const auto& tag : result.tags) total += tag.name.size();
  return total == size_t(-1) ? 1 : 0;
}
