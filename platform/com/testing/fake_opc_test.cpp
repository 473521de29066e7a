// The contract of the fake OPC servers, seen as an OPC client sees it: registered by the
// registration program into a scratch panel, created by ProgID in a local server context, driven
// through the 2.0 and 1.0 interfaces; callbacks come on the server's own thread; switched failures
// answer as set; the 1.0 streams are checked byte for byte by a decoder of their layouts in Python.
#include "platform/com/testing/fake_opc.h"
#include "platform/com/testing/fake_opc_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/data_object.h"
#include "platform/process/process.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace fakeopc {
namespace {

namespace fs = std::filesystem;
using platform::toUtf8;

// Eight digits at all times, so that S_FALSE reads 0x00000001 and whole expected lines can be
// compared as text.
std::string hexOf(HRESULT hr) { return qztest::format("0x%08X", static_cast<unsigned>(hr)); }

// The type stands in front of the value, which makes conversions visible: an I4 of -7 that was
// asked for as R8 must show as "R8 -7". %g drops trailing zeros, so 3.0 reads "R8 3". A type
// without a case shows its number only.
std::string shown(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return qztest::format("I4 %d", v.lVal);
    case VT_R4:
      return qztest::format("R4 %g", v.fltVal);
    case VT_R8:
      return qztest::format("R8 %g", v.dblVal);
    case VT_BOOL:
      return qztest::format("BOOL %d", v.boolVal);
    case VT_BSTR:
      return "BSTR '" + toUtf8(bstrView(v.bstrVal)) + "'";
    default:
      return qztest::format("VT %d", v.vt);
  }
}

// What a client's callback object is told, one line per callback, with the thread it came on.
class Sink final : public ComObject<Sink, IOPCDataCallback, IOPCShutdown, IAdviseSink, IOPCEventSink> {
 public:
  // The time stamps are not put into the line, so the expected texts hold whatever the clock says;
  // the stamps are checked in the 1.0 stream test instead.
  HRESULT OnDataChange(DWORD tid, OPCHANDLE group, HRESULT quality, HRESULT error, DWORD count,
                       OPCHANDLE* clients, VARIANT* values, WORD* qualities, FILETIME*,
                       HRESULT* errors) override {
    add("OnDataChange", tid, group, quality, error, count, clients, values, qualities, errors);
    return S_OK;
  }
  HRESULT OnReadComplete(DWORD tid, OPCHANDLE group, HRESULT quality, HRESULT error, DWORD count,
                         OPCHANDLE* clients, VARIANT* values, WORD* qualities, FILETIME*,
                         HRESULT* errors) override {
    add("OnReadComplete", tid, group, quality, error, count, clients, values, qualities, errors);
    return S_OK;
  }
  // Lists a client handle and its error per item, without values: a completion of a write carries
  // none. The handles are printed signed, as in the other lines.
  HRESULT OnWriteComplete(DWORD tid, OPCHANDLE group, HRESULT error, DWORD count, OPCHANDLE* clients,
                          HRESULT* errors) override {
    std::string line =
        qztest::format("OnWriteComplete tid=%u group=%u error=%s:", tid, group, hexOf(error).c_str());
    for (DWORD i = 0; i < count; ++i)
      line += qztest::format(" %d=%s", int32_t(clients[i]), hexOf(errors[i]).c_str());
    push(line);
    return S_OK;
  }
  HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }
  HRESULT ShutdownRequest(const char16_t* reason) override {
    push(reason == nullptr ? "ShutdownRequest null" : "ShutdownRequest '" + toUtf8(reason) + "'");
    return S_OK;
  }
  // The 1.0 form of a callback: a block of bytes instead of arguments. It is stored raw, because
  // decoding it is the work of the Python checker and not of this class.
  void OnDataChange(FORMATETC* format, STGMEDIUM* medium) override {
    const size_t size = GlobalSize(medium->hGlobal);
    const auto* data = static_cast<const char*>(GlobalLock(medium->hGlobal));
    // Copied while the block is locked. The medium stays the caller's, so the sink may neither
    // keep the pointer nor free the block.
    std::string bytes(data, size);
    GlobalUnlock(medium->hGlobal);
    // Taken only after the copy is made. The block and its thread go in under one lock, so a
    // reader finds both or neither.
    std::lock_guard<std::mutex> lock(mutex_);
    blocks.push_back({format->cfFormat, std::move(bytes)});
    threads_.push_back(std::this_thread::get_id());
  }
  void OnViewChange(uint32_t, int32_t) override {}
  void OnRename(void*) override {}
  void OnSave() override {}
  void OnClose() override {}
  HRESULT OnEvent(OPCHANDLE subscription, BOOL refresh, BOOL last, DWORD count,
                  ONEVENTSTRUCT* events) override {
    std::string line =
        qztest::format("OnEvent subscription=%u refresh=%d last=%d:", subscription, refresh, last);
    for (DWORD i = 0; i < count; ++i) {
      const ONEVENTSTRUCT& e = events[i];
      line += qztest::format(" '%s' '%s' '%s.%s' by '%s' state=%u change=%u type=%u severity=%u",
                             toUtf8(e.szSource).c_str(), toUtf8(e.szMessage).c_str(),
                             toUtf8(e.szConditionName).c_str(), toUtf8(e.szSubconditionName).c_str(),
                             toUtf8(e.szActorID).c_str(), e.wNewState, e.wChangeMask, e.dwEventType,
                             e.dwSeverity);
    }
    push(line);
    return S_OK;
  }

  // Hands the lines over and leaves the list empty, so each call returns just what came since the
  // last one. The thread ids are not cleared, which lets threads() speak for the sink's whole
  // life.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }
  size_t blockCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks.size();
  }
  // Returned as a copy, so the caller can walk it without the lock while callbacks go on adding.
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  struct Block {
    CLIPFORMAT format;
    std::string bytes;
  };
  std::vector<Block> blocks;  // under the mutex while callbacks may come

 private:
  // The common text of a data change and a completed read. An item reads "client=value/quality",
  // as in "1=R8 1.75/192", and its error is appended only when it is not S_OK, so the usual
  // expected line stays short.
  void add(const char* what, DWORD tid, OPCHANDLE group, HRESULT quality, HRESULT error, DWORD count,
           const OPCHANDLE* clients, const VARIANT* values, const WORD* qualities, const HRESULT* errors) {
    std::string line = qztest::format("%s tid=%u group=%u quality=%s error=%s:", what, tid, group,
                                      hexOf(quality).c_str(), hexOf(error).c_str());
    for (DWORD i = 0; i < count; ++i)
      line += qztest::format(" %d=%s/%u", int32_t(clients[i]), shown(values[i]).c_str(), qualities[i]) +
              (errors[i] == S_OK ? "" : "/" + hexOf(errors[i]));
    push(line);
  }
  // The way of every text line into the list. The formatting is finished before the lock is taken,
  // and the calling thread is noted beside the line.
  void push(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
    threads_.push_back(std::this_thread::get_id());
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> threads_;
};

// One item as a test asks for it. An entry that leaves out the last field asks for an active item;
// a 0 there adds it inactive.
struct ItemRequest {
  const char16_t* id;
  OPCHANDLE client;
  VARTYPE type;
  BOOL active = 1;
};

// A group as the client adds it: the group's IUnknown, its handle and its items' handles and
// errors.
struct AddedGroup {
  // Starts as a failure, as itemsHr does, so that a step never reached cannot pass for a success.
  // After an addGroup without items, itemsHr is therefore still E_FAIL.
  HRESULT hr = E_FAIL;
  ComPtr<IUnknown> group;
  OPCHANDLE handle = 0;
  DWORD rate = 0;
  HRESULT itemsHr = E_FAIL;
  std::vector<OPCHANDLE> items;
  std::vector<HRESULT> errors;
  std::vector<VARTYPE> canonical;
};

// Adds a group and then its items, as a client does in two calls. The group is added inactive, so
// nothing is sent for it until a test calls SetState. The result holds a reference to the group
// for as long as the caller keeps it.
AddedGroup addGroup(IOPCServer* server, const char16_t* name, OPCHANDLE client,
                    const std::vector<ItemRequest>& items, DWORD rate = 1000) {
  AddedGroup added;
  int32_t bias = 0;
  float deadband = 0;
  added.hr = server->AddGroup(name, 0, rate, client, &bias, &deadband, 0, &added.handle, &added.rate,
                              IID_IUnknown, added.group.put());
  // When the group was refused there is nothing to add items to; with no items wanted, AddItems is
  // not called at all. OPC_S_UNSUPPORTEDRATE is a success code and goes on.
  if (FAILED(added.hr) || items.empty()) return added;
  std::vector<OPCITEMDEF> defs;
  std::u16string path;
  for (const ItemRequest& r : items) {
    OPCITEMDEF def{};
    // All definitions point into the same string, which must live until AddItems has returned.
    def.szAccessPath = path.data();
    def.szItemID = const_cast<char16_t*>(r.id);
    def.bActive = r.active;
    def.hClient = r.client;
    def.vtRequestedDataType = r.type;
    defs.push_back(def);
  }
  OPCITEMRESULT* results = nullptr;
  HRESULT* errors = nullptr;
  // S_FALSE is an ordinary answer here: some items were refused and the arrays still hold an entry
  // for each. Which ones failed is told by the errors alone.
  added.itemsHr = added.group.as<IOPCItemMgt>()->AddItems(static_cast<DWORD>(defs.size()), defs.data(),
                                                          &results, &errors);
  // A call that fails as a whole may leave the array null; the three lists then stay empty.
  // Otherwise they run parallel to the requested items, refused ones included, so items[5] belongs
  // to the sixth request.
  for (size_t i = 0; results != nullptr && i < defs.size(); ++i) {
    added.items.push_back(results[i].hServer);
    added.errors.push_back(errors[i]);
    added.canonical.push_back(results[i].vtCanonicalDataType);
  }
  // Both arrays were allocated for the caller. CoTaskMemFree takes null, so the failed call needs
  // no branch.
  CoTaskMemFree(results);
  CoTaskMemFree(errors);
  return added;
}

