// The panel window on the headless screen: its style and place from the panel header, a panel opened
// through the main window's panel list (CPanelSystem) getting its window and painting, the close request
// through the main window, the loss of the focus clearing the touch hold, the configuration error notice,
// the object tag dialog's hook, the panel list's link to a window that ends in either order, a panel
// deleted while an alarm browser of a press on it is open, and a picture that the main window's message
// changes, shown by the next paint.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_libraries.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/animation_record.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_child_windows.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_call_testing.h"

namespace hmi {
namespace panel_window_test {

using platform::Rect;

// ---------------------------------------------------------------------------------------------------
// Style and place

struct StyleCase {
  const char* what;
  int32_t kind, visible, titleBar, systemMenu, optionA, optionB, border, resizable;
  uint32_t style;
};

TEST(PanelWindowStyle, FollowsTheHeaderFlags) {
  const StyleCase cases[] = {
      {"child, title bar, border", 0, 1, 1, 0, 0, 0, 1, 0, 0x46000000u | 0x10000000u | 0x00C00000u | 0x00800000u},
      {"base panel is a child too", 1, 1, 0, 0, 0, 0, 0, 0, 0x46000000u | 0x10000000u},
      {"pop-up instead of child", 2, 1, 0, 0, 0, 0, 0, 0, 0x86000000u | 0x10000000u},
      {"invisible", 0, 0, 0, 0, 0, 0, 0, 0, 0x46000000u},
      {"title option A without title bar", 0, 1, 0, 0, 1, 0, 0, 0, 0x46000000u | 0x10000000u | 0x00C80000u},
      {"title option B", 0, 1, 0, 0, 0, 1, 0, 0, 0x46000000u | 0x10000000u | 0x00C80000u},
      {"system menu", 0, 1, 1, 1, 0, 0, 0, 0, 0x46000000u | 0x10000000u | 0x00C80000u},
      {"resizable frame drops the border", 0, 1, 0, 0, 0, 0, 1, 1, 0x46000000u | 0x10000000u | 0x00040000u},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.what);
    CPanelDefinition header;
    header.kind = c.kind;
    header.visibleStyle = c.visible;
    header.titleBar = c.titleBar;
    header.systemMenu = c.systemMenu;
    header.titleOptionA = c.optionA;
    header.titleOptionB = c.optionB;
    header.border = c.border;
    header.resizableFrame = c.resizable;
    EXPECT_EQ(PanelWindowStyle(header), c.style);
  }
}

TEST(PanelWindowRect, PopUpsArePlacedFromTheMainWindow) {
  struct Case {
    const char* what;
    int32_t kind;
    Rect mainWindow, mainClient;
    Rect expected;
  };
  // Header: left 10, top 20, width (int 5) 300, height (int 4) 200.
  const Case cases[] = {
      {"pop-up, frame 8 wider and 30 higher", 2, {0, 0, 808, 630}, {0, 0, 800, 600}, {14, 35, 314, 235}},
      {"pop-up over a moved main window", 2, {100, 50, 908, 680}, {0, 0, 800, 600}, {114, 85, 414, 285}},
      {"odd frame halves truncate", 2, {0, 0, 803, 607}, {0, 0, 800, 600}, {11, 23, 311, 223}},
      {"a child keeps the header's place", 0, {100, 50, 908, 680}, {0, 0, 800, 600}, {10, 20, 310, 220}},
      {"a base panel too", 1, {100, 50, 908, 680}, {0, 0, 800, 600}, {10, 20, 310, 220}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPanelDefinition header;
    header.kind = c.kind;
    header.x = 10;
    header.y = 20;
    header.width = 300;
    header.height = 200;
    EXPECT_EQ(PanelWindowRect(header, c.mainWindow, c.mainClient), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------------
// Real windows over the main window's panel list

// Counts the notices (and still shows them).
class CountingPanelSystem : public CPanelSystem {
 public:
  void RunConfigErrorDialog(CMainFrame& frame, std::u16string_view panelName) override {
    notices.emplace_back(panelName);
    CPanelSystem::RunConfigErrorDialog(frame, panelName);
  }
  std::vector<std::u16string> notices;
};

class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(scope_.Enter());
    platform::clearDialogLog();
    platform::setDialogResponder([](const platform::DialogQuery&) { return platform::DialogAnswer{}; });

    // testdata/make_panel_window_project.py's project, written at build time.
    ASSERT_EQ(hmi::testing::CopyTestProject(ProjectRecipe(), panel_.root()), "");
    FreePaths();
    ASSERT_TRUE(ReadProjectFolder(u"\\Flash Storage\\QzProject"));
    main_frame_testing::LoadProjectSettings();

    MainFrameServices services;
    services.panelSystem = &system_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, true));
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::MakePanels(*frame_, ProjectPanels()));
    Pump();
  }
  void TearDown() override { main_frame_testing::EndPanelTest(frame_, scope_); }

