/*
 * Reads and writes project files as a sequence of numbers and strings, over a stream base that
 * holds the file handle, the encoding and the state marks. The reader takes either
 * whitespace-separated text or little-endian binary items, chosen from the ending of the name that
 * opened. Each form has its own read-ahead buffer and position, refilled on demand, so the file's
 * own position runs ahead of the items handed out. The item readers report trouble through state_
 * and return the object for chaining, so callers check the state afterwards. The writer produces
 * the text form only, with quoting that the reader's string scan undoes.
 */
#include "hmi/base/project_file.h"

#include <algorithm>
#include <cstring>

#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// Characters of decoded text kept before a refill asks for more; a token or string that fills them
// grows the buffer by the same amount again.
constexpr size_t kTextChunkChars = 32768;

// The comparison is case-sensitive, so callers pass a path already in upper case. No dot is
// required before the suffix.
bool endsWithAscii(std::u16string_view path, std::u16string_view suffix) {
  return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
}

// Puts the value together byte by byte, so the result does not depend on the host's byte order: 02
// 01 00 00 gives 258.
uint32_t readLe32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Text up to the first NUL.
std::u16string_view cutAtNul(std::u16string_view s) {
  const size_t nul = s.find(u'\0');
  return nul == std::u16string_view::npos ? s : s.substr(0, nul);
}

// Copies at most capacity - 1 characters and always terminates: "ABCDE" into a capacity of 4
// becomes "ABC". A null or zero-sized buffer is left alone. Called with empty text, it clears the
// buffer.
void storeCut(std::u16string_view s, char16_t* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return;
  const size_t n = std::min(s.size(), capacity - 1);
  std::copy_n(s.data(), n, buffer);
  buffer[n] = u'\0';
}

}  // namespace

// ---- CFileStream -----------------------------------------------------------------------------------

CFileStream::~CFileStream() { file_.close(); }

void CFileStream::Close() {
  if (file_.isOpen()) {
    file_.close();
    // A reopen that must keep its encoding has to save it before closing, as CProjectFile::Open
    // does.
    encoding_ = kEncodingNone;
  }
  // A closed stream counts as failed, so item reads and writes on it do nothing until the next
  // successful open.
  state_ = kStateFailed;
}

bool CFileStream::Open(std::u16string_view path, uint32_t mode, uint32_t share) {
  (void)share;
  if (IsOpen()) Close();
  platform::FileAccess access = platform::FileAccess::Read;
  // Write access is chosen only when the read bit is absent; both bits together, or neither, give
  // read access.
  if (!(mode & kOpenRead) && (mode & kOpenWrite)) access = platform::FileAccess::Write;
  platform::Disposition disposition = platform::Disposition::OpenAlways;
  // The first matching bit wins, in this order, when several are set; with none of them OpenAlways
  // stays.
  if (mode & kOpenCreateNew)
    disposition = platform::Disposition::CreateNew;
  else if (mode & kOpenTruncateExisting)
    disposition = platform::Disposition::TruncateExisting;
  else if (mode & kOpenExisting)
    disposition = platform::Disposition::OpenExisting;
  else if (mode & kOpenCreateAlways)
    disposition = platform::Disposition::CreateAlways;
  if (!file_.open(platform::PathArg(path), access, disposition, platform::kFileAttributeNormal)) {
    state_ = kStateFailed;
    return false;
  }
  // A stream that cannot be placed at its end is closed again, so that later writes cannot land at
  // the start of existing content.
  if ((mode & kOpenAtEnd) && !file_.seek(0, platform::SeekFrom::End)) {
    file_.close();
    state_ = kStateFailed;
    return false;
  }
  state_ = kStateGood;
  return true;
}

// ---- CProjectFile: opening ------------------------------------------------------------------------

CProjectFile::CProjectFile() { text_.reserve(kTextChunkChars + 2); }

// The result of Open is dropped here, so the caller has to ask the object whether it is open or
// good.
CProjectFile::CProjectFile(std::u16string_view path, uint32_t mode, uint32_t share, uint32_t encoding)
    : CProjectFile() {
  Open(path, mode, share, encoding);
}

CProjectFile::~CProjectFile() { CProjectFile::Close(); }

// Every buffer and position is reset along with the file, otherwise the next file would begin with
// unread characters of this one. textMode_ keeps its value; the four-argument Open sets it anew.
void CProjectFile::Close() {
  CFileStream::Close();
  text_.clear();
  pos_ = 0;
  line_ = 1;
  itemLine_ = 0;
  tokenAt_ = tokenLength_ = 0;
  pendingByte_.clear();
  bin_.clear();
  binPos_ = 0;
  openedPath_.clear();
}

