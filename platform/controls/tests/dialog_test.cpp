// Dialogs from templates, message boxes, the responder, its rules and the
// log, and pop-up menus.
#include "platform/controls/dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/controls/menu.h"
#include "platform/controls/responder.h"
#include "platform/controls/tests/control_test_util.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"

namespace platform {
namespace {

using namespace ctltest;

// Checks dialogs built from the resource text below, message boxes, response rules and pop-up
// menus. The modal dialog tests mostly run template 290 with keypadProc, which copies the controls
// into a Keypad when OK arrives, so a test can compare the returned button, the values read and
// the dialog log. Answers come from a responder callback, from parsed rules, or from injected keys
// and taps once an answer asks for the dialog to be shown. The responders, the rules and the log
// are shared by the whole process, so the fixture resets them around each of its tests. One test
// instead starts child processes, to check that rules and log can be set through the environment.
constexpr const char* kResources = R"(
[texts]
18034 = "Keyboard"

[dialog 290]
caption = "Keyboard"
size = 300, 200
style = popup, caption, sysmenu, center
control = static, -1, "Name:", 8, 10, 60, 20
control = edit, 1008, "", 70, 8, 220, 24, border, tabstop
control = edit, 203, "", 70, 40, 220, 24, border, tabstop, password
control = button, 1009, "Caps", 8, 70, 80, 24, autocheckbox, tabstop
control = combobox, 234, "", 100, 70, 150, 120, dropdownlist, tabstop
control = button, 1, "OK", 120, 160, 80, 28, defpushbutton, tabstop
control = button, 2, "Cancel", 210, 160, 80, 28, tabstop

[dialog 291]
caption = "Broken"
size = 100, 100
control = "NoSuchClass", 5, "", 0, 0, 10, 10

[menu 159]
popup "Runtime"
  item 32774, "Close"
  separator
  item 32775, "About", grayed
end
)";

// Parsed on the first call and kept for the life of the process, so the tests share one module. A
// failed parse is reported once, and the null pointer then stays cached. The lambda returns a
// value, so it has to use EXPECT_TRUE: the ASSERT macros work only in functions that return void.
ResourceModulePtr resources() {
  static ResourceModulePtr m = [] {
    ResourceError error;
    auto module = ResourceModule::parse(kResources, "Test.res.txt", &error);
    EXPECT_TRUE(module) << error.text();
    return module;
  }();
  return m;
}

// Each test starts with no hook, no rules and an empty log.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDialogResponder(nullptr);
    setResponseRules({});
    clearDialogLog();
  }
  // Responders set by a test may capture its locals by reference, so they are dropped here before
  // another test can call them. The menu responder is cleared only here, which means SetUp relies
  // on the previous test having come through this method.
  void TearDown() override {
    setDialogResponder(nullptr);
    setResponseRules({});
    setMenuResponder(nullptr);
  }
  Parent parent_;
};

// What the keypad dialog read when OK was pressed.
struct Keypad {
  std::u16string name, password, choice;
  // Stays 0 unless an accepted OK copies the check state of control 1009.
  uint32_t caps = 0;
  // Makes OK with an empty name show a message box and leave the dialog open.
  bool refuseEmpty = false;
  // Counts every OK command, refused ones included, so 0 proves that a dialog ended without going
  // through OK.
  int okCount = 0;
  std::function<void(WindowId)> onStart;  // runs once the dialog's loop runs
};

// Used as a timer id, not as a message: it comes back in the wParam of kMsgTimer.
constexpr uint32_t kStart = kMsgUser + 77;

