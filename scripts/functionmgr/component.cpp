// The component library "Orrisel": the script-function manager's class, and the host's window calls
// (which the manager hands on to every script-function library it loads).
#include "platform/com/server.h"
#include "scripts/functionmgr/function_mgr.h"

namespace {

const platform::com::ComClass kClasses[] = {
    {scriptcomp::CLSID_FunctionMgr, u"Vantor.FunctionMgr.1", u"Vantor.FunctionMgr", u"FunctionMgr Class", u"both",
     &orrisel::CreateFunctionMgr, &orrisel::FunctionMgr::kTypeLib},
};

}  // namespace

QZ_COM_SERVER(kClasses)

QZ_EXPORT_C void XJSetHostCalls(const scriptlib::ScriptHostCalls* calls) { orrisel::SetHostCalls(calls); }
