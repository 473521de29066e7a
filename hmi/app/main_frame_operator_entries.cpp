// The operator entries of run-time windows as a project with the panel's keypads and pickers answers them.
#include <algorithm>
#include <vector>

#include "hmi/alarms/picker_dialogs.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_tick.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/keypads.h"
#include "platform/controls/control_constants.h"

namespace hmi {

bool IRunTimeServices::EnterText(platform::WindowId parent, uint32_t promptId, std::u16string& text,
                                 int32_t maxChars) {
  // One place more than the limit holds the terminator: a limit of 8 gives 9, and a zero or
  // negative limit still gives 1, so the keypad gets a valid empty string.
  const size_t size = size_t(std::max(maxChars, 0)) + 1;
  std::vector<char16_t> buffer(size, u'\0');
  // A text longer than the limit is cut to size - 1 characters; the zero fill then still ends the
  // string.
  std::copy_n(text.begin(), std::min(text.size(), size - 1), buffer.begin());
  const std::u16string prompt(CStringTable::Get(promptId));
  CAlphaKeypadDialog keypad(parent, prompt.c_str(), buffer.data(), int32_t(size));
  if (keypad.DoModal() != platform::kIdOk) return false;
  text.assign(buffer.data());
  return true;
}

bool IRunTimeServices::EnterNumber(platform::WindowId parent, uint32_t promptId, double& value, double minimum,
                                   double maximum) {
  const std::u16string prompt(CStringTable::Get(promptId));
  // The keypad edits this copy, so a cancelled entry leaves the caller's value as it was.
  double entry = value;
  CNumericKeypadDialog keypad(parent, prompt.c_str(), &entry, minimum, maximum, 0);
  if (keypad.DoModal() != platform::kIdOk) return false;
  value = entry;
  return true;
}

bool IRunTimeServices::PickAlarmGroup(platform::WindowId parent, std::u16string& name) {
  // The groups belong to the main window; while there is none, the caller gets the same answer as
  // for a cancelled pick.
  if (g_mainFrame == nullptr) return false;
  std::u16string picked = name;
  CAlarmGroupPickerDialog picker(parent, g_mainFrame->m_alarmGroups.groups, picked);
  if (picker.DoModal() != platform::kIdOk) return false;
  name = picked;
  return true;
}

}  // namespace hmi
