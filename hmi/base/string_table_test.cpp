/*
 * Runs the text look-ups and message boxes against catalogue files written to a temporary folder.
 * The fixture points the resource folder there, installs a recording logger and a switchable
 * suppression, and clears the dialog log; a test then writes a catalogue, loads it, looks texts up
 * and compares the boxes and log entries it caused. Globals in this namespace are shared by the
 * tests, so SetUp resets them and TearDown puts the previous callbacks back. One test uses the
 * catalogue beside the program instead of a written one, and one runs look-ups on several threads.
 */
#include "hmi/base/string_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "platform/controls/responder.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
using platform::DialogKind;

struct LoggedError {
  std::u16string text;
  int32_t level = 0;
};
// Look-ups on worker threads can report a missing text, so the recorder may be called from several
// threads at once.
std::mutex g_loggedLock;
std::vector<LoggedError> g_logged;
std::atomic<int32_t> g_suppressed{0};

void RecordSystemError(std::u16string_view text, const void*, int32_t, int32_t level) {
  std::lock_guard lock(g_loggedLock);
  g_logged.push_back({std::u16string(text), level});
}
int32_t Suppressed() { return g_suppressed.load(); }

struct Box {
  std::u16string caption;
  std::u16string text;
  // Lets a whole list of boxes be compared in one check, which covers their number and order as
  // well.
  bool operator==(const Box&) const = default;
};
std::vector<Box> Boxes() {
  std::vector<Box> boxes;
  for (const platform::DialogLogEntry& e : platform::dialogLog()) {
    if (e.kind == DialogKind::kMessageBox) boxes.push_back({e.caption, e.text});
  }
  return boxes;
}

class StringTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = panel_.root() / "texts";
    fs::create_directories(dir_);
    platform::setResourceFolder(dir_);
    // The previous callbacks are kept so that TearDown can restore them for tests that run later
    // in the same process.
    previousLogger_ = SetSystemErrorLogger(&RecordSystemError);
    previousSuppression_ = SetMessageBoxSuppression(&Suppressed);
    g_suppressed = 0;
    g_logged.clear();
    platform::clearDialogLog();
  }
  void TearDown() override {
    // Unloads the library and frees this thread's ring, so the next test starts with nothing
    // loaded.
    CStringTable::Free();
    platform::setDialogResponder({});
    SetMessageBoxSuppression(previousSuppression_);
    SetSystemErrorLogger(previousLogger_);
    platform::setResourceFolder({});
  }
  void WriteFile(const std::string& name, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // load reads it.
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // A catalogue with 6300 and the given further lines.
  bool LoadCatalogue(const std::string& lines, bool withCaption = true) {
    WriteFile("Textpack_VEZEV.res.txt",
              "[texts]\n" + std::string(withCaption ? "6300 = \"Caption\"\n" : "") + lines);
    const bool loaded = CStringTable::Load();
    // Drops what the load itself reported, so a test sees just its own boxes and log entries. This
    // also hides a failed load's message; the test of failing loads therefore has to call Load
    // directly.
    platform::clearDialogLog();
    g_logged.clear();
    return loaded;
  }

  qztest::TempPanel panel_;
  fs::path dir_;
  SystemErrorLogger previousLogger_ = nullptr;
  MessageBoxSuppression previousSuppression_ = nullptr;
};

