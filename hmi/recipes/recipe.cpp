/*
 * Reads recipe text, checks it, sends its values to tags and saves new recipes from a template.
 * Loading and checking share one file reader, and both applying and checking pass each line
 * through the same steps: strip the comment, split at ":=", resolve the tag, evaluate the value.
 * Applying skips lines it cannot use, whereas checking stops at the first fault. A writer loads
 * its template through the base class, but reads each line as a bare tag reference, and builds a
 * temporary file that then replaces the output. The line hook is the one piece of state shared
 * between writers.
 */
#include "hmi/recipes/recipe.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "hmi/base/hmi_messages.h"
#include "hmi/base/numeric.h"
#include "hmi/base/paths.h"
#include "hmi/base/system_helpers.h"
#include "hmi/expressions/expression.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"
#include "platform/fs/file.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// Shared by every writer in the process and atomic, so it can be set while another thread saves.
std::atomic<CRecipeWriter::LineHook> g_lineHook{nullptr};

// The header labels as the bytes of the panel's code page (the Russian and Polish ones are the bytes of
// their own code pages read as Windows-1252), with blanks and run together, in the order they are tried.
constexpr const char* kHeaderLabels[] = {
    "recipe length", "recipelength",
    "\xC4\xEB\xE8\xED\xE0 \xF0\xE5\xF6\xE5\xEF\xF2\xF3\xF0\xED\xEE\xE9 \xF4\xEE\xF0\xEC\xF3\xEB\xFB",
    "\xC4\xEB\xE8\xED\xE0\xF0\xE5\xF6\xE5\xEF\xF2\xF3\xF0\xED\xEE\xE9\xF4\xEE\xF0\xEC\xF3\xEB\xFB",
    "D\xE9lka receptu", "D\xE9lkareceptu",
    "Longueur de la formule", "Longueurdelaformule",
    "Rezept L\xE4nge", "Rezeptl\xE4nge",
    "Lunghezza della formula", "Lunghezzaformula",
    "Longitud de f\xF3rmula", "Longituddef\xF3rmula",
    "D\xB3ugo\x9C\xE6 formu\xB3y", "D\xB3ugo\x9C\346formu\xB3y",
};

// One byte of the code page in small letters: ASCII, the Latin letters of Windows-1252 and the byte
// pairs that are capital and small letters in the Central European and Cyrillic code pages.
unsigned char FoldByte(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + 0x20);
  // 0xD7 is the multiplication sign in Windows-1252 and has no small form. 0xC4 becomes 0xE4, so a
  // header with a capital A-umlaut still matches the German label.
  if (b >= 0xC0 && b <= 0xDF && b != 0xD7) return static_cast<unsigned char>(b + 0x20);
  switch (b) {
    case 0x8A: case 0x8C: case 0x8D: case 0x8E: case 0x8F: return static_cast<unsigned char>(b + 0x10);
    case 0xA3: return 0xB3;
    case 0xA5: return 0xB9;
    case 0xAA: return 0xBA;
    case 0xAF: return 0xBF;
    case 0xA1: return 0xA2;
    case 0xA8: return 0xB8;
    case 0x9F: return 0xFF;
    default: return b;
  }
}
// HeaderCount folds both the line and the label with this, so two bytes that fold to the same
// value still compare consistently. The length does not change.
std::string Folded(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(FoldByte(static_cast<unsigned char>(c)));
  return out;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
// Returns a view into the caller's buffer, so that buffer must outlive the result. Only blanks and
// tabs go.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The non-empty lines of a text.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  // The views point into the argument, which must stay alive and unchanged while the lines are
  // used.
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\r' || text[i] == u'\n' || text[i] == u'\0') {
      if (i > start) lines.push_back(text.substr(start, i - start));
      start = i + 1;
      if (i < text.size() && text[i] == u'\0') break;
    }
  }
  return lines;
}

// Reads a whole recipe file; nothing when it cannot be opened, an empty text for an empty file.
std::optional<std::u16string> ReadRecipeFile(const char16_t* fileName) {
  // The name is checked before any open, so a refused name looks to callers like a file that
  // cannot be opened.
  if (!fileName || !IsRecipeNameAllowed(fileName)) return std::nullopt;
  platform::File file;
  const std::u16string name(fileName);
  bool opened = file.open(platform::PathArg(name), platform::FileAccess::Read, platform::Disposition::OpenExisting);
  if (!opened && !name.empty() && name.front() != u'\\') {
    // The folder and the name are joined with nothing put between them.
    const std::u16string inProject = std::u16string(GetProjectFolder()) + name;
    opened = file.open(platform::PathArg(inProject), platform::FileAccess::Read, platform::Disposition::OpenExisting);
  }
  if (!opened) return std::nullopt;
  uint64_t size = 0;
  if (!file.size(&size)) return std::nullopt;
  if (size == 0) return std::u16string();
  // The length is passed to the read as 32 bits, so larger files are refused before the cast below
  // could cut the size.
  if (size > UINT32_MAX - 4) return std::nullopt;
  // One zeroed unit per file byte and three more, so a NUL still follows the text when the read
  // fills all of the file's size.
  std::vector<char16_t> text(static_cast<size_t>(size) + 3, u'\0');
  uint32_t read = 0;
  if (!ReadFileText(file, text.data(), static_cast<uint32_t>(size), &read)) return std::nullopt;
  // Copies up to the first NUL, so text after an embedded NUL is dropped.
  return std::u16string(text.data());
}

