// Test support of the control link's own tests: a fake controller behind the link's IPC client functions
// (connect, attach, variable details), and a fixture with a scratch panel and the driver's HTML log.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hmidrivers/framework/driver.h"
#include "hmidrivers/framework/trace_log.h"
#include "hmidrivers/kdv00303/kdv_connection.h"
#include "hmidrivers/kdv00303/kdv_driver.h"
#include "hmidrivers/kdv00303/kdv_io.h"
#include "hmidrivers/kdv00303/kdv_scheduler.h"
#include "ipc/ipc_api.h"
#include "platform/testing/test_support.h"
#include "platform/time/ticks.h"

namespace kdv_link_testing {

// A controller as the connection sees it. Every counter and switch is guarded by `lock`.
struct FakeLinkController {
  std::mutex lock;
  std::condition_variable changed;
  // Connect attempts that fail before one succeeds (-1: every attempt fails), and the code they give.
  int failConnects = 0;
  int32_t connectCode = kIpcConnectFailed;
  int32_t attachCode = 0;
  // While set, a connect waits until it is cleared.
  bool holdConnect = false;
  bool local = false;
  int connects = 0;
  int attaches = 0;
  int disconnects = 0;
  int details = 0;
  int detailsEx = 0;
  uint16_t lastAttachMode = 0;
  std::vector<std::u16string> hosts;
  std::vector<std::u16string> queried;
  // Variables by name: id, type code, first and second dimension.
  struct Variable {
    uint16_t id = 0;
    uint16_t type = 0;
    uint16_t dim1 = 0;
    uint16_t dim2 = 0;
  };
  std::map<std::u16string, Variable> variables;
  uintptr_t nextHandle = 0x1000;
  std::vector<IpcClientConnection*> open;

  static FakeLinkController*& Current() {
    static FakeLinkController* current = nullptr;
    return current;
  }

