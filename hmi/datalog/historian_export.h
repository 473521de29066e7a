// The historian CSV export of one day of the data log (WMR_HISTORIANCSV): a worker thread reads the day's
// files through a database of its own and writes a tab-separated text that a historian imports, then
// appends one line per attempt to a result log beside it.
//
// Export file "<F>\HistorianCSVFile\<day file name>_Historian.CSV" (F: the panel's folder number 2, else
// "\Object Store"; folders made when missing): UTF-16LE without a byte-order mark, written in chunks of about
// 100000 bytes, each ending with one NUL character. The header "Tagname\tTimeStamp\tValue\t\n", then one row
// per record of each logged tag (in tag-database order, every record of its chain from the first; a tag
// without a record in the day has no rows): "%-40s\t%-40s\t%03f\t\n" with the prefix, '.' and the tag's
// name, the record's local date "M/DD/YYYY " and time of day "HH:MM:SS", and its value.
//
// Result log "<F>\HistorianCSVFile\<day file name>_Historian.txt" (8-bit text, appended):
// "File:<export file>\tTime:<YYYY-MM-DD HHHr-MMMin-SSSec>\tFile Creation:<outcome>\r\n\r\n" with the outcome
// "Success", "Failed" or "Failed.VantorLog File does not exist". For a day without files the log lies
// beside the day's data file name in the history folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hmi/datalog/data_log_records.h"
#include "platform/time/clock.h"
#include "platform/window/window.h"

namespace hmi {

class CDataLogDatabase;
class CTagDatabase;

inline constexpr std::u16string_view kHistorianFolder = u"HistorianCSVFile";
inline constexpr std::u16string_view kHistorianFallbackFolder = u"\\Object Store";
inline constexpr std::u16string_view kHistorianCsvSuffix = u"_Historian.CSV";
inline constexpr std::u16string_view kHistorianLogSuffix = u"_Historian.txt";
inline constexpr std::string_view kExportSuccess = "Success";
inline constexpr std::string_view kExportFailed = "Failed";
inline constexpr std::string_view kExportNoDayFiles = "Failed.VantorLog File does not exist";
// A chunk is written once its bytes (characters x 2 + 2) exceed this.
inline constexpr size_t kExportChunkBytes = 99999;

// lParam of WMR_HISTORIANCSV: the day asked for (year, month, day; the other fields not used), the
// date-format word (kept, not used) and the tag-name prefix (the historian server's name). Made by the
// sender with NewHistorianExportRequest; the handler takes what it needs and frees it.
struct HistorianExportRequest {
  int16_t year = 0;
  int16_t month = 0;
  int16_t unused = 0;
  int16_t day = 0;
  uint8_t unused2[8] = {};
  int32_t dateFormat = 0;
  const char16_t* prefix = nullptr;  // owned by the record
};
// Inline: the script library, a plug-in that must not carry the HMI's code, makes the requests too.
inline HistorianExportRequest* NewHistorianExportRequest(int16_t year, int16_t month, int16_t day, int32_t dateFormat,
                                                         std::u16string_view prefix) {
  auto* request = new HistorianExportRequest;
  request->year = year;
  request->month = month;
  request->day = day;
  request->dateFormat = dateFormat;
  auto* text = new char16_t[prefix.size() + 1];
  std::copy(prefix.begin(), prefix.end(), text);
  text[prefix.size()] = 0;
  request->prefix = text;
  return request;
}
inline void FreeHistorianExportRequest(HistorianExportRequest* request) {
  if (!request) return;
  delete[] request->prefix;
  delete request;
}

// What the worker needs: the day, the prefix, the logged tags (name and series, in tag-database order,
// taken by the main window when the request comes) and the window of the database's file errors.
struct DayLogExportJob {
  int32_t year = 0, month = 0, day = 0;
  int32_t dateFormat = 0;
  std::u16string prefix;
  std::vector<std::pair<std::u16string, int32_t>> tags;
  platform::WindowId errorWindow = platform::kNoWindow;
};
// The job of a request over the tags of `tags` (those with a series).
DayLogExportJob MakeDayLogExportJob(const HistorianExportRequest& request, const CTagDatabase& tags,
                                    platform::WindowId errorWindow);

// One export row of a record: "%-40s\t%-40s\t%03f\t\n" with the tag column, the record's local date
// "M/DD/YYYY " and 24-hour time of day "HH:MM:SS" (the data-log time with the standard bias in minutes), and
// its value.
std::u16string FormatExportRow(const std::u16string& tagColumn, const DataLogRecord& record, int32_t biasMinutes);
// The same, appended to a text, for many rows: it keeps the time zone's offset over the quarter hour after
// a row (when the zone gives the same offset at its end), so that a day of rows costs one zone look-up per
// quarter hour. One per export: the zone may change between exports.
class CExportRowFormatter {
 public:
  explicit CExportRowFormatter(int32_t biasMinutes) : bias_(biasMinutes) {}
  void Append(std::u16string& out, std::u16string_view tagColumn, const DataLogRecord& record);

 private:
  // The local time fields of a UTC time from 1970 on; false for others.
  bool LocalFields(int64_t utc, platform::SystemTime* local);
  int32_t bias_;
  int64_t from_ = 1, to_ = 0;  // the UTC seconds [from_, to_) of offset_
  int64_t offset_ = 0;
};
// The UTF-16LE bytes of a text, without a byte-order mark or terminator.
std::string Utf16LeBytes(std::u16string_view text);

// Whole days from the requested date at 00:00 to today at 00:00 (local time); negative for a day ahead.
int32_t DaysBackOf(int32_t year, int32_t month, int32_t day);
// The folder of the export files, made when missing ("...\HistorianCSVFile\").
std::u16string HistorianExportFolder();
// The worker's body: the day's files opened, the export written, the result appended. The outcome.
std::string_view RunDayLogExport(const DayLogExportJob& job);
// Appends the result line of an attempt to `base` + "_Historian.txt".
void AppendExportResult(std::u16string_view base, std::u16string_view exportFile, std::string_view outcome);

}  // namespace hmi
