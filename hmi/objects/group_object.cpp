/*
 * Keeps child drawables in a circular doubly linked list and forwards drawing, moving, hit testing
 * and copying to them. The group holds the last node, whose next is the head, and loops run on the
 * child count because the ring has no null end. List order is drawing order, so the tail lies on
 * top and hit tests start there. Child removal unlinks a node and leaves the object alive, while
 * deletion goes through DeleteChild, which lets a list refer to objects it does not own. Appending
 * a node leaves the bounds alone; Add, InsertAt and the removing calls bring them up to date
 * afterwards.
 */
#include "hmi/objects/group_object.h"

#include <algorithm>

#include "hmi/base/memory_pool.h"
#include "hmi/base/project_file.h"
#include "hmi/objects/attribute_set.h"
#include "hmi/objects/geometry.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/object_factory.h"

namespace hmi {

namespace group_object_impl {

// The smallest record of a drawable child: its type id and the drawable part (rectangle, skipped word,
// object id).
constexpr int32_t kMinDrawableItems = 12;
constexpr int32_t kMaxChildCount = 0x7FFFFFFF;

// A new node points to itself in both directions, which already makes a valid ring of one;
// AppendNode relies on this for an empty list. The memory comes from the pool without a
// constructor call, so every member is set here and the node must go back through
// CMemoryPool::Free.
GroupNode* NewNode(CGraphicObject* object) {
  auto* node = static_cast<GroupNode*>(CMemoryPool::Alloc(sizeof(GroupNode)));
  node->next = node;
  node->prev = node;
  node->object = object;
  return node;
}

}  // namespace group_object_impl
using namespace group_object_impl;

// ---- CGroupObject ---------------------------------------------------------------------------------------

CGroupObject::CGroupObject(int32_t attributesGiven) : CShapeObject(0, 0, 0, 0, attributesGiven) {
  if (attributesGiven == 0) AdoptFont(new CGraphicFont());
}

// When a CObjectList is destroyed, its own part is already gone at this point and DeleteChild
// would really delete. That is why its destructor empties the list beforehand.
CGroupObject::~CGroupObject() { RemoveAll(); }

CGraphicItem* CGroupObject::Clone() const {
  auto* copy = new CGroupObject(1);
  copy->CopyGroupFrom(this);
  return copy;
}

void CGroupObject::CopyGroupFrom(const CGroupObject* source) {
  // Copying a group onto itself has to stop here, because RemoveAll below would delete the
  // children that are about to be cloned.
  if (source == nullptr || source == this) return;
  // The attributes go first, while the copies of the children are not yet in the list. A panel
  // group's setters pass pen and brush on to its children, so doing this last would overwrite the
  // attributes of the new copies.
  CGraphicObject::CopyFrom(source);
  // This also collapses the rectangle to the top left corner just copied. RecalcBounds at the end
  // grows it from there: corner 10,10 with a child at 20,20,30,30 gives 10,10,30,30.
  RemoveAll();
  GroupNode* node = source->tail_ ? source->tail_->next : nullptr;
  for (int32_t i = 0; i < source->count_; ++i, node = node->next) {
    CGraphicItem* copy = node->object->Clone();
    if (copy == nullptr) continue;
    auto* drawable = dynamic_cast<CGraphicObject*>(copy);
    // A clone that is not a drawable cannot be listed, so it is freed here, as nobody else holds
    // it.
    if (drawable == nullptr) {
      delete copy;
      continue;
    }
    AppendNode(drawable);
  }
  RecalcBounds();
}

CProjectFile& CGroupObject::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  int32_t fontFlag = 0;
  stream.ReadInt(fontFlag);
  if (!CheckRecordRead(stream, GetType(), "font flag", fontFlag)) return stream;
  // The old font is dropped before the flag is looked at, so a record without a font leaves the
  // shared default in place.
  AdoptFont(nullptr);
  if (fontFlag != 0) {
    CGraphicItem* item = CGraphicObjectFactory::CreateFromStream(stream);
    if (item != nullptr) {
      auto* font = dynamic_cast<CGraphicFont*>(item);
      if (font == nullptr) {
        FailObjectRead(stream, ObjectReadError::kWrongKind, GetType(), "font", item->GetType());
        // The item is deleted after the report, which still needs its type id.
        delete item;
        return stream;
      }
      // The font was created for this group, so it is handed over as it is instead of being
      // cloned.
      AdoptFont(font);
    }
    // A null item without a stream failure is accepted and leaves the default font; a failure ends
    // the read before the children.
    if (ObjectStreamFailed(stream)) return stream;
  }
  return ReadChildren(stream);
}

