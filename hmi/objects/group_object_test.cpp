// Groups: the child list, bounds, moves, copies, drawing and rendering, and the panel group's and the
// object list's differences.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/model_testing.h"
#include "platform/gdi/device_context.h"

namespace group_object_test {

using namespace hmi;
using model_testing::AbstractShape;
using model_testing::CountingShape;
using model_testing::HollowRectangle;
using model_testing::RecordingAttributeSet;

using model_testing::Box;
using model_testing::BoxOf;

// The children's names in list order ("A B C").
std::string Order(const CGroupObject& g) {
  // Walks the list by index with GetAt, so every order check in these tests also depends on GetAt
  // and GetCount agreeing with each other.
  std::string out;
  for (int32_t i = 0; i < g.GetCount(); ++i) {
    if (i) out += ' ';
    // Id 1 gives 'A' and id 7 gives 'G', so test children need ids from 1 to 26 to show up as
    // capital letters.
    out += static_cast<char>('A' + g.GetAt(i)->GetObjectId() - 1);
  }
  return out;
}

// The shape is made on the heap because a group deletes the children it still holds. A test that
// takes one out without deleting it has to free it itself.
CShapeObject* Child(int32_t id, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  auto* s = new CShapeObject(left, top, right, bottom, 1);
  s->SetObjectId(id);
  return s;
}

// Three overlapping boxes, added in the order a, b, c, so a lies at the bottom and c on top. The
// raw pointers are only borrowed: group_ owns the shapes, and a pointer is dead once its child has
// been deleted through the group.
class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = Child(1, 0, 0, 10, 10);
    b_ = Child(2, 5, 5, 20, 20);
    c_ = Child(3, 2, 2, 30, 8);
    group_.Add(a_);
    group_.Add(b_);
    group_.Add(c_);
  }
  CGroupObject group_{1};
  CShapeObject* a_ = nullptr;
  CShapeObject* b_ = nullptr;
  CShapeObject* c_ = nullptr;
};

TEST_F(GroupTest, ListOrderNeighboursAndHitTests) {
  EXPECT_EQ(Order(group_), "A B C");
  EXPECT_EQ(group_.First(), a_);
  EXPECT_EQ(group_.Last(), c_);
  EXPECT_EQ(group_.GetTail()->object, c_);
  EXPECT_EQ(group_.GetTail()->next->object, a_) << "the tail's next is the head";
  // (6, 6) lies in all three boxes, so the answers below depend on list order alone. HitTestChild
  // gives the topmost child, c; HitTestNext after c wraps round to the head and gives a.
  const CGraphicPoint inAll(6, 6);
  EXPECT_EQ(group_.HitTestChild(&inAll), c_);
  EXPECT_EQ(group_.HitTestNext(&inAll, c_), a_);
  EXPECT_EQ(group_.HitTestPrev(&inAll, a_), c_);
  EXPECT_EQ(group_.HitTestNext(&inAll, a_), b_);
  // Only b reaches (15, 15): a ends at 10 both ways, and c is wide enough but ends at y 8.
  const CGraphicPoint onlyB(15, 15);
  EXPECT_EQ(group_.HitTestChild(&onlyB), b_);
  EXPECT_EQ(group_.HitTestNext(&onlyB, b_), b_) << "the child itself is tried last";
  EXPECT_EQ(group_.HitTestChild(nullptr), nullptr);
  EXPECT_EQ(group_.HitTestNext(nullptr, a_), nullptr);

  EXPECT_EQ(group_.NextOf(c_), a_);
  EXPECT_EQ(group_.PrevOf(a_), c_);
  // A shape on the stack must never stay in a group, which would delete it; here it only stands
  // for an object that is not in the list.
  CShapeObject stranger(0, 0, 1, 1, 1);
  EXPECT_EQ(group_.NextOf(&stranger), nullptr);
  EXPECT_EQ(group_.PrevOf(&stranger), nullptr);
  // The point hits all three children, yet the answer is null, because the search needs a starting
  // child that is in the list.
  EXPECT_EQ(group_.HitTestNext(&inAll, &stranger), nullptr);

  EXPECT_EQ(group_.GetAt(-1), nullptr);
  EXPECT_EQ(group_.GetAt(3), nullptr);
  EXPECT_EQ(group_.IndexOf(&stranger), -1);
  EXPECT_EQ(group_.IndexOf(nullptr), -1);
  EXPECT_EQ(group_.IndexOf(b_), 1);
  EXPECT_EQ(group_.FindById(2), b_);
  EXPECT_EQ(group_.FindById(9), nullptr);
  EXPECT_EQ(group_.NodeAt(3), nullptr);
  EXPECT_EQ(group_.FindNode(nullptr), nullptr);
}

