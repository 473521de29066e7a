// PID_VEZEV: the PID instruction, a proportional-integral-derivative controller on DINT process values.
//
// Parameters: 0 the control block (DINT array of at least 7 elements: status, gain × 1000, integral rate
// in thousandths of repeats per minute, derivative time in thousandths of a minute, deadband, bias,
// derivative filter time in ms; elements 7 to 9 receive the three terms when the array has them), 1 SP,
// 2 PV, 3 TB (tie-back, followed while the rung is false), 4 CV.
//
// Configuration (96 bytes, 32-bit little-endian fields): 0 flags (bit 0: error = PV - SP), 4 output high
// limit, 8 output low limit, 12 integration upper bound, 16 integration lower bound, 20 sample period in
// ms (unsigned), 36 range high, 40 range low; the rest is the engineering side's.
//
// Work data (40 bytes): 0 flags (bit 0 first calculation pending, bit 1 in deadband, bit 2 the error was
// 0 or more at the last calculation, bit 3 power at the previous execution), 8 integral sum, 16 the
// (filtered) error remembered for the derivative, 24 ms accumulated since the last calculation, 28 the
// #ScanCount of the last accumulation, 32 the last output.
//
// The error and the integral's time-error product are computed in 64 bits: differences of two DINTs and
// products of a long sample period with a large error do not wrap.
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "functionblocks/common/fb_common.h"
#include "platform/module/exports.h"

namespace {

constexpr int32_t kVersion = 2;
constexpr uint32_t kFeatures = 0x447F;
constexpr int32_t kConfigSize = 96;
constexpr int32_t kStateSize = 40;

enum Param : int32_t { kBlock = 0, kSp = 1, kPv = 2, kTb = 3, kCv = 4 };

// Control-block elements.
enum Element : uint32_t {
  kStatus = 0,
  kGain = 1,
  kReset = 2,
  kRate = 3,
  kDeadband = 4,
  kBias = 5,
  kFilter = 6,
  kProportional = 7,
  kIntegral = 8,
  kDerivative = 9,
};

// Status bits.
constexpr int32_t kStatusEnabled = 0x01;
constexpr int32_t kStatusCalculated = 0x02;
constexpr int32_t kStatusDeadband = 0x04;
constexpr int32_t kStatusHigh = 0x08;
constexpr int32_t kStatusLow = 0x10;
constexpr int32_t kStatusHeld = 0x20;

// Work flags.
constexpr uint32_t kFirstPending = 0x1;
constexpr uint32_t kInDeadband = 0x2;
constexpr uint32_t kErrorNonNegative = 0x4;
constexpr uint32_t kPoweredBefore = 0x8;

struct Config {
  uint32_t flags;
  int32_t high;
  int32_t low;
  int32_t integralUpper;
  int32_t integralLower;
  uint32_t periodMs;
  int32_t rangeHigh;
  int32_t rangeLow;
};

Config ReadConfig(const void* bytes) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  Config c{};
  std::memcpy(&c.flags, b + 0, 4);
  std::memcpy(&c.high, b + 4, 4);
  std::memcpy(&c.low, b + 8, 4);
  std::memcpy(&c.integralUpper, b + 12, 4);
  std::memcpy(&c.integralLower, b + 16, 4);
  std::memcpy(&c.periodMs, b + 20, 4);
  std::memcpy(&c.rangeHigh, b + 36, 4);
  std::memcpy(&c.rangeLow, b + 40, 4);
  return c;
}

struct Work {
  uint32_t flags;
  uint32_t reserved;
  double integral;
  double memory;
  uint32_t accumulatedMs;
  uint32_t scanCount;
  int32_t lastOutput;
  uint32_t reserved2;
};
static_assert(sizeof(Work) == kStateSize);
static_assert(offsetof(Work, integral) == 8 && offsetof(Work, memory) == 16 && offsetof(Work, accumulatedMs) == 24 &&
              offsetof(Work, scanCount) == 28 && offsetof(Work, lastOutput) == 32);

// Writes back the fields an execution changes, one by one (the reserved words stay as they are): a copy
// of the whole record would read it back in wide pieces just after its fields were written.
void StoreWork(void* state, const Work& work) {
  auto* b = static_cast<unsigned char*>(state);
  std::memcpy(b + offsetof(Work, flags), &work.flags, sizeof work.flags);
  std::memcpy(b + offsetof(Work, integral), &work.integral, sizeof work.integral);
  std::memcpy(b + offsetof(Work, memory), &work.memory, sizeof work.memory);
  std::memcpy(b + offsetof(Work, accumulatedMs), &work.accumulatedMs, sizeof work.accumulatedMs);
  std::memcpy(b + offsetof(Work, scanCount), &work.scanCount, sizeof work.scanCount);
  std::memcpy(b + offsetof(Work, lastOutput), &work.lastOutput, sizeof work.lastOutput);
}

