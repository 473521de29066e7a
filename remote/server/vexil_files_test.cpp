/*
 * Drives the file commands through HandleVexilFileCommand as a client would, with packets built by
 * hand against a temporary panel root. The fixture's helpers fill in a request, Run returns the
 * reply, and the tests compare results, statuses and the files on the host. A second folder beside
 * the root holds a file that must come through the escape attempts unchanged. Handles live in the
 * fixture's table, so steps within one test build on each other.
 */
#include "remote/server/vexil_files.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace remote {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRead = 0x80000000u, kWrite = 0x40000000u;

struct Files : ::testing::Test {
  qztest::TempPanel panel;
  VexilHandles handles;
  // The name begins with the root's own name, so a check that compared paths as plain text would
  // wrongly take this folder as inside. It is declared after the panel because its value is made
  // from the panel's root.
  fs::path outside = panel.root().parent_path() / (panel.root().filename().string() + "-outside");

  Files() {
    fs::create_directories(panel.root() / "Flash Storage");
    fs::create_directories(panel.root() / "Windows" / "Desktop");
    fs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
  }
  // This folder lies beside the panel root, not in it, so it is removed separately.
  ~Files() override { fs::remove_all(outside); }

  // The data length covers the 16-bit characters and the terminator, so the path counts as
  // received.
  VexilPacket Path(uint32_t code, size_t offset, std::u16string_view path) {
    VexilPacket p;
    p.SetCommand(code);
    EXPECT_TRUE(p.SetText(offset, path));
    p.SetDataLength(2 * (path.size() + 1));
    return p;
  }
  // The packet is taken by value: the caller's request stays as it was, and the reply comes back
  // as a copy.
  VexilPacket Run(VexilPacket p) {
    HandleVexilFileCommand(p, handles);
    return p;
  }
  VexilPacket Open(std::u16string_view path, uint32_t access, uint32_t share, uint32_t disposition) {
    VexilPacket p = Path(5, 68, path);
    p.SetWord(32, access);
    p.SetWord(36, share);
    p.SetWord(56, disposition);
    p.SetWord(40, 1);           // a security block "present": the client's address, never used
    p.SetWord(48, 0xDEADBEEF);
    return Run(p);
  }
  // Serves the commands whose request is just a handle; the count matters to reading and writing.
  VexilPacket Handle(uint32_t code, uint32_t handle, uint32_t count = 0) {
    VexilPacket p;
    p.SetCommand(code);
    p.SetWord(32, handle);
    p.SetWord(36, count);
    return Run(p);
  }
  VexilPacket Write(uint32_t handle, const std::string& bytes) {
    VexilPacket p;
    p.SetCommand(15);
    p.SetWord(32, handle);
    p.SetWord(36, static_cast<uint32_t>(bytes.size()));
    p.CopyIn(72, bytes.data(), bytes.size());
    p.SetDataLength(bytes.size());
    return Run(p);
  }
  // Offsets are in characters, so the target starts one past the name's length, behind its
  // terminator: for "desktop\Tool", 12 characters, that is 13, or byte 66.
  VexilPacket Shortcut(std::u16string_view name, std::u16string_view target) {
    VexilPacket p;
    p.SetCommand(14);
    p.SetWord(32, 0);
    p.SetWord(36, static_cast<uint32_t>(name.size() + 1));
    p.SetText(40, name);
    p.SetText(40 + 2 * (name.size() + 1), target);
    p.SetDataLength(2 * (name.size() + target.size() + 2));
    return Run(p);
  }
};

