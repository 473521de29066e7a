// The window tree: classes, geometry, hit testing, z-order, focus, input
// routing, gestures, painting into the framebuffer and snapshots.
#include <gtest/gtest.h>

#include <map>

#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/time/sim_clock.h"
#include "platform/window/screen.h"
#include "platform/window/tests/window_test_util.h"
#include "platform/window/window.h"

using namespace platform;
using namespace wintest;

namespace {

// Drives windows on the test's own thread and checks them through queries, recorded messages and
// framebuffer pixels. Calls such as showWindow() deliver their messages before they return, while
// input and painting wait until drain() runs, so those checks come after it. A Handler is stored
// in its window by address, so it and the variables it captures must outlive the window. Tests
// destroy their windows at the end, because the window tree, the focus and the framebuffer are
// shared by the whole process.
constexpr ColorRef kRed = rgb(255, 0, 0);
constexpr ColorRef kBlue = rgb(0, 0, 255);
constexpr ColorRef kGreen = rgb(0, 255, 0);

// A class that erases to a solid colour and paints nothing else.
std::u16string solidClass(ColorRef color) {
  // The name is derived from the colour, so a second call with the same colour finds its class
  // registered and reuses it. The brush is not compared: two colours that gave the same pair of
  // letters would share the first one's background, so a new test colour needs a pair of its own.
  std::u16string name = u"QzTestSolid" + std::u16string(1, static_cast<char16_t>(u'A' + (color % 23)));
  name += std::u16string(1, static_cast<char16_t>(u'a' + (color >> 16) % 26));
  if (!isClassRegistered(name)) {
    WindowClass c;
    c.name = name;
    c.proc = defWindowProc;
    c.background = Brush::createSolid(color);
    EXPECT_TRUE(registerClass(c));
  }
  return name;
}

WindowId makeSolid(ColorRef color, uint32_t style, Rect r, WindowId parent = kNoWindow) {
  // CreateParams holds string views, so the name needs a variable that lives until createWindow()
  // returns; assigning the temporary directly would leave className dangling.
  std::u16string cls = solidClass(color);
  CreateParams p;
  p.className = cls;
  p.style = style;
  p.x = r.left;
  p.y = r.top;
  p.width = r.width();
  p.height = r.height();
  p.parent = parent;
  return createWindow(p);
}

TEST(WindowTree, ClassesCreationAndWindowData) {
  WindowClass c;
  // One field is wrong at a time, so each refusal has a single cause: first the empty name, then
  // the missing procedure.
  c.name = u"";
  c.proc = defWindowProc;
  EXPECT_FALSE(registerClass(c));
  c.name = u"QzDataClass";
  c.proc = nullptr;
  EXPECT_FALSE(registerClass(c));
  EXPECT_NE(lastWindowError().find("QzDataClass"), std::string::npos);
  c.proc = defWindowProc;
  c.extraBytes = 16;
  ASSERT_TRUE(registerClass(c));
  c.name = u"qzdataCLASS";
  EXPECT_FALSE(registerClass(c));  // names compare without regard to case

  CreateParams p;
  p.className = u"NoSuchClass";
  EXPECT_EQ(createWindow(p), kNoWindow);
  EXPECT_NE(lastWindowError().find("\"NoSuchClass\" is not registered"), std::string::npos);
  p.className = u"qzdataclass";
  p.style = kStyleChild;
  // The child style makes the parent matter, and this id names no window. Below, style 0 makes the
  // window top-level, where the same leftover parent is ignored.
  p.parent = static_cast<WindowId>(0x123456);
  EXPECT_EQ(createWindow(p), kNoWindow);
  EXPECT_NE(lastWindowError().find("parent"), std::string::npos);

  p.style = 0;
  p.title = u"Data window";
  WindowId w = createWindow(p);
  ASSERT_NE(w, kNoWindow);
  EXPECT_EQ(windowClassName(w), u"QzDataClass");
  EXPECT_EQ(windowText(w), u"Data window");
  EXPECT_TRUE(setWindowText(w, u"Renamed"));
  EXPECT_EQ(windowText(w), u"Renamed");
  EXPECT_EQ(findWindow(u"QZDATACLASS", u""), w);
  EXPECT_EQ(findWindow(u"", u"renamed"), w);
  EXPECT_EQ(findWindow(u"QzDataClass", u"Data window"), kNoWindow);

  // The return value is what the slot held before, 0 in fresh class data. Writing at offset 8
  // leaves the value at offset 0 alone.
  EXPECT_EQ(setWindowLong(w, 8, 1234), 0);
  EXPECT_EQ(windowLong(w, 8), 1234);
  EXPECT_EQ(windowLong(w, 0), 0);
  EXPECT_EQ(windowLong(w, 9), 0);  // an 8-byte value at 9 would pass the end
  EXPECT_NE(lastWindowError().find("outside the 16 bytes"), std::string::npos);
  setWindowLong(w, kWindowLongUserData, -5);
  EXPECT_EQ(windowLong(w, kWindowLongUserData), -5);
  EXPECT_FALSE(unregisterClass(u"QzDataClass"));  // a window still uses it
  EXPECT_TRUE(destroyWindow(w));
  EXPECT_TRUE(unregisterClass(u"QzDataClass"));
  // The slot held -5 while the window lived; a destroyed id reads as 0.
  EXPECT_EQ(windowLong(w, kWindowLongUserData), 0);

  // A procedure that answers kMsgCreate with -1 refuses the window.
  Handler refuse = [](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    // kMsgNcCreate still reaches defWindowProc(), so creation gets as far as kMsgCreate and the -1
    // is what stops it.
    return m == kMsgCreate ? -1 : defWindowProc(id, m, wp, lp);
  };
  EXPECT_EQ(makeWindow(&refuse), kNoWindow);
  // The refused window must not stay in the tree. This also relies on earlier tests having
  // destroyed their windows.
  EXPECT_TRUE(topLevelWindows().empty());
}

TEST(WindowTree, GeometryHitTestingAndZOrder) {
  Handler h;
  // The 200x200 window loses one pixel per side to the border, so its client area is 198x198 and
  // starts at screen (101, 51). The child's (10, 10) counts from there, which puts it at (111, 61)
  // to (161, 111).
  WindowId top = makeWindow(&h, kStyleVisible | kStyleBorder, kNoWindow, Rect{100, 50, 300, 250});
  WindowId child = makeWindow(&h, kStyleChild | kStyleVisible, top, Rect{10, 10, 60, 60});
  drain();
  EXPECT_EQ(windowRect(top), (Rect{100, 50, 300, 250}));
  EXPECT_EQ(clientRect(top), (Rect{0, 0, 198, 198}));
  EXPECT_EQ(clientToScreen(top, Point{0, 0}), (Point{101, 51}));
  EXPECT_EQ(windowRect(child), (Rect{111, 61, 161, 111}));
  EXPECT_EQ(screenToClient(child, Point{111, 61}), (Point{0, 0}));
  EXPECT_EQ(parentOf(child), top);
  EXPECT_TRUE(isChild(top, child));
  EXPECT_FALSE(isChild(child, top));

  struct Case {
    Point p;
    WindowId expected;
  };
  // The points probe the edges: (100, 50) is a border pixel and still belongs to the window, (99,
  // 50) is one pixel to its left, and (300, 250) misses because right and bottom are exclusive.
  for (const Case& c : {Case{{120, 70}, child}, Case{{200, 200}, top}, Case{{100, 50}, top},
                        Case{{99, 50}, kNoWindow}, Case{{300, 250}, kNoWindow}}) {
    EXPECT_EQ(windowFromPoint(c.p), c.expected) << c.p.x << "," << c.p.y;
  }
  enableWindow(child, false);
  EXPECT_EQ(windowFromPoint(Point{120, 70}), top);  // a disabled child: its parent
  enableWindow(child, true);
  showWindow(child, kShowHide);
  EXPECT_EQ(windowFromPoint(Point{120, 70}), top);
  EXPECT_FALSE(isWindowVisible(child));
  showWindow(child, kShowNoActivate);
  enableWindow(top, false);
  EXPECT_EQ(windowFromPoint(Point{120, 70}), kNoWindow);  // a disabled top-level window takes nothing
  enableWindow(top, true);

  // A newer window covers the older one until that one is raised; a topmost
  // window stays above both.
  WindowId other = makeWindow(&h, kStyleVisible, kNoWindow, Rect{150, 100, 400, 300});
  EXPECT_EQ(windowFromPoint(Point{200, 200}), other);
  bringWindowToTop(top);
  EXPECT_EQ(windowFromPoint(Point{200, 200}), top);
  EXPECT_EQ(foregroundWindow(), top);
  // The no-move and no-size flags make the four zeros meaningless, so just the z-order changes.
  setWindowPos(other, kPlaceTopmost, 0, 0, 0, 0, kPosNoMove | kPosNoSize);
  // Raising an ordinary window does not lift it past a topmost one, so other still takes the
  // point.
  bringWindowToTop(top);
  EXPECT_EQ(windowFromPoint(Point{200, 200}), other);
  EXPECT_EQ(topLevelWindows(), (std::vector<WindowId>{other, top}));
  destroyWindow(other);
  destroyWindow(top);
}

TEST(WindowTree, ShowMoveEnableAndFocusSendTheirMessages) {
  std::vector<std::string> log;
  std::map<WindowId, std::string> names;
  // Logs before handing on to the default procedure, so entries stand in order of arrival even if
  // the default handling sends further messages.
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    switch (m) {
      case kMsgShowWindow:
        log.push_back(names[id] + " show " + std::to_string(wp));
        break;
      case kMsgMove:
        log.push_back(names[id] + " move " + std::to_string(lowWordSigned(lp)) + "," +
                      std::to_string(highWordSigned(lp)));
        break;
      case kMsgSize:
        log.push_back(names[id] + " size " + std::to_string(lowWordSigned(lp)) + "x" +
                      std::to_string(highWordSigned(lp)));
        break;
      case kMsgEnable:
        log.push_back(names[id] + " enable " + std::to_string(wp));
        break;
      case kMsgActivate:
        log.push_back(names[id] + " activate " + std::to_string(wp));
        break;
      case kMsgSetFocus:
        log.push_back(names[id] + " setfocus");
        break;
      case kMsgKillFocus:
        log.push_back(names[id] + " killfocus");
        break;
    }
    return defWindowProc(id, m, wp, lp);
  };
  WindowId a = makeWindow(&h, 0, kNoWindow, Rect{0, 0, 50, 40});
  WindowId b = makeWindow(&h, kStyleBorder, kNoWindow, Rect{0, 0, 50, 40});
  WindowId bc = makeWindow(&h, kStyleChild | kStyleVisible, b, Rect{0, 0, 10, 10});
  // The ids are known only after creation, and messages that arrived meanwhile were logged under
  // empty names. Clearing the log after the map is filled drops those entries.
  names = {{a, "a"}, {b, "b"}, {bc, "bc"}};
  drain();
  log.clear();
  EXPECT_FALSE(showWindow(a, kShow));
  // Compared without drain(), which shows that these messages were sent inside the call and not
  // queued.
  EXPECT_EQ(log, (std::vector<std::string>{"a show 1", "a activate 1", "a setfocus"}));
  log.clear();
  // b is still hidden, yet it is told about the move. The messages describe the client area: (5,
  // 6) plus the one-pixel border gives 6,7, and 30x20 less two pixels each way gives 28x18.
  moveWindow(b, 5, 6, 30, 20);
  EXPECT_EQ(log, (std::vector<std::string>{"b move 6,7", "b size 28x18"}));
  log.clear();
  showWindow(b, kShowNormal);
  // Activation is finished before the focus moves: a is deactivated and b activated, then a loses
  // the focus and b gets it.
  EXPECT_EQ(log, (std::vector<std::string>{"b show 1", "a activate 0", "b activate 1", "a killfocus",
                                           "b setfocus"}));
  log.clear();
  EXPECT_EQ(setFocus(bc), b);
  EXPECT_EQ(focusWindow(), bc);
  // The result says whether the window was disabled before, hence false here and true at the next
  // call. The log below has no killfocus for bc when it is disabled, and no second setfocus when
  // it is enabled again.
  EXPECT_FALSE(enableWindow(bc, false));
  EXPECT_EQ(focusWindow(), kNoWindow);  // a disabled window loses the focus
  EXPECT_TRUE(enableWindow(bc, true));
  EXPECT_EQ(log, (std::vector<std::string>{"b killfocus", "bc setfocus", "bc enable 0", "bc enable 1"}));
  log.clear();
  setFocus(a);  // activates a first
  EXPECT_EQ(foregroundWindow(), a);
  EXPECT_EQ(focusWindow(), a);
  showWindow(a, kShowHide);
  EXPECT_EQ(foregroundWindow(), b);  // the next visible window takes over
  destroyWindow(a);
  destroyWindow(b);
}

