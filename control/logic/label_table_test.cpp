// The label table: its run-file section read from files written by the Python generator (tools/runfile,
// written from the format tables independently of this reader), the one-label sections of run-mode edits,
// and the slot operations that the loaders and the interpreter use.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "control/base/error_record.h"
#include "control/base/heaps.h"
#include "control/logic/label_table.h"
#include "control/logic/program_store.h"
#include "control/runfile/versioned_ipstream.h"
#include "ipc/wire/pstream.h"
#include "platform/text/utf.h"

namespace control {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kNone = -1;

// ---- Generated run files --------------------------------------------------------------------------------

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The generator's files, written at build time (store.cmake): the label group of its negative fixtures
// with their listing, and the table of testdata/label_kinds.json, every label kind the loader gives
// meaning to, with lower-case names and a later MAIN that replaces the earlier one.
class GeneratedFiles {
 public:
  static const GeneratedFiles& Get() {
    static const GeneratedFiles files;
    return files;
  }
  fs::path Fixture(const std::string& name) const { return dir_ / "labels" / (name + ".run"); }
  fs::path Listing() const { return dir_ / "labels" / "fixtures.json"; }
  fs::path AllKinds() const { return dir_ / "kinds" / "qzControl.run"; }
  const std::string& Failure() const { return failure_; }

 private:
  GeneratedFiles() {
    if (!fs::is_regular_file(dir_ / "stamp")) failure_ = "the generated files are missing: " + dir_.string();
  }

  fs::path dir_ = QZ_LABEL_TABLE_FILES_DIR;
  std::string failure_;
};

// A program store's label table, loaded from section 3 of a run file as the loader reads it (bounded by
// the section's size in the directory).
class LabelFile : public ::testing::Test {
 protected:
  void Load(const fs::path& file) {
    image_ = ReadFile(file);
    ASSERT_FALSE(image_.empty()) << file;
    VersionedIpstream stream(image_.data(), image_.size(), kRunFileVersion, kRunFileMagic);
    const int64_t size = stream.SectionSize(kSectionLabels);
    ASSERT_GT(size, 0);
    ASSERT_EQ(stream.SeekSection(kSectionLabels), 0);
    Table().Load(stream, size);
  }
  LabelTable& Table() { return store_.GetLabelTable(); }
  const ErrorRecord& Error() { return Table().GetErrorRecord(); }

