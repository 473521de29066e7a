// The setting that names the addresses the IPC command server listens on
// over TCP (see ipc_server.h for its meaning).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace control {

// The parsed listen setting.
struct ListenSetting {
  bool all = true;                  // every own address
  std::vector<uint32_t> addresses;  // when not all: the allowed addresses (network order); empty: none
};
// Parses the setting's text ("" / "*": all; "none"; a list). Malformed
// entries are skipped; `error` names the first one.
ListenSetting ParseListenSetting(std::u16string_view text, std::string* error = nullptr);
// Reads the setting from the registry (absent: all).
ListenSetting ReadListenSetting();
// The registry key and value of the setting.
inline constexpr char16_t kListenSettingKey[] = u"Software\\qzControl\\IpcServer";
inline constexpr char16_t kListenSettingValue[] = u"ListenAddresses";

}  // namespace control
