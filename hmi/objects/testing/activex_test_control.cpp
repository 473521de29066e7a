// The library "QzTestGauge.dll": the test control QzTest.Gauge (activex_test_control.h).
#include "hmi/objects/testing/activex_test_control.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "platform/com/server.h"
#include "platform/com/standard_dispatch.h"
#include "platform/com/typeinfo.h"
#include "platform/text/utf.h"

using namespace platform::com;

namespace {

// {5B3E9A20-7C41-4D0E-8F6A-2C9D1E0B4A11}
constexpr IID IID_IGauge{0x5B3E9A20, 0x7C41, 0x4D0E, {0x8F, 0x6A, 0x2C, 0x9D, 0x1E, 0x0B, 0x4A, 0x11}};
// {5B3E9A20-7C41-4D0E-8F6A-2C9D1E0B4A12}
constexpr IID IID_IGaugeAxis{0x5B3E9A20, 0x7C41, 0x4D0E, {0x8F, 0x6A, 0x2C, 0x9D, 0x1E, 0x0B, 0x4A, 0x12}};
// {5B3E9A20-7C41-4D0E-8F6A-2C9D1E0B4A21}
constexpr GUID LIBID_Gauge{0x5B3E9A20, 0x7C41, 0x4D0E, {0x8F, 0x6A, 0x2C, 0x9D, 0x1E, 0x0B, 0x4A, 0x21}};

// Declares no functions beyond those of IDispatch; the members a client sees come from the
// kGaugeMembers table.
class IGauge : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_IGauge;
  using Base = IDispatch;

 protected:
  // Protected and not virtual, so that nobody can delete the object through an interface pointer;
  // its life ends by Release.
  ~IGauge() = default;
};

class IGaugeAxis : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_IGaugeAxis;
  using Base = IDispatch;

 protected:
  ~IGaugeAxis() = default;
};

extern const TypeLibDesc kGaugeLib;

// The sub-object behind the gauge's Axis property. It counts its own references, so a client that
// holds one can keep it alive after the gauge is gone.
class Axis final : public ComObject<Axis, StandardDispatch<Axis, IGaugeAxis>> {
 public:
  static const InterfaceDesc kDispatch;
  static const TypeLibDesc& kTypeLib;
  double maximum = 100.0;
};

// Writes one argument for the log as kind and value. Only the exact types below are spelled out: a
// by-reference I4 has vt 0x4003 and comes out as "VT16387".
std::u16string ArgumentText(const VARIANT& v) {
  char text[64];
  switch (v.vt) {
    case VT_I4: std::snprintf(text, sizeof text, "I4:%d", v.lVal); break;
    case VT_R8: std::snprintf(text, sizeof text, "R8:%g", v.dblVal); break;
    case VT_BOOL: std::snprintf(text, sizeof text, "BOOL:%d", v.boolVal); break;
    // Returns directly, because a string of any length would not fit the 64-character buffer that
    // serves the numbers.
    case VT_BSTR: return u"BSTR:" + std::u16string(bstrView(v.bstrVal));
    default: std::snprintf(text, sizeof text, "VT%u", v.vt); break;
  }
  return platform::fromUtf8(text);
}

// The state lies in public fields because the handlers in kGaugeMembers, which are plain lambdas
// outside the class, read and write it.
class Gauge final : public ComObject<Gauge, StandardDispatch<Gauge, IGauge>> {
 public:
  static const InterfaceDesc kDispatch;
  static const TypeLibDesc& kTypeLib;

  Gauge() : axis(ComPtr<Axis>::adopt(new Axis)) {}
  // The gauge owns its caption string; the Caption put keeps to the same rule.
  ~Gauge() { SysFreeString(caption); }

  // Records the call, then leaves the work to the standard dispatch. Logging comes first, so a
  // call that the dispatch refuses is recorded too, with the argument types the caller sent.
  // Setting Value to 12 adds "1 4 I4:12;", where 4 is DISPATCH_PROPERTYPUT. Combine(1, "x", "y")
  // adds "6 1 BSTR:y BSTR:x I4:1;", since rgvarg holds positional arguments last first.
  HRESULT Invoke(DISPID member, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, UINT* argErr) override {
    // 10 is the DISPID of Log in kGaugeMembers and must change with it; otherwise reading the log
    // would alter it.
    if (member != 10) {
      log += platform::fromUtf8(std::to_string(member) + " " + std::to_string(flags));
      for (UINT i = 0; params != nullptr && i < params->cArgs; ++i) log += u" " + ArgumentText(params->rgvarg[i]);
      log += u";";
    }
    return StandardDispatch<Gauge, IGauge>::Invoke(member, iid, lcid, flags, params, result, excepInfo, argErr);
  }