TEST_F(GroupTest, ReorderInsertReplaceAndRemove) {
  group_.BringToFront(a_);
  EXPECT_EQ(Order(group_), "B C A");
  group_.SendToBack(c_);
  EXPECT_EQ(Order(group_), "C B A");
  CShapeObject stranger(0, 0, 1, 1, 1);
  group_.BringToFront(&stranger);
  EXPECT_EQ(Order(group_), "C B A") << "an object of another group is left alone";

  // The new child goes in front of the one now at the index: D takes position 1 and B moves on to
  // 2.
  group_.InsertAt(1, Child(4, 0, 0, 1, 1));
  EXPECT_EQ(Order(group_), "C D B A");
  group_.InsertAt(0, Child(5, 0, 0, 1, 1));
  EXPECT_EQ(Order(group_), "E C D B A");
  // With five children, 99 is past the end, and the child is appended instead of being refused.
  group_.InsertAt(99, Child(6, 0, 0, 1, 1));
  EXPECT_EQ(Order(group_), "E C D B A F");
  group_.InsertAt(0, nullptr);
  EXPECT_EQ(group_.GetCount(), 6);

  group_.ReplaceAt(2, Child(7, 0, 0, 1, 1));
  EXPECT_EQ(Order(group_), "E C G B A F");
  group_.ReplaceAt(2, group_.GetAt(2));
  EXPECT_EQ(Order(group_), "E C G B A F") << "replacing a child by itself keeps it";
  // Index 9 is out of range for six children, so the list must stay as it is. Taking in the
  // stranger would leave a stack object for the group to delete; the order checked after DeleteAt
  // shows that it was not added.
  group_.ReplaceAt(9, &stranger);
  group_.DeleteAt(0);
  EXPECT_EQ(Order(group_), "C G B A F");
  // F has to be fetched before RemoveAt, which only unlinks it; afterwards the index no longer
  // leads to it and nobody would free it.
  std::unique_ptr<CGraphicObject> removed(group_.GetAt(4));
  group_.RemoveAt(4);
  // Four children are left, so index 4 is now out of range and this second call changes nothing.
  group_.RemoveAt(4);
  EXPECT_EQ(Order(group_), "C G B A");
  EXPECT_EQ(group_.Remove(&stranger), 0);
  EXPECT_EQ(group_.Remove(a_), 1);
  std::unique_ptr<CGraphicObject> keptA(a_);  // Remove keeps the child alive
  EXPECT_EQ(Order(group_), "C G B");
  group_.Delete(b_);
  EXPECT_EQ(Order(group_), "C G");
  // Both remaining children get an owner before FreeNodes, which drops the nodes and with them the
  // group's only references to the shapes.
  std::unique_ptr<CGraphicObject> keptC(group_.GetAt(0));
  std::unique_ptr<CGraphicObject> keptG(group_.GetAt(1));
  group_.FreeNodes();
  EXPECT_EQ(group_.GetCount(), 0);
  EXPECT_EQ(group_.GetTail(), nullptr);
  EXPECT_EQ(keptG->GetObjectId(), 7) << "FreeNodes keeps the objects";
}

