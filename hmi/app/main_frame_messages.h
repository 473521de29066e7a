// The dispatch of the main window's messages that no built module registers: the tick and the scan,
// the tag writes, the main window's own small handlers (queueing a tag, re-linking an alias, the
// task-bar icon, the recipe-save count, the library command names,
// the program's and project's paths)
// and the least seams of handlers whose modules are not built yet (events and system errors), which a
// module built later takes over by registering its own (the first registration of a number handles it).
#pragma once

#include <cstdint>

#include "hmi/app/main_frame_tick.h"
#include "hmi/app/main_frame_writes.h"
#include "platform/framework/framework.h"

namespace hmi {

class CMainFrame;

// The task-bar icon whose notifications the main window answers, and its pop-up menu.
inline constexpr uint32_t kTrayIconId = 128;
inline constexpr uint32_t kTrayMenuId = 159;
// The command names of WMR_RUNLIBFUNCTION with wParam 0 and the commands they post.
struct LibraryCommandName {
  const char16_t* name;
  uint32_t command;
};
inline constexpr LibraryCommandName kLibraryCommandNames[] = {
    {u"Exit", 101},        {u"VarDatabase", 108}, {u"AlarmLog", 109}, {u"DriverDiagnostics", 111},
    {u"ToggleLogic", 138}, {u"Debug", 139},       {u"AboutBox", 102}, {u"EditUserList", 171},
};
// The status a failed device write leaves on its tag, and the highest status a completed write clears.
inline constexpr int32_t kStatusWriteFailed = 10;
inline constexpr int32_t kHighestClearedWriteStatus = 5;

class MessageModule {
 public:
  // Adds the handlers of the tick, the scan, the tag writes and the window's own messages (before the
  // modules', so that the array form of the writes stays here).
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map);
  // Adds the stand-ins of messages whose modules are not built (after the modules', so that a built
  // module's own handler comes first).
  void RegisterSeams(CMainFrame& frame, platform::framework::MessageMap& map);

  // Handlers (public for the tests).
  platform::LResult OnQueueTag(CMainFrame& frame, platform::WParam tagId);
  platform::LResult OnAssignIndirect(CMainFrame& frame, platform::LParam ids);
  platform::LResult OnTrayIcon(CMainFrame& frame, platform::WParam iconId, platform::LParam mouseMessage);
  platform::LResult OnRunLibraryFunction(CMainFrame& frame, platform::WParam entry, platform::LParam text);
};

}  // namespace hmi
