// The historian retrieval: the worker's steps, the page loads of the retrieved file and the progress
// dialog (historian_retrieval.h).
#include "hmi/trends/historian_retrieval.h"

#include <algorithm>
#include <cmath>

#include "hmi/datalog/log_settings.h"
#include "hmi/panels/panel_window_commands.h"
#include "hmi/trends/historical_playback.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/module/guard.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace hmi {

// Named, not anonymous: the folder may be built in unity batches.
namespace historian_retrieval_detail {

// The worker's thread priority: the normal level 3.
constexpr platform::NormalPriority kRetrievalPriority = platform::NormalPriority::kNormal;

// The connection of one retrieval, disconnected when it goes.
class Connection {
 public:
  // The disconnect export is bound before the connection is made, so the destructor needs no
  // lookup of its own.
  explicit Connection(const CHistorianClientLibrary& library)
      : disconnect_(library.BindAs<TqServerDisconnectFn>(kTqOrdinalServerDisconnect)) {}
  ~Connection() {
    // The handle decides, not the result of the connect call: while it is still -1 there is
    // nothing to disconnect.
    if (handle_ != -1 && disconnect_ != nullptr) platform::guarded([&] { disconnect_(handle_); });
  }
  int32_t* Handle() { return &handle_; }
  int32_t Get() const { return handle_; }

 private:
  TqServerDisconnectFn disconnect_;
  int32_t handle_ = -1;
};

// A record set, closed when it goes.
class RecordSet {
 public:
  explicit RecordSet(const CHistorianClientLibrary& library) : library_(library) {}
  ~RecordSet() {
    // Closes only a set that SetOpen() marked, which the retrieval does after a successful query;
    // a failed query leaves nothing to free.
    if (open_) HistorianCloseRecordset(library_, &set_);
  }
  TQ_DATA_RECORDSET* Get() { return &set_; }
  void SetOpen() { open_ = true; }

 private:
  const CHistorianClientLibrary& library_;
  TQ_DATA_RECORDSET set_{};
  bool open_ = false;
};

}  // namespace historian_retrieval_detail

using namespace historian_retrieval_detail;

std::u16string HistorianDataFilePath(const HistorianRetrievalRequest& request) {
  std::u16string folder = request.historyFolder.empty() ? GetHistoryFolder() : request.historyFolder;
  // Adds a separator only where one is needed: "D:\H" becomes "D:\H\", while a folder ending in
  // either kind of slash stays as it is. An empty folder stays empty, so the path is then the bare
  // file name.
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder.push_back(u'\\');
  return folder + HistorianDataFileName(request.windowKey);
}

