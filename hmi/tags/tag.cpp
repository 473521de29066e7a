// The tag record: construction, defaults, texts, status and quality, the read-only rule, the text value
// and its CRC, and alias redirection.
#include "hmi/tags/tag.h"

#include <cstring>

#include "hmi/base/memory_pool.h"
#include "hmi/tags/tag_alarm.h"

namespace hmi {

namespace tag_record_internal {

// Static storage lets the getters return this text without any tag having to own it.
constexpr char16_t kEmptyText[] = u"";

// The returned pointer belongs to the tag, so it holds only until a setter replaces that text.
const char16_t* OrEmpty(const TagText& text) { return text ? text.get() : kEmptyText; }

// Alias chains longer than this are not followed by the write buffer (a chain that loops never ends).
constexpr int kMaxWriteBufferHops = 16;

}  // namespace tag_record_internal

// ---------------------------------------------------------------------------------------------------
// Owned texts

void TagTextDeleter::operator()(char16_t* text) const noexcept { CMemoryPool::Free(text); }

TagText AllocTagText(size_t chars) {
  // A request for 0 characters still gets one zero, so the result can always be read as a
  // terminated text.
  if (chars == 0) chars = 1;
  void* block = CMemoryPool::Alloc(chars * sizeof(char16_t));
  // The zero fill is also what terminates a copy: CopyTagText writes the characters and leaves the
  // last unit as it is.
  std::memset(block, 0, chars * sizeof(char16_t));
  return TagText(static_cast<char16_t*>(block));
}

TagText CopyTagText(const char16_t* text) {
  // A null text costs no block: the field stays null and OrEmpty turns it into the empty text on
  // reading.
  if (text == nullptr) return TagText();
  return CopyTagText(std::u16string_view(text));
}

TagText CopyTagText(std::u16string_view text) {
  TagText copy = AllocTagText(text.size() + 1);
  // An empty view may carry a null data pointer, which memcpy must not be given even for 0 bytes.
  if (!text.empty()) std::memcpy(copy.get(), text.data(), text.size() * sizeof(char16_t));
  return copy;
}

// ---------------------------------------------------------------------------------------------------
// Construction

CTag::CTag() : CTag(std::u16string_view()) {}

// Building a view from a null pointer is undefined, so null is turned into the empty view first.
CTag::CTag(const char16_t* name) : CTag(name ? std::u16string_view(name) : std::u16string_view()) {}

// The name is stored before the defaults are set, which works only as long as InitDefaults leaves
// name_ alone.
CTag::CTag(std::u16string_view name) {
  name_ = CopyTagText(name);
  InitDefaults();
}

// Defined here and not in the header because the owning pointers to alarm records need the
// complete types from tag_alarm.h to delete them.
CTag::~CTag() = default;

void CTag::InitDefaults() {
  description_.reset();
  alarmGroupName_.reset();
  logGroupName_.reset();
  address_.reset();
  deviceAddress_.reset();
  textValue_.reset();
  writeBuffer_.reset();
  alarmGroup_ = nullptr;
  logGroup_ = nullptr;
  kind_ = kTagKindMemory;
  dataType_ = kTagTypeDigital;
  retentive_ = 0;
  alarmOption_ = 0;
  textLength_ = 0;
  value_ = 0.0;
  logDeadband_ = 0.0;
  lastLoggedValue_ = 0.0;
  alarmFlags_ = 0;
  logEnabled_ = 0;
  conversionKind_ = 0;
  // For this id, as for the log index, retentive slot and alias ids below, -1 means none is
  // assigned.
  id_ = -1;
  queued_ = 0;
  logMark_ = 1;
  logIndex_ = -1;
  retentiveSlot_ = -1;
  dependants_.reset();  // allocated with the first dependant (GetDependants)
  dependantCount_ = 0;
  // The capacity reads 8 while no array exists yet, so test the pointer or the count, not the
  // capacity, before touching entries.
  dependantCapacity_ = kDependantGrowth;
  aliasTarget_ = nullptr;
  aliasOwnId_ = -1;
  aliasTargetId_ = -1;
  status_ = kTagStatusGood;
  lastShownValue_ = 0.0;
  keepsWrittenValue_ = 0;
  integer_ = 0;
  indexed_ = 0;
  readOnly_ = 0;
  twoDimensional_ = 0;
  scriptObject_ = 0;
  published_ = 1;
  indexTags_.reset();
  firstElementId_ = 0;
  lastElementId_ = 0;
  firstDimension_ = 0;
  secondDimension_ = 0;
  tagDatabase_ = nullptr;
  elementNamePattern_.reset();
  elementForm_.reset();
  ioLink_ = nullptr;
  // With these limits IsInRange accepts every finite value; infinities and NaN still fail.
  lowLimit_ = kTagRangeLowDefault;
  highLimit_ = kTagRangeHighDefault;
  rangeError_ = 0;
  initialValue_ = 0.0;
  historyEnabled_ = 0;
}

void CTag::NormaliseKinds() {
  auto clamp = [](int32_t value, int32_t low, int32_t high) {
    return value < low ? low : (value > high ? high : value);
  };
  // Out-of-range codes move to the nearest valid one: kind 7 becomes 4 (remote) and kind -1
  // becomes 0 (memory).
  kind_ = clamp(kind_, kTagKindMemory, kTagKindRemote);
  dataType_ = clamp(dataType_, kTagTypeDigital, kTagTypeText);
  retentive_ = clamp(retentive_, 0, 1);
}

// ---------------------------------------------------------------------------------------------------
// Sorted-table key

bool CTag::IsEqual(const CSortableItem& other) const { return &other == this; }

bool CTag::IsLess(const CSortableItem& other) const {
  // Only tags live in the tag table; another item kind never sorts after a tag.
  const CTag* tag = dynamic_cast<const CTag*>(&other);
  if (tag == nullptr) return false;
  // Names that differ only in case, such as "Pump" and "PUMP", are less in neither direction,
  // though IsEqual still tells the two tags apart.
  return CompareNoCase(GetName(), tag->GetName()) < 0;
}

// ---------------------------------------------------------------------------------------------------
// Identity and texts

const char16_t* CTag::GetName() const { return tag_record_internal::OrEmpty(name_); }
// Unlike the other text setters, a null name is stored as an allocated empty text.
void CTag::SetName(const char16_t* name) { name_ = CopyTagText(name ? name : u""); }
const char16_t* CTag::GetDescription() const { return tag_record_internal::OrEmpty(description_); }
void CTag::SetDescription(const char16_t* text) { description_ = CopyTagText(text); }
const char16_t* CTag::GetAlarmGroupName() const { return tag_record_internal::OrEmpty(alarmGroupName_); }
void CTag::SetAlarmGroupName(const char16_t* name) { alarmGroupName_ = CopyTagText(name); }
const char16_t* CTag::GetLogGroupName() const { return tag_record_internal::OrEmpty(logGroupName_); }
void CTag::SetLogGroupName(const char16_t* name) { logGroupName_ = CopyTagText(name); }
const char16_t* CTag::GetAddress() const { return tag_record_internal::OrEmpty(address_); }
void CTag::SetAddress(const char16_t* text) {
  // A text no longer than the one held is written over it: the start shortens every device tag's address to
  // its device's name, and a fresh block for each cost more than the rest of that step.
  if (text != nullptr && address_) {
    const size_t length = std::char_traits<char16_t>::length(text);
    // The test uses the length of the text held now, not the size of its block. After "PLC1.Level"
    // is shortened to "PLC1", storing "PLC12" (5 > 4) takes a new block although the old one had
    // room.
    if (length <= std::char_traits<char16_t>::length(address_.get())) {
      std::memmove(address_.get(), text, length * sizeof(char16_t));  // `text` may lie in the held one
      address_[length] = 0;
      return;
    }
  }
  // The copy is complete before the assignment frees the old block, so a longer text or null
  // replaces the address cleanly.
  address_ = CopyTagText(text);
}
const char16_t* CTag::GetDeviceAddress() const { return tag_record_internal::OrEmpty(deviceAddress_); }
void CTag::SetDeviceAddress(const char16_t* text) { deviceAddress_ = CopyTagText(text); }
const char16_t* CTag::GetElementNamePattern() const {
  return tag_record_internal::OrEmpty(elementNamePattern_);
}

// The pointer is tested before its first character, since a tag that never had an address holds
// null.
bool CTag::IsCalculated() const { return kind_ == kTagKindMemory && address_ && address_[0] != 0; }

// The pointer leads into a string of the driver host's link, so it must not be kept once that link
// changes or goes.
const char16_t* CTag::GetIoAddress(bool second) const {
  if (ioLink_ == nullptr) return tag_record_internal::kEmptyText;
  return ioLink_->address[second ? 1 : 0].c_str();
}

// ---------------------------------------------------------------------------------------------------
// Status, quality, read-only

int32_t CTag::GetStatus() const {
  // Reading the field directly is enough, because a redirect target is never an alias itself.
  if (const CTag* target = GetRedirectTarget()) return target->status_;
  return status_;
}

uint16_t CTag::GetQuality(int32_t* qualityCode) const {
  // Status 1 cannot be passed through as the quality code, because code 1 already stands for good.
  // Status 10, for instance, gives code 10 and the return value 0.
  const int32_t status = GetStatus();
  if (qualityCode != nullptr) {
    *qualityCode = status == kTagStatusGood ? 1 : (status == kTagStatusNoValueYet ? 0 : status);
  }
  return status == kTagStatusGood ? 1 : 0;
}

int32_t CTag::SetReadOnly() {
  const int32_t previous = readOnly_;
  readOnly_ = 1;
  return previous;
}

int32_t CTag::ClearReadOnly() {
  const int32_t previous = readOnly_;
  readOnly_ = 0;
  return previous;
}

// ---------------------------------------------------------------------------------------------------
// Aliases

CTag* CTag::GetRedirectTarget() const {
  // An alias whose target is another alias, or itself, gets null here and answers from its own
  // fields. This also keeps the recursion in GetText and SetText to one redirect.
  if (kind_ == kTagKindAlias && aliasTarget_ != nullptr && aliasTarget_->kind_ != kTagKindAlias)
    return aliasTarget_;
  return nullptr;
}

bool CTag::LinkAlias(CTag* target, int32_t ownId, int32_t targetId) {
  // A refused link leaves an earlier one untouched.
  if (kind_ != kTagKindAlias || target == nullptr || target->dataType_ != dataType_) return false;
  // This must run before the ids are overwritten: the old target knows this alias under the old
  // own id, and would otherwise keep notifying it.
  if (aliasTarget_ != nullptr) aliasTarget_->RemoveDependant(kDependantAlias, aliasOwnId_);
  aliasTarget_ = target;
  aliasOwnId_ = ownId;
  aliasTargetId_ = targetId;
  target->AddDependant(kDependantAlias, ownId);
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Indexed tags

// ResolveIndexed, SetupIndexed and BindIndexed: tag_indexed.cpp.

// ---------------------------------------------------------------------------------------------------
// Text value

const char16_t* CTag::GetText() const {
  // The call goes through GetText again, not to the target's buffer, because the target may be an
  // indexed tag.
  if (const CTag* target = GetRedirectTarget()) return target->GetText();
  if (indexed_ != 0) {
    const CTag* element = ResolveIndexed();
    return element != nullptr ? element->GetText() : tag_record_internal::kEmptyText;
  }
  return tag_record_internal::OrEmpty(textValue_);
}

void CTag::AllocateTextBuffers(int32_t length) {
  if (length < 0) length = 0;
  textLength_ = length;
  // Both buffers are replaced together so that textLength_ stays the true capacity of each; the
  // old contents are lost.
  textValue_ = AllocTagText(static_cast<size_t>(length) + 1);
  writeBuffer_ = AllocTagText(static_cast<size_t>(length) + 1);
}

void CTag::CopyIntoTextBuffer(char16_t* buffer, const char16_t* text) const {
  const size_t capacity = static_cast<size_t>(textLength_);
  size_t i = 0;
  if (text != nullptr) {
    for (; i < capacity && text[i] != 0; ++i) buffer[i] = text[i];
  }
  // Starting where the copy stopped, this clears the rest and the terminator slot at index
  // textLength_. With length 4, "ABCDEF" is stored as "ABCD" and "AB" is followed by three zeros,
  // so nothing of an older text remains.
  for (; i <= capacity; ++i) buffer[i] = 0;
}

bool CTag::SetText(const char16_t* text, bool resize, int32_t length) {
  // For an alias these checks run twice, first on the alias and then on the target, so a read-only
  // flag on either one refuses the text.
  if (dataType_ != kTagTypeText || readOnly_ != 0) return false;
  if (CTag* target = GetRedirectTarget()) return target->SetText(text, resize, length);
  if (resize && length != textLength_) {
    // Refused here because AllocateTextBuffers would turn a negative length into 0 and wipe the
    // text.
    if (length < 0) return false;
    AllocateTextBuffers(length);
  }
  // A text tag has no buffer until a length has been allocated, so a store without resize fails
  // before that.
  if (!textValue_) return false;
  CopyIntoTextBuffer(textValue_.get(), text);
  return true;
}

namespace tag_record_internal {

// The tag whose write buffer `tag` uses: alias targets are followed whatever their kind, up to a bound.
template <typename Tag>
Tag* WriteBufferOwner(Tag* tag) {
  // At the bound the tag reached is used even if it is an alias: for two aliases pointing at each
  // other, 16 hops end on the starting tag and its own buffer.
  for (int hop = 0;
       hop < kMaxWriteBufferHops && tag->GetKind() == kTagKindAlias && tag->GetAliasTarget() != nullptr;
       ++hop) {
    tag = tag->GetAliasTarget();
  }
  return tag;
}

}  // namespace tag_record_internal

const char16_t* CTag::GetWriteBuffer() const {
  const CTag* owner = tag_record_internal::WriteBufferOwner(this);
  return tag_record_internal::OrEmpty(owner->writeBuffer_);
}

const char16_t* CTag::SetWriteBuffer(const char16_t* text, int32_t* length) {
  CTag* owner = tag_record_internal::WriteBufferOwner(this);
  // Set before the buffer test, so the caller learns the text length even when null is returned.
  if (length != nullptr) *length = owner->textLength_;
  if (!owner->writeBuffer_) return nullptr;
  // Called on the owner, since the copy is limited by the text length of the tag it runs on, which
  // must match the buffer.
  owner->CopyIntoTextBuffer(owner->writeBuffer_.get(), text);
  return owner->writeBuffer_.get();
}

uint16_t CTag::GetTextCrc(const char16_t* text) {
  uint16_t crc = 0xFFFF;
  if (text == nullptr) return crc;
  for (; *text != 0; ++text) {
    // The whole 16-bit unit goes in, but only eight shifts follow. ASCII text therefore gives the
    // same CRC as its single bytes, while units above 0xFF do not match a CRC over their two
    // bytes. "A" (0x41) turns 0xFFFF into 0xFFBE and ends as 0x707F.
    crc ^= static_cast<uint16_t>(*text);
    for (int step = 0; step < 8; ++step) {
      // The low bit is saved first because the shift drops it, and it decides whether the
      // polynomial is applied.
      const bool out = (crc & 1u) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (out) crc ^= 0xA001;
    }
  }
  return crc;
}

}  // namespace hmi
