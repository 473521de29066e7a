/*
 * Reads alarm group records from a project file into a name-sorted list that owns them, links them
 * into a tree and answers questions by walking it. LoadAlarmGroups creates the nodes; BuildTree
 * then turns parent names into plain pointers, which hold only while the list keeps the nodes.
 * Members need a fixed order of calls: CountMember raises capacities, AllocateMembers sizes the
 * arrays, AddTagToGroup fills them. Walks down by Contains and up by FindUp share one visiting
 * flag per node, which ends them in a loop. Secret texts are overwritten before they are cleared.
 */
#include "hmi/alarms/alarm_group.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "hmi/alarms/alarm_file_items.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/objects/translated_text.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace hmi {

// Named, not anonymous: the folder may be built in unity batches.
namespace alarm_group_impl {

// The cast is unchecked, so lists and search keys compared here must consist of CAlarmGroupBase
// objects.
const CAlarmGroupBase& Node(const CSortableItem& item) { return static_cast<const CAlarmGroupBase&>(item); }

// Overwrites the characters before the memory goes (the optimiser may not drop a volatile store).
void Wipe(std::u16string& text) {
  // The loop covers size() characters, so it has to run before clear() sets the size to 0.
  volatile char16_t* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// Makes an owned copy, so the caller's buffer may go afterwards. None stays none and an empty text
// stays an empty text; the two mean different things for names and words.
std::optional<std::u16string> Copy(std::optional<std::u16string_view> text) {
  return text ? std::optional<std::u16string>(std::u16string(*text)) : std::nullopt;
}

}  // namespace alarm_group_impl

using namespace alarm_group_impl;

// ---------------------------------------------------------------------------------------------------
// Secret texts

void CSecretText::Assign(std::u16string_view text) {
  // The old characters are overwritten before reserve may give their buffer back. For the same
  // reason the new text must not be a view of this object's own text: it would be wiped before it
  // is copied.
  Clear();
  // Room for the whole text first: a growing string would leave copies of its start behind.
  text_.reserve(text.size());
  text_.assign(text);
}

void CSecretText::Clear() { Wipe(text_); }

// ---------------------------------------------------------------------------------------------------
// The node base

CAlarmGroupBase::CAlarmGroupBase(std::u16string_view name, int32_t passToParent,
                                 std::optional<std::u16string_view> parentName)
    : name_(std::u16string(name)), passToParent_(passToParent), parentName_(Copy(parentName)) {}

bool CAlarmGroupBase::IsEqual(const CSortableItem& other) const {
  const CAlarmGroupBase& node = Node(other);
  if (!name_) return true;
  if (!node.name_) return false;
  // Both names are known to be there at this point; the two checks above keep an empty optional
  // from being dereferenced.
  return CompareNoCase(*name_, *node.name_) == 0;
}

// The sort order of the list and the binary search both rest on this comparison, so a name must
// not change while its node is in a list.
bool CAlarmGroupBase::IsLess(const CSortableItem& other) const {
  const CAlarmGroupBase& node = Node(other);
  if (!name_) return true;
  if (!node.name_) return false;
  return CompareNoCase(*name_, *node.name_) < 0;
}

void CAlarmGroupBase::SetName(std::optional<std::u16string_view> name) { name_ = Copy(name); }

void CAlarmGroupBase::SetParentName(std::optional<std::u16string_view> name) { parentName_ = Copy(name); }

// Stores borrowed pointers and replaces the earlier links whole. Nothing is deleted here, since
// the nodes belong to their list.
void CAlarmGroupBase::SetTree(CAlarmGroupBase* parent, std::vector<CAlarmGroupBase*> children) {
  parent_ = parent;
  children_ = std::move(children);
}

bool CAlarmGroupBase::Contains(std::u16string_view name) {
  // A node met again on the way down answers false, which ends a loop: with A and B each the
  // parent of the other, A asks B, B asks A, A is marked and says false, and B then finishes its
  // own children.
  if (visiting_ != 0) return false;
  if (name_ && CompareNoCase(*name_, name) == 0) return true;
  visiting_ = 1;
  bool found = false;
  for (CAlarmGroupBase* child : children_) {
    if (child != nullptr && child->Contains(name)) {
      found = true;
      // Leaves the loop instead of returning, so that the flag is cleared below. A flag left set
      // would make later calls on this node answer false.
      break;
    }
  }
  visiting_ = 0;
  return found;
}

void CAlarmGroupBase::AllocateMembers() {
  members_.reset();
  // The array form of make_unique sets each slot to null. With a capacity of 0 there is no array
  // at all, and AppendMember tests for that.
  if (memberCapacity_ >= 1) members_ = std::make_unique<CTag*[]>(static_cast<size_t>(memberCapacity_));
  memberCount_ = 0;
}

void CAlarmGroupBase::AppendMember(CTag* tag) {
  // The count is raised only when a tag is stored, so Members() spans filled slots only.
  if (members_ && memberCount_ < memberCapacity_) members_[static_cast<size_t>(memberCount_++)] = tag;
}

void CAlarmGroupBase::ResetTreeAndMembers() {
  parent_ = nullptr;
  children_.clear();
  visiting_ = 0;
  members_.reset();
  memberCount_ = 0;
  // The capacity goes back to 0 as well, so that the counting by CountMember starts afresh and
  // does not add to an earlier total.
  memberCapacity_ = 0;
}

// ---------------------------------------------------------------------------------------------------
// The alarm group

void AlarmGroupEmail::Clear() {
  on = 0;
  server.clear();
  recipients.clear();
  sender.clear();
  onReturnToNormal = 0;
  onAcknowledge = 0;
  authenticationOn = 0;
  loginName.Clear();
  password.Clear();
}

CAlarmGroup::CAlarmGroup() { SetDefaultTexts(); }

CAlarmGroup::CAlarmGroup(std::u16string_view name, int32_t passToParent,
                         std::optional<std::u16string_view> parentName)
    : CAlarmGroupBase(name, passToParent, parentName) {
  SetDefaultTexts();
}

// Called by both constructors, so a new group has its words before anything is read or set.
void CAlarmGroup::SetDefaultTexts() {
  for (int32_t i = 0; i < kKindWordCount; ++i) kindWords_[i] = std::u16string(kDefaultKindWords[i]);
  for (int32_t i = 0; i < kStateWordCount; ++i) stateWords_[i] = std::u16string(kDefaultStateWords[i]);
  email_.Clear();
}

void CAlarmGroup::SetKindWord(int32_t index, std::optional<std::u16string_view> word) {
  // An index outside the table is ignored. A word of none is stored as none and later gives the
  // empty text, not the default word.
  if (index >= 0 && index < kKindWordCount) kindWords_[index] = Copy(word);
}

void CAlarmGroup::SetStateWord(int32_t index, std::optional<std::u16string_view> word) {
  if (index >= 0 && index < kStateWordCount) stateWords_[index] = Copy(word);
}

// For a single record without a caller's item reader: the result and the noted problems are
// dropped here, and IsLoaded tells whether a record version was taken.
void CAlarmGroup::Read(CProjectFile& file) {
  CCheckedFileItems items(file, kAlarmGroupFileName);
  Read(file, items);
}

bool CAlarmGroup::Read(CProjectFile& file, CCheckedFileItems& items) {
  using Result = CCheckedFileItems::Result;
  // A flag whose value says what follows: refused, the rest of the file cannot be placed.
  constexpr std::u16string_view kLoadEnds = u"the group is not read and the loading ends";
  int32_t version = 0;
  // The version decides which fields follow, so nothing else is read or changed without it. The
  // cleared loaded flag tells LoadAlarmGroups to discard the group.
  if (items.Int(u"record version", version, kAlarmGroupFirstVersion, kAlarmGroupLastVersion, kLoadEnds) !=
      Result::kTaken) {
    loaded_ = 0;
    return false;
  }
  int32_t passToParent = 0;
  items.Int(u"pass-to-parent flag", passToParent, 0, 1);
  SetPassToParent(passToParent);
  std::u16string text;
  items.String(u"name", text);
  // SetName copies, so the one local text can serve for the next field. A name read as empty is
  // still a name: HasName and HasParentName are true after a read.
  SetName(text);
  items.String(u"parent name", text);
  SetParentName(text);
  // Versions 300 and 301 hold the shorter set of kind words. A version 301 record therefore gives
  // words 0 to 10, leaves 11 and 12 without text, and goes on with the state words and the e-mail
  // block.
  const int32_t kindWords = version >= kAlarmGroupVersionWordBit ? kKindWordCount : kKindWordCountOld;
  for (int32_t i = 0; i < kKindWordCount; ++i) {
    if (i < kindWords) {
      items.String(u"kind word", text);
      kindWords_[i] = text;
    } else {
      // The constructor has put default words here; without the reset an old record would show
      // them as if they had been read.
      kindWords_[i].reset();
    }
  }
  for (int32_t i = 0; i < kStateWordCount; ++i) {
    items.String(u"state word", text);
    stateWords_[i] = text;
  }
  // Settings of an earlier read must not survive in a record that has no e-mail block or has its
  // switch at 0.
  email_.Clear();
  bool goOn = true;
  if (version >= kAlarmGroupVersionEmail) {
    constexpr std::u16string_view kMailOff = u"e-mail stays off for the group and the loading ends";
    // Only a refused value ends the loading. At the end of the data the switch is not refused, and
    // the group is still kept with what was read.
    goOn = items.Int(u"e-mail on", email_.on, 0, 1, kMailOff) != Result::kRefused;
    if (goOn && email_.on != 0) {
      items.String(u"mail server", email_.server);
      items.String(u"recipients", email_.recipients);
      items.String(u"sender", email_.sender);
      items.Int(u"mail on return to normal", email_.onReturnToNormal, 0, 1);
      items.Int(u"mail on acknowledgement", email_.onAcknowledge, 0, 1);
    }
    // The authentication switch follows in the record even when e-mail is off, so this test stands
    // outside the block above. Moving it inside would shift each later field of such a file.
    if (goOn && version >= kAlarmGroupVersionAuthentication) {
      constexpr std::u16string_view kLoginOff = u"the mail log-in stays off for the group and the loading ends";
      goOn = items.Int(u"authentication on", email_.authenticationOn, 0, 1, kLoginOff) != Result::kRefused;
      if (goOn && email_.authenticationOn != 0) {
        // Read straight into the secret texts' own buffers and wipe the one passing copy.
        items.String(u"log-in name", text);
        email_.loginName.Assign(text);
        Wipe(text);
        items.String(u"password", text);
        email_.password.Assign(text);
        Wipe(text);
      }
    }
  }
  // Links, members and counters belong to the group as it was before the read. BuildTree and the
  // member steps have to run again before they are used.
  ResetTreeAndMembers();
  ClearCounts();
  subscribers_ = 0;
  loaded_ = 1;
  // The group counts as loaded even when this is false: the caller inserts it and then stops.
  return goOn;
}

std::u16string_view CAlarmGroup::Translated(const std::optional<std::u16string>& word) {
  if (!word) return {};
  // The translation goes into the group's one buffer, while an untranslated word is returned as a
  // view of the stored word itself. Changing that word therefore ends the view's life too.
  if (TranslateText(*word, translation_) != 0) return translation_;
  return *word;
}

std::u16string_view CAlarmGroup::GetKindText(int32_t level, int32_t alarmType) {
  const int32_t index = KindWordIndex(level, alarmType);
  // A negative index means that no kind word belongs to this level and type.
  if (index < 0) return {};
  return Translated(kindWords_[index]);
}

std::u16string_view CAlarmGroup::GetStateText(int32_t level, bool acknowledged) {
  // The index is used without a check, so StateWordIndex must stay within the table of state
  // words.
  return Translated(stateWords_[StateWordIndex(level, acknowledged)]);
}

// A null parent gives null, and so does a parent node that is not an alarm group; the walk up ends
// in both cases.
CAlarmGroup* CAlarmGroup::ParentGroup() const { return dynamic_cast<CAlarmGroup*>(Parent()); }

template <typename Test>
CAlarmGroup* CAlarmGroup::FindUp(Test test) {
  // The group itself is tested before the flags, so a group that passes the test is returned
  // whatever its pass-to-parent flag says.
  if (test(*this)) return this;
  if (IsVisiting() || PassToParent() == 0) return nullptr;
  CAlarmGroup* parent = ParentGroup();
  if (parent == nullptr) return nullptr;
  // The flag stops a group that is its own ancestor from walking round its loop for ever.
  SetVisiting(true);
  CAlarmGroup* found = parent->FindUp(test);
  // Cleared on the way back, whether or not a group was found, so that the next walk starts with
  // unmarked nodes.
  SetVisiting(false);
  return found;
}

CAlarmGroup* CAlarmGroup::FindEmailGroup() {
  return FindUp([](const CAlarmGroup& group) { return group.email_.on != 0; });
}

CAlarmGroup* CAlarmGroup::FindSubscribedGroup() {
  return FindUp([](const CAlarmGroup& group) { return group.HasSubscribers(); });
}

namespace alarm_group_impl {

// A counter moved by `delta`, kept within 0 .. INT32_MAX.
int32_t Moved(int32_t counter, int32_t delta) {
  // The sum is made in 64 bits, so it cannot overflow before the clamp. A counter of 1 moved by -3
  // gives -2 and is kept at 0; INT32_MAX moved by 1 stays INT32_MAX.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{counter} + delta, 0, INT32_MAX));
}

}  // namespace alarm_group_impl

void CAlarmGroup::AddUnacknowledged(int32_t delta) { unacknowledged_ = Moved(unacknowledged_, delta); }

void CAlarmGroup::AddActive(int32_t delta) { active_ = Moved(active_, delta); }

void CAlarmGroup::ClearCounts() {
  unacknowledged_ = 0;
  active_ = 0;
}

// ---------------------------------------------------------------------------------------------------
// The owning collection

CRecordCollection::~CRecordCollection() {
  // The array holds plain pointers, so the items are deleted here; a pointer to a group must not
  // be used after its list is gone.
  for (CSortableItem* item : items_) delete item;
  items_.clear();
}

// From here on the collection owns the item, so the caller must not delete it.
int32_t CRecordCollection::Insert(CSortableItem* item) {
  const int32_t index = CSortedArray::Insert(item);
  SetModified();
  return index;
}

void CRecordCollection::Remove(CSortableItem* key) {
  if (key == nullptr) return;
  int32_t found = 0;
  // The key only has to compare equal to the stored item; it need not be that item. The stored one
  // is deleted, and a separate key stays the caller's.
  const int32_t index = Find(*key, &found);
  if (found != 0) RemoveAt(index);
  SetModified();
}

void CRecordCollection::RemoveAt(int32_t index) {
  CheckIndex(index);
  // The pointer is taken before the base class closes the gap, because the slot then no longer
  // holds this item. Other nodes may still point to a removed group, so BuildTree must run again
  // before the tree is walked.
  CSortableItem* item = items_[static_cast<size_t>(index)];
  CSortedArray::RemoveAt(index);
  delete item;
  SetModified();
}

void CRecordCollection::RemoveAll() {
  for (CSortableItem* item : items_) delete item;
  CSortedArray::RemoveAll();
  SetModified();
}

// ---------------------------------------------------------------------------------------------------
// The group list

CAlarmGroupBase* CGroupList::FindByName(std::u16string_view name) const {
  // A bare base node serves as the key, since the comparison looks at names alone. An empty `name`
  // is still a name here, so the rule for nameless nodes does not apply.
  CAlarmGroupBase key;
  key.SetName(name);
  int32_t found = 0;
  const int32_t index = Find(key, &found);
  return found != 0 ? GroupAt(index) : nullptr;
}

CAlarmGroup* CGroupList::FindAlarmGroup(std::u16string_view name) const {
  // Null also when the name belongs to a node of another kind.
  return dynamic_cast<CAlarmGroup*>(FindByName(name));
}

bool CGroupList::IsInGroup(std::u16string_view groupName, std::u16string_view name) const {
  CAlarmGroupBase* group = FindByName(groupName);
  return group != nullptr && group->Contains(name);
}

void CGroupList::NumberGroups() {
  // The index is the position at the time of this call; a later insertion or removal shifts
  // positions and the numbers have to be set again.
  for (int32_t i = 0; i < GetCount(); ++i) GroupAt(i)->SetIndex(i);
}

// Compares each group with each other one, so the work grows with the square of the count.
// Children come out in list order, which is name order.
void CGroupList::BuildTree() {
  const int32_t count = GetCount();
  for (int32_t g = 0; g < count; ++g) {
    CAlarmGroupBase* group = GroupAt(g);
    std::vector<CAlarmGroupBase*> children;
    for (int32_t c = 0; c < count; ++c) {
      CAlarmGroupBase* candidate = GroupAt(c);
      if (candidate->HasParentName() && CompareNoCase(candidate->ParentName(), group->Name()) == 0)
        children.push_back(candidate);
    }
    // A parent name that matches no group leaves the parent null, and the group is then the top of
    // its own tree.
    CAlarmGroupBase* parent = group->HasParentName() ? FindByName(group->ParentName()) : nullptr;
    group->SetTree(parent, std::move(children));
  }
}

CAlarmGroupBase* CGroupList::CountMember(std::u16string_view name) {
  CAlarmGroupBase* group = FindByName(name);
  // Only counts; no tag is stored yet. Counting after AllocateMembers would raise the capacity
  // beyond the array's real size.
  if (group != nullptr) group->IncrementMemberCapacity();
  return group;
}

void CGroupList::AllocateMembers() {
  for (int32_t i = 0; i < GetCount(); ++i) GroupAt(i)->AllocateMembers();
}

CAlarmGroupBase* CGroupList::AddTagToGroup(std::u16string_view name, CTag* tag) {
  CAlarmGroupBase* group = FindByName(name);
  // The root group is searched by name like any other, so without it in the list an unknown name
  // gives null and the tag is not stored.
  if (group == nullptr) group = FindByName(kRootAlarmGroup);
  if (group != nullptr) group->AppendMember(tag);
  return group;
}

void CGroupList::FillListBox(platform::WindowId dialog, int32_t listBoxId, std::u16string_view selected,
                             bool allGroups) const {
  const platform::WindowId box = listBoxId == 0 ? dialog : platform::getDlgItem(dialog, listBoxId);
  if (box == platform::kNoWindow) return;
  std::u16string text;
  std::u16string translation;
  for (int32_t i = 0; i < GetCount(); ++i) {
    text.assign(GroupAt(i)->Name());
    if (TranslateText(text, translation) != 0) text = translation;
    // The test looks at the text as shown, after translation, not at the stored name.
    if (!allGroups && text.find(u'.') != std::u16string::npos) continue;
    platform::sendMessage(box, platform::kListBoxMsgInsertString, platform::WParam(-1),
                          reinterpret_cast<platform::LParam>(text.c_str()));
  }
  text.assign(selected);
  if (TranslateText(text, translation) != 0) text = translation;
  // The search uses the translated text because the box was filled with translated texts. A
  // negative result leaves the selection as it is.
  const platform::LResult found = platform::sendMessage(box, platform::kListBoxMsgFindStringExact,
                                                        platform::WParam(-1),
                                                        reinterpret_cast<platform::LParam>(text.c_str()));
  if (found >= 0) platform::sendMessage(box, platform::kListBoxMsgSetCurSel, platform::WParam(found), 0);
}

int32_t CGroupList::FormatNetworkList(char16_t* buffer, size_t capacityBytes) const {
  if (buffer == nullptr) return 0;
  // The capacity comes in bytes, while positions and the result count UTF-16 units of two bytes
  // each.
  const size_t capacityUnits = capacityBytes / 2;
  if (GetCount() == 0) {
    if (capacityUnits >= 1) buffer[0] = 0;
    return 0;
  }
  size_t total = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const std::u16string_view name = GroupAt(i)->Name();
    const size_t dot = name.find(u'.');
    // The split is at the first '.': "Panel2.Pumps" gives node "Panel2" and group "Pumps", and
    // "A.B.C" gives "A" and "B.C". A name without one is sent whole, with "." as its node.
    const std::u16string_view node = dot == std::u16string_view::npos ? std::u16string_view(u".") : name.substr(0, dot);
    const std::u16string_view group = dot == std::u16string_view::npos ? name : name.substr(dot + 1);
    const std::u16string line = platform::formatText(u"%ld,%s,%s,%d", static_cast<long>(kGroupListLineCode), node,
                                                     group, i);
    // Room for the line, its terminator and the three end units.
    if ((total + line.size() + 1 + 3) * 2 > capacityBytes) {
      ShowMessageText(platform::kNoWindow, platform::formatText(CStringTable::Get(kTextGroupListTooLong), 64),
                      platform::kMessageBoxOk, true);
      break;
    }
    std::memcpy(buffer + total, line.data(), line.size() * sizeof(char16_t));
    total += line.size();
    buffer[total++] = 0;
  }
  // The three end units fit: every stored line left room for them. Without any line stored they may not.
  for (int k = 0; k < 3 && total < capacityUnits; ++k) buffer[total++] = 0;
  return static_cast<int32_t>(total);
}

