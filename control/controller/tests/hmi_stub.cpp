// hmi_stub: plays the HMI program towards the control runtime's supervision, through the IPC client over
// the panel's local channel (the panel root comes from QZ_PANEL_ROOT, as for every panel program).
//
// It writes its own process id into KovVantorRestartProcessId, then increments KovVantorRestartWatchdog
// every HMI_STUB_PERIOD_MS (default 50) real milliseconds, except while the file named by HMI_STUB_STALL
// exists (its heartbeat stops, as a hung HMI's would). It ends when a write fails (the controller went
// away, also while stalled), after HMI_STUB_LIFETIME_S seconds (default 120), or when it is ended. It takes
// no arguments: --help prints the usage, any other argument ends it with the usage and exit code 2.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ipc/ipc_api.h"
#include "ipc/ipcnet_api.h"
#include "platform/cli/program_usage.h"
#include "platform/text/utf.h"

namespace {

constexpr platform::ProgramUsage kUsage{"hmi_stub",
    "usage: hmi_stub\n"
    "Plays the HMI program towards the control runtime's supervision over the panel's local channel\n"
    "(panel root: QZ_PANEL_ROOT). Settings from the environment:\n"
    "  HMI_STUB_PERIOD_MS   milliseconds between heartbeats (default 50)\n"
    "  HMI_STUB_STALL       a file; while it exists the heartbeat stops\n"
    "  HMI_STUB_LIFETIME_S  seconds until it ends (default 120)\n"};

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 10);
}

bool Write(IpcClientConnection* h, const char16_t* name, const void* value) {
  IpcVarInfo info{};
  info.size = sizeof info;
  if (_IpcGetVarInfo(h, name, &info) != 0) return false;
  return _IpcSetVarData(h, info.elementType, info.variableId, info.index1, info.resolutionKind,
                        info.resolutionIndex, value) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  if (argc > 1) return kUsage.unknown(argv[1]);
  using namespace std::chrono;
  const auto period = milliseconds(EnvNumber("HMI_STUB_PERIOD_MS", 50));
  const auto end = steady_clock::now() + seconds(EnvNumber("HMI_STUB_LIFETIME_S", 120));
  const char* stall = std::getenv("HMI_STUB_STALL");

  IpcClientConnection* h = nullptr;
  for (;;) {
    IpcConnectionSettings s{};
    s.words[0] = 2;
    if (_IpcConnectEx(nullptr, &h, uint32_t(IPCNET_KIND_LOCAL), s) == 0 && h != nullptr) break;
    h = nullptr;
    if (steady_clock::now() > end) return 3;
    std::this_thread::sleep_for(milliseconds(100));
  }
  const std::u16string pid = platform::fromUtf8(std::to_string(getpid()));
  if (!Write(h, u"KovVantorRestartProcessId", pid.c_str())) return 4;
  int32_t beat = 0;
  while (steady_clock::now() < end) {
    std::error_code error;
    if (stall == nullptr || !std::filesystem::exists(stall, error)) {
      ++beat;
      if (!Write(h, u"KovVantorRestartWatchdog", &beat)) break;
    } else if (_IpcNoOperation(h) != 0) {
      break;  // stalled, but still ends with its controller
    }
    std::this_thread::sleep_for(period);
  }
  _IpcDisconnect(h);
  return 0;
}