// Runs on the worker and touches no window: everything the window needs travels back in the
// outcome. The steps go in a fixed order (load, connect, convert the range, query, write), and
// each early return releases the connection and the record set through their destructors. A stop
// request is looked at between library calls, so it does not interrupt a call in progress.
HistorianRetrievalOutcome RetrieveHistorianData(const HistorianRetrievalRequest& request,
                                                CHistorianClientLibrary& library,
                                                const std::function<void(int32_t percent)>& progress,
                                                const std::function<bool()>& stop) {
  HistorianRetrievalOutcome outcome;
  auto report = [&](int32_t percent) {
    if (progress) progress(percent);
  };
  auto stopped = [&] { return stop && stop(); };
  auto fail = [&](int32_t error) {
    // A stop request outranks the error of the step that failed, so a retrieval that was told to
    // stop ends as stopped whatever that step returned.
    outcome.error = stopped() ? kHistorianRetrievalStopped : error;
    return outcome;
  };

  if (!library.Load()) return fail(kHistorianErrorLibrary);
  report(10);
  const auto connect = library.BindAs<TqServerConnectFn>(kTqOrdinalServerConnect);
  if (connect == nullptr) return fail(kHistorianErrorConnect);
  Connection connection(library);
  int32_t rc = -1;
  const platform::GuardResult connected =
      platform::guarded([&] { rc = connect(request.serverName.c_str(), u"", u"", u"", connection.Handle()); });
  if (!connected.ok || rc != kTqSuccess) return fail(kHistorianErrorConnect);
  if (stopped()) return fail(kHistorianRetrievalStopped);

  report(20);
  const TQ_TIME start = HistorianLocalToUtc(library, request.start);
  const TQ_TIME end = HistorianLocalToUtc(library, request.end);
  report(40);

  const std::u16string prefix = HistorianInterfacePrefix();
  std::vector<std::string> names;
  for (const std::u16string& tag : request.penTags) {
    // Pens without a tag are left out, so the position in `names` need not be the pen's number;
    // the page load later matches pens by name. With the prefix "IF1." the tag "T1" is asked for
    // as "IF1.T1", and RetrievedTagName() takes the prefix off again.
    if (!tag.empty()) names.push_back(platform::toCodePage(prefix + tag));
  }

  report(60);
  // Declared after the connection and so destroyed before it: the record set is closed while the
  // server is still connected.
  RecordSet recordSet(library);
  rc = HistorianOpenRecordset(library, connection.Get(), start, end, names, recordSet.Get());
  if (rc != kTqSuccess) return fail(kHistorianErrorQuery);
  recordSet.SetOpen();
  if (stopped()) return fail(kHistorianRetrievalStopped);
  report(80);
  const TQ_DATA_RECORDSET& set = *recordSet.Get();
  // A successful query can still bring no tags, and the code below reads Tags[0].
  if (set.NumberOfTags == 0 || set.Tags == nullptr) return fail(kHistorianErrorQuery);

  // From here on even a failed retrieval replaces the window's names, with an empty list if it
  // fails at the next line. Failures before this point leave the former names in place.
  outcome.namesReplaced = true;
  if (set.Tags[0].ErrorStatus == kTqEndOfData) return fail(kHistorianErrorQuery);
  const HistorianRetrievedTags tags = SelectRetrievedTags(set);
  // The names are collected in the order of `tags.results`, the same selection the file is written
  // from. A name's index in this list is therefore the offset of its record within each step, on
  // which the page load relies.
  for (const size_t k : tags.results) {
    const char16_t* name = set.Tags[k].TagName;
    outcome.retrievedTagNames.push_back(RetrievedTagName(name != nullptr ? std::u16string_view(name) : u""));
  }
  if (!WriteHistorianDataFile(platform::PathArg(HistorianDataFilePath(request)), set, tags))
    return fail(kHistorianErrorFile);
  report(100);
  return outcome;
}

uint32_t HistorianRetrieveThread(const std::shared_ptr<HistorianWorkerJob>& job) {
  const platform::WindowId dialog = job->dialog;
  // The outcome is complete in the job before the done message is posted. The thread's return
  // value is 0 either way; success or failure goes into the message as 1 or 3.
  job->outcome = RetrieveHistorianData(
      job->request, *job->library,
      [dialog](int32_t percent) { platform::postMessage(dialog, kMsgHistorianProgress, uint32_t(percent), 100); },
      [&job] { return job->stop.load(); });
  platform::postMessage(dialog, kMsgHistorianWorkerDone, job->outcome.error == 0 ? 1 : 3, 0);
  return 0;
}

