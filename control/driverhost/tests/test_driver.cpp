// A control I/O driver for the driver host's tests: it logs every call the host makes, moves data
// between its I/O images and the controller's variables through copy programs, and fails or faults on
// demand.
//
// Built several times with different switches (see tests.cmake):
//   TEST_DRIVER_NAME          the name of level 0 (the driver's name in event-log entries)
//   TEST_DRIVER_NO_OPTIONAL   no SetPlatform and no SetDriverCallbacks
//   TEST_DRIVER_NO_LEVEL_NAME no GetLevelName
//   TEST_DRIVER_TRACE         the trace driver of the end-to-end tests (see "The trace driver" below):
//                             every call becomes a line of a trace file in the panel root, and text
//                             records of level 2 script what the driver does while the controller runs
//
// Configuration records (little-endian, each starts with its own size as a u32):
//   level 0, device: {size 8, u32 tag}
//   level 1, point:  {size 20, u32 direction (0 input, 1 output), u32 image offset, u32 form, u32 mask}
//                    forms: 0 32-bit DInt, 1 64-bit DReal, 2 Bool bits of a byte, 3 unsigned 16-bit DInt
//   level 2 and up:  opaque
// A point bound to a variable becomes one item of the input or output copy program; the programs are
// compiled by Initialize, the input program runs in ReadIO and the output program in WriteIO.
//
// The test side reaches the driver through its Test* exports (it loads the same file, which shares this
// library's state).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "control/copy/copy_program.h"
#include "control/driverhost/io_driver_exports.h"
#include "platform/module/exports.h"

#ifdef TEST_DRIVER_TRACE
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "control/variables/variable.h"
#include "platform/panel/panel_root.h"
#include "platform/time/clock.h"
#endif

#ifndef TEST_DRIVER_NAME
#define TEST_DRIVER_NAME u"Test Driver"
#endif

