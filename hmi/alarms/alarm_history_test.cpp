// The alarm history writer's files, checked with the real XML tools (xmllint, xsltproc) and on a simulated
// clock: the day files, their repair after a cut, the purge, and the buffer file across writers.
#include "hmi/alarms/alarm_history_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/base/string_table.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

// Seconds to nanoseconds, since the simulated clock is set in nanoseconds while alarm stamps are
// whole seconds.
constexpr int64_t kSecond = 1'000'000'000LL;
constexpr int64_t kMarch15 = 1710460800;  // 2024-03-15 00:00:00 UTC

// An unacknowledged level alarm of priority 5 whose stamp is n seconds past 10:00:00, so n = 7
// gives 1710460800 + 36000 + 7 = 1710496807. Changing n alone leaves the length of the history
// line as it is, which the test of the pending bound relies on.
std::unique_ptr<CAlarmRecord> Analog(int32_t n, std::u16string point = u"Tank_Level", std::u16string message = u"") {
  auto r = std::make_unique<CAlarmRecord>(point, kAlarmDataAnalog, 81.5, 80.0, 1, 0, 5, u"Tanks", u"op", message, 0,
                                          u"Level of tank 1");
  r->SetTimeStamp(static_cast<int32_t>(kMarch15 + 36000 + n));
  return r;
}

// The trailing space in the search text keeps it to opening tags with attributes. A field's text
// cannot add to the count, because the writer turns its "<" into an entity.
int CountRecords(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("<AlarmRecord "); at != std::string::npos; at = text.find("<AlarmRecord ", at + 1)) ++n;
  return n;
}

class AlarmHistoryTest : public ::testing::Test {
 protected:
  // The clock goes in before a test builds a writer, because file names and purging depend on
  // today's date. The string table is needed too: FormatAlarmXml and the repair notice take words
  // from it.
  void SetUp() override {
    platform::setClock(&clock_);
    clock_.setWallClockNs((kMarch15 + 10 * 3600) * kSecond);
    fs::create_directories(panel_.root() / "History");
    fs::create_directories(panel_.root() / "Prog");
    fs::copy_file(qztest::binDir() / "AlarmLoggingSS.xsl", panel_.root() / "Prog" / "AlarmLoggingSS.xsl");
    ASSERT_TRUE(CStringTable::Load());
  }
  // The platform holds a plain pointer to clock_, so it is taken back before the fixture and its
  // clock are destroyed.
  void TearDown() override {
    CStringTable::Free();
    platform::setClock(nullptr);
  }

  // The paths are the panel's own, and the tests find the results under panel_.root(). Both
  // callbacks hold the fixture's address, so a writer made from this must end before the test
  // does.
  AlarmHistoryConfig Config(int32_t keepDays = 7) {
    AlarmHistoryConfig config;
    config.slotCount = 10;
    config.keepDays = keepDays;
    config.folder = u"\\History\\";
    config.programFolder = u"\\Prog\\";
    config.bufferPath = u"\\Retain\\ALARMBUF.TXT";
    config.onWriteFailed = [this] { ++failures_; };
    config.log = [this](const std::string& text) { logged_.push_back(text); };
    return config;
  }
  // The six zeros stand where a time would, so a day has one name however often its file is
  // opened.
  fs::path Day(const std::string& date) { return panel_.root() / "History" / ("Document_" + date + "_000000.ALM"); }
  std::string Read(const fs::path& path) { return qztest::readFile(path); }
  void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // xmllint's verdict: empty when well-formed.
  static std::string Lint(const fs::path& path) {
    // The tool's own error text is returned rather than a flag, so a failed comparison prints
    // where the XML breaks.
    const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("xmllint"), {"--noout", path.string()});
    return run.code == 0 ? std::string() : "xmllint " + std::to_string(run.code) + ": " + run.err;
  }

  platform::SimClock clock_;
  qztest::TempPanel panel_;
  int failures_ = 0;
  std::vector<std::string> logged_;
};

