/*
 * Publishes a template file as a document: the literal bytes are copied and each tag is replaced
 * by what ExpandTag writes for it. The tags are located by a scan whose byte offsets go into a
 * side file, so later publications can work from the recorded offsets instead of scanning again.
 * The number at the head of that file is compared with keepCopies_, and a difference forces a new
 * scan. Output is buffered into a temporary file that takes the document's place only once it is
 * complete. Offsets count bytes of the code page, not characters, throughout.
 */
#include "scripts/Morvane/template_engine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hmi/base/hmi_messages.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/startup.h"

namespace morvane {
namespace {

constexpr uint32_t kTextUnterminatedTag = 57;
constexpr size_t kScanChunk = 4096;
// The literal text moves in pieces of this size, and the output in writes of up to the threshold.
constexpr size_t kCopyChunk = 65536;
constexpr size_t kWriteThreshold = 262144;
// A seek-offset file larger than this is not one the engine wrote.
constexpr uint64_t kMaxSeekFileBytes = 64u << 20;

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Only the text is folded, so the prefix must be given in capitals.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (UpperCodePage(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The bytes of a file, or none when it cannot be read (or is larger than `limit`).
std::optional<std::string> ReadWhole(std::u16string_view path, uint64_t limit) {
  platform::File file;
  if (!file.open(path, platform::FileAccess::Read, platform::Disposition::OpenExisting)) return std::nullopt;
  uint64_t size = 0;
  // The size is held against the limit before the buffer is allocated, so an oversized file costs
  // no memory.
  if (!file.size(&size) || size > limit) return std::nullopt;
  std::string bytes(size, '\0');
  size_t at = 0;
  while (at < bytes.size()) {
    size_t done = 0;
    if (!file.read(bytes.data() + at, bytes.size() - at, &done)) return std::nullopt;
    // The file may end sooner than its reported size; the string is then cut to the bytes really
    // read.
    if (done == 0) break;
    at += done;
  }
  bytes.resize(at);
  return bytes;
}

// A short write or a failed close counts as failure too, but the partial file stays where it is.
bool WriteWhole(std::u16string_view path, std::string_view bytes) {
  platform::File file;
  if (!file.open(path, platform::FileAccess::Write, platform::Disposition::CreateAlways)) return false;
  size_t done = 0;
  return file.write(bytes.data(), bytes.size(), &done) && done == bytes.size() && file.close();
}

// A copy of a side file over another, with the clock's time on the copy.
bool CopySide(std::u16string_view from, std::u16string_view to) {
  if (!platform::copyFile(from, to, false)) return false;
  StampNow(to);
  return true;
}

// The byte source of an open template file.
class FileSource : public ByteSource {
 public:
  // Reads on from the file's current point. The file is only referenced and must outlive this
  // object.
  explicit FileSource(platform::File& file) : file_(file) {}
  bool Read(char* buffer, size_t count, size_t* done) override { return file_.read(buffer, count, done); }

 private:
  platform::File& file_;
};

// A window on the byte source that the scan moves along, refilled in chunks.
class Lookahead {
 public:
  explicit Lookahead(ByteSource& source) : source_(source) {}
  // At least `n` bytes available from the current point (false at the end of the source or on a failed
  // read, which failed() then tells).
  bool Ensure(size_t n) {
    while (buffer_.size() - at_ < n && !end_) {
      // Bytes already passed are dropped only when they make up at least half the buffer, which
      // keeps the moving of the remainder rare. Both this erase and the resize below can
      // invalidate views handed out earlier.
      if (at_ > 0 && at_ >= buffer_.size() / 2) {
        buffer_.erase(0, at_);
        at_ = 0;
      }
      const size_t old = buffer_.size();
      buffer_.resize(old + kScanChunk);
      size_t done = 0;
      if (!source_.Read(buffer_.data() + old, kScanChunk, &done)) {
        failed_ = true;
        done = 0;
      }
      buffer_.resize(old + done);
      // A failed read also lands here with zero bytes, so the loop ends and the source is not
      // asked again.
      if (done == 0) end_ = true;
    }
    return buffer_.size() - at_ >= n;
  }
  // The view holds only until the next Ensure that has to read; take a new one after each such
  // call.
  std::string_view Available() const { return std::string_view(buffer_).substr(at_); }
  // The caller must not skip more than is available: Ensure's unsigned subtraction would wrap and
  // substr would throw.
  void Skip(size_t n) { at_ += n; }
  bool failed() const { return failed_; }

 private:
  ByteSource& source_;
  std::string buffer_;
  size_t at_ = 0;
  bool end_ = false;
  bool failed_ = false;
};

// The length of the tag at the current point through its terminator (searched without regard to case),
// or none when the source ends first.
std::optional<size_t> TagLength(Lookahead& in, std::string_view terminator) {
  size_t from = 0;
  while (true) {
    const std::string_view view = in.Available();
    for (size_t i = from; i + terminator.size() <= view.size(); ++i) {
      if (StartsWithNoCase(view.substr(i), terminator)) return i + terminator.size();
    }
    // The search resumes so that a terminator split between two chunks is still found. With 4096
    // bytes seen and a terminator of 12, starts 0 to 4084 have been tried and the next is 4085.
    from = view.size() >= terminator.size() ? view.size() - terminator.size() + 1 : 0;
    // Asks for one byte more than was seen, which forces a read or tells that the source has
    // ended.
    if (!in.Ensure(view.size() + 1)) return std::nullopt;
  }
}

}  // namespace

bool IsBlankChar(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

// The result points into the caller's text and must not outlive it.
std::u16string_view TrimBlanks(std::u16string_view text) {
  while (!text.empty() && IsBlankChar(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankChar(text.back())) text.remove_suffix(1);
  return text;
}

// Maps one byte to one byte, so a capitalised tag keeps its length and its offsets still fit. The
// accented letters from 0xE0 on lie 32 above their capitals, as 0xE9 and 0xC9 do; 0xF7 is the
// division sign and stays.
char UpperCodePage(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
  if ((b >= 0xE0 && b <= 0xFE && b != 0xF7)) return static_cast<char>(b - 32);
  // These letters have capitals at other distances: 0x9A is 16 above 0x8A, 0xFF is 96 above 0x9F.
  switch (b) {
    case 0x9A: return static_cast<char>(0x8A);
    case 0x9C: return static_cast<char>(0x8C);
    case 0x9E: return static_cast<char>(0x8E);
    case 0xFF: return static_cast<char>(0x9F);
    default: return c;
  }
}

// Splits at semicolons and then at the first equals sign; items that are empty or have no equals
// sign are dropped. From "ab12= x ; ;cd" only one item remains, with number 12 and text "x".
std::vector<SubstitutionItem> ParseSubstitutionList(std::u16string_view text) {
  std::vector<SubstitutionItem> items;
  size_t at = 0;
  // The position may equal the length, which gives one empty last item that is dropped; the step
  // past it ends the loop.
  while (at <= text.size()) {
    size_t end = text.find(u';', at);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view item = TrimBlanks(text.substr(at, end - at));
    at = end + 1;
    const size_t equals = item.find(u'=');
    if (item.empty() || equals == std::u16string_view::npos) continue;
    SubstitutionItem parsed;
    int64_t number = 0;
    // The digits start at the third character; the two before them are not examined. Without
    // digits the number is 0, and one too large stays at INT32_MAX instead of overflowing.
    for (size_t i = 2; i < item.size() && item[i] >= u'0' && item[i] <= u'9'; ++i) {
      number = std::min<int64_t>(number * 10 + (item[i] - u'0'), INT32_MAX);
    }
    parsed.number = static_cast<int32_t>(number);
    parsed.text = std::u16string(TrimBlanks(item.substr(equals + 1)));
    items.push_back(std::move(parsed));
  }
  return items;
}

// No line end follows the number, so the first record shares its line.
std::string SeekOffsetHead(int32_t mode) { return std::to_string(mode); }

void AppendSeekRecord(std::string& out, const SeekRecord& record) {
  // A space is needed only behind the head; later records follow a line end. With mode 1 a first
  // record from 10 to 21 gives the line start 1 10 21, then the quoted tag.
  const bool lineStart = out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0;
  if (!out.empty() && !lineStart) out += ' ';
  out += std::to_string(record.start);
  out += ' ';
  out += std::to_string(record.end);
  out += " \"";
  for (char c : record.text) {
    // Quotes and backslashes are escaped so that a tag's own attribute quotes do not end the
    // field: A="X" is stored as A=\"X\", and ParseSeekOffsets undoes it.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += "\"\r\n";
}

// Reads the head and then records until the first one that is incomplete or invalid; those before
// it are kept and the rest is ignored. The mode stays empty when the head is no 32-bit integer.
SeekOffsets ParseSeekOffsets(std::string_view text) {
  SeekOffsets parsed;
  size_t at = 0;
  auto skipBlanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\r' || text[at] == '\n' || text[at] == '\t')) ++at;
  };
  auto integer = [&]() -> std::optional<int64_t> {
    skipBlanks();
    bool negative = false;
    if (at < text.size() && text[at] == '-') {
      negative = true;
      ++at;
    }
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
    int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Up to this bound, ten times the value plus a digit of 9 still fits into 64 bits; a longer
      // number is refused.
      if (value > (INT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + (text[at++] - '0');
    }
    return negative ? -value : value;
  };
  auto quoted = [&]() -> std::optional<std::string> {
    skipBlanks();
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    ++at;
    std::string value;
    while (at < text.size() && text[at] != '"') {
      // A backslash is dropped and the character behind it taken as it is, so an escaped quote
      // does not end the text.
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      value += text[at++];
    }
    if (at >= text.size()) return std::nullopt;
    ++at;
    return value;
  };
  const std::optional<int64_t> mode = integer();
  if (!mode || *mode < INT32_MIN || *mode > INT32_MAX) return parsed;
  parsed.mode = static_cast<int32_t>(*mode);
  while (true) {
    const size_t before = at;
    const std::optional<int64_t> start = integer();
    // Each field is read only if the one before it was there, so a single test of the tag covers
    // all three.
    const std::optional<int64_t> end = start ? integer() : std::nullopt;
    std::optional<std::string> tag = end ? quoted() : std::nullopt;
    if (!tag || *start < 0 || *end < *start) {
      at = before;
      break;
    }
    parsed.records.push_back(SeekRecord{*start, *end, std::move(*tag)});
  }
  return parsed;
}

// Appends a record for each tag, with start inclusive and end exclusive, counted from where the
// source stood at the call. Records found before a failure remain in the list. On false, a filled
// `missing` names the terminator that was not found; an empty one means that a read failed.
bool ScanTemplate(ByteSource& source, std::vector<SeekRecord>* records, std::string* missing) {
  missing->clear();
  Lookahead in(source);
  int64_t position = 0;
  while (in.Ensure(1)) {
    const std::string_view view = in.Available();
    const size_t open = view.find('<');
    if (open == std::string_view::npos) {
      position += static_cast<int64_t>(view.size());
      in.Skip(view.size());
      continue;
    }
    // The position and the window must always move by the same amount, or every later offset would
    // be wrong.
    position += static_cast<int64_t>(open);
    in.Skip(open);
    // Ten bytes are the longest opening compared below. Near the end there may be fewer, and the
    // comparisons then simply fail, so the answer is not needed.
    in.Ensure(10);
    const std::string_view head = in.Available();
    std::string_view terminator;
    // Must be tested before the shorter WGV opening, which matches a record tag as well and would
    // end it at the first closing bracket.
    if (StartsWithNoCase(head, "<WGVRECORD")) {
      terminator = "</WGVRECORD>";
    } else if (StartsWithNoCase(head, "<WGV")) {
      terminator = ">";
    } else if (StartsWithNoCase(head, "<TCPVALUE")) {
      terminator = "</TCPVALUE>";
    } else {
      // Only the bracket itself is passed, so a tag that starts right behind it is still found.
      position += 1;
      in.Skip(1);
      continue;
    }
    const std::optional<size_t> length = TagLength(in, terminator);
    if (!length) {
      if (!in.failed()) *missing = std::string(terminator);
      return false;
    }
    SeekRecord record;
    record.start = position;
    record.end = position + static_cast<int64_t>(*length);
    record.text.resize(*length);
    // The view is taken anew because TagLength may have moved the buffer.
    const std::string_view tag = in.Available().substr(0, *length);
    std::transform(tag.begin(), tag.end(), record.text.begin(), UpperCodePage);
    records->push_back(std::move(record));
    position += static_cast<int64_t>(*length);
    in.Skip(*length);
  }
  // The loop also ends on a failed read, which must not pass for the end of the template.
  return !in.failed();
}

// ---- The output writer.

CBufferedFileWriter::~CBufferedFileWriter() {
  // Closes without writing what is still buffered; a caller who wants those bytes must call
  // Flush(true) first.
  if (file_.isOpen()) file_.close();
}

bool CBufferedFileWriter::Create(std::u16string_view path, size_t threshold) {
  threshold_ = threshold;
  failed_ = false;
  buffer_.clear();
  return file_.open(path, platform::FileAccess::Write, platform::Disposition::CreateAlways);
}

// Collects the bytes and writes them out only when the next piece would exceed the threshold. At
// 262144, four pieces of 65536 fit exactly and the fifth causes the write. A piece larger than the
// threshold is still taken whole into the empty buffer.
bool CBufferedFileWriter::Write(const char* bytes, size_t count) {
  if (!file_.isOpen() || failed_) return false;
  try {
    if (buffer_.size() + count > threshold_ && !buffer_.empty() && !Flush(false)) return false;
    // Room grows in steps of 1024 bytes: a need of 1025 reserves 2048.
    if (buffer_.capacity() < buffer_.size() + count) buffer_.reserve((buffer_.size() + count + 1023) / 1024 * 1024);
    buffer_.append(bytes, count);
  } catch (const std::bad_alloc&) {
    // The failure is kept, so later writes and flushes fail too and a document with a gap cannot
    // pass as complete.
    failed_ = true;
    return false;
  }
  return true;
}

// The buffer is emptied even when the write fails, and a requested close is tried in either case,
// so that the file does not stay open after an error.
bool CBufferedFileWriter::Flush(bool close) {
  if (!file_.isOpen()) return false;
  bool ok = !failed_;
  if (ok && !buffer_.empty()) {
    size_t done = 0;
    ok = file_.write(buffer_.data(), buffer_.size(), &done) && done == buffer_.size();
  }
  buffer_.clear();
  if (!ok) failed_ = true;
  if (close && !file_.close()) ok = false;
  return ok;
}

// ---- Shared helpers.

void StampNow(std::u16string_view path) {
  const platform::FileTime now = platform::fileTimeNow();
  platform::setFileTimes(path, nullptr, nullptr, &now);
}

// Each source character is looked at once, so the ampersand of an entity just written is not
// escaped again.
std::u16string EscapeMarkup(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Works on the UTF-8 bytes, so one character can become several groups: é gives %C3%A9. Slashes
// stay, which keeps a path's structure, while a percent sign already in the text becomes %25.
std::u16string EncodeLink(std::u16string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  for (unsigned char b : platform::toUtf8(text)) {
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '_' || b == '.' || b == '~' || b == '/';
    if (plain) {
      out += static_cast<char16_t>(b);
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[b >> 4]);
      out += static_cast<char16_t>(kHex[b & 15]);
    }
  }
  return out;
}

// ---- The publisher.

CTemplatePublisher::CTemplatePublisher(scriptlib::ScriptHostWindow host, std::u16string_view variableList,
                                       std::u16string_view nameList, std::u16string_view templatePath,
                                       std::u16string_view outputPath, int32_t keepCopies)
    : host_(host), templatePath_(templatePath), outputPath_(outputPath), keepCopies_(keepCopies) {
  // A failure to open is not reported here; Publish finds the template closed and returns false.
  template_.open(templatePath_, platform::FileAccess::Read, platform::Disposition::OpenExisting);
  const size_t cut = templatePath_.find_last_of(u"\\/");
  // The folder keeps its trailing separator and is empty for a bare file name.
  folder_ = cut == std::u16string::npos ? std::u16string() : templatePath_.substr(0, cut + 1);
  if (!variableList.empty() || !nameList.empty()) {
    variables_ = ParseSubstitutionList(variableList);
    names_ = ParseSubstitutionList(nameList);
  }
  const size_t dot = outputPath_.find_last_of(u'.');
  if (dot != std::u16string::npos) {
    std::u16string extension = outputPath_.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(), UpperAscii);
    // Decides whether WriteData escapes markup; an extension txt in any case means plain text.
    plainText_ = extension == u"TXT";
  }
}

CTemplatePublisher::~CTemplatePublisher() {
  if (template_.isOpen()) template_.close();
}

// Returns the bytes put out, which Publish adds to its output position, or -1 on failure. There is
// an output only while Publish is writing the document.
int64_t CTemplatePublisher::WriteText(std::u16string_view text) {
  if (output_ == nullptr) return -1;
  const std::string bytes = platform::toCodePage(text);
  if (!output_->Write(bytes.data(), bytes.size())) return -1;
  return static_cast<int64_t>(bytes.size());
}

// The count includes the escaping: an ampersand counts 5 bytes in markup and 1 in plain text.
int64_t CTemplatePublisher::WriteData(std::u16string_view text) {
  return plainText_ ? WriteText(text) : WriteText(EscapeMarkup(text));
}

void CTemplatePublisher::ReportUnterminated(const std::string& terminator) {
  const std::u16string text =
      platform::formatText(SlotTextCopy(kTextUnterminatedTag), platform::fromCodePage(terminator), templatePath_);
  SendToHost(host_, hmi::WMR_LOGSYSERROR, 0, TextParam(text.c_str()));
  intptr_t suppressed = 0;
  // The log entry is made in any case; the box appears only when the HMI could be asked and
  // answered that boxes are not suppressed, so an unanswered question shows none.
  if (SendToHost(host_, hmi::WMR_BOXESSUPPRESSED, 0, 0, &suppressed) && suppressed == 0) {
    HostMessageBox(host_, text.c_str(), u"Web", platform::kMessageBoxOk);
  }
}

bool CTemplatePublisher::BuildSeekOffsetTemplate() {
  std::string out = SeekOffsetHead(keepCopies_);
  if (!template_.isOpen()) {
    // Without a template the side file holds just the head and no records.
    WriteWhole(Side(kSeekOffsetTemplate), out);
    return false;
  }
  FileSource source(template_);
  std::vector<SeekRecord> records;
  std::string missing;
  const bool scanned = ScanTemplate(source, &records, &missing);
  for (const SeekRecord& record : records) AppendSeekRecord(out, record);
  const bool written = WriteWhole(Side(kSeekOffsetTemplate), out);
  StampNow(Side(kSeekOffsetTemplate));
  if (!scanned) {
    // Only a missing terminator is reported to the operator; a failed read just returns false.
    if (!missing.empty()) ReportUnterminated(missing);
    return false;
  }
  return written;
}

// Copies from the template's current point, so the caller must have placed it at the literal text.
// A count of 0 succeeds without reading, as between two adjoining tags.
bool CTemplatePublisher::CopyTemplateBytes(int64_t count, int64_t* written) {
  if (copyBuffer_.empty()) copyBuffer_.resize(kCopyChunk);
  char* chunk = copyBuffer_.data();
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(count, kCopyChunk));
    size_t done = 0;
    // A template shorter than its recorded offsets (edited by hand) is a failed read, never a wait.
    if (!template_.read(chunk, want, &done) || done == 0) return false;
    if (!output_->Write(chunk, done)) return false;
    *written += static_cast<int64_t>(done);
    count -= static_cast<int64_t>(done);
  }
  return true;
}

// Goes through the recorded tags in step with the template. For a first tag from 100 to 130 it
// copies 100 bytes, expands the tag, seeks 30 bytes on and sets consumed to 130; a next tag at 150
// then copies 20 bytes.
bool CTemplatePublisher::Publish() {
  if (!template_.isOpen()) return false;
  const std::optional<std::string> seekTemplate = ReadWhole(Side(kSeekOffsetTemplate), kMaxSeekFileBytes);
  const std::optional<int32_t> templateMode =
      seekTemplate ? ParseSeekOffsets(*seekTemplate).mode : std::optional<int32_t>();
  // An empty mode differs from any number, so a side file that is missing or unreadable leads to a
  // new scan as well.
  if (templateMode != keepCopies_) {
    if (!BuildSeekOffsetTemplate()) return false;
    if (!CopySide(Side(kSeekOffsetTemplate), Side(kSeekOffsetCurrent))) return false;
    // The scan has read the template to its end; copying must start again at the first byte.
    if (!template_.seek(0, platform::SeekFrom::Begin)) return false;
  }
  if (!FileExists(Side(kSeekOffsetCurrent)) && !CopySide(Side(kSeekOffsetTemplate), Side(kSeekOffsetCurrent))) {
    return false;
  }
  const std::optional<std::string> current = ReadWhole(Side(kSeekOffsetCurrent), kMaxSeekFileBytes);
  if (!current) return false;
  const SeekOffsets offsets = ParseSeekOffsets(*current);
  CBufferedFileWriter output;
  if (!output.Create(Side(kTempOutput), kWriteThreshold)) return false;
  output_ = &output;
  std::string seekOut = SeekOffsetHead(offsets.mode.value_or(keepCopies_));

  bool ok = true;
  int64_t consumed = 0;
  int64_t written = 0;
  for (const SeekRecord& record : offsets.records) {
    // Records out of order, or overlapping, are no longer this document's: the publication fails.
    if (record.start < consumed || !CopyTemplateBytes(record.start - consumed, &written)) {
      ok = false;
      break;
    }
    // `written` is the output position at which the tag's replacement starts, and seekOut collects
    // the offsets stored for the next publication.
    const int64_t n = ExpandTag(platform::fromCodePage(record.text), &seekOut, written);
    if (n < 0) {
      ok = false;
      break;
    }
    written += n;
    // Passes over the tag's source text, which ExpandTag has replaced.
    if (!template_.seek(record.end - record.start, platform::SeekFrom::Current)) {
      ok = false;
      break;
    }
    consumed = record.end;
  }
  if (ok) {
    uint64_t size = 0;
    // A template that ends before the last recorded tag does not belong to these offsets; the
    // check also keeps the remaining count from going negative.
    ok = template_.size(&size) && static_cast<int64_t>(size) >= consumed &&
         CopyTemplateBytes(static_cast<int64_t>(size) - consumed, &written);
  }
  // Closed on success and failure alike, so a second Publish on this object stops at its first
  // check.
  template_.close();
  // The writer is local to this call; the member must not keep pointing at it.
  output_ = nullptr;
  // The new document replaces the old one only when it was written whole; then its seek offsets follow.
  if (ok) ok = output.Flush(true);
  if (ok) ok = platform::replaceFile(Side(kTempOutput), outputPath_);
  if (ok) {
    StampNow(outputPath_);
    ok = WriteWhole(Side(kTempSeekOffsetCurrent), seekOut) &&
         platform::replaceFile(Side(kTempSeekOffsetCurrent), Side(kSeekOffsetCurrent));
    if (ok) StampNow(Side(kSeekOffsetCurrent));
  }
  // After a failure the temporary file is still open and is closed here, before it is deleted.
  if (output.IsOpen()) output.Flush(true);
  platform::deleteFile(Side(kTempSeekOffsetCurrent));
  platform::deleteFile(Side(kTempOutput));
  return ok;
}

}  // namespace morvane
