// Performance and supervision variables: binding after a load and the writers of the controller.
#include "control/variables/performance_variables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/base/event_log.h"
#include "control/base/heaps.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable_database.h"

namespace control {
namespace {

constexpr int32_t kPool = 2;  // the process heap

// Keeps the text of every report besides the log.
class RecordingLog : public EventLog {
 public:
  // Records the report and then forwards it, so the base log works as usual. The first string is
  // read unconditionally, so a report needs at least one; the second is taken only when the count
  // covers it.
  int32_t ReportEvent(uint16_t type, uint16_t category, uint32_t eventId, const void* userId, uint16_t stringCount,
                      uint32_t dataSize, const char16_t* const* strings, const void* data) override {
    Entry entry{type, eventId, strings[0], stringCount > 1 ? strings[1] : u""};
    entries.push_back(entry);
    return EventLog::ReportEvent(type, category, eventId, userId, stringCount, dataSize, strings, data);
  }
  // Holds copies of the strings, so an entry stays valid after the reporting call has returned.
  // The site is the report's second string.
  struct Entry {
    uint16_t type;
    uint32_t eventId;
    std::u16string text;
    std::u16string site;
  };
  std::vector<Entry> entries;
};

// A variable-table heap of its own.
struct TestHeap {
  // A constructor cannot use the ASSERT macros to stop a test, so the result is kept for SetUp to
  // check.
  TestHeap() { ready = heap.Init(1 << 20); }
  DynHeapMgr heap;
  bool ready = false;
};

// One variable of a test program; its position in the list becomes its variable id.
struct Declaration {
  std::u16string name;
  uint32_t type;
};

class PerformanceVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tableHeap_.ready);
    ASSERT_TRUE(nameHeap_.ready);
  }

  // Loads a program of these variables, each holding a value that is not
  // the reset value, and binds.
  void Load(const std::vector<Declaration>& program) {
    // Clearing first lets one test load several programs in turn, with ids starting from 0 each
    // time. A failed ASSERT in here returns from Load only; the calling test goes on.
    database_.Clear();
    ASSERT_TRUE(database_.Resize(static_cast<int32_t>(program.size())));
    for (uint32_t id = 0; id < program.size(); ++id) {
      Variable* variable = Make(program[id].type);
      ASSERT_NE(variable, nullptr);
      ASSERT_EQ(database_.AddVariable(id, program[id].name, variable, 1, 0), 1);
    }
    // Must come after the last AddVariable and before the binding, which finds its variables by
    // name.
    database_.BuildNameHash();
    BindPerformanceVariables(database_);
  }

  // Builds a cell with a recognisable value, so that a test can tell a value that was kept from
  // one the binding reset.
  static Variable* Make(uint32_t type) {
    switch (type) {
      case VarType::kBool: {
        auto* v = new (kPool) BoolVariable();
        v->SetValue(1);
        return v;
      }
      case VarType::kDInt: {
        auto* v = new (kPool) DIntVariable();
        v->SetValue(77);
        // Cleared so that a flag found set after the load must come from the binding's own write.
        v->SetChangedFlag(0);
        return v;
      }
      case VarType::kDReal: {
        auto* v = new (kPool) DRealVariable();
        v->SetValue(1.5);
        v->SetChangedFlag(0);
        return v;
      }
      case VarType::kDateTime: {
        auto* v = new (kPool) DateTimeVariable();
        // Only element 0 gets a value, and it is the one the test reads back.
        static_cast<DIntVariable*>(v->GetElement(0))->SetValue(2026);
        return v;
      }
      case VarType::kString: {
        auto* v = new (kPool) StringVariable(kPool);
        // The first argument is the number of characters.
        v->Assign(4, u"4711", 0);
        return v;
      }
      // The null makes Load fail its assertion, so a program using a further type needs a case
      // here.
      default: return nullptr;
    }
  }

  Variable* Named(std::u16string_view name) { return database_.FindByName(name); }
  // Neither the lookup nor the type is checked: the name must belong to a declared DInt.
  int32_t DInt(std::u16string_view name) { return static_cast<DIntVariable*>(Named(name))->GetValue(); }

  // The heaps and the log stand before the database because it receives pointers to them: members
  // are built in this order and destroyed in reverse, so the database goes first.
  TestHeap tableHeap_;
  TestHeap nameHeap_;
  RecordingLog log_;
  VariableDatabase database_{DatabaseResources{&tableHeap_.heap, &nameHeap_.heap, nullptr, &log_, nullptr}};
};

