// A late-bound property get and a three-argument method call through the standard dispatcher
// (IDispatch::Invoke over the member table: arguments reversed in DISPPARAMS, each coerced to its
// declared type, the result in a VARIANT) against the same calls as direct virtual calls of the
// dual interface, in the same run. The DISPIDs are looked up once, as callers keep them.
#include <benchmark/benchmark.h>

#include <iterator>

#include "bench/ratio_reporter.h"
#include "platform/com/standard_dispatch.h"

namespace {

using namespace platform::com;

// {0C7E6A10-0000-4000-8000-0000000000F1}
constexpr IID IID_IMeter{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xF1}};

// The dual interface: its methods follow those of IDispatch in the vtable, so one object can be
// called directly through IMeter or by DISPID through Invoke.
class IMeter : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_IMeter;
  using Base = IDispatch;
  virtual HRESULT get_Reading(double* value) = 0;
  virtual HRESULT Blend(int32_t count, double weight, int32_t offset, double* result) = 0;
};

// Both sides of each benchmark pair end in these same method bodies, so what separates their times
// is the way the call gets here.
class Meter final : public ComObject<Meter, StandardDispatch<Meter, IMeter>> {
 public:
  static const InterfaceDesc kDispatch;
  HRESULT get_Reading(double* value) override {
    *value = reading_;
    return S_OK;
  }
  // With the arguments the benchmarks use, Blend(3, 0.5, 7) gives 3 * 0.5 + 7 + 1.25 = 9.75.
  HRESULT Blend(int32_t count, double weight, int32_t offset, double* result) override {
    *result = count * weight + offset + reading_;
    return S_OK;
  }

 private:
  double reading_ = 1.25;
};

// A cast from void* adjusts nothing, so the pointer handed in must have been made from a Meter*,
// not from a pointer to one of its bases.
Meter* self(void* object) { return static_cast<Meter*>(object); }

// Kept in declared order, because the Blend thunk reads its arguments by position: a[0].lVal,
// a[1].dblVal and a[2].lVal must agree with the types given here.
const ParamDesc kBlendParams[] = {{u"count", VT_I4}, {u"weight", VT_R8}, {u"offset", VT_I4}};
// Each thunk sets the result's type tag and lets the method write straight into dblVal, so the
// VT_R8 in the entry, the tag and the union member have to change together. The 3 in Blend's entry
// is the length of kBlendParams.
const MemberDesc kMeterMembers[] = {
    {1, u"Reading", MemberKind::PropertyGet, nullptr, 0, VT_R8,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_R8;
       return self(o)->get_Reading(&r->dblVal);
     }},
    {2, u"Blend", MemberKind::Method, kBlendParams, 3, VT_R8,
     [](void* o, VARIANT* a, VARIANT* r) {
       r->vt = VT_R8;
       return self(o)->Blend(a[0].lVal, a[1].dblVal, a[2].lVal, &r->dblVal);
     }},
};
const InterfaceDesc Meter::kDispatch{&IID_IMeter, u"IMeter", kMeterMembers, std::size(kMeterMembers), true};

ComPtr<IMeter> makeMeter() { return ComPtr<IMeter>::adopt(new Meter); }

// The id starts as DISPID_UNKNOWN, so it holds a defined value whatever the lookup does.
DISPID idOf(IDispatch* object, const char16_t* name) {
  DISPID id = DISPID_UNKNOWN;
  object->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
  return id;
}

void BM_DirectPropertyGet(benchmark::State& state) {
  ComPtr<IMeter> meter = makeMeter();
  IMeter* target = meter.get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(target);  // no devirtualising: the call goes through the vtable
    double value = 0;
    target->get_Reading(&value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DirectPropertyGet);

void BM_LateBoundPropertyGet(benchmark::State& state) {
  ComPtr<IMeter> meter = makeMeter();
  IDispatch* target = meter.get();
  // The member table spells this name "Reading", so the lookup relies on matching that ignores
  // case.
  const DISPID reading = idOf(target, u"reading");
  DISPPARAMS none;
  for (auto _ : state) {
    VARIANT result;
    const HRESULT hr = target->Invoke(reading, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(result.dblVal);
  }
}
BENCHMARK(BM_LateBoundPropertyGet);

void BM_DirectMethodCall(benchmark::State& state) {
  ComPtr<IMeter> meter = makeMeter();
  IMeter* target = meter.get();
  int32_t count = 3, offset = 7;
  double weight = 0.5;
  for (auto _ : state) {
    // The compiler must assume that the pointer and the count may have changed in each pass, so it
    // can neither bind the call early nor work out the result once for the whole loop.
    benchmark::DoNotOptimize(target);
    benchmark::DoNotOptimize(count);
    double result = 0;
    target->Blend(count, weight, offset, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_DirectMethodCall);

void BM_LateBoundMethodCall(benchmark::State& state) {
  ComPtr<IMeter> meter = makeMeter();
  IDispatch* target = meter.get();
  const DISPID blend = idOf(target, u"Blend");
  // Blend(3, 0.5, 7) as a script passes it: the last argument first.
  VARIANT args[] = {variantOfI4(7), variantOfR8(0.5), variantOfI4(3)};
  // Three positional arguments and no named ones. args[2] holds count = 3 and args[0] holds offset
  // = 7, while the thunk expects count in a[0]; the array is built once and serves every
  // iteration.
  DISPPARAMS params{args, nullptr, 3, 0};
  for (auto _ : state) {
    VARIANT result;
    const HRESULT hr = target->Invoke(blend, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(hr);
    benchmark::DoNotOptimize(result.dblVal);
  }
}
BENCHMARK(BM_LateBoundMethodCall);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The pairs are matched by benchmark name, so renaming a benchmark function means changing its
  // string here too.
  bench::PairRatioReporter reporter(
      {{"BM_LateBoundPropertyGet", "BM_DirectPropertyGet", "(a property get through Invoke / a direct virtual call)"},
       {"BM_LateBoundMethodCall", "BM_DirectMethodCall",
        "(a three-argument method through Invoke / a direct virtual call)"}},
      bench::PairRatioReporter::Clock::kCpu, bench::RatioFigure{"", "", 1, "ns"});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
