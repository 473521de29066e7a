// Fuzz target: value streams of Timer, Counter, DateTime, Time and SFC step variables, and the
// normalisation of whatever DateTime and Time values they read.
#include <memory>

#include "control/variables/fixed_member_variables.h"
#include "control/variables/variable_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace control;
  fuzz::Input in;
  if (!fuzz::Split(data, size, &in)) return 0;
  std::unique_ptr<Variable> v;
  switch (in.selector % 5) {
    case 0: v.reset(new (2) TimerVariable()); break;
    case 1: v.reset(new (2) CounterVariable()); break;
    case 2: v.reset(new (2) DateTimeVariable()); break;
    case 3: v.reset(new (2) TimeVariable()); break;
    default: v.reset(new (2) SfcStepVariable()); break;
  }
  fuzz::Exercise(*v, in);
  if (v->GetType() == VarType::kDateTime) static_cast<DateTimeVariable*>(v.get())->Normalize();
  if (v->GetType() == VarType::kTime) static_cast<TimeVariable*>(v.get())->Normalize();
  return 0;
}
