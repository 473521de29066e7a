// Alarm groups: every tag that can raise alarms names a group; the groups form a tree under the root
// group "RootAlarmGroup". A group carries the words with which its alarms are shown, printed and written
// to the history file (alarm_kinds.h), its e-mail settings, and the live counters that the alarm manager
// and the alarm displays keep.
//
// CAlarmGroupBase is the node of a group tree, kept in a CSortedArray by name (without regard to case);
// the data-logging subsystem's log groups derive from it too, so CGroupList (on CRecordCollection, a
// sorted array that owns its items) holds either kind. The main window keeps one list of alarm groups for
// the whole run, filled at start-up in this order: LoadAlarmGroups (AlmGroup.txt), NumberGroups,
// BuildTree, CountMember for every tag that names a group, AllocateMembers and AddTagToGroup for every
// such tag. After start-up only the counters change.
//
// AlmGroup.txt (a project file, text or binary form as CProjectFile reads it):
//   int file version (not used), int record count n, then n records:
//     int record version v; int pass-to-parent flag; string name; string parent name;
//     the kind words 0 .. 10 (strings), and with v >= 302 also 11 "WORD" and 12 "BIT";
//     the 4 state words;
//     with v >= 301: int e-mail on, and when it is not 0: string mail server, string recipients, string
//       sender, int mail on return to normal, int mail on acknowledgement; with v >= 303 then also int
//       authentication on, and when it is not 0: string log-in name, string password.
//   Numbers are read with their ranges: a record version outside 300 to 303 ends the load before that
//   record; an e-mail or authentication switch other than 0 or 1 leaves it off and ends the load after the
//   record (what follows it cannot be placed); a pass-to-parent or mail flag other than 0 or 1 and a number
//   that is not one keep the default 0; a negative record count reads no group. Each refusal, and the end of
//   the data before the records the count promised, is noted with the file, line (item in the binary form),
//   record, field and value (LoadAlarmGroups' problems; the start-up shows them in a logged message).
//   A record of v < 302 leaves "WORD" and "BIT" without text (the empty kind text); a record without an
//   e-mail (authentication) block leaves e-mail (authentication) off. The end of the data before a
//   record's version discards that record and ends the load; the end inside a record keeps what was read
//   (the reader's errors are sticky: the rest reads as zeros and empty texts), inserts it and ends the
//   load.
//
// The SMTP log-in name and password of a group are kept in memory for the e-mail hand-off only
// (CSecretText): no dump, log, message or file other than AlmGroup.txt ever holds them; they are wiped
// when the group goes.
//
// GUI thread only; nothing is locked. The visiting flags of Contains, FindEmailGroup and
// FindSubscribedGroup live in the nodes: two walks over one tree must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_kinds.h"
#include "hmi/base/sorted_array.h"
#include "platform/window/window.h"

namespace hmi {

class CCheckedFileItems;
class CProjectFile;
class CTag;

// The root group's name (also the fallback of tags that name no group or an unknown one).
inline constexpr std::u16string_view kRootAlarmGroup = u"RootAlarmGroup";

// AlmGroup.txt's record versions: 301 adds the e-mail block, 302 the "WORD" and "BIT" words, 303 the
// authentication block.
inline constexpr int32_t kAlarmGroupFirstVersion = 300;
inline constexpr int32_t kAlarmGroupVersionEmail = 301;
inline constexpr int32_t kAlarmGroupVersionWordBit = 302;
inline constexpr int32_t kAlarmGroupVersionAuthentication = 303;
inline constexpr int32_t kAlarmGroupLastVersion = 303;
inline constexpr std::u16string_view kAlarmGroupFileName = u"AlmGroup.txt";
inline constexpr std::u16string_view kAlarmGroupBinaryName = u"AlmGroup.bin";
// The start-up's message of a damaged file: the problems, one a line.
inline constexpr uint32_t kTextAlarmGroupsDamaged = 11420;

// The group list's array parameters.
inline constexpr int32_t kGroupListArrayValues[3] = {254, 0, 8};
// The message shown when the panel network's group list does not fit its buffer (takes one number: 64).
inline constexpr uint32_t kTextGroupListTooLong = 11723;
// The network group list: each line starts with this code; the reply's lines that carry a group
// position start with kGroupListReplyCode.
inline constexpr int32_t kGroupListLineCode = 256;
inline constexpr int32_t kGroupListReplyCode = 512;

// A text that must not leave the process except to the peer it is meant for (an SMTP log-in name or
// password): it has no stream or dump form, and its characters are overwritten before its memory is
// given back.
class CSecretText {
 public:
  CSecretText() = default;
  ~CSecretText() { Clear(); }
  CSecretText(const CSecretText&) = delete;
  CSecretText& operator=(const CSecretText&) = delete;

