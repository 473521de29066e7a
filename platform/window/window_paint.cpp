// Painting: visible regions, update regions, kMsgPaint contexts and the
// default window procedure.
#include <algorithm>

#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/window/window_internal.h"

namespace platform {
namespace window_detail {

// Compares what the window needs now with inPaintCount, the answer last counted, so paintCount
// moves by one only when that answer changes. Two invalidations in a row add 1 once, and emptying
// the region takes it off again. Call this after changing update or frameDirty, because
// findPaintLocked() gives up early when the count is zero.
void updatePaintFlagLocked(WindowRec& w) {
  bool needs = !w.update.isEmpty() || w.frameDirty;
  if (needs == w.inPaintCount) return;
  w.inPaintCount = needs;
  w.queue->paintCount += needs ? 1 : -1;
  if (needs) wakeLocked(*w.queue);
}

// Works in two passes: the rectangle is first cut down by the screen and by each ancestor's client
// area, then the windows lying above are subtracted level by level. An empty result means there is
// nothing to draw on.
Region visibleRegionLocked(const WindowRec& w, bool clientOnly) {
  if (!visibleLocked(w)) return Region{};
  Framebuffer fb = framebuffer();
  Rect r = clientOnly ? clientScreenRectLocked(w) : screenRectLocked(w);
  r = r.intersect(Rect{0, 0, fb.width, fb.height});
  const WindowRec* cur = &w;
  while (cur->parent != kNoWindow) {
    const WindowRec* p = findLocked(cur->parent);
    // A parent without a record leaves the window with no place on the screen, so it counts as
    // fully hidden.
    if (!p) return Region{};
    r = r.intersect(clientScreenRectLocked(*p));
    cur = p;
  }
  Region rgn(r);
  if (rgn.isEmpty()) return rgn;
  // Windows above it, at every level up to the top-level windows.
  State& s = state();
  cur = &w;
  for (;;) {
    const std::vector<WindowId>* siblings = &s.topLevel;
    const WindowRec* p = nullptr;
    if (cur->parent != kNoWindow) {
      p = findLocked(cur->parent);
      if (!p) break;
      siblings = &p->children;
    }
    for (WindowId id : *siblings) {
      // Siblings are listed from the top down, so those after the window itself lie below it and
      // cover nothing. With siblings {A, B, C} and cur at B, only A is subtracted.
      if (id == cur->id) break;
      const WindowRec* o = findLocked(id);
      // A sibling's own flags are enough here: it shares its ancestors with cur, and
      // visibleLocked() has already checked those.
      if (o && (o->style & kStyleVisible) && !o->minimized)
        rgn.combine(Region(screenRectLocked(*o)), RegionOp::Diff);
    }
    if (!p) break;
    cur = p;
  }
  if (clientOnly && (w.style & kStyleClipChildren)) {
    for (WindowId id : w.children) {
      const WindowRec* k = findLocked(id);
      if (k && (k->style & kStyleVisible) && !k->minimized)
        rgn.combine(Region(screenRectLocked(*k)), RegionOp::Diff);
    }
  }
  return rgn;
}

// Takes one screen region down the window tree and marks the part that falls on each window. The
// erase flag is only ever set here, so a later call without erase doesn't cancel an earlier
// request; beginPaint() and a full validateRect() clear it.
void invalidateScreenLocked(WindowRec& w, const Region& screenRegion, bool erase, bool allChildren) {
  Rect client = clientScreenRectLocked(w);
  Region part;
  part.combine(screenRegion, Region(client), RegionOp::And);
  if (!part.isEmpty()) {
    // The update region is kept in client coordinates. With the client area at (100, 50), a part
    // starting at (120, 60) is stored as starting at (20, 10).
    part.offset(-client.left, -client.top);
    w.update.combine(part, RegionOp::Or);
    if (erase) w.erase = true;
  }
  if (w.style & kStyleBorder) {
    // The border is the window rectangle less the client area. It has no region of its own:
    // touching it anywhere marks the whole frame for drawing.
    Region frame(screenRectLocked(w));
    frame.combine(Region(client), RegionOp::Diff);
    frame.combine(screenRegion, RegionOp::And);
    if (!frame.isEmpty()) w.frameDirty = true;
  }
  updatePaintFlagLocked(w);
  if (!allChildren && (w.style & kStyleClipChildren)) return;
  for (WindowId id : w.children) {
    WindowRec* k = findLocked(id);
    if (!k) continue;
    Region sub;
    // Clipping to the parent's client area as well keeps a child that sticks out of its parent
    // from being marked where it can't show.
    sub.combine(screenRegion, Region(screenRectLocked(*k).intersect(client)), RegionOp::And);
    if (!sub.isEmpty()) invalidateScreenLocked(*k, sub, erase, allChildren);
  }
}

// Goes from the top window down and hands each one its share of the region. The window's rectangle
// is then removed from what is left, so windows beneath it aren't repainted where it covers them,
// and the desktop gets the remainder.
void exposeScreenLocked(const Region& screenRegion) {
  State& s = state();
  Region left = screenRegion;
  for (WindowId id : s.topLevel) {
    if (left.isEmpty()) break;
    WindowRec* w = findLocked(id);
    if (!w || !visibleLocked(*w)) continue;
    Rect r = screenRectLocked(*w);
    Region part;
    part.combine(left, Region(r), RegionOp::And);
    if (part.isEmpty()) continue;
    invalidateScreenLocked(*w, part, true, true);
    left.combine(Region(r), RegionOp::Diff);
  }
  if (!left.isEmpty()) paintDesktop(left);
}

}  // namespace window_detail

using namespace window_detail;

namespace {

// A device context that draws on the screen; null, with the last error set, when none can be made.
std::unique_ptr<DeviceContext> screenContext(const Framebuffer& fb, Point origin, const Region& clip) {
  auto dc = DeviceContext::createForSurface(fb.surface, origin, clip);
  if (!dc) setError("the screen cannot be drawn on");
  return dc;
}

}  // namespace

bool invalidateRect(WindowId window, const Rect* rect, bool erase) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findOrFailLocked(window);
  if (!w) return false;
  Rect client = clientScreenRectLocked(*w);
  // The caller's rectangle is in client coordinates and is moved to the screen: one starting at
  // (10, 10) in a client area at (100, 50) starts at (110, 60). Null stands for the whole client
  // area.
  Rect r = rect ? rect->normalized().offsetBy(client.left, client.top).intersect(client) : client;
  // A rectangle wholly outside the client area is a success with nothing to mark.
  if (r.isEmpty()) return true;
  invalidateScreenLocked(*w, Region(r), erase, false);
  return true;
}

