// The operator entries of run-time windows (alarm displays): a modal keypad or picker owned by `parent`
// with the prompt text `promptId`. The main window's run-time services answer them with the panel's keypads
// and pickers (hmi/app/main_frame_tick.h); tests hand in their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/window/window.h"

namespace hmi {

class IOperatorEntries {
 public:
  virtual ~IOperatorEntries() = default;
  // The alphanumeric keypad on `text`, at most `maxChars` characters; true at OK with the entry in `text`.
  virtual bool EnterText(platform::WindowId parent, uint32_t promptId, std::u16string& text, int32_t maxChars) = 0;
  // The numeric keypad on `value` within minimum..maximum; true at OK with the entry in `value`.
  virtual bool EnterNumber(platform::WindowId parent, uint32_t promptId, double& value, double minimum,
                           double maximum) = 0;
  // The alarm group picker on `name` over the main window's group list; true at OK with the picked group's
  // name (false without a main window).
  virtual bool PickAlarmGroup(platform::WindowId parent, std::u16string& name) = 0;
};

}  // namespace hmi
