// Shared state of the window system (private to this folder).
//
// One mutex guards the whole table: windows, classes, queues and timers. No
// window procedure, timer procedure or outside callback is ever called while
// it is held; code that calls out looks its records up again afterwards by id.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/gdi/gdi_objects.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform::window_detail {

struct ThreadQueue;

struct ClassRec {
  WindowClass def;
  int windows = 0;
};

struct WindowRec {
  WindowId id = kNoWindow;
  WindowId parent = kNoWindow;
  std::vector<WindowId> children;  // top of the z-order first
  std::shared_ptr<ThreadQueue> queue;
  std::shared_ptr<ClassRec> cls;
  std::u16string title;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int childId = 0;
  Rect rect;  // parent's client coordinates; screen for top-level windows
  WindowProc proc = nullptr;
  intptr_t userData = 0;
  std::vector<uint8_t> extra;
  Region update;  // client coordinates
  bool erase = false;
  bool frameDirty = false;  // the border needs drawing
  bool inPaintCount = false;
  bool destroying = false;
  bool minimized = false;
  std::vector<MessageRange> remoteAccept;
  bool published = false;
};

// A window of another process, as findWindow() returned it.
struct RemoteRec {
  WindowId id = kNoWindow;
  int pid = 0;
  uint64_t startTime = 0;
  uint32_t remoteId = 0;
  std::string address;  // socket address of the owning process
};

// A message sent to another thread, or from another process.
struct SentCall {
  WindowId target = kNoWindow;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  bool fromOtherProcess = false;
  // Runs instead of the window procedure when set (system work done on the
  // window's thread).
  std::function<LResult()> action;
  // Outcome.
  bool done = false;
  SendStatus status = SendStatus::kDone;
  LResult result = 0;
  // Who waits: the sender's queue (woken through it), a plain waiter, or a
  // completion callback (called without the lock held).
  std::shared_ptr<ThreadQueue> senderQueue;
  std::condition_variable plainWake;
  std::function<void(SendStatus, LResult)> onDone;
  // Keeps a copied payload alive while the call runs.
  std::vector<uint8_t> payload;
  CopyData copyData;
};

struct Timer {
  WindowId window = kNoWindow;
  uintptr_t id = 0;
  uint64_t periodNs = 0;
  uint64_t dueNs = 0;
  uint64_t order = 0;
  TimerProc proc = nullptr;
};

struct ThreadQueue {
  ThreadId thread = 0;
  bool alive = true;
  std::condition_variable wake;
  std::deque<Message> posted;
  std::deque<Message> input;
  std::deque<std::shared_ptr<SentCall>> incoming;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  int paintCount = 0;  // windows of this thread with something to paint
  int wakeFd = -1;     // eventfd, made while the thread waits for another process
  uintptr_t nextTimerId = 1;
};

struct State {
  std::mutex mutex;
  std::unordered_map<uint32_t, std::unique_ptr<WindowRec>> windows;
  std::unordered_map<uint32_t, RemoteRec> remotes;
  std::vector<WindowId> topLevel;  // top of the z-order first; topmost windows lead
  std::map<std::u16string, std::shared_ptr<ClassRec>> classes;  // by folded name
  std::unordered_map<ThreadId, std::shared_ptr<ThreadQueue>> queues;
  uint32_t nextId = 0x10010;
  uint64_t timerOrder = 0;
  WindowId focus = kNoWindow;
  WindowId capture = kNoWindow;
  WindowId foreground = kNoWindow;
};

State& state();
uint32_t allocateIdLocked(State& s);

inline constexpr size_t kMaxQueuedMessages = 100000;

