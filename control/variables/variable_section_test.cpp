// The variable section of the run file: run files written by the Python generator (tools/runfile), which
// is written from the format tables independently of these readers, and small sections built here for
// the edge cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/base/error_texts.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/force_table.h"
#include "control/variables/section_writer_testing.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "control/variables/variable_section_dump.h"
#include "ipc/wire/pstream.h"
#include "platform/text/utf.h"

namespace control {
namespace {

namespace fs = std::filesystem;

// Exercises loading, starting again, adding, reloading and listing of variable sections, and
// checks the table that results or the error record left behind. A fixture gives a test its own
// heaps and a database that already holds the system variables; the test then feeds it a section
// and reads variables, names, forces and the error back from that database. Sections come either
// from generated run files, opened through the container, or from a section writer whose bytes are
// wrapped in a plain stream. Tests that read or load more than once do so on the same database, so
// the outcome of one step is the starting state of the next. A reload has a further order to keep:
// read the section, apply structures and presets under the variable lock, then release what was
// dropped.
constexpr uint32_t kLoaderModule = 1008;  // the controller's loading state
constexpr int32_t kMissingVariableSection = 105;

// ---- Files and the generator ---------------------------------------------------------------------------

std::vector<uint8_t> ReadFile(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk. A path that cannot be opened gives an empty
  // vector and no error, so the caller notices it only through what it does with the bytes.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The generator's presets and fixtures, written at build time into one folder that every test reads
// (runfile.cmake): the presets minimal and demo, each with a description (one line per record as the
// generator resolves it, variable_section_test_describe.py), and every negative fixture of the variables
// group with its listing.
class GeneratedFiles {
 public:
  // The object is made on the first call and shared by the tests of this process. Its constructor
  // cannot use the ASSERT macros, which need a function returning void, so a problem is kept as
  // text and each test that needs the files asserts that Failure() is empty before it opens one.
  static const GeneratedFiles& Get() {
    static const GeneratedFiles files;
    return files;
  }
  const fs::path& Dir() const { return dir_; }
  fs::path Preset(const std::string& name) const { return dir_ / name / "qzControl.run"; }
  fs::path Fixture(const std::string& name) const { return dir_ / "fixtures" / (name + ".run"); }
  // One line per record of the preset's description as the generator resolves it.
  fs::path Description(const std::string& name) const { return dir_ / (name + ".description"); }
  const std::string& Failure() const { return failure_; }

 private:
  GeneratedFiles() {
    if (!fs::is_regular_file(dir_ / "stamp")) failure_ = "the generated files are missing: " + dir_.string();
  }

  // Set by its initializer before the constructor body runs, which already looks for the stamp
  // file in it. The path comes from the build as a macro.
  fs::path dir_ = QZ_VARIABLE_SECTION_FILES_DIR;
  std::string failure_;
};

// ---- A table of our own ---------------------------------------------------------------------------------

// The heaps of the application, sized as it sizes them; the variable pools are registered for the test.
class TableFixture : public ::testing::Test {
 protected:
  // The order matters: the heaps are initialized and the pools registered before the database is
  // built on them, and the system variables exist before a section is read, because the loader
  // fills those objects instead of making new ones. A failed ASSERT here makes gtest skip the test
  // body.
  void SetUp() override {
    ASSERT_TRUE(tableHeap_.Init(kMediumCodeHeapSize));
    ASSERT_TRUE(nameHeap_.Init(kLargeCodeHeapSize));
    ASSERT_TRUE(poolHeap_.Init(kVariableHeapSize));
    // Both pool numbers lead to the same heap, so a variable comes from poolHeap_ whichever pool
    // is asked for.
    SetVariablePoolHeap(0, &poolHeap_);
    SetVariablePoolHeap(1, &poolHeap_);
    DatabaseResources resources;
    resources.tableHeap = &tableHeap_;
    resources.nameHeap = &nameHeap_;
    table_ = std::make_unique<Table>(resources);
    db_ = &table_->database;
    db_->CreateSystemVariables();
    ASSERT_FALSE(db_->GetErrorRecord().IsSet());
  }
  // Undoes SetUp backwards: the table is cleared and the retired variables released while the
  // database and the registered pool still exist, then the database goes, and only then are the
  // pools unregistered. Unregistering first would take the pool away from under variables that are
  // still to be released.
  void TearDown() override {
    db_->Clear();
    ReleaseRetiredVariables(*db_);
    table_.reset();
    SetVariablePoolHeap(0, nullptr);
    SetVariablePoolHeap(1, nullptr);
  }

  // As the loading state does it: the container positions the stream at section 2 (the controller reports
  // a section it cannot position with code 105), then the section is loaded.
  void LoadRunFile(const std::vector<uint8_t>& image) {
    VersionedIpstream reader(image.data(), image.size(), kRunFileVersion, kRunFileMagic);
    // An ASSERT in a helper returns from the helper only. The calling test runs on, so it still
    // has to look at the error record itself.
    ASSERT_EQ(reader.Status(), 0u) << reader.Problem();
    if (reader.SeekSection(kSectionVariables) != 0) {
      // Stands in for the loading state, which is why the offset-past-end fixture expects
      // kLoaderModule and not the module of the section reader. No argument is passed, and the
      // test reads that back as -1.
      db_->GetErrorRecord().Set(kLoaderModule, __LINE__, kMissingVariableSection);
      return;
    }
    LoadSymbolTable(*db_, reader, 1);
  }

  ErrorRecord& Error() { return db_->GetErrorRecord(); }
  std::string ErrorSummary() {
    const ErrorRecord& e = Error();
    if (!e.IsSet()) return "no error";
    return "module " + std::to_string(e.module) + " code " + std::to_string(e.code) + " (" +
           platform::toUtf8(GetErrorText(e.code)) + ") argument " + std::to_string(e.argument1);
  }

  // The heaps are declared before table_, so they are destroyed after it even when a test ends
  // early.
  DynHeapMgr tableHeap_;
  DynHeapMgr nameHeap_;
  DynHeapMgr poolHeap_;
  // The database as a member of its own holder: destroyed as what it is.
  struct Table {
    explicit Table(const DatabaseResources& resources) : database(resources) {}
    VariableDatabase database;
  };
  std::unique_ptr<Table> table_;
  VariableDatabase* db_ = nullptr;
};

// ---- Sections built here ------------------------------------------------------------------------------

using control::testing::SectionWriter;

// An ipstream over a built section (it starts with 0x20, so the stream takes no version header).
struct SectionStream {
  // Members are initialized in the order of their declaration: the copied bytes, the buffer over
  // that copy, the stream over the buffer. Reordering them would build the buffer on a vector that
  // does not exist yet. Because the bytes are copied, one writer can feed several streams that
  // each start at the first byte, as the test of the second reading does.
  explicit SectionStream(const SectionWriter& w) : bytes(w.bytes), buffer(bytes.data(), bytes.size()), in(&buffer) {}
  std::vector<uint8_t> bytes;
  MemStreamBuf buffer;
  ipstream in;
};

// ---- Negative fixtures --------------------------------------------------------------------------------

struct FixtureCase {
  const char* name;
  uint32_t module;
  int32_t code;
  const char16_t* text;
  int32_t argument;  // -1: none
};

// The name is both the file name under fixtures and, with its hyphens replaced, the test name.
// Where an argument is expected it is the offending value or id: 3 is the refused version, 0xFF01
// the refused count, 0 the id of the first system record.
const FixtureCase kFixtureCases[] = {
    {"bad-start-token", kModuleVariableLoading, 1, u"Missing SOT", -1},
    {"version-3", kModuleVariableLoading, 2, u"Unsupported File Version (DMSymTbl)", 3},
    {"count-ff01", kModuleVariableLoading, 3, u"Table size too large", 0xFF01},
    {"unknown-type", kModuleVariableLoading, 9, u"Invalid Variable Type", -1},
    {"three-dimensions", kModuleVariableLoading, 23, u"Invalid array dimension", -1},
    {"wrong-system-name", kModuleVariableLoading, 7, u"Add Failed", 0},
    {"wrong-system-type", kModuleVariableLoading, 10, u"Invalid System Variable", -1},
    {"iostatus-count", kModuleVariableLoading, 11, u"Incorrect Variable Size", -1},
    {"missing-eov", kModuleVariableLoading, 8, u"EOV not found", 25},  // the first record after the system ones
    {"offset-past-end", kLoaderModule, kMissingVariableSection, u"DAT File Vars", -1},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FixtureCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class NegativeFixture : public TableFixture, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(NegativeFixture, IsRefusedWithItsModuleCodeTextAndArgument) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  const FixtureCase& c = GetParam();
  LoadRunFile(ReadFile(files.Fixture(c.name)));
  const ErrorRecord& e = Error();
  // Fatal, because the comparisons below mean nothing when no error was recorded.
  ASSERT_TRUE(e.IsSet()) << c.name << " was loaded";
  EXPECT_EQ(e.module, c.module) << ErrorSummary();
  EXPECT_EQ(e.code, c.code) << ErrorSummary();
  EXPECT_EQ(GetErrorText(e.code), std::u16string(c.text)) << ErrorSummary();
  EXPECT_EQ(e.argument1, c.argument) << ErrorSummary();
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NegativeFixture, ::testing::ValuesIn(kFixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name, so bad-start-token becomes bad_start_token.
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

// Every fixture that the generator writes has a case above (a new fixture must not go untested).
TEST(NegativeFixtureList, CoversEveryFixtureOfTheGenerator) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  const std::string listing = ReadText(files.Dir() / "fixtures" / "fixtures.json");
  size_t listed = 0;
  // Counts the quoted key in the JSON text without parsing it, which relies on the key occurring
  // once per fixture. Searching on from at + 1 moves past the hit just counted.
  for (size_t at = listing.find("\"name\""); at != std::string::npos; at = listing.find("\"name\"", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, std::size(kFixtureCases));
  for (const FixtureCase& c : kFixtureCases) {
    // The equal count alone would accept a renamed fixture. Looking for each name in quotes closes
    // that gap, and the quotes keep a name from matching as part of a longer one.
    EXPECT_NE(listing.find("\"" + std::string(c.name) + "\""), std::string::npos) << c.name;
  }
}

// ---- Presets --------------------------------------------------------------------------------------------

std::vector<std::string> Split(const std::string& text, char separator) {
  // An empty part between two separators is kept, but one after the last separator is lost, since
  // getline then has nothing left to read: "a,,b" gives three parts, "a,b," gives two, and an
  // empty text gives none. A description line therefore needs something in its last field, such as
  // "-", to reach its ten fields.
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string FromHex(const std::string& hex) {
  // A lone "-" stands for the empty text.
  if (hex == "-") return {};
  std::string out;
  // Two digits make one byte, so "4142" gives "AB". An odd digit at the end is ignored, and a pair
  // that does not begin with a hex digit makes stoi throw, which ends the test as a failure.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Values in storage and member order: numbers of cells, member ids of a Structure.
void Flatten(Variable* v, std::vector<double>* out) {
  // Single values end the recursion; arrays and variables with members fall to the default branch
  // and are walked through GetElement, so a DInt array holding 3 and 4 adds 3, 4. A String adds
  // nothing, because its length and text are compared separately. A double holds every 32-bit
  // integer exactly, so the integers can be compared without a tolerance.
  switch (v->GetType()) {
    case VarType::kBool: out->push_back(static_cast<BoolVariable*>(v)->GetValue()); return;
    case VarType::kDInt: out->push_back(static_cast<DIntVariable*>(v)->GetValue()); return;
    case VarType::kDReal: out->push_back(static_cast<DRealVariable*>(v)->GetValue()); return;
    case VarType::kString: return;
    case VarType::kStructure: {
      auto* s = static_cast<StructureVariable*>(v);
      // Adds the ids and not the values of the members, which are variables with description lines
      // of their own.
      for (int32_t k = 0; k < s->MemberCount(); ++k) out->push_back(s->GetMemberId(static_cast<uint32_t>(k)));
      return;
    }
    default:
      for (uint32_t i = 0; i < v->GetElementCount(); ++i) Flatten(v->GetElement(i), out);
  }
}

std::string Forces(VariableDatabase& db, uint32_t id) {
  // The map sorts by element index, so the text does not depend on the order in which the force
  // table holds its entries. Forces of 0 on element 2 and 1 on element 5 give "2=0,5=1", and no
  // force gives "-". If an id and index occurred twice, the later entry would win.
  std::map<uint32_t, uint32_t> byIndex;
  const ForceTable& forces = db.GetForceTable();
  for (int32_t i = 0; i < forces.Count(); ++i) {
    if (forces.Entry(i)->id == id) byIndex[forces.Entry(i)->index] = forces.Entry(i)->value;
  }
  std::string text;
  for (auto [index, value] : byIndex) text += (text.empty() ? "" : ",") + std::to_string(index) + "=" + std::to_string(value);
  return text.empty() ? "-" : text;
}

class PresetLoad : public TableFixture, public ::testing::WithParamInterface<const char*> {};

// The table holds what the description asked for: each id its name, type, dimensions, flags, attribute,
// initial value and forces, and no variable at the ids the description leaves out.
TEST_P(PresetLoad, LoadsAndMatchesItsDescription) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  LoadRunFile(ReadFile(files.Preset(GetParam())));
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();

  std::vector<std::string> lines = Split(ReadText(files.Description(GetParam())), '\n');
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 can only match at the very start, so this tests for the prefix. The
  // number begins behind its six characters: "count 62" gives 62.
  ASSERT_EQ(lines[0].rfind("count ", 0), 0u) << lines[0];
  const int32_t count = std::stoi(lines[0].substr(6));
  EXPECT_EQ(db_->GetCount(), count);
  // Marks the ids that have a line. The ids left unmarked are checked after the loop to hold no
  // variable.
  std::vector<bool> described(static_cast<size_t>(count), false);
  for (size_t l = 1; l < lines.size(); ++l) {
    if (lines[l].empty()) continue;
    std::vector<std::string> f = Split(lines[l], '\t');
    // The ten fields are id, name in hex, type, dimensions, flags, attribute, initial values,
    // forces, maximum length and text in hex. Hex keeps a tab or line break inside a name or text
    // from splitting the line.
    ASSERT_EQ(f.size(), 10u) << lines[l];
    const uint32_t id = static_cast<uint32_t>(std::stoul(f[0]));
    const std::string name = FromHex(f[1]);
    SCOPED_TRACE("id " + f[0] + " " + name);
    // Has to stop the test before described is indexed, since operator[] of a vector does not
    // check its range.
    ASSERT_LT(id, static_cast<uint32_t>(count));
    described[id] = true;
    Variable* v = db_->GetVariableById(id);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(platform::toUtf8(db_->GetVariableName(id)), name);
    EXPECT_EQ(v->GetType(), std::stoul(f[2]));
    EXPECT_EQ(v->IsDefined(), 1);
    if (f[3] != "-") {
      std::vector<std::string> dims = Split(f[3], ',');
      // The descriptor reports a one-dimensional array with dim2 equal to 0, so "8" expects 8 and
      // 0, while "3,4" expects 3 and 4.
      VariableDescriptor d{};
      v->GetDescriptor(&d);
      EXPECT_EQ(v->Is2D(), dims.size() == 2);
      EXPECT_EQ(d.dim1, std::stoul(dims[0]));
      EXPECT_EQ(d.dim2, dims.size() == 2 ? std::stoul(dims[1]) : 0u);
    }
    EXPECT_EQ(db_->GetFlags(id), std::stoul(f[4]));
    // The entries of the indexed system variables keep the mark they were created with.
    if (id >= kIndexedSystemVariableCount) {
      // The mark is the inverse of flag bit 0: a retentive variable with flags 1 has mark 0, one
      // with flags 0 has mark 1.
      EXPECT_EQ(db_->GetNotRetentiveMark(id), (std::stoul(f[4]) & 1) ? 0u : 1u);
    }
    EXPECT_EQ(db_->GetAttribute(id), std::stoul(f[5]));
    std::vector<double> expected;
    if (f[6] != "-") {
      for (const std::string& x : Split(f[6], ',')) expected.push_back(std::strtod(x.c_str(), nullptr));
    }
    std::vector<double> actual;
    Flatten(v, &actual);
    // The force counters moved on with the forces that the records after them carry.
    if (id != SystemRow::kForceCount && id != SystemRow::kEditCount) {
      EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(Forces(*db_, id), f[7]);
    if (v->GetType() == VarType::kString) {
      auto* s = static_cast<StringVariable*>(v);
      EXPECT_EQ(s->MaxLength(), std::stoul(f[8]));
      // The view is made from pointer and length, so the comparison does not depend on a
      // terminating zero. The UTF-16 text is converted because the description holds UTF-8 bytes.
      EXPECT_EQ(platform::toUtf8(std::u16string_view(s->Data(), s->Length())), FromHex(f[9]));
    }
    if (id < kIndexedSystemVariableCount) {
      // Compares addresses and not values: the entry must be the system object that existed before
      // the load, not a second variable with the same content.
      EXPECT_EQ(v, db_->GetSystemVariableSlot(static_cast<int32_t>(id)));
    } else if (name[0] == '#') {
      // An optional system variable is known by the leading '#' and may stand at an id behind the
      // indexed ones. For an empty name, name[0] is the null character of the string, so the test
      // is simply false.
      EXPECT_EQ(v, db_->FindOptionalSystemVariable(db_->GetVariableName(id)));
    }
  }
  for (int32_t id = 0; id < count; ++id) {
    if (!described[static_cast<size_t>(id)]) {
      EXPECT_EQ(db_->GetVariableById(id), nullptr) << "id " << id;
    }
  }
  const int32_t forces = db_->GetForceTable().Count();
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(SystemRow::kForceCount)), forces);
  // The edit count carries the number of loaded forces in its upper 16 bits: with two forces the
  // force count reads 2 and the edit count 131072.
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(SystemRow::kEditCount)), forces << 16);
  // Found by name through the hash, whatever the case of the letters.
  EXPECT_TRUE(db_->IsNameHashBuilt());
  EXPECT_EQ(db_->FindIdByName(u"#STATUS"), 0);
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetLoad, ::testing::Values("minimal", "demo"));

// ---- Edge cases of the loader --------------------------------------------------------------------------

using LoadSymbolTableTest = TableFixture;

// The count promises 28 entries, but after ids 0 to 26 the end token stands where the id of the
// next record is expected. That is a valid end: entry 27 exists without a variable, and the loader
// reads nothing more.
TEST_F(LoadSymbolTableTest, EndTokenInPlaceOfAnIdEndsTheSectionWithoutAFurtherToken) {
  SectionWriter w;
  w.Start(28).SystemRecords().DInt(25, "A", 0, 1).DInt(26, "B", 0, 2).End().U16(0x1234);
  SectionStream s(w);
  LoadSymbolTable(*db_, s.in);
  EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
  EXPECT_EQ(db_->GetCount(), 28);
  EXPECT_NE(db_->GetVariableById(26), nullptr);
  EXPECT_EQ(db_->GetVariableById(27), nullptr);
  EXPECT_EQ(s.in.Remaining(), 2u);  // the word after the end token stays unread
}

// When the records fill the count, the loader expects the end token as a word after the last of
// them. The second section puts another word there and is loaded into the same table, so its
// records replace those of the first.
TEST_F(LoadSymbolTableTest, AllRecordsThenTheEndTokenOrElseEotNotFound) {
  SectionWriter full;
  full.Start(28).SystemRecords().DInt(25, "A", 0, 1).DInt(26, "B", 0, 2).DInt(27, "C", 0, 3).End();
  SectionStream s(full);
  LoadSymbolTable(*db_, s.in);
  EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(27)), 3);
  EXPECT_EQ(db_->FindIdByName(u"c"), 27);

