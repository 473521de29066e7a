/*
 * Checks the panel file functions against a real folder tree on the host. The usual path is to
 * prepare files with plain host streams, act on them through panel paths, often in another letter
 * case, and then compare the result value, lastError() and the host's own view of the tree.
 * Looking from the host side keeps a mistake in path resolution from hiding itself. The error
 * number has to be checked straight after the call that set it, before another panel call can
 * change it. The wildcard matcher is tested apart from this, as it needs no files.
 */
#include "platform/fs/file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Reads the file's bytes unchanged. A missing file also gives an empty string, so a caller that
// must tell missing from empty has to ask fs::exists first.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes missing parent folders and replaces old content. The stream is a temporary that closes at
// the end of its statement, so the bytes are in the file before the panel code looks at it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Gives a test a panel with one five-byte file and an empty second top-level folder. gtest builds
// a new fixture object for each test, so a test may change or delete Existing.txt without putting
// it back.
class PanelFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = panel.root();
    put(root / "Flash Storage" / "Data" / "Existing.txt", "hello");
    fs::create_directories(root / "Storage Card");
  }
  qztest::TempPanel panel;
  fs::path root;
};

// Runs the five dispositions against a present and a missing file. The error column matters on
// success too: 183 tells the caller that CreateAlways or OpenAlways met an existing file, and 0
// that it did not.
TEST_F(PanelFileTest, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    Disposition disposition;
    bool exists;
    bool ok;
    uint32_t error;       // lastError() after the call
    std::string content;  // file content afterwards ("-" = no file)
  } cases[] = {
      {Disposition::CreateNew, true, false, kErrorFileExists, "hello"},
      {Disposition::CreateNew, false, true, 0, ""},
      {Disposition::CreateAlways, true, true, kErrorAlreadyExists, ""},
      {Disposition::CreateAlways, false, true, 0, ""},
      {Disposition::OpenExisting, true, true, 0, "hello"},
      {Disposition::OpenExisting, false, false, kErrorFileNotFound, "-"},
      {Disposition::OpenAlways, true, true, kErrorAlreadyExists, "hello"},
      {Disposition::OpenAlways, false, true, 0, ""},
      {Disposition::TruncateExisting, true, true, 0, ""},
      {Disposition::TruncateExisting, false, false, kErrorFileNotFound, "-"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    // A name of its own per case, f0.txt to f9.txt, keeps a file left by one case from changing
    // the next. The trace above shows the same number, as n is raised only here.
    std::string name = "f" + std::to_string(n++) + ".txt";
    fs::path host = root / "Flash Storage" / "Data" / name;
    if (c.exists) put(host, "hello");
    File f;
    // A value that no case expects, so a successful open that left the old error in place would
    // fail the check for 0.
    setLastError(12345);
    // Asked for in upper case: the existing file is still found.
    std::string panelPath = "\\FLASH STORAGE\\data\\" + name;
    EXPECT_EQ(f.open(panelPath, FileAccess::ReadWrite, c.disposition), c.ok);
    EXPECT_EQ(lastError(), c.error);
    EXPECT_EQ(f.isOpen(), c.ok);
    // Assigning an empty File lets go of the open one before the host reads the content.
    f = File();
    EXPECT_EQ(fs::exists(host) ? slurp(host) : "-", c.content);
  }
}

