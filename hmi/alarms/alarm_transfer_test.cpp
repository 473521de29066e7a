// The alarm records of remote clients: transfer records written from entries decode, field by field, with the
// independent struct reader of tools/projgen/alarm_transfer.py; every one of the 1848 bytes is written; the
// reader of client records takes the generator's records back byte for byte and refuses the damaged ones,
// naming the field. Definition records (864 bytes) built from a tag database decode with the same reader.
#include "hmi/alarms/alarm_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_definitions.h"
#include "hmi/alarms/alarm_group.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

// Runs the generator's alarm-transfer-dump command on the file and returns its output split at
// line ends, one JSON line for a record. A non-zero exit code is reported with the script's error
// output but does not stop the test. The callers therefore assert the number of lines before they
// index into them.
std::vector<std::string> PythonDump(const fs::path& file, bool definitions) {
  // With -B Python writes no bytecode cache, so a test run leaves nothing behind in the source
  // tree.
  std::vector<std::string> args = {"-B", (qztest::sourceDir() / "tools" / "projgen" / "gen_project.py").string(),
                                    "alarm-transfer-dump", file.string()};
  // Without this option the script takes the file as transfer records; the two layouts differ in
  // size, so the caller has to say which one the file holds.
  if (definitions) args.push_back("--definitions");
  const qztest::ProgramRun run = qztest::runProgram(qztest::findProgram("python3").string(), args);
  EXPECT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Binary mode keeps bytes of value 10 from being expanded to two on platforms that translate line
// ends. The stream closes on return, so the file is complete before the Python process opens it.
void WriteFile(const fs::path& file, const void* data, size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Reads the bytes untranslated, zeros included. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Four entries are written into a prefilled buffer, saved as one file and decoded by the Python
// script, whose JSON lines are compared as text. Key order, spacing and number format are
// therefore part of the expectation.
TEST(AlarmTransferRecordTest, EntriesWriteRecordsThatTheIndependentReaderDecodes) {
  // 300 units are more than the 255 that the expected line keeps, so both the point name and the
  // group name have to be cut.
  const std::u16string longName(300, u'n');
  std::vector<std::unique_ptr<CAlarmTransferEntry>> entries;
  // An event, an acknowledged level alarm, a bit alarm of a digital tag, texts longer than their fields and
  // characters outside code page 1252 (they become '?'; UTF-16 fields keep them).
  entries.push_back(std::make_unique<CAlarmTransferEntry>(u"", u"Demo", u"", 3, 0, -3, -1, u"Pump started", 0,
                                                          1700000000, 0.0, 0.0, 0.0, 0, 0, u""));
  entries.push_back(std::make_unique<CAlarmTransferEntry>(u"Tank_Level", u"Demo", u"Tank", 7, 0, 1, -1, u"operator",
                                                          20, 1700000100, 82.5, 80.0, 0.0, 1, 1700000100,
                                                          u"checked \u00e9\u20ac"));
  entries.push_back(std::make_unique<CAlarmTransferEntry>(u"Pump", u"Demo", u"Bit Alarm", 9, 5, 3, 0, u"Motor hot",
                                                          5, -2, 1.0, 0.0, 0.0, 0, 0, u""));
  entries.push_back(std::make_unique<CAlarmTransferEntry>(longName, u"\u03a9mega", longName, 11, 2, 2, -1,
                                                          std::u16string(300, u'\u03a9'), 1, 1, -1.5, 10.0, 50.25,
                                                          0, 0, std::u16string(256, u'c')));
  std::vector<AlarmTransferRecord> buffer(entries.size());
  // The fill makes unwritten bytes visible. It works only while no entry encodes to a 0xCC byte
  // itself: a level of 204, for instance, would be stored with one and fail the check below
  // although it was written.
  std::memset(buffer.data(), 0xCC, buffer.size() * sizeof(AlarmTransferRecord));
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]->Write(&buffer[i]), 0);
  // Every byte is written: nothing of the 0xCC fill is left (no field, no tail of a text field).
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
  for (size_t i = 0; i < buffer.size() * sizeof(AlarmTransferRecord); ++i) {
    // The running index is split for the message: index 1850 is reported as byte 2 of record 1,
    // since a record has 1848 bytes.
    ASSERT_NE(bytes[i], 0xCC) << "byte " << i % kAlarmTransferRecordSize << " of record " << i / kAlarmTransferRecordSize;
  }
  qztest::TempPanel dir;
  const fs::path file = dir.root() / "records.bin";
  WriteFile(file, buffer.data(), buffer.size() * sizeof(AlarmTransferRecord));
  const std::vector<std::string> lines = PythonDump(file, false);
  // This has to be a fatal check, because the lines are indexed right after it.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            R"({"pointName": "", "groupName": "", "projectId": "Demo", "type": 0, "level": -3, "bitNumber": -1, )"
            R"("tagId": 3, "text": "Pump started", "priority": 0, "timeStamp": 1700000000, "value": 0.0, )"
            R"("limit": 0.0, "target": 0.0, "comment": "", "acknowledged": 0, "ackTime": 0})");
  EXPECT_EQ(lines[1],
            R"({"pointName": "Tank_Level", "groupName": "Tank", "projectId": "Demo", "type": 0, "level": 1, )"
            R"("bitNumber": -1, "tagId": 7, "text": "operator", "priority": 20, "timeStamp": 1700000100, )"
            R"("value": 82.5, "limit": 80.0, "target": 0.0, "comment": "checked \u00e9\u20ac", "acknowledged": 1, )"
            R"("ackTime": 1700000100})");
  // Time stamp -2 has to come back negative, so the field is signed. Bit number 0 is a real bit
  // here, unlike the -1 of the entries that belong to no bit.
  EXPECT_EQ(lines[2],
            R"({"pointName": "Pump", "groupName": "Bit Alarm", "projectId": "Demo", "type": 5, "level": 3, )"
            R"("bitNumber": 0, "tagId": 9, "text": "Motor hot", "priority": 5, "timeStamp": -2, "value": 1.0, )"
            R"("limit": 0.0, "target": 0.0, "comment": "", "acknowledged": 0, "ackTime": 0})");
  const std::string n255(255, 'n'), o255 = [] {
    std::string s;
    for (int i = 0; i < 255; ++i) s += "\\u03a9";
    return s;
  }();
  // The same omega comes out as '?' in the project id but survives in the text, because only the
  // former is stored in the code page. The comment of 256 characters is one too long and loses
  // exactly its last.
  EXPECT_EQ(lines[3], "{\"pointName\": \"" + n255 + "\", \"groupName\": \"" + n255 +
                          "\", \"projectId\": \"?mega\", \"type\": 2, \"level\": 2, \"bitNumber\": -1, \"tagId\": 11, "
                          "\"text\": \"" + o255 + "\", \"priority\": 1, \"timeStamp\": 1, \"value\": -1.5, "
                          "\"limit\": 10.0, \"target\": 50.25, \"comment\": \"" + std::string(255, 'c') +
                          "\", \"acknowledged\": 0, \"ackTime\": 0}");
}

