/*
 * Keeps the tags in one table sorted by name without regard to case, and answers name look-ups,
 * reference texts and tag browser lists from it. The searches are binary, so they are right only
 * while the table stays in that order. ParseReference splits off a suffix and calls FindTag, which
 * tries the exact name, then the name without the local node prefix, then an array element. An
 * index or a bit selector may itself name a tag, so the parsing functions lead back into the same
 * look-ups. An id is a place in the table, so BindGroups has to run once the table is filled and
 * before stored ids are used.
 */
#include "hmi/tags/tag_database.h"

#include <algorithm>

#include "hmi/base/memory_pool.h"
#include "hmi/base/numeric.h"
#include "hmi/base/string_table.h"
#include "hmi/base/system_helpers.h"
#include "hmi/base/text_compare.h"
#include "hmi/tags/reference_text.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/text/ustring.h"

namespace hmi {

namespace tag_database_impl {

// The sub-field suffix names of field codes 1..45, as written after a ':' in reference texts.
constexpr std::u16string_view kSubFieldNames[kSubFieldNameCount] = {
    u"LoLoLmt", u"LoLmt",    u"HiLmt",    u"HiHiLmt",   u"MinLmt%",   u"MajLmt%",  u"Target%",  u"MinLmt",
    u"MajLmt",  u"Target",   u"RoCLmt",   u"LogBand",   u"LoLo",      u"LoLoEnbl", u"Lo",       u"LoEnbl",
    u"Hi",      u"HiEnbl",   u"HiHi",     u"HiHiEnbl",  u"Min%",      u"MinEnbl%", u"Maj%",     u"MajEnbl%",
    u"Min",     u"MinEnbl",  u"Maj",      u"MajEnbl",   u"RoC",       u"RoCEnbl",  u"LogEnbl",  u"Flags",
    u"AlmVal",  u"AlmValDP", u"AlmValDV", u"AlmValRC",  u"AlmAck",    u"AlmAckDP", u"AlmAckDV", u"AlmAckRC",
    u"AlmBand", u"Status",   u"LowLimit", u"HighLimit", u"RangeError"};

// Array references nest (an index may itself be an element reference); deeper nesting than this is not
// a reference any project writes and is refused rather than followed.
constexpr int kMaxElementNesting = 16;

// Empty text counts as digits, so callers that must tell it apart test for it first, as
// MatchElementIndexes does.
bool IsDigits(std::u16string_view text) {
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// The C runtime's wcstol on the panel (32-bit long): leading blanks, sign, digits; 0 when none.
int32_t ToLong(std::u16string_view text) { return platform::parseInt32(text, 10).value; }

// Index of the first ',' outside nested brackets, or npos.
size_t FindTopLevelComma(std::u16string_view text) {
  // The depth keeps commas of a nested reference out of the split: in "Level[1,2],5" the comma at
  // index 7 is skipped and 10 is returned.
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'[')
      ++depth;
    else if (text[i] == u']')
      --depth;
    else if (text[i] == u',' && depth == 0)
      return i;
  }
  return std::u16string_view::npos;
}

// A tag without a name reads as empty text, so the comparisons never build a view from a null
// pointer.
std::u16string_view NameOf(const CTag* tag) {
  const char16_t* name = tag->GetName();
  return name ? std::u16string_view(name) : std::u16string_view();
}

}  // namespace tag_database_impl

// The emptiness test comes first because front() is undefined on an empty view.
bool IsSystemTagName(std::u16string_view name) { return !name.empty() && name.front() == u'#'; }

// ---- Construction ------------------------------------------------------------------------------------

CTagDatabase::CTagDatabase() : CSortedArray(511, 0, 512) {
  // Slot 0 stays empty, so a field code indexes the array directly and code 0 gives the empty
  // text.
  for (int32_t i = 0; i < kSubFieldNameCount; ++i)
    subFieldNames_[i + 1].assign(tag_database_impl::kSubFieldNames[i]);
}

CTagDatabase::~CTagDatabase() { Clear(); }

