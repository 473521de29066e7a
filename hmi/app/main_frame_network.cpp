// The main window's handling of a change of the panel's own address.
#include <array>
#include <cstring>
#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"

namespace hmi {
namespace {

// The tag that shows the panel's address.
constexpr std::u16string_view kIpAddressTag = u"#IPAddress";
// Four bytes and three dots need at most 15 characters, so this limit is never reached.
constexpr size_t kMaxAddressChars = 64;

// The four bytes of an IPv4 address as it travels (network byte order).
std::array<uint8_t, 4> AddressBytes(platform::LParam address) {
  const uint32_t value = static_cast<uint32_t>(address);
  std::array<uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &value, bytes.size());
  return bytes;
}

std::u16string DottedAddress(const std::array<uint8_t, 4>& bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  std::u16string wide(text.begin(), text.end());
  if (wide.size() > kMaxAddressChars) wide.resize(kMaxAddressChars);
  return wide;
}

}  // namespace

void DataLogModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  map.Add(WMR_ADDRESSCHANGED, [this, &frame](platform::WParam, platform::LParam lParam) -> platform::LResult {
    return OnAddressChanged(frame, lParam);
  });
}

// Updates the address tag, renews the announcer and repaints. The tag access must be set, and the
// network services too once discovery is enabled.
platform::LResult DataLogModule::OnAddressChanged(CMainFrame& frame, platform::LParam address) {
  const std::array<uint8_t, 4> bytes = AddressBytes(address);
  ITagAccess& tags = *frame.m_tags.access;
  int32_t tag = -1;
  if (tags.FindTag(kIpAddressTag, &tag)) {
    const std::u16string text = DottedAddress(bytes);
    // An unchanged address causes no tag write.
    if (text != tags.GetText(tag)) {
      // The tag is read-only to others, so the protection is lifted just for this write and put
      // back after it.
      tags.SetReadOnly(tag, false);
      tags.WriteTextAsOperator(tag, text);
      tags.SetReadOnly(tag, true);
    }
  }
  // For the loopback address an existing announcer is left as it is.
  const bool loopback = bytes == std::array<uint8_t, 4>{127, 0, 0, 1};
  if (CAppSettings::IsDiscoveryEnabled() && !loopback) {
    // Destroys the old announcer first; assignment alone would create the new one while the old
    // still ran.
    discoveryAnnouncer.reset();
    discoveryAnnouncer =
        network->CreateDiscoveryAnnouncer(GetProjectId(), CAppSettings::GetDiscoveryText(), network->GetNetworkPath(false));
  }
  frame.Invalidate();
  return 1;
}

}  // namespace hmi
