// The tag file record: every record version and form of the generated tag files read back and compared
// with the generator's own dump, the refused records with their messages, the writer's round trip and the
// running totals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace tag_file_record_test {

namespace fs = std::filesystem;
using namespace hmi;

// Each sample folder under this build-time path holds a tag file and the generator's dump of it.
// The tests copy the tag file into the panel root and compare against the dump in place.
const fs::path kTagsDir = QZ_PROJGEN_TAGS_DIR;

// ---- The dump, line for line as tools/projgen/tags.py prints it -----------------------------------
std::string DumpText(const char16_t* text) {
  // A null pointer prints like an empty string, so a dump alone cannot tell the two apart.
  const std::u16string_view view(text ? text : u"");
  std::string out;
  for (size_t i = 0; i < view.size();) {
    // One code point may span two UTF-16 units. codePointAt reports the count here, and the loop
    // advances by it, so a surrogate pair is printed once as a single character.
    size_t units = 1;
    const char32_t cp = platform::codePointAt(view, i, &units);
    const char16_t unit = view[i];
    // The longest escape is a backslash, "u" and four hex digits: six characters plus the NUL,
    // which fits in eight.
    char escape[8];
    if (unit == u'\\') {
      // Doubling the backslash keeps a name that really contains the characters \x0a distinct from
      // one that contains a line feed.
      out += "\\\\";
    } else if (unit < 0x20 || unit == 0x7F) {
      // Escaping control characters also keeps every field on one line of the dump. The round-trip
      // test relies on that when it filters the dump line by line.
      std::snprintf(escape, sizeof escape, "\\x%02x", unsigned(unit));
      out += escape;
    } else if (units == 1 && unit >= 0xD800 && unit <= 0xDFFF) {
      // One unit in the surrogate range means an unpaired half, which has no valid UTF-8 form. It
      // is printed as its hex value instead.
      std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(unit));
      out += escape;
    } else {
      std::u16string one;
      platform::appendCodePoint(one, cp);
      platform::appendUtf8(out, one);
    }
    i += units;
  }
  return out;
}

std::string D(double x) {
  char buffer[40];
  // Seventeen significant digits identify a double exactly, so two dumps agree only if the values
  // do: 0.1 prints as 0.10000000000000001.
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

std::string Ds(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) out += (out.empty() ? "" : " ") + D(v);
  return out;
}

struct Header {
  int32_t version = 0;
  int32_t format = 0;
  int32_t count = 0;
};

