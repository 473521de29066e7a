// What the alarm benchmarks share: the alarm manager's host of a panel that is up (history logging on, no
// events, no network), the 6,000-slot history writer's settings, and the scratch panel root that the history
// files go to (its AlarmLoggingSS.xsl an empty file), removed at the end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "hmi/alarms/alarm_history_writer.h"
#include "hmi/alarms/alarm_manager.h"
#include "hmi/tags/tag.h"
#include "platform/panel/panel_root.h"

namespace bench {

class AlarmBenchHost : public hmi::IAlarmHost {
 public:
  explicit AlarmBenchHost(hmi::CTag& logging) : logging_(logging) {}
  uint32_t TicksSinceStart() const override { return 0; }
  bool IsStartupComplete() const override { return true; }
  bool IsPanelNetworkingOn() const override { return false; }
  std::u16string CurrentUserName() const override { return u"op"; }
  bool IsEventLoggingOn() const override { return false; }
  bool IsSystemErrorLoggingOn() const override { return false; }
  hmi::CTag* EventTag() const override { return nullptr; }
  hmi::CTag* SystemErrorTag() const override { return nullptr; }
  hmi::CTag* AlarmPrintingTag() const override { return nullptr; }
  hmi::CTag* AlarmLoggingTag() const override { return &logging_; }
  const hmi::AlarmTextLists& TextLists() const override { return lists_; }
  void StoreEventText(hmi::CTag&, std::u16string_view) override {}
  std::u16string ProjectId() const override { return u"Bench"; }
  platform::WindowId MailOwner() const override { return platform::kNoWindow; }

 private:
  hmi::CTag& logging_;
  hmi::AlarmTextLists lists_;
};

inline hmi::AlarmHistoryConfig AlarmBenchHistoryConfig() {
  hmi::AlarmHistoryConfig config;
  config.slotCount = 6000;
  config.keepDays = 7;
  config.folder = u"\\History\\";
  config.programFolder = u"\\";
  return config;
}

class ScratchAlarmRoot {
 public:
  explicit ScratchAlarmRoot(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(root_ / "History");
    if (std::FILE* sheet = std::fopen((root_ / "AlarmLoggingSS.xsl").c_str(), "wb")) std::fclose(sheet);
    platform::setPanelRoot(root_);
  }
  ~ScratchAlarmRoot() {
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace bench
