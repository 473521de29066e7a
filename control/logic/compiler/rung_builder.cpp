// The rung builder.
#include "control/logic/compiler/rung_builder.h"

#include <new>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/call_target.h"
#include "control/logic/compiler/operands.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/logic_context.h"
#include "control/logic/program_store.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

// This number stands where an opcode would, but no instruction is generated for it.
// ReadInstruction reads the call record behind it and goes on with the opcode that follows the
// record.
constexpr uint32_t kUdfbRecord = 255;


// The error goes to the shared CompilerError(), which callers test through CompileFailed(). The
// final -1 holds the place of the rung number, which ReadRung fills in because the helpers below
// it do not know it.
void FailRung(uint32_t line, int32_t code, uint32_t opcode) {
  CompilerError().Set(kModuleLinker2, line, code, static_cast<int32_t>(opcode), -1);
}

// File opcodes of a body rung that name the body forms.
uint32_t Remap(uint32_t opcode, bool body) {
  if (!body) return opcode;
  switch (opcode) {
    case op::kEdgeRise:
      return op::kBodyEdgeRise;
    case op::kEdgeFall:
      return op::kBodyEdgeFall;
    case op::kCfbCall:
      return op::kBodyCfbCall;
    default:
      return opcode;
  }
}

// 0..3 for the contact and coil opcodes that fuse with a branch step, -1 for others.
int32_t FusedIndex(uint32_t opcode) {
  // The index is added to kOpenContact, kNextContact and kNextCloseContact, so those opcode groups
  // must keep this order. A kCoil behind a branch opening, for example, becomes kOpenContact + 2.
  switch (opcode) {
    case op::kContact:
      return 0;
    case op::kContactNot:
      return 1;
    case op::kCoil:
      return 2;
    case op::kCoilNot:
      return 3;
    default:
      return -1;
  }
}

// A first operand in one of these forms keeps a kBranchNext step from being fused with its contact
// or coil; the two are then generated as separate instructions.
bool IsElementForm(uint16_t form) {
  return form == OperandForm::kElement || form == OperandForm::kBit || form == OperandForm::kByte ||
         form == OperandForm::kWord || form == OperandForm::kElement2D;
}

// The stream failed or ran out: the record ends early.
bool StreamFailed(ipstream& stream, uint32_t line, uint32_t opcode) {
  // The test comes after a read, so a value just read must not be used until this has answered
  // false.
  if (stream.good()) return false;
  FailRung(line, RungError::kStream, opcode);
  return true;
}

bool LinkCallTarget(CallTarget* call, int linkMode) {
  CallTargetList* list = GetCallTargetList();
  // Without a target list there is nothing to link into, and that counts as success.
  if (list == nullptr) return true;
  if (!list->Link(call, linkMode == 1)) {
    CompilerError().Set(kModuleLinker2, __LINE__, kErrorHeapAllocation);
    return false;
  }
  return true;
}

// Reads the operands of a call inside a called body and binds them to that call. No instruction is
// generated here, and `opcode` serves only the error report, since ReadOperands is given kCfbCall
// in its place.
bool ReadCallOperands(CodeBlock* rung, ipstream& stream, uint32_t opcode, CallTarget* call) {
  uint16_t count = stream.ReadU16();
  if (StreamFailed(stream, __LINE__, opcode)) return false;
  if (count > kMaxOperands) {
    FailRung(709, RungError::kTooManyOperands, opcode);
    return false;
  }
  CodeWord operands[kMaxOperands] = {};
  uint32_t position = 0;
  if (!ReadOperands(rung, stream, op::kCfbCall, call, operands, &count, &position)) return false;
  if (!call->BindParameters(count, operands)) {
    // The call's own error record is the more exact one and takes precedence; the general code 61
    // is used only when the call left none.
    if (call->GetErrorRecord().IsSet()) {
      CompilerError() = call->GetErrorRecord();
    } else {
      CompilerError().Set(kModuleCfbCallConfig, __LINE__, 61, static_cast<int32_t>(opcode), -1);
    }
    return false;
  }
  return true;
}

