/*
 * Ties a window to an attribute set, a group, a mapping and an extra object, and settles who frees
 * them. Each of the four has a lent flag: the Release functions delete a member only when its flag
 * is 0, then clear both pointer and flag, so a clone stored next counts as owned. Rendering hands
 * the mapping to the set before the group draws into it. Device contexts given out stay in lent_
 * until ReleaseDC or the destructor returns them to the window.
 */
#include "hmi/objects/graphic_document.h"

#include <algorithm>

#include "hmi/objects/coordinate_mapping.h"
#include "platform/gdi/device_context.h"

namespace hmi {

// The lent flags keep their default 0, so the three members made here are deleted with the
// document.
CGraphicDocument::CGraphicDocument(platform::WindowId window)
    : set_(new CAttributeSetEx()),
      group_(new CGroupObject(0)),
      mapping_(new CCoordinateMapping(5, 1)),
      window_(window) {}

CGraphicDocument::CGraphicDocument(platform::WindowId window, CAttributeSetEx* set, CGroupObject* group,
                                   CCoordinateMapping* mapping, CGraphicObject* extra)
    : set_(set),
      group_(group),
      mapping_(mapping),
      extra_(extra),
      window_(window),
      extraLent_(1),
      groupLent_(1),
      setLent_(1),
      mappingLent_(1) {}

CGraphicDocument::~CGraphicDocument() {
  ReleaseBackground();
  ReleaseGroup();
  ReleaseAttributeSet();
  ReleaseMapping();
  // A set that was not ended still holds a context of the window: hand it back.
  for (auto& dc : lent_) platform::releaseDC(window_, std::move(dc));
}

platform::DeviceContext* CGraphicDocument::GetDC() {
  if (window_ == platform::kNoWindow) return nullptr;
  std::unique_ptr<platform::DeviceContext> dc = platform::windowDC(window_);
  if (!dc) return nullptr;
  // The pointer survives growth of lent_, which moves the unique_ptrs and not the contexts.
  platform::DeviceContext* lent = dc.get();
  lent_.push_back(std::move(dc));
  return lent;
}

void CGraphicDocument::ReleaseDC(platform::DeviceContext* dc) {
  auto it = std::find_if(lent_.begin(), lent_.end(), [dc](const auto& owned) { return owned.get() == dc; });
  // A null pointer, a foreign one or a second release of the same context ends here.
  if (it == lent_.end()) return;
  // Taken out before the erase, which would otherwise destroy the context before the window gets
  // it back.
  std::unique_ptr<platform::DeviceContext> owned = std::move(*it);
  lent_.erase(it);
  platform::releaseDC(window_, std::move(owned));
}

void CGraphicDocument::GetClientRect(CGraphicRect& rect) {
  if (window_ == platform::kNoWindow) {
    rect.SetRect(0, 0, 0, 0);
    return;
  }
  const platform::Rect client = platform::clientRect(window_);
  rect.SetRect(client.left, client.top, client.right, client.bottom);
}

void CGraphicDocument::InvalidateDevice(const platform::Rect& rect, int32_t erase) {
  if (window_ == platform::kNoWindow) return;
  platform::invalidateRect(window_, &rect, erase != 0);
}

void CGraphicDocument::Render(CAttributeSet* set) {
  if (set == nullptr) return;
  set->SetMapping(mapping_);
  if (group_ != nullptr) group_->RenderChildren(set, nullptr);
}

void CGraphicDocument::RenderUnless(CAttributeSet* set, ChildPredicate predicate, void* arg) {
  if (set == nullptr) return;
  set->SetMapping(mapping_);
  if (group_ != nullptr) group_->RenderChildrenUnless(set, predicate, arg);
}

int32_t CGraphicDocument::GetKind() const { return type_id::kGraphicDocument; }

void CGraphicDocument::SetBackground(const CGraphicObject* object) {
  ReleaseBackground();
  if (object == nullptr) return;
  CGraphicItem* copy = object->Clone();
  extra_ = dynamic_cast<CGraphicObject*>(copy);
  // When Clone gives null or an object of another class, extra_ is null and the copy is freed;
  // deleting null does nothing.
  if (extra_ == nullptr) delete copy;
}

void CGraphicDocument::SetGroup(const CGroupObject* group) {
  if (group == nullptr) return;
  // Cloned before the release, so the argument may be the document's own group.
  CGraphicItem* copy = group->Clone();
  ReleaseGroup();
  group_ = dynamic_cast<CGroupObject*>(copy);
  if (group_ == nullptr) delete copy;
}

void CGraphicDocument::SetAttributeSet(const CAttributeSetEx* set) {
  if (set == nullptr) return;
  CGraphicItem* copy = set->Clone();
  ReleaseAttributeSet();
  set_ = dynamic_cast<CAttributeSetEx*>(copy);
  if (set_ == nullptr) delete copy;
}

void CGraphicDocument::SetMapping(const CCoordinateMapping* mapping) {
  if (mapping == nullptr) return;
  CCoordinateMapping* copy = mapping->Clone();
  ReleaseMapping();
  mapping_ = copy;
}

void CGraphicDocument::AttachGroup(CGroupObject* group) {
  ReleaseGroup();
  group_ = group;
  // Has to follow ReleaseGroup, which resets the flag; set before it, the flag would keep an owned
  // group from being deleted.
  groupLent_ = 1;
}

void CGraphicDocument::SetCursor(int32_t index) {
  cursorIndex_ = index;
  if (window_ == platform::kNoWindow || !platform::isWindowVisible(window_)) return;
  platform::IconPtr cursor = LoadCursorByIndex(index);
  // Index 0 has no substitute: without a cursor of its own it leaves cursor_ null.
  if (!cursor && index != 0) cursor = LoadCursorByIndex(1);
  cursor_ = cursor;
}

void CGraphicDocument::ReleaseBackground() {
  if (extraLent_ == 0) delete extra_;
  extra_ = nullptr;
  extraLent_ = 0;
}

void CGraphicDocument::ReleaseGroup() {
  if (groupLent_ == 0) delete group_;
  group_ = nullptr;
  groupLent_ = 0;
}

void CGraphicDocument::ReleaseAttributeSet() {
  if (setLent_ == 0) delete set_;
  set_ = nullptr;
  setLent_ = 0;
}

void CGraphicDocument::ReleaseMapping() {
  if (mappingLent_ == 0) delete mapping_;
  mapping_ = nullptr;
  mappingLent_ = 0;
}

}  // namespace hmi
