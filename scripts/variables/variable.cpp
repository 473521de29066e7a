// The tag object: its value, its sub-fields and its bits, bytes and words, each access one request record
// sent to the HMI's main window.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "platform/text/ustring.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/variables/descriptions.h"
#include "scripts/variables/pallact.h"

namespace pallact {
namespace {

using scriptcomp::kErrBitPosition;
using scriptcomp::kErrUpdateVariable;
using scriptcomp::kErrVariableNotFound;

// The record's value for a write of `value` to a tag of data type `type`, and the text it points at.
struct WriteValue {
  // ConvertForTag leaves the text pointer in here unset. put_Value fills it in once the struct has
  // reached its final place, since moving a short string can move its characters.
  hmi::TagRequestValue value{.analog = 0.0};
  std::u16string text;
};

// A value converted for the tag's data type as the tag writes of scripts convert it (a by-reference
// variant is looked through); nothing when it does not convert.
std::optional<WriteValue> ConvertForTag(const VARIANT& given, uint32_t type) {
  // Only a reference to a whole variant is followed, and only one level deep. Other by-reference
  // types, such as VT_BYREF | VT_I4, match no case below and are refused.
  const VARIANT* v = &given;
  if (given.vt == (VT_BYREF | VT_VARIANT)) {
    if (given.pvarVal == nullptr) return std::nullopt;
    v = given.pvarVal;
  }
  // Stays empty for anything but these five numeric types, so a string holding "5" does not
  // convert for an analog tag. VT_BOOL is left out because digital and analog tags store True
  // differently.
  std::optional<double> number;
  switch (v->vt) {
    case VT_I2: number = v->iVal; break;
    case VT_I4: number = v->lVal; break;
    case VT_R4: number = v->fltVal; break;
    case VT_R8: number = v->dblVal; break;
    case VT_UI1: number = v->bVal; break;
    default: break;
  }
  WriteValue out;
  switch (type) {
    case hmi::kRequestDigital:
      if (number) {
        // Any number other than zero counts as on: 0.25 and -3 both give 1.
        out.value.digital = *number != 0.0 ? 1 : 0;
      } else if (v->vt == VT_BOOL) {
        out.value.digital = v->boolVal;  // widened with its sign: -1 true
      } else {
        return std::nullopt;
      }
      return out;
    case hmi::kRequestAnalog:
      if (number) {
        out.value.analog = *number;
      } else if (v->vt == VT_BOOL) {
        // True is -1 in a variant, so it is mapped to 1.0 here instead of being widened as for a
        // digital tag.
        out.value.analog = v->boolVal != 0 ? 1.0 : 0.0;
      } else {
        return std::nullopt;
      }
      return out;
    case hmi::kRequestText:
      // Numbers and booleans are not turned into text: a text tag accepts only strings and dates.
      if (v->vt == VT_BSTR) {
        out.text = bstrView(v->bstrVal);
      } else if (v->vt == VT_DATE) {
        VARIANT text;
        if (FAILED(VariantChangeTypeEx(&text, v, 0, 0, VT_BSTR))) return std::nullopt;
        // The assignment copies the characters, which has to happen before VariantClear frees the
        // string they are viewed in.
        out.text = bstrView(text.bstrVal);
        VariantClear(&text);
      } else {
        return std::nullopt;
      }
      // The tag takes the text up to its first zero.
      out.text.resize(platform::viewUpTo(out.text.c_str(), out.text.size()).size());
      return out;
    default:
      return std::nullopt;
  }
}

// The 32-bit pattern of a value read: the double cut toward zero and taken modulo 2^32 (the setters write
// patterns from 2^31 up as positive numbers); 0 for NaN, infinities and magnitudes from 2^63 on.
uint32_t PatternOf(double value) {
  if (!std::isfinite(value)) return 0;
  const double whole = std::trunc(value);
  // Keeps the cast to int64_t defined. 2^63 is exact as a double but one too big for int64_t,
  // hence >=. Refusing -2^63 as well changes nothing, as its low 32 bits are 0.
  if (whole <= -9223372036854775808.0 || whole >= 9223372036854775808.0) return 0;
  // The unsigned casts keep the low 32 bits: -1.5 is cut to -1 and gives 0xFFFFFFFF, the same
  // pattern as 4294967295, while 4294967296 gives 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(whole)));
}

// A new byte or word value: the double cut toward zero, a 32-bit number signed or not; nothing else.
std::optional<uint32_t> NewPattern(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double whole = std::trunc(value);
  // The range is tested after the cut, so 4294967295.9 still passes as 4294967295, while
  // 4294967296 is refused.
  if (whole < -2147483648.0 || whole > 4294967295.0) return std::nullopt;
  // Goes through int64_t because converting a negative double straight to an unsigned type is
  // undefined; -1 becomes 0xFFFFFFFF.
  return static_cast<uint32_t>(static_cast<int64_t>(whole));
}

// Keeps the tag's identity but never its value, so each read asks the HMI again. Requests are
// local records that the HMI answers in place, which works only because the answer is there when
// Send returns. Setting a bit, byte or word takes two requests: ReadPattern fetches the whole
// number, and WritePattern sends it back with the part replaced.
class Variable final : public ComObject<Variable, StandardDispatch<Variable, IZXF_DualPallact>, scriptcomp::IZXF_Pallact> {
 public:
  static const InterfaceDesc& kDispatch;
  static const TypeLibDesc& kTypeLib;

