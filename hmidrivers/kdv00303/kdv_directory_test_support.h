// Test support of the scheduler and directory tests: a fake controller behind the link's and the scheduler's
// IPC calls (notify lists are the IPC library's own client-side lists; only the exchanges are faked), a
// scratch panel with the driver's log, and the run files that the run-file generator wrote for these tests
// at build time (directory.cmake).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hmidrivers/framework/diagnostics_output.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_directory.h"
#include "hmidrivers/kdv00303/kdv_io.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "ipc/ipc_api.h"
#include "platform/testing/test_support.h"

namespace kdv_dir_testing {

struct FakeDirController {
  bool local = true;
  std::u16string remoteHost;  // with `local` set: connections to this host are remote all the same
  std::map<IpcClientConnection*, std::u16string> hostOf;
  int32_t connectCode = 0;
  int32_t registerCode = 0;
  int32_t addRegisteredCode = 0;  // a failure other than "full" for every registered add
  uint32_t listCapacity = 1000;   // items a list takes before the controller answers "full"
  std::map<std::u16string, IpcVarInfo> infos;
  std::vector<std::u16string> infoQueries;
  int registrations = 0;
  int registeredAdds = 0;
  uintptr_t nextHandle = 0x4000;
  uint16_t nextListId = 1;

  static FakeDirController*& Current() {
    static FakeDirController* current = nullptr;
    return current;
  }
  static int32_t Connect(const char16_t* host, IpcClientConnection** handle) {
    FakeDirController& c = *Current();
    if (c.connectCode != 0) {
      *handle = nullptr;
      return c.connectCode;
    }
    c.nextHandle += 16;
    *handle = reinterpret_cast<IpcClientConnection*>(c.nextHandle);
    c.hostOf[*handle] = host;
    return 0;
  }
  static int32_t Disconnect(IpcClientConnection*) { return 0; }
  static int32_t Attach(IpcClientConnection*, uint32_t, uint16_t, uint16_t) { return 0; }
  static int32_t Detail(IpcClientConnection*, const char16_t*, uint16_t*, uint16_t*, uint16_t*) { return kIpcNotFound; }
  static int32_t DetailEx(IpcClientConnection*, const char16_t*, IpcVarDetail*) { return kIpcNotFound; }
  static bool IsLocal(IpcClientConnection* handle) {
    FakeDirController& c = *Current();
    return c.local && c.hostOf[handle] != c.remoteHost;
  }

  static int32_t GetVarInfo(IpcClientConnection* handle, const char16_t* name, IpcVarInfo* record) {
    FakeDirController& c = *Current();
    c.infoQueries.emplace_back(name);
    if (handle == nullptr) return kIpcShortReply;
    if (record->size != 24) return kIpcInvalidArgument;
    const auto it = c.infos.find(name);
    if (it == c.infos.end()) return kIpcNotFound;
    *record = it->second;
    record->size = 24;
    return 0;
  }
  static int32_t Register(IpcClientConnection* handle, IpcNotifyList* list) {
    FakeDirController& c = *Current();
    ++c.registrations;
    if (handle == nullptr) return kIpcShortReply;
    if (c.registerCode != 0) return c.registerCode;
    list->listId = c.nextListId++;
    return 0;
  }
  static int32_t AddRegistered(IpcClientConnection*, IpcNotifyList* list, IpcNotifyItem* item) {
    FakeDirController& c = *Current();
    ++c.registeredAdds;
    if (c.addRegisteredCode != 0) return c.addRegisteredCode;
    if (list->count >= c.listCapacity) return kIpcNotifyListFull;
    return _IpcAddNotifyItem(list, item);
  }