CProjectFile& CGroupObject::ReadChildren(CProjectFile& stream) {
  // The children of a group built by the factory are none; a group read again drops its old ones. The
  // stored rectangle is the group's: it is not recomputed.
  while (tail_ != nullptr) {
    // The child pointer is saved first because RemoveNode frees the node that holds it. RemoveAll
    // would not do here: it also collapses the rectangle that the shape part has just read.
    CGraphicObject* child = tail_->object;
    RemoveNode(tail_);
    DeleteChild(child);
  }
  int32_t count = 0;
  stream.ReadInt(count);
  if (!CheckRecordRead(stream, GetType(), "child count", count)) return stream;
  // The count is checked against the smallest possible record of a child before the loop, so that
  // a damaged count is refused before any child is created.
  if (!CheckRecordCount(stream, GetType(), "child count", count, kMinDrawableItems, kMaxChildCount))
    return stream;
  for (int32_t i = 0; i < count; ++i) {
    CGraphicObject* child = CGraphicObjectFactory::CreateDrawableFromStream(stream);
    if (child == nullptr) break;  // the read failed and was reported
    // AppendNode instead of Add leaves the stored rectangle alone. Children read before a failure
    // stay in the group and are freed with it.
    AppendNode(child);
  }
  return stream;
}

void CGroupObject::DumpGroup(ObjectDump& dump) const {
  DumpDrawable(dump);
  dump.Field("count", count_);
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) dump.Item("child", node->object);
}

void CGroupObject::DumpTo(ObjectDump& dump) const { DumpGroup(dump); }

void CGroupObject::OffsetBy(const CGraphicPoint* delta) {
  if (delta == nullptr) return;
  // The qualified call moves just the group's own rectangle; the loop then moves the children
  // through their virtual OffsetBy, so nested groups carry their contents along.
  CGraphicRect::OffsetBy(delta);
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) node->object->OffsetBy(delta);
}

void CGroupObject::Draw(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) node->object->Draw(dc);
}

// Differs from Draw in what it asks of the children: DrawShape leaves each child to test its own
// hidden flag, while Draw tests the group's flag and calls the child's Draw directly.
void CGroupObject::DrawShape(platform::DeviceContext& dc) {
  if (IsHidden() != 0) return;
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) node->object->DrawShape(dc);
}

// Reduces to drawing on the set's device context, without selecting any attributes in the set; a
// set without a context draws nothing.
void CGroupObject::RenderShape(CAttributeSet* set, void*) {
  if (IsHidden() != 0 || set == nullptr) return;
  platform::DeviceContext* dc = set->GetDeviceContext();
  if (dc != nullptr) DrawShape(*dc);
}

// Flattens the group: the target takes over its corners, and the children are copied in one by one
// without a group around them. A nested plain group does the same in turn, so its corners replace
// the ones set here.
void CGroupObject::CopyInto(CGroupObject& target) const {
  target.SetCorners(GetTopLeftPoint(), GetBottomRightPoint());
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) node->object->CopyInto(target);
}

// Invalidates child by child, so the empty space between children is not repainted.
void CGroupObject::Invalidate(CAttributeSet* set) const {
  if (set == nullptr) return;
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) node->object->Invalidate(set);
}

void CGroupObject::SetFont(const CGraphicFont* font) { ReplaceFont(font); }

void CGroupObject::Paint(CAttributeSet*) {}

GroupNode* CGroupObject::FindNode(const CGraphicObject* object) const {
  if (object == nullptr || tail_ == nullptr) return nullptr;
  GroupNode* node = tail_->next;
  for (int32_t i = 0; i < count_; ++i, node = node->next)
    if (node->object == object) return node;
  return nullptr;
}

GroupNode* CGroupObject::NodeAt(int32_t index) const {
  // The range test also covers the empty list, where the count is 0 and the tail must not be
  // dereferenced.
  if (index < 0 || index >= count_) return nullptr;
  GroupNode* node = tail_->next;
  for (int32_t i = 0; i < index; ++i) node = node->next;
  return node;
}

