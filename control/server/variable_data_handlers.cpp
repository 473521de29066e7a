// The variable data handlers of the command server: read a variable, one of its members or one of two
// special values (code 10), read a whole variable for a read list (11), write a value and mark the
// write for the writer's own notify lists (12), and add variables to the running program (14).
#include <cstdint>
#include <string>

#include "control/base/error_record.h"
#include "control/base/event_log.h"
#include "control/controller/control_app.h"
#include "control/controller/controller.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/server/command_handlers.h"
#include "control/server/controller_access.h"
#include "control/server/variable_info.h"
#include "control/variables/reflective_memory.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "ipc/wire/ut_string.h"

namespace control {
namespace {

// Special ids of code 10.
constexpr uint16_t kSfcStateWordId = 0xFFFD;
constexpr uint16_t kVariableCountId = 0xFFFC;
// Member number of code 10 that reads the whole variable.
constexpr uint16_t kWholeVariable = 0xFFFF;
// Module and line under which a failed addition of a variable that ran out of memory is reported, and
// the resource text ("OCL Command Error: %s").
constexpr uint32_t kAddVariableErrorLine = 2994;
constexpr uint32_t kCommandErrorText = 107;

// How a value of a type code travels in a write request.
enum class WireForm { kNone, kWord, kReal, kText };

WireForm WireFormOf(uint32_t type) {
  switch (type) {
    case VarType::kBool:
    case VarType::kDInt:
    case VarType::kBoolArray:
    case VarType::kDIntArray:
    case VarType::kTimer:
    case VarType::kCounter:
    case VarType::kDateTime:
    case VarType::kTime:
    case VarType::kSfcStep:
      return WireForm::kWord;
    case VarType::kDReal:
    case VarType::kDRealArray:
      return WireForm::kReal;
    case VarType::kString:
      return WireForm::kText;
    default:
      return WireForm::kNone;
  }
}

// A status that the store's #OCLStatus also records.
void Refuse(IpcCommandThread& thread, opstream& reply, uint16_t status) {
  WriteOclStatus(thread, status);
  reply.WriteU16(status);
}

// Status 0, the u16 data size and the value. A value too long for the u16 size answers 7 instead.
void WriteSizedValue(IpcCommandThread& thread, opstream& reply, const Variable& value) {
  VariableLockGuard values;
  const uint32_t size = value.GetDataSize();
  if (size > 0xFFFF) {
    Refuse(thread, reply, IpcStatus::kInvalidArgument);
    return;
  }
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU16(static_cast<uint16_t>(size));
  value.WriteValue(reply);
}

EventLog& LogOf(IpcCommandThread& thread) {
  EventLog* log = thread.Context().eventLog;
  return log != nullptr ? *log : thread.Database()->GetEventLog();
}

}  // namespace

// 10: u16 id, u16 member → u16 data size and the value.
int CmdReadVariable(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kReadVariable);
  const uint16_t id = request.ReadU16();
  const uint16_t member = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  VariableDatabase& database = *thread.Database();
  if (id == kSfcStateWordId || id == kVariableCountId) {
    // The chart state: the state word of the first chart that has the sequence named by the member
    // number (0 when none has). The value lock keeps a run-mode store switch out while the table is read.
    DIntVariable answer;
    if (id == kVariableCountId) {
      answer.SetValue(database.GetCount());
    } else {
      VariableLockGuard values;
      ControlApp* app = ServerControlApp(thread);
      ProgramStoreHost* host = app != nullptr ? app->GetProgramStoreHost() : nullptr;
      ProgramStore* store = host != nullptr ? host->GetActiveStore() : nullptr;
      answer.SetValue(store != nullptr ? static_cast<int32_t>(SfcStateWordOfSequence(
                                             store->GetChartTable(), store->GetHighestChartIndex(), member))
                                       : 0);
    }
    reply.WriteU16(IpcStatus::kDone);
    reply.WriteU16(static_cast<uint16_t>(answer.GetDataSize()));
    answer.WriteValue(reply);
    return 1;
  }
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 0;
  }
  Variable* variable = database.GetVariableById(id);
  if (variable == nullptr) {
    Refuse(thread, reply, IpcStatus::kNotFound);
    return 1;
  }
  Variable* value = member == kWholeVariable ? variable : MemberByNumber(variable, member);
  if (value == nullptr) {
    Refuse(thread, reply, IpcStatus::kMemberNotFound);
    return 1;
  }
  WriteSizedValue(thread, reply, *value);
  return 1;
}

// 11: u16 id → the whole value of the variable.
int CmdReadItem(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kReadItem);
  const uint16_t id = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  if (thread.GetWriteMarkTable() == nullptr) {
    reply.WriteU16(IpcStatus::kOutOfMemory);
    return 0;
  }
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 0;
  }
  Variable* variable = thread.Database()->GetVariableById(id);
  if (variable == nullptr) {
    Refuse(thread, reply, IpcStatus::kInvalidArgument);
    return 1;
  }
  VariableLockGuard values;
  reply.WriteU16(IpcStatus::kDone);
  variable->WriteValue(reply);
  return 1;
}

