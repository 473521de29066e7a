// The directory of the other panels of the panel network, read from the project's alias files LocAlias.txt
// and RemAlias.txt: one node per panel, sorted by name (without regard to case), each with the tags of that
// panel that this project uses and, per tag, the names of its users.
//
// Alias file (a project file, text or binary form as CProjectFile reads it; every integer 32-bit, every text
// a project-file string):
//   int (ignored), int node count N, then N nodes:
//     int (ignored), string name, string text A, string text B, int value 1, int value 2,
//     int (ignored), int tag count M, then M tags:
//       int (ignored), string tag name, int data type,
//       int (ignored), int user count K, then K users: int (ignored), string user name.
// A node is kept only when it was read whole: the reader's errors are sticky, so the node in which a file
// ends or goes bad and everything after it are dropped; the nodes before it stay. Counts are not trusted:
// the read ends where the data does.
//
// The directory is what the tag database asks of the other panels (TagNodeDirectory); it owns its nodes and
// each node's tag database, which is made on first use (empty: the alias files name no tag file).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/sorted_array.h"
#include "hmi/tags/tag_database.h"

namespace hmi {

class CProjectFile;

// The array values of the directory.
inline constexpr int32_t kNodeDirectoryArrayValues[3] = {254, 0, 8};

// One user of a node's tag.
struct CNodeTagUser {
  std::u16string name;
  int32_t useCount = 1;
};

// One tag of a node that this project uses.
struct CNodeTagEntry {
  int32_t dataType = 0;
  std::u16string name;
  std::vector<CNodeTagUser> users;  // by name, without regard to case
};

// One panel.
class CNodeEntry : public CSortableItem {
 public:
  CNodeEntry();
  ~CNodeEntry() override;

  // Equal: the names, the three texts and both values are the same; less: the name sorts before (both
  // without regard to case for the name).
  bool IsEqual(const CSortableItem& other) const override;
  bool IsLess(const CSortableItem& other) const override;

  // The name of the index-th tag entry; false (the buffer unchanged) past the end.
  bool GetTagName(int32_t index, std::u16string& name) const;
  // The node's own tag database: made on first use and loaded from the tag-file path when there is one;
  // empty otherwise.
  CTagDatabase* LoadTagDatabase();

  int32_t value1 = 0;
  int32_t value2 = 0;
  std::u16string name;
  std::u16string textB;
  std::u16string tagFilePath;  // not filled from the alias files
  std::u16string textA;
  std::vector<CNodeTagEntry> tags;  // by name, without regard to case

 private:
  std::unique_ptr<CTagDatabase> tagDatabase_;
};

class CNodeDirectory : public CSortedArray, public TagNodeDirectory {
 public:
  CNodeDirectory();
  ~CNodeDirectory() override;

  // Reads one alias file (see the file comment) into the directory; clears the modified flag at the end.
  // Returns the number of nodes kept.
  int32_t Read(CProjectFile& file);
  // Opens the file at `path` and reads it when it opened without error; -1 (the directory unchanged)
  // otherwise.
  int32_t ReadFile(std::u16string_view path);
  // The node of that name (binary search, without regard to case), or null.
  CNodeEntry* FindNode(std::u16string_view name) const;
  // Removes and deletes the last node equal to `node` (searching from the end); nothing when none is.
  void RemoveNode(const CNodeEntry& node);
  CNodeEntry* NodeAt(int32_t index) const { return static_cast<CNodeEntry*>(GetAt(index)); }

  int32_t Insert(CSortableItem* item) override;
  void RemoveAll() override;
  bool IsModified() const { return modified_; }

  // ---- TagNodeDirectory.
  int32_t GetNodeCount() const override { return GetCount(); }
  std::u16string GetNodeName(int32_t index) const override;
  CTagDatabase* GetNodeTagDatabase(std::u16string_view nodeName) override;
  bool GetNodeTagName(int32_t node, int32_t index, std::u16string& name) const override;

 private:
  bool modified_ = false;
};

// The directory as text, one line per node and one indented line per tag, for comparisons with the
// project generator's reading of the same file (tools/projgen).
std::string DumpNodeDirectory(const CNodeDirectory& directory);

}  // namespace hmi
