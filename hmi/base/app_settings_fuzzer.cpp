// Fuzz target of the application settings reader (CAppSettings::Load): the input is App.txt; the first
// byte picks the text or the binary form (App.txt or App.bin, which Load finds when App.txt is missing).
// Every accessor is read afterwards, and what the reader promises of its strings is checked.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "hmi/base/app_settings.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

size_t Length(const char16_t* text) { return text == nullptr ? 0 : std::u16string_view(text).size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path project = [] {
    const std::filesystem::path dir = qzfuzz::ScratchPanelRoot("app_settings") / "Project";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  if (size == 0) return 0;
  const bool binary = (data[0] & 1) != 0;
  std::filesystem::remove(project / "APP.BIN");
  std::filesystem::remove(project / "APP.TXT");
  {
    std::ofstream out(project / (binary ? "APP.BIN" : "APP.TXT"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  hmi::AppSettingsEnvironment environment;
  environment.projectFolder = u"\\Project";
  environment.projectId = u"Fuzz";
  int32_t accessLevel = 0;
  environment.setAccessLevel = [&accessLevel](int32_t level) { accessLevel = level; };
  hmi::CAppSettings::Load(environment);

  using S = hmi::CAppSettings;
  // The face name fits its buffer of 260 characters; the texts are never null.
  const char16_t* face = S::GetListFontFaceName();
  if (face == nullptr || Length(face) > 259) __builtin_trap();
  if (S::GetDiscoveryText() == nullptr) __builtin_trap();
  // I/O simulation switches the quality marks off.
  if (S::IsIoSimulated() > 0 && S::GetPanelWindowOption() != 0) __builtin_trap();
  // A file that switches security off gives the highest access level.
  if (S::IsSecurityDisabled() != 0 && S::GetFormatVersion() >= 314 && accessLevel != 999) __builtin_trap();
  // The retentive-data folder is a panel path below the panel root, cut to 259 characters.
  const std::u16string& retentive = S::GetRetentivePath();
  if (retentive.empty() || retentive.front() != u'\\' || retentive.size() > 259) __builtin_trap();
  // The other accessors, each read once.
  const int32_t numbers[] = {
      S::GetListFontHeight(),      S::GetListFontCharSet(),       S::IsFullScreen(),
      S::IsKeyPressedEnabled(),    S::IsLastEditFieldEnabled(),   S::IsRetentiveEnabled(),
      S::UseCompactDialogs(),      S::IsKioskMode(),              S::IsNetworkEnabled(),
      S::IsSpaceKeyClick(),        S::GetItemV302(),              S::IsTouchBeepEnabled(),
      S::IsWebAccessEnabled(),     S::IsTranslationOff() ? 1 : 0, S::IsDiscoveryEnabled(),
      S::GetScriptTimeout(),       S::IsScriptHostEnabled(),      S::AreMessageBoxesSuppressed(),
      S::GetDialogStyle(),         S::GetTitleBarLevel(),         S::GetTitleBarMode(),
      S::IsTitleBarFixed(),        S::GetPanelCacheSize(),        S::GetTrendStoreOption(),
      S::AlphaKeypadTemplate(),    S::NumericKeypadTemplate(),    S::OnOffEntryTemplate(),
      S::HistorianSettingsTemplate(), S::ListControlDialogTemplate(),
      static_cast<int32_t>(Length(S::GetLanguageName()))};
  volatile int64_t sum = 0;
  for (const int32_t n : numbers) sum = sum + n;
  hmi::CAppSettings::ResetToDefaults();
  return 0;
}
