/*
 * Attaches C++ objects to existing dialog controls and lets them draw lines, swatches and button
 * pictures in the control's place. A shared map from window to object lets the static Thunk,
 * installed as window procedure, find the object and call its virtual WindowProc; what a class
 * does not answer goes on through Default to the earlier procedure. A control must be taken over
 * before its object can draw or repaint it, and the object lets go on destruction or at the
 * window's last message. List lines may own pool memory through their item data, so deleting and
 * drawing both depend on the list box style and on whether items carry records.
 */
#include "hmi/objects/small_list_windows.h"

#include <map>
#include <vector>

#include "hmi/base/memory_pool.h"
#include "hmi/objects/text_layout.h"
#include "platform/controls/controls.h"
#include "platform/controls/dialog.h"
#include "platform/gdi/device_context.h"
#include "platform/resource/resource.h"

namespace hmi {
namespace {

// One entry for each window taken over, built on first use. The map holds plain pointers and owns
// nothing: SubclassWindow adds an entry and UnsubclassWindow removes it. There is no lock, so it
// relies on the GUI thread rule.
std::map<platform::WindowId, CSubclassedWnd*>& SubclassedWindows() {
  static std::map<platform::WindowId, CSubclassedWnd*> windows;
  return windows;
}

}  // namespace

// ---- CSubclassedWnd -------------------------------------------------------------------------------------

CSubclassedWnd::~CSubclassedWnd() { UnsubclassWindow(); }

bool CSubclassedWnd::SubclassWindow(platform::WindowId window) {
  // An object holds one window at a time and a window has one object. A second takeover would
  // store Thunk itself as the previous procedure, and Default would then call back into Thunk
  // without end.
  if (window_ != platform::kNoWindow || !platform::isWindow(window) || SubclassedWindows().count(window)) {
    return false;
  }
  const auto previous = reinterpret_cast<platform::WindowProc>(platform::windowLong(window, platform::kWindowLongProc));
  if (previous == nullptr) return false;
  window_ = window;
  previous_ = previous;
  // The map entry and previous_ must be in place before the procedure is switched: from then on
  // Thunk looks the object up for each message, and Default needs the earlier procedure.
  SubclassedWindows()[window] = this;
  platform::setWindowLong(window, platform::kWindowLongProc, reinterpret_cast<intptr_t>(&Thunk));
  return true;
}

bool CSubclassedWnd::SubclassDlgItem(platform::WindowId parent, int id) {
  return SubclassWindow(platform::getDlgItem(parent, id));
}

void CSubclassedWnd::UnsubclassWindow() {
  if (window_ == platform::kNoWindow) return;
  // The old procedure goes back only while Thunk is still the current one. If other code has put
  // its own procedure on top since, writing previous_ would cut that code out of the chain.
  if (platform::isWindow(window_) &&
      platform::windowLong(window_, platform::kWindowLongProc) == reinterpret_cast<intptr_t>(&Thunk)) {
    platform::setWindowLong(window_, platform::kWindowLongProc, reinterpret_cast<intptr_t>(previous_));
  }
  SubclassedWindows().erase(window_);
  window_ = platform::kNoWindow;
  previous_ = nullptr;
}

CSubclassedWnd* CSubclassedWnd::FromWindow(platform::WindowId window) {
  const auto found = SubclassedWindows().find(window);
  return found != SubclassedWindows().end() ? found->second : nullptr;
}

platform::LResult CSubclassedWnd::WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  return Default(message, wParam, lParam);
}

platform::LResult CSubclassedWnd::Default(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  // previous_ is null while the object holds no window, before a takeover or after release.
  if (previous_ == nullptr) return platform::defWindowProc(window_, message, wParam, lParam);
  return platform::callWindowProc(previous_, window_, message, wParam, lParam);
}

