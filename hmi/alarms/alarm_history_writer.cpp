/*
 * Turns alarm records into XML lines, collects them in memory and writes them in batches to one
 * file per day, while the alarm list itself is kept in a buffer file from one writer to the next.
 * Flush has WriteHeader purge old days, repair today's file and open it, then writes the waiting
 * lines over the closing tag and adds the tag again, so the file is complete XML between batches.
 * Lines that cannot be written stay in lines_, up to a bound, and onWriteFailed is called. The
 * constructor loads the buffer file, and the destructor flushes the lines before it saves that
 * file.
 */
#include "hmi/alarms/alarm_history_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "hmi/alarms/alarm_group.h"
#include "hmi/base/dated_files.h"
#include "hmi/base/string_table.h"
#include "hmi/io/opc_alarm_event.h"
#include "platform/fs/file.h"
#include "platform/text/format.h"
#include "platform/time/calendar.h"

namespace hmi {

namespace {

constexpr std::u16string_view kHistoryPrefix = u"Document_";
constexpr std::u16string_view kHistoryExtension = u"ALM";
// The length of kAlarmFileClosingTag in the file, one byte per character. Flush steps back by this
// much to write over the tag, so the two must change together.
constexpr size_t kClosingTagBytes = 12;

struct LegendField {
  const char16_t* mnemonic;
  const char16_t* name;
  const char16_t* description;
};

// In the order in which FormatAlarmXml writes the attributes. The texts go into the header
// unescaped, so they must not contain quotes, ampersands or angle brackets.
constexpr std::array<LegendField, 20> kLegend = {{
    {u"TS", u"TimeStamp", u"Raw seconds timestamp"},
    {u"DT", u"Date", u"DD\\MM\\YYYY"},
    {u"TM", u"Time", u"HH:MM:SS"},
    {u"HTS", u"HighResTimeStamp", u"High Resolution Time of Alarm"},
    {u"A", u"RawAcknowledged", u"Raw Acknowledged value 0 or 1"},
    {u"AF", u"Acknowledged", u"Friendly Acknowledged value - 0=FALSE 1= TRUE"},
    {u"T", u"RawType", u"Raw Type Number 0-4"},
    {u"TF", u"Type",
     u"Friendly Type value - LEVEL_ALARM=0 DEVIATION_ALARM=1 PERCENT_DEVIATION_ALARM=2 RATE_OF_CHANGE_ALARM=3 "
     u"NUMBER_OF_ALARM_TYPES=4"},
    {u"L", u"RawLevel", u"Raw Alarm Level value -3 - 2 "},
    {u"LF", u"Level",
     u"Friendly Level value - EVENT_LEVEL=-3 LOLO_LEVEL=-2 LO_LEVEL=-1 NORMAL_LEVEL=0 HI_LEVEL=1 PMIN_LEVEL=1 "
     u"VMIN_LEVEL=1 ROC_LEVEL=1 HIHI_LEVEL=2 PMAJ_LEVEL=2 VMAJ_LEVEL=2"},
    {u"P", u"Priority", u"Alarm Priority"},
    {u"D", u"RawDataType", u"Raw data type number value 0 - 3"},
    {u"DF", u"DataType", u"Friendly data type value - BOOL REAL STRING DINT"},
    {u"V", u"Value", u"Value of variable at time of Alarm"},
    {u"LM", u"Limit", u"Limit exceeded"},
    {u"N", u"Name", u"Name of the Variable in Alarm State"},
    {u"G", u"Group", u"Name of the Variables Alarm Group"},
    {u"O", u"Operator", u"Logged on user at time of alarm"},
    {u"C", u"Acknowledge Comment", u"Acknowledge Comment"},
    {u"MSG", u"Message / Tag Description",
     u"Message for events, word alarms, and bit alarms.  Tag description for others alarm types."},
}};

// The header already ends in the closing tag. A day without alarms is therefore well-formed, and
// the first batch finds a tag to write over just as later ones do.
std::u16string HeaderText() {
  std::u16string text = u"<?xml version=\"1.0\"?>\r\n";
  text += platform::formatText(u"<?xml-stylesheet type=\"text/xsl\" href=\"%s\"?>", kAlarmStylesheetName);
  text += u"\r\n<AlarmFile>\r\n<AlarmLegend>\r\n";
  for (const LegendField& field : kLegend) {
    text += platform::formatText(u"<field Mnemonic=\"%s\" Name=\"%s\" Description=\"%s\" />\r\n", field.mnemonic,
                                 field.name, field.description);
  }
  text += u"\r\n</AlarmLegend>\r\n";
  text += kAlarmFileClosingTag;
  return text;
}

// Compares byte with character and folds only A to Z, which is enough for a tag made of plain
// ASCII letters.
bool EqualsNoCase(std::string_view bytes, std::u16string_view text) {
  if (bytes.size() != text.size()) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto lower = [](char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(bytes[i])) != lower(text[i])) return false;
  }
  return true;
}