  void Assign(std::u16string_view text);
  void Clear();
  bool Empty() const { return text_.empty(); }
  size_t Size() const { return text_.size(); }
  // The text itself, for the e-mail hand-off only.
  std::u16string_view Reveal() const { return text_; }

 private:
  std::u16string text_;
};

class CAlarmGroupBase : public CSortableItem {
 public:
  // No name, no parent name (a search key gets its name from SetName).
  CAlarmGroupBase() = default;
  CAlarmGroupBase(std::u16string_view name, int32_t passToParent, std::optional<std::u16string_view> parentName);
  ~CAlarmGroupBase() override = default;
  CAlarmGroupBase(const CAlarmGroupBase&) = delete;
  CAlarmGroupBase& operator=(const CAlarmGroupBase&) = delete;

  // Names compare without regard to case. A node without a name is equal to and less than any node; a
  // node with a name is neither equal to nor less than a node without one.
  bool IsEqual(const CSortableItem& other) const override;
  bool IsLess(const CSortableItem& other) const override;

  bool HasName() const { return name_.has_value(); }
  std::u16string_view Name() const { return name_ ? std::u16string_view(*name_) : std::u16string_view(); }
  void SetName(std::optional<std::u16string_view> name);
  bool HasParentName() const { return parentName_.has_value(); }
  std::u16string_view ParentName() const {
    return parentName_ ? std::u16string_view(*parentName_) : std::u16string_view();
  }
  void SetParentName(std::optional<std::u16string_view> name);

  int32_t Index() const { return index_; }
  void SetIndex(int32_t index) { index_ = index; }
  int32_t PassToParent() const { return passToParent_; }
  void SetPassToParent(int32_t flag) { passToParent_ = flag; }

  // The tree (BuildTree sets it; built once).
  CAlarmGroupBase* Parent() const { return parent_; }
  int32_t ChildCount() const { return static_cast<int32_t>(children_.size()); }
  CAlarmGroupBase* Child(int32_t i) const { return children_[static_cast<size_t>(i)]; }
  std::span<CAlarmGroupBase* const> Children() const { return children_; }
  void SetTree(CAlarmGroupBase* parent, std::vector<CAlarmGroupBase*> children);

  // True when `name` is this node's name (without regard to case) or that of a node below it. False while
  // a walk through this node is under way (a group that is its own ancestor ends the descent there).
  bool Contains(std::u16string_view name);
  // Calls `visit` with this node, then its parent, its parent's parent ..., each node once: a node that is
  // its own ancestor ends the walk before it comes round again. No walk flag is set while `visit` runs, so
  // it may ask the tree anything.
  template <typename Visit>
  void ForSelfAndAncestors(Visit&& visit);

  // Members: the tags of the group (not owned). CountMember raises the capacity; AllocateMembers makes
  // room for that many (none below 1) and empties the array; AppendMember stores a tag while there is
  // room and drops it without notice otherwise.
  int32_t MemberCapacity() const { return memberCapacity_; }
  void IncrementMemberCapacity() { ++memberCapacity_; }
  void AllocateMembers();
  void AppendMember(CTag* tag);
  int32_t MemberCount() const { return memberCount_; }
  std::span<CTag* const> Members() const {
    return {members_.get(), static_cast<size_t>(memberCount_)};
  }

 protected:
  // The walk flag of Contains and of the derived classes' walks up the tree.
  bool IsVisiting() const { return visiting_ != 0; }
  void SetVisiting(bool on) { visiting_ = on ? 1 : 0; }
  // Forgets parent, children, members and the visiting flag (a group read afresh).
  void ResetTreeAndMembers();

