// qzlogicrun: loads a control project (run file, ".IL" image, and the SFC charts that "BUILD.INC" beside
// the run file names) and runs its logic for a number of scans without the controller, printing chosen
// variables after each scan (composite variables as {member,...}, an SFC step as {X,{DAY,HR,MIN,SEC,MS}}).
//
//   qzlogicrun RUN_FILE [--il IL_FILE] [--scans N] [--scan-time MS] VARIABLE...
//
// --scan-time sets #ScanTime before every scan (the time SFC step timers advance by).
// Output: one line per scan, "scan <n>: <result> name=value ...". A load error is printed with its
// module, code, text and arguments, and the program exits with 2; usage errors exit with 1.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/logic/compiler/program_entries_cfb.h"
#include "control/logic/testing/logic_harness.h"
#include "control/variables/variable.h"

int main(int argc, char** argv) {
  std::string runFile;
  std::string ilFile;
  int scans = 1;
  int scanTime = -1;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--il" && i + 1 < argc) {
      ilFile = argv[++i];
    } else if (a == "--scans" && i + 1 < argc) {
      scans = std::atoi(argv[++i]);
    } else if (a == "--scan-time" && i + 1 < argc) {
      scanTime = std::atoi(argv[++i]);
    } else if (a == "--help" || a == "-h") {
      runFile.clear();
      break;
    } else if (runFile.empty()) {
      runFile = a;
    } else {
      names.push_back(a);
    }
  }
  if (runFile.empty() || scans < 0) {
    std::fprintf(stderr, "usage: qzlogicrun RUN_FILE [--il IL_FILE] [--scans N] [--scan-time MS] VARIABLE...\n");
    return 1;
  }
  control::CfbCallEntryHost calls;
  control::LogicHarness harness(&calls);
  if (!harness.Load(runFile, ilFile)) {
    std::printf("load error: %s\n", harness.ErrorText().c_str());
    return 2;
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
