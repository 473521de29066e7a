// The component library "FakeOpcServers.dll": the fake Data Access servers (plain and companion),
// the fake Alarms and Events server and their control, served through the standard entries.
#include "platform/com/server.h"
#include "platform/com/testing/fake_opc_core.h"

using namespace platform::com;

namespace fakeopc {
namespace {

// The entry point for tests: it hands out the controls of the single servers and holds no state,
// so separate instances act on the same fakes.
class Control final : public ComObject<Control, IFakeOpcControl> {
 public:
  HRESULT DataAccess(BOOL companion, IFakeDaControl** control) override {
    return detail::daControl(companion != 0, control);
  }
  HRESULT AlarmsAndEvents(IFakeAeControl** control) override { return detail::aeControl(control); }
  // Replaces the clock for the whole component, including the one GetStatus measures a server's
  // age with, so a test can pass a running delay without waiting.
  HRESULT SetClock(platform::Clock* clock) override {
    platform::setClock(clock);
    return S_OK;
  }
  HRESULT LiveObjects(int64_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = liveObjectCount();
    return S_OK;
  }
};

HRESULT createControl(REFIID iid, void** object) {
  ComPtr<Control> control = ComPtr<Control>::adopt(new Control);
  return control->QueryInterface(iid, object);
}

// The class table takes creators without a flag, so these two fix the companion choice.
HRESULT createDa(REFIID iid, void** object) { return detail::createDaServer(false, iid, object); }
HRESULT createCompanion(REFIID iid, void** object) { return detail::createDaServer(true, iid, object); }

// Each row ties a class ID to the function that creates its object. The table is local to this
// file, so QZ_COM_SERVER has to stay here as well.
const ComClass kClasses[] = {
    {CLSID_FakeDaServer, kDaServerProgId, u"FakeOpc.DaServer", u"Fake OPC Data Access server", u"Free",
     &createDa},
    {CLSID_FakeCompanionServer, kCompanionProgId, nullptr, u"Fake companion OPC server", u"Free",
     &createCompanion},
    {CLSID_FakeAeServer, kAeServerProgId, u"FakeOpc.AeServer", u"Fake OPC Alarms and Events server", u"Free",
     &detail::createAeServer},
    {CLSID_FakeOpcControl, kControlProgId, nullptr, u"Control of the fake OPC servers", u"Free",
     &createControl},
};

}  // namespace
}  // namespace fakeopc

QZ_COM_SERVER(fakeopc::kClasses)
