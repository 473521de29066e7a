// The picker dialogs answered through the dialog responder: the term picker's 110 items and what OK, a
// double tap and the close button give; the point picker's first point selected, a double tap on a name and
// an empty database; the group picker over the generated groups with a language table (the translation
// shown, the group's own name returned, the groups of other panels listed, OK without a choice cancelling).
#include "hmi/alarms/picker_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/objects/translated_text.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/controls.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace picker_dialogs_test {

using namespace hmi;
using platform::LParam;
using platform::WindowId;
using platform::WParam;
namespace fs = std::filesystem;

// What a picker showed when it opened.
struct Shown {
  std::vector<std::u16string> items;
  int selected = -1;
};

// Combo and list boxes use different message numbers for the same questions, hence the flag. An
// item must fit the 128-character buffer with its terminator.
Shown Read(WindowId control, bool combo) {
  Shown shown;
  const auto count = platform::sendMessage(control, combo ? platform::kComboMsgGetCount : platform::kListBoxMsgGetCount);
  for (platform::LResult i = 0; i < count; ++i) {
    char16_t text[128] = {};
    platform::sendMessage(control, combo ? platform::kComboMsgGetLBText : platform::kListBoxMsgGetText, WParam(i),
                          reinterpret_cast<LParam>(text));
    shown.items.emplace_back(text);
  }
  shown.selected =
      int(platform::sendMessage(control, combo ? platform::kComboMsgGetCurSel : platform::kListBoxMsgGetCurSel));
  return shown;
}

// Sends the dialog the command message a control would send its parent. The call returns after the
// dialog has handled it, so a double tap may already have ended the dialog by then.
void Notify(WindowId dialog, int control, int code) {
  platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(control, code),
                        platform::toLParam(platform::getDlgItem(dialog, control)));
}

// Answers the dialog of `templateId` with `act` (the button to press then; 0 when the act ended it); every
// other dialog is cancelled.
class Responder {
 public:
  using Act = std::function<int(WindowId dialog)>;
  // The installed function captures this object's address, so the Responder must stay in place and
  // alive until DoModal returns. The tests declare it before the dialog in the same scope.
  Responder(uint32_t templateId, int control, bool combo, Act act) : act_(std::move(act)) {
    previous_ = platform::setDialogResponder([=, this](const platform::DialogQuery& query)
                                                 -> std::optional<platform::DialogAnswer> {
      platform::DialogAnswer answer;
      // Cancel is the default answer, so a dialog with another template ends instead of waiting
      // for input.
      answer.button = platform::kIdCancel;
      if (!(query.templateId.isNumber() && query.templateId.number() == templateId)) return answer;
      const WindowId dialog = entry_testing::FindDialog(control);
      // The contents are read before the act runs, because the act changes the selection. The
      // shown member therefore holds the state the dialog opened with.
      shown = Read(platform::getDlgItem(dialog, control), combo);
      answer.button = act_(dialog);
      return answer;
    });
  }
  // Puts back the responder that was installed before, so successive scopes in one test don't
  // affect each other.
  ~Responder() { platform::setDialogResponder(std::move(previous_)); }
  Shown shown;

 private:
  Act act_;
  platform::DialogResponder previous_;
};

class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    // Message boxes are answered with 1, so none waits for a user during a test.
    SetMessageBoxSuppression([]() -> int32_t { return 1; });
    ASSERT_TRUE(CStringTable::Load());
    platform::registerStandardControls();
  }
  void TearDown() override { CStringTable::Free(); }
};

// Selects item `text` of the combo (or list) box and returns the button to press.
int Choose(WindowId dialog, int control, bool combo, std::u16string_view text, int button) {
  // Both searches start at -1, which covers the whole list from its first item. The combo search
  // matches a prefix, so the text given must lead to the wanted item first; the list box search
  // needs the full text. A text that isn't found gives -1, and setting that clears the selection.
  // The button is passed through so that an act can end with this call.
  const WindowId box = platform::getDlgItem(dialog, control);
  const std::u16string t(text);
  const auto found = platform::sendMessage(box, combo ? platform::kComboMsgFindString : platform::kListBoxMsgFindStringExact,
                                           WParam(-1), reinterpret_cast<LParam>(t.c_str()));
  platform::sendMessage(box, combo ? platform::kComboMsgSetCurSel : platform::kListBoxMsgSetCurSel, WParam(found));
  return button;
}