// The VARIANT is copied as a plain structure, so a text in it is not duplicated: the returned item
// now holds it, and whoever uses the item must clear the value once, through setItem or by hand.
FakeItem item(const char16_t* id, VARIANT value, WORD quality = OPC_QUALITY_GOOD) {
  FakeItem it;
  it.itemId = id;
  it.value = value;
  it.quality = quality;
  return it;
}

// The test's simulated clock in the library, for as long as the clock lives.
class ClockInstalled {
 public:
  // Declare it after the clock it installs. Locals are destroyed in reverse order, so the library
  // lets go of the clock before the clock itself ends.
  ClockInstalled(IFakeOpcControl* control, platform::Clock* clock) : control_(control) {
    EXPECT_EQ(control_->SetClock(clock), S_OK);
  }
  ~ClockInstalled() { control_->SetClock(nullptr); }

 private:
  // Not a counted reference: the control must outlive this object, which the fixture's control_
  // does, since TearDown runs after the test's locals are gone.
  IFakeOpcControl* control_;
};

// Gives each test a scratch panel with the servers registered in it and freshly reset controls. At
// the end it checks that the test left no server, group or other library object alive, so a
// reference forgotten in a test shows up as a failure of that test.
class FakeOpcServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: the classes are found through their registration, so without it the
    // controls could not be created.
    ASSERT_TRUE(RegisterFakeOpcServers(panel_.root()));
    // The controls are opened by COM calls that expect the thread to be in the multithreaded
    // apartment already.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Only a local holder: its references end with SetUp and the fixture keeps its own, which the
    // count of live objects in TearDown depends on.
    FakeOpcControls controls;
    ASSERT_TRUE(OpenFakeOpcControls(&controls));
    control_ = controls.control;
    da_ = controls.da;
    companion_ = controls.companion;
    ae_ = controls.ae;
  }

  void TearDown() override {
    // TearDown also runs when an ASSERT stopped SetUp; the controls are null then and there is
    // nothing to check.
    if (!control_) return;
    // Callbacks run on other threads. They are waited for before anything is counted, so that the
    // counts do not depend on how far those threads have come.
    EXPECT_EQ(da_->Drain(5000), S_OK);
    EXPECT_EQ(ae_->Drain(5000), S_OK);
    // Not zero at the start, so that a call which writes nothing cannot pass the check.
    DWORD servers = 9, groups = 9;
    da_->LiveObjects(&servers, &groups);
    EXPECT_EQ(servers + groups, 0u) << "servers and groups still live";
    // These three are objects of the library as well. With them gone the count below must be
    // exactly 1, the control that answers the question.
    da_.reset();
    companion_.reset();
    ae_.reset();
    int64_t live = -1;
    control_->LiveObjects(&live);
    EXPECT_EQ(live, 1) << "the library's objects besides its control";
    // The last reference must go before the libraries are unloaded, and both before the apartment
    // is left.
    control_.reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

 public:
  // The server of a ProgID, as the client connects: ProgID -> class id, a local server, IUnknown,
  // then IOPCServer.
  static ComPtr<IOPCServer> connect(const char16_t* progId) {
    // Any step that fails gives an empty pointer, and so does a server without IOPCServer; callers
    // test the pointer. It is static and public because the child program uses it without a
    // fixture.
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(progId, &clsid))) return nullptr;
    ComPtr<IUnknown> object;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.putVoid())))
      return nullptr;
    return object.as<IOPCServer>();
  }

  // Takes over the item's value and clears it after the call, whatever the result. The parameter
  // is a copy of the structure but shares a text with the caller's item, so the caller must not
  // clear that one again.
  HRESULT setItem(FakeItem it, IFakeDaControl* control = nullptr) {
    // No control named means the plain Data Access server; the companion has to be passed
    // explicitly.
    const HRESULT hr = (control == nullptr ? da_.get() : control)->SetItem(&it);
    VariantClear(&it.value);
    return hr;
  }
  // Changes the value and quality of an item that exists, and frees the passed value as setItem
  // does. That allows calls with a temporary, such as setValue(u"Flow", variantOfR8(3)).
  HRESULT setValue(const char16_t* id, VARIANT value, WORD quality = OPC_QUALITY_GOOD,
                   IFakeDaControl* control = nullptr) {
    const HRESULT hr = (control == nullptr ? da_.get() : control)->SetValue(id, &value, quality);
    VariantClear(&value);
    return hr;
  }

 protected:
  std::string log(IFakeDaControl* control) {
    BSTR text = nullptr;
    control->GetLog(&text);
    std::string result = toUtf8(bstrView(text));
    SysFreeString(text);
    return result;
  }

  // Declared first and so destroyed last: the folder with the registered library outlasts the
  // pointers below.
  qztest::TempPanel panel_;
  ComPtr<IFakeOpcControl> control_;
  ComPtr<IFakeDaControl> da_, companion_;
  ComPtr<IFakeAeControl> ae_;
};

// Goes the client's way from a ProgID to an object for all four classes, then compares the
// interfaces of a 2.0 and a 1.0 server. Clients tell the versions apart by these interfaces, so
// one offered too many is as wrong as one missing.
TEST_F(FakeOpcServersTest, RegisteredClassesAreMadeByProgIdInALocalServerContext) {
  // The interface in the last field tells the kinds of server apart; a class id registered for the
  // wrong kind would fail on it.
  struct Row {
    const char16_t* progId;
    CLSID clsid;
    IID offered;
  };
  const Row rows[] = {{kDaServerProgId, CLSID_FakeDaServer, IID_IOPCServer},
                      {kCompanionProgId, CLSID_FakeCompanionServer, IID_IOPCServer},
                      {kAeServerProgId, CLSID_FakeAeServer, IID_IOPCEventServer},
                      {kControlProgId, CLSID_FakeOpcControl, IID_IFakeOpcControl}};
  // The registration program was given the name with ".dll", yet the registered library must be
  // the ".so" file that was copied into the panel.
  const std::u16string library =
      platform::fromUtf8((panel_.root() / "Windows" / "FakeOpcServers.so").string());
  for (const Row& row : rows) {
    SCOPED_TRACE(toUtf8(row.progId));
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(row.progId, &clsid), S_OK);
    EXPECT_EQ(clsid, row.clsid);
    EXPECT_EQ(registeredLibraryOf(clsid), library);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.putVoid()), S_OK);
    // The interface differs from row to row, so no typed pointer fits. QueryInterface adds a
    // reference, which is released by hand, or TearDown would count the object as alive.
    void* offered = nullptr;
    EXPECT_EQ(object->QueryInterface(row.offered, &offered), S_OK);
    if (offered != nullptr) static_cast<IUnknown*>(offered)->Release();
  }
  // Pins the text form, capitals and braces included, since a class id in text is what other
  // programs look up.
  EXPECT_EQ(guidText(CLSID_FakeCompanionServer), u"{556B79FC-DBB3-4AD5-82D5-93FE163D4830}");

  // What the client finds on a 2.0 server and on a 1.0 one.
  for (DWORD version : {2u, 1u}) {
    SCOPED_TRACE(version);
    // Has to be set before connecting: a server keeps the version that it was created with.
    da_->SetVersion(version);
    ComPtr<IOPCServer> server = connect(kDaServerProgId);
    ASSERT_TRUE(server);
    // Equal in both directions: present at version 2 and absent at version 1. The checks of the
    // group's interfaces below work the same way.
    EXPECT_EQ(bool(server.as<IConnectionPointContainer>()), version == 2);
    EXPECT_TRUE(server.as<IPersistFile>());
    AddedGroup group = addGroup(server.get(), u"G", 1, {});
    ASSERT_EQ(group.hr, S_OK);
    EXPECT_TRUE(group.group.as<IOPCItemMgt>() && group.group.as<IOPCGroupStateMgt>() &&
                group.group.as<IOPCSyncIO>());
    EXPECT_EQ(bool(group.group.as<IOPCAsyncIO2>()), version == 2);
    EXPECT_EQ(bool(group.group.as<IConnectionPointContainer>()), version == 2);
    EXPECT_EQ(bool(group.group.as<IOPCAsyncIO>()), version == 1);
    EXPECT_EQ(bool(group.group.as<IDataObject>()), version == 1);
  }
}