// Unlinks and frees the node alone; the object lives on and the bounds are left to the caller. The
// argument may be the tail itself, as in the clearing loops.
void CGroupObject::RemoveNode(GroupNode* node) {
  if (node == nullptr || tail_ == nullptr) return;
  // A node that is its own successor is the last one left, so the list becomes empty.
  if (node->next == node) {
    tail_ = nullptr;
  } else {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // With A, B, C in the ring and C removed, B and A are linked first and the tail then steps
    // back to B. Without this the tail would point to freed memory.
    if (node == tail_) tail_ = node->prev;
  }
  CMemoryPool::Free(node);
  --count_;
}

CGraphicObject* CGroupObject::ResolveChild(CGraphicObject* object) { return object; }

namespace group_object_impl {

// Carries the state of one rendering pass through the untyped data pointer of ForEach. The painter
// and the device context stay null unless a document is given.
struct RenderStep {
  CGroupObject* group;
  CAttributeSet* set;
  void* document;
  platform::DeviceContext* dc;
  AnimatedObjectPainter painter;
};

void RenderOneChild(CGraphicObject* child, void* data) {
  auto* step = static_cast<RenderStep*>(data);
  CAttributeSet* set = step->set;
  // Children without attributes of their own draw with the nearest group's.
  if (IsDefaultPen(child->GetPen())) set->SelectPen(step->group->GetPen());
  // Selected anew for each child, since an earlier child with a brush of its own leaves that one
  // in the set. Rendering skips shared defaults, so without this step the child would draw with
  // its neighbour's brush.
  if (IsDefaultBrush(child->GetBrush())) set->SelectBrush(step->group->GetBrush());
  if (IsDefaultFont(child->GetFont())) set->SelectFont(step->group->GetFont());
  // The tests run from left to right, so the painter is called when there is a document, a painter
  // and a non-zero object id. A true answer means the child is already on the screen and its
  // Render is skipped.
  const bool drawnByWindow = step->document != nullptr && step->painter != nullptr &&
                             child->GetObjectId() != 0 &&
                             step->painter(step->document, step->dc, child->GetObjectId());
  if (!drawnByWindow) child->Render(set, nullptr);
  // A panel group marked as printing has its children rendered as well. The mark is set by the
  // loop that calls this function, and the nested RenderChildren passes it further down in the
  // same way.
  if (child->GetType() == type_id::kPanelGroup && child->IsPrinting() != 0)
    static_cast<CGroupObject*>(child)->RenderChildren(set, step->document);
}

}  // namespace group_object_impl
using namespace group_object_impl;

void CGroupObject::RenderChildren(CAttributeSet* set, void* document) {
  if (IsHidden() != 0 || set == nullptr || set->IsObjectVisible(this, document) == 0) return;
  RenderStep step{this, set, document, nullptr, nullptr};
  if (document != nullptr) {
    step.painter = GetAnimatedObjectPainter();
    step.dc = set->GetDeviceContext();
  }
  ForEach(&RenderOneChild, &step);
}

// A non-zero answer from the predicate leaves the child out; a null predicate keeps all of them.
// No document takes part, so the window's painter is not consulted.
void CGroupObject::RenderChildrenUnless(CAttributeSet* set, ChildPredicate predicate, void* arg) {
  if (IsHidden() != 0 || set == nullptr || set->IsObjectVisible(this, nullptr) == 0) return;
  RenderStep step{this, set, nullptr, nullptr, nullptr};
  const int32_t printing = IsPrinting();
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) {
    CGraphicObject* child = node->object;
    if (predicate != nullptr && predicate(child, arg, i) != 0) continue;
    // The child shares the group's printing state for the duration of its rendering and is set to
    // 0 afterwards, as in ForEach.
    if (printing != 0) child->SetPrinting(1);
    RenderOneChild(child, &step);
    if (printing != 0) child->SetPrinting(0);
  }
}

void CGroupObject::DrawChildrenUnless(platform::DeviceContext& dc, ChildPredicate predicate, void* arg) {
  if (IsHidden() != 0) return;
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) {
    CGraphicObject* child = node->object;
    if (predicate == nullptr || predicate(child, arg, i) == 0) child->Draw(dc);
  }
}

