// The client configuration file of an OPC server connection: it sets up the connection's diagnostic log.
//
// Each server reads one project file, "<project folder>OPCClientConfiguration<node><ProgID>.txt" when its
// address names a node, else "<project folder>OPCClientConfiguration<ProgID>.txt" (at most 260 characters;
// a longer name reads no file). Read with the project-file reader, so its binary form is taken as well. Its
// items, in order:
//   int    format version; the file is used only when it is 100
//   int    logging enabled; 0 leaves the log off and nothing further is read
//   text   log folder (a separator is appended when it ends in neither "\" nor "/")
//   text   log file name
//   uint   level threshold; its low 8 bits are used
//   int    the size the log file may reach before it is moved aside as ".old"
// A folder or file name of 259 characters or more is not taken (the log keeps its own), the rest of the
// file is read as usual. A file of version 100 that ends before its last item, or holds something else
// where a number stands, leaves the log as it was, with an error naming the file, the item and what stood
// there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hmi {

class CDiagnosticLog;
class CProjectFile;

inline constexpr int32_t kOpcClientConfigurationVersion = 100;
inline constexpr size_t kOpcClientConfigurationPathChars = 260;
// The longest folder or file name that is taken.
inline constexpr size_t kOpcClientLogNameChars = 258;

struct OpcClientLogSettings {
  std::optional<std::u16string> folder;    // none: not taken
  std::optional<std::u16string> fileName;  // none: not taken
  uint8_t level = 0;
  uint32_t sizeLimit = 0;
};

struct OpcClientConfiguration {
  bool found = false;     // the file opened
  int32_t version = 0;    // its first number
  // Set when the file is of version 100, switches logging on and was read to its last item.
  std::optional<OpcClientLogSettings> log;
  // Empty, or what is wrong with a file of version 100.
  std::string error;
};

// The file name of a server's configuration; empty when it would pass 260 characters.
std::u16string OpcClientConfigurationPath(std::u16string_view projectFolder,
                                          const std::optional<std::u16string>& node, std::u16string_view progId);

// Reads the file of that panel path (an absent file: found false, nothing else).
OpcClientConfiguration ReadOpcClientConfiguration(std::u16string_view path);
// The same from an opened reader; `path` names the file in the error.
OpcClientConfiguration ReadOpcClientConfiguration(CProjectFile& file, std::u16string_view path);

// Applies what the file switched on to the log: folder, file name, level, size limit, then on. True when
// the log was switched on; a configuration without log settings changes nothing.
bool ApplyOpcClientConfiguration(const OpcClientConfiguration& configuration, CDiagnosticLog& log);

}  // namespace hmi
