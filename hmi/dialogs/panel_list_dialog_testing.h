// Driving the panel list dialog headless in tests: what it showed when it opened, the operator's moves by
// control id, and a responder that answers the dialog (template 251) once it is open.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/panel_list_dialog.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/window/window.h"

namespace hmi::panel_list_dialog_testing {

using platform::WindowId;

// What the dialog showed when it opened: its title, its entries with their item data, whether the list had
// the focus.
struct Shown {
  std::u16string title;
  std::vector<std::u16string> names;
  std::vector<int32_t> data;
  bool listFocused = false;
};

inline Shown Read(WindowId dialog) {
  Shown shown;
  shown.title = platform::windowText(dialog);
  const WindowId list = platform::getDlgItem(dialog, kPanelListBox);
  const auto count = platform::sendMessage(list, platform::kListBoxMsgGetCount);
  for (platform::LResult i = 0; i < count; ++i) {
    const auto length = platform::sendMessage(list, platform::kListBoxMsgGetTextLen, static_cast<platform::WParam>(i));
    std::u16string text(static_cast<size_t>(length < 0 ? 0 : length) + 1, u'\0');
    platform::sendMessage(list, platform::kListBoxMsgGetText, static_cast<platform::WParam>(i),
                          reinterpret_cast<platform::LParam>(text.data()));
    text.resize(static_cast<size_t>(length < 0 ? 0 : length));
    shown.names.push_back(text);
    shown.data.push_back(static_cast<int32_t>(
        platform::sendMessage(list, platform::kListBoxMsgGetItemData, static_cast<platform::WParam>(i))));
  }
  shown.listFocused = platform::focusWindow() == list;
  return shown;
}

// Selects the entry of that text (none for an empty text), as a click on it does.
inline void Select(WindowId dialog, std::u16string_view name) {
  const WindowId list = platform::getDlgItem(dialog, kPanelListBox);
  const std::u16string text(name);
  const platform::LResult i =
      name.empty() ? -1
                   : platform::sendMessage(list, platform::kListBoxMsgFindStringExact, static_cast<platform::WParam>(-1),
                                           reinterpret_cast<platform::LParam>(text.c_str()));
  platform::sendMessage(list, platform::kListBoxMsgSetCurSel, static_cast<platform::WParam>(i));
  platform::sendMessage(dialog, platform::kMsgCommand,
                        platform::makeCommand(kPanelListBox, platform::kListBoxNotifySelChange),
                        platform::toLParam(list));
}

inline void Notify(WindowId dialog, int control, int code) {
  platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(control, code),
                        platform::toLParam(platform::getDlgItem(dialog, control)));
}

// One operator move in the open dialog.
enum class Move { kNone, kSelectAndOk, kDoubleClick, kOkWithoutChoice, kSelectAndCancel };

struct Box {
  std::u16string text;
  uint32_t type = 0;
};

// Answers the panel list dialog (template 251) once it is open with `act`, which returns the button to press
// then (0: none, the act ended the dialog); message boxes are kept and answered with their default button; any
// other dialog is cancelled. Message boxes are not suppressed.
class Responder {
 public:
  using Act = std::function<int(WindowId dialog)>;
  explicit Responder(Act act) : act_(std::move(act)) {
    previousSuppression_ = SetMessageBoxSuppression([]() -> int32_t { return 0; });
    previous_ = platform::setDialogResponder([this](const platform::DialogQuery& query)
                                                 -> std::optional<platform::DialogAnswer> {
      if (query.kind == platform::DialogKind::kMessageBox) {
        boxes.push_back({query.text, query.type});
        return platform::DialogAnswer{};
      }
      platform::DialogAnswer answer;
      answer.button = platform::kIdCancel;
      if (!(query.templateId.isNumber() && query.templateId.number() == kPanelListTemplate)) return answer;
      ++dialogs;
      const WindowId dialog = entry_testing::FindDialog(kPanelListBox);
      shown = Read(dialog);
      answer.button = act_(dialog);
      return answer;
    });
  }
  ~Responder() {
    platform::setDialogResponder(std::move(previous_));
    SetMessageBoxSuppression(previousSuppression_);
  }

  int dialogs = 0;
  Shown shown;
  std::vector<Box> boxes;

 private:
  Act act_;
  platform::DialogResponder previous_;
  MessageBoxSuppression previousSuppression_ = nullptr;
};

// Does the move; the button that follows it in the responder.
inline int Perform(WindowId dialog, Move move, std::u16string_view name) {
  switch (move) {
    case Move::kNone:
      return platform::kIdCancel;
    case Move::kSelectAndOk:
      Select(dialog, name);
      return platform::kIdOk;
    case Move::kDoubleClick:
      Select(dialog, name);
      Notify(dialog, kPanelListBox, platform::kListBoxNotifyDoubleClick);
      return 0;
    case Move::kOkWithoutChoice:
      // OK refused: the dialog stays open, so the Cancel that follows ends it.
      Notify(dialog, platform::kIdOk, platform::kButtonNotifyClicked);
      return platform::kIdCancel;
    case Move::kSelectAndCancel:
      Select(dialog, name);
      return platform::kIdCancel;
  }
  return platform::kIdCancel;
}

}  // namespace hmi::panel_list_dialog_testing