// Takes one 2.0 group through its life: items accepted and refused, callbacks for changes,
// activation, refresh and writes, and the end of the connection. The steps build on each other, so
// a step moved or left out changes what the later ones must expect.
TEST_F(FakeOpcServersTest, GroupsAndItemsCallTheClientBackOnTheServersThread) {
  ASSERT_EQ(setItem(item(u"Flow", variantOfR8(1.5))), S_OK);
  ASSERT_EQ(setItem(item(u"Count", variantOfI4(-7))), S_OK);
  // Readable but not writable: the refusal of a write appears later as 0xC0040006 in the
  // completion. Its quality of 216 shows that qualities other than plain good are passed through.
  FakeItem name = item(u"Name", variantOfText(u"Pump A"), OPC_QUALITY_LOCAL_OVERRIDE);
  name.writeResult = OPC_E_BADRIGHTS;
  ASSERT_EQ(da_->SetItem(&name), S_OK);
  VariantClear(&name.value);
  FakeItem level = item(u"Level", variantOfR8(2.25));
  // Refuses one requested type only. Asked for as R8 the item gives OPC_E_BADTYPE; the second
  // group gets it as R4.
  level.refusedType = VT_R8;
  ASSERT_EQ(da_->SetItem(&level), S_OK);
  // The group below asks for a rate of 100, gets 500, and is told so by OPC_S_UNSUPPORTEDRATE,
  // which is still a success.
  ASSERT_EQ(da_->SetMinimumUpdateRate(500), S_OK);

  ComPtr<IOPCServer> server = connect(kDaServerProgId);
  ASSERT_TRUE(server);
  // Flow is added twice, as a number under client handle 1 and as text under 6, the second one
  // inactive. The later steps use this to show that activity and type belong to the group's item
  // and not to the server's value.
  AddedGroup group = addGroup(server.get(), u"Device1", 5,
                              {{u"Flow", 1, VT_R8},
                               {u"Count", 2, VT_R8},
                               {u"Name", 3, VT_BSTR},
                               {u"Level", 4, VT_R8},
                               {u"Nothing", 5, VT_R8},
                               {u"Flow", 6, VT_BSTR, 0}},
                              100);
  ASSERT_EQ(group.hr, OPC_S_UNSUPPORTEDRATE);
  EXPECT_EQ(group.rate, 500u);
  // Two of the six items are refused, the wrong type and the unknown name; the other four are in
  // the group all the same.
  EXPECT_EQ(group.itemsHr, S_FALSE);
  ASSERT_EQ(group.items.size(), 6u);
  EXPECT_EQ(group.errors, (std::vector<HRESULT>{S_OK, S_OK, S_OK, OPC_E_BADTYPE, OPC_E_UNKNOWNITEMID, S_OK}));
  // Count was asked for as R8, but the canonical type reported is the one the item is stored in.
  EXPECT_EQ(group.canonical[1], VT_I4);
  // The client's second try of a refused R8 item: as R4.
  AddedGroup again = addGroup(server.get(), u"Device2", 6, {{u"Level", 4, VT_R4}});
  EXPECT_EQ(again.itemsHr, S_OK);

  ComPtr<Sink> sink = ComPtr<Sink>::adopt(new Sink);
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
  ASSERT_EQ(
      group.group.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback, point.put()),
      S_OK);
  // The sink has several interface bases, each with an IUnknown of its own, so the cast is needed
  // to pick one of them.
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.get()), &cookie), S_OK);
  ComPtr<IOPCItemMgt> items = group.group.as<IOPCItemMgt>();
  ComPtr<IOPCAsyncIO2> async = group.group.as<IOPCAsyncIO2>();
  ComPtr<IOPCGroupStateMgt> state = group.group.as<IOPCGroupStateMgt>();
  const std::thread::id testThread = std::this_thread::get_id();

  // Each step and the callbacks it causes, in order.
  struct Step {
    // The label appears in the trace of a failure. Both the result of the call and the full list
    // of callbacks are compared, so a callback too many fails as well.
    const char* what;
    std::function<HRESULT()> call;
    HRESULT hr;
    std::vector<std::string> callbacks;
  };
  BOOL on = 1, off = 0;
  HRESULT* errors = nullptr;
  DWORD cancel = 0;
  // Server handles, taken by position from the request list: Flow as a number and Count here, and
  // the text item of Flow below.
  OPCHANDLE flowAndCount[] = {group.items[0], group.items[1]};
  OPCHANDLE flowAsText[] = {group.items[5]};
  const Step steps[] = {
      {"a value changes while the group is inactive",
       [&] { return setValue(u"Flow", variantOfR8(1.75)); },
       S_OK,
       {}},
      {"the group becomes active: its active items",
       [&] { return state->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr, nullptr); },
       S_OK,
       {"OnDataChange tid=0 group=5 quality=0x00000000 error=0x00000000: 1=R8 1.75/192 2=R8 -7/192 3=BSTR "
        "'Pump A'/216"}},
      {"an active item's new value",
       [&] { return setValue(u"Count", variantOfI4(9), OPC_QUALITY_COMM_FAILURE); },
       S_OK,
       {"OnDataChange tid=0 group=5 quality=0x00000001 error=0x00000000: 2=R8 9/24"}},
      {"items set inactive send nothing",
       [&] {
         // After this, Name alone is active: the text item of Flow has been inactive since it was
         // added. That is why the next change of Flow reaches nobody.
         const HRESULT hr = items->SetActiveState(2, flowAndCount, 0, &errors);
         CoTaskMemFree(errors);
         return hr;
       },
       S_OK,
       {}},
      {"a change of an inactive item", [&] { return setValue(u"Flow", variantOfR8(3)); }, S_OK, {}},
      {"an item set active: its value",
       [&] {
         // The change to 3 made while it was inactive is not lost: activation sends the value
         // current now, converted to the requested text '3'.
         const HRESULT hr = items->SetActiveState(1, flowAsText, 1, &errors);
         CoTaskMemFree(errors);
         return hr;
       },
       S_OK,
       {"OnDataChange tid=0 group=5 quality=0x00000000 error=0x00000000: 6=BSTR '3'/192"}},
      {"a refresh: every active item with the transaction",
       [&] { return async->Refresh2(OPC_DS_CACHE, 41, &cancel); },
       S_OK,
       {"OnDataChange tid=41 group=5 quality=0x00000000 error=0x00000000: 3=BSTR 'Pump A'/216 6=BSTR "
        "'3'/192"}},
      {"a write: its completion, then the written item's change",
       [&] {
         // A writable item, one that refuses writes, and a handle of no item. The unknown handle
         // is reported at once through errors and S_FALSE, and is missing from the completion. The
         // refused write is accepted here and fails only in the completion.
         OPCHANDLE handles[] = {group.items[5], group.items[2], 999};
         VARIANT values[] = {variantOfText(u"4.5"), variantOfText(u"x"), variantOfI4(1)};
         const HRESULT hr = async->Write(3, handles, values, 42, &cancel, &errors);
         EXPECT_EQ(errors[2], OPC_E_INVALIDHANDLE);
         CoTaskMemFree(errors);
         for (VARIANT& v : values) VariantClear(&v);
         return hr;
       },
       S_FALSE,
       {"OnWriteComplete tid=42 group=5 error=0x00000001: 6=0x00000000 3=0xC0040006",
        "OnDataChange tid=0 group=5 quality=0x00000000 error=0x00000000: 6=BSTR '4.5'/192"}},
      {"the group becomes inactive: no refresh",
       [&] {
         // Name and the text item are still active at this point, so the refusal comes from the
         // group's own state.
         state->SetState(nullptr, nullptr, &off, nullptr, nullptr, nullptr, nullptr);
         return async->Refresh2(OPC_DS_CACHE, 43, &cancel);
       },
       E_FAIL,
       {}},
  };
  // Callbacks arrive on another thread, so each step waits for them before it looks at the sink.
  // Without the wait, a late line would be counted for the next step.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.call(), step.hr);
    ASSERT_EQ(da_->Drain(5000), S_OK);
    EXPECT_EQ(sink->take(), step.callbacks);
  }
  VARIANT flow;
  ASSERT_EQ(da_->GetValue(u"Flow", &flow), S_OK);
  EXPECT_EQ(shown(flow), "R8 4.5");  // written as text, kept in the canonical type

  // Every callback on one thread of the server's own.
  const std::vector<std::thread::id> threads = sink->threads();
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(threads.empty());
  for (std::thread::id id : threads) {
    EXPECT_NE(id, testThread);
    EXPECT_EQ(id, threads.front());
  }

  // The call log: each call with its arguments and result, and each callback made.
  const std::string calls = log(da_.get());
  // Looks for fragments, not for the whole log: the entry of Write stops after its count, because
  // its handles are the server's choice. Only their presence is checked, not their order.
  for (const char* line : {"IOPCServer::AddGroup(\"Device1\" active=0 rate=100 client=5 deadband=0.000000 => "
                           "1 rate=500) = 0x0004000D\n",
                           "IConnectionPoint(IOPCDataCallback)::Advise(cookie=1) = 0x00000000\n",
                           "IOPCAsyncIO2::Write(count=3; ",
                           "-> IOPCDataCallback::OnWriteComplete(tid=42 group=5 count=2; 6=0x00000000; "
                           "3=0xC0040006) = 0x00000000\n"})
    EXPECT_NE(calls.find(line), std::string::npos) << line << "\nin\n" << calls;

  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  // The group is still inactive here, but the missing connection is what gets reported, not the
  // E_FAIL of the last step.
  EXPECT_EQ(async->Refresh2(OPC_DS_CACHE, 44, &cancel), CONNECT_E_NOCONNECTION);
  // The group leaves the server although the answer is OPC_S_INUSE, so the second removal finds no
  // group under that handle.
  EXPECT_EQ(server->RemoveGroup(group.handle, 0), OPC_S_INUSE);  // the client still holds it
  EXPECT_EQ(server->RemoveGroup(group.handle, 0), E_INVALIDARG);
}