// Reads the host file directly, so the check does not depend on the commands under test.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Files, WriteReadBackInChunksAndClose) {
  VexilPacket p = Open(u"\\Flash Storage\\data.bin", kRead | kWrite, 0, 2);
  ASSERT_EQ(p.Status(), 0u);
  const uint32_t handle = p.Result();
  ASSERT_NE(handle, 0xFFFFFFFFu);
  std::string data(40000, '\0');
  // Neighbouring bytes differ, so a lost or shifted byte shows up in the comparison at the end.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  for (size_t at = 0; at < data.size(); at += kVexilMaxData) {
    p = Write(handle, data.substr(at, kVexilMaxData));
    ASSERT_EQ(p.Result(), 1u);
    // The last piece may be shorter than the rest, hence the minimum.
    EXPECT_EQ(p.Word(44), std::min(kVexilMaxData, data.size() - at));
  }
  p = Handle(8, handle);
  EXPECT_EQ(p.Result(), 40000u);
  EXPECT_EQ(p.Word(40), 0u);
  // The first open held the file alone, so without this the open below would fail with a sharing
  // error.
  handles.CloseAll();  // closed; open it again for reading
  // Other letter case must reach the same file, and disposition 3 would fail if it did not.
  p = Open(u"\\flash storage\\DATA.BIN", kRead, 1, 3);
  const uint32_t reader = p.Result();
  ASSERT_NE(reader, 0xFFFFFFFFu);
  std::string back;
  for (;;) {
    p = Handle(10, reader, kVexilMaxData);
    ASSERT_EQ(p.Result(), 1u);
    const uint32_t n = p.Word(44);
    EXPECT_EQ(p.TotalLength(), kVexilFixedSize + n);
    back.append(reinterpret_cast<const char*>(p.Bytes() + 72), n);
    // A short read does not end the loop by itself: it reads once more until a reply with 0 bytes
    // confirms the end.
    if (n < kVexilMaxData) {
      // At the end: 1, 0 bytes, no data.
      if (n != 0) continue;
      break;
    }
  }
  EXPECT_EQ(back, data);
  EXPECT_EQ(Handle(3, reader).Result(), 1u);
  p = Handle(3, reader);  // closed twice
  EXPECT_EQ(p.Result(), 0u);
  EXPECT_EQ(p.Status(), 6u);
}

TEST_F(Files, FindFirstAndNextWithWildcards) {
  // Each file holds its own name, so the size expected below for "a1.txt" is 6.
  for (const char* name : {"a1.txt", "a2.txt", "b.log"}) std::ofstream(panel.root() / "Flash Storage" / name) << name;
  VexilPacket p = Path(29, 588, u"\\Flash Storage\\a?.TXT");
  p = Run(p);
  const uint32_t find = p.Result();
  ASSERT_NE(find, 0xFFFFFFFFu);
  EXPECT_EQ(ReadFindData(p, 32).name, u"a1.txt");
  EXPECT_EQ(ReadFindData(p, 32).sizeLow, 6u);
  p = Handle(30, find);
  EXPECT_EQ(p.Result(), 1u);
  EXPECT_EQ(ReadFindData(p, 36).name, u"a2.txt");
  // Both matches are used up, so the third step ends with 18, and the find can still be closed
  // once.
  p = Handle(30, find);
  EXPECT_EQ(p.Result(), 0u);
  EXPECT_EQ(p.Status(), 18u);
  EXPECT_EQ(Handle(28, find).Result(), 1u);
  EXPECT_EQ(Handle(28, find).Status(), 6u);
  // Nothing matches: -1, the error, and an entry of zeros.
  p = Path(29, 588, u"\\Flash Storage\\*.none");
  // Junk fills bytes 32 to 587, right up to the pattern at 588, so the zeros expected below must
  // have been written by the reply.
  std::memset(p.Bytes() + 32, 0xAB, 556);
  p.SetText(588, u"\\Flash Storage\\*.none");
  p = Run(p);
  EXPECT_EQ(p.Result(), 0xFFFFFFFFu);
  EXPECT_EQ(p.Status(), 2u);
  for (size_t i = 32; i < 32 + kVexilFindDataSize; ++i) ASSERT_EQ(p.Bytes()[i], 0) << i;
}