  static int32_t Connect(const char16_t* host, IpcClientConnection** handle) {
    FakeLinkController& c = *Current();
    std::unique_lock<std::mutex> hold(c.lock);
    c.changed.wait(hold, [&] { return !c.holdConnect; });
    ++c.connects;
    c.hosts.emplace_back(host);
    if (c.failConnects != 0) {
      if (c.failConnects > 0) --c.failConnects;
      *handle = nullptr;
      c.changed.notify_all();
      return c.connectCode;
    }
    c.nextHandle += 16;
    *handle = reinterpret_cast<IpcClientConnection*>(c.nextHandle);
    c.open.push_back(*handle);
    c.changed.notify_all();
    return 0;
  }
  static int32_t Disconnect(IpcClientConnection* handle) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.disconnects;
    std::erase(c.open, handle);
    return 0;
  }
  static int32_t SetAttachMode(IpcClientConnection*, uint32_t, uint16_t mode, uint16_t) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.attaches;
    c.lastAttachMode = mode;
    return c.attachCode;
  }
  static int32_t GetVarDetail(IpcClientConnection*, const char16_t* name, uint16_t* id, uint16_t* type,
                              uint16_t* count) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.details;
    c.queried.emplace_back(name);
    const auto it = c.variables.find(name);
    if (it == c.variables.end()) return kIpcNotFound;
    *id = it->second.id;
    *type = it->second.type;
    *count = it->second.dim1;
    return 0;
  }
  static int32_t GetVarDetailEx(IpcClientConnection*, const char16_t* name, IpcVarDetail* record) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.detailsEx;
    c.queried.emplace_back(name);
    if (record->size != 12) return kIpcInvalidArgument;
    const auto it = c.variables.find(name);
    if (it == c.variables.end()) return kIpcNotFound;
    record->variableId = it->second.id;
    record->typeCode = it->second.type;
    record->elementCount = it->second.dim1;
    record->reserved = it->second.dim2;
    return 0;
  }
  static bool IsLocal(IpcClientConnection*) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.local;
  }

  // ---- variables, notify lists and writes (the scheduler's and the I/O object's calls) ----
  // Current values by variable id (a DInt or Bool as an integer, a DReal as a double).
  std::map<uint16_t, double> values;
  // Variable ids whose value the next notification check reports.
  std::vector<uint16_t> changedIds;
  std::vector<IpcNotifyItem*> changedOut;
  int32_t writeCode = 0;
  int32_t checkCode = 0;
  int checks = 0;
  int registrations = 0;
  struct Write {
    uint16_t id;
    uint16_t type;
    double value;
  };
  std::vector<Write> writes;

  static int32_t GetVarInfo(IpcClientConnection*, const char16_t* name, IpcVarInfo* record) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    const auto it = c.variables.find(name);
    if (it == c.variables.end()) return kIpcNotFound;
    record->variableId = it->second.id;
    record->typeCode = it->second.type;
    record->dimension1 = it->second.dim1;
    record->dimension2 = it->second.dim2;
    record->index1 = record->index2 = 0;
    record->resolutionKind = record->resolutionIndex = 0;
    record->elementType = it->second.type;
    return 0;
  }
  static int32_t RegisterList(IpcClientConnection*, IpcNotifyList* list) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.registrations;
    list->listId = static_cast<uint16_t>(c.registrations);
    return 0;
  }
  static int32_t AddRegisteredItem(IpcClientConnection*, IpcNotifyList* list, IpcNotifyItem* item) {
    return _IpcAddNotifyItem(list, item);
  }
  static int32_t CheckNotifications(IpcClientConnection*, IpcNotifyList* list, uint32_t* count,
                                    IpcNotifyItem*** items) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.checks;
    c.changedOut.clear();
    if (c.checkCode != 0) return c.checkCode;
    for (uint32_t i = 0; i < list->count; ++i) {
      IpcNotifyItem* item = list->items[i];
      if (std::find(c.changedIds.begin(), c.changedIds.end(), item->variableId) == c.changedIds.end()) continue;
      const double v = c.values[item->variableId];
      if (item->typeCode == kIpcTypeDReal && item->valueBufferSize >= sizeof(double)) {
        std::memcpy(item->valueBuffer, &v, sizeof v);
      } else if (item->valueBufferSize >= sizeof(int32_t)) {
        const int32_t n = static_cast<int32_t>(v);
        std::memcpy(item->valueBuffer, &n, sizeof n);
      }
      c.changedOut.push_back(item);
    }
    c.changedIds.clear();
    *count = static_cast<uint32_t>(c.changedOut.size());
    *items = c.changedOut.data();
    return 0;
  }
  static int32_t SetVarData(IpcClientConnection*, uint16_t type, uint16_t id, uint16_t, uint16_t, uint16_t,
                            const void* value) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    double v = 0.0;
    if (type == kIpcTypeDReal) {
      std::memcpy(&v, value, sizeof v);
    } else {
      int32_t n = 0;
      std::memcpy(&n, value, sizeof n);
      v = n;
    }
    c.writes.push_back({id, type, v});
    if (c.writeCode == 0) c.values[id] = v;
    return c.writeCode;
  }
  static int32_t ReadVariable(IpcClientConnection*, uint16_t type, uint16_t id, uint16_t, void* buffer) {
    FakeLinkController& c = *Current();
    std::lock_guard<std::mutex> hold(c.lock);
    const double v = c.values[id];
    if (type == kIpcTypeDReal) {
      std::memcpy(buffer, &v, sizeof v);
    } else {
      const int32_t n = static_cast<int32_t>(v);
      std::memcpy(buffer, &n, sizeof n);
    }
    return 0;
  }
  static int32_t Deregister(IpcClientConnection*, IpcNotifyList*) { return 0; }
  // The fake's handles are never broken by themselves: only the codes tell.
  static bool IsBroken(IpcClientConnection*) { return false; }

  // Routes the scheduler's and the I/O object's calls here too.
  void InstallNotify() {
    kdv::LSSchedulerCalls s;
    s.getVarInfo = GetVarInfo;
    s.registerNotifyList = RegisterList;
    s.addRegisteredNotifyItem = AddRegisteredItem;
    kdv::SetSchedulerCalls(s);
    kdv::LSIOCalls io;
    io.checkNotifications = CheckNotifications;
    io.setVarData = SetVarData;
    io.readVariable = ReadVariable;
    io.deregisterNotifyList = Deregister;
    io.isBroken = IsBroken;
    kdv::SetIoCalls(io);
    notifyInstalled_ = true;
  }
  // Sets a variable's value and has the next check report it.
  void Change(uint16_t id, double value) {
    std::lock_guard<std::mutex> hold(lock);
    values[id] = value;
    changedIds.push_back(id);
  }

  FakeLinkController() {
    Current() = this;
    api_.connect = Connect;
    api_.disconnect = Disconnect;
    api_.setAttachMode = SetAttachMode;
    api_.getVarDetail = GetVarDetail;
    api_.getVarDetailEx = GetVarDetailEx;
    api_.isLocal = IsLocal;
    kdv::SetLinkIpc(&api_);
  }
  ~FakeLinkController() {
    if (notifyInstalled_) {
      kdv::SetSchedulerCalls({});
      kdv::SetIoCalls({});
    }
    kdv::SetLinkIpc(nullptr);
    Current() = nullptr;
  }
  FakeLinkController(const FakeLinkController&) = delete;
  FakeLinkController& operator=(const FakeLinkController&) = delete;

  void Hold(bool on) {
    std::lock_guard<std::mutex> hold(lock);
    holdConnect = on;
    changed.notify_all();
  }
  // Waits (real time) until `connects` reached `n`.
  bool WaitConnects(int n) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return connects >= n; });
  }
  template <class F>
  auto With(F f) {
    std::lock_guard<std::mutex> hold(lock);
    return f(*this);
  }

 private:
  kdv::LinkIpcApi api_;
  bool notifyInstalled_ = false;
};

