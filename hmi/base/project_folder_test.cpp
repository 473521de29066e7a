/*
 * Checks the project-folder functions and the wide-string helpers, the former against real files
 * below a scratch panel root. The tests write files through std::filesystem paths and query the
 * same places through backslash panel paths. The module name, project folder, cached paths, window
 * geometry and test screen size outlive a single test, so the fixture puts them back around each
 * one that uses it. The string tests at the end need no fixture.
 */
#include "hmi/base/project_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/wide_string.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace project_folder_tests {

namespace fs = std::filesystem;

std::string Utf8(const char16_t* s) { return s ? platform::toUtf8(s) : std::string("(null)"); }
std::string Utf8(std::u16string_view s) { return platform::toUtf8(s); }

class ProjectFolderTest : public ::testing::Test {
 protected:
  // Drops whatever an earlier test left cached before the new project folder is read. The ASSERT
  // at the end matters: a fatal failure in SetUp keeps the test body from running with the wrong
  // folder.
  void SetUp() override {
    SetModuleFileNameForTests(u"\\Flash Storage\\A\\Runtime.exe");
    FreePaths();
    CProjectPaths::FreeAll();
    CWindowGeometry::Reset();
    fs::create_directories(project_);
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\Project"));
  }
  void TearDown() override {
    FreePaths();
    CProjectPaths::FreeAll();
    CWindowGeometry::Reset();
    SetScreenSizeForTests(0, 0);
    SetModuleFileNameForTests({});
  }
  // Creates the parent folders first, because ofstream does not. Binary mode keeps the bytes as
  // given, and the temporary stream closes at the end of its statement, so the code under test
  // sees the finished file.
  void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Must stay declared before project_, whose initializer calls panel_.root(); members are
  // initialized in declaration order.
  qztest::TempPanel panel_;
  const fs::path project_ = panel_.root() / "Flash Storage" / "Project";
};

TEST_F(ProjectFolderTest, PresenceCheck) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::u16string missing;  // what the check names; empty when the project is complete
  };
  // The expected text keeps a fixed order (tags, App, Alarm, Log, Window) joined by a comma and a
  // space. The two tag files form a single entry, since either one is enough.
  const std::vector<Case> cases = {
      {"complete with Tags.bin", {"Tags.bin", "App.txt", "Alarm.txt", "Log.txt", "Window.txt"}, u""},
      {"complete with Tags.txt", {"Tags.txt", "App.txt", "Alarm.txt", "Log.txt", "Window.txt"}, u""},
      {"names in another case", {"TAGS.BIN", "app.TXT", "ALARM.txt", "log.txt", "window.txt"}, u""},
      {"no tags", {"App.txt", "Alarm.txt", "Log.txt", "Window.txt"}, u"Tags.bin (or Tags.txt)"},
      {"App.bin only", {"Tags.bin", "App.bin", "Alarm.txt", "Log.txt", "Window.txt"}, u"App.txt"},
      {"Window.bin only", {"Tags.bin", "App.txt", "Alarm.txt", "Log.txt", "Window.bin"}, u"Window.txt"},
      {"no Log.txt", {"Tags.bin", "App.txt", "Alarm.txt", "Window.txt"}, u"Log.txt"},
      {"no Alarm.txt", {"Tags.bin", "App.txt", "Log.txt", "Window.txt"}, u"Alarm.txt"},
      {"empty", {}, u"Tags.bin (or Tags.txt), App.txt, Alarm.txt, Log.txt, Window.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from an empty folder, so that files of the previous case cannot complete this one.
    fs::remove_all(project_);
    fs::create_directories(project_);
    for (const std::string& f : c.files) Write(project_ / f, "300\n");
    // The marker text proves that a successful check clears the string: left untouched, it would
    // differ from the expected empty text.
    std::u16string missing = u"(not set)";
    EXPECT_EQ(CheckProjectFiles(&missing), c.missing.empty());
    EXPECT_EQ(platform::toUtf8(missing), platform::toUtf8(c.missing));
  }
  // The folder itself missing, or no project folder at all.
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\Nowhere\\"));
  // Reading the folder name succeeded although the folder is not on disk, so it is the check that
  // has to notice this.
  std::u16string missing;
  EXPECT_FALSE(CheckProjectFiles(&missing));
  EXPECT_EQ(missing, kMissingProjectFolder);
  // After this no project folder is set. The next call also passes no output string, so the check
  // must cope with the null default.
  FreePaths();
  EXPECT_FALSE(CheckProjectFiles());
}

