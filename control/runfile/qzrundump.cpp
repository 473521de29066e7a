// qzrundump: prints what a control run file holds.
//
//   qzrundump [--panel-root DIR] FILE
//
// FILE is a host path, or a panel path ("\Flash Storage\qzControl\Project\qzControl.run") when it begins
// with a backslash. The listing shows the header, every directory entry with its section's offset, size
// and first word, the file's CRC-32 and the decoded controller sections. Exit status: 0 the file is sound,
// 1 it is damaged (the listing names the fault), 2 bad arguments or the file cannot be read.
#include <cstdio>
#include <string>

#include "control/runfile/run_file_dump.h"
#include "control/runfile/run_file_image.h"
#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"

namespace {

constexpr platform::ProgramUsage kUsage{"qzrundump",
    "usage: qzrundump [--panel-root DIR] FILE\n"
    "Prints what a control run file holds. FILE: a host path, or a panel path beginning with '\\'.\n"
    "Exit status: 0 the file is sound, 1 it is damaged, 2 bad arguments or the file cannot be read.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (platform::isLongOption(argv[i])) return kUsage.unknown(argv[i]);
  if (argc != 2) return kUsage.wrong(argc < 2 ? "no run file given" : "one run file only");
  std::string name = argv[1];
  RunFileImage image;
  std::string error;
  bool loaded = name.starts_with("\\") ? LoadRunFileImage(name, &image, &error)
                                       : LoadRunFileImage(platform::HostPath(name), &image, &error);
  if (!loaded) {
    std::fprintf(stderr, "qzrundump: %s\n", error.c_str());
    return 2;
  }
  return DumpRunFile(image.data(), image.size, name, stdout);
}
