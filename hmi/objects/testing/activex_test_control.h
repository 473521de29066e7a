// The test control "QzTest.Gauge" of the library "QzTestGauge.dll" (activex_test_control.cpp), hosted by the
// ActiveX host's tests: a dual interface with typed properties, a sub-object and methods, described by a
// type library, registered by the registration program.
//
// IGauge (DISPIDs): 1 Value (I4, get and put, starts at 5); 2 Level (R8, get and put, 2.5); 3 Caption (BSTR,
// get and put, "gauge"); 4 Running (BOOL, get and put, false); 5 Axis (the sub-object, get only); 6
// Combine(a I4, b BSTR, c BSTR) -> BSTR "a|b|c"; 7 Wide(21 VARIANT parameters) -> I4 21; 8 Flag(on BOOL) ->
// BOOL the same; 9 LiveObjects (I4, get only): the library's objects that live now; 10 Log (BSTR, get only):
// every Invoke on the gauge but those of Log, as "<dispid> <flags>[ <argument>...];" with the arguments
// in the order Invoke got them (rgvarg[0] first), each "<kind>:<value>" (I4:12, R8:7.5, BSTR:abc, BOOL:-1,
// VT<n> for other kinds).
// IGaugeAxis: 1 Maximum (R8, get and put, 100); 2 Minimum (R8, get only, 0).
#pragma once

#include "platform/com/unknown.h"

namespace gaugetest {

using platform::com::CLSID;

// {5B3E9A20-7C41-4D0E-8F6A-2C9D1E0B4A01}
inline constexpr CLSID CLSID_Gauge{0x5B3E9A20, 0x7C41, 0x4D0E, {0x8F, 0x6A, 0x2C, 0x9D, 0x1E, 0x0B, 0x4A, 0x01}};
inline constexpr const char16_t* kGaugeProgId = u"QzTest.Gauge.1";
inline constexpr const char16_t* kGaugeClassIdText = u"{5B3E9A20-7C41-4D0E-8F6A-2C9D1E0B4A01}";
inline constexpr const char* kGaugeLibrary = "QzTestGauge.dll";
inline constexpr const char* kGaugeLibraryFile = "QzTestGauge.so";

}  // namespace gaugetest