// The returned procedure keeps the bare pointer, so the Keypad must outlive the dialog. Only OK is
// handled among the commands. Cancel returns 0, and the tests that expect kIdCancel rely on the
// dialog's own handling to end it.
DialogProc keypadProc(Keypad* k) {
  return [k](WindowId d, uint32_t m, WParam wp, LParam) -> LResult {
    switch (m) {
      case kMsgInitDialog:
        // The template gives the list no entries, so they are added during initialisation, in time
        // for an answer that selects one by its text, such as "Beta".
        sendDlgItemMessage(d, 234, kComboMsgAddString, 0, reinterpret_cast<LParam>(u"Alpha"));
        sendDlgItemMessage(d, 234, kComboMsgAddString, 0, reinterpret_cast<LParam>(u"Beta"));
        // A timer set during initialisation fires only when messages are being dispatched, so
        // onStart finds the dialog running. It keeps firing, so a callback must kill it or
        // remember how far it has got.
        if (k->onStart) setTimer(d, kStart, 1);
        return 1;
      case kMsgTimer:
        if (wp == kStart && k->onStart) k->onStart(d);
        return 1;
      case kMsgCommand:
        if (commandId(wp) == kIdOk) {
          ++k->okCount;
          k->name = getDlgItemText(d, 1008);
          if (k->refuseEmpty && k->name.empty()) {
            // Runs a second box inside the handling of OK, so that box is answered and logged
            // before the dialog itself is.
            messageBox(d, u"A name is needed.", u"Entry", kMessageBoxOk | kMessageBoxIconExclamation);
            return 1;  // stays open
          }
          k->password = getDlgItemText(d, 203);
          k->caps = isDlgButtonChecked(d, 1009);
          // Negative when nothing is selected; choice then stays empty.
          const LResult sel = sendDlgItemMessage(d, 234, kComboMsgGetCurSel);
          if (sel >= 0) {
            // The message carries no buffer size, so the buffer must hold the longest entry added
            // above: five characters and the terminator fit easily in 32.
            char16_t buffer[32] = {};
            sendDlgItemMessage(d, 234, kComboMsgGetLBText, static_cast<WParam>(sel),
                               reinterpret_cast<LParam>(buffer));
            k->choice = buffer;
          }
          // Comes last, once every control has been read.
          endDialog(d, kIdOk);
          return 1;
        }
        return 0;
      default:
        return 0;
    }
  };
}

// Follows one answer all the way: the responder names values by control id, they are put into the
// controls, OK is pressed, and keypadProc reads them back as if they had been typed.
TEST_F(DialogTest, ResponderFillsFieldsAndPressesTheButton) {
  std::vector<DialogQuery> asked;
  setDialogResponder([&](const DialogQuery& q) -> std::optional<DialogAnswer> {
    asked.push_back(q);
    DialogAnswer a;
    a.button = kIdOk;
    // Every value is text, whatever the control: "checked" ticks the check box and "Beta" selects
    // the list entry with that text.
    a.fields = {{1008, u"hello"}, {203, u"secret"}, {1009, u"checked"}, {234, u"Beta"}};
    return a;
  });
  Keypad k;
  const intptr_t result = dialogBox(resources().get(), 290, parent_.window(), keypadProc(&k));
  EXPECT_EQ(result, kIdOk) << lastDialogError();
  EXPECT_EQ(k.name, u"hello");
  EXPECT_EQ(k.password, u"secret");
  EXPECT_EQ(k.caps, kButtonChecked);
  EXPECT_EQ(k.choice, u"Beta");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, DialogKind::kDialog);
  EXPECT_EQ(asked[0].caption, u"Keyboard");
  EXPECT_EQ(asked[0].templateId, ResourceId(290));

  const std::vector<DialogLogEntry> log = dialogLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].caption, u"Keyboard");
  // A dialog has no message text, so the log holds its template id in the form that a rule such as
  // dialog #290 also uses.
  EXPECT_EQ(log[0].text, u"#290");
  EXPECT_EQ(log[0].buttons, u"OK, Cancel");
  EXPECT_EQ(log[0].answer, kIdOk);
  EXPECT_EQ(log[0].how, u"responder");
  EXPECT_NE(log[0].fields.find(u"1008=hello"), std::u16string::npos) << toUtf8(log[0].fields);
  // Control 203 has the password style in the template, so its value is masked, while 1008 is
  // logged as it is.
  EXPECT_NE(log[0].fields.find(u"203=***"), std::u16string::npos) << toUtf8(log[0].fields);
  EXPECT_EQ(toUtf8(log[0].fields).find("secret"), std::string::npos) << "a password is never logged";
  EXPECT_EQ(formatLogEntry(log[0]).find("secret"), std::string::npos);
  // What the dialog showed in its static texts, as the responder found it.
  EXPECT_EQ(log[0].shown, u"-1=Name:");
  EXPECT_NE(formatLogEntry(log[0]).find("\tshown=-1=Name:"), std::string::npos) << formatLogEntry(log[0]);
  // The owner is usable again afterwards.
  EXPECT_TRUE(isWindowEnabled(parent_.window()));
  EXPECT_EQ(childrenOf(parent_.window()).size(), 0u);
}

