// A copy program over every kind of item, for the scan-path tests and the fuzz target: `groups`
// repetitions of a group that uses every operation of one direction in every byte layout, over an
// image of its own and variables of every type.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "control/copy/copy_program.h"
#include "control/variables/array_variables.h"
#include "control/variables/fixed_member_variables.h"
#include "control/variables/string_variable.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"

namespace control::copytest {

enum class Direction { kIn, kOut };

// Appends the value and forced flag of every Bool and the value and changed flag of every DInt and
// DReal to `state`.
inline void AppendCellStates(std::vector<uint8_t>* state, const std::vector<BoolVariable*>& bools,
                             const std::vector<DIntVariable*>& dints, const std::vector<DRealVariable*>& reals) {
  auto put = [state](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    state->insert(state->end(), b, b + n);
  };
  for (const BoolVariable* v : bools) {
    const uint32_t words[2] = {v->GetRaw(), v->GetForcedFlag()};
    put(words, sizeof words);
  }
  for (const DIntVariable* v : dints) {
    const uint32_t words[2] = {static_cast<uint32_t>(v->GetValue()), v->GetChangedFlag()};
    put(words, sizeof words);
  }
  for (const DRealVariable* v : reals) {
    const double value = v->GetValue();
    const uint32_t changed = v->GetChangedFlag();
    put(&value, sizeof value);
    put(&changed, sizeof changed);
  }
}

class Workload {
 public:
  static constexpr int32_t kPool = 2;
  // Bytes of image one group uses.
  static constexpr size_t kGroupBytes = 1024;

  Workload(Direction direction, int groups) : image_(kGroupBytes * groups + 16) {
    program_.reset(CopyProgram::Create());
    ok_ = program_ != nullptr;
    for (int g = 0; g < groups && ok_; ++g) ok_ = direction == Direction::kIn ? AddInputs(g) : AddOutputs(g);
    ok_ = ok_ && program_->Compile() == 1;
  }

  bool ok() const { return ok_; }
  void Run() { program_->Execute(); }
  // The same run with one dispatch per operation.
  void RunStepwise() { program_->ExecuteStepwise(); }
  uint8_t* Image() { return Base(); }
  size_t ImageSize() const { return image_.size() - 16; }

  // New bytes for the whole image (inputs) and new values for the variables (outputs).
  void Scramble(uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (size_t i = 0; i < ImageSize(); ++i) Base()[i] = static_cast<uint8_t>(next());
    for (auto& v : dints_) v->SetValue(static_cast<int32_t>(next()));
    for (auto& v : bools_) v->SetValue(next() & 1);
    for (auto& v : reals_) v->SetValue(static_cast<double>(static_cast<int32_t>(next())) / 7.0);
  }

  // What a run can change: the image, the value and forced flag of every Bool, the value and changed
  // flag of every DInt and DReal, and the value stream of every other variable.
  std::vector<uint8_t> State() {
    std::vector<uint8_t> state(Base(), Base() + ImageSize());
    AppendCellStates(&state, bools_, dints_, reals_);
    std::vector<uint8_t> block(1 << 16);
    for (const auto& v : others_) {
      MemStreamBuf buffer(block.data(), block.size());
      opstream out(&buffer);
      v->WriteValue(out);
      state.insert(state.end(), block.data(), block.data() + buffer.BytesWritten());
    }
    return state;
  }

  // Fills the image from outside bytes (repeated to its size).
  void Fill(const uint8_t* data, size_t size) {
    if (size == 0) return;
    for (size_t i = 0; i < ImageSize(); ++i) Base()[i] = data[i % size];
  }

 private:
  uint8_t* Base() {
    auto p = reinterpret_cast<uintptr_t>(image_.data());
    return image_.data() + ((16 - p % 16) % 16);
  }

