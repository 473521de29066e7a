// The HMI's main window: the window that every module, worker thread and
// other program of the panel reaches by its messages, and the owner of the
// whole run-time state of the HMI.
//
// Each module keeps its members in one object of its own inside the main
// window (main_frame_modules.h, main_frame_panels.h ...), is initialised by
// one call when the main window is made and cleaned up by one call when it
// is destroyed, in fixed orders, and registers the messages it handles in
// the window's message map. CMainFrame itself holds the run state shared by
// all (the flags of the start-up, the close and the tick), offers the
// modules its message boxes and bring-to-front, and forwards the operations
// other code calls on the main window to the module that does them.
//
// The modules that are not built yet work through the service interfaces of
// services/; MainFrameServices hands the main window the ones to use (tests
// hand in fakes); a service left null answers as an empty project.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/app/main_frame_alarm_groups.h"
#include "hmi/app/main_frame_alarm_requests.h"
#include "hmi/app/main_frame_alarms.h"
#include "hmi/app/main_frame_close.h"  // start-up and close
#include "hmi/app/main_frame_email.h"
#include "hmi/app/main_frame_messages.h"
#include "hmi/app/main_frame_modules.h"
#include "hmi/app/main_frame_panel_network.h"
#include "hmi/app/main_frame_panels.h"
#include "hmi/app/main_frame_remote_alarms.h"  // remote alarm groups and OPC alarm events
#include "hmi/app/main_frame_requests.h"
#include "hmi/app/main_frame_requests_server.h"
#include "hmi/app/main_frame_collector.h"
#include "hmi/app/main_frame_script_debugger.h"
#include "hmi/app/main_frame_startup.h"  // start-up and close
#include "hmi/app/main_frame_tags.h"
#include "hmi/app/main_frame_trends.h"
#include "hmi/base/queues.h"
#include "platform/framework/framework.h"
#include "platform/panelinfo/panel_info.h"
#include "platform/window/window_remote.h"

namespace hmi {

class CFrameDataLog;  // data logging: main_frame_datalog.h
class CFrameDevices;  // devices: main_frame_devices.h
class CFrameScripts;  // scripts: main_frame_scripts.h

// The main window's class (other programs find the HMI by it) and title.
inline constexpr std::u16string_view kMainFrameClassName = u"TMDIMainWin4IPC16";
inline constexpr std::u16string_view kMainFrameTitle = u"Vantor Runtime";
// The exit code of the message loop after the HMI closed.
inline constexpr int kCloseExitCode = 18;
// wParam of a close message that asks for no confirmation.
inline constexpr platform::WParam kCloseWithoutConfirmation = 20000;
// System command of the window menu key; swallowed by the main window.
inline constexpr platform::WParam kSysCommandKeyMenu = 0xF100;

// Fills the platform information block; 0 on success, else the failure code
// (50: not supported).
using PlatformInfoProvider = std::function<uint32_t(uint8_t* block, size_t size)>;
// The panel's platform level as the host configures it (platform/panelinfo).
using platform::kDefaultPlatformLevel;
using platform::kPlatformInfoKey;
using platform::kPlatformLevelValue;
using platform::HostPlatformInfo;

struct MainFrameServices {
  IPanelList* panels = nullptr;
  // Panel records and windows, and the available memory (null: none / the host's).
  IPanelSystem* panelSystem = nullptr;
  IMemoryStatus* memoryStatus = nullptr;
  IUserSession* session = nullptr;
  ITagAccess* tags = nullptr;
  IScriptServices* scripts = nullptr;
  IDeviceServices* devices = nullptr;
  IDataLogServices* dataLog = nullptr;
  INetworkServices* network = nullptr;
  // The combo-box groups that the list and combo windows consult (null: the main window's request server's).
  IComboBoxXmlServices* comboBoxXml = nullptr;
  // The alarm services (null: the main window's alarm module) and the outputs of its alarm records (null:
  // the module's own in-memory alarm list, no other outputs).
  IAlarmServices* alarms = nullptr;
  const AlarmOutputs* alarmOutputs = nullptr;
  // What the tick and the tag writes use of modules not built yet (null: none of them).
  IRunTimeServices* runTime = nullptr;
  // ---- Start-up and close: the steps of modules not built yet (null: none of them).
  IStartupServices* startup = nullptr;
  ICloseServices* close = nullptr;
  // The panel-network manager (null: one that starts and stops without a network).
  IPanelNetworkManager* panelNetwork = nullptr;
  // Null: HostPlatformInfo.
  PlatformInfoProvider platformInfo;
  // Wall clock in calendar seconds; null: the panel clock.
  std::function<int64_t()> now;
  // Start the request server on TCP 12397 after the start-up panels (the program Runtime; tests that
  // serve clients).
  bool requestServer = false;
  // Start the historian collector at the end of the start-up when Log.txt asks for it (the program Runtime).
  bool historianCollector = false;
  // Without start-up services of their own: register the script components at the start through the
  // registration program under the panel root (the program Runtime).
  bool registerComponents = false;
  // Told "init <module>" and "cleanup <module>" as the modules go (tests).
  std::function<void(std::string_view)> trace;
};

class CMainFrame : public platform::framework::FrameWindow {
 public:
  // The three command-line values: no parameter began with '^', the GUI is
  // shown (no "hidegui"), "profiler" was given.
  CMainFrame(bool noCaretParameter, bool showGui, bool profiler, MainFrameServices services = {});
  ~CMainFrame() override;