TEST_F(PanelFileTest, PositionedReadsAndWritesLeaveTheFilePointer) {
  File f;
  ASSERT_TRUE(f.open(u"\\Flash Storage\\Data\\Existing.txt", FileAccess::ReadWrite, Disposition::OpenExisting));
  size_t done = 0;
  // The file holds 5 bytes, so writing 2 at offset 7 leaves bytes 5 and 6 as the gap and makes the
  // size 9.
  ASSERT_TRUE(f.writeAt("XY", 2, 7, &done));  // beyond the end: the gap reads as zeros
  EXPECT_EQ(done, 2u);
  char buffer[16] = {};
  ASSERT_TRUE(f.readAt(buffer, sizeof buffer, 3, &done));
  // From offset 3 of 9 bytes, 6 are left although 16 were asked for.
  EXPECT_EQ(done, 6u);  // up to the end, still a success
  // The explicit length is needed because the text contains zero bytes, which would otherwise end
  // the literal after "lo".
  EXPECT_EQ(std::string(buffer, done), std::string("lo\0\0XY", 6));
  ASSERT_TRUE(f.readAt(buffer, 4, 100, &done));
  EXPECT_EQ(done, 0u);
  // Starts at a value other than 0, so the check below shows that seek really stored the position.
  uint64_t at = 99;
  ASSERT_TRUE(f.seek(0, SeekFrom::Current, &at));
  EXPECT_EQ(at, 0u);  // neither call moved it
  EXPECT_TRUE(f.flushData());
  f = File();
  EXPECT_EQ(slurp(root / "Flash Storage" / "Data" / "Existing.txt"), std::string("hello\0\0XY", 9));
  // The file was let go above, so positioned calls must fail with the handle error instead of
  // reaching a stale descriptor.
  EXPECT_FALSE(f.readAt(buffer, 1, 0, &done));
  EXPECT_EQ(lastError(), kErrorInvalidHandle);
  EXPECT_FALSE(f.flushData());
}

TEST_F(PanelFileTest, OpenErrors) {
  File f;
  EXPECT_FALSE(f.open(u"\\Flash Storage\\Missing\\x.txt", FileAccess::Read, Disposition::OpenExisting));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  // Creating a file does not create its parent folder, so this fails like the open of an existing
  // file.
  EXPECT_FALSE(f.open(u"\\Flash Storage\\Missing\\x.txt", FileAccess::Write, Disposition::CreateAlways));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  EXPECT_FALSE(f.open(u"\\Flash Storage\\Data", FileAccess::Read, Disposition::OpenExisting));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_FALSE(f.open(u"C:\\x.txt", FileAccess::Read, Disposition::OpenExisting));
  EXPECT_EQ(lastError(), kErrorInvalidName);
  // Truncation needs write access, and asking for it with Read is refused as a bad parameter, not
  // as access denied.
  EXPECT_FALSE(
      f.open(u"\\Flash Storage\\Data\\Existing.txt", FileAccess::Read, Disposition::TruncateExisting));
  EXPECT_EQ(lastError(), kErrorInvalidParameter);

  // A read-only file refuses writing and truncation, even to a privileged process.
  ASSERT_TRUE(setFileAttributes(u"\\Flash Storage\\Data\\Existing.txt", kFileAttributeReadOnly));
  // CreateAlways and TruncateExisting would empty the file if the read-only check came too late;
  // the content check at the end of the test shows that they did not.
  for (auto d : {Disposition::OpenExisting, Disposition::CreateAlways, Disposition::TruncateExisting}) {
    EXPECT_FALSE(f.open(u"\\Flash Storage\\Data\\Existing.txt", FileAccess::Write, d));
    EXPECT_EQ(lastError(), kErrorAccessDenied);
  }
  EXPECT_TRUE(f.open(u"\\Flash Storage\\Data\\Existing.txt", FileAccess::Read, Disposition::OpenExisting));
  size_t done = 0;
  // Here the refusal comes from the access the file was opened with: it was opened for Read.
  EXPECT_FALSE(f.write("x", 1, &done));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_EQ(slurp(root / "Flash Storage/Data/Existing.txt"), "hello");
}

