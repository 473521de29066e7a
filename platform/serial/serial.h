// Serial ports as the control runtime uses them: opened by their panel name "COMn:" and driven through
// their modem control lines (RTS and DTR). Data is not exchanged through this facility.
//
// Names: "COMn:" (n from 1, letter case ignored, the colon optional) maps to a device through the string
// value "COMn:" under HKEY_LOCAL_MACHINE\Software\qzControl\SerialPorts; without that value it is
// /dev/ttyS{n-1}. Any other name opens nothing.
//
// Backends: a device path opens the port through termios (exclusive: a port that another program holds
// open is refused). A device text "fake" or "fake:<panel path>" opens a fake port that records every
// change of its lines with the time (CLOCK_MONOTONIC microseconds) in memory, and also appends it to the
// file at the panel path when one is given, one line per change:
//     <microseconds> <port name> RTS|DTR 0|1
// Pseudo-terminals refuse modem control, so tests and CI use the fake one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr char16_t kSerialPortsKey[] = u"Software\\qzControl\\SerialPorts";

// One change of a control line of a fake port.
struct SerialLineChange {
  std::string port;    // the port's name as opened ("COM1:")
  std::string line;    // "RTS" or "DTR"
  bool on = false;
  uint64_t timeUs = 0;  // CLOCK_MONOTONIC, microseconds
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Raises or drops a control line; false when the device refused it.
  virtual bool setRts(bool on) = 0;
  virtual bool setDtr(bool on) = 0;
};

// The port number of a name "COMn:" (1 ..), or 0 when the name is no port name.
int serialPortNumber(std::u16string_view name);
// The device text that a port name maps to (the setting, else "/dev/ttyS{n-1}"); empty when the name is
// no port name.
std::string serialDeviceOf(std::u16string_view name);
// Opens a port for reading and writing; null, with the reason in `error`, when it cannot be opened.
std::unique_ptr<SerialPort> openSerialPort(std::u16string_view name, std::string* error = nullptr);

// The changes that the fake ports of this process recorded, oldest first; and forgetting them.
std::vector<SerialLineChange> fakeSerialChanges();
void clearFakeSerialChanges();
// Parses the lines of a fake port's record file; lines that do not parse are skipped.
std::vector<SerialLineChange> parseSerialRecord(std::string_view text);

// Stores the mapping of one port name in the registry (tools and tests that set up a panel); false when
// the registry refused it.
bool writeSerialPortSetting(std::u16string_view name, std::u16string_view device);

}  // namespace platform