// A user function-block call record: the call's descriptor with its state cells and the function-block
// calls inside the called body. Answers the file opcode of the instruction that follows, 0 on failure.
uint32_t ReadUdfbRecord(CodeBlock* rung, ipstream& stream, int linkMode) {
  // The unit list receives the new descriptor, while the active unit list is only searched for the
  // descriptor of the same id that supplies existing state cells.
  CompileBinding* binding = GetCompileBinding();
  ProgramUnitList* units = binding != nullptr ? binding->GetUnitList() : nullptr;
  ProgramUnitList* active = binding != nullptr ? binding->GetActiveUnitList() : nullptr;
  uint32_t id = stream.ReadU32();
  rung->SetUdfbId(id);
  auto* descriptor = new (std::nothrow) CallDescriptor();
  bool registered = false;
  // Until Register succeeds the descriptor belongs to this function, so the failure branch deletes
  // it. Success with `registered` still false means that the list did not take it.
  if (descriptor == nullptr || units == nullptr || !units->Register(id, descriptor, &registered)) {
    delete descriptor;
    FailRung(613, kErrorHeapAllocation, kUdfbRecord);
    return 0;
  }
  descriptor->SetId(id);
  // A descriptor whose id is registered already is filled all the same (its calls must still be loaded,
  // linked and bound) and dropped at the end.
  struct Drop {
    // Runs on each return below, failures included. A registered descriptor stays with the unit
    // list, and `d` is then null, which delete ignores.
    CallDescriptor* d;
    ~Drop() { delete d; }
  } drop{registered ? nullptr : descriptor};

  CallDescriptor* old = active != nullptr ? active->Find(id) : nullptr;
  // Index 0 is not filled from the record: a stored count of 3 gives 4 cells, and the loop fills 1
  // to 3. The units below are counted the same way.
  uint32_t cells = uint32_t{stream.ReadU16()} + 1;
  if (StreamFailed(stream, __LINE__, kUdfbRecord)) return 0;
  if (!descriptor->ResizeCells(cells)) {
    FailRung(613, kErrorHeapAllocation, kUdfbRecord);
    return 0;
  }
  for (uint32_t k = 1; k < cells; ++k) {
    uint32_t key = stream.ReadU32();
    if (StreamFailed(stream, __LINE__, kUdfbRecord)) return 0;
    // A key that the active descriptor knows gets the very same cell, so the state of the called
    // body carries over to the new code. Other keys get a fresh cell.
    uint32_t* cell = old != nullptr ? old->GetCell(old->FindCellIndex(key)) : nullptr;
    if (cell == nullptr) cell = AllocateStateCell();
    if (cell == nullptr) {
      FailRung(613, kErrorHeapAllocation, kUdfbRecord);
      return 0;
    }
    if (!descriptor->SetCell(k, key, cell)) {
      FailRung(613, kErrorHeapAllocation, kUdfbRecord);
      return 0;
    }
  }
  uint32_t unitCount = uint32_t{stream.ReadU16()} + 1;
  if (StreamFailed(stream, __LINE__, kUdfbRecord)) return 0;
  if (!descriptor->ResizeUnits(unitCount)) {
    FailRung(613, kErrorHeapAllocation, kUdfbRecord);
    return 0;
  }
  CallEntryHost* host = GetCallEntryHost();
  for (uint32_t j = 1; j < unitCount; ++j) {
    // The value is not used, but it must be read to bring the stream to the call entry that
    // LoadEntry expects.
    stream.ReadU16();
    if (StreamFailed(stream, __LINE__, kUdfbRecord)) return 0;
    CallTarget* call = host != nullptr ? host->LoadEntry(stream) : nullptr;
    if (call == nullptr) {
      FailRung(647, RungError::kUnknownCall, kUdfbRecord);
      return 0;
    }
    host->SetUdfbFlag(call, 1);
    if (!descriptor->SetUnit(j, call->GetId(), call)) {
      FailRung(__LINE__, kErrorHeapAllocation, kUdfbRecord);
      return 0;
    }
    if (!LinkCallTarget(call, linkMode)) return 0;
    if (!ReadCallOperands(rung, stream, kUdfbRecord, call)) return 0;
  }
  // A 0 can also come from the stream itself, so the caller tells failure by CompileFailed() and
  // not by the returned value.
  uint32_t next = stream.ReadU16();
  if (StreamFailed(stream, __LINE__, kUdfbRecord)) return 0;
  return next;
}

}  // namespace

