// Fuzz target of the driver object's reply handling: whatever bytes a device answers, the update cycle
// decodes them into the host's records without reading outside the reply or losing its footing.
//
// Input: byte 0 flags (bit 0: the I/O object supplies the reply buffer; bits 1-2: the validation result;
// bit 3: writes are acknowledged), byte 1 the number of points (1-16, words W0.. of one device), then the
// reply of every read request.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/testing/test_host.h"
#include "hmidrivers/framework/testing/test_io.h"
#include "hmidrivers/framework/testing/test_scheduler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const int points = 1 + data[1] % 16;
  std::vector<uint8_t> reply(data + 2, data + size);

  hmidrv::testing::SimDevice device;
  device.SetIoSuppliesBuffer((flags & 1) != 0);
  device.SetValidation((flags >> 1) & 3);
  device.SetWritesSucceed((flags & 8) != 0);
  device.SetReplyBytes(0, reply);
  device.SetReplyBytes(1, reply);
  hmidrv::testing::TestScheduler::SetRunLength(8);

  std::vector<hmidrv::testing::TestPointSpec> specs;
  for (int i = 0; i < points; ++i) {
    hmidrv::testing::TestPointSpec p;
    p.pointId = i + 1;
    p.device = u"PLC1";
    std::string word = "W" + std::to_string(i);
    p.address = std::u16string(word.begin(), word.end());
    specs.push_back(p);
  }
  hmidrv::testing::TestDeviceSpec dev;
  dev.name = u"PLC1";
  dev.period = 1;
  {
    hmidrv::testing::TestHost host({dev}, specs, 8, 64);
    if (host.Start(0, u"", /*threads=*/false)) {
      const double value = 1.5;
      hmidrv::module().driver->BuildWriteRequest(u"PLC1", u"W0", &value, hmidrv::kDriverKindRegister, 0, 1);
      for (int call = 0; call < 4; ++call) host.Call();
    }
  }
  hmidrv::ResetModuleState();
  return 0;
}