// The text has 254 units and then a pair, 256 in all, while 255 fit. Cutting at the limit would
// leave half a pair as the last unit, so the writer drops the whole character and the field ends
// after 254 units.
TEST(AlarmTransferRecordTest, ASurrogatePairIsNotSplitAtTheEndOfAField) {
  std::u16string text(254, u'a');
  text += u"\U0001F600";  // units 254 and 255: only one fits before the terminator
  AlarmTransferRecord record;
  CAlarmTransferEntry(u"", u"", u"", 0, 0, 0, -1, text, 0, 0, 0, 0, 0, 0, 0, u"").Write(&record);
  EXPECT_EQ(std::u16string(record.text), std::u16string(254, u'a'));
}

// The generator's records: the good ones read and written again give the same bytes, the damaged ones are
// refused with the field named.
TEST(AlarmTransferRecordTest, TheReaderTakesBackTheGeneratorsRecordsAndRefusesDamagedOnes) {
  const fs::path dir = QZ_ALARM_TRANSFER_DIR;
  int good = 0, bad = 0;
  for (const auto& item : fs::directory_iterator(dir)) {
    if (item.path().extension() != ".bin") continue;
    // Adds the sample's file name to the failures of this round; the directory is walked in no
    // fixed order, so a position would not identify the sample.
    SCOPED_TRACE(item.path().filename().string());
    const std::string data = ReadFile(item.path());
    // A sample consists of two files of the same name: the record in .bin and the verdict in
    // .expected, which begins with "ok" or names the field to be refused.
    std::string expected = ReadFile(fs::path(item.path()).replace_extension(".expected"));
    CAlarmTransferEntry fields;
    std::string error;
    const bool ok = ReadAlarmTransferRecord(data.data(), data.size(), &fields, &error);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    if (expected.rfind("ok\n", 0) == 0) {
      ++good;
      ASSERT_TRUE(ok) << error;
      AlarmTransferRecord again;
      fields.Write(&again);
      // The comparison covers the whole record, so the bytes behind the terminators of the text
      // fields have to be reproduced as well, not just the decoded values.
      EXPECT_EQ(std::memcmp(&again, data.data(), sizeof again), 0);
    } else {
      ++bad;
      EXPECT_FALSE(ok);
      // For "error level\n", 12 characters long, this takes 5 characters from position 6, which is
      // "level": the 7 taken off are the six of "error " and the line end.
      const std::string field = expected.substr(6, expected.size() - 7);  // "error <field>\n"
      // The added space makes the field name end there in the message, so "tag" would not be found
      // in a message about "tagId".
      EXPECT_NE(error.find(field + " "), std::string::npos) << error;
    }
  }
  // The exact counts keep the test from passing on an empty or partly generated folder; adding a
  // sample means changing them.
  EXPECT_EQ(good, 5);
  EXPECT_EQ(bad, 10);
  CAlarmTransferEntry fields;
  std::string error;
  // The size has to be checked before any field is read, since this buffer is far shorter than a
  // record.
  EXPECT_FALSE(ReadAlarmTransferRecord("x", 1, &fields, &error));
  EXPECT_NE(error.find("1 bytes, not 1848"), std::string::npos);
}

