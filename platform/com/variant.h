// VARIANT: the tagged value of Automation, with the published type numbers and field layout
// (24 bytes: the type, three reserved words, the value).
//
// Kinds held: VT_EMPTY, VT_NULL, the integers I1 UI1 I2 UI2 I4 UI4 INT UINT I8 UI8, R4, R8, CY
// (a 64-bit count of ten-thousandths), DECIMAL (below), DATE, BSTR (owned), BOOL (VARIANT_TRUE is
// -1), ERROR (an SCODE), UNKNOWN and DISPATCH (one reference owned), VT_ARRAY | element type (the
// SAFEARRAY owned; not of DECIMAL), and VT_BYREF | any of these (nothing owned: the pointer names
// the caller's storage). Records are not held (DISP_E_BADVARTYPE).
//
// A DECIMAL is a 96-bit magnitude, a sign and a scale 0..28 (value = magnitude / 10^scale); it takes
// the whole VARIANT but its type word (decimalOf / setDecimal below read and write it).
//
// Conversions (VariantChangeType) follow the Automation coercion rules:
// - Numbers to integers round half to even; a result outside the target's range, NaN or an
//   infinity is DISP_E_OVERFLOW. Integers to narrower integers are range-checked the same way
//   (negative to unsigned overflows). R8 to R4 overflows beyond the float range (NaN and
//   infinities pass). CY rounds to four decimals, half to even.
// - BOOL true is -1 as a number (as an unsigned integer, all bits set), and any non-zero number
//   is true.
// - DATE is days since 1899-12-30 00:00 with the time of day as the fraction (its magnitude, for
//   days before); from numbers it is range-checked to 100-01-01 00:00 .. 9999-12-31 23:59:59.999
//   (DISP_E_OVERFLOW), that is -657435 < date < 2958466.
// - DECIMAL: from integers, CY and BOOL exactly; from R8 and DATE through their 15 significant
//   digits and from R4 through its 7 (as their texts give them: 0.1 is 0.1); a value that needs
//   more than 28 decimals, or more digits than the 96 bits hold, is rounded half to even to the
//   most decimals that fit; beyond +-79228162514264337593543950335 (or NaN, an infinity) it
//   overflows. To other kinds it converts as the exact value it is (to integers and CY half to
//   even, to reals the nearest).
// - VT_EMPTY converts to 0, "", false or date 0; VT_NULL and VT_ERROR convert to nothing but
//   themselves (DISP_E_TYPEMISMATCH), and VT_ERROR only from VT_ERROR.
// - An object converts through its default member (DISPID_VALUE, a property get), unless
//   VARIANT_NOVALUEPROP is given; UNKNOWN to DISPATCH and back through QueryInterface.
// - A by-ref source is read through; an array converts only to the same array type (a copy).
// - Text: one fixed locale (that of English in the United States), whatever LCID is passed.
//   Numbers: optional spaces around, optional sign, digits with an optional '.', an optional
//   exponent ("1.5E3"), or "&H"/"&O" with hexadecimal/octal digits for integers; anything else is
//   DISP_E_TYPEMISMATCH. BOOL from text: "True"/"False" in any case, or a number. Numbers to
//   text: integers in decimal, R8 with up to 15 significant digits and R4 with up to 7 ("%G"
//   forms: "0.5", "1E+20", "1.5E-05"), CY with up to four decimals, DECIMAL with
//   every digit and no exponent (the fraction without trailing zeros: "1.5", "-0.0001"); text to
//   DECIMAL takes its digits exactly, rounded only as above. BOOL to text: "True"/"False"
//   (the flags change nothing). DATE to text: "M/D/YYYY
//   h:mm:ss AM" rounded to the second, the date alone when the time is midnight, the time alone
//   on day 0. DATE from text: "M/D/YYYY" or "YYYY-MM-DD", either optionally followed by
//   "h:mm[:ss]" with an optional "AM"/"PM", or such a time alone (on day 0).
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/unknown.h"
#include "platform/time/clock.h"

