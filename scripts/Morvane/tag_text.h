// The text-tag requests the script functions share: the write of a text into a tag (WMR_WRITETAGS with one
// write record) and the extended read of a tag's text into a buffer of the function's (WMR_READTAGSEX), and
// the conversions of script numbers into the counts, positions and codes the functions take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scripts/Morvane/contract/script_library.h"

namespace morvane {

// The tag id of the argument at `index`; nothing when there is no such argument or it is not a tag.
std::optional<int32_t> TagIdArg(int32_t argc, const scriptlib::ScriptArg* args, int32_t index);

// Sends the text as the tag's new value (type text, sub-field 0): the HMI stores it only in a text tag.
// False when nothing could be sent.
bool WriteTagText(scriptlib::ScriptHostWindow host, int32_t tagId, const char16_t* text);

// Reads the tag's type and, for a text tag, its text. Nothing when the HMI could not be asked; otherwise
// the type (0 digital, 1 analog, 2 text, 3 whole numbers; -1 when the HMI does not know the tag) and for a
// text tag the text in `*text`. The buffer the HMI fills is made as large as the tag reports.
struct TagTextRead {
  int32_t type = -1;
  std::u16string text;
};
std::optional<TagTextRead> ReadTagText(scriptlib::ScriptHostWindow host, int32_t tagId);

// A script number truncated toward zero to a 32-bit integer; nothing for NaN and values outside the range.
std::optional<int32_t> TruncatedInt32(double value);
// The same for an unsigned integer: negative values give nothing too.
std::optional<uint32_t> TruncatedUInt32(double value);

}  // namespace morvane
