// The standard controls driven by their messages and by simulated input.
#include "platform/controls/controls.h"

#include <gtest/gtest.h>

#include "platform/controls/tests/control_test_util.h"
#include "platform/controls/tray.h"
#include "platform/text/ustring.h"
#include "platform/window/screen.h"

namespace platform {
namespace {

using namespace ctltest;

// The message answers the text's length, or a negative value on failure, which becomes a marker
// text so that a comparison fails readably. Use it for texts that fit 256 units with their
// terminator.
std::u16string listText(WindowId list, int index) {
  char16_t buffer[256] = {};
  const LResult n =
      sendMessage(list, kListBoxMsgGetText, static_cast<WParam>(index), reinterpret_cast<LParam>(buffer));
  return n < 0 ? u"<error>" : std::u16string(buffer, static_cast<size_t>(n));
}

// Messages carry pointers as integers. The string must live until sendMessage returns, which holds
// for literals and for temporaries made in the same expression.
LParam text(const char16_t* t) { return reinterpret_cast<LParam>(t); }
uint32_t styleOfWindow(WindowId w) { return static_cast<uint32_t>(windowLong(w, kWindowLongStyle)); }

// ---------------------------------------------------------------------------
// List boxes.

// A control's procedure called on a window that has no control state (a
// subclassing program handing messages on, a message before creation) must
// behave as a plain window, not follow a null state.
TEST(Controls, ProcedureOnAWindowWithoutStateActsPlain) {
  Parent parent;
  struct Case {
    std::u16string_view className;
    uint32_t message;
  } cases[] = {
      {kListBoxClass, kListBoxMsgAddString}, {kComboBoxClass, kMsgPaint}, {kEditClass, kMsgChar},
      {kButtonClass, kMsgLButtonDown},       {kStaticClass, kMsgPaint},   {kListViewClass, kMsgPaint},
      {kProgressClass, kMsgPaint},
  };
  for (const Case& c : cases) {
    // A real control is made only to read its class's procedure from it. That procedure is then
    // called with the parent's window, which holds no state of this control.
    const WindowId control = parent.add(c.className, 0, {10, 10, 110, 60}, 900);
    ASSERT_NE(control, kNoWindow);
    auto proc = reinterpret_cast<WindowProc>(windowLong(control, kWindowLongProc));
    ASSERT_NE(proc, nullptr);
    // Both calls get the same arguments, so any answer other than the default procedure's means
    // that the control acted on a window that is not its own.
    EXPECT_EQ(callWindowProc(proc, parent.window(), c.message, 0, text(u"x")),
              defWindowProc(parent.window(), c.message, 0, text(u"x")));
    destroyWindow(control);
  }
}

TEST(ListBox, SortedListKeepsOrderItemDataAndFinds) {
  Parent parent;
  const WindowId list = parent.add(kListBoxClass, kListBoxStyleSort | kListBoxStyleNotify | kStyleVScroll,
                                   {10, 10, 210, 110}, 500);
  // Sorted without regard to case; each add answers the item's index.
  EXPECT_EQ(sendMessage(list, kListBoxMsgAddString, 0, text(u"pear")), 0);
  // Only pear is there, so Apple goes ahead of it at 0. Banana then falls between the two at 1,
  // and apricot also gets 1, because its third letter r follows the p of Apple.
  EXPECT_EQ(sendMessage(list, kListBoxMsgAddString, 0, text(u"Apple")), 0);
  EXPECT_EQ(sendMessage(list, kListBoxMsgAddString, 0, text(u"banana")), 1);
  EXPECT_EQ(sendMessage(list, kListBoxMsgAddString, 0, text(u"apricot")), 1);
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCount), 4);
  EXPECT_EQ(listText(list, 0), u"Apple");
  EXPECT_EQ(listText(list, 1), u"apricot");
  EXPECT_EQ(listText(list, 3), u"pear");
  // Index 2 is banana: six characters, with the terminator not counted.
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetTextLen, 2), 6);

  // Item data travels with its item; out of range answers -1.
  EXPECT_EQ(sendMessage(list, kListBoxMsgSetItemData, 3, 0xFFFFFFFF), 0);
  EXPECT_EQ(sendMessage(list, kListBoxMsgSetItemData, 0, 77), 0);
  // Every item moves down by one, so the 77 stored for Apple at 0 is read at 1 below, and the
  // value stored for pear at 3 is read at 4.
  EXPECT_EQ(sendMessage(list, kListBoxMsgInsertString, 0, text(u"zzz first")), 0);  // insert does not sort
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetItemData, 1), 77);
  // A value with all 32 bits set is read back as it was stored and not taken for an error.
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetItemData, 4), 0xFFFFFFFF);
  // Five items stand at 0 to 4, so index 5 is already out of range for reading and for writing.
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetItemData, 5), kListBoxError);
  EXPECT_EQ(sendMessage(list, kListBoxMsgSetItemData, 5, 1), kListBoxError);
  EXPECT_EQ(sendMessage(list, kListBoxMsgInsertString, 9, text(u"x")), kListBoxError);
  // An index of -1 appends: the sixth item gets index 5, though "last" would sort earlier.
  EXPECT_EQ(sendMessage(list, kListBoxMsgInsertString, static_cast<WParam>(-1), text(u"last")), 5);

  // Finding: prefix or exact, without regard to case, after the start index, wrapping.
  EXPECT_EQ(sendMessage(list, kListBoxMsgFindString, static_cast<WParam>(-1), text(u"AP")), 1);
  // The list is now zzz first, Apple, apricot, banana, pear, last. A search from 1 begins at 2 and
  // finds apricot; a search from 2 runs to the end, wraps and finds Apple at 1.
  EXPECT_EQ(sendMessage(list, kListBoxMsgFindString, 1, text(u"ap")), 2);
  EXPECT_EQ(sendMessage(list, kListBoxMsgFindString, 2, text(u"ap")), 1);
  // Two items begin with ap but none is exactly that, so the exact search fails where the prefix
  // search succeeded.
  EXPECT_EQ(sendMessage(list, kListBoxMsgFindStringExact, static_cast<WParam>(-1), text(u"ap")),
            kListBoxError);
  EXPECT_EQ(sendMessage(list, kListBoxMsgFindStringExact, static_cast<WParam>(-1), text(u"PEAR")), 4);
  EXPECT_EQ(sendMessage(list, kListBoxMsgSelectString, static_cast<WParam>(-1), text(u"ban")), 3);
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCurSel), 3);
  EXPECT_TRUE(parent.codes(kMsgCommand, 500).empty()) << "selection by message sends no notification";

  // Deleting answers the count left and moves the selection with its item.
  EXPECT_EQ(sendMessage(list, kListBoxMsgDeleteString, 0), 5);
  // Banana moved from 3 to 2 when the first item went. Deleting banana itself then clears the
  // selection; it does not pass to pear, which takes over index 2.
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCurSel), 2);
  EXPECT_EQ(sendMessage(list, kListBoxMsgDeleteString, 2), 4);
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCurSel), -1);
  EXPECT_EQ(sendMessage(list, kListBoxMsgDeleteString, 9), kListBoxError);
  sendMessage(list, kListBoxMsgResetContent);
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCount), 0);
}

