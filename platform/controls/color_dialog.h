// The colour selection dialog: a grid of 48 basic colours and the red, green and blue fields of the chosen
// colour with a preview. A tap on a colour of the grid fills the fields; OK takes the fields, each a whole
// number from 0 to 255 (any other entry is refused with a message naming the field, and the dialog stays
// open); Cancel and closing the window leave the colour as it was.
//
// In tests and without a display the responder answers it ("dialog #1560 => ok; 1561 = 255; ..."), as it
// answers every dialog.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/window/window.h"

namespace platform {

// The template id in the responder's queries ("#1560") and the dialog's fields.
inline constexpr int kColorDialogId = 1560;
inline constexpr int kColorDialogRed = 1561;
inline constexpr int kColorDialogGreen = 1562;
inline constexpr int kColorDialogBlue = 1563;
inline constexpr int kColorDialogPreview = 1564;
// The grid's colours, row by row: kColorDialogFirstSwatch + 0 ... + 47.
inline constexpr int kColorDialogFirstSwatch = 1600;
inline constexpr int kColorDialogSwatchCount = 48;

// The basic colour `index` (0 to 47) of the grid, as a colour word 0x00BBGGRR.
uint32_t basicColor(int index);

struct ColorRequest {
  WindowId owner = kNoWindow;
  uint32_t initial = 0;  // shown when the dialog opens (0x00BBGGRR)
  uint32_t result = 0;   // the chosen colour, set when the dialog ends with OK
  // Called with the dialog's window once it is made, before it is shown or answered.
  std::function<void(WindowId dialog)> onInit;
  // Called with the dialog's window as it ends, with OK (true) or otherwise (false).
  std::function<void(WindowId dialog, bool ok)> onEnd;
};

// Runs the dialog modally; true when it ended with OK (request.result then holds the colour).
bool chooseColorDialog(ColorRequest& request);

}  // namespace platform
