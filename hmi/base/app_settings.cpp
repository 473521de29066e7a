/*
 * Reads the items of the settings file one after another into a single process-wide object, which
 * the static accessors then return. The file carries no item names, so an item is known only by
 * its position, and Load must consume exactly those that the format version holds, unused ones
 * included. Load also keeps a copy of its environment, because the retentive-data folder may be
 * worked out later, at the first request. The template functions at the end choose a dialog number
 * from the loaded switches.
 */
#include "hmi/base/app_settings.h"

#include <algorithm>
#include <optional>

#include "hmi/base/project_file.h"
#include "platform/fs/file.h"

namespace hmi {
namespace {

constexpr size_t kFaceNameChars = 260;  // buffer, NUL included
constexpr size_t kMaxPathChars = 259;

// The initialisers are the program defaults: ResetToDefaults assigns a fresh Settings, and an item
// that the file's version lacks is not assigned at all.
struct Settings {
  int32_t version = 0;
  bool loaded = false;
  std::u16string listFontFace;
  int32_t listFontHeight = 0;
  int32_t listFontCharSet = 0;
  // Unset means that the file holds no name, which GetLanguageName reports as null; an empty name
  // in the file is set and gives "".
  std::optional<std::u16string> languageName;
  int32_t ioSimulated = 0;
  int32_t fullScreen = 0;
  int32_t keyPressed = 0;
  int32_t lastEditField = 0;
  int32_t qualityMarks = 0;
  int32_t retentive = 0;
  int32_t compactDialogs = 0;
  int32_t kiosk = 0;
  int32_t network = 0;
  int32_t spaceKey = 1;
  int32_t keypadModesOff = 0;
  int32_t touchBeep = 0;
  int32_t webAccess = 0;
  bool translationOff = false;
  std::optional<std::u16string> discoveryText;
  int32_t discovery = 0;
  int32_t scriptTimeout = 1;
  int32_t scriptHost = 0;
  int32_t securityOff = 0;
  int32_t messageBoxesOff = 0;
  int32_t dialogStyle = 0;
  int32_t titleBarLevel = 0;
  int32_t titleBarMode = 0;
  int32_t titleBarFixed = 0;
  int32_t panelCache = 10;
};

Settings g_settings;
std::optional<std::u16string> g_retentivePath;
// Copied because GetRetentivePath may call storageFolderName long after Load has returned;
// whatever that function captures must live until the next Load or ResetToDefaults.
AppSettingsEnvironment g_environment;

std::u16string readString(CProjectFile& file) {
  std::u16string value;
  file.ReadString(value);
  return value;
}

// The result of the read is not passed on; starting from 0 gives a defined value when ReadInt
// stores nothing.
int32_t readInt(CProjectFile& file) {
  int32_t value = 0;
  file.ReadInt(value);
  return value;
}

// Creates every missing folder of a panel path.
bool createFolders(std::u16string_view path) {
  // Grows by one component per round, so a parent exists before its child is created: first "\SRAM
  // Storage", then "\SRAM Storage\qzVantorRuntime". Empty components are skipped, so a leading,
  // doubled or trailing backslash does no harm.
  std::u16string partial;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      partial += u'\\';
      partial += part;
      const uint32_t attributes = platform::fileAttributes(partial);
      if (attributes == platform::kInvalidFileAttributes) {
        if (!platform::createDirectory(partial)) return false;
      } else if (!(attributes & platform::kFileAttributeDirectory)) {
        // A plain file already has this name. Folders created in earlier rounds stay.
        return false;
      }
    }
    start = end + 1;
  }
  return true;
}

// Tries the storage folder first and falls back to the same tail directly under the root when a
// folder there can't be created. The path is stored whether or not the fallback succeeds, which is
// what lets GetRetentivePath dereference it.
void buildRetentivePath() {
  std::u16string folder;
  if (g_environment.storageFolderName) folder = g_environment.storageFolderName();
  if (folder.empty()) folder = u"SRAM Storage";
  const std::u16string tail = u"qzVantorRuntime\\Project\\Retentive\\" + g_environment.projectId;
  std::u16string path = u"\\" + folder + u"\\" + tail;
  if (!createFolders(path)) {
    path = u"\\" + tail;
    createFolders(path);
  }
  path += u'\\';
  // The cut comes after the backslash is added, so the limit of 259 counts it.
  if (path.size() > kMaxPathChars) path.resize(kMaxPathChars);
  g_retentivePath = std::move(path);
}

}  // namespace