TEST(ListBox, TapsAndKeysSelectAndNotify) {
  Parent parent;
  const WindowId list = parent.add(kListBoxClass, kListBoxStyleNotify, {10, 10, 210, 210}, 500);
  for (const char16_t* t : {u"zero", u"one", u"two", u"three"})
    sendMessage(list, kListBoxMsgAddString, 0, text(t));
  const int h = static_cast<int>(sendMessage(list, kListBoxMsgGetItemHeight));
  ASSERT_GT(h, 8);
  // Row 2 spans 2h to 3h, so this y is its middle. It holds as long as the list is not scrolled.
  tap(list, 20, h * 2 + h / 2);
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCurSel), 2);
  EXPECT_EQ(focusWindow(), list);
  // The tap gives the list the focus before it changes the selection, and the notifications keep
  // that order.
  EXPECT_EQ(parent.codes(kMsgCommand, 500),
            (std::vector<int>{kListBoxNotifySetFocus, kListBoxNotifySelChange}));
  parent.events.clear();
  // A second tap in the same place is a double tap.
  tap(list, 20, h * 2 + h / 2);
  // Row 2 is selected already, so the double tap brings no kListBoxNotifySelChange.
  EXPECT_EQ(parent.codes(kMsgCommand, 500), (std::vector<int>{kListBoxNotifyDoubleClick}));
  parent.events.clear();
  // Up goes from 2 to 1 and End from 1 to 3. These are the two changes expected below; the Down
  // after them adds none.
  key(kKeyUp);
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCurSel), 1);
  key(kKeyEnd);
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetCurSel), 3);
  key(kKeyDown);  // already at the end: no change, no notification
  EXPECT_EQ(parent.codes(kMsgCommand, 500),
            (std::vector<int>{kListBoxNotifySelChange, kListBoxNotifySelChange}));
  // The selected item is drawn highlighted.
  EXPECT_EQ(pixelAt(list, 150, h * 3 + h / 2), systemColor(kColorHighlight));
  // x = 150 lies to the right of the short item texts, so both pixels show the background of their
  // row and not a letter.
  EXPECT_EQ(pixelAt(list, 150, h / 2), systemColor(kColorWindow));
}

TEST(ListBox, ScrollsToShowTheSelection) {
  Parent parent;
  const WindowId list =
      parent.add(kListBoxClass, kListBoxStyleNotify | kStyleVScroll, {10, 10, 210, 110}, 500);
  // Forty rows do not fit into the 100 pixels of the list, so selecting row 30 has to scroll. The
  // temporary string lives until sendMessage has returned.
  for (int i = 0; i < 40; ++i)
    sendMessage(list, kListBoxMsgAddString, 0, text((u"item " + toText(i)).c_str()));
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetTopIndex), 0);
  sendMessage(list, kListBoxMsgSetCurSel, 30);
  // Any top row from 21 to 30 will do: the test fixes only that row 30 is in view, not where in
  // the list it stands.
  const int top = static_cast<int>(sendMessage(list, kListBoxMsgGetTopIndex));
  EXPECT_GT(top, 20);
  EXPECT_LE(top, 30);
  Rect r;
  // The rectangle is in the list's client coordinates, so a row wholly in view lies between 0 and
  // the list's height of 100.
  ASSERT_EQ(sendMessage(list, kListBoxMsgGetItemRect, 30, reinterpret_cast<LParam>(&r)), 1);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.bottom, 100);
  // The scroll bar's up arrow scrolls one line.
  tap(list, 200 - scrollBarSize() / 2 - 1, 5);
  // The list is 200 wide with the bar at its right edge, so the tap hit the middle of the bar's
  // width, and y = 5 is on the arrow. The row above the old top row is now first.
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetTopIndex), top - 1);
}

TEST(ListBox, TabStopsPlaceColumns) {
  Parent parent;
  // The same text goes into a list with the tab stop style and one without, so a different place
  // of the W's can come only from the style.
  const WindowId plain = parent.add(kListBoxClass, 0, {10, 10, 310, 60}, 1);
  const WindowId tabbed = parent.add(kListBoxClass, kListBoxStyleUseTabStops, {10, 100, 310, 150}, 2);
  sendMessage(plain, kListBoxMsgAddString, 0, text(u"a\tWWW"));
  sendMessage(tabbed, kListBoxMsgAddString, 0, text(u"a\tWWW"));
  const int32_t stops[] = {80};  // dialog units: 80 * cx / 4 pixels
  EXPECT_EQ(sendMessage(tabbed, kListBoxMsgSetTabStops, 1, reinterpret_cast<LParam>(stops)), 1);
  // The lists paint while messages are handled, so their pixels can be read only after this.
  pump();
  // A horizontal dialog unit is a quarter of the base width. With a base width of 8 pixels, for
  // example, the stop would be at 80 * 8 / 4 = 160.
  const int stopX = 80 * dialogBaseUnits().cx / 4;
  // The stop must leave room for some text before x = 300, where the lists and the search below
  // end.
  ASSERT_LT(stopX + 20, 300);
  // Finds the leftmost column from the given x on that has a dark pixel in the top 20 lines, or -1
  // if there is none. Only the red channel is tested, which is enough for dark text on a light
  // background.
  auto firstDarkFrom = [](WindowId w, int from) {
    for (int x = from; x < 300; ++x)
      for (int y = 0; y < 20; ++y)
        if (redOf(pixelAt(w, x, y)) < 100) return x;
    return -1;
  };
  // Starting at 12 skips the letter a at the left edge, so the first dark column belongs to the
  // W's.
  const int tabbedW = firstDarkFrom(tabbed, 12);
  EXPECT_GE(tabbedW, stopX + 2) << "the text after the TAB starts at the stop";
  EXPECT_LE(tabbedW, stopX + 6);
  const int plainW = firstDarkFrom(plain, 12);
  EXPECT_NE(plainW, tabbedW) << "without the style a TAB is no tab stop";
}

TEST(ListBox, OwnerDrawnItemsAskTheParent) {
  Parent parent;
  // This must be set before the list is made, because the list asks for its item height during
  // creation.
  parent.measureHeight = 30;
  const WindowId list =
      parent.add(kListBoxClass, kListBoxStyleOwnerDrawFixed | kListBoxStyleNotify, {10, 10, 210, 100}, 202);
  // Measured once when made.
  ASSERT_FALSE(parent.events.empty());
  EXPECT_EQ(parent.events[0].message, kMsgMeasureItem);
  EXPECT_EQ(parent.events[0].code, static_cast<int>(kOwnerDrawListBox));
  // The height is the parent's answer to kMsgMeasureItem, not one derived from a font.
  EXPECT_EQ(sendMessage(list, kListBoxMsgGetItemHeight), 30);
  parent.events.clear();
  // Without strings the item is its data.
  sendMessage(list, kListBoxMsgAddString, 0, 0x10001);
  sendMessage(list, kListBoxMsgAddString, 0, 0x20002);
  sendMessage(list, kListBoxMsgAddString, 0, 0x30003);
  // At 30 pixels a row, the 90 pixel high list shows rows 0 to 2. Row 3 would begin at 90, just
  // outside.
  sendMessage(list, kListBoxMsgAddString, 0, 0x40004);  // below the bottom: not drawn
  sendMessage(list, kListBoxMsgSetCurSel, 1);
  pump();
  std::vector<Event> draws;
  for (const Event& e : parent.events)
    if (e.message == kMsgDrawItem) draws.push_back(e);
  ASSERT_GE(draws.size(), 3u);
  // Rows may be painted more than once, so only the last three draws are compared. They are the
  // final pass over rows 0, 1 and 2, with the selection already on row 1.
  std::vector<Event> last(draws.end() - 3, draws.end());
  EXPECT_EQ(last[0].item, 0);
  EXPECT_EQ(last[0].data, 0x10001u);
  EXPECT_EQ(last[1].item, 1);
  EXPECT_EQ(last[1].state & kItemSelected, kItemSelected);
  EXPECT_EQ(last[2].data, 0x30003u);
  EXPECT_EQ(last[0].code, static_cast<int>(kOwnerDrawListBox));
  // This covers the earlier passes too: row 3 must not have been drawn at any time.
  for (const Event& e : draws) EXPECT_NE(e.item, 3);
  // Row 1 begins at y = 30, and Parent::proc fills a 6 by 6 black square at the top left of each
  // item, so (2, 32) lies inside it.
  EXPECT_EQ(pixelAt(list, 2, 30 + 2), rgb(0, 0, 0)) << "the parent's drawing shows";
  // Deleting owner-drawn items tells the parent.
  parent.events.clear();
  sendMessage(list, kListBoxMsgDeleteString, 0);
  // Parent::proc does not record kMsgDeleteItem, so this count is 0 whatever the list sends. The
  // hook below catches the message instead.
  EXPECT_EQ(parent.codes(kMsgDeleteItem, 202).size(), 0u);  // recorded below by message only
  bool deleted = false;
  // The first delete removed 0x10001, so index 0 now holds 0x20002, and the next delete must carry
  // that value. The hook returns 0 so that the messages still get their normal handling.
  parent.hook = [&](uint32_t m, WParam, LParam lp) -> LResult {
    if (m == kMsgDeleteItem) deleted = reinterpret_cast<const DeleteItemInfo*>(lp)->itemData == 0x20002;
    return 0;
  };
  sendMessage(list, kListBoxMsgDeleteString, 0);
  EXPECT_TRUE(deleted);
}

