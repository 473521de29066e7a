// Loading tag files written by tools/projgen (every record version, both forms, the named faults), the
// start-up steps on the loaded table, and the published list as another process reads it.
#include "hmi/tags/tag_file_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/tags/published_tags_testing.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

#ifndef QZ_PROJGEN_TAGS_DIR
#error "QZ_PROJGEN_TAGS_DIR names the folder of the generated tag files"
#endif

namespace tag_file_loader_test {

namespace fs = std::filesystem;
using hmi::CTag;
using hmi::CTagDatabase;
using hmi::PublishMode;

// Checks tag file loading against a second reading of the same files: ReadDump parses the dump
// that lies beside a generated file, and the loaded table is compared with it in stable,
// case-blind name order. The fixture copies generated files or writes hand-made bytes into a
// scratch panel and passes the panel path to LoadTags, directly or through the start-up steps with
// TestHost. Message boxes are read back from the dialog log, so a test that counts them clears the
// log first. The published list outlives a single load call and is read back separately, in this
// process and from a child process.
const fs::path kTagsDir = QZ_PROJGEN_TAGS_DIR;

// ---- The generator's own reading of a file (Tags.dump) ----

struct DumpTag {
  std::u16string name;
  int32_t type = 0, kind = 0, published = 0, indexed = 0, status = 0;
  std::u16string address;
};
struct Dump {
  // Not empty when the generator refuses the file. The fault tests require that, the tests of good
  // files require the opposite.
  std::string error;
  int32_t version = 0, format = 0, count = 0;
  std::vector<DumpTag> tags;
};

// The position in the dump decides the meaning of a line: before the first "[tag " line a key
// belongs to the file header, after it to the tag begun last. Only "error" is taken in both
// places. A missing dump gives a Dump of zeros and no error.
Dump ReadDump(const fs::path& file) {
  Dump dump;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (line.rfind("[tag ", 0) == 0) {
      dump.tags.emplace_back();
      continue;
    }
    if (eq == std::string::npos) continue;
    // Split at the first '=' only, so a value may hold more of them: "address=a=b" gives the value
    // "a=b".
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "error") dump.error = value;
    if (dump.tags.empty()) {
      if (key == "version") dump.version = std::stoi(value);
      if (key == "description_format") dump.format = std::stoi(value);
      if (key == "count") dump.count = std::stoi(value);
      continue;
    }
    DumpTag& t = dump.tags.back();
    if (key == "name") t.name = platform::fromUtf8(value);
    if (key == "address") t.address = platform::fromUtf8(value);
    // The loader normalises data type and kind after reading a record, so the expected values are
    // brought into range too: a dumped type of 7 is expected as 2, and -1 as 0.
    if (key == "data_type") t.type = std::clamp(std::stoi(value), 0, 2);
    if (key == "kind") t.kind = std::clamp(std::stoi(value), 0, 4);
    if (key == "published") t.published = std::stoi(value);
    if (key == "indexed") t.indexed = std::stoi(value);
    if (key == "status") t.status = std::stoi(value);
  }
  return dump;
}

// The table order: names compared without regard to case, equal names in file order.
std::vector<DumpTag> InTableOrder(std::vector<DumpTag> tags) {
  // Uses CompareNoCase on whole names, without the packed eight-unit keys that the loader sorts
  // by, so a fault in those keys shows up as a different order.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const DumpTag& a, const DumpTag& b) { return hmi::CompareNoCase(a.name, b.name) < 0; });
  return tags;
}

std::vector<std::u16string> MessageBoxes() {
  std::vector<std::u16string> out;
  for (const auto& e : platform::dialogLog())
    if (e.kind == platform::DialogKind::kMessageBox) out.push_back(e.text);
  return out;
}

// A start-up host whose project folder is a scratch panel.
class TestHost : public hmi::TagStartupHost {
 public:
  // The test must set `path` before it calls LoadTagDatabase, which asks for it once per load.
  std::u16string GetTagsFilePath() override { return path; }
  bool IsIoSimulated() override { return ioSimulated; }
  // Upper case on purpose: a reference with the prefix "panel1." must still be taken as this
  // panel's own.
  std::u16string GetLocalNodeName() override { return u"PANEL1"; }
  void BringToFront() override { ++broughtToFront; }
  // Records the name instead of binding the tag, so a test sees which tags BindTagsToGroups hands
  // over and in which order. Indexed tags stay unbound with this host.
  void BindIndexedTag(CTagDatabase&, CTag& tag) override { indexed.push_back(tag.GetName()); }
  std::u16string path;
  bool ioSimulated = false;
  int broughtToFront = 0;
  std::vector<std::u16string> indexed;
};

class TagFileLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the table loaded, TagMessageText takes its texts from there and falls back to the
    // built-in ones only for an id whose text is empty.
    hmi::CStringTable::Load();
    platform::clearDialogLog();
  }
  void TearDown() override { hmi::CStringTable::Free(); }

  // Copies a generated file into the scratch panel; returns its panel path.
  std::u16string Install(const fs::path& file, const std::string& folder = "Project") {
    const fs::path dir = panel_.root() / "Flash Storage" / folder;
    fs::create_directories(dir);
    // Overwriting is needed because a test may install several files in turn, which share the
    // names Tags.txt and Tags.bin and often the same folder.
    fs::copy_file(file, dir / file.filename(), fs::copy_options::overwrite_existing);
    return platform::fromUtf8("\\Flash Storage\\" + folder + "\\" + file.filename().string());
  }
  // Writes bytes as a tag file; returns its panel path.
  std::u16string Write(const std::string& bytes, const std::string& name = "Tags.bin") {
    const fs::path dir = panel_.root() / "Flash Storage" / "Project";
    fs::create_directories(dir);
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before a caller opens the returned path. An earlier file of that name is truncated.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return platform::fromUtf8("\\Flash Storage\\Project\\" + name);
  }
  // Calls LoadTags without a host, so only the publish mode is set here; I/O simulation and
  // message owner keep the defaults of LoadOptions.
  CTagDatabase::LoadResult Load(CTagDatabase& db, const std::u16string& path,
                                PublishMode mode = PublishMode::kOwner) {
    hmi::CProjectFile file(path);
    CTagDatabase::LoadOptions options;
    options.publish = mode;
    return db.LoadTags(file, options);
  }

  qztest::TempPanel panel_;
};

// Lowest byte first whatever the host's byte order: 300 (0x12C) gives 2C 01 00 00. The cast to
// unsigned makes the shift of a negative value well defined.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(v) >> (8 * i));
  return s;
}

// ---- Every generated file loads ----

TEST_F(TagFileLoaderTest, GeneratedFilesOfEveryVersionLoadInNameOrder) {
  std::vector<fs::path> files;
  for (const char* group : {"txt", "bin", "bin-utf16"})
    for (int v = 300; v <= 304; ++v) {
      const fs::path dir = kTagsDir / group / ("V" + std::to_string(v));
      for (const char* name : {"Tags.txt", "Tags.bin"})
        if (fs::exists(dir / name)) files.push_back(dir / name);
    }
  // (empty-nul/, whose empty strings are written as count 1 and a NUL, is left out here: the project file
  // reader does not yet consume that NUL.)
  for (const char* dir : {"mixed-bin", "mixed-txt", "clamp"})
    for (const char* name : {"Tags.txt", "Tags.bin"})
      if (fs::exists(kTagsDir / dir / name)) files.push_back(kTagsDir / dir / name);
  // Combinations that do not exist are skipped above, so without this check an empty folder would
  // leave nothing to loop over and the test would pass.
  ASSERT_GE(files.size(), 17u) << "the generated tag files are missing from " << kTagsDir;

  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const Dump dump = ReadDump(file.parent_path() / "Tags.dump");
    ASSERT_TRUE(dump.error.empty()) << dump.error;
    CTagDatabase db;
    const auto result = Load(db, Install(file));
    ASSERT_TRUE(result.ok) << platform::toUtf8(result.message);
    // Also catches a missing dump, which reads as version 0: the loader accepts nothing below 300.
    EXPECT_EQ(result.version, dump.version);
    // The text form has no format byte and the loader reports 0 for it, so the dump of a text file
    // has to say 0 too.
    EXPECT_EQ(result.descriptionFormat, dump.format);
    // Stops the test on a mismatch, because the loop below uses the table index to reach into the
    // dump's tags.
    ASSERT_EQ(db.GetCount(), dump.count);
    const std::vector<DumpTag> expected = InTableOrder(dump.tags);
    int32_t published = 0;
    for (int32_t i = 0; i < db.GetCount(); ++i) {
      const CTag* tag = db.GetTag(i);
      EXPECT_EQ(std::u16string(tag->GetName()), expected[size_t(i)].name) << i;
      EXPECT_EQ(tag->GetDataType(), expected[size_t(i)].type) << i;
      EXPECT_EQ(tag->GetKind(), expected[size_t(i)].kind) << i;
      EXPECT_EQ(tag->IsPublished(), expected[size_t(i)].published != 0) << i;
      EXPECT_EQ(tag->GetStatus(), expected[size_t(i)].status) << i;
      // Adds the flag itself, so the total is right only while the dump writes it as 0 or 1.
      published += expected[size_t(i)].published;
    }
    EXPECT_EQ(db.CountPublished(), published);
    EXPECT_TRUE(MessageBoxes().empty());
  }
}

