// Notify-list handlers: a client registers lists of variables on its
// connection (35), changes them item by item (37, 38), gives them up (36) and
// asks for what changed (39). Lists, items, the last values reported and the
// write marks all belong to one connection.
//
// Every handler reads its whole message before it decides, so that a refused
// message never puts the messages behind it out of step. Items are looked up
// in the variable store only under database access (a program load blocks it
// while it replaces the variables).
#include <algorithm>
#include <mutex>
#include <new>

#include "control/server/command_handlers.h"
#include "control/server/server_notify_list.h"
#include "control/variables/variable_database.h"

namespace control {

namespace {

// One item of a request: u16 index, two u16 the server keeps no use for,
// u16 variable id, u16 member, 8 bytes deadband (a double).
struct WireItem {
  uint16_t index = 0;
  uint16_t variableId = 0;
  uint16_t member = 0;
  double deadband = 0.0;
};
constexpr size_t kWireItemSize = 18;

bool ReadItem(ipstream& in, WireItem* item) {
  item->index = in.ReadU16();
  in.ReadU16();
  in.ReadU16();
  item->variableId = in.ReadU16();
  item->member = in.ReadU16();
  item->deadband = in.ReadDouble();
  return in.good();
}

ServerNotifyList* FindList(IpcCommandThread& thread, uint16_t wireId) {
  for (ServerNotifyList* list : thread.NotifyLists())
    if (list->WireId() == wireId) return list;
  return nullptr;
}

// A new list id whose 16 bits the client can use: not 0 (a client's mark of
// an unregistered list) and not the id of another list of this connection.
// 0 when none is left.
uint32_t NewListId(IpcCommandThread& thread) {
  for (uint32_t tries = 0; tries <= 0xFFFF; ++tries) {
    const uint32_t id = NextNotifyListId();
    const uint16_t wire = static_cast<uint16_t>(id);
    if (wire != 0 && FindList(thread, wire) == nullptr) return id;
  }
  return 0;
}

// The store's current count of variable ids: the write marks cover them all
// once this client has written (before that no id is marked, and the marks
// take no memory).
void SizeWriteMarks(IpcCommandThread& thread) {
  VariableDatabase* db = thread.Database();
  if (db && thread.HasWriteMarks() && !thread.WriteMarks().empty())
    thread.GrowWriteMarks(static_cast<uint32_t>(std::max<int32_t>(db->GetCount(), 0)));
}

// Whether this client wrote the item's variable (or, for an array, the
// item's element) since the item last reported it; the write is taken.
bool TakeWriteMark(IpcCommandThread& thread, uint16_t id, uint16_t member) {
  if (!thread.HasWriteMarks() || !thread.WriteMarked(id)) return false;
  std::vector<bool>& marks = thread.WriteMarks();
  WriteMarkTable* table = thread.GetWriteMarkTable();
  if (table == nullptr || table->CountKeys(id) == 0) {
    // The whole variable was written: the first item of it reports.
    marks[id] = false;
    return true;
  }
  if (!table->Remove(id, member)) return false;
  if (table->CountKeys(id) == 0) marks[id] = false;
  return true;
}


// The reports of a check, put together here and written to the reply in large pieces: a few stream
// writes per check instead of several per reported item.
class ReportBuffer {
 public:
  // One report of a Bool, DInt or DReal: index, two zero words, the value.
  static constexpr size_t kHeadSize = 12;
  static constexpr size_t kMaxReportSize = kHeadSize + MonitorItem::kMaxFixedValueSize;

  explicit ReportBuffer(opstream& out) : out_(out) {}
  ReportBuffer(const ReportBuffer&) = delete;
  ReportBuffer& operator=(const ReportBuffer&) = delete;

  // Appends the report of item `index`. A value without a fixed-size form (a String) goes to the
  // reply itself, behind what is buffered.
  void Add(uint32_t index, const MonitorItem& item) {
    if (used_ + kMaxReportSize > sizeof bytes_) Flush();
    uint8_t* p = bytes_ + used_;
    PutU32(p, index);
    PutU32(p + 4, 0);
    PutU32(p + 8, 0);
    const size_t valueSize = item.EncodeFixedValue(p + kHeadSize);
    used_ += kHeadSize + valueSize;
    if (valueSize == 0) {
      Flush();
      item.WriteValue(out_);
    }
  }
  // The change test of item `index` with its report, when it reports; true then. A Bool, DInt or
  // DReal is tested and encoded in one step.
  bool AddIfChanged(uint32_t index, MonitorItem& item) {
    if (used_ + kMaxReportSize > sizeof bytes_) Flush();
    uint8_t* p = bytes_ + used_;
    const size_t valueSize = item.CheckChangedFixed(p + kHeadSize);
    if (valueSize == MonitorItem::kNoFixedForm) {
      if (!item.CheckChanged(nullptr)) return false;
      Add(index, item);
      return true;
    }
    if (valueSize == 0) return false;
    PutU32(p, index);
    PutU32(p + 4, 0);
    PutU32(p + 8, 0);
    used_ += kHeadSize + valueSize;
    return true;
  }
  void Flush() {
    if (used_ != 0) out_.WriteBytes(bytes_, used_);
    used_ = 0;
  }

