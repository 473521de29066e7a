/*
 * Builds the colour dialog in memory, runs it modally and reads the colour back from its three
 * number fields. The template is laid out from a few grid constants, and one message handler
 * paints the swatches, keeps fields and preview in step and ends the dialog. The variable shown
 * holds the colour of the preview: a swatch sets it and fills the fields, and a valid edit of a
 * field updates it. OK does not rely on it but reads the fields again, so the request receives
 * only a colour that passed the range check.
 */
#include "platform/controls/color_dialog.h"

#include <array>
#include <string>

#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/gdi_types.h"
#include "platform/text/utf.h"

namespace platform {

namespace {

// Six rows of eight: greys, then the hues at four strengths, then the dark hues.
constexpr std::array<uint32_t, kColorDialogSwatchCount> kBasicColors = {
    rgb(255, 255, 255), rgb(224, 224, 224), rgb(192, 192, 192), rgb(160, 160, 160),
    rgb(128, 128, 128), rgb(96, 96, 96),    rgb(64, 64, 64),    rgb(0, 0, 0),
    rgb(255, 128, 128), rgb(255, 255, 128), rgb(128, 255, 128), rgb(128, 255, 255),
    rgb(128, 128, 255), rgb(255, 128, 255), rgb(255, 192, 128), rgb(192, 128, 64),
    rgb(255, 0, 0),     rgb(255, 255, 0),   rgb(0, 255, 0),     rgb(0, 255, 255),
    rgb(0, 0, 255),     rgb(255, 0, 255),   rgb(255, 128, 0),   rgb(128, 64, 0),
    rgb(192, 0, 0),     rgb(192, 192, 0),   rgb(0, 192, 0),     rgb(0, 192, 192),
    rgb(0, 0, 192),     rgb(192, 0, 192),   rgb(192, 96, 0),    rgb(96, 48, 0),
    rgb(128, 0, 0),     rgb(128, 128, 0),   rgb(0, 128, 0),     rgb(0, 128, 128),
    rgb(0, 0, 128),     rgb(128, 0, 128),   rgb(128, 64, 64),   rgb(64, 32, 0),
    rgb(64, 0, 0),      rgb(64, 64, 0),     rgb(0, 64, 0),      rgb(0, 64, 64),
    rgb(0, 0, 64),      rgb(64, 0, 64),     rgb(255, 224, 192), rgb(192, 224, 255),
};

// The drawn swatch is four pixels smaller, which leaves a gap of 4 between neighbours.
constexpr int kSwatch = 26;  // side of a grid cell, gap included
constexpr int kGridLeft = 12;
constexpr int kGridTop = 12;
// Works out as 12 + 8 * 26 + 16 = 236, a margin of 16 to the right of the grid's eight columns.
constexpr int kFieldsLeft = kGridLeft + 8 * kSwatch + 16;

// Ids and names run in the same order, red, green, blue; fieldsColor reports a bad field as an
// index into both.
constexpr std::array<int, 3> kFieldIds = {kColorDialogRed, kColorDialogGreen, kColorDialogBlue};
constexpr std::array<const char16_t*, 3> kFieldNames = {u"Red", u"Green", u"Blue"};

// The size follows from the grid: 236 + 150 = 386 wide and 12 + 6 * 26 + 60 = 228 high. Items are
// added in tab order: swatches, fields, then OK and Cancel.
DialogTemplate colorTemplate(uint32_t initial) {
  DialogTemplate t;
  t.id = ResourceId(kColorDialogId);
  t.caption = u"Color";
  t.cx = kFieldsLeft + 150;
  t.cy = kGridTop + 6 * kSwatch + 60;
  t.style = kStylePopup | kStyleCaption | kStyleSysMenu | kDialogStyleCenter | kDialogStyleModalFrame;
  auto item = [&](std::u16string_view cls, int id, std::u16string text, int x, int y, int cx, int cy,
                  uint32_t style) { addDialogItem(t, cls, id, std::move(text), x, y, cx, cy, style); };
  // The index gives column and row: swatch 10 is in column 2, row 1, so it sits at x = 12 + 52 =
  // 64 and y = 12 + 26 = 38.
  for (int k = 0; k < kColorDialogSwatchCount; ++k)
    item(kButtonClass, kColorDialogFirstSwatch + k, u"", kGridLeft + (k % 8) * kSwatch, kGridTop + (k / 8) * kSwatch,
         kSwatch - 4, kSwatch - 4, kButtonStyleOwnerDraw | kStyleTabStop);
  // Red is in the lowest byte. For 0x00804020 the fields start with 32, 64 and 128.
  const int channel[3] = {static_cast<int>(initial & 0xFF), static_cast<int>((initial >> 8) & 0xFF),
                          static_cast<int>((initial >> 16) & 0xFF)};
  for (int r = 0; r < 3; ++r) {
    item(kStaticClass, -1, std::u16string(kFieldNames[r]) + u":", kFieldsLeft, kGridTop + 4 + 34 * r, 60, 24, 0);
    item(kEditClass, kFieldIds[r], fromUtf8(std::to_string(channel[r])), kFieldsLeft + 64, kGridTop + 34 * r, 70,
         28, kStyleBorder | kStyleTabStop);
  }
  // The height makes the preview end level with the last row of swatches: it starts at 120 and is
  // 156 - 102 - 10 = 44 high, ending at 164, as does the last row.
  item(kStaticClass, kColorDialogPreview, u"", kFieldsLeft, kGridTop + 3 * 34 + 6, 134, 6 * kSwatch - 3 * 34 - 10,
       kStaticStyleOwnerDraw);
  const int buttonsTop = kGridTop + 6 * kSwatch + 16;
  item(kButtonClass, kIdOk, u"OK", t.cx - 2 * 92, buttonsTop, 84, 32, kButtonStyleDefPushButton | kStyleTabStop);
  item(kButtonClass, kIdCancel, u"Cancel", t.cx - 92, buttonsTop, 84, 32, kStyleTabStop);
  return t;
}

// A field's whole number from 0 to 255, or -1.
int channelOf(WindowId dialog, int id) {
  // Fails for text that is no number; the range test then turns away values such as 256.
  bool ok = false;
  const int64_t value = getDlgItemInt(dialog, id, &ok, false);
  return ok && value >= 0 && value <= 255 ? static_cast<int>(value) : -1;
}

// The fields' colour; false (and `bad` the first field that is not 0 to 255) when one is not.
bool fieldsColor(WindowId dialog, uint32_t* color, int* bad) {
  // On failure the colour is left untouched, and on success bad is; callers must look only at the
  // one that matches the result.
  int channel[3];
  for (int r = 0; r < 3; ++r) {
    channel[r] = channelOf(dialog, kFieldIds[r]);
    if (channel[r] < 0) {
      *bad = r;
      return false;
    }
  }
  *color = rgb(channel[0], channel[1], channel[2]);
  return true;
}

// Writes the fields one at a time, so a change message raised by one write can see a mix of new
// and old channels. Once the last field is written they agree again.
void setFields(WindowId dialog, uint32_t color) {
  setDlgItemInt(dialog, kColorDialogRed, color & 0xFF, false);
  setDlgItemInt(dialog, kColorDialogGreen, (color >> 8) & 0xFF, false);
  setDlgItemInt(dialog, kColorDialogBlue, (color >> 16) & 0xFF, false);
}

}  // namespace

uint32_t basicColor(int index) {
  // An index outside the grid answers 0, which is also the value of the black swatch at index 7.
  return index >= 0 && index < kColorDialogSwatchCount ? kBasicColors[static_cast<size_t>(index)] : 0;
}

bool chooseColorDialog(ColorRequest& request) {
  // Drops the top byte, which is no part of the colour.
  uint32_t shown = request.initial & 0x00FFFFFF;
  bool accepted = false;
  uint32_t chosen = 0;
  const DialogTemplate dialogTemplate = colorTemplate(shown);
  // The caller's onEnd runs before endDialog, while the dialog's window can still be used.
  auto finish = [&](WindowId dialog, bool ok) {
    if (request.onEnd) request.onEnd(dialog, ok);
    endDialog(dialog, ok ? kIdOk : kIdCancel);
  };
  // The handler captures locals by reference, which holds because the call returns only once the
  // dialog has ended.
  const intptr_t result = dialogBoxIndirect(
      dialogTemplate, request.owner, [&](WindowId dialog, uint32_t message, WParam wParam, LParam lParam) -> LResult {
        switch (message) {
          case kMsgInitDialog:
            if (request.onInit) request.onInit(dialog);
            return 1;
          case kMsgDrawItem: {
            const auto* info = reinterpret_cast<const DrawItemInfo*>(lParam);
            if (info == nullptr || info->dc == nullptr) return 0;
            const int id = static_cast<int>(info->controlId);
            // The preview uses the current colour, a swatch its fixed table entry; any other
            // control is left unhandled.
            uint32_t color = shown;
            if (id >= kColorDialogFirstSwatch && id < kColorDialogFirstSwatch + kColorDialogSwatchCount)
              color = kBasicColors[static_cast<size_t>(id - kColorDialogFirstSwatch)];
            else if (id != kColorDialogPreview)
              return 0;
            info->dc->fillRect(info->rect, *Brush::createSolid(color));
            info->dc->frameRect(info->rect, *Brush::createSolid(rgb(0, 0, 0)));
            return 1;
          }
          case kMsgClose:
            finish(dialog, false);
            return 1;
          case kMsgCommand: {
            const int id = commandId(wParam);
            const int code = static_cast<int>((wParam >> 16) & 0xFFFF);
            if (id >= kColorDialogFirstSwatch && id < kColorDialogFirstSwatch + kColorDialogSwatchCount) {
              shown = kBasicColors[static_cast<size_t>(id - kColorDialogFirstSwatch)];
              setFields(dialog, shown);
              // Requested here because shown already has the new colour, so a change message with
              // that same colour would not repaint the preview.
              invalidateRect(getDlgItem(dialog, kColorDialogPreview), nullptr, false);
              return 1;
            }
            if ((id == kColorDialogRed || id == kColorDialogGreen || id == kColorDialogBlue) &&
                code == kEditNotifyChange) {
              uint32_t color = 0;
              int bad = 0;
              // While a field is empty or out of range during typing, the preview keeps the last
              // valid colour and no message appears; only OK complains.
              if (fieldsColor(dialog, &color, &bad) && color != shown) {
                shown = color;
                invalidateRect(getDlgItem(dialog, kColorDialogPreview), nullptr, false);
              }
              return 1;
            }
            if (id == kIdOk) {
              int bad = 0;
              // Until this succeeds the dialog cannot end with OK from here, and chosen is used
              // only after it has.
              if (!fieldsColor(dialog, &chosen, &bad)) {
                messageBox(dialog,
                           u"Enter a whole number from 0 to 255 for " + std::u16string(kFieldNames[bad]) + u".",
                           u"Color", kMessageBoxOk | kMessageBoxIconExclamation);
                return 1;  // stays open
              }
              accepted = true;
              finish(dialog, true);
              return 1;
            }
            if (id == kIdCancel) {
              finish(dialog, false);
              return 1;
            }
            return 0;
          }
          default:
            return 0;
        }
      });
  // Both tests are needed: accepted shows that the fields were checked and chosen was filled.
  // Otherwise request.result stays as it was.
  if (result != kIdOk || !accepted) return false;
  request.result = chosen;
  return true;
}

}  // namespace platform