TEST_F(StringTableTest, RingOfTwentyBuffersIsReusedByTheTwentyFirstLookUp) {
  std::string lines;
  for (int id = 1; id <= 21; ++id) lines += std::to_string(id) + " = \"text " + std::to_string(id) + "\"\n";
  ASSERT_TRUE(LoadCatalogue(lines));

  std::vector<const char16_t*> held;
  for (uint32_t id = 1; id <= 20; ++id) held.push_back(CStringTable::Get(id));
  EXPECT_EQ(std::set<const char16_t*>(held.begin(), held.end()).size(), 20u);
  for (uint32_t id = 1; id <= 20; ++id) EXPECT_EQ(std::u16string(held[id - 1]), platform::u16("text " + std::to_string(id)));

  const char16_t* twentyFirst = CStringTable::Get(21);
  // The ring has 20 places, so the 21st look-up wraps to the buffer of the first, wherever the
  // ring stood at the start.
  EXPECT_EQ(twentyFirst, held[0]);
  EXPECT_EQ(std::u16string(held[0]), u"text 21");
  EXPECT_EQ(std::u16string(held[1]), u"text 2");  // the others are untouched
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(StringTableTest, LookUpsCutLongTextsAndReportMissingOnesUnlessQuiet) {
  const std::string longText(300, 'x');
  // 300 characters lie above the limit and 255 exactly on it; a buffer of 256 leaves one place for
  // the terminating zero.
  ASSERT_TRUE(LoadCatalogue("1 = \"" + longText + "\"\n2 = \"" + std::string(255, 'y') + "\"\n"));
  struct Case {
    uint32_t id;
    std::u16string text;
    bool reported;
  };
  const Case cases[] = {
      {1, std::u16string(255, u'x'), false},  // 300 characters cut to 255
      {2, std::u16string(255, u'y'), false},  // exactly 255 kept
      {10500, u"", false},                    // quiet
      {6000, u"", false},                     // quiet
      {10000, u"", false},                    // quiet, first
      {10999, u"", false},                    // quiet, last
      {9999, u"", true},
      {11000, u"", true},
      {20, u"", true},
  };
  for (const Case& c : cases) {
    platform::clearDialogLog();
    g_logged.clear();
    EXPECT_EQ(std::u16string(CStringTable::Get(c.id)), c.text) << c.id;
    const std::u16string message = u"Resource " + platform::u16(std::to_string(c.id)) + u" not found";
    if (c.reported) {
      // One box and no second one: the caption 6300 is in the catalogue, so looking it up reports
      // nothing.
      EXPECT_EQ(Boxes(), (std::vector<Box>{{u"Caption", message}})) << c.id;
      ASSERT_EQ(g_logged.size(), 1u) << c.id;
      EXPECT_EQ(g_logged[0].text, message);
      EXPECT_EQ(g_logged[0].level, 999);
    } else {
      EXPECT_TRUE(Boxes().empty()) << c.id;
      EXPECT_TRUE(g_logged.empty()) << c.id;
    }
  }
}

TEST_F(StringTableTest, MissingCaptionIsReportedUnderTheBuiltInCaptionWithoutRecursion) {
  ASSERT_TRUE(LoadCatalogue("1 = \"one\"\n", /*withCaption=*/false));
  EXPECT_EQ(std::u16string(CStringTable::Get(6300)), u"");
  EXPECT_EQ(Boxes(), (std::vector<Box>{{u"Vantor Runtime Message", u"Resource 6300 not found"}}));

  // A missing text looks its caption up, which is missing too: two boxes, no more.
  platform::clearDialogLog();
  EXPECT_EQ(std::u16string(CStringTable::Get(20)), u"");
  // The caption is looked up before the outer box is shown, so the report for 6300 comes first;
  // the outer box then carries the empty caption that look-up returned.
  EXPECT_EQ(Boxes(), (std::vector<Box>{{u"Vantor Runtime Message", u"Resource 6300 not found"},
                                       {u"", u"Resource 20 not found"}}));
}

TEST_F(StringTableTest, LookUpWithoutALoadedLibraryUsesTheBuiltInCaption) {
  // SetUp loads no library, so the branch without a library supplies the caption and a single box
  // results.
  EXPECT_EQ(std::u16string(CStringTable::Get(20)), u"");
  EXPECT_EQ(Boxes(), (std::vector<Box>{{u"Vantor Runtime Message", u"Resource 20 not found"}}));
}

TEST_F(StringTableTest, MissingOrFaultyLibraryFailsTheLoadWithTheFilePath) {
  const std::u16string path = platform::u16((dir_ / "Textpack_VEZEV.res.txt").string());
  EXPECT_FALSE(CStringTable::Load());
  EXPECT_FALSE(CStringTable::IsLoaded());
  EXPECT_EQ(Boxes(), (std::vector<Box>{{u"Vantor Runtime Message", u"Resource " + path + u" not found"}}));
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].text, u"Resource " + path + u" not found");

  platform::clearDialogLog();
  WriteFile("Textpack_VEZEV.res.txt", "[texts]\n6300 = \"Caption\"\n7 = oops\n");
  EXPECT_FALSE(CStringTable::Load());
  const std::vector<Box> boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Finding the text at position 0 makes this a starts-with check; the newline in it shows that a
  // second line follows.
  EXPECT_EQ(boxes[0].text.rfind(u"Resource " + path + u" not found\n", 0), 0u);
  EXPECT_NE(boxes[0].text.find(u"Textpack_VEZEV.res.txt:3: "), std::u16string::npos) << platform::toUtf8(boxes[0].text);
}