 private:
  static void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
  }

  opstream& out_;
  size_t used_ = 0;
  uint8_t bytes_[8192];
};

class AccessHold {
 public:
  explicit AccessHold(IpcCommandThread& thread) : thread_(thread), held_(AcquireDatabaseAccess(thread)) {}
  ~AccessHold() {
    if (held_) ReleaseDatabaseAccess(thread_);
  }
  AccessHold(const AccessHold&) = delete;
  AccessHold& operator=(const AccessHold&) = delete;
  bool Held() const { return held_; }

 private:
  IpcCommandThread& thread_;
  bool held_;
};

}  // namespace

void DeleteServerNotifyList(ServerNotifyList* list) { delete list; }

// 35: u16 count, u16 (not used), the items. Reply: u16 list id (0 unless the
// status is 0).
int CmdRegisterNotifyList(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kRegisterNotifyList);
  const uint16_t count = request.ReadU16();
  request.ReadU16();
  const size_t itemBytes = size_t{count} * kWireItemSize;
  if (!request.good() || request.Remaining() < itemBytes) {
    // A message cut short: nothing behind it can be read in step.
    request.Skip(std::min(itemBytes, request.Remaining()));
    reply.WriteU16(IpcStatus::kMalformed);
    reply.WriteU16(0);
    return 0;
  }
  if (count == 0) {
    reply.WriteU16(IpcStatus::kInvalidArgument);
    reply.WriteU16(0);
    return 1;
  }

  AccessHold access(thread);
  if (!access.Held()) {
    request.Skip(itemBytes);
    reply.WriteU16(IpcStatus::kNoAccess);
    reply.WriteU16(0);
    return 1;
  }
  SizeWriteMarks(thread);

  const uint32_t id = NewListId(thread);
  ServerNotifyList* list = id != 0 ? new (std::nothrow) ServerNotifyList(id, count, thread.Database()) : nullptr;
  if (list == nullptr) {
    request.Skip(itemBytes);
    reply.WriteU16(IpcStatus::kOutOfMemory);
    reply.WriteU16(0);
    return 1;
  }

  uint16_t status = IpcStatus::kDone;
  {
    std::lock_guard<std::mutex> guard(list->Mutex());
    for (uint32_t i = 0; i < count; ++i) {
      WireItem item;
      ReadItem(request, &item);
      if (status != IpcStatus::kDone) continue;  // the rest is read and dropped
      if (item.index != i) {
        status = IpcStatus::kMalformed;
      } else if (!list->AddItem(item.variableId, item.member, item.deadband)) {
        status = IpcStatus::kOutOfMemory;
      }
    }
  }
  if (status == IpcStatus::kDone) {
    try {
      thread.NotifyLists().push_back(list);
    } catch (const std::bad_alloc&) {
      status = IpcStatus::kOutOfMemory;
    }
  }
  if (status != IpcStatus::kDone) {
    DeleteServerNotifyList(list);
    reply.WriteU16(status);
    reply.WriteU16(0);
    return 1;
  }
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU16(list->WireId());
  return 1;
}

// 36: u16 list id.
int CmdDeregisterNotifyList(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kDeregisterNotifyList);
  const uint16_t id = request.ReadU16();
  std::vector<ServerNotifyList*>& lists = thread.NotifyLists();
  auto it = std::find_if(lists.begin(), lists.end(), [id](ServerNotifyList* l) { return l->WireId() == id; });
  if (!request.good() || it == lists.end()) {
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  ServerNotifyList* list = *it;
  lists.erase(it);
  DeleteServerNotifyList(list);
  reply.WriteU16(IpcStatus::kDone);
  return 1;
}