  // ---- Message boxes of the main window. Each first sends the window the
  // command that pauses the tick work for one tick (when the window exists
  // and is enabled), then shows the box through the message-box helpers;
  // the result is the button pressed.
  int MessageBoxId(uint32_t textId, uint32_t flags, bool log);  // empty caption
  int MessageBoxIds(uint32_t textId, uint32_t captionId, uint32_t flags, bool log);
  int MessageBoxText(std::u16string_view text, uint32_t flags, bool log);
  int MessageBoxTextCaption(std::u16string_view text, uint32_t captionId, uint32_t flags, bool log);
  // Raises the main window, then the active window when that is another.
  void BringToTop();

  // ---- Panels.
  void OpenMappedPanel(std::u16string_view name, int32_t kind) { m_panels.OpenMappedPanel(*this, name, kind); }
  void RebuildPanelMaps() { m_panels.RebuildPanelMaps(); }
  bool CreatePanels() { return m_panels.CreatePanels(*this); }
  void DeletePanels() { m_panels.DeletePanels(); }
  void OpenStartupPanels() { m_panels.OpenStartupPanels(*this); }
  void ReloadTestPanel() { m_panels.ReloadTestPanel(*this); }
  void CloseAllPanels() { m_panels.CloseAllPanels(*this); }
  void UnloadCachedPanels() { m_panels.UnloadCachedPanels(); }
  void UpdatePanelObjects(const CTag& tag, int32_t recordIndex) { m_panels.UpdatePanelObjects(tag, recordIndex); }
  void RedrawChangedPanels() { m_panels.RedrawChangedPanels(); }
  void RefreshBlinkingPanels() { m_panels.RefreshBlinkingPanels(); }
  // The touch hold (touch_hold.h): set only by panel windows; the flag and the key word are replaced only
  // when the flag changes. Off after the panel management is set up.
  void SetTouchHold(int32_t flag, int32_t key) { m_panels.touchHold.Set(flag, key); }
  bool IsTouchHoldActive() const { return m_panels.touchHold.GetFlag() != 0; }
  int32_t GetTouchHoldKey() const { return m_panels.touchHold.GetKey(); }
  TouchHold& GetTouchHold() { return m_panels.touchHold; }
  // True while the main window shows its own value-entry dialog for a tag (presses on panels are ignored).
  bool IsEntryDialogOpen() const { return m_panels.keypadActive != 0; }

  // ---- The windows that scripts address by name (main_frame_control_windows.h).
  // The first registered list or combo box window whose object name is `objectName` (case counts), or null.
  IListBoxWindow* FindListBoxControl(std::u16string_view objectName) const {
    return m_listBoxes.FindByObjectName(objectName);
  }
  // Forget every registered window (the windows are not touched); the destructor's clean-up.
  void ClearActiveXRegistry() { m_controls.registry.Clear(); }
  void ClearListBoxRegistry() { m_listBoxes.registry.Clear(); }
  // The XML request server's combo-box groups (the services' or none): the box `name` marked changed
  // after its items changed, its registrations dropped when it goes away.
  IComboBoxXmlServices& ComboBoxXml() const;
  void MarkComboBoxChanged(std::u16string_view name) { ComboBoxXml().MarkComboBoxChanged(name); }
  void DropComboBoxRegistrations(std::u16string_view name) { ComboBoxXml().DropComboBoxRegistrations(name); }

