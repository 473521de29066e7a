// Values of a historical trend from the historian server: the retrieval behind a progress dialog, the
// file of retrieved values and the pages a trend window shows of it.
//
// A historical trend window (data source 4) owns one CHistorianTrendData and implements
// IHistorianTrendWindow for it. Retrieve() runs the progress dialog CHistorianQueryDialog (template 117),
// whose worker thread loads the historian client library (historian_library.h), connects to the server
// that the window names, asks for the window's pens over the chosen range at one value per second and
// writes what comes back into the retrieved-data file of the history folder (historian_data_file.h).
// When the worker has reported, the dialog takes its tag names over into the window and loads the first
// page; the window's later pages, the replay and the rewind read the same file.
//
// Threads. The worker works on a copy of what it needs (HistorianRetrievalRequest) and touches nothing
// of the window: the outcome is taken over on the GUI thread after it has ended. While it runs it is the
// process's historian retrieval worker (hmi/panels/panel_window_commands.h), for which a closing panel
// waits a bounded time before it closes its dialogs; a dialog closed from outside before the worker
// reported asks the worker to stop and leaves it to end by itself, its outcome dropped. Everything else
// runs on the GUI thread.
//
// Error codes left in the window: 8 the connection failed or its entry point is missing; 9 the data file
// cannot be written; 10 the first page cannot be loaded or is empty; 11 the query failed, returned no
// tags, or its first tag ended with status -14; 12 the library cannot be loaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/trends/historian_data_file.h"
#include "hmi/trends/historian_library.h"
#include "hmi/trends/historical_export.h"
#include "hmi/trends/trend_data_store.h"
#include "platform/thread/thread.h"

