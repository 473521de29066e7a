// A table of names and their numbers kept in a file: the retentive store's RETAIN.IDX maps tag names to
// slots, the data log's catalogue maps tag names to series. The table is a sorted array of entries
// (names upper-cased, compared without regard to case); a new name gets the next number, the number of
// entries before it, so numbers are never reused.
//
// The file (little-endian): u16 version 301, u16 number of entries, then per entry in descending order of
// name: u16 number, u32 count n of the name's characters with the terminating zero, n bytes (each
// character's low byte, the last 0).
//
// Saving writes the whole table to "<name>.tmp" beside the file, flushes it and puts it in the file's
// place in one step: a power cut or a kill during a save leaves the previous table or the new one, never
// a short one (a short table would be dropped whole by the next load).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/binary_file.h"
#include "hmi/base/sorted_array.h"

namespace hmi {

class CNameIndexEntry : public CSortableItem {
 public:
  CNameIndexEntry(std::u16string name, int32_t index) : name(std::move(name)), index(index) {}
  bool IsEqual(const CSortableItem& other) const override;
  bool IsLess(const CSortableItem& other) const override;
  std::u16string name;  // upper-cased
  int32_t index;
};

class CNameIndexFile : public CSortedArray {
 public:
  static constexpr uint16_t kVersion = 301;

  CNameIndexFile();
  // Saves a loaded table, then deletes the entries.
  ~CNameIndexFile() override;

  // Opens the file, creating it when missing (errors reported by the binary file). A file of another
  // version is emptied; an empty file gets the header (301, 0 entries). True when open.
  bool Open(std::u16string_view path);
  // Reads every entry; when fewer can be read than the header counts, the table is dropped whole. Does
  // nothing when not open or already loaded.
  void Load();
  // Writes the table when it changed (see above), then deletes the entries and marks the table not
  // loaded. False when the write failed (the file keeps its previous table).
  bool Save();
  // The name's number, or -1 when not open or not found.
  int32_t FindIndex(std::u16string_view name) const;
  // The name's number, added with the next number when new; -1 when the table holds 65536 names.
  int32_t AddName(std::u16string_view name);
  // The header count read from the file (-1 when not open or already loaded).
  int32_t GetStoredCount();
  bool IsOpen() const { return open_; }
  bool IsLoaded() const { return loaded_; }
  bool IsModified() const { return modified_; }
  bool WasReplaced() const { return replaced_; }
  // True when not open, not loaded or without entries.
  bool IsEmpty() const { return !open_ || !loaded_ || GetCount() == 0; }
  const CNameIndexEntry& EntryAt(int32_t i) const { return static_cast<const CNameIndexEntry&>(*GetAt(i)); }

  // Decodes a whole table file into its entries in file order; false (with `error` naming the entry and
  // field) when it is short or of another version.
  static bool Decode(const std::vector<uint8_t>& bytes, std::vector<CNameIndexEntry>* entries, std::string* error);
  // Encodes the entries (already in descending order) as a table file.
  static std::vector<uint8_t> Encode(const std::vector<const CNameIndexEntry*>& entries);

  // Tests: called after each block of bytes written to the temporary file with the bytes so far.
  using SaveHook = void (*)(size_t bytesWritten);
  static void SetSaveHook(SaveHook hook);

 private:
  void DeleteEntries();
  bool WriteTable();

  CBinaryFile file_;
  std::u16string path_;
  bool open_ = false;
  bool loaded_ = false;
  bool modified_ = false;
  bool replaced_ = false;
};

}  // namespace hmi