  // ---- Scripts and devices (forwarded to their modules' services).
  void StopAllScripts() { m_scripts.scripts->StopAllScripts(); }
  // Closes the script debugger when it is open (the first act of every close request).
  void CloseScriptDebugger() { m_scriptDebugger.Close(*this); }
  int32_t GetShortestScriptPeriod() const { return m_scripts.scripts->GetShortestScriptPeriod(); }
  void StartIO() { m_devices.devices->StartIO(); }
  bool StopIO() { return m_devices.devices->StopIO(); }
  // The tag dialog's switch of one point of the integrated driver (devices: the device module).
  int32_t SetPointActive(const char16_t* deviceName, const char16_t* secondName, int32_t pointId, int32_t active) {
    return m_devices.SetPointActive(*this, deviceName, secondName, pointId, active);
  }

  // ---- Tag database: the start-up steps on it and the raw values of devices.
  bool LoadTagDatabase() { return m_tags.LoadTagDatabase(); }
  void BindTagsToGroups() { m_tags.BindTagsToGroups(); }
  int32_t CheckTagDatabase() { return m_tags.CheckTagDatabase(); }
  void ResolveAliasTags() { m_tags.ResolveAliasTags(); }
  double ConvertRawValue(const CTag& tag, double raw) const { return TagModule::ConvertRawValue(tag, raw); }
  double ScaleRawValue(const CTag& tag, double value, bool clamp) const {
    return TagModule::ScaleRawValue(tag, value, clamp);
  }

  // ---- Tag requests.
  void FillTagReadRequest(TagReadRequest& request) { m_requests.FillTagReadRequest(*this, request); }
  void FillTagReadRequestEx(TagReadRequestEx& request) { m_requests.FillTagReadRequestEx(*this, request); }
  int32_t ExpandTagRange(TagRangeRequest& request) { return m_requests.ExpandTagRange(*this, request); }

  // ---- Tick, scan and tag writes (main_frame_tick.h, main_frame_writes.h).
  bool StartScanning() { return m_tick.StartScanning(*this); }
  void DrainChangeQueue() { m_tick.DrainChangeQueue(*this); }
  void DispatchTagChange(CTag& tag) { m_tick.DispatchTagChange(*this, tag); }
  void QueueTagChange(CTag* tag, bool followAlias) { m_tick.QueueTagChange(*this, tag, followAlias); }
  int32_t WriteTag(TagWriteRequest& request, bool logAsOperator, bool fromNetwork, int32_t status) {
    return m_writes.WriteTag(*this, request, logAsOperator, fromNetwork, status);
  }
  bool StoreTagValue(CTag& tag, int32_t fieldCode, const TagWriteValue& value, int32_t storeMode, int32_t status) {
    return m_writes.StoreTagValue(*this, tag, fieldCode, value, storeMode, status);
  }
  bool ApplyTagValue(CTag& tag, int32_t fieldCode, double value, int32_t status) {
    return m_writes.ApplyTagValue(*this, tag, fieldCode, value, status);
  }
  // The alarm services: the services' or the alarm module.
  IAlarmServices& Alarms() const {
    return services_.alarms ? *services_.alarms : const_cast<AlarmModule&>(m_alarms);
  }
  IRunTimeServices& RunTime() const { return services_.runTime ? *services_.runTime : *ownRunTime_; }

  // ---- Start-up and close (main_frame_startup.h, main_frame_close.h).
  void OnStartupCommand() { m_startup.OnStartupCommand(*this); }
  bool RunStartup() { return m_startup.RunStartup(*this); }
  void ShowStartupStep(uint32_t textId) { m_startup.ShowStartupStep(*this, textId); }
  // The close: ignored until the start-up finished; ends the message loop with kCloseExitCode.
  void OnCloseRequest() { m_close.OnCloseRequest(*this); }
  int32_t ToggleRunning() { return m_close.ToggleRunning(*this); }

  // ---- Facts the modules read.
  uint32_t PlatformLevel() const { return m_platform.PlatformLevel(); }
  int32_t CurrentAccessLevel() const { return session_->CurrentAccessLevel(); }
  IUserSession& Session() const { return *session_; }
  int64_t Now() const;
  bool IsStarted() const { return started != 0; }
  bool ShowsGui() const { return showGui_; }
  bool NoCaretParameter() const { return noCaretParameter_; }
  // True while a tick pause was asked for and not yet taken by the tick.
  bool TickPauseRequested() const { return tickPauseRequested_; }
  void ClearTickPause() { tickPauseRequested_ = false; }
  CTagDatabase* TagDatabase() const { return m_tags.tagDatabase.get(); }