constexpr cfb::TextEntry kTextEntries[] = {
    {2048, u"PID"},
    {2049, u"PID"},
    {2051, u"SP"},
    {2052, u"PV"},
    {2053, u"TB"},
    {2054, u"CV"},
    {600, u"Control block should be a DINT array with at least 7 elements"},
    {601, u"%s should be a DINT"},
};
constexpr cfb::TextTable kTexts(kTextEntries);

constexpr cfb::ParamSpec kParams[] = {
    {CFB_DIRECTION_IN_OUT, CFB_TYPE_DINT_ARRAY, 2050},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 2051},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 2052},
    {CFB_DIRECTION_INPUT, CFB_TYPE_DINT, 2053},
    {CFB_DIRECTION_OUTPUT, CFB_TYPE_DINT, 2054},
};
constexpr cfb::InstructionSpec kPid{2048, 2049, kConfigSize, kStateSize, kParams};

// Shared by all instances: looked up when an instance is created.
RtVariable* g_scanTime = nullptr;
RtVariable* g_scanCount = nullptr;
int32_t g_platform = 5;

int32_t ReadDInt(RtVariable* variable) {
  int32_t v = 0;
  cfb::TheRuntime().ReadDInt(variable, &v);
  return v;
}

int32_t ReadElement(const CfbOperands* operands, uint32_t element) {
  int32_t v = 0;
  cfb::TheRuntime().ReadElementDInt(cfb::Handle(operands, kBlock), element, &v);
  return v;
}

void WriteElement(const CfbOperands* operands, uint32_t element, int32_t value) {
  cfb::TheRuntime().WriteElementDInt(cfb::Handle(operands, kBlock), element, value);
}

// Elements 7 to 9 exist only in longer control blocks.
bool HasElement(const CfbOperands* operands, uint32_t element) {
  return cfb::CountOf(operands, kBlock) > element;
}

// Traps of division by zero, overflow and underflow masked for one calculation; the calculation's
// pending exceptions are cleared and the caller's trap mask restored at the end. Doubles are computed in
// SSE registers here, whose control and status register holds both, so that is the register saved and
// restored, and the x87 status is cleared (the C library's fenv calls cost more than the rest of a
// calculation). With the traps masked already (the default) MXCSR is written once, to clear the flags,
// and the x87 status only when it holds a flag.
class MaskedTraps {
 public:
#if defined(__x86_64__)
  MaskedTraps() : saved_(_mm_getcsr()) {
    if ((saved_ & kMasks) != kMasks) _mm_setcsr(saved_ | kMasks);
  }
  ~MaskedTraps() {
    _mm_setcsr(saved_ & ~kFlags);
    // The x87 unit's status as well: the C library raises some exceptions there.
    uint16_t x87Status = 0;
    __asm__ volatile("fnstsw %0" : "=a"(x87Status));
    if ((x87Status & kX87Flags) != 0) __asm__ volatile("fnclex");
  }
#else
  MaskedTraps() : saved_(static_cast<unsigned>(fegetexcept() & kMasked)) {
    if (saved_ != 0) fedisableexcept(static_cast<int>(saved_));
  }
  ~MaskedTraps() {
    feclearexcept(FE_ALL_EXCEPT);
    if (saved_ != 0) feenableexcept(static_cast<int>(saved_));
  }
#endif
  MaskedTraps(const MaskedTraps&) = delete;
  MaskedTraps& operator=(const MaskedTraps&) = delete;

 private:
#if defined(__x86_64__)
  // MXCSR: the exception flags (bits 0 to 5) and the masks of division by zero, overflow and underflow.
  static constexpr unsigned kFlags = 0x3F;
  static constexpr unsigned kMasks = 0x0200 | 0x0400 | 0x0800;
  // The x87 status word's exception flags and their summary bit.
  static constexpr uint16_t kX87Flags = 0xBF;
#else
  static constexpr int kMasked = FE_DIVBYZERO | FE_OVERFLOW | FE_UNDERFLOW;
#endif
  unsigned saved_;
};

