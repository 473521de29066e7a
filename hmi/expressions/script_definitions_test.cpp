#include "hmi/expressions/script_definitions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hmi/base/paths.h"
#include "hmi/base/sorted_array.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

namespace fs = std::filesystem;
const fs::path kScriptsDir = QZ_PROJGEN_SCRIPTS_DIR;

// A text in the generator's dump form: UTF-8, the backslash, CR, LF and other control characters escaped.
std::string Escape(std::u16string_view text) {
  std::string out;
  for (const unsigned char ch : platform::toUtf8(text)) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch < 32) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// The list in the form of the generator's Scripts.dump.
std::string Dump(const CScriptDefinition* first) {
  std::ostringstream o;
  o << "count=" << CountScriptDefinitions(first) << "\n";
  int i = 0;
  for (const CScriptDefinition* d = first; d; d = d->GetNext(), ++i) {
    o << "[" << i << "]\ncopy_mark=" << d->GetCopyMark() << "\nname=" << Escape(d->GetName())
      << "\nkind=" << d->GetKind() << "\nperiod=" << d->GetPeriod() << "\nreserved=" << d->GetReserved()
      << "\ntrigger_mode=" << d->GetTriggerMode() << "\nhost_flag=" << d->GetHostFlag()
      << "\npersistent_flag=" << d->GetPersistentFlag() << "\nrun_flag=" << d->GetRunFlag()
      << "\nbody=" << Escape(d->GetBody()) << "\ntrigger=" << Escape(d->GetTriggerText()) << "\n";
  }
  return o.str();
}

class ScriptFileTest : public ::testing::Test {
 protected:
  // Copies the generated file of `folder` into the panel root and loads it by its panel path.
  std::string LoadDump(const std::string& folder, const std::string& file) {
    const fs::path target = panel_.root() / "Scripts" / folder;
    fs::create_directories(target);
    fs::copy_file(kScriptsDir / folder / file, target / file, fs::copy_options::overwrite_existing);
    const std::u16string path = u"\\Scripts\\" + platform::fromUtf8(folder) + u"\\" + platform::fromUtf8(file);
    CScriptDefinition* first = LoadScriptFile(path);
    // The links run both ways.
    const CScriptDefinition* previous = nullptr;
    for (const CScriptDefinition* d = first; d; d = d->GetNext()) {
      EXPECT_EQ(d->GetPrevious(), previous) << folder;
      previous = d;
    }
    std::string dump = Dump(first);
    DeleteScriptDefinitions(first);
    return dump;
  }
  static std::string Expected(const std::string& folder) {
    return qztest::readFile(kScriptsDir / folder / "Scripts.dump");
  }

  qztest::TempPanel panel_;
};

// Every record version reads the same in the text and the binary form, and as the generator's table says.
TEST_F(ScriptFileTest, EveryRecordVersionInBothForms) {
  for (const char* version : {"V300", "V301", "V302"}) {
    const std::string text = LoadDump(std::string("txt/") + version, "APPSCR.TXT");
    const std::string binary = LoadDump(std::string("bin/") + version, "APPSCR.BIN");
    EXPECT_EQ(text, binary) << version;
    EXPECT_EQ(text, Expected(std::string("txt/") + version)) << version;
  }
  // The text name falls back to the binary file.
  const fs::path target = panel_.root() / "Fallback";
  fs::create_directories(target);
  fs::copy_file(kScriptsDir / "bin/V302/APPSCR.BIN", target / "APPSCR.BIN");
  CScriptDefinition* first = LoadScriptFile(u"\\Fallback\\Appscr.txt");
  EXPECT_EQ(Dump(first), Expected("bin/V302"));
  DeleteScriptDefinitions(first);
}

