/*
 * Compares type information built from static interface tables with literal expectations. The
 * helpers flatten each description into a line of text or a small struct and give its memory back
 * before they return, so the tests compare plain values. The fixture takes the type information
 * from a Tally object's IDispatch, and its tests go on from there to the vtable form, the
 * containing library, the class and the event interface. The last test does the same for an object
 * with no library and checks that no counted object stays alive.
 */
#include "platform/com/typeinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/testing/tally_fixture.h"
#include "platform/text/utf.h"

namespace platform::com {
namespace {

std::string text(BSTR b) { return b != nullptr ? toUtf8(bstrView(b)) : "(null)"; }

// Recurses through lptdesc, so a VT_PTR to a VT_BSTR reads "PTR BSTR". Only VT_PTR and
// VT_SAFEARRAY may follow that pointer: for VT_USERDEFINED the same union holds hreftype, so it
// falls to the default and prints "vt29".
std::string typeText(const TYPEDESC& t) {
  switch (t.vt) {
    case VT_PTR: return "PTR " + typeText(*t.lptdesc);
    case VT_SAFEARRAY: return "SAFEARRAY " + typeText(*t.lptdesc);
    case VT_I4: return "I4";
    case VT_R8: return "R8";
    case VT_BSTR: return "BSTR";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "UNKNOWN";
    case VT_VOID: return "VOID";
    case VT_HRESULT: return "HRESULT";
    default: return "vt" + std::to_string(t.vt);
  }
}

// A function as one line: name, memid, kind, parameters (type, name where GetNames gives one,
// flags), result type, and in the vtable form its slot.
std::string functionText(ITypeInfo* info, UINT index) {
  FUNCDESC* f = nullptr;
  if (info->GetFuncDesc(index, &f) != S_OK) return "no function";
  // Room for the member's name and seven parameter names; the longest row here, Split, needs four.
  BSTR names[8];
  UINT count = 0;
  info->GetNames(f->memid, names, 8, &count);
  // Indexed by INVOKEKIND, whose values are the single bits 1, 2, 4 and 8; the empty strings fill
  // the gaps between them.
  static const char* const kKinds[] = {"", "func", "get", "", "put", "", "", "", "putref"};
  std::string line = (count > 0 ? text(names[0]) : "?") + " " + std::to_string(f->memid) + " " + kKinds[f->invkind] + " (";
  for (int p = 0; p < f->cParams; ++p) {
    const ELEMDESC& e = f->lprgelemdescParam[p];
    line += (p > 0 ? ", " : "") + typeText(e.tdesc);
    // names[0] is the member, so parameter p has names[p + 1]. In Split's vtable form count is 4
    // while cParams is 4 too, so the appended retval parameter (p = 3) fails 4 < 4 and prints
    // without a name.
    if (static_cast<UINT>(p + 1) < count) line += " " + text(names[p + 1]);
    const uint16_t flags = e.paramdesc.wParamFlags;
    if (flags & PARAMFLAG_FOUT) line += " out";
    if (flags & PARAMFLAG_FOPT) line += " opt";
    if (flags & PARAMFLAG_FRETVAL) line += " retval";
  }
  line += ") -> " + typeText(f->elemdescFunc.tdesc);
  // oVft is a byte offset; dividing by the pointer size gives a slot number that reads the same on
  // 32-bit and 64-bit builds.
  if (f->funckind == FUNC_PUREVIRTUAL) line += " @" + std::to_string(f->oVft / static_cast<int>(sizeof(void*)));
  else if (f->funckind != FUNC_DISPATCH) line += " funckind " + std::to_string(f->funckind);
  // The BSTRs belong to the caller, and only the first count entries were filled; the rest of the
  // array is uninitialised.
  for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
  info->ReleaseFuncDesc(f);
  return line;
}

// A copy by value of the fields the tests compare, so it stays usable after the TYPEATTR has been
// released.
struct Attributes {
  GUID guid;
  TYPEKIND kind;
  WORD functions, implTypes, flags;
};
Attributes attributesOf(ITypeInfo* info) {
  TYPEATTR* a = nullptr;
  EXPECT_EQ(info->GetTypeAttr(&a), S_OK);
  const Attributes out{a->guid, a->typekind, a->cFuncs, a->cImplTypes, a->wTypeFlags};
  info->ReleaseTypeAttr(a);
  return out;
}

// Without a memid this asks for the type itself. The result reads "name: help", with "(null)" for
// a text that is absent.
std::string nameOf(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
  BSTR name = nullptr, doc = nullptr;
  if (FAILED(info->GetDocumentation(memid, &name, &doc, nullptr, nullptr))) return "not found";
  const std::string out = text(name) + ": " + text(doc);
  SysFreeString(name);
  SysFreeString(doc);
  return out;
}

// The Tally's type information, as its IDispatch gives it.
class TypeInfoTest : public comtest::TallyTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tally_);
    UINT count = 0;
    ASSERT_EQ(tally_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(tally_->GetTypeInfo(0, 1024, info_.put()), S_OK);
  }
  // Drops the reference before the base fixture tears down; left to the member's destructor, it
  // would go only after TearDown had finished.
  void TearDown() override {
    info_.reset();
    TallyTest::TearDown();
  }
  ComPtr<ITypeInfo> info_;
};