  template <typename T, typename... Args>
  T* Keep(std::vector<std::unique_ptr<Variable>>& owner, Args&&... args) {
    T* v = new (kPool) T(std::forward<Args>(args)...);
    owner.emplace_back(v);
    return v;
  }
  BoolVariable* NewBool() {
    auto* b = Keep<BoolVariable>(others_);
    bools_.push_back(b);
    return b;
  }
  DIntVariable* NewDInt() {
    auto* d = Keep<DIntVariable>(others_);
    dints_.push_back(d);
    return d;
  }
  DRealVariable* NewDReal() {
    auto* r = Keep<DRealVariable>(others_);
    reals_.push_back(r);
    return r;
  }
  StringVariable* NewString(uint32_t max) {
    auto* s = Keep<StringVariable>(others_, kPool);
    const uint8_t stream[13] = {':', 1, 1, 0, 0, static_cast<uint8_t>(max), static_cast<uint8_t>(max >> 8), 0, 0, 0, 0, 0, 0};
    MemStreamBuf buffer(stream, sizeof stream);
    ipstream in(&buffer);
    s->ReadValue(in);
    return s;
  }

  // Every input operation, in each layout where it has one.
  bool AddInputs(int group) {
    uint8_t* p = Base() + kGroupBytes * group;
    CopyProgram& b = *program_;
    int ok = 1;
    for (uint32_t layout = 0; layout < 4; ++layout) {
      b.byteLayout = layout;
      uint8_t* q = p + 96 * layout;
      ok &= b.AddBitInByte(q, NewBool(), 0x81);
      ok &= b.AddBitInByte(q, NewBool(), 0x02);
      ok &= b.AddBitInWord(q + 2, NewBool(), 0x8001);
      ok &= b.AddBitInDWord(q + 8, NewBool(), 0x80000001);
      ok &= b.AddBitInWord(q + 17, NewBool(), 0x0100);
      ok &= b.AddByteIn(q + 19, NewDInt());
      ok &= b.AddIntIn(q + 20, NewDInt());
      ok &= b.AddWordIn(q + 24, NewDInt());
      ok &= b.AddDWordIn(q + 28, NewDInt());
      ok &= b.AddIntIn(q + 37, NewDInt());
      ok &= b.AddDWordIn(q + 41, NewDInt());
      ok &= b.AddFloatIn(q + 48, NewDReal());
      ok &= b.AddDoubleIn(q + 56, NewDReal());
      ok &= b.AddFloatIn(q + 73, NewDReal());
    }
    b.byteLayout = 0;
    ok &= b.AddBitForceIn(p + 400, NewBool(), 0x1, 0x2);
    ok &= b.AddBitForceIn(p + 400, NewBool(), 0x100, 0x200);
    uint8_t* s = p + 416;
    ok &= b.AddCompositeIn(s, 0, 0, Keep<TimerVariable>(others_));
    ok &= b.AddCompositeIn(s + 12, 0, 0, Keep<CounterVariable>(others_));
    ok &= b.AddCompositeIn(s + 24, 0, 0, Keep<DateTimeVariable>(others_));
    ok &= b.AddCompositeIn(s + 52, 0, 0, Keep<TimeVariable>(others_));
    ok &= b.AddCompositeIn(s + 72, 0, 0, Keep<SfcStepVariable>(others_));
    // A String with a maximum length keeps one buffer; one without stays within its first block.
    ok &= b.AddCompositeIn(s + 96, 64, 0, NewString(40));
    ok &= b.AddCompositeIn(s + 160, 15, 0, NewString(0));
    ok &= b.AddCompositeIn(s + 176, 17, 1, Keep<BoolArray>(others_, 17u, kPool));
    ok &= b.AddCompositeIn(s + 184, 3, 2, Keep<DIntArray2D>(others_, 3u, 2u, kPool));
    ok &= b.AddCompositeIn(s + 208, 4, 1, Keep<DRealArray>(others_, 4u, kPool));
    return ok == 1;
  }

