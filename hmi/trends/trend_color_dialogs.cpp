/*
 * Each class holds one colour and replaces it when the platform's dialog ends with a choice. The
 * cursor-colour dialog hands its colour to a fresh picker and takes the result back.
 */
#include "hmi/trends/trend_color_dialogs.h"

#include "platform/controls/color_dialog.h"
#include "platform/controls/control_constants.h"

namespace hmi {

intptr_t CTrendColorPicker::DoModal() {
  platform::ColorRequest request;
  request.initial = color_;
  request.onInit = [](platform::WindowId dialog) { AddOpenDialog(dialog); };
  request.onEnd = [](platform::WindowId dialog, bool) { RemoveOpenDialog(dialog, true); };
  // A cancelled dialog returns before color_ is written, so GetColor still gives the colour it
  // opened with.
  if (!platform::chooseColorDialog(request)) return platform::kIdCancel;
  color_ = request.result;
  return platform::kIdOk;
}

CTrendCursorColorDialog::CTrendCursorColorDialog(platform::WindowId owner, uint32_t color)
    : CRuntimeDialog(owner, kTrendCursorColorTemplate, kTrendCursorColorTitle), color_(color) {}

bool CTrendCursorColorDialog::OnCommand(int id, int, platform::WindowId) {
  if (id != kTrendCursorColorButton) return false;
  CTrendColorPicker picker(color_);
  if (picker.DoModal() == platform::kIdOk) color_ = picker.GetColor();
  return true;
}

}  // namespace hmi