// The responder presses OK without filling any field, so keypadProc finds an empty name, shows its
// box and returns without calling endDialog. The dialog is still open after its answer, so it is
// cancelled rather than left waiting for input that will not come.
TEST_F(DialogTest, RefusedAnswerCancelsInsteadOfHanging) {
  setDialogResponder([](const DialogQuery& q) -> std::optional<DialogAnswer> {
    if (q.kind == DialogKind::kMessageBox) return std::nullopt;  // left to the default
    DialogAnswer a;
    a.button = kIdOk;
    return a;
  });
  Keypad k;
  k.refuseEmpty = true;
  EXPECT_EQ(dialogBox(resources().get(), 290, parent_.window(), keypadProc(&k)), kIdCancel);
  // The button is pressed once and not tried again.
  EXPECT_EQ(k.okCount, 1);
  const std::vector<DialogLogEntry> log = dialogLog();
  // The inner message box finishes first and is therefore entry 0; the dialog that raised it is
  // entry 1.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, DialogKind::kMessageBox);
  EXPECT_EQ(log[0].text, u"A name is needed.");
  EXPECT_EQ(log[0].how, u"default (no display)");
  EXPECT_EQ(log[1].kind, DialogKind::kDialog);
  EXPECT_EQ(log[1].answer, kIdCancel);
  EXPECT_NE(log[1].how.find(u"did not close"), std::u16string::npos) << toUtf8(log[1].how);
}

TEST_F(DialogTest, WithoutDisplayOrResponderADialogIsCancelled) {
  Keypad k;
  EXPECT_EQ(dialogBox(resources().get(), 290, parent_.window(), keypadProc(&k)), kIdCancel);
  EXPECT_EQ(k.okCount, 0);
  ASSERT_EQ(dialogLog().size(), 1u);
  EXPECT_EQ(dialogLog()[0].how, u"cancelled (no display)");
}

