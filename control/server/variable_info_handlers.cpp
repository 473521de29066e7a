// The variable information handlers of the command server: a variable's id, type and size by name
// (codes 9 and 31), the resolved record of a reference text (32), pages of variables with their
// records (33), all variables with names and records at once (48), a variable's name by id (56), and
// the paged dump of the current values of all variables (26). Also the resolvers that the other
// variable handlers share (variable_info.h).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "control/server/command_handlers.h"
#include "control/server/controller_access.h"
#include "control/server/variable_info.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_reference.h"
#include "ipc/wire/ipc_codes.h"
#include "ipc/wire/ut_string.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace control {

// ---- Shared pieces ------------------------------------------------------------------------------------

DatabaseAccessScope::DatabaseAccessScope(IpcCommandThread& thread)
    : thread_(thread), granted_(AcquireDatabaseAccess(thread)) {}

DatabaseAccessScope::~DatabaseAccessScope() { Release(); }

// Clearing the flag makes a second call harmless: after an early Release the destructor runs this
// again and must not give the access back twice.
void DatabaseAccessScope::Release() {
  if (granted_) ReleaseDatabaseAccess(thread_);
  granted_ = false;
}

void WriteAnsiString(opstream& reply, std::u16string_view text) { reply.WriteUTString(text.data(), text.size()); }

namespace {

// Access taken on the database directly, for the resolvers that run inside a handler that may or may
// not hold access through its connection already.
class DirectAccess {
 public:
  // Access that is held already is passed through without a second AcquireAccess. `taken_` is true
  // just for access acquired here, and `ok_` is derived from it, so `taken_` must stay declared
  // before `ok_`: members are initialized in the order of their declaration.
  DirectAccess(VariableDatabase& database, bool alreadyHeld)
      : database_(database), taken_(!alreadyHeld && database.AcquireAccess() != 0), ok_(alreadyHeld || taken_) {}
  ~DirectAccess() {
    if (taken_) database_.ReleaseAccess();
  }
  DirectAccess(const DirectAccess&) = delete;
  DirectAccess& operator=(const DirectAccess&) = delete;
  bool Ok() const { return ok_; }

