// The window tree: classes, creation and destruction, text and per-window
// data, position, visibility, z-order, focus, capture and activation.
#include <algorithm>
#include <cstring>

#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/window/window_internal.h"

namespace platform {
namespace window_detail {

namespace {
// Kept per thread, so one thread's failure does not overwrite the text another is about to read.
// Success does not clear it, so it means something only right after a failed call.
thread_local std::string tlError;

// Registration, removal and lookup all go through this key, so "Button" and "BUTTON" name the same
// class.
std::u16string foldName(std::u16string_view name) { return toLower(name); }

}  // namespace

// Caller holds the state mutex. After the counter wraps, ids still held by local or remote windows
// are skipped, so two live windows cannot share one.
uint32_t allocateIdLocked(State& s) {
  for (;;) {
    uint32_t id = s.nextId++;
    // Tested after the increment: 0xFFFFFEFF is still handed out, and the next call starts again
    // at 0x10010.
    if (s.nextId >= 0xFFFFFF00u) s.nextId = 0x10010;
    if (id < 0x10 || id >= 0xFFFFFF00u) continue;
    if (s.windows.count(id) || s.remotes.count(id)) continue;
    return id;
  }
}

namespace {

// Index in the top-level list where a window goes when it is raised.
size_t topInsertIndexLocked(State& s, const WindowRec& w) {
  // A topmost window goes above everything. A plain one goes behind the leading run of topmost
  // windows: in [T1, T2, A, B] it gets index 2.
  if (w.exStyle & kExStyleTopmost) return 0;
  size_t i = 0;
  while (i < s.topLevel.size()) {
    WindowRec* o = findLocked(s.topLevel[i]);
    if (!o || !(o->exStyle & kExStyleTopmost)) break;
    ++i;
  }
  return i;
}

// The reference points into the parent's record or the state, so use it only while the lock is
// held and that record exists. A parent id that finds no record falls back to the top-level list.
std::vector<WindowId>& siblingsLocked(State& s, const WindowRec& w) {
  if (w.parent != kNoWindow) {
    if (WindowRec* p = findLocked(w.parent)) return p->children;
  }
  return s.topLevel;
}

void removeFromSiblingsLocked(State& s, const WindowRec& w) {
  auto& list = siblingsLocked(s, w);
  list.erase(std::remove(list.begin(), list.end(), w.id), list.end());
}

// Climbs to the root of the tree. Gives null when w is null or when a parent on the way has no
// record.
WindowRec* topLevelOfLocked(WindowRec* w) {
  while (w && w->parent != kNoWindow) w = findLocked(w->parent);
  return w;
}

// Moves a window in its sibling list. Returns whether its place changed.
bool placeLocked(State& s, WindowRec& w, WindowId after) {
  auto& list = siblingsLocked(s, w);
  auto it = std::find(list.begin(), list.end(), w.id);
  // Leaves before the style bits are touched, so a window missing from its list is not changed at
  // all.
  if (it == list.end()) return false;
  size_t oldIndex = static_cast<size_t>(it - list.begin());
  // The bit must change before the index is worked out, because topInsertIndexLocked reads it. For
  // child windows both special values just mean the front of the siblings.
  if (after == kPlaceTopmost && w.parent == kNoWindow) w.exStyle |= kExStyleTopmost;
  if (after == kPlaceNotTopmost && w.parent == kNoWindow) w.exStyle &= ~kExStyleTopmost;
  // Taken out first, so that the new index counts only the other windows. In [A, B, C], moving B
  // behind A leaves [A, C] and gives index 1, equal to oldIndex, so nothing changed.
  list.erase(it);
  size_t index;
  if (after == kPlaceTop || after == kPlaceTopmost || after == kPlaceNotTopmost) {
    index = (w.parent == kNoWindow) ? topInsertIndexLocked(s, w) : 0;
  } else if (after == kPlaceBottom) {
    index = list.size();
  } else {
    // Goes directly behind the given sibling. One that is not in the list counts as index 0.
    auto at = std::find(list.begin(), list.end(), after);
    index = (at == list.end()) ? 0 : static_cast<size_t>(at - list.begin()) + 1;
    if (w.parent == kNoWindow) {
      // Topmost windows stay above the others.
      size_t firstPlain = topInsertIndexLocked(s, WindowRec{});
      // With [T1, T2, A] firstPlain is 2: a plain window asked to go behind T1 moves from index 1
      // to 2, and a topmost one asked to go behind A from 3 to 2.
      if (w.exStyle & kExStyleTopmost)
        index = std::min(index, firstPlain);
      else
        index = std::max(index, firstPlain);
    }
  }
  index = std::min(index, list.size());
  list.insert(list.begin() + static_cast<ptrdiff_t>(index), w.id);
  return index != oldIndex;
}

// A change of position, size, z-order or visibility.
struct Change {
  bool setRect = false;
  // In the parent's client coordinates, or screen coordinates for a top-level window, like
  // WindowRec::rect. Read only when setRect is true.
  Rect rect;
  bool setPlace = false;
  // A sibling to go behind, or one of the kPlace values. Read only when setPlace is true.
  WindowId after = kPlaceTop;
  // -1 leaves the visibility as it is.
  int show = -1;  // 0 hide, 1 show
  // 1 minimizes, 0 restores, -1 leaves the state alone.
  int minimize = -1;
};

// A snapshot filled in under the lock, so that the messages can be sent after the lock is released
// without reading the record for these values again.
struct ChangeOutcome {
  bool found = false;
  bool moved = false;
  bool sized = false;
  bool visibilityChanged = false;
  // This and nowVisible follow the window's own style bit. They do not say whether an ancestor
  // hides it.
  bool wasVisible = false;
  bool nowVisible = false;
  Rect rect;
  Size client;
  bool minimized = false;
};

// Applies the change and marks the screen areas it affects for painting, but sends no messages.
// Callers release the lock and then pass the outcome to sendChangeMessages where the window should
// hear of it.
ChangeOutcome applyChangeLocked(State& s, WindowRec& w, const Change& c) {
  ChangeOutcome out;
  out.found = true;
  bool wasShown = visibleLocked(w);
  Region oldVisible;
  // Must be taken before anything changes, since it depends on the old rectangle, place and style.
  if (wasShown) oldVisible = visibleRegionLocked(w, false);
  out.wasVisible = (w.style & kStyleVisible) != 0;
  Rect oldRect = w.rect;
  bool zChanged = false;
  if (c.setRect) w.rect = c.rect;
  if (c.setPlace) zChanged = placeLocked(s, w, c.after);
  if (c.show == 1) w.style |= kStyleVisible;
  if (c.show == 0) w.style &= ~kStyleVisible;
  if (c.minimize == 1) {
    // The field and the style bit are set and cleared together here, as visibleLocked reads the
    // field and windowLong callers see the bit.
    w.minimized = true;
    w.style |= kStyleMinimize;
  } else if (c.minimize == 0) {
    w.minimized = false;
    w.style &= ~kStyleMinimize;
  }
  out.nowVisible = (w.style & kStyleVisible) != 0;
  out.visibilityChanged = out.nowVisible != out.wasVisible;
  // Only the top-left corner counts as a move. Going from 10..110 to 20..120 horizontally is moved
  // but not sized, as the width stays 100.
  out.moved = oldRect.left != w.rect.left || oldRect.top != w.rect.top;
  out.sized = oldRect.width() != w.rect.width() || oldRect.height() != w.rect.height();
  out.rect = w.rect;
  Rect cr = clientRectLocked(w);
  out.client = Size{cr.right, cr.bottom};
  out.minimized = w.minimized;
  // Takes the ancestors into account, unlike out.nowVisible. A child of a hidden parent gets its
  // new state, but no screen area needs painting.
  bool nowShown = visibleLocked(w);
  if (!wasShown && !nowShown) return out;
  // A window that appears, moves, changes size or changes place is invalidated over its whole
  // rectangle.
  if (nowShown && (!wasShown || out.moved || out.sized || zChanged)) {
    Region whole(screenRectLocked(w));
    invalidateScreenLocked(w, whole, true, true);
  }
  if (wasShown) {
    Region exposed = oldVisible;
    // While the window stays shown, only what its new rectangle no longer covers is exposed: moved
    // 10 pixels right, it uncovers a strip 10 wide on its left. When it is hidden, the whole old
    // region is exposed.
    if (nowShown) exposed.combine(Region(screenRectLocked(w)), RegionOp::Diff);
    if (!exposed.isEmpty()) exposeScreenLocked(exposed);
  }
  return out;
}

// Call without the state lock: it takes the lock itself, and the procedures that receive these
// messages may call back into these functions. The order is show, move, size.
void sendChangeMessages(WindowId id, const ChangeOutcome& o, bool sendShow) {
  if (sendShow && o.visibilityChanged) sendMessage(id, kMsgShowWindow, o.nowVisible ? 1 : 0, 0);
  if (o.moved) {
    // The client origin in the parent's client coordinates.
    Rect wr = o.rect;
    int inset = 0;
    {
      State& s = state();
      std::lock_guard lock(s.mutex);
      // An earlier message may have led to the window's destruction, in which case the inset stays
      // 0.
      if (WindowRec* w = findLocked(id)) inset = (w->style & kStyleBorder) ? 1 : 0;
    }
    // The client area starts inside the border, so a bordered window at (10, 20) reports (11, 21).
    sendMessage(id, kMsgMove, 0, packPoint(wr.left + inset, wr.top + inset));
  }
  if (o.sized) {
    WParam kind = o.minimized ? kSizeMinimized : kSizeRestored;
    sendMessage(id, kMsgSize, kind, packPoint(o.client.cx, o.client.cy));
  }
}

}  // namespace

State& state() {
  static State* s = new State;  // never destroyed: threads may outlive static destruction
  return *s;
}

void setError(std::string text) { tlError = std::move(text); }

void setNoWindowError(WindowId id) {
  setError("window " + std::to_string(static_cast<uint32_t>(id)) + " does not exist");
}

// Knows only the windows of this process; remote ones live in s.remotes and give null. The pointer
// is good only while the lock is held, because another thread may erase the record.
WindowRec* findLocked(WindowId id) {
  State& s = state();
  auto it = s.windows.find(static_cast<uint32_t>(id));
  return it == s.windows.end() ? nullptr : it->second.get();
}

// For public calls that must leave an error text behind. Plain findLocked is for lookups where a
// missing window is an ordinary answer.
WindowRec* findOrFailLocked(WindowId id) {
  WindowRec* w = findLocked(id);
  if (!w) setNoWindowError(id);
  return w;
}

// Hit test from front to back: the first top-level window under the point is chosen, then the
// search goes down through its children as far as it can.
WindowId windowAtLocked(Point p) {
  State& s = state();
  for (WindowId t : s.topLevel) {
    WindowRec* w = findLocked(t);
    if (!w || !visibleLocked(*w) || !screenRectLocked(*w).contains(p.x, p.y)) continue;
    // A disabled top-level window still covers what is behind it, so the search ends here and does
    // not try the next window.
    if (w->style & kStyleDisabled) return kNoWindow;
    for (;;) {
      // On the border: the point belongs to this window, and children are not looked at outside
      // the client area.
      if (!clientScreenRectLocked(*w).contains(p.x, p.y)) return w->id;
      WindowRec* next = nullptr;
      for (WindowId k : w->children) {
        WindowRec* kr = findLocked(k);
        // The child's own state is enough, because its ancestors were checked on the way down.
        if (kr && (kr->style & kStyleVisible) && !kr->minimized && screenRectLocked(*kr).contains(p.x, p.y)) {
          next = kr;
          break;
        }
      }
      // A disabled child passes the hit to its parent, and siblings behind it are not tried.
      if (!next || (next->style & kStyleDisabled)) return w->id;
      w = next;
    }
  }
  return kNoWindow;
}

// Strict: a window is not its own ancestor, so callers that mean the whole subtree also compare
// the ids.
bool isAncestorLocked(WindowId ancestor, const WindowRec& w) {
  WindowId p = w.parent;
  while (p != kNoWindow) {
    if (p == ancestor) return true;
    WindowRec* r = findLocked(p);
    if (!r) return false;
    p = r->parent;
  }
  return false;
}

// Origin is (0, 0), so right and bottom are the client size. A border takes one pixel on each
// side: 100 x 50 becomes 98 x 48, and a width of 1 is held at 0.
Rect clientRectLocked(const WindowRec& w) {
  int inset = (w.style & kStyleBorder) ? 1 : 0;
  int cw = std::max(0, w.rect.width() - 2 * inset);
  int ch = std::max(0, w.rect.height() - 2 * inset);
  return Rect{0, 0, cw, ch};
}

Rect screenRectLocked(const WindowRec& w) {
  Rect r = w.rect;
  WindowId p = w.parent;
  while (p != kNoWindow) {
    WindowRec* pr = findLocked(p);
    if (!pr) break;
    int inset = (pr->style & kStyleBorder) ? 1 : 0;
    // Each parent adds its own origin and border. A child at left 5 in a bordered top-level window
    // at left 100 lands at 106.
    r = r.offsetBy(pr->rect.left + inset, pr->rect.top + inset);
    p = pr->parent;
  }
  return r;
}

Rect clientScreenRectLocked(const WindowRec& w) {
  Rect r = screenRectLocked(w);
  Rect c = clientRectLocked(w);
  int inset = (w.style & kStyleBorder) ? 1 : 0;
  return c.offsetBy(r.left + inset, r.top + inset);
}

// True only if the window and all its ancestors have the visible bit and none is minimized. A
// parent without a record makes it false.
bool visibleLocked(const WindowRec& w) {
  const WindowRec* r = &w;
  while (r) {
    if (!(r->style & kStyleVisible) || r->minimized) return false;
    if (r->parent == kNoWindow) return true;
    r = findLocked(r->parent);
  }
  return false;
}

}  // namespace window_detail

using namespace window_detail;

// Returns the calling thread's own text, so ask on the thread where the call failed.
std::string lastWindowError() { return tlError; }

// ---------------------------------------------------------------------------
// Classes

bool registerClass(const WindowClass& windowClass) {
  if (windowClass.name.empty()) {
    setError("window class without a name");
    return false;
  }
  if (!windowClass.proc) {
    setError("window class \"" + toUtf8(windowClass.name) + "\" has no window procedure");
    return false;
  }
  // Both ends are allowed. The check matters later, when createWindow casts the value to size_t to
  // size the window's extra data.
  if (windowClass.extraBytes < 0 || windowClass.extraBytes > 4096) {
    setError("window class \"" + toUtf8(windowClass.name) + "\": extra bytes " +
             std::to_string(windowClass.extraBytes) + " out of range 0..4096");
    return false;
  }
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto key = foldName(windowClass.name);
  // A second registration fails and leaves the first definition in place.
  if (s.classes.count(key)) {
    setError("window class \"" + toUtf8(windowClass.name) + "\" is already registered");
    return false;
  }
  // Shared, since each window keeps a pointer to its class record besides the one in the table.
  auto rec = std::make_shared<ClassRec>();
  rec->def = windowClass;
  s.classes.emplace(std::move(key), std::move(rec));
  return true;
}

bool unregisterClass(std::u16string_view name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.classes.find(foldName(name));
  if (it == s.classes.end()) {
    setError("window class \"" + toUtf8(name) + "\" is not registered");
    return false;
  }
  // The count goes up in createWindow and down in destroyTree. A window still being created or
  // destroyed also keeps its class registered.
  if (it->second->windows > 0) {
    setError("window class \"" + toUtf8(name) + "\" still has windows");
    return false;
  }
  s.classes.erase(it);
  return true;
}

bool isClassRegistered(std::u16string_view name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.classes.count(foldName(name)) != 0;
}

// ---------------------------------------------------------------------------
// Creation and destruction

WindowId createWindow(const CreateParams& params) {
  // The new window belongs to the calling thread and its queue; only this thread may destroy it
  // later.
  auto queue = currentQueue();
  State& s = state();
  // Lives on this stack frame and is passed by address, so a procedure may use it only while it
  // handles the two creation messages.
  CreateInfo info;
  WindowId id;
  // Without the child style params.parent is ignored and the window becomes a top-level one.
  bool child = (params.style & kStyleChild) != 0;
  {
    std::lock_guard lock(s.mutex);
    auto cit = s.classes.find(foldName(params.className));
    if (cit == s.classes.end()) {
      setError("window class \"" + toUtf8(params.className) + "\" is not registered");
      return kNoWindow;
    }
    WindowRec* parent = nullptr;
    if (child) {
      parent = findLocked(params.parent);
      if (!parent) {
        setError("child window of class \"" + toUtf8(params.className) + "\": parent " +
                 std::to_string(static_cast<uint32_t>(params.parent)) + " is not a window");
        return kNoWindow;
      }
      // A child is created on its parent's thread, so both use the same queue.
      if (parent->queue != queue) {
        setError("child window of class \"" + toUtf8(params.className) +
                 "\": the parent belongs to another thread");
        return kNoWindow;
      }
      // The flag is set before the parent's procedure gets kMsgDestroy, so a parent takes no new
      // children once its teardown has begun.
      if (parent->destroying) {
        setError("child window of class \"" + toUtf8(params.className) + "\": the parent is being destroyed");
        return kNoWindow;
      }
    }
    auto rec = std::make_unique<WindowRec>();
    id = static_cast<WindowId>(allocateIdLocked(s));
    rec->id = id;
    rec->parent = child ? params.parent : kNoWindow;
    rec->queue = queue;
    rec->cls = cit->second;
    rec->title = std::u16string(params.title);
    // Visible and minimized are held back until the creation messages have been answered, then
    // applied through showWindow. info.style still tells the procedure what was asked for.
    rec->style = params.style & ~(kStyleVisible | kStyleMinimize);
    rec->exStyle = params.exStyle;
    rec->childId = params.id;
    // A copy per window, so setWindowLong can replace the procedure of one window without touching
    // others of the class.
    rec->proc = cit->second->def.proc;
    rec->extra.assign(static_cast<size_t>(cit->second->def.extraBytes), 0);
    int x = params.x, y = params.y, w = params.width, h = params.height;
    // One default coordinate resets both: x = default with y = 50 gives (0, 0).
    if (x == kDefaultPosition || y == kDefaultPosition) x = y = 0;
    // One default size replaces both. A child gets 0 x 0; a top-level window gets the rest of the
    // screen, so at (100, 50) on 1024 x 768 it becomes 924 x 718.
    if (w == kDefaultPosition || h == kDefaultPosition) {
      if (child) {
        w = h = 0;
      } else {
        Framebuffer fb = framebuffer();
        w = fb.width - x;
        h = fb.height - y;
      }
    }
    w = std::max(0, w);
    h = std::max(0, h);
    rec->rect = Rect{x, y, x + w, y + h};
    // From here on the window must leave through destroyTree, which takes the count back.
    cit->second->windows++;
    info.createParam = params.createParam;
    info.className = cit->second->def.name;
    info.title = rec->title;
    info.style = params.style;
    info.exStyle = params.exStyle;
    info.x = x;
    info.y = y;
    info.width = w;
    info.height = h;
    info.parent = rec->parent;
    info.id = params.id;
    // The map takes over ownership below, but the record itself does not move, so this pointer
    // stays good under the lock.
    WindowRec* raw = rec.get();
    s.windows.emplace(static_cast<uint32_t>(id), std::move(rec));
    if (parent) {
      // The front of the list is the top of the z-order, so a new child starts above its siblings.
      parent->children.insert(parent->children.begin(), id);
    } else {
      size_t at = topInsertIndexLocked(s, *raw);
      s.topLevel.insert(s.topLevel.begin() + static_cast<ptrdiff_t>(at), id);
    }
  }
  // The lock is released by now. The procedures called below may do anything, even destroy the
  // window, hence the isWindow checks after each step.
  LParam infoParam = reinterpret_cast<LParam>(&info);
  // A result of 0 refuses the window. The error is set after destroyWindow, so that this text is
  // the one that remains.
  if (callProcedure(id, kMsgNcCreate, 0, infoParam, false, false) == 0) {
    if (isWindow(id)) destroyWindow(id);
    setError("window of class \"" + toUtf8(params.className) + "\" refused creation");
    return kNoWindow;
  }
  // The first test comes first on purpose: a window destroyed during kMsgNcCreate gets no
  // kMsgCreate. Here -1 refuses, while 0 is accepted.
  if (!isWindow(id) || callProcedure(id, kMsgCreate, 0, infoParam, false, false) == -1) {
    if (isWindow(id)) destroyWindow(id);
    setError("window of class \"" + toUtf8(params.className) + "\" refused creation");
    return kNoWindow;
  }
  if (!isWindow(id)) {
    setError("window of class \"" + toUtf8(params.className) + "\" was destroyed while being created");
    return kNoWindow;
  }
  // Read afresh, because the procedure may have moved or resized the window while handling
  // kMsgCreate.
  Rect cr = clientRect(id);
  Rect wr;
  int inset = 0;
  {
    std::lock_guard lock(s.mutex);
    if (WindowRec* r = findLocked(id)) {
      wr = r->rect;
      inset = (r->style & kStyleBorder) ? 1 : 0;
    }
  }
  sendMessage(id, kMsgSize, kSizeRestored, packPoint(cr.right, cr.bottom));
  sendMessage(id, kMsgMove, 0, packPoint(wr.left + inset, wr.top + inset));
  // Done only after the procedure has accepted the window, so other processes do not learn of one
  // that was refused.
  if (!child) remotePublish(id);
  if (params.style & kStyleVisible) {
    // A window that starts minimized is not activated, and neither is a child; only an ordinary
    // top-level window takes the foreground.
    if (params.style & kStyleMinimize)
      showWindow(id, kShowMinNoActivate);
    else
      showWindow(id, child ? kShowNoActivate : kShow);
  }
  // The size, move and show messages can lead to destruction as well, so a dead id is not returned
  // as success.
  if (!isWindow(id)) {
    setError("window of class \"" + toUtf8(params.className) + "\" was destroyed while being created");
    return kNoWindow;
  }
  return id;
}

namespace {

// The caller must already have set destroying on this window. The order is kMsgDestroy here, then
// the children in full, then kMsgNcDestroy, then the record goes. No lock is held while procedures
// run.
void destroyTree(WindowId id) {
  callProcedure(id, kMsgDestroy, 0, 0, false, false);
  std::vector<WindowId> kids;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Copied, because each child takes itself out of the parent's list as it goes.
    if (WindowRec* w = findLocked(id)) kids = w->children;
  }
  for (WindowId k : kids) {
    bool go = false;
    {
      State& s = state();
      std::lock_guard lock(s.mutex);
      if (WindowRec* kr = findLocked(k)) {
        // Tested and set under one lock, so a child that a procedure is already destroying does
        // not go through this twice.
        if (!kr->destroying) {
          kr->destroying = true;
          go = true;
        }
      }
    }
    if (go) destroyTree(k);
  }
  // The children are gone by now, while the window's own record still exists for its procedure to
  // use.
  callProcedure(id, kMsgNcDestroy, 0, 0, false, false);
  State& s = state();
  std::unique_lock lock(s.mutex);
  WindowRec* w = findLocked(id);
  if (!w) return;
  // Calls sent to the window (or to a late child) that its thread has not taken yet: their senders learn
  // at once that it has gone (the thread may not look at its messages again before it waits for them).
  std::vector<std::shared_ptr<SentCall>> unanswered;
  auto unsent = [&](ThreadQueue& queue, WindowId window) {
    // The stable form keeps the remaining calls in the order they were sent.
    auto from = std::stable_partition(queue.incoming.begin(), queue.incoming.end(),
                                      [&](const std::shared_ptr<SentCall>& c) { return c->target != window; });
    // Collected before the erase, so that the calls can be completed once the lock is released.
    unanswered.insert(unanswered.end(), from, queue.incoming.end());
    queue.incoming.erase(from, queue.incoming.end());
  };
  // Children that a procedure made during destruction go too, unannounced.
  std::vector<WindowId> late = w->children;
  for (WindowId k : late) {
    if (WindowRec* kr = findLocked(k)) kr->parent = kNoWindow;
  }
  // Must come before the record is erased, since it uses the window's parent to find the right
  // list.
  removeFromSiblingsLocked(s, *w);
  auto& q = *w->queue;
  // Timers and queued messages carry only the id, so they are cleared by hand or they would
  // outlive the window.
  q.timers.erase(
      std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.window == id; }),
      q.timers.end());
  auto drop = [&](std::deque<Message>& d) {
    d.erase(std::remove_if(d.begin(), d.end(), [&](const Message& m) { return m.window == id; }), d.end());
  };
  drop(q.posted);
  drop(q.input);
  unsent(q, id);
  // inPaintCount says that this window is included in the queue's paintCount, so it has to be
  // taken out exactly once.
  if (w->inPaintCount) q.paintCount--;
  w->cls->windows--;
  // destroyWindow has cleared these before, but a procedure may have set them again during the
  // teardown.
  if (s.focus == id) s.focus = kNoWindow;
  if (s.capture == id) s.capture = kNoWindow;
  if (s.foreground == id) s.foreground = kNoWindow;
  // Frees the record, so w must not be used below this line.
  s.windows.erase(static_cast<uint32_t>(id));
  for (WindowId k : late) {
    if (WindowRec* kr = findLocked(k)) {
      // Orphans of a destroyed parent cannot be reached any more.
      kr->cls->windows--;
      if (kr->inPaintCount) kr->queue->paintCount--;
      unsent(*kr->queue, k);
      s.windows.erase(static_cast<uint32_t>(k));
    }
  }
  lock.unlock();
  // Runs after the unlock, on calls kept alive by the shared pointers in the list.
  for (const auto& call : unanswered) complete(call, SendStatus::kNoWindow, 0);
}

}  // namespace