  // The test project: how it is made, and how many panels it has.
  virtual std::vector<std::string> ProjectRecipe() const { return {"panel-window"}; }
  virtual int32_t ProjectPanels() const { return 3; }

  static void Pump() { main_frame_testing::PumpMessages(); }
  IPanel* Panel(std::u16string_view name) {
    int32_t position = -1;
    IPanel* panel = frame_->m_panels.panelList->FindByName(name, &position);
    position_ = position;
    return panel;
  }
  // Opens the panel through the panel list; its window (null when it got none).
  CPanelWnd* Open(std::u16string_view name) {
    IPanel* panel = Panel(name);
    if (panel == nullptr) return nullptr;
    frame_->m_panels.OpenPanel(*frame_, panel, position_ + 1, true, true, false);
    Pump();
    return CPanelWnd::FromPanelWindow(panel->window.get());
  }
  int ConfigNotices() const {
    int count = 0;
    for (const platform::DialogLogEntry& entry : platform::dialogLog()) count += entry.text == u"#252" ? 1 : 0;
    return count;
  }
  // The screen pixel at a client point of a window.
  static platform::ColorRef ClientPixel(platform::WindowId window, int x, int y) {
    const platform::Point at = platform::clientToScreen(window, {x, y});
    return platform::screenPixel(at.x, at.y);
  }

  qztest::TempPanel panel_;
  main_frame_testing::PanelTestScope scope_;
  CountingPanelSystem system_;
  std::unique_ptr<CMainFrame> frame_;
  int32_t position_ = -1;
};

constexpr platform::ColorRef kRed = 0x0000FF;
constexpr platform::ColorRef kBlue = 0xFF0000;
constexpr platform::ColorRef kGrey = 0xC0C0C0;

TEST_F(PanelWindowTest, APanelOpenedThroughThePanelListGetsItsWindowAndPaints) {
  CPanelWnd* wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  IPanel* panel = Panel(u"Mover");
  EXPECT_EQ(panel->open, 1);
  const platform::WindowId window = wnd->Handle();
  ASSERT_TRUE(platform::isWindow(window));
  EXPECT_EQ(CPanelWnd::FromWindow(window), wnd);
  EXPECT_EQ(platform::parentOf(window), frame_->GetSafeHwnd());
  EXPECT_EQ(platform::windowText(window), u"Mover");
  const uint32_t style = static_cast<uint32_t>(platform::windowLong(window, platform::kWindowLongStyle));
  EXPECT_EQ(style & 0xFFFF0000u, 0x46000000u | 0x10000000u | 0x00800000u);
  // Child panels lie at the header's place in the main window's client area, with the header's size.
  const platform::Point origin = platform::clientToScreen(frame_->GetSafeHwnd(), {5, 5});
  EXPECT_EQ(platform::windowRect(window), (Rect{origin.x, origin.y, origin.x + 200, origin.y + 150}));
  EXPECT_EQ(&wnd->View().Panel(), static_cast<CPanel*>(panel));
  EXPECT_EQ(wnd->View().PanelId(), position_ + 1);

  // Erasing is left to the paint, which covers every pixel: the background, the moved object (Level 50:
  // top 20 + 50) and the object that does not move.
  EXPECT_EQ(platform::sendMessage(window, platform::kMsgEraseBackground, 0, 0), 1);
  platform::invalidateRect(window, nullptr, true);
  platform::updateWindow(window);
  Pump();
  EXPECT_EQ(ClientPixel(window, 40, 85), kRed);   // moved down by 50
  EXPECT_EQ(ClientPixel(window, 40, 35), kGrey);  // where it was loaded
  EXPECT_EQ(ClientPixel(window, 120, 35), kBlue);
  EXPECT_EQ(ClientPixel(window, 180, 130), kGrey);

  // A second panel window reuses the main window's view host.
  EXPECT_EQ(&wnd->Host(), &system_.ViewHost(*frame_));
}

