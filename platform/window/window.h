// Windows and messages of the panel: a tree of windows with classes and
// window procedures, one message queue per GUI thread, timers, painting into
// the screen's framebuffer and input routed to the window under the pointer
// or the focus.
//
// Handles are integer ids looked up in a table; a destroyed or unknown id is
// refused by every call (isWindow() is false, sends return 0, posts fail).
// A window belongs to the thread that created it: its procedure runs only on
// that thread, its messages are retrieved only there, and only that thread
// may destroy it. Sending a message from another thread blocks the sender
// until the owning thread has handled it; meanwhile the sender handles the
// messages that others send to it, so two GUI threads that send to each
// other do not deadlock.
//
// Windows of other processes on the same panel are reached through
// findWindow() (see window_remote.h for what crosses the process boundary).
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/thread/thread.h"

namespace platform {

class DeviceContext;
class Brush;

// A window: an id from the window table. kNoWindow names none.
enum class WindowId : uint32_t {};
inline constexpr WindowId kNoWindow{0};

// Message parameters: pointer-sized integers. Within one process they may
// carry addresses; across processes only their integer values travel.
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;

inline WParam toWParam(WindowId w) { return static_cast<WParam>(w); }
inline LParam toLParam(WindowId w) { return static_cast<LParam>(static_cast<uint32_t>(w)); }
inline WindowId windowFromParam(uintptr_t value) {
  return static_cast<WindowId>(static_cast<uint32_t>(value));
}

// Packs two 16-bit values as mouse and size messages carry them (low word
// first); the reverse reads them as signed values.
inline LParam packPoint(int x, int y) {
  return static_cast<LParam>(static_cast<uint32_t>(x & 0xFFFF) | (static_cast<uint32_t>(y & 0xFFFF) << 16));
}
inline int lowWordSigned(intptr_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int highWordSigned(intptr_t v) { return static_cast<int16_t>((v >> 16) & 0xFFFF); }

using WindowProc = LResult (*)(WindowId window, uint32_t message, WParam wParam, LParam lParam);
// Called for kMsgTimer of a timer that has a procedure: (window or none,
// kMsgTimer, timer id, tick count).
using TimerProc = void (*)(WindowId window, uint32_t message, uintptr_t timerId, uint32_t time);

// ---------------------------------------------------------------------------
// Message numbers.

inline constexpr uint32_t kMsgNull = 0x0000;
inline constexpr uint32_t kMsgCreate = 0x0001;  // lParam: const CreateInfo*; -1 refuses creation
inline constexpr uint32_t kMsgDestroy = 0x0002;
inline constexpr uint32_t kMsgMove = 0x0003;       // lParam: client origin (packPoint), parent client coords
inline constexpr uint32_t kMsgSize = 0x0005;       // wParam: kSize*; lParam: client width, height
inline constexpr uint32_t kMsgActivate = 0x0006;   // wParam: kActive / kInactive; lParam: the other window
inline constexpr uint32_t kMsgSetFocus = 0x0007;   // wParam: the window that lost the focus
inline constexpr uint32_t kMsgKillFocus = 0x0008;  // wParam: the window that gets the focus
inline constexpr uint32_t kMsgEnable = 0x000A;     // wParam: 1 enabled, 0 disabled
inline constexpr uint32_t kMsgSetText = 0x000C;    // lParam: const char16_t*, zero-terminated
inline constexpr uint32_t kMsgGetText = 0x000D;    // wParam: buffer size in characters; lParam: char16_t*
inline constexpr uint32_t kMsgGetTextLength = 0x000E;
inline constexpr uint32_t kMsgPaint = 0x000F;
inline constexpr uint32_t kMsgClose = 0x0010;
inline constexpr uint32_t kMsgQuit = 0x0012;             // wParam: exit code
inline constexpr uint32_t kMsgEraseBackground = 0x0014;  // wParam: DeviceContext*; non-zero: erased
inline constexpr uint32_t kMsgShowWindow = 0x0018;       // wParam: 1 shown, 0 hidden
inline constexpr uint32_t kMsgCopyData = 0x004A;         // wParam: sender's window; lParam: const CopyData*
inline constexpr uint32_t kMsgNotify = 0x004E;
inline constexpr uint32_t kMsgHelp = 0x0053;
inline constexpr uint32_t kMsgContextMenu = 0x007B;
inline constexpr uint32_t kMsgNcCreate = 0x0081;  // lParam: const CreateInfo*; 0 refuses creation
inline constexpr uint32_t kMsgNcDestroy = 0x0082;
inline constexpr uint32_t kMsgKeyDown = 0x0100;  // wParam: virtual key; lParam: repeat count 1
inline constexpr uint32_t kMsgKeyUp = 0x0101;
inline constexpr uint32_t kMsgChar = 0x0102;        // wParam: the UTF-16 character
inline constexpr uint32_t kMsgSysKeyDown = 0x0104;  // keys pressed while Alt is down
inline constexpr uint32_t kMsgSysKeyUp = 0x0105;
inline constexpr uint32_t kMsgSysChar = 0x0106;
inline constexpr uint32_t kMsgCommand = 0x0111;     // wParam: id | code << 16; lParam: control window
inline constexpr uint32_t kMsgSysCommand = 0x0112;  // wParam: kSysCommandClose ...
inline constexpr uint32_t kMsgTimer = 0x0113;       // wParam: timer id; lParam: the TimerProc or 0
inline constexpr uint32_t kMsgGesture = 0x0119;     // wParam: gesture id; lParam: handle for gestureInfo()
inline constexpr uint32_t kMsgMouseMove = 0x0200;   // wParam: kMouse* flags; lParam: client point
inline constexpr uint32_t kMsgLButtonDown = 0x0201;
inline constexpr uint32_t kMsgLButtonUp = 0x0202;
inline constexpr uint32_t kMsgLButtonDblClk = 0x0203;
inline constexpr uint32_t kMsgRButtonDown = 0x0204;
inline constexpr uint32_t kMsgRButtonUp = 0x0205;
inline constexpr uint32_t kMsgRButtonDblClk = 0x0206;
inline constexpr uint32_t kMsgMouseWheel = 0x020A;      // wParam: flags | delta << 16; lParam: screen point
inline constexpr uint32_t kMsgCaptureChanged = 0x0215;  // lParam: the new capture window
inline constexpr uint32_t kMsgHibernate = 0x03FF;
// First number of a window class's private messages, and of an
// application's private messages.
inline constexpr uint32_t kMsgUser = 0x0400;
inline constexpr uint32_t kMsgApp = 0x8000;

inline constexpr uint32_t kMsgFirstKey = kMsgKeyDown;
inline constexpr uint32_t kMsgLastKey = 0x0108;
inline constexpr uint32_t kMsgFirstMouse = kMsgMouseMove;
inline constexpr uint32_t kMsgLastMouse = 0x020D;

// kMsgSize wParam.
inline constexpr WParam kSizeRestored = 0;
inline constexpr WParam kSizeMinimized = 1;
inline constexpr WParam kSizeMaximized = 2;
// kMsgActivate wParam.
inline constexpr WParam kInactive = 0;
inline constexpr WParam kActive = 1;
// kMsgSysCommand wParam.
inline constexpr WParam kSysCommandClose = 0xF060;

// Mouse message wParam flags.
inline constexpr WParam kMouseLeft = 0x0001;
inline constexpr WParam kMouseRight = 0x0002;
inline constexpr WParam kMouseShift = 0x0004;
inline constexpr WParam kMouseControl = 0x0008;

// Virtual keys that the system itself knows.
inline constexpr int kKeyLeftButton = 0x01;
inline constexpr int kKeyRightButton = 0x02;
inline constexpr int kKeyBack = 0x08;
inline constexpr int kKeyTab = 0x09;
inline constexpr int kKeyReturn = 0x0D;
inline constexpr int kKeyShift = 0x10;
inline constexpr int kKeyControl = 0x11;
inline constexpr int kKeyAlt = 0x12;
inline constexpr int kKeyEscape = 0x1B;
inline constexpr int kKeySpace = 0x20;
inline constexpr int kKeyPageUp = 0x21;
inline constexpr int kKeyPageDown = 0x22;
inline constexpr int kKeyEnd = 0x23;
inline constexpr int kKeyHome = 0x24;
inline constexpr int kKeyLeft = 0x25;
inline constexpr int kKeyUp = 0x26;
inline constexpr int kKeyRight = 0x27;
inline constexpr int kKeyDown = 0x28;
inline constexpr int kKeyDelete = 0x2E;
inline constexpr int kKeyF1 = 0x70;

// ---------------------------------------------------------------------------
// Styles.

inline constexpr uint32_t kStylePopup = 0x80000000u;
inline constexpr uint32_t kStyleChild = 0x40000000u;
inline constexpr uint32_t kStyleMinimize = 0x20000000u;
inline constexpr uint32_t kStyleVisible = 0x10000000u;
inline constexpr uint32_t kStyleDisabled = 0x08000000u;
inline constexpr uint32_t kStyleClipSiblings = 0x04000000u;  // always in effect
inline constexpr uint32_t kStyleClipChildren = 0x02000000u;
inline constexpr uint32_t kStyleMaximize = 0x01000000u;
inline constexpr uint32_t kStyleBorder = 0x00800000u;   // a one-pixel frame around the client area
inline constexpr uint32_t kStyleCaption = 0x00C00000u;  // kept; drawn as the border only
inline constexpr uint32_t kStyleVScroll = 0x00200000u;
inline constexpr uint32_t kStyleHScroll = 0x00100000u;
inline constexpr uint32_t kStyleSysMenu = 0x00080000u;
inline constexpr uint32_t kStyleGroup = 0x00020000u;
inline constexpr uint32_t kStyleTabStop = 0x00010000u;
inline constexpr uint32_t kStyleMaximizeBox = 0x00010000u;
// Extended styles.
inline constexpr uint32_t kExStyleTopmost = 0x00000008u;

// Class styles.
inline constexpr uint32_t kClassDoubleClicks = 0x0008;  // two quick presses give a double-click message

// ---------------------------------------------------------------------------
// Classes and creation.

struct WindowClass {
  std::u16string name;  // compared without regard to case
  WindowProc proc = nullptr;
  uint32_t style = 0;
  // Bytes of per-window data, read and written with windowLong() at byte
  // offsets 0 .. extraBytes - sizeof(intptr_t).
  int extraBytes = 0;
  // Erases the background on kMsgEraseBackground; null: not erased.
  std::shared_ptr<Brush> background;
};

// Registers a class for this process. False when the name is empty or taken,
// or the procedure is missing.
bool registerClass(const WindowClass& windowClass);
// False when no class has the name or a window of it still exists.
bool unregisterClass(std::u16string_view name);
bool isClassRegistered(std::u16string_view name);

// kDefaultPosition for x/y or width/height: top-level windows cover the
// screen, child windows get (0, 0) and a zero size.
inline constexpr int kDefaultPosition = INT_MIN;

struct CreateParams {
  std::u16string_view className;
  std::u16string_view title;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int x = kDefaultPosition;
  int y = kDefaultPosition;
  int width = kDefaultPosition;
  int height = kDefaultPosition;
  // The parent of a child window (kStyleChild); ignored for top-level ones.
  WindowId parent = kNoWindow;
  int id = 0;              // a child's id (childWithId())
  LParam createParam = 0;  // handed on in CreateInfo
};

// What kMsgNcCreate and kMsgCreate carry: the resolved position and size.
struct CreateInfo {
  LParam createParam = 0;
  std::u16string className;
  std::u16string title;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  WindowId parent = kNoWindow;
  int id = 0;
};

// Creates a window on the calling thread. The class procedure receives
// kMsgNcCreate, kMsgCreate, kMsgSize and kMsgMove; a visible window is then
// painted by the message loop. kNoWindow on failure, with lastWindowError().
WindowId createWindow(const CreateParams& params);
// Destroys a window of the calling thread: kMsgDestroy to it, then its
// children are destroyed (each the same way), then kMsgNcDestroy to it; its
// timers and queued messages go with it. False for unknown windows and
// windows of other threads.
bool destroyWindow(WindowId window);
// The reason of the last failure of a call on this thread.
std::string lastWindowError();

bool isWindow(WindowId window);
WindowId parentOf(WindowId window);
// True when `window` is a descendant of `ancestor`.
bool isChild(WindowId ancestor, WindowId window);
// Child windows, top of the z-order first.
std::vector<WindowId> childrenOf(WindowId window);
// Top-level windows of this process, top of the z-order first.
std::vector<WindowId> topLevelWindows();
WindowId childWithId(WindowId parent, int id);
// A top-level window by class and/or title (empty: any; both compared
// without regard to case): this process's windows first, then those of the
// panel's other processes (see window_remote.h).
WindowId findWindow(std::u16string_view className, std::u16string_view title);
ThreadId windowThread(WindowId window);
std::u16string windowClassName(WindowId window);

// Window text: kMsgSetText / kMsgGetText, so classes may keep it themselves.
bool setWindowText(WindowId window, std::u16string_view text);
std::u16string windowText(WindowId window);

// Indexes of windowLong(); non-negative indexes are byte offsets into the
// class's per-window data.
inline constexpr int kWindowLongProc = -4;
inline constexpr int kWindowLongId = -12;
inline constexpr int kWindowLongStyle = -16;
inline constexpr int kWindowLongExStyle = -20;
inline constexpr int kWindowLongUserData = -21;
intptr_t windowLong(WindowId window, int index);
// Returns the previous value; 0 (and lastWindowError()) for a bad index.
// Setting the style does not show, hide or redraw the window.
intptr_t setWindowLong(WindowId window, int index, intptr_t value);
// Calls a window procedure (a subclass hands on what it does not handle).
LResult callWindowProc(WindowProc proc, WindowId window, uint32_t message, WParam wParam, LParam lParam);
// What a window procedure does with the messages it leaves alone.
LResult defWindowProc(WindowId window, uint32_t message, WParam wParam, LParam lParam);

// ---------------------------------------------------------------------------
// Position, size, visibility, z-order.

// In screen pixels.
Rect windowRect(WindowId window);
// (0, 0, client width, client height).
Rect clientRect(WindowId window);
Point clientToScreen(WindowId window, Point point);
Point screenToClient(WindowId window, Point point);

// setWindowPos placement and flags.
inline constexpr WindowId kPlaceTop{0};
inline constexpr WindowId kPlaceBottom{1};
inline constexpr WindowId kPlaceTopmost{0xFFFFFFFFu};
inline constexpr WindowId kPlaceNotTopmost{0xFFFFFFFEu};
inline constexpr uint32_t kPosNoSize = 0x0001;
inline constexpr uint32_t kPosNoMove = 0x0002;
inline constexpr uint32_t kPosNoZOrder = 0x0004;
inline constexpr uint32_t kPosNoActivate = 0x0010;
inline constexpr uint32_t kPosShowWindow = 0x0040;
inline constexpr uint32_t kPosHideWindow = 0x0080;

// Moves and sizes (x, y in the parent's client coordinates, screen for
// top-level windows) and places it in the z-order after `insertAfter` (or
// kPlaceTop ...). kMsgMove and kMsgSize follow when they changed.
bool setWindowPos(WindowId window, WindowId insertAfter, int x, int y, int width, int height, uint32_t flags);
bool moveWindow(WindowId window, int x, int y, int width, int height, bool repaint = true);
bool bringWindowToTop(WindowId window);

enum ShowCommand : int {
  kShowHide = 0,
  kShowNormal = 1,
  kShowMinimized = 2,
  kShowMaximized = 3,
  kShowNoActivate = 4,
  kShow = 5,
  kShowMinimize = 6,
  kShowMinNoActivate = 7,
  kShowNoActivateKeep = 8,
  kShowRestore = 9,
};
// Returns whether the window was visible before.
bool showWindow(WindowId window, int command);
// Visible itself and all its ancestors.
bool isWindowVisible(WindowId window);
bool isMinimized(WindowId window);
// Returns whether the window was disabled before.
bool enableWindow(WindowId window, bool enable);
bool isWindowEnabled(WindowId window);

// The top-level window that receives keys when nothing has the focus;
// setting it raises the window, sends kMsgActivate and moves the focus into
// it.
bool setForegroundWindow(WindowId window);
WindowId foregroundWindow();
// The visible, enabled window under a screen point, deepest child first;
// kNoWindow over the desktop or over a disabled top-level window.
WindowId windowFromPoint(Point screenPoint);

// Returns the window that had the focus.
WindowId setFocus(WindowId window);
WindowId focusWindow();
// Mouse input goes to this window wherever the pointer is, until released.
WindowId setCapture(WindowId window);
bool releaseCapture();
WindowId captureWindow();

// ---------------------------------------------------------------------------
// Messages.

struct Message {
  WindowId window = kNoWindow;  // kNoWindow for thread messages
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  uint32_t time = 0;  // tick count when posted
  Point point;        // pointer position (screen) when posted
  bool fromOtherProcess = false;
};

// kMsgCopyData's record: `size` bytes at `data`, and a tag of the sender's
// choosing. Across processes the bytes are copied.
struct CopyData {
  uintptr_t tag = 0;
  uint32_t size = 0;
  const void* data = nullptr;
};

// Sends and waits for the result. 0 when the window does not exist, its
// thread has ended or the receiver refused it.
LResult sendMessage(WindowId window, uint32_t message, WParam wParam = 0, LParam lParam = 0);

enum class SendStatus {
  kDone,         // handled; result holds the procedure's answer
  kNoWindow,     // unknown or destroyed window
  kThreadEnded,  // the window's thread ended before handling it
  kRefused,      // another process's window does not take this message
  kFailed,       // the other process could not be reached or answered badly
};
struct SendResult {
  SendStatus status = SendStatus::kNoWindow;
  LResult result = 0;
  bool ok() const { return status == SendStatus::kDone; }
};
SendResult trySendMessage(WindowId window, uint32_t message, WParam wParam = 0, LParam lParam = 0);

// Queues a message for the window's thread. False for unknown windows, full
// queues or refused messages.
bool postMessage(WindowId window, uint32_t message, WParam wParam = 0, LParam lParam = 0);
// Queues a thread message (window kNoWindow) for a thread that has a queue.
bool postThreadMessage(ThreadId thread, uint32_t message, WParam wParam = 0, LParam lParam = 0);
// Makes the calling thread's message loop end with `exitCode`.
void postQuitMessage(int exitCode);

// Message filters: kNoWindow takes messages of every window and thread
// messages, kThreadMessagesOnly only thread messages. first = last = 0 takes
// every number.
inline constexpr WindowId kThreadMessagesOnly{0xFFFFFFFFu};

// Waits for the next message of this thread. Sent messages are handled
// inside; posted and input messages come first, then the quit message, then
// kMsgPaint for windows that need painting, then kMsgTimer of due timers.
// False when the quit message was taken (message kMsgQuit, wParam the exit
// code) or when the filter names a window that is not this thread's
// (message kMsgNull).
bool getMessage(Message* out, WindowId filter = kNoWindow, uint32_t first = 0, uint32_t last = 0);

inline constexpr uint32_t kPeekNoRemove = 0x0000;
inline constexpr uint32_t kPeekRemove = 0x0001;
inline constexpr uint32_t kPeekNoYield = 0x0002;
// Like getMessage() without waiting: handles sent messages, then returns the
// next message if there is one (left in the queue with kPeekNoRemove).
bool peekMessage(Message* out, WindowId filter = kNoWindow, uint32_t first = 0, uint32_t last = 0,
                 uint32_t flags = kPeekRemove);
// Waits until a message is there, handling sent messages meanwhile.
void waitMessage();
// Calls the window's procedure (or the timer procedure) with the message.
LResult dispatchMessage(const Message& message);
// Adds kMsgChar (kMsgSysChar) for key-down messages of character keys.
bool translateMessage(const Message& message);

// The standard loop: get, translate, dispatch until the quit message;
// returns its exit code.
int runMessageLoop();
// A nested loop for modal windows: runs until `done` returns true (checked
// after every message). When the quit message comes first it is posted
// again for the outer loop and false is returned.
bool runModalLoop(const std::function<bool()>& done);

// True while the procedure handles a message that came from another process.
bool messageFromOtherProcess();
// True while the procedure handles a message sent by another thread or
// process (the sender is waiting).
bool inSentMessage();

// ---------------------------------------------------------------------------
// Timers, on the clock of platform/time/clock.h.

// A periodic timer. With a window, `id` names it (setting it again restarts
// it) and kMsgTimer goes to the window's thread. Without one, a new id is
// returned (or `id` when it names a window-less timer of this thread, which
// is restarted). With a procedure, dispatchMessage() calls it instead of the
// window procedure. 0 on failure.
uintptr_t setTimer(WindowId window, uintptr_t id, uint32_t periodMs, TimerProc proc = nullptr);
bool killTimer(WindowId window, uintptr_t id);

// ---------------------------------------------------------------------------
// Painting.

// Adds a rectangle (client coordinates; null: the whole client area) to the
// window's update region. Without kStyleClipChildren its children are
// invalidated too. kMsgPaint follows once, however often it was called.
bool invalidateRect(WindowId window, const Rect* rect, bool erase);
bool validateRect(WindowId window, const Rect* rect);
// The update region's bounding box (client coordinates); false when empty.
bool updateRect(WindowId window, Rect* box);
// Sends kMsgPaint now when the window has something to paint.
bool updateWindow(WindowId window);

struct PaintInfo {
  Rect rect;           // bounding box of what is to be painted, client coordinates
  bool erase = false;  // the background was not erased
};
// Takes the update region: sends kMsgEraseBackground when asked and returns
// a context clipped to the update region within the window's visible part of
// the screen. Null (update region still taken) when the window is not
// visible or cannot be drawn.
std::unique_ptr<DeviceContext> beginPaint(WindowId window, PaintInfo* info);
void endPaint(WindowId window, std::unique_ptr<DeviceContext> dc);

// beginPaint() / endPaint() for one scope.
class PaintScope {
 public:
  explicit PaintScope(WindowId window);
  ~PaintScope();
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  DeviceContext* dc() const { return dc_.get(); }
  const PaintInfo& info() const { return info_; }

 private:
  WindowId window_;
  PaintInfo info_;
  std::unique_ptr<DeviceContext> dc_;
};

// A context for drawing outside kMsgPaint: the client area (or, with
// wholeWindow, the window rectangle) clipped to the visible part. Give it
// back with releaseDC() so that the screen shows what was drawn.
std::unique_ptr<DeviceContext> windowDC(WindowId window, bool wholeWindow = false);
void releaseDC(WindowId window, std::unique_ptr<DeviceContext> dc);

// ---------------------------------------------------------------------------
// Input. The screen feeds these; tests may call them directly.

enum class MouseAction { kMove, kLeftDown, kLeftUp, kRightDown, kRightUp, kWheel };
// A pointer event at a screen point (wheelDelta for kWheel). Goes to the
// capture window or the window under the point.
void injectMouse(MouseAction action, Point screenPoint, int wheelDelta = 0);
// A key going down or up: to the focus window, else the foreground window.
void injectKey(int virtualKey, bool down);
// Key state as the input that this thread has taken from its queue left
// it (so a handler sees the state of its own message): bit 15 set while
// down, bit 0 toggled by every press.
int16_t keyState(int virtualKey);
// Key state as the latest input left it, whatever has been handled.
int16_t asyncKeyState(int virtualKey);
// Last pointer position, screen pixels.
Point cursorPosition();
// Moves the pointer: the window under the new position gets a pointer move (nothing when it is there).
void setCursorPosition(Point screenPoint);
// The keyboard scan code (set 1) of a virtual key, 0x100 added for an extended key; 0 for none. A key
// message carries it in bits 16-23 of its lParam (bit 24 for an extended key), as the flags word's low
// byte of its handler.
int keyScanCode(int virtualKey);

// Gestures (kMsgGesture).
inline constexpr uint32_t kGestureBegin = 1;
inline constexpr uint32_t kGestureEnd = 2;
inline constexpr uint32_t kGesturePan = 4;
inline constexpr uint32_t kGestureFlick = 8;
inline constexpr uint32_t kGestureHold = 9;
inline constexpr uint32_t kGestureSelect = 10;
inline constexpr uint32_t kGestureDoubleSelect = 11;
inline constexpr uint32_t kGestureFlagBegin = 1;
inline constexpr uint32_t kGestureFlagEnd = 4;
// Flick directions (bits 48..51 of the arguments).
inline constexpr uint32_t kFlickUp = 1;
inline constexpr uint32_t kFlickDown = 2;
inline constexpr uint32_t kFlickLeft = 3;
inline constexpr uint32_t kFlickRight = 4;

struct GestureInfo {
  uint32_t id = 0;
  uint32_t flags = 0;
  Point location;          // screen pixels
  uint64_t arguments = 0;  // pan: finger distance in the high 32 bits; flick: direction << 48
  uint32_t sequence = 0;
};
// The record of a kMsgGesture (its lParam); false when it is no longer kept.
bool gestureInfo(LParam handle, GestureInfo* out);
// Delivers a gesture to the capture window or the window under its location.
void injectGesture(const GestureInfo& gesture);

// Touch contacts, turned into mouse messages (first finger) and gestures:
// tap, double tap, hold, pan (two fingers: with their distance) and flick.
enum class TouchPhase { kDown, kMove, kUp };
void injectTouch(TouchPhase phase, int finger, Point screenPoint);
// Lets a finger that rests without moving become a hold gesture; the screen
// calls it regularly.
void pollTouch();

}  // namespace platform