// Reopens with the encoding already in force, which Close would reset. It does not choose between
// text and binary form.
bool CProjectFile::Open(std::u16string_view path, uint32_t mode, uint32_t share) {
  if (IsOpen()) {
    const uint32_t encoding = encoding_;
    Close();
    encoding_ = encoding;
  }
  if (!CFileStream::Open(path, mode, share)) return false;
  openedPath_.assign(path);
  return true;
}

// Tries the upper-case name, then the same name with TXT and BIN exchanged. For "recipe.txt" that
// is RECIPE.TXT, then RECIPE.BIN, and the name that opened decides the form. A name with another
// ending is tried twice unchanged and read as text.
bool CProjectFile::Open(std::u16string_view path, uint32_t mode, uint32_t share, uint32_t encoding) {
  Close();
  // Must follow Close, which resets the encoding. The Open calls below find the stream closed and
  // so leave this value alone.
  encoding_ = encoding;
  std::u16string name = platform::toUpper(path);
  if (!Open(name, mode, share)) {
    if (endsWithAscii(name, u"TXT"))
      name.replace(name.size() - 3, 3, u"BIN");
    else if (endsWithAscii(name, u"BIN"))
      name.replace(name.size() - 3, 3, u"TXT");
    if (!Open(name, mode, share)) return false;
  }
  textMode_ = !endsWithAscii(name, u"BIN");
  return IsGood();
}

// Reads at the file's own position, past anything the item buffers have already taken in, and
// leaves state_ unchanged.
bool CProjectFile::ReadRaw(void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (!IsOpen()) return false;
  return file_.read(buffer, size, done);
}

uint64_t CProjectFile::RemainingBytes() {
  if (!IsOpen()) return 0;
  uint64_t position = 0;
  uint64_t size = 0;
  uint64_t inFile = 0;
  if (file_.seek(0, platform::SeekFrom::Current, &position) && file_.size(&size) && size > position)
    inFile = size - position;
  // Read-ahead data has left the file but not yet been handed out, so it is added. If 100 bytes of
  // single-byte text are all buffered and 30 are consumed, the result is 70 + 0.
  const uint64_t buffered = textMode_ ? uint64_t(text_.size() - pos_) + pendingByte_.size()
                                      : uint64_t(bin_.size() - binPos_);
  return buffered + inFile;
}

// ---- CProjectFile: text form ----------------------------------------------------------------------

bool CProjectFile::RefillText() {
  // Drops the consumed text, moves the unread rest to the front and appends newly decoded
  // characters. pos_ becomes 0 and text_ may be reallocated, so callers keep offsets relative to
  // pos_ across this call, never absolute indexes or views.
  if (!IsOpen() || (state_ & kStateFailed)) return false;
  text_.erase(0, pos_);
  pos_ = 0;
  const size_t held = text_.size();
  // With 100 characters held, the buffer is filled up to 32768. With 32768 held, one long item
  // fills it, and the target rises to 65536 so that the item can go on growing.
  const size_t target = held >= kTextChunkChars ? held + kTextChunkChars : kTextChunkChars;
  const bool utf16 = encoding_ == kEncodingUtf16;
  std::string bytes;
  bool got = false;
  while (text_.size() < target) {
    const size_t chars = target - text_.size();
    bytes.assign(pendingByte_);
    // A byte left over from the last pass counts towards the request: 10 characters with one
    // pending byte need 19 more bytes.
    const size_t want = utf16 ? chars * 2 - bytes.size() : chars;
    const size_t at = bytes.size();
    bytes.resize(at + want);
    size_t done = 0;
    if (!file_.read(bytes.data() + at, want, &done)) {
      state_ = kStateFailed;
      return false;
    }
    if (done == 0) break;
    got = true;
    bytes.resize(at + done);
    const size_t before = text_.size();
    if (utf16) {
      // A read can end in the middle of a UTF-16 unit. Of 7 bytes, 6 are decoded and the last
      // waits in pendingByte_ for its other half.
      const size_t even = bytes.size() & ~size_t{1};
      text_ += platform::fromUtf16Le(std::string_view(bytes).substr(0, even));
      pendingByte_ = bytes.substr(even);
    } else {
      platform::appendFromCodePage(text_, bytes);
    }
    // NUL characters become blanks, so they separate items like other white space and cannot end a
    // string early.
    std::replace(text_.begin() + before, text_.end(), u'\0', u' ');
  }
  // New text clears only the end mark: a malformed item read before the refill stays reported.
  if (got)
    state_ &= ~kStateEof;
  else if (held == 0)
    state_ |= kStateEof;
  // False with text still held sets no end mark, so a last token without trailing white space is
  // still delivered.
  return got;
}