  SectionWriter noEnd;
  noEnd.Start(28).SystemRecords().DInt(25, "A", 0, 1).DInt(26, "B", 0, 2).DInt(27, "C", 0, 3).U16(0xFF22);
  SectionStream t(noEnd);
  LoadSymbolTable(*db_, t.in);
  EXPECT_EQ(Error().code, VariableSectionError::kMissingEnd) << ErrorSummary();
  EXPECT_EQ(Error().argument1, -1);
  // The load went on: the records are entered and the hash is built.
  EXPECT_EQ(db_->FindIdByName(u"C"), 27);
}

// One table of record-level cases: what each section makes of its record at id 25.
struct RecordCase {
  const char* what;
  // Writes only the records behind the system ones. The test adds the head, the system records and
  // the end token around them.
  std::function<void(SectionWriter&)> record;
  int32_t code;      // 0: loads
  int32_t argument;  // -1: none
  // May be empty. It also runs for a refused section, to show what the load left in the table.
  std::function<void(VariableDatabase&)> check;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.what; }

class RecordCases : public TableFixture, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordCases, LoadAsTheFormatSays) {
  const RecordCase& c = GetParam();
  SectionWriter w;
  // A count of 27 makes 26 the last valid id, which is why a record for id 27 is refused. A case
  // that writes only id 25 is ended by the token in place of id 26; a case with two records fills
  // the count and is ended by the token behind them.
  w.Start(27).SystemRecords();
  c.record(w);
  w.End();
  SectionStream s(w);
  LoadSymbolTable(*db_, s.in);
  if (c.code == 0) {
    EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
  } else {
    EXPECT_EQ(Error().module, kModuleVariableLoading);
    EXPECT_EQ(Error().code, c.code) << ErrorSummary();
    EXPECT_EQ(Error().argument1, c.argument) << ErrorSummary();
  }
  // Calling an empty std::function would throw, hence the test. An ASSERT that fails in the lambda
  // leaves only the lambda, which does no harm because nothing follows here.
  if (c.check) c.check(*db_);
}