// The rung's list is created with its first call. The list and its entries are freed by
// ReleaseCallInstances; when false is returned, the call has not been added.
bool AddCallInstance(CodeBlock* rung, CallTarget* call) {
  if (rung->GetCallInstances() == nullptr) {
    auto* list = new (std::nothrow) UTList();
    if (list == nullptr) return false;
    rung->SetCallInstances(list);
  }
  auto* entry = new (std::nothrow) CallInstance(call);
  if (entry == nullptr) return false;
  rung->GetCallInstances()->AddTailObject(entry);
  return true;
}

// Frees the rung's list and its entries, and with `deleteCalls` also has the host delete the
// calls. Passing false leaves the calls alone, for a caller that still needs them. The pointer is
// reset at the end, so a second release does nothing.
void ReleaseCallInstances(CodeBlock* rung, bool deleteCalls) {
  UTList* list = rung != nullptr ? rung->GetCallInstances() : nullptr;
  if (list == nullptr) return;
  CallEntryHost* host = GetCallEntryHost();
  if (deleteCalls && host != nullptr) {
    // The calls go first because each is reached through its list entry, which ClearAndDelete
    // frees.
    for (UTListNode* node = list->Head(); node != nullptr; node = node->next) host->DeleteCall(CallInstance::Of(node));
  }
  list->ClearAndDelete(true);
  delete list;
  rung->SetCallInstances(nullptr);
}

