/*
 * Turns a panel port name into a device text and opens it as one of two SerialPort kinds: a
 * terminal driven through termios and poll, or a fake that only notes its line changes. The name
 * becomes a number, the number picks the registry value or the /dev/ttyS default, and
 * openSerialPort chooses the kind from that text. Terminals are opened non-blocking, so the write
 * and read loops do their own waiting through waitFor. Opening leaves the line settings as it
 * found them, so configure has to come before data is moved. Fake ports share one process-wide
 * record behind a mutex.
 */
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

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
// Callers hold recordMutex() for as long as they use the returned reference.
std::vector<SerialLineChange>& record() {
  static std::vector<SerialLineChange> r;
  return r;
}

// The termios speed of a rate; B0 for a rate without one.
speed_t speedOf(uint32_t baud) {
  static constexpr std::pair<uint32_t, speed_t> kSpeeds[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
  // Only exact rates match: 9600 gives B9600, while 14400 falls through to B0. B0 is free as the
  // mark for "none" because termios uses it for hanging up, not for a rate.
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  return B0;
}

// Milliseconds of CLOCK_MONOTONIC since `startUs`.
uint64_t msSince(uint64_t startUs) { return (monotonicUs() - startUs) / 1000u; }

// Owns the descriptor and closes it in the destructor. The descriptor must be non-blocking,
// otherwise write and read would wait in the kernel and ignore their time limits.
class TermiosPort final : public SerialPort {
 public:
  TermiosPort(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
  ~TermiosPort() override { ::close(fd_); }
  bool setRts(bool on) override { return set(TIOCM_RTS, on); }
  bool setDtr(bool on) override { return set(TIOCM_DTR, on); }

  bool configure(const SerialLineSettings& settings, std::string* error) override {
    auto fail = [&](const std::string& why) {
      if (error) *error = device_ + ": " + why;
      return false;
    };
    const speed_t speed = speedOf(settings.baud);
    if (speed == B0) return fail("no termios speed for " + std::to_string(settings.baud) + " baud");
    // This range keeps the kSizes index below within 0 to 3: 8 data bits pick kSizes[3], CS8.
    if (settings.dataBits < 5 || settings.dataBits > 8) {
      return fail("data bits " + std::to_string(settings.dataBits));
    }
    if (settings.parity > 2) return fail("parity " + std::to_string(settings.parity));
    if (settings.stopBits != 1 && settings.stopBits != 2) {
      return fail("stop bits " + std::to_string(settings.stopBits));
    }
    // Only this copy changes until tcsetattr, so an earlier failure leaves the line as it was.
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return fail(std::string("tcgetattr: ") + std::strerror(errno));
    // Stops the translation of input bytes and clears the flow control and parity flags that are
    // set again below as the settings ask. With IGNPAR and PARMRK off, a byte that fails the
    // parity check is read as zero.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK | IGNPAR);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[settings.dataBits - 5] | CREAD | CLOCAL;
    if (settings.parity != 0) {
      t.c_cflag |= PARENB | (settings.parity == 1 ? PARODD : 0);
      t.c_iflag |= INPCK;
    }
    if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
    if (settings.inputXonXoff) t.c_iflag |= IXOFF;
    if (settings.outputXonXoff) t.c_iflag |= IXON;
    if (settings.outputCts) t.c_cflag |= CRTSCTS;
    // With both at zero a read returns what is there, or 0 when there is nothing; read() below
    // therefore treats 0 like EAGAIN.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0) {
      return fail(std::string("cfsetspeed: ") + std::strerror(errno));
    }
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return fail(std::string("tcsetattr: ") + std::strerror(errno));
    return true;
  }

  int64_t write(const void* data, size_t size, uint32_t stallMs) override {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // The limit counts from the last accepted bytes, not from the start, so a long write may take
    // far more than stallMs in total.
    uint64_t progressUs = monotonicUs();
    while (done < size) {
      const ssize_t n = ::write(fd_, bytes + done, size - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        progressUs = monotonicUs();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Bytes already taken win over the error: a failure after 10 of 30 bytes returns 10, and -1
      // means that nothing was written.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return done > 0 ? static_cast<int64_t>(done) : -1;
      const uint64_t waited = msSince(progressUs);
      if (waited >= stallMs) break;
      // Waits only for the rest of the limit: with stallMs 500 and 200 ms gone, 300 ms remain.
      if (!waitFor(POLLOUT, static_cast<uint32_t>(stallMs - waited))) break;
    }
    return static_cast<int64_t>(done);
  }

  int64_t read(void* buffer, size_t size, uint32_t waitMs) override {
    if (size == 0) return 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) {
        if (n > 0 || waitMs == 0) return n;
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return -1;
      }
      if (waitMs == 0 || !waitFor(POLLIN, waitMs)) return 0;
      waitMs = 0;  // one more read of what arrived
    }
  }

  bool flush() override { return ::tcflush(fd_, TCIOFLUSH) == 0; }

 private:
  // True when the device became ready for `events` within `ms`.
  bool waitFor(short events, uint32_t ms) {
    pollfd p{fd_, events, 0};
    for (;;) {
      // poll takes a signed int and reads a negative timeout as no limit; the cap of 2^30 ms keeps
      // the cast positive.
      const int r = ::poll(&p, 1, static_cast<int>(std::min<uint32_t>(ms, 1u << 30)));
      if (r < 0 && errno == EINTR) continue;
      // A hang-up or error alone wakes poll without the wanted bit and counts as not ready: read
      // then returns 0 and write the bytes sent so far.
      return r > 0 && (p.revents & events) != 0;
    }
  }

  bool set(int bit, bool on) {
    int bits = bit;
    // These requests touch only the bits in the mask, so switching RTS leaves DTR alone.
    return ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
  }
  int fd_;
  std::string device_;
};

