// Name and reference resolution of the command server's variable handlers, and the small pieces that
// the variable information, variable data and force handlers share.
//
// A client names a variable by its name, by its name followed by a member suffix (".PV", ".T.DAY"),
// or by a reference text with array indexes and a bit, byte or word selection ("Tab[2,4].X[7]"). The
// helpers here turn such texts into the variable's id and the IpcVarInfo record that the client uses
// to address the value later by id and member number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "control/server/command_handlers.h"
#include "ipc/ipc_api.h"

class ipstream;
class opstream;
class UTString;

namespace control {

// A message whose arguments do not hold together: status 7, and the request ends there (the rest of
// it could only be read out of step).
inline int Malformed(opstream& reply) {
  reply.WriteU16(IpcStatus::kInvalidArgument);
  return 0;
}

class IpcCommandThread;
class Variable;
class VariableDatabase;

// Name arguments are kept in 127 UTF-16 units; a longer name is refused (it is never looked up).
inline constexpr uint32_t kMaxNameArgumentUnits = 127;
// The member suffix that FindVariableIdWithSuffix collects: at most 31 units.
inline constexpr uint32_t kMaxSuffixUnits = 31;
// Names given to the force commands by name: at most 255 units.
inline constexpr uint32_t kMaxForceNameUnits = 255;
// The id of no variable.
inline constexpr uint16_t kNoVariableId = 0xFFFF;

// Database access for the length of a scope, through the connection's access field. The scope
// returns the access when it ends, also when a handler throws.
class DatabaseAccessScope {
 public:
  explicit DatabaseAccessScope(IpcCommandThread& thread);
  ~DatabaseAccessScope();
  DatabaseAccessScope(const DatabaseAccessScope&) = delete;
  DatabaseAccessScope& operator=(const DatabaseAccessScope&) = delete;

  bool Granted() const { return granted_; }
  // Returns the access before the scope ends.
  void Release();

 private:
  IpcCommandThread& thread_;
  bool granted_;
};

// Looks `name` up whole; when it names no variable, cuts it at its last '.' and tries again, the cut
// text going in front of the suffix collected so far. Answers the id (the name that was found in
// *baseName) or kNoVariableId, also when the suffix would grow beyond kMaxSuffixUnits. *suffix comes
// in with the suffix already known (usually empty) and goes out with the whole suffix.
uint16_t FindVariableIdWithSuffix(VariableDatabase& database, std::u16string_view name,
                                  std::u16string* baseName, std::u16string* suffix);

// The member of a timer, counter, date, time or SFC step that a suffix names (".PV", ".T.DAY"; the
// comparison is exact, case included).
struct MemberSuffix {
  bool matched = false;     // the suffix is a member of the variable's type
  Variable* element = nullptr;  // the member reached, or the variable itself when nothing matched
  uint32_t type = 0;        // the variable's own type code
  uint32_t count = 0;       // the element count of `element`
  uint16_t member = 0;      // the member number (0 when nothing matched)
  uint16_t elementType = 1; // 1 for DInt members, 0 for Bool members
};
MemberSuffix ResolveMemberSuffix(Variable* variable, std::u16string_view suffix);

// The member of a variable by its member number as clients count them: the element of that number,
// except for an SFC step, whose numbers 1..5 reach the members of its time member. Null when there is
// none.
Variable* MemberByNumber(Variable* variable, uint32_t member);

// Resolves a reference text into an IpcVarInfo (size word 24). `accessHeld` says that the caller
// holds database access already; otherwise the call takes and returns it itself. Answers 0, or 9 when
// the text does not parse, names no variable, or addresses nothing that the variable has. On 9 the
// record holds what was found before the failing check (the id, type and dimensions of the variable).
// *kind receives the reference kind (0..6) when the text parsed.
int ResolveVariableInfo(VariableDatabase& database, std::u16string_view text, IpcVarInfo* record,
                        uint32_t* kind, bool accessHeld);
// The same for the variable of an id, resolved under its own name.
int ResolveVariableInfoById(VariableDatabase& database, uint16_t id, IpcVarInfo* record, uint32_t* kind,
                            bool accessHeld);

// Writes a UTF-16 text as the wire's string: u32 length and one code-page byte per unit.
void WriteAnsiString(opstream& reply, std::u16string_view text);

}  // namespace control