// Whole history lines of records that take each field's other forms: escaped texts, a digital record's blank
// limit, a word alarm's comment, an event's message, an acknowledged record of a group, extreme numbers.
TEST_F(AlarmHistoryTest, HistoryLinesFieldByField) {
  CAlarmGroup group(u"Tanks", 0, std::nullopt);
  struct Case {
    const char* name;
    std::unique_ptr<CAlarmRecord> record;
    std::string line;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, std::unique_ptr<CAlarmRecord> r, std::string line) {
    cases.push_back(Case{name, std::move(r), std::move(line)});
  };
  // A plain alarm puts its message in C and its description in MSG. The quotes, the ampersand and
  // the angle brackets must all come out as entities.
  add("analog, escaped texts", Analog(7, u"Tank<1>", u"a \"b\" & 'c'"), R"(<AlarmRecord TS="1710496807" DT="15/03/2024" TM="10:00:07" HTS="0" A="0" AF="FALSE" T="0" TF="" L="1")"
      R"( LF="" P="5" D="1" DF="REAL" V="81.5" LM="80" N="Tank&lt;1&gt;" G="Tanks" O="op" C="a &quot;b&quot; &amp; &apos;c&apos;" MSG="Level of tank 1" />)");
  {
    auto r = std::make_unique<CAlarmRecord>(u"Pump_Run", kAlarmDataDigital, 1.0, 0.0, 1, 0, 999, u"Pumps", u"anna",
                                            u"", 0, u"Pump running");
    // The last second of the day: 1710460800 + 86399 = 1710547199, still dated the 15th.
    r->SetTimeStamp(static_cast<int32_t>(kMarch15 + 86399));
    // The tick stamp is written as a signed 32-bit number: 0xFFFFFFF0 is 16 below 2^32 and gives
    // -16.
    r->SetTickStamp(0xFFFFFFF0u);
    add("digital, tick stamp past 2^31", std::move(r), R"(<AlarmRecord TS="1710547199" DT="15/03/2024" TM="23:59:59" HTS="-16" A="0" AF="FALSE" T="0" TF="" L="1")"
      R"( LF="" P="999" D="0" DF="BOOL" V="1" LM=" " N="Pump_Run" G="Pumps" O="anna" C="" MSG="Pump running" />)");
  }
  {
    // The value has exactly the ten digits that V keeps, so it comes out in full and not with an
    // exponent. Type 4 makes the record a word alarm, so C takes the comment set below and MSG
    // takes the message.
    auto r = std::make_unique<CAlarmRecord>(u"Mode", kAlarmDataWholeNumber, -2147483648.0, -1e300, 3, 4, 0,
                                            u"Word Alarm", u"", u"Mode > 3", 1, u"");
    r->SetComment(u"seen & done");
    r->SetTimeStamp(0);
    add("word alarm, acknowledged, extreme numbers", std::move(r), R"(<AlarmRecord TS="0" DT="01/01/1970" TM="00:00:00" HTS="0" A="1" AF="TRUE" T="4" TF="" L="3")"
      R"( LF="" P="0" D="3" DF="DINT" V="-2147483648" LM="-1e+300" N="Mode" G="Word Alarm" O="" C="seen &amp; done" MSG="Mode &gt; 3" />)");
  }
  {
    // The point name #EventTag makes this an event: MSG shows the message, C stays empty and the
    // description is not written. The sum 0.1 + 0.2 shows V rounding to ten digits (0.3), while
    // the limit keeps fifteen.
    auto r = std::make_unique<CAlarmRecord>(u"#EventTag", kAlarmDataAnalog, 0.1 + 0.2, 1.0 / 3.0, -2, 0, 1,
                                            u"Events", u"op", u"Door opened", 0, u"never shown");
    r->SetTimeStamp(static_cast<int32_t>(kMarch15 + 3661));
    // Without a group TF and LF are empty, as in the cases above. Here the group's words for level
    // -2 appear, LOLO and ALRM.
    r->SetAlarmGroup(&group);
    add("event in a group", std::move(r), R"(<AlarmRecord TS="1710464461" DT="15/03/2024" TM="01:01:01" HTS="0" A="0" AF="FALSE" T="0" TF="LOLO" L="-2")"
      R"( LF="ALRM" P="1" D="1" DF="REAL" V="0.3" LM="0.333333333333333" N="#EventTag" G="Events" O="op" C="" MSG="Door opened" />)");
  }
  {
    // Values that are not finite have no digits to convert, so they take the formatter's path and
    // its spelling, nan and -inf.
    auto r = std::make_unique<CAlarmRecord>(u"Flow", kAlarmDataAnalog, std::nan(""), -HUGE_VAL, 2, 3, 5, u"Flows",
                                            u"op", u"", 0, u"");
    r->SetTimeStamp(static_cast<int32_t>(kMarch15));
    add("value not a number, limit minus infinity", std::move(r), R"(<AlarmRecord TS="1710460800" DT="15/03/2024" TM="00:00:00" HTS="0" A="0" AF="FALSE" T="3" TF="" L="2")"
      R"( LF="" P="5" D="1" DF="REAL" V="nan" LM="-inf" N="Flow" G="Flows" O="op" C="" MSG="" />)");
  }
  {
    // Minus zero must keep its sign. The limit has more digits than a double holds and is rounded
    // to fifteen: nine before the point and six after it.
    auto r = std::make_unique<CAlarmRecord>(u"Temp", kAlarmDataAnalog, -0.0, 123456789.0123456789, 1, 1, 5, u"Temps",
                                            u"op", u"", 0, u"");
    r->SetTimeStamp(static_cast<int32_t>(kMarch15));
    add("minus zero, more digits than the forms keep", std::move(r), R"(<AlarmRecord TS="1710460800" DT="15/03/2024" TM="00:00:00" HTS="0" A="0" AF="FALSE" T="1" TF="" L="1")"
      R"( LF="" P="5" D="1" DF="REAL" V="-0" LM="123456789.012346" N="Temp" G="Temps" O="op" C="" MSG="" />)");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::toCodePage(FormatAlarmXml(*c.record)), c.line);
  }
}

