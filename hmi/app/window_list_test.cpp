// The window list file Window.txt: every version in both forms and the damaged files written by
// tools/projgen, each compared with the generator's own reading of it; the page order into the numbered
// list; the panel-name text.
#include "hmi/base/window_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/app/main_frame_panels.h"
#include "hmi/base/paths.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace window_list_test {

namespace fs = std::filesystem;
using hmi::WindowList;

// The list as the generator's dump prints it.
std::string Dump(const std::vector<std::u16string>& numbered) {
  std::ostringstream out;
  if (!WindowList::IsLoaded()) return "loaded=0\n";
  out << "loaded=1\nversion=" << WindowList::Version() << "\nnavigation=" << (WindowList::IsNavigationOn() ? 1 : 0)
      << "\nentries=" << WindowList::Entries().size() << "\n";
  for (size_t i = 0; i < WindowList::Entries().size(); ++i) {
    out << "entry " << i << " file=" << platform::toUtf8(WindowList::Entries()[i].fileName) << "\n";
    out << "entry " << i << " caption=" << platform::toUtf8(WindowList::Entries()[i].caption) << "\n";
  }
  out << "pages=" << numbered.size() << "\n";
  for (size_t i = 0; i < numbered.size(); ++i) {
    if (!numbered[i].empty()) out << "page " << i << "=" << platform::toUtf8(numbered[i]) << "\n";
  }
  return out.str();
}

class WindowListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(panel_.root() / "Project");
    ASSERT_TRUE(hmi::ReadProjectFolder(u"\\Project"));
  }
  void TearDown() override {
    WindowList::Free();
    hmi::FreePaths();
  }
  // Puts the generated file of `folder` into the project; returns the generator's dump of it.
  std::string Install(const std::string& folder) {
    const fs::path source = fs::path(QZ_PROJGEN_WINDOW_DIR) / folder;
    for (const char* name : {"Window.txt", "Window.bin"}) fs::remove(panel_.root() / "Project" / name);
    for (const auto& entry : fs::directory_iterator(source)) {
      if (entry.path().filename() != "Window.dump") fs::copy_file(entry.path(), panel_.root() / "Project" / entry.path().filename());
    }
    return qztest::readFile(source / "Window.dump");
  }

  qztest::TempPanel panel_;
};

TEST_F(WindowListTest, GeneratedFilesReadAsTheGeneratorReadsThem) {
  // Versions 300-302 in both forms with the sample panels (navigation on from 301, pages from 302), and
  // the files with damaged or odd content.
  const char* folders[] = {"txt/V300", "txt/V301", "txt/V302",       "bin/V300",  "bin/V301",
                           "bin/V302", "pages-duplicate", "pages-bad", "nav-no-pages", "count-huge",
                           "truncated", "many",  "empty"};
  for (const char* folder : folders) {
    SCOPED_TRACE(folder);
    const std::string expected = Install(folder);
    std::vector<std::u16string> numbered;
    WindowList::Load(numbered);
    EXPECT_EQ(Dump(numbered), expected);
  }
}

TEST_F(WindowListTest, VersionGatesAndPageOrder) {
  std::vector<std::u16string> numbered;
  Install("txt/V300");
  WindowList::Load(numbered);
  EXPECT_EQ(WindowList::Version(), 300);
  EXPECT_FALSE(WindowList::IsNavigationOn());  // the file has no flag: off
  EXPECT_TRUE(numbered.empty());

  Install("nav-no-pages");
  WindowList::Load(numbered);
  EXPECT_TRUE(WindowList::IsNavigationOn());
  EXPECT_TRUE(numbered.empty());
  // The maps built from the empty list stay empty.
  hmi::PanelModule module;
  module.numberedPanelNames = numbered;
  module.RebuildPanelMaps();
  EXPECT_TRUE(module.nextPanelMap.empty());
  EXPECT_TRUE(module.previousPanelMap.empty());

  Install("txt/V302");
  WindowList::Load(numbered);
  EXPECT_EQ(numbered, (std::vector<std::u16string>{u"Main", u"Pumps", u"Valves"}));

  numbered.clear();
  Install("pages-duplicate");
  WindowList::Load(numbered);
  ASSERT_EQ(numbered.size(), 2u);
  EXPECT_EQ(numbered[1], u"Pumps");  // the later of two entries numbered 1
}

TEST_F(WindowListTest, PageNumbersOutsideTheRangeAreSkipped) {
  struct Case {
    const char16_t* text;
    int32_t page;
  };
  const Case cases[] = {
      {u"0", 0},       {u"2", 2},     {u" 7", 7},    {u"+2", 2},       {u"3x", 3},
      {u"7998", 7998}, {u"7999", -1}, {u"-1", -1},   {u"-2147483648", -1}, {u"99999999999", -1},
      {u"", -1},       {u"abc", -1},  {u"x1", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    EXPECT_EQ(WindowList::ParsePageNumber(c.text), c.page);
  }
}

TEST_F(WindowListTest, PanelNamesTextIsSizedFromTheNames) {
  std::vector<std::u16string> numbered;
  Install("empty");
  WindowList::Load(numbered);
  EXPECT_TRUE(WindowList::IsLoaded());
  EXPECT_EQ(WindowList::GetPanelNames(), std::u16string(1, u'\0'));

  Install("txt/V302");
  WindowList::Load(numbered);
  EXPECT_EQ(WindowList::GetPanelNames(), std::u16string(u"Main.pnl\0Pumps.pnl\0Valves.pnl\0_TestPanel.pnl\0\0", 46));

  // 600 names of 43 characters: far more than the 8192 characters a fixed buffer would hold.
  Install("many");
  WindowList::Load(numbered);
  const std::u16string names = WindowList::GetPanelNames();
  ASSERT_EQ(WindowList::Entries().size(), 600u);
  EXPECT_EQ(names.size(), 600u * 44u + 1u);
  EXPECT_EQ(names.substr(names.size() - 45), std::u16string(u"Panel_0599_with_a_rather_long_file_name.pnl\0\0", 45));
}

TEST_F(WindowListTest, MissingFileLeavesTheListEmptyAndLoadFreesTheOldList) {
  std::vector<std::u16string> numbered;
  Install("txt/V302");
  WindowList::Load(numbered);
  ASSERT_EQ(WindowList::Entries().size(), 4u);
  fs::remove(panel_.root() / "Project" / "Window.txt");
  WindowList::Load(numbered);
  EXPECT_FALSE(WindowList::IsLoaded());
  EXPECT_TRUE(WindowList::Entries().empty());
  EXPECT_FALSE(WindowList::IsNavigationOn());
  EXPECT_EQ(WindowList::GetPanelNames(), std::u16string(1, u'\0'));
}

}  // namespace window_list_test