TEST_F(DialogTest, OperatorInputDrivesAModalDialog) {
  setDialogResponder([](const DialogQuery&) -> std::optional<DialogAnswer> {
    DialogAnswer a;
    // Asks for the dialog to be shown and run with real input instead of being answered at once.
    a.show = true;
    return a;
  });
  // Typing into the first field, Tab to the password, Enter presses the default button. Keys go to
  // the control that has the focus when they are typed, so each stage waits for the one before.
  Keypad k;
  std::u16string firstFocusClass;
  // waits limits stage 1 to about 1000 timer ticks. If focus never reaches control 203, the
  // remaining keys are sent anyway, so the checks below can fail instead of the timer polling for
  // ever.
  int firstFocusId = 0, stage = 0, waits = 0;
  k.onStart = [&](WindowId d) {
    if (stage == 0) {
      firstFocusClass = windowClassName(focusWindow());
      firstFocusId = getDlgCtrlId(focusWindow());
      EXPECT_FALSE(isWindowEnabled(parent_.window())) << "the owner is disabled while the dialog runs";
      // Each key goes down and up, with no Shift, which is why the field is expected to read "hi"
      // and not "HI".
      for (int vk : {int('H'), int('I'), kKeyTab}) injectKey(vk, true), injectKey(vk, false);
      stage = 1;
    } else if (stage == 1 && (getDlgCtrlId(focusWindow()) == 203 || ++waits > 1000)) {
      for (int vk : {int('P'), int('W'), kKeyReturn}) injectKey(vk, true), injectKey(vk, false);
      stage = 2;
    }
  };
  EXPECT_EQ(dialogBox(resources().get(), 290, parent_.window(), keypadProc(&k)), kIdOk);
  EXPECT_EQ(firstFocusClass, kEditClass);
  EXPECT_EQ(firstFocusId, 1008);
  EXPECT_EQ(k.name, u"hi");
  EXPECT_EQ(k.password, u"pw");
  ASSERT_EQ(dialogLog().size(), 1u);
  EXPECT_EQ(dialogLog()[0].how, u"operator");
  EXPECT_TRUE(isWindowEnabled(parent_.window()));

  // Escape cancels; so does a tap on Cancel.
  Keypad esc;
  esc.onStart = [](WindowId d) {
    // Killed first, so that a later tick cannot send the input a second time.
    killTimer(d, kStart);
    injectKey(kKeyEscape, true), injectKey(kKeyEscape, false);
  };
  EXPECT_EQ(dialogBox(resources().get(), 290, parent_.window(), keypadProc(&esc)), kIdCancel);
  Keypad tapped;
  tapped.onStart = [](WindowId d) {
    killTimer(d, kStart);
    // Injected taps use screen coordinates, so the button's window rectangle serves directly;
    // press and release are at the same point inside it.
    const Rect r = windowRect(getDlgItem(d, kIdCancel));
    injectMouse(MouseAction::kLeftDown, Point{r.left + 10, r.top + 10});
    injectMouse(MouseAction::kLeftUp, Point{r.left + 10, r.top + 10});
  };
  EXPECT_EQ(dialogBox(resources().get(), 290, parent_.window(), keypadProc(&tapped)), kIdCancel);
  EXPECT_EQ(tapped.okCount, 0);
  // And the close box of the caption.
  Keypad closed;
  closed.onStart = [](WindowId d) {
    killTimer(d, kStart);
    const Rect r = windowRect(d);
    const int h = dialogCaptionHeight(d);
    // Aims at the middle of a square box at the right end of the caption, allowing 1 for the
    // frame. With a caption height of 24 the tap lands 13 pixels in from the right edge and 13
    // down from the top.
    injectMouse(MouseAction::kLeftDown, Point{r.right - h / 2 - 1, r.top + h / 2 + 1});
    injectMouse(MouseAction::kLeftUp, Point{r.right - h / 2 - 1, r.top + h / 2 + 1});
  };
  EXPECT_EQ(dialogBox(resources().get(), 290, parent_.window(), keypadProc(&closed)), kIdCancel);
}