 private:
  int32_t memberCount_ = 0;
  std::optional<std::u16string> name_;
  std::unique_ptr<CTag*[]> members_;
  int32_t index_ = 0;
  int32_t passToParent_ = 0;
  std::optional<std::u16string> parentName_;
  std::vector<CAlarmGroupBase*> children_;
  int32_t visiting_ = 0;
  CAlarmGroupBase* parent_ = nullptr;
  int32_t memberCapacity_ = 0;
};

template <typename Visit>
void CAlarmGroupBase::ForSelfAndAncestors(Visit&& visit) {
  // Count the distinct nodes with the walk flags, clear them, then visit that many.
  int32_t distinct = 0;
  for (CAlarmGroupBase* node = this; node != nullptr && node->visiting_ == 0; node = node->parent_) {
    node->visiting_ = 1;
    ++distinct;
  }
  for (CAlarmGroupBase* node = this; node != nullptr && node->visiting_ != 0; node = node->parent_)
    node->visiting_ = 0;
  CAlarmGroupBase* node = this;
  for (int32_t i = 0; i < distinct && node != nullptr; ++i, node = node->parent_) visit(*node);
}

// A group's e-mail settings.
struct AlarmGroupEmail {
  int32_t on = 0;
  std::u16string server;      // host name or address, optionally ":port"
  std::u16string recipients;  // "to"
  std::u16string sender;      // "from"
  int32_t onReturnToNormal = 0;
  int32_t onAcknowledge = 0;
  int32_t authenticationOn = 0;
  CSecretText loginName;
  CSecretText password;
  // E-mail and authentication off, every text empty.
  void Clear();
};

class CAlarmGroup : public CAlarmGroupBase {
 public:
  // No name and no parent name (the loader's form); the default words, e-mail off, counters 0.
  CAlarmGroup();
  CAlarmGroup(std::u16string_view name, int32_t passToParent, std::optional<std::u16string_view> parentName);
  ~CAlarmGroup() override = default;

  // Every kind and state word back to its default; e-mail and authentication off, their texts cleared.
  void SetDefaultTexts();
  // Reads one AlmGroup.txt record (see the file comment). Sets the loaded flag when a record version was
  // read (the data did not end before it), clears it otherwise. Tree, members and counters start afresh.
  void Read(CProjectFile& file);
  // The same, its numbers read through `items` with their ranges (see the file comment); false when the
  // load must end after this record.
  bool Read(CProjectFile& file, CCheckedFileItems& items);
  bool IsLoaded() const { return loaded_ != 0; }

  // The kind word of a level and alarm type, the state word of a level and acknowledged flag: the
  // language table's translation when it has one (kept in the group's buffer), else the word itself; the
  // empty text for a word without text. The result stays valid until the next text query on this group.
  std::u16string_view GetKindText(int32_t level, int32_t alarmType);
  std::u16string_view GetStateText(int32_t level, bool acknowledged);
  // The stored words (none: without text).
  const std::optional<std::u16string>& KindWord(int32_t index) const { return kindWords_[static_cast<size_t>(index)]; }
  const std::optional<std::u16string>& StateWord(int32_t index) const {
    return stateWords_[static_cast<size_t>(index)];
  }
  void SetKindWord(int32_t index, std::optional<std::u16string_view> word);
  void SetStateWord(int32_t index, std::optional<std::u16string_view> word);

  // The group that handles this group's alarms for e-mail: this one when its e-mail is on; else, when the
  // pass-to-parent flag is set, the parent's answer (none without a parent); else none. A group that is
  // its own ancestor ends the walk there.
  CAlarmGroup* FindEmailGroup();
  // The same walk with "has subscribers" in place of "e-mail on".
  CAlarmGroup* FindSubscribedGroup();
  void AddSubscriber() { ++subscribers_; }
  void RemoveSubscriber() {
    if (subscribers_ > 0) --subscribers_;
  }
  bool HasSubscribers() const { return subscribers_ > 0; }
  int32_t SubscriberCount() const { return subscribers_; }

  // The counters the alarm manager keeps: alarms active and not acknowledged, alarms active. Neither goes
  // below 0.
  int32_t UnacknowledgedCount() const { return unacknowledged_; }
  int32_t ActiveCount() const { return active_; }
  void AddUnacknowledged(int32_t delta);
  void AddActive(int32_t delta);
  void ClearCounts();

  const AlarmGroupEmail& Email() const { return email_; }
  AlarmGroupEmail& Email() { return email_; }

 private:
  // The parent as an alarm group (null when none or not an alarm group).
  CAlarmGroup* ParentGroup() const;
  template <typename Test>
  CAlarmGroup* FindUp(Test test);
  std::u16string_view Translated(const std::optional<std::u16string>& word);

