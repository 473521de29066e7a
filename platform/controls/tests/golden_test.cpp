// A dialog with every control, drawn on the 800 x 600 screen and compared
// with the stored picture. QZ_UPDATE_GOLDEN=1 writes the picture anew.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/controls/dialog.h"
#include "platform/controls/tests/control_test_util.h"
#include "platform/controls/tray.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/window/screen.h"

namespace platform {
namespace {

using namespace ctltest;

// Each control line gives the class, id, text, x, y, width, height and then the style words. The
// string is raw, so the \r\n in edit 100 reaches the parser as backslash sequences and not as line
// breaks. fill() and the test look controls up by these ids, so a changed id has to be changed
// there too.
constexpr const char* kTemplate = R"(
[dialog 100]
caption = "Every control"
size = 560, 430
style = popup, caption, sysmenu, center, visible
control = static, -1, "Name:", 4, 12, 72, 20, right
control = edit, 1008, "Tank 12", 80, 10, 180, 24, border, autohscroll, tabstop
control = static, -1, "Password:", 4, 42, 72, 20, right
control = edit, 203, "secret", 80, 40, 180, 24, border, password, tabstop
control = button, 1009, "Caps lock", 280, 10, 120, 22, autocheckbox, tabstop
control = button, 1010, "Disabled", 280, 36, 120, 22, checkbox, disabled
control = button, 1011, "Group", 410, 4, 140, 80, groupbox
control = button, 210, "Run table A", 420, 26, 120, 22, autoradiobutton, group, tabstop
control = button, 211, "Run table B", 420, 52, 120, 22, autoradiobutton
control = listbox, 500, "", 10, 76, 250, 120, sort, notify, usetabstops, vscroll, border
control = combobox, 234, "", 280, 70, 120, 150, dropdownlist, vscroll, tabstop
control = listview, 400, "", 10, 206, 390, 120, report, singlesel, showselalways, border
control = progress, 1017, "", 280, 110, 120, 18
control = progress, 1018, "", 280, 134, 120, 18, smooth
control = datetime, 1000, "", 410, 100, 140, 24, shortdate
control = datetime, 1001, "", 410, 130, 140, 24, time, shownone
control = datetime, 1002, "", 410, 160, 140, 24, longdate
control = static, -1, "A static text that wraps over two lines in its box.", 410, 192, 140, 48, center, sunken
control = static, 1101, "", 410, 244, 32, 32, icon
control = button, 218, "", 450, 244, 40, 32, ownerdraw
control = edit, 100, "Event one\r\nEvent two, a longer entry that wraps at the edge\r\nEvent three", 10, 334, 390, 54, multiline, readonly, vscroll, border
control = combobox, 235, "", 410, 290, 140, 120, dropdownlist, vscroll
control = button, 1, "OK", 370, 396, 86, 28, defpushbutton, tabstop
control = button, 2, "Cancel", 464, 396, 86, 28, tabstop
)";

IconPtr makeIcon() {
  // A blue disc with a transparent surround.
  std::vector<uint32_t> color(32 * 32), mask(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // The centre 15.5 is the middle of pixels 0 to 31, which keeps the disc symmetric. In row
      // 15, x = 2 gives 182.25 + 0.25 = 182.5, below 196 and inside; x = 1 gives 210.5 and is
      // outside.
      const bool in = (x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) < 14 * 14;
      color[size_t(y * 32 + x)] = in ? 0x002060D0 : 0;
      // Colour and mask complement each other: the disc has mask 0, while the surround pairs a
      // white mask with black colour, which leaves the background showing.
      mask[size_t(y * 32 + x)] = in ? 0 : 0x00FFFFFF;
    }
  auto icon = std::make_shared<Icon>();
  icon->color = Bitmap::create(32, 32, 32, color.data());
  icon->mask = Bitmap::create(32, 32, 32, mask.data());
  return icon;
}

// Puts fixed content into the controls by sending them messages. The structures and strings passed
// by pointer are locals, which works because sendMessage returns only after the control has
// handled the message; posting them instead would leave dangling pointers.
void fill(WindowId d) {
  const WindowId list = getDlgItem(d, 500);
  const int32_t stops[] = {60};
  // The wParam is the number of entries in stops. The tab in each string below moves the second
  // word to that stop.
  sendMessage(list, kListBoxMsgSetTabStops, 1, reinterpret_cast<LParam>(stops));
  for (const char16_t* t : {u"Pump 2\tRunning", u"Agitator\tStopped", u"Valve 7\tOpen", u"Boiler\tFault",
                            u"Conveyor\tRunning", u"Heater\tOff", u"Mixer\tRunning", u"Pump 1\tStopped"})
    sendMessage(list, kListBoxMsgAddString, 0, reinterpret_cast<LParam>(t));
  // The list box has the sort style, so the index counts in sorted order, not in the order of
  // adding: Agitator, Boiler, Conveyor. Index 2 is therefore Conveyor and not Valve 7.
  sendMessage(list, kListBoxMsgSetCurSel, 2);

  // Both combo boxes get the same entries and selection. The test later drops the list of 235
  // only, so the picture holds a closed and an open one.
  for (const WindowId combo : {getDlgItem(d, 234), getDlgItem(d, 235)}) {
    for (const char16_t* t : {u"Level 0", u"Level 1", u"Level 2", u"Level 3", u"Level 4"})
      sendMessage(combo, kComboMsgAddString, 0, reinterpret_cast<LParam>(t));
    sendMessage(combo, kComboMsgSetCurSel, 1);
  }

  const WindowId lv = getDlgItem(d, 400);
  const char16_t* titles[] = {u"Time", u"Tag", u"Message"};
  const int widths[] = {70, 90, 200};
  for (int c = 0; c < 3; ++c) {
    ListViewColumn col;
    // The mask tells the control which fields of the structure are filled in.
    col.mask = kListViewColumnText | kListViewColumnWidth;
    col.text = const_cast<char16_t*>(titles[c]);
    col.width = widths[c];
    sendMessage(lv, kListViewMsgInsertColumn, static_cast<WParam>(c), reinterpret_cast<LParam>(&col));
  }
  const char16_t* rows[][3] = {{u"08:15:02", u"TANK_LVL", u"Level high"},
                               {u"08:17:40", u"PUMP2", u"Motor overload"},
                               {u"08:20:11", u"DOOR3", u"Door open"},
                               {u"08:22:59", u"TEMP4", u"Temperature low"}};
  for (int r = 0; r < 4; ++r) {
    ListViewItem item;
    item.mask = kListViewItemText;
    item.item = r;
    item.text = const_cast<char16_t*>(rows[r][0]);
    // The row has to exist before its other cells can be set: the insertion carries the text of
    // column 0, and the loop below adds columns 1 and 2 by row number.
    sendMessage(lv, kListViewMsgInsertItem, 0, reinterpret_cast<LParam>(&item));
    for (int c = 1; c < 3; ++c) {
      ListViewItem sub;
      sub.subItem = c;
      sub.text = const_cast<char16_t*>(rows[r][c]);
      sendMessage(lv, kListViewMsgSetItemText, static_cast<WParam>(r), reinterpret_cast<LParam>(&sub));
    }
  }
  ListViewItem state;
  // The state mask limits the change to the selected bit. The wParam below is the row, so the
  // PUMP2 row is selected; the showselalways style keeps it visible although the focus goes to an
  // edit control.
  state.state = state.stateMask = kListViewStateSelected;
  sendMessage(lv, kListViewMsgSetItemState, 1, reinterpret_cast<LParam>(&state));

  sendMessage(getDlgItem(d, 1017), kProgressMsgSetPos, 60);
  sendMessage(getDlgItem(d, 1018), kProgressMsgSetPos, 35);
  // A fixed moment keeps the picture independent of the clock. The three date controls get the
  // same value and differ in their format styles.
  SystemTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 9;
  t.hour = 14;
  t.minute = 5;
  t.second = 30;
  for (int id : {1000, 1001, 1002})
    sendMessage(getDlgItem(d, id), kDateTimeMsgSetSystemTime, kDateTimeValid, reinterpret_cast<LParam>(&t));
  checkDlgButton(d, 1009, kButtonChecked);
  // Checks the disabled box too, so that the picture covers a greyed check mark.
  checkDlgButton(d, 1010, kButtonChecked);
  checkDlgButton(d, 211, kButtonChecked);
  IconPtr icon = makeIcon();
  sendMessage(getDlgItem(d, 1101), kStaticMsgSetImage, kImageIcon, reinterpret_cast<LParam>(icon.get()));
  setFocus(getDlgItem(d, 1008));
  // Characters 0 to 4 are "Tank" in "Tank 12", so both selected and plain text show in the focused
  // edit control.
  sendMessage(getDlgItem(d, 1008), kEditMsgSetSel, 0, 4);
}

// Pixels that differ by more than a little in some channel.
int differingPixels(const Bitmap& a, const Bitmap& b) {
  int n = 0;
  // Walks the size of the first picture and reads the second at the same places, so the caller has
  // to make sure that the sizes are equal.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const ColorRef p = a.pixel(x, y), q = b.pixel(x, y);
      // A difference of 48 in a channel still passes and 49 does not. A pixel counts once, however
      // many of its channels differ.
      if (std::abs(redOf(p) - redOf(q)) > 48 || std::abs(greenOf(p) - greenOf(q)) > 48 ||
          std::abs(blueOf(p) - blueOf(q)) > 48)
        ++n;
    }
  return n;
}

