// Input: pointer, keys, touch contacts and gestures, routed to the capture
// window, the window under the pointer or the focus.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/module/unload.h"
#include "platform/time/clock.h"
#include "platform/window/window_internal.h"

namespace platform {
namespace window_detail {
namespace {

// Input reaches windows as queued messages: each inject function updates shared state first, then
// picks a target under the window state mutex and posts to that window's queue. Touch is turned
// into left-button mouse input plus gestures, so injectTouch and pollTouch end in injectMouse and
// injectGesture. A gesture message carries just a sequence number, which gestureInfo exchanges for
// the stored record. This array holds the live key state, bit 0x80 for down and bit 0x01 for
// toggle, and it is atomic because readers take no lock. Each thread also keeps its own copy,
// advanced by noteInputRetrieved as messages are taken out.
std::array<std::atomic<uint8_t>, 256> gKeys{};
std::atomic<int32_t> gCursorX{0};
std::atomic<int32_t> gCursorY{0};

// The previous button press, kept so that the next one can be judged as a double click. The single
// instance lives in injectMouse and is touched only while the window state mutex is held.
struct Clicks {
  WindowId window = kNoWindow;
  uint32_t message = 0;
  uint32_t time = 0;
  Point point;
};

// A ring of recent gestures, indexed by sequence modulo 256. A record lasts until 256 newer
// gestures have been injected: sequence 257 lands in slot 1 and replaces sequence 1.
struct GestureTable {
  std::mutex mutex;
  std::array<GestureInfo, 256> slots{};
  uint32_t next = 1;
};
GestureTable& gestures() {
  static GestureTable* t = keepUntilUnload(new GestureTable);
  return *t;
}

constexpr uint32_t kDoubleClickMs = 500;
constexpr int kDoubleClickSlop = 4;

// Reads the live key state, so the caller must run setKey first if the flags are to include the
// button that just changed.
WParam mouseFlags() {
  WParam f = 0;
  if (gKeys[kKeyLeftButton] & 0x80) f |= kMouseLeft;
  if (gKeys[kKeyRightButton] & 0x80) f |= kMouseRight;
  if (gKeys[kKeyShift] & 0x80) f |= kMouseShift;
  if (gKeys[kKeyControl] & 0x80) f |= kMouseControl;
  return f;
}

void setKey(int vk, bool down) {
  if (vk < 0 || vk > 255) return;
  uint8_t v = gKeys[static_cast<size_t>(vk)].load();
  // The toggle flips only on the change from up to down, so auto-repeat leaves it alone. From
  // 0x00, press gives 0x81, release 0x01, the next press 0x80 and release 0x00.
  if (down && !(v & 0x80)) v ^= 0x01;  // toggle state, as for lock keys
  v = down ? (v | 0x80) : (v & 0x7F);
  gKeys[static_cast<size_t>(vk)] = v;
}

}  // namespace
}  // namespace window_detail

using namespace window_detail;

// The cursor and button state change before any target is looked up, so they stay correct even
// when no window receives the message.
void injectMouse(MouseAction action, Point p, int wheelDelta) {
  static Clicks last;
  gCursorX = p.x;
  gCursorY = p.y;
  switch (action) {
    case MouseAction::kLeftDown:
      setKey(kKeyLeftButton, true);
      break;
    case MouseAction::kLeftUp:
      setKey(kKeyLeftButton, false);
      break;
    case MouseAction::kRightDown:
      setKey(kKeyRightButton, true);
      break;
    case MouseAction::kRightUp:
      setKey(kKeyRightButton, false);
      break;
    default:
      break;
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowId target = kNoWindow;
  if (action == MouseAction::kWheel) {
    // The wheel follows the keyboard focus, then the foreground window, and uses the window under
    // the pointer only when neither is set.
    target = s.focus != kNoWindow ? s.focus : s.foreground;
    if (target == kNoWindow) target = windowAtLocked(p);
  } else {
    // A capture id whose window is no longer found is ignored, and the pointer position decides
    // instead.
    target = (s.capture != kNoWindow && findLocked(s.capture)) ? s.capture : windowAtLocked(p);
  }
  WindowRec* w = findLocked(target);
  if (!w) return;
  Message m;
  m.window = target;
  m.time = clock().tickCount();
  m.point = p;
  m.wParam = mouseFlags();
  Rect client = clientScreenRectLocked(*w);
  // Client coordinates go negative when a capturing window gets input from left of or above its
  // client area.
  m.lParam = packPoint(p.x - client.left, p.y - client.top);
  switch (action) {
    case MouseAction::kMove:
      m.message = kMsgMouseMove;
      break;
    case MouseAction::kLeftDown:
      m.message = kMsgLButtonDown;
      break;
    case MouseAction::kLeftUp:
      m.message = kMsgLButtonUp;
      break;
    case MouseAction::kRightDown:
      m.message = kMsgRButtonDown;
      break;
    case MouseAction::kRightUp:
      m.message = kMsgRButtonUp;
      break;
    case MouseAction::kWheel:
      m.message = kMsgMouseWheel;
      // The delta takes bits 16 to 31, above the button flags. Going through uint16_t keeps a
      // negative value from spreading into higher bits: -120 becomes 0xFF88. The wheel also
      // replaces the client position with screen coordinates.
      m.wParam |= static_cast<WParam>(static_cast<uint16_t>(static_cast<int16_t>(wheelDelta))) << 16;
      m.lParam = packPoint(p.x, p.y);
      break;
  }
  if (m.message == kMsgLButtonDown || m.message == kMsgRButtonDown) {
    // The second press must hit the same window with the same button, at most 500 ms later and
    // within 4 pixels on each axis. The unsigned time difference stays right when the tick count
    // wraps.
    bool dbl = (w->cls->def.style & kClassDoubleClicks) && last.window == target &&
               last.message == m.message && m.time - last.time <= kDoubleClickMs &&
               std::abs(p.x - last.point.x) <= kDoubleClickSlop &&
               std::abs(p.y - last.point.y) <= kDoubleClickSlop;
    if (dbl) {
      m.message = m.message == kMsgLButtonDown ? kMsgLButtonDblClk : kMsgRButtonDblClk;
      // Forgetting the press makes a third quick click start a new sequence instead of pairing
      // with the second.
      last = Clicks{};
    } else {
      last = Clicks{target, m.message, m.time, p};
    }
  }
  // Input and posted messages share one limit; when the queue is full, the message is dropped
  // without notice to the caller.
  if (w->queue->input.size() + w->queue->posted.size() < kMaxQueuedMessages) postLocked(*w->queue, m);
}

void injectKey(int vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  // Must be read before setKey overwrites it, since it becomes the previous-state bit that tells
  // auto-repeat from a first press.
  bool wasDown = (gKeys[static_cast<size_t>(vk)] & 0x80) != 0;
  setKey(vk, down);
  // Releasing Alt has already cleared its bit in setKey, so the second test is what makes that
  // release a system key message too.
  bool alt = (gKeys[kKeyAlt] & 0x80) != 0 || (vk == kKeyAlt && !down);
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowId target = s.focus != kNoWindow ? s.focus : s.foreground;
  WindowRec* w = findLocked(target);
  if (!w) return;
  Message m;
  m.window = target;
  m.time = clock().tickCount();
  m.point = cursorPosition();
  m.wParam = static_cast<WParam>(vk);
  const uint32_t scan = static_cast<uint32_t>(keyScanCode(vk));
  // Scan code in bits 16 to 23, extended flag in bit 24, Alt in bit 29. A first press of the up
  // arrow, scan code 0x148, without Alt ends up as 0x01480001 with the repeat count of 1.
  const uint32_t flags = ((scan & 0xFFu) << 16) | ((scan & 0x100u) != 0 ? (1u << 24) : 0u) | (alt ? (1u << 29) : 0u);
  if (down) {
    m.message = alt ? kMsgSysKeyDown : kMsgKeyDown;
    m.lParam = static_cast<LParam>(1u | flags | (wasDown ? (1u << 30) : 0u));
  } else {
    m.message = alt ? kMsgSysKeyUp : kMsgKeyUp;
    // A release sets bits 31 and 30, for the transition and the key having been down, along with
    // the repeat count of 1.
    m.lParam = static_cast<LParam>(0xC0000001u | flags);
  }
  if (w->queue->input.size() + w->queue->posted.size() < kMaxQueuedMessages) postLocked(*w->queue, m);
}

namespace window_detail {
namespace {
// The key state as this thread's retrieved messages left it.
struct SyncKeys {
  bool used = false;
  std::array<uint8_t, 256> keys{};
};
thread_local SyncKeys tlKeys;

void noteKey(int vk, bool down) {
  if (vk < 0 || vk > 255) return;
  uint8_t& v = tlKeys.keys[static_cast<size_t>(vk)];
  if (down && !(v & 0x80)) v ^= 0x01;
  v = down ? (v | 0x80) : (v & 0x7F);
}
}  // namespace

// Call this on the thread that retrieves the message, because the copy is thread-local. Messages
// other than keys and buttons still trigger the first snapshot.
void noteInputRetrieved(const Message& m) {
  if (!tlKeys.used) {
    tlKeys.used = true;
    // The snapshot may already contain the effect of the message being handled. If the key is
    // still down there, noteKey sees the down bit and does not flip the toggle a second time.
    for (size_t i = 0; i < 256; ++i) tlKeys.keys[i] = gKeys[i].load();
  }
  switch (m.message) {
    case kMsgKeyDown:
    case kMsgSysKeyDown:
      noteKey(static_cast<int>(m.wParam), true);
      break;
    case kMsgKeyUp:
    case kMsgSysKeyUp:
      noteKey(static_cast<int>(m.wParam), false);
      break;
    case kMsgLButtonDown:
    case kMsgLButtonDblClk:
      noteKey(kKeyLeftButton, true);
      break;
    case kMsgLButtonUp:
      noteKey(kKeyLeftButton, false);
      break;
    case kMsgRButtonDown:
    case kMsgRButtonDblClk:
      noteKey(kKeyRightButton, true);
      break;
    case kMsgRButtonUp:
      noteKey(kKeyRightButton, false);
      break;
    default:
      break;
  }
}
}  // namespace window_detail

// Answers as of the last message this thread retrieved, or from the live state if it has retrieved
// none. A held key gives a negative result because 0x8000 is the sign bit; bit 0 is the toggle.
int16_t keyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  uint8_t v = tlKeys.used ? tlKeys.keys[static_cast<size_t>(vk)] : gKeys[static_cast<size_t>(vk)].load();
  return static_cast<int16_t>(((v & 0x80) ? 0x8000 : 0) | (v & 0x01));
}

// Reads the live state, so it can run ahead of keyState while messages still wait in the queue.
int16_t asyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  uint8_t v = gKeys[static_cast<size_t>(vk)];
  return static_cast<int16_t>(((v & 0x80) ? 0x8000 : 0) | (v & 0x01));
}