// Pointers handed out earlier by GetLanguageName and GetDiscoveryText, and the reference from
// GetRetentivePath, are invalid after this. The font face name is kept.
void CAppSettings::FreeStrings() {
  g_settings.languageName.reset();
  g_settings.discoveryText.reset();
  g_retentivePath.reset();
}

void CAppSettings::ResetToDefaults() {
  g_settings = Settings{};
  g_retentivePath.reset();
  g_environment = AppSettingsEnvironment{};
}

void CAppSettings::Load(const AppSettingsEnvironment& env) {
  // Dropping the old path makes the next one follow the new environment instead of the previous
  // project id.
  FreeStrings();
  g_environment = env;
  std::u16string path = env.projectFolder;
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += u'\\';
  path += u"App.txt";

  // The text name is given even for a binary file; CProjectFile turns to App.bin when App.txt is
  // missing.
  CProjectFile file(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  if (!file.IsOpen()) return;

  Settings& s = g_settings;
  const int32_t v = readInt(file);
  s.version = v;
  // The font items are the newest but stand directly after the version, so this gate must come
  // before all other reads.
  if (v >= 319) {
    std::u16string face = readString(file);
    if (face.size() > kFaceNameChars - 1) face.resize(kFaceNameChars - 1);
    s.listFontFace = std::move(face);
    s.listFontHeight = readInt(file);
    s.listFontCharSet = readInt(file);
  }
  // The language name has two places: here up to version 304, and after the web access item from
  // 307. Versions 305 and 306 hold none.
  if (v <= 304) s.languageName = readString(file);
  readInt(file);  // not used
  s.ioSimulated = readInt(file);
  s.fullScreen = readInt(file);
  s.keyPressed = readInt(file);
  s.lastEditField = readInt(file);
  readInt(file);  // not used
  s.qualityMarks = readInt(file);
  // Only a positive value clears the marks; with -7 in the file they keep the value just read.
  if (s.ioSimulated > 0) s.qualityMarks = 0;
  s.retentive = readInt(file);
  s.compactDialogs = readInt(file);
  s.kiosk = readInt(file);
  readInt(file);                // not used
  readInt(file);                // not used
  if (v <= 307) readInt(file);  // not used
  s.network = readInt(file);
  // Creates folders on disk during Load. For older versions this waits until the first
  // GetRetentivePath call.
  if (v >= 305) buildRetentivePath();
  if (v <= 304) readString(file);  // discarded
  if (v <= 307) readInt(file);     // not used
  if (v <= 305) readInt(file);     // discarded
  readInt(file);                   // not used
  readInt(file);                   // not used
  // From here on newer versions only append items, so the gates rise with the file order; a new
  // item belongs after the last one.
  if (v >= 301) s.spaceKey = readInt(file);
  if (v >= 302) s.keypadModesOff = readInt(file);
  if (v >= 303) s.touchBeep = readInt(file);
  if (v >= 304) s.webAccess = readInt(file);
  if (v >= 307) s.languageName = readString(file);
  // Stored inverted: 0 in the file turns translation off, any other number leaves it on.
  if (v >= 308) s.translationOff = readInt(file) == 0;
  if (v >= 309) s.discoveryText = readString(file);
  if (v >= 310) s.discovery = readInt(file);
  if (v >= 311) s.scriptTimeout = readInt(file);
  if (v >= 312) s.scriptHost = readInt(file);
  if (v >= 313) readInt(file);  // not used
  if (v >= 314) {
    s.securityOff = readInt(file);
    if (s.securityOff != 0 && env.setAccessLevel) env.setAccessLevel(999);
  }
  if (v >= 315) s.messageBoxesOff = readInt(file);
  if (v >= 316) s.dialogStyle = readInt(file);
  if (v >= 317) {
    s.titleBarLevel = readInt(file);
    s.titleBarMode = readInt(file);
    s.titleBarFixed = readInt(file);
  }
  if (v >= 318) s.panelCache = readInt(file);
  // Says that the file was opened and read through, not that every item was valid, since the reads
  // are not checked.
  s.loaded = true;
  file.Close();
}

bool CAppSettings::IsLoaded() { return g_settings.loaded; }
int32_t CAppSettings::GetFormatVersion() { return g_settings.version; }
const char16_t* CAppSettings::GetListFontFaceName() { return g_settings.listFontFace.c_str(); }
int32_t CAppSettings::GetListFontHeight() { return g_settings.listFontHeight; }
int32_t CAppSettings::GetListFontCharSet() { return g_settings.listFontCharSet; }
const char16_t* CAppSettings::GetLanguageName() {
  return g_settings.languageName ? g_settings.languageName->c_str() : nullptr;
}
int32_t CAppSettings::IsIoSimulated() { return g_settings.ioSimulated; }
int32_t CAppSettings::IsFullScreen() { return g_settings.fullScreen; }
int32_t CAppSettings::IsKeyPressedEnabled() { return g_settings.keyPressed; }
int32_t CAppSettings::IsLastEditFieldEnabled() { return g_settings.lastEditField; }
int32_t CAppSettings::GetPanelWindowOption() { return g_settings.qualityMarks; }
int32_t CAppSettings::IsRetentiveEnabled() { return g_settings.retentive; }
int32_t CAppSettings::UseCompactDialogs() { return g_settings.compactDialogs; }
int32_t CAppSettings::IsKioskMode() { return g_settings.kiosk; }
int32_t CAppSettings::IsNetworkEnabled() { return g_settings.network; }
int32_t CAppSettings::IsSpaceKeyClick() { return g_settings.spaceKey; }
int32_t CAppSettings::GetItemV302() { return g_settings.keypadModesOff; }
int32_t CAppSettings::IsTouchBeepEnabled() { return g_settings.touchBeep; }
int32_t CAppSettings::IsWebAccessEnabled() { return g_settings.webAccess; }
bool CAppSettings::IsTranslationOff() { return g_settings.translationOff; }
const char16_t* CAppSettings::GetDiscoveryText() {
  return g_settings.discoveryText ? g_settings.discoveryText->c_str() : u"";
}
int32_t CAppSettings::IsDiscoveryEnabled() { return g_settings.discovery; }
int32_t CAppSettings::GetScriptTimeout() { return g_settings.scriptTimeout; }
int32_t CAppSettings::IsScriptHostEnabled() { return g_settings.scriptHost; }
int32_t CAppSettings::IsSecurityDisabled() { return g_settings.securityOff; }
int32_t CAppSettings::AreMessageBoxesSuppressed() { return g_settings.messageBoxesOff; }
int32_t CAppSettings::GetDialogStyle() { return g_settings.dialogStyle; }
int32_t CAppSettings::GetTitleBarLevel() { return g_settings.titleBarLevel; }
int32_t CAppSettings::GetTitleBarMode() { return g_settings.titleBarMode; }
int32_t CAppSettings::IsTitleBarFixed() { return g_settings.titleBarFixed; }
int32_t CAppSettings::GetPanelCacheSize() { return g_settings.panelCache; }
int32_t CAppSettings::GetTrendStoreOption() { return 1; }

// The compact switch wins over the style. Without it, style 2 still gives 290 and style 3 gives
// 137.
int32_t CAppSettings::AlphaKeypadTemplate() {
  if (g_settings.compactDialogs) return 291;
  return g_settings.dialogStyle < 3 ? 290 : 137;
}
// The limit is one lower than for the alpha keypad: style 2 already gives 139 here.
int32_t CAppSettings::NumericKeypadTemplate() {
  if (g_settings.compactDialogs) return 293;
  return g_settings.dialogStyle < 2 ? 292 : 139;
}
int32_t CAppSettings::OnOffEntryTemplate() { return g_settings.compactDialogs ? 296 : 295; }
int32_t CAppSettings::HistorianSettingsTemplate() { return g_settings.dialogStyle < 2 ? 104 : 118; }
int32_t CAppSettings::ListControlDialogTemplate() { return g_settings.dialogStyle < 2 ? 221 : 227; }

// The reference stays valid until the next Load, FreeStrings or ResetToDefaults.
const std::u16string& CAppSettings::GetRetentivePath() {
  if (!g_retentivePath) buildRetentivePath();
  return *g_retentivePath;
}

}  // namespace hmi