platform::LResult CSubclassedWnd::Thunk(platform::WindowId window, uint32_t message, platform::WParam wParam,
                                        platform::LParam lParam) {
  CSubclassedWnd* object = FromWindow(window);
  if (object == nullptr) return platform::defWindowProc(window, message, wParam, lParam);
  if (message == platform::kMsgNcDestroy) {
    // The window goes: the object lets go of it and the previous procedure sees the last message.
    const platform::WindowProc previous = object->previous_;
    // UnsubclassWindow clears previous_, hence the copy taken before it. From here on the object
    // is not touched again; the last message goes out through the local copy.
    object->UnsubclassWindow();
    return previous != nullptr ? platform::callWindowProc(previous, window, message, wParam, lParam)
                               : platform::defWindowProc(window, message, wParam, lParam);
  }
  return object->WindowProc(message, wParam, lParam);
}

// ---- COwnerDrawListBox ----------------------------------------------------------------------------------

COwnerDrawListBox::COwnerDrawListBox(platform::WindowId parent, int controlId, platform::ColorRef background,
                                     int32_t colorCount, const platform::ColorRef* colors, bool invertAsFrame,
                                     bool noFocusRect, int32_t separatorPeriod, bool itemsCarryRecords)
    : brush_(platform::Brush::createSolid(background)),
      background_(background),
      colorCount_(colors != nullptr && colorCount > 0 ? colorCount : 0),
      colors_(colors),
      invertAsFrame_(invertAsFrame),
      noFocusRect_(noFocusRect),
      separatorPeriod_(separatorPeriod > 0 ? separatorPeriod : 0),
      itemsCarryRecords_(itemsCarryRecords) {
  // If the takeover fails the object stays without a window, and the methods that test GetSafeHwnd
  // then do nothing. The height goes through Default, straight to the list box's own procedure.
  if (SubclassDlgItem(parent, controlId)) {
    // The list box measured its lines when the template made it, before this object saw its messages.
    Default(platform::kListBoxMsgSetItemHeight, 0, kListBoxLineHeight);
  }
}

COwnerDrawListBox::~COwnerDrawListBox() = default;

// Also sets the mark that later text must exceed in DrawLine, so 0 starts the measuring afresh.
// The width is sent as given, without kListBoxExtentMargin.
void COwnerDrawListBox::ResetHorizontalExtent(int32_t width) {
  widestText_ = width;
  if (GetSafeHwnd() != platform::kNoWindow) {
    platform::sendMessage(GetSafeHwnd(), platform::kListBoxMsgSetHorizontalExtent, static_cast<platform::WParam>(width));
  }
}

// Decides how item data is read. A list box that is not owner-drawn keeps its strings in any case;
// an owner-drawn one does so only with the has-strings style. Without strings or records, item
// data is the address of a text from the memory pool.
bool COwnerDrawListBox::KeepsStrings() const {
  const auto style = static_cast<uint32_t>(platform::windowLong(GetSafeHwnd(), platform::kWindowLongStyle));
  const bool ownerDraw =
      (style & (platform::kListBoxStyleOwnerDrawFixed | platform::kListBoxStyleOwnerDrawVariable)) != 0;
  return !ownerDraw || (style & platform::kListBoxStyleHasStrings) != 0;
}

void COwnerDrawListBox::FreeLine(uintptr_t itemData, bool freeObject) const {
  // Zero marks a line that holds nothing, which includes lines whose record ResetContent has
  // already given back.
  if (itemData == 0) return;
  if (itemsCarryRecords_) {
    auto* record = reinterpret_cast<ListBoxLineRecord*>(itemData);
    // The object goes first because its address is read from the record.
    if (freeObject) CMemoryPool::Free(record->object);
    CMemoryPool::Free(record);
  } else if (!KeepsStrings()) {
    CMemoryPool::Free(reinterpret_cast<void*>(itemData));
  }
}

int32_t COwnerDrawListBox::DeleteString(int32_t index) {
  if (GetSafeHwnd() == platform::kNoWindow) return -1;
  // What the line held goes back when the list box reports the deletion (OnChildNotify).
  const platform::LResult left =
      platform::sendMessage(GetSafeHwnd(), platform::kListBoxMsgDeleteString, static_cast<platform::WParam>(index));
  return left == platform::kListBoxError ? -1 : static_cast<int32_t>(left);
}

