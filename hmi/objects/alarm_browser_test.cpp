// The alarm browser run modally over the text library's templates with the responder answering it, in
// front of a fake alarm display that fills the browser's real list, records what the browser asks of it and
// moves the list's selection with the keys of commands 6-11 as the display does.
#include "hmi/objects/alarm_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/string_table.h"
#include "hmi/dialogs/runtime_dialog_testing.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/list_windows_testing.h"
#include "platform/controls/controls.h"
#include "platform/controls/dialog.h"
#include "platform/resource/resource.h"

namespace hmi {
namespace {

using dialog_testing::RunDialog;

constexpr int kOk = platform::kIdOk;
constexpr int kCancel = platform::kIdCancel;
// The two groups that SetNavigation switches together; Navigation below reads them back.
constexpr int kFirstGroup[] = {kBrowserHome, kBrowserUp, kBrowserPageUp};
constexpr int kLastGroup[] = {kBrowserEnd, kBrowserDown, kBrowserPageDown};

// What the browser tells the display leaves a trace: DoCommand in commands, the other
// notifications as words in log, so tests can compare whole call sequences. Tests steer it through
// the public settings and permissions, which the browser reads through the getters, and through
// whileRunning. It must outlive the browser, which keeps a bare pointer to it; the tests therefore
// declare the display first.
class FakeDisplay : public IAlarmBrowserDisplay {
 public:
  // The default -1 means no row is selected in the display's own list. Columns keep their natural
  // order (order_[3] is 3) and all five permissions start granted, so a test only takes away what
  // it is about.
  explicit FakeDisplay(int rows, int selected = -1) : window_(200, 100), rows_(rows), selected_(selected) {
    for (int i = 0; i < kOwnerDrawListColumns; ++i) order_[size_t(i)] = i;
    permissions.fill(true);
  }

  platform::WindowId GetDisplayWindow() const override { return window_.window; }
  // The number is recorded before the hook runs, so commands shows a command even when the hook
  // detaches the browser in the middle of it. The hook is emptied as it is taken, so it runs for
  // one command only and cannot call itself through a nested command.
  void DoCommand(int n) override {
    commands.push_back(n);
    // What happens while the command runs (a keypad or the picker open).
    if (whileRunning) std::exchange(whileRunning, {})();
    static constexpr int kKeys[6] = {platform::kKeyHome,   platform::kKeyEnd,    platform::kKeyDown,
                                     platform::kKeyUp,     platform::kKeyPageUp, platform::kKeyPageDown};
    // The key table starts at command 6: Down is 8, so it takes kKeys[2]. sendMessage returns
    // after the list has handled the key, so the selection has moved by the time OnCommand reads
    // it.
    if (n >= kCommandHome && n <= kCommandPageDown && list_ != nullptr) {
      platform::sendMessage(list_->GetSafeHwnd(), platform::kMsgKeyDown, static_cast<platform::WParam>(kKeys[n - 6]), 1);
    }
  }
  // The range is tested before indexing, so numbers outside 0 to 4 are refused without reading
  // past the array.
  bool IsCommandEnabled(int n) const override { return n >= 0 && n < 5 && permissions[size_t(n)]; }
  const AlarmListSettings* GetListSettings() const override { return &settings; }
  const int32_t* GetColumnOrder() const override { return order_.data(); }
  int GetSelectedRow() const override { return selected_; }
  // Three different values, so that a mix-up of the outputs shows in the initialisation test.
  void GetWrapColumns(int32_t* wrap1, int32_t* wrap2, int32_t* hasWrap) const override {
    *wrap1 = 3;
    *wrap2 = -1;
    *hasWrap = 0;
  }
  void SetBrowserOpen(bool open) override {
    log.push_back(open ? "open" : "closed");
    browserOpen = open;
  }
  void SetBrowserList(COwnerDrawListCtrl* list) override {
    log.push_back(list != nullptr ? "list" : "no list");
    list_ = list;
  }
  // Writes into list_ without testing it, so SetBrowserList has to come first.
  void FillBrowserList() override {
    log.push_back("fill");
    for (int i = 0; i < rows_; ++i) {
      // Row 0 reads "alarm A" and row 4 "alarm E"; after 26 rows the letters start again.
      const std::u16string text = u"alarm " + std::u16string(1, char16_t(u'A' + i % 26));
      const char16_t* texts[kOwnerDrawListColumns] = {};
      // Every column shows the same text. The pointers reach into text, which lives until the end
      // of this pass of the loop.
      for (auto& t : texts) t = text.c_str();
      // The second argument falls by one with each row: 1000, 999, 998.
      list_->InsertRow(texts, 1000u - static_cast<uint32_t>(i), 0, order_.data(), 0, nullptr);
    }
  }
  // Only noted, as is the sync below: tests check that and when these are called, not what a
  // display does then.
  void RefillBrowserList() override { log.push_back("refill"); }
  void SyncBrowserSelection() override { log.push_back("sync"); }
  void OpenAlarmBrowser() override { log.push_back("open browser"); }

