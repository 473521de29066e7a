// Project files: the reader and writer of the HMI project's settings files and tables.
//
// A project file is a plain sequence of items (integers, unsigned integers, doubles, strings, raw bytes)
// whose order and meaning each file's own reader defines. Two forms:
//   - text: items as tokens separated by white space (every character 1..32, and NUL), strings in double
//     quotes with backslash escapes; files whose names end in "TXT";
//   - binary: 32-bit little-endian integers, binary64 doubles, counted strings; files whose names end in
//     "BIN", or any file after SetTextMode(false).
// Opening "App.txt" falls back to "App.bin" when the text file is missing, and the other way round.
// The writer writes the text form only, in 8-bit text (code page 1252).
//
// A binary item needs at most 65536 bytes (count included); a larger one is a format error (state 2),
// never mistaken for the end of the file: the string reads as empty and only its count is consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file.h"

namespace hmi {

// Open mode bits.
inline constexpr uint32_t kOpenRead = 0x01;
inline constexpr uint32_t kOpenWrite = 0x02;
inline constexpr uint32_t kOpenAtEnd = 0x04;
inline constexpr uint32_t kOpenTruncateExisting = 0x10;
inline constexpr uint32_t kOpenExisting = 0x20;
inline constexpr uint32_t kOpenCreateNew = 0x40;
inline constexpr uint32_t kOpenCreateAlways = 0x80;

// File encodings.
inline constexpr uint32_t kEncodingNone = 0;
inline constexpr uint32_t kEncodingAnsi = 1;   // 8-bit text, code page 1252
inline constexpr uint32_t kEncodingUtf16 = 2;  // UTF-16 little-endian

// Stream state flags.
inline constexpr uint32_t kStateGood = 0;
inline constexpr uint32_t kStateEof = 1;
inline constexpr uint32_t kStateFormatError = 2;
inline constexpr uint32_t kStateFailed = 4;

// The largest binary item, count included.
inline constexpr size_t kMaxBinaryItemBytes = 65536;

class CFileStream {
 public:
  CFileStream() = default;
  virtual ~CFileStream();
  CFileStream(const CFileStream&) = delete;
  CFileStream& operator=(const CFileStream&) = delete;

  virtual void Close();
  // Opens a panel path. `share` is accepted for the callers' sake; files are not locked against other
  // openers here.
  virtual bool Open(std::u16string_view path, uint32_t mode, uint32_t share);

  bool IsOpen() const { return file_.isOpen(); }
  bool IsGood() const { return state_ == kStateGood; }
  bool IsEof() const { return (state_ & kStateEof) != 0; }
  uint32_t State() const { return state_; }
  uint32_t Encoding() const { return encoding_; }
  bool IsTextMode() const { return textMode_; }
  // Marks the stream failed: every further item reads as 0 (or empty). Readers that find a file's content
  // inconsistent use it to end the whole read.
  void SetFailed() { state_ |= kStateFailed; }
  // Clears the format-error bit, so that a reader that goes on past a damaged item can tell the next one.
  void ClearFormatError() { state_ &= ~kStateFormatError; }

 protected:
  platform::File file_;
  uint32_t state_ = kStateFailed;
  uint32_t encoding_ = kEncodingNone;
  bool textMode_ = true;
};

class CProjectFile : public CFileStream {
 public:
  CProjectFile();
  CProjectFile(std::u16string_view path, uint32_t mode = kOpenRead | kOpenExisting, uint32_t share = 3,
               uint32_t encoding = kEncodingAnsi);
  ~CProjectFile() override;

  void Close() override;
  bool Open(std::u16string_view path, uint32_t mode, uint32_t share) override;
  // Opens with the fallback between the text and the binary name.
  virtual bool Open(std::u16string_view path, uint32_t mode, uint32_t share, uint32_t encoding);

  // Overrides the form chosen by the file name.
  void SetTextMode(bool text) { textMode_ = text; }
  // The name that was finally opened (upper-cased), empty when closed.
  const std::u16string& OpenedPath() const { return openedPath_; }

  CProjectFile& ReadInt(int32_t& value);
  CProjectFile& ReadUInt(uint32_t& value);
  CProjectFile& ReadDouble(double& value);