void COwnerDrawListBox::DeleteAllAndDestroy() {
  const platform::WindowId list = GetSafeHwnd();
  if (list == platform::kNoWindow) return;
  // Going from the last line down keeps the remaining indexes valid. With 3 lines the indexes
  // deleted are 2, 1, 0. A failed deletion ends the loop, and the window is destroyed all the
  // same.
  for (auto n = static_cast<int32_t>(platform::sendMessage(list, platform::kListBoxMsgGetCount)); n > 0; --n) {
    if (DeleteString(n - 1) < 0) break;
  }
  platform::destroyWindow(list);
}

void COwnerDrawListBox::ResetContent() {
  const platform::WindowId list = GetSafeHwnd();
  if (list == platform::kNoWindow) return;
  // DeleteItem would free the object along with the record, but here the objects stay with their
  // owner. So the records are freed by hand before the list box is emptied. Lines without records
  // are left to the deletion reports.
  if (itemsCarryRecords_) {
    const auto n = static_cast<int32_t>(platform::sendMessage(list, platform::kListBoxMsgGetCount));
    for (int32_t i = 0; i < n; ++i) {
      const platform::LResult data =
          platform::sendMessage(list, platform::kListBoxMsgGetItemData, static_cast<platform::WParam>(i));
      if (data == platform::kListBoxError) continue;
      FreeLine(static_cast<uintptr_t>(data), false);
      // The line no longer names its record: whatever hears of its deletion finds nothing to give back.
      platform::sendMessage(list, platform::kListBoxMsgSetItemData, static_cast<platform::WParam>(i), 0);
    }
  }
  platform::sendMessage(list, platform::kListBoxMsgResetContent);
}

int32_t COwnerDrawListBox::ColorIndexOf(uintptr_t itemData) const {
  if (itemsCarryRecords_) {
    const auto* record = reinterpret_cast<const ListBoxLineRecord*>(itemData);
    return record != nullptr && record->object != nullptr ? record->object->colorIndex : 0;
  }
  // A list box that keeps no strings holds text addresses in its item data: they carry no colour.
  if (!KeepsStrings()) return 0;
  // Bits 16 to 23 give an index from 0 to 255: item data 0x00030001 yields 3. The other bits are
  // ignored here.
  return static_cast<int32_t>((itemData >> 16) & 0xFF);
}

platform::ColorRef COwnerDrawListBox::TextColorOf(int32_t colorIndex, const platform::DeviceContext& dc) const {
  // The constructor stores a count of 0 when the table is null or the count is not positive, so
  // past this test colors_ can be read. With 4 colours, index 7 or -1 falls back to entry 0.
  if (colorCount_ <= 0) return dc.textColor();
  if (colorIndex < 0 || colorIndex >= colorCount_) colorIndex = 0;
  return colors_[colorIndex];
}

void COwnerDrawListBox::MeasureItem(platform::MeasureItemInfo& info) const { info.itemHeight = kListBoxLineHeight; }

std::u16string COwnerDrawListBox::LineText(const platform::DrawItemInfo& info) const {
  if (KeepsStrings()) {
    const platform::LResult length =
        platform::sendMessage(GetSafeHwnd(), platform::kListBoxMsgGetTextLen, info.itemId);
    // Covers an empty line as well as the negative result of a failed query.
    if (length <= 0) return {};
    // The list box writes a terminating zero after the text, so the buffer needs one more
    // character than the length; the resize below drops it again.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    platform::sendMessage(GetSafeHwnd(), platform::kListBoxMsgGetText, info.itemId,
                          reinterpret_cast<platform::LParam>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
  }
  // A record holds keys and an object but no text, so a list box with records and no strings draws
  // its lines blank. Otherwise item data points to zero-terminated text.
  if (itemsCarryRecords_ || info.itemData == 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(info.itemData));
}

void COwnerDrawListBox::InvertSelection(platform::DeviceContext& dc, const platform::Rect& rect) const {
  dc.invertRect(rect);
  if (invertAsFrame_) dc.invertRect(rect.inflatedBy(-1, -1));
}