// Given a rectangle, this takes only that part out of the update region and leaves the border and
// erase requests standing. Null drops all three, after which no paint message is made until
// something is invalidated again.
bool validateRect(WindowId window, const Rect* rect) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findOrFailLocked(window);
  if (!w) return false;
  if (rect) {
    w->update.combine(Region(rect->normalized()), RegionOp::Diff);
  } else {
    w->update.clear();
    w->frameDirty = false;
    w->erase = false;
  }
  updatePaintFlagLocked(*w);
  return true;
}

// Uses findLocked(), so a missing window gives false and an empty box without touching the last
// error. The box is in client coordinates.
bool updateRect(WindowId window, Rect* box) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(window);
  if (!w || w->update.isEmpty()) {
    if (box) *box = Rect{};
    return false;
  }
  if (box) *box = w->update.box();
  return true;
}

bool updateWindow(WindowId window) {
  bool needs = false;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    WindowRec* w = findOrFailLocked(window);
    if (!w) return false;
    needs = visibleLocked(*w) && (!w->update.isEmpty() || w->frameDirty);
  }
  // Sent after the lock is released, since the window procedure will take it again in
  // beginPaint().
  if (needs) sendMessage(window, kMsgPaint);
  return true;
}

std::unique_ptr<DeviceContext> beginPaint(WindowId window, PaintInfo* info) {
  PaintInfo local;
  if (!info) info = &local;
  *info = PaintInfo{};
  Region clip;
  Region frameClip;
  Rect client;
  Rect whole;
  bool erase = false;
  Framebuffer fb;
  // Snapshots of the screen wait for the paint to end.
  paintStarts();
  const bool drawable = [&] {
    State& s = state();
    std::lock_guard lock(s.mutex);
    WindowRec* w = findOrFailLocked(window);
    if (!w) return false;
    Region update = w->update;
    bool frame = w->frameDirty && (w->style & kStyleBorder);
    erase = w->erase;
    // The requests are taken over before any drawing, so whatever is invalidated during the paint
    // collects in a fresh region and brings another paint message.
    w->update.clear();
    w->erase = false;
    w->frameDirty = false;
    updatePaintFlagLocked(*w);
    // Read before the offset below, while the region is still in client coordinates, which is what
    // the handler draws in.
    info->rect = update.box();
    if (!visibleLocked(*w)) return false;
    fb = framebuffer();
    client = clientScreenRectLocked(*w);
    whole = screenRectLocked(*w);
    update.offset(client.left, client.top);
    clip.combine(update, visibleRegionLocked(*w, true), RegionOp::And);
    if (frame) {
      frameClip = visibleRegionLocked(*w, false);
      frameClip.combine(Region(client), RegionOp::Diff);
    }
    return true;
  }();
  if (!drawable) {
    // paintStarts() has to be answered by either paintStartFailed() or paintContextOpened();
    // otherwise the paint would count as still under way and snapshots would go on waiting.
    paintStartFailed();
    return nullptr;
  }
  // The border lies outside the client clip, so it gets a short-lived context of its own whose
  // origin is the window's corner.
  if (!frameClip.isEmpty()) {
    if (auto dc = DeviceContext::createForSurface(fb.surface, Point{whole.left, whole.top}, frameClip)) {
      if (auto black = stockBrush(StockObject::BlackBrush))
        dc->frameRect(Rect{0, 0, whole.width(), whole.height()}, *black);
      markScreenDirty(dc->takeDirtyRect());
    }
  }
  auto dc = screenContext(fb, Point{client.left, client.top}, clip);
  if (!dc) {
    paintStartFailed();
    return nullptr;
  }
  paintContextOpened(dc.get());
  // A paint context dropped without endPaint (a handler that threw) still ends its paint.
  dc->setDestroyHook(&contextReleased);
  // Nonzero from the handler means that it filled the background. Zero sets info->erase, which
  // tells the painting code to do it itself. The lock is free here, as the handler may be any
  // window procedure.
  if (erase)
    info->erase = sendMessage(window, kMsgEraseBackground, reinterpret_cast<WParam>(dc.get()), 0) == 0;
  return dc;
}

