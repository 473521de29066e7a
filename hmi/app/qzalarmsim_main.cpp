// qzalarmsim: loads a project into a main window as the start-up does (tags, alarm groups, data lists, the
// groups' tree and members, the alarm system tags), then plays a value script through the main window's real
// store and write paths and prints every alarm record the alarm manager hands to its outputs.
//
//   qzalarmsim [--panel-root DIR] --project PANEL_PATH SCRIPT
//
// Script: one command a line; "#" starts a comment. TAG names a tag; TEXT runs to the end of the line.
//   set TAG VALUE          the value stored as a driver's value (the store path); VALUE a number
//   set TAG "TEXT"         a text stored into a text tag
//   write TAG[:SUB] VALUE  an operator write of the value or a sub-field (":HiLmt", ":HiEnbl" ...)
//   tick MS                the simulated clock (and the tick since start) moves on MS milliseconds
//   ack TAG                the tag's level alarm acknowledged, as the acknowledgement reports it
//   event TEXT             an operator event; syserror TEXT: a system error
//   drain                  the change queue handed to the dependants (aliases are checked again)
//   counts                 prints "counts GROUP unack=U active=A" for every alarm group in list order
// Output, in the order it happens (each command first echoed as "> COMMAND"):
//   record point=.. level=L type=T ack=A value=V limit=M group=".." priority=P message=".." comment=..
//   net group=..     history point=.. group=..     mail to=.. subject=".." (then "  | LINE" per body line)
//   print point=..   display slot=N point=..
// Numbers are printed with "%.15g". The log-in name and password of a group's mail are never printed.
//
// The clock is simulated (it starts at tick 0, 2024-01-01 00:00:00 UTC); the start-up counts as finished;
// event and system-error logging are on. Exit code 0 when the script ran, 1 when the project cannot be
// loaded, 2 for a bad command line or script line (the line on stderr).
#include <cstdio>
#include <string>

#include "hmi/alarm_sim/alarm_sim.h"
#include "hmi/app/program_modules.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"
#include "platform/window/screen.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "qzalarmsim: %s\n", why.c_str());
  return 1;
}

constexpr platform::ProgramUsage kUsage{"qzalarmsim",
    "usage: qzalarmsim [--panel-root DIR] --project PANEL_PATH SCRIPT\n"
    "Plays a value script through a main window's store and write paths on a simulated clock and prints\n"
    "every alarm record.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  std::u16string project;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--project" && i + 1 < argc) {
      project = platform::fromUtf8(argv[++i]);
    } else if (arg == "--project") {
      return kUsage.wrong("--project needs a panel path");
    } else if (script.empty() && !arg.empty() && arg[0] != '-') {
      script = arg;
    } else {
      return kUsage.unknown(arg);
    }
  }
  if (project.empty() || script.empty()) return kUsage.wrong(project.empty() ? "no --project given" : "no script given");
  platform::ScreenOptions screen;
  screen.show = platform::ScreenOptions::Show::kHidden;
  std::string error;
  if (!platform::openScreen(screen, &error)) return Fail("screen: " + error);
  hmi::SetGuiThread();
  hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
  // The simulated clock from the start, so that the tick since start counts from its tick 0.
  platform::SimClock clock;
  platform::setClock(&clock);
  if (!hmi::InitProgramModules()) return Fail("the text catalogue cannot be loaded");
  const int result = hmi::SimulateAlarms(project, script, clock);
  hmi::FreeProgramModules();
  platform::setClock(nullptr);
  hmi::FreePaths();
  return result;
}
