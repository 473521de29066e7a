/*
 * Decodes the fixed little-endian configuration layout into a DatagramConfig, byte by byte, so the
 * source needs no alignment. The two names stay views into the source bytes, which must therefore
 * outlive the config.
 */
#include "functionblocks/ZqWenk_VEZEV/zqwenk_config.h"

#include <cstring>

namespace zqwenk {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
std::string_view Text(const uint8_t* p) {
  const char* text = reinterpret_cast<const char*>(p);
  // A field with no zero byte in it yields all 100 characters.
  const void* end = std::memchr(text, 0, ZQ_CONFIG_NAME_SIZE);
  return std::string_view(text, end != nullptr ? static_cast<const char*>(end) - text : ZQ_CONFIG_NAME_SIZE);
}

}  // namespace

// The result is reset before the size check, so a failed read reports itself as not configured.
bool ReadConfig(const void* bytes, size_t size, DatagramConfig* config) {
  *config = DatagramConfig{};
  if (bytes == nullptr || size != ZQ_CONFIG_SIZE) return false;
  const auto* b = static_cast<const uint8_t*>(bytes);
  config->kind = U32(b + ZQ_CONFIG_KIND);
  config->code1 = b[ZQ_CONFIG_CODE1];
  config->code2 = b[ZQ_CONFIG_CODE2];
  config->name = Text(b + ZQ_CONFIG_NAME);
  config->minLength = U16(b + ZQ_CONFIG_MIN_LENGTH);
  config->replyCode = b[ZQ_CONFIG_REPLY_CODE];
  config->replyName = Text(b + ZQ_CONFIG_REPLY_NAME);
  config->minReplyLength = U16(b + ZQ_CONFIG_MIN_REPLY);
  return true;
}

}  // namespace zqwenk
