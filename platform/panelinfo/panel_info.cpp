/*
 * Fills the caller's platform record from registry settings and reads the version of the host's
 * kernel. One open key serves both the level and the display fields, and a setting that can't be
 * read is no failure: the level falls back to its default and a display field stays untouched.
 * HostSystemVersion() leaves the reading of the release text to ParseReleaseVersion(), which needs
 * no system call.
 */
#include "platform/panelinfo/panel_info.h"

#include <sys/utsname.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "platform/registry/registry.h"

namespace platform {

uint32_t HostPlatformInfo(uint8_t* block, size_t size) {
  // The level ends at byte 596 + 4 = 600, so a smaller block is refused before anything is
  // written.
  if (block == nullptr || size < kPlatformInfoLevelOffset + sizeof(uint32_t)) return 87;
  uint32_t level = kDefaultPlatformLevel;
  RegKey key;
  const bool open = key.open(RegKey(RegRoot::LocalMachine), kPlatformInfoKey, RegAccess::Read) == 0;
  if (open) {
    uint32_t value = 0;
    if (key.getNumber(kPlatformLevelValue, &value) == 0) level = value;
  }
  std::memcpy(block + kPlatformInfoLevelOffset, &level, sizeof(level));
  // The display fields only where a setting names them (and the block holds them).
  const std::pair<std::u16string_view, size_t> display[] = {
      {kDisplayBrightnessControlValue, kPlatformInfoBrightnessOffset},
      {kDisplayContrastForwardValue, kPlatformInfoContrastOffset}};
  for (const auto& [name, offset] : display) {
    uint32_t value = 0;
    // A block may hold the level but not these fields: brightness needs 1744 bytes and contrast
    // 1748. A field that does not fit is skipped and the call still succeeds.
    if (open && size >= offset + sizeof(value) && key.getNumber(name, &value) == 0) {
      std::memcpy(block + offset, &value, sizeof(value));
    }
  }
  return 0;
}

SystemVersion ParseReleaseVersion(std::string_view release) {
  SystemVersion version;
  const char* end = release.data() + release.size();
  const auto major = std::from_chars(release.data(), end, version.major);
  // from_chars takes no leading space or sign here, and a number beyond 32 bits is an error as
  // well, so all of these give 0.0.
  if (major.ec != std::errc() || major.ptr == release.data()) return {};
  if (major.ptr != end && *major.ptr == '.') {
    const auto minor = std::from_chars(major.ptr + 1, end, version.minor);
    // A release such as "5.x" has no number after the dot and becomes 5.0, keeping its major
    // number.
    if (minor.ec != std::errc()) version.minor = 0;
  }
  return version;
}

SystemVersion HostSystemVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return ParseReleaseVersion(name.release);
}

}  // namespace platform
