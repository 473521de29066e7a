// The trend data stores: the sample history of every trend of the project, loaded at start-up and kept
// until shutdown whether a trend is on screen or not. CTrendDataStore holds the real-time trends of
// GlobalTrendData.txt, CHistoricalTrendDataStore the historical trends of GlobalHistoricalTrendData.txt
// (each also read in its binary form). An entry maps a trend's key ("PANEL@OBJECT", upper-cased) to its
// pens with their compiled expressions, one ring of samples per pen, the sample period and the ring of
// time labels of the time axis.
//
// Real-time entries sample by themselves: a periodic entry subscribes to the shared sampling timers
// (trend_timers.h) as it is loaded, and on each timer message the main window has the store sample every
// entry of that timer (OnTrendTimer). A pass takes one sample per whole period since the last accounted
// tick and carries the rest of the time over; after a stall the missed samples are all taken at once
// with the current values. Trend windows attach to their entry by key and draw from its rings:
//   - the ring: `count` samples (at most `bufferSize`); `writeIndex` is where the next one goes and,
//     once the ring is full, `oldestIndex` the oldest one: sample k (0 oldest) of pen p is
//     pens[p]->samples[(oldestIndex + k) % bufferSize];
//   - the labels: labels[0 .. timeDivisions] (oldest first) name the times of the grid's label lines; a
//     new one comes every `samplesPerLabel` samples and `labelCounter` counts the samples since;
//   - scaled pens are already mapped from their pen range onto the entry's low .. high.
// Historical entries advance only while their window plays data back.
//
// Everything runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/expressions/expression.h"
#include "hmi/trends/historical_playback_record.h"
#include "hmi/trends/trend_timers.h"
#include "hmi/trends/trend_window_link.h"
#include "platform/window/window.h"

namespace hmi {

class CProjectFile;
class CTag;
class CTagDatabase;

inline constexpr std::u16string_view kTrendDataFileName = u"GlobalTrendData.txt";
inline constexpr std::u16string_view kHistoricalTrendDataFileName = u"GlobalHistoricalTrendData.txt";

inline constexpr int32_t kTrendInitialPeriodMs = 1000;
inline constexpr int32_t kTrendMaxPeriodMs = 30000;
inline constexpr size_t kTrendLabelCount = 20;
inline constexpr int32_t kTrendMaxTimeDivisions = 19;
// The most samples a pen's ring holds, and the most pens of a trend, that a store file may ask for.
inline constexpr int32_t kTrendMaxBufferSize = 65536;
inline constexpr int32_t kTrendMaxPens = 10;
// The text of a store file that cannot be read whole (the lines of its problems).
inline constexpr uint32_t kTextTrendDataDamaged = 11722;

// The form of the time labels: 0 "hh:mm:ss", 1 "mm:ss", 2 "ss", 3 the panel's time form, which is
// "h:mm:ss" on the 24-hour clock, the hour without a leading zero; any other: empty.
std::u16string FormatTrendLabel(int32_t format, int32_t hour, int32_t minute, int32_t second);

struct TrendDataEntry;
// Counts one sample towards the entry's time labels: every samplesPerLabel samples the labels move one
// place towards the oldest and the newest names the time of day of `labelTime` (seconds).
void CountTrendLabel(TrendDataEntry& entry, int64_t labelTime);

// Where the stores read the time: the milliseconds since start of the sampling clock and the local
// calendar time in whole seconds. Null members read the platform clock (its tick, its wall clock in the
// panel's zone).
struct TrendClock {
  std::function<uint32_t()> ticks;
  std::function<int64_t()> localSeconds;
  uint32_t Ticks() const;
  int64_t LocalSeconds() const;
};

struct TrendDataPen {
  virtual ~TrendDataPen() = default;
  // Made only when the expression compiled: a pen without samples is never sampled or drawn.
  std::vector<double> samples;
  CExpression expression;
  int32_t scale = 0;
  double penLow = 0.0;
  double penHigh = 0.0;
  // The tag named by the expression text when it has raw scaling (a scaled pen then samples its raw
  // value); found as the pen is loaded.
  CTag* rawTag = nullptr;
  bool HasSamples() const { return !samples.empty(); }
};

struct HistoricalTrendDataPen : TrendDataPen {
  int32_t reserved = 0;
  // The retrieval's int per sample, made with the samples.
  std::vector<int32_t> sampleTimes;
};

// Gives the pen `size` samples, all 0 (a historical pen's all NaN, no sample, and its times 0); 0 frees
// them: the pen is then neither sampled nor drawn.
void SetPenSamples(TrendDataPen& pen, int32_t size);
// A scaled pen whose expression compiled and names a tag with raw scaling samples that tag's raw value;
// any other pen none.
void BindRawTag(TrendDataPen& pen, CTagDatabase* tags, bool compiled);

struct TrendDataEntry {
  virtual ~TrendDataEntry() = default;
  std::u16string key;  // upper-cased
  int32_t period = kTrendInitialPeriodMs;
  uint32_t timerNumber = 0;  // 1000 + slot of its timer; 0: none
  std::vector<std::unique_ptr<TrendDataPen>> pens;
  int32_t writeIndex = 0;
  int32_t count = 0;
  ITrendWindowLink* window = nullptr;
  int32_t windowAttached = 0;
  int32_t bufferSize = 0;
  int32_t triggerMode = 0;  // non-zero: one sample per trigger, never on a timer
  uint32_t lastSampleTick = 0;
  int32_t oldestIndex = 0;
  std::array<std::u16string, kTrendLabelCount> labels;  // empty: none
  int32_t labelFormat = 0;
  int32_t labelCounter = 0;
  int32_t samplesPerLabel = 0;
  int16_t timeDivisions = 0;
  int16_t id = 0;  // the key of its timer subscription
  double low = 0.0;
  double high = 100.0;

