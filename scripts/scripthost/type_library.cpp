// The type library SCRIPTHOSTLib: the class ActiveScriptHost with the host's interface and the two site
// interfaces, described from the tables below (the members are described, not dispatched).
#include "scripts/scripthost/active_script_host.h"

namespace scripthost {
namespace {

// Static data built in layers: parameter lists feed member rows, the rows feed interface
// descriptors, and those, with the class entry, feed kScriptHostLib, the one object that reaches
// all the rest. The layers are joined by plain pointers, so a table has to stay in place as long
// as the library description is used. No code runs here; a change to an interface is a change to
// its rows and to the counts beside them.
const ParamDesc kInitializeParams[] = {{u"hParent", VT_UI8}, {u"dwScriptLanguage", VT_UI4}};
const ParamDesc kAddObjectParams[] = {{u"bstrObject", VT_BSTR}, {u"pIUnk", VT_UNKNOWN}};
const ParamDesc kSetErrorSourceParams[] = {{u"bstrErrorSource", VT_BSTR}};
// The rows stand in the order of the call's arguments, and their number is repeated by hand as the
// 4 in the RunScript row below.
const ParamDesc kRunScriptParams[] = {{u"bstrScriptBuf", VT_BSTR},
                                      {u"bDisplayError", VT_I4},
                                      {u"bstrScriptName", VT_BSTR},
                                      {u"dwFlags", VT_UI4}};
// The number after each parameter table is its length, written by hand: a fifth row in
// kRunScriptParams would stay invisible until its 4 became 5. A method without parameters has a
// null table and 0.
const MemberDesc kHostMembers[] = {
    {1, u"Initialize", MemberKind::Method, kInitializeParams, 2, VT_EMPTY, nullptr},
    {2, u"AddObject", MemberKind::Method, kAddObjectParams, 2, VT_EMPTY, nullptr},
    {3, u"SetErrorSource", MemberKind::Method, kSetErrorSourceParams, 1, VT_EMPTY, nullptr},
    {4, u"RunScript", MemberKind::Method, kRunScriptParams, 4, VT_EMPTY, nullptr},
    {5, u"Shutdown", MemberKind::Method, nullptr, 0, VT_EMPTY, nullptr},
};

// The site interfaces as the engine calls them (names and counts; texts as BSTR, addresses as VT_PTR).
const ParamDesc kLcidParams[] = {{u"plcid", VT_BYREF | VT_UI4, PARAMFLAG_FOUT}};
// In the Active Scripting contract dwReturnMask says which of the two out pointers the engine
// wants filled, so a call may use just one of them.
const ParamDesc kItemInfoParams[] = {{u"pstrName", VT_BSTR},
                                     {u"dwReturnMask", VT_UI4},
                                     {u"ppiunkItem", VT_BYREF | VT_UNKNOWN, PARAMFLAG_FOUT},
                                     {u"ppti", VT_PTR, PARAMFLAG_FOUT}};
const ParamDesc kVersionParams[] = {{u"pbstrVersion", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT}};
// Both are addresses of structures (a VARIANT and an EXCEPINFO); VT_PTR alone does not tell what
// they point to.
const ParamDesc kTerminateParams[] = {{u"pvarResult", VT_PTR}, {u"pexcepinfo", VT_PTR}};
// SCRIPTSTATE is an enumeration, described here as a 32-bit integer.
const ParamDesc kStateParams[] = {{u"ssScriptState", VT_I4}};
// The error object is described by its base interface IUnknown, not as IActiveScriptError.
const ParamDesc kErrorParams[] = {{u"pscripterror", VT_UNKNOWN}};
// The rows follow the order in which IActiveScriptSite declares its methods after those of
// IUnknown.
const MemberDesc kSiteMembers[] = {
    {1, u"GetLCID", MemberKind::Method, kLcidParams, 1, VT_EMPTY, nullptr},
    {2, u"GetItemInfo", MemberKind::Method, kItemInfoParams, 4, VT_EMPTY, nullptr},
    {3, u"GetDocVersionString", MemberKind::Method, kVersionParams, 1, VT_EMPTY, nullptr},
    {4, u"OnScriptTerminate", MemberKind::Method, kTerminateParams, 2, VT_EMPTY, nullptr},
    {5, u"OnStateChange", MemberKind::Method, kStateParams, 1, VT_EMPTY, nullptr},
    {6, u"OnScriptError", MemberKind::Method, kErrorParams, 1, VT_EMPTY, nullptr},
    {7, u"OnEnterScript", MemberKind::Method, nullptr, 0, VT_EMPTY, nullptr},
    {8, u"OnLeaveScript", MemberKind::Method, nullptr, 0, VT_EMPTY, nullptr},
};
const ParamDesc kWindowParams[] = {{u"phwnd", VT_PTR, PARAMFLAG_FOUT}};
const ParamDesc kModelessParams[] = {{u"fEnable", VT_I4}};
// Member numbers start again at 1, as they need to differ only within one interface.
const MemberDesc kSiteWindowMembers[] = {
    {1, u"GetWindow", MemberKind::Method, kWindowParams, 1, VT_EMPTY, nullptr},
    {2, u"EnableModeless", MemberKind::Method, kModelessParams, 1, VT_EMPTY, nullptr},
};

// The descriptors are defined further down, outside the unnamed namespace; only their addresses
// are needed here. The flag makes the host interface the default one of the class.
const ImplTypeDesc kHostImpl[] = {
    {&kHostDesc, IMPLTYPEFLAG_FDEFAULT}, {&kSiteDesc, 0}, {&kSiteWindowDesc, 0}};
// The closing 3 is the length of kHostImpl and must change with it.
const CoClassDesc kCoClasses[] = {
    {&scriptcomp::CLSID_ActiveScriptHost, u"ActiveScriptHost", u"ActiveScriptHost Class", kHostImpl, 3}};
const InterfaceDesc* const kTypes[] = {&kHostDesc, &kSiteDesc, &kSiteWindowDesc};

}  // namespace

// The member count comes from std::size, so a new row in kHostMembers is counted without a change
// here.
const InterfaceDesc kHostDesc{&scriptcomp::IID_IZXF_ActiveScriptHost,
                              u"IZXF_ActiveScriptHost",
                              kHostMembers,
                              std::size(kHostMembers),
                              false,
                              u"IActiveScriptHost Interface",
                              true};
const InterfaceDesc kSiteDesc{&IID_IActiveScriptSite,
                              u"IActiveScriptSite",
                              kSiteMembers,
                              std::size(kSiteMembers),
                              false,
                              nullptr,
                              true};
const InterfaceDesc kSiteWindowDesc{&IID_IActiveScriptSiteWindow,
                                    u"IActiveScriptSiteWindow",
                                    kSiteWindowMembers,
                                    std::size(kSiteWindowMembers),
                                    false,
                                    nullptr,
                                    true};
// The 1 and 0 agree with the "1.0" in the description text; keep the two in step.
const TypeLibDesc kScriptHostLib{&scriptcomp::LIBID_SCRIPTHOSTLib,
                                 u"SCRIPTHOSTLib",
                                 u"ScriptHost 1.0 Type Library",
                                 1,
                                 0,
                                 kTypes,
                                 std::size(kTypes),
                                 kCoClasses,
                                 std::size(kCoClasses)};

}  // namespace scripthost
