// The test component "ComTest.Tally": a dual interface with a property, methods with optional and
// by-ref parameters, one that fails with error information, a collection (_NewEnum) and an event
// source (Changed, fired when the value is put). Served by the library "ComTestThings.dll" and
// linked into tests that call it in their own process.
#pragma once

#include <cstdint>

#include "platform/com/connection_points.h"
#include "platform/com/standard_dispatch.h"
#include "platform/com/typeinfo.h"

namespace comtest {

using namespace platform::com;

// {0C7E6A10-0000-4000-8000-0000000000D1}
inline constexpr IID IID_ITally{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xD1}};
// {0C7E6A10-0000-4000-8000-0000000000E1}
inline constexpr IID IID_ITallyEvents{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xE1}};
// {0C7E6A10-0000-4000-8000-0000000000C1}
inline constexpr CLSID CLSID_Tally{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xC1}};
inline constexpr const char16_t* kTallyProgId = u"ComTest.Tally.1";
// {0C7E6A10-0000-4000-8000-0000000000B1}
inline constexpr GUID LIBID_Tally{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xB1}};

// DISPIDs: DISPID_VALUE the property Value (I4, get and put); 1 Scale(value R8, [factor VARIANT,
// optional: 10]) -> R8; 2 Split(text BSTR, [out] first BSTR, [out, optional] rest BSTR) -> I4
// parts; 3 Fail() fails with E_INVALIDARG, source "Test.Tally", "Nothing to fail at.";
// DISPID_NEWENUM the items 1, 2.5 and True.
class ITally : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ITally;
  using Base = IDispatch;
  virtual HRESULT get_Value(int32_t* value) = 0;
  virtual HRESULT put_Value(int32_t value) = 0;
  virtual HRESULT Scale(double value, VARIANT factor, double* result) = 0;
  virtual HRESULT Split(BSTR text, BSTR* first, BSTR* rest, int32_t* parts) = 0;
  virtual HRESULT Fail() = 0;

 protected:
  ~ITally() = default;
};

class ITallyEvents : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ITallyEvents;
  virtual HRESULT Changed(int32_t value) = 0;

 protected:
  ~ITallyEvents() = default;
};

// The type library "TallyLib" 1.0: ITally (dual), ITallyEvents (custom) and the class Tally, whose
// default interface is ITally and whose default source is ITallyEvents. Every member's help text
// is "method " or "property " and its name.
extern const TypeLibDesc kTallyTypeLib;

// A new Tally (value 5) for `iid`.
HRESULT createTally(REFIID iid, void** object);

}  // namespace comtest
