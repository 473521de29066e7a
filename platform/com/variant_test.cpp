/*
 * Checks how VARIANTs convert, copy and clear, and how dates turn into calendar parts and back.
 * The bulk of the conversions come from a text table at COM_VARIANT_CASES: readCases splits and
 * checks its rows, makeValue builds a source from each, and the converted target is compared with
 * the expected token through describe or a parser for its kind. Values that hold objects,
 * references or arrays are built by hand in the later tests. Leaks show up as counts: a test that
 * notes the live BSTRs or arrays at its start must free everything it made before it compares them
 * at its end.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/utf.h"

namespace platform::com {
namespace {

// ---- The conversion table ----------------------------------------------------------------------

const std::map<std::string, VARTYPE>& typeNames() {
  // Built once, on the first call, and shared by the check and the lookup in readCases. A row that
  // names a type absent from here is reported as malformed, so a new type needs an entry here as
  // well as a case in makeValue.
  static const std::map<std::string, VARTYPE> names = {
      {"EMPTY", VT_EMPTY}, {"NULL", VT_NULL}, {"I1", VT_I1},     {"UI1", VT_UI1},   {"I2", VT_I2},
      {"UI2", VT_UI2},     {"I4", VT_I4},     {"UI4", VT_UI4},   {"INT", VT_INT},   {"UINT", VT_UINT},
      {"I8", VT_I8},       {"UI8", VT_UI8},   {"R4", VT_R4},     {"R8", VT_R8},     {"CY", VT_CY},
      {"DATE", VT_DATE},   {"BSTR", VT_BSTR}, {"BOOL", VT_BOOL}, {"ERROR", VT_ERROR},
      {"DECIMAL", VT_DECIMAL}, {"VARIANT", VT_VARIANT}};
  return names;
}

// One row of the table. The quoted flags keep apart what the stripped texts no longer show: a
// quoted "!OVERFLOW" is a text result, while the bare word is an expected error.
struct Case {
  int line = 0;
  VARTYPE from = 0, to = 0;
  std::string source, expected;  // texts without their quotes
  bool sourceQuoted = false, expectedQuoted = false;
};

// One token: a word, or a text in double quotes with \" and \\ escapes.
bool takeToken(std::istringstream& in, std::string& token, bool& quoted) {
  in >> std::ws;
  // The quoted branch appends character by character, so text left from an earlier call has to go
  // first. It also lets "" come out as an empty token that still counts as read.
  token.clear();
  quoted = in.peek() == '"';
  // A bare word ends at the next white space; at the end of the line the extraction fails and the
  // row is rejected.
  if (!quoted) return static_cast<bool>(in >> token);
  in.get();
  for (int c = in.get(); c != EOF; c = in.get()) {
    if (c == '"') return true;
    // The character after a backslash is taken as it is, so an escaped quote joins the token
    // instead of ending it.
    if (c == '\\') c = in.get();
    token.push_back(static_cast<char>(c));
  }
  // The line ended before the closing quote.
  return false;
}

std::vector<Case> readCases() {
  std::ifstream file(COM_VARIANT_CASES);
  // A failed open is reported but doesn't stop the function, which then returns no cases; the size
  // check in the table test ends the run.
  EXPECT_TRUE(file.is_open()) << COM_VARIANT_CASES;
  std::vector<Case> cases;
  std::string text;
  // The number advances on skipped lines too, so failure messages give the line as an editor shows
  // it.
  for (int line = 1; std::getline(file, text); ++line) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream in(text);
    Case c;
    c.line = line;
    std::string from, arrow, to;
    bool quoted = false;
    // The && chain reads the tokens strictly from left to right and stops at the first that is
    // absent. The two count() checks at its end keep the at() calls below from throwing on an
    // unknown type name.
    const bool ok = takeToken(in, from, quoted) && takeToken(in, c.source, c.sourceQuoted) &&
                    takeToken(in, arrow, quoted) && takeToken(in, to, quoted) &&
                    takeToken(in, c.expected, c.expectedQuoted) && arrow == "->" &&
                    typeNames().count(from) && typeNames().count(to);
    EXPECT_TRUE(ok) << "variant_cases.txt line " << line << ": " << text;
    // A malformed row fails the test but is left out, so the remaining rows still run.
    if (!ok) continue;
    c.from = typeNames().at(from);
    c.to = typeNames().at(to);
    cases.push_back(c);
  }
  return cases;
}

double parseReal(const std::string& text) {
  if (text == "nan") return std::nan("");
  if (text == "inf") return INFINITY;
  if (text == "-inf") return -INFINITY;
  // from_chars ignores the process locale, so '.' is the decimal point everywhere. Text that is no
  // number leaves the 0 in place without an error.
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

float parseFloat(const std::string& text) {
  if (text == "nan" || text == "inf" || text == "-inf") return static_cast<float>(parseReal(text));
  // Parsed straight to float: going through double would round twice and could land on a neighbour
  // of the nearest float.
  float value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Ten-thousandths of a decimal text, exactly.
int64_t parseCurrency(const std::string& text) {
  const size_t point = text.find('.');
  // The sign comes from the text, not from the whole part: in "-0.5" the whole part is 0 and would
  // lose it.
  const bool negative = text[0] == '-';
  const std::string whole = text.substr(negative ? 1 : 0, point == std::string::npos ? std::string::npos
                                                                                     : point - (negative ? 1 : 0));
  std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  // Pads or cuts to exactly four digits. "-12.5" gives whole "12" and fraction "5000", so 12 *
  // 10000 + 5000 = 125000, negated to -125000. Digits past the fourth are dropped without
  // rounding.
  fraction.resize(4, '0');
  // The sum is made in 128 bits because "-922337203685477.5808" first yields 9223372036854775808,
  // one more than int64_t holds. stoll throws on an empty string, so a literal needs a digit
  // before its point.
  const __int128 value = static_cast<__int128>(std::stoll(whole)) * 10000 + std::stoll(fraction);
  return static_cast<int64_t>(negative ? -value : value);  // the lowest CY has no positive twin
}

// A decimal of a literal ("-12.50"), exactly, as magnitude, sign and scale (the scale as written).
DECIMAL parseDecimal(const std::string& text) {
  DECIMAL d{};
  // The digits are gathered as one integer and the point only starts the count of decimals:
  // "-12.50" becomes magnitude 1250, scale 2 and the sign byte set.
  unsigned __int128 magnitude = 0;
  bool fraction = false;
  for (char c : text) {
    if (c == '-') d.sign = DECIMAL_NEG;
    if (c == '.') fraction = true;
    if (c < '0' || c > '9') continue;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (fraction) ++d.scale;
  }
  // Only 96 bits are kept, so a literal has to fit in them; higher bits would be cut off here.
  d.Hi32 = static_cast<uint32_t>(magnitude >> 64);
  d.Lo64 = static_cast<uint64_t>(magnitude);
  return d;
}

// A decimal as the table writes it: every digit, the fraction without trailing zeros.
std::string decimalText(const DECIMAL& d) {
  unsigned __int128 magnitude = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
  std::string digits;
  // Digits come out lowest first and are put in front of one another. A zero magnitude yields no
  // digits at all, which the padding below makes good.
  for (; magnitude != 0; magnitude /= 10) digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
  // Leaves at least one digit before the point, without which the substr calls below would start
  // out of range. Magnitude 5 with scale 3 gets three zeros, "0005", which splits into "0" and
  // "005" and reads "0.005".
  digits.insert(0, digits.size() <= d.scale ? d.scale + 1 - digits.size() : 0, '0');
  std::string fraction = digits.substr(digits.size() - d.scale);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  const std::string whole = digits.substr(0, digits.size() - d.scale);
  // A decimal can carry a sign on a zero magnitude; it is written without the minus, so -0.00
  // comes out as "0".
  const bool zero = whole.find_first_not_of('0') == std::string::npos && fraction.empty();
  return (d.sign == DECIMAL_NEG && !zero ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
}

// A value of `vt` holding the literal (BSTRs are allocated: clear it).
VARIANT makeValue(VARTYPE vt, const std::string& text) {
  // The literals are those of the table: a BOOL is given as its number (-1 for true) and an ERROR
  // as a signed decimal. The integer parsers throw on text with no leading number.
  VARIANT v;
  v.vt = vt;
  switch (vt) {
    case VT_BSTR: v.bstrVal = allocBstr(fromUtf8(text)); break;
    case VT_R4: v.fltVal = parseFloat(text); break;
    case VT_R8: v.dblVal = parseReal(text); break;
    case VT_DATE: v.date = parseReal(text); break;
    case VT_CY: v.cyVal.int64 = parseCurrency(text); break;
    // setDecimal writes over the type word as well, with the same VT_DECIMAL that was set above.
    case VT_DECIMAL: setDecimal(v, parseDecimal(text)); break;
    case VT_UI8: v.ullVal = std::stoull(text); break;
    case VT_UI4: case VT_UINT: v.ulVal = static_cast<uint32_t>(std::stoull(text)); break;
    case VT_UI2: v.uiVal = static_cast<uint16_t>(std::stoull(text)); break;
    case VT_UI1: v.bVal = static_cast<uint8_t>(std::stoull(text)); break;
    case VT_I1: v.cVal = static_cast<int8_t>(std::stoll(text)); break;
    case VT_I2: v.iVal = static_cast<int16_t>(std::stoll(text)); break;
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(std::stoll(text)); break;
    case VT_I4: case VT_INT: case VT_ERROR: v.lVal = static_cast<int32_t>(std::stoll(text)); break;
    case VT_I8: v.llVal = std::stoll(text); break;
    // EMPTY and NULL carry no value. Their rows still need a source token, since readCases demands
    // one, but it isn't looked at.
    default: v.llVal = 0; break;
  }
  return v;
}

// What a result holds, written as the table writes it (reals compared separately).
std::string describe(const VARIANT& v) {
  switch (v.vt) {
    // The quotes keep a text "42" from matching the integer 42.
    case VT_BSTR: return "\"" + toUtf8(bstrView(v.bstrVal)) + "\"";
    case VT_I1: return std::to_string(v.cVal);
    case VT_UI1: return std::to_string(v.bVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_I4: case VT_INT: case VT_ERROR: return std::to_string(v.lVal);
    case VT_UI4: case VT_UINT: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI8: return std::to_string(v.ullVal);
    case VT_BOOL: return std::to_string(v.boolVal);
    case VT_CY: return "cy " + std::to_string(v.cyVal.int64);
    case VT_DECIMAL: return decimalText(decimalOf(v));
    // to_string gives six decimals, so two different small reals can read alike; the table test
    // therefore compares reals by value and uses these forms for messages.
    case VT_R4: return "r4 " + std::to_string(v.fltVal);
    case VT_R8: return "r8 " + std::to_string(v.dblVal);
    case VT_DATE: return "date " + std::to_string(v.date);
    default: return "vt " + std::to_string(v.vt);
  }
}

// Looked up only for unquoted expectations, so a text result may spell one of these names.
const std::map<std::string, HRESULT> kErrors = {
    {"!OVERFLOW", DISP_E_OVERFLOW}, {"!TYPEMISMATCH", DISP_E_TYPEMISMATCH}, {"!BADVARTYPE", DISP_E_BADVARTYPE}};

// NaN differs from itself under ==, so two NaNs are matched explicitly. Otherwise the match is
// exact, except that 0.0 and -0.0 count as equal.
bool sameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(VariantChangeTypeTest, TableOfConversions) {
  const int64_t liveBefore = liveBstrCount();
  const std::vector<Case> cases = readCases();
  // Without this, an absent or cut-off table would pass by testing little or nothing.
  ASSERT_GT(cases.size(), 100u);
  for (const Case& c : cases) {
    SCOPED_TRACE("variant_cases.txt line " + std::to_string(c.line));
    VARIANT source = makeValue(c.from, c.source);
    VARIANT target;
    // A recognisable value that owns nothing; the failure branch checks that both type and number
    // survived.
    target.vt = VT_I4;  // left alone on failure
    target.lVal = 77;
    const HRESULT hr = VariantChangeType(&target, &source, 0, c.to);
    if (!c.expectedQuoted && kErrors.count(c.expected)) {
      EXPECT_EQ(hr, kErrors.at(c.expected)) << describe(target);
      EXPECT_EQ(target.vt, VT_I4);
      EXPECT_EQ(target.lVal, 77);
    } else {
      // Fatal, unlike the checks in the error branch: a wrong result type would make the reads
      // below use the wrong union member. It ends the whole test, so later rows don't run.
      ASSERT_EQ(hr, S_OK);
      ASSERT_EQ(target.vt, c.to);
      switch (c.to) {
        case VT_R4: {
          // Compared as float, because a literal such as 0.1 read as double never equals its
          // float.
          const float want = parseFloat(c.expected);
          EXPECT_TRUE((std::isnan(want) && std::isnan(target.fltVal)) || want == target.fltVal)
              << target.fltVal << " != " << c.expected;
          break;
        }
        case VT_R8: EXPECT_TRUE(sameReal(parseReal(c.expected), target.dblVal)) << target.dblVal; break;
        // The tolerance of 1e-8 days is just under a millisecond, which absorbs the rounding of
        // the time fraction.
        case VT_DATE: EXPECT_NEAR(target.date, parseReal(c.expected), 1e-8); break;
        case VT_CY: EXPECT_EQ(target.cyVal.int64, parseCurrency(c.expected)); break;
        case VT_EMPTY: break;
        default: EXPECT_EQ(describe(target), c.expectedQuoted ? "\"" + c.expected + "\"" : c.expected); break;
      }
    }
    // Converting in place gives the same.
    VARIANT inPlace = makeValue(c.from, c.source);
    // With source and target the same object, the conversion has to finish reading the source
    // before it clears the target; a BSTR source would otherwise be freed while in use.
    const HRESULT hrInPlace = VariantChangeType(&inPlace, &inPlace, 0, c.to);
    EXPECT_EQ(hrInPlace, hr);
    // For R4, R8 and DATE only the HRESULT is compared in place. After a failure inPlace still
    // holds its source value.
    if (SUCCEEDED(hr) && c.to != VT_R4 && c.to != VT_R8 && c.to != VT_DATE) {
      EXPECT_EQ(describe(inPlace), describe(target));
    }
    // All three are cleared whatever the outcome, since each may own a BSTR and the count after
    // the loop covers every row.
    EXPECT_EQ(VariantClear(&inPlace), S_OK);
    EXPECT_EQ(VariantClear(&target), S_OK);
    EXPECT_EQ(VariantClear(&source), S_OK);
  }
  EXPECT_EQ(liveBstrCount(), liveBefore);
}

// ---- By-ref, objects, clear and copy -----------------------------------------------------------

// An object whose default member is a property get, and that counts its references.
class ValueObject final : public IDispatch {
 public:
  // Takes over what the value owns by a plain structure copy; the caller must not clear its own
  // copy, as the destructor does that.
  explicit ValueObject(VARIANT value) : value_(value) {}
  ~ValueObject() { VariantClear(&value_); }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, so the object can live on the stack and refs can be read after
  // the last release.
  ULONG Release() override { return --refs; }  // the test owns it
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    // Counted before the arguments are checked, so refused calls show in the total too.
    ++invokes;
    if (member != DISPID_VALUE || flags != DISPATCH_PROPERTYGET || params->cArgs != 0) return DISP_E_MEMBERNOTFOUND;
    // The caller gets a copy of its own to clear. VariantCopy clears its target first, so `result`
    // must already be an initialised VARIANT.
    return VariantCopy(result, &value_);
  }
  // The one reference stands for the test's own hold on the object.
  ULONG refs = 1;
  int invokes = 0;

 private:
  VARIANT value_;
};

TEST(VariantTest, ObjectsConvertThroughTheirDefaultMember) {
  ValueObject object(variantOfText(u"41.5"));
  VARIANT source;
  source.vt = VT_DISPATCH;
  // Borrowed without an AddRef, so source is never cleared here; doing so would take away a
  // reference it doesn't own.
  source.pdispVal = &object;
  VARIANT target;
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_I4), S_OK);
  EXPECT_EQ(target.vt, VT_I4);
  // Two steps: Invoke returns the text "41.5", which then rounds half to even, to 42 rather than
  // 41.
  EXPECT_EQ(target.lVal, 42);
  EXPECT_EQ(object.invokes, 1);
  // Not with VARIANT_NOVALUEPROP.
  EXPECT_EQ(VariantChangeType(&target, &source, VARIANT_NOVALUEPROP, VT_R8), DISP_E_TYPEMISMATCH);
  // Still 1: the flag refuses the conversion without calling the object.
  EXPECT_EQ(object.invokes, 1);
  // To the other interface kinds through QueryInterface, counted.
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(target.punkVal, static_cast<IUnknown*>(&object));
  EXPECT_EQ(object.refs, 2u);
  // Copies count, clearing releases.
  VARIANT copy;
  ASSERT_EQ(VariantCopy(&copy, &target), S_OK);
  EXPECT_EQ(object.refs, 3u);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&target), S_OK);
  // Back to the starting count: QueryInterface and VariantCopy each added one, and the two clears
  // took them away.
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(VariantTest, ByRefValuesAreReadThroughAndNeverFreed) {
  const int64_t liveBefore = liveBstrCount();
  BSTR text = allocBstr(u"12");
  VARIANT ref;
  ref.vt = VT_BSTR | VT_BYREF;
  // ref points at the local variable, not at the characters, so `text` has to outlive it and
  // remains the test's to free.
  ref.pbstrVal = &text;
  VARIANT target;
  ASSERT_EQ(VariantChangeType(&target, &ref, 0, VT_I2), S_OK);
  EXPECT_EQ(target.iVal, 12);
  // CopyInd copies the text; Copy copies the reference; clearing a reference frees nothing.
  VARIANT deep, shallow;
  ASSERT_EQ(VariantCopyInd(&deep, &ref), S_OK);
  ASSERT_EQ(deep.vt, VT_BSTR);
  // A different pointer shows that the characters were duplicated; sharing them would lead to a
  // double free once both are released.
  EXPECT_NE(deep.bstrVal, text);
  EXPECT_EQ(bstrView(deep.bstrVal), u"12");
  ASSERT_EQ(VariantCopy(&shallow, &ref), S_OK);
  EXPECT_EQ(shallow.pbstrVal, &text);
  EXPECT_EQ(VariantClear(&shallow), S_OK);
  EXPECT_EQ(VariantClear(&ref), S_OK);
  EXPECT_EQ(bstrView(text), u"12");
  EXPECT_EQ(VariantClear(&deep), S_OK);
  // A by-ref VARIANT and a by-ref double.
  VARIANT inner = variantOfR8(2.5);
  VARIANT refVariant;
  refVariant.vt = VT_VARIANT | VT_BYREF;
  refVariant.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&target, &refVariant, 0, VT_BSTR), S_OK);
  EXPECT_EQ(bstrView(target.bstrVal), u"2.5");
  double real = -1.5;
  VARIANT refReal;
  refReal.vt = VT_R8 | VT_BYREF;
  refReal.pdblVal = &real;
  // The target still owns the "2.5" text from the step before; the conversion frees it, and the
  // BSTR count at the end relies on that.
  ASSERT_EQ(VariantChangeType(&target, &refReal, 0, VT_I4), S_OK);
  // -1.5 lies halfway between -2 and -1 and goes to the even one.
  EXPECT_EQ(target.lVal, -2);
  // A by-ref target type is refused.
  EXPECT_EQ(VariantChangeType(&target, &refReal, 0, VT_I4 | VT_BYREF), DISP_E_BADVARTYPE);
  SysFreeString(text);
  EXPECT_EQ(liveBstrCount(), liveBefore);
}

// A decimal takes the whole value but its type word, at the published offsets; it is read
// through a reference, copied, and one with a scale beyond 28 converts to nothing.
TEST(VariantTest, DecimalsFillTheValueAndAreReadThroughReferences) {
  // The magnitude is 4294967296 * 10^19 + 1, which is above 64 bits but below 96, so both Hi32 and
  // Lo64 are non-zero and a mix-up of the two would show.
  VARIANT v = makeValue(VT_DECIMAL, "-4294967296.0000000000000000001");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&v);
  EXPECT_EQ(v.vt, VT_DECIMAL);
  EXPECT_EQ(bytes[2], 19);           // scale
  EXPECT_EQ(bytes[3], DECIMAL_NEG);  // sign
  uint32_t hi = 0;
  uint64_t lo = 0;
  std::memcpy(&hi, bytes + 4, 4);
  std::memcpy(&lo, bytes + 8, 8);
  const unsigned __int128 magnitude = (static_cast<unsigned __int128>(hi) << 64) | lo;
  EXPECT_EQ(decimalText(decimalOf(v)), "-4294967296.0000000000000000001");
  // The last six digits are 000001: the final 1 of the literal survived in the low half.
  EXPECT_EQ(magnitude % 1000000, 1u);
  VARIANT copy;
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  EXPECT_EQ(describe(copy), describe(v));
  DECIMAL stored = decimalOf(v);
  VARIANT ref;
  ref.vt = VT_DECIMAL | VT_BYREF;
  ref.pdecVal = &stored;
  VARIANT target;
  ASSERT_EQ(VariantChangeType(&target, &ref, 0, VT_R8), S_OK);
  // The trailing 1e-19 is far below the spacing of doubles near 2^32, so the nearest double is the
  // whole number.
  EXPECT_EQ(target.dblVal, -4294967296.0);
  ASSERT_EQ(VariantCopyInd(&target, &ref), S_OK);
  EXPECT_EQ(describe(target), describe(v));
  // ref points at `stored`, so this changes what the next two conversions read without touching
  // ref.
  stored.scale = 29;
  EXPECT_EQ(VariantChangeType(&target, &ref, 0, VT_BSTR), DISP_E_OVERFLOW);
  EXPECT_EQ(VariantChangeType(&target, &ref, 0, VT_I4), DISP_E_OVERFLOW);
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
}

TEST(VariantTest, ArraysCopyDeeplyAndConvertOnlyToTheirOwnType) {
  const int64_t bstrsBefore = liveBstrCount();
  const int64_t arraysBefore = liveSafeArrayCount();
  VARIANT array;
  array.vt = VT_ARRAY | VT_BSTR;
  // Two elements from index 0. Only element 1 is filled, so the copy also has to cope with a null
  // BSTR in element 0.
  array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  int32_t index = 1;
  BSTR text = allocBstr(u"x");
  ASSERT_EQ(SafeArrayPutElement(array.parray, &index, text), S_OK);
  // SafeArrayPutElement stored a duplicate, so the test frees its own text; likewise
  // SafeArrayGetElement below hands out a copy to be freed.
  SysFreeString(text);
  VARIANT copy;
  ASSERT_EQ(VariantChangeType(&copy, &array, 0, VT_ARRAY | VT_BSTR), S_OK);
  EXPECT_NE(copy.parray, array.parray);
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &out), S_OK);
  EXPECT_EQ(bstrView(out), u"x");
  SysFreeString(out);
  EXPECT_EQ(VariantChangeType(&copy, &array, 0, VT_ARRAY | VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&copy, &array, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // A locked array is not cleared.
  ASSERT_EQ(SafeArrayLock(array.parray), S_OK);
  // The refusal leaves type and array in place, so the same value can be cleared once the lock is
  // gone.
  EXPECT_EQ(VariantClear(&array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(array.vt, VT_ARRAY | VT_BSTR);
  ASSERT_EQ(SafeArrayUnlock(array.parray), S_OK);
  EXPECT_EQ(VariantClear(&array), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(liveBstrCount(), bstrsBefore);
  EXPECT_EQ(liveSafeArrayCount(), arraysBefore);
}

TEST(VariantTest, TypesNotHeldAreRefused) {
  VARIANT v;
  v.vt = 36;  // a record
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  VARIANT target;
  EXPECT_EQ(VariantCopy(&target, &v), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&target, &v, 0, VT_I4), DISP_E_BADVARTYPE);
  v.vt = 0x0FFF;
  EXPECT_EQ(VariantChangeType(&target, &v, 0, VT_I4), DISP_E_BADVARTYPE);
  // The base type is one that is held, but a flag bit other than VT_ARRAY and VT_BYREF is enough
  // for a refusal.
  v.vt = VT_I4 | 0x8000;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  // The failed copy and conversions above left the target as it was initialised.
  EXPECT_EQ(target.vt, VT_EMPTY);
}

// ---- Dates and calendar parts ------------------------------------------------------------------

TEST(VariantTimeTest, CalendarPartsBothWays) {
  struct Row {
    double date;
    SystemTime parts;  // year, month, dayOfWeek, day, hour, minute, second
  };
  // Day 0 is a Saturday, 6 when Sunday is 0. Days 60 and 61 are 28 February and 1 March, as 1900
  // was no leap year. In -1.25 the day is -1 and the time is the size of the fraction, a quarter
  // day: 29 December 06:00, not 28 December 18:00. The last two rows are the first day and the
  // last second of the allowed range.
  const Row rows[] = {
      {0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
      {2.0, {1900, 1, 1, 1, 0, 0, 0, 0}},
      {60.0, {1900, 2, 3, 28, 0, 0, 0, 0}},
      {61.0, {1900, 3, 4, 1, 0, 0, 0, 0}},
      {25569.0, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {45000.75, {2023, 3, 3, 15, 18, 0, 0, 0}},
      {-1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
      {-657434.0, {100, 1, 5, 1, 0, 0, 0, 0}},
      {2958465.0 + 86399.0 / 86400.0, {9999, 12, 5, 31, 23, 59, 59, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.date);
    SystemTime parts;
    ASSERT_EQ(VariantTimeToSystemTime(row.date, &parts), 1);
    EXPECT_EQ(parts.year, row.parts.year);
    EXPECT_EQ(parts.month, row.parts.month);
    EXPECT_EQ(parts.day, row.parts.day);
    EXPECT_EQ(parts.dayOfWeek, row.parts.dayOfWeek);
    EXPECT_EQ(parts.hour, row.parts.hour);
    EXPECT_EQ(parts.minute, row.parts.minute);
    EXPECT_EQ(parts.second, row.parts.second);
    EXPECT_EQ(parts.milliseconds, 0);
    DATE back = 0;
    // Starts from the row's own parts, not the computed ones, so each direction is tested
    // independently.
    ASSERT_EQ(SystemTimeToVariantTime(&row.parts, &back), 1);
    EXPECT_NEAR(back, row.date, 1e-9);
  }
  // Rounded to the second; milliseconds are ignored on the way back.
  SystemTime parts;
  // 59.6 seconds round up to 60, which has to carry into the minute: 00:01:00, not a second field
  // of 60.
  ASSERT_EQ(VariantTimeToSystemTime(45000.0 + 59.6 / 86400.0, &parts), 1);
  EXPECT_EQ(parts.minute, 1);
  EXPECT_EQ(parts.second, 0);
  // If these were counted the date would move by nearly a second, about 1.2e-5 days, far outside
  // the tolerance below.
  parts.milliseconds = 999;
  DATE date = 0;
  ASSERT_EQ(SystemTimeToVariantTime(&parts, &date), 1);
  EXPECT_NEAR(date, 45000.0 + 60.0 / 86400.0, 1e-9);
  // Out of range both ways.
  EXPECT_EQ(VariantTimeToSystemTime(-657435.0, &parts), 0);
  EXPECT_EQ(VariantTimeToSystemTime(2958466.0, &parts), 0);
  EXPECT_EQ(VariantTimeToSystemTime(std::nan(""), &parts), 0);
  // Each row breaks one field: year 99, 29 February in a common year, month 13, hour 24, minute 60
  // and day 0.
  const SystemTime bad[] = {{99, 12, 0, 31, 0, 0, 0, 0},  {2023, 2, 0, 29, 0, 0, 0, 0},
                            {2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 1, 0, 1, 24, 0, 0, 0},
                            {2023, 1, 0, 1, 0, 60, 0, 0}, {2023, 1, 0, 0, 0, 0, 0, 0}};
  for (const SystemTime& b : bad) EXPECT_EQ(SystemTimeToVariantTime(&b, &date), 0);
}

}  // namespace
}  // namespace platform::com
