// The tag objects of the component library Pallact: a tag (Pallact, "Pallact.Variable.1"), a container of
// the parts of dotted tag names (VariableContainer) and an array of indexed tag names (VariableArray). The
// HMI sets them up through the custom interfaces of scripts/interfaces/script_components.h; scripts call
// the dual interfaces declared here, late bound through IDispatch.
//
// Every tag access is a window message sent to the HMI's main window through the host's window calls
// (XJSetHostCalls); the objects hold no tag values and take no locks.
#pragma once

#include <cstdint>

#include "platform/com/standard_dispatch.h"
#include "platform/com/typeinfo.h"
#include "scripts/interfaces/script_components.h"

namespace pallact {

using namespace platform::com;

// The sub-field properties of a tag object, in interface order: name, DISPID, the HMI's sub-field code
// (the code of the tag-name suffix of the same name). DISPIDs and codes do not run in step. The one table
// of the properties: the interface, the dispatch table and the type library are made from it.
#define PALLACT_SUBFIELD_PROPERTIES(X)                                                                        \
  X(LoLoLmt, 2, 1) X(LoLmt, 3, 2) X(HiLmt, 4, 3) X(MinLmtPct, 5, 5) X(MajLmtPct, 6, 6) X(TargetPct, 7, 7)    \
  X(MinLmt, 8, 8) X(MajLmt, 9, 9) X(Target, 10, 10) X(RoCLmt, 11, 11) X(LogBand, 12, 12) X(LoLo, 13, 13)     \
  X(LoLoEnbl, 14, 14) X(Lo, 15, 15) X(LoEnbl, 16, 16) X(Hi, 17, 17) X(HiEnbl, 18, 18) X(HiHi, 19, 19)        \
  X(HiHiEnbl, 20, 20) X(MinPct, 21, 21) X(MinEnblPct, 22, 22) X(MajPct, 23, 23) X(MajEnblPct, 24, 24)        \
  X(Min, 25, 25) X(MinEnbl, 26, 26) X(Maj, 27, 27) X(MajEnbl, 28, 28) X(RoC, 29, 29) X(RoCEnbl, 30, 30)      \
  X(LogEnbl, 31, 31) X(Flags, 32, 32) X(AlmVal, 33, 33) X(AlmValDP, 34, 34) X(AlmValDV, 35, 35)              \
  X(AlmValRC, 36, 36) X(AlmAck, 37, 37) X(AlmAckDV, 38, 39) X(AlmAckRC, 39, 40) X(AlmBand, 40, 41)           \
  X(LowLimit, 41, 43) X(HighLimit, 42, 44) X(Status, 43, 42) X(AlmAckDP, 44, 38) X(HiHiLmt, 45, 4)
// The last sub-field property, after Name.
#define PALLACT_RANGE_ERROR_PROPERTY(X) X(RangeError, 60, 45)

inline constexpr DISPID kDispidValue = 1;
inline constexpr DISPID kDispidGetBit = 46;
inline constexpr DISPID kDispidSetBit = 47;
inline constexpr DISPID kDispidGetByte = 48;
inline constexpr DISPID kDispidSetByte = 49;
inline constexpr DISPID kDispidGetWord = 50;
inline constexpr DISPID kDispidSetWord = 51;
inline constexpr DISPID kDispidName = 52;
inline constexpr DISPID kDispidElement = 1;
inline constexpr DISPID kDispidIndex = 1;

// A tag. Value: digital VT_BOOL, analog VT_R8, text VT_BSTR (at most kTextChars - 1 characters). Reads
// the HMI reports as not found give kErrVariableNotFound; writes it does not accept, or a value that does
// not convert for the tag's type, kErrUpdateVariable. Sub-field properties of a network tag: E_NOTIMPL.
// Bit (0-31), byte (0-3) and word (0-1) access only on tags holding whole numbers, else kErrBitPosition
// (also for a position out of range, and for a new byte or word value that is not a 32-bit number).
class IZXF_DualPallact : public IDispatch {
 public:
  static constexpr const IID& kIid = scriptcomp::IID_IZXF_DualPallact;
  using Base = IDispatch;
  virtual HRESULT get_Value(VARIANT* value) = 0;
  virtual HRESULT put_Value(VARIANT value) = 0;
#define PALLACT_DECLARE_PROPERTY(name, dispid, code) \
  virtual HRESULT get_##name(double* value) = 0;     \
  virtual HRESULT put_##name(double value) = 0;
  PALLACT_SUBFIELD_PROPERTIES(PALLACT_DECLARE_PROPERTY)
  virtual HRESULT GetBit(int16_t position, int32_t* bit) = 0;
  virtual HRESULT SetBit(int16_t position, int32_t value) = 0;
  virtual HRESULT GetByte(int16_t position, double* byte) = 0;
  virtual HRESULT SetByte(int16_t position, double value) = 0;
  virtual HRESULT GetWord(int16_t position, double* word) = 0;
  virtual HRESULT SetWord(int16_t position, double value) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;  // E_NOTIMPL
  PALLACT_RANGE_ERROR_PROPERTY(PALLACT_DECLARE_PROPERTY)
#undef PALLACT_DECLARE_PROPERTY

 protected:
  ~IZXF_DualPallact() = default;
};

// A container: the element of a name (without regard to case), else kErrNoElement.
class IZXF_DualVariableContainer : public IDispatch {
 public:
  static constexpr const IID& kIid = scriptcomp::IID_IZXF_DualVariableContainer;
  using Base = IDispatch;
  virtual HRESULT Element(BSTR name, IDispatch** element) = 0;

 protected:
  ~IZXF_DualVariableContainer() = default;
};

// An array: the element of one index or two ("%d" or "%d,%d"), else kErrNoIndex. An index is a whole
// number (VT_I2, VT_I4), a real cut toward zero (VT_R4, VT_R8: NaN, infinities, negatives and reals past
// the 32-bit range find nothing) or a boolean (1, 0).
class IZXF_DualVariableArray : public IDispatch {
 public:
  static constexpr const IID& kIid = scriptcomp::IID_IZXF_DualVariableArray;
  using Base = IDispatch;
  virtual HRESULT Index(VARIANT index1, VARIANT index2, IDispatch** element) = 0;

 protected:
  ~IZXF_DualVariableArray() = default;
};

// The size of the buffer a Value read hands the HMI for a text, in characters with the zero.
inline constexpr uint16_t kTextChars = 512;

inline constexpr const char16_t* kVariableProgId = u"Pallact.Variable.1";
inline constexpr const char16_t* kContainerProgId = u"Pallact.VariableContainer.1";
inline constexpr const char16_t* kArrayProgId = u"Pallact.VariableArray.1";

// The type library PALLACTLib 1.0: the three dual interfaces, the three custom ones, the three classes.
extern const TypeLibDesc kTypeLib;

// New objects (count 1) for `iid`.
HRESULT createVariable(REFIID iid, void** object);
HRESULT createContainer(REFIID iid, void** object);
HRESULT createArray(REFIID iid, void** object);

}  // namespace pallact