  ProgramStore store_;
  std::vector<uint8_t> image_;
};

// ---- Malformed sections: one case per generator fixture -------------------------------------------------

struct FixtureCase {
  const char* name;
  uint32_t module;  // 0: the section loads
  int32_t code;
  const char16_t* text;
  int32_t argument1;
  int32_t argument2;
  int32_t firstUnresolved;  // for sections that load: the slot no rung claims
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

const FixtureCase kFixtureCases[] = {
    {"label-bad-start", kModuleLabelTable, 50, u"LabelTable: No SOLT", 0xFE30, kNone, kNone},
    {"label-unknown-type", kModuleLabelTable, 51, u"Invalid Label Type", 12, 1, kNone},
    {"label-bad-eol", kModuleLabelTable, 52, u"Missing EOL", 0xFF33, 1, kNone},
    {"label-missing-eol", kModuleLabelTable, 52, u"Missing EOL", 1, 0, kNone},
    {"label-missing-end", kModuleLabelTable, 85, u"Stream Error", kNone, kNone, kNone},
    {"label-long-name", kModuleLabelTable, 85, u"Stream Error", 0, kNone, kNone},
    {"label-unplaced", 0, 0, u"", kNone, kNone, 2},
};

class LabelFixture : public LabelFile, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(LabelFixture, IsRefusedWithItsCodeAndArguments) {
  const FixtureCase& c = GetParam();
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  Load(files.Fixture(c.name));
  if (c.module == 0) {
    ASSERT_FALSE(Error().IsSet()) << Error().code;
    // The fixture's two rungs carry Start and End; placed as the ladder reader places them, one slot stays
    // without an address.
    ASSERT_TRUE(Table().SetLabelAddress(static_cast<uint32_t>(Table().GetStartLabel()), 0x1000));
    ASSERT_TRUE(Table().SetLabelAddress(static_cast<uint32_t>(Table().GetEndLabel()), 0x2000));
    EXPECT_FALSE(Table().AllResolved());
    EXPECT_EQ(Table().FirstUnresolved(), c.firstUnresolved);
    return;
  }
  ASSERT_TRUE(Error().IsSet());
  EXPECT_EQ(Error().module, c.module);
  EXPECT_EQ(Error().code, c.code);
  EXPECT_EQ(Error().argument1, c.argument1);
  EXPECT_EQ(Error().argument2, c.argument2);
  EXPECT_NE(Error().line, 0u);
  const std::u16string expected = u"Exception-" + std::u16string(c.text) + u" [3002:" +
                                  platform::fromUtf8(std::to_string(Error().line)) + u"]";
  EXPECT_EQ(Error().Message(), expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LabelFixture, ::testing::ValuesIn(kFixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// Every label fixture of the generator has a case above, with the code and arguments it announces.
TEST(LabelFixtureList, CoversEveryLabelFixtureOfTheGenerator) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  const std::vector<uint8_t> bytes = ReadFile(files.Listing());
  const std::string listing(bytes.begin(), bytes.end());
  size_t listed = 0;
  for (size_t at = listing.find("\"name\""); at != std::string::npos; at = listing.find("\"name\"", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, std::size(kFixtureCases));
  for (const FixtureCase& c : kFixtureCases) {
    const size_t at = listing.find("\"" + std::string(c.name) + "\"");
    ASSERT_NE(at, std::string::npos) << c.name;
    if (c.module == 0) continue;
    const std::string entry = listing.substr(at, listing.find('}', at) - at);
    EXPECT_NE(entry.find("\"code\": " + std::to_string(c.code) + ","), std::string::npos) << entry;
    const std::string arg1 = c.argument1 == kNone ? "null" : std::to_string(c.argument1);
    const std::string arg2 = c.argument2 == kNone ? "null" : std::to_string(c.argument2);
    EXPECT_NE(entry.find("\"argument\": " + arg1 + ","), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"argument2\": " + arg2), std::string::npos) << entry;
  }
}

// Every label kind: program-structure names in any case, the ErrorHandler of type 33, a later MAIN that
// replaces an earlier one, names that mark nothing, and every type without meaning of its own.
TEST_F(LabelFile, GeneratedTableSetsTheMarkedIds) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  Load(files.AllKinds());
  ASSERT_FALSE(Error().IsSet()) << Error().code;
  EXPECT_EQ(Table().GetLabelCount(), 13u);
  EXPECT_EQ(Table().GetStartLabel(), 0);
  EXPECT_EQ(Table().GetEndLabel(), 1);
  EXPECT_EQ(Table().GetPEndLabel(), 2);
  EXPECT_EQ(Table().GetErrorHandlerLabel(), 4);
  EXPECT_EQ(Table().GetMainLabel(), 11);
  EXPECT_EQ(Table().GetFbdMainLabel(), 6);
  for (uint32_t id = 0; id < 13; ++id) {
    ASSERT_NE(Table().GetLabelSlot(id), nullptr);
    EXPECT_EQ(*Table().GetLabelSlot(id), 0u);
  }
  EXPECT_EQ(Table().GetLabelSlot(13), nullptr);
  EXPECT_EQ(Table().FirstUnresolved(), 0);
}

// ---- Sections built here --------------------------------------------------------------------------------

// The bytes of a label section as the run file's stream holds them: u16 words, strings as a u32 count
// and 8-bit characters.
class SectionBytes {
 public:
  SectionBytes& U16(uint32_t v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  SectionBytes& Text(const std::string& s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(n >> (8 * i)));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  SectionBytes& Entry(uint32_t id, uint32_t type, const std::string& name, uint32_t eol = kLabelEntryEnd) {
    return U16(id).U16(type).Text(name).U16(0).U16(eol);
  }
  SectionBytes& Head(uint32_t count, uint32_t start = kLabelSectionStart) { return U16(start).U16(1).U16(count); }
  SectionBytes& End() { return U16(kLabelSectionEnd); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

class LabelSection : public ::testing::Test {
 protected:
  void Load(const SectionBytes& s) {
    MemStreamBuf buffer(s.Bytes().data(), s.Bytes().size());
    ipstream stream(&buffer);
    Table().Load(stream);
  }
  int32_t Append(const SectionBytes& s) {
    MemStreamBuf buffer(s.Bytes().data(), s.Bytes().size());
    ipstream stream(&buffer);
    return Table().AppendLabel(stream);
  }
  LabelTable& Table() { return store_.GetLabelTable(); }
  const ErrorRecord& Error() { return Table().GetErrorRecord(); }

  ProgramStore store_;
};

// Types in and outside the table of label types, at load.
TEST_F(LabelSection, LoadAcceptsExactlyTheLabelTypes) {
  for (uint32_t type = 0; type <= 0xFFFF; type = type < 64 ? type + 1 : type * 2 + 1) {
    const bool known = type == 9 || type == 10 || type == 11 || type == 23 || type == 28 || type == 29 ||
                       type == 33 || type == 34 || type == 35;
    Load(SectionBytes().Head(2).Entry(0, 10, "Start").Entry(1, type, "X").End());
    EXPECT_EQ(Error().IsSet() != 0, !known) << "type " << type;
    if (!known) {
      EXPECT_EQ(Error().code, 51);
      EXPECT_EQ(Error().argument1, static_cast<int32_t>(type));
      EXPECT_EQ(Error().argument2, 1);
      EXPECT_EQ(Table().GetStartLabel(), 0) << "entries read before the error stay";
    }
  }
}

TEST_F(LabelSection, EmptyTableIsResolved) {
  Load(SectionBytes().Head(0).Entry(0, 10, "Start").End());
  ASSERT_FALSE(Error().IsSet());
  EXPECT_EQ(Table().GetLabelCount(), 0u);
  EXPECT_TRUE(Table().AllResolved());
  // The id is kept although it has no slot; the entry resolution then finds no slot for it.
  EXPECT_EQ(Table().GetStartLabel(), 0);
  EXPECT_EQ(Table().GetLabelSlot(0), nullptr);
}

TEST_F(LabelSection, IdsOutsideTheSlotsNeverGetAnAddress) {
  Load(SectionBytes().Head(2).Entry(0, 9, "A").Entry(0x1234, 10, "End").End());
  ASSERT_FALSE(Error().IsSet());
  EXPECT_EQ(Table().GetEndLabel(), 0x1234);
  EXPECT_FALSE(Table().SetLabelAddress(0x1234, 0x1000));
  EXPECT_EQ(Table().GetLabelSlot(0x1234), nullptr);
}

// A second load describes the whole table again: no slot address and no marked id of the first stays.
TEST_F(LabelSection, LoadStartsFromAnEmptyTable) {
  Load(SectionBytes().Head(3).Entry(0, 10, "Start").Entry(2, 29, "MAIN").End());
  ASSERT_TRUE(Table().SetLabelAddress(0, 0x1000));
  Load(SectionBytes().Head(2).Entry(1, 10, "Start").End());
  ASSERT_FALSE(Error().IsSet());
  EXPECT_EQ(Table().GetStartLabel(), 1);
  EXPECT_EQ(Table().GetMainLabel(), -1);
  EXPECT_EQ(*Table().GetLabelSlot(0), 0u);
}

// Without the section's size the reader stops at the end of the data with a stream error, never in a loop.
TEST_F(LabelSection, DataEndingInsideTheSectionIsAStreamError) {
  const SectionBytes whole = SectionBytes().Head(2).Entry(0, 10, "Start").Entry(1, 10, "End").End();
  for (size_t cut = 6; cut < whole.Bytes().size(); ++cut) {
    std::vector<uint8_t> bytes(whole.Bytes().begin(), whole.Bytes().begin() + static_cast<ptrdiff_t>(cut));
    MemStreamBuf buffer(bytes.data(), bytes.size());
    ipstream stream(&buffer);
    Table().Load(stream);
    EXPECT_EQ(Error().code, LabelError::kStreamError) << "cut at " << cut;
  }
}

// ---- Run-mode appends -----------------------------------------------------------------------------------

struct AppendCase {
  const char* name;
  SectionBytes section;
  int32_t code;  // 0: appended
  int32_t argument1;
  int32_t argument2;
  uint32_t line;
  int32_t errorHandler;  // the ErrorHandler id afterwards
};
void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

// Appends to a table of two labels (next free id 2) whose ErrorHandler is id 1.
std::vector<AppendCase> AppendCases() {
  auto one = [](uint32_t id, uint32_t type, const char* name) {
    return SectionBytes().Head(1).Entry(id, type, name).End();
  };
  return {
      {"plain", one(2, 9, "Loop"), 0, 0, 0, 0, 1},
      {"type23", one(2, 23, "X"), 0, 0, 0, 0, 1},
      {"type34", one(2, 34, "X"), 0, 0, 0, 0, 1},
      {"subroutine", one(2, 11, "Sub"), 0, 0, 0, 0, 1},
      {"error_handler", one(2, 11, "ErrorHandler"), 0, 0, 0, 0, 2},
      {"error_handler_33", one(2, 33, "ERRORHANDLER"), 0, 0, 0, 0, 2},
      {"bad_start", SectionBytes().Head(1, 0xFF20).Entry(2, 9, "X").End(), 50, 0xFF20, kNone, 527, 1},
      {"count_2", SectionBytes().Head(2).Entry(2, 9, "X").End(), 53, 2, kNone, 536, 1},
      {"count_0", SectionBytes().Head(0).End(), 53, 0, kNone, 536, 1},
      {"id_taken", one(1, 9, "X"), 54, 1, 2, 547, 1},
      {"id_beyond", one(3, 9, "X"), 54, 3, 2, 547, 1},
      {"program_structure", one(2, 10, "Start"), 55, 10, 2, 560, 1},
      {"type28", one(2, 28, "X"), 55, 28, 2, 570, 1},
      {"main", one(2, 29, "MAIN"), 55, 29, 2, 570, 1},
      {"fbdmain", one(2, 35, "FBDMAIN"), 55, 35, 2, 570, 1},
      {"unknown_type", one(2, 12, "X"), 55, 12, 2, 570, 1},
      {"bad_eol", SectionBytes().Head(1).Entry(2, 9, "X", 0xFF31).End(), 52, 0xFF31, 2, 579, 1},
      {"no_end", SectionBytes().Head(1).Entry(2, 11, "ErrorHandler").U16(0xFF30), 56, 0xFF30, 2, 586, 1},
      {"second_label", SectionBytes().Head(1).Entry(2, 9, "X").Entry(3, 9, "Y").End(), 56, 3, 2, 586, 1},
      {"cut_in_name", SectionBytes().Head(1).U16(2).U16(11).U16(20).U16(0), 85, 2, kNone, 590, 1},
      {"cut_before_end", SectionBytes().Head(1).Entry(2, 11, "ErrorHandler"), 85, 2, kNone, 590, 1},
  };
}

class LabelAppend : public LabelSection, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(LabelAppend, AppendsOrLeavesTheTableAsItWas) {
  const AppendCase& c = GetParam();
  Load(SectionBytes().Head(2).Entry(0, 10, "Start").Entry(1, 11, "ErrorHandler").End());
  ASSERT_FALSE(Error().IsSet());
  ASSERT_TRUE(Table().SetLabelAddress(1, 0x2000));
  const int32_t id = Append(c.section);
  EXPECT_EQ(Table().GetErrorHandlerLabel(), c.errorHandler);
  EXPECT_EQ(*Table().GetLabelSlot(1), 0x2000u) << "placed labels keep their address";
  if (c.code == 0) {
    ASSERT_FALSE(Error().IsSet()) << Error().code;
    EXPECT_EQ(id, 2);
    EXPECT_EQ(Table().GetLabelCount(), 3u);
    EXPECT_EQ(*Table().GetLabelSlot(2), 0u);
    EXPECT_FALSE(Table().AllResolved());
    return;
  }
  EXPECT_EQ(id, -1);
  ASSERT_TRUE(Error().IsSet());
  EXPECT_EQ(Error().module, kModuleLabelTable);
  EXPECT_EQ(Error().code, c.code);
  EXPECT_EQ(Error().argument1, c.argument1);
  EXPECT_EQ(Error().argument2, c.argument2);
  EXPECT_EQ(Error().line, c.line);
  EXPECT_EQ(Table().GetLabelCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, LabelAppend, ::testing::ValuesIn(AppendCases()),
                         [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

// ---- Slots ----------------------------------------------------------------------------------------------

TEST_F(LabelSection, SlotsArePlacedOnce) {
  ASSERT_TRUE(Table().ResizeLabels(3));
  EXPECT_TRUE(Table().SetLabelAddress(1, 0x1000));
  EXPECT_FALSE(Table().SetLabelAddress(1, 0x2000));
  EXPECT_EQ(*Table().GetLabelSlot(1), 0x1000u);
  EXPECT_FALSE(Table().SetLabelAddress(3, 0x1000));
  // Growing keeps the placed slots and adds empty ones; shrinking drops the last ones.
  ASSERT_TRUE(Table().ResizeLabels(5));
  EXPECT_EQ(*Table().GetLabelSlot(1), 0x1000u);
  EXPECT_EQ(*Table().GetLabelSlot(4), 0u);
  ASSERT_TRUE(Table().ResizeLabels(2));
  EXPECT_EQ(Table().GetLabelSlot(2), nullptr);
  EXPECT_EQ(*Table().GetLabelSlot(1), 0x1000u);
}

// Compiled code holds the addresses of label slots: growing the table (a run-mode append, a reload of a
// larger table) must never move a slot.
TEST_F(LabelSection, SlotsNeverMove) {
  Load(SectionBytes().Head(2).Entry(0, 10, "Start").Entry(1, 10, "End").End());
  ASSERT_TRUE(Table().ResizeIlLabels(2));
  LabelSlot* const first = Table().GetLabelSlot(0);
  LabelSlot* const firstIl = Table().GetIlLabelSlot(0);
  for (uint32_t id = 2; id < 3000; ++id) {
    ASSERT_EQ(Append(SectionBytes().Head(1).Entry(id, 9, "L").End()), static_cast<int32_t>(id));
  }
  EXPECT_EQ(Table().GetLabelSlot(0), first);
  EXPECT_EQ(Table().GetLabelSlot(2999), first + 2999);
  ASSERT_TRUE(Table().ResizeIlLabels(0xFFFF));
  EXPECT_EQ(Table().GetIlLabelSlot(0), firstIl);
  Table().Release();
  Load(SectionBytes().Head(0xFFFF).End());
  EXPECT_EQ(Table().GetLabelSlot(0), first) << "a reload reuses the same memory";
}

TEST_F(LabelSection, IlSlotsAlwaysHaveOneSlot) {
  ASSERT_TRUE(Table().ResizeIlLabels(0));
  EXPECT_EQ(Table().GetIlLabelCount(), 1u);
  ASSERT_NE(Table().GetIlLabelSlot(0), nullptr);
  EXPECT_EQ(Table().GetIlLabelSlot(1), nullptr);
  ASSERT_TRUE(Table().ResizeIlLabels(4));
  EXPECT_TRUE(Table().SetIlLabelAddress(3, 0x3000));
  EXPECT_FALSE(Table().SetIlLabelAddress(3, 0x4000));
  EXPECT_EQ(Table().GetIlLabelSlot(4), nullptr);
  EXPECT_EQ(Table().GetLabelCount(), 0u) << "the label slots are separate";
}

TEST_F(LabelSection, ReleaseEmptiesTheTable) {
  Load(SectionBytes().Head(2).Entry(0, 10, "Start").Entry(1, 29, "Main").End());
  ASSERT_TRUE(Table().ResizeIlLabels(3));
  Table().Release();
  EXPECT_EQ(Table().GetLabelCount(), 0u);
  EXPECT_EQ(Table().GetIlLabelCount(), 0u);
  EXPECT_EQ(Table().GetStartLabel(), -1);
  EXPECT_EQ(Table().GetMainLabel(), -1);
  EXPECT_TRUE(Table().AllResolved());
  // The freed arrays are reusable.
  Load(SectionBytes().Head(0xFFFF).End());
  EXPECT_FALSE(Error().IsSet());
  EXPECT_EQ(Table().GetLabelCount(), 0xFFFFu);
}

TEST_F(LabelSection, FindNearestLabelGivesLabelAndWordOffset) {
  ASSERT_TRUE(Table().ResizeLabels(5));
  const LabelSlot base = 0x10000;
  constexpr LabelSlot kWord = sizeof(LabelSlot);
  Table().SetLabelAddress(0, base + 10 * kWord);
  Table().SetLabelAddress(1, base + 40 * kWord);
  Table().SetLabelAddress(2, base + 10 * kWord);  // same address as id 0: the lower id wins
  // id 3 stays unplaced: it is no position at all. id 4:
  Table().SetLabelAddress(4, base + 20 * kWord);
  struct {
    LabelSlot address;
    int32_t id;
    uint32_t distance;
  } const cases[] = {
      {base, -1, 0xFFFFFFFFu},
      {base + 10 * kWord - 1, -1, 0xFFFFFFFFu},
      {base + 10 * kWord, 0, 0},
      {base + 13 * kWord, 0, 3},
      {base + 20 * kWord + 3, 4, 0},
      {base + 39 * kWord, 4, 19},
      {base + 1000 * kWord, 1, 960},
  };
  for (const auto& c : cases) {
    uint32_t distance = 12345;
    EXPECT_EQ(Table().FindNearestLabel(c.address, &distance), c.id) << std::hex << c.address;
    EXPECT_EQ(distance, c.distance) << std::hex << c.address;
  }
}

// A label heap too small for the section's count: the load fails with the heap's record, no crash.
TEST(LabelHeap, CountBeyondTheHeapIsALoadError) {
  ProgramStoreSizes sizes;
  sizes.labelHeap = 4096;
  ProgramStore store(sizes);
  ASSERT_TRUE(store.IsReady());
  LabelTable& table = store.GetLabelTable();
  const SectionBytes small = SectionBytes().Head(3).Entry(0, 10, "Start").End();
  MemStreamBuf buffer(small.Bytes().data(), small.Bytes().size());
  ipstream stream(&buffer);
  table.Load(stream);
  ASSERT_FALSE(table.GetErrorRecord().IsSet());
  const SectionBytes big = SectionBytes().Head(0xFFFF).End();
  MemStreamBuf bigBuffer(big.Bytes().data(), big.Bytes().size());
  ipstream bigStream(&bigBuffer);
  table.Load(bigStream);
  ASSERT_TRUE(table.GetErrorRecord().IsSet());
  EXPECT_EQ(table.GetErrorRecord().module, kModuleHeapMgr) << "the heap's own record";
  EXPECT_EQ(table.GetLabelCount(), 3u) << "the old slots stay";
  EXPECT_FALSE(table.ResizeLabels(LabelTable::kMaxSlots + 1));
}

}  // namespace
}  // namespace control