TEST_F(Files, NetworkFormOfTheFlashStorage) {
  EXPECT_EQ(TranslateVexilPath(u"\\\\PANEL1\\WEFTLINE\\Project\\a.txt"), u"\\Flash Storage\\Project\\a.txt");
  EXPECT_EQ(TranslateVexilPath(u"\\\\PC\\Other\\x.txt"), u"\\\\PC\\Other\\x.txt");
  std::ofstream(panel.root() / "Flash Storage" / "x.txt") << "x";
  // The host name is not compared and the share name matches in lower case.
  VexilPacket p = Open(u"\\\\PC\\weftline\\x.txt", kRead, 1, 3);
  EXPECT_EQ(p.Status(), 0u);
  EXPECT_NE(p.Result(), 0xFFFFFFFFu);
  // Another share is left as it is by the translation and then refused for its two leading
  // separators.
  p = Open(u"\\\\PC\\Other\\x.txt", kRead, 1, 3);
  EXPECT_EQ(p.Result(), 0xFFFFFFFFu);
  EXPECT_EQ(p.Status(), kVexilBadPath);
}

TEST_F(Files, Shortcuts) {
  // The folder word is accepted in lower case and ".lnk" is added to the name.
  VexilPacket p = Shortcut(u"desktop\\Tool", u"\\Flash Storage\\tool.exe");
  EXPECT_EQ(p.Result(), 1u);
  const fs::path file = panel.root() / "Windows" / "Desktop" / "Tool.lnk";
  EXPECT_EQ(FileText(file), "23#\\Flash Storage\\tool.exe");
  // With the extension given, this is the same shortcut; the target differs in letter case alone,
  // so the answer is 80 and the file stays.
  p = Shortcut(u"DESKTOP\\Tool.lnk", u"\\FLASH STORAGE\\TOOL.EXE");
  EXPECT_EQ(p.Result(), 0u);
  EXPECT_EQ(p.Status(), 80u);
  // A different target replaces the stored one; "\Windows\other.exe" is 18 bytes long.
  p = Shortcut(u"Desktop\\Tool", u"\\Windows\\other.exe");
  EXPECT_EQ(p.Result(), 1u);
  EXPECT_EQ(FileText(file), "18#\\Windows\\other.exe");
  // Without a backslash there is no folder word, so creating and deleting both end with 2.
  p = Shortcut(u"Tool", u"\\Windows\\other.exe");
  EXPECT_EQ(p.Result(), 0u);
  EXPECT_EQ(p.Status(), 2u);
  p = Run(Path(31, 32, u"Tool"));
  EXPECT_EQ(p.Status(), 2u);
  p = Run(Path(31, 32, u"Desktop\\Tool.lnk"));
  EXPECT_EQ(p.Result(), 1u);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Files, FreeSpaceAsTheVolumeSays) {
  VexilPacket p = Run(Path(32, 56, u"\\Flash Storage"));
  ASSERT_EQ(p.Result(), 1u);
  struct statvfs v {};
  ASSERT_EQ(::statvfs((panel.root() / "Flash Storage").c_str(), &v), 0);
  EXPECT_EQ(p.Word64(40), uint64_t{v.f_blocks} * v.f_frsize);
  const uint64_t free = uint64_t{v.f_bavail} * v.f_frsize;
  // Other programs may use the volume between the two measurements, so 64 MiB of difference is
  // allowed; the total above must match exactly.
  EXPECT_NEAR(static_cast<double>(p.Word64(32)), static_cast<double>(free), 64.0 * 1024 * 1024);
}

TEST_F(Files, SharingHoldsAcrossOpens) {
  const uint32_t held = Open(u"\\Flash Storage\\held.txt", kRead | kWrite, 0, 2).Result();
  ASSERT_NE(held, 0xFFFFFFFFu);
  // A second table stands for a second connection. Both are in one process, which works because
  // the lock belongs to the open file and not to the process.
  VexilHandles other;
  VexilPacket p = Path(5, 68, u"\\Flash Storage\\held.txt");
  p.SetWord(32, kRead);
  p.SetWord(36, 1);
  p.SetWord(56, 3);
  HandleVexilFileCommand(p, other);
  EXPECT_EQ(p.Result(), 0xFFFFFFFFu);
  EXPECT_EQ(p.Status(), 32u);
  // A refused open with truncation leaves the data alone.
  Write(held, "keep");
  p = Path(5, 68, u"\\Flash Storage\\held.txt");
  p.SetWord(32, kWrite);
  // Disposition 2 would empty the file, so this shows that the lock is tried before the
  // truncation.
  p.SetWord(56, 2);
  HandleVexilFileCommand(p, other);
  EXPECT_EQ(p.Status(), 32u);
  EXPECT_EQ(FileText(panel.root() / "Flash Storage" / "held.txt"), "keep");
  EXPECT_EQ(Handle(3, held).Result(), 1u);
  // The same file can be opened from the other table once the holder has closed it.
  p = Path(5, 68, u"\\Flash Storage\\held.txt");
  p.SetWord(32, kRead);
  p.SetWord(56, 3);
  HandleVexilFileCommand(p, other);
  EXPECT_NE(p.Result(), 0xFFFFFFFFu);
}

