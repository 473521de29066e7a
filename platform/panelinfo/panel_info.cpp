#include "platform/panelinfo/panel_info.h"

#include <cstring>

#include "platform/registry/registry.h"

namespace platform {

uint32_t HostPlatformInfo(uint8_t* block, size_t size) {
  if (block == nullptr || size < kPlatformInfoLevelOffset + sizeof(uint32_t)) return 87;
  uint32_t level = kDefaultPlatformLevel;
  RegKey key;
  if (key.open(RegKey(RegRoot::LocalMachine), kPlatformInfoKey, RegAccess::Read) == 0) {
    uint32_t value = 0;
    if (key.getNumber(kPlatformLevelValue, &value) == 0) level = value;
  }
  std::memcpy(block + kPlatformInfoLevelOffset, &level, sizeof(level));
  return 0;
}

}  // namespace platform