TEST_F(DialogTest, ItemHelpersAndTheDefaultButton) {
  Keypad k;
  // A modeless dialog returns at once and has no loop of its own, so the test pumps messages
  // itself and destroys the window when done.
  const WindowId d = createDialog(resources().get(), 290, parent_.window(), keypadProc(&k));
  ASSERT_NE(d, kNoWindow) << lastDialogError();
  pump();
  // Controls sit below the caption strip.
  const int caption = dialogCaptionHeight(d);
  EXPECT_GT(caption, 10);
  const Rect edit = windowRect(getDlgItem(d, 1008));
  // The template puts control 1008 at y = 8. Taking off the 1 pixel frame leaves those 8 plus the
  // height of the caption.
  EXPECT_EQ(edit.top - windowRect(d).top - 1, 8 + caption);
  EXPECT_EQ(getDlgCtrlId(getDlgItem(d, 1008)), 1008);

  EXPECT_TRUE(setDlgItemInt(d, 1008, -42));
  EXPECT_EQ(getDlgItemText(d, 1008), u"-42");
  bool ok = false;
  EXPECT_EQ(getDlgItemInt(d, 1008, &ok), -42);
  EXPECT_TRUE(ok);
  setDlgItemText(d, 1008, u" 17 ");
  EXPECT_EQ(getDlgItemInt(d, 1008, &ok), 17);
  // Spaces around a number are accepted, but a stray character spoils the whole value. The result
  // is then 0, so only ok tells it from a real zero.
  setDlgItemText(d, 1008, u"12x");
  EXPECT_EQ(getDlgItemInt(d, 1008, &ok), 0);
  EXPECT_FALSE(ok);
  setDlgItemText(d, 1008, u"-1");
  getDlgItemInt(d, 1008, &ok, false);
  EXPECT_FALSE(ok) << "no sign when unsigned";
  EXPECT_FALSE(setDlgItemText(d, 999, u"x"));

  EXPECT_TRUE(checkDlgButton(d, 1009, kButtonChecked));
  EXPECT_EQ(isDlgButtonChecked(d, 1009), kButtonChecked);

  // The default button follows DM_SETDEFID; Enter presses it.
  EXPECT_EQ(sendMessage(d, kDialogMsgGetDefId), kIdOk | (kDialogHasDefId << 16));
  int pressed = 0;
  WindowId cancel = getDlgItem(d, kIdCancel);
  // Moving the default also swaps the button styles: Cancel becomes the default push button and OK
  // an ordinary one.
  sendMessage(d, kDialogMsgSetDefId, kIdCancel);
  EXPECT_EQ(windowLong(cancel, kWindowLongStyle) & kButtonStyleTypeMask, kButtonStyleDefPushButton);
  EXPECT_EQ(windowLong(getDlgItem(d, kIdOk), kWindowLongStyle) & kButtonStyleTypeMask,
            kButtonStylePushButton);
  // Focus is put in an edit field so that Enter has to go to the default button, not to a button
  // that happens to have the focus.
  setFocus(getDlgItem(d, 1008));
  Message m;
  m.window = getDlgItem(d, 1008);
  m.message = kMsgKeyDown;
  m.wParam = kKeyReturn;
  EXPECT_TRUE(isDialogMessage(d, m));
  pump();
  (void)pressed;
  EXPECT_FALSE(isWindowVisible(d)) << "Cancel ended (hid) the modeless dialog";
  EXPECT_EQ(k.okCount, 0);
  // Ending a modeless dialog only hides it, as checked above, so the window still has to be
  // destroyed.
  destroyWindow(d);

  // Faults name what is missing.
  EXPECT_EQ(dialogBox(resources().get(), 999, parent_.window(), keypadProc(&k)), -1);
  EXPECT_NE(lastDialogError().find("Test.res.txt: dialog 999 not found"), std::string::npos)
      << lastDialogError();
  // One control of an unknown class makes the whole dialog fail.
  EXPECT_EQ(dialogBox(resources().get(), 291, parent_.window(), keypadProc(&k)), -1);
  EXPECT_NE(lastDialogError().find("class NoSuchClass"), std::string::npos) << lastDialogError();
  // A failed start must not leave the owner disabled.
  EXPECT_TRUE(isWindowEnabled(parent_.window()));
}

// The tab stops of template 290 run 1008, 203, 1009, 234, OK, Cancel. With 203 disabled and 1009
// hidden, the step from 1008 goes straight to 234, and the backward step returns the same way.
// After Cancel the search wraps round, passing the label, which is not a tab stop.
TEST_F(DialogTest, TabOrderSkipsDisabledAndHiddenControls) {
  Keypad k;
  const WindowId d = createDialog(resources().get(), 290, parent_.window(), keypadProc(&k));
  ASSERT_NE(d, kNoWindow);
  enableWindow(getDlgItem(d, 203), false);
  showWindow(getDlgItem(d, 1009), kShowHide);
  EXPECT_EQ(nextDlgTabItem(d, getDlgItem(d, 1008)), getDlgItem(d, 234));
  EXPECT_EQ(nextDlgTabItem(d, getDlgItem(d, 234), true), getDlgItem(d, 1008));
  EXPECT_EQ(nextDlgTabItem(d, getDlgItem(d, kIdCancel)), getDlgItem(d, 1008)) << "wraps around";
  destroyWindow(d);
}

// ---------------------------------------------------------------------------
// Message boxes.

