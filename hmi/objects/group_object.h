// Groups: drawables that hold other screen objects in drawing order and draw, move, hit-test and copy them
// as one.
//
// The children form a circular doubly linked list with a tail pointer (nodes from the memory pool). List
// order is drawing order: the head is drawn first and lies at the bottom, the tail is drawn last and lies on
// top. A group owns its children (an object list, CObjectList, only refers to them) and, like every shape,
// its pen, brush and font unless they are the shared defaults.
//
// The group rectangle is the group's own geometry: read from the file, widened when children are added and
// moved with them; it is not recomputed when the group is read. The group's own corner setters do nothing.
#pragma once

#include <cstdint>

#include "hmi/objects/graphic_object.h"

namespace hmi {

// A predicate over children: non-zero selects the child. `index` counts the children visited (or the steps
// taken around the list, for the searches that start after a child).
using ChildPredicate = int32_t (*)(CGraphicObject* child, void* arg, int32_t index);
using ChildAction = void (*)(CGraphicObject* child, void* data);
using ChildIndexAction = void (*)(CGraphicObject* child, void* data, int32_t index);

struct GroupNode {
  GroupNode* next;  // the tail's next is the head
  GroupNode* prev;  // the head's prev is the tail
  CGraphicObject* object;
};

class CGroupObject : public CShapeObject {
 public:
  // The shape with the rectangle (0, 0, 0, 0); attributesGiven 0 also makes a font of its own.
  explicit CGroupObject(int32_t attributesGiven);
  // RemoveAll (the children are deleted through DeleteChild), then the drawable's own attributes.
  ~CGroupObject() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kGroup; }
  // Record: the shape part, int32 skipped, int32 font flag [font object], int32 child count, the children.
  CProjectFile& Read(CProjectFile& stream) override;
  void DumpTo(ObjectDump& dump) const override;

  // Moves the group rectangle, then every child; nothing for null.
  void OffsetBy(const CGraphicPoint* delta) override;
  // The group's corner setters do nothing (SetRect does set the group rectangle).
  void SetBottom(int32_t) override {}
  void SetBottomRight(const CGraphicPoint&) override {}
  void SetLeft(int32_t) override {}
  void SetTopLeft(const CGraphicPoint&) override {}
  void SetRight(int32_t) override {}
  void SetTop(int32_t) override {}
  void Draw(platform::DeviceContext& dc) override;
  void DrawShape(platform::DeviceContext& dc) override;
  void RenderShape(CAttributeSet* set, void* arg) override;
  // Sets the target's corners to the group's, then copies every leaf into it (nested groups flattened).
  void CopyInto(CGroupObject& target) const override;
  void Invalidate(CAttributeSet* set) const override;
  void SetFont(const CGraphicFont* font) override;
  void Paint(CAttributeSet* set) override;
  void StretchAboutCenter(const CGraphicPoint*) override {}

  // -- The child list.
  virtual GroupNode* FindNode(const CGraphicObject* object) const;
  virtual GroupNode* NodeAt(int32_t index) const;
  // Unlinks and frees the node (not its object).
  virtual void RemoveNode(GroupNode* node);
  virtual CGraphicObject* ResolveChild(CGraphicObject* object);
  // Renders the children into an attribute set (printing); `document` names the window's document or null.
  virtual void RenderChildren(CAttributeSet* set, void* document);
  // The same without a document, for the children the predicate does not select.
  virtual void RenderChildrenUnless(CAttributeSet* set, ChildPredicate predicate, void* arg);
  // Draw(dc) of each child the predicate does not select; nothing when hidden.
  virtual void DrawChildrenUnless(platform::DeviceContext& dc, ChildPredicate predicate, void* arg);
  virtual void ExtendBounds(const CGraphicObject* child);
  virtual void RecalcBounds();
  // Adds every child the predicate selects (the same object, not a copy) to `target`.
  virtual void CollectIf(ChildPredicate predicate, CGroupObject& target, void* arg);
  virtual void BringToFront(CGraphicObject* child);
  virtual void SendToBack(CGraphicObject* child);
  virtual CGraphicObject* FindById(int32_t id) const;
  virtual CGraphicObject* GetAt(int32_t index) const;
  virtual int32_t IndexOf(const CGraphicObject* child) const;
  virtual void InsertAt(int32_t index, CGraphicObject* child);
  virtual void ReplaceAt(int32_t index, CGraphicObject* child);
  virtual void RemoveAt(int32_t index);
  virtual void DeleteAt(int32_t index);
  virtual void Add(CGraphicObject* child);
  virtual GroupNode* AppendNode(CGraphicObject* child);
  // 1 when the child was in the list (the child is not freed).
  virtual int32_t Remove(CGraphicObject* child);
  virtual void FreeNodes();
  virtual void Delete(CGraphicObject* child);
  virtual void DeleteChild(CGraphicObject* child);
  virtual void RemoveAll();
  virtual CGraphicObject* First() const;
  virtual CGraphicObject* FindIf(ChildPredicate predicate, void* arg) const;
  virtual CGraphicObject* Last() const;
  virtual CGraphicObject* FindIfReverse(ChildPredicate predicate, void* arg) const;
  virtual CGraphicObject* NextOf(const CGraphicObject* child) const;
  virtual CGraphicObject* FindIfAfter(const CGraphicObject* child, ChildPredicate predicate, void* arg) const;
  virtual CGraphicObject* PrevOf(const CGraphicObject* child) const;
  virtual CGraphicObject* FindIfBefore(const CGraphicObject* child, ChildPredicate predicate, void* arg) const;
  virtual void ForEachUnless(ChildPredicate predicate, void* arg, ChildAction action, void* data);
  // Head first; while the group prints, each child prints around the action.
  virtual void ForEach(ChildAction action, void* data);
  virtual void ForEachReverse(ChildIndexAction action, void* data);
  virtual CGraphicObject* HitTestChild(const CGraphicPoint* point) const;
  virtual CGraphicObject* HitTestNext(const CGraphicPoint* point, const CGraphicObject* child) const;
  virtual CGraphicObject* HitTestPrev(const CGraphicPoint* point, const CGraphicObject* child) const;

