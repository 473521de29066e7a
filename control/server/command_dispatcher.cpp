// The command dispatcher: one request in, one reply out.
#include <cstdio>
#include <memory>

#include "control/server/command_handlers.h"
#include "control/server/controller_access.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"
#include "platform/text/utf.h"

namespace control {

namespace {

// The dispatcher skips these leading bytes and does not fill them. The message count goes to
// offset 5, the status of the whole reply to 7, and the first handler's reply starts at 9.
constexpr int64_t kReplyHeaderSize = 5;

// Codes not assigned here, such as 2 or 20 to 25, keep the empty value from the initialisation,
// which the dispatcher takes as "no handler". A new command needs its line here as well as its
// code and declaration.
CommandTable MakeDefaultTable() {
  CommandTable t{};
  t[IpcCode::kSetAttachMode] = &CmdSetAttachMode;
  t[IpcCode::kSolverCommand] = &CmdSolverCommand;
  t[IpcCode::kGetForceList] = &CmdGetForceList;
  t[IpcCode::kEnableForces] = &CmdEnableForces;
  t[IpcCode::kDisableForces] = &CmdDisableForces;
  t[IpcCode::kSetForce] = &CmdSetForce;
  t[IpcCode::kRemoveForce] = &CmdRemoveForce;
  t[IpcCode::kGetVarDetail] = &CmdGetVarDetail;
  t[IpcCode::kReadVariable] = &CmdReadVariable;
  t[IpcCode::kReadItem] = &CmdReadItem;
  t[IpcCode::kWriteVariable] = &CmdWriteVariable;
  t[IpcCode::kTextRequest] = &CmdTextRequest;
  t[IpcCode::kAddVariable] = &CmdAddVariable;
  t[IpcCode::kDeleteRung] = &CmdDeleteRung;
  t[IpcCode::kInsertRung] = &CmdInsertRung;
  t[IpcCode::kInsertLabel] = &CmdInsertLabel;
  t[IpcCode::kInsertSubroutine] = &CmdInsertSubroutine;
  t[IpcCode::kReplaceRung] = &CmdReplaceRung;
  t[IpcCode::kGetCvd] = &CmdGetCvd;
  t[IpcCode::kGetVarDetailEx] = &CmdGetVarDetailEx;
  t[IpcCode::kGetVarInfo] = &CmdGetVarInfo;
  t[IpcCode::kBrowseVariables] = &CmdBrowseVariables;
  t[IpcCode::kGetRunFileSection] = &CmdGetRunFileSection;
  t[IpcCode::kRegisterNotifyList] = &CmdRegisterNotifyList;
  t[IpcCode::kDeregisterNotifyList] = &CmdDeregisterNotifyList;
  t[IpcCode::kAddNotifyItem] = &CmdAddNotifyItem;
  t[IpcCode::kRemoveNotifyItem] = &CmdRemoveNotifyItem;
  t[IpcCode::kCheckNotifications] = &CmdCheckNotifications;
  t[IpcCode::kCheckControllerReady] = &CmdCheckControllerReady;
  t[IpcCode::kNoOperation] = &CmdNoOperation;
  t[IpcCode::kGetNamedRecords] = &CmdGetNamedRecords;
  t[IpcCode::kSetAttachModeEx] = &CmdSetAttachModeEx;
  t[IpcCode::kGetFile] = &CmdGetFile;
  t[IpcCode::kGetServerTimeout] = &CmdGetServerTimeout;
  t[IpcCode::kSetServerTimeout] = &CmdSetServerTimeout;
  t[IpcCode::kGetVarName] = &CmdGetVarName;
  t[IpcCode::kSetForceByName] = &CmdSetForceByName;
  t[IpcCode::kRemoveForceByName] = &CmdRemoveForceByName;
  return t;
}

}  // namespace

const CommandTable& DefaultCommandTable() {
  // Built on the first call; the language makes this initialisation happen once even when several
  // threads arrive together.
  static const CommandTable table = MakeDefaultTable();
  return table;
}

CommandHandler FindCommandHandler(uint16_t code) {
  return code < DefaultCommandTable().size() ? DefaultCommandTable()[code] : nullptr;
}

void IpcCommandDispatcher(IpcCommandThread& thread, const uint8_t* request, uint32_t requestSize,
                          const uint8_t** reply, uint32_t* replyLength) {
  // The input ends with the bytes received: nothing of an earlier, longer
  // request that is still in the buffer can be read.
  MemStreamBuf input(request, request ? requestSize : 0);
  ipstream in(&input);
  const uint16_t count = in.ReadU16();

  // Room for the replies before they are written, so that most requests
  // never grow the buffer.
  const size_t wanted = size_t(count) * 14 + 9;
  // The 9 covers the five skipped bytes, the count and the status; each message is estimated at 14
  // bytes. Ten messages give 149. This is a starting size, not a limit on what handlers may write.
  if (count > 1 && thread.ReplyBufferSize() < wanted) thread.ResetReply(wanted);
  if (thread.ReplyBufferSize() < IpcCommandThread::kMinReplySize)
    thread.ResetReply(IpcCommandThread::kMinReplySize);

  opstream& out = thread.ReplyStream();
  // The stream belongs to the thread, so a failure left by an earlier request must be cleared, or
  // the check after the loop would reject this reply too.
  out.SetState(pstream::kGood);
  out.Seek(kReplyHeaderSize);
  out.WriteU16(count);
  out.WriteU16(0);

  const CommandTable& table = thread.Commands();
  try {
    int go = 1;
    for (uint32_t i = 0; i < count && go == 1; ++i) {
      const uint16_t code = in.ReadU16();
      const CommandHandler handler = code < table.size() ? table[code] : nullptr;
      // The length of an unknown message's arguments is not known, so the next message could not
      // be located and the loop stops. The count written above stays, even though fewer messages
      // were answered.
      if (!handler || !in.good()) break;  // no handler, or nothing left to read
      go = handler(thread, in, out);
    }
  } catch (...) {
    std::fputs(">>>>>>>>>>>>>>Error>>>>>>>>>>>\n", stdout);
    std::fputs(">>>>>>>>>>>>>>>>>>>>>>>>>\n", stdout);
    std::fflush(stdout);
    // Without this reset, a stream that had already failed would enter the block below and have
    // status 10 replaced by 2. The rewind then overwrites the count and status. Handlers that
    // already ran are not undone.
    out.SetState(pstream::kGood);
    out.Seek(kReplyHeaderSize);
    out.WriteU16(0);
    out.WriteU16(IpcStatus::kHandlerException);
    WriteOclStatus(thread, IpcStatus::kHandlerException);
    // The exception may have skipped the handler's own release, and access left held would carry
    // over into the thread's next request.
    if (thread.HoldsDatabaseAccess()) ReleaseDatabaseAccess(thread);
  }

  if (!out.good()) {
    // The replies did not fit (beyond the reply cap, or no memory): the
    // client gets a whole reply that says so instead of a cut one.
    out.SetState(pstream::kGood);
    out.Seek(kReplyHeaderSize);
    out.WriteU16(0);
    out.WriteU16(IpcStatus::kOutOfMemory);
    WriteOclStatus(thread, IpcStatus::kOutOfMemory);
    if (thread.HoldsDatabaseAccess()) ReleaseDatabaseAccess(thread);
  }

  // The length is the put position, so after a rewind it covers the 9 bytes of the short reply and
  // not what handlers wrote behind them.
  ReplyStreamBuf& buffer = thread.ReplyBuffer();
  *reply = buffer.Data();
  *replyLength = static_cast<uint32_t>(buffer.PutPosition());
}

// Access is a flag, not a count. After two acquires a single release gives it back, so a helper
// that releases also ends the access of its caller. Without a database the answer is false.
bool AcquireDatabaseAccess(IpcCommandThread& thread) {
  if (thread.HoldsDatabaseAccess()) return true;
  VariableDatabase* db = thread.Database();
  const bool granted = db && TakeAccessOutsideLoads(thread, *db);
  thread.SetAccessHeld(granted);
  return granted;
}

void ReleaseDatabaseAccess(IpcCommandThread& thread) {
  if (!thread.HoldsDatabaseAccess()) return;
  // Clearing the flag first makes a second call return at once, so the database sees one release
  // for each grant.
  thread.SetAccessHeld(false);
  if (VariableDatabase* db = thread.Database()) db->ReleaseAccess();
}

bool IsExclusiveOwner(IpcCommandThread& thread) { return GetExclusiveOwnership().IsOwner(thread.Connection()); }

// Attach mode 4 is enough by itself; ownership is asked for in the other modes.
bool MayChangeController(IpcCommandThread& thread) { return thread.AttachMode() == 4 || IsExclusiveOwner(thread); }

bool WideToAnsi(char* destination, const char16_t* source, uint32_t count) {
  if (!destination || count == 0) return false;
  if (!source) {
    destination[0] = '\0';
    return false;
  }
  // Converts exactly count units and neither stops at a terminator nor adds one. For "abc" the
  // caller passes 4; with 3 the destination would end without a terminator. Both buffers must hold
  // count elements.
  for (uint32_t i = 0; i < count; ++i) destination[i] = platform::charToCodePage(source[i]);
  return true;
}

}  // namespace control