bool destroyWindow(WindowId id) {
  State& s = state();
  Region exposed;
  bool topLevel = false;
  bool wasForeground = false;
  {
    std::lock_guard lock(s.mutex);
    WindowRec* w = findOrFailLocked(id);
    if (!w) return false;
    // The destruction messages are run directly on the calling thread, so it has to be the one
    // that owns the window.
    if (w->queue->thread != currentThreadId()) {
      setError("window " + std::to_string(static_cast<uint32_t>(id)) + " belongs to another thread");
      return false;
    }
    // A procedure that destroys its own window again while handling the teardown gets false, with
    // no new error text.
    if (w->destroying) return false;
    w->destroying = true;
    topLevel = w->parent == kNoWindow;
    // Must be taken while the visible bit is still set and the window still has its place.
    if (visibleLocked(*w)) exposed = visibleRegionLocked(*w, false);
    // Hide it first, so that nothing paints it any more.
    w->style &= ~kStyleVisible;
    // Focus anywhere in the subtree is dropped, and capture below likewise. No focus or capture
    // message is sent for this.
    if (s.focus == id ||
        (s.focus != kNoWindow && findLocked(s.focus) && isAncestorLocked(id, *findLocked(s.focus))))
      s.focus = kNoWindow;
    if (s.capture == id ||
        (s.capture != kNoWindow && findLocked(s.capture) && isAncestorLocked(id, *findLocked(s.capture))))
      s.capture = kNoWindow;
    wasForeground = s.foreground == id;
    if (wasForeground) s.foreground = kNoWindow;
  }
  // Withdrawn before the procedures run, while the id still belongs to a window.
  if (topLevel) remoteUnpublish(id);
  destroyTree(id);
  {
    std::lock_guard lock(s.mutex);
    // Only now is the record gone, so the uncovered area falls to the windows that remain.
    if (!exposed.isEmpty()) exposeScreenLocked(exposed);
  }
  if (wasForeground) {
    // The next visible top-level window of this thread takes over.
    WindowId next = kNoWindow;
    {
      std::lock_guard lock(s.mutex);
      // The list runs from front to back, so this picks the highest one that fits.
      for (WindowId t : s.topLevel) {
        WindowRec* r = findLocked(t);
        if (r && visibleLocked(*r) && !(r->style & kStyleDisabled) && r->queue->thread == currentThreadId()) {
          next = t;
          break;
        }
      }
    }
    if (next != kNoWindow) setForegroundWindow(next);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Queries

bool isWindow(WindowId id) {
  State& s = state();
  RemoteRec remote;
  {
    std::lock_guard lock(s.mutex);
    // A window being destroyed still counts until its record is erased.
    if (findLocked(id)) return true;
    auto it = s.remotes.find(static_cast<uint32_t>(id));
    if (it == s.remotes.end()) return false;
    // Copied so that the probe below runs without the lock.
    remote = it->second;
  }
  if (remoteProbe(remote)) return true;
  std::lock_guard lock(s.mutex);
  // The remote window no longer answers, so its entry is dropped and the id becomes free again for
  // allocateIdLocked.
  s.remotes.erase(static_cast<uint32_t>(id));
  return false;
}

// Looks only at the table of known remote windows and does not probe, so the window may have gone
// meanwhile.
bool isRemoteWindow(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.remotes.count(static_cast<uint32_t>(id)) != 0;
}

// Gives kNoWindow both for a top-level window and for an id that has no local record.
WindowId parentOf(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w ? w->parent : kNoWindow;
}

// True at any depth below the ancestor, but false when both ids are the same.
bool isChild(WindowId ancestor, WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w && isAncestorLocked(ancestor, *w);
}

// A copy from front to back. The windows in it may be gone by the time the caller uses them.
std::vector<WindowId> childrenOf(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w ? w->children : std::vector<WindowId>{};
}

std::vector<WindowId> topLevelWindows() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.topLevel;
}

// Searches direct children only. If several share the id, the frontmost one wins.
WindowId childWithId(WindowId parent, int childId) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(parent);
  if (!w) return kNoWindow;
  for (WindowId k : w->children) {
    WindowRec* kr = findLocked(k);
    if (kr && kr->childId == childId) return k;
  }
  return kNoWindow;
}