TEST_F(StringTableTest, MessageBoxesLogWhenAskedAndShowNothingWhileSuppressed) {
  ASSERT_TRUE(LoadCatalogue("7 = \"Valve open\"\n"));
  // Answers Cancel, so a result of OK later on can come from the suppression and not from a shown
  // box.
  platform::setDialogResponder([](const platform::DialogQuery&) {
    return std::optional<platform::DialogAnswer>(platform::DialogAnswer{platform::kIdCancel, {}, false});
  });

  // Shown: the box's answer comes back; the log flag decides the recording.
  EXPECT_EQ(ShowMessageId(platform::kNoWindow, 7, platform::kMessageBoxOkCancel, false), platform::kIdCancel);
  EXPECT_TRUE(g_logged.empty());
  EXPECT_EQ(ShowMessageText(platform::kNoWindow, u"Pump", platform::kMessageBoxOkCancel, true), platform::kIdCancel);
  EXPECT_EQ(ShowMessageBox(platform::kNoWindow, u"Fan", u"Own", platform::kMessageBoxOkCancel, true),
            platform::kIdCancel);
  EXPECT_EQ(Boxes(), (std::vector<Box>{{u"Caption", u"Valve open"}, {u"Caption", u"Pump"}, {u"Own", u"Fan"}}));
  // Three boxes but two entries, since the first call passed false for the log flag.
  ASSERT_EQ(g_logged.size(), 2u);
  EXPECT_EQ(g_logged[0].text, u"Pump");
  EXPECT_EQ(g_logged[1].text, u"Fan");

  // Suppressed: OK at once, nothing shown, still recorded with the log flag.
  g_suppressed = 1;
  platform::clearDialogLog();
  g_logged.clear();
  EXPECT_EQ(ShowMessageId(platform::kNoWindow, 7, platform::kMessageBoxOkCancel, true), platform::kIdOk);
  EXPECT_EQ(ShowMessageId(platform::kNoWindow, 7, platform::kMessageBoxOkCancel, false), platform::kIdOk);
  EXPECT_TRUE(Boxes().empty());
  // Two calls, one entry: suppression hides the box, while the log flag alone decides the
  // recording.
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].text, u"Valve open");
  EXPECT_EQ(g_logged[0].level, 999);

  // Without a logger (no main window yet) nothing is recorded.
  SetSystemErrorLogger(nullptr);
  g_logged.clear();
  EXPECT_EQ(ShowMessageText(platform::kNoWindow, u"Early", platform::kMessageBoxOk, true), platform::kIdOk);
  EXPECT_TRUE(g_logged.empty());
}

