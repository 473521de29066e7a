/*
 * Checks an animation record kind by kind before it is evaluated, and changes it in place: a kind
 * that fails is switched off, and values needed later are filled in. One short-lived run object
 * walks through the kinds in a fixed order while its checks share three results: kinds checked,
 * errors, and whether anything is usable. From these the run derives the returned code. Script
 * compiling and table lookup go through two replaceable functions, which have to be installed
 * before a validation that depends on them.
 */
#include "hmi/panels/animation_validation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel.h"

namespace hmi {

namespace {

// The function-local static is built on first use, so a compiler can be installed even while other
// static objects are still being initialised.
TouchScriptCompiler& InstalledScriptCompiler() {
  static TouchScriptCompiler compiler;
  return compiler;
}

// While no finder is installed, a text display that refers to a table is treated as if the table
// did not exist.
LookupTableFinder& InstalledTableFinder() {
  static LookupTableFinder finder;
  return finder;
}

// Without an installed compiler the text itself becomes a line script and the error code stays 0,
// so any script body passes.
TouchScriptBuild BuildValidationTouchScript(const TouchScriptDefinition& definition, CTagDatabase* database,
                                  int32_t actionCode, void* scriptContext) {
  if (const TouchScriptCompiler& compiler = InstalledScriptCompiler()) {
    return compiler(definition, database, actionCode, scriptContext);
  }
  TouchScriptBuild build;
  build.script = MakeLineScript(definition.name, definition.body, definition.kind, definition.period, definition.hostFlag,
                                database, 1);
  return build;
}

// A text that is present but empty counts as absent, for scripts as well as for the on and off
// texts.
bool IsTextGiven(const OwnedText& text) { return text.has_value() && !text->empty(); }

// One validation run over one record.
class AnimationValidationRun {
 public:
  AnimationValidationRun(CTagDatabase* database, int32_t code, int32_t id, CAnimationData& data, int32_t logCode,
             void* scriptContext)
      : database_(database), code_(code), id_(id), data_(data), logCode_(logCode), scriptContext_(scriptContext) {}

  // The order of the checks is also the order of the log lines. Two kinds on with one failing
  // gives kValidationSomeFailed; if both fail, the result is kValidationNoneUsable.
  int32_t Run() {
    CheckMove(kAnimVerticalMove, data_.verticalMove, kCfgCatMove, false);
    CheckMove(kAnimHorizontalMove, data_.horizontalMove, kCfgCatMove, false);
    CheckFill(kAnimVerticalFill, data_.verticalFill, kCfgCatFill);
    CheckFill(kAnimHorizontalFill, data_.horizontalFill, kCfgCatFill);
    CheckRotation();
    CheckMove(kAnimVerticalPosition, data_.verticalPosition, kCfgCatPosition, true);
    CheckMove(kAnimHorizontalPosition, data_.horizontalPosition, kCfgCatPosition, true);
    CheckTouchAction();
    CheckFill(kAnimHeight, data_.height, kCfgCatHeight);
    CheckFill(kAnimWidth, data_.width, kCfgCatWidth);
    CheckColorTable(kAnimFillColor, data_.fillColor, kCfgCatFillColor);
    CheckColorTable(kAnimLineColor, data_.lineColor, kCfgCatLineColor);
    CheckValueDisplay();
    CheckTextDisplay();
    CheckExpressionOnly(kAnimBlink, kCfgCatBlink);
    CheckExpressionOnly(kAnimVisibility, kCfgCatVisibility);
    // The reserved kinds are switched off without being counted, so a record with nothing else on
    // still gets the line that nothing is on.
    data_.SetOn(kAnimReserved15, false);
    data_.SetOn(kAnimReserved16, false);
    CheckExpressionOnly(kAnimArcMotion, kCfgCatArcMotion);

    if (checked_ == 0) AddConfigError(logCode_, kCfgCatRecord, nullptr, kCfgMsgNothingOn);
    // This test comes before the error count because a record with no kind on has no errors
    // either, and must not be reported as valid.
    if (!usable_) return kValidationNoneUsable;
    return errors_ != 0 ? kValidationSomeFailed : kValidationOk;
  }

