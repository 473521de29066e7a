#include "control/retentive/retentive_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "control/base/crc32.h"
#include "control/base/error_texts.h"
#include "control/copy/copy_program.h"
#include "control/variables/array_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "platform/sram/sram.h"

namespace control {

struct RetentiveStore::DeferredNode {
  Variable* variable = nullptr;
  uint32_t offset = 0;  // the slot; for a Bool its Bool word
  uint32_t mask = 0;    // for a Bool: its value bit
  DeferredNode* next = nullptr;
};

namespace {

constexpr uint32_t kRetentiveFlag = 0x0001;
// The last value mask of a Bool word: a Bool after it starts a new word.
constexpr uint32_t kLastBoolMask = 0x40000000u;

// Header words.
constexpr uint32_t kWordMagic = 0;
constexpr uint32_t kWordIdentity = 1;
constexpr uint32_t kWordVersion = 2;
constexpr uint32_t kWordCount = 3;
constexpr uint32_t kWordValid = 4;
constexpr uint32_t kWordSecond = 5;
constexpr uint32_t kWordForces = 6;
constexpr uint32_t kWordSequence = 7;

// The journal: its header words at the start of the journal half, its bytes after them.
constexpr uint32_t kJournalMagic = 0x314A5A51u;  // "QZJ1"
constexpr uint32_t kJournalWordMagic = 0;
constexpr uint32_t kJournalWordGeneration = 1;
constexpr uint32_t kJournalWordLength = 2;
constexpr uint32_t kJournalWordCrc = 3;
constexpr uint32_t kJournalWordApplied = 4;
// Set while the image holds saved content only in its first bytes (the SRAM file was found cut
// there): their number; 0 when the image is whole.
constexpr uint32_t kJournalWordHeld = 5;

// The smallest SRAM that holds a header in the image and in the journal.
constexpr uint32_t kMinimumSramSize = 2 * kRetentiveHeaderSize + kRetentiveJournalHeaderSize;

uint32_t LoadWord(const uint8_t* base, uint32_t word) {
  uint32_t v;
  std::memcpy(&v, base + 4 * word, 4);
  return v;
}

void StoreWord(uint8_t* base, uint32_t word, uint32_t value) { std::memcpy(base + 4 * word, &value, 4); }

// Words of the shared mapping that another process (or the next run after a crash) reads: whole-word
// stores and loads that the compiler keeps in program order.
uint32_t LoadShared(uint8_t* base, uint32_t word) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + 4 * word)).load(std::memory_order_acquire);
}

void StoreShared(uint8_t* base, uint32_t word, uint32_t value) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + 4 * word)).store(value, std::memory_order_release);
}

uint32_t Crc(const uint8_t* bytes, uint32_t length) {
  return Crc32(bytes, length);
}

uint64_t RoundUp4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

uint64_t BoolArrayBytes(uint64_t elements) { return (elements == 0 ? 1 : (elements - 1) / 16 + 1) * 4; }

// The bytes of a variable's slot (a Bool: its Bool word); 0 for a type without a slot. The variable's own
// element count and maximum length count, as its RestoreRetentive and SaveRetentive walk them.
uint64_t SlotBytes(const Variable& variable) {
  switch (variable.GetType()) {
    case VarType::kBool: return 4;
    case VarType::kDInt: return 4;
    case VarType::kDReal: return 8;
    case VarType::kBoolArray: return BoolArrayBytes(variable.GetElementCount());
    case VarType::kDIntArray: return uint64_t{variable.GetElementCount()} * 4;
    case VarType::kDRealArray: return uint64_t{variable.GetElementCount()} * 8;
    case VarType::kTimer:
    case VarType::kCounter: return 12;
    case VarType::kDateTime: return 28;
    case VarType::kTime: return 20;
    case VarType::kSfcStep: return 24;
    case VarType::kString: return RoundUp4(static_cast<const StringVariable&>(variable).MaxLength());
    default: return 0;
  }
}

// Every type of a variable record has a slot but the Structure.
bool HasSlot(uint32_t type) { return IsValidVariableType(type) && type != VarType::kStructure; }

// A Bool's slot in the walk of RestoreRetentive and SaveRetentive: the cursor, the Bool word and the next
// mask move as the variable moves them.
bool WalkFits(const Variable& variable, uint32_t* cursor, uint32_t* wordOffset, uint32_t* mask, uint32_t limit) {
  if (variable.GetType() == VarType::kBool) {
    BoolVariable::NextBoolSlot(cursor, wordOffset, mask);
    *mask *= 4;
    return *cursor <= limit;
  }
  const uint64_t end = uint64_t{*cursor} + SlotBytes(variable);
  if (end > limit) return false;
  *cursor = static_cast<uint32_t>(end);
  return true;
}

}  // namespace