class FakePort final : public SerialPort {
 public:
  FakePort(std::string name, std::filesystem::path file) : name_(std::move(name)), file_(std::move(file)) {}
  bool setRts(bool on) override { return note("RTS", on); }
  bool setDtr(bool on) override { return note("DTR", on); }

 private:
  bool note(const char* line, bool on) {
    SerialLineChange change{name_, line, on, monotonicUs()};
    // One lock covers the memory record and the file, so changes from several threads keep the
    // same order in both.
    std::lock_guard<std::mutex> hold(recordMutex());
    record().push_back(change);
    if (!file_.empty()) {
      // Closing the file at each change puts the line there before the call returns, so it can be
      // read while the port is open.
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

bool SerialPort::configure(const SerialLineSettings&, std::string* error) {
  if (error) *error = "this port moves no data";
  return false;
}
int64_t SerialPort::write(const void*, size_t, uint32_t) { return -1; }
int64_t SerialPort::read(void*, size_t, uint32_t) { return -1; }
bool SerialPort::flush() { return false; }

bool serialBaudSupported(uint32_t baud) { return speedOf(baud) != B0; }

int serialPortNumber(std::u16string_view name) {
  if (name.size() < 4) return 0;
  auto upper = [](char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; };
  if (upper(name[0]) != u'C' || upper(name[1]) != u'O' || upper(name[2]) != u'M') return 0;
  name.remove_prefix(3);
  if (!name.empty() && name.back() == u':') name.remove_suffix(1);
  // At most three digits, so 999 is the highest number and the sum below cannot overflow. "COM:"
  // fails here with nothing left, "COM1234:" with four digits.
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
  // Read at each call, so a changed mapping counts from the next open. A key that does not open, a
  // missing value and an empty text all lead to the default below.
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
    // Only text after "fake:" names a file; "fake" and a bare "fake:" (5 characters) record in
    // memory alone.
    if (device.size() > 5) file = resolvePanelPath(device.substr(5));
    return std::make_unique<FakePort>(platform::toUtf8(canonicalName(serialPortNumber(name))), file);
  }
  // O_NONBLOCK keeps the open from waiting for a carrier and gives the EAGAIN that write and read
  // rely on; O_NOCTTY keeps the device from becoming the controlling terminal.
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
  return std::make_unique<TermiosPort>(fd, device);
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
    // The widths leave room for the final zero in both arrays. "12000 COM4: RTS 1" fills all four
    // fields, "junk" none.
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
