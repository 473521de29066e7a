// The panel's screen: one framebuffer (a cairo image surface) that the
// windows paint into, with the desktop colour where no window is. When a
// display is present (DISPLAY or WAYLAND_DISPLAY) and the program was not
// started hidden, the framebuffer is shown in a window of the host through
// SDL, and the host's pointer, touch and key events become the panel's
// input. Otherwise the screen is headless and only the framebuffer exists.
//
// Settings (environment): QZ_SCREEN_WIDTH, QZ_SCREEN_HEIGHT (default
// 800 x 600), QZ_START_HIDDEN=1 (never show); for a program that enables
// them (startScreenSnapshotsFromSettings): QZ_SCREEN_SNAPSHOTS (folder of
// periodic snapshots), QZ_SCREEN_SNAPSHOT_MS (their period, default 1000),
// QZ_SCREEN_SNAPSHOT_KEEP (how many stay, default 100; 0 all).
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/gdi/gdi_types.h"
#include "platform/window/window.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform {

struct ScreenOptions {
  int width = 0;   // 0: QZ_SCREEN_WIDTH, else 800
  int height = 0;  // 0: QZ_SCREEN_HEIGHT, else 600
  enum class Show { kAuto, kHidden, kShown } show = Show::kAuto;
  std::string title = {};  // of the host window; empty: "Panel"
};

// Makes the framebuffer (once; later calls only start or stop showing it)
// and shows it when asked and possible. False with `error` when showing was
// asked for (kShown) but failed, or the size is out of range (16..8192).
// Windows that exist before the first call get a headless 800 x 600 (or the
// settings') screen.
bool openScreen(const ScreenOptions& options = {}, std::string* error = nullptr);
// Stops showing the screen (the framebuffer stays).
void closeScreen();
// True while the framebuffer is shown in a host window.
bool screenShown();
Size screenSize();
// The framebuffer (RGB24). The window system owns it.
cairo_surface_t* screenSurface();
// The framebuffer pixel, kInvalidColor outside.
ColorRef screenPixel(int x, int y);

void setDesktopColor(ColorRef color);
ColorRef desktopColor();

// Called on the screen's own thread when the user closes the host window.
// The default posts kMsgClose to every visible top-level window.
void setScreenCloseHandler(std::function<void()> handler);
// Called on the screen's own thread when the connection to the display is
// lost (the X server went away); a line on standard error says so. The
// screen is headless from then on and cannot be shown again (the X
// library no longer ends the process from that thread). The default does
// what the close handler does.
void setScreenLostHandler(std::function<void()> handler);

enum class ImageFormat { kPng, kJpeg };
// Saves the screen, or a screen rectangle, as PNG or JPEG (quality 1..100).
bool saveScreenImage(const std::filesystem::path& file, ImageFormat format, std::string* error,
                     const Rect* area = nullptr, int jpegQuality = 90);
// Saves what the screen shows of a window (its window rectangle).
bool saveWindowImage(WindowId window, const std::filesystem::path& file, ImageFormat format,
                     std::string* error, int jpegQuality = 90);

// Periodic snapshots of the whole screen: numbered PNG files
// "screen-000001.png", "screen-000002.png", ... in a folder, one per period.
// Each file appears complete (written under another name, then renamed).
// A snapshot never shows a paint half done: the screen is copied only while
// no window is inside a paint (between beginPaint() and endPaint()), at
// once when none is, else as the last paint under way ends; paints that
// start while it is copied wait for the copy. When windows paint for a
// whole period without a pause, that period's snapshot is skipped (the
// files stay numbered one after the other). Only the newest `keep` files
// stay (0: all). Failures to write, and skips, are reported once on
// standard error.
struct ScreenSnapshotOptions {
  std::filesystem::path folder;
  int periodMs = 1000;  // 20..3600000
  int keep = 100;       // 0..1000000
};
// Starts the snapshots (made when missing: the folder). False with `error`
// for bad options or a folder that cannot be made; snapshots already
// running are stopped first.
bool startScreenSnapshots(const ScreenSnapshotOptions& options, std::string* error = nullptr);
// Starts them from QZ_SCREEN_SNAPSHOTS, QZ_SCREEN_SNAPSHOT_MS and
// QZ_SCREEN_SNAPSHOT_KEEP. Without QZ_SCREEN_SNAPSHOTS (or empty) nothing
// starts and the result is true; a bad value is an error naming the setting.
bool startScreenSnapshotsFromSettings(std::string* error = nullptr);
// Stops them (the snapshot being written is finished first).
void stopScreenSnapshots();
// Snapshots written since the last start.
int screenSnapshotCount();

}  // namespace platform