  std::optional<std::u16string> kindWords_[kKindWordCount];
  std::optional<std::u16string> stateWords_[kStateWordCount];
  std::u16string translation_;
  int32_t loaded_ = 0;
  int32_t unacknowledged_ = 0;
  int32_t active_ = 0;
  int32_t subscribers_ = 0;
  AlarmGroupEmail email_;
};

// A sorted array that owns its items, with a modified flag that every change sets. Insert puts an item
// where the binary search stops (a duplicate name beside the existing one); Remove and RemoveAt delete
// the item they take out, and so does RemoveAll.
class CRecordCollection : public CSortedArray {
 public:
  CRecordCollection(int32_t first, int32_t second, int32_t third) : CSortedArray(first, second, third) {}
  ~CRecordCollection() override;

  int32_t Insert(CSortableItem* item) override;
  void Remove(CSortableItem* key) override;
  void RemoveAt(int32_t index) override;
  void RemoveAll() override;

  bool IsModified() const { return modified_; }
  void SetModified() { modified_ = true; }
  void ClearModified() { modified_ = false; }

 private:
  bool modified_ = false;
};

// The groups in ascending name order (without regard to case); a group's index is its position.
class CGroupList : public CRecordCollection {
 public:
  CGroupList() : CRecordCollection(kGroupListArrayValues[0], kGroupListArrayValues[1], kGroupListArrayValues[2]) {}
  ~CGroupList() override = default;

  CAlarmGroupBase* GroupAt(int32_t index) const { return static_cast<CAlarmGroupBase*>(GetAt(index)); }
  // The group of that name (binary search, without regard to case); null when none.
  CAlarmGroupBase* FindByName(std::u16string_view name) const;
  // The same, when it is an alarm group.
  CAlarmGroup* FindAlarmGroup(std::u16string_view name) const;
  // True when the group `groupName` exists and contains `name` (CAlarmGroupBase::Contains).
  bool IsInGroup(std::u16string_view groupName, std::u16string_view name) const;

  // The start-up steps.
  void NumberGroups();
  void BuildTree();
  // Raises the member capacity of the group of that name (no fallback); the group or null.
  CAlarmGroupBase* CountMember(std::u16string_view name);
  void AllocateMembers();
  // Offers the tag to the group of that name, else to "RootAlarmGroup"; the group offered to, or null.
  CAlarmGroupBase* AddTagToGroup(std::u16string_view name, CTag* tag);

  // The group picker's fill: every group's name (its translation when the language table has one), in
  // list order, appended to the list box `listBoxId` of `dialog` (0: the dialog itself is the list box);
  // texts holding a '.' (groups of other panels) only with `allGroups`. Then the translated `selected` is
  // selected when the box holds it exactly.
  void FillListBox(platform::WindowId dialog, int32_t listBoxId, std::u16string_view selected, bool allGroups) const;

  // The group list of the panel network's registration: one zero-terminated line "256,node,group,index"
  // per group ("." the node of a name without '.'), then three zero units; a lone zero unit for an empty
  // list. A line that would not leave room for itself and the three end units in `capacityBytes` is not
  // stored: message 11723 (with 64) and the list ends there. Returns the UTF-16 units written.
  int32_t FormatNetworkList(char16_t* buffer, size_t capacityBytes) const;
  // The reply to the registration: the lines up to the first empty one (those of code 512 carry a group
  // position); nothing changes. Always 1.
  int32_t ReadNetworkReply(const char16_t* buffer) const;
};

// Fills `list` from an open AlmGroup.txt (see the file comment); ends with the modified flag clear.
// `problems` (may be null) receives what was refused, one line each; empty when nothing was.
void LoadAlarmGroups(CProjectFile& file, CGroupList& list, std::u16string* problems = nullptr);
// Opens the file at `path` for the group reader (text or binary as CProjectFile decides) and loads it
// when it opened without error; false (the list unchanged) otherwise.
bool LoadAlarmGroupFile(std::u16string_view path, CGroupList& list, std::u16string* problems = nullptr);

// The groups as text, one "key=value" group per group, for comparisons with the project generator's dump
// (tools/projgen/alarm_groups.py). The log-in name and password appear as their lengths only.
std::string DumpAlarmGroups(const CGroupList& list);

}  // namespace hmi