TEST_F(PanelFileTest, ReadWriteSeekSizeAndEnd) {
  File f;
  ASSERT_TRUE(f.open(u"\\Flash Storage\\Data\\rw.bin", FileAccess::ReadWrite, Disposition::CreateNew));
  size_t done = 0;
  ASSERT_TRUE(f.write("0123456789", 10, &done));
  EXPECT_EQ(done, 10u);
  uint64_t pos = 0, size = 0;
  // Four back from the end of 10 bytes is position 6, so the read that follows returns "6789".
  ASSERT_TRUE(f.seek(-4, SeekFrom::End, &pos));
  EXPECT_EQ(pos, 6u);
  char buf[16] = {};
  ASSERT_TRUE(f.read(buf, sizeof buf, &done));
  EXPECT_EQ(std::string(buf, done), "6789");
  ASSERT_TRUE(f.read(buf, sizeof buf, &done));  // end of file: success with 0 bytes
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(f.seek(-1, SeekFrom::Begin));
  EXPECT_EQ(lastError(), 131u);
  // setEnd cuts at the pointer and leaves it there: the size becomes 3, and the later seek of 5
  // from the current position gives 8. The second setEnd then extends "012" by five zero bytes.
  ASSERT_TRUE(f.seek(3, SeekFrom::Begin));
  ASSERT_TRUE(f.setEnd());
  ASSERT_TRUE(f.size(&size));
  EXPECT_EQ(size, 3u);
  ASSERT_TRUE(f.seek(5, SeekFrom::Current, &pos));
  EXPECT_EQ(pos, 8u);
  ASSERT_TRUE(f.setEnd());  // extends with zeros
  ASSERT_TRUE(f.flush());
  // Moving hands over the descriptor. The source must count as closed, or two objects would close
  // the same descriptor.
  File moved = std::move(f);
  EXPECT_FALSE(f.isOpen());
  EXPECT_TRUE(moved.isOpen());
  EXPECT_FALSE(f.read(buf, 1, &done));
  EXPECT_EQ(lastError(), kErrorInvalidHandle);
  moved.close();
  EXPECT_EQ(slurp(root / "Flash Storage/Data/rw.bin"), std::string("012\0\0\0\0\0", 8));
}

TEST_F(PanelFileTest, DeleteMoveCopy) {
  const std::u16string existing = u"\\Flash Storage\\Data\\Existing.txt";
  // copy
  EXPECT_TRUE(copyFile(existing, u"\\Flash Storage\\Data\\Copy.txt", true));
  EXPECT_EQ(slurp(root / "Flash Storage/Data/Copy.txt"), "hello");
  // The name differs from Copy.txt in letter case alone, so it must be found as the existing
  // target and not made as a second file.
  EXPECT_FALSE(copyFile(existing, u"\\Flash Storage\\Data\\COPY.TXT", true));
  EXPECT_EQ(lastError(), kErrorFileExists);
  // The old text is longer than "hello", so a copy that overwrote without truncating would leave a
  // tail behind.
  put(root / "Flash Storage/Data/Copy.txt", "old content that is longer");
  EXPECT_TRUE(copyFile(existing, u"\\Flash Storage\\Data\\copy.txt", false));
  EXPECT_EQ(slurp(root / "Flash Storage/Data/Copy.txt"), "hello");
  // Both paths lead to one file. This has to be noticed before the target is truncated, or the
  // source would be lost; the content check below covers that.
  EXPECT_FALSE(copyFile(existing, u"\\flash storage\\data\\existing.txt", false));  // onto itself
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_EQ(slurp(root / "Flash Storage/Data/Existing.txt"), "hello");
  EXPECT_FALSE(copyFile(u"\\Flash Storage\\Data\\nothing", u"\\Flash Storage\\Data\\x", false));
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  // move
  EXPECT_FALSE(moveFile(u"\\Flash Storage\\Data\\Copy.txt", existing));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  EXPECT_TRUE(moveFile(u"\\Flash Storage\\Data\\Copy.txt", u"\\Storage Card\\Moved.txt"));
  EXPECT_TRUE(fs::exists(root / "Storage Card/Moved.txt"));
  EXPECT_FALSE(fs::exists(root / "Flash Storage/Data/Copy.txt"));
  EXPECT_TRUE(moveFile(u"\\Storage Card\\Moved.txt", u"\\Storage Card\\MOVED.TXT"));  // letter case only
  EXPECT_TRUE(fs::exists(root / "Storage Card/MOVED.TXT"));
  // Needs a host file system that tells letter case apart; elsewhere the old spelling would still
  // be found.
  EXPECT_FALSE(fs::exists(root / "Storage Card/Moved.txt"));
  EXPECT_FALSE(moveFile(u"\\Storage Card\\none", u"\\Storage Card\\x"));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(moveFile(u"\\Storage Card\\MOVED.TXT", u"\\Storage Card\\No\\x"));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  // Just the failure is checked here, without an error number, and then that the tree is still in
  // place.
  EXPECT_FALSE(moveFile(u"\\Flash Storage", u"\\Flash Storage\\Data\\Inner"));  // folder into itself
  EXPECT_TRUE(fs::exists(root / "Flash Storage/Data/Existing.txt"));

  // delete
  EXPECT_TRUE(deleteFile(u"\\storage card\\moved.txt"));
  EXPECT_FALSE(deleteFile(u"\\storage card\\moved.txt"));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(deleteFile(u"\\Flash Storage\\Data"));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  ASSERT_TRUE(setFileAttributes(existing, kFileAttributeReadOnly));
  EXPECT_FALSE(deleteFile(existing));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  // Normal does not contain the read-only bit, so setting it clears read-only and the delete can
  // succeed.
  ASSERT_TRUE(setFileAttributes(existing, kFileAttributeNormal));
  EXPECT_TRUE(deleteFile(existing));
}

