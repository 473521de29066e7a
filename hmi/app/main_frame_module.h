// The share of one module of the HMI in the main window: its members, its
// one initialisation when the main window is made, its one clean-up when it
// is destroyed, and the window messages it handles.
#pragma once

#include <string_view>

#include "platform/framework/framework.h"

namespace hmi {

class CMainFrame;

class FrameModule {
 public:
  virtual ~FrameModule() = default;
  // A short name ("panels", "scripts", ...); traces and tests use it.
  virtual std::string_view ModuleName() const = 0;
  // Runs in the main window's constructor, in the fixed module order.
  virtual void Init(CMainFrame& frame) {}
  // Runs in the main window's destructor, in the fixed clean-up order.
  virtual void CleanUp(CMainFrame& frame) {}
  // Adds the module's message handlers; a number handled already by an
  // earlier module stays with that module.
  virtual void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {}
};

}  // namespace hmi