TEST_F(DialogTest, MessageBoxWithoutDisplayAnswersItsDefaultButton) {
  struct Case {
    uint32_t type;
    int answer;
    const char16_t* buttons;
  };
  // The default flag counts positions, not ids: the second button is Cancel in an OK and Cancel
  // box but No in a Yes and No box. With no flag the first button is the default.
  const Case cases[] = {
      {kMessageBoxOk | kMessageBoxIconHand, kIdOk, u"OK"},
      {kMessageBoxOkCancel | kMessageBoxDefButton2, kIdCancel, u"OK, Cancel"},
      {kMessageBoxYesNo | kMessageBoxIconExclamation | kMessageBoxDefButton2, kIdNo, u"Yes, No"},
      {kMessageBoxYesNoCancel | kMessageBoxDefButton3, kIdCancel, u"Yes, No, Cancel"},
      {kMessageBoxAbortRetryIgnore, kIdAbort, u"Abort, Retry, Ignore"},
      {kMessageBoxRetryCancel | kMessageBoxDefButton3, kIdRetry, u"Retry, Cancel"},  // no third: the first
      {0x0C, kIdOk, u"OK"},  // an unknown button set is OK
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that entry 0 belongs to the box just shown.
    clearDialogLog();
    EXPECT_EQ(messageBox(parent_.window(), u"Resource 20 not found", u"Runtime Message", c.type), c.answer)
        << c.type;
    const std::vector<DialogLogEntry> log = dialogLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, DialogKind::kMessageBox);
    EXPECT_EQ(log[0].caption, u"Runtime Message");
    EXPECT_EQ(log[0].text, u"Resource 20 not found");
    EXPECT_EQ(log[0].buttons, c.buttons);
    EXPECT_EQ(log[0].answer, c.answer);
    EXPECT_EQ(log[0].how, u"default (no display)");
  }
  // The log still holds the last case of the loop, the unknown button set, hence the single OK
  // button. Fields are separated by tabs, and the answer is written as id and caption.
  EXPECT_EQ(formatLogEntry(dialogLog()[0]),
            "message\tcaption=Runtime Message\ttext=Resource 20 not found\tbuttons=OK\tanswer=1 "
            "(OK)\tby=default (no "
            "display)");
}

TEST_F(DialogTest, MessageBoxAnsweredByRules) {
  std::vector<ResponseRule> rules;
  std::string error;
  // The line starting with # is a comment and gives no rule, so three rules are left. The last one
  // also matches everything the other two do, so the order in the file matters: the earlier rules
  // have to win.
  ASSERT_TRUE(
      parseResponseRules("# exits are confirmed\n"
                         "message \"Are you sure*\" => yes\n"
                         "dialog \"*\" => ok ; 1008 = \"from rules\"\n"
                         "any \"*\" => cancel\n",
                         "rules.txt", &rules, &error))
      << error;
  ASSERT_EQ(rules.size(), 3u);
  setResponseRules(rules);
  // The default button here is No, so Yes can only have come from the first rule.
  EXPECT_EQ(
      messageBox(parent_.window(), u"Are you sure you want to terminate qzControl Runtime?", u"Confirm Exit",
                 kMessageBoxYesNo | kMessageBoxIconExclamation | kMessageBoxDefButton2),
      kIdYes);
  // The catch-all answers Cancel, which an OK box does not have: its default button then.
  EXPECT_EQ(messageBox(kNoWindow, u"MEMORY IS LOW", u"qzControl Runtime", kMessageBoxOk | kMessageBoxTopmost),
            kIdOk);
  Keypad k;
  // The second rule both fills control 1008 and presses OK, without any responder callback being
  // set.
  EXPECT_EQ(dialogBox(resources().get(), 290, parent_.window(), keypadProc(&k)), kIdOk);
  EXPECT_EQ(k.name, u"from rules");
  const std::vector<DialogLogEntry> log = dialogLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].answer, kIdYes);
  EXPECT_EQ(log[0].how, u"responder");
  EXPECT_NE(log[1].how.find(u"does not have"), std::u16string::npos) << toUtf8(log[1].how);
}

