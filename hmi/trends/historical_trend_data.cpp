/*
 * Connects a historical trend window to the playback engine, the data-log reader and the historian
 * retrieval. A window call typically passes through Begin, which hands the engine the window's
 * source and state, then an engine operation, then End, which copies the resulting range and
 * position back and returns the error. The engine in turn calls the host methods here for
 * historian pages and replay records, and the retrieval asks for its request, pens and name list.
 * The retrieval range, the last historian error and the queue of replay records are shared between
 * these paths, so a new retrieval resets the error and the queue first.
 */
#include "hmi/trends/historical_trend_data.h"

#include <algorithm>

#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/data_log_records.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/tags/tag.h"
#include "hmi/trends/historical_export.h"
#include "hmi/trends/trend_data_store.h"
#include "platform/time/calendar.h"

namespace hmi {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

HistorianLocalTime HistorianTimeOf(int64_t local) {
  const platform::SystemTime t = CalendarOfLocalSeconds(local);
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// The day of the week (0 Sunday) of a date.
int32_t DayOfWeek(int32_t year, int32_t month, int32_t day) {
  // Only the date is filled in; converting to file time and back yields the weekday, so 19
  // December 2016 gives 1, a Monday. A date that the conversion refuses counts as 0.
  platform::SystemTime t{};
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  const std::optional<uint64_t> fileTime = platform::systemTimeToFileTime(t);
  if (!fileTime) return 0;
  return platform::unixNsToSystemTime(platform::fileTimeToTimeT(*fileTime) * kNsPerSecond).dayOfWeek;
}

}  // namespace

// Without a store engine_ stays null. The window operations that need the engine test for this and
// fall back to the interface's default or return an empty result.
CHistoricalTrendData::CHistoricalTrendData(CHistoricalTrendWnd& window, CHistorianClientLibrary* library)
    : window_(window), historian_(*this, library) {
  reader_ = std::make_unique<CDataLogDatabase>(window.MainWindow(), GetHistoryFolder(), GetRetentionDays());
  if (CHistoricalTrendDataStore* store = window.HistoricalStore(); store != nullptr) {
    engine_ = std::make_unique<CHistoricalPlayback>(*this, *store, window.HistoricalEntry(), window.Tags());
    // The engine gets a plain pointer. reader_ is declared before engine_ and is therefore
    // destroyed after it; keep that order.
    engine_->SetReader(reader_.get());
  }
}

// Reads the window's source, state and entry, so the window must still be usable when its data
// object goes.
CHistoricalTrendData::~CHistoricalTrendData() {
  // A historian replay keeps its place in the retrieved file for the window made again.
  if (engine_ && window_.DataSource() == 4 && window_.State() == kPlaybackReplaying)
    window_.HistoricalEntry().playback.historianFile = static_cast<int64_t>(historian_.FilePosition());
}

std::unique_ptr<IHistoricalTrendData> MakeHistoricalTrendData(CHistoricalTrendWnd& window) {
  auto data = std::make_unique<CHistoricalTrendData>(window);
  // Only the constructor finds out whether the window has a store, so the check comes after it; a
  // null result means there is no engine to work with.
  if (!data->HasEngine()) return nullptr;
  return data;
}

// ---- The calls of the window ----------------------------------------------------------------------------

void CHistoricalTrendData::Begin() {
  // Any source other than 4 is treated as the data log. The engine must exist here, which is why
  // callers test engine_ before Begin.
  engine_->SetDataSource(window_.DataSource() == 4 ? 4 : 3);
  engine_->SetState(window_.State());
  // Both errors are cleared so that End reports only what this call caused.
  engine_->ClearError();
  historianError_ = 0;
}

int32_t CHistoricalTrendData::End() {
  HistoricalPaging& p = window_.Paging();
  p.start = engine_->RangeStart();
  p.end = engine_->RangeEnd();
  p.current = engine_->Position();
  p.isToday = engine_->IsToday();
  p.queryPending = engine_->QueryPending();
  if (engine_->DataSource() == 4) {
    p.slot = 0;
    // Historian positions are already local seconds and are split into a date directly, unlike the
    // stored data-log times below.
    const platform::SystemTime day = CalendarOfLocalSeconds(p.current);
    p.year = day.year, p.month = day.month, p.day = day.day;
  } else {
    p.slot = engine_->ReaderSlot();
    // A stored data-log time is first brought to UTC with the standard bias and then to local
    // time, which decides the day shown. If the conversion fails, the paging keeps its previous
    // day.
    const std::optional<platform::SystemTime> day = platform::utcToLocal(platform::unixNsToSystemTime(
        UtcFromStoredTime(static_cast<int32_t>(p.current), StandardBiasMinutes()) * kNsPerSecond));
    if (day) p.year = day->year, p.month = day->month, p.day = day->day;
  }
  // A cancelled operation is returned as 0, so the window gets no error for it.
  return engine_->Error() == kPlaybackErrorCancelled ? 0 : engine_->Error();
}

int32_t CHistoricalTrendData::LoadNewestData(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::LoadNewestData(window);
  // The newest data of the historian come from the project's historian server.
  if (window.DataSource() == 4) {
    const std::u16string* server = GetHistorianServerName();
    // Must be set before the engine runs: HistorianRequest takes the server name from this field.
    // With no server configured the name is emptied rather than left from an earlier query.
    window.RangeQuery().name = server != nullptr ? *server : std::u16string();
  }
  Begin();
  engine_->LoadNewestData();
  return End();
}

int32_t CHistoricalTrendData::RestorePlaybackState(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::RestorePlaybackState(window);
  Begin();
  // Begin does not carry the pending flag, so it is handed over separately before the restore.
  engine_->SetQueryPending(window.Paging().queryPending);
  engine_->RestorePlaybackState(false);
  return End();
}

int32_t CHistoricalTrendData::PrepareRange(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::PrepareRange(window);
  Begin();
  const HistoricalRangeQuery& q = window.RangeQuery();
  HistoricalQuery query;
  query.year = q.year;
  query.month = q.month;
  query.day = q.day;
  query.dayOfWeek = DayOfWeek(q.year, q.month, q.day);
  // Whole hours only: a start of 36930 seconds (10:15:30) gives hour 10, while startOfDay keeps
  // the exact second.
  query.hour = q.startSeconds / 3600;
  query.startOfDay = q.startSeconds;
  query.endOfDay = q.endSeconds;
  // The historian is always asked for a range of times.
  query.rangeEnabled = q.rangeEnabled || window.DataSource() == 4;
  // The query and its pending flag have to be in the engine before PrepareRange works on them.
  engine_->SetQuery(query);
  engine_->SetQueryPending(true);
  engine_->PrepareRange();
  return End();
}

int32_t CHistoricalTrendData::RetrieveHistorian(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::RetrieveHistorian(window);
  Begin();
  if (window.State() == kPlaybackReplaying) {
    // A replay is started through the engine; otherwise the host overload below fetches the
    // engine's range directly.
    engine_->StartReplay();
  } else if (const int32_t error = RetrieveHistorian(engine_->RangeStart(), engine_->RangeEnd()); error != 0) {
    // Returns without End, so the window's paging keeps the values it had before the failed
    // retrieval.
    return error;
  } else {
    HistoricalTrendDataEntry& e = window.HistoricalEntry();
    // Recorded only after a successful retrieval, so the entry's range matches the data it
    // describes; paging starts again at the first page.
    e.startTime = engine_->RangeStart();
    e.endTime = engine_->RangeEnd();
    e.playback.pageIndex = 0;
  }
  return End();
}

int32_t CHistoricalTrendData::LoadDataLogPage(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::LoadDataLogPage(window);
  Begin();
  engine_->LoadDataLogPage();
  return End();
}

int32_t CHistoricalTrendData::StepBack(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::StepBack(window);
  // The historian's pages are stepped by StepHistorianPage.
  if (window.DataSource() == 4) return 0;
  Begin();
  const int64_t before = engine_->Position();
  // An unchanged position means that there was nothing earlier to load. The flag is only cleared
  // here, not set again.
  if (engine_->StepBack() == before) window.Paging().earlierPossible = false;
  return End();
}

int32_t CHistoricalTrendData::StepForward(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::StepForward(window);
  if (window.DataSource() == 4) return 0;
  Begin();
  const int64_t before = engine_->Position();
  // The mirror of StepBack: no movement means nothing later.
  if (engine_->StepForward() == before) window.Paging().laterPossible = false;
  return End();
}

int32_t CHistoricalTrendData::StepHistorianPage(CHistoricalTrendWnd& window, int32_t direction) {
  if (!engine_) return IHistoricalTrendData::StepHistorianPage(window, direction);
  Begin();
  // Page and position are both noted, since the step counts as having failed only if neither has
  // changed.
  const int32_t page = engine_->PageIndex();
  const int64_t before = engine_->Position();
  const int64_t after = direction < 0 ? engine_->StepBack() : engine_->StepForward();
  // Nothing on that side: the page shown stays (a page load empties the entry first).
  if (after == before && engine_->PageIndex() == page) {
    const int32_t names = HistorianNameCount();
    const int32_t capacity = std::max(window.HistoricalEntry().bufferSize, 0);
    // The first record is counted over all names: page 2 with 2 names and a capacity of 600 starts
    // at 2 * 2 * 600 = 2400. Values are not required, so a page of gaps is still accepted.
    if (!LoadHistorianPage(page * names * capacity, capacity, names, 0)) return kHistErrorEmptyPage;
  }
  return End();
}

int32_t CHistoricalTrendData::PositionDataLogPens(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::PositionDataLogPens(window);
  Begin();
  // The replay starts (or starts again) from the range's position.
  engine_->StartReplay();
  return End();
}

int32_t CHistoricalTrendData::RewindHistorianFile(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::RewindHistorianFile(window);
  Begin();
  historian_.RewindHistorianFile();
  // Records still queued from before the rewind would otherwise be replayed ahead of the file's
  // first step.
  step_.clear();
  return End();
}

int32_t CHistoricalTrendData::ReloadAfterPenEdit(CHistoricalTrendWnd& window) {
  if (!engine_) return IHistoricalTrendData::ReloadAfterPenEdit(window);
  Begin();
  engine_->ReloadAfterPenEdit();
  return End();
}

int32_t CHistoricalTrendData::ExportLoggedData(CHistoricalTrendWnd& window) { return ExportTrendWindowDay(window); }

bool CHistoricalTrendData::ReplayStep(CHistoricalTrendWnd& window) {
  if (!engine_) return false;
  // Source and state are passed on without Begin, so a replay step neither clears earlier errors
  // nor refreshes the window's paging.
  engine_->SetDataSource(window.DataSource() == 4 ? 4 : 3);
  engine_->SetState(window.State());
  return engine_->ReplayStep();
}

int64_t CHistoricalTrendData::GetLastHistorianTime(CHistoricalTrendWnd& window) {
  if (!engine_) return 0;
  if (window.DataSource() == 4) {
    const int32_t last = historian_.GetLastHistorianTime();
    // 0 stands for no time and must not be shifted: five hours west of UTC it would become -18000
    // and look like a real time.
    return last == 0 ? 0 : LocalSecondsOfUtc(last);
  }
  return engine_->ReplayTime();
}

bool CHistoricalTrendData::OpenCurrentDataLog(CHistoricalTrendWnd&) { return reader_ && reader_->OpenDayFiles(0); }

// ---- The engine's host ----------------------------------------------------------------------------------

bool CHistoricalTrendData::IsShown() const { return window_.IsWindowVisible() && !IsHistoricalTrendPrinting(); }

bool CHistoricalTrendData::HasPixelBuffer(size_t pen) const { return !window_.PixelBuffer(pen).empty(); }

int32_t CHistoricalTrendData::RetrieveHistorian(int64_t start, int64_t end) {
  // HistorianRequest builds the request from these two members, so they are set before Retrieve is
  // called.
  retrieveStart_ = start;
  retrieveEnd_ = end;
  historianError_ = 0;
  step_.clear();
  // The retrieval's first page shows values also when a replay starts (the replay then empties it).
  retrieving_ = true;
  const intptr_t outcome = historian_.Retrieve(window_.GetSafeHwnd());
  retrieving_ = false;
  if (outcome == 1) return 0;
  // An error reported through SetHistorianError during the retrieval is more specific than the
  // outcome and wins. Without one, a negative outcome becomes the connect error and any other
  // failure the empty-page error.
  if (historianError_ != 0) return historianError_;
  return outcome < 0 ? kHistErrorConnect : kHistErrorEmptyPage;
}

bool CHistoricalTrendData::LoadHistorianPage(int32_t first, int32_t samples, int32_t names, int32_t requireData) {
  if (historian_.LoadHistorianPage(first, samples, names, requireData != 0) != 1) return false;
  // With requireData set, a page that loads but holds no values also counts as a failure.
  return requireData == 0 || historian_.PageHasValues();
}

int32_t CHistoricalTrendData::HistorianNameCount() const {
  return static_cast<int32_t>(window_.RetrievedNames().size());
}

bool CHistoricalTrendData::IsRetrievedTag(std::u16string_view name) const {
  const std::vector<std::u16string>& names = window_.RetrievedNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Hands out one record per call and reads the file again only when the queue is empty. With
// retrieved names A, B, C and pens C and A taking part, a step is queued as its records 2 and 0,
// and two calls use it up.
bool CHistoricalTrendData::ReadHistorianRecord(int32_t* time, float* value) {
  // The file holds one record per retrieved name at every step; the engine takes one per pen that takes
  // part, in pen order.
  if (step_.empty()) {
    std::vector<HistorianRecord> step;
    if (!historian_.ReadNextHistorianStep(&step)) return false;
    const std::vector<std::u16string>& names = window_.RetrievedNames();
    const HistoricalTrendDataEntry& entry = window_.HistoricalEntry();
    for (size_t p = 0; p < entry.pens.size(); ++p) {
      if (!engine_->TakesPart(p)) continue;
      const CTag* tag = engine_->PenTag(p);
      const auto found = std::find(names.begin(), names.end(), tag->GetName());
      const size_t k = static_cast<size_t>(found - names.begin());
      // A name that was not retrieved gives an index past the last name, and the bound check then
      // leaves that pen out of the step.
      if (k < step.size()) step_.push_back(step[k]);
    }
    // A step without a record for any participating pen ends the reading just as the end of the
    // file does.
    if (step_.empty()) return false;
  }
  *time = static_cast<int32_t>(LocalSecondsOfUtc(step_.front().time));
  *value = step_.front().value;
  step_.pop_front();
  return true;
}

void CHistoricalTrendData::TakeHistorianFile(intptr_t file) {
  // The queue belongs to the old place in the file, so it is dropped even when a negative value
  // leaves the position alone.
  step_.clear();
  if (file >= 0) historian_.SetFilePosition(static_cast<uint64_t>(file));
}

// ---- The retrieval's window -----------------------------------------------------------------------------

HistorianRetrievalRequest CHistoricalTrendData::HistorianRequest() const {
  HistorianRetrievalRequest request;
  request.serverName = window_.RangeQuery().name;
  request.windowKey = window_.TrendKey();
  // The stored range is in local seconds, so the request carries local calendar fields.
  request.start = HistorianTimeOf(retrieveStart_);
  request.end = HistorianTimeOf(retrieveEnd_);
  return request;
}

HistoricalTrendDataEntry* CHistoricalTrendData::HistorianEntry() const { return &window_.HistoricalEntry(); }

std::vector<std::u16string> CHistoricalTrendData::HistorianPenTags() const {
  std::vector<std::u16string> tags;
  const HistoricalTrendDataEntry& entry = window_.HistoricalEntry();
  for (size_t p = 0; p < entry.pens.size(); ++p) {
    const CTag* tag = engine_->PenTag(p);
    // A pen without a tag gets an empty name instead of being skipped, so that an index in this
    // list is also the pen's index in the entry.
    tags.push_back(tag != nullptr ? std::u16string(tag->GetName()) : std::u16string());
  }
  return tags;
}

std::vector<std::u16string>& CHistoricalTrendData::HistorianRetrievedNames() { return window_.RetrievedNames(); }

bool CHistoricalTrendData::HistorianReplaying() const {
  // State 2 alone is not enough: while RetrieveHistorian is running this answers false, and the
  // page being loaded is handled as one to show.
  return window_.State() == kPlaybackReplaying && !retrieving_;
}

void CHistoricalTrendData::ClearShownSamples() { window_.ClearShownSamples(); }

}  // namespace hmi