  // The sample `k` samples after the oldest one of pen `pen` (no range checks: k < count).
  double Sample(size_t pen, int32_t k) const {
    return pens[pen]->samples[static_cast<size_t>((oldestIndex + k) % bufferSize)];
  }
  // The part of the key after its first "@" (all of it without one).
  std::u16string_view ShortName() const;
};

struct HistoricalTrendDataEntry : TrendDataEntry {
  int32_t dataSource = -1;  // of the last load; -1: none
  uint8_t flag = 0;         // the entry record's last field, 1 when it was not 0
  int64_t startTime = 0;
  int64_t endTime = 0;
  // Two states of the window's playback (the historical window and the retrieval keep them).
  int32_t playbackState1 = 1;
  int32_t playbackState2 = 0;
  std::map<int16_t, int32_t> keyedValues;
  // The saved playback state: its option bits (3: the playback bar and the time labels shown) and the
  // cursor colour (COLORREF, red).
  uint32_t playbackOptions = 3;
  uint32_t cursorColor = 0x000000FF;
  HistoricalPlaybackRecord playback;
  // The tag names of the last historian retrieval (without their interface prefix).
  std::vector<std::u16string> retrievedNames;
  IHistoricalTrendWindowLink* HistoricalWindow() const;
};

class CTrendDataStore {
 public:
  CTrendDataStore(CTagDatabase* database, TrendClock clock = {});
  virtual ~CTrendDataStore();
  CTrendDataStore(const CTrendDataStore&) = delete;
  CTrendDataStore& operator=(const CTrendDataStore&) = delete;

  TrendKind Kind() const { return kind_; }
  std::u16string_view FileName() const;

  // Reads the store's file of the project folder (the text form, else the binary one) into the store,
  // subscribing every periodic entry with `window` (the main window) to the shared timers. A missing file
  // leaves the store empty. What the file holds that cannot be taken is listed in Problems().
  void LoadStore(platform::WindowId window);
  // The same from an opened file.
  void LoadStore(CProjectFile& file, platform::WindowId window);
  // One line per problem of the last load (file, place, field, value, what was done); empty when none.
  std::u16string Problems() const;

  // The entry whose key equals the upper-cased `name` (upper-cased in place), or null.
  TrendDataEntry* FindEntry(std::u16string& name) const;
  // The first entry in the map's order whose short name equals `upperName` ignoring case: the part
  // after the first "@" of the key, or, in a real-time store of version 300 and below, the key's last
  // characters of that length.
  TrendDataEntry* FindEntryByShortName(std::u16string_view upperName) const;
  int32_t AttachWindow(std::u16string name, ITrendWindowLink* window);
  int32_t DetachWindow(std::u16string name);
  // Stores the period and moves the entry to the timer of the new period (none in trigger mode).
  void SetEntryPeriod(TrendDataEntry& entry, platform::WindowId window, int32_t periodMs);
  // Empties the ring; `restart` also restarts the sampling clock and clears the attached window.
  virtual void ClearEntry(TrendDataEntry& entry, bool restart);
  // One sampling pass (a historical store advances its playback instead); returns 1.
  virtual int32_t SampleEntry(TrendDataEntry& entry);
  // Every entry of the timer number samples (advances), in the map's order.
  void OnTrendTimer(uint32_t timerNumber);

  // The version of the file read last by a store of this kind (0 before any).
  static int32_t FileVersion(TrendKind kind);

  const std::vector<std::unique_ptr<TrendDataEntry>>& Entries() const { return entries_; }
  CTagDatabase* Database() const { return database_; }
  const TrendClock& Clock() const { return clock_; }

 protected:
  CTrendDataStore(TrendKind kind, CTagDatabase* database, TrendClock clock);
  // The ring steps of a pass: advance after a sample; a time label every samplesPerLabel samples.
  static void AdvanceRing(TrendDataEntry& entry);
  void CountLabel(TrendDataEntry& entry, int64_t labelTime);
  // The number of whole periods since the last accounted tick (1 in trigger mode).
  uint32_t DueSamples(const TrendDataEntry& entry, uint32_t now) const;
  static void TellWindow(TrendDataEntry& entry, bool full);
  virtual std::unique_ptr<TrendDataEntry> MakeEntry() const;
  virtual std::unique_ptr<TrendDataPen> MakePen() const;

 private:
  void Unsubscribe(TrendDataEntry& entry);

  TrendKind kind_;
  CTagDatabase* database_;
  TrendClock clock_;
  platform::WindowId window_ = platform::kNoWindow;
  std::vector<std::unique_ptr<TrendDataEntry>> entries_;  // in the order they were first loaded
  std::map<std::u16string, size_t> index_;                // key -> position in entries_
  std::vector<std::u16string> problems_;
};

class CHistoricalTrendDataStore : public CTrendDataStore {
 public:
  CHistoricalTrendDataStore(CTagDatabase* database, TrendClock clock = {});
  void ClearEntry(TrendDataEntry& entry, bool restart) override;
  // The playback step (AdvanceEntry): while the attached window replays, reads and adds its samples.
  int32_t SampleEntry(TrendDataEntry& entry) override;
  int32_t reserved = 0;

 protected:
  std::unique_ptr<TrendDataEntry> MakeEntry() const override;
  std::unique_ptr<TrendDataPen> MakePen() const override;
};

}  // namespace hmi
