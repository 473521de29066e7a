/*
 * Fills an array of label slots from a serialized section, grows it and answers lookups on it.
 * Load sizes the array from the count in the section head, zeroes it, then walks the entries and
 * notes the ids whose type and name mark a special label. The slots get their addresses later
 * through the two address setters, and the value 0 is the only sign that a label is still
 * unplaced. AppendLabel adds one label behind the existing ones. Both readers clear the error
 * record on entry and stop at the first failure.
 */
#include "control/logic/label_table.h"

#include <cstring>
#include <string_view>

#include "control/base/allocator.h"
#include "control/logic/program_store.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"

namespace control {

namespace {

// Compares a label name with a keyword, ignoring the case of ASCII letters (the keywords are ASCII, and
// no other character of the 8-bit code page folds to one).
bool IsKeyword(std::u16string_view name, std::u16string_view keyword) {
  // Equal lengths make keyword[i] valid for each index of the name, and keep a longer name such as
  // "Start2" from matching "Start".
  if (name.size() != keyword.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t a = name[i];
    char16_t b = keyword[i];
    // Both sides are folded because the keywords themselves have capitals: "PEND" and "PEnd" both
    // become "pend".
    if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a + 32);
    if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b + 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

LabelTable::LabelTable(Allocator* labelHeap, Allocator* ilLabelHeap)
    : labelHeap_(labelHeap), ilLabelHeap_(ilLabelHeap) {}

LabelTable::~LabelTable() { Release(); }

void LabelTable::ResetIds() {
  startLabel_ = endLabel_ = pendLabel_ = -1;
  errorHandlerLabel_ = mainLabel_ = fbdMainLabel_ = -1;
}

void LabelTable::Release() {
  // Clearing the pointers afterwards makes a second call harmless, so the destructor may run after
  // an explicit Release.
  if (labels_ && labelHeap_) labelHeap_->Free(labels_);
  if (ilLabels_ && ilLabelHeap_) ilLabelHeap_->Free(ilLabels_);
  labels_ = ilLabels_ = nullptr;
  labelCount_ = ilLabelCount_ = 0;
  ResetIds();
}

bool LabelTable::Resize(LabelSlot** slots, uint32_t* count, Allocator* heap, uint32_t n, uint32_t site) {
  // The limit is tested before the byte size is computed and before the array is touched, so a
  // refused call leaves slots and count as they were.
  if (n > kMaxSlots || heap == nullptr) {
    error_.Set(kModuleLabelTable, site, kErrorHeapAllocation, static_cast<int32_t>(n));
    return false;
  }
  if (n == 0) {
    if (*slots) heap->Free(*slots);
    *slots = nullptr;
    *count = 0;
    return true;
  }
  auto* grown = static_cast<LabelSlot*>(heap->Reallocate(*slots, static_cast<size_t>(n) * sizeof(LabelSlot)));
  if (grown == nullptr) {
    // The heap's own record, when set, replaces the table's as a whole, so the caller then sees
    // the heap's module and site instead of the ones passed in here.
    if (heap->GetErrorRecord().IsSet()) {
      error_ = heap->GetErrorRecord();
    } else {
      error_.Set(kModuleLabelTable, site, kErrorHeapAllocation, static_cast<int32_t>(n));
    }
    return false;
  }
  // New slots must read as unplaced, or leftover bytes would pass for addresses. Shrinking from 8
  // to 5 and growing back to 8 clears slots 5 to 7 again.
  if (n > *count) std::memset(grown + *count, 0, static_cast<size_t>(n - *count) * sizeof(LabelSlot));
  *slots = grown;
  *count = n;
  return true;
}

bool LabelTable::ResizeLabels(uint32_t n) {
  return Resize(&labels_, &labelCount_, labelHeap_, n, LabelErrorSite::kLoadHeap);
}

bool LabelTable::ResizeIlLabels(uint32_t n) {
  // At least one slot is requested, so this path never reaches the freeing branch of Resize; the
  // IL array goes back to its heap only in Release.
  return Resize(&ilLabels_, &ilLabelCount_, ilLabelHeap_, n < 1 ? 1 : n, LabelErrorSite::kLoadHeap);
}

bool LabelTable::SetLabelAddress(uint32_t id, LabelSlot address) {
  LabelSlot* slot = GetLabelSlot(id);
  if (slot == nullptr || *slot != 0) return false;
  *slot = address;
  return true;
}

bool LabelTable::SetIlLabelAddress(uint32_t id, LabelSlot address) {
  LabelSlot* slot = GetIlLabelSlot(id);
  if (slot == nullptr || *slot != 0) return false;
  *slot = address;
  return true;
}

int32_t LabelTable::FirstUnresolved() const {
  for (uint32_t i = 0; i < labelCount_; ++i) {
    if (labels_[i] == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

bool LabelTable::AllResolved() const { return FirstUnresolved() < 0; }

int32_t LabelTable::FindNearestLabel(LabelSlot address, uint32_t* distance) const {
  int32_t best = -1;
  LabelSlot bestAddress = 0;
  for (uint32_t i = 0; i < labelCount_; ++i) {
    // With 8-byte slots holding 0x1000, 0x1040 and 0, the address 0x1050 gives id 1 and distance 2
    // (0x10 bytes).
    const LabelSlot slot = labels_[i];
    // An unplaced label has no position.
    if (slot == 0 || slot > address) continue;
    if (best < 0 || slot > bestAddress) {
      best = static_cast<int32_t>(i);
      bestAddress = slot;
    }
  }
  if (distance) {
    *distance = best < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>((address - bestAddress) / sizeof(LabelSlot));
  }
  return best;
}

bool LabelTable::StreamFailed(ipstream& stream, uint32_t site, int32_t id) {
  if (stream.good()) return false;
  error_.Set(kModuleLabelTable, site, LabelError::kStreamError, id);
  return true;
}

bool LabelTable::SectionFailed(ipstream& stream, int64_t end, uint32_t site, int32_t id) {
  if (StreamFailed(stream, site, id)) return true;
  // The position is tested after a read, and standing exactly at the end is allowed. An empty
  // table takes 8 bytes: started at 100, its end token leaves the stream at 108, which passes,
  // while 110 would fail.
  if (end < 0 || stream.Tell() <= end) return false;
  error_.Set(kModuleLabelTable, site, LabelError::kStreamError, id);
  return true;
}

void LabelTable::Load(ipstream& stream, int64_t sectionSize) {
  error_.Clear();
  ResetIds();
  // Taken before the first read, since the section size includes the start token; -1 turns the
  // bound off.
  const int64_t end = sectionSize >= 0 ? stream.Tell() + sectionSize : -1;
  const uint16_t start = stream.ReadU16();
  if (start != kLabelSectionStart) {
    error_.Set(kModuleLabelTable, LabelErrorSite::kLoadStart, LabelError::kNoStartToken, start);
    return;
  }
  stream.ReadU16();  // not used
  const uint16_t count = stream.ReadU16();
  // Tested before the count is used, so a cut-off head never sizes the array.
  if (SectionFailed(stream, end, LabelErrorSite::kLoadStream)) return;
  if (!ResizeLabels(count)) return;
  // Resize clears only slots above the old count. When a table of 5 is loaded again with 8, it
  // zeroes 5 to 7, and this line removes the old addresses in 0 to 4.
  if (count != 0) std::memset(labels_, 0, static_cast<size_t>(count) * sizeof(LabelSlot));

  UTString name;
  uint16_t id = stream.ReadU16();
  while (true) {
    if (SectionFailed(stream, end, LabelErrorSite::kLoadStream)) return;
    if (id == kLabelSectionEnd) break;
    const uint16_t type = stream.ReadU16();
    stream.ReadUTString(name);
    if (SectionFailed(stream, end, LabelErrorSite::kLoadStream, id)) return;
    const std::u16string_view text = name.View();
    switch (type) {
      case LabelType::kProgramStructure:
        // Other names of this type are accepted without being noted, and if a keyword occurs twice
        // the later entry wins.
        if (IsKeyword(text, u"Start")) {
          startLabel_ = id;
        } else if (IsKeyword(text, u"End")) {
          endLabel_ = id;
        } else if (IsKeyword(text, u"PEnd")) {
          pendLabel_ = id;
        }
        break;
      case LabelType::kSubroutine:
      case LabelType::kSubroutine33:
        if (IsKeyword(text, u"ErrorHandler")) errorHandlerLabel_ = id;
        break;
      case LabelType::kIlProgram:
        if (IsKeyword(text, u"MAIN")) mainLabel_ = id;
        break;
      case LabelType::kFbdProgram:
        if (IsKeyword(text, u"FBDMAIN")) fbdMainLabel_ = id;
        break;
      case LabelType::kPlain:
      case LabelType::kType23:
      case LabelType::kType28:
      case LabelType::kType34:
        break;
      default:
        error_.Set(kModuleLabelTable, LabelErrorSite::kLoadType, LabelError::kInvalidType, type, id);
        return;
    }
    stream.ReadU16();  // not used
    const uint16_t eol = stream.ReadU16();
    if (SectionFailed(stream, end, LabelErrorSite::kLoadStream, id)) return;
    if (eol != kLabelEntryEnd) {
      error_.Set(kModuleLabelTable, LabelErrorSite::kLoadEntryEnd, LabelError::kMissingEntryEnd, eol, id);
      return;
    }
    id = stream.ReadU16();
  }
}

int32_t LabelTable::AppendLabel(ipstream& stream) {
  error_.Clear();
  const uint16_t start = stream.ReadU16();
  if (start != kLabelSectionStart) {
    error_.Set(kModuleLabelTable, LabelErrorSite::kAppendStart, LabelError::kNoStartToken, start);
    return -1;
  }
  stream.ReadU16();  // not used
  const uint16_t count = stream.ReadU16();
  if (StreamFailed(stream, LabelErrorSite::kAppendStream)) return -1;
  if (count != 1) {
    error_.Set(kModuleLabelTable, LabelErrorSite::kAppendSize, LabelError::kInvalidSize, count);
    return -1;
  }
  const uint16_t id = stream.ReadU16();
  if (StreamFailed(stream, LabelErrorSite::kAppendStream)) return -1;
  // Ids stay dense because the new one must equal the current count. With 0xFFFF slots the id
  // 0xFFFF still fits; at 0x10000 no 16-bit id can match, so a full table is refused here.
  if (id != labelCount_) {
    error_.Set(kModuleLabelTable, LabelErrorSite::kAppendId, LabelError::kInvalidId, id,
               static_cast<int32_t>(labelCount_));
    return -1;
  }
  const uint16_t type = stream.ReadU16();
  UTString name;
  stream.ReadUTString(name);
  if (StreamFailed(stream, LabelErrorSite::kAppendStream, id)) return -1;
  // Held in a local until the slot exists, so a failed append leaves the previous error handler id
  // in place.
  bool isErrorHandler = false;
  switch (type) {
    case LabelType::kPlain:
    case LabelType::kType23:
    case LabelType::kType34:
      break;
    case LabelType::kSubroutine:
    case LabelType::kSubroutine33:
      isErrorHandler = IsKeyword(name.View(), u"ErrorHandler");
      break;
    case LabelType::kProgramStructure:
      error_.Set(kModuleLabelTable, LabelErrorSite::kAppendType10, LabelError::kTypeNotInsertable, type, id);
      return -1;
    // This also refuses types 28, 29 and 35, which Load accepts.
    default:
      error_.Set(kModuleLabelTable, LabelErrorSite::kAppendType, LabelError::kTypeNotInsertable, type, id);
      return -1;
  }
  stream.ReadU16();  // not used
  const uint16_t eol = stream.ReadU16();
  if (StreamFailed(stream, LabelErrorSite::kAppendStream, id)) return -1;
  if (eol != kLabelEntryEnd) {
    error_.Set(kModuleLabelTable, LabelErrorSite::kAppendEntryEnd, LabelError::kMissingEntryEnd, eol, id);
    return -1;
  }
  const uint16_t end = stream.ReadU16();
  if (StreamFailed(stream, LabelErrorSite::kAppendStream, id)) return -1;
  if (end != kLabelSectionEnd) {
    error_.Set(kModuleLabelTable, LabelErrorSite::kAppendEnd, LabelError::kMissingEnd, end, id);
    return -1;
  }
  // Only a label that passed every check changes the table.
  if (!Resize(&labels_, &labelCount_, labelHeap_, labelCount_ + 1, LabelErrorSite::kAppendHeap)) return -1;
  if (isErrorHandler) errorHandlerLabel_ = id;
  return id;
}

ErrorRecord& GetLabelTableError() {
  // Fallback shared by all callers that have no host or no table, so the returned reference is
  // valid in either case.
  static ErrorRecord none;
  if (ProgramStoreHost* host = GetProgramStoreHost()) {
    if (LabelTable* table = host->GetLabelTable()) return table->GetErrorRecord();
  }
  return none;
}

}  // namespace control
