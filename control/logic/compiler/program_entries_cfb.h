// The call-entry host over the function-block host's library list: call entries are loaded from
// function-block libraries (plug-ins), and the instance notifications go to their InstructionState export.
#pragma once

#include "control/fbhost/cfb_library_list.h"
#include "control/logic/compiler/program_entries.h"

namespace control {

class CfbCallEntryHost final : public CallEntryHost {
 public:
  CfbCallEntryHost() = default;

  CallTarget* LoadEntry(ipstream& stream) override;
  bool KeepsInstanceData(CallTarget* call) override;
  void SetUdfbFlag(CallTarget* call, uint32_t flag) override;
  uint32_t GetUdfbFlag(CallTarget* call) override;
  void SetCarried(CallTarget* call, uint16_t mark) override;
  uint16_t GetCarried(CallTarget* call) override;
  int32_t NotifyState(CallTarget* call, int32_t state) override;
  int32_t CopyResults(CallTarget* to, CallTarget* from) override;
  bool ConfigurationsMatch(CallTarget* a, CallTarget* b) override;
  void ClearLibraries() override;
  void DeleteCall(CallTarget* call) override;

  CfbLibraryList& Libraries() { return libraries_; }

 private:
  CfbLibraryList libraries_;
};

}  // namespace control
