// The configuration bytes of a ZQDGR or ZQDG instance, as the engineering side writes them into the
// control program (layout in zqwenk_interface.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "functionblocks/ZqWenk_VEZEV/zqwenk_interface.h"

namespace zqwenk {

struct DatagramConfig {
  uint32_t kind = ZQ_KIND_NONE;  // 0 not configured, 2 with reply, else without reply
  uint8_t code1 = 0;
  uint8_t code2 = 0;
  std::string_view name;  // 8-bit text inside the configuration bytes, up to its terminator
  uint16_t minLength = 0;
  uint8_t replyCode = 0;
  std::string_view replyName;
  uint16_t minReplyLength = 0;

  bool Configured() const { return kind != ZQ_KIND_NONE; }
  bool WithReply() const { return kind == ZQ_KIND_WITH_REPLY; }
  // "???" marks a datagram the engineering side could not identify: its lengths are not checked.
  bool Identified() const { return name != "???"; }
};

// Reads `size` configuration bytes. False when there are not ZQ_CONFIG_SIZE of them (or none at all);
// the texts end at their terminator or at the end of their 100-byte field, and point into `bytes`.
bool ReadConfig(const void* bytes, size_t size, DatagramConfig* config);

}  // namespace zqwenk
