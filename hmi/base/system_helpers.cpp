/*
 * Wraps the platform layer for the HMI: each helper checks its arguments, makes the platform call
 * and turns the outcome into a plain return value. Optional counts and the exit code get their
 * failure value first, so they can be read after any return. The address overloads all end in one
 * loop over a span, and both text readers share one byte conversion. Framework files report
 * failure by throwing; the archive text functions catch that and return false.
 */
#include "hmi/base/system_helpers.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "hmi/base/wide_string.h"
#include "platform/fs/file.h"
#include "platform/module/module.h"
#include "platform/net/net.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/time/ticks.h"

namespace hmi {

std::string QuoteCommandLine(const std::vector<std::string>& arguments) {
  return platform::joinCommandLine(arguments);
}

int32_t RegisterComServer(const char16_t* path, std::string* error, int* exitCode) {
  // Stored ahead of the early returns, so a null path or a failed start leaves -1.
  if (exitCode) *exitCode = -1;
  if (path == nullptr) {
    if (error) *error = "no component file given to register";
    return 0;
  }
  const std::vector<std::string> arguments{"/s", platform::toUtf8(path)};
  const std::string commandLine = QuoteCommandLine(arguments);
  // The path must reach the program as one argument and nothing else: refuse to start anything when the
  // quoting would not give the arguments back.
  if (platform::splitCommandLine(commandLine) != arguments) {
    if (error) *error = "cannot pass the component file \"" + arguments[1] + "\" as one argument";
    return 0;
  }
  const std::string program = platform::toUtf8(kRegistrationProgram);
  // The command line holds only the arguments; the program is passed apart from it. A pid of 0
  // means the start failed, with `error` handed on for the reason.
  const platform::ProcessId pid = platform::startProcess(program, commandLine, {}, error);
  if (pid == 0) return 0;
  // No time limit: wait in long slices until the program has ended (and is collected).
  while (platform::waitForProcess(pid, std::chrono::hours(1)) == platform::ProcessStatus::kTimedOut) {
  }
  // The wait ends on any status but a time-out, so the exit code may still be out of reach; -1
  // then replaces whatever the call left. The code never changes the result: a program ending with
  // 3 still gives 1.
  if (exitCode && platform::exitCode(pid, exitCode) != platform::ProcessStatus::kOk) *exitCode = -1;
  return 1;
}

// ---- Timing.

CStopwatch::CStopwatch() { Start(); }

void CStopwatch::Start() {
  last_ = 0;
  start_ = platform::tickCount();
}

uint32_t CStopwatch::Elapsed() {
  // Unsigned subtraction stays right across one wrap: start 0xFFFFFFE1 and tick 19 give 50. Spans
  // of 2^32 ms (about 49.7 days) or more lose whole multiples of that.
  last_ = platform::tickCount() - start_;
  return last_;
}

uint32_t ElapsedSinceStart(CStopwatch* const* holder) {
  if (holder == nullptr || *holder == nullptr) return 0;
  return (*holder)->Elapsed();
}

bool CurrentThreadUserTime(uint64_t* time100ns) { return platform::currentThreadUserTime(time100ns); }

void CThreadTimer::Start() {
  last_ = 0;
  thread_ = platform::currentThreadId();
  uint64_t now = 0;
  if (!CurrentThreadUserTime(&now)) now = 0;
  startUserTime_ = now;
  lastUserTime_ = now;
}

int64_t CThreadTimer::Elapsed() {
  uint64_t now = 0;
  // The timer measures the thread that started it; another thread's time would be meaningless here.
  if (thread_ != platform::currentThreadId() || !CurrentThreadUserTime(&now)) return 0;
  lastUserTime_ = now;
  // From 100 ns units to microseconds, then to milliseconds, dropping fractions: 609,999 units
  // give 60,999 and then 60. The early return above leaves `last_` at the previous measurement.
  const int64_t ms = (static_cast<int64_t>(now) - static_cast<int64_t>(startUserTime_)) / 10 / 1000;
  last_ = static_cast<uint32_t>(ms);
  return ms;
}

// ---- Process and time.

uint32_t CurrentProcessId() { return static_cast<uint32_t>(platform::currentProcessId()); }

// Reads the clock at each call. Integer division cuts toward zero, so before 1970 the magnitude is
// rounded up instead: -1,500,000,000 ns gives -(2,499,999,999 / 1,000,000,000) = -2.
int64_t GetStartTime() {
  const int64_t ns = platform::clock().wallClockNs();
  // Whole seconds, rounded down also before 1970.
  return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

// ---- The panel's own address.

int32_t CommonPrefixLength(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return 0;
  // Testing only the end of `a` is enough: where `b` ends first, its zero differs from the
  // character in `a` and stops the loop.
  int32_t n = 0;
  while (a[n] != 0 && a[n] == b[n]) ++n;
  return n;
}

uint32_t PickHostAddress(const char16_t* preferred, std::span<const uint32_t> addresses) {
  if (addresses.empty()) return 0;
  const char16_t* wanted = preferred ? preferred : u"";
  uint32_t result = addresses.front();
  int32_t best = 0;
  for (uint32_t address : addresses) {
    const std::u16string text = platform::fromUtf8(platform::ipv4ToText(address));
    if (text == std::u16string_view(wanted)) return address;
    const int32_t common = CommonPrefixLength(wanted, text.c_str());
    // Strictly greater, so a tie keeps the earlier address and a score of 0 never displaces the
    // first one.
    if (common > best) {
      result = address;
      best = common;
    }
  }
  return result;
}

uint32_t PickHostAddress(const char16_t* preferred, const uint32_t* const* addressList) {
  std::vector<uint32_t> addresses;
  if (addressList != nullptr) {
    for (const uint32_t* const* entry = addressList; *entry != nullptr; ++entry) addresses.push_back(**entry);
  }
  return PickHostAddress(preferred, std::span<const uint32_t>(addresses));
}

uint32_t PickOwnHostAddress(const char16_t* preferred) {
  const std::vector<uint32_t> own = platform::ownIpv4Addresses();
  return PickHostAddress(preferred, std::span<const uint32_t>(own));
}

// ---- Text files.

namespace system_helpers_impl {

// Converts `count` code-page bytes into `text` and ends it with a zero.
void ConvertBytes(const char* bytes, size_t count, char16_t* text) {
  // The cast keeps bytes from 0x80 up positive where char is signed.
  for (size_t i = 0; i < count; ++i) text[i] = platform::codePageToChar(static_cast<unsigned char>(bytes[i]));
  text[count] = 0;
}

}  // namespace system_helpers_impl

int32_t ReadFileText(platform::File& file, char16_t* text, uint32_t byteCount, uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (text == nullptr) return 0;
  std::string bytes(byteCount, '\0');
  size_t done = 0;
  // One read only: a short count is still success, and at the end of the file the result is 1 with
  // an empty text. A failure leaves `text` untouched.
  if (!file.read(bytes.data(), byteCount, &done)) return 0;
  system_helpers_impl::ConvertBytes(bytes.data(), done, text);
  if (bytesRead) *bytesRead = static_cast<uint32_t>(done);
  return 1;
}

bool WriteFileText(platform::File& file, const char16_t* text) {
  if (text == nullptr) return false;
  const std::string bytes = platform::toCodePage(std::u16string_view(text, WStrLen(text)));
  size_t done = 0;
  return file.write(bytes.data(), bytes.size(), &done) && done == bytes.size();
}

uint32_t CPlatformArchiveFile::Read(void* buffer, uint32_t count) {
  auto* out = static_cast<char*>(buffer);
  uint32_t total = 0;
  // Repeats because one platform read may deliver less than asked; only a count of 0 means the
  // end.
  while (total < count) {
    size_t done = 0;
    if (!file_.read(out + total, count - total, &done)) {
      throw CFileError("read failed (error " + std::to_string(platform::lastError()) + ")");
    }
    if (done == 0) break;
    total += static_cast<uint32_t>(done);
  }
  return total;
}

void CPlatformArchiveFile::Write(const void* data, uint32_t count) {
  size_t done = 0;
  if (!file_.write(data, count, &done) || done != count) {
    throw CFileError("write failed (error " + std::to_string(platform::lastError()) + ")");
  }
}

bool ReadArchiveText(CArchiveFile& file, char16_t* text, uint32_t byteCount, uint32_t* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (text == nullptr) return false;
  // Bytes go to a local buffer first, so a short or failed read cannot leave half a text with the
  // caller.
  std::string bytes(byteCount, '\0');
  uint32_t done = 0;
  try {
    done = file.Read(bytes.data(), byteCount);
  } catch (const std::exception&) {
    return false;
  }
  // Set before the length check, so a caller that gets false can still see how many bytes came.
  if (bytesRead) *bytesRead = done;
  if (done != byteCount) return false;
  system_helpers_impl::ConvertBytes(bytes.data(), done, text);
  return true;
}

bool WriteArchiveText(CArchiveFile& file, const char16_t* text) {
  if (text == nullptr) return false;
  const std::string bytes = platform::toCodePage(std::u16string_view(text, WStrLen(text)));
  try {
    file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  } catch (...) {
    return false;
  }
  return true;
}

// ---- Entry points.

void* GetProcAddressW(const platform::Module* module, const char16_t* exportName) {
  if (module == nullptr || exportName == nullptr || !module->loaded()) return nullptr;
  return module->symbol(platform::toUtf8(exportName));
}

void* GetProcAddressOrdinal(const platform::Module* module, uint32_t ordinal) {
  if (module == nullptr || !module->loaded()) return nullptr;
  return module->symbolByOrdinal(ordinal);
}

// ---- Clamping.

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

uint32_t ClampUnsigned(uint32_t value, uint32_t low, uint32_t high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

// A NaN value fails both comparisons and comes back unchanged.
double ClampDouble(double value, double low, double high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

}  // namespace hmi
