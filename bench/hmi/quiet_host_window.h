// A top-level window of this program that answers every message of the HMI's range with 0: the host
// window of the script-library benchmarks, whose functions only need their messages taken.
#pragma once

#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_library.h"

namespace bench {

inline platform::LResult QuietHostProc(platform::WindowId window, uint32_t message, platform::WParam wParam,
                                       platform::LParam lParam) {
  if (message >= platform::kMsgUser) return 0;
  return platform::defWindowProc(window, message, wParam, lParam);
}

// Registers the class `className` (once per name) and makes a hidden window of it.
inline scriptlib::ScriptHostWindow MakeQuietHostWindow(const char16_t* className) {
  platform::WindowClass c;
  c.name = className;
  c.proc = &QuietHostProc;
  platform::registerClass(c);
  platform::CreateParams p;
  p.className = className;
  p.style = platform::kStylePopup;
  return static_cast<scriptlib::ScriptHostWindow>(platform::createWindow(p));
}

}  // namespace bench
