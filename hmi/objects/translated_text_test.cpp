// Translated texts over language files that tools/projgen writes: every sample reads as the generator reads
// it, cut files are refused whole at every byte that is not a pair boundary, the language names, the
// look-up rules and the caches of CTranslatedText across language changes.
#include "hmi/objects/translated_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/language_file.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace translated_text_test {

namespace fs = std::filesystem;
using platform::LogFont;

// The samples are only read here; the fixture copies them into a temporary panel, and the tests
// write to that copy.
const fs::path kSamples = fs::path(QZ_LANGUAGE_SAMPLES_DIR);

// The generator's escaping: printable ASCII but '\' and '=' as it is, every other UTF-16 unit as \uXXXX.
std::string Escape(std::u16string_view text) {
  std::string out;
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'\\' && unit != u'=') {
      out += static_cast<char>(unit);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", unsigned(unit));
      out += code;
    }
  }
  return out;
}

// The language as the generator's dump shows it: the face name and character set as the loader keeps them.
std::string Dump(const hmi::LanguageFileContents& contents) {
  std::ostringstream out;
  // The face name is cut to 31 characters and the character set to its low byte, the same limits a
  // LogFont has. The counts of pairs and texts can differ, because a repeated source text leaves
  // only one entry.
  out << "version=" << contents.version
      << "\nface=" << Escape(std::u16string_view(contents.faceName).substr(0, 31))
      << "\ncharset=" << (contents.charSet & 0xFF) << "\npairs=" << contents.pairCount
      << "\ntexts=" << contents.texts.size() << "\n";
  // Sorting by UTF-16 unit gives the dump a fixed order that does not depend on how the loader's
  // container iterates.
  std::map<std::u16string, std::u16string> sorted(contents.texts.begin(), contents.texts.end());
  for (const auto& [source, translation] : sorted)
    out << "text=" << Escape(source) << "=" << Escape(translation) << "\n";
  return out.str();
}

// One line of index.txt. A refused sample has no boundaries; otherwise the first boundary is the
// end of the header and each later one the end of one more pair.
struct IndexEntry {
  std::string name;
  size_t size = 0;
  bool refused = false;
  std::vector<size_t> boundaries;  // offsets at which a whole pair (or the header) ends
};

// Fields are separated by white space and the last one is either the word "refused" or a
// comma-separated list. A line "X.LNG 90 40,72,90" would give size 90 and the boundaries 40, 72
// and 90.
std::vector<IndexEntry> ReadIndex() {
  std::vector<IndexEntry> entries;
  std::istringstream lines(qztest::readFile(kSamples / "index.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    IndexEntry entry;
    std::string last;
    fields >> entry.name >> entry.size >> last;
    entry.refused = last == "refused";
    if (!entry.refused) {
      std::istringstream offsets(last);
      std::string offset;
      while (std::getline(offsets, offset, ',')) entry.boundaries.push_back(std::stoul(offset));
    }
    entries.push_back(entry);
  }
  return entries;
}

// The marker survives a failed look-up because TranslateText leaves its output alone then. This
// keeps a missing text apart from one whose translation is empty.
std::u16string Translation(std::u16string_view text) {
  std::u16string out = u"<none>";
  hmi::TranslateText(text, out);
  return out;
}

// Gives each test its own project folder with copies of the samples, no language loaded and
// translation on. The generation counters belong to the process and carry over from test to test,
// so tests compare them with values read just before a step and not with fixed numbers.
class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(languages_);
    for (const auto& entry : fs::directory_iterator(kSamples / "Languages")) {
      if (entry.path().extension() != ".dump")
        fs::copy_file(entry.path(), languages_ / entry.path().filename());
    }
    // Language files are looked for below the project folder, so this has to succeed before the
    // first load.
    ASSERT_TRUE(hmi::ReadProjectFolder(u"\\Project"));
    hmi::SetTranslationDisabled(0);
    ASSERT_EQ(hmi::LoadLanguageFile(u""), 1);
  }
  // The language state outlives the fixture object, so it is put back here; otherwise the next
  // test would inherit a language or a disabled switch.
  void TearDown() override {
    hmi::LoadLanguageFile(u"");
    hmi::SetTranslationDisabled(0);
    hmi::FreePaths();
  }
  void WriteLanguage(const std::string& name, std::string_view bytes) {
    // Binary mode keeps bytes that look like line ends as they are, and truncation stops a shorter
    // file from keeping the tail of a longer one written earlier under the same name.
    std::ofstream out(languages_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }

  qztest::TempPanel panel_;
  // Must stay declared after panel_: members are initialised in declaration order, and this one
  // calls panel_.root().
  fs::path languages_ = panel_.root() / "Project" / "Languages";
};

