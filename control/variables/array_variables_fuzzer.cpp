// Fuzz target: value streams and force data of the one- and two-dimensional arrays.
#include <memory>

#include "control/variables/array_variables.h"
#include "control/variables/variable_fuzz_driver.h"

// Builds one of the six array classes, chosen by the input's selector, and hands it to the shared
// driver. Rows stay in 0..63 and columns in 0..15, so empty arrays occur and a two-dimensional one
// has at most 63 x 15 = 945 elements.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace control;
  fuzz::Input in;
  if (!fuzz::Split(data, size, &in)) return 0;
  uint32_t rows = in.dim1 % 64, columns = in.dim2 % 16;
  std::unique_ptr<Variable> v;
  switch (in.selector % 6) {
    case 0: v.reset(new (2) BoolArray(rows, 2)); break;
    case 1: v.reset(new (2) DIntArray(rows, 2)); break;
    case 2: v.reset(new (2) DRealArray(rows, 2)); break;
    case 3: v.reset(new (2) BoolArray2D(rows, columns, 2)); break;
    case 4: v.reset(new (2) DIntArray2D(rows, columns, 2)); break;
    default: v.reset(new (2) DRealArray2D(rows, columns, 2)); break;
  }
  fuzz::Exercise(*v, in);
  return 0;
}
