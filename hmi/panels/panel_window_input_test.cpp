// The panel input's rules that the input cases of qzpanelshot (hmi/app/panel_touch_keys_test.cpp) do not reach
// through a generated project: the key table as a whole, the web-address check, the touch actions on analog
// tags and sub-fields (validation gives generated panels digital tags only), the on/off entry on a
// sub-field and what the numeric keypad shows with implied decimals. A view over the test panel "View" and a
// host that records the operator's writes; the records get their kinds here.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/app_settings.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/panels/panel_view_fixture_testing.h"
#include "hmi/panels/panel_window_input.h"

namespace hmi::panel_input_test {

using namespace panel_view_testing;

TEST(PanelKeyCharacterTest, KeyNumbersGiveTheirCharacters) {
  struct Row {
    int32_t code;
    char16_t character;
  };
  const Row rows[] = {
      {12, u'0'},          {12 | kPanelKeyShift, u')'}, {21, u'9'},          {21 | kPanelKeyShift, u'('},
      {14 | kPanelKeyShift, u'@'}, {22, u'a'},          {30 | kPanelKeyShift, u'I'}, {47, u'z'},
      {48, u'-'},          {52 | kPanelKeyShift, u'/'}, {53, u'['},          {53 | kPanelKeyShift, u'{'},
      {56 | kPanelKeyShift, u'"'}, {58, u'\\'},        {62 | kPanelKeyShift, u'_'}, {63, u'.'},
      {64 | kPanelKeyShift, u'?'}, {0, 0},             {11, 0},             {65, 0},
      {22 | 0x20000, 0},   {12 | 0x40000, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PanelKeyCharacter(row.code), row.character) << std::hex << row.code;
  }
}

TEST(WebAddressTest, OnlyWebAndFileAddressesGo) {
  const std::pair<const char16_t*, bool> rows[] = {
      {u"http://example.test/a b", true}, {u"HTTPS://example.test", true}, {u"file:///tmp/x", true},
      {u"-x", false}, {u"--help", false}, {u"http://", false}, {u"ftp://example.test", false},
      {u"javascript:alert(1)", false}, {u" http://example.test", false}, {u"", false},
  };
  for (const auto& [address, accepted] : rows) {
    EXPECT_EQ(IsAcceptedWebAddress(address), accepted) << platform::toUtf8(address);
  }
}

// A host that records the operator's writes.
class WritingHost : public RecordingHost {
 public:
  struct Write {
    char kind;
    int32_t tag;
    int32_t subField;
    double value;
    bool operator==(const Write&) const = default;
  };
  void WriteTagAnalog(int32_t tag, int32_t subField, double value) override {
    writes.push_back({'a', tag, subField, value});
  }
  void WriteTagDiscrete(int32_t tag, int32_t subField, int32_t value) override {
    writes.push_back({'d', tag, subField, static_cast<double>(value)});
  }
  std::vector<Write> writes;
};

class InputViewTest : public ViewPanelTest {
 protected:
  void SetUp() override {
    ViewPanelTest::SetUp();
    auto digital = std::make_unique<CTag>(u"Switch");
    digital->SetDataType(kTagTypeDigital);
    digital->SetKind(kTagKindMemory);
    tags_.InsertTag(std::move(digital));
    tags_.BindGroups(nullptr);
    OpenPanel("View");
    view_ = std::make_unique<CPanelView>(window_, host_, panel_->name, *panel_, &tags_, nullptr, nullptr,
                                         u"operator", kViewPanelId);
    view_->OnCreate();
    input_ = std::make_unique<CPanelInput>(*view_);
  }
  void TearDown() override {
    input_.reset();
    ViewPanelTest::TearDown();
  }

  // The record of object 5 (no kind of its own) with `kind` on over `expression`.
  CAnimationRecord& Record(int32_t kind, const char16_t* expression) {
    CAnimationRecord& record = *panel_->Binding(5)->record;
    record.data.SetOn(kind, true);
    record.data.Expression(kind).SetText(expression);
    EXPECT_EQ(record.data.Expression(kind).Recompile(-1, -1, &tags_), 1) << platform::toUtf8(expression);
    return record;
  }
  int32_t Id(const char16_t* name) { return tags_.FindExact(name)->GetId(); }

