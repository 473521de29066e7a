// The class "Panels": open, close, iconize, restore, hide, show and print operator panels and show the
// panel index, each by one or two private messages to the HMI's main window; and the panel snapshots of
// the class "Web", whose picture the HMI draws and writes.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "hmi/base/hmi_messages.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// A position of 10 pixels per unit, 0 .. 127: negative values count as 0, the rest is truncated.
uint32_t PositionUnits(double value) {
  if (!(value > 0.0)) return 0;  // negative, zero and NaN
  const double units = value / 10.0;
  return units >= 127.0 ? 127u : static_cast<uint32_t>(units);
}

// The name in a block from the process heap, which the HMI frees after handling the open request.
char16_t* HeapCopy(const char16_t* name) {
  const size_t length = std::char_traits<char16_t>::length(name);
  auto* block = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (block != nullptr) std::memcpy(block, name, (length + 1) * sizeof(char16_t));
  return block;
}

// Posts the message with the name, or 0 without one.
int32_t PostNameOrAll(ScriptHostWindow host, uint32_t message, int32_t argc, const ScriptArg* args,
                      double* result) {
  const char16_t* name = argc >= 1 ? TextArg(argc, args, 0) : nullptr;
  if (argc >= 1 && name == nullptr) return 0;
  if (!PostToHost(host, message, 0, TextParam(name))) return 0;
  *result = 1.0;
  return 1;
}

// The snapshot request "<panel>,<file>" (at most 291 characters); the HMI chooses the picture's format by
// the letter after the file name's last dot (b a bitmap, j a JPEG file) and answers 1 when it wrote it.
int32_t PanelSnapshot(ScriptHostWindow host, int32_t argc, const ScriptArg* args, double* result) {
  constexpr size_t kRequestChars = 292;
  char16_t buffer[kRequestChars];
  BoundedText request(buffer, kRequestChars);
  if (!JoinTextArgs(argc, args, request) || !request.Fits()) return 1;
  intptr_t written = 0;
  if (!SendToHost(host, hmi::WMR_PANELTEXTCMD, 0, TextParam(request.Text()), &written)) return 0;
  *result = written != 0 ? 1.0 : 0.0;
  return 1;
}

}  // namespace

int32_t WindowOpen(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc == 0) {
    if (!PostToHost(host, hmi::WMR_PANELLIST, 0, 0)) return 0;
    *result = 1.0;
    return 1;
  }
  if (argc != 1 && argc != 3) return 1;  // no alternative: nothing posted, the result stays 0.0
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return 0;
  uintptr_t position = 0;
  if (argc == 3) {
    position = 0x8000u + 256u * PositionUnits(args[1].value.number) + PositionUnits(args[2].value.number);
  }
  char16_t* block = HeapCopy(name);
  if (block == nullptr) return 0;
  if (!PostToHost(host, hmi::WMR_OPENPANEL, position, TextParam(block))) {
    std::free(block);  // nobody else will
    return 0;
  }
  *result = 1.0;
  return 1;
}

int32_t WindowClose(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc == 0) {
    if (!PostToHost(host, hmi::WMR_CLOSEALLPANELS, 0, 0)) return 0;
    *result = 1.0;
    return 1;
  }
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return 0;
  // The panel's pop-up windows go first, then the panel.
  if (!PostToHost(host, hmi::WMR_CLOSEPANELDIALOGS, 0, TextParam(name))) return 0;
  if (!PostToHost(host, hmi::WMR_CLOSEPANEL, 0, TextParam(name))) return 0;
  *result = 1.0;
  return 1;
}

int32_t WindowIconize(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostNameOrAll(host, hmi::WMR_MINIMIZEPANEL, argc, args, result);
}

int32_t WindowRestore(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc == 0) return PostNameOrAll(host, hmi::WMR_RESTOREALLPANELS, 0, args, result);
  return PostNameOrAll(host, hmi::WMR_RESTOREPANEL, argc, args, result);
}

int32_t WindowHide(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostNameOrAll(host, hmi::WMR_HIDEPANEL, argc, args, result);
}

int32_t WindowShow(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostNameOrAll(host, hmi::WMR_SHOWPANEL, argc, args, result);
}

int32_t WindowPrint(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* name = argc >= 1 ? TextArg(argc, args, 0) : nullptr;
  if (argc >= 1 && name == nullptr) return 0;
  intptr_t idle = 0;
  if (!SendToHost(host, hmi::WMR_PRINTIDLE, 0, 0, &idle) || idle == 0) return 0;  // a print job runs
  if (name != nullptr) SendToHost(host, hmi::WMR_PRINTPANEL, 0, TextParam(name));
  *result = 1.0;
  return 1;
}

int32_t WindowIndex(ScriptHostWindow host, int32_t, ScriptArg*, double* result) {
  if (!HasHostCalls()) return 0;
  *result = HostAcceptsInput(host) && PostToHost(host, hmi::WMR_PANELLIST, 0, 0) ? 1.0 : 0.0;
  return 1;
}

int32_t PanelToBitmap(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PanelSnapshot(host, argc, args, result);
}

int32_t PanelToJpeg(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PanelSnapshot(host, argc, args, result);
}

}  // namespace morvane