TEST(GroupBoundsTest, AddWidensRemoveRecalculatesRemoveAllCollapses) {
  CGroupObject g(1);
  // The rectangle starts away from the children on purpose. If the first child were merged with
  // it, the result would be (0, 0, 100, 100) and not the child's own (0, 0, 10, 10).
  g.SetRect(100, 100, 100, 100);
  g.Add(Child(1, 0, 0, 10, 10));
  EXPECT_EQ(BoxOf(g), (Box{0, 0, 10, 10})) << "the first child sets the rectangle";
  // Each side is widened separately: top goes from 0 to -5 and right from 10 to 30, while left
  // stays 0 and bottom stays 10 because the new child ends at 5.
  g.Add(Child(2, 20, -5, 30, 5));
  EXPECT_EQ(BoxOf(g), (Box{0, -5, 30, 10}));
  // The pointer is kept because Remove does not free the child; the test deletes it below.
  CGraphicObject* second = g.GetAt(1);
  g.Remove(second);
  EXPECT_EQ(BoxOf(g), (Box{0, -5, 30, 10})) << "recalculation never shrinks";
  delete second;
  g.SetLeft(50);
  g.SetTop(50);
  g.SetCorners(CGraphicPoint(1, 1), CGraphicPoint(2, 2));
  EXPECT_EQ(BoxOf(g), (Box{0, -5, 30, 10})) << "the corner setters do nothing";
  g.SetRect(1, 2, 3, 4);
  EXPECT_EQ(BoxOf(g), (Box{1, 2, 3, 4}));
  EXPECT_EQ(BoxOf(*g.GetAt(0)), (Box{0, 0, 10, 10})) << "SetRect moves no child";
  // The rectangle collapses to its own top left corner: (1, 2, 3, 4) becomes (1, 2, 1, 2).
  g.RemoveAll();
  EXPECT_EQ(g.GetCount(), 0);
  EXPECT_EQ(BoxOf(g), (Box{1, 2, 1, 2}));
}

// A nested group passes the move on to its own children, so each leaf must move exactly once.
// Before the move the outer rectangle is (0, 0, 30, 30); adding (5, -3) gives (5, -3, 35, 27).
TEST(GroupBoundsTest, OffsetMovesNestedChildren) {
  CGroupObject outer(1);
  auto* inner = new CGroupObject(1);
  inner->Add(Child(1, 0, 0, 10, 10));
  outer.Add(inner);
  outer.Add(Child(2, 20, 20, 30, 30));
  const CGraphicPoint delta(5, -3);
  outer.OffsetBy(&delta);
  EXPECT_EQ(BoxOf(outer), (Box{5, -3, 35, 27}));
  EXPECT_EQ(BoxOf(*inner), (Box{5, -3, 15, 7}));
  EXPECT_EQ(BoxOf(*inner->GetAt(0)), (Box{5, -3, 15, 7}));
  EXPECT_EQ(BoxOf(*outer.GetAt(1)), (Box{25, 17, 35, 27}));
  outer.OffsetBy(nullptr);
  EXPECT_EQ(BoxOf(outer), (Box{5, -3, 35, 27}));
}

TEST(GroupCopyTest, CloneIsDeepAndSkipsAbstractChildren) {
  auto source = std::make_unique<CGroupObject>(0);
  auto* inner = new CGroupObject(1);
  inner->Add(Child(1, 0, 0, 10, 10));
  source->Add(inner);
  // This child widens the source to (0, 0, 50, 50). The copy ends at 30 because it is measured
  // from the children that were really cloned.
  source->Add(new AbstractShape(0, 0, 50, 50));
  source->Add(Child(2, 20, 20, 30, 30));
  source->SetObjectId(9);
  std::unique_ptr<CGraphicItem> item(source->Clone());
  auto* copy = dynamic_cast<CGroupObject*>(item.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetType(), 10025);
  EXPECT_EQ(copy->GetCount(), 2) << "the child whose Clone answers null is left out";
  EXPECT_EQ(copy->GetObjectId(), 9);
  EXPECT_TRUE(copy->OwnsFont());
  EXPECT_NE(copy->GetFont(), source->GetFont());
  auto* innerCopy = dynamic_cast<CGroupObject*>(copy->GetAt(0));
  ASSERT_NE(innerCopy, nullptr);
  EXPECT_NE(innerCopy, inner);
  EXPECT_NE(innerCopy->GetAt(0), inner->GetAt(0));
  EXPECT_EQ(BoxOf(*copy), (Box{0, 0, 30, 30})) << "the copy's rectangle is recalculated from its children";
  // This destroys the cloned children as well. If the copy shared any with the source, the checks
  // below would read freed objects.
  item.reset();
  EXPECT_EQ(inner->GetCount(), 1) << "deleting the copy leaves the source intact";
  EXPECT_EQ(BoxOf(*inner->GetAt(0)), (Box{0, 0, 10, 10}));
}