 private:
  VariableDatabase& database_;
  bool taken_;
  bool ok_;
};

struct MemberRow {
  std::u16string_view suffix;
  uint16_t number;
  uint16_t elementType;
};

constexpr MemberRow kTimerMembers[] = {{u".PT", 0, 1}, {u".ET", 1, 1}, {u".Q", 2, 0}, {u".TI", 3, 0}};
constexpr MemberRow kCounterMembers[] = {{u".PV", 0, 1}, {u".CV", 1, 1}, {u".R", 2, 0},  {u".UP", 3, 0},
                                         {u".QU", 4, 0}, {u".QD", 5, 0}, {u".Q", 6, 0}};
constexpr MemberRow kDateTimeMembers[] = {{u".YR", 0, 1},  {u".MO", 1, 1},  {u".DAY", 2, 1}, {u".HR", 3, 1},
                                          {u".MIN", 4, 1}, {u".SEC", 5, 1}, {u".MS", 6, 1}};
constexpr MemberRow kTimeMembers[] = {{u".DAY", 0, 1}, {u".HR", 1, 1}, {u".MIN", 2, 1}, {u".SEC", 3, 1},
                                      {u".MS", 4, 1}};
// The step's time is its member 1; numbers 1..5 address the time's members 0..4.
constexpr MemberRow kStepMembers[] = {{u".X", 0, 0},     {u".T.DAY", 1, 1}, {u".T.HR", 2, 1},
                                      {u".T.MIN", 3, 1}, {u".T.SEC", 4, 1}, {u".T.MS", 5, 1}};

template <size_t N>
const MemberRow* FindRow(const MemberRow (&rows)[N], std::u16string_view suffix) {
  for (const MemberRow& row : rows)
    if (row.suffix == suffix) return &row;
  return nullptr;
}

const MemberRow* FindMemberRow(uint32_t type, std::u16string_view suffix) {
  switch (type) {
    case VarType::kTimer: return FindRow(kTimerMembers, suffix);
    case VarType::kCounter: return FindRow(kCounterMembers, suffix);
    case VarType::kDateTime: return FindRow(kDateTimeMembers, suffix);
    case VarType::kTime: return FindRow(kTimeMembers, suffix);
    case VarType::kSfcStep: return FindRow(kStepMembers, suffix);
    default: return nullptr;
  }
}

// A DInt has 32 bits, hence bits 0..31, bytes 0..3 and words 0..1. The number is signed, so a
// negative one is caught here before the callers narrow it to 16 bits.
bool SelectorNumberFits(uint16_t selector, int32_t n) {
  switch (selector) {
    case kIpcResolutionBit: return n >= 0 && n <= 31;
    case kIpcResolutionByte: return n >= 0 && n <= 3;
    case kIpcResolutionWord: return n >= 0 && n <= 1;
    default: return false;
  }
}

// The array codes follow each other in the order of their element types: a DInt array is 4, a Bool
// array 3, and 4 - 3 = 1 is DInt. The type must be an array's; a smaller code would wrap around.
uint16_t ElementTypeOfArray(uint32_t type) { return static_cast<uint16_t>(type - VarType::kBoolArray); }

std::u16string_view MemberText(const VariableReference& reference) {
  // Stops at a zero or at the end of the array, so a member text that fills the array needs no
  // zero. The view points into `reference` and must not outlive it.
  size_t length = 0;
  while (length < std::size(reference.member) && reference.member[length] != 0) ++length;
  return {reference.member, length};
}

void StartRecord(IpcVarInfo* record) {
  std::memset(record, 0, sizeof *record);
  record->size = kIpcVarInfoSize;
  record->variableId = kNoVariableId;
}

// Fills in id, type and dimensions ahead of FillByKind, which checks indexes against these
// dimensions. As they are set before the checks, a refused reference still leaves them in the
// record.
void TakeDetail(Variable* variable, uint16_t id, IpcVarInfo* record) {
  VariableDescriptor descriptor{12, id, 0, 0, 0};
  variable->GetDescriptor(&descriptor);
  record->variableId = id;
  record->typeCode = descriptor.type;
  record->dimension1 = descriptor.dim1;
  record->dimension2 = descriptor.dim2;
}

// Fills the record by the kind of reference; the id, type and dimensions are in it already.
int FillByKind(Variable* variable, const VariableReference& reference, std::u16string_view member, uint32_t kind,
               IpcVarInfo* record) {
  const uint32_t type = variable->GetType();
  const bool hasMembers = variable->IsComposite();
  const bool isArray = variable->IsArray();
  const bool is2D = isArray && variable->Is2D();
  const uint16_t selector = static_cast<uint16_t>(reference.selector);
  // What a number means depends on the kind. An element's index is numbers[0]; the number of a
  // bit, byte or word follows in numbers[1], or in numbers[2] behind two indexes. A selection on a
  // plain DInt also stands in numbers[1], and numbers[0] is then not used.
  const int32_t i = reference.numbers[0];
  const int32_t j = reference.numbers[1];
  switch (kind) {
    case kReferenceMember: {
      if (!hasMembers || isArray) return IpcStatus::kNotFound;
      MemberSuffix found = ResolveMemberSuffix(variable, member);
      // A member text that is no member of this type addresses nothing.
      if (!member.empty() && !found.matched) return IpcStatus::kNotFound;
      // The member's element count replaces the variable's own first dimension. ".PV" of a counter
      // gives index1 0 and elementType 1. A step without a member text gives the same two values,
      // with the element count of the step itself.
      record->dimension1 = static_cast<uint16_t>(found.count);
      record->index1 = found.member;
      record->elementType = found.elementType;
      return IpcStatus::kDone;
    }
    case kReferenceSelected:
      // Bits, bytes and words are parts of a DInt only.
      if (hasMembers || isArray || type != VarType::kDInt) return IpcStatus::kNotFound;
      if (!SelectorNumberFits(selector, j)) return IpcStatus::kNotFound;
      record->resolutionKind = selector;
      record->resolutionIndex = static_cast<uint16_t>(j);
      record->elementType = selector == kIpcResolutionBit ? 0 : 1;
      return IpcStatus::kDone;
    case kReferenceElement:
      if (!isArray || is2D) return IpcStatus::kNotFound;
      if (i < 0 || i >= record->dimension1) return IpcStatus::kNotFound;
      record->index1 = static_cast<uint16_t>(i);
      record->elementType = ElementTypeOfArray(type);
      return IpcStatus::kDone;
    case kReferenceElementSelected:
      if (!isArray || is2D || type != VarType::kDIntArray) return IpcStatus::kNotFound;
      if (i < 0 || i >= record->dimension1 || !SelectorNumberFits(selector, j)) return IpcStatus::kNotFound;
      record->index1 = static_cast<uint16_t>(i);
      record->resolutionKind = selector;
      record->resolutionIndex = static_cast<uint16_t>(j);
      record->elementType = 0;
      return IpcStatus::kDone;
    case kReferenceWhole:
      // A variable with members or an array that arrives with this kind is refused. An SFC step
      // does not get here, because EffectiveKind has turned its kind into a member reference.
      if (hasMembers || isArray) return IpcStatus::kNotFound;
      record->elementType = static_cast<uint16_t>(type);
      return IpcStatus::kDone;
    case kReferenceElement2D:
      if (!is2D) return IpcStatus::kNotFound;
      // Each index is held against its own dimension and goes into the record separately, not as
      // one flat number. With dimensions 2 and 3, [1,2] passes and [2,1] is refused.
      if (i < 0 || i >= record->dimension1 || j < 0 || j >= record->dimension2) return IpcStatus::kNotFound;
      record->index1 = static_cast<uint16_t>(i);
      record->index2 = static_cast<uint16_t>(j);
      record->elementType = ElementTypeOfArray(type);
      return IpcStatus::kDone;
    case kReferenceElement2DSelected: {
      const int32_t n = reference.numbers[2];
      // The addressed element must exist and be a DInt, like the one-dimensional form.
      if (!is2D || type != VarType::kDIntArray) return IpcStatus::kNotFound;
      if (i < 0 || i >= record->dimension1 || j < 0 || j >= record->dimension2) return IpcStatus::kNotFound;
      if (!SelectorNumberFits(selector, n)) return IpcStatus::kNotFound;
      record->index1 = static_cast<uint16_t>(i);
      record->index2 = static_cast<uint16_t>(j);
      record->resolutionKind = selector;
      record->resolutionIndex = static_cast<uint16_t>(n);
      record->elementType = 0;
      return IpcStatus::kDone;
    }
    default: return IpcStatus::kNotFound;
  }
}

// Member text of a parsed reference, its letters behind the '.' in capitals.
std::u16string CapitalMember(const VariableReference& reference) {
  std::u16string member(MemberText(reference));
  // Starts at 1 because unit 0 is the '.': ".pv" becomes ".PV", which the exact comparison in
  // FindRow can then match. An empty member skips the loop.
  for (size_t k = 1; k < member.size(); ++k) member[k] = platform::toUpper(member[k]);
  return member;
}

// A variable that is a plain name of an SFC step counts as a member reference with no member.
uint32_t EffectiveKind(Variable* variable, uint32_t kind) {
  return variable->GetType() == VarType::kSfcStep && kind == kReferenceWhole ? kReferenceMember : kind;
}

// Reads a name argument; false when the request ended inside it.
bool ReadName(ipstream& request, UTString& name) {
  request.ReadUTString(name);
  return request.good();
}

void WriteRecord(opstream& reply, const IpcVarInfo& record) {
  // 4 bytes and ten 16-bit fields make the 24 bytes that the size word states. The size goes out
  // as it stands in the record, so CmdBrowseVariables has to replace it before it calls this.
  reply.WriteU32(record.size);
  reply.WriteU16(record.variableId);
  reply.WriteU16(record.typeCode);
  reply.WriteU16(record.dimension1);
  reply.WriteU16(record.dimension2);
  reply.WriteU16(record.index1);
  reply.WriteU16(record.index2);
  reply.WriteU16(record.resolutionKind);
  reply.WriteU16(record.resolutionIndex);
  reply.WriteU16(record.elementType);
  reply.WriteU16(record.reserved);
}

}  // namespace