void COwnerDrawListBox::DrawLine(const platform::DrawItemInfo& info) {
  platform::DeviceContext& dc = *info.dc;
  // Colours, background mode and raster operation changed below are undone by the restore at the
  // end, so the caller's context comes back as it was.
  const int level = dc.save();
  dc.setRop2(platform::kRop2CopyPen);
  platform::Rect rect = info.rect;
  // The leftmost pixel column is left out. DrawItem shifts its rectangle in the same way, so that
  // a later inversion covers exactly the area inverted here.
  rect.left += 1;
  dc.fillRect(rect, *brush_);

  if (colorCount_ > 0) dc.setTextColor(TextColorOf(ColorIndexOf(info.itemData), dc));
  dc.setBkColor(background_);
  dc.setBkMode(platform::BkMode::Transparent);

  const std::u16string text = LineText(info);
  if (!text.empty()) {
    const platform::Size extent = MeasureTextExtent(dc, text);
    // The extent grows only when a wider line is drawn: text 240 pixels wide sets it to 250, and a
    // later one of 200 changes nothing. widestText_ holds the width without the margin.
    if (extent.cx > widestText_) {
      widestText_ = extent.cx;
      Default(platform::kListBoxMsgSetHorizontalExtent, static_cast<platform::WParam>(widestText_ + kListBoxExtentMargin),
              0);
    }
    dc.extTextOut(rect.left + 3, rect.top, 0, nullptr, text);
  }

  // Item ids count from 0, so a period of 3 puts the separator under items 2, 5 and 8. The 64-bit
  // sum keeps the + 1 from overflowing.
  if (separatorPeriod_ > 0 && (static_cast<int64_t>(info.itemId) + 1) % separatorPeriod_ == 0) {
    dc.moveTo(rect.left, rect.bottom - 2);
    dc.lineTo(rect.right, rect.bottom - 2);
  }

  // The inversion comes after background, text and separator because it works on the pixels
  // already there.
  if ((info.state & platform::kItemSelected) != 0) InvertSelection(dc, rect);
  if (!noFocusRect_ && (info.state & platform::kItemFocus) != 0) platform::drawFocusRect(dc, rect);
  dc.restore(level);
}

void COwnerDrawListBox::DrawItem(const platform::DrawItemInfo& info) {
  // An item id of -1 means there is no line, as when an empty list box gets the focus.
  if (info.dc == nullptr || static_cast<int32_t>(info.itemId) < 0) return;
  // DrawLine already shows selection and focus. Going on to the steps below would invert the line
  // a second time and cancel the selection.
  if ((info.action & platform::kDrawEntire) != 0) {
    DrawLine(info);
    return;
  }
  // One inversion serves both selecting and deselecting, since it flips whatever is on screen; the
  // state bits need not be looked at.
  if ((info.action & platform::kDrawSelect) != 0 && separatorPeriod_ == 0) {
    platform::Rect rect = info.rect;
    rect.left += 1;
    InvertSelection(*info.dc, rect);
  }
  if ((info.action & platform::kDrawFocus) != 0 && !noFocusRect_) {
    platform::Rect rect = info.rect;
    rect.left += 1;
    platform::drawFocusRect(*info.dc, rect);
  }
}

void COwnerDrawListBox::EraseBackground(platform::DeviceContext& dc) const {
  platform::Rect rect = platform::clientRect(GetSafeHwnd());
  rect.left += 1;
  rect.top += 1;
  dc.fillRect(rect, *brush_);
}

void COwnerDrawListBox::DeleteItem(const platform::DeleteItemInfo& info) const { FreeLine(info.itemData, true); }