TEST(WindowInput, PointerAndKeysReachTheRightWindow) {
  SimClock sim;
  setClock(&sim);
  std::vector<Message> got;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    // The key range reaches past the key messages to the characters that translation adds, so
    // kMsgChar and kMsgSysChar are recorded too.
    if ((m >= kMsgFirstMouse && m <= kMsgLastMouse) || (m >= kMsgFirstKey && m <= kMsgLastKey)) {
      Message x;
      x.window = id;
      x.message = m;
      x.wParam = wp;
      x.lParam = lp;
      got.push_back(x);
    }
    return defWindowProc(id, m, wp, lp);
  };
  WindowId top = makeWindow(&h, kStyleVisible, kNoWindow, Rect{0, 0, 200, 200});
  WindowId child = makeWindow(&h, kStyleChild | kStyleVisible, top, Rect{50, 50, 100, 100});
  drain();
  // The five events are injected at different clock times but handled in one drain(), so a double
  // click has to be judged by the time of injection. The class must also have kClassDoubleClicks,
  // which testClass() sets.
  injectMouse(MouseAction::kLeftDown, Point{60, 70});
  injectMouse(MouseAction::kLeftUp, Point{60, 70});
  sim.advance(100ms);
  injectMouse(MouseAction::kLeftDown, Point{61, 71});  // quick and close: a double click
  injectMouse(MouseAction::kLeftUp, Point{61, 71});
  sim.advance(600ms);
  injectMouse(MouseAction::kLeftDown, Point{61, 71});  // too late: a plain press
  drain();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].window, child);
  EXPECT_EQ(got[0].message, kMsgLButtonDown);
  // Screen (60, 70) less the child's origin (50, 50).
  EXPECT_EQ(got[0].lParam, packPoint(10, 20));
  EXPECT_EQ(got[0].wParam & kMouseLeft, kMouseLeft);
  EXPECT_EQ(got[1].message, kMsgLButtonUp);
  EXPECT_EQ(got[2].message, kMsgLButtonDblClk);
  EXPECT_EQ(got[4].message, kMsgLButtonDown);
  // Balances the last press, so the button is not still down in the steps that follow.
  injectMouse(MouseAction::kLeftUp, Point{61, 71});
  drain();
  got.clear();

  // Capture: pointer input goes to the capture window wherever it is.
  setCapture(top);
  injectMouse(MouseAction::kMove, Point{60, 70});
  injectMouse(MouseAction::kMove, Point{300, 320});  // moves collapse into the latest
  drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].window, top);
  // These are client coordinates of top, whose origin is (0, 0). The point lies outside its
  // 200x200 area and is passed on unclipped.
  EXPECT_EQ(got[0].lParam, packPoint(300, 320));
  releaseCapture();
  got.clear();
  injectMouse(MouseAction::kMove, Point{300, 320});  // over the desktop: nobody
  drain();
  EXPECT_TRUE(got.empty());

  // Keys go to the focus; translation adds the characters.
  setFocus(child);
  injectKey('A', true);
  injectKey('A', false);
  injectKey(kKeyShift, true);
  injectKey('B', true);
  injectKey(kKeyShift, false);
  injectKey(kKeyAlt, true);
  injectKey('X', true);
  injectKey(kKeyAlt, false);
  // The keys are queued before translation runs, yet 'a' is expected ahead of the key-up of A, so
  // translateMessage() has to place the character before input that is already waiting.
  drain();
  std::vector<std::pair<uint32_t, WParam>> keys;
  for (const Message& m : got) {
    EXPECT_EQ(m.window, child);
    keys.emplace_back(m.message, m.wParam);
  }
  // Shift makes the B upper case and is up again when X is pressed, so that character is lower
  // case. While Alt is down, X arrives as the system variants, and so do Alt's own press and
  // release.
  EXPECT_EQ(keys, (std::vector<std::pair<uint32_t, WParam>>{{kMsgKeyDown, 'A'},
                                                            {kMsgChar, 'a'},
                                                            {kMsgKeyUp, 'A'},
                                                            {kMsgKeyDown, kKeyShift},
                                                            {kMsgKeyDown, 'B'},
                                                            {kMsgChar, 'B'},
                                                            {kMsgKeyUp, kKeyShift},
                                                            {kMsgSysKeyDown, kKeyAlt},
                                                            {kMsgSysKeyDown, 'X'},
                                                            {kMsgSysChar, 'x'},
                                                            {kMsgSysKeyUp, kKeyAlt}}));
  // B was never released, so bit 15 is still set. keyState() returns a signed 16-bit value, which
  // is negative then; the mask turns it into 0x8000 for the comparison.
  EXPECT_EQ(keyState('B') & 0x8000, 0x8000);
  EXPECT_EQ(keyState(kKeyShift) & 0x8000, 0);
  destroyWindow(top);
}

