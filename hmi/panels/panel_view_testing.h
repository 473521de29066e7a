// Test doubles of the panel view: a window over a memory canvas that records what the view asks of it, a
// host that records the main window's messages, and a factory of run-time windows that records every
// creation. Header-only; for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "hmi/objects/graphic_object.h"
#include "hmi/panels/panel_child_windows.h"
#include "hmi/panels/panel_view.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"

namespace hmi::panel_view_testing {

// The colour a canvas window has where nothing was drawn (its default fill).
inline constexpr platform::ColorRef kUntouchedCanvas = platform::rgb(1, 2, 3);

// A window whose client area is a 32-bit memory canvas.
class CanvasWindow : public IPanelViewWindow {
 public:
  // One entry is kept per Invalidate call, in call order and without merging, so a test can count
  // the calls as well as compare their areas.
  struct Invalidation {
    std::optional<platform::Rect> rect;  // none: the whole client area
    bool erase = false;
  };

  // The order of the steps matters: the bitmap has to be selected into the memory context before
  // Clear, because Clear paints through that context. The window starts visible, not excluded and
  // with all counters at zero.
  CanvasWindow(int32_t width, int32_t height, platform::ColorRef fill = kUntouchedCanvas)
      : width_(width), height_(height) {
    // As in a GDI bitmap header, the negative height asks for rows stored from the top down; 32 is
    // the bits per pixel.
    bitmap_ = platform::Bitmap::createDib(width, -height, 32);
    dc_ = platform::DeviceContext::createCompatible(nullptr);
    dc_->selectBitmap(bitmap_);
    Clear(fill);
  }

  // Only pixels are reset here. The recorded invalidations and the counters keep their contents,
  // so a test that reuses the window clears those itself.
  void Clear(platform::ColorRef fill) {
    platform::BrushPtr brush = platform::Brush::createSolid(fill);
    dc_->fillRect(platform::Rect{0, 0, width_, height_}, *brush);
  }

  platform::WindowId Handle() const override { return handle; }
  // Every call hands out the same context, so drawing accumulates on one canvas and Pixel can read
  // it back afterwards. dcTaken only grows, while dcOut is the number not yet returned: two takes
  // and one release leave them at 2 and 1.
  platform::DeviceContext* GetDC() override {
    ++dcTaken;
    ++dcOut;
    return dc_.get();
  }
  void ReleaseDC(platform::DeviceContext* dc) override {
    // A context that did not come from GetDC is not counted, so dcOut stays above zero until the
    // right one is returned.
    if (dc == dc_.get()) --dcOut;
  }
  void Invalidate(const platform::Rect* rect, bool erase) override {
    // The rectangle is copied because the caller's pointer need not outlive the call; a null
    // pointer becomes an empty optional.
    invalidations.push_back({rect ? std::optional<platform::Rect>(*rect) : std::nullopt, erase});
  }
  void Update() override { ++updates; }
  bool IsVisible() const override { return visible; }
  bool IsExcludedState() const override { return excluded; }
  // Setting client changes only the reported area. The canvas keeps the size given to the
  // constructor.
  platform::Rect ClientRect() const override { return client.value_or(platform::Rect{0, 0, width_, height_}); }
  void Destroy() override { ++destroyed; }
  platform::Rect ScreenRect() const override { return screenRect.value_or(ClientRect()); }
  platform::Point ScreenToClient(platform::Point point) const override {
    const platform::Rect r = ScreenRect();
    // Only the top left corner of the screen rectangle is subtracted, with no allowance for a
    // frame. With a screen rectangle starting at (100, 50), the screen point (130, 110) becomes
    // (30, 60).
    return {point.x - r.left, point.y - r.top};
  }
  platform::WindowId WindowAtScreenPoint(platform::Point point) const override {
    for (const platform::Rect& cover : coveredBy) {
      // The right and bottom edges are exclusive: a cover of (10, 10)-(20, 20) takes the point
      // (19, 19) but not (20, 20).
      if (point.x >= cover.left && point.x < cover.right && point.y >= cover.top && point.y < cover.bottom) {
        // Any value other than the default handle of 77 would do; it tells the caller that another
        // window lies at the point.
        return platform::WindowId{78};
      }
    }
    // A point under no cover belongs to this window, even when it lies outside ScreenRect.
    return handle;
  }
  void CapturePointer() override {
    // Every request counts, also one made while the capture is already held.
    ++captures;
    captured = true;
  }
  void ReleasePointer() override {
    // Only a release that ends a held capture counts, so a second release in a row leaves the
    // number unchanged.
    if (captured) ++captureReleases;
    captured = false;
  }
  // The press is only noted and never fed back into the view.
  void ReplayPress(uint32_t flags, platform::Point panelPoint) override { replays.push_back({flags, panelPoint}); }