const RecordCase kRecordCases[] = {
    {"bool_array_2d",
     [](SectionWriter& w) {
       w.Head(25, VarType::kBoolArray, "Grid", {4, 5});
       // A Bool array holds its 20 values first and then a force word for each of the 20 elements,
       // where 0xFFFF means not forced. Values run row by row, so value 7 in rows of 5 columns is
       // row 1, column 2, since 1 * 5 + 2 = 7.
       for (int i = 0; i < 20; ++i) w.U32(i == 7 ? 1 : 0);
       for (int i = 0; i < 20; ++i) w.U16(0xFFFF);
       w.Tail();
     },
     0, -1,
     [](VariableDatabase& db) {
       auto* a = dynamic_cast<BoolArray2D*>(db.GetVariableById(25));
       ASSERT_NE(a, nullptr);
       EXPECT_EQ(a->Rows(), 4u);
       EXPECT_EQ(a->Columns(), 5u);
       EXPECT_EQ(a->GetElement(1, 2)->GetValue(), 1u);
     }},
    {"three_dimensions",
     [](SectionWriter& w) { w.Head(25, VarType::kBoolArray, "Cube", {2, 2, 2}); }, 23, -1,
     [](VariableDatabase& db) { EXPECT_EQ(db.GetVariableById(25), nullptr); }},
    {"type_23", [](SectionWriter& w) { w.Head(25, 23, "Odd").U32(0).Tail(); }, 9, -1, nullptr},
    {"id_outside_the_table", [](SectionWriter& w) { w.DInt(27, "Far", 0, 1); }, 6, 27, nullptr},
    {"optional_system_variable_enters_the_system_object",
     [](SectionWriter& w) { w.Bool(25, "#alw_on", 0, 1); }, 0, -1,
     [](VariableDatabase& db) {
       // The lookup ignores case, so "#alw_on" reaches the object of "#ALW_ON". The record sets
       // the value of that object instead of creating another variable.
       EXPECT_EQ(db.GetVariableById(25), db.FindOptionalSystemVariable(u"#ALW_ON"));
       EXPECT_EQ(GetDIntValue(db.GetVariableById(25)), 1);
     }},
    {"optional_system_variable_of_another_type",
     [](SectionWriter& w) { w.DInt(25, "#ALW_ON", 0, 1); }, 7, 25,
     [](VariableDatabase& db) { EXPECT_EQ(db.GetVariableById(25), nullptr); }},
    {"optional_system_array_of_another_size",
     [](SectionWriter& w) {
       // The type fits but the size does not, which is refused with the same code and the record's
       // id as a wrong type.
       w.Head(25, VarType::kDIntArray, "#StandbyStatusLog", {8});
       for (int i = 0; i < 8; ++i) w.U32(0);
       w.Tail();
     },
     7, 25, nullptr},
    {"bool_not_forced", [](SectionWriter& w) { w.Bool(25, "Free", 0, 0, 0xFFFF); }, 0, -1,
     [](VariableDatabase& db) { EXPECT_EQ(db.GetForceTable().Count(), 0); }},
    {"bool_forced",
     [](SectionWriter& w) { w.Bool(25, "Held", 0, 0, 1); }, 0, -1,
     [](VariableDatabase& db) {
       // Fatal, because the entry read next exists only when the force was entered.
       ASSERT_EQ(db.GetForceTable().Count(), 1);
       const ForceEntry* e = db.GetForceTable().Entry(0);
       EXPECT_EQ(e->id, 25);
       EXPECT_EQ(e->index, 0);
       EXPECT_EQ(e->value, 1u);
       EXPECT_EQ(e->target, db.GetVariableById(25));
     }},
    {"missing_record_end",
     [](SectionWriter& w) { w.Head(25, VarType::kDInt, "Late").U32(5).Tail(0, 0xFF23); }, 8, 25,
     [](VariableDatabase& db) {
       // The record is entered all the same.
       ASSERT_NE(db.GetVariableById(25), nullptr);
       EXPECT_EQ(GetDIntValue(db.GetVariableById(25)), 5);
     }},
    {"array_too_large_for_the_heap",
     [](SectionWriter& w) { w.Head(25, VarType::kDRealArray, "Huge", {60000, 60000}); }, 65533, -1,
     [](VariableDatabase& db) { EXPECT_EQ(db.GetVariableById(25), nullptr); }},
    {"string_structure_and_members",
     [](SectionWriter& w) {
       // The value of a String is its maximum length followed by the text, that of a Structure the
       // number of members followed by their ids. The 3 given to Tail is the attribute checked
       // below.
       w.Head(25, VarType::kString, "Text").U32(12).Text("hello").Tail(3);
       w.Head(26, VarType::kStructure, "S").U32(2).U32(25).U32(0).Tail();
     },
     0, -1,
     [](VariableDatabase& db) {
       auto* s = static_cast<StringVariable*>(db.GetVariableById(25));
       EXPECT_EQ(std::u16string_view(s->Data(), s->Length()), u"hello");
       EXPECT_EQ(s->MaxLength(), 12u);
       EXPECT_EQ(db.GetAttribute(25), 3u);
       auto* st = static_cast<StructureVariable*>(db.GetVariableById(26));
       EXPECT_EQ(st->MemberCount(), 2);
       EXPECT_EQ(st->GetMemberId(0), 25u);
     }},
    {"duplicate_id_replaces_the_first_variable",
     [](SectionWriter& w) { w.DInt(25, "First", 0, 1).DInt(25, "Second", 0, 2); }, 0, -1,
     [](VariableDatabase& db) {
       EXPECT_EQ(GetDIntValue(db.GetVariableById(25)), 2);
       // The name leaves the table together with the variable it belonged to, so only "Second" can
       // still be found.
       EXPECT_EQ(db.FindIdByName(u"First"), VariableDatabase::kNoId);
       // Kept alive until the table is cleared: a force may still point into it.
       EXPECT_EQ(RetiredVariableCount(db), 1u);
     }},
};

