// The HMI's table of tags.
//
// CTagDatabase holds every tag in ascending order of name, compared without regard to case
// (CompareNoCase); a tag's id is its index in that order, stored into the tag by the binding step of the
// start-up (BindGroups). Tags with equal names are kept next to each other in load order; the start-up
// refuses such a table (CheckDuplicates).
//
// Look-ups find a tag by id, by exact name, or by a reference text (FindTag, ParseReference):
//   Name                 the tag itself, field code 0
//   LOCALNODE.Name       the same, when the prefix is this panel's local node name (any case)
//   Name[3], Name[2,5]   the element tag of an array, whose name holds zero-filled indexes (Name[03]);
//                        an index may also name a tag (Name[Level])
//   Name:HiLmt           a sub-field by its suffix name (field codes 1..45)
//   Name:5               bit 5 (46 + bit, bits 0..31)
//   Name.x[5], Name:x[5] bit 5; b[n] byte n (78 + n, 0..3); w[n] word n (82 + n, 0..1); the index may be
//                        a tag name, whose current value selects
// A tag whose name itself contains ':' or '.' is found whole before the suffix rules apply. Indexes
// outside their range are clamped to it.
//
// The database owns the tag block of a loaded tag file and every tag inserted one by one; it never owns
// the node directory. It is used on the GUI thread only and takes no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/sorted_array.h"
#include "hmi/tags/published_tags.h"
#include "hmi/tags/tag.h"
#include "platform/window/window.h"

namespace hmi {

class CProjectFile;
class CProjectFileWriter;

// Number of named sub-fields (field codes 1..45).
inline constexpr int32_t kSubFieldNameCount = 45;
// Text id of the local node's entry in node lists.
inline constexpr uint32_t kTextLocalNode = 6304;
// The alarm group (and log group) a tag without a group of its own belongs to.
inline constexpr std::u16string_view kRootAlarmGroupName = u"RootAlarmGroup";

// Bits of FillTagList's mask: a tag is listed when every bit of its set is in the mask.
inline constexpr uint32_t kTagListDigital = 0x001;  // 1 << data type
inline constexpr uint32_t kTagListAnalog = 0x002;
inline constexpr uint32_t kTagListText = 0x004;
inline constexpr uint32_t kTagListKindMemory = 0x008;  // 8 << kind
inline constexpr uint32_t kTagListKindLocal = 0x010;
inline constexpr uint32_t kTagListKindDevice = 0x020;
inline constexpr uint32_t kTagListKindAlias = 0x040;
inline constexpr uint32_t kTagListKindRemote = 0x080;
inline constexpr uint32_t kTagListSystem = 0x100;  // name begins with '#'
inline constexpr uint32_t kTagListAll = 0x1FF;

// True for the HMI's own system tags, whose names begin with '#'.
bool IsSystemTagName(std::u16string_view name);

// What the tag database uses of the directory of other panels (panel networking). The directory
// implements it; the database never owns it.
class TagNodeDirectory {
 public:
  virtual ~TagNodeDirectory() = default;
  virtual int32_t GetNodeCount() const = 0;
  // Name of the node at `index` ("." is this panel).
  virtual std::u16string GetNodeName(int32_t index) const = 0;
  // The tag database of the node of that name (compared without regard to case), loaded on first use;
  // null when the directory has no such node.
  virtual CTagDatabase* GetNodeTagDatabase(std::u16string_view nodeName) = 0;
  // The node's tags that this project uses, by index in the node's order (names may carry a sub-field
  // suffix, "Pump:HiLmt"); false past the end.
  virtual bool GetNodeTagName(int32_t node, int32_t index, std::u16string& name) const { return false; }
};

// How this panel registers its tags with the panel network: the node name of its own tags, and whether
// they are taken over as tags of that node (kind 4, status unknown) while the list is written.
struct NetworkRegistrationNames {
  std::u16string nodeName = u".";
  bool takeOver = false;
};

// The text shown when the registration buffer is full, with the number 64.
inline constexpr uint32_t kTextRegistrationBufferFull = 11721;

// The alarm groups and log groups that tags are bound to by name (alarm and data-log subsystems).
class TagGroupDirectory {
 public:
  virtual ~TagGroupDirectory() = default;
  // The group of that name, or null.
  virtual CAlarmGroup* FindAlarmGroup(std::u16string_view name) = 0;
  virtual CLogGroup* FindLogGroup(std::u16string_view name) = 0;
};

class CTagDatabase : public CSortedArray {
 public:
  CTagDatabase();
  ~CTagDatabase() override;

