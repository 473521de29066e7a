// The application settings file App.txt (or App.bin) of the project folder.
//
// Read once by Load while the application initialises, before any other thread starts; read-only
// afterwards, so every thread may call the accessors without locking. Values that the file does not
// hold keep their defaults. Format versions 300 to 319 occur; each version gates the items it holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace hmi {

// What Load needs from the rest of the HMI.
struct AppSettingsEnvironment {
  // The project folder (a panel path) that holds App.txt.
  std::u16string projectFolder;
  // The project id, the last component of the retentive-data folder.
  std::u16string projectId;
  // The name of the battery-backed storage folder; empty or unset means "SRAM Storage".
  std::function<std::u16string()> storageFolderName;
  // Sets the current access level; called with 999 when the file switches security off.
  std::function<void(int32_t)> setAccessLevel;
};

class CAppSettings {
 public:
  // Reads App.txt of env.projectFolder. A file missing in both forms leaves every default, silently.
  static void Load(const AppSettingsEnvironment& env);
  // Frees the owned strings (language name, discovery text, retentive-data folder).
  static void FreeStrings();
  // Back to the defaults of program start; for tests.
  static void ResetToDefaults();

  static bool IsLoaded();
  static int32_t GetFormatVersion();

  // Font of the owner-drawn list controls; used when the height is not 0.
  static const char16_t* GetListFontFaceName();  // at most 259 characters, never null
  static int32_t GetListFontHeight();
  static int32_t GetListFontCharSet();

  static const char16_t* GetLanguageName();  // null when the file has none
  static int32_t IsIoSimulated();
  static int32_t IsFullScreen();
  static int32_t IsKeyPressedEnabled();
  static int32_t IsLastEditFieldEnabled();
  static int32_t GetPanelWindowOption();
  static int32_t IsRetentiveEnabled();
  static int32_t UseCompactDialogs();
  static int32_t IsKioskMode();
  static int32_t IsNetworkEnabled();
  static int32_t IsSpaceKeyClick();
  static int32_t GetItemV302();
  static int32_t IsTouchBeepEnabled();
  static int32_t IsWebAccessEnabled();
  // True when the file switched the language translation off.
  static bool IsTranslationOff();
  static const char16_t* GetDiscoveryText();  // never null
  static int32_t IsDiscoveryEnabled();
  static int32_t GetScriptTimeout();
  static int32_t IsScriptHostEnabled();
  static int32_t IsSecurityDisabled();
  static int32_t AreMessageBoxesSuppressed();
  static int32_t GetDialogStyle();
  static int32_t GetTitleBarLevel();
  static int32_t GetTitleBarMode();
  static int32_t IsTitleBarFixed();
  static int32_t GetPanelCacheSize();
  static int32_t GetTrendStoreOption();  // always 1

  // Dialog templates chosen by the compact-dialogs switch and the dialog style.
  static int32_t AlphaKeypadTemplate();
  static int32_t NumericKeypadTemplate();
  static int32_t OnOffEntryTemplate();
  static int32_t HistorianSettingsTemplate();
  static int32_t ListControlDialogTemplate();

  // The retentive-data folder with a trailing backslash; built at the first call (or by Load for a
  // file of version 305 or later) with the environment of the last Load, and kept.
  static const std::u16string& GetRetentivePath();
};

}  // namespace hmi
