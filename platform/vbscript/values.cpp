// Values: conversions, operators and the error texts of the language.
#include <cmath>
#include <cstring>

#include "platform/vbscript/internal.h"

namespace platform::vbscript {

namespace {

// Implements how script values are copied, converted, compared and combined, and turns failures
// into thrown VbError objects. An operator first reads an object operand's default value through
// valueOf, then picks the result type from the ranks of both operands and narrows or widens the
// result to fit. Failing HRESULTs go through raiseHresult, which maps them to the language's error
// numbers. Copies and new texts report their bytes to noteAllocation, which compares a census with
// the budget. Budget, counter and census are thread-local, so set them on the thread that runs the
// script.
constexpr HRESULT kControlFacility = hresultOf(0x800A0000u);

// The largest text a script may make, in bytes (the running script's memory budget).
thread_local uint64_t textBudget = 256u << 20;
// Bytes reported since the last census. It only grows between censuses, even when values have been
// freed, so it decides when to count, not whether to fail.
thread_local uint64_t madeSinceCensus = 0;
thread_local uint64_t (*censusOf)(void*) = nullptr;
thread_local void* censusContext = nullptr;

void check(HRESULT hr) {
  if (FAILED(hr)) raiseHresult(hr);
}

// The numeric rank of a kind for the arithmetic operators: 0 none (Empty as Integer).
int rank(VARTYPE vt) {
  // Operators take the larger rank of their two operands: Byte 1, Integer 2, Long 3, Single 4,
  // Double 5, Currency 6, Date 7. Kinds not listed, such as a text in logical, rank as Double.
  switch (vt) {
    case VT_EMPTY: return 1;
    case VT_UI1: return 1;
    case VT_BOOL: return 2;
    case VT_I2: return 2;
    case VT_I4: return 3;
    case VT_R4: return 4;
    case VT_R8: return 5;
    case VT_CY: return 6;
    case VT_DATE: return 7;
    default: return 5;
  }
}

// Gives the narrowest type that both holds x and is not below rank r. With r = 2, 32767 + 1 =
// 32768 becomes a Long; with r = 3, 2147483647 + 1 becomes a Double. Two Bytes (r = 1) give an
// Integer, so 200 + 100 = 300 fits.
Var integerResult(int64_t x, int r) {
  if (r <= 2 && x >= -32768 && x <= 32767) return Var::ofI2(static_cast<int16_t>(x));
  if (r <= 3 && x >= INT32_MIN && x <= INT32_MAX) return Var::ofI4(static_cast<int32_t>(x));
  return Var::ofR8(static_cast<double>(x));
}

// Turns a computed double into the wanted kind. An infinite or NaN result is error 6, and a Single
// too large for a float stays a Double instead of becoming infinite.
Var realResult(double x, VARTYPE vt) {
  if (std::isnan(x) || std::isinf(x)) raise(6);
  if (vt == VT_R4) {
    if (std::fabs(x) > 3.402823466e38) return Var::ofR8(x);
    Var r;
    r.v.vt = VT_R4;
    r.v.fltVal = static_cast<float>(x);
    return r;
  }
  if (vt == VT_DATE) {
    Var r = Var::ofDate(x);
    return converted(r, VT_DATE);
  }
  if (vt == VT_CY) {
    Var r = Var::ofR8(x);
    return converted(r, VT_CY);
  }
  return Var::ofR8(x);
}

// A value for arithmetic: numbers stay, texts become Doubles, objects give their default value.
Var numeric(const Var& value) {
  // Null and Empty pass through, so callers must test for Null before they calculate. A Boolean
  // becomes the Integer -1 or 0, which makes True + True equal to -2.
  Var v = valueOf(value);
  if (v.type() == VT_BSTR) return converted(v, VT_R8);
  if (v.type() == VT_BOOL) return Var::ofI2(v.v.boolVal);
  if (v.isArray() || v.type() == VT_ERROR) raise(13);
  if (v.type() == VT_DISPATCH || v.type() == VT_UNKNOWN) raise(438);
  return v;
}

// The kinds named here are read directly; others go through toLong, which may raise. True reads as
// -1, not 1.
int64_t asInt(const Var& v) {
  switch (v.type()) {
    case VT_EMPTY: return 0;
    case VT_UI1: return v.v.bVal;
    case VT_I2: return v.v.iVal;
    case VT_I4: return v.v.lVal;
    case VT_BOOL: return v.v.boolVal;
    default: return toLong(v);
  }
}

bool integral(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_UI1 || vt == VT_I2 || vt == VT_I4 || vt == VT_BOOL; }

// Three-valued logic and bitwise operators: Booleans give a Boolean, else Integer or Long.
Var logical(Op op, const Var& a0, const Var& b0) {
  Var a = valueOf(a0), b = valueOf(b0);
  const bool an = a.isNull(), bn = b.isNull();
  if (an || bn) {
    // Null with a known operand decides where the other settles it.
    const Var& known = an ? b : a;
    // This must come before known is used, since with two Nulls known would itself be Null and its
    // conversion would raise error 94.
    if (an && bn) return Var::null();
    const int64_t k = asInt(known.type() == VT_BSTR ? converted(known, VT_I4) : known);
    // Zero clears every bit whatever the Null side might be, so Null And False is False and Null
    // And 0 is the Long 0. In the same way -1 settles Or in the next line.
    if (op == Op::And && k == 0) return known.type() == VT_BOOL ? Var::ofBool(false) : integerResult(0, 3);
    if (op == Op::Or && k == -1) return known.type() == VT_BOOL ? Var::ofBool(true) : integerResult(-1, 3);
    // Implication is settled by a true right side or a false left side: Null Imp True and False
    // Imp Null are both True, while True Imp Null stays Null.
    if (op == Op::Imp && an && k == -1) return Var::ofBool(true);
    if (op == Op::Imp && bn && k == 0) return Var::ofBool(true);
    return Var::null();
  }
  const bool boolean = a.type() == VT_BOOL && b.type() == VT_BOOL;
  // A Boolean mixed with a number counts as an Integer here, so True And 6 is -1 & 6 = 6, an
  // Integer. A text or a Double ranks above 2 and leads to a Long.
  const int r = std::max(rank(a.type() == VT_BOOL ? VARTYPE{VT_I2} : a.type()), rank(b.type() == VT_BOOL ? VARTYPE{VT_I2} : b.type()));
  const int32_t x = a.type() == VT_I2 || a.type() == VT_BOOL || a.type() == VT_UI1 || a.type() == VT_EMPTY
                        ? static_cast<int32_t>(asInt(a))
                        : toLong(a);
  const int32_t y = b.type() == VT_I2 || b.type() == VT_BOOL || b.type() == VT_UI1 || b.type() == VT_EMPTY
                        ? static_cast<int32_t>(asInt(b))
                        : toLong(b);
  int32_t z = 0;
  switch (op) {
    case Op::And: z = x & y; break;
    case Op::Or: z = x | y; break;
    case Op::Xor: z = x ^ y; break;
    case Op::Eqv: z = ~(x ^ y); break;
    case Op::Imp: z = ~x | y; break;
    default: break;
  }
  if (boolean) return Var::ofBool(z != 0);
  // The operands are sign-extended, so the result of two Integers still fits 16 bits. Rank 3 keeps
  // a Long even for a small result.
  return integerResult(z, r <= 2 ? 2 : 3);
}

}  // namespace

// Lowers A to Z and the Latin-1 capitals by adding 32, so U+00C9 becomes U+00E9. U+00D7 is the
// multiplication sign and has no lower case. Other characters stay as they are and the length
// never changes.
std::u16string folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 32);
  }
  return out;
}

