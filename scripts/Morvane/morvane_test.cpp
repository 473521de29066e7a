/*
 * Tests the script library from two sides: as a host does, by loading Morvane.xjs and calling
 * through the ordinals and names it exports, and directly, by calling functions of the morvane
 * namespace in the test's own process. Library binds the six descriptive entry points and Split
 * breaks the table's lines into fields, and the table and export tests build on them. Checks that
 * need a fresh process or another resource folder run in child processes, which report through
 * their exit codes. Counts, class starts and ordinals are written out here, so a change to the
 * function table needs matching changes in these tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module/exports.h"
#include "platform/module/module.h"
#include "platform/panelinfo/panel_info.h"
#include "platform/registry/registry.h"
#include "platform/resource/resource.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/function_table.h"
#include "scripts/Morvane/startup.h"

namespace {

namespace fs = std::filesystem;
using namespace scriptlib;

// A null answer becomes the text "(null)", so a comparison with an expected text fails with a
// readable message instead of reading through a null pointer.
std::string U8(const char16_t* text) { return text ? platform::toUtf8(std::u16string_view(text)) : "(null)"; }

// The library as a host binds it.
struct Library {
  // The function pointers below lead into this module's code, so they are of use only while it
  // stays loaded.
  platform::Module module;
  XJFunctionIndexFn index = nullptr;
  XJFunctionHelpFn help = nullptr;
  XJFunctionArgsFn desc = nullptr;
  XJFunctionArgsFn args = nullptr;
  XJFunctionClassListFn classes = nullptr;
  XJFunctionMatchClassFn match = nullptr;

  // After a failed load all six pointers stay null, so a user of Library checks module before
  // calling through one of them.
  explicit Library(std::string* error) {
    module = platform::Module::load("Morvane.xjs", qztest::binDir(), error);
    if (!module) return;
    index = module.findOrdinal<XJFunctionIndexFn>(kOrdinalFunctionIndex);
    help = module.findOrdinal<XJFunctionHelpFn>(kOrdinalFunctionHelp);
    desc = module.findOrdinal<XJFunctionArgsFn>(kOrdinalFunctionDesc);
    args = module.findOrdinal<XJFunctionArgsFn>(kOrdinalFunctionArgs);
    classes = module.findOrdinal<XJFunctionClassListFn>(kOrdinalFunctionClassList);
    match = module.findOrdinal<XJFunctionMatchClassFn>(kOrdinalFunctionMatchClass);
  }
};

// The table's entries split into their three fields.
struct Entry {
  std::string name, signatures;
  uint32_t ordinal = 0;
};
// Cuts at the first and the last comma. In "PanelOpen,|w|wxx,101" these are at 9 and 16, which
// gives the name "PanelOpen", the six characters "|w|wxx" and the ordinal 101. A line without a
// number at its end makes std::stoul throw.
std::vector<Entry> Split(const char16_t* const* table, int32_t count) {
  std::vector<Entry> entries;
  for (int32_t i = 0; i < count; ++i) {
    std::string line = U8(table[i]);
    size_t a = line.find(','), b = line.rfind(',');
    entries.push_back(Entry{line.substr(0, a), line.substr(a + 1, b - a - 1),
                            static_cast<uint32_t>(std::stoul(line.substr(b + 1)))});
  }
  return entries;
}

// Match-class answers before the table is first asked for: a process of its own, so nothing has prepared
// the table yet.
QZ_CHILD_ROLE(match_first) {
  std::string error;
  Library lib(&error);
  // Each check has an exit code of its own, so the parent's failure message tells which one broke:
  // 10 for the load, 1 to 5 for the checks in their order.
  if (!lib.module) return 10;
  if (lib.match(u"Panels", u"PanelClose") != 1) return 1;
  if (lib.match(u"Alarm", u"PanelClose") != 0) return 2;
  if (lib.match(u"Web", u"HttpDelete") != 1) return 3;
  if (lib.match(u"Nothing", u"PanelClose") != 0) return 4;
  int32_t count = 0;
  // The index is asked for only after the match calls. It must still give the full count and a
  // first entry without a class marker, whatever the match calls did to the table before.
  const char16_t* const* table = lib.index(&count);
  if (count != 102 || U8(table[0]) != "PanelOpen,|w|wxx,101") return 5;
  return 0;
}

TEST(MorvaneTable, MatchClassBeforeTheIndexAnswersRight) {
  qztest::Child child = qztest::spawnRole("match_first");
  // The child's exit code carries the verdict, and 0 means that every check of the role held.
  EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0);
}

TEST(MorvaneTable, IndexHandsOutThePreparedTableOnce) {
  std::string error;
  Library lib(&error);
  ASSERT_TRUE(lib.module) << error;
  // The loop below calls through these pointers, so an ordinal that was not found has to end the
  // test here.
  ASSERT_TRUE(lib.index && lib.help && lib.desc && lib.args && lib.classes && lib.match);
  int32_t count = 0;
  const char16_t* const* table = lib.index(&count);
  ASSERT_EQ(count, 102);
  int32_t again = 0;
  // Compares addresses, not texts: both calls have to hand out the very same table.
  EXPECT_EQ(lib.index(&again), table);  // the second call shifts nothing again
  EXPECT_EQ(again, 102);
  EXPECT_EQ(U8(table[0]), "PanelOpen,|w|wxx,101");
  std::vector<Entry> entries = Split(table, count);
  std::set<uint32_t> ordinals;
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.name.find('.'), std::string::npos);  // no class marker reaches a host
    EXPECT_GE(e.ordinal, kFirstFunctionOrdinal);
    EXPECT_LE(e.ordinal, kLastFunctionOrdinal);
    EXPECT_LE(e.signatures.size(), static_cast<size_t>(kSignatureFieldChars));
    // The signature field may hold only the alternatives' separator and the four type letters.
    EXPECT_EQ(e.signatures.find_first_not_of("|xtws"), std::string::npos);
    EXPECT_TRUE(ordinals.insert(e.ordinal).second) << "ordinal used twice";
    // Every function is bound by its ordinal, and its usage text begins with its name.
    EXPECT_NE(lib.module.symbolByOrdinal(e.ordinal), nullptr);
    char16_t buffer[kUsageTextChars] = {};
    std::u16string name = platform::fromUtf8(e.name);
    // Success shows as the caller's own buffer coming back. Both sides are truth values, so
    // StringLength is expected to fail this test and every other name to pass it.
    EXPECT_EQ(lib.args(name.c_str(), buffer) == buffer, e.name != "StringLength");
  }
  EXPECT_EQ(U8(table[101]), "HttpDelete,st,223");
  EXPECT_EQ(U8(table[29]), "SendEmail,tsssss|tssssss|tssssssss,224");

  int32_t classCount = 0;
  const char16_t* const* classes = lib.classes(&classCount);
  ASSERT_EQ(classCount, 14);
  EXPECT_EQ(U8(classes[0]), "Panels");
  EXPECT_EQ(U8(classes[13]), "Web");
  // The class of each entry, from the class starts of the library's data.
  const int32_t expectedStarts[] = {0, 6, 9, 26, 33, 35, 39, 53, 70, 78, 83, 92, 93, 95, 102};
  // Class k owns the entries from expectedStarts[k] up to, but not including, expectedStarts[k +
  // 1]; class 1, for instance, owns 6, 7 and 8. The fifteenth value, 102, closes the last class.
  // StringLength lies in one of these ranges, yet no class may claim it.
  for (int k = 0; k < 14; ++k) {
    SCOPED_TRACE(U8(classes[k]));
    // Every class is asked about every name, so an entry claimed by a second class fails as surely
    // as one missing from its own.
    for (int32_t j = 0; j < 102; ++j) {
      std::u16string name = platform::fromUtf8(entries[j].name);
      const bool inClass = j >= expectedStarts[k] && j < expectedStarts[k + 1] && entries[j].name != "StringLength";
      EXPECT_EQ(lib.match(classes[k], name.c_str()), inClass ? 1 : 0) << entries[j].name;
    }
  }
}

TEST(MorvaneTable, PreparationRecordsTheClassStarts) {
  int32_t count = 0;
  // Called for its effect: the class starts read next are recorded while the table is prepared.
  morvane::FunctionIndex(&count);
  const int32_t* starts = morvane::ClassStarts();
  EXPECT_EQ(std::vector<int32_t>(starts, starts + 15),
            (std::vector<int32_t>{0, 6, 9, 26, 33, 35, 39, 53, 70, 78, 83, 92, 93, 95, 102}));
}

TEST(MorvaneTable, UsageTextsIgnoreCaseAndNeedTheWholeName) {
  std::string error;
  Library lib(&error);
  ASSERT_TRUE(lib.module) << error;
  struct Case {
    const char16_t* name;
    const char* expected;  // null: the name comes back, the buffer untouched
  };
  // "Panel" is only the beginning of a name and "PanelOpenX" runs past one, so together they check
  // that neither a shorter nor a longer text is taken for PanelOpen.
  for (const Case& c : {Case{u"panelopen", "PanelOpen panName ',numAtX, numAtY"},
                        Case{u"PANELCLOSE", "PanelClose panName"}, Case{u"Panel", nullptr},
                        Case{u"PanelOpenX", nullptr}, Case{u"", nullptr},
                        Case{u"PublishDocument", "PublishDocument strDestinationFolder,strVarReplace,"
                                                  "strPanReplace,numCopiesToKeep,'numSupressIndexGen, "
                                                  "numRollOverPeriod"},
                        // Its usage text has a comma behind the name, which the whole-name test does not take.
                        Case{u"StringLength", nullptr}}) {
    SCOPED_TRACE(U8(c.name));
    // Both entry points have to give the same answers, so every case runs through each.
    for (XJFunctionArgsFn fn : {lib.args, lib.desc}) {
      char16_t buffer[kUsageTextChars];
      // The fill character shows whether the call wrote anything: after a refused name the first
      // one must still be there.
      std::fill(std::begin(buffer), std::end(buffer), u'#');
      const char16_t* answer = fn(c.name, buffer);
      if (c.expected) {
        EXPECT_EQ(answer, buffer);
        EXPECT_EQ(U8(answer), c.expected);
      } else {
        // The comparison is of pointers: a refused name comes back as the caller's own pointer,
        // not as a copy.
        EXPECT_EQ(answer, c.name);
        EXPECT_EQ(buffer[0], u'#');
      }
    }
  }
}

TEST(MorvaneTable, HelpGivesTheFileAndContextBySelector) {
  std::string error;
  Library lib(&error);
  ASSERT_TRUE(lib.module) << error;
  struct Case {
    int32_t selector;
    const char16_t* name;
    const char* file;  // null: the buffer stays as it was
    int32_t id;
  };
  // Selector 0 and 1 each choose a help file and a context number of their own. An unknown
  // function still gets the file, with the number 0, while any other selector leaves the file
  // alone and gives -1.
  for (const Case& c : {Case{1, u"AlarmVarAck", "OHScripts.chm", 347}, Case{0, u"AlarmVarAck", "XJScrpt.chm", 47},
                        Case{0, u"alarmvarack", "XJScrpt.chm", 47}, Case{1, u"GetDayOfWeek", "OHScripts.chm", 494},
                        Case{1, u"NoSuchFunction", "OHScripts.chm", 0}, Case{2, u"AlarmVarAck", nullptr, -1},
                        Case{-1, u"AlarmVarAck", nullptr, -1}}) {
    SCOPED_TRACE(c.selector);
    char16_t file[kHelpFileChars + 2];
    std::fill(std::begin(file), std::end(file), u'#');
    // A start value that no case expects, so a call that leaves the number unwritten fails.
    int32_t id = 12345;
    lib.help(0, c.selector, c.name, file, &id);
    EXPECT_EQ(id, c.id);
    if (c.file) {
      EXPECT_EQ(U8(file), c.file);
    } else {
      EXPECT_EQ(file[0], u'#');
    }
  }
}

// Every export of the library by name: those of the table, the descriptive ones and those bound by name only.
TEST(MorvaneExports, EveryExportNameIsThereAndANameOnlyExportBindsByNameAndOrdinal) {
  std::string error;
  Library lib(&error);
  ASSERT_TRUE(lib.module) << error;
  void* byName = lib.module.symbol("WindowIconize");
  ASSERT_NE(byName, nullptr);
  // The same address by name and by ordinal shows that both routes lead to one function, though
  // the table, as checked below, does not list it.
  EXPECT_EQ(lib.module.symbolByOrdinal(103), byName);
  EXPECT_EQ(lib.module.symbolByOrdinal(218), lib.module.symbol("ActiveXSetProperty"));
  int32_t count = 0;
  const char16_t* const* table = lib.index(&count);
  for (const Entry& e : Split(table, count)) EXPECT_NE(e.name, "WindowIconize");
  // A function whose work comes later answers "call failed" and leaves the result.
  auto sendKeys = reinterpret_cast<ScriptFunction>(lib.module.symbol("XJSendKeys"));
  ASSERT_NE(sendKeys, nullptr);
  double result = 0.0;
  EXPECT_EQ(sendKeys(0, 0, nullptr, &result), 0);
  EXPECT_EQ(result, 0.0);

  // nm -D shows every export name: the table's script names under their export names.
  qztest::ProgramRun nm = qztest::runProgram(QZ_NM, {"-D", "--defined-only", lib.module.file().string()});
  ASSERT_EQ(nm.code, 0) << nm.err;
  std::set<std::string> names;
  std::istringstream lines(nm.out);
  // The symbol's name is the last column of an nm line, so the text after the last space is taken.
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(line.rfind(' ') + 1));
  const char* expected[] = {"XJFunctionIndex", "XJFunctionHelp", "XJFunctionDesc", "XJFunctionArgs",
                            "XJFunctionClassList", "XJFunctionMatchClass", "WindowOpen", "WindowIndex",
                            "RandomNum", "XJPlaySound", "XJBeep", "AlarmTagAck", "Logon", "HttpDelete",
                            "WindowIconize", "WindowRestore", "XJSendKeys", "SendValue", "RestartDDE",
                            "ScreenSelectObject", "ScreenSetCursorPos", "IniReadString", "IniWriteString",
                            "IniReadNumber", "IniWriteNumber", "IniForceIniPath", "ActiveXGetProperty",
                            "ActiveXInvokeMethod", "ActiveXSetProperty", "PlatformExportOrdinals"};
  for (const char* name : expected) EXPECT_EQ(names.count(name), 1u) << name;
  // Each ordinal of the table names an export that nm shows.
  auto* ordinals = static_cast<const PlatformExportOrdinal*>(lib.module.symbol("PlatformExportOrdinals"));
  ASSERT_NE(ordinals, nullptr);
  int exported = 0;
  // The list ends at the entry whose name is null, and the entries before it are counted on the
  // way.
  for (int i = 0; ordinals[i].name; ++i, ++exported) EXPECT_EQ(names.count(ordinals[i].name), 1u) << ordinals[i].name;
  // Six descriptive functions, 102 of the table and 15 bound by name only make 123.
  EXPECT_EQ(exported, 6 + 102 + 15);
}

// ---- Start-up.

// Loads the plug-in with the resource folder (where the program's texts are) set to `folder`; its exit
// code says whether it loaded.
QZ_CHILD_ROLE(load_with_texts) {
  ::setenv("QZ_RESOURCE_DIR", args.at(0).c_str(), 1);
  std::string error;
  platform::Module m = platform::Module::load("Morvane.xjs", qztest::binDir(), &error);
  // The reason goes to the error stream and the code 3 to the parent, which expects exactly this
  // value when the texts are missing.
  if (!m) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 3;
  }
  return 0;
}

TEST(MorvaneStartup, WithoutTheTextLibraryTheLoadFails) {
  qztest::TempPanel scratch;
  // The first child sees the scratch folder without the text file, the second the same folder with
  // it. Nothing else differs, so the file alone decides between 3 and 0.
  qztest::Child without = qztest::spawnRole("load_with_texts", {scratch.root().string()});
  EXPECT_EQ(without.wait(std::chrono::seconds(30)), 3);
  fs::copy_file(qztest::binDir() / "Textpack_VEZEV.res.txt", scratch.root() / "textpack_vezev.res.txt");
  qztest::Child with = qztest::spawnRole("load_with_texts", {scratch.root().string()});
  EXPECT_EQ(with.wait(std::chrono::seconds(30)), 0);
}

TEST(MorvaneStartup, AttachSetsUpTheSlotsAndThePlatformRecordAndDetachFreesThem) {
  qztest::TempPanel panel;
  platform::RegKey key;
  ASSERT_EQ(key.create(platform::RegKey(platform::RegRoot::LocalMachine), platform::kPlatformInfoKey), 0u);
  // The level has to be in the registry before Attach, which builds the record checked below.
  ASSERT_EQ(key.setNumber(platform::kPlatformLevelValue, 3), 0u);
  ASSERT_EQ(morvane::Attach(), 1);
  EXPECT_TRUE(morvane::Attached());
  EXPECT_EQ(morvane::TextSlotCount(), 20);
  const auto& record = morvane::PlatformInfo();
  // Level and brightness start with values other than the expected ones, so a field that was not
  // copied shows up.
  uint32_t size = 0, level = 0, brightness = 7;
  std::memcpy(&size, record.data(), 4);
  std::memcpy(&level, record.data() + platform::kPlatformInfoLevelOffset, 4);
  std::memcpy(&brightness, record.data() + platform::kPlatformInfoBrightnessOffset, 4);
  EXPECT_EQ(size, 2584u);
  EXPECT_EQ(level, 3u);
  // The test stores no brightness, so 0 is what the record holds without one.
  EXPECT_EQ(brightness, 0u);
  // The slots rotate: a text stays until 20 further look-ups.
  const char16_t* first = morvane::SlotText(12);
  EXPECT_NE(U8(first).find("%s"), std::string::npos);
  // Copies the text, because first points into a slot that a later look-up overwrites.
  const std::string kept = U8(first);
  // The first look-up and these 19 use the 20 slots once each. The next one, the twentieth after
  // the first, comes back to the first slot and changes what its pointer shows.
  for (int i = 0; i < 19; ++i) morvane::SlotText(9);
  EXPECT_EQ(U8(first), kept);
  morvane::SlotText(14);
  EXPECT_NE(U8(first), kept);
  // An identifier without a text gives an empty text rather than a null pointer, which U8 would
  // turn into "(null)".
  EXPECT_EQ(U8(morvane::SlotText(65535)), "");
  morvane::Detach();
  EXPECT_FALSE(morvane::Attached());
  EXPECT_EQ(morvane::TextSlotCount(), 0);
}

}  // namespace
