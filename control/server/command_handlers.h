// The command handlers of the IPC command server.
//
// Every message of a request is handed, by its u16 command code, to one
// handler of this form:
//
//   int Handler(IpcCommandThread& thread, ipstream& request, opstream& reply);
//
// The handler writes its own command code (u16) into the reply, reads its
// arguments from the request, and writes a u16 status, followed on success by
// its reply data. It answers the continue flag: 1 lets the dispatcher go on
// with the next message of the request, 0 ends the request (the messages not
// yet read are skipped; the reply keeps the request's message count).
//
// A handler that refuses a message still reads the message's arguments, or
// it answers 0 so that nothing behind it is read out of step.
//
// Handlers run under the program-load lock held shared (control/base/locks.h)
// and touch variables only between AcquireDatabaseAccess and
// ReleaseDatabaseAccess. A handler may throw: the dispatcher then answers the
// whole request with count 0 and status 10 and returns the access.
#pragma once

#include <cstdint>

#include "control/server/ipc_command_thread.h"
#include "ipc/wire/pstream.h"

namespace control {

using CommandHandler = int (*)(IpcCommandThread&, ipstream&, opstream&);

// ---- Status codes of the replies ------------------------------------------------
namespace IpcStatus {
inline constexpr uint16_t kDone = 0;
inline constexpr uint16_t kOutOfMemory = 2;         // no WriteMarkTable, heap allocation error
inline constexpr uint16_t kNotAllowed = 5;          // attach mode does not allow it
inline constexpr uint16_t kNoSuchCommand = 6;       // the controller has no such command
inline constexpr uint16_t kInvalidArgument = 7;     // out of range, wrong type, bad index
inline constexpr uint16_t kNoAccess = 8;            // database access refused; send/receive failures
inline constexpr uint16_t kNotFound = 9;            // no such name, list or variable id
inline constexpr uint16_t kMemberNotFound = 10;     // member or element not found
inline constexpr uint16_t kHandlerException = 10;   // whole reply: a handler raised an exception
inline constexpr uint16_t kMalformed = 11;          // malformed item list; adding a variable failed
inline constexpr uint16_t kBusy = 13;               // edit pending, write mark beyond, check failed
inline constexpr uint16_t kSectionUnreadable = 16;  // run-file section replies
inline constexpr uint16_t kMoreData = 19;
inline constexpr uint16_t kNoSectionCache = 26;
inline constexpr uint16_t kRunModeStore = 28;       // a run-mode store is in progress
// Whole reply: the request was longer than IpcCommandThread::kMaxRequestSize.
inline constexpr uint16_t kRequestTooLarge = 2;
}  // namespace IpcStatus

// ---- Command codes with a handler ------------------------------------------------
namespace IpcCode {
inline constexpr uint16_t kSetAttachMode = 1;
inline constexpr uint16_t kSolverCommand = 3;
inline constexpr uint16_t kGetForceList = 4;
inline constexpr uint16_t kEnableForces = 5;
inline constexpr uint16_t kDisableForces = 6;
inline constexpr uint16_t kSetForce = 7;
inline constexpr uint16_t kRemoveForce = 8;
inline constexpr uint16_t kGetVarDetail = 9;
inline constexpr uint16_t kReadVariable = 10;
inline constexpr uint16_t kReadItem = 11;
inline constexpr uint16_t kWriteVariable = 12;
inline constexpr uint16_t kTextRequest = 13;
inline constexpr uint16_t kAddVariable = 14;
inline constexpr uint16_t kDeleteRung = 15;
inline constexpr uint16_t kInsertRung = 16;
inline constexpr uint16_t kInsertLabel = 17;
inline constexpr uint16_t kInsertSubroutine = 18;
inline constexpr uint16_t kReplaceRung = 19;
inline constexpr uint16_t kGetCvd = 26;
inline constexpr uint16_t kGetVarDetailEx = 31;
inline constexpr uint16_t kGetVarInfo = 32;
inline constexpr uint16_t kBrowseVariables = 33;
inline constexpr uint16_t kGetRunFileSection = 34;
inline constexpr uint16_t kRegisterNotifyList = 35;
inline constexpr uint16_t kDeregisterNotifyList = 36;
inline constexpr uint16_t kAddNotifyItem = 37;
inline constexpr uint16_t kRemoveNotifyItem = 38;
inline constexpr uint16_t kCheckNotifications = 39;
inline constexpr uint16_t kCheckControllerReady = 46;
inline constexpr uint16_t kNoOperation = 47;
inline constexpr uint16_t kGetNamedRecords = 48;
inline constexpr uint16_t kSetAttachModeEx = 52;
inline constexpr uint16_t kGetFile = 53;
inline constexpr uint16_t kGetServerTimeout = 54;
inline constexpr uint16_t kSetServerTimeout = 55;
inline constexpr uint16_t kGetVarName = 56;
inline constexpr uint16_t kSetForceByName = 57;
inline constexpr uint16_t kRemoveForceByName = 58;
inline constexpr uint16_t kHighestCode = 58;
}  // namespace IpcCode

// The handler of a code in the server's table (DefaultCommandTable,
// ipc_command_thread.h); null for a code without one.
CommandHandler FindCommandHandler(uint16_t code);

// ---- Database access, permission --------------------------------------------------
// Asks the variable store for access (waits while a program load blocks it,
// up to 10 s) and records the answer in the thread; true when granted. A
// thread that holds access already answers true without counting again.
bool AcquireDatabaseAccess(IpcCommandThread& thread);
// Gives held access back (nothing when none is held).
void ReleaseDatabaseAccess(IpcCommandThread& thread);

// Commands that change the controller or its program (3, 14, 15..19) run only
// for the exclusive owner or a connection in attach mode 4.
bool MayChangeController(IpcCommandThread& thread);
// Switching forcing on and off (5, 6) needs the exclusive owner.
bool IsExclusiveOwner(IpcCommandThread& thread);

// Frees a notify list of a connection with its items (the notify-list
// handlers define it; the connection thread calls it for each of its lists
// when it is destroyed).
void DeleteServerNotifyList(ServerNotifyList* list);

// ---- The handlers ------------------------------------------------------------------
// Attach modes and controller commands.
int CmdSetAttachMode(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdSolverCommand(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdCheckControllerReady(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdNoOperation(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdSetAttachModeEx(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetServerTimeout(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdSetServerTimeout(IpcCommandThread& thread, ipstream& request, opstream& reply);
// Forces.
int CmdGetForceList(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdEnableForces(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdDisableForces(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdSetForce(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdRemoveForce(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdSetForceByName(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdRemoveForceByName(IpcCommandThread& thread, ipstream& request, opstream& reply);
// Variable information.
int CmdGetVarDetail(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetCvd(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetVarDetailEx(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetVarInfo(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdBrowseVariables(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetNamedRecords(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetVarName(IpcCommandThread& thread, ipstream& request, opstream& reply);
// Variable data.
int CmdReadVariable(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdReadItem(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdWriteVariable(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdAddVariable(IpcCommandThread& thread, ipstream& request, opstream& reply);
// Program edits, run-file sections and files.
int CmdTextRequest(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdDeleteRung(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdInsertRung(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdInsertLabel(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdInsertSubroutine(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdReplaceRung(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetRunFileSection(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdGetFile(IpcCommandThread& thread, ipstream& request, opstream& reply);
// Notify lists.
int CmdRegisterNotifyList(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdDeregisterNotifyList(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdAddNotifyItem(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdRemoveNotifyItem(IpcCommandThread& thread, ipstream& request, opstream& reply);
int CmdCheckNotifications(IpcCommandThread& thread, ipstream& request, opstream& reply);

// ---- Helpers for the handlers --------------------------------------------------------
// UTF-16 to the panel's ANSI code page (Windows-1252): `count` units
// (terminator included) into at most `count` bytes of `destination`. A unit
// without a mapping becomes '?'. False (destination empty) for a null
// argument or a count of 0.
bool WideToAnsi(char* destination, const char16_t* source, uint32_t count);

}  // namespace control