  // The window messages other processes may send or post to the main window.
  static std::vector<platform::MessageRange> RemoteMessageRanges();

  // ---- Run state (the flags of the start-up, the tick and the close).
  int32_t closeWithoutConfirmation = 0;
  int32_t ioSimulated = 0;
  int32_t closePermitted = 0;
  int32_t initialEvaluation = 0;
  std::unique_ptr<CTagChangeQueue> changeQueue;  // made by the start-up for the loaded tags
  int32_t modal = 0;
  int32_t started = 0;
  int32_t askOnClose = 1;
  int32_t running = 0;
  uint16_t timerId = 0;
  std::set<int32_t> handledTags;
  int32_t profilerFlag = 0;
  int32_t runTimeStartTime = 0;

  // ---- The modules, in construction order.
  AboutModule m_about;
  ControlWindowsModule m_controls;
  EmailModule m_email;  // before the alarms, whose groups mail through it
  AlarmModule m_alarms{*this};
  AlarmGroupModule m_alarmGroups;
  AlarmDisplayModule m_alarmDisplays;
  RemoteAlarmModule m_remoteAlarms;  // remote alarm groups and OPC alarm events (outside the module order)
  TrendModule m_trends;
  HistoricalTrendModule m_historicalTrends;
  PlatformInfoModule m_platform;
  PanelModule m_panels;
  ListBoxModule m_listBoxes;
  TagModule m_tags{*this};
  TagRequestModule m_requests;
  DeviceModule m_devices;
  // ---- Devices: the own device host, used unless the services hand in another (main_frame_devices.h).
  std::unique_ptr<CFrameDevices> m_deviceHost;
  CalculatedPointModule m_calculatedPoints;
  KeyboardModule m_keyboard;
  DataLogModule m_dataLog;
  // ---- Data logging: the own engine, used unless the services hand in another (main_frame_datalog.h).
  std::unique_ptr<CFrameDataLog> m_dataLogHost;
  PendingWritesModule m_pendingWrites;
  PanelNetworkModule m_panelNetwork;  // node directory, remote groups, manager, point links
  RetentiveModule m_retentive;
  ScriptModule m_scripts;
  // ---- Scripts: the own script engine, used unless the services hand in other scripts (main_frame_scripts.h).
  std::unique_ptr<CFrameScripts> m_scriptHost;
  LoginModule m_login;
  SystemTagsModule m_systemTags;
  // ---- Tick, scan, tag writes and the window's own messages (registered outside the module order).
  TickModule m_tick;
  TagWriteModule m_writes;
  MessageModule m_messages;
  DialogModule m_dialogs;  // the run-time dialogs' main window
  ScriptDebuggerModule m_scriptDebugger;  // commands 139 and 150, 0x48B (outside the module order)
  // ---- Start-up and close.
  StartupModule m_startup;
  CloseModule m_close;
  // ---- The alarm printer's step and the request server's alarm requests (outside the module order:
  // registered after the modules).
  AlarmRequestModule m_alarmRequests;
  // ---- The request server's address monitor (main_frame_requests_server.h).
  RequestServerModule m_requestServer;
  // ---- The historian collector (main_frame_collector.h).
  CollectorModule m_collector;

  const MainFrameServices& Services() const { return services_; }
  void Trace(std::string_view what) const;

 protected:
  std::u16string_view FrameClassName() const override { return kMainFrameClassName; }
  bool PreCreateWindow(platform::CreateParams& params) override;
  int OnCreate(const platform::CreateInfo& info) override;
  void OnTimer(uintptr_t timerId) override;

 private:
  void RegisterCoreHandlers(platform::framework::MessageMap& map);
  void PauseTickBeforeBox();
  std::vector<FrameModule*> InitOrder();
  std::vector<FrameModule*> CleanUpOrder();

  MainFrameServices services_;
  std::unique_ptr<IRunTimeServices> ownRunTime_;  // served by the modules when none are handed in
  IUserSession* session_ = nullptr;
  bool noCaretParameter_;
  bool showGui_;
  bool tickPauseRequested_ = false;
};

// The process-wide pointers to the main window, through which other modules
// reach it; set by the application before the window is created.
extern CMainFrame* g_mainFrame;
extern CMainFrame* g_panelMainFrame;
extern CMainFrame* g_alarmMainFrame;
void SetMainFramePointers(CMainFrame* frame);

}  // namespace hmi
