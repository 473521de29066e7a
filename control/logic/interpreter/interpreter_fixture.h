// A logic context with the services a run needs: a variable database with its system variables, a label
// table, an event log of its own and a watchdog flag of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "control/base/event_log.h"
#include "control/base/heaps.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/label_table.h"
#include "control/logic/logic_context.h"
#include "control/logic/testing/code_assembler.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database_test_support.h"

namespace control::testing {

class InterpreterFixture : public ::testing::Test {
 protected:
  InterpreterFixture() : labels(&labelHeap, &ilLabelHeap) {
    labelHeap.Init(1 << 20);
    ilLabelHeap.Init(1 << 20);
    db->CreateSystemVariables();
    services.database = db.db.get();
    services.eventLog = &log;
    services.labels = &labels;
    services.watchdogFlag = &watchdog;
  }

  DIntVariable& SysDInt(int32_t row) { return *static_cast<DIntVariable*>(*db->SystemSlotAddress(row)); }
  BoolVariable& SysBool(int32_t row) { return *static_cast<BoolVariable*>(*db->SystemSlotAddress(row)); }
  int32_t FaultCode() { return SysDInt(SystemRow::kFaultCode).GetValue(); }

  // Finishes the code, makes its closing words the context's end address and runs it from `start`.
  uint32_t Run(CodeAssembler& a, CodeAssembler::Position start = 0, uint32_t rungPower = 1) {
    if (!a.Finished()) a.Finish();
    context.endAddress = a.ClosingAddress();
    return RunLogic(services, context, a.Address(start), rungPower);
  }

  bool LogHas(const std::u16string& text) { return log.Text().find(text) != std::u16string::npos; }
  bool LogEmpty() { return log.Text().empty(); }

  TestDatabase db;
  DynHeapMgr labelHeap;
  DynHeapMgr ilLabelHeap;
  LabelTable labels;
  EventLog log;
  std::atomic<uint32_t> watchdog{0};
  InterpreterServices services;
  LogicContext context;
};

}  // namespace control::testing