TEST_F(PickerTest, TheTermPickerOffersSubFieldsOperatorsAndBitsAndGivesTheChosenTerm) {
  struct Case {
    const char16_t* choose;  // null: none chosen
    // The way the dialog is ended after the item has been selected.
    enum { kOk, kDoubleTap, kClose, kCancel } how;
    const char16_t* result;
    // The value DoModal must return.
    intptr_t ended;
  };
  const Case cases[] = {
      {u"AND", Case::kOk, u" AND", platform::kIdOk},
      {u":HiHiEnbl", Case::kOk, u":HiHiEnbl", platform::kIdOk},
      {u":31", Case::kOk, u":31", platform::kIdOk},
      {u"FRAC", Case::kDoubleTap, u" FRAC", platform::kIdOk},
      {u"+", Case::kClose, u" +", platform::kIdOk},
      {u"SQRT", Case::kCancel, u"untouched", platform::kIdCancel},
      {nullptr, Case::kOk, u"untouched", platform::kIdCancel},  // OK refused; the Cancel after it ends it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choose ? platform::toUtf8(c.choose) : "none");
    Responder responder(kTermPickerTemplate, kTermPickerCombo, true, [&](WindowId dialog) {
      const WindowId combo = platform::getDlgItem(dialog, kTermPickerCombo);
      if (c.choose == nullptr) {
        // The dialog opens with item 0 selected, so the selection has to be cleared before OK can
        // be refused. The click leaves the dialog open, and the Cancel returned afterwards ends
        // it; had OK been accepted, the term would no longer be "untouched".
        platform::sendMessage(combo, platform::kComboMsgSetCurSel, WParam(-1));
        Notify(dialog, platform::kIdOk, platform::kButtonNotifyClicked);
        return int(platform::kIdCancel);
      }
      Choose(dialog, kTermPickerCombo, true, c.choose, 0);
      // OK and Cancel are left to the responder as its answer. A double tap and the close message
      // end the dialog while they are being sent, so these return 0 for no further button.
      switch (c.how) {
        case Case::kOk:
          return int(platform::kIdOk);
        case Case::kDoubleTap:
          Notify(dialog, kTermPickerCombo, platform::kComboNotifyDoubleClick);
          return 0;
        case Case::kClose:
          platform::sendMessage(dialog, platform::kMsgClose);
          return 0;
        case Case::kCancel:
          return int(platform::kIdCancel);
      }
      return 0;
    });
    // A marker that isn't among the items, so a cancelled run shows whether the dialog wrote to
    // the string.
    std::u16string term = u"untouched";
    CExpressionBuilderDialog dialog(platform::kNoWindow, term);
    EXPECT_EQ(dialog.DoModal(), c.ended);
    EXPECT_EQ(term, c.result);
    // The size is asserted first because the checks below index up to 109. They test both ends of
    // each block: 0 and 44 for the suffixes, 45 and 77 for the operators, 78 and 109 for the bits.
    ASSERT_EQ(responder.shown.items.size(), 110u);
    EXPECT_EQ(responder.shown.selected, 0);
    EXPECT_EQ(responder.shown.items[0], u":LoLoLmt");
    EXPECT_EQ(responder.shown.items[44], u":RangeError");
    EXPECT_EQ(responder.shown.items[45], u"+");
    EXPECT_EQ(responder.shown.items[77], u"FRAC");
    EXPECT_EQ(responder.shown.items[78], u":00");
    EXPECT_EQ(responder.shown.items[109], u":31");
  }
}

TEST_F(PickerTest, ThePointPickerListsEveryPointSelectsTheFirstAndADoubleTapGivesABlankAndTheName) {
  CTagDatabase tags;
  for (const char16_t* name : {u"#Time", u"Level", u"Pump.Speed", u"Valve"}) tags.InsertTag(std::make_unique<CTag>(name));
  std::u16string point = u"untouched";
  {
    Responder responder(kPointPickerTemplate, kPointPickerList, false, [](WindowId dialog) {
      // Moves the selection from the first row to the third, so the result can't come from the row
      // selected on opening.
      Choose(dialog, kPointPickerList, false, u"Pump.Speed", 0);
      Notify(dialog, kPointPickerList, platform::kListBoxNotifyDoubleClick);
      return 0;
    });
    CPointListDialog dialog(platform::kNoWindow, &tags, point);
    EXPECT_EQ(dialog.DoModal(), platform::kIdOk);
    EXPECT_EQ(responder.shown.items, (std::vector<std::u16string>{u"#Time", u"Level", u"Pump.Speed", u"Valve"}));
    EXPECT_EQ(responder.shown.selected, 0);
  }
  EXPECT_EQ(point, u" Pump.Speed");
  {
    // OK is pressed without touching the list, so the row selected on opening is accepted and
    // gives " #Time".
    Responder responder(kPointPickerTemplate, kPointPickerList, false, [](WindowId) { return int(platform::kIdOk); });
    CPointListDialog dialog(platform::kNoWindow, &tags, point);
    EXPECT_EQ(dialog.DoModal(), platform::kIdOk);
  }
  EXPECT_EQ(point, u" #Time");
  // An empty database: nothing to choose, OK keeps the dialog open.
  CTagDatabase empty;
  // The string still holds " #Time" from the run before, so the marker is set again.
  point = u"untouched";
  {
    Responder responder(kPointPickerTemplate, kPointPickerList, false, [](WindowId dialog) {
      // OK is clicked while the dialog is open and must be refused; the Cancel returned next then
      // decides what DoModal gives.
      Notify(dialog, platform::kIdOk, platform::kButtonNotifyClicked);
      return int(platform::kIdCancel);
    });
    CPointListDialog dialog(platform::kNoWindow, &empty, point);
    EXPECT_EQ(dialog.DoModal(), platform::kIdCancel);
    EXPECT_TRUE(responder.shown.items.empty());
    EXPECT_EQ(responder.shown.selected, -1);
  }
  EXPECT_EQ(point, u"untouched");
}

