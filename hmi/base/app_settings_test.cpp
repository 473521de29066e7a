/*
 * Runs the settings reader on generated files of every format version, in text and binary form,
 * and on a few special files. Each test puts a file into the Project folder of a temporary panel,
 * calls Load and compares what the accessors return. Because the settings are static and outlive a
 * test, the fixture resets them before and after each one. The generated files are checked twice,
 * against a dump made by a separate reader and against a table of expected values.
 */
#include "hmi/base/app_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hmi/base/project_file.h"
#include "platform/fs/file.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
// Holds bin/V300/App.bin and txt/V300/App.txt up to V319, the dumps beside the binary files, and
// the folders "both" and "oversize".
const fs::path kAppDir = QZ_PROJGEN_APP_DIR;

// Shows null as "(null)", so that the dump tells a missing language name from an empty one.
std::string Utf8(const char16_t* s) { return s ? platform::toUtf8(s) : std::string("(null)"); }

// The settings as text, in the order and form of the generator's dump of a binary file.
std::string Dump() {
  // The result is compared as one string, so labels, order and line ends must match the generated
  // dumps exactly; a new setting needs a line in both.
  std::ostringstream o;
  using S = CAppSettings;
  o << "version=" << S::GetFormatVersion() << "\nloaded=" << int(S::IsLoaded())
    << "\nlist_font_face=" << Utf8(S::GetListFontFaceName())
    << "\nlist_font_height=" << S::GetListFontHeight() << "\nlist_font_charset=" << S::GetListFontCharSet()
    << "\nlanguage_name=" << Utf8(S::GetLanguageName()) << "\nio_simulated=" << S::IsIoSimulated()
    << "\nfull_screen=" << S::IsFullScreen() << "\nkey_pressed=" << S::IsKeyPressedEnabled()
    << "\nlast_edit_field=" << S::IsLastEditFieldEnabled() << "\nquality_marks=" << S::GetPanelWindowOption()
    << "\nretentive=" << S::IsRetentiveEnabled() << "\ncompact_dialogs=" << S::UseCompactDialogs()
    << "\nkiosk=" << S::IsKioskMode() << "\nnetwork=" << S::IsNetworkEnabled()
    << "\nspace_key=" << S::IsSpaceKeyClick() << "\nkeypad_modes_off=" << S::GetItemV302()
    << "\ntouch_beep=" << S::IsTouchBeepEnabled() << "\nweb_access=" << S::IsWebAccessEnabled()
    << "\ntranslation_off=" << int(S::IsTranslationOff())
    << "\ndiscovery_text=" << Utf8(S::GetDiscoveryText()) << "\ndiscovery=" << S::IsDiscoveryEnabled()
    << "\nscript_timeout=" << S::GetScriptTimeout() << "\nscript_host=" << S::IsScriptHostEnabled()
    << "\nsecurity_off=" << S::IsSecurityDisabled()
    << "\nmessage_boxes_off=" << S::AreMessageBoxesSuppressed() << "\ndialog_style=" << S::GetDialogStyle()
    << "\ntitle_bar_level=" << S::GetTitleBarLevel() << "\ntitle_bar_mode=" << S::GetTitleBarMode()
    << "\ntitle_bar_fixed=" << S::IsTitleBarFixed() << "\npanel_cache=" << S::GetPanelCacheSize() << "\n";
  return o.str();
}

class AppSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { CAppSettings::ResetToDefaults(); }
  // Also drops the environment copy kept by the reader, whose access level callback points to this
  // fixture and would outlive it.
  void TearDown() override { CAppSettings::ResetToDefaults(); }

  // Copies a generated App file into the panel's project folder and loads it.
  void LoadFrom(const fs::path& source) {
    fs::create_directories(panel_.root() / "Project");
    // Both forms must go: a leftover App.txt would win over a new App.bin, and copy_file fails
    // when its target exists.
    fs::remove(panel_.root() / "Project" / "App.txt");
    fs::remove(panel_.root() / "Project" / "App.bin");
    fs::copy_file(source, panel_.root() / "Project" / source.filename());
    Load();
  }
  void Load() {
    AppSettingsEnvironment env;
    env.projectFolder = u"\\Project";
    env.projectId = u"P42";
    env.setAccessLevel = [this](int32_t level) { accessLevel_ = level; };
    CAppSettings::Load(env);
  }

  qztest::TempPanel panel_;
  // Load passes 999 or makes no call, so -1 proves that the callback was not used.
  int32_t accessLevel_ = -1;
};

// An item of the generated files: its number gives its value (100 + number for integers).
struct Gate {
  int32_t (*get)();
  int item;
  // Both ends are inclusive; 0 and 999 stand for no lower and no upper limit.
  int from, to;  // versions that hold it
  // Must equal the initial value in Settings, for instance 10 for the panel cache.
  int32_t fallback;
};

