// The script host's clients against a host class of the test's own, registered in process under the host's
// class id: the worker's order of calls, the queue, the failed run and its question, the ready wait, the
// end of a worker whose script does not end, and where a host script's instance queues its text.
#include "hmi/expressions/script_host_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/expressions/script.h"
#include "hmi/expressions/script_definitions.h"
#include "platform/com/classes.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/responder.h"
#include "platform/text/utf.h"
#include "platform/thread/thread.h"
#include "platform/time/clock.h"
#include "platform/time/sim_clock.h"
#include "platform/window/window.h"
#include "scripts/interfaces/script_components.h"

namespace hmi {
namespace {

using namespace std::chrono_literals;
using platform::com::BSTR;
using platform::com::ComPtr;
using platform::com::HRESULT;
using platform::com::IUnknown;
using platform::com::REFIID;

// What the fake hosts were asked, and how they behave. The script text says what a run does:
//   "fail"  answers E_FAIL
//   "hold"  waits until released, whatever it is asked (a script that cannot be stopped)
//   "loop"  runs until interrupted (or released)
//   other   answers S_OK at once
struct HostScript {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<platform::ThreadId> threads;  // the thread of every call
  HRESULT initializeResult = platform::com::S_OK;
  bool holdInitialize = false;
  std::atomic<bool> released{false};
  std::atomic<bool> interrupted{false};
  std::atomic<int> interrupts{0};
  std::atomic<int> live{0};  // fake hosts not yet destroyed
  std::atomic<int> running{0};

  void Record(std::string call) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(call));
    threads.push_back(platform::currentThreadId());
    changed.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, limit, done);
  }
  size_t Count(const std::string& prefix) {
    size_t n = 0;
    for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard guard(lock);
    calls.clear();
    threads.clear();
  }
  std::vector<std::string> Calls() {
    std::lock_guard guard(lock);
    return calls;
  }
  void Release() {
    released.store(true);
    std::lock_guard guard(lock);
    changed.notify_all();
  }
};

HostScript* g_script = nullptr;

std::string Utf8(BSTR text) { return platform::toUtf8(platform::com::bstrView(text)); }

class FakeHost final : public platform::com::ComObject<FakeHost, scriptcomp::IZXF_ActiveScriptHost,
                                                        scriptcomp::IZXF_ScriptHostInterrupt> {
 public:
  explicit FakeHost(HostScript& script) : script_(script) { ++script_.live; }
  ~FakeHost() override { --script_.live; }

  HRESULT Initialize(uintptr_t parent, uint32_t language) override {
    script_.Record("Initialize " + std::to_string(parent) + " " + std::to_string(language));
    if (script_.holdInitialize) {
      std::unique_lock guard(script_.lock);
      script_.changed.wait(guard, [this] { return script_.released.load(); });
    }
    return script_.initializeResult;
  }
  HRESULT AddObject(BSTR name, IUnknown* object) override {
    script_.Record("AddObject " + Utf8(name) + (object != nullptr ? "" : " null"));
    objects_.emplace_back(object);
    return platform::com::S_OK;
  }
  HRESULT SetErrorSource(BSTR source) override {
    script_.Record("SetErrorSource " + Utf8(source));
    return platform::com::S_OK;
  }
  HRESULT RunScript(BSTR text, int32_t displayError, BSTR name, uint32_t flags) override {
    const std::string body = Utf8(text);
    script_.Record("Run " + body + " [" + Utf8(name) + "] " + std::to_string(displayError) + " " +
                   std::to_string(flags));
    ++script_.running;
    HRESULT result = platform::com::S_OK;
    if (body == "fail") result = platform::com::E_FAIL;
    if (body == "hold" || body == "loop") {
      std::unique_lock guard(script_.lock);
      script_.changed.wait(guard, [&] {
        return script_.released.load() || (body == "loop" && script_.interrupted.load());
      });
      script_.interrupted.store(false);
    }
    --script_.running;
    script_.Record("Ran " + body);
    return result;
  }
  HRESULT Shutdown() override {
    script_.Record("Shutdown");
    objects_.clear();
    return platform::com::S_OK;
  }
  HRESULT InterruptScript() override {
    ++script_.interrupts;
    std::lock_guard guard(script_.lock);
    if (script_.running.load() > 0) script_.interrupted.store(true);
    script_.changed.notify_all();
    return platform::com::S_OK;
  }

 private:
  HostScript& script_;
  std::vector<ComPtr<IUnknown>> objects_;
};