 private:
  // Starts the check of a kind: false when the kind is off.
  bool Begin(int32_t kind) {
    if (!data_.IsOn(kind)) return false;
    // Counted before any check, so a record whose kinds all fail does not get the extra line that
    // nothing is on.
    ++checked_;
    return true;
  }

  // Compiles for the dependant (code_, id_), which makes the expression's tags notify this object.
  // The checks call it after their range tests, so a kind with a bad range is refused without
  // being compiled.
  bool Compile(CExpression& expression, bool singleTag = false, int32_t dataType = 0) {
    return expression.CompileFor(false, code_, id_, database_, singleTag, dataType) != 0;
  }

  // The kind fails: one line (subject: the kind's own expression text), the kind off, one error.
  void Fail(int32_t kind, uint32_t category, uint32_t message) {
    AddConfigError(logCode_, category, data_.Expression(kind).GetText(), message);
    data_.SetOn(kind, false);
    ++errors_;
  }

  static bool RangeTooSmall(double minimum, double maximum) {
    // A NaN range fails too: it can place nothing.
    return !(maximum - minimum >= kMinimumAnimationRange);
  }

  void CheckMove(int32_t kind, const MoveParams& p, uint32_t category, bool position) {
    if (!Begin(kind)) return;
    // The distance is widened to 64 bits first because the absolute value of the smallest 32-bit
    // int does not fit in 32 bits. Distances of -1, 0 and 1 are refused, while -2 and 2 pass. A
    // position kind must also compile as a single tag.
    if (RangeTooSmall(p.minimum, p.maximum) || std::llabs(int64_t{p.distance}) < 2 ||
        !(position ? Compile(data_.Expression(kind), true, 1) : Compile(data_.Expression(kind)))) {
      Fail(kind, category, kCfgMsgNoCompile);
      return;
    }
    usable_ = true;
  }

  void CheckFill(int32_t kind, const FillParams& p, uint32_t category) {
    if (!Begin(kind)) return;
    if (RangeTooSmall(p.minimum, p.maximum) ||
        std::llabs(int64_t{p.percentAtMinimum} - int64_t{p.percentAtMaximum}) < 1 ||
        !Compile(data_.Expression(kind))) {
      Fail(kind, category, kCfgMsgNoCompile);
      return;
    }
    usable_ = true;
  }

  void CheckRotation() {
    const RotationParams& p = data_.rotation;
    if (!Begin(kAnimRotation)) return;
    // The angles may run in either direction, so 0 to -5 passes and 0 to 4 fails. The negated
    // comparison also refuses NaN angles.
    if (!(std::fabs(p.angleAtMaximum - p.angleAtMinimum) >= 5.0) || RangeTooSmall(p.minimum, p.maximum) ||
        !Compile(data_.Expression(kAnimRotation))) {
      Fail(kAnimRotation, kCfgCatRotation, kCfgMsgNoCompile);
      return;
    }
    usable_ = true;
  }

  // The action decides what has to be valid: up to 4 a single tag, from 5 to 254 a script that
  // compiles, and for 255 merely a script text. An alarm browser action is accepted before any of
  // this is looked at.
  void CheckTouchAction() {
    if (!Begin(kAnimTouchAction)) return;
    TouchActionParams& p = data_.touchAction;
    if (p.alarmBrowser != 0) {
      usable_ = true;
      return;
    }
    // Only the low 8 bits are the action; the bits above mark a script compiled before.
    const int32_t action = p.action & 0xFF;
    if (action <= 4) {
      if (!Compile(data_.Expression(kAnimTouchAction), true, 0)) {
        Fail(kAnimTouchAction, kCfgCatTouchAction, kCfgMsgNoCompile);
        return;
      }
      usable_ = true;
      return;
    }
    if (!IsTextGiven(p.scriptText)) {
      AddConfigError(logCode_, kCfgCatTouchScript, nullptr, kCfgMsgNoScript);
      data_.SetOn(kAnimTouchAction, false);
      ++errors_;
      return;
    }
    // After the mask the action is at most 255, so this is that one value: its script must exist
    // but is not compiled here.
    if (action > 254) {
      usable_ = true;
      return;
    }
    // The definition's name is left empty; the compiler receives the body, host flag, kind and
    // period from the record.
    TouchScriptDefinition definition;
    definition.body = *p.scriptText;
    definition.hostFlag = p.scriptHost;
    definition.kind = action == 6 ? kTouchScriptKindCode6 : kTouchScriptKindOther;
    definition.period = p.period;
    TouchScriptBuild build = BuildValidationTouchScript(definition, database_, action, scriptContext_);
    // The error code is ignored for a script that runs in the script host, but a missing script
    // object still fails the kind.
    const int32_t errorCode = p.scriptHost != 0 ? 0 : build.errorCode;
    if (errorCode != 0 || !build.script) {
      const std::u16string subject = ScriptErrorLine(*p.scriptText, build.errorLine);
      // Logged here and not through Fail, because the subject is the script line at fault and not
      // the kind's expression text.
      AddConfigError(logCode_, kCfgCatTouchScript, subject.c_str(),
                     errorCode != 0 ? static_cast<uint32_t>(errorCode) : kCfgMsgNoCompile);
      data_.SetOn(kAnimTouchAction, false);
      ++errors_;
      return;
    }
    // Setting the bit keeps the action in the low byte: 6 becomes 0x106. A later validation masks
    // it back to 6, compiles again and replaces the script.
    p.action |= kTouchActionCompiled;
    data_.touchScript = std::move(build.script);
    usable_ = true;
  }

