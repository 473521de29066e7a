// The texts by id that the web extensions show: the HMI's text catalogue, the resource library
// "\Flash Storage\qzVantorRuntime\Software\Textpack_VEZEV.dll" (its resource file "Textpack_VEZEV.res.txt"
// in that folder, platform/resource). Loaded on first use and kept until FreeTextLibrary; each text is
// the caller's own copy, so requests that run at once never share one.
#pragma once

#include <cstdint>
#include <string>

namespace web {

inline constexpr const char16_t* kTextLibraryPath = u"\\Flash Storage\\qzVantorRuntime\\Software\\Textpack_VEZEV.dll";

// Loads the catalogue when it is not loaded yet; false when it is missing or faulty.
bool LoadTextLibrary();
// The text of `id`, at most 255 characters; empty for a missing catalogue or id.
std::u16string GetText(uint32_t id);
void FreeTextLibrary();

}  // namespace web
