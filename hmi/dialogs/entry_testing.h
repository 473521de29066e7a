// Test support for the entry dialogs: answers them headless through the dialog responder, by template
// and control id, and records what the entry error dialog said.
//
//   EntryDialogDriver driver;
//   driver.On(292, [](platform::WindowId keypad) {            // the numeric keypad is open
//     PressKeys(keypad, {'1', '2'});                           // commands, as the on-screen keys send them
//     return Answer(platform::kIdOk);
//   });
//   ... open the keypad ...
//   driver.errors()   // every entry error shown: error text, entered text, limits text
//
// An entry error dialog (template 270) is answered with OK unless a handler is installed for it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_validation.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/text/ustring.h"

namespace hmi::entry_testing {

// The open dialog window made from `templateId` that is answered now: the newest top-level dialog
// holding a control of that template. kNoWindow when none is found.
inline platform::WindowId FindDialog(int requiredControl) {
  for (platform::WindowId window : platform::topLevelWindows()) {
    if (!platform::equalsNoCase(platform::windowClassName(window), platform::kDialogClass)) continue;
    if (platform::getDlgItem(window, requiredControl) != platform::kNoWindow) return window;
  }
  return platform::kNoWindow;
}

// Sends the commands of the keys, as the on-screen buttons send them when pressed.
inline void PressKeys(platform::WindowId dialog, const std::vector<int>& ids) {
  for (int id : ids) {
    platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(id, platform::kButtonNotifyClicked),
                          0);
  }
}

inline platform::DialogAnswer Answer(int button, std::vector<platform::FieldValue> fields = {}) {
  platform::DialogAnswer answer;
  answer.button = button;
  answer.fields = std::move(fields);
  return answer;
}

struct ShownError {
  int32_t errorId = -1;  // the id whose text the dialog showed (-1: none recognised)
  std::u16string entered;
  std::u16string limits;
  std::u16string extra;
};

class EntryDialogDriver {
 public:
  using Handler = std::function<std::optional<platform::DialogAnswer>(platform::WindowId dialog)>;

  EntryDialogDriver() {
    previous_ = platform::setDialogResponder(
        [this](const platform::DialogQuery& query) -> std::optional<platform::DialogAnswer> {
          const int id = query.templateId.isNumber() ? static_cast<int>(query.templateId.number()) : -1;
          templates_.push_back(id);
          if (query.kind != platform::DialogKind::kDialog) return Answer(0);
          if (id == kEntryErrorTemplate && !handlers_.count(id)) {
            RecordError(FindDialog(kEntryErrorTextControl));
            return Answer(platform::kIdOk);
          }
          auto it = handlers_.find(id);
          if (it == handlers_.end()) return Answer(platform::kIdCancel);
          return it->second(FindDialog(controlOf_[id]));
        });
  }
  ~EntryDialogDriver() { platform::setDialogResponder(std::move(previous_)); }

  // `control`: a control of the template, to find its window by.
  void On(int templateId, int control, Handler handler) {
    handlers_[templateId] = std::move(handler);
    controlOf_[templateId] = control;
  }

  const std::vector<ShownError>& errors() const { return errors_; }
  const std::vector<int>& templates() const { return templates_; }
  void Clear() {
    errors_.clear();
    templates_.clear();
  }

 private:
  void RecordError(platform::WindowId dialog) {
    ShownError shown;
    const std::u16string text = platform::getDlgItemText(dialog, kEntryErrorTextControl);
    for (int32_t id : {kEntryErrorEmpty, kEntryErrorCharacter, kEntryErrorOutsideLimits, kEntryErrorNotANumber,
                       kEntryErrorDoubleRange, kEntryErrorTooLong, kEntryErrorNotATagName}) {
      if (text == CStringTable::Get(static_cast<uint32_t>(id))) shown.errorId = id;
    }
    shown.entered = platform::getDlgItemText(dialog, kEntryErrorEnteredControl);
    shown.limits = platform::getDlgItemText(dialog, kEntryErrorLimitsControl);
    shown.extra = platform::getDlgItemText(dialog, kEntryErrorExtraControl);
    errors_.push_back(shown);
  }

  platform::DialogResponder previous_;
  std::map<int, Handler> handlers_;
  std::map<int, int> controlOf_;
  std::vector<ShownError> errors_;
  std::vector<int> templates_;
};

}  // namespace hmi::entry_testing