INSTANTIATE_TEST_SUITE_P(Records, RecordCases, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.what; });

TEST_F(LoadSymbolTableTest, TruncatedSectionIsAStreamErrorAtTheRecordThatCannotBeRead) {
  SectionWriter w;
  w.Start(30).SystemRecords().DInt(25, "A", 0, 1);
  // 0x1A is the low byte of id 26. The argument 26 cannot come from the id, which was not read
  // whole; it is the position of the record, after the 26 records 0 to 25.
  w.bytes.push_back(0x1A);  // half an id
  SectionStream s(w);
  LoadSymbolTable(*db_, s.in);
  EXPECT_EQ(Error().code, VariableSectionError::kStream) << ErrorSummary();
  EXPECT_EQ(Error().argument1, 26);
  EXPECT_NE(db_->GetVariableById(25), nullptr);  // what was read stays
}

TEST_F(LoadSymbolTableTest, IndexedSystemRecordsCheckTypeAndSize) {
  // #IOStatus (id 15) is a DInt array of 10: accepted with one dimension of 10, also written as 2 x 5.
  for (std::vector<uint16_t> dims : {std::vector<uint16_t>{10}, std::vector<uint16_t>{2, 5}}) {
    SectionWriter w;
    // A count of 16 ends the table at id 15, so the records are written one by one; the complete
    // set of system records would run past it.
    w.Start(16);
    // Records 0..14 as the table says, then #IOStatus with the given dimensions.
    for (int row = 0; row < 15; ++row) {
      uint32_t type = 0;
      const std::string name = platform::toUtf8(SystemVariableTable::Get().RowInfo(row, &type, nullptr, nullptr));
      if (type == VarType::kBool) w.Bool(static_cast<uint16_t>(row), name, 0, 0);
      else w.DInt(static_cast<uint16_t>(row), name, 0, row);
    }
    w.Head(15, VarType::kDIntArray, "#IOStatus", dims);
    for (int i = 0; i < 10; ++i) w.U32(static_cast<uint32_t>(i));
    w.Tail().End();
    SectionStream s(w);
    LoadSymbolTable(*db_, s.in);
    // Both shapes hold ten elements, 10 or 2 x 5, and only that total has to match. The second
    // pass loads over the table of 16 entries that the first one left.
    EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
    EXPECT_EQ(db_->GetCount(), 16);  // the table is the section's size: #Platform's entry is dropped
    EXPECT_EQ(GetDIntValue(db_->GetVariableById(15)->GetElement(9)), 9);
    EXPECT_EQ(GetDIntValue(db_->GetVariableById(7)), 7);
  }
}