// Tells block tags, which must not be deleted singly, from tags allocated one by one. The
// addresses are compared as integers because ordering pointers into unrelated allocations is
// unspecified. The end is exclusive.
bool CTagDatabase::InTagBlock(const CTag* tag) const {
  if (tagBlock_ == nullptr) return false;
  const auto address = reinterpret_cast<uintptr_t>(tag);
  const auto first = reinterpret_cast<uintptr_t>(tagBlock_);
  const auto end = reinterpret_cast<uintptr_t>(tagBlock_ + tagBlockCount_);
  return address >= first && address < end;
}

// The tags were constructed inside a pool block, so each destructor is called by hand before the
// raw memory goes back to the pool. The members are reset afterwards, which makes a second call do
// nothing.
void CTagDatabase::FreeTagBlock() {
  if (tagBlock_ != nullptr) {
    for (int32_t i = 0; i < tagBlockCount_; ++i) tagBlock_[i].~CTag();
  }
  if (tagBlockMemory_ != nullptr) CMemoryPool::Free(tagBlockMemory_);
  tagBlockMemory_ = nullptr;
  tagBlock_ = nullptr;
  tagBlockCount_ = 0;
}

// Deletes the singly owned tags first, while the block's bounds are still known to InTagBlock.
// Freeing the block earlier would make its tags look like separate allocations and pass them to
// delete.
void CTagDatabase::Clear() {
  for (CSortableItem* item : items_) {
    auto* tag = static_cast<CTag*>(item);
    if (!InTagBlock(tag)) delete tag;
  }
  // The pointers are dropped before the block is freed, so the table never refers to destroyed
  // tags.
  items_.clear();
  FreeTagBlock();
  infoBlock_.reset();
}

// ---- Counting and access -------------------------------------------------------------------------------

CTag* CTagDatabase::GetTag(int32_t id) const {
  if (id < 0 || id >= GetCount()) return nullptr;
  return TagAt(id);
}

// Walks the whole table on each call; no total is kept that would have to follow changes.
int32_t CTagDatabase::CountPublished() const {
  int32_t n = 0;
  for (CSortableItem* item : items_) n += static_cast<CTag*>(item)->IsPublished() ? 1 : 0;
  return n;
}

int32_t CTagDatabase::CountDeviceTags() const {
  int32_t n = 0;
  for (CSortableItem* item : items_) n += static_cast<CTag*>(item)->GetKind() == kTagKindDevice ? 1 : 0;
  return n;
}

const char16_t* CTagDatabase::GetSubFieldName(int32_t code) const {
  // The upper bound is inclusive because the array has one more entry than there are names. The
  // returned pointer refers to the database's own string.
  if (code < 0 || code > kSubFieldNameCount) return nullptr;
  return subFieldNames_[code].c_str();
}

// ---- Searches --------------------------------------------------------------------------------------------

int32_t CTagDatabase::SearchName(std::u16string_view name, bool* found) const {
  // The part still to be searched is the n entries from low on. With n = 5 the probe is low + 2; a
  // smaller name there leaves the 2 entries from low + 3, a larger one leaves the 2 entries from
  // low.
  int32_t low = 0;
  int32_t n = GetCount();
  while (n > 0) {
    const int32_t half = n / 2;
    const int32_t mid = low + half;
    const int c = CompareNoCase(tag_database_impl::NameOf(TagAt(mid)), name);
    // The first equal name probed wins. With two equal names at 0 and 1 the probe lands on 1, so
    // the result need not be the first of the duplicates.
    if (c == 0) {
      if (found) *found = true;
      return mid;
    }
    if (c < 0) {
      low = mid + 1;
      n = n - half - 1;
    } else {
      n = half;
    }
  }
  if (found) *found = false;
  // Without a match this is the insertion point, which equals the count when each name sorts
  // before the key. Callers must limit it before using it as an index.
  return low;
}

int32_t CTagDatabase::FindExactIndex(std::u16string_view name) const {
  bool found = false;
  const int32_t index = SearchName(name, &found);
  return found ? index : -1;
}