// Expects the child to be in the list already. A count of 1 then means that it is the first, and
// its bounds replace the rectangle instead of being united with it: an empty group at 0,0 that
// gets a child at 50,50,60,60 becomes exactly that box, not 0,0,60,60.
void CGroupObject::ExtendBounds(const CGraphicObject* child) {
  if (child == nullptr || count_ == 0) return;
  CGraphicRect childBounds;
  child->GetBounds(childBounds);
  if (count_ == 1) {
    StoreTopLeft(childBounds.GetLeft(), childBounds.GetTop());
    StoreBottomRight(childBounds.GetRight(), childBounds.GetBottom());
    return;
  }
  CGraphicRect united;
  // The union goes into a temporary because it may copy rotation words too; just the corners are
  // taken from it.
  BoundingUnion(&childBounds, united);
  StoreTopLeft(united.GetLeft(), united.GetTop());
  StoreBottomRight(united.GetRight(), united.GetBottom());
}

void CGroupObject::RecalcBounds() {
  if (count_ == 0) {
    // An empty group keeps its position and has zero size.
    StoreBottomRight(GetLeft(), GetTop());
    return;
  }
  // The union starts from the present rectangle, so this can grow the group but not shrink it: a
  // group of 0,0,100,100 left with one child at 10,10,20,20 keeps its size.
  int32_t left = GetLeft(), top = GetTop(), right = GetRight(), bottom = GetBottom();
  GroupNode* node = tail_->next;
  for (int32_t i = 0; i < count_; ++i, node = node->next) {
    CGraphicRect b;
    node->object->GetBounds(b);
    left = std::min(left, b.GetLeft());
    top = std::min(top, b.GetTop());
    right = std::max(right, b.GetRight());
    bottom = std::max(bottom, b.GetBottom());
  }
  StoreTopLeft(left, top);
  StoreBottomRight(right, bottom);
}

void CGroupObject::CollectIf(ChildPredicate predicate, CGroupObject& target, void* arg) {
  if (predicate == nullptr) return;
  // The count is fixed before the loop, so a target that is this same group does not make the loop
  // visit what it has just added.
  const int32_t count = count_;
  GroupNode* node = tail_ ? tail_->next : nullptr;
  // Unlike the other searches, this one wants exactly 1 from the predicate. The target gets the
  // same pointer, not a clone, so a target that deletes its children would free objects still
  // listed here.
  for (int32_t i = 0; i < count; ++i, node = node->next)
    if (predicate(node->object, arg, i) == 1) target.Add(node->object);
}

// A child that is not in the list is left alone: adding it would make the group own an object that
// belongs elsewhere.
void CGroupObject::BringToFront(CGraphicObject* child) {
  if (child == nullptr) return;
  // The tail is drawn last, so appending puts the child on top. Remove leaves the object alive,
  // which makes the move possible.
  if (Remove(child) != 0) Add(child);
}

void CGroupObject::SendToBack(CGraphicObject* child) {
  if (child == nullptr) return;
  // With a single child the list is empty after the removal, and InsertAt then appends.
  if (Remove(child) != 0) InsertAt(0, child);
}

// Looks at direct children, not inside nested groups, and returns the lowest in drawing order when
// several share the id.
CGraphicObject* CGroupObject::FindById(int32_t id) const {
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next)
    if (node->object->GetObjectId() == id) return node->object;
  return nullptr;
}

CGraphicObject* CGroupObject::GetAt(int32_t index) const {
  GroupNode* node = NodeAt(index);
  return node ? node->object : nullptr;
}

int32_t CGroupObject::IndexOf(const CGraphicObject* child) const {
  if (child == nullptr || tail_ == nullptr) return -1;
  GroupNode* node = tail_->next;
  for (int32_t i = 0; i < count_; ++i, node = node->next)
    if (node->object == child) return i;
  return -1;
}

void CGroupObject::InsertAt(int32_t index, CGraphicObject* child) {
  if (child == nullptr) return;
  GroupNode* at = NodeAt(index);
  // An index outside the list, negative ones included, appends.
  if (at == nullptr) {
    AppendNode(child);
  } else {
    GroupNode* node = NewNode(child);
    // The new node goes in front of the found one. At index 0 that place lies between tail and
    // head, so the node becomes the tail's successor, and thereby the new head, while the tail
    // stays as it is.
    node->next = at;
    node->prev = at->prev;
    at->prev->next = node;
    at->prev = node;
    ++count_;
  }
  ExtendBounds(child);
}

void CGroupObject::ReplaceAt(int32_t index, CGraphicObject* child) {
  GroupNode* node = NodeAt(index);
  // Replacing a child by itself stops here, because it would otherwise be deleted and then stored
  // again.
  if (child == nullptr || node == nullptr || node->object == child) return;
  DeleteChild(node->object);
  node->object = child;
  RecalcBounds();
}