  AlarmListSettings settings;
  std::array<bool, 5> permissions{};
  std::vector<int> commands;
  std::vector<std::string> log;
  std::function<void()> whileRunning;
  bool browserOpen = false;
  // The list last handed over by SetBrowserList, so null again after a normal close.
  COwnerDrawListCtrl* list() const { return list_; }

 private:
  testing::TestTopWindow window_;
  int rows_;
  int selected_;
  std::array<int32_t, kOwnerDrawListColumns> order_{};
  COwnerDrawListCtrl* list_ = nullptr;
};

// A missing control counts as disabled, so a test that expects a button to be off would pass
// without it; the template test makes sure that the controls exist.
bool Enabled(platform::WindowId dialog, int id) {
  const platform::WindowId button = platform::getDlgItem(dialog, id);
  return button != platform::kNoWindow && platform::isWindowEnabled(button);
}

// "first/last": the navigation groups' states, e.g. "on/off".
std::string Navigation(platform::WindowId dialog) {
  // The three buttons of a group have to agree. If they differ the answer is "mixed", which no
  // test expects, so a half-switched group fails.
  const auto group = [&](const int (&ids)[3]) -> std::string {
    const bool a = Enabled(dialog, ids[0]), b = Enabled(dialog, ids[1]), c = Enabled(dialog, ids[2]);
    if (a != b || b != c) return "mixed";
    return a ? "on" : "off";
  };
  return group(kFirstGroup) + "/" + group(kLastGroup);
}

class AlarmBrowserTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without its texts.
  void SetUp() override { ASSERT_TRUE(CStringTable::Load()); }
};

// Styles 1 and 2 are the two sides of the switch to the large template. The control list holds the
// twelve buttons, the placeholder and control 1; both templates must have them all, because
// EnableButton passes over a missing control in silence.
TEST_F(AlarmBrowserTest, TemplatesHoldEveryControlTheBrowserUses) {
  EXPECT_EQ(CAlarmBrowserDialog::TemplateFor(0), kAlarmBrowserTemplate);
  EXPECT_EQ(CAlarmBrowserDialog::TemplateFor(1), kAlarmBrowserTemplate);
  EXPECT_EQ(CAlarmBrowserDialog::TemplateFor(2), kAlarmBrowserLargeTemplate);
  EXPECT_EQ(CAlarmBrowserDialog::TemplateFor(3), kAlarmBrowserLargeTemplate);
  const platform::ResourceModulePtr library = platform::loadResourceModule("Textpack_VEZEV");
  ASSERT_TRUE(library);
  for (const uint32_t id : {kAlarmBrowserTemplate, kAlarmBrowserLargeTemplate}) {
    SCOPED_TRACE(id);
    const platform::DialogTemplate* t = library->dialog(id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->caption, DialogLibraryText(kAlarmBrowserHelpId));
    for (const int control : {203, 210, 211, 213, 214, 215, 216, 218, 223, 224, 225, 226, 227, 1}) {
      int found = 0;
      // Counted and not merely found, so an id used twice in a template fails as well.
      for (const auto& item : t->items) found += item.id == control ? 1 : 0;
      EXPECT_EQ(found, 1) << "control " << control;
    }
  }
  // The captions the close box looks for.
  EXPECT_FALSE(DialogLibraryText(kTrendSettingsTitleText).empty());
  EXPECT_FALSE(DialogLibraryText(kPriorityFilterPromptText).empty());
}

// The display has row 2 of 4 selected, so the browser must open on row 2 and not on its fallback,
// row 0. The checks run inside the callback, while the dialog is open; the value the callback
// returns ends it.
TEST_F(AlarmBrowserTest, InitialisationFillsTheListAndTellsTheDisplay) {
  FakeDisplay display(4, 2);
  CGraphicFont font;
  display.settings.listFont = &font;
  CAlarmBrowserDialog browser(&display);
  EXPECT_EQ(browser.GetList(), nullptr);
  const intptr_t result = RunDialog(browser, [&](platform::WindowId dialog) {
    COwnerDrawListCtrl* list = browser.GetList();
    EXPECT_NE(list, nullptr);
    // The callback returns a value, so the fatal ASSERT macros, which return nothing, cannot be
    // used; the early return keeps the lines below from using a null list.
    if (list == nullptr) return kCancel;
    EXPECT_EQ(display.list(), list);
    EXPECT_EQ(platform::getDlgItem(dialog, kBrowserListControlId), list->GetSafeHwnd());
    EXPECT_EQ(list->IsInBrowser(), 1);
    EXPECT_EQ(list->GetSettings(), &display.settings);
    // Checked before the comparison, since two null handles would be equal as well.
    EXPECT_NE(list->rowFont, nullptr);
    EXPECT_EQ(list->rowFont, font.GetHandle());
    EXPECT_EQ(list->GetRowCount(), 4);
    EXPECT_EQ(list->GetFirstSelected(), 2);
    EXPECT_EQ(list->wrapColumn1, 3);
    EXPECT_EQ(list->wrapColumn2, -1);
    EXPECT_EQ(list->hasWrap, 0);
    // At (0, 0) of the dialog, the size of the placeholder.
    const platform::WindowId placeholder = platform::getDlgItem(dialog, kAlarmBrowserPlaceholder);
    // windowRect gives screen coordinates, so the dialog's client origin is converted before the
    // two are compared.
    const platform::Rect listRect = platform::windowRect(list->GetSafeHwnd());
    const platform::Point origin = platform::clientToScreen(dialog, platform::Point{0, 0});
    EXPECT_EQ(listRect.left, origin.x);
    EXPECT_EQ(listRect.top, origin.y);
    EXPECT_EQ(listRect.width(), platform::clientRect(placeholder).width());
    EXPECT_EQ(listRect.height(), platform::clientRect(placeholder).height());
    EXPECT_TRUE(display.browserOpen);
    // Listed among the open runtime dialogs under its title.
    EXPECT_EQ(platform::windowText(dialog), DialogLibraryText(kAlarmBrowserHelpId));
    bool listed = false;
    for (const platform::WindowId w : OpenDialogList()) listed = listed || w == dialog;
    EXPECT_TRUE(listed);
    return kCancel;
  });
  EXPECT_EQ(result, kCancel);
  // No command ran, so no refill stands between "closed" and "no list".
  EXPECT_EQ(display.log, (std::vector<std::string>{"open", "list", "fill", "closed", "no list"}));
  EXPECT_FALSE(display.browserOpen);
}

// The permissions stand in the order of AlarmDisplayPermission. The navigation results follow
// RefreshNavigationAndAck: with 5 rows, row 2 is neither 0 nor 4 and gives on/on, row 4 equals 5 -
// 1 and gives on/off, row 0 gives off/on. In the case with only ack all, the comment permission is
// granted, yet 216 stays off because the setting rules it out.
TEST_F(AlarmBrowserTest, ButtonStatesAfterInitialisation) {
  struct Case {
    const char* name;
    int rows;
    int selected;  // in the display's own list
    int32_t ackWithoutComment;
    std::array<bool, 5> permissions;
    std::string navigation;
    // 216 215 211 214 210 213
    std::array<bool, 6> commands;
  };
  constexpr std::array<bool, 5> all{true, true, true, true, true};
  const Case cases[] = {
      {"row 0 of one row: the last row", 1, 0, 0, all, "on/off", {true, false, false, true, true, true}},
      {"no selection in the display: row 0 of one row", 1, -1, 0, all, "on/off", {true, false, false, true, true, true}},
      {"row 0 of many", 5, 0, 0, all, "off/on", {true, false, false, true, true, true}},
      {"a middle row", 5, 2, 0, all, "on/on", {true, false, false, true, true, true}},
      {"the last of many", 5, 4, 0, all, "on/off", {true, false, false, true, true, true}},
      {"no comment permission", 5, 2, 0, {true, true, false, true, true}, "on/on",
       {false, false, false, true, true, true}},
      {"without comment allowed", 5, 2, 1, all, "on/on", {false, true, true, true, true, true}},
      {"without comment allowed, no ack permissions", 5, 2, 1, {false, false, true, true, true}, "on/on",
       {false, false, false, true, true, true}},
      {"without comment allowed, only ack all", 5, 2, 1, {true, false, true, true, true}, "on/on",
       {false, false, true, true, true, true}},
      {"no filter and no priority permission", 5, 2, 0, {true, true, true, false, false}, "on/on",
       {true, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisplay display(c.rows, c.selected);
    display.settings.ackWithoutComment = c.ackWithoutComment;
    display.permissions = c.permissions;
    CAlarmBrowserDialog browser(&display);
    RunDialog(browser, [&](platform::WindowId dialog) {
      EXPECT_EQ(Navigation(dialog), c.navigation);
      // Same order as Case::commands, since index i pairs an id with its expected state.
      const int ids[6] = {kBrowserAckWithComment, kBrowserAck, kBrowserAckAll, kBrowserFilter,
                          kBrowserPriorityFilter, kBrowserPrint};
      for (int i = 0; i < 6; ++i) EXPECT_EQ(Enabled(dialog, ids[i]), c.commands[size_t(i)]) << "button " << ids[i];
      // OK belongs to neither navigation group and has no permission, so it must stay on in every
      // case.
      EXPECT_TRUE(Enabled(dialog, kOk));
      return kOk;
    });
  }
}

// Each button is pressed in a fresh browser that is then closed, once by OK and once by Cancel,
// since both ways go through LeaveDisplay and must leave the same log. The fake changes nothing
// itself: whether a refill follows depends only on the changes flag of the button's table entry.
TEST_F(AlarmBrowserTest, TheTwelveButtonsRunTheirDisplayCommands) {
  struct Case {
    int button;
    int command;
    bool refills;  // a change: the display refills its list when the browser closes
  };
  const Case cases[] = {
      {kBrowserAckWithComment, 0, true}, {kBrowserAck, 1, true},        {kBrowserFilter, 2, true},
      {kBrowserPrint, 3, false},         {kBrowserAckAll, 4, true},     {kBrowserPriorityFilter, 5, true},
      {kBrowserHome, 6, false},          {kBrowserEnd, 7, false},       {kBrowserDown, 8, false},
      {kBrowserUp, 9, false},            {kBrowserPageUp, 10, false},   {kBrowserPageDown, 11, false},
  };
  for (const Case& c : cases) {
    for (const int close : {kOk, kCancel}) {
      SCOPED_TRACE(::testing::Message() << "button " << c.button << (close == kOk ? " then OK" : " then Cancel"));
      FakeDisplay display(3, 1);
      CAlarmBrowserDialog browser(&display);
      const intptr_t result = RunDialog(browser, [&](platform::WindowId dialog) {
        // The 0 is the notify code of a click; OnCommand ignores other codes. The message goes
        // straight to the dialog, so the command runs even if its button is disabled at the time.
        platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(c.button, 0),
                              platform::toLParam(platform::getDlgItem(dialog, c.button)));
        return close;
      });
      EXPECT_EQ(result, close);
      EXPECT_EQ(display.commands, (std::vector<int>{c.command}));
      EXPECT_EQ(browser.ChangesMade(), c.refills);
      // Builds the log in call order. Acknowledge gives open, list, fill, closed, refill, no list;
      // Page Up gives open, list, fill, sync, closed, no list.
      std::vector<std::string> expected{"open", "list", "fill"};
      if (c.command == kCommandPageUp || c.command == kCommandPageDown) expected.push_back("sync");
      expected.push_back("closed");
      if (c.refills) expected.push_back("refill");
      expected.push_back("no list");
      EXPECT_EQ(display.log, expected);
    }
  }
}

// One browser goes through all the steps, so each starts from the selection that the one before
// left. Traced through OnCommand: End leaves row 4 of 5 and sets on/off; Up then reaches row 3,
// and 3 != 0 gives on/on; Home sets off/on.
TEST_F(AlarmBrowserTest, NavigationButtonsFollowTheSelectionAfterEachCommand) {
  struct Step {
    int button;
    int selected;  // the list's selection afterwards
    // Null goes with a negative selected, where the step has no fixed result to compare.
    const char* navigation;
  };
  // Five rows, row 0 selected at first (Home group off, End group on).
  const std::vector<Step> steps = {
      {kBrowserDown, 1, "on/on"}, {kBrowserEnd, 4, "on/off"},  {kBrowserUp, 3, "on/on"},
      {kBrowserHome, 0, "off/on"}, {kBrowserDown, 1, "on/on"}, {kBrowserUp, 0, "off/on"},
      {kBrowserPageDown, -2, nullptr}, {kBrowserPageUp, 0, "off/on"},
  };
  FakeDisplay display(5, 0);
  CAlarmBrowserDialog browser(&display);
  RunDialog(browser, [&](platform::WindowId dialog) {
    EXPECT_EQ(Navigation(dialog), "off/on");
    for (const Step& step : steps) {
      SCOPED_TRACE(step.button);
      platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(step.button, 0), 0);
      const int selected = browser.GetList()->GetFirstSelected();
      // The -2 of the page-down step leads to the range check below, because how many rows a page
      // covers depends on the height of the list.
      if (step.selected >= 0) {
        EXPECT_EQ(selected, step.selected);
        EXPECT_EQ(Navigation(dialog), step.navigation);
      } else {
        // A page down: wherever the page ends, the End group is on unless the last row is selected.
        EXPECT_GT(selected, 0);
        EXPECT_EQ(Navigation(dialog), selected == 4 ? "on/off" : "on/on");
      }
    }
    return kOk;
  });
  // The navigation entries have changes set to false, so eight of these commands still leave the
  // flag unset.
  EXPECT_FALSE(browser.ChangesMade());
  // Only navigating: the display's list is not refilled.
  EXPECT_EQ(std::count(display.log.begin(), display.log.end(), "refill"), 0);
}

// Compares a real click with a SelectRow call, each with the setting on and off. The list reports
// the new row through OnBrowserSelectionMoved, which returns at once when openBrowserOnClick is 0:
// row 0 is then selected, but the buttons keep the on/on of row 2.
TEST_F(AlarmBrowserTest, AClickOnRowZeroOfALongerListTurnsTheHomeGroupOff) {
  for (const bool mouse : {true, false}) {
    for (const int32_t opensOnClick : {1, 0}) {
      SCOPED_TRACE(::testing::Message() << (mouse ? "a click" : "SelectRow") << ", opens on click " << opensOnClick);
      FakeDisplay display(5, 2);
      display.settings.openBrowserOnClick = opensOnClick;
      CAlarmBrowserDialog browser(&display);
      RunDialog(browser, [&](platform::WindowId dialog) {
        COwnerDrawListCtrl* list = browser.GetList();
        EXPECT_EQ(Navigation(dialog), "on/on");
        // Selecting the first row at initialisation may have set this already through the same
        // report, so it is cleared to show the effect of the step below alone.
        list->userClicked = 0;
        if (mouse) {
          // The left field tells the list view which rectangle is wanted; the reply overwrites the
          // structure with the bounds of row 0.
          platform::Rect row{platform::kListViewRectBounds, 0, 0, 0};
          platform::sendMessage(list->GetSafeHwnd(), platform::kListViewMsgGetItemRect, 0,
                                reinterpret_cast<platform::LParam>(&row));
          // A point inside the row: 5 pixels from its left edge and half way down, so a row from
          // 20 to 36 is hit at 28.
          const platform::LParam at = platform::packPoint(row.left + 5, (row.top + row.bottom) / 2);
          platform::sendMessage(list->GetSafeHwnd(), platform::kMsgLButtonDown, platform::kMouseLeft, at);
          platform::sendMessage(list->GetSafeHwnd(), platform::kMsgLButtonUp, 0, at);
          EXPECT_EQ(list->GetFirstSelected(), 0);
          // A click sets the mark with either setting. SelectRow below sets it only through the
          // report to the dialog, so there the value equals the setting.
          EXPECT_EQ(list->userClicked, 1);
        } else {
          list->SelectRow(0);
          EXPECT_EQ(list->userClicked, opensOnClick);
        }
        EXPECT_EQ(Navigation(dialog), opensOnClick ? "off/on" : "on/on");
        return kOk;
      });
    }
  }
}

// Checks two moments at which the permissions are asked again: after an acknowledge command and
// when a row is inserted. The setting decides which button and permission go together: 215 with
// ack selected, 216 with ack with comment.
TEST_F(AlarmBrowserTest, AcknowledgeButtonsFollowThePermissionsAfterAnAcknowledge) {
  for (const int32_t ackWithoutComment : {0, 1}) {
    SCOPED_TRACE(ackWithoutComment);
    FakeDisplay display(3, 1);
    display.settings.ackWithoutComment = ackWithoutComment;
    CAlarmBrowserDialog browser(&display);
    RunDialog(browser, [&](platform::WindowId dialog) {
      const int button = ackWithoutComment ? kBrowserAck : kBrowserAckWithComment;
      const int permission = ackWithoutComment ? kPermissionAckSelected : kPermissionAckWithComment;
      EXPECT_TRUE(Enabled(dialog, button));
      // The acknowledge took the permission away (the alarm is acknowledged, nothing left to acknowledge).
      display.permissions[size_t(permission)] = false;
      // SetAckButtons runs after DoCommand returns, so the withdrawn permission turns the button
      // off although the fake acknowledged nothing.
      platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(button, 0), 0);
      EXPECT_FALSE(Enabled(dialog, button));
      // A new row arrives in the browser's list: the buttons are asked again.
      display.permissions[size_t(permission)] = true;
      const char16_t* texts[kOwnerDrawListColumns] = {u"new", u"new", u"new", u"new", u"new", u"new",
                                                      u"new", u"new", u"new", u"new", u"new", u"new"};
      const int32_t* order = display.GetColumnOrder();
      // No command runs here, so the button can come on again only through the list's report to
      // the dialog, and those reports act only while openBrowserOnClick is not 0.
      EXPECT_GE(browser.GetList()->InsertRow(texts, 5000, 0, order, 1, nullptr), 0);
      EXPECT_TRUE(Enabled(dialog, button));
      return kOk;
    });
  }
}