// A tag line split at its first ":=": false when there is none or it begins the line.
bool SplitAssignment(std::u16string_view content, std::u16string_view* left, std::u16string_view* right) {
  // Only the first ":=" splits: "A := B := 1" gives "A" and "B := 1". Both results are views into
  // the content, which the caller has to keep.
  const size_t at = content.find(u":=");
  if (at == std::u16string_view::npos || at == 0) return false;
  *left = Trim(content.substr(0, at));
  *right = Trim(content.substr(at + 2));
  return true;
}

// True only when the text both compiles and evaluates; the two calls signal success differently,
// with 1 and with 0. Callers use the value only after true.
bool Evaluate(std::u16string_view text, CTagDatabase& database, double* value, bool* compiled) {
  const std::u16string owned(text);
  CExpression expression(owned.c_str());
  *compiled = expression.Compile(kExprNoDependant, kExprNoDependant, &database) == 1;
  return *compiled && expression.Evaluate(value, &database) == 0;
}

// The suffix a saved line gives a field code: ":HiLmt" for named sub-fields, the selector form for the
// bits, bytes and words of the value.
std::u16string FieldSuffix(CTagDatabase& database, int32_t fieldCode) {
  if (fieldCode == 0) return {};
  char selector[24] = {};
  // The three selector ranges are tested before the name lookup. The code kFieldFirstBit + 5
  // becomes ".x[5]", and the buffer starts zeroed, so a filled first character shows that a range
  // matched.
  if (fieldCode >= kFieldFirstBit && fieldCode < kFieldFirstBit + 32) {
    std::snprintf(selector, sizeof selector, ".x[%d]", fieldCode - kFieldFirstBit);
  } else if (fieldCode >= kFieldFirstByte && fieldCode < kFieldFirstByte + 4) {
    std::snprintf(selector, sizeof selector, ".b[%d]", fieldCode - kFieldFirstByte);
  } else if (fieldCode >= kFieldFirstWord && fieldCode < kFieldFirstWord + 2) {
    std::snprintf(selector, sizeof selector, ".w[%d]", fieldCode - kFieldFirstWord);
  }
  if (selector[0]) return platform::fromUtf8(selector);
  const char16_t* name = database.GetSubFieldName(fieldCode);
  if (!name || std::u16string_view(name).size() >= 20) return {};
  return u":" + std::u16string(name);
}

}  // namespace

// Judges the text of the name only and does not touch the file system. An empty name passes, so
// Save tests for that itself.
bool IsRecipeNameAllowed(std::u16string_view name) {
  if (name.find(u':') != std::u16string_view::npos) return false;  // a drive, another root
  // Either slash counts in either place, so a mixed pair at the start is refused too.
  if (name.size() >= 2 && (name[0] == u'\\' || name[0] == u'/') && (name[1] == u'\\' || name[1] == u'/'))
    return false;
  size_t start = 0;
  // Running one step past the end closes the last component, so "R\.." is refused, while "a..b"
  // passes because only a whole component is compared.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == u'\\' || name[i] == u'/') {
      if (name.substr(start, i - start) == u"..") return false;
      start = i + 1;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// CRecipe

CRecipe::CRecipe(const char16_t* fileName) {
  if (!fileName) return;
  std::optional<std::u16string> text = ReadRecipeFile(fileName);
  // An empty file leaves text_ unset, just like one that cannot be opened, so a set text_ is never
  // empty. Validate keeps the two cases apart by calling the reader itself.
  if (text && !text->empty()) text_ = std::move(*text);
}

CRecipe::~CRecipe() = default;

std::optional<int32_t> CRecipe::HeaderCount(std::u16string_view line) {
  if (line.empty() || line.front() != u'\'') return std::nullopt;
  // The labels are stored as code page bytes, so the line is converted to bytes before the
  // comparison.
  const std::string folded = Folded(platform::toCodePage(line));
  bool labelled = false;
  for (const char* label : kHeaderLabels) {
    if (folded.find(Folded(label)) != std::string::npos) {
      labelled = true;
      break;
    }
  }
  if (!labelled) return std::nullopt;
  const size_t equals = line.find(u'=');
  // A "=" that ends the line gives no count, so the line is then treated as an ordinary comment.
  if (equals == std::u16string_view::npos || equals + 1 >= line.size()) return std::nullopt;
  std::u16string_view rest = line.substr(equals + 1);
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == u'-' || rest.front() == u'+')) {
    negative = rest.front() == u'-';
    rest.remove_prefix(1);
  }
  int64_t count = 0;
  for (char16_t c : rest) {
    // Reading stops at the first other character: "= 12 tags" gives 12, and a value with no digits
    // gives 0.
    if (c < u'0' || c > u'9') break;
    // Capped at every digit, so a long number stays at INT32_MAX and the 64-bit product cannot
    // overflow. The negated cap fits 32 bits as well.
    count = std::min<int64_t>(count * 10 + (c - u'0'), INT32_MAX);
  }
  return static_cast<int32_t>(negative ? -count : count);
}

