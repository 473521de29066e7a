// For the command-line tools of the expression language and the line scripts: a project's tag file
// loaded into a tag database.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace hmi {

class CTagDatabase;

// Writes "<tool>: <text>" to the standard error and gives `code`, the tool's exit status.
inline int ToolFail(const char* tool, int code, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", tool, text.c_str());
  return code;
}

// A panel path for a tool's file argument: as given when it begins with '\'; otherwise the host file's
// folder becomes the panel root and the path names the file below it. None when the host file does not exist.
std::optional<std::u16string> ToolPanelPath(const std::string& file);

// Loads `tagFile` (a host path, whose folder becomes the panel root, or a panel path beginning with '\')
// into `database`, binds the groups and resolves the alias tags; `localNode` is this panel's node name.
// False with `why` filled when the file does not exist, does not open or cannot be read.
bool LoadToolTagFile(const std::string& tagFile, bool ioSimulated, const std::optional<std::string>& localNode,
                     CTagDatabase& database, std::string* why);

}  // namespace hmi
