// What the entry points of every extension of these services do alike: GetExtensionVersion reports version
// 4.0 with an empty description; TerminateExtension keeps the extension loaded when asked whether it may be
// unloaded (bit 0) and otherwise frees the texts. Each extension exports the two and calls these.
#pragma once

#include <cstdint>

#include "remote/server/web_extension.h"
#include "web/common/web_texts.h"

namespace web {

inline int ReportExtensionVersion(remote::WebExtensionVersion* version) {
  version->extensionVersion = remote::kWebExtensionVersion;
  version->description[0] = '\0';
  return 1;
}

inline int TerminateWebExtension(uint32_t flags) {
  if (flags & remote::kWebTermAdvisoryUnload) return 0;
  FreeTextLibrary();
  return 1;
}

}  // namespace web