// Turns one file instruction, with the call record or branch steps before it, into code words.
// Nothing is returned: the caller must check CompileFailed() afterwards. One call may generate
// several instructions, or stop at the end token and leave it in the stream.
void ReadInstruction(CodeBlock* rung, ipstream& stream, uint32_t fileOpcode, int linkMode, CodeBlock* partnerRung) {
  const bool body = rung->GetBodyFlag() != 0;
  CodeWord operands[kMaxOperands] = {};
  CodeWord* link = nullptr;
  CallTarget* call = nullptr;
  bool readOperands = true;
  uint16_t count = 0;
  uint32_t position = rung->Length();
  uint16_t id = 0;
  uint32_t opcode = fileOpcode;
  ResetTemporaries();

  // Steps 1 to 3 may hand the instruction on to a later opcode of the record.
  for (;;) {
    if (opcode == kUdfbRecord) {
      opcode = ReadUdfbRecord(rung, stream, linkMode);
      if (CompileFailed()) return;
      continue;
    }
    if (opcode == op::kBranchOpen) {
      uint16_t x = stream.ReadU16();
      uint32_t sub = stream.ReadU16();
      if (StreamFailed(stream, __LINE__, opcode)) return;
      // A contact or coil right behind the opening is merged with it into one instruction, whose
      // operands are read further down. With other opcodes the opening is emitted alone and the
      // loop goes on with the opcode behind it.
      int32_t fused = FusedIndex(sub);
      if (fused >= 0) {
        opcode = op::kOpenContact + static_cast<uint32_t>(fused);
        break;
      }
      rung->EmitInstruction(op::kBranchOpen, x, operands);
      if (CompileFailed()) return;
      opcode = Remap(sub, body);
      continue;
    }
    if (opcode == op::kBranchNext) {
      uint16_t x = stream.ReadU16();
      uint32_t sub = Remap(stream.ReadU16(), body);
      if (StreamFailed(stream, __LINE__, opcode)) return;
      // Marks the place just behind the inner opcode. If fusing is given up after the operand
      // count and form were looked at, the stream returns here and they are read again in the
      // normal way.
      const int64_t mark = stream.Tell();
      int32_t fused = FusedIndex(sub);
      if (fused >= 0) {
        count = stream.ReadU16();
        if (StreamFailed(stream, __LINE__, sub)) return;
        if (count > kMaxOperands) {
          FailRung(835, RungError::kTooManyOperands, sub);
          return;
        }
        // The form is only peeked at: ReadOperands needs the stream back at the start of the
        // operand.
        const int64_t operandsAt = stream.Tell();
        uint16_t form = stream.ReadU16();
        stream.Seek(operandsAt);
        if (StreamFailed(stream, __LINE__, sub)) return;
        if (!IsElementForm(form)) {
          if (!ReadOperands(rung, stream, sub, nullptr, operands, &count, &position)) return;
          uint32_t next = Remap(stream.ReadU16(), body);
          if (StreamFailed(stream, __LINE__, sub)) return;
          // Step, contact and branch close become a single instruction. Its operands are already
          // read, so the later operand read is switched off; the count still read there belongs to
          // the close record and is dropped.
          if (next == op::kBranchClose) {
            opcode = op::kNextCloseContact + static_cast<uint32_t>(fused);
            readOperands = false;
            break;
          }
          const uint32_t emitted = op::kNextContact + static_cast<uint32_t>(fused);
          if (!rung->InsertWords(position, InstructionLength(emitted))) return;
          rung->Generate(position, emitted, count, operands, 0, nullptr, nullptr);
          if (CompileFailed()) return;
          // The record that follows is an instruction of its own.
          for (CodeWord& w : operands) w = 0;
          count = 0;
          // The contact just generated has lengthened the rung, so the end is taken again; at the
          // old position the next words would land in front of it.
          position = rung->Length();
          opcode = next;
          ResetTemporaries();
          if (opcode == kRungEndToken) {
            // Steps back over the two bytes of the token, because the loop in ReadRung ends only
            // when it reads the token itself.
            stream.Seek(-2, PStreamBuf::Origin::kCurrent);
            return;
          }
          goto general;
        }
      }
      stream.Seek(mark);
      rung->EmitInstruction(op::kBranchNext, x, operands);
      if (CompileFailed()) return;
      opcode = sub;
      continue;
    }
    break;
  }

  if (opcode == kRungEndToken) {
    // Reached after a call record or a branch prefix: the rung reader reads the end token itself.
    stream.Seek(-2, PStreamBuf::Origin::kCurrent);
    return;
  }

general:
  if (opcode == op::kEdgeRise || opcode == op::kEdgeFall || opcode == op::kBodyEdgeRise ||
      opcode == op::kBodyEdgeFall) {
    stream.ReadU16();
    id = stream.ReadU16();
    if (StreamFailed(stream, __LINE__, opcode)) return;
    // A given partner rung is the only place searched, even when it has no such edge. Otherwise
    // link mode 1 searches the active program, and in other modes the link stays null. The
    // instruction found is handed to Generate.
    if (partnerRung != nullptr) {
      link = partnerRung->FindEdgeInstruction(id);
    } else if (linkMode == 1) {
      link = FindEdgePartner(id);
    }
  } else if (opcode == op::kCfbCall || opcode == op::kBodyCfbCall) {
    CallEntryHost* host = GetCallEntryHost();
    call = host != nullptr ? host->LoadEntry(stream) : nullptr;
    if (call == nullptr) {
      FailRung(1020, RungError::kUnknownCall, opcode);
      return;
    }
    // The body form is kept only for a call whose instance data the host keeps; others run as a
    // plain call even in a body rung.
    if (opcode == op::kBodyCfbCall && !host->KeepsInstanceData(call)) opcode = op::kCfbCall;
    id = call->GetId();
    if (!LinkCallTarget(call, linkMode)) return;
    // From here the rung's list holds the call, and a later failure leaves it there for
    // ReleaseCallInstances.
    if (!AddCallInstance(rung, call)) {
      FailRung(__LINE__, kErrorHeapAllocation, opcode);
      return;
    }
  }

  uint16_t fileCount = stream.ReadU16();
  if (StreamFailed(stream, __LINE__, opcode)) return;
  if (readOperands) {
    if (fileCount > kMaxOperands) {
      FailRung(1093, RungError::kTooManyOperands, opcode);
      return;
    }
    count = fileCount;
    if (!ReadOperands(rung, stream, opcode, call, operands, &count, &position)) return;
  }
  // These closing forms are generated with one operand, whatever count the record gave.
  if (opcode >= op::kCloseContact && opcode <= op::kNextCloseCoilNot) count = 1;
  const uint32_t words = InstructionLength(opcode);
  if (words == 0 || !rung->InsertWords(position, words)) return;
  rung->Generate(position, opcode, count, operands, id, call, link);
}

