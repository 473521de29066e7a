// Animation records: reading every record version in the text, 8-bit binary and UTF-16 binary forms against
// the state that the independent generator (tools/projgen/animations.py) says a reader keeps, and the
// record's own operations (defaults, copies, ordering, input, refusals).
#include "hmi/panels/animation_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace animation_record_test {

const std::filesystem::path kSamples = QZ_ANIMATION_SAMPLES_DIR;

// Blank lines are dropped, and a file that cannot be opened gives an empty list instead of an
// error, so callers have to notice an empty result themselves.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Ends each line with a line feed, so a failed comparison of two joined dumps is printed by gtest
// as a line-by-line difference.
std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// One written form of a sample: the suffix completes the sample's name, the encoding is what the
// file is opened with, and the dump suffix names the expected state. Both binary forms share one
// dump, so the UTF-16 form must read to the same state as the 8-bit form, while the text form has
// a dump of its own.
struct Form {
  const char* suffix;
  uint32_t encoding;
  const char* dumpSuffix;
};
const Form kForms[] = {{".txt", kEncodingAnsi, ".txt.dump"},
                       {".bin", kEncodingAnsi, ".dump"},
                       {"-u16.bin", kEncodingUtf16, ".dump"}};

class AnimationRecordFiles : public ::testing::Test {
 protected:
  // Copies a file into the panel root and opens it.
  std::unique_ptr<CProjectFile> Open(const std::string& name, uint32_t encoding) {
    // Overwriting lets a test open the same sample twice in one panel root; without it the second
    // copy would throw.
    std::filesystem::copy_file(kSamples / name, panel_.root() / name,
                               std::filesystem::copy_options::overwrite_existing);
    return std::make_unique<CProjectFile>(u"\\" + platform::fromUtf8(name), kOpenRead | kOpenExisting, 3,
                                          encoding);
  }
  // Writes raw bytes as a binary file in the panel root and opens it.
  std::unique_ptr<CProjectFile> OpenBytes(const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line opens it for reading.
    std::ofstream(panel_.root() / "R.BIN", std::ios::binary) << bytes;
    return std::make_unique<CProjectFile>(u"\\R.BIN", kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  }

  qztest::TempPanel panel_;
};

TEST_F(AnimationRecordFiles, EverySampleReadsAsTheGeneratorSaysInEveryForm) {
  const std::vector<std::string> names = ReadLines(kSamples / "index.txt");
  // A missing or unreadable index gives no names, and the loop below would then pass without
  // reading a single record.
  ASSERT_GE(names.size(), 30u);
  int formsRead = 0;
  for (const std::string& name : names) {
    for (const Form& form : kForms) {
      // A sample need not exist in every form, so a missing one is skipped here and the count
      // after the loops makes sure that not too many were.
      if (!std::filesystem::exists(kSamples / (name + form.suffix))) continue;
      SCOPED_TRACE(name + form.suffix);
      auto file = Open(name + form.suffix, form.encoding);
      ASSERT_TRUE(file->IsOpen());
      CAnimationRecord record;
      record.Read(*file);
      EXPECT_EQ(Join(DescribeAnimationRecord(record)), Join(ReadLines(kSamples / (name + form.dumpSuffix))));
      ++formsRead;
    }
  }
  // With 30 samples in three forms the minimum is 90 reads, so a form that vanished from the
  // samples directory shows up here.
  EXPECT_GE(formsRead, 3 * 30);
}

// What each special sample must also report: the version gates of old records and the stops.
TEST_F(AnimationRecordFiles, OldRecordsKeepTheDefaultsOfLaterFields) {
  auto file = Open("touch_v300.bin", kEncodingAnsi);
  CAnimationRecord r;
  r.Read(*file);
  EXPECT_EQ(r.GetRecordVersion(), 300);
  // A record of an old version must count as complete: fields that it does not carry are not
  // reported as the stream having ended.
  EXPECT_EQ(r.ReadStop().stop, AnimationReadStop::kNone);
  const CAnimationData& d = r.data;
  EXPECT_FALSE(d.IsOn(kAnimArcMotion));
  EXPECT_EQ(d.blink.parts, 0);
  // Some of the expected values are not zero, such as these parts of 1 and the period of 1000, so
  // a reader that cleared the later fields would fail here.
  EXPECT_EQ(d.blink.fillPart, 1);
  EXPECT_EQ(d.blink.linePart, 1);
  EXPECT_FALSE(d.textDisplay.tableName.has_value());
  EXPECT_EQ(d.touchAction.scriptHost, 0);
  EXPECT_EQ(d.touchAction.alarmBrowser, 0);
  EXPECT_EQ(d.touchAction.quiet, 0);
  EXPECT_EQ(d.touchAction.period, 1000);
  EXPECT_EQ(d.alwaysRedraw, 0);
  EXPECT_TRUE(r.TakesInput());
}

TEST_F(AnimationRecordFiles, StopsNameTheKindFieldAndValue) {
  // An expected stop, and whether the file object is still good after it. In the rows below an
  // unknown encoding leaves the stream good, while a refused count leaves it bad.
  struct Case {
    const char* file;
    AnimationReadStop stop;
    int32_t kind;
    const char* field;
    int64_t value;
    bool streamGood;
  };
  const Case cases[] = {
      {"bad_encoding_prompt.bin", AnimationReadStop::kUnknownEncoding, kAnimValueDisplay, "entry prompt", 2, true},
      {"bad_encoding_text-u16.bin", AnimationReadStop::kUnknownEncoding, kAnimTextDisplay, "text", 5, true},
      {"negative_count.bin", AnimationReadStop::kBadCount, kAnimLineColor, "count", -1, false},
      {"huge_count.txt", AnimationReadStop::kBadCount, kAnimTextDisplay, "count", kMaxAnimationTableCount + 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The encoding follows from the file name: of these cases only the one with u16 in its name is
    // opened as UTF-16.
    auto file = Open(c.file, std::strstr(c.file, "u16") ? kEncodingUtf16 : kEncodingAnsi);
    CAnimationRecord r;
    r.Read(*file);
    EXPECT_EQ(r.ReadStop().stop, c.stop);
    EXPECT_EQ(r.ReadStop().kind, c.kind);
    // The field is a C string, so its characters are compared and not its address.
    EXPECT_STREQ(r.ReadStop().field, c.field);
    EXPECT_EQ(r.ReadStop().value, c.value);
    EXPECT_EQ(file->IsGood(), c.streamGood);
  }
}

// The int's four raw bytes in the host's order: on a little-endian machine 309, which is 0x135,
// becomes 35 01 00 00.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
// A string as the binary form stores it: a length that counts the closing zero, the characters,
// then the zero. Str("N") is therefore the length 2 and two bytes, and Str("") is the length 1 and
// a single zero byte.
std::string Str(const char* text) { return Le32(int32_t(std::strlen(text) + 1)) + std::string(text) + '\0'; }

TEST_F(AnimationRecordFiles, BadEncodingLeavesTheStreamRightAfterTheByte) {
  // Version 309, kind 12 on up to its encoding byte 7, then an int that the caller reads next.
  std::string bytes = Le32(309) + Le32(1000) + Str("N") + Le32(0) + Le32(42);
  // A kind that is off takes one zero int, so eleven of them bring the reader to kind 12.
  for (int k = 1; k < 12; ++k) bytes += Le32(0);
  // Kind 12 is on with the expression V, followed by two ints, the on and off texts and the
  // encoding byte 7. The reader must stop at that byte, with the marker 4711 directly behind it.
  bytes += Le32(1) + Str("V") + Le32(1) + Le32(0) + Str("on") + Str("off") + std::string(1, '\x07') + Le32(4711);
  auto file = OpenBytes(bytes);
  CAnimationRecord r;
  r.Read(*file);
  EXPECT_EQ(r.ReadStop().stop, AnimationReadStop::kUnknownEncoding);
  EXPECT_EQ(r.GetObjectId(), 42);
  // The width is still the default of 6, and the prompt whose encoding was refused stays without a
  // value.
  EXPECT_EQ(r.data.valueDisplay.width, 6);
  EXPECT_FALSE(r.data.valueDisplay.entryPrompt.has_value());
  int32_t next = 0;
  file->ReadInt(next);
  // The marker comes back whole only if the reader took exactly the one encoding byte; one byte
  // more or less would shift the int and give another number.
  EXPECT_EQ(next, 4711);
  EXPECT_TRUE(file->IsGood());
}

TEST_F(AnimationRecordFiles, CountLargerThanTheFileIsRefusedWithoutAllocating) {
  std::string bytes = Le32(311) + Le32(1000) + Str("") + Le32(0) + Le32(3);
  // Nine zero ints switch off kinds 1 to 9, so the next int belongs to kind 10, the fill colour
  // table.
  for (int k = 1; k < 10; ++k) bytes += Le32(0);
  // The table claims 1000000 entries, yet only 24 bytes follow, fewer than that many limits and
  // colours could fit in.
  bytes += Le32(1) + Str("C") + Le32(1) + Le32(1000000) + std::string(24, '\0');
  auto file = OpenBytes(bytes);
  CAnimationRecord r;
  r.Read(*file);
  EXPECT_EQ(r.ReadStop().stop, AnimationReadStop::kBadCount);
  EXPECT_EQ(r.ReadStop().value, 1000000);
  // The refused count appears in the stop but must not reach the record, where a later loop over
  // the table would trust it.
  EXPECT_EQ(r.data.fillColor.count, 0);
  EXPECT_TRUE(r.data.fillColor.limits.empty());
  EXPECT_FALSE(file->IsGood());
}

TEST_F(AnimationRecordFiles, TruncatedRecordReportsWhereTheStreamEnded) {
  std::string bytes = Le32(311) + Le32(1000) + Str("") + Le32(0) + Le32(3) + Le32(0) + Le32(1) + Str("X") +
                      Le32(5);  // kind 2: distance, then the file ends
  auto file = OpenBytes(bytes);
  CAnimationRecord r;
  r.Read(*file);
  EXPECT_EQ(r.ReadStop().stop, AnimationReadStop::kStreamEnded);
  EXPECT_EQ(r.ReadStop().kind, kAnimHorizontalMove);
  // The distance was complete and is kept, so the stop names the next field, the first one that
  // could not be read.
  EXPECT_STREQ(r.ReadStop().field, "minimum");
  EXPECT_EQ(r.data.horizontalMove.distance, 5);
}

TEST(AnimationRecord, NewRecordHasTheDefaults) {
  CAnimationRecord r(77);
  EXPECT_EQ(r.GetObjectId(), 77);
  EXPECT_EQ(r.inputOrder, 1000);
  EXPECT_FALSE(r.name.has_value());
  const CAnimationData& d = r.data;
  for (int32_t kind = 1; kind <= kAnimationKindCount; ++kind) {
    EXPECT_FALSE(d.IsOn(kind)) << kind;
    // An expression that was never given a text returns null rather than an empty string, so
    // callers have to test the pointer.
    EXPECT_EQ(d.Expression(kind).GetText(), nullptr) << kind;
  }
  EXPECT_EQ(d.rotation.angleAtMaximum, 360.0);
  EXPECT_EQ(d.rotation.maximum, 100.0);
  EXPECT_EQ(d.verticalFill.anchor, 2);
  EXPECT_EQ(d.horizontalFill.anchor, 0);
  EXPECT_EQ(d.height.anchor, 2);
  EXPECT_EQ(d.height.barColor, 0x00FF00);
  EXPECT_EQ(d.width.anchor, 0);
  EXPECT_EQ(d.valueDisplay.width, 6);
  EXPECT_EQ(d.valueDisplay.entry, 1);
  EXPECT_EQ(d.valueDisplay.entryMinimum, -100000.0);
  EXPECT_EQ(d.valueDisplay.entryMaximum, 100000.0);
  EXPECT_EQ(d.blink.color, 0x00FF00);
  EXPECT_EQ(d.touchAction.period, 1000);
  EXPECT_EQ(d.arcMotion.angleAtMaximum, 180.0);
  EXPECT_EQ(d.touchScript, nullptr);
  EXPECT_FALSE(r.TakesInput());
  EXPECT_STREQ(AnimationKindName(kAnimArcMotion), "arc motion");
  // A number that belongs to no kind gives a question mark and not null, so the name can be
  // printed without a test.
  EXPECT_STREQ(AnimationKindName(20), "?");
}

TEST(AnimationRecord, CloneIsADeepCopy) {
  CAnimationRecord r(5);
  r.name = u"Pump";
  r.inputOrder = 3;
  r.data.firstWord = 17;
  r.data.alwaysRedraw = 1;
  r.data.SetOn(kAnimFillColor, true);
  r.data.Expression(kAnimFillColor).SetText(u"T1");
  r.data.Expression(kAnimFillColor).SetFlag(4);
  r.data.fillColor = {1, 2, {1.0, 2.0}, {0xFF, 0xFF00}};
  // The second text is missing, not empty, and the copy has to keep that difference.
  r.data.textDisplay.texts = {u"a", std::nullopt};
  r.data.touchScript = MakeLineScript(u"Touch", u"x=1", 4, 250, 1, nullptr, 1);

  std::unique_ptr<CAnimationRecord> copy = r.Clone();
  // From here on only the original changes. Storage shared between the two records would show up
  // as a changed value in the copy.
  r.name = u"Changed";
  r.data.fillColor.limits[0] = 99.0;
  r.data.Expression(kAnimFillColor).SetText(u"T2");
  // The original gives up its script before the copy's script is read, so the copy must hold one
  // that does not depend on the original.
  r.data.touchScript.reset();

  EXPECT_EQ(*copy->name, u"Pump");
  EXPECT_EQ(copy->inputOrder, 3);
  EXPECT_EQ(copy->GetObjectId(), 5);
  EXPECT_EQ(copy->data.firstWord, 17);
  EXPECT_EQ(copy->data.alwaysRedraw, 1);
  EXPECT_TRUE(copy->data.IsOn(kAnimFillColor));
  EXPECT_EQ(std::u16string(copy->data.Expression(kAnimFillColor).GetText()), u"T1");
  EXPECT_EQ(copy->data.Expression(kAnimFillColor).GetFlag(), 4);
  EXPECT_EQ(copy->data.fillColor.limits[0], 1.0);
  EXPECT_EQ(copy->data.fillColor.colors[1], 0xFF00);
  ASSERT_EQ(copy->data.textDisplay.texts.size(), 2u);
  EXPECT_FALSE(copy->data.textDisplay.texts[1].has_value());
  ASSERT_NE(copy->data.touchScript, nullptr);
  EXPECT_EQ(copy->data.touchScript->GetText(), u"x=1");
  EXPECT_EQ(copy->data.touchScript->GetPeriod(), 250);
}

// Order and equality follow different rules: two records with the same object id are not less than
// each other, yet IsEqual is true only for the very same object.
TEST(AnimationRecord, SortsByObjectIdAndMatchesOnlyItself) {
  CAnimationRecord a(1), b(2), sameId(1);
  EXPECT_TRUE(a.IsLess(b));
  EXPECT_FALSE(b.IsLess(a));
  EXPECT_FALSE(a.IsLess(sameId));
  EXPECT_TRUE(a.IsEqual(a));
  EXPECT_FALSE(a.IsEqual(sameId));
  CSortedArray set(0, 0, 0);
  // The larger id goes in first, so finding a at index 0 proves that the array sorts and does not
  // keep the order of insertion.
  set.Insert(&b);
  set.Insert(&a);
  EXPECT_EQ(set.GetAt(0), &a);
}

TEST(AnimationRecord, TakesInputAndTheExclusionRules) {
  struct Case {
    std::vector<int32_t> on;
    int entry;
    bool takesInput;
    std::vector<int32_t> onAfter;
    int entryAfter;
  };
  // In the first row a position kind switches touch action and rotation off and clears the entry
  // flag, while the value display stays on. In the fourth row the value display wins over the text
  // display and keeps its entry flag.
  const Case cases[] = {
      {{kAnimVerticalPosition, kAnimTouchAction, kAnimValueDisplay, kAnimRotation}, 1, true,
       {kAnimVerticalPosition, kAnimValueDisplay}, 0},
      {{kAnimHorizontalPosition}, 1, true, {kAnimHorizontalPosition}, 0},
      {{kAnimTouchAction, kAnimValueDisplay}, 1, true, {kAnimTouchAction, kAnimValueDisplay}, 0},
      {{kAnimValueDisplay, kAnimTextDisplay}, 1, true, {kAnimValueDisplay}, 1},
      {{kAnimValueDisplay}, 0, false, {kAnimValueDisplay}, 0},
      {{kAnimTextDisplay}, 1, false, {kAnimTextDisplay}, 0},
      {{kAnimBlink, kAnimVisibility}, 0, false, {kAnimBlink, kAnimVisibility}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    CAnimationRecord r(1);
    for (int32_t kind : cases[i].on) r.data.SetOn(kind, true);
    r.data.valueDisplay.entry = uint8_t(cases[i].entry);
    // The rules run before TakesInput is asked, so the expected answers describe the record after
    // the exclusions. The first row still takes input although its entry flag was cleared.
    r.ApplyExclusionRules();
    EXPECT_EQ(r.TakesInput(), cases[i].takesInput);
    std::vector<int32_t> onAfter;
    for (int32_t kind = 1; kind <= kAnimationKindCount; ++kind)
      if (r.data.IsOn(kind)) onAfter.push_back(kind);
    std::vector<int32_t> expected = cases[i].onAfter;
    // The kinds that are on are collected in ascending number, so the expected list is sorted to
    // match whatever order the row names them in.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(onAfter, expected);
    EXPECT_EQ(r.data.valueDisplay.entry, cases[i].entryAfter);
  }
}

}  // namespace animation_record_test
}  // namespace hmi
