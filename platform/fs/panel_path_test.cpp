/*
 * Checks the mapping between panel and host paths in both directions against real files in a
 * temporary panel tree. SetUp() builds the same few folders and files before each test, and their
 * spelling on disk decides what a lookup returns. resolvePanelPath() takes its root from
 * panelRoot(), not from an argument, so the expectations hold only while that agrees with
 * panel.root().
 */
#include "platform/fs/panel_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because ofstream creates none; the temporary stream closes the
// file at the end of the statement.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class PanelPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = panel.root();
    touch(root / "Flash Storage" / "qzControl" / "Project" / "qzControl.run");
    touch(root / "Flash Storage" / "Project" / "Tags.bin");
    touch(root / "Windows" / "regsvr32.exe");
    fs::create_directories(root / "Storage Card");
  }
  qztest::TempPanel panel;
  fs::path root;
};

TEST_F(PanelPathTest, ResolvesTable) {
  struct Case {
    std::u16string path;
    std::u16string base;
    fs::path expected;  // relative to the root
  } cases[] = {
      {u"\\Flash Storage\\qzControl\\Project\\qzControl.run", u"\\",
       "Flash Storage/qzControl/Project/qzControl.run"},
      {u"/flash storage/PROJECT/TAGS.BIN", u"\\", "Flash Storage/Project/Tags.bin"},
      {u"\\WINDOWS\\RegSvr32.EXE", u"\\", "Windows/regsvr32.exe"},
      {u"\\Storage Card\\Logs\\x.csv", u"\\", "Storage Card/Logs/x.csv"},  // new names keep spelling
      {u"\\storage card\\New\\Deeper\\a.txt", u"\\", "Storage Card/New/Deeper/a.txt"},
      {u"Tags.bin", u"\\Flash Storage\\Project", "Flash Storage/Project/Tags.bin"},  // relative to a base
      {u"..\\qzControl\\.\\Project", u"\\Flash Storage\\project", "Flash Storage/qzControl/Project"},
      {u"\\..\\..\\etc\\passwd", u"\\", "etc/passwd"},  // clamped at the root
      {u"..\\..\\..", u"\\Windows", ""},
      {u"\\\\Flash Storage//Project\\\\", u"\\", "Flash Storage/Project"},  // repeated separators
      {u"\\", u"\\", ""},
      {u"", u"\\Windows", "Windows"},
  };
  for (const auto& c : cases) {
    fs::path got = resolvePanelPath(c.path, c.base);
    // An empty `expected` means the root itself; root / "" would add a trailing separator, which
    // lexically_normal() keeps, and the comparison would fail.
    fs::path want = c.expected.empty() ? root : root / c.expected;
    EXPECT_EQ(got.lexically_normal(), want.lexically_normal()) << toUtf8(c.path);
  }
}

// Needs a host file system that tells case apart, so that both spellings exist side by side. The
// name as given is tried before the folder is listed, so listing order cannot matter.
TEST_F(PanelPathTest, ExactSpellingWinsOverOtherCase) {
  touch(root / "Flash Storage" / "Project" / "TAGS.BIN");
  EXPECT_EQ(resolvePanelPath(u"\\Flash Storage\\Project\\TAGS.BIN"), root / "Flash Storage/Project/TAGS.BIN");
  EXPECT_EQ(resolvePanelPath(u"\\Flash Storage\\Project\\Tags.bin"), root / "Flash Storage/Project/Tags.bin");
}

TEST_F(PanelPathTest, NonAsciiNamesMatchWithoutCase) {
  touch(root / "Flash Storage" / "Übersicht" / "Größe.txt");
  // Folding maps one character to one, so "ss" never equals "ß": the file name finds no entry and
  // keeps its given spelling.
  EXPECT_EQ(resolvePanelPath(u"\\flash storage\\ÜBERSICHT\\grösse.txt").filename(), "grösse.txt");
  EXPECT_EQ(resolvePanelPath(u"\\flash storage\\übersicht\\GRÖßE.TXT"),
            root / "Flash Storage" / "Übersicht" / "Größe.txt");
  // 8-bit text: UTF-8 when valid, otherwise the panel's code page.
  EXPECT_EQ(resolvePanelPath(std::string("\\flash storage\\\xDC"
                                         "bersicht")),
            root / "Flash Storage" / "Übersicht");
  // The bytes C3 9C are UTF-8 for Ü, while a lone DC before "b" is invalid and falls back to the
  // code page. The literals are split because "be" would otherwise continue the hex escape.
  EXPECT_EQ(resolvePanelPath(std::string("\\flash storage\\\xC3\x9C"
                                         "bersicht")),
            root / "Flash Storage" / "Übersicht");
}

TEST_F(PanelPathTest, RefusesDriveFormsAndNulBytes) {
  // The explicit length 4 keeps the NUL and the "b" in the string; without it the text would end
  // at "\a".
  const std::u16string bad[] = {u"C:\\Windows", u"c:Windows", std::u16string(u"\\a\0b", 4)};
  for (const auto& path : bad) {
    setLastError(0);
    EXPECT_TRUE(resolvePanelPath(path).empty());
    EXPECT_EQ(lastError(), kErrorInvalidName);
  }
  EXPECT_TRUE(resolvePanelPath(u"x", u"D:\\").empty());
}

TEST_F(PanelPathTest, ReverseMapping) {
  EXPECT_EQ(toPanelPath(root / "Flash Storage" / "x.txt"), u"\\Flash Storage\\x.txt");
  EXPECT_EQ(toPanelPath(root), u"\\");
  EXPECT_EQ(toPanelPath(root / "a" / ".." / "Windows"), u"\\Windows");
  EXPECT_EQ(toPanelPath(root.parent_path() / "elsewhere"), u"");
  // Normalizing leaves a sibling of the root, whose relative form starts with "..", so the result
  // is empty.
  EXPECT_EQ(toPanelPath(root / ".." / "x"), u"");
  // Round trip through the resolver.
  auto host = resolvePanelPath(u"\\flash storage\\project\\tags.bin");
  EXPECT_EQ(toPanelPath(host), u"\\Flash Storage\\Project\\Tags.bin");
}

}  // namespace
}  // namespace platform