CTag* CTagDatabase::FindExact(std::u16string_view name) const {
  const int32_t index = FindExactIndex(name);
  return index < 0 ? nullptr : TagAt(index);
}

int32_t CTagDatabase::FindNearestIndex(std::u16string_view name) const {
  const int32_t count = GetCount();
  if (count == 0) return -1;
  // Not found: the first name that sorts after the key, or the last name.
  return std::min(SearchName(name, nullptr), count - 1);
}

CTag* CTagDatabase::FindNearest(std::u16string_view name) const {
  const int32_t index = FindNearestIndex(name);
  return index < 0 ? nullptr : TagAt(index);
}

// Searches for any tag with the prefix, widens that hit to the whole run of matches, then picks
// from the run. Names sharing a prefix are neighbours in the sorted table, so the run has no gaps.
// Widening takes one step per matching tag, and an empty prefix makes the run the whole table.
CTag* CTagDatabase::FindByPrefix(std::u16string_view prefix, bool first) const {
  const std::u16string key(prefix);
  auto matches = [&](int32_t index) {
    const std::u16string_view name = tag_database_impl::NameOf(TagAt(index));
    return name.size() >= key.size() && CompareNoCase(name.substr(0, key.size()), key) == 0;
  };
  int32_t low = 0;
  int32_t n = GetCount();
  int32_t hit = -1;
  while (n > 0) {
    const int32_t half = n / 2;
    const int32_t mid = low + half;
    const std::u16string_view name = tag_database_impl::NameOf(TagAt(mid));
    // The name is cut to the prefix length before comparing, so every longer name with that
    // beginning counts as equal. A name shorter than the prefix is compared whole and cannot
    // match.
    const int c = CompareNoCase(name.substr(0, std::min(name.size(), key.size())), key);
    if (c == 0) {
      hit = mid;
      break;
    }
    if (c < 0) {
      low = mid + 1;
      n = n - half - 1;
    } else {
      n = half;
    }
  }
  if (hit < 0) return nullptr;
  // The run of tags that share the prefix, and in it the first (or last) tag that is not indexed.
  int32_t runLow = hit;
  while (runLow > 0 && matches(runLow - 1)) --runLow;
  int32_t runHigh = hit;
  while (runHigh + 1 < GetCount() && matches(runHigh + 1)) ++runHigh;
  if (first) {
    for (int32_t i = runLow; i <= runHigh; ++i)
      if (!TagAt(i)->IsIndexed()) return TagAt(i);
  } else {
    for (int32_t i = runHigh; i >= runLow; --i)
      if (!TagAt(i)->IsIndexed()) return TagAt(i);
  }
  // Reached when each tag in the run is indexed. The binary search hit is returned then, whatever
  // "first" says, so it may lie in the middle of the run.
  return TagAt(hit);
}

CTag* CTagDatabase::FindFallback(std::u16string_view, int32_t) const { return nullptr; }

CTag* CTagDatabase::FindTag(std::u16string_view name) const {
  // The full text is tried before anything is cut off, so a tag whose own name contains a dot wins
  // over the node prefix rule.
  if (CTag* tag = FindExact(name)) return tag;
  std::u16string_view rest = name;
  const size_t dot = name.find(u'.');
  // Only the text before the first dot is compared. It can hold no dot itself, so the default
  // local name "." never matches and nothing is stripped until a real name is set.
  if (dot != std::u16string_view::npos && CompareNoCase(name.substr(0, dot), localNodeName_) == 0) {
    rest = name.substr(dot + 1);
    if (CTag* tag = FindExact(rest)) return tag;
  }
  // With local node PANEL1, "PANEL1.Boiler[3]" arrives here as "Boiler[3]". A prefix that is not
  // the local node stays in the text.
  return ResolveElementName(rest);
}

int32_t CTagDatabase::FindId(std::u16string_view name) const {
  const CTag* tag = FindTag(name);
  return tag ? tag->GetId() : -1;
}

// ---- Array elements
// ----------------------------------------------------------------------------------------

CTag* CTagDatabase::ResolveElementName(std::u16string_view name) const { return ResolveElementName(name, 0); }

