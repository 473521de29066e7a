// The language file reader and the process-wide language state (see translated_text.h).
#include "hmi/objects/language_file.h"

#include <cstring>
#include <string>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/translated_text.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// Upper case, because NormaliseLanguageFileName searches for it in a name it has already
// upper-cased; a lower-case form would never be found there and would be appended to every name.
constexpr std::u16string_view kLanguageExtension = u".LNG";
constexpr std::u16string_view kLanguageFolder = u"Languages";
constexpr uint32_t kLanguageVersionBeforeLoad = 300;

// ---- Reading ---------------------------------------------------------------------------------------

enum class LanguageItemResult { kRead, kEnd, kCut, kBad };

// Reads the items of a file in sequence and counts the bytes itself, so that a message can name
// the place of a fault. An end of file right before an item comes back as kEnd without any error
// text, since only the caller knows whether the file may end there; kCut and kBad come with a
// text.
class LanguageFileReader {
 public:
  LanguageFileReader(CProjectFile& stream, std::string_view fileName, std::string& error)
      : stream_(stream), fileName_(fileName), error_(error) {}

  // Four bytes. kEnd when the file ended right before them.
  LanguageItemResult ReadWord(uint32_t& value, std::string_view place) {
    unsigned char bytes[4];
    if (!stream_.ReadBytes(bytes, sizeof bytes)) return Missing(4, place);
    // Put together byte by byte, so the result does not depend on the byte order of the machine:
    // 2C 01 00 00 gives 300.
    value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    offset_ += 4;
    return LanguageItemResult::kRead;
  }

  // A counted UTF-16 string. kEnd when the file ended right before its count.
  LanguageItemResult ReadString(std::u16string& value, std::string_view place) {
    value.clear();
    const uint64_t start = offset_;
    uint32_t word = 0;
    const LanguageItemResult counted = ReadWord(word, place);
    if (counted != LanguageItemResult::kRead) return counted;
    const int32_t count = static_cast<int32_t>(word);
    // Checked before the count is doubled and used as a buffer size. The limit is 32766 units, so
    // at most 65532 bytes are asked for; a stored FFFFFFFF arrives here as -1 and is refused as
    // negative.
    if (count < 0 || count > kMaxLanguageStringCount) {
      Fail(place, start,
           "count " + std::to_string(count) +
               (count < 0 ? " is negative"
                          : " is more than the " + std::to_string(kMaxLanguageStringCount) +
                                " characters a string may hold"));
      return LanguageItemResult::kBad;
    }
    const size_t bytes = size_t(count) * 2;
    if (bytes == 0) return LanguageItemResult::kRead;
    buffer_.resize(bytes);
    if (!stream_.ReadBytes(buffer_.data(), bytes)) {
      // Once the count has been read, an end of file is a cut string even with no bytes left, so
      // kEnd must not reach the caller, who would take it for a regular end. Missing may already
      // have written its general message, and Fail keeps the first text, so the error is cleared
      // to let the message with the count through.
      const LanguageItemResult missing = Missing(bytes, place);
      if (missing == LanguageItemResult::kEnd || missing == LanguageItemResult::kCut) {
        error_.clear();
        Fail(place, start,
             "the string is cut short: its count " + std::to_string(count) + " needs " +
                 std::to_string(bytes) + " bytes, " + std::to_string(stream_.RemainingBytes()) + " remain");
        return LanguageItemResult::kCut;
      }
      return missing;
    }
    offset_ += bytes;
    value = platform::fromUtf16Le(std::string_view(buffer_.data(), bytes));
    // The count includes the terminating zero: "Start" is stored with count 6 and ends up with 5
    // units. Units after the first zero are dropped, and a string without a zero is kept whole.
    const size_t end = value.find(u'\0');
    if (end != std::u16string::npos) value.resize(end);
    return LanguageItemResult::kRead;
  }

  // The first message stays and later ones are ignored, so a caller may report a general fault
  // without overwriting the precise one.
  void Fail(std::string_view place, uint64_t at, const std::string& what) {
    if (!error_.empty()) return;
    error_ =
        std::string(fileName_) + ": " + std::string(place) + " at byte " + std::to_string(at) + ": " + what;
  }
  uint64_t Offset() const { return offset_; }