TEST_F(PanelFileTest, Directories) {
  EXPECT_TRUE(createDirectory(u"\\Flash Storage\\New"));
  EXPECT_FALSE(createDirectory(u"\\FLASH STORAGE\\new"));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  // One level is made per call: A is missing, so B fails with path not found and A is not created
  // on the way.
  EXPECT_FALSE(createDirectory(u"\\Flash Storage\\A\\B"));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  EXPECT_FALSE(removeDirectory(u"\\Flash Storage\\Data"));
  EXPECT_EQ(lastError(), kErrorDirNotEmpty);
  EXPECT_FALSE(removeDirectory(u"\\Flash Storage\\Data\\Existing.txt"));
  // The panel's root folder must not be removable through its own path.
  EXPECT_FALSE(removeDirectory(u"\\"));
  EXPECT_TRUE(fs::exists(root));
  EXPECT_TRUE(removeDirectory(u"\\flash storage\\NEW"));
  EXPECT_FALSE(fs::exists(root / "Flash Storage/New"));
  // The parent folder still exists, so a second removal reports file not found and not path not
  // found.
  EXPECT_FALSE(removeDirectory(u"\\flash storage\\NEW"));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

TEST_F(PanelFileTest, AttributesAndTimes) {
  put(root / "Flash Storage" / ".hidden", "");
  EXPECT_EQ(fileAttributes(u"\\Flash Storage"), kFileAttributeDirectory);
  EXPECT_EQ(fileAttributes(u"\\Flash Storage\\Data\\Existing.txt"), kFileAttributeArchive);
  EXPECT_EQ(fileAttributes(u"\\Flash Storage\\.hidden"), kFileAttributeArchive | kFileAttributeHidden);
  // Two kinds of missing: here the parent folder exists, which gives file not found; below the
  // parent is missing too, which gives path not found.
  EXPECT_EQ(fileAttributes(u"\\Flash Storage\\nothing"), kInvalidFileAttributes);
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_EQ(fileAttributes(u"\\Nowhere\\nothing"), kInvalidFileAttributes);
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  ASSERT_TRUE(setFileAttributes(u"\\Flash Storage\\Data\\Existing.txt",
                                kFileAttributeReadOnly | kFileAttributeArchive));
  EXPECT_EQ(fileAttributes(u"\\Flash Storage\\Data\\Existing.txt"),
            kFileAttributeReadOnly | kFileAttributeArchive);

  // 2020-01-01 00:00:00 UTC as a panel file time.
  const FileTime t2020 = 132223104000000000ULL;
  EXPECT_EQ(unixNsFromFileTime(t2020), 1577836800LL * 1000000000LL);
  EXPECT_EQ(fileTimeFromUnixNs(1577836800LL * 1000000000LL), t2020);
  // Ten million units of 100 ns are one second. Different access and write times would reveal the
  // two being swapped.
  const FileTime access = t2020 + 10'000'000;
  // The file is still read-only from the step above, so this also shows that its times can be set
  // in that state.
  ASSERT_TRUE(setFileTimes(u"\\Flash Storage\\Data\\Existing.txt", nullptr, &access, &t2020));
  FileTime c = 0, a = 0, w = 0;
  ASSERT_TRUE(fileTimes(u"\\Flash Storage\\Data\\Existing.txt", &c, &a, &w));
  EXPECT_EQ(w, t2020);
  EXPECT_EQ(a, access);
  // The creation time cannot be set, so there is no exact value to compare with.
  EXPECT_NE(c, 0u);
  File f;
  ASSERT_TRUE(f.open(HostPath(root / "Flash Storage/Data/Existing.txt"), FileAccess::Read,
                     Disposition::OpenExisting));
  FileTime w2 = 0;
  ASSERT_TRUE(f.times(nullptr, nullptr, &w2));
  EXPECT_EQ(w2, t2020);
  // A copy keeps the last write time and the read-only attribute.
  ASSERT_TRUE(copyFile(u"\\Flash Storage\\Data\\Existing.txt", u"\\Flash Storage\\c.txt", true));
  ASSERT_TRUE(fileTimes(u"\\Flash Storage\\c.txt", nullptr, nullptr, &w2));
  EXPECT_EQ(w2, t2020);
  // Masked to the one bit under test, since a file also carries the archive attribute.
  EXPECT_EQ(fileAttributes(u"\\Flash Storage\\c.txt") & kFileAttributeReadOnly, kFileAttributeReadOnly);
}

TEST_F(PanelFileTest, FreeSpace) {
  DiskSpace space;
  ASSERT_TRUE(diskFreeSpace(u"\\Flash Storage", &space));
  EXPECT_GT(space.total, 0u);
  EXPECT_LE(space.freeToCaller, space.totalFree);
  EXPECT_LE(space.totalFree, space.total);
  // A missing path gives path not found here even though its parent, the root, exists;
  // fileAttributes reports file not found in that situation.
  EXPECT_FALSE(diskFreeSpace(u"\\Nowhere", &space));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
}

TEST(PanelWildcard, Matches) {
  struct Case {
    const char16_t* name;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"a.txt", u"*.txt", true},
      {u"A.TXT", u"*.txt", true},
      {u"a.txt.bak", u"*.txt", false},
      {u"Log01.csv", u"Log??.csv", true},
      {u"Log1.csv", u"Log??.csv", false},
      {u"log123.csv", u"Log??.csv", false},
      {u"README", u"*.*", true},
      {u"a.b.c", u"*.*", true},
      {u"abc", u"a*.*", true},
      {u"abc", u"*", true},
      {u"", u"*", true},
      {u"abc", u"a*c*", true},
      {u"abxbc", u"*b?", true},
      {u"Übung.txt", u"übung.*", true},
      {u"x", u"", false},
  };
  for (const auto& c : cases) {
    // Converted to UTF-8 because standard streams do not print UTF-16 text as text.
    EXPECT_EQ(matchesWildcard(c.name, c.pattern), c.match) << toUtf8(c.name) << " ~ " << toUtf8(c.pattern);
  }
}