// A number not in the table gives an empty text, not an error.
std::u16string errorTextOf(int32_t number) {
  struct Row {
    int32_t number;
    const char16_t* text;
  };
  static const Row kRows[] = {
      {5, u"Invalid procedure call or argument"}, {6, u"Overflow"}, {7, u"Out of memory"},
      {9, u"Subscript out of range"}, {10, u"This array is fixed or temporarily locked"}, {11, u"Division by zero"},
      {13, u"Type mismatch"}, {14, u"Out of string space"}, {28, u"Out of stack space"},
      {35, u"Sub or Function not defined"}, {51, u"Internal error"}, {70, u"Permission denied"},
      {91, u"Object variable not set"}, {92, u"For loop not initialized"}, {94, u"Invalid use of Null"},
      {424, u"Object required"}, {438, u"Object doesn't support this property or method"},
      {449, u"Argument not optional"}, {450, u"Wrong number of arguments or invalid property assignment"},
      {451, u"Object not a collection"}, {458, u"Variable uses an Automation type not supported in VBScript"},
      {500, u"Variable is undefined"}, {501, u"Illegal assignment"}, {1002, u"Syntax error"},
      {1005, u"Expected '('"}, {1006, u"Expected ')'"}, {1010, u"Expected identifier"}, {1011, u"Expected '='"},
      {1012, u"Expected 'If'"}, {1013, u"Expected 'To'"}, {1014, u"Expected 'End'"}, {1015, u"Expected 'Function'"},
      {1016, u"Expected 'Sub'"}, {1017, u"Expected 'Then'"}, {1018, u"Expected 'Wend'"}, {1019, u"Expected 'Loop'"},
      {1020, u"Expected 'Next'"}, {1021, u"Expected 'Case'"}, {1022, u"Expected 'Select'"},
      {1023, u"Expected expression"}, {1024, u"Expected statement"}, {1025, u"Expected end of statement"},
      {1030, u"Identifier too long"}, {1031, u"Invalid number"}, {1032, u"Invalid character"},
      {1033, u"Unterminated string constant"}, {1039, u"Invalid 'exit' statement"},
      {1040, u"Invalid 'for' loop control variable"}, {1041, u"Name redefined"},
      {1042, u"Must be first statement on the line"}, {1046, u"Expected 'In'"},
  };
  for (const Row& row : kRows) {
    if (row.number == number) return row.text;
  }
  return u"";
}