void CGroupObject::RemoveAt(int32_t index) {
  GroupNode* node = NodeAt(index);
  if (node == nullptr) return;
  // The child is not freed, so the caller must have its pointer already; DeleteAt is the variant
  // that disposes of it.
  RemoveNode(node);
  RecalcBounds();
}

void CGroupObject::DeleteAt(int32_t index) {
  GroupNode* node = NodeAt(index);
  if (node == nullptr) return;
  CGraphicObject* child = node->object;
  RemoveNode(node);
  RecalcBounds();
  DeleteChild(child);
}

// Hands the child over to the group. Duplicates are not looked for, and a child added twice to an
// owning group would be deleted twice.
void CGroupObject::Add(CGraphicObject* child) {
  if (child == nullptr) return;
  AppendNode(child);
  ExtendBounds(child);
}

GroupNode* CGroupObject::AppendNode(CGraphicObject* child) {
  if (child == nullptr) return nullptr;
  GroupNode* node = NewNode(child);
  // Splices the node between tail and head. For an empty list the links to itself made by NewNode
  // are already right.
  if (tail_ != nullptr) {
    GroupNode* head = tail_->next;
    node->prev = tail_;
    node->next = head;
    head->prev = node;
    tail_->next = node;
  }
  tail_ = node;
  ++count_;
  return node;
}

int32_t CGroupObject::Remove(CGraphicObject* child) {
  GroupNode* node = FindNode(child);
  if (node == nullptr) return 0;
  RemoveNode(node);
  RecalcBounds();
  return 1;
}

void CGroupObject::FreeNodes() {
  while (tail_ != nullptr) RemoveNode(tail_);
}

// The child is disposed of even when it is not in this group, since the result of Remove is not
// looked at.
void CGroupObject::Delete(CGraphicObject* child) {
  if (child == nullptr) return;
  Remove(child);
  DeleteChild(child);
}

void CGroupObject::DeleteChild(CGraphicObject* child) { delete child; }

// Empties the list from the head, so children go in drawing order, then collapses the rectangle to
// its top left corner.
void CGroupObject::RemoveAll() {
  while (tail_ != nullptr) {
    CGraphicObject* child = tail_->next->object;
    RemoveNode(tail_->next);
    DeleteChild(child);
  }
  StoreBottomRight(GetLeft(), GetTop());
}

CGraphicObject* CGroupObject::First() const { return GetAt(0); }
// For an empty group the index is -1, which NodeAt refuses, so the result is null.
CGraphicObject* CGroupObject::Last() const { return GetAt(count_ - 1); }

CGraphicObject* CGroupObject::FindIf(ChildPredicate predicate, void* arg) const {
  if (predicate == nullptr) return nullptr;
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next)
    if (predicate(node->object, arg, i) != 0) return node->object;
  return nullptr;
}

// Starts at the tail and counts the index down with it, so the predicate sees the same index for a
// child as in FindIf.
CGraphicObject* CGroupObject::FindIfReverse(ChildPredicate predicate, void* arg) const {
  if (predicate == nullptr) return nullptr;
  GroupNode* node = tail_;
  for (int32_t i = count_ - 1; i >= 0; --i, node = node->prev)
    if (predicate(node->object, arg, i) != 0) return node->object;
  return nullptr;
}

// The ring wraps: the successor of the last child is the first, and a single child is its own
// successor. Null means the child is not in the group.
CGraphicObject* CGroupObject::NextOf(const CGraphicObject* child) const {
  GroupNode* node = FindNode(child);
  return node ? node->next->object : nullptr;
}

CGraphicObject* CGroupObject::PrevOf(const CGraphicObject* child) const {
  GroupNode* node = FindNode(child);
  return node ? node->prev->object : nullptr;
}

// Goes once round the ring, starting behind the child and ending with the child itself: in A, B, C
// a search from B tries C, A, B. The index given to the predicate is the number of steps taken,
// not the position in the list.
CGraphicObject* CGroupObject::FindIfAfter(const CGraphicObject* child, ChildPredicate predicate,
                                          void* arg) const {
  GroupNode* node = FindNode(child);
  if (node == nullptr || predicate == nullptr) return nullptr;
  node = node->next;
  for (int32_t step = 0; step < count_; ++step, node = node->next)
    if (predicate(node->object, arg, step) != 0) return node->object;
  return nullptr;
}

