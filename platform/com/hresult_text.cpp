/*
 * Turns a status code into a sentence for logs by searching a fixed table, and falls back to
 * printing the number. It keeps no changing state, so calls from several threads do not affect
 * each other.
 */
#include <cstdio>

#include "platform/com/hresult.h"

namespace platform::com {
namespace {

// Points at a string literal, which lives as long as the program, so the table needs no setup at
// run time.
struct Text {
  HRESULT hr;
  const char16_t* text;
};

// The search takes the first row that matches, so a code listed twice would show only its earlier
// text. The last rows give bare numbers; 0x80040200 and 0x80040201 each stand for more than one
// failure, and their texts name both meanings.
constexpr Text kTexts[] = {
    {S_OK, u"The operation completed successfully."},
    {S_FALSE, u"The operation completed, with a false result."},
    {E_NOTIMPL, u"Not implemented."},
    {E_NOINTERFACE, u"No such interface supported."},
    {E_POINTER, u"Invalid pointer."},
    {E_ABORT, u"Operation aborted."},
    {E_FAIL, u"Unspecified error."},
    {E_UNEXPECTED, u"Catastrophic failure."},
    {E_OUTOFMEMORY, u"Not enough memory to complete this operation."},
    {E_INVALIDARG, u"The parameter is incorrect."},
    {DISP_E_UNKNOWNINTERFACE, u"Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, u"Member not found."},
    {DISP_E_PARAMNOTFOUND, u"Parameter not found."},
    {DISP_E_TYPEMISMATCH, u"Type mismatch."},
    {DISP_E_UNKNOWNNAME, u"Unknown name."},
    {DISP_E_NONAMEDARGS, u"No named arguments."},
    {DISP_E_BADVARTYPE, u"Bad variable type."},
    {DISP_E_EXCEPTION, u"Exception occurred."},
    {DISP_E_OVERFLOW, u"Out of present range."},
    {DISP_E_BADINDEX, u"Invalid index."},
    {DISP_E_UNKNOWNLCID, u"Unknown language."},
    {DISP_E_ARRAYISLOCKED, u"Memory is locked."},
    {DISP_E_BADPARAMCOUNT, u"Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, u"Parameter not optional."},
    {DISP_E_BADCALLEE, u"Invalid callee."},
    {DISP_E_NOTACOLLECTION, u"Does not support a collection."},
    {DISP_E_DIVBYZERO, u"Division by zero."},
    {TYPE_E_LIBNOTREGISTERED, u"Library not registered."},
    {TYPE_E_WRONGTYPEKIND, u"Wrong type kind."},
    {TYPE_E_ELEMENTNOTFOUND, u"Element not found."},
    {TYPE_E_CANTLOADLIBRARY, u"Error loading type library."},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation."},
    {CLASS_E_CLASSNOTAVAILABLE, u"The class factory cannot supply the requested class."},
    {REGDB_E_READREGDB, u"Could not read key from registry."},
    {REGDB_E_WRITEREGDB, u"Could not write key to registry."},
    {REGDB_E_CLASSNOTREG, u"Class not registered."},
    {CO_E_NOTINITIALIZED, u"CoInitialize has not been called."},
    {CO_E_CLASSSTRING, u"Invalid class string."},
    {CO_E_DLLNOTFOUND, u"The component library could not be found."},
    {CO_E_ERRORINDLL, u"The component library has an error."},
    {CO_E_OBJNOTREG, u"Object is not registered."},
    {hresultOf(0x80040200u), u"The connection or type library entry was not found."},
    {hresultOf(0x80040201u), u"The advise limit was reached, or the class could not be registered."},
    {hresultOf(0x80040202u), u"The connection point cannot connect to the sink."},
};

}  // namespace

std::u16string errorText(HRESULT hr) {
  for (const Text& t : kTexts) {
    // Returning the literal builds a new string, so the caller owns its copy.
    if (t.hr == hr) return t.text;
  }
  char buffer[40];
  // The cast gives %X the unsigned value it expects, so a negative code prints as its 32-bit
  // pattern, such as 0xC0041234. The result is 25 characters and a terminator, which fits the 40
  // bytes.
  std::snprintf(buffer, sizeof buffer, "Unknown error 0x%08X.", static_cast<uint32_t>(hr));
  // The buffer holds only ASCII, so widening it character by character gives correct UTF-16.
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

}  // namespace platform::com