// Fetches both forms of ITally and compares them member by member, so the same index must mean the
// same member in each.
TEST_F(TypeInfoTest, BothFormsOfADualInterfaceDescribeEveryMember) {
  const Attributes dispatch = attributesOf(info_.get());
  EXPECT_EQ(dispatch.guid, comtest::IID_ITally);
  EXPECT_EQ(dispatch.kind, TKIND_DISPATCH);
  EXPECT_EQ(dispatch.flags, TYPEFLAG_FDISPATCHABLE | TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
  EXPECT_EQ(dispatch.implTypes, 0);
  // The vtable form, as a caller finds it: the reference of implemented type -1.
  HREFTYPE ref = 0;
  ASSERT_EQ(info_->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
  ComPtr<ITypeInfo> vtable;
  ASSERT_EQ(info_->GetRefTypeInfo(ref, vtable.put()), S_OK);
  const Attributes attrs = attributesOf(vtable.get());
  EXPECT_EQ(attrs.guid, comtest::IID_ITally);
  EXPECT_EQ(attrs.kind, TKIND_INTERFACE);
  EXPECT_EQ(attrs.functions, dispatch.functions);
  // The link runs one way: the vtable form has no further form behind it.
  EXPECT_EQ(vtable->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);

  struct Row {
    const char* dispatch;
    const char* vtable;
  };
  // A result moves from the function's type to a last out parameter: Scale returns R8 in the
  // dispatch form, and HRESULT with an added PTR R8 in the other. Members without a result gain no
  // parameter. Slots start at 7 because IUnknown's three functions and IDispatch's four come
  // first, and the get and the put of Value take one each.
  const Row rows[] = {
      {"Value 0 get () -> I4", "Value 0 get (PTR I4 out retval) -> HRESULT @7"},
      {"Value 0 put (I4) -> VOID", "Value 0 put (I4) -> HRESULT @8"},
      {"Scale 1 func (R8 value, VARIANT factor opt) -> R8",
       "Scale 1 func (R8 value, VARIANT factor opt, PTR R8 out retval) -> HRESULT @9"},
      {"Split 2 func (BSTR text, PTR BSTR first out, PTR BSTR rest out opt) -> I4",
       "Split 2 func (BSTR text, PTR BSTR first out, PTR BSTR rest out opt, PTR I4 out retval) -> HRESULT @10"},
      {"Fail 3 func () -> VOID", "Fail 3 func () -> HRESULT @11"},
      {"_NewEnum -4 get () -> UNKNOWN", "_NewEnum -4 get (PTR UNKNOWN out retval) -> HRESULT @12"},
  };
  // Must stop the test on a mismatch, since the loop uses the row count to index both
  // descriptions.
  ASSERT_EQ(dispatch.functions, std::size(rows));
  for (UINT i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(functionText(info_.get(), i), rows[i].dispatch);
    EXPECT_EQ(functionText(vtable.get(), i), rows[i].vtable);
  }
  // Starts as a non-null dummy, so the null check below proves that the failing call wrote to it.
  // Index 6 is the first one past the six rows.
  FUNCDESC* f = reinterpret_cast<FUNCDESC*>(1);
  EXPECT_EQ(info_->GetFuncDesc(6, &f), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(f, nullptr);
  // No type has variables, so even index 0 is past the end, and that answer is expected although
  // the out pointer is null.
  EXPECT_EQ(info_->GetVarDesc(0, nullptr), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeInfoTest, NamesDocumentationAndCallsThroughTheTypeInformation) {
  EXPECT_EQ(nameOf(info_.get()), "ITally: ITally Interface");
  EXPECT_EQ(nameOf(info_.get(), 2), "Split: method Split");
  EXPECT_EQ(nameOf(info_.get(), 77), "not found");
  BSTR names[2];
  UINT count = 0;
  // Split has four names, itself and three parameters; with room for two, the call gives the
  // member and its first parameter.
  ASSERT_EQ(info_->GetNames(2, names, 2, &count), S_OK);  // only as many as there is room for
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(text(names[1]), "text");
  for (BSTR n : names) SysFreeString(n);
  EXPECT_EQ(info_->GetNames(77, names, 2, &count), TYPE_E_ELEMENTNOTFOUND);

  // The first name is a member, the others are parameters of it. Scale has id 1, and factor gets
  // its position counted from 0, which is also 1. Both are spelt in another case on purpose.
  const char16_t* wanted[] = {u"scale", u"FACTOR"};
  MEMBERID ids[2];
  ASSERT_EQ(info_->GetIDsOfNames(wanted, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1);

  // Invoke on the type information reaches the object: Scale(2, 3), arguments reversed.
  VARIANT args[] = {variantOfI4(3), variantOfI4(2)};
  // Two arguments, none named. The last parameter comes first, so args[0] = 3 is factor and
  // args[1] = 2 is value, and Scale gives 2 * 3 = 6.0.
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT result;
  // Invoke takes the instance as void*, so the compiler cannot adjust the pointer; it has to be
  // converted to the described interface beforehand.
  ComPtr<comtest::ITally> typed = tally_.as<comtest::ITally>();
  ASSERT_EQ(info_->Invoke(typed.get(), 1, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_R8);
  EXPECT_EQ(result.dblVal, 6.0);
  EXPECT_EQ(info_->Invoke(nullptr, 1, DISPATCH_METHOD, &params, &result, nullptr, nullptr), E_INVALIDARG);
  // punkVal serves only as an out slot here; an interface, unlike a class, cannot be instantiated.
  EXPECT_EQ(info_->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&result.punkVal)),
            TYPE_E_WRONGTYPEKIND);

  ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
  // The object reported a count of one, so 0 is the only valid index.
  EXPECT_EQ(tally_->GetTypeInfo(1, 0, &none), DISP_E_BADINDEX);
  EXPECT_EQ(none, nullptr);
}

// Goes from the interface up to its library, then down again by index, by GUID, by reference and
// by name.
TEST_F(TypeInfoTest, TheLibraryListsInterfacesAndTheClassWithItsSources) {
  ComPtr<ITypeLib> lib;
  // Any value but the expected 0 would do: it shows that the call really wrote the index.
  UINT index = 99;
  ASSERT_EQ(info_->GetContainingTypeLib(lib.put(), &index), S_OK);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(lib->GetTypeInfoCount(), 3u);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, comtest::LIBID_Tally);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(text(name) + ": " + text(doc), "TallyLib: Tally 1.0 Type Library");
  SysFreeString(name);
  SysFreeString(doc);
  EXPECT_EQ(lib->GetDocumentation(3, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

  // Positions follow the library's order: the dual interface, the event interface, then the class
  // after all interfaces.
  const TYPEKIND kinds[] = {TKIND_DISPATCH, TKIND_INTERFACE, TKIND_COCLASS};
  for (UINT i = 0; i < 3; ++i) {
    TYPEKIND kind{};
    ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, kinds[i]) << i;
  }
  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(comtest::CLSID_Tally, coclass.put()), S_OK);
  const Attributes attrs = attributesOf(coclass.get());
  EXPECT_EQ(attrs.kind, TKIND_COCLASS);
  EXPECT_EQ(attrs.flags, TYPEFLAG_FCANCREATE);
  ASSERT_EQ(attrs.implTypes, 2);
  EXPECT_EQ(nameOf(coclass.get()), "Tally: Tally Class");
  // What a script engine looks for: the default interface and the default source.
  struct Implemented {
    int32_t flags;
    TYPEKIND kind;
    std::string name;
  };
  const Implemented implemented[] = {{IMPLTYPEFLAG_FDEFAULT, TKIND_DISPATCH, "ITally: ITally Interface"},
                                     {IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE, TKIND_INTERFACE,
                                      "ITallyEvents: ITallyEvents Interface"}};
  // The same index selects an entry's flags and its reference; the reference then has to be
  // resolved on the type information that gave it.
  for (UINT i = 0; i < 2; ++i) {
    int32_t flags = 0;
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> referred;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    EXPECT_EQ(flags, implemented[i].flags);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &ref), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, referred.put()), S_OK);
    EXPECT_EQ(attributesOf(referred.get()).kind, implemented[i].kind);
    EXPECT_EQ(nameOf(referred.get()), implemented[i].name);
  }
  int32_t flags = 0;
  HREFTYPE ref = 0;
  // The class lists two interfaces, so 2 is one past the end. The interface's own information
  // lists no base, so there index 0 fails already.
  EXPECT_EQ(coclass->GetImplTypeFlags(2, &flags), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(coclass->GetRefTypeOfImplType(2, &ref), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_EQ(info_->GetImplTypeFlags(0, &flags), TYPE_E_ELEMENTNOTFOUND);
  ComPtr<ITypeInfo> nothing;
  EXPECT_EQ(coclass->GetRefTypeInfo(7, nothing.put()), TYPE_E_ELEMENTNOTFOUND);
  // From here on `nothing` holds the event interface's information, which the next checks use.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(comtest::IID_ITallyEvents, nothing.put()), S_OK);
  // The event interface is described, not dispatched.
  DISPPARAMS params;
  EXPECT_EQ(nothing->Invoke(tally_.get(), 1, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Slot 3, not 7: a custom interface derives straight from IUnknown, whose functions take slots 0
  // to 2.
  EXPECT_EQ(functionText(nothing.get(), 0), "Changed 1 func (I4 value) -> HRESULT @3");
  // Asks the dispatcher directly with the same table entry, without going through the type
  // information, and expects the same refusal.
  EXPECT_EQ(dispatchInvoke(*comtest::kTallyTypeLib.interfaces[1], nullptr, 1, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);  // its members have no call
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, nothing.put()), TYPE_E_ELEMENTNOTFOUND);

  // Names: the library's spelling is written back; types and members are found.
  char16_t asked[] = u"split";
  int32_t found = 0;
  // The name is rewritten in place, so the argument has to be a writable array and not a literal.
  ASSERT_EQ(lib->IsName(asked, 0, &found), S_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::u16string(asked), u"Split");
  char16_t parameter[] = u"FIRST";
  ASSERT_EQ(lib->IsName(parameter, 0, &found), S_OK);
  EXPECT_EQ(found, 1);
  char16_t missing[] = u"Nothing";
  // An unknown name is no error: the call succeeds and reports 0 in found.
  ASSERT_EQ(lib->IsName(missing, 0, &found), S_OK);
  EXPECT_EQ(found, 0);
  char16_t changed[] = u"changed";
  ITypeInfo* infos[2] = {};
  MEMBERID memids[2] = {};
  // In and out: the capacity of both arrays going in, the number of matches coming out.
  uint16_t wanted = 2;
  ASSERT_EQ(lib->FindName(changed, 0, infos, memids, &wanted), S_OK);
  ASSERT_EQ(wanted, 1);
  EXPECT_EQ(memids[0], 1);
  EXPECT_EQ(attributesOf(infos[0]).guid, comtest::IID_ITallyEvents);
  // The array holds raw counted pointers, so each one found has to be released by hand.
  infos[0]->Release();
  char16_t type[] = u"TALLY";
  // wanted is still 1 from the call before, which is room enough: whole names are compared, so
  // "TALLY" matches the class but neither ITally nor TallyLib.
  ASSERT_EQ(lib->FindName(type, 0, infos, memids, &wanted), S_OK);
  ASSERT_EQ(wanted, 1);
  EXPECT_EQ(memids[0], MEMBERID_NIL);
  EXPECT_EQ(attributesOf(infos[0]).kind, TKIND_COCLASS);
  infos[0]->Release();
}

// A dispatch object whose class names no type library: its interface alone.
class Plain final : public ComObject<Plain, StandardDispatch<Plain, IDispatch>> {
 public:
  static const InterfaceDesc kDispatch;
};
// VT_EMPTY as the result type means the member has none, which the description shows as VOID.
const MemberDesc kPlainMembers[] = {
    {1, u"Ping", MemberKind::Method, nullptr, 0, VT_EMPTY, [](void*, VARIANT*, VARIANT*) { return S_OK; }},
};
// Defined after the member table because it points to it. No help text is given, hence the
// "(null)" expected below.
const InterfaceDesc Plain::kDispatch{&IID_IDispatch, u"Plain", kPlainMembers, 1, false};

// The information still has a containing library, made up of this one interface and with a null
// GUID as its id.
TEST(TypeInfoAloneTest, AnInterfaceWithoutALibraryHasOneOfItsOwn) {
  // The inner block ends all the pointers before the count is read again; a reference cycle
  // between the library and its type information would show up here as objects left over.
  const int64_t before = liveObjectCount();
  {
    ComPtr<IDispatch> plain = ComPtr<IDispatch>::adopt(new Plain);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(plain->GetTypeInfo(0, 0, info.put()), S_OK);
    const Attributes attrs = attributesOf(info.get());
    EXPECT_EQ(attrs.kind, TKIND_DISPATCH);
    EXPECT_EQ(attrs.flags, TYPEFLAG_FDISPATCHABLE);
    EXPECT_EQ(functionText(info.get(), 0), "Ping 1 func () -> VOID");
    HREFTYPE ref = 0;
    EXPECT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), TYPE_E_ELEMENTNOTFOUND);  // not dual
    EXPECT_EQ(nameOf(info.get()), "Plain: (null)");
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(info->GetContainingTypeLib(lib.put(), nullptr), S_OK);
    EXPECT_EQ(lib->GetTypeInfoCount(), 1u);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_NULL);
    lib->ReleaseTLibAttr(attr);
  }
  EXPECT_EQ(liveObjectCount(), before);
}

}  // namespace
}  // namespace platform::com
