// What the main window needs of the panel list and the operator's session
// before those modules exist: the panels in list order with their state,
// opening a panel by name, the panel-selection dialog, the current access
// level, user activity and the title bar. The base classes answer as an
// empty project with nobody logged on; the panel and log-in modules fill
// them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/window.h"

namespace hmi {

class IPanelList {
 public:
  virtual ~IPanelList() = default;

  // Panels in panel-list order.
  virtual size_t Count() const { return 0; }
  virtual std::u16string Name(size_t index) const { return {}; }
  // Open with a window.
  virtual bool IsOpen(size_t index) const { return false; }
  virtual platform::WindowId Window(size_t index) const { return platform::kNoWindow; }
  // The access level the panel asks for.
  virtual int32_t AccessLevel(size_t index) const { return 0; }
  virtual bool GesturesEnabled(size_t index) const { return false; }
  // The index of the panel of that name; -1 when there is none.
  virtual ptrdiff_t Find(std::u16string_view name) const { return -1; }
  // Opens the panel; false when it cannot be opened.
  virtual bool OpenPanel(std::u16string_view name) { return false; }
  // The modal panel-selection dialog for `accessLevel`; the chosen panel's
  // name, empty when none was chosen.
  virtual std::u16string SelectPanel(int32_t accessLevel) { return {}; }

  // True when any panel is open.
  bool AnyOpen() const {
    for (size_t i = 0; i < Count(); ++i) {
      if (IsOpen(i)) return true;
    }
    return false;
  }
};

class IUserSession {
 public:
  virtual ~IUserSession() = default;
  // 0 .. 999 (999: administrator).
  virtual int32_t CurrentAccessLevel() const { return 0; }
  // The operator did something (restarts the automatic log-out time).
  virtual void ReportUserActivity() {}
  // Shows the title bar for the access level.
  virtual void RefreshTitleBar(int32_t accessLevel) {}
};

}  // namespace hmi
