// The log-in's two text forms on arbitrary text: the radix-64 decoder gives a minimal number that its
// encoder writes back to a text decoding to the same number, and the proof decoder gives 20 bytes that
// survive their 40-digit form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "remote/shared/vexil_srp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const remote::VexilBytes number = remote::FromRadix64(text);
  if (!number.empty() && number.front() == 0) std::abort();
  const std::string again = remote::ToRadix64(number);
  if (!again.empty() && again.front() == '0') std::abort();
  if (remote::FromRadix64(again) != number) std::abort();
  const auto proof = remote::FromProofHex(text);
  if (proof.has_value() != (size <= 40)) std::abort();
  if (proof) {
    const std::string hex = remote::ToProofHex(*proof);
    if (hex.size() != 40 || remote::FromProofHex(hex) != proof) std::abort();
  }
  return 0;
}
