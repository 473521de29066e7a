// Periodic snapshots of the screen: numbered PNG files that follow what the windows paint.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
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

// The colour of a pixel of the newest snapshot, kInvalidColor when there is none.
ColorRef NewestPixel(const fs::path& folder, int x, int y, std::string* newest) {
  const std::vector<std::string> names = SnapshotNames(folder);
  if (names.empty()) return kInvalidColor;
  *newest = names.back();
  BitmapPtr image = loadPng(folder / names.back());
  return image ? image->pixel(x, y) : kInvalidColor;
}

// Polls (handling this thread's messages, so that windows paint) until `condition` holds or 10 s passed.
bool PumpUntil(const std::function<bool()>& condition) {
  return qztest::waitUntil(
      [&] {
        wintest::drain();
        return condition();
      },
      10s);
}

class ScreenSnapshots : public ::testing::Test {
 protected:
  void TearDown() override { stopScreenSnapshots(); }
  qztest::TempPanel panel_;
  fs::path folder_ = panel_.root() / "shots";
};

TEST_F(ScreenSnapshots, FollowThePaintingAreNumberedCompleteAndFew) {
  std::atomic<ColorRef> color{rgb(200, 0, 0)};
  wintest::Handler paint = [&](WindowId w, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m != kMsgPaint) return defWindowProc(w, m, wp, lp);
    PaintScope p(w);
    if (p.dc()) p.dc()->fillRect(clientRect(w), *Brush::createSolid(color.load()));
    return 0;
  };
  const WindowId window = wintest::makeWindow(&paint, kStyleVisible, kNoWindow, Rect{100, 100, 200, 160});
  ASSERT_NE(window, kNoWindow);
  wintest::drain();

  ScreenSnapshotOptions options;
  options.folder = folder_;
  options.periodMs = 40;
  options.keep = 3;
  std::string error;
  ASSERT_TRUE(startScreenSnapshots(options, &error)) << error;
  std::string first;
  ASSERT_TRUE(PumpUntil([&] { return NewestPixel(folder_, 150, 130, &first) == rgb(200, 0, 0); }))
      << "no snapshot shows the window";
  BitmapPtr whole = loadPng(folder_ / first);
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
  destroyWindow(window);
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
