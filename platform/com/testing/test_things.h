// The interface and class ids of the test component library "ComTestThings.dll"
// (test_things_component.cpp), for the class registry's tests.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace comtest {

using platform::com::CLSID;
using platform::com::HRESULT;
using platform::com::IID;

// {6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E901}
inline constexpr IID IID_IThing{0x6E0A1C52, 0x3F0B, 0x4C8E, {0x9D, 0x2A, 0x7B, 0x51, 0xC0, 0xD4, 0xE9, 0x01}};
// {6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E902}
inline constexpr CLSID CLSID_Thing{0x6E0A1C52, 0x3F0B, 0x4C8E, {0x9D, 0x2A, 0x7B, 0x51, 0xC0, 0xD4, 0xE9, 0x02}};
// {6E0A1C52-3F0B-4C8E-9D2A-7B51C0D4E903}: listed by the library, created by nothing (its factory fails).
inline constexpr CLSID CLSID_Broken{0x6E0A1C52, 0x3F0B, 0x4C8E, {0x9D, 0x2A, 0x7B, 0x51, 0xC0, 0xD4, 0xE9, 0x03}};

inline constexpr const char16_t* kThingProgId = u"ComTest.Thing.1";
inline constexpr const char16_t* kThingIndependentProgId = u"ComTest.Thing";
inline constexpr const char* kLibraryFile = "ComTestThings.dll";

class IThing : public platform::com::IUnknown {
 public:
  static constexpr const IID& kIid = IID_IThing;
  virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
  // The objects of the library's copy of the layer that live now.
  virtual HRESULT LiveObjects(int64_t* count) = 0;

 protected:
  ~IThing() = default;
};

}  // namespace comtest