// One calculation; returns the status bits it sets (from bit 1 up). The runtime's services are called in
// the order of the steps (SP, PV and control-block elements 1 to 6 read; elements 8, 9 and 7 written; TB
// read when tracking; CV written), the arithmetic between them kept together.
int32_t Calculate(int32_t power, const CfbOperands* operands, const Config& config, Work& work) {
  MaskedTraps masked;
  int32_t status = kStatusCalculated;

  const int64_t sp = ReadDInt(cfb::Handle(operands, kSp));
  const int64_t pv = ReadDInt(cfb::Handle(operands, kPv));
  const int32_t gain = ReadElement(operands, kGain);
  const int32_t reset = ReadElement(operands, kReset);
  const int32_t rate = ReadElement(operands, kRate);
  const int32_t deadband = ReadElement(operands, kDeadband);
  const int32_t bias = ReadElement(operands, kBias);
  const int32_t filter = ReadElement(operands, kFilter);

  int64_t error = (config.flags & 1u) != 0 ? pv - sp : sp - pv;
  const bool nonNegative = error >= 0;
  const double kp = gain * 0.001;
  const double ki = reset * (1.0 / 60000000.0) * kp;
  const double kd = rate * 60.0 * kp;

  double integralTerm = 0;
  double derivativeTerm = 0;
  const bool first = (work.flags & kFirstPending) != 0;
  if (first) {
    work.memory = static_cast<double>(error);
    work.flags &= ~kFirstPending;
  } else {
    // Deadband: entered when the error crosses zero inside the band, left when it leaves the band.
    const int64_t magnitude = error < 0 ? -error : error;
    if (magnitude > deadband) {
      work.flags &= ~kInDeadband;
    } else if ((work.flags & kInDeadband) != 0 || nonNegative != ((work.flags & kErrorNonNegative) != 0)) {
      work.flags |= kInDeadband;
      work.memory = 0;
      error = 0;
      status |= kStatusDeadband;
    }

    // Integral, held against windup beyond the integration bounds.
    if (ki == 0) {
      work.integral = 0;
    } else {
      int64_t product = 0;
      const double timeError = __builtin_mul_overflow(static_cast<int64_t>(work.accumulatedMs), error, &product)
                                   ? static_cast<double>(work.accumulatedMs) * static_cast<double>(error)
                                   : static_cast<double>(product);
      const double increment = timeError * ki;
      const int32_t last = work.lastOutput;
      if (last >= config.integralUpper && increment < 0) {
        work.integral += increment;
      } else if (last >= config.integralUpper || last <= config.integralLower) {
        if (last <= config.integralLower && increment > 0) {
          work.integral += increment;
        } else {
          status |= kStatusHeld;
        }
      } else {
        work.integral += increment;
      }
    }
    integralTerm = work.integral;

    // Derivative of the (filtered) error.
    double step = 0;
    if (filter > 0) {
      step = (static_cast<double>(config.periodMs) / filter) * (static_cast<double>(error) - work.memory);
      work.memory += step;
      const double range = static_cast<double>(config.rangeHigh) - static_cast<double>(config.rangeLow);
      if (std::fabs(work.memory) > range) work.memory = work.memory < 0 ? -range : range;
    } else {
      step = static_cast<double>(error) - work.memory;
      work.memory = static_cast<double>(error);
    }
    derivativeTerm = work.accumulatedMs != 0 ? kd * step / work.accumulatedMs : 0.0;
  }
  const double proportional = static_cast<double>(error) * kp;
  const double output = proportional + integralTerm + derivativeTerm + bias;

  // The terms into the control block where it has room for them (0 for the integral and derivative
  // terms at the first calculation).
  if (HasElement(operands, kIntegral)) WriteElement(operands, kIntegral, cfb::TruncToDInt(integralTerm));
  if (HasElement(operands, kDerivative))
    WriteElement(operands, kDerivative, cfb::TruncToDInt(derivativeTerm));
  if (HasElement(operands, kProportional)) WriteElement(operands, kProportional, cfb::TruncToDInt(proportional));

  int32_t cv = 0;
  if (power != 0) {
    if (output > config.high) {
      cv = config.high;
      status |= kStatusHigh;
    } else if (output < config.low) {
      cv = config.low;
      status |= kStatusLow;
    } else {
      cv = cfb::TruncToDInt(output);
    }
  } else {
    // Tracking: the output follows the tie-back value, and the integral moves so that the output
    // continues from there when the rung turns true.
    cv = ReadDInt(cfb::Handle(operands, kTb));
    status &= ~(kStatusDeadband | kStatusHigh | kStatusLow | kStatusHeld);
    if (cv > config.high) {
      cv = config.high;
      status |= kStatusHigh;
    } else if (cv < config.low) {
      cv = config.low;
      status |= kStatusLow;
    }
    if (ki != 0) {
      double target = cv;
      if (cv <= config.low) {
        target = static_cast<double>(cv) + 1;
      } else if (cv >= config.high) {
        target = static_cast<double>(cv) - 1;
      }
      work.integral += target - output;
    }
  }
  cfb::WriteDIntOperand(cfb::TheRuntime(), operands, kCv, cv);
  work.lastOutput = cv;
  if (nonNegative) {
    work.flags |= kErrorNonNegative;
  } else {
    work.flags &= ~kErrorNonNegative;
  }
  work.accumulatedMs = 0;
  return status;
}

}  // namespace