  // ---- IZXF_Pallact.
  HRESULT Initialize(BSTR name, uint32_t index, uint32_t type, int32_t isNetworkTag, int32_t isFakeInteger,
                     uint32_t window) override {
    // Copies the characters, so the object does not depend on the caller's string afterwards.
    name_ = bstrView(name);
    id_ = index;
    // Has to be one of the hmi::kRequest codes that ConvertForTag knows; with any other type
    // put_Value fails before a message is sent.
    type_ = type;
    network_ = isNetworkTag;
    integer_ = isFakeInteger;
    window_ = window;
    return S_OK;
  }

  // ---- IZXF_DualPallact.
  HRESULT get_Value(VARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    // The request holds only a pointer to this local array, so the text must be copied into the
    // result before the method returns.
    std::array<char16_t, kTextChars> buffer{};
    hmi::TagReadRequestEx request;
    request.id = static_cast<int32_t>(id_);
    request.value.buffer = buffer.data();
    request.textLength = kTextChars - 1;  // the room besides the zero: the HMI copies no more
    Send(hmi::WMR_READTAGSEX, request);
    if (request.found == 0) return kErrVariableNotFound;
    // Goes by the type in the answered record, not by type_. Any type other than digital or text
    // is returned as a double.
    switch (request.type) {
      case hmi::kRequestDigital: *value = variantOfBool(request.value.digital != 0); break;
      case hmi::kRequestText: *value = variantOfText(platform::viewUpTo(buffer.data(), buffer.size())); break;
      default: *value = variantOfR8(request.value.analog); break;
    }
    return S_OK;
  }
  HRESULT put_Value(VARIANT value) override {
    // Has to live until Send returns, because for a text tag the request points into its string.
    std::optional<WriteValue> converted = ConvertForTag(value, type_);
    if (!converted) return kErrUpdateVariable;
    hmi::TagWriteRequest request;
    request.id = static_cast<int32_t>(id_);
    request.type = static_cast<int32_t>(type_);
    request.value = converted->value;
    if (type_ == hmi::kRequestText) request.value.text = converted->text.c_str();
    Send(hmi::WMR_WRITETAGS, request);
    // A tag the HMI does not accept and a value that does not convert both give the same error
    // code.
    return request.found != 0 ? S_OK : kErrUpdateVariable;
  }

// Turns each entry of the property lists into a getter and setter over one field code. The dispid
// goes unused here; the same lists are expanded again for the member table, which needs it.
#define PALLACT_DEFINE_PROPERTY(name, dispid, code)                                \
  HRESULT get_##name(double* value) override { return ReadField(code, value); } \
  HRESULT put_##name(double value) override { return WriteField(code, value); }
  PALLACT_SUBFIELD_PROPERTIES(PALLACT_DEFINE_PROPERTY)
  PALLACT_RANGE_ERROR_PROPERTY(PALLACT_DEFINE_PROPERTY)
#undef PALLACT_DEFINE_PROPERTY