void raise(int32_t number) { throw VbError{number, errorTextOf(number), u"VBScript runtime error"}; }

// Never returns: each path throws. A code of the form 0x800Annnn is reported by its low 16 bits,
// as 0x800A01B6 gives 438; a code without a language number is kept whole as the error's number.
void raiseHresult(HRESULT hr, const EXCEPINFO* info) {
  if (hr == DISP_E_EXCEPTION && info != nullptr) {
    HRESULT code = info->scode;
    if (code == 0 && info->pfnDeferredFillIn != nullptr) {
      EXCEPINFO filled = *info;
      filled.pfnDeferredFillIn(&filled);
      code = filled.scode;
    }
    // A server may fill in wCode instead of scode. A wCode of 9 becomes 0x800A0009 here, which the
    // test below turns into error number 9.
    if (code == 0) code = info->wCode != 0 ? kControlFacility | info->wCode : E_FAIL;
    // The texts are copied, so the caller still owns the strings in info and must free them even
    // though this function throws.
    VbError error{code, std::u16string(bstrView(info->bstrDescription)), std::u16string(bstrView(info->bstrSource))};
    if ((static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x800A0000u) error.number = code & 0xFFFF;
    if (error.description.empty()) {
      error.description = error.number > 0 ? errorTextOf(error.number) : errorText(code);
    }
    throw error;
  }
  // raise throws, so the cases need no break and cannot fall into the next one.
  switch (hr) {
    case DISP_E_TYPEMISMATCH: raise(13);
    case DISP_E_OVERFLOW: raise(6);
    case DISP_E_MEMBERNOTFOUND:
    case DISP_E_UNKNOWNNAME: raise(438);
    case DISP_E_BADPARAMCOUNT: raise(450);
    case DISP_E_PARAMNOTOPTIONAL: raise(449);
    case DISP_E_BADINDEX: raise(9);
    case DISP_E_DIVBYZERO: raise(11);
    case DISP_E_NOTACOLLECTION: raise(451);
    case DISP_E_ARRAYISLOCKED: raise(10);
    case DISP_E_BADVARTYPE: raise(458);
    case E_OUTOFMEMORY: raise(7);
    case E_INVALIDARG: raise(5);
    default: break;
  }
  if ((static_cast<uint32_t>(hr) & 0xFFFF0000u) == 0x800A0000u) raise(hr & 0xFFFF);
  throw VbError{hr, errorText(hr), u"VBScript runtime error"};
}

// VariantCopyInd follows a by-reference value, so the Var holds the value itself and not a pointer
// into the caller's variable. VariantInit must come first, because the copy clears its target.
Var::Var(const VARIANT& value) {
  VariantInit(&v);
  check(VariantCopyInd(&v, &value));
}
Var::Var(const Var& other) {
  VariantInit(&v);
  // The bytes are reported before the copy is made, so an exhausted budget raises error 7 before
  // more memory is taken. Moves make no new storage and are not counted.
  if (other.v.vt == VT_BSTR) noteAllocation(uint64_t{SysStringByteLen(other.v.bstrVal)});
  else if ((other.v.vt & VT_ARRAY) != 0) noteAllocation(heldBytes(other.v));
  check(VariantCopy(&v, &other.v));
}
Var& Var::operator=(const Var& other) {
  if (this != &other) {
    // The copy is complete before the old value is cleared. A copy that raises leaves this Var
    // unchanged, and assigning an element of the array held here still reads live data.
    Var copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Var& Var::operator=(Var&& other) noexcept {
  if (this != &other) {
    VariantClear(&v);
    v = other.v;
    // Marking the source Empty leaves one owner for the text, array or reference; otherwise both
    // destructors would free it.
    VariantInit(&other.v);
  }
  return *this;
}
void setTextBudget(uint64_t bytes) { textBudget = bytes; }

// The context is handed back to the census on each call. A null census turns the check off, though
// ofText still limits the size of a single text.
void setCensus(uint64_t (*census)(void*), void* context) {
  censusOf = census;
  censusContext = context;
  madeSinceCensus = 0;
}

void noteAllocation(uint64_t bytes) {
  madeSinceCensus += bytes;
  // A census may be costly, so it runs only after more than a quarter of the budget has been
  // reported: with the starting 256 MiB, after more than 64 MiB. Its figure, not the running
  // counter, decides on error 7.
  if (censusOf == nullptr || madeSinceCensus <= textBudget / 4) return;
  madeSinceCensus = 0;
  if (censusOf(censusContext) > textBudget) raise(7);
}

// Counts text bytes and, for arrays of Variants, the element slots plus what each element holds.
// An array of three with "ab" in one slot counts 3 * sizeof(VARIANT) + 4. Other kinds, objects
// included, count 0. The depth limit raises error 28 before deep nesting can exhaust the native
// stack.
uint64_t heldBytes(const VARIANT& value, int depth) {
  if (value.vt == VT_BSTR) return uint64_t{SysStringByteLen(value.bstrVal)};
  if (value.vt != (VT_ARRAY | VT_VARIANT) || value.parray == nullptr) return 0;
  if (depth >= kMaxArrayNesting) raise(28);
  SAFEARRAY* a = value.parray;
  uint64_t count = 1;
  // Bounds multiply to the total number of elements, so 2 by 3 gives 6, and the loop below can
  // walk the data as one flat run.
  for (uint32_t d = 0; d < a->cDims; ++d) count *= a->rgsabound[d].cElements;
  uint64_t bytes = count * sizeof(VARIANT);
  const VARIANT* data = static_cast<const VARIANT*>(a->pvData);
  for (uint64_t k = 0; k < count; ++k) bytes += heldBytes(data[k], depth + 1);
  return bytes;
}

Var Var::ofText(std::u16string_view text) {
  // Sizes are in bytes, two for each UTF-16 unit. This limit holds for one text alone, whatever
  // the census would say.
  if (text.size() * 2 > textBudget) raise(7);
  noteAllocation(text.size() * 2);
  Var r;
  r.v.bstrVal = allocBstr(text);
  if (r.v.bstrVal == nullptr) raise(7);
  // The type is set only after the allocation succeeded, so a raise above destroys an Empty Var
  // and not a text with a null pointer.
  r.v.vt = VT_BSTR;
  return r;
}
// Takes a reference of its own; the caller keeps the one it has. A null object is allowed and
// stands for Nothing.
Var Var::ofObject(IDispatch* object) {
  Var r;
  r.v.vt = VT_DISPATCH;
  r.v.pdispVal = object;
  if (object != nullptr) object->AddRef();
  return r;
}

// Values that are not objects come back as they are. Nothing raises error 91, an object without
// IDispatch 438, and a default value that is again an object also 438, as it is not followed
// further.
Var valueOf(const Var& value) {
  if (value.type() != VT_DISPATCH && value.type() != VT_UNKNOWN) return value;
  IDispatch* object = value.type() == VT_DISPATCH ? value.v.pdispVal : nullptr;
  // Holds the reference that QueryInterface gives until the call below has ended.
  ComPtr<IDispatch> held;
  if (value.type() == VT_UNKNOWN && value.v.punkVal != nullptr) {
    value.v.punkVal->QueryInterface(IID_IDispatch, held.putVoid());
    object = held.get();
  }
  if (object == nullptr) {
    if (value.type() == VT_DISPATCH && value.v.pdispVal == nullptr) raise(91);
    raise(438);
  }
  DISPPARAMS none;
  Var result;
  EXCEPINFO info;
  const HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none,
                                    &result.v, &info, nullptr);
  if (FAILED(hr)) {
    // raiseHresult leaves by throwing, so only a destructor can free the strings of info on that
    // path.
    struct Clear {
      EXCEPINFO& i;
      ~Clear() {
        SysFreeString(i.bstrSource);
        SysFreeString(i.bstrDescription);
        SysFreeString(i.bstrHelpFile);
      }
    } clear{info};
    if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_UNKNOWNNAME) raise(438);
    raiseHresult(hr, &info);
  }
  if (result.isObject()) raise(438);
  return result;
}

// A value already of the wanted type returns at once, which lets Null pass when VT_NULL is asked
// for. Otherwise Null raises 94 and an array 13.
Var converted(const Var& value, VARTYPE vt) {
  if (value.type() == vt) return value;
  Var source = valueOf(value);
  if (source.type() == VT_NULL) raise(94);
  if (source.isArray()) raise(13);
  // Text to Boolean skips the detour through Double, so that a word such as "True" is not first
  // read as a number. For a Long, "1e3" becomes the Double 1000 here and is converted again below.
  if (vt != VT_BSTR && vt != VT_BOOL && source.type() == VT_BSTR) {
    // Texts become numbers through Double, so that "1e3" and "&H10" pass as numbers do.
    Var number;
    const HRESULT hr = VariantChangeType(&number.v, &source.v, 0, vt == VT_DATE ? VT_DATE : VT_R8);
    if (FAILED(hr)) {
      if (vt == VT_DATE) raise(13);
      raiseHresult(hr);
    }
    if (vt == VT_R8 || vt == VT_DATE) return number;
    source = std::move(number);
  }
  Var result;
  const HRESULT hr = VariantChangeType(&result.v, &source.v, 0, vt);
  if (FAILED(hr)) raiseHresult(hr);
  return result;
}

double toDouble(const Var& value) {
  if (value.type() == VT_R8) return value.v.dblVal;
  if (value.type() == VT_I2) return value.v.iVal;
  if (value.type() == VT_I4) return value.v.lVal;
  return converted(value, VT_R8).v.dblVal;
}
int32_t toLong(const Var& value) {
  if (value.type() == VT_I4) return value.v.lVal;
  if (value.type() == VT_I2) return value.v.iVal;
  return converted(value, VT_I4).v.lVal;
}
int16_t toInteger(const Var& value) {
  if (value.type() == VT_I2) return value.v.iVal;
  return converted(value, VT_I2).v.iVal;
}
bool toBool(const Var& value) {
  if (value.type() == VT_BOOL) return value.v.boolVal != 0;
  // converted would raise error 94 for Null; as a condition, Null counts as false instead.
  if (value.type() == VT_NULL) return false;
  return converted(value, VT_BOOL).v.boolVal != 0;
}
std::u16string toText(const Var& value) {
  if (value.type() == VT_BSTR) return std::u16string(bstrView(value.v.bstrVal));
  return std::u16string(bstrView(converted(value, VT_BSTR).v.bstrVal));
}
// Judges the type alone: Empty, Boolean and Date count as numeric, a text such as "12" does not.
bool isNumericKind(VARTYPE vt) {
  return vt == VT_UI1 || vt == VT_I2 || vt == VT_I4 || vt == VT_R4 || vt == VT_R8 || vt == VT_CY || vt == VT_DATE ||
         vt == VT_BOOL || vt == VT_DECIMAL || vt == VT_EMPTY;
}

// Returns -1, 0 or 1, or 2 when either side is Null; callers must test for 2 before they look at
// the sign. With text set, case is ignored: "ABC" against "abc" gives 0, otherwise -1.
int compare(const Var& a0, const Var& b0, bool text) {
  Var a = valueOf(a0), b = valueOf(b0);
  if (a.isNull() || b.isNull()) return 2;
  if (a.isArray() || b.isArray()) raise(13);
  const bool at = a.type() == VT_BSTR, bt = b.type() == VT_BSTR;
  if (at && bt) {
    std::u16string_view x = bstrView(a.v.bstrVal), y = bstrView(b.v.bstrVal);
    std::u16string fx, fy;
    if (text) {
      fx = folded(x);
      fy = folded(y);
      // The views now point into fx and fy, which are declared outside this block so that they
      // outlive the comparison.
      x = fx;
      y = fy;
    }
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Empty against a text is "", against a number 0; a number is less than any text.
  if (at && b.isEmpty()) return bstrView(a.v.bstrVal).empty() ? 0 : 1;
  if (bt && a.isEmpty()) return bstrView(b.v.bstrVal).empty() ? 0 : -1;
  // Number and text are not converted to each other, so "10" against 9 gives 1 and 5 against "5"
  // gives -1, never equal.
  if (at) return 1;
  if (bt) return -1;
  if (integral(a.type()) && integral(b.type())) {
    const int64_t x = asInt(a), y = asInt(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const double x = toDouble(a), y = toDouble(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

Var unary(Op op, const Var& a0) {
  if (op == Op::Not) {
    Var a = valueOf(a0);
    if (a.isNull()) return a;
    if (a.type() == VT_BOOL) return Var::ofBool(a.v.boolVal == 0);
    // Inverts all bits, so Not 5 is -6 and Not Empty is -1. Bytes give an Integer, because the
    // result is negative.
    if (a.type() == VT_I2 || a.type() == VT_UI1 || a.isEmpty()) return Var::ofI2(static_cast<int16_t>(~asInt(a)));
    return Var::ofI4(~toLong(a));
  }
  Var a = numeric(a0);
  if (a.isNull()) return a;
  switch (a.type()) {
    case VT_EMPTY: return Var::ofI2(0);
    case VT_UI1:
    // Negating in 64 bits lets the result widen: -(-32768) becomes the Long 32768, and for a Long
    // -(-2147483648) becomes a Double.
    case VT_I2: return integerResult(-static_cast<int64_t>(asInt(a)), 2);
    case VT_I4: return integerResult(-static_cast<int64_t>(a.v.lVal), 3);
    case VT_CY: {
      Var r = a;
      // Currency is a scaled 64-bit integer, so changing its sign directly is exact, without
      // rounding through a Double.
      r.v.cyVal.int64 = -r.v.cyVal.int64;
      return r;
    }
    default: return realResult(-toDouble(a), a.type());
  }
}

// Integers and Doubles without copies, for the common arithmetic and comparisons.
static bool quickBinary(Op op, const Var& a, const Var& b, Var* out) {
  const VARTYPE ta = a.type(), tb = b.type();
  const bool ia = ta == VT_I2 || ta == VT_I4, ib = tb == VT_I2 || tb == VT_I4;
  // Returns false, with out untouched, for operands or operators it does not handle, and binary
  // then takes the full path. Results for the pairs handled here must match that path in value and
  // type.
  if (!((ia || ta == VT_R8) && (ib || tb == VT_R8))) return false;
  const int r = ta == VT_I4 || tb == VT_I4 ? 3 : 2;
  auto apply = [&](auto x, auto y, auto result) {
    switch (op) {
      case Op::Add: *out = result(x + y); return true;
      case Op::Sub: *out = result(x - y); return true;
      case Op::Mul: *out = result(x * y); return true;
      case Op::Eq: *out = Var::ofBool(x == y); return true;
      case Op::Ne: *out = Var::ofBool(x != y); return true;
      case Op::Lt: *out = Var::ofBool(x < y); return true;
      case Op::Gt: *out = Var::ofBool(x > y); return true;
      case Op::Le: *out = Var::ofBool(x <= y); return true;
      case Op::Ge: *out = Var::ofBool(x >= y); return true;
      default: return false;
    }
  };
  if (ia && ib) {
    // 64 bits hold any sum or product of two Longs. Thus 300 * 200 = 60000 from two Integers
    // becomes a Long, and 100000 * 100000 becomes a Double.
    const int64_t x = ta == VT_I2 ? a.v.iVal : a.v.lVal, y = tb == VT_I2 ? b.v.iVal : b.v.lVal;
    return apply(x, y, [r](int64_t z) { return integerResult(z, r); });
  }
  const double x = ta == VT_R8 ? a.v.dblVal : ta == VT_I2 ? a.v.iVal : a.v.lVal;
  const double y = tb == VT_R8 ? b.v.dblVal : tb == VT_I2 ? b.v.iVal : b.v.lVal;
  return apply(x, y, [](double z) { return realResult(z, VT_R8); });
}

Var binary(Op op, const Var& a0, const Var& b0) {
  if (Var quick; quickBinary(op, a0, b0, &quick)) return quick;
  switch (op) {
    case Op::Cat: {
      Var a = valueOf(a0), b = valueOf(b0);
      // Only two Nulls give Null; a single Null joins as an empty text, so Null & "a" is "a".
      if (a.isNull() && b.isNull()) return a;
      std::u16string text = a.isNull() ? std::u16string() : toText(a);
      const std::u16string right = b.isNull() ? std::u16string() : toText(b);
      // Tested before the append, so that the joined text is not built only to be refused.
      if ((text.size() + right.size()) * 2 > textBudget) raise(7);
      text += right;
      return Var::ofText(text);
    }
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge: {
      const int c = compare(a0, b0);
      if (c == 2) return Var::null();
      bool r = false;
      switch (op) {
        case Op::Eq: r = c == 0; break;
        case Op::Ne: r = c != 0; break;
        case Op::Lt: r = c < 0; break;
        case Op::Gt: r = c > 0; break;
        case Op::Le: r = c <= 0; break;
        default: r = c >= 0; break;
      }
      return Var::ofBool(r);
    }
    case Op::Is: {
      if (!a0.isObject() || !b0.isObject()) raise(424);
      IUnknown* x = nullptr;
      IUnknown* y = nullptr;
      // One object may hand out different pointers for different interfaces, but COM requires the
      // same pointer for IUnknown each time, so only those can be compared. Two Nothings stay null
      // and are the same.
      if (a0.v.punkVal != nullptr) a0.v.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&x));
      if (b0.v.punkVal != nullptr) b0.v.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&y));
      const bool same = x == y;
      if (x != nullptr) x->Release();
      if (y != nullptr) y->Release();
      return Var::ofBool(same);
    }
    case Op::And:
    case Op::Or:
    case Op::Xor:
    case Op::Eqv:
    case Op::Imp: return logical(op, a0, b0);
    default: break;
  }
  if (op == Op::Add) {
    Var a = valueOf(a0), b = valueOf(b0);
    // Plus joins two texts, or a text and Empty: "1" + "2" is "12". With a number on one side it
    // adds, so "1" + 2 is the Double 3.
    if (a.type() == VT_BSTR && (b.type() == VT_BSTR || b.isEmpty())) return binary(Op::Cat, a, b);
    if (b.type() == VT_BSTR && a.isEmpty()) return binary(Op::Cat, a, b);
  }
  Var a = numeric(a0), b = numeric(b0);
  if (a.isNull() || b.isNull()) return Var::null();
  const int r = std::max(rank(a.type()), rank(b.type()));
  const bool ints = integral(a.type()) && integral(b.type());
  switch (op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul: {
      if (ints) {
        const int64_t x = asInt(a), y = asInt(b);
        return integerResult(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y, r);
      }
      const double x = toDouble(a), y = toDouble(b);
      // A Single keeps its type only with operands of rank 4 or less; with a Double the result is
      // a Double. A product with a Date also stays a Double.
      VARTYPE kind = r == 4 ? VT_R4 : r == 6 ? VT_CY : VT_R8;
      // A date plus or minus a number is a date; the difference of two dates is a number.
      if (r == 7 && op != Op::Mul) kind = (op == Op::Sub && a.type() == VT_DATE && b.type() == VT_DATE) ? VT_R8 : VT_DATE;
      return realResult(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y, kind);
    }
    case Op::Div: {
      const double y = toDouble(b);
      // Tested before dividing, so 0 / 0 is error 11 too and not the overflow that realResult
      // would report. 6 / 2 gives the Double 3.
      if (y == 0) raise(11);
      return realResult(toDouble(a) / y, r == 4 ? VT_R4 : VT_R8);
    }
    case Op::IntDiv:
    case Op::Mod: {
      const int64_t x = r <= 2 && ints ? asInt(a) : toLong(a);
      const int64_t y = r <= 2 && ints ? asInt(b) : toLong(b);
      if (y == 0) raise(11);
      const int64_t z = op == Op::IntDiv ? x / y : x % y;
      return integerResult(z, r <= 2 ? 2 : 3);
    }
    case Op::Pow: {
      const double z = std::pow(toDouble(a), toDouble(b));
      // A negative base with a fractional exponent, such as -8 ^ 0.5, has no real result and
      // raises error 5. An infinite result becomes error 6 in realResult.
      if (std::isnan(z)) raise(5);
      return realResult(z, VT_R8);
    }
    default: raise(51);
  }
}

}  // namespace platform::vbscript
