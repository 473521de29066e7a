// The program readers.
#include "control/logic/compiler/program_reader.h"

#include "control/base/heaps.h"
#include "control/logic/compiler/il_block.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/rung_builder.h"
#include "control/logic/label_table.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

// Turns a ladder section or an instruction-list image into linked code held by a logic context.
// Both paths check the start token and version, read the counts, then read, check and append one
// block at a time, and resolve the entries only after the end token has matched. Load and reload
// share one routine per format, with a flag choosing the error sites and the few steps that
// differ. Nothing is returned, so callers must look at the context's error record; the compiler's
// own record is cleared before each block and consulted after it.
UTString& ProgramName() {
  static UTString name;
  return name;
}

// Failure sites of the ladder section (first load, reload).
struct LadderSites {
  uint32_t streamBefore, start, version, streamRung, construct, end, heap;
};
constexpr LadderSites kLadderLoad{550, 557, 566, 587, 613, 627, 0};
constexpr LadderSites kLadderReload{695, 702, 711, 729, 755, 768, 737};

struct IlSites {
  uint32_t streamBefore, start, version, streamBlock, end;
};
constexpr IlSites kIlLoad{371, 379, 388, 404, 438};
constexpr IlSites kIlReload{504, 512, 521, 537, 571};


LabelTable* CurrentLabels() {
  ProgramStoreHost* host = GetProgramStoreHost();
  return host != nullptr ? host->GetLabelTable() : nullptr;
}

void ReadLadder(LightLogicContext& context, ipstream& stream, bool reload) {
  CompileLock lock;
  const LadderSites& site = reload ? kLadderReload : kLadderLoad;
  ErrorRecord& error = context.GetErrorRecord();
  error.Clear();
  if (!stream.good()) {
    error.Set(kModuleLinker, site.streamBefore, ProgramError::kStream);
    return;
  }
  if (stream.ReadU16() != kLadderSectionStart) {
    error.Set(kModuleLinker, site.start, ProgramError::kNoStart);
    return;
  }
  const uint16_t version = stream.ReadU16();
  if (version < kLadderSectionVersion) {
    error.Set(kModuleLinker, site.version, ProgramError::kVersion, version);
    return;
  }
  stream.ReadUTString(ProgramName());
  const uint16_t rungCount = stream.ReadU16();
  const uint16_t cellCount = stream.ReadU16();
  if (!stream.good()) {
    error.Set(kModuleLinker, site.streamRung, ProgramError::kStream);
    return;
  }
  if (!reload && !CreateCellArena(cellCount)) {
    error = CompilerError();
    return;
  }
  for (uint32_t n = 0; n < rungCount; ++n) {
    if (!stream.good()) {
      error.Set(kModuleLinker, site.streamRung, ProgramError::kStream);
      return;
    }
    // The compiler's record is shared by all rungs, so an error left in it would make the check
    // after ReadRung reject a good rung.
    CompilerError().Clear();
    auto* rung = new CodeBlock();
    if (rung == nullptr || rung->Code() == nullptr) {
      delete rung;
      // A first load prefers the error found in the compiler's record; a reload always reports its
      // own site with the heap code.
      if (reload || !CompilerError().IsSet()) {
        error.Set(kModuleLinker, site.heap, kErrorHeapAllocation);
      } else {
        error = CompilerError();
      }
      return;
    }
    ErrorRecord result = ReadRung(rung, stream, 0, nullptr);
    if (result.IsSet() || CompilerError().IsSet()) {
      // A rung can fail through the returned record or through the compiler's record. The returned
      // one wins when both are set.
      error = result.IsSet() ? result : CompilerError();
      // The rung is not in the context yet, so it has to be disposed of here, its call instances
      // first while the rung still exists.
      ReleaseCallInstances(rung, false);
      delete rung;
      return;
    }
    // Appending comes before constructing, so a rung whose construct fails already belongs to the
    // context and must not be deleted here.
    AppendRung(context, rung);
    const int32_t constructed = ConstructCalls(rung);
    if (constructed != 0) {
      error.Set(kModuleLinker, site.construct, ProgramError::kConstructFailed, constructed);
      return;
    }
    // Moves on with each rung, so after the loop it is the link address of the last one. With a
    // rung count of 0 it is left untouched.
    context.endAddress = GetLinkAddress(rung);
  }
  if (stream.ReadU16() != kLadderSectionEnd) {
    error.Set(kModuleLinker, site.end, ProgramError::kNoEnd);
    return;
  }
  // Sent only once the end token has matched, so a section that is cut short returns before this
  // notification.
  NotifyUdfbCalls(InstanceState::kConstruct);
  LabelTable* labels = CurrentLabels();
  if (labels == nullptr) {
    error.Set(kModuleLinker, site.end, ProgramError::kNoEnd);
    return;
  }
  ResolveLightEntries(context, *labels, reload);
}

