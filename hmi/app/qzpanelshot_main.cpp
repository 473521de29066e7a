// qzpanelshot: opens a panel of a project in a real panel window on the panel's screen (headless unless a
// display is asked for), plays an input script on it, and writes what the window shows to a PNG file.
//
//   qzpanelshot [--panel-root DIR] [--project PANEL_PATH] [--panel NAME] [--zoom Z] [--pan DX,DY]
//               [--set TAG=VALUE]... [--input SCRIPT] [--alarms] [--describe] [--now TIME] OUTPUT.png
//
//   --project   the project folder (a panel path; default \Flash Storage\HarnessProject\)
//   --panel     the panel to open (default: the first panel of the project's window list)
//   --zoom      zoom factor 0..1 applied after the panel opened (the zoom centre is the window's origin)
//   --pan       a pan by (DX, DY) applied after the zoomed image was drawn once
//   --set       an analog tag value stored before the panel opens (repeatable)
//   --input     an input script file ("-": standard input) played after the zoom and the pan (below)
//   --alarms    the main window's own alarm manager checks the stored values and its alarm displays show the
//               records; the script's operator events are logged on the project's tag "#EventTag" when it
//               has one (without --alarms a script's events are printed instead of logged)
//   --describe  prints the window's zoom, scroll offset, the rectangle of every animated object and the value
//               of every tag ("tag NAME VALUE") as the panel left them ("closed" and the tags when the script
//               closed the panel; the picture is then the main window's)
//   --now       the wall clock's time when the shot begins, YYYY-MM-DDTHH:MM:SS in UTC (it runs on from there):
//               what a historical trend loads on its first display, the newest logged data up to now, then
//               comes from that day
//
// Input script: one command a line, "#" starts a comment; X Y are client coordinates of the panel window
// (the tool turns them into screen points); the input goes through the platform's inject calls, and the
// messages it makes are handled before the next command.
//   press X Y | move X Y | release X Y    the left button down, a move, the left button up
//   click X Y                             press and release at one point
//   wheel X Y DELTA                       a wheel turn of DELTA (120 a notch) at the point
//   capture                               the main window takes the pointer capture from the panel window
//   key down|up N [shift]                 panel key number N (0-11 F1-F12, 12-21 digits, 22-47 letters,
//                                         48-52 keypad - . + * /) as its virtual key; shift holds Shift
//   key N [shift]                         down and up
//   vkey down|up VK                       a virtual key as it is (decimal or 0x hexadecimal)
//   gesture ID FLAGS X Y [ARGS [SEQ]]     a gesture record (ids: 1 begin, 2 end, 4 pan, 8 flick, 9 hold,
//                                         10 select, 11 double select; ARGS a 64-bit number)
//   touch down|move|up FINGER X Y         a touch contact
//   wait MS                               handles messages for MS milliseconds
//   answer TEMPLATE [keys TEXT] [text CONTROL TEXT]... [press BUTTON]
//                                         answers the next dialog made from TEMPLATE (a number): the keys'
//                                         commands (one per character), the control texts, then the button
//                                         (default 1, OK); TEXT runs to the next word of the command
//   next KEY X Y                          sends the panel window WMR_NEXTENTRYFIELD (KEY 9 Tab or 13 Enter)
//                                         at the window point; prints "next 0" or "next TEXT" (tab-out)
//   select NAME                           the main window's WMR_PANELOBJECT for the object NAME
//   show TAG                              prints "value TAG VALUE"
//   store TAG VALUE                       stores an analog value as a driver would (the alarm checks run)
//   ack TAG                               acknowledges the tag's level alarm
//   event TEXT                            logs an operator event (priority 999)
//   command CODE TEXT                     a display command by name (the main window's WMR_ALARMDISPLAYCMD with
//                                         CODE and TEXT: the display's name, or the name, a comma and the
//                                         argument)
//   tick [N]                              N (default 1) ticks of the main window: the changed tags go to
//                                         their dependants, the alarm displays redraw and blink
//   rows NAME...                          prints the rows of the alarm displays of those names:
//                                           display NAME rows N
//                                           row K class C data SLOT,TAGID,TYPE,STATE,BIT cells "A"|"B"|...
//                                         (the colour class, the row data and the shown columns' cells)
// While the script plays the tool prints, each on a line of its own and in the order they happen:
//   write TAG[:SUB] VALUE | write TAG[:SUB] "TEXT"   an operator write of the panel
//   script start FLAG TEXT | script stop TEXT        a script the panel starts or stops
//   beep N                                            the touch beeper
//   place X Y                                         the pointer placed (navigation, selection), client
//   event TEXT                                        an event the main window logs
//   dialog TEMPLATE                                   a dialog answered (unanswered ones are cancelled)
// The browser of web addresses is QZ_BROWSER (see hmi/panels/panel_window_input.h).
//
// The main window is made as the Runtime program makes it, with the panel system of hmi/panels, and loads
// the project's data lists (the tables of lookups) after its tags; its trend stores are made after the
// panels, and the logged tags bound to their series of the history folder's catalogue (read only), so that a
// historical trend plays back the day files there; the panel opens through the main window's panel list.
// Exit code 0 when the picture was written, 1 when something
// failed (the reason on stderr), 2 for a bad command line or script. What the panel would show an operator
// in a message box (a refused data list among them) and every picture file that cannot be loaded (the file
// and why; its image shows the placeholder) are printed on stderr, each line starting "qzpanelshot: ".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hmi/app/program_modules.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/image_object.h"
#include "hmi/panel_shot/panel_shot.h"
#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"

