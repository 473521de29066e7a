// The run-time window factory of list and combo boxes: what it makes for the objects of a panel's control
// list (the tag resolved by name, the window text, the placement), what it leaves to the other factory,
// and the image it paints into a snapshot.
#include "hmi/panels/list_box_window_factory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hmi/base/gui_thread.h"
#include "hmi/objects/list_box_object.h"
#include "hmi/objects/list_box_window.h"
#include "hmi/objects/render_scene.h"
#include "hmi/objects/shape_objects.h"
#include "platform/framework/framework.h"
#include "platform/gdi/device_context.h"
#include "platform/window/window.h"

namespace hmi {
namespace list_box_window_factory_test {

using platform::WindowId;

// A visible 300 x 200 frame without class name or title, used both as the main window and as the
// panel.
class Frame : public platform::framework::FrameWindow {
 public:
  Frame(uint32_t style, WindowId parent) {
    const platform::Rect rect{0, 0, 300, 200};
    Create(u"", u"", style | platform::kStyleVisible, &rect, parent);
  }
};

// A factory for the other kinds that records what it was asked.
class OtherWindows : public IRuntimeWindowFactory {
 public:
  // Answers with a plain base object instead of null, so that a forwarded request can be told from
  // one that nobody served.
  std::unique_ptr<IRuntimeChildWindow> CreateControlWindow(const RuntimeWindowContext&, CGraphicObject&,
                                                           const RuntimeWindowPlacement&) override {
    asked.push_back("control");
    return std::make_unique<IRuntimeChildWindow>();
  }
  std::unique_ptr<IRuntimeChildWindow> CreateTrendWindow(const RuntimeWindowContext&, CGraphicObject&,
                                                         const RuntimeWindowPlacement&) override {
    asked.push_back("trend");
    return nullptr;
  }
  std::unique_ptr<IRuntimeChildWindow> CreateActiveXHost(const RuntimeWindowContext&, CGraphicObject&,
                                                         const RuntimeWindowPlacement&) override {
    asked.push_back("activex");
    return nullptr;
  }
  // The kinds in the order of the calls. Alarm display requests leave no entry, because that
  // method is not overridden here.
  std::vector<std::string> asked;
};

// Supplies a main window, a panel inside it and a context pointing at both. The resolver keeps a
// record of each name it is asked for, which lets a test prove that a look-up did not happen as
// well as that it did.
class ListBoxWindowFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetGuiThread();
    // The frames are members and so exist before SetUp runs; their handles can be copied into the
    // context here.
    context_.mainWindow = main_.GetSafeHwnd();
    context_.parent = panel_.GetSafeHwnd();
    // Only "Choice" has an id, 12; other names give -1, the same value the factory uses for no
    // tag.
    context_.resolveTagId = [this](std::u16string_view name) {
      resolved_.emplace_back(name);
      return name == u"Choice" ? 12 : -1;
    };
  }

  // Must stay declared before panel_, whose initializer takes this window's handle as its parent;
  // destruction then runs in reverse, the child first.
  Frame main_{platform::kStylePopup, platform::kNoWindow};
  Frame panel_{platform::kStyleChild, main_.GetSafeHwnd()};
  RuntimeWindowContext context_;
  std::vector<std::u16string> resolved_;
};

TEST_F(ListBoxWindowFactoryTest, MakesListAndComboWindowsAtThePlacementWithTheirTagAndName) {
  CListBoxWindowFactory factory;
  CListBoxObject list(10, 20, 110, 90, 1, u"Pumps");
  list.SetTagName(u"Choice");
  CComboBoxObject combo(10, 100, 110, 120, 1, nullptr);
  combo.SetTagName(u"");
  // Deliberately not the list's own rectangle, which starts at 10, 20: a window at 15, 25 shows
  // that the placement decides, not the object's coordinates.
  const RuntimeWindowPlacement place{15, 25, 100, 70, 0};

  std::unique_ptr<IRuntimeChildWindow> made = factory.CreateControlWindow(context_, list, place);
  ASSERT_NE(made, nullptr);
  const WindowId window = made->Handle();
  EXPECT_EQ(platform::parentOf(window), panel_.GetSafeHwnd());
  EXPECT_EQ(platform::windowText(window), u"Pumps");
  const platform::Rect panelRect = platform::windowRect(panel_.GetSafeHwnd());
  // Window rectangles are in screen coordinates, so the expected one is built in the panel and
  // then shifted by the panel's origin: 15 + 100 = 115 on the right, 25 + 70 = 95 at the bottom.
  EXPECT_EQ(platform::windowRect(window),
            (platform::Rect{15, 25, 115, 95}.offsetBy(panelRect.left, panelRect.top)));
  auto* box = dynamic_cast<CListBoxObjectWnd*>(platform::framework::FrameWindow::FromHandle(window));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->TagId(), 12);
  EXPECT_EQ(box->Type(), type_id::kListBox);
  EXPECT_EQ(box->MainWindow(), main_.GetSafeHwnd());

  made->Move(40, 50);
  EXPECT_EQ(platform::windowRect(window).left - platform::windowRect(panel_.GetSafeHwnd()).left, 40);
  EXPECT_EQ(platform::windowRect(window).top - platform::windowRect(panel_.GetSafeHwnd()).top, 50);
  // Moving changes the position alone; the width is still the placement's 100.
  EXPECT_EQ(platform::windowRect(window).width(), 100);

  // No tag name: no look-up, no tag; no name: an empty window text.
  std::unique_ptr<IRuntimeChildWindow> second = factory.CreateControlWindow(context_, combo, place);
  ASSERT_NE(second, nullptr);
  auto* comboWindow =
      dynamic_cast<CListBoxObjectWnd*>(platform::framework::FrameWindow::FromHandle(second->Handle()));
  ASSERT_NE(comboWindow, nullptr);
  EXPECT_EQ(comboWindow->TagId(), -1);
  EXPECT_TRUE(comboWindow->IsComboBox());
  EXPECT_EQ(platform::windowText(second->Handle()), u"");
  // One entry after two windows: the list's name was looked up once, and the combo's empty one
  // never reached the resolver.
  EXPECT_EQ(resolved_, std::vector<std::u16string>{u"Choice"});

  // Dropping the entry's window destroys it.
  made.reset();
  // The handle was copied earlier because the wrapper can no longer be asked for it.
  EXPECT_FALSE(platform::isWindow(window));
}

