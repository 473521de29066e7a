#include "remote/server/vexil_system_commands.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/fs/last_error.h"
#include "platform/fs/panel_path.h"
#include "platform/kernel/kernel.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "remote/server/vexil_files.h"

namespace remote {
namespace {

constexpr size_t kStrings = 192;          // command 1's string area
constexpr size_t kStartupInfo = 104;      // command 1's start-up information
constexpr uint32_t kUseShowWindow = 0x1;  // its flag word says that "show window" counts
constexpr uint16_t kShowHidden = 0;
constexpr std::chrono::milliseconds kCloseWait{5000};

void FailSystem(VexilPacket& packet, uint32_t error, uint32_t result = 0) {
  packet.SetStatus(error);
  packet.SetResult(result);
}

// A text of command 1's string area, when its flag says it is there: nothing when it is absent,
// an error when it does not end inside the packet.
struct Given {
  bool present = false;
  std::u16string text;
};
std::optional<Given> StringAt(const VexilPacket& packet, size_t presentAt, size_t offsetAt) {
  if (packet.Word(presentAt) == 0) return Given{};
  const uint64_t at = kStrings + 2ull * packet.Word(offsetAt);
  if (at >= packet.TotalLength()) return std::nullopt;
  auto text = packet.Text(static_cast<size_t>(at), kVexilPacketSize / 2, packet.TotalLength());
  if (!text) return std::nullopt;
  return Given{true, TranslateVexilPath(*text)};
}

// A client's path below the panel root in the panel form "\folder\name", or the error that refuses it.
VexilPath PanelForm(std::u16string_view path) {
  VexilPath checked = CheckVexilPath(path, true);
  if (checked.error != 0) return checked;
  std::u16string& p = checked.panelPath;
  for (char16_t& c : p) {
    if (c == u'/') c = u'\\';
  }
  if (p.empty() || p.front() != u'\\') p.insert(p.begin(), u'\\');
  return checked;
}

// Collects the program when it ends, so that nothing of it stays behind in the process table.
void CollectWhenEnded(platform::ProcessId pid) {
  try {
    std::thread([pid] {
      while (platform::waitForProcess(pid, std::chrono::hours(1)) == platform::ProcessStatus::kTimedOut) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the program is collected by whoever waits for it next (commands 34 and 37 do not need it).
  }
}

// Command 1's work: the new process id, or 0 with the error.
struct Started {
  platform::ProcessId pid = 0;
  uint32_t error = 0;
};
Started StartProgram(const Given& application, const Given& commandLine, const Given& folder, bool hidden) {
  std::vector<std::string> arguments;
  if (commandLine.present) arguments = platform::splitCommandLine(platform::toUtf8(commandLine.text));
  std::u16string program;
  if (application.present) {
    program = application.text;
  } else if (!arguments.empty()) {
    program = platform::fromUtf8(arguments.front());
    arguments.erase(arguments.begin());
  }
  if (program.empty()) return {0, platform::kErrorInvalidParameter};
  if (program.find_first_of(u"\\/") == std::u16string::npos) program = std::u16string(kVexilSystemFolder) + u"\\" + program;
  const VexilPath checked = PanelForm(program);
  if (checked.error != 0) return {0, checked.error};
  const auto file = platform::resolveProgram(platform::toUtf8(checked.panelPath));
  if (file.empty()) return {0, platform::kErrorFileNotFound};
  // The executable found (perhaps without the name's extension) stays below the root too.
  const VexilPath found = CheckVexilPath(platform::toPanelPath(file), true);
  if (found.error != 0 || found.panelPath.empty()) return {0, found.error ? found.error : platform::kErrorAccessDenied};
  platform::StartOptions options;
  options.hidden = hidden;
  if (folder.present) {
    const VexilPath where = PanelForm(folder.text);
    if (where.error != 0) return {0, where.error};
    options.currentFolder = platform::toUtf8(where.panelPath);
  }
  platform::setLastError(0);
  const platform::ProcessId pid = platform::startProcessWithArguments(file.string(), arguments, options);
  if (pid == 0) return {0, platform::lastError() ? platform::lastError() : platform::kErrorGeneralFailure};
  CollectWhenEnded(pid);
  return {pid, 0};
}

void CreateProcess(VexilPacket& packet) {
  const auto application = StringAt(packet, 32, 36);
  const auto commandLine = StringAt(packet, 40, 44);
  const auto folder = StringAt(packet, 96, 100);
  const uint32_t flags = packet.Word(kStartupInfo + 44);
  const uint16_t show = static_cast<uint16_t>(packet.Word(kStartupInfo + 48) & 0xFFFF);
  packet.Reset();
  if (!application || !commandLine || !folder) return FailSystem(packet, platform::kErrorInvalidParameter);
  const Started started = StartProgram(*application, *commandLine, *folder, (flags & kUseShowWindow) && show == kShowHidden);
  if (started.pid == 0) return FailSystem(packet, started.error);
  packet.SetWord(176, 0);
  packet.SetWord(180, 0);
  packet.SetWord(184, static_cast<uint32_t>(started.pid));
  packet.SetWord(188, static_cast<uint32_t>(started.pid));  // the main thread's id is the process's
  packet.SetResult(1);
}

void SendWindowMessage(VexilPacket& packet) {
  const uint32_t message = packet.Word(32), wParam = packet.Word(36), lParam = packet.Word(40);
  const auto title = packet.TotalLength() > 44 ? packet.Text(44, kVexilPacketSize / 2, packet.TotalLength())
                                               : std::nullopt;
  packet.Reset();
  if (!title) return FailSystem(packet, platform::kErrorInvalidParameter, 0xFFFFFFFFu);
  const platform::WindowId window = title->empty() ? platform::kNoWindow : platform::findWindow(u"", *title);
  if (window == platform::kNoWindow) return FailSystem(packet, kVexilNoSuchWindow, 0xFFFFFFFFu);
  const platform::SendResult sent = platform::trySendMessage(
      window, message, static_cast<platform::WParam>(wParam), static_cast<platform::LParam>(static_cast<int32_t>(lParam)));
  switch (sent.status) {
    case platform::SendStatus::kDone:
      packet.SetResult(static_cast<uint32_t>(sent.result));
      return;
    case platform::SendStatus::kRefused: return FailSystem(packet, platform::kErrorAccessDenied);
    case platform::SendStatus::kFailed: return FailSystem(packet, platform::kErrorGeneralFailure);
    case platform::SendStatus::kNoWindow:
    case platform::SendStatus::kThreadEnded: return FailSystem(packet, kVexilNoSuchWindow, 0xFFFFFFFFu);
  }
}

void RemoveProcess(const VexilPacket& packet) {
  // The name starts in the result field; the reply is the request unchanged.
  const auto name = packet.Text(28, (kVexilFixedSize - 28) / 2 - 1, kVexilFixedSize);
  if (!name || name->empty()) return;
  const std::string wanted = platform::toUtf8(*name);
  const size_t dot = wanted.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? std::string() : wanted.substr(0, dot);
  for (const platform::ProcessInfo& p : platform::listProcesses()) {
    if (p.name == wanted || (!stem.empty() && p.name == stem)) {
      platform::endProcess(p.pid, kCloseWait);
      return;
    }
  }
}

}  // namespace

bool IsVexilSystemCommand(uint32_t code) {
  return code == 1 || code == 2 || code == 16 || code == 33 || code == 34 || code == 36 || code == 37;
}

void HandleVexilSystemCommand(VexilPacket& packet) {
  switch (static_cast<VexilCommand>(packet.Command())) {
    case VexilCommand::kCreateProcess: return CreateProcess(packet);
    case VexilCommand::kSendWindowMessage: return SendWindowMessage(packet);
    case VexilCommand::kGetPlatform:
      packet.Reset();
      packet.SetResult(kVexilPlatform);
      return;
    case VexilCommand::kGetWindowsDirectory:
      packet.SetText(32, kVexilSystemFolder);
      return;
    case VexilCommand::kIsProcessRunning:
      packet.SetResult(platform::processRunning(static_cast<platform::ProcessId>(packet.Word(32))) ? 1 : 0);
      return;
    case VexilCommand::kGetOSVersion:
      packet.SetResult(platform::kPanelSystemMajorVersion);
      return;
    case VexilCommand::kRemoveProcess: return RemoveProcess(packet);
    default:
      packet.Reset();
      packet.SetStatus(kVexilNotServed);
      return;
  }
}

}  // namespace remote