Point cursorPosition() { return Point{gCursorX.load(), gCursorY.load()}; }

void setCursorPosition(Point screenPoint) {
  // Setting the same position sends no move message. Otherwise injectMouse stores the new position
  // and tells the target window.
  if (screenPoint.x == gCursorX.load() && screenPoint.y == gCursorY.load()) return;
  injectMouse(MouseAction::kMove, screenPoint);
}

int keyScanCode(int vk) {
  // Scan code set 1 of a 101-key keyboard; 0x100 marks the extended keys (prefix 0xE0).
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    const char* row1 = "1234567890";
    for (int i = 0; i < 10; ++i) t[static_cast<size_t>(row1[i])] = static_cast<uint16_t>(0x02 + i);
    const char* letters[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const uint16_t starts[] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; letters[r][i] != 0; ++i) t[static_cast<size_t>(letters[r][i])] = static_cast<uint16_t>(starts[r] + i);
    }
    for (int i = 0; i < 10; ++i) t[static_cast<size_t>(kKeyF1 + i)] = static_cast<uint16_t>(0x3B + i);
    // These two are set apart because the run from 0x3B ends at 0x44, and 0x45 belongs to another
    // key.
    t[kKeyF1 + 10] = 0x57;
    t[kKeyF1 + 11] = 0x58;
    for (int i = 0; i < 11; ++i) t[static_cast<size_t>(0x7C + i)] = static_cast<uint16_t>(0x64 + i);  // F13-F23
    t[0x87] = 0x76;                                                                                    // F24
    const std::pair<int, uint16_t> others[] = {
        {kKeyEscape, 0x01}, {0xBD, 0x0C}, {0xBB, 0x0D}, {kKeyBack, 0x0E}, {kKeyTab, 0x0F}, {0xDB, 0x1A},
        {0xDD, 0x1B}, {kKeyReturn, 0x1C}, {kKeyControl, 0x1D}, {0xBA, 0x27}, {0xDE, 0x28}, {0xC0, 0x29},
        {kKeyShift, 0x2A}, {0xDC, 0x2B}, {0xBC, 0x33}, {0xBE, 0x34}, {0xBF, 0x35}, {0x6A, 0x37},
        {kKeyAlt, 0x38}, {kKeySpace, 0x39}, {0x14, 0x3A}, {0x90, 0x45}, {0x91, 0x46}, {0x67, 0x47},
        {0x68, 0x48}, {0x69, 0x49}, {0x6D, 0x4A}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x6B, 0x4E},
        {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x60, 0x52}, {0x6E, 0x53}, {0xE2, 0x56},
        {0x6F, 0x135}, {kKeyHome, 0x147}, {kKeyUp, 0x148}, {kKeyPageUp, 0x149}, {kKeyLeft, 0x14B},
        {kKeyRight, 0x14D}, {kKeyEnd, 0x14F}, {kKeyDown, 0x150}, {kKeyPageDown, 0x151}, {0x2D, 0x152},
        {kKeyDelete, 0x153}};
    for (const auto& [key, code] : others) t[static_cast<size_t>(key)] = code;
    return t;
  }();
  return vk >= 0 && vk < 256 ? table[static_cast<size_t>(vk)] : 0;
}