namespace hmi {

inline constexpr uint32_t kHistorianQueryTemplate = 117;
inline constexpr int32_t kHistorianQueryTitle = 18049;
inline constexpr uint32_t kHistorianQueryTextId = 18050;
inline constexpr uint32_t kHistorianExportTextId = 40027;
inline constexpr int kHistorianQueryTextControl = 1018;
inline constexpr int kHistorianQueryProgressControl = 1019;
// To the dialog: wParam 1 the worker succeeded, 3 it failed.
inline constexpr uint32_t kMsgHistorianWorkerDone = 0x501;
// To the dialog: wParam part, lParam whole: the progress bar shows part x 100 / whole.
inline constexpr uint32_t kMsgHistorianProgress = 0x502;
inline constexpr int32_t kHistorianQueryModeRetrieval = 1;
inline constexpr int32_t kHistorianQueryModeExport = 2;

inline constexpr int32_t kHistorianErrorConnect = 8;
inline constexpr int32_t kHistorianErrorFile = 9;
inline constexpr int32_t kHistorianErrorFirstPage = 10;
inline constexpr int32_t kHistorianErrorQuery = 11;
inline constexpr int32_t kHistorianErrorLibrary = 12;
// The outcome of a worker that was asked to stop (never left in a window).
inline constexpr int32_t kHistorianRetrievalStopped = -1;

// What a retrieval takes from its window.
struct HistorianRetrievalRequest {
  std::u16string serverName;     // the window's name text: the historian server
  std::u16string windowKey;      // the window's key; the retrieved-data file's name (made safe)
  std::u16string historyFolder;  // with a closing separator; empty: the data log's history folder
  HistorianLocalTime start;      // the trend object's start date with its start time of day
  HistorianLocalTime end;        // its end time
  // Filled by the retrieval from the window (IHistorianTrendWindow::HistorianPenTags).
  std::vector<std::u16string> penTags;
};

// The retrieved-data file of a request: the history folder and the safe form of the window key.
std::u16string HistorianDataFilePath(const HistorianRetrievalRequest& request);

struct HistorianRetrievalOutcome {
  int32_t error = 0;  // 0 success, else an error code above
  // The names of the tags with data, without their interface prefix; taken over by the window when
  // `namesReplaced` (the query answered).
  std::vector<std::u16string> retrievedTagNames;
  bool namesReplaced = false;
};

// The worker's work without a dialog: steps from loading the library to the written file. `progress`
// (may be empty) gets the percentages 10 .. 100; `stop` (may be empty) is asked between the steps.
HistorianRetrievalOutcome RetrieveHistorianData(const HistorianRetrievalRequest& request,
                                                CHistorianClientLibrary& library,
                                                const std::function<void(int32_t percent)>& progress,
                                                const std::function<bool()>& stop);

// What the retrieval and the page loads need of a historical trend window (called on the GUI thread).
class IHistorianTrendWindow {
 public:
  virtual ~IHistorianTrendWindow() = default;
  // The server, key, folder and range of the next retrieval (penTags is filled from HistorianPenTags).
  virtual HistorianRetrievalRequest HistorianRequest() const = 0;
  // The store entry the pages go into: its capacity (bufferSize) is the page length; its pens take the
  // values (samples) and times (sampleTimes, local seconds: the file's UTC times in the zone of the clock
  // in force); its labels follow the first pen.
  virtual HistoricalTrendDataEntry* HistorianEntry() const = 0;
  // Per pen of the entry, in pen order: the tag of a pen that takes part (it has a pixel buffer and its
  // expression is a single tag), else empty.
  virtual std::vector<std::u16string> HistorianPenTags() const = 0;
  // The trend object's list of retrieved tag names.
  virtual std::vector<std::u16string>& HistorianRetrievedNames() = 0;
  // True while the window replays (a page load then loads no values).
  virtual bool HistorianReplaying() const = 0;
  // Empties the shown samples and the entry's ring (the historical store's ClearEntry(entry, false)).
  virtual void ClearShownSamples() = 0;
  // Value `index` of pen `pen` was loaded (NaN: a gap): the window turns it into its pixel row.
  virtual void OnHistorianSample(size_t pen, int32_t index, double value) = 0;
  virtual void SetHistorianError(int32_t error) = 0;
};

class CHistorianTrendData {
 public:
  // `library`: null for the process's library.
  explicit CHistorianTrendData(IHistorianTrendWindow& window, CHistorianClientLibrary* library = nullptr);
  ~CHistorianTrendData();
  CHistorianTrendData(const CHistorianTrendData&) = delete;
  CHistorianTrendData& operator=(const CHistorianTrendData&) = delete;

  IHistorianTrendWindow& Window() const { return window_; }
  CHistorianClientLibrary& Library() const { return *library_; }

  // Runs the progress dialog in retrieval mode, owned by `owner`. 1 when the data were retrieved and
  // the first page loaded; 0 when the retrieval failed (the error is in the window); -1 when the dialog
  // could not be made.
  intptr_t Retrieve(platform::WindowId owner);

  // Loads `samples` values (at most the entry's capacity) of every taking-part pen whose tag is among the
  // retrieved names from the file, starting at record `first` (a page starts at page x names x capacity).
  // 1 on success; 0 when the file cannot be opened, or when `requireData` and nothing was loaded. The
  // file is closed afterwards. Nothing is read past the file's end.
  int32_t LoadHistorianPage(int64_t first, int32_t samples, int32_t names, bool requireData);
  // True when the last page load loaded at least one value that is not a gap.
  bool PageHasValues() const { return pageHasValues_; }
  // The time of the record just before the replay's position in the file (as the file holds it: UTC).
  int32_t GetLastHistorianTime();
  // Empties the shown samples and puts the replay's position back to the file's start.
  void RewindHistorianFile();
  // 3600 / the page length (the entry's capacity); 0 when that is below 1.
  int32_t GetPagesPerHour() const;
  // The number of pages the file holds.
  int32_t GetHistorianPageCount();
  // Loads page `page`, or when it has no values the nearest page with values before it (`backwards`) or
  // after it, within the file. Returns the page loaded, or -1 when no page in that direction has values
  // (the window then retrieves the hour before or after the range).
  int32_t StepHistorianPage(int32_t page, bool backwards);
  // The replay: reads the next step (one record per retrieved name, in their order) and moves past it;
  // false at the file's end.
  bool ReadNextHistorianStep(std::vector<HistorianRecord>* step);
  // The replay's position in records, which the window keeps in its store entry's saved state.
  uint64_t FilePosition() const { return file_.Position(); }
  void SetFilePosition(uint64_t position) { file_.SetPosition(position); }
  CHistorianDataFile& File() { return file_; }

