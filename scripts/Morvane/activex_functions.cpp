// ActiveXGetProperty, ActiveXSetProperty and ActiveXInvokeMethod: requests to the controls that the HMI's
// panels host, sent to the main window with WMR_CONTROLREQUEST, and the values moved between the controls
// and tags with the tag read (WMR_READTAGSEX) and write (WMR_WRITETAGS) requests.
#include "scripts/Morvane/activex_functions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/services/control_window_services.h"
#include "hmi/tags/tag_requests.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

namespace morvane {

using namespace platform::com;
using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

namespace {

// Moves values between tags and hosted controls for three script calls. Each call checks its
// arguments, fills an ActiveXRequest and passes it through SendRequest, which owns the member name
// for the length of the send. A get or a method call then hands the returned VARIANT to
// StoreIntoTag, which reads the destination tag for its type, converts with TagValueOfVariant and
// writes. A put runs the other way: it reads the source tag first and lends that record to the
// request. The three calls return 1 on every path and report success through *result, and they
// clear the request's VARIANT once it was sent.
constexpr int32_t kCallMethod = 701;
constexpr int32_t kGetProperty = 702;
constexpr int32_t kPutProperty = 703;

// The number a piece starts with (digits, an optional fraction and exponent).
double ActiveXLeadingNumber(std::u16string_view piece) {
  std::string ascii;
  for (char16_t c : piece) {
    // Stops rather than narrowing: U+0135 cut to its low byte 0x35 would pass for the digit '5'.
    if (c > 0x7F) break;
    ascii += static_cast<char>(c);
  }
  double value = 0.0;
  // Parsing ends at the first character that does not fit, so "3.5e2x" gives 350 and "0x10" gives
  // 0, as the general format takes no hexadecimal. The decimal separator is a point whatever the
  // locale.
  std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::general);
  return value;
}

std::u16string Ascii(const char* text) { return platform::fromUtf8(text); }

// The format must match the type of `value` after the usual variadic promotions, which is why the
// callers cast. 64 bytes hold the longest text asked for: the largest float with "%f" takes 39
// digits, a point, 6 decimals and a sign, 47 characters.
std::u16string Printed(const char* format, auto value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return Ascii(text);
}

// The destination tag's type, read as the HMI has it; nothing when the tag is not found.
std::optional<int32_t> DestinationType(ScriptHostWindow host, int32_t tagId) {
  const std::optional<TagTextRead> read = ReadTagText(host, tagId);
  if (!read || read->type < hmi::kRequestDigital || read->type > hmi::kRequestText) return std::nullopt;
  return read->type;
}

// Text goes through WriteTagText; digital and analog values go in a record built here, with just
// the member of the value that belongs to the type filled in.
bool WriteTagValue(ScriptHostWindow host, int32_t tagId, int32_t type, const ActiveXTagValue& value) {
  if (type == hmi::kRequestText) return WriteTagText(host, tagId, value.text.c_str());
  hmi::TagWriteRequest request;
  request.id = tagId;
  request.fieldCode = 0;
  request.type = type;
  if (type == hmi::kRequestDigital) {
    request.value.digital = value.digital;
  } else {
    request.value.analog = value.analog;
  }
  intptr_t answer = 0;
  return SendToHost(host, hmi::WMR_WRITETAGS, 0, reinterpret_cast<intptr_t>(&request), &answer);
}

// Stores the request's value into the tag: 1.0 when written (or, with `emptyLeaves`, when the value is
// empty and the tag exists), else 0.0.
double StoreIntoTag(ScriptHostWindow host, int32_t tagId, const VARIANT& value, bool emptyLeaves) {
  const std::optional<int32_t> type = DestinationType(host, tagId);
  if (!type) return 0.0;
  // Stands after the type lookup so that a missing tag still gives 0.0. Without it an empty value
  // would overwrite a digital tag with 0 and a text tag with an empty text.
  if (value.vt == VT_EMPTY && emptyLeaves) return 1.0;
  const std::optional<ActiveXTagValue> converted = TagValueOfVariant(value, *type);
  if (!converted) return 0.0;
  return WriteTagValue(host, tagId, *type, *converted) ? 1.0 : 0.0;
}

// A request with its member name, sent to the main window; true when the HMI left the success flag set.
// The record's value is the caller's to clear.
bool SendRequest(ScriptHostWindow host, int32_t code, hmi::ActiveXRequest& request, const char16_t* member) {
  // A null from SysAllocString (no memory) skips the send below and makes the result false;
  // SysFreeString accepts that null.
  request.member = SysAllocString(member);
  intptr_t answer = 0;
  const bool sent = request.member != nullptr &&
                    SendToHost(host, hmi::WMR_CONTROLREQUEST, static_cast<uintptr_t>(code),
                               reinterpret_cast<intptr_t>(&request), &answer);
  SysFreeString(request.member);
  // The request lives on in the caller, so it must not keep a pointer to the freed name.
  request.member = nullptr;
  return sent && request.result != 0;
}

}  // namespace

