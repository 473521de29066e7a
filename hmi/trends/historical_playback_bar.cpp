/*
 * Drives the owner-drawn bitmap buttons of the playback bar and the list that serves as the
 * read-out table. A button loads its pictures by resource id, makes a child window and attaches
 * itself to it; from then on a left press passes through WindowProc to OnPressed, which calls the
 * owning trend window. The list keeps just its window id and asks the control for its rows,
 * columns and texts, so no second copy can get out of step. While the control does not exist, its
 * calls to change it do nothing and its queries give an empty value, 0 or -1.
 */
#include "hmi/trends/historical_playback_bar.h"

#include "hmi/base/string_table.h"
#include "hmi/trends/historical_trend_window.h"
#include "platform/controls/controls.h"
#include "platform/resource/resource.h"

namespace hmi {

namespace {

// Id 0 stands for no picture. The library is loaded once, on the first call with another id, and
// kept until the program ends; a failed load is kept as well, so later calls then give null
// without a new try.
platform::BitmapPtr Picture(int32_t id) {
  if (id == 0) return nullptr;
  static const platform::ResourceModulePtr library = platform::loadResourceModule(kTextLibraryName);
  return library ? library->bitmap(platform::ResourceId(id)) : nullptr;
}

}  // namespace

// ---- CTrendBitmapButton ---------------------------------------------------------------------------------

CTrendBitmapButton::~CTrendBitmapButton() { Destroy(); }

// The window takes the size of its up picture, so a picture that cannot be loaded gives a button
// of 0 x 0. The parent must exist already, as the button is its child.
bool CTrendBitmapButton::Create(platform::WindowId parent, std::u16string_view caption, int32_t id, int32_t x,
                                int32_t y, int32_t up, int32_t disabled, bool upForAll) {
  platform::registerStandardControls();
  const platform::BitmapPtr picture = Picture(up);
  platform::CreateParams params;
  params.className = platform::kButtonClass;
  params.title = caption;
  params.style = platform::kStyleChild | platform::kStyleVisible | platform::kButtonStyleOwnerDraw;
  params.x = x;
  params.y = y;
  params.width = picture ? picture->width() : 0;
  params.height = picture ? picture->height() : 0;
  params.parent = parent;
  params.id = id;
  const platform::WindowId button = platform::createWindow(params);
  if (button == platform::kNoWindow) return false;
  // Set only once the window exists: a failed creation leaves the earlier ids and flag as they
  // were.
  upForAll_ = upForAll;
  up_ = up;
  disabled_ = disabled;
  return Attach(button, picture, upForAll ? picture : nullptr, upForAll ? picture : nullptr, Picture(disabled));
}

// Keeps the upForAll choice made in Create: with it the new up picture also fills the two middle
// states, without it they get none.
void CTrendBitmapButton::ShowPictures(int32_t up, int32_t disabled) {
  up_ = up;
  disabled_ = disabled;
  const platform::BitmapPtr picture = Picture(up);
  SetPictures(picture, upForAll_ ? picture : nullptr, upForAll_ ? picture : nullptr, Picture(disabled));
}

void CTrendBitmapButton::Destroy() {
  const platform::WindowId window = GetSafeHwnd();
  if (window == platform::kNoWindow) return;
  // Detached before the window goes, so that the messages of its destruction no longer reach this
  // object. The isWindow test covers a window that has already been destroyed, for instance along
  // with its parent.
  UnsubclassWindow();
  if (platform::isWindow(window)) platform::destroyWindow(window);
}

void CTrendBitmapButton::Enable(bool enable) const {
  if (GetSafeHwnd() != platform::kNoWindow) platform::enableWindow(GetSafeHwnd(), enable);
}

bool CTrendBitmapButton::IsEnabled() const {
  return GetSafeHwnd() != platform::kNoWindow && platform::isWindowEnabled(GetSafeHwnd());
}

platform::LResult CTrendBitmapButton::WindowProc(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  // The command runs on the press, not on the release. The base class handles the message first,
  // and its result is held in a local, so nothing of this object is used after OnPressed returns.
  // The owner test here is what lets the OnPressed overrides use Owner() unchecked.
  if (message == platform::kMsgLButtonDown && IsEnabled() && owner_ != nullptr) {
    const platform::LResult result = CPictureButton::WindowProc(message, wParam, lParam);
    OnPressed();
    return result;
  }
  return CPictureButton::WindowProc(message, wParam, lParam);
}

// Takes over the bar state only. The window, the picture ids and the upForAll flag stay this
// button's own and come from Create and ShowPictures.
void CTrendPlaybackButton::CopyStateFrom(const CTrendPlaybackButton& other) {
  kind = other.kind;
  SetOwner(other.Owner());
  rect = other.rect;
  paused = other.paused;
  playbackPushed = other.playbackPushed;
  rewindPushed = other.rewindPushed;
  cursorShown = other.cursorShown;
}

void CTrendPlaybackButton::OnPressed() { Owner()->OnPlaybackButton(*this); }
void CTrendStepBackButton::OnPressed() { Owner()->StepBackPage(); }
void CTrendStepForwardButton::OnPressed() { Owner()->StepForwardPage(); }

// ---- CTrendReadoutList ----------------------------------------------------------------------------------

CTrendReadoutList::~CTrendReadoutList() { Destroy(); }

bool CTrendReadoutList::Create(platform::WindowId parent, const platform::Rect& rect) {
  // A second call moves the existing list and keeps its rows and columns; a caller that wants it
  // empty must call Clear.
  if (Exists()) {
    Move(rect);
    return true;
  }
  platform::registerStandardControls();
  platform::CreateParams params;
  params.className = platform::kListViewClass;
  params.style = platform::kStyleChild | platform::kStyleVisible | platform::kStyleBorder |
                 platform::kListViewStyleReport;
  params.x = rect.left;
  params.y = rect.top;
  params.width = rect.width();
  params.height = rect.height();
  params.parent = parent;
  params.id = kTrendReadoutId;
  window_ = platform::createWindow(params);
  return window_ != platform::kNoWindow;
}

void CTrendReadoutList::Move(const platform::Rect& rect) const {
  if (Exists()) platform::moveWindow(window_, rect.left, rect.top, rect.width(), rect.height(), true);
}

void CTrendReadoutList::Destroy() {
  if (Exists()) {
    Clear();
    platform::destroyWindow(window_);
  }
  // Forgetting the id makes a repeated call, such as the destructor's, harmless and lets Create
  // make a new list.
  window_ = platform::kNoWindow;
}

void CTrendReadoutList::Clear() const {
  if (!Exists()) return;
  platform::sendMessage(window_, platform::kListViewMsgDeleteAllItems);
  // The columns after a deleted one move down, so deleting column 0 until the message fails
  // removes them all: with three columns, three calls succeed and the fourth returns 0.
  while (platform::sendMessage(window_, platform::kListViewMsgDeleteColumn, 0) != 0) {
  }
}

void CTrendReadoutList::AddColumn(std::u16string_view title, int32_t width) const {
  if (!Exists()) return;
  // The column record needs a writable, terminated string, which a view does not promise; the copy
  // lives until the message has been handled.
  std::u16string text(title);
  platform::ListViewColumn column;
  column.mask = platform::kListViewColumnFormat | platform::kListViewColumnWidth | platform::kListViewColumnText;
  column.format = platform::kListViewColumnCenter;
  column.width = width;
  column.text = text.data();
  // Inserting at the current count appends, so columns stand in the order of the calls.
  const int32_t at = ColumnCount();
  platform::sendMessage(window_, platform::kListViewMsgInsertColumn, static_cast<platform::WParam>(at),
                        reinterpret_cast<platform::LParam>(&column));
}

// Appends a row whose text goes into column 0 and returns the index the control gave it; SetText
// fills the other columns by that index.
int32_t CTrendReadoutList::AddRow(std::u16string_view text) const {
  if (!Exists()) return -1;
  std::u16string copy(text);
  platform::ListViewItem item;
  item.mask = platform::kListViewItemText;
  item.item = RowCount();
  item.text = copy.data();
  return static_cast<int32_t>(
      platform::sendMessage(window_, platform::kListViewMsgInsertItem, 0, reinterpret_cast<platform::LParam>(&item)));
}

void CTrendReadoutList::SetText(int32_t row, int32_t column, std::u16string_view text) const {
  if (!Exists()) return;
  std::u16string copy(text);
  platform::ListViewItem item;
  item.mask = platform::kListViewItemText;
  item.item = row;
  item.subItem = column;
  item.text = copy.data();
  platform::sendMessage(window_, platform::kListViewMsgSetItemText, static_cast<platform::WParam>(row),
                        reinterpret_cast<platform::LParam>(&item));
}

std::u16string CTrendReadoutList::Text(int32_t row, int32_t column) const {
  if (!Exists()) return {};
  // Holds 127 characters and the terminator; longer text comes back cut. It starts zeroed, so a
  // cell that yields nothing reads as empty.
  char16_t buffer[128] = {};
  platform::ListViewItem item;
  item.mask = platform::kListViewItemText;
  item.item = row;
  item.subItem = column;
  item.text = buffer;
  item.textMax = 128;
  platform::sendMessage(window_, platform::kListViewMsgGetItemText, static_cast<platform::WParam>(row),
                        reinterpret_cast<platform::LParam>(&item));
  return buffer;
}

// An empty result can mean no control, no such column or a column without a title.
std::u16string CTrendReadoutList::ColumnTitle(int32_t column) const {
  if (!Exists()) return {};
  char16_t buffer[128] = {};
  platform::ListViewColumn info;
  info.mask = platform::kListViewColumnText;
  info.text = buffer;
  info.textMax = 128;
  if (platform::sendMessage(window_, platform::kListViewMsgGetColumn, static_cast<platform::WParam>(column),
                            reinterpret_cast<platform::LParam>(&info)) == 0)
    return {};
  return buffer;
}

int32_t CTrendReadoutList::ColumnWidth(int32_t column) const {
  if (!Exists()) return 0;
  return static_cast<int32_t>(
      platform::sendMessage(window_, platform::kListViewMsgGetColumnWidth, static_cast<platform::WParam>(column)));
}

int32_t CTrendReadoutList::RowCount() const {
  return Exists() ? static_cast<int32_t>(platform::sendMessage(window_, platform::kListViewMsgGetItemCount)) : 0;
}

// Counts by probing: with three columns, indexes 0, 1 and 2 answer and 3 fails, giving 3. Asking
// for the width alone avoids the need for a text buffer.
int32_t CTrendReadoutList::ColumnCount() const {
  if (!Exists()) return 0;
  int32_t count = 0;
  platform::ListViewColumn info;
  info.mask = platform::kListViewColumnWidth;
  while (platform::sendMessage(window_, platform::kListViewMsgGetColumn, static_cast<platform::WParam>(count),
                               reinterpret_cast<platform::LParam>(&info)) != 0)
    ++count;
  return count;
}

}  // namespace hmi
