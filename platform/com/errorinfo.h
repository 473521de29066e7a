// Rich error information of a failed call: the thread's current IErrorInfo, set by the object that
// failed and taken by the caller (the standard dispatcher turns it into the EXCEPINFO of Invoke).
//
// Each copy of the layer keeps its own per-thread slot: an object sets it in the copy it links, and
// the dispatcher of that copy takes it.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"

namespace platform::com {

// {1CF2B120-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {DF0B3D60-548F-101B-8E65-08002B2BD119}
inline constexpr IID IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

class IErrorInfo : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IErrorInfo;
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(uint32_t* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ISupportErrorInfo;
  // S_OK when the interface sets error information on failure, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// Replaces the thread's error information (null clears it). `reserved` must be 0.
HRESULT SetErrorInfo(uint32_t reserved, IErrorInfo* info);
// Takes the thread's error information (S_FALSE and null when there is none); the slot is cleared.
HRESULT GetErrorInfo(uint32_t reserved, IErrorInfo** info);

// For objects: sets error information with `source` and `description` for `iid` and returns `hr`:
//   return failWith(E_INVALIDARG, u"Vendor.Thing", u"The count must be positive.");
HRESULT failWith(HRESULT hr, std::u16string_view source, std::u16string_view description, REFIID iid = IID_NULL);

}  // namespace platform::com
