/*
 * Connects the main window to the panel code in both directions. CPanelSystem is called by the
 * main window to build panels and panel windows, and gives them host objects that turn their
 * requests back into calls and messages on that window. Hosts are cached by frame, and the
 * run-time window factory and project data are handed to them as plain pointers. Loading project
 * data also installs process-wide lookup hooks, which have to be removed before that data is
 * freed. The second half builds the run-time windows, whose callbacks look up g_mainFrame when
 * they run instead of keeping a frame.
 */
#include "hmi/app/panel_system.h"

#include "hmi/objects/activex_host.h"
#include "hmi/objects/control_objects.h"
#include "hmi/app/main_frame_tag_dialogs.h"
#include "hmi/objects/print_jobs.h"

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_panel_host.h"
#include "hmi/dialogs/panel_list_dialog.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/base/window_list.h"
#include "hmi/users/user_list.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/objects/translated_text.h"
#include "hmi/objects/table_lookup_object.h"
#include "hmi/panels/config_error_log.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/animation_validation.h"
#include "hmi/panels/panel_window.h"
#include "hmi/tags/tag_requests.h"
#include "platform/controls/dialog.h"
#include "platform/time/ticks.h"
#include "platform/window/screen.h"

namespace hmi {

// Named, not anonymous: the folder is built in unity batches.
namespace panel_system_detail {

// Number of live PanelWaitCursor scopes. It is a count and not a flag so that scopes can nest:
// with two open, the end of the inner one leaves 1 and IsShown() stays true. It is a plain
// integer, which relies on the scopes staying on the GUI thread.
int32_t g_waitCursorDepth = 0;

}  // namespace panel_system_detail

using namespace panel_system_detail;

// ---------------------------------------------------------------------------------------------------
// The wait cursor

PanelWaitCursor::PanelWaitCursor() { ++g_waitCursorDepth; }
PanelWaitCursor::~PanelWaitCursor() { --g_waitCursorDepth; }
bool PanelWaitCursor::IsShown() { return g_waitCursorDepth > 0; }

// ---------------------------------------------------------------------------------------------------
// The main window as the view's host

MainFrameViewHost::MainFrameViewHost(CMainFrame& frame) : frame_(frame) {}

platform::WindowId MainFrameViewHost::MainWindowHandle() const { return frame_.GetSafeHwnd(); }

bool MainFrameViewHost::HasPendingRecipeSave() const { return frame_.m_close.IsRecipeSavePending(frame_); }

// One pass of the wait. Progress is judged by whether pendingRecipeSaves differs after the call,
// in either direction, and progress restarts the pass count, so the limit applies to consecutive
// passes without a change and not to the whole wait.
void MainFrameViewHost::ProcessPendingRecipeSave() {
  const int32_t before = frame_.m_scripts.pendingRecipeSaves;
  frame_.m_close.ProcessPendingRecipeSave(frame_);
  if (frame_.m_scripts.pendingRecipeSaves != before) {
    recipeWaitPasses_ = 0;
    return;
  }
  // The increment comes first, so the pass that reaches the limit is the one that gives up: with a
  // limit of 3, two idle passes return here and the third goes on to log and clear.
  if (++recipeWaitPasses_ < kRecipeSaveWaitLimit) return;
  // Logged before the reset below, because the entry carries the number of saves that were
  // abandoned.
  frame_.Alarms().LogSystemError(CStringTable::Get(kTextRecipeSaveAbandoned), frame_.m_scripts.pendingRecipeSaves,
                                 kRunTimeEventLevel);
  frame_.m_scripts.pendingRecipeSaves = 0;
  // Without this reset the next wait would start at the limit and give up on its first idle pass.
  recipeWaitPasses_ = 0;
}

platform::LResult MainFrameViewHost::SendToMain(uint32_t message, platform::WParam wParam,
                                                platform::LParam lParam) {
  return frame_.SendMessage(message, wParam, lParam);
}

bool MainFrameViewHost::PostToMain(uint32_t message, platform::WParam wParam, platform::LParam lParam) {
  return frame_.PostMessage(message, wParam, lParam);
}

void MainFrameViewHost::ShowMessageBox(platform::WindowId owner, uint32_t textId) {
  ::hmi::ShowMessageBox(owner, CStringTable::Get(textId), u"", platform::kMessageBoxOk, false);
}

std::u16string MainFrameViewHost::LoadText(uint32_t textId) { return std::u16string(CStringTable::Get(textId)); }

bool MainFrameViewHost::IsEventLoggingOn() const { return frame_.m_alarms.eventLogging != 0; }

void MainFrameViewHost::Pause(uint32_t ms) { platform::sleepMs(ms); }

TouchHold& MainFrameViewHost::GetTouchHold() { return frame_.GetTouchHold(); }

void MainFrameViewHost::SetTouchHold(int32_t flag, int32_t key) { frame_.SetTouchHold(flag, key); }

platform::Size MainFrameViewHost::ScreenSize() const { return platform::screenSize(); }

// The display of the platform information is the panel's screen.
platform::Size MainFrameViewHost::DisplaySize() const { return platform::screenSize(); }

int32_t MainFrameViewHost::QualityMarksOption() const { return CAppSettings::GetPanelWindowOption(); }

int32_t MainFrameViewHost::PlatformClass() const { return static_cast<int32_t>(frame_.PlatformLevel()); }

// The request and the name it points to are locals, and the answer is read straight after the
// call, so this message must be sent and never posted. The view is copied first because it need
// not end in a null, while the request takes a C string.
int32_t MainFrameViewHost::ResolveTagId(std::u16string_view name) {
  const std::u16string text(name);
  TagReadRequest request;
  // Preset so that a name nobody resolves comes back as -1.
  request.id = -1;
  request.name = text.c_str();
  frame_.SendMessage(WMR_READTAGSBYNAME, 0, reinterpret_cast<platform::LParam>(&request));
  return request.id;
}

std::u16string MainFrameViewHost::ProjectFolder() const {
  // The folder can be null, and a string must not be constructed from a null pointer.
  const char16_t* folder = GetProjectFolder();
  return folder ? std::u16string(folder) : std::u16string();
}

IRuntimeWindowFactory& MainFrameViewHost::RuntimeWindowFactory() {
  return factory_ ? *factory_ : DefaultRuntimeWindowFactory();
}

bool MainFrameViewHost::AreGesturesEnabled() const { return WindowList::IsNavigationOn(); }

void MainFrameViewHost::OpenMappedPanel(std::u16string_view panelName, int32_t direction) {
  frame_.OpenMappedPanel(panelName, direction);
}

CLookupTable* MainFrameViewHost::FindLookupTable(std::u16string_view name) {
  // Looked up at the time of the call, so tables loaded after this host was made are found as
  // well.
  return projectData_ != nullptr ? projectData_->FindLookupTable(name) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The panel system

CPanelSystem::CPanelSystem() { InstallObjectTagDialog(); }

CPanelSystem::~CPanelSystem() {
  // The installed table finder captures this object, so the hooks have to be gone before the
  // members are destroyed; FreeProjectData() sees to that.
  UninstallObjectTagDialog();
  FreeProjectData();
}

std::u16string CPanelSystem::CurrentLanguageFile() const { return GetCurrentLanguageFile(); }

// The hmi:: prefix is needed: inside the class the plain name finds this method, which would call
// itself without end. IsPrintIdle() and CloseOpenDialogs() below need it for the same reason.
bool CPanelSystem::LoadLanguageFile(std::u16string_view fileName) { return hmi::LoadLanguageFile(fileName) != 0; }

void CPanelSystem::SetCurrentLanguageTag(std::u16string_view languageName) {
  // The project's frame stands in while g_mainFrame is not set; with neither, the name is dropped
  // silently.
  CMainFrame* frame = g_mainFrame ? g_mainFrame : projectFrame_;
  if (frame) frame->m_systemTags.SetCurrentLanguage(languageName);
}

// Takes the hooks out first and frees the data last, so no lookup can reach freed tables. Calling
// it twice, or without a load before it, skips the hooks through tablesInstalled_.
void CPanelSystem::FreeProjectData() {
  projectFrame_ = nullptr;
  if (tablesInstalled_) {
    SetLookupTableFinder({});
    // Cleared just when the pointer is still ours, so tables that another owner has installed
    // since stay in place.
    if (GetLookupObjectTables() == &projectData_) SetLookupObjectTables(nullptr);
    tablesInstalled_ = false;
  }
  projectData_.Free();
}

void CPanelSystem::LoadProjectData(CMainFrame& frame, CTagDatabase* tags) {
  projectFrame_ = &frame;
  const char16_t* folder = GetProjectFolder();
  projectData_.Load(folder != nullptr ? folder : u"", tags, [&frame](std::u16string_view message) {
    ShowMessageText(frame.GetSafeHwnd(), message, platform::kMessageBoxOk | platform::kMessageBoxIconHand, true);
  });
  // Null when nothing was loaded, which also drops a pointer left by an earlier load. The finder
  // below is installed in both cases, so tablesInstalled_ is set even after a failed load and the
  // finder still gets removed.
  SetLookupObjectTables(projectData_.IsLoaded() ? &projectData_ : nullptr);
  SetLookupTableFinder([this](std::u16string_view name) { return projectData_.FindValidationTable(name); });
  tablesInstalled_ = true;
}

// Returns the frame's host for its present platform class. Example: a host was made for class 2
// and the frame now reports 3. The old host moves to the retired list, which empties the map slot,
// and the next test fills the slot with a host for 3. References to the old host stay valid
// because the object itself does not move.
MainFramePanelHost& CPanelSystem::PanelHost(CMainFrame& frame) {
  const int32_t platformClass = static_cast<int32_t>(frame.PlatformLevel());
  std::unique_ptr<MainFramePanelHost>& host = panelHosts_[&frame];
  // A host stays while panels made over it may exist: a host of another class is kept aside, not freed.
  if (host && host->PlatformClass() != platformClass) retiredPanelHosts_.push_back(std::move(host));
  if (!host) host = std::make_unique<MainFramePanelHost>(frame, platformClass);
  return *host;
}

MainFrameViewHost& CPanelSystem::ViewHost(CMainFrame& frame) {
  std::unique_ptr<MainFrameViewHost>& host = viewHosts_[&frame];
  if (!host) host = std::make_unique<MainFrameViewHost>(frame);
  // Set again on each call, not just at creation, so a cached host has the current factory. The
  // script engine is not touched here, so one given to the host earlier is kept.
  host->SetRuntimeWindowFactory(factory_);
  host->SetProjectData(&projectData_);
  return *host;
}

void CPanelSystem::SetRuntimeWindowFactory(IRuntimeWindowFactory* factory) {
  factory_ = factory;
  // Hosts already handed out are updated too, so windows opened earlier ask the new factory from
  // now on.
  for (auto& [frame, host] : viewHosts_) host->SetRuntimeWindowFactory(factory);
}

std::unique_ptr<IPanel> CPanelSystem::CreatePanel(CMainFrame& frame, std::u16string_view path, CTagDatabase*) {
  if (path.empty()) return nullptr;
  // Must be a named variable: it then lives until the panel in the return statement has been
  // constructed, whereas a temporary would end at this line.
  PanelWaitCursor wait;
  return std::make_unique<CPanel>(PanelHost(frame), path);
}

std::unique_ptr<IPanelWindow> CPanelSystem::CreatePanelWindow(const PanelWindowArgs& args) {
  if (args.frame == nullptr) return nullptr;
  PanelWaitCursor wait;
  return CPanelWnd::Open(ViewHost(*args.frame), args);
}

int32_t CPanelSystem::OpenDialogCount() const { return OpenRuntimeDialogCount(); }

bool CPanelSystem::IsPrintIdle() const { return hmi::IsPrintIdle(); }

void CPanelSystem::CloseOpenDialogs() { hmi::CloseOpenDialogs(); }

bool CPanelSystem::RunPanelListDialog(CMainFrame& frame, const CPanelArray& panels, int32_t accessLevel,
                                      int32_t* position) {
  return ::hmi::RunPanelListDialog(frame.GetSafeHwnd(), panels, accessLevel, position);
}

void CPanelSystem::RunConfigErrorDialog(CMainFrame& frame, std::u16string_view panelName) {
  CConfigErrorDialog dialog(frame.GetSafeHwnd(), panelName);
  dialog.DoModal();
}

// ---------------------------------------------------------------------------------------------------
// The program's run-time windows

void ProgramComboBoxXml::MarkComboBoxChanged(std::u16string_view name) {
  if (g_mainFrame != nullptr) g_mainFrame->MarkComboBoxChanged(name);
}

void ProgramComboBoxXml::DropComboBoxRegistrations(std::u16string_view name) {
  if (g_mainFrame != nullptr) g_mainFrame->DropComboBoxRegistrations(name);
}

bool ProgramComboBoxXml::IsComboBoxPending(std::u16string_view xmlRequest, std::u16string_view name) {
  // The null test comes first and short-circuits, so without a main window the answer is false.
  return g_mainFrame != nullptr && g_mainFrame->ComboBoxXml().IsComboBoxPending(xmlRequest, name);
}

int32_t ProgramComboBoxXml::GetComboBoxContinuation(std::u16string_view xmlRequest, std::u16string_view name) {
  return g_mainFrame != nullptr ? g_mainFrame->ComboBoxXml().GetComboBoxContinuation(xmlRequest, name) : 0;
}

void ProgramComboBoxXml::SetComboBoxContinuation(std::u16string_view xmlRequest, std::u16string_view name,
                                                 int32_t index) {
  if (g_mainFrame != nullptr) g_mainFrame->ComboBoxXml().SetComboBoxContinuation(xmlRequest, name, index);
}

}  // namespace hmi

namespace hmi {

namespace panel_system_detail {

// The alarm displays print their reports on the panel's printer in the font of the display's window.
class CRuntimeAlarmPrinter : public IAlarmTextPrinter {
 public:
  // Prints with a font of its own, created from the description of the window's font, so the print
  // code never shares the font object the window is using.
  void PrintTextReport(platform::WindowId parent, const std::vector<std::u16string>& lines, int32_t columns,
                       const std::vector<int32_t>& widths, int32_t lineLimit) override {
    // Takes the smaller of the two counts so the copy below cannot run past the end of widths: 5
    // columns with 3 widths give 3 stops, 2 columns with 3 widths give 2. A negative count is
    // raised to 0 before the cast, since -1 as size_t would be huge and select all the widths.
    const size_t stops = std::min(widths.size(), static_cast<size_t>(std::max(0, columns)));
    const std::vector<int32_t> tabStops(widths.begin(), widths.begin() + static_cast<std::ptrdiff_t>(stops));
    platform::FontPtr font;
    if (parent != platform::kNoWindow) {
      if (auto* shown = reinterpret_cast<platform::Font*>(platform::sendMessage(parent, platform::kMsgGetFont, 0, 0)))
        font = platform::Font::create(shown->logFont());
    }
    // Reached when there is no parent window or the window reports no font; a default description
    // is used then.
    if (!font) font = platform::Font::create(platform::LogFont{});
    hmi::PrintTextReport(parent, lines, tabStops, font, lineLimit);
  }
};

// The display hooks carry this object's address, so it has static storage and outlasts the windows
// that print through it.
CRuntimeAlarmPrinter g_alarmPrinter;

}  // namespace panel_system_detail

// Links three factories: this one points to trends_, which points to alarmDisplays_. All are
// members, so the links live as long as the object. The base class is constructed before xml_, so
// its constructor may keep the address it is given but must not call through it.
CProgramWindowFactory::CProgramWindowFactory()
    : CListBoxWindowFactory(&xml_),
      trends_([]() -> CTrendDataStore* { return g_mainFrame != nullptr ? g_mainFrame->m_trends.store.get() : nullptr; }),
      alarmDisplays_([](platform::WindowId) {
        AlarmDisplayHooks hooks;
        // Without a main window the hooks keep their defaults, apart from the access level and the
        // printer, which do not depend on it.
        if (g_mainFrame != nullptr) {
          hooks.groups = &g_mainFrame->m_alarmGroups.groups;
          hooks.alarmList = DispatchAlarmList(*g_mainFrame);
          hooks.alarmTexts = &g_mainFrame->m_alarmGroups.alarmTexts;
          hooks.entry = &g_mainFrame->RunTime();
          hooks.registry = &g_mainFrame->m_alarmDisplays.registry;
          // This callback and the next run later, when the main window may already be gone, so
          // they test g_mainFrame again instead of capturing the frame.
          hooks.touchHold = [] { return g_mainFrame != nullptr && g_mainFrame->IsTouchHoldActive(); };
          hooks.acknowledge = [](const AlarmDisplayAcknowledgement& ack) {
            if (g_mainFrame != nullptr) {
              g_mainFrame->m_alarms.PostDisplayAcknowledgement(ack.tagId, ack.alarmType, ack.bit, ack.comment);
            }
          };
          hooks.remote = g_mainFrame->m_remoteAlarms.DisplayHooks();
        }
        // A function and not a value, so a log-on after the display was opened takes effect.
        hooks.accessLevel = [] { return GetCurrentAccessLevel(); };
        hooks.printer = &panel_system_detail::g_alarmPrinter;
        return hooks;
      }) {
  SetOtherWindows(&trends_);
  trends_.SetHistoricalStore([]() -> CHistoricalTrendDataStore* {
    // The cast gives null both for an empty store and for a store of another type, so callers have
    // a single case to handle.
    return g_mainFrame != nullptr ? dynamic_cast<CHistoricalTrendDataStore*>(g_mainFrame->m_historicalTrends.store.get())
                                  : nullptr;
  });
  trends_.SetOtherWindows(&alarmDisplays_);
}

namespace panel_system_detail {

// The panel's entry owns the host; the host's window lives until the entry drops it or the panel window goes.
class ActiveXChildWindow : public IRuntimeChildWindow {
 public:
  explicit ActiveXChildWindow(std::unique_ptr<CActiveXHost> host) : host_(std::move(host)) {}
  // The window can be destroyed while the host object still exists, so the handle is asked for
  // each time and never cached.
  platform::WindowId Handle() const override { return host_->IsWindow() ? host_->GetSafeHwnd() : platform::kNoWindow; }
  void Move(int32_t x, int32_t y) override { MoveRuntimeWindow(Handle(), x, y); }
  void InvalidateAll(bool erase) override { platform::invalidateRect(Handle(), nullptr, erase); }

