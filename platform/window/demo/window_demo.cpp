// A small program on the window system: a main window with a list of text
// lines, a push button and a text, all painted through device contexts.
//
//   platform_window_demo [--hidden] [--snapshot <base>] [--seconds <n>]
//
// --snapshot saves <base>.png and <base>.jpg once everything is painted (and
// ends the program unless --seconds is given); --seconds ends it after that
// many seconds; --hidden keeps the screen headless (as QZ_START_HIDDEN=1).
//
// The list, button and text are simple window classes of this file. When
// the standard controls exist, createList(), createButton() and
// createLabel() are the only places to change: they make the children and
// fill them through messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/device_context.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

using namespace platform;

namespace {

// Layout and colours (the tests look for these).
constexpr Rect kMainRect{40, 40, 560, 440};
constexpr Rect kListRect{20, 20, 280, 300};
constexpr Rect kButtonRect{300, 20, 480, 68};
constexpr Rect kLabelRect{300, 90, 500, 150};
constexpr ColorRef kMainColor = rgb(236, 233, 216);
constexpr ColorRef kListColor = rgb(255, 255, 255);
constexpr ColorRef kSelectColor = rgb(0, 84, 166);
constexpr ColorRef kButtonColor = rgb(200, 208, 212);
constexpr ColorRef kTextColor = rgb(0, 0, 0);

constexpr int kListId = 1;
constexpr int kButtonId = 2;
constexpr int kLabelId = 3;
constexpr uint32_t kListAddLine = kMsgUser + 1;    // lParam: const char16_t*
constexpr uint32_t kListSelect = kMsgUser + 2;     // wParam: index
constexpr uint32_t kListSelection = kMsgUser + 3;  // answers the index, -1 for none
constexpr uint32_t kListLineText = kMsgUser + 4;   // wParam: index; lParam: std::u16string*
constexpr uint16_t kNotifySelectionChanged = 1;
constexpr uint16_t kNotifyClicked = 0;
constexpr int kLineHeight = 22;

FontPtr uiFont(bool bold = false) {
  LogFont lf;
  lf.height = -14;
  lf.weight = bold ? 700 : 400;
  lf.setFaceName(u"Tahoma");
  return Font::create(lf);
}

void notifyParent(WindowId w, uint16_t code) {
  int id = static_cast<int>(windowLong(w, kWindowLongId));
  sendMessage(parentOf(w), kMsgCommand, static_cast<WParam>(id | (code << 16)), toLParam(w));
}

// --- The list: lines of text, one selected.
struct ListData {
  std::vector<std::u16string> lines;
  int selected = -1;
};

LResult listProc(WindowId w, uint32_t m, WParam wp, LParam lp) {
  auto* data = reinterpret_cast<ListData*>(windowLong(w, kWindowLongUserData));
  switch (m) {
    case kMsgCreate:
      setWindowLong(w, kWindowLongUserData, reinterpret_cast<intptr_t>(new ListData));
      return 0;
    case kMsgNcDestroy:
      delete data;
      return 0;
    case kListAddLine:
      data->lines.emplace_back(reinterpret_cast<const char16_t*>(lp));
      invalidateRect(w, nullptr, true);
      return static_cast<LResult>(data->lines.size() - 1);
    case kListSelect:
      data->selected =
          static_cast<int>(wp) < static_cast<int>(data->lines.size()) ? static_cast<int>(wp) : -1;
      invalidateRect(w, nullptr, true);
      return data->selected;
    case kListSelection:
      return data->selected;
    case kListLineText:
      if (wp >= data->lines.size()) return 0;
      *reinterpret_cast<std::u16string*>(lp) = data->lines[wp];
      return 1;
    case kMsgLButtonDown: {
      int line = highWordSigned(lp) / kLineHeight;
      if (line >= 0 && line < static_cast<int>(data->lines.size()) && line != data->selected) {
        sendMessage(w, kListSelect, static_cast<WParam>(line));
        notifyParent(w, kNotifySelectionChanged);
      }
      return 0;
    }
    case kMsgPaint: {
      PaintScope paint(w);
      DeviceContext* dc = paint.dc();
      if (!dc) return 0;
      dc->selectFont(uiFont());
      dc->setBkMode(BkMode::Transparent);
      Rect client = clientRect(w);
      for (size_t i = 0; i < data->lines.size(); ++i) {
        Rect row{0, static_cast<int>(i) * kLineHeight, client.right, static_cast<int>(i + 1) * kLineHeight};
        bool sel = static_cast<int>(i) == data->selected;
        if (sel) dc->fillRect(row, *Brush::createSolid(kSelectColor));
        dc->setTextColor(sel ? rgb(255, 255, 255) : kTextColor);
        Rect text = row;
        text.left += 6;
        dc->drawText(data->lines[i], text, kTextLeft | kTextVCenter | kTextSingleLine);
      }
      return 0;
    }
  }
  return defWindowProc(w, m, wp, lp);
}

// --- The button: a raised face with its title, clicked on release.
LResult buttonProc(WindowId w, uint32_t m, WParam wp, LParam lp) {
  switch (m) {
    case kMsgLButtonDown:
      setCapture(w);
      setWindowLong(w, kWindowLongUserData, 1);
      invalidateRect(w, nullptr, true);
      return 0;
    case kMsgLButtonUp: {
      bool pressed = windowLong(w, kWindowLongUserData) != 0;
      releaseCapture();
      setWindowLong(w, kWindowLongUserData, 0);
      invalidateRect(w, nullptr, true);
      Rect c = clientRect(w);
      if (pressed && c.contains(lowWordSigned(lp), highWordSigned(lp))) notifyParent(w, kNotifyClicked);
      return 0;
    }
    case kMsgPaint: {
      PaintScope paint(w);
      DeviceContext* dc = paint.dc();
      if (!dc) return 0;
      bool pressed = windowLong(w, kWindowLongUserData) != 0;
      Rect c = clientRect(w);
      dc->fillRect(c, *Brush::createSolid(kButtonColor));
      dc->selectPen(Pen::create(PenStyle::Solid, 1, pressed ? rgb(64, 64, 64) : rgb(255, 255, 255)));
      dc->moveTo(0, c.bottom - 1);
      dc->lineTo(0, 0);
      dc->lineTo(c.right - 1, 0);
      dc->selectPen(Pen::create(PenStyle::Solid, 1, pressed ? rgb(255, 255, 255) : rgb(64, 64, 64)));
      dc->lineTo(c.right - 1, c.bottom - 1);
      dc->lineTo(0, c.bottom - 1);
      dc->selectFont(uiFont(true));
      dc->setBkMode(BkMode::Transparent);
      dc->setTextColor(kTextColor);
      Rect text = pressed ? c.offsetBy(1, 1) : c;
      dc->drawText(windowText(w), text, kTextCenter | kTextVCenter | kTextSingleLine);
      return 0;
    }
  }
  return defWindowProc(w, m, wp, lp);
}

// --- The text: its window text, word-wrapped.
LResult labelProc(WindowId w, uint32_t m, WParam wp, LParam lp) {
  if (m == kMsgSetText) {
    LResult r = defWindowProc(w, m, wp, lp);
    invalidateRect(w, nullptr, true);
    return r;
  }
  if (m == kMsgPaint) {
    PaintScope paint(w);
    if (DeviceContext* dc = paint.dc()) {
      dc->selectFont(uiFont());
      dc->setBkMode(BkMode::Transparent);
      dc->setTextColor(kTextColor);
      Rect c = clientRect(w);
      dc->drawText(windowText(w), c, kTextLeft | kTextWordBreak);
    }
    return 0;
  }
  return defWindowProc(w, m, wp, lp);
}

WindowId createChild(const char16_t* cls, WindowId parent, const Rect& r, int id, std::u16string_view text,
                     uint32_t style = 0) {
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

WindowId createList(WindowId parent, const std::vector<std::u16string>& lines) {
  WindowId list = createChild(u"DemoList", parent, kListRect, kListId, u"", kStyleBorder);
  for (const auto& line : lines) sendMessage(list, kListAddLine, 0, reinterpret_cast<LParam>(line.c_str()));
  return list;
}
WindowId createButton(WindowId parent, std::u16string_view text) {
  return createChild(u"DemoButton", parent, kButtonRect, kButtonId, text);
}
WindowId createLabel(WindowId parent, std::u16string_view text) {
  return createChild(u"DemoLabel", parent, kLabelRect, kLabelId, text);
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
      sendMessage(list, kListSelect, 2);
      createButton(w, u"Save snapshot");
      createLabel(w, u"Selected: Pump P1: RUNNING");
      if (!gSnapshotBase.empty()) setTimer(w, kSnapshotTimer, 200);
      return 0;
    }
    case kMsgCommand: {
      int id = static_cast<int>(wp & 0xFFFF);
      int code = static_cast<int>(wp >> 16);
      if (id == kListId && code == kNotifySelectionChanged) {
        WindowId list = windowFromParam(static_cast<uintptr_t>(lp));
        std::u16string text;
        sendMessage(list, kListLineText, static_cast<WParam>(sendMessage(list, kListSelection)),
                    reinterpret_cast<LParam>(&text));
        setWindowText(childWithId(w, kLabelId), u"Selected: " + text);
      } else if (id == kButtonId && code == kNotifyClicked) {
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
  WindowClass c;
  c.name = u"DemoMain";
  c.proc = mainProc;
  c.background = Brush::createSolid(kMainColor);
  registerClass(c);
  c.name = u"DemoList";
  c.proc = listProc;
  c.background = Brush::createSolid(kListColor);
  registerClass(c);
  c.name = u"DemoButton";
  c.proc = buttonProc;
  c.background = nullptr;
  registerClass(c);
  c.name = u"DemoLabel";
  c.proc = labelProc;
  c.background = Brush::createSolid(kMainColor);
  registerClass(c);
}

}  // namespace

int main(int argc, char** argv) {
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
        std::fprintf(stderr, "--seconds: \"%s\" is not a number of seconds (0..86400)\n", argv[i]);
        return 1;
      }
      seconds = static_cast<int>(n);
    } else {
      std::fprintf(stderr, "usage: %s [--hidden] [--snapshot <base>] [--seconds <n>]\n", argv[0]);
      return 1;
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