std::u16string CRecipe::LineContent(std::u16string_view line) {
  std::u16string content;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'\'') {
      // The backslash already copied is overwritten by the apostrophe. The content it\'s 'note
      // therefore comes out as "it's " with the blank before the comment, which SplitAssignment
      // trims.
      if (!content.empty() && content.back() == u'\\' && i > 0 && line[i - 1] == u'\\') {
        content.back() = u'\'';
        continue;
      }
      break;
    }
    content.push_back(line[i]);
  }
  return content;
}

// Unusable lines are passed over without a report, so 1 means only that there was text, not that a
// tag was written. Call Validate first where faults matter.
int32_t CRecipe::Apply(platform::WindowId window, CTagDatabase& database) {
  if (!text_) return 0;
  for (std::u16string_view line : SplitLines(*text_)) {
    // Four characters is the shortest tag line, as in "A:=1".
    if (line.size() <= 3 || line.front() == u'\'') continue;
    const std::u16string content = LineContent(line);
    std::u16string_view left, right;
    if (!SplitAssignment(content, &left, &right)) continue;
    int32_t id = -1, fieldCode = -1;
    if (!database.ParseReference(left, &id, &fieldCode)) continue;
    CTag* tag = database.GetTag(id);
    if (!tag) continue;
    const std::u16string value(right);
    TagWriteRequest* request = nullptr;
    // Only the main value of a text tag is taken literally; its sub-fields go through the
    // expression branch.
    if (tag->GetDataType() == kTagTypeText && fieldCode == 0) {
      request = NewTagWriteText(id, 0, value.c_str());
    } else {
      double result = 0;
      bool compiled = false;
      // Evaluated when its line is reached, after the requests of earlier lines were sent.
      // Validate sends none, so an expression that reads a tag set further up can give another
      // result there.
      if (!Evaluate(value, database, &result, &compiled)) continue;
      // A sub-field is always written as a number (the write takes no other type for it).
      if (tag->GetDataType() == kTagTypeDigital && fieldCode == 0) {
        request = NewTagWriteDiscrete(id, fieldCode, SaturateToInt32(result));
      } else {
        request = NewTagWriteAnalog(id, fieldCode, result);
      }
    }
    // The window writes the tag and frees the record; the text lives until then.
    platform::sendMessage(window, WMR_WRITETAG, 0, reinterpret_cast<platform::LParam>(request));
  }
  return 1;
}

int32_t CRecipe::Validate(const char16_t* fileName, CTagDatabase& database, int32_t* lineInError) {
  int32_t ignored = 0;
  int32_t& errorLine = lineInError ? *lineInError : ignored;
  errorLine = 0;
  const std::optional<std::u16string> text = ReadRecipeFile(fileName);
  if (!text) return kRecipeCannotOpen;
  if (text->empty()) return kRecipeEmpty;
  const std::vector<std::u16string_view> lines = SplitLines(*text);
  // Only the first non-empty line can declare a count; the same label further down is a plain
  // comment.
  const std::optional<int32_t> declared = lines.empty() ? std::nullopt : HeaderCount(lines.front());
  int32_t tagLines = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int32_t n = static_cast<int32_t>(i) + 1;
    const std::u16string_view line = lines[i];
    const auto fault = [&](int32_t code) {
      errorLine = n;
      return code;
    };
    // Tested before the comment check, so a comment of fewer than four characters is reported as a
    // bad line here.
    if (line.size() < 4) return fault(kRecipeBadLine);
    if (line.front() == u'\'') continue;
    const std::u16string content = LineContent(line);
    ++tagLines;
    std::u16string_view left, right;
    if (!SplitAssignment(content, &left, &right)) return fault(kRecipeBadLine);
    int32_t id = -1, fieldCode = -1;
    if (!database.ParseReference(left, &id, &fieldCode) || !database.GetTag(id)) return fault(kRecipeTagNotFound);
    const CTag& tag = *database.GetTag(id);
    if (tag.GetDataType() == kTagTypeText && fieldCode == 0) continue;
    double value = 0;
    bool compiled = false;
    if (!Evaluate(right, database, &value, &compiled)) return fault(kRecipeBadLine);
    // The limits are applied to the main value only, not to sub-fields.
    if (fieldCode == 0 && !tag.IsInRange(value)) return fault(kRecipeOutOfRange);
  }
  // A header declaring 0 with no tag lines is valid, while no header and no tag lines count as
  // empty. A negative count can never match.
  if (declared && *declared != tagLines) return kRecipeWrongCount;
  if (!declared && tagLines == 0) return kRecipeEmpty;
  return kRecipeValid;
}

