// The project data lists: the files that tools/projgen/project_data.py writes (every kind, both string
// forms, list versions 1 and 2, a multi-list file) load into the state its dump describes; refused files
// name file, list, item, field and value; lists are found by name in any case; the word and bit texts mark
// their tags and give them their alarm records; the text display's and the lookup objects' views.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/project_data.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace project_data_test {

// The macro gives the samples' folder. The tests read tags.txt (one tag name per line), the folder
// project with its expected project.dump beside it, and faults.txt, whose lines name folders below
// faults, each with an expected.error and an expected.dump.
const std::filesystem::path kSamples = QZ_PROJECT_DATA_DIR;

// Binary mode keeps the line ends as stored, so dumps compare byte for byte. A file that cannot be
// opened gives an empty string rather than an error.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts with its own scratch panel root, tag database and project data. SetUp fills the
// tags first, because loading a list marks the tags it names; LoadFolder then copies samples below
// the root and loads them through the panel path. Members are destroyed in reverse order, so data_
// goes before the tags_ it was loaded against.
class ProjectDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
    // The factories are shared by the whole process, so whatever an earlier test registered is
    // dropped before this one is added; TearDown empties them again.
    ClearObjectFactories();
    RegisterObjectFactory(&CreateNewerGraphicObject);
    ClearObjectReadFailure();
    std::istringstream names(ReadText(kSamples / "tags.txt"));
    std::string name;
    // Blank lines are not skipped here, unlike in the loop over faults.txt: one would insert a tag
    // with an empty name.
    while (std::getline(names, name)) {
      auto tag = std::make_unique<CTag>(platform::fromUtf8(name));
      tag->SetDataType(kTagTypeAnalog);
      tag->SetKind(kTagKindMemory);
      tags_.InsertTag(std::move(tag));
    }
  }
  void TearDown() override { ClearObjectFactories(); }

  // Copies a folder of the samples below the scratch panel root and loads it; returns the reports.
  std::vector<std::u16string> LoadFolder(const std::filesystem::path& from) {
    const std::filesystem::path to = panel_.root() / "Project";
    // A test may call this several times, as the loop over the faults does; without the removal,
    // files of the folder before would be loaded again.
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
      // The fault folders keep their expected results beside the data files; these must not reach
      // the folder that Load reads.
      if (entry.path().extension() == ".dump" || entry.path().extension() == ".error") continue;
      std::filesystem::copy(entry.path(), to / entry.path().filename());
    }
    std::vector<std::u16string> reports;
    // The callback gets a view, so each report is stored as a string of its own that stays valid
    // after the load.
    data_.Load(u"\\Project\\", &tags_, [&](std::u16string_view text) { reports.emplace_back(text); });
    return reports;
  }

  qztest::TempPanel panel_;
  CTagDatabase tags_;
  CProjectData data_;
};

TEST_F(ProjectDataTest, EveryKindLoadsToTheGeneratorsDump) {
  const std::vector<std::u16string> reports = LoadFolder(kSamples / "project");
  EXPECT_TRUE(reports.empty()) << platform::toUtf8(reports.empty() ? u"" : reports[0]);
  EXPECT_EQ(data_.Dump(), ReadText(kSamples / "project.dump"));
}

TEST_F(ProjectDataTest, RefusedFilesNameTheirFaultAndKeepWhatCameBefore) {
  std::istringstream names(ReadText(kSamples / "faults.txt"));
  std::string name;
  int cases = 0;
  while (std::getline(names, name)) {
    if (name.empty()) continue;
    SCOPED_TRACE(name);
    ++cases;
    // Every case loads into the same data_, so the comparison with the case's own dump also shows
    // lists left over from the case before.
    const std::filesystem::path folder = kSamples / "faults" / name;
    const std::vector<std::u16string> reports = LoadFolder(folder);
    // Exactly one report per folder: a second one would mean that a single fault was reported
    // twice or that another file was refused too. The assertion also guards reports[0] below.
    ASSERT_EQ(reports.size(), 1u);
    // The expected file ends with a line feed that the report itself does not carry.
    EXPECT_EQ(platform::toUtf8(reports[0]) + "\n", ReadText(folder / "expected.error"));
    EXPECT_EQ(data_.Dump(), ReadText(folder / "expected.dump"));
  }
  // Without this count a missing or empty faults.txt would let the test pass with no case run.
  EXPECT_EQ(cases, 4);
}

TEST_F(ProjectDataTest, AnEmptyFolderLoadsNothingAndFindsNothing) {
  // The source folder has to exist, since the directory iterator throws on a missing one. Load
  // therefore sees an existing Project folder with no files in it.
  std::filesystem::create_directories(panel_.root() / "Nothing");
  LoadFolder(panel_.root() / "Nothing");
  EXPECT_FALSE(data_.IsLoaded());
  EXPECT_EQ(data_.GetTables(), nullptr);
  EXPECT_EQ(data_.FindByName(u"ALWord.wxt"), nullptr);
}