// Rewrites the reference into the spelling the table uses and then looks that up exactly. Text
// outside brackets is copied as written, and each bracket's contents are adapted to a template
// taken from an existing element. If the table holds "Boiler[01]", then "Boiler[3]" becomes
// "Boiler[03]".
CTag* CTagDatabase::ResolveElementName(std::u16string_view name, int depth) const {
  size_t open = name.find(u'[');
  if (open == std::u16string_view::npos) return FindExact(name);
  // This limit bounds the mutual recursion with MatchElementIndexes, which comes back here when an
  // index is a name.
  if (depth >= tag_database_impl::kMaxElementNesting) return nullptr;
  std::u16string result(name.substr(0, open + 1));
  for (;;) {
    const size_t close = FindClosingBracket(name, open);
    if (close == std::u16string_view::npos) return nullptr;
    std::u16string templ;
    // The template is looked up with the text built so far, ending in '['. A second bracket group
    // is therefore matched against names that carry the already normalised first index.
    if (!FindElementTemplate(result, &templ)) return nullptr;
    std::u16string normalised;
    if (!MatchElementIndexes(name.substr(open + 1, close - open - 1), templ, &normalised, depth + 1))
      return nullptr;
    result += normalised;
    result += u']';
    const size_t next = name.find(u'[', close + 1);
    if (next == std::u16string_view::npos) {
      result += name.substr(close + 1);
      break;
    }
    // The length next - close takes in the following '[', so the result again ends in an open
    // bracket for the next round.
    result += name.substr(close + 1, next - close);
    open = next;
  }
  return FindExact(result);
}

bool CTagDatabase::FindElementTemplate(std::u16string_view base, std::u16string* templateText) const {
  // The candidates are scanned in table order from the first name that does not sort before the base.
  const size_t from = base.empty() ? 0 : base.size() - 1;
  // The variable from is the position of the base's final '['. For "Boiler[" it is 6, and the
  // candidate "Boiler[01]" yields "01". The text before the bracket is not compared here; the
  // caller's final FindExact decides whether the composed name exists.
  for (int32_t index = FindNearestIndex(base); index >= 0 && index < GetCount(); ++index) {
    const std::u16string_view name = tag_database_impl::NameOf(TagAt(index));
    if (name.size() <= from) return false;
    const size_t open = name.find(u'[', from);
    if (open == std::u16string_view::npos) return false;
    const size_t close = FindClosingBracket(name, open);
    if (close == std::u16string_view::npos) return false;
    const std::u16string_view contents = name.substr(open + 1, close - open - 1);
    // Only digits and commas can serve as a width pattern. An element indexed by a tag name, such
    // as "Boiler[Level]", is passed over and the scan goes on to the next name.
    if (contents.find_first_not_of(u"1234567890,") == std::u16string_view::npos) {
      templateText->assign(contents);
      return true;
    }
  }
  return false;
}

// Turns requested indexes into the template's form by splitting at top-level commas and recursing.
// The request "2,5" with template "01,01" gives "02" and "05", joined as "02,05". The depth is
// passed on unchanged because each split shortens the text; only ResolveElementName raises it.
bool CTagDatabase::MatchElementIndexes(std::u16string_view request, std::u16string_view templ,
                                       std::u16string* out, int depth) const {
  if (request == templ) {
    out->assign(templ);
    return true;
  }
  if (request.empty()) return false;
  const size_t comma = tag_database_impl::FindTopLevelComma(request);
  if (comma == std::u16string_view::npos) {
    // The number is filled to the template's length, so "3" with template "01" becomes "03".
    if (tag_database_impl::IsDigits(request)) {
      *out = ZeroFilled(tag_database_impl::ToLong(request), templ.size());
      return true;
    }
    // An index that is a tag contributes its stored name, not its value. "Boiler[level]" therefore
    // becomes "Boiler[Level]", and resolves only when the table holds a tag of that name.
    const CTag* tag = ResolveElementName(request, depth);
    if (tag == nullptr) return false;
    out->assign(tag_database_impl::NameOf(tag));
    return true;
  }
  const size_t templComma = tag_database_impl::FindTopLevelComma(templ);
  // With fewer commas in the template than in the request, the head gets an empty template, hence
  // width zero, and the whole template goes on to the tail.
  const std::u16string_view templHead =
      templComma == std::u16string_view::npos ? u"" : templ.substr(0, templComma);
  const std::u16string_view templTail =
      templComma == std::u16string_view::npos ? templ : templ.substr(templComma + 1);
  std::u16string head, tail;
  if (!MatchElementIndexes(request.substr(0, comma), templHead, &head, depth)) return false;
  if (!MatchElementIndexes(request.substr(comma + 1), templTail, &tail, depth)) return false;
  *out = head + u"," + tail;
  return true;
}