// One sink is advised on two servers, so each request must arrive twice. The second part covers a
// server that offers no shutdown point at all.
TEST_F(FakeOpcServersTest, ShutdownRequestsReachEveryAdvisedClient) {
  ComPtr<IOPCServer> first = connect(kDaServerProgId), second = connect(kDaServerProgId);
  ASSERT_TRUE(first && second);
  ComPtr<Sink> sink = ComPtr<Sink>::adopt(new Sink);
  for (IOPCServer* server : {first.get(), second.get()}) {
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(ComPtr<IOPCServer>(server).as<IConnectionPointContainer>()->FindConnectionPoint(
                  IID_IOPCShutdown, point.put()),
              S_OK);
    uint32_t cookie;
    ASSERT_EQ(point->Advise(static_cast<IOPCShutdown*>(sink.get()), &cookie), S_OK);
  }
  DWORD servers = 0;
  // The number of servers asked comes back at once; the callbacks themselves are waited for with
  // Drain further down.
  ASSERT_EQ(da_->RequestShutdown(u"maintenance", &servers), S_OK);
  EXPECT_EQ(servers, 2u);
  // A missing reason must reach the client as null; the sink writes null without quotes, so it
  // cannot be mistaken for a text.
  ASSERT_EQ(da_->RequestShutdown(nullptr, &servers), S_OK);
  ASSERT_EQ(da_->Drain(5000), S_OK);
  std::vector<std::string> got = sink->take();  // each server on its own thread: in any order
  // Sorting gives a fixed order to compare, and the four entries still prove that nobody was asked
  // twice or left out.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"ShutdownRequest 'maintenance'", "ShutdownRequest 'maintenance'",
                                           "ShutdownRequest null", "ShutdownRequest null"}));

  // A server without the shutdown point, as some servers are.
  da_->SetOffered(0, 1, 1);
  ComPtr<IOPCServer> plain = connect(kDaServerProgId);
  ComPtr<IConnectionPoint> none;
  EXPECT_EQ(plain.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCShutdown, none.put()),
            CONNECT_E_NOCONNECTION);
}

// A client that lets its last reference go when the server asks it to shut down.
class LetGoSink final : public ComObject<LetGoSink, IOPCShutdown> {
 public:
  HRESULT ShutdownRequest(const char16_t*) override {
    // May drop the last reference while the server is still inside this very call, which is the
    // case under test.
    server.reset();
    return S_OK;
  }
  // While this is set, server and sink hold each other: the server through the connection, the
  // sink through this pointer. The reset in the callback breaks the ring.
  ComPtr<IOPCServer> server;
};

// Checks that a server survives losing its last reference in the middle of its own callback, and
// that it is gone afterwards and not kept alive by its connection.
TEST_F(FakeOpcServersTest, AServerLetGoInsideItsShutdownRequestEnds) {
  ComPtr<LetGoSink> sink = ComPtr<LetGoSink>::adopt(new LetGoSink);
  sink->server = connect(kDaServerProgId);
  ASSERT_TRUE(sink->server);
  ComPtr<IConnectionPoint> point;
  // The container pointer is a temporary and is released at the end of this statement; the
  // connection point is let go separately below.
  ASSERT_EQ(sink->server.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCShutdown, point.put()),
            S_OK);
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<IOPCShutdown*>(sink.get()), &cookie), S_OK);
  point.reset();  // the sink's reference is the last
  DWORD servers = 0;
  ASSERT_EQ(da_->RequestShutdown(u"bye", &servers), S_OK);
  EXPECT_EQ(servers, 1u);
  // The server ends on a thread of its own some time after RequestShutdown has returned, so the
  // count is polled. It starts at 1, so a call that writes nothing is not taken for success.
  EXPECT_TRUE(qztest::waitUntil(
      [&] {
        DWORD live = 1, groups = 0;
        da_->LiveObjects(&live, &groups);
        return live == 0;
      },
      std::chrono::seconds(10)));
  // The entry with its result shows that the call into the client returned normally to the server,
  // although the server had been let go inside it.
  EXPECT_NE(log(da_.get()).find("-> IOPCShutdown::ShutdownRequest(\"bye\") = 0x00000000\n"),
            std::string::npos);
}

// Moves simulated time to just before and exactly onto the end of each delay, with a server of
// both kinds running side by side. No real time has to pass, so the limits can be checked to the
// millisecond.
TEST_F(FakeOpcServersTest, ServersRunOnlyAfterTheirDelayOnThePlatformClock) {
  platform::SimClock sim;
  // Installed before the servers are created, so that their delays are counted on this clock from
  // the start.
  const ClockInstalled installed(control_.get(), &sim);
  // The delays differ, 250 ms and 4000 ms, and so do the states reported until then; a mix-up of
  // the two settings would show in the rows.
  ASSERT_EQ(da_->SetRunningDelay(250, OPC_STATUS_NOCONFIG), S_OK);
  ASSERT_EQ(ae_->SetRunningDelay(4000, OPCAE_STATUS_SUSPENDED), S_OK);
  ComPtr<IOPCServer> server = connect(kDaServerProgId);
  ComPtr<IUnknown> events;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FakeAeServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, events.putVoid()),
      S_OK);
  ComPtr<IOPCEventServer> ae = events.as<IOPCEventServer>();
  ASSERT_TRUE(server && ae);
  auto daState = [&] {
    OPCSERVERSTATUS* status = nullptr;
    // The server allocates the status and the vendor text separately. The text has to be freed
    // first, because its pointer is stored in the status.
    EXPECT_EQ(server->GetStatus(&status), S_OK);
    const uint32_t state = status->dwServerState;
    EXPECT_EQ(toUtf8(status->szVendorInfo), "Fake OPC server");
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return state;
  };
  auto aeState = [&] {
    OPCEVENTSERVERSTATUS* status = nullptr;
    EXPECT_EQ(ae->GetStatus(&status), S_OK);
    const uint32_t state = status->dwServerState;
    CoTaskMemFree(status->szVendorInfo);
    CoTaskMemFree(status);
    return state;
  };
  // Each row advances the clock by its first number and then expects the two states.
  struct Row {
    uint64_t advanceMs;
    uint32_t da, ae;
  };
  // The advances add up to 0, 249, 250, 3999 and 4000 ms: the last millisecond before each delay
  // ends and the one on which the server runs.
  const Row rows[] = {{0, OPC_STATUS_NOCONFIG, OPCAE_STATUS_SUSPENDED},
                      {249, OPC_STATUS_NOCONFIG, OPCAE_STATUS_SUSPENDED},
                      {1, OPC_STATUS_RUNNING, OPCAE_STATUS_SUSPENDED},
                      {3749, OPC_STATUS_RUNNING, OPCAE_STATUS_SUSPENDED},
                      {1, OPC_STATUS_RUNNING, OPCAE_STATUS_RUNNING}};
  uint64_t at = 0;
  for (const Row& row : rows) {
    // This form of advance counts nanoseconds, so 249 ms becomes 249,000,000.
    sim.advance(row.advanceMs * 1000000u);
    at += row.advanceMs;
    SCOPED_TRACE(at);
    EXPECT_EQ(daState(), row.da);
    EXPECT_EQ(aeState(), row.ae);
  }
}