TEST(Golden, DialogWithEveryControl) {
  Parent desktop;
  ResourceError error;
  auto module = ResourceModule::parse(kTemplate, "Golden.res.txt", &error);
  ASSERT_TRUE(module) << error.text();
  // The dialog receives the drawing request for the ownerdraw button 218. Returning 1 marks it as
  // handled; 0 leaves the other messages to the dialog's default handling.
  auto proc = [](WindowId, uint32_t m, WParam, LParam lp) -> LResult {
    if (m == kMsgDrawItem) {
      const auto* di = reinterpret_cast<const DrawItemInfo*>(lp);
      di->dc->fillRect(di->rect, *Brush::createSolid(rgb(0, 160, 60)));
      drawEdge(*di->dc, di->rect, (di->state & kItemSelected) ? Edge::kPushed : Edge::kRaised);
      return 1;
    }
    return 0;
  };
  const WindowId d = createDialog(module.get(), 100, desktop.window(), proc);
  ASSERT_NE(d, kNoWindow) << lastDialogError();
  fill(d);
  NotifyIconData tray;
  tray.window = desktop.window();
  tray.id = 1;
  tray.flags = kNotifyIconIcon | kNotifyIconMessage;
  tray.callbackMessage = 1124;
  tray.icon = makeIcon();
  // Adding the first icon makes the strip on this thread, so the pump() below is what lets it
  // paint.
  ASSERT_TRUE(notifyIcon(NotifyAction::kAdd, tray));
  pump();
  // The second combo box shows its list dropped over the dialog's edge.
  sendMessage(getDlgItem(d, 235), kComboMsgShowDropDown, 1);
  // The dropped list needs its own round of messages to be painted before the screen is copied.
  pump();

  BitmapPtr shot = snapshot(screenSurface(), nullptr);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width(), 800);
  EXPECT_EQ(shot->height(), 600);
  // The windows and the tray icon go before the comparison, because the assertions and the skip
  // below return from the test at once and would leave them on the screen for later tests.
  sendMessage(getDlgItem(d, 235), kComboMsgShowDropDown, 0);
  notifyIcon(NotifyAction::kDelete, tray);
  destroyWindow(d);
  pump();

  const auto golden = qztest::sourceDir() / "platform/controls/testdata/golden_dialog.png";
  const char* update = std::getenv("QZ_UPDATE_GOLDEN");
  // Only the exact value "1" writes the picture; unset or with another value, the test compares.
  // The skip keeps a run that compared nothing from being counted as passed.
  if (update && std::string(update) == "1") {
    std::string why;
    ASSERT_TRUE(savePng(*shot, nullptr, golden, &why)) << why;
    GTEST_SKIP() << "wrote " << golden;
  }
  std::string why;
  BitmapPtr expected = loadPng(golden, &why);
  ASSERT_TRUE(expected) << why << " (run with QZ_UPDATE_GOLDEN=1 to make it)";
  ASSERT_EQ(expected->width(), shot->width());
  ASSERT_EQ(expected->height(), shot->height());
  const int differing = differingPixels(*expected, *shot);
  // The limit is 480000 / 500 = 960 pixels, or 0.2 % of the screen: 960 differing pixels pass and
  // 961 fail.
  if (differing > 800 * 600 / 500) {
    // Keeps the failing picture in the temporary directory, so that it can be looked at beside the
    // stored one without overwriting it.
    const auto actual = std::filesystem::path(::testing::TempDir()) / "golden_dialog_actual.png";
    savePng(*shot, nullptr, actual);
    FAIL() << differing << " pixels differ from " << golden << "; this run's picture: " << actual;
  }
}

}  // namespace
}  // namespace platform
