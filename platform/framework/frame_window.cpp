/*
 * Ties a window to a C++ object and routes the window's messages to it. Create() passes the object
 * along as the creation parameter, and StaticProc() stores it with the window at kMsgNcCreate and
 * finds it there for later messages. WindowProc() then tries the message map, the built-in
 * handlers and the default handling, in that order. StaticProc() counts the handlers in progress,
 * and DeleteWhenIdle relies on that count to put off a deletion until the outermost one has
 * returned.
 */
#include <utility>

#include "platform/framework/framework.h"
#include "platform/window/window_remote.h"

namespace platform::framework {

// ---------------------------------------------------------------------------
// MessageMap

bool MessageMap::Add(uint32_t message, Handler handler) {
  // Commands have their own table, and WindowProc() does not look for kMsgCommand in this one, so
  // a handler stored here would not be reached.
  if (!handler || message == kMsgCommand) return false;
  return messages_.emplace(message, std::move(handler)).second;
}

bool MessageMap::AddCommand(uint32_t id, Handler handler) { return AddCommandRange(id, id, std::move(handler)); }

bool MessageMap::AddCommandRange(uint32_t first, uint32_t last, Handler handler) {
  if (!handler || first > last) return false;
  for (const Range& range : commands_) {
    // Two ranges overlap when each starts no later than the other ends. With 100 to 110 present,
    // 110 to 120 is refused and 111 to 120 is accepted.
    if (first <= range.last && range.first <= last) return false;
  }
  commands_.push_back(Range{first, last, std::move(handler)});
  return true;
}

const MessageMap::Handler* MessageMap::Find(uint32_t message) const {
  auto it = messages_.find(message);
  return it == messages_.end() ? nullptr : &it->second;
}

// The ranges do not overlap, so at most one matches and the order of the search does not affect
// the result.
const MessageMap::Handler* MessageMap::FindCommand(uint32_t id) const {
  for (const Range& range : commands_) {
    if (id >= range.first && id <= range.last) return &range.handler;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// FrameWindow

FrameWindow::FrameWindow() = default;

FrameWindow::~FrameWindow() {
  // Otherwise the kMsgNcDestroy sent by the destruction below would make StaticProc() delete the
  // object a second time.
  autoDelete_ = false;  // being deleted already
  // The derived object is gone: its handlers must not run for the messages
  // that the destruction of the window still sends.
  messages_ = MessageMap();
  if (window_ != kNoWindow && platform::isWindow(window_)) platform::destroyWindow(window_);
  window_ = kNoWindow;
}

void DeleteWhenIdle::operator()(FrameWindow* frame) const {
  if (frame == nullptr) return;
  if (frame->dispatchDepth_ == 0) {
    delete frame;
    return;
  }
  // The outermost handler's return deletes it (StaticProc).
  frame->autoDelete_ = true;
  // Set before the window is destroyed. The messages of the destruction pass through StaticProc()
  // while the outer handler is still counted, so the depth does not reach 0 and the object
  // outlives this call.
  frame->deletePending_ = true;
  if (frame->window_ != kNoWindow && platform::isWindow(frame->window_)) platform::destroyWindow(frame->window_);
}

FrameWindow* FrameWindow::FromHandle(WindowId window) {
  if (window == kNoWindow || isRemoteWindow(window)) return nullptr;
  // The user data can be taken for a frame only if the window runs this procedure; other windows
  // may keep anything there.
  if (windowLong(window, kWindowLongProc) != reinterpret_cast<intptr_t>(&FrameWindow::StaticProc)) return nullptr;
  return reinterpret_cast<FrameWindow*>(windowLong(window, kWindowLongUserData));
}

bool FrameWindow::EnsureClass(std::u16string_view name) {
  if (isClassRegistered(name)) return true;
  WindowClass windowClass;
  windowClass.name = std::u16string(name);
  windowClass.proc = &FrameWindow::StaticProc;
  if (registerClass(windowClass)) return true;
  lastError_ = lastWindowError();
  return isClassRegistered(name);  // another thread was first
}

bool FrameWindow::PreCreateWindow(CreateParams& params) {
  if (params.className.empty()) {
    params.className = FrameClassName();
    if (!EnsureClass(params.className)) return false;
  }
  return true;
}

bool FrameWindow::Create(std::u16string_view className, std::u16string_view title, uint32_t style, const Rect* rect,
                         WindowId parent) {
  lastError_.clear();
  if (window_ != kNoWindow) {
    lastError_ = "the frame has a window already";
    return false;
  }
  CreateParams params;
  params.className = className;
  params.title = title;
  params.style = style;
  params.parent = parent;
  if (rect != nullptr) {
    params.x = rect->left;
    params.y = rect->top;
    params.width = rect->width();
    params.height = rect->height();
  }
  params.createParam = reinterpret_cast<LParam>(this);
  if (!PreCreateWindow(params)) {
    if (lastError_.empty()) lastError_ = "the frame refused its creation";
    return false;
  }
  // Set again because PreCreateWindow() may have changed it, and StaticProc() depends on finding
  // the object here.
  params.createParam = reinterpret_cast<LParam>(this);
  // A window that fails while being made must not take its object with it:
  // the caller still holds it.
  const bool autoDelete = std::exchange(autoDelete_, false);
  const WindowId window = createWindow(params);
  autoDelete_ = autoDelete;
  if (window == kNoWindow) {
    lastError_ = lastWindowError();
    // StaticProc() sets window_ as early as kMsgNcCreate, so a creation that fails later could
    // leave an old id behind.
    window_ = kNoWindow;
    return false;
  }
  window_ = window;
  return true;
}

bool FrameWindow::DestroyWindow() {
  if (window_ == kNoWindow) return false;
  return platform::destroyWindow(window_);
}

bool FrameWindow::IsWindow() const { return window_ != kNoWindow && platform::isWindow(window_); }

LResult FrameWindow::SendMessage(uint32_t message, WParam wParam, LParam lParam) const {
  return platform::sendMessage(window_, message, wParam, lParam);
}

bool FrameWindow::PostMessage(uint32_t message, WParam wParam, LParam lParam) const {
  return platform::postMessage(window_, message, wParam, lParam);
}

bool FrameWindow::ShowWindow(int command) const { return platform::showWindow(window_, command); }
bool FrameWindow::UpdateWindow() const { return platform::updateWindow(window_); }
bool FrameWindow::BringWindowToTop() const { return platform::bringWindowToTop(window_); }
bool FrameWindow::SetWindowText(std::u16string_view text) const { return platform::setWindowText(window_, text); }
bool FrameWindow::IsWindowVisible() const { return platform::isWindowVisible(window_); }
bool FrameWindow::IsWindowEnabled() const { return platform::isWindowEnabled(window_); }
bool FrameWindow::Invalidate() const { return platform::invalidateRect(window_, nullptr, true); }

LResult FrameWindow::Default() {
  if (current_.message == kMsgNull) return 0;
  return defWindowProc(current_.window, current_.message, current_.wParam, current_.lParam);
}

int FrameWindow::OnCreate(const CreateInfo&) { return 0; }

void FrameWindow::OnTimer(uintptr_t) {}

void FrameWindow::OnClose() { DestroyWindow(); }

void FrameWindow::PostNcDestroy() {}

// A handler in the map takes precedence over the virtual functions: with one for kMsgTimer,
// OnTimer() is not called unless that handler calls it.
LResult FrameWindow::WindowProc(uint32_t message, WParam wParam, LParam lParam) {
  if (message == kMsgCommand) {
    if (const MessageMap::Handler* handler = messages_.FindCommand(CommandId(wParam))) return (*handler)(wParam, lParam);
    return Default();
  }
  if (const MessageMap::Handler* handler = messages_.Find(message)) return (*handler)(wParam, lParam);
  switch (message) {
    case kMsgCreate:
      // Only -1 refuses the creation; other results count as 0.
      return OnCreate(*reinterpret_cast<const CreateInfo*>(lParam)) == -1 ? -1 : 0;
    case kMsgTimer:
      OnTimer(static_cast<uintptr_t>(wParam));
      return 0;
    case kMsgClose:
      OnClose();
      return 0;
    default:
      return Default();
  }
}

LResult FrameWindow::StaticProc(WindowId window, uint32_t message, WParam wParam, LParam lParam) {
  if (message == kMsgNcCreate) {
    const auto* info = reinterpret_cast<const CreateInfo*>(lParam);
    auto* frame = reinterpret_cast<FrameWindow*>(info->createParam);
    // Answering 0 to kMsgNcCreate makes the creation fail, since there is no object to serve the
    // window.
    if (frame == nullptr) return 0;
    frame->window_ = window;
    setWindowLong(window, kWindowLongUserData, reinterpret_cast<intptr_t>(frame));
  }
  auto* frame = reinterpret_cast<FrameWindow*>(windowLong(window, kWindowLongUserData));
  // Covers messages that arrive before kMsgNcCreate has stored the object or after kMsgNcDestroy
  // has removed it.
  if (frame == nullptr) return defWindowProc(window, message, wParam, lParam);

  // A handler may cause further messages to the same window. Restoring the outer message
  // afterwards lets Default() still act on the right one when the outer handler calls it.
  const Message saved = frame->current_;
  Message current;
  current.window = window;
  current.message = message;
  current.wParam = wParam;
  current.lParam = lParam;
  frame->current_ = current;
  ++frame->dispatchDepth_;
  const LResult result = frame->WindowProc(message, wParam, lParam);
  --frame->dispatchDepth_;
  frame->current_ = saved;

  if (message == kMsgNcDestroy) {
    // Detaches the object first, so that later messages no longer reach it. PostNcDestroy() must
    // not delete the frame itself, because autoDelete_ is read right after it.
    setWindowLong(window, kWindowLongUserData, 0);
    frame->window_ = kNoWindow;
    if (Application* app = Application::Current()) app->MainWindowDestroyed(frame);
    frame->PostNcDestroy();
    if (frame->autoDelete_) frame->deletePending_ = true;
  }
  // A frame whose window went while one of its handlers ran (a close that
  // destroys the window) is deleted once that handler has returned.
  if (frame->deletePending_ && frame->dispatchDepth_ == 0) delete frame;
  return result;
}

}  // namespace platform::framework
