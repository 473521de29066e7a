// The JScript language over duktape: the heap, the named items and the objects of calls as Proxy
// objects, the conversions between script values and VARIANTs, the errors and the bounds.
//
// duktape is built here as C++ with its errors as C++ exceptions: a native function of this file may
// throw a script error (duk_throw, duk_error) with objects of its own alive, and they unwind. Every use
// of the heap happens inside a protected call (duk_safe_call), as an error outside one is fatal.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "duktape.h"
#include "platform/com/hresult.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"
#include "platform/jscript/jscript.h"

namespace platform::jscript {

using namespace platform::com;
using activescript::ScriptContext;
using activescript::ScriptError;

namespace {

// duktape's interrupt interval (DUK_HTHREAD_INTCTR_DEFAULT): bytecode instructions between two checks.
constexpr uint64_t kInstructionsPerCheck = 256 * 1024;
// The property reads and regular-expression steps between two checks in built-in functions (the copy
// of duktape.c counts them).
constexpr uint64_t kNativeStepsPerCheck = 65536;

// JScript's codes of the errors a script meets.
constexpr HRESULT kOutOfMemory = hresultOf(0x800A0007u);
constexpr HRESULT kOutOfStack = hresultOf(0x800A001Cu);
constexpr HRESULT kTypeMismatch = hresultOf(0x800A000Du);
constexpr HRESULT kNoSuchMember = hresultOf(0x800A01B6u);
constexpr HRESULT kUndefined = hresultOf(0x800A1391u);
constexpr HRESULT kSyntaxError = hresultOf(0x800A03EAu);
constexpr HRESULT kNotCaught = hresultOf(0x800A139Eu);

constexpr const char16_t* kRuntimeSource = u"JScript runtime error";
constexpr const char16_t* kCompileSource = u"JScript compilation error";

#define QZ_HIDDEN(name) DUK_HIDDEN_SYMBOL(name)

// ---- Text between UTF-16 and duktape's strings ----
// duktape keeps a string as extended UTF-8 with one code point per UTF-16 unit (a surrogate pair as
// two three-byte sequences), which is what the engine pushes; a four-byte sequence (from a source
// that had one) reads back as its pair.

std::string toDuk(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string fromDuk(const char* bytes, size_t size) {
  std::u16string out;
  out.reserve(size);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < size) {
    const unsigned char b = p[i];
    const int extra = b < 0x80 ? 0 : b < 0xC0 ? -1 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : -1;
    uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
    bool ok = extra >= 0 && i + static_cast<size_t>(extra) < size;
    for (int k = 1; ok && k <= extra; ++k) {
      ok = (p[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += static_cast<size_t>(extra) + 1;
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += cp > 0x10FFFF ? u'\uFFFD' : static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::u16string stringAt(duk_context* ctx, duk_idx_t index) {
  duk_size_t size = 0;
  const char* bytes = duk_get_lstring(ctx, index, &size);
  return bytes != nullptr ? fromDuk(bytes, size) : std::u16string();
}

void pushText(duk_context* ctx, std::u16string_view text) {
  const std::string bytes = toDuk(text);
  duk_push_lstring(ctx, bytes.data(), bytes.size());
}

// ---- Errors thrown into the script ----

// The error of the script code that called the native function running now: its text (file name)
// and line, on the error at the top of the stack.
void placeError(duk_context* ctx) {
  for (duk_int_t level = -1; level >= -100; --level) {
    duk_inspect_callstack_entry(ctx, level);
    if (!duk_is_object(ctx, -1)) {
      duk_pop(ctx);
      return;
    }
    duk_get_prop_literal(ctx, -1, "lineNumber");
    const double line = duk_get_number_default(ctx, -1, 0);
    duk_get_prop_literal(ctx, -2, "function");
    duk_get_prop_literal(ctx, -1, "fileName");
    if (line > 0 && duk_is_string(ctx, -1)) {
      duk_push_string(ctx, "fileName");
      duk_dup(ctx, -2);
      duk_def_prop(ctx, -7, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                DUK_DEFPROP_FORCE);
      duk_push_string(ctx, "lineNumber");
      duk_push_number(ctx, line);
      duk_def_prop(ctx, -7, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                                DUK_DEFPROP_FORCE);
      duk_pop_n(ctx, 4);
      return;
    }
    duk_pop_n(ctx, 4);
  }
}

[[noreturn]] void throwError(duk_context* ctx, HRESULT code, std::u16string_view description) {
  const std::string message = toDuk(description);
  duk_push_error_object(ctx, DUK_ERR_ERROR, "%s", message.c_str());
  duk_push_int(ctx, static_cast<duk_int_t>(code));
  duk_put_prop_literal(ctx, -2, "number");
  placeError(ctx);
  duk_throw_raw(ctx);
  __builtin_unreachable();
}

// A failed Invoke as the script sees it: the code of the EXCEPINFO (or the call's), its description
// or the code's text.
[[noreturn]] void throwCallFailure(duk_context* ctx, HRESULT hr, EXCEPINFO& info) {
  HRESULT code = hr;
  std::u16string description;
  if (hr == DISP_E_EXCEPTION) {
    if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
    if (info.scode != 0) code = info.scode;
    else if (info.wCode != 0) code = hresultOf(0x80040200u + info.wCode);
    description = std::u16string(bstrView(info.bstrDescription));
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  info = EXCEPINFO{};
  if (description.empty()) description = errorText(code);
  throwError(ctx, code, description);
}

// JScript's code of an error the engine itself raised, by its kind and message; 0 for a plain Error.
HRESULT codeOfKind(std::u16string_view name, std::u16string_view message) {
  if (message == u"alloc failed") return kOutOfMemory;
  if (name == u"RangeError" &&
      (message.find(u"stack") != std::u16string::npos || message.find(u"recursion limit") != std::u16string::npos))
    return kOutOfStack;
  if (name == u"SyntaxError") return kSyntaxError;
  if (name == u"TypeError") return kNoSuchMember;
  if (name == u"ReferenceError") return kUndefined;
  if (name == u"RangeError" || name == u"URIError" || name == u"EvalError") return kNotCaught;
  return 0;
}

std::u16string stringProperty(duk_context* ctx, duk_idx_t index, const char* key) {
  std::u16string text;
  if (duk_get_prop_string(ctx, index, key) && duk_is_string(ctx, -1)) text = stringAt(ctx, -1);
  duk_pop(ctx);
  return text;
}

// Error.prototype.number: an error the engine raised has JScript's code of its kind, as in JScript;
// an assignment gives the error its own number.
duk_ret_t errorNumber(duk_context* ctx) {
  duk_push_this(ctx);
  const HRESULT code = codeOfKind(stringProperty(ctx, -1, "name"), stringProperty(ctx, -1, "message"));
  if (code == 0) duk_push_undefined(ctx);
  else duk_push_int(ctx, static_cast<duk_int_t>(code));
  return 1;
}

duk_ret_t setErrorNumber(duk_context* ctx) {
  duk_push_this(ctx);
  duk_push_string(ctx, "number");
  duk_dup(ctx, 0);
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE |
                            DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_FORCE);
  return 0;
}

// ---- The allocator of a heap: every block carries its size, and the heap stays within its budget ----

struct Allocator {
  uint64_t used = 0;
  uint64_t limit = 0;
};
constexpr size_t kHeader = 16;

void* allocBlock(Allocator& a, size_t size) {
  if (a.limit != 0 && a.used + size > a.limit) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  a.used += size;
  return block + kHeader;
}

size_t blockSize(void* ptr) {
  size_t size;
  std::memcpy(&size, static_cast<unsigned char*>(ptr) - kHeader, sizeof size);
  return size;
}

void freeBlock(Allocator& a, void* ptr) {
  if (ptr == nullptr) return;
  a.used -= blockSize(ptr);
  std::free(static_cast<unsigned char*>(ptr) - kHeader);
}

void* reallocBlock(Allocator& a, void* ptr, size_t size) {
  if (ptr == nullptr) return allocBlock(a, size);
  if (size == 0) {
    freeBlock(a, ptr);
    return nullptr;
  }
  const size_t old = blockSize(ptr);
  if (size > old && a.limit != 0 && a.used + (size - old) > a.limit) return nullptr;
  auto* block = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(ptr) - kHeader, size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  a.used = a.used - old + size;
  return block + kHeader;
}

// ---- Objects of the component layer in the script ----

// What the script holds of an IDispatch object: the object, and the DISPIDs of the names read so far
// (with whether the name is to be called rather than read).
struct Member {
  DISPID id = DISPID_UNKNOWN;
  bool callable = false;
  WORD callFlags = DISPATCH_METHOD;
};
struct Holder {
  ComPtr<IDispatch> object;
  std::unordered_map<std::string, Member> members;
};

// The holder of a proxy's target (the traps get the target), or of a proxy (which names its target:
// a target whose finalizer ran has no holder any more, even when a script's finalizer kept it).
Holder* holderOf(duk_context* ctx, duk_idx_t index) {
  if (!duk_is_object(ctx, index)) return nullptr;
  index = duk_normalize_index(ctx, index);
  const duk_idx_t top = duk_get_top(ctx);
  Holder* holder = nullptr;
  if (duk_get_prop_literal(ctx, index, QZ_HIDDEN("holder"))) {
    holder = static_cast<Holder*>(duk_get_pointer(ctx, -1));
  } else if (duk_get_prop_literal(ctx, index, QZ_HIDDEN("target")) && duk_is_object(ctx, -1) &&
             duk_get_prop_literal(ctx, -1, QZ_HIDDEN("holder"))) {
    holder = static_cast<Holder*>(duk_get_pointer(ctx, -1));
  }
  duk_set_top(ctx, top);
  return holder;
}

duk_ret_t finalizeHolder(duk_context* ctx) {
  if (Holder* holder = holderOf(ctx, 0)) {
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_literal(ctx, 0, QZ_HIDDEN("holder"));
    delete holder;
  }
  return 0;
}

void pushObject(duk_context* ctx, IDispatch* object);
void pushValue(duk_context* ctx, const VARIANT& value);

// The arguments of one Invoke, in the reverse order that DISPPARAMS wants, freed on every path.
struct Arguments {
  std::vector<VARIANT> values;
  ~Arguments() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

// A script value as a VARIANT (owned by the caller). A value that has none is a type mismatch, or
// Empty when `lenient`.
VARIANT variantOf(duk_context* ctx, duk_idx_t index, bool lenient = false) {
  VARIANT v;
  VariantInit(&v);
  switch (duk_get_type(ctx, index)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
      return v;
    case DUK_TYPE_NULL:
      v.vt = VT_NULL;
      return v;
    case DUK_TYPE_BOOLEAN:
      return variantOfBool(duk_get_boolean(ctx, index) != 0);
    case DUK_TYPE_NUMBER: {
      const double d = duk_get_number(ctx, index);
      if (d >= -2147483648.0 && d <= 2147483647.0 && d == std::trunc(d) && !(d == 0 && std::signbit(d)))
        return variantOfI4(static_cast<int32_t>(d));
      return variantOfR8(d);
    }
    case DUK_TYPE_STRING:
      if (!duk_is_symbol(ctx, index)) {
        v.vt = VT_BSTR;
        v.bstrVal = allocBstr(stringAt(ctx, index));
        return v;
      }
      break;
    case DUK_TYPE_OBJECT: {
      if (Holder* holder = holderOf(ctx, index)) {
        v.vt = VT_DISPATCH;
        v.pdispVal = holder->object.get();
        if (v.pdispVal != nullptr) v.pdispVal->AddRef();
        return v;
      }
      duk_get_global_literal(ctx, "Date");
      const bool date = duk_instanceof(ctx, index, -1) != 0;
      duk_pop(ctx);
      if (date) {
        duk_get_prop_literal(ctx, index, "getTime");
        duk_dup(ctx, index);
        duk_call_method(ctx, 0);
        const double days = duk_get_number(ctx, -1) / 86400000.0 + 25569.0;
        duk_pop(ctx);
        if (std::isnan(days)) break;
        // A date before 1899-12-30 keeps its time of day as a positive fraction.
        const double whole = std::floor(days);
        v.vt = VT_DATE;
        v.date = days >= 0 ? days : whole - (days - whole);
        return v;
      }
      break;
    }
    default:
      break;
  }
  if (lenient) return v;
  throwError(ctx, kTypeMismatch, u"Type mismatch");
}

// Calls a member and pushes its result; a failure is thrown into the script.
void invoke(duk_context* ctx, IDispatch* object, DISPID id, WORD flags, Arguments& args, bool put) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  params.rgvarg = args.values.empty() ? nullptr : args.values.data();
  params.cArgs = static_cast<UINT>(args.values.size());
  if (put) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO info;
  UINT argErr = 0;
  HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, put ? nullptr : &result, &info, &argErr);
  if (put && hr == DISP_E_MEMBERNOTFOUND && args.values[0].vt == VT_DISPATCH) {
    info = EXCEPINFO{};
    hr = object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUTREF, &params, nullptr, &info, &argErr);
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    throwCallFailure(ctx, hr, info);
  }
  struct Clear {
    VARIANT* v;
    ~Clear() { VariantClear(v); }
  } clear{&result};
  pushValue(ctx, result);
}

// A member of an object as a function: calls it with the arguments given.
duk_ret_t callMember(duk_context* ctx) {
  const duk_idx_t count = duk_get_top(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, QZ_HIDDEN("target"));
  Holder* holder = holderOf(ctx, -1);
  duk_get_prop_literal(ctx, -2, QZ_HIDDEN("id"));
  const DISPID id = duk_get_int(ctx, -1);
  duk_get_prop_literal(ctx, -3, QZ_HIDDEN("flags"));
  const WORD flags = static_cast<WORD>(duk_get_uint(ctx, -1));
  duk_pop_n(ctx, 4);
  if (holder == nullptr || !holder->object) throwError(ctx, kNoSuchMember, u"Object doesn't support this property or method");
  Arguments args;
  args.values.reserve(static_cast<size_t>(count));
  for (duk_idx_t i = count - 1; i >= 0; --i) args.values.push_back(variantOf(ctx, i));
  ComPtr<IDispatch> object = holder->object;
  invoke(ctx, object.get(), id, flags, args, false);
  return 1;
}

void pushMemberFunction(duk_context* ctx, duk_idx_t target, const Member& member) {
  target = duk_normalize_index(ctx, target);
  duk_push_c_function(ctx, callMember, DUK_VARARGS);
  duk_dup(ctx, target);
  duk_put_prop_literal(ctx, -2, QZ_HIDDEN("target"));
  duk_push_int(ctx, member.id);
  duk_put_prop_literal(ctx, -2, QZ_HIDDEN("id"));
  duk_push_uint(ctx, member.callFlags);
  duk_put_prop_literal(ctx, -2, QZ_HIDDEN("flags"));
}

// The member of that name, or null when the object has none.
Member* findMember(duk_context* ctx, Holder& holder, duk_idx_t key) {
  duk_size_t size = 0;
  const char* bytes = duk_get_lstring(ctx, key, &size);
  std::string name(bytes, size);
  auto it = holder.members.find(name);
  if (it != holder.members.end()) return &it->second;
  const std::u16string wide = fromDuk(bytes, size);
  const char16_t* names[] = {wide.c_str()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(holder.object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return nullptr;
  Member member;
  member.id = id;
  return &holder.members.emplace(std::move(name), member).first->second;
}

bool isMemberName(duk_context* ctx, duk_idx_t key) { return duk_is_string(ctx, key) && !duk_is_symbol(ctx, key); }

// The default value of an object (its DISPID_VALUE), for toString and valueOf when it has no such member.
duk_ret_t defaultValue(duk_context* ctx) {
  duk_push_this(ctx);
  Holder* holder = holderOf(ctx, -1);
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, QZ_HIDDEN("text"));
  const bool text = duk_get_boolean(ctx, -1) != 0;
  duk_pop_2(ctx);
  if (holder != nullptr && holder->object) {
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS params;
    EXCEPINFO info;
    UINT argErr = 0;
    if (SUCCEEDED(holder->object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &params,
                                         &result, &info, &argErr)) &&
        result.vt != VT_DISPATCH && result.vt != VT_UNKNOWN) {
      struct Clear {
        VARIANT* v;
        ~Clear() { VariantClear(v); }
      } clear{&result};
      pushValue(ctx, result);
      if (text) duk_to_string(ctx, -1);
      return 1;
    }
    VariantClear(&result);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
  if (text) duk_push_string(ctx, "[object]");
  else duk_push_this(ctx);
  return 1;
}

// Proxy traps: get(target, key, receiver), set(target, key, value, receiver), has(target, key).
duk_ret_t trapGet(duk_context* ctx) {
  Holder* holder = holderOf(ctx, 0);
  if (holder != nullptr && holder->object && isMemberName(ctx, 1)) {
    if (Member* member = findMember(ctx, *holder, 1)) {
      if (member->callable) {
        pushMemberFunction(ctx, 0, *member);
        return 1;
      }
      DISPPARAMS params;
      VARIANT result;
      VariantInit(&result);
      EXCEPINFO info;
      UINT argErr = 0;
      const HRESULT hr = holder->object->Invoke(member->id, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result, &info,
                                                &argErr);
      if (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL) {
        // No property to read: a method, or a property that takes arguments.
        VariantClear(&result);
        member->callable = true;
        member->callFlags = hr == DISP_E_MEMBERNOTFOUND ? DISPATCH_METHOD : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
        pushMemberFunction(ctx, 0, *member);
        return 1;
      }
      if (FAILED(hr)) {
        VariantClear(&result);
        throwCallFailure(ctx, hr, info);
      }
      struct Clear {
        VARIANT* v;
        ~Clear() { VariantClear(v); }
      } clear{&result};
      pushValue(ctx, result);
      return 1;
    }
    const char* name = duk_get_string(ctx, 1);
    if (std::strcmp(name, "toString") == 0 || std::strcmp(name, "valueOf") == 0) {
      duk_push_c_function(ctx, defaultValue, 0);
      duk_push_boolean(ctx, name[0] == 't');
      duk_put_prop_literal(ctx, -2, QZ_HIDDEN("text"));
      return 1;
    }
  }
  duk_dup(ctx, 1);
  duk_get_prop(ctx, 0);
  return 1;
}

duk_ret_t trapSet(duk_context* ctx) {
  Holder* holder = holderOf(ctx, 0);
  if (holder == nullptr || !holder->object || !isMemberName(ctx, 1)) {
    duk_push_false(ctx);
    return 1;
  }
  Member* member = findMember(ctx, *holder, 1);
  if (member == nullptr) {
    throwError(ctx, kNoSuchMember, u"Object doesn't support this property or method");
  }
  Arguments args;
  args.values.push_back(variantOf(ctx, 2));
  ComPtr<IDispatch> object = holder->object;
  invoke(ctx, object.get(), member->id, DISPATCH_PROPERTYPUT, args, true);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t trapHas(duk_context* ctx) {
  Holder* holder = holderOf(ctx, 0);
  if (holder != nullptr && holder->object && isMemberName(ctx, 1) && findMember(ctx, *holder, 1) != nullptr) {
    duk_push_true(ctx);
    return 1;
  }
  duk_dup(ctx, 1);
  duk_push_boolean(ctx, duk_has_prop(ctx, 0));
  return 1;
}

void pushObject(duk_context* ctx, IDispatch* object) {
  duk_push_object(ctx);  // the proxy's target, which owns the holder
  auto holder = std::make_unique<Holder>();
  holder->object = ComPtr<IDispatch>(object);
  duk_push_c_function(ctx, finalizeHolder, 1);
  duk_set_finalizer(ctx, -2);
  duk_push_pointer(ctx, holder.get());
  duk_put_prop_literal(ctx, -2, QZ_HIDDEN("holder"));
  holder.release();
  duk_dup(ctx, -1);
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, "handler");
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
  // The proxy names its target (hidden names do not reach the traps), so that the object can be
  // passed back to a call.
  duk_swap_top(ctx, -2);
  duk_put_prop_literal(ctx, -2, QZ_HIDDEN("target"));
}

void pushValue(duk_context* ctx, const VARIANT& value) {
  const VARIANT* v = &value;
  while ((v->vt & VT_BYREF) != 0 && v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  VARIANT plain;
  VariantInit(&plain);
  struct Clear {
    VARIANT* v;
    ~Clear() { VariantClear(v); }
  } clear{&plain};
  if ((v->vt & VT_BYREF) != 0) {
    if (FAILED(VariantCopyInd(&plain, v))) throwError(ctx, kTypeMismatch, u"Type mismatch");
    v = &plain;
  }
  switch (v->vt) {
    case VT_EMPTY:
      duk_push_undefined(ctx);
      return;
    case VT_NULL:
      duk_push_null(ctx);
      return;
    case VT_BOOL:
      duk_push_boolean(ctx, v->boolVal != 0);
      return;
    case VT_BSTR:
      pushText(ctx, bstrView(v->bstrVal));
      return;
    case VT_DISPATCH:
      if (v->pdispVal == nullptr) duk_push_null(ctx);
      else pushObject(ctx, v->pdispVal);
      return;
    case VT_UNKNOWN: {
      ComPtr<IDispatch> object;
      if (v->punkVal != nullptr) v->punkVal->QueryInterface(IID_IDispatch, object.putVoid());
      if (object) pushObject(ctx, object.get());
      else duk_push_null(ctx);
      return;
    }
    case VT_ERROR:
      if (v->scode == DISP_E_PARAMNOTFOUND) duk_push_undefined(ctx);
      else duk_push_int(ctx, static_cast<duk_int_t>(v->scode));
      return;
    case VT_DATE: {
      // A date before 1899-12-30 keeps its time of day as a positive fraction.
      const double whole = std::trunc(v->date);
      const double days = v->date >= 0 ? v->date : whole - (v->date - whole);
      duk_get_global_literal(ctx, "Date");
      duk_push_number(ctx, std::round((days - 25569.0) * 86400000.0));
      duk_new(ctx, 1);
      return;
    }
    default:
      break;
  }
  if (v->vt == (VT_ARRAY | VT_VARIANT) && SafeArrayGetDim(v->parray) == 1) {
    int32_t low = 0, high = -1;
    SafeArrayGetLBound(v->parray, 1, &low);
    SafeArrayGetUBound(v->parray, 1, &high);
    const duk_idx_t array = duk_push_array(ctx);
    for (int32_t i = low; i <= high; ++i) {
      VARIANT element;
      VariantInit(&element);
      SafeArrayGetElement(v->parray, &i, &element);
      struct Clear {
        VARIANT* v;
        ~Clear() { VariantClear(v); }
      } clearElement{&element};
      pushValue(ctx, element);
      duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i - low));
    }
    return;
  }
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, v, 0, VT_R8))) throwError(ctx, kTypeMismatch, u"Type mismatch");
  duk_push_number(ctx, number.dblVal);
}

// ---- Source texts, for the line of an error ----

struct Text {
  unsigned id = 0;
  std::u16string code;
  bool persistent = false;
};

// Line `line` (from 0) of a text, and the column of its first character that is not blank.
std::u16string lineOf(const std::u16string& code, uint32_t line, int32_t* column) {
  size_t start = 0;
  for (uint32_t n = 0; n < line && start < code.size(); ++n) {
    size_t i = start;
    while (i < code.size() && code[i] != u'\n' && code[i] != u'\r' && code[i] != 0x2028 && code[i] != 0x2029) ++i;
    if (i >= code.size()) return {};
    start = i + (code[i] == u'\r' && i + 1 < code.size() && code[i + 1] == u'\n' ? 2 : 1);
  }
  size_t end = start;
  while (end < code.size() && code[end] != u'\n' && code[end] != u'\r' && code[end] != 0x2028 && code[end] != 0x2029)
    ++end;
  std::u16string text = code.substr(start, end - start);
  size_t first = 0;
  while (first < text.size() && (text[first] == u' ' || text[first] == u'\t')) ++first;
  if (column != nullptr) *column = first < text.size() ? static_cast<int32_t>(first) : 0;
  return text;
}

class Language final : public activescript::ScriptLanguage {
 public:
  ~Language() override { dropHeap(); }