  WritingHost host_;
  std::unique_ptr<CPanelInput> input_;
};

// Analog tags and sub-fields are written as doubles, digital tags as whole numbers; the toggle takes the
// value at the sub-field truncated; the holding actions set the main window's hold.
TEST_F(InputViewTest, TouchActionsWriteByTagTypeAndSubField) {
  struct Row {
    int32_t action;
    const char16_t* expression;
    const char16_t* tag;
    int32_t subField;
    double before;
    char kind;
    double written;
    int32_t hold;
  };
  const Row rows[] = {
      {2, u"Level", u"Level", 0, 3.0, 'a', 0.0, 1},       {2, u"Level", u"Level", 0, 0.0, 'a', 1.0, 1},
      {2, u"Level", u"Level", 0, 2.9, 'a', 1.0, 1},       {0, u"Switch", u"Switch", 0, 0.0, 'd', 1.0, 1},
      {1, u"Switch", u"Switch", 0, 1.0, 'd', 0.0, 1},     {3, u"Switch:HiLmt", u"Switch", kFieldHiLmt, 0.0, 'a', 1.0, 0},
      {4, u"Level", u"Level", 0, 7.0, 'a', 0.0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "action " << row.action << " on " << platform::toUtf8(row.expression));
    host_.writes.clear();
    host_.hold = TouchHold();
    view_->Press() = CPanelView::PressState();
    tags_.FindExact(row.tag)->SetValue(row.before, row.subField);
    CAnimationRecord& record = Record(kAnimTouchAction, row.expression);
    record.data.touchAction.action = row.action;
    EXPECT_EQ(input_->PerformTouchAction(record, &Object(5), false), row.hold);
    EXPECT_EQ(host_.writes, (std::vector<WritingHost::Write>{{row.kind, Id(row.tag), row.subField, row.written}}));
    EXPECT_EQ(host_.hold.GetFlag(), row.hold);
    if (row.hold) {
      EXPECT_EQ(host_.hold.GetKey(), kTouchHoldByTouch);
    }
  }
}

// A touch action whose tag does not exist writes nothing and holds nothing.
TEST_F(InputViewTest, TouchActionWithoutTagDoesNothing) {
  CAnimationRecord& record = *panel_->Binding(5)->record;
  record.data.SetOn(kAnimTouchAction, true);
  record.data.touchAction.action = 0;  // the expression is not compiled: it names no tag
  EXPECT_EQ(input_->PerformTouchAction(record, &Object(5), false), 0);
  EXPECT_TRUE(host_.writes.empty());
  EXPECT_EQ(host_.hold.GetFlag(), 0);
}

// On/off in place on a sub-field of a digital tag: the write is a double (the sub-field is not 0).
TEST_F(InputViewTest, OnOffEntryOnSubFieldWritesDouble) {
  tags_.FindExact(u"Switch")->SetValue(1.0, kFieldHiLmt);
  CAnimationRecord& record = Record(kAnimValueDisplay, u"Switch:HiLmt");
  record.data.valueDisplay.formatKind = 0;
  record.data.valueDisplay.inPlaceEntry = 1;
  record.data.valueDisplay.entry = 1;
  input_->OpenValueEntry(record, 170, 170, nullptr, true, &Object(5));
  EXPECT_EQ(host_.writes, (std::vector<WritingHost::Write>{{'a', Id(u"Switch"), kFieldHiLmt, 0.0}}));
}

// With implied decimals the keypad shows the value divided; a cancelled keypad writes nothing.
TEST_F(InputViewTest, KeypadShowsImpliedDecimalsAndCancelWritesNothing) {
  tags_.FindExact(u"Level")->SetValue(1234.0);
  CAnimationRecord& record = Record(kAnimValueDisplay, u"Level");
  ValueDisplayParams& display = record.data.valueDisplay;
  display.formatKind = 1;
  display.decimals = 2;
  display.impliedDecimals = 1;
  display.width = 8;
  display.entry = 1;
  std::u16string shown;
  entry_testing::EntryDialogDriver driver;
  driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry, [&](platform::WindowId keypad) {
    shown = platform::getDlgItemText(keypad, kKeypadEntry);
    return entry_testing::Answer(platform::kIdCancel);
  });
  input_->OpenValueEntry(record, 170, 170, nullptr, true, &Object(5));
  EXPECT_EQ(shown, u"12.34");
  EXPECT_TRUE(host_.writes.empty());
}