// ---------------------------------------------------------------------------
// Combo boxes.

TEST(ComboBox, DropDownListSelectsByTapAndNotifies) {
  Parent parent;
  const WindowId combo =
      parent.add(kComboBoxClass, kComboStyleDropDownList | kStyleVScroll, {20, 20, 220, 200}, 234);
  // An index of -1 asks for the height of the selection field; an item's index, as used further
  // down, asks for the height of a row in the list.
  const int field = static_cast<int>(sendMessage(combo, kComboMsgGetItemHeight, static_cast<WParam>(-1)));
  // The 180 pixels of height given at creation do not remain the height of the closed combo.
  EXPECT_EQ(windowRect(combo).height(), field) << "the window is the selection field only";
  for (int i = 0; i < 5; ++i) {
    const std::u16string t = u"Script " + toText(i);
    const LResult at = sendMessage(combo, kComboMsgAddString, 0, text(t.c_str()));
    EXPECT_EQ(at, i);
    // Data of 100 plus the index makes it plain which item a value belongs to: item 3 must answer
    // 103.
    sendMessage(combo, kComboMsgSetItemData, static_cast<WParam>(at), 100 + i);
  }
  EXPECT_EQ(sendMessage(combo, kComboMsgSetCurSel, 0), 0);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCurSel), 0);
  EXPECT_EQ(sendMessage(combo, kComboMsgSetCurSel, 9), kComboError);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetItemData, 3), 103);
  char16_t buffer[64] = {};
  EXPECT_EQ(sendMessage(combo, kComboMsgGetLBText, 2, reinterpret_cast<LParam>(buffer)), 8);
  EXPECT_EQ(std::u16string(buffer), u"Script 2");
  // Filling the combo and selecting by message are silent. Notifications are expected only once
  // the user acts.
  EXPECT_TRUE(parent.codes(kMsgCommand, 234).empty());

  // A tap drops the list over the other windows, a tap on an item takes it.
  tap(combo, 50, field / 2);
  // The tap has been handled in full when tap() returns, so the list must be open already.
  EXPECT_EQ(sendMessage(combo, kComboMsgGetDroppedState), 1);
  Rect dropped;
  sendMessage(combo, kComboMsgGetDroppedControlRect, 0, reinterpret_cast<LParam>(&dropped));
  const Point screenTop = clientToScreen(combo, Point{0, 0});
  // This point is 5 pixels below the closed combo. It finds the dropped list only if that list is
  // a window lying above the parent.
  const WindowId under = windowFromPoint(Point{screenTop.x + 50, screenTop.y + field + 5});
  EXPECT_EQ(windowClassName(under), kComboListClass);
  const int h = static_cast<int>(sendMessage(combo, kComboMsgGetItemHeight, 0));
  // The rows begin one pixel below the field, so row 3 spans 3h to 4h from there and its middle is
  // hit. The points are in screen coordinates because the list is a window of its own, not part of
  // the combo's client area.
  injectMouse(MouseAction::kLeftDown, Point{screenTop.x + 50, screenTop.y + field + 1 + 3 * h + h / 2});
  injectMouse(MouseAction::kLeftUp, Point{screenTop.x + 50, screenTop.y + field + 1 + 3 * h + h / 2});
  pump();
  EXPECT_EQ(sendMessage(combo, kComboMsgGetDroppedState), 0);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCurSel), 3);
  // The selection change comes last, after the choice has been confirmed and the list closed. A
  // parent that relies on this order breaks if the control is changed to report it earlier.
  EXPECT_EQ(parent.codes(kMsgCommand, 234),
            (std::vector<int>{kComboNotifySetFocus, kComboNotifyDropDown, kComboNotifySelEndOk,
                              kComboNotifyCloseUp, kComboNotifySelChange}));
  EXPECT_FALSE(isWindowVisible(under));

  // A tap outside the dropped list cancels: the selection stays.
  parent.events.clear();
  tap(combo, 60, field / 2 + 1);
  ASSERT_EQ(sendMessage(combo, kComboMsgGetDroppedState), 1);
  // (700, 500) is on the bare parent, far from the combo and from its list.
  tap(parent.window(), 700, 500);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetDroppedState), 0);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCurSel), 3);
  // A cancelled drop reports kComboNotifySelEndCancel where a choice reports kComboNotifySelEndOk,
  // and no kComboNotifySelChange follows.
  EXPECT_EQ(parent.codes(kMsgCommand, 234),
            (std::vector<int>{kComboNotifyDropDown, kComboNotifySelEndCancel, kComboNotifyCloseUp}));

  // Arrow keys on the closed box change the selection at once.
  parent.events.clear();
  // No kComboNotifySetFocus is expected below: the combo still has the focus from the first tap,
  // so setting it again reports nothing.
  setFocus(combo);
  key(kKeyDown);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCurSel), 4);
  EXPECT_EQ(parent.codes(kMsgCommand, 234), (std::vector<int>{kComboNotifySelChange}));
}

TEST(ComboBox, SortedComboFindsAndSelectsStrings) {
  Parent parent;
  const WindowId combo =
      parent.add(kComboBoxClass, kComboStyleDropDownList | kComboStyleSort, {20, 20, 220, 200}, 7);
  for (const char16_t* t : {u":LoLoLmt", u"+", u"FRAC", u":00"})
    sendMessage(combo, kComboMsgAddString, 0, text(t));
  // The sorted order is +, :00, :LoLoLmt, FRAC at 0 to 3. Inserting at -1 appends without sorting,
  // so :31 lands at 4 and not beside :00.
  EXPECT_EQ(sendMessage(combo, kComboMsgInsertString, static_cast<WParam>(-1), text(u":31")), 4);
  EXPECT_EQ(sendMessage(combo, kComboMsgFindStringExact, static_cast<WParam>(-1), text(u"frac")), 3);
  EXPECT_EQ(sendMessage(combo, kComboMsgSelectString, static_cast<WParam>(-1), text(u":L")), 2);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCurSel), 2);
  // Item 2 is :LoLoLmt, eight characters without the terminator.
  EXPECT_EQ(sendMessage(combo, kComboMsgGetLBTextLen, 2), 8);
  // Five items were there, so four are left. The selected :LoLoLmt moves from 2 to 1, and the
  // selection goes with it.
  EXPECT_EQ(sendMessage(combo, kComboMsgDeleteString, 0), 4);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCurSel), 1);
  sendMessage(combo, kComboMsgResetContent);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCount), 0);
  EXPECT_EQ(sendMessage(combo, kComboMsgGetCurSel), -1);
}

// ---------------------------------------------------------------------------
// List views.

