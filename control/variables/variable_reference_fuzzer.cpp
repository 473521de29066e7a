// Fuzz target: reference texts as IPC clients send them.
//
// Input: one control byte, then the text as UTF-16LE units. The names are
// looked up in a small fixed program with structures, so that names with
// points are exercised: with bit 1 of the control byte clear in a plain name
// table (bit 0 set: the table stays blocked), with bit 1 set in a real
// variable database, where an accepted text is also resolved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control/base/clock.h"
#include "control/base/event_log.h"
#include "control/base/heaps.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/structure_variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_reference.h"
#include "platform/text/ustring.h"

namespace {

using namespace control;

class FixedProgram : public ReferenceNameLookup {
 public:
  int AcquireAccess() override {
    ++held;
    if (blocked) {
      --held;
      return 0;
    }
    return 1;
  }
  void ReleaseAccess() override { --held; }
  int TypeOfName(std::u16string_view name) override {
    if (held != 1) std::abort();  // looked up without access
    if (name.size() > kReferenceNameMax) std::abort();
    struct Entry {
      std::u16string_view name;
      int type;
    };
    static constexpr Entry kNames[] = {
        {u"a", 1}, {u"t", 6}, {u"c", 7}, {u"d", 20}, {u"s", 32}, {u"s.s", 32}, {u"s.s.v", 4}, {u"s.x", 1},
        {u"g", 4}, {u"p", 22},
    };
    for (const Entry& e : kNames)
      if (platform::equalsNoCase(e.name, name)) return e.type;
    return -1;
  }
  bool blocked = false;
  int held = 0;
};

struct NoWaitClock : Clock {
  uint32_t GetMilliseconds() override { return 0; }
};

Variable* g_variables[16];

// The same program as a real table, built once.
VariableDatabase& Database() {
  static DynHeapMgr tableHeap;
  static DynHeapMgr nameHeap;
  static NoWaitClock clock;
  static EventLog log;
  static VariableDatabase* database = [] {
    if (!tableHeap.Init(1 << 20) || !nameHeap.Init(1 << 20)) std::abort();
    auto* db = new VariableDatabase(DatabaseResources{&tableHeap, &nameHeap, &clock, &log, nullptr});
    struct Entry {
      const char16_t* name;
      Variable* variable;
    };
    const Entry entries[] = {
        {u"a", new (2) DIntVariable()},           {u"t", new (2) TimerVariable()},
        {u"c", new (2) CounterVariable()},        {u"d", new (2) DateTimeVariable()},
        {u"s", new (2) StructureVariable()},      {u"s.s", new (2) StructureVariable()},
        {u"s.s.v", new (2) DIntArray(4, 2)},      {u"s.x", new (2) DIntVariable()},
        {u"g", new (2) DIntArray2D(3, 5, 2)},     {u"p", new (2) SfcStepVariable()},
        {u"b", new (2) BoolArray(40, 2)},
    };
    if (!db->Resize(sizeof entries / sizeof entries[0])) std::abort();
    uint32_t id = 0;
    for (const Entry& e : entries) {
      if (e.variable == nullptr || db->AddVariable(id, e.name, e.variable, 1, 0) != 1) std::abort();
      // The table itself lies outside the malloc heap: these keep the
      // objects visibly reachable for the leak checker.
      g_variables[id++] = e.variable;
    }
    db->BuildNameHash();
    return db;
  }();
  return *database;
}

int ParseAndResolve(const std::u16string& text) {
  VariableDatabase& database = Database();
  VariableReference record;
  int result = ParseVariableReference(text, &record, database);
  if (database.GetAccessCount() != 0) std::abort();
  if (result == 0) return 0;
  if (database.AcquireAccess() != 1) std::abort();
  ResolvedReference out;
  if (ResolveVariableReference(database, record, &out) == 1) {
    if (out.variable == nullptr || out.element == nullptr) std::abort();
    if (database.GetVariableById(out.id) != out.variable) std::abort();
  }
  database.ReleaseAccess();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if ((data[0] & 2) != 0) return ParseAndResolve(text);

  FixedProgram names;
  names.blocked = (data[0] & 1) != 0;

  VariableReference record;
  int result = ParseVariableReference(text, &record, names);
  if (names.held != 0) std::abort();  // every access given back
  if (result == 0) return 0;

  // An accepted record is whole: its name is a prefix of the text, its kind
  // and numbers are in range, and a member or selector is there when the kind
  // needs one.
  std::u16string_view name(record.name);
  if (name.size() > kReferenceNameMax || text.compare(0, name.size(), name) != 0) std::abort();
  if (record.kind > kReferenceElement2DSelected) std::abort();
  for (int16_t n : record.numbers)
    if (n < 0) std::abort();
  if (record.kind == kReferenceMember &&
      (record.member[0] != u'.' || !IsMemberName(std::u16string_view(record.member + 1))))
    std::abort();
  bool selected = record.kind == kReferenceSelected || record.kind == kReferenceElementSelected ||
                  record.kind == kReferenceElement2DSelected;
  if (selected != (record.selector != 0)) std::abort();
  return 0;
}
