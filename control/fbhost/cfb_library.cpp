// Function-block libraries: loading and binding a library file, describing its instructions, and the
// guarded wrappers of its exports.
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "control/base/event_log.h"
#include "control/driverhost/io_driver.h"
#include "control/fbhost/cfb_library_list.h"
#include "ipc/wire/pstream.h"
#include "platform/module/guard.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace control {
namespace {

// The table of an instruction module is indexed by a 16-bit instruction index.
constexpr int32_t kMaxInstructions = 0x10000;

// The names of the exports as the host's messages give them.
const char16_t* ExportName(uint32_t ordinal) {
  // Ordinals without a case, the execute exports among them, give an empty string and not null, so
  // the result can go straight into a report.
  switch (ordinal) {
    case CFB_ORDINAL_GET_FEATURE_SET:
      return u"GetFeatureSet";
    case CFB_ORDINAL_GET_NUM_INSTRUCTIONS:
      return u"GetNumInstructions";
    case CFB_ORDINAL_SETUP_CALLBACKS:
      return u"SetupCallBacks";
    case CFB_ORDINAL_GET_CFB_VERSION:
      return u"GetCFBVersion";
    case CFB_ORDINAL_GET_INSTR_DETAIL:
      return u"GetInstrDetail";
    case CFB_ORDINAL_GET_PARAM_DETAIL:
      return u"GetParamDetail";
    case CFB_ORDINAL_IS_VALID:
      return u"isValid";
    case CFB_ORDINAL_GET_ERROR_STRING:
      return u"GetErrorString";
    case CFB_ORDINAL_VALIDITY_STATE:
      return u"ValidityState";
    case CFB_ORDINAL_INSTRUCTION_STATE:
      return u"InstructionState";
    case CFB_ORDINAL_REPLACE:
      return u"Replace";
    case CFB_ORDINAL_SET_PLATFORM:
      return u"SetPlatform";
    default:
      return u"";
  }
}

// The text starts with a space so that it can follow a library name: index 3 gives " (Id: 3)".
std::u16string InstructionName(int32_t index) { return platform::formatText(u" (Id: %d)", index); }

// A library name from the program names a file of the function-block folder: no folder part, no "..".
bool IsPlainFileName(std::u16string_view name) {
  if (name.empty()) return false;
  // The colon is refused along with the separators, as "C:PID.CFB" has no slash and still names a
  // place outside the folder.
  if (name.find_first_of(u"/\\:") != std::u16string_view::npos) return false;
  // A view can carry an embedded null, at which code working on c_str() stops: the name checked
  // and the name used would then differ.
  if (name.find(u'\0') != std::u16string_view::npos) return false;
  // The pair is refused anywhere in the name, so "A..B.CFB" fails as well.
  return name.find(u"..") == std::u16string_view::npos;
}

// The views need not be null-terminated, but the event log takes plain pointers. The three local
// strings supply the terminators and have to live until ReportEvent returns.
void ReportLoadText(uint32_t line, std::u16string_view library, std::u16string_view message) {
  const std::u16string name(library);
  const std::u16string text(message);
  const std::u16string site = EventLog::SiteText(kModuleCfbLoading, line);
  const char16_t* strings[] = {name.c_str(), text.c_str(), site.c_str()};
  ProcessEventLog().ReportEvent(EventLog::kTypeError, EventLog::kCategoryController, EventLog::kEventCfbLoad,
                                nullptr, 3, 0, strings, nullptr);
}

// Faulted libraries, kept loaded for the rest of the process.
void KeepFaultedModule(platform::Module module) {
  // Guards push_back, which may move the whole vector, against libraries destroyed on different
  // threads at the same time.
  static std::mutex mutex;
  // Never destroyed: not even the process's exit unloads them.
  static auto* kept = new std::vector<platform::Module>();
  std::lock_guard<std::mutex> hold(mutex);
  kept->push_back(std::move(module));
}

}  // namespace

// ---- CfbInstruction ----

CfbInstruction::CfbInstruction(int32_t index_, CfbLibrary* library_)
    : index(index_), library(library_), name(InstructionName(index_)) {}

