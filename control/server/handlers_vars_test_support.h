// Test support of the variable, data and force handlers: a variable store with one variable of every
// type, a connection thread that only dispatches, and requests built and replies read by the IPC
// client's own message classes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/base/clock.h"
#include "control/base/event_log.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/server/command_handlers.h"
#include "control/server/ipc_command_thread.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/structure_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "ipc/ipc_api.h"
#include "ipc/wire/ipc_messages.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/ut_string.h"

namespace control::testing {

// Sleeps return at once: a store that stays blocked refuses access without a real 10 s wait.
class InstantClock : public Clock {
 public:
  void Sleep(uint32_t ms) override { now += ms; }
  uint32_t GetMilliseconds() override { return now; }
  uint32_t now = 0;
};

// One reply envelope as the client reads it.
struct Exchange {
  uint16_t count = 0;            // message count of the reply envelope
  uint16_t status = 0;           // envelope status
  std::vector<int32_t> results;  // ReadReply of each message, in order, as far as the reply reached
  size_t unread = 0;             // reply bytes left behind the last message read
  std::vector<uint8_t> request;  // the request bytes sent (for the fuzz corpus)
};

class VarHandlerTest : public ::testing::Test {
 public:
  // Ids of the user variables (after the 59 rows of system variables).
  enum : uint16_t {
    kFlag = 59,  // Bool
    kCount,      // DInt
    kReal,       // DReal
    kBits,       // Bool array [4]
    kTab,        // DInt array [5]
    kReals,      // DReal array [3]
    kGrid,       // DInt array [2,3]
    kTimer,      // Timer
    kCounter,    // Counter
    kStamp,      // DateTime
    kSpan,       // Time
    kStep,       // SFC step
    kText,       // String (maximum 40)
    kMotor,      // Structure with one member
    kMotorSpeed, // DInt "Motor.Speed"
    kEnd
  };

  void SetUp() override {
    tableHeap_.Init(kMediumCodeHeapSize);
    nameHeap_.Init(kLargeCodeHeapSize);
    pool_.Init(kVariableHeapSize);
    SetVariablePoolHeap(0, &pool_);
    SetVariablePoolHeap(1, &pool_);
    DatabaseResources resources;
    resources.tableHeap = &tableHeap_;
    resources.nameHeap = &nameHeap_;
    resources.clock = &clock_;
    resources.eventLog = &log_;
    db_ = std::make_unique<VariableDatabase>(resources);
    db_->CreateSystemVariables();
    ASSERT_EQ(db_->GetCount(), SystemVariableTable::kRowCount);
    ASSERT_TRUE(db_->Resize(kEnd));
    Add(kFlag, u"Flag", new (1) BoolVariable());
    Add(kCount, u"Count", new (1) DIntVariable());
    Add(kReal, u"Real", new (1) DRealVariable());
    Add(kBits, u"Bits", new (1) BoolArray(4, 1));
    Add(kTab, u"Tab", new (1) DIntArray(5, 1));
    Add(kReals, u"Reals", new (1) DRealArray(3, 1));
    Add(kGrid, u"Grid", new (1) DIntArray2D(2, 3, 1));
    Add(kTimer, u"T1", new (1) TimerVariable());
    Add(kCounter, u"C1", new (1) CounterVariable());
    Add(kStamp, u"Stamp", new (1) DateTimeVariable());
    Add(kSpan, u"Span", new (1) TimeVariable());
    Add(kStep, u"Step1", new (1) SfcStepVariable());
    auto* text = new (1) StringVariable(1);
    Add(kText, u"Text", text);
    auto* motor = new (1) StructureVariable();
    motor->SetMemberCount(1);
    motor->SetMemberId(0, kMotorSpeed);
    Add(kMotor, u"Motor", motor);
    Add(kMotorSpeed, u"Motor.Speed", new (1) DIntVariable());
    db_->BuildNameHash();

    context_.database = db_.get();
    context_.eventLog = &log_;
    context_.transport = &transport_;
    thread_ = std::make_unique<IpcCommandThread>(kClient, nullptr, context_);
  }

  void TearDown() override {
    thread_.reset();
    GetExclusiveOwnership().Reset();
    db_.reset();
    SetVariablePoolHeap(0, nullptr);
    SetVariablePoolHeap(1, nullptr);
  }

  // Back to the state after SetUp for the next case of a table: values reset, no forces, no owner,
  // the store open, a new connection.
  void Fresh() {
    thread_.reset();
    GetExclusiveOwnership().Reset();
    db_->ClearAccessBlock();
    db_->DisableForces();
    while (db_->GetForceTable().Count() > 0) {
      const ForceEntry* e = db_->GetForceTable().Entry(0);
      db_->RemoveForce(e->id, e->index);
    }
    for (uint16_t id = kFlag; id < kEnd; ++id)
      if (id != kMotor) db_->GetVariableById(id)->ResetValue();
    SetOclStatus(0);
    thread_ = std::make_unique<IpcCommandThread>(kClient, nullptr, context_);
  }

