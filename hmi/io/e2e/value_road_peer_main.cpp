// The operator's side of the value road in a process of its own: reads and writes HMI tags through the
// HMI's tag requests (tag_request_client.h) and prints what it got, one line per step.
//
//   value_road_peer [--panel-root DIR] STEP...
//     read NAME            prints "read NAME <found> <type> <quality> <value>"
//                          (quality 1 good, 0 no value yet or bad)
//     text NAME            prints "text NAME <found> <the text>" (a text tag)
//     write NAME VALUE     prints "write NAME <found of the write>"
// Exit code 0 when every step went through (a tag that is not found is an answer); 2 when the map, the
// mutex or the window is missing (standard output says which) and for a wrong command line (the steps are
// checked before the first is made; the usage goes to standard error); 3 when a message did not go
// through. --help prints the usage.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hmi/io/e2e/tag_request_client.h"
#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

constexpr platform::ProgramUsage kUsage{"value_road_peer",
    "usage: value_road_peer [--panel-root DIR] STEP...\n"
    "Reads and writes HMI tags through the HMI's tag requests. Steps:\n"
    "  read NAME         prints \"read NAME <found> <type> <quality> <value>\"\n"
    "  text NAME         prints \"text NAME <found> <the text>\" (a text tag)\n"
    "  write NAME VALUE  prints \"write NAME <found of the write>\"\n"};

// The number of arguments the step at argv[i] takes with its own word; 0 when it is no step.
int StepLength(int argc, char** argv, int i) {
  const std::string step = argv[i];
  if ((step == "read" || step == "text") && i + 1 < argc) return 2;
  if (step == "write" && i + 2 < argc) return 3;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  if (argc < 2) return kUsage.wrong("no step given");
  for (int i = 1; i < argc;) {
    const int length = StepLength(argc, argv, i);
    if (length == 0) return kUsage.wrong(std::string("bad step \"") + argv[i] + "\"");
    i += length;
  }
  value_road::TagRequestClient client;
  std::string why;
  if (!client.Open(&why)) {
    std::printf("%s\n", why.c_str());
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "read" && i + 1 < argc) {
      const std::string name = argv[++i];
      const value_road::TagReading r = client.Read(platform::fromUtf8(name));
      if (!r.answered) return 3;
      std::printf("read %s %d %d %u %.17g\n", name.c_str(), r.found, r.type, unsigned(r.quality), r.value);
    } else if (step == "text" && i + 1 < argc) {
      const std::string name = argv[++i];
      const value_road::TagReading r = client.Read(platform::fromUtf8(name));
      if (!r.answered) return 3;
      std::printf("text %s %d %s\n", name.c_str(), r.found, platform::toUtf8(r.text).c_str());
    } else {
      const std::string name = argv[i + 1];
      const double value = std::strtod(argv[i + 2], nullptr);
      i += 2;
      const int32_t found = client.Write(platform::fromUtf8(name), value);
      if (found < 0) return 3;
      std::printf("write %s %d\n", name.c_str(), found);
    }
    std::fflush(stdout);
  }
  return 0;
}
