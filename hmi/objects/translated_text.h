// Translated texts: the panel's project texts shown in the current language.
//
// A language is a ".LNG" file in the "Languages" folder of the project (language_file.h reads it). Loading
// one fills the process-wide language table (source text -> translation, exact and case-sensitive keys) and
// names the font face and character set in which translated texts are drawn. TranslateText looks a text
// up; CTranslatedText is the small member by which texts, buttons, lists and dialogs cache the translation
// of one text until the language changes.
//
// Two generation counters tell the caches when to look again: the language generation moves on after every
// load attempt (also a failed one), the font generation each time a language file's header is read. Both
// only grow.
//
// Everything here runs on the GUI thread; the language state has no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gdi/gdi_objects.h"

namespace hmi {

// ---- The process-wide language state.

// Loads a language: `name` is upper-cased and gets ".LNG" appended unless it already contains ".LNG"; the
// file is "<project folder>Languages\<name>". 1 when the language is in force afterwards (loaded, already
// the current one, or unloaded by an empty name), 0 when the file could not be opened (the language in
// force stays, the language generation still moves on).
int32_t LoadLanguageFile(std::u16string_view name);
// 1 and the translation as stored (untrimmed) when `text` is non-empty, translation is on and the loaded
// table holds it; otherwise 0 with `translation` unchanged.
int32_t TranslateText(std::u16string_view text, std::u16string& translation);
// The argument when translation is disabled or no language with texts is loaded; otherwise a record with
// only the language's face name and character set filled (every other field 0).
platform::LogFont GetLanguageFont(const platform::LogFont& base);
// The current language file ("GERMAN.LNG"), empty when none is loaded.
const std::u16string& GetCurrentLanguageFile();
// 1 when `name`, normalised as LoadLanguageFile does, differs from the current language file.
int32_t IsOtherLanguageFile(std::u16string_view name);
// Empties the table (shutdown). The current language file and the generations stay.
void ClearLanguageTable();
// Non-zero switches every translation and language-font request off (they return their input).
void SetTranslationDisabled(int32_t disabled);
int32_t IsTranslationDisabled();

// The normalised file name LoadLanguageFile opens for `name` (empty for an empty name).
std::u16string NormaliseLanguageFileName(std::u16string_view name);
// State for callers that show it and for tests.
int32_t GetLanguageGeneration();
int32_t GetLanguageFontGeneration();
uint32_t GetLanguageFileVersion();  // the first word of the last file read; 300 before any load
size_t GetLanguageTableSize();      // pairs in the table (0 when none exists)

// ---- The cached translation of one text.
class CTranslatedText {
 public:
  CTranslatedText() = default;
  CTranslatedText(const CTranslatedText&) = delete;
  CTranslatedText& operator=(const CTranslatedText&) = delete;
  virtual ~CTranslatedText();

  // The text to show for `text`: its translation (trimmed of white space at both ends) or `text` itself.
  // A member whose text never changes looks the table up once per language generation; with the dynamic
  // flag it looks up at every call. Without it, within one generation the member answers with what it
  // cached for the first text it was given. The result stays valid until the next call on this member.
  virtual const char16_t* Translate(const char16_t* text);

  // Drops the cached translation: the next Translate looks its text up again (the owner's text changed).
  void Forget();
  // 1 when the translated flag is set, or when Translate(text) found a translation; else 0.
  int32_t UsesLanguage(const char16_t* text);
  // `base` with its face name and character set replaced by the language's, cached for one font
  // generation (within it the cached record is returned whatever base is handed in); `base` itself when
  // translation is off or no language with texts is loaded.
  platform::LogFont GetLanguageFont(const platform::LogFont& base);

  // The cached translation (null: none in the generation seen) and the generations, for tests.
  const char16_t* CachedTranslation() const { return translation_; }
  int32_t LanguageGenerationSeen() const { return languageGenerationSeen_; }
  int32_t FontGenerationSeen() const { return fontGenerationSeen_; }

 private:
  void FreeTranslation();

  int32_t fontGenerationSeen_ = 0;
  platform::LogFont languageFont_;
  char16_t* translation_ = nullptr;  // from the HMI memory pool
  int32_t languageGenerationSeen_ = 0;

 public:
  // The owner sets these directly: translated when the text it hands in is already a translation (the
  // language font then applies), dynamic when the text changes at run time.
  int32_t m_translated = 0;
  int32_t m_dynamic = 0;
};

}  // namespace hmi
