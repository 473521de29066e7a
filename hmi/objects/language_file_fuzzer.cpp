// Fuzz target of the language file reader: the input is a language file of the project's Languages folder.
// Each input is loaded (after unloading the previous one), then a few texts are translated through the
// table and through a cached member, and the language font is asked for.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/base/paths.h"
#include "hmi/objects/language_file.h"
#include "hmi/objects/translated_text.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path languages = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("language_file");
    std::filesystem::create_directories(dir / "Project" / "Languages");
    hmi::ReadProjectFolder(u"\\Project");
    return dir / "Project" / "Languages";
  }();
  {
    std::ofstream out(languages / "FUZZ.LNG", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  hmi::LoadLanguageFile(u"");
  hmi::CTranslatedText member;
  hmi::CTranslatedText dynamic;
  dynamic.m_dynamic = 1;
  if (hmi::LoadLanguageFile(u"fuzz")) {
    std::u16string out;
    for (const char16_t* text : {u"Start", u"Stop", u"Valve", u""}) {
      hmi::TranslateText(text, out);
      dynamic.Translate(text);
    }
    member.Translate(u"Start");
    member.UsesLanguage(u"Stop");
    (void)member.GetLanguageFont(platform::LogFont{});
    (void)hmi::GetLanguageFont(platform::LogFont{});
  }
  return 0;
}
