// The panel's platform-information record, as the panel's platform library hands it out: 2584 bytes,
// little-endian, whose first 32-bit word is the record's size (set by the caller before the call, every
// other byte zero). The HMI's main window and the script-function libraries read it.
//
// On this host the record carries the platform level, the number value PlatformLevel of
// HKEY_LOCAL_MACHINE\Software\qzVantorRuntime (2 when unset), and the display fields from the number values
// DisplayBrightnessControl and DisplayContrastForward of the same key (left as the caller cleared them
// when unset: contrast control, running the other way).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr size_t kPlatformInfoSize = 2584;
// u32: the platform level (0: no script components and no script host; 0 and 1: no historical trends).
inline constexpr size_t kPlatformInfoLevelOffset = 596;
// u32: non-zero when the display's brightness is set, zero when its contrast is.
inline constexpr size_t kPlatformInfoBrightnessOffset = 1740;
// u32: with contrast control, zero when the contrast value runs the other way.
inline constexpr size_t kPlatformInfoContrastOffset = 1744;
// The failure code of a platform that has no such record.
inline constexpr uint32_t kPlatformInfoNotSupported = 50;

inline constexpr std::u16string_view kPlatformInfoKey = u"Software\\qzVantorRuntime";
inline constexpr std::u16string_view kPlatformLevelValue = u"PlatformLevel";
inline constexpr uint32_t kDefaultPlatformLevel = 2;
inline constexpr std::u16string_view kDisplayBrightnessControlValue = u"DisplayBrightnessControl";
inline constexpr std::u16string_view kDisplayContrastForwardValue = u"DisplayContrastForward";

// Fills the record's fields that this host knows; 0 on success, else the failure code (87: the block is
// too small to hold the level).
uint32_t HostPlatformInfo(uint8_t* block, size_t size);

// The version of the system this host runs: the first two release numbers of its kernel ("6.1.0-18-amd64"
// is 6.1). Both 0 when the release names none.
struct SystemVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
};
SystemVersion HostSystemVersion();
// The leading "<major>.<minor>" of a kernel release text; a missing minor number is 0, a release that does not
// begin with a number (or whose number does not fit 32 bits) gives 0.0.
SystemVersion ParseReleaseVersion(std::string_view release);

}  // namespace platform