  int32_t value = 5;
  double level = 2.5;
  BSTR caption = allocBstr(u"gauge");
  VARIANT_BOOL running = VARIANT_FALSE;
  ComPtr<Axis> axis;
  // Grows with each recorded call and is not cleared during the gauge's life.
  std::u16string log;
};

// A cast from void* adjusts no address, so `o` must be the address of the Gauge object itself, not
// of one of its bases.
Gauge* gauge(void* o) { return static_cast<Gauge*>(o); }

// These tables state the type of each parameter. The handlers read the matching VARIANT field
// without checking vt, so a type changed here must be changed in the handler as well.
const ParamDesc kI4Put[] = {{u"value", VT_I4}};
const ParamDesc kR8Put[] = {{u"value", VT_R8}};
const ParamDesc kBstrPut[] = {{u"value", VT_BSTR}};
const ParamDesc kBoolPut[] = {{u"value", VT_BOOL}};
// Listed in declaration order, which is also how the handler indexes them: a[0] is the I4, a[1]
// and a[2] are the strings. That is the reverse of rgvarg.
const ParamDesc kCombineParams[] = {{u"a", VT_I4}, {u"b", VT_BSTR}, {u"c", VT_BSTR}};
const ParamDesc kFlagParams[] = {{u"on", VT_BOOL}};
// The handler of Wide ignores the values and answers a fixed 21; the count in its table row must
// equal the length of this list.
const ParamDesc kWideParams[] = {
    {u"p1", VT_VARIANT},  {u"p2", VT_VARIANT},  {u"p3", VT_VARIANT},  {u"p4", VT_VARIANT},  {u"p5", VT_VARIANT},
    {u"p6", VT_VARIANT},  {u"p7", VT_VARIANT},  {u"p8", VT_VARIANT},  {u"p9", VT_VARIANT},  {u"p10", VT_VARIANT},
    {u"p11", VT_VARIANT}, {u"p12", VT_VARIANT}, {u"p13", VT_VARIANT}, {u"p14", VT_VARIANT}, {u"p15", VT_VARIANT},
    {u"p16", VT_VARIANT}, {u"p17", VT_VARIANT}, {u"p18", VT_VARIANT}, {u"p19", VT_VARIANT}, {u"p20", VT_VARIANT},
    {u"p21", VT_VARIANT}};

// Puts a newly allocated string into the result; the receiver of the VARIANT owns it and frees it.
HRESULT Text(VARIANT* r, std::u16string_view text) {
  r->vt = VT_BSTR;
  r->bstrVal = allocBstr(text);
  return S_OK;
}

// One row per DISPID and kind of call: a property that can be set has two rows with the same
// number and name, told apart by MemberKind. Put rows declare VT_EMPTY and leave the result
// untouched.
const MemberDesc kGaugeMembers[] = {
    {1, u"Value", MemberKind::PropertyGet, nullptr, 0, VT_I4,
     [](void* o, VARIANT*, VARIANT* r) {
       *r = variantOfI4(gauge(o)->value);
       return S_OK;
     }},
    {1, u"Value", MemberKind::PropertyPut, kI4Put, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) {
       gauge(o)->value = a[0].lVal;
       return S_OK;
     }},
    {2, u"Level", MemberKind::PropertyGet, nullptr, 0, VT_R8,
     [](void* o, VARIANT*, VARIANT* r) {
       *r = variantOfR8(gauge(o)->level);
       return S_OK;
     }},
    {2, u"Level", MemberKind::PropertyPut, kR8Put, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) {
       gauge(o)->level = a[0].dblVal;
       return S_OK;
     }},
    {3, u"Caption", MemberKind::PropertyGet, nullptr, 0, VT_BSTR,
     [](void* o, VARIANT*, VARIANT* r) { return Text(r, bstrView(gauge(o)->caption)); }},
    {3, u"Caption", MemberKind::PropertyPut, kBstrPut, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) {
       // The old string is freed before the pointer is overwritten, or each put would leak it. The
       // gauge stores a string of its own, so the argument stays with the caller.
       SysFreeString(gauge(o)->caption);
       gauge(o)->caption = allocBstr(bstrView(a[0].bstrVal));
       return S_OK;
     }},
    {4, u"Running", MemberKind::PropertyGet, nullptr, 0, VT_BOOL,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_BOOL;
       r->boolVal = gauge(o)->running;
       return S_OK;
     }},
    {4, u"Running", MemberKind::PropertyPut, kBoolPut, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) {
       gauge(o)->running = a[0].boolVal;
       return S_OK;
     }},
    {5, u"Axis", MemberKind::PropertyGet, nullptr, 0, VT_DISPATCH,
     [](void* o, VARIANT*, VARIANT* r) {
       r->vt = VT_DISPATCH;
       // QueryInterface adds a reference that passes to the caller, who must release it. Each get
       // answers the same Axis object, so a Maximum set through one pointer shows through the
       // others.
       return gauge(o)->axis->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&r->pdispVal));
     }},
    {6, u"Combine", MemberKind::Method, kCombineParams, 3, VT_BSTR,
     [](void*, VARIANT* a, VARIANT* r) {
       // With 7, "x" and "y" the answer is "7|x|y".
       return Text(r, platform::fromUtf8(std::to_string(a[0].lVal)) + u"|" + std::u16string(bstrView(a[1].bstrVal)) +
                          u"|" + std::u16string(bstrView(a[2].bstrVal)));
     }},
    {7, u"Wide", MemberKind::Method, kWideParams, 21, VT_I4,
     [](void*, VARIANT*, VARIANT* r) {
       *r = variantOfI4(21);
       return S_OK;
     }},
    {8, u"Flag", MemberKind::Method, kFlagParams, 1, VT_BOOL,
     [](void*, VARIANT* a, VARIANT* r) {
       r->vt = VT_BOOL;
       // Passed back as it came, so VARIANT_TRUE returns as -1, not 1.
       r->boolVal = a[0].boolVal;
       return S_OK;
     }},
    {9, u"LiveObjects", MemberKind::PropertyGet, nullptr, 0, VT_I4,
     [](void*, VARIANT*, VARIANT* r) {
       *r = variantOfI4(static_cast<int32_t>(liveObjectCount()));
       return S_OK;
     }},
    {10, u"Log", MemberKind::PropertyGet, nullptr, 0, VT_BSTR,
     [](void* o, VARIANT*, VARIANT* r) { return Text(r, gauge(o)->log); }},
};