// 0 means there is no local window with this id, which includes remote ones.
ThreadId windowThread(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w ? w->queue->thread : 0;
}

std::u16string windowClassName(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w ? w->cls->def.name : std::u16string();
}

// An empty class name or title matches anything; both compare without case. Local windows are
// tried first, from front to back, and remote ones only if none fits.
WindowId findWindow(std::u16string_view className, std::u16string_view title) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (WindowId t : s.topLevel) {
      WindowRec* w = findLocked(t);
      if (!w || w->destroying) continue;
      if (!className.empty() && !equalsNoCase(className, w->cls->def.name)) continue;
      if (!title.empty() && !equalsNoCase(title, w->title)) continue;
      return t;
    }
  }
  return remoteFind(className, title);
}

// ---------------------------------------------------------------------------
// Text and per-window data

bool setWindowText(WindowId id, std::u16string_view text) {
  // A view need not end in a terminator, and the receiver reads up to one. The copy must live
  // until the call returns.
  std::u16string copy(text);
  return trySendMessage(id, kMsgSetText, 0, reinterpret_cast<LParam>(copy.c_str())).result != 0;
}

std::u16string windowText(WindowId id) {
  // Asks through messages, so a procedure can supply its own text. The text may change between the
  // two calls, so the second answer is not taken on trust.
  LResult len = sendMessage(id, kMsgGetTextLength);
  if (len <= 0) return {};
  // One more than the length, for the terminator that is written along with the text.
  std::u16string buffer(static_cast<size_t>(len) + 1, u'\0');
  LResult got = sendMessage(id, kMsgGetText, buffer.size(), reinterpret_cast<LParam>(buffer.data()));
  // Cuts off the terminator and limits odd replies: with len 5, a reply of 9 becomes 5 and a
  // negative one becomes 0.
  buffer.resize(static_cast<size_t>(std::clamp<LResult>(got, 0, len)));
  return buffer;
}