// Reads every accepted sample twice: directly with ReadLanguageFile, to compare the parsed
// contents with the generator's dump, and then through LoadLanguageFile, to compare the
// process-wide state with those same contents.
TEST_F(TranslationTest, GeneratedFilesLoadAsTheGeneratorReadsThem) {
  const std::vector<IndexEntry> entries = ReadIndex();
  // Without a minimum, a missing or empty index would let the loop below pass without testing
  // anything.
  ASSERT_GE(entries.size(), 10u);
  for (const IndexEntry& entry : entries) {
    if (entry.refused) continue;
    SCOPED_TRACE(entry.name);
    const std::u16string name = platform::u16(entry.name);
    hmi::CProjectFile file(std::u16string(u"\\Project\\Languages\\") + name,
                           hmi::kOpenRead | hmi::kOpenExisting, 3, hmi::kEncodingUtf16);
    ASSERT_TRUE(file.IsOpen());
    file.SetTextMode(false);
    hmi::LanguageFileContents contents;
    std::string error;
    ASSERT_TRUE(hmi::ReadLanguageFile(file, name, contents, error)) << error;
    EXPECT_EQ(Dump(contents), qztest::readFile(kSamples / "Languages" / (entry.name + ".dump")));

    const int32_t fontGeneration = hmi::GetLanguageFontGeneration();
    ASSERT_EQ(hmi::LoadLanguageFile(name), 1) << hmi::GetLanguageLoadError();
    EXPECT_EQ(hmi::GetCurrentLanguageFile(), name);
    EXPECT_EQ(hmi::GetLanguageFontGeneration(), fontGeneration + 1);
    EXPECT_EQ(hmi::GetLanguageFileVersion(), contents.version);
    EXPECT_EQ(hmi::GetLanguageTableSize(), contents.texts.size());
    for (const auto& [source, translation] : contents.texts) {
      // TranslateText answers 0 for an empty text even when the table holds an empty key, so such
      // a pair cannot be checked through it.
      if (!source.empty()) {
        EXPECT_EQ(Translation(source), translation) << Escape(source);
      }
    }
    const LogFont base{.height = -13, .weight = 700};
    const LogFont font = hmi::GetLanguageFont(base);
    // A file with a header but no texts loads successfully, yet the base font comes back whole.
    if (contents.texts.empty()) {
      EXPECT_EQ(font, base);
    } else {
      // Starts from a default record and not from base: the free function returns only face name
      // and character set, so the height -13 and weight 700 must not show up. The member function
      // of the same name keeps them.
      LogFont expected;
      expected.setFaceName(contents.faceName);
      expected.charSet = uint8_t(contents.charSet & 0xFF);
      EXPECT_EQ(font, expected);
    }
  }
}