// --- Called with the lock held.
WindowRec* findLocked(WindowId id);
// As findLocked, but a missing window also sets the last error.
WindowRec* findOrFailLocked(WindowId id);
// The enabled window that takes pointer input at a screen point: the
// topmost visible window there, then down its visible children to the
// deepest one holding the point; kNoWindow over a disabled top-level window.
WindowId windowAtLocked(Point p);
std::shared_ptr<ThreadQueue> queueOfLocked(ThreadId thread);
// Wakes the queue's thread wherever it waits.
void wakeLocked(ThreadQueue& q);
Rect screenRectLocked(const WindowRec& w);  // window rectangle, screen
Rect clientScreenRectLocked(const WindowRec& w);
Rect clientRectLocked(const WindowRec& w);  // (0, 0, w, h)
bool visibleLocked(const WindowRec& w);     // itself and its ancestors
// What of the window shows on the screen (screen coordinates): the window
// (or client) rectangle clipped by its ancestors, less the windows above it
// and, for the client area of windows with kStyleClipChildren, its children.
Region visibleRegionLocked(const WindowRec& w, bool clientOnly);
// Adds a screen region to the window's update region; `children` also
// invalidates its children in that region (always, or only without
// kStyleClipChildren when `children` is false and `followStyle` is true).
void invalidateScreenLocked(WindowRec& w, const Region& screenRegion, bool erase, bool allChildren);
// Repaints what a window left uncovered: the windows under it and the desktop.
void exposeScreenLocked(const Region& screenRegion);
void postLocked(ThreadQueue& q, const Message& m);
bool isAncestorLocked(WindowId ancestor, const WindowRec& w);

// --- Called without the lock.
// The calling thread's queue, made when missing.
std::shared_ptr<ThreadQueue> currentQueue();
// The calling thread's queue if it has one.
std::shared_ptr<ThreadQueue> currentQueueIfAny();
// Calls the window procedure on this thread, marking where the message came
// from while it runs.
LResult callProcedure(WindowId window, uint32_t message, WParam wParam, LParam lParam, bool fromOtherProcess,
                      bool sent);
// Hands a call to the window's thread; with a completion callback it
// returns at once, otherwise it waits (handling sent messages meanwhile).
SendResult sendToThread(const std::shared_ptr<SentCall>& call);
// Handles every message sent to this thread so far.
void handleIncomingSends(ThreadQueue& q);
// Ends a sent call with its outcome and lets its sender go (takes the state's lock).
void complete(const std::shared_ptr<SentCall>& call, SendStatus status, LResult result);
void setError(std::string text);
// Sets the last error for a window id that names no window.
void setNoWindowError(WindowId id);
bool postInternal(WindowId window, uint32_t message, WParam wParam, LParam lParam, bool fromOtherProcess);
LResult defaultTextMessage(WindowId id, uint32_t message, WParam wParam, LParam lParam);
void updatePaintFlagLocked(WindowRec& w);
// Keeps the thread's key state in step with the input it takes.
void noteInputRetrieved(const Message& m);
// The exposed area of the desktop.
void paintDesktop(const Region& screenRegion);

// --- Cross-process side (window_remote.cpp).
void remotePublish(WindowId window);  // after creation and text changes
void remoteUnpublish(WindowId window);
// Finds a window of another process; kNoWindow when none.
WindowId remoteFind(std::u16string_view className, std::u16string_view title);
SendResult remoteSend(const RemoteRec& target, uint32_t message, WParam wParam, LParam lParam, bool post);
bool remoteShow(const RemoteRec& target, int command, bool* wasVisible);
bool remoteForeground(const RemoteRec& target, bool raiseOnly);
bool remoteProbe(const RemoteRec& target);
// Whether a message from another process may reach this window.
bool remoteAcceptsLocked(const WindowRec& w, uint32_t message);
// Closes the connections kept to other processes; later requests open and
// close their own. Runs as the process exits (and as a plug-in's copy is
// unloaded, before its pool is freed).
void remoteCloseConnections();
// Connections kept to other processes, and connections this process's
// server has taken since it started (both for tests).
size_t remoteKeptConnections();
uint64_t remoteConnectionsAccepted();
// A process's start time in clock ticks since boot; 0 when there is none.
uint64_t processStartTime(int pid);

// --- Screen side (screen.cpp).
struct Framebuffer {
  cairo_surface_t* surface = nullptr;
  int width = 0;
  int height = 0;
};
// The framebuffer, made headless when the screen was not opened.
Framebuffer framebuffer();
// Drawing on the screen ended (a context given back): shows the rectangle
// and takes a due snapshot when no paint is under way.
void markScreenDirty(const Rect& screenRect);
// A paint begins, before it draws anything (waits while the screen is being
// copied for a snapshot); paintStartFailed() when it gives no context,
// paintContextOpened() with the context it gives. The paint ends as that
// context comes back to contextReleased(), which ignores other contexts.
void paintStarts();
void paintStartFailed();
void paintContextOpened(const void* dc);
void contextReleased(const void* dc);

}  // namespace platform::window_detail