// Every name declared with its own type.
std::vector<Declaration> WholeTable() {
  std::vector<Declaration> program;
  // Walks the slots in order, so that in the loaded program each variable's id equals its slot
  // number.
  for (int32_t i = 0; i < kPerformanceSlotCount; ++i) {
    const PerformanceVariableRow& row = GetPerformanceVariableRow(i);
    program.push_back({std::u16string(row.name), row.type});
  }
  return program;
}

TEST_F(PerformanceVariables, EveryNameOfItsTypeIsBound) {
  std::vector<Declaration> program = WholeTable();
  // A name outside the table, to show that the binding neither resets nor reports it.
  program.push_back({u"Other", VarType::kDInt});
  Load(program);
  EXPECT_TRUE(log_.entries.empty());
  for (int32_t i = 0; i < kPerformanceSlotCount; ++i) {
    const PerformanceVariableRow& row = GetPerformanceVariableRow(i);
    SCOPED_TRACE(std::string(row.name.begin(), row.name.end()));
    Variable* variable = Named(row.name);
    EXPECT_EQ(database_.GetPerformanceSlot(i), variable);
    if (row.timing) {
      // Timings start from 0, and the reset counts as a change.
      EXPECT_EQ(DInt(row.name), 0);
      // Make cleared this flag, so 1 shows that the 0 was written through SetValue.
      EXPECT_EQ(static_cast<DIntVariable*>(variable)->GetChangedFlag(), 1u);
    }
  }
  // Supervision settings keep their values, but the HMI's process id is
  // emptied by every load.
  EXPECT_EQ(DInt(u"KovVantorRestartInterval"), 77);
  EXPECT_EQ(DInt(u"KovLowMemoryRebootThreshold"), 77);
  // Reads a Bool through the DInt reader, which works because both cells keep their value word at
  // the same offset.
  EXPECT_EQ(GetDIntValue(Named(u"KovVantorRestartEnabled")), 1);
  EXPECT_EQ(DInt(u"Other"), 77);
  EXPECT_EQ(GetDIntValue(GetPerformanceDateTime(database_, kKovVantorRestartLast)->GetElement(0)), 2026);
  StringVariable* processId = GetPerformanceString(database_, kKovVantorRestartProcessId);
  ASSERT_NE(processId, nullptr);
  EXPECT_EQ(processId->Length(), 0u);

  // The next load binds the new table; a name it lacks leaves its slot empty.
  processId->Assign(3, u"123", 0);
  // The lower-case spelling shows that names are matched without regard to case. This load makes a
  // new process id variable holding "4711", so the pointer fetched above must not be used for it.
  Load({{u"kovreadtime", VarType::kDInt}, {u"KovVantorRestartProcessId", VarType::kString}});
  EXPECT_EQ(database_.GetPerformanceSlot(kKovReadTime), Named(u"KovReadTime"));
  EXPECT_EQ(database_.GetPerformanceSlot(kKovMaxReadTime), nullptr);
  // The slot is fetched again; the length of 0 shows that the new variable was emptied too.
  EXPECT_EQ(GetPerformanceString(database_, kKovVantorRestartProcessId)->Length(), 0u);
}