WindowId makeReport(Parent& parent, uint32_t style, int id = 400) {
  // Makes a report view 400 pixels wide with three columns of 100, 120 and 140 pixels. Each
  // insertion must answer its own column index, so a failure shows here and not later in the test
  // that uses the view.
  const WindowId lv = parent.add(kListViewClass, kListViewStyleReport | style, {10, 10, 410, 210}, id);
  const char16_t* titles[] = {u"Time", u"Tag", u"Message"};
  for (int c = 0; c < 3; ++c) {
    ListViewColumn col;
    // The mask names the fields that are filled in; here these are the title and the width.
    col.mask = kListViewColumnText | kListViewColumnWidth;
    col.text = const_cast<char16_t*>(titles[c]);
    col.width = 100 + 20 * c;
    EXPECT_EQ(
        sendMessage(lv, kListViewMsgInsertColumn, static_cast<WParam>(c), reinterpret_cast<LParam>(&col)), c);
  }
  return lv;
}

// Answers the index the row really got, which differs from the one asked for when that lies past
// the end.
int insertRow(WindowId lv, int at, const char16_t* first, LParam param) {
  ListViewItem item;
  item.mask = kListViewItemText | kListViewItemParam;
  item.item = at;
  // The field is writable because cell() uses the same structure to receive text. The cast only
  // lets a constant string be passed in.
  item.text = const_cast<char16_t*>(first);
  item.param = param;
  return static_cast<int>(sendMessage(lv, kListViewMsgInsertItem, 0, reinterpret_cast<LParam>(&item)));
}

// Reads one cell, with the row in wParam and the column in subItem. The buffer starts as zeros, so
// a cell without text comes back as an empty string, and textMax tells the control how much it may
// write.
std::u16string cell(WindowId lv, int row, int sub) {
  char16_t buffer[128] = {};
  ListViewItem item;
  item.subItem = sub;
  item.text = buffer;
  item.textMax = 128;
  sendMessage(lv, kListViewMsgGetItemText, static_cast<WParam>(row), reinterpret_cast<LParam>(&item));
  return buffer;
}

TEST(ListView, ColumnsItemsAndSubItems) {
  Parent parent;
  const WindowId lv = makeReport(parent, kListViewStyleSingleSel | kListViewStyleShowSelAlways);
  // The answer is a window id carried as a number, and windowFromParam turns it back into an id.
  const WindowId header = windowFromParam(static_cast<uintptr_t>(sendMessage(lv, kListViewMsgGetHeader)));
  ASSERT_TRUE(isWindow(header));
  EXPECT_EQ(sendMessage(header, kHeaderMsgGetItemCount), 3);
  // The columns are 100 + 20 * c wide, so column 2 has 140.
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetColumnWidth, 2), 140);

  EXPECT_EQ(insertRow(lv, 0, u"10:00", 11), 0);
  EXPECT_EQ(insertRow(lv, 0, u"09:00", 22), 0);   // in front
  // Two rows exist, so index 99 becomes 2, and the answer tells the caller so.
  EXPECT_EQ(insertRow(lv, 99, u"11:00", 33), 2);  // past the end: appended
  ListViewItem sub;
  sub.subItem = 2;
  sub.text = const_cast<char16_t*>(u"Tank high");
  // The row is 1 because 09:00 was inserted in front and moved 10:00 down from 0.
  EXPECT_EQ(sendMessage(lv, kListViewMsgSetItemText, 1, reinterpret_cast<LParam>(&sub)), 1);
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetItemCount), 3);
  EXPECT_EQ(cell(lv, 0, 0), u"09:00");
  EXPECT_EQ(cell(lv, 1, 0), u"10:00");
  EXPECT_EQ(cell(lv, 1, 2), u"Tank high");
  // A cell whose text was never set reads as empty, though its neighbour in column 2 has text.
  EXPECT_EQ(cell(lv, 1, 1), u"");
  ListViewItem get;
  get.mask = kListViewItemParam;
  get.item = 2;
  ASSERT_EQ(sendMessage(lv, kListViewMsgGetItem, 0, reinterpret_cast<LParam>(&get)), 1);
  // Row 2 is 11:00, which was inserted with 33.
  EXPECT_EQ(get.param, 33);

  // Inserting, setting state and deleting are reported with the item's param.
  EXPECT_EQ(
      parent.codes(kMsgNotify, 400),
      (std::vector<int>{kListViewNotifyInsertItem, kListViewNotifyInsertItem, kListViewNotifyInsertItem}));
  parent.events.clear();
  ListViewItem state;
  // stateMask names the bits to change and state gives their new values; equal values set both
  // bits. The row is given in wParam, so the same structure serves for two rows below.
  state.state = state.stateMask = kListViewStateSelected | kListViewStateFocused;
  sendMessage(lv, kListViewMsgSetItemState, 1, reinterpret_cast<LParam>(&state));
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetNextItem, static_cast<WParam>(-1), kListViewNextSelected), 1);
  sendMessage(lv, kListViewMsgSetItemState, 2, reinterpret_cast<LParam>(&state));
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetNextItem, static_cast<WParam>(-1), kListViewNextSelected), 2)
      << "single selection moves";
  // Selecting row 2 took the selected bit from row 1. The last argument limits the answer to that
  // bit, so 0 does not speak of the focus.
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetItemState, 1, kListViewStateSelected), 0);
  parent.events.clear();
  EXPECT_EQ(sendMessage(lv, kListViewMsgDeleteItem, 0), 1);
  // Row 0 is 09:00 with the param 22. Its removal is the only event: that the selected row moves
  // up is not reported.
  ASSERT_EQ(parent.events.size(), 1u);
  EXPECT_EQ(parent.events[0].code, kListViewNotifyDeleteItem);
  EXPECT_EQ(parent.events[0].data, 22u);
  // The selected row was at 2 and is now at 1, so the selection belongs to the row and not to the
  // index.
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetNextItem, static_cast<WParam>(-1), kListViewNextSelected), 1);
}

TEST(ListView, TapSelectsARowAndKeysMoveIt) {
  Parent parent;
  const WindowId lv = makeReport(parent, kListViewStyleSingleSel);
  // Params of 1000 plus the row index let an event be traced to its row: row 2 must report 1002.
  for (int i = 0; i < 30; ++i) insertRow(lv, i, (u"row " + toText(i)).c_str(), 1000 + i);
  pump();
  parent.events.clear();
  // The first field carries the question, namely which rectangle of the row is wanted. The answer
  // overwrites the whole of r, so the field must be set again before another request.
  Rect r{kListViewRectBounds, 0, 0, 0};
  ASSERT_EQ(sendMessage(lv, kListViewMsgGetItemRect, 2, reinterpret_cast<LParam>(&r)), 1);
  // The view has a header, so the row's position is taken from its rectangle and not worked out
  // from a row height. x = 30 is in the first column.
  tap(lv, 30, (r.top + r.bottom) / 2);
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetNextItem, static_cast<WParam>(-1), kListViewNextSelected), 2);
  std::vector<Event> changed;
  for (const Event& e : parent.events)
    if (e.code == kListViewNotifyItemChanged) changed.push_back(e);
  // Selection and focus arrive together in one kListViewNotifyItemChanged, not in one event each.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].item, 2);
  EXPECT_EQ(changed[0].data, 1002u);
  EXPECT_EQ(changed[0].state, kListViewStateSelected | kListViewStateFocused);
  EXPECT_NE(
      std::find(parent.codes(kMsgNotify, 400).begin(), parent.codes(kMsgNotify, 400).end(), kNotifyClick),
      parent.codes(kMsgNotify, 400).end());
  // A parent may refuse a change.
  parent.hook = [](uint32_t m, WParam, LParam lp) -> LResult {
    // A non-zero answer to kListViewNotifyItemChanging refuses the change, and Parent::proc passes
    // the hook's 1 straight back to the control. Every other message gets 0 and is handled and
    // recorded as usual.
    return m == kMsgNotify &&
                   reinterpret_cast<const NotifyHeader*>(lp)->code == kListViewNotifyItemChanging &&
                   reinterpret_cast<const ListViewNotify*>(lp)->item == 3
               ? 1
               : 0;
  };
  key(kKeyDown);
  // Down leads from row 2 to row 3, whose change the hook refuses, so row 3 stays unselected.
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetItemState, 3, kListViewStateSelected), 0);
  // The hook must go first so that the following key meets no refusal.
  parent.hook = nullptr;
  key(kKeyEnd);
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetNextItem, static_cast<WParam>(-1), kListViewNextSelected), 29);
  EXPECT_GT(sendMessage(lv, kListViewMsgGetTopIndex), 15) << "scrolled to show the last row";
  const int perPage = static_cast<int>(sendMessage(lv, kListViewMsgGetCountPerPage));
  // Row 29 is the lowest full row when the top row is 30 less the rows of a page. With 8 rows a
  // page, for example, the top row would be 22.
  EXPECT_EQ(sendMessage(lv, kListViewMsgGetTopIndex), 30 - perPage);
}

