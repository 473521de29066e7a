// Execute runs a stretch of operations with one opcode in a loop of its own; ExecuteStepwise dispatches
// every operation. The two must leave the same image and the same variables for any program: random
// programs of stretches of every scalar and bit form in every byte layout, aligned and not, inputs and
// outputs mixed, forced Bools and changed flags included, and the mixed workload of every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/copy/copy_opcodes.h"
#include "control/copy/copy_program.h"
#include "control/copy/tests/copy_workload.h"
#include "control/variables/variable.h"

namespace control {
namespace {

constexpr int32_t kPool = 2;

class Rng {
 public:
  explicit Rng(uint32_t seed) : x_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint32_t x_;
};

// The forms a stretch is made of.
enum Form {
  kFormBitInByte,
  kFormBitInWord,
  kFormBitInDWord,
  kFormBitForceIn,
  kFormByteIn,
  kFormIntIn,
  kFormWordIn,
  kFormDWordIn,
  kFormFloatIn,
  kFormDoubleIn,
  kFormBitOutByte,
  kFormBitOutWord,
  kFormBitOutDWord,
  kFormBitForceOut,
  kFormDIntByteOut,
  kFormDIntWordOut,
  kFormDIntIntOut,
  kFormDIntDWordOut,
  kFormDRealFloatOut,
  kFormDRealDoubleOut,
  kFormDIntChangedOut,
  kFormDRealChangedOut,
  kFormByteConstantOut,
  kFormWordConstantOut,
  kFormCount
};

// Bytes one item of a form covers in the little-endian layout, and whether the spread layouts double them.
struct FormSize {
  uint32_t bytes;
  bool spreads;
};
constexpr FormSize kSizes[kFormCount] = {
    {1, false}, {2, true}, {4, true},  {4, false}, {1, false}, {2, true},  {2, true},  {4, true},
    {4, true},  {8, true}, {1, false}, {2, true},  {4, true},  {4, false}, {1, false}, {2, true},
    {2, true},  {4, true}, {4, true},  {8, true},  {4, false}, {8, false}, {1, false}, {2, false},
};

bool IsBitForm(int form) {
  return form <= kFormBitForceIn || (form >= kFormBitOutByte && form <= kFormBitForceOut);
}

// One program over variables and an image of its own. Two worlds made from the same seed are equal.
class World {
 public:
  static constexpr size_t kImageSize = 8192;