// An alarm display whose browser area is the part of the panel right of `left`; its browser (modal) is
// `whileOpen`, and its opening is logged by name.
struct BrowsingDisplay : IRuntimeChildWindow {
  BrowsingDisplay(int32_t left, std::vector<std::string>& log, std::string name, std::function<void()> whileOpen = {})
      : left(left), log(log), name(name), whileOpen(std::move(whileOpen)) {}
  bool HitsBrowserArea(int32_t x, int32_t) const override { return x >= left; }
  void OpenAlarmBrowser() override {
    log.push_back(name);
    if (whileOpen) whileOpen();
  }
  int32_t left;
  std::vector<std::string>& log;
  std::string name;
  std::function<void()> whileOpen;
};

// A press on an object whose touch action names the alarm browser opens the browser of the alarm displays
// whose browser area holds the point, and does nothing else.
TEST_F(InputViewTest, PressOpensTheAlarmBrowsersUnderThePoint) {
  std::vector<std::string> opened;
  std::vector<WindowObjectEntry>& displays = panel_->WindowObjects(kAlarmDisplayList);
  displays.push_back({&Object(1), std::make_unique<BrowsingDisplay>(100, opened, "left")});
  displays.push_back({&Object(1), std::make_unique<BrowsingDisplay>(175, opened, "right")});
  CAnimationRecord& record = Record(kAnimTouchAction, u"Switch");
  record.data.touchAction.action = 0;
  record.data.touchAction.alarmBrowser = 1;
  panel_->TouchTargets()->Add(&Object(5));
  input_->OnLButtonDown(0, 170, 170);
  input_->OnLButtonUp(0, 170, 170);
  EXPECT_EQ(opened, (std::vector<std::string>{"left"}));
  EXPECT_TRUE(host_.writes.empty());
  EXPECT_EQ(host_.hold.GetFlag(), 0);
  displays.clear();
}

// The panel closes while the first browser under the press is open (Runtime's close or a panel change: the
// view stops the panel, or the window goes; the panel's window objects and their list go with it): the
// second display under the point opens no browser, and the press touches neither the list nor the panel's
// objects after (under the sanitizer a use after free, else a call through a deleted display, without it).
TEST_F(InputViewTest, APanelClosedUnderItsAlarmBrowserIsTouchedNoMoreByThePress) {
  CAnimationRecord& record = Record(kAnimTouchAction, u"Switch");
  record.data.touchAction.action = 0;
  record.data.touchAction.alarmBrowser = 1;
  panel_->TouchTargets()->Add(&Object(5));
  const platform::WindowId shown = window_.handle;
  // (The window comes back after its case; the stopped view stays stopped, so it is the last case.)
  const std::pair<const char*, std::function<void()>> closes[] = {
      {"the window goes", [&] { window_.handle = platform::kNoWindow; }},
      {"the view stops the panel", [&] { view_->StopPanel(); }},
  };
  for (const auto& [how, close] : closes) {
    SCOPED_TRACE(how);
    std::vector<std::string> opened;
    std::vector<WindowObjectEntry>& displays = panel_->WindowObjects(kAlarmDisplayList);
    displays.push_back({&Object(1), std::make_unique<BrowsingDisplay>(100, opened, "first", [&, close = close] {
                          close();
                          std::vector<WindowObjectEntry>().swap(panel_->WindowObjects(kAlarmDisplayList));
                        })});
    displays.push_back({&Object(1), std::make_unique<BrowsingDisplay>(150, opened, "second")});
    input_->OnLButtonDown(0, 170, 170);
    input_->OnLButtonUp(0, 170, 170);
    EXPECT_EQ(opened, (std::vector<std::string>{"first"}));
    EXPECT_TRUE(panel_->WindowObjects(kAlarmDisplayList).empty());
    EXPECT_TRUE(host_.writes.empty());
    EXPECT_EQ(host_.hold.GetFlag(), 0);
    window_.handle = shown;
  }
}

}  // namespace hmi::panel_input_test
