// The dialog that reports a line script whose compile failed (template 298): the script group (299), the
// owner's name (300: "Application" or the panel's name), the script's name with the line (301), that line
// of the script's text (302) and the error's text (303).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

inline constexpr uint32_t kScriptErrorTemplate = 298;
inline constexpr int kScriptErrorGroup = 299;
inline constexpr int kScriptErrorOwner = 300;
inline constexpr int kScriptErrorWhere = 301;
inline constexpr int kScriptErrorSource = 302;
inline constexpr int kScriptErrorText = 303;
// The group's text (+ group: 0 the application's scripts, 1 a panel's) and the format of 301 (the script's
// name, then the line number).
inline constexpr uint32_t kTextScriptGroupBase = 11105;
inline constexpr uint32_t kTextScriptErrorWhere = 11110;
// The most characters of the source line that the dialog shows.
inline constexpr size_t kScriptErrorSourceChars = 1024;

class CScriptErrorDialog : public CRuntimeDialog {
 public:
  // `line`: the line number as shown (from 1); `errorTextId`: the id of the error's text.
  CScriptErrorDialog(platform::WindowId owner, int32_t group, std::u16string ownerName, std::u16string scriptName,
                     int32_t line, std::u16string sourceLine, int32_t errorTextId);

 protected:
  bool OnInitDialog() override;

 private:
  int32_t errorTextId_;
  int32_t line_;
  std::u16string ownerName_;
  std::u16string scriptName_;
  std::u16string sourceLine_;
  int32_t group_;
};

// Line `index` (from 0) of a script's text, without its line end, cut to kScriptErrorSourceChars
// characters; empty when the text has fewer lines.
std::u16string ScriptSourceLine(std::u16string_view text, int32_t index);

// Shows the dialog modally for a script whose compile stopped at line `errorLine` (from 0) of `text` with
// the error `errorId`: the line shown is errorLine + 1.
intptr_t ShowScriptErrorDialog(platform::WindowId owner, int32_t group, std::u16string_view ownerName,
                               std::u16string_view scriptName, int32_t errorLine, std::u16string_view text,
                               int32_t errorId);

}  // namespace hmi
