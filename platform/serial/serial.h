// Serial ports by their panel name "COMn:": their modem control lines (RTS and DTR), their line settings
// and the data they move (the termios backend only).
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

#include <cstddef>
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

// A port's line: raw 8-bit data, the receiver on, modem status lines ignored. Flow control: XON/XOFF sent
// when the input fills (`inputXonXoff`, IXOFF), XON/XOFF received holding the output (`outputXonXoff`,
// IXON), CTS holding the output (`outputCts`, CRTSCTS; the panel's input RTS handshake has no separate
// setting on Linux). A DSR-held output has no Linux equivalent: callers accept it and set nothing.
struct SerialLineSettings {
  uint32_t baud = 9600;
  uint8_t dataBits = 8;  // 5-8
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even
  uint8_t stopBits = 1;  // 1 or 2
  bool inputXonXoff = false;
  bool outputXonXoff = false;
  bool outputCts = false;
};

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Raises or drops a control line; false when the device refused it.
  virtual bool setRts(bool on) = 0;
  virtual bool setDtr(bool on) = 0;
  // Sets the line; false, with the reason in `error`, for a rate without a termios speed, a field out of
  // range or a device that refused it. A fake port moves no data and refuses this and the calls below.
  virtual bool configure(const SerialLineSettings& settings, std::string* error);
  // Writes `size` bytes, waiting while the device is full but no longer than `stallMs` without progress;
  // the bytes the device took (fewer when it stalled), -1 on a device error.
  virtual int64_t write(const void* data, size_t size, uint32_t stallMs);
  // Reads what has arrived, waiting up to `waitMs` for the first byte (0: not at all); the bytes read (0:
  // none came), -1 on a device error.
  virtual int64_t read(void* buffer, size_t size, uint32_t waitMs);
  // Discards what waits to be sent and what was received but not read; false when the device refused it.
  virtual bool flush();
};

// True when `baud` has a termios speed.
bool serialBaudSupported(uint32_t baud);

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
