/*
 * Exercises the path functions on a temporary panel, with a fixed program name in place of the
 * real one. The tests write Project.txt and ProjectID.txt below the panel's host folder, call
 * ReadProjectFolder, and compare the folders, ids and built paths that follow from it. Since the
 * paths, the cached project paths, the text table and the dialog log outlast a single test, the
 * fixture resets them around each one. The dialog log shows which failures put up a message and
 * which stay silent.
 */
#include "hmi/base/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "platform/controls/responder.h"
#include "platform/fs/file.h"
#include "platform/panel/panel_root.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace paths_tests {

namespace fs = std::filesystem;

// Three components, so a relative project folder can go up two levels; a third ".." finds nothing
// left to remove.
constexpr char16_t kModule[] = u"\\Flash Storage\\A\\Runtime.exe";

// A null becomes "(null)", so an unexpected null result shows up as a failed comparison.
std::string Utf8(const char16_t* s) { return s ? platform::toUtf8(s) : std::string("(null)"); }
std::string Utf8(std::u16string_view s) { return platform::toUtf8(s); }

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetModuleFileNameForTests(kModule);
    FreePaths();
    // FreePaths does not drop the cached project paths, so they are freed separately.
    CProjectPaths::FreeAll();
    // MessageBoxes reads this log, so entries of earlier tests would spoil the counts.
    platform::clearDialogLog();
  }
  void TearDown() override {
    FreePaths();
    CProjectPaths::FreeAll();
    SetModuleFileNameForTests({});
    // Some tests load the text table. Without this, the later ones that expect the built-in
    // wording would depend on the order of the tests.
    CStringTable::Free();
  }
  // Maps a panel path to the host file system by appending its segments to the temporary root.
  // "\P\ProjectID.txt" becomes P/ProjectID.txt below that root.
  fs::path Host(const std::string& panelPath) {
    fs::path p = panel_.root();
    size_t start = 0;
    while (start < panelPath.size()) {
      size_t end = panelPath.find('\\', start);
      if (end == std::string::npos) end = panelPath.size();
      // Empty segments are skipped, so the leading backslash and doubled ones add nothing.
      if (end > start) p /= panelPath.substr(start, end - start);
      start = end + 1;
    }
    return p;
  }
  // Writes the bytes exactly as given, which allows contents that WriteRecord would not produce,
  // such as a missing string or a version that is no number.
  void WriteRaw(const std::string& panelPath, const std::string& bytes) {
    const fs::path p = Host(panelPath);
    fs::create_directories(p.parent_path());
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // the code under test opens it.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A settings file written the way the engineering tool writes it: a version and one string.
  void WriteRecord(const std::string& panelPath, std::u16string_view text) {
    fs::create_directories(Host(panelPath).parent_path());
    CProjectFileWriter writer(platform::fromUtf8(panelPath), kOpenWrite | kOpenCreateAlways, 0);
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(writer.IsOpen());
    // ReadProjectFolder needs a number in first place but does not compare its value.
    writer.WriteInt(300).WriteString(text);
    writer.Close();
  }
  // Picks the message boxes out of the dialog log and leaves out entries of other kinds.
  std::vector<platform::DialogLogEntry> MessageBoxes() {
    std::vector<platform::DialogLogEntry> boxes;
    for (const auto& e : platform::dialogLog())
      if (e.kind == platform::DialogKind::kMessageBox) boxes.push_back(e);
    return boxes;
  }

  qztest::TempPanel panel_;
};

TEST_F(PathsTest, ModuleFileNameOutsideThePanelIsTheInstalledPlace) {
  // Drops the fixture's name, so the real executable is asked for. It lies outside the temporary
  // panel, hence the installed folder with the executable's own name.
  SetModuleFileNameForTests({});
  const std::u16string name = GetModuleFileName();
  const std::u16string own = platform::fromUtf8(platform::executablePath().filename().string());
  EXPECT_EQ(Utf8(name), Utf8(std::u16string(kInstalledProgramFolder) + own));
  EXPECT_EQ(Utf8(GetProgramFolder()), Utf8(kInstalledProgramFolder));
}

