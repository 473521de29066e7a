// The range dialog of a historical trend: what a query or an export of the trend's window loads — a day, a
// time range within it (for a data-log query only when "use range" is ticked; a historian query always uses
// it), and for the historian and for exports the name of the historian server or of the collector's
// interface. It only collects and checks the entries; the caller reads them after OK.
//
// OK needs a time in each of the three time controls: one without a time shows "Time not set!" and keeps the
// dialog open, so that no query runs on stale or zero times. An export needs a name (message 40029).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/trends/historical_playback.h"
#include "platform/time/clock.h"

namespace hmi {

inline constexpr int32_t kHistoricalRangeTitle = 18042;
inline constexpr int kHistoricalRangeDate = 1000;
inline constexpr int kHistoricalRangeStart = 1001;
inline constexpr int kHistoricalRangeEnd = 1002;
inline constexpr int kHistoricalRangeUse = 1003;
inline constexpr int kHistoricalRangeName = 1004;
inline constexpr int kHistoricalRangeNameCaption = 1005;
inline constexpr int kHistoricalRangeQueryOnly = 1017;  // disabled for historian queries
inline constexpr uint32_t kHistoricalExportCaption = 40027;
inline constexpr uint32_t kHistoricalExportNameCaption = 40028;
inline constexpr uint32_t kHistoricalExportNameMissing = 40029;
inline constexpr char16_t kTimeNotSet[] = u"Time not set!";

// The export mode of the dialog.
inline constexpr int32_t kRangeForQuery = 0;
inline constexpr int32_t kRangeForExport = 2;

class CHistoricalRangeDialog : public CRuntimeDialog {
 public:
  // `dataSource` 3 (the data log) or 4 (the historian); `exportMode` kRangeForQuery or kRangeForExport.
  CHistoricalRangeDialog(platform::WindowId owner, int32_t dataSource, int32_t exportMode);

  // After OK: the times of the start and end controls, the date, the range flag and the name.
  const platform::SystemTime& Start() const { return start_; }
  const platform::SystemTime& End() const { return end_; }
  const platform::SystemTime& Date() const { return date_; }
  bool GetUseRange() const { return useRange_ != 0; }
  const std::u16string& Name() const { return name_; }
  // The entries as a query of the playback engine (the day, its weekday and the start's hour, the start
  // and end times of day, the range flag).
  void FillQuery(HistoricalQuery* query) const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  void EnableRange(bool enable);

  platform::SystemTime start_{};
  platform::SystemTime end_{};
  platform::SystemTime date_{};
  int32_t useRange_ = 0;
  std::u16string name_;
  int32_t dataSource_;
  int32_t exportMode_;
};

}  // namespace hmi
