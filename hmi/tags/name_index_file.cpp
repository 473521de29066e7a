#include "hmi/tags/name_index_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "hmi/base/text_compare.h"
#include "platform/fs/file.h"

namespace hmi {

namespace {

std::atomic<CNameIndexFile::SaveHook> g_saveHook{nullptr};

std::u16string UpperName(std::u16string_view name) {
  std::u16string upper(name);
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  return upper;
}

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

}  // namespace

bool CNameIndexEntry::IsEqual(const CSortableItem& other) const {
  return CompareNoCase(name, static_cast<const CNameIndexEntry&>(other).name) == 0;
}
bool CNameIndexEntry::IsLess(const CSortableItem& other) const {
  return CompareNoCase(name, static_cast<const CNameIndexEntry&>(other).name) < 0;
}

CNameIndexFile::CNameIndexFile() : CSortedArray(512, 0, 128) {}

CNameIndexFile::~CNameIndexFile() {
  if (open_ && loaded_) Save();
  DeleteEntries();
}

void CNameIndexFile::SetSaveHook(SaveHook hook) { g_saveHook.store(hook); }

void CNameIndexFile::DeleteEntries() {
  for (CSortableItem* item : items_) delete item;
  RemoveAll();
}

bool CNameIndexFile::Open(std::u16string_view path) {
  path_.assign(path);
  const bool ok = file_.Open(path, false);
  if (ok) {
    uint8_t header[2];
    if (!file_.IsEmpty()) {
      if (!file_.SeekFromStart(0) || !file_.Read(header, 2) || (header[0] | header[1] << 8) != kVersion)
        file_.SetLength(0);
    }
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

int32_t CNameIndexFile::GetStoredCount() {
  if (!open_ || loaded_) return -1;
  uint8_t header[4];
  if (!file_.SeekFromStart(0) || !file_.Read(header, 4)) return -1;
  return header[2] | header[3] << 8;
}

void CNameIndexFile::Load() {
  if (!open_ || loaded_) return;
  // The whole table in one read; a table that holds fewer entries than its header counts is dropped whole.
  uint32_t length = 0;
  std::vector<uint8_t> bytes;
  if (file_.GetLength(&length) && length > 0 && file_.SeekFromStart(0)) {
    bytes.resize(length);
    if (!file_.Read(bytes.data(), length)) bytes.clear();
  }
  std::vector<CNameIndexEntry> entries;
  if (Decode(bytes, &entries, nullptr)) {
    // The file holds them in descending order: inserted from the last, each lands at the end.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      Insert(new CNameIndexEntry(UpperName(it->name), it->index));
  }
  loaded_ = true;
}

int32_t CNameIndexFile::FindIndex(std::u16string_view name) const {
  if (!open_) return -1;
  const CNameIndexEntry key{std::u16string(name), -1};
  int32_t found = 0;
  const int32_t at = Find(key, &found);
  return found ? static_cast<const CNameIndexEntry*>(GetAtForFind(at))->index : -1;
}

int32_t CNameIndexFile::AddName(std::u16string_view name) {
  const int32_t existing = FindIndex(name);
  if (existing >= 0) return existing;
  const int32_t index = GetCount();
  if (index > 0xFFFF) return -1;  // numbers and the count are 16 bits wide in the file
  Insert(new CNameIndexEntry(UpperName(name), index));
  modified_ = true;
  replaced_ = true;
  return index;
}

std::vector<uint8_t> CNameIndexFile::Encode(const std::vector<const CNameIndexEntry*>& entries) {
  std::vector<uint8_t> bytes;
  PutU16(bytes, kVersion);
  PutU16(bytes, static_cast<uint32_t>(entries.size()));
  for (const CNameIndexEntry* entry : entries) {
    PutU16(bytes, static_cast<uint32_t>(entry->index));
    PutU32(bytes, static_cast<uint32_t>(entry->name.size() + 1));
    for (char16_t c : entry->name) bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(0);
  }
  return bytes;
}

bool CNameIndexFile::Decode(const std::vector<uint8_t>& bytes, std::vector<CNameIndexEntry>* entries,
                            std::string* error) {
  entries->clear();
  const auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  if (bytes.size() < 4) return fail("header: " + std::to_string(bytes.size()) + " bytes, 4 needed");
  const uint32_t version = bytes[0] | bytes[1] << 8;
  if (version != kVersion) return fail("header: version " + std::to_string(version) + ", 301 expected");
  const uint32_t declared = bytes[2] | bytes[3] << 8;
  size_t at = 4;
  for (uint32_t i = 0; i < declared; ++i) {
    const std::string entry = "entry " + std::to_string(i) + ": ";
    if (bytes.size() - at < 6) return fail(entry + "number and count beyond the end");
    const int32_t number = bytes[at] | bytes[at + 1] << 8;
    const uint32_t count = bytes[at + 2] | bytes[at + 3] << 8 | bytes[at + 4] << 16 | uint32_t{bytes[at + 5]} << 24;
    at += 6;
    if (count == 0 || count > bytes.size() - at)
      return fail(entry + "name count " + std::to_string(count) + " beyond the end");
    std::u16string name;
    for (uint32_t k = 0; k < count && bytes[at + k] != 0; ++k) name.push_back(bytes[at + k]);
    at += count;
    entries->emplace_back(std::move(name), number);
  }
  return true;
}

bool CNameIndexFile::WriteTable() {
  std::vector<const CNameIndexEntry*> entries;
  for (int32_t i = GetCount() - 1; i >= 0; --i) entries.push_back(&EntryAt(i));
  const std::vector<uint8_t> bytes = Encode(entries);

  const std::u16string temporary = path_ + u".tmp";
  bool ok = false;
  {
    CBinaryFile out;
    ok = out.Open(temporary, false) && out.SetLength(0);
    const SaveHook hook = g_saveHook.load();
    constexpr size_t kBlock = 4096;
    for (size_t at = 0; ok && at < bytes.size(); at += kBlock) {
      const size_t n = std::min(kBlock, bytes.size() - at);
      ok = out.Write(bytes.data() + at, static_cast<uint32_t>(n));
      if (hook) hook(at + n);
    }
    ok = ok && out.Flush();
  }
  if (!ok) {
    platform::deleteFile(platform::PathArg(temporary));
    return false;
  }
  // The open handle of the table goes on to the new file.
  file_.Close();
  if (!platform::replaceFile(platform::PathArg(temporary), platform::PathArg(path_))) {
    platform::deleteFile(platform::PathArg(temporary));
    file_.Open(path_, false);
    return false;
  }
  return file_.Open(path_, false);
}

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

}  // namespace hmi
