#include "hmi/app/main_frame.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "hmi/alarms/panel_network.h"  // Network.txt
#include "hmi/app/main_frame_datalog.h"  // data logging
#include "hmi/app/main_frame_devices.h"  // devices
#include "hmi/app/main_frame_scripts.h"  // scripts
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/requests/discovery_announcer.h"  // the own announcer
#include "platform/registry/registry.h"
#include "platform/time/clock.h"
#include "platform/window/screen.h"
#include "platform/window/window_remote.h"

namespace hmi {

CMainFrame* g_mainFrame = nullptr;
CMainFrame* g_panelMainFrame = nullptr;
CMainFrame* g_alarmMainFrame = nullptr;

void SetMainFramePointers(CMainFrame* frame) {
  g_mainFrame = frame;
  g_panelMainFrame = frame;
  g_alarmMainFrame = frame;
}

namespace {

// The services that answer as an empty project.
IPanelList g_noPanels;
// Without network services of their own: Network.txt's first text is this panel's network path, and the
// discovery announcer is the panel's own.
class SettingsNetwork : public INetworkServices {
 public:
  std::u16string GetNetworkPath(bool addBackslash) const override { return hmi::GetNetworkPath(addBackslash); }
  std::unique_ptr<IDiscoveryAnnouncer> CreateDiscoveryAnnouncer(std::u16string_view projectId,
                                                                std::u16string_view discoveryText,
                                                                std::u16string_view networkPath) override {
    return std::make_unique<CDiscoveryAnnouncer>(projectId, discoveryText, networkPath);
  }
};
SettingsNetwork g_noNetwork;

// The main window whose alarm module records the logged message boxes.
std::atomic<CMainFrame*> g_loggingFrame{nullptr};

void LogToMainFrame(std::u16string_view text, const void*, int32_t value, int32_t level) {
  if (CMainFrame* frame = g_loggingFrame.load()) frame->Alarms().LogSystemError(text, value, level);
}

}  // namespace

CMainFrame::CMainFrame(bool noCaretParameter, bool showGui, bool profiler, MainFrameServices services)
    : services_(std::move(services)), noCaretParameter_(noCaretParameter), showGui_(showGui) {
  // The log-in module is the session unless the services give one.
  session_ = services_.session ? services_.session : &m_login;
  if (!services_.runTime) ownRunTime_ = MakeOwnRunTimeServices(*this);
  m_panels.panels = services_.panels ? services_.panels : &g_noPanels;
  // ---- Scripts: the own script engine unless the services give other scripts.
  if (!services_.scripts) m_scriptHost = std::make_unique<CFrameScripts>(*this);
  m_scripts.scripts = services_.scripts ? services_.scripts : m_scriptHost.get();
  // ---- Devices: the own device host unless the services give one.
  if (!services_.devices) m_deviceHost = std::make_unique<CFrameDevices>(*this);
  m_devices.devices = services_.devices ? services_.devices : m_deviceHost.get();
  // ---- Data logging: the own engine unless the services give one.
  if (!services_.dataLog) m_dataLogHost = std::make_unique<CFrameDataLog>(*this);
  m_dataLog.dataLog = services_.dataLog ? services_.dataLog : m_dataLogHost.get();
  m_dataLog.network = services_.network ? services_.network : &g_noNetwork;

  ioSimulated = CAppSettings::IsIoSimulated();
  closePermitted = 0;
  askOnClose = 1;
  initialEvaluation = 0;
  modal = started = running = 0;
  timerId = 0;
  closeWithoutConfirmation = 0;
  m_dataLog.dataLogFileGood = 1;
  profilerFlag = profiler ? 1 : 0;

  for (FrameModule* module : InitOrder()) {
    Trace(std::string("init ") + std::string(module->ModuleName()));
    module->Init(*this);
  }
  m_remoteAlarms.Init(*this);  // remote alarm groups and OPC alarm events
  // The profiler is made and reset by the system-tags module's initialisation.
  session_->RefreshTitleBar(session_->CurrentAccessLevel());

  platform::framework::MessageMap& map = Messages();
  RegisterCoreHandlers(map);
  m_close.RegisterHandlers(*this, map);  // start-up and close: the close requests
  m_messages.RegisterHandlers(*this, map);  // tick, scan, tag writes and the window's own messages
  m_dialogs.Init(*this);  // the run-time dialogs' main window (outside the module order)
  m_dialogs.RegisterHandlers(*this, map);
  for (FrameModule* module : InitOrder()) module->RegisterHandlers(*this, map);
  m_historicalTrends.RegisterHandlers(*this, map);  // its store exists only on some platforms
  m_remoteAlarms.RegisterHandlers(*this, map);
  m_alarmRequests.RegisterHandlers(*this, map);
  m_requestServer.RegisterHandlers(*this, map);
  m_scriptDebugger.RegisterHandlers(*this, map);
  if (m_dataLogHost) m_dataLogHost->RegisterHandlers(map);
  m_messages.RegisterSeams(*this, map);  // stand-ins for the messages no module has taken

  g_loggingFrame.store(this);
  SetSystemErrorLogger(&LogToMainFrame);
}

CMainFrame::~CMainFrame() {
  CMainFrame* self = this;
  if (g_loggingFrame.compare_exchange_strong(self, nullptr)) SetSystemErrorLogger(nullptr);
  // The window goes first, so that no handler runs on modules being cleaned up.
  SetAutoDelete(false);  // being deleted already
  Messages() = platform::framework::MessageMap();
  if (IsWindow()) DestroyWindow();

  m_scriptDebugger.CleanUp(*this);  // before the scripts it shows
  m_scripts.scripts->StopAllScripts();  // the application's scripts leave their tags' dependants while tags exist
  m_dialogs.CleanUp(*this);
  m_about.CleanUp(*this);
  handledTags.clear();
  m_remoteAlarms.CleanUp(*this);  // before the groups its feed reads
  for (FrameModule* module : CleanUpOrder()) {
    Trace(std::string("cleanup ") + std::string(module->ModuleName()));
    module->CleanUp(*this);
  }
  changeQueue.reset();
  m_panels.nextPanelMap.clear();
  m_panels.previousPanelMap.clear();
  m_panels.numberedPanelNames.clear();
  if (g_mainFrame == this) SetMainFramePointers(nullptr);
}

std::vector<FrameModule*> CMainFrame::InitOrder() {
  return {&m_about,    &m_controls,         &m_email, &m_alarms,   &m_alarmGroups, &m_alarmDisplays, &m_trends,
          &m_platform, &m_panels,           &m_listBoxes, &m_tags, &m_requests, &m_devices,
          &m_calculatedPoints, &m_keyboard, &m_dataLog,  &m_pendingWrites, &m_panelNetwork, &m_retentive,
          &m_scripts,  &m_login,            &m_systemTags};
}

std::vector<FrameModule*> CMainFrame::CleanUpOrder() {
  std::vector<FrameModule*> order = {&m_email, &m_controls, &m_alarms, &m_alarmGroups, &m_alarmDisplays, &m_trends, &m_panels};
  // The historical trend store exists only on platform levels above 1.
  const uint32_t level = PlatformLevel();
  if (level != 0 && level != 1) order.push_back(&m_historicalTrends);
  for (FrameModule* module : std::initializer_list<FrameModule*>{
           &m_listBoxes, &m_tags, &m_requests, &m_devices, &m_calculatedPoints, &m_dataLog, &m_panelNetwork, &m_pendingWrites, &m_retentive,
           &m_scripts, &m_login, &m_systemTags}) {
    order.push_back(module);
  }
  return order;
}

IComboBoxXmlServices& CMainFrame::ComboBoxXml() const {
  return services_.comboBoxXml ? *services_.comboBoxXml : m_requestServer.ComboBoxXml();
}

void CMainFrame::Trace(std::string_view what) const {
  if (services_.trace) services_.trace(what);
}

int64_t CMainFrame::Now() const {
  if (services_.now) return services_.now();
  const int64_t ns = platform::clock().wallClockNs();
  return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

// ---------------------------------------------------------------------------
// Window

bool CMainFrame::PreCreateWindow(platform::CreateParams& params) {
  if (!FrameWindow::PreCreateWindow(params)) return false;
  if (CAppSettings::IsKioskMode()) {
    const platform::Size screen = platform::screenSize();
    params.x = 0;
    params.y = 0;
    params.width = screen.cx;
    params.height = screen.cy;
    params.style &= ~(platform::kStyleCaption | platform::kStyleSysMenu);
  } else {
    params.x = CWindowGeometry::GetLeft();
    params.y = CWindowGeometry::GetTop();
    params.width = CWindowGeometry::GetWidth();
    params.height = CWindowGeometry::GetHeight();
  }
  return true;
}

int CMainFrame::OnCreate(const platform::CreateInfo& info) {
  if (FrameWindow::OnCreate(info) == -1) return -1;
  if (CAppSettings::IsFullScreen() || CAppSettings::IsKioskMode()) {
    const intptr_t style = platform::windowLong(GetSafeHwnd(), platform::kWindowLongStyle);
    platform::setWindowLong(GetSafeHwnd(), platform::kWindowLongStyle, style | platform::kStyleMaximize);
  }
  // Listed for other processes once this returns: declare what they may send.
  platform::acceptFromOtherProcesses(GetSafeHwnd(), RemoteMessageRanges());
  return 0;
}

void CMainFrame::OnTimer(uintptr_t timerId) {
  // The close's timer is handled by the close of the run-time work.
  m_login.OnTimer(*this, timerId);
}

std::vector<platform::MessageRange> CMainFrame::RemoteMessageRanges() {
  std::vector<platform::MessageRange> ranges = {{platform::kMsgClose, platform::kMsgClose},
                                                {platform::kMsgCommand, platform::kMsgCommand}};
  for (uint32_t message : kIntegerOnlyMessages) ranges.push_back({message, message});
  // The tag requests in their map form (lParam -1; the handlers refuse any other lParam from outside).
  for (uint32_t message : TagRequestModule::RemoteMapMessages()) ranges.push_back({message, message});
  return ranges;
}

void CMainFrame::RegisterCoreHandlers(platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  map.AddCommand(kCmdStartup, [this](WParam, LParam) -> LResult {
    OnStartupCommand();
    return 0;
  });
  map.AddCommand(kCmdPauseTick, [this](WParam, LParam) -> LResult {
    tickPauseRequested_ = true;
    m_tick.OnPauseTick(*this);
    return 0;
  });
  map.Add(platform::kMsgSysCommand, [this](WParam wParam, LParam) -> LResult {
    if (IsStarted()) session_->ReportUserActivity();
    if ((wParam & 0xFFF0) == kSysCommandKeyMenu) return 0;
    return Default();
  });
  map.Add(WMR_PING, [](WParam, LParam) -> LResult { return 1; });
  // The active window first, then the one asked for above it (once when it is the active one).
  map.Add(WMR_BRINGTOTOP, [](WParam, LParam lParam) -> LResult {
    const platform::WindowId window = platform::windowFromParam(static_cast<uintptr_t>(lParam));
    if (window == platform::kNoWindow) return 0;
    const platform::WindowId active = platform::foregroundWindow();
    if (active != platform::kNoWindow) platform::bringWindowToTop(active);
    if (window != active) platform::bringWindowToTop(window);
    return 1;
  });
  map.Add(WMR_RECIPEOPTION, [](WParam, LParam) -> LResult { return 0; });
  map.Add(WMR_WEBREADY, [](WParam, LParam) -> LResult { return CAppSettings::IsWebAccessEnabled() != 0 ? 1 : 0; });
  map.Add(WMR_BOXESSUPPRESSED,
          [](WParam, LParam) -> LResult { return CAppSettings::AreMessageBoxesSuppressed() != 0 ? 1 : 0; });
}

// ---------------------------------------------------------------------------
// Message boxes

void CMainFrame::PauseTickBeforeBox() {
  if (IsWindow() && IsWindowEnabled()) SendMessage(platform::kMsgCommand, kCmdPauseTick, 0);
}

int CMainFrame::MessageBoxId(uint32_t textId, uint32_t flags, bool log) {
  PauseTickBeforeBox();
  const std::u16string text = CStringTable::Get(textId);
  return ShowMessageBox(GetSafeHwnd(), text, u"", flags, log);
}

int CMainFrame::MessageBoxIds(uint32_t textId, uint32_t captionId, uint32_t flags, bool log) {
  PauseTickBeforeBox();
  const std::u16string text = CStringTable::Get(textId);
  const std::u16string caption = CStringTable::Get(captionId);
  return ShowMessageBox(GetSafeHwnd(), text, caption, flags, log);
}

int CMainFrame::MessageBoxText(std::u16string_view text, uint32_t flags, bool log) {
  PauseTickBeforeBox();
  return ShowMessageText(GetSafeHwnd(), text, flags, log);
}

int CMainFrame::MessageBoxTextCaption(std::u16string_view text, uint32_t captionId, uint32_t flags, bool log) {
  PauseTickBeforeBox();
  const std::u16string caption = CStringTable::Get(captionId);
  return ShowMessageBox(GetSafeHwnd(), text, caption, flags, log);
}

void CMainFrame::BringToTop() {
  if (!IsWindow()) return;
  BringWindowToTop();
  const platform::WindowId active = platform::foregroundWindow();
  if (active != platform::kNoWindow && active != GetSafeHwnd()) platform::bringWindowToTop(active);
}

// ---------------------------------------------------------------------------
// Modules kept here until they are built out

void PlatformInfoModule::Init(CMainFrame& frame) {
  block.fill(0);
  const uint32_t size = kBlockSize;
  std::memcpy(block.data(), &size, sizeof(size));
  const PlatformInfoProvider& provider = frame.Services().platformInfo;
  const uint32_t failure = provider ? provider(block.data(), block.size()) : HostPlatformInfo(block.data(), block.size());
  if (failure != 0) {
    const uint32_t level = PlatformLevel();
    if (level != 0 && level != 1) frame.m_historicalTrends.Clear();
    if (failure == kErrorNotSupported) SetPlatformLevel(2);
  }
}

uint32_t PlatformInfoModule::PlatformLevel() const {
  uint32_t level = 0;
  std::memcpy(&level, block.data() + kLevelOffset, sizeof(level));
  return level;
}

void PlatformInfoModule::SetPlatformLevel(uint32_t level) {
  std::memcpy(block.data() + kLevelOffset, &level, sizeof(level));
}

void DeviceModule::CleanUp(CMainFrame&) { devices->Shutdown(); }

void DataLogModule::CleanUp(CMainFrame&) {
  dataLog->Shutdown();
  discoveryAnnouncer.reset();
}

void PendingWritesModule::Init(CMainFrame&) {
  ring.assign(kCapacity, std::array<uint8_t, kRecordSize>{});
  head = count = 0;
}

void PendingWritesModule::CleanUp(CMainFrame&) {
  ring.clear();
  ring.shrink_to_fit();
  texts.clear();
  addresses.clear();
  head = count = 0;
  panelNetworkManager = nullptr;
}

void ScriptModule::CleanUp(CMainFrame&) { scripts->Shutdown(); }

}  // namespace hmi
