// The framebuffer, the desktop and the snapshots. Showing it on the host is
// sdl_display.cpp's part.
#include "platform/window/screen.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/image_io.h"
#include "platform/module/unload.h"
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
  std::function<void()> lostHandler;
};

struct SnapshotState;
// The snapshot record once it is made. Its thread uses the screen and the paint gate: whichever of them a
// plug-in's copy releases first stops that thread before anything goes.
std::atomic<SnapshotState*> g_snapshots{nullptr};

void stopSnapshotThread() {
  if (g_snapshots.load() != nullptr) stopScreenSnapshots();
}

// The framebuffer goes with a plug-in's copy. The screen's record is made before the display's (see
// closeScreen), so the display and its thread, which shows the framebuffer, go first.
ScreenState& screenState() {
  static ScreenState* s = [] {
    auto* made = new ScreenState;
    releaseAtUnload(
        [](void* p) {
          stopSnapshotThread();
          auto* st = static_cast<ScreenState*>(p);
          if (st->surface) {
            setDisplaySurface(nullptr);
            cairo_surface_destroy(st->surface);
          }
          delete st;
        },
        made);
    return made;
  }();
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

// ---- Periodic snapshots

constexpr int kMinSnapshotPeriodMs = 20;
constexpr int kMaxSnapshotPeriodMs = 3600000;
constexpr int kMaxSnapshotKeep = 1000000;

struct ScreenCopy {
  std::vector<uint32_t> pixels;  // RGB24 as the framebuffer keeps it, rows without padding
  int width = 0;
  int height = 0;
};

struct SnapshotState {
  std::mutex mutex;  // taken before the screen's lock, never after it
  std::condition_variable changed;
  std::thread thread;
  bool stop = false;
  std::atomic<bool> due{false};  // a snapshot waits for the paints under way to end
  bool captured = false;         // the copy of the due snapshot is taken
  ScreenCopy copy;
  ScreenSnapshotOptions options;
  uint32_t nextNumber = 1;
  std::atomic<int> written{0};
  bool failureReported = false;
  bool skipReported = false;
};

SnapshotState& snapshotState() {
  static SnapshotState* s = [] {
    auto* made = new SnapshotState;
    g_snapshots.store(made);
    releaseAtUnload(
        [](void* p) {
          stopScreenSnapshots();
          g_snapshots.store(nullptr);
          delete static_cast<SnapshotState*>(p);
        },
        made);
    return made;
  }();
  return *s;
}

// Paints under way. Windows draw into the framebuffer without the screen's
// lock, so a copy of the screen is only taken while no paint runs; a paint
// that starts meanwhile waits for the copy to end.
struct PaintGate {
  std::mutex mutex;  // taken after the snapshots' lock, before the screen's
  std::condition_variable copied;
  int painting = 0;  // paints begun and not ended
  bool copying = false;
  std::vector<const void*> contexts;  // the contexts of those paints
};

PaintGate& paintGate() {
  static PaintGate* g = [] {
    auto* made = new PaintGate;
    releaseAtUnload(
        [](void* p) {
          stopSnapshotThread();
          delete static_cast<PaintGate*>(p);
        },
        made);
    return made;
  }();
  return *g;
}

// Copies the framebuffer under the screen's lock. `flush`: only on a thread that may draw on it.
void copyScreen(ScreenCopy& out, bool flush) {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  ensureLocked(st, 0, 0);
  if (flush) cairo_surface_flush(st.surface);
  const unsigned char* data = cairo_image_surface_get_data(st.surface);
  const int stride = cairo_image_surface_get_stride(st.surface);
  out.width = st.width;
  out.height = st.height;
  out.pixels.resize(static_cast<size_t>(st.width) * static_cast<size_t>(st.height));
  for (int y = 0; y < st.height; ++y) {
    std::memcpy(out.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(st.width),
                data + static_cast<ptrdiff_t>(y) * stride, static_cast<size_t>(st.width) * 4);
  }
}

// Copies the framebuffer if no paint is under way; false (and nothing
// copied) while one is.
bool copyIfNoPaint(ScreenCopy& out, bool flush) {
  PaintGate& g = paintGate();
  {
    std::lock_guard lock(g.mutex);
    if (g.painting > 0) return false;
    g.copying = true;
  }
  copyScreen(out, flush);
  std::lock_guard lock(g.mutex);
  g.copying = false;
  g.copied.notify_all();
  return true;
}

std::filesystem::path snapshotFile(const std::filesystem::path& folder, uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "screen-%06u.png", number);
  return folder / name;
}

