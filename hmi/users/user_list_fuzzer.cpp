// Fuzz target of the user list: the input becomes the project's user files, read by UserList::Load and
// written back by UserList::Save. The first byte picks the files: 0 Local.dll, 1 Bisp.dll, 2 both with the
// same bytes, 3 Bisp.dll from the first half of the rest and Local.dll from the second.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "hmi/base/paths.h"
#include "hmi/users/user_list.h"
#include "platform/testing/fuzz_panel_root.h"

namespace {

void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path project = [] {
    const std::filesystem::path dir = qzfuzz::ScratchPanelRoot("user_list") / "Project";
    std::filesystem::create_directories(dir);
    hmi::ReadProjectFolder(u"\\Project");
    return dir;
  }();
  if (size == 0) return 0;
  std::filesystem::remove(project / "Local.dll");
  std::filesystem::remove(project / "Bisp.dll");
  const uint8_t pick = data[0] & 3;
  ++data;
  --size;
  if (pick == 0 || pick == 2) WriteFile(project / "Local.dll", data, size);
  if (pick == 1 || pick == 2) WriteFile(project / "Bisp.dll", data, size);
  if (pick == 3) {
    WriteFile(project / "Bisp.dll", data, size / 2);
    WriteFile(project / "Local.dll", data + size / 2, size - size / 2);
  }
  hmi::BuiltInAccounts builtIn;
  builtIn.hiddenAdministratorPassword = u"Hidden_1";
  builtIn.serviceUserName = u"_Service";
  builtIn.servicePassword = u"Service_1";
  builtIn.administratorPassword = u"Admin_1";
  hmi::UserList::Load(builtIn);
  // Every account is found by its own name, and the hidden administrator is always there.
  if (hmi::GetUserCount() != hmi::UserList::GetRecordCount()) __builtin_trap();
  for (const hmi::UserRecord& record : hmi::UserList::Records()) {
    if (!record.Name().empty() && hmi::UserList::FindByName(record.Name()) == nullptr) __builtin_trap();
  }
  if (hmi::UserList::FindByName(hmi::kHiddenAdministratorName) == nullptr) __builtin_trap();
  const int32_t kept = hmi::UserList::IsFixed() ? -1 : static_cast<int32_t>(hmi::UserList::Records().size());
  if (hmi::UserList::Save() != 1) __builtin_trap();
  if (kept >= 0) {
    // What was saved loads again, with as many accounts.
    std::filesystem::remove(project / "Bisp.dll");
    hmi::UserList::Load(builtIn);
    if (hmi::UserList::GetRecordCount() != kept) __builtin_trap();
  }
  hmi::UserList::Free();
  return 0;
}
