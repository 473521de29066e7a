// The members that the main window keeps for the modules that are not built
// out yet, one object per module. Each starts in its initial state (lists
// empty, pointers null, the flags as the main window's construction sets
// them) and is cleaned up by the main window's destructor in the fixed
// order. A module that is built out moves its object into a file of its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/alarms/alarm_display_registry.h"
#include "hmi/app/main_frame_control_windows.h"
#include "hmi/app/main_frame_dialogs.h"  // dialogs: the About box
#include "hmi/app/main_frame_keyboard.h"
#include "hmi/app/main_frame_login.h"
#include "hmi/app/main_frame_module.h"
#include "hmi/app/main_frame_retentive.h"
#include "hmi/base/services/device_services.h"
#include "hmi/base/services/network_services.h"
#include "hmi/base/services/script_services.h"
#include "hmi/base/services/tag_services.h"
#include "platform/panelinfo/panel_info.h"

namespace hmi {

// ControlWindowsModule and ListBoxModule: main_frame_control_windows.h.

// AlarmModule: main_frame_alarms.h.

// Registered alarm display windows (main_frame_alarm_displays.cpp): the registry and its messages.
class AlarmDisplayModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "alarm displays"; }
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;
  CAlarmDisplayRegistry registry;
};
// The alarm list the dispatch fills: the services' or the alarm module's own.
IAlarmList* DispatchAlarmList(CMainFrame& frame);

// TrendModule and HistoricalTrendModule: main_frame_trends.h.

// The platform information block of the panel: 2584 bytes whose first
// 32-bit word is the block's size; the HMI reads the platform level at byte
// 596. Level 0: no script components and no script host; levels 0 and 1: no
// historical trend store.
class PlatformInfoModule : public FrameModule {
 public:
  static constexpr size_t kBlockSize = platform::kPlatformInfoSize;
  static constexpr size_t kLevelOffset = platform::kPlatformInfoLevelOffset;
  static constexpr uint32_t kErrorNotSupported = platform::kPlatformInfoNotSupported;
  std::string_view ModuleName() const override { return "platform"; }
  void Init(CMainFrame& frame) override;
  uint32_t PlatformLevel() const;
  void SetPlatformLevel(uint32_t level);
  std::array<uint8_t, kBlockSize> block{};
};


// Devices and drivers. The module handles the device messages (main_frame_devices.cpp): the OPC client's
// values (WMR_DRIVERDATA), a point's active mark (WMR_DRIVERWRITEDONE), new device parameters
// (WMR_DRIVERREQUEST), an event with a value (WMR_LOGEVENTVALUE), the switch of a redundant device
// (WMR_DEVICECMD) and the device dialog command (kCmdDriverLog).
class DeviceModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "devices"; }
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // Handlers (public for the tests).
  platform::LResult OnDriverData(CMainFrame& frame, platform::WParam ids, platform::LParam records);
  platform::LResult OnPointActive(CMainFrame& frame, platform::WParam pointId, platform::LParam flag);
  platform::LResult OnChangeDeviceParameters(CMainFrame& frame, platform::WParam count, platform::LParam args);
  platform::LResult OnLogEventValue(CMainFrame& frame, platform::WParam value, platform::LParam text);
  platform::LResult OnSwitchDevice(CMainFrame& frame, platform::LParam name);
  platform::LResult OnDeviceDialog(CMainFrame& frame);
  // The integrated driver's switch of one point (the tag dialog's way to it); 0 without the own device host.
  int32_t SetPointActive(CMainFrame& frame, const char16_t* deviceName, const char16_t* secondName,
                         int32_t pointId, int32_t active);
  // The first point id of the partner copies: the tag count the point lists were built for, else the tag
  // database's count.
  int32_t PointIdBase(CMainFrame& frame) const;

  IDeviceServices* devices = nullptr;
  int32_t ioEnabled = 1;  // cleared when panel networking is on
  int32_t firstScanDone = 0;
  int32_t opcIdBase = 0;  // the tag count of the point lists (set when they are built)
  // The device dialog: open while it runs; `deviceDialog` runs it modally (null: none is built in).
  int32_t deviceDialogOpen = 0;
  std::function<void(CMainFrame&)> deviceDialog;
};