namespace window_detail {
// The default handling of the text messages.
LResult defaultTextMessage(WindowId id, uint32_t message, WParam wParam, LParam lParam) {
  State& s = state();
  if (message == kMsgSetText) {
    const char16_t* text = reinterpret_cast<const char16_t*>(lParam);
    bool topLevel = false;
    {
      std::lock_guard lock(s.mutex);
      WindowRec* w = findLocked(id);
      if (!w) return 0;
      // A null pointer clears the title.
      w->title = text ? std::u16string(text) : std::u16string();
      topLevel = w->parent == kNoWindow;
    }
    // Published again so that the new title reaches other processes. This happens after the lock
    // is released.
    if (topLevel) remotePublish(id);
    return 1;
  }
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  if (!w) return 0;
  if (message == kMsgGetTextLength) return static_cast<LResult>(w->title.size());
  // kMsgGetText: at most wParam - 1 characters and the terminator.
  char16_t* out = reinterpret_cast<char16_t*>(lParam);
  // Zero must be stopped here, as wParam - 1 below would wrap to a huge size.
  if (!out || wParam == 0) return 0;
  // With a title of 10 characters and wParam 5, four are copied, the terminator goes to out[4] and
  // the result is 4.
  size_t n = std::min<size_t>(w->title.size(), wParam - 1);
  std::memcpy(out, w->title.data(), n * sizeof(char16_t));
  out[n] = u'\0';
  return static_cast<LResult>(n);
}
}  // namespace window_detail