TEST_F(DialogTest, OperatorTapsAMessageBoxButton) {
  setDialogResponder([](const DialogQuery&) -> std::optional<DialogAnswer> {
    DialogAnswer a;
    a.show = true;
    return a;
  });
  // A timer of this thread taps "No" once the box is up.
  static WindowId box;
  static ColorRef iconPixel;
  // Reset by hand because a static would keep its value if the test ran again in the same process.
  box = kNoWindow;
  // messageBox does not return until it is answered, so the tap has to come from a timer that
  // fires inside the box's own message loop.
  const uintptr_t timer = setTimer(kNoWindow, 0, 10, [](WindowId, uint32_t, uintptr_t, uint32_t) {
    for (WindowId w : topLevelWindows()) {
      // The timer repeats; once box is set, later ticks do nothing.
      if (windowClassName(w) != kDialogClass || box != kNoWindow) continue;
      box = w;
      const WindowId icon = getDlgItem(w, 20);
      const Rect ir = windowRect(icon);
      // The pixel is read while the box is up, since the window is gone by the time messageBox
      // returns.
      iconPixel = screenPixel(ir.left + 4, ir.top + 16);
      const Rect r = windowRect(getDlgItem(w, kIdNo));
      injectMouse(MouseAction::kLeftDown, Point{r.left + 5, r.top + 5});
      injectMouse(MouseAction::kLeftUp, Point{r.left + 5, r.top + 5});
    }
  });
  ASSERT_NE(timer, 0u);
  const int answer = messageBox(parent_.window(), u"Stop the controller?", u"Confirm",
                                kMessageBoxYesNo | kMessageBoxIconHand);
  killTimer(kNoWindow, timer);
  // No is not the default of this box, so the answer shows that the tap arrived.
  EXPECT_EQ(answer, kIdNo);
  EXPECT_NE(box, kNoWindow);
  EXPECT_FALSE(isWindow(box));
  EXPECT_EQ(iconPixel, rgb(208, 0, 0)) << "the stop icon was drawn";
  ASSERT_EQ(dialogLog().size(), 1u);
  EXPECT_EQ(dialogLog()[0].how, u"operator");
  EXPECT_EQ(dialogLog()[0].answer, kIdNo);
}

TEST(ResponseRules, FaultsNameTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"message \"x\" => yes\nwindow \"y\" => ok\n", "rules:2: expected message, dialog or any"},
      {"message => yes\n", "rules:1: expected a quoted pattern"},
      {"message \"x\" yes\n", "rules:1: expected \"=>\" after the pattern"},
      {"dialog \"a\" ok\n", "rules:1: expected \"=>\""},
      {"dialog \"a\" => maybe\n", "rules:1: unknown answer \"maybe\""},
      {"dialog \"a\" => ok 1008 = \"x\"\n", "rules:1: expected ';'"},
      {"dialog \"a\" => ok; abc = \"x\"\n", "rules:1: expected a control id"},
      {"dialog \"a\" => ok; 1008 \"x\"\n", "rules:1: expected '=' after control 1008"},
      {"dialog \"a\" => ok; 1008 = perhaps\n", "rules:1: control 1008: expected a quoted text"},
      {"\n\nmessage \"unclosed => yes\n", "rules:3: expected a quoted pattern"},
  };
  for (const auto& [text, message] : cases) {
    std::vector<ResponseRule> rules;
    std::string error;
    EXPECT_FALSE(parseResponseRules(text, "rules", &rules, &error)) << text;
    // rfind with position 0 tests for a prefix, so the wording after the listed part may change
    // freely.
    EXPECT_EQ(error.rfind(message, 0), 0u) << text << " -> " << error;
  }
  std::vector<ResponseRule> rules;
  std::string error;
  // A template id is written without quotes, and its pattern keeps the # sign. An answer may be a
  // plain button id, or show, which sets the show flag.
  ASSERT_TRUE(parseResponseRules("dialog #290 => 1003\nmessage \"*\" => show\n", "rules", &rules, &error))
      << error;
  EXPECT_EQ(rules[0].pattern, u"#290");
  EXPECT_EQ(rules[0].answer.button, 1003);
  EXPECT_TRUE(rules[1].answer.show);
}

TEST(ResponseRules, PatternsMatchWithoutRegardToCase) {
  // A pattern must cover the whole text: "#290" does not match "#2900", and "a*b*c" fails on
  // "axxbyy" because nothing supplies the final c. A star may stand for nothing, but a question
  // mark needs exactly one character, so "?AT" rejects "at".
  const std::tuple<const char16_t*, const char16_t*, bool> cases[] = {
      {u"*", u"", true},
      {u"Are you sure*", u"are YOU sure you want?", true},
      {u"*memory*", u"MEMORY IS LOW", true},
      {u"?AT", u"cat", true},
      {u"?AT", u"at", false},
      {u"a*b*c", u"axxbyyc", true},
      {u"a*b*c", u"axxbyy", false},
      {u"#290", u"#2900", false},
  };
  for (const auto& [pattern, text, expected] : cases)
    EXPECT_EQ(matchesPattern(pattern, text), expected) << toUtf8(pattern) << " ~ " << toUtf8(text);
}

