// What a running line script needs of the window that owns it: its handle (passed to script functions),
// the clock, tag writes, messages, message boxes and the panel-network switch.
//
// The main window implements it (hmi/app/main_frame_scripts.h); the script program's run mode and the
// tests implement it over a simulated clock and a recording window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_library.h"

namespace hmi {

struct TagWriteRequest;

class IScriptOwner {
 public:
  virtual ~IScriptOwner() = default;
  // The window handed to script functions and sent the scripts' messages.
  virtual scriptlib::ScriptHostWindow HostWindow() const = 0;
  // Milliseconds since the tick thread started (wraps after about 49 days).
  virtual uint32_t Now() const = 0;
  // One tag write of a script, checked and stored as the main window's tag-write handler does.
  virtual void WriteTag(const TagWriteRequest& request) = 0;
  // Sends a message to the owner's window and waits for the answer (_AUTOLOG_ uses it).
  virtual platform::LResult Send(uint32_t message, platform::WParam wParam, platform::LParam lParam) = 0;
  // A message box over the owner's window with the caption and text of the given ids, `text` formatted with
  // the error id, the script's name and the error line (in that order); also written to the program's log.
  virtual void ShowScriptError(int32_t captionId, int32_t textId, int32_t errorId, std::u16string_view name,
                               int32_t line) = 0;
  // True while panel networking is on: then only scripts with the run flag or the request flag start.
  virtual bool IsNetworkEnabled() const { return false; }
  // The panel's own node name ("" when none): a target "NODE.tag" of that node is the tag alone.
  virtual std::u16string_view LocalNodeName() const { return {}; }
  // A notice for the program's log (a script stopped by the statement bound). By default standard error.
  virtual void LogNotice(std::u16string_view text);
};

}  // namespace hmi