TEST_F(ProjectDataTest, ListsAreFoundByNameInAnyCaseAndByKind) {
  LoadFolder(kSamples / "project");
  ASSERT_TRUE(data_.IsLoaded());
  ASSERT_NE(data_.GetTables(), nullptr);
  for (std::u16string_view name : {u"ALWord.wxt", u"ALWORD.WXT", u"alword.wxt"}) {
    const CProjectDataList* list = data_.FindByName(name);
    ASSERT_NE(list, nullptr) << platform::toUtf8(name);
    // The list keeps the spelling of its file name, whichever spelling was searched for.
    EXPECT_EQ(list->name, u"ALWord.wxt");
    EXPECT_EQ(list->kind, kDataListWordTexts);
  }
  // The extension is part of the name, so the bare stem finds nothing.
  EXPECT_EQ(data_.FindByName(u"ALWord"), nullptr);
  // Each view answers only for the kinds it reads.
  ASSERT_NE(data_.FindLookupTable(u"states.IMD"), nullptr);
  EXPECT_EQ(data_.FindLookupTable(u"States.imd")->hideWhenNoRow, 1);
  EXPECT_NE(data_.FindLookupTable(u"speeds"), nullptr);  // a list of the multi-list file
  // The name does exist, as the lookup object view finds it below; the null comes from the list's
  // kind. The next line checks the same the other way round.
  EXPECT_EQ(data_.FindLookupTable(u"Objects.iid"), nullptr);
  EXPECT_EQ(data_.FindLookupObjectTable(u"States.imd"), nullptr);
  const CLookupObjectTable* objects = data_.FindLookupObjectTable(u"OBJECTS.IID");
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->clearWhenNoMatch, 1);
  EXPECT_EQ(objects->reportPosition, 1);
  LookupTableForValidation* conditions = data_.FindValidationTable(u"Conditions.tmd");
  ASSERT_NE(conditions, nullptr);
  EXPECT_EQ(conditions->kind, kDataListConditionStates);
  ASSERT_EQ(conditions->rowConditions.size(), 2u);
  EXPECT_EQ(std::u16string(conditions->rowConditions[0]->GetText()), u"Level>50");
}

TEST_F(ProjectDataTest, SortedListsAreSearchedExactly) {
  LoadFolder(kSamples / "project");
  const CLookupTable* states = data_.FindLookupTable(u"States.imd");
  ASSERT_NE(states, nullptr);
  // Values 2 twice (file order kept), 1.5, 3, 0 and the mark: every value is found, 2.5 is not.
  struct Case {
    double value;
    const char16_t* text;
  };
  for (const Case& c : {Case{3.0, u"Three"}, Case{1.5, u"One and a half"}, Case{0.0, u"Zero"},
                        Case{-2147483648.0, u"First mark"}}) {
    // FindSorted returns an index into the sorted rows, or a negative number when no row has
    // exactly this value.
    const int32_t found = states->FindSorted(c.value);
    ASSERT_GE(found, 0) << c.value;
    EXPECT_EQ(states->rows[size_t(found)]->pair.secondText, c.text);
  }
  EXPECT_LT(states->FindSorted(2.5), 0);
  // With two equal rows the search may land on either, so only a hit is required here.
  const int32_t two = states->FindSorted(2.0);
  ASSERT_GE(two, 0);
  // The mark, 0 and 1.5 sort below 2, so the two rows of value 2 stand at 3 and 4, still in file
  // order.
  EXPECT_EQ(states->rows[3]->pair.secondText, u"Two (first)");
  EXPECT_EQ(states->rows[4]->pair.secondText, u"Two (second)");
  const CLookupObjectTable* objects = data_.FindLookupObjectTable(u"Objects.iid");
  ASSERT_NE(objects, nullptr);
  EXPECT_EQ(objects->FindSorted(2.0), 3);
  EXPECT_EQ(objects->FindSorted(0.0), 0);
  EXPECT_LT(objects->FindSorted(0.5), 0);
}