namespace platform::com {

using VARIANT_BOOL = int16_t;
using DATE = double;
struct CY {
  int64_t int64;
};
struct DECIMAL {
  uint16_t wReserved;  // where a VARIANT has its type
  uint8_t scale;       // 0..28
  uint8_t sign;        // 0 or DECIMAL_NEG
  uint32_t Hi32;       // the magnitude's upper 32 bits
  uint64_t Lo64;       // and its lower 64
};
static_assert(sizeof(DECIMAL) == 16);
inline constexpr uint8_t DECIMAL_NEG = 0x80;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

// VariantChangeType flags.
inline constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x02;
inline constexpr uint16_t VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr uint16_t VARIANT_LOCALBOOL = 0x10;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  WORD wReserved1 = 0;
  WORD wReserved2 = 0;
  WORD wReserved3 = 0;
  union {
    int64_t llVal = 0;
    int32_t lVal;
    uint8_t bVal;
    int16_t iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    uint8_t* pbVal;
    int16_t* piVal;
    int32_t* plVal;
    int64_t* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DECIMAL* pdecVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    void* byref;
    int8_t cVal;
    uint16_t uiVal;
    uint32_t ulVal;
    uint64_t ullVal;
    int32_t intVal;
    uint32_t uintVal;
    int8_t* pcVal;
    uint16_t* puiVal;
    uint32_t* pulVal;
    uint64_t* pullVal;
    int32_t* pintVal;
    uint32_t* puintVal;
    void* reserved[2];  // the size of a record reference, which is not held
  };
};
static_assert(sizeof(VARIANT) == 24);

// Sets VT_EMPTY without freeing anything.
void VariantInit(VARIANT* value);
// Frees what the value owns and sets VT_EMPTY. DISP_E_BADVARTYPE for a type not held (the value
// is left alone), DISP_E_ARRAYISLOCKED for an array that is locked.
HRESULT VariantClear(VARIANT* value);
// Clears `target`, then copies `source` into it: texts and arrays deeply, interfaces AddRef'ed; a
// by-ref value is copied as the reference. Copying a value onto itself does nothing.
HRESULT VariantCopy(VARIANT* target, const VARIANT* source);
// The same, but a by-ref source is copied as the value it points at.
HRESULT VariantCopyInd(VARIANT* target, const VARIANT* source);
// Converts `source` to `vt` into `target` (which may be `source`); `target` is cleared first, and
// is left alone when the conversion fails. DISP_E_BADVARTYPE for a target type not held or by-ref.
HRESULT VariantChangeType(VARIANT* target, const VARIANT* source, uint16_t flags, VARTYPE vt);
// The same; the locale is ignored (see above).
HRESULT VariantChangeTypeEx(VARIANT* target, const VARIANT* source, LCID lcid, uint16_t flags,
                            VARTYPE vt);

// DATE <-> calendar parts. To parts: rounded to the nearest second, milliseconds 0; 0 (false)
// outside 100-01-01 .. 9999-12-31 or for NaN. From parts: the milliseconds are ignored; 0 for
// fields out of range (year 100..9999, month, day of that month, hour < 24, minute and second <
// 60). 1 (true) on success. The day of the week is filled on the way to parts.
int VariantTimeToSystemTime(DATE date, SystemTime* parts);
int SystemTimeToVariantTime(const SystemTime* parts, DATE* date);

// The DECIMAL a VT_DECIMAL value holds, and a value set to hold one (its type becomes VT_DECIMAL;
// nothing it held before is freed).
DECIMAL decimalOf(const VARIANT& value);
void setDecimal(VARIANT& value, const DECIMAL& decimal);

// Helpers for our own code: a value of each common kind (the text is copied).
VARIANT variantOfI4(int32_t value);
VARIANT variantOfR8(double value);
VARIANT variantOfBool(bool value);
VARIANT variantOfText(std::u16string_view text);

}  // namespace platform::com