TEST(GroupCopyTest, CopyIntoFlattensGroupsButTheNewerGroupCopiesWhole) {
  CGroupObject outer(1);
  auto* inner = new CGroupObject(1);
  inner->Add(Child(1, 0, 0, 10, 10));
  inner->Add(Child(2, 5, 5, 15, 15));
  outer.Add(inner);
  outer.Add(Child(3, 20, 20, 30, 30));
  CGroupObject flat(1);
  // The nested group is walked in its place in the list, so its leaves A and B come before C and
  // no group ends up in the target.
  outer.CopyInto(flat);
  EXPECT_EQ(flat.GetCount(), 3);
  EXPECT_EQ(Order(flat), "A B C");
  EXPECT_EQ(BoxOf(flat), (Box{0, 0, 30, 30}));

  CGroupObjectEx newer(1);
  newer.Add(Child(1, 0, 0, 10, 10));
  auto* nested = new CGroupObject(1);
  nested->Add(Child(2, 1, 1, 2, 2));
  newer.Add(nested);
  CGroupObject whole(1);
  newer.CopyInto(whole);
  ASSERT_EQ(whole.GetCount(), 2);
  EXPECT_EQ(whole.GetAt(1)->GetType(), 10025) << "nested groups stay groups";

  // The hit test of a group asks the region of its flattened leaves.
  EXPECT_EQ(outer.HitTest(CGraphicPoint(3, 3)), 1);
  // (18, 18) falls in the gap between B, which ends at 15, and C, which starts at 20.
  EXPECT_EQ(outer.HitTest(CGraphicPoint(18, 18)), 0) << "inside the bounds, outside every leaf";
  EXPECT_EQ(outer.HitTest(CGraphicPoint(31, 31)), 0);
}

TEST(GroupCopyTest, ObjectListsShareTheirChildren) {
  CGroupObject owner(1);
  owner.Add(Child(1, 0, 0, 10, 10));
  owner.Add(Child(2, 10, 10, 20, 20));
  auto list = std::make_unique<CObjectList>(1);
  list->Add(owner.GetAt(0));
  list->Add(owner.GetAt(1));
  std::unique_ptr<CGraphicItem> copyItem(list->Clone());
  auto* copy = dynamic_cast<CObjectList*>(copyItem.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetType(), 10035);
  EXPECT_EQ(copy->GetAt(0), owner.GetAt(0));
  EXPECT_EQ(copy->GetAt(1), owner.GetAt(1));
  // On an object list this only unlinks the child, because CObjectList overrides DeleteChild and
  // this list was not read from a file.
  copy->DeleteAt(0);
  copy->RemoveAll();
  // The list's own destructor has to empty it first. Once the base destructor runs, virtual calls
  // reach CGroupObject's DeleteChild and no longer the override, and the owner's children would be
  // freed.
  list.reset();
  copyItem.reset();
  // The children are still alive (the sanitizer would catch a use after free here).
  EXPECT_EQ(owner.GetAt(0)->GetObjectId(), 1);
  EXPECT_EQ(owner.GetAt(1)->GetObjectId(), 2);
}