  // Characters, terminating NUL included, that the next string needs (at least 1); consumes nothing.
  int32_t GetStringLength();
  // Stores the next string with its NUL; a string longer than capacity - 1 is cut there (the rest is
  // consumed). capacity 0 stores nothing but still consumes the string.
  CProjectFile& ReadString(char16_t* buffer, size_t capacity);
  CProjectFile& ReadString(std::u16string& value);

  // Binary form only: a byte-counted UTF-16LE string without terminator.
  int32_t GetByteStringLength();
  CProjectFile& ReadByteString(char16_t* buffer, size_t capacity);

  // Binary form: copies the next n bytes; false, copying nothing, when fewer remain (or in text form).
  bool ReadBytes(void* buffer, size_t n);
  // Text form: index from the parse position of the first character in `set`, or -1.
  virtual int32_t FindAnyOf(std::u16string_view set);
  // One read of at most `size` bytes straight from the file.
  virtual bool ReadRaw(void* buffer, size_t size, size_t* done);
  // An upper bound of what the stream still holds: the unread bytes (binary form), or the unread
  // characters plus the file's unread bytes (text form). Readers check counts from the file against it.
  uint64_t RemainingBytes();
  // Text form: the line (counted from 1) on which the item read last began, so that a reader can name
  // where a file is damaged; 0 before the first item and in the binary form.
  int64_t ItemLine() const { return itemLine_; }
  // Text form: the token of the number read last, as it stands in the file (valid until the next read),
  // so that a reader can show a damaged item as it is; empty in the binary form.
  std::u16string_view LastToken() const;

 private:
  // Text form.
  bool RefillText();  // false when nothing more came
  bool SkipWhite();   // false at the end of the text
  size_t TokenEnd();  // end index of the token at pos_
  std::u16string_view TakeToken();
  // Measures (and with `out`, takes) the next string; returns its length without NUL.
  size_t ScanString(std::u16string* out, bool consume);

  // Binary form.
  bool EnsureBinary(size_t n);
  bool ReadBinaryInt(uint32_t& value);
  // The bytes of the binary string item at the position (its terminator included), the position moved past
  // it; false (the states set as ReadString sets them) when there is none or it is empty.
  bool TakeBinaryString(std::string_view* raw);

  std::u16string text_;  // decoded text; text_[pos_..] is unread
  size_t pos_ = 0;
  int64_t line_ = 1;      // the line of text_[pos_]: line feeds consumed + 1
  int64_t itemLine_ = 0;  // the line where the last item began
  size_t tokenAt_ = 0;     // the last number token: text_[tokenAt_, tokenAt_ + tokenLength_)
  size_t tokenLength_ = 0;
  std::string pendingByte_;  // odd byte of a UTF-16 file between reads
  std::vector<unsigned char> bin_;
  size_t binPos_ = 0;
  std::u16string openedPath_;
};

class CProjectFileWriter : public CFileStream {
 public:
  explicit CProjectFileWriter(uint32_t encoding = kEncodingAnsi);
  CProjectFileWriter(std::u16string_view path, uint32_t mode, uint32_t share,
                     uint32_t encoding = kEncodingAnsi);
  ~CProjectFileWriter() override;

  void Close() override;
  bool Open(std::u16string_view path, uint32_t mode, uint32_t share) override;

  CProjectFileWriter& WriteInt(int32_t value);
  CProjectFileWriter& WriteUInt(uint32_t value);
  CProjectFileWriter& WriteDouble(double value);
  CProjectFileWriter& WriteString(std::u16string_view text);
  CProjectFileWriter& WriteText(std::u16string_view text);

  // Moves the write position `bytes` back from the end of the file; false, the position unchanged, when
  // the file is closed or shorter.
  bool SeekFromEnd(uint64_t bytes);
  // Ends the file at the write position.
  bool Truncate();
  // Hands what was written to the system (the handle's flush).
  bool FlushFile();

 private:
  void Emit(std::u16string_view item, bool separated);

  bool separator_ = false;
  int precision_ = 6;
};

}  // namespace hmi
