// Fuzz target: value streams and force data of Bool, DInt and DReal variables.
#include <memory>

#include "control/variables/variable.h"
#include "control/variables/variable_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace control;
  fuzz::Input in;
  if (!fuzz::Split(data, size, &in)) return 0;
  std::unique_ptr<Variable> v;
  switch (in.selector % 3) {
    case 0: v.reset(new (2) BoolVariable()); break;
    case 1: v.reset(new (2) DIntVariable()); break;
    default: v.reset(new (2) DRealVariable()); break;
  }
  fuzz::Exercise(*v, in);
  return 0;
}