  HRESULT GetBit(int16_t position, int32_t* bit) override {
    if (bit == nullptr) return E_POINTER;
    // Position 0 is the lowest bit: for a tag value of 10 (binary 1010), position 1 gives 1 and
    // position 2 gives 0.
    if (!Allowed(position, 31)) return kErrBitPosition;
    *bit = static_cast<int32_t>((ReadPattern(hmi::WMR_READTAGS) >> position) & 1u);
    return S_OK;
  }
  HRESULT SetBit(int16_t position, int32_t value) override {
    if (!Allowed(position, 31)) return kErrBitPosition;
    // The unsigned 1 keeps the shift defined for position 31.
    const uint32_t bit = 1u << position;
    // The absolute value lets a script's True, which is -1, set the bit as 1 does. Taking it in 64
    // bits avoids overflow for the lowest int32_t.
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint64_t>(std::llabs(value)) << position);
    // Clears the bit, then ors in the new one: a tag at 12 (binary 1100) with position 2 and value
    // 0 is written back as 8.
    return WritePattern((ReadPattern(hmi::WMR_READTAGSEX) & ~bit) | bits);
  }
  // The constants are the last position, the part's width in bits and its mask: four bytes or two
  // words in 32 bits, counted from the low end. For 0x12345678, byte 1 is 0x56 (86) and word 1 is
  // 0x1234 (4660).
  HRESULT GetByte(int16_t position, double* byte) override { return GetPart(position, 3, 8, 0xFFu, byte); }
  HRESULT SetByte(int16_t position, double value) override { return SetPart(position, 3, 8, 0xFFu, value); }
  HRESULT GetWord(int16_t position, double* word) override { return GetPart(position, 1, 16, 0xFFFFu, word); }
  HRESULT SetWord(int16_t position, double value) override { return SetPart(position, 1, 16, 0xFFFFu, value); }

  // Answers from the copy taken by Initialize without asking the HMI. The caller owns the returned
  // string and has to free it.
  HRESULT get_Name(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = allocBstr(name_);
    return S_OK;
  }
  // The name changes only through Initialize.
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }

 private:
  void Send(uint32_t message, hmi::TagRequestRecord& record) const {
    intptr_t answer = 0;
    // The record's address travels as the message parameter, and results come back in the record's
    // own fields. The message's answer is dropped, so methods that report failure go by the
    // record's found field.
    morvane::SendToHost(window_, message, 0, reinterpret_cast<intptr_t>(&record), &answer);
  }

  HRESULT ReadField(int32_t code, double* value) const {
    if (value == nullptr) return E_POINTER;
    // Sub-fields of network tags are refused before any message is sent; get_Value and put_Value
    // have no such limit.
    if (network_ != 0) return E_NOTIMPL;
    hmi::TagReadRequest request;
    request.id = static_cast<int32_t>(id_);
    request.fieldCode = code;
    Send(hmi::WMR_READTAGS, request);
    if (request.found == 0) return kErrVariableNotFound;
    *value = request.value.analog;
    return S_OK;
  }
  HRESULT WriteField(int32_t code, double value) const {
    if (network_ != 0) return E_NOTIMPL;
    hmi::TagWriteRequest request;
    request.id = static_cast<int32_t>(id_);
    request.fieldCode = code;
    request.type = static_cast<int32_t>(type_);
    request.value.analog = value;
    Send(hmi::WMR_WRITETAGS, request);
    // A tag that is not found gives the update error here, where ReadField gives
    // kErrVariableNotFound.
    return request.found != 0 ? S_OK : kErrUpdateVariable;
  }