// Named indexes read fields of the record; others are byte offsets into the extra data of the
// class. Failure gives 0, which can also be a stored value.
intptr_t windowLong(WindowId id, int index) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findOrFailLocked(id);
  if (!w) return 0;
  switch (index) {
    case kWindowLongProc:
      return reinterpret_cast<intptr_t>(w->proc);
    case kWindowLongId:
      return w->childId;
    case kWindowLongStyle:
      return static_cast<intptr_t>(w->style);
    case kWindowLongExStyle:
      return static_cast<intptr_t>(w->exStyle);
    case kWindowLongUserData:
      return w->userData;
    default:
      break;
  }
  // The whole value has to fit: with 16 extra bytes and an 8-byte intptr_t, 8 is the last good
  // index. The negative test comes first, before the cast.
  if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size()) {
    setError("window data index " + std::to_string(index) + " is outside the " +
             std::to_string(w->extra.size()) + " bytes of class \"" + toUtf8(w->cls->def.name) + "\"");
    return 0;
  }
  intptr_t v;
  // Copied bytewise, because the index need not be aligned for an intptr_t.
  std::memcpy(&v, w->extra.data() + index, sizeof v);
  return v;
}

// Returns the previous value, or 0 on failure. It only stores: no message is sent and nothing is
// repainted or reordered.
intptr_t setWindowLong(WindowId id, int index, intptr_t value) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findOrFailLocked(id);
  if (!w) return 0;
  intptr_t old = 0;
  switch (index) {
    case kWindowLongProc:
      if (!value) {
        setError("a window procedure cannot be null");
        return 0;
      }
      old = reinterpret_cast<intptr_t>(w->proc);
      w->proc = reinterpret_cast<WindowProc>(value);
      return old;
    case kWindowLongId:
      old = w->childId;
      w->childId = static_cast<int>(value);
      return old;
    case kWindowLongStyle:
      old = static_cast<intptr_t>(w->style);
      w->style = static_cast<uint32_t>(value);
      return old;
    case kWindowLongExStyle:
      old = static_cast<intptr_t>(w->exStyle);
      w->exStyle = static_cast<uint32_t>(value);
      return old;
    case kWindowLongUserData:
      old = w->userData;
      w->userData = value;
      return old;
    default:
      break;
  }
  if (index < 0 || static_cast<size_t>(index) + sizeof(intptr_t) > w->extra.size()) {
    setError("window data index " + std::to_string(index) + " is outside the " +
             std::to_string(w->extra.size()) + " bytes of class \"" + toUtf8(w->cls->def.name) + "\"");
    return 0;
  }
  // The old value has to be read before the next line overwrites it.
  std::memcpy(&old, w->extra.data() + index, sizeof old);
  std::memcpy(w->extra.data() + index, &value, sizeof value);
  return old;
}