// Sets up a 2.0 group, a 1.0 group and an event subscription, so that each call in the table can
// be made for real. Every row is then switched to fail and back, which shows that a switch hits
// the named call and leaves its ordinary result as it was.
TEST_F(FakeOpcServersTest, SwitchedFailuresAnswerAsConfigured) {
  ASSERT_EQ(setItem(item(u"Flow", variantOfR8(1.5))), S_OK);
  ComPtr<IOPCServer> server = connect(kDaServerProgId);
  ASSERT_TRUE(server);
  AddedGroup group = addGroup(server.get(), u"G", 1, {{u"Flow", 1, VT_R8}});
  ASSERT_EQ(group.itemsHr, S_OK);
  ComPtr<Sink> sink = ComPtr<Sink>::adopt(new Sink);
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
  ASSERT_EQ(
      group.group.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback, point.put()),
      S_OK);
  ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.get()), &cookie), S_OK);
  BOOL on = 1;
  ASSERT_EQ(group.group.as<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr,
                                                          nullptr),
            S_OK);

  // A 1.0 server beside it, with an active group and its two connections.
  ASSERT_EQ(da_->SetVersion(1), S_OK);
  // Created while version 1 was set; the switch back to 2 concerns servers created later, so both
  // versions now exist together.
  ComPtr<IOPCServer> old = connect(kDaServerProgId);
  ASSERT_EQ(da_->SetVersion(2), S_OK);
  AddedGroup oldGroup = addGroup(old.get(), u"G", 1, {{u"Flow", 1, VT_R8}});
  ASSERT_EQ(oldGroup.itemsHr, S_OK);
  ASSERT_EQ(oldGroup.group.as<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr,
                                                             nullptr),
            S_OK);
  ComPtr<IDataObject> data = oldGroup.group.as<IDataObject>();
  FORMATETC dataFormat, writeFormat;
  dataFormat.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATDATA"));
  writeFormat.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATWRITECOMPLETE"));
  uint32_t dataConnection = 0, writeConnection = 0;
  // The two connections are kept apart by their numbers: the asynchronous refresh needs the one
  // for data, the asynchronous write the one for completions.
  ASSERT_EQ(data->DAdvise(&dataFormat, ADVF_PRIMEFIRST, sink.get(), &dataConnection), S_OK);
  ASSERT_EQ(data->DAdvise(&writeFormat, ADVF_PRIMEFIRST, sink.get(), &writeConnection), S_OK);

  ComPtr<IUnknown> events;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FakeAeServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, events.putVoid()),
      S_OK);
  ComPtr<IOPCEventServer> ae = events.as<IOPCEventServer>();
  DWORD revised1, revised2;
  ComPtr<IUnknown> subscription;
  ASSERT_EQ(ae->CreateEventSubscription(1, 0, 0, 0, IID_IUnknown, subscription.put(), &revised1, &revised2),
            S_OK);

  // Every call the client makes, each made once.
  OPCHANDLE handle = group.items[0];
  // An advise on the container's point of `events`, undone when it was made.
  auto adviseOnce = [&](IConnectionPointContainer* container, REFIID events) {
    ComPtr<IConnectionPoint> p;
    container->FindConnectionPoint(events, p.put());
    uint32_t c = 0;
    // The same cast serves the shutdown and the event point: Advise takes a general interface
    // pointer, and the point asks the object for the interface it needs.
    const HRESULT hr = p->Advise(static_cast<IOPCShutdown*>(sink.get()), &c);
    if (SUCCEEDED(hr)) p->Unadvise(c);
    return hr;
  };
  // Counts up, because the rows that add a group run many times against the same server, and each
  // needs a name not used before to get the same ordinary result.
  int names = 0;
  auto nextName = [&names] { return u"Other" + platform::fromUtf8(std::to_string(++names)); };
  auto freeing = [](HRESULT hr, void* a, void* b = nullptr) {
    CoTaskMemFree(a);
    CoTaskMemFree(b);
    return hr;
  };
  // The name is the key given to SetFailure. Some names, such as IClassFactory::CreateInstance,
  // exist for both kinds of server, so the flag decides which control is switched.
  struct Row {
    const char16_t* call;
    bool events;  // of the events server
    std::function<HRESULT()> make;
  };
  // A row's ordinary result need not be a success: removing group 12345 or unadvising an unknown
  // cookie fails anyway. That is enough, as the result is only compared with the one before the
  // switch, and such a call changes nothing.
  const Row rows[] = {
      {u"IClassFactory::CreateInstance", false,
       [] {
         ComPtr<IUnknown> object;
         return CoCreateInstance(CLSID_FakeDaServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                 object.putVoid());
       }},
      {u"IOPCServer::GetStatus", false,
       [&] {
         OPCSERVERSTATUS* s = nullptr;
         // A switched failure may leave the pointer null, so the vendor text is read only when a
         // status came back.
         const HRESULT hr = server->GetStatus(&s);
         return freeing(hr, s ? s->szVendorInfo : nullptr, s);
       }},
      {u"IOPCServer::AddGroup", false, [&] { return addGroup(server.get(), nextName().c_str(), 2, {}).hr; }},
      {u"IOPCServer::GetErrorString", false,
       [&] {
         char16_t* text = nullptr;
         return freeing(server->GetErrorString(E_FAIL, 0x800, &text), text);
       }},
      {u"IOPCServer::GetGroupByName", false,
       [&] {
         ComPtr<IUnknown> g;
         return server->GetGroupByName(u"G", IID_IUnknown, g.put());
       }},
      {u"IOPCServer::RemoveGroup", false, [&] { return server->RemoveGroup(12345, 0); }},
      {u"IConnectionPointContainer::FindConnectionPoint", false,
       [&] {
         ComPtr<IConnectionPoint> p;
         return server.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCShutdown, p.put());
       }},
      {u"IConnectionPoint(IOPCShutdown)::Advise", false,
       [&] { return adviseOnce(server.as<IConnectionPointContainer>().get(), IID_IOPCShutdown); }},
      {u"IConnectionPoint(IOPCDataCallback)::Unadvise", false, [&] { return point->Unadvise(cookie + 100); }},
      {u"IPersistFile::Load", false,
       [&] { return server.as<IPersistFile>()->Load(u"\\Flash\\setup.cfg", 0); }},
      {u"IOPCItemMgt::AddItems", false,
       [&] {
         // Two calls are made here, but only the answer of AddItems is returned; the AddGroup
         // before it is not switched in this row and has to succeed.
         return addGroup(server.get(), nextName().c_str(), 3, {{u"Flow", 9, VT_R8}}).itemsHr;
       }},
      {u"IOPCItemMgt::RemoveItems", false,
       [&] {
         HRESULT* e = nullptr;
         OPCHANDLE none = 777;
         return freeing(group.group.as<IOPCItemMgt>()->RemoveItems(1, &none, &e), e);
       }},
      {u"IOPCItemMgt::SetActiveState", false,
       [&] {
         HRESULT* e = nullptr;
         return freeing(group.group.as<IOPCItemMgt>()->SetActiveState(1, &handle, 1, &e), e);
       }},
      {u"IOPCGroupStateMgt::SetState", false,
       [&] {
         return group.group.as<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &on, nullptr, nullptr,
                                                              nullptr, nullptr);
       }},
      {u"IOPCSyncIO::Read", false,
       [&] {
         OPCITEMSTATE* s = nullptr;
         HRESULT* e = nullptr;
         const HRESULT hr = group.group.as<IOPCSyncIO>()->Read(OPC_DS_CACHE, 1, &handle, &s, &e);
         // The value can hold memory of its own and must be cleared before the array around it is
         // freed; after a switched failure there may be no array.
         if (s != nullptr) VariantClear(&s->vDataValue);
         return freeing(hr, s, e);
       }},
      {u"IOPCAsyncIO2::Write", false,
       [&] {
         HRESULT* e = nullptr;
         DWORD c;
         VARIANT v = variantOfR8(2);
         return freeing(group.group.as<IOPCAsyncIO2>()->Write(1, &handle, &v, 1, &c, &e), e);
       }},
      {u"IOPCAsyncIO2::Refresh2", false,
       [&] {
         DWORD c;
         return group.group.as<IOPCAsyncIO2>()->Refresh2(OPC_DS_CACHE, 1, &c);
       }},
      {u"IConnectionPoint(IOPCDataCallback)::Advise", false,
       [&] {
         uint32_t c = 0;
         const HRESULT hr = point->Advise(static_cast<IOPCDataCallback*>(sink.get()), &c);
         // Taken back at once, so that repeated calls leave the sink with just the connection made
         // above.
         if (SUCCEEDED(hr)) point->Unadvise(c);
         return hr;
       }},
      {u"IDataObject::DAdvise", false,
       [&] {
         uint32_t c = 0;
         const HRESULT hr = data->DAdvise(&dataFormat, 0, sink.get(), &c);
         if (SUCCEEDED(hr)) data->DUnadvise(c);
         return hr;
       }},
      {u"IDataObject::DUnadvise", false, [&] { return data->DUnadvise(dataConnection + 100); }},
      {u"IOPCAsyncIO::Refresh", false,
       [&] {
         DWORD tid;
         // Has to name the data connection; the one for write completions would be refused with
         // E_INVALIDARG even without a switch.
         return oldGroup.group.as<IOPCAsyncIO>()->Refresh(dataConnection, OPC_DS_DEVICE, &tid);
       }},
      {u"IOPCAsyncIO::Write", false,
       [&] {
         HRESULT* e = nullptr;
         DWORD tid;
         VARIANT v = variantOfR8(2);
         return freeing(
             oldGroup.group.as<IOPCAsyncIO>()->Write(writeConnection, 1, &oldGroup.items[0], &v, &tid, &e),
             e);
       }},
      {u"IClassFactory::CreateInstance", true,
       [] {
         ComPtr<IUnknown> object;
         return CoCreateInstance(CLSID_FakeAeServer, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                 object.putVoid());
       }},
      {u"IOPCEventServer::GetStatus", true,
       [&] {
         OPCEVENTSERVERSTATUS* s = nullptr;
         const HRESULT hr = ae->GetStatus(&s);
         return freeing(hr, s ? s->szVendorInfo : nullptr, s);
       }},
      {u"IOPCEventServer::CreateEventSubscription", true,
       [&] {
         ComPtr<IUnknown> s;
         DWORD a, b;
         return ae->CreateEventSubscription(1, 0, 0, 0, IID_IUnknown, s.put(), &a, &b);
       }},
      {u"IConnectionPointContainer::FindConnectionPoint", true,
       [&] {
         ComPtr<IConnectionPoint> p;
         return subscription.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCEventSink, p.put());
       }},
      {u"IConnectionPoint(IOPCEventSink)::Advise", true,
       [&] { return adviseOnce(subscription.as<IConnectionPointContainer>().get(), IID_IOPCEventSink); }},
      {u"IOPCEventSubscriptionMgt::Refresh", true,
       [&] { return subscription.as<IOPCEventSubscriptionMgt>()->Refresh(5); }},
  };
  // Each row adds 1 to this, so every row has a code of its own and a failure left over from an
  // earlier row cannot pass for the expected one.
  HRESULT failure = hresultOf(0x80041000u);
  for (const Row& row : rows) {
    SCOPED_TRACE(toUtf8(row.call));
    failure += 1;
    // The ordinary result, taken before anything is switched; the row must come back to it twice.
    const HRESULT unswitched = row.make();
    // A count of 2 fails the next two calls and then ends by itself, as the three calls below
    // show.
    ASSERT_EQ(row.events ? ae_->SetFailure(row.call, failure, 2) : da_->SetFailure(row.call, failure, 2),
              S_OK);
    EXPECT_EQ(row.make(), failure);
    EXPECT_EQ(row.make(), failure);
    EXPECT_EQ(row.make(), unswitched) << "after its two calls";
    ASSERT_EQ(row.events ? ae_->SetFailure(row.call, failure, 0) : da_->SetFailure(row.call, failure, 0),
              S_OK);
    // With a count of 0 the failure has no limit; three calls go beyond the two that were counted
    // before. Setting S_OK afterwards switches it off.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row.make(), failure) << "until switched off";
    ASSERT_EQ(row.events ? ae_->SetFailure(row.call, S_OK, 0) : da_->SetFailure(row.call, S_OK, 0), S_OK);
    EXPECT_EQ(row.make(), unswitched);
  }
  // A misspelt call name is refused, so a test cannot believe it switched a call that does not
  // exist.
  EXPECT_EQ(da_->SetFailure(u"IOPCServer::NoSuchCall", E_FAIL, 0), E_INVALIDARG);
  // GetStatus is the second row, so its code is 0x80041000 + 2. The mark at the end of the entry
  // tells a switched answer from a real one.
  EXPECT_NE(log(da_.get()).find("IOPCServer::GetStatus() = 0x80041002 (switched)\n"), std::string::npos);
}

