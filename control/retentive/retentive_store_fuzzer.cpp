// Fuzz target of the retentive store's readers: the input is the whole SRAM (image and journal) as a
// previous run, a crash or someone else may have left it. The store opens it (replaying the journal
// when it asks for it), checks the header and restores a fixed table from it, with the input's own
// run identity half of the time so that the restore is reached. Nothing may be read outside the SRAM or
// the store's copy of it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "control/retentive/retentive_store.h"
#include "control/retentive/retentive_test_support.h"
#include "platform/panel/panel_root.h"
#include "platform/sram/sram.h"

namespace {

using namespace control;
using namespace control::retentive_testing;

// The size of the SRAM that the tests' seeds were written with.
constexpr uint32_t kSramSize = 4096;

struct World {
  World() {
    std::random_device random;
    root = std::filesystem::temp_directory_path() / ("qz_retentive_fuzz_" + std::to_string(random()));
    std::filesystem::create_directories(root);
    platform::setPanelRoot(root);
    platform::setSramSize(kSramSize);
    sram = platform::mapSram();
    table = new Table();
    table->Load(AllTypes(), nullptr);
    table->db->EnableForces();
    // The table's entries live in a heap of their own, out of the leak checker's sight: the variables
    // are kept here as well.
    for (int32_t id = 0; id < table->db->GetCount(); ++id) variables.push_back(table->db->GetVariableById(id));
  }
  std::filesystem::path root;
  platform::SramView sram;
  Table* table;
  std::vector<Variable*> variables;
};

World* g_world = nullptr;

}  // namespace

// The table is built once, before the inputs run (its variables live in heaps of their own).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_world = new World();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = *g_world;
  if (world.sram.data == nullptr) return 0;
  std::memset(world.sram.data, 0, world.sram.size);
  std::memcpy(world.sram.data, data, std::min<size_t>(size, world.sram.size));

  RetentiveStore store;
  if (store.Open() != 0) return 0;
  uint32_t identity = kRunId;
  if (size >= 8 && (data[size - 1] & 1) != 0) std::memcpy(&identity, data + 4, 4);
  store.SetRunIdentity(identity);
  uint32_t valid = 0, second = 0, forces = 0;
  const uint32_t secondIdentity = size >= 12 && (data[size - 1] & 2) != 0 ? identity ^ 1 : 0;
  store.CheckHeader(secondIdentity, &valid, &second, &forces);
  store.CheckImageLength(nullptr);
  store.Restore(*world.table->db);
  // A scan and a header write over what was restored stay inside the image as well.
  store.SaveScan(forces);
  store.WriteHeader(valid, second, forces);
  return 0;
}