// Lets a replacement procedure hand a message on to the one it got back from setWindowLong. A null
// procedure yields 0.
LResult callWindowProc(WindowProc proc, WindowId window, uint32_t message, WParam wParam, LParam lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------
// Position and visibility

Rect windowRect(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  // Converted to screen coordinates, also for children. An unknown id gives a default Rect.
  return w ? screenRectLocked(*w) : Rect{};
}

Rect clientRect(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w ? clientRectLocked(*w) : Rect{};
}

// For a bordered top-level window at (100, 50), client point (0, 0) becomes (101, 51). An unknown
// id returns the point unchanged.
Point clientToScreen(WindowId id, Point p) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  if (!w) return p;
  Rect c = clientScreenRectLocked(*w);
  return Point{p.x + c.left, p.y + c.top};
}

// The exact inverse of clientToScreen, with the same answer for an unknown id.
Point screenToClient(WindowId id, Point p) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  if (!w) return p;
  Rect c = clientScreenRectLocked(*w);
  return Point{p.x - c.left, p.y - c.top};
}

bool setWindowPos(WindowId id, WindowId insertAfter, int x, int y, int width, int height, uint32_t flags) {
  State& s = state();
  Change c;
  ChangeOutcome o;
  bool topLevel = false;
  {
    std::lock_guard lock(s.mutex);
    WindowRec* w = findOrFailLocked(id);
    if (!w) return false;
    topLevel = w->parent == kNoWindow;
    Rect r = w->rect;
    // The position is relative to the parent's client area. The current size is carried along, so
    // a pure move keeps it.
    if (!(flags & kPosNoMove)) r = Rect{x, y, x + r.width(), y + r.height()};
    // Measured from the left and top just set above, so the order of these two lines matters.
    // Negative sizes become 0.
    if (!(flags & kPosNoSize)) r.right = r.left + std::max(0, width), r.bottom = r.top + std::max(0, height);
    // Set even if neither moves nor sizes: an equal rectangle then compares as unchanged and
    // causes no messages.
    c.setRect = true;
    c.rect = r;
    if (!(flags & kPosNoZOrder)) {
      c.setPlace = true;
      c.after = insertAfter;
    }
    if (flags & kPosShowWindow) c.show = 1;
    // Comes second, so hiding wins if both flags are given.
    if (flags & kPosHideWindow) c.show = 0;
    o = applyChangeLocked(s, *w, c);
  }
  sendChangeMessages(id, o, true);
  // Activation needs a visible top-level window and permission to change the z-order, because
  // setForegroundWindow also raises the window.
  if (topLevel && o.nowVisible && !(flags & (kPosNoActivate | kPosHideWindow)) && !(flags & kPosNoZOrder))
    setForegroundWindow(id);
  return true;
}