// Only a suffix at the very end of the name counts, so "A.x[1].x[12]" gives 12 and "Pump.x[3]z"
// gives -1. Valid bits run from 0 to 31. A name without a suffix gives 0, which is the same result
// as bit 0, while a malformed or too large number gives -1.
TEST(AlarmTransferRecordTest, BitNumbersOfPointNames) {
  const struct {
    const char16_t* name;
    int32_t bit;
  } cases[] = {{u"Pump.x[3]", 3}, {u"Pump.x[31]", 31}, {u"Pump", 0}, {u"A.x[1].x[12]", 12},
               {u"Pump.x[32]", -1}, {u"Pump.x[]", -1}, {u"Pump.x[3", -1}, {u"Pump.x[3]z", -1}, {u"Pump.x[-1]", -1},
               {u"Pump.x[07]", 7}, {u"Pump.x[123]", -1}};
  for (const auto& c : cases) EXPECT_EQ(BitNumberOfPointName(c.name), c.bit) << platform::toUtf8(c.name);
}

// ---- The definition list.

class AlarmDefinitionTest : public ::testing::Test {
 protected:
  // A failed load ends the set-up and the test body is then not run, but TearDown still is.
  void SetUp() override { ASSERT_TRUE(CStringTable::Load()); }
  // The definition list is shared by the whole process and is built only when there is none. Left
  // in place, it would turn the next test's build into a no-op.
  void TearDown() override {
    FreeAlarmDefinitions();
    CStringTable::Free();
  }
  // Adds an analog tag with the given alarm flags and returns a reference to it. Only a grouped
  // tag gets a group name and a group pointer. The reference stays usable after the move because
  // the tag itself is on the heap and only its owner changes.
  CTag& Add(std::u16string_view name, uint32_t flags, bool grouped) {
    auto tag = std::make_unique<CTag>(name);
    tag->SetDataType(kTagTypeAnalog);
    tag->SetAlarmFlags(flags);
    tag->EnsureAlarmRecords();
    if (grouped) {
      tag->SetAlarmGroupName(u"Tank");
      tag->SetAlarmGroup(&group_);
    }
    // The count before the insertion is the index the tag will get, provided that names arrive in
    // sorted order; that is why they start with A_ to E_.
    tag->SetId(database_.GetCount());  // names in database order: the id is the index
    CTag& ref = *tag;
    database_.InsertTag(std::move(tag));
    return ref;
  }
  // The tags hold plain pointers to this group. It is declared before the database so that it is
  // destroyed after it and outlives the tags.
  CAlarmGroup group_{u"Tank", 0, std::nullopt};
  CTagDatabase database_;
};