TEST_F(PathsTest, ProgramFilePathSharesOneBuffer) {
  EXPECT_EQ(Utf8(GetProgramFolder()), "\\Flash Storage\\A\\");
  const char16_t* first = GetProgramFilePath(u"Project.txt");
  EXPECT_EQ(Utf8(first), "\\Flash Storage\\A\\Project.txt");
  const char16_t* second = GetProgramFilePath(u"X.dll");
  // The same address comes back, so after the second call the first pointer reads "X.dll" too.
  EXPECT_EQ(first, second);
  EXPECT_EQ(Utf8(first), "\\Flash Storage\\A\\X.dll");
  EXPECT_EQ(Utf8(GetProgramFilePath(nullptr)), "\\Flash Storage\\A\\");
  // A file name that does not fit is cut at the buffer's end, terminated.
  const std::u16string longName(400, u'n');
  // The folder takes 17 characters, so 242 of the 400 are kept: 17 + 242 = 259.
  EXPECT_EQ(std::u16string(GetProgramFilePath(longName.c_str())).size(), kPathBufferChars - 1);

  // Without a backslash the file part starts after the last '/'; with neither, the whole text is it.
  SetModuleFileNameForTests(u"bin/tools/Runtime");
  EXPECT_EQ(Utf8(GetProgramFilePath(u"Project.txt")), "bin/tools/Project.txt");
  // The name now has no separator, so the file part begins at 0 and the new name replaces the
  // whole text.
  SetModuleFileNameForTests(u"Runtime");
  EXPECT_EQ(Utf8(GetProgramFilePath(u"Project.txt")), "Project.txt");
}