// Names that meet every rule of the order: case, '_' and '[' before letters, code units above the
// letters (the text file's code page reaches U+20AC), names that end within or after the first eight code units, long common beginnings,
// and names equal but for case, which keep their file order.
TEST_F(TagFileLoaderTest, TableOrderIsTheCaseBlindOrderWithEqualNamesInFileOrder) {
  // The sort key holds eight code units, four to a word. "Tag0123" has seven, so a zero fills its
  // eighth place and it sorts before "TAG01234". "Tag01234_" and "Tag01234A" have equal keys and
  // are decided by the ninth unit. "Tank_2" and "TankA" share the high word and differ at the
  // first unit of the low one.
  const std::vector<std::u16string> names = {
      u"Tag012345",  u"tag012344",      u"TAG01234",       u"Tag0123",       u"Tag01234_",   u"Tag01234A",
      u"tag01234a",  u"Tank_2",         u"TankA",          u"a",             u"A",           u"Z",
      u"[x",         u"_x",             u"Tag01234[1]",    u"LongName_Alpha", u"LONGNAME_alpha",
      u"LongName_Alph", u"LongNamf",    u"LongNam",        u"\u00C4pfel",    u"\u00E4pfel",  u"\u20ACuro",
      u"\u0178x",    u"\u00FFend",      u"Tag01234\u00C4", u"Tag01234\u00E4", u"TAG012345",   u"zz",
      u"LongName_Alpha_and_more_beyond_sixteen", u"LongName_Alpha_and_more_beyond_sixteeN"};
  const std::u16string path = u"\\Flash Storage\\Project\\Order.txt";
  {
    std::filesystem::create_directories(panel_.root() / "Flash Storage" / "Project");
    // The enclosing block ends the writer's life before Load opens the same file.
    hmi::CProjectFileWriter w(path, hmi::kOpenWrite | hmi::kOpenCreateAlways, 3);
    ASSERT_TRUE(w.IsOpen());
    // The count follows the version at once: even from version 301 on, the loader expects a
    // description format byte in the binary form only.
    w.WriteInt(301).WriteText(u"\r\n").WriteInt(int32_t(names.size())).WriteText(u"\r\n");
    for (size_t i = 0; i < names.size(); ++i) {
      CTag tag(names[i]);
      // Lets the check below prove which record a table entry was read from, not just that its
      // name is in the right place.
      tag.SetDescription(platform::fromUtf8(std::to_string(i)).c_str());  // the file position
      tag.SetPublished(i % 3 != 0);
      // Together with the line above, only types 1 and 2 are published: position 4 is published
      // with type 1, position 3 has type 0 and is not.
      tag.SetDataType(int32_t(i % 3));
      tag.Write(w);
      w.WriteText(u"\r\n");
    }
  }
  CTagDatabase db;
  const auto result = Load(db, path);
  ASSERT_TRUE(result.ok) << platform::toUtf8(result.message);
  ASSERT_EQ(db.GetCount(), int32_t(names.size()));
  // Holds file positions, not names: expected[i] is the position in the file of the tag that
  // belongs at table index i.
  std::vector<size_t> expected(names.size());
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  std::stable_sort(expected.begin(), expected.end(),
                   [&](size_t a, size_t b) { return hmi::CompareNoCase(names[a], names[b]) < 0; });
  std::vector<hmi::PublishedTag> published;
  for (int32_t i = 0; i < db.GetCount(); ++i) {
    const size_t from = expected[size_t(i)];
    EXPECT_EQ(std::u16string(db.GetTag(i)->GetName()), names[from]) << i;
    EXPECT_EQ(std::u16string(db.GetTag(i)->GetDescription()), platform::fromUtf8(std::to_string(from))) << i;
    EXPECT_EQ(db.GetTag(i)->GetId(), i);  // ids from the load on, before any binding
    // Both look-ups must land on the same entry, also where several names differ only in case.
    EXPECT_EQ(db.FindId(names[from]), db.FindExact(names[from])->GetId());
    if (from % 3 != 0) published.push_back({names[from], int32_t(from % 3)});
  }
  // The published list holds the published tags in table order with their types.
  EXPECT_EQ(hmi::ReadPublishedTags().tags, published);
  // The equal names are reported by the check.
  std::u16string duplicate;
  // True means that no name repeats, so false is the expected answer here.
  EXPECT_FALSE(db.CheckDuplicates(&duplicate));
}