// Reads a whole rung record, ends it with an end link and enters its label. Faults of the record's
// frame or label come back in the result, while a fault inside an instruction stays in
// CompilerError() with the result unset, so a caller has to look at both. `labelHolder` is the
// rung whose label the new one may repeat.
ErrorRecord ReadRung(CodeBlock* rung, ipstream& stream, int linkMode, CodeBlock* partnerRung,
                     const CodeBlock* labelHolder) {
  ErrorRecord result;
  CompilerError().Clear();
  const uint16_t start = stream.ReadU16();
  if (start != kRungStartToken && start != kBodyRungStartToken) {
    result.Set(kModuleLinker2, linkMode == 1 ? 392 : 266, RungError::kMissingStart);
    return result;
  }
  // A normal rung starts the edge and call counts again at 1; a body rung leaves them as they
  // stand.
  if (start == kRungStartToken) {
    rung->SetBodyFlag(0);
    SetEdgeCount(1);
    SetCallCount(1);
  } else {
    rung->SetBodyFlag(1);
  }
  const uint16_t number = stream.ReadU16();
  // The rung must already have two words: word 0 marks its start and word 1 holds the number by
  // which faults and the rung list identify it.
  rung->Word(0) = op::kRungStart;
  rung->Word(1) = number;
  const uint16_t mode = stream.ReadU16();
  // Mode 0 has no label field. Mode 1 has one that is read and dropped, and only mode 2 makes it
  // the rung's block id.
  if (mode == 1 || mode == 2) {
    uint16_t label = stream.ReadU16();
    if (mode == 2) rung->SetBlockId(label);
  } else if (mode != 0) {
    result.Set(kModuleLinker2, linkMode == 1 ? 425 : 298, RungError::kLabelMode, mode, number);
    return result;
  }
  // The comment text and the number behind it are read only to move the stream on to the first
  // opcode.
  UTString comment;
  stream.ReadUTString(comment);
  stream.ReadU16();
  const bool body = rung->GetBodyFlag() != 0;
  uint32_t last = 0;
  for (;;) {
    if (!stream.good()) {
      // A record that ends before its end token would otherwise be read as end instructions for ever.
      result.Set(kModuleLinker2, __LINE__, RungError::kStream, static_cast<int32_t>(last), number);
      return result;
    }
    uint32_t opcode = stream.ReadU16();
    // Goes back to the check at the top of the loop, so `last` still names the last opcode that
    // was read in full.
    if (!stream.good()) continue;
    last = opcode;
    if (opcode == kRungEndToken) break;
    ReadInstruction(rung, stream, Remap(opcode, body), linkMode, partnerRung);
    if (CompileFailed()) {
      CompilerError().argument2 = number;
      return result;
    }
  }
  // The link words are added before the label is placed, so the slot receives the code address of
  // the finished rung.
  if (!TerminateRung(rung)) return result;
  if (rung->GetBlockId() != CodeBlock::kNoBlockId) {
    CompileBinding* binding = GetCompileBinding();
    CodeWord* slot = binding != nullptr ? binding->GetLabelSlot(rung->GetBlockId()) : nullptr;
    // The slot still points at the rung being replaced. That is accepted, and the slot is left
    // unchanged here, so the old rung stays the label's target for now.
    if (slot != nullptr && labelHolder != nullptr && *slot == reinterpret_cast<CodeWord>(labelHolder->Code())) {
      return result;
    }
    // Otherwise the slot must exist and be empty; a label that is already placed is refused, not
    // moved.
    if (slot == nullptr || *slot != 0) {
      result.Set(kModuleLinker2, linkMode == 1 ? 475 : 348, RungError::kBadLabel, kRungEndToken, number);
      return result;
    }
    *slot = reinterpret_cast<CodeWord>(rung->Code());
  }
  return result;
}