// Tries every prefix of three samples, from no bytes to the whole file. A cut on a boundary loads
// as a shorter language; a cut elsewhere must leave the French language untouched, with no pair of
// the cut file taken over.
TEST_F(TranslationTest, FileCutAnywhereButBetweenPairsIsRefusedWhole) {
  for (const char* sample : {"GERMAN.LNG", "COUNTZERO.LNG", "LONGFACE.LNG"}) {
    SCOPED_TRACE(sample);
    IndexEntry entry;
    for (const IndexEntry& e : ReadIndex())
      if (e.name == sample) entry = e;
    const std::string whole = qztest::readFile(languages_ / sample);
    // This also catches a sample that the index does not list, since the entry would then still
    // have size 0.
    ASSERT_EQ(whole.size(), entry.size);
    hmi::LanguageFileContents contents;
    for (size_t length = 0; length <= whole.size(); ++length) {
      SCOPED_TRACE("cut at byte " + std::to_string(length));
      // The French language is in force before every attempt.
      ASSERT_EQ(hmi::LoadLanguageFile(u"french"), 1);
      WriteLanguage("CUT.LNG", std::string_view(whole).substr(0, length));
      // Both counters are read after the French load, because that load can move them itself; the
      // differences below then belong to the cut file alone.
      const int32_t generation = hmi::GetLanguageGeneration();
      const int32_t fontGeneration = hmi::GetLanguageFontGeneration();
      const int32_t result = hmi::LoadLanguageFile(u"cut");
      EXPECT_EQ(hmi::GetLanguageGeneration(), generation + 1);
      size_t pairs = 0;
      bool boundary = false;
      for (size_t i = 0; i < entry.boundaries.size(); ++i) {
        // The index of the boundary is the number of whole pairs before the cut: boundaries[0]
        // ends the header and means 0 pairs, boundaries[2] means 2.
        if (entry.boundaries[i] == length) boundary = true, pairs = i;
      }
      if (boundary) {
        EXPECT_EQ(result, 1) << hmi::GetLanguageLoadError();
        EXPECT_EQ(hmi::GetCurrentLanguageFile(), u"CUT.LNG");
        EXPECT_EQ(hmi::GetLanguageFontGeneration(), fontGeneration + 1);
        // Not an equality, because pairs with the same source text share one table entry.
        EXPECT_LE(hmi::GetLanguageTableSize(), pairs);
        EXPECT_NE(Translation(u"Stop"), u"Arr\u00eater");  // no French pair survives
      } else {
        EXPECT_EQ(result, 0);
        EXPECT_NE(hmi::GetLanguageLoadError().find("CUT.LNG: "), std::string::npos)
            << hmi::GetLanguageLoadError();
        EXPECT_EQ(hmi::GetCurrentLanguageFile(), u"FRENCH.LNG");
        // The font generation stays even when the cut lies behind a complete header, so a member's
        // cached font remains that of the language still in force.
        EXPECT_EQ(hmi::GetLanguageFontGeneration(), fontGeneration);
        EXPECT_EQ(hmi::GetLanguageTableSize(), 3u);
        EXPECT_EQ(Translation(u"Stop"), u"Arr\u00eater");
        EXPECT_EQ(hmi::GetLanguageFont(LogFont{}).faceNameString(), u"Liberation Sans");
      }
    }
  }
}

// Checks that each refusal tells the pair, the byte offset and the reason, and that the German
// language survives a series of failed loads.
TEST_F(TranslationTest, DamagedFilesNameTheFaultAndKeepTheLanguage) {
  // The numbers in the messages follow from two bytes per character: in the first case a count of
  // 6 needs 12 bytes.
  struct Case {
    const char16_t* name;
    const char* message;
  } cases[] = {
      {u"cutkey",
       "CUTKEY.LNG: pair 4, source text at byte 136: the string is cut short: its count 6 needs 12 bytes, 2 "
       "remain"},
      {u"notranslation",
       "NOTRANSLATION.LNG: pair 3, translation at byte 124: the file ends after the source text \"start\""},
      {u"negative", "NEGATIVE.LNG: pair 2, source text at byte 72: count -3 is negative"},
      {u"huge",
       "HUGE.LNG: pair 2, source text at byte 72: count 2147483632 is more than the 32766 characters"},
      {u"oversize",
       "OVERSIZE.LNG: pair 2, source text at byte 72: count 32777 is more than the 32766 characters"},
  };
  ASSERT_EQ(hmi::LoadLanguageFile(u"german"), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(hmi::LoadLanguageFile(c.name), 0);
    // Searching backwards from position 0 can match only at the start, so the expected text must
    // be a prefix while the real message may go on after it.
    EXPECT_EQ(hmi::GetLanguageLoadError().rfind(c.message, 0), 0u) << hmi::GetLanguageLoadError();
    EXPECT_EQ(hmi::GetCurrentLanguageFile(), u"GERMAN.LNG");
    EXPECT_EQ(Translation(u"Start"), u"Starten");
  }
  // An empty file and a file that ends inside the header.
  for (const std::string& bytes :
       {std::string(), std::string("\x2c\x01\x00\x00", 4), std::string("\x2c\x01\x00\x00\x02", 5)}) {
    // The contents are 0, 4 and 5 bytes long. Their lengths are passed explicitly because a string
    // made from the literal alone would end at its first zero byte.
    WriteLanguage("SHORT.LNG", bytes);
    EXPECT_EQ(hmi::LoadLanguageFile(u"short"), 0);
    EXPECT_NE(hmi::GetLanguageLoadError().find("SHORT.LNG: header"), std::string::npos)
        << hmi::GetLanguageLoadError();
  }
  EXPECT_EQ(Translation(u"Start"), u"Starten");
}