TEST_F(AlarmHistoryTest, StormGivesAWellFormedDayFileThatTheStylesheetRenders) {
  CAlarmGroup group(u"Tanks", 0, std::nullopt);
  // Every word of the group carries markup characters, so whichever one a level and type select,
  // TF and LF need escaping.
  for (int32_t i = 0; i < 16; ++i) group.SetKindWord(i, u"K<&>");
  for (int32_t i = 0; i < 16; ++i) group.SetStateWord(i, u"S\"'");
  {
    CAlarmHistoryWriter writer(Config());
    ASSERT_TRUE(writer.StartHistoryFile());
    for (int32_t n = 0; n < 400; ++n) {  // several buffer-full flushes
      auto r = Analog(n, n == 7 ? u"Pump&\"x\"" : u"Tank_Level");
      r->SetAlarmGroup(&group);
      // The line is made first, because AddRecord takes the record over and r is empty afterwards.
      // AddRecord itself only fills the alarm list and writes no history line.
      writer.AppendRecord(*r);
      writer.AddRecord(std::move(r), n, nullptr);
    }
    auto word = std::make_unique<CAlarmRecord>(u"Mode", kAlarmDataDigital, 5, 0, 3, 4, 1, u"Word Alarm", u"",
                                               u"A<B & C's", 0, u"");
    // A closing tag inside a comment must end up escaped, or the file would seem to end in the
    // middle of a record.
    word->SetComment(u"</AlarmFile>");
    writer.AppendRecord(*word);
    // A name of 3000 characters must reach the file uncut, with the "<" at its very end still
    // escaped.
    auto longName = Analog(500, std::u16string(3000, u'N') + u"<");
    writer.AppendRecord(*longName);
  }  // the destructor flushes
  const fs::path file = Day("20240315");
  const std::string text = Read(file);
  EXPECT_EQ(Lint(file), "");
  // The 400 of the loop, the word alarm and the record with the long name.
  EXPECT_EQ(CountRecords(text), 402);
  // A search backwards from position 0 can only match at the start, so this checks how the file
  // begins.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\r\n<?xml-stylesheet type=\"text/xsl\" href=\"AlarmLoggingSS.xsl\"?>\r\n"
                       "<AlarmFile>\r\n<AlarmLegend>\r\n<field Mnemonic=\"TS\" Name=\"TimeStamp\" Description=\"Raw "
                       "seconds timestamp\" />\r\n",
                       0),
            0u);
  EXPECT_NE(text.find("\r\n\r\n</AlarmLegend>\r\n<AlarmRecord "), std::string::npos);
  // Sixteen characters: "/>", the line end and the twelve of the closing tag. Nothing may follow
  // the tag, since the next batch is written over the last twelve bytes.
  EXPECT_EQ(text.substr(text.size() - 16), "/>\r\n</AlarmFile>");
  EXPECT_NE(text.find("MSG=\"A&lt;B &amp; C&apos;s\""), std::string::npos);
  EXPECT_NE(text.find("C=\"&lt;/AlarmFile&gt;\""), std::string::npos);
  EXPECT_NE(text.find("N=\"Pump&amp;&quot;x&quot;\""), std::string::npos);
  EXPECT_NE(text.find("TF=\"K&lt;&amp;&gt;\" L=\"1\" LF=\"S&quot;&apos;\""), std::string::npos);
  EXPECT_NE(text.find("LM=\"80\""), std::string::npos);
  EXPECT_NE(text.find("A=\"0\" AF=\"FALSE\""), std::string::npos);
  EXPECT_NE(text.find("D=\"0\" DF=\"BOOL\" V=\"5\" LM=\" \""), std::string::npos);
  EXPECT_NE(text.find("N=\"" + std::string(3000, 'N') + "&lt;\""), std::string::npos);  // written whole
  EXPECT_NE(text.find("TS=\"1710496807\" DT=\"15/03/2024\" TM=\"10:00:07\""), std::string::npos);
  // The stylesheet was copied beside the files and renders them.
  ASSERT_TRUE(fs::exists(panel_.root() / "History" / "AlarmLoggingSS.xsl"));
  const fs::path xsltproc = qztest::findProgram("xsltproc");
  // Only the rendering is skipped where the tool is absent; the checks of the file itself have
  // already run.
  if (!fs::exists(xsltproc)) GTEST_SKIP() << "xsltproc is not installed";
  const qztest::ProgramRun run = qztest::runProgram(xsltproc, {file.string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("<td>A&lt;B &amp; C's</td>"), std::string::npos);
  // Rendered output holds table rows and no record elements, so a count above zero would mean that
  // the source was copied through.
  EXPECT_EQ(CountRecords(run.out), 0);
  size_t rows = 0;
  for (size_t at = run.out.find("<tr>"); at != std::string::npos; at = run.out.find("<tr>", at + 1)) ++rows;
  EXPECT_EQ(rows, 403u);  // the title row and one per record
}