// The order of the lines and their spelling are part of the comparison, since the result is
// matched as one string with the generator's file. A field added here must be added to the
// generator too.
std::string DumpTag(CTag& t, size_t index) {
  std::ostringstream o;
  o << "[tag " << index << "]\n";
  o << "name=" << DumpText(t.GetName()) << "\n";
  o << "description=" << DumpText(t.GetDescription()) << "\n";
  o << "data_type=" << t.GetDataType() << "\n";
  o << "integer=" << t.IsInteger() << "\n";
  o << "kind=" << t.GetKind() << "\n";
  o << "keeps_written=" << t.KeepsWrittenValue() << "\n";
  o << "indexed=" << t.IsIndexed() << "\n";
  o << "retentive=" << t.IsRetentive() << "\n";
  o << "published=" << t.IsPublished() << "\n";
  o << "script_object=" << t.IsScriptObject() << "\n";
  o << "address=" << DumpText(t.GetAddress()) << "\n";
  o << "log_group=" << DumpText(t.GetLogGroupName()) << "\n";
  o << "log_enabled=" << t.GetLogEnabled() << "\n";
  o << "alarm_group=" << DumpText(t.GetAlarmGroupName()) << "\n";
  o << "alarm_option=" << t.GetAlarmOption() << "\n";
  o << "alarm_flags=" << t.GetAlarmFlags() << "\n";
  // Only digital and analog tags are asked for a number; other types print 0 on the value line.
  const bool numeric = t.GetDataType() == kTagTypeDigital || t.GetDataType() == kTagTypeAnalog;
  o << "value=" << D(numeric ? t.GetValue(kFieldValue) : 0.0) << "\n";
  o << "initial_value=" << D(t.GetInitialValue()) << "\n";
  o << "conversion=" << t.GetConversionKind() << "\n";
  if (const CTagScaling* s = t.GetScaling()) {
    // The inverse pair comes before the forward pair, and each low or high pair lists the
    // engineering value before the raw one. The positions carry the meaning, as the dump has no
    // labels here.
    o << "scaling="
      << Ds({s->inverseOffset, s->inverseSlope, s->offset, s->slope, s->engLow, s->rawLow, s->engHigh, s->rawHigh})
      << "\n";
  } else {
    o << "scaling=none\n";
  }
  o << "log_deadband=" << D(t.GetLogDeadband()) << "\n";
  o << "alarm_records=" << t.GetAnalogAlarmCount() << "\n";
  const CTagAlarm* level = t.GetAlarmRecord(kAlarmClassLevel);
  // "none" marks a tag without a level alarm record, which is different from a record whose
  // deadband is 0.
  o << "alarm_deadband=" << (level ? D(level->GetDeadband()) : "none") << "\n";
  if (const CTagLevelLimits* l = t.GetLevelLimits()) {
    o << "level_limits=" << Ds({l->loLo, l->lo, l->hi, l->hiHi}) << "\n";
  } else {
    o << "level_limits=none\n";
  }
  if (const CTagDeviationLimits* d = t.GetDeviationLimits()) {
    o << "deviation_limits="
      << Ds({d->minorPercent, d->majorPercent, d->targetPercent, d->minorValue, d->majorValue, d->targetValue,
             d->rateOfChange})
      << "\n";
  } else {
    o << "deviation_limits=none\n";
  }
  o << "range=" << Ds({t.GetLowLimit(), t.GetHighLimit()}) << "\n";
  o << "text_length=" << t.GetStringLength() << "\n";
  // A tag that is not a text tag prints (null), while a text tag with empty text prints nothing
  // after the equals sign.
  o << "text=" << (t.GetDataType() == kTagTypeText ? DumpText(t.GetText()) : std::string("(null)")) << "\n";
  o << "status=" << t.GetStatus() << "\n";
  return o.str();
}

std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads a tag file the way the loader does (header, then one record per tag).
struct LoadResult {
  Header header;
  std::vector<std::unique_ptr<CTag>> tags;
  CTagReadTotals totals;
  bool ok = true;
  // Stays -1 while no record has been refused. The index counts from 0, but FormatTagRecordError
  // prints it counted from 1.
  int64_t failedRecord = -1;
  CTagRecordError error;
};

class TagFileRecordTest : public ::testing::Test {
 protected:
  // Copies `folder`'s tag file into the panel root; returns the panel path.
  std::u16string Place(const fs::path& folder) {
    // The binary name is tried first, so it wins in a folder that holds both forms. Overwriting
    // lets one test place several samples in turn under the same name.
    for (const char* name : {"Tags.bin", "Tags.txt"}) {
      if (fs::exists(folder / name)) {
        fs::copy_file(folder / name, panel_.root() / name, fs::copy_options::overwrite_existing);
        return u"\\" + platform::u16(name);
      }
    }
    // ADD_FAILURE records the failure and carries on, because the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    ADD_FAILURE() << "no tag file in " << folder;
    return u"";
  }

  LoadResult Load(const std::u16string& path, bool ioSimulated = false, bool normalise = false) {
    LoadResult r;
    CProjectFile file(path);
    EXPECT_TRUE(file.IsOpen());
    file.ReadInt(r.header.version);
    // Version 300 has no format byte in its header, so reading one there would shift the count and
    // every record after it. The format then stays 0.
    if (r.header.version >= 301) {
      uint8_t format = 0;
      if (file.ReadBytes(&format, 1)) r.header.format = format;
    }
    file.ReadInt(r.header.count);
    // A refused record clears r.ok, which ends the loop after that pass. Its tag is still
    // appended, so a failure at record 3 leaves four entries in tags.
    for (int32_t i = 0; i < r.header.count && r.ok; ++i) {
      auto tag = std::make_unique<CTag>();
      if (!tag->ReadRecord(file, r.header.format, ioSimulated, &r.totals, &r.error)) {
        r.ok = false;
        r.failedRecord = i;
      }
      // Clamping is left to the caller so that ordinary samples are dumped exactly as they were
      // read.
      if (normalise) tag->NormaliseKinds();
      r.tags.push_back(std::move(tag));
    }
    return r;
  }