platform::LResult COwnerDrawListBox::WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  switch (message) {
    case platform::kMsgReflect + platform::kMsgMeasureItem:
      MeasureItem(*reinterpret_cast<platform::MeasureItemInfo*>(lParam));
      return 1;
    case platform::kMsgReflect + platform::kMsgDrawItem:
      DrawItem(*reinterpret_cast<const platform::DrawItemInfo*>(lParam));
      return 1;
    case platform::kMsgReflect + platform::kMsgDeleteItem:
      DeleteItem(*reinterpret_cast<const platform::DeleteItemInfo*>(lParam));
      return 1;
    case platform::kMsgEraseBackground:
      // The context arrives as a DeviceContext pointer in wParam. Returning 1 reports the
      // background as erased, and the list box's own erasing is not run.
      if (wParam != 0) EraseBackground(*reinterpret_cast<platform::DeviceContext*>(wParam));
      return 1;
    case platform::kMsgPaint:
      // With lines present the list box paints itself and asks for each line through the draw
      // message. An empty one has no lines to draw, so the background is filled here, inside a
      // paint scope that answers the paint request.
      if (Default(platform::kListBoxMsgGetCount, 0, 0) > 0) return Default(message, wParam, lParam);
      {
        platform::PaintScope paint(GetSafeHwnd());
        if (paint.dc() != nullptr) EraseBackground(*paint.dc());
      }
      return 0;
    case platform::kMsgKeyDown: {
      // The list box handles the key first, while it still has the focus. Keys other than the four
      // that move through the lines then hand the focus to the parent, so typing does not stay in
      // the list.
      const platform::LResult result = Default(message, wParam, lParam);
      const int key = static_cast<int>(wParam);
      if (key != platform::kKeyPageUp && key != platform::kKeyPageDown && key != platform::kKeyUp &&
          key != platform::kKeyDown) {
        const platform::WindowId parent = platform::parentOf(GetSafeHwnd());
        if (parent != platform::kNoWindow) platform::setFocus(parent);
      }
      return result;
    }
    default:
      return Default(message, wParam, lParam);
  }
}

// ---- COwnerPaintWnd and CColorSwatchWnd -----------------------------------------------------------------

platform::LResult COwnerPaintWnd::WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  if (message != platform::kMsgPaint) return Default(message, wParam, lParam);
  platform::PaintScope paint(GetSafeHwnd());
  if (paint.dc() != nullptr) OnPaint(*paint.dc());
  return 0;
}

CColorSwatchWnd::CColorSwatchWnd(platform::WindowId parent, int controlId, platform::ColorRef color) : color_(color) {
  // The result is not kept: if the control cannot be taken over, SetColor still stores the colour
  // but repaints nothing.
  SubclassDlgItem(parent, controlId);
}

void CColorSwatchWnd::SetColor(platform::ColorRef color) {
  color_ = color;
  if (GetSafeHwnd() != platform::kNoWindow) platform::invalidateRect(GetSafeHwnd(), nullptr, true);
}

void CColorSwatchWnd::OnPaint(platform::DeviceContext& dc) {
  const platform::Rect client = platform::clientRect(GetSafeHwnd());
  const platform::BrushPtr brush = platform::Brush::createSolid(color_);
  // The earlier brush is put back after the rectangle, before the local brush goes out of scope.
  const platform::BrushPtr previousBrush = dc.selectBrush(brush);
  dc.rectangle(client.left, client.top, client.right, client.bottom);
  dc.selectBrush(previousBrush);

  std::u16string text = platform::windowText(GetSafeHwnd());
  // A text of 300 characters is cut to its first 256.
  if (text.size() > static_cast<size_t>(kSwatchTextLimit)) text.resize(static_cast<size_t>(kSwatchTextLimit));
  if (text.empty()) return;
  // The control's font (the dialog's), else the controls' default.
  const auto* font = reinterpret_cast<const platform::Font*>(Default(platform::kMsgGetFont, 0, 0));
  // The message yields a pointer to a font that belongs to the control, so a font of our own is
  // created from its description for selecting.
  const platform::FontPtr previousFont =
      dc.selectFont(font != nullptr ? platform::Font::create(font->logFont()) : platform::defaultControlFont());
  dc.setBkMode(platform::BkMode::Opaque);
  dc.setBkColor(color_);
  dc.setTextColor(color_ == 0 ? platform::rgb(255, 255, 255) : platform::rgb(0, 0, 0));
  dc.textOut(1, 1, text);
  if (previousFont) dc.selectFont(previousFont);
}