QZ_EXPORT_C uint32_t GetFeatureSet() { return kFeatures; }

QZ_EXPORT_C int32_t GetNumInstructions() { return 1; }

QZ_EXPORT_C void SetupCallbacks(const RuntimeCallbacks* table, uint32_t guard) {
  cfb::TheRuntime().Setup(table, guard, cfb::TableRule::kExactly40);
}

QZ_EXPORT_C int32_t GetCFBVersion(uint32_t* guard) { return cfb::TheRuntime().Version(guard, kVersion); }

QZ_EXPORT_C int32_t GetInstrDetail(int32_t index, InstrDetail* detail) {
  if (detail != nullptr) cfb::FillInstrDetail(kPid, kTexts, detail);
  return 0;
}

QZ_EXPORT_C int32_t GetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  cfb::FillParamDetails(kPid, kTexts, count, details);
  return 0;
}

QZ_EXPORT_C int32_t isValid(int32_t index, CfbValidationBlock* block) {
  if (block == nullptr || block->parameters == nullptr) return 0;
  cfb::LastError& error = cfb::TheLastError();
  if (cfb::TypeOf(block, kBlock) != CFB_TYPE_DINT_ARRAY || cfb::CountOf(block, kBlock) <= 6) {
    return error.Set(600, kTexts.Find(600));
  }
  for (int32_t p = kSp; p <= kCv; ++p) {
    if (cfb::TypeOf(block, p) != CFB_TYPE_DINT) return error.Set(601, kTexts.Find(601), kTexts.Find(2050 + p));
  }
  return 0;
}

QZ_EXPORT_C int32_t GetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t size) {
  return cfb::TheLastError().CopyTo(code, buffer, size, -1);
}

QZ_EXPORT_C int32_t InstructionState(int32_t index, int32_t state, CfbOperands* operands) {
  const cfb::Runtime& runtime = cfb::TheRuntime();
  if (state == CFB_STATE_CREATED) {
    g_scanTime = runtime.Find(CFB_TYPE_DINT, u"#ScanTime");
    g_scanCount = runtime.Find(CFB_TYPE_DINT, u"#ScanCount");
  } else if (state == CFB_STATE_STARTED && operands != nullptr && operands->state != nullptr &&
             operands->config != nullptr) {
    const Config config = ReadConfig(operands->config);
    Work work;
    std::memcpy(&work, operands->state, sizeof work);
    work.flags = (work.flags & ~(kInDeadband | kPoweredBefore)) | kFirstPending;
    work.integral = 0;
    work.accumulatedMs = config.periodMs;
    work.scanCount = static_cast<uint32_t>(ReadDInt(g_scanCount));
    std::memcpy(operands->state, &work, sizeof work);
  }
  return 0;
}

QZ_EXPORT_C int32_t SetPlatform(int32_t, int32_t platform) {
  g_platform = platform;
  return cfb::InList(platform, {0, 6, 10, 11}) ? 0 : 1;
}

QZ_EXPORT_C int32_t ExecutePID(int32_t power, CfbOperands* operands) {
  if (operands == nullptr || operands->state == nullptr || operands->config == nullptr) return 0;
  const Config config = ReadConfig(operands->config);
  Work work;
  std::memcpy(&work, operands->state, sizeof work);

  // Time is added at most once per scan.
  const uint32_t count = static_cast<uint32_t>(ReadDInt(g_scanCount));
  if (count != work.scanCount) {
    work.accumulatedMs += static_cast<uint32_t>(ReadDInt(g_scanTime));
    work.scanCount = count;
  }

  // A calculation each sample period, and one closing calculation when the rung turns false. A
  // calculation rebuilds the status word; without one the control program's bits stay (the word is read
  // only then: the read has no effect of its own).
  int32_t status = 0;
  if (work.accumulatedMs >= config.periodMs || (power == 0 && (work.flags & kPoweredBefore) != 0)) {
    status = Calculate(power, operands, config, work);
  } else {
    status = ReadElement(operands, kStatus) & ~(kStatusEnabled | kStatusCalculated);
  }

  if (power != 0) status |= kStatusEnabled;
  WriteElement(operands, kStatus, status);
  if (power != 0) {
    work.flags |= kPoweredBefore;
  } else {
    work.flags &= ~kPoweredBefore;
  }
  StoreWork(operands->state, work);
  return power;
}

QZ_EXPORT_ORDINALS({99, "GetFeatureSet"}, {100, "GetNumInstructions"}, {101, "SetupCallbacks"},
                   {102, "GetCFBVersion"}, {103, "GetInstrDetail"}, {104, "GetParamDetail"}, {105, "isValid"},
                   {106, "GetErrorString"}, {110, "InstructionState"}, {114, "SetPlatform"}, {132, "ExecutePID"})
