// The HMI's file of bytes with a file pointer. Every failed operation closes the file and opens it
// again by name (the operation still fails; the caller may try again on the reopened file), and the
// system's error text is shown in a message box at most once per clock minute per file object, and
// only once an error owner window has been set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/fs/file.h"
#include "platform/window/window.h"

namespace hmi {

class CFileAccess {
 public:
  CFileAccess() = default;
  virtual ~CFileAccess() = default;
  CFileAccess(const CFileAccess&) = delete;
  CFileAccess& operator=(const CFileAccess&) = delete;

  virtual bool Close() = 0;
  virtual bool Flush() = 0;
  virtual bool GetPosition(uint32_t* position) = 0;
  virtual bool GetLength(uint32_t* length) = 0;
  virtual bool IsEmpty() = 0;
  virtual bool IsDiskFull(std::u16string_view path, uint32_t bytesNeeded) { return false; }
  virtual bool Open(std::u16string_view path, bool existingOnly) = 0;
  virtual bool Read(void* buffer, uint32_t bytes) = 0;
  // Reads `bytes` bytes and widens them one to one up to the first zero byte, then ends the text with a
  // zero (`text` has room for bytes + 1 characters).
  virtual bool ReadText(char16_t* text, uint32_t bytes);
  // Reads 4 bytes at `position` (-1: at the file pointer).
  virtual bool ReadInt32At(int32_t* value, int64_t position);
  virtual bool SeekFromStart(int32_t offset) = 0;
  virtual bool SeekFromCurrent(int32_t offset) = 0;
  virtual bool SeekFromEnd(int32_t offset) = 0;
  virtual bool SetLength(int32_t offset) = 0;
  virtual bool Write(const void* data, uint32_t bytes) = 0;
  // The 32-bit count of characters with the terminating zero, then each character's low byte and a zero
  // byte. `position` (may be null) receives where the count begins.
  virtual bool WriteText(std::u16string_view text, uint32_t* position);

  // The window that owns the error messages of every file of the process (the last setting wins);
  // without one no message is shown.
  static void SetErrorOwner(platform::WindowId owner);
  static platform::WindowId ErrorOwner();

 protected:
  int32_t textMode_ = 2;  // 8-bit text: each UTF-16 character as its low byte
};

class CBinaryFile : public CFileAccess {
 public:
  CBinaryFile() = default;
  // Also makes `owner` the error owner of every file.
  explicit CBinaryFile(platform::WindowId owner);
  ~CBinaryFile() override;

  bool Close() override;
  bool Flush() override;
  bool GetPosition(uint32_t* position) override;
  bool GetLength(uint32_t* length) override;
  bool IsEmpty() override;
  // True when the free space of the volume of the path's folder (its text up to and including the last
  // backslash) is below `bytesNeeded`; a failed query is reported and answers false.
  bool IsDiskFull(std::u16string_view path, uint32_t bytesNeeded) override;
  // Names the file (also when the open fails) and opens it for reading and writing, shared; created when
  // missing unless `existingOnly` (then a failure is silent). A second open closes the first handle.
  bool Open(std::u16string_view path, bool existingOnly) override;
  // True only when at least one byte was read; the end of the file is no failure of the system.
  bool Read(void* buffer, uint32_t bytes) override;
  bool SeekFromStart(int32_t offset) override;
  bool SeekFromCurrent(int32_t offset) override;
  bool SeekFromEnd(int32_t offset) override;
  bool SetLength(int32_t offset) override;
  bool Write(const void* data, uint32_t bytes) override;

  // Reads `bytes` bytes at `offset` without moving the file pointer: true only when all of them were
  // read (the end of the file is no failure of the system and is not reported).
  bool ReadAt(void* buffer, uint32_t bytes, int64_t offset);
  // Writes `bytes` bytes at `offset` without moving the file pointer.
  bool WriteAt(const void* data, uint32_t bytes, int64_t offset);
  // Writes the file's data and size through to the disk (Flush also writes the other metadata).
  bool FlushData();

  // Deletes the files of the dated path's folder with its extension whose path compares, ignoring case,
  // at or below the dated path (the dated file itself included). Short-form names across the century:
  // against a reference of the 1990s (first character '9') a name beginning with '0' stays; against one
  // beginning with '0' a name beginning with '9' goes. Answers the number deleted (dated_files.cpp).
  static int32_t DeleteOlderFiles(std::u16string_view datedPath);

  const std::u16string& Name() const { return name_; }
  bool IsOpen() const { return file_.isOpen(); }
  // The descriptor of the open file (-1 when none), for tests that make the system refuse a call.
  int Descriptor() const { return file_.descriptor(); }

  // The free-space figure IsDiskFull asks for (folder, out total free bytes); tests inject one. An empty
  // function restores the volume's own figure. Returns the previous source.
  using FreeSpaceSource = std::function<bool(std::u16string_view folder, uint64_t* totalFree)>;
  static FreeSpaceSource SetFreeSpaceSource(FreeSpaceSource source);

 protected:
  // Reports the refused call, closes the file and opens it again by name (created when it has gone; a
  // failure is reported).
  void Recover();
  // The system's error text in a message box captioned with the file's name (or `path`), at most once
  // per clock minute for this object.
  void ReportError(std::u16string_view path = {});

 private:
  bool Seek(int64_t distance, platform::SeekFrom from);

  std::u16string name_;
  platform::File file_;
  int32_t lastErrorMinute_ = -1;
};

// The text of a system error number ("The system cannot find the file specified." for 2, ...).
std::u16string SystemErrorText(uint32_t error);

}  // namespace hmi
