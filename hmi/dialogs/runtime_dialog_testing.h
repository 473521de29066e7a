// For tests: runs a runtime dialog modally with the responder's hook answering it. The hook sees the
// dialog after its initialisation (placed and listed) and may move or drive it before it answers.
#pragma once

#include <functional>
#include <optional>

#include "hmi/dialogs/runtime_dialog.h"
#include "platform/controls/responder.h"

namespace hmi::dialog_testing {

// `act` answers with the button to press; 0 lets the dialog run its loop (the act ended it already, or
// posted what ends it).
inline intptr_t RunDialog(CRuntimeDialogBase& dialog, const std::function<int(platform::WindowId)>& act) {
  platform::setDialogResponder([&](const platform::DialogQuery&) -> std::optional<platform::DialogAnswer> {
    platform::DialogAnswer answer;
    answer.button = act(dialog.GetSafeHwnd());
    answer.show = answer.button == 0;
    return answer;
  });
  const intptr_t result = dialog.DoModal();
  platform::setDialogResponder({});
  return result;
}

// Moves the dialog's top-left corner to (x, y) and answers `button`.
inline int MoveAndPress(platform::WindowId window, int x, int y, int button) {
  platform::setWindowPos(window, platform::kPlaceTop, x, y, 0, 0, platform::kPosNoSize | platform::kPosNoZOrder);
  return button;
}

}  // namespace hmi::dialog_testing
