// Brevin: records the processor clock, the system version and the screen size of this machine in
// "C:\Brevin.log" (16 bytes), for the PC tool that reads them. Takes no arguments, prints nothing and ends
// with 0, also when the file cannot be written.
#include "platform/cli/program_usage.h"
#include "utilities/brevin/brevin.h"

namespace {

constexpr platform::ProgramUsage kUsage{"Brevin",
    "usage: Brevin\n"
    "Writes the processor clock (MHz), the system version (major x 100 + minor) and the screen's width and\n"
    "height as four 32-bit little-endian integers to \"C:\\Brevin.log\" (the panel root's Brevin.log).\n"
    "Prints nothing and ends with 0.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  if (argc > 1) return kUsage.unknown(argv[1]);
  brevin::WriteLog(brevin::ReadFacts());
  return 0;
}