TEST_F(ProjectFolderTest, GeometryClamping) {
  struct Case {
    int32_t in[4];  // left, top, width, height
    int32_t w, h;
    int32_t out[4];
  };
  // For a left of 5000 on a width of 800 the limit is 780, so left becomes 0 and the width of 100
  // stays. For left 100 and width 900 the position stays and the width is cut to 800 - 100 = 700.
  // In the case with the largest int32_t, left + width would overflow, while 800 - 10 = 790 does
  // not.
  const std::vector<Case> cases = {
      {{-1, -1, -1, -1}, 800, 600, {0, 0, 800, 600}},
      {{5000, 10, 100, 100}, 800, 600, {0, 10, 100, 100}},
      {{100, 0, 900, 600}, 800, 600, {100, 0, 700, 600}},
      {{100, 50, 700, 550}, 800, 600, {100, 50, 700, 550}},
      {{780, 580, 20, 20}, 800, 600, {780, 580, 20, 20}},  // exactly W - 20 and H - 20 stay
      {{781, 581, 10, 10}, 800, 600, {0, 0, 10, 10}},      // beyond: back to the edge
      {{-5, -5, 200, 200}, 800, 600, {0, 0, 200, 200}},
      {{10, 10, 2147483647, 2147483647}, 800, 600, {10, 10, 790, 590}},  // no wrap-around
      {{0, 0, 0, 0}, 800, 600, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in[0] << "," << c.in[1] << "," << c.in[2] << "," << c.in[3]);
    int32_t l = c.in[0], t = c.in[1], wd = c.in[2], ht = c.in[3];
    CWindowGeometry::Clamp(l, t, wd, ht, c.w, c.h);
    // Vectors compare by content and print all four numbers on a failure. The extra parentheses
    // keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<int32_t>{l, t, wd, ht}), (std::vector<int32_t>(c.out, c.out + 4)));
  }
}

TEST_F(ProjectFolderTest, GeometryFromTheFile) {
  struct Case {
    std::string bytes;  // Geometry.txt, "-" for none
    int32_t version;
    int32_t out[4];
  };
  // "-" means no file, while the empty string means a file without content; both give the full
  // screen. A file that breaks off must not leave its first numbers behind: "300 10 20" yields
  // position 0, 0 and not 10, 20.
  const std::vector<Case> cases = {
      {"-", 300, {0, 0, 800, 600}},
      {"301 100 50 900 500", 301, {100, 50, 700, 500}},
      {"300 5000 10 300 200", 300, {0, 10, 300, 200}},
      {"300 10 20", 300, {0, 0, 800, 600}},         // breaks off: defaults
      {"300 10 20 abc 40", 300, {0, 0, 800, 600}},  // not a number: defaults
      {"", 300, {0, 0, 800, 600}},
  };
  SetScreenSizeForTests(800, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    // Removing a file that does not exist is no error here, so the first case needs no special
    // handling.
    fs::remove(project_ / "Geometry.txt");
    if (c.bytes != "-") Write(project_ / "Geometry.txt", c.bytes);
    // Runs without a Reset in between, so a broken file must also replace the values loaded by the
    // case before it.
    CWindowGeometry::Load();
    EXPECT_EQ(CWindowGeometry::GetFormatVersion(), c.version);
    EXPECT_EQ((std::vector<int32_t>{CWindowGeometry::GetLeft(), CWindowGeometry::GetTop(),
                                    CWindowGeometry::GetWidth(), CWindowGeometry::GetHeight()}),
              (std::vector<int32_t>(c.out, c.out + 4)));
  }
}

