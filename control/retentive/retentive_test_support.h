// Helpers of the retentive store's tests and fuzz target: variable sections built in memory, a variable
// table as the loading state builds it, and one value pattern per "generation" over the test tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/retentive/retentive_store.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/section_writer_testing.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "ipc/wire/pstream.h"
#include "platform/text/utf.h"

namespace control::retentive_testing {

inline constexpr uint16_t kRetentive = 1;
using control::testing::kNoForce;

using control::testing::SectionWriter;

struct SectionStream {
  explicit SectionStream(const SectionWriter& w) : bytes(w.bytes), buffer(bytes.data(), bytes.size()), in(&buffer) {}
  std::vector<uint8_t> bytes;
  MemStreamBuf buffer;
  ipstream in;
};

// A variable table with its heaps and system variables, as the loading state has it before it reads
// the variable section. Variable objects come from the process heap (no pool heap is registered), so
// that two tables may live side by side.
class Table {
 public:
  Table() {
    tableHeap_.Init(kMediumCodeHeapSize);
    nameHeap_.Init(kLargeCodeHeapSize);
    DatabaseResources resources;
    resources.tableHeap = &tableHeap_;
    resources.nameHeap = &nameHeap_;
    db = std::make_unique<VariableDatabase>(resources);
    db->CreateSystemVariables();
  }
  ~Table() {
    db->AttachRetentiveStore(nullptr);
    db->Clear();
    ReleaseRetiredVariables(*db);
    db.reset();
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // LoadSymbolTable with the store attached (null: none); the store stays attached.
  bool Load(const SectionWriter& section, RetentiveStore* store) {
    db->AttachRetentiveStore(store);
    SectionStream s(section);
    LoadSymbolTable(*db, s.in, 1);
    return !db->GetErrorRecord().IsSet();
  }
  // AddVariables (the IPC command) with the attached store.
  bool Add(const SectionWriter& section) {
    SectionStream s(section);
    AddVariables(*db, s.in);
    return !db->GetErrorRecord().IsSet();
  }
  std::string Error() {
    ErrorRecord& e = db->GetErrorRecord();
    if (!e.IsSet()) return "no error";
    return platform::toUtf8(e.Message());
  }

  template <typename T>
  T* Get(uint32_t id) {
    return static_cast<T*>(db->GetVariableById(id));
  }

  std::unique_ptr<VariableDatabase> db;

 private:
  DynHeapMgr tableHeap_;
  DynHeapMgr nameHeap_;
};

// The run identity that the tests' images carry.
inline constexpr uint32_t kRunId = 0x52E7A11Du;

// Ids of the table that AllTypes describes.
namespace Id {
inline constexpr uint16_t kB1 = 25, kB2 = 26, kPlain = 27, kK = 28, kR = 29, kBA = 30, kDA = 31, kRA = 32,
                          kT = 33, kC = 34, kDT = 35, kTM = 36, kS = 37, kSTR = 38, kB3 = 39, kK2 = 40,
                          kBig = 41;
}  // namespace Id

// Every retentive type, a variable that is not retentive among them, and with `big` a DInt array of 600
// elements at the end (so that an image spans a few kilobytes).
inline SectionWriter AllTypes(bool big = false) {
  SectionWriter w;
  w.Start(big ? 42 : 41).SystemRecords();
  w.Bool(Id::kB1, "B1", kRetentive).Bool(Id::kB2, "B2", kRetentive).DInt(Id::kPlain, "Plain", 0, 5);
  w.DInt(Id::kK, "K", kRetentive).DReal(Id::kR, "R", kRetentive);
  w.Array(Id::kBA, VarType::kBoolArray, "BA", {20}, kRetentive);
  w.Array(Id::kDA, VarType::kDIntArray, "DA", {3, 4}, kRetentive);
  w.Array(Id::kRA, VarType::kDRealArray, "RA", {5}, kRetentive);
  w.Members(Id::kT, VarType::kTimer, "T", 4, kRetentive).Members(Id::kC, VarType::kCounter, "C", 7, kRetentive);
  w.Members(Id::kDT, VarType::kDateTime, "DT", 7, kRetentive).Members(Id::kTM, VarType::kTime, "TM", 5, kRetentive);
  w.Members(Id::kS, VarType::kSfcStep, "S", 6, kRetentive);
  w.String(Id::kSTR, "STR", 10, "init", kRetentive);
  w.Bool(Id::kB3, "B3", kRetentive).DInt(Id::kK2, "K2", kRetentive);
  if (big) w.Array(Id::kBig, VarType::kDIntArray, "Big", {600}, kRetentive);
  return w.End();
}

inline void SetText(StringVariable* s, const std::u16string& text) {
  s->Assign(static_cast<uint32_t>(text.size()), text.data(), 0);
}

inline std::u16string TextOf(const StringVariable* s) { return std::u16string(s->Data(), s->Length()); }

}  // namespace control::retentive_testing