TEST(WindowInput, TouchBecomesGestures) {
  SimClock sim;
  setClock(&sim);
  std::vector<GestureInfo> gestures;
  std::vector<uint32_t> mouse;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kMsgGesture) {
      GestureInfo g;
      // The record is fetched while the message is being handled, because a handle does not stay
      // valid for good.
      EXPECT_TRUE(gestureInfo(lp, &g));
      EXPECT_EQ(g.id, wp);
      gestures.push_back(g);
      return 1;
    }
    if (m == kMsgLButtonDown || m == kMsgLButtonUp || m == kMsgLButtonDblClk) mouse.push_back(m);
    return defWindowProc(id, m, wp, lp);
  };
  WindowId w = makeWindow(&h, kStyleVisible, kNoWindow, Rect{0, 0, 400, 400});
  drain();
  // Returns the ids gathered so far and empties the list, so the next step starts clean. A step
  // that needs the records themselves must read or copy them before this call.
  auto ids = [&] {
    std::vector<uint32_t> v;
    for (const GestureInfo& g : gestures) v.push_back(g.id);
    gestures.clear();
    return v;
  };
  // Tap, then a second tap nearby: select, then double select.
  injectTouch(TouchPhase::kDown, 1, Point{100, 100});
  sim.advance(50ms);
  injectTouch(TouchPhase::kUp, 1, Point{100, 100});
  sim.advance(100ms);
  // Starts 100 ms after the first lift and (2, 1) pixels away, close enough in time and place to
  // pair with it. The mouse messages pair up in the same way, with a double click for the second
  // press.
  injectTouch(TouchPhase::kDown, 1, Point{102, 101});
  injectTouch(TouchPhase::kUp, 1, Point{102, 101});
  drain();
  EXPECT_EQ(ids(), (std::vector<uint32_t>{kGestureBegin, kGestureSelect, kGestureEnd, kGestureBegin,
                                          kGestureDoubleSelect, kGestureEnd}));
  EXPECT_EQ(mouse, (std::vector<uint32_t>{kMsgLButtonDown, kMsgLButtonUp, kMsgLButtonDblClk, kMsgLButtonUp}));

  // A contact that rests becomes a hold once.
  sim.advance(2s);
  injectTouch(TouchPhase::kDown, 1, Point{50, 60});
  sim.advance(900ms);
  pollTouch();
  sim.advance(200ms);
  pollTouch();
  pollTouch();
  injectTouch(TouchPhase::kUp, 1, Point{50, 60});
  drain();
  // The polls came 900 ms and, twice, 1100 ms after the press. A total of three means that a
  // single poll made the hold and that lifting the finger afterwards added no select.
  ASSERT_EQ(gestures.size(), 3u);
  EXPECT_EQ(gestures[1].id, kGestureHold);
  EXPECT_EQ(gestures[1].location, (Point{50, 60}));
  ids();

  // A slow drag pans; a fast one ends with a flick in its direction.
  injectTouch(TouchPhase::kDown, 1, Point{100, 100});
  // Steps of 10 pixels per 100 ms, or 100 pixels per second, remain a pan to the end.
  for (int i = 1; i <= 5; ++i) {
    sim.advance(100ms);
    injectTouch(TouchPhase::kMove, 1, Point{100 + 10 * i, 100});
  }
  injectTouch(TouchPhase::kUp, 1, Point{150, 100});
  drain();
  // Copied first, because ids() empties the list and the flags are checked after it.
  auto slow = gestures;
  EXPECT_EQ(ids(), (std::vector<uint32_t>{kGestureBegin, kGesturePan, kGesturePan, kGesturePan, kGesturePan,
                                          kGesturePan, kGestureEnd}));
  EXPECT_EQ(slow[1].flags, kGestureFlagBegin);
  EXPECT_EQ(slow[2].flags, 0u);
  // Covers 120 pixels in 40 ms, or 3000 pixels per second. Screen y grows downwards, so the
  // falling y means kFlickUp.
  injectTouch(TouchPhase::kDown, 1, Point{200, 300});
  sim.advance(20ms);
  injectTouch(TouchPhase::kMove, 1, Point{200, 250});
  sim.advance(20ms);
  injectTouch(TouchPhase::kMove, 1, Point{200, 180});
  injectTouch(TouchPhase::kUp, 1, Point{200, 180});
  drain();
  ASSERT_GE(gestures.size(), 2u);
  // The end gesture comes last, so the flick is the record before it.
  GestureInfo flick = gestures[gestures.size() - 2];
  EXPECT_EQ(flick.id, kGestureFlick);
  EXPECT_EQ((flick.arguments >> 48) & 0xF, kFlickUp);
  ids();

  // Two fingers pan with their distance in the high half of the arguments.
  injectTouch(TouchPhase::kDown, 1, Point{100, 100});
  injectTouch(TouchPhase::kDown, 2, Point{160, 180});
  sim.advance(50ms);
  injectTouch(TouchPhase::kMove, 2, Point{190, 220});
  injectTouch(TouchPhase::kUp, 2, Point{190, 220});
  injectTouch(TouchPhase::kUp, 1, Point{100, 100});
  drain();
  ASSERT_GE(gestures.size(), 3u);
  EXPECT_EQ(gestures[1].id, kGesturePan);
  // The fingers land 60 and 80 pixels apart, a distance of 100, which is reported before either
  // one moves. With the second at (190, 220) the offsets are 90 and 120, the distance 150 and the
  // midpoint (145, 160).
  EXPECT_EQ(gestures[1].arguments >> 32, 100u);
  EXPECT_EQ(gestures[2].arguments >> 32, 150u);
  EXPECT_EQ(gestures[2].location, (Point{145, 160}));

  EXPECT_FALSE(gestureInfo(0, nullptr));
  EXPECT_FALSE(gestureInfo(0x7FFFFF, nullptr));
  destroyWindow(w);
}

