// The function-block plug-in host: the libraries a control program uses, the instructions of them it calls
// and one call object per call site.
//
//   control::CfbLibraryList libraries;                  // held for the life of the program
//   libraries.SetFolder(programFolder / "cfb");
//   control::CfbCall* call = libraries.LoadEntry(stream); // one function-block entry of the program
//   if (call == nullptr) { ... libraries.GetErrorRecord() says why (report 71 "Unknown CFB Instruction") }
//   call->BindParameters(count, operandWords);           // by the code generator
//   power = call->Execute(power);                        // every scan the call is reached
//
// A library is a shared object in the function-block folder, named in the program without folder part
// ("PID" loads "PID_VEZEV.DUVO", else "PID.CFB", each resolved by platform/module to the shared object
// built for it). It is loaded once, when the first entry names it, checked and bound by ordinal (see
// fb_library_interface.h), and stays listed until Clear, also when its loading failed: later entries
// naming it give null without a further report.
//
// Every call into a library runs inside the plug-in guard (platform/module/guard.h). A C++ exception or a
// hardware fault is reported to the event log with the exception code, the operation fails with -1 (an
// execute export: power flow 0) and the library is marked faulted: none of its exports is called again,
// and its file is not unloaded (its code may have been left holding locks).
//
// Threads: libraries are loaded and calls built on the thread that loads a program (the list has no lock:
// only that thread adds to it); Execute, SetPhase and CopyResults run on the controller's thread and
// touch only their own call, instruction and library.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "control/base/error_record.h"
#include "control/fbhost/fb_library_interface.h"
#include "control/logic/compiler/call_target.h"
#include "ipc/wire/ut_list.h"
#include "platform/module/module.h"

class ipstream;

namespace control {

class CfbLibrary;
class CfbCall;

// One instruction of a library that the program uses: created on its first use, owned by the library.
struct CfbInstruction {
  CfbInstruction(int32_t index, CfbLibrary* library);
  // Describes the instruction through its library and binds its execute export. False (library's record
  // or event log say why, where the library said anything) when it cannot be used.
  bool Bind();

  int32_t index = 0;
  CfbLibrary* library = nullptr;
  CfbExecuteFn execute = nullptr;                 // export of ordinal 132 + index
  std::unique_ptr<ParamDetail[]> parameterDetails;  // as GetParamDetail filled them
  int32_t parameterCount = 0;
  int32_t configSize = 0;  // bytes of configuration data per call
  int32_t stateSize = 0;   // bytes of work data per call
  std::u16string name;     // " (Id: <index>)": names the instruction in event-log entries

  // The shared name buffer of the parameter details.
  char16_t parameterName[CFB_PARAM_NAME_SIZE] = {};
};

// One library file. Abstract: the concrete class loads shared objects.
class CfbLibrary : public UTListObject {
 public:
  static constexpr uint32_t kNameSize = 260;  // characters, terminator included

  explicit CfbLibrary(int32_t platformId);
  // Deletes the instructions; the concrete class frees the file.
  ~CfbLibrary() override;

  // Loads, checks and binds the library `name` ("<program name>.CFB"). 1 loaded, 0 failed (reported).
  virtual int32_t Load(std::u16string_view name) = 0;
  // The execute export of instruction `index` (ordinal 132 + index), or null.
  virtual CfbExecuteFn GetExecuteEntry(int32_t index) = 0;

  // Reads the rest of a function-block entry (interface version, instruction index, configuration) and
  // builds its call. Null on failure: the library's record (module 6001: 145, 146 or 147) or the call's
  // (module 6004) is set.
  CfbCall* LoadInstruction(ipstream& stream, uint16_t replaceFlag, uint16_t unitId);

  // 0 when instruction `index` may run on this platform.
  int32_t CheckPlatform(int32_t index);