class FakeHostFactory final : public platform::com::ComObject<FakeHostFactory, platform::com::IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer != nullptr) return platform::com::CLASS_E_NOAGGREGATION;
    auto host = ComPtr<FakeHost>::adopt(new FakeHost(*g_script));
    return host->QueryInterface(iid, object);
  }
  HRESULT LockServer(int) override { return platform::com::S_OK; }
};

// A named item's object.
class Item final : public platform::com::ComObject<Item, IUnknown> {};

platform::LResult OwnerProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                            platform::LParam lParam) {
  return platform::defWindowProc(window, message, wParam, lParam);
}

class ScriptHostClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    ScriptHostClient::ResetReadyTimedOut();
    g_script = &script_;
    auto factory = ComPtr<FakeHostFactory>::adopt(new FakeHostFactory);
    ASSERT_EQ(platform::com::CoRegisterClassObject(scriptcomp::CLSID_ActiveScriptHost, factory.get(),
                                                   platform::com::CLSCTX_INPROC_SERVER,
                                                   platform::com::REGCLS_MULTIPLEUSE, &cookie_),
              platform::com::S_OK);
    platform::WindowClass windowClass;
    windowClass.name = u"ScriptHostClientTestOwner";
    windowClass.proc = &OwnerProc;
    platform::registerClass(windowClass);
    platform::CreateParams params;
    params.className = u"ScriptHostClientTestOwner";
    owner_ = platform::createWindow(params);
    ASSERT_NE(owner_, platform::kNoWindow);
    platform::clearDialogLog();
    platform::setDialogResponder([this](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
      if (query.kind != platform::DialogKind::kMessageBox) return std::nullopt;
      return platform::DialogAnswer{answer_.load()};
    });
    options_.readyWaitMs = 5000;
    options_.stopChecks = 5;
    options_.stopCheckMs = 100;
    options_.interruptChecks = 5;
  }
  void TearDown() override {
    script_.Release();
    platform::setDialogResponder({});
    platform::com::CoRevokeClassObject(cookie_);
    platform::destroyWindow(owner_);
    // Every host the workers made is gone, also one left running by its client.
    EXPECT_TRUE(WaitUntil([this] { return script_.live.load() == 0; })) << script_.live.load();
    g_script = nullptr;
    CStringTable::Free();
  }

  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::unique_ptr<ScriptHostClient> ReadyClient() {
    auto client = std::make_unique<ScriptHostClient>(owner_, kScriptHostVBScript, options_);
    EXPECT_EQ(client->WaitReady(), 1);
    return client;
  }
  bool WaitRan(const std::string& body, size_t times = 1) {
    return script_.WaitFor([&] { return script_.Count("Ran " + body) >= times; });
  }
  std::vector<platform::DialogLogEntry> Boxes() {
    std::vector<platform::DialogLogEntry> boxes;
    for (const platform::DialogLogEntry& entry : platform::dialogLog())
      if (entry.kind == platform::DialogKind::kMessageBox) boxes.push_back(entry);
    return boxes;
  }
  // Close messages posted to the owner, by wParam.
  std::vector<platform::WParam> PostedCloses() {
    std::vector<platform::WParam> closes;
    platform::Message message;
    while (platform::peekMessage(&message, owner_, platform::kMsgClose, platform::kMsgClose, platform::kPeekRemove))
      closes.push_back(message.wParam);
    return closes;
  }

  HostScript script_;
  uint32_t cookie_ = 0;
  platform::WindowId owner_ = platform::kNoWindow;
  std::atomic<int> answer_{platform::kIdNo};
  ScriptHostClientOptions options_;
};

using RequestPtr = ComPtr<ScriptHostRequest>;
RequestPtr Request(std::u16string_view text, std::u16string_view name = u"Scr", int32_t persistent = 0) {
  return RequestPtr::adopt(new ScriptHostRequest(text, name, persistent));
}

