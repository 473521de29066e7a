// Fuzz target: the driver list reader (Driver.txt, text form, and Driver.bin, binary form) over any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "hmi/io/driver_manager.h"
#include "platform/fs/file.h"
#include "platform/testing/test_support.h"

namespace {

// Kept in a static by the fuzz target, so that one temporary panel serves all inputs of the
// process.
struct DriverListFuzzFolder {
  qztest::TempPanel panel;
};

void WriteBytes(const char16_t* path, const uint8_t* data, size_t size) {
  platform::File file;
  if (!file.open(path, platform::FileAccess::Write, platform::Disposition::CreateAlways)) return;
  size_t written = 0;
  file.write(data, size, &written);
  file.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DriverListFuzzFolder folder;
  // The sink is replaced once, before the first load, because a malformed list posts a message and
  // the default sink would open a message box.
  static const bool quiet = [] {
    hmi::io::SetDriverMessageSink([](const hmi::io::DriverMessage&) {});
    return true;
  }();
  (void)quiet;
  for (const char16_t* path : {u"\\Driver.txt", u"\\Driver.bin"}) {
    WriteBytes(path, data, size);
    std::u16string error;
    hmi::io::LoadDriverList(path, &error);
    // A load that fails midway keeps the entries read so far, so the lookups run on partial lists
    // too.
    for (int32_t i = 0; i < hmi::io::GetDriverCount(); ++i) {
      const int32_t id = hmi::io::GetDriverIds()[i];
      // Eight units make CopyOut cut longer texts to seven characters and a terminator.
      char16_t buffer[8];
      hmi::io::GetDriverName(id, buffer, sizeof buffer / sizeof buffer[0]);
      hmi::io::GetDriverSetupPath(id, buffer, sizeof buffer / sizeof buffer[0]);
    }
  }
  return 0;
}