TEST_F(AppSettingsTest, EveryVersionInBothForms) {
  // Items missing from this table, such as the retentive and compact switches, are checked through
  // the dump alone. Item 12 keeps its value 112 because the simulation value -7 is not positive.
  const Gate gates[] = {
      {CAppSettings::GetListFontHeight, 3, 319, 999, 0},
      {CAppSettings::GetListFontCharSet, 4, 319, 999, 0},
      {CAppSettings::IsIoSimulated, 7, 0, 999, 0},  // the generator writes -7 here
      {CAppSettings::IsFullScreen, 8, 0, 999, 0},
      {CAppSettings::GetPanelWindowOption, 12, 0, 999, 0},
      {CAppSettings::IsKioskMode, 15, 0, 999, 0},
      {CAppSettings::IsNetworkEnabled, 19, 0, 999, 0},
      {CAppSettings::IsSpaceKeyClick, 25, 301, 999, 1},
      {CAppSettings::GetItemV302, 26, 302, 999, 0},
      {CAppSettings::IsTouchBeepEnabled, 27, 303, 999, 0},
      {CAppSettings::IsWebAccessEnabled, 28, 304, 999, 0},
      {CAppSettings::IsDiscoveryEnabled, 32, 310, 999, 0},
      {CAppSettings::GetScriptTimeout, 33, 311, 999, 1},
      {CAppSettings::IsScriptHostEnabled, 34, 312, 999, 0},
      {CAppSettings::IsSecurityDisabled, 36, 314, 999, 0},
      {CAppSettings::AreMessageBoxesSuppressed, 37, 315, 999, 0},
      {CAppSettings::GetDialogStyle, 38, 316, 999, 0},
      {CAppSettings::GetTitleBarLevel, 39, 317, 999, 0},
      {CAppSettings::GetTitleBarMode, 40, 317, 999, 0},
      {CAppSettings::IsTitleBarFixed, 41, 317, 999, 0},
      {CAppSettings::GetPanelCacheSize, 42, 318, 999, 10},
  };
  for (int version = 300; version <= 319; ++version) {
    const std::string folder = "V" + std::to_string(version);
    // The dump of the binary file serves for the text form too, so both forms must give identical
    // settings.
    const std::string expected = qztest::readFile(kAppDir / "bin" / folder / "App.dump");
    ASSERT_FALSE(expected.empty()) << "no dump for " << folder;
    for (const char* form : {"txt", "bin"}) {
      SCOPED_TRACE(folder + " " + form);
      // Load assigns only the items that the version holds; without the reset, values from the
      // previous round could hide an item that was not read.
      CAppSettings::ResetToDefaults();
      accessLevel_ = -1;
      LoadFrom(kAppDir / form / folder / (std::string("App.") + form));
      ASSERT_TRUE(CAppSettings::IsLoaded());
      EXPECT_EQ(CAppSettings::GetFormatVersion(), version);
      // The independent reader of the binary form decoded the same settings.
      EXPECT_EQ(Dump(), expected);
      for (const Gate& g : gates) {
        const bool present = version >= g.from && version <= g.to;
        // The script timeout, item 33, must be 133 from version 311 on and 1 up to version 310.
        EXPECT_EQ(g.get(), present ? (g.item == 7 ? -7 : 100 + g.item) : g.fallback) << "item " << g.item;
      }
      const char16_t* language = CAppSettings::GetLanguageName();
      // The three ranges follow the move of the name: its old place up to 304, none in 305 and
      // 306, its new place from 307.
      if (version <= 304) {
        ASSERT_NE(language, nullptr);
        EXPECT_EQ(std::u16string(language), u"C:\\Lang\\old5");
      } else if (version <= 306) {
        EXPECT_EQ(language, nullptr);
      } else {
        ASSERT_NE(language, nullptr);
        EXPECT_EQ(std::u16string(language), u"Deutsch 29");
      }
      // The euro sign lies outside Latin-1, so this fails if the text is narrowed to one byte per
      // character on the way.
      EXPECT_EQ(std::u16string(CAppSettings::GetDiscoveryText()),
                version >= 309 ? u"Halle \u00e9 \u20ac 31" : u"");
      EXPECT_EQ(std::u16string(CAppSettings::GetListFontFaceName()),
                version >= 319 ? u"Face \"Sans\" 2" : u"");
      // From version 314 the security item is 136, and any nonzero value there raises the level to
      // 999.
      EXPECT_EQ(accessLevel_, version >= 314 ? 999 : -1);
    }
  }
}

// No file is put into the panel, so Load returns at the failed open; the three defaults that are
// not 0 are the telling ones.
TEST_F(AppSettingsTest, MissingFileKeepsDefaultsSilently) {
  Load();
  EXPECT_FALSE(CAppSettings::IsLoaded());
  EXPECT_EQ(CAppSettings::IsSpaceKeyClick(), 1);
  EXPECT_EQ(CAppSettings::GetScriptTimeout(), 1);
  EXPECT_EQ(CAppSettings::GetPanelCacheSize(), 10);
  EXPECT_EQ(CAppSettings::GetLanguageName(), nullptr);
  EXPECT_EQ(std::u16string(CAppSettings::GetDiscoveryText()), u"");
  EXPECT_EQ(CAppSettings::GetTrendStoreOption(), 1);
  EXPECT_EQ(accessLevel_, -1);
}