bool IsWhite(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// A text missing from the table becomes an empty string, so callers need no null check.
std::u16string Text(uint32_t id) {
  const char16_t* text = CStringTable::Get(id);
  return text != nullptr ? std::u16string(text) : std::u16string();
}

// Reads the bytes [from, from + n) of an open file.
bool ReadAt(platform::File& file, uint64_t from, std::string& out, size_t n) {
  // Fewer bytes than asked for count as a failure, so a caller never compares text that is partly
  // the zeros filled in here.
  out.assign(n, '\0');
  size_t done = 0;
  return file.seek(static_cast<int64_t>(from), platform::SeekFrom::Begin) && file.read(out.data(), n, &done) &&
         done == n;
}

// True when the file ends in the closing tag (letter case ignored).
bool EndsInClosingTag(const std::u16string& path) {
  platform::File file;
  // Flush calls this while historyFile_ is open on the same path, so that handle has to allow a
  // second reader. If the open fails the answer is false, and the batch goes behind whatever the
  // file ends with.
  if (!file.open(platform::PathArg(path), platform::FileAccess::Read, platform::Disposition::OpenExisting)) return false;
  uint64_t size = 0;
  std::string tail;
  // The size is checked first, because subtracting 12 from a smaller unsigned size would wrap to a
  // huge offset.
  return file.size(&size) && size >= kClosingTagBytes && ReadAt(file, size - kClosingTagBytes, tail, kClosingTagBytes) &&
         EqualsNoCase(tail, kAlarmFileClosingTag);
}

}  // namespace

// The product fits in 64 bits for any unsigned 32-bit second count: about 4.29e9 seconds give
// 4.29e18 nanoseconds, below the limit of 9.22e18. A time that cannot be converted gives a default
// SystemTime instead of an error.
platform::SystemTime LocalAlarmTime(int64_t seconds) {
  const uint64_t utc = platform::unixNsToFileTime(seconds * 1'000'000'000LL);
  return platform::fileTimeToSystemTime(platform::utcToLocalFileTime(utc)).value_or(platform::SystemTime{});
}

namespace {

// Each character is looked at once and the result is not read again, so the "&" of an entity just
// added is not escaped a second time.
void AppendEscaped(std::u16string& out, std::u16string_view text) {
  for (const char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&quot;"; break;
      case u'>': out += u"&gt;"; break;
      case u'<': out += u"&lt;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out += c;
    }
  }
}

// The decimal digits of `value`, as "%d" gives them; with `width`, zeros in front up to it, as "%02d".
void AppendDecimal(std::u16string& out, int64_t value, size_t width = 0) {
  // The longest 64-bit number, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room.
  char digits[24];
  const char* begin = digits;
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const size_t count = static_cast<size_t>(end - begin);
  // With width 2 the number 7 becomes 07; a number that is already wider is written in full.
  if (count < width) out.append(width - count, u'0');
  out.append(begin, end);
}

// Three numbers with `separator` between them, as "%02d/%02d/%0<lastWidth>d" gives them (a date or a time).
void AppendTriple(std::u16string& out, const std::array<int64_t, 3>& values, char16_t separator, size_t lastWidth) {
  AppendDecimal(out, values[0], 2);
  out += separator;
  AppendDecimal(out, values[1], 2);
  out += separator;
  AppendDecimal(out, values[2], lastWidth);
}

// `value` as "%.<precision>g" gives it: the sign, then printf's digits, which to_chars gives as well.
void AppendGeneral(std::u16string& out, double value, int precision) {
  char digits[64];
  const char* begin = digits;
  // The digits are made from the absolute value and the sign is added below from the sign bit, so
  // minus zero comes out as -0.
  const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, std::fabs(value),
                                               std::chars_format::general, precision);
  // The two formats here cover precisions 10 and 15, the ones FormatAlarmXml uses. Another
  // precision would need its own format, since anything but 10 is printed with 15 digits.
  if (!std::isfinite(value) || r.ec != std::errc()) {
    out += platform::formatText(precision == 10 ? u"%.10g" : u"%.15g", value);
    return;
  }
  if (std::signbit(value)) out += u'-';
  out.append(begin, static_cast<const char*>(r.ptr));
}

}  // namespace

