// The setting that names the addresses the IPC command server listens on
// over TCP (see ipc_server.h for its meaning).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/net.h"
#include "platform/registry/registry.h"

namespace control {

// The parsed listen setting.
using ListenSetting = platform::AddressListSetting;
// Parses the setting's text ("" / "*": all; "none"; a list). Malformed
// entries are skipped; `error` names the first one.
ListenSetting ParseListenSetting(std::u16string_view text, std::string* error = nullptr);
// Reads the setting from the registry (absent: all).
ListenSetting ReadListenSetting();

// The registry key and value of the setting.
inline constexpr char16_t kListenSettingKey[] = u"Software\\qzControl\\IpcServer";
inline constexpr char16_t kListenSettingValue[] = u"ListenAddresses";

// Stores the setting's text in the registry (tools and tests that place a panel's settings); false when
// the registry refused it.
inline bool WriteListenSetting(std::u16string_view text) {
  platform::RegKey key;
  if (key.create(platform::RegKey(platform::RegRoot::LocalMachine), kListenSettingKey) != 0) return false;
  return key.setString(kListenSettingValue, text) == 0;
}

}  // namespace control
