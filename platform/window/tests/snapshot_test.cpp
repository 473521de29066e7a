// Periodic snapshots of the screen: numbered PNG files that follow what the windows paint.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/gdi/image_io.h"
#include "platform/testing/test_support.h"
#include "platform/window/screen.h"
#include "platform/window/tests/window_test_util.h"
#include "platform/window/window.h"

namespace screen_snapshot_test {

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The snapshot files of a folder by name (sorted), and whether a half-written one was there.
std::vector<std::string> SnapshotNames(const fs::path& folder, bool* partSeen = nullptr) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) {
      if (partSeen != nullptr) *partSeen = true;
      continue;
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The colour of a pixel of the newest snapshot, kInvalidColor when there is none; `picture` keeps that
// snapshot (its file may go soon after).
ColorRef NewestPixel(const fs::path& folder, int x, int y, std::string* newest, BitmapPtr* picture = nullptr) {
  const std::vector<std::string> names = SnapshotNames(folder);
  if (names.empty()) return kInvalidColor;
  *newest = names.back();
  BitmapPtr image = loadPng(folder / names.back());
  const ColorRef color = image ? image->pixel(x, y) : kInvalidColor;
  if (picture != nullptr) *picture = std::move(image);
  return color;
}

// Destroys a test's window as the test ends, however it ends (before its handler goes).
struct WindowGuard {
  explicit WindowGuard(WindowId w) : window(w) {}
  WindowGuard(const WindowGuard&) = delete;
  WindowGuard& operator=(const WindowGuard&) = delete;
  ~WindowGuard() { destroyWindow(window); }
  WindowId window;
};

// Polls (handling this thread's messages, so that windows paint) until `condition` holds or 10 s passed.
bool PumpUntil(const std::function<bool()>& condition) {
  return qztest::waitUntil(
      [&] {
        wintest::drain();
        return condition();
      },
      10s);
}

// A window that fills itself with `color` (read at each paint); destroyed as the test ends.
struct FilledWindow {
  FilledWindow(ColorRef first, const Rect& rect) : color(first) {
    paint = [this](WindowId w, uint32_t m, WParam wp, LParam lp) -> LResult {
      if (m != kMsgPaint) return defWindowProc(w, m, wp, lp);
      PaintScope p(w);
      if (p.dc()) p.dc()->fillRect(clientRect(w), *Brush::createSolid(color.load()));
      return 0;
    };
    window = wintest::makeWindow(&paint, kStyleVisible, kNoWindow, rect);
    wintest::drain();
  }
  FilledWindow(const FilledWindow&) = delete;
  FilledWindow& operator=(const FilledWindow&) = delete;
  ~FilledWindow() { destroyWindow(window); }
  std::atomic<ColorRef> color;
  wintest::Handler paint;
  WindowId window = kNoWindow;
};

class ScreenSnapshots : public ::testing::Test {
 protected:
  void TearDown() override { stopScreenSnapshots(); }
  // Starts the snapshots into folder_.
  bool Start(int periodMs, int keep, std::string* error) {
    ScreenSnapshotOptions options;
    options.folder = folder_;
    options.periodMs = periodMs;
    options.keep = keep;
    return startScreenSnapshots(options, error);
  }
  qztest::TempPanel panel_;
  fs::path folder_ = panel_.root() / "shots";
};

TEST_F(ScreenSnapshots, FollowThePaintingAreNumberedCompleteAndFew) {
  FilledWindow filled(rgb(200, 0, 0), Rect{100, 100, 200, 160});
  ASSERT_NE(filled.window, kNoWindow);
  std::atomic<ColorRef>& color = filled.color;
  const WindowId window = filled.window;

  std::string error;
  ASSERT_TRUE(Start(40, 3, &error)) << error;
  std::string first;
  BitmapPtr whole;
  ASSERT_TRUE(PumpUntil([&] { return NewestPixel(folder_, 150, 130, &first, &whole) == rgb(200, 0, 0); }))
      << "no snapshot shows the window";
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width(), screenSize().cx);
  EXPECT_EQ(whole->height(), screenSize().cy);
  EXPECT_EQ(whole->pixel(5, 5), desktopColor());

  // A new colour reaches a later snapshot.
  color = rgb(0, 0, 200);
  invalidateRect(window, nullptr, true);
  std::string later;
  ASSERT_TRUE(PumpUntil([&] { return NewestPixel(folder_, 150, 130, &later) == rgb(0, 0, 200); }))
      << "no snapshot shows the repainted window";
  EXPECT_GT(later, first);

  // Only the newest three stay, numbered one after the other; none is left half-written.
  ASSERT_TRUE(PumpUntil([&] { return screenSnapshotCount() >= 6; }));
  stopScreenSnapshots();
  const int count = screenSnapshotCount();
  bool partSeen = false;
  const std::vector<std::string> names = SnapshotNames(folder_, &partSeen);
  EXPECT_FALSE(partSeen);
  ASSERT_EQ(names.size(), 3u);
  char expected[32];
  for (size_t i = 0; i < names.size(); ++i) {
    std::snprintf(expected, sizeof expected, "screen-%06d.png", count - 2 + static_cast<int>(i));
    EXPECT_EQ(names[i], expected);
  }
  // Stopped: nothing more is written within a few periods.
  std::this_thread::sleep_for(150ms);
  wintest::drain();
  EXPECT_EQ(screenSnapshotCount(), count);
  EXPECT_EQ(SnapshotNames(folder_).size(), 3u);
}

