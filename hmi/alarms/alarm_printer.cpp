/*
 * Turns alarm records into fixed-width text lines and writes them to the device behind a port
 * name. The constructor looks the device up in the registry, opens it, and derives the column
 * order and line width from the positions and format words. PrintRecord then has the shared
 * formatter build a tab-separated line, lets PadColumns lay it out, and writes the converted bytes
 * in one call. Both steps use the layout fixed at construction, so they agree on which field
 * belongs to which column.
 */
#include "hmi/alarms/alarm_printer.h"

#include <algorithm>
#include <filesystem>

#include "hmi/alarms/alarm_record.h"
#include "hmi/alarms/alarm_texts.h"
#include "hmi/base/string_table.h"
#include "platform/registry/registry.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// The re-entry guard of PrintRecord.
bool g_printing = false;

int32_t Width(int32_t format) { return format & kAlarmColumnWidthMask; }
bool Shown(int32_t format) { return (format & kAlarmColumnShown) != 0; }

// The device of a port name: the registry string of that name, a host path; empty when there is none.
std::filesystem::path PortDevice(std::u16string_view portName) {
  if (portName.empty()) return {};
  platform::RegKey key;
  if (key.open(platform::RegRoot::LocalMachine, kPrinterPortKey, platform::RegAccess::Read) != 0) return {};
  std::u16string value;
  if (key.getString(portName, &value) != 0 || value.empty()) return {};
  std::filesystem::path path(platform::toUtf8(value));
  // A relative path counts as no device, since it would depend on the working directory of the
  // process.
  return path.is_absolute() ? path : std::filesystem::path();
}

}  // namespace

std::u16string PrinterPortName(int32_t port) {
  if (port >= 1 && port <= 4) return platform::formatText(u"LPT%d:", port);
  // Port 5 gives "COM1:" and port 20 gives "COM16:".
  if (port >= 5 && port <= 20) return platform::formatText(u"COM%d:", port - 4);
  return {};
}

CAlarmPrinter::CAlarmPrinter(IAlarmPrinterHost& host, int32_t port, const std::array<int32_t, 12>& positions,
                             const std::array<int32_t, 12>& formats, bool printingOn)
    : host_(host), port_(port), portName_(PrinterPortName(port)) {
  std::copy(positions.begin(), positions.end(), positions_.begin());
  std::copy(formats.begin(), formats.end(), formats_.begin());
  // The formatter's order, so that each padded column is the one the formatter wrote there.
  columnOrder_ = AlarmColumnOrder(positions_);
  int32_t width = 0;
  for (const int32_t format : formats_) {
    if (!Shown(format)) continue;
    // A shown column of width 0 is counted here although it adds nothing to the line.
    ++shownColumns_;
    width += Width(format);
  }
  lineWidth_ = std::max(width, 1);
  const std::filesystem::path device = PortDevice(portName_);
  // The open is tried before printingOn is tested, so a port is opened even when printing starts
  // switched off.
  if ((device.empty() || !device_.open(device)) && printingOn) {
    host_.ShowPrinterMessage(CStringTable::Get(kTextPrinterNotOpened), u"");
    host_.SetAlarmPrinting(0);
  }
}

std::u16string CAlarmPrinter::PadColumns(std::u16string_view line) const {
  std::u16string out;
  out.reserve(static_cast<size_t>(lineWidth_));
  size_t at = 0;
  for (const int32_t column : columnOrder_) {
    const int32_t format = formats_[static_cast<size_t>(column)];
    const size_t width = static_cast<size_t>(Width(format));
    // A skipped column must not move `at`: the formatter wrote no field for it, and consuming one
    // would shift the later columns.
    if (!Shown(format) || width == 0) continue;
    size_t end = line.find(u'\t', at);
    if (end == std::u16string_view::npos) end = line.size();
    // After a last field without a tab, `at` is one past the end, where substr would throw; the
    // min turns that into an empty text. With width 5, "AB" gets three blanks and "ABCDEFG"
    // becomes "ABCDE".
    std::u16string_view text = line.substr(std::min(at, line.size()), end - std::min(at, line.size()));
    out.append(text.substr(0, width));
    out.append(width - std::min(width, text.size()), u' ');
    at = end + 1;
  }
  // A line with no produced column is one blank wide.
  out.resize(static_cast<size_t>(lineWidth_), u' ');
  return out;
}

int32_t CAlarmPrinter::PrintRecord(const CAlarmRecord& record, const CTag& tag) {
  // Each return below this point has to clear the flag, or no printer in the process would print
  // again.
  if (g_printing) return 0;
  g_printing = true;
  if (!device_.isOpen()) {
    g_printing = false;
    return 0;
  }
  std::u16string line;
  FormatAlarmPrintLine(line, formats_, static_cast<uint32_t>(record.GetTimeStamp()), positions_, tag, record, false,
                       true, nullptr);
  std::u16string padded = PadColumns(line);
  padded += u"\r\n";
  std::string bytes = platform::toCodePage(padded);
  // The zero is pushed explicitly because size() leaves out the string's own terminator: a
  // 30-column line goes out as 33 bytes.
  bytes.push_back('\0');
  const int32_t result =
      device_.writeAll(bytes.data(), bytes.size(), kPrinterWriteLimitMs) == platform::DeviceWriteResult::kWritten ? 1 : 0;
  if (result == 0) {
    host_.ShowPrinterMessage(platform::formatText(CStringTable::Get(kTextPrinterWriteFailed), portName_.c_str()),
                             CStringTable::Get(kTextPrinterCaption));
    host_.SetAlarmPrinting(0);
  }
  // Cleared only after the host calls, so a record arriving while the message box is open is
  // refused and not written to the failed device.
  g_printing = false;
  return result;
}

}  // namespace hmi