TEST_F(TranslationTest, LanguageNames) {
  // The name as given, normalised, and whether LoadLanguageFile puts it in force.
  struct Case {
    const char16_t* name;
    const char16_t* file;
    int32_t loaded;
  } cases[] = {
      {u"french", u"FRENCH.LNG", 1},
      {u"French.lng", u"FRENCH.LNG", 1},
      {u"de.lng.old", u"DE.LNG.OLD", 1},  // holds ".LNG": nothing is appended
      {u"german.txt", u"GERMAN.TXT.LNG", 0},
      {u"missing", u"MISSING.LNG", 0},
      {u"..\\Project\\Languages\\GERMAN", u"..\\PROJECT\\LANGUAGES\\GERMAN.LNG", 0},  // names a file, no path
      {u"sub/german", u"SUB/GERMAN.LNG", 0},
  };
  // Every case starts from German, so a successful load shows as a change of name and a failed one
  // as German still being there.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    EXPECT_EQ(hmi::NormaliseLanguageFileName(c.name), c.file);
    ASSERT_EQ(hmi::LoadLanguageFile(u"german"), 1);
    EXPECT_EQ(hmi::IsOtherLanguageFile(c.name), 1);
    const int32_t generation = hmi::GetLanguageGeneration();
    EXPECT_EQ(hmi::LoadLanguageFile(c.name), c.loaded);
    // One attempt moves the generation by exactly one, whether it loads or fails, and also when
    // the name is refused for holding a path.
    EXPECT_EQ(hmi::GetLanguageGeneration(), generation + 1);
    EXPECT_EQ(hmi::GetCurrentLanguageFile(), c.loaded ? std::u16string(c.file) : u"GERMAN.LNG");
    // The comparison uses the normalised name, so "French.lng" no longer counts as another
    // language once FRENCH.LNG is in force.
    EXPECT_EQ(hmi::IsOtherLanguageFile(c.name), c.loaded ? 0 : 1);
    if (!c.loaded) {
      EXPECT_FALSE(hmi::GetLanguageLoadError().empty());
    }
  }
  EXPECT_EQ(Translation(u"Start"), u"Starten");

  // The language in force again: nothing happens.
  ASSERT_EQ(hmi::LoadLanguageFile(u"french"), 1);
  // Asking for the current language is no load attempt: neither counter moves, so the members keep
  // their caches.
  const int32_t generation = hmi::GetLanguageGeneration();
  const int32_t fontGeneration = hmi::GetLanguageFontGeneration();
  EXPECT_EQ(hmi::LoadLanguageFile(u"FRENCH.LNG"), 1);
  EXPECT_EQ(hmi::GetLanguageGeneration(), generation);
  EXPECT_EQ(hmi::GetLanguageFontGeneration(), fontGeneration);

  // An empty name unloads; the generations stay.
  EXPECT_EQ(hmi::LoadLanguageFile(u""), 1);
  EXPECT_EQ(hmi::GetCurrentLanguageFile(), u"");
  EXPECT_EQ(hmi::GetLanguageTableSize(), 0u);
  // Members are not told of the unloading by a new generation; they fall back to the plain text
  // because no language with texts is loaded.
  EXPECT_EQ(hmi::GetLanguageGeneration(), generation);
  EXPECT_EQ(Translation(u"Start"), u"<none>");
}