// The mirror image: in A, B, C a search from B tries A, C, B.
CGraphicObject* CGroupObject::FindIfBefore(const CGraphicObject* child, ChildPredicate predicate,
                                           void* arg) const {
  GroupNode* node = FindNode(child);
  if (node == nullptr || predicate == nullptr) return nullptr;
  node = node->prev;
  for (int32_t step = 0; step < count_; ++step, node = node->prev)
    if (predicate(node->object, arg, step) != 0) return node->object;
  return nullptr;
}

void CGroupObject::ForEachUnless(ChildPredicate predicate, void* arg, ChildAction action, void* data) {
  if (action == nullptr) return;
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next)
    if (predicate == nullptr || predicate(node->object, arg, i) == 0) action(node->object, data);
}

// The action must not remove the child it is given, because the loop still reads the next link
// from that child's node.
void CGroupObject::ForEach(ChildAction action, void* data) {
  if (action == nullptr) return;
  const int32_t printing = IsPrinting();
  GroupNode* node = tail_ ? tail_->next : nullptr;
  for (int32_t i = 0; i < count_; ++i, node = node->next) {
    CGraphicObject* child = node->object;
    if (printing != 0) child->SetPrinting(1);
    action(child, data);
    if (printing != 0) child->SetPrinting(0);
  }
}

void CGroupObject::ForEachReverse(ChildIndexAction action, void* data) {
  if (action == nullptr) return;
  GroupNode* node = tail_;
  for (int32_t i = count_ - 1; i >= 0; --i, node = node->prev) action(node->object, data, i);
}

namespace group_object_impl {
int32_t HitsPoint(CGraphicObject* child, void* arg, int32_t) {
  return child->HitTest(*static_cast<const CGraphicPoint*>(arg));
}
}  // namespace group_object_impl
using namespace group_object_impl;

// Searches from the top down, so of several overlapping children the one drawn last is found.
CGraphicObject* CGroupObject::HitTestChild(const CGraphicPoint* point) const {
  if (point == nullptr) return nullptr;
  return FindIfReverse(&HitsPoint, const_cast<CGraphicPoint*>(point));
}

// Lets a caller step through overlapping children. The search comes back to the given child at the
// end, so that child is the answer when no other is hit.
CGraphicObject* CGroupObject::HitTestNext(const CGraphicPoint* point, const CGraphicObject* child) const {
  if (point == nullptr) return nullptr;
  return FindIfAfter(child, &HitsPoint, const_cast<CGraphicPoint*>(point));
}

CGraphicObject* CGroupObject::HitTestPrev(const CGraphicPoint* point, const CGraphicObject* child) const {
  if (point == nullptr) return nullptr;
  return FindIfBefore(child, &HitsPoint, const_cast<CGraphicPoint*>(point));
}

// ---- CGroupObjectEx -------------------------------------------------------------------------------------

CGroupObjectEx::CGroupObjectEx(int32_t attributesGiven) : CGroupObject(attributesGiven) {
  // The changes are made when the group owns its pen and brush. With the shared defaults they
  // would recolour every object that uses them.
  if (attributesGiven == 0) {
    const CGraphicColor grey(96, 96, 96);
    GetBrush()->SetForeColor(&grey);
    GetBrush()->SetStyle(1);
    GetPen()->SetWidth(1);
  }
}

CGraphicItem* CGroupObjectEx::Clone() const {
  auto* copy = new CGroupObjectEx(1);
  copy->CopyGroupFrom(this);
  return copy;
}

// The record has no font part, so the base reader cannot be used: it would take the child count
// for a font flag.
CProjectFile& CGroupObjectEx::Read(CProjectFile& stream) {
  ReadShapePart(stream);
  if (ObjectStreamFailed(stream)) return stream;
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  return ReadChildren(stream);
}

void CGroupObjectEx::Render(CAttributeSet* set, void* arg) {
  if (set == nullptr) return;
  CGroupObject::Render(set, arg);
}

void CGroupObjectEx::RenderShape(CAttributeSet* set, void*) {
  if (set == nullptr) return;
  set->PaintGroup(*this);
}

// Replaces the target's attributes and children with copies of its own, where a plain group adds
// its children to what the target already has.
void CGroupObjectEx::CopyInto(CGroupObject& target) const { target.CopyGroupFrom(this); }

