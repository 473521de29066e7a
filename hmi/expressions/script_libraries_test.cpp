/*
 * Drives the loader through real plug-ins: each loading test copies built libraries into a
 * temporary program folder, loads them and checks slots, function lists, cache counts, message
 * boxes and log lines. The family tables, module cache and log sink are process-wide, so the
 * fixture runs the whole shutdown sequence after each test and the next one can load afresh. Files
 * must be installed before LoadScriptLibraries, because a loaded family is not read again. Calls
 * that reach a test plug-in are seen through calls.log, which the plug-in finds by an environment
 * variable. The last two tests run separate programs on the same folder and compare their printed
 * tables.
 */
#include "hmi/expressions/script_libraries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "platform/controls/responder.h"
#include "platform/fs/panel_path.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;

// The log sink is a plain function pointer and cannot carry a fixture, so the captured lines live
// at namespace scope and SetUp empties them.
std::vector<std::string> g_logged;
void Capture(std::u16string_view text) { g_logged.push_back(platform::toUtf8(text)); }

class ScriptLibrariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body, but TearDown still runs.
    ASSERT_TRUE(CStringTable::Load());
    // The program folder is a panel path; the file operations below need the host path it maps to.
    program_ = platform::resolvePanelPath(std::u16string_view(GetProgramFolder()));
    fs::create_directories(program_ / "ScriptFunctions");
    platform::clearDialogLog();
    g_logged.clear();
    previousLog_ = SetScriptLibraryLog(&Capture);
    ::setenv("QZ_TEST_LIBRARY_LOG", (panel_.root() / "calls.log").c_str(), 1);
  }
  void TearDown() override {
    // The order matters: releasing first drops the families' references, so unloading shows a box
    // only for a reference the test itself left. dbDisconnect also runs here, while the log
    // variable is still set and panel_ still exists.
    ReleaseAllScriptLibraries();
    FreeCachedLibraries();
    FreeScriptLibraryLists();
    SetScriptLibraryLog(previousLog_);
    ::unsetenv("QZ_TEST_LIBRARY_LOG");
  }

  // Installs a built library (or, with an empty source, a file that is no library) under `name`.
  fs::path Install(const std::string& source, const fs::path& name) {
    const fs::path target = program_ / name;
    if (source.empty()) {
      std::ofstream(target) << "this is not a library\n";
    } else {
      // Overwriting lets a test install over an existing name.
      fs::copy_file(qztest::binDir() / source, target, fs::copy_options::overwrite_existing);
    }
    return target;
  }
  static std::string Morvane() { return "Morvane.so"; }
  static std::string Library(int n) { return "hmi_test_script_library_" + std::to_string(n) + ".so"; }
  // The relative part is appended without a separator, so the program folder's text has to end
  // with one. Use backslashes here, unlike the names given to Install.
  static std::u16string PanelPath(const std::string& relative) {
    return std::u16string(GetProgramFolder()) + platform::fromUtf8(relative);
  }

  // The message boxes shown so far: caption and text.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const platform::DialogLogEntry& e : platform::dialogLog())
      boxes.push_back(platform::toUtf8(e.caption) + " | " + platform::toUtf8(e.text));
    return boxes;
  }
  // Counts boxes, not occurrences: a box that holds the part twice counts once.
  static int BoxesWith(const std::string& part) {
    int n = 0;
    for (const std::string& box : Boxes()) n += box.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  static std::string Text(uint32_t id) { return platform::toUtf8(CStringTable::Get(id)); }

  static std::vector<std::string> ScriptLines() {
    // The '#' filling shows a missing terminator: an unwritten end would appear as extra text in
    // the last line instead of passing as zeros.
    std::vector<char16_t> buffer(kScriptFunctionListChars, u'#');
    BuildScriptFunctionList(buffer.data());
    std::vector<std::string> lines;
    for (std::u16string_view line : ListLines(buffer.data(), buffer.size())) lines.push_back(platform::toUtf8(line));
    return lines;
  }

  qztest::TempPanel panel_;
  fs::path program_;
  // Stays null when SetUp stops early; TearDown then sets the default sink, standard error.
  ScriptLibraryLog previousLog_ = nullptr;
};

