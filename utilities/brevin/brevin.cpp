#include "utilities/brevin/brevin.h"

#include "platform/fs/file.h"
#include "platform/panelinfo/panel_info.h"
#include "platform/registry/registry.h"
#include "platform/window/screen.h"

namespace brevin {

namespace {

uint32_t ProcessorClock() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kProcessorKey, platform::RegAccess::Read) != 0) {
    return 0;
  }
  uint8_t bytes[4] = {};
  uint32_t size = sizeof(bytes);
  if (key.queryValue(kClockValue, nullptr, bytes, &size) != 0) return 0;
  // A shorter value fills the low bytes, as a 4-byte read of it does.
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

void PutWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

Facts ReadFacts() {
  Facts facts;
  facts.clockMhz = ProcessorClock();
  const platform::SystemVersion version = platform::HostSystemVersion();
  facts.version = version.major * 100 + version.minor;
  const platform::Size screen = platform::screenSize();
  facts.width = screen.cx;
  facts.height = screen.cy;
  return facts;
}

std::array<uint8_t, kRecordSize> EncodeFacts(const Facts& facts) {
  std::array<uint8_t, kRecordSize> record{};
  PutWord(record.data(), facts.clockMhz);
  PutWord(record.data() + 4, facts.version);
  PutWord(record.data() + 8, static_cast<uint32_t>(facts.width));
  PutWord(record.data() + 12, static_cast<uint32_t>(facts.height));
  return record;
}

bool WriteLog(const Facts& facts) {
  platform::File file;
  if (!file.open(kLogPath, platform::FileAccess::Write, platform::Disposition::CreateAlways)) return false;
  const std::array<uint8_t, kRecordSize> record = EncodeFacts(facts);
  size_t done = 0;
  const bool written = file.write(record.data(), record.size(), &done) && done == record.size();
  return file.close() && written;
}

}  // namespace brevin
