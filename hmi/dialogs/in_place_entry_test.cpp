// The in-place entry boxes on the text catalogue's template 294, driven headless: keys posted to the box's
// edit control run through the dialog manager as typed keys do; the entry error dialog is answered by the
// entry test driver.
#include "hmi/dialogs/in_place_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "platform/window/window.h"

namespace hmi {
namespace {

using entry_testing::Answer;
using entry_testing::EntryDialogDriver;
using platform::WindowId;

constexpr uint32_t kCheckMessage = 0x8001;  // a test's own message, handled after the keys before it

platform::LResult OwnerProc(WindowId w, uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  return platform::defWindowProc(w, message, wParam, lParam);
}

// Posts typed keys to the box's edit control (handled once the box runs its loop).
void PostKey(WindowId box, int key) {
  platform::postMessage(platform::getDlgItem(box, kInPlaceEditControl), platform::kMsgKeyDown,
                        static_cast<platform::WParam>(key), 1);
}

std::pair<uint32_t, uint32_t> Selection(WindowId box) {
  uint32_t start = 0;
  uint32_t end = 0;
  platform::sendDlgItemMessage(box, kInPlaceEditControl, platform::kEditMsgGetSel,
                               reinterpret_cast<platform::WParam>(&start), reinterpret_cast<platform::LParam>(&end));
  return {start, end};
}

// Answers the entry error dialog with OK, noting its error text's id, and lets `box` check itself once the
// refusal is done (typed keys come after posted messages: the check is posted only now).
void OnErrorThenCheck(EntryDialogDriver& driver, std::vector<int32_t>* errors, const CRuntimeDialogBase& box) {
  driver.On(kEntryErrorTemplate, kEntryErrorTextControl,
            [errors, &box](WindowId error) -> std::optional<platform::DialogAnswer> {
              const std::u16string text = platform::getDlgItemText(error, kEntryErrorTextControl);
              int32_t id = -1;
              for (int32_t candidate : {kEntryErrorEmpty, kEntryErrorCharacter, kEntryErrorOutsideLimits,
                                        kEntryErrorNotANumber, kEntryErrorDoubleRange, kEntryErrorTooLong}) {
                if (text == CStringTable::Get(static_cast<uint32_t>(candidate))) id = candidate;
              }
              errors->push_back(id);
              platform::postMessage(box.GetSafeHwnd(), kCheckMessage);
              return Answer(platform::kIdOk);
            });
}

// A run: what the box showed and how it ended, as the test's own message found it.
struct Seen {
  std::u16string text;
  std::pair<uint32_t, uint32_t> selection;
  bool editFocused = false;
  platform::Rect box;
  platform::Rect edit;
};

// A number box that, on the test's message, records its state and then types `then` and presses Tab.
class CheckedNumberEntry : public CInPlaceNumberEntry {
 public:
  using CInPlaceNumberEntry::CInPlaceNumberEntry;
  Seen seen;
  std::u16string then;
  int checks = 0;

 protected:
  bool OnMessage(uint32_t message, platform::WParam w, platform::LParam l, platform::LResult* r) override {
    if (message != kCheckMessage) return CInPlaceNumberEntry::OnMessage(message, w, l, r);
    const WindowId box = GetSafeHwnd();
    if (++checks > 1) {  // the corrected entry was refused too: give up
      PostKey(box, platform::kKeyEscape);
      return true;
    }
    seen.text = platform::getDlgItemText(box, kInPlaceEditControl);
    seen.selection = Selection(box);
    seen.editFocused = platform::focusWindow() == platform::getDlgItem(box, kInPlaceEditControl);
    platform::setDlgItemText(box, kInPlaceEditControl, then);
    PostKey(box, platform::kKeyTab);
    return true;
  }
};

class InPlaceEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CStringTable::Load());
    platform::WindowClass cls;
    cls.name = u"InPlaceOwner";
    cls.proc = &OwnerProc;
    if (!platform::isClassRegistered(cls.name)) {
      ASSERT_TRUE(platform::registerClass(cls));
    }
    platform::CreateParams params;
    params.className = cls.name;
    params.style = platform::kStylePopup;
    params.x = 0;
    params.y = 0;
    params.width = 400;
    params.height = 300;
    owner_ = platform::createWindow(params);
    ASSERT_NE(owner_, platform::kNoWindow);
  }
  void TearDown() override {
    platform::destroyWindow(owner_);
    CStringTable::Free();
  }
  // Answers the box: `act` types into it and says which keys end it; the box then runs its loop.
  void OnBox(EntryDialogDriver& driver, std::function<void(WindowId)> act, Seen* seen = nullptr) {
    driver.On(static_cast<int>(kInPlaceTemplate), kInPlaceEditControl,
              [act, seen](WindowId box) -> std::optional<platform::DialogAnswer> {
                if (seen) {
                  seen->text = platform::getDlgItemText(box, kInPlaceEditControl);
                  seen->selection = Selection(box);
                  seen->editFocused = platform::focusWindow() == platform::getDlgItem(box, kInPlaceEditControl);
                  seen->box = platform::windowRect(box);
                  seen->edit = platform::windowRect(platform::getDlgItem(box, kInPlaceEditControl));
                }
                act(box);
                platform::DialogAnswer answer;
                answer.show = true;
                return answer;
              });
  }
  WindowId owner_ = platform::kNoWindow;
};