// ---- Retentive store and reflective memory --------------------------------------------------------------

class FakeRetentiveStore final : public DatabaseComponent, public RetentiveRegistrar {
 public:
  void Reset() override {}
  bool IsAvailable() const override { return available; }
  int AddVariable(const SymbolRecord& record, Variable* variable, int program, int deferred) override {
    // The record is copied, so it can be examined after the load. The call is noted before the
    // answer is given, and a refused variable therefore appears in the list too.
    calls.push_back({record, variable, program, deferred});
    // A result other than 0 refuses the variable; the loader then stops with the invalid type
    // code.
    return record.type == VarType::kStructure ? 1 : 0;
  }
  uint32_t CompileSave() override { return compileResult; }

  struct Call {
    SymbolRecord record;
    Variable* variable;
    int program;
    int deferred;
  };
  bool available = true;
  uint32_t compileResult = 0x10001;
  std::vector<Call> calls;
};

using RetentiveRegistration = TableFixture;

TEST_F(RetentiveRegistration, RetentiveVariablesAreRegisteredWithTheirSymbolRecords) {
  FakeRetentiveStore store;
  db_->AttachRetentiveStore(&store);
  SectionWriter w;
  w.Start(28).SystemRecords().DInt(25, "Kept", 1, 1).DInt(26, "Lost", 0, 2);
  w.Head(27, VarType::kString, "Name", {}, 1).U32(20).Text("abc").Tail().End();
  SectionStream s(w);
  LoadSymbolTable(*db_, s.in);
  // The store is a local object and the database lives on until TearDown. Detaching it before the
  // first ASSERT means that an early return cannot leave the database with a pointer to a
  // destroyed store.
  db_->AttachRetentiveStore(nullptr);
  EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
  // "Lost" has flags 0 and is not offered to the store; the two retentive variables arrive in the
  // order of their records.
  ASSERT_EQ(store.calls.size(), 2u);
  EXPECT_EQ(store.calls[0].variable, db_->GetVariableById(25));
  EXPECT_EQ(store.calls[0].record.type, VarType::kDInt);
  EXPECT_EQ(store.calls[0].program, 0);
  EXPECT_EQ(store.calls[0].deferred, 0);
  EXPECT_EQ(store.calls[1].record.type, VarType::kString);
  EXPECT_EQ(store.calls[1].record.dimension1, 20);  // a String's maximum length
  EXPECT_EQ(store.calls[1].record.flags, 1);
}

TEST_F(RetentiveRegistration, RefusedTypeAndFailedCompileStopTheLoad) {
  FakeRetentiveStore store;
  db_->AttachRetentiveStore(&store);
  SectionWriter w;
  w.Start(26).SystemRecords();
  w.Head(25, VarType::kStructure, "S", {}, 1).U32(0).Tail().End();
  SectionStream s(w);
  LoadSymbolTable(*db_, s.in);
  EXPECT_EQ(Error().code, VariableSectionError::kInvalidType) << ErrorSummary();
  // A refused variable ends the load before the names are hashed, unlike a wrong end token, after
  // which the hash is still built.
  EXPECT_FALSE(db_->IsNameHashBuilt());

  SectionWriter v;
  v.Start(26).SystemRecords().DInt(25, "Kept", 1, 1).End();
  SectionStream t(v);
  store.compileResult = 0x10000;  // low 16 bits 0: failed
  // Loads into the same database without clearing the first error. The code checked below differs
  // from that one, so it must come from this load.
  LoadSymbolTable(*db_, t.in);
  db_->AttachRetentiveStore(nullptr);
  EXPECT_EQ(Error().code, VariableSectionError::kRetentiveInternal) << ErrorSummary();
  EXPECT_EQ(GetErrorText(Error().code), GetErrorText(800));
}

// ---- Starting: initial values again ---------------------------------------------------------------------

using ReloadInitialValuesTest = TableFixture;

