// Answers to dialogs and message boxes where no operator answers (tests,
// programs without a display), and the log of every dialog and message box.
//
// A responder is a hook of the program, or rules from the file that the
// environment variable QZ_DIALOG_RESPONSES names. A rules file has one rule
// a line ('#' starts a comment):
//
//   message "Are you sure*" => yes
//   dialog "Keyboard" => ok; 1008 = "hello"; 1009 = checked
//   dialog #290 => cancel
//   any "*" => default
//
// The kind is message, dialog or any; the pattern ('*' any run, '?' one
// character, without regard to case) is matched against the caption, the
// text of a message box, and "#<id>" of a dialog's template. The first rule
// that matches answers: a button (ok, cancel, abort, retry, ignore, yes, no,
// default, or a control id to press) and, for dialogs, control values set
// before the button is pressed (edit and static texts, "checked" /
// "unchecked" for check boxes and radio buttons, the item text to select in
// list and combo boxes). "show" lets the dialog run as usual.
//
// The log keeps every dialog and message box: kind, caption, text, buttons,
// the answer and who gave it. With QZ_DIALOG_LOG set, each entry is also
// appended to that file as one line. Texts of password fields are never
// logged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls/dialog.h"

namespace platform {

enum class DialogKind { kMessageBox, kDialog };

struct DialogQuery {
  DialogKind kind = DialogKind::kDialog;
  std::u16string caption;
  std::u16string text;       // message boxes
  ResourceId templateId;     // dialogs from templates
  std::vector<int> buttons;  // message boxes: the button ids in order
  int defaultButton = kIdOk;
  uint32_t type = 0;  // message box type
};

struct FieldValue {
  int id = 0;
  std::u16string text;  // or "checked" / "unchecked" for check boxes and radio buttons
};

struct DialogAnswer {
  // The button (command id) to press; kIdOk, kIdCancel, ... or a control id.
  // 0: the default button.
  int button = 0;
  std::vector<FieldValue> fields{};
  // Let the dialog run for real (with a display, or driven by injected input).
  bool show = false;
};

// Returns no answer to leave the query to the rules and the default.
using DialogResponder = std::function<std::optional<DialogAnswer>(const DialogQuery&)>;
// Installs the hook (an empty function removes it); returns the previous one.
DialogResponder setDialogResponder(DialogResponder responder);

struct ResponseRule {
  enum class Kind { kAny, kMessageBox, kDialog } kind = Kind::kAny;
  std::u16string pattern;
  DialogAnswer answer;
  int line = 0;
};
// Reads rules text; false with `error` ("<file>:<line>: <what>") on a fault.
bool parseResponseRules(std::string_view text, const std::string& file, std::vector<ResponseRule>* rules,
                        std::string* error);
// Replaces the rules (those of QZ_DIALOG_RESPONSES are read at the first
// query unless set here).
void setResponseRules(std::vector<ResponseRule> rules);
// The answer of the hook or the rules, if any.
std::optional<DialogAnswer> findAnswer(const DialogQuery& query);
// Glob matching without regard to case.
bool matchesPattern(std::u16string_view pattern, std::u16string_view text);

struct DialogLogEntry {
  DialogKind kind = DialogKind::kDialog;
  std::u16string caption;
  std::u16string text;     // message text, or "#<id>" of a dialog template
  std::u16string buttons;  // "OK, Cancel"
  int answer = 0;          // the result
  std::u16string how;      // "responder", "default (no display)", "operator", ...
  std::u16string fields;   // values the responder set: "1008=hello; 203=***"
  std::u16string shown;    // dialogs the responder answered: the texts of their static controls
                           // as it found them, "1006=Error Source; 1001=..."
};
std::vector<DialogLogEntry> dialogLog();
void clearDialogLog();
// One line of the log file.
std::string formatLogEntry(const DialogLogEntry& entry);

}  // namespace platform
