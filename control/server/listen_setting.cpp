#include "control/server/listen_setting.h"

#include <algorithm>
#include <cctype>

#include "platform/net/net.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace control {

// ---- Listen setting ---------------------------------------------------------------------

ListenSetting ParseListenSetting(std::u16string_view text, std::string* error) {
  ListenSetting setting;
  std::string s = platform::toCodePage(text);
  auto isSep = [](char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; };
  std::vector<std::string> words;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && isSep(s[i])) ++i;
    size_t j = i;
    while (j < s.size() && !isSep(s[j])) ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  if (words.empty()) return setting;
  auto lower = [](std::string w) {
    for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
    return w;
  };
  if (words.size() == 1 && words[0] == "*") return setting;
  setting.all = false;
  if (words.size() == 1 && lower(words[0]) == "none") return setting;
  for (const std::string& w : words) {
    uint32_t address = 0;
    if (platform::ipv4FromText(w, &address)) {
      if (std::find(setting.addresses.begin(), setting.addresses.end(), address) == setting.addresses.end())
        setting.addresses.push_back(address);
    } else if (error && error->empty()) {
      *error = std::string("listen setting ") + "\"" + platform::toUtf8(kListenSettingValue) + "\": \"" + w +
               "\" is no IPv4 address";
    }
  }
  return setting;
}

ListenSetting ReadListenSetting() {
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kListenSettingKey, platform::RegAccess::Read) != 0)
    return ListenSetting{};
  std::u16string text;
  if (key.getString(kListenSettingValue, &text) != 0) return ListenSetting{};
  return ParseListenSetting(text);
}

}  // namespace control
