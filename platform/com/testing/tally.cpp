/*
 * Implements a late-bound test object from static tables: each row of the member table joins an
 * id, a name and parameter types to a lambda that casts the object pointer back and calls the
 * typed method. The same descriptors supply the dispatch interface and the type library, so calls
 * and type queries share one description. Putting the property also notifies the connected event
 * sinks. The descriptors hold each other's addresses, so they are defined from the members up to
 * the library.
 */
#include "platform/com/testing/tally.h"

#include <string_view>

#include "platform/com/errorinfo.h"

namespace comtest {
namespace {

class Tally final
    : public ComObject<Tally, StandardDispatch<Tally, ITally>, IConnectionPointContainer> {
 public:
  // Only declared here: the lambdas in its table call Tally's methods, so the table must follow
  // the complete class.
  static const InterfaceDesc kDispatch;
  static const TypeLibDesc& kTypeLib;

  HRESULT get_Value(int32_t* value) override {
    if (value == nullptr) return E_POINTER;
    *value = value_;
    return S_OK;
  }
  // Stores before firing, so a sink that reads Value back during Changed sees the new number.
  // Putting an equal value fires too.
  HRESULT put_Value(int32_t value) override {
    value_ = value;
    events_.fireTo<ITallyEvents>([value](ITallyEvents* sink) { sink->Changed(value); });
    return S_OK;
  }
  HRESULT Scale(double value, VARIANT factor, double* result) override {
    // Automation marks an omitted optional argument as VT_ERROR with DISP_E_PARAMNOTFOUND.
    // Scale(2.5) thus gives 25, while Scale(2.5, 3) converts the integer 3 to a double and gives
    // 7.5.
    const bool missing = factor.vt == VT_ERROR && factor.scode == DISP_E_PARAMNOTFOUND;
    VARIANT real;
    if (!missing && FAILED(VariantChangeType(&real, &factor, 0, VT_R8))) return DISP_E_TYPEMISMATCH;
    *result = value * (missing ? 10.0 : real.dblVal);
    return S_OK;
  }
  // Cuts at the first space only: "a b c" gives "a", "b c" and 2, while "abc" gives "abc", an
  // empty rest and 1.
  HRESULT Split(BSTR text, BSTR* first, BSTR* rest, int32_t* parts) override {
    const std::u16string_view all = bstrView(text);
    const size_t space = all.find(u' ');
    // The by-ref strings may hold earlier values, which would leak if overwritten. Callers must
    // therefore pass initialised BSTRs; a null one is fine.
    SysFreeString(*first);
    SysFreeString(*rest);
    *first = allocBstr(all.substr(0, space));
    *rest = allocBstr(space == std::u16string_view::npos ? u"" : all.substr(space + 1));
    *parts = space == std::u16string_view::npos ? 1 : 2;
    return S_OK;
  }
  HRESULT Fail() override { return failWith(E_INVALIDARG, u"Test.Tally", u"Nothing to fail at."); }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return enumConnectionPoints({&events_}, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return findConnectionPoint({&events_}, iid, point);
  }

 private:
  int32_t value_ = 5;
  EventSource events_{this, IID_ITallyEvents};
};

// A cast from void* adjusts nothing, so the pointer must have been a Tally* and not one of its
// base classes.
Tally* self(void* object) { return static_cast<Tally*>(object); }

const ParamDesc kValueParams[] = {{u"value", VT_I4}};
const ParamDesc kScaleParams[] = {{u"value", VT_R8}, {u"factor", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT}};
const ParamDesc kSplitParams[] = {{u"text", VT_BSTR},
                                  {u"first", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT},
                                  {u"rest", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FOPT}};
// The lambdas get arguments in declared order and read the union without checking vt, so the
// arguments must already have the declared types. The two Value rows share an id and differ by
// kind.
const MemberDesc kTallyMembers[] = {
    {DISPID_VALUE, u"Value", MemberKind::PropertyGet, nullptr, 0, VT_I4,
     [](void* o, VARIANT*, VARIANT* r) {
       // The method fills in only the number, so the variant's type has to be set here.
       r->vt = VT_I4;
       return self(o)->get_Value(&r->lVal);
     },
     u"property Value"},
    {DISPID_VALUE, u"Value", MemberKind::PropertyPut, kValueParams, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) { return self(o)->put_Value(a[0].lVal); }, u"property Value"},
    {1, u"Scale", MemberKind::Method, kScaleParams, 2, VT_R8,
     [](void* o, VARIANT* a, VARIANT* r) {
       r->vt = VT_R8;
       return self(o)->Scale(a[0].dblVal, a[1], &r->dblVal);
     },
     u"method Scale"},
    {2, u"Split", MemberKind::Method, kSplitParams, 3, VT_I4,
     [](void* o, VARIANT* a, VARIANT* r) {
       r->vt = VT_I4;
       return self(o)->Split(a[0].bstrVal, a[1].pbstrVal, a[2].pbstrVal, &r->lVal);
     },
     u"method Split"},
    {3, u"Fail", MemberKind::Method, nullptr, 0, VT_EMPTY, [](void* o, VARIANT*, VARIANT*) { return self(o)->Fail(); },
     u"method Fail"},
    {DISPID_NEWENUM, u"_NewEnum", MemberKind::PropertyGet, nullptr, 0, VT_UNKNOWN,
     [](void*, VARIANT*, VARIANT* r) {
       const VARIANT items[] = {variantOfI4(1), variantOfR8(2.5), variantOfBool(true)};
       r->vt = VT_UNKNOWN;
       return makeVariantEnumerator(items, 3, reinterpret_cast<IEnumVARIANT**>(&r->punkVal));
     },
     u"property _NewEnum"},
};

const ParamDesc kChangedParams[] = {{u"value", VT_I4}};
// No handler is needed, as the sinks implement Changed and this row only describes it.
const MemberDesc kEventMembers[] = {
    {1, u"Changed", MemberKind::Method, kChangedParams, 1, VT_EMPTY, nullptr, u"method Changed"},
};
const InterfaceDesc kEventsDesc{&IID_ITallyEvents, u"ITallyEvents", kEventMembers, std::size(kEventMembers), false,
                                u"ITallyEvents Interface", true};

}  // namespace

const InterfaceDesc Tally::kDispatch{&IID_ITally, u"ITally", kTallyMembers, std::size(kTallyMembers), true,
                                     u"ITally Interface"};

namespace {
// Both are defaults, but of different kinds: the first is called on Tally, the second is
// implemented by its sinks.
const ImplTypeDesc kTallyInterfaces[] = {{&Tally::kDispatch, IMPLTYPEFLAG_FDEFAULT},
                                         {&kEventsDesc, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
const CoClassDesc kTallyClasses[] = {{&CLSID_Tally, u"Tally", u"Tally Class", kTallyInterfaces, 2}};
// Positions here are type indexes: ITally 0, ITallyEvents 1; the class Tally follows as 2.
const InterfaceDesc* const kTallyTypes[] = {&Tally::kDispatch, &kEventsDesc};
}  // namespace

const TypeLibDesc kTallyTypeLib{&LIBID_Tally, u"TallyLib", u"Tally 1.0 Type Library", 1, 0, kTallyTypes,
                                std::size(kTallyTypes), kTallyClasses, std::size(kTallyClasses)};
const TypeLibDesc& Tally::kTypeLib = kTallyTypeLib;

// The local reference ends on return, so an unsupported `iid` leaves no object behind.
HRESULT createTally(REFIID iid, void** object) {
  ComPtr<Tally> tally = ComPtr<Tally>::adopt(new Tally);
  return tally->QueryInterface(iid, object);
}

}  // namespace comtest