const char16_t* RetentiveStatusText(int32_t code) {
  switch (code) {
    case RetentiveCode::kInternal:
    case RetentiveCode::kIntegrity:
    case RetentiveCode::kDisabled:
    case RetentiveCode::kHeader:
    case RetentiveCode::kVersion:
    case RetentiveCode::kIdentityEither:
    case RetentiveCode::kIdentity:
    case RetentiveCode::kCount:
    case RetentiveCode::kAccess:
      // The runtime's string resources of the same numbers.
      return FindResourceString(static_cast<uint32_t>(code));
    default:
      return nullptr;
  }
}

RetentiveStore::RetentiveStore() = default;

RetentiveStore::~RetentiveStore() { Reset(); }

bool RetentiveStore::PanelHasSram() { return platform::sramInfo().size != 0; }

// ---- Opening ---------------------------------------------------------------------------------------------

int32_t RetentiveStore::Open() {
  Reset();
  mappingKind_ = kMappingSram;
  auto fail = [this](int32_t code) {
    Reset();
    state_ = kStateClosed;
    return code;
  };

  const platform::SramInfo info = platform::sramInfo();
  if (info.size == 0 || info.address == 0) return fail(RetentiveCode::kInternal);
  const platform::SramView view = platform::mapSram();
  if (view.data == nullptr) return fail(RetentiveCode::kInternal);
  sram_ = view.data;
  sramSize_ = view.size;
  if (sramSize_ < kMinimumSramSize) return fail(RetentiveCode::kInternal);
  // The image takes the first half, the journal (its header and a copy of at most the whole image) the
  // second.
  imageSize_ = ((sramSize_ - kRetentiveJournalHeaderSize) / 2) & ~7u;
  image_ = sram_;
  working_ = new (std::nothrow) uint8_t[imageSize_];
  if (working_ == nullptr) return fail(RetentiveCode::kInternal);
  saveProgram_ = CopyProgram::Create();
  if (saveProgram_ == nullptr) return fail(RetentiveCode::kInternal);

  ReplayJournal(view.kept);
  const uint32_t held = LoadShared(sram_ + imageSize_, kJournalWordHeld);
  heldBytes_ = held != 0 && held < imageSize_ ? held : imageSize_;
  state_ = kStateOpen;
  if (!TestMemory()) {
    // Not available: CheckHeader and Restore answer 0 without looking.
    delete saveProgram_;
    saveProgram_ = nullptr;
    delete[] working_;
    working_ = nullptr;
    platform::unmapSram();
    sram_ = nullptr;
    image_ = nullptr;
    imageSize_ = 0;
    return RetentiveCode::kIntegrity;
  }
  std::memcpy(working_, image_, imageSize_);
  return 0;
}

void RetentiveStore::ReplayJournal(uint32_t kept) {
  uint8_t* journal = sram_ + imageSize_;
  uint8_t* bytes = journal + kRetentiveJournalHeaderSize;
  const uint32_t room = sramSize_ - imageSize_ - kRetentiveJournalHeaderSize;
  if (LoadShared(journal, kJournalWordMagic) != kJournalMagic) {
    // No journal yet (a new SRAM, one written without it, or a file that ended before it): start one
    // that has nothing to replay. A file that ended inside the image held only its first bytes, and
    // the journal keeps that until the image is whole again (a new, empty file holds no image at all).
    generation_ = 0;
    StoreShared(journal, kJournalWordGeneration, 0);
    StoreShared(journal, kJournalWordApplied, 0);
    StoreShared(journal, kJournalWordLength, 0);
    StoreShared(journal, kJournalWordCrc, 0);
    StoreShared(journal, kJournalWordHeld, kept < imageSize_ ? kept : 0);
    StoreShared(journal, kJournalWordMagic, kJournalMagic);
    return;
  }
  generation_ = LoadShared(journal, kJournalWordGeneration);
  const uint32_t length = LoadShared(journal, kJournalWordLength);
  if (LoadShared(journal, kJournalWordApplied) == generation_) return;
  if (length > imageSize_ || length > room) return;
  if (Crc(bytes, length) != LoadShared(journal, kJournalWordCrc)) return;
  // A commit that did not finish: its bytes are complete in the journal.
  std::memcpy(image_, bytes, length);
  std::atomic_thread_fence(std::memory_order_release);
  StoreShared(journal, kJournalWordApplied, generation_);
}