// Works in two passes that see commas differently. The first counts the parameters, ignoring
// commas inside quotes or brackets; the second cuts at each comma. For "[1,2],3" the count is 2
// and the pieces are "[1", "2]" and "3", so the result is the text "[1" and the number 2.
std::optional<std::vector<ActiveXParameter>> ParseActiveXParameters(std::u16string_view text) {
  std::vector<ActiveXParameter> parameters;
  if (text.empty()) return parameters;
  size_t count = 1;
  bool quoted = false;
  int depth = 0;
  for (char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && c == u'[') {
      ++depth;
    } else if (!quoted && c == u']' && depth > 0) {
      // Lowered just for an open bracket: an unmatched ']' must not take the depth below zero, or
      // the commas after it would no longer count.
      --depth;
    } else if (c == u',' && !quoted && depth == 0) {
      ++count;
    }
  }
  std::vector<std::u16string_view> pieces;
  for (size_t start = 0; start <= text.size();) {
    // find gives npos after the last comma; clamping it to the size makes the rest the last piece,
    // and start then becomes size + 1, which ends the loop.
    const size_t comma = std::min(text.find(u',', start), text.size());
    // Empty pieces are dropped here though their commas were counted: "1,,2" has count 3 but two
    // pieces and is refused below. It also means that front() has a character to read.
    if (comma > start) pieces.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  if (pieces.size() < count) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string_view piece = pieces[i];
    ActiveXParameter parameter;
    if (piece.front() == u'"') {
      // A lone quote is both first and last character, so the length is tested too; otherwise
      // size() - 2 would wrap around.
      if (piece.size() < 2 || piece.back() != u'"') return std::nullopt;
      parameter.isText = true;
      parameter.text = piece.substr(1, piece.size() - 2);
    } else if (piece.front() >= u'0' && piece.front() <= u'9') {
      // A sign does not lead here: "-3" starts with no digit and stays a text.
      parameter.number = ActiveXLeadingNumber(piece);
    } else {
      parameter.isText = true;
      parameter.text = piece;
    }
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

// Chooses by the tag's type first, then by the VARIANT's. A kind without a conversion becomes 0
// for a digital tag and an empty text for a text tag, but is refused for an analog tag; an unknown
// tag type is refused too.
std::optional<ActiveXTagValue> TagValueOfVariant(const VARIANT& v, int32_t type) {
  ActiveXTagValue out;
  switch (type) {
    case hmi::kRequestDigital:
      switch (v.vt) {
        case VT_I2: out.digital = v.iVal; break;
        // VARIANT_TRUE is -1, so it is turned into 1 rather than copied.
        case VT_BOOL: out.digital = v.boolVal != 0 ? 1 : 0; break;
        case VT_I4: out.digital = v.lVal; break;
        // 7.9 gives 7 and -7.9 gives -7; a value beyond 32 bits, such as 1e12, gives 0.
        case VT_R4: out.digital = TruncatedInt32(v.fltVal).value_or(0); break;
        case VT_R8: out.digital = TruncatedInt32(v.dblVal).value_or(0); break;
        case VT_UI2: out.digital = v.uiVal; break;
        case VT_UI4:
        // Keeps the low 32 bits and takes them over as a signed word: 0x1FFFFFFFF becomes
        // 0xFFFFFFFF, which is -1.
        case VT_UI8: out.digital = static_cast<int32_t>(static_cast<uint32_t>(v.ullVal & 0xFFFFFFFFu)); break;
        default: out.digital = 0; break;
      }
      return out;
    case hmi::kRequestAnalog:
      switch (v.vt) {
        case VT_I2: out.analog = v.iVal; break;
        case VT_I4: out.analog = v.lVal; break;
        case VT_R4: out.analog = v.fltVal; break;
        case VT_R8: out.analog = v.dblVal; break;
        case VT_BOOL: out.analog = v.boolVal != 0 ? 1.0 : 0.0; break;
        case VT_UI2: out.analog = v.uiVal; break;
        case VT_UI4: out.analog = v.ulVal; break;
        case VT_UI8: out.analog = static_cast<uint32_t>(v.ullVal & 0xFFFFFFFFu); break;
        default: return std::nullopt;
      }
      return out;
    case hmi::kRequestText:
      switch (v.vt) {
        case VT_I2: out.text = Printed("%d", static_cast<int>(v.iVal)); break;
        case VT_I4: out.text = Printed("%d", static_cast<int>(v.lVal)); break;
        case VT_BOOL: out.text = Printed("%d", v.boolVal != 0 ? 1 : 0); break;
        case VT_UI2: out.text = Printed("%u", static_cast<unsigned>(v.uiVal)); break;
        case VT_UI4: out.text = Printed("%u", static_cast<unsigned>(v.ulVal)); break;
        case VT_UI8: out.text = Printed("%u", static_cast<unsigned>(v.ullVal & 0xFFFFFFFFu)); break;
        case VT_R4: out.text = Printed("%f", static_cast<double>(v.fltVal)); break;
        case VT_R8: out.text = Printed("%.15g", v.dblVal); break;
        case VT_DATE: {
          platform::SystemTime parts;
          // The -1 values are printed when the date cannot be converted, giving "  -1--1--1
          // -1:-1:-1"; 45000.5 gives "2023-03-15 12:00:00".
          int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
          if (VariantTimeToSystemTime(v.date, &parts)) {
            year = parts.year;
            month = parts.month;
            day = parts.day;
            hour = parts.hour;
            minute = parts.minute;
            second = parts.second;
          }
          char text[64];
          std::snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
          out.text = Ascii(text);
          break;
        }
        // Copies the characters into the result's own string, so they outlast the caller's
        // VariantClear.
        case VT_BSTR: out.text = bstrView(v.bstrVal); break;
        default: break;
      }
      return out;
    default:
      return std::nullopt;
  }
}

// (control name, property name, destination tag)
int32_t ActiveXGetProperty(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  *result = 0.0;
  const char16_t* control = TextArg(argc, args, 0);
  const char16_t* member = TextArg(argc, args, 1);
  const std::optional<int32_t> tag = TagIdArg(argc, args, 2);
  if (control == nullptr || member == nullptr || !tag) return 1;
  hmi::ActiveXRequest request;
  request.controlName = control;
  // An empty value is turned away before StoreIntoTag, so the tag is not even read and the result
  // stays 0.0.
  if (SendRequest(host, kGetProperty, request, member) && request.value.vt != VT_EMPTY) {
    *result = StoreIntoTag(host, *tag, request.value, false);
  }
  // Runs after a failed request as well, since a value may have been put in although the success
  // flag was cleared.
  VariantClear(&request.value);
  return 1;
}

// (control name, property name, source tag)
int32_t ActiveXSetProperty(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  *result = 0.0;
  const char16_t* control = TextArg(argc, args, 0);
  const char16_t* member = TextArg(argc, args, 1);
  const std::optional<int32_t> tag = TagIdArg(argc, args, 2);
  if (control == nullptr || member == nullptr || !tag) return 1;
  // The HMI copies at most the tag's text length (a 16-bit count) and a terminator.
  constexpr size_t kRoom = 65536;
  // Zero-filled, and on the heap because it takes 128 KB.
  std::unique_ptr<char16_t[]> buffer(new char16_t[kRoom]());
  hmi::TagReadRequestEx source;
  source.id = *tag;
  source.fieldCode = 0;
  source.value.buffer = buffer.get();
  intptr_t answer = 0;
  // The source is read before the control is addressed: a tag that is not found sends no control
  // request.
  if (!SendToHost(host, hmi::WMR_READTAGSEX, 0, reinterpret_cast<intptr_t>(&source), &answer) ||
      source.found == 0) {
    return 1;
  }
  if (source.type == hmi::kRequestText) {
    // Ends the text even if the whole buffer was filled; the record is then pointed at this buffer
    // again for the request.
    buffer[kRoom - 1] = 0;
    source.value.buffer = buffer.get();
  }
  hmi::ActiveXRequest request;
  request.controlName = control;
  // The record that was just read serves as the one parameter, so `source` and `buffer` must
  // outlive SendRequest.
  request.parameters = &source;
  if (SendRequest(host, kPutProperty, request, member)) *result = 1.0;
  VariantClear(&request.value);
  return 1;
}

// (control name, method name, parameter text, destination tag for the return value)
int32_t ActiveXInvokeMethod(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  *result = 0.0;
  const char16_t* control = TextArg(argc, args, 0);
  const char16_t* member = TextArg(argc, args, 1);
  const char16_t* parameterText = TextArg(argc, args, 2);
  const std::optional<int32_t> tag = TagIdArg(argc, args, 3);
  // The method is called without a destination tag too (its return value then goes nowhere, result 0.0).
  if (control == nullptr || member == nullptr || parameterText == nullptr) return 1;
  const std::optional<std::vector<ActiveXParameter>> parsed = ParseActiveXParameters(parameterText);
  if (!parsed) return 1;
  std::vector<hmi::TagRequestRecord> records(parsed->size());
  for (size_t i = 0; i < parsed->size(); ++i) {
    const ActiveXParameter& parameter = (*parsed)[i];
    if (parameter.isText) {
      records[i].type = hmi::kRequestText;
      // Borrows the characters of `parsed`, which must stay unchanged until the request has been
      // answered.
      records[i].value.text = parameter.text.c_str();
    } else {
      records[i].type = hmi::kRequestAnalog;
      records[i].value.analog = parameter.number;
    }
  }
  hmi::ActiveXRequest request;
  request.controlName = control;
  request.parameterCount = static_cast<int32_t>(records.size());
  request.parameters = records.empty() ? nullptr : records.data();
  // SendRequest comes before the test of `tag`, so the method runs without a destination too. With
  // `emptyLeaves` set, a method that returns nothing still gives 1.0 if the tag exists.
  if (SendRequest(host, kCallMethod, request, member) && tag) *result = StoreIntoTag(host, *tag, request.value, true);
  VariantClear(&request.value);
  return 1;
}

}  // namespace morvane
