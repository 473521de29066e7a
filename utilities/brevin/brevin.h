// Brevin's facts of the machine it runs on and the small file that holds them: four 32-bit little-endian
// integers (processor clock in MHz, system version as major x 100 + minor, screen width, screen height).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brevin {

// The file, on the machine's system drive (the panel root): "C:\Brevin.log".
inline constexpr std::u16string_view kLogPath = u"\\Brevin.log";
// Where the processor's clock is found: the number value "~MHz" of this key of HKEY_LOCAL_MACHINE.
inline constexpr std::u16string_view kProcessorKey = u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
inline constexpr std::u16string_view kClockValue = u"~MHz";

struct Facts {
  uint32_t clockMhz = 0;  // 0 when the key or value cannot be read
  uint32_t version = 0;   // major x 100 + minor
  int32_t width = 0;
  int32_t height = 0;
};

inline constexpr size_t kRecordSize = 16;

// The facts of this machine: the registry value, the kernel's release numbers and the screen's size.
Facts ReadFacts();
std::array<uint8_t, kRecordSize> EncodeFacts(const Facts& facts);
// Creates (or empties) the file and writes the record; false when the file cannot be created or written.
bool WriteLog(const Facts& facts);

}  // namespace brevin