// The number of a snapshot file name ("screen-NNNNNN.png"), 0 for any other name.
uint32_t snapshotNumber(const std::string& name) {
  if (name.size() < 15 || name.compare(0, 7, "screen-") != 0 || name.compare(name.size() - 4, 4, ".png") != 0)
    return 0;
  uint64_t n = 0;
  for (size_t i = 7; i + 4 < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 0xFFFFFFF) return 0;
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return static_cast<uint32_t>(n);
}

// Writes a snapshot file through `write` (given the temporary name) and renames it into place, so that
// a reader never sees it half-written. False with `error`.
bool putSnapshotInPlace(const std::filesystem::path& file,
                        const std::function<bool(const std::filesystem::path&)>& write, std::string* error) {
  std::filesystem::path part = file;
  part += ".part";
  std::error_code failed;
  if (!write(part)) {
    std::filesystem::remove(part, failed);
    return false;
  }
  std::filesystem::rename(part, file, failed);
  if (failed) {
    std::filesystem::remove(part, failed);
    *error = "snapshot " + file.string() + ": cannot be renamed into place";
    return false;
  }
  return true;
}

// Writes one snapshot as PNG: under a temporary name, then renamed. False with `error`.
bool writeSnapshot(const ScreenCopy& copy, const std::filesystem::path& file, std::string* error) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, copy.width, copy.height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    *error = "snapshot " + file.string() + ": no memory for the picture";
    return false;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < copy.height; ++y) {
    std::memcpy(data + static_cast<ptrdiff_t>(y) * stride,
                copy.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(copy.width),
                static_cast<size_t>(copy.width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  BitmapPtr image = snapshot(surface, nullptr);
  cairo_surface_destroy(surface);
  if (!image) {
    *error = "snapshot " + file.string() + ": the picture cannot be made";
    return false;
  }
  return putSnapshotInPlace(file, [&](const std::filesystem::path& part) { return savePng(*image, nullptr, part, error); },
                            error);
}

// Writes `bytes` as a snapshot file (as writeSnapshot does). False with `error`.
bool writeSnapshotBytes(const std::vector<char>& bytes, const std::filesystem::path& file, std::string* error) {
  return putSnapshotInPlace(
      file,
      [&](const std::filesystem::path& part) {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) *error = "snapshot " + part.string() + ": cannot be written";
        return static_cast<bool>(out);
      },
      error);
}

// The bytes of a file; empty when it cannot be read.
std::vector<char> readSnapshotBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && in.fail()) bytes.clear();
  return bytes;
}