// Asks the platform question first, then the sizes, then the parameters, since each answer is
// needed for the next step. A failure can leave the fields half filled; LoadInstruction then drops
// the object, so a later entry with the same index binds afresh.
bool CfbInstruction::Bind() {
  if (library->CheckPlatform(index) != 0) return false;

  // The library writes both texts into these stack buffers and they end with this call. Just the
  // three numbers of detail are kept, and event-log entries go on using the " (Id: n)" name.
  char16_t detailName[CFB_INSTR_NAME_SIZE] = {};
  char16_t detailDescription[CFB_INSTR_DESCRIPTION_SIZE] = {};
  InstrDetail detail{CFB_INSTR_DETAIL_SIZE, detailName, CFB_INSTR_NAME_SIZE, detailDescription,
                     CFB_INSTR_DESCRIPTION_SIZE, 0, 0, 0};
  if (library->CallGetInstrDetail(index, &detail) != 0) return false;
  // Negative sizes must stop here: parameterCount is cast to size_t below, where -1 would become
  // the largest possible count. Zero is valid and means an instruction without parameters.
  if (detail.parameterCount < 0 || detail.configSize < 0 || detail.stateSize < 0) {
    ProcessEventLog().ReportCfbInstruction(kModuleCfbBinding, __LINE__, library->GetName(), name, nullptr, 124,
                                           u"GetInstrDetail");
    return false;
  }
  parameterCount = detail.parameterCount;
  configSize = detail.configSize;
  stateSize = detail.stateSize;

  // A count of 0 still yields a non-null, empty array, so a null pointer here means that the
  // allocation failed.
  parameterDetails.reset(new (std::nothrow) ParamDetail[static_cast<size_t>(parameterCount)]);
  if (!parameterDetails) {
    library->GetErrorRecord().Set(kModuleCfbCalls, __LINE__, kErrorHeapAllocation);
    return false;
  }
  // Each entry points at the one parameterName buffer, so a name the library writes for one
  // parameter is overwritten by the next. The buffer is part of this object, which therefore must
  // not be copied or moved; the library's table holds it by pointer and keeps its address fixed.
  for (int32_t p = 0; p < parameterCount; ++p) {
    parameterDetails[p] =
        ParamDetail{CFB_PARAM_DETAIL_SIZE, CFB_DIRECTION_UNSET, parameterName, CFB_PARAM_NAME_SIZE, CFB_TYPE_NONE};
  }
  if (library->CallGetParamDetail(index, parameterCount, parameterDetails.get()) != 0) return false;

  // Execute exports are not covered by the feature mask that LoadSequence checks, so this lookup
  // is the one place where a missing one is noticed.
  execute = library->GetExecuteEntry(index);
  if (execute == nullptr) {
    ProcessEventLog().ReportCfbInstruction(kModuleCfbBinding, __LINE__, library->GetName(), name, nullptr, 122,
                                           u"Execute");
    return false;
  }
  return true;
}

// ---- CfbLibrary ----

CfbLibrary::CfbLibrary(int32_t platformId) : platformId_(platformId) {}

CfbLibrary::~CfbLibrary() = default;

CfbInstruction* CfbLibrary::GetInstruction(int32_t index) const {
  // The table is null until the last step of LoadSequence, so a library whose loading failed
  // arrives here without one. A valid index whose slot is still empty gives null too.
  if (!instructions_ || index < 0 || index >= instructionCount_) return nullptr;
  return instructions_[index].get();
}