// A client may repeat a write that was refused with the advise limit, which is correct only if the
// refused tries changed nothing. The test repeats a write until it is accepted, on a server of
// each version, and counts the completions.
TEST_F(FakeOpcServersTest, WritesRefusedWithTheAdviseLimitAreNotCarriedOut) {
  for (DWORD version : {2u, 1u}) {
    SCOPED_TRACE(version);
    // Sets the value back to 1.5, since the first round leaves 30 behind.
    ASSERT_EQ(setItem(item(u"Flow", variantOfR8(1.5))), S_OK);
    da_->SetVersion(version);
    ComPtr<IOPCServer> server = connect(kDaServerProgId);
    AddedGroup group = addGroup(server.get(), u"G", 1, {{u"Flow", 1, VT_R8}});
    ASSERT_EQ(group.itemsHr, S_OK);
    ComPtr<Sink> sink = ComPtr<Sink>::adopt(new Sink);
    uint32_t connection = 0;
    // Hides the different write calls of the two versions, so that the attempts below are the same
    // code for both.
    std::function<HRESULT(double)> write;
    if (version == 2) {
      ComPtr<IConnectionPoint> point;
      // This pointer ends with the block; the connection made through it remains, and the
      // completion counted at the end depends on it.
      group.group.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCDataCallback, point.put());
      ASSERT_EQ(point->Advise(static_cast<IOPCDataCallback*>(sink.get()), &connection), S_OK);
      // The interface is moved into the function and lives as long as it does; the group and the
      // connection number are referred to and are declared outside the branches.
      write = [&, async = group.group.as<IOPCAsyncIO2>()](double value) {
        HRESULT* e = nullptr;
        DWORD c;
        VARIANT v = variantOfR8(value);
        const HRESULT hr = async->Write(1, &group.items[0], &v, 7, &c, &e);
        CoTaskMemFree(e);
        return hr;
      };
      // Switched only now, after the setup, so that the two counted failures are used up by the
      // attempts and not by anything before them.
      da_->SetFailure(u"IOPCAsyncIO2::Write", CONNECT_E_ADVISELIMIT, 2);
    } else {
      FORMATETC format;
      format.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"OPCSTMFORMATWRITECOMPLETE"));
      ASSERT_EQ(group.group.as<IDataObject>()->DAdvise(&format, ADVF_PRIMEFIRST, sink.get(), &connection),
                S_OK);
      // Here a write names its connection, which must be the one for write completions that was
      // made just above.
      write = [&, async = group.group.as<IOPCAsyncIO>()](double value) {
        HRESULT* e = nullptr;
        DWORD tid;
        VARIANT v = variantOfR8(value);
        const HRESULT hr = async->Write(connection, 1, &group.items[0], &v, &tid, &e);
        CoTaskMemFree(e);
        return hr;
      };
      da_->SetFailure(u"IOPCAsyncIO::Write", CONNECT_E_ADVISELIMIT, 2);
    }
    VARIANT value;
    // Two attempts with different values: if either were carried out, the stored value would no
    // longer be 1.5.
    for (double attempt : {10.0, 20.0}) {
      EXPECT_EQ(write(attempt), CONNECT_E_ADVISELIMIT);
      da_->GetValue(u"Flow", &value);
      EXPECT_EQ(value.dblVal, 1.5) << "not written";
    }
    // The third call is past the two counted failures and goes through.
    EXPECT_EQ(write(30.0), S_OK);
    ASSERT_EQ(da_->Drain(5000), S_OK);
    da_->GetValue(u"Flow", &value);
    EXPECT_EQ(value.dblVal, 30.0);
    // A 2.0 completion is a line of the sink, a 1.0 one is a block. The 2.0 group was never
    // activated and the 1.0 sink has no data connection, so no data change is mixed into the
    // count.
    EXPECT_EQ(version == 2 ? sink->take().size() : sink->blockCount(), 1u) << "one completion";
  }
}