// --- Painting into the framebuffer.

TEST(WindowPaint, WindowsPaintTheirVisiblePartsAndTheDesktopShowsElsewhere) {
  WindowId red = makeSolid(kRed, kStyleVisible | kStyleBorder, Rect{20, 20, 120, 120});
  WindowId blue = makeSolid(kBlue, kStyleChild | kStyleVisible, Rect{10, 10, 30, 30}, red);
  drain();
  EXPECT_EQ(screenPixel(20, 20), rgb(0, 0, 0));  // the border
  EXPECT_EQ(screenPixel(25, 25), kRed);
  EXPECT_EQ(screenPixel(35, 35), kBlue);  // client origin (21, 21) + (10, 10)
  // Right and bottom are exclusive, so this is the last border pixel of the window.
  EXPECT_EQ(screenPixel(119, 119), rgb(0, 0, 0));
  EXPECT_EQ(screenPixel(5, 5), desktopColor());

  // A window above keeps its pixels when the one below repaints.
  WindowId green = makeSolid(kGreen, kStyleVisible, Rect{100, 100, 200, 200});
  drain();
  EXPECT_EQ(screenPixel(110, 110), kGreen);
  // The erase flag matters here: a solid class draws its colour only in answer to
  // kMsgEraseBackground.
  invalidateRect(red, nullptr, true);
  drain();
  EXPECT_EQ(screenPixel(110, 110), kGreen);
  EXPECT_EQ(screenPixel(90, 90), kRed);

  // Moving uncovers the desktop and what lay below.
  moveWindow(green, 300, 300, 100, 100);
  drain();
  // Red has to repaint the part that green covered, while no window is left at (150, 150) and the
  // desktop must fill it.
  EXPECT_EQ(screenPixel(110, 110), kRed);
  EXPECT_EQ(screenPixel(150, 150), desktopColor());
  EXPECT_EQ(screenPixel(350, 350), kGreen);
  // Hiding and destroying too.
  showWindow(green, kShowHide);
  drain();
  EXPECT_EQ(screenPixel(350, 350), desktopColor());
  destroyWindow(red);
  drain();
  EXPECT_EQ(screenPixel(35, 35), desktopColor());
  // The child went with its parent.
  EXPECT_FALSE(isWindow(blue));
  destroyWindow(green);
}