TEST_F(PanelFileTest, FindsEntries) {
  put(root / "Logs" / "Log01.csv", "abc");
  put(root / "Logs" / "log02.CSV", "");
  put(root / "Logs" / "Log3.csv", "");
  put(root / "Logs" / "notes.txt", "");
  fs::create_directories(root / "Logs" / "Archive.d");

  auto names = [](const std::vector<FindData>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(toUtf8(e.name));
    return out;
  };
  using V = std::vector<std::string>;
  // Log3.csv is left out, having one character where the pattern asks for two.
  EXPECT_EQ(names(findFiles(u"\\logs\\Log??.csv")), (V{"Log01.csv", "log02.CSV"}));
  // The order goes by character code, not by alphabet: capital 'L' sorts before small 'l', so
  // Log3.csv comes before log02.CSV.
  EXPECT_EQ(names(findFiles(u"\\Logs\\*.*")),
            (V{"Archive.d", "Log01.csv", "Log3.csv", "log02.CSV", "notes.txt"}));
  // An 8-bit path with forward slashes must work like a UTF-16 one with backslashes.
  EXPECT_EQ(names(findFiles("/LOGS/*.TXT")), (V{"notes.txt"}));
  EXPECT_EQ(names(findFiles(u"\\Logs\\LOG01.CSV")), (V{"Log01.csv"}));
  // Without a wildcard the last component names the folder itself, so the result is the one entry
  // "Logs" with its stored spelling, not the folder's content.
  EXPECT_EQ(names(findFiles(u"\\logs")), (V{"Logs"}));

  FileFinder finder;
  FindData entry;
  ASSERT_TRUE(finder.first(u"\\Logs\\Log0*", &entry));
  EXPECT_EQ(entry.name, u"Log01.csv");
  EXPECT_EQ(entry.size, 3u);
  EXPECT_EQ(entry.attributes, kFileAttributeArchive);
  EXPECT_NE(entry.lastWriteTime, 0u);
  // Starts a new search while log02.CSV from the last one is still unread. The next() below must
  // fail, which shows that first() dropped the old entries.
  ASSERT_TRUE(finder.first(u"\\Logs\\*.d", &entry));
  EXPECT_EQ(entry.attributes, kFileAttributeDirectory);
  EXPECT_FALSE(finder.next(&entry));
  EXPECT_EQ(lastError(), kErrorNoMoreFiles);
  EXPECT_FALSE(finder.first(u"\\Logs\\*.xyz", &entry));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(finder.first(u"\\NoFolder\\*.*", &entry));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  EXPECT_TRUE(findFiles(HostPath(root / "Logs" / "*.txt")).size() == 1);
}