// 12: u16 id, u16 type, u16 member, u16 sub-format, u16 sub-index, the value in the form of the type.
int CmdWriteVariable(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kWriteVariable);
  const uint16_t id = request.ReadU16();
  const uint16_t type = request.ReadU16();
  const uint16_t member = request.ReadU16();
  const uint16_t subFormat = request.ReadU16();
  const uint16_t subIndex = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  const WireForm form = WireFormOf(type);
  uint32_t word = 0;
  double real = 0.0;
  UTString text;
  switch (form) {
    case WireForm::kWord: word = request.ReadU32(); break;
    case WireForm::kReal: real = request.ReadDouble(); break;
    case WireForm::kText: request.ReadUTString(text); break;
    case WireForm::kNone:
      // The value's length is unknown: nothing behind it can be read in step.
      reply.WriteU16(IpcStatus::kInvalidArgument);
      return 0;
  }
  if (!request.good()) return Malformed(reply);

  WriteMarkTable* markTable = thread.GetWriteMarkTable();
  if (markTable == nullptr) {
    reply.WriteU16(IpcStatus::kOutOfMemory);
    return 1;
  }
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  VariableDatabase& database = *thread.Database();
  Variable* variable = database.GetVariableById(id);
  if (variable == nullptr) {
    Refuse(thread, reply, IpcStatus::kNotFound);
    return 0;
  }

  // The variable whose element the member number picks, and the type the value is meant for.
  Variable* holder = variable;
  uint32_t memberNumber = member;
  uint32_t wanted = type;
  if (variable->GetType() == VarType::kSfcStep && member >= 1) {
    holder = variable->GetElement(1);
    if (holder == nullptr) {
      reply.WriteU16(IpcStatus::kMemberNotFound);
      return 0;
    }
    memberNumber = member - 1u;
    wanted = VarType::kDInt;
  }
  if (wanted == holder->GetType()) {
    Variable* element = holder->GetElement(memberNumber);
    if (element == nullptr) {
      reply.WriteU16(IpcStatus::kMemberNotFound);
      return 0;
    }
    wanted = element->GetType();
  }
  Variable* element = holder->GetElement(memberNumber);
  if (element == nullptr) {
    reply.WriteU16(IpcStatus::kMemberNotFound);
    return 0;
  }
  // The element must be of the type meant, and the value must have come in that type's form.
  const uint32_t elementType = element->GetType();
  const WireForm elementForm = WireFormOf(elementType);
  if (elementType != wanted || (elementForm != WireForm::kNone && elementForm != form)) {
    Refuse(thread, reply, IpcStatus::kInvalidArgument);
    return 0;
  }

  uint16_t status = IpcStatus::kDone;
  {
    VariableLockGuard values;
    switch (elementType) {
      case VarType::kBool:
        static_cast<BoolVariable*>(element)->SetValue(word);
        break;
      case VarType::kDInt: {
        auto* cell = static_cast<DIntVariable*>(element);
        bool stored = true;
        switch (subFormat) {
          case kIpcResolutionNone: cell->SetValue(static_cast<int32_t>(word)); break;
          case kIpcResolutionBit: stored = cell->SetBit(word, subIndex); break;
          case kIpcResolutionByte: stored = cell->SetByte(word, subIndex); break;
          case kIpcResolutionWord: stored = cell->SetWord(word, subIndex); break;
          default: stored = false; break;
        }
        if (!stored) status = IpcStatus::kInvalidArgument;
        break;
      }
      case VarType::kDReal:
        static_cast<DRealVariable*>(element)->SetValue(real);
        break;
      case VarType::kString:
        static_cast<StringVariable*>(element)->AssignUTString(text);
        break;
      default:
        // Values of other element types are not stored.
        break;
    }
  }
  if (status != IpcStatus::kDone) WriteOclStatus(thread, status);

  // The write mark: the writer's own notify lists report the written value back once.
  if (status == IpcStatus::kDone && thread.HasWriteMarks()) {
    std::vector<bool>& marks = thread.WriteMarks();
    if (id >= marks.size()) thread.GrowWriteMarks(static_cast<uint32_t>(database.GetCount()));
    if (id >= marks.size()) {
      status = IpcStatus::kBusy;
    } else {
      marks[id] = true;
      if (variable->IsArray() && !markTable->Add(id, member)) {
        status = id >= WriteMarkTable::kEntryCount ? IpcStatus::kBusy : IpcStatus::kOutOfMemory;
      }
    }
  }
  access.Release();
  reply.WriteU16(status);
  return 1;
}

// 14: a variable table block (start token, version, count, records, end token).
int CmdAddVariable(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kAddVariable);
  // The block carries no length of its own: a refused block is not read, and the request ends here.
  if (!MayChangeController(thread)) {
    Refuse(thread, reply, IpcStatus::kNotAllowed);
    return 0;
  }
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 0;
  }
  VariableDatabase& database = *thread.Database();
  ControlApp* app = ServerControlApp(thread);
  RetentiveHeaderWriter writeHeader;
  if (app != nullptr) {
    writeHeader = [app](int valid) {
      Controller& controller = app->GetController();
      return controller.Actions().UpdateRetentiveHeader(controller, static_cast<uint32_t>(valid));
    };
  }
  AddVariables(database, request, writeHeader);
  ErrorRecord& error = database.GetErrorRecord();
  if (!error.IsSet()) {
    if (app != nullptr) app->GetController().CountEdit();
    if (ReflectiveMemory* reflective = ReflectiveMemoryOf(database)) AfterVariableAdded(*reflective);
    access.Release();
    reply.WriteU16(IpcStatus::kDone);
    return 1;
  }
  const std::u16string text = error.Message();
  uint16_t status;
  if (error.code == kErrorHeapAllocation) {
    LogOf(thread).ReportErrorId(kModuleIpcServer, kAddVariableErrorLine, kCommandErrorText, text);
    status = IpcStatus::kOutOfMemory;
  } else {
    LogOf(thread).ReportErrorId(error.module, error.line, kCommandErrorText, text);
    status = IpcStatus::kMalformed;
  }
  access.Release();
  reply.WriteU16(status);
  // The block was read only up to the failure: what follows it cannot be read in step.
  return 0;
}

}  // namespace control