  explicit World(uint32_t seed) : storage_(kImageSize + 16) {
    Rng rng(seed);
    program_.reset(CopyProgram::Create());
    uint8_t* image = Image();
    for (size_t i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(rng.Next());
    size_t cursor = rng.Below(4);
    const uint32_t stretches = 20 + rng.Below(40);
    for (uint32_t s = 0; s < stretches && cursor + 256 < kImageSize; ++s) {
      const int form = static_cast<int>(rng.Below(kFormCount));
      const uint32_t layout = rng.Below(4);
      program_->SetByteLayout(layout);
      // Mostly right behind the last item (no new address, the stretch goes on); sometimes a gap of
      // 1 to 3 bytes, which leaves the following words unaligned.
      if (rng.Below(4) == 0) cursor += 1 + rng.Below(3);
      const uint32_t count = 1 + rng.Below(9);
      const size_t bytes = kSizes[form].bytes * (kSizes[form].spreads && layout >= 2 ? 2 : 1);
      if (IsBitForm(form)) {
        // Several bits of one word, then the next word.
        for (uint32_t i = 0; i < count; ++i) Add(form, image + cursor, rng);
        cursor += 2 * bytes;
      } else {
        for (uint32_t i = 0; i < count; ++i) {
          Add(form, image + cursor, rng);
          cursor += bytes;
        }
      }
    }
    for (BoolVariable* b : bools_) {
      if (rng.Below(5) == 0)
        b->SetForced(rng.Below(2));
      else
        b->SetValue(rng.Next() & 0x11);
    }
    for (DIntVariable* d : dints_) {
      d->SetValue(static_cast<int32_t>(rng.Next()));
      d->SetChangedFlag(rng.Below(2));
    }
    for (DRealVariable* r : reals_) {
      r->SetValue(static_cast<int32_t>(rng.Next()) / 64.0);
      r->SetChangedFlag(rng.Below(2));
    }
    compiled_ = program_->Compile() == 1;
  }

  // Every item was added and the program compiled.
  bool compiled() const { return added_ && compiled_; }
  CopyProgram& program() { return *program_; }
  uint8_t* Image() {
    auto p = reinterpret_cast<uintptr_t>(storage_.data());
    return storage_.data() + ((16 - p % 16) % 16);
  }

  // New image bytes and new output values, the same in worlds of the same seed.
  void Scramble(uint32_t seed) {
    Rng rng(seed);
    for (size_t i = 0; i < kImageSize; ++i) Image()[i] = static_cast<uint8_t>(rng.Next());
    for (DIntVariable* d : dints_) {
      if (rng.Below(2) == 0) d->SetValue(static_cast<int32_t>(rng.Next()));
    }
    for (DRealVariable* r : reals_) {
      if (rng.Below(2) == 0) r->SetValue(static_cast<int32_t>(rng.Next()) / 8.0);
    }
  }

  // The image and every variable's value, forced and changed flags.
  std::vector<uint8_t> State() {
    std::vector<uint8_t> state(Image(), Image() + kImageSize);
    copytest::AppendCellStates(&state, bools_, dints_, reals_);
    return state;
  }

 private:
  template <typename T>
  T* Pick(std::vector<T*>& pool, Rng& rng) {
    // Now and then a variable that an earlier item moves already.
    if (!pool.empty() && rng.Below(8) == 0) return pool[rng.Below(static_cast<uint32_t>(pool.size()))];
    T* v = new (kPool) T();
    owner_.emplace_back(v);
    pool.push_back(v);
    return v;
  }

  void Add(int form, uint8_t* at, Rng& rng) {
    CopyProgram& b = *program_;
    // Bits of the item's word (bit forms only use the mask; the wider forms have no more than 32).
    const uint32_t bits = kSizes[form].bytes >= 4 ? 32 : kSizes[form].bytes * 8;
    const uint32_t mask = (1u << rng.Below(bits)) | (rng.Below(3) == 0 ? 1u << rng.Below(bits) : 0);
    const uint32_t force = 1u << rng.Below(32);
    int ok = 0;
    switch (form) {
      case kFormBitInByte:
        ok = b.AddBitInByte(at, Pick(bools_, rng), mask);
        break;
      case kFormBitInWord:
        ok = b.AddBitInWord(at, Pick(bools_, rng), mask);
        break;
      case kFormBitInDWord:
        ok = b.AddBitInDWord(at, Pick(bools_, rng), mask);
        break;
      case kFormBitForceIn:
        ok = b.AddBitForceIn(at, Pick(bools_, rng), mask, force);
        break;
      case kFormByteIn:
        ok = b.AddByteIn(at, Pick(dints_, rng));
        break;
      case kFormIntIn:
        ok = b.AddIntIn(at, Pick(dints_, rng));
        break;
      case kFormWordIn:
        ok = b.AddWordIn(at, Pick(dints_, rng));
        break;
      case kFormDWordIn:
        ok = b.AddDWordIn(at, Pick(dints_, rng));
        break;
      case kFormFloatIn:
        ok = b.AddFloatIn(at, Pick(reals_, rng));
        break;
      case kFormDoubleIn:
        ok = b.AddDoubleIn(at, Pick(reals_, rng));
        break;
      case kFormBitOutByte:
        ok = b.AddBitOutByte(Pick(bools_, rng), at, mask);
        break;
      case kFormBitOutWord:
        ok = b.AddBitOutWord(Pick(bools_, rng), at, mask);
        break;
      case kFormBitOutDWord:
        ok = b.AddBitOutDWord(Pick(bools_, rng), at, mask);
        break;
      case kFormBitForceOut:
        ok = b.AddBitForceOut(Pick(bools_, rng), at, mask, force);
        break;
      case kFormDIntByteOut:
        ok = b.AddDIntByteOut(Pick(dints_, rng), at);
        break;
      case kFormDIntWordOut:
        ok = b.AddDIntWordOut(Pick(dints_, rng), at);
        break;
      case kFormDIntIntOut:
        ok = b.AddDIntIntOut(Pick(dints_, rng), at);
        break;
      case kFormDIntDWordOut:
        ok = b.AddDIntDWordOut(Pick(dints_, rng), at);
        break;
      case kFormDRealFloatOut:
        ok = b.AddDRealFloatOut(Pick(reals_, rng), at);
        break;
      case kFormDRealDoubleOut:
        ok = b.AddDRealDoubleOut(Pick(reals_, rng), at);
        break;
      case kFormDIntChangedOut:
        ok = b.AddDIntChangedOut(Pick(dints_, rng), at);
        break;
      case kFormDRealChangedOut:
        ok = b.AddDRealChangedOut(Pick(reals_, rng), at);
        break;
      case kFormByteConstantOut:
        ok = b.AddByteConstantOut(rng.Next(), at);
        break;
      case kFormWordConstantOut:
        ok = b.AddWordConstantOut(rng.Next(), at);
        break;
    }
    added_ &= ok == 1;
  }

  std::vector<uint8_t> storage_;
  std::vector<std::unique_ptr<Variable>> owner_;
  std::vector<BoolVariable*> bools_;
  std::vector<DIntVariable*> dints_;
  std::vector<DRealVariable*> reals_;
  std::unique_ptr<CopyProgram> program_;
  bool added_ = true;
  bool compiled_ = false;
};

// Opcodes that stand two or more in a row somewhere in the code.
void CollectStretches(const CopyProgram& program, std::set<uint32_t>* stretched) {
  for (uint32_t i = 1; i < program.CodeCount(); ++i) {
    if (program.code[i].opcode == program.code[i - 1].opcode) stretched->insert(program.code[i].opcode);
  }
}

TEST(CopyRuns, LoopsOverStretchesDoWhatOneDispatchPerOperationDoes) {
  std::set<uint32_t> stretched;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    World fast(seed), stepwise(seed);
    ASSERT_TRUE(fast.compiled()) << "seed " << seed;
    ASSERT_TRUE(stepwise.compiled()) << "seed " << seed;
    CollectStretches(fast.program(), &stretched);
    ASSERT_EQ(fast.State(), stepwise.State()) << "seed " << seed;
    // The second run sees the changed flags that the first cleared, over a new image.
    for (uint32_t pass = 0; pass < 2; ++pass) {
      fast.program().Execute();
      stepwise.program().ExecuteStepwise();
      ASSERT_EQ(fast.State(), stepwise.State()) << "seed " << seed << " pass " << pass;
      fast.Scramble(seed * 7 + pass);
      stepwise.Scramble(seed * 7 + pass);
    }
  }
  // Every operation of a value, in every layout and alignment that has an opcode of its own, was run
  // in a stretch of two or more.
  using namespace copyops;
  const uint32_t valueOpcodes[] = {
      kBitIn,
      kBitOut,
      kBitForceOut,
      kBitForceIn,
      // inputs: little-endian aligned and unaligned, big-endian, spread little- and big-endian
      kByteIn,
      kIntIn,
      123,
      20,
      96,
      97,
      kWordIn,
      56,
      22,
      98,
      99,
      kDWordIn,
      57,
      27,
      100,
      101,
      kFloatIn,
      72,
      84,
      102,
      103,
      kDoubleIn,
      73,
      85,
      104,
      105,
      // outputs
      kByteOut,
      kWordOut,
      58,
      35,
      114,
      115,
      kIntOut,
      122,
      37,
      112,
      113,
      kDWordOut,
      59,
      39,
      116,
      117,
      kFloatOut,
      70,
      82,
      118,
      119,
      kDoubleOut,
      71,
      83,
      120,
      121,
      kWordConstant,
      kByteConstant,
      kDIntChangedOut,
      kDRealChangedOut,
  };
  for (uint32_t opcode : valueOpcodes) EXPECT_EQ(stretched.count(opcode), 1u) << "opcode " << opcode;
}

TEST(CopyRuns, MixedWorkloadOfEveryKindIsTheSameEitherWay) {
  for (auto direction : {copytest::Direction::kIn, copytest::Direction::kOut}) {
    copytest::Workload fast(direction, 3), stepwise(direction, 3);
    ASSERT_TRUE(fast.ok());
    ASSERT_TRUE(stepwise.ok());
    for (uint32_t seed = 0; seed < 8; ++seed) {
      fast.Scramble(seed);
      stepwise.Scramble(seed);
      fast.Run();
      stepwise.RunStepwise();
      ASSERT_EQ(fast.State(), stepwise.State()) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace control