TEST_F(InPlaceEntryTest, TextBoxAcceptsWithTabAndEnterAndEscapeStoresNothing) {
  struct Case {
    const char* name;
    int key;
    intptr_t result;
    int32_t terminating;
    std::u16string stored;
  };
  const Case cases[] = {
      {"Tab", platform::kKeyTab, platform::kIdOk, 9, u"Pump 7"},
      {"Enter", platform::kKeyReturn, platform::kIdOk, 13, u"Pump 7"},
      {"Escape", platform::kKeyEscape, platform::kIdCancel, -1, u"Tank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    char16_t buffer[9] = u"Tank";
    int32_t key = -1;
    Seen seen;
    OnBox(
        driver,
        [&](WindowId box) {
          platform::setDlgItemText(box, kInPlaceEditControl, u"Pump 7");
          PostKey(box, c.key);
        },
        &seen);
    CInPlaceTextEntry entry(owner_, buffer, 9, 100, 100, nullptr, &key);
    entry.SetSelectAll(1);
    EXPECT_EQ(entry.DoModal(), c.result);
    EXPECT_EQ(key, c.terminating);
    EXPECT_EQ(std::u16string(buffer), c.stored);
    // Opened by a touch: the current text, all of it selected, the focus in the edit control.
    EXPECT_EQ(seen.text, u"Tank");
    EXPECT_EQ(seen.selection, (std::pair<uint32_t, uint32_t>{0, 4}));
    EXPECT_TRUE(seen.editFocused);
    EXPECT_TRUE(driver.errors().empty());
  }
}

TEST_F(InPlaceEntryTest, TypedKeyStartsTheTextWithTheCaretBehindIt) {
  EntryDialogDriver driver;
  char16_t buffer[9] = u"Tank";
  int32_t key = -1;
  Seen seen;
  // The next key typed goes behind the first one instead of replacing it.
  OnBox(
      driver,
      [](WindowId box) {
        platform::postMessage(platform::getDlgItem(box, kInPlaceEditControl), platform::kMsgChar, u'2', 1);
        PostKey(box, platform::kKeyReturn);
      },
      &seen);
  CInPlaceTextEntry entry(owner_, buffer, 9, 100, 100, u"P", &key);
  entry.SetSelectAll(0);
  EXPECT_EQ(entry.DoModal(), platform::kIdOk);
  EXPECT_EQ(seen.text, u"P");
  EXPECT_EQ(std::u16string(buffer), u"P2");
  EXPECT_EQ(key, 13);
}

TEST_F(InPlaceEntryTest, TooLongTextIsRefusedAndTheBoxStaysOpenWithTheTextSelected) {
  EntryDialogDriver driver;
  char16_t buffer[5] = u"ab";
  int32_t key = -1;
  // 5 characters with the zero: "abcde" is one too many; then "abcd" is taken with Tab.
  driver.On(static_cast<int>(kInPlaceTemplate), kInPlaceEditControl,
            [](WindowId box) -> std::optional<platform::DialogAnswer> {
              platform::setDlgItemText(box, kInPlaceEditControl, u"abcde");
              PostKey(box, platform::kKeyReturn);
              platform::DialogAnswer answer;
              answer.show = true;
              return answer;
            });
  struct CheckedText : CInPlaceTextEntry {
    using CInPlaceTextEntry::CInPlaceTextEntry;
    Seen seen;
    int checks = 0;
    bool OnMessage(uint32_t message, platform::WParam w, platform::LParam l, platform::LResult* r) override {
      if (message != kCheckMessage) return CInPlaceTextEntry::OnMessage(message, w, l, r);
      if (++checks > 1) {
        PostKey(GetSafeHwnd(), platform::kKeyEscape);
        return true;
      }
      seen.text = platform::getDlgItemText(GetSafeHwnd(), kInPlaceEditControl);
      seen.selection = Selection(GetSafeHwnd());
      seen.editFocused = platform::focusWindow() == platform::getDlgItem(GetSafeHwnd(), kInPlaceEditControl);
      platform::setDlgItemText(GetSafeHwnd(), kInPlaceEditControl, u"abcd");
      PostKey(GetSafeHwnd(), platform::kKeyTab);
      return true;
    }
  } entry(owner_, buffer, 5, 100, 100, nullptr, &key);
  std::vector<int32_t> errors;
  OnErrorThenCheck(driver, &errors, entry);
  EXPECT_EQ(entry.DoModal(), platform::kIdOk);
  EXPECT_EQ(errors, std::vector<int32_t>{kEntryErrorTooLong});
  EXPECT_EQ(entry.seen.text, u"abcde");
  EXPECT_EQ(entry.seen.selection, (std::pair<uint32_t, uint32_t>{0, 5}));
  EXPECT_TRUE(entry.seen.editFocused);
  EXPECT_EQ(std::u16string(buffer), u"abcd");
  EXPECT_EQ(key, 9);
}

TEST_F(InPlaceEntryTest, NumberBoxChecksItsLimitsInItsRadixAndReportsTheKey) {
  struct Case {
    const char* name;
    int32_t radix;
    double minimum, maximum;
    double value;
    std::u16string shown;  // at opening
    std::u16string refused;
    int32_t error;
    std::u16string accepted;
    double stored;
  };
  const Case cases[] = {
      {"decimal", kRadixDecimal, 0, 100, 12.5, u"12.5", u"150", kEntryErrorOutsideLimits, u"99.5", 99.5},
      {"decimal not a number", kRadixDecimal, 0, 100, 1, u"1", u"12abc", kEntryErrorNotANumber, u"0", 0},
      {"hexadecimal", kRadixHexadecimal, 0, 100, 255, u"FF", u"65", kEntryErrorOutsideLimits, u"1f", 31},
      {"binary", kRadixBinary, -10, 10, 5, u"101", u"12", kEntryErrorCharacter, u"11", 3},
      {"limits beyond 32 bits", kRadixOctal, -1e12, 1e12, 8, u"10", u"8", kEntryErrorCharacter, u"777", 511},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    double value = c.value;
    int32_t key = -1;
    Seen atOpening;
    OnBox(
        driver,
        [&](WindowId box) {
          platform::setDlgItemText(box, kInPlaceEditControl, c.refused);
          PostKey(box, platform::kKeyReturn);
        },
        &atOpening);
    CheckedNumberEntry entry(owner_, &value, c.minimum, c.maximum, 6, 100, 100, c.radix, nullptr, &key);
    entry.then = c.accepted;
    std::vector<int32_t> errors;
    OnErrorThenCheck(driver, &errors, entry);
    EXPECT_EQ(entry.DoModal(), platform::kIdOk);
    EXPECT_EQ(atOpening.text, c.shown);
    EXPECT_EQ(errors, std::vector<int32_t>{c.error});
    // After the refusal: still open, the whole entry selected, the focus in the edit control.
    EXPECT_EQ(entry.seen.text, c.refused);
    EXPECT_EQ(entry.seen.selection, (std::pair<uint32_t, uint32_t>{0, static_cast<uint32_t>(c.refused.size())}));
    EXPECT_TRUE(entry.seen.editFocused);
    EXPECT_EQ(value, c.stored);
    EXPECT_EQ(key, 9);
  }
}

TEST_F(InPlaceEntryTest, BoxesSizeToTheirCharactersAndTheTextBoxKeepsInsideItsOwner) {
  // The template's edit control is 120 x 24: 10 pixels a character. The owner spans x 0..400.
  struct Case {
    const char* name;
    bool number;
    int32_t characters;  // text: the buffer size; number: the width in characters
    int32_t centreX, centreY;
    platform::Rect box;
    int32_t editWidth;
  };
  const Case cases[] = {
      {"text in the middle", false, 8, 200, 100, {159, 87, 159 + 86, 87 + 30}, 80},
      {"text near the right edge: pulled left", false, 8, 390, 100, {280, 87, 280 + 86, 87 + 30}, 80},
      {"text too wide: pulled left and cut", false, 20, 390, 100, {280, 87, 400, 87 + 30}, 120},
      {"text near the top-left corner", false, 8, 10, 5, {0, 0, 86, 30}, 80},
      {"number near the right edge: not moved", true, 8, 390, 100, {349, 87, 349 + 86, 87 + 30}, 80},
      {"number of 18 characters", true, 18, 200, 100, {109, 87, 109 + 186, 87 + 30}, 180},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryDialogDriver driver;
    Seen seen;
    OnBox(driver, [](WindowId box) { PostKey(box, platform::kKeyEscape); }, &seen);
    char16_t buffer[32] = u"";
    double value = 1;
    int32_t key = 0;
    if (c.number) {
      CInPlaceNumberEntry entry(owner_, &value, 0, 10, c.characters, c.centreX, c.centreY, 0, nullptr, &key);
      entry.DoModal();
    } else {
      CInPlaceTextEntry entry(owner_, buffer, c.characters, c.centreX, c.centreY, nullptr, &key);
      entry.DoModal();
    }
    EXPECT_EQ(seen.box.left, c.box.left);
    EXPECT_EQ(seen.box.top, c.box.top);
    EXPECT_EQ(seen.box.right, c.box.right);
    EXPECT_EQ(seen.box.bottom, c.box.bottom);
    EXPECT_EQ(seen.edit.width(), c.editWidth);
    EXPECT_EQ(seen.edit.height(), 24);
  }
}

}  // namespace
}  // namespace hmi