std::u16string EscapeXmlAttribute(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

// The line is put together piece by piece: one format of all twenty fields took most of a dispatch's time.
std::u16string FormatAlarmXml(const CAlarmRecord& r) {
  // The stamp's 32 bits are read as unsigned here, so one with the top bit set is dated from
  // January 2038 onwards and not before 1970.
  const platform::SystemTime local = LocalAlarmTime(static_cast<uint32_t>(r.GetTimeStamp()));
  CAlarmGroup* group = r.GetAlarmGroup();
  // A record without a group still gets TF and LF attributes, with empty values.
  const std::u16string kind(group != nullptr ? group->GetKindText(r.GetLevel(), r.GetType()) : std::u16string_view());
  const std::u16string state(group != nullptr ? group->GetStateText(r.GetLevel(), r.IsAcknowledged())
                                              : std::u16string_view());
  const std::u16string_view point = r.GetPointName();
  // Types 4 and 5 and events have their own text, which belongs in MSG. Other alarms show the
  // tag's description there and move their message to C, which for types 4 and 5 holds the
  // acknowledge comment.
  const bool wordOrBit = r.GetType() == 4 || r.GetType() == 5;
  const bool event = point == u"#EventTag";
  const std::u16string_view comment = wordOrBit ? std::u16string_view(r.GetComment())
                                      : event   ? std::u16string_view()
                                                : std::u16string_view(r.GetMessage());
  const std::u16string_view message =
      wordOrBit || event ? std::u16string_view(r.GetMessage()) : std::u16string_view(r.GetDescription());
  std::u16string line;
  // An estimate that avoids most regrowth: 320 for the fixed parts, plus the texts that can be
  // long. Escaping may still make the line longer.
  line.reserve(320 + point.size() + comment.size() + message.size());
  // RepairClosingTag knows a whole record by this opening and by the "/>" at the end of the line.
  // If either changes here, it must change there too.
  line += u"<AlarmRecord TS=\"";
  AppendDecimal(line, r.GetTimeStamp());
  line += u"\" DT=\"";
  AppendTriple(line, {local.day, local.month, local.year}, u'/', 4);
  line += u"\" TM=\"";
  AppendTriple(line, {local.hour, local.minute, local.second}, u':', 2);
  // Each field: its attribute's opening, then the value.
  const auto number = [&line](std::u16string_view opening, int64_t value) {
    line += opening;
    AppendDecimal(line, value);
  };
  const auto text = [&line](std::u16string_view opening, std::u16string_view value) {
    line += opening;
    AppendEscaped(line, value);
  };
  number(u"\" HTS=\"", static_cast<int32_t>(r.GetTickStamp()));
  number(u"\" A=\"", r.IsAcknowledged() ? 1 : 0);
  // These words come from the string table, so AF follows the loaded texts while A stays 0 or 1
  // for programs that read the file.
  text(u"\" AF=\"", Text(r.IsAcknowledged() ? kTextAlarmAcknowledgedWord : kTextAlarmUnacknowledgedWord));
  number(u"\" T=\"", r.GetType());
  text(u"\" TF=\"", kind);
  number(u"\" L=\"", r.GetLevel());
  text(u"\" LF=\"", state);
  number(u"\" P=\"", r.GetPriority());
  number(u"\" D=\"", r.GetDataType());
  text(u"\" DF=\"", AlarmDataTypeWord(r.GetDataType()));
  line += u"\" V=\"";
  AppendGeneral(line, r.GetValue(), 10);
  line += u"\" LM=\"";
  // A digital record has no limit, and LM then holds a single space and not an empty value.
  if (r.GetDataType() != kAlarmDataDigital) {
    AppendGeneral(line, r.GetLimit(), 15);
  } else {
    line += u' ';
  }
  text(u"\" N=\"", point);
  text(u"\" G=\"", r.GetGroup());
  text(u"\" O=\"", r.GetOperator());
  text(u"\" C=\"", comment);
  text(u"\" MSG=\"", message);
  line += u"\" />";
  return line;
}

// Gives an event from an OPC server the same attributes in the same order as a panel record, so
// both kinds can share a day file and its stylesheet. Time stamp ticks, type, level and data type
// are written as 0 and the limit is empty.
std::u16string FormatOutsideAlarmXml(const io::OpcAlarmEvent& event) {
  const uint64_t fileTime = event.FileTime();
  // The low 32 bits of the whole seconds since 1970, as the records keep them.
  const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(platform::fileTimeToTimeT(fileTime)));
  // Taken from the full file time and not from the shortened seconds, so the date shown does not
  // depend on what fits in 32 bits.
  const platform::SystemTime local =
      platform::fileTimeToSystemTime(platform::utcToLocalFileTime(fileTime)).value_or(platform::SystemTime{});
  const std::u16string date = platform::formatText(u"%02d/%02d/%04d", local.day, local.month, local.year);
  const std::u16string time = platform::formatText(u"%02d:%02d:%02d", local.hour, local.minute, local.second);
  // The texts come from an OPC server: each is escaped, an absent one is empty.
  const auto e = [](const char16_t* text) {
    return text != nullptr ? EscapeXmlAttribute(std::u16string_view(text)) : std::u16string();
  };
  // The arguments must stay in the order of the format's fields. AF uses fixed words here, where
  // FormatAlarmXml asks the string table.
  return platform::formatText(
      u"<AlarmRecord TS=\"%d\" DT=\"%s\" TM=\"%s\" HTS=\"%d\" A=\"%d\" AF=\"%s\" T=\"%d\" TF=\"%s\" L=\"%d\" "
      u"LF=\"%s\" P=\"%d\" D=\"%d\" DF=\"%s\" V=\"%.10g\" LM=\"%s\" N=\"%s\" G=\"%s\" O=\"%s\" C=\"%s\" MSG=\"%s\" />",
      seconds, date, time, 0, event.acknowledged, std::u16string(event.acknowledged != 0 ? u"TRUE" : u"FALSE"), 0,
      e(event.condition), 0, e(event.state), event.severity, 0, e(event.kind), static_cast<double>(event.value),
      std::u16string(), e(event.source), e(event.server), e(event.actor), e(event.comment), e(event.message));
}