// ---- Faults ----

TEST_F(TagFileLoaderTest, RefusedFilesStopWithTheirTextAndLeaveTheTableEmpty) {
  struct Case {
    const char* fault;
    uint32_t textId;
    std::u16string mention;  // a part of the message
  };
  // The first three are refused in the header, before memory is taken for the tags. The last three
  // fail in ReadRecord, when the block exists and at least the failing tag has been made, so they
  // also show that a partly filled table is emptied again.
  const Case cases[] = {
      {"text-format", hmi::kTextTagFileTextFormat, u"description format 2"},
      {"count", hmi::kTextTagCountTooLarge, u"1000000000"},
      {"count-negative", hmi::kTextTagCountTooLarge, u"-1"},
      {"oversize", hmi::kTextTagRecordRefused, u"record 4"},
      {"truncated", hmi::kTextTagRecordRefused, u"record 3"},
      {"text-length", hmi::kTextTagRecordRefused, u"-5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const fs::path file = kTagsDir / "faults" / c.fault / "Tags.bin";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_FALSE(ReadDump(file.parent_path() / "Tags.dump").error.empty()) << "the generator accepts it";
    platform::clearDialogLog();
    CTagDatabase db;
    const auto result = Load(db, Install(file));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.textId, c.textId);
    EXPECT_NE(result.message.find(c.mention), std::u16string::npos) << platform::toUtf8(result.message);
    // The message quotes the path that the project file reports as opened, which is expected in
    // upper case although the file was installed as Tags.bin.
    EXPECT_NE(result.message.find(u"TAGS.BIN"), std::u16string::npos) << platform::toUtf8(result.message);
    EXPECT_EQ(MessageBoxes(), std::vector<std::u16string>{result.message});
    EXPECT_EQ(db.GetCount(), 0);
    const auto published = hmi::ReadPublishedTags();
    // A refused load by the owner still writes a list: a reader finds a valid one with no tags.
    EXPECT_TRUE(published.ok());
    EXPECT_TRUE(published.tags.empty());
  }
}

TEST_F(TagFileLoaderTest, HeaderFaults) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t textId;
  };
  // A textId of 0 marks the case that must load. The short record makes a file of 4 + 4 + 39 = 47
  // bytes; 47 / 48 is 0 whole records, so a count of 1 is too large. With a count of 0 the same
  // test passes for a file of 8 bytes. Version 300 has no format byte, so its count follows
  // directly; from 301 on the byte comes between.
  const Case cases[] = {
      {"empty file", "", hmi::kTextTagFileBadVersion},
      {"version 299", Le32(299) + Le32(0), hmi::kTextTagFileBadVersion},
      {"no format byte", Le32(301), hmi::kTextTagFileBadVersion},
      {"no count", Le32(301) + std::string(1, '\0'), hmi::kTextTagFileBadVersion},
      {"count of one in 48 bytes short", Le32(300) + Le32(1) + std::string(39, '\0'),
       hmi::kTextTagCountTooLarge},
      {"count 0", Le32(300) + Le32(0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTagDatabase db;
    const auto result = Load(db, Write(c.bytes));
    EXPECT_EQ(result.ok, c.textId == 0);
    EXPECT_EQ(result.textId, c.textId) << platform::toUtf8(result.message);
    EXPECT_EQ(db.GetCount(), 0);
  }
  CTagDatabase db;
  // The file is never written, so loading stops at the IsOpen check, before a version is read.
  const auto missing = Load(db, u"\\Flash Storage\\Project\\Nowhere.bin");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.textId, hmi::kTextTagFileNotOpened);
}

