// Pendrel: waits until it can own the named mutex that its command line names, and shows when it got it.
//   Pendrel <mutex name>
// The whole command line after the program's name is the name. The program ends when its dialog is closed.
#include <cstdio>
#include <string>

#include "platform/cli/program_usage.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"
#include "utilities/pendrel/pendrel.h"

namespace {

constexpr platform::ProgramUsage kUsage{"Pendrel",
    "usage: Pendrel <mutex name>\n"
    "Shows a dialog that waits until it can own the named mutex (the whole command line) and then says\n"
    "\"<name> acquired\" in its caption; the mutex is let go at once. Ends when the dialog is closed.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  if (argc > 1 && platform::isLongOption(argv[1])) return kUsage.unknown(argv[1]);
  const std::string line = platform::argumentsText(argc, argv);
  std::string error;
  if (!platform::openScreen({}, &error)) std::fprintf(stderr, "Pendrel: screen: %s\n", error.c_str());
  if (!platform::startScreenSnapshotsFromSettings(&error)) return kUsage.wrong(error);
  const intptr_t result = pendrel::RunPendrel(platform::fromUtf8(line));
  platform::stopScreenSnapshots();
  return result < 0 ? 1 : 0;
}
