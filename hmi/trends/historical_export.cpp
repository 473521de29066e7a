/*
 * Writes one day's logged values of a trend window's pens to a text file beside the data log. A
 * job is filled from the window, handed to the progress dialog and carried out by
 * ExportDataLogDay, whose error code the dialog keeps for the caller. The records of each logged
 * pen pass from the database reader through the formatter into a text chunk that the pens share,
 * and from there to ExportOutput. That object owns the temporary file: an exit before Finish
 * succeeds deletes it, so the early returns need no cleanup of their own.
 */
#include "hmi/trends/historical_export.h"

#include <memory>

#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/historian_export.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/trends/historian_data_file.h"
#include "hmi/trends/historian_retrieval.h"
#include "hmi/trends/historical_trend_window.h"
#include "platform/fs/file.h"

namespace hmi {

namespace {

class ExportOutput {
 public:
  ExportOutput(std::u16string finalPath) : final_(std::move(finalPath)), temporary_(final_ + u".part") {}
  ~ExportOutput() {
    // The file is closed before the deletion, since an open file may refuse to be deleted.
    if (file_.isOpen()) file_.close();
    if (!done_) platform::deleteFile(platform::PathArg(temporary_));
  }
  bool Create() {
    return file_.open(platform::PathArg(temporary_), platform::FileAccess::Write, platform::Disposition::CreateAlways);
  }
  bool Write(std::u16string_view text) {
    const std::string bytes = Utf16LeBytes(text);
    size_t written = 0;
    // A short write counts as a failure even when the call itself succeeds.
    return file_.write(bytes.data(), bytes.size(), &written) && written == bytes.size();
  }
  // The whole file through to the disk, then in the place of the previous export.
  bool Finish() {
    // Both results are taken before either is tested, so the file is closed even after a failed
    // flush; replacing without the flush could leave an incomplete file under the final name after
    // a power failure.
    const bool flushed = file_.flushData();
    const bool closed = file_.close();
    if (!flushed || !closed || !platform::replaceFile(platform::PathArg(temporary_), platform::PathArg(final_)))
      return false;
    done_ = true;
    return true;
  }

 private:
  std::u16string final_;
  std::u16string temporary_;
  platform::File file_;
  bool done_ = false;
};

}  // namespace

std::u16string TrendExportFileName(const TrendExportJob& job) {
  CDataLogDatabase names(job.errorWindow, job.historyFolder, job.retentionDays);
  const bool ahead = job.daysBack < 0;
  // The count passed on is not negative: daysBack -2 becomes 2 with ahead set.
  const std::u16string day = names.GetDayFileName(ahead ? -job.daysBack : job.daysBack, u"DAT", ahead);
  if (day.empty()) return {};
  return day + HistorianDataFileName(job.windowKey) + std::u16string(kTrendExportSuffix);
}

int32_t ExportDataLogDay(const TrendExportJob& job, std::u16string* path) {
  auto progress = [&](int32_t part) {
    if (job.progress) job.progress(part);
  };
  auto stopped = [&] { return job.stopped && job.stopped(); };
  const std::u16string exportPath = TrendExportFileName(job);
  if (path != nullptr) *path = exportPath;
  if (exportPath.empty()) return kExportErrorOpen;
  auto reader = std::make_unique<CDataLogDatabase>(job.errorWindow, job.historyFolder, job.retentionDays);
  const bool opened = job.daysBack < 0 ? reader->OpenDayFilesAhead(-job.daysBack) : reader->OpenDayFiles(job.daysBack);
  if (!opened) return kExportErrorOpen;
  ExportOutput out(exportPath);
  if (!out.Create()) return kExportErrorOpen;
  if (!out.Write(u"Tagname\tTimeStamp\tValue\t\n")) return kExportErrorWrite;
  progress(20);
  // A day of no records at all gives the header only.
  int32_t first = 0, last = 0;
  if (!reader->GetTimeRange(&first, &last) && reader->RecordCount() > 0) return kExportErrorRead;
  CExportRowFormatter formatter(StandardBiasMinutes());
  std::u16string chunk;
  for (const auto& [name, series] : job.pens) {
    if (series >= 0) {
      const std::u16string column = job.prefix + u"." + name;
      // Tells a failed write from a failed read, since both end the walk early.
      bool written = true;
      std::string why;
      const bool walked = reader->WalkSeries(
          series,
          [&](int32_t, const DataLogRecord& record) {
            formatter.Append(chunk, column, record);
            // UTF-16 takes two bytes a unit, so the chunk goes out once it holds 5000 units or
            // more: 5000 * 2 is 10000, above 9999.
            if (chunk.size() * 2 > kTrendExportChunkBytes) {
              if (stopped()) return false;
              written = out.Write(chunk);
              chunk.clear();
            }
            return written;
          },
          &why);
      // The stop is tested first because a walk ended by it would otherwise be reported as a read
      // error; stopped() must therefore stay true once it has been.
      if (stopped()) return kExportStopped;
      if (!written) return kExportErrorWrite;
      if (!walked) return kExportErrorRead;
    }
    if (stopped()) return kExportStopped;
    progress(25);
  }
  if (!chunk.empty() && !out.Write(chunk)) return kExportErrorWrite;
  if (!out.Finish()) return kExportErrorWrite;
  progress(40);
  return 0;
}

TrendExportJob TrendWindowExportJob(CHistoricalTrendWnd& window) {
  const HistoricalRangeQuery& query = window.RangeQuery();
  TrendExportJob job;
  job.historyFolder = GetHistoryFolder();
  job.retentionDays = GetRetentionDays();
  job.daysBack = DaysBackOf(query.year, query.month, query.day);
  job.prefix = query.name;
  job.windowKey = window.TrendKey();
  job.errorWindow = window.MainWindow();
  const CTagDatabase* tags = window.Tags();
  const HistoricalTrendDataEntry& entry = window.HistoricalEntry();
  for (size_t pen = 0; pen < entry.pens.size(); ++pen) {
    if (window.PixelBuffer(pen).empty()) continue;
    const std::u16string name = window.PenTagName(pen);
    const CTag* tag = tags != nullptr && !name.empty() ? tags->FindTag(name) : nullptr;
    // An unlogged tag keeps its place with a negative index; ExportDataLogDay skips its records
    // but still reports progress for it.
    if (tag != nullptr) job.pens.emplace_back(name, tag->GetLogIndex());
  }
  return job;
}

int32_t ExportTrendWindowDay(CHistoricalTrendWnd& window) {
  CHistorianQueryDialog dialog(window.GetSafeHwnd(), TrendWindowExportJob(window));
  if (dialog.DoModal() == -1) return kExportErrorOpen;
  return dialog.ExportError();
}

}  // namespace hmi