TEST_F(PanelFileTest, ReplaceFilePutsTheNewFileInPlaceInOneStep) {
  std::filesystem::create_directories(root / "Logs");
  std::ofstream(root / "Logs" / "index.bin") << "old";
  std::ofstream(root / "Logs" / "index.bin.tmp") << "new";
  // Unlike moveFile, an existing target is no error. It is named in another letter case, and the
  // new content must land under the stored name index.bin, which is read back below.
  EXPECT_TRUE(replaceFile(u"\\Logs\\index.bin.tmp", u"\\logs\\INDEX.BIN"));
  EXPECT_FALSE(std::filesystem::exists(root / "Logs" / "index.bin.tmp"));
  std::ifstream in(root / "Logs" / "index.bin");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "new");
  // A missing source fails and leaves the target.
  EXPECT_FALSE(replaceFile(u"\\Logs\\none.tmp", u"\\Logs\\index.bin"));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_TRUE(std::filesystem::exists(root / "Logs" / "index.bin"));
  // A target that does not exist yet is made.
  std::ofstream(root / "Logs" / "fresh.tmp") << "x";
  EXPECT_TRUE(replaceFile(u"\\Logs\\fresh.tmp", u"\\Logs\\fresh.bin"));
  EXPECT_TRUE(std::filesystem::exists(root / "Logs" / "fresh.bin"));
}

}  // namespace
}  // namespace platform
