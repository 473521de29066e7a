/*
 * Calls a test object through IDispatch as a late-bound caller would: looking up names, invoking
 * members with arguments in reverse order, receiving by-ref results, reading failures and walking
 * an enumerator. The object is tally_ from the fixture, and the rows of the call table share its
 * state. Results are compared as text through show, and the tests clear the variants and strings
 * they receive.
 */
#include "platform/com/standard_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/errorinfo.h"
#include "platform/com/testing/tally_fixture.h"
#include "platform/text/utf.h"

namespace platform::com {
namespace {

// What a result holds, as text.
std::string show(const VARIANT& v) {
  VARIANT text;
  // Named ahead of the conversion, so that a call without a result, such as a property put, shows
  // as a word of its own.
  if (v.vt == VT_EMPTY) return "empty";
  // The conversion goes into a second variant, leaving v as it was; text then owns a new string
  // that is cleared below. A value with no text form shows its type number instead.
  if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR))) return "vt " + std::to_string(v.vt);
  const std::string out = toUtf8(bstrView(text.bstrVal));
  VariantClear(&text);
  return out;
}

using DispatchTest = comtest::TallyTest;

TEST_F(DispatchTest, NamesAreFoundWithoutRegardToCase) {
  // The first name is the member and the others are its parameters, so sPLIT gives DISPID 2 while
  // REST and text give the positions 2 and 0. One unknown name fails the call, yet the ids of the
  // others are still filled in.
  const char16_t* names[] = {u"sPLIT", u"REST", u"text", u"nothing"};
  DISPID ids[4];
  EXPECT_EQ(tally_->GetIDsOfNames(IID_NULL, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);
  EXPECT_EQ(tally_->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
  const char16_t* unknown[] = {u"Missing"};
  EXPECT_EQ(tally_->GetIDsOfNames(IID_NULL, unknown, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

// One late-bound call: arguments as the caller writes them (first to last), named ones by DISPID.
struct Call {
  const char* what;
  DISPID member;
  WORD flags;
  std::vector<VARIANT> args;  // in the caller's order
  std::vector<DISPID> named;  // the DISPIDs of the last named.size() arguments
  HRESULT hr;
  std::string result;  // shown as text
  UINT argErr = 0;     // index in rgvarg, checked when the call fails with a coercion error
};

TEST_F(DispatchTest, TableOfCalls) {
  // The rows run in order on one object, so their order matters: the value starts at 5, the put of
  // the text 41.5 is coerced to 42, and the get after it reads 42.
  const std::vector<Call> calls = {
      {"property get", DISPID_VALUE, DISPATCH_PROPERTYGET, {}, {}, S_OK, "5"},
      {"method or get", DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, {}, S_OK, "5"},
      {"property put coerces", DISPID_VALUE, DISPATCH_PROPERTYPUT, {variantOfText(u"41.5")}, {DISPID_PROPERTYPUT},
       S_OK, "empty"},
      {"the put took", DISPID_VALUE, DISPATCH_PROPERTYGET, {}, {}, S_OK, "42"},
      {"put without the named value", DISPID_VALUE, DISPATCH_PROPERTYPUT, {variantOfI4(1)}, {}, DISP_E_PARAMNOTOPTIONAL,
       ""},
      {"put type mismatch", DISPID_VALUE, DISPATCH_PROPERTYPUT, {variantOfText(u"many")}, {DISPID_PROPERTYPUT},
       DISP_E_TYPEMISMATCH, "", 0},
      {"both arguments", 1, DISPATCH_METHOD, {variantOfI4(3), variantOfText(u"2")}, {}, S_OK, "6"},
      {"missing optional", 1, DISPATCH_METHOD, {variantOfR8(1.5)}, {}, S_OK, "15"},
      {"named arguments in any order", 1, DISPATCH_METHOD, {variantOfI4(4), variantOfI4(2)}, {0, 1}, S_OK, "8"},
      {"named factor only", 1, DISPATCH_METHOD, {variantOfI4(2), variantOfI4(7)}, {1, 0}, S_OK, "14"},
      {"missing required", 1, DISPATCH_METHOD, {}, {}, DISP_E_PARAMNOTOPTIONAL, ""},
      {"too many", 1, DISPATCH_METHOD, {variantOfI4(1), variantOfI4(2), variantOfI4(3)}, {}, DISP_E_BADPARAMCOUNT, ""},
      {"first argument mismatch", 1, DISPATCH_METHOD, {variantOfText(u"x"), variantOfI4(2)}, {}, DISP_E_TYPEMISMATCH,
       "", 1},
      {"unknown member", 99, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND, ""},
      {"a get of a method", 1, DISPATCH_PROPERTYPUT, {variantOfI4(1)}, {DISPID_PROPERTYPUT}, DISP_E_MEMBERNOTFOUND, ""},
      {"unknown named argument", 1, DISPATCH_METHOD, {variantOfI4(1)}, {5}, DISP_E_PARAMNOTFOUND, ""},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    // Invoke wants the last argument first, and the DISPIDs are reversed too so that each stays
    // with its argument. Values {4, 2} named {0, 1} are sent as {2, 4} with {1, 0}.
    std::vector<VARIANT> reversed(c.args.rbegin(), c.args.rend());
    std::vector<DISPID> named(c.named.rbegin(), c.named.rend());
    DISPPARAMS params{reversed.data(), named.data(), static_cast<UINT>(reversed.size()),
                      static_cast<UINT>(named.size())};
    VARIANT result;
    // Starts at 77, an index no row expects, so a mismatch that leaves it unwritten fails the
    // check below.
    UINT argErr = 77;
    const HRESULT hr = tally_->Invoke(c.member, IID_NULL, 0, c.flags, &params, &result, nullptr, &argErr);
    EXPECT_EQ(hr, c.hr);
    // A failed call's result is not compared, which is why those rows leave the text blank.
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(show(result), c.result);
    }
    // The index counts in the reversed array: the arguments x and 2 are sent as {2, x}, so a
    // mismatch in the first one is reported as 1.
    if (hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(argErr, c.argErr);
    }
    VariantClear(&result);
    for (VARIANT& v : reversed) VariantClear(&v);
  }
}

TEST_F(DispatchTest, ByRefResultsReachTheCaller) {
  // Holds a text going in, so finding alpha afterwards shows that the call replaced it.
  BSTR first = allocBstr(u"old");
  VARIANT restHolder;  // a by-ref VARIANT receives the text as a BSTR
  std::vector<VARIANT> args(3);
  // Filled from the back: args[2] is the first parameter, the text to split, and args[0] the last,
  // which receives the rest.
  args[2] = variantOfText(u"alpha beta gamma");
  args[1].vt = VT_BYREF | VT_BSTR;
  args[1].pbstrVal = &first;
  args[0].vt = VT_BYREF | VT_VARIANT;
  args[0].pvarVal = &restHolder;
  DISPPARAMS params{args.data(), nullptr, 3, 0};
  VARIANT result;
  ASSERT_EQ(tally_->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 2);
  EXPECT_EQ(bstrView(first), u"alpha");
  ASSERT_EQ(restHolder.vt, VT_BSTR);
  EXPECT_EQ(bstrView(restHolder.bstrVal), u"beta gamma");
  // The wrong by-ref type is refused with its index.
  int32_t number = 0;
  args[1].vt = VT_BYREF | VT_I4;
  args[1].plVal = &number;
  UINT argErr = 77;
  EXPECT_EQ(tally_->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  // The by-ref arguments only point at first and restHolder, so those two are freed directly, and
  // args[2] is the one argument that owns a string.
  SysFreeString(first);
  VariantClear(&restHolder);
  VariantClear(&args[2]);
}

TEST_F(DispatchTest, AFailureBecomesAnException) {
  EXCEPINFO info;
  VARIANT result;
  DISPPARAMS none;
  ASSERT_EQ(tally_->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, &result, &info, nullptr), DISP_E_EXCEPTION);
  // The member's own error code arrives in scode, while Invoke itself returns DISP_E_EXCEPTION.
  EXPECT_EQ(info.scode, E_INVALIDARG);
  EXPECT_EQ(bstrView(info.bstrSource), u"Test.Tally");
  EXPECT_EQ(bstrView(info.bstrDescription), u"Nothing to fail at.");
  // The strings in an EXCEPINFO belong to the caller once Invoke returns.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  ComPtr<IErrorInfo> left;
  EXPECT_EQ(GetErrorInfo(0, left.put()), S_FALSE);  // taken by the dispatcher
}

TEST_F(DispatchTest, NewEnumGivesTheItems) {
  VARIANT result;
  DISPPARAMS none;
  ASSERT_EQ(tally_->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_UNKNOWN);
  // The query gives items a reference of its own, so result can be cleared before the enumerator
  // is used.
  ComPtr<IEnumVARIANT> items = ComPtr<IUnknown>(result.punkVal).as<IEnumVARIANT>();
  VariantClear(&result);
  ASSERT_TRUE(items);
  VARIANT got[4];
  ULONG fetched = 0;
  // Four are asked for and three exist, so S_FALSE comes with fetched at 3, and only those three
  // are shown and cleared.
  EXPECT_EQ(items->Next(4, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 3u);
  EXPECT_EQ(show(got[0]) + " " + show(got[1]) + " " + show(got[2]), "1 2.5 True");
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&got[i]);
  // From the start, Skip(2) stops before the third item, where the copy is made and returns True.
  // The original has not moved with it: one item is left there, so another Skip(2) gives S_FALSE.
  ASSERT_EQ(items->Reset(), S_OK);
  EXPECT_EQ(items->Skip(2), S_OK);
  ComPtr<IEnumVARIANT> copy;
  ASSERT_EQ(items->Clone(copy.put()), S_OK);
  ASSERT_EQ(copy->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(show(got[0]), "True");
  VariantClear(&got[0]);
  EXPECT_EQ(items->Skip(2), S_FALSE);
}

}  // namespace
}  // namespace platform::com
