// Small windows around the HMI's dialogs: a base that takes over the window procedure of a dialog control,
// an owner-drawn list box that paints each line in one of a few colours (the script text of the script
// debugger), and a colour swatch control (the pen colours of the trend dialogs).
//
// CSubclassedWnd attaches an object to an existing window (a control of a dialog template): every message
// of the window reaches the object's WindowProc first, and Default hands it to the procedure the window had
// before. The owner-draw messages (measure, draw and delete item) that a control's parent leaves alone come
// back to the control as kMsgReflect + message (platform/controls), where the classes below answer them.
//
// COwnerDrawListBox draws its lines itself: line text at (left + 3, top) in the colour of the line's colour
// index (bits 16-23 of the item data, or the colour word of the object that the item's record names when
// items carry records; index 0 when the index lies outside the table), an optional separator under every
// n-th line, and the selection shown by inverting the line (or only a 1-pixel frame of it). The widest text
// drawn so far sets the list box's horizontal extent.
//
// CColorSwatchWnd fills its control with one colour and writes the control's text on it, white on black
// and black on every other colour.
//
// Everything here runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/controls/control_constants.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/window/window.h"

namespace platform {
class DeviceContext;
}

namespace hmi {

// ---- Subclassed windows ---------------------------------------------------------------------------------

class CSubclassedWnd {
 public:
  CSubclassedWnd() = default;
  // Gives the window its previous procedure back.
  virtual ~CSubclassedWnd();
  CSubclassedWnd(const CSubclassedWnd&) = delete;
  CSubclassedWnd& operator=(const CSubclassedWnd&) = delete;

  // Takes over `window` (false when it is no window, or already taken over by an object).
  bool SubclassWindow(platform::WindowId window);
  // The control `id` of `parent`.
  bool SubclassDlgItem(platform::WindowId parent, int id);
  // Gives the window back; the object no longer sees its messages.
  void UnsubclassWindow();

  platform::WindowId GetSafeHwnd() const { return window_; }

  // The object that has taken over `window`, or null.
  static CSubclassedWnd* FromWindow(platform::WindowId window);

 protected:
  // Every message of the window. The default hands it to Default.
  virtual platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam);
  // The window's previous procedure.
  platform::LResult Default(uint32_t message, platform::WParam wParam, platform::LParam lParam);

 private:
  static platform::LResult Thunk(platform::WindowId window, uint32_t message, platform::WParam wParam,
                                 platform::LParam lParam);

  platform::WindowId window_ = platform::kNoWindow;
  platform::WindowProc previous_ = nullptr;
};

// ---- Owner-drawn list box -------------------------------------------------------------------------------

// The height of every line.
inline constexpr int32_t kListBoxLineHeight = 20;
// Pixels of room the horizontal extent keeps right of the widest text.
inline constexpr int32_t kListBoxExtentMargin = 10;

// What a line's record names (items-carry-records list boxes): the owner's object, whose first word is the
// line's colour index. Owners may allocate a larger block that starts with it.
struct ListBoxLineObject {
  int32_t colorIndex = 0;
};
// The record a line's item data points to when items carry records; record and object come from the memory
// pool (CMemoryPool) and go back to it when the line is deleted.
struct ListBoxLineRecord {
  uint32_t keyHigh = 0;
  uint32_t keyLow = 0;
  ListBoxLineObject* object = nullptr;
};

class COwnerDrawListBox : public CSubclassedWnd {
 public:
  // Takes over the list box `controlId` of `parent` (an owner-drawn, fixed-height list box of the dialog's
  // template). `colors`: `colorCount` text colours by colour index; the table stays the caller's and must
  // outlive the list box. `separatorPeriod`: a line under every n-th line, 0 none.
  COwnerDrawListBox(platform::WindowId parent, int controlId, platform::ColorRef background, int32_t colorCount,
                    const platform::ColorRef* colors, bool invertAsFrame, bool noFocusRect,
                    int32_t separatorPeriod, bool itemsCarryRecords);
  ~COwnerDrawListBox() override;

  // Widest text = horizontal extent = width.
  void ResetHorizontalExtent(int32_t width);
  int32_t GetWidestText() const { return widestText_; }
  platform::ColorRef GetBackgroundColor() const { return background_; }

