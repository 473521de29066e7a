// The data behind a historical trend window in the program: the data-log playback engine
// (historical_playback.h) over a data-log reader of the window's own, and the historian retrieval
// (historian_retrieval.h), put behind the window's IHistoricalTrendData.
//
// Who keeps what:
//   - the window: the data source and the state it shows (1 pages, 2 replay), the range dialog's query,
//     the buttons and the cursor; they are handed to the engine at every call;
//   - the engine: the loaded range, the position, the page index and the replay's step; the window's
//     paging terms (HistoricalPaging) are filled from it after every call;
//   - the store entry: what outlives the window (its playback record, written by both as before, and the
//     retrieved tag names); the replay's place in the retrieved-data file goes into it when the window
//     goes, and every sample keeps its own time (the read-out table's times in a replay too).
// The engine's and the retrieval's errors are returned to the window, which shows them once.
//
// GUI thread only.
#pragma once

#include <deque>
#include <memory>

#include "hmi/trends/historian_retrieval.h"
#include "hmi/trends/historical_playback.h"
#include "hmi/trends/historical_trend_window.h"

namespace hmi {

class CDataLogDatabase;

class CHistoricalTrendData : public IHistoricalTrendData,
                             public IHistoricalPlaybackHost,
                             public IHistorianTrendWindow {
 public:
  // `library`: the historian client library (null: the process's). Without a store entry behind the
  // window the data side fails every operation as the default does.
  explicit CHistoricalTrendData(CHistoricalTrendWnd& window, CHistorianClientLibrary* library = nullptr);
  ~CHistoricalTrendData() override;

  // IHistoricalTrendData.
  int32_t LoadNewestData(CHistoricalTrendWnd& window) override;
  int32_t RestorePlaybackState(CHistoricalTrendWnd& window) override;
  int32_t PrepareRange(CHistoricalTrendWnd& window) override;
  int32_t RetrieveHistorian(CHistoricalTrendWnd& window) override;
  int32_t LoadDataLogPage(CHistoricalTrendWnd& window) override;
  int32_t StepBack(CHistoricalTrendWnd& window) override;
  int32_t StepForward(CHistoricalTrendWnd& window) override;
  int32_t StepHistorianPage(CHistoricalTrendWnd& window, int32_t direction) override;
  int32_t PositionDataLogPens(CHistoricalTrendWnd& window) override;
  int32_t RewindHistorianFile(CHistoricalTrendWnd& window) override;
  int32_t ReloadAfterPenEdit(CHistoricalTrendWnd& window) override;
  int32_t ExportLoggedData(CHistoricalTrendWnd& window) override;
  bool ReplayStep(CHistoricalTrendWnd& window) override;
  int64_t GetLastHistorianTime(CHistoricalTrendWnd& window) override;
  bool OpenCurrentDataLog(CHistoricalTrendWnd& window) override;

  bool HasEngine() const { return engine_ != nullptr; }
  CHistoricalPlayback& Engine() { return *engine_; }

 private:
  // The window's data source, state and query handed to the engine; its error cleared.
  void Begin();
  // The engine's range into the window's paging terms; the error of the call (0 none).
  int32_t End();

  // IHistoricalPlaybackHost: what the window does itself after the call is left to it.
  bool IsShown() const override;
  void ShowError(int32_t) override {}
  void UpdateButtonsForState() override {}
  void LayoutBar() override {}
  void ApplyValueRange() override {}
  bool HasPixelBuffer(size_t pen) const override;
  int32_t ValueToPixel(double) const override { return 0; }
  void SetPixel(size_t, int32_t, int32_t) override {}
  void RestoreDisplay() override {}
  void RestoreReplayButtons() override {}
  void OnReplayEnd() override {}
  bool RunRangeDialog(int32_t, HistoricalQuery*) override { return false; }
  int32_t RetrieveHistorian(int64_t start, int64_t end) override;
  bool LoadHistorianPage(int32_t first, int32_t samples, int32_t names, int32_t requireData) override;
  int32_t HistorianNameCount() const override;
  bool IsRetrievedTag(std::u16string_view name) const override;
  bool ReadHistorianRecord(int32_t* time, float* value) override;
  void TakeHistorianFile(intptr_t file) override;

  // IHistorianTrendWindow.
  HistorianRetrievalRequest HistorianRequest() const override;
  HistoricalTrendDataEntry* HistorianEntry() const override;
  std::vector<std::u16string> HistorianPenTags() const override;
  std::vector<std::u16string>& HistorianRetrievedNames() override;
  bool HistorianReplaying() const override;
  void ClearShownSamples() override;
  void OnHistorianSample(size_t, int32_t, double) override {}
  void SetHistorianError(int32_t error) override { historianError_ = error; }

  CHistoricalTrendWnd& window_;
  std::unique_ptr<CDataLogDatabase> reader_;
  std::unique_ptr<CHistoricalPlayback> engine_;
  CHistorianTrendData historian_;
  // The range of the retrieval asked for (local seconds).
  int64_t retrieveStart_ = 0, retrieveEnd_ = 0;
  int32_t historianError_ = 0;
  bool retrieving_ = false;
  // The replay's records of the step read last, in the order the engine takes them.
  std::deque<HistorianRecord> step_;
};

// The maker of the program's historical trend windows (SetHistoricalTrendDataMaker).
std::unique_ptr<IHistoricalTrendData> MakeHistoricalTrendData(CHistoricalTrendWnd& window);

}  // namespace hmi
