/*
 * Turns alias files into an array of nodes sorted by name and answers look-ups on it. ReadFile
 * opens a file and hands it to Read, which has ReadNode build each node on its own and inserts it
 * only once it is whole. The array works with plain pointers, so RemoveAll and RemoveNode delete
 * the nodes here. FindNode is a binary search and needs the array order to match the name
 * comparison in IsLess.
 */
#include "hmi/tags/node_directory.h"

#include <algorithm>

#include "hmi/base/project_file.h"
#include "hmi/base/text_compare.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

bool LessNoCase(std::u16string_view a, std::u16string_view b) { return CompareNoCase(a, b) < 0; }

// Inserts after the entries that do not sort after it (equal names keep their reading order).
template <typename Entry>
void InsertByName(std::vector<Entry>& entries, Entry entry) {
  // Users read as b, a, B end up as a, b, B: without case B equals b, so upper_bound places it
  // behind.
  auto at = std::upper_bound(entries.begin(), entries.end(), entry,
                             [](const Entry& a, const Entry& b) { return LessNoCase(a.name, b.name); });
  entries.insert(at, std::move(entry));
}

int32_t ReadInt(CProjectFile& file) {
  int32_t value = 0;
  file.ReadInt(value);
  return value;
}

std::u16string ReadText(CProjectFile& file) {
  std::u16string text;
  file.ReadString(text);
  return text;
}

// One node record; null when the file ended or went bad inside it.
std::unique_ptr<CNodeEntry> ReadNode(CProjectFile& file) {
  auto node = std::make_unique<CNodeEntry>();
  // A value that is not kept must still be read, since that moves the file on to the next field.
  ReadInt(file);
  node->name = ReadText(file);
  node->textA = ReadText(file);
  node->textB = ReadText(file);
  node->value1 = ReadInt(file);
  node->value2 = ReadInt(file);
  ReadInt(file);
  const int32_t tagCount = ReadInt(file);
  // A negative count gives no tags, and a huge one stops after the first failed read because
  // IsGood is asked before each round.
  for (int32_t t = 0; t < tagCount && file.IsGood(); ++t) {
    CNodeTagEntry tag;
    ReadInt(file);
    tag.name = ReadText(file);
    tag.dataType = ReadInt(file);
    ReadInt(file);
    const int32_t userCount = ReadInt(file);
    for (int32_t u = 0; u < userCount && file.IsGood(); ++u) {
      CNodeTagUser user;
      ReadInt(file);
      user.name = ReadText(file);
      InsertByName(tag.users, std::move(user));
    }
    InsertByName(node->tags, std::move(tag));
  }
  // The loops can end on a failed read as well as on the count, so this test tells a whole node
  // from a cut one.
  if (!file.IsGood()) return nullptr;
  return node;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CNodeEntry

CNodeEntry::CNodeEntry() = default;
CNodeEntry::~CNodeEntry() = default;

// The tags take no part, so two nodes with different tags can be equal; an item of another type is
// never equal.
bool CNodeEntry::IsEqual(const CSortableItem& other) const {
  const auto* node = dynamic_cast<const CNodeEntry*>(&other);
  return node != nullptr && EqualNoCase(name, node->name) && textA == node->textA && textB == node->textB &&
         tagFilePath == node->tagFilePath && value1 == node->value1 && value2 == node->value2;
}

bool CNodeEntry::IsLess(const CSortableItem& other) const {
  const auto* node = dynamic_cast<const CNodeEntry*>(&other);
  return node != nullptr && LessNoCase(name, node->name);
}

bool CNodeEntry::GetTagName(int32_t index, std::u16string& tagName) const {
  if (index < 0 || static_cast<size_t>(index) >= tags.size()) return false;
  tagName = tags[static_cast<size_t>(index)].name;
  return true;
}

CTagDatabase* CNodeEntry::LoadTagDatabase() {
  if (tagDatabase_) return tagDatabase_.get();
  // Set before the file is tried, so a file that does not open leaves an empty database, and later
  // calls return that one without another try.
  tagDatabase_ = std::make_unique<CTagDatabase>();
  if (!tagFilePath.empty()) {
    CProjectFile file;
    if (file.Open(tagFilePath, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) {
      CTagDatabase::LoadOptions options;
      tagDatabase_->LoadTags(file, options);
    }
  }
  return tagDatabase_.get();
}

// ---------------------------------------------------------------------------------------------------
// CNodeDirectory

CNodeDirectory::CNodeDirectory()
    : CSortedArray(kNodeDirectoryArrayValues[0], kNodeDirectoryArrayValues[1], kNodeDirectoryArrayValues[2]) {}

CNodeDirectory::~CNodeDirectory() { RemoveAll(); }

int32_t CNodeDirectory::Insert(CSortableItem* item) {
  const int32_t at = CSortedArray::Insert(item);
  if (at >= 0) modified_ = true;
  return at;
}

void CNodeDirectory::RemoveAll() {
  for (int32_t i = 0; i < GetCount(); ++i) delete NodeAt(i);
  CSortedArray::RemoveAll();
}

int32_t CNodeDirectory::Read(CProjectFile& file) {
  ReadInt(file);
  const int32_t count = ReadInt(file);
  int32_t kept = 0;
  for (int32_t i = 0; i < count && file.IsGood(); ++i) {
    std::unique_ptr<CNodeEntry> node = ReadNode(file);
    if (!node) break;
    Insert(node.release());
    ++kept;
  }
  // Insert sets the flag as nodes come in, so it is cleared after the loop. Nodes from an earlier
  // Read stay, as nothing empties the array first.
  modified_ = false;
  return kept;
}

int32_t CNodeDirectory::ReadFile(std::u16string_view path) {
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi) || !file.IsGood()) return -1;
  return Read(file);
}