TEST_F(ScriptHostClientTest, WorkerMakesTheHostAddsTheItemsOnceThenRunsInQueueOrder) {
  auto client = ReadyClient();
  auto vantor = ComPtr<Item>::adopt(new Item);
  auto boiler = ComPtr<Item>::adopt(new Item);
  client->AddNamedItem(u"Vantor", vantor.get());
  client->AddNamedItem(u"BOILER", boiler.get());
  RequestPtr first = Request(u"a = 1", u"Panel1"), second = Request(u"Sub F : End Sub", u"Lib", 1);
  client->Enqueue(first.get());
  client->Enqueue(second.get());
  // Nothing runs before the start.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(script_.Count("Run "), 0u);
  client->Start();
  ASSERT_TRUE(WaitRan("Sub F : End Sub"));
  // An item queued after the start never reaches the host.
  client->AddNamedItem(u"Late", vantor.get());
  client->Enqueue(first.get());
  ASSERT_TRUE(WaitRan("a = 1", 2));
  client.reset();
  const std::string owner = std::to_string(static_cast<uint32_t>(owner_));
  EXPECT_EQ(script_.Calls(), (std::vector<std::string>{"Initialize " + owner + " 1",
                                                        "SetErrorSource Corvana Vantor Runtime error",
                                                        "AddObject Vantor", "AddObject BOILER",
                                                        "Run a = 1 [Panel1] 1 0", "Ran a = 1",
                                                        "Run Sub F : End Sub [Lib] 1 66", "Ran Sub F : End Sub",
                                                        "Run a = 1 [Panel1] 1 0", "Ran a = 1", "Shutdown"}));
  // Every call on one thread, not the test's.
  for (platform::ThreadId thread : script_.threads) EXPECT_EQ(thread, script_.threads.front());
  EXPECT_NE(script_.threads.front(), platform::currentThreadId());
}