  void Add(uint16_t id, const char16_t* name, Variable* variable) {
    ASSERT_NE(variable, nullptr);
    variable->SetDefined(1);
    ASSERT_EQ(db_->AddVariable(id, name, variable, 1, 0), 1) << id;
  }

  // Sends the messages as one request through the dispatcher and lets each read its reply.
  Exchange Send(std::vector<std::unique_ptr<IpcMessage>> messages) {
    Exchange result;
    uint64_t room = 16;
    for (const auto& m : messages) room += m->Budget() + 512;
    result.request.assign(room, 0);
    MemStreamBuf requestBuffer(result.request.data(), result.request.size());
    opstream out(&requestBuffer);
    out.WriteU16(static_cast<uint16_t>(messages.size()));
    for (const auto& m : messages) m->WriteRequest(out);
    EXPECT_TRUE(out.good());
    result.request.resize(requestBuffer.BytesWritten());
    return Dispatch(std::move(result), messages);
  }

  Exchange Send1(IpcMessage* message) {
    std::vector<std::unique_ptr<IpcMessage>> list;
    list.emplace_back(message);
    return Send(std::move(list));
  }

  // A request of raw bytes behind the envelope header and the message count; the messages read the
  // reply.
  Exchange SendRaw(const std::vector<uint8_t>& body, uint16_t count,
                   const std::vector<std::unique_ptr<IpcMessage>>& readers) {
    Exchange result;
    result.request = {':', 0x01, 0x01, 0, 0, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    result.request.insert(result.request.end(), body.begin(), body.end());
    return Dispatch(std::move(result), readers);
  }

  Exchange Dispatch(Exchange result, const std::vector<std::unique_ptr<IpcMessage>>& readers) {
    const uint8_t* reply = nullptr;
    uint32_t length = 0;
    IpcCommandDispatcher(target_ != nullptr ? *target_ : *thread_, result.request.data(), static_cast<uint32_t>(result.request.size()), &reply,
                         &length);
    MemStreamBuf replyBuffer(reply, length);
    ipstream in(&replyBuffer);
    result.count = in.ReadU16();
    result.status = in.ReadU16();
    for (const auto& m : readers) {
      if (in.Remaining() == 0) break;
      result.results.push_back(m->ReadReply(in));
    }
    result.unread = in.Remaining();
    return result;
  }

  // Makes this connection the exclusive owner, or leaves it in the given attach mode.
  void BecomeOwner() {
    GetExclusiveOwnership().Update([](ExclusiveOwnership::State& s) {
      s.owner = kClient;
      return 0;
    });
  }
  void SetOtherOwner() {
    GetExclusiveOwnership().Update([](ExclusiveOwnership::State& s) {
      s.owner = kOtherClient;
      return 0;
    });
  }

  // The store stays blocked (a program reload): every access is refused.
  void BlockStore() { db_->BlockAccess(); }

  int32_t OclStatus() { return GetDIntValue(db_->GetSystemVariableSlot(SystemRow::kOCLStatus)); }
  void SetOclStatus(int32_t v) {
    static_cast<DIntVariable*>(db_->GetSystemVariableSlot(SystemRow::kOCLStatus))->SetValue(v);
  }

  template <class T>
  T* Var(uint16_t id) {
    return static_cast<T*>(db_->GetVariableById(id));
  }

  // Connection handles that only name clients; the transport of the test has no entry points.
  inline static IpcNetHandle const kClient = reinterpret_cast<IpcNetHandle>(uintptr_t{0x1000});
  inline static IpcNetHandle const kOtherClient = reinterpret_cast<IpcNetHandle>(uintptr_t{0x2000});

  HeapMgr tableHeap_;
  HeapMgr nameHeap_;
  DynHeapMgr pool_;
  InstantClock clock_;
  EventLog log_;
  IpcTransportApi transport_;
  ServerContext context_;
  std::unique_ptr<VariableDatabase> db_;
  std::unique_ptr<IpcCommandThread> thread_;
  // The connection that Dispatch serves when not thread_.
  IpcCommandThread* target_ = nullptr;
};

// Messages as unique pointers, for Send.
template <class... M>
std::vector<std::unique_ptr<IpcMessage>> Messages(M*... messages) {
  std::vector<std::unique_ptr<IpcMessage>> list;
  (list.emplace_back(messages), ...);
  return list;
}

}  // namespace control::testing