namespace {

using Options = hmi::PanelShotOptions;

constexpr platform::ProgramUsage kUsage{"qzpanelshot",
    "usage: qzpanelshot [--panel-root DIR] [--project PANEL_PATH] [--panel NAME] "
    "[--zoom Z] [--pan DX,DY] [--set TAG=VALUE]... [--input SCRIPT] [--alarms] [--describe] [--now TIME] OUTPUT.png\n"
    "input script (\"-\": standard input), one command a line, X Y client points of the panel window:\n"
    "  press|move|release|click X Y      key [down|up] N [shift]      vkey down|up VK\n"
    "  gesture ID FLAGS X Y [ARGS [SEQ]] touch down|move|up FINGER X Y wait MS\n"
    "  answer TEMPLATE [keys TEXT] [text CONTROL TEXT]... [press BUTTON]\n"
    "  next KEY X Y      select NAME      show TAG      store TAG VALUE      ack TAG      event TEXT\n"
    "  command CODE TEXT      tick [N]      rows NAME...\n"
    "printed while it plays: write, script start|stop, beep, place, event, dialog, next and value lines\n"};

int Usage(const std::string& why) { return kUsage.wrong(why); }

bool ParseDouble(const std::string& text, double* out) { return hmi::ParsePanelShotNumber(text, out); }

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
    } else if (arg == "--input") {
      if (!value(&o.input)) return Usage("--input needs a script file");
    } else if (arg == "--alarms") {
      o.alarms = true;
    } else if (arg == "--describe") {
      o.describe = true;
    } else if (arg == "--now") {
      int64_t seconds = 0;
      if (!value(&v) || !hmi::ParsePanelShotTime(v, &seconds)) return Usage("--now needs YYYY-MM-DDTHH:MM:SS (UTC)");
      o.nowUtcSeconds = seconds;
    } else if (!arg.empty() && arg[0] == '-') {
      return kUsage.unknown(arg);
    } else if (o.output.empty()) {
      o.output = arg;
    } else {
      return Usage("more than one output file");
    }
  }
  if (o.output.empty()) return Usage("no output file");
  return 0;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "qzpanelshot: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  Options options;
  if (const int bad = ParseOptions(argc, argv, options)) return bad;
  platform::ScreenOptions screen;
  screen.show = platform::ScreenOptions::Show::kHidden;
  std::string error;
  if (!platform::openScreen(screen, &error)) return Fail("screen: " + error);
  hmi::SetGuiThread();
  // No operator is there to answer: message boxes are suppressed and their texts printed on standard error
  // (a data list that the panel system refuses among them), as is every picture that cannot be loaded (its
  // image shows the placeholder).
  hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
  hmi::SetSuppressedMessageSink([](std::u16string_view text) {
    std::fprintf(stderr, "qzpanelshot: %s\n", platform::toUtf8(text).c_str());
  });
  hmi::SetPictureReport([](std::u16string_view path, std::string_view reason) {
    std::fprintf(stderr, "qzpanelshot: the picture %s cannot be loaded: %.*s\n", platform::toUtf8(path).c_str(),
                 static_cast<int>(reason.size()), reason.data());
  });
  // The program's modules as the Runtime program starts them: the text catalogue and the object factories.
  if (!hmi::InitProgramModules()) return Fail("the text catalogue cannot be loaded");
  const int result = hmi::ShootPanel(options);
  hmi::FreeProgramModules();
  hmi::FreePaths();
  return result;
}
