// Fuzz target: value streams of String variables (maximum length and text from the stream).
#include <memory>

#include "control/variables/string_variable.h"
#include "control/variables/variable_fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace control;
  fuzz::Input in;
  if (!fuzz::Split(data, size, &in)) return 0;
  std::unique_ptr<StringVariable> v(new (2) StringVariable(2));
  fuzz::Exercise(*v, in);
  // A substring store at an offset taken from the input.
  char16_t chars[8] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', 0};
  TextRecord record{8, static_cast<uint16_t>(in.dim2 % 8), chars};
  v->SetElementValue(in.dim1, &record);
  char16_t back[16];
  TextRecord out{16, 0, back};
  v->GetElementValue(in.dim1 % 4, &out);
  return 0;
}
