// Clients of the command server add variables (command 14) while the controller scans a loaded
// program and other clients read variables and watch them through notify lists. The server is the real
// one (its connection threads, the IPC library's local channel), the clients are the IPC client
// library, and the controller runs its program on the test's thread. Every reader must find each added
// variable whole; under ThreadSanitizer (the CI's TSan pass) a reader that looks at the variable table
// while a client grows it is reported as a data race.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/controller/tests/program_fixture.h"
#include "control/server/ipc_server.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/section_writer_testing.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "ipc/ipc_api.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace control::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kAddingClients = 2;
// Enough records that the table grows through several hundred entries while it is read.
constexpr int kAddsPerClient = 150;

// The value of the program's variable that nothing writes.
constexpr int32_t kAnchorValue = 5;

// The value and name that an added variable gets.
int32_t ValueOf(uint16_t id) { return static_cast<int32_t>(id) * 7; }
std::string NameOf(uint16_t id) { return "Added" + std::to_string(id); }

IpcClientConnection* ConnectLocal() {
  IpcConnectionSettings settings{};
  settings.words[0] = 2;
  IpcClientConnection* handle = nullptr;
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (_IpcConnectEx(nullptr, &handle, IPCNET_KIND_LOCAL, settings) == 0) return handle;
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

// The real command server on the local channel, serving the fixture's controller.
class LocalServer {
 public:
  explicit LocalServer(ProgramFixture& f) {
    GetIpcTransportApi().SetLibraryFolder(qztest::binDir());
    context_.database = &f.App().GetVariableDatabase();
    context_.eventLog = &f.App().GetEventLog();
    context_.app = &f.App();
    server_ = std::make_unique<IpcNetServer>(IpcNetServer::kKindLocal, nullptr, context_);
    started_ = GetIpcTransportApi().IsLoaded() && server_->Start();
  }
  ~LocalServer() { Stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  bool Started() const { return started_; }
  void Stop() {
    if (!server_) return;
    server_.reset();
    GetIpcTransportApi().SetLibraryFolder({});
  }

 private:
  ServerContext context_;
  std::unique_ptr<IpcNetServer> server_;
  bool started_ = false;
};

// What the client threads share: the next id to add (the adders take turns, as the ids of a command 14
// block must follow the table's end), the newest id added, and what went wrong. The adders begin once
// the reader and the watcher are ready.
struct Shared {
  static constexpr int kWatchingClients = 2;

  explicit Shared(uint16_t first) : nextId(first), newest(first - 1) {}

  void WatcherReady() { watchersReady.fetch_add(1); }
  bool AwaitWatchers() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (watchersReady.load() < kWatchingClients) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The adders end only once the reader has read and the watcher has seen a report while they ran: on a
  // loaded machine the adds could otherwise all be done before either of them had a turn.
  bool AwaitReadAndReport() {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (readRounds.load() == 0 || watchReports.load() == 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex);
    failures.push_back(what);
  }

  std::mutex addMutex;
  uint16_t nextId;
  std::atomic<int32_t> newest;
  std::atomic<int> watchersReady{0};
  std::atomic<int> addersRunning{kAddingClients};
  std::atomic<int> readRounds{0};
  std::atomic<int> watchReports{0};
  std::mutex mutex;
  std::vector<std::string> failures;
};

void AddVariables(Shared& shared, IpcClientConnection* handle) {
  if (_IpcSetAttachMode(handle, 0, 4, 0) != 0) {
    shared.Fail("adder: attach mode 4 refused");
  } else if (!shared.AwaitWatchers()) {
    shared.Fail("adder: the reader and the watcher did not come");
  } else {
    for (int i = 0; i < kAddsPerClient; ++i) {
      std::lock_guard<std::mutex> turn(shared.addMutex);
      const uint16_t id = shared.nextId;
      const std::vector<uint8_t> block =
          SectionWriter().Start(1).DInt(id, NameOf(id), 0, ValueOf(id)).End().bytes;
      const int32_t status = _IpcAddVariable(handle, block.data(), static_cast<uint32_t>(block.size()));
      if (status != 0) {
        shared.Fail("adding " + NameOf(id) + ": status " + std::to_string(status));
        break;
      }
      ++shared.nextId;
      shared.newest.store(id);
    }
    if (!shared.AwaitReadAndReport()) shared.Fail("adder: the reader or the watcher never had a turn");
  }
  shared.addersRunning.fetch_sub(1);
}

// Reads the newest variable and one added earlier, by single reads and in a read list, and the newest
// one's name.
void ReadVariables(Shared& shared, IpcClientConnection* handle, uint16_t first, int* reads) {
  shared.WatcherReady();
  uint32_t turn = 0;
  while (shared.addersRunning.load() > 0) {
    const int32_t newest = shared.newest.load();
    if (newest < first) {
      std::this_thread::yield();
      continue;
    }
    const uint16_t ids[] = {static_cast<uint16_t>(newest),
                            static_cast<uint16_t>(first + (turn++ * 37) % (newest - first + 1))};
    for (uint16_t id : ids) {
      int32_t value = 0;
      const int32_t status = _IpcReadVariable(handle, kIpcTypeDInt, id, 0, &value);
      if (status != 0 || value != ValueOf(id)) {
        shared.Fail("reading " + NameOf(id) + ": status " + std::to_string(status) + ", value " +
                    std::to_string(value));
      }
      ++*reads;
    }

    IpcTransaction* list = _IpcCreateList();
    int32_t listed[2] = {};
    _IpcAddReadItem(list, ids[0], kIpcTypeDInt, 0, &listed[0]);
    _IpcAddReadItem(list, ids[1], kIpcTypeDInt, 0, &listed[1]);
    const int32_t status = _IpcReadList(handle, list);
    if (status != 0 || listed[0] != ValueOf(ids[0]) || listed[1] != ValueOf(ids[1])) {
      shared.Fail("read list of " + NameOf(ids[0]) + " and " + NameOf(ids[1]) + ": status " +
                  std::to_string(status));
    }
    _IpcDeleteList(list);

    char name[64] = {};
    if (_IpcGetVarName(handle, ids[0], name, sizeof name) != 0 || NameOf(ids[0]) != name) {
      shared.Fail("the name of " + NameOf(ids[0]) + " read as \"" + name + "\"");
    }
    shared.readRounds.fetch_add(1);
  }
}

// A client's notify list and its items, which stay where they are while they are in the list. It begins
// with a variable of the program that nothing writes, since a list is registered with at least one item.
class WatchList {
 public:
  WatchList(IpcClientConnection* handle, uint16_t anchorId) : handle_(handle), list_(_IpcCreateNotifyList()) {
    _IpcAddNotifyItem(list_, &NewItem(anchorId));
    registered_ = _IpcRegisterNotifyList(handle_, list_) == 0;
  }
  ~WatchList() {
    if (registered_) _IpcDeregisterNotifyList(handle_, list_);
    _IpcDeleteNotifyList(list_);
  }
  bool Registered() const { return registered_; }
  IpcNotifyList* List() { return list_; }

  // Adds an item for the id; then, while the list holds more than `keep` items after its first, takes
  // the oldest ones out again.
  bool Watch(uint16_t id, size_t keep) {
    if (_IpcAddRegisteredNotifyItem(handle_, list_, &NewItem(id)) != 0) return false;
    while (items_.size() > keep + 1) {
      const auto oldest = std::next(items_.begin());
      if (_IpcRemoveRegisteredNotifyItem(handle_, list_, &oldest->item) != 0) return false;
      items_.erase(oldest);
    }
    return true;
  }

 private:
  struct Watched {
    IpcNotifyItem item{};
    int32_t value = 0;
  };
  IpcNotifyItem& NewItem(uint16_t id) {
    Watched& w = items_.emplace_back();
    w.item.variableId = id;
    w.item.typeCode = kIpcTypeDInt;
    w.item.valueBuffer = &w.value;
    w.item.valueBufferSize = sizeof w.value;
    w.item.listIndex = 0xFFFF;
    return w.item;
  }

  IpcClientConnection* handle_;
  IpcNotifyList* list_;
  std::list<Watched> items_;
  bool registered_ = false;
};

// Watches every newly added variable through a notify list that it checks, and names the id after the
// newest, which does not exist yet, in a second list that it never checks (a check fails while any item
// does not resolve). Nothing the scan writes is watched: the change check compares single value words
// without the value lock, by design.
void WatchVariables(Shared& shared, IpcClientConnection* handle, uint16_t first, uint16_t anchorId,
                    int* reports) {
  {
    WatchList added(handle, anchorId);
    WatchList ahead(handle, anchorId);
    if (!added.Registered() || !ahead.Registered()) shared.Fail("watcher: a list was not registered");
    shared.WatcherReady();

    int32_t watchedUpTo = first - 1;
    while (shared.addersRunning.load() > 0) {
      const int32_t newest = shared.newest.load();
      for (int32_t id = watchedUpTo + 1; id <= newest; ++id) {
        if (!added.Watch(static_cast<uint16_t>(id), 40) || !ahead.Watch(static_cast<uint16_t>(id + 1), 40)) {
          shared.Fail("watcher: changing a list at " + NameOf(static_cast<uint16_t>(id)));
        }
      }
      watchedUpTo = std::max(watchedUpTo, newest);
      uint32_t count = 0;
      IpcNotifyItem** changed = nullptr;
      if (const int32_t status = _IpcCheckNotifications(handle, added.List(), &count, &changed);
          status != 0) {
        shared.Fail("watcher: a check answered " + std::to_string(status));
        break;
      }
      for (uint32_t i = 0; i < count; ++i) {
        const IpcNotifyItem& item = *changed[i];
        int32_t value = 0;
        std::memcpy(&value, item.valueBuffer, sizeof value);
        if (item.variableId == anchorId) {
          if (value != kAnchorValue) {
            shared.Fail("watcher: the program's variable reported " + std::to_string(value));
          }
        } else if (value != ValueOf(item.variableId)) {
          shared.Fail("watcher: " + NameOf(item.variableId) + " reported " + std::to_string(value));
        } else {
          ++*reports;
          shared.watchReports.fetch_add(1);
        }
      }
    }
  }
}

// A program that counts its scans, and a variable "Anchor" (kAnchorValue) that it leaves alone.
// Without a watchdog time the controller starts no watchdog thread (which reads the scan count
// without the value lock on purpose).
const char* const kProject = R"({
  "variables": [{"name": "Count", "type": "DInt"}, {"name": "Anchor", "type": "DInt", "init": 5},
                {"name": "#WatchdogTime", "init": 0}],
  "labels": [{"id": 0, "type": 10, "name": "Start"}, {"id": 1, "type": 10, "name": "End"}],
  "program": {"name": "Counting", "rungs": [
    {"label": "Start", "ops": [["op", 56, "Count", {"k": 1}, "Count"]]},
    {"label": "End"}
  ]}
})";