// ---------------------------------------------------------------------------------------------------
// CRecipeWriter

CRecipeWriter::CRecipeWriter(const char16_t* templateName, const char16_t* outputName)
    : CRecipe(templateName), outputName_(outputName ? outputName : u"") {}

CRecipeWriter::~CRecipeWriter() = default;

void CRecipeWriter::SetLineHook(LineHook hook) { g_lineHook.store(hook); }

// Uses the same lookups as Save, so the count in the header agrees with the tag lines that follow.
int32_t CRecipeWriter::CountTags(CTagDatabase& database) const {
  if (!text_) return 0;
  int32_t count = 0;
  for (std::u16string_view line : SplitLines(*text_)) {
    int32_t id = -1, fieldCode = -1;
    if (database.ParseReference(Trim(line), &id, &fieldCode) && database.GetTag(id)) ++count;
  }
  return count;
}

int32_t CRecipeWriter::Save(CTagDatabase& database) {
  if (!text_ || outputName_.empty() || !IsRecipeNameAllowed(outputName_)) return 0;
  const std::u16string temporary = outputName_ + u".tmp";
  bool ok = false;
  bool unresolved = false;
  {
    // The inner block ends the file object's life before the temporary file is renamed or deleted.
    platform::File out;
    if (!out.open(platform::PathArg(temporary), platform::FileAccess::ReadWrite, platform::Disposition::CreateAlways))
      return 0;
    char header[64];
    std::snprintf(header, sizeof header, "' %s = %d\r\n", "recipe length", CountTags(database));
    ok = WriteFileText(out, platform::fromUtf8(header).c_str());
    const LineHook hook = g_lineHook.load();
    int32_t written = 0;
    for (std::u16string_view raw : SplitLines(*text_)) {
      if (!ok) break;
      const std::u16string_view reference = Trim(raw);
      if (reference.empty()) continue;
      int32_t id = -1, fieldCode = -1;
      CTag* tag = database.ParseReference(reference, &id, &fieldCode) ? database.GetTag(id) : nullptr;
      // An unknown reference is left out and the rest is still saved. The output is then replaced
      // although Save returns 0, so 0 does not mean that the old recipe is still there.
      if (!tag) {
        unresolved = true;
        continue;
      }
      std::u16string line = std::u16string(tag->GetName()) + FieldSuffix(database, fieldCode) + u" := ";
      char number[40];
      if (tag->GetDataType() == kTagTypeText && fieldCode == 0) {
        line += tag->GetText() ? tag->GetText() : u"";
      } else if (tag->GetDataType() == kTagTypeDigital) {
        std::snprintf(number, sizeof number, "%d", SaturateToInt32(tag->GetValue(fieldCode)));
        line += platform::fromUtf8(number);
      } else {
        // Fifteen significant digits keep decimal values short: 0.1 is written as "0.1", not with
        // the extra digits of its binary form.
        std::snprintf(number, sizeof number, "%.15g", tag->GetValue(fieldCode));
        line += platform::fromUtf8(number);
      }
      line += u"\r\n";
      std::u16string escaped;
      // Escapes the whole line, name included, so that LineContent restores it: a text it's is
      // stored as it\'s instead of being cut at the apostrophe.
      for (char16_t c : line) {
        if (c == u'\'') escaped.push_back(u'\\');
        escaped.push_back(c);
      }
      ok = WriteFileText(out, escaped.c_str());
      if (hook) hook(++written);
    }
    ok = ok && out.flush();
  }
  // The output takes the new recipe only when it was written whole.
  if (!ok || !platform::replaceFile(platform::PathArg(temporary), platform::PathArg(outputName_))) {
    // Reached after a failed write and after a failed replace alike, so neither leaves the
    // temporary file as a result.
    platform::deleteFile(platform::PathArg(temporary));
    return 0;
  }
  return unresolved ? 0 : 1;
}

}  // namespace hmi
