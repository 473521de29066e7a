/*
 * Holds a name-to-number table sorted in memory and writes it back as a whole. Open checks or
 * creates the header, Load decodes the file into heap entries, lookups and additions work on
 * those, and Save writes them if something changed and empties the memory, so that another Load
 * must follow before further use. Encode and Decode translate between entries and bytes without
 * touching the file. CDataLogCatalogue takes the same path with the long form, but keeps the
 * readable beginning of a damaged table.
 */
#include "hmi/tags/name_index_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "hmi/base/text_compare.h"
#include "hmi/tags/tag.h"
#include "platform/fs/file.h"
#include "platform/text/utf.h"

namespace hmi {

namespace {

// One hook serves all tables of the process; null means no call.
std::atomic<CNameIndexFile::SaveHook> g_saveHook{nullptr};

// Changes just the letters a to z; "é" and other characters stay as they are.
std::u16string UpperName(std::u16string_view name) {
  std::u16string upper(name);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  return upper;
}

// Takes the low 16 bits of v and drops the rest, so callers keep values in range. 301 (0x012D)
// becomes the bytes 2D 01.
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

}  // namespace

// Number, data type and group play no part in equality, so a table holds one entry per name. The
// cast requires that every item in the array is a CNameIndexEntry.
bool CNameIndexEntry::IsEqual(const CSortableItem& other) const {
  return CompareNoCase(name, static_cast<const CNameIndexEntry&>(other).name) == 0;
}
// Uses the same comparison as IsEqual; the binary order and the equality test must agree or
// lookups would miss entries.
bool CNameIndexEntry::IsLess(const CSortableItem& other) const {
  return CompareNoCase(name, static_cast<const CNameIndexEntry&>(other).name) < 0;
}

CNameIndexFile::CNameIndexFile() : CNameIndexFile(Form::kShort) {}
CNameIndexFile::CNameIndexFile(Form form) : CSortedArray(512, 0, 128), form_(form) {}

// A virtual call in a destructor runs this class's own Save, even for a derived object. The second
// DeleteEntries covers entries of a table that was not marked loaded.
CNameIndexFile::~CNameIndexFile() {
  if (open_ && loaded_) Save();
  DeleteEntries();
}

void CNameIndexFile::SetSaveHook(SaveHook hook) { g_saveHook.store(hook); }

// The array holds bare pointers made with new, and this class owns them. RemoveAll follows at once
// so that no deleted pointer stays reachable.
void CNameIndexFile::DeleteEntries() {
  for (CSortableItem* item : items_) delete item;
  RemoveAll();
}

bool CNameIndexFile::Open(std::u16string_view path) {
  path_.assign(path);
  const bool ok = file_.Open(path, false);
  if (ok) {
    uint8_t header[2];
    // A file too short for its version field gives version 0 and is emptied like one of a foreign
    // version.
    if (!file_.IsEmpty()) {
      const bool read = file_.SeekFromStart(0) && file_.Read(header, 2);
      const uint32_t version = read ? header[0] | header[1] << 8 : 0;
      // The long form of version 300 (entries without data type and group) is read as it is.
      if (version != kVersion && !(form_ == Form::kLong && version == 300)) file_.SetLength(0);
    }
    // Asked a second time on purpose: this catches both a newly created file and one just emptied
    // above.
    if (file_.IsEmpty()) {
      std::vector<uint8_t> bytes;
      PutU16(bytes, kVersion);
      PutU16(bytes, 0);
      file_.SeekFromStart(0);
      file_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
  }
  open_ = true;
  return ok;
}

// Meant for the time before Load; afterwards the table in memory may differ from the file, so the
// answer is -1.
int32_t CNameIndexFile::GetStoredCount() {
  if (!open_ || loaded_) return -1;
  uint8_t header[4];
  if (!file_.SeekFromStart(0) || !file_.Read(header, 4)) return -1;
  return header[2] | header[3] << 8;
}

// A failed read returns no bytes, not a partial buffer, and Decode rejects that as a short header.
std::vector<uint8_t> CNameIndexFile::ReadAll() {
  uint32_t length = 0;
  std::vector<uint8_t> bytes;
  if (file_.GetLength(&length) && length > 0 && file_.SeekFromStart(0)) {
    bytes.resize(length);
    if (!file_.Read(bytes.data(), length)) bytes.clear();
  }
  return bytes;
}

void CNameIndexFile::Load() {
  if (!open_ || loaded_) return;
  // The whole table in one read; a table that holds fewer entries than its header counts is dropped whole.
  const std::vector<uint8_t> bytes = ReadAll();
  std::vector<CNameIndexEntry> entries;
  // If decoding fails, nothing is inserted and the table counts as loaded but empty. modified_ is
  // left alone, so the failure by itself does not cause the file to be rewritten.
  if (Decode(bytes, &entries, nullptr)) {
    // The file holds them in descending order: inserted from the last, each lands at the end.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      Insert(new CNameIndexEntry(UpperName(it->name), it->index));
  }
  loaded_ = true;
}

int32_t CNameIndexFile::FindIndex(std::u16string_view name) const {
  if (!open_) return -1;
  // The key is a search probe; its -1 is not compared. Upper-casing is not needed because the
  // comparison ignores case.
  const CNameIndexEntry key{std::u16string(name), -1};
  int32_t found = 0;
  const int32_t at = Find(key, &found);
  return found ? static_cast<const CNameIndexEntry*>(GetAtForFind(at))->index : -1;
}

// Scans all entries because the array is sorted by name, not by number. Numbers 0 and 5 give 6,
// although the count is 2; using the count alone could hand out a number already taken.
int32_t CNameIndexFile::NextIndex() const {
  int32_t next = GetCount();
  for (const CSortableItem* item : items_) next = std::max(next, static_cast<const CNameIndexEntry*>(item)->index + 1);
  return next;
}

int32_t CNameIndexFile::AddTag(const CTag& tag) {
  if (!open_ || !loaded_) return -1;
  const std::u16string_view name = tag.GetName() ? tag.GetName() : u"";
  const std::u16string_view group = tag.GetLogGroupName() ? tag.GetLogGroupName() : u"";
  const CNameIndexEntry key{std::u16string(name), -1};
  int32_t found = 0;
  const int32_t at = Find(key, &found);
  int32_t index = -1;
  if (found) {
    auto* entry = static_cast<CNameIndexEntry*>(GetAtForFind(at));
    // With the group unchanged the entry stays as it is, even if the tag's data type differs from
    // the stored one.
    if (entry->group == group) return entry->index;
    // Another log group: the entry is replaced, the number stays.
    index = entry->index;
    // The entry leaves the array before it is deleted, and Insert below puts its successor in with
    // the old number, so existing references to that number still fit the name.
    RemoveAt(at);
    delete entry;
    replaced_ = true;
  } else {
    index = NextIndex();
    // The data log's records link series by 16-bit indexes, and the count of index blocks is 16 bits.
    if (index >= 32768) return -1;
  }
  Insert(new CNameIndexEntry(UpperName(name), index, tag.GetDataType(), std::u16string(group)));
  modified_ = true;
  return index;
}

int32_t CNameIndexFile::AddName(std::u16string_view name) {
  const int32_t existing = FindIndex(name);
  if (existing >= 0) return existing;
  const int32_t index = NextIndex();
  if (index > 0xFFFF) return -1;  // numbers and the count are 16 bits wide in the file
  Insert(new CNameIndexEntry(UpperName(name), index));
  modified_ = true;
  // A plain addition sets replaced_ here, while AddTag sets it just for a changed log group.
  replaced_ = true;
  return index;
}

// Writes the entries in the order given, so the caller has to supply the descending order. In the
// short form an entry "AB" with number 7 becomes 07 00, 03 00 00 00, 41 42 00.
std::vector<uint8_t> CNameIndexFile::Encode(const std::vector<const CNameIndexEntry*>& entries, Form form) {
  std::vector<uint8_t> bytes;
  const auto putText = [&bytes](const std::u16string& text) {
    PutU32(bytes, static_cast<uint32_t>(text.size() + 1));
    for (char16_t c : text) bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(0);
  };
  PutU16(bytes, kVersion);
  PutU16(bytes, static_cast<uint32_t>(entries.size()));
  for (const CNameIndexEntry* entry : entries) {
    PutU16(bytes, static_cast<uint32_t>(entry->index));
    putText(entry->name);
    if (form == Form::kLong) {
      PutU32(bytes, static_cast<uint32_t>(entry->dataType));
      putText(entry->group);
    }
  }
  return bytes;
}

// Appends an entry once all its fields were read, so after a failure the vector holds the complete
// entries before the damage. Load discards those, CDataLogCatalogue::Load uses them. Bytes behind
// the last declared entry are ignored.
bool CNameIndexFile::Decode(const std::vector<uint8_t>& bytes, std::vector<CNameIndexEntry>* entries,
                            std::string* error, Form form) {
  entries->clear();
  const auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  // Besides guarding the header, this makes `at` start within the buffer. Each later step checks
  // before it advances, so bytes.size() - at cannot wrap below zero.
  if (bytes.size() < 4) return fail("header: " + std::to_string(bytes.size()) + " bytes, 4 needed");
  const uint32_t version = bytes[0] | bytes[1] << 8;
  const bool extra = form == Form::kLong && version > 300;
  // The short form accepts 301 alone. The long form also takes older versions, whose entries keep
  // data type 0 and an empty group.
  if (form == Form::kShort ? version != kVersion : version > kVersion)
    return fail("header: version " + std::to_string(version) + ", 301 expected");
  const uint32_t declared = bytes[2] | bytes[3] << 8;
  size_t at = 4;
  // The caller must have checked that four bytes are left. The top byte is widened to unsigned
  // first, because shifting a value of 128 or more by 24 would overflow an int.
  const auto u32At = [&bytes](size_t i) {
    return bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t{bytes[i + 3]} << 24;
  };
  // A counted text: the count (with the terminator) must fit in the bytes left before it is used.
  const auto readText = [&](const std::string& entry, const char* field, std::u16string* text) {
    if (bytes.size() - at < 4) return fail(entry + field + " count beyond the end");
    const uint32_t count = u32At(at);
    at += 4;
    // Comparing count with the bytes left, instead of adding it to `at`, cannot overflow however
    // large the count in the file is.
    if (count == 0 || count > bytes.size() - at)
      return fail(entry + field + " count " + std::to_string(count) + " beyond the end (" +
                  std::to_string(bytes.size() - at) + " bytes left)");
    // Characters end at the first zero, but `at` moves on by the full count: with count 5 and the
    // bytes "AB", 0, x, x the text is "AB" and the next field starts five bytes on.
    for (uint32_t k = 0; k < count && bytes[at + k] != 0; ++k) text->push_back(bytes[at + k]);
    at += count;
    return true;
  };
  for (uint32_t i = 0; i < declared; ++i) {
    const std::string entry = "entry " + std::to_string(i) + ": ";
    if (bytes.size() - at < 2) return fail(entry + "number beyond the end");
    const int32_t number = bytes[at] | bytes[at + 1] << 8;
    at += 2;
    std::u16string name;
    if (!readText(entry, "name", &name)) return false;
    int32_t dataType = 0;
    std::u16string group;
    if (extra) {
      if (bytes.size() - at < 4) return fail(entry + "data type beyond the end");
      dataType = static_cast<int32_t>(u32At(at));
      at += 4;
      if (!readText(entry, "log group", &group)) return false;
    }
    entries->emplace_back(std::move(name), number, dataType, std::move(group));
  }
  return true;
}

bool CNameIndexFile::WriteTable() {
  std::vector<const CNameIndexEntry*> entries;
  // The array is ascending and the file descending, hence the walk from the end.
  for (int32_t i = GetCount() - 1; i >= 0; --i) entries.push_back(&EntryAt(i));
  const std::vector<uint8_t> bytes = Encode(entries, form_);

  const std::u16string temporary = path_ + u".tmp";
  bool ok = false;
  {
    // The inner block ends the life of `out` before the temporary file is deleted or moved.
    CBinaryFile out;
    ok = out.Open(temporary, false) && out.SetLength(0);
    const SaveHook hook = g_saveHook.load();
    constexpr size_t kBlock = 4096;
    // 10000 bytes go out as 4096, 4096 and 1808, and the hook sees 4096, 8192 and 10000.
    for (size_t at = 0; ok && at < bytes.size(); at += kBlock) {
      const size_t n = std::min(kBlock, bytes.size() - at);
      ok = out.Write(bytes.data() + at, static_cast<uint32_t>(n));
      if (hook) hook(at + n);
    }
    // The data is flushed before the replacement, so that the new name does not come to stand for
    // contents still waiting to be written.
    ok = ok && out.Flush();
  }
  if (!ok) {
    platform::deleteFile(platform::PathArg(temporary));
    return false;
  }
  // The open handle of the table goes on to the new file.
  file_.Close();
  // On failure the previous table is still at path_ and is opened again, so the object remains
  // usable.
  if (!platform::replaceFile(platform::PathArg(temporary), platform::PathArg(path_))) {
    platform::deleteFile(platform::PathArg(temporary));
    file_.Open(path_, false);
    return false;
  }
  return file_.Open(path_, false);
}

// The entries are released even when the write failed. modified_ then stays set, so a later Save
// tries to write again whatever has been loaded by then.
bool CNameIndexFile::Save() {
  bool ok = true;
  if (modified_) {
    ok = WriteTable();
    if (ok) modified_ = false;
  }
  DeleteEntries();
  loaded_ = false;
  return ok;
}

CDataLogCatalogue::CDataLogCatalogue() : CNameIndexFile(Form::kLong) {}

void CDataLogCatalogue::Load() {
  if (!open_ || loaded_) return;
  damage_.clear();
  const std::vector<uint8_t> bytes = ReadAll();
  std::vector<CNameIndexEntry> entries;
  std::string error;
  // A decoding error does not end the load; the entries read before it still pass the checks
  // below.
  if (!Decode(bytes, &entries, &error, Form::kLong)) damage_ = error;
  // Marks the numbers met so far and grows as needed; the range check below limits it to 32768
  // elements.
  std::vector<bool> seen;
  for (CNameIndexEntry& e : entries) {
    // A series index is 16 bits wide in the records, and the number of index blocks too.
    if (e.index >= 32768) {
      damage_ = "series " + std::to_string(e.index) + " out of range";
      break;
    }
    if (static_cast<size_t>(e.index) >= seen.size()) seen.resize(e.index + 1);
    CNameIndexEntry key{e.name, -1};
    int32_t found = 0;
    Find(key, &found);
    // Find sees the entries inserted so far, so this catches a repeated name as well as a repeated
    // number. The loop stops at the first such entry, and those behind it are dropped.
    if (seen[e.index] || found) {
      damage_ = "series " + std::to_string(e.index) + " (" + platform::toUtf8(e.name) +
                ") held twice";
      break;
    }
    seen[e.index] = true;
    Insert(new CNameIndexEntry(UpperName(e.name), e.index, e.dataType, std::move(e.group)));
  }
  if (!damage_.empty()) {
    damage_ = "DATABASE.LOG: " + damage_ + "; " + std::to_string(GetCount()) + " entries kept";
    modified_ = true;  // written sound again by the next release
  }
  loaded_ = true;
}

bool CDataLogCatalogue::SaveAndRelease() {
  if (!open_) return false;
  // The qualified name is essential: Save() is overridden to call this method, so an unqualified
  // call would recurse without end.
  return CNameIndexFile::Save();
}

}  // namespace hmi