bool RetentiveStore::TestMemory() {
  uint8_t* journal = sram_ + imageSize_;
  uint8_t* bytes = journal + kRetentiveJournalHeaderSize;
  // The image is journaled first, so that a process that dies in the middle of the test leaves an image
  // that the next Open puts back.
  const uint32_t generation = generation_ + 1;
  std::memcpy(bytes, image_, imageSize_);
  StoreShared(journal, kJournalWordLength, imageSize_);
  StoreShared(journal, kJournalWordCrc, Crc(bytes, imageSize_));
  std::atomic_thread_fence(std::memory_order_release);
  StoreShared(journal, kJournalWordGeneration, generation);
  generation_ = generation;

  const uint32_t faulty = faultyByte_;
  auto test = [faulty](volatile uint8_t* p, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i) {
      const uint8_t saved = p[i];
      const auto probe = static_cast<uint8_t>(i);
      p[i] = probe;
      const bool kept = p[i] == probe && i != faulty;
      p[i] = saved;
      if (!kept) return false;
    }
    return true;
  };
  volatile uint8_t* sram = sram_;
  if (!test(sram, 0, imageSize_)) return false;
  std::atomic_thread_fence(std::memory_order_release);
  StoreShared(journal, kJournalWordApplied, generation);
  // The journal is not needed now: its bytes equal the image.
  return test(sram, imageSize_, sramSize_);
}

int32_t RetentiveStore::ReopenForReload() {
  if (state_ == kStateClosed) return RetentiveCode::kDisabled;
  if (status_ != 0 && status_ != RetentiveCode::kAccess) return status_;
  if (image_ == nullptr) return RetentiveCode::kInternal;
  delete pendingProgram_;
  pendingProgram_ = CopyProgram::Create();
  return pendingProgram_ == nullptr ? RetentiveCode::kInternal : 0;
}

bool RetentiveStore::IsAvailable() const {
  return state_ == kStateOpen && image_ != nullptr && saveProgram_ != nullptr;
}

bool RetentiveStore::IsReloadAvailable() const {
  return state_ == kStateOpen && image_ != nullptr && pendingProgram_ != nullptr;
}

// ---- Registration ----------------------------------------------------------------------------------------

int RetentiveStore::AddVariable(const SymbolRecord& record, Variable* variable, int program, int deferred) {
  if ((record.flags & kRetentiveFlag) == 0) return RetentiveAdd::kAdded;
  const bool pending = deferred == 0 && program == 1;
  uint32_t& count = pending ? pendingCount_ : saveCount_;

  // A type without a slot, or a variable that is not what the record says.
  const uint32_t type = record.type;
  bool known = variable != nullptr && variable->GetType() == type && HasSlot(type);
  if (known && IsArrayVariableType(type)) {
    const uint32_t second = record.dimensionCount == 2 ? record.dimension2 : 1u;
    known = uint64_t{record.dimension1} * second == variable->GetElementCount();
  }
  if (!known) {
    ++count;
    return RetentiveAdd::kRefusedType;
  }
  const uint64_t bytes = SlotBytes(*variable);

  // Where the slot goes: after the last slot of its layout (the pending program has a layout of its own
  // until the switch). A Bool shares the current Bool word while it has room and nothing was placed after
  // it.
  uint32_t& next = pending ? pendingNext_ : nextOffset_;
  uint32_t& boolWord = pending ? pendingBoolWord_ : boolWordOffset_;
  uint32_t& boolMask = pending ? pendingBoolMask_ : boolMask_;
  uint32_t offset = next;
  uint32_t mask = 0;
  bool newWord = true;
  if (type == VarType::kBool) {
    newWord = boolMask == 0 || boolMask >= kLastBoolMask || boolWord + 4 != next;
    if (newWord) {
      mask = 1;
    } else {
      offset = boolWord;
      mask = boolMask * 4;
    }
  }
  const uint64_t end = newWord ? uint64_t{next} + bytes : next;
  if (working_ == nullptr || end > imageSize_) {
    refusedNeeded_ = static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
    refusedRoom_ = imageSize_ > next ? imageSize_ - next : 0;
    return RetentiveAdd::kNoRoom;
  }

  if (deferred != 0) {
    auto* node = new (std::nothrow) DeferredNode();
    if (node == nullptr) return RetentiveAdd::kRefusedType;
    node->variable = variable;
    node->offset = offset;
    node->mask = mask;
    DeferredNode** tail = &deferred_;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = node;
  } else {
    CopyProgram* target = pending ? pendingProgram_ : saveProgram_;
    if (target == nullptr) return RetentiveAdd::kRefusedType;
    target->byteLayout = ByteLayout::LittleEndian;
    uint8_t* at = working_ + offset;
    int added = 0;
    switch (type) {
      case VarType::kBool: added = target->AddBitForceOut(variable, at, mask, mask * 2); break;
      case VarType::kDInt: added = target->AddDIntDWordOut(variable, at); break;
      case VarType::kDReal: added = target->AddDRealDoubleOut(variable, at); break;
      case VarType::kBoolArray:
      case VarType::kDIntArray:
      case VarType::kDRealArray:
        added = target->AddCompositeOut(variable, at, record.dimension1,
                                        record.dimensionCount == 2 ? record.dimension2 : uint16_t{1}, 0);
        break;
      case VarType::kString:
        added = target->AddCompositeOut(
            variable, at, static_cast<uint16_t>(static_cast<StringVariable*>(variable)->MaxLength()), 0, 0);
        break;
      default: added = target->AddCompositeOut(variable, at, 0, 0, 0); break;
    }
    if (added == 0) {
      ++count;
      return RetentiveAdd::kRefusedType;
    }
  }

  ++count;
  if (type == VarType::kBool) {
    if (newWord) {
      boolWord = next;
      next += 4;
    }
    boolMask = mask;
  } else {
    next = static_cast<uint32_t>(end);
  }
  uint32_t& layoutEnd = pending ? pendingEnd_ : saveEnd_;
  layoutEnd = std::max(layoutEnd, next);
  return RetentiveAdd::kAdded;
}

