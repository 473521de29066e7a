// Fuzz target of the Device.txt reader: the input is a device file, read as the start-up reads it, and the
// devices read are turned into the device table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "hmi/io/device_table.h"
#include "platform/testing/fuzz_panel_root.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path root = [] {
    const std::filesystem::path& dir = qzfuzz::ScratchPanelRoot("device_file");
    return dir;
  }();
  {
    std::ofstream out(root / "Device.txt", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  hmi::io::CDeviceList list;
  std::vector<hmi::io::DeviceMessage> messages;
  hmi::io::LoadDeviceFile(u"\\Device.txt", list, &messages);
  hmi::io::CDeviceTables tables;
  tables.BuildDevices(list, &messages);
  return 0;
}
