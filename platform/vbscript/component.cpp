// The component library "vbscript.dll": the VBScript engine as a creatable class.
#include "platform/com/server.h"
#include "platform/vbscript/vbscript.h"

using namespace platform::com;

namespace {

HRESULT createEngine(REFIID iid, void** object) {
  ComPtr<platform::activescript::ScriptEngine> engine =
      ComPtr<platform::activescript::ScriptEngine>::adopt(platform::vbscript::makeEngine());
  return engine->QueryInterface(iid, object);
}

const ComClass kClasses[] = {
    {platform::vbscript::CLSID_VBScript, u"VBScript", u"VBScript", u"VB Script Language", u"Both", &createEngine},
};

}  // namespace

QZ_COM_SERVER(kClasses)
