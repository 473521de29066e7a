// Fuzz target: variable records and value streams of Structure variables.
#include <memory>

#include "control/variables/structure_variable.h"
#include "control/variables/variable_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace control;
  fuzz::Input in;
  if (!fuzz::Split(data, size, &in)) return 0;
  std::unique_ptr<StructureVariable> v(new (2) StructureVariable());
  fuzz::Exercise(*v, in);
  for (int32_t k = 0; k < v->MemberCount(); ++k) (void)v->GetMemberId(static_cast<uint32_t>(k));
  return 0;
}