void CGroupObjectEx::Paint(CAttributeSet* set) {
  if (set == nullptr) return;
  set->PaintGroup(*this);
}

// ---- CPanelGroupObject ----------------------------------------------------------------------------------

CPanelGroupObject::CPanelGroupObject(int32_t attributesGiven) : CGroupObject(attributesGiven) {}

CGraphicItem* CPanelGroupObject::Clone() const {
  auto* copy = new CPanelGroupObject(1);
  copy->CopyGroupFrom(this);
  return copy;
}

CProjectFile& CPanelGroupObject::Read(CProjectFile& stream) {
  CGroupObject::Read(stream);
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  return stream;
}

// Extends the right and bottom edges by one: base bounds of 0,0,10,10 become 0,0,11,11.
void CPanelGroupObject::GetBounds(CGraphicRect& out) const {
  CGroupObject::GetBounds(out);
  out.SetRect(out.GetLeft(), out.GetTop(), Add32(out.GetRight(), 1), Add32(out.GetBottom(), 1));
}

// Goes to the children alone; the panel's own pen pointer is left as it is.
void CPanelGroupObject::SetPen(const CGraphicPen* pen) {
  GroupNode* node = GetTail() ? GetTail()->next : nullptr;
  for (int32_t i = 0; i < GetCount(); ++i, node = node->next) node->object->SetPen(pen);
}

void CPanelGroupObject::SetBrush(const CGraphicBrush* brush) {
  GroupNode* node = GetTail() ? GetTail()->next : nullptr;
  for (int32_t i = 0; i < GetCount(); ++i, node = node->next) {
    CGraphicObject* child = node->object;
    child->SetBrush(brush);
    if (child->GetType() == type_id::kRectangleEx && child->KeepsHollow() != 0) {
      // The child's own brush turns hollow; the shared default brush is never changed.
      if (IsDefaultBrush(child->GetBrush()) || child->GetBrush() == nullptr) {
        CGraphicBrush own;
        child->SetBrush(&own);
      }
      // Tested again because a class may ignore SetBrush and still hold the shared default; such a
      // child is left as it is.
      if (!IsDefaultBrush(child->GetBrush()) && child->GetBrush() != nullptr) child->GetBrush()->SetStyle(2);
    }
  }
  // Done last because the argument may be the panel's own brush: replacing it earlier would free
  // the brush that the children are still copying.
  ReplaceBrush(brush);
}

void CPanelGroupObject::SetChildrenPenColor(const CGraphicColor* color) {
  GroupNode* node = GetTail() ? GetTail()->next : nullptr;
  for (int32_t i = 0; i < GetCount(); ++i, node = node->next) node->object->SetPenColor(color);
}

// ---- CObjectList ----------------------------------------------------------------------------------------

CObjectList::CObjectList(int32_t attributesGiven) : CGroupObject(attributesGiven) {}

// The decision has to be made here, while the ownership flag still exists. Either branch leaves
// the list empty, so the base destructor finds nothing to delete.
CObjectList::~CObjectList() {
  if (ownsChildren_)
    RemoveAll();
  else
    FreeNodes();
}

CGraphicItem* CObjectList::Clone() const {
  auto* copy = new CObjectList(1);
  // CopyGroupFrom would clone the children. Here just the attributes are copied, and the loop
  // below lists the same objects again, so they must outlive the copy unless they are removed from
  // it.
  copy->CGraphicObject::CopyFrom(this);
  GroupNode* node = GetTail() ? GetTail()->next : nullptr;
  for (int32_t i = 0; i < GetCount(); ++i, node = node->next) copy->AppendNode(node->object);
  copy->RecalcBounds();
  return copy;
}

CProjectFile& CObjectList::Read(CProjectFile& stream) {
  // Children listed before belong to others: only their nodes go. What the record holds is the list's own.
  FreeNodes();
  // Set after the old nodes are gone and before the base reader runs, since that reader deletes
  // whatever is still listed once the flag is true.
  ownsChildren_ = true;
  CGroupObject::Read(stream);
  int32_t skipped = 0;
  stream.ReadInt(skipped);
  return stream;
}

// The base class calls this wherever it drops a child for good, so a list of borrowed objects
// leaves them alive.
void CObjectList::DeleteChild(CGraphicObject* child) {
  if (ownsChildren_) delete child;
}

}  // namespace hmi
