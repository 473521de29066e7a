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
  // The mixed program only.
  kEdgeRise,    // arg: Bool; arg2: edge cell
  kEdgeFall,
  kCompareGt,   // arg, arg2: DInts (a > b keeps the power)
  kAdd,         // arg, arg2: input DInts; arg3: result DInt (kept apart from the inputs)
  kTimerOn,     // arg: timer
};

struct Instruction {
  Step step;
  uint32_t arg;  // the Bool's index, the branch cell or the rung number
  uint32_t arg2 = 0;
  uint32_t arg3 = 0;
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

// The mixed program: about 10,000 instructions in rungs that, besides contacts, parallel branches and
// coils, hold rising and falling edge contacts, DInt comparison contacts, DInt additions (into results
// that are never inputs, so nothing overflows) and on-delay timers. Deterministic.
inline constexpr uint32_t kDInts = 256;     // inputs 0..127, results 128..255
inline constexpr uint32_t kTimers = 64;
inline constexpr uint32_t kEdgeCells = 4096;
inline std::vector<Instruction> MakeMixedProgram(uint32_t count = kInstructions, uint32_t seed = 20261219) {
  std::mt19937 rng(seed);
  std::vector<Instruction> p;
  uint32_t edges = 0;
  auto condition = [&] {
    const uint32_t kind = rng() % 8;
    if (kind < 4) {
      p.push_back({kind == 0 ? Step::kContactNot : Step::kContact, static_cast<uint32_t>(rng() % kBools)});
    } else if (kind < 6 && edges < kEdgeCells) {
      p.push_back({kind == 4 ? Step::kEdgeRise : Step::kEdgeFall, static_cast<uint32_t>(rng() % kBools), edges++});
    } else {
      p.push_back({Step::kCompareGt, static_cast<uint32_t>(rng() % (kDInts / 2)),
                   static_cast<uint32_t>(rng() % (kDInts / 2))});
    }
  };
  uint32_t rung = 1;
  while (p.size() < count) {
    p.push_back({Step::kRung, rung++});
    for (uint32_t i = 0, n = 1 + rng() % 3; i < n; ++i) condition();
    if (rng() % 2 == 0) {
      p.push_back({Step::kBranchOpen, 0});
      condition();
      p.push_back({Step::kBranchNext, 0});
      condition();
      p.push_back({Step::kBranchClose, 0});
    }
    switch (rng() % 4) {
      case 0:
        p.push_back({Step::kTimerOn, static_cast<uint32_t>(rng() % kTimers)});
        p.push_back({Step::kCoil, static_cast<uint32_t>(rng() % kBools)});
        break;
      case 1:
        p.push_back({Step::kAdd, static_cast<uint32_t>(rng() % (kDInts / 2)), static_cast<uint32_t>(rng() % (kDInts / 2)),
                     static_cast<uint32_t>(kDInts / 2 + rng() % (kDInts / 2))});
        break;
      default:
        p.push_back({rng() % 3 == 0 ? Step::kCoilNot : Step::kCoil, static_cast<uint32_t>(rng() % kBools)});
        break;
    }
  }
  return p;
}

}  // namespace ladder_bench