// Provokes each kind of block that a 1.0 group sends, saves the bytes to files, and has the Python
// decoder compare them with a description in JSON. The clock is simulated, so the stamps are exact
// as well.
TEST_F(FakeOpcServersTest, VersionOneStreamsFollowTheirLayoutsByteForByte) {
  platform::SimClock sim;  // wall clock 2024-01-01 00:00:00 UTC: the items' time stamps
  const ClockInstalled installed(control_.get(), &sim);
  ASSERT_EQ(da_->SetVersion(1), S_OK);
  ASSERT_EQ(setItem(item(u"Flow", variantOfR8(1.5))), S_OK);
  ASSERT_EQ(setItem(item(u"Count", variantOfI4(-7))), S_OK);
  // A letter outside ASCII makes a text length counted in bytes differ from one counted in
  // characters, and checks the encoding on the way.
  FakeItem name = item(u"Name", variantOfText(u"Pump \u00C4 1"), OPC_QUALITY_LOCAL_OVERRIDE);
  name.writeResult = OPC_E_BADRIGHTS;
  // setItem has freed the text that this item still points to, so unlike the item passed to the
  // control directly in an earlier test, it must not be cleared again.
  ASSERT_EQ(setItem(name), S_OK);
  ASSERT_EQ(setItem(item(u"Level", variantOfR8(2.25), OPC_QUALITY_COMM_FAILURE)), S_OK);
  ASSERT_EQ(setItem(item(u"Run", variantOfBool(true))), S_OK);

  ComPtr<IOPCServer> server = connect(kDaServerProgId);
  ASSERT_TRUE(server);
  // The requested types cover the widths 8, 4 and 2 bytes and a text. The last client handle has
  // its top bit set and must come out as 4294967280, not as a negative number.
  AddedGroup group = addGroup(server.get(), u"Device1", 7,
                              {{u"Flow", 1, VT_R8},
                               {u"Count", 2, VT_R8},
                               {u"Name", 3, VT_BSTR},
                               {u"Level", 4, VT_R4},
                               {u"Run", 0xFFFFFFF0u, VT_BOOL}});
  ASSERT_EQ(group.itemsHr, S_OK);
  ComPtr<IDataObject> data = group.group.as<IDataObject>();
  ComPtr<IOPCAsyncIO> async = group.group.as<IOPCAsyncIO>();
  ASSERT_TRUE(data && async);
  ComPtr<Sink> sink = ComPtr<Sink>::adopt(new Sink);
  const char16_t* formats[] = {u"OPCSTMFORMATDATA", u"OPCSTMFORMATDATATIME", u"OPCSTMFORMATWRITECOMPLETE"};
  // In the order of the names above: 0 is data without stamps, 1 data with stamps, 2 write
  // completions.
  uint32_t connections[3];
  for (int i = 0; i < 3; ++i) {
    FORMATETC format;
    format.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat(formats[i]));
    ASSERT_EQ(data->DAdvise(&format, ADVF_PRIMEFIRST, sink.get(), &connections[i]), S_OK);
  }
  FORMATETC other;
  other.cfFormat = static_cast<CLIPFORMAT>(RegisterClipboardFormat(u"Text"));
  uint32_t refused = 0;
  // A registered format that is not one of the three stream formats makes no connection.
  EXPECT_EQ(data->DAdvise(&other, 0, sink.get(), &refused), DV_E_FORMATETC);

  // The group becomes active; a value changes 1.5 s later; a refresh; a write.
  BOOL on = 1;
  // Activation sends all five items, once to each of the two data connections: the files numbered
  // 0.
  ASSERT_EQ(group.group.as<IOPCGroupStateMgt>()->SetState(nullptr, nullptr, &on, nullptr, nullptr, nullptr,
                                                          nullptr),
            S_OK);
  // 1.5 seconds, in nanoseconds. Items set from here on carry the stamp 00:00:01.5, the untouched
  // ones stay at 00:00:00.
  sim.advance(1500000000u);
  ASSERT_EQ(setValue(u"Flow", variantOfR8(2.75)), S_OK);
  DWORD refresh = 0;
  // Goes to the one connection it names, so there is a third block without stamps but none with
  // them. The number returned must appear in that block as its transaction.
  ASSERT_EQ(async->Refresh(connections[0], OPC_DS_DEVICE, &refresh), S_OK);
  EXPECT_EQ(async->Refresh(connections[2], OPC_DS_DEVICE, &refresh), E_INVALIDARG) << "not a data connection";
  OPCHANDLE handles[] = {group.items[0], group.items[2], 999};
  VARIANT values[] = {variantOfR8(3.5), variantOfText(u"B"), variantOfI4(0)};
  DWORD write = 0;
  HRESULT* errors = nullptr;
  // S_FALSE because of the handle 999, which belongs to no item. The completion therefore lists
  // two entries, the good write and the refused one.
  ASSERT_EQ(async->Write(connections[2], 3, handles, values, &write, &errors), S_FALSE);
  EXPECT_EQ(errors[2], OPC_E_INVALIDHANDLE);
  CoTaskMemFree(errors);
  for (VARIANT& v : values) VariantClear(&v);
  // Refused for its connection, so it does not matter that the values were cleared just above.
  EXPECT_EQ(async->Write(connections[0], 1, handles, values, &write, &errors), E_INVALIDARG)
      << "not a write connection";
  // Once this has returned, the blocks can be read below without the sink's mutex.
  ASSERT_EQ(da_->Drain(5000), S_OK);

  // What was caught, a file per block, in order per format.
  const fs::path folder = panel_.root() / "streams";
  fs::create_directories(folder);
  std::map<CLIPFORMAT, int> counts;
  // Registering a name again gives the same number, so the format of a block can be turned back
  // into its name.
  auto formatName = [&](CLIPFORMAT format) {
    for (const char16_t* name : formats)
      if (RegisterClipboardFormat(name) == format) return toUtf8(name);
    return std::string("other");
  };
  for (const Sink::Block& block : sink->blocks) {
    // The counter belongs to the format, so the numbers tell the order within one format: the
    // second data block without stamps is OPCSTMFORMATDATA-1.bin.
    const std::string name = formatName(block.format) + qztest::format("-%d.bin", counts[block.format]++);
    // The stream is a temporary: the file is written out and closed at the end of the statement,
    // before the checker starts.
    std::ofstream(folder / name, std::ios::binary) << block.bytes;
  }
  // What the layouts must give, from the items set above.
  const std::string all =
      R"({"client": 1, "quality": 192, "vt": 5, "value": 1.5, "stamp": "2024-01-01T00:00:00Z"},
      {"client": 2, "quality": 192, "vt": 5, "value": -7, "stamp": "2024-01-01T00:00:00Z"},
      {"client": 3, "quality": 216, "vt": 8, "value": "Pump \u00c4 1", "stamp": "2024-01-01T00:00:00Z"},
      {"client": 4, "quality": 24, "vt": 4, "value": 2.25, "stamp": "2024-01-01T00:00:00Z"},
      {"client": 4294967280, "quality": 192, "vt": 11, "value": true, "stamp": "2024-01-01T00:00:00Z"})";
  const std::string changed =
      R"({"client": 1, "quality": 192, "vt": 5, "value": 2.75, "stamp": "2024-01-01T00:00:01.5Z"})";
  // Replaces the first of the five items: the search finds the end of its object, and one
  // character further the rest begins with the comma. The result is the changed Flow followed by
  // the four unchanged items.
  const std::string refreshed = "[" + changed + all.substr(all.find("},") + 1) + "]";
  const std::string written =
      R"({"client": 1, "quality": 192, "vt": 5, "value": 3.5, "stamp": "2024-01-01T00:00:01.5Z"})";
  // The format's name is the part of the file name before the hyphen, so the two cannot disagree.
  auto block = [](const std::string& file, const std::string& items, DWORD tid) {
    const std::string format = file.substr(0, file.find('-'));
    return qztest::format(R"({"file": "%s", "format": "%s", "group": 7, "transaction": %u, "items": )",
                          file.c_str(), format.c_str(), tid) +
           items + "}";
  };
  // Activation, change, refresh, completion, then the change that the write caused. Only the
  // refresh and the completion have a transaction; the rest say 0. The error 3221487622 is
  // 0xC0040006 as an unsigned number.
  const std::string expect =
      "{\"blocks\": [" + block("OPCSTMFORMATDATA-0.bin", "[" + all + "]", 0) + ",\n" +
      block("OPCSTMFORMATDATATIME-0.bin", "[" + all + "]", 0) + ",\n" +
      block("OPCSTMFORMATDATA-1.bin", "[" + changed + "]", 0) + ",\n" +
      block("OPCSTMFORMATDATATIME-1.bin", "[" + changed + "]", 0) + ",\n" +
      block("OPCSTMFORMATDATA-2.bin", refreshed, refresh) + ",\n" +
      block("OPCSTMFORMATWRITECOMPLETE-0.bin",
            R"([{"client": 1, "error": 0}, {"client": 3, "error": 3221487622}])", write) +
      ",\n" + block("OPCSTMFORMATDATA-3.bin", "[" + written + "]", 0) + ",\n" +
      block("OPCSTMFORMATDATATIME-2.bin", "[" + written + "]", 0) + "]}\n";
  std::ofstream(folder / "expect.json") << expect;
  // The folder holds both the blocks and the expectation, so its path is all the checker needs. -B
  // keeps Python from writing bytecode files.
  const qztest::ProgramRun checked = qztest::runProgram(qztest::findProgram("python3").string(),
                                                        {"-B", FAKE_OPC_STREAM_CHECK, folder.string()});
  EXPECT_EQ(checked.code, 0) << checked.out << checked.err << "\nexpected:\n" << expect;

  // Callbacks of 1.0 come on the server's thread too.
  for (std::thread::id id : sink->threads()) EXPECT_NE(id, std::this_thread::get_id());
  for (uint32_t connection : connections) EXPECT_EQ(data->DUnadvise(connection), S_OK);
  // The loop above has already ended this connection, so its number must no longer be known.
  EXPECT_EQ(data->DUnadvise(connections[0]), OLE_E_NOCONNECTION);
}

// Reads the two alarm settings from the companion, changes one through the companion's own
// control, and checks that the plain server knows nothing of them. The two servers share their
// interfaces, so the class ids are compared as well.
TEST_F(FakeOpcServersTest, CompanionServesTheAlarmSettings) {
  // Read as the client reads them: added to an inactive group, read from the cache.
  auto read = [&](const char16_t* id, VARTYPE type) {
    // Each read connects afresh and lets everything go on return, so a value set between two reads
    // is seen by a new client.
    ComPtr<IOPCServer> server = connect(kCompanionProgId);
    // EXPECT and a return, because an ASSERT cannot be used in a function that returns a text.
    EXPECT_TRUE(server);
    if (!server) return std::string("no server");
    AddedGroup group = addGroup(server.get(), u"Probe", 1, {{id, OPCHANDLE(-1), type}});
    // Names the failed step with its code; the unknown item below gives "AddItems 0x00000001",
    // that is, S_FALSE.
    if (group.itemsHr != S_OK) return "AddItems " + hexOf(group.itemsHr);
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr =
        group.group.as<IOPCSyncIO>()->Read(OPC_DS_CACHE, 1, group.items.data(), &states, &errors);
    // The handle is printed signed, so that the -1 the item was added with can be recognised.
    const std::string got = hexOf(hr) + " " + shown(states[0].vDataValue) +
                            qztest::format(" q=%u client=%d", states[0].wQuality, int32_t(states[0].hClient));
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return got;
  };
  EXPECT_EQ(read(kAlarmLoggingEnabledItem, VT_BOOL), "0x00000000 BOOL -1 q=28 client=-1");
  EXPECT_EQ(read(kAlarmServerProgIdItem, VT_BSTR), "0x00000000 BSTR 'FakeOpc.AeServer.1' q=28 client=-1");
  ASSERT_EQ(setItem(item(kAlarmLoggingEnabledItem, variantOfBool(false)), companion_.get()), S_OK);
  // The value is the new one, but the quality stays 28 although the item was set as good: the
  // group is inactive, and this is what its cache answers.
  EXPECT_EQ(read(kAlarmLoggingEnabledItem, VT_BOOL), "0x00000000 BOOL 0 q=28 client=-1");
  EXPECT_EQ(read(u"#Other", VT_BOOL), "AddItems 0x00000001");
  // The plain server has neither.
  ComPtr<IOPCServer> plain = connect(kDaServerProgId);
  // The group itself is added; the one entry of its error list tells that the item is unknown.
  EXPECT_EQ(addGroup(plain.get(), u"Probe", 1, {{kAlarmLoggingEnabledItem, 1, VT_BOOL}}).errors,
            std::vector<HRESULT>{OPC_E_UNKNOWNITEMID});
  CLSID clsid{};
  EXPECT_EQ(plain.as<IPersist>()->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FakeDaServer);
  EXPECT_EQ(connect(kCompanionProgId).as<IPersist>()->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_FakeCompanionServer);
}