// ---- References -------------------------------------------------------------------------------------------

int32_t CTagDatabase::GetSubFieldCode(std::u16string_view suffix) const {
  // Names are tried before numbers and selectors. The array index is the field code itself, so the
  // loop starts at 1 and leaves out the empty entry.
  for (int32_t code = 1; code <= kSubFieldNameCount; ++code)
    if (CompareNoCase(subFieldNames_[code], suffix) == 0) return code;
  // Plain digits select a bit: "5" gives 46 + 5 = 51, and "40" is limited to bit 31, giving 77.
  if (tag_database_impl::IsDigits(suffix))
    return kFieldFirstBit + Clamp(tag_database_impl::ToLong(suffix), 0, 31);
  // The first '[' and the last ']' are taken, so a selector may contain brackets: "x[Arr[2]]" has
  // the selector "Arr[2]".
  const size_t open = suffix.find(u'[');
  const size_t close = suffix.rfind(u']');
  if (open == std::u16string_view::npos || close == std::u16string_view::npos || close <= open) return -1;
  int32_t first = 0, last = 0;
  // The first letter picks the base code and the highest index. "b[2]" gives 78 + 2 = 80, while
  // "w[5]" is limited to word 1 and gives 83.
  switch (suffix.front()) {
    case u'x':
    case u'X':
      first = kFieldFirstBit;
      last = 31;
      break;
    case u'b':
    case u'B':
      first = kFieldFirstByte;
      last = 3;
      break;
    case u'w':
    case u'W':
      first = kFieldFirstWord;
      last = 1;
      break;
    default:
      return -1;
  }
  const std::u16string_view selector = suffix.substr(open + 1, close - open - 1);
  int32_t n = 0;
  if (!selector.empty() && selector.front() >= u'0' && selector.front() <= u'9') {
    n = tag_database_impl::ToLong(selector);
  } else {
    // The tag's value is read now, once. The returned code does not follow later changes, so the
    // reference has to be parsed again to pick up a new selection.
    const CTag* tag = FindTag(selector);
    if (tag == nullptr) return -1;
    n = SaturateToInt32(tag->GetValue(kFieldValue));
  }
  return first + Clamp(n, 0, last);
}

bool CTagDatabase::ParseReference(std::u16string_view text, int32_t* id, int32_t* fieldCode) const {
  int32_t outId = -1;
  int32_t outCode = 0;
  // The whole text is tried first; a match leaves the field code at 0, meaning the tag itself.
  if (const CTag* tag = FindTag(text)) {
    outId = tag->GetId();
  } else {
    size_t separator = text.rfind(u':');
    if (separator == std::u16string_view::npos) {
      // The dot form is considered only without a ':', and only when one family letter and a '['
      // follow the last dot. In "Pump.x[5]" the dot at 4 becomes the separator, leaving "Pump" and
      // "x[5]". Other dots remain part of the name.
      const size_t dot = text.rfind(u'.');
      if (dot != std::u16string_view::npos && dot + 2 < text.size() && text[dot + 2] == u'[') {
        const char16_t family = text[dot + 1];
        if (family == u'x' || family == u'X' || family == u'w' || family == u'W' || family == u'b' ||
            family == u'B')
          separator = dot;
      }
    }
    if (separator != std::u16string_view::npos) {
      // Code and tag are looked up independently, so one output can be valid although the call
      // returns false: "Pump:Nope" gives Pump's id with code -1.
      outCode = GetSubFieldCode(text.substr(separator + 1));
      const CTag* tag = FindTag(text.substr(0, separator));
      outId = tag ? tag->GetId() : -1;
    }
  }
  if (id) *id = outId;
  if (fieldCode) *fieldCode = outCode;
  return outId >= 0 && outCode >= 0;
}