// Checks version and index before anything of the instruction is touched, binds the instruction on
// its first use, then builds the call. The caller owns the returned call. On failure the stream
// stays where reading stopped, which may be in the middle of the entry.
CfbCall* CfbLibrary::LoadInstruction(ipstream& stream, uint16_t replaceFlag, uint16_t unitId) {
  error_.Clear();
  const uint32_t version = stream.ReadU32();
  const uint16_t index = stream.ReadU16();
  // One test covers both reads; it has to come before the values are compared, or a short stream
  // would be reported as a wrong version.
  if (!stream.good()) {
    error_.SetText(u"CFB entry ends before its instruction index", kModuleCfbCalls, __LINE__);
    return nullptr;
  }
  // The versions must be equal: an entry built for version 2 is refused by a library of version 3,
  // and the reverse.
  if (static_cast<int32_t>(version) != version_) {
    error_.Set(kModuleCfbCalls, __LINE__, 145, static_cast<int32_t>(version), version_);
    return nullptr;
  }
  // The index is unsigned, so the upper bound is enough. A library with 0 instructions refuses
  // every index here.
  if (index >= instructionCount_) {
    error_.Set(kModuleCfbCalls, __LINE__, 146, index, instructionCount_);
    return nullptr;
  }
  // All calls with the same index share one CfbInstruction. It enters the table after Bind has
  // succeeded, so a filled slot is always a usable instruction.
  if (!instructions_[index]) {
    auto instruction = std::make_unique<CfbInstruction>(index, this);
    if (!instruction->Bind()) {
      error_.Set(kModuleCfbCalls, __LINE__, 147, index);
      return nullptr;
    }
    instructions_[index] = std::move(instruction);
  }
  auto call = std::make_unique<CfbCall>(instructions_[index].get(), replaceFlag, unitId);
  // The constructor may already have set the call's record; the configuration is then left unread.
  if (!call->GetErrorRecord().IsSet()) call->ReadConfig(stream);
  if (call->GetErrorRecord().IsSet()) {
    // The record has to be copied before the return, which destroys the call together with its own
    // record.
    error_ = call->GetErrorRecord();
    return nullptr;
  }
  return call.release();
}

int32_t CfbLibrary::CheckPlatform(int32_t index) {
  // Without a SetPlatform export the library is not asked: platform id 6 gives 0, any other id
  // gives 1, and Bind then refuses the instruction.
  if (setPlatform_ == nullptr) return platformId_ == 6 ? 0 : 1;
  if (IsFaulted()) return -1;
  int32_t result = -1;
  const platform::GuardResult guard = platform::guarded([&] { result = setPlatform_(index, platformId_); });
  // A fault is logged here as a load failure. A plain nonzero answer is not logged; it reaches the
  // program as error 147 through Bind and LoadInstruction.
  if (!guard.ok) {
    ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, __LINE__, name_, 137, guard.code);
    faulted_ = 1;
    return -1;
  }
  return result;
}

void CfbLibrary::ReportFault(int32_t index, uint32_t line, uint32_t resource, uint32_t code,
                             const std::string& what) {
  // The mark is set before the report is put together, so wrappers on other threads can refuse the
  // library while the entry is still being written.
  faulted_ = 1;
  const std::u16string detail = platform::fromUtf8(what);
  ProcessEventLog().ReportCfbInstruction(kModuleCfbCalls, line, name_, InstructionName(index), detail.c_str(),
                                         resource, code);
}

// The pattern of the wrappers below: refuse a faulted library, start from -1, run the export in
// the guard, and log either the fault or a nonzero result. A -1 may also be the library's own
// answer; IsFaulted tells the two apart.
int32_t CfbLibrary::CallGetInstrDetail(int32_t index, InstrDetail* detail) {
  if (IsFaulted()) return -1;
  int32_t result = -1;
  const platform::GuardResult guard = platform::guarded([&] { result = getInstrDetail_(index, detail); });
  if (!guard.ok) {
    ReportFault(index, __LINE__, 134, guard.code, guard.text);
    return -1;
  }
  if (result != 0) {
    ProcessEventLog().ReportCfbInstruction(kModuleCfbCalls, __LINE__, name_, InstructionName(index), nullptr, 124,
                                           u"GetInstrDetail");
  }
  return result;
}

// The array must have at least count entries, since the library gets nothing but the pointer and
// the count. Bind passes the count that GetInstrDetail gave.
int32_t CfbLibrary::CallGetParamDetail(int32_t index, int32_t count, ParamDetail* details) {
  if (IsFaulted()) return -1;
  int32_t result = -1;
  const platform::GuardResult guard = platform::guarded([&] { result = getParamDetail_(index, count, details); });
  if (!guard.ok) {
    ReportFault(index, __LINE__, 135, guard.code, guard.text);
    return -1;
  }
  if (result != 0) {
    ProcessEventLog().ReportCfbInstruction(kModuleCfbCalls, __LINE__, name_, InstructionName(index), nullptr, 124,
                                           u"GetParamDetail");
  }
  return result;
}

