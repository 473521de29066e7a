// Interface identities and the root interface of every component object.
//
// A GUID is the 16-byte identity of an interface or a class, in the published field layout
// (32-bit, two 16-bit, eight bytes). IUnknown is the root of every interface: QueryInterface hands
// out another interface of the same object (counted), AddRef and Release count the references, and
// the object ends when the count falls to zero. Interfaces are abstract classes of virtual
// functions; calls cross no process (see the class registry).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/com/hresult.h"

namespace platform::com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using ULONG = uint32_t;

inline constexpr IID IID_NULL{};
// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  // S_OK with a counted pointer in *object, or E_NOINTERFACE with *object null; E_POINTER for a
  // null `object`.
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects end through Release
};

}  // namespace platform::com
