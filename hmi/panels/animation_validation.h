// Validation of an object's animation record before the panel window evaluates it for the first time.
//
// Every kind that is on must have a usable range and an expression that compiles for the object; a kind
// that fails is switched off (for the rest of the panel's life) and, for a log code of 0 or more, one line
// goes to the configuration error log (config_error_log.h). Validation also prepares what the evaluators
// need: the colour tables' last limits, the value display's width and the compiled touch script.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/panels/animation_record.h"

namespace hmi {

class CTagDatabase;
struct AnimatedObjectBinding;

// ---- Texts of the configuration errors: categories (one per kind group) and messages.
inline constexpr uint32_t kCfgCatMove = 6700;
inline constexpr uint32_t kCfgCatFill = 6701;
inline constexpr uint32_t kCfgCatRotation = 6702;
inline constexpr uint32_t kCfgCatPosition = 6703;
inline constexpr uint32_t kCfgCatTouchAction = 6704;
inline constexpr uint32_t kCfgCatTouchScript = 6705;
inline constexpr uint32_t kCfgCatHeight = 6706;
inline constexpr uint32_t kCfgCatWidth = 6707;
inline constexpr uint32_t kCfgCatFillColor = 6707;
inline constexpr uint32_t kCfgCatLineColor = 6708;
inline constexpr uint32_t kCfgCatValueDisplay = 6709;
inline constexpr uint32_t kCfgCatTextDisplay = 6710;
inline constexpr uint32_t kCfgCatBlink = 6711;
inline constexpr uint32_t kCfgCatVisibility = 6712;
inline constexpr uint32_t kCfgCatArcMotion = 6711;
inline constexpr uint32_t kCfgCatRecord = 6713;

inline constexpr uint32_t kCfgMsgNoCompile = 6800;
inline constexpr uint32_t kCfgMsgNoScript = 6801;
inline constexpr uint32_t kCfgMsgNothingOn = 6802;
inline constexpr uint32_t kCfgMsgEntryRange = 6805;
inline constexpr uint32_t kCfgMsgColorLimits = 6806;
inline constexpr uint32_t kCfgMsgDisplayTooWide = 6807;

// ---- Results.
inline constexpr int32_t kValidationOk = 0;          // a kind is usable, none failed
inline constexpr int32_t kValidationSomeFailed = 1;  // a kind is usable, some failed
inline constexpr int32_t kValidationNoneUsable = 2;  // nothing usable (all failed, or none on)

// A range is too small when maximum - minimum is below this (signed: a reversed range is too small).
inline constexpr double kMinimumAnimationRange = 0.01;
// The bit of the touch action code that marks a compiled touch script.
inline constexpr int32_t kTouchActionCompiled = 0x100;
// Script kinds of a touch script: action code 6, and every other script action.
inline constexpr int32_t kTouchScriptKindCode6 = 5;
inline constexpr int32_t kTouchScriptKindOther = 4;
// Colour tables: the last limit becomes the largest double, and a two-state table's first limit 0.9.
inline constexpr double kTwoStateFirstLimit = 0.9;

// ---- The touch script compiler: the line script service builds the compiled script. Until one is
// installed, a script is kept as its text (it compiles without error).
struct TouchScriptDefinition {
  std::u16string body;
  std::u16string name;
  int32_t hostFlag = 0;  // non-zero: runs in the COM script host (reports no error)
  int32_t kind = kTouchScriptKindOther;
  int32_t period = 1000;
};
struct TouchScriptBuild {
  std::unique_ptr<CScript> script;
  int32_t errorCode = 0;  // 0: compiled; otherwise a text id of the script compiler's message
  int32_t errorLine = 0;  // counted from 0
};
using TouchScriptCompiler = std::function<TouchScriptBuild(const TouchScriptDefinition& definition,
                                                           CTagDatabase* database, int32_t actionCode,
                                                           void* scriptContext)>;
// Installs a compiler (empty: the built-in one); returns the previous one.
TouchScriptCompiler SetTouchScriptCompiler(TouchScriptCompiler compiler);

// ---- The project's lookup tables, as the text display's check sees them: the table's kind word (0 rows
// by value, 1 rows by condition) and, for kind 1, each row's condition expression.
struct LookupTableForValidation {
  int32_t kind = 0;
  std::vector<CExpression*> rowConditions;
};
// Finds a table by name; null when the project has none of that name.
using LookupTableFinder = std::function<LookupTableForValidation*(std::u16string_view name)>;
// Installs the finder (empty: no tables are loaded); returns the previous one.
LookupTableFinder SetLookupTableFinder(LookupTableFinder finder);

// Validates the record in place. The expressions are compiled for the dependant (dependantCode,
// dependantId) (the panel's id and the object's id), so that their tags notify that object; the script
// context is handed to the touch script. A negative log code writes no line. Returns kValidation*.
int32_t ValidateObjectAnimations(CTagDatabase* database, int32_t dependantCode, int32_t dependantId,
                                 CAnimationData& data, int32_t logCode, void* scriptContext);

// Prepares one bound object of an opening panel: a record whose always-redraw word is set is not
// validated; any other is validated for (panelId, its object id) without log lines. A record with nothing
// usable clears the binding's bound flag. True when the object failed (some or all of its kinds); the
// panel window then tells the main window (WMR_PANELCONFIGERRORS) once for the panel.
bool ValidateBoundObject(CTagDatabase* database, int32_t panelId, AnimatedObjectBinding& binding,
                         void* scriptContext);

// Line `line` (from 0) of a script text, lines ending at line feeds (a trailing carriage return is
// dropped); empty for a text without any line feed and for a line beyond the last.
std::u16string ScriptErrorLine(std::u16string_view text, int32_t line);

}  // namespace hmi