void ReadIl(LogicContext& context, const uint8_t* image, size_t size, bool reload) {
  CompileLock lock;
  const IlSites& site = reload ? kIlReload : kIlLoad;
  ErrorRecord& error = context.GetErrorRecord();
  // Emptying comes before the null test, so a project without an image ends up with no old blocks
  // and no error.
  context.DeleteBlocks();
  error.Clear();
  if (image == nullptr) return;
  MemStreamBuf buffer(image, size);
  ipstream stream(&buffer);
  if (!stream.good()) {
    error.Set(kModuleProgramBuilder, site.streamBefore, ProgramError::kStream);
    return;
  }
  if (stream.ReadU16() != kIlImageStart) {
    error.Set(kModuleProgramBuilder, site.start, ProgramError::kIlNoStart);
    return;
  }
  const uint16_t version = stream.ReadU16();
  // Only version 1 passes here, unlike the ladder section, where any version from 5 up is
  // accepted.
  if (version != kIlImageVersion) {
    error.Set(kModuleProgramBuilder, site.version, ProgramError::kVersion, version);
    return;
  }
  const uint16_t ilLabels = stream.ReadU16();
  const uint16_t blocks = stream.ReadU16();
  LabelTable* labels = CurrentLabels();
  if (labels == nullptr) {
    error.Set(kModuleProgramBuilder, site.start, ProgramError::kIlNoStart);
    return;
  }
  if (!labels->ResizeIlLabels(ilLabels)) {
    error = labels->GetErrorRecord();
    return;
  }
  for (uint32_t n = 0; n < blocks; ++n) {
    if (!stream.good()) {
      error.Set(kModuleProgramBuilder, site.streamBlock, ProgramError::kStream);
      return;
    }
    CompilerError().Clear();
    auto* block = new IlBlock();
    if (block == nullptr || block->Code() == nullptr) {
      delete block;
      if (CompilerError().IsSet()) {
        error = CompilerError();
      } else {
        error.Set(kModuleProgramBuilder, site.streamBlock, kErrorHeapAllocation);
      }
      return;
    }
    block->SetLogicContext(&context);
    ErrorRecord result = reload ? ReadIlBlockIncoming(block, stream) : ReadIlBlock(block, stream);
    if (result.IsSet() || CompilerError().IsSet()) {
      error = result.IsSet() ? result : CompilerError();
      delete block;
      return;
    }
    // Tested before AddBlock, while the count is still 0, so the entry is the first block's code
    // and later blocks leave it alone.
    if (context.BlockCount() == 0) context.firstScanEntry = block->Code();
    context.AddBlock(block);
    context.endAddress = block->GetEndAddress();
  }
  if (stream.ReadU16() != kIlImageEnd) {
    error.Set(kModuleProgramBuilder, site.end, ProgramError::kNoEnd);
    return;
  }
  ResolveIlEntries(context, *labels, reload);
}

}  // namespace

void LoadProgram(LightLogicContext& context, ipstream& stream) { ReadLadder(context, stream, false); }
void ReloadProgram(LightLogicContext& context, ipstream& stream) { ReadLadder(context, stream, true); }

void LoadIlImage(LogicContext& context, const uint8_t* image, size_t size) { ReadIl(context, image, size, false); }
void ReloadIlImage(LogicContext& context, const uint8_t* image, size_t size) {
  ReadIl(context, image, size, true);
}

const UTString& GetProgramName() { return ProgramName(); }

}  // namespace control