// A runtime dialog titled with a text of the library, as the priority filter's keypad and the trend
// settings are; it records its closing in the display's log.
class TitledDialog : public CRuntimeDialog {
 public:
  // The title id is kept until there is a window to put the text on. The log is borrowed and must
  // outlive the dialog.
  TitledDialog(platform::WindowId owner, uint32_t titleText, std::vector<std::string>* log, std::string name)
      : CRuntimeDialog(owner, 270, kNoDialogTitle), titleText_(titleText), log_(log), name_(std::move(name)) {}

 protected:
  // The title is set before the base class initialises, so that code already finds it in place.
  bool OnInitDialog() override {
    platform::setWindowText(GetSafeHwnd(), DialogLibraryText(titleText_));
    return CRuntimeDialog::OnInitDialog();
  }
  void OnCancel() override {
    // Noted before the base class ends the dialog, so the log shows the order in which the
    // closings began.
    log_->push_back(name_ + " closed");
    CRuntimeDialog::OnCancel();
  }

 private:
  uint32_t titleText_;
  std::vector<std::string>* log_;
  std::string name_;
};

// All three dialogs belong to the display's window and not to the browser, so what picks them for
// closing is their caption. The third has another text as its title and must survive.
TEST_F(AlarmBrowserTest, TheCloseBoxClosesThePriorityKeypadAndTrendSettingsFirst) {
  FakeDisplay display(3, 0);
  CAlarmBrowserDialog browser(&display);
  TitledDialog keypad(display.GetDisplayWindow(), kPriorityFilterPromptText, &display.log, "keypad");
  TitledDialog trend(display.GetDisplayWindow(), kTrendSettingsTitleText, &display.log, "trend");
  TitledDialog other(display.GetDisplayWindow(), 6300, &display.log, "other");
  const intptr_t result = RunDialog(browser, [&](platform::WindowId dialog) {
    // Create returns while the dialog stays open, so all three stand beside the running browser.
    EXPECT_TRUE(keypad.Create());
    EXPECT_TRUE(trend.Create());
    EXPECT_TRUE(other.Create());
    size_t listed = 0;
    for (const platform::WindowId w : OpenDialogList()) listed += w == keypad.GetSafeHwnd() || w == trend.GetSafeHwnd();
    EXPECT_EQ(listed, 2u);
    // Drops the entries made while opening, so the log compared at the end holds just the closing.
    display.log.clear();
    // A press on the close box at the right end of the caption strip.
    const int strip = platform::dialogCaptionHeight(dialog);
    EXPECT_GT(strip, 8);
    // Aims at the middle of a square box at the right end: with a strip of 20 pixels the press
    // lands 10 from the right edge and 10 down.
    const int x = platform::clientRect(dialog).right - strip / 2;
    platform::sendMessage(dialog, platform::kMsgLButtonDown, platform::kMouseLeft, platform::packPoint(x, strip / 2));
    return 0;  // the close ended the browser already
  });
  EXPECT_EQ(result, kCancel);
  // The keypad goes first although OnMessage names the trend caption first, so the closing order
  // is not that of the caption list. The browser's own entries follow because OnCancel runs after
  // both are closed.
  EXPECT_EQ(display.log, (std::vector<std::string>{"keypad closed", "trend closed", "closed", "no list"}));
  for (const platform::WindowId w : OpenDialogList()) EXPECT_NE(w, keypad.GetSafeHwnd());
  EXPECT_TRUE(platform::isWindow(other.GetSafeHwnd()));
}