TEST_F(StringTableTest, LocalTextsComeFromTheProgramsOwnResources) {
  ASSERT_TRUE(LoadCatalogue(""));
  // The program's own module is the file it runs from (a test program built with others runs as theirs).
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  // Text 6 is defined but empty and text 7 is absent, the two cases GetLocal must tell apart.
  WriteFile(program + ".res.txt", "[texts]\n5 = \"local five\"\n6 = \"\"\n");
  platform::setResourceFolder(dir_);  // forget the modules read so far
  ASSERT_TRUE(CStringTable::Load());
  platform::clearDialogLog();

  EXPECT_EQ(std::u16string(CStringTable::GetLocal(5)), u"local five");
  EXPECT_EQ(std::u16string(CStringTable::GetLocal(6)), u"");  // defined empty: silent
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(std::u16string(CStringTable::GetLocal(7)), u"");
  EXPECT_EQ(Boxes(), (std::vector<Box>{{u"Caption", u"Local Resource 7 not found!"}}));
}

TEST_F(StringTableTest, LoadedLibraryGivesTheMemoryMessagesTheirTexts) {
  ASSERT_TRUE(LoadCatalogue("20206 = \"Catalogue: too many blocks\"\n"));
  EXPECT_EQ(MemoryText(kTextTooManyLargeBlocks), u"Catalogue: too many blocks");
  EXPECT_EQ(MemoryText(kTextOutOfMemory), u"Not enough memory. The program ends.");  // missing: built-in
  EXPECT_TRUE(Boxes().empty());
  // Free withdraws the look-up, so the same id falls back to the built-in text.
  CStringTable::Free();
  EXPECT_EQ(MemoryText(kTextTooManyLargeBlocks), u"Too many large memory blocks are in use. The program ends.");
}

TEST_F(StringTableTest, ShippedCatalogueBesideTheProgramHoldsTheCommonTexts) {
  platform::setResourceFolder({});  // the program's folder
  ASSERT_TRUE(CStringTable::Load());
  for (uint32_t id : {6300u, 20205u, 20206u, 20207u, 32780u}) {
    EXPECT_NE(std::u16string(CStringTable::Get(id)), u"") << id;
  }
  EXPECT_EQ(std::u16string(CStringTable::Get(6300)), u"Runtime Message");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(StringTableTest, ConcurrentLookUpsNeverShareABuffer) {
  constexpr int kThreads = 4;
  std::string lines;
  for (int t = 0; t < kThreads; ++t) lines += std::to_string(100 + t) + " = \"thread " + std::to_string(t) + "\"\n";
  ASSERT_TRUE(LoadCatalogue(lines));

  std::latch looked(kThreads);
  std::mutex lock;
  std::vector<std::set<const char16_t*>> pointers(kThreads);
  std::atomic<int> overwritten{0};
  std::vector<platform::Thread> threads(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(threads[t].start([&, t]() -> uint32_t {
      const std::u16string expected = platform::u16("thread " + std::to_string(t));
      std::vector<const char16_t*> held;
      for (int round = 0; round < 500; ++round) {
        const char16_t* text = CStringTable::Get(100 + t);
        if (expected != text) ++overwritten;
        // Rounds 480 to 499, the last 20, fill the ring exactly once, so held names each buffer of
        // this thread's ring.
        if (round >= 500 - CStringTable::kRingSize) held.push_back(text);
      }
      {
        std::lock_guard guard(lock);
        pointers[t].insert(held.begin(), held.end());
      }
      // Waiting also keeps each thread, and with it its ring, alive until the others have theirs;
      // a ring freed early could have its memory reused, and the address sets would then overlap.
      looked.arrive_and_wait();  // every thread has looked up; its texts must still be its own
      for (const char16_t* text : held) {
        if (expected != text) ++overwritten;
      }
      return 0;
    }));
  }
  // The threads use the locals above by reference, so they must end before these go out of scope.
  for (platform::Thread& t : threads) ASSERT_TRUE(t.join(60000));

  EXPECT_EQ(overwritten.load(), 0);
  std::set<const char16_t*> all;
  for (const auto& set : pointers) {
    EXPECT_EQ(set.size(), static_cast<size_t>(CStringTable::kRingSize));
    all.insert(set.begin(), set.end());
  }
  // 4 rings of 20 give 80 different addresses when no two threads share a buffer.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * CStringTable::kRingSize));
  EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace hmi
