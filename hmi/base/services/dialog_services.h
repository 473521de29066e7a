// What the HMI's run-time dialogs need of the main window. The main window
// hands itself to the dialogs through this interface (SetMainWindow of
// hmi/dialogs/runtime_dialog.h) once its window exists.
#pragma once

#include "platform/window/window.h"

namespace hmi {

class IDialogMainWindow {
 public:
  virtual ~IDialogMainWindow() = default;
  // The main window's handle; kNoWindow while it has none.
  virtual platform::WindowId MainWindowHandle() const = 0;
  // The main window's own test before it shows a message box: its window
  // exists and takes input. A dialog announces itself (command 153, which
  // pauses the tick work for one tick) only when this passes.
  virtual bool MayAnnounceDialog() const = 0;
};

}  // namespace hmi