bool CTagDatabase::CheckDuplicates(std::u16string* name) const {
  // Comparing neighbours is enough because sorting puts equal names side by side. Tables with
  // fewer than two tags pass without a comparison.
  for (int32_t i = 1; i < GetCount(); ++i) {
    if (CompareNoCase(tag_database_impl::NameOf(TagAt(i - 1)), tag_database_impl::NameOf(TagAt(i))) == 0) {
      if (name) name->assign(tag_database_impl::NameOf(TagAt(i)));
      return false;
    }
  }
  return true;
}

// ---- Maintenance
// ---------------------------------------------------------------------------------------------

int32_t CTagDatabase::InsertTag(std::unique_ptr<CTag> tag) {
  if (!tag) return -1;
  // The table takes the raw pointer over from here; Clear later deletes the tag because it lies
  // outside the tag block. Tags behind the new one move up a place, so an index obtained earlier
  // may now mean another tag.
  return Insert(tag.release());
}

void CTagDatabase::RemoveDependantsOfKind(int32_t kind) {
  for (CSortableItem* item : items_) static_cast<CTag*>(item)->RemoveDependantKind(kind);
}

void CTagDatabase::SetSelection(std::u16string_view text) { selection_.assign(text); }

// The pointer refers to the stored string and is good only until the next SetSelection.
const char16_t* CTagDatabase::GetSelection() const { return selection_.c_str(); }

// ---- Lists and combo boxes
// --------------------------------------------------------------------------------------

namespace tag_database_impl {

// List boxes and combo boxes use different message numbers for the same operations; this set lets
// the fill functions share one code path.
struct ListMessages {
  uint32_t insert, add, findExact, setCurSel;
};

ListMessages MessagesFor(bool combo) {
  if (combo)
    return {platform::kComboMsgInsertString, platform::kComboMsgAddString, platform::kComboMsgFindStringExact,
            platform::kComboMsgSetCurSel};
  return {platform::kListBoxMsgInsertString, platform::kListBoxMsgAddString,
          platform::kListBoxMsgFindStringExact, platform::kListBoxMsgSetCurSel};
}

platform::WindowId ControlOf(platform::WindowId dialog, int32_t controlId) {
  return controlId == 0 ? dialog : platform::getDlgItem(dialog, controlId);
}

// The text is copied because the message needs a zero-terminated string, which a view does not
// promise. The start index -1 searches the entire list.
void SelectExact(platform::WindowId control, const ListMessages& m, std::u16string_view select) {
  const std::u16string text(select);
  const platform::LResult found = platform::sendMessage(control, m.findExact, platform::WParam(-1),
                                                        reinterpret_cast<platform::LParam>(text.c_str()));
  // A negative result means the text was not found, and the current selection is then left alone.
  if (found >= 0) platform::sendMessage(control, m.setCurSel, platform::WParam(found), 0);
}

}  // namespace tag_database_impl