  void Variable(std::u16string name, uint16_t id, uint16_t type, uint16_t dim1 = 0, uint16_t dim2 = 0,
                uint16_t index1 = 0, uint16_t index2 = 0, uint16_t resolution = 0, uint16_t resolutionIndex = 0,
                uint16_t elementType = 0) {
    IpcVarInfo info{};
    info.size = 24;
    info.variableId = id;
    info.typeCode = type;
    info.dimension1 = dim1;
    info.dimension2 = dim2;
    info.index1 = index1;
    info.index2 = index2;
    info.resolutionKind = resolution;
    info.resolutionIndex = resolutionIndex;
    info.elementType = elementType;
    infos[std::move(name)] = info;
  }
};

// Installs the fake, a scratch panel and the driver's plain-text log (every level on); takes every piece of
// control-link state down again at the end.
class DirectoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeDirController::Current() = &fake;
    api.connect = FakeDirController::Connect;
    api.disconnect = FakeDirController::Disconnect;
    api.setAttachMode = FakeDirController::Attach;
    api.getVarDetail = FakeDirController::Detail;
    api.getVarDetailEx = FakeDirController::DetailEx;
    api.isLocal = FakeDirController::IsLocal;
    kdv::SetLinkIpc(&api);
    kdv::LSSchedulerCalls calls;
    calls.getVarInfo = FakeDirController::GetVarInfo;
    calls.registerNotifyList = FakeDirController::Register;
    calls.addRegisteredNotifyItem = FakeDirController::AddRegistered;
    kdv::SetSchedulerCalls(calls);
    hmidrv::DriverLogIdentity id;
    id.shortName = "qzControl";
    id.driverId = 303;
    id.callerKind = 1;
    hmidrv::SetPacketMode(1);
    hmidrv::CreateTraceLog(hmidrv::LogForm::kText, id);
    hmidrv::SetLogFileName(u"qzControl.log");
    hmidrv::SetLoggingLocation(u"\\");
    hmidrv::SetTraceFilter(132);
    hmidrv::SetFileLogging(1);
  }
  void TearDown() override {
    for (const kdv::LSNotifyListRecord& record : kdv::RegisteredNotifyLists()) _IpcDeleteNotifyList(record.list);
    kdv::RegisteredNotifyLists().clear();
    for (kdv::LSIpcNotifyItem* item : kdv::NotifyItems()) delete item;
    kdv::NotifyItems().clear();
    kdv::FreeDirectory();
    kdv::DeleteAllConnections();
    hmidrv::SetFileLogging(0);
    hmidrv::DestroyTraceLog();
    kdv::SetSchedulerCalls({});
    kdv::SetLinkIpc(nullptr);
    FakeDirController::Current() = nullptr;
  }

  std::string Log() const {
    std::ifstream in(panel.root() / "qzControl.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t LogCount(const std::string& what) const {
    const std::string all = Log();
    size_t n = 0;
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + what.size())) ++n;
    return n;
  }

  std::filesystem::path RunFileFolder() const { return panel.root() / "Flash Storage" / "qzControl" / "Project"; }

  // A run file that the generator wrote for these tests (directory.cmake): "project/qzControl.run" (the
  // description testdata/directory_project.json), "<mutation>-<base>.run" and "faults/<case>.run".
  static std::filesystem::path Generated(const std::string& name) {
    return std::filesystem::path(QZ_KDV_DIRECTORY_FILES_DIR) / name;
  }
  // Makes a generated run file the panel's run file (a copy: the generated files are shared by the tests).
  void InstallRunFile(const std::string& name) {
    std::filesystem::create_directories(RunFileFolder());
    std::error_code error;
    std::filesystem::copy_file(Generated(name), RunFileFolder() / "qzControl.run",
                               std::filesystem::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << Generated(name) << ": " << error.message();
  }
  std::vector<uint8_t> ReadFile(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Keeps a device detail made outside a device table until the end of the test.
  kdv::LSDeviceDetail* Keep(hmidrv::TDeviceDetail* detail) {
    devices.emplace_back(detail);
    return static_cast<kdv::LSDeviceDetail*>(detail);
  }

  std::vector<std::unique_ptr<hmidrv::TDeviceDetail>> devices;
  qztest::TempPanel panel;
  FakeDirController fake;
  kdv::LinkIpcApi api;
};

}  // namespace kdv_dir_testing
