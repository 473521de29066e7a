// qzpanelshot: opens a panel of a project in a real panel window on the panel's screen (headless unless a
// display is asked for) and writes what the window shows to a PNG file.
//
//   qzpanelshot [--panel-root DIR] [--project PANEL_PATH] [--panel NAME] [--zoom Z] [--pan DX,DY]
//               [--set TAG=VALUE]... [--describe] OUTPUT.png
//
//   --project   the project folder (a panel path; default \Flash Storage\HarnessProject\)
//   --panel     the panel to open (default: the first panel of the project's window list)
//   --zoom      zoom factor 0..1 applied after the panel opened (the zoom centre is the window's origin)
//   --pan       a pan by (DX, DY) applied after the zoomed image was drawn once
//   --set       an analog tag value stored before the panel opens (repeatable)
//   --describe  prints the window's zoom, scroll offset, the rectangle of every animated object and the value
//               of every tag ("tag NAME VALUE") as the panel left them
//
// The main window is made as the Runtime program makes it, with the panel system of hmi/panels, and loads
// the project's data lists (the tables of lookups) after its tags; the panel opens through the main window's
// panel list. Exit code 0 when the picture was written, 1 when something
// failed (the reason on stderr), 2 for a bad command line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/panel_system.h"
#include "hmi/app/program_modules.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/panels/list_box_window_factory.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"
#include "platform/window/window.h"

namespace {

struct Options {
  std::u16string project = u"\\Flash Storage\\HarnessProject\\";
  std::u16string panel;
  double zoom = 0.0;
  int32_t panX = 0;
  int32_t panY = 0;
  std::vector<std::pair<std::u16string, double>> values;
  bool describe = false;
  std::filesystem::path output;
};

int Usage(const char* why) {
  std::fprintf(stderr,
               "qzpanelshot: %s\nusage: qzpanelshot [--panel-root DIR] [--project PANEL_PATH] [--panel NAME] "
               "[--zoom Z] [--pan DX,DY] [--set TAG=VALUE]... [--describe] OUTPUT.png\n",
               why);
  return 2;
}

bool ParseDouble(const std::string& text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseInt(const std::string& text, int32_t* out) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || v < -100000 || v > 100000) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// 0 when the options are good, else the exit code of a bad command line.
int ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--project") {
      if (!value(&v)) return Usage("--project needs a folder");
      o.project = platform::fromUtf8(v);
    } else if (arg == "--panel") {
      if (!value(&v)) return Usage("--panel needs a name");
      o.panel = platform::fromUtf8(v);
    } else if (arg == "--zoom") {
      if (!value(&v) || !ParseDouble(v, &o.zoom)) return Usage("--zoom needs a number");
    } else if (arg == "--pan") {
      const size_t comma = value(&v) ? v.find(',') : std::string::npos;
      if (comma == std::string::npos || !ParseInt(v.substr(0, comma), &o.panX) ||
          !ParseInt(v.substr(comma + 1), &o.panY)) {
        return Usage("--pan needs DX,DY (whole numbers)");
      }
    } else if (arg == "--set") {
      const size_t eq = value(&v) ? v.find('=') : std::string::npos;
      double number = 0;
      if (eq == std::string::npos || eq == 0 || !ParseDouble(v.substr(eq + 1), &number)) {
        return Usage("--set needs TAG=VALUE");
      }
      o.values.emplace_back(platform::fromUtf8(v.substr(0, eq)), number);
    } else if (arg == "--describe") {
      o.describe = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown option " + arg).c_str());
    } else if (o.output.empty()) {
      o.output = arg;
    } else {
      return Usage("more than one output file");
    }
  }
  if (o.output.empty()) return Usage("no output file");
  return 0;
}

// Handles the messages that wait (paints included) until none is left.
void Pump() {
  platform::Message message;
  while (platform::peekMessage(&message)) {
    platform::translateMessage(message);
    platform::dispatchMessage(message);
  }
}

// Repaints the whole window at once.
void Repaint(hmi::CPanelView& view) {
  view.Window().Invalidate(nullptr, true);
  view.Window().Update();
  Pump();
}