uint32_t DataLogExportThread(const std::shared_ptr<ExportWorkerJob>& job) {
  const platform::WindowId dialog = job->dialog;
  const auto post = [dialog](int32_t percent) {
    platform::postMessage(dialog, kMsgHistorianProgress, uint32_t(percent), 100);
  };
  // The callbacks are set on a copy, so the job's own request stays unchanged. Capturing `job` by
  // reference is enough because the export call ends before this function does, and the thread's
  // body holds the shared pointer until then.
  TrendExportJob work = job->job;
  work.progress = post;
  work.stopped = [&job] { return job->stop.load(); };
  post(20);
  job->error = ExportDataLogDay(work);
  post(100);
  platform::postMessage(dialog, kMsgHistorianWorkerDone, job->error == 0 ? 1 : 3, 0);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// The window's data

CHistorianTrendData::CHistorianTrendData(IHistorianTrendWindow& window, CHistorianClientLibrary* library)
    : window_(window), library_(library != nullptr ? library : &CHistorianClientLibrary::Process()) {}

CHistorianTrendData::~CHistorianTrendData() = default;

// Blocks in the modal dialog until the worker is done or given up. By the time it returns 1, the
// dialog has already handed the outcome to TakeOutcome() and the first page is loaded; 0 is a
// failed retrieval and -1 a dialog that did not run.
intptr_t CHistorianTrendData::Retrieve(platform::WindowId owner) {
  CHistorianQueryDialog dialog(owner, this, kHistorianQueryModeRetrieval);
  if (dialog.DoModal() == -1) return -1;
  return dialog.Failed() ? 0 : 1;
}

void CHistorianTrendData::UseFileOf(const HistorianRetrievalRequest& request) {
  file_.SetPath(HistorianDataFilePath(request));
}

// Called by the dialog before its worker starts, so the window is read on the dialog's thread and
// the worker gets its own copy of the request.
HistorianRetrievalRequest CHistorianTrendData::PrepareRetrieval() {
  HistorianRetrievalRequest request = window_.HistorianRequest();
  request.penTags = window_.HistorianPenTags();
  // The file is written anew: the replay's handle on it goes.
  file_.Close();
  // A position in the former file means nothing in the new one.
  file_.SetPosition(0);
  UseFileOf(request);
  return request;
}

bool CHistorianTrendData::TakeOutcome(const HistorianRetrievalOutcome& outcome) {
  // The names must be in place before the page load below, which looks the pens up in them.
  if (outcome.namesReplaced) window_.HistorianRetrievedNames() = outcome.retrievedTagNames;
  if (outcome.error != 0) {
    // Only a positive code is passed on to the window; with any other the retrieval ends as failed
    // without setting an error.
    if (outcome.error > 0) window_.SetHistorianError(outcome.error);
    return false;
  }
  const HistoricalTrendDataEntry* entry = window_.HistorianEntry();
  const int32_t pageLength = entry != nullptr ? entry->bufferSize : 0;
  // A retrieval that leaves nothing to show is reported, not shown as an empty success.
  if (LoadHistorianPage(0, pageLength, int32_t(outcome.retrievedTagNames.size()), true) == 0) {
    window_.SetHistorianError(kHistorianErrorFirstPage);
    return false;
  }
  return true;
}

// `first` is a record index, not a step. Sample m of the tag in column k is record k + names x m
// of the page: with 3 names, column 1 has its sample 2 in record 1 + 3 x 2 = 7. Without
// `requireData` an empty page still returns 1, so 0 then means that the file did not open.
int32_t CHistorianTrendData::LoadHistorianPage(int64_t first, int32_t samples, int32_t names, bool requireData) {
  // Cleared before anything can fail, so a file that does not open leaves an empty trend instead
  // of the former page.
  window_.ClearShownSamples();
  pageHasValues_ = false;
  UseFileOf(window_.HistorianRequest());
  if (!file_.Open()) return 0;
  HistoricalTrendDataEntry* entry = window_.HistorianEntry();
  int32_t loaded = 0;
  if (entry != nullptr && !window_.HistorianReplaying() && first >= 0 && names > 0 && samples > 0 &&
      entry->bufferSize > 0) {
    samples = std::min(samples, entry->bufferSize);
    const std::vector<std::u16string>& retrieved = window_.HistorianRetrievedNames();
    const std::vector<std::u16string> tags = window_.HistorianPenTags();
    std::vector<HistorianRecord> page(size_t(names) * size_t(samples));
    const size_t read = file_.ReadRecords(uint64_t(first), page.size(), page.data());
    bool firstPen = true;
    for (size_t p = 0; p < entry->pens.size() && p < tags.size(); ++p) {
      if (tags[p].empty() || !entry->pens[p]->HasSamples()) continue;
      // Takes the first match, so pens with the same tag all show the same column.
      const auto found = std::find(retrieved.begin(), retrieved.end(), tags[p]);
      if (found == retrieved.end()) continue;
      const size_t k = size_t(found - retrieved.begin());
      // The window may know more names than the caller counts. A column at or beyond `names` would
      // land in the next step's records.
      if (k >= size_t(names)) continue;
      auto& pen = static_cast<HistoricalTrendDataPen&>(*entry->pens[p]);
      if (pen.sampleTimes.size() < pen.samples.size()) pen.sampleTimes.resize(pen.samples.size());
      int32_t count = 0;
      for (int32_t m = 0; m < samples && size_t(m) < pen.samples.size(); ++m) {
        const size_t index = k + size_t(names) * size_t(m);
        // At the end of the file the columns can differ in length. If 7 records were read for 3
        // names, column 0 gets records 0, 3 and 6, but column 1 only 1 and 4; `loaded` takes the
        // longest, 3.
        if (index >= read) break;
        const HistorianRecord& record = page[index];
        const double value = record.value;
        pen.samples[size_t(m)] = value;
        // The historian's times are UTC; the window's are local seconds.
        const int64_t local = LocalSecondsOfUtc(record.time);
        pen.sampleTimes[size_t(m)] = static_cast<int32_t>(local);
        // Gaps are stored and counted like other samples but do not set this flag, which lets
        // StepHistorianPage() tell a page of nothing but gaps from one with something to show.
        if (!std::isnan(value)) pageHasValues_ = true;
        window_.OnHistorianSample(p, m, value);
        // All tags of a step share its time, so the labels are counted for one pen only; counting
        // for each would multiply them.
        if (firstPen) CountTrendLabel(*entry, local);
        ++count;
      }
      firstPen = false;
      loaded = std::max(loaded, count);
    }
    entry->count = loaded;
    entry->oldestIndex = 0;
    // The buffer is a ring: with room for 60 samples, 45 loaded put the next write at 45, while 60
    // loaded wrap it to 0.
    entry->writeIndex = loaded < entry->bufferSize ? loaded : 0;
  }
  file_.Close();
  return requireData && loaded == 0 ? 0 : 1;
}

int32_t CHistorianTrendData::GetLastHistorianTime() {
  UseFileOf(window_.HistorianRequest());
  // This is the time as the file holds it, in UTC seconds, without the conversion to local time
  // that the page load makes.
  return file_.LastTime();
}

void CHistorianTrendData::RewindHistorianFile() {
  window_.ClearShownSamples();
  file_.SetPosition(0);
}

int32_t CHistorianTrendData::GetPagesPerHour() const {
  const HistoricalTrendDataEntry* entry = window_.HistorianEntry();
  const int32_t length = entry != nullptr ? entry->bufferSize : 0;
  // The samples are one second apart, so a page of 600 covers ten minutes and gives 6. The
  // division drops the remainder, and a page longer than an hour gives 0.
  return length < 1 ? 0 : 3600 / length;
}

int32_t CHistorianTrendData::GetHistorianPageCount() {
  const HistoricalTrendDataEntry* entry = window_.HistorianEntry();
  const uint64_t names = window_.HistorianRetrievedNames().size();
  const uint64_t pageRecords = entry != nullptr && entry->bufferSize > 0 ? names * uint64_t(entry->bufferSize) : 0;
  if (pageRecords == 0) return 0;
  UseFileOf(window_.HistorianRequest());
  const uint64_t records = file_.RecordCount();
  file_.Close();
  // Rounds up so that a part page counts: 2 names and 100 samples make 200 records a page, and 450
  // records give (450 + 199) / 200 = 3 pages.
  return int32_t(std::min<uint64_t>((records + pageRecords - 1) / pageRecords, INT32_MAX));
}

// Looks for a page with at least one real value, starting at `page` itself and not at its
// neighbour. Each page tried is loaded into the window, so the page returned is already shown. A
// start outside the range gives -1 without loading anything.
int32_t CHistorianTrendData::StepHistorianPage(int32_t page, bool backwards) {
  const int32_t pages = GetHistorianPageCount();
  const HistoricalTrendDataEntry* entry = window_.HistorianEntry();
  if (pages == 0 || entry == nullptr) return -1;
  const int32_t names = int32_t(window_.HistorianRetrievedNames().size());
  // Computed in 64 bits because the record index of a late page can exceed 32.
  const int64_t pageRecords = int64_t(names) * entry->bufferSize;
  for (int32_t p = page; p >= 0 && p < pages; p += backwards ? -1 : 1) {
    if (LoadHistorianPage(p * pageRecords, entry->bufferSize, names, false) == 1 && pageHasValues_) return p;
  }
  return -1;
}

bool CHistorianTrendData::ReadNextHistorianStep(std::vector<HistorianRecord>* step) {
  UseFileOf(window_.HistorianRequest());
  // A step is one record per retrieved name, so the names must be those the file was written with;
  // another count would shift every later step. The file stays open between steps, unlike in the
  // page loads.
  return file_.ReadNext(window_.HistorianRetrievedNames().size(), step);
}

// ---------------------------------------------------------------------------------------------------
// The progress dialog

CHistorianQueryDialog::CHistorianQueryDialog(platform::WindowId owner, CHistorianTrendData* data, int32_t mode)
    : CRuntimeDialog(owner, kHistorianQueryTemplate, kHistorianQueryTitle), data_(data), mode_(mode) {}

CHistorianQueryDialog::CHistorianQueryDialog(platform::WindowId owner, TrendExportJob exportJob)
    : CRuntimeDialog(owner, kHistorianQueryTemplate, kHistorianQueryTitle),
      mode_(kHistorianQueryModeExport),
      exportRequest_(std::move(exportJob)),
      exportGiven_(true) {}

CHistorianQueryDialog::~CHistorianQueryDialog() {
  // The stop flag is set first because it is reached through the jobs; the thread is then let go
  // without waiting for it.
  StopWorker();
  ReleaseWorker();
}

void CHistorianQueryDialog::StopWorker() {
  if (job_) job_->stop = true;
  if (exportJob_) exportJob_->stop = true;
}

bool CHistorianQueryDialog::StartWorker(std::function<uint32_t()> body) {
  platform::ThreadOptions options;
  options.name = mode_ == kHistorianQueryModeExport ? "export" : "historian";
  options.priority = platform::ThreadPriority::normal(kRetrievalPriority);
  if (!thread_.start(std::move(body), options)) return false;
  // Publishes the address of a member of this dialog, so ReleaseWorker() has to withdraw it before
  // the dialog goes.
  SetHistorianRetrievalWorker(&thread_);
  return true;
}

void CHistorianQueryDialog::ReleaseWorker() {
  // Withdraws the pointer only if it is still this dialog's, so the worker of another dialog stays
  // registered.
  if (GetHistorianRetrievalWorker() == &thread_) SetHistorianRetrievalWorker(nullptr);
  // A worker still running runs on with its job and ends by itself.
  thread_.close();
}

bool CHistorianQueryDialog::OnInitDialog() {
  const platform::WindowId dialog = GetSafeHwnd();
  const std::u16string title = DialogLibraryText(uint32_t(kHistorianQueryTitle));
  if (!title.empty()) platform::setWindowText(dialog, title);
  bool started = false;
  if (mode_ == kHistorianQueryModeRetrieval && data_ != nullptr) {
    platform::setDlgItemText(dialog, kHistorianQueryTextControl, DialogLibraryText(kHistorianQueryTextId));
    job_ = std::make_shared<HistorianWorkerJob>();
    job_->dialog = dialog;
    job_->request = data_->PrepareRetrieval();
    job_->library = &data_->Library();
    // The body holds its own reference to the job. The dialog can drop its reference after a
    // timeout, and the worker still has a valid request, stop flag and place for its outcome. The
    // job is filled completely before the start because the worker reads it without a lock.
    started = StartWorker([job = job_] { return HistorianRetrieveThread(job); });
  } else if (mode_ == kHistorianQueryModeExport && exportGiven_) {
    platform::setDlgItemText(dialog, kHistorianQueryTextControl, DialogLibraryText(kHistorianExportTextId));
    exportJob_ = std::make_shared<ExportWorkerJob>();
    exportJob_->dialog = dialog;
    exportJob_->job = exportRequest_;
    started = StartWorker([job = exportJob_] { return DataLogExportThread(job); });
  }
  if (!started) {
    failed_ = true;
    exportError_ = kExportErrorOpen;
    // With both jobs gone, Finish() has no outcome to take and failed_ stays set. The close is
    // posted rather than done here, so the dialog finishes its initialisation first.
    job_.reset();
    exportJob_.reset();
    platform::postMessage(dialog, platform::kMsgClose);
  }
  return CRuntimeDialog::OnInitDialog();
}

// Enter does not end the dialog: the worker does.
void CHistorianQueryDialog::OnOK() {}

// Escape, the close box and a dialog answered without an operator wait for the worker, as long as a closing
// panel would.
void CHistorianQueryDialog::OnCancel() { Finish(kHistorianRetrievalWaitMs); }

bool CHistorianQueryDialog::OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                                      platform::LResult*) {
  if (message == kMsgHistorianProgress) {
    const int64_t whole = int64_t(lParam);
    // Scales the position to percent: 40 of 100 gives 40, and a whole of zero or less gives 0
    // instead of a division by zero.
    const int64_t position = whole > 0 ? int64_t(wParam) * 100 / whole : 0;
    const platform::WindowId bar = platform::getDlgItem(GetSafeHwnd(), kHistorianQueryProgressControl);
    if (bar != platform::kNoWindow) platform::sendMessage(bar, platform::kProgressMsgSetPos, platform::WParam(position));
    return true;
  }
  if (message == kMsgHistorianWorkerDone) {
    // Makes the close posted below wait for the thread, which has only its return left, instead of
    // giving it up at once.
    reported_ = true;
    if (wParam == 3) failed_ = true;
    platform::postMessage(GetSafeHwnd(), platform::kMsgClose);
    return true;
  }
  if (message == platform::kMsgClose) {
    // After the worker's report it is ending; before it, the close comes from outside (a closing panel,
    // which has waited for the worker already): the worker is asked to stop and left to end by itself.
    Finish(reported_ || !WorkerRunning() ? kHistorianRetrievalWaitMs : 0);
    return true;
  }
  return false;
}

