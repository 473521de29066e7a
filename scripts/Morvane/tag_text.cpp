/*
 * Moves texts and tag values between script arguments and the HMI. A request record lives on the
 * caller's stack only while SendToHost runs, and the HMI's answer to a read is taken from that
 * same record afterwards.
 */
#include "scripts/Morvane/tag_text.h"

#include <cmath>
#include <memory>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "scripts/Morvane/host_window.h"

namespace morvane {

// The type is checked before the value is read, because tagId means something only in a tag
// argument.
std::optional<int32_t> TagIdArg(int32_t argc, const scriptlib::ScriptArg* args, int32_t index) {
  if (args == nullptr || index < 0 || index >= argc || args[index].type != scriptlib::kScriptArgTag) {
    return std::nullopt;
  }
  return args[index].value.tagId;
}

bool WriteTagText(scriptlib::ScriptHostWindow host, int32_t tagId, const char16_t* text) {
  hmi::TagWriteRequest request;
  request.id = tagId;
  request.fieldCode = 0;
  request.value.text = text;
  request.type = hmi::kWriteTypeText;
  intptr_t answer = 0;
  return SendToHost(host, hmi::WMR_WRITETAGS, 0, reinterpret_cast<intptr_t>(&request), &answer);
}

std::optional<TagTextRead> ReadTagText(scriptlib::ScriptHostWindow host, int32_t tagId) {
  // The HMI copies at most the tag's text length (a 16-bit count) and a terminator: a buffer of that many
  // characters is never overrun, whatever tag the id names.
  constexpr size_t kRoom = 65536;
  std::unique_ptr<char16_t[]> buffer(new char16_t[kRoom]);
  // The new array starts uninitialised; these zeros make an untouched buffer read as an empty
  // text.
  buffer[0] = 0;
  buffer[1] = 0;
  hmi::TagReadRequestEx request;
  request.id = tagId;
  request.fieldCode = 0;
  request.value.buffer = buffer.get();
  // Stays -1 unless the HMI fills in a type, and then no text is taken from the buffer.
  request.type = -1;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_READTAGSEX, 0, reinterpret_cast<intptr_t>(&request), &answer)) {
    return std::nullopt;
  }
  TagTextRead read;
  read.type = request.type;
  if (read.type == hmi::kRequestText) {
    buffer[kRoom - 1] = 0;
    read.text.assign(buffer.get(), std::char_traits<char16_t>::length(buffer.get()));
  }
  return read;
}

// The range is checked after truncating and before the cast, which is undefined for a double that
// does not fit: 2147483647.9 passes as 2147483647, 2147483648.0 gives nothing.
std::optional<int32_t> TruncatedInt32(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double t = std::trunc(value);
  if (t < -2147483648.0 || t > 2147483647.0) return std::nullopt;
  return static_cast<int32_t>(t);
}

// A fraction above -1 truncates to zero and passes, so -0.5 gives 0 while -1.0 gives nothing.
std::optional<uint32_t> TruncatedUInt32(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double t = std::trunc(value);
  if (t < 0.0 || t > 4294967295.0) return std::nullopt;
  return static_cast<uint32_t>(t);
}

}  // namespace morvane
