// Small services of the HMI program over the operating system: registration of components, a tick
// stopwatch and a thread processor-time timer, the process id and the current time, the choice of the
// panel's own IP address, 8-bit text files in the panel's code page, binding of plug-in entry points and
// clamping of numbers. Each is a free function or a small class with no state beyond its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class File;
class Module;
}  // namespace platform

namespace hmi {

// ---- Component registration.

// The registration program, a panel path.
inline constexpr const char16_t* kRegistrationProgram = u"\\Windows\\regsvr32.exe";

// Registers the component file `path`: runs the registration program with the two arguments "/s" and
// `path` (the path is always exactly one argument, whatever characters it holds), waits for it to end
// and returns 1. Returns 0 when `path` is null or the program cannot be started; `error` (optional) then
// tells why. The program's exit code is not examined here; `exitCode` (optional) receives it (-1 when it
// cannot be had).
int32_t RegisterComServer(const char16_t* path, std::string* error = nullptr, int* exitCode = nullptr);

// The command-line text whose split (platform::splitCommandLine) gives exactly `arguments`. Exposed for
// tests.
std::string QuoteCommandLine(const std::vector<std::string>& arguments);

// ---- Timing.

// Milliseconds on the 32-bit tick of the clock in force. Right across the wrap of the tick counter.
class CStopwatch {
 public:
  // Started at construction.
  CStopwatch();
  // Starts again: last measurement 0, start = the tick now.
  void Start();
  // Milliseconds since the start; also kept as the last measurement.
  uint32_t Elapsed();
  uint32_t LastMeasurement() const { return last_; }
  uint32_t StartTick() const { return start_; }

 private:
  uint32_t last_ = 0;
  uint32_t start_ = 0;
};

// The elapsed milliseconds of the stopwatch that the first field of an object points to (the system tags
// keep their stopwatch that way): `holder` is the address of that field. 0 when the field or the address
// is null.
uint32_t ElapsedSinceStart(CStopwatch* const* holder);

// Milliseconds of user-mode processor time of the thread that uses it (for the profiler's counters).
// Belongs to one thread: the one that calls Start and Elapsed.
class CThreadTimer {
 public:
  CThreadTimer() = default;
  // Last measurement 0; records the calling thread's user time.
  void Start();
  // Milliseconds of user time of the calling thread since Start; 0 when the system cannot report the
  // thread's times, and 0 when asked on another thread than the one that called Start.
  int64_t Elapsed();
  uint32_t LastMeasurement() const { return last_; }

 private:
  uint32_t last_ = 0;
  uint64_t startUserTime_ = 0;  // 100 ns units
  uint64_t lastUserTime_ = 0;   // 100 ns units
  uint32_t thread_ = 0;         // the thread measured (its system id)
};

// User-mode processor time of the calling thread in 100 ns units; false when the system cannot tell.
bool CurrentThreadUserTime(uint64_t* time100ns);

// ---- Process and time.

// The process id of the HMI program.
uint32_t CurrentProcessId();

// The current time of the clock in force as seconds since 1 January 1970 (UTC).
int64_t GetStartTime();

// ---- The panel's own address.

// Number of leading characters that are equal in `a` and `b` (at most the length of the shorter; 0 when
// either is null).
int32_t CommonPrefixLength(const char16_t* a, const char16_t* b);

// Picks, among `addresses` (IPv4, network byte order), the address that equals the dotted-decimal text
// `preferred`, or else the first of those that share the longest leading run of characters with it, or
// else the first address. 0 for an empty list. Returns the address in network byte order.
uint32_t PickHostAddress(const char16_t* preferred, std::span<const uint32_t> addresses);
// The same over a list of pointers to addresses that ends with a null entry (the host-name look-up's
// form). A null list is an empty list.
uint32_t PickHostAddress(const char16_t* preferred, const uint32_t* const* addressList);
// The same over the panel's own addresses (platform::ownIpv4Addresses); 0 when it has none.
uint32_t PickOwnHostAddress(const char16_t* preferred);

// ---- 8-bit text files in the panel's code page (Windows-1252).

// Reads up to `byteCount` bytes of `file`, converts them into `text` and ends it with a zero after the
// converted characters; `*bytesRead` (optional) gets the count. `text` must hold byteCount + 1
// characters. Returns 1, or 0 when the read fails (or `text` is null).
int32_t ReadFileText(platform::File& file, char16_t* text, uint32_t byteCount, uint32_t* bytesRead);

// Converts `text` to the code page and writes it: one byte per character of the code page. Returns the
// write's result (false also for a null text).
bool WriteFileText(platform::File& file, const char16_t* text);

// A file of the application framework: a read gives the bytes it got (0 at the end) and a failure of
// either operation throws CFileError.
class CFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class CArchiveFile {
 public:
  virtual ~CArchiveFile() = default;
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual void Write(const void* data, uint32_t count) = 0;
};
// A framework file over an open platform file (kept by the caller).
class CPlatformArchiveFile : public CArchiveFile {
 public:
  explicit CPlatformArchiveFile(platform::File& file) : file_(file) {}
  // Reads until `count` bytes or the end of the file.
  uint32_t Read(void* buffer, uint32_t count) override;
  void Write(const void* data, uint32_t count) override;

 private:
  platform::File& file_;
};

// Like ReadFileText through the framework file. True only when exactly `byteCount` bytes were read; with
// fewer (or a failed read) `text` is left unconverted and the result is false.
bool ReadArchiveText(CArchiveFile& file, char16_t* text, uint32_t byteCount, uint32_t* bytesRead);
// Like WriteFileText through the framework file; a failure of the write is dropped (returns false then).
bool WriteArchiveText(CArchiveFile& file, const char16_t* text);

// ---- Entry points of loaded libraries.

// The address of the export `exportName` of `module`, or null (also for a null module or name).
void* GetProcAddressW(const platform::Module* module, const char16_t* exportName);
// The address of the export that the library's ordinal table gives `ordinal`, or null.
void* GetProcAddressOrdinal(const platform::Module* module, uint32_t ordinal);

// ---- Clamping.

// `low` when value < low; else `high` when value > high; else `value`.
int32_t Clamp(int32_t value, int32_t low, int32_t high);
uint32_t ClampUnsigned(uint32_t value, uint32_t low, uint32_t high);
double ClampDouble(double value, double low, double high);

}  // namespace hmi