// Runs in a child process, whose exit code is the button returned here; the parent compares it
// with kIdYes or kIdNo.
QZ_CHILD_ROLE(confirm_exit) {
  return messageBox(kNoWindow, u"Are you sure you want to terminate qzControl Runtime?", u"Confirm Exit",
                    kMessageBoxYesNo | kMessageBoxIconExclamation | kMessageBoxDefButton2);
}

TEST(ResponseRules, EnvironmentFileAnswersAnotherProgram) {
  qztest::TempPanel panel;
  const auto rules = panel.root() / "responses.txt";
  const auto log = panel.root() / "dialogs.log";
  // The temporary stream closes at the end of this statement, so the rules are on disk before the
  // child starts.
  std::ofstream(rules) << "message \"Are you sure*\" => yes\n";
  setenv("QZ_DIALOG_RESPONSES", rules.c_str(), 1);
  setenv("QZ_DIALOG_LOG", log.c_str(), 1);
  qztest::Child child = qztest::spawnRole("confirm_exit");
  // The child already has its own copy of the environment. Removing the variables now keeps them
  // from the second child below and from later tests.
  unsetenv("QZ_DIALOG_RESPONSES");
  unsetenv("QZ_DIALOG_LOG");
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), kIdYes);
  // Read only after the child has ended, when its entry has been written.
  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("caption=Confirm Exit"), std::string::npos) << line;
  EXPECT_NE(line.find("buttons=Yes, No"), std::string::npos) << line;
  EXPECT_NE(line.find("answer=6 (Yes)"), std::string::npos) << line;
  EXPECT_NE(line.find("by=responder"), std::string::npos) << line;

  // Without rules the same box takes its default button (No).
  qztest::Child plain = qztest::spawnRole("confirm_exit");
  EXPECT_EQ(plain.wait(std::chrono::seconds(60)), kIdNo);
}

// ---------------------------------------------------------------------------
// Menus.

TEST_F(DialogTest, MenusGreyCheckAndTrack) {
  MenuPtr menu = loadMenu(resources().get(), 159);
  ASSERT_TRUE(menu);
  MenuPtr popup = subMenu(menu, 0);
  ASSERT_TRUE(popup);
  // The separator counts as an item.
  ASSERT_EQ(popup->items.size(), 3u);
  // The return value is the earlier state, 0 for enabled and 1 for greyed, so the same call gives
  // a different result the second time.
  EXPECT_EQ(enableMenuItem(*popup, 32774, false), 0);
  EXPECT_EQ(enableMenuItem(*popup, 32774, false), 1);
  EXPECT_EQ(checkMenuItem(*menu, 32775, true), 0) << "found through the pop-up";
  // Items are looked up by id, not by position. No item here has id 1, so the result is -1, which
  // cannot be mistaken for an earlier state.
  EXPECT_EQ(enableMenuItem(*popup, 1, true), -1);
  EXPECT_FALSE(loadMenu(resources().get(), 160));

  // Without a display the menu responder chooses; a greyed item cannot be chosen.
  std::vector<int> commands;
  parent_.hook = [&](uint32_t m, WParam wp, LParam) -> LResult {
    if (m == kMsgCommand) commands.push_back(commandId(wp));
    return 0;
  };
  setMenuResponder([](const Menu&) { return 32774; });
  // Item 32774 is still greyed from the calls above, so the responder's choice is turned down and
  // 0 comes back.
  EXPECT_EQ(trackPopupMenu(*popup, Point{10, 10}, parent_.window()), 0);
  enableMenuItem(*popup, 32774, true);
  EXPECT_EQ(trackPopupMenu(*popup, Point{10, 10}, parent_.window()), 32774);
  // Messages are pumped before the check, so that a queued command has reached the owner's hook.
  pump();
  EXPECT_EQ(commands, (std::vector<int>{32774}));
  EXPECT_EQ(trackPopupMenu(*popup, Point{10, 10}, parent_.window(), kTrackReturnCommand), 32774);
  // Pumped again so that a command sent by mistake would show up in the count.
  pump();
  EXPECT_EQ(commands.size(), 1u) << "returned, not sent";
}

}  // namespace
}  // namespace platform
