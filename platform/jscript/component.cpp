// The component library "jscript.dll": the JScript engine as a creatable class.
#include "platform/com/server.h"
#include "platform/jscript/jscript.h"

using namespace platform::com;

namespace {

HRESULT createEngine(REFIID iid, void** object) {
  ComPtr<platform::activescript::ScriptEngine> engine =
      ComPtr<platform::activescript::ScriptEngine>::adopt(platform::jscript::makeEngine());
  return engine->QueryInterface(iid, object);
}

const ComClass kClasses[] = {
    {platform::jscript::CLSID_JScript, u"JScript", u"JScript", u"JScript Language", u"Both", &createEngine},
};

}  // namespace

QZ_COM_SERVER(kClasses)