CNodeEntry* CNodeDirectory::FindNode(std::u16string_view name) const {
  int32_t low = 0;
  int32_t high = GetCount();
  // With the names ., boiler, plant2 and a search for PLANT2, mid 1 sorts before it, so low
  // becomes 2; mid 2 does not, so high becomes 2 and the loop ends there. A name beyond the last
  // entry leaves low at the count, which the return tests first.
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (LessNoCase(NodeAt(mid)->name, name)) low = mid + 1; else high = mid;
  }
  return low < GetCount() && EqualNoCase(NodeAt(low)->name, name) ? NodeAt(low) : nullptr;
}

void CNodeDirectory::RemoveNode(const CNodeEntry& node) {
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    CNodeEntry* entry = NodeAt(i);
    if (!entry->IsEqual(node)) continue;
    // Taken out before the delete so that the array does not keep a freed entry. The caller may
    // pass the stored node itself, so the argument must not be used after the delete.
    CSortedArray::RemoveAt(i);
    delete entry;
    modified_ = true;
    return;
  }
}

std::u16string CNodeDirectory::GetNodeName(int32_t index) const {
  if (index < 0 || index >= GetCount()) return {};
  return NodeAt(index)->name;
}

CTagDatabase* CNodeDirectory::GetNodeTagDatabase(std::u16string_view nodeName) {
  CNodeEntry* node = FindNode(nodeName);
  return node ? node->LoadTagDatabase() : nullptr;
}

bool CNodeDirectory::GetNodeTagName(int32_t node, int32_t index, std::u16string& name) const {
  return node >= 0 && node < GetCount() && NodeAt(node)->GetTagName(index, name);
}

std::string DumpNodeDirectory(const CNodeDirectory& directory) {
  std::string out;
  for (int32_t i = 0; i < directory.GetCount(); ++i) {
    const CNodeEntry& node = *directory.NodeAt(i);
    out += "node " + platform::toUtf8(node.name) + " a=" + platform::toUtf8(node.textA) +
           " b=" + platform::toUtf8(node.textB) + " v1=" + std::to_string(node.value1) +
           " v2=" + std::to_string(node.value2) + "\n";
    for (const CNodeTagEntry& tag : node.tags) {
      out += "  tag " + platform::toUtf8(tag.name) + " type=" + std::to_string(tag.dataType) + " users=";
      // Users a and B print as users=a,B; a tag without users ends at the equals sign.
      for (size_t u = 0; u < tag.users.size(); ++u) out += (u ? "," : "") + platform::toUtf8(tag.users[u].name);
      out += "\n";
    }
  }
  return out;
}

}  // namespace hmi