TEST_F(AlarmBrowserTest, PictureButtonsShowThePicturesOfTheirCaptionAndState) {
  // Row 0 of many: Home disabled (its X picture), End enabled (its U picture, its D picture pressed). The
  // pictures are 40 x 32, centred on the buttons: on a 44 x 36 button picture (x, y) is pixel (x + 2, y + 2).
  FakeDisplay display(5, 0);
  CAlarmBrowserDialog browser(&display);
  RunDialog(browser, [&](platform::WindowId dialog) {
    // Has a button draw into an off-screen canvas: the owner-draw request is filled in by hand and
    // sent to the button in its reflected form, as if the parent had handed it back. The style
    // check makes sure that the button really is owner-drawn.
    const auto draw = [&](int id, uint32_t state, testing::RecordingTarget& canvas) {
      const platform::WindowId button = platform::getDlgItem(dialog, id);
      EXPECT_EQ(platform::windowLong(button, platform::kWindowLongStyle) & platform::kButtonStyleTypeMask,
                static_cast<intptr_t>(platform::kButtonStyleOwnerDraw));
      platform::DrawItemInfo info;
      info.controlType = platform::kOwnerDrawButton;
      info.controlId = static_cast<uint32_t>(id);
      info.action = platform::kDrawEntire;
      // The disabled bit comes from the real window, so the picture follows the state that the
      // browser set and not one chosen by the test.
      info.state = state | (platform::isWindowEnabled(button) ? 0 : platform::kItemDisabled);
      info.window = button;
      info.dc = &canvas.Dc();
      info.rect = platform::Rect{0, 0, 44, 36};
      platform::sendMessage(button, platform::kMsgReflect + platform::kMsgDrawItem, info.controlId,
                            reinterpret_cast<platform::LParam>(&info));
    };
    const platform::ColorRef face = platform::rgb(0xD4, 0xD0, 0xC8);
    const platform::ColorRef grey = platform::rgb(0x80, 0x80, 0x80);
    const platform::ColorRef black = platform::rgb(0, 0, 0);
    const platform::ColorRef white = platform::rgb(255, 255, 255);
    const platform::ColorRef magenta = platform::rgb(255, 0, 255);
    testing::RecordingTarget home(44, 36), end(44, 36), endDown(44, 36);
    // Magenta is none of the colours expected in the picture, so what is no longer magenta
    // afterwards was painted by the button.
    end.Clear(magenta);
    draw(kBrowserHome, 0, home);
    draw(kBrowserEnd, 0, end);
    draw(kBrowserEnd, platform::kItemSelected, endDown);
    // Home: the bar at picture rows 7-8, the triangle from its tip at (20, 11); disabled: grey.
    EXPECT_EQ(home.Pixel(2 + 20, 2 + 7), grey);
    EXPECT_EQ(home.Pixel(2 + 20, 2 + 15), grey);
    EXPECT_EQ(home.Pixel(2 + 5, 2 + 15), face);
    // End: the triangle's widest row at picture row 12, the bar at rows 23-24; enabled: black; the picture
    // covers the button but a 2-pixel margin.
    EXPECT_EQ(end.Pixel(2 + 20, 2 + 13), black);
    EXPECT_EQ(end.Pixel(2 + 12, 2 + 24), black);
    EXPECT_EQ(end.Pixel(2 + 5, 2 + 15), face);
    // The margins are (44 - 40) / 2 = 2 and (36 - 32) / 2 = 2, so the painted area runs from (2,
    // 2) to (42, 34).
    EXPECT_EQ(end.InkBounds(magenta), (platform::Rect{2, 2, 42, 34}));
    // Pressed: dark top-left edge, the symbol one pixel right and down.
    EXPECT_EQ(end.Pixel(2, 2 + 10), white);
    EXPECT_EQ(endDown.Pixel(2, 2 + 10), grey);
    // The bar at rows 23-24 moves to 24-25 when pressed, so row 25 now has ink, while the point at
    // row 23 checked next shows the face colour.
    EXPECT_EQ(endDown.Pixel(2 + 12, 2 + 25), black);
    EXPECT_EQ(endDown.Pixel(2 + 10, 2 + 23), face);
    return kOk;
  });
}

