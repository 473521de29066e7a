// A table of names and their numbers kept in a file: the retentive store's RETAIN.IDX maps tag names to
// slots, the data log's catalogue DATABASE.LOG maps tag names to series. The table is a sorted array of
// entries (names upper-cased, compared without regard to case); a new name gets the next number, one above
// the highest in the table (the number of entries when the numbers are 0 .. n - 1), so numbers are never
// reused.
//
// The file (little-endian): u16 version 301, u16 number of entries, then per entry in descending order of
// name: u16 number, u32 count n of the name's characters with the terminating zero, n bytes (each
// character's low byte, the last 0). The long form (the data log's catalogue) adds behind the name: i32 the
// tag's data type, u32 count m of the log group name's characters with the terminating zero, m bytes (an
// empty group is count 1 and one zero byte). Readers of the long form read the two extra fields only when
// the version is above 300.
//
// Saving writes the whole table to "<name>.tmp" beside the file, flushes it and puts it in the file's
// place in one step: a power cut or a kill during a save leaves the previous table or the new one, never
// a short one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/binary_file.h"
#include "hmi/base/sorted_array.h"

namespace hmi {

class CTag;

class CNameIndexEntry : public CSortableItem {
 public:
  CNameIndexEntry(std::u16string name, int32_t index, int32_t dataType = 0, std::u16string group = {})
      : name(std::move(name)), index(index), dataType(dataType), group(std::move(group)) {}
  bool IsEqual(const CSortableItem& other) const override;
  bool IsLess(const CSortableItem& other) const override;
  std::u16string name;  // upper-cased
  int32_t index;
  int32_t dataType;      // long form only: the tag's data type code
  std::u16string group;  // long form only: the tag's log group name
};

class CNameIndexFile : public CSortedArray {
 public:
  static constexpr uint16_t kVersion = 301;
  enum class Form { kShort, kLong };

  CNameIndexFile();
  // Saves a loaded table, then deletes the entries.
  ~CNameIndexFile() override;

  // Opens the file, creating it when missing (errors reported by the binary file). A file of another
  // version is emptied; an empty file gets the header (301, 0 entries). True when open.
  bool Open(std::u16string_view path);
  // Reads every entry; when fewer can be read than the header counts, the table is dropped whole. Does
  // nothing when not open or already loaded.
  virtual void Load();
  // Writes the table when it changed (see above), then deletes the entries and marks the table not
  // loaded. False when the write failed (the file keeps its previous table).
  virtual bool Save();
  // The name's number, or -1 when not open or not found.
  int32_t FindIndex(std::u16string_view name) const;
  // The name's number, added with the next number when new; -1 when the next number would not fit the
  // file's 16 bits.
  int32_t AddName(std::u16string_view name);
  // The tag's number, added with the next number when the name is new (upper-cased name, the tag's data
  // type and log group name). A name whose entry names another log group (compared with letter case) gets
  // a new entry with the same number: the table is marked replaced. -1 when not open or not loaded, and
  // when the next number would be 32768 or more (the data log's series links are 16 bits wide).
  int32_t AddTag(const CTag& tag);
  // One above the highest number of the table (0 when empty).
  int32_t NextIndex() const;
  // The header count read from the file (-1 when not open or already loaded).
  int32_t GetStoredCount();
  bool IsOpen() const { return open_; }
  bool IsLoaded() const { return loaded_; }
  bool IsModified() const { return modified_; }
  bool WasReplaced() const { return replaced_; }
  // True when not open, not loaded or without entries.
  bool IsEmpty() const { return !open_ || !loaded_ || GetCount() == 0; }
  const CNameIndexEntry& EntryAt(int32_t i) const { return static_cast<const CNameIndexEntry&>(*GetAt(i)); }

  // Decodes a whole table file into its entries in file order; false (with `error` naming the entry, the
  // field and its value) when it is short or of another version; `entries` then holds the entries before
  // the damage. Every count is checked against the bytes left before anything is allocated for it.
  static bool Decode(const std::vector<uint8_t>& bytes, std::vector<CNameIndexEntry>* entries, std::string* error,
                     Form form = Form::kShort);
  // Encodes the entries (already in descending order) as a table file.
  static std::vector<uint8_t> Encode(const std::vector<const CNameIndexEntry*>& entries, Form form = Form::kShort);

  // Tests: called after each block of bytes written to the temporary file with the bytes so far.
  using SaveHook = void (*)(size_t bytesWritten);
  static void SetSaveHook(SaveHook hook);

 protected:
  explicit CNameIndexFile(Form form);
  void DeleteEntries();
  // Reads the whole file (empty when it cannot be read).
  std::vector<uint8_t> ReadAll();
  bool WriteTable();

  Form form_ = Form::kShort;
  CBinaryFile file_;
  std::u16string path_;
  bool open_ = false;
  bool loaded_ = false;
  bool modified_ = false;
  bool replaced_ = false;
};

// The data log's catalogue "DATABASE.LOG": the long form of the table, one entry per logged tag, whose
// number is the tag's series in the day files.
class CDataLogCatalogue : public CNameIndexFile {
 public:
  CDataLogCatalogue();
  // Reads the table. A damaged table (a count beyond the file's end, a name without its zero, a number
  // of 32768 or more or held twice) keeps the entries before the damage and is marked modified, so that
  // the next SaveAndRelease writes it sound again; Damage() tells what was found.
  void Load() override;
  bool Save() override { return SaveAndRelease(); }
  // Writes the table when it changed, then deletes the entries and marks the table not loaded. False
  // when the write failed.
  bool SaveAndRelease();
  // What the last Load found damaged ("DATABASE.LOG: entry 3: name count 9000 beyond the end ..."), or
  // empty.
  const std::string& Damage() const { return damage_; }

 private:
  std::string damage_;
};

}  // namespace hmi