TEST_F(ScriptHostClientTest, ARequestQueuedOrRunningIsOnlyWokenFor) {
  auto client = ReadyClient();
  client->Start();
  RequestPtr held = Request(u"hold"), next = Request(u"b = 2");
  client->Enqueue(held.get());
  ASSERT_TRUE(script_.WaitFor([&] { return script_.Count("Run hold") == 1; }));
  EXPECT_EQ(client->QueuedCount(), 1u);
  client->Enqueue(held.get());  // running: not again
  client->Enqueue(next.get());
  client->Enqueue(next.get());  // queued: not again
  EXPECT_EQ(client->QueuedCount(), 2u);
  script_.Release();
  ASSERT_TRUE(WaitRan("b = 2"));
  ASSERT_TRUE(WaitUntil([&] { return client->QueuedCount() == 0; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(script_.Count("Run hold"), 1u);
  EXPECT_EQ(script_.Count("Run b = 2"), 1u);
  // Once it has run it may be queued again; the queue's references are gone.
  client->Enqueue(next.get());
  ASSERT_TRUE(WaitRan("b = 2", 2));
  client.reset();
  EXPECT_EQ(held->AddRef(), 2u);
  held->Release();
}

TEST_F(ScriptHostClientTest, AFailedRunAsksAndYesClosesTheProgramAndAbandonsTheClient) {
  const struct {
    int answer;
    bool abandoned;
  } cases[] = {{platform::kIdNo, false}, {platform::kIdYes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    platform::clearDialogLog();
    script_.Clear();
    script_.Release();
    script_.released.store(false);
    answer_.store(c.answer);
    auto client = ReadyClient();
    client->Start();
    RequestPtr failing = Request(u"fail", u"Boiler"), held = Request(u"hold"), after = Request(u"c = 3");
    client->Enqueue(failing.get());
    client->Enqueue(held.get());
    client->Enqueue(after.get());
    ASSERT_TRUE(WaitRan("fail"));
    if (c.abandoned) {
      ASSERT_TRUE(WaitUntil([&] { return client->IsAbandoned(); }));
      std::this_thread::sleep_for(100ms);
      // The queue stays and nothing of it runs.
      EXPECT_EQ(client->QueuedCount(), 2u);
      EXPECT_EQ(script_.Count("Run hold"), 0u);
      EXPECT_EQ(PostedCloses(), std::vector<platform::WParam>{kCloseAskedByScriptHost});
    } else {
      ASSERT_TRUE(script_.WaitFor([&] { return script_.Count("Run hold") == 1; }));
      script_.Release();
      ASSERT_TRUE(WaitRan("c = 3"));
      EXPECT_FALSE(client->IsAbandoned());
      EXPECT_TRUE(PostedCloses().empty());
    }
    const std::vector<platform::DialogLogEntry> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, CStringTable::Get(kTextScriptHostRunFailedCaption));
    EXPECT_NE(boxes[0].text.find(u"Boiler"), std::u16string::npos);
    EXPECT_EQ(boxes[0].buttons, u"Yes, No");
    // An abandoned client with requests left still ends at once.
    const auto before = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  }
}

TEST_F(ScriptHostClientTest, AHostThatIsNeverReadyGivesTheMessageOncePerRun) {
  const struct {
    const char* what;
    HRESULT initialize;
    bool hold;
  } cases[] = {{"Initialize fails", platform::com::E_FAIL, false}, {"Initialize never returns", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script_.Clear();
    ScriptHostClient::ResetReadyTimedOut();
    platform::clearDialogLog();
    script_.released.store(false);
    script_.initializeResult = c.initialize;
    script_.holdInitialize = c.hold;
    {
      // The ready wait on the simulated clock: not over before its 20 s.
      platform::SimClock sim;
      platform::setClock(&sim);
      ScriptHostClientOptions options = options_;
      options.readyWaitMs = 20000;
      auto first = std::make_unique<ScriptHostClient>(owner_, kScriptHostVBScript, options);
      std::atomic<bool> returned{false};
      int32_t ready = -1;
      uint32_t returnTick = 0;
      std::thread waiter([&] {
        ready = first->WaitReady();
        returnTick = platform::clock().tickCount();
        returned.store(true);
      });
      // Time goes on in steps until the wait is over: a host that never returns is given up after 20 s of
      // the clock, one that failed at once.
      while (c.hold && !returned.load()) {
        sim.advance(100ms);
        std::this_thread::sleep_for(2ms);
      }
      waiter.join();
      EXPECT_EQ(ready, 0);
      if (c.hold) {
        EXPECT_GE(returnTick, 20000u);
      } else {
        EXPECT_EQ(returnTick, 0u);
      }
      EXPECT_TRUE(ScriptHostClient::ReadyTimedOut());
      // The second client of the run does not wait and shows nothing.
      auto second = std::make_unique<ScriptHostClient>(owner_, kScriptHostVBScript, options);
      EXPECT_EQ(second->WaitReady(), 0);
      platform::setClock(nullptr);
      script_.Release();
      first.reset();
      second.reset();
    }
    const std::vector<platform::DialogLogEntry> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, CStringTable::Get(kTextScriptHostNotReady));
    EXPECT_EQ(boxes[0].caption, CStringTable::Get(kTextScriptHostNotReadyCaption));
    EXPECT_EQ(script_.Count("Run "), 0u);
  }
  script_.initializeResult = platform::com::S_OK;
  script_.holdInitialize = false;
}

TEST_F(ScriptHostClientTest, DestructionEndsALoopingScriptWithinTheStopLimit) {
  // A script that the host can interrupt, and one that cannot be stopped: the client's end never waits
  // longer than its limit; the second leaves its worker running on its own references until the script
  // ends, and nothing it uses is freed before.
  const struct {
    const char* body;
    bool stops;
  } cases[] = {{"loop", true}, {"hold", false}};
  const auto limit = std::chrono::milliseconds((options_.stopChecks + options_.interruptChecks) * options_.stopCheckMs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    script_.released.store(false);
    script_.interrupts.store(0);
    auto client = ReadyClient();
    auto item = ComPtr<Item>::adopt(new Item);
    client->AddNamedItem(u"Vantor", item.get());
    client->Start();
    RequestPtr running = Request(std::u16string(platform::fromUtf8(c.body)));
    RequestPtr waiting = Request(u"d = 4");
    client->Enqueue(running.get());
    client->Enqueue(waiting.get());
    ASSERT_TRUE(script_.WaitFor([&] { return script_.Count(std::string("Run ") + c.body) == 1; }));
    // Only the worker holds the requests and the item now.
    running.reset();
    waiting.reset();
    item.reset();
    const auto before = std::chrono::steady_clock::now();
    client.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, limit + 1s);
    EXPECT_EQ(script_.interrupts.load(), 1);
    if (c.stops) {
      EXPECT_EQ(script_.Count("Shutdown"), 1u);
      EXPECT_EQ(script_.live.load(), 0);
    } else {
      EXPECT_EQ(script_.Count("Shutdown"), 0u);
      EXPECT_EQ(script_.live.load(), 1);
      script_.Release();
      ASSERT_TRUE(script_.WaitFor([&] { return script_.Count("Shutdown") == 1; }));
      ASSERT_TRUE(WaitUntil([&] { return script_.live.load() == 0; }));
    }
    // The request cut short never ran the next one, and no question was asked.
    EXPECT_EQ(script_.Count("Run d = 4"), 0u);
    EXPECT_TRUE(Boxes().empty());
    script_.Clear();
  }
}

TEST_F(ScriptHostClientTest, BusySinceIsTheTickOfTheRunGoingOn) {
  platform::SimClock sim;
  platform::setClock(&sim);
  sim.setTickCount(123456);
  auto client = ReadyClient();
  client->Start();
  EXPECT_FALSE(client->BusySince().has_value());
  RequestPtr held = Request(u"hold");
  client->Enqueue(held.get());
  ASSERT_TRUE(script_.WaitFor([&] { return script_.Count("Run hold") == 1; }));
  sim.advance(3s);
  EXPECT_EQ(client->BusySince(), std::optional<uint32_t>(123456));
  script_.Release();
  ASSERT_TRUE(WaitRan("hold"));
  ASSERT_TRUE(WaitUntil([&] { return !client->BusySince().has_value(); }));
  platform::setClock(nullptr);
}

// Where a host script's instance queues its text: a request script on the second client, any other on the
// first, persistent text on both; without both clients nothing is queued and the run reports 0.
TEST_F(ScriptHostClientTest, HostScriptsGoToTheirClient) {
  const struct {
    const char16_t* body;
    int32_t persistent, requestFlag;
    bool first, second;
  } cases[] = {{u"e = 1", 0, 0, true, false}, {u"e = 2", 0, 1, false, true}, {u"Sub G : End Sub", 1, 0, true, true}};
  CScriptHostClients clients;
  clients.SetFirst(ReadyClient());
  clients.SetSecond(ReadyClient());
  // The clients are told apart by their queues: neither is started.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.body));
    CScriptDefinition definition;
    definition.SetName(u"S");
    definition.SetBody(c.body);
    definition.SetHostFlag(1);
    definition.SetPersistentFlag(c.persistent);
    const size_t firstBefore = clients.First()->QueuedCount(), secondBefore = clients.Second()->QueuedCount();
    CScript script(definition, nullptr, c.requestFlag, &clients);
    EXPECT_EQ(script.Run(0), 1);
    EXPECT_EQ(clients.First()->QueuedCount() - firstBefore, c.first ? 1u : 0u);
    EXPECT_EQ(clients.Second()->QueuedCount() - secondBefore, c.second ? 1u : 0u);
  }
  clients.SetSecond(nullptr);
  CScriptDefinition definition;
  definition.SetBody(u"f = 1");
  definition.SetHostFlag(1);
  CScript script(definition, nullptr, 0, &clients);
  EXPECT_EQ(script.Run(0), 0);
  clients.Start();
  ASSERT_TRUE(WaitRan("Sub G : End Sub"));
  clients.Reset();
  EXPECT_EQ(script_.Count("Run f = 1"), 0u);
  EXPECT_EQ(script_.Count("Run e = 2"), 0u);  // the second client was never started
}

}  // namespace
}  // namespace hmi