  // Bit, byte and word access: a tag of whole numbers and a position from 0 to `last`.
  bool Allowed(int16_t position, int16_t last) const { return integer_ != 0 && position >= 0 && position <= last; }
  // The pattern of the tag's value (0 when the HMI does not find the tag: the setters go on with it).
  uint32_t ReadPattern(uint32_t message) const {
    hmi::TagReadRequest request;  // no text buffer: an extended read copies nothing
    request.id = static_cast<int32_t>(id_);
    Send(message, request);
    return PatternOf(request.value.analog);
  }
  HRESULT WritePattern(uint32_t pattern) const {
    hmi::TagWriteRequest request;
    request.id = static_cast<int32_t>(id_);
    request.type = static_cast<int32_t>(type_);
    // The pattern goes out as a positive number: 0xFFFFFFFF is written as 4294967295, not -1.
    // PatternOf reads both back as the same bits.
    request.value.analog = static_cast<double>(pattern);
    Send(hmi::WMR_WRITETAGS, request);
    return request.found != 0 ? S_OK : E_FAIL;
  }
  HRESULT GetPart(int16_t position, int16_t last, int bits, uint32_t mask, double* part) const {
    if (part == nullptr) return E_POINTER;
    // Besides refusing bad positions, this keeps the shift below 32: at most 3 * 8 = 24 for bytes
    // and 1 * 16 = 16 for words.
    if (!Allowed(position, last)) return kErrBitPosition;
    *part = static_cast<double>((ReadPattern(hmi::WMR_READTAGS) >> (position * bits)) & mask);
    return S_OK;
  }
  // The new value is or-ed in whole at the part's place (it is not cut to the part's size).
  HRESULT SetPart(int16_t position, int16_t last, int bits, uint32_t mask, double value) const {
    const std::optional<uint32_t> pattern = NewPattern(value);
    // A bad position, a tag not marked as whole numbers and a value outside NewPattern's range
    // share one error, and the tag is neither read nor written.
    if (!Allowed(position, last) || !pattern) return kErrBitPosition;
    const int shift = position * bits;
    // With the tag at 0x12345678, byte position 1 and value 171 (0xAB), the mask clears 0x5600 and
    // the result is 0x1234AB78.
    return WritePattern((ReadPattern(hmi::WMR_READTAGS) & ~(mask << shift)) | (*pattern << shift));
  }

  std::u16string name_;
  uint32_t id_ = 0;
  uint32_t type_ = 0;
  // Nonzero makes ReadField and WriteField return E_NOTIMPL.
  int32_t network_ = 0;
  // Nonzero permits bit, byte and word access; at 0, Allowed refuses every position.
  int32_t integer_ = 0;
  uint32_t window_ = 0;
};

const InterfaceDesc& Variable::kDispatch = kDualPallactDesc;
// The qualification is needed: inside this initializer a plain kTypeLib would name the member
// itself.
const TypeLibDesc& Variable::kTypeLib = pallact::kTypeLib;

// A cast from void* adjusts nothing, so the pointer must have been made from a Variable*, not from
// one of its base interfaces.
Variable* self(void* object) { return static_cast<Variable*>(object); }

// Sets the result's type when the call succeeded.
HRESULT Typed(HRESULT hr, VARIANT* result, VARTYPE type) {
  // On failure the type is left as it was, so the result does not claim a value the getter never
  // stored.
  if (SUCCEEDED(hr)) result->vt = type;
  return hr;
}

const ParamDesc kValueParams[] = {{u"newVal", VT_VARIANT}};
const ParamDesc kRealParams[] = {{u"newVal", VT_R8}};
const ParamDesc kNameParams[] = {{u"newVal", VT_BSTR}};
// The handlers in kVariableMembers read iVal, lVal or dblVal without looking at vt, so the types
// declared in these tables must match the fields read there.
const ParamDesc kBitGetParams[] = {{u"nBitPosition", VT_I2}};
const ParamDesc kBitSetParams[] = {{u"nBitPosition", VT_I2}, {u"newVal", VT_I4}};
const ParamDesc kByteGetParams[] = {{u"nBytePosition", VT_I2}};
// Byte and word values travel as doubles, which can hold the full unsigned range up to 4294967295
// that VT_I4 cannot.
const ParamDesc kByteSetParams[] = {{u"nBytePosition", VT_I2}, {u"newVal", VT_R8}};
const ParamDesc kWordGetParams[] = {{u"nWordPosition", VT_I2}};
const ParamDesc kWordSetParams[] = {{u"nWordPosition", VT_I2}, {u"newVal", VT_R8}};

