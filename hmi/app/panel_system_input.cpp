// The main window as the host of the panels' input: operator writes through the main window's immediate
// write handler, the main window's entry dialog, access level and touch-beep item, and the focus.
#include <string>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_calculated.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/app_settings.h"

namespace hmi {

void MainFrameViewHost::WriteTagAnalog(int32_t tagId, int32_t subField, double value) {
  if (writeObserver_) writeObserver_({tagId, subField, 'a', value, {}});
  WriteTagAnalogNow(frame_, tagId, subField, value, true);
}

void MainFrameViewHost::WriteTagDiscrete(int32_t tagId, int32_t subField, int32_t value) {
  if (writeObserver_) writeObserver_({tagId, subField, 'd', static_cast<double>(value), {}});
  WriteTagDiscreteNow(frame_, tagId, subField, value, true);
}

void MainFrameViewHost::WriteTagText(int32_t tagId, int32_t subField, std::u16string_view text) {
  const std::u16string copy(text);
  if (writeObserver_) writeObserver_({tagId, subField, 't', 0.0, copy});
  WriteTagTextNow(frame_, tagId, subField, copy.c_str(), true);
}

bool MainFrameViewHost::IsEntryDialogOpen() const { return frame_.IsEntryDialogOpen(); }

int32_t MainFrameViewHost::CurrentAccessLevel() const { return frame_.CurrentAccessLevel(); }

bool MainFrameViewHost::IsTouchBeepEnabled() const { return CAppSettings::IsTouchBeepEnabled() != 0; }

void MainFrameViewHost::FocusMainWindow() { platform::setFocus(frame_.GetSafeHwnd()); }

}  // namespace hmi
