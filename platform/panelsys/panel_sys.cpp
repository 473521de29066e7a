/*
 * Answers status queries from a registry setting first and from sysfs second, and keeps LED
 * states, display levels and folder names. The LED states, the request list and the sysfs root
 * live in one process-wide state behind a mutex, while the other settings go straight to the
 * registry key and are read afresh on each call. The mutex is not recursive, so classRoot and the
 * LED functions must not be called with it held.
 */
#include "platform/panelsys/panel_sys.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/registry/registry.h"

namespace platform {
namespace {

constexpr uint32_t kLedCount = 4;
constexpr uint32_t kLedStateMax = 4;

struct PanelSysState {
  std::mutex mutex;
  uint32_t leds[kLedCount] = {};
  std::vector<LedRequest> requests;
  std::string sysfsRoot;
};

PanelSysState& state() {
  // Allocated once and never deleted, so it stays usable by code that runs while static objects
  // are destroyed at exit.
  static PanelSysState* s = new PanelSysState;
  return *s;
}

bool readSetting(const char16_t* name, uint32_t* value) {
  RegKey key;
  // The key is opened for each query, so a value changed by another program counts at the next
  // call. A missing key and a missing value both give false, which sends the caller on to sysfs.
  if (key.open(RegKey(RegRoot::LocalMachine), kPanelSysKey, RegAccess::Read) != 0) return false;
  return key.getNumber(name, value) == 0;
}

// Returns a copy, so the lock is released before any file is read.
std::filesystem::path classRoot() {
  std::lock_guard lock(state().mutex);
  return state().sysfsRoot.empty() ? std::filesystem::path("/sys/class")
                                   : std::filesystem::path(state().sysfsRoot);
}

// The first whole number in the file `name` of the first folder of `classFolder` whose name starts with
// `prefix` (any folder for an empty prefix), in name order.
bool readFirstNumber(const char* classFolder, const char* prefix, const char* name, long* value) {
  std::error_code error;
  const std::filesystem::path folder = classRoot() / classFolder;
  std::vector<std::filesystem::path> entries;
  // With the error code, a folder that is missing or cannot be opened yields no entries instead of
  // an exception, and the result is false.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) entries.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable. The order is by text:
  // BAT10 comes before BAT2.
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::ifstream file(entry / name);
    long number = 0;
    // An entry whose file is missing or does not start with a number is passed over, and the next
    // one is tried.
    if (file >> number) {
      *value = number;
      return true;
    }
  }
  return false;
}

bool storeDisplayLevel(const char16_t* name, uint32_t value) {
  // Checked before the key is created, so a refused value leaves the registry as it was.
  if (value > kDisplayLevelMax) return false;
  RegKey key;
  return key.create(RegKey(RegRoot::LocalMachine), kPanelSysKey) == 0 && key.setNumber(name, value) == 0;
}

}  // namespace

bool batteryStatus(uint32_t* status) {
  if (!status) return false;
  // A setting is returned as it stands, without a range check, so a caller can receive numbers
  // other than 0 to 2.
  if (readSetting(u"BatteryStatus", status)) return true;
  long capacity = 0;
  // The limits themselves belong to the lower band: a capacity of 20 gives status 1, and 5 gives
  // 2.
  if (!readFirstNumber("power_supply", "BAT", "capacity", &capacity)) return false;
  *status = capacity > 20 ? 0 : capacity > 5 ? 1 : 2;
  return true;
}

bool backlightStatus(uint32_t* status) {
  if (!status) return false;
  if (readSetting(u"BacklightStatus", status)) return true;
  long power = 0;
  if (!readFirstNumber("backlight", "", "bl_power", &power)) return false;
  *status = power == 0 ? 1 : 0;  // bl_power 0 is "unblanked"
  return true;
}

bool activateIndividualLed(uint32_t led, uint32_t ledState) {
  if (led >= kLedCount || ledState > kLedStateMax) return false;
  {
    // The inner block ends the lock before the registry is written, so other LED calls do not wait
    // for that.
    PanelSysState& s = state();
    std::lock_guard lock(s.mutex);
    s.leds[led] = ledState;
    s.requests.push_back({led, ledState});
  }
  RegKey key;
  if (key.create(RegKey(RegRoot::LocalMachine), kPanelSysKey) == 0) {
    // One character is enough for the number because the check above keeps led below 4: LED 2
    // gives "UserLED2". The result of storing is not reported; the state kept in the process is
    // already set.
    const std::u16string name = u"UserLED" + std::u16string(1, static_cast<char16_t>(u'0' + led));
    key.setNumber(name, ledState);
  }
  return true;
}

uint32_t userLedState(uint32_t led) {
  if (led >= kLedCount) return 0;
  std::lock_guard lock(state().mutex);
  return state().leds[led];
}

std::vector<LedRequest> ledRequests() {
  std::lock_guard lock(state().mutex);
  return state().requests;
}

void clearLedRequests() {
  // Resets only what the process holds; the UserLED values in the registry stay.
  PanelSysState& s = state();
  std::lock_guard lock(s.mutex);
  s.requests.clear();
  for (uint32_t& led : s.leds) led = 0;
}

bool setBrightness(uint32_t value) { return storeDisplayLevel(u"DisplayBrightness", value); }

bool setContrast(uint32_t value) { return storeDisplayLevel(u"DisplayContrast", value); }

void activateBeeper(uint32_t frequency, uint32_t durationMs) {
  std::fprintf(stderr, "beeper: %u Hz for %u ms\n", frequency, durationMs);
}

std::u16string folderNameValue(uint32_t id) {
  std::u16string name = u"SpecialFolder";
  // Decimal digits are ASCII, so each char widens directly to its UTF-16 unit.
  for (char c : std::to_string(id)) name += static_cast<char16_t>(c);
  return name;
}

std::u16string folderName(uint32_t id) {
  const std::u16string fallback = id == kStorageFolderId ? std::u16string(kDefaultStorageFolder) : std::u16string();
  RegKey key;
  if (key.open(RegKey(RegRoot::LocalMachine), kPanelSysKey, RegAccess::Read) != 0) return fallback;
  std::u16string value;
  // Only a failed read gives the fallback. A stored empty text is returned as it is, so it can
  // take the name away even from the storage folder.
  if (key.getString(folderNameValue(id), &value) != 0) return fallback;
  return value;
}

void setSysfsClassRoot(const std::string& root) {
  std::lock_guard lock(state().mutex);
  state().sysfsRoot = root;
}

}  // namespace platform
