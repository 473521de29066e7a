// What a trend window is to the main window and to the trend data stores: the main window keeps the open
// windows that registered with WMR_REGTREND (WMR_REGHISTTREND for historical windows; lParam the link,
// wParam 1 to register, 0 to unregister), attaches each to its store entry by its key and routes the
// trend commands that scripts send by name (WMR_TRENDCMD, WMR_HISTTRENDCMD) to the window opened last
// whose trend name matches. The store entry tells its attached window after every sampling pass and
// when a clear restarts the trend.
//
// GUI thread only; a window registers while it exists and unregisters before it goes.
#pragma once

#include <cstdint>
#include <string>

namespace hmi {

class ITrendWindowLink {
 public:
  virtual ~ITrendWindowLink() = default;
  // The window's key in its store: the panel's name, "@" (or "_" for stores of version 300 and
  // below) and the trend object's name.
  virtual std::u16string TrendKey() const = 0;
  // The trend object's name (the window's caption): what commands by name are matched with, ignoring
  // case.
  virtual std::u16string TrendName() const = 0;
  // A command by name that the main window does not carry out on the store itself (101 print, 102 the
  // range dialog, 105 the pens, 106 redraw, 108 a new range, 110 pause, 111 continue ...): `text` is
  // what followed the trend's name and its comma, or null.
  virtual void ExecuteTrendCommand(int32_t code, const char16_t* text) = 0;
  // After a sampling pass of the entry; `full`: at least a whole ring was taken at once.
  virtual void OnSamplesAdded(bool full) = 0;
  // The entry was cleared with a restart of its sampling clock (command 104).
  virtual void ClearTrend() = 0;
};

// A historical trend window: the store's playback step asks it these states and has it read samples.
class IHistoricalTrendWindowLink : public ITrendWindowLink {
 public:
  // Historical windows carry out no command by name of their own.
  void ExecuteTrendCommand(int32_t, const char16_t*) override {}
  // The window's data source (1: the main window's current data log, which the playback does not step).
  virtual int32_t DataSource() const = 0;
  // The window's state (2: replaying).
  virtual int32_t PlaybackState() const = 0;
  // The paused flag of the play/pause button.
  virtual bool IsPlaybackPaused() const = 0;
  // The two flags of the rewind/playback button (`which` 0 or 1).
  virtual bool PlaybackFlag(int32_t which) const = 0;
  // The two flags that the window clears whenever it starts loading data (`which` 0 or 1).
  virtual bool EndFlag(int32_t which) const = 0;
  // Reads the next sample of its data source into the entry's pens; the time of day it was logged at
  // (local seconds: the local calendar time counted from 1970 as if it were UTC), which its time label
  // shows.
  virtual int64_t ReadNextSample() = 0;
};

}  // namespace hmi