// A screen that does not change gives the same file in every period (written again, not encoded again),
// and the first change gives a new picture.
TEST_F(ScreenSnapshots, AnUnchangedScreenGivesTheSameFileEachPeriod) {
  FilledWindow filled(rgb(0, 160, 0), Rect{40, 40, 120, 100});
  ASSERT_NE(filled.window, kNoWindow);
  std::atomic<ColorRef>& color = filled.color;
  const WindowId window = filled.window;

  std::string error;
  ASSERT_TRUE(Start(20, 0, &error)) << error;
  std::string newest;
  ASSERT_TRUE(PumpUntil([&] { return NewestPixel(folder_, 80, 70, &newest) == rgb(0, 160, 0); }));
  // Three more files on disk after the first green one: each was taken after it, so all show green (the
  // count of taken snapshots would also count one still being taken, which may see the next colour).
  const size_t seen = SnapshotNames(folder_).size();
  ASSERT_TRUE(PumpUntil([&] { return SnapshotNames(folder_).size() >= seen + 3; }));
  color = rgb(160, 0, 160);
  invalidateRect(window, nullptr, true);
  ASSERT_TRUE(PumpUntil([&] { return NewestPixel(folder_, 80, 70, &newest) == rgb(160, 0, 160); }));
  stopScreenSnapshots();

  // The files in order: each either the same bytes as the one before or a new picture, and every
  // file decodes to what the screen showed.
  const std::vector<std::string> names = SnapshotNames(folder_);
  ASSERT_GE(names.size(), 5u);
  size_t same = 0, green = 0, purple = 0;
  std::string before;
  for (const std::string& name : names) {
    const std::string bytes = qztest::readFile(folder_ / name);
    const BitmapPtr image = loadPng(folder_ / name);
    ASSERT_TRUE(image) << name;
    const ColorRef pixel = image->pixel(80, 70);
    green += pixel == rgb(0, 160, 0);
    purple += pixel == rgb(160, 0, 160);
    if (bytes == before) ++same;
    before = bytes;
  }
  EXPECT_GE(green, 3u);
  EXPECT_GE(purple, 1u);
  // At least the periods while the green window stood still repeated their file.
  EXPECT_GE(same, 2u);
  EXPECT_EQ(qztest::readFile(folder_ / names.back()).empty(), false);
}