// The base class is built before config_, so slotCount is read before the configuration is moved
// away. A slot count outside the permitted range is brought to the nearest limit.
CAlarmHistoryWriter::CAlarmHistoryWriter(AlarmHistoryConfig config)
    : CSlotAlarmList(std::clamp(config.slotCount, kMinAlarmListSlots, kMaxAlarmListSlots)), config_(std::move(config)) {
  LoadBuffer();
  stylesheetCopied_ = CopyStylesheet();
}

// The waiting lines go first and the file is closed before the list is saved, so trouble with the
// buffer file cannot cost history lines.
CAlarmHistoryWriter::~CAlarmHistoryWriter() {
  Flush();
  historyFile_.Close();
  SaveBuffer();
}

// While the stylesheet is not in place, each new alarm tries the copy again, so a folder that
// appears later still gets it. Once the copy has succeeded this costs one comparison.
int32_t CAlarmHistoryWriter::AddRecord(std::unique_ptr<CAlarmRecord> record, int32_t tagId, CAlarmRecord** kept) {
  if (stylesheetCopied_ == 0) stylesheetCopied_ = CopyStylesheet();
  return CSlotAlarmList::AddRecord(std::move(record), tagId, kept);
}

void CAlarmHistoryWriter::BufferLine(std::u16string_view line) {
  // The 2 is the line end about to be added. With nothing waiting there is nothing to flush, so a
  // line longer than the buffer is accepted as it is. After a failed flush the new line simply
  // joins the others, and the next call tries again.
  if (!lines_.empty() && lines_.size() + line.size() + 2 > kAlarmLineBufferChars - 1) Flush();
  lines_ += line;
  lines_ += u"\r\n";
  // Lines that could not be written wait, up to a bound: beyond it the oldest whole lines go.
  if (lines_.size() > kMaxPendingChars) {
    size_t cut = lines_.size() - kMaxPendingChars;
    // Finds the line end at or after the excess, so at least that much goes and the rest begins
    // with a whole line. With lines of 210 characters and an excess of 100 the line end is found
    // at 208, and the first 210 characters are dropped.
    const size_t end = lines_.find(u"\r\n", cut > 0 ? cut - 1 : 0);
    cut = end == std::u16string::npos ? lines_.size() : end + 2;
    lines_.erase(0, cut);
  }
}