TEST_F(PanelWindowTest, APopUpPanelIsPlacedFromTheMainWindowWithCaptionAndSystemMenu) {
  const Rect mainWindow = platform::windowRect(frame_->GetSafeHwnd());
  const Rect mainClient = platform::clientRect(frame_->GetSafeHwnd());
  CPanelWnd* wnd = Open(u"Popup");
  ASSERT_NE(wnd, nullptr);
  const platform::WindowId window = wnd->Handle();
  EXPECT_EQ(platform::parentOf(window), platform::kNoWindow);
  const uint32_t style = static_cast<uint32_t>(platform::windowLong(window, platform::kWindowLongStyle));
  EXPECT_EQ(style & 0xFFFF0000u, 0x86000000u | 0x10000000u | 0x00C80000u | 0x00800000u);
  const Rect expected = PanelWindowRect(static_cast<CPanelDefinition&>(*Panel(u"Popup")), mainWindow, mainClient);
  EXPECT_EQ(platform::windowRect(window), expected);
  EXPECT_EQ(expected.left, 10 + (mainWindow.width() - mainClient.width()) / 2 + mainWindow.left);
  // The pop-up is above the main window.
  const std::vector<platform::WindowId> order = platform::topLevelWindows();
  const auto at = [&](platform::WindowId w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  EXPECT_LT(at(window), at(frame_->GetSafeHwnd()));
}

TEST_F(PanelWindowTest, CloseAndCommand136AskTheMainWindowWhichClosesThePanel) {
  for (const bool byCommand : {false, true}) {
    SCOPED_TRACE(byCommand ? "command 136" : "close message");
    CPanelWnd* wnd = Open(u"Mover");
    ASSERT_NE(wnd, nullptr);
    const platform::WindowId window = wnd->Handle();
    IPanel* panel = Panel(u"Mover");
    // The window ends inside its own handler; the object goes when the handler has returned.
    if (byCommand) {
      platform::sendMessage(window, platform::kMsgCommand, kPanelCmdClose, 0);
    } else {
      platform::sendMessage(window, platform::kMsgClose, 0, 0);
    }
    EXPECT_FALSE(platform::isWindow(window));
    EXPECT_EQ(panel->open, 0);
    EXPECT_EQ(panel->window, nullptr);
    EXPECT_EQ(CPanelWnd::FromWindow(window), nullptr);
    Pump();
  }
}

TEST_F(PanelWindowTest, TheMainWindowRefusesToCloseAPanelAboveTheLevelOrPrinting) {
  CPanelWnd* wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  IPanel* panel = Panel(u"Mover");
  const platform::WindowId window = wnd->Handle();
  for (const bool printing : {false, true}) {
    SCOPED_TRACE(printing ? "printing" : "access level");
    panel->accessLevel = printing ? 0 : 5;  // nobody is logged on: level 0
    wnd->View().SetPrinting(printing ? 1 : 0);
    platform::sendMessage(window, platform::kMsgClose, 0, 0);
    EXPECT_TRUE(platform::isWindow(window));
    EXPECT_EQ(panel->open, 1);
    EXPECT_EQ(CPanelWnd::FromPanelWindow(panel->window.get()), wnd);
  }
  wnd->View().SetPrinting(0);
  panel->accessLevel = 0;
}

TEST_F(PanelWindowTest, LosingTheFocusClearsTheMainWindowsTouchHold) {
  CPanelWnd* wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  struct Case {
    int32_t pressAction;
    int32_t expectedKey;  // 1 when no press action is kept, else 0
  };
  for (const Case& c : {Case{0, 1}, Case{3, 0}}) {
    SCOPED_TRACE(c.pressAction);
    frame_->SetTouchHold(1, kTouchHoldByTouch);
    ASSERT_TRUE(frame_->IsTouchHoldActive());
    wnd->View().Press().action = c.pressAction;
    platform::sendMessage(wnd->Handle(), platform::kMsgKillFocus, 0, 0);
    EXPECT_FALSE(frame_->IsTouchHoldActive());
    EXPECT_EQ(frame_->GetTouchHoldKey(), c.expectedKey);
  }
  // The view's host is the same hold.
  wnd->Host().SetTouchHold(1, 65);
  EXPECT_TRUE(frame_->IsTouchHoldActive());
  EXPECT_EQ(frame_->GetTouchHoldKey(), 65);
  EXPECT_EQ(&wnd->Host().GetTouchHold(), &frame_->GetTouchHold());
}

TEST_F(PanelWindowTest, TheMainWindowsTouchHoldKeepsTheFirstKeyUntilItEnds) {
  frame_->SetTouchHold(1, kTouchHoldByTouch);
  frame_->SetTouchHold(1, 65);
  EXPECT_EQ(frame_->GetTouchHoldKey(), 0xFFFF);
  frame_->SetTouchHold(0, 0);
  frame_->SetTouchHold(1, 65);
  EXPECT_EQ(frame_->GetTouchHoldKey(), 65);
  EXPECT_FALSE(frame_->IsEntryDialogOpen());
  frame_->m_panels.keypadActive = 1;
  EXPECT_TRUE(frame_->IsEntryDialogOpen());
  frame_->m_panels.keypadActive = 0;
}

TEST_F(PanelWindowTest, TheConfigurationErrorNoticeComesOnceForAPanelWithFailingObjects) {
  CPanelWnd* faulty = Open(u"Faulty");
  ASSERT_NE(faulty, nullptr);  // the window opens all the same
  EXPECT_EQ(system_.notices, std::vector<std::u16string>{u"Faulty"});
  EXPECT_EQ(ConfigNotices(), 1);
  // The failing objects lose their failing kind and, with nothing usable left, their binding; the panel
  // window validates without writing log lines.
  CPanel& panel = faulty->Panel();
  for (const int32_t id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    const AnimatedObjectBinding* binding = panel.Binding(id);
    ASSERT_NE(binding, nullptr);
    ASSERT_NE(binding->record, nullptr);
    EXPECT_EQ(binding->bound != 0, id == 3);
    EXPECT_EQ(binding->record->data.enable[0] != 0, id == 3);
  }
  EXPECT_EQ(GetConfigErrorCount(), 0);

  platform::clearDialogLog();
  ASSERT_NE(Open(u"Mover"), nullptr);
  EXPECT_EQ(system_.notices.size(), 1u);
  EXPECT_EQ(ConfigNotices(), 0);
}

TEST_F(PanelWindowTest, ObjectTagDialogGoesToTheHookForABoundObjectOnly) {
  CPanelWnd* wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  std::vector<int32_t> asked;
  const ObjectTagDialogHook previous = SetObjectTagDialogHook([&](const ObjectTagDialogRequest& request) {
    asked.push_back(request.object->GetObjectId());
    EXPECT_EQ(request.owner, wnd->Handle());
    EXPECT_EQ(request.record->GetObjectId(), 1);
    EXPECT_EQ(request.backgroundColor, kGrey);
    EXPECT_EQ(request.tags, frame_->TagDatabase());
    return true;
  });
  // The stored point is (0, 0) from the start: no object there.
  EXPECT_EQ(wnd->StoredPoint(), (platform::Point{0, 0}));
  platform::sendMessage(wnd->Handle(), platform::kMsgCommand, kPanelCmdObjectTagDialog, 0);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(wnd->CurrentObject(), nullptr);
  // On the moved object (Level 50).
  wnd->SetStoredPoint({40, 85});
  platform::sendMessage(wnd->Handle(), platform::kMsgCommand, kPanelCmdObjectTagDialog, 0);
  EXPECT_EQ(asked, std::vector<int32_t>{1});
  ASSERT_NE(wnd->CurrentObject(), nullptr);
  // Without a hook the dialog is not available.
  SetObjectTagDialogHook({});
  EXPECT_FALSE(wnd->ShowObjectTagDialog());
  EXPECT_NE(wnd->CurrentObject(), nullptr);
  SetObjectTagDialogHook(previous);
}

TEST_F(PanelWindowTest, TheLinkAndTheWindowEndInEitherOrder) {
  // The link goes first: the window goes with it.
  CPanelWnd* wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  IPanel* mover = Panel(u"Mover");
  const platform::WindowId first = wnd->Handle();
  mover->open = 0;
  mover->window.reset();
  EXPECT_FALSE(platform::isWindow(first));

  // The window goes first: the panel forgets it.
  wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  ASSERT_NE(mover->window, nullptr);
  wnd->DestroyWindow();
  EXPECT_EQ(mover->window, nullptr);
  mover->open = 0;

  // A link held elsewhere stays and does nothing.
  PanelWindowArgs args;
  args.frame = frame_.get();
  args.name = u"Mover";
  args.panel = mover;
  args.tags = frame_->TagDatabase();
  args.panelNumber = position_ + 1;
  std::unique_ptr<IPanelWindow> link = CPanelWnd::Open(system_.ViewHost(*frame_), args);
  ASSERT_NE(link, nullptr);
  wnd = CPanelWnd::FromPanelWindow(link.get());
  ASSERT_NE(wnd, nullptr);
  EXPECT_EQ(link->Handle(), wnd->Handle());
  wnd->DestroyWindow();
  EXPECT_EQ(CPanelWnd::FromPanelWindow(link.get()), nullptr);
  EXPECT_EQ(link->Handle(), platform::kNoWindow);
  link->UpdateObject(1);
  link->RedrawChangedObjects();
  link->PrepareClose();
  EXPECT_FALSE(link->IsPrinting());
  link.reset();
  Pump();
}

// A press on an object whose touch action opens the alarm browser, and Runtime closes while the browser is
// open (its modal loop handles the close: the main window deletes its panels, and so the alarm display and
// the panel window; the window object itself goes when the press's handler has returned). Neither the press
// nor the window's end touches the deleted panel.
TEST_F(PanelWindowTest, APanelDeletedWhileAnAlarmBrowserOfItsPressIsOpenIsTouchedNoMore) {
  struct Display : IRuntimeChildWindow {
    explicit Display(std::function<void()> whileOpen) : whileOpen(std::move(whileOpen)) {}
    bool HitsBrowserArea(int32_t, int32_t) const override { return true; }
    void OpenAlarmBrowser() override { std::exchange(whileOpen, {})(); }  // this display goes in it
    std::function<void()> whileOpen;
  };
  CPanelWnd* wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  const platform::WindowId window = wnd->Handle();
  CPanel& panel = wnd->Panel();
  AnimatedObjectBinding* binding = panel.Binding(1);
  ASSERT_NE(binding, nullptr);
  ASSERT_NE(binding->record, nullptr);
  ASSERT_NE(binding->object, nullptr);
  binding->record->data.SetOn(kAnimTouchAction, true);
  binding->record->data.touchAction.alarmBrowser = 1;
  panel.TouchTargets()->Add(binding->object);
  int browsers = 0;
  for (int i = 0; i < 2; ++i) {
    // The list's entries own their objects.
    auto* object = dynamic_cast<CGraphicObject*>(CGraphicObjectFactory::Create(type_id::kRectangle));
    ASSERT_NE(object, nullptr);
    panel.WindowObjects(kAlarmDisplayList).push_back({object, std::make_unique<Display>([&] {
      ++browsers;
      frame_->m_panels.DeletePanels();
    })});
  }
  const int32_t x = binding->object->GetLeft() + 2, y = binding->object->GetTop() + 2;
  platform::sendMessage(window, platform::kMsgLButtonDown, 0, platform::packPoint(x, y));
  Pump();
  EXPECT_EQ(browsers, 1);
  EXPECT_FALSE(platform::isWindow(window));
  EXPECT_EQ(frame_->m_panels.panelList, nullptr);
}

TEST_F(PanelWindowTest, TheMainWindowsCallsReachTheView) {
  CPanelWnd* wnd = Open(u"Mover");
  ASSERT_NE(wnd, nullptr);
  IPanel* mover = Panel(u"Mover");
  CTag* level = frame_->TagDatabase()->FindTag(u"Level");
  ASSERT_NE(level, nullptr);
  // The object follows the tag once the main window updates and redraws the panel.
  frame_->ApplyTagValue(*level, kFieldValue, 10.0, kTagStatusGood);
  mover->window->UpdateObject(1);
  mover->window->RedrawChangedObjects();
  Pump();
  EXPECT_EQ(ClientPixel(wnd->Handle(), 40, 35), kRed);  // top 20 + 10
  EXPECT_EQ(ClientPixel(wnd->Handle(), 40, 85), kGrey);
  // A language change repaints the window.
  mover->window->RefreshLanguageTexts();
  Pump();
  EXPECT_EQ(ClientPixel(wnd->Handle(), 40, 35), kRed);
  EXPECT_FALSE(mover->window->IsPrinting());
}

TEST_F(PanelWindowTest, TheMainWindowIsTheViewsHost) {
  MainFrameViewHost& host = system_.ViewHost(*frame_);
  EXPECT_EQ(&system_.ViewHost(*frame_), &host);  // one per main window
  EXPECT_EQ(host.MainWindowHandle(), frame_->GetSafeHwnd());
  EXPECT_EQ(host.PlatformClass(), static_cast<int32_t>(frame_->PlatformLevel()));
  EXPECT_EQ(host.ProjectFolder(), std::u16string(GetProjectFolder()));
  EXPECT_EQ(host.DisplaySize().cx, platform::screenSize().cx);
  EXPECT_TRUE(host.IsEventLoggingOn());  // on until Alarm.txt's switch is read
  frame_->m_alarms.eventLogging = 0;
  EXPECT_FALSE(host.IsEventLoggingOn());
  // Tag names are resolved by the main window's read-by-name request.
  const CTag* level = frame_->TagDatabase()->FindTag(u"Level");
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(host.ResolveTagId(u"Level"), frame_->TagDatabase()->FindId(u"Level"));
  EXPECT_GE(host.ResolveTagId(u"Level"), 0);
  EXPECT_EQ(host.ResolveTagId(u"Nope"), -1);
  // The run-time windows come from the default factory unless the panel system is given another.
  EXPECT_EQ(&host.RuntimeWindowFactory(), &DefaultRuntimeWindowFactory());
  IRuntimeWindowFactory other;
  system_.SetRuntimeWindowFactory(&other);
  EXPECT_EQ(&host.RuntimeWindowFactory(), &other);
  system_.SetRuntimeWindowFactory(nullptr);
  EXPECT_EQ(&host.RuntimeWindowFactory(), &DefaultRuntimeWindowFactory());
  // No panel window without a main window, or for a record that is no panel file's.
  PanelWindowArgs args;
  args.panel = Panel(u"Mover");
  EXPECT_EQ(system_.CreatePanelWindow(args), nullptr);
  EXPECT_EQ(system_.CreatePanel(*frame_, u"", nullptr), nullptr);
  EXPECT_FALSE(PanelWaitCursor::IsShown());
}

// ---------------------------------------------------------------------------------------------------
// A picture changed by the main window's message

// The project with the Picture panel: an image object (20, 20)-(52, 36) showing Pictures\First.bmp, red in
// its left 16 columns and green in its right 16, its record named "Pic"; Pictures\Second.bmp is blue and
// yellow in the same halves.
class PictureChangeTest : public PanelWindowTest {
 protected:
  std::vector<std::string> ProjectRecipe() const override { return {"panel-window", "--pictures"}; }
  int32_t ProjectPanels() const override { return 4; }

  // Sends the main window's picture change and lets the panel window paint.
  void ChangeBitmap(const std::u16string& file, const std::u16string& object, const std::u16string& panel) {
    ChangeBitmapRecord record{file.c_str(), object.c_str(), panel.c_str()};
    frame_->SendMessage(WMR_CHANGEBITMAP, 0, reinterpret_cast<platform::LParam>(&record));
    Pump();
  }
  // The colours of the picture's two halves on the screen, and of the panel just right of it.
  std::vector<platform::ColorRef> Halves(platform::WindowId window) const {
    return {ClientPixel(window, 27, 27), ClientPixel(window, 44, 27), ClientPixel(window, 53, 27)};
  }
  // The same after the whole window was painted again.
  std::vector<platform::ColorRef> Repainted(platform::WindowId window) const {
    platform::invalidateRect(window, nullptr, true);
    platform::updateWindow(window);
    Pump();
    return Halves(window);
  }
};

constexpr platform::ColorRef kGreen = 0x00FF00;
constexpr platform::ColorRef kYellow = 0x00FFFF;

TEST_F(PictureChangeTest, TheMainWindowsMessageLoadsTheNewPictureAndTheNextPaintShowsIt) {
  CPanelWnd* wnd = Open(u"Picture");
  ASSERT_NE(wnd, nullptr);
  const platform::WindowId window = wnd->Handle();
  EXPECT_EQ(ConfigNotices(), 0);
  const std::vector<platform::ColorRef> first = {kRed, kGreen, kGrey}, second = {kBlue, kYellow, kGrey};
  EXPECT_EQ(Halves(window), first);

  const std::u16string pictures = u"\\Flash Storage\\QzProject\\Pictures\\";
  // Requests that change nothing: a file that does not exist, an object of another name, another panel.
  struct Case {
    const char* what;
    std::u16string file, object, panel;
  };
  const Case unchanged[] = {
      {"missing file", pictures + u"Third.bmp", u"Pic", u"Picture"},
      {"no object of that name", pictures + u"Second.bmp", u"Picture1", u"Picture"},
      {"another panel", pictures + u"Second.bmp", u"Pic", u"Mover"},
  };
  for (const Case& c : unchanged) {
    SCOPED_TRACE(c.what);
    ChangeBitmap(c.file, c.object, c.panel);
    EXPECT_EQ(Repainted(window), first);
  }

  // The object's name and the panel's are found without regard to case; the picture is drawn anew at once,
  // and a full repaint keeps it.
  ChangeBitmap(pictures + u"Second.bmp", u"pIC", u"picture");
  EXPECT_EQ(Halves(window), second);
  EXPECT_EQ(Repainted(window), second);
  // And back.
  ChangeBitmap(pictures + u"First.bmp", u"Pic", u"Picture");
  EXPECT_EQ(Halves(window), first);
}

// Morvane's ChangeBitmap, loaded as Runtime loads it, names the panel, the object and the file in that
// order: the picture changes as the main window's own request changes it.
TEST_F(PictureChangeTest, MorvanesChangeBitmapReachesThePictureByPanelObjectAndFile) {
  ScriptLibraryHandle morvane = nullptr;
  ASSERT_NO_FATAL_FAILURE(main_frame_testing::LoadMorvaneAsRuntimeDoes(&morvane));
  CPanelWnd* wnd = Open(u"Picture");
  ASSERT_NE(wnd, nullptr);
  const platform::WindowId window = wnd->Handle();
  const std::u16string second = u"\\Flash Storage\\QzProject\\Pictures\\Second.bmp";
  double result = -1;
  EXPECT_EQ(scriptlib::testing::CallExport(
                *morvane, "ChangeBitmap", static_cast<scriptlib::ScriptHostWindow>(frame_->GetSafeHwnd()),
                {scriptlib::testing::NameArg(u"Picture"), scriptlib::testing::TextArg(u"Pic"),
                 scriptlib::testing::TextArg(second.c_str())},
                &result),
            1);
  Pump();
  EXPECT_EQ(result, 0.0);
  EXPECT_EQ(Halves(window), (std::vector<platform::ColorRef>{kBlue, kYellow, kGrey}));
  ReleaseAllScriptLibraries();
  FreeCachedLibraries();
  FreeScriptLibraryLists();
}

}  // namespace panel_window_test
}  // namespace hmi