// Skips every character up to code 32, counts line feeds and notes the line on which the next item
// starts. False means that no item is left or a read failed.
bool CProjectFile::SkipWhite() {
  for (;;) {
    for (; pos_ < text_.size() && text_[pos_] <= 32; ++pos_) {
      if (text_[pos_] == u'\n') ++line_;
    }
    if (pos_ < text_.size()) {
      itemLine_ = line_;
      return true;
    }
    if (!RefillText()) return false;
  }
}

// Finds the end of the token without consuming it. The offset is counted from pos_ because a
// refill shifts the text.
size_t CProjectFile::TokenEnd() {
  size_t rel = 0;
  for (;;) {
    while (pos_ + rel < text_.size() && text_[pos_ + rel] > 32) ++rel;
    if (pos_ + rel < text_.size()) return pos_ + rel;
    if (!RefillText()) return pos_ + rel;  // refill keeps unread text; pos_ may have moved to 0
  }
}

std::u16string_view CProjectFile::TakeToken() {
  // Must come before pos_ and text_.data() are used, since it may refill. The returned view points
  // into text_ and holds only until the next refill.
  const size_t end = TokenEnd();
  std::u16string_view token(text_.data() + pos_, end - pos_);
  tokenAt_ = pos_;
  tokenLength_ = end - pos_;
  pos_ = end;
  return token;
}

std::u16string_view CProjectFile::LastToken() const {
  // Only the number readers record a token; strings do not. The bounds test keeps substr from
  // throwing when a refill has shortened the text.
  if (!textMode_ || tokenAt_ + tokenLength_ > text_.size()) return {};
  return std::u16string_view(text_).substr(tokenAt_, tokenLength_);
}

// Serves both measuring and reading. Without consume, pos_ stays at the start of the string, so
// refills keep the whole of it for the read that follows.
size_t CProjectFile::ScanString(std::u16string* out, bool consume) {
  if (out) out->clear();
  if (!SkipWhite()) return 0;
  // A string without an opening quote runs to the next white space, and backslashes in it are
  // ordinary characters.
  if (text_[pos_] != u'"') {
    const size_t end = TokenEnd();
    const size_t n = end - pos_;
    if (out) out->assign(text_, pos_, n);
    if (consume) pos_ = end;
    return n;
  }
  size_t rel = 1;  // offset from pos_; pos_ survives refills as the start of the unread text
  size_t length = 0;
  bool escaped = false;
  for (;;) {
    if (pos_ + rel >= text_.size()) {
      if (!RefillText()) break;  // not closed: ends at the end of the file
      continue;
    }
    const char16_t c = text_[pos_ + rel++];
    // The character after a backslash is taken literally: "a\"b" yields a"b with length 3, and \n
    // yields the letter n.
    if (escaped) {
      escaped = false;
    } else if (c == u'\\') {
      escaped = true;
      continue;
    } else if (c == u'"') {
      break;
    }
    ++length;
    if (out) out->push_back(c);
  }
  if (consume) {
    const size_t end = std::min(pos_ + rel, text_.size());
    const auto first = text_.begin() + static_cast<ptrdiff_t>(pos_);
    // SkipWhite never sees line feeds inside a quoted string, so they are counted here to keep
    // line numbers right.
    line_ += std::count(first, first + static_cast<ptrdiff_t>(end - pos_), u'\n');
    pos_ = end;
  }
  return length;
}

// Returns the distance from pos_ to the first character of the set, or -1. It looks through the
// held text and, after at most one refill, the enlarged text; nothing is consumed.
int32_t CProjectFile::FindAnyOf(std::u16string_view set) {
  if (!IsOpen() || !textMode_ || (state_ & kStateFailed)) return -1;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = pos_; i < text_.size(); ++i)
      if (set.find(text_[i]) != std::u16string_view::npos) return static_cast<int32_t>(i - pos_);
    if (pass == 0 && !RefillText()) break;
  }
  return -1;
}

// ---- CProjectFile: binary form --------------------------------------------------------------------