std::u16string CAlarmHistoryWriter::TodaysFileName() const {
  if (!config_.folder) return {};
  return MakeDatedFileName(*config_.folder, kHistoryExtension, 0, kHistoryPrefix, false, false);
}

void CAlarmHistoryWriter::PurgeOldFiles() {
  if (!config_.folder) return;
  // The name made below is that of the newest file to delete. On March 15 with 7 days it is March
  // 8, so the 9th to the 15th stay. A setting of 0 would name today's file, hence the minimum of
  // 1.
  const int32_t days = std::max(config_.keepDays, 1);
  CBinaryFile::DeleteOlderFiles(MakeDatedFileName(*config_.folder, kHistoryExtension, days, kHistoryPrefix, false, false));
}

// True tells WriteHeader that no header is needed: the tag was in place or has been put back.
// False means the file could not be checked or mended, and a fresh header is appended to it.
bool CAlarmHistoryWriter::RepairClosingTag(const std::u16string& path) {
  platform::File file;
  if (!file.open(platform::PathArg(path), platform::FileAccess::ReadWrite, platform::Disposition::OpenExisting)) {
    // A file that does not open is left to WriteHeader, whose own open then fails and is reported.
    return true;
  }
  uint64_t size = 0;
  if (!file.size(&size) || size < kClosingTagBytes) return false;
  // The end of the text, trailing white space not counted.
  std::string tail;
  uint64_t end = size;
  // Steps back one byte at a time, as there is seldom more than a line end to pass.
  while (end > 0) {
    if (!ReadAt(file, end - 1, tail, 1)) return false;
    if (!IsWhite(tail[0])) break;
    --end;
  }
  if (end >= kClosingTagBytes && ReadAt(file, end - kClosingTagBytes, tail, kClosingTagBytes) &&
      EqualsNoCase(tail, kAlarmFileClosingTag)) {
    // White space after the tag is cut off, because Flush expects the tag to be exactly the last
    // twelve bytes.
    return end == size || (file.seek(static_cast<int64_t>(end), platform::SeekFrom::Begin) && file.setEnd());
  }
  // Cut short: back to the last line feed.
  uint64_t lineStart = end;
  std::string chunk;
  // Reads backwards in blocks of 4096 until one holds a line feed. If the text ends at byte 10000
  // the blocks begin at 5904, 1808 and 0. Without any line feed the whole text counts as the last
  // line.
  while (lineStart > 0) {
    const uint64_t from = lineStart >= 4096 ? lineStart - 4096 : 0;
    if (!ReadAt(file, from, chunk, static_cast<size_t>(lineStart - from))) return false;
    const size_t feed = chunk.rfind('\n');
    if (feed != std::string::npos) {
      lineStart = from + feed + 1;
      break;
    }
    lineStart = from;
  }
  std::string last;
  if (!ReadAt(file, lineStart, last, static_cast<size_t>(end - lineStart))) return false;
  std::string repair;
  // Where the repair is written: by default over the fragment of the last line, or behind that
  // line when it proves to be whole.
  uint64_t at = lineStart;
  if (last.size() >= 2 && last.compare(last.size() - 2, 2, "/>") == 0 && last.rfind("<AlarmRecord ", 0) == 0) {
    // A whole record without its line end: it stays.
    at = end;
    repair = "\r\n";
  } else {
    // The notice takes the fragment's place and is not escaped, so the text in the table must
    // itself be valid inside the AlarmFile element.
    platform::appendCodePage(repair, Text(kTextAlarmFileRepaired));
    repair += "\r\n";
  }
  platform::appendCodePage(repair, kAlarmFileClosingTag);
  size_t done = 0;
  // The file is ended right after the repair, since a fragment longer than the notice and the tag
  // would otherwise show behind them.
  return file.seek(static_cast<int64_t>(at), platform::SeekFrom::Begin) &&
         file.write(repair.data(), repair.size(), &done) && done == repair.size() && file.setEnd();
}

