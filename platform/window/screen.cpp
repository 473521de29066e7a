// The framebuffer, the desktop and the snapshots. Showing it on the host is
// sdl_display.cpp's part.
#include "platform/window/screen.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/window/sdl_display.h"
#include "platform/window/window_internal.h"

namespace platform {
namespace window_detail {

namespace {

constexpr int kMinSide = 16;
constexpr int kMaxSide = 8192;

struct ScreenState {
  std::mutex mutex;
  cairo_surface_t* surface = nullptr;
  int width = 0;
  int height = 0;
  ColorRef desktop = rgb(0x2F, 0x4F, 0x6F);
  std::function<void()> closeHandler;
};

ScreenState& screenState() {
  static ScreenState* s = new ScreenState;
  return *s;
}

// A side from the environment; bad values are reported and replaced.
int sideSetting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < kMinSide || n > kMaxSide) {
    std::fprintf(stderr, "screen: setting %s = \"%s\" is not a size in %d..%d pixels; using %d\n", name, v,
                 kMinSide, kMaxSide, fallback);
    return fallback;
  }
  return static_cast<int>(n);
}

void fillLocked(ScreenState& st, const Region& region, ColorRef color) {
  if (!st.surface) return;
  uint32_t pixel = 0xFF000000u | (static_cast<uint32_t>(redOf(color)) << 16) |
                   (static_cast<uint32_t>(greenOf(color)) << 8) | static_cast<uint32_t>(blueOf(color));
  cairo_surface_flush(st.surface);
  unsigned char* data = cairo_image_surface_get_data(st.surface);
  int stride = cairo_image_surface_get_stride(st.surface);
  Rect screen{0, 0, st.width, st.height};
  for (const Rect& raw : region.rects()) {
    Rect r = raw.intersect(screen);
    if (r.isEmpty()) continue;
    for (int y = r.top; y < r.bottom; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      std::fill(row + r.left, row + r.right, pixel);
    }
    cairo_surface_mark_dirty_rectangle(st.surface, r.left, r.top, r.width(), r.height());
  }
}

// Makes the framebuffer once; the caller holds the screen lock.
void ensureLocked(ScreenState& st, int width, int height) {
  if (st.surface) return;
  st.width = width > 0 ? width : sideSetting("QZ_SCREEN_WIDTH", 800);
  st.height = height > 0 ? height : sideSetting("QZ_SCREEN_HEIGHT", 600);
  st.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, st.width, st.height);
  fillLocked(st, Region(Rect{0, 0, st.width, st.height}), st.desktop);
  DisplayInfo info;
  info.width = st.width;
  info.height = st.height;
  setDisplayInfo(info);
  setDisplaySurface(st.surface);
}

bool startHidden() {
  const char* v = std::getenv("QZ_START_HIDDEN");
  return v && *v && std::strcmp(v, "0") != 0;
}

bool displayPresent() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

Framebuffer framebuffer() {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  ensureLocked(st, 0, 0);
  return Framebuffer{st.surface, st.width, st.height};
}

void markScreenDirty(const Rect& r) {
  if (!r.isEmpty()) sdlMarkDirty();
}

void paintDesktop(const Region& region) {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  ensureLocked(st, 0, 0);
  fillLocked(st, region, st.desktop);
  sdlMarkDirty();
}

void screenCloseRequested() {
  std::function<void()> handler;
  {
    ScreenState& st = screenState();
    std::lock_guard lock(st.mutex);
    handler = st.closeHandler;
  }
  if (handler) {
    handler();
    return;
  }
  for (WindowId w : topLevelWindows()) {
    if (isWindowVisible(w)) postMessage(w, kMsgClose);
  }
}

}  // namespace window_detail

using namespace window_detail;

bool openScreen(const ScreenOptions& options, std::string* error) {
  ScreenState& st = screenState();
  {
    std::lock_guard lock(st.mutex);
    if (!st.surface) {
      for (int side : {options.width, options.height}) {
        if (side != 0 && (side < kMinSide || side > kMaxSide)) {
          if (error)
            *error = "screen size " + std::to_string(side) + " is outside " + std::to_string(kMinSide) +
                     ".." + std::to_string(kMaxSide) + " pixels";
          return false;
        }
      }
      ensureLocked(st, options.width, options.height);
    }
  }
  bool show = false;
  switch (options.show) {
    case ScreenOptions::Show::kAuto:
      show = displayPresent() && !startHidden();
      break;
    case ScreenOptions::Show::kHidden:
      show = false;
      break;
    case ScreenOptions::Show::kShown:
      show = true;
      break;
  }
  if (!show) {
    sdlStop();
    return true;
  }
  Framebuffer fb = framebuffer();
  std::string why;
  if (!sdlStart(fb.surface, fb.width, fb.height, &why)) {
    if (error) *error = why;
    return options.show != ScreenOptions::Show::kShown;
  }
  return true;
}

void closeScreen() { sdlStop(); }

bool screenShown() { return sdlRunning(); }

Size screenSize() {
  Framebuffer fb = framebuffer();
  return Size{fb.width, fb.height};
}

cairo_surface_t* screenSurface() { return framebuffer().surface; }

ColorRef screenPixel(int x, int y) {
  Framebuffer fb = framebuffer();
  if (x < 0 || y < 0 || x >= fb.width || y >= fb.height) return kInvalidColor;
  cairo_surface_flush(fb.surface);
  const unsigned char* data = cairo_image_surface_get_data(fb.surface);
  int stride = cairo_image_surface_get_stride(fb.surface);
  uint32_t v = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride)[x];
  return rgb(static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
             static_cast<int>(v & 0xFF));
}

void setDesktopColor(ColorRef color) {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  st.desktop = color & 0x00FFFFFFu;
}

ColorRef desktopColor() {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  return st.desktop;
}

void setScreenCloseHandler(std::function<void()> handler) {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  st.closeHandler = std::move(handler);
}

bool saveScreenImage(const std::filesystem::path& file, ImageFormat format, std::string* error,
                     const Rect* area, int jpegQuality) {
  Framebuffer fb = framebuffer();
  Rect screen{0, 0, fb.width, fb.height};
  Rect r = area ? area->normalized().intersect(screen) : screen;
  if (r.isEmpty()) {
    if (error) *error = "snapshot of " + file.string() + ": the area lies outside the screen";
    return false;
  }
  BitmapPtr image = snapshot(fb.surface, &r);
  if (!image) {
    if (error) *error = "snapshot of " + file.string() + ": the screen cannot be read";
    return false;
  }
  if (format == ImageFormat::kPng) return savePng(*image, nullptr, file, error);
  return saveJpeg(*image, nullptr, file, jpegQuality, error);
}

bool saveWindowImage(WindowId window, const std::filesystem::path& file, ImageFormat format,
                     std::string* error, int jpegQuality) {
  if (!isWindow(window) || isRemoteWindow(window)) {
    if (error)
      *error = "snapshot of " + file.string() + ": window " + std::to_string(static_cast<uint32_t>(window)) +
               " is not a window of this process";
    return false;
  }
  Rect r = windowRect(window);
  return saveScreenImage(file, format, error, &r, jpegQuality);
}

}  // namespace platform