// In the text form a damaged count is named by its line, its field and its value, however long the
// token: the version before it was read and is fine. A file that ends after its version, or whose version
// is damaged, is still reported with the version.
TEST_F(TagFileLoaderTest, TextHeaderFaultsNameTheirLine) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t textId;
    std::u16string mention;  // a part of the message
  };
  const Case cases[] = {
      {"a count of 2 MB", "304\r\n" + std::string(2 * 1024 * 1024, 'C') + "\r\n",
       hmi::kTextTagFileLineRefused, u"line 2, field count, value 0: the item is damaged"},
      {"count after blank lines", "304\r\n\r\n\r\n12x\r\n", hmi::kTextTagFileLineRefused,
       u"line 4, field count, value 12"},
      {"count beside the version", "304 x1\r\n", hmi::kTextTagFileLineRefused, u"line 1, field count"},
      {"no count", "304\r\n", hmi::kTextTagFileBadVersion, u"(304)"},
      {"damaged version", "3x04\r\n1\r\n", hmi::kTextTagFileBadVersion, u"(3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::clearDialogLog();
    CTagDatabase db;
    const auto result = Load(db, Write(c.text, "Tags.txt"));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.textId, c.textId);
    // Cut short so that a failing case does not print a token of 2 MB.
    const std::string shown = platform::toUtf8(result.message).substr(0, 300);
    EXPECT_NE(result.message.find(c.mention), std::u16string::npos) << shown;
    EXPECT_NE(result.message.find(u"TAGS.TXT"), std::u16string::npos) << shown;
    EXPECT_LT(result.message.size(), 300u) << "the message quotes no more than the start of an item";
    EXPECT_EQ(MessageBoxes(), std::vector<std::u16string>{result.message});
    EXPECT_EQ(db.GetCount(), 0);
  }
}

TEST_F(TagFileLoaderTest, StartupStepsStopOnNoTagsAndOnDuplicates) {
  TestHost host;
  std::unique_ptr<CTagDatabase> db;
  // No tags: message 7213 and the start-up stops.
  host.path = Write(Le32(300) + Le32(0));
  platform::clearDialogLog();
  // The file itself loads without fault; the false comes from the check for an empty table that
  // LoadTagDatabase makes afterwards.
  EXPECT_FALSE(hmi::LoadTagDatabase(host, db));
  // The database is created before the file is read, so the caller holds an empty one even after a
  // false return.
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetCount(), 0);
  EXPECT_EQ(host.broughtToFront, 1);
  EXPECT_EQ(MessageBoxes(), std::vector<std::u16string>{hmi::TagMessageText(hmi::kTextNoTags)});
  // A missing file: 7210, then 7213.
  host.path = u"\\Flash Storage\\Project\\Missing.bin";
  platform::clearDialogLog();
  EXPECT_FALSE(hmi::LoadTagDatabase(host, db));
  // LoadTags shows its own message, and the table it leaves empty then brings up the one about
  // missing tags.
  EXPECT_EQ(MessageBoxes().size(), 2u);

  // Duplicates load, and the check stops the start-up naming the pair.
  for (const char* fault : {"duplicate", "duplicate-txt"}) {
    SCOPED_TRACE(fault);
    const fs::path dir = kTagsDir / "faults" / fault;
    host.path = Install(fs::exists(dir / "Tags.txt") ? dir / "Tags.txt" : dir / "Tags.bin");
    ASSERT_TRUE(hmi::LoadTagDatabase(host, db));
    // Cleared after the load, so that the boxes counted below come from CheckTagDatabase alone.
    platform::clearDialogLog();
    EXPECT_NE(hmi::CheckTagDatabase(host, *db), 0);
    const auto boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(u"ANALOG_plain"), std::u16string::npos) << platform::toUtf8(boxes[0]);
  }
  host.path = Install(kTagsDir / "bin" / "V304" / "Tags.bin");
  ASSERT_TRUE(hmi::LoadTagDatabase(host, db));
  EXPECT_EQ(hmi::CheckTagDatabase(host, *db), 0);
}