TEST(VariableTableStress, ClientsAddVariablesWhileTheScanRunsAndOthersReadAndWatch) {
  ProgramFixture f;
  ASSERT_TRUE(f.WriteDescription(kProject)) << f.Generator();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kReady), StateId::kReady) << f.LogText();
  f.Command(ControllerCommand::kStart, 1);
  ASSERT_EQ(f.PassUntil(StateId::kRunning), StateId::kRunning) << f.LogText();

  VariableDatabase& db = f.App().GetVariableDatabase();
  const uint16_t first = static_cast<uint16_t>(db.GetCount());
  const uint16_t anchorId = db.FindIdByName(u"Anchor");
  ASSERT_NE(anchorId, VariableDatabase::kNoId);

  // Every connection thread also counts its requests into #OCLScan, several at once here.
  LocalServer server(f);
  ASSERT_TRUE(server.Started()) << GetIpcTransportApi().LastLoadError();

  Shared shared(first);
  int reads = 0;
  int reports = 0;
  std::vector<std::thread> clients;
  // The clients connect one after another, then work at once.
  std::vector<IpcClientConnection*> handles;
  for (int i = 0; i < kAddingClients + Shared::kWatchingClients; ++i) {
    handles.push_back(ConnectLocal());
    ASSERT_NE(handles.back(), nullptr) << "client " << i;
  }
  for (int i = 0; i < kAddingClients; ++i) clients.emplace_back(AddVariables, std::ref(shared), handles[i]);
  clients.emplace_back(ReadVariables, std::ref(shared), handles[kAddingClients], first, &reads);
  clients.emplace_back(WatchVariables, std::ref(shared), handles[kAddingClients + 1], first, anchorId,
                       &reports);

  // The scan goes on meanwhile, with a short pause between scans as a scan period leaves.
  const int32_t countBefore = f.DInt("Count");
  int passes = 0;
  while (shared.addersRunning.load() > 0) {
    ASSERT_TRUE(f.Pass());
    ++passes;
    std::this_thread::sleep_for(200us);
  }
  for (std::thread& t : clients) t.join();
  for (IpcClientConnection* handle : handles) _IpcDisconnect(handle);
  server.Stop();

  for (const std::string& failure : shared.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(f.State(), StateId::kRunning) << f.LogText();
  EXPECT_GE(f.DInt("Count") - countBefore, passes) << "every pass scanned the program";
  const int added = kAddingClients * kAddsPerClient;
  ASSERT_EQ(db.GetCount(), first + added);
  for (uint16_t id = first; id < first + added; ++id) {
    Variable* v = db.GetVariableById(id);
    ASSERT_NE(v, nullptr) << NameOf(id);
    int32_t value = 0;
    v->GetValueLocked(&value);
    EXPECT_EQ(value, ValueOf(id));
    EXPECT_EQ(db.GetVariableName(id), platform::fromUtf8(NameOf(id)));
  }
  EXPECT_GT(reads, 0);
  EXPECT_GT(reports, 0) << "the watcher saw added variables reported";
}

