// The latency of one run-mode rung edit next to one idle scan of the same program (the generated edit
// program of control/logic/compiler/testdata/rung_edits.json): a replacement of rung 3, prepared as an
// IPC connection thread does it and executed as the controller does between two scans; and an insert
// followed by the delete that takes it out again (two edits per iteration, reported per edit).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/run_mode_edits.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/pstream.h"
#include "bench/ratio_reporter.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> Block(const std::string& name) {
  const std::vector<uint8_t> hex = ReadFile(std::string(QZ_RUNG_EDIT_FILES_DIR) + "/" + name + ".hex");
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.begin() + i, hex.begin() + i + 2), nullptr, 16)));
  }
  return bytes;
}

bool Load(control::LogicHarness& h, benchmark::State& state) {
  if (!h.LoadImages(ReadFile(std::string(QZ_RUNG_EDIT_FILES_DIR) + "/qzControl.run"), nullptr)) {
    state.SkipWithError(h.ErrorText().c_str());
    return false;
  }
  h.Scan();
  return true;
}

uint32_t Apply(control::LogicHarness& h, uint16_t code, uint16_t position, const std::vector<uint8_t>& block) {
  MemStreamBuf buffer(block.data(), block.size());
  ipstream stream(&buffer);
  const uint32_t prepared = control::SubmitRunModeEdit(code, position, stream, &h.Database());
  return prepared != 0 ? prepared : control::RunPendingEdit(1);
}

void BM_IdleScan(benchmark::State& state) {
  control::LogicHarness h;
  if (!Load(h, state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(h.Scan());
}
BENCHMARK(BM_IdleScan);

void BM_ReplaceRung(benchmark::State& state) {
  control::LogicHarness h;
  if (!Load(h, state)) return;
  const std::vector<uint8_t> block = Block("replace_copy");
  for (auto _ : state) {
    if (Apply(h, control::EditCode::kReplaceRung, 0, block) != 0) state.SkipWithError("replace refused");
    // The next scan runs the new rung (and prepares it for the direct loop): part of what an edit costs.
    h.Scan();
  }
}
BENCHMARK(BM_ReplaceRung);

void BM_InsertThenDeleteRung(benchmark::State& state) {
  control::LogicHarness h;
  if (!Load(h, state)) return;
  const std::vector<uint8_t> block = Block("insert_before_end");
  for (auto _ : state) {
    if (Apply(h, control::EditCode::kInsertRung, 0, block) != 0) state.SkipWithError("insert refused");
    h.Scan();
    if (Apply(h, control::EditCode::kDeleteRung, 6, {}) != 0) state.SkipWithError("delete refused");
    h.Scan();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_InsertThenDeleteRung);

}  // namespace

int main(int argc, char** argv) {
  // One edit with the scan after it, over one idle scan.
  bench::PairRatioReporter reporter({{"BM_ReplaceRung", "BM_IdleScan", "(an edit with its next scan)"},
                                     {"BM_InsertThenDeleteRung", "BM_IdleScan", "(two edits with their scans)"}},
                                    bench::PairRatioReporter::Clock::kCpu);
  return bench::RunWithRatios(argc, argv, reporter);
}
