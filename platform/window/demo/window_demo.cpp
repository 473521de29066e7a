// A small program on the window system and the standard controls: a main
// window with a list box of plant values, a push button and a static text.
// Selecting a line shows it in the text; the button saves a snapshot.
//
//   platform_window_demo [--hidden] [--snapshot <base>] [--seconds <n>]
//
// --snapshot saves <base>.png and <base>.jpg once everything is painted (and
// ends the program unless --seconds is given); --seconds ends it after that
// many seconds; --hidden keeps the screen headless (as QZ_START_HIDDEN=1).
// The button saves to <base> too, or to demo-snapshot without --snapshot.
// --help prints the usage; a wrong command line ends it with the usage and exit code 2.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cli/program_usage.h"
#include "platform/controls/controls.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

using namespace platform;

namespace {

// Layout (in the main window's client area) and colours; run_demo_test.sh
// looks for them on the screen.
constexpr Rect kMainRect{40, 40, 560, 440};
constexpr Rect kListRect{20, 20, 280, 300};
constexpr Rect kButtonRect{300, 20, 480, 68};
constexpr Rect kLabelRect{300, 90, 500, 150};
constexpr ColorRef kMainColor = rgb(236, 233, 216);
constexpr int kLineHeight = 22;  // list rows, large enough for a finger
constexpr int kFirstSelected = 2;

constexpr int kListId = 1;
constexpr int kButtonId = 2;
constexpr int kLabelId = 3;

WindowId createChild(std::u16string_view cls, WindowId parent, const Rect& r, int id, std::u16string_view text,
                     uint32_t style) {
  CreateParams p;
  p.className = cls;
  p.title = text;
  p.style = kStyleChild | kStyleVisible | style;
  p.x = r.left;
  p.y = r.top;
  p.width = r.width();
  p.height = r.height();
  p.parent = parent;
  p.id = id;
  return createWindow(p);
}

// The list box tells its parent of new selections (kListBoxStyleNotify).
WindowId createList(WindowId parent, const std::vector<std::u16string>& lines) {
  WindowId list = createChild(kListBoxClass, parent, kListRect, kListId, u"",
                              kStyleBorder | kStyleVScroll | kListBoxStyleNotify);
  if (list == kNoWindow) return list;
  sendMessage(list, kListBoxMsgSetItemHeight, 0, kLineHeight);
  for (const auto& line : lines) {
    LResult at = sendMessage(list, kListBoxMsgAddString, 0, reinterpret_cast<LParam>(line.c_str()));
    if (at < 0) std::fprintf(stderr, "list: cannot add a line (%ld)\n", static_cast<long>(at));
  }
  return list;
}
WindowId createButton(WindowId parent, std::u16string_view text) {
  return createChild(kButtonClass, parent, kButtonRect, kButtonId, text, kButtonStylePushButton);
}
WindowId createLabel(WindowId parent, std::u16string_view text) {
  return createChild(kStaticClass, parent, kLabelRect, kLabelId, text, kStaticStyleLeft | kStaticStyleSunken);
}

// The list's selected line, empty when none is selected.
std::u16string selectedLine(WindowId list) {
  LResult index = sendMessage(list, kListBoxMsgGetCurSel);
  if (index < 0) return {};
  LResult length = sendMessage(list, kListBoxMsgGetTextLen, static_cast<WParam>(index));
  if (length < 0) return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  LResult got = sendMessage(list, kListBoxMsgGetText, static_cast<WParam>(index),
                            reinterpret_cast<LParam>(text.data()));
  text.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return text;
}

// Shows the list's selection in the text (and on stdout, for the tests).
void showSelection(WindowId main) {
  std::u16string line = selectedLine(childWithId(main, kListId));
  WindowId label = childWithId(main, kLabelId);
  setWindowText(label, line.empty() ? u"Nothing selected" : u"Selected: " + line);
  std::printf("label: %s\n", toUtf8(windowText(label)).c_str());
  std::fflush(stdout);
}

// --- The main window.
std::string gSnapshotBase;
bool gExitAfterSnapshot = false;
constexpr uintptr_t kSnapshotTimer = 1;
constexpr uintptr_t kEndTimer = 2;

bool saveSnapshot(const std::string& base) {
  std::string error;
  bool ok = saveScreenImage(base + ".png", ImageFormat::kPng, &error);
  if (ok) ok = saveScreenImage(base + ".jpg", ImageFormat::kJpeg, &error, nullptr, 90);
  if (ok)
    std::printf("snapshot: %s.png %s.jpg\n", base.c_str(), base.c_str());
  else
    std::fprintf(stderr, "snapshot failed: %s\n", error.c_str());
  std::fflush(stdout);
  return ok;
}

LResult mainProc(WindowId w, uint32_t m, WParam wp, LParam lp) {
  switch (m) {
    case kMsgCreate: {
      std::vector<std::u16string> lines;
      const char* names[] = {"Tank level",  "Inlet valve", "Pump P1",  "Pump P2",
                             "Outlet flow", "Temperature", "Pressure", "Alarm count"};
      const char* values[] = {"42 %", "OPEN", "RUNNING", "STOPPED", "12.5 m3/h", "21.4 C", "3.2 bar", "0"};
      for (int i = 0; i < 8; ++i) lines.push_back(fromUtf8(std::string(names[i]) + ": " + values[i]));
      WindowId list = createList(w, lines);
      WindowId button = createButton(w, u"Save snapshot");
      WindowId label = createLabel(w, u"");
      if (list == kNoWindow || button == kNoWindow || label == kNoWindow) {
        std::fprintf(stderr, "controls: %s\n", lastWindowError().c_str());
        return -1;
      }
      // Selecting from the program sends no notification: show it here.
      sendMessage(list, kListBoxMsgSetCurSel, kFirstSelected);
      showSelection(w);
      if (!gSnapshotBase.empty()) setTimer(w, kSnapshotTimer, 200);
      return 0;
    }
    case kMsgCommand: {
      const int id = commandId(wp);
      const int code = commandCode(wp);
      if (id == kListId && code == kListBoxNotifySelChange) {
        showSelection(w);
      } else if (id == kButtonId && code == kButtonNotifyClicked) {
        saveSnapshot(gSnapshotBase.empty() ? "demo-snapshot" : gSnapshotBase);
      }
      return 0;
    }
    case kMsgTimer:
      if (wp == kSnapshotTimer) {
        killTimer(w, kSnapshotTimer);
        bool ok = saveSnapshot(gSnapshotBase);
        if (!ok)
          postQuitMessage(2);
        else if (gExitAfterSnapshot)
          destroyWindow(w);
      } else if (wp == kEndTimer) {
        destroyWindow(w);
      }
      return 0;
    case kMsgDestroy:
      postQuitMessage(0);
      return 0;
  }
  return defWindowProc(w, m, wp, lp);
}

void registerClasses() {
  registerStandardControls();
  WindowClass c;
  c.name = u"DemoMain";
  c.proc = mainProc;
  c.background = Brush::createSolid(kMainColor);
  registerClass(c);
}

}  // namespace