  // Every output operation, in each layout where it has one.
  bool AddOutputs(int group) {
    uint8_t* p = Base() + kGroupBytes * group;
    CopyProgram& b = *program_;
    int ok = 1;
    for (uint32_t layout = 0; layout < 4; ++layout) {
      b.byteLayout = layout;
      uint8_t* q = p + 112 * layout;
      ok &= b.AddBitOutByte(NewBool(), q, 0x01);
      ok &= b.AddBitOutByte(NewBool(), q, 0x80);
      ok &= b.AddBitOutWord(NewBool(), q + 4, 0x8001);
      ok &= b.AddBitOutWord(NewBool(), q + 4, 0x0100);
      ok &= b.AddBitOutDWord(NewBool(), q + 12, 0x80000001);
      ok &= b.AddBitOutWord(NewBool(), q + 21, 0x0001);
      ok &= b.AddDIntByteOut(NewDInt(), q + 25);
      ok &= b.AddDIntWordOut(NewDInt(), q + 26);
      ok &= b.AddDIntIntOut(NewDInt(), q + 30);
      ok &= b.AddDIntDWordOut(NewDInt(), q + 36);
      ok &= b.AddDIntWordOut(NewDInt(), q + 45);
      ok &= b.AddDIntDWordOut(NewDInt(), q + 49);
      ok &= b.AddDRealFloatOut(NewDReal(), q + 60);
      ok &= b.AddDRealDoubleOut(NewDReal(), q + 68);
      ok &= b.AddDRealDoubleOut(NewDReal(), q + 85);
    }
    b.byteLayout = 0;
    ok &= b.AddBitForceOut(NewBool(), p + 448, 0x1, 0x2);
    ok &= b.AddBitForceOut(NewBool(), p + 448, 0x4, 0x8);
    ok &= b.AddByteConstantOut(0x5A, p + 452);
    ok &= b.AddWordConstantOut(0xBEEF, p + 454);
    ok &= b.AddDIntChangedOut(NewDInt(), p + 456);
    ok &= b.AddDRealChangedOut(NewDReal(), p + 460);
    auto* words = Keep<DIntArray>(others_, 4u, kPool);
    ok &= b.AddDIntToArrayWord(NewDInt(), words, 7, 0, 0);
    ok &= b.AddBitOutWord(words, p + 468, 7);
    uint8_t* s = p + 480;
    ok &= b.AddCompositeOut(Keep<TimerVariable>(others_), s, 0, 0, 0);
    ok &= b.AddCompositeOut(Keep<CounterVariable>(others_), s + 12, 0, 0, 0);
    ok &= b.AddCompositeOut(Keep<DateTimeVariable>(others_), s + 24, 0, 0, 1);
    ok &= b.AddCompositeOut(Keep<TimeVariable>(others_), s + 52, 0, 0, 0);
    ok &= b.AddCompositeOut(Keep<SfcStepVariable>(others_), s + 72, 0, 0, 1);
    ok &= b.AddCompositeOut(NewString(40), s + 96, 64, 0, 0);
    ok &= b.AddCompositeOut(NewString(0), s + 160, 15, 0, 1);
    ok &= b.AddCompositeOut(Keep<BoolArray>(others_, 17u, kPool), s + 176, 17, 1, 0);
    ok &= b.AddCompositeOut(Keep<DIntArray2D>(others_, 3u, 2u, kPool), s + 184, 3, 2, 1);
    ok &= b.AddCompositeOut(Keep<DRealArray>(others_, 4u, kPool), s + 208, 4, 1, 0);
    return ok == 1;
  }

  std::vector<uint8_t> image_;
  std::vector<std::unique_ptr<Variable>> others_;
  std::vector<BoolVariable*> bools_;
  std::vector<DIntVariable*> dints_;
  std::vector<DRealVariable*> reals_;
  std::unique_ptr<CopyProgram> program_;
  bool ok_ = false;
};

}  // namespace control::copytest