TEST_F(Files, PathsThatLeaveTheRootAreRefused) {
  // One link leads to a file and one to a folder, so both a last part and a part in the middle of
  // a path are tried.
  fs::create_symlink(outside / "secret.txt", panel.root() / "Flash Storage" / "link.txt");
  fs::create_symlink(outside, panel.root() / "Flash Storage" / "out");
  struct Case {
    std::u16string path;
    bool linkItself;  // the link is inside: deleting it, or a folder beside it, touches nothing outside
  } cases[] = {{u"..\\..\\etc\\passwd", false},
               {u"\\Flash Storage\\..\\..\\x.txt", false},
               {u"/etc/passwd", false},
               {u"C:\\x", false},
               {u"\\Flash Storage\\out\\secret.txt", false},
               {u"\\Flash Storage\\out\\new.txt", false},
               {u"\\Flash Storage\\link.txt", true}};
  for (const Case& c : cases) {
    const std::string name = platform::toUtf8(c.path);
    // Opening, creating and emptying are all tried, since the last two would leave traces outside
    // if they got through.
    for (uint32_t disposition : {3u, 4u, 2u}) {
      VexilPacket p = Open(c.path, kRead | kWrite, 1, disposition);
      EXPECT_EQ(p.Result(), 0xFFFFFFFFu) << name;
      EXPECT_NE(p.Status(), 0u) << name;
    }
    EXPECT_EQ(Run(Path(7, 32, c.path)).Result(), 0xFFFFFFFFu) << name;
    VexilPacket attributes = Path(12, 36, c.path);
    // Read-only is asked for because a change that reached the outside file would show in its
    // permissions below.
    attributes.SetWord(32, platform::kFileAttributeReadOnly);
    EXPECT_EQ(Run(attributes).Result(), 0u) << name;
    // Deleting this link would succeed, because the link itself lies inside the root.
    if (c.linkItself) continue;
    EXPECT_EQ(Run(Path(6, 32, c.path)).Result(), 0u) << name;
    // The added letter gives a name that does not exist yet, so failure cannot come from a folder
    // already being there.
    EXPECT_EQ(Run(Path(4, 48, c.path + u"d")).Result(), 0u) << name;
  }
  EXPECT_EQ(Run(Path(29, 588, u"\\Flash Storage\\out\\*")).Result(), 0xFFFFFFFFu);
  EXPECT_EQ(FileText(outside / "secret.txt"), "secret");
  // One entry means that "secret.txt" is still there and nothing was created next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(fs::status(outside / "secret.txt").permissions() & fs::perms::owner_write, fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(panel.root() / "etc"));
}

