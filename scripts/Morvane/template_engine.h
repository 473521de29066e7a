// The web template engine: CTemplatePublisher expands one template file (HTML, HTM, XML or TXT text with
// tags beginning "<WGV", and the data documents' "<TCPVALUE" elements) into one output document.
//
// The engine never parses a published document. Its first meeting with a template records, in the side
// file "SeekOffsetTemplate.txt" of the template's folder, where each tag lies and what its text is; each
// publication copies the literal text between tags unchanged, expands the recorded tags and writes
// "SeekOffsetCurrent.txt", where each tag's expansion now lies in the new document. The document then
// serves as the next publication's template: every expansion is cut out and replaced by a fresh one, and a
// record block stays a zero-width insertion point behind the records written so far. A publication thus
// costs one copying pass, however long the document has grown.
//
// Side files (all in the template's folder): "SeekOffsetTemplate.txt", "SeekOffsetCurrent.txt" and, while
// a publication runs, "TempOutput.txt" and "TempSeekOffsetCurrent.txt". Seek-offset files are 8-bit text of
// the panel's code page: the mode flag, then per tag its start offset, end offset and quoted text, items
// separated by one blank, a CR LF after each record (the mode flag shares the first record's line).
//
// A publisher is used by one thread; the publishing functions keep two publications of one folder apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file.h"
#include "scripts/Morvane/contract/script_library.h"

namespace morvane {

// One item of a substitution list: "$v3=Tank_Level" stands for number 3 and the text Tank_Level.
struct SubstitutionItem {
  int32_t number = 0;
  std::u16string text;
};
// Parses a list of items separated by ";" (empty items skipped, an item without "=" skipped). The two
// leading characters of an item are not examined; the number is the decimal value of those from the third.
std::vector<SubstitutionItem> ParseSubstitutionList(std::u16string_view text);

// One tag of a seek-offset file: its span and its upper-cased text in the panel's code page.
struct SeekRecord {
  int64_t start = 0;
  int64_t end = 0;
  std::string text;
};

// The seek-offset file's text: the mode flag, then the records. Appends to `out`.
void AppendSeekRecord(std::string& out, const SeekRecord& record);
std::string SeekOffsetHead(int32_t mode);
// Reads a seek-offset file's text: the mode flag (none when the text does not begin with an integer) and
// the records up to the first that cannot be read.
struct SeekOffsets {
  std::optional<int32_t> mode;
  std::vector<SeekRecord> records;
};
SeekOffsets ParseSeekOffsets(std::string_view text);

// The source of the template's bytes for a scan.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `count` bytes; `*done` 0 at the end. False on a failed read.
  virtual bool Read(char* buffer, size_t count, size_t* done) = 0;
};

// Scans a template for its tags ("<WGV" through the next ">"; a record block "<WGVRECORD>" through
// "</WGVRECORD>"; a "<TCPVALUE" element through "</TCPVALUE>"; letter case ignored). The records hold the
// tags' offsets and upper-cased texts. False for a tag without its terminator (named in `*missing`) or a
// failed read (`*missing` empty).
bool ScanTemplate(ByteSource& source, std::vector<SeekRecord>* records, std::string* missing);

// White space at both ends cut off.
std::u16string_view TrimBlanks(std::u16string_view text);
bool IsBlankChar(char16_t c);

// Upper case of a byte of the panel's code page, where the upper-case letter is a byte of it too.
char UpperCodePage(char c);

// The output writer: bytes gathered in memory and written in single writes once `threshold` would be
// passed.
class CBufferedFileWriter {
 public:
  CBufferedFileWriter() = default;
  ~CBufferedFileWriter();
  CBufferedFileWriter(const CBufferedFileWriter&) = delete;
  CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;
  // Creates the file empty (an existing one is truncated); false when it cannot be created.
  bool Create(std::u16string_view path, size_t threshold);
  bool IsOpen() const { return file_.isOpen(); }
  // False when the file is not open, the buffer failed or an earlier flush failed.
  bool Write(const char* bytes, size_t count);
  // Writes what is buffered; closes the file when asked. False when not open or a write failed.
  bool Flush(bool close);

