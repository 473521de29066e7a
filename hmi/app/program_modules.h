// The program-wide registration before the main window exists and the
// program-wide clean-up at exit.
#pragma once

#include <functional>
#include <string_view>

namespace hmi {

// Registers the screen-object factories of the object types outside the
// factory's own switch, prepares the trend objects' shared tables, loads
// the text library and resets the tick statistics. True when the text
// library loaded; the factories stay registered either way.
bool InitProgramModules();
// Frees the global state of the modules in a fixed order; every step
// tolerates state that was never set up, so it also runs after a start
// that stopped early.
void FreeProgramModules();

// Told the name of each step as it runs (tests); null: nothing.
void SetProgramModulesTrace(std::function<void(std::string_view)> trace);

}  // namespace hmi