TEST_F(ScreenSnapshots, NeverShowAPaintHalfDone) {
  // Each slow paint fills the left half, pauses for longer than several periods, then fills the right half
  // in the same colour: a snapshot taken inside the pause would show the halves in different colours. The
  // slow paint runs on this thread, or on another one while this thread paints a small window over and over
  // (paints that end while the slow one is still under way).
  const ColorRef colors[] = {rgb(200, 0, 0), rgb(0, 150, 0), rgb(0, 0, 220), rgb(220, 220, 0)};
  std::atomic<int> round{0};
  std::atomic<int> slowPaints{0};
  wintest::Handler slow = [&](WindowId w, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m != kMsgPaint) return defWindowProc(w, m, wp, lp);
    {
      PaintScope p(w);
      if (p.dc()) {
        auto brush = Brush::createSolid(colors[round.load()]);
        p.dc()->fillRect(Rect{0, 0, 50, 60}, *brush);
        std::this_thread::sleep_for(250ms);
        p.dc()->fillRect(Rect{50, 0, 100, 60}, *brush);
      }
    }
    ++slowPaints;
    return 0;
  };
  wintest::Handler quick = [&](WindowId w, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m != kMsgPaint) return defWindowProc(w, m, wp, lp);
    PaintScope p(w);
    if (p.dc()) p.dc()->fillRect(clientRect(w), *Brush::createSolid(rgb(90, 90, 90)));
    return 0;
  };
  for (const bool otherThread : {false, true}) {
    SCOPED_TRACE(otherThread ? "slow paint on another thread" : "slow paint on this thread");
    const fs::path folder = folder_ / (otherThread ? "other" : "same");
    round = 0;
    slowPaints = 0;
    WindowId window = kNoWindow;
    std::unique_ptr<WindowGuard> guard;
    std::unique_ptr<wintest::GuiThread> gui;
    const Rect place{100, 100, 200, 160};
    if (otherThread) {
      gui = std::make_unique<wintest::GuiThread>(
          [&] { window = wintest::makeWindow(&slow, kStyleVisible, kNoWindow, place); });
    } else {
      window = wintest::makeWindow(&slow, kStyleVisible, kNoWindow, place);
      guard.reset(new WindowGuard{window});
    }
    ASSERT_NE(window, kNoWindow);
    const WindowId small = wintest::makeWindow(&quick, kStyleVisible, kNoWindow, Rect{300, 300, 340, 340});
    ASSERT_NE(small, kNoWindow);
    const WindowGuard smallGuard{small};
    ASSERT_TRUE(PumpUntil([&] { return slowPaints.load() >= 1; }));

    ScreenSnapshotOptions options;
    options.folder = folder;
    options.periodMs = 30;
    options.keep = 0;
    std::string error;
    ASSERT_TRUE(startScreenSnapshots(options, &error)) << error;
    for (int r = 1; r < 4; ++r) {
      round = r;
      invalidateRect(window, nullptr, false);
      ASSERT_TRUE(PumpUntil([&] {
        invalidateRect(small, nullptr, false);
        wintest::drain();
        std::this_thread::sleep_for(3ms);
        return slowPaints.load() > r;
      }));
      // A pause without painting: a snapshot shows the paint.
      std::string newest;
      ASSERT_TRUE(PumpUntil([&] { return NewestPixel(folder, 180, 130, &newest) == colors[r]; }))
          << "no snapshot shows paint " << r;
    }
    stopScreenSnapshots();

    const std::vector<std::string> names = SnapshotNames(folder);
    EXPECT_GE(names.size(), 3u);
    const auto at = [&](ColorRef c) { return std::find(std::begin(colors), std::end(colors), c) - colors; };
    std::vector<ColorRef> seen;
    std::string shown;  // each snapshot's paint by number (4: another colour), for the messages below
    for (const std::string& name : names) {
      BitmapPtr image = loadPng(folder / name);
      ASSERT_TRUE(image) << name;
      const ColorRef left = image->pixel(120, 130), right = image->pixel(180, 130);
      EXPECT_EQ(left, right) << name << " shows a paint half done";
      EXPECT_NE(at(left), std::end(colors) - colors) << name << " shows colour " << left;
      if (seen.empty() || seen.back() != left) seen.push_back(left);
      shown += " " + name.substr(7, 6) + ":" + std::to_string(at(left)) + "/" + std::to_string(at(right));
    }
    // The snapshots follow the paints in their order (each colour shows after its paint ended).
    EXPECT_GE(seen.size(), 3u) << "snapshots:" << shown;
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(at(seen[i - 1]), at(seen[i])) << "snapshots:" << shown;
  }
}

// A paint whose context is dropped without endPaint (a handler that gave up half-way) still ends: the
// snapshots after it go on and show the next paint.
TEST_F(ScreenSnapshots, APaintContextDroppedWithoutEndPaintEndsItsPaint) {
  std::atomic<ColorRef> color{rgb(0, 160, 0)};
  std::atomic<bool> drop{false};
  wintest::Handler paint = [&](WindowId w, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m != kMsgPaint) return defWindowProc(w, m, wp, lp);
    std::unique_ptr<DeviceContext> dc = beginPaint(w, nullptr);
    if (dc) dc->fillRect(clientRect(w), *Brush::createSolid(color.load()));
    if (drop.exchange(false)) return 0;  // the context goes without endPaint
    endPaint(w, std::move(dc));
    return 0;
  };
  const WindowId window = wintest::makeWindow(&paint, kStyleVisible, kNoWindow, Rect{100, 100, 200, 160});
  ASSERT_NE(window, kNoWindow);
  const WindowGuard guard{window};
  drop = true;
  wintest::drain();

  ScreenSnapshotOptions options;
  options.folder = folder_;
  options.periodMs = 40;
  std::string error;
  ASSERT_TRUE(startScreenSnapshots(options, &error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return screenSnapshotCount() >= 2; })) << "snapshots stopped after the dropped paint";
  color = rgb(0, 0, 160);
  invalidateRect(window, nullptr, true);
  std::string newest;
  ASSERT_TRUE(PumpUntil([&] { return NewestPixel(folder_, 150, 130, &newest) == rgb(0, 0, 160); }))
      << "no snapshot shows the paint after the dropped one";
}