TEST_F(ReloadInitialValuesTest, ResetsWhatIsNotRetentiveAndKeepsForcedBools) {
  SectionWriter w;
  w.Start(31).SystemRecords();
  w.DInt(25, "Plain", 0, 10).DInt(26, "Kept", 1, 20).Bool(27, "Pinned", 0, 0, 1).Bool(28, "Lamp", 0, 1);
  w.Head(29, VarType::kStructure, "S").U32(2).U32(25).U32(26).Tail();
  w.Head(30, VarType::kString, "Text").U32(8).Text("start").Tail();
  w.End();
  SectionStream load(w);
  LoadSymbolTable(*db_, load.in);
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();
  // Pinned was loaded with the initial value 0 and a force of 1. From here on it reads 1, which is
  // what the second reading must leave alone.
  db_->EnableForces();  // Pinned is held at 1

  // Every variable that the section could set again is moved off its initial value first, apart
  // from the forced Bool. A value found restored below can therefore only come from the second
  // reading.
  SetDIntValue(static_cast<DIntVariable*>(db_->GetVariableById(25)), 11);
  SetDIntValue(static_cast<DIntVariable*>(db_->GetVariableById(26)), 21);
  SetBoolValue(db_->GetVariableById(28), 0);
  static_cast<StructureVariable*>(db_->GetVariableById(29))->SetMemberCount(0);
  static_cast<StringVariable*>(db_->GetVariableById(30))->Assign(3, u"xyz", 0);

  // The first stream has been read to its end, so the same bytes need a new one.
  SectionStream reload(w);
  ReloadInitialValues(*db_, reload.in);
  EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(25)), 10);
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(26)), 21);  // retentive: kept
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(27)), 1);   // forced: kept at the forced value
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(28)), 1);
  auto* st = static_cast<StructureVariable*>(db_->GetVariableById(29));
  EXPECT_EQ(st->MemberCount(), 2);
  EXPECT_EQ(st->GetMemberId(1), 26u);
  auto* text = static_cast<StringVariable*>(db_->GetVariableById(30));
  EXPECT_EQ(std::u16string_view(text->Data(), text->Length()), u"start");
  EXPECT_EQ(db_->GetForceTable().Count(), 1);  // the force field is not read again
}

TEST_F(ReloadInitialValuesTest, ErrorsOfTheSecondReading) {
  SectionWriter w;
  w.Start(26).SystemRecords().DInt(25, "A", 0, 1).End();
  SectionStream load(w);
  LoadSymbolTable(*db_, load.in);
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();

  struct Case {
    SectionWriter section;
    int32_t code;
    int32_t argument;
  };
  std::vector<Case> cases;
  {
    Case c{{}, VariableSectionError::kVersion, 3};
    // Written word by word, as start token, version and count, because a version other than the
    // usual one is wanted. The version comes back as the argument.
    c.section.U16(0xFF20).U16(3).U16(26);
    cases.push_back(std::move(c));
  }
  {
    Case c{{}, VariableSectionError::kInvalidId, 26};  // beyond the table
    // The section counts 27 entries, but the table was loaded with 26. Id 26 is thus valid for the
    // section and refused because of the table.
    c.section.Start(27).SystemRecords().DInt(25, "A", 0, 1).DInt(26, "B", 0, 1).End();
    cases.push_back(std::move(c));
  }
  {
    Case c{{}, VariableSectionError::kMissingRecordEnd, 25};
    c.section.Start(26).SystemRecords().Head(25, VarType::kDInt, "A").U32(1).Tail(0, 0);
    cases.push_back(std::move(c));
  }
  {
    Case c{{}, VariableSectionError::kMissingEnd, -1};
    c.section.Start(26).SystemRecords().DInt(25, "A", 0, 1).U16(0);
    cases.push_back(std::move(c));
  }
  {
    Case c{{}, VariableSectionError::kStream, 25};
    // The data stops where the id of record 25 should begin, so the argument is again the position
    // of the record.
    c.section.Start(26).SystemRecords();
    cases.push_back(std::move(c));
  }
  // The cases run on one database and the error is not cleared in between. Neighbouring cases
  // expect different codes, so an error left over from the case before cannot pass for the
  // expected one.
  for (Case& c : cases) {
    SectionStream s(c.section);
    ReloadInitialValues(*db_, s.in);
    EXPECT_EQ(Error().code, c.code) << ErrorSummary();
    EXPECT_EQ(Error().argument1, c.argument) << ErrorSummary();
  }
}

// ---- Adding variables while running ----------------------------------------------------------------------

using AddVariablesTest = TableFixture;

TEST_F(AddVariablesTest, AppendsReplacesAndRewritesTheRetentiveHeader) {
  SectionWriter w;
  w.Start(27).SystemRecords().DInt(25, "A", 0, 1).DInt(26, "B", 0, 2).End();
  SectionStream load(w);
  LoadSymbolTable(*db_, load.in);
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();
  Variable* oldB = db_->GetVariableById(26);

  FakeRetentiveStore store;
  db_->AttachRetentiveStore(&store);
  SectionWriter add;
  // Here the count in the head is the number of records that follow, not the size of the table.
  // Three records take the table from 27 to 30 entries, although id 26 already existed and id 28
  // gets no variable.
  add.Start(3).DInt(27, "New", 1, 5).DInt(26, "B", 0, 7);
  add.Head(29, VarType::kString, "Note", {}, 1).U32(40).Text("kept").Tail().End();
  SectionStream s(add);
  std::vector<int> headerWrites;
  // The callback is invoked once for the whole section, with 1, although two retentive variables
  // were added.
  AddVariables(*db_, s.in, [&](int flag) {
    headerWrites.push_back(flag);
    return 1;
  });
  db_->AttachRetentiveStore(nullptr);
  EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
  EXPECT_EQ(db_->GetCount(), 30);  // one entry more per record, whatever the record's id
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(27)), 5);
  // An added record replaces the object at an id that is in use. A reload of the whole table
  // behaves differently and keeps the object.
  EXPECT_NE(db_->GetVariableById(26), oldB);
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(26)), 7);
  EXPECT_EQ(db_->GetVariableById(28), nullptr);
  EXPECT_EQ(db_->FindIdByName(u"new"), 27);  // not in the hash: found by the linear scan
  ASSERT_EQ(store.calls.size(), 2u);          // the retentive ones, deferred
  EXPECT_EQ(store.calls[0].deferred, 1);
  EXPECT_EQ(store.calls[0].variable, db_->GetVariableById(27));
  // A String's slot is sized from its maximum length, as at a load.
  EXPECT_EQ(store.calls[1].record.type, VarType::kString);
  EXPECT_EQ(store.calls[1].record.dimension1, 40);
  EXPECT_EQ(headerWrites, std::vector<int>{1});
}

TEST_F(AddVariablesTest, FailingRecordShrinksTheTableAgain) {
  SectionWriter w;
  w.Start(26).SystemRecords().DInt(25, "A", 0, 1).End();
  SectionStream load(w);
  LoadSymbolTable(*db_, load.in);
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();

  SectionWriter add;
  // The record of B is complete and takes the table from 26 to 27 entries. The entry for C is
  // added next and taken back when its end mark turns out wrong, so the count returns to 27.
  add.Start(2).DInt(26, "B", 0, 2).Head(27, VarType::kDInt, "C").U32(3).Tail(0, 0).End();
  SectionStream s(add);
  AddVariables(*db_, s.in);
  EXPECT_EQ(Error().code, VariableSectionError::kMissingRecordEnd) << ErrorSummary();
  EXPECT_EQ(Error().argument1, 27);
  EXPECT_EQ(db_->GetCount(), 27);  // B stays, C's entry is gone again
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(26)), 2);

  SectionWriter bad;
  // A type that cannot be created must give its entry back as well, so the count stays where the
  // failure before left it.
  bad.Start(1).Head(27, 99, "D").U32(0).Tail().End();
  SectionStream t(bad);
  AddVariables(*db_, t.in);
  EXPECT_EQ(Error().code, VariableSectionError::kInvalidType) << ErrorSummary();
  EXPECT_EQ(db_->GetCount(), 27);
}

