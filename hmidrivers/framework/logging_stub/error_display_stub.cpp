// A stand-in for the outside error display library in the tests: records what it was asked to show in a
// file beside the error file.
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/fs/file.h"
#include "platform/module/exports.h"
#include "platform/text/utf.h"

QZ_EXPORT_C int32_t ShowErrorFile32(uint32_t ownerWindow, const char16_t* errorFile, const char16_t* title) {
  const std::filesystem::path file = platform::PathArg(errorFile).resolve();
  std::ofstream out(file.string() + ".shown", std::ios::binary);
  out << ownerWindow << "\n" << platform::toUtf8(errorFile) << "\n" << platform::toUtf8(title) << "\n";
  return 1;
}