TEST(PanelGroupTest, PensGoToChildrenBrushesToBoth) {
  CPanelGroupObject panel(0);
  panel.Add(Child(1, 0, 0, 10, 10));
  auto* hollow = new HollowRectangle(1);
  auto* solid = new HollowRectangle(0);
  panel.Add(hollow);
  panel.Add(solid);
  CGraphicPen* ownPen = panel.GetPen();

  CGraphicPen pen;
  pen.SetWidth(3);
  panel.SetPen(&pen);
  EXPECT_EQ(panel.GetPen(), ownPen) << "the group's own pen stays";
  EXPECT_EQ(panel.GetAt(0)->GetPen()->GetWidth(), 3);

  CGraphicBrush brush;
  brush.SetStyle(5);
  panel.SetBrush(&brush);
  EXPECT_EQ(panel.GetBrush()->GetStyle(), 5);
  EXPECT_EQ(panel.GetAt(0)->GetBrush()->GetStyle(), 5);
  EXPECT_EQ(hollow->GetBrush()->GetStyle(), 2) << "keepHollow makes the child's brush hollow";
  EXPECT_EQ(solid->GetBrush()->GetStyle(), 5);
  // With no brush the hollow child takes a hollow brush of its own, never the shared default's style.
  panel.SetBrush(nullptr);
  EXPECT_EQ(hollow->GetBrush()->GetStyle(), 2);
  // The default brush is shared by every shape without one of its own, so writing style 2 into it
  // would turn all of them hollow.
  EXPECT_EQ(GetDefaultBrush()->GetStyle(), 1);

  const CGraphicColor green(0, 255, 0);
  panel.SetChildrenPenColor(&green);
  int32_t r = 0, g = 0, b = 0;
  panel.GetAt(0)->GetPen()->GetColor()->GetRGB(r, g, b);
  EXPECT_EQ(g, 255);
  // The same rule holds for pens: the colour must go into the child's own pen, or green would show
  // up in the shared default.
  GetDefaultPen()->GetColor()->GetRGB(r, g, b);
  EXPECT_EQ(g, 0);

  CGraphicRect bounds;
  panel.GetBounds(bounds);
  CGraphicRect groupBounds;
  // The qualified call bypasses the panel group's override and gives the plain group bounds to
  // compare with.
  panel.CGroupObject::GetBounds(groupBounds);
  EXPECT_EQ(bounds.GetRight(), groupBounds.GetRight() + 1);
  EXPECT_EQ(bounds.GetBottom(), groupBounds.GetBottom() + 1);
}

TEST(PanelGroupTest, CloneKeepsTheDefaultPenButCopiesBrushAndFont) {
  CPanelGroupObject panel(0);
  panel.Add(Child(1, 0, 0, 10, 10));
  std::unique_ptr<CGraphicItem> item(panel.Clone());
  auto* copy = dynamic_cast<CPanelGroupObject*>(item.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetType(), 10223);
  // The source was built with attributes of its own, yet its pen is not carried over: the copy
  // falls back to the shared default.
  EXPECT_EQ(copy->GetPen(), GetDefaultPen());
  EXPECT_TRUE(copy->OwnsBrush());
  EXPECT_TRUE(copy->OwnsFont());
  EXPECT_EQ(copy->GetCount(), 1);
}

TEST(GroupDrawTest, DrawingAndRenderingFollowHiddenAndListOrder) {
  auto dc = platform::DeviceContext::createCompatible(nullptr);
  ASSERT_TRUE(dc);
  CGroupObject g(1);
  auto* a = new CountingShape(0, 0, 10, 10, "a");
  auto* b = new CountingShape(0, 0, 10, 10, "b");
  g.Add(a);
  g.Add(b);
  g.Draw(*dc);
  g.DrawShape(*dc);
  EXPECT_EQ(a->draws, 1);
  EXPECT_EQ(a->shapeDraws, 1);
  // The predicate names the children to leave out. It answers 0 for both shapes, whose id is 0, so
  // both are drawn and their counters go from 1 to 2.
  g.DrawChildrenUnless(
      *dc, [](CGraphicObject* child, void*, int32_t) { return child->GetObjectId() == 0 ? 0 : 1; }, nullptr);
  EXPECT_EQ(b->draws, 2);

  RecordingAttributeSet set;
  set.dc = dc.get();
  g.RenderChildren(&set, nullptr);
  // The group selects its own pen, brush and font again before each child, so b does not start
  // with what a left selected.
  EXPECT_EQ(set.log,
            "visible;pen(default);brush(default);font(default);visible;pen(default);brush(default);paint a;"
            "pen(default);brush(default);font(default);visible;pen(default);brush(default);paint b;");

  // Hiding the group must stop each of the calls below before they reach a child: the counters
  // keep their earlier values and the cleared log stays empty. The null predicate is therefore
  // never called.
  g.SetHidden(1);
  g.Draw(*dc);
  g.DrawShape(*dc);
  g.DrawChildrenUnless(*dc, nullptr, nullptr);
  set.log.clear();
  g.RenderChildren(&set, nullptr);
  g.RenderShape(&set, nullptr);
  EXPECT_EQ(a->draws, 2);
  EXPECT_EQ(a->shapeDraws, 1);
  EXPECT_EQ(set.log, "");
}