TEST(ListView, OwnerDrawnRowsAreMeasuredAndDrawnByTheParent) {
  Parent parent;
  parent.measureHeight = 40;
  const WindowId lv = makeReport(parent, kListViewStyleOwnerDrawFixed | kListViewStyleNoColumnHeader, 200);
  bool measured = false;
  // The request is made while the view is created, possibly among other events, so the whole
  // record is searched.
  for (const Event& e : parent.events)
    measured = measured || (e.message == kMsgMeasureItem && e.code == static_cast<int>(kOwnerDrawListView));
  EXPECT_TRUE(measured);
  insertRow(lv, 0, u"a", 0xAAA);
  insertRow(lv, 1, u"b", 0xBBB);
  // This drops the events of the two insertions. The rows are painted only in the pump that
  // follows, so exactly one draw for each row is expected.
  parent.events.clear();
  pump();
  std::vector<Event> draws;
  for (const Event& e : parent.events)
    if (e.message == kMsgDrawItem) draws.push_back(e);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[1].item, 1);
  EXPECT_EQ(draws[1].data, 0xBBBu);
  Rect r{kListViewRectBounds, 0, 0, 0};
  sendMessage(lv, kListViewMsgGetItemRect, 1, reinterpret_cast<LParam>(&r));
  EXPECT_EQ(r.height(), 40);
  // Without a header, row 0 begins at y = 0, so row 1 begins at one row height, 40.
  EXPECT_EQ(r.top, 40) << "no header";
  // A new height is asked for when the program says the position changed.
  parent.measureHeight = 25;
  // Changing measureHeight has no effect by itself. This message makes the view send
  // kMsgMeasureItem again, and the new answer applies to the rows already there.
  sendMessage(lv, kMsgWindowPosChanged);
  sendMessage(lv, kListViewMsgGetItemRect, 1, reinterpret_cast<LParam>(&r));
  EXPECT_EQ(r.height(), 25);
}

// A parent that leaves every owner-draw message alone (its procedure is the default one), and a list
// view subclassed to draw its own rows from the reflected messages. Row 1 is left as it was.
WindowProc g_listViewProc = nullptr;
// A measure request concerns the whole control and not one row, so it is recorded with the item
// -1.
std::vector<std::pair<uint32_t, int>> g_reflected;  // (message, item)
constexpr ColorRef kOwnRowColour = rgb(0, 128, 0);

// Stands in for the list view's own procedure. An owner-draw message that the parent left alone
// comes back with kMsgReflect added to its number; it is answered here with 1. Everything else
// goes on to the procedure saved in g_listViewProc, which must be set before any message arrives.
LResult selfDrawingListView(WindowId w, uint32_t m, WParam wp, LParam lp) {
  if (m == kMsgReflect + kMsgMeasureItem) {
    auto* mi = reinterpret_cast<MeasureItemInfo*>(lp);
    g_reflected.emplace_back(m, -1);
    mi->itemHeight = 33;
    return 1;
  }
  if (m == kMsgReflect + kMsgDrawItem) {
    const auto* di = reinterpret_cast<const DrawItemInfo*>(lp);
    g_reflected.emplace_back(m, static_cast<int>(di->itemId));
    // Row 1 is not painted but still answered with 1, so the test can see whether the control
    // itself paints over a row that its owner has skipped.
    if (di->itemId != 1) di->dc->fillRect(di->rect, *Brush::createSolid(kOwnRowColour));
    return 1;
  }
  return callWindowProc(g_listViewProc, w, m, wp, lp);
}