TEST_F(ProjectDataTest, WordAndBitTextsMarkTheirTagsAndMakeTheirRecords) {
  LoadFolder(kSamples / "project");
  CTag* word = tags_.FindExact(u"Pump_State");
  ASSERT_NE(word, nullptr);
  EXPECT_NE(word->GetAlarmFlags() & kAlarmFlagWord, 0u);
  EXPECT_NE(word->GetAlarmRecord(kAlarmClassWord), nullptr);
  EXPECT_FALSE(word->HasBitAlarmTable());

  CTag* bits = tags_.FindExact(u"Alarm_Bits");
  ASSERT_NE(bits, nullptr);
  EXPECT_NE(bits->GetAlarmFlags() & kAlarmFlagBit, 0u);
  EXPECT_EQ(bits->GetAlarmFlags() & kAlarmFlagWord, 0u);
  ASSERT_TRUE(bits->HasBitAlarmTable());
  for (int32_t bit = 0; bit < kBitAlarmRecords; ++bit) {
    // A record must exist for bits 0 and 5 and for no other bit; the comparison checks presence
    // and absence in one go.
    EXPECT_EQ(bits->GetBitAlarmRecord(kAlarmClassBit, bit) != nullptr, bit == 0 || bit == 5) << bit;
  }
  // Bit 40 makes the table but no record.
  CTag* other = tags_.FindExact(u"Other_Bits");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->GetAlarmFlags() & kAlarmFlagBit, 0u);
  EXPECT_TRUE(other->HasBitAlarmTable());
  for (int32_t bit = 0; bit < kBitAlarmRecords; ++bit) EXPECT_EQ(other->GetBitAlarmRecord(kAlarmClassBit, bit), nullptr);
  // A tag no list names stays as it was.
  CTag* level = tags_.FindExact(u"Level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->GetAlarmFlags(), 0u);
  EXPECT_EQ(level->GetAlarmRecord(kAlarmClassWord), nullptr);

  // Every text of one tag: the one found, the equal ones before it, then those after it.
  const CProjectDataList* bitList = data_.FindByName(u"ALBit.bxt");
  ASSERT_NE(bitList, nullptr);
  std::vector<const CBitTextItem*> found = CProjectData::FindBitTexts(*bitList, u"Alarm_Bits");
  ASSERT_EQ(found.size(), 2u);
  // Bits 0 and 5 may come in either order, depending on which item the search hits first, so their
  // sum is compared. The pump texts below allow both orders too.
  EXPECT_EQ(found[0]->bit + found[1]->bit, 5);
  EXPECT_TRUE(CProjectData::FindBitTexts(*bitList, u"alarm_bits").empty());  // case-sensitive
  const CProjectDataList* wordList = data_.FindByName(u"ALWord.wxt");
  ASSERT_NE(wordList, nullptr);
  std::vector<const CWordTextItem*> pump = CProjectData::FindWordTexts(*wordList, u"Pump_State");
  ASSERT_EQ(pump.size(), 2u);
  EXPECT_EQ(pump[0]->alarmText + pump[1]->alarmText, pump[0]->value == 2.0 ? u"Pump trippedPump running"
                                                                             : u"Pump runningPump tripped");
  EXPECT_TRUE(CProjectData::FindWordTexts(*wordList, u"Nobody").empty());
}

// The search of every text of one key: with runs of equal names of every length at every place, the result
// is the found item, the equal ones before it nearest first, then those after it nearest first.
TEST_F(ProjectDataTest, FindTextCollectsEveryEqualNeighbourInOrder) {
  for (int before = 0; before < 5; ++before) {
    for (int run = 1; run < 6; ++run) {
      for (int after = 0; after < 5; ++after) {
        CProjectDataList list;
        list.kind = kDataListWordTexts;
        for (int i = 0; i < before; ++i) list.words.push_back({u"A" + std::u16string(1, char16_t(u'a' + i)), 0.0, u"", u""});
        for (int i = 0; i < run; ++i) list.words.push_back({u"M", double(i), u"", u""});
        for (int i = 0; i < after; ++i) list.words.push_back({u"Z" + std::u16string(1, char16_t(u'a' + i)), 0.0, u"", u""});
        std::vector<const CWordTextItem*> found = CProjectData::FindWordTexts(list, u"M");
        ASSERT_EQ(found.size(), size_t(run));
        // Which item of the run is hit depends on the list's length, so the expected order is
        // derived from the hit. In a run of 5 with item 2 hit first it is 2, 1, 0, 3, 4.
        const int first = int(found[0]->value);
        std::vector<int> expected;
        for (int k = first; k >= 0; --k) expected.push_back(k);
        for (int k = first + 1; k < run; ++k) expected.push_back(k);
        std::vector<int> got;
        for (const CWordTextItem* item : found) got.push_back(int(item->value));
        EXPECT_EQ(got, expected) << before << " " << run << " " << after;
      }
    }
  }
}

TEST(DataListNumberTest, ReadsTheNumberAsAtofDoes) {
  struct Case {
    const char16_t* text;
    double value;
  };
  // Reading stops at the first character that does not fit, and an exponent without digits is
  // dropped, so "1e+" is 1. The comma is no decimal point. Hexadecimal and "inf" give 0, unlike in
  // C99's atof.
  for (const Case& c : {Case{u"3", 3.0}, Case{u" \t-2.5", -2.5}, Case{u"+2abc", 2.0}, Case{u"1e3", 1000.0},
                        Case{u"1e", 1.0}, Case{u"1e+", 1.0}, Case{u".5", 0.5}, Case{u"5.", 5.0}, Case{u".", 0.0},
                        Case{u"abc", 0.0}, Case{u"", 0.0}, Case{u"0x10", 0.0}, Case{u"inf", 0.0},
                        Case{u"-2147483648", -2147483648.0}, Case{u"1,5", 1.0}}) {
    EXPECT_EQ(DataListNumber(c.text), c.value) << platform::toUtf8(c.text);
  }
  // Overflow gives an infinity with the sign of the text, not an error or 0.
  EXPECT_EQ(DataListNumber(u"1e999"), HUGE_VAL);
  EXPECT_EQ(DataListNumber(u"-1e999"), -HUGE_VAL);
}

}  // namespace project_data_test
}  // namespace hmi