TEST_F(Files, LengthsAndOffsetsAreChecked) {
  const uint32_t handle = Open(u"\\Flash Storage\\f.bin", kRead | kWrite, 0, 2).Result();
  ASSERT_NE(handle, 0xFFFFFFFFu);
  // One byte over the limit is enough to be refused.
  EXPECT_EQ(Handle(10, handle, kVexilMaxData + 1).Status(), 87u);
  // The claimed count is compared with what arrived, so the request fails before the file is
  // touched.
  VexilPacket p;  // 100 bytes claimed, 10 received
  p.SetCommand(15);
  p.SetWord(32, handle);
  p.SetWord(36, 100);
  p.SetDataLength(10);
  EXPECT_EQ(Run(p).Status(), 87u);
  EXPECT_EQ(Handle(10, 99, 10).Status(), 6u);
  // Even with nothing to write the handle is checked, and it is checked before the count.
  EXPECT_EQ(Handle(15, 99, 0).Status(), 6u);
  // A path of 300 characters; a path without its terminator inside the packet.
  EXPECT_EQ(Run(Path(7, 32, u"\\" + std::u16string(299, u'a'))).Status(), 87u);
  // The client's text is 14 + 245 = 259 characters and passes as text; translated it is 15 + 245 =
  // 260, so the error is 206 and not 87.
  EXPECT_EQ(Run(Path(7, 32, u"\\\\PC\\WEFTLINE\\" + std::u16string(245, u'a'))).Status(), kVexilPathTooLong);
  p.Reset();
  p.SetCommand(7);
  // Fills the fixed part with the letter A from the path's offset on, leaving no terminator there.
  // The mask keeps the writes on 4-byte boundaries, so each word is written twice.
  for (size_t at = 32; at < kVexilFixedSize; at += 2) p.SetWord(at & ~size_t{3}, 0x00410041);
  EXPECT_EQ(Run(p).Status(), 87u);
  // Command 14's offsets past the packet.
  p.Reset();
  p.SetCommand(14);
  // Doubled and added to 40 in 32 bits this would come out as 38; the offset must be refused, not
  // wrapped.
  p.SetWord(36, 0x7FFFFFFF);
  EXPECT_EQ(Run(p).Status(), 87u);
}

TEST_F(Files, SetAttributesAppliesWhatWasSent) {
  std::ofstream(panel.root() / "Flash Storage" / "ro.txt") << "x";
  VexilPacket p = Path(12, 36, u"\\Flash Storage\\ro.txt");
  p.SetWord(32, platform::kFileAttributeReadOnly);
  EXPECT_EQ(Run(p).Result(), 1u);
  EXPECT_EQ(Run(Path(7, 32, u"\\Flash Storage\\ro.txt")).Result() & platform::kFileAttributeReadOnly, 1u);
  p = Path(12, 36, u"\\Flash Storage\\ro.txt");
  // Sending the normal attribute must take the read-only flag away again, so the command sets as
  // well as clears.
  p.SetWord(32, platform::kFileAttributeNormal);
  EXPECT_EQ(Run(p).Result(), 1u);
  EXPECT_EQ(Run(Path(7, 32, u"\\Flash Storage\\ro.txt")).Result() & platform::kFileAttributeReadOnly, 0u);
}

TEST_F(Files, FoldersVersionAndTimes) {
  EXPECT_EQ(Run(Path(4, 48, u"\\Flash Storage\\New")).Result(), 1u);
  // Creating a folder that exists gives 183, unlike a create-new open, which gives 80.
  EXPECT_EQ(Run(Path(4, 48, u"\\Flash Storage\\New")).Status(), 183u);
  EXPECT_EQ(Run(Path(11, 32, u"\\Flash Storage\\New")).Result(), 1u);
  std::ofstream(panel.root() / "Flash Storage" / "v.exe") << "MZ";
  VexilPacket p = Run(Path(35, 84, u"\\Flash Storage\\v.exe"));
  // Result 0 with status 0 means that the file exists but has no version data.
  EXPECT_EQ(p.Result(), 0u);
  EXPECT_EQ(p.Status(), 0u);
  const uint32_t handle = Open(u"\\Flash Storage\\v.exe", kRead | kWrite, 1, 3).Result();
  p.Reset();
  p.SetCommand(13);
  p.SetWord(32, handle);
  // The write time alone is marked as given, so the access time is left as it was.
  p.SetWord(60, 1);
  p.SetWord64(64, 133000000000000000ull);  // 2022
  EXPECT_EQ(Run(p).Result(), 1u);
  p = Handle(9, handle);
  EXPECT_EQ(p.Result(), 1u);
  // The value is a whole number of seconds, so it comes back exactly even where the file system
  // keeps no fractions.
  EXPECT_EQ(p.Word64(64), 133000000000000000ull);
}

}  // namespace
}  // namespace remote
