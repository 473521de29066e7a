// The alarm printer: one line per alarm record on a printer at a parallel or serial port.
//
// Port numbers of Alarm.txt: 1 to 4 name "LPT1:" to "LPT4:", 5 to 20 "COM1:" to "COM16:", others none. A port
// name reaches a device through the string value of that name ("COM1:") under the key
// HKEY_LOCAL_MACHINE\Software\qzVantorRuntime: the host path of the device (a serial device, a
// pseudo-terminal, a FIFO). A port without such a value, or one that does not open, is not used: the printer
// then tells the operator (text 11024), switches printing off and prints nothing for the rest of its life.
//
// A line holds the shown columns with a width (format word: bit 0x8000 shown, bits 0-11 the width) by
// ascending position key, each cut to its width and padded with blanks to it, then CR, LF and a zero byte:
// the line width (the sum of the shown widths, at least 1) + 3 bytes in code page 1252. The line is written
// without blocking within 2 s: a device that has not taken every byte by then (a short write included) has
// failed. A failed line tells the operator once (text 10019 with the port name, caption 20154; both logged)
// and switches printing off; the port stays open.
//
// GUI thread only. A process-wide flag refuses a PrintRecord while another runs (the message box of a failed
// line lets messages through).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_outputs.h"
#include "platform/fs/device.h"

namespace hmi {

class CAlarmRecord;
class CTag;

inline constexpr uint32_t kTextPrinterWriteFailed = 10019;  // the port name
inline constexpr uint32_t kTextPrinterNotOpened = 11024;
inline constexpr uint32_t kTextPrinterCaption = 20154;
inline constexpr uint32_t kPrinterWriteLimitMs = 2000;
// The registry key of the port devices (HKEY_LOCAL_MACHINE).
inline constexpr std::u16string_view kPrinterPortKey = u"Software\\qzVantorRuntime";

// What the printer needs of the main window.
class IAlarmPrinterHost {
 public:
  virtual ~IAlarmPrinterHost() = default;
  // A message box (the empty caption: the default one); the text is also logged as a system error.
  virtual void ShowPrinterMessage(std::u16string_view text, std::u16string_view caption) = 0;
  // "#AlarmPrinting" becomes `on`.
  virtual void SetAlarmPrinting(int32_t on) = 0;
};

// "LPT%d:" or "COM%d:" of a port number; empty for numbers outside 1 to 20.
std::u16string PrinterPortName(int32_t port);

class CAlarmPrinter : public IAlarmPrinter {
 public:
  // Opens the port at once (a port that fails is never retried). `printingOn`: Alarm.txt asks for printing
  // (the message and the switch-off of a port that does not open come only then).
  CAlarmPrinter(IAlarmPrinterHost& host, int32_t port, const std::array<int32_t, 12>& positions,
                const std::array<int32_t, 12>& formats, bool printingOn);
  ~CAlarmPrinter() override = default;
  CAlarmPrinter(const CAlarmPrinter&) = delete;
  CAlarmPrinter& operator=(const CAlarmPrinter&) = delete;

  // 1 when the line was written, else 0.
  int32_t PrintRecord(const CAlarmRecord& record, const CTag& tag) override;
  // The formatter's line (each produced column followed by a tab) with its columns padded to their widths:
  // exactly the line width in characters.
  std::u16string PadColumns(std::u16string_view line) const;

  const std::u16string& PortName() const { return portName_; }
  bool IsPortOpen() const { return device_.isOpen(); }
  int32_t LineWidth() const { return lineWidth_; }
  int32_t ShownColumns() const { return shownColumns_; }
  const std::array<int32_t, 12>& ColumnOrder() const { return columnOrder_; }

 private:
  IAlarmPrinterHost& host_;
  int32_t port_;
  std::array<int32_t, 12> columnOrder_{};
  std::array<int32_t, 12> positions_{};
  std::array<int32_t, 12> formats_{};
  int32_t shownColumns_ = 0;
  int32_t lineWidth_ = 1;
  platform::DeviceWriter device_;
  std::u16string portName_;
};

}  // namespace hmi
