// Fuzz target: what IPC clients and drivers hand the variable table: names to
// look up, and force requests by id, element and value.
//
// Input: one control byte, then little-endian data. Control & 3 selects:
//   0  a name (UTF-16LE units) for FindIdByName, FindByNameIncoming and
//      FindUserVariable (control bit 2: with the name hash built; bit 3: while
//      a run-mode store switches; the next two bytes: type and element index)
//   1  force requests: records of u16 id, u32 element, u32 value, set or
//      removed by bit 2 of the control byte
//   2  both, then the table is cleared and built again
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/variables/array_variables.h"
#include "control/variables/status_word.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_database_test_support.h"

namespace {

using namespace control;

void Fill(VariableDatabase& db) {
  db.CreateSystemVariables();
  if (!db.Resize(64)) std::abort();
  db.AddVariable(40, u"Pump1", new (1) BoolVariable(), 1, 0);
  db.AddVariable(41, u"Valves", new (1) BoolArray(16, 1), 1, 0);
  db.AddVariable(42, u"Grid", new (1) BoolArray2D(3, 5, 1), 1, 0);
  db.AddVariable(43, u"Speed", new (1) DIntVariable(), 1, 0);
  db.AddVariable(44, std::u16string(255, u'n'), new (1) DIntVariable(), 1, 0);
}

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void Names(testing::TestDatabase& db, uint8_t control, const uint8_t* data, size_t size) {
  if (size < 2) return;
  const uint32_t type = data[0] % 40;
  const int32_t index = static_cast<int8_t>(data[1]);
  data += 2;
  size -= 2;
  std::u16string name(size / 2, u'\0');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  if (control & 4) db->BuildNameHash();
  db.host.rmsSwitch = (control & 8) != 0;
  const uint16_t id = db->FindIdByName(name);
  // A found name is the name of an entry that holds a variable.
  if (id != VariableDatabase::kNoId &&
      (db->GetVariable(id) == nullptr || db->GetVariableName(id).size() != name.size())) {
    std::abort();
  }
  db->FindByNameIncoming(name);
  const std::u16string terminated = name.substr(0, name.find(u'\0'));
  Variable* v = FindUserVariable(type, terminated.c_str(), index);
  if (v != nullptr && v->GetType() != type) std::abort();
  db.host.rmsSwitch = false;
}

void Forces(testing::TestDatabase& db, uint8_t control, const uint8_t* data, size_t size) {
  for (; size >= 10; data += 10, size -= 10) {
    const uint32_t id = data[0] | (data[1] << 8);
    const uint32_t element = Read32(data + 2);
    const uint32_t value = Read32(data + 6);
    if (control & 4) {
      db->RemoveForce(id, element);
    } else {
      db->SetForce(id, element, value);
    }
    if ((value & 7) == 0) db->EnableForces();
    if ((value & 7) == 1) db->DisableForces();
    const int32_t count = db->GetForceTable().Count();
    if (count < 0 || count > ForceTable::kCapacity) std::abort();
    if (GetDIntValue(db->GetSystemVariableSlot(19)) != count) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static testing::TestDatabase* db = [] {
    auto* d = new testing::TestDatabase();
    Fill(**d);
    return d;
  }();
  const uint8_t control = data[0];
  switch (control & 3) {
    case 0:
      Names(*db, control, data + 1, size - 1);
      break;
    case 1:
      Forces(*db, control, data + 1, size - 1);
      break;
    default:
      Names(*db, control, data + 1, size - 1);
      Forces(*db, control, data + 1, size - 1);
      (*db)->Clear();
      Fill(**db);
      break;
  }
  return 0;
}