  // One wrapper per export, each inside the guard; an exception gives -1 (reported).
  int32_t CallGetInstrDetail(int32_t index, InstrDetail* detail);
  int32_t CallGetParamDetail(int32_t index, int32_t count, ParamDetail* details);
  int32_t CallGetErrorString(int32_t index, int32_t code, char16_t* buffer, int32_t capacity);
  int32_t CallInstructionState(int32_t index, int32_t phase, CfbOperands* operands);
  int32_t CallReplace(int32_t index, CfbOperands* receiving, CfbOperands* previous);

  // Reports a fault in a call for instruction `index` (resource text `resource` with the guard's code,
  // the guard's text as detail) and marks the library faulted.
  void ReportFault(int32_t index, uint32_t line, uint32_t resource, uint32_t code, const std::string& what);

  bool IsLoaded() const { return loaded_ != 0; }
  // True after a call into the library faulted: nothing of it is called any more.
  bool IsFaulted() const { return faulted_.load(std::memory_order_relaxed) != 0; }
  bool HasInstructionState() const { return instructionState_ != nullptr; }
  bool HasReplace() const { return replace_ != nullptr; }
  int32_t GetInstructionCount() const { return instructionCount_; }
  int32_t GetVersion() const { return version_; }
  int32_t GetPlatformId() const { return platformId_; }
  // "<name>.CFB" as the program named it.
  std::u16string_view GetName() const { return name_; }
  // The file of the last load attempt.
  std::u16string_view GetFileName() const { return fileName_; }
  // The instruction of `index` when the program uses it, else null.
  CfbInstruction* GetInstruction(int32_t index) const;
  // The library module's record: failures of LoadInstruction and of the instructions' binding.
  ErrorRecord& GetErrorRecord() { return error_; }

 protected:
  int32_t loaded_ = 0;
  int32_t instructionCount_ = 0;
  std::unique_ptr<std::unique_ptr<CfbInstruction>[]> instructions_;
  std::u16string name_;
  int32_t version_ = 0;
  CfbGetInstrDetailFn getInstrDetail_ = nullptr;
  CfbGetParamDetailFn getParamDetail_ = nullptr;
  CfbIsValidFn isValid_ = nullptr;
  CfbGetErrorStringFn getErrorString_ = nullptr;
  CfbValidityStateFn validityState_ = nullptr;
  CfbInstructionStateFn instructionState_ = nullptr;
  CfbReplaceFn replace_ = nullptr;
  CfbSetPlatformFn setPlatform_ = nullptr;
  int32_t platformId_ = CFB_PLATFORM_ID;
  // Set on the thread whose call faulted, read by the loading thread as well.
  std::atomic<int32_t> faulted_{0};
  std::u16string fileName_;
  ErrorRecord error_;
};

// A library loaded from a shared object in the function-block folder.
class CfbModuleLibrary final : public CfbLibrary {
 public:
  CfbModuleLibrary(int32_t platformId, std::filesystem::path folder);
  // Frees the file (kept mapped when the library faulted).
  ~CfbModuleLibrary() override;

  int32_t Load(std::u16string_view name) override;
  CfbExecuteFn GetExecuteEntry(int32_t index) override;

 private:
  bool LoadSequence();
  // Runs one call of the load sequence inside the guard; a fault is reported (137) and fails.
  template <class F>
  bool GuardedStep(uint32_t line, F&& step);

  std::filesystem::path folder_;
  platform::Module module_;
};

// One call site of an instruction: the compiler's call target and the operand block handed to the
// library. Owned by the program unit that holds it.
class CfbCall : public CallTarget, public UTListObject {
 public:
  // Operand block with size mark 20, descriptors and handles for the instruction's parameter count (all
  // blank), no configuration or work data yet, not listed.
  CfbCall(CfbInstruction* instruction, uint16_t replaceFlag, uint16_t unitId);
  ~CfbCall() override;

  // Reads the configuration of the call (u16 size, then the bytes) and allocates its work data. False
  // when the size differs from the instruction's (reported 126; the call's record says
  // "CFB Config Size Mis-match") or the stream ends.
  bool ReadConfig(ipstream& stream);