TEST_F(ScriptLibrariesTest, TheMainLibraryAloneTakesSlotZeroWithoutAWarning) {
  Install(Morvane(), "ScriptFunctions/Morvane.xjs");
  LoadScriptLibraries(1, 0);
  // The streamed expression is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(Boxes().empty()) << Boxes().front();
  ScriptLibraryHandle handles[kMaxLibrariesPerFamily] = {};
  ASSERT_EQ(GetScriptLibraryHandles(handles), 1);
  EXPECT_EQ(handles[0]->file().filename(), "Morvane.xjs");
  std::vector<std::string> lines = ScriptLines();
  // The main library's table has 102 lines; the totals of the later tests build on this number.
  ASSERT_EQ(lines.size(), 102u);
  EXPECT_EQ(lines.front(), "PanelOpen,|w|wxx,101,0");
  EXPECT_EQ(lines.back(), "HttpDelete,st,223,0");
  FunctionListLine parsed;
  // The parsed name and signatures are views into this string, so it must outlive them; passing a
  // temporary would leave them dangling.
  const std::u16string line29 = platform::fromUtf8(lines[29]);
  ASSERT_TRUE(ParseFunctionListLine(line29, &parsed));
  EXPECT_EQ(platform::toUtf8(parsed.name), "SendEmail");
  // Alternative signatures are separated by "|", so they stay one field when the line is split at
  // its commas.
  EXPECT_EQ(platform::toUtf8(parsed.second), "tsssss|tssssss|tssssssss");
  EXPECT_EQ(parsed.ordinal, 224);
  EXPECT_EQ(parsed.slot, 0);
}

TEST_F(ScriptLibrariesTest, AFolderWithoutTheMainLibraryWarnsOnceAndLoadsTheOthers) {
  Install(Library(1), "ScriptFunctions/Play.xjs");
  // The upper-case extension checks that the search pattern ignores case.
  Install(Library(3), "ScriptFunctions/Plain.XJS");
  Install(Morvane(), "Morvane.xjs");  // the program folder is not the script folder
  LoadScriptLibraries(1, 0);
  LoadScriptLibraries(1, 0);  // loaded once per process: no second warning
  EXPECT_EQ(BoxesWith(Text(kTextNoMainScriptLibrary)), 1);
  EXPECT_EQ(Boxes().size(), 1u);
  // A null array asks for the count alone. Plain is listed before Play, which gives Plain slot 0
  // and Play slot 1.
  EXPECT_EQ(GetScriptLibraryHandles(nullptr), 2);
  // The library without a table keeps its slot and contributes nothing.
  EXPECT_EQ(ScriptLines(), (std::vector<std::string>{"PlayFile,s,112,1", "StopPlay,,113,1"}));
}

TEST_F(ScriptLibrariesTest, ABrokenLibraryIsReportedAndTheNextTakesItsSlot) {
  Install(Library(3), "ScriptFunctions/Alpha.xjs");
  Install("", "ScriptFunctions/Broken.xjs");
  Install(Morvane(), "ScriptFunctions/Morvane.xjs");
  Install(Library(1), "ScriptFunctions/Play.xjs");
  LoadScriptLibraries(1, 0);
  const std::string broken = platform::toUtf8(PanelPath("ScriptFunctions\\Broken.xjs"));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].find(broken), std::string::npos) << Boxes()[0];
  // Only the start of the text is compared, because the shown message has the path put into it.
  EXPECT_NE(Boxes()[0].find(Text(kTextLibraryNotLoaded).substr(0, 10)), std::string::npos) << Boxes()[0];
  // Alpha takes slot 0, Broken none, Morvane slot 1 and Play slot 2.
  EXPECT_EQ(GetScriptLibraryHandles(nullptr), 3);
  std::vector<std::string> lines = ScriptLines();
  // 102 lines of the main library and 2 of Play; Alpha has no table and adds none.
  ASSERT_EQ(lines.size(), 104u);
  EXPECT_EQ(lines[0], "PanelOpen,|w|wxx,101,1");
  EXPECT_EQ(lines[102], "PlayFile,s,112,2");
  EXPECT_EQ(lines[103], "StopPlay,,113,2");
}