bool moveWindow(WindowId id, int x, int y, int width, int height, bool repaint) {
  return setWindowPos(id, kNoWindow, x, y, width, height, kPosNoZOrder | kPosNoActivate);
}

bool bringWindowToTop(WindowId id) {
  State& s = state();
  RemoteRec remote;
  bool isRemote = false;
  bool topLevel = false;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.remotes.find(static_cast<uint32_t>(id)); it != s.remotes.end()) {
      remote = it->second;
      isRemote = true;
    } else {
      WindowRec* w = findOrFailLocked(id);
      if (!w) return false;
      topLevel = w->parent == kNoWindow;
    }
  }
  // A remote window is raised by way of its own process, so the local lists are not touched.
  if (isRemote) return remoteForeground(remote, true);
  // For a top-level window, raising includes activating. A child is only moved to the front of its
  // siblings below.
  if (topLevel) return setForegroundWindow(id);
  Change c;
  c.setPlace = true;
  c.after = kPlaceTop;
  std::lock_guard lock(s.mutex);
  // Looked up again, because the lock was released in between and the window may have gone.
  WindowRec* w = findLocked(id);
  if (!w) return false;
  applyChangeLocked(s, *w, c);
  return true;
}

// The result tells whether the window had the visible bit before the call, not whether the call
// worked.
bool showWindow(WindowId id, int command) {
  State& s = state();
  Change c;
  ChangeOutcome o;
  bool activate = false;
  bool topLevel = false;
  bool wasForeground = false;
  {
    std::unique_lock lock(s.mutex);
    if (auto it = s.remotes.find(static_cast<uint32_t>(id)); it != s.remotes.end()) {
      RemoteRec remote = it->second;
      // The record was copied, so the remote call can run without the lock.
      lock.unlock();
      bool was = false;
      remoteShow(remote, command, &was);
      return was;
    }
    WindowRec* w = findOrFailLocked(id);
    if (!w) return false;
    topLevel = w->parent == kNoWindow;
    switch (command) {
      case kShowHide:
        c.show = 0;
        break;
      case kShowNormal:
      case kShowRestore:
        c.show = 1;
        c.minimize = 0;
        activate = true;
        break;
      // A minimized window keeps the visible bit; visibleLocked still treats it as not shown.
      case kShowMinimized:
      case kShowMinimize:
      case kShowMinNoActivate:
        c.show = 1;
        c.minimize = 1;
        break;
      case kShowMaximized: {
        c.show = 1;
        c.minimize = 0;
        c.setRect = true;
        if (w->parent != kNoWindow) {
          WindowRec* p = findLocked(w->parent);
          // Fills the parent's client area, which starts at (0, 0) in the child's own coordinates.
          c.rect = p ? clientRectLocked(*p) : w->rect;
        } else {
          Framebuffer fb = framebuffer();
          c.rect = Rect{0, 0, fb.width, fb.height};
        }
        activate = true;
        break;
      }
      // Leaves the minimized state alone, so a minimized window stays minimized.
      case kShowNoActivate:
      case kShowNoActivateKeep:
        c.show = 1;
        break;
      case kShow:
        c.show = 1;
        activate = true;
        break;
      default:
        setError("show command " + std::to_string(command) + " is not known");
        // Nothing has been changed yet, so this reports the current visibility.
        return (w->style & kStyleVisible) != 0;
    }
    // Remembered before the messages go out, since their receivers may change the foreground.
    wasForeground = s.foreground == id;
    // A hidden or minimized window must not keep the keyboard focus, neither itself nor through a
    // descendant.
    if (c.show == 0 || c.minimize == 1) {
      if (s.focus != kNoWindow) {
        WindowRec* f = findLocked(s.focus);
        if (s.focus == id || (f && isAncestorLocked(id, *f))) s.focus = kNoWindow;
      }
    }
    o = applyChangeLocked(s, *w, c);
  }
  sendChangeMessages(id, o, true);
  if (topLevel && activate) setForegroundWindow(id);
  if (topLevel && wasForeground && (c.show == 0 || c.minimize == 1)) {
    WindowId next = kNoWindow;
    {
      std::lock_guard lock(s.mutex);
      // Checked again under the lock, because the messages sent above may already have passed the
      // foreground on.
      if (s.foreground == id) s.foreground = kNoWindow;
      for (WindowId t : s.topLevel) {
        WindowRec* r = findLocked(t);
        // Unlike destroyWindow, this accepts a window of any thread in this process.
        if (t != id && r && visibleLocked(*r) && !(r->style & kStyleDisabled)) {
          next = t;
          break;
        }
      }
    }
    if (next != kNoWindow) setForegroundWindow(next);
  }
  return o.wasVisible;
}

