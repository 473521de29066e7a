/*
 * Reads the listen addresses' text from the machine-wide registry and hands it to the platform's
 * address-list parser.
 */
#include "control/server/listen_setting.h"

#include "platform/net/net.h"
#include "platform/registry/registry.h"

namespace control {

// ---- Listen setting ---------------------------------------------------------------------

ListenSetting ParseListenSetting(std::u16string_view text, std::string* error) {
  return platform::parseAddressListSetting(text, kListenSettingValue, error);
}

ListenSetting ReadListenSetting() {
  platform::RegKey key;
  // Any nonzero result, not only a missing key, gives the default setting; the caller cannot tell
  // which.
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kListenSettingKey, platform::RegAccess::Read) != 0)
    return ListenSetting{};
  std::u16string text;
  if (key.getString(kListenSettingValue, &text) != 0) return ListenSetting{};
  // Without an error pointer, malformed entries go unreported here.
  return ParseListenSetting(text);
}

}  // namespace control