bool RetentiveStore::DescribeRefusal(uint32_t* needed, uint32_t* room) const {
  if (needed != nullptr) *needed = refusedNeeded_;
  if (room != nullptr) *room = refusedRoom_;
  return refusedNeeded_ != 0;
}

uint32_t RetentiveStore::CompileSave() {
  return saveProgram_ == nullptr ? 0u : static_cast<uint32_t>(saveProgram_->Compile()) & 0xFFFF;
}

uint32_t RetentiveStore::CompileRestore() {
  return pendingProgram_ == nullptr ? 0u : static_cast<uint32_t>(pendingProgram_->Compile()) & 0xFFFF;
}

// ---- Running ---------------------------------------------------------------------------------------------

uint32_t RetentiveStore::GetUsedBytes() const {
  return std::min(std::max(saveEnd_, kRetentiveHeaderSize), imageSize_);
}

void RetentiveStore::Commit(uint32_t length) {
  if (image_ == nullptr || working_ == nullptr) return;
  length = std::min(length, imageSize_);
  uint8_t* journal = sram_ + imageSize_;
  uint8_t* bytes = journal + kRetentiveJournalHeaderSize;
  const uint32_t half = length / 2;
  const uint32_t generation = generation_ + 1;

  // 1. The bytes into the journal; the new generation, written last, makes them the one to replay.
  std::memcpy(bytes, working_, half);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Notify(CommitStep::kJournalHalfWritten);
  std::memcpy(bytes + half, working_ + half, length - half);
  StoreShared(journal, kJournalWordLength, length);
  StoreShared(journal, kJournalWordCrc, Crc(working_, length));
  std::atomic_thread_fence(std::memory_order_release);
  StoreShared(journal, kJournalWordGeneration, generation);
  generation_ = generation;
  Notify(CommitStep::kJournalWritten);

  // 2. The bytes into the image.
  std::memcpy(image_, working_, half);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Notify(CommitStep::kImageHalfCopied);
  std::memcpy(image_ + half, working_ + half, length - half);
  std::atomic_thread_fence(std::memory_order_release);
  Notify(CommitStep::kImageCopied);

  // 3. Done: nothing to replay.
  StoreShared(journal, kJournalWordApplied, generation);
}

void RetentiveStore::ForgetCut() {
  if (heldBytes_ >= imageSize_ || sram_ == nullptr) return;
  StoreShared(sram_ + imageSize_, kJournalWordHeld, 0);
  heldBytes_ = imageSize_;
}