void Describe(hmi::CPanelWnd& window, const hmi::CTagDatabase& tags) {
  hmi::CPanelView& view = window.View();
  const platform::Point offset = view.GetScrollOffset();
  std::printf("zoom %.17g\noffset %d %d\n", view.GetZoom(), offset.x, offset.y);
  hmi::CPanel& panel = window.Panel();
  for (int32_t id = 0; id < panel.BindingTableSize(); ++id) {
    const hmi::AnimatedObjectBinding* binding = panel.Binding(id);
    if (!binding || !binding->bound || !binding->object) continue;
    const hmi::CGraphicObject& o = *binding->object;
    std::printf("rect %d %d %d %d %d\n", id, o.GetLeft(), o.GetTop(), o.GetRight(), o.GetBottom());
  }
  for (int32_t id = 0; const hmi::CTag* tag = tags.GetTag(id); ++id) {
    std::printf("tag %s %.17g\n", platform::toUtf8(tag->GetName()).c_str(), tag->GetValue());
  }
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "qzpanelshot: %s\n", why.c_str());
  return 1;
}

int Shoot(const Options& o) {
  if (!hmi::ReadProjectFolder(o.project.c_str())) {
    return Fail("no project folder " + platform::toUtf8(o.project));
  }
  hmi::AppSettingsEnvironment environment;
  environment.projectFolder = hmi::GetProjectFolder();
  environment.projectId = hmi::GetProjectId();
  hmi::CAppSettings::Load(environment);

  hmi::CPanelSystem panels;
  // The run-time windows of the panel's list and combo boxes.
  hmi::CListBoxWindowFactory windows;
  panels.SetRuntimeWindowFactory(&windows);
  hmi::MainFrameServices services;
  services.panelSystem = &panels;
  auto frame = std::make_unique<hmi::CMainFrame>(true, true, false, services);
  if (!frame->Create(u"", hmi::kMainFrameTitle, 0)) return Fail("the main window cannot be made");
  platform::showWindow(frame->GetSafeHwnd(), platform::kShow);
  if (!frame->LoadTagDatabase()) return Fail("the project's tags cannot be loaded");
  frame->BindTagsToGroups();
  frame->ResolveAliasTags();
  for (const auto& [name, value] : o.values) {
    hmi::CTag* tag = frame->TagDatabase()->FindTag(name);
    if (!tag) return Fail("no tag " + platform::toUtf8(name));
    frame->ApplyTagValue(*tag, hmi::kFieldValue, value, hmi::kTagStatusGood);
  }
  panels.LoadProjectData(*frame, frame->TagDatabase());

  hmi::PanelModule& list = frame->m_panels;
  list.LoadWindowList();
  if (!frame->CreatePanels() || list.PanelCount() == 0) return Fail("the project lists no panel that opens");
  int32_t index = 0;
  if (!o.panel.empty() && !list.panelList->FindByName(o.panel, &index)) {
    return Fail("no panel " + platform::toUtf8(o.panel));
  }
  hmi::IPanel* panel = list.PanelAt(index);
  list.OpenPanel(*frame, panel, index + 1, false, false, false);
  hmi::CPanelWnd* window = panel->window ? hmi::CPanelWnd::FromPanelWindow(panel->window.get()) : nullptr;
  if (!window) return Fail("the panel " + platform::toUtf8(panel->name) + " got no window");
  Pump();

  hmi::CPanelView& view = window->View();
  if (o.zoom != 0.0) {
    view.SetZoom(o.zoom);
    view.ScaleChildWindows(view.GetZoom());
    Repaint(view);
  }
  if (o.panX != 0 || o.panY != 0) {
    view.Pan(o.panX, o.panY);
    view.ScaleChildWindows(view.GetZoom());
    Repaint(view);
  }
  if (o.describe) Describe(*window, *frame->TagDatabase());

  std::string error;
  const bool saved = platform::saveWindowImage(window->Handle(), o.output, platform::ImageFormat::kPng, &error);
  frame->CloseAllPanels();
  Pump();
  frame->DeletePanels();
  frame.reset();
  return saved ? 0 : Fail("cannot write " + o.output.string() + ": " + error);
}

}  // namespace

int main(int argc, char** argv) {
  platform::takePanelRootArgument(argc, argv);
  Options options;
  if (const int bad = ParseOptions(argc, argv, options)) return bad;
  platform::ScreenOptions screen;
  screen.show = platform::ScreenOptions::Show::kHidden;
  std::string error;
  if (!platform::openScreen(screen, &error)) return Fail("screen: " + error);
  hmi::SetGuiThread();
  // No operator is there to answer: message boxes are suppressed.
  hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
  // The program's modules as the Runtime program starts them: the text catalogue and the object factories.
  if (!hmi::InitProgramModules()) return Fail("the text catalogue cannot be loaded");
  const int result = Shoot(options);
  hmi::FreeProgramModules();
  hmi::FreePaths();
  return result;
}