TEST_F(ScriptLibrariesTest, TheLoadedFunctionListFeedsTheCompilerTableAndResolvesEntryPoints) {
  Install(Morvane(), "ScriptFunctions/Morvane.xjs");
  Install(Library(1), "ScriptFunctions/Play.xjs");
  LoadedScriptFunctionList functions;
  // The object keeps no copy of the list: it is made before loading and gives the lines once the
  // libraries are there.
  EXPECT_TRUE(functions.ScriptFunctionLines().empty());  // nothing loaded yet
  LoadScriptLibraries(1, 0);
  std::vector<std::string> lines;
  for (const std::u16string& line : functions.ScriptFunctionLines()) lines.push_back(platform::toUtf8(line));
  EXPECT_EQ(lines, ScriptLines());
  ASSERT_EQ(lines.size(), 104u);

  ScriptNameTable table;
  BuildScriptFunctionTable(table, functions);
  EXPECT_EQ(table.Count(), 104);
  // The compiler's table is searched by the upper-cased name, although the library's table says
  // "PlayFile".
  const ScriptNameEntry* play = table.Find(u"PLAYFILE");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->ordinal, 112);
  EXPECT_EQ(platform::toUtf8(play->text), "s");

  // Entry points by slot and ordinal, as the script engine binds them.
  ScriptLibraryHandle handles[kMaxLibrariesPerFamily] = {};
  ASSERT_EQ(GetScriptLibraryHandles(handles), 2);
  const std::string order = handles[0]->file().filename().string();
  const int morvane = order == "Morvane.xjs" ? 0 : 1;  // slots follow the folder's listing order
  // With two libraries the slots are 0 and 1, so 1 - morvane is the other one's.
  EXPECT_EQ(play->slot, 1 - morvane);
  std::string why;
  // The function list calls ordinal 101 "PanelOpen" while the export is named "WindowOpen". Only
  // the ordinal ties a script name to its entry point, so looking up exports by script name would
  // fail here.
  auto byName = handles[morvane]->find<scriptlib::ScriptFunction>("WindowOpen", &why);  // at ordinal 101
  ASSERT_NE(byName, nullptr) << order << ": " << why;
  EXPECT_EQ(LoadedScriptFunctionList::Resolve(nullptr, morvane, 101), byName);
  EXPECT_EQ(LoadedScriptFunctionList::Resolve(nullptr, 1 - morvane, 112),
            handles[1 - morvane]->find<scriptlib::ScriptFunction>("PlayFile"));
  // 114 lies within 100-255, so this null comes from the missing export and not from the range
  // check.
  EXPECT_EQ(LoadedScriptFunctionList::Resolve(nullptr, 1 - morvane, 114), nullptr);  // not exported
  // Ordinal 50 does exist, as the function table's export; the range check has to keep it from
  // being called as a script function.
  EXPECT_EQ(LoadedScriptFunctionList::Resolve(nullptr, morvane, 50), nullptr);       // not a function ordinal
  EXPECT_EQ(LoadedScriptFunctionList::Resolve(nullptr, 2, 101), nullptr);            // no library there
  EXPECT_EQ(LoadedScriptFunctionList::Resolve(nullptr, -1, 101), nullptr);
}

TEST_F(ScriptLibrariesTest, ExtensionLibrariesGiveCommandsNamesAndHelp) {
  Install(Morvane(), "ScriptFunctions/Morvane.xjs");
  // Has no function table and no help export, yet holds slot 0 and so moves Report to slot 1.
  Install(Library(3), "Alpha.xje");
  Install(Library(2), "Report.p2e");
  Install(Library(2), "Older.p1e");  // another variant's
  LoadScriptLibraries(1, 0);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(GetExtensionLibraryHandles(nullptr), 2);
  std::unique_ptr<char16_t[]> list = BuildExtensionFunctionList();
  std::vector<std::u16string_view> lines = ListLines(list.get(), kExtensionFunctionListChars);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(platform::toUtf8(lines[0]), "Report,B,103,1");
  FunctionListLine report;
  ASSERT_TRUE(ParseFunctionListLine(lines[0], &report));
  // 3000 + 32 x 1 + (103 - 100) = 3035.
  EXPECT_EQ(ExtensionCommandId(report.slot, report.ordinal), 3035);
  EXPECT_EQ(platform::toUtf8(ExtensionLibraryName(1)), "Report");
  EXPECT_EQ(FindExtensionLibrary(u"REPORT"), 1);
  EXPECT_EQ(FindExtensionLibrary(u"Alpha"), 0);
  EXPECT_EQ(FindExtensionLibrary(u"Older"), -1);
  EXPECT_EQ(CallExtensionHelp(0, 1, u"Report"), 1);
  EXPECT_EQ(CallExtensionHelp(0, 0, u"Report"), 0);  // no help export
  // Index 2 is one past the last extension; this and the negative index must give 0 without
  // reaching a library.
  EXPECT_EQ(CallExtensionHelp(0, 2, u"Report"), 0);
  EXPECT_EQ(CallExtensionHelp(0, -1, u"Report"), 0);
  // A single line shows that of the four help calls only the one for slot 1 arrived.
  EXPECT_EQ(qztest::readFile(panel_.root() / "calls.log"), "library2 help Report\n");
}