// Every way out of the dialog ends here. Either the worker ends within `waitMs` and its result is
// taken, or it is told to stop and left behind with its job.
void CHistorianQueryDialog::Finish(uint32_t waitMs) {
  // A second close can follow the first, such as the one posted by the worker's report after
  // Escape; the outcome must not be taken twice.
  if (finished_) return;
  if (WorkerRunning() && thread_.valid() && !thread_.join(waitMs)) {
    // Left running: its outcome is dropped.
    StopWorker();
    failed_ = true;
    if (exportJob_) exportError_ = kExportErrorOpen;
    ReleaseWorker();
    job_.reset();
    exportJob_.reset();
  }
  // After a timeout both jobs are gone, so neither this branch nor the next reads a result that
  // the worker may still be writing.
  if (job_) {
    ReleaseWorker();
    // The window's names, error and first page are set here on the dialog's thread, never by the
    // worker.
    if (!data_->TakeOutcome(job_->outcome)) failed_ = true;
    job_.reset();
  }
  if (exportJob_) {
    ReleaseWorker();
    exportError_ = exportJob_->error;
    if (exportError_ != 0) failed_ = true;
    exportJob_.reset();
  }
  // Set before the base class closes the dialog, so a close handled in the meantime returns at
  // once.
  finished_ = true;
  CRuntimeDialog::OnCancel();
}

}  // namespace hmi