TEST(ListView, OwnerDrawMessagesTheParentLeavesComeBackToTheControlAndPaintGoesIntoAGivenContext) {
  // Parent serves only as the outer window. It could not be the list view's parent here, because
  // its procedure answers the owner-draw messages itself and nothing would come back to the
  // control.
  Parent top;
  WindowClass plain;
  plain.name = u"PlainParentForReflection";
  plain.proc = &defWindowProc;
  registerClass(plain);
  CreateParams pp;
  pp.className = plain.name;
  pp.style = kStyleChild | kStyleVisible;
  pp.x = 0, pp.y = 0, pp.width = 600, pp.height = 400;
  pp.parent = top.window();
  const WindowId parent = createWindow(pp);
  ASSERT_NE(parent, kNoWindow);
  CreateParams lp;
  lp.className = kListViewClass;
  lp.style = kStyleChild | kStyleVisible | kListViewStyleReport | kListViewStyleOwnerDrawFixed |
             kListViewStyleNoColumnHeader;
  lp.x = 10, lp.y = 10, lp.width = 300, lp.height = 200;
  lp.parent = parent;
  lp.id = 77;
  const WindowId lv = createWindow(lp);
  ASSERT_NE(lv, kNoWindow);
  g_reflected.clear();
  // Setting the new procedure answers the old one, which selfDrawingListView needs for every
  // message it does not handle itself.
  g_listViewProc = reinterpret_cast<WindowProc>(
      setWindowLong(lv, kWindowLongProc, reinterpret_cast<intptr_t>(&selfDrawingListView)));
  ListViewColumn col;
  col.mask = kListViewColumnWidth;
  // With 200 of the 300 pixels taken by the only column, a strip of 100 pixels is left on the
  // right to check the background there.
  col.width = 200;
  sendMessage(lv, kListViewMsgInsertColumn, 0, reinterpret_cast<LParam>(&col));
  // Blue differs from the green of the rows and from the magenta used below, so each pixel tells
  // who painted it.
  sendMessage(lv, kListViewMsgSetBkColor, 0, static_cast<LParam>(rgb(0, 0, 255)));
  // The new procedure was not yet in place when the view measured its rows at creation. This makes
  // it measure again, and the reflected request is answered with 33.
  sendMessage(lv, kMsgWindowPosChanged);
  for (int i = 0; i < 3; ++i) insertRow(lv, i, u"row", 100 + i);
  Rect r{kListViewRectBounds, 0, 0, 0};
  sendMessage(lv, kListViewMsgGetItemRect, 1, reinterpret_cast<LParam>(&r));
  EXPECT_EQ(r.height(), 33) << "the control measured its rows itself";
  ASSERT_FALSE(g_reflected.empty());
  EXPECT_EQ(g_reflected.front().first, kMsgReflect + kMsgMeasureItem);

  // Into a context of our own: the rows come to the control, the background goes only where no row is.
  auto dc = DeviceContext::createCompatible(nullptr);
  // The bitmap is as large as the view, and the magenta fill on the next line marks the pixels
  // that nobody paints.
  dc->selectBitmap(Bitmap::create(300, 200, 32));
  dc->fillRect(Rect{0, 0, 300, 200}, *Brush::createSolid(rgb(255, 0, 255)));
  g_reflected.clear();
  // A context in wParam makes the control paint into it. The call returns after painting, so no
  // pump is needed before the pixels are read.
  sendMessage(lv, kMsgPaint, reinterpret_cast<WParam>(dc.get()));
  std::vector<int> drawn;
  for (const auto& [m, item] : g_reflected)
    if (m == kMsgReflect + kMsgDrawItem) drawn.push_back(item);
  // Each of the three rows is drawn once, from top to bottom.
  EXPECT_EQ(drawn, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(dc->getPixel(50, 16), kOwnRowColour) << "row 0";
  // Row 1 spans y = 33 to 65, so y = 49 is inside it. Magenta shows that neither the owner nor the
  // background fill touched the row.
  EXPECT_EQ(dc->getPixel(50, 33 + 16), rgb(255, 0, 255)) << "row 1, left alone by its owner, keeps its pixels";
  // Three rows of 33 pixels end at 99, so y = 115 is below the last one.
  EXPECT_EQ(dc->getPixel(50, 99 + 16), rgb(0, 0, 255)) << "below the rows: the list's background";
  // The column ends at x = 200, so x = 250 is beside row 0 and not part of it.
  EXPECT_EQ(dc->getPixel(250, 16), rgb(0, 0, 255)) << "right of the columns: the list's background";
  // The window goes before its class is unregistered, and the list view goes with it as its child.
  destroyWindow(parent);
  unregisterClass(plain.name);
}

// ---------------------------------------------------------------------------
// Edits.

TEST(Edit, TypingSelectionAndNotifications) {
  Parent parent;
  const WindowId edit =
      parent.add(kEditClass, kStyleBorder | kEditStyleAutoHScroll, {10, 10, 210, 40}, 1008, u"start");
  EXPECT_EQ(windowText(edit), u"start");
  // The text given at creation may have left events, and only those of the next call are to be
  // compared.
  parent.events.clear();
  EXPECT_TRUE(setWindowText(edit, u"hello"));
  EXPECT_EQ(parent.codes(kMsgCommand, 1008), (std::vector<int>{kEditNotifyUpdate, kEditNotifyChange}));
  setFocus(edit);
  // Select "ell" and replace it.
  sendMessage(edit, kEditMsgSetSel, 1, 4);
  // The two ends are written through the pointers in wParam and lParam. The end is exclusive: 1 to
  // 4 covers the characters 1, 2 and 3.
  uint32_t a = 0, b = 0;
  sendMessage(edit, kEditMsgGetSel, reinterpret_cast<WParam>(&a), reinterpret_cast<LParam>(&b));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 4u);
  // The h before the selection and the o after it stay, which gives h + ipp + o.
  sendMessage(edit, kEditMsgReplaceSel, 0, text(u"ipp"));
  EXPECT_EQ(windowText(edit), u"hippo");
  // Typed characters go in at the caret; backspace deletes before it.
  sendMessage(edit, kMsgChar, u'!');
  // The replacement left the caret behind ipp, at 4, so the new character goes in before the o.
  EXPECT_EQ(windowText(edit), u"hipp!o");
  // Character 8 is backspace. The first one removes the exclamation mark and the second the p
  // before it: hipp!o, hippo, hipo.
  sendMessage(edit, kMsgChar, 8, 1);
  sendMessage(edit, kMsgChar, 8, 1);
  EXPECT_EQ(windowText(edit), u"hipo");
  // Keys: Home, Shift+Right twice selects two characters; Delete removes them.
  key(kKeyHome);
  // Shift is injected by itself because key() would release it at once. It has to stay down over
  // both arrow keys.
  injectKey(kKeyShift, true);
  key(kKeyRight);
  key(kKeyRight);
  injectKey(kKeyShift, false);
  pump();
  key(kKeyDelete);
  // Home put the caret at 0, so the two steps selected hi, and Delete left the rest of hipo.
  EXPECT_EQ(windowText(edit), u"po");
  EXPECT_EQ(sendMessage(edit, kEditMsgGetModify), 1);
  // All selected, then typed over.
  sendMessage(edit, kEditMsgSetSel, 0, -1);
  // The end of -1 selected up to the end of the text, so the one typed character replaces all of
  // it.
  sendMessage(edit, kMsgChar, u'x');
  EXPECT_EQ(windowText(edit), u"x");
  // Backspace at the start deletes nothing.
  sendMessage(edit, kEditMsgSetSel, 0, 0);
  sendMessage(edit, kMsgChar, 8, 1);
  EXPECT_EQ(windowText(edit), u"x");
  parent.events.clear();
  // Moving the focus to the parent takes it from the edit, which reports that and nothing else.
  setFocus(parent.window());
  EXPECT_EQ(parent.codes(kMsgCommand, 1008), (std::vector<int>{kEditNotifyKillFocus}));
}

TEST(Edit, LimitPasswordNumbersAndReadOnly) {
  Parent parent;
  const WindowId edit = parent.add(kEditClass, kStyleBorder, {10, 10, 210, 40}, 1);
  sendMessage(edit, kEditMsgLimitText, 10);  // a buffer of 11 accepts 10 characters
  // The ten digits fill the field. A and B are refused, and the refusal is what leaves
  // kEditNotifyMaxText as the last code.
  for (const char16_t c : std::u16string(u"0123456789AB")) sendMessage(edit, kMsgChar, c);
  EXPECT_EQ(windowText(edit), u"0123456789");
  EXPECT_EQ(parent.codes(kMsgCommand, 1).back(), kEditNotifyMaxText);
  sendMessage(edit, kEditMsgSetSel, 0, -1);
  // All ten characters are selected and make room for ten new ones, so the text is cut after "a
  // much lon".
  sendMessage(edit, kEditMsgReplaceSel, 0, text(u"a much longer text than ten"));
  EXPECT_EQ(windowText(edit), u"a much lon") << "replacing is cut at the limit";

  // A password field shows stars but gives its text back.
  const WindowId password = parent.add(kEditClass, kStyleBorder, {10, 50, 210, 80}, 2);
  sendMessage(password, kEditMsgSetPasswordChar, u'*');
  EXPECT_EQ(sendMessage(password, kEditMsgGetPasswordChar), u'*');
  sendMessage(password, kMsgChar, u'W');
  sendMessage(password, kMsgChar, u'W');
  EXPECT_EQ(windowText(password), u"WW");
  // The field was made without the password style; setting the character turned the style on.
  EXPECT_TRUE(styleOfWindow(password) & kEditStylePassword);

  const WindowId number =
      parent.add(kEditClass, kEditStyleNumber | kEditStyleUpperCase, {10, 90, 210, 120}, 3);
  // Only digits pass a number field: a and the minus sign are dropped and the rest keeps its
  // order.
  for (const char16_t c : std::u16string(u"1a2-3")) sendMessage(number, kMsgChar, c);
  EXPECT_EQ(windowText(number), u"123");

  const WindowId readOnly = parent.add(kEditClass, kEditStyleReadOnly | kEditStyleMultiLine | kStyleVScroll,
                                       {10, 130, 210, 200}, 4, u"event one\r\nevent two");
  // A read-only edit ignores typed characters and backspace alike, but its text can still be read
  // and its lines counted.
  sendMessage(readOnly, kMsgChar, u'x');
  sendMessage(readOnly, kMsgChar, 8);
  EXPECT_EQ(windowText(readOnly), u"event one\r\nevent two");
  EXPECT_EQ(sendMessage(readOnly, kEditMsgGetLineCount), 2);
  EXPECT_EQ(sendMessage(readOnly, kEditMsgLineIndex, 1), 11);
  sendMessage(readOnly, kEditMsgSetReadOnly, 0);
  sendMessage(readOnly, kEditMsgSetSel, 9, 9);
  sendMessage(readOnly, kMsgChar, u'!');
  EXPECT_EQ(windowText(readOnly), u"event one!\r\nevent two");
}