  // ---- Counting and access

  // The tag at `id` (its index), or null when id < 0 or id >= count.
  CTag* GetTag(int32_t id) const;
  int32_t CountPublished() const;
  // Tags of kind 2 (device tags).
  int32_t CountDeviceTags() const;
  // The sub-field suffix name (without ':') of codes 0..45; code 0 gives the empty text; null otherwise.
  const char16_t* GetSubFieldName(int32_t code) const;

  // ---- Look-ups

  // The tag whose name equals `name` without regard to case, or null.
  CTag* FindExact(std::u16string_view name) const;
  // The general look-up by name: exact, then without this panel's node prefix, then as an array
  // element. Null when no tag matches.
  CTag* FindTag(std::u16string_view name) const;
  // Id of the tag FindTag finds, or -1.
  int32_t FindId(std::u16string_view name) const;
  // Turns a reference text into a tag id and a field code; true only when both are known (id >= 0 and
  // code >= 0). Both outputs are written in every case; either may be null.
  bool ParseReference(std::u16string_view text, int32_t* id, int32_t* fieldCode) const;
  // Field code of a suffix text written without its ':' or '.', or -1.
  int32_t GetSubFieldCode(std::u16string_view suffix) const;
  // The tag with that name, or else the first tag whose name sorts after it (the last tag when none
  // does); null on an empty table. A starting point for a forward scan.
  CTag* FindNearest(std::u16string_view name) const;
  // A tag whose name begins with `prefix` (without regard to case), preferring tags that are not
  // indexed: with `first` the lowest-index one of the run of matching tags, else the highest. Null when
  // no name begins so.
  CTag* FindByPrefix(std::u16string_view prefix, bool first) const;
  // The second chance for names the table does not hold: always null.
  CTag* FindFallback(std::u16string_view name, int32_t flag) const;
  // Resolves an array element reference (Boiler[3], Boiler[2,5], Boiler[Level]) to its element tag.
  CTag* ResolveElementName(std::u16string_view name) const;
  // False when two neighbouring tags have the same name; the name is then copied into `name` (when
  // given). True otherwise.
  bool CheckDuplicates(std::u16string* name = nullptr) const;

  // ---- Maintenance

  // Inserts a tag made one by one (remote placeholders); the database owns it from now on. Returns its
  // index.
  int32_t InsertTag(std::unique_ptr<CTag> tag);
  // Removes every tag's dependant entry of `kind`.
  void RemoveDependantsOfKind(int32_t kind);
  void SetNodeDirectory(TagNodeDirectory* directory) { nodeDirectory_ = directory; }
  TagNodeDirectory* GetNodeDirectory() const { return nodeDirectory_; }
  void SetSelection(std::u16string_view text);
  const char16_t* GetSelection() const;
  // This panel's local node name (Network.txt; "." when it names none), which FindTag strips from a
  // reference's prefix.
  void SetLocalNodeName(std::u16string_view name) { localNodeName_.assign(name); }
  const std::u16string& GetLocalNodeName() const { return localNodeName_; }

  // ---- Lists and combo boxes of tag browsers

  // Adds the names of the tags whose bit set (type, kind, system) lies inside `mask` to the control
  // `controlId` of `dialog` (the window itself when the id is 0), in table order, then selects
  // `select` when the control holds it. `combo`: the control is a combo box, else a list box.
  void FillTagList(platform::WindowId dialog, int32_t controlId, std::u16string_view select, bool combo,
                   uint32_t mask) const;
  // Adds every node name of the directory ("." shown as text 6304), then selects `select`. Nothing
  // without a directory.
  void FillNodeList(platform::WindowId dialog, int32_t controlId, std::u16string_view select,
                    bool combo) const;
  // Fills the control from the tags of node `node` ("." for this database).
  void FillNodeTagList(platform::WindowId dialog, int32_t controlId, std::u16string_view node,
                       std::u16string_view select, bool combo, uint32_t mask) const;

  // ---- Tag file (tag_file_loader.cpp)

