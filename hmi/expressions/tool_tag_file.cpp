#include "hmi/expressions/tool_tag_file.h"

#include <filesystem>

#include "hmi/base/project_file.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_file_loader.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace hmi {

std::optional<std::u16string> ToolPanelPath(const std::string& file) {
  if (file.starts_with("\\")) return platform::fromUtf8(file);
  std::error_code error;
  const std::filesystem::path path = std::filesystem::absolute(file, error);
  if (error || !std::filesystem::is_regular_file(path, error)) return std::nullopt;
  platform::setPanelRoot(path.parent_path());
  return u"\\" + platform::fromUtf8(path.filename().string());
}

bool LoadToolTagFile(const std::string& tagFile, bool ioSimulated, const std::optional<std::string>& localNode,
                     CTagDatabase& database, std::string* why) {
  const std::optional<std::u16string> panelPath = ToolPanelPath(tagFile);
  if (!panelPath) {
    *why = "the tag file " + tagFile + " does not exist";
    return false;
  }
  CProjectFile file(*panelPath);
  if (!file.IsOpen()) {
    *why = "the tag file " + tagFile + " cannot be opened";
    return false;
  }
  CTagDatabase::LoadOptions load;
  load.ioSimulated = ioSimulated;
  const CTagDatabase::LoadResult result = database.LoadTags(file, load);
  if (!result.ok) {
    *why = "the tag file " + tagFile + " cannot be read: " + platform::toUtf8(result.message);
    return false;
  }
  if (localNode) database.SetLocalNodeName(platform::fromUtf8(*localNode));
  database.BindGroups(nullptr);
  ResolveAliasTags(database);
  return true;
}

}  // namespace hmi
