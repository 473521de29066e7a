// SAFEARRAY: the Automation array of n dimensions, each with its own lower bound, of one element
// type (integers, R4, R8, CY, DATE, BOOL, ERROR, BSTR, VARIANT, UNKNOWN, DISPATCH).
//
// Layout as published: the descriptor holds its bounds from the rightmost dimension to the
// leftmost (rgsabound[0] is the last dimension; dimension n of 1..cDims is rgsabound[cDims - n]),
// and the data is stored with the leftmost index varying fastest. Index lists passed to the calls
// name the leftmost dimension first. Every descriptor is made here (a hidden check word sits in
// front of it) and every call checks it, its dimension numbers and its indexes: a bad index is
// DISP_E_BADINDEX, a pointer that is not a live array of ours E_INVALIDARG.
//
// Lock counts: Lock/AccessData count up, Unlock/UnaccessData down (E_UNEXPECTED below zero); an
// array that is locked cannot be destroyed or resized (DISP_E_ARRAYISLOCKED). Element access locks
// the array for its duration. Destroying frees the elements: BSTRs, VARIANTs, interface references.
#pragma once

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace platform::com {

using VARTYPE = uint16_t;

struct SAFEARRAYBOUND {
  uint32_t cElements = 0;
  int32_t lLbound = 0;
};

struct SAFEARRAY {
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims of them
};

inline constexpr uint16_t FADF_AUTO = 0x0001;
inline constexpr uint16_t FADF_STATIC = 0x0002;
inline constexpr uint16_t FADF_EMBEDDED = 0x0004;
inline constexpr uint16_t FADF_FIXEDSIZE = 0x0010;
inline constexpr uint16_t FADF_RECORD = 0x0020;
inline constexpr uint16_t FADF_HAVEIID = 0x0040;
inline constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
inline constexpr uint16_t FADF_BSTR = 0x0100;
inline constexpr uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr uint16_t FADF_DISPATCH = 0x0400;
inline constexpr uint16_t FADF_VARIANT = 0x0800;

// A new array, elements zero (empty texts, VT_EMPTY variants, null interfaces); `bounds` lists the
// dimensions leftmost first. Null for an element type not listed above, no dimension, more than
// 64 dimensions, or more than 2^31 bytes of data.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, uint32_t dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t elements);
// S_OK for null; DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* array);

uint32_t SafeArrayGetDim(SAFEARRAY* array);       // 0 when not an array of ours
uint32_t SafeArrayGetElemsize(SAFEARRAY* array);  // 0 when not an array of ours
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
// Dimension numbers are 1..cDims (DISP_E_BADINDEX otherwise). The upper bound of an empty
// dimension is its lower bound - 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound);

HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
// Locks the array and gives its data.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

// The address of one element (no lock taken; the caller holds one while using it).
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const int32_t* indexes, void** element);
// Copies one element out: a BSTR is copied (out is a BSTR*), a VARIANT copied into the VARIANT that
// `out` points at (which is overwritten, not cleared), an interface AddRef'ed.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indexes, void* out);
// Stores a copy of one element, freeing the one it replaces. `value` is the BSTR itself for
// VT_BSTR arrays, the interface pointer for VT_UNKNOWN/VT_DISPATCH, else a pointer to the value.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indexes, void* value);

// A deep copy (null for null). E_OUTOFMEMORY when it cannot be made.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
// Changes the count and lower bound of the rightmost dimension, keeping the elements that remain
// (freeing those cut off; new ones zero). E_INVALIDARG for a fixed-size array.
HRESULT SafeArrayRedim(SAFEARRAY* array, const SAFEARRAYBOUND* lastDimension);

// True for a live array made here (null is not one).
bool isSafeArray(SAFEARRAY* array);
// The count of arrays made and not yet destroyed, in this process (for leak checks in tests).
int64_t liveSafeArrayCount();

}  // namespace platform::com
