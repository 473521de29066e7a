// VariantChangeType from any text (the input as UTF-16LE, and as 8-bit characters) to every
// numeric and date type, and the successful results back to text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/com/variant.h"

using namespace platform::com;

namespace {

void convertAll(std::u16string_view text) {
  static constexpr VARTYPE kTargets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8,
                                         VT_UI8, VT_R4, VT_R8, VT_CY, VT_DECIMAL, VT_DATE, VT_BOOL};
  VARIANT source = variantOfText(text);
  for (VARTYPE vt : kTargets) {
    VARIANT target;
    const HRESULT hr = VariantChangeType(&target, &source, 0, vt);
    if (SUCCEEDED(hr) != (target.vt == vt)) std::abort();
    if (FAILED(hr) && hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW) std::abort();
    if (SUCCEEDED(hr)) {
      VARIANT back;
      if (FAILED(VariantChangeType(&back, &target, 0, VT_BSTR))) std::abort();
      VariantClear(&back);
    }
    VariantClear(&target);
  }
  VariantClear(&source);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string wide;
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  convertAll(wide);
  convertAll(std::u16string(data, data + size));
  if (liveBstrCount() != 0) std::abort();
  return 0;
}