  int32_t GetCount() const { return count_; }
  GroupNode* GetTail() const { return tail_; }

  // The group copy from `source` into this group: drawable state, old children deleted, clones of the
  // source's children appended (null clones skipped), RecalcBounds. Nothing for null.
  void CopyGroupFrom(const CGroupObject* source);

 protected:
  // Reads the children of a record: int32 count, then the objects; stops at the first failure.
  CProjectFile& ReadChildren(CProjectFile& stream);
  // Dumps the drawable state and every child.
  void DumpGroup(ObjectDump& dump) const;

 private:
  GroupNode* tail_ = nullptr;
  int32_t count_ = 0;
};

// The newer group: no font of its own in its record; its frame is painted by the attribute set.
class CGroupObjectEx : public CGroupObject {
 public:
  // attributesGiven 0: its own brush grey (96, 96, 96) with style 1 and its own pen one pixel wide.
  explicit CGroupObjectEx(int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kGroupEx; }
  // Record: the shape part, int32 skipped, int32 child count, the children (no font).
  CProjectFile& Read(CProjectFile& stream) override;

  void Render(CAttributeSet* set, void* arg) override;
  void RenderShape(CAttributeSet* set, void* arg) override;
  // The target becomes a copy of this group.
  void CopyInto(CGroupObject& target) const override;
  void Paint(CAttributeSet* set) override;
};

// The panel group: hands pens, brushes and pen colours on to its children.
class CPanelGroupObject : public CGroupObject {
 public:
  explicit CPanelGroupObject(int32_t attributesGiven);

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kPanelGroup; }
  // Record: the group record, int32 skipped.
  CProjectFile& Read(CProjectFile& stream) override;

  // The inherited bounds with right and bottom one further.
  void GetBounds(CGraphicRect& out) const override;
  // Every child's SetPen; the group's own pen stays.
  void SetPen(const CGraphicPen* pen) override;
  // Every child's SetBrush (a child that keeps its fill hollow gets style 2), then the group's own brush.
  void SetBrush(const CGraphicBrush* brush) override;
  virtual void SetChildrenPenColor(const CGraphicColor* color);
};

// The run-time object list of a panel window: a group whose children belong to someone else. Its copies
// share the children; removing, deleting and destroying never free a child. The one exception is a list
// read from a file: nobody else holds the children it read, so it frees them (its copies do not).
class CObjectList : public CGroupObject {
 public:
  explicit CObjectList(int32_t attributesGiven);
  // Empties the list (nodes only) before the group's destructor runs.
  ~CObjectList() override;

  CGraphicItem* Clone() const override;
  int32_t GetType() const override { return type_id::kObjectList; }
  // Record: the group record, int32 skipped.
  CProjectFile& Read(CProjectFile& stream) override;
  void DeleteChild(CGraphicObject* child) override;

 private:
  bool ownsChildren_ = false;  // set by Read only
};

}  // namespace hmi