  struct LoadOptions {
    // Device I/O simulated (App.txt): device tags start with good status.
    bool ioSimulated = false;
    // Who writes the published tag list: the HMI's own database writes it whatever it held.
    PublishMode publish = PublishMode::kLeaveExisting;
    // Owner of the message boxes.
    platform::WindowId owner = platform::kNoWindow;
  };
  struct LoadResult {
    bool ok = false;
    // Text id of the message shown (0: none) and the text as shown.
    uint32_t textId = 0;
    std::u16string message;
    int32_t version = 0;
    int32_t descriptionFormat = 0;
    int32_t count = 0;
  };
  // Reads a tag file: header, tag block, records, then the published list. On a fault the message is
  // shown (stop icon), nothing is kept, and the database stays empty.
  LoadResult LoadTags(CProjectFile& file, const LoadOptions& options);
  // Writes the published tag list (names and data types of the published tags, in table order).
  void PublishInformation(PublishMode mode);
  void FreeInformationBlock() { infoBlock_.reset(); }
  const CTagDatabaseInfoBlock* GetInformationBlock() const { return infoBlock_.get(); }
  // Totals of the last load (device text tags for the driver host).
  const CTagReadTotals& GetReadTotals() const { return totals_; }

  // Stores each tag's index as its id and binds each tag to its alarm group and log group by name;
  // a tag without a group name, or whose group does not exist, gets the group "RootAlarmGroup" (null
  // when `groups` is null or has none either). Returns the ids of the indexed tags in table order (the
  // indexed-tag binding takes them from here).
  std::vector<int32_t> BindGroups(TagGroupDirectory* groups);

  // ---- Panel network (remote_tags.cpp)

  // Makes a placeholder ("NODE.tag", kind 4, status unknown, group "RootAlarmGroup") for every tag entry
  // of every node of the directory, except nodes whose name begins with '.' and the node named `ownNode`
  // (without regard to case); a sub-field suffix of the entry is dropped and a name already in the table
  // adds nothing. Every tag's id becomes its index again (ids found before may have moved). Returns the
  // number of placeholders made.
  int32_t CreateRemotePlaceholders(std::u16string_view ownNode);
  // Writes the registration list (zero-terminated records, one after another) into `buffer` of
  // `sizeBytes` bytes; returns the characters written, zeros included. A full buffer ends the list after
  // the last record that fitted, after message 11721.
  int32_t BuildNetworkRegistration(char16_t* buffer, int32_t sizeBytes, const NetworkRegistrationNames& names,
                                   platform::WindowId owner = platform::kNoWindow);
  // Applies the update records (zero-terminated, ended by an empty record or after `count` characters)
  // from the panel network; returns 1. Records that cannot be applied are logged (see remote_tags.h).
  int32_t ApplyNetworkUpdates(const char16_t* records, size_t count = size_t(-1));
  // Status 3 (unknown) on every tag of kind 4.
  void MarkRemoteTagsUnknown();
  // Writes the count of system tags, then each one's record (normalised, and with `networking` made a
  // memory tag without address and with good status), each line ended by CR LF.
  void WriteSystemTags(CProjectFileWriter& writer, bool networking);

 private:
  // Index-based forms of the searches.
  // Binary search by name: the index of the name when *found, else of the first name that sorts after it.
  int32_t SearchName(std::u16string_view name, bool* found) const;
  int32_t FindExactIndex(std::u16string_view name) const;
  int32_t FindNearestIndex(std::u16string_view name) const;
  CTag* TagAt(int32_t index) const { return static_cast<CTag*>(items_[size_t(index)]); }
  CTag* ResolveElementName(std::u16string_view name, int depth) const;
  bool FindElementTemplate(std::u16string_view base, std::u16string* templateText) const;
  bool MatchElementIndexes(std::u16string_view request, std::u16string_view templ, std::u16string* out,
                           int depth) const;
  bool InTagBlock(const CTag* tag) const;
  void FreeTagBlock();
  void Clear();

  TagNodeDirectory* nodeDirectory_ = nullptr;
  std::u16string selection_;
  std::u16string subFieldNames_[kSubFieldNameCount + 1];
  // The tag block: tagBlockCount_ records constructed in one memory-pool block.
  void* tagBlockMemory_ = nullptr;
  CTag* tagBlock_ = nullptr;
  int32_t tagBlockCount_ = 0;
  std::unique_ptr<CTagDatabaseInfoBlock> infoBlock_;
  std::u16string localNodeName_ = u".";
  CTagReadTotals totals_{};
};

}  // namespace hmi