TEST_F(ProjectFolderTest, CachedProjectFilePaths) {
  const std::string folder = "\\Flash Storage\\Project\\";
  EXPECT_EQ(Utf8(CProjectPaths::GetAlmGroupFile()), folder + "AlmGroup.txt");
  EXPECT_EQ(Utf8(CProjectPaths::GetDeviceFile()), folder + "Device.txt");
  EXPECT_EQ(Utf8(CProjectPaths::GetLogGroupFile()), folder + "LogGroup.txt");
  EXPECT_EQ(Utf8(CProjectPaths::GetLocAliasFile()), folder + "LocAlias.txt");
  EXPECT_EQ(Utf8(CProjectPaths::GetRemAliasFile()), folder + "RemAlias.txt");
  EXPECT_EQ(Utf8(CProjectPaths::GetAppScriptFile()), folder + "Appscr.txt");

  // Tags.bin unless Tags.txt exists; the answer is kept until FreeAll.
  const char16_t* tags = CProjectPaths::GetTagsFile();
  EXPECT_EQ(Utf8(tags), folder + "Tags.bin");
  Write(project_ / "Tags.txt", "300\n");
  // Compares the pointers, not the texts: the second call has to return the cached path although
  // Tags.txt now exists.
  EXPECT_EQ(CProjectPaths::GetTagsFile(), tags);
  EXPECT_EQ(Utf8(CProjectPaths::GetTagsFile()), folder + "Tags.bin");
  // Ends the life of the cached texts, so `tags` must not be read after this.
  CProjectPaths::FreeAll();
  EXPECT_EQ(Utf8(CProjectPaths::GetTagsFile()), folder + "Tags.txt");
  // A new project folder drops the cached paths of the old one.
  ASSERT_TRUE(ReadProjectFolder(u"\\Other"));
  // No FreeAll was called since the last lookup; reading the new folder alone has to drop the old
  // path.
  EXPECT_EQ(Utf8(CProjectPaths::GetTagsFile()), "\\Other\\Tags.bin");
}

TEST_F(ProjectFolderTest, ProjectFilePath) {
  EXPECT_EQ(Utf8(BuildProjectFilePath(u"Dialog.txt")), "\\Flash Storage\\Project\\Dialog.txt");
  const std::string expected = "\\Flash Storage\\Project\\Dialog.txt";
  // The path has 33 characters, so 34 with the terminator is the smallest capacity that fits.
  std::vector<char16_t> buffer(expected.size() + 1, u'#');
  EXPECT_TRUE(BuildProjectFilePath(u"Dialog.txt", buffer.data(), buffer.size()));
  EXPECT_EQ(Utf8(buffer.data()), expected);
  // One character short: nothing but an empty text.
  std::vector<char16_t> small(expected.size(), u'#');
  EXPECT_FALSE(BuildProjectFilePath(u"Dialog.txt", small.data(), small.size()));
  EXPECT_EQ(small[0], 0);
  // The filler in the second place shows that no truncated path was written before the call gave
  // up.
  EXPECT_EQ(small[1], u'#');
  EXPECT_FALSE(BuildProjectFilePath(nullptr, buffer.data(), buffer.size()));
  EXPECT_FALSE(BuildProjectFilePath(u"x", nullptr, 10));
}

TEST_F(ProjectFolderTest, CreateDirectoryPathAndIsDirectory) {
  const fs::path base = panel_.root() / "Flash Storage";
  EXPECT_TRUE(IsDirectory(u"\\Flash Storage"));
  EXPECT_FALSE(IsDirectory(u"\\Flash Storage\\Outer"));

  EXPECT_TRUE(CreateDirectoryPath(u"\\Flash Storage\\Outer\\Inner"));
  EXPECT_TRUE(fs::is_directory(base / "Outer" / "Inner"));
  EXPECT_TRUE(IsDirectory(u"\\Flash Storage\\Outer\\Inner"));
  // Creating a path that already exists counts as success.
  EXPECT_TRUE(CreateDirectoryPath(u"\\Flash Storage\\Outer\\Inner"));
  // The existing folders are found in spite of the different case, and the trailing backslash adds
  // no empty level; the next check looks for Deeper below the original names.
  EXPECT_TRUE(CreateDirectoryPath(u"\\flash storage\\OUTER\\Inner\\Deeper\\"));
  EXPECT_TRUE(fs::is_directory(base / "Outer" / "Inner" / "Deeper"));

  // A file in the way, and a path longer than a panel path may be.
  Write(base / "File", "x");
  EXPECT_FALSE(IsDirectory(u"\\Flash Storage\\File"));
  EXPECT_FALSE(CreateDirectoryPath(u"\\Flash Storage\\File\\Sub"));
  // Grows by 10 characters at a time until the length reaches kPathBufferChars, at least one more
  // than is allowed.
  std::u16string deep = u"\\Flash Storage";
  while (deep.size() < kPathBufferChars) deep += u"\\abcdefghi";
  EXPECT_FALSE(CreateDirectoryPath(deep));
  // The length is refused before the first folder is made, so no partial chain stays on disk.
  EXPECT_FALSE(fs::exists(base / "abcdefghi"));
}

