// The component library "OTXScriptHost.dll": the active script host as a creatable class, its type
// library, and the hand-over of the host's window calls (XJSetHostCalls).
#include "platform/com/server.h"
#include "scripts/scripthost/active_script_host.h"

namespace scripthost {
namespace {

HRESULT createHost(REFIID iid, void** object) {
  ComPtr<ActiveScriptHost> host = ComPtr<ActiveScriptHost>::adopt(new ActiveScriptHost);
  return host->QueryInterface(iid, object);
}

const ComClass kClasses[] = {{scriptcomp::CLSID_ActiveScriptHost, u"ZXF.OTXScriptHost.1",
                              u"ZXF.OTXScriptHost", u"ActiveScriptHost Class", u"both", &createHost,
                              &kScriptHostLib}};

}  // namespace

}  // namespace scripthost

QZ_COM_SERVER(scripthost::kClasses)

QZ_EXPORT_C void XJSetHostCalls(const scriptlib::ScriptHostCalls* calls) { scripthost::SetHostCalls(calls); }