void RetentiveStore::SaveScan(uint32_t forcesEnabled) {
  if (!IsAvailable() || working_ == nullptr) return;
  AdvanceSequence();
  saveProgram_->Execute();
  for (const DeferredNode* node = deferred_; node != nullptr; node = node->next) {
    uint32_t offset = node->offset;
    uint32_t wordOffset = 0;
    uint32_t mask = 0;
    if (node->variable->GetType() == VarType::kBool) {
      // The Bool's own word and mask: the walk then takes no new word.
      wordOffset = node->offset;
      offset = node->offset + 4;
      mask = node->mask;
    }
    node->variable->SaveRetentive(working_, &offset, &wordOffset, &mask);
  }
  StoreWord(working_, kWordCount, saveCount_);
  StoreWord(working_, kWordForces, forcesEnabled);
  StoreWord(working_, kWordSequence, sequence_);
  Commit(GetUsedBytes());
  // Every slot now holds a saved value.
  ForgetCut();
}

void RetentiveStore::AdvanceSequence() {
  // Another party may have written the SRAM since the last save: the image itself is asked.
  if (LoadShared(image_, kWordSequence) == sequence_) {
    if (status_ == RetentiveCode::kAccess) status_ = 0;
    ++sequence_;
  } else {
    status_ = RetentiveCode::kAccess;
  }
}

void RetentiveStore::StoreHeader(uint32_t valid, uint32_t second, uint32_t forces) {
  StoreWord(working_, kWordMagic, kRetentiveMagic);
  StoreWord(working_, kWordIdentity, runIdentity_);
  StoreWord(working_, kWordVersion, kRetentiveVersion);
  StoreWord(working_, kWordCount, saveCount_);
  StoreWord(working_, kWordValid, valid != 0 ? 1 : 0);
  StoreWord(working_, kWordSecond, second != 0 ? 1 : 0);
  StoreWord(working_, kWordForces, forces);
  StoreWord(working_, kWordSequence, sequence_);
}

void RetentiveStore::WriteHeader(uint32_t valid, uint32_t second, uint32_t forces) {
  if (image_ == nullptr || working_ == nullptr) return;
  StoreHeader(valid, second, forces);
  Commit(GetUsedBytes());
}

void RetentiveStore::SetValidFlag(uint32_t valid) {
  if (image_ == nullptr || working_ == nullptr) return;
  StoreWord(working_, kWordValid, valid != 0 ? 1 : 0);
  Commit(GetUsedBytes());
}

void RetentiveStore::ClearImage() {
  if (image_ == nullptr || working_ == nullptr) return;
  std::memset(working_, 0, imageSize_);
  Commit(imageSize_);
  ForgetCut();
}

// ---- Loading ---------------------------------------------------------------------------------------------

int32_t RetentiveStore::CheckHeader(uint32_t secondIdentity, uint32_t* valid, uint32_t* second, uint32_t* forces) {
  if (state_ == kStateClosed) return RetentiveCode::kDisabled;
  if (image_ == nullptr || working_ == nullptr) return 0;
  if (LoadWord(working_, kWordMagic) != kRetentiveMagic) return RetentiveCode::kHeader;
  if (LoadWord(working_, kWordVersion) != kRetentiveVersion) return RetentiveCode::kVersion;
  const uint32_t identity = LoadWord(working_, kWordIdentity);
  if (identity != runIdentity_) {
    if (secondIdentity == 0) return RetentiveCode::kIdentity;
    if (identity != secondIdentity) return RetentiveCode::kIdentityEither;
  }
  if (valid != nullptr) *valid = LoadWord(working_, kWordValid);
  if (second != nullptr) *second = LoadWord(working_, kWordSecond);
  if (forces != nullptr) *forces = LoadWord(working_, kWordForces);
  return 0;
}

int32_t RetentiveStore::CheckImageLength(uint32_t* held) const {
  if (held != nullptr) *held = heldBytes_;
  if (image_ == nullptr || working_ == nullptr) return 0;
  return GetUsedBytes() > heldBytes_ ? RetentiveCode::kCount : 0;
}

