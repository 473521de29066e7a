// The serial port functions: up to 32 ports "COM1:"-"COM32:" opened through platform/serial, their line
// set from a settings text, texts, hexadecimal bytes and files written to them and read from them into
// tags and files with time-outs.
//
// The open-port table belongs to this copy of the library and is shared by the scripts of every thread:
// it is guarded by a lock, and a port in use by a read stays alive until the read ends even when another
// script closes it meanwhile. A read waits for the device rather than polling it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/panel_path.h"
#include "platform/serial/serial.h"
#include "platform/text/utf.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

namespace morvane {
namespace {

constexpr int32_t kPortCount = 32;

// The status codes of opening, closing and flushing.
enum PortStatus : int32_t {
  kPortOk = 0,
  kPortNumberOutOfRange = 2,
  kPortAlreadyOpen = 3,  // also: the flush failed
  kPortNotOpen = 4,
  kSettingsMalformed = 5,
  kParityWrong = 6,
  kDataBitsWrong = 7,
  kStopBitsOrHandshakeWrong = 8,
  kDeviceFailed = 9,
};

// An open port and its rate.
struct ComPort {
  std::unique_ptr<platform::SerialPort> device;
  uint32_t baud = 0;
};

std::mutex g_portsMutex;
std::array<std::shared_ptr<ComPort>, kPortCount> g_ports;

// The port number of the first argument (1-32); nothing for any other value or type.
std::optional<int32_t> PortNumber(int32_t argc, const ScriptArg* args) {
  if (argc < 1 || args[0].type != scriptlib::kScriptArgNumber) return std::nullopt;
  const std::optional<int32_t> port = TruncatedInt32(args[0].value.number);
  if (!port || *port < 1 || *port > kPortCount) return std::nullopt;
  return port;
}

// The open port of the first argument; null when the number is out of range or the port is not open.
std::shared_ptr<ComPort> OpenPort(int32_t argc, const ScriptArg* args) {
  const std::optional<int32_t> port = PortNumber(argc, args);
  if (!port) return nullptr;
  std::lock_guard lock(g_portsMutex);
  return g_ports[*port - 1];
}

// The number argument at `index`, truncated; nothing when missing, of another type or out of range.
std::optional<int32_t> IntArg(int32_t argc, const ScriptArg* args, int32_t index) {
  if (index >= argc || args[index].type != scriptlib::kScriptArgNumber) return std::nullopt;
  return TruncatedInt32(args[index].value.number);
}
std::optional<uint32_t> UIntArg(int32_t argc, const ScriptArg* args, int32_t index) {
  if (index >= argc || args[index].type != scriptlib::kScriptArgNumber) return std::nullopt;
  return TruncatedUInt32(args[index].value.number);
}

// The settings text "<baud>,<parity>,<data bits>,<stop bits>[,<input handshake>,<output handshake>]",
// upper case, as a line; the status code when it is wrong.
struct ParsedSettings {
  int32_t status = kPortOk;
  platform::SerialLineSettings line;
};
ParsedSettings ParseSettings(std::u16string_view text) {
  static constexpr uint32_t kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                        19200, 38400, 56000, 57600, 115200, 128000, 256000};
  ParsedSettings parsed;
  std::u16string upper(text);
  for (char16_t& c : upper) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  const size_t comma = upper.find(u',');
  const std::u16string_view fields =
      comma == std::u16string::npos ? std::u16string_view() : std::u16string_view(upper).substr(comma);
  if ((fields.size() != 6 && fields.size() != 10) || fields[2] != u',' || fields[4] != u',') {
    parsed.status = kSettingsMalformed;
    return parsed;
  }
  switch (fields[1]) {
    case u'N':
      parsed.line.parity = 0;
      break;
    case u'O':
      parsed.line.parity = 1;
      break;
    case u'E':
      parsed.line.parity = 2;
      break;
    default:
      parsed.status = kParityWrong;
      return parsed;
  }
  if (fields[3] < u'5' || fields[3] > u'8') {
    parsed.status = kDataBitsWrong;
    return parsed;
  }
  parsed.line.dataBits = static_cast<uint8_t>(fields[3] - u'0');
  if (fields[5] != u'1' && fields[5] != u'2') {
    parsed.status = kStopBitsOrHandshakeWrong;
    return parsed;
  }
  parsed.line.stopBits = static_cast<uint8_t>(fields[5] - u'0');
  if (fields.size() == 10) {
    const auto handshake = [](char16_t c) { return c == u'N' || c == u'X' || c == u'C' || c == u'D'; };
    const char16_t input = fields[7];
    const char16_t output = fields[9];
    if (!handshake(input) || !handshake(output)) {
      parsed.status = kStopBitsOrHandshakeWrong;
      return parsed;
    }
    // Input C and D have no handshake of their own; output D (DSR) has no Linux equivalent.
    parsed.line.inputXonXoff = input == u'X';
    parsed.line.outputXonXoff = output == u'X';
    parsed.line.outputCts = output == u'C';
  }
  // The leading number of the text.
  uint64_t baud = 0;
  size_t digits = 0;
  for (; digits < upper.size() && upper[digits] >= u'0' && upper[digits] <= u'9' && baud < 1000000;
       ++digits) {
    baud = baud * 10 + (upper[digits] - u'0');
  }
  if (std::find(std::begin(kRates), std::end(kRates), baud) == std::end(kRates)) {
    parsed.status = kSettingsMalformed;
    return parsed;
  }
  parsed.line.baud = static_cast<uint32_t>(baud);
  return parsed;
}

// Reads up to `size` bytes: at most `limit` of them (0: one; negative: no limit but the size), until the
// line has been quiet for `timeoutMs` since the start or the last byte received. The bytes are kept as
// they come, so a large size costs only what arrives.
std::string ReadPort(platform::SerialPort& port, size_t size, int64_t limit, uint32_t timeoutMs) {
  size_t wanted = size;
  if (limit == 0) {
    wanted = 1;
  } else if (limit > 0) {
    wanted = std::min<size_t>(static_cast<size_t>(limit), size);
  }
  std::string bytes;
  char chunk[4096];
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  while (bytes.size() < wanted) {
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last).count();
    const uint32_t left = quiet >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(quiet);
    const int64_t n = port.read(chunk, std::min(sizeof(chunk), wanted - bytes.size()), left);
    if (n < 0) break;
    if (n > 0) {
      bytes.append(chunk, static_cast<size_t>(n));
      last = Clock::now();
    } else if (left == 0) {
      break;
    }
  }
  return bytes;
}