TEST(GroupDrawTest, ChildrenWithoutAttributesRenderWithTheGroupsAndPanelGroupsPrint) {
  CGroupObject root(0);  // own pen, brush and font
  auto* plain = new CountingShape(0, 0, 10, 10, "plain");
  auto* own = new CShapeObject(0, 0, 10, 10, 0);
  auto* panel = new CPanelGroupObject(1);
  panel->Add(new CountingShape(0, 0, 5, 5, "inner"));
  root.Add(plain);
  root.Add(own);
  root.Add(panel);
  RecordingAttributeSet set;
  root.SetPrinting(1);
  root.RenderChildren(&set, nullptr);
  // The plain child selects the group's attributes, then draws with its defaults ignored by the set.
  EXPECT_EQ(set.log.substr(0, std::string("visible;pen;brush;font;visible;").size()),
            "visible;pen;brush;font;visible;");
  EXPECT_NE(set.log.find("paint plain;"), std::string::npos);
  EXPECT_NE(set.log.find("paint inner;"), std::string::npos) << "a printing panel group renders its children";
  EXPECT_EQ(plain->IsPrinting(), 0) << "the printing flag is set only around the child";

  // The panel window draws animated children itself when a document is given.
  const auto previous = SetAnimatedObjectPainter(
      [](void*, platform::DeviceContext*, int32_t id) { return id == 42; });
  // The id is set only now, so the first pass painted this child normally. With id 42 the painter
  // answers true and the child's own painting is left out.
  plain->SetObjectId(42);
  set.log.clear();
  // RenderChildren takes the document as a plain pointer and the painter above reads only the id,
  // so the address of a local variable is enough.
  int document = 0;
  root.RenderChildren(&set, &document);
  EXPECT_EQ(set.log.find("paint plain;"), std::string::npos);
  SetAnimatedObjectPainter(previous);

  // The newer group paints its frame through the set.
  CGroupObjectEx newer(0);
  set.log.clear();
  newer.Paint(&set);
  newer.RenderShape(&set, nullptr);
  // A null set is accepted and adds nothing; the two frames in the log come from Paint and
  // RenderShape.
  newer.Render(nullptr, nullptr);
  EXPECT_EQ(set.log, "frame;frame;");
  int32_t r = 0, g = 0, b = 0;
  newer.GetBrush()->GetForeColor()->GetRGB(r, g, b);
  EXPECT_EQ(r, 96);
  EXPECT_EQ(newer.GetPen()->GetWidth(), 1);
}

TEST(GroupDrawTest, InvalidateAndIterationHelpers) {
  CGroupObject g(1);
  g.Add(Child(1, 0, 0, 10, 10));
  g.Add(Child(2, 20, 20, 30, 30));
  RecordingAttributeSet set;
  g.Invalidate(&set);
  EXPECT_EQ(set.invalidated.size(), 2u);
  g.Invalidate(nullptr);

  std::string seen;
  // The callback is a plain function pointer, so the lambda cannot capture and gets the string
  // through data. The index is the position in the list and counts down: the tail, id 2, comes
  // first with 1.
  g.ForEachReverse([](CGraphicObject* child, void* data, int32_t index) {
    *static_cast<std::string*>(data) += std::to_string(child->GetObjectId()) + "@" + std::to_string(index) + " ";
  }, &seen);
  EXPECT_EQ(seen, "2@1 1@0 ");
  CGroupObject target(1);
  g.CollectIf([](CGraphicObject* child, void*, int32_t) { return child->GetObjectId() == 2 ? 1 : 0; }, target,
              nullptr);
  ASSERT_EQ(target.GetCount(), 1);
  EXPECT_EQ(target.GetAt(0), g.GetAt(1)) << "the same object, not a copy";
  // CollectIf leaves the same child in two owning groups. The target has to drop its nodes before
  // it is destroyed, or the child would be deleted twice.
  target.FreeNodes();
  // The predicate accepts both children, so only the direction decides: FindIf stops at the head
  // and FindIfReverse at the tail.
  EXPECT_EQ(g.FindIf([](CGraphicObject* c, void*, int32_t) { return c->GetObjectId() > 0 ? 1 : 0; }, nullptr),
            g.GetAt(0));
  EXPECT_EQ(g.FindIfReverse([](CGraphicObject* c, void*, int32_t) { return c->GetObjectId() > 0 ? 1 : 0; },
                            nullptr),
            g.GetAt(1));
}

}  // namespace group_object_test