// While a command runs (its keypad or picker open) a second is no command; a display that goes during a
// command detaches the browser: the browser's own dialogs end, the browser ends with Cancel without telling
// the display anything more, and its list (the display's rows) is gone.
TEST_F(AlarmBrowserTest, OneCommandAtATimeAndADetachedDisplayIsToldNothingMore) {
  FakeDisplay display(3, 0);
  CAlarmBrowserDialog browser(&display);
  std::vector<std::string> keypadLog;
  bool keypadListed = false;
  const intptr_t result = RunDialog(browser, [&](platform::WindowId dialog) {
    // Owned by the browser's window, unlike the dialogs of the close-box test, so DetachDisplay
    // ends it through EndDialogsOwnedBy and not by its caption.
    TitledDialog own(dialog, kPriorityFilterPromptText, &keypadLog, "keypad");
    // Runs inside DoCommand, with OnCommand still on the stack. The nested Home is refused because
    // commandRunning_ is set; then the keypad opens, and then the display leaves.
    display.whileRunning = [&] {
      platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(kBrowserHome, 0),
                            platform::toLParam(platform::getDlgItem(dialog, kBrowserHome)));
      EXPECT_TRUE(own.Create());
      for (const platform::WindowId w : OpenDialogList()) keypadListed = keypadListed || w == own.GetSafeHwnd();
      // Cleared just before the detach, so a later notification to the display would show up in an
      // empty log.
      display.log.clear();
      browser.DetachDisplay();
    };
    platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(kBrowserFilter, 0),
                          platform::toLParam(platform::getDlgItem(dialog, kBrowserFilter)));
    for (const platform::WindowId w : OpenDialogList()) EXPECT_NE(w, own.GetSafeHwnd()) << "the keypad is still listed";
    return 0;  // the detach ended the browser already
  });
  EXPECT_EQ(result, kCancel);
  // Home is missing because the nested click never reached DoCommand.
  EXPECT_EQ(display.commands, (std::vector<int>{kCommandFilterAndProperties}));
  EXPECT_TRUE(keypadListed);
  // Neither "closed" nor "no list" appears: display_ was null before the dialog ended, so
  // LeaveDisplay had no one to tell.
  EXPECT_EQ(display.log, std::vector<std::string>{});
  EXPECT_EQ(browser.GetList(), nullptr);
  // The filter entry has changes set to true, but OnCommand returns on the null display before it
  // sets the flag.
  EXPECT_FALSE(browser.ChangesMade());
}

}  // namespace
}  // namespace hmi