// 37: u16 list id, one item whose index must be the list's count.
int CmdAddNotifyItem(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kAddNotifyItem);
  SizeWriteMarks(thread);
  const uint16_t id = request.ReadU16();
  WireItem item;
  if (!ReadItem(request, &item)) {
    reply.WriteU16(IpcStatus::kMalformed);
    return 0;
  }
  ServerNotifyList* list = FindList(thread, id);
  if (list == nullptr) {
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  AccessHold access(thread);
  if (!access.Held()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }
  uint16_t status = IpcStatus::kDone;
  {
    std::lock_guard<std::mutex> guard(list->Mutex());
    if (item.index != list->Count()) {
      status = IpcStatus::kMalformed;
    } else if (!list->AddItem(item.variableId, item.member, item.deadband)) {
      status = IpcStatus::kOutOfMemory;
    }
  }
  reply.WriteU16(status);
  return 1;
}

// 38: u16 list id, u16 item index.
int CmdRemoveNotifyItem(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kRemoveNotifyItem);
  const uint16_t id = request.ReadU16();
  const uint16_t index = request.ReadU16();
  ServerNotifyList* list = request.good() ? FindList(thread, id) : nullptr;
  if (list == nullptr) {
    reply.WriteU16(IpcStatus::kNotFound);
    return 1;
  }
  uint16_t status = IpcStatus::kDone;
  {
    std::lock_guard<std::mutex> guard(list->Mutex());
    if (index < list->Count()) {
      list->RemoveItem(index);
    } else {
      status = IpcStatus::kInvalidArgument;
    }
  }
  reply.WriteU16(status);
  return 1;
}

// 39: u16 list id. Reply: u32 count, then per reported item u32 index, u32 0,
// u32 0 and its value.
int CmdCheckNotifications(IpcCommandThread& thread, ipstream& request, opstream& reply) {
  reply.WriteU16(IpcCode::kCheckNotifications);
  const uint16_t id = request.ReadU16();
  ServerNotifyList* list = request.good() ? FindList(thread, id) : nullptr;
  if (thread.GetWriteMarkTable() == nullptr) {
    reply.WriteU16(IpcStatus::kOutOfMemory);
    return 0;
  }
  if (list == nullptr) {
    reply.WriteU16(IpcStatus::kNotFound);
    return 0;
  }

  AccessHold access(thread);
  if (!access.Held()) {
    reply.WriteU16(IpcStatus::kNoAccess);
    return 1;
  }

  // After this client's reset: every item of its lists is looked up again
  // (under access, so never in a table that a load is replacing).
  if (thread.ReResolvePending()) {
    thread.SetReResolve(false);
    for (ServerNotifyList* each : thread.NotifyLists()) {
      std::lock_guard<std::mutex> guard(each->Mutex());
      each->ReResolveItems();
    }
  }

  const int64_t statusAt = reply.Tell();
  reply.WriteU16(IpcStatus::kDone);
  reply.WriteU32(0);
  uint16_t status = IpcStatus::kDone;
  uint32_t reported = 0;
  {
    std::lock_guard<std::mutex> guard(list->Mutex());
    // Every item must resolve before any is compared: a check that fails
    // reports nothing, so it must not take a change or a write from an item.
    for (uint32_t i = 0; i < list->Count(); ++i) {
      const MonitorItem& item = list->Item(i);
      if (!item.VariableFound()) {
        WriteOclStatus(thread, IpcStatus::kInvalidArgument);
        status = IpcStatus::kInvalidArgument;
        break;
      }
      if (!item.MemberFound()) {
        WriteOclStatus(thread, IpcStatus::kMemberNotFound);
        status = IpcStatus::kInvalidArgument;
        break;
      }
    }
    ReportBuffer reports(reply);
    for (uint32_t i = 0; status == IpcStatus::kDone && i < list->Count(); ++i) {
      MonitorItem& item = list->Item(i);
      if (item.Member() == nullptr) continue;
      // A write of this client reports the item whatever its deadband.
      if (!item.FirstReportPending() && TakeWriteMark(thread, item.VariableId(), item.MemberIndex())) {
        if (list->ForceReport(i)) {
          reports.Add(i, item);
          ++reported;
        }
        continue;
      }
      if (reports.AddIfChanged(i, item)) ++reported;
    }
    reports.Flush();
  }
  const int64_t end = reply.Tell();
  reply.Seek(statusAt);
  reply.WriteU16(status);
  if (status == IpcStatus::kDone) {
    reply.WriteU32(reported);
    reply.Seek(end);
  }
  return 1;
}

}  // namespace control
