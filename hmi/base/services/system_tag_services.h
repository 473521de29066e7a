// What the system tags and the restart watchdog need of the main window: its immediate tag writes (not
// counted as the operator's), its messages (the write records of WMR_WRITETAG and WMR_WRITETAGSBYNAME) and
// whether the project keeps an alarm history. The main window's system-tags module implements it
// (hmi/app/main_frame_system_tags.h); tests hand in their own.
#pragma once

#include <cstdint>

#include "platform/window/window.h"

namespace hmi {

class ISystemTagHost {
 public:
  virtual ~ISystemTagHost() = default;
  // One record through the main window's write handler at once (the text is used in place).
  virtual void WriteAnalogNow(int32_t tagId, int32_t fieldCode, double value) = 0;
  virtual void WriteDiscreteNow(int32_t tagId, int32_t fieldCode, int32_t value) = 0;
  virtual void WriteTextNow(int32_t tagId, int32_t fieldCode, const char16_t* text) = 0;
  // A message sent to the main window; its handler's result.
  virtual platform::LResult SendToMainWindow(uint32_t message, platform::WParam wParam, platform::LParam lParam) = 0;
  // True when the project writes an alarm history.
  virtual bool HasAlarmHistory() const = 0;
};

}  // namespace hmi