// The walk ends at a zero unit where a line would start, so the reply must close with an empty
// line: for "ab", "cd" and an empty line it steps 3 units twice and stops.
int32_t CGroupList::ReadNetworkReply(const char16_t* buffer) const {
  if (buffer == nullptr) return 1;
  // The lines carry nothing that changes the list; they are walked so that a reply is taken whole.
  for (const char16_t* line = buffer; *line != 0;) {
    size_t length = 0;
    while (line[length] != 0) ++length;
    line += length + 1;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------------------
// Loading

void LoadAlarmGroups(CProjectFile& file, CGroupList& list, std::u16string* problems) {
  // The name is used for the noted problems, so they show the form that is actually being read.
  CCheckedFileItems items(file, file.IsTextMode() ? kAlarmGroupFileName : kAlarmGroupBinaryName);
  int32_t version = 0;
  int32_t count = 0;
  // The file version is not used.
  items.Int(u"file version", version, INT32_MIN, INT32_MAX);
  // A refused count leaves 0, and the loop below does not run.
  items.Int(u"record count", count, 0, INT32_MAX, u"no group is read");
  for (int32_t i = 0; i < count; ++i) {
    // Records are counted from 1 in the messages: the third of twelve is noted as "record 3 of
    // 12".
    items.SetContext(u"record " + platform::toText(int64_t{i} + 1) + u" of " + platform::toText(count));
    auto group = std::make_unique<CAlarmGroup>();
    const bool goOn = group->Read(file, items);
    // The list takes ownership of a loaded group. One without a record version stays with the
    // unique_ptr and is deleted at the end of this pass. Groups already in the list are kept,
    // since nothing is removed beforehand.
    if (group->IsLoaded()) list.Insert(group.release());
    // Tested after the insertion, so a record cut short by the end of the data is kept.
    if (!goOn || file.IsEof()) break;
  }
  // Each Insert has set the flag, but filling the list from its own file is no change to be saved.
  list.ClearModified();
  if (problems != nullptr) *problems = items.Problems();
}

bool LoadAlarmGroupFile(std::u16string_view path, CGroupList& list, std::u16string* problems) {
  CProjectFile file;
  // True means only that the file opened; refused records show in `problems`, which is left
  // untouched when false is returned.
  if (!file.Open(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi) || !file.IsGood()) return false;
  LoadAlarmGroups(file, list, problems);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Dump

namespace alarm_group_impl {

void Quote(std::string& out, std::u16string_view text) {
  out += '"';
  // Works on UTF-8 bytes. Bytes from 0x80 up pass unchanged, so text outside ASCII stays readable,
  // while a tab becomes \x09 and a line break cannot split a line of the dump.
  for (char c : platform::toUtf8(text)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
}

void Word(std::string& out, const std::optional<std::u16string>& word) {
  if (word) {
    Quote(out, *word);
  } else {
    // Written without quotes, so that a missing word differs from the text "none" and from an
    // empty text.
    out += "none";
  }
}

}  // namespace alarm_group_impl

std::string DumpAlarmGroups(const CGroupList& list) {
  std::string out = "groups=" + std::to_string(list.GetCount()) + "\n";
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const CAlarmGroupBase* base = list.GroupAt(i);
    out += "[group " + std::to_string(i) + "] name=";
    Quote(out, base->Name());
    out += " parent=";
    if (base->HasParentName()) {
      Quote(out, base->ParentName());
    } else {
      out += "none";
    }
    out += " pass_to_parent=" + std::to_string(base->PassToParent()) + "\n";
    const CAlarmGroup* group = dynamic_cast<const CAlarmGroup*>(base);
    // A node that is not an alarm group has no words or e-mail settings, so its entry ends after
    // the first line.
    if (group == nullptr) continue;
    out += "kinds=";
    for (int32_t k = 0; k < kKindWordCount; ++k) {
      if (k != 0) out += ',';
      Word(out, group->KindWord(k));
    }
    out += "\nstates=";
    for (int32_t k = 0; k < kStateWordCount; ++k) {
      if (k != 0) out += ',';
      Word(out, group->StateWord(k));
    }
    const AlarmGroupEmail& mail = group->Email();
    out += "\nemail=" + std::to_string(mail.on) + " server=";
    Quote(out, mail.server);
    out += " to=";
    Quote(out, mail.recipients);
    out += " from=";
    Quote(out, mail.sender);
    out += " on_return=" + std::to_string(mail.onReturnToNormal) + " on_ack=" + std::to_string(mail.onAcknowledge);
    // The credentials themselves never leave the group: only whether they are there and how long.
    out += "\nauthentication=" + std::to_string(mail.authenticationOn) +
           " login_chars=" + std::to_string(mail.loginName.Size()) +
           " password_chars=" + std::to_string(mail.password.Size()) + "\n";
  }
  return out;
}

}  // namespace hmi