// The bytes before the first `stop` (all of them when there is none).
std::string CutAt(std::string bytes, int32_t stop) {
  if (stop < 0 || stop > 255) return bytes;
  const size_t at = bytes.find(static_cast<char>(stop));
  if (at != std::string::npos) bytes.resize(at);
  return bytes;
}

// The reads into a tag: `size` the buffer, the maximum and time-out from arguments 2 and 3; nothing when
// the port is not open or an argument is bad.
std::optional<std::string> ReadForTag(int32_t argc, const ScriptArg* args, size_t size, int32_t* tagId) {
  const std::shared_ptr<ComPort> port = OpenPort(argc, args);
  const std::optional<int32_t> tag = TagIdArg(argc, args, 1);
  const std::optional<int32_t> maximum = IntArg(argc, args, 2);
  const std::optional<uint32_t> timeout = UIntArg(argc, args, 3);
  if (!port || !tag || !maximum || !timeout) return std::nullopt;
  *tagId = *tag;
  std::string bytes = ReadPort(*port->device, size, *maximum, *timeout);
  if (*maximum <= 0) bytes = CutAt(std::move(bytes), -*maximum);
  return bytes;
}

// Writes all of `bytes`; the number the device took. A device that takes nothing for a second more than
// 512 bytes need at its rate (a line held by its flow control) ends the write.
int64_t WriteAll(ComPort& port, std::string_view bytes) {
  if (bytes.empty()) return 0;
  const uint32_t stallMs = 1000 + 512u * 10u * 1000u / std::max<uint32_t>(port.baud, 1);
  return std::max<int64_t>(port.device->write(bytes.data(), bytes.size(), stallMs), 0);
}

