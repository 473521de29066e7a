// collectorpeer: a stand-in for the historian collector, the outside program that the HMI starts as
// "OTXCollector.exe" from its program folder when Log.txt's destination is 0. It does what the HMI asks of
// that program and records what it saw, for tests:
//   - at its start it reads every value of the registry key
//     HKEY_LOCAL_MACHINE\SOFTWARE\Ambrell, Inc.\Chronarch\Services\Tessel Suite Collector;
//   - it waits for the named auto-reset event "VantorHistorianEvent" and ends once it is set, unless it was
//     told to ignore it (then it records the event and goes on running, deaf to SIGTERM as well, until it is
//     killed).
//
//   collectorpeer [--panel-root DIR] [--record FILE] [--ignore-stop]
//
// The HMI starts it without arguments: then the environment tells it the same, QZ_COLLECTORPEER_RECORD (the
// record file) and QZ_COLLECTORPEER_IGNORE_STOP=1; without either the record goes to "<program>.seen"
// beside the program. The record gets one line per step, each written through at once:
//   start pid=<pid> arguments=<n> hidden=<0|1>
//   key missing <status>                      (the key could not be opened)
//   value <name> number <decimal>
//   value <name> string <bytes> <text>        (the text in UTF-8, without a terminator)
//   value <name> type <type> <bytes>
//   waiting
//   stop-event                                 (the event was set)
//   ignoring                                   (and it goes on running)
//   end
// Exit code 0 after the event, 1 when the record cannot be written, 2 for a wrong command line.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/cli/program_usage.h"
#include "platform/kernel/kernel.h"
#include "platform/panel/panel_root.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"

namespace {

constexpr platform::ProgramUsage kUsage{"collectorpeer",
    "usage: collectorpeer [--panel-root DIR] [--record FILE] [--ignore-stop]\n"
    "Stands in for the historian collector: records the values of its registry key, then ends when the named\n"
    "event VantorHistorianEvent is set (with --ignore-stop it goes on running until it is killed).\n"
    "Without options: QZ_COLLECTORPEER_RECORD names the record file (default <program>.seen) and\n"
    "QZ_COLLECTORPEER_IGNORE_STOP=1 ignores the event.\n"};

constexpr char16_t kKey[] = u"SOFTWARE\\Ambrell, Inc.\\Chronarch\\Services\\Tessel Suite Collector";
constexpr char16_t kStopEvent[] = u"VantorHistorianEvent";

FILE* g_record = nullptr;

void Record(const std::string& line) {
  std::fprintf(g_record, "%s\n", line.c_str());
  std::fflush(g_record);
}

void RecordValues() {
  platform::RegKey key;
  if (platform::RegStatus status = key.open(platform::RegKey(platform::RegRoot::LocalMachine), kKey, platform::RegAccess::Read);
      status != 0) {
    Record("key missing " + std::to_string(status));
    return;
  }
  for (uint32_t i = 0;; ++i) {
    std::u16string name;
    platform::RegType type = platform::RegType::None;
    std::string data(4096, '\0');
    uint32_t size = static_cast<uint32_t>(data.size());
    if (key.enumValue(i, &name, &type, data.data(), &size) != 0) break;
    data.resize(size);
    const std::string line = "value " + platform::toUtf8(name) + " ";
    if (type == platform::RegType::Number && size == 4) {
      uint32_t n = 0;
      std::memcpy(&n, data.data(), 4);
      Record(line + "number " + std::to_string(n));
    } else if (type == platform::RegType::String) {
      Record(line + "string " + std::to_string(size) + " " + platform::toUtf8(platform::fromUtf16Le(data)));
    } else {
      Record(line + "type " + std::to_string(static_cast<uint32_t>(type)) + " " + std::to_string(size));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  std::string record;
  bool ignoreStop = false;
  if (const char* env = std::getenv("QZ_COLLECTORPEER_RECORD"); env && *env) record = env;
  if (const char* env = std::getenv("QZ_COLLECTORPEER_IGNORE_STOP"); env && std::strcmp(env, "1") == 0) ignoreStop = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--record") {
      if (i + 1 >= argc) return kUsage.wrong("--record needs a file");
      record = argv[++i];
    } else if (a == "--ignore-stop") {
      ignoreStop = true;
    } else {
      return kUsage.unknown(a);
    }
  }
  if (record.empty()) record = platform::executablePath().string() + ".seen";
  g_record = std::fopen(record.c_str(), "a");
  if (!g_record) {
    std::fprintf(stderr, "collectorpeer: cannot write %s\n", record.c_str());
    return 1;
  }
  Record("start pid=" + std::to_string(platform::currentProcessId()) + " arguments=" + std::to_string(argc - 1) +
         " hidden=" + (platform::startedHidden() ? "1" : "0"));
  RecordValues();
  platform::Event stop = platform::Event::create(kStopEvent, false, false);
  if (!stop.valid()) {
    Record("no stop event");
    return 1;
  }
  if (ignoreStop) ::signal(SIGTERM, SIG_IGN);
  Record("waiting");
  stop.wait(platform::kInfinite);
  Record("stop-event");
  if (ignoreStop) {
    Record("ignoring");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  Record("end");
  return 0;
}
