// The language file (".LNG"): what one language of the panel holds.
//
// Binary form, read through a CProjectFile with UTF-16 strings; integers are 32-bit little-endian; a string
// is an int32 count n of UTF-16 units (terminating zero included) followed by the n units; a count of 0 or 1
// is the empty string, and the text ends at its first zero unit.
//
//   uint32 version        (kept, not checked)
//   string face name      the font face translated texts are drawn in (31 characters are kept)
//   int32  character set  its low byte is the character set of that font
//   then (source text, translation) string pairs until the end of the file; a later pair with the same
//   source text replaces the earlier one.
//
// A file that ends anywhere but after a whole pair (inside the header, inside a count or a string, or after
// a source text without its translation), a negative count and a count larger than a project-file item may
// be are refused as a whole: a cut file never puts half a language in force.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/gdi/gdi_objects.h"

namespace hmi {

class CProjectFile;

// Source text -> translation; keys compare exactly (case-sensitive, no trimming). Looked up by view.
struct LanguageTextHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view text) const noexcept {
    return std::hash<std::u16string_view>{}(text);
  }
};
using LanguageTable = std::unordered_map<std::u16string, std::u16string, LanguageTextHash, std::equal_to<>>;

struct LanguageFileContents {
  uint32_t version = 0;
  std::u16string faceName;  // as stored
  int32_t charSet = 0;      // as stored
  LanguageTable texts;
  size_t pairCount = 0;  // pairs read, repeated source texts included
};

// The largest string count a language file may hold: a project-file item is at most 65536 bytes, count
// included.
inline constexpr int32_t kMaxLanguageStringCount = (65536 - 4) / 2;

// Reads the rest of `stream` (open, switched to the binary form, UTF-16 strings) into `contents`. true when
// the file is whole; false when it is cut or malformed, with `error` naming the file (`fileName`), the
// place (header field or pair number and its byte offset) and what was found. `contents` is filled either
// way with what was read before the fault, for diagnostics only.
bool ReadLanguageFile(CProjectFile& stream, std::u16string_view fileName, LanguageFileContents& contents,
                      std::string& error);

// The loaded language as the translation code reads it: the translation stored for `text` (null when no
// table exists or it has none), whether a table with texts is loaded, and the language font record (face
// name and character set of the language, every other field 0).
const std::u16string* FindLanguageText(std::u16string_view text);
bool HasLanguageTexts();
const platform::LogFont& GetLanguageFontRecord();

// The text of the last LoadLanguageFile that did not put its language in force (empty after a success).
const std::string& GetLanguageLoadError();

}  // namespace hmi