// ---- Resolvers -----------------------------------------------------------------------------------------

uint16_t FindVariableIdWithSuffix(VariableDatabase& database, std::u16string_view name, std::u16string* baseName,
                                  std::u16string* suffix) {
  // Works on copies, so that the caller's strings change on success alone. "Step.T.DAY" is tried
  // whole, then as "Step.T" with ".DAY", then as "Step" with ".T.DAY". The longest name that
  // exists wins, so a variable with a dot in its name goes before a member of a shorter one.
  std::u16string current(name);
  std::u16string collected = *suffix;
  for (;;) {
    const uint16_t id = database.FindIdByName(current);
    if (id != kNoVariableId && database.GetVariableById(id) != nullptr) {
      *baseName = current;
      *suffix = collected;
      return id;
    }
    const size_t dot = current.rfind(u'.');
    if (dot == std::u16string::npos) return kNoVariableId;
    // The part being cut counts with its dot: ".DAY" adds 4 units. A sum of 31 still passes.
    if (current.size() - dot + collected.size() > kMaxSuffixUnits) return kNoVariableId;
    collected.insert(0, current, dot, std::u16string::npos);
    current.resize(dot);
  }
}

Variable* MemberByNumber(Variable* variable, uint32_t member) {
  if (variable == nullptr) return nullptr;
  if (variable->GetType() == VarType::kSfcStep && member >= 1) {
    // Number 3 of a step leads to element 2 of its time, the minutes. Number 0, the step's X,
    // takes the plain path below.
    Variable* time = variable->GetElement(1);
    return time != nullptr ? time->GetElement(member - 1) : nullptr;
  }
  return variable->GetElement(member);
}