TEST_F(ScreenSnapshots, NumbersGoOnAfterTheSnapshotsAlreadyThere) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "screen-000041.png") << "old";
  std::ofstream(folder_ / "screen-notes.png") << "not a snapshot";
  ScreenSnapshotOptions options;
  options.folder = folder_;
  options.periodMs = 20;
  options.keep = 0;
  std::string error;
  ASSERT_TRUE(startScreenSnapshots(options, &error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return screenSnapshotCount() >= 1; }));
  stopScreenSnapshots();
  EXPECT_TRUE(fs::exists(folder_ / "screen-000042.png"));
  EXPECT_TRUE(fs::exists(folder_ / "screen-000041.png"));  // keep 0: every file stays
}

TEST_F(ScreenSnapshots, BadOptionsAndSettingsAreRefusedByName) {
  struct Case {
    int periodMs;
    int keep;
    bool folder;
    const char* part;  // a part of the error
  };
  const Case cases[] = {
      {19, 1, true, "19 ms"}, {3600001, 1, true, "3600001 ms"}, {100, -1, true, "-1"},
      {100, 1000001, true, "1000001"}, {100, 1, false, "no folder"},
  };
  for (const Case& c : cases) {
    ScreenSnapshotOptions options;
    if (c.folder) options.folder = folder_;
    options.periodMs = c.periodMs;
    options.keep = c.keep;
    std::string error;
    EXPECT_FALSE(startScreenSnapshots(options, &error)) << c.part;
    EXPECT_NE(error.find(c.part), std::string::npos) << error;
  }
  // A folder that is a file.
  std::ofstream(panel_.root() / "file") << "x";
  ScreenSnapshotOptions options;
  options.folder = panel_.root() / "file";
  std::string error;
  EXPECT_FALSE(startScreenSnapshots(options, &error));
  EXPECT_NE(error.find("file"), std::string::npos) << error;

  // Settings: none asks for nothing; bad numbers are named.
  unsetenv("QZ_SCREEN_SNAPSHOTS");
  EXPECT_TRUE(startScreenSnapshotsFromSettings(&error));
  setenv("QZ_SCREEN_SNAPSHOTS", folder_.c_str(), 1);
  for (const char* bad : {"abc", "10", "50x", "99999999999"}) {
    setenv("QZ_SCREEN_SNAPSHOT_MS", bad, 1);
    error.clear();
    EXPECT_FALSE(startScreenSnapshotsFromSettings(&error)) << bad;
    EXPECT_NE(error.find("QZ_SCREEN_SNAPSHOT_MS"), std::string::npos) << error;
  }
  setenv("QZ_SCREEN_SNAPSHOT_MS", "30", 1);
  setenv("QZ_SCREEN_SNAPSHOT_KEEP", "-2", 1);
  EXPECT_FALSE(startScreenSnapshotsFromSettings(&error));
  EXPECT_NE(error.find("QZ_SCREEN_SNAPSHOT_KEEP"), std::string::npos) << error;
  setenv("QZ_SCREEN_SNAPSHOT_KEEP", "2", 1);
  EXPECT_TRUE(startScreenSnapshotsFromSettings(&error)) << error;
  EXPECT_TRUE(PumpUntil([&] { return screenSnapshotCount() >= 1; }));
  stopScreenSnapshots();
  EXPECT_FALSE(SnapshotNames(folder_).empty());
  unsetenv("QZ_SCREEN_SNAPSHOTS");
  unsetenv("QZ_SCREEN_SNAPSHOT_MS");
  unsetenv("QZ_SCREEN_SNAPSHOT_KEEP");
}

}  // namespace screen_snapshot_test
