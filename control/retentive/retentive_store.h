// The retentive store: the image of the retentive variables in battery-backed SRAM.
//
// The store maps the panel's SRAM, lays the retentive variables out in it (a 32-byte header, then one
// slot per variable in registration order), copies their values into it at the end of every scan with a
// compiled copy program, checks the image's header and restores the values when the program is loaded
// again. The controller decides when the image is valid and when it is cleared.
//
// Image header (eight little-endian 32-bit words at offset 0):
//   0 magic 0x515A   1 run identity   2 version 3   3 save count   4 valid flag   5 second flag
//   6 forces-enabled flag at the last save   7 sequence number of the last save
// Slots from offset 32: Bool 2 bits in a shared 32-bit Bool word (value bit = mask, forced bit = mask x 2,
// masks 1, 4, ... 0x40000000); DInt 4 bytes; DReal 8; Bool array ((n - 1) / 16 + 1) x 4; DInt array
// n x 4; DReal array n x 8; Timer and Counter 12; DateTime 28; Time 20; SFC step 24; String its maximum
// length rounded up to a multiple of 4. Structures are refused. A slot that would pass the end of the
// image is refused at registration, and a restore checks every slot against the image before it reads.
// The restore walks the entries that the loader registers: retentive flag set, defined variable.
//
// Crash consistency. The image lives in the first half of the SRAM; the second half holds a commit
// journal. Every change of the image is made in a private working copy of the image and then committed:
// the used bytes go into the journal with a CRC-32 and a new generation number, then into the image, and
// last the journal records that generation as applied. Open replays a journal whose CRC matches and
// whose generation is not marked applied (a process that died between the two copies), so the image
// always holds one complete save. Otherwise Open leaves the image as it finds it.
//
// A cut SRAM. The platform pads an SRAM file that it finds shorter than the SRAM with zeros. When that
// cut the image, Open records in the journal's header how many image bytes the file held; a slot past
// them holds no saved value, so that CheckImageLength and Restore refuse a layout that reaches past
// them. The mark stays, through later opens, until a save has written every slot or the image was
// cleared.
//
// Threads: the controller's thread only (open, registration and restore while loading, SaveScan inside
// the scan with the value lock held, the header operations at state changes); the IPC server reaches it
// through deferred registration under the value lock, the run-mode store's reload thread through the
// pending layout. SaveScan allocates nothing and makes no system call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"

namespace control {

class CopyProgram;
class Variable;

// Status codes of the store (the texts are the runtime's string resources of the same numbers).
namespace RetentiveCode {
inline constexpr int32_t kInternal = 800;        // no SRAM, mapping or copy program failed
inline constexpr int32_t kIntegrity = 817;       // the memory test failed
inline constexpr int32_t kDisabled = 850;        // the store is not open
inline constexpr int32_t kHeader = 851;          // wrong magic
inline constexpr int32_t kVersion = 852;         // wrong header version
inline constexpr int32_t kIdentityEither = 853;  // neither the run identity nor the second identity
inline constexpr int32_t kIdentity = 854;        // another run file's image
inline constexpr int32_t kCount = 855;           // another number of variables, or a layout that does not fit
inline constexpr int32_t kAccess = 860;          // the SRAM did not keep the last save's sequence number
}  // namespace RetentiveCode

// The text of a status code; null for any other code.
const char16_t* RetentiveStatusText(int32_t code);

// Results of RetentiveStore::AddVariable.
namespace RetentiveAdd {
inline constexpr int kAdded = 0;        // placed and registered (or not retentive: ignored)
inline constexpr int kRefusedType = 1;  // a type without a slot (structure, invalid type)
inline constexpr int kNoRoom = 2;       // the slot would pass the end of the usable image
}  // namespace RetentiveAdd

inline constexpr uint32_t kRetentiveMagic = 0x515A;
inline constexpr uint32_t kRetentiveVersion = 3;
inline constexpr uint32_t kRetentiveHeaderSize = 32;
// Bytes at the start of the journal half that describe the journal.
inline constexpr uint32_t kRetentiveJournalHeaderSize = 32;

class RetentiveStore final : public DatabaseComponent, public RetentiveRegistrar {
 public:
  // The store's state word.
  static constexpr uint32_t kStateClosed = 0;
  static constexpr uint32_t kStateOpen = 2;
  // The mapping kind of an SRAM mapping (Reset unmaps only that kind).
  static constexpr uint32_t kMappingSram = 3;

  // Points of a commit at which the test hook is called, in order.
  enum class CommitStep : int {
    kJournalHalfWritten = 1,  // half of the bytes are in the journal
    kJournalWritten = 2,      // the journal is complete and names its new generation
    kImageHalfCopied = 3,     // half of the bytes are in the image
    kImageCopied = 4,         // the image is complete; the journal is not yet marked applied
  };
  using CommitHook = void (*)(CommitStep step, void* context);

