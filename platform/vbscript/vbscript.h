// The VBScript language for the engine shell (platform/activescript), and its component library
// "vbscript.dll", registered under CLSID_VBScript.
//
// The language as the engine runs it:
// - Names and keywords without regard to case; comments after ' and Rem; a line continues after a
//   " _" at its end; ':' separates statements; strings in double quotes ("" is a quote); numbers
//   in decimal, &H hexadecimal and &O octal (four digits or fewer are an Integer, as the language
//   has it: &HFFFF is -1); dates between '#'.
// - Values are VARIANTs of the component layer: Empty, Null, Boolean, Byte, Integer, Long, Single,
//   Double, Currency, Date, String, Object (Nothing is an empty object), Error; arrays are
//   SAFEARRAYs of VARIANTs. + - * widen an Integer result to Long and a Long one to Double as the
//   language does; conversions to Integer and Long (CInt, CLng, \, Mod, the logical operators, array
//   bounds) raise Overflow (6) beyond their range, as do NaN and infinities. Text compares as
//   binary, a number is less than a text, Null propagates (And/Or with three-valued logic).
// - Statements: Option Explicit, Dim/Private/Public, ReDim [Preserve], Erase, Const, assignment and
//   Set, If (blocks and one-line), For/Next with Step, For Each over arrays and collections
//   (_NewEnum), Do/Loop with While/Until at either end, While/Wend, Select Case (lists, To, Is,
//   Case Else), Sub and Function with ByRef (the default) and ByVal, Call, Exit, On Error Resume
//   Next / GoTo 0, and the Err object (Number, Description, Source, Clear, Raise).
// - A name that is neither a variable, a procedure nor a built-in is looked up among the named
//   items; their members are called through IDispatch with the names as written.
// - Bounds: nested calls beyond the call-depth budget or the thread's stack raise "Out of stack
//   space" (28); a text or array larger than the memory budget raises "Out of memory" (7). Text
//   functions use one fixed locale (English, United States). MsgBox and InputBox show no dialog:
//   they raise "Permission denied" (70).
#pragma once

#include <memory>

#include "platform/activescript/engine.h"

namespace platform::vbscript {

// {B54F3741-5B07-11CF-A4B0-00AA004A55E8}
inline constexpr platform::com::CLSID CLSID_VBScript{0xB54F3741, 0x5B07, 0x11CF,
                                                     {0xA4, 0xB0, 0x00, 0xAA, 0x00, 0x4A, 0x55, 0xE8}};

// A new language object for the shell.
std::unique_ptr<platform::activescript::ScriptLanguage> makeLanguage();

// A new engine (count 1) answering IActiveScript and IActiveScriptParse.
platform::activescript::ScriptEngine* makeEngine(platform::activescript::Budgets budgets = {});

}  // namespace platform::vbscript
