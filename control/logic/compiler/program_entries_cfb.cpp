// The function-block host (control/fbhost) as the readers' call-entry host.
#include "control/logic/compiler/program_entries_cfb.h"

#include "control/fbhost/cfb_library_list.h"
#include "control/logic/compiler/call_target.h"

namespace control {
namespace {

// Forwards call-entry requests to the library list, or to the CfbCall behind a CallTarget pointer.
// Loading and clearing go to the one list this host holds, while the per-call requests other than
// deletion first narrow the pointer with a checked cast. A null pointer or a call object of
// another kind makes that cast give null; the setters then do nothing and the queries answer false
// or 0.
CfbCall* AsCfb(CallTarget* call) { return dynamic_cast<CfbCall*>(call); }

}  // namespace

CallTarget* CfbCallEntryHost::LoadEntry(ipstream& stream) { return libraries_.LoadEntry(stream); }

bool CfbCallEntryHost::KeepsInstanceData(CallTarget* call) {
  CfbCall* c = AsCfb(call);
  return c != nullptr && c->GetInstruction() != nullptr && c->GetInstruction()->stateSize > 0;
}

void CfbCallEntryHost::SetUdfbFlag(CallTarget* call, uint32_t flag) {
  if (CfbCall* c = AsCfb(call)) c->SetFlag(flag);
}

uint32_t CfbCallEntryHost::GetUdfbFlag(CallTarget* call) {
  CfbCall* c = AsCfb(call);
  return c != nullptr ? c->GetListed() : 0;
}

void CfbCallEntryHost::SetCarried(CallTarget* call, uint16_t mark) {
  if (CfbCall* c = AsCfb(call)) c->SetReplaceFlag(mark);
}

uint16_t CfbCallEntryHost::GetCarried(CallTarget* call) {
  CfbCall* c = AsCfb(call);
  return c != nullptr ? c->GetReplaceFlag() : 0;
}

// The 0 given for a call of another kind counts as success, since the program reader takes only a
// nonzero construct result as a failure.
int32_t CfbCallEntryHost::NotifyState(CallTarget* call, int32_t state) {
  CfbCall* c = AsCfb(call);
  return c != nullptr ? c->SetPhase(state) : 0;
}

int32_t CfbCallEntryHost::CopyResults(CallTarget* to, CallTarget* from) {
  CfbCall* a = AsCfb(to);
  CfbCall* b = AsCfb(from);
  return a != nullptr && b != nullptr ? a->CopyResults(*b) : 0;
}

bool CfbCallEntryHost::ConfigurationsMatch(CallTarget* a, CallTarget* b) {
  CfbCall* x = AsCfb(a);
  CfbCall* y = AsCfb(b);
  return x != nullptr && y != nullptr && x->GetConfigSize() == y->GetConfigSize() && x->SameConfig(*y);
}

void CfbCallEntryHost::ClearLibraries() {
  libraries_.Clear();
  libraries_.GetErrorRecord().Clear();
}

void CfbCallEntryHost::DeleteCall(CallTarget* call) { delete call; }

}  // namespace control