MemberSuffix ResolveMemberSuffix(Variable* variable, std::u16string_view suffix) {
  MemberSuffix result;
  result.type = variable->GetType();
  result.element = variable;
  if (const MemberRow* row = FindMemberRow(result.type, suffix)) {
    // A row in the table is not enough for a match: the variable must also have the element.
    // Without it the result stays the variable itself with member 0.
    if (Variable* element = MemberByNumber(variable, row->number)) {
      result.matched = true;
      result.element = element;
      result.member = row->number;
      result.elementType = row->elementType;
    }
  }
  result.count = result.element->GetElementCount();
  return result;
}

int ResolveVariableInfo(VariableDatabase& database, std::u16string_view text, IpcVarInfo* record, uint32_t* kind,
                        bool accessHeld) {
  // Done first, so that the record is defined on the early returns too. When the text does not
  // parse, it holds its size and kNoVariableId, and *kind is left untouched.
  StartRecord(record);
  VariableReference reference;
  if (ParseVariableReference(text, &reference, database) == 0) return IpcStatus::kNotFound;
  *kind = reference.kind;
  std::u16string member = CapitalMember(reference);

  DirectAccess access(database, accessHeld);
  if (!access.Ok()) return IpcStatus::kNotFound;
  std::u16string base;
  std::u16string suffix;
  const uint16_t id = FindVariableIdWithSuffix(database, reference.name, &base, &suffix);
  if (id == kNoVariableId) return IpcStatus::kNotFound;
  Variable* variable = database.GetVariableById(id);
  TakeDetail(variable, id, record);
  uint32_t effective = EffectiveKind(variable, reference.kind);
  if (!suffix.empty()) {
    // The name was found only without its last parts: they are the member.
    if (effective != kReferenceWhole && effective != kReferenceMember) return IpcStatus::kNotFound;
    effective = kReferenceMember;
    member = suffix;
    for (size_t k = 1; k < member.size(); ++k) member[k] = platform::toUpper(member[k]);
  }
  return FillByKind(variable, reference, member, effective, record);
}

int ResolveVariableInfoById(VariableDatabase& database, uint16_t id, IpcVarInfo* record, uint32_t* kind,
                            bool accessHeld) {
  StartRecord(record);
  if (id == kNoVariableId) return IpcStatus::kNotFound;
  DirectAccess access(database, accessHeld);
  if (!access.Ok()) return IpcStatus::kNotFound;
  Variable* variable = database.GetVariableById(id);
  if (variable == nullptr) return IpcStatus::kNotFound;
  TakeDetail(variable, id, record);
  const std::u16string name = database.GetVariableName(id);
  VariableReference reference;
  if (ParseVariableReference(name, &reference, database) == 0) return IpcStatus::kNotFound;
  *kind = reference.kind;
  // The id is known, so there is no lookup by name and no suffix to split off; the parsed name
  // serves to give the kind of reference. An array whose name parses as a plain name thus ends
  // with kNotFound, while the record already has its id, type and dimensions.
  return FillByKind(variable, reference, CapitalMember(reference), EffectiveKind(variable, reference.kind),
                    record);
}