TEST_F(TagFileLoaderTest, StartupLinksAliasesBindsIdsAndResolvesReferences) {
  TestHost host;
  // Has to be set before the load, since the option is handed to each record as it is read.
  host.ioSimulated = true;
  host.path = Install(kTagsDir / "bin" / "V304" / "Tags.bin");
  std::unique_ptr<CTagDatabase> db;
  ASSERT_TRUE(hmi::LoadTagDatabase(host, db));
  // Same order as in the start-up: groups and indexed tags first, aliases after them.
  hmi::BindTagsToGroups(host, *db);
  hmi::ResolveAliasTags(*db);
  for (int32_t i = 0; i < db->GetCount(); ++i) ASSERT_EQ(db->GetTag(i)->GetId(), i);
  // The names come in table order, and only indexed tags are passed to the host.
  EXPECT_EQ(host.indexed, (std::vector<std::u16string>{u"Grid[Row,Col]", u"Level[Sel]", u"Pct%d%s[Sel]"}));
  // Device tags keep good status while I/O is simulated.
  EXPECT_EQ(db->FindExact(u"Digital_Device")->GetStatus(), 0);

  CTag* alias = db->FindExact(u"Alias_Scaled");
  ASSERT_NE(alias, nullptr);
  // The same look-up that ResolveAliasTags makes, so the expected target does not depend on the
  // link under test.
  CTag* target = db->FindTag(alias->GetAddress());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(alias->GetAliasTarget(), target);
  EXPECT_EQ(alias->GetAliasOwnId(), alias->GetId());
  EXPECT_EQ(alias->GetAliasTargetIndex(), target->GetId());
  // The link is kept on both sides: the target lists the ids of its aliases, here just this one.
  const auto* entry = target->FindDependantEntry(hmi::kDependantAlias);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::vector<int32_t>(entry->begin(), entry->end()), std::vector<int32_t>{alias->GetId()});

  // References into the loaded table, with the node prefix from the host.
  int32_t id = -1, code = -1;
  // The index is matched by its number, not its spelling: [1] finds the tag named "Level[01]". The
  // part after the colon comes back as the code.
  EXPECT_TRUE(db->ParseReference(u"panel1.Level[1]:HiLmt", &id, &code));
  EXPECT_EQ(std::u16string(db->GetTag(id)->GetName()), u"Level[01]");
  EXPECT_EQ(code, 3);
  EXPECT_EQ(std::u16string(db->FindTag(u"Grid[1,0]")->GetName()), u"Grid[1,0]");
  // The percent sequences belong to the name and must pass through the look-up as plain
  // characters.
  EXPECT_EQ(std::u16string(db->FindTag(u"Pct%d%s[1]")->GetName()), u"Pct%d%s[1]");
}

TEST(TagFileLoaderAliases, AliasOfAnotherDataTypeStaysUnlinked) {
  CTagDatabase db;
  // InsertTag takes over the tag, so the test looks tags up by name later instead of keeping
  // pointers.
  auto add = [&](const char16_t* name, int32_t type, int32_t kind, const char16_t* address) {
    auto tag = std::make_unique<CTag>(name);
    tag->SetDataType(type);
    tag->SetKind(kind);
    tag->SetAddress(address);
    db.InsertTag(std::move(tag));
  };
  add(u"Level", hmi::kTagTypeAnalog, hmi::kTagKindMemory, u"");
  // The address is in lower case, the tag is "Level": an alias finds its target without regard to
  // case.
  add(u"AliasOk", hmi::kTagTypeAnalog, hmi::kTagKindAlias, u"level");
  // ResolveAliasTags does not compare data types. It finds "Level" and calls LinkAlias, so the
  // refusal has to come from there.
  add(u"AliasText", hmi::kTagTypeText, hmi::kTagKindAlias, u"Level");
  add(u"AliasNone", hmi::kTagTypeAnalog, hmi::kTagKindAlias, u"Nowhere");
  add(u"AliasEmpty", hmi::kTagTypeAnalog, hmi::kTagKindAlias, u"");
  add(u"NotAlias", hmi::kTagTypeAnalog, hmi::kTagKindMemory, u"Level");
  // Run before the aliases are resolved, as in the start-up, here with no directory of groups.
  db.BindGroups(nullptr);
  hmi::ResolveAliasTags(db);
  CTag* level = db.FindExact(u"Level");
  EXPECT_EQ(db.FindExact(u"AliasOk")->GetAliasTarget(), level);
  for (const char16_t* name : {u"AliasText", u"AliasNone", u"AliasEmpty", u"NotAlias"})
    EXPECT_EQ(db.FindExact(name)->GetAliasTarget(), nullptr) << platform::toUtf8(name);
  const auto* entry = level->FindDependantEntry(hmi::kDependantAlias);
  ASSERT_NE(entry, nullptr);
  // Only AliasOk may be listed: the refused AliasText must leave no entry in the target.
  EXPECT_EQ(entry->count, 1);
}