// Connections served at once each count their requests into #OCLScan: none of the counts is lost. The
// count is read through the value lock once every client is done (before they disconnect).
TEST(VariableTableStress, ConnectionsServedAtOnceCountEveryRequestIntoOclScan) {
  ProgramFixture f;
  ASSERT_TRUE(f.WriteDescription(kProject)) << f.Generator();
  f.StartApp();
  ASSERT_EQ(f.PassUntil(StateId::kReady), StateId::kReady) << f.LogText();
  VariableDatabase& db = f.App().GetVariableDatabase();
  const uint16_t anchorId = db.FindIdByName(u"Anchor");
  ASSERT_NE(anchorId, VariableDatabase::kNoId);

  LocalServer server(f);
  ASSERT_TRUE(server.Started()) << GetIpcTransportApi().LastLoadError();

  constexpr int kClients = 8;
  constexpr int kReadsPerClient = 400;
  std::vector<IpcClientConnection*> handles;
  for (int i = 0; i < kClients; ++i) {
    handles.push_back(ConnectLocal());
    ASSERT_NE(handles.back(), nullptr) << "client " << i;
  }
  const int32_t before = f.DInt("#OCLScan");
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (IpcClientConnection* handle : handles) {
    clients.emplace_back([&, handle] {
      ready.fetch_add(1);
      while (ready.load() < kClients) std::this_thread::yield();
      for (int i = 0; i < kReadsPerClient; ++i) {
        int32_t value = 0;
        if (_IpcReadVariable(handle, kIpcTypeDInt, anchorId, 0, &value) != 0 || value != kAnchorValue) {
          failed.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  const int32_t after = f.DInt("#OCLScan");
  for (IpcClientConnection* handle : handles) _IpcDisconnect(handle);
  server.Stop();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(after - before, kClients * kReadsPerClient);
}

// The generator's run of this test (made at build time).
QZ_GENERATOR_RUNS(TableStressRuns) { return {DescriptionRun(kProject)}; }

}  // namespace
}  // namespace control::testing
