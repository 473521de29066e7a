// Panel paths on the host.
//
// The panel's programs name files by their panel path: "\Flash Storage\qzControl\Project\qzControl.run",
// "\Storage Card\Logs\x.csv", "\Windows\regsvr32.exe". All of them live below the panel root
// (platform/panel/panel_root.h). Here a panel path becomes a host path and back:
//   - '\' and '/' both separate components; repeated separators count as one;
//   - an absolute panel path ("\x\y", "/x/y") starts at the panel root, a relative one at `base`
//     (a panel folder, itself resolved from the root);
//   - each component that exists is matched case-insensitively against the real folder entries (an exact
//     match wins); a component that does not exist keeps the given spelling, so new files can be made;
//   - "." and ".." are taken lexically and never lead above the panel root (".." at the root stays there);
//   - a drive-style path ("C:\x", "c:x") or a component holding a NUL byte is refused: the result is an
//     empty path and lastError() is 123 (invalid name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/last_error.h"

namespace platform {

std::filesystem::path resolvePanelPath(std::u16string_view panelPath, std::u16string_view base = u"\\");
// 8-bit form: UTF-8 when the bytes are valid UTF-8, otherwise the panel's code page (Windows-1252).
std::filesystem::path resolvePanelPath(std::string_view panelPath, std::string_view base = "\\");

// 8-bit panel path text as UTF-16: UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252.
std::u16string panelPathText(std::string_view bytes);

// The panel path ("\Flash Storage\x") of a host path below the panel root; the root itself is "\".
// Empty when `host` is not below the root. Taken lexically; symbolic links are not followed.
std::u16string toPanelPath(const std::filesystem::path& host);

// Case-insensitive comparison of two names as the panel's file system does it.
bool panelNamesEqual(std::u16string_view a, std::u16string_view b);
// The same for two host names (UTF-8).
bool panelNamesEqual(std::string_view a, std::string_view b);

// The names of the entries of a host folder that equal `name` as the panel compares names, in the order
// the folder lists them; none when the folder cannot be read.
std::vector<std::string> entriesNamed(const std::filesystem::path& folder, std::string_view name);

}  // namespace platform
