// The export of one day of a historical trend's logged values: for each pen that shows a logged tag, every
// record of the tag in the day, one tab-separated line each, in a UTF-16LE text without byte-order mark
// next to the day's data-log file ("<day file><window key>_Historian.CSV"; the key made a file name by the
// rule of the retrieved-data file, HistorianDataFileName). The header "Tagname\tTimeStamp\tValue\t\n", then
// "%-40s\t%-40s\t%03f\t\n": the prefix, "." and the tag's name; the record's local date "M/DD/YYYY " and time
// "HH:MM:SS"; its value. A pen whose tag is not logged adds no lines.
//
// The file is written under a temporary name beside it and takes its place only when complete: a failed
// or interrupted export leaves the previous export of that day, or none.
//
// Runs on the export's worker thread; it reads the day's files through a database reader of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace hmi {

inline constexpr std::u16string_view kTrendExportSuffix = u"_Historian.CSV";
// Bytes of text gathered before they are written.
inline constexpr size_t kTrendExportChunkBytes = 9999;
// The errors of an export, as the historical trend window shows them.
inline constexpr int32_t kExportErrorOpen = 3;   // the day's files, or the export file, cannot be opened
inline constexpr int32_t kExportErrorRead = 7;   // the day's records cannot be read
inline constexpr int32_t kExportErrorWrite = 14; // the export file cannot be written
// The outcome of an export that was asked to stop (never shown).
inline constexpr int32_t kExportStopped = -1;

struct TrendExportJob {
  std::u16string historyFolder;  // the data log's folder, ending in '\'
  int32_t retentionDays = 0;
  int32_t daysBack = 0;          // the chosen day: whole days before today (negative: ahead)
  std::u16string prefix;         // the name text of the range dialog
  std::u16string windowKey;      // the trend window's key
  // The tags of the pens that take part, in pen order, with their data-log series (-1: not logged).
  std::vector<std::pair<std::u16string, int32_t>> pens;
  platform::WindowId errorWindow = platform::kNoWindow;  // of the reader's file messages
  // Told the progress in percent (20, 25 after each pen, 40), when set.
  std::function<void(int32_t)> progress;
  // Asked before each chunk is written and after each pen, when set: true ends the export (kExportStopped),
  // and the file stays as it was.
  std::function<bool()> stopped;
};

// The export file's name for the job (its day file's name, the key as a file name, the suffix); empty when the
// day's file name cannot be made.
std::u16string TrendExportFileName(const TrendExportJob& job);
// Runs the export: 0 when the file is complete, else kExportError*. `path` receives the file's name.
int32_t ExportDataLogDay(const TrendExportJob& job, std::u16string* path = nullptr);

class CHistoricalTrendWnd;

// The job of command 40011 after the range dialog's OK in export mode: the window's chosen day (its range
// query: the day and the name prefix) for its pens that take part (a pixel buffer and a single tag).
TrendExportJob TrendWindowExportJob(CHistoricalTrendWnd& window);
// Runs that export behind the progress dialog (mode 2, owned by the window). 0, or the error the window
// shows: kExportErrorOpen also when the dialog cannot run or its worker does not end in time.
int32_t ExportTrendWindowDay(CHistoricalTrendWnd& window);

}  // namespace hmi