constexpr ProgramUsage kUsage{"platform_window_demo",
    "usage: platform_window_demo [--hidden] [--snapshot <base>] [--seconds <n>]\n"
    "A window with a list box of plant values, a push button and a static text.\n"
    "  --hidden           keep the screen headless\n"
    "  --snapshot <base>  save <base>.png and <base>.jpg once painted (and end, unless --seconds)\n"
    "  --seconds <n>      end after n seconds\n"};

int main(int argc, char** argv) {
  if (asksForHelp(argc, argv)) return kUsage.help();
  bool hidden = false;
  int seconds = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--hidden") {
      hidden = true;
    } else if (a == "--snapshot" && i + 1 < argc) {
      gSnapshotBase = argv[++i];
    } else if (a == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      if (*end || n < 0 || n > 86400) {
        return kUsage.wrong(std::string("--seconds: \"") + argv[i] + "\" is not a number of seconds (0..86400)");
      }
      seconds = static_cast<int>(n);
    } else {
      return kUsage.unknown(a);
    }
  }
  gExitAfterSnapshot = !gSnapshotBase.empty() && seconds < 0;
  ScreenOptions options;
  options.show = hidden ? ScreenOptions::Show::kHidden : ScreenOptions::Show::kAuto;
  std::string error;
  if (!openScreen(options, &error)) {
    std::fprintf(stderr, "screen: %s\n", error.c_str());
    return 1;
  }
  if (!error.empty()) std::fprintf(stderr, "screen: %s; running headless\n", error.c_str());
  std::printf("screen: %s %dx%d\n", screenShown() ? "shown" : "headless", screenSize().cx, screenSize().cy);
  std::fflush(stdout);

  registerClasses();
  CreateParams p;
  p.className = u"DemoMain";
  p.title = u"Window demo";
  p.style = kStyleVisible | kStyleBorder | kStyleClipChildren;
  p.x = kMainRect.left;
  p.y = kMainRect.top;
  p.width = kMainRect.width();
  p.height = kMainRect.height();
  WindowId main = createWindow(p);
  if (main == kNoWindow) {
    std::fprintf(stderr, "main window: %s\n", lastWindowError().c_str());
    return 1;
  }
  if (seconds > 0) setTimer(main, kEndTimer, static_cast<uint32_t>(seconds) * 1000);
  int code = runMessageLoop();
  closeScreen();
  return code;
}
