// The alarm history writer: the alarm list (alarm_list.h) kept across restarts in ALARMBUF.TXT, and the
// daily alarm history files.
//
// History files: one per local day, "Document_YYYYMMDD_000000.ALM" in the history folder, single-byte XML:
//   <?xml version="1.0"?>
//   <?xml-stylesheet type="text/xsl" href="AlarmLoggingSS.xsl"?>
//   <AlarmFile>
//   <AlarmLegend>  20 field lines, an empty line  </AlarmLegend>
//   one <AlarmRecord .../> line per appended record
//   </AlarmFile>
// Lines gather in memory and are written in batches (Flush); every attribute value is escaped. A file whose
// last batch was cut short (power failure) gets its incomplete last line replaced by a comment and the
// closing tag before the next append. Files older than the kept days are deleted before each batch.
//
// Failures keep data: a file that cannot be opened keeps the pending lines (up to kMaxPendingChars, the
// oldest whole lines dropped beyond) and tells the failure handler (the main window posts 0x842); a batch is
// written over the closing tag only when the file really ends in it, and appended otherwise; long lines are
// written whole; the buffer file is written to a temporary file that then replaces the old one.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_list.h"
#include "hmi/alarms/alarm_outputs.h"
#include "hmi/base/project_file.h"
#include "platform/time/clock.h"

namespace hmi {

namespace io {
struct OpcAlarmEvent;
}

inline constexpr std::u16string_view kAlarmStylesheetName = u"AlarmLoggingSS.xsl";
inline constexpr std::u16string_view kAlarmBufferFileName = u"ALARMBUF.TXT";
inline constexpr std::u16string_view kAlarmFileClosingTag = u"</AlarmFile>";
// Texts: "TRUE"/"FALSE" words of acknowledged records, and the line that replaces a cut-off record.
inline constexpr uint32_t kTextAlarmAcknowledgedWord = 20133;
inline constexpr uint32_t kTextAlarmUnacknowledgedWord = 20134;
inline constexpr uint32_t kTextAlarmFileRepaired = 19007;
// The characters of pending lines that make a flush, and that a writer keeps while no file can be opened.
inline constexpr size_t kAlarmLineBufferChars = 16000;
inline constexpr size_t kMaxPendingChars = 4 * kAlarmLineBufferChars;

struct AlarmHistoryConfig {
  int32_t slotCount = kMinAlarmListSlots;
  // Days that history files are kept; 0 or less keeps today's file only (as 1).
  int32_t keepDays = 0;
  // The history folder (ending in '\'); none: no history files.
  std::optional<std::u16string> folder;
  // The buffer file's path; empty: the list is not kept across restarts.
  std::u16string bufferPath;
  // Where the stylesheet is copied from (ending in '\'), and the host folder of the installed programs
  // that it comes from when the program folder has none.
  std::u16string programFolder;
  std::filesystem::path installedFolder;
  // Accepts a restored record for its tag id (none: every id of 0 or more).
  CAlarmSlotList::TagCheck tagCheck;
  // Told of a history file that cannot be started or written (the main window posts 0x842).
  std::function<void()> onWriteFailed;
  // Told why a buffer file was not restored.
  std::function<void(const std::string&)> log;
};

// Local broken-down time of seconds since 1970 (the platform clock's zone).
platform::SystemTime LocalAlarmTime(int64_t seconds);
// Replaces & " > < ' by their entities (the ampersand first).
std::u16string EscapeXmlAttribute(std::u16string_view text);
// The history line of a record (its alarm group gives the kind and state words).
std::u16string FormatAlarmXml(const CAlarmRecord& record);
// The history line of an OPC alarm server's event (every text attribute escaped; absent texts empty).
std::u16string FormatOutsideAlarmXml(const io::OpcAlarmEvent& event);

class CAlarmHistoryWriter : public CSlotAlarmList {
 public:
  explicit CAlarmHistoryWriter(AlarmHistoryConfig config);
  ~CAlarmHistoryWriter() override;

  // ---- IAlarmList.
  int32_t AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId, CAlarmRecord** kept) override;
  bool IsHistoryConfigured() const override { return config_.folder.has_value(); }
  void AppendRecord(const CAlarmRecord& record) override { BufferLine(FormatAlarmXml(record)); }
  void Flush() override;

  // ---- History files.
  void BufferLine(std::u16string_view line);
  // An OPC alarm server's event; the caller frees the event afterwards.
  void AppendOutsideRecord(const io::OpcAlarmEvent& event) { BufferLine(FormatOutsideAlarmXml(event)); }
  // Starts today's file (creates it with its header, or repairs it) and closes it again; false, after
  // telling the failure handler, when it cannot.
  bool StartHistoryFile();
  bool IsDiskSpaceLow() const;
  // 1 when the stylesheet is in the history folder (copied now or before); 0 while it cannot be copied.
  int32_t CopyStylesheet();
  std::u16string TodaysFileName() const;
  size_t PendingChars() const { return lines_.size(); }

  // ---- The buffer file.
  bool SaveBuffer();

 private:
  // Opens today's file for writing (positioned at its end), with a header when it is new.
  bool WriteHeader();
  bool RepairClosingTag(const std::u16string& path);
  void PurgeOldFiles();
  void LoadBuffer();
  std::u16string TemporaryBufferPath() const;

  AlarmHistoryConfig config_;
  CProjectFileWriter historyFile_;
  std::u16string lines_;
  int32_t stylesheetCopied_ = 0;
};

}  // namespace hmi