// The same rule as for gauge(): `o` must be the address of the Axis object itself.
Axis* axisOf(void* o) { return static_cast<Axis*>(o); }

const MemberDesc kAxisMembers[] = {
    {1, u"Maximum", MemberKind::PropertyGet, nullptr, 0, VT_R8,
     [](void* o, VARIANT*, VARIANT* r) {
       *r = variantOfR8(axisOf(o)->maximum);
       return S_OK;
     }},
    {1, u"Maximum", MemberKind::PropertyPut, kR8Put, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) {
       axisOf(o)->maximum = a[0].dblVal;
       return S_OK;
     }},
    {2, u"Minimum", MemberKind::PropertyGet, nullptr, 0, VT_R8,
     [](void*, VARIANT*, VARIANT* r) {
       *r = variantOfR8(0.0);
       return S_OK;
     }},
};

}  // namespace

// The descriptors come after the member tables because they take the tables' lengths, and the
// tables' handlers in turn need the complete classes.
const InterfaceDesc Gauge::kDispatch{&IID_IGauge, u"IGauge", kGaugeMembers, std::size(kGaugeMembers), true};
const InterfaceDesc Axis::kDispatch{&IID_IGaugeAxis, u"IGaugeAxis", kAxisMembers, std::size(kAxisMembers), true};

namespace {
// The default flag makes IGauge the interface a client gets when it asks for the class without
// naming one.
const ImplTypeDesc kGaugeInterfaces[] = {{&Gauge::kDispatch, IMPLTYPEFLAG_FDEFAULT}};
const CoClassDesc kGaugeClasses[] = {{&gaugetest::CLSID_Gauge, u"Gauge", u"Gauge Class", kGaugeInterfaces, 1}};
// Axis is described as an interface but has no class entry: clients reach it through the gauge,
// not by creating it.
const InterfaceDesc* const kGaugeTypes[] = {&Gauge::kDispatch, &Axis::kDispatch};
}  // namespace

namespace {
const TypeLibDesc kGaugeLib{&LIBID_Gauge, u"GaugeLib", u"Gauge 1.0 Type Library", 1, 0, kGaugeTypes,
                            std::size(kGaugeTypes), kGaugeClasses, std::size(kGaugeClasses)};
}  // namespace
const TypeLibDesc& Gauge::kTypeLib = kGaugeLib;
const TypeLibDesc& Axis::kTypeLib = kGaugeLib;

namespace {

// The local pointer drops its reference on return, so the gauge lives on only through the one
// QueryInterface gave the caller. For an interface it does not support, the gauge is destroyed
// here and the error is returned.
HRESULT createGauge(REFIID iid, void** object) {
  ComPtr<Gauge> made = ComPtr<Gauge>::adopt(new Gauge);
  return made->QueryInterface(iid, object);
}

const ComClass kClasses[] = {
    {gaugetest::CLSID_Gauge, gaugetest::kGaugeProgId, u"QzTest.Gauge", u"Test gauge control", u"Both", &createGauge,
     &kGaugeLib},
};

}  // namespace

QZ_COM_SERVER(kClasses)