// A nonzero result is returned without a log entry, because the callers below are already
// reporting another failure and then go on with an empty text.
int32_t CfbLibrary::CallGetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t capacity) {
  if (IsFaulted()) return -1;
  int32_t result = -1;
  const platform::GuardResult guard =
      platform::guarded([&] { result = getErrorString_(index, code, buffer, capacity); });
  if (!guard.ok) {
    ReportFault(index, __LINE__, 133, guard.code, guard.text);
    return -1;
  }
  return result;
}

int32_t CfbLibrary::CallInstructionState(int32_t index, int32_t phase, CfbOperands* operands) {
  // A missing export gives -1 as well, the same as a fault; HasInstructionState tells a caller
  // beforehand whether there is anything to call.
  if (IsFaulted() || instructionState_ == nullptr) return -1;
  int32_t result = -1;
  const platform::GuardResult guard =
      platform::guarded([&] { result = instructionState_(index, phase, operands); });
  if (!guard.ok) {
    ReportFault(index, __LINE__, 131, guard.code, guard.text);
    return -1;
  }
  if (result != 0) {
    char16_t text[CFB_ERROR_TEXT_SIZE] = {};
    // A failed lookup may leave half a text behind, so it is blanked. If the lookup itself faults,
    // the library is marked faulted and entry 133 comes before this one; the original result is
    // still returned.
    if (CallGetErrorString(index, result, text, CFB_ERROR_TEXT_SIZE) != 0) text[0] = 0;
    // Terminates the text even when the library filled the whole buffer.
    text[CFB_ERROR_TEXT_SIZE - 1] = 0;
    ProcessEventLog().ReportCfbInstruction(kModuleCfbCalls, __LINE__, name_, InstructionName(index), text, 129,
                                           phase, result);
  }
  return result;
}

int32_t CfbLibrary::CallReplace(int32_t index, CfbOperands* receiving, CfbOperands* previous) {
  if (IsFaulted() || replace_ == nullptr) return -1;
  int32_t result = -1;
  const platform::GuardResult guard = platform::guarded([&] { result = replace_(index, receiving, previous); });
  if (!guard.ok) {
    ReportFault(index, __LINE__, 132, guard.code, guard.text);
    return -1;
  }
  // The text is fetched as in CallInstructionState, with the same two precautions; the entry has
  // no phase to give.
  if (result != 0) {
    char16_t text[CFB_ERROR_TEXT_SIZE] = {};
    if (CallGetErrorString(index, result, text, CFB_ERROR_TEXT_SIZE) != 0) text[0] = 0;
    text[CFB_ERROR_TEXT_SIZE - 1] = 0;
    ProcessEventLog().ReportCfbInstruction(kModuleCfbCalls, __LINE__, name_, InstructionName(index), text, 130,
                                           result);
  }
  return result;
}

// ---- CfbModuleLibrary ----

CfbModuleLibrary::CfbModuleLibrary(int32_t platformId, std::filesystem::path folder)
    : CfbLibrary(platformId), folder_(std::move(folder)) {}

CfbModuleLibrary::~CfbModuleLibrary() {
  // The instructions hold execute pointers into the module, so they go before the file does. Left
  // to the base class they would be deleted only after module_.
  instructions_.reset();
  if (IsFaulted() && module_.loaded()) {
    // Code of a faulted library may have been abandoned holding its own locks, which its unload code
    // could wait for: the file stays mapped until the process ends.
    KeepFaultedModule(std::move(module_));
    return;
  }
  module_.free();
}

CfbExecuteFn CfbModuleLibrary::GetExecuteEntry(int32_t index) {
  // A negative index would wrap to another export: with the base of 132, index -1 gives ordinal
  // 131. The upper bound is checked in LoadInstruction.
  if (!module_.loaded() || index < 0) return nullptr;
  return module_.findOrdinal<CfbExecuteFn>(CFB_ORDINAL_EXECUTE_BASE + static_cast<uint32_t>(index));
}

