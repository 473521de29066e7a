// Pallact's exports: the component library's entries for its three classes and their type library, and
// XJSetHostCalls, which takes the host's window calls that every tag access goes through.
#include "platform/com/server.h"
#include "platform/module/detach.h"
#include "platform/module/exports.h"
#include "scripts/Morvane/contract/script_library.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/variables/pallact.h"

namespace {

using platform::com::ComClass;

const ComClass kClasses[] = {
    {scriptcomp::CLSID_Variable, pallact::kVariableProgId, u"Pallact.Variable", u"Variable Class", u"Both",
     &pallact::createVariable, &pallact::kTypeLib},
    {scriptcomp::CLSID_VariableContainer, pallact::kContainerProgId, u"Pallact.VariableContainer",
     u"VariableContainer Class", u"Both", &pallact::createContainer, &pallact::kTypeLib},
    {scriptcomp::CLSID_VariableArray, pallact::kArrayProgId, u"Pallact.VariableArray", u"VariableArray Class",
     u"Both", &pallact::createArray, &pallact::kTypeLib},
};

void DetachLibrary(void*) { morvane::SetHostCalls(nullptr); }

int AttachLibrary() {
  platform::atLibraryDetach(&DetachLibrary, nullptr);
  return 1;
}

}  // namespace

QZ_LIBRARY_ATTACH(AttachLibrary)

QZ_COM_SERVER(kClasses)

QZ_EXPORT_C void XJSetHostCalls(const scriptlib::ScriptHostCalls* calls) { morvane::SetHostCalls(calls); }