// Appends a link of the length of a jump, set to kEnd. Because the room for a jump is there from
// the start, LinkRungs and EndRungLink can later change the link in place without moving code.
bool TerminateRung(CodeBlock* rung) {
  const uint32_t at = rung->Length();
  const uint32_t words = InstructionLength(op::kJump);
  if (!rung->InsertWords(at, words)) return false;
  for (uint32_t i = 0; i < words; ++i) rung->Word(at + i) = 0;
  rung->Word(at) = op::kEnd;
  return true;
}

// Takes the last words of the rung as its link, which holds only after TerminateRung. In an empty
// rung the link follows the two header words and so starts at word 2. A rung without code or too
// short gives null.
CodeWord* GetLinkAddress(CodeBlock* rung) {
  const uint32_t words = InstructionLength(op::kJump);
  return rung->Code() != nullptr && rung->Length() >= words ? rung->Code() + (rung->Length() - words) : nullptr;
}

void LinkRungs(CodeBlock* a, CodeBlock* b) {
  CodeWord* link = GetLinkAddress(a);
  if (link == nullptr || b == nullptr) return;
  // A rung that is already prepared for the direct loop gets its link word in the same form.
  const bool prepared = IsPreparedWord(a->Code()[0]);
  // When b's code begins right where a's ends, kLink needs no target address. Otherwise the link
  // becomes a jump that carries b's address, so it must be set again if b's code moves.
  if (a->Code() + a->Length() == b->Code()) {
    link[1] = 0;
    link[0] = prepared ? PreparedOpcodeWord(op::kLink) : op::kLink;
  } else {
    link[1] = reinterpret_cast<CodeWord>(b->Code());
    link[0] = prepared ? PreparedOpcodeWord(op::kJump) : op::kJump;
  }
}

// Makes `a` the end of the chain again, whatever its link was before. The context's end address is
// not touched here.
void EndRungLink(CodeBlock* a) {
  CodeWord* link = GetLinkAddress(a);
  if (link == nullptr) return;
  link[1] = 0;
  link[0] = IsPreparedWord(a->Code()[0]) ? PreparedOpcodeWord(op::kEnd) : op::kEnd;
}

// The rung must already be terminated, and its own link stays kEnd until another rung follows.
// Only the first-scan entry is set here, from the first rung.
void AppendRung(LightLogicContext& context, CodeBlock* rung) {
  if (context.BlockCount() == 0) {
    context.firstScanEntry = rung->Code();
  } else {
    // Linking comes before AddBlock, while the tail is still the preceding rung.
    LinkRungs(LogicContextBase::BlockOf(context.Blocks().Tail()), rung);
  }
  context.AddBlock(rung);
}

// Walks the rungs of the active program in list order and returns the first edge instruction with
// this id, or null without a host, an active store or a match. The address points into that rung's
// code and is good only as long as that code exists.
CodeWord* FindEdgePartner(uint16_t id) {
  ProgramStoreHost* host = GetProgramStoreHost();
  ProgramStore* active = host != nullptr ? host->GetActiveStore() : nullptr;
  if (active == nullptr) return nullptr;
  for (UTListNode* node = active->GetLightLogicContext().Blocks().Head(); node != nullptr; node = node->next) {
    if (CodeWord* found = LogicContextBase::BlockOf(node)->FindEdgeInstruction(id)) return found;
  }
  return nullptr;
}

}  // namespace control