int32_t RetentiveStore::Restore(VariableDatabase& database) {
  if (state_ == kStateClosed) return RetentiveCode::kDisabled;
  if (image_ == nullptr || working_ == nullptr) return 0;
  if (LoadWord(working_, kWordMagic) != kRetentiveMagic) return RetentiveCode::kHeader;
  if (LoadWord(working_, kWordVersion) != kRetentiveVersion) return RetentiveCode::kVersion;
  if (LoadWord(working_, kWordIdentity) != runIdentity_) return RetentiveCode::kIdentity;

  // The variables that the loader registered: retentive entries with a defined variable, in id order.
  const int32_t entries = database.GetCount();
  auto restored = [&database](int32_t id) -> Variable* {
    if (database.GetNotRetentiveMark(id) != 0 || (database.GetFlags(id) & kRetentiveFlag) == 0) return nullptr;
    Variable* variable = database.GetVariableById(id);
    return variable != nullptr && variable->IsDefined() != 0 ? variable : nullptr;
  };
  uint32_t count = 0;
  for (int32_t id = 0; id < entries; ++id) {
    if (restored(id) != nullptr) ++count;
  }
  if (count != LoadWord(working_, kWordCount)) return RetentiveCode::kCount;

  // Every slot must lie inside the bytes that the image holds before anything is restored.
  uint32_t cursor = kRetentiveHeaderSize;
  uint32_t wordOffset = 0;
  uint32_t mask = 0;
  for (int32_t id = 0; id < entries; ++id) {
    const Variable* variable = restored(id);
    if (variable == nullptr) continue;
    if (!HasSlot(variable->GetType())) return RetentiveCode::kCount;
    if (!WalkFits(*variable, &cursor, &wordOffset, &mask, heldBytes_)) return RetentiveCode::kCount;
  }

  ForceTable* forces = &database.GetForceTable();
  cursor = kRetentiveHeaderSize;
  wordOffset = 0;
  mask = 0;
  for (int32_t id = 0; id < entries; ++id) {
    Variable* variable = restored(id);
    if (variable == nullptr) continue;
    variable->RestoreRetentive(working_, &cursor, &wordOffset, &mask, static_cast<uint32_t>(id), 0, forces);
  }
  return 0;
}

// ---- Lifecycle -------------------------------------------------------------------------------------------

void RetentiveStore::FreeDeferred() {
  while (deferred_ != nullptr) {
    DeferredNode* next = deferred_->next;
    delete deferred_;
    deferred_ = next;
  }
}

uint32_t RetentiveStore::GetDeferredCount() const {
  uint32_t n = 0;
  for (const DeferredNode* node = deferred_; node != nullptr; node = node->next) ++n;
  return n;
}

void RetentiveStore::Reset() {
  if (sram_ != nullptr && mappingKind_ == kMappingSram) platform::unmapSram();
  sram_ = nullptr;
  image_ = nullptr;
  delete[] working_;
  working_ = nullptr;
  imageSize_ = 0;
  nextOffset_ = kRetentiveHeaderSize;
  boolWordOffset_ = 0;
  boolMask_ = 0;
  sramSize_ = 0;
  runIdentity_ = 0;
  pendingRunIdentity_ = 0;
  saveCount_ = 0;
  pendingCount_ = 0;
  status_ = 0;
  sequence_ = 0;
  delete saveProgram_;
  saveProgram_ = nullptr;
  delete pendingProgram_;
  pendingProgram_ = nullptr;
  FreeDeferred();
  saveEnd_ = kRetentiveHeaderSize;
  pendingEnd_ = kRetentiveHeaderSize;
  pendingNext_ = kRetentiveHeaderSize;
  pendingBoolWord_ = 0;
  pendingBoolMask_ = 0;
  generation_ = 0;
  refusedNeeded_ = 0;
  refusedRoom_ = 0;
  heldBytes_ = 0;
}

void RetentiveStore::ResetPendingLayout() {
  pendingNext_ = kRetentiveHeaderSize;
  pendingBoolWord_ = 0;
  pendingBoolMask_ = 0;
  pendingRunIdentity_ = 0;
  pendingCount_ = 0;
  pendingEnd_ = kRetentiveHeaderSize;
  delete pendingProgram_;
  pendingProgram_ = nullptr;
}

void RetentiveStore::CommitPending() {
  runIdentity_ = pendingRunIdentity_;
  saveCount_ = pendingCount_;
  delete saveProgram_;
  saveProgram_ = pendingProgram_;
  pendingProgram_ = nullptr;
  saveEnd_ = pendingEnd_;
  nextOffset_ = pendingNext_;
  boolWordOffset_ = pendingBoolWord_;
  boolMask_ = pendingBoolMask_;
  FreeDeferred();
}

void RetentiveStore::SwitchToPendingLayout(uint32_t valid, uint32_t second, uint32_t forces) {
  CommitPending();
  if (!IsAvailable() || working_ == nullptr) return;
  AdvanceSequence();
  saveProgram_->Execute();
  StoreHeader(valid, second, forces);
  Commit(GetUsedBytes());
  ForgetCut();
}

}  // namespace control
