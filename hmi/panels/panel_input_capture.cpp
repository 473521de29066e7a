// The panel window's loss of the pointer capture: a momentary button that holds the capture is released as
// if the finger had been lifted.
#include "hmi/objects/graphic_item.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window_input.h"

namespace hmi {

void CPanelInput::OnCaptureChanged() {
  CPanelView& v = view_;
  v.EndTouchHold(false);
  CGraphicObject* object = v.press_.object;
  if (object == nullptr || v.buttonPressed_ == 0 || object->GetType() != type_id::kButton || v.printing_ != 0) {
    return;
  }
  SetReleaseTag(*object, 0.0);
  v.buttonPressed_ = 0;
  bool repaintAll = false;
  PressButtonLook(*object, false, &repaintAll);
  if (repaintAll) {
    v.Window().Invalidate(nullptr, true);
    v.Window().Update();
  }
  v.Window().ReleasePointer();
}

}  // namespace hmi