 private:
  // Why `n` bytes could not be read: the end of the file right there, a cut item, or an I/O failure.
  LanguageItemResult Missing(size_t n, std::string_view place) {
    // Asked before the remaining bytes, because an I/O failure with nothing remaining would
    // otherwise pass for the regular end, and ReadLanguageFile would accept the pairs read so far
    // as a whole file.
    if (stream_.State() & kStateFailed) {
      Fail(place, offset_, "the file could not be read");
      return LanguageItemResult::kBad;
    }
    const uint64_t remaining = stream_.RemainingBytes();
    if (remaining == 0) return LanguageItemResult::kEnd;
    Fail(place, offset_,
         "the file is cut short: " + std::to_string(n) + " bytes needed, " + std::to_string(remaining) +
             " remain");
    return LanguageItemResult::kCut;
  }

  CProjectFile& stream_;
  // A view only: the UTF-8 name in ReadLanguageFile has to outlive the reader.
  std::string_view fileName_;
  std::string& error_;
  // Moves only after a successful read, so on a failure it still names the start of the item.
  uint64_t offset_ = 0;
  std::string buffer_;
};

// ---- The process-wide language state (GUI thread only) ----------------------------------------------

struct LanguageState {
  LanguageTable* table = nullptr;  // made by the first load, never deleted
  platform::LogFont font;          // face name and character set of the language, all else 0
  // The normalised name, upper case with extension; empty before the first load and after
  // unloading.
  std::u16string currentFile;
  int32_t languageGeneration = 0;
  int32_t fontGeneration = 0;
  uint32_t fileVersion = kLanguageVersionBeforeLoad;
  int32_t translationDisabled = 0;
  std::string loadError;
};

LanguageState& LanguageStateInstance() {
  static LanguageState* state = new LanguageState;  // never freed: members may outlive static objects
  return *state;
}

// The length 3 is given because the searched set includes a zero unit; a view made from the
// literal alone would end before it.
bool LanguageNameLeavesFolder(std::u16string_view name) {
  return name.find_first_of(std::u16string_view(u"\\/\0", 3)) != std::u16string_view::npos;
}

}  // namespace

bool ReadLanguageFile(CProjectFile& stream, std::u16string_view fileName, LanguageFileContents& contents,
                      std::string& error) {
  // Must start empty: the header checks below tell a failed read by a non-empty error.
  error.clear();
  contents = LanguageFileContents{};
  const std::string name = platform::toUtf8(fileName);
  LanguageFileReader reader(stream, name, error);

  // The header: every field of it must be there.
  if (reader.ReadWord(contents.version, "header, version") == LanguageItemResult::kEnd) {
    reader.Fail("header, version", 0, "the file is empty");
    return false;
  }
  if (!error.empty()) return false;
  uint64_t at = reader.Offset();
  if (reader.ReadString(contents.faceName, "header, face name") == LanguageItemResult::kEnd)
    reader.Fail("header, face name", at, "the file ends before the face name");
  if (!error.empty()) return false;
  at = reader.Offset();
  uint32_t charSet = 0;
  if (reader.ReadWord(charSet, "header, character set") == LanguageItemResult::kEnd)
    reader.Fail("header, character set", at, "the file ends before the character set");
  if (!error.empty()) return false;
  contents.charSet = static_cast<int32_t>(charSet);

  // The pairs, until the file ends between two of them.
  std::u16string key;
  std::u16string translation;
  for (size_t pair = 1;; ++pair) {
    const std::string keyPlace = "pair " + std::to_string(pair) + ", source text";
    const LanguageItemResult keyRead = reader.ReadString(key, keyPlace);
    // The only way to succeed: the file ends exactly where another pair could begin. A file with a
    // header and no pairs is therefore whole.
    if (keyRead == LanguageItemResult::kEnd) return true;
    if (keyRead != LanguageItemResult::kRead) return false;
    const std::string translationPlace = "pair " + std::to_string(pair) + ", translation";
    at = reader.Offset();
    const LanguageItemResult translationRead = reader.ReadString(translation, translationPlace);
    if (translationRead == LanguageItemResult::kEnd) {
      reader.Fail(
          translationPlace, at,
          "the file ends after the source text \"" + platform::toUtf8(key) + "\" without its translation");
      return false;
    }
    if (translationRead != LanguageItemResult::kRead) return false;
    // Two pairs for the same source text leave one entry with the later translation, while
    // pairCount goes up by 2.
    contents.texts.insert_or_assign(key, translation);
    ++contents.pairCount;
  }
}

// The pointer leads into the table, so a successful load, an unload or ClearLanguageTable ends its
// validity. Copy the text, as TranslateText does, to keep it.
const std::u16string* FindLanguageText(std::u16string_view text) {
  const LanguageState& state = LanguageStateInstance();
  if (state.table == nullptr) return nullptr;
  const auto found = state.table->find(text);
  return found == state.table->end() ? nullptr : &found->second;
}

