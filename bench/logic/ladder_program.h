// A generated ladder program of contacts, coils and parallel branches, described once and turned both
// into compiled code (for the interpreter) and into straight C++ (the baseline), so the two run exactly
// the same logic on the same Bool variables.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace ladder_bench {

enum class Step : uint8_t {
  kRung,  // arg: rung number
  kContact,
  kContactNot,
  kBranchOpen,  // arg: branch cell
  kBranchNext,
  kBranchClose,
  kCoil,
  kCoilNot,
  kCoilSet,
  kCoilReset,
};

struct Instruction {
  Step step;
  uint32_t arg;  // the Bool's index, the branch cell or the rung number
};

inline constexpr uint32_t kInstructions = 10000;
inline constexpr uint32_t kBools = 512;
inline constexpr uint32_t kCells = 1;

// Rungs of: 1-4 contacts (normally open or closed), half of them a parallel branch of 1-2 contacts on
// each side, then 1-2 coils of the four kinds. Stops at the first rung end at or after `count`
// instructions (the rung starts count). Deterministic.
inline std::vector<Instruction> MakeProgram(uint32_t count = kInstructions, uint32_t seed = 20240611) {
  std::mt19937 rng(seed);
  std::vector<Instruction> p;
  auto contact = [&] {
    p.push_back({rng() % 3 == 0 ? Step::kContactNot : Step::kContact, static_cast<uint32_t>(rng() % kBools)});
  };
  uint32_t rung = 1;
  while (p.size() < count) {
    p.push_back({Step::kRung, rung++});
    const uint32_t contacts = 1 + rng() % 4;
    for (uint32_t i = 0; i < contacts; ++i) contact();
    if (rng() % 2 == 0) {
      p.push_back({Step::kBranchOpen, 0});
      for (uint32_t i = 0, n = 1 + rng() % 2; i < n; ++i) contact();
      p.push_back({Step::kBranchNext, 0});
      for (uint32_t i = 0, n = 1 + rng() % 2; i < n; ++i) contact();
      p.push_back({Step::kBranchClose, 0});
    }
    const uint32_t coils = 1 + rng() % 2;
    for (uint32_t i = 0; i < coils; ++i) {
      static constexpr Step kinds[] = {Step::kCoil, Step::kCoil, Step::kCoilNot, Step::kCoilSet, Step::kCoilReset};
      p.push_back({kinds[rng() % 5], static_cast<uint32_t>(rng() % kBools)});
    }
  }
  return p;
}

}  // namespace ladder_bench