bool CProjectFile::EnsureBinary(size_t n) {
  // Makes n unread bytes available in one piece at binPos_. A larger n than the buffer limit is
  // refused without a mark, so callers set the format error themselves. Refilling moves the bytes,
  // which ends the life of earlier views into bin_.
  if (!IsOpen() || (state_ & kStateFailed) || n > kMaxBinaryItemBytes) return false;
  while (bin_.size() - binPos_ < n) {
    bin_.erase(bin_.begin(), bin_.begin() + static_cast<ptrdiff_t>(binPos_));
    binPos_ = 0;
    const size_t held = bin_.size();
    bin_.resize(kMaxBinaryItemBytes);
    size_t done = 0;
    const bool ok = file_.read(bin_.data() + held, kMaxBinaryItemBytes - held, &done);
    bin_.resize(held + (ok ? done : 0));
    if (!ok) {
      state_ = kStateFailed;
      return false;
    }
    // Held bytes are fewer than n and so below the limit, which means at least one byte was
    // requested and zero means the end of the file. A partial item stays in the buffer for the
    // caller to deal with.
    if (done == 0) {
      if (held == 0) state_ |= kStateEof;
      return false;
    }
    state_ &= ~kStateEof;
  }
  return true;
}

bool CProjectFile::ReadBinaryInt(uint32_t& value) {
  value = 0;
  if (!EnsureBinary(4)) {
    // Too short: the item reads as 0 and the rest of the file is used up.
    if (!(state_ & kStateFailed)) {
      binPos_ = bin_.size();
      state_ |= kStateEof;
    }
    return false;
  }
  value = readLe32(bin_.data() + binPos_);
  binPos_ += 4;
  return true;
}

bool CProjectFile::ReadBytes(void* buffer, size_t n) {
  if (!IsOpen() || textMode_ || (state_ & kStateFailed)) return false;
  // An oversized request is marked as a format error and consumes nothing. A request past the end
  // also leaves the remaining bytes unread.
  if (n > kMaxBinaryItemBytes) {
    state_ |= kStateFormatError;
    return false;
  }
  if (!EnsureBinary(n)) return false;
  if (n) std::memcpy(buffer, bin_.data() + binPos_, n);
  binPos_ += n;
  return true;
}

// ---- CProjectFile: items --------------------------------------------------------------------------

CProjectFile& CProjectFile::ReadInt(int32_t& value) {
  value = 0;
  if (!IsOpen() || (state_ & kStateFailed)) return *this;
  if (!textMode_) {
    uint32_t u = 0;
    ReadBinaryInt(u);
    value = static_cast<int32_t>(u);
    return *this;
  }
  if (!SkipWhite()) return *this;
  const std::u16string_view token = TakeToken();
  const auto parsed = platform::parseInt32(token, 10);
  value = parsed.value;
  // A token not parsed to its last character is marked malformed but is consumed all the same, so
  // the next read starts behind it.
  if (parsed.length != token.size()) state_ |= kStateFormatError;
  return *this;
}

CProjectFile& CProjectFile::ReadUInt(uint32_t& value) {
  value = 0;
  if (!IsOpen() || (state_ & kStateFailed)) return *this;
  if (!textMode_) {
    ReadBinaryInt(value);
    return *this;
  }
  if (!SkipWhite()) return *this;
  const std::u16string_view token = TakeToken();
  const auto parsed = platform::parseUInt32(token, 10);
  value = parsed.value;
  if (parsed.length != token.size()) state_ |= kStateFormatError;
  return *this;
}

CProjectFile& CProjectFile::ReadDouble(double& value) {
  value = 0;
  if (!IsOpen() || (state_ & kStateFailed)) return *this;
  if (!textMode_) {
    if (!EnsureBinary(8)) {
      if (!(state_ & kStateFailed)) {
        binPos_ = bin_.size();
        state_ |= kStateEof;
      }
      return *this;
    }
    // The low half is stored first: the words 0 and 0x3FF00000 give 1.0.
    const uint64_t bits =
        uint64_t(readLe32(bin_.data() + binPos_)) | uint64_t(readLe32(bin_.data() + binPos_ + 4)) << 32;
    std::memcpy(&value, &bits, sizeof value);
    binPos_ += 8;
    return *this;
  }
  if (!SkipWhite()) return *this;
  const std::u16string_view token = TakeToken();
  const auto parsed = platform::parseDouble(token);
  value = parsed.value;
  if (parsed.length != token.size()) state_ |= kStateFormatError;
  return *this;
}