bool HasLanguageTexts() {
  const LanguageState& state = LanguageStateInstance();
  return state.table != nullptr && !state.table->empty();
}

const platform::LogFont& GetLanguageFontRecord() { return LanguageStateInstance().font; }

const std::string& GetLanguageLoadError() { return LanguageStateInstance().loadError; }

// The extension counts wherever it stands in the name: "fuzz" becomes "FUZZ.LNG", "fuzz.lng" gets
// nothing added. An empty name becomes ".LNG".
std::u16string NormaliseLanguageFileName(std::u16string_view name) {
  std::u16string normalised = platform::toUpper(name);
  if (normalised.find(kLanguageExtension) == std::u16string::npos) normalised += kLanguageExtension;
  return normalised;
}

int32_t IsOtherLanguageFile(std::u16string_view name) {
  return NormaliseLanguageFileName(name) != LanguageStateInstance().currentFile ? 1 : 0;
}

// Returns 1 when the language is in force or was unloaded, 0 on a failure. The file is read into
// local contents first, so after a failure the previous table, font and file name stay in force.
int32_t LoadLanguageFile(std::u16string_view name) {
  LanguageState& state = LanguageStateInstance();
  if (!IsOtherLanguageFile(name)) return 1;
  // Unloading empties the table but leaves the font record, version and generations alone. The
  // empty table is enough to make TranslateText return 0 and GetLanguageFont return its base.
  if (name.empty()) {
    if (state.table) state.table->clear();
    state.currentFile.clear();
    state.loadError.clear();
    return 1;
  }
  const std::u16string normalised = NormaliseLanguageFileName(name);
  int32_t result = 0;
  std::string error;
  if (LanguageNameLeavesFolder(normalised)) {
    // The name comes from the settings or from a script: it names a file of the folder, nothing else.
    error = platform::toUtf8(normalised) + ": a language name may not hold a path";
  } else {
    std::u16string path(GetProjectFolder());
    path += kLanguageFolder;
    path += u'\\';
    path += normalised;
    CProjectFile file;
    file.Open(path, kOpenRead | kOpenExisting, 1, kEncodingUtf16);
    if (!file.IsOpen()) {
      error = platform::toUtf8(path) + ": the language file cannot be opened";
    } else {
      // ReadLanguageFile needs the binary form, so this has to come before the first read.
      file.SetTextMode(false);
      LanguageFileContents contents;
      if (ReadLanguageFile(file, normalised, contents, error)) {
        if (state.table == nullptr) state.table = new LanguageTable;
        // The old texts move into the local contents and are freed with them at the end of this
        // block.
        state.table->swap(contents.texts);
        state.fileVersion = contents.version;
        state.font = platform::LogFont{};
        state.font.setFaceName(contents.faceName);
        state.font.charSet = static_cast<uint8_t>(contents.charSet & 0xFF);
        ++state.fontGeneration;
        state.currentFile = normalised;
        result = 1;
      }
      file.Close();
    }
  }
  state.loadError = result ? std::string() : error;
  // Reached after a failure too, so this counts attempts, whereas fontGeneration goes up only when
  // a language was put in force.
  ++state.languageGeneration;
  return result;
}

// Leaves the output untouched when it returns 0, so the caller can go on with the source text.
int32_t TranslateText(std::u16string_view text, std::u16string& translation) {
  if (text.empty() || IsTranslationDisabled() || !HasLanguageTexts()) return 0;
  const std::u16string* found = FindLanguageText(text);
  if (found == nullptr) return 0;
  translation = *found;
  return 1;
}

// The language record is returned instead of the base, not merged with it: apart from face name
// and character set its fields are 0.
platform::LogFont GetLanguageFont(const platform::LogFont& base) {
  if (IsTranslationDisabled() || !HasLanguageTexts()) return base;
  return LanguageStateInstance().font;
}

const std::u16string& GetCurrentLanguageFile() { return LanguageStateInstance().currentFile; }

void ClearLanguageTable() {
  if (LanguageStateInstance().table) LanguageStateInstance().table->clear();
}

void SetTranslationDisabled(int32_t disabled) { LanguageStateInstance().translationDisabled = disabled; }
int32_t IsTranslationDisabled() { return LanguageStateInstance().translationDisabled; }

int32_t GetLanguageGeneration() { return LanguageStateInstance().languageGeneration; }
int32_t GetLanguageFontGeneration() { return LanguageStateInstance().fontGeneration; }
uint32_t GetLanguageFileVersion() { return LanguageStateInstance().fileVersion; }
size_t GetLanguageTableSize() {
  return LanguageStateInstance().table ? LanguageStateInstance().table->size() : 0;
}

}  // namespace hmi