  RetentiveStore();
  // Reset (unmaps the SRAM).
  ~RetentiveStore() override;
  RetentiveStore(const RetentiveStore&) = delete;
  RetentiveStore& operator=(const RetentiveStore&) = delete;

  // ---- Opening -------------------------------------------------------------------------------------
  // Reset, then maps the SRAM, replays an unfinished commit, tests the memory and creates the save
  // program: 0, 800 (no SRAM, mapping or program failed; the store stays closed) or 817 (the memory test
  // failed; the store stays in state 2 without an image).
  int32_t Open();
  // For a run-mode store: 850 when closed, the status when it is neither 0 nor 860, 800 without an image,
  // else a new pending program (800 when that fails) and 0.
  int32_t ReopenForReload();
  // State 2, image mapped and save program present.
  bool IsAvailable() const override;
  // The same with the pending program.
  bool IsReloadAvailable() const override;
  // Whether the panel has SRAM at all.
  static bool PanelHasSram();

  // ---- Registration ------------------------------------------------------------------------------
  // Places the variable at the next offset and registers it with the save program (program 0), the
  // pending program (1), or, deferred, in the list of variables saved one by one. RetentiveAdd results.
  int AddVariable(const SymbolRecord& record, Variable* variable, int program, int deferred) override;
  // After a kNoRoom refusal: the bytes the slot needed and the bytes that were left.
  bool DescribeRefusal(uint32_t* needed, uint32_t* room) const override;
  // Compile the save program or the pending program; the low 16 bits are non-zero on success.
  uint32_t CompileSave() override;
  uint32_t CompileRestore();
  uint32_t CompilePending() override { return CompileRestore(); }

  // ---- Running ---------------------------------------------------------------------------------------
  // The end-of-scan save: sequence check, save program, deferred variables, header words 3, 6 and 7.
  void SaveScan(uint32_t forcesEnabled);
  // All eight header words.
  void WriteHeader(uint32_t valid, uint32_t second, uint32_t forces);
  // Header word 4 alone (as 0 or 1).
  void SetValidFlag(uint32_t valid);
  // Fills the whole image with zeros.
  void ClearImage();

  // ---- Loading -----------------------------------------------------------------------------------
  // 850 when closed; 0 without an image; 851, 852, 854 or 853 for a header that does not fit; else 0 and
  // header words 4, 5 and 6 in the outputs (any output may be null).
  int32_t CheckHeader(uint32_t secondIdentity, uint32_t* valid, uint32_t* second, uint32_t* forces);
  // After registration: 855 when the save layout reaches past the image bytes that a cut SRAM file
  // held (`held`, may be null, gets them), else 0.
  int32_t CheckImageLength(uint32_t* held) const;
  // Restores every retentive variable of the table from the image: 850, 0 without an image, 851, 852,
  // 854, 855 (another count, or a slot that would pass the end of the image or of the bytes that a cut
  // SRAM file held), else 0.
  int32_t Restore(VariableDatabase& database);
  // The loader's note that the retained values are not restored.
  void SetClearFlag(bool clear) { clearFlag_ = clear; }
  bool GetClearFlag() const { return clearFlag_; }

  // ---- Lifecycle ---------------------------------------------------------------------------------
  // Unmaps the image, zeroes the layout, identities, counts, status and sequence, deletes both programs
  // and frees the deferred list. The state stays as it was.
  void Reset() override;
  void FreeDeferred();
  // For a run-mode store reload: the pending layout starts again at offset 32 (no Bool word), pending
  // identity and count 0, pending program deleted. The save layout is not touched.
  void ResetPendingLayout();
  void SetPendingRunIdentity(uint32_t identity) { pendingRunIdentity_ = identity; }
  // The switch to the reloaded program: the pending identity and count become the run identity and the
  // save count, the pending program becomes the save program, the deferred list is freed.
  void CommitPending();
  // The whole switch of a run-mode store: CommitPending, then the new layout's first save and the header
  // that names it (all eight words: the pending identity and count, `valid`, `second`, `forces`) in one
  // commit, so that a crash at any point leaves the old layout with the old header or the new layout
  // with the new one. Without an image only CommitPending happens.
  void SwitchToPendingLayout(uint32_t valid, uint32_t second, uint32_t forces);

  uint16_t GetStatus() const { return status_; }
  void SetStatus(uint16_t status) { status_ = status; }
  void SetRunIdentity(uint32_t identity) { runIdentity_ = identity; }
  uint32_t GetRunIdentity() const { return runIdentity_; }