namespace {

constexpr uint32_t kImageSize = 256;
#ifdef TEST_DRIVER_TRACE
// Level 2 records of the trace driver: {u32 size, 60 bytes of text}.
constexpr uint32_t kLevel2Size = 64;
#else
constexpr uint32_t kLevel2Size = 12;
#endif

struct Behaviour {
  int32_t readIO = 0, writeIO = 0, startScan = 0, stopScan = 0, initialize = 0, clearRegistry = 0;
  int32_t registerLevel = 0;    // the result of RegisterLevel
  int32_t registerAt = -1;      // ... for the record with this number only (-1: every record)
  int32_t errorStr = 0;         // non-zero: GetErrorStr answers this and writes nothing
  int32_t fault = 0;            // 1 access violation, 2 C++ exception, 3 an access violation inside a service
  std::string faultIn;          // the export that faults
  uint32_t levels = 3;          // levels EnumDriverLevels announces
  bool trustSizes = false;      // log records by their own size words (the test wrote them)
  uint32_t levelSize[16] = {8, 20, kLevel2Size, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
};

Behaviour g_behaviour;
std::string g_log;
uint32_t g_records = 0;
[[maybe_unused]] RtFindVariableFn g_find = nullptr;
RuntimeCallbacks g_callbacks{};
control::CopyBuilder* g_input = nullptr;
control::CopyBuilder* g_output = nullptr;
uint8_t g_images[2][kImageSize];

void Log(const std::string& line) { g_log += line + "\n"; }

void ReadIntoUnmappedMemory();

// Faults for real, also in sanitizer builds (no check may report the null store before it happens).
__attribute__((no_sanitize("undefined"), noinline)) void MaybeFault(const char* where) {
  if (g_behaviour.faultIn != where) return;
  if (g_behaviour.fault == 3) {
    ReadIntoUnmappedMemory();
  } else if (g_behaviour.fault == 1) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (g_behaviour.fault == 2) {
    throw std::runtime_error(std::string("test driver fault in ") + where);
  }
}

std::string Hex(const unsigned char* bytes, uint32_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

uint32_t U32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void DeletePrograms() {
  if (g_callbacks.DeleteCopyBuilder != nullptr) {
    g_callbacks.DeleteCopyBuilder(g_input);
    g_callbacks.DeleteCopyBuilder(g_output);
  }
  g_input = g_output = nullptr;
}

// The value a variable handle holds, as text, read through the callbacks.
std::string Describe(uint32_t type, uint32_t usage, RtVariable* handle) {
  if (handle == nullptr) return "null";
  if (type == RT_TYPE_DINT && usage == IO_DRIVER_USAGE_CONSTANT) {
    return "const=" + std::to_string(static_cast<int32_t>(reinterpret_cast<intptr_t>(handle)));
  }
  if (g_callbacks.ReadValue == nullptr) return "var";
  if (type == RT_TYPE_BOOL || type == RT_TYPE_DINT) {
    int32_t v = 0;
    g_callbacks.ReadValue(handle, &v);
    return "var=" + std::to_string(v);
  }
  if (type == RT_TYPE_DREAL) {
    double v = 0;
    g_callbacks.ReadValue(handle, &v);
    char text[32];
    std::snprintf(text, sizeof text, "var=%g", v);
    return text;
  }
  return "var";
}

int32_t AddPoint(const unsigned char* record, uint32_t type, RtVariable* variable) {
  const uint32_t direction = U32(record + 4), offset = U32(record + 8), form = U32(record + 12),
                 mask = U32(record + 16);
  if (offset > kImageSize - 8) return 700;
  control::CopyBuilder*& program = direction == 0 ? g_input : g_output;
  if (program == nullptr) {
    if (g_callbacks.CreateCopyBuilder == nullptr) return 701;
    program = g_callbacks.CreateCopyBuilder();
    if (program == nullptr) return 702;
  }
  uint8_t* at = g_images[direction == 0 ? 0 : 1] + offset;
  int ok = 0;
  switch (form) {
    case 0: ok = direction == 0 ? program->AddDWordIn(at, variable) : program->AddDIntDWordOut(variable, at); break;
    case 1: ok = direction == 0 ? program->AddDoubleIn(at, variable) : program->AddDRealDoubleOut(variable, at); break;
    case 2:
      ok = direction == 0 ? program->AddBitInByte(at, variable, mask) : program->AddBitOutByte(variable, at, mask);
      break;
    case 3: ok = direction == 0 ? program->AddWordIn(at, variable) : program->AddDIntWordOut(variable, at); break;
    default: return 703;
  }
  return ok == 1 ? 0 : 704;
}


#ifdef TEST_DRIVER_TRACE
// ---- The trace driver ----------------------------------------------------------------------------------------
//
// Every call the host makes becomes one line of the file "driver_trace.txt" in the panel root, written
// through at once (a killed controller leaves every line of its last call):
//   <monotonic us> <call> scan=<#ScanCount> fault=<#FaultCode> status=<#Status, hex> sram=<#SramStatus>
// The variables are read through the callback table the host handed over; "?" where one is missing.
//
// Level 2 records carry one command each as text (zero-padded after the size word):
//   stop N             when a ReadIO sees #ScanCount >= N: #Command := 1 (once per load)
//   sleep K MS         every ReadIO that sees #ScanCount >= K sleeps MS milliseconds first
//   set K NAME VALUE   the first ReadIO that sees #ScanCount >= K writes VALUE into NAME (a Bool or DInt
//                      number, a DReal number, or for a String the rest of the line); NAME[i] is
//                      element or member i (Timer: 0 PT, 1 ET, 2 Q, 3 TI)
//   dump NAME...       the first ReadIO of a load writes "DUMP <name> <value> forced=<0|1>" per name
//                      (a DInt array's value: "<element 0>,differing=<elements unlike it>,of=<count>")
//   dumprange FMT FROM COUNT   the same for the names FMT % i, i = FROM .. FROM + COUNT - 1 (FMT: one %d)
//   watch NAME...      ReadIO and WriteIO lines end with " NAME=<value>" for each name
//   loadcommand V      #Command := V when this record is registered (starts a program that loads into
//                      Ready: V = 2)
//   killafter K MAXUS  the WriteIO of the first scan with #ScanCount >= K arms a thread that kills the
//                      process with SIGKILL a random 0 .. MAXUS microseconds after WriteIO returned,
//                      that is while the controller finishes the scan (its end-of-scan save among it)
//   sample MS          a thread of the driver writes a "Sample" line every MS milliseconds, also while
//                      the controller calls no driver (it shows the state the controller stands in);
//                      it ends with the next load and when the driver is unloaded
// A line "SCRIPT <command>" records each command taken, "ERROR <text>" each one refused.
struct TraceSet {
  int32_t scan = 0;
  std::string name, value;
  bool done = false;
};

struct TraceScript {
  int32_t stopAt = -1;
  bool stopped = false;
  int32_t sleepFrom = -1;
  uint32_t sleepMs = 0;
  std::vector<TraceSet> sets;
  std::vector<std::string> dumps;
  bool dumped = false;
  std::vector<std::pair<std::string, RtVariable*>> watches;
  int32_t killAfter = -1;
  uint32_t killMaxUs = 0;
};

TraceScript g_script;
FILE* g_trace = nullptr;
// Trace lines come from the controller's thread and from the sampler.
std::mutex g_traceMutex;
enum { kScanCount, kFaultCode, kStatus, kSramStatus, kCommand, kSystemCount };
const char16_t* const kSystemNames[kSystemCount] = {u"#ScanCount", u"#FaultCode", u"#Status", u"#SramStatus",
                                                    u"#Command"};
RtVariable* g_system[kSystemCount] = {};
bool g_systemFound = false;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void TraceWrite(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_traceMutex);
  if (g_trace == nullptr) {
    const std::filesystem::path file = platform::panelRoot() / "driver_trace.txt";
    g_trace = std::fopen(file.c_str(), "a");
    if (g_trace == nullptr) return;
  }
  std::fputs(line.c_str(), g_trace);
  std::fputc('\n', g_trace);
  std::fflush(g_trace);
}

void FindSystemVariables() {
  if (g_systemFound || g_callbacks.FindVariable == nullptr) return;
  for (int i = 0; i < kSystemCount; ++i) g_system[i] = g_callbacks.FindVariable(RT_TYPE_DINT, kSystemNames[i], -1);
  g_systemFound = true;
}

bool ReadDInt(int which, int32_t* value) {
  FindSystemVariables();
  if (g_system[which] == nullptr || g_callbacks.ReadValue == nullptr) return false;
  g_callbacks.ReadValue(g_system[which], value);
  return true;
}

RtVariable* FindByText(const std::string& text);
std::string ValueText(RtVariable* variable);

void Trace(const char* call, bool watches = false) {
  int32_t v[kSystemCount] = {};
  bool ok[kSystemCount] = {};
  for (int i = 0; i < kSystemCount; ++i) ok[i] = ReadDInt(i, &v[i]);
  char line[200];
  auto text = [&](int i, bool hex) {
    char buffer[24];
    if (!ok[i]) return std::string("?");
    std::snprintf(buffer, sizeof buffer, hex ? "%x" : "%d", v[i]);
    return std::string(buffer);
  };
  std::snprintf(line, sizeof line, "%llu %s scan=%s fault=%s status=%s sram=%s",
                static_cast<unsigned long long>(platform::clock().monotonicNs() / 1000u), call,
                text(kScanCount, false).c_str(), text(kFaultCode, false).c_str(), text(kStatus, true).c_str(),
                text(kSramStatus, false).c_str());
  std::string out = line;
  if (watches) {
    for (auto& [name, variable] : g_script.watches) {
      if (variable == nullptr) variable = FindByText(name);
      out += " " + name + "=" + (variable != nullptr ? ValueText(variable) : std::string("?"));
    }
  }
  TraceWrite(out);
}

// "Name" or "Name[i]": the variable, its element or member, or null.
RtVariable* FindByText(const std::string& text) {
  if (g_callbacks.FindVariable == nullptr) return nullptr;
  std::string name = text;
  long index = -1;
  const size_t open = text.find('[');
  if (open != std::string::npos && text.back() == ']') {
    name = text.substr(0, open);
    index = std::strtol(text.c_str() + open + 1, nullptr, 10);
  }
  static const uint32_t kTypes[] = {RT_TYPE_BOOL, RT_TYPE_DINT, RT_TYPE_DREAL, RT_TYPE_STRING, RT_TYPE_TIMER,
                                    RT_TYPE_COUNTER, RT_TYPE_BOOL_ARRAY, RT_TYPE_DINT_ARRAY, RT_TYPE_DREAL_ARRAY,
                                    RT_TYPE_DATETIME, RT_TYPE_TIME, RT_TYPE_SFC_STEP, RT_TYPE_STRUCTURE};
  const std::u16string wide = Wide(name);
  for (uint32_t type : kTypes) {
    RtVariable* found = g_callbacks.FindVariable(type, wide.c_str(), -1);
    if (found == nullptr) continue;
    if (index < 0) return found;
    return g_callbacks.GetElement != nullptr ? g_callbacks.GetElement(found, static_cast<uint32_t>(index)) : nullptr;
  }
  return nullptr;
}

uint32_t TypeOf(RtVariable* variable) {
  uint32_t type = RT_TYPE_NONE, count = 0;
  if (g_callbacks.DescribeVariable != nullptr) g_callbacks.DescribeVariable(variable, &type, &count);
  return type;
}

std::string ValueText(RtVariable* variable) {
  const uint32_t type = TypeOf(variable);
  if (type == RT_TYPE_BOOL || type == RT_TYPE_DINT) {
    int32_t v = 0;
    g_callbacks.ReadValue(variable, &v);
    return std::to_string(v);
  }
  if (type == RT_TYPE_DREAL) {
    double v = 0;
    g_callbacks.ReadValue(variable, &v);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
  }
  if (type == RT_TYPE_STRING) {
    char16_t buffer[256] = {};
    RtTextRecord record{256, 0, buffer};
    g_callbacks.ReadValue(variable, &record);
    std::string out;
    for (char16_t c : std::u16string_view(buffer)) out += c < 0x80 ? static_cast<char>(c) : '?';
    return "\"" + out + "\"";
  }
  if (type == RT_TYPE_DINT_ARRAY && g_callbacks.ReadElement != nullptr) {
    // An array as a summary: its first element and how many elements differ from it.
    uint32_t t = 0, count = 0;
    g_callbacks.DescribeVariable(variable, &t, &count);
    int32_t first = 0;
    g_callbacks.ReadElement(variable, 0, &first);
    uint32_t differing = 0;
    for (uint32_t i = 1; i < count; ++i) {
      int32_t v = 0;
      g_callbacks.ReadElement(variable, i, &v);
      if (v != first) ++differing;
    }
    return std::to_string(first) + ",differing=" + std::to_string(differing) + ",of=" + std::to_string(count);
  }
  return "type" + std::to_string(type);
}

void Dump(const std::string& name) {
  RtVariable* variable = FindByText(name);
  if (variable == nullptr) {
    TraceWrite("DUMP " + name + " missing");
    return;
  }
  TraceWrite("DUMP " + name + " " + ValueText(variable) + " forced=" + (variable->IsForced() ? "1" : "0"));
}

void WriteByText(const std::string& name, const std::string& value) {
  RtVariable* variable = FindByText(name);
  if (variable == nullptr || g_callbacks.WriteValue == nullptr) {
    TraceWrite("ERROR set " + name + ": no such variable");
    return;
  }
  const uint32_t type = TypeOf(variable);
  if (type == RT_TYPE_BOOL || type == RT_TYPE_DINT) {
    g_callbacks.WriteValue(variable, static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0)));
  } else if (type == RT_TYPE_DREAL) {
    g_callbacks.WriteValue(variable, std::strtod(value.c_str(), nullptr));
  } else if (type == RT_TYPE_STRING) {
    std::u16string wide = Wide(value);
    RtTextRecord record{static_cast<uint16_t>(wide.size() + 1), static_cast<uint16_t>(wide.size()), wide.data()};
    g_callbacks.WriteValue(variable, record);
  } else {
    TraceWrite("ERROR set " + name + ": type " + std::to_string(type) + " has no value");
    return;
  }
  TraceWrite("SET " + name + " " + value);
}