  // The dialog's work on the GUI thread: before the worker starts, and with its outcome.
  HistorianRetrievalRequest PrepareRetrieval();
  // Takes the outcome over; on success loads the first page (error 10 when it is empty). True when the
  // retrieval succeeded.
  bool TakeOutcome(const HistorianRetrievalOutcome& outcome);

 private:
  void UseFileOf(const HistorianRetrievalRequest& request);

  IHistorianTrendWindow& window_;
  CHistorianClientLibrary* library_;
  CHistorianDataFile file_;
  bool pageHasValues_ = false;
};

// The worker thread's body of a retrieval: RetrieveHistorianData on the job's request, progress and the
// outcome posted to the dialog window (kMsgHistorianProgress, then kMsgHistorianWorkerDone).
struct HistorianWorkerJob {
  HistorianRetrievalRequest request;
  CHistorianClientLibrary* library = nullptr;
  platform::WindowId dialog = platform::kNoWindow;
  std::atomic<bool> stop{false};
  HistorianRetrievalOutcome outcome;
};
uint32_t HistorianRetrieveThread(const std::shared_ptr<HistorianWorkerJob>& job);

// The worker thread's body of an export of logged data: progress 20, ExportDataLogDay on the job (its
// progress posted on), progress 100, then kMsgHistorianWorkerDone (1 done, 3 failed). The job is the
// worker's copy; a job asked to stop ends at its next chunk and leaves no file of its own.
struct ExportWorkerJob {
  TrendExportJob job;
  platform::WindowId dialog = platform::kNoWindow;
  std::atomic<bool> stop{false};
  int32_t error = 0;
};
uint32_t DataLogExportThread(const std::shared_ptr<ExportWorkerJob>& job);

// The progress dialog of a retrieval (mode 1) and of an export of logged data (mode 2). A dialog in
// another mode, or without its data or job, fails at once.
class CHistorianQueryDialog : public CRuntimeDialog {
 public:
  CHistorianQueryDialog(platform::WindowId owner, CHistorianTrendData* data,
                        int32_t mode = kHistorianQueryModeRetrieval);
  // Mode 2: the export of `exportJob`.
  CHistorianQueryDialog(platform::WindowId owner, TrendExportJob exportJob);
  ~CHistorianQueryDialog() override;

  // Set when the worker reported failure, could not start, or was left running.
  bool Failed() const { return failed_; }
  // Mode 2: the export's error (kExportError*; kExportErrorOpen when it could not start or was left
  // running), 0 when the file is complete.
  int32_t ExportError() const { return exportError_; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  // Waits up to `waitMs` for the worker, takes its outcome over when it ended, and ends the dialog.
  void Finish(uint32_t waitMs);
  void ReleaseWorker();
  bool StartWorker(std::function<uint32_t()> body);
  void StopWorker();
  bool WorkerRunning() const { return job_ != nullptr || exportJob_ != nullptr; }

  CHistorianTrendData* data_ = nullptr;
  int32_t mode_;
  bool failed_ = false;
  bool reported_ = false;
  bool finished_ = false;
  std::shared_ptr<HistorianWorkerJob> job_;
  std::shared_ptr<ExportWorkerJob> exportJob_;
  TrendExportJob exportRequest_;
  bool exportGiven_ = false;
  int32_t exportError_ = 0;
  platform::Thread thread_;
};

}  // namespace hmi
