/*
 * Builds the path of a server's settings file, reads its items into a result and, as a separate
 * step, puts that result onto a diagnostic log. Reading never touches the log, so a file that
 * breaks off halfway cannot leave it half configured. The reads are sequential, so their order is
 * the file format. After the version, each read is checked by ItemRead, and the first failure ends
 * the reading with an error.
 */
#include "hmi/opc/opc_client_config.h"

#include "hmi/base/diagnostic_log.h"
#include "hmi/base/project_file.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// Whether the item read last was there and readable; otherwise the error names the file, the item and what
// stood there. (The reader marks the end only when a read found nothing more.)
bool ItemRead(CProjectFile& file, std::u16string_view path, const char* item, OpcClientConfiguration& result) {
  if (file.IsGood()) return true;
  std::string what;
  if (file.IsEof()) {
    what = "the file ends before it";
  } else {
    what = "\"" + platform::toUtf8(file.LastToken()) + "\" is not a number";
    if (file.ItemLine() > 0) what += " (line " + std::to_string(file.ItemLine()) + ")";
  }
  result.error = platform::toUtf8(path) + ": " + item + ": " + what + "; the log is left as it is";
  return false;
}

// Judges the length only: 258 characters are kept, 259 give nullopt, which the apply step skips
// without an error.
std::optional<std::u16string> Name(std::u16string text) {
  if (text.size() > kOpcClientLogNameChars) return std::nullopt;
  return text;
}

}  // namespace

std::u16string OpcClientConfigurationPath(std::u16string_view projectFolder,
                                          const std::optional<std::u16string>& node, std::u16string_view progId) {
  std::u16string path(projectFolder);
  path += u"OPCClientConfiguration";
  if (node) path += *node;
  path += progId;
  path += u".txt";
  // The length counts the folder and ".txt" too: 260 passes, 261 gives the empty path, which the
  // reader answers with found false.
  if (path.size() > kOpcClientConfigurationPathChars) return {};
  return path;
}

OpcClientConfiguration ReadOpcClientConfiguration(std::u16string_view path) {
  if (path.empty()) return {};
  CProjectFile file(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  return ReadOpcClientConfiguration(file, path);
}

OpcClientConfiguration ReadOpcClientConfiguration(CProjectFile& file, std::u16string_view path) {
  OpcClientConfiguration result;
  if (!file.IsOpen()) return result;
  result.found = true;
  file.ReadInt(result.version);
  if (!file.IsGood()) {
    result.version = 0;
    return result;  // no number first: not a file of this kind
  }
  if (result.version != kOpcClientConfigurationVersion) return result;
  int32_t enabled = 0;
  file.ReadInt(enabled);
  // A zero here returns without an error; any other number, negative ones included, counts as
  // enabled.
  if (!ItemRead(file, path, "the second item (logging enabled)", result) || enabled == 0) return result;
  OpcClientLogSettings log;
  std::u16string text;
  file.ReadString(text);
  if (!ItemRead(file, path, "the third item (log folder)", result)) return result;
  log.folder = Name(std::move(text));
  text.clear();
  file.ReadString(text);
  if (!ItemRead(file, path, "the fourth item (log file name)", result)) return result;
  log.fileName = Name(std::move(text));
  uint32_t level = 0;
  file.ReadUInt(level);
  if (!ItemRead(file, path, "the fifth item (level threshold)", result)) return result;
  // Higher bits are dropped, not clamped: 256 becomes 0 and 511 becomes 255.
  log.level = static_cast<uint8_t>(level & 0xFF);
  int32_t size = 0;
  file.ReadInt(size);
  if (!ItemRead(file, path, "the sixth item (log size limit)", result)) return result;
  // A negative number wraps to a huge limit: -1 becomes 4294967295.
  log.sizeLimit = static_cast<uint32_t>(size);
  // Set only after the last item passed, so every earlier return leaves the log settings empty.
  result.log = std::move(log);
  return result;
}

bool ApplyOpcClientConfiguration(const OpcClientConfiguration& configuration, CDiagnosticLog& log) {
  if (!configuration.log) return false;
  const OpcClientLogSettings& settings = *configuration.log;
  if (settings.folder) log.SetFolder(*settings.folder);
  if (settings.fileName) log.SetFileName(settings.fileName->c_str());
  log.SetLevel(settings.level);
  log.SetSizeLimit(settings.sizeLimit);
  log.SetEnabled(true);
  return true;
}

}  // namespace hmi
