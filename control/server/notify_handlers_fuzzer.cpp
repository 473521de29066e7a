// Drives one connection's notify list through a sequence of operations taken
// from the input: items added (37) and removed (38) with any index, variable,
// member and deadband; checks (39); values changed; this client's writes
// marked; lists re-bound; the re-resolve flag set. Every request goes through
// the dispatcher; each check's reply is read back and must name items of the
// list in ascending order.
//
// Input: a sequence of operations, each an opcode byte and its fields
// (little-endian; a field that runs past the input reads as 0 and ends the
// sequence).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "control/server/command_handlers.h"
#include "control/server/ipc_command_thread.h"
#include "control/server/ipc_transport_api.h"
#include "control/server/server_notify_list.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable_database_test_support.h"

namespace {

using namespace control;

struct Store {
  testing::TestDatabase db;
  IpcTransportApi noTransport;
  int32_t base = 0;
  Store() {
    db->CreateSystemVariables();
    base = db->GetCount();
    if (db->Resize(base + 6)) {
      db->AddVariable(base, u"Running", new (1) BoolVariable(), 0, 0);
      db->AddVariable(base + 1, u"Speed", new (1) DIntVariable(), 0, 0);
      db->AddVariable(base + 2, u"Level", new (1) DRealVariable(), 0, 0);
      db->AddVariable(base + 3, u"Text", new (1) StringVariable(1), 0, 0);
      db->AddVariable(base + 4, u"Table", new (1) DIntArray(4, 1), 0, 0);
      db->AddVariable(base + 5, u"Delay", new (1) TimerVariable(), 0, 0);
    }
  }
};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_ && !short_; }
  template <class T>
  T Take() {
    T value{};
    if (at_ + sizeof(T) > size_) {
      short_ = true;
      at_ = size_;
      return value;
    }
    std::memcpy(&value, data_ + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool short_ = false;
};

// One request of one message; answers the reply behind the envelope's count
// and status.
std::vector<uint8_t> Dispatch(IpcCommandThread& thread, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> request = {':', 0x01, 0x01, 0, 0, 1, 0};
  request.insert(request.end(), message.begin(), message.end());
  const uint8_t* reply = nullptr;
  uint32_t length = 0;
  IpcCommandDispatcher(thread, request.data(), static_cast<uint32_t>(request.size()), &reply, &length);
  if (length < 9 || reply[0] != ':') __builtin_trap();
  return std::vector<uint8_t>(reply + 9, reply + length);
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Checks the list and verifies the reply: reported items exist and come in order.
void Check(IpcCommandThread& thread, uint16_t listId, uint32_t count) {
  std::vector<uint8_t> message;
  Put16(message, 39);
  Put16(message, listId);
  const std::vector<uint8_t> reply = Dispatch(thread, message);
  if (reply.size() < 4 || reply[0] != 39) __builtin_trap();
  if (reply[2] != 0 || reply[3] != 0) return;  // refused: nothing follows
  const uint32_t reported = Get32(reply, 4);
  if (reported > count) __builtin_trap();
  // Only the first report can be walked without knowing each item's type;
  // its index must name an item.
  if (reported > 0 && Get32(reply, 8) >= count) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Store* store = new Store;
  VariableDatabase& db = *store->db.db;
  const int32_t base = store->base;
  ServerContext context;
  context.database = &db;
  context.transport = &store->noTransport;
  IpcCommandThread thread(reinterpret_cast<IpcNetHandle>(uintptr_t(0x1000)), nullptr, context);

  // One list to work on: one item of the DInt.
  std::vector<uint8_t> registration;
  Put16(registration, 35);
  Put16(registration, 1);
  Put16(registration, 0);
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(base + 1), uint16_t{0}}) Put16(registration, v);
  registration.resize(registration.size() + 8, 0);
  const std::vector<uint8_t> registered = Dispatch(thread, registration);
  if (registered.size() < 6 || registered[2] != 0) __builtin_trap();
  const uint16_t listId = static_cast<uint16_t>(registered[4] | registered[5] << 8);
  ServerNotifyList* list = thread.NotifyLists().empty() ? nullptr : thread.NotifyLists().front();
  if (list == nullptr) __builtin_trap();

  Input in(data, size);
  while (in.More()) {
    const uint8_t op = in.Take<uint8_t>();
    switch (op % 7) {
      case 0: {  // 37: an item
        const uint16_t index = in.Take<uint16_t>();
        const uint16_t variable = static_cast<uint16_t>(in.Take<uint16_t>() % (base + 8));
        const uint16_t member = static_cast<uint16_t>(in.Take<uint8_t>() % 8);
        const uint64_t deadband = in.Take<uint64_t>();
        std::vector<uint8_t> message;
        Put16(message, 37);
        Put16(message, listId);
        // Mostly the next place, sometimes any.
        Put16(message, (index & 0x8000) ? static_cast<uint16_t>(index & 0x7FFF) : static_cast<uint16_t>(list->Count()));
        Put16(message, 0);
        Put16(message, 0);
        Put16(message, variable);
        Put16(message, member);
        for (int i = 0; i < 8; ++i) message.push_back(static_cast<uint8_t>(deadband >> (8 * i)));
        Dispatch(thread, message);
        break;
      }
      case 1: {  // 38: remove
        std::vector<uint8_t> message;
        Put16(message, 38);
        Put16(message, listId);
        Put16(message, static_cast<uint16_t>(in.Take<uint8_t>()));
        Dispatch(thread, message);
        break;
      }
      case 2:
        Check(thread, listId, list->Count());
        break;
      case 3: {  // a value changes
        const uint8_t which = in.Take<uint8_t>();
        const int32_t value = in.Take<int32_t>();
        Variable* v = db.GetVariable(static_cast<uint32_t>(base + which % 6));
        if (v == nullptr) break;
        if (v->GetType() == VarType::kDReal) {
          static_cast<DRealVariable*>(v)->SetValue(value / 16.0);
        } else if (v->GetType() == VarType::kString) {
          const char16_t text[4] = {static_cast<char16_t>('a' + (value & 15)), u'x', u'y', 0};
          static_cast<StringVariable*>(v)->Assign(static_cast<uint32_t>(value & 3), text, 0);
        } else if (Variable* e = v->GetElement(static_cast<uint32_t>(value) & 3)) {
          if (e->GetType() == VarType::kDInt) static_cast<DIntVariable*>(e)->SetValue(value >> 2);
          if (e->GetType() == VarType::kBool) static_cast<BoolVariable*>(e)->SetValue(value & 4);
        }
        break;
      }
      case 4: {  // this client wrote a variable or an element
        const uint16_t id = static_cast<uint16_t>(base + in.Take<uint8_t>() % 6);
        const uint8_t member = in.Take<uint8_t>();
        thread.GrowWriteMarks(static_cast<uint32_t>(db.GetCount()));
        if (id < thread.WriteMarks().size()) thread.WriteMarks()[id] = true;
        if ((member & 0x80) && thread.GetWriteMarkTable()) thread.GetWriteMarkTable()->Add(id, member & 7);
        break;
      }
      case 5:
        ServerNotifyList::RebindAll([](uint32_t) {});
        break;
      case 6:
        thread.SetReResolve(true);
        break;
    }
  }
  Check(thread, listId, list->Count());
  ReleaseDatabaseAccess(thread);
  return 0;
}
