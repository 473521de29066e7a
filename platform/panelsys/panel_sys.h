// The panel's own hardware services: battery, backlight, display brightness, user LEDs and the beeper,
// and the names of the panel's folders.
//
// A host has none of them, so each is a stand-in driven by settings. The battery and backlight statuses are
// the number values BatteryStatus and BacklightStatus of HKEY_LOCAL_MACHINE\Software\qzVantorRuntime (beside
// PlatformLevel); without such a value the battery status comes from the host's first battery in sysfs
// (/sys/class/power_supply/BAT*/capacity: 0 above 20 %, 1 above 5 %, 2 below) and the backlight status
// from its first backlight (/sys/class/backlight/*/bl_power: 1 when on, 0 when off), and without either
// the call fails. A user LED's state is kept in the process and in the number value UserLED<n> of the same
// key, so that other programs of the panel see it; the beeper only logs its request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr char16_t kPanelSysKey[] = u"Software\\qzVantorRuntime";

// The battery status; false when the panel cannot tell.
bool batteryStatus(uint32_t* status);
// The backlight status; false when the panel cannot tell.
bool backlightStatus(uint32_t* status);
// Sets user LED `led` (0-3) to `state` (0 off, 1-4 the panel's light patterns); false for an LED or a
// state out of range.
bool activateIndividualLed(uint32_t led, uint32_t state);
// The state last set for `led` (0 when never set or out of range).
uint32_t userLedState(uint32_t led);
// Every LED request of this process in order (led, state), for tests.
struct LedRequest {
  uint32_t led = 0;
  uint32_t state = 0;
};
std::vector<LedRequest> ledRequests();
void clearLedRequests();

// The display's brightness or contrast as a device value 0-16: stored as the number value DisplayBrightness
// or DisplayContrast of the same key (the stand-in has no display to set), so that tests and the panel's
// other programs see it. False for a value above 16 or when it cannot be stored.
inline constexpr uint32_t kDisplayLevelMax = 16;
bool setBrightness(uint32_t value);
bool setContrast(uint32_t value);

// A beep of `frequency` Hz for `durationMs`: logged to standard error, nothing sounds.
void activateBeeper(uint32_t frequency, uint32_t durationMs);

// The panel's folder number `id`, as the panel's programs (the HMI, its script library, the remote-target
// server) all ask for it: the string value "SpecialFolder<id>" of kPanelSysKey. Folder 2 is the storage
// folder (web root, alarm history, historian export); without the value it is kDefaultStorageFolder, any
// other folder is empty. An empty name means the panel names no such folder.
inline constexpr uint32_t kStorageFolderId = 2;
inline constexpr char16_t kDefaultStorageFolder[] = u"\\Flash Storage";
std::u16string folderName(uint32_t id);
// The value that names folder `id` ("SpecialFolder2").
std::u16string folderNameValue(uint32_t id);

// Where the sysfs readings come from (tests point it at a folder of their own); empty: "/sys/class".
void setSysfsClassRoot(const std::string& root);

}  // namespace platform