// The generated sample groups (tools/projgen alarm-groups) and their language table: tanks is shown as
// Becken, Burner as Brenner.Halle.
class GroupPickerTest : public PickerTest {
 protected:
  // The files are copied into the temporary panel folder before the project folder is read and the
  // language and group files are loaded from it. Translation is switched on because the test
  // expects translated rows.
  void SetUp() override {
    PickerTest::SetUp();
    const fs::path samples = QZ_ALARM_GROUP_SAMPLES_DIR;
    const fs::path languages = panel_.root() / "Project" / "Languages";
    fs::create_directories(languages);
    fs::copy_file(samples / "project" / "Languages" / "GROUPS.LNG", languages / "GROUPS.LNG");
    fs::copy_file(samples / "txt" / "V303" / "AlmGroup.txt", panel_.root() / "AlmGroup.txt");
    ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
    SetTranslationDisabled(0);
    ASSERT_EQ(LoadLanguageFile(u"groups"), 1);
    ASSERT_TRUE(LoadAlarmGroupFile(u"\\AlmGroup.txt", groups_));
  }
  // Releases in the reverse order of SetUp: the language table, then the paths, then the base
  // fixture's string table.
  void TearDown() override {
    LoadLanguageFile(u"");
    FreePaths();
    PickerTest::TearDown();
  }
  qztest::TempPanel panel_;
  CGroupList groups_;
};

TEST_F(GroupPickerTest, TheListShowsTranslationsSelectsTheCurrentGroupAndReturnsTheGroupsOwnName) {
  // The group's own name goes in, although its row reads Becken.
  std::u16string name = u"tanks";
  {
    // The row is found by its translated text, as the operator would see it.
    Responder responder(kGroupPickerTemplate, kGroupPickerList, false,
                        [](WindowId dialog) { return Choose(dialog, kGroupPickerList, false, u"Brenner.Halle", platform::kIdOk); });
    CAlarmGroupPickerDialog dialog(platform::kNoWindow, groups_, name);
    EXPECT_EQ(dialog.DoModal(), platform::kIdOk);
    // Every group in list order, those of other panels too; the current one selected by its translation.
    EXPECT_EQ(responder.shown.items, (std::vector<std::u16string>{u"Boiler", u"Brenner.Halle", u"Line1.Pumps",
                                                                  u"RootAlarmGroup", u"Becken"}));
    // Row 4 is Becken, so the selection was found from the name "tanks".
    EXPECT_EQ(responder.shown.selected, 4);
  }
  // The chosen row read Brenner.Halle, yet the group's own name comes back.
  EXPECT_EQ(name, u"Burner");

  // OK without a choice and the close button cancel; the buffer keeps its name.
  for (bool close : {false, true}) {
    Responder responder(kGroupPickerTemplate, kGroupPickerList, false, [close](WindowId dialog) {
      // Clears the row selected on opening, which OK would otherwise accept. In the close run the
      // dialog ends during the send, so the act returns 0.
      platform::sendMessage(platform::getDlgItem(dialog, kGroupPickerList), platform::kListBoxMsgSetCurSel, WParam(-1));
      if (close) {
        platform::sendMessage(dialog, platform::kMsgClose);
        return 0;
      }
      return int(platform::kIdOk);
    });
    CAlarmGroupPickerDialog dialog(platform::kNoWindow, groups_, name);
    EXPECT_EQ(dialog.DoModal(), platform::kIdCancel);
    // Burner is left from the first dialog and goes into both runs, so it must come out of each
    // unchanged.
    EXPECT_EQ(name, u"Burner");
  }
}

}  // namespace picker_dialogs_test
