// For the alarm printer's tests: a pseudo-terminal pair made by socat (the printer writes to one end, the
// test reads the other; both raw, so every byte passes unchanged), a FIFO that takes nothing, and the
// registry strings that map a port name to a device. Header-only; for tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_printer.h"
#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi::alarm_printer_testing {

// Maps `portName` ("COM1:") to the device `device` (empty: removes the mapping).
inline bool MapPrinterPort(std::u16string_view portName, const std::filesystem::path& device) {
  platform::RegKey key;
  if (key.create(platform::RegRoot::LocalMachine, kPrinterPortKey) != 0) return false;
  if (device.empty()) {
    key.deleteValue(portName);
    return true;
  }
  return key.setString(portName, platform::fromUtf8(device.string())) == 0;
}

// Two linked pseudo-terminals in `folder`: "printer" (the printer's end) and "reader" (the test's).
class PtyPair {
 public:
  explicit PtyPair(const std::filesystem::path& folder)
      : printerEnd_(folder / "printer"), readerEnd_(folder / "reader") {
    child_ = qztest::spawnProgram(qztest::findProgram("socat").string(),
                                  {"pty,raw,echo=0,link=" + printerEnd_.string(),
                                   "pty,raw,echo=0,link=" + readerEnd_.string()});
    ready_ = qztest::waitUntil(
        [&] { return std::filesystem::exists(printerEnd_) && std::filesystem::exists(readerEnd_); },
        std::chrono::seconds(10));
    if (ready_) reader_ = ::open(readerEnd_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ready_ = ready_ && reader_ >= 0;
  }
  ~PtyPair() {
    if (reader_ >= 0) ::close(reader_);
  }
  bool Ready() const { return ready_; }
  const std::filesystem::path& PrinterEnd() const { return printerEnd_; }
  // What arrived within `within` once `count` bytes are there (or the time is up), and no more.
  std::string Read(size_t count, std::chrono::milliseconds within = std::chrono::seconds(5)) {
    std::string got;
    qztest::waitUntil(
        [&] {
          char buffer[256];
          for (ssize_t n; (n = ::read(reader_, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
          return got.size() >= count;
        },
        within);
    return got;
  }

 private:
  std::filesystem::path printerEnd_, readerEnd_;
  qztest::Child child_;
  int reader_ = -1;
  bool ready_ = false;
};

// A FIFO that is held open for reading but never read, its pipe already full: a printer that accepts nothing.
class StuckFifo {
 public:
  explicit StuckFifo(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    filler_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (filler_ >= 0 && ::write(filler_, block.data(), block.size()) > 0) {
    }
  }
  ~StuckFifo() {
    if (filler_ >= 0) ::close(filler_);
    if (reader_ >= 0) ::close(reader_);
  }
  bool Ready() const { return reader_ >= 0 && filler_ >= 0; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  int reader_ = -1;
  int filler_ = -1;
};

}  // namespace hmi::alarm_printer_testing
