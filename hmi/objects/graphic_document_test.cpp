// Drawing documents: owned and lent members, the setters' clones, rendering the root group through a set,
// the window target (device contexts lent and handed back, client rectangle, invalidation, a paint cycle) on
// a real window of the headless screen, and the window's cursor.
#include "hmi/objects/graphic_document.h"

#include <gtest/gtest.h>

#include <memory>

#include "hmi/objects/attribute_set.h"
#include "hmi/objects/coordinate_mapping.h"
#include "hmi/objects/draw_recorder_testing.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/group_object.h"
#include "hmi/objects/mapping_template.h"
#include "platform/gdi/device_context.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace graphic_document_test {

using namespace hmi;
using namespace hmi::testing;
using platform::rgb;

constexpr platform::ColorRef kWhite = rgb(255, 255, 255);
constexpr platform::ColorRef kGreen = rgb(0, 200, 0);

// A shape that fills its rectangle with its own brush colour on the set's device context.
class FilledBox : public CShapeObject {
 public:
  FilledBox(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t id)
      : CShapeObject(left, top, right, bottom, 1) {
    SetObjectId(id);
  }
  CGraphicItem* Clone() const override {
    auto* copy = new FilledBox(0, 0, 0, 0, 0);
    copy->CopyFrom(this);
    return copy;
  }
  void Paint(CAttributeSet* set) override {
    if (set == nullptr || set->GetDeviceContext() == nullptr) return;
    // Through the set's mapping, as the point-list shapes do.
    CGraphicRect device(*this);
    device.CGraphicRect::MapCoordinates(*set->GetMapping());
    set->GetDeviceContext()->fillRect(
        platform::Rect{device.GetLeft(), device.GetTop(), device.GetRight(), device.GetBottom()},
        *platform::Brush::createSolid(kGreen));
  }
};

// A window of the headless screen that paints white and nothing else.
platform::WindowId MakeWindow(platform::Rect r, bool visible = true) {
  static bool registered = [] {
    platform::WindowClass c;
    c.name = u"QzDocumentTestWindow";
    c.proc = platform::defWindowProc;
    c.background = platform::Brush::createSolid(kWhite);
    return platform::registerClass(c);
  }();
  EXPECT_TRUE(registered);
  platform::CreateParams p;
  p.className = u"QzDocumentTestWindow";
  p.style = visible ? platform::kStyleVisible : 0;
  p.x = r.left;
  p.y = r.top;
  p.width = r.width();
  p.height = r.height();
  return platform::createWindow(p);
}

void Drain() {
  platform::Message m;
  while (platform::peekMessage(&m)) {
    platform::translateMessage(m);
    platform::dispatchMessage(m);
  }
}

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeMappingTemplates();
    BuildMappingTemplates(CGraphicPoint(800, 600), CGraphicPoint(211, 158));
  }
  void TearDown() override {
    if (window_ != platform::kNoWindow) platform::destroyWindow(window_);
    Drain();
    FreeMappingTemplates();
  }
  platform::WindowId window_ = platform::kNoWindow;
};

TEST_F(DocumentTest, ANewDocumentOwnsItsMembers) {
  CGraphicDocument document(platform::kNoWindow);
  EXPECT_NE(document.GetAttributeSet(), nullptr);
  EXPECT_NE(document.GetGroup(), nullptr);
  ASSERT_NE(document.GetMapping(), nullptr);
  EXPECT_EQ(document.GetMapping()->GetTemplateIndex(), 5);
  EXPECT_EQ(document.GetBackground(), nullptr);
  EXPECT_FALSE(document.IsGroupLent() || document.IsAttributeSetLent() || document.IsMappingLent() ||
               document.IsBackgroundLent());
  EXPECT_EQ(document.GetKind(), type_id::kGraphicDocument);
  // Without a window: no device context, a client rectangle of zeros, and the cursor index only stored.
  EXPECT_EQ(document.GetDC(), nullptr);
  CGraphicRect client(1, 2, 3, 4);
  document.GetClientRect(client);
  EXPECT_EQ(std::make_tuple(client.GetLeft(), client.GetTop(), client.GetRight(), client.GetBottom()),
            std::make_tuple(0, 0, 0, 0));
  document.SetCursor(9);
  EXPECT_EQ(document.GetCursorIndex(), 9);
  EXPECT_EQ(document.GetCurrentCursor(), nullptr);
}