// The line comes from the caller, so the log entry shows which step faulted. Setting faulted_ also
// keeps Load from unloading the file afterwards.
template <class F>
bool CfbModuleLibrary::GuardedStep(uint32_t line, F&& step) {
  const platform::GuardResult guard = platform::guarded(step);
  if (guard.ok) return true;
  faulted_ = 1;
  ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, line, name_, 137, guard.code);
  return false;
}

int32_t CfbModuleLibrary::Load(std::u16string_view name) {
  // The name is stored before it is checked: LoadEntry lists a failed library too, and Find has to
  // recognize it by this name.
  name_ = std::u16string(name);
  fileName_ = name_;
  error_.Clear();
  const size_t dot = name.rfind(u'.');
  // The limit counts the terminator, so 259 characters are the most that pass. A dot at position 0
  // means an empty stem, as when the program's entry name is empty and ".CFB" arrives here.
  if (name.size() >= kNameSize || dot == 0 || dot == std::u16string_view::npos || !IsPlainFileName(name)) {
    ReportLoadText(__LINE__, name_,
                   platform::formatText(u"CFB library name is not a file name of the function-block folder: \"%s\".",
                                        name_));
    return 0;
  }

  // "<stem>_VEZEV.DUVO", then "<stem>.CFB".
  const std::u16string stem = name_.substr(0, dot);
  // The order sets the precedence: the second file is tried when the first does not load. The stem
  // ends at the last dot, so "A.B.CFB" keeps "A.B".
  const std::u16string candidates[] = {stem + u"_VEZEV.DUVO", stem + u".CFB"};
  for (const std::u16string& candidate : candidates) {
    // Set before the attempt, so that after two failures the report below names the last path
    // tried.
    fileName_ = platform::fromUtf8((folder_ / platform::toUtf8(candidate)).string());
    std::string error;
    module_ = platform::Module::load(std::u16string_view(candidate), folder_, &error);
    if (module_.loaded()) {
      fileName_ = platform::fromUtf8(module_.file().string());
      break;
    }
  }
  if (!module_.loaded()) {
    ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, __LINE__, name_, 139, fileName_);
    return 0;
  }
  if (!LoadSequence()) {
    // With loaded_ still 0, LoadEntry refuses the library. The file is unloaded at once unless a
    // step faulted; then it stays mapped and the destructor hands it to KeepFaultedModule.
    instructionCount_ = 0;
    if (!IsFaulted()) module_.free();
    return 0;
  }
  loaded_ = 1;
  return 1;
}

