// Fuzz target of the text helpers that see texts from outside (subscription filters and names from the
// request server's peers, expression texts and script lines of project files). The input is UTF-16LE;
// its first code unit says where the text ends and the pattern begins.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/base/function_names.h"
#include "hmi/base/text_helpers.h"
#include "hmi/base/wide_string.h"
#include "platform/text/utf.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool HasWildcard(const std::u16string& text) { return text.find_first_of(u"*?") != std::u16string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string units = platform::fromUtf16Le(std::string_view(reinterpret_cast<const char*>(data), size));
  if (units.empty()) return 0;
  const size_t split = units.front() % units.size();
  units.erase(0, 1);
  for (char16_t& ch : units) {
    if (ch == 0) ch = u' ';
  }
  const std::u16string text = units.substr(0, split);
  const std::u16string pattern = units.substr(split);

  const int32_t match = hmi::MatchWildcard(text.c_str(), pattern.c_str());
  Check(match == 0 || match == 1);
  Check(hmi::MatchWildcard(text.c_str(), u"") == 1);
  Check(hmi::MatchWildcard(text.c_str(), u"*") == 1);
  if (!text.empty() && !HasWildcard(text)) Check(hmi::MatchWildcard(text.c_str(), text.c_str()) == 1);

  Check(hmi::WStrCompareNoCase(text.c_str(), pattern.c_str()) ==
        -hmi::WStrCompareNoCase(pattern.c_str(), text.c_str()));

  char16_t* cleaned = hmi::RemoveBlanksInBrackets(text.c_str());
  Check(cleaned != nullptr && hmi::WStrLen(cleaned) <= text.size());
  hmi::FreeAndNull(&cleaned);

  char16_t* copy = hmi::WStrDup(text.c_str());
  hmi::EncodeSeparators(copy);
  Check(hmi::CountChar(copy, u' ') == 0 && hmi::CountChar(copy, u',') == 0);
  hmi::DecodeSeparators(copy);
  if (text.find_first_of(u"\x01\x02") == std::u16string::npos) Check(std::u16string_view(copy) == text);
  hmi::TrimBlanks(copy);
  const size_t trimmed = hmi::WStrLen(copy);
  Check(trimmed <= text.size());
  hmi::TrimTrailingChar(copy, u'0');
  hmi::FreeAndNull(&copy);

  const int32_t valid = hmi::IsValidTagName(pattern.c_str());
  Check(valid == 0 || valid == 1);
  int32_t number = -1;
  if (hmi::LookupBuiltinFunction(nullptr, pattern.c_str(), &number) == 1) {
    Check(number >= 0 && number < hmi::kBuiltinFunctionCount);
  }
  return 0;
}
