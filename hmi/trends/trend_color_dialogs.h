// The colour dialogs of the trends: the colour picker (the platform's colour selection dialog, listed in
// the open-dialog list while it is open, so that closing its panel closes it) and the cursor-colour dialog
// of a historical trend, whose button opens the picker. Closing the cursor-colour dialog's window is
// Cancel: the caller applies nothing.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

inline constexpr uint32_t kTrendCursorColorTemplate = 115;
inline constexpr int32_t kTrendCursorColorTitle = 18048;
inline constexpr int kTrendCursorColorButton = 1006;
inline constexpr uint32_t kTrendCursorInitialColor = 0x000000FF;  // red

class CTrendColorPicker {
 public:
  // The picker opens at `initial` (0x00BBGGRR): the colour of what the operator changes.
  explicit CTrendColorPicker(uint32_t initial = 0) : color_(initial) {}
  // Runs the picker modally; 1 (OK) when a colour was chosen, else 2 (the colour stays).
  intptr_t DoModal();
  // The chosen colour (0x00BBGGRR); the initial one until a colour is chosen.
  uint32_t GetColor() const { return color_; }

 private:
  uint32_t color_ = 0;
};

class CTrendCursorColorDialog : public CRuntimeDialog {
 public:
  // `color`: the cursor's colour now, which the dialog and its picker start from.
  explicit CTrendCursorColorDialog(platform::WindowId owner, uint32_t color = kTrendCursorInitialColor);
  uint32_t Color() const { return color_; }

 protected:
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  uint32_t color_ = kTrendCursorInitialColor;
};

}  // namespace hmi