// Fetches the feature mask first, as each later lookup is checked against it, then calls the
// count, callback and version exports in turn and binds the rest without calling them. Any false
// ends the load.
bool CfbModuleLibrary::LoadSequence() {
  // This export cannot be checked against the mask, since it is the one that supplies it.
  auto getFeatureSet = module_.findOrdinal<CfbGetFeatureSetFn>(CFB_ORDINAL_GET_FEATURE_SET);
  if (getFeatureSet == nullptr) {
    ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, __LINE__, name_, 120);
    return false;
  }
  uint32_t features = 0;
  if (!GuardedStep(__LINE__, [&] { features = getFeatureSet(); })) return false;

  // The mandatory exports, each announced and present; the first three are called as they are bound.
  auto bind = [&](uint32_t ordinal, uint32_t resource, void** slot) {
    *slot = nullptr;
    // An export that is present but not announced is refused just like one that is announced but
    // absent, with the same resource text.
    if ((features & CFB_FEATURE_BIT(ordinal)) == 0) {
      ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, __LINE__, name_, resource, ExportName(ordinal));
      return false;
    }
    *slot = module_.symbolByOrdinal(ordinal);
    if (*slot == nullptr) {
      ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, __LINE__, name_, resource, ExportName(ordinal));
      return false;
    }
    return true;
  };
  CfbGetNumInstructionsFn getNumInstructions = nullptr;
  CfbSetupCallbacksFn setupCallbacks = nullptr;
  CfbGetCFBVersionFn getCfbVersion = nullptr;

  if (!bind(CFB_ORDINAL_GET_NUM_INSTRUCTIONS, 122, reinterpret_cast<void**>(&getNumInstructions))) return false;
  int32_t count = 0;
  if (!GuardedStep(__LINE__, [&] { count = getNumInstructions(); })) return false;
  // A negative count leaves no instruction to call; indexes are 16-bit.
  instructionCount_ = count < 0 ? 0 : (count > kMaxInstructions ? kMaxInstructions : count);

  if (!bind(CFB_ORDINAL_SETUP_CALLBACKS, 122, reinterpret_cast<void**>(&setupCallbacks))) return false;
  // Value-initialized, so entries that the fill function does not set are null and not random.
  RuntimeCallbacks callbacks{};
  FillFunctionBlockCallbacks(&callbacks);
  if (!GuardedStep(__LINE__, [&] { setupCallbacks(&callbacks, CFB_DM_SIGNATURE); })) return false;

  if (!bind(CFB_ORDINAL_GET_CFB_VERSION, 122, reinterpret_cast<void**>(&getCfbVersion))) return false;
  uint32_t signature = 0;
  // The signature is checked right here, while version_ is just stored: each program entry is
  // compared with it in LoadInstruction.
  if (!GuardedStep(__LINE__, [&] { version_ = getCfbVersion(&signature); })) return false;
  if (signature != CFB_DM_SIGNATURE) {
    ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, __LINE__, name_, 123, static_cast<int32_t>(signature));
    return false;
  }

  if (!bind(CFB_ORDINAL_GET_INSTR_DETAIL, 122, reinterpret_cast<void**>(&getInstrDetail_))) return false;
  if (!bind(CFB_ORDINAL_GET_PARAM_DETAIL, 122, reinterpret_cast<void**>(&getParamDetail_))) return false;
  if (!bind(CFB_ORDINAL_IS_VALID, 122, reinterpret_cast<void**>(&isValid_))) return false;
  if (!bind(CFB_ORDINAL_GET_ERROR_STRING, 122, reinterpret_cast<void**>(&getErrorString_))) return false;

  setPlatform_ = nullptr;
  // Unlike the optional exports below, SetPlatform may be announced and yet absent without failing
  // the load; CheckPlatform then goes by the platform id alone.
  if ((features & CFB_FEATURE_BIT(CFB_ORDINAL_SET_PLATFORM)) != 0) {
    setPlatform_ = module_.findOrdinal<CfbSetPlatformFn>(CFB_ORDINAL_SET_PLATFORM);
  }

  // The optional exports: bound when announced, and then they must be there.
  struct Optional {
    uint32_t ordinal;
    void** slot;
  };
  const Optional optional[] = {
      {CFB_ORDINAL_VALIDITY_STATE, reinterpret_cast<void**>(&validityState_)},
      {CFB_ORDINAL_INSTRUCTION_STATE, reinterpret_cast<void**>(&instructionState_)},
      {CFB_ORDINAL_REPLACE, reinterpret_cast<void**>(&replace_)},
  };
  for (const Optional& entry : optional) {
    *entry.slot = nullptr;
    // An export that is not announced leaves its slot null, which HasInstructionState and
    // HasReplace report as not available.
    if ((features & CFB_FEATURE_BIT(entry.ordinal)) == 0) continue;
    if (!bind(entry.ordinal, 121, entry.slot)) return false;
  }

  // The slots start out null, meaning not yet bound, and LoadInstruction fills them on demand. A
  // count of 0 gives an empty but non-null array and so does not count as a failed allocation.
  instructions_.reset(new (std::nothrow) std::unique_ptr<CfbInstruction>[static_cast<size_t>(instructionCount_)]);
  if (!instructions_) {
    error_.Set(kModuleCfbCalls, __LINE__, kErrorHeapAllocation);
    ProcessEventLog().ReportCfbLoad(kModuleCfbLoading, __LINE__, name_, 120);
    return false;
  }
  return true;
}

}  // namespace control