  static std::string Dump(LoadResult& r) {
    std::ostringstream o;
    o << "version=" << r.header.version << "\ndescription_format=" << r.header.format << "\ncount=" << r.header.count
      << "\n";
    for (size_t i = 0; i < r.tags.size(); ++i) o << DumpTag(*r.tags[i], i);
    o << "totals published_name_chars=" << r.totals.publishedNameChars
      << " device_text_length=" << r.totals.deviceTextChars << " device_text_tags=" << r.totals.deviceTextTags
      << "\n";
    return o.str();
  }

  // GoogleTest builds a new fixture for each test, so files placed by one test are not seen by the
  // next. Paths that start with a backslash are looked up under this panel's root.
  qztest::TempPanel panel_;
};

// Every generated sample: each record version in both forms and both description formats, the file
// that mixes record versions, and out-of-range kinds and types once clamped.
TEST_F(TagFileRecordTest, EveryVersionAndFormReadsAsTheGeneratorDumpsIt) {
  std::vector<std::pair<std::string, std::string>> cases;  // (folder, dump file)
  for (int v = 300; v <= 304; ++v) {
    cases.push_back({"txt/V" + std::to_string(v), "Tags.dump"});
    cases.push_back({"bin/V" + std::to_string(v), "Tags.dump"});
    // The UTF-16 form needs the header's format byte, which version 300 lacks, so these samples
    // start at 301.
    if (v >= 301) cases.push_back({"bin-utf16/V" + std::to_string(v), "Tags.dump"});
  }
  cases.push_back({"mixed-bin", "Tags.dump"});
  cases.push_back({"mixed-txt", "Tags.dump"});
  cases.push_back({"clamp", "Tags.normalised.dump"});
  cases.push_back({"many-bin", "Tags.dump"});
  cases.push_back({"many-txt", "Tags.dump"});
  for (const auto& [folder, dumpName] : cases) {
    SCOPED_TRACE(folder);
    const std::u16string path = Place(kTagsDir / folder);
    // Only the "clamp" folder names another dump file, and that difference is what switches the
    // normalising on.
    LoadResult r = Load(path, false, dumpName != "Tags.dump");
    ASSERT_TRUE(r.ok) << platform::toUtf8(FormatTagRecordError(path, r.failedRecord, r.error));
    // Guards against a sample that has shrunk to almost nothing, where matching dumps would prove
    // little.
    ASSERT_GT(r.tags.size(), 2u);
    EXPECT_EQ(Dump(r), ReadFileText(kTagsDir / folder / dumpName));
    fs::remove(panel_.root() / fs::path(platform::toUtf8(path.substr(1))));
  }
}

// A text file whose last item ends the file, without a line end after it, reads whole.
TEST_F(TagFileRecordTest, TextFileWithoutFinalLineEndReadsWhole) {
  std::string text = ReadFileText(kTagsDir / "txt" / "V304" / "Tags.txt");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load opens it.
  std::ofstream(panel_.root() / "Tags.txt", std::ios::binary) << text;
  LoadResult r = Load(u"\\Tags.txt");
  ASSERT_TRUE(r.ok) << platform::toUtf8(FormatTagRecordError(u"Tags.txt", r.failedRecord, r.error));
  EXPECT_EQ(Dump(r), ReadFileText(kTagsDir / "txt" / "V304" / "Tags.dump"));
}

// Empty strings stored as the count 1 followed by their NUL.
TEST_F(TagFileRecordTest, EmptyStringsStoredWithTheirNulRead) {
  LoadResult r = Load(Place(kTagsDir / "empty-nul"));
  ASSERT_TRUE(r.ok) << platform::toUtf8(FormatTagRecordError(u"Tags.bin", r.failedRecord, r.error));
  EXPECT_EQ(Dump(r), ReadFileText(kTagsDir / "empty-nul" / "Tags.dump"));
}