TEST_F(DocumentTest, LentMembersStayWithTheirOwnersAndSettersStoreOwnedClones) {
  auto set = std::make_unique<CAttributeSetEx>();
  auto group = std::make_unique<CGroupObject>(1);
  auto mapping = std::make_unique<CCoordinateMapping>(5, 1);
  auto extra = std::make_unique<FilledBox>(0, 0, 5, 5, 9);
  {
    CGraphicDocument document(platform::kNoWindow, set.get(), group.get(), mapping.get(), extra.get());
    EXPECT_EQ(document.GetAttributeSet(), set.get());
    EXPECT_EQ(document.GetGroup(), group.get());
    EXPECT_TRUE(document.IsGroupLent() && document.IsAttributeSetLent() && document.IsMappingLent() &&
                document.IsBackgroundLent());
  }
  // Still alive: the document freed none of them (a sanitizer build would report a use after free).
  group->Add(new FilledBox(1, 1, 2, 2, 1));
  EXPECT_EQ(group->GetCount(), 1);
  EXPECT_EQ(mapping->GetTemplateIndex(), 5);

  CGraphicDocument document(platform::kNoWindow, set.get(), group.get(), mapping.get(), extra.get());
  document.SetGroup(group.get());
  EXPECT_NE(document.GetGroup(), group.get());
  EXPECT_EQ(document.GetGroup()->GetCount(), 1);
  EXPECT_FALSE(document.IsGroupLent());
  document.SetMapping(mapping.get());
  EXPECT_NE(document.GetMapping(), mapping.get());
  EXPECT_FALSE(document.IsMappingLent());
  document.SetAttributeSet(set.get());
  EXPECT_NE(document.GetAttributeSet(), set.get());
  EXPECT_FALSE(document.IsAttributeSetLent());
  document.SetBackground(extra.get());
  ASSERT_NE(document.GetBackground(), nullptr);
  EXPECT_EQ(document.GetBackground()->GetObjectId(), 9);
  document.SetBackground(nullptr);
  EXPECT_EQ(document.GetBackground(), nullptr);
  // Null changes nothing for the other three.
  CGroupObject* owned = document.GetGroup();
  document.SetGroup(nullptr);
  document.SetMapping(nullptr);
  document.SetAttributeSet(nullptr);
  EXPECT_EQ(document.GetGroup(), owned);
  // Attaching a group lends it.
  document.AttachGroup(group.get());
  EXPECT_EQ(document.GetGroup(), group.get());
  EXPECT_TRUE(document.IsGroupLent());
}

TEST_F(DocumentTest, RenderingGivesTheSetTheDocumentsMappingAndDrawsTheGroup) {
  CGraphicDocument document(platform::kNoWindow);
  document.GetGroup()->Add(new FilledBox(20, 20, 40, 40, 1));
  document.GetGroup()->Add(new FilledBox(60, 20, 80, 40, 2));
  CCoordinateMapping half(5, 1);
  half.SetScalePoint(50, 50);
  document.SetMapping(&half);

  RecordingCanvas canvas(100, 100);
  document.Render(nullptr);
  document.Render(&canvas.set);
  EXPECT_EQ(canvas.set.GetMapping()->GetScalePoint().GetX(), 50);
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{10, 10, 40, 20}));
  EXPECT_EQ(canvas.target.Pixel(15, 15), kGreen);
  EXPECT_EQ(canvas.target.Pixel(25, 15), kWhite);

  // Leaving out the children a predicate selects.
  canvas.target.Clear();
  document.RenderUnless(
      &canvas.set, [](CGraphicObject* child, void*, int32_t) { return child->GetObjectId() == 1 ? 1 : 0; },
      nullptr);
  EXPECT_EQ(canvas.target.InkBounds(), (platform::Rect{30, 10, 40, 20}));
}

TEST_F(DocumentTest, AWindowLendsDeviceContextsAndPaintsThroughTheSet) {
  ASSERT_TRUE(platform::openScreen({}));
  window_ = MakeWindow(platform::Rect{100, 100, 300, 250});
  ASSERT_NE(window_, platform::kNoWindow);
  Drain();
  CGraphicDocument document(window_);
  CGraphicRect client;
  document.GetClientRect(client);
  EXPECT_EQ(std::make_tuple(client.GetLeft(), client.GetTop(), client.GetRight(), client.GetBottom()),
            std::make_tuple(0, 0, 200, 150));

  // Attached through the document, the set draws into the window; ending hands the context back.
  document.GetGroup()->Add(new FilledBox(10, 10, 30, 30, 1));
  CAttributeSetEx* set = document.GetAttributeSet();
  ASSERT_EQ(set->BeginWindow(&document, nullptr), 1);
  document.GetGroup()->RenderChildren(set, nullptr);
  set->End();
  EXPECT_EQ(platform::screenPixel(115, 115), kGreen);
  EXPECT_EQ(platform::screenPixel(135, 135), kWhite);

  // A paint cycle: the window repaints white, then the set renders the document into the paint context.
  document.GetGroup()->Add(new FilledBox(50, 50, 60, 60, 2));
  platform::invalidateRect(window_, nullptr, true);
  set->PaintDocument(&document);
  EXPECT_FALSE(set->IsAttached());
  EXPECT_EQ(platform::screenPixel(155, 155), kGreen);
  EXPECT_EQ(platform::screenPixel(115, 115), kGreen);

  // Invalidation goes to the window's update region, widened by one.
  Drain();
  ASSERT_EQ(set->BeginWindow(&document, nullptr), 1);
  set->InvalidateRect(CGraphicRect(10, 10, 20, 20), 1);
  set->End();
  platform::Rect update;
  ASSERT_TRUE(platform::updateRect(window_, &update));
  EXPECT_EQ(update, (platform::Rect{9, 9, 21, 21}));
}

TEST_F(DocumentTest, AVisibleWindowTakesTheCursorOrFallsBackToTheFirstEntry) {
  ASSERT_TRUE(platform::openScreen({}));
  window_ = MakeWindow(platform::Rect{0, 0, 50, 50});
  CGraphicDocument document(window_);
  document.SetCursor(9);  // no cursor for "spread": entry 1, the wait cursor
  EXPECT_EQ(document.GetCurrentCursor(), platform::systemCursor(32514));
  document.SetCursor(0);
  EXPECT_EQ(document.GetCurrentCursor(), platform::systemCursor(32514));

  platform::WindowId hidden = MakeWindow(platform::Rect{0, 0, 50, 50}, false);
  CGraphicDocument invisible(hidden);
  invisible.SetCursor(3);
  EXPECT_EQ(invisible.GetCursorIndex(), 3);
  EXPECT_EQ(invisible.GetCurrentCursor(), nullptr);
  platform::destroyWindow(hidden);
}

}  // namespace graphic_document_test
