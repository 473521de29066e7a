// The main window's system tags: the '#' system tags and the restart watchdog (hmi/system_tags/system_tags.h),
// the profiler (hmi/system_tags/profiler.h) and the project and network system tags "#ProjectPath",
// "#ComputerName" and "#IPAddress".
//
// The module serves the system-tag and profiler groups of the run-time services when the main window's
// services hand in none. The system-tags object comes with the start-up step that creates the system tags;
// until then each forwarder does nothing (or answers false).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/app/main_frame_module.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/services/system_tag_services.h"
#include "hmi/system_tags/profiler.h"
#include "hmi/system_tags/system_tags.h"

namespace hmi {

class SystemTagsModule : public FrameModule, public ISystemTagHost {
 public:
  static constexpr size_t kHostNameBytes = 65;  // 64 characters and the terminating zero

  std::string_view ModuleName() const override { return "system tags"; }
  // The profiler is made with the main window and reset once there.
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override { DeleteSystemTags(); }

  // Binds the system tags of the main window's tag database (none without one).
  void CreateSystemTags(CMainFrame& frame);
  void DeleteSystemTags() { systemTags.reset(); }

  bool IsAlarmLoggingOn() { return systemTags && systemTags->IsAlarmLoggingOn(); }
  bool IsDataLoggingOn() const { return systemTags && systemTags->IsDataLoggingOn(); }
  bool IsAlarmPrintingOn() const { return systemTags && systemTags->IsAlarmPrintingOn(); }
  void ResetIdleTime() {
    if (systemTags) systemTags->ResetIdleTime();
  }
  void SetAccessLevelTag(int32_t level) {
    if (systemTags) systemTags->SetAccessLevel(level);
  }
  void SetAlarmPrinting(bool on) {
    if (systemTags) systemTags->SetAlarmPrinting(on ? 1 : 0);
  }
  void SetLogicRunning(bool running) {
    if (systemTags) systemTags->SetLogicRunning(running ? 1 : 0);
  }
  void SetCurrentLanguage(std::u16string_view fileName) {
    if (systemTags) systemTags->SetCurrentLanguage(fileName);
  }
  // The clock tags when the report read a new calendar second (the first reading included).
  void UpdateClockTags(const ClockReport& report);
  // The drivers' counts (ProfilerDriverStatistics) into the profiler, then the statistics tags.
  void UpdateStatisticsTags();
  // Restarts the profiler's period and the drivers' counts.
  void ResetProfiler();
  void UpdatePowerStatusTags() {
    if (systemTags) systemTags->UpdatePowerStatus();
  }
  void UpdateUserLed() {
    if (systemTags) systemTags->UpdateUserLed();
  }
  void UpdateRestartWatchdog();

  // "#ProjectPath", "#ComputerName" and then "#IPAddress" (the start-up, once).
  void SetProjectSystemTags(CMainFrame& frame);
  // "#IPAddress" from the host's addresses, the one preferred by the panel's network address text; true
  // when the tag exists and the host's addresses could be read.
  bool SetIPAddressTag(CMainFrame& frame);

  // What the system tags write through: the main window's immediate writes and messages.
  void WriteAnalogNow(int32_t tagId, int32_t fieldCode, double value) override;
  void WriteDiscreteNow(int32_t tagId, int32_t fieldCode, int32_t value) override;
  void WriteTextNow(int32_t tagId, int32_t fieldCode, const char16_t* text) override;
  platform::LResult SendToMainWindow(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
  bool HasAlarmHistory() const override;

  std::unique_ptr<SystemTags> systemTags;
  CProfiler profiler;
  RestartWatchdog watchdog;
  std::array<char, kHostNameBytes> hostName{};

 private:
  CMainFrame* frame_ = nullptr;
};

}  // namespace hmi
