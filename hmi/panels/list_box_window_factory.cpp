/*
 * Turns a list or combo box object into a live window and wraps that window in the interface
 * through which the panel moves, repaints and prints its child windows. A request for another
 * object or another kind of window is passed on to the second factory, and the answer is null when
 * there is none. The wrapper keeps the window together with a reference to its graphic object,
 * since drawing into a given context takes both, so the object has to outlive the wrapper.
 */
#include "hmi/panels/list_box_window_factory.h"

#include <string>

#include "hmi/objects/list_box_object.h"
#include "hmi/objects/list_box_window.h"
#include "platform/window/window.h"

namespace hmi {

namespace {

// The panel's entry owns the window; the window lives until the entry drops it or the panel window goes.
class ListBoxChildWindow : public IRuntimeChildWindow {
 public:
  // Ownership moves from the unique_ptr to the OwnedFrame, leaving one owner; the object is only
  // referred to.
  ListBoxChildWindow(std::unique_ptr<CListBoxObjectWnd> window, CListBoxObject& object)
      : window_(window.release()), object_(object) {}

  platform::WindowId Handle() const override { return window_->GetSafeHwnd(); }
  void Move(int32_t x, int32_t y) override { MoveRuntimeWindow(Handle(), x, y); }
  void PaintInto(platform::DeviceContext& dc, bool forPrinting) override {
    // The window can already be gone with its panel while this entry still exists; then nothing is
    // painted.
    if (window_->IsWindow()) window_->DrawToContext(dc, object_, forPrinting);
  }
  void InvalidateAll(bool erase) override {
    // The frame and the control have separate handles, so each is invalidated by itself, over its
    // whole area.
    platform::invalidateRect(Handle(), nullptr, erase);
    platform::invalidateRect(window_->Control(), nullptr, erase);
  }

 private:
  // Let go once no handler of the window runs (its panel may close inside a dialog the window opened).
  platform::framework::OwnedFrame<CListBoxObjectWnd> window_;
  CListBoxObject& object_;
};

}  // namespace

std::unique_ptr<IRuntimeChildWindow> CListBoxWindowFactory::CreateControlWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  // Combo boxes pass this cast too, so one path serves both; GetType() below tells the window
  // which it is.
  auto* box = dynamic_cast<CListBoxObject*>(&object);
  if (box == nullptr)
    return others_ != nullptr ? others_->CreateControlWindow(context, object, placement) : nullptr;
  // -1 means no tag. It stays when the name is null or empty or the context has no resolver.
  int32_t tagId = -1;
  const char16_t* tagName = box->GetTagName();
  if (tagName != nullptr && tagName[0] != u'\0' && context.resolveTagId)
    tagId = context.resolveTagId(tagName);
  const char16_t* name = box->GetName();
  auto window = std::make_unique<CListBoxObjectWnd>(context.mainWindow, context.parent, placement.left,
                                                    placement.top, placement.width, placement.height, tagId,
                                                    name != nullptr ? name : u"", box->GetType(), *box, xml_);
  // A constructor cannot return a failure, so the handle is checked afterwards; the unique_ptr
  // then discards the half-made object.
  if (!window->IsWindow()) return nullptr;
  return std::make_unique<ListBoxChildWindow>(std::move(window), *box);
}

std::unique_ptr<IRuntimeChildWindow> CListBoxWindowFactory::CreateTrendWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  // The object is not examined here: whatever it is, a trend request belongs to the other factory.
  return others_ != nullptr ? others_->CreateTrendWindow(context, object, placement) : nullptr;
}

std::unique_ptr<IRuntimeChildWindow> CListBoxWindowFactory::CreateAlarmDisplayWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  return others_ != nullptr ? others_->CreateAlarmDisplayWindow(context, object, placement) : nullptr;
}

std::unique_ptr<IRuntimeChildWindow> CListBoxWindowFactory::CreateActiveXHost(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  return others_ != nullptr ? others_->CreateActiveXHost(context, object, placement) : nullptr;
}

std::unique_ptr<IRuntimeChildWindow> CListBoxWindowFactory::CreateHistoricalTrendWindow(
    const RuntimeWindowContext& context, CGraphicObject& object, const RuntimeWindowPlacement& placement) {
  return others_ != nullptr ? others_->CreateHistoricalTrendWindow(context, object, placement) : nullptr;
}

}  // namespace hmi