TEST_F(AddVariablesTest, EndTokenRecordDoesNotStopTheLoop) {
  SectionWriter add;
  // The end token counts as one of the two records. A load would end the section at this point,
  // while adding goes on to the record behind it.
  add.Start(2).End().DInt(60, "Late", 0, 4).End();
  // The table is 59 entries long after CreateSystemVariables; the first record (the end token) adds an
  // empty entry (59), the second one the entry 60 that it names.
  SectionStream s(add);
  AddVariables(*db_, s.in);
  EXPECT_FALSE(Error().IsSet()) << ErrorSummary();
  // One entry per record: 59 + 2 = 61, which is just enough for id 60 to be valid.
  EXPECT_EQ(db_->GetCount(), 61);
  EXPECT_EQ(db_->GetVariableById(59), nullptr);
  EXPECT_EQ(GetDIntValue(db_->GetVariableById(60)), 4);
}

// ---- The listing ------------------------------------------------------------------------------------------

std::string Listing(const std::vector<uint8_t>& image, bool* sound) {
  VersionedIpstream reader(image.data(), image.size(), kRunFileVersion, kRunFileMagic);
  // EXPECT and not ASSERT, because this function returns a value and the ASSERT macros work only
  // in functions returning void.
  EXPECT_EQ(reader.SeekSection(kSectionVariables), 0);
  char* text = nullptr;
  size_t size = 0;
  // The stream writes into memory that it allocates and enlarges itself, so the listing can be
  // captured without a temporary file.
  std::FILE* out = open_memstream(&text, &size);
  *sound = PrintVariableSection(reader, out);
  // Pointer and size are valid only after a flush or close, so the stream is closed before the
  // text is copied. The buffer then belongs to the caller and has to be freed.
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

TEST(VariableSectionListing, ShowsTheDemoTable) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  // Starts with the opposite of the expected result, so the check also shows that the listing set
  // it.
  bool sound = false;
  const std::string text = Listing(ReadFile(files.Preset("demo")), &sound);
  // Setting this environment variable prints the listing, which helps when the expected pieces
  // below have to be adapted.
  if (std::getenv("QZ_PRINT_LISTING") != nullptr) std::fputs(text.c_str(), stdout);
  EXPECT_TRUE(sound) << text;
  // Each piece is searched for in the whole text, so neither the order nor the line is checked.
  // The two escaped bytes are one letter in UTF-8, and the u behind them ends the escape because
  // it is not a hex digit.
  for (const char* expected :
       {"variables: 62 entries", "#Status", "Valves", "[2]=0 [5]=1", "[1, 0, 1, 0, 0, 0, 0, 0]",
        "[[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11, 12]]", "\"Pumpe l\xC3\xA4uft\" (max 32)",
        "{PT=250, ET=0, Q=1, TI=0}", "{X=1, T={DAY=0, HR=0, MIN=0, SEC=3, MS=500}}", "0x0001", "Spare"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

TEST(VariableSectionListing, NamesTheFaultOfARefusedSection) {
  const GeneratedFiles& files = GeneratedFiles::Get();
  ASSERT_TRUE(files.Failure().empty()) << files.Failure();
  bool sound = true;
  const std::string text = Listing(ReadFile(files.Fixture("missing-eov")), &sound);
  EXPECT_FALSE(sound);
  EXPECT_NE(text.find("problem: section 2: Exception-EOV not found"), std::string::npos) << text;
  EXPECT_NE(text.find("code 8, argument 25"), std::string::npos) << text;
}


// ---- Run-mode store reload ------------------------------------------------------------------------------

namespace reload_testing {

using control::testing::SectionWriter;

// The first of the four values is the preset; the other three start at 0. Returning the writer
// lets further records be chained.
SectionWriter& Timer(SectionWriter& w, uint16_t id, const std::string& name, int32_t preset) {
  return w.Head(id, VarType::kTimer, name).U32(static_cast<uint32_t>(preset)).U32(0).U32(0).U32(0).Tail();
}
SectionWriter& Structure(SectionWriter& w, uint16_t id, const std::string& name, std::vector<uint32_t> members) {
  // The number of members is taken from the list, so it cannot disagree with the ids written after
  // it.
  w.Head(id, VarType::kStructure, name).U32(static_cast<uint32_t>(members.size()));
  for (uint32_t m : members) w.U32(m);
  return w.Tail();
}

}  // namespace reload_testing

// Load asserts that its section is accepted, since it only prepares the starting state. Reload
// leaves the error record to the test, because a refused section is one of the cases.
class ReloadSymbolTableTest : public TableFixture {
 protected:
  void Load(const SectionWriter& w) {
    SectionStream s(w);
    LoadSymbolTable(*db_, s.in, 1);
    ASSERT_FALSE(Error().IsSet()) << ErrorSummary();
  }
  void Reload(const SectionWriter& w) {
    SectionStream s(w);
    ReloadSymbolTable(*db_, s.in);
  }
  template <typename T>
  T* Get(uint32_t id) {
    // The cast is not checked, so T has to be the class of the object in the table. After a reload
    // that can differ from the type in the section, because a kept id keeps its old object.
    return static_cast<T*>(db_->GetVariableById(id));
  }
};

// The first file: a DInt, a timer, a counter, a structure, a Bool forced on, a String and a DInt at the end.
SectionWriter ReloadOld() {
  using namespace reload_testing;
  SectionWriter w;
  w.Start(32).SystemRecords();
  w.DInt(25, "Value", 0, 5);
  Timer(w, 26, "Hold", 250);
  // A counter has seven values, of which the first is its preset.
  w.Head(27, VarType::kCounter, "Parts").U32(10).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).Tail();
  Structure(w, 28, "Batch", {25});
  // Initial value and force are both 1, so the variable is held as soon as forces are enabled.
  w.Bool(29, "Held", 0, 1, 1);
  w.String(30, "Text", 20, "old", 0);
  w.DInt(31, "Last", 0, 9);
  return w.End();
}

TEST_F(ReloadSymbolTableTest, KeptIdsKeepTheirObjectsAndTakeNamesPresetsAndMembersAtTheSwitch) {
  using namespace reload_testing;
  // Forces are enabled before the load here, so the Bool with a force in its record is held from
  // the moment it is entered.
  db_->EnableForces();
  Load(ReloadOld());
  Variable* value = db_->GetVariableById(25);
  const SymbolEntry* entry = db_->GetEntry(25);
  // Gives the running program values that differ from both sections: 77 against 5 and 0, an
  // elapsed time of 40 against 0, and "run" against "old" and "new". A value taken from either
  // section would show up below.
  Get<DIntVariable>(25)->SetValue(77);
  Get<TimerVariable>(26)->et.SetValue(40);
  Get<StringVariable>(30)->Assign(3, u"run", 0);

  SectionWriter w;
  w.Start(34).SystemRecords();
  // For an id already in the table only the name, the preset or the member list of its record
  // counts. The value 0 here and the text "new" must be ignored, while ids 32 and 33 are new and
  // take their initial values and forces.
  w.DInt(25, "Renamed", 0, 0);
  Timer(w, 26, "Hold", 900);
  w.Head(27, VarType::kCounter, "Parts").U32(12).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).Tail();
  Structure(w, 28, "Batch", {25, 31});
  w.Bool(29, "Held", 0, 0);
  w.String(30, "Text", 20, "new", 0);
  w.DInt(31, "Last", 0, 0);
  w.DInt(32, "Fresh", 0, 4242).Bool(33, "FreshBool", 0, 1, 1);
  Reload(w.End());
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();

  EXPECT_EQ(db_->GetVariableById(25), value);
  EXPECT_EQ(db_->GetEntry(25), entry) << "entries never move, so IPC readers keep valid entries";
  EXPECT_EQ(Get<DIntVariable>(25)->GetValue(), 77);
  EXPECT_EQ(db_->FindIdByName(u"Renamed"), 25);
  EXPECT_EQ(db_->FindIdByName(u"Value"), VariableDatabase::kNoId);
  // The new record carries no force for this id, yet the force set by the first file stays in
  // place.
  EXPECT_TRUE(Get<BoolVariable>(29)->IsForced());
  EXPECT_EQ(std::u16string(Get<StringVariable>(30)->Data(), Get<StringVariable>(30)->Length()), u"run");
  EXPECT_EQ(Get<DIntVariable>(32)->GetValue(), 4242);
  EXPECT_TRUE(Get<BoolVariable>(33)->IsForced());
  // Presets and member lists wait for the switch.
  EXPECT_EQ(Get<TimerVariable>(26)->pt.GetValue(), 250);
  EXPECT_EQ(Get<StructureVariable>(28)->MemberCount(), 1);
  {
    // The guard covers both calls, so other users of the lock cannot see new member lists beside
    // old presets. It is released at the end of the block, before the results are checked.
    VariableLockGuard lock;
    EXPECT_EQ(ApplyReloadedStructures(*db_), 1);
    EXPECT_EQ(ApplyReloadedPresets(*db_), 1);
  }
  EXPECT_EQ(Get<TimerVariable>(26)->pt.GetValue(), 900);
  // Only the preset is taken over. The elapsed time of a running timer stays at 40, so it is not
  // started afresh.
  EXPECT_EQ(Get<TimerVariable>(26)->et.GetValue(), 40);
  EXPECT_EQ(Get<CounterVariable>(27)->pv.GetValue(), 12);
  ASSERT_EQ(Get<StructureVariable>(28)->MemberCount(), 2);
  EXPECT_EQ(Get<StructureVariable>(28)->GetMemberId(1), 31u);
}

// A kept id whose new record names another class keeps its object and what it holds: a preset or a
// member list meant for the new class is not written into it.
TEST_F(ReloadSymbolTableTest, ARetypedIdKeepsItsObjectAndGetsNoPresetOrMembersOfTheNewClass) {
  using namespace reload_testing;
  Load(ReloadOld());
  Get<DIntVariable>(25)->SetValue(77);
  Get<TimerVariable>(26)->pt.SetValue(250);
  Variable* timer = db_->GetVariableById(26);

  SectionWriter w;
  w.Start(32).SystemRecords();
  // Only ids 25 and 26 change their class, which gives the two retyped variables counted below;
  // the other records repeat the first file.
  Timer(w, 25, "Value", 900);             // a DInt becomes a timer
  Structure(w, 26, "Hold", {25, 27, 28});  // a timer becomes a structure
  w.Head(27, VarType::kCounter, "Parts").U32(10).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).Tail();
  Structure(w, 28, "Batch", {25});
  w.Bool(29, "Held", 0, 1, 1);
  w.String(30, "Text", 20, "old", 0);
  w.DInt(31, "Last", 0, 9);
  Reload(w.End());
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();
  EXPECT_EQ(RetypedVariableCount(*db_), 2u);
  {
    VariableLockGuard lock;
    // Retyped ids do not make either call fail: both return 1, as they do in the plain reload.
    EXPECT_EQ(ApplyReloadedStructures(*db_), 1);
    EXPECT_EQ(ApplyReloadedPresets(*db_), 1);
  }
  EXPECT_EQ(db_->GetVariableById(25)->GetType(), VarType::kDInt);
  EXPECT_EQ(Get<DIntVariable>(25)->GetValue(), 77);
  EXPECT_EQ(db_->GetVariableById(26), timer);
  // The new record of 26 is a structure, so its member ids must not land in the timer, whose
  // preset stays 250.
  EXPECT_EQ(Get<TimerVariable>(26)->pt.GetValue(), 250);
}

