// A control I/O driver for the driver host's tests: it logs every call the host makes, moves data
// between its I/O images and the controller's variables through copy programs, and fails or faults on
// demand.
//
// Built several times with different switches (see tests.cmake):
//   TEST_DRIVER_NAME          the name of level 0 (the driver's name in event-log entries)
//   TEST_DRIVER_NO_OPTIONAL   no SetPlatform and no SetDriverCallbacks
//   TEST_DRIVER_NO_LEVEL_NAME no GetLevelName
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
#include "control/core/driverhost/io_driver_exports.h"
#include "platform/module/exports.h"

#ifndef TEST_DRIVER_NAME
#define TEST_DRIVER_NAME u"Test Driver"
#endif

namespace {

constexpr uint32_t kImageSize = 256;

struct Behaviour {
  int32_t readIO = 0, writeIO = 0, startScan = 0, stopScan = 0, initialize = 0, clearRegistry = 0;
  int32_t registerLevel = 0;    // the result of RegisterLevel
  int32_t registerAt = -1;      // ... for the record with this number only (-1: every record)
  int32_t errorStr = 0;         // non-zero: GetErrorStr answers this and writes nothing
  int32_t fault = 0;            // 1 access violation, 2 C++ exception
  std::string faultIn;          // the export that faults
  uint32_t levels = 3;          // levels EnumDriverLevels announces
  bool trustSizes = false;      // log records by their own size words (the test wrote them)
  uint32_t levelSize[16] = {8, 20, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};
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

// Faults for real, also in sanitizer builds (no check may report the null store before it happens).
__attribute__((no_sanitize("undefined"), noinline)) void MaybeFault(const char* where) {
  if (g_behaviour.faultIn != where) return;
  if (g_behaviour.fault == 1) {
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
  MaybeFault("Initialize");
  if (g_input != nullptr && g_input->Compile() != 1) return 710;
  if (g_output != nullptr && g_output->Compile() != 1) return 711;
  return g_behaviour.initialize;
}

QZ_EXPORT_C int32_t StartScan(uint32_t mode) {
  Log("StartScan " + std::to_string(mode));
  MaybeFault("StartScan");
  return g_behaviour.startScan;
}

QZ_EXPORT_C int32_t StopScan() {
  Log("StopScan");
  MaybeFault("StopScan");
  return g_behaviour.stopScan;
}

QZ_EXPORT_C int32_t ReadIO() {
  Log("ReadIO");
  MaybeFault("ReadIO");
  if (g_input != nullptr) g_input->Execute();
  return g_behaviour.readIO;
}

QZ_EXPORT_C int32_t WriteIO() {
  Log("WriteIO");
  MaybeFault("WriteIO");
  if (g_output != nullptr) g_output->Execute();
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
