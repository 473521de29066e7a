/*
 * The tests report to a log, read its text back and compare the lines. The fixture puts a
 * simulated clock in place so that the date line is known in advance, and NewestEntry cuts the
 * first entry into date, kind and message. One test goes back to the normal clock and lets six
 * writer threads report while a reader parses copies of the text. The last test needs no fixture
 * and covers installing a log for the whole process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "control/base/event_log.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace control {
namespace {

constexpr char16_t kStamp[] = u"Monday, January 1, 2024, 00:00:00";

// The simulated clock stands at 2024-01-01 00:00:00 UTC, zone UTC.
class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setClock(&sim_); }
  // Null takes the clock out again before sim_ is destroyed, so no later test reads a dead clock.
  void TearDown() override { platform::setClock(nullptr); }

  // The lines of the newest entry: date, kind, message.
  static std::vector<std::u16string> NewestEntry(const EventLog& log) {
    const std::u16string text = log.Text();
    std::vector<std::u16string> lines;
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
      const size_t end = text.find(u"\r\n", pos);
      // A text that runs out of lines gives a shorter vector, so callers check the size first or
      // use at(), which throws instead of reading past the end.
      if (end == std::u16string::npos) break;
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

  platform::SimClock sim_;
};

TEST_F(EventLogTest, EntryHasDateKindMessageAndBlankLine) {
  EventLog log;
  EXPECT_EQ(log.TakeNewEntry(), 0);
  EXPECT_EQ(log.ReportError(5001, 12, u"Bad thing"), 1);
  // A space follows every insertion text, the last one too, which is why the message line ends in
  // a space before its line break.
  EXPECT_EQ(log.Text(), std::u16string(kStamp) + u"\r\nController: Internal Error\r\nBad thing [5001:12] \r\n\r\n");
  EXPECT_EQ(log.TakeNewEntry(), 1);
  EXPECT_EQ(log.TakeNewEntry(), 0);

  sim_.advance(3723'000'000'000ull);  // 01:02:03
  log.ReportInfo(1008, 5, u"Second");
  const auto lines = NewestEntry(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], u"Monday, January 1, 2024, 01:02:03");
  EXPECT_EQ(lines[1], u"Controller: Log Information");
  EXPECT_EQ(lines[2], u"Second [1008:5] ");
  // Newest first: the first entry follows.
  EXPECT_NE(log.Text().find(u"Bad thing", lines[0].size()), std::u16string::npos);
}

TEST_F(EventLogTest, KindTextsOfTypesCategoriesAndIds) {
  struct Case {
    uint16_t type, category;
    uint32_t id;
    const char16_t* kind;
  };
  // The kind line is category, event name and type joined as they are. The known event names bring
  // their own trailing space but the fallback name does not, so id 0x12345678 with type 7 gives
  // "Unknown MessageUnknown Type".
  const Case cases[] = {
      {1, 1, 0xC0000104, u"Controller: CFB Load Error"},
      {2, 2, 0xC0000109, u"I/O Driver: Driver Warning"},
      {4, 3, 0x40000100, u"Unknown Cat: Log Information"},
      {1, 1, 0xC0000101, u"Controller: Driver Init Error"},
      {1, 1, 0xC0000105, u"Controller: CFB Instr Error"},
      {4, 2, 0xC0000107, u"I/O Driver: Download Incomplete Information"},
      {4, 1, 0x40000103, u"Controller: Controller Started Information"},
      {2, 1, 0x80000106, u"Controller: Dat File Not Saved Warning"},
      {7, 1, 0x12345678, u"Controller: Unknown MessageUnknown Type"},
  };
  for (const Case& c : cases) {
    EventLog log;
    const char16_t* strings[] = {u"x"};
    EXPECT_EQ(log.ReportEvent(c.type, c.category, c.id, nullptr, 1, 0, strings, nullptr), 1);
    EXPECT_EQ(NewestEntry(log).at(1), c.kind);
  }
}

TEST_F(EventLogTest, SiteStringOnlyWhenTheTextLacksIt) {
  EventLog log;
  log.ReportError(6011, 195, u"Load failed [6011:195] here");
  EXPECT_EQ(NewestEntry(log).at(2), u"Load failed [6011:195] here ");
  log.ReportLogError(6011, 196, u"Load failed [6011:195]");
  EXPECT_EQ(NewestEntry(log).at(2), u"Load failed [6011:195] [6011:196] ");
  EXPECT_EQ(NewestEntry(log).at(1), u"Controller: Log Error");
}

TEST_F(EventLogTest, MessageIsCutAt255Characters) {
  EventLog log;
  const std::u16string a(100, u'a'), b(100, u'b'), c(100, u'c'), d(100, u'd'), e(100, u'e');
  const char16_t* strings[] = {a.c_str(), nullptr, b.c_str(), c.c_str(), d.c_str(), e.c_str()};
  log.ReportEvent(4, 1, 0x40000100, nullptr, 6, 0, strings, nullptr);
  const std::u16string message = NewestEntry(log).at(2);
  ASSERT_EQ(message.size(), 255u);
  // The null entry adds neither text nor space. Two whole strings with their spaces take 202
  // characters, which leaves 53 of the 255 for c; d and e are lost.
  EXPECT_EQ(message, a + u" " + b + u" " + c.substr(0, 53));
}

TEST_F(EventLogTest, FormattedReports) {
  EventLog log;
  log.LogResource(1008, 7, 104, u"qzControl.run");
  EXPECT_EQ(NewestEntry(log).at(2), u"[104] File Parse Error: qzControl.run [1008:7] ");
  EXPECT_EQ(NewestEntry(log).at(1), u"Controller: Log Error");

  log.ReportCfbLoad(6011, 195, u"Math.cfb", 120);
  EXPECT_EQ(NewestEntry(log).at(2), u"Math.cfb [120] Could not open CFB Library. [6011:195] ");
  EXPECT_EQ(NewestEntry(log).at(1), u"Controller: CFB Load Error");

  log.ReportCfbInstruction(6001, 5, u"Math", u"SQRT", nullptr, 124, u"Execute");
  // A null detail still gets its separating space, hence the two spaces before the site.
  EXPECT_EQ(NewestEntry(log).at(2), u"Math SQRT [124] CFB Instruction failed call Execute  [6001:5] ");
  EXPECT_EQ(NewestEntry(log).at(1), u"Controller: CFB Instr Error");
  log.ReportCfbInstruction(6001, 5, u"Math", u"SQRT", u"bad [6001:5]", 129, 2, -4);
  EXPECT_EQ(NewestEntry(log).at(2),
            u"Math SQRT [129] InstructionState call failed. State: 2, Error: -4. bad [6001:5] ");

  log.ReportDriverError(2000, 3, u"EGD", 185, 0xC0000005u);
  EXPECT_EQ(NewestEntry(log).at(2), u"EGD [185] S/W exception occurred in ioRead function: 0xC0000005. [2000:3] ");
  EXPECT_EQ(NewestEntry(log).at(1), u"I/O Driver: Driver Error");

  log.ReportErrorId(3001, 9, 107, platform::FormatArg(u"bad rung"));
  EXPECT_EQ(NewestEntry(log).at(2), u"[107] OCL Command Error: bad rung [3001:9] ");
  EXPECT_EQ(NewestEntry(log).at(1), u"Controller: Internal Error");

  log.LogResource(1002, 1, 999);
  EXPECT_EQ(NewestEntry(log).at(2), u"[999] Undefined Error. [1002:1] ");

  // A formatted resource text is cut at 199 characters.
  log.LogResource(1008, 8, 104, std::u16string(400, u'p'));
  // The prefix is 24 characters long, so 175 of the 400 fill characters remain. The site is a
  // separate string added after this cut and therefore stays whole.
  EXPECT_EQ(NewestEntry(log).at(2), u"[104] File Parse Error: " + std::u16string(199 - 24, u'p') + u" [1008:8] ");
}

TEST_F(EventLogTest, ErrorsAndWarningsBeepInformationIsSilent) {
  EventLog log;
  std::vector<uint32_t> sounds;
  log.SetBeeper([&](uint32_t sound) { sounds.push_back(sound); });
  log.ReportError(1, 1, u"e");
  log.Report(1, 2, EventLog::kTypeWarning, EventLog::kEventLog, u"w");
  log.ReportInfo(1, 3, u"i");
  EXPECT_EQ(sounds, (std::vector<uint32_t>{EventLog::kSoundError, EventLog::kSoundWarning}));
}

TEST_F(EventLogTest, LogKeepsWithin4095CharactersEndingWithALine) {
  EventLog log;
  for (int i = 0; i < 300; ++i) {
    // The fill grows from 0 to 96 characters and starts over, so the size limit falls at changing
    // points within the oldest entries.
    log.ReportError(5001, static_cast<uint32_t>(i), std::u16string(static_cast<size_t>(i % 97), u'z') + u"#" +
                                                        platform::formatText(u"%d", i));
    const std::u16string text = log.Text();
    ASSERT_LE(text.size(), 4095u);
    ASSERT_EQ(text.back(), u'\n');
    // The first # in the text must belong to the report just made. The space in the search text
    // keeps #2 from matching #29.
    ASSERT_EQ(text.find(u"#" + platform::formatText(u"%d", i) + u" "), text.find(u"#")) << "newest first";
  }
  char16_t small[20];
  EXPECT_EQ(log.CopyText(small, 20), 0);
  // Of the 20 places one holds the terminator, so 19 characters arrive.
  EXPECT_EQ(std::u16string(small), std::u16string(kStamp).substr(0, 19));
}

// Several threads report while another reads the log: every entry that the
// reader sees is whole, each thread's entries appear newest first, and no
// report is lost.
TEST_F(EventLogTest, ConcurrentReportersAndReader) {
  platform::setClock(nullptr);  // the date line may change; the structure may not
  EventLog log;
  std::atomic<int> beeps{0};
  log.SetBeeper([&](uint32_t) { beeps.fetch_add(1, std::memory_order_relaxed); });
  constexpr int kThreads = 6;
  constexpr int kReports = 300;
  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  // Written by the reader thread alone and read here only after its join, so it needs no lock.
  std::string readerFault;

  std::thread reader([&] {
    // At least one pass, also when the writers finish before the reader first runs.
    while (!done.load() || checked.load() == 0) {
      const std::u16string text = log.Text();
      size_t pos = 0;
      std::map<int, int> lastSeen;  // thread -> report number of its newer entry
      while (pos < text.size()) {
        const size_t end = text.find(u"\r\n\r\n", pos);
        if (end == std::u16string::npos) break;  // the oldest entry may be cut
        const std::u16string entry = text.substr(pos, end - pos);
        pos = end + 4;
        const size_t l1 = entry.find(u"\r\n");
        const size_t l2 = entry.find(u"\r\n", l1 + 2);
        if (l1 == std::u16string::npos || l2 == std::u16string::npos ||
            entry.substr(l1 + 2, l2 - l1 - 2) != u"Controller: Internal Error") {
          readerFault = "entry without its kind line: " + platform::toUtf8(entry);
          break;
        }
        const std::string message = platform::toUtf8(entry.substr(l2 + 2));
        int t = -1, n = -1, line = -1;
        char tail = 0;
        // The line number repeats the numbers of the text: report 17 of thread 2 reads "T2-17
        // [4002:2017] ". A text paired with another report's site breaks the equation.
        if (std::sscanf(message.c_str(), "T%d-%d [4002:%d]%c", &t, &n, &line, &tail) != 4 || tail != ' ' ||
            line != t * 1000 + n) {
          readerFault = "mixed entry: " + message;
          break;
        }
        auto it = lastSeen.find(t);
        // Reading runs from new to old, so a thread's numbers must fall strictly; an equal number
        // would mean a doubled entry.
        if (it != lastSeen.end() && n >= it->second) {
          readerFault = "entries out of order: " + message;
          break;
        }
        lastSeen[t] = n;
      }
      if (!readerFault.empty()) return;
      checked.fetch_add(1);
      (void)log.TakeNewEntry();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int n = 0; n < kReports; ++n) {
        log.ReportError(4002, static_cast<uint32_t>(t * 1000 + n),
                        platform::formatText(u"T%d-%d", t, n));
      }
    });
  }
  // The writers end first, then the flag goes up, then the reader is joined. Joining the reader
  // before the flag is set would wait forever.
  for (auto& w : writers) w.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(readerFault, "");
  EXPECT_GT(checked.load(), 0);
  // The text holds only the newest entries, so the beeps show that no report was lost: each error
  // beeps once, 6 * 300 = 1,800.
  EXPECT_EQ(beeps.load(), kThreads * kReports);
  // The newest entry is the last report of one of the threads.
  const auto lines = NewestEntry(log);
  ASSERT_EQ(lines.size(), 3u);
  // Whichever thread came last, its last report is number 299.
  EXPECT_NE(lines[2].find(platform::formatText(u"-%d [", kReports - 1)), std::u16string::npos);
}

TEST(ProcessEventLogTest, InstalledLogReceivesReports) {
  // Taken before anything is installed, so it names the default instance that must come back once
  // the other log is gone.
  EventLog& fallback = ProcessEventLog();
  {
    EventLog mine;
    SetProcessEventLog(&mine);
    EXPECT_EQ(&ProcessEventLog(), &mine);
    ProcessEventLog().ReportInfo(5001, 1, u"to mine");
    EXPECT_NE(mine.Text().find(u"to mine"), std::u16string::npos);
  }
  // A destroyed log uninstalls itself.
  EXPECT_EQ(&ProcessEventLog(), &fallback);
}

}  // namespace
}  // namespace control