// On success historyFile_ is left open for the caller, who must close it. On failure there is
// nothing to write to, and the caller does the reporting.
bool CAlarmHistoryWriter::WriteHeader() {
  if (!config_.folder) return false;
  // Purging at every opening, and not only at start, keeps the number of days right on a panel
  // that runs for weeks.
  PurgeOldFiles();
  historyFile_.Close();
  const std::u16string path = TodaysFileName();
  bool headerNeeded = true;
  const bool exists = platform::fileAttributes(platform::PathArg(path)) != platform::kInvalidFileAttributes;
  // The repair opens the file for itself and may shorten it, so it runs after the close above and
  // before the open below.
  if (exists && RepairClosingTag(path)) headerNeeded = false;
  // An existing file is never written over: a damaged one gets the header appended.
  uint32_t mode = kOpenWrite;
  if (exists) mode |= kOpenAtEnd;
  if (!historyFile_.Open(path, mode, 1)) return false;
  if (headerNeeded) {
    historyFile_.WriteText(HeaderText());
    // The header is pushed out and checked before any line follows, so a file that cannot take it
    // fails here with the waiting lines untouched.
    historyFile_.FlushFile();
    if (!historyFile_.IsGood()) {
      historyFile_.Close();
      return false;
    }
  }
  return true;
}

// Makes today's file ready without writing records, then closes it again, so between batches no
// file is held open.
bool CAlarmHistoryWriter::StartHistoryFile() {
  const bool ok = WriteHeader();
  historyFile_.Close();
  if (!ok && config_.onWriteFailed) config_.onWriteFailed();
  return ok;
}

void CAlarmHistoryWriter::Flush() {
  if (lines_.empty()) return;
  if (!WriteHeader()) {
    if (config_.onWriteFailed) config_.onWriteFailed();
    return;  // the lines wait for the next flush
  }
  const std::u16string path = TodaysFileName();
  // Only a real tag is written over. The lines and the new tag are longer than the old one and
  // cover it completely, and if power fails before the new tag is written, the next
  // RepairClosingTag mends the end.
  if (EndsInClosingTag(path)) historyFile_.SeekFromEnd(kClosingTagBytes);
  historyFile_.WriteText(lines_);
  historyFile_.WriteText(kAlarmFileClosingTag);
  const bool ok = historyFile_.IsGood();
  historyFile_.Close();
  // The lines are given up only after a write that went well; otherwise all of them stay for the
  // next flush.
  if (ok) {
    lines_.clear();
  } else if (config_.onWriteFailed) {
    config_.onWriteFailed();
  }
}