// A start or stop code: a list of decimal character codes when it holds a comma ("13,10", "13,"), else
// its own characters. Nothing when it is longer than 63 characters or a code is no character.
std::optional<std::u16string> CodeText(const char16_t* code) {
  constexpr size_t kMaxCodeChars = 63;
  const std::u16string_view text(code);
  if (text.size() > kMaxCodeChars) return std::nullopt;
  if (text.find(u',') == std::u16string_view::npos) return std::u16string(text);
  std::u16string out;
  uint32_t value = 0;
  bool inNumber = false;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      value = value * 10 + (c - u'0');
      if (value > 0xFFFF) return std::nullopt;
      inNumber = true;
    } else if (c == u',' || c == u' ') {
      if (inNumber) out += static_cast<char16_t>(value);
      value = 0;
      inNumber = false;
    } else {
      return std::nullopt;
    }
  }
  if (inNumber) out += static_cast<char16_t>(value);
  return out;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

}  // namespace

void CloseSerialPorts() {
  std::lock_guard lock(g_portsMutex);
  for (std::shared_ptr<ComPort>& port : g_ports) port.reset();
}

int32_t ComPortOpen(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> number = PortNumber(argc, args);
  if (!number) {
    *result = kPortNumberOutOfRange;
    return 1;
  }
  {
    std::lock_guard lock(g_portsMutex);
    if (g_ports[*number - 1]) {
      *result = kPortAlreadyOpen;
      return 1;
    }
  }
  const char16_t* text = TextArg(argc, args, 1);
  const ParsedSettings settings = ParseSettings(text ? text : u"");
  if (settings.status != kPortOk) {
    *result = settings.status;
    return 1;
  }
  const std::u16string name = u"COM" + platform::fromUtf8(std::to_string(*number)) + u":";
  std::string error;
  auto port = std::make_shared<ComPort>();
  port->device = platform::openSerialPort(name, &error);
  port->baud = settings.line.baud;
  if (!port->device || !port->device->configure(settings.line, &error)) {
    std::fprintf(stderr, "Morvane: %s %s: %s\n", platform::toUtf8(name).c_str(),
                 platform::toUtf8(text ? text : u"").c_str(), error.c_str());
    *result = kDeviceFailed;
    return 1;
  }
  std::lock_guard lock(g_portsMutex);
  if (g_ports[*number - 1]) {
    *result = kPortAlreadyOpen;  // another script opened it meanwhile
    return 1;
  }
  g_ports[*number - 1] = std::move(port);
  *result = kPortOk;
  return 1;
}

int32_t ComPortClose(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const std::optional<int32_t> number = PortNumber(argc, args);
  if (!number) {
    *result = kPortNumberOutOfRange;
    return 1;
  }
  std::shared_ptr<ComPort> port;
  {
    std::lock_guard lock(g_portsMutex);
    port.swap(g_ports[*number - 1]);
  }
  if (!port) {
    *result = kPortNotOpen;
    return 1;
  }
  // A pseudo-terminal has no control lines: their refusal does not matter.
  port->device->setRts(false);
  port->device->setDtr(false);
  *result = kPortOk;
  return 1;
}

int32_t ComPortFlush(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  if (!PortNumber(argc, args)) {
    *result = kPortNumberOutOfRange;
    return 1;
  }
  const std::shared_ptr<ComPort> port = OpenPort(argc, args);
  *result = !port ? kPortNotOpen : port->device->flush() ? kPortOk : kPortAlreadyOpen;
  return 1;
}

int32_t ComPortGet(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  int32_t tagId = 0;
  const std::optional<std::string> bytes = ReadForTag(argc, args, 254, &tagId);
  if (!bytes) return 1;
  const std::u16string text = platform::fromCodePage(*bytes);
  WriteTagText(host, tagId, text.c_str());
  *result = static_cast<double>(text.size());
  return 1;
}

int32_t ComPortGetHex(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  int32_t tagId = 0;
  const std::optional<std::string> bytes = ReadForTag(argc, args, 127, &tagId);
  if (!bytes) return 1;
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (const char byte : *bytes) {
    const auto b = static_cast<uint8_t>(byte);
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  WriteTagText(host, tagId, text.c_str());
  *result = static_cast<double>(bytes->size());
  return 1;
}

int32_t ComPortPut(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  const std::shared_ptr<ComPort> port = OpenPort(argc, args);
  const char16_t* text = TextArg(argc, args, 1);
  if (!port || text == nullptr) return 1;
  std::string bytes = platform::toCodePage(text);
  if (argc >= 3) {
    const std::optional<int32_t> mode = IntArg(argc, args, 2);
    if (mode == 1) bytes += '\r';
    if (mode == 2) bytes += "\r\n";
  }
  *result = static_cast<double>(WriteAll(*port, bytes));
  return 1;
}

int32_t ComPortPutHex(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  constexpr size_t kMaxHexChars = 512;  // 256 bytes
  const std::shared_ptr<ComPort> port = OpenPort(argc, args);
  const char16_t* text = TextArg(argc, args, 1);
  if (!port || text == nullptr) return 1;
  const std::u16string_view hex(text);
  if (hex.size() > kMaxHexChars) return 1;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    if (i + 1 == hex.size()) {
      bytes += static_cast<char>(std::max(high, 0));
      break;
    }
    const int low = HexDigit(hex[i + 1]);
    bytes += static_cast<char>(high < 0 || low < 0 ? 0 : high * 16 + low);
  }
  *result = static_cast<double>(WriteAll(*port, bytes));
  return 1;
}

