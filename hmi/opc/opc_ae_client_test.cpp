// The alarms-and-events client against the fake OPC servers registered into a scratch panel: the companion's
// alarm settings read through a group, the probe that runs once per connection, the connection that waits
// for its server on the simulated clock, and the events that become alarm records for the main window.
#include "hmi/opc/opc_ae_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hmi/base/diagnostic_log.h"
#include "hmi/io/task_memory.h"
#include "platform/com/bstr.h"
#include "platform/com/classes.h"
#include "platform/com/testing/fake_opc.h"
#include "platform/com/testing/fake_opc_setup.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace hmi::opc {
namespace {

namespace fs = std::filesystem;
using platform::toUtf8;

// The records of the notifications posted, as text, freed as the main window frees them.
class Posted {
 public:
  // The callback returned holds a pointer to this object, so a Posted must outlive every sink
  // built on it. It answers true, which makes it the owner of the records: it has to free each
  // record and then the array, or the tests that compare the outstanding task memory would fail.
  OpcEventPoster Poster() {
    return [this](platform::WParam count, platform::LParam records) {
      auto** array = reinterpret_cast<io::OpcAlarmEvent**>(records);
      // Events come in on the server's threads while the test thread calls Take, so both sides
      // lock.
      std::lock_guard<std::mutex> lock(mutex_);
      std::string line;
      for (platform::WParam i = 0; i < count; ++i) {
        const io::OpcAlarmEvent* e = array[i];
        // The two reserved fields are printed as one sum, so an untouched record shows v=0/0.
        line += (i == 0 ? "" : " / ") +
                qztest::format("%llu ack=%d '%s' '%s' %d %s v=%d/%d '%s' '%s' '%s' '%s' '%s'",
                               static_cast<unsigned long long>(e->FileTime()), e->acknowledged,
                               toUtf8(e->condition).c_str(), toUtf8(e->state).c_str(), e->severity,
                               toUtf8(e->kind).c_str(), e->value, e->reserved1 + e->reserved2,
                               toUtf8(e->source).c_str(), toUtf8(e->server).c_str(), toUtf8(e->actor).c_str(),
                               toUtf8(e->comment).c_str(), toUtf8(e->message).c_str());
        // Only after the formatting above, which still reads the texts that belong to the record.
        io::OpcAlarmEvent::Free(&array[i]);
      }
      io::TaskMemFree(array);
      // One line stands for one notification, with its records joined by " / ", so a test sees how
      // often the sink was called and not only how many events came.
      lines_.push_back(line);
      return true;
    };
  }
  // Hands out the lines and leaves the list empty, so each check sees only what came since the
  // last one. Callers drain the server first; without that an event still under way could turn up
  // in a later check.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Gives each test a scratch panel with the fake servers registered in it, the controls that steer
// them, and a log written into the panel. Tests steer a server through its control, act as a
// client through Group or COPCAEClient, and then compare the call log of the fake or the text of
// opc.log.
class OpcAeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log below is told the folder "\Logs", and Log() reads it back from this directory under
    // the panel's root.
    fs::create_directories(panel_.root() / "Logs");
    // Registration comes before any creation by ProgID, because CLSIDFromProgID can only find what
    // is registered.
    ASSERT_TRUE(fakeopc::RegisterFakeOpcServers(panel_.root()));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    fakeopc::FakeOpcControls controls;
    ASSERT_TRUE(fakeopc::OpenFakeOpcControls(&controls));
    control_ = controls.control;
    da_ = controls.da;
    companion_ = controls.companion;
    ae_ = controls.ae;
    log_.SetFolder(u"\\Logs");
    log_.SetFileName(u"opc.log");
    log_.SetLevel(255);
    log_.SetEnabled(true);
  }
  void TearDown() override {
    log_.SetEnabled(false);
    // TearDown runs even when an ASSERT in SetUp stopped early; the controls may then be null, and
    // the calls below need them.
    if (!control_) return;
    // Lets deliveries under way finish before the controls are released.
    EXPECT_EQ(ae_->Drain(5000), S_OK);
    // These members live until the fixture is destroyed, which is after CoUninitialize, so their
    // references are given up here by hand.
    da_.reset();
    companion_.reset();
    ae_.reset();
    control_.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // A group of a new connection to the server of the ProgID.
  ComPtr<IUnknown> Group(const char16_t* progId, BOOL active = 0) {
    CLSID clsid{};
    ComPtr<IUnknown> object;
    // A ProgID that is not registered, or a server that cannot be created, gives a null group.
    if (FAILED(CLSIDFromProgID(progId, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.putVoid())))
      return nullptr;
    // Kept in the fixture so that the connection stays up while the test uses the group. The next
    // call replaces it, so two calls in a row stand for two connections.
    server_ = object.as<IOPCServer>();
    ComPtr<IUnknown> group;
    int32_t bias = 0;
    float deadband = 0;
    OPCHANDLE handle = 0;
    DWORD rate = 0;
    server_->AddGroup(u"Line1", active, 500, 0, &bias, &deadband, 0, &handle, &rate, IID_IUnknown, group.put());
    return group;
  }
  std::string Log() {
    // Binary mode keeps the line ends as written, so the expected lines can be compared with their
    // "\n".
    std::ifstream in(panel_.root() / "Logs" / "opc.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Takes the control of either kind of server: it asks for the data access interface first and
  // turns to the alarms-and-events one when that is not supported.
  static std::string CallLog(IUnknown* control) {
    BSTR text = nullptr;
    ComPtr<fakeopc::IFakeDaControl> da = ComPtr<IUnknown>(control).as<fakeopc::IFakeDaControl>();
    if (da) {
      da->GetLog(&text);
    } else {
      ComPtr<IUnknown>(control).as<fakeopc::IFakeAeControl>()->GetLog(&text);
    }
    std::string result = toUtf8(bstrView(text));
    // The string belongs to the caller of GetLog, so it is freed once its text has been copied.
    SysFreeString(text);
    return result;
  }
  // Takes over `value`: the variant is cleared at the end, so callers pass a fresh one, such as
  // variantOfText, and do not clear it themselves.
  void SetCompanionItem(const char16_t* id, VARIANT value, WORD quality) {
    fakeopc::FakeItem item;
    item.itemId = id;
    item.value = value;
    item.quality = quality;
    ASSERT_EQ(companion_->SetItem(&item), S_OK);
    VariantClear(&item.value);
  }

  // Declared first and so destroyed last: the log and the interfaces below are gone before the
  // scratch panel is.
  qztest::TempPanel panel_;
  CDiagnosticLog log_;
  ComPtr<fakeopc::IFakeOpcControl> control_;
  ComPtr<fakeopc::IFakeDaControl> da_, companion_;
  ComPtr<fakeopc::IFakeAeControl> ae_;
  ComPtr<IOPCServer> server_;
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(OpcAeClientTest, TheCompanionsAlarmSettingsAreReadThroughAGroupAndTheItemsRemoved) {
  struct Row {
    const char* what;
    std::function<void()> setUp;
    const char16_t* progId;
    bool read, enabled;
    const char* serverProgId;
    int itemsAdded;  // and removed again
    BOOL active = 0;  // the group (an inactive one answers every cache read with quality 28)
  };
  // The rows that store a bad quality use an active group. An inactive one would answer 28, which
  // counts as readable, and the stored 0 or 24 would never be seen. With logging off or unreadable
  // only one item is added, since the ProgID is not asked for.
  const Row rows[] = {
      {"as the companion starts", [] {}, fakeopc::kCompanionProgId, true, true, "FakeOpc.AeServer.1", 2},
      {"logging off: the ProgID is not read",
       [&] { SetCompanionItem(fakeopc::kAlarmLoggingEnabledItem, variantOfBool(false), OPC_QUALITY_GOOD); },
       fakeopc::kCompanionProgId, true, false, "", 1},
      {"a bad quality leaves logging off",
       [&] { SetCompanionItem(fakeopc::kAlarmLoggingEnabledItem, variantOfBool(true), 0); },
       fakeopc::kCompanionProgId, true, false, "", 1, 1},
      {"a bad ProgID quality leaves it unread",
       [&] { SetCompanionItem(fakeopc::kAlarmServerProgIdItem, variantOfText(u"X.Y.1"), 24); },
       fakeopc::kCompanionProgId, true, true, "", 2, 1},
      {"an active group with good qualities", [] {}, fakeopc::kCompanionProgId, true, true, "FakeOpc.AeServer.1", 2, 1},
      {"without synchronous reads: read, logging off",
       [&] { companion_->SetOffered(1, 1, 0); }, fakeopc::kCompanionProgId, true, false, "", 1},
      {"a server without the items: not read", [] {}, fakeopc::kDaServerProgId, false, false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Wipes what the row before set, so it has to come before this row's own set-up.
    companion_->Reset();
    da_->Reset();
    row.setUp();
    ComPtr<IUnknown> group = Group(row.progId, row.active);
    ASSERT_TRUE(group);
    const OpcAlarmSettings settings = ReadOpcAlarmSettings(group.get());
    EXPECT_EQ(settings.read, row.read);
    EXPECT_EQ(settings.enabled, row.enabled);
    EXPECT_EQ(toUtf8(settings.progId), row.serverProgId);
    // Compares addresses, not text; that works because the rows hold the constants themselves.
    const std::string calls = CallLog(row.progId == fakeopc::kDaServerProgId ? da_.get() : companion_.get());
    // Every AddItems call must carry exactly one item whose name starts with "#Alarm". With
    // logging on there are two calls and both match, so 2 - 2 gives 0; a call with two items would
    // leave a remainder.
    EXPECT_EQ(Count(calls, "IOPCItemMgt::AddItems(") - Count(calls, "IOPCItemMgt::AddItems(count=1; \"#Alarm"), 0u)
        << calls;
    // One RemoveItems per item that was really added. The plain server refuses the item, so
    // nothing is removed there.
    EXPECT_EQ(int(Count(calls, "IOPCItemMgt::RemoveItems(")), row.itemsAdded) << calls;
    group.reset();
    server_.reset();
  }
}

TEST_F(OpcAeClientTest, TheProbeRunsOncePerConnectionAndOnlyForTheCompanion) {
  // Logging off: no client, and no second read at the next group or connection.
  SetCompanionItem(fakeopc::kAlarmLoggingEnabledItem, variantOfBool(false), OPC_QUALITY_GOOD);
  COpcAlarmProbe off;
  // Group makes a new connection each time while the probe object stays the same, so the second
  // round shows that the answer is kept.
  for (int i = 0; i < 2; ++i) {
    ComPtr<IUnknown> group = Group(fakeopc::kCompanionProgId);
    off.OnGroupConnected(fakeopc::CLSID_FakeCompanionServer, group.get(), log_);
  }
  EXPECT_TRUE(off.Probed());
  EXPECT_EQ(off.Client(), nullptr);
  EXPECT_EQ(Count(CallLog(companion_.get()), "#AlarmLoggingEnabled"), 1u) << CallLog(companion_.get());

  // A group through which nothing can be read leaves the probe to the next one.
  companion_->Reset();
  COpcAlarmProbe later;
  ComPtr<IUnknown> plain = Group(fakeopc::kDaServerProgId);
  // The companion's class is passed with a group of the plain server: the class check lets it
  // through and the read fails, which is the case that must leave the probe open.
  later.OnGroupConnected(fakeopc::CLSID_FakeCompanionServer, plain.get(), log_);
  EXPECT_FALSE(later.Probed());
  ComPtr<IUnknown> group = Group(fakeopc::kCompanionProgId);
  later.OnGroupConnected(fakeopc::CLSID_FakeCompanionServer, group.get(), log_);
  EXPECT_TRUE(later.Probed());
  ASSERT_NE(later.Client(), nullptr);
  EXPECT_EQ(toUtf8(later.Client()->ProgId()), "FakeOpc.AeServer.1");

  // Another class is never probed.
  companion_->ClearLog();
  COpcAlarmProbe other;
  // The group is the one that was just read with success, so only the class can keep the probe
  // from reading.
  other.OnGroupConnected(fakeopc::CLSID_FakeDaServer, group.get(), log_);
  EXPECT_FALSE(other.Probed());
  EXPECT_EQ(CallLog(companion_.get()), "");
}

TEST_F(OpcAeClientTest, TheClientWaitsForItsServerOnThePlatformClock) {
  platform::SimClock sim;
  // The clock in this process and in the fake servers' library, for as long as it lives.
  struct Installed {
    fakeopc::IFakeOpcControl* control;
    // `installed` is declared after `sim` and so is destroyed first, also when an ASSERT leaves
    // the test early. Neither side is left with a pointer to a clock that is gone.
    ~Installed() {
      control->SetClock(nullptr);
      platform::setClock(nullptr);
    }
  } installed{control_.get()};
  platform::setClock(&sim);
  ASSERT_EQ(control_->SetClock(&sim), S_OK);
  struct Row {
    const char* what;
    DWORD delayMs;
    const char16_t* failure;  // a call of the server switched to fail
    const char16_t* progId;
    int waits;
    bool connected;
    const char* line;  // in the log; null: none
  };
  // The status is asked before each wait: with 4000 ms it is not yet running at 0, 1, 2 and 3 s
  // and runs at 4 s, which makes 4 waits. 20000 ms would need 20 and ends at the limit of 10.
  const Row rows[] = {
      {"running after 4 s", 4000, nullptr, fakeopc::kAeServerProgId, 4, true, nullptr},
      {"running at once", 0, nullptr, fakeopc::kAeServerProgId, 0, true, nullptr},
      {"not running within 10 waits", 20000, nullptr, fakeopc::kAeServerProgId, 10, false,
       "COPCServer::ConnectAE  --->  Timeout while waiting for server status to be OPCAE_STATUS_RUNNING\n"},
      {"a status call that fails", 0, u"IOPCEventServer::GetStatus", fakeopc::kAeServerProgId, 0, false,
       "COPCServer::ConnectAE  --->  m_AEServer->GetStatus failed\n"},
      {"no subscription", 0, u"IOPCEventServer::CreateEventSubscription", fakeopc::kAeServerProgId, 0, false,
       "COPCServer::ConnectAE  --->  m_AEServer->CreateEventSubscription failed\n"},
      {"no instance", 0, u"IClassFactory::CreateInstance", fakeopc::kAeServerProgId, 0, false,
       "COPCServer::ConnectAE  --->  pIClassFactory->CreateInstance failed\n"},
      {"an unregistered ProgID", 0, nullptr, u"Nobody.AeServer.1", 0, false,
       "COPCServer::ConnectAE  --->  CLSIDFromProgID failed, ProgID=Nobody.AeServer.1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ae_->Reset();
    ASSERT_EQ(ae_->SetRunningDelay(row.delayMs, OPCAE_STATUS_SUSPENDED), S_OK);
    if (row.failure != nullptr) {
      ASSERT_EQ(ae_->SetFailure(row.failure, E_FAIL, 0), S_OK);
    }
    // The log file grows over all the rows, so only the text added after this point is compared.
    const std::string before = Log();
    COPCAEClient client(row.progId, log_);
    std::atomic<bool> done{false};
    HRESULT hr = E_UNEXPECTED;
    // Connect sleeps on the simulated clock, which moves only when this thread advances it; called
    // from here directly it would never return.
    std::thread worker([&] {
      hr = client.Connect();
      done = true;
    });
    int waits = 0;
    while (!done) {
      // The limit of 50 ms lets the loop look at `done` again when the worker has finished without
      // another sleep. Each sleeper found is one wait of the client, answered by moving the clock
      // on by exactly one second.
      if (sim.waitForSleepers(1, std::chrono::milliseconds(50))) {
        ++waits;
        sim.advance(std::chrono::seconds(1));
      }
    }
    // `hr` is a plain variable written by the worker, so it is read only after the join.
    worker.join();
    EXPECT_EQ(waits, row.waits);
    EXPECT_EQ(SUCCEEDED(hr), row.connected) << std::hex << hr;
    EXPECT_EQ(client.IsConnected(), row.connected);
    const std::string added = Log().substr(before.size());
    if (row.line == nullptr) {
      EXPECT_EQ(added, "");
    } else {
      EXPECT_NE(added.find(row.line), std::string::npos) << added;
      // A failed connection holds nothing, and enabling it logs and changes nothing.
      EXPECT_EQ(client.Enable(nullptr), E_FAIL);
      EXPECT_NE(Log().find("COPCAEClient::Enable  --->  m_ConnectionPoint is NULL\n"), std::string::npos);
    }
    if (row.connected) {
      EXPECT_EQ(client.Connect(), S_OK);  // already connected
    }
    // Puts the call that was made to fail back to S_OK for the next row; a row without a failure
    // just names GetStatus.
    ae_->SetFailure(row.failure == nullptr ? u"IOPCEventServer::GetStatus" : row.failure, S_OK, 0);
  }
}

// Time, message and actor are the same for all events, so the expected records differ only in what
// a row is about.
fakeopc::FakeEvent Event(const char16_t* source, const char16_t* condition, const char16_t* sub, WORD state) {
  fakeopc::FakeEvent e;
  e.source = source;
  e.message = u"Level high";
  e.conditionName = condition;
  e.subconditionName = sub;
  e.actorId = u"operator";
  e.newState = state;
  e.time.dwHighDateTime = 0x01DA76A1;
  e.time.dwLowDateTime = 0x2B3C4D5E;
  return e;
}

TEST_F(OpcAeClientTest, EventsBecomeAlarmRecordsOfTheServersConnection) {
  // Declared before the sink and the client, so it outlives both.
  Posted posted;
  ComPtr<COpcEventSink> sink = ComPtr<COpcEventSink>::adopt(new COpcEventSink(u"plant7/Vendor.OPC.1", posted.Poster()));
  COPCAEClient client(fakeopc::kAeServerProgId, log_);
  ASSERT_EQ(client.Connect(), S_OK);
  // Taken after Connect, so the later comparisons show only what the events themselves leave
  // behind.
  const long before = io::TaskMemOutstanding();
  // A condition kept before the client advised comes with the refresh of Enable; a second Enable replaces
  // the first advice, so every event comes once.
  fakeopc::FakeEvent kept = Event(u"Tank1", u"Level", u"HI", OPC_CONDITION_ENABLED | OPC_CONDITION_ACKED | OPC_CONDITION_ACTIVE);
  ASSERT_EQ(ae_->FireEvent(&kept), S_OK);
  // The event is through before anybody is advised, so the first two notifications can only come
  // from the two refreshes.
  ASSERT_EQ(ae_->Drain(5000), S_OK);
  ASSERT_EQ(client.Enable(static_cast<IOPCEventSink*>(sink.get())), S_OK);
  ASSERT_EQ(client.Enable(static_cast<IOPCEventSink*>(sink.get())), S_OK);
  ASSERT_EQ(ae_->Drain(5000), S_OK);
  // The high half is widened to 64 bits before the shift; a 32-bit value cannot be shifted by 32.
  const std::string time = std::to_string((uint64_t(0x01DA76A1) << 32) | 0x2B3C4D5E);
  const std::string all = time + " ack=4 'Level.HI' 'ENA | ACK | ACT' 500 OPC v=0/0 'Tank1' 'plant7/Vendor.OPC.1' "
                                 "'operator' '' 'Level high'";
  EXPECT_EQ(posted.Take(), (std::vector<std::string>{all, all}));  // a refresh for each Enable

  struct Row {
    const char* what;
    fakeopc::FakeEvent event;
    std::string record;
  };
  // With ".LO" the full text would have 303 characters. The cut at 255 falls inside the name, so
  // neither the dot nor the sub-condition is left.
  const std::u16string longName(300, u'c');
  const Row rows[] = {
      {"all three bits", kept, all},
      {"no sub-condition, active only", Event(u"Pump2", u"Run", u"", OPC_CONDITION_ACTIVE),
       time + " ack=0 'Run' 'ACT' 500 OPC v=0/0 'Pump2' 'plant7/Vendor.OPC.1' 'operator' '' 'Level high'"},
      {"a condition text is cut at 255 characters", Event(u"Tank3", longName.c_str(), u"LO", OPC_CONDITION_ENABLED),
       time + " ack=0 '" + std::string(255, 'c') +
           "' 'ENA' 500 OPC v=0/0 'Tank3' 'plant7/Vendor.OPC.1' 'operator' '' 'Level high'"},
      {"a simple event", [] {
         // Without a condition and with no state bits set, both texts are empty and the
         // acknowledged value is 0.
         fakeopc::FakeEvent e = Event(u"Line", u"", u"", 0);
         e.eventType = OPC_SIMPLE_EVENT;
         return e;
       }(),
       time + " ack=0 '' '' 500 OPC v=0/0 'Line' 'plant7/Vendor.OPC.1' 'operator' '' 'Level high'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(ae_->FireEvent(&row.event), S_OK);
    ASSERT_EQ(ae_->Drain(5000), S_OK);
    // Exactly one line for each event fired, although Enable ran twice: the first advice no longer
    // delivers.
    EXPECT_EQ(posted.Take(), std::vector<std::string>{row.record});
  }
  EXPECT_EQ(io::TaskMemOutstanding(), before);

  // A notification nobody takes frees its records.
  const OpcEventPoster refused = [](platform::WParam, platform::LParam) { return false; };
  // All texts but the source stay null, so this also runs the record building with null strings.
  ONEVENTSTRUCT one{};
  one.szSource = const_cast<char16_t*>(u"Tank1");
  // Called without any server. A refused post still answers S_OK, and the records stay with
  // PostOpcEvents, which must free them for the count below to match.
  EXPECT_EQ(PostOpcEvents(1, &one, u"x", refused), S_OK);
  EXPECT_EQ(io::TaskMemOutstanding(), before);

  // The server stops: the check finds the connection down and lets it go; nothing comes any more.
  EXPECT_TRUE(client.CheckConnection());
  // The check judges the server by GetStatus, so a failing status call is enough to make it look
  // stopped.
  ASSERT_EQ(ae_->SetFailure(u"IOPCEventServer::GetStatus", E_FAIL, 0), S_OK);
  EXPECT_FALSE(client.CheckConnection());
  EXPECT_FALSE(client.IsConnected());
  EXPECT_NE(CallLog(ae_.get()).find("IConnectionPoint(IOPCEventSink)::Unadvise("), std::string::npos);
  ASSERT_EQ(ae_->FireEvent(&kept), S_OK);
  ASSERT_EQ(ae_->Drain(5000), S_OK);
  EXPECT_TRUE(posted.Take().empty());
  // The release took the connection point along, so Enable has nothing left to advise on.
  EXPECT_EQ(client.Enable(static_cast<IOPCEventSink*>(sink.get())), E_FAIL);
}

}  // namespace
}  // namespace hmi::opc