TEST_F(ProjectFolderTest, DeleteFolderTree) {
  const fs::path web = panel_.root() / "Web";
  // Rebuilds the whole tree, because each call under test deletes parts of it.
  auto make = [&] {
    fs::remove_all(web);
    Write(web / "top.htm", "x");
    Write(web / "Doc1" / "a.htm", "x");
    Write(web / "Doc1" / "Sub" / "b.htm", "x");
    Write(web / "Doc2" / "c.htm", "x");
    fs::create_directories(web / "Empty");
  };
  make();
  // "*.*" also finds names without a dot such as Doc1. Without deleteFiles, top.htm stays, but
  // files inside the removed folders go with them.
  DeleteFolderTree(u"\\Web\\*.*", false);
  EXPECT_TRUE(fs::exists(web / "top.htm"));
  EXPECT_FALSE(fs::exists(web / "Doc1"));
  EXPECT_FALSE(fs::exists(web / "Doc2"));
  EXPECT_FALSE(fs::exists(web / "Empty"));

  make();
  DeleteFolderTree(u"\\Web\\*.*", true);
  // The folder that holds the matches is not itself a match and stays, now empty.
  EXPECT_TRUE(fs::is_directory(web));
  EXPECT_TRUE(fs::is_empty(web));

  make();
  // Only names that begin with Doc1 match, so deleteFiles does not touch top.htm.
  DeleteFolderTree(u"\\Web\\Doc1*", true);
  EXPECT_FALSE(fs::exists(web / "Doc1"));
  EXPECT_TRUE(fs::exists(web / "Doc2" / "c.htm"));
  EXPECT_TRUE(fs::exists(web / "top.htm"));

  DeleteFolderTree(u"\\Missing\\*.*", true);  // nothing to do
}

TEST(WideStringTest, SearchesAndLength) {
  // Positions: a 0, backslashes 1 and 3, b 2, c 4, terminator 5. Searching for the null character
  // finds the terminator, as strchr does.
  const char16_t text[] = u"a\\b\\c";
  EXPECT_EQ(WStrChr(text, u'\\'), text + 1);
  EXPECT_EQ(WStrRChr(text, u'\\'), text + 3);
  EXPECT_EQ(WStrChr(text, u'x'), nullptr);
  EXPECT_EQ(WStrRChr(text, u'x'), nullptr);
  EXPECT_EQ(WStrChr(text, u'\0'), text + 5);
  EXPECT_EQ(WStrRChr(text, u'\0'), text + 5);
  EXPECT_EQ(WStrStr(text, u"b\\c"), text + 2);
  EXPECT_EQ(WStrStr(text, u""), text);
  EXPECT_EQ(WStrStr(text, u"c\\"), nullptr);
  const char16_t aab[] = u"aab";
  // The match begins at the second a: the attempt at position 0 fails on its second character and
  // the search must resume one further on.
  EXPECT_EQ(WStrStr(aab, u"ab"), aab + 1);
  EXPECT_EQ(WStrLen(text), 5u);
  EXPECT_EQ(WStrLen(u""), 0u);
  EXPECT_EQ(WStrLen(nullptr), 0u);
  EXPECT_EQ(WStrChr(static_cast<const char16_t*>(nullptr), u'a'), nullptr);
  EXPECT_EQ(WStrStr(static_cast<const char16_t*>(nullptr), u"a"), nullptr);
}

TEST(WideStringTest, CopyN) {
  struct Case {
    const char16_t* source;
    size_t capacity;
    std::u16string expected;
  };
  // The capacity includes the terminator, so 4 leaves room for "abc" and 1 for the empty text.
  const std::vector<Case> cases = {
      {u"abcd", 10, u"abcd"}, {u"abcd", 5, u"abcd"}, {u"abcd", 4, u"abc"}, {u"abcd", 1, u""}, {u"", 3, u""},
  };
  for (const Case& c : cases) {
    char16_t buffer[10];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(WStrCopyN(buffer, c.source, c.capacity), buffer);
    EXPECT_EQ(std::u16string(buffer), c.expected);
    if (c.capacity < 10) {
      EXPECT_EQ(buffer[c.capacity], u'#');  // nothing written past the capacity
    }
  }
  char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
  // With capacity 0 not even a terminator fits, so the result is null and the buffer keeps its
  // filler.
  EXPECT_EQ(WStrCopyN(buffer, u"ab", 0), nullptr);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(WStrCopyN(nullptr, u"ab", 4), nullptr);
  EXPECT_EQ(WStrCopyN(buffer, nullptr, 4), nullptr);
  EXPECT_EQ(buffer[0], u'#');
}

}  // namespace project_folder_tests
}  // namespace hmi
