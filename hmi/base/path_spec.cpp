/*
 * Splits the text of an OPC server address into machine, program id, number and configuration
 * file. Set clears the old parts, stores the text and runs Parse, which removes the file option
 * first and then reads the address from left to right. The file is resolved before the address is
 * judged, so File() can be set although IsValid() is false.
 */
#include "hmi/base/path_spec.h"

#include "hmi/base/paths.h"

namespace hmi {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A decimal number with an optional sign, blanks around it; nothing else.
std::optional<int64_t> Decimal(std::u16string_view text) {
  size_t i = 0, end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i == end) return std::nullopt;
  int64_t value = 0;
  for (; i < end; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    value = value * 10 + (text[i] - u'0');
    // The cap prevents overflow on long digit strings: value never exceeds 1000 * 10 + 9 before it
    // is cut, and 1000 still fails the caller's limit of 100.
    if (value > 1000) value = 1000;  // far enough out of range
  }
  return negative ? -value : value;
}

}  // namespace

void CPathSpec::Clear() {
  text_.clear();
  machine_.reset();
  server_.clear();
  file_.reset();
  number_ = 0;
  valid_ = false;
}

bool CPathSpec::Set(const char16_t* text) {
  if (text == nullptr) {
    Clear();
    return false;
  }
  return Set(std::u16string_view(text));
}

bool CPathSpec::Set(std::u16string_view text) {
  Clear();
  text_ = text;
  return Parse();
}

bool CPathSpec::Parse() {
  valid_ = false;
  if (text_.empty()) return false;
  std::u16string_view address = text_;
  const size_t option = address.find(u" -F");
  if (option != std::u16string_view::npos) {
    std::u16string_view name = address.substr(option + 3);
    address = address.substr(0, option);
    // Only the file's own name: no folder of the text may lead elsewhere.
    const size_t separator = name.find_last_of(u"\\/");
    if (separator != std::u16string_view::npos) name = name.substr(separator + 1);
    if (!name.empty() && name != u"." && name != u"..") file_ = GetFileFolder() + std::u16string(name);
  }
  if (address.size() > kAddressChars) address = address.substr(0, kAddressChars);
  const size_t start = address.find_first_not_of(u'\\');
  address = start == std::u16string_view::npos ? std::u16string_view() : address.substr(start);
  // Kept in locals until every check has passed, so a failed parse leaves machine, server and
  // number cleared. "\\PC\Srv.1,2" gives PC, Srv.1 and 2.
  std::optional<std::u16string> machine;
  std::u16string_view server = address;
  if (const size_t slash = address.find(u'\\'); slash != std::u16string_view::npos) {
    machine = std::u16string(address.substr(0, slash));
    server = address.substr(slash + 1);
  }
  int32_t number = 0;
  if (const size_t comma = server.find(u','); comma != std::u16string_view::npos) {
    const std::optional<int64_t> value = Decimal(server.substr(comma + 1));
    if (!value || *value < 0 || *value > 100) return false;
    number = static_cast<int32_t>(*value);
    server = server.substr(0, comma);
  }
  if (server.empty()) return false;
  machine_ = std::move(machine);
  server_ = server;
  number_ = number;
  valid_ = true;
  return true;
}

std::u16string CPathSpec::GetFileFolder() {
  const std::u16string_view project = GetProjectFolder();
  if (project.find(u"..") == std::u16string_view::npos) return std::u16string(project);
  std::u16string folder = GetProgramFolder();
  // The trailing backslash goes first, so that the search finds the one before the program's own
  // folder: "C:\App\Bin\" becomes "C:\App\" and then "C:\App\Project\".
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  const size_t last = folder.find_last_of(u'\\');
  folder.resize(last == std::u16string::npos ? 0 : last + 1);
  return folder + u"Project\\";
}

}  // namespace hmi
