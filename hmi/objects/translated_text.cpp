// CTranslatedText: the cached translation of one text (the language state is in language_file.cpp).
#include "hmi/objects/translated_text.h"

#include <cstring>

#include "hmi/base/memory_pool.h"
#include "hmi/objects/language_file.h"
#include "platform/text/ustring.h"

namespace hmi {

CTranslatedText::~CTranslatedText() { FreeTranslation(); }

void CTranslatedText::FreeTranslation() {
  if (translation_ == nullptr) return;
  CMemoryPool::Free(translation_);
  translation_ = nullptr;
}

const char16_t* CTranslatedText::Translate(const char16_t* text) {
  // These checks come before the generation check, so switching translation off or unloading the
  // language shows the plain text at once, although the cached copy stays allocated.
  if (text == nullptr || *text == 0 || IsTranslationDisabled() || !HasLanguageTexts()) return text;
  const int32_t generation = GetLanguageGeneration();
  // A null translation_ in the current generation is a remembered miss, which spares an
  // untranslated text a search at every call.
  if (languageGenerationSeen_ == generation && !m_dynamic) return translation_ ? translation_ : text;
  FreeTranslation();
  languageGenerationSeen_ = generation;
  const std::u16string* found = FindLanguageText(text);
  if (found == nullptr) return text;
  const std::u16string_view trimmed = platform::trim(*found);
  // The extra unit holds the terminator: "Ventil" needs (6 + 1) * 2 = 14 bytes. A translation that
  // trims to nothing still gets one unit, so it shows as blank and not as a miss.
  translation_ = static_cast<char16_t*>(CMemoryPool::Alloc((trimmed.size() + 1) * sizeof(char16_t)));
  if (!trimmed.empty()) std::memcpy(translation_, trimmed.data(), trimmed.size() * sizeof(char16_t));
  translation_[trimmed.size()] = 0;
  return translation_;
}

void CTranslatedText::Forget() {
  FreeTranslation();
  // Freeing alone would not do: Translate would take the null pointer for a remembered miss of
  // this generation.
  languageGenerationSeen_ = -1;
}

int32_t CTranslatedText::UsesLanguage(const char16_t* text) {
  if (m_translated) return 1;
  Translate(text);
  return translation_ != nullptr ? 1 : 0;
}

platform::LogFont CTranslatedText::GetLanguageFont(const platform::LogFont& base) {
  if (IsTranslationDisabled() || !HasLanguageTexts()) return base;
  const int32_t generation = GetLanguageFontGeneration();
  if (fontGenerationSeen_ != generation) {
    const platform::LogFont& language = GetLanguageFontRecord();
    // Size, weight and the other fields come from the base of the first call in a font generation.
    languageFont_ = base;
    std::memcpy(languageFont_.faceName, language.faceName, sizeof languageFont_.faceName);
    languageFont_.charSet = language.charSet;
    fontGenerationSeen_ = generation;
  }
  return languageFont_;
}

}  // namespace hmi