// Ignores the minimized state, which visibleLocked does not: a minimized window counts as visible
// here.
bool isWindowVisible(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  while (w) {
    if (!(w->style & kStyleVisible)) return false;
    if (w->parent == kNoWindow) return true;
    w = findLocked(w->parent);
  }
  return false;
}

bool isMinimized(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w && w->minimized;
}

// Returns whether the window was disabled before, and false as well when it does not exist.
bool enableWindow(WindowId id, bool enable) {
  State& s = state();
  bool wasDisabled;
  {
    std::lock_guard lock(s.mutex);
    WindowRec* w = findOrFailLocked(id);
    if (!w) return false;
    wasDisabled = (w->style & kStyleDisabled) != 0;
    // Already in the wanted state, so no kMsgEnable is sent.
    if (wasDisabled == !enable) return wasDisabled;
    if (enable) {
      w->style &= ~kStyleDisabled;
    } else {
      w->style |= kStyleDisabled;
      // The focus may sit on a descendant, which cannot take input while this window is disabled.
      WindowRec* f = findLocked(s.focus);
      if (s.focus == id || (f && isAncestorLocked(id, *f))) s.focus = kNoWindow;
      if (s.capture == id) s.capture = kNoWindow;
    }
  }
  sendMessage(id, kMsgEnable, enable ? 1 : 0, 0);
  return wasDisabled;
}

// Looks at the window's own bit only; a disabled parent does not change the answer.
bool isWindowEnabled(WindowId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(id);
  return w && !(w->style & kStyleDisabled);
}

// ---------------------------------------------------------------------------
// Activation, focus, capture

bool setForegroundWindow(WindowId id) {
  State& s = state();
  WindowId old;
  {
    std::unique_lock lock(s.mutex);
    if (auto it = s.remotes.find(static_cast<uint32_t>(id)); it != s.remotes.end()) {
      RemoteRec remote = it->second;
      lock.unlock();
      return remoteForeground(remote, false);
    }
    // Only top-level windows can be in front, so a child's id is replaced by that of its root.
    WindowRec* w = topLevelOfLocked(findLocked(id));
    if (!w) {
      setNoWindowError(id);
      return false;
    }
    id = w->id;
    Change c;
    c.setPlace = true;
    c.after = kPlaceTop;
    // Changes only the place, so there is no move, size or show message to send.
    applyChangeLocked(s, *w, c);
    old = s.foreground;
    // Set before the messages, so that a procedure asking for the foreground window sees the new
    // one.
    s.foreground = id;
  }
  // A window that is already in front is still raised above, but gets no second activation.
  if (old != id) {
    // The old window hears of it first, and each message names the other window. The old one may
    // have gone since the lock was released.
    if (old != kNoWindow && isWindow(old)) sendMessage(old, kMsgActivate, kInactive, toLParam(id));
    sendMessage(id, kMsgActivate, kActive, toLParam(old));
  }
  return true;
}

WindowId foregroundWindow() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.foreground;
}

WindowId windowFromPoint(Point p) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return windowAtLocked(p);
}

// Passing kNoWindow takes the focus away from everyone. The result is the previous holder, and
// kNoWindow also stands for failure.
WindowId setFocus(WindowId id) {
  State& s = state();
  WindowId old;
  WindowId top = kNoWindow;
  {
    std::lock_guard lock(s.mutex);
    old = s.focus;
    if (id != kNoWindow) {
      WindowRec* w = findOrFailLocked(id);
      if (!w) return kNoWindow;
      WindowRec* t = topLevelOfLocked(w);
      // Focus must lie in the foreground window, so the root is activated first if it is not there
      // yet.
      if (t && t->id != s.foreground) top = t->id;
    }
  }
  if (top != kNoWindow) {
    setForegroundWindow(top);
    std::lock_guard lock(s.mutex);
    // Procedures that handle the activation may set the focus themselves, so the earlier value can
    // be out of date.
    old = s.focus;
  }
  if (old == id) return old;
  {
    std::lock_guard lock(s.mutex);
    // The activation may also have destroyed the window, so it is looked up again before the focus
    // is stored.
    if (id != kNoWindow && !findLocked(id)) return kNoWindow;
    s.focus = id;
  }
  // Sent after s.focus has changed: first the loser, told who gets the focus, then the winner,
  // told who had it.
  if (old != kNoWindow && isWindow(old)) sendMessage(old, kMsgKillFocus, toWParam(id), 0);
  if (id != kNoWindow) sendMessage(id, kMsgSetFocus, toWParam(old), 0);
  return old;
}

WindowId focusWindow() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.focus;
}

WindowId setCapture(WindowId id) {
  State& s = state();
  WindowId old;
  {
    std::lock_guard lock(s.mutex);
    if (!findOrFailLocked(id)) return kNoWindow;
    old = s.capture;
    s.capture = id;
  }
  // The old holder is told who took over. Setting the capture again on the same window sends
  // nothing.
  if (old != kNoWindow && old != id && isWindow(old)) sendMessage(old, kMsgCaptureChanged, 0, toLParam(id));
  return old;
}

bool releaseCapture() {
  State& s = state();
  WindowId old;
  {
    std::lock_guard lock(s.mutex);
    old = s.capture;
    s.capture = kNoWindow;
  }
  // An lParam of 0 says that no other window has taken the capture.
  if (old != kNoWindow && isWindow(old)) sendMessage(old, kMsgCaptureChanged, 0, 0);
  return true;
}

WindowId captureWindow() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.capture;
}

}  // namespace platform