  std::optional<ScriptError> run(std::u16string_view code, bool persistent, bool expression, VARIANT* result,
                                 ScriptContext& context) override;
  void reset(bool everything) override;

  // The interrupt check, after `steps` bytecode instructions (or property reads and regular-expression
  // steps of built-in functions) while a text runs.
  bool mustStop(uint64_t steps) {
    if (context_ == nullptr || finishing_) return false;
    if (!stopped_ && !context_->tick(steps)) stopped_ = true;
    return stopped_;
  }

 private:
  struct Run {
    Language* self;
    std::u16string_view code;
    bool persistent;
    bool expression;
    VARIANT* result;
    std::optional<ScriptError> error;
  };

  static void* alloc(void* udata, duk_size_t size) { return allocBlock(static_cast<Language*>(udata)->memory_, size); }
  static void* realloc(void* udata, void* ptr, duk_size_t size) {
    return reallocBlock(static_cast<Language*>(udata)->memory_, ptr, size);
  }
  static void free(void* udata, void* ptr) { freeBlock(static_cast<Language*>(udata)->memory_, ptr); }
  [[noreturn]] static void fatal(void*, const char* message) {
    std::fprintf(stderr, "JScript engine: fatal duktape error: %s\n", message != nullptr ? message : "");
    std::abort();
  }