// Peeks at the next string and returns the buffer size it needs, terminator included: 3 for the
// text "AB". Failures give 1, so a buffer of that size still has room for the terminator.
int32_t CProjectFile::GetStringLength() {
  if (!IsOpen() || (state_ & kStateFailed)) return 1;
  if (textMode_) return static_cast<int32_t>(std::min<size_t>(ScanString(nullptr, false), INT32_MAX - 1) + 1);
  if (!EnsureBinary(4)) return 1;
  const int32_t n = static_cast<int32_t>(readLe32(bin_.data() + binPos_));
  if (n <= 1) return 1;
  const size_t bytes = size_t(n) * (encoding_ == kEncodingUtf16 ? 2 : 1);
  if (bytes > kMaxBinaryItemBytes - 4) {
    state_ |= kStateFormatError;
    return 1;
  }
  return n;
}

CProjectFile& CProjectFile::ReadString(std::u16string& value) {
  value.clear();
  if (!IsOpen() || (state_ & kStateFailed)) return *this;
  if (textMode_) {
    ScanString(&value, true);
    // Reading a text string also clears a format error left by an earlier number, so check for
    // that before this call.
    state_ &= ~kStateFormatError;
    return *this;
  }
  std::string_view raw;
  if (!TakeBinaryString(&raw)) return *this;
  value = encoding_ == kEncodingUtf16 ? platform::fromUtf16Le(raw) : platform::fromCodePage(raw);
  // The stored count includes the terminating NUL, which must not become part of the value.
  value.resize(cutAtNul(value).size());
  return *this;
}

bool CProjectFile::TakeBinaryString(std::string_view* raw) {
  uint32_t count = 0;
  if (!ReadBinaryInt(count)) return false;
  const int32_t n = static_cast<int32_t>(count);
  // A count of 0 has no bytes after it. False here sets no mark, so callers cannot take it as a
  // failure.
  if (n == 0) return false;
  // A count of 1 is the empty string too, but its terminating NUL is stored and must be consumed.
  const bool utf16 = encoding_ == kEncodingUtf16;
  // A negative count becomes SIZE_MAX, so the one limit test below rejects it too.
  const size_t bytes = n < 0 ? SIZE_MAX : size_t(n) * (utf16 ? 2 : 1);
  if (bytes > kMaxBinaryItemBytes - 4) {
    // A count that no binary item can have: the file is malformed here.
    state_ |= kStateFormatError;
    return false;
  }
  if (!EnsureBinary(bytes)) {
    if (!(state_ & kStateFailed)) {
      binPos_ = bin_.size();
      state_ |= kStateEof;
    }
    return false;
  }
  *raw = std::string_view(reinterpret_cast<const char*>(bin_.data() + binPos_), bytes);
  binPos_ += bytes;
  return true;
}

CProjectFile& CProjectFile::ReadString(char16_t* buffer, size_t capacity) {
  if (textMode_ || encoding_ == kEncodingUtf16 || !IsOpen() || (state_ & kStateFailed)) {
    std::u16string value;
    ReadString(value);
    storeCut(value, buffer, capacity);
    return *this;
  }
  // A single-byte string goes straight into the buffer, one character a byte up to the first NUL: the tag
  // file's strings are read this way, several a tag.
  storeCut(u"", buffer, capacity);
  std::string_view raw;
  // The item is taken before the buffer is tested, so a null buffer skips the string and keeps the
  // reader in step.
  if (!TakeBinaryString(&raw) || buffer == nullptr || capacity == 0) return *this;
  // Without a NUL, find returns npos and the size limits the copy. Five bytes "ABCD" plus NUL with
  // capacity 4 give min(4, 5), then 3, hence "ABC".
  const size_t n = std::min(std::min(raw.find('\0'), raw.size()), capacity - 1);
  for (size_t i = 0; i < n; ++i) buffer[i] = platform::codePageToChar(static_cast<unsigned char>(raw[i]));
  buffer[n] = u'\0';
  return *this;
}

int32_t CProjectFile::GetByteStringLength() {
  if (!IsOpen() || textMode_ || (state_ & kStateFailed)) return 1;
  if (!EnsureBinary(4)) return 1;
  const int32_t m = static_cast<int32_t>(readLe32(bin_.data() + binPos_));
  if (m < 0 || size_t(m) > kMaxBinaryItemBytes - 4) {
    state_ |= kStateFormatError;
    return 1;
  }
  // This count is in bytes and leaves out the terminator: 10 bytes are 5 UTF-16 units, so 6
  // characters are needed.
  return m / 2 + 1;
}