// Keys are compared unit by unit: case, leading and trailing blanks and line ends all count. "Pump
// " with its blank is found while "Pump" is not.
TEST_F(TranslationTest, LookUpIsExact) {
  ASSERT_EQ(hmi::LoadLanguageFile(u"german"), 1);
  struct Case {
    const char16_t* text;
    const char16_t* translation;  // null: not translated
  } cases[] = {
      {u"Start", u"Starten"},
      {u"start", u"los"},
      {u"START", nullptr},
      {u"Start ", nullptr},
      {u" Start", nullptr},
      {u"Star", nullptr},
      {u"Pump", nullptr},
      {u"Pump ", u"Pumpe mit Blank"},
      {u"Valve", u"  Ventil \t"},     // untrimmed
      {u"Pressure", u"Druck (bar)"},  // the later pair
      {u"Empty", u""},
      {u"Alarm \u00e4\u00f6\u00fc", u"\u00c4\u00d6\u00dc \u20ac \U0001F6A8"},
      {u"Line\r\nTwo", u"Zeile\r\nZwei"},
      {u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    // The preset value shows whether the output was written. "Empty" returns 1 and clears it,
    // whereas a miss returns 0 and leaves it as it was.
    std::u16string out = u"unchanged";
    EXPECT_EQ(hmi::TranslateText(c.text, out), c.translation ? 1 : 0);
    EXPECT_EQ(out, c.translation ? std::u16string(c.translation) : u"unchanged");
  }
  // Switched off, nothing is translated and the language font is the base.
  hmi::SetTranslationDisabled(1);
  std::u16string out = u"unchanged";
  EXPECT_EQ(hmi::TranslateText(u"Start", out), 0);
  EXPECT_EQ(out, u"unchanged");
  const LogFont base{.height = 20};
  EXPECT_EQ(hmi::GetLanguageFont(base), base);
  hmi::SetTranslationDisabled(0);
  // The table was kept while translation was off, so the language font is back without another
  // load.
  EXPECT_EQ(hmi::GetLanguageFont(base).faceNameString(), u"DejaVu Sans");

  // The table emptied at shutdown: the name stays, nothing translates.
  hmi::ClearLanguageTable();
  EXPECT_EQ(hmi::GetCurrentLanguageFile(), u"GERMAN.LNG");
  EXPECT_EQ(Translation(u"Start"), u"<none>");
  // The file name alone does not keep the language font in use; with the table empty the base is
  // returned.
  EXPECT_EQ(hmi::GetLanguageFont(base), base);
}

// Follows members through loading, a failed load, a change of language, disabling and unloading,
// to fix when a cached translation is reused and when it is looked up again.
TEST_F(TranslationTest, MemberCachesOneTranslationPerLanguage) {
  hmi::CTranslatedText member;
  EXPECT_EQ(std::u16string(member.Translate(u"Start")), u"Start");  // no language yet
  // Translate returned before it recorded a generation, so the initial 0 is still there.
  EXPECT_EQ(member.LanguageGenerationSeen(), 0);

  ASSERT_EQ(hmi::LoadLanguageFile(u"german"), 1);
  EXPECT_EQ(std::u16string(member.Translate(u"Valve")), u"Ventil");  // trimmed at both ends
  // Within the generation the first text's translation is kept, whatever text comes.
  EXPECT_EQ(std::u16string(member.Translate(u"Start")), u"Ventil");

  hmi::CTranslatedText untranslated;
  const char16_t* other = u"Stop";
  // A miss is cached like a hit. German does translate "Stop", but this member has already used
  // its one look-up of the generation on "Nothing" and returns "Stop" unchanged.
  EXPECT_EQ(untranslated.Translate(u"Nothing"), std::u16string_view(u"Nothing"));
  EXPECT_EQ(untranslated.CachedTranslation(), nullptr);
  // Both sides are pointers, so this checks that the caller's own buffer comes back and not a copy
  // with equal text.
  EXPECT_EQ(untranslated.Translate(other), other);  // not looked up again in this generation
  EXPECT_EQ(untranslated.UsesLanguage(other), 0);
  // The flag decides without a look-up, although the cache still holds no translation.
  untranslated.m_translated = 1;
  EXPECT_EQ(untranslated.UsesLanguage(other), 1);

  // A dynamic member follows its text.
  hmi::CTranslatedText dynamic;
  dynamic.m_dynamic = 1;
  EXPECT_EQ(std::u16string(dynamic.Translate(u"Start")), u"Starten");
  EXPECT_EQ(std::u16string(dynamic.Translate(u"Stop")), u"Anhalten");
  EXPECT_EQ(std::u16string(dynamic.Translate(u"Unknown")), u"Unknown");
  // The miss for "Unknown" also freed the "Anhalten" of the call before, so no stale translation
  // remains.
  EXPECT_EQ(dynamic.CachedTranslation(), nullptr);
  // UsesLanguage goes through Translate, which for a dynamic member searches again and finds
  // "Stop".
  EXPECT_EQ(dynamic.UsesLanguage(u"Stop"), 1);

  // A failed load keeps the language but refreshes every cache once.
  EXPECT_EQ(hmi::LoadLanguageFile(u"missing"), 0);
  // The new generation makes the member search with the text it gets now, so "Ventil", cached for
  // "Valve", gives way to "Starten".
  EXPECT_EQ(std::u16string(member.Translate(u"Start")), u"Starten");
  EXPECT_EQ(std::u16string(untranslated.Translate(other)), u"Anhalten");

  // Another language.
  ASSERT_EQ(hmi::LoadLanguageFile(u"french"), 1);
  EXPECT_EQ(std::u16string(member.Translate(u"Start")), u"D\u00e9marrer");
  EXPECT_EQ(member.LanguageGenerationSeen(), hmi::GetLanguageGeneration());

  // Unloaded, or switched off: the text itself, though the caches were not reset.
  hmi::SetTranslationDisabled(1);
  EXPECT_EQ(member.Translate(u"Start"), std::u16string_view(u"Start"));
  hmi::SetTranslationDisabled(0);
  ASSERT_EQ(hmi::LoadLanguageFile(u""), 1);
  const char16_t* start = u"Start";
  EXPECT_EQ(member.Translate(start), start);
  // Translate left before freeing anything, so the French copy is still held. It is not shown, and
  // goes at the next look-up, Forget or destruction.
  EXPECT_NE(member.CachedTranslation(), nullptr);
  EXPECT_EQ(member.Translate(nullptr), nullptr);
}

// The member's font keeps the base's size and weight and takes only face name and character set
// from the language. The record is rebuilt when a language header has been read, not when the base
// changes.
TEST_F(TranslationTest, MemberLanguageFontFollowsTheFontGeneration) {
  LogFont base{.height = -16, .weight = 700};
  base.setFaceName(u"Arial");
  base.charSet = 1;
  hmi::CTranslatedText member;
  EXPECT_EQ(member.GetLanguageFont(base), base);  // no language
  // As with the text cache, a call without a language leaves the generation untouched.
  EXPECT_EQ(member.FontGenerationSeen(), 0);

  ASSERT_EQ(hmi::LoadLanguageFile(u"cyrillic"), 1);
  LogFont expected = base;
  expected.setFaceName(u"DejaVu Sans");
  expected.charSet = 204;
  EXPECT_EQ(member.GetLanguageFont(base), expected);
  // Within the font generation the cached record comes back, whatever base is handed in.
  LogFont other = base;
  other.height = -30;
  // The height of -30 is ignored, and the record still has the -16 of the first base.
  EXPECT_EQ(member.GetLanguageFont(other), expected);

  ASSERT_EQ(hmi::LoadLanguageFile(u"longface"), 1);  // a face name of more than 31 characters
  // Loading another file moved the font generation, so the record is rebuilt from the base given
  // now and the height becomes -30.
  LogFont longFace = other;
  // This literal is exactly 31 characters, the part of the longer name that fits in the record
  // beside its terminator.
  longFace.setFaceName(u"A face name of more than thirty");
  longFace.charSet = 238;
  EXPECT_EQ(member.GetLanguageFont(other), longFace);
  EXPECT_EQ(member.GetLanguageFont(other).faceNameString().size(), 31u);

  hmi::SetTranslationDisabled(1);
  // Switching off bypasses the cached record and does not clear it.
  EXPECT_EQ(member.GetLanguageFont(base), base);
  hmi::SetTranslationDisabled(0);
  // A language without texts leaves every font alone.
  ASSERT_EQ(hmi::LoadLanguageFile(u"header"), 1);
  // The header names a font and its load counts as a success, but the check for texts comes before
  // the cached record is considered.
  EXPECT_EQ(member.GetLanguageFont(base), base);
  EXPECT_EQ(hmi::GetLanguageFont(base), base);
}

}  // namespace translated_text_test