  static duk_ret_t prepare(duk_context* ctx, void* udata);
  static duk_ret_t runText(duk_context* ctx, void* udata);
  static duk_ret_t dropTransient(duk_context* ctx, void* udata);
  static duk_ret_t itemGetter(duk_context* ctx);

  bool makeHeap();
  void dropHeap();
  void syncItems(duk_context* ctx);
  std::set<std::string> globalNames(duk_context* ctx);
  ScriptError errorOf(duk_context* ctx, bool compiling, const Text& text);

  duk_context* ctx_ = nullptr;
  Allocator memory_;
  ScriptContext* context_ = nullptr;
  bool stopped_ = false;
  bool finishing_ = false;    // a stopped text's globals are being recorded: no more checks
  int depth_ = 0;             // texts running now (one inside another's call)
  bool dropPending_ = false;  // closed while a text ran
  unsigned nextText_ = 0;
  std::vector<Text> texts_;
  std::set<std::string> builtIn_;     // the global names of a new heap
  std::set<std::string> items_;       // the globals that name items
  std::set<std::string> persistent_;  // the globals persistent texts defined
  std::set<std::string> transient_;   // the globals other texts defined
};

Language* languageOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<Language*>(functions.udata);
}

bool Language::makeHeap() {
  ctx_ = duk_create_heap(&Language::alloc, &Language::realloc, &Language::free, this, &Language::fatal);
  if (ctx_ == nullptr) return false;
  if (duk_safe_call(ctx_, &Language::prepare, this, 0, 1) != DUK_EXEC_SUCCESS) {
    dropHeap();
    return false;
  }
  duk_pop(ctx_);
  return true;
}

void Language::dropHeap() {
  if (ctx_ != nullptr) duk_destroy_heap(ctx_);
  ctx_ = nullptr;
  texts_.clear();
  builtIn_.clear();
  items_.clear();
  persistent_.clear();
  transient_.clear();
}

duk_ret_t Language::prepare(duk_context* ctx, void* udata) {
  auto* self = static_cast<Language*>(udata);
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  duk_push_c_function(ctx, trapGet, 3);
  duk_put_prop_literal(ctx, -2, "get");
  duk_push_c_function(ctx, trapSet, 4);
  duk_put_prop_literal(ctx, -2, "set");
  duk_push_c_function(ctx, trapHas, 2);
  duk_put_prop_literal(ctx, -2, "has");
  duk_put_prop_literal(ctx, -2, "handler");
  duk_push_object(ctx);
  duk_put_prop_literal(ctx, -2, "items");
  duk_pop(ctx);
  duk_get_global_literal(ctx, "Error");
  duk_get_prop_literal(ctx, -1, "prototype");
  duk_push_string(ctx, "number");
  duk_push_c_function(ctx, errorNumber, 0);
  duk_push_c_function(ctx, setErrorNumber, 1);
  duk_def_prop(ctx, -4, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop_2(ctx);
  // JScript's errors name their text `description` as well.
  duk_eval_string_noresult(ctx,
                           "Object.defineProperty(Error.prototype, 'description', {configurable: true, "
                           "get: function () { return this.message; }, "
                           "set: function (v) { Object.defineProperty(this, 'description', "
                           "{value: v, writable: true, configurable: true}); }});");
  self->builtIn_ = self->globalNames(ctx);
  return 0;
}

std::set<std::string> Language::globalNames(duk_context* ctx) {
  std::set<std::string> names;
  duk_push_global_object(ctx);
  duk_enum(ctx, -1, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE);
  while (duk_next(ctx, -1, 0)) {
    duk_size_t size = 0;
    const char* key = duk_get_lstring(ctx, -1, &size);
    if (key != nullptr) names.emplace(key, size);
    duk_pop(ctx);
  }
  duk_pop_2(ctx);
  return names;
}

duk_ret_t Language::itemGetter(duk_context* ctx) {
  Language* self = languageOf(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_literal(ctx, -1, QZ_HIDDEN("name"));
  duk_push_global_stash(ctx);
  duk_get_prop_literal(ctx, -1, "items");
  duk_dup(ctx, -3);
  if (duk_get_prop(ctx, -2)) return 1;
  duk_pop(ctx);
  const std::u16string name = stringAt(ctx, -3);
  IDispatch* object = self->context_ != nullptr ? self->context_->namedItem(name) : nullptr;
  if (object == nullptr) throwError(ctx, kUndefined, u"'" + name + u"' is undefined");
  pushObject(ctx, object);
  duk_dup(ctx, -4);
  duk_dup(ctx, -2);
  duk_put_prop(ctx, -4);
  return 1;
}

// The globals that name items: one getter for each item the shell has (in the case it was added with),
// none for an item it dropped.
void Language::syncItems(duk_context* ctx) {
  std::set<std::string> now;
  for (const std::u16string& name : context_->namedItemNames()) now.insert(toDuk(name));
  duk_push_global_object(ctx);
  for (auto it = items_.begin(); it != items_.end();) {
    if (now.count(*it) != 0) {
      ++it;
      continue;
    }
    duk_push_lstring(ctx, it->data(), it->size());
    duk_del_prop(ctx, -2);
    it = items_.erase(it);
  }
  for (const std::string& name : now) {
    if (items_.count(name) != 0) continue;
    duk_push_lstring(ctx, name.data(), name.size());
    duk_push_c_function(ctx, &Language::itemGetter, 0);
    duk_push_lstring(ctx, name.data(), name.size());
    duk_put_prop_literal(ctx, -2, QZ_HIDDEN("name"));
    duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                              DUK_DEFPROP_FORCE);
    items_.insert(name);
    persistent_.erase(name);
    transient_.erase(name);
  }
  duk_pop(ctx);
}

// The error at the top of the stack as the site gets it.
ScriptError Language::errorOf(duk_context* ctx, bool compiling, const Text& text) {
  ScriptError error;
  error.source = compiling ? kCompileSource : kRuntimeSource;
  const duk_idx_t value = duk_normalize_index(ctx, -1);
  const bool isError = duk_is_error(ctx, value) != 0;
  if (isError) {
    const std::u16string name = stringProperty(ctx, value, "name");
    const std::u16string message = stringProperty(ctx, value, "message");
    error.description = message;
    if (duk_get_prop_literal(ctx, value, "description") && duk_is_string(ctx, -1)) error.description = stringAt(ctx, -1);
    duk_pop(ctx);
    // duktape ends the message of a compilation error with its line, which the site gets on its own.
    if (compiling && !error.description.empty() && error.description.back() == u')') {
      const size_t at = error.description.rfind(u" (line ");
      if (at != std::u16string::npos) error.description.erase(at);
    }
    HRESULT kind = codeOfKind(name, message);
    if (compiling && kind != kOutOfMemory && kind != kOutOfStack) kind = kSyntaxError;
    if (kind == kOutOfMemory) error.description = u"Out of memory";
    if (kind == kOutOfStack) error.description = u"Out of stack space";
    if (duk_get_prop_literal(ctx, value, "number") && duk_is_number(ctx, -1))
      error.scode = static_cast<HRESULT>(static_cast<int32_t>(static_cast<int64_t>(duk_get_number(ctx, -1))));
    else
      error.scode = kind != 0 ? kind : kNotCaught;
    duk_pop(ctx);
    // The text the failing code came from: its file name.
    const Text* from = &text;
    if (duk_get_prop_literal(ctx, value, "fileName") && duk_is_string(ctx, -1)) {
      const std::string file = duk_get_string(ctx, -1);
      for (const Text& t : texts_) {
        if (file == "text" + std::to_string(t.id)) from = &t;
      }
    }
    duk_pop(ctx);
    if (duk_get_prop_literal(ctx, value, "lineNumber") && duk_is_number(ctx, -1)) {
      const double line = duk_get_number(ctx, -1);
      error.line = line >= 1 ? static_cast<uint32_t>(line - 1) : 0;
    }
    duk_pop(ctx);
    error.lineText = lineOf(from->code, error.line, &error.column);
  } else {
    error.scode = kNotCaught;
    duk_dup(ctx, value);
    const char* shown = duk_safe_to_string(ctx, -1);
    error.description = u"Exception thrown and not caught: " + fromDuk(shown, std::strlen(shown));
    duk_pop(ctx);
    error.lineText = lineOf(text.code, 0, &error.column);
  }
  if (error.description.empty()) error.description = errorText(error.scode);
  return error;
}

duk_ret_t Language::runText(duk_context* ctx, void* udata) {
  Run& run = *static_cast<Run*>(udata);
  Language* self = run.self;
  self->syncItems(ctx);
  Text text{self->nextText_++, std::u16string(run.code), run.persistent};
  const std::string source = toDuk(run.code);
  const std::string file = "text" + std::to_string(text.id);
  duk_push_string(ctx, file.c_str());
  if (duk_pcompile_lstring_filename(ctx, DUK_COMPILE_EVAL, source.data(), source.size()) != 0) {
    run.error = self->errorOf(ctx, true, text);
    return 0;
  }
  self->texts_.push_back(text);  // a copy: a reset inside a call of the text may drop the kept one
  const bool failed = duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS;
  if (self->stopped_) self->finishing_ = true;
  if (failed && !self->stopped_) run.error = self->errorOf(ctx, false, text);
  else if (!failed && run.expression && run.result != nullptr) *run.result = variantOf(ctx, -1, true);
  duk_pop(ctx);
  // What the text defined is kept with it.
  for (const std::string& name : self->globalNames(ctx)) {
    if (self->builtIn_.count(name) != 0 || self->items_.count(name) != 0 || self->persistent_.count(name) != 0 ||
        self->transient_.count(name) != 0)
      continue;
    (run.persistent ? self->persistent_ : self->transient_).insert(name);
  }
  return 0;
}

std::optional<ScriptError> Language::run(std::u16string_view code, bool persistent, bool expression, VARIANT* result,
                                         ScriptContext& context) {
  memory_.limit = context.budgets().memoryBytes;
  if (ctx_ == nullptr && !makeHeap()) {
    ScriptError error;
    error.scode = kOutOfMemory;
    error.source = kRuntimeSource;
    error.description = u"Out of memory";
    return error;
  }
  // A text may run inside another's call (an object that hands the engine a text): the outer one's
  // state comes back afterwards.
  ScriptContext* const outerContext = context_;
  const bool outerStopped = stopped_, outerFinishing = finishing_;
  context_ = &context;
  stopped_ = finishing_ = false;
  Run run{this, code, persistent, expression, result, std::nullopt};
  ++depth_;
  const duk_int_t rc = duk_safe_call(ctx_, &Language::runText, &run, 0, 1);
  --depth_;
  if (rc != DUK_EXEC_SUCCESS && !stopped_ && !run.error) {
    // The engine's own work around the text failed (memory, most likely).
    const char* shown = duk_safe_to_string(ctx_, -1);
    ScriptError error;
    error.source = kRuntimeSource;
    error.scode = std::strcmp(shown, "RangeError: alloc failed") == 0 ? kOutOfMemory : E_FAIL;
    error.description = fromDuk(shown, std::strlen(shown));
    run.error = error;
  }
  duk_pop(ctx_);
  const bool stopped = stopped_;
  context_ = outerContext;
  stopped_ = outerStopped;
  finishing_ = outerFinishing;
  if (depth_ == 0 && dropPending_) {
    dropPending_ = false;
    dropHeap();
  }
  if (stopped) {
    if (result != nullptr) VariantClear(result);
    return context.stopError();
  }
  if (run.error && result != nullptr) VariantClear(result);
  return run.error;
}

duk_ret_t Language::dropTransient(duk_context* ctx, void* udata) {
  auto* self = static_cast<Language*>(udata);
  duk_push_global_object(ctx);
  for (const std::string& name : self->transient_) {
    duk_push_lstring(ctx, name.data(), name.size());
    duk_del_prop(ctx, -2);
  }
  duk_pop(ctx);
  self->transient_.clear();
  // Items are asked for again after a reset.
  duk_push_global_stash(ctx);
  duk_push_object(ctx);
  duk_put_prop_literal(ctx, -2, "items");
  duk_pop(ctx);
  duk_gc(ctx, 0);
  return 0;
}

void Language::reset(bool everything) {
  if (ctx_ == nullptr) return;
  if (everything) {
    // Closed from inside a call of a running text: the heap goes when the text has ended.
    if (depth_ > 0) dropPending_ = true;
    else dropHeap();
    return;
  }
  std::erase_if(texts_, [](const Text& t) { return !t.persistent; });
  if (duk_safe_call(ctx_, &Language::dropTransient, this, 0, 1) != DUK_EXEC_SUCCESS) {
    dropHeap();
    return;
  }
  duk_pop(ctx_);
}

}  // namespace

std::unique_ptr<activescript::ScriptLanguage> makeLanguage() { return std::make_unique<Language>(); }

activescript::ScriptEngine* makeEngine(activescript::Budgets budgets) {
  return new activescript::ScriptEngine(makeLanguage(), budgets);
}

}  // namespace platform::jscript

// duktape's execution time-out check (its configuration names this function), and the same check in
// its built-in functions' property reads and regular-expression steps.
extern "C" int qz_jscript_exec_timeout(void* udata) {
  return udata != nullptr && static_cast<platform::jscript::Language*>(udata)->mustStop(
                                 platform::jscript::kInstructionsPerCheck)
             ? 1
             : 0;
}

extern "C" int qz_jscript_native_check(void* udata) {
  return udata != nullptr && static_cast<platform::jscript::Language*>(udata)->mustStop(
                                 platform::jscript::kNativeStepsPerCheck)
             ? 1
             : 0;
}
