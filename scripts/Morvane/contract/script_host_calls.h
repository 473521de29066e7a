// The host's side of XJSetHostCalls (script_library.h): the calls of the including program's own window
// layer, and their hand-over to a loaded script library. Header-only, so that the calls are those of the
// copy of the platform layer that includes it (the host's).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/classes.h"
#include "platform/controls/dialog.h"
#include "platform/module/guard.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"
#include "scripts/Morvane/contract/script_library.h"

namespace scriptlib {

// The record's modal dialog in the host's dialog layer: the template read from the library's resource file,
// the values set into their controls as it opens, and a push button's click ending it with the button's id.
inline intptr_t RunModalDialog(ScriptHostWindow window, const char16_t* resourceFile, uint32_t templateId,
                               const ScriptDialogValue* values, int32_t count) {
  const platform::WindowId owner = platform::windowFromParam(window);
  if (!platform::isWindow(owner) || resourceFile == nullptr || count < 0 || (count > 0 && values == nullptr))
    return -1;
  platform::ResourceError error;
  const platform::ResourceModulePtr resources =
      platform::ResourceModule::loadFile(std::filesystem::path(platform::toUtf8(resourceFile)), &error);
  if (resources == nullptr) return -1;
  std::vector<std::pair<int, std::u16string>> moved;
  for (int32_t i = 0; i < count; ++i)
    moved.emplace_back(values[i].control, values[i].text != nullptr ? values[i].text : u"");
  return platform::dialogBox(
      resources.get(), platform::ResourceId(templateId), owner,
      [moved](platform::WindowId dialog, uint32_t message, platform::WParam wParam,
              platform::LParam) -> platform::LResult {
        if (message == platform::kMsgInitDialog) {
          for (const auto& [control, text] : moved) platform::setDlgItemText(dialog, control, text);
          return 1;
        }
        if (message == platform::kMsgCommand && ((wParam >> 16) & 0xFFFF) == platform::kButtonNotifyClicked) {
          const int id = static_cast<int>(wParam & 0xFFFF);
          const platform::WindowId control = platform::getDlgItem(dialog, id);
          const uint32_t type =
              static_cast<uint32_t>(platform::windowLong(control, platform::kWindowLongStyle)) &
              platform::kButtonStyleTypeMask;
          if (control != platform::kNoWindow &&
              platform::equalsNoCase(platform::windowClassName(control), platform::kButtonClass) &&
              (type == platform::kButtonStylePushButton || type == platform::kButtonStyleDefPushButton)) {
            platform::endDialog(dialog, id);
            return 1;
          }
        }
        return 0;
      });
}

// The host's window calls in the record that a library takes.
inline const ScriptHostCalls& HostWindowCalls() {
  static const ScriptHostCalls calls{
      sizeof(ScriptHostCalls),
      [](ScriptHostWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        return platform::sendMessage(platform::windowFromParam(window), message, wParam, lParam);
      },
      [](ScriptHostWindow window, uint32_t message, uintptr_t wParam, intptr_t lParam) -> int32_t {
        return platform::postMessage(platform::windowFromParam(window), message, wParam, lParam) ? 1 : 0;
      },
      [](ScriptHostWindow window) -> int32_t {
        const platform::WindowId id = platform::windowFromParam(window);
        return platform::isWindow(id) && platform::isWindowEnabled(id) ? 1 : 0;
      },
      [](ScriptHostWindow window) -> int32_t { return platform::isWindow(platform::windowFromParam(window)) ? 1 : 0; },
      [](ScriptHostWindow window, const char16_t* text, const char16_t* caption, uint32_t type) -> int32_t {
        const platform::WindowId id = platform::windowFromParam(window);
        if (!platform::isWindow(id) || !platform::isWindowVisible(id)) return 0;
        return platform::messageBox(id, text ? text : u"", caption ? caption : u"", type);
      },
      [](ScriptHostWindow window) -> int32_t {
        const platform::WindowId id = platform::windowFromParam(window);
        return platform::isWindow(id) && platform::isWindowVisible(id) ? 1 : 0;
      },
      [](const char16_t* className, const char16_t* title) -> ScriptHostWindow {
        const platform::WindowId id = platform::findWindow(className ? className : u"", title ? title : u"");
        return static_cast<ScriptHostWindow>(id);
      },
      &RunModalDialog,
  };
  return calls;
}

// Hands the host's window calls to `library` when it takes them (exports XJSetHostCalls), inside the
// plug-in guard; true when it took them without a fault.
inline bool HandHostWindowCalls(const platform::Module& library) {
  auto set = reinterpret_cast<XJSetHostCallsFn>(library.symbol(kSetHostCallsName));
  if (set == nullptr) return false;
  return platform::guarded([&] { set(&HostWindowCalls()); }).ok;
}

// Hands the host's window calls to the component library registered for `clsid` (one that exports
// XJSetHostCalls), before or after its first object is made: the library is loaded once in the process,
// so the module answered is the one the class registry creates the objects from. Keep the module while
// the component's objects live; empty when the class is not registered or its library cannot be loaded.
inline platform::Module HandHostWindowCallsToClass(const platform::com::CLSID& clsid) {
  const std::u16string file = platform::com::registeredLibraryOf(clsid);
  if (file.empty()) return {};
  platform::Module library = platform::Module::load(std::u16string_view(file));
  if (library) HandHostWindowCalls(library);
  return library;
}

}  // namespace scriptlib
