// Status codes of the component layer: 32-bit HRESULTs, negative on failure. The numbers are the
// published ones, so that codes logged or compared by callers keep their meaning.
#pragma once

#include <cstdint>
#include <string>

namespace platform::com {

using HRESULT = int32_t;
using SCODE = int32_t;

constexpr HRESULT hresultOf(uint32_t code) { return static_cast<HRESULT>(code); }
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hresultOf(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = hresultOf(0x80004002u);
inline constexpr HRESULT E_POINTER = hresultOf(0x80004003u);
inline constexpr HRESULT E_ABORT = hresultOf(0x80004004u);
inline constexpr HRESULT E_FAIL = hresultOf(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = hresultOf(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = hresultOf(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = hresultOf(0x80070057u);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresultOf(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresultOf(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = hresultOf(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hresultOf(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hresultOf(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = hresultOf(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = hresultOf(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = hresultOf(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = hresultOf(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = hresultOf(0x8002000Bu);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = hresultOf(0x8002000Cu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = hresultOf(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hresultOf(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hresultOf(0x8002000Fu);
inline constexpr HRESULT DISP_E_BADCALLEE = hresultOf(0x80020010u);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = hresultOf(0x80020011u);
inline constexpr HRESULT DISP_E_DIVBYZERO = hresultOf(0x80020012u);

inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = hresultOf(0x8002801Du);
inline constexpr HRESULT TYPE_E_WRONGTYPEKIND = hresultOf(0x8002802Au);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hresultOf(0x8002802Bu);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = hresultOf(0x80029C4Au);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresultOf(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresultOf(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = hresultOf(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = hresultOf(0x80040151u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresultOf(0x80040154u);
inline constexpr HRESULT SELFREG_E_TYPELIB = hresultOf(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = hresultOf(0x80040201u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresultOf(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = hresultOf(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hresultOf(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = hresultOf(0x800401F9u);
inline constexpr HRESULT CO_E_OBJNOTREG = hresultOf(0x800401FBu);

// The text of a status code, as the system's message texts give it for logs: one sentence for the
// codes above ("Type mismatch."), "Unknown error 0x80041234." for others. (Texts of the servers'
// own codes are the servers' to give.)
std::u16string errorText(HRESULT hr);

}  // namespace platform::com