// ---- CPictureButton -------------------------------------------------------------------------------------

bool CPictureButton::AutoLoad(platform::WindowId parent, int id) {
  const platform::WindowId button = platform::getDlgItem(parent, id);
  if (button == platform::kNoWindow) return false;
  const platform::ResourceModulePtr resources = platform::currentResources();
  const std::u16string caption = platform::windowText(button);
  if (!resources || caption.empty()) return false;
  const auto load = [&](char16_t state) {
    return resources->bitmap(platform::ResourceId(caption + state));
  };
  platform::BitmapPtr up = load(u'U');
  // Leaves before Attach, so without an up picture the button is not taken over and its style is
  // unchanged. The other three may be null.
  if (!up) return false;
  return Attach(button, std::move(up), load(u'D'), load(u'F'), load(u'X'));
}

bool CPictureButton::Attach(platform::WindowId button, platform::BitmapPtr up, platform::BitmapPtr down,
                            platform::BitmapPtr focus, platform::BitmapPtr disabled) {
  // The pictures are stored before the takeover so that the first draw message finds them. They
  // stay stored even when the takeover then fails.
  SetPictures(std::move(up), std::move(down), std::move(focus), std::move(disabled));
  // Attaching the same button again just replaces its pictures. Another button is refused by
  // SubclassWindow while this object still holds one.
  if (GetSafeHwnd() != button && !SubclassWindow(button)) return false;
  const auto style = static_cast<uint32_t>(platform::windowLong(button, platform::kWindowLongStyle));
  // Only the button type bits are exchanged; the other style bits are kept. This comes after the
  // takeover, so draw messages that follow the change already reach WindowProc.
  if ((style & platform::kButtonStyleTypeMask) != platform::kButtonStyleOwnerDraw) {
    Default(platform::kButtonMsgSetStyle, (style & ~platform::kButtonStyleTypeMask) | platform::kButtonStyleOwnerDraw,
            1);
  }
  return true;
}

void CPictureButton::SetPictures(platform::BitmapPtr up, platform::BitmapPtr down, platform::BitmapPtr focus,
                                 platform::BitmapPtr disabled) {
  up_ = std::move(up);
  down_ = std::move(down);
  focus_ = std::move(focus);
  disabled_ = std::move(disabled);
  // The background is not erased, as the new picture is drawn over the old one.
  if (GetSafeHwnd() != platform::kNoWindow) platform::invalidateRect(GetSafeHwnd(), nullptr, false);
}

const platform::BitmapPtr& CPictureButton::PictureFor(uint32_t state) const {
  // Disabled wins over pressed, and pressed over focused. A state without its own picture falls
  // through to the next test: a pressed, focused button with no down picture shows the focus
  // picture if there is one, else the up picture.
  if ((state & platform::kItemDisabled) != 0 && disabled_) return disabled_;
  if ((state & platform::kItemSelected) != 0 && down_) return down_;
  if ((state & platform::kItemFocus) != 0 && focus_) return focus_;
  return up_;
}

void CPictureButton::Draw(const platform::DrawItemInfo& info) const {
  const platform::BitmapPtr& picture = PictureFor(info.state);
  if (info.dc == nullptr || !picture) return;
  auto memory = platform::DeviceContext::createCompatible(info.dc);
  if (!memory) return;
  memory->selectBitmap(picture);
  // The picture centred on the button (cut where the button is smaller).
  const int x = info.rect.left + (info.rect.width() - picture->width()) / 2;
  const int y = info.rect.top + (info.rect.height() - picture->height()) / 2;
  info.dc->bitBlt(x, y, picture->width(), picture->height(), memory.get(), 0, 0, platform::kRopSrcCopy);
}

platform::LResult CPictureButton::WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  // Only the reflected draw message is answered here; clicks, keys and focus changes stay with the
  // button's own procedure.
  if (message == platform::kMsgReflect + platform::kMsgDrawItem) {
    Draw(*reinterpret_cast<const platform::DrawItemInfo*>(lParam));
    return 1;
  }
  return Default(message, wParam, lParam);
}

}  // namespace hmi