void snapshotLoop() {
  SnapshotState& s = snapshotState();
  std::unique_lock lock(s.mutex);
  const std::chrono::milliseconds period(s.options.periodMs);
  auto next = std::chrono::steady_clock::now() + period;
  // The last picture written and its file: an unchanged screen (a start-up that has not painted yet, a
  // panel at rest) is written as the same bytes again rather than encoded again, which would take the
  // processor from the program for nothing.
  ScreenCopy last;
  std::vector<char> lastFile;
  while (!s.stop) {
    if (s.changed.wait_until(lock, next, [&] { return s.stop; })) break;
    // Due before the first try, so that a paint that ends meanwhile takes the copy.
    s.captured = false;
    s.due.store(true);
    ScreenCopy copy;
    bool have = copyIfNoPaint(copy, false);
    if (!have) {
      // A paint is under way: the end of the last one takes the copy. When
      // painting goes on until the next snapshot is due, this one is skipped.
      s.changed.wait_until(lock, next + period, [&] { return s.stop || s.captured; });
      if (s.captured) {
        copy = std::move(s.copy);
        have = true;
      }
    }
    s.due.store(false);
    if (s.stop) break;
    if (have) {
      const uint32_t number = s.nextNumber++;
      const ScreenSnapshotOptions options = s.options;
      lock.unlock();
      std::string error;
      const std::filesystem::path file = snapshotFile(options.folder, number);
      bool ok = false;
      if (!lastFile.empty() && copy.width == last.width && copy.height == last.height &&
          copy.pixels == last.pixels) {
        ok = writeSnapshotBytes(lastFile, file, &error);
      } else {
        lastFile.clear();
        ok = writeSnapshot(copy, file, &error);
        if (ok) {
          lastFile = readSnapshotBytes(file);
          last = std::move(copy);
        }
      }
      if (ok && options.keep > 0 && number > static_cast<uint32_t>(options.keep)) {
        std::error_code ignored;
        std::filesystem::remove(snapshotFile(options.folder, number - static_cast<uint32_t>(options.keep)),
                                ignored);
      }
      lock.lock();
      if (ok) {
        s.written.fetch_add(1);
      } else if (!s.failureReported) {
        s.failureReported = true;
        std::fprintf(stderr, "screen: %s (further failures are not reported)\n", error.c_str());
      }
    } else if (!s.skipReported) {
      s.skipReported = true;
      std::fprintf(stderr,
                   "screen: a snapshot was skipped: windows painted for its whole period of %d ms "
                   "(further skips are not reported)\n",
                   s.options.periodMs);
    }
    // A late snapshot does not make the next ones come in a burst.
    next += period;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) next = now + period;
  }
}

// Called as drawing on the screen ends: takes the copy of a due snapshot
// once no paint is under way.
void snapshotAfterPaint() {
  SnapshotState& s = snapshotState();
  if (!s.due.load()) return;
  std::lock_guard lock(s.mutex);
  if (!s.due.load() || s.captured) return;
  if (!copyIfNoPaint(s.copy, true)) return;
  s.captured = true;
  s.changed.notify_all();
}

// The integer setting `name` in low..high; `fallback` when absent. False with `error` for a bad value.
bool intSetting(const char* name, int low, int high, int fallback, int* out, std::string* error) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    *out = fallback;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  if (*end != '\0' || errno != 0 || n < low || n > high) {
    if (error)
      *error = std::string("setting ") + name + " = \"" + v + "\" is not a whole number in " + std::to_string(low) +
               ".." + std::to_string(high);
    return false;
  }
  *out = static_cast<int>(n);
  return true;
}

}  // namespace

void paintStarts() {
  PaintGate& g = paintGate();
  std::unique_lock lock(g.mutex);
  g.copied.wait(lock, [&] { return !g.copying; });
  ++g.painting;
}

void paintStartFailed() {
  {
    PaintGate& g = paintGate();
    std::lock_guard lock(g.mutex);
    --g.painting;
  }
  snapshotAfterPaint();
}

void paintContextOpened(const void* dc) {
  PaintGate& g = paintGate();
  std::lock_guard lock(g.mutex);
  g.contexts.push_back(dc);
}

void contextReleased(const void* dc) {
  PaintGate& g = paintGate();
  std::lock_guard lock(g.mutex);
  auto it = std::find(g.contexts.begin(), g.contexts.end(), dc);
  if (it == g.contexts.end()) return;
  g.contexts.erase(it);
  --g.painting;
}

Framebuffer framebuffer() {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  ensureLocked(st, 0, 0);
  return Framebuffer{st.surface, st.width, st.height};
}

