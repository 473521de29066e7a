#include "platform/fs/panel_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/panel/panel_root.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Simple lower-case folding of the Latin, Greek and Cyrillic letters, as the panel's file system compares
// names. Its table is narrower than foldCase() of platform/text (no accented Greek capitals, no Cyrillic
// past U+042F, no variant forms), so that names on disk keep matching as they always have.
char16_t foldPanelCase(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x100 && c <= 0x17F) {
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c | 1);
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
      return (c & 1) ? static_cast<char16_t>(c + 1) : c;
    if (c == 0x178) return 0xFF;
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
  return c;
}

// Splits a panel path into its components, applying "." and ".." lexically onto `parts`; ".." at the
// top is dropped so the result never climbs above the root. False for a name that cannot be used.
bool appendComponents(std::u16string_view path, std::vector<std::u16string>& parts) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && isSeparator(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !isSeparator(path[i])) ++i;
    if (i == start) break;
    std::u16string_view part = path.substr(start, i - start);
    if (part.find(u'\0') != std::u16string_view::npos) return false;
    if (part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return true;
}

bool isDriveForm(std::u16string_view path) {
  if (path.size() < 2 || path[1] != u':') return false;
  char16_t c = path[0];
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The real spelling of `name` in `folder`: the name itself when it exists as given, otherwise the
// first entry that equals it without regard to letter case. Empty when there is none.
std::string findEntry(const fs::path& folder, const std::string& name) {
  struct stat st;
  if (::lstat((folder / name).c_str(), &st) == 0) return name;
  std::vector<std::string> named = entriesNamed(folder, name);
  return named.empty() ? std::string() : std::move(named.front());
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::u16string panelPathText(std::string_view bytes) {
  std::u16string text = fromUtf8(bytes);
  // Bytes that are not valid UTF-8 come from the panel's code page.
  if (text.find(kReplacementChar) != std::u16string::npos &&
      bytes.find("\xEF\xBF\xBD") == std::string_view::npos) {
    return fromCodePage(bytes);
  }
  return text;
}

bool panelNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && foldPanelCase(a[i]) != foldPanelCase(b[i])) return false;
  }
  return true;
}

bool panelNamesEqual(std::string_view a, std::string_view b) {
  // ASCII names, the usual case, need no decoding.
  if (isAscii(a) && isAscii(b)) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return toLowerAscii(x) == toLowerAscii(y);
           });
  }
  return panelNamesEqual(fromUtf8(a), fromUtf8(b));
}

std::vector<std::string> entriesNamed(const fs::path& folder, std::string_view name) {
  std::vector<std::string> named;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return named;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    if (panelNamesEqual(entryName, name)) named.emplace_back(entryName);
  }
  ::closedir(dir);
  return named;
}

fs::path resolvePanelPath(std::u16string_view panelPath, std::u16string_view base) {
  if (isDriveForm(panelPath) || isDriveForm(base)) {
    setLastError(kErrorInvalidName);
    return {};
  }
  std::vector<std::u16string> parts;
  if (panelPath.empty() || !isSeparator(panelPath[0])) {
    if (!appendComponents(base, parts)) {
      setLastError(kErrorInvalidName);
      return {};
    }
  }
  if (!appendComponents(panelPath, parts)) {
    setLastError(kErrorInvalidName);
    return {};
  }

  fs::path host = panelRoot();
  bool exists = true;  // the folder walked so far exists on disk
  for (const auto& part : parts) {
    std::string name = toUtf8(part);
    if (exists) {
      std::string real = findEntry(host, name);
      if (real.empty()) {
        exists = false;
      } else {
        name = std::move(real);
      }
    }
    host /= name;
  }
  return host;
}

fs::path resolvePanelPath(std::string_view panelPath, std::string_view base) {
  return resolvePanelPath(panelPathText(panelPath), panelPathText(base));
}

std::u16string toPanelPath(const fs::path& host) {
  fs::path root = panelRoot().lexically_normal();
  auto relativeTo = [&](const fs::path& p) -> std::optional<fs::path> {
    fs::path rel = p.lexically_normal().lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return rel;
  };
  std::error_code ec;
  fs::path absolute = fs::absolute(host, ec);
  if (ec) return {};
  auto rel = relativeTo(absolute);
  if (!rel) {
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (!ec) rel = relativeTo(canonical);
  }
  if (!rel) return {};
  std::u16string out;
  for (const auto& part : *rel) {
    if (part == "." || part.empty()) continue;
    out.push_back(u'\\');
    appendFromUtf8(out, part.native());
  }
  if (out.empty()) out.push_back(u'\\');
  return out;
}

}  // namespace platform
