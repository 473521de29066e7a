// The settings of the remote-target server, read from the registry key
// HKEY_LOCAL_MACHINE "software\Halden\Joinery\Configuration\Vexil".
//
// Every value is text (a string value); a value of another type, a path of 260 characters or more, or a
// missing value gives the default. Flags are true for "TRUE" or "1" (any letter case), false for any other
// text; numbers are decimal text read as a signed 32-bit integer from its leading digits (no digits: 0).
// After the read, a "main.html" that can be opened in the web root replaces the default file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/net.h"

namespace remote {

inline constexpr char16_t kVexilSettingsKey[] = u"software\\Halden\\Joinery\\Configuration\\Vexil";
inline constexpr size_t kVexilPathChars = 260;  // a path's buffer, terminator included

struct VexilSettings {
  int32_t webServerPort = 80;
  bool webServerEnabled = false;
  bool loggingEnabled = false;
  int32_t maximumLogFileSize = 500000;
  std::u16string logFile = u"\\Vexil.log";
  std::u16string webServerRoot = u"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot";
  std::u16string defaultFile = u"\\Flash Storage\\qzVantorRuntime\\Project\\WebRoot\\index.html";
  std::u16string extensionFolder = u"\\Windows\\QXG";

  // Settings of this server beyond the protocol's (same key):
  // "ListenAddresses": the own addresses served (platform::parseAddressListSetting; default every one);
  // 127.0.0.1 is served whatever it says.
  platform::AddressListSetting listenAddresses;
  // "MaximumConnections": the most connections one listener serves at once; one more is closed at accept.
  int32_t maximumConnections = 16;
  // "ServeRemotePeersWithoutSecurity": while no security file exists, serve every command to peers of
  // other addresses too (the protocol's open rule). Off: only loopback peers are served without a login.
  bool serveRemotePeersWithoutSecurity = false;
  // "ServeRemoteWebWrites": the web server's PUT and DELETE for peers of other addresses too. Off: only
  // loopback peers may store or delete web files; others get 403.
  bool serveRemoteWebWrites = false;
  // "MaximumPostBytes": the largest POST body the web server takes; a larger one gets 413.
  int32_t maximumPostBytes = 1048576;
};

// Reads the settings; what cannot be read keeps its default.
VexilSettings ReadVexilSettings();

// The text rules, for the reading and its tests.
bool VexilFlag(std::u16string_view text);
int32_t VexilNumber(std::u16string_view text);

}  // namespace remote
