// The trends of the main window: the two trend data stores (real-time and historical, hmi/trends), the
// lists of the open trend windows and the trend messages.
//
//   - WMR_REGTREND / WMR_REGHISTTREND (wParam 1 register, 0 unregister; lParam the window's
//     ITrendWindowLink, or IHistoricalTrendWindowLink): a registered window goes to the head of its list
//     (the list runs from the window opened last) and is attached to its store entry by its key;
//   - WMR_TRENDCMD / WMR_HISTTRENDCMD (wParam the command, lParam the text: the trend's name, optionally a
//     comma and an argument): by the entry of that short name, 103 and 107 set its sample period (107 with
//     the seconds as argument, 103 without one opens the value dialog), 104 clears it and restarts its
//     clock, 109 samples it once; every other command goes to the window opened last whose trend name
//     matches (ignoring case); the text is cut to 199 characters;
//   - WMR_TRENDSTORE / WMR_HISTTRENDSTORE (wParam the timer number 1000 + slot): every entry of that
//     timer samples (the historical ones advance their playback).
// Every handler returns 0. The historical store exists only on platform levels other than 0 and 1; there
// the historical messages find no store.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string_view>

#include "hmi/app/main_frame_module.h"
#include "hmi/trends/trend_data_store.h"

namespace hmi {

// The trend command's text is copied into this many characters, its terminator included.
inline constexpr size_t kTrendCommandTextChars = 200;
// The commands that the main window carries out on the store entry.
inline constexpr int32_t kTrendCmdPeriodDialog = 103;
inline constexpr int32_t kTrendCmdClear = 104;
inline constexpr int32_t kTrendCmdSetPeriod = 107;
inline constexpr int32_t kTrendCmdTrigger = 109;
// The limits of a sample period in seconds.
inline constexpr double kTrendMinPeriodSeconds = 0.1;
inline constexpr double kTrendMaxPeriodSeconds = 30.0;

class TrendModule : public FrameModule {
 public:
  TrendModule() : TrendModule(TrendKind::kRealTime) {}
  std::string_view ModuleName() const override {
    return kind_ == TrendKind::kHistorical ? "historical trends" : "trends";
  }
  void CleanUp(CMainFrame& frame) override { DeleteStore(); }
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // The start-up step: makes the store over the tag database when there is none and loads its file; a
  // file that cannot be read whole is shown (text 11722) and logged.
  void CreateStore(CMainFrame& frame);
  // Frees the window list (not the windows) and the store.
  void DeleteStore();

  // Handlers (public for the tests).
  platform::LResult OnTrendCommand(CMainFrame& frame, platform::WParam command, const char16_t* text);
  platform::LResult OnRegisterWindow(platform::WParam flag, ITrendWindowLink* window);
  platform::LResult OnTimer(platform::WParam timerNumber);

  TrendKind Kind() const { return kind_; }

  // The open windows, the one registered last first.
  std::list<ITrendWindowLink*> windows;
  std::unique_ptr<CTrendDataStore> store;
  // While the period dialog of this store kind is open.
  int32_t periodDialogOpen = 0;

 protected:
  explicit TrendModule(TrendKind kind) : kind_(kind) {}

 private:
  void SetPeriod(CMainFrame& frame, TrendDataEntry& entry, const char16_t* argument);

  TrendKind kind_;
};

class HistoricalTrendModule : public TrendModule {
 public:
  HistoricalTrendModule() : TrendModule(TrendKind::kHistorical) {}
  void Clear() { DeleteStore(); }
};

}  // namespace hmi