// The numbers the record's rules give, checked directly (not only against the generator).
TEST_F(TagFileRecordTest, RulesOfTheRecordHoldForTheSampleTags) {
  LoadResult r = Load(Place(kTagsDir / "bin" / "V304"));
  ASSERT_TRUE(r.ok);
  // The match is exact and case-sensitive. An unknown name records a failure and yields the first
  // tag, so the checks that follow still have an object to work on; this needs at least one loaded
  // tag.
  auto find = [&](std::u16string_view name) -> CTag& {
    for (auto& t : r.tags)
      if (name == t->GetName()) return *t;
    ADD_FAILURE() << platform::toUtf8(name);
    return *r.tags.front();
  };
  const CTagScaling* s = find(u"Analog_Scaled").GetScaling();
  ASSERT_NE(s, nullptr);
  // The comparison has no tolerance: the reader must arrive at the very double that 100.0 / 4095.0
  // gives, about 0.02442.
  EXPECT_EQ(s->slope, 100.0 / 4095.0);
  EXPECT_EQ(s->offset, 0.0);
  EXPECT_EQ(find(u"Analog_Degenerate").GetConversionKind(), 0);
  EXPECT_EQ(std::u16string(find(u"Text_Short").GetText()), u"ABCDE");
  CTag& integer = find(u"Analog_Integer");
  EXPECT_TRUE(integer.IsInteger() && integer.KeepsWrittenValue());
  EXPECT_EQ(integer.GetKind(), kTagKindDevice);
  // Having alarm records does not imply level limits: this tag has four records and still returns
  // null here.
  EXPECT_EQ(find(u"Analog_MinorPct").GetLevelLimits(), nullptr);
  EXPECT_EQ(find(u"Analog_MinorPct").GetAnalogAlarmCount(), 4);
  EXPECT_EQ(find(u"Analog_Level").GetAnalogAlarmCount(), 1);
  EXPECT_EQ(find(u"Analog_Level").GetAlarmRecord(1), nullptr);
  CTag& ranged = find(u"Analog_Range");
  // The range error shows up only after a write, so the test sets a value outside the limits read
  // from the record.
  ranged.SetValue(150.0);
  EXPECT_TRUE(ranged.HasRangeError());
  EXPECT_EQ(find(u"Analog_Plain").GetLowLimit(), kTagRangeLowDefault);
  // Without simulated I/O, device tags and calculated tags both start without a value, while a
  // plain tag is good at once.
  EXPECT_EQ(find(u"Digital_Device").GetStatus(), kTagStatusNoValueYet);
  EXPECT_EQ(find(u"Analog_Calc").GetStatus(), kTagStatusNoValueYet);
  EXPECT_EQ(find(u"Analog_Plain").GetStatus(), kTagStatusGood);

  LoadResult simulated = Load(Place(kTagsDir / "bin" / "V304"), true);
  ASSERT_TRUE(simulated.ok);
  for (auto& t : simulated.tags) {
    // A memory tag with a non-empty address counts as calculated. Simulation makes device tags
    // good from the start but leaves these waiting for their first result.
    const bool calculated = t->GetKind() == kTagKindMemory && t->GetAddress()[0] != 0;
    EXPECT_EQ(t->GetStatus(), calculated ? kTagStatusNoValueYet : kTagStatusGood) << platform::toUtf8(t->GetName());
  }
}

// Records that cannot be used are refused with a message naming the file, the record, the field and the
// value.
TEST_F(TagFileRecordTest, DamagedRecordsAreRefusedWithFileRecordFieldAndValue) {
  struct Case {
    const char* fault;
    int64_t record;  // 0-based
    const char16_t* field;
    const char* inMessage;
  };
  const Case cases[] = {
      {"text-format", 0, u"text format", "record 1, field text format, value 2: the text format must be 0 or 1."},
      {"truncated", 2, u"engineering high", "record 3, field engineering high, value 0: the file ends inside"},
      {"oversize", 3, u"description", "record 4, field description, value \"\": the item is damaged"},
      {"text-length", 3, u"text length", "record 4, field text length, value -5: the text length must lie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::u16string path = Place(kTagsDir / "faults" / c.fault);
    // Starting from zero makes the process totals comparable with the totals of this single load,
    // which include the records accepted before the refused one.
    ResetProcessTagReadTotals();
    LoadResult r = Load(path);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.failedRecord, c.record);
    EXPECT_EQ(r.error.field, c.field);
    const std::string message = platform::toUtf8(FormatTagRecordError(u"\\Tags.bin", r.failedRecord, r.error));
    EXPECT_NE(message.find("The tag file \\Tags.bin cannot be loaded: "), std::string::npos) << message;
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    // The refused record adds nothing to the totals.
    EXPECT_EQ(GetProcessTagReadTotals().publishedNameChars, r.totals.publishedNameChars);
    fs::remove(panel_.root() / "Tags.bin");
  }
  // A '%' in the file name is text, not a format.
  CTagRecordError e{u"name%d", u"%s", 7231};
  // The field and the value carry '%' sequences as well, so all three inserted texts must come
  // through unchanged. Record index 0 prints as record 1.
  EXPECT_EQ(platform::toUtf8(FormatTagRecordError(u"\\P%s\\Tags.bin", 0, e)),
            "The tag file \\P%s\\Tags.bin cannot be loaded: record 1, field name%d, value %s: the file ends inside "
            "the record.");
}

