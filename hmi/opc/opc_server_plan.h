// Which OPC server connection serves which device of the integrated OPC driver, worked out from the device
// records alone.
//
// A device's parameters are its server address ("[\\][node\]ProgID[,deadband][ -Ffile]", CPathSpec). Two
// devices share one server when node, ProgID and configuration file are equal: each pair is equal when both
// are absent or both present and equal character by character (case counts), so addresses that differ
// only in the deadband share a server. An address whose deadband lies outside 0 to 100 parses to neither
// node nor ProgID: its server has an empty display name and never connects. Every device becomes one group
// of its server, with the device's deadband.
//
// Names: a device of the companion server (ProgID compared without regard to case) whose conditional-scan
// word is 0 is known by its second name (its group's name, and the name under which the driver finds its
// server); any other device by its device name. A companion device without a second name (or with an empty
// one) keeps its device name, so that such devices never share one group name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/io/device_table.h"
#include "hmi/io/driver_binding.h"
#include "hmi/opc/opc_client_config.h"

namespace hmi::opc {

// The companion server: the device table's integrated ProgID.
inline constexpr std::u16string_view kCompanionProgId = io::kIntegratedProgId;
bool IsCompanionProgId(std::u16string_view progId);

struct OpcServerAddress {
  std::optional<std::u16string> node;  // none: the local computer (the node "." stays as it is here)
  std::u16string progId;               // empty when the address does not parse
  std::optional<std::u16string> file;  // the configuration file the server is to load, a full path
  int32_t deadband = 0;                // percent, 0..100
  bool parsed = false;
};

OpcServerAddress ParseOpcServerAddress(std::u16string_view text);
bool SameOpcServer(const OpcServerAddress& a, const OpcServerAddress& b);
// "node/ProgID" with a node, else the ProgID.
std::u16string OpcServerDisplayName(const OpcServerAddress& address);

struct OpcGroupPlan {
  size_t device = 0;       // index into the device records
  std::u16string name;     // the group's name, and a name of its server
  float deadband = 0;      // percent
};

struct OpcServerPlan {
  OpcServerAddress address;  // of its first device
  std::u16string displayName;
  bool companion = false;
  std::vector<OpcGroupPlan> groups;  // in device order
};

// The name by which the driver knows a device (its group's name).
std::u16string OpcDeviceName(const io::DriverDeviceRecord& device);

// Reads the client configuration file of a server of that address from the project folder and applies it to
// the server's log; what was read (its error names a damaged file).
OpcClientConfiguration ConfigureOpcServerLog(const OpcServerAddress& address, std::u16string_view projectFolder,
                                             CDiagnosticLog& log);

// One server per distinct address, in the order of their first devices.
std::vector<OpcServerPlan> PlanOpcServers(std::span<const io::DriverDeviceRecord> devices);

}  // namespace hmi::opc