// Reads a byte count followed by UTF-16LE text, whatever encoding_ says. The buffer is cleared
// first, so every early return leaves an empty string.
CProjectFile& CProjectFile::ReadByteString(char16_t* buffer, size_t capacity) {
  storeCut(u"", buffer, capacity);
  if (!IsOpen() || textMode_ || (state_ & kStateFailed)) return *this;
  uint32_t count = 0;
  if (!ReadBinaryInt(count)) return *this;
  const int32_t m = static_cast<int32_t>(count);
  if (m < 0 || size_t(m) > kMaxBinaryItemBytes - 4) {
    state_ |= kStateFormatError;
    return *this;
  }
  if (!EnsureBinary(size_t(m))) {
    if (!(state_ & kStateFailed)) {
      binPos_ = bin_.size();
      state_ |= kStateEof;
    }
    return *this;
  }
  const std::string_view raw(reinterpret_cast<const char*>(bin_.data() + binPos_), size_t(m));
  binPos_ += size_t(m);
  storeCut(platform::fromUtf16Le(raw), buffer, capacity);
  return *this;
}

// ---- CProjectFileWriter ---------------------------------------------------------------------------

CProjectFileWriter::CProjectFileWriter(uint32_t encoding) { (void)encoding; }

CProjectFileWriter::CProjectFileWriter(std::u16string_view path, uint32_t mode, uint32_t share,
                                       uint32_t encoding) {
  (void)encoding;
  Open(path, mode, share);
}

CProjectFileWriter::~CProjectFileWriter() { CProjectFileWriter::Close(); }

void CProjectFileWriter::Close() { CFileStream::Close(); }

// Each file starts without a pending separator and with precision 6. The encoding argument of the
// constructors has no effect.
bool CProjectFileWriter::Open(std::u16string_view path, uint32_t mode, uint32_t share) {
  if (IsOpen()) Close();
  encoding_ = kEncodingAnsi;
  separator_ = false;
  precision_ = 6;
  return CFileStream::Open(path, mode, share);
}

// The blank goes before an item, not after it, so no line ends in a stray one. A short write marks
// the stream failed, and later items are then dropped.
void CProjectFileWriter::Emit(std::u16string_view item, bool separated) {
  if (!IsOpen() || (state_ & kStateFailed)) return;
  std::string bytes;
  if (separated && separator_) bytes.push_back(' ');
  platform::appendCodePage(bytes, item);
  size_t done = 0;
  if (!file_.write(bytes.data(), bytes.size(), &done) || done != bytes.size()) state_ = kStateFailed;
}

CProjectFileWriter& CProjectFileWriter::WriteInt(int32_t value) {
  Emit(platform::toText(value), true);
  separator_ = true;
  return *this;
}

CProjectFileWriter& CProjectFileWriter::WriteUInt(uint32_t value) {
  Emit(platform::toText(value), true);
  separator_ = true;
  return *this;
}

CProjectFileWriter& CProjectFileWriter::WriteDouble(double value) {
  Emit(platform::toText(value, precision_), true);
  separator_ = true;
  return *this;
}

CProjectFileWriter& CProjectFileWriter::WriteString(std::u16string_view text) {
  std::u16string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back(u'"');
  // Quotes and backslashes get a backslash, which ScanString removes again; line breaks are
  // written as they are.
  for (const char16_t c : text) {
    if (c == u'"' || c == u'\\') quoted.push_back(u'\\');
    quoted.push_back(c);
  }
  quoted.push_back(u'"');
  Emit(quoted, true);
  separator_ = true;
  return *this;
}

// Writes unquoted text with no blank on either side. Between the numbers 1 and 2, a line break
// written this way leaves the 2 at the very start of its line.
CProjectFileWriter& CProjectFileWriter::WriteText(std::u16string_view text) {
  Emit(text, false);
  separator_ = false;
  return *this;
}

bool CProjectFileWriter::SeekFromEnd(uint64_t bytes) {
  uint64_t size = 0;
  // The size test keeps the unsigned subtraction from wrapping: 2 bytes from the end of 100 is
  // position 98, while 101 is refused.
  if (!IsOpen() || !file_.size(&size) || size < bytes) return false;
  return file_.seek(static_cast<int64_t>(size - bytes), platform::SeekFrom::Begin);
}

bool CProjectFileWriter::Truncate() { return IsOpen() && file_.setEnd(); }

bool CProjectFileWriter::FlushFile() { return IsOpen() && file_.flush(); }

}  // namespace hmi
