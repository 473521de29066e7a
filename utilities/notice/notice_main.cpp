// Notice: shows a message in a notice window of its own until it is closed or replaced.
//   Notice <message>   shows the message, replacing a notice shown before ("\n" breaks the line)
//   Notice /c          closes the notice shown
//   Notice             closes the notice shown, or shows the usage as a notice when none is
// The whole command line after the program's name is the message.
#include <cstdio>
#include <string>

#include "platform/cli/program_usage.h"
#include "platform/text/utf.h"
#include "platform/window/screen.h"
#include "utilities/notice/notice.h"

namespace {

constexpr platform::ProgramUsage kUsage{"Notice",
    "usage: Notice [message]\n"
    "       Notice /c\n"
    "Shows the message (the whole command line) in the notice window, replacing a notice shown before;\n"
    "\\n, \\r, \\r\\n and \\n\\r in it break the line. \"/c\" closes the notice shown; no message closes it, or\n"
    "shows this usage as a notice when none is shown. Only one notice exists at a time.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  if (argc > 1 && platform::isLongOption(argv[1])) return kUsage.unknown(argv[1]);
  const std::string line = platform::argumentsText(argc, argv);
  std::string error;
  if (!platform::startScreenSnapshotsFromSettings(&error)) return kUsage.wrong(error);
  const int code = notice::RunNotice(platform::fromUtf8(line), [] {
    std::string why;
    if (!platform::openScreen({}, &why)) std::fprintf(stderr, "Notice: screen: %s\n", why.c_str());
  });
  platform::stopScreenSnapshots();
  return code;
}