// The calculated-point list (main_frame_calculated.cpp; the list: hmi/expressions/calculated_points.h).
class CCalculatedPointList;
class CalculatedPointModule : public FrameModule {
 public:
  CalculatedPointModule();
  ~CalculatedPointModule() override;
  std::string_view ModuleName() const override { return "calculated points"; }
  void CleanUp(CMainFrame& frame) override;
  // The start-up step: builds the list over the main window's tag database (none without one).
  void CreatePointList(CMainFrame& frame);
  // Point `pointId` after a change of a tag it reads (dependant code 10000): the list's update, or the
  // run-time services' while no list was built.
  void UpdatePoint(CMainFrame& frame, int32_t pointId, int32_t position);
  std::unique_ptr<CCalculatedPointList> pointList;
};

// KeyboardModule: main_frame_keyboard.h.

// Data logging and the network services of the main window: the local
// address monitor, the discovery announcer and the handling of an address
// change.
class DataLogModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "data log"; }
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;
  // Handler of WMR_ADDRESSCHANGED (public for the tests).
  platform::LResult OnAddressChanged(CMainFrame& frame, platform::LParam address);

  IDataLogServices* dataLog = nullptr;
  INetworkServices* network = nullptr;
  int32_t loggingPeriodMinutes = 60;
  int64_t lastLogTime = 0;
  void* dataLogDatabase = nullptr;
  void* logGroups = nullptr;
  int32_t dataLogFileGood = 1;
  int32_t noLoggedTags = 0;
  void* localAddressMonitor = nullptr;
  std::unique_ptr<IDiscoveryAnnouncer> discoveryAnnouncer;
};

// Device writes waiting to be sent (a ring of 2048 records of 24 bytes) and
// the panel-network manager.
class PendingWritesModule : public FrameModule {
 public:
  static constexpr size_t kCapacity = 2048;
  static constexpr size_t kRecordSize = 24;
  std::string_view ModuleName() const override { return "pending writes"; }
  void Init(CMainFrame& frame) override;
  void CleanUp(CMainFrame& frame) override;
  std::vector<std::array<uint8_t, kRecordSize>> ring;
  // Copies of the text value and the address of each record, kept until the flush takes it (one per ring
  // record; filled by the point links, main_frame_panel_network.h).
  std::vector<std::u16string> texts;
  std::vector<std::u16string> addresses;
  size_t head = 0;
  size_t count = 0;
  void* panelNetworkManager = nullptr;
};

// RetentiveModule: main_frame_retentive.h.

// Script members: the script object, debugger state, the script engine, the
// pending recipe saves and the script-host clients.
class ScriptModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "scripts"; }
  void CleanUp(CMainFrame& frame) override;
  // The run-script messages, handled by the main window's own scripts (main_frame_scripts.h); command 138,
  // the extension libraries' commands 3000-3999 and WMR_FINDLIBRARY.
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  // Commands 3000-3999: slot (id - 3000) / 32, ordinal 100 + (id - 3000) % 32 of the extension libraries,
  // called with the main window's handle. A command that comes while one runs is dropped; one whose slot
  // or ordinal is not loaded does nothing.
  void OnExtensionCommand(CMainFrame& frame, uint32_t id);
  // WMR_FINDLIBRARY: 1 + the index of the extension library of that name, 0 for none.
  static platform::LResult OnFindExtensionLibrary(std::u16string_view name);

  IScriptServices* scripts = nullptr;
  int32_t pendingRecipeSaves = 0;
  int32_t scriptCount = 0;
  int32_t extensionCommandBusy = 0;  // 1 while an extension library's command runs
};

// LoginModule and SystemTagsModule: main_frame_login.h.

}  // namespace hmi