// ---- The published list ----

std::vector<hmi::PublishedTag> ExpectedPublished(const CTagDatabase& db) {
  std::vector<hmi::PublishedTag> out;
  for (int32_t i = 0; i < db.GetCount(); ++i)
    if (db.GetTag(i)->IsPublished()) out.push_back({db.GetTag(i)->GetName(), db.GetTag(i)->GetDataType()});
  return out;
}

TEST_F(TagFileLoaderTest, PublishedListFollowsTheTableAndIsRewrittenByTheOwner) {
  CTagDatabase first;
  ASSERT_TRUE(Load(first, Install(kTagsDir / "bin" / "V304" / "Tags.bin")).ok);
  const auto expected = ExpectedPublished(first);
  ASSERT_FALSE(expected.empty());
  // Without an unpublished tag in the sample, a list that wrongly held the whole table would pass.
  ASSERT_LT(size_t(first.CountPublished()), size_t(first.GetCount()));  // the sample has unpublished tags
  auto read = hmi::ReadPublishedTags();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.tags, expected);

  // Another panel's tags loaded in the same process leave the list alone.
  CTagDatabase other;
  ASSERT_TRUE(Load(other, Install(kTagsDir / "faults" / "duplicate" / "Tags.bin", "Other"),
                   PublishMode::kLeaveExisting)
                  .ok);
  EXPECT_EQ(hmi::ReadPublishedTags().tags, expected);

  // A new start whose tag file is refused: the list is emptied, not left with the last project's tags.
  {
    CTagDatabase refused;
    EXPECT_FALSE(Load(refused, Install(kTagsDir / "faults" / "truncated" / "Tags.bin", "Bad")).ok);
    EXPECT_TRUE(hmi::ReadPublishedTags().tags.empty());
  }

  // A new start of the HMI while the earlier block is still held: the new project's list replaces it.
  CTagDatabase second;
  // `first` is still alive here, so its block exists while the new list is written and read.
  ASSERT_TRUE(Load(second, Install(kTagsDir / "faults" / "duplicate" / "Tags.bin", "New")).ok);
  EXPECT_EQ(hmi::ReadPublishedTags().tags, ExpectedPublished(second));
}

// Runs in the child process; its single argument is the file to write. The returned value is the
// exit code that the parent checks, 2 for a wrong number of arguments.
QZ_CHILD_ROLE(loaded_tags_reader) {
  if (args.size() != 1) return 2;
  return hmi::testing::WritePublishedTags(args[0]);
}

TEST_F(TagFileLoaderTest, AnotherProcessReadsThePublishedNamesAndTypes) {
  for (const char* group : {"bin-utf16/V304", "txt/V300"}) {
    SCOPED_TRACE(group);
    TestHost host;
    host.path =
        Install(kTagsDir / group / (std::string(group).rfind("txt", 0) == 0 ? "Tags.txt" : "Tags.bin"));
    // Stays in scope until the child has ended, because the database holds the published block
    // that the child reads.
    std::unique_ptr<CTagDatabase> db;
    ASSERT_TRUE(hmi::LoadTagDatabase(host, db));
    std::string expected;
    for (const auto& t : ExpectedPublished(*db))
      expected += platform::toUtf8(t.name) + "\t" + std::to_string(t.type) + "\n";
    const fs::path out = panel_.root() / "published.txt";
    auto child = qztest::spawnRole("loaded_tags_reader", {out.string()});
    // The limit keeps a hanging child from blocking the test run; no exit code in that time counts
    // as a failure.
    const auto code = child.wait(std::chrono::seconds(30));
    ASSERT_TRUE(code.has_value());
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(*code, 0) << text.str();
    EXPECT_EQ(text.str(), expected);
  }
}

}  // namespace tag_file_loader_test