// ---- Handlers ------------------------------------------------------------------------------------------

// 9: name → u16 id, u16 type code, u16 element count.
int CmdGetVarDetail(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kGetVarDetail);
  UTString name;
  if (!ReadName(request, name)) return Malformed(reply);
  VariableDatabase& database = *thread.Database();
  // Answered ahead of the length check and the access, so it also works while the database is
  // blocked. The count travels in the id field; type and element count are 0.
  if (name.View() == u"#ControllerVarCount") {
    reply.WriteU16(IpcStatus::kDone);
    reply.WriteU16(static_cast<uint16_t>(database.GetCount()));
    reply.WriteU16(0);
    reply.WriteU16(0);
    return 1;
  }
  if (name.Length() > kMaxNameArgumentUnits) {
    WriteOclStatus(thread, IpcStatus::kNotFound);
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  std::u16string base;
  std::u16string suffix;
  const uint16_t id = FindVariableIdWithSuffix(database, name.View(), &base, &suffix);
  if (id == kNoVariableId) {
    WriteOclStatus(thread, IpcStatus::kNotFound);
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  // The id came from FindVariableIdWithSuffix, which has checked that a variable stands behind it,
  // so the pointer is not null here. The access scope stays open until the reply is written.
  const MemberSuffix member = ResolveMemberSuffix(database.GetVariableById(id), suffix);
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU16(id);
  // The type is the variable's own even when a suffix was given, while the count is that of the
  // member reached: ".PV" of a counter answers the counter's type code.
  reply.WriteU16(static_cast<uint16_t>(member.type));
  reply.WriteU16(static_cast<uint16_t>(member.count));
  return 1;
}

// 31: name, u16 (unused) → the 12-byte detail record.
int CmdGetVarDetailEx(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kGetVarDetailEx);
  UTString name;
  // The result is not needed here, as the check after ReadU16 covers both reads. The unused word
  // must be read, or the next command in the request would start two bytes early.
  ReadName(request, name);
  request.ReadU16();
  if (!request.good()) return Malformed(reply);
  if (name.Length() > kMaxNameArgumentUnits) {
    WriteOclStatus(thread, IpcStatus::kNotFound);
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  VariableDatabase& database = *thread.Database();
  // The name is looked up whole, without cutting off a suffix: "T1.PT" is unknown to this command
  // unless a variable bears exactly that name.
  const uint16_t id = database.FindIdByName(name.View());
  Variable* variable = database.GetVariableById(id);
  if (id == kNoVariableId || variable == nullptr) {
    WriteOclStatus(thread, IpcStatus::kNotFound);
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  VariableDescriptor descriptor{kIpcVarDetailSize, id, 0, 0, 0};
  variable->GetDescriptor(&descriptor);
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU32(kIpcVarDetailSize);
  reply.WriteU16(id);
  reply.WriteU16(descriptor.type);
  reply.WriteU16(descriptor.dim1);
  reply.WriteU16(descriptor.dim2);
  return 1;
}

// 32: reference text, u16 (unused) → IpcVarInfo.
int CmdGetVarInfo(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kGetVarInfo);
  UTString text;
  ReadName(request, text);
  request.ReadU16();
  if (!request.good()) return Malformed(reply);
  if (text.Length() > kMaxNameArgumentUnits) {
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  IpcVarInfo record;
  uint32_t kind = 0;
  // Access through the connection, which never waits for a load while it holds the request lock.
  std::optional<DatabaseAccessScope> access;
  if (!thread.HoldsDatabaseAccess()) {
    access.emplace(thread);
    if (!access->Granted()) {
      reply.WriteU16(IpcStatus::kNotFound);
      return 1;
    }
  }
  // accessHeld is true in both cases: the connection held access before, or the scope above has
  // just taken it. The resolver therefore does not acquire it a second time.
  const int status = ResolveVariableInfo(*thread.Database(), text.View(), &record, &kind, true);
  reply.WriteU16(static_cast<uint16_t>(status));
  if (status == IpcStatus::kDone) WriteRecord(reply, record);
  return 1;
}

// 33: u16 page size, u16 first id, u16 record size → u16 ids from the first to the end, u16 count,
// the 280-byte browse records.
int CmdBrowseVariables(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kBrowseVariables);
  const uint16_t maximum = request.ReadU16();
  const uint16_t first = request.ReadU16();
  request.ReadU16();  // the record size the client expects (always 280)
  if (!request.good()) return Malformed(reply);
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  VariableDatabase& database = *thread.Database();
  const int32_t count = database.GetCount();
  const uint16_t remaining = static_cast<uint16_t>(count - first);
  // With 100 variables, a first id of 90 and a page of 20, remaining and wanted are both 10. With
  // a page of 4 the client still learns that 10 remain.
  const uint16_t wanted = std::min(remaining, maximum);
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU16(remaining);
  const int64_t countPosition = reply.Tell();
  reply.WriteU16(wanted);
  uint16_t sent = 0;
  for (int32_t id = first; id < count && sent < wanted; ++id) {
    IpcVarInfo record;
    uint32_t kind = 0;
    // The status is not looked at: a refused variable, such as an array under its bare name, still
    // has its id, type and dimensions in the record, and the page keeps one record for each id.
    ResolveVariableInfoById(database, static_cast<uint16_t>(id), &record, &kind, true);
    record.size = kIpcBrowseRecordSize;
    WriteRecord(reply, record);
    // The name field: 256 bytes, the name in the code page, zero-terminated, zeros behind it.
    char field[256] = {};
    const std::u16string name = database.GetVariableName(static_cast<uint32_t>(id));
    // One byte stays free for the closing zero, so at most 255 of the 256 are used and a longer
    // name is cut.
    const size_t kept = std::min<size_t>(name.size(), sizeof field - 1);
    for (size_t k = 0; k < kept; ++k) field[k] = platform::charToCodePage(name[k]);
    reply.WriteBytes(field, sizeof field);
    ++sent;
  }
  if (sent != wanted && countPosition >= 0) {
    const int64_t end = reply.Tell();
    reply.Seek(countPosition);
    reply.WriteU16(sent);
    // Back to the end, or whatever is written next would overwrite the records.
    reply.Seek(end);
  }
  return 1;
}

// 48: u32 flag → u32 size, u32 size, and with the flag: u16 count, per variable its name and record.
int CmdGetNamedRecords(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kGetNamedRecords);
  const uint32_t flag = request.ReadU32();
  if (!request.good()) return Malformed(reply);
  VariableDatabase& database = *thread.Database();
  if (flag == 0) {
    // Without the flag the client asks for the size alone: 280 bytes for a variable, so 840 for
    // three. The table is not walked, and no access is taken.
    const uint32_t size = static_cast<uint32_t>(database.GetCount()) * kIpcBrowseRecordSize;
    reply.WriteU16(IpcStatus::kDone);
    reply.WriteU32(size);
    reply.WriteU32(size);
    return 1;
  }
  // The walk keeps names and records of the table: it runs under database access.
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  const int32_t count = database.GetCount();
  const uint32_t size = static_cast<uint32_t>(count) * kIpcBrowseRecordSize;
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU32(size);
  reply.WriteU32(size);
  reply.WriteU16(static_cast<uint16_t>(count));
  for (int32_t id = 0; id < count; ++id) {
    IpcVarInfo record;
    uint32_t kind = 0;
    ResolveVariableInfoById(database, static_cast<uint16_t>(id), &record, &kind, true);
    WriteAnsiString(reply, database.GetVariableName(static_cast<uint32_t>(id)));
    WriteRecord(reply, record);
  }
  return 1;
}

