// qzlogicrun: loads a control project (run file, ".IL" image, and the SFC charts that "BUILD.INC" beside
// the run file names) and runs its logic for a number of scans without the controller, printing chosen
// variables after each scan (composite variables as {member,...}, an SFC step as {X,{DAY,HR,MIN,SEC,MS}}).
//
//   qzlogicrun RUN_FILE [--il IL_FILE] [--scans N] [--scan-time MS] VARIABLE...
//
// --scan-time sets #ScanTime before every scan (the time SFC step timers advance by).
// Output: one line per scan, "scan <n>: <result> name=value ...". Exit status: 0 the scans ran, 1 the
// project did not load (the load error is printed with its module, code, text and arguments), 2 a wrong
// command line (--help prints the usage and ends with 0).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/logic/compiler/program_entries_cfb.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable.h"
#include "platform/cli/program_usage.h"

namespace {

constexpr platform::ProgramUsage kUsage{"qzlogicrun",
    "usage: qzlogicrun RUN_FILE [--il IL_FILE] [--scans N] [--scan-time MS] VARIABLE...\n"
    "Runs a control project's logic without the controller and prints the variables after each scan.\n"
    "  --il IL_FILE    the \".IL\" image (default: the one beside the run file)\n"
    "  --scans N       the number of scans (default 1)\n"
    "  --scan-time MS  #ScanTime before every scan\n"
    "Exit status: 0 the scans ran, 1 the project did not load, 2 a wrong command line.\n"};

// The number of an option's value; false when it is none.
bool Number(const char* text, int* value) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 0 || n > 1000000000) return false;
  *value = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  std::string runFile;
  std::string ilFile;
  int scans = 1;
  int scanTime = -1;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--il" || a == "--scans" || a == "--scan-time") {
      if (i + 1 >= argc) return kUsage.wrong(a + " needs a value");
      const char* value = argv[++i];
      if (a == "--il") {
        ilFile = value;
      } else if (!Number(value, a == "--scans" ? &scans : &scanTime)) {
        return kUsage.wrong(a + " needs a number, not \"" + value + "\"");
      }
    } else if (platform::isLongOption(a)) {
      return kUsage.unknown(a);
    } else if (runFile.empty()) {
      runFile = a;
    } else {
      names.push_back(a);
    }
  }
  if (runFile.empty()) return kUsage.wrong("no run file given");
  control::CfbCallEntryHost calls;
  control::LogicHarness harness(&calls);
  if (!harness.Load(runFile, ilFile)) {
    std::printf("load error: %s\n", harness.ErrorText().c_str());
    return 1;
  }
  for (int n = 1; n <= scans; ++n) {
    if (scanTime >= 0) {
      if (auto* t = static_cast<control::DIntVariable*>(harness.Find("#ScanTime"))) t->SetValue(scanTime);
    }
    uint32_t result = harness.Scan();
    std::printf("scan %d: %u %s\n", n, result, harness.Format(names).c_str());
  }
  return 0;
}
