// Program entries, function-block instance states and the clearing of both logic contexts.
//
// After the ladder section is read the light context needs its every-scan entry (the Start label's
// rung), the End rung must stop the scan and the ErrorHandler entry is looked up; after the IL image the
// full context needs its MAIN and FBDMAIN entries. Function-block calls keep instance data inside their
// plug-in libraries, which are told when an instance is constructed (0), started (1), stopped (2) and
// destroyed (3).
//
// The function-block host is reached through CallEntryHost: the readers load call entries through it and
// the notifications go through it. The host installed by default is the function-block host (control/fbhost); tests
// install their own.
//
// The call-target list: every function-block call object of a program store, in the order the readers
// met them. The list always has a head node; removing the only call empties the head instead of
// unlinking it. While the list is switched off (SetCallTargetsEnabled(false)) nobody is given the list.
#pragma once

#include <cstdint>

#include "control/base/error_record.h"
#include "control/logic/compiler/code_block.h"

class ipstream;

namespace control {

class CallTarget;
class LabelTable;
class LightLogicContext;
class LogicContext;
class LogicContextBase;
class ProgramStore;

// Instance notification codes.
namespace InstanceState {
inline constexpr int32_t kConstruct = 0;
inline constexpr int32_t kStart = 1;
inline constexpr int32_t kStop = 2;
inline constexpr int32_t kDestroy = 3;
}  // namespace InstanceState

// What the readers and the instance routines need of the function-block host.
class CallEntryHost {
 public:
  virtual ~CallEntryHost() = default;
  // Reads one function-block call entry and answers a new call object, or null when the library or the
  // instruction cannot be had.
  virtual CallTarget* LoadEntry(ipstream& stream) = 0;
  // True when the call's block keeps instance data.
  virtual bool KeepsInstanceData(CallTarget* call) = 0;
  // The flag word of the call: 1 for calls of a user function-block call record.
  virtual void SetUdfbFlag(CallTarget* call, uint32_t flag) = 0;
  virtual uint32_t GetUdfbFlag(CallTarget* call) = 0;
  // The carried-over mark used when a rung is replaced.
  virtual void SetCarried(CallTarget* call, uint16_t mark) = 0;
  virtual uint16_t GetCarried(CallTarget* call) = 0;
  // The library's answer to the notification (0 when the library has no state export).
  virtual int32_t NotifyState(CallTarget* call, int32_t state) = 0;
  // Copies the instance results of `from` into `to`; 0 on success.
  virtual int32_t CopyResults(CallTarget* to, CallTarget* from) = 0;
  // True when both calls' configurations have the same size and bytes.
  virtual bool ConfigurationsMatch(CallTarget* a, CallTarget* b) = 0;
  // Unload: forget every loaded library and the host's error record.
  virtual void ClearLibraries() = 0;
  // Deletes a call object that the host gave out (its rung is deleted).
  virtual void DeleteCall(CallTarget* call) = 0;
};

// The host the readers use (null: no function-block calls can be loaded: 71).
void SetCallEntryHost(CallEntryHost* host);
CallEntryHost* GetCallEntryHost();

// ---- Call-target list -----------------------------------------------------------------------------------
class CallTargetList {
 public:
  struct Node {
    CallTarget* object = nullptr;
    Node* next = nullptr;
    Node* previous = nullptr;
  };

  CallTargetList() = default;
  ~CallTargetList() { Clear(); }
  CallTargetList(const CallTargetList&) = delete;
  CallTargetList& operator=(const CallTargetList&) = delete;

  Node* Head() { return &head_; }
  Node* Last() { return last_ != nullptr ? last_ : &head_; }
  // Links a call as the readers do: in redirect mode a node holding a call with the same id takes the new
  // call instead; otherwise the call goes into an empty last slot or a new node at the end. False only
  // when a node cannot be had.
  bool Link(CallTarget* call, bool redirect);
  // Removes the first node whose call has the id; the only node is emptied instead. True when found.
  bool Remove(uint16_t id);
  // The first call with the id, or null.
  CallTarget* Find(uint16_t id) const;
  uint32_t Count() const;
  // Deletes every node but the head and empties it (the calls are not deleted).
  void Clear();

 private:
  Node head_;
  Node* last_ = nullptr;
};

// The call-target list of the store the caller works on (see ProgramStoreHost), or null without a
// host, without a store or while the lists are switched off.
CallTargetList* GetCallTargetList();
void SetCallTargetsEnabled(bool on);
bool CallTargetsEnabled();
// RemoveCallTarget of the application: 1 when a call with the id was removed.
int32_t RemoveCallTarget(uint16_t id);

// ---- Entry resolution -------------------------------------------------------------------------------------
// Light context: Start (80/81), End (82/83; the End rung's first instruction becomes the end), ErrorHandler
// (84); errors in the context's record, module 9001. The reload variant only differs in its source lines.
void ResolveLightEntries(LightLogicContext& context, const LabelTable& labels, bool reload = false);
// Full context: MAIN and FBDMAIN (84, module 10002).
void ResolveIlEntries(LogicContext& context, const LabelTable& labels, bool reload = false);

// ---- Instance notifications -------------------------------------------------------------------------------
int32_t NotifyCall(CallTarget* call, int32_t state);
// Over a rung's instance list, in order; the first nonzero result is returned at once.
int32_t ConstructCalls(CodeBlock* rung);
int32_t StartCalls(CodeBlock* rung);
int32_t StopCalls(CodeBlock* rung);
// Removes each call from the call-target list, then sends destroy.
int32_t DestroyCalls(CodeBlock* rung);
// Sends a notification to every call with the UDFB flag of the call-target list (results not used).
void NotifyUdfbCalls(int32_t state);

// Start of the logic solver: start every rung's calls (first nonzero result returned), clear the cell
// arena, start the UDFB calls; 0.
int32_t StartProgram(LightLogicContext& context);
// Stop: stop every rung's calls (first nonzero result returned), stop the UDFB calls; 0.
int32_t StopProgram(LightLogicContext& context);
// Carries the instances of a replaced rung to its replacement (running: the controller runs).
int32_t TransferCalls(CodeBlock* newRung, CodeBlock* oldRung, bool running);
// At the switch to a reloaded program: instance data of the running calls into the matching new calls.
void CarryCallResults(CallTargetList& incoming, CallTargetList& running);
// The call of a rung's instance list with the id, or null.
CallTarget* FindCall(CodeBlock* rung, uint16_t id);

// ---- Clearing --------------------------------------------------------------------------------------------
// Unload of the ladder program (notifications, library list and cell arena included).
void ClearLightContext(LightLogicContext& context);
// The same emptying without notifications to the call-target list, keeping libraries and cell arena.
void DisposeLightContext(LightLogicContext& context);
// Unload of the IL program.
void ClearIlContext(LogicContext& context);

}  // namespace control