// 56: u16 id, u32 (the client's buffer size) → the name: u32 length and its code-page bytes.
int CmdGetVarName(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kGetVarName);
  const uint16_t id = request.ReadU16();
  request.ReadU32();  // the client's buffer size; the client checks the length itself
  if (!request.good()) return Malformed(reply);
  const std::u16string name = thread.Database()->GetVariableName(id);
  if (name.empty()) {
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  reply.WriteU16(IpcStatus::kDone);
  WriteAnsiString(reply, name);
  return 1;
}

// 26: u16 restart, u16 maximum bytes → u16 byte count and the next part of the dump.
int CmdGetCvd(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  static constexpr uint32_t kEndMarker = 0xFFFFFFAAu;
  // The cursor's id after the end marker went out: past every table, so that the following requests
  // answer an empty page and the client sees the dump complete.
  static constexpr uint16_t kDumpEnded = 0xFFFF;

  reply.WriteU16(IpcCode::kGetCvd);
  const uint16_t restart = request.ReadU16();
  const uint32_t maximum = request.ReadU16();
  if (!request.good()) return Malformed(reply);
  // A reference to the connection's own cursor: what changes here carries over to the next
  // request, which goes on where this page stopped.
  CvdCursor& cursor = thread.GetCvdCursor();
  if (restart != 0) cursor = CvdCursor{};
  DatabaseAccessScope access(thread);
  if (!access.Granted()) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    return 0;
  }
  VariableDatabase& database = *thread.Database();
  reply.WriteU16(IpcStatus::kDone);
  const int64_t countPosition = reply.Tell();
  reply.WriteU16(0);

  const uint32_t count = static_cast<uint32_t>(database.GetCount());
  uint32_t bytes = 0;
  auto nextVariable = [&cursor] {
    ++cursor.nextId;
    cursor.nextElement = 0;
    cursor.nameSent = false;
  };
  {
    VariableLockGuard values;
    while (cursor.nextId < count) {
      Variable* variable = database.GetVariableById(cursor.nextId);
      if (variable == nullptr || variable->IsDefined() == 0 || variable->GetType() == VarType::kStructure) {
        nextVariable();
        continue;
      }
      if (!cursor.nameSent) {
        const std::u16string name = database.GetVariableName(cursor.nextId);
        // The 12 is 4 for the name's length word, 4 for the type and 4 kept free for the end
        // marker. "Count" with its 5 letters takes 5 + 8 = 13 bytes and so needs 17 free ones.
        if (name.size() + bytes + 12 > maximum) break;
        WriteAnsiString(reply, name);
        reply.WriteU32(variable->GetType());
        bytes += static_cast<uint32_t>(name.size()) + 8;
        // Kept in the cursor, since the page may be full before the first value: the next page
        // then starts with the value and does not repeat the name.
        cursor.nameSent = true;
      }
      const uint16_t elementNumber = static_cast<uint16_t>(cursor.nextElement);
      Variable* element = variable->GetElement(elementNumber);
      // No element under this number means that the last one has been sent: a scalar ends at
      // number 1, an array of five at number 5.
      if (element == nullptr) {
        nextVariable();
        continue;
      }
      const uint32_t size = element->GetDataSize();
      // Widened to 64 bits so that the sum cannot wrap, with 4 bytes kept for the end marker. An
      // element is sent whole or left for the next page.
      if (uint64_t{size} + bytes + 4 > maximum) break;
      element->WriteValue(reply);
      bytes += size;
      // The cursor keeps the number in a signed 16-bit field: 32768 is stored as -32768, and the
      // cast to uint16_t above turns it back.
      cursor.nextElement = static_cast<int16_t>(static_cast<uint16_t>(elementNumber + 1));
    }
  }
  // Thanks to the 4 bytes kept free above, the marker fits on the page that ends the walk as long
  // as the maximum is at least 4. In the requests after it nextId is 0xFFFF and no longer the
  // count, so the marker is not sent a second time.
  if (cursor.nextId == count && bytes + 4 <= maximum) {
    reply.WriteU32(kEndMarker);
    bytes += 4;
    cursor = CvdCursor{kDumpEnded, 0, false};
  }
  if (countPosition >= 0) {
    const int64_t end = reply.Tell();
    reply.Seek(countPosition);
    reply.WriteU16(static_cast<uint16_t>(bytes));
    reply.Seek(end);
  }
  return 1;
}

}  // namespace control