  // ---- Inspection (diagnostics and tests) --------------------------------------------------------
  uint32_t GetState() const { return state_; }
  // The layout of the save program (and of deferred variables): the next offset, the current Bool word
  // and the mask of the last Bool placed in it.
  uint32_t GetNextOffset() const { return nextOffset_; }
  uint32_t GetBoolWordOffset() const { return boolWordOffset_; }
  uint32_t GetBoolMask() const { return boolMask_; }
  // The next offset of the pending program's layout.
  uint32_t GetPendingNextOffset() const { return pendingNext_; }
  uint32_t GetSaveCount() const { return saveCount_; }
  uint32_t GetPendingCount() const { return pendingCount_; }
  uint32_t GetPendingRunIdentity() const { return pendingRunIdentity_; }
  uint32_t GetSequence() const { return sequence_; }
  // The SRAM size in bytes (0 when not mapped).
  uint32_t GetSramSize() const { return sramSize_; }
  // The mapped image (null when not mapped) and its usable size: the bytes that slots may occupy.
  const uint8_t* GetImage() const { return image_; }
  uint32_t GetImageSize() const { return imageSize_; }
  // Bytes that a commit copies: the end of the save layout (at least the header).
  uint32_t GetUsedBytes() const;
  // The image bytes that hold saved content: the image size, or fewer after the SRAM file was found
  // cut and no save has written the image since.
  uint32_t GetHeldBytes() const { return heldBytes_; }
  // The working copy that the programs write into.
  const uint8_t* GetWorkingImage() const { return working_; }
  // Number of nodes in the deferred list.
  uint32_t GetDeferredCount() const;
  // The commit's test hook: called at each CommitStep with the context (null: none).
  void SetCommitHook(CommitHook hook, void* context) {
    commitHook_ = hook;
    commitHookContext_ = context;
  }
  // Tests: the memory test of the following Opens finds that the SRAM byte at this offset does not keep
  // what is written to it (UINT32_MAX: none).
  void SetFaultyByteForTest(uint32_t offset) { faultyByte_ = offset; }

 private:
  struct DeferredNode;

  // The slot's size for the record at the current layout; 0 for a refused type. For a Bool, whether it
  // starts a new word.
  bool PlaceSlot(const SymbolRecord& record, uint32_t* offset, uint32_t* size, uint32_t* mask);
  // The sequence number of the next save: one more when the image still holds the last one, else the
  // status 860.
  void AdvanceSequence();
  // All eight header words into the working copy.
  void StoreHeader(uint32_t valid, uint32_t second, uint32_t forces);
  // Copies [0, length) of the working copy into the image through the journal.
  void Commit(uint32_t length);
  // Replays an unfinished commit found at Open, or starts the journal (`kept`: the bytes that the SRAM
  // file held when it was mapped).
  void ReplayJournal(uint32_t kept);
  // The image is whole again (saved or cleared): the journal's mark of a cut SRAM goes.
  void ForgetCut();
  // The byte test of the whole SRAM; false at the first byte that does not keep its value.
  bool TestMemory();
  void Notify(CommitStep step) {
    if (commitHook_ != nullptr) commitHook_(step, commitHookContext_);
  }

  uint32_t nextOffset_ = kRetentiveHeaderSize;
  uint32_t boolWordOffset_ = 0;
  uint32_t boolMask_ = 0;
  uint32_t sramSize_ = 0;
  uint32_t runIdentity_ = 0;
  uint32_t pendingRunIdentity_ = 0;
  uint32_t saveCount_ = 0;
  uint32_t pendingCount_ = 0;
  uint8_t* image_ = nullptr;
  DeferredNode* deferred_ = nullptr;
  uint32_t mappingKind_ = 0;
  uint16_t status_ = 0;
  uint32_t sequence_ = 0;
  CopyProgram* saveProgram_ = nullptr;
  CopyProgram* pendingProgram_ = nullptr;
  uint32_t state_ = kStateClosed;

  // Beyond the image: the mapped SRAM, the usable image size, the working copy, the ends of the save
  // and pending layouts, the pending layout's cursor (the save layout goes on for variables added while
  // a reload is built or after it failed), the journal's generation, the last refusal.
  uint8_t* sram_ = nullptr;
  uint32_t imageSize_ = 0;
  uint8_t* working_ = nullptr;
  uint32_t saveEnd_ = kRetentiveHeaderSize;
  uint32_t pendingEnd_ = kRetentiveHeaderSize;
  uint32_t pendingNext_ = kRetentiveHeaderSize;
  uint32_t pendingBoolWord_ = 0;
  uint32_t pendingBoolMask_ = 0;
  uint32_t generation_ = 0;
  uint32_t refusedNeeded_ = 0;
  uint32_t refusedRoom_ = 0;
  uint32_t heldBytes_ = 0;
  bool clearFlag_ = false;
  CommitHook commitHook_ = nullptr;
  void* commitHookContext_ = nullptr;
  uint32_t faultyByte_ = UINT32_MAX;
};

}  // namespace control