TEST(Edit, MultiLineWrapsLongLines) {
  Parent parent;
  const WindowId edit =
      parent.add(kEditClass, kEditStyleMultiLine | kEditStyleReadOnly | kStyleVScroll, {10, 10, 160, 200}, 1);
  std::u16string log;
  // This gives sixty characters with no line break in them, so any line beyond the first must come
  // from wrapping at the edit's width of 150.
  for (int i = 0; i < 10; ++i) log += u"word" + toText(i) + u" ";
  setWindowText(edit, log);
  EXPECT_GT(sendMessage(edit, kEditMsgGetLineCount), 2) << "long lines wrap at blanks";
  EXPECT_TRUE(styleOfWindow(edit) & kEditStyleMultiLine);
}

// ---------------------------------------------------------------------------
// Buttons, progress bars, date and time pickers.

TEST(Button, ClicksChecksAndRadioGroups) {
  Parent parent;
  const WindowId push = parent.add(kButtonClass, kButtonStylePushButton, {10, 10, 110, 40}, 100, u"Close");
  const WindowId check = parent.add(kButtonClass, kButtonStyleAutoCheckBox, {10, 50, 110, 70}, 1009, u"Caps");
  // kStyleGroup begins a group, and r2, made next without it, belongs to the same group. That is
  // what makes the two exclude each other below.
  const WindowId r1 =
      parent.add(kButtonClass, kButtonStyleAutoRadioButton | kStyleGroup, {10, 80, 110, 100}, 210);
  const WindowId r2 = parent.add(kButtonClass, kButtonStyleAutoRadioButton, {10, 100, 110, 120}, 211);
  const WindowId owner = parent.add(kButtonClass, kButtonStyleOwnerDraw, {120, 10, 160, 40}, 218);
  // Making the controls may have left events, such as the first draws of the owner-drawn button.
  parent.events.clear();
  tap(push, 50, 15);
  EXPECT_EQ(parent.codes(kMsgCommand, 100), (std::vector<int>{kButtonNotifyClicked}));
  // A press that slides off the button before the release is no click.
  press(push, 40, 15);
  // The point is given relative to the button, whose size is 100 by 30, so (300, 300) is well
  // outside it.
  injectMouse(MouseAction::kMove, clientToScreen(push, Point{300, 300}));
  release(push, 300, 300);
  // The count is still the one from the tap before. The events were not cleared in between, so a
  // wrong click would make it 2.
  EXPECT_EQ(parent.codes(kMsgCommand, 100).size(), 1u);

  tap(check, 5, 10);
  EXPECT_EQ(sendMessage(check, kButtonMsgGetCheck), kButtonChecked);
  // A click by message toggles the box and notifies the parent just as a tap does, which gives the
  // two notifications counted below.
  sendMessage(check, kButtonMsgClick);
  EXPECT_EQ(sendMessage(check, kButtonMsgGetCheck), kButtonUnchecked);
  EXPECT_EQ(parent.codes(kMsgCommand, 1009).size(), 2u);

  tap(r1, 5, 10);
  EXPECT_EQ(sendMessage(r1, kButtonMsgGetCheck), kButtonChecked);
  tap(r2, 5, 10);
  EXPECT_EQ(sendMessage(r2, kButtonMsgGetCheck), kButtonChecked);
  // Checking r2 cleared r1 without any help from the parent, which only records what it is told.
  EXPECT_EQ(sendMessage(r1, kButtonMsgGetCheck), kButtonUnchecked);

  // Owner-drawn buttons are drawn by the parent, pressed while held.
  parent.events.clear();
  // Press and release are separate here so that the button is drawn while held. The event must
  // carry kItemSelected before the release takes that state away.
  press(owner, 10, 10);
  bool pressedDraw = false;
  for (const Event& e : parent.events)
    pressedDraw = pressedDraw || (e.message == kMsgDrawItem && e.id == 218 && (e.state & kItemSelected) &&
                                  e.code == static_cast<int>(kOwnerDrawButton));
  EXPECT_TRUE(pressedDraw);
  release(owner, 10, 10);
  // The click is reported on the release, and once, though the button is drawn by the parent.
  EXPECT_EQ(parent.codes(kMsgCommand, 218), (std::vector<int>{kButtonNotifyClicked}));
}

TEST(Progress, RangePositionAndSteps) {
  Parent parent;
  const WindowId bar = parent.add(kProgressClass, kProgressStyleSmooth, {10, 10, 210, 30}, 1017);
  // wParam 1 asks for the low end of the range and 0 for the high end. A new bar runs from 0 to
  // 100.
  EXPECT_EQ(sendMessage(bar, kProgressMsgGetRange, 1), 0);
  EXPECT_EQ(sendMessage(bar, kProgressMsgGetRange, 0), 100);
  // Setting a position answers the one before it: 0 here, and 75 when 250 is set below.
  EXPECT_EQ(sendMessage(bar, kProgressMsgSetPos, 3 * 100 / 4), 0);
  EXPECT_EQ(sendMessage(bar, kProgressMsgGetPos), 75);
  EXPECT_EQ(sendMessage(bar, kProgressMsgSetPos, 250), 75);
  EXPECT_EQ(sendMessage(bar, kProgressMsgGetPos), 100) << "clamped to the range";
  sendMessage(bar, kProgressMsgSetRange32, 10, 20);
  // The position of 100 lies above the new range of 10 to 20, so changing the range pulls it down
  // to 20.
  EXPECT_EQ(sendMessage(bar, kProgressMsgGetPos), 20);
  sendMessage(bar, kProgressMsgSetPos, 10);
  sendMessage(bar, kProgressMsgSetStep, 4);
  // One step adds the step size to the position: 10 + 4 = 14.
  sendMessage(bar, kProgressMsgStepIt);
  EXPECT_EQ(sendMessage(bar, kProgressMsgGetPos), 14);
  pump();
  // Half filled: the left part in the bar colour, the right part not.
  sendMessage(bar, kProgressMsgSetRange32, 0, 100);
  sendMessage(bar, kProgressMsgSetPos, 50);
  pump();
  // 50 of 100 fills half of the 200 pixels, so the edge is near x = 100. The two points at 40 and
  // 160 stay well clear of it on either side.
  EXPECT_EQ(pixelAt(bar, 40, 10), systemColor(kColorHighlight));
  EXPECT_NE(pixelAt(bar, 160, 10), systemColor(kColorHighlight));
}