 private:
  std::unique_ptr<CActiveXHost> host_;
};

}  // namespace panel_system_detail

// Builds the host for a CActiveXObject and passes other objects to the base factory. The result is
// null if the host's window could not be created.
std::unique_ptr<IRuntimeChildWindow> CProgramWindowFactory::CreateActiveXHost(const RuntimeWindowContext& context,
                                                                              CGraphicObject& object,
                                                                              const RuntimeWindowPlacement& placement) {
  auto* placeholder = dynamic_cast<CActiveXObject*>(&object);
  if (placeholder == nullptr) return CListBoxWindowFactory::CreateActiveXHost(context, object, placement);
  // A string_view must not be built from a null pointer, so missing texts become empty ones.
  const auto text = [](const char16_t* t) { return std::u16string_view(t != nullptr ? t : u""); };
  auto host = std::make_unique<CActiveXHost>(context.mainWindow, context.parent, placement.left, placement.top,
                                             placement.width, placement.height, text(placeholder->GetControlName()),
                                             text(placeholder->GetHostText()), text(placeholder->GetDataPath()),
                                             placeholder->GetBordered() != 0, context.panelBackground);
  // Leaving here destroys the host through its unique_ptr, so a failed creation leaves nothing for
  // the caller to release.
  if (!host->IsWindow()) return nullptr;
  return std::make_unique<panel_system_detail::ActiveXChildWindow>(std::move(host));
}

}  // namespace hmi