TEST_F(ScriptLibrariesTest, OnePathLoadedTwiceSharesItsModule) {
  Install(Library(1), "ScriptFunctions/Play.xjs");
  const std::u16string path = PanelPath("ScriptFunctions\\Play.xjs");
  ScriptLibraryHandle first = LoadCachedLibrary(path);
  ASSERT_NE(first, nullptr);
  std::u16string otherCase = path;
  // Overwrites characters 1 to 5 with upper-case letters. The program folder must have the same
  // word there in some case, or this would name a different path.
  otherCase.replace(1, 5, u"FLASH");
  ScriptLibraryHandle second = LoadCachedLibrary(otherCase);
  EXPECT_EQ(second, first);
  EXPECT_EQ(CachedLibraryReferences(first), 2);
  EXPECT_EQ(CachedLibraryCount(), 1);
  EXPECT_EQ(ReleaseCachedLibrary(first), 1);
  EXPECT_EQ(ReleaseCachedLibrary(first), 0);
  // The address of a string, not of a module: the cache may only compare it with its entries,
  // never follow it.
  EXPECT_EQ(ReleaseCachedLibrary(reinterpret_cast<ScriptLibraryHandle>(&path)), -1);
  EXPECT_EQ(LoadCachedLibrary(PanelPath("ScriptFunctions\\Missing.xjs")), nullptr);
  // The entry also survives its count reaching 0; a release alone does not remove it,
  // FreeCachedLibraries unloads it.
  EXPECT_EQ(CachedLibraryCount(), 1);  // a failed load records nothing
  FreeCachedLibraries();
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(ScriptLibrariesTest, AReferenceLeftAtUnloadIsReportedAndEveryLibraryDisconnects) {
  Install(Morvane(), "ScriptFunctions/Morvane.xjs");
  Install(Library(1), "ScriptFunctions/Play.xjs");
  Install(Library(3), "ScriptFunctions/Plain.xjs");
  LoadScriptLibraries(1, 0);
  // Second reference to Play, beside the family's own; the release below takes back only one of
  // them.
  ScriptLibraryHandle extra = LoadCachedLibrary(PanelPath("ScriptFunctions\\Play.xjs"));
  ASSERT_NE(extra, nullptr);
  // TearDown runs the same sequence again after this test, so each shutdown step has to bear being
  // repeated.
  ReleaseAllScriptLibraries();
  // The lines come in slot order, Plain before Play. Plain "disconnect" means three zero words and
  // a non-null pointer were passed; other arguments would be noted differently. The main library
  // writes nothing to this file.
  EXPECT_EQ(qztest::readFile(panel_.root() / "calls.log"), "library3 disconnect\nlibrary1 disconnect\n");
  EXPECT_EQ(CachedLibraryReferences(extra), 1);
  FreeCachedLibraries();
  ASSERT_EQ(Boxes().size(), 1u);
  const std::string box = Boxes()[0];
  EXPECT_EQ(box.rfind(Text(kTextLibraryStillHeldCaption) + " | ", 0), 0u) << box;
  // The box shows the path as the cache compares it, upper-cased.
  EXPECT_NE(box.find("SCRIPTFUNCTIONS\\PLAY.XJS"), std::string::npos) << box;
  EXPECT_NE(box.find("(1 "), std::string::npos) << box;
  // Unloading leaves the module object in place, so the handle can still be asked until
  // FreeScriptLibraryLists frees the cache.
  EXPECT_FALSE(extra->loaded());  // unloaded all the same
}

// The limits are kept: what does not fit is refused and logged, never cut.
TEST_F(ScriptLibrariesTest, WhatPassesALimitIsRefusedAndLogged) {
  // 33 script libraries, their paths just within the file list's 4096 bytes: the 33rd is refused.
  const std::string names = "0123456789ABCDEFGHIJKLMNOPQRSTUVW";
  // 10 digits and the 23 letters A to W make 33 files; W is listed last and is the one refused.
  for (char c : names) Install(Library(3), "ScriptFunctions/" + std::string(1, c) + ".xjs");
  // An extension library whose name passes 33 characters.
  Install(Library(2), std::string(34, 'E') + ".xje");
  // Exactly 33 characters, the longest name accepted. The refused 34-character name uses up no
  // slot, so this one gets index 0.
  Install(Library(2), std::string(33, 'F') + ".xje");
  LoadScriptLibraries(1, 0);
  EXPECT_EQ(GetScriptLibraryHandles(nullptr), 32);
  EXPECT_EQ(GetExtensionLibraryHandles(nullptr), 1);
  EXPECT_EQ(platform::toUtf8(ExtensionLibraryName(0)), std::string(33, 'F'));
  auto logged = [](const std::string& part) {
    int n = 0;
    for (const std::string& line : g_logged) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  };
  EXPECT_EQ(logged("More than 32 script libraries"), 1);
  EXPECT_EQ(logged("\\W.xjs is not loaded"), 1);
  EXPECT_EQ(logged(std::string(34, 'E') + ".xje is longer than 33 characters"), 1);
  // Shows that the 33rd library was stopped by the library limit and not by the file list's bytes.
  EXPECT_EQ(logged("The file list is full"), 0);
  EXPECT_EQ(Boxes().size(), 1u);  // the main library's absence

  // A path of more than 255 characters is not cached.
  const std::u16string longPath = PanelPath("ScriptFunctions\\" + std::string(240, 'p') + ".xjs");
  // The folder, file name and extension after the program folder already make 16 + 240 + 4 = 260
  // characters.
  ASSERT_GT(longPath.size(), kCachedPathChars);
  // No such file exists, so null alone would prove little; the log line checked next shows that
  // the length was the reason.
  EXPECT_EQ(LoadCachedLibrary(longPath), nullptr);
  EXPECT_EQ(logged("longer than 255 characters"), 1);

  // A file list holds 4096 bytes: the path that would pass them is refused.
  CFileList list;
  const std::u16string path(200, u'a');  // 201 characters with its terminator: 402 bytes
  int taken = 0;
  while (list.Append(path)) ++taken;
  EXPECT_EQ(taken, 10);  // 10 x 402 + the end's 2 bytes = 4022; an 11th would pass 4096
  EXPECT_EQ(logged("The file list is full"), 1);
}

// The script function list holds 16384 bytes: four copies of the main library's table do not fit, and the
// lines that would pass the end are refused and logged; the block still ends with its empty string.
TEST_F(ScriptLibrariesTest, TheScriptFunctionListKeepsItsBytes) {
  for (const char* name :
       {"ScriptFunctions/A.xjs", "ScriptFunctions/B.xjs", "ScriptFunctions/C.xjs", "ScriptFunctions/Morvane.xjs"})
    Install(Morvane(), name);
  LoadScriptLibraries(1, 0);
  // The four files are copies of one library, but the cache goes by path, so each gets its own
  // module and slot.
  ASSERT_EQ(GetScriptLibraryHandles(nullptr), 4);
  std::vector<char16_t> buffer(kScriptFunctionListChars, u'#');
  BuildScriptFunctionList(buffer.data());
  std::vector<std::u16string_view> lines = ListLines(buffer.data(), buffer.size());
  ASSERT_GT(lines.size(), 300u);
  // Four tables of 102 lines would make 408; fewer must have fitted.
  ASSERT_LT(lines.size(), 408u);
  // Characters taken by the lines with their terminators, which is also the index of the empty
  // string that ends the block.
  size_t used = 0;
  for (std::u16string_view line : lines) used += line.size() + 1;
  ASSERT_LE(used + 2, buffer.size());
  EXPECT_EQ(buffer[used], 0);
  EXPECT_EQ(buffer[used + 1], 0);
  int refused = 0;
  for (const std::string& line : g_logged) refused += line.find("script function list has no room") != std::string::npos;
  // Each line is either in the list or logged as refused, so the two counts add up to 408.
  EXPECT_EQ(static_cast<size_t>(refused), 408u - lines.size());
}

// qzexpr's list mode, a program of its own on the same program folder: the table as the compiler sees it
// and the classes of each library.
TEST_F(ScriptLibrariesTest, TheListModeOfQzexprPrintsTheTableAndItsClasses) {
  Install(Morvane(), "ScriptFunctions/Morvane.xjs");
  Install(Library(1), "ScriptFunctions/Play.xjs");
  // The program loads the libraries in its own process; this test loads none itself.
  const std::string qzexpr = (qztest::binDir() / "qzexpr").string();
  qztest::ProgramRun run = qztest::runProgram(qzexpr, {"list", "--panel-root", panel_.root().string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // 104 functions, their total, the library 0 line with its 14 classes and end, then library 1 and
  // its end: 123 lines.
  ASSERT_EQ(lines.size(), 104u + 1 + 1 + 14 + 1 + 1 + 1);
  EXPECT_EQ(lines[0], "function PanelOpen,|w|wxx,101,0");
  EXPECT_EQ(lines[102], "function PlayFile,s,112,1");
  EXPECT_EQ(lines[104], "functions 104");
  EXPECT_EQ(lines[105], "library 0 Morvane.xjs");
  std::string starts;
  // Cuts out the number after "class ", which is 6 characters long: "class 53 Alarm" gives "53".
  for (size_t i = 106; i < 120; ++i) starts += lines[i].substr(6, lines[i].find(' ', 6) - 6) + " ";
  EXPECT_EQ(starts, "0 6 9 26 33 35 39 53 70 78 83 92 93 95 ");
  EXPECT_EQ(lines[113], "class 53 Alarm");
  EXPECT_EQ(lines[120], "end 102");
  EXPECT_EQ(lines[121], "library 1 Play.xjs");  // no class list: no classes
  EXPECT_EQ(lines[122], "end 2");

  // Without the main library the list is empty and the loader's warning goes to the error output.
  fs::remove(program_ / "ScriptFunctions" / "Morvane.xjs");
  run = qztest::runProgram(qzexpr, {"list", "--panel-root", panel_.root().string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find(Text(kTextNoMainScriptLibrary)), std::string::npos) << run.err;
}

TEST_F(ScriptLibrariesTest, TheListModeOfQzscriptPrintsTheCompilersTable) {
  Install(Morvane(), "ScriptFunctions/Morvane.xjs");
  Install(Library(1), "ScriptFunctions/Play.xjs");
  Install("", "ScriptFunctions/Broken.xjs");
  const std::string qzscript = (qztest::binDir() / "qzscript").string();
  qztest::ProgramRun run = qztest::runProgram(qzscript, {"list", "--panel-root", panel_.root().string()});
  ASSERT_EQ(run.code, 0) << run.err;
  // The broken library's box goes to the error output; the others keep dense slots.
  EXPECT_NE(run.err.find("Broken.xjs"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(Text(kTextNoMainScriptLibrary)), std::string::npos) << run.err;
  std::vector<std::string> lines;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 104u + 1);
  EXPECT_EQ(lines.back(), "functions 104");
  // Slots follow the folder's listing order; find which library came first.
  const bool morvaneFirst = lines[0].starts_with("PANELOPEN,");
  const int morvane = morvaneFirst ? 0 : 1;
  // When Play is listed first, its two lines come before the main library's.
  const size_t first = morvaneFirst ? 0 : 2;
  const std::string m = std::to_string(morvane);
  // This program prints the slot before the ordinal, the reverse of the loader's own list lines.
  EXPECT_EQ(lines[first], "PANELOPEN,|w|wxx," + m + ",101");
  EXPECT_EQ(lines[first + 29], "SENDEMAIL,tsssss|tssssss|tssssssss," + m + ",224");
  EXPECT_EQ(lines[first + 101], "HTTPDELETE,st," + m + ",223");
  const size_t play = morvaneFirst ? 102 : 0;
  const std::string p = std::to_string(1 - morvane);
  EXPECT_EQ(lines[play], "PLAYFILE,s," + p + ",112");
  EXPECT_EQ(lines[play + 1], "STOPPLAY,," + p + ",113");

  // Without any library the table is empty and the missing main library is said once.
  fs::remove_all(program_ / "ScriptFunctions");
  run = qztest::runProgram(qzscript, {"list", "--panel-root", panel_.root().string()});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "functions 0\n");
  EXPECT_NE(run.err.find(Text(kTextNoMainScriptLibrary)), std::string::npos) << run.err;
  // An argument that the list mode does not know ends the program with code 2.
  EXPECT_EQ(qztest::runProgram(qzscript, {"list", "extra"}).code, 2);
}

}  // namespace
}  // namespace hmi
