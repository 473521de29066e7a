// Key messages carry the key's set-1 scan code in the flags word (the punctuation keys of the panel keys
// are told apart by it), the previous-state bit on a repeat and the extended bit; the pointer moves by call.
#include <gtest/gtest.h>

#include <vector>

#include "platform/window/tests/window_test_util.h"
#include "platform/window/window.h"

using namespace platform;
using namespace wintest;

namespace {

TEST(KeyFlags, KeyMessagesCarryTheScanCodeAndThePointerMovesByCall) {
  std::vector<Message> got;
  Handler h = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if ((m >= kMsgFirstKey && m <= kMsgLastKey && m != kMsgChar) || m == kMsgMouseMove) {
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
  setFocus(top);
  drain();
  got.clear();
  struct Case {
    int vk;
    uint32_t scan;  // 0x100: extended
  };
  // Punctuation (by scan code), keypad and F13-F24 keys, an arrow (extended).
  const Case cases[] = {{0xDB, 0x1A}, {0xDD, 0x1B}, {0xBA, 0x27},     {0xDE, 0x28}, {0xC0, 0x29},
                        {0xDC, 0x2B}, {0xBC, 0x33}, {0xBE, 0x34},     {0xBB, 0x0D}, {0xBD, 0x0C},
                        {0xBF, 0x35}, {0x65, 0x4C}, {'5', 0x06},      {0x70, 0x3B}, {0x7B, 0x58},
                        {0x7C, 0x64}, {0x87, 0x76}, {kKeyLeft, 0x14B}};
  for (const Case& c : cases) {
    EXPECT_EQ(keyScanCode(c.vk), static_cast<int>(c.scan)) << c.vk;
    got.clear();
    injectKey(c.vk, true);
    injectKey(c.vk, true);  // auto-repeat
    injectKey(c.vk, false);
    drain();
    ASSERT_EQ(got.size(), 3u) << c.vk;
    const uint32_t flags = static_cast<uint32_t>(got[0].lParam) >> 16;
    EXPECT_EQ(flags & 0xFF, c.scan & 0xFF) << c.vk;
    EXPECT_EQ((flags & 0x100) != 0, (c.scan & 0x100) != 0) << c.vk;
    EXPECT_EQ(flags & 0x4000, 0u) << c.vk;
    EXPECT_EQ((static_cast<uint32_t>(got[1].lParam) >> 16) & 0x40FF, 0x4000 | (c.scan & 0xFF)) << c.vk;
    EXPECT_EQ(got[2].message, kMsgKeyUp);
    EXPECT_EQ((static_cast<uint32_t>(got[2].lParam) >> 16) & 0xFF, c.scan & 0xFF) << c.vk;
  }
  EXPECT_EQ(keyScanCode(0x07), 0);

  got.clear();
  setCursorPosition(Point{30, 40});
  drain();
  EXPECT_EQ(cursorPosition().x, 30);
  EXPECT_EQ(cursorPosition().y, 40);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, kMsgMouseMove);
  EXPECT_EQ(got[0].lParam, packPoint(30, 40));
  setCursorPosition(Point{30, 40});  // already there: no move
  drain();
  EXPECT_EQ(got.size(), 1u);
  destroyWindow(top);
}

}  // namespace
