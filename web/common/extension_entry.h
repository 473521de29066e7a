// The entry points that every web extension answers alike: its version, and its unload.
#pragma once

#include <cstdint>

#include "remote/server/web_extension.h"
#include "web/common/web_texts.h"

namespace web {

// GetExtensionVersion: version 4.0, no description.
inline int FillExtensionVersion(remote::WebExtensionVersion* version) {
  if (version == nullptr) return 1;
  version->extensionVersion = remote::kWebExtensionVersion;
  version->description[0] = '\0';
  return 1;
}

// TerminateExtension: an advisory unload is declined; otherwise the texts are freed.
inline int TerminateWebExtension(uint32_t flags) {
  if (flags & remote::kWebTermAdvisoryUnload) return 0;
  FreeTextLibrary();
  return 1;
}

}  // namespace web
