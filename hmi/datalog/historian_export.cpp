/*
 * Turns one day of the data log into a tab-separated text and records how the attempt ended.
 * MakeDayLogExportJob copies what the export needs out of the request and the tag database;
 * RunDayLogExport then opens the day's files, writes the header and lets WriteDayLogRows walk each
 * tag's chain. One CExportRowFormatter serves the whole run, so its cached zone offset carries
 * over from row to row and tag to tag. Each outcome, early failures included, passes through
 * AppendExportResult before it is returned.
 */
#include "hmi/datalog/historian_export.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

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
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The day within the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 days make a 400-year era; 719468 is the count at 1 January 1970, which therefore yields
  // 0.
  return era * 146097 + doe - 719468;
}

// The export file: UTF-16LE, each chunk with its NUL.
class ExportFile {
 public:
  bool Create(const std::u16string& path) {
    return file_.open(platform::PathArg(path), platform::FileAccess::Write, platform::Disposition::CreateAlways);
  }
  // The terminator is two zero bytes, one UTF-16 unit. A short write counts as a failure, even if
  // the call itself succeeds.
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

// The chunk is carried over from tag to tag, so many short chains share one write, and the
// remainder is flushed after the last tag. A day without a time range fails before any row is
// written.
std::string_view WriteDayLogRows(const DayLogExportJob& job, CDataLogDatabase& database, ExportFile& out) {
  int32_t first = 0, last = 0;
  if (!database.GetTimeRange(&first, &last)) return kExportFailed;
  CExportRowFormatter formatter(StandardBiasMinutes());
  std::u16string chunk;
  for (const auto& [name, series] : job.tags) {
    const std::u16string tagColumn = job.prefix + u"." + name;
    bool good = true;
    std::string error;
    const bool walked = database.WalkSeries(series, [&](int32_t, const DataLogRecord& record) {
      formatter.Append(chunk, tagColumn, record);
      // Tested after a whole row, so a row is never split between chunks. The 2 is the terminator:
      // 49999 characters make 100000 bytes and are written, 49998 are kept.
      if (chunk.size() * 2 + 2 > kExportChunkBytes) {
        good = out.WriteChunk(chunk);
        chunk.clear();
      }
      // False stops the walk after a failed write. The flag is tested beside the walk's own result
      // below, so the failure counts whatever the walk returns.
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

constexpr int64_t kOffsetSpanSeconds = 900;

// The zone's offset (seconds to add) at a UTC time; nothing before 1970 or out of the file-time range.
std::optional<int64_t> OffsetAt(int64_t utc) {
  // The offset is the difference between the local and the UTC reading of the same instant, for
  // example 3600 in a zone one hour ahead of UTC. A local file time of 0 is taken as a failed
  // conversion.
  if (utc < 0) return std::nullopt;
  const std::optional<uint64_t> fileTime = platform::timeTToFileTime(utc);
  if (!fileTime) return std::nullopt;
  const uint64_t local = platform::utcToLocalFileTime(*fileTime);
  if (local == 0) return std::nullopt;
  return platform::fileTimeToTimeT(local) - utc;
}

// Year, month and day of a count of days since 1 January 1970 (the proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int32_t* year, int32_t* month, int32_t* day) {
  // The inverse of DaysFromCivil, with the same March-based years. Day 0 becomes 719468: era 4,
  // day 135080 of the era, year 369 of the era, day 306 of the year, month index 10, hence 1
  // January 1970.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = int32_t(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = int32_t(mp < 10 ? mp + 3 : mp - 9);
  *year = int32_t(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

// Appends `text` (ASCII) left-aligned in `width` characters.
void AppendPadded(std::u16string& out, std::string_view text, size_t width) {
  // Text longer than the width is kept whole, and width 0 means no padding.
  for (char c : text) out.push_back(char16_t(static_cast<unsigned char>(c)));
  if (text.size() < width) out.append(width - text.size(), u' ');
}

}  // namespace

// Adds a cached offset to the UTC time and splits the sum by arithmetic. The initial range [1, 0)
// is empty, so the first call looks the offset up.
bool CExportRowFormatter::LocalFields(int64_t utc, platform::SystemTime* local) {
  int64_t offset = offset_;
  if (utc < from_ || utc >= to_) {
    const std::optional<int64_t> at = OffsetAt(utc);
    if (!at) return false;
    offset = *at;
    // No zone changes its offset twice within a quarter hour: the same offset at both ends holds between.
    const std::optional<int64_t> end = OffsetAt(utc + kOffsetSpanSeconds);
    // If the offset changes within the span, the cache stays as it was and this row uses only its
    // own look-up. Rows just before a clock change are therefore looked up one by one.
    if (end && *end == offset) {
      from_ = utc;
      to_ = utc + kOffsetSpanSeconds;
      offset_ = offset;
    }
  }
  const int64_t seconds = utc + offset;
  // A zone behind UTC can push the first hours of 1970 below zero, where the division and
  // remainder below would give wrong fields.
  if (seconds < 0) return false;
  int32_t year = 0, month = 0, day = 0;
  CivilFromDays(seconds / 86400, &year, &month, &day);
  const int64_t ofDay = seconds % 86400;
  local->year = uint16_t(year);
  local->month = uint16_t(month);
  local->day = uint16_t(day);
  local->hour = uint16_t(ofDay / 3600);
  local->minute = uint16_t(ofDay / 60 % 60);
  local->second = uint16_t(ofDay % 60);
  return true;
}

void CExportRowFormatter::Append(std::u16string& out, std::u16string_view tagColumn, const DataLogRecord& record) {
  const int64_t utc = UtcFromStoredTime(record.time, bias_);
  platform::SystemTime local{};
  // Times the arithmetic path refuses go through the platform's conversions instead; if these fail
  // too, a default time is printed, so the record still gets its row.
  if (!LocalFields(utc, &local)) {
    local = platform::fileTimeToSystemTime(platform::utcToLocalFileTime(platform::timeTToFileTime(utc).value_or(0)))
                .value_or(platform::SystemTime{});
  }
  // "%d/%02d/%04d %02d:%02d:%02d" of month, day, year, hour, minute and second.
  char stamp[64];
  int stampLength = 0;
  const auto digits = [&](unsigned value, int width) {
    char reversed[8];
    int n = 0;
    do {
      reversed[n++] = char('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 8);
    // Pads with zeros until the width equals the digit count: 7 in width 2 gives "07", while a
    // month in width 1 has no leading zero.
    for (; n < width; --width) stamp[stampLength++] = '0';
    while (n > 0) stamp[stampLength++] = reversed[--n];
  };
  digits(local.month, 1);
  stamp[stampLength++] = '/';
  digits(local.day, 2);
  stamp[stampLength++] = '/';
  digits(local.year, 4);
  stamp[stampLength++] = ' ';
  digits(local.hour, 2);
  stamp[stampLength++] = ':';
  digits(local.minute, 2);
  stamp[stampLength++] = ':';
  digits(local.second, 2);
  // "%03f": to_chars with a precision writes what printf does, without its locale and stream machinery.
  char value[64];
  // Six decimals, so 1 becomes "1.000000". The largest float has 39 digits before the point and
  // fits the buffer with sign and decimals.
  const std::to_chars_result written =
      std::to_chars(value, value + sizeof value, static_cast<double>(record.value), std::chars_format::fixed, 6);
  const int valueLength = written.ec == std::errc{} ? int(written.ptr - value)
                                                    : std::snprintf(value, sizeof value, "%03f", double(record.value));
  out.append(tagColumn);
  // A longer tag column is not cut; the tab still separates it from the time.
  if (tagColumn.size() < 40) out.append(40 - tagColumn.size(), u' ');
  out += u'\t';
  AppendPadded(out, std::string_view(stamp, size_t(std::clamp(stampLength, 0, int(sizeof stamp) - 1))), 40);
  out += u'\t';
  AppendPadded(out, std::string_view(value, size_t(std::clamp(valueLength, 0, int(sizeof value) - 1))), 0);
  out += u"\t\n";
}

std::u16string FormatExportRow(const std::u16string& tagColumn, const DataLogRecord& record, int32_t biasMinutes) {
  CExportRowFormatter formatter(biasMinutes);
  std::u16string row;
  formatter.Append(row, tagColumn, record);
  return row;
}

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes(text.size() * 2, '\0');
  // On a little-endian machine the characters already lie in file order and are copied as a block.
  if constexpr (std::endian::native == std::endian::little) {
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  } else {
    for (size_t i = 0; i < text.size(); ++i) {
      bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
  }
  return bytes;
}

// Names and series are copied into the job, and so is the prefix, so the request can be freed once
// this returns. A null prefix becomes an empty one.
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
    // A negative log index marks a tag without a series, which gets no rows.
    if (tag->GetLogIndex() >= 0) job.tags.emplace_back(tag->GetName(), tag->GetLogIndex());
  }
  return job;
}

int32_t DaysBackOf(int32_t year, int32_t month, int32_t day) {
  const platform::SystemTime today = platform::localNow();
  // Subtracting day numbers rather than times keeps days of 23 or 25 hours from shifting the
  // result. With today 19 December, the 17th gives 2 and the 20th gives -1.
  return static_cast<int32_t>(DaysFromCivil(today.year, today.month, today.day) - DaysFromCivil(year, month, day));
}

std::u16string HistorianExportFolder() {
  std::u16string folder = GetSpecialFolderName();
  // Trailing backslashes are removed first, so exactly one separates the parts whether or not the
  // panel's folder name ends in one.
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
  // An existing log is opened with its content kept, hence the seek to the end before writing. If
  // it cannot be opened, the line is dropped and the caller is not told.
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
  // The database counts days ahead with a positive number and separate calls, so a negative
  // distance is negated for both the name and the opening.
  const bool ahead = daysBack < 0;
  const std::u16string dayFile = database.GetDayFileName(ahead ? -daysBack : daysBack, u"DAT", ahead);
  const bool opened = ahead ? database.OpenDayFilesAhead(-daysBack) : database.OpenDayFiles(daysBack);
  if (!opened) {
    AppendExportResult(dayFile, dayFile + std::u16string(kHistorianCsvSuffix), kExportNoDayFiles);
    return kExportNoDayFiles;
  }
  const size_t slash = dayFile.rfind(u'\\');
  // Only the file name of the day's path is kept; without a backslash the whole string is the
  // name.
  const std::u16string base = HistorianExportFolder() + dayFile.substr(slash == std::u16string::npos ? 0 : slash + 1);
  const std::u16string exportPath = base + std::u16string(kHistorianCsvSuffix);
  ExportFile out;
  // Failure is the preset outcome, so it also covers an export file that cannot be created or a
  // header that cannot be written. The header is a chunk of its own, with its own terminator.
  std::string_view outcome = kExportFailed;
  if (out.Create(exportPath) && out.WriteChunk(u"Tagname\tTimeStamp\tValue\t\n"))
    outcome = WriteDayLogRows(job, database, out);
  // The export file is closed before its result line is appended.
  out.Close();
  AppendExportResult(base, exportPath, outcome);
  return outcome;
}

}  // namespace hmi