void WriteCommand(int32_t value) {
  FindSystemVariables();
  if (g_system[kCommand] != nullptr && g_callbacks.WriteValue != nullptr) g_callbacks.WriteValue(g_system[kCommand], value);
}

// The sampler thread; a test tool, so a plain standard thread.
class Sampler {
 public:
  ~Sampler() { Stop(); }
  void Start(uint32_t periodMs) {
    Stop();
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = false;
    thread_ = std::thread([this, periodMs] { Loop(periodMs); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop(uint32_t periodMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stop_; })) {
      lock.unlock();
      Trace("Sample");
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = true;
  std::thread thread_;
};

// Destroyed when the host frees the library: the thread ends before its code goes.
Sampler g_sampler;

// The killer of "killafter": started by the ReadIO of the scan, it spins (no sleep is precise to
// microseconds) until WriteIO arms it, then until the chosen delay has passed, and kills the process.
std::atomic<uint64_t> g_killArmedUs{0};
bool g_killerStarted = false;

void StartKiller(uint32_t maxUs) {
  g_killerStarted = true;
  std::mt19937 random(std::random_device{}());
  const uint64_t delayUs = std::uniform_int_distribution<uint32_t>(0, maxUs)(random);
  std::thread([delayUs] {
    uint64_t armed = 0;
    while ((armed = g_killArmedUs.load(std::memory_order_acquire)) == 0) {
    }
    while (platform::clock().monotonicNs() / 1000u < armed + delayUs) {
    }
    std::raise(SIGKILL);
  }).detach();
}

// Takes one level-2 command record.
void TakeCommand(const unsigned char* record) {
  char text[kLevel2Size - 3] = {};
  std::memcpy(text, record + 4, kLevel2Size - 4);
  const std::string line = text;
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = line.find(' ', start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    at = end == std::string::npos ? line.size() : end;
  }
  auto number = [&](size_t i) { return i < words.size() ? std::strtol(words[i].c_str(), nullptr, 0) : 0L; };
  if (words.empty()) return;
  const std::string& verb = words[0];
  if (verb == "stop" && words.size() == 2) {
    g_script.stopAt = static_cast<int32_t>(number(1));
  } else if (verb == "sleep" && words.size() == 3) {
    g_script.sleepFrom = static_cast<int32_t>(number(1));
    g_script.sleepMs = static_cast<uint32_t>(number(2));
  } else if (verb == "set" && words.size() >= 4) {
    // The value is the rest of the line after the name (a String may hold spaces).
    const size_t nameAt = line.find(words[2], line.find(words[1]) + words[1].size());
    const size_t valueAt = line.find_first_not_of(' ', nameAt + words[2].size());
    g_script.sets.push_back({static_cast<int32_t>(number(1)), words[2], line.substr(valueAt), false});
  } else if (verb == "dump" && words.size() >= 2) {
    g_script.dumps.insert(g_script.dumps.end(), words.begin() + 1, words.end());
  } else if (verb == "watch" && words.size() >= 2) {
    for (size_t i = 1; i < words.size(); ++i) g_script.watches.emplace_back(words[i], nullptr);
  } else if (verb == "dumprange" && words.size() == 4) {
    for (long i = number(2); i < number(2) + number(3); ++i) {
      char name[64];
      std::snprintf(name, sizeof name, words[1].c_str(), static_cast<int>(i));
      g_script.dumps.push_back(name);
    }
  } else if (verb == "killafter" && words.size() == 3) {
    g_script.killAfter = static_cast<int32_t>(number(1));
    g_script.killMaxUs = static_cast<uint32_t>(number(2));
  } else if (verb == "sample" && words.size() == 2 && number(1) > 0) {
    FindSystemVariables();  // before the thread that reads them starts
    g_sampler.Start(static_cast<uint32_t>(number(1)));
  } else if (verb == "loadcommand" && words.size() == 2) {
    WriteCommand(static_cast<int32_t>(number(1)));
  } else {
    TraceWrite("ERROR command \"" + line + "\"");
    return;
  }
  TraceWrite("SCRIPT " + line);
}

void TraceReadIO() {
  int32_t scan = 0;
  if (!ReadDInt(kScanCount, &scan)) return;
  if (!g_script.dumped) {
    g_script.dumped = true;
    for (const std::string& name : g_script.dumps) Dump(name);
    if (!g_script.dumps.empty()) TraceWrite("DUMP end");
  }
  for (TraceSet& set : g_script.sets) {
    if (set.done || scan < set.scan) continue;
    set.done = true;
    WriteByText(set.name, set.value);
  }
  if (g_script.stopAt >= 0 && !g_script.stopped && scan >= g_script.stopAt) {
    g_script.stopped = true;
    WriteCommand(1);
    TraceWrite("COMMAND stop");
  }
  if (g_script.killAfter >= 0 && !g_killerStarted && scan >= g_script.killAfter) StartKiller(g_script.killMaxUs);
  if (g_script.sleepFrom >= 0 && scan >= g_script.sleepFrom) {
    platform::clock().sleepNs(static_cast<uint64_t>(g_script.sleepMs) * 1000000u);
  }
}

void TraceClear() {
  g_sampler.Stop();
  g_script = TraceScript{};
  g_systemFound = false;
  for (RtVariable*& v : g_system) v = nullptr;
}
#define TRACE(call) Trace(call)
#define TRACE_WATCH(call) Trace(call, true)
#else
#define TRACE(call) ((void)0)
#define TRACE_WATCH(call) ((void)0)
#endif

// Hands ReadValue a place it cannot write (#ScanCount's value to address 16): the service faults while it
// holds the value lock.
void ReadIntoUnmappedMemory() {
  if (g_callbacks.FindVariable == nullptr || g_callbacks.ReadValue == nullptr) return;
  if (RtVariable* count = g_callbacks.FindVariable(RT_TYPE_DINT, u"#ScanCount", -1))
    g_callbacks.ReadValue(count, reinterpret_cast<void*>(uintptr_t{16}));
}

}  // namespace

// ---- The driver interface ----------------------------------------------------------------------------------

#ifndef TEST_DRIVER_NO_OPTIONAL
QZ_EXPORT_C int32_t SetPlatform(uint32_t platformId) {
  Log("SetPlatform " + std::to_string(platformId));
  return 0;
}

QZ_EXPORT_C int32_t SetDriverCallbacks(RtFindVariableFn find, RuntimeCallbacks* table, void* r1, void* r2,
                                       void* r3) {
  g_find = find;
  g_callbacks = table != nullptr ? *table : RuntimeCallbacks{};
  Log("SetDriverCallbacks size=" + std::to_string(table != nullptr ? table->size : 0) +
      " find=" + std::to_string(find != nullptr) + " services=" +
      std::to_string(table != nullptr && table->FindVariable && table->DescribeVariable && table->GetElement &&
                     table->WriteValue && table->ReadValue && table->ReadElement && table->WriteElement) +
      " copy=" + std::to_string(table != nullptr && table->CreateCopyBuilder && table->DeleteCopyBuilder) +
      " reserved=" + std::to_string(r1 == nullptr && r2 == nullptr && r3 == nullptr ? 0 : 1));
  return 0;
}
#endif

QZ_EXPORT_C int32_t EnumDriverLevels(uint32_t level, DriverLevelInfo* info) {
  Log("EnumDriverLevels " + std::to_string(level));
  if (level >= g_behaviour.levels || level >= 16) return -1;
  info->words[1] = g_behaviour.levelSize[level];
  info->words[2] = level;
  return 0;
}

QZ_EXPORT_C int32_t ClearRegistry() {
  Log("ClearRegistry");
#ifdef TEST_DRIVER_TRACE
  TraceClear();
  TRACE("ClearRegistry");
#endif
  DeletePrograms();
  g_records = 0;
  return g_behaviour.clearRegistry;
}

QZ_EXPORT_C int32_t RegisterLevel(uint32_t level, unsigned char** records, uint32_t type, uint32_t usage,
                                  RtVariable* handle) {
  std::string line = "RegisterLevel " + std::to_string(level) + " type=" + std::to_string(type) +
                     " usage=" + std::to_string(usage) + " " + Describe(type, usage, handle) + " records=";
  for (uint32_t l = 0; l < IO_DRIVER_MAX_LEVELS; ++l) {
    if (l > 0) line += "|";
    if (records[l] == nullptr) {
      line += "-";
      continue;
    }
    // A buffer holds at least the size announced for its level; only a test that writes well-formed
    // records lets the driver trust their size words beyond that.
    const uint32_t announced = l < g_behaviour.levels && l < 16 ? g_behaviour.levelSize[l] : 0;
    if (!g_behaviour.trustSizes && announced < 4) {
      line += "?";
      continue;
    }
    uint32_t n = U32(records[l]);
    if (n < 4) n = 4;
    if (n > 64) n = 64;
    if (!g_behaviour.trustSizes && n > announced) n = announced;
    line += Hex(records[l], n);
  }
  Log(line);
#ifdef TEST_DRIVER_TRACE
  if (level == 2 && records[2] != nullptr) TakeCommand(records[2]);
#endif
  const uint32_t number = g_records++;
  if (g_behaviour.registerLevel != 0 &&
      (g_behaviour.registerAt < 0 || static_cast<uint32_t>(g_behaviour.registerAt) == number)) {
    return g_behaviour.registerLevel;
  }
  if (level == 1 && handle != nullptr && usage != IO_DRIVER_USAGE_CONSTANT) {
    if (g_behaviour.levels < 2 || g_behaviour.levelSize[1] < 20) return 705;  // a point record is 20 bytes
    return AddPoint(records[1], type, handle);
  }
  return 0;
}

QZ_EXPORT_C int32_t GetErrorCode() { return 0; }

QZ_EXPORT_C int32_t GetErrorStr(int32_t code, char16_t* buffer, uint32_t capacity) {
  Log("GetErrorStr " + std::to_string(code));
  MaybeFault("GetErrorStr");
  if (g_behaviour.errorStr != 0) return g_behaviour.errorStr;
  std::u16string text = TEST_DRIVER_NAME u" error ";
  for (char c : std::to_string(code)) text += static_cast<char16_t>(c);
  if (capacity == 0) return 1;
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return 0;
}

#ifndef TEST_DRIVER_NO_LEVEL_NAME
QZ_EXPORT_C int32_t GetLevelName(uint32_t level, char16_t* buffer, uint32_t capacity) {
  Log("GetLevelName " + std::to_string(level));
  const std::u16string name = TEST_DRIVER_NAME;
  const size_t n = name.size() < capacity - 1 ? name.size() : capacity - 1;
  std::memcpy(buffer, name.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return 0;
}
#endif

QZ_EXPORT_C int32_t Initialize() {
  Log("Initialize");
  TRACE("Initialize");
  MaybeFault("Initialize");
  if (g_input != nullptr && g_input->Compile() != 1) return 710;
  if (g_output != nullptr && g_output->Compile() != 1) return 711;
  return g_behaviour.initialize;
}

QZ_EXPORT_C int32_t StartScan(uint32_t mode) {
  Log("StartScan " + std::to_string(mode));
  TRACE("StartScan");
  MaybeFault("StartScan");
  return g_behaviour.startScan;
}

QZ_EXPORT_C int32_t StopScan() {
  Log("StopScan");
  TRACE("StopScan");
  MaybeFault("StopScan");
  return g_behaviour.stopScan;
}

QZ_EXPORT_C int32_t ReadIO() {
  Log("ReadIO");
  TRACE_WATCH("ReadIO");
#ifdef TEST_DRIVER_TRACE
  TraceReadIO();
#endif
  MaybeFault("ReadIO");
  if (g_input != nullptr) g_input->Execute();
  return g_behaviour.readIO;
}

QZ_EXPORT_C int32_t WriteIO() {
  Log("WriteIO");
  TRACE_WATCH("WriteIO");
  MaybeFault("WriteIO");
  if (g_output != nullptr) g_output->Execute();
#ifdef TEST_DRIVER_TRACE
  if (g_killerStarted) g_killArmedUs.store(platform::clock().monotonicNs() / 1000u, std::memory_order_release);
#endif
  return g_behaviour.writeIO;
}

QZ_EXPORT_C int32_t EnableIO() { return 0; }
QZ_EXPORT_C int32_t DisableIO() { return 0; }

// ---- The test side -------------------------------------------------------------------------------------------

// Forgets the log, the behaviour and the images (not the programs: ClearRegistry owns those).
QZ_EXPORT_C void TestDriverReset() {
  g_behaviour = Behaviour{};
  g_log.clear();
  std::memset(g_images, 0, sizeof g_images);
}

// Sets one behaviour: readIO, writeIO, startScan, stopScan, initialize, clearRegistry, registerLevel,
// registerAt, errorStr, levels, levelSize<n>, trustSizes, and fault=<1|2> with faultIn=<export> given as a text.
QZ_EXPORT_C int TestDriverSet(const char* key, int64_t value, const char* text) {
  const std::string k = key;
  Behaviour& b = g_behaviour;
  if (k == "readIO") b.readIO = static_cast<int32_t>(value);
  else if (k == "writeIO") b.writeIO = static_cast<int32_t>(value);
  else if (k == "startScan") b.startScan = static_cast<int32_t>(value);
  else if (k == "stopScan") b.stopScan = static_cast<int32_t>(value);
  else if (k == "initialize") b.initialize = static_cast<int32_t>(value);
  else if (k == "clearRegistry") b.clearRegistry = static_cast<int32_t>(value);
  else if (k == "registerLevel") b.registerLevel = static_cast<int32_t>(value);
  else if (k == "registerAt") b.registerAt = static_cast<int32_t>(value);
  else if (k == "errorStr") b.errorStr = static_cast<int32_t>(value);
  else if (k == "levels") b.levels = static_cast<uint32_t>(value);
  else if (k == "trustSizes") b.trustSizes = value != 0;
  else if (k.rfind("levelSize", 0) == 0 && std::stoul(k.substr(9)) < 16) b.levelSize[std::stoul(k.substr(9))] = static_cast<uint32_t>(value);
  else if (k == "fault") {
    b.fault = static_cast<int32_t>(value);
    b.faultIn = text != nullptr ? text : "";
  } else {
    return 0;
  }
  return 1;
}

// Deletes the copy programs, as a driver does when it is unloaded (the host calls no export then).
QZ_EXPORT_C void TestDriverRelease() { DeletePrograms(); }

// The log so far, one call per line; the length in bytes (more than `capacity` - 1: cut).
QZ_EXPORT_C uint32_t TestDriverLog(char* buffer, uint32_t capacity) {
  if (capacity > 0) {
    const size_t n = g_log.size() < capacity - 1 ? g_log.size() : capacity - 1;
    std::memcpy(buffer, g_log.data(), n);
    buffer[n] = 0;
  }
  return static_cast<uint32_t>(g_log.size());
}

// The input (0) or output (1) image, 256 bytes.
QZ_EXPORT_C uint8_t* TestDriverImage(int which) { return g_images[which == 0 ? 0 : 1]; }