TEST(DateTime, GetSetFieldsAndNone) {
  Parent parent;
  const WindowId date = parent.add(kDateTimeClass, kDateTimeStyleShortDate, {10, 10, 210, 34}, 1000);
  // Only this picker has the show-none style, so the two show both sides of the rule about holding
  // no time.
  const WindowId time =
      parent.add(kDateTimeClass, kDateTimeStyleTime | kDateTimeStyleShowNone, {10, 40, 210, 64}, 1001);
  SystemTime t;
  t.year = 2024;
  t.month = 2;
  t.day = 28;
  t.hour = 23;
  t.minute = 59;
  t.second = 30;
  EXPECT_EQ(sendMessage(date, kDateTimeMsgSetSystemTime, kDateTimeValid, reinterpret_cast<LParam>(&t)), 1);
  SystemTime out;
  EXPECT_EQ(sendMessage(date, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out)), kDateTimeValid);
  EXPECT_EQ(out.year, 2024);
  // The test does not set the day of the week, so the picker has to work it out from the date.
  EXPECT_EQ(out.dayOfWeek, 3) << "28 February 2024 is a Wednesday";
  // The day field (the second of M/d/yyyy) steps with the arrow keys, wrapping inside the month.
  setFocus(date);
  // The month field is the current one at first, so one step to the right reaches the day.
  key(kKeyRight);
  parent.events.clear();
  key(kKeyUp);
  key(kKeyUp);
  sendMessage(date, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out));
  EXPECT_EQ(out.month, 2);
  EXPECT_EQ(out.day, 1) << "29 February 2024, then 1";
  // Each step of the field is reported once, also the one that wraps.
  EXPECT_EQ(parent.codes(kMsgNotify, 1000), (std::vector<int>{kDateTimeNotifyChange, kDateTimeNotifyChange}));
  // Typed digits set the field.
  sendMessage(date, kMsgChar, u'1');
  sendMessage(date, kMsgChar, u'5');
  // The second digit joins the first: the day becomes 1 and then 15, not 5.
  sendMessage(date, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out));
  EXPECT_EQ(out.day, 15);
  // A picker that may hold no time.
  EXPECT_EQ(sendMessage(time, kDateTimeMsgSetSystemTime, static_cast<WParam>(kDateTimeNone), 0), 1);
  EXPECT_EQ(sendMessage(time, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out)), kDateTimeNone);
  EXPECT_EQ(sendMessage(date, kDateTimeMsgSetSystemTime, static_cast<WParam>(kDateTimeNone), 0), 0)
      << "only with the show-none style";
  // A copy of the good time with only the month out of range is refused as a whole, and the
  // unchanged t is accepted right after.
  SystemTime bad = t;
  bad.month = 13;
  EXPECT_EQ(sendMessage(time, kDateTimeMsgSetSystemTime, kDateTimeValid, reinterpret_cast<LParam>(&bad)), 0);
  EXPECT_EQ(sendMessage(time, kDateTimeMsgSetSystemTime, kDateTimeValid, reinterpret_cast<LParam>(&t)), 1);
  EXPECT_EQ(sendMessage(time, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out)), kDateTimeValid);
  // The hour shown is 11 PM. This matters below, because typed hours are taken in the half of the
  // day that is shown.
  EXPECT_EQ(out.hour, 23);
  // The time in h:mm:ss tt: typed hours count in the half of the day shown, and A or P in the AM/PM field
  // chooses the half (the fields: hour, minute, second, AM/PM).
  setFocus(time);
  sendMessage(time, kMsgChar, u'0');
  // The digits 0 and 2 make 2, and in the afternoon half that is 2 + 12 = 14.
  sendMessage(time, kMsgChar, u'2');
  sendMessage(time, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out));
  EXPECT_EQ(out.hour, 14) << "2 in the afternoon";
  // Three steps lead from the hour over minute and second to the AM/PM field.
  key(kKeyRight);
  key(kKeyRight);
  key(kKeyRight);
  parent.events.clear();
  // The x means nothing in this field and is ignored; the a moves 14 to the morning, 14 - 12 = 2.
  for (const char16_t c : std::u16string(u"xa")) sendMessage(time, kMsgChar, c);
  sendMessage(time, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out));
  EXPECT_EQ(out.hour, 2) << "2 in the morning";
  // It is morning already, so this changes nothing and is not reported. The one event belongs to
  // the a typed before.
  sendMessage(time, kMsgChar, u'A');
  EXPECT_EQ(parent.codes(kMsgNotify, 1001), (std::vector<int>{kDateTimeNotifyChange})) << "told once";
  sendMessage(time, kMsgChar, u'P');
  sendMessage(time, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out));
  EXPECT_EQ(out.hour, 14);
  // Changing the half of the day leaves the minute as it was set.
  EXPECT_EQ(out.minute, 59);
  sendMessage(time, kMsgChar, u'5');
  sendMessage(time, kDateTimeMsgGetSystemTime, 0, reinterpret_cast<LParam>(&out));
  EXPECT_EQ(out.hour, 14) << "digits do nothing in the AM/PM field";
}

// ---------------------------------------------------------------------------
// Notification area.

TEST(Tray, IconsAreAddedChangedTappedAndDeleted) {
  Parent parent;
  std::vector<std::pair<WParam, LParam>> callbacks;
  // Collects the messages sent with the icon's callback number. It returns 0 so that Parent::proc
  // still handles each message.
  parent.hook = [&](uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == 1124) callbacks.emplace_back(wp, lp);
    return 0;
  };
  NotifyIconData data;
  data.window = parent.window();
  data.id = 0;
  // The flags name the fields that are filled in. The icon is added without a picture, which
  // follows in a second call.
  data.flags = kNotifyIconMessage;
  data.callbackMessage = 1124;
  ASSERT_TRUE(notifyIcon(NotifyAction::kAdd, data));
  // Window and id together identify an icon, so adding the same pair again is refused.
  EXPECT_FALSE(notifyIcon(NotifyAction::kAdd, data)) << "already there";
  auto icon = std::make_shared<Icon>();
  icon->color = Bitmap::create(16, 16, 32);
  icon->mask = Bitmap::create(16, 16, 32);  // all opaque black
  // Only the picture is marked as given, so the callback message set by the first call must
  // survive, as checked below.
  data.flags = kNotifyIconIcon;
  data.icon = icon;
  ASSERT_TRUE(notifyIcon(NotifyAction::kModify, data));
  pump();
  ASSERT_EQ(notifyIcons().size(), 1u);
  EXPECT_EQ(notifyIcons()[0].callbackMessage, 1124u);
  EXPECT_EQ(notifyIcons()[0].icon, icon);
  const WindowId strip = notifyStripWindow();
  ASSERT_TRUE(isWindowVisible(strip));
  const Rect at = notifyIconRect(parent.window(), 0);
  ASSERT_FALSE(at.isEmpty());
  // The icon's rectangle ends one pixel above the bottom edge of the screen.
  EXPECT_EQ(at.bottom + 1, screenSize().cy) << "bottom right of the screen";
  EXPECT_EQ(screenPixel((at.left + at.right) / 2, (at.top + at.bottom) / 2), rgb(0, 0, 0))
      << "the icon shows";

  // A double tap on the icon reaches the owner as the callback message.
  const Point centre{(at.left + at.right) / 2, (at.top + at.bottom) / 2};
  // Two quick taps at one point give four mouse messages: down, up, double click, up. The second
  // press arrives as the double click, at index 2.
  for (int i = 0; i < 2; ++i) {
    injectMouse(MouseAction::kLeftDown, centre);
    injectMouse(MouseAction::kLeftUp, centre);
  }
  pump();
  ASSERT_EQ(callbacks.size(), 4u);
  // The callback carries the icon's id in wParam and the mouse message in lParam.
  EXPECT_EQ(callbacks[0], (std::pair<WParam, LParam>{0, kMsgLButtonDown}));
  EXPECT_EQ(callbacks[2], (std::pair<WParam, LParam>{0, kMsgLButtonDblClk}));

  data.id = 128;
  EXPECT_FALSE(notifyIcon(NotifyAction::kDelete, data)) << "no icon 128";
  data.id = 0;
  EXPECT_TRUE(notifyIcon(NotifyAction::kDelete, data));
  pump();
  EXPECT_TRUE(notifyIcons().empty());
  // The strip exists only while there are icons; deleting the last one destroys its window.
  EXPECT_FALSE(isWindow(strip));
  // No window has been made with this id, and an icon without a living owner is refused.
  data.window = WindowId{12345};
  EXPECT_FALSE(notifyIcon(NotifyAction::kAdd, data)) << "the owner must exist";
}

}  // namespace
}  // namespace platform
