#include "remote/server/vexil_settings.h"

#include <fstream>
#include <optional>
#include <vector>

#include "platform/fs/panel_path.h"
#include "platform/registry/registry.h"

namespace remote {
namespace {

// A string value's text without its terminator; nothing for a missing value, another type, or text of
// more than `maxChars` characters.
std::optional<std::u16string> ReadText(const platform::RegKey& key, std::u16string_view name, size_t maxChars) {
  platform::RegType type = platform::RegType::None;
  uint32_t size = 0;
  if (key.queryValue(name, &type, nullptr, &size) != 0 || type != platform::RegType::String) return std::nullopt;
  std::vector<char16_t> text(size / 2 + 1, u'\0');
  if (key.queryValue(name, &type, text.data(), &size) != 0) return std::nullopt;
  std::u16string value(text.data(), size / 2);
  if (const size_t end = value.find(u'\0'); end != std::u16string::npos) value.resize(end);
  if (value.size() > maxChars) return std::nullopt;
  return value;
}

// Numbers and flags are short; a text that long is not one of them.
constexpr size_t kWordChars = kVexilPathChars - 1;

bool CanOpen(std::u16string_view panelPath) {
  const auto host = platform::resolvePanelPath(panelPath);
  if (host.empty()) return false;
  std::ifstream in(host, std::ios::binary);
  return in.good() && !std::filesystem::is_directory(host);
}

}  // namespace

bool VexilFlag(std::u16string_view text) {
  if (text == u"1") return true;
  static constexpr std::u16string_view kTrue = u"TRUE";
  if (text.size() != kTrue.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != kTrue[i]) return false;
  }
  return true;
}

int32_t VexilNumber(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;  // stays at the limit
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

VexilSettings ReadVexilSettings() {
  VexilSettings s;
  platform::RegKey key;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey, platform::RegAccess::Read) == 0) {
    const auto number = [&](std::u16string_view name, int32_t& field) {
      if (auto text = ReadText(key, name, kWordChars)) field = VexilNumber(*text);
    };
    const auto flag = [&](std::u16string_view name, bool& field) {
      if (auto text = ReadText(key, name, kWordChars)) field = VexilFlag(*text);
    };
    const auto path = [&](std::u16string_view name, std::u16string& field) {
      if (auto text = ReadText(key, name, kVexilPathChars - 1)) field = *text;
    };
    number(u"WebServerPort", s.webServerPort);
    flag(u"WebServerEnabled", s.webServerEnabled);
    flag(u"LoggingEnabled", s.loggingEnabled);
    number(u"MaximumLogFileSize", s.maximumLogFileSize);
    path(u"FullPathToLogFile", s.logFile);
    path(u"FullPathToWebServerRoot", s.webServerRoot);
    path(u"FullPathToDefaultFile", s.defaultFile);
    path(u"FullPathToQXGDirectory", s.extensionFolder);
    if (auto text = ReadText(key, u"ListenAddresses", 4096))
      s.listenAddresses = platform::parseAddressListSetting(*text, u"ListenAddresses");
    number(u"MaximumConnections", s.maximumConnections);
    flag(u"ServeRemotePeersWithoutSecurity", s.serveRemotePeersWithoutSecurity);
    flag(u"ServeRemoteWebWrites", s.serveRemoteWebWrites);
    number(u"MaximumPostBytes", s.maximumPostBytes);
  }
  // A main.html in the web root wins over the registry's default file.
  const std::u16string mainFile = s.webServerRoot + u"\\main.html";
  if (CanOpen(mainFile)) s.defaultFile = mainFile;
  return s;
}

}  // namespace remote
