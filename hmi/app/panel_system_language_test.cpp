// The panel system's language through the main window's WMR_LANGUAGE: a language file of the project's
// Languages folder (the generator's samples) is loaded by name and its name written into "#CurrentLanguage";
// the language in force answers 1 without a load, a missing file 0 with the language and the tag kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/translated_text.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace panel_system_language_test {

using namespace hmi;
namespace fs = std::filesystem;

TEST(PanelSystemLanguage, LanguageMessageLoadsTheFileAndNamesItInTheTag) {
  qztest::TempPanel panel;
  const fs::path languages = panel.root() / "Project" / "Languages";
  fs::create_directories(languages);
  for (const char* file : {"GERMAN.LNG", "FRENCH.LNG"})
    fs::copy_file(fs::path(QZ_LANGUAGE_SAMPLES_DIR) / "Languages" / file, languages / file);
  ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
  ASSERT_TRUE(CStringTable::Load());
  ASSERT_EQ(LoadLanguageFile(u""), 1);
  {
    CPanelSystem system;
    MainFrameServices services;
    services.panelSystem = &system;
    auto frame = std::make_unique<CMainFrame>(true, false, false, services);
    ASSERT_TRUE(frame->Create(u"", kMainFrameTitle, 0));
    SetMainFramePointers(frame.get());
    auto database = std::make_unique<CTagDatabase>();
    auto tag = std::make_unique<CTag>(u"#CurrentLanguage");
    tag->SetDataType(kTagTypeText);
    tag->SetText(u"", true, 32);
    database->InsertTag(std::move(tag));
    database->BindGroups(nullptr);
    frame->m_tags.tagDatabase = std::move(database);
    frame->changeQueue = CTagChangeQueue::ForTags(1);
    frame->m_systemTags.CreateSystemTags(*frame);
    auto language = [&](const char16_t* name) {
      return frame->SendMessage(WMR_LANGUAGE, 0, reinterpret_cast<platform::LParam>(name));
    };
    auto tagText = [&] {
      return std::u16string(frame->TagDatabase()->FindTag(u"#CurrentLanguage")->GetText());
    };

    EXPECT_EQ(language(u"German"), 1);
    EXPECT_EQ(system.CurrentLanguageFile(), u"GERMAN.LNG");
    EXPECT_EQ(tagText(), u"German");
    EXPECT_TRUE(frame->TagDatabase()->FindTag(u"#CurrentLanguage")->IsReadOnly());
    EXPECT_EQ(language(u"german"), 1);  // in force already
    EXPECT_EQ(language(u"Klingon"), 0);
    EXPECT_EQ(system.CurrentLanguageFile(), u"GERMAN.LNG");
    EXPECT_EQ(tagText(), u"German");
    EXPECT_EQ(language(u"French.lng"), 1);
    EXPECT_EQ(system.CurrentLanguageFile(), u"FRENCH.LNG");
    EXPECT_EQ(tagText(), u"French");
    SetMainFramePointers(nullptr);
    frame.reset();
  }
  LoadLanguageFile(u"");
  CStringTable::Free();
  FreePaths();
}

}  // namespace panel_system_language_test