// Ids beyond a smaller count leave the table; their objects live on until the switch has released them,
// and a force on one of them goes with it.
TEST_F(ReloadSymbolTableTest, IdsDroppedByASmallerCountAreReleasedWithTheirForcesAfterTheSwitch) {
  db_->EnableForces();
  Load(ReloadOld());
  // Fetched before the reload, because afterwards id 29 lies outside the table. The pointer may be
  // used only until the dropped variables are released.
  auto* held = Get<BoolVariable>(29);
  ASSERT_EQ(db_->GetForceTable().Count(), 1);
  SectionWriter w;
  // A count of 29 keeps ids 0 to 28 and drops 29, 30 and 31, which are the three retired variables
  // below. The section ends early after id 25, but that does not retire ids 26 to 28.
  w.Start(29).SystemRecords().DInt(25, "Value", 0).End();
  Reload(w);
  ASSERT_FALSE(Error().IsSet()) << ErrorSummary();
  EXPECT_EQ(db_->GetCount(), 29);
  EXPECT_EQ(RetiredVariableCount(*db_), 3u);
  EXPECT_EQ(db_->GetForceTable().Entry(0)->target, held) << "the running program may still reach it";
  EXPECT_EQ(held->IsForced(), true);
  // In the controller this comes after the switch, when the old program no longer uses the
  // variables. The force goes along with its variable, so the table keeps no target that has been
  // released.
  ReleaseDroppedVariables(*db_);
  EXPECT_EQ(RetiredVariableCount(*db_), 0u);
  EXPECT_EQ(db_->GetForceTable().Count(), 0);
}

// A section that cannot be read leaves the names of the running program as they are.
TEST_F(ReloadSymbolTableTest, ABadSectionHeadLeavesTheNames) {
  Load(ReloadOld());
  SectionWriter w;
  // Start token, version 3 and count, with nothing behind them. The version is refused before a
  // name is touched, so the old names must still be found both through the lookup and by id.
  w.U16(0xFF20).U16(3).U16(32);
  Reload(w);
  EXPECT_EQ(Error().code, 2) << ErrorSummary();
  EXPECT_EQ(db_->FindIdByName(u"Value"), 25);
  EXPECT_EQ(db_->GetVariableName(25), u"Value");
}

}  // namespace
}  // namespace control