TEST_F(PerformanceVariables, WrongTypesStayUnboundAndSupervisionNamesAreReported) {
  // One program of a single variable, declared with a type other than its row's.
  struct Case {
    std::u16string name;
    uint32_t declared;
    std::u16string report;  // empty: no report
  };
  // Three timing names come first and expect silence; after them each supervision name appears
  // once. The texts are compared exactly, including the leading space and the two spaces before
  // "Must".
  const Case cases[] = {
      {u"KovReadTime", VarType::kDReal, u""},
      {u"KovMaxLogicTime", VarType::kBool, u""},
      {u"KovSRAMWriteTime", VarType::kString, u""},
      {u"KovLowMemoryRebootThreshold", VarType::kBool,
       u" Variable KovLowMemoryRebootThreshold is not correct type.  Must be type DInt."},
      {u"KovLowMemoryRebootEnabled", VarType::kDInt,
       u" Variable KovLowMemoryRebootEnabled is not correct type.  Must be type Bool."},
      {u"KovLowMemoryRebootCount", VarType::kDReal,
       u" Variable KovLowMemoryRebootCount is not correct type.  Must be type DInt."},
      {u"KovLowMemoryRebootLast", VarType::kDInt,
       u" Variable KovLowMemoryRebootLast is not correct type.  Must be type DateTime."},
      {u"KovVantorRestartWatchdog", VarType::kString,
       u" Variable KovVantorRestartWatchdog is not correct type.  Must be type DInt."},
      {u"KovVantorRestartEnabled", VarType::kDInt,
       u" Variable KovVantorRestartEnabled is not correct type.  Must be type Bool."},
      {u"KovVantorRestartInterval", VarType::kBool,
       u" Variable KovVantorRestartInterval is not correct type.  Must be type DInt."},
      {u"KovVantorRestartProcessId", VarType::kDInt,
       u" Variable KovVantorRestartProcessId is not correct type.  Must be type String."},
      {u"KovVantorRestartCount", VarType::kDateTime,
       u" Variable KovVantorRestartCount is not correct type.  Must be type DInt."},
      {u"KovVantorRestartLast", VarType::kString,
       u" Variable KovVantorRestartLast is not correct type.  Must be type DateTime."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    // The log lives as long as the fixture, so without this the count of one report would include
    // earlier cases.
    log_.entries.clear();
    Load({{c.name, c.declared}});
    // The program holds just the one misdeclared variable, so every slot must be empty, not only
    // its own.
    for (int32_t i = 0; i < kPerformanceSlotCount; ++i) EXPECT_EQ(database_.GetPerformanceSlot(i), nullptr);
    if (c.report.empty()) {
      EXPECT_TRUE(log_.entries.empty());
    } else {
      ASSERT_EQ(log_.entries.size(), 1u);
      EXPECT_EQ(log_.entries[0].type, EventLog::kTypeError);
      EXPECT_EQ(log_.entries[0].text, c.report);
      // Only the module prefix, six characters, is compared: what follows comes from __LINE__ and
      // shifts with edits to the source.
      EXPECT_EQ(log_.entries[0].site.substr(0, 6), u"[5001:");
    }
    // The variable itself is left as the program declared it.
    Variable* variable = Named(c.name);
    // Only the DReal and DInt cases are read back; their values are the ones Make gave them.
    if (c.declared == VarType::kDReal) {
      double value = 0;
      variable->GetValueInto(&value);
      EXPECT_EQ(value, 1.5);
    } else if (c.declared == VarType::kDInt) {
      EXPECT_EQ(DInt(c.name), 77);
    }
  }
}

TEST_F(PerformanceVariables, ScanPartsAreTimedAndTheirMaximumsOnlyRise) {
  Load(WholeTable());
  ScanTimings timings(database_);
  struct Scan {
    uint32_t start, inputs, solved, charts, outputs, saved;
  };
  // The tick wraps during the second scan.
  const Scan scans[] = {
      {1000, 1007, 1019, 1022, 1030, 1031},
      {0xFFFFFFF0u, 0xFFFFFFF4u, 0x00000004u, 0x00000005u, 0x00000006u, 0x00000009u},
  };
  // Each part runs from the mark before it: 1007 - 1000 = 7, 1019 - 1007 = 12, 1022 - 1019 = 3,
  // 1030 - 1022 = 8 and 1031 - 1030 = 1.
  timings.Start(scans[0].start);
  timings.InputsRead(scans[0].inputs);
  timings.LogicSolved(scans[0].solved);
  timings.ChartsRun(scans[0].charts);
  timings.OutputsWritten(scans[0].outputs);
  timings.RetentiveSaved(scans[0].saved);
  EXPECT_EQ(DInt(u"KovReadTime"), 7);
  EXPECT_EQ(DInt(u"KovSolveTime"), 12);
  EXPECT_EQ(DInt(u"KovSfcTime"), 3);
  EXPECT_EQ(DInt(u"KovWriteTime"), 8);
  EXPECT_EQ(DInt(u"KovSRAMWriteTime"), 1);
  EXPECT_EQ(DInt(u"KovMaxReadTime"), 7);
  EXPECT_EQ(DInt(u"KovMaxSolveTime"), 12);

  // Start only sets the mark, so the gap since the first scan's last mark at 1031 is counted in no
  // part.
  timings.Start(scans[1].start);
  timings.InputsRead(scans[1].inputs);
  timings.LogicSolved(scans[1].solved);
  timings.ChartsRun(scans[1].charts);
  timings.OutputsWritten(scans[1].outputs);
  timings.RetentiveSaved(scans[1].saved);
  EXPECT_EQ(DInt(u"KovReadTime"), 4);
  EXPECT_EQ(DInt(u"KovSolveTime"), 16);  // across the wrap
  EXPECT_EQ(DInt(u"KovSfcTime"), 1);
  EXPECT_EQ(DInt(u"KovWriteTime"), 1);
  EXPECT_EQ(DInt(u"KovSRAMWriteTime"), 3);
  // The read time fell from 7 to 4 and leaves its maximum alone, while the solve time rose from 12
  // to 16 and takes its maximum along.
  EXPECT_EQ(DInt(u"KovMaxReadTime"), 7);
  EXPECT_EQ(DInt(u"KovMaxSolveTime"), 16);
  EXPECT_EQ(DInt(u"KovMaxSfcTime"), 3);
  EXPECT_EQ(DInt(u"KovMaxWriteTime"), 8);
  // Names that nothing writes stay 0.
  EXPECT_EQ(DInt(u"KovScanTime"), 0);
  EXPECT_EQ(DInt(u"KovHOTFirstTime"), 0);
  EXPECT_EQ(DInt(u"KovHOTSecondTime"), 0);
}

TEST_F(PerformanceVariables, ControllerTimesFollowTheirRules) {
  Load(WholeTable());
  // Logic times raise the database's cell and KovMaxLogicTime with it.
  ReportLogicTime(database_, 5);
  // 3 is not above the cell's 5, so this call returns before writing anything.
  ReportLogicTime(database_, 3);
  EXPECT_EQ(DInt(u"KovMaxLogicTime"), 5);
  EXPECT_EQ(database_.LargestLogicTime().GetValue(), 5);
  // After the controller resets its statistics the next time is the maximum.
  database_.LargestLogicTime().SetValue(0);
  // 2 exceeds the cleared cell and is written over the 5, so this maximum can go down, unlike
  // those raised by comparison with themselves.
  ReportLogicTime(database_, 2);
  EXPECT_EQ(DInt(u"KovMaxLogicTime"), 2);

  ReportPassTime(database_, 9);
  // The maximum itself holds the 9 this is compared with; no database cell is involved.
  ReportPassTime(database_, 4);
  EXPECT_EQ(DInt(u"KovMaxScanTime"), 9);
  ReportYieldTime(database_, 6);
  ReportYieldTime(database_, 1);
  EXPECT_EQ(DInt(u"KovMaxYieldTime"), 6);

  // Called before the start report so that the zeros expected below replace real times and are not
  // just left from the binding.
  ReportRunModeStoreSwitched(database_, 12, 480);
  EXPECT_EQ(DInt(u"KovRMSSwitchLogicTime"), 12);
  EXPECT_EQ(DInt(u"KovRMSTotalTime"), 480);
  ReportRunModeStoreStarted(database_);
  EXPECT_EQ(DInt(u"KovRMSSwitchLogicTime"), 0);
  EXPECT_EQ(DInt(u"KovRMSTotalTime"), 0);
}

TEST_F(PerformanceVariables, WritersSkipEmptySlots) {
  // KovReadTime of the wrong type is left alone by the scan as well.
  Load({{u"KovReadTime", VarType::kDReal}, {u"KovSolveTime", VarType::kDInt}});
  ScanTimings timings(database_);
  timings.Start(100);
  // Finds an empty slot but still moves the mark to 150, so the solve time below is 160 - 150 = 10
  // and not 60.
  timings.InputsRead(150);
  timings.LogicSolved(160);
  timings.ChartsRun(161);
  timings.OutputsWritten(170);
  timings.RetentiveSaved(171);
  // None of the names these five calls write is declared, so they have to get by with null slots.
  ReportLogicTime(database_, 3);
  ReportPassTime(database_, 3);
  ReportYieldTime(database_, 3);
  ReportRunModeStoreStarted(database_);
  ReportRunModeStoreSwitched(database_, 1, 2);
  double read = 0;
  Named(u"KovReadTime")->GetValueInto(&read);
  // An unchanged 1.5 shows that nothing wrote an integer into the DReal cell.
  EXPECT_EQ(read, 1.5);
  EXPECT_EQ(DInt(u"KovSolveTime"), 10);
  EXPECT_EQ(GetPerformanceDInt(database_, kKovReadTime), nullptr);
  EXPECT_EQ(GetPerformanceBool(database_, kKovSolveTime), nullptr);  // the slot is a DInt
}

}  // namespace
}  // namespace control