  // CallTarget.
  uint16_t GetId() const override { return unitId_; }
  bool ParamIsInput(uint32_t index) const override;
  // The operand words are variable addresses (0: blank). A count other than the instruction's
  // parameter count is reported (127) and sets the call's record ("CFB Parameter Number Mis-match").
  bool BindParameters(int32_t count, const CodeWord* operands) override;
  const ErrorRecord& GetErrorRecord() const override { return error_; }
  CfbCall* AsCfbCall() override { return this; }

  // Runs the instruction's execute export inside the guard with the power flow in; returns the power
  // flow out. A fault is reported (128) and gives 0; a faulted library is not called and gives 0.
  int32_t Execute(int32_t power);
  // The execute export itself, for callers that run their own guard.
  CfbExecuteFn GetExecuteEntry() const { return instruction_->execute; }
  CfbOperands* GetOperands() { return &operands_; }
  const CfbOperands* GetOperands() const { return &operands_; }

  // InstructionState (phase) for this call when the library has it, else 0; -1 when the library faulted.
  int32_t SetPhase(int32_t phase);
  // Takes over from `previous` (the running call of the same unit id): copies its work data when both
  // have work data, then calls Replace when this call's replace flag is set and the library has it.
  // Returns Replace's result or 0.
  int32_t CopyResults(CfbCall& previous);

  CfbInstruction* GetInstruction() const { return instruction_; }
  CfbLibrary* GetLibrary() const { return instruction_->library; }
  uint16_t GetReplaceFlag() const { return replaceFlag_; }
  void SetReplaceFlag(uint16_t flag) { replaceFlag_ = flag; }
  uint16_t GetUnitId() const { return unitId_; }
  // 1 once the program builder listed the call among the call targets.
  uint32_t GetListed() const { return listed_; }
  void SetListed(uint32_t listed) { listed_ = listed; }
  void SetFlag(uint32_t flag) { listed_ = flag; }
  // The configuration bytes read from the program.
  const void* GetConfigData() const { return operands_.config; }
  int32_t GetConfigSize() const { return instruction_->configSize; }
  // True when both calls are of the same instruction with identical configuration bytes.
  bool SameConfig(const CfbCall& other) const;

 private:
  CfbInstruction* instruction_;
  uint16_t replaceFlag_;
  uint16_t unitId_;
  CfbOperands operands_{};
  uint32_t listed_ = 0;
  ErrorRecord error_;
  std::unique_ptr<CfbParamDescriptor[]> parameters_;
  std::unique_ptr<RtVariable*[]> handles_;
  std::unique_ptr<uint8_t[]> config_;
  std::unique_ptr<uint8_t[]> state_;
};

// The libraries of the program, found by name without regard to case.
class CfbLibraryList {
 public:
  // Folder: "cfb" in the executable's folder.
  CfbLibraryList();
  ~CfbLibraryList();
  CfbLibraryList(const CfbLibraryList&) = delete;
  CfbLibraryList& operator=(const CfbLibraryList&) = delete;

  // The function-block folder for libraries loaded from now on.
  void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }
  const std::filesystem::path& GetFolder() const { return folder_; }

  // Reads one function-block entry (u16 replace flag, u16 unit id, the library name, then what the
  // library's instruction reads) and returns its new call, or null: the library could not be had
  // (reported to the event log) or the entry is wrong (the list's record is set).
  CfbCall* LoadEntry(ipstream& stream);
  // The library listed under `name` ("<name>.CFB", compared without regard to case), or null.
  CfbLibrary* Find(std::u16string_view name) const;
  // Deletes every library and empties the list. Calls of the libraries must be gone before.
  void Clear();

  uint32_t Count() const { return list_.Count(); }
  ErrorRecord& GetErrorRecord() { return error_; }

 private:
  UTPtrList list_;
  std::filesystem::path folder_;
  ErrorRecord error_;
};

}  // namespace control