 private:
  platform::File file_;
  std::string buffer_;
  size_t threshold_ = 10000;
  bool failed_ = false;
};

// A tag's attribute as the attribute parser found it: the name and the value with its quotes.
struct TagAttribute {
  std::u16string name;
  std::u16string value;
};
// Parses one attribute of the text behind a tag's name from `at`; the position behind it in `*next`.
bool ParseTagAttribute(std::u16string_view text, size_t at, TagAttribute* attribute, size_t* next);
// The value (with its quotes) of the first attribute named `name` (letter case ignored).
bool FindAttribute(std::u16string_view text, std::u16string_view name, std::u16string* value);
// A value with white space trimmed at both ends and then its first and last character dropped.
std::u16string Unquoted(std::u16string_view value);

class CTemplatePublisher {
 public:
  CTemplatePublisher(scriptlib::ScriptHostWindow host, std::u16string_view variableList,
                     std::u16string_view nameList, std::u16string_view templatePath,
                     std::u16string_view outputPath, int32_t keepCopies);
  ~CTemplatePublisher();
  CTemplatePublisher(const CTemplatePublisher&) = delete;
  CTemplatePublisher& operator=(const CTemplatePublisher&) = delete;

  // Expands the template into the output path: true on success.
  bool Publish();

  // What the tag expansions use.
  // Writes the text in the panel's code page; the number of characters written (-1 when it failed).
  int64_t WriteText(std::u16string_view text);
  // The same, for a text that goes into the document as data: escaped unless the document is plain text.
  int64_t WriteData(std::u16string_view text);
  // Expands one tag (its upper-cased text): the characters written, -1 for a tag that cannot be expanded.
  // With a seek-offset writer the tag's record is added to it.
  int64_t ExpandTag(std::u16string_view tagText, std::string* seekOut, int64_t offset);
  scriptlib::ScriptHostWindow Host() const { return host_; }
  const std::u16string& TemplatePath() const { return templatePath_; }
  const std::u16string& OutputPath() const { return outputPath_; }
  int32_t KeepCopies() const { return keepCopies_; }
  const std::vector<SubstitutionItem>& Variables() const { return variables_; }
  const std::vector<SubstitutionItem>& Names() const { return names_; }

 private:
  bool BuildSeekOffsetTemplate();
  bool CopyTemplateBytes(int64_t count, int64_t* written);
  void ReportUnterminated(const std::string& terminator);
  std::u16string Side(std::u16string_view name) const { return folder_ + std::u16string(name); }
  int64_t ExpandValue(std::u16string_view attributes);
  int64_t ExpandName(std::u16string_view attributes);
  int64_t ExpandRecord(std::u16string_view block);
  int64_t ExpandPicture(std::u16string_view attributes, std::u16string_view extension);
  int64_t ExpandIndex();

  scriptlib::ScriptHostWindow host_;
  std::vector<SubstitutionItem> variables_;
  std::vector<SubstitutionItem> names_;
  std::u16string templatePath_;
  std::u16string outputPath_;
  std::u16string folder_;
  int32_t keepCopies_;
  bool plainText_ = false;
  platform::File template_;
  CBufferedFileWriter* output_ = nullptr;
  std::vector<char> copyBuffer_;
};

// Side files of a template's folder.
inline constexpr char16_t kSeekOffsetTemplate[] = u"SeekOffsetTemplate.txt";
inline constexpr char16_t kSeekOffsetCurrent[] = u"SeekOffsetCurrent.txt";
inline constexpr char16_t kTempOutput[] = u"TempOutput.txt";
inline constexpr char16_t kTempSeekOffsetCurrent[] = u"TempSeekOffsetCurrent.txt";

// Sets a file's last-write time to the clock's now (the publisher's files carry the time of the clock in
// force, so that its age and period decisions agree with it).
void StampNow(std::u16string_view path);

// Text escaped for an HTML or XML document (& < > " ').
std::u16string EscapeMarkup(std::u16string_view text);
// A link target with every byte outside the unreserved characters and "/" percent-encoded (UTF-8).
std::u16string EncodeLink(std::u16string_view text);

}  // namespace morvane