  // Deletes line `index`; the lines left, or -1. What a line held goes back to the memory pool when the list
  // box reports its deletion (kMsgDeleteItem, reflected): with records the record's object and the record,
  // in a list box that keeps no strings the text its item data points to.
  int32_t DeleteString(int32_t index);
  // Deletes every line, last first (as DeleteString), then destroys the window.
  virtual void DeleteAllAndDestroy();
  // Empties the list box; with records, each line's record is given back first (its object is not: it
  // stays the owner's).
  virtual void ResetContent();

  // The colour index of a line's item data (before the table's fallback).
  int32_t ColorIndexOf(uintptr_t itemData) const;
  // The text colour of a colour index: the table's entry, entry 0 when the index lies outside the table;
  // the current text colour of `dc` without a table.
  platform::ColorRef TextColorOf(int32_t colorIndex, const platform::DeviceContext& dc) const;

  // The owner-draw messages, as they come back from the parent (public so that owners and tests can call
  // them).
  void MeasureItem(platform::MeasureItemInfo& info) const;
  void DrawItem(const platform::DrawItemInfo& info);
  void DeleteItem(const platform::DeleteItemInfo& info) const;

 protected:
  platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;

 private:
  bool KeepsStrings() const;
  std::u16string LineText(const platform::DrawItemInfo& info) const;
  void DrawLine(const platform::DrawItemInfo& info);
  void InvertSelection(platform::DeviceContext& dc, const platform::Rect& rect) const;
  void EraseBackground(platform::DeviceContext& dc) const;
  void FreeLine(uintptr_t itemData, bool freeObject) const;

  platform::BrushPtr brush_;
  platform::ColorRef background_;
  int32_t colorCount_;
  const platform::ColorRef* colors_;
  bool invertAsFrame_;
  bool noFocusRect_;
  int32_t separatorPeriod_;
  int32_t widestText_ = 0;
  bool itemsCarryRecords_;
};

// ---- Windows that paint themselves ----------------------------------------------------------------------

// A window whose paint message calls OnPaint with the paint's device context.
class COwnerPaintWnd : public CSubclassedWnd {
 public:
  // Paints the window into `dc` (the paint message's context; owners may hand another).
  virtual void OnPaint(platform::DeviceContext& dc) = 0;

 protected:
  platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
};

// The most characters of its text that a swatch shows.
inline constexpr int32_t kSwatchTextLimit = 256;

class CColorSwatchWnd : public COwnerPaintWnd {
 public:
  // Takes over the control `controlId` of `parent`.
  CColorSwatchWnd(platform::WindowId parent, int controlId, platform::ColorRef color);

  // Stores the colour and has the whole control repainted (background erased).
  void SetColor(platform::ColorRef color);
  platform::ColorRef GetColor() const { return color_; }

  // The colour over the whole client area, outlined with the context's pen; the window's text (up to
  // kSwatchTextLimit characters) at (1, 1), opaque, white on black (0) and black on any other colour.
  void OnPaint(platform::DeviceContext& dc) override;

 private:
  platform::ColorRef color_;
};

// ---- Picture buttons -------------------------------------------------------------------------------------

// A push button that shows pictures instead of its caption: the bitmaps of the current resources named after
// the caption with "U" (up), "D" (down), "F" (focused) and "X" (disabled) appended ("HOME" -> "HOMEU" ...).
// Only the up picture is required; a missing one shows the up picture. The button is made owner-drawn.
class CPictureButton : public CSubclassedWnd {
 public:
  // Takes over button `id` of `parent` and loads its pictures from the current resources (a dialog's
  // initialisation runs with its template's resources current). False when the button or its up picture is
  // missing: the button then keeps its caption.
  bool AutoLoad(platform::WindowId parent, int id);
  // Takes over `button` with the pictures given (null ones show the up picture); false when it is no
  // window or already taken over. The button is made owner-drawn.
  bool Attach(platform::WindowId button, platform::BitmapPtr up, platform::BitmapPtr down, platform::BitmapPtr focus,
              platform::BitmapPtr disabled);
  // Replaces the pictures and repaints.
  void SetPictures(platform::BitmapPtr up, platform::BitmapPtr down, platform::BitmapPtr focus,
                   platform::BitmapPtr disabled);
  // The picture a state shows (kItemSelected, kItemFocus, kItemDisabled bits of a draw).
  const platform::BitmapPtr& PictureFor(uint32_t state) const;

 protected:
  platform::LResult WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;

 private:
  void Draw(const platform::DrawItemInfo& info) const;

  platform::BitmapPtr up_;
  platform::BitmapPtr down_;
  platform::BitmapPtr focus_;
  platform::BitmapPtr disabled_;
};

}  // namespace hmi
