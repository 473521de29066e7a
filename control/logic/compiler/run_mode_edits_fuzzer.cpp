// Fuzz target of the prepare halves of run-mode edits (the bytes an IPC client sends): byte 0 picks the
// edit (15 delete, 16 insert, 17 label, 18 subroutine, 19 replace, by its value modulo 5), bytes 1-2 are
// the u16 rung position, the rest is the block (a rung record or a one-label section). Each input gets the
// generated edit program (testdata/rung_edits.json) freshly loaded; a prepared edit is then executed as
// the controller would between two scans.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/run_mode_edits.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"

namespace {

const std::vector<uint8_t>& RunFile() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(std::string(QZ_RUNG_EDIT_FILES_DIR) + "/program/qzControl.run", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || RunFile().empty()) return 0;
  control::LogicHarness harness;
  if (!harness.LoadImages(RunFile(), nullptr)) return 0;
  const uint16_t code = static_cast<uint16_t>(control::EditCode::kDeleteRung + data[0] % 5);
  const uint16_t position = static_cast<uint16_t>(data[1] | data[2] << 8);
  MemStreamBuf buffer(data + 3, size - 3);
  ipstream stream(&buffer);
  if (control::SubmitRunModeEdit(code, position, stream, &harness.Database()) == 0) control::RunPendingEdit(1);
  return 0;
}