// ---------------------------------------------------------------------------
// Gestures

bool gestureInfo(LParam handle, GestureInfo* out) {
  GestureTable& t = gestures();
  std::lock_guard lock(t.mutex);
  uint32_t seq = static_cast<uint32_t>(handle);
  // Sequence 0 is never handed out, and a handle that does not survive the trip through 32 bits
  // cannot be one of ours.
  if (seq == 0 || static_cast<LParam>(seq) != handle) return false;
  const GestureInfo& g = t.slots[seq % t.slots.size()];
  // The slot may have been reused: handle 1 fails once sequence 257 has been stored. Handles are
  // therefore best resolved promptly.
  if (g.sequence != seq) return false;
  if (out) *out = g;
  return true;
}

void injectGesture(const GestureInfo& gesture) {
  uint32_t seq;
  {
    // The record is stored before the message is posted, so the handle already resolves when the
    // receiver sees it. This lock ends before the window state lock is taken, so the two are not
    // nested.
    GestureTable& t = gestures();
    std::lock_guard lock(t.mutex);
    seq = t.next++;
    // Skips 0 when the counter wraps, because gestureInfo treats it as no gesture.
    if (t.next == 0) t.next = 1;
    GestureInfo g = gesture;
    g.sequence = seq;
    t.slots[seq % t.slots.size()] = g;
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowId target =
      (s.capture != kNoWindow && findLocked(s.capture)) ? s.capture : windowAtLocked(gesture.location);
  WindowRec* w = findLocked(target);
  if (!w) return;
  Message m;
  m.window = target;
  m.message = kMsgGesture;
  m.wParam = gesture.id;
  m.lParam = static_cast<LParam>(seq);
  m.time = clock().tickCount();
  m.point = gesture.location;
  if (w->queue->input.size() + w->queue->posted.size() < kMaxQueuedMessages) postLocked(*w->queue, m);
}

// ---------------------------------------------------------------------------
// Touch contacts

namespace {

constexpr int kPanSlop = 8;         // pixels before a contact counts as moving
constexpr uint32_t kHoldMs = 1000;  // a resting contact becomes a hold
constexpr uint32_t kDoubleTapMs = 500;
constexpr int kDoubleTapSlop = 16;
constexpr double kFlickSpeed = 0.5;  // pixels per millisecond at release
constexpr uint32_t kFlickWindowMs = 100;

// One finger on the surface; finger is -1 while the entry is free.
struct Contact {
  int finger = -1;
  Point start;
  Point last;
  Point previous;  // position kFlickWindowMs or so before `last`
  uint32_t previousTime = 0;
  uint32_t lastTime = 0;
};

// State of the current touch sequence. The moved, held and panning flags start afresh with each
// first contact, while the tap fields outlive it so that the next tap can be matched as a double.
struct Touch {
  std::mutex mutex;
  Contact primary;
  Contact second;
  uint32_t downTime = 0;
  bool moved = false;
  bool held = false;
  bool panning = false;
  uint32_t lastTapTime = 0;
  Point lastTap;
  bool haveTap = false;
};
Touch& touch() {
  static Touch* t = keepUntilUnload(new Touch);
  return *t;
}

// Rounds to the nearest whole pixel, so offsets of 1 and 1 give 1, and a travel of 8.5 already
// counts as 9 against a slop of 8.
uint32_t distance(Point a, Point b) {
  double dx = a.x - b.x, dy = a.y - b.y;
  return static_cast<uint32_t>(std::sqrt(dx * dx + dy * dy) + 0.5);
}

GestureInfo gesture(uint32_t id, uint32_t flags, Point at, uint64_t args = 0) {
  GestureInfo g;
  g.id = id;
  g.flags = flags;
  g.location = at;
  g.arguments = args;
  return g;
}

// Keeps a slightly older sample for measuring release speed. With samples at 0, 60 and 120 ms, the
// third finds the old one more than 100 ms back and moves it up to the 60 ms sample.
void track(Contact& c, Point p, uint32_t now) {
  if (now - c.previousTime > kFlickWindowMs) {
    c.previous = c.last;
    c.previousTime = c.lastTime;
  }
  c.last = p;
  c.lastTime = now;
}

}  // namespace

// Follows at most two fingers. The first acts as the left mouse button as well as making gestures;
// the second only shapes the pan. Events are collected under the touch lock and sent after it is
// released, so that lock is not held while the window state is locked.
void injectTouch(TouchPhase phase, int finger, Point p) {
  Touch& t = touch();
  std::vector<GestureInfo> out;
  int mouse = -1;  // 0 down, 1 move, 2 up
  {
    std::lock_guard lock(t.mutex);
    uint32_t now = clock().tickCount();
    auto twoFingerArgs = [&] { return static_cast<uint64_t>(distance(t.primary.last, t.second.last)) << 32; };
    auto middle = [&] {
      return Point{(t.primary.last.x + t.second.last.x) / 2, (t.primary.last.y + t.second.last.y) / 2};
    };
    switch (phase) {
      case TouchPhase::kDown:
        if (t.primary.finger < 0) {
          t.primary = Contact{finger, p, p, p, now, now};
          t.downTime = now;
          t.moved = t.held = t.panning = false;
          out.push_back(gesture(kGestureBegin, kGestureFlagBegin, p));
          mouse = 0;
        } else if (t.second.finger < 0 && finger != t.primary.finger) {
          t.second = Contact{finger, p, p, p, now, now};
          t.moved = true;  // two fingers never make a tap or a hold
          // A two-finger pan reports the midpoint, with the distance between the fingers in the
          // upper 32 bits of the arguments. The begin flag is set only if no pan is under way.
          out.push_back(gesture(kGesturePan, t.panning ? 0 : kGestureFlagBegin, middle(), twoFingerArgs()));
          t.panning = true;
        }
        break;
      case TouchPhase::kMove:
        if (finger == t.primary.finger) {
          track(t.primary, p, now);
          mouse = 1;
        } else if (finger == t.second.finger) {
          track(t.second, p, now);
        } else {
          break;
        }
        // Once set, moved stays set for the whole sequence, so returning to the start point cannot
        // turn a drag back into a tap.
        if (!t.moved && distance(t.primary.last, t.primary.start) > kPanSlop) t.moved = true;
        if (!t.moved) break;
        if (t.second.finger >= 0) {
          out.push_back(gesture(kGesturePan, t.panning ? 0 : kGestureFlagBegin, middle(), twoFingerArgs()));
        } else {
          out.push_back(gesture(kGesturePan, t.panning ? 0 : kGestureFlagBegin, t.primary.last));
        }
        t.panning = true;
        break;
      case TouchPhase::kUp:
        if (finger == t.second.finger) {
          t.second = Contact{};
          break;
        }
        if (finger != t.primary.finger) break;
        track(t.primary, p, now);
        mouse = 2;
        if (t.second.finger >= 0) {
          // The other finger carries on alone.
          t.primary = t.second;
          t.second = Contact{};
          mouse = 2;
          break;
        }
        if (t.moved) {
          // The minimum of 1 avoids dividing by zero when both samples share a tick.
          uint32_t dt = std::max<uint32_t>(1, t.primary.lastTime - t.primary.previousTime);
          int dx = t.primary.last.x - t.primary.previous.x;
          int dy = t.primary.last.y - t.primary.previous.y;
          double speed = std::sqrt(double(dx) * dx + double(dy) * dy) / dt;
          // Covering 60 pixels in 80 ms gives 0.75 and is a flick. The 200 ms bound rejects a
          // finger that paused: with samples at 0 and 50 ms and a lift at 400, the span is 350.
          if (speed >= kFlickSpeed && t.primary.lastTime - t.primary.previousTime <= 2 * kFlickWindowMs) {
            // The larger axis wins and a tie goes to the horizontal one, so dx 30 with dy -30 is a
            // flick to the right. The direction sits in the top 16 bits of the arguments.
            uint32_t dir = std::abs(dx) >= std::abs(dy) ? (dx > 0 ? kFlickRight : kFlickLeft)
                                                        : (dy > 0 ? kFlickDown : kFlickUp);
            out.push_back(gesture(kGestureFlick, 0, p, static_cast<uint64_t>(dir) << 48));
          }
        } else if (!t.held) {
          bool dbl =
              t.haveTap && now - t.lastTapTime <= kDoubleTapMs && distance(p, t.lastTap) <= kDoubleTapSlop;
          out.push_back(gesture(dbl ? kGestureDoubleSelect : kGestureSelect, 0, p));
          // A double tap clears the memory, so a third tap counts as a single one again.
          t.haveTap = !dbl;
          t.lastTapTime = now;
          t.lastTap = p;
        }
        // Sent after a tap, flick, hold or plain drag alike, so it comes last in the sequence.
        out.push_back(gesture(kGestureEnd, kGestureFlagEnd, p));
        t.primary = Contact{};
        break;
    }
  }
  // The mouse message goes first, so on a tap the button release is posted ahead of the select and
  // end gestures.
  if (mouse == 0) injectMouse(MouseAction::kLeftDown, p);
  if (mouse == 1) injectMouse(MouseAction::kMove, p);
  if (mouse == 2) injectMouse(MouseAction::kLeftUp, p);
  for (const GestureInfo& g : out) injectGesture(g);
}

// A resting finger produces no events of its own, so a hold is noticed only when this is called,
// at the first call 1000 ms or more after the contact began.
void pollTouch() {
  Touch& t = touch();
  GestureInfo hold;
  {
    std::lock_guard lock(t.mutex);
    if (t.primary.finger < 0 || t.moved || t.held) return;
    if (clock().tickCount() - t.downTime < kHoldMs) return;
    // Set before sending, so that later polls do not repeat the hold and the lift does not also
    // count as a tap.
    t.held = true;
    hold = gesture(kGestureHold, kGestureFlagBegin, t.primary.start);
  }
  injectGesture(hold);
}

}  // namespace platform