// A paint's context is given back like any other window context.
void endPaint(WindowId window, std::unique_ptr<DeviceContext> dc) { releaseDC(window, std::move(dc)); }

// Ties the paint to a scope, so the context goes back on every way out of a handler. A failed
// beginPaint() leaves dc_ null, which releaseDC() ignores.
PaintScope::PaintScope(WindowId window) : window_(window) { dc_ = beginPaint(window, &info_); }
PaintScope::~PaintScope() { endPaint(window_, std::move(dc_)); }

// Unlike beginPaint(), this leaves the update region alone and clips to everything of the window
// that shows. The origin is the window's or the client area's corner, so drawing at (0, 0) lands
// there.
std::unique_ptr<DeviceContext> windowDC(WindowId window, bool wholeWindow) {
  Region clip;
  Point origin;
  Framebuffer fb;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    WindowRec* w = findOrFailLocked(window);
    if (!w) return nullptr;
    fb = framebuffer();
    clip = visibleRegionLocked(*w, !wholeWindow);
    Rect r = wholeWindow ? screenRectLocked(*w) : clientScreenRectLocked(*w);
    origin = Point{r.left, r.top};
  }
  return screenContext(fb, origin, clip);
}

void releaseDC(WindowId window, std::unique_ptr<DeviceContext> dc) {
  if (!dc) return;
  Rect dirty = dc->takeDirtyRect();
  // Ends the paint first, so that markScreenDirty() no longer finds it under way and can take a
  // due snapshot. Contexts from windowDC() pass through here too and are ignored by
  // contextReleased().
  contextReleased(dc.get());
  markScreenDirty(dirty);
}

LResult defWindowProc(WindowId window, uint32_t message, WParam wParam, LParam lParam) {
  switch (message) {
    case kMsgNcCreate:
      return 1;
    case kMsgClose:
      destroyWindow(window);
      return 0;
    case kMsgPaint: {
      // The empty scope does real work: beginPaint() clears the update region, draws the border
      // and has the background erased. Without it the same paint message would be made again and
      // again.
      PaintScope paint(window);
      return 0;
    }
    case kMsgEraseBackground: {
      auto* dc = reinterpret_cast<DeviceContext*>(wParam);
      std::shared_ptr<Brush> brush;
      {
        State& s = state();
        std::lock_guard lock(s.mutex);
        // Holding the brush by shared pointer keeps it alive once the lock is gone, even if the
        // window and its class go away meanwhile.
        if (WindowRec* w = findLocked(window)) brush = w->cls->def.background;
      }
      // Zero tells beginPaint() that the background is still to be filled.
      if (!dc || !brush) return 0;
      dc->fillRect(clientRect(window), *brush);
      return 1;
    }
    case kMsgSetText:
    case kMsgGetText:
    case kMsgGetTextLength:
      return defaultTextMessage(window, message, wParam, lParam);
    case kMsgActivate:
      if ((wParam & 0xFFFF) != kInactive) {
        WindowId focus = focusWindow();
        // Focus that already sits in the window or in one of its children stays where it is.
        if (focus == kNoWindow || (focus != window && !isChild(window, focus))) setFocus(window);
      }
      return 0;
    case kMsgSysCommand:
      // The low four bits are masked off before the comparison, so they don't affect which command
      // is recognised.
      if ((wParam & 0xFFF0) == kSysCommandClose) sendMessage(window, kMsgClose);
      return 0;
    case kMsgMouseWheel:
    case kMsgContextMenu:
    case kMsgHelp: {
      // Child windows hand these to their parent.
      WindowId parent = parentOf(window);
      // A parent that leaves the message to this function passes it on in turn, so it climbs until
      // a procedure handles it or a top-level window returns 0.
      return parent != kNoWindow ? sendMessage(parent, message, wParam, lParam) : 0;
    }
    default:
      return 0;
  }
}

}  // namespace platform