// Without a folder there is nowhere to write, which counts as low space. If the query itself fails
// the answer is false, so an unreadable figure raises no warning.
bool CAlarmHistoryWriter::IsDiskSpaceLow() const {
  if (!config_.folder) return true;
  platform::DiskSpace space;
  if (!platform::diskFreeSpace(platform::PathArg(*config_.folder), &space)) return false;
  return space.totalFree < 300000;
}

// Returns 1 when the stylesheet is in place and 0 when AddRecord should try again. A copy already
// in the history folder is kept, even if the program folder holds a different one.
int32_t CAlarmHistoryWriter::CopyStylesheet() {
  if (!config_.folder) return 0;
  const std::u16string target = *config_.folder + std::u16string(kAlarmStylesheetName);
  // Already in place (an earlier run copied it): nothing to do, and nothing to try again per record.
  if (platform::fileAttributes(platform::PathArg(target)) != platform::kInvalidFileAttributes) return 1;
  const std::u16string source = config_.programFolder + std::u16string(kAlarmStylesheetName);
  // The program folder's stylesheet comes first. The installed one is used only when that is
  // missing and an installed folder is configured.
  if (platform::fileAttributes(platform::PathArg(source)) == platform::kInvalidFileAttributes &&
      !config_.installedFolder.empty()) {
    const platform::HostPath installed(config_.installedFolder / std::u16string(kAlarmStylesheetName));
    return platform::copyFile(platform::PathArg(installed), platform::PathArg(target), true) ? 1 : 0;
  }
  return platform::copyFile(platform::PathArg(source), platform::PathArg(target), true) ? 1 : 0;
}

std::u16string CAlarmHistoryWriter::TemporaryBufferPath() const {
  const size_t slash = config_.bufferPath.rfind(u'\\');
  return config_.bufferPath.substr(0, slash == std::u16string::npos ? 0 : slash + 1) + u"ALARMBUF_NEW.TXT";
}

void CAlarmHistoryWriter::LoadBuffer() {
  if (config_.bufferPath.empty()) return;
  std::u16string path = config_.bufferPath;
  if (platform::fileAttributes(platform::PathArg(path)) == platform::kInvalidFileAttributes) {
    // A save that stopped between writing the new file and replacing the old one.
    path = TemporaryBufferPath();
    // Neither file exists, as on a first start: the list begins empty and nothing is logged.
    if (platform::fileAttributes(platform::PathArg(path)) == platform::kInvalidFileAttributes) return;
  }
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 1, kEncodingAnsi)) return;
  file.SetTextMode(true);
  // A file that does not fit, such as one saved with another number of slots, is reported through
  // the log, and the writer carries on.
  if (!slots_.Load(file, config_.tagCheck) && !slots_.LoadError().empty() && config_.log) config_.log(slots_.LoadError());
}

// The new file is complete and closed before the old one is deleted, so a stop at any step leaves
// one whole file: the old one, or the temporary one that LoadBuffer looks for when the other is
// missing.
bool CAlarmHistoryWriter::SaveBuffer() {
  if (config_.bufferPath.empty()) return false;
  const std::u16string temporary = TemporaryBufferPath();
  {
    CProjectFileWriter file;
    if (!file.Open(temporary, kOpenWrite | kOpenCreateAlways, 0)) return false;
    const bool ok = slots_.Save(file) && file.FlushFile();
    file.Close();
    if (!ok) {
      // A half-written temporary file must not stay, since LoadBuffer would read it whenever the
      // buffer file is missing.
      platform::deleteFile(platform::PathArg(temporary));
      return false;
    }
  }
  // The result is not checked, because on the first save there is no old file to delete. The move
  // that follows decides whether the save succeeded.
  platform::deleteFile(platform::PathArg(config_.bufferPath));
  return platform::moveFile(platform::PathArg(temporary), platform::PathArg(config_.bufferPath));
}

}  // namespace hmi