  void CheckColorTable(int32_t kind, ColorTableParams& table, uint32_t category) {
    if (!Begin(kind)) return;
    if (!Compile(data_.Expression(kind))) {
      Fail(kind, category, kCfgMsgNoCompile);
      return;
    }
    // The stored count may be negative or larger than the list of limits, so it is cut to what can
    // be indexed.
    const size_t count = table.count > 0 ? std::min(static_cast<size_t>(table.count), table.limits.size()) : 0;
    // The last limit is replaced before the order is checked, so its stored value cannot fail the
    // table. It stays replaced even if the kind is then switched off.
    if (count > 0) table.limits[count - 1] = DBL_MAX;
    if (table.mode == 0) {
      if (count > 0) table.limits[0] = kTwoStateFirstLimit;
    } else {
      // Written as i + 1 < count because count - 1 would wrap around for an empty table. Limits
      // must rise strictly: 10, 10 fails.
      for (size_t i = 0; i + 1 < count; ++i) {
        if (!(table.limits[i] < table.limits[i + 1])) {
          // Switched off, but not counted as an error.
          AddConfigError(logCode_, category, data_.Expression(kind).GetText(), kCfgMsgColorLimits);
          data_.SetOn(kind, false);
          return;
        }
      }
    }
    usable_ = true;
  }

  void ValueDisplayFails(uint32_t message) {
    Fail(kAnimValueDisplay, kCfgCatValueDisplay, message);
    // The entry flag is cleared along with the kind, so a display that failed is no longer marked
    // as an input field.
    data_.valueDisplay.entry = 0;
  }

  void CheckValueDisplay() {
    if (!Begin(kAnimValueDisplay)) return;
    ValueDisplayParams& p = data_.valueDisplay;
    if (!Compile(data_.Expression(kAnimValueDisplay), false, p.formatKind)) {
      ValueDisplayFails(kCfgMsgNoCompile);
      return;
    }
    if (p.formatKind == 0) {
      // A text read as empty is shown as the default text, so it counts as none.
      uint8_t width = IsTextGiven(p.onText) ? static_cast<uint8_t>(p.onText->size()) : 2;
      if (IsTextGiven(p.offText)) {
        if (p.offText->size() > width) width = static_cast<uint8_t>(p.offText->size());
      } else if (width < 3) {
        width = 3;
      }
      p.width = width;
    } else if (p.formatKind == 1) {
      const int32_t base = p.format >> 4;
      // For a base below 3 the width and decimals together may reach 31: 20 and 11 pass, 20 and 12
      // do not. From base 3 on the decimals are ignored and the width alone may reach 32.
      const bool tooWide = base >= 3 ? p.width > 32 : int32_t{p.width} + p.decimals > 31;
      if (tooWide) {
        data_.SetOn(kAnimValueDisplay, false);
        AddConfigError(logCode_, kCfgCatValueDisplay, data_.Expression(kAnimValueDisplay).GetText(),
                       kCfgMsgDisplayTooWide);
        ++errors_;
        return;
      }
      // The entry limits matter only when entry is allowed; a display without entry passes with
      // any limits.
      if (p.entry != 0 && !(p.entryMinimum < p.entryMaximum)) {
        ValueDisplayFails(kCfgMsgEntryRange);
        return;
      }
    }
    usable_ = true;
  }

