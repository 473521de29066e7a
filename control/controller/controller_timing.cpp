// The controller's timing statistics and the scan watchdog.
//
// Scan and logic times keep a running maximum (in two internal cells of the
// variable database) and a 64-sample average rounded half up. The effective
// target scan period, which the main loop sleeps to, follows #TargetScan
// unless the logic needs more than its share of the period (#PercentAlloc,
// or 40 % without it); with #PercentAlloc it follows the logic time alone.
#include <algorithm>

#include "control/base/event_log.h"
#include "control/controller/controller.h"
#include "control/variables/array_variables.h"
#include "control/variables/performance_variables.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"

namespace control {
namespace {

constexpr int32_t kTargetScanMin = 2;
constexpr int32_t kTargetScanMax = 5000;
constexpr int32_t kPercentAllocMax = 50;
constexpr uint32_t kComputedPeriodMin = 2;
constexpr uint32_t kComputedPeriodMax = 32867;
constexpr uint32_t kAverageSamples = 64;

// sum / 64, plus 1 when the remainder is 32 or more.
int32_t Average(uint32_t sum) {
  return static_cast<int32_t>(sum / kAverageSamples + (sum % kAverageSamples >= kAverageSamples / 2 ? 1 : 0));
}

}  // namespace

void Controller::ResetScanStatistics() {
  const int32_t target = std::clamp(GetSystemDInt(SystemRow::kTargetScan), kTargetScanMin, kTargetScanMax);
  SetSystemDInt(SystemRow::kTargetScan, target);
  effectiveTargetScan_ = static_cast<uint32_t>(target);

  SetSystemDInt(SystemRow::kLogicTime, 0);
  SetSystemDInt(SystemRow::kAvgLogicTime, 0);
  SetSystemDInt(SystemRow::kScanTime, 0);
  SetSystemDInt(SystemRow::kAvgScanTime, 0);
  {
    VariableLockGuard lock;
    database_->LargestLogicTime().SetValue(0);
    database_->LargestScanTime().SetValue(0);
  }
  logicSum_ = logicCount_ = 0;
  scanSum_ = scanCount_ = 0;
  lastTargetScan_ = 0;
  lastPercentAlloc_ = 0;
  computedPeriod_ = 0;

  if (startMode_ == 0) {
    SetSystemBool(SystemRow::kIOFault, false);
    io_->ClearDriverStatus();
    VariableLockGuard lock;
    if (Variable* status = SystemVariable(SystemRow::kIOStatus)) {
      for (uint32_t i = 0; i < status->GetElementCount(); ++i) {
        Variable* element = status->GetElement(i);
        if (element != nullptr && element->GetType() == VarType::kDInt) static_cast<DIntVariable*>(element)->SetValue(0);
      }
    }
    for (int32_t row = SystemRow::kIOStatusText9; row <= SystemRow::kIOStatusText0; ++row) {
      if (Variable* text = SystemVariable(row)) text->ResetValue();
    }
  }
}

void Controller::UpdateScanTimes(uint32_t ms) {
  SetSystemDInt(SystemRow::kScanTime, static_cast<int32_t>(ms));
  {
    VariableLockGuard lock;
    DIntVariable& largest = database_->LargestScanTime();
    if (static_cast<int32_t>(ms) > largest.GetValue()) largest.SetValue(static_cast<int32_t>(ms));
  }
  scanSum_ += ms;
  if (++scanCount_ >= kAverageSamples) {
    SetSystemDInt(SystemRow::kAvgScanTime, Average(scanSum_));
    scanSum_ = scanCount_ = 0;
  }
}

void Controller::UpdateLogicTimes(uint32_t ms, uint32_t mode, uint32_t alternative) {
  const int32_t time = static_cast<int32_t>(ms);
  SetSystemDInt(SystemRow::kLogicTime, time);
  {
    VariableLockGuard lock;
    DIntVariable& largest = database_->LargestLogicTime();
    DIntVariable* kovMax = GetPerformanceDInt(*database_, kKovMaxLogicTime);
    if (time > largest.GetValue()) {
      largest.SetValue(time);
      if (kovMax != nullptr) kovMax->SetValue(mode != 1 ? time : static_cast<int32_t>(alternative));
    } else if (mode == 1 && kovMax != nullptr && static_cast<int32_t>(alternative) > kovMax->GetValue()) {
      kovMax->SetValue(static_cast<int32_t>(alternative));
    }
  }
  logicSum_ += ms;
  ++logicCount_;

  const int32_t percentAlloc = GetSystemDInt(SystemRow::kPercentAlloc);
  int32_t target = GetSystemDInt(SystemRow::kTargetScan);
  if (target != lastTargetScan_ && percentAlloc == 0) {
    target = std::clamp(target, kTargetScanMin, kTargetScanMax);
    SetSystemDInt(SystemRow::kTargetScan, target);
    if (computedPeriod_ <= static_cast<uint32_t>(target)) {
      effectiveTargetScan_ = static_cast<uint32_t>(target);
      database_->ClearStatusBits(0x40);
    } else {
      effectiveTargetScan_ = computedPeriod_;
      database_->SetStatusBits(0x4040);
    }
    lastTargetScan_ = target;
  }
  if (percentAlloc != lastPercentAlloc_) {
    const int32_t clamped = std::clamp(percentAlloc, 0, kPercentAllocMax);
    SetSystemDInt(SystemRow::kPercentAlloc, clamped);
    lastPercentAlloc_ = clamped;
  }

  if (logicCount_ >= kAverageSamples) {
    SetSystemDInt(SystemRow::kAvgLogicTime, Average(logicSum_));
    const int32_t percent = GetSystemDInt(SystemRow::kPercentAlloc);
    const uint32_t p = percent != 0 ? static_cast<uint32_t>(percent) : defaultPercent_;
    const uint32_t product = logicSum_ * 100u;  // a 32-bit product, as the period was always computed
    const double period = static_cast<double>(product) / (static_cast<double>(kAverageSamples) * p);
    computedPeriod_ = std::clamp(static_cast<uint32_t>(period), kComputedPeriodMin, kComputedPeriodMax);
    if (percent == 0) {
      const int32_t targetNow = GetSystemDInt(SystemRow::kTargetScan);
      const uint32_t t = targetNow > 0 ? static_cast<uint32_t>(targetNow) : 0u;
      effectiveTargetScan_ = std::max(computedPeriod_, t);
      if (computedPeriod_ <= t) {
        database_->ClearStatusBits(0x40);
      } else {
        database_->SetStatusBits(0x4040);
      }
    } else {
      effectiveTargetScan_ = computedPeriod_;
    }
    logicSum_ = logicCount_ = 0;
  }
}

void Controller::BuildVersionWord() {
  SetSystemDInt(SystemRow::kVersion, static_cast<int32_t>(kControllerVersionWord));
}

// ---- The scan watchdog ---------------------------------------------------------------------------------

void Controller::ScanWatchdogTimer() {
  // Both words are single aligned cells written only by the main thread; the
  // watchdog reads them without the value lock so that a stuck scan holding
  // the lock cannot hold the watchdog up too.
  Variable* scanCount = SystemVariable(SystemRow::kScanCount);
  Variable* watchdogTime = SystemVariable(SystemRow::kWatchdogTime);
  if (scanCount == nullptr || watchdogTime == nullptr) return;
  const int32_t count = DIntVariable::GetRaw(scanCount);
  if (count == lastScanCount_.load(std::memory_order_relaxed)) {
    const int32_t elapsed = static_cast<int32_t>(Now() - passStart_.load(std::memory_order_relaxed));
    if (elapsed > DIntVariable::GetRaw(watchdogTime)) ScanWatchdogFlag().store(1);
  }
  lastScanCount_.store(count, std::memory_order_relaxed);
}

void Controller::StartScanWatchdog() {
  ScanWatchdogFlag().store(0);
  lastScanCount_.store(-1, std::memory_order_relaxed);
  SetPeriodicTimerStep([this] { ScanWatchdogTimer(); });
  const int32_t ms = GetSystemDInt(SystemRow::kWatchdogTime);
  if (ms > 0) timer_.StartPeriodicTimer(static_cast<uint32_t>(ms));
}

void Controller::UpdateScanWatchdog(int32_t ms) {
  // The period is kept in microseconds in 32 bits: a longer time is the longest period, so that it
  // compares equal on the next scan instead of restarting the timer every scan.
  constexpr uint32_t kLongestMs = UINT32_MAX / 1000u;
  const uint32_t period = ms > 0 ? std::min(static_cast<uint32_t>(ms), kLongestMs) : 0u;
  if (period * 1000u == GetPeriodicTimerPeriodUs()) return;
  timer_.StopPeriodicTimer();
  SetPeriodicTimerStep([this] { ScanWatchdogTimer(); });
  // A period of 0 is only recorded.
  timer_.StartPeriodicTimer(period);
}

void Controller::StopSolver() {
  if (io_->StopDrivers() != 0) {
    EnterIoFault();
    return;
  }
  timer_.StopPeriodicTimer();
}

namespace {

void ReportWatchdogFault(Controller& c) {
  c.Log().ReportError(kModuleRunFileLoading, __LINE__, u"Scan time has exceeded watchdog time");
  c.SetSystemDInt(SystemRow::kFaultCode, 7);
  c.SetSystemDInt(SystemRow::kFaultRung, 0);
  c.SetSystemDInt(SystemRow::kFaultBlockId, 0);
  c.SetSystemDInt(SystemRow::kFaultBlockOffset, 0);
  c.SetSystemDInt(SystemRow::kFaultVarId, 0);
}

}  // namespace

bool Controller::TestScanWatchdog() {
  if (!WatchdogExpired()) return false;
  ReportWatchdogFault(*this);
  EnterStopping(StateId::kMajorFault, 0);
  return true;
}

bool Controller::TestScanWatchdogWhileStopping() {
  if (!WatchdogExpired()) return false;
  ReportWatchdogFault(*this);
  SetStopOutcome(GetState(StateId::kMajorFault));
  return true;
}

}  // namespace control
