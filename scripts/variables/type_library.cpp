// The type library PALLACTLib, over the interface descriptions of the library's objects.
#include "platform/com/typeinfo.h"
#include "scripts/variables/descriptions.h"
#include "scripts/variables/pallact.h"

namespace pallact {
namespace {

// Each class pairs its dual interface, flagged as the default, with a second interface that
// carries no flags. The tables stand before kClasses because its rows name them and count them
// with std::size.
const ImplTypeDesc kVariableInterfaces[] = {{&kDualPallactDesc, IMPLTYPEFLAG_FDEFAULT}, {&kPallactDesc, 0}};
const ImplTypeDesc kContainerInterfaces[] = {{&kDualContainerDesc, IMPLTYPEFLAG_FDEFAULT}, {&kContainerDesc, 0}};
const ImplTypeDesc kArrayInterfaces[] = {{&kDualArrayDesc, IMPLTYPEFLAG_FDEFAULT}, {&kArrayDesc, 0}};
const CoClassDesc kClasses[] = {
    {&scriptcomp::CLSID_Variable, u"Pallact", u"Pallact Class", kVariableInterfaces, std::size(kVariableInterfaces)},
    {&scriptcomp::CLSID_VariableContainer, u"VariableContainer", u"VariableContainer Class", kContainerInterfaces,
     std::size(kContainerInterfaces)},
    {&scriptcomp::CLSID_VariableArray, u"VariableArray", u"VariableArray Class", kArrayInterfaces,
     std::size(kArrayInterfaces)},
};
// This list is kept apart from the class tables: an interface added to a class above has to be
// added here as well to be counted in kTypeLib.
const InterfaceDesc* const kInterfaces[] = {&kDualPallactDesc,   &kPallactDesc,   &kDualContainerDesc,
                                            &kContainerDesc,     &kDualArrayDesc, &kArrayDesc};

}  // namespace

// Defined outside the unnamed namespace because variable.cpp binds Variable::kTypeLib to it.
const TypeLibDesc kTypeLib{&scriptcomp::LIBID_PALLACTLib, u"PALLACTLib", u"Pallact 1.0 Type Library", 1, 0,
                           kInterfaces, std::size(kInterfaces), kClasses, std::size(kClasses)};

}  // namespace pallact