// A batch cut anywhere (power failure mid-write) is repaired on the next start of that day's file: the file
// is well-formed again and keeps every record that was written whole.
TEST_F(AlarmHistoryTest, FileCutInsideABatchIsRepairedOnTheNextStart) {
  {
    // The block ends the writer, and its destructor writes the six lines and the closing tag in
    // one batch.
    CAlarmHistoryWriter writer(Config());
    for (int32_t n = 0; n < 6; ++n) writer.AppendRecord(*Analog(n));
  }
  const fs::path file = Day("20240315");
  const std::string whole = Read(file);
  std::vector<size_t> starts;  // where each record line begins
  for (size_t at = whole.find("<AlarmRecord "); at != std::string::npos; at = whole.find("<AlarmRecord ", at + 1)) {
    starts.push_back(at);
  }
  ASSERT_EQ(starts.size(), 6u);
  struct Case {
    const char* name;
    size_t cut;
    int kept;
  };
  // Three whole lines come before starts[3], so the cuts there keep three records; starts[3] - 2
  // also takes away the third line's CR and LF. Cutting five bytes from the end leaves "</Alarm",
  // with all six records still whole.
  const std::vector<Case> cases = {
      {"inside a record", starts[3] + 40, 3},
      {"inside the first record", starts[0] + 5, 0},
      {"after a line end", starts[3], 3},
      {"a whole record without its line end", starts[3] - 2, 3},
      {"inside the closing tag", whole.size() - 5, 6},
      {"closing tag with a line end after it", whole.size(), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cut = whole.substr(0, c.cut);
    // White space after the tag is what an editor might leave. The repair must shorten the file so
    // that the tag is last again.
    if (c.cut == whole.size()) cut += "\r\n";
    Write(file, cut);
    CAlarmHistoryWriter writer(Config());
    ASSERT_TRUE(writer.StartHistoryFile());
    const std::string repaired = Read(file);
    EXPECT_EQ(Lint(file), "") << repaired.substr(repaired.size() > 300 ? repaired.size() - 300 : 0);
    const int expected = c.kept;
    EXPECT_EQ(CountRecords(repaired), expected);
    // The notice is expected only where a fragment was thrown away. A cut at a line end, or just
    // before one, loses no text, and the repair then adds only the line end and the closing tag.
    const bool lineCut = c.cut == starts[3] + 40 || c.cut == starts[0] + 5 || c.cut == whole.size() - 5;
    EXPECT_EQ(repaired.find("lost when the panel stopped") != std::string::npos, lineCut);
    EXPECT_EQ(repaired.substr(repaired.size() - 12), "</AlarmFile>");
    // The next batch lands before the closing tag and the file stays well-formed.
    writer.AppendRecord(*Analog(99));
    writer.Flush();
    EXPECT_EQ(Lint(file), "");
    EXPECT_EQ(CountRecords(Read(file)), expected + 1);
  }
}

// Old records are never written over: a damaged file too short to check keeps its bytes, and a batch lands
// after whatever the file ends with when that is not the closing tag.
TEST_F(AlarmHistoryTest, OldBytesAreNeverOverwritten) {
  const fs::path file = Day("20240315");
  // Ten bytes are fewer than the twelve of the closing tag, so the repair gives up and the header
  // is appended behind them. The record then goes in before the tag that ends this header.
  Write(file, "0123456789");
  {
    CAlarmHistoryWriter writer(Config());
    writer.AppendRecord(*Analog(1));
  }
  const std::string text = Read(file);
  EXPECT_EQ(text.rfind("0123456789<?xml version", 0), 0u);
  EXPECT_EQ(CountRecords(text), 1);
}

TEST_F(AlarmHistoryTest, UnopenableFileKeepsThePendingLinesAndReportsIt) {
  CAlarmHistoryWriter writer(Config());
  const fs::path file = Day("20240315");
  // The path exists but does not open as a file, so the repair step leaves it alone and the open
  // that follows reports the failure.
  fs::create_directories(file);  // a folder in the file's place: it cannot be opened
  for (int32_t n = 0; n < 3; ++n) writer.AppendRecord(*Analog(n));
  writer.Flush();
  EXPECT_GE(failures_, 1);
  EXPECT_GT(writer.PendingChars(), 0u);
  EXPECT_FALSE(writer.StartHistoryFile());
  // Kept within a bound while the failure lasts.
  for (int32_t n = 0; n < 2000; ++n) writer.AppendRecord(*Analog(n));
  // Each append beyond a full buffer tries another flush, which fails, so the text would grow
  // without end if the oldest lines were not dropped.
  EXPECT_LE(writer.PendingChars(), kMaxPendingChars);
  // Each of these lines has 208 characters and a two-character line end, 210 in all. An odd total
  // would mean that a line was cut in the middle.
  EXPECT_EQ(writer.PendingChars() % 2, 0u);
  // With the folder gone the same writer recovers by itself: the next flush creates the file and
  // writes all that was waiting.
  fs::remove(file);
  writer.Flush();
  EXPECT_EQ(writer.PendingChars(), 0u);
  EXPECT_EQ(Lint(file), "");
  const std::string text = Read(file);
  EXPECT_GT(CountRecords(text), 100);
  // The first record starts 16 characters after the legend's end tag begins: 14 for the tag and 2
  // for its line end. So what survived the dropping begins with a whole line.
  EXPECT_EQ(text.find("<AlarmRecord ", text.find("</AlarmLegend>")), text.find("</AlarmLegend>") + 16);
}

TEST_F(AlarmHistoryTest, PurgeKeepsTheConfiguredDaysAndTodayWhateverTheSetting) {
  const std::vector<std::string> days = {"20240306", "20240307", "20240308", "20240309", "20240310",
                                         "20240311", "20240312", "20240313", "20240314"};
  struct Case {
    int32_t keepDays;
    size_t firstKept;  // index into days of the oldest file that stays
  };
  // Today counts as one of the kept days: 7 on the 15th keeps the 9th and later, index 3. With 1
  // only today stays, hence index 9, past the end of the list. Zero and negative settings act as
  // 1.
  for (const Case c : {Case{7, 3}, Case{1, 9}, Case{0, 9}, Case{-5, 9}}) {
    SCOPED_TRACE(c.keepDays);
    // Written anew for each setting, since the round before has deleted some or all of them.
    for (const std::string& d : days) Write(Day(d), "old");
    Write(panel_.root() / "History" / "Document_20240301_000000.TXT", "other extension");
    CAlarmHistoryWriter writer(Config(c.keepDays));
    ASSERT_TRUE(writer.StartHistoryFile());
    for (size_t i = 0; i < days.size(); ++i) EXPECT_EQ(fs::exists(Day(days[i])), i >= c.firstKept) << days[i];
    EXPECT_TRUE(fs::exists(panel_.root() / "History" / "Document_20240301_000000.TXT"));
    // Today's file lives through every batch.
    writer.AppendRecord(*Analog(1));
    writer.Flush();
    writer.AppendRecord(*Analog(2));
    writer.Flush();
    EXPECT_EQ(CountRecords(Read(Day("20240315"))), 2);
    // Removed so that the next round starts a fresh file and its count is again 2.
    fs::remove(Day("20240315"));
  }
}

TEST_F(AlarmHistoryTest, MidnightStartsTheNewDaysFile) {
  CAlarmHistoryWriter writer(Config());
  ASSERT_TRUE(writer.StartHistoryFile());
  // One second past midnight. The same writer must pick the new name, because it works the name
  // out at each start and does not keep it.
  clock_.setWallClockNs((kMarch15 + 86400 + 1) * kSecond);
  ASSERT_TRUE(writer.StartHistoryFile());
  EXPECT_EQ(Lint(Day("20240316")), "");
  EXPECT_EQ(CountRecords(Read(Day("20240316"))), 0);
  EXPECT_TRUE(fs::exists(Day("20240315")));
}

TEST_F(AlarmHistoryTest, BufferFileIsMadeWhenMissingAndRestoredByTheNextWriter) {
  // The folder for the buffer file is made only here, as the other tests do not look at that file.
  fs::create_directories(panel_.root() / "Retain");
  std::vector<int32_t> dropped;
  {
    CAlarmHistoryWriter writer(Config());
    writer.SetSlotDroppedHandler([&](int32_t slot) { dropped.push_back(slot); });
    // Eleven records for ten slots: the last one pushes out the oldest, so one slot is reported as
    // dropped and tags 2 to 11 remain.
    for (int32_t n = 1; n <= 11; ++n) writer.AddRecord(Analog(n), n, nullptr);
  }
  EXPECT_EQ(dropped.size(), 1u);
  ASSERT_TRUE(fs::exists(panel_.root() / "Retain" / "ALARMBUF.TXT"));
  // The save goes through this temporary file, which must have been moved into place and not left
  // behind.
  EXPECT_FALSE(fs::exists(panel_.root() / "Retain" / "ALARMBUF_NEW.TXT"));
  CAlarmHistoryWriter again(Config());
  std::vector<int32_t> tags;
  int32_t tagId = -1;
  // The first call passes true to begin at the oldest record, the later ones false to go on from
  // there.
  for (const CAlarmRecord* r = again.NextRecord(&tagId, nullptr, true); r != nullptr;
       r = again.NextRecord(&tagId, nullptr, false)) {
    tags.push_back(tagId);
  }
  EXPECT_EQ(tags, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_TRUE(logged_.empty());
  // A list of another size ignores the file and says why.
  AlarmHistoryConfig bigger = Config();
  bigger.slotCount = 20;
  // The file was saved by a list of ten slots and this one has twenty, so loading is refused, the
  // list stays empty and the reason goes to the log.
  CAlarmHistoryWriter other(bigger);
  EXPECT_EQ(other.NextRecord(nullptr, nullptr, true), nullptr);
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("10 slots"), std::string::npos);
}

TEST_F(AlarmHistoryTest, WithoutAFolderThereAreNoFilesAndTheFailureIsReported) {
  AlarmHistoryConfig config = Config();
  config.folder.reset();
  CAlarmHistoryWriter writer(config);
  EXPECT_FALSE(writer.IsHistoryConfigured());
  EXPECT_FALSE(writer.StartHistoryFile());
  // Only StartHistoryFile reports. The constructor also finds no folder when it tries to copy the
  // stylesheet, but stays silent.
  EXPECT_EQ(failures_, 1);
  EXPECT_TRUE(writer.IsDiskSpaceLow());
}

}  // namespace
}  // namespace hmi
