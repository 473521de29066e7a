#include "platform/serial/serial.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/fs/panel_path.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace platform {
namespace {

uint64_t monotonicUs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::mutex& recordMutex() {
  static std::mutex m;
  return m;
}
std::vector<SerialLineChange>& record() {
  static std::vector<SerialLineChange> r;
  return r;
}

class TermiosPort final : public SerialPort {
 public:
  explicit TermiosPort(int fd) : fd_(fd) {}
  ~TermiosPort() override { ::close(fd_); }
  bool setRts(bool on) override { return set(TIOCM_RTS, on); }
  bool setDtr(bool on) override { return set(TIOCM_DTR, on); }

 private:
  bool set(int bit, bool on) {
    int bits = bit;
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
  }
  int fd_;
};

class FakePort final : public SerialPort {
 public:
  FakePort(std::string name, std::filesystem::path file) : name_(std::move(name)), file_(std::move(file)) {}
  bool setRts(bool on) override { return note("RTS", on); }
  bool setDtr(bool on) override { return note("DTR", on); }

 private:
  bool note(const char* line, bool on) {
    SerialLineChange change{name_, line, on, monotonicUs()};
    std::lock_guard<std::mutex> hold(recordMutex());
    record().push_back(change);
    if (!file_.empty()) {
      if (FILE* f = std::fopen(file_.c_str(), "a")) {
        std::fprintf(f, "%llu %s %s %d\n", static_cast<unsigned long long>(change.timeUs), name_.c_str(), line,
                     on ? 1 : 0);
        std::fclose(f);
      }
    }
    return true;
  }
  std::string name_;
  std::filesystem::path file_;
};

std::u16string canonicalName(int number) { return u"COM" + platform::fromUtf8(std::to_string(number)) + u":"; }

}  // namespace

int serialPortNumber(std::u16string_view name) {
  if (name.size() < 4) return 0;
  auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; };
  if (upper(name[0]) != u'C' || upper(name[1]) != u'O' || upper(name[2]) != u'M') return 0;
  name.remove_prefix(3);
  if (!name.empty() && name.back() == u':') name.remove_suffix(1);
  if (name.empty() || name.size() > 3) return 0;
  int number = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return 0;
    number = number * 10 + (c - u'0');
  }
  return number;
}

std::string serialDeviceOf(std::u16string_view name) {
  const int number = serialPortNumber(name);
  if (number <= 0) return {};
  RegKey key;
  if (key.open(RegKey(RegRoot::LocalMachine), kSerialPortsKey, RegAccess::Read) == 0) {
    std::u16string device;
    if (key.getString(canonicalName(number), &device) == 0 && !device.empty()) return platform::toUtf8(device);
  }
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::unique_ptr<SerialPort> openSerialPort(std::u16string_view name, std::string* error) {
  const std::string device = serialDeviceOf(name);
  const std::string portName = platform::toUtf8(std::u16string(name));
  if (device.empty()) {
    if (error) *error = "\"" + portName + "\" is no serial port name";
    return nullptr;
  }
  if (device == "fake" || device.rfind("fake:", 0) == 0) {
    std::filesystem::path file;
    if (device.size() > 5) file = resolvePanelPath(device.substr(5));
    return std::make_unique<FakePort>(platform::toUtf8(canonicalName(serialPortNumber(name))), file);
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = device + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::ioctl(fd, TIOCEXCL) != 0 || !::isatty(fd)) {
    if (error) *error = device + ": no serial port (" + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TermiosPort>(fd);
}

std::vector<SerialLineChange> fakeSerialChanges() {
  std::lock_guard<std::mutex> hold(recordMutex());
  return record();
}

void clearFakeSerialChanges() {
  std::lock_guard<std::mutex> hold(recordMutex());
  record().clear();
}

std::vector<SerialLineChange> parseSerialRecord(std::string_view text) {
  std::vector<SerialLineChange> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(at, end - at));
    at = end + 1;
    unsigned long long us = 0;
    char port[32] = {}, which[8] = {};
    int on = 0;
    if (std::sscanf(line.c_str(), "%llu %31s %7s %d", &us, port, which, &on) != 4) continue;
    const std::string w = which;
    if ((w != "RTS" && w != "DTR") || (on != 0 && on != 1)) continue;
    out.push_back({port, w, on == 1, us});
  }
  return out;
}

bool writeSerialPortSetting(std::u16string_view name, std::u16string_view device) {
  const int number = serialPortNumber(name);
  if (number <= 0) return false;
  RegKey key;
  if (key.create(RegKey(RegRoot::LocalMachine), kSerialPortsKey) != 0) return false;
  return key.setString(canonicalName(number), device) == 0;
}

}  // namespace platform
