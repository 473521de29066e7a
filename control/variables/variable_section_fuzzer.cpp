// Fuzz target: the variable section of the run file. The input is the section's bytes; it is placed as
// section 2 of a run file and read through the container as the controller reads it: the symbol table is
// loaded into a table that holds the system variables, then, when the load succeeded, the initial values
// are read again as at a start, the same bytes are appended as an IPC client's added variables, and read
// once more as a run-mode store's new section (switched in). The listing formats every variable that was
// entered.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "control/variables/variable_section_dump.h"

namespace {

struct Heaps {
  Heaps() {
    table.Init(control::kMediumCodeHeapSize);
    names.Init(control::kLargeCodeHeapSize);
    pool.Init(control::kVariableHeapSize);
    control::SetVariablePoolHeap(0, &pool);
    control::SetVariablePoolHeap(1, &pool);
  }
  control::DynHeapMgr table;
  control::DynHeapMgr names;
  control::DynHeapMgr pool;
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Header, the section, and a directory that names it section 2.
std::vector<uint8_t> RunFileAround(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file;
  Put32(file, kRunFileMagic);
  Put32(file, kRunFileVersion);
  Put32(file, static_cast<uint32_t>(kRunFileHeaderSize + size));
  file.insert(file.end(), data, data + size);
  Put32(file, kRunFileMagic);
  Put32(file, 1);
  Put32(file, kSectionVariables);
  Put32(file, kRunFileHeaderSize);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Heaps heaps;
  if (size > 1 << 20) return 0;
  const std::vector<uint8_t> file = RunFileAround(data, size);
  {
    control::DatabaseResources resources;
    resources.tableHeap = &heaps.table;
    resources.nameHeap = &heaps.names;
    control::VariableDatabase database(resources);
    database.CreateSystemVariables();

    VersionedIpstream load(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
    if (load.SeekSection(kSectionVariables) == 0) control::LoadSymbolTable(database, load, 1);
    // The listing's formatting of whatever was entered.
    size_t listed = 0;
    for (int32_t id = 0; id < database.GetCount(); ++id) {
      listed += control::FormatVariableValue(database.GetVariableById(id)).size();
    }
    volatile size_t sink = listed;
    (void)sink;
    if (!database.GetErrorRecord().IsSet()) {
      database.EnableForces();
      VersionedIpstream start(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
      if (start.SeekSection(kSectionVariables) == 0) control::ReloadInitialValues(database, start);
      VersionedIpstream add(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
      int headerWrites = 0;
      if (add.SeekSection(kSectionVariables) == 0) {
        control::AddVariables(database, add, [&](int) { return ++headerWrites; });
      }
      // A run-mode store of the same section over the grown table (ids beyond its count are dropped),
      // and the switch.
      VersionedIpstream reload(file.data(), file.size(), kRunFileVersion, kRunFileMagic);
      if (reload.SeekSection(kSectionVariables) == 0) {
        control::ReloadSymbolTable(database, reload);
        control::VariableLockGuard lock;
        control::ApplyReloadedStructures(database);
        control::ApplyReloadedPresets(database);
        control::MarkRetentiveChanged(database);
      }
      control::ReleaseDroppedVariables(database);
    }
    database.Clear();
    control::ReleaseRetiredVariables(database);
  }
  // Everything that the table took is back; a fresh start for the next input.
  heaps.table.Reset();
  heaps.names.Reset();
  heaps.pool.Reset();
  return 0;
}
