// Fuzz target of the control link's readers of outside bytes: the run file's variable section (the
// directory's entries are made from it, then freed) and, for inputs that start with "ADDR:", the splitting of
// a point address (the HMI project's text, taken as Windows-1252).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "hmidrivers/kdv00303/kdv_directory.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "platform/text/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (bytes.starts_with("ADDR:")) {
    kdv::AddressParts parts;
    kdv::SplitAddress(platform::fromCodePage(bytes.substr(5)), &parts);
    return 0;
  }
  kdv::ReadRunFileVariables(std::span<const uint8_t>(data, size),
                            [](const kdv::RunFileVariable& v) { kdv::AddDirectoryVariable(v, nullptr); });
  kdv::FreeDirectory();
  return 0;
}