// Follows one condition and one simple event from the control to the sink. The condition is fired
// before anyone is advised and must be sent again by a refresh; the simple event comes straight
// through.
TEST_F(FakeOpcServersTest, EventsReachTheSubscriptionWithTheirStateBits) {
  ComPtr<IUnknown> object;
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(kAeServerProgId, &clsid), S_OK);
  ComPtr<IClassFactory> factory;
  // Gets the object through its class factory, in two steps, where the other tests use
  // CoCreateInstance.
  ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, factory.putVoid()),
            S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.putVoid()), S_OK);
  ComPtr<IOPCEventServer> server = object.as<IOPCEventServer>();
  ASSERT_TRUE(server);
  ComPtr<IUnknown> subscription;
  // Set to 9 so that the zeros checked below are known to come from the server.
  DWORD buffer = 9, size = 9;
  ASSERT_EQ(server->CreateEventSubscription(1, 0, 0, 0, IID_IOPCEventSubscriptionMgt, subscription.put(),
                                            &buffer, &size),
            S_OK);
  EXPECT_EQ(buffer + size, 0u);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(subscription.as<IConnectionPointContainer>()->FindConnectionPoint(IID_IOPCEventSink, point.put()),
            S_OK);
  ComPtr<Sink> sink = ComPtr<Sink>::adopt(new Sink);
  uint32_t cookie = 0;

  // Event type and severity are not set here: the type=4 and severity=500 expected below are the
  // defaults of FakeEvent.
  FakeEvent first;
  first.source = u"Tank1";
  first.message = u"Level high";
  first.conditionName = u"Level";
  first.subconditionName = u"HI";
  first.actorId = u"operator";
  // The three state bits together are the state=7 of the expected line, the two change bits the
  // change=3.
  first.newState = OPC_CONDITION_ENABLED | OPC_CONDITION_ACKED | OPC_CONDITION_ACTIVE;
  first.changeMask = OPC_CHANGE_ACTIVE_STATE | OPC_CHANGE_ACK_STATE;
  // A copy, so the actor and the change mask stay as they were; this is why the second line also
  // says change=3, though its state is 0. The cleared names appear as '.'.
  FakeEvent simple = first;
  simple.source = u"Pump2";
  simple.message = u"Started";
  simple.conditionName = u"";
  simple.subconditionName = u"";
  simple.eventType = OPC_SIMPLE_EVENT;
  simple.newState = 0;
  ASSERT_EQ(ae_->FireEvent(&first), S_OK);  // before the client advised: kept as the condition only
  ASSERT_EQ(ae_->Drain(5000), S_OK);
  EXPECT_TRUE(sink->take().empty());
  ASSERT_EQ(point->Advise(static_cast<IOPCEventSink*>(sink.get()), &cookie), S_OK);
  // Sends the stored condition again, marked refresh=1 and last=1. The simple event after it has 0
  // for both, which is how a client tells new events from repeated ones.
  ASSERT_EQ(subscription.as<IOPCEventSubscriptionMgt>()->Refresh(cookie), S_OK);
  ASSERT_EQ(ae_->FireEvent(&simple), S_OK);
  ASSERT_EQ(ae_->Drain(5000), S_OK);
  EXPECT_EQ(sink->take(), (std::vector<std::string>{"OnEvent subscription=0 refresh=1 last=1: 'Tank1' 'Level "
                                                    "high' 'Level.HI' by 'operator' state=7 change=3 "
                                                    "type=4 severity=500",
                                                    "OnEvent subscription=0 refresh=0 last=0: 'Pump2' "
                                                    "'Started' '.' by 'operator' state=0 change=3 type=1 "
                                                    "severity=500"}));
  for (std::thread::id id : sink->threads()) EXPECT_NE(id, std::this_thread::get_id());
  // No connection has the number 0, so there is nobody to send a refresh to.
  EXPECT_EQ(subscription.as<IOPCEventSubscriptionMgt>()->Refresh(0), E_INVALIDARG);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

// A client in a program of its own, which reaches the fakes only through its environment, as the
// HMI does: what the setup file set, and what it wrote.
QZ_CHILD_ROLE(fake_opc_setup_client) {
  // Each check below returns a number of its own, from 10 to 16, and success returns 0; the exit
  // code thus tells the parent which step failed.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto readOne = [](IOPCServer* server, const char16_t* id, VARTYPE type, OPCHANDLE* handle,
                    ComPtr<IUnknown>* group) {
    // Hands the group and the item's handle out as well, because the write further down needs
    // both. The group is passed on even when its item was refused.
    AddedGroup added = addGroup(server, u"G", 1, {{id, 1, type}});
    *group = added.group;
    if (added.itemsHr != S_OK) return std::string("not added");
    *handle = added.items[0];
    OPCITEMSTATE* states = nullptr;
    HRESULT* errors = nullptr;
    // Read from the device and not from the cache, so that the inactive group still gives the real
    // value and quality.
    if (FAILED(added.group.as<IOPCSyncIO>()->Read(OPC_DS_DEVICE, 1, handle, &states, &errors)))
      return std::string("not read");
    const std::string got = shown(states[0].vDataValue) + qztest::format("/%u", states[0].wQuality);
    VariantClear(&states[0].vDataValue);
    CoTaskMemFree(states);
    CoTaskMemFree(errors);
    return got;
  };
  ComPtr<IOPCServer> server = FakeOpcServersTest::connect(kDaServerProgId);
  if (!server) return 10;
  // A 1.0 server has no connection points. This also shows that the bad line with version 3 at the
  // end of the setup file did not undo version 1.
  if (server.as<IConnectionPointContainer>()) return 11;  // "version da 1"
  OPCHANDLE handle = 0;
  ComPtr<IUnknown> group;
  // The setup line for this item gives no quality, so 192 is the one taken when it is left out.
  if (readOne(server.get(), u"Tank Level", VT_R8, &handle, &group) != "R8 42.5/192") return 12;
  VARIANT value = variantOfR8(50);
  HRESULT* errors = nullptr;
  // The parent looks for this very write, with its value 50, in the call log.
  if (group.as<IOPCSyncIO>()->Write(1, &handle, &value, &errors) != S_OK) return 13;
  CoTaskMemFree(errors);
  ComPtr<IOPCServer> companion = FakeOpcServersTest::connect(kCompanionProgId);
  if (!companion) return 14;
  // The group pointer is used again, which lets the plain server's group go here.
  if (readOne(companion.get(), kAlarmLoggingEnabledItem, VT_BOOL, &handle, &group) != "BOOL 0/192") return 15;
  if (readOne(companion.get(), u"Mode", VT_BSTR, &handle, &group) != "not added")
    return 16;  // its line is bad
  // The pointers are let go by hand, because their destructors would run only after
  // CoUninitialize.
  group.reset();
  server.reset();
  companion.reset();
  CoUninitialize();
  return 0;
}

// Writes a setup file with good and bad lines, starts the client with both paths in its
// environment, and then reads the log it left. Good lines must take effect and bad ones must be
// skipped with a message that names their line.
TEST_F(FakeOpcServersTest, AnotherProgramSetsTheServersUpThroughItsEnvironment) {
  const fs::path setup = panel_.root() / "fake_opc_setup.txt", calls = panel_.root() / "fake_opc_calls.log";
  std::ofstream(setup) << "# the servers of the test\n"
                          "item\tda\tTank Level\tR8\t42.5\n"
                          "version\tda\t1\n"
                          "item\tcompanion\t#AlarmLoggingEnabled\tBOOL\tfalse\t192\n"
                          "item\tcompanion\tMode\tTEXT\tAuto\n"
                          "item\tda\tSpeed\tR8\tfast\n"
                          "item\tda\tLimit\tI4\t5\t70000\n"
                          "colour\tda\tred\n"
                          "version\tda\t3\n";
  // Set only around the start of the child, which takes a copy of the environment; programs
  // started later by this process do not inherit them.
  setenv("QZ_FAKE_OPC_SETUP", setup.c_str(), 1);
  setenv("QZ_FAKE_OPC_LOG", calls.c_str(), 1);
  qztest::Child child = qztest::spawnRole("fake_opc_setup_client");
  unsetenv("QZ_FAKE_OPC_SETUP");
  unsetenv("QZ_FAKE_OPC_LOG");
  // The value compared is the child's exit code. The log is read only after this, when the child
  // has finished writing it.
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << "the step that went wrong";
  const std::string log = qztest::readFile(calls);
  // The messages count lines from 1 and include the comment line, so the first bad line is number
  // 5.
  const std::string where = setup.string() + " line ";
  for (const std::string& line :
       {std::string("IOPCSyncIO::Write(count=1; 1=R8 50) = 0x00000000\n"),
        "setup: " + where + "5: the type \"TEXT\" is not R8, R4, I4, BOOL or BSTR; the line is left out\n",
        "setup: " + where + "6: the value \"fast\" is not a number; the line is left out\n",
        "setup: " + where +
            "7: the quality \"70000\" is not a number from 0 to 65535; the line is left out\n",
        "setup: " + where + "8: the command \"colour\" is not item, version or delay; the line is left out\n",
        "setup: " + where + "9: the version is 1 or 2; the line is left out\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
}

}  // namespace
}  // namespace fakeopc
