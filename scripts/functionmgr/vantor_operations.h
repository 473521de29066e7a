// What the generated operation table (vantor_functions.h, from vantor_functions.table) is made of: the
// argument kinds, the libraries the operations call into, and the one row of an operation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/standard_dispatch.h"
#include "scripts/interfaces/script_components.h"

namespace orrisel {

using namespace platform::com;

// How an argument becomes a script-function argument record.
enum class Kind : uint8_t {
  Text,         // s: a BSTR, passed as text
  Tag,          // t: a BSTR holding a tag name, passed as the tag's id
  Number,       // x: a VARIANT converted to a double
  OptText,      // s?: an optional VARIANT holding a text
  OptTag,       // t?: an optional VARIANT holding a tag name
  OptNumber,    // x?: an optional VARIANT number
  OptTextBstr,  // S?: an optional text declared as BSTR (missing: a null BSTR)
};
inline constexpr bool IsOptional(Kind kind) { return kind >= Kind::OptText; }

// The script-function libraries in load order, and their files in the program's "ScriptFunctions".
enum class Library : uint8_t { Morvane, Brantec, Wembral, Tavrin, Kestrune, Quillom, Feldrun, None };
inline constexpr size_t kLibraryCount = 7;
inline constexpr const char16_t* kLibraryFiles[kLibraryCount] = {
    u"Morvane.xjs", u"Brantec.xjs", u"Wembral.xjs", u"Tavrin.xjs", u"Kestrune.xjs", u"Quillom.xjs", u"Feldrun.xjs"};
inline constexpr const char16_t* kLibraryFolder = u"ScriptFunctions";

inline constexpr size_t kMaxArguments = 9;

struct Operation {
  DISPID id;
  const char16_t* name;
  uint8_t argc;  // declared arguments
  Kind kinds[kMaxArguments];
  Library library;         // None: answered by the manager itself
  const char* exportName;  // the library's export
};

// A VT_BSTR that borrows the caller's string, or the caller's VARIANT as it is (the vtable form's
// arguments on their way to the common call).
inline VARIANT BorrowedArg(BSTR text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}
inline VARIANT BorrowedArg(const VARIANT& value) { return value; }

// The dispatch members' call: the operation `id` of the manager `object` with the dispatcher's
// arguments (declared order, coerced to the declared types).
HRESULT DispatchOperation(void* object, DISPID id, VARIANT* args, VARIANT* result);

}  // namespace orrisel