int32_t ComPortPutFile(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const std::shared_ptr<ComPort> port = OpenPort(argc, args);
  const char16_t* name = TextArg(argc, args, 1);
  if (!port || name == nullptr || std::char_traits<char16_t>::length(name) > kMaxPathChars) return 1;
  std::u16string path(name);
  if (!FileExists(path)) path = ProjectFolder(host) + path;
  std::ifstream in(platform::resolvePanelPath(path), std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "Morvane: COM%d: the file %s cannot be read\n", *PortNumber(argc, args),
                 platform::toUtf8(path).c_str());
    *result = -1.0;
    return 1;
  }
  // In pieces of 512 bytes; a port that takes fewer than it was given fails the call.
  char piece[512];
  uint64_t sent = 0;
  bool whole = true;
  for (;;) {
    in.read(piece, sizeof(piece));
    const auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    const int64_t taken = WriteAll(*port, std::string_view(piece, n));
    sent += static_cast<uint64_t>(taken);
    if (taken != static_cast<int64_t>(n)) {
      whole = false;
      break;
    }
    if (!in) break;
  }
  if (!whole) {
    std::fprintf(stderr, "Morvane: COM%d: the port took %llu bytes of %s and no more\n", *PortNumber(argc, args),
                 static_cast<unsigned long long>(sent), platform::toUtf8(path).c_str());
  }
  *result = whole ? 0.0 : -1.0;
  return 1;
}

int32_t ComPortGetFile(ScriptHostWindow, int32_t argc, ScriptArg* args, double* result) {
  constexpr size_t kMaxStopRead = 32000;
  const std::shared_ptr<ComPort> port = OpenPort(argc, args);
  const char16_t* name = TextArg(argc, args, 1);
  const std::optional<int32_t> maximum = IntArg(argc, args, 2);
  const std::optional<uint32_t> timeout = UIntArg(argc, args, 3);
  if (!port || name == nullptr || !maximum || !timeout ||
      std::char_traits<char16_t>::length(name) > kMaxPathChars) {
    return 1;
  }
  std::optional<std::u16string> startCode;
  std::optional<std::u16string> stopCode;
  if (argc >= 6) {
    const char16_t* start = TextArg(argc, args, 4);
    const char16_t* stop = TextArg(argc, args, 5);
    if (start == nullptr || stop == nullptr) return 1;
    startCode = CodeText(start);
    stopCode = CodeText(stop);
    if (!startCode || !stopCode) return 1;
  }
  const int32_t stop = *maximum < 0 ? -*maximum : -1;
  const size_t count = *maximum < 0 ? kMaxStopRead : static_cast<size_t>(*maximum);
  std::string bytes;
  if (count > 0) bytes = ReadPort(*port->device, count, static_cast<int64_t>(count), *timeout);
  if (stop >= 0) bytes = CutAt(std::move(bytes), stop);
  if (bytes.empty()) {
    *result = -2.0;
    return 1;
  }
  {
    std::ofstream out(platform::resolvePanelPath(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "Morvane: COM%d: the file %s cannot be written\n", *PortNumber(argc, args),
                   platform::toUtf8(name).c_str());
      *result = -1.0;
      return 1;
    }
  }
  *result = static_cast<double>(bytes.size());
  if (startCode) {
    const std::u16string text = platform::fromCodePage(bytes);
    const bool starts = text.compare(0, startCode->size(), *startCode) == 0;
    const bool ends = text.size() >= stopCode->size() &&
                      text.compare(text.size() - stopCode->size(), stopCode->size(), *stopCode) == 0;
    if (!starts || !ends) *result = -3.0;
  }
  return 1;
}

}  // namespace morvane