// Five tags give nine definitions: one for A_Level, four for B_Mixed, three for C_Other, one for
// D_Loose and none for E_Quiet. They are listed in tag order, so the indexes below follow from
// these counts.
TEST_F(AlarmDefinitionTest, TheListHoldsEveryAlarmOfEveryTagAndItsRecordsDecodeIndependently) {
  // Hi and HiHi only: one level definition that still carries all four levels' words and limits.
  CTag& level = Add(u"A_Level", 0x00C, true);
  level.SetAlarmLimitValue(kFieldLoLoLmt, 5.0);
  level.SetAlarmLimitValue(kFieldLoLmt, 10.0);
  level.SetAlarmLimitValue(kFieldHiLmt, 80.0);
  level.SetAlarmLimitValue(kFieldHiHiLmt, 95.5);
  // Level, percent deviation and bits 2 and 7.
  CTag& mixed = Add(u"B_Mixed", 0x831, true);
  mixed.SetAlarmLimitValue(kFieldMinLmtPercent, 3.0);
  mixed.SetAlarmLimitValue(kFieldMajLmtPercent, 6.0);
  mixed.EnsureBitAlarmRecord(2);
  mixed.EnsureBitAlarmRecord(7);
  // Value deviation, rate of change and a word alarm; then a tag without a group and a tag without alarms.
  CTag& other = Add(u"C_Other", 0x0C0 | 0x100 | 0x400, true);
  other.SetAlarmLimitValue(kFieldMinLmt, 1.0);
  other.SetAlarmLimitValue(kFieldMajLmt, 2.0);
  other.SetAlarmLimitValue(kFieldRoCLmt, 7.0);
  Add(u"D_Loose", 0x001, false);
  Add(u"E_Quiet", 0, true);
  // A translated-looking long state word: its first five bytes.
  group_.SetStateWord(1, u"ACKNOWLEDGED");

  EXPECT_EQ(GetAlarmDefinitions(), nullptr);
  // Without a list the result is 0 and the null destination does no harm, whatever count is asked
  // for.
  EXPECT_EQ(CopyAlarmDefinitions(nullptr, 10), 0);
  BuildAlarmDefinitions(database_, u"Demo Project");
  const AlarmDefinitionList* list = GetAlarmDefinitions();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 9u);
  // The second project name must not show up: the records checked below still carry "Demo
  // Project".
  BuildAlarmDefinitions(database_, u"again");  // once only
  EXPECT_EQ(GetAlarmDefinitions()->size(), 9u);

  // Three records more than the list holds, so that the second copy below has to stop at the end
  // of the list and not at the end of the buffer.
  std::vector<AlarmDefinitionRecord> records(12);
  std::memset(records.data(), 0xCC, records.size() * sizeof(AlarmDefinitionRecord));
  // The result is the smaller of the room given and the list's length: 3 of 9 here, 9 for room of
  // 12 on the next line. Both copies start at the first definition.
  EXPECT_EQ(CopyAlarmDefinitions(records.data(), 3), 3);
  EXPECT_EQ(CopyAlarmDefinitions(records.data(), 12), 9);
  const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
  for (size_t i = 0; i < 9 * sizeof(AlarmDefinitionRecord); ++i) ASSERT_NE(bytes[i], 0xCC) << i;
  qztest::TempPanel dir;
  const fs::path file = dir.root() / "definitions.bin";
  WriteFile(file, records.data(), 9 * sizeof(AlarmDefinitionRecord));
  const std::vector<std::string> lines = PythonDump(file, true);
  ASSERT_EQ(lines.size(), 9u);
  // "ACKNOWLEDGED", set on the group above, is cut to "ACKNO", while "EVENT" fills the five bytes
  // exactly.
  const std::string states = R"("states": ["ALRM", "ACKNO", "RTN", "EVENT"], "reserved": "00000000")";
  const std::string none = R"({"severity": 0, "word": "", "limit": 0.0})";
  // Puts a line together in the key order of the script's output: the head, the levels, the state
  // words and then the names. The index is printed on failure.
  auto expect = [&](size_t i, const std::string& head, const std::string& levels, const std::string& st,
                    const std::string& tail) {
    EXPECT_EQ(lines[i], "{" + head + ", \"levels\": [" + levels + "], " + st + ", " + tail + "}") << i;
  };
  // 9999 stands in the bit field of definitions that belong to no single bit. All four limits
  // appear although only Hi and HiHi are enabled.
  expect(0, R"("alarmType": 0, "bit": 9999, "tagId": 0)",
         R"({"severity": 500, "word": "LOLO", "limit": 5.0}, {"severity": 500, "word": "LO", "limit": 10.0}, )"
         R"({"severity": 500, "word": "HI", "limit": 80.0}, {"severity": 500, "word": "HIHI", "limit": 95.5})",
         states, R"("pointName": "A_Level", "groupText": "Tank", "projectId": "Demo Project")");
  // A deviation alarm has two limits, minor and major, so the last two of the four level entries
  // stay zero.
  expect(2, R"("alarmType": 2, "bit": 9999, "tagId": 1)",
         R"({"severity": 500, "word": "MIN%", "limit": 3.0}, {"severity": 500, "word": "MAJ%", "limit": 6.0}, )" +
             none + ", " + none,
         states, R"("pointName": "B_Mixed", "groupText": "Tank", "projectId": "Demo Project")");
  // The two bit definitions differ only in the bit number. Their group text is "Bit Alarm"
  // although the tag belongs to the group Tank.
  for (size_t i : {3u, 4u}) {
    expect(i, std::string(R"("alarmType": 5, "bit": )") + (i == 3 ? "2" : "7") + R"(, "tagId": 1)",
           R"({"severity": 500, "word": "BIT", "limit": 9999.0}, )" + none + ", " + none + ", " + none, states,
           R"("pointName": "B_Mixed", "groupText": "Bit Alarm", "projectId": "Demo Project")");
  }
  expect(5, R"("alarmType": 1, "bit": 9999, "tagId": 2)",
         R"({"severity": 500, "word": "MINV", "limit": 1.0}, {"severity": 500, "word": "MAJV", "limit": 2.0}, )" +
             none + ", " + none,
         states, R"("pointName": "C_Other", "groupText": "Tank", "projectId": "Demo Project")");
  expect(6, R"("alarmType": 3, "bit": 9999, "tagId": 2)",
         R"({"severity": 500, "word": "ROC", "limit": 7.0}, )" + none + ", " + none + ", " + none, states,
         R"("pointName": "C_Other", "groupText": "Tank", "projectId": "Demo Project")");
  // A word alarm has no limit of its own and carries 9999 there; its group text is "Word Alarm"
  // and not the tag's group.
  expect(7, R"("alarmType": 4, "bit": 9999, "tagId": 2)",
         R"({"severity": 500, "word": "WORD", "limit": 9999.0}, )" + none + ", " + none + ", " + none, states,
         R"("pointName": "C_Other", "groupText": "Word Alarm", "projectId": "Demo Project")");
  // No group: every entry and state word zero, the group text empty.
  expect(8, R"("alarmType": 0, "bit": 9999, "tagId": 3)", none + ", " + none + ", " + none + ", " + none,
         R"("states": ["", "", "", ""], "reserved": "00000000")",
         R"("pointName": "D_Loose", "groupText": "", "projectId": "Demo Project")");

  FreeAlarmDefinitions();
  EXPECT_EQ(GetAlarmDefinitions(), nullptr);
  // The buffer is valid and has room, so the 0 comes from the freed list alone.
  EXPECT_EQ(CopyAlarmDefinitions(records.data(), 12), 0);
}

}  // namespace
}  // namespace hmi