// A record written by CTag::Write (version 301) reads back as the tag it came from, less the flags that
// version does not carry.
TEST_F(TagFileRecordTest, WrittenRecordsReadBackAsTheTagsTheyCameFrom) {
  LoadResult original = Load(Place(kTagsDir / "bin" / "V301"));
  ASSERT_TRUE(original.ok);
  {
    // The enclosing block ends the writer's life before Load opens the same file.
    CProjectFileWriter w(u"\\Written.txt", kOpenWrite | kOpenCreateAlways, 3);
    ASSERT_TRUE(w.IsOpen());
    w.WriteInt(301).WriteText(u"\r\n").WriteInt(int32_t(original.tags.size())).WriteText(u"\r\n");
    for (auto& t : original.tags) {
      t->Write(w);
      w.WriteText(u"\r\n");
    }
  }
  LoadResult back = Load(u"\\Written.txt");
  ASSERT_TRUE(back.ok) << platform::toUtf8(FormatTagRecordError(u"Written.txt", back.failedRecord, back.error));
  // Applied to both dumps, so only differences the written version can express are left to
  // compare.
  auto withoutUnwrittenFlags = [](std::string dump) {
    std::string out, line;
    std::istringstream in(dump);
    std::string previous;
    while (std::getline(in, line)) {
      // rfind with position 0 tests for a prefix. Skipped lines do not become the previous line.
      if (line.rfind("integer=", 0) == 0 || line.rfind("keeps_written=", 0) == 0 || line.rfind("indexed=", 0) == 0)
        continue;
      // A scaling switched off as degenerate is written with conversion 0 and so not read back.
      if (previous == "conversion=0" && line.rfind("scaling=", 0) == 0) line = "scaling=none";
      // The scaling rule above depends on DumpTag printing the scaling line directly after the
      // conversion line.
      previous = line;
      out += line + "\n";
    }
    return out;
  };
  // The dump includes the header, so the source sample must itself be version 301; any other would
  // differ in the version line.
  EXPECT_EQ(withoutUnwrittenFlags(Dump(back)), withoutUnwrittenFlags(Dump(original)));
}

// The totals of the process add up over every load; a published name counts its terminator.
TEST_F(TagFileRecordTest, ProcessTotalsAddUpOverLoads) {
  // These totals belong to the whole process, so loads made by earlier tests would otherwise be
  // counted in.
  ResetProcessTagReadTotals();
  LoadResult first = Load(Place(kTagsDir / "bin" / "V304"));
  // Reads the copy placed by the line above. Because both loads see the same file, every process
  // total must be exactly twice that of the first load.
  LoadResult second = Load(u"\\Tags.bin");
  ASSERT_TRUE(first.ok && second.ok);
  const CTagReadTotals process = GetProcessTagReadTotals();
  EXPECT_EQ(process.publishedNameChars, 2 * first.totals.publishedNameChars);
  EXPECT_EQ(process.deviceTextChars, 2 * first.totals.deviceTextChars);
  EXPECT_EQ(process.deviceTextTags, 2 * first.totals.deviceTextTags);
  EXPECT_EQ(first.totals.deviceTextTags, 2);  // Text_Device and KovVantorRestartProcessId
  // The two device text tags contribute their text lengths, 28 characters together.
  EXPECT_EQ(first.totals.deviceTextChars, 12 + 16);
}

}  // namespace tag_file_record_test