  platform::DeviceContext& Dc() { return *dc_; }
  platform::ColorRef Pixel(int32_t x, int32_t y) const { return dc_->getPixel(x, y); }

  platform::WindowId handle{77};
  bool visible = true;
  bool excluded = false;
  std::optional<platform::Rect> client;
  std::vector<Invalidation> invalidations;
  int updates = 0;
  int destroyed = 0;
  int dcTaken = 0;
  int dcOut = 0;
  // The window on the screen (none: the client area at the origin), and screen areas where another
  // window lies over it.
  std::optional<platform::Rect> screenRect;
  std::vector<platform::Rect> coveredBy;
  int captures = 0;
  int captureReleases = 0;
  bool captured = false;
  struct Replay {
    uint32_t flags = 0;
    platform::Point point;
  };
  std::vector<Replay> replays;

 private:
  int32_t width_;
  int32_t height_;
  platform::BitmapPtr bitmap_;
  // Declared after bitmap_, the context is destroyed before it, so the context goes first while
  // this object still holds the selected bitmap.
  std::unique_ptr<platform::DeviceContext> dc_;
};

// One run-time window the recording factory made.
struct RecordedChild : IRuntimeChildWindow {
  struct Log {
    std::vector<std::string> events;
  };
  // The log is held by reference and is written to even by the destructor, so it must outlive the
  // child. RecordingFactory owns the log, and therefore has to outlive every window it made.
  RecordedChild(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  ~RecordedChild() override { log_.events.push_back("destroy " + name_); }
  void Move(int32_t x, int32_t y) override {
    log_.events.push_back("move " + name_ + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void PaintInto(platform::DeviceContext&, bool forPrinting) override {
    // Nothing is drawn into the context; the entry shows only that painting was asked for, and
    // whether for printing.
    log_.events.push_back("paint " + name_ + (forPrinting ? " print" : ""));
  }
  void InvalidateAll(bool erase) override { log_.events.push_back("invalidate " + name_); }
  void MarkDirty() override { log_.events.push_back("dirty " + name_); }

  Log& log_;
  std::string name_;
};

// Records every creation as "<kind> <object id> <left>,<top> <width>x<height> bg=<colour>"; a creation of
// an object id listed in `refuse` returns null.
class RecordingFactory : public IRuntimeWindowFactory {
 public:
  std::unique_ptr<IRuntimeChildWindow> CreateTrendWindow(const RuntimeWindowContext& c, CGraphicObject& o,
                                                          const RuntimeWindowPlacement& p) override {
    return Make("trend", c, o, p);
  }
  std::unique_ptr<IRuntimeChildWindow> CreateAlarmDisplayWindow(const RuntimeWindowContext& c, CGraphicObject& o,
                                                                 const RuntimeWindowPlacement& p) override {
    return Make("alarm", c, o, p);
  }
  std::unique_ptr<IRuntimeChildWindow> CreateControlWindow(const RuntimeWindowContext& c, CGraphicObject& o,
                                                            const RuntimeWindowPlacement& p) override {
    // The three outcomes stay distinct: -2 when the context carries no resolver, -1 when
    // RecordingHost does not know the name, and 12 when it resolves "Level".
    lastTagId = c.resolveTagId ? c.resolveTagId(u"Level") : -2;
    return Make("control", c, o, p);
  }
  std::unique_ptr<IRuntimeChildWindow> CreateActiveXHost(const RuntimeWindowContext& c, CGraphicObject& o,
                                                          const RuntimeWindowPlacement& p) override {
    return Make("activex", c, o, p);
  }
  std::unique_ptr<IRuntimeChildWindow> CreateHistoricalTrendWindow(const RuntimeWindowContext& c,
                                                                    CGraphicObject& o,
                                                                    const RuntimeWindowPlacement& p) override {
    return Make("history", c, o, p);
  }

  RecordedChild::Log log;
  std::vector<int32_t> refuse;
  int32_t lastTagId = -2;
  platform::WindowId lastParent = platform::kNoWindow;

 private:
  std::unique_ptr<IRuntimeChildWindow> Make(const char* kind, const RuntimeWindowContext& c, CGraphicObject& o,
                                            const RuntimeWindowPlacement& p) {
    // The parent is noted before the refusal check, so a refused creation updates it too.
    lastParent = c.parent;
    const std::string name = std::string(kind) + " " + std::to_string(o.GetObjectId());
    char line[160];
    // Object 7 as a trend at (10, 20), 100 by 50 on colour 0, gives "trend 7 10,20 100x50
    // bg=000000". A longer text would be cut to the buffer's size.
    std::snprintf(line, sizeof line, "%s %d,%d %dx%d bg=%06X", name.c_str(), p.left, p.top, p.width, p.height,
                  static_cast<unsigned>(p.backgroundColor));
    for (int32_t id : refuse) {
      if (id == o.GetObjectId()) {
        log.events.push_back(std::string("refused ") + line);
        // No child exists after a refusal, so no "destroy" entry follows it.
        return nullptr;
      }
    }
    log.events.push_back(std::string("create ") + line);
    // The child gets the name without the placement, so its later entries read like "move trend 7
    // 5,6".
    return std::make_unique<RecordedChild>(log, name);
  }
};

// A main window that records what the view sends and posts.
class RecordingHost : public IPanelViewHost {
 public:
  struct Message {
    uint32_t message = 0;
    platform::WParam wParam = 0;
    platform::LParam lParam = 0;
    std::u16string text;  // lParam read as a text (log events, panel names)
  };

  platform::WindowId MainWindowHandle() const override { return platform::WindowId{5}; }
  platform::LResult SendToMain(uint32_t message, platform::WParam w, platform::LParam l) override {
    // The text is copied during the call, since the memory behind lParam may be gone when the test
    // looks at the entry.
    sent.push_back({message, w, l, TextOf(message, l)});
    return 0;
  }
  bool PostToMain(uint32_t message, platform::WParam w, platform::LParam l) override {
    // Posted messages are never delivered. They have their own list, so the order between a sent
    // and a posted message is not recorded.
    posted.push_back({message, w, l, TextOf(message, l)});
    return true;
  }
  void ShowMessageBox(platform::WindowId owner, uint32_t textId) override { messageBoxes.push_back(textId); }
  std::u16string LoadText(uint32_t textId) override { return textId == kTextPanelClosedEvent ? closedText : u""; }
  bool IsEventLoggingOn() const override { return eventLogging; }
  bool HasPendingRecipeSave() const override { return pendingRecipeSaves > 0; }
  void ProcessPendingRecipeSave() override {
    // Counting down lets a caller that loops on HasPendingRecipeSave finish: starting from 2, the
    // loop runs twice.
    --pendingRecipeSaves;
    ++recipeSaves;
  }
  // The time is added up without waiting, which keeps tests fast.
  void Pause(uint32_t ms) override { paused += ms; }
  // The view and the test share this one object, so a hold set by either is seen by the other.
  TouchHold& GetTouchHold() override { return hold; }
  platform::Size ScreenSize() const override { return screen; }
  platform::Size DisplaySize() const override { return display; }
  int32_t QualityMarksOption() const override { return qualityMarks; }
  int32_t PlatformClass() const override { return platformClass; }
  int32_t ResolveTagId(std::u16string_view name) override { return name == u"Level" ? 12 : -1; }
  IRuntimeWindowFactory& RuntimeWindowFactory() override {
    // Without a factory from the test, the default one is used and nothing is logged.
    return factory ? *factory : DefaultRuntimeWindowFactory();
  }
  bool AreGesturesEnabled() const override { return gestures; }
  void OpenMappedPanel(std::u16string_view panelName, int32_t direction) override {
    mappedPanels.push_back({std::u16string(panelName), direction});
  }
  // Records the write; with `writeTags` the value is stored as the main window would.
  void WriteTagAnalog(int32_t tagId, int32_t subField, double value) override {
    writes.push_back({tagId, subField, value});
    // The record above is made whether or not a tag takes the value. With writeTags null the tag
    // keeps what the view left in it: after a slider released at 65, DragSlider has set it to 64,
    // and only this store brings it back to 65.
    if (writeTags != nullptr) {
      if (CTag* tag = writeTags->GetTag(tagId)) tag->SetValue(value, subField);
    }
  }

  std::vector<Message> sent;
  std::vector<Message> posted;
  std::vector<uint32_t> messageBoxes;
  std::u16string closedText = u"Panel %s closed";
  bool eventLogging = false;
  int pendingRecipeSaves = 0;
  int recipeSaves = 0;
  uint32_t paused = 0;
  TouchHold hold;
  platform::Size screen{800, 600};
  platform::Size display{800, 600};
  int32_t qualityMarks = 1;
  int32_t platformClass = 2;
  IRuntimeWindowFactory* factory = nullptr;
  bool gestures = true;
  struct MappedPanel {
    std::u16string name;
    int32_t direction = 0;
  };
  std::vector<MappedPanel> mappedPanels;
  struct TagWrite {
    int32_t tagId = -1;
    int32_t subField = 0;
    double value = 0.0;
  };
  std::vector<TagWrite> writes;
  CTagDatabase* writeTags = nullptr;

 private:
  // For other messages lParam may be a plain number, so it is read as a pointer only for the two
  // known ones, and then up to the terminating zero. All others, and a null lParam, give an empty
  // text.
  static std::u16string TextOf(uint32_t message, platform::LParam l) {
    // The messages whose lParam is a text.
    if ((message == 0x81F || message == 0x81A) && l != 0) return reinterpret_cast<const char16_t*>(l);
    return {};
  }
};

}  // namespace hmi::panel_view_testing