// Files of mixed record versions, no records, a negative or huge count and a cut record.
TEST_F(ScriptFileTest, CountsAndEnds) {
  const struct {
    const char* folder;
    const char* file;
  } cases[] = {
      {"mixed-txt", "APPSCR.TXT"},     {"mixed-bin", "APPSCR.BIN"},          {"empty", "APPSCR.TXT"},
      {"negative", "APPSCR.BIN"},      {"count-huge", "APPSCR.BIN"},         {"count-huge-txt", "APPSCR.TXT"},
      {"count-over", "APPSCR.BIN"},    {"count-over-txt", "APPSCR.TXT"},     {"truncated", "APPSCR.BIN"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadDump(c.folder, c.file), Expected(c.folder)) << c.folder;
  EXPECT_EQ(LoadScriptFile(u"\\Scripts\\none\\APPSCR.TXT"), nullptr);
  EXPECT_EQ(LoadScriptFile(u""), nullptr);
}

TEST_F(ScriptFileTest, ApplicationAndPanelFiles) {
  fs::create_directories(panel_.root() / "Project" / "Panels");
  fs::copy_file(kScriptsDir / "txt/V301/APPSCR.TXT", panel_.root() / "Project" / "APPSCR.TXT");
  fs::copy_file(kScriptsDir / "bin/V300/APPSCR.BIN", panel_.root() / "Project" / "Panels" / "LINE7SCR.BIN");
  ASSERT_TRUE(ReadProjectFolder(u"\\Project\\"));
  CScriptDefinition* application = LoadApplicationScripts();
  EXPECT_EQ(Dump(application), Expected("txt/V301"));
  DeleteScriptDefinitions(application);
  CScriptDefinition* panel = GetPanelScriptFile(u"\\Project\\Panels\\Line7.abc");
  EXPECT_EQ(Dump(panel), Expected("bin/V300"));
  DeleteScriptDefinitions(panel);
  FreePaths();
}

TEST(ScriptFileNameTest, PanelScriptFileName) {
  EXPECT_EQ(PanelScriptFileName(u"\\Flash Storage\\Proj\\Line7.abc"), u"\\FLASH STORAGE\\PROJ\\LINE7SCR.TXT");
  EXPECT_EQ(PanelScriptFileName(u"abc"), u"SCR.TXT");
  // The name buffer holds 259 characters: a name of exactly that length is built, one more is refused.
  const std::u16string fits(259 - 7 + 4, u'a');
  EXPECT_EQ(PanelScriptFileName(fits).size(), 259u);
  EXPECT_EQ(PanelScriptFileName(fits + u"a"), u"");
  EXPECT_EQ(GetPanelScriptFile(fits + u"a"), nullptr);
}

// A panel path whose script file name does not fit reads no file, even where one of the long name exists.
TEST_F(ScriptFileTest, LongPanelPathReadsNoFile) {
  std::u16string folder = u"\\";
  fs::path host = panel_.root();
  for (int i = 0; i < 3; ++i) {
    const std::u16string part(80, static_cast<char16_t>(u'A' + i));
    folder += part + u"\\";
    host /= platform::toUtf8(part);
  }
  fs::create_directories(host);
  const std::u16string panel = folder + u"PANEL_LONG_NAME.PNL";  // the script name has 264 characters
  ASSERT_GT(panel.size() - 4 + 7, 259u);
  fs::copy_file(kScriptsDir / "txt/V302/APPSCR.TXT", host / "PANEL_LONG_NAMESCR.TXT");
  EXPECT_EQ(GetPanelScriptFile(panel), nullptr);
  // The same file under a short enough name is read.
  const std::u16string shorter = folder + u"P.PNL";
  fs::copy_file(kScriptsDir / "txt/V302/APPSCR.TXT", host / "PSCR.TXT");
  CScriptDefinition* first = GetPanelScriptFile(shorter);
  EXPECT_EQ(CountScriptDefinitions(first), 6);
  DeleteScriptDefinitions(first);
}

TEST(ScriptDefinitionTest, ConstructionCopyAndOrder) {
  CScriptDefinition a;
  EXPECT_EQ(a.GetKind(), 1);
  EXPECT_EQ(a.GetPeriod(), 1000);
  EXPECT_FALSE(a.HasName());
  EXPECT_EQ(a.GetName(), u"");
  EXPECT_EQ(a.GetBody(), u"");
  EXPECT_EQ(a.GetNext(), nullptr);

  CScriptDefinition b;
  CScriptDefinition linked(&a, &b);
  EXPECT_EQ(linked.GetNext(), &a);
  EXPECT_EQ(linked.GetPrevious(), &b);

  a.SetName(u"Same");
  b.SetName(u"Same");
  EXPECT_EQ(a.Compare(b), 0);
  EXPECT_FALSE(a.IsEqual(b));
  EXPECT_TRUE(a.IsEqual(a));
  b.SetName(u"Samf");
  EXPECT_LT(a.Compare(b), 0);
  EXPECT_TRUE(a.IsLess(b));
  EXPECT_FALSE(b.IsLess(a));
  a.SetName(static_cast<const char16_t*>(nullptr));
  EXPECT_FALSE(a.HasName());

  // CopyFrom copies body, name, kind, host flag, period, trigger and links, and marks the copy.
  CScriptDefinition source(&a, &b);
  source.SetName(u"Src");
  source.SetBody(u"X := 1\n");
  source.SetKind(3);
  source.SetHostFlag(1);
  source.SetPeriod(77);
  source.SetTriggerText(u"Run=1");
  source.SetReserved(5);
  source.SetTriggerMode(-1);
  source.SetRunFlag(1);
  source.SetPersistentFlag(1);
  CScriptDefinition* copy = source.Clone();
  EXPECT_EQ(copy->GetCopyMark(), 1);
  EXPECT_EQ(copy->GetName(), u"Src");
  EXPECT_EQ(copy->GetBody(), u"X := 1\n");
  EXPECT_EQ(copy->GetKind(), 3);
  EXPECT_EQ(copy->GetHostFlag(), 1);
  EXPECT_EQ(copy->GetPeriod(), 77);
  EXPECT_EQ(copy->GetTriggerText(), u"Run=1");
  EXPECT_EQ(copy->GetNext(), &a);
  EXPECT_EQ(copy->GetPrevious(), &b);
  EXPECT_EQ(copy->GetReserved(), 0);
  EXPECT_EQ(copy->GetTriggerMode(), 0);
  EXPECT_EQ(copy->GetRunFlag(), 0);
  EXPECT_EQ(copy->GetPersistentFlag(), 0);
  EXPECT_FALSE(copy->IsEqual(source));
  delete copy;
}

}  // namespace
}  // namespace hmi