// The two files differ in their version, and 301 identifies the text form.
TEST_F(AppSettingsTest, TextFormWinsWhenBothExist) {
  fs::create_directories(panel_.root() / "Project");
  fs::copy_file(kAppDir / "both" / "App.txt", panel_.root() / "Project" / "App.txt");
  fs::copy_file(kAppDir / "both" / "App.bin", panel_.root() / "Project" / "App.bin");
  Load();
  EXPECT_EQ(CAppSettings::GetFormatVersion(), 301);
}

// Written by hand because the generated files have neither a positive simulation value nor a
// translation item of 0.
TEST_F(AppSettingsTest, SimulationSwitchesQualityMarksOffAndTranslationCanBeOff) {
  fs::create_directories(panel_.root() / "Project");
  {
    // Version 308: items 6-17, 19, 23-28, 29 and 30.
    CProjectFileWriter w(u"\\Project\\App.txt", kOpenWrite | kOpenCreateAlways, 3);
    // The version comes first, then items 6 to 12: item 7 switches simulation on, and item 12 sets
    // the quality marks to 1, which Load must turn into 0.
    w.WriteInt(308).WriteInt(0).WriteInt(1).WriteInt(0).WriteInt(0).WriteInt(0).WriteInt(0).WriteInt(1);
    for (int k = 13; k <= 17; ++k) w.WriteInt(0);
    // Items 18 and 20 to 22 are left out, since only versions up to 307 or earlier hold them; one
    // number too many here would shift all later items.
    w.WriteInt(0);                                      // 19
    w.WriteInt(0).WriteInt(0);                          // 23, 24
    w.WriteInt(0).WriteInt(0).WriteInt(0).WriteInt(0);  // 25-28
    w.WriteString(u"").WriteInt(0);                     // 29, 30
  }
  Load();
  ASSERT_TRUE(CAppSettings::IsLoaded());
  EXPECT_EQ(CAppSettings::IsIoSimulated(), 1);
  EXPECT_EQ(CAppSettings::GetPanelWindowOption(), 0);
  // The default is 1, so 0 proves that item 25 was read from its right place.
  EXPECT_EQ(CAppSettings::IsSpaceKeyClick(), 0);
  EXPECT_TRUE(CAppSettings::IsTranslationOff());
  // Present but empty, which must not be reported as null.
  ASSERT_NE(CAppSettings::GetLanguageName(), nullptr);
  EXPECT_EQ(std::u16string(CAppSettings::GetLanguageName()), u"");
}

TEST_F(AppSettingsTest, OversizeItemIsAFormatErrorNotTheEnd) {
  // The old language name of this version 300 file needs more than 65536 bytes.
  CProjectFile raw;
  fs::copy_file(kAppDir / "oversize" / "App.bin", panel_.root() / "App.bin");
  // Only App.bin exists, so opening App.txt reads the binary form.
  ASSERT_TRUE(raw.Open(u"\\App.txt", kOpenRead | kOpenExisting, 3, kEncodingAnsi));
  int32_t version = 0;
  raw.ReadInt(version);
  EXPECT_EQ(version, 300);
  std::u16string name;
  raw.ReadString(name);
  EXPECT_EQ(name, u"");
  // Masking both flags checks two things at once: the format error is set and the end of file is
  // not.
  EXPECT_EQ(raw.State() & (kStateFormatError | kStateEof), kStateFormatError);

  LoadFrom(kAppDir / "oversize" / "App.bin");
  // The faulty name does not stop Load; it becomes an empty string and the reading goes on.
  EXPECT_TRUE(CAppSettings::IsLoaded());
  EXPECT_EQ(CAppSettings::GetFormatVersion(), 300);
  EXPECT_EQ(std::u16string(CAppSettings::GetLanguageName()), u"");
}

TEST_F(AppSettingsTest, RetentiveFolderIsBuiltFromVersion305) {
  LoadFrom(kAppDir / "bin" / "V305" / "App.bin");
  const std::u16string path = CAppSettings::GetRetentivePath();
  EXPECT_EQ(path, u"\\SRAM Storage\\qzVantorRuntime\\Project\\Retentive\\P42\\");
  // Proves that the folders were really created, not just that the path was put together.
  EXPECT_EQ(platform::fileAttributes(path) & platform::kFileAttributeDirectory,
            platform::kFileAttributeDirectory);

  AppSettingsEnvironment env;
  env.projectFolder = u"\\Project";
  env.projectId = u"Q7";
  env.storageFolderName = [] { return std::u16string(u"Battery"); };
  // Loads the same file again without a reset; the path must follow the new storage folder and
  // project id rather than stay cached.
  CAppSettings::Load(env);
  EXPECT_EQ(CAppSettings::GetRetentivePath(), u"\\Battery\\qzVantorRuntime\\Project\\Retentive\\Q7\\");
}

}  // namespace
}  // namespace hmi
