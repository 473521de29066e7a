// What the entry points of every extension of these services do alike: GetExtensionVersion reports version
// 4.0 with an empty description. Each extension exports the entry point and calls this.
#pragma once

#include "remote/server/web_extension.h"

namespace web {

inline int ReportExtensionVersion(remote::WebExtensionVersion* version) {
  version->extensionVersion = remote::kWebExtensionVersion;
  version->description[0] = '\0';
  return 1;
}

}  // namespace web