// A scratch panel and the driver's HTML log, with file logging at every level.
class LinkLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hmidrv::DriverLogIdentity id;
    id.shortName = "qzControl";
    id.driverId = 303;
    id.callerKind = 2;
    id.callerName = u"qzVantor";
    hmidrv::CreateTraceLog(hmidrv::LogForm::kHtml, id);
    hmidrv::SetLogFileName(u"qzControl.log");
    hmidrv::SetLoggingLocation(u"\\");
  }
  void TearDown() override {
    hmidrv::SetFileLogging(0);
    hmidrv::DestroyTraceLog();
  }
  void LogEverything() {
    hmidrv::SetTraceFilter(255);
    hmidrv::SetFileLogging(1);
  }
  std::string Log() const {
    std::ifstream in(panel_.root() / "qzControl.html", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
  }

  qztest::TempPanel panel_;
};


// The whole control link over the fake controller: one device "PLC" (connection "PLC/fast", period 100 ms)
// with the point 1 on the DInt variable SPEED (id kSpeedVariableId, value 10 at the first check), the
// driver built and initialised, run cycle by cycle on the test thread.
class LinkDriverFixture : public LinkLogFixture {
 public:
  static constexpr uint16_t kSpeedVariableId = 3;

 protected:
  // `logEverything`: every trace level goes to the log file.
  void SetUpDriver(bool logEverything) {
    LinkLogFixture::SetUp();
    hmidrv::ResetModuleState();
    if (logEverything) LogEverything();
    fake_.InstallNotify();
    fake_.variables[u"SPEED"] = {kSpeedVariableId, kIpcTypeDInt, 1, 0};
    // The first notification check reports the current value (as a controller's first check does).
    fake_.Change(kSpeedVariableId, 10);
    devices_.push_back({u"PLC", u"PLC/fast", 0, 100, 1, 303, 0, 0});
    points_.push_back({1, u"PLC", u"SPEED", 0, hmidrv::kDataTypeAnalog, 0});
    ASSERT_EQ(kdv::CreateDriverObjects(), 1);
    driver_ = hmidrv::module().driver;
    ASSERT_NE(dynamic_cast<kdv::LSDriver*>(driver_), nullptr);
    ASSERT_EQ(driver_->Initialize(1, u""), 1);
    ASSERT_EQ(driver_->Build(static_cast<int32_t>(devices_.size()), devices_.data(),
                             static_cast<int32_t>(points_.size()), points_.data()),
              1);
    now_ = platform::tickCount();  // the request list schedules on the tick of the clock in force
  }
  void TearDown() override {
    hmidrv::ResetModuleState();
    kdv::DeleteAllConnections();
    LinkLogFixture::TearDown();
  }

  // Whole cycles, each 100 ms after the last.
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) {
      now_ += 100;
      uint32_t next = 0;
      driver_->RunCycle(now_, &next);
    }
  }

  FakeLinkController fake_;
  std::vector<hmidrv::DriverDeviceRecord> devices_;
  std::vector<hmidrv::DriverPointRecord> points_;
  hmidrv::TDriver* driver_ = nullptr;
  uint32_t now_ = 0;
};

}  // namespace kdv_link_testing
