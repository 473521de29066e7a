// qzpaneldump: reads a panel file (.txt text form, .bin binary form) as the HMI does when it opens the panel
// and prints its header, body version, objects, window-object lists, links and animation bindings.
//
//   qzpaneldump FILE [--class N]     N: the platform class (default 2; 0 and 1 have no historical trends)
//
// Exit status: 0 read, 1 the file could not be read or is damaged (the dump of what was read still follows),
// 2 bad arguments (with the usage on standard error). --help prints the usage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "hmi/base/gui_thread.h"
#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/object_factory.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_dump.h"
#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace {

constexpr platform::ProgramUsage kUsage{"qzpaneldump",
    "usage: qzpaneldump FILE [--class N]\n"
    "Reads a panel file (.txt text form, .bin binary form) as the HMI opens it and prints what it holds.\n"
    "  --class N  the platform class (default 2; 0 and 1 have no historical trends)\n"};

class DumpHost : public hmi::IPanelFileHost {
 public:
  explicit DumpHost(int32_t platformClass) : class_(platformClass) {}
  void ShowPanelFileError(std::u16string_view text, bool) override {
    std::fprintf(stderr, "qzpaneldump: %s\n", platform::toUtf8(text).c_str());
    failed = true;
  }
  int32_t PlatformClass() const override { return class_; }
  bool failed = false;

 private:
  int32_t class_;
};

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  std::string input;
  int32_t platformClass = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--class" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || value < 0 || value > 1000)
        return kUsage.wrong(std::string("--class needs a number of 0 to 1000, not \"") + argv[i] + "\"");
      platformClass = static_cast<int32_t>(value);
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      return kUsage.unknown(arg);
    }
  }
  if (input.empty()) return kUsage.wrong("no panel file given");
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(input, ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "qzpaneldump: %s: no such file\n", input.c_str());
    return 1;
  }
  // The file's folder stands for the panel's file system.
  platform::setPanelRoot(path.parent_path());
  hmi::SetGuiThread();
  hmi::SetMessageBoxSuppression([]() -> int32_t { return 1; });
  hmi::CStringTable::Load();
  hmi::ClearObjectFactories();
  hmi::RegisterObjectFactory(&hmi::CreateNewerGraphicObject);

  DumpHost host(platformClass);
  const std::u16string panelPath = u"\\" + platform::fromUtf8(path.filename().string());
  hmi::CPanel panel(host, panelPath);
  panel.Open();
  std::fputs(hmi::DescribePanel(panel).c_str(), stdout);
  if (host.failed || !panel.LastReadGood()) {
    std::fprintf(stderr, "qzpaneldump: %s: the panel file is damaged; the dump shows what was read\n",
                 input.c_str());
    return 1;
  }
  return 0;
}