// Expands one list entry into a get row and a put row under the same dispid. The trailing comma
// lets expansions follow one another inside the table.
#define PALLACT_PROPERTY_MEMBERS(name, dispid, code)                                                       \
  {dispid, u"" #name, MemberKind::PropertyGet, nullptr, 0, VT_R8,                                          \
   [](void* o, VARIANT*, VARIANT* r) { return Typed(self(o)->get_##name(&r->dblVal), r, VT_R8); },         \
   u"property " #name},                                                                                    \
      {dispid, u"" #name, MemberKind::PropertyPut, kRealParams, 1, VT_EMPTY,                               \
       [](void* o, VARIANT* a, VARIANT*) { return self(o)->put_##name(a[0].dblVal); }, u"property " #name},

// Arguments are expected in declared order, a[0] being the position, unlike the reversed order of
// DISPPARAMS. The Value getter does without Typed because get_Value stores a whole variant, type
// included.
const MemberDesc kVariableMembers[] = {
    {kDispidValue, u"Value", MemberKind::PropertyGet, nullptr, 0, VT_VARIANT,
     [](void* o, VARIANT*, VARIANT* r) { return self(o)->get_Value(r); }, u"property Value"},
    {kDispidValue, u"Value", MemberKind::PropertyPut, kValueParams, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) { return self(o)->put_Value(a[0]); }, u"property Value"},
    PALLACT_SUBFIELD_PROPERTIES(PALLACT_PROPERTY_MEMBERS)
    {kDispidGetBit, u"GetBit", MemberKind::Method, kBitGetParams, 1, VT_I4,
     [](void* o, VARIANT* a, VARIANT* r) { return Typed(self(o)->GetBit(a[0].iVal, &r->lVal), r, VT_I4); },
     u"method GetBit"},
    {kDispidSetBit, u"SetBit", MemberKind::Method, kBitSetParams, 2, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) { return self(o)->SetBit(a[0].iVal, a[1].lVal); }, u"method SetBit"},
    {kDispidGetByte, u"GetByte", MemberKind::Method, kByteGetParams, 1, VT_R8,
     [](void* o, VARIANT* a, VARIANT* r) { return Typed(self(o)->GetByte(a[0].iVal, &r->dblVal), r, VT_R8); },
     u"method GetByte"},
    {kDispidSetByte, u"SetByte", MemberKind::Method, kByteSetParams, 2, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) { return self(o)->SetByte(a[0].iVal, a[1].dblVal); }, u"method SetByte"},
    {kDispidGetWord, u"GetWord", MemberKind::Method, kWordGetParams, 1, VT_R8,
     [](void* o, VARIANT* a, VARIANT* r) { return Typed(self(o)->GetWord(a[0].iVal, &r->dblVal), r, VT_R8); },
     u"method GetWord"},
    {kDispidSetWord, u"SetWord", MemberKind::Method, kWordSetParams, 2, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) { return self(o)->SetWord(a[0].iVal, a[1].dblVal); }, u"method SetWord"},
    {kDispidName, u"Name", MemberKind::PropertyGet, nullptr, 0, VT_BSTR,
     [](void* o, VARIANT*, VARIANT* r) { return Typed(self(o)->get_Name(&r->bstrVal), r, VT_BSTR); },
     u"property Name"},
    {kDispidName, u"Name", MemberKind::PropertyPut, kNameParams, 1, VT_EMPTY,
     [](void* o, VARIANT* a, VARIANT*) { return self(o)->put_Name(a[0].bstrVal); }, u"property Name"},
    PALLACT_RANGE_ERROR_PROPERTY(PALLACT_PROPERTY_MEMBERS)
};
#undef PALLACT_PROPERTY_MEMBERS

// Order and types follow the parameters of Variable::Initialize; a change there has to be repeated
// here and in the count of 6 below.
const ParamDesc kInitializeParams[] = {{u"varName", VT_BSTR},        {u"dwIndex", VT_UI4},
                                       {u"dwType", VT_UI4},          {u"bIsNetworkTag", VT_I4},
                                       {u"bIsFakeInteger", VT_I4},   {u"hWnd", VT_UI4}};
// The row has a null handler, so it describes Initialize but offers nothing to call through the
// table.
const MemberDesc kInitializeMembers[] = {
    {1, u"Initialize", MemberKind::Method, kInitializeParams, 6, VT_EMPTY, nullptr, u"method Initialize"},
};

}  // namespace

// Variable::kDispatch is bound to this description, so a member added to the class also needs a
// row in kVariableMembers to appear in it.
const InterfaceDesc kDualPallactDesc{&scriptcomp::IID_IZXF_DualPallact, u"IZXF_DualPallact", kVariableMembers,
                                     std::size(kVariableMembers), true, u"IZXF_DualPallact Interface"};
const InterfaceDesc kPallactDesc{&scriptcomp::IID_IZXF_Pallact, u"IZXF_Pallact", kInitializeMembers,
                                 std::size(kInitializeMembers), false, u"IZXF_Pallact Interface", true};

// The new object has id, type and window 0 and an empty name, so Initialize has to be called
// before its tag is read or written.
HRESULT createVariable(REFIID iid, void** object) { return makeObject<Variable>(iid, object); }

}  // namespace pallact