  void CheckTextDisplay() {
    if (!Begin(kAnimTextDisplay)) return;
    TextDisplayParams& p = data_.textDisplay;
    if (p.source != 0) {
      LookupTableForValidation* table = nullptr;
      if (const LookupTableFinder& finder = InstalledTableFinder()) {
        table = finder(p.tableName ? std::u16string_view(*p.tableName) : std::u16string_view());
      }
      // A missing table or a failed row condition counts as an error, but the kind can still be
      // usable. The result is then kValidationSomeFailed with the text display left on, and a
      // missing table writes no line.
      if (table == nullptr) {
        ++errors_;
      } else if (table->kind == 1) {
        for (CExpression* row : table->rowConditions) {
          if (row == nullptr) continue;
          if (!Compile(*row)) {
            AddConfigError(logCode_, kCfgCatTextDisplay, row->GetText(), kCfgMsgNoCompile);
            ++errors_;
          }
        }
      }
    }
    // A display without a table and without texts of its own fails before its expression is
    // compiled.
    if ((p.source != 0 || p.count > 0) && Compile(data_.Expression(kAnimTextDisplay))) {
      usable_ = true;
      return;
    }
    Fail(kAnimTextDisplay, kCfgCatTextDisplay, kCfgMsgNoCompile);
  }

  void CheckExpressionOnly(int32_t kind, uint32_t category) {
    if (!Begin(kind)) return;
    if (!Compile(data_.Expression(kind))) {
      Fail(kind, category, kCfgMsgNoCompile);
      return;
    }
    usable_ = true;
  }

  CTagDatabase* database_;
  int32_t code_;
  int32_t id_;
  // A reference to the caller's record, so every change made by the checks is visible to the
  // caller at once.
  CAnimationData& data_;
  int32_t logCode_;
  void* scriptContext_;
  int32_t checked_ = 0;
  int32_t errors_ = 0;
  bool usable_ = false;
};

}  // namespace

// Handing back the previous function lets a caller put it back later, as the tests do around each
// case.
TouchScriptCompiler SetTouchScriptCompiler(TouchScriptCompiler compiler) {
  return std::exchange(InstalledScriptCompiler(), std::move(compiler));
}

LookupTableFinder SetLookupTableFinder(LookupTableFinder finder) {
  return std::exchange(InstalledTableFinder(), std::move(finder));
}

int32_t ValidateObjectAnimations(CTagDatabase* database, int32_t dependantCode, int32_t dependantId,
                                 CAnimationData& data, int32_t logCode, void* scriptContext) {
  return AnimationValidationRun(database, dependantCode, dependantId, data, logCode, scriptContext).Run();
}

bool ValidateBoundObject(CTagDatabase* database, int32_t panelId, AnimatedObjectBinding& binding,
                         void* scriptContext) {
  if (binding.record == nullptr || binding.record->data.alwaysRedraw != 0) return false;
  CAnimationData& data = binding.record->data;
  const int32_t result = ValidateObjectAnimations(database, panelId, data.objectId, data, -1, scriptContext);
  // The flag is cleared here but never set, so the caller has to set it beforehand. An object with
  // some usable kinds stays bound although the function returns true.
  if (result == kValidationNoneUsable) binding.bound = 0;
  return result != kValidationOk;
}

std::u16string ScriptErrorLine(std::u16string_view text, int32_t line) {
  if (line < 0 || text.find(u'\n') == std::u16string_view::npos) return {};
  size_t start = 0;
  for (int32_t i = 0; i < line; ++i) {
    const size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) return {};
    start = end + 1;
  }
  size_t end = text.find(u'\n', start);
  if (end == std::u16string_view::npos) end = text.size();
  std::u16string_view result = text.substr(start, end - start);
  if (!result.empty() && result.back() == u'\r') result.remove_suffix(1);
  return std::u16string(result);
}

}  // namespace hmi
