// The JScript language for the engine shell (platform/activescript), over duktape (ECMAScript 5.1
// with some later additions), and its component library "jscript.dll", registered under
// CLSID_JScript.
//
// The language as the engine runs it:
// - One duktape heap per engine. Every text runs as code of the global scope (as an indirect eval
//   does): its functions and variables become properties of the global object. Those a text that
//   was not persistent defined go when the state goes back to INITIALIZED; a text that does not
//   compile leaves nothing behind.
// - Named items are global names, exact in case as JScript has them ("vantor" is not the item
//   "Vantor"). Reading a member of an item (or of an object a call gave) asks GetIDsOfNames with the
//   name as written and reads it with DISPATCH_PROPERTYGET; a member that is no property (a method,
//   or a property that needs arguments) reads as a function that calls it with DISPATCH_METHOD
//   (| DISPATCH_PROPERTYGET for such a property). An assignment is a DISPATCH_PROPERTYPUT.
// - Values: undefined <-> Empty, null <-> Null, booleans, numbers (an integer in the 32-bit range goes
//   as a Long, other numbers as a Double; every numeric VARIANT comes back as a number), strings,
//   dates (a Date <-> VT_DATE), objects (VT_DISPATCH <-> an object of the kind above); a
//   one-dimensional array of VARIANTs comes back as an Array (other arrays: "Type mismatch"). Other
//   script values (functions, arrays, plain objects) cannot be passed: "Type mismatch".
// - A failed call throws an Error whose `number` is the HRESULT (a signed 32-bit number, as JScript
//   gives it: 0x80047004 is -2147192828) and whose `description` and `message` are the EXCEPINFO's
//   description, or the code's text. Every Error has `description` (its message), and the errors the
//   engine raises have JScript's `number` of their kind (below); a script may set its own.
// - An uncaught error reaches the site as "JScript runtime error" (a text that does not compile:
//   "JScript compilation error"), its code the thrown error's `number` (a TypeError 0x800A01B6, a
//   ReferenceError 0x800A1391, a SyntaxError 0x800A03EA, memory 0x800A0007, stack 0x800A001C), else
//   0x800A139E (a plain Error, any other value), the line from 0 where the error was made, the
//   column of that line's first character that is not blank (duktape keeps no columns) and the
//   line's text.
// - Bounds: the shell's interruption and statement budget are checked every 262,144 bytecode
//   instructions and, in built-in functions, every 65,536 property reads and regular-expression
//   steps (the budget counts all of them), the memory budget bounds the whole heap (an
//   allocation beyond it fails: "Out of memory"), and nesting beyond duktape's call-stack limit
//   (10,000 calls, 1,000 through native code) gives "Out of stack space".
// - Not offered: JScript's own objects (ActiveXObject, Enumerator, VBArray, GetObject), conditional
//   compilation (@cc_on) and calling an object itself (obj(1) for its default member).
#pragma once

#include <memory>

#include "platform/activescript/engine.h"

namespace platform::jscript {

// {F414C260-6AC0-11CF-B6D1-00AA00BBBB58}
inline constexpr platform::com::CLSID CLSID_JScript{0xF414C260, 0x6AC0, 0x11CF,
                                                    {0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58}};

// A new language object for the shell.
std::unique_ptr<platform::activescript::ScriptLanguage> makeLanguage();

// A new engine (count 1) answering IActiveScript and IActiveScriptParse.
platform::activescript::ScriptEngine* makeEngine(platform::activescript::Budgets budgets = {});

}  // namespace platform::jscript