void markScreenDirty(const Rect& r) {
  if (!r.isEmpty()) {
    screenState();  // made before the display's record (see closeScreen)
    sdlMarkDirty();
  }
  snapshotAfterPaint();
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

void screenConnectionLost() {
  std::function<void()> handler;
  {
    ScreenState& st = screenState();
    std::lock_guard lock(st.mutex);
    handler = st.lostHandler;
  }
  if (handler)
    handler();
  else
    screenCloseRequested();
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
  if (!sdlStart(fb.surface, fb.width, fb.height, options.title, &why)) {
    if (error) *error = why;
    return options.show != ScreenOptions::Show::kShown;
  }
  return true;
}

// The screen's record is made before the display's whenever the display is reached, so that a plug-in's
// copy stops the display before it frees the framebuffer that the display shows.
void closeScreen() {
  screenState();
  sdlStop();
}

bool screenShown() {
  screenState();
  return sdlRunning();
}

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

void setScreenLostHandler(std::function<void()> handler) {
  ScreenState& st = screenState();
  std::lock_guard lock(st.mutex);
  st.lostHandler = std::move(handler);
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

bool startScreenSnapshots(const ScreenSnapshotOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (options.folder.empty()) return fail("screen snapshots: no folder");
  if (options.periodMs < kMinSnapshotPeriodMs || options.periodMs > kMaxSnapshotPeriodMs)
    return fail("screen snapshots: the period " + std::to_string(options.periodMs) + " ms is outside " +
                std::to_string(kMinSnapshotPeriodMs) + ".." + std::to_string(kMaxSnapshotPeriodMs) + " ms");
  if (options.keep < 0 || options.keep > kMaxSnapshotKeep)
    return fail("screen snapshots: keeping " + std::to_string(options.keep) + " files is outside 0.." +
                std::to_string(kMaxSnapshotKeep));
  stopScreenSnapshots();
  std::error_code failed;
  std::filesystem::create_directories(options.folder, failed);
  if (failed || !std::filesystem::is_directory(options.folder, failed))
    return fail("screen snapshots: the folder " + options.folder.string() + " cannot be made");
  // Numbers go on after the snapshots already there.
  uint32_t highest = 0;
  for (std::filesystem::directory_iterator it(options.folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    highest = std::max(highest, snapshotNumber(it->path().filename().string()));
  }
  // The thread goes before the libraries under it are torn down (a plug-in's copy also stops it as the
  // plug-in is unloaded, before its state goes).
  static const platform::AtExit atExit([] { stopScreenSnapshots(); });
  SnapshotState& s = snapshotState();
  std::lock_guard lock(s.mutex);
  s.options = options;
  s.stop = false;
  s.captured = false;
  s.nextNumber = highest + 1;
  s.written.store(0);
  s.failureReported = false;
  s.skipReported = false;
  s.thread = std::thread(snapshotLoop);
  return true;
}

bool startScreenSnapshotsFromSettings(std::string* error) {
  const char* folder = std::getenv("QZ_SCREEN_SNAPSHOTS");
  if (!folder || !*folder) return true;
  ScreenSnapshotOptions options;
  options.folder = folder;
  if (!intSetting("QZ_SCREEN_SNAPSHOT_MS", kMinSnapshotPeriodMs, kMaxSnapshotPeriodMs, 1000, &options.periodMs,
                  error) ||
      !intSetting("QZ_SCREEN_SNAPSHOT_KEEP", 0, kMaxSnapshotKeep, 100, &options.keep, error)) {
    return false;
  }
  return startScreenSnapshots(options, error);
}

void stopScreenSnapshots() {
  SnapshotState& s = snapshotState();
  std::thread t;
  {
    std::lock_guard lock(s.mutex);
    if (!s.thread.joinable()) return;
    s.stop = true;
    s.changed.notify_all();
    t = std::move(s.thread);
  }
  t.join();
}

int screenSnapshotCount() { return snapshotState().written.load(); }

}  // namespace platform