TEST(WindowPaint, ClipChildrenKeepsTheParentOffItsChildren) {
  for (bool clip : {true, false}) {
    int childPaints = 0;
    // Both handlers are locals of the loop body, so the windows must be destroyed before the pass
    // ends.
    Handler parent = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
      if (m == kMsgPaint) {
        // The scope is opened even if it yields no context, because beginPaint() takes the update
        // region either way. A region left in place would bring kMsgPaint back, and drain() would
        // not come to an end.
        PaintScope p(id);
        if (p.dc()) p.dc()->fillRect(clientRect(id), *Brush::createSolid(kGreen));
        return 0;
      }
      return defWindowProc(id, m, wp, lp);
    };
    Handler child = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
      if (m == kMsgPaint) {
        ++childPaints;
        PaintScope p(id);
        if (p.dc()) p.dc()->fillRect(clientRect(id), *Brush::createSolid(kBlue));
        return 0;
      }
      return defWindowProc(id, m, wp, lp);
    };
    WindowId top =
        makeWindow(&parent, kStyleVisible | (clip ? kStyleClipChildren : 0), kNoWindow, Rect{0, 0, 100, 100});
    WindowId kid = makeWindow(&child, kStyleChild | kStyleVisible, top, Rect{40, 40, 60, 60});
    drain();
    EXPECT_EQ(screenPixel(50, 50), kBlue);
    // Forgets the first paint, so the count shows just what invalidating the parent causes.
    childPaints = 0;
    invalidateRect(top, nullptr, false);
    drain();
    // With clip-children the parent cannot reach the child, which is left
    // alone; without it the child is painted again after its parent.
    EXPECT_EQ(childPaints, clip ? 0 : 1) << clip;
    EXPECT_EQ(screenPixel(50, 50), kBlue) << clip;
    EXPECT_EQ(screenPixel(10, 10), kGreen) << clip;
    // Drawing outside kMsgPaint is clipped the same way.
    auto dc = windowDC(top);
    ASSERT_TRUE(dc);
    // The rectangle covers the child's area too. The pixel is checked without drain(): releaseDC()
    // has already put the drawing on the screen and the child has not repainted, so without
    // clipping its pixel is red.
    dc->fillRect(Rect{0, 0, 100, 100}, *Brush::createSolid(kRed));
    releaseDC(top, std::move(dc));
    EXPECT_EQ(screenPixel(50, 50), clip ? kBlue : kRed) << clip;
    destroyWindow(top);
    EXPECT_FALSE(isWindow(kid));
    // Lets the desktop repaint before the next pass uses the same area.
    drain();
  }
}