TEST_F(ListBoxWindowFactoryTest, OtherObjectsAndKindsGoToTheOtherFactory) {
  CRectangleObjectEx rectangle(0, 0, 10, 10, 1);
  CListBoxWindowFactory alone;
  // An empty placement is enough, since a rectangle fails the cast before the placement is used
  // for a window. Without another factory the result is null.
  EXPECT_EQ(alone.CreateControlWindow(context_, rectangle, {}), nullptr);
  EXPECT_EQ(alone.CreateTrendWindow(context_, rectangle, {}), nullptr);
  OtherWindows others;
  CListBoxWindowFactory factory(nullptr, &others);
  EXPECT_NE(factory.CreateControlWindow(context_, rectangle, {}), nullptr);
  EXPECT_EQ(factory.CreateTrendWindow(context_, rectangle, {}), nullptr);
  EXPECT_EQ(factory.CreateActiveXHost(context_, rectangle, {}), nullptr);
  EXPECT_EQ(factory.CreateAlarmDisplayWindow(context_, rectangle, {}), nullptr);  // the base's answer
  // Compares order as well as content, so a request sent to the wrong method or forwarded twice
  // would show.
  EXPECT_EQ(others.asked, (std::vector<std::string>{"control", "trend", "activex"}));
}

// Paints the window into an off-screen canvas larger than the control and samples pixels on both
// sides of its edge, which checks position and size together.
TEST_F(ListBoxWindowFactoryTest, TheSnapshotImageIsTheControlsImageAtTheObject) {
  CListBoxWindowFactory factory;
  CListBoxObject list(30, 40, 90, 80, 1, u"L");
  const std::u16string texts[] = {u"Row"};
  list.SetItemTexts(1, texts);
  // 60 x 40 at 30, 40 covers columns 30 to 89 and rows 40 to 79; the right and bottom limits, 90
  // and 80, lie outside.
  std::unique_ptr<IRuntimeChildWindow> made =
      factory.CreateControlWindow(context_, list, {30, 40, 60, 40, 0});
  ASSERT_NE(made, nullptr);
  // Mid grey differs from both the black border and the white inside, so untouched canvas can be
  // recognised.
  SceneOptions options{.width = 120, .height = 100, .background = platform::rgb(128, 128, 128)};
  SceneCanvas canvas = MakeSceneCanvas(options);
  ASSERT_NE(canvas.dc, nullptr);
  made->PaintInto(*canvas.dc, false);
  // Keeps the low 24 bits, the colour channels, so that the top byte cannot upset the comparisons.
  auto pixel = [&](int x, int y) { return canvas.dc->getPixel(x, y) & 0xFFFFFF; };
  // The first and the last covered pixel are both border; an image shifted or sized wrongly by one
  // pixel would miss one of them.
  EXPECT_EQ(pixel(30, 40), 0u);
  EXPECT_EQ(pixel(89, 79), 0u);
  EXPECT_EQ(pixel(31, 41), 0xFFFFFFu);
  // One pixel left of the control and one diagonally past its lower right corner still hold the
  // background, 128 being 0x80 in each channel.
  EXPECT_EQ(pixel(29, 40), 0x808080u);
  EXPECT_EQ(pixel(90, 80), 0x808080u);
}

}  // namespace list_box_window_factory_test
}  // namespace hmi