TEST_F(PathsTest, ProjectFolderFromTheCommandLine) {
  struct Case {
    std::u16string given;
    std::u16string expected;
  };
  // The expected folders follow from the program name. "..\..\Project" has two levels, so three
  // components go, nothing is left of the name, and the result is "\Project\". In ".\..\Project\"
  // the "." counts nothing and the ".." one level, which leaves "\Flash Storage". ".a." ends in a
  // single dot and is dropped like ".".
  const std::vector<Case> cases = {
      {u"\\Flash Storage\\P", u"\\Flash Storage\\P\\"},
      {u"\\Flash Storage\\P\\", u"\\Flash Storage\\P\\"},
      {u".\\Project\\", u"\\Flash Storage\\A\\Project\\"},
      {u".\\Project", u"\\Flash Storage\\A\\Project\\"},
      {u"..\\Project\\", u"\\Flash Storage\\Project\\"},
      {u".\\..\\Project\\", u"\\Flash Storage\\Project\\"},
      {u"..\\..\\Project", u"\\Project\\"},
      {u"..\\", u"\\Flash Storage\\"},
      {u"..", u"\\Flash Storage\\"},
      {u".a.\\Project\\", u"\\Flash Storage\\A\\Project\\"},
      {u".\\P\\..\\Q\\", u"\\Flash Storage\\A\\P\\..\\Q\\"},
      // Runs out of components: used as written.
      {u"..\\..\\..\\Project\\", u"..\\..\\..\\Project\\"},
      // A longer segment ending in "..": used as written.
      {u".\\x..\\Project\\", u".\\x..\\Project\\"},
      {u"...\\Project\\", u"...\\Project\\"},
      // Not beginning with '.': not relative.
      {u"x..\\Project\\", u"x..\\Project\\"},
      // No dot segment to drop: a folder of that name in the program folder.
      {u".hidden\\", u"\\Flash Storage\\A\\.hidden\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.given));
    // The same state is reused for each case, so this also shows that a new folder replaces the
    // previous one.
    ASSERT_TRUE(ReadProjectFolder(c.given.c_str()));
    EXPECT_EQ(Utf8(GetProjectFolder()), Utf8(c.expected));
  }
  // A given path is used without opening Project.txt, so its absence here brings up no message.
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(PathsTest, ProjectFolderFromProjectTxt) {
  // The recorded folder has no trailing backslash; the result must have one.
  WriteRecord("\\Flash Storage\\A\\Project.txt", u"\\Flash Storage\\qzVantorRuntime\\Project");
  ASSERT_TRUE(ReadProjectFolder(nullptr));
  EXPECT_EQ(Utf8(GetProjectFolder()), "\\Flash Storage\\qzVantorRuntime\\Project\\");

  // A relative folder in the record resolves just like one from the command line: Runtime.exe and
  // "A" are removed, leaving "\Flash Storage".
  WriteRecord("\\Flash Storage\\A\\Project.txt", u"..\\Project\\");
  ASSERT_TRUE(ReadProjectFolder(u""));  // an empty command-line path reads the file too
  EXPECT_EQ(Utf8(GetProjectFolder()), "\\Flash Storage\\Project\\");
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(PathsTest, ProjectTxtMissingShowsTheMessageAndFails) {
  // With the table loaded, caption and text must come from it and not from the built-in wording.
  ASSERT_TRUE(CStringTable::Load());
  // A folder is set first, so the empty result below proves that the failed call cleared it.
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\Old"));
  EXPECT_FALSE(ReadProjectFolder(nullptr));
  EXPECT_EQ(Utf8(GetProjectFolder()), "");
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Utf8(boxes[0].caption), Utf8(CStringTable::Get(kTextProjectRecordCaption)));
  EXPECT_EQ(Utf8(boxes[0].text), Utf8(CStringTable::Get(kTextProjectRecordMissing)));
  // Checks the wording in the table itself: the message has to name the file that is missing.
  EXPECT_NE(boxes[0].text.find(u"Project.txt"), std::u16string::npos);
}

TEST_F(PathsTest, ProjectTxtUnreadableFailsSilently) {
  // In turn: an empty file, a version without a string, a version that is not a number, and a
  // version followed only by a line break.
  for (const std::string bytes : {"", "300", "abc \"\\\\Flash Storage\\\\P\"", "300\n"}) {
    SCOPED_TRACE(bytes);
    WriteRaw("\\Flash Storage\\A\\Project.txt", bytes);
    // Each round starts from a set folder, so an empty one afterwards comes from the failure.
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\Old"));
    EXPECT_FALSE(ReadProjectFolder(nullptr));
    EXPECT_EQ(Utf8(GetProjectFolder()), "");
  }
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(PathsTest, ProjectIdFromProjectIdTxt) {
  struct Case {
    std::string bytes;  // ProjectID.txt, or "-" for none
    std::u16string id;
    std::u16string folder;  // BuildProjectFolderPath(u"Logs\\", false)
  };
  // These two lengths lie on either side of the limit: 255 characters are kept, while 256 give the
  // default id and not a shortened one.
  const std::u16string longest(kProjectIdChars - 1, u'x');
  const std::u16string tooLong(kProjectIdChars, u'x');
  const std::u16string unnamed(kBuiltInProjectId);
  const std::vector<Case> cases = {
      {"300 \"Plant 7\"", u"Plant 7", u"\\P\\Logs\\Plant_7\\"},
      {"300 \"Line 2 %d%s\"", u"Line 2 ", u"\\P\\Logs\\Line_2_\\"},
      {"300 \"%x\"", u"", u"\\P\\Logs\\\\"},
      {"300 Plain", u"Plain", u"\\P\\Logs\\Plain\\"},
      {"300 \"" + platform::toUtf8(longest) + "\"", longest, u"\\P\\Logs\\" + longest + u"\\"},
      {"300 \"" + platform::toUtf8(tooLong) + "\"", unnamed, u"\\P\\Logs\\Unnamed_Project\\"},
      {"300 \"\"", unnamed, u"\\P\\Logs\\Unnamed_Project\\"},
      {"300", unnamed, u"\\P\\Logs\\Unnamed_Project\\"},
      {"x \"Plant\"", unnamed, u"\\P\\Logs\\Unnamed_Project\\"},
      {"-", unnamed, u"\\P\\Logs\\Unnamed_Project\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    // Removes the file of the previous case. Removing a file that is not there is no error, so the
    // first round passes as well.
    fs::remove(Host("\\P\\ProjectID.txt"));
    if (c.bytes != "-") WriteRaw("\\P\\ProjectID.txt", c.bytes);
    // Needed in each round although the folder is the same: it makes the id be read again, where
    // otherwise the first case's id would stay.
    ASSERT_TRUE(ReadProjectFolder(u"\\P"));
    EXPECT_EQ(Utf8(GetProjectId()), Utf8(c.id));
    EXPECT_EQ(Utf8(BuildProjectFolderPath(u"Logs\\", false)), Utf8(c.folder));
  }
  // A missing or unusable ProjectID.txt falls back without a message, unlike a missing
  // Project.txt.
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(PathsTest, ProjectIdFallbackIsText20130WhenTheTextsAreLoaded) {
  ASSERT_TRUE(CStringTable::Load());
  ASSERT_TRUE(ReadProjectFolder(u"\\P"));
  const std::u16string text = CStringTable::Get(kTextDefaultProjectId);
  // An empty table text would make the code use its built-in id, and the comparison below would
  // then test something else.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(Utf8(GetProjectId()), Utf8(text));
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(PathsTest, ProjectIdIsReadOncePerProjectFolder) {
  WriteRaw("\\P\\ProjectID.txt", "300 \"First\"");
  ASSERT_TRUE(ReadProjectFolder(u"\\P"));
  const char16_t* id = GetProjectId();
  EXPECT_EQ(Utf8(id), "First");
  WriteRaw("\\P\\ProjectID.txt", "300 \"Second\"");
  // The file has changed, but the stored id is returned from the same address without reading it
  // again.
  EXPECT_EQ(GetProjectId(), id);
  EXPECT_EQ(Utf8(GetProjectId()), "First");
  // Naming the same folder again is enough to drop the stored id.
  ASSERT_TRUE(ReadProjectFolder(u"\\P"));
  EXPECT_EQ(Utf8(GetProjectId()), "Second");
  FreePaths();
  EXPECT_EQ(Utf8(GetProjectFolder()), "");
}

TEST_F(PathsTest, FolderBuilders) {
  WriteRaw("\\Flash Storage\\P\\ProjectID.txt", "300 \"Plant 7\"");
  ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\P"));

  // Without `create` the id is left out, so a null sub-folder gives just the root.
  EXPECT_EQ(Utf8(BuildRootFolderPath(nullptr, false)), "\\");
  // A sub-folder with or without its trailing backslash gives the same text here, because one is
  // added only where it is missing.
  EXPECT_EQ(Utf8(BuildRootFolderPath(u"Logs", false)), "\\Logs\\");
  EXPECT_EQ(Utf8(BuildRootFolderPath(u"Logs\\", false)), "\\Logs\\");
  EXPECT_FALSE(fs::exists(Host("\\Logs")));
  // With `create` the id follows the sub-folder directly, so the backslash after "Logs" has to be
  // given by the caller.
  EXPECT_EQ(Utf8(BuildRootFolderPath(u"Logs\\", true)), "\\Logs\\Plant_7\\");
  EXPECT_TRUE(fs::is_directory(Host("\\Logs\\Plant_7")));
  EXPECT_EQ(Utf8(BuildRootFolderPath(nullptr, true)), "\\Plant_7\\");
  EXPECT_TRUE(fs::is_directory(Host("\\Plant_7")));

  // Kept across the calls of the project builder below, to be compared again after them.
  const char16_t* root = BuildRootFolderPath(u"R\\", false);
  EXPECT_EQ(Utf8(BuildProjectFolderPath(nullptr, false)), "\\Flash Storage\\P\\Plant_7\\");
  EXPECT_FALSE(fs::exists(Host("\\Flash Storage\\P\\Plant_7")));
  EXPECT_EQ(Utf8(BuildProjectFolderPath(u"Web\\Docs\\", true)), "\\Flash Storage\\P\\Web\\Docs\\Plant_7\\");
  EXPECT_TRUE(fs::is_directory(Host("\\Flash Storage\\P\\Web\\Docs\\Plant_7")));
  // Each builder has its own buffer: another builder's call leaves it alone.
  EXPECT_EQ(Utf8(root), "\\R\\");

  const std::u16string alarms = u"qzVantorRuntime\\Project\\WebRoot\\Alarms\\";
  EXPECT_EQ(Utf8(BuildSpecialFolderPath(alarms.c_str(), true)),
            "\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\Alarms\\Plant_7\\");
  // None of the folders below "\Flash Storage\qzVantorRuntime" existed, so the builder had to make
  // the parents too.
  EXPECT_TRUE(fs::is_directory(Host("\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\Alarms\\Plant_7")));
}

// The storage folder is the panel's folder 2 as platform/panelsys names it.
TEST_F(PathsTest, SpecialFolderIsThePanelsFolderTwo) {
  ASSERT_TRUE(ReadProjectFolder(u"\\P"));
  // Nothing has been written to the temporary panel's registry yet, so the default name applies.
  EXPECT_EQ(Utf8(GetSpecialFolderName()), Utf8(platform::kDefaultStorageFolder));
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegRoot::LocalMachine, platform::kPanelSysKey), 0u);
  // The name is asked for anew in each call, so the change shows without a reset. Its trailing
  // backslash must not be doubled in the built paths.
  ASSERT_EQ(key.setString(platform::folderNameValue(platform::kStorageFolderId), u"\\Storage Card\\"), 0u);
  // "\P" has no ProjectID.txt and the text table is not loaded, so the built-in id is used, with
  // '_' for its blank.
  EXPECT_EQ(Utf8(BuildSpecialFolderPath(u"Hist\\", false)), "\\Storage Card\\Hist\\Unnamed_Project\\");
  EXPECT_EQ(Utf8(BuildSpecialFolderPath(nullptr, false)), "\\Storage Card\\Unnamed_Project\\");
  // An empty value: the panel names no such folder.
  ASSERT_EQ(key.setString(platform::folderNameValue(platform::kStorageFolderId), u""), 0u);
  // The null comes back even with `create`, as the builder returns before it makes a folder.
  EXPECT_EQ(BuildSpecialFolderPath(u"Hist\\", true), nullptr);
}

TEST_F(PathsTest, FileExistsAndLastWriteTime) {
  WriteRaw("\\Flash Storage\\DLFailed.txt", "x");
  fs::create_directories(Host("\\Flash Storage\\Folder"));
  EXPECT_TRUE(FileExists(u"\\Flash Storage\\DLFailed.txt"));
  // Panel paths are matched without regard to case, also where the host file system tells cases
  // apart.
  EXPECT_TRUE(FileExists(u"\\flash storage\\dlfailed.TXT"));
  EXPECT_FALSE(FileExists(u"\\Flash Storage\\Missing.txt"));
  EXPECT_FALSE(FileExists(u"\\Flash Storage\\Folder"));
  EXPECT_FALSE(FileExists(nullptr));

  const platform::FileTime stamp = 133000000000000000ull;
  ASSERT_TRUE(platform::setFileTimes(u"\\Flash Storage\\DLFailed.txt", nullptr, nullptr, &stamp));
  platform::FileTime got = 0;
  EXPECT_TRUE(GetFileLastWriteTime(u"\\Flash Storage\\DLFailed.txt", &got));
  EXPECT_EQ(got, stamp);
  // A marker value: if the failed call wrote to its output, the 7 would be gone.
  got = 7;
  EXPECT_FALSE(GetFileLastWriteTime(u"\\Flash Storage\\Missing.txt", &got));
  EXPECT_EQ(got, 7u);
}

}  // namespace paths_tests
}  // namespace hmi
