// The alarm simulation of qzalarmsim: the body of the program (hmi/app/qzalarmsim_main.cpp), which handles
// the command line, opens the hidden screen and starts the program's modules before it calls it.
#pragma once

#include <string>

#include "platform/time/sim_clock.h"

namespace hmi {

// Loads the project in the folder PANEL_PATH `project` into a main window as the start-up does, plays the
// value script in the file `script` on the simulated clock `clock` (installed by the caller) and prints
// every alarm record on standard output. 0 when the script ran, 1 when the project cannot be loaded, 2 for
// a bad script line (the reason on standard error).
int SimulateAlarms(const std::u16string& project, const std::string& script, platform::SimClock& clock);

}  // namespace hmi