TEST(WindowPaint, SnapshotsOfTheScreenAndOfAWindowAsPngAndJpeg) {
  qztest::TempPanel panel;
  WindowId red = makeSolid(kRed, kStyleVisible, Rect{10, 20, 74, 68});
  drain();
  auto png = panel.root() / "screen.png";
  auto jpg = panel.root() / "window.jpg";
  std::string error;
  ASSERT_TRUE(saveScreenImage(png, ImageFormat::kPng, &error)) << error;
  ASSERT_TRUE(saveWindowImage(red, jpg, ImageFormat::kJpeg, &error)) << error;
  BitmapPtr screen = loadImageFile(png, &error);
  ASSERT_TRUE(screen) << error;
  Size size = screenSize();
  EXPECT_EQ(screen->width(), size.cx);
  EXPECT_EQ(screen->height(), size.cy);
  // PNG is lossless, so colours can be compared exactly.
  EXPECT_EQ(screen->pixel(15, 25), kRed);
  EXPECT_EQ(screen->pixel(5, 5), desktopColor());
  BitmapPtr window = loadImageFile(jpg, &error);
  ASSERT_TRUE(window) << error;
  EXPECT_EQ(window->width(), 64);
  EXPECT_EQ(window->height(), 48);
  // JPEG is lossy, so the middle of the 64x48 image is sampled and each channel gets some
  // tolerance.
  ColorRef c = window->pixel(32, 24);
  EXPECT_GT(redOf(c), 240);
  EXPECT_LT(greenOf(c), 16);
  EXPECT_LT(blueOf(c), 16);

  // A file that cannot be written is reported by name, and nothing is left.
  auto bad = panel.root() / "missing" / "shot.png";
  EXPECT_FALSE(saveScreenImage(bad, ImageFormat::kPng, &error));
  EXPECT_NE(error.find("shot.png"), std::string::npos) << error;
  // Lies wholly off the screen as long as the screen is smaller than 5000 pixels each way, which
  // leaves nothing to save.
  Rect outside{5000, 5000, 5100, 5100};
  EXPECT_FALSE(saveScreenImage(png, ImageFormat::kPng, &error, &outside));
  destroyWindow(red);
  EXPECT_FALSE(saveWindowImage(red, jpg, ImageFormat::kJpeg, &error));
}

}  // namespace