void CTagDatabase::FillTagList(platform::WindowId dialog, int32_t controlId, std::u16string_view select,
                               bool combo, uint32_t mask) const {
  const platform::WindowId control = tag_database_impl::ControlOf(dialog, controlId);
  if (control == platform::kNoWindow) return;
  const tag_database_impl::ListMessages m = tag_database_impl::MessagesFor(combo);
  for (CSortableItem* item : items_) {
    const CTag* tag = static_cast<CTag*>(item);
    const int32_t type = tag->GetDataType();
    const int32_t kind = tag->GetKind();
    // The range test also keeps the bits apart: type 3 would give 0x008, the bit of kind 0, and
    // kind 5 would give 0x100, the system bit.
    if (type < 0 || type > 2 || kind < 0 || kind > 4) continue;  // not normalised: matches no mask
    // An analog device tag (type 1, kind 2) gets 0x002 | 0x020 = 0x022. With a '#' name it gets
    // 0x122, so the mask 0x022 lists the first and leaves out the second.
    uint32_t bits = (1u << type) | (8u << kind);
    if (IsSystemTagName(tag_database_impl::NameOf(tag))) bits |= kTagListSystem;
    if ((bits & mask) != bits) continue;
    // Inserting at -1 appends without sorting, even in a control with a sort style, which
    // preserves the table order. The control is not emptied first, so new names follow whatever it
    // already holds.
    platform::sendMessage(control, m.insert, platform::WParam(-1),
                          reinterpret_cast<platform::LParam>(tag->GetName()));
  }
  tag_database_impl::SelectExact(control, m, select);
}

void CTagDatabase::FillNodeList(platform::WindowId dialog, int32_t controlId, std::u16string_view select,
                                bool combo) const {
  if (nodeDirectory_ == nullptr) return;
  const platform::WindowId control = tag_database_impl::ControlOf(dialog, controlId);
  if (control == platform::kNoWindow) return;
  const tag_database_impl::ListMessages m = tag_database_impl::MessagesFor(combo);
  for (int32_t i = 0; i < nodeDirectory_->GetNodeCount(); ++i) {
    std::u16string name = nodeDirectory_->GetNodeName(i);
    // The replacement text is what the control stores, so selecting the local node needs that text
    // as "select", not ".".
    if (name == u".") name = CStringTable::Get(kTextLocalNode);
    // Unlike the tag list this uses the add message, so a control with a sort style orders the
    // node names itself.
    platform::sendMessage(control, m.add, 0, reinterpret_cast<platform::LParam>(name.c_str()));
  }
  tag_database_impl::SelectExact(control, m, select);
}

void CTagDatabase::FillNodeTagList(platform::WindowId dialog, int32_t controlId, std::u16string_view node,
                                   std::u16string_view select, bool combo, uint32_t mask) const {
  // The local node is handled before the directory is consulted, so its tags can be listed without
  // one.
  if (node == u".") {
    FillTagList(dialog, controlId, select, combo, mask);
    return;
  }
  if (nodeDirectory_ == nullptr) return;
  if (const CTagDatabase* other = nodeDirectory_->GetNodeTagDatabase(node))
    other->FillTagList(dialog, controlId, select, combo, mask);
}

// ---- Binding
// -----------------------------------------------------------------------------------------------------

std::vector<int32_t> CTagDatabase::BindGroups(TagGroupDirectory* groups) {
  std::vector<int32_t> indexed;
  // The fallback groups are looked up once before the loop. The same root name serves both alarm
  // and log groups.
  CAlarmGroup* rootAlarm = groups ? groups->FindAlarmGroup(kRootAlarmGroupName) : nullptr;
  CLogGroup* rootLog = groups ? groups->FindLogGroup(kRootAlarmGroupName) : nullptr;
  for (int32_t j = 0; j < GetCount(); ++j) {
    CTag* tag = TagAt(j);
    // Ids are positions, so any later insertion or removal makes them stale until they are
    // assigned again.
    tag->SetId(j);
    // Positions are collected in ascending order; indexed tags at 4 and 9 give {4, 9}.
    if (tag->IsIndexed()) indexed.push_back(j);
    const std::u16string_view alarmName(tag->GetAlarmGroupName());
    CAlarmGroup* alarm = (groups && !alarmName.empty()) ? groups->FindAlarmGroup(alarmName) : nullptr;
    // The setter is called for every tag, even with null, so a repeated binding replaces the group
    // of an earlier one.
    tag->SetAlarmGroup(alarm ? alarm : rootAlarm);
    const std::u16string_view logName(tag->GetLogGroupName());
    CLogGroup* log = (groups && !logName.empty()) ? groups->FindLogGroup(logName) : nullptr;
    tag->SetLogGroup(log ? log : rootLog);
  }
  return indexed;
}

}  // namespace hmi
