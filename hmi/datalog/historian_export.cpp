#include "hmi/datalog/historian_export.h"

#include <cstdio>
#include <cstring>

#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/datalog/data_log_database.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/fs/file.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"

namespace hmi {

namespace historian_export_impl {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The export file: UTF-16LE, each chunk with its NUL.
class ExportFile {
 public:
  bool Create(const std::u16string& path) {
    return file_.open(platform::PathArg(path), platform::FileAccess::Write, platform::Disposition::CreateAlways);
  }
  bool WriteChunk(const std::u16string& text) {
    std::string bytes = Utf16LeBytes(text);
    bytes.append(2, '\0');
    size_t done = 0;
    return file_.write(bytes.data(), bytes.size(), &done) && done == bytes.size();
  }
  void Close() { file_.close(); }

 private:
  platform::File file_;
};

std::string_view WriteDayLogRows(const DayLogExportJob& job, CDataLogDatabase& database, ExportFile& out) {
  int32_t first = 0, last = 0;
  if (!database.GetTimeRange(&first, &last)) return kExportFailed;
  const int32_t bias = StandardBiasMinutes();
  std::u16string chunk;
  for (const auto& [name, series] : job.tags) {
    const std::u16string tagColumn = job.prefix + u"." + name;
    bool good = true;
    std::string error;
    const bool walked = database.WalkSeries(series, [&](int32_t, const DataLogRecord& record) {
      chunk += FormatExportRow(tagColumn, record, bias);
      if (chunk.size() * 2 + 2 > kExportChunkBytes) {
        good = out.WriteChunk(chunk);
        chunk.clear();
      }
      return good;
    }, &error);
    if (!walked || !good) return kExportFailed;
  }
  if (!chunk.empty() && !out.WriteChunk(chunk)) return kExportFailed;
  return kExportSuccess;
}

}  // namespace historian_export_impl

using namespace historian_export_impl;

namespace {

std::u16string Padded(std::u16string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), u' ');
  return text;
}

}  // namespace

std::u16string FormatExportRow(const std::u16string& tagColumn, const DataLogRecord& record, int32_t biasMinutes) {
  const int64_t utc = UtcFromStoredTime(record.time, biasMinutes);
  const platform::SystemTime local =
      platform::fileTimeToSystemTime(platform::utcToLocalFileTime(platform::timeTToFileTime(utc).value_or(0)))
          .value_or(platform::SystemTime{});
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d/%02d/%04d %02d:%02d:%02d", local.month, local.day, local.year, local.hour,
                local.minute, local.second);
  char value[64];
  std::snprintf(value, sizeof value, "%03f", static_cast<double>(record.value));
  std::u16string row = Padded(tagColumn, 40);
  row += u'\t';
  row += Padded(platform::fromUtf8(stamp), 40);
  row += u'\t';
  row += platform::fromUtf8(value);
  row += u"\t\n";
  return row;
}

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

HistorianExportRequest* NewHistorianExportRequest(int16_t year, int16_t month, int16_t day, int32_t dateFormat,
                                                  std::u16string_view prefix) {
  auto* request = new HistorianExportRequest;
  request->year = year;
  request->month = month;
  request->day = day;
  request->dateFormat = dateFormat;
  auto* text = new char16_t[prefix.size() + 1];
  std::memcpy(text, prefix.data(), prefix.size() * sizeof(char16_t));
  text[prefix.size()] = 0;
  request->prefix = text;
  return request;
}

void FreeHistorianExportRequest(HistorianExportRequest* request) {
  if (!request) return;
  delete[] request->prefix;
  delete request;
}

DayLogExportJob MakeDayLogExportJob(const HistorianExportRequest& request, const CTagDatabase& tags,
                                    platform::WindowId errorWindow) {
  DayLogExportJob job;
  job.year = request.year;
  job.month = request.month;
  job.day = request.day;
  job.dateFormat = request.dateFormat;
  job.prefix = request.prefix ? std::u16string(request.prefix) : std::u16string();
  job.errorWindow = errorWindow;
  for (int32_t i = 0; i < tags.GetCount(); ++i) {
    const CTag* tag = tags.GetTag(i);
    if (tag->GetLogIndex() >= 0) job.tags.emplace_back(tag->GetName(), tag->GetLogIndex());
  }
  return job;
}

int32_t DaysBackOf(int32_t year, int32_t month, int32_t day) {
  const platform::SystemTime today = platform::localNow();
  return static_cast<int32_t>(DaysFromCivil(today.year, today.month, today.day) - DaysFromCivil(year, month, day));
}

std::u16string HistorianExportFolder() {
  std::u16string folder = GetSpecialFolderName();
  if (folder.empty()) folder = kHistorianFallbackFolder;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  folder += u'\\';
  folder += kHistorianFolder;
  folder += u'\\';
  CreateDirectoryPath(folder);
  return folder;
}

void AppendExportResult(std::u16string_view base, std::u16string_view exportFile, std::string_view outcome) {
  platform::File log;
  const std::u16string path = std::u16string(base) + std::u16string(kHistorianLogSuffix);
  if (!log.open(platform::PathArg(path), platform::FileAccess::Write, platform::Disposition::OpenAlways)) return;
  log.seek(0, platform::SeekFrom::End);
  const platform::SystemTime now = platform::localNow();
  char time[64];
  std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d%s-%02d%s-%02d%s", now.year, now.month, now.day, now.hour,
                "Hr", now.minute, "Min", now.second, "Sec");
  std::string line = "File:" + platform::toCodePage(exportFile) + "\tTime:" + time + "\tFile Creation:" +
                     std::string(outcome) + "\r\n\r\n";
  size_t done = 0;
  log.write(line.data(), line.size(), &done);
}

std::string_view RunDayLogExport(const DayLogExportJob& job) {
  const int32_t daysBack = DaysBackOf(job.year, job.month, job.day);
  CDataLogDatabase database(job.errorWindow, GetHistoryFolder(), GetRetentionDays());
  const bool ahead = daysBack < 0;
  const std::u16string dayFile = database.GetDayFileName(ahead ? -daysBack : daysBack, u"DAT", ahead);
  const bool opened = ahead ? database.OpenDayFilesAhead(-daysBack) : database.OpenDayFiles(daysBack);
  if (!opened) {
    AppendExportResult(dayFile, dayFile + std::u16string(kHistorianCsvSuffix), kExportNoDayFiles);
    return kExportNoDayFiles;
  }
  const size_t slash = dayFile.rfind(u'\\');
  const std::u16string base = HistorianExportFolder() + dayFile.substr(slash == std::u16string::npos ? 0 : slash + 1);
  const std::u16string exportPath = base + std::u16string(kHistorianCsvSuffix);
  ExportFile out;
  std::string_view outcome = kExportFailed;
  if (out.Create(exportPath) && out.WriteChunk(u"Tagname\tTimeStamp\tValue\t\n"))
    outcome = WriteDayLogRows(job, database, out);
  out.Close();
  AppendExportResult(base, exportPath, outcome);
  return outcome;
}

}  // namespace hmi
