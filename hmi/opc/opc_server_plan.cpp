/*
 * Turns device records into server plans by parsing each record's parameter text, looking for an
 * equal address among the plans made so far, and adding the device as a group of the plan found or
 * newly opened. The functions keep no state between calls. Only the log configuration step reaches
 * outside its arguments: it reads a file and changes the log it is given.
 */
#include "hmi/opc/opc_server_plan.h"

#include "hmi/base/path_spec.h"
#include "hmi/base/text_compare.h"

namespace hmi::opc {

bool IsCompanionProgId(std::u16string_view progId) { return EqualNoCase(progId, kCompanionProgId); }

OpcServerAddress ParseOpcServerAddress(std::u16string_view text) {
  CPathSpec spec;
  OpcServerAddress address;
  address.parsed = spec.Set(text);
  // Taken even when the parse fails, so two failed addresses with different files still count as
  // different servers.
  address.file = spec.File();
  if (address.parsed) {
    address.node = spec.Machine();
    address.progId = spec.Server();
    address.deadband = spec.Number();
  }
  return address;
}

bool SameOpcServer(const OpcServerAddress& a, const OpcServerAddress& b) {
  return a.node == b.node && a.progId == b.progId && a.file == b.file;
}

std::u16string OpcServerDisplayName(const OpcServerAddress& address) {
  if (address.node && !address.node->empty()) return *address.node + u"/" + address.progId;
  return address.progId;
}

OpcClientConfiguration ConfigureOpcServerLog(const OpcServerAddress& address, std::u16string_view projectFolder,
                                             CDiagnosticLog& log) {
  OpcClientConfiguration read =
      ReadOpcClientConfiguration(OpcClientConfigurationPath(projectFolder, address.node, address.progId));
  ApplyOpcClientConfiguration(read, log);
  return read;
}

std::u16string OpcDeviceName(const io::DriverDeviceRecord& device) {
  // Null parameters are read as empty text, here and in PlanOpcServers, so both see the same
  // address for one record.
  const OpcServerAddress address = ParseOpcServerAddress(device.parameters ? device.parameters : u"");
  const char16_t* second = io::DeviceSecondName(device);
  if (IsCompanionProgId(address.progId) && device.conditionalScan == 0 && second != nullptr && second[0] != 0)
    return second;
  return device.deviceName ? device.deviceName : u"";
}

std::vector<OpcServerPlan> PlanOpcServers(std::span<const io::DriverDeviceRecord> devices) {
  std::vector<OpcServerPlan> servers;
  for (size_t i = 0; i < devices.size(); ++i) {
    const OpcServerAddress address = ParseOpcServerAddress(devices[i].parameters ? devices[i].parameters : u"");
    OpcServerPlan* server = nullptr;
    for (OpcServerPlan& s : servers) {
      if (SameOpcServer(s.address, address)) {
        server = &s;
        break;
      }
    }
    if (server == nullptr) {
      // The pointer is used only within this pass, because a later emplace_back may move the
      // plans.
      server = &servers.emplace_back();
      server->address = address;
      server->displayName = OpcServerDisplayName(address);
      server->companion = IsCompanionProgId(address.progId);
    }
    // The deadband comes from this device's own address; the plan's address keeps that of its
    // first device.
    server->groups.push_back({i, OpcDeviceName(devices[i]), static_cast<float>(address.deadband)});
  }
  return servers;
}

}  // namespace hmi::opc
