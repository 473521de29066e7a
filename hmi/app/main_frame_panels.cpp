/*
 * Opens, closes, unloads and finds the panels of the main window and answers the messages that
 * command them. RegisterHandlers binds the messages; openings go through OpenPanel, which hands
 * its input to CreatePanelWindow in members such as lastOpened and openingPanelNumber. Most
 * operations treat a panel as usable when its open flag and its window are both set, while loaded
 * says that its content counts towards the cache UnloadCachedPanels trims. Init has to run before
 * CreatePanels, because it sets the services and drops any existing list.
 */
#include "hmi/app/main_frame_panels.h"


#include <malloc.h>

#include <cstdlib>
#include <set>

#include "hmi/app/main_frame.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/base/text_compare.h"
#include "hmi/base/window_list.h"
#include "hmi/tags/tag.h"
#include "platform/controls/dialog.h"
#include "platform/power/power.h"
#include "platform/text/format.h"
#include "platform/text/ustring.h"

namespace hmi {

// Named, not anonymous: the folder is built in unity batches, where anonymous namespaces of several
// files meet.
namespace panel_module_detail {

// The panel services when none are given: no panel can be made.
IPanelSystem g_noPanelSystem;
SystemMemoryStatus g_systemMemoryStatus;

constexpr int32_t kPanelEventLevel = 999;
// Kept in upper case because OnSetLanguage searches for it in a name it has already turned to
// upper case.
constexpr std::u16string_view kLanguageFileExtension = u".LNG";
constexpr std::u16string_view kLastEditFieldTagName = u"#LastEditField";

// The parameter carries a pointer to a NUL-terminated name and may be null. What null means
// differs by message: for some it stands for all open panels, for others the request is ignored.
const char16_t* PanelNameParam(platform::LParam lParam) { return reinterpret_cast<const char16_t*>(lParam); }

// Passing through an unsigned 32-bit value makes a widening to the result type fill with zeros
// instead of copying a sign bit.
platform::LResult HandleResult(platform::WindowId window) {
  return static_cast<platform::LResult>(static_cast<uint32_t>(window));
}

}  // namespace panel_module_detail

using namespace panel_module_detail;

// ---------------------------------------------------------------------------------------------------
// The host's memory status (the panel list itself: hmi/base/panel_list.h)

uint64_t SystemMemoryStatus::AvailablePhysicalMemory() const { return platform::systemAvailablePhysicalMemory(); }

// malloc_trim is a glibc call that gives free heap memory back to the system; the 0 asks it to
// keep no extra padding at the top of the heap.
void SystemMemoryStatus::CompactHeaps() { malloc_trim(0); }

// ---------------------------------------------------------------------------------------------------
// The panel list as the mouse handling and the page navigation see it.

class PanelModule::OwnPanelList : public IPanelList {
 public:
  explicit OwnPanelList(PanelModule& module) : module_(module) {}
  size_t Count() const override { return static_cast<size_t>(module_.PanelCount()); }
  std::u16string Name(size_t i) const override { return Panel(i).name; }
  bool IsOpen(size_t i) const override { return Panel(i).open != 0 && Panel(i).window != nullptr; }
  platform::WindowId Window(size_t i) const override {
    const IPanel& panel = Panel(i);
    return panel.window ? panel.window->Handle() : platform::kNoWindow;
  }
  int32_t AccessLevel(size_t i) const override { return Panel(i).accessLevel; }
  bool GesturesEnabled(size_t i) const override {
    const IPanel& panel = Panel(i);
    return panel.window && panel.window->GesturesEnabled();
  }
  // The result is the zero-based list position, or -1 when there is no list or no such name.
  // OpenPanel adds 1 to it, because panel numbers start at 1.
  ptrdiff_t Find(std::u16string_view name) const override {
    int32_t position = -1;
    if (!module_.panelList || !module_.panelList->FindByName(name, &position)) return -1;
    return position;
  }
  // True means that the panel is open afterwards, not that this call opened it: the result is read
  // from the open flag, so a panel that was open before still gives true when no new window could
  // be made.
  bool OpenPanel(std::u16string_view name) override {
    const ptrdiff_t position = Find(name);
    if (position < 0 || module_.frame_ == nullptr) return false;
    IPanel* panel = module_.PanelAt(static_cast<int32_t>(position));
    module_.OpenPanel(*module_.frame_, panel, static_cast<int32_t>(position) + 1, true, true, false);
    return panel->open != 0;
  }
  std::u16string SelectPanel(int32_t accessLevel) override {
    CMainFrame* frame = module_.frame_;
    if (frame == nullptr || !module_.panelList) return {};
    int32_t position = -1;
    // The modal flag is raised while the dialog runs, so that handlers which test it, such as
    // minimize, hide and print, turn requests away until the choice is made.
    frame->modal = 1;
    const bool chosen = module_.system->RunPanelListDialog(*frame, *module_.panelList, accessLevel, &position);
    frame->modal = 0;
    if (!chosen || position < 0 || position >= module_.PanelCount()) return {};
    return module_.PanelAt(position)->name;
  }

 private:
  // Dereferences without a check, so callers must keep i below Count(); PanelAt returns null for
  // anything beyond.
  const IPanel& Panel(size_t i) const { return *module_.PanelAt(static_cast<int32_t>(i)); }
  PanelModule& module_;
};

// The adapter keeps a reference to this module, so the module must stay at its address for as long
// as the adapter lives.
PanelModule::PanelModule() : ownList_(std::make_unique<OwnPanelList>(*this)) {}

// Defaulted here, where OwnPanelList is a complete type, as unique_ptr needs that to delete it.
PanelModule::~PanelModule() = default;

int32_t PanelModule::PanelCount() const { return panelList ? panelList->GetCount() : 0; }

// Gives null for any index outside the list, so callers can pass a panel number less 1 or a
// dialog's -1 and need to test only the pointer.
IPanel* PanelModule::PanelAt(int32_t index) const {
  if (!panelList || index < 0 || index >= panelList->GetCount()) return nullptr;
  return panelList->At(index);
}

// ---------------------------------------------------------------------------------------------------
// Module life

void PanelModule::Init(CMainFrame& frame) {
  frame_ = &frame;
  const MainFrameServices& services = frame.Services();
  if (services.panels == nullptr) panels = ownList_.get();
  // The fallback object spares the other methods a null test on system: they call it directly, and
  // so do the users of memory on the next line.
  system = services.panelSystem ? services.panelSystem : &g_noPanelSystem;
  memory = services.memoryStatus ? services.memoryStatus : &g_systemMemoryStatus;
  nextPanelMap.clear();
  previousPanelMap.clear();
  numberedPanelNames.clear();
  lastMouseWheelTime = 0;

  // Negative means that no tag is known; OnLastEditField then drops its requests.
  lastEditFieldTag = -1;
  // Both counters start at 0 and OpenPanel increments before it stamps, so the first opening gets
  // 1 and lies above lastUnloadedStamp, which makes it a candidate for unloading once closed.
  lastUnloadedStamp = 0;
  openCounter = 0;
  openingPanelNumber = 0;
  openingNoWindow = 0;
  lastOpened = nullptr;
  currentReplacing = nullptr;
  panelList.reset();
  testPanelReloadRequested = 0;
  loadedCount = 0;
  keypadActive = 0;
  touchHold = TouchHold();
  positionOverride = positionOverrideX = positionOverrideY = 0;
  openWithoutShowing = 0;
  backHistory.clear();
  goBack = 0;
}

void PanelModule::CleanUp(CMainFrame&) {
  DeletePanels();
  WindowList::Free();
  backHistory.clear();
  lastEditFieldTag = -1;
  testPanelReloadRequested = keypadActive = 0;
  touchHold = TouchHold();
}

// The handlers capture this module and the frame by reference, so both must outlive the map. Of
// the handlers here, only OnOpenPanel frees the block its lParam points to; for the others the
// sender keeps ownership.
void PanelModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  map.Add(platform::kMsgMouseWheel, [this, &frame](WParam w, LParam l) -> LResult { return OnMouseWheel(frame, w, l); });
  map.Add(platform::kMsgGesture, [this, &frame](WParam w, LParam l) -> LResult { return OnGesture(frame, w, l); });
  map.Add(platform::kMsgLButtonDown,
          [this, &frame](WParam w, LParam l) -> LResult { return OnLeftButtonDown(frame, w, l); });

  map.Add(WMR_OPENPANEL, [this, &frame](WParam w, LParam l) -> LResult { return OnOpenPanel(frame, w, l); });
  map.Add(WMR_CLOSEPANEL, [this, &frame](WParam, LParam l) -> LResult {
    if (const char16_t* name = PanelNameParam(l)) ClosePanelByName(frame, name);
    return 0;
  });
  // Applies the same access, open and printing tests as ClosePanelByName but leaves the panel
  // itself open. Note that CloseOpenDialogs takes no panel: the named panel only decides whether
  // the call is made.
  map.Add(WMR_CLOSEPANELDIALOGS, [this, &frame](WParam, LParam l) -> LResult {
    const char16_t* name = PanelNameParam(l);
    IPanel* panel = name && panelList ? panelList->FindByName(name) : nullptr;
    if (panel && frame.CurrentAccessLevel() >= panel->accessLevel && panel->open && panel->window &&
        !panel->window->IsPrinting()) {
      system->CloseOpenDialogs();
    }
    return 0;
  });
  map.Add(WMR_CLOSEALLPANELS, [this, &frame](WParam, LParam) -> LResult {
    CloseAllPanels(frame);
    return 0;
  });
  map.Add(WMR_MINIMIZEPANEL, [this, &frame](WParam, LParam l) -> LResult {
    if (frame.modal != 0) return 0;
    return ForOpenPanels(PanelNameParam(l), [](IPanel& panel) {
      const platform::WindowId window = panel.window->Handle();
      // Windows without a system menu are left as they are, so such a panel does not react to the
      // minimize message.
      if (platform::windowLong(window, platform::kWindowLongStyle) & platform::kStyleSysMenu) {
        platform::showWindow(window, platform::kShowMinimize);
      }
      return true;
    });
  });
  map.Add(WMR_RESTOREPANEL, [this, &frame](WParam, LParam l) -> LResult {
    const char16_t* name = PanelNameParam(l);
    // A null name is refused here, because ForOpenPanels would read it as all panels; that case
    // has its own message, WMR_RESTOREALLPANELS.
    if (frame.modal != 0 || name == nullptr) return 0;
    return ForOpenPanels(name, [](IPanel& panel) {
      platform::showWindow(panel.window->Handle(), platform::kShowNormal);
      // The window is tested again because showing it can send messages whose handlers close the
      // panel and empty this pointer.
      if (panel.window) panel.window->PostShownNotice(false);
      return true;
    });
  });
  map.Add(WMR_RESTOREALLPANELS, [this](WParam, LParam) -> LResult {
    return ForOpenPanels(nullptr, [](IPanel& panel) {
      platform::showWindow(panel.window->Handle(), platform::kShowNormal);
      if (panel.window) panel.window->PostShownNotice(false);
      return true;
    });
  });
  map.Add(WMR_HIDEPANEL, [this, &frame](WParam, LParam l) -> LResult {
    if (frame.modal != 0) return 0;
    return ForOpenPanels(PanelNameParam(l), [](IPanel& panel) {
      platform::showWindow(panel.window->Handle(), platform::kShowHide);
      return true;
    });
  });
  map.Add(WMR_SHOWPANEL, [this, &frame](WParam, LParam l) -> LResult {
    if (frame.modal != 0) return 0;
    return OnShowPanel(frame, PanelNameParam(l));
  });
  map.Add(WMR_PANELACTIVATED, [this, &frame](WParam w, LParam) -> LResult { return OnPanelShown(frame, w); });
  map.Add(WMR_OPENALLPANELS, [this, &frame](WParam, LParam) -> LResult {
    // The count is read afresh on each pass, and i + 1 turns the list position into the panel
    // number.
    for (int32_t i = 0; i < PanelCount(); ++i) {
      IPanel* panel = PanelAt(i);
      if (panel->open == 0 && frame.CurrentAccessLevel() >= panel->accessLevel) {
        OpenPanel(frame, panel, i + 1, true, true, false);
      }
    }
    return 0;
  });
  map.Add(WMR_PANELWINDOW, [this](WParam, LParam l) -> LResult {
    IPanelWindow* window = FindOpenPanelWindow(PanelNameParam(l));
    return window ? HandleResult(window->Handle()) : 0;
  });
  map.Add(WMR_PRINTIDLE, [this](WParam, LParam) -> LResult { return system->IsPrintIdle() ? 1 : 0; });
  map.Add(WMR_PRINTPANEL, [this, &frame](WParam, LParam l) -> LResult {
    if (frame.modal != 0) return 0;
    if (IPanelWindow* window = FindOpenPanelWindow(PanelNameParam(l))) window->Print();
    return 0;
  });
  map.Add(WMR_PANELTEXTCMD,
          [this, &frame](WParam, LParam l) -> LResult { return OnSavePanelImage(frame, PanelNameParam(l)); });
  map.Add(WMR_PANELLIST, [this, &frame](WParam, LParam) -> LResult { return OnPanelList(frame); });
  map.AddCommand(kCmdPanelList, [this, &frame](WParam, LParam) -> LResult { return OnPanelList(frame); });
  map.Add(WMR_PANELCONFIGERRORS, [this, &frame](WParam, LParam l) -> LResult {
    const char16_t* name = PanelNameParam(l);
    // The previous value is saved and put back instead of clearing to 0, since this message is
    // also accepted while another dialog already holds the modal flag.
    const int32_t modal = frame.modal;
    frame.modal = 1;
    system->RunConfigErrorDialog(frame, name ? std::u16string_view(name) : std::u16string_view());
    frame.modal = modal;
    return 0;
  });
  map.Add(WMR_CHANGEBITMAP, [this, &frame](WParam, LParam l) -> LResult {
    const auto* record = reinterpret_cast<const ChangeBitmapRecord*>(l);
    if (frame.modal != 0 || record == nullptr) return 0;
    if (IPanelWindow* window = FindOpenPanelWindow(record->panelName)) window->ChangeBitmap(*record);
    return 0;
  });
  map.Add(WMR_PANELOBJECT, [this](WParam, LParam l) -> LResult {
    const char16_t* name = PanelNameParam(l);
    if (name == nullptr) return 0;
    // Panels are asked in list order and the search ends at the first one whose SelectObject
    // returns true, so an object name present in two open panels is selected in the first.
    for (int32_t i = 0; i < PanelCount(); ++i) {
      IPanel* panel = PanelAt(i);
      if (panel->open && panel->window && panel->window->SelectObject(name)) break;
    }
    return 0;
  });
  map.Add(WMR_LANGUAGE, [this, &frame](WParam, LParam l) -> LResult { return OnSetLanguage(frame, PanelNameParam(l)); });
  map.Add(WMR_SETLASTEDIT,
          [this, &frame](WParam, LParam l) -> LResult { return OnLastEditField(frame, PanelNameParam(l)); });
  map.Add(platform::kMsgHibernate, [this](WParam, LParam) -> LResult {
    UnloadCachedPanels();
    return 0;
  });
  map.AddCommand(kCmdReloadTestPanel, [this, &frame](WParam, LParam) -> LResult {
    ReloadTestPanel(frame);
    return 0;
  });
}

// Runs the action on the open panels that have a window: on all of them for a null name, otherwise
// on the first whose name matches without regard to case. A closed panel of the same name is
// passed over and does not end the search.
platform::LResult PanelModule::ForOpenPanels(const char16_t* name, bool (*action)(IPanel&)) {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (!panel->open || !panel->window) continue;
    if (name != nullptr && !EqualNoCase(panel->name, name)) continue;
    action(*panel);
    if (name != nullptr) break;  // the first open panel of that name
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Building and deleting the list

void PanelModule::LoadWindowList() { WindowList::Load(numberedPanelNames); }

// Replaces the whole list, so pointers to earlier panels are invalid afterwards. On a missing file
// it returns false at once, and the panels added up to then stay in the list.
bool PanelModule::CreatePanels(CMainFrame& frame) {
  DeletePanels();
  panelList = std::make_unique<CPanelArray>();
  const std::u16string names = WindowList::GetPanelNames();
  size_t at = 0;
  // The names lie one after another, each ended by a NUL, and the step past the terminator relies
  // on that. With the contents A, NUL, B, NUL, the first pass finds end 1 and moves to 2, the
  // second finds end 3 and moves to 4, which is the size and ends the loop.
  while (at < names.size() && names[at] != u'\0') {
    const size_t end = names.find(u'\0', at);
    const std::u16string_view name(names.data() + at, end - at);
    at = end + 1;
    const std::u16string path = BuildProjectFilePath(name);
    {
      // The probe only tests that the file can be opened. Its scope ends before CreatePanel is
      // given the same path.
      CProjectFile probe;
      if (!probe.Open(path, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) {
        const std::u16string text = platform::formatText(CStringTable::Get(kTextPanelFileMissing), path);
        ShowMessageText(platform::kNoWindow, text, platform::kMessageBoxIconHand, true);
        return false;
      }
    }
    panelList->Add(system->CreatePanel(frame, path, frame.TagDatabase()));
  }
  return true;
}

// lastOpened and currentReplacing are plain pointers to panels of the list, so they are cleared
// together with it; otherwise the next open request could read a deleted panel's name.
void PanelModule::DeletePanels() {
  lastOpened = nullptr;
  currentReplacing = nullptr;
  panelList.reset();
}

// ---------------------------------------------------------------------------------------------------
// Opening and closing

void PanelModule::OpenPanel(CMainFrame& frame, IPanel* panel, int32_t number, bool startScripts,
                            bool refuseTestPanel, bool skipSecondUnload) {
  // A refused request returns before any state changes. Past these two tests the members below are
  // set even if no window results.
  if (panel == nullptr) return;
  if (refuseTestPanel && panel->name == kTestPanelName) return;
  if (panel->kind == kPanelReplacing) currentReplacing = panel;
  // CreatePanelWindow takes no panel argument; it reads lastOpened, openingPanelNumber and
  // openingNoWindow, so these three must be set before the call.
  lastOpened = panel;
  openingPanelNumber = number;
  openingNoWindow = panel->noWindow;
  // Room is made before the new panel is loaded. The second call further down is needed because
  // loading this panel may push the count over the cache size again.
  UnloadCachedPanels();
  std::unique_ptr<IPanelWindow> window = CreatePanelWindow(frame);
  if (!window) return;
  // A window the panel still had is closed properly, never just dropped.
  if (panel->window) ClosePanelWindow(*panel);
  // The open flag is set right after the window is in place; UnloadCachedPanels skips open panels,
  // so the second trimming below cannot unload the panel that was just opened.
  panel->window = std::move(window);
  panel->open = 1;
  // A panel whose content is still cached from an earlier opening is not counted twice.
  if (!panel->loaded) {
    panel->loaded = 1;
    CountLoadedPanel(true);
  }
  panel->SetOpenPoint(1);
  if (!skipSecondUnload) UnloadCachedPanels();
  // Rising stamps record the order of opening, by which UnloadCachedPanels finds the panel that
  // was opened longest ago.
  panel->openStamp = ++openCounter;
  if (startScripts && panel->window) panel->window->StartScripts();
  if (frame.m_alarms.eventLogging != 0) {
    frame.Alarms().LogEvent(platform::formatText(CStringTable::Get(kTextPanelOpened), panel->name),
                             kPanelEventLevel);
  }
}

// Builds the window for the panel in lastOpened and leaves it to the caller to attach it. Null
// comes back when there is no panel, when the panel is marked noWindow, when its Open fails, or
// when the panel system makes no window.
std::unique_ptr<IPanelWindow> PanelModule::CreatePanelWindow(CMainFrame& frame) {
  IPanel* panel = lastOpened;
  if (panel == nullptr || openingNoWindow != 0) return nullptr;
  if (!panel->Open()) return nullptr;
  // The override is written into the panel itself, so the position stays with it after this
  // opening.
  if (positionOverride != 0) {
    panel->x = positionOverrideX;
    panel->y = positionOverrideY;
  }
  const int32_t kind = panel->kind;
  // For an opening without display, a replacing panel passes as a plain one while its window is
  // made, and the visible style is off. Both are set again after the call, whether or not a window
  // came back.
  if (openWithoutShowing != 0) {
    if (panel->kind == kPanelReplacing) panel->kind = kPanelPlain;
    panel->visibleStyle = 0;
  }
  const std::u16string userName = frame.Session().CurrentUserName();
  PanelWindowArgs args;
  args.frame = &frame;
  args.name = panel->name;
  args.panel = panel;
  args.tags = frame.TagDatabase();
  args.devices = frame.m_devices.devices;
  args.scripts = frame.m_scripts.scripts;
  args.userName = userName;
  args.panelNumber = openingPanelNumber;
  std::unique_ptr<IPanelWindow> window = system->CreatePanelWindow(args);
  if (openWithoutShowing != 0) {
    panel->kind = kind;
    panel->visibleStyle = 1;
  }
  return window;
}

void PanelModule::ClosePanelWindow(IPanel& panel) {
  // Taken off the panel first: closing may send the main window messages that look at the panels.
  std::unique_ptr<IPanelWindow> window = std::move(panel.window);
  if (window) window->PrepareClose();
}

void PanelModule::ClosePanelByName(CMainFrame& frame, std::u16string_view name) {
  IPanel* panel = panelList ? panelList->FindByName(name) : nullptr;
  if (panel == nullptr) return;
  if (frame.CurrentAccessLevel() < panel->accessLevel) return;
  if (!panel->open || !panel->window || panel->window->IsPrinting()) return;
  // The panel is marked closed before its window goes, so that a handler called during the closing
  // already sees it as closed and does not try to close it a second time.
  panel->open = 0;
  panel->SetOpenPoint(0);
  ClosePanelWindow(*panel);
}

void PanelModule::CloseAllPanels(CMainFrame& frame) {
  // Each panel by itself: a look-up by name would find only the first of two names that differ in case.
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    // Panels above the operator's access level and panels that are printing stay open, so the
    // caller cannot assume that nothing is open afterwards.
    if (frame.CurrentAccessLevel() < panel->accessLevel) continue;
    if (!panel->open || !panel->window || panel->window->IsPrinting()) continue;
    panel->open = 0;
    panel->SetOpenPoint(0);
    ClosePanelWindow(*panel);
  }
}

bool PanelModule::IsMemoryLow() const { return memory->AvailablePhysicalMemory() < kPanelMemoryFloor; }

// The count does not go below 0: a decrement at 0 is ignored.
void PanelModule::CountLoadedPanel(bool up) {
  if (up) {
    ++loadedCount;
  } else if (loadedCount >= 1) {
    --loadedCount;
  }
}

// Unloads closed panels, longest ago opened first, while memory is low or more are loaded than the
// cache may hold. Example with cache size 1, three loaded, closed panels stamped 4 and 6, an open
// one stamped 7 and lastUnloadedStamp 3: stamp 4 goes and leaves two, stamp 6 goes and leaves one,
// and the loop ends if memory is sufficient.
void PanelModule::UnloadCachedPanels() {
  const int32_t cacheSize = CAppSettings::GetPanelCacheSize();
  while (IsMemoryLow() || loadedCount > cacheSize) {
    IPanel* oldest = nullptr;
    for (int32_t i = 0; i < PanelCount(); ++i) {
      IPanel* panel = PanelAt(i);
      // Stamps up to lastUnloadedStamp are passed over. As each round raises that mark, the loop
      // ends even if memory stays low, and an unloaded panel becomes a candidate again only with
      // the new stamp of its next opening.
      if (panel->open || panel->openStamp <= lastUnloadedStamp) continue;
      if (oldest == nullptr || panel->openStamp < oldest->openStamp) oldest = panel;
    }
    // With no candidate left the loop stops, even if the count is still above the cache size; open
    // panels are not sacrificed.
    if (oldest == nullptr) break;
    // Only a panel that was counted lowers the count.
    if (oldest->loaded) CountLoadedPanel(false);
    oldest->loaded = 0;
    oldest->Close();
    lastUnloadedStamp = oldest->openStamp;
  }
  // When unloading was not enough, the heap is asked to return its free memory as a last step.
  if (IsMemoryLow()) memory->CompactHeaps();
}

void PanelModule::OpenStartupPanels(CMainFrame& frame) {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (!panel->startup || panel->open) continue;
    if (frame.CurrentAccessLevel() < panel->accessLevel) continue;
    // The last argument skips the second trimming, so during start-up the cache is trimmed only
    // before each panel is opened, not after it as well.
    OpenPanel(frame, panel, i + 1, true, true, true);
  }
}

void PanelModule::ReloadTestPanel(CMainFrame& frame) {
  if (!frame.IsStarted()) {
    // Before the frame has started, the request is only remembered here; nothing is closed or
    // opened.
    testPanelReloadRequested = 1;
    return;
  }
  testPanelReloadRequested = 0;
  CProjectFile file;
  if (file.Open(BuildProjectFilePath(kTestPanelNameFile), kOpenRead | kOpenExisting, 3, kEncodingAnsi)) {
    // The version is read only to get past it to the name that follows; its value is not used.
    int32_t version = 0;
    file.ReadInt(version);
    std::u16string name;
    if (file.IsGood()) file.ReadString(name);
    // A name longer than a panel name can be is no panel's name.
    if (file.IsGood() && !name.empty() && name.size() <= kMaxTestPanelNameChars && panelList) {
      IPanel* panel = panelList->FindByName(name);
      // The panel named in the file is closed without the access and printing tests of
      // ClosePanelByName, and before the test panel opens.
      if (panel && panel->open && panel->window) {
        panel->open = 0;
        ClosePanelWindow(*panel);
      }
    }
  }
  int32_t position = -1;
  IPanel* test = panelList ? panelList->FindByName(kTestPanelName, &position) : nullptr;
  if (test != nullptr) {
    if (test->open && test->window) {
      test->open = 0;
      ClosePanelWindow(*test);
    }
    // This is the one call here that passes false for refuseTestPanel; every other path to
    // OpenPanel refuses the test panel. The panel opens even if the file above could not be read.
    OpenPanel(frame, test, position + 1, true, false, false);
  }
  file.Close();
}

// The panel keeps ownership of the returned window, so the pointer must not be held beyond the
// point where the panel may be closed.
IPanelWindow* PanelModule::FindOpenPanelWindow(const char16_t* name) const {
  if (name == nullptr) return nullptr;
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (panel->open && panel->window && EqualNoCase(panel->name, name)) return panel->window.get();
  }
  return nullptr;
}

IPanelWindow* PanelModule::FindPanelWindowByHandle(platform::WindowId handle) const {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (panel->open && panel->window && panel->window->Handle() == handle) return panel->window.get();
  }
  return nullptr;
}

void PanelModule::UpdatePanelObjects(const CTag& tag, int32_t recordIndex) {
  if (recordIndex < 0 || recordIndex >= tag.GetDependantCount()) return;
  const CTagDependantEntry& record = tag.GetDependants()[recordIndex];
  // The kind is the 1-based panel number; a number that names no panel is ignored.
  IPanel* panel = PanelAt(record.kind - 1);
  if (panel == nullptr || !panel->open || !panel->window) return;
  // The flag marks the panel for RedrawChangedPanels, so several tag changes can be gathered
  // before one redraw. Tags whose panel is closed leave no mark.
  panel->refresh = 1;
  for (const int32_t id : record) panel->window->UpdateObject(id);
}

void PanelModule::RedrawChangedPanels() {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (!panel->refresh) continue;
    if (panel->window) panel->window->RedrawChangedObjects();
    // Cleared even when the panel has lost its window since it was marked, so that an old mark
    // does not linger until the next opening.
    panel->refresh = 0;
  }
}

void PanelModule::RefreshBlinkingPanels() {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (panel->open && panel->window) panel->window->RefreshBlinking();
  }
}

// Looks the tag up once and keeps its id, so OnLastEditField needs no search for each edit. The id
// stays -1 if the setting is off or the tag does not exist.
void PanelModule::FindLastEditFieldTag(CMainFrame& frame) {
  lastEditFieldTag = -1;
  if (CAppSettings::IsLastEditFieldEnabled() == 0) return;
  int32_t id = -1;
  if (frame.m_tags.access->FindTag(kLastEditFieldTagName, &id)) lastEditFieldTag = id;
}

// ---------------------------------------------------------------------------------------------------
// Panel commands

platform::LResult PanelModule::OnOpenPanel(CMainFrame& frame, platform::WParam wParam, platform::LParam lParam) {
  // The block in lParam belongs to this handler from here on. It must come from malloc, since it
  // is released with free on both the back path and the ordinary one, and the sender must not use
  // it again.
  char16_t* block = reinterpret_cast<char16_t*>(lParam);
  const bool back = goBack != 0;
  std::u16string name;
  if (back) {
    std::free(block);
    block = nullptr;
    if (backHistory.empty()) {
      // The request is used up: a later open request is an ordinary one again.
      goBack = 0;
      frame.MessageBoxText(CStringTable::Get(kTextNoPreviousPanel), platform::kMessageBoxIconExclamation, false);
      return 1;
    }
    // The newest entry is at the front, so going back takes panels in the reverse of the order in
    // which they were replaced.
    name = std::move(backHistory.front());
    backHistory.pop_front();
  } else if (block != nullptr) {
    name = block;
  }
  int32_t position = -1;
  // The search uses the copy in name, not the block, which is released on the next line. A null
  // block without a back request finds no panel, and the handler then returns 0.
  IPanel* panel = (back || block != nullptr) && panelList ? panelList->FindByName(name, &position) : nullptr;
  std::free(block);
  // The replacing panel shown so far is remembered when another request names a replacing panel. A
  // back request is left out, or going back would add to the history it consumes. A name already
  // at the front is not repeated, and at the limit the oldest entry drops off the back.
  if (!back && currentReplacing != nullptr && panel != nullptr && panel->kind == kPanelReplacing) {
    if (backHistory.empty() || backHistory.front() != currentReplacing->name) {
      if (backHistory.size() >= kBackHistoryLimit) backHistory.pop_back();
      backHistory.push_front(currentReplacing->name);
    }
  }
  goBack = 0;
  if (panel != nullptr && frame.CurrentAccessLevel() >= panel->accessLevel) {
    const uint32_t code = static_cast<uint32_t>(wParam);
    // Bits 8 to 14 hold x and bits 0 to 7 hold y, both in steps of 10. Besides the flag, 0x0C1E
    // gives 12 and 30, so the panel goes to x 120, y 300; the largest values are 1270 and 2550.
    if (code & kPanelPositionFlag) {
      positionOverride = 1;
      positionOverrideX = static_cast<int32_t>((code >> 8) & 0x7F) * 10;
      positionOverrideY = static_cast<int32_t>(code & 0xFF) * 10;
    }
    if (panel->open) {
      // A panel that is already open is only brought to the front, and not even that while a
      // dialog is up, as it would take the focus from the dialog.
      if (panel->window && frame.modal == 0 && system->OpenDialogCount() <= 0) {
        const platform::WindowId window = panel->window->Handle();
        platform::setFocus(window);
        platform::bringWindowToTop(window);
        panel->window->PostShownNotice(true);
      }
    } else {
      OpenPanel(frame, panel, position + 1, true, true, false);
    }
    // Must be cleared on every way out of this branch, or CreatePanelWindow would put later panels
    // at this position too.
    positionOverride = 0;
  }
  return 0;
}

platform::LResult PanelModule::OnPanelShown(CMainFrame& frame, platform::WParam wParam) {
  const platform::WindowId shown = platform::windowFromParam(static_cast<uintptr_t>(wParam));
  // The shown window's rectangle is taken once, before the loop starts closing others. Any panel
  // overlapping it is closed unless it is hidden, disabled, a popup, above the operator's level or
  // printing.
  const platform::Rect area = platform::windowRect(shown);
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (!panel->window) continue;
    const platform::WindowId window = panel->window->Handle();
    if (window == shown) continue;
    if (!platform::isWindowVisible(window) || !platform::isWindowEnabled(window)) continue;
    if (panel->kind == kPanelPopup) continue;
    if (platform::windowRect(window).intersect(area).isEmpty()) continue;
    // The covered panel itself (the same checks as closing by name).
    if (frame.CurrentAccessLevel() < panel->accessLevel) continue;
    if (!panel->open || panel->window->IsPrinting()) continue;
    panel->open = 0;
    panel->SetOpenPoint(0);
    ClosePanelWindow(*panel);
  }
  return 0;
}

platform::LResult PanelModule::OnShowPanel(CMainFrame&, const char16_t* name) {
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (!panel->open || !panel->window) continue;
    if (name != nullptr && !EqualNoCase(panel->name, name)) continue;
    const platform::WindowId window = panel->window->Handle();
    // A disabled window is minimized instead of raised. The others go to the top with size and
    // position unchanged, which is why the four zeros below have no effect.
    if (!platform::isWindowEnabled(window)) {
      platform::showWindow(window, platform::kShowMinimize);
    } else {
      platform::setWindowPos(window, platform::kPlaceTop, 0, 0, 0, 0,
                             platform::kPosNoSize | platform::kPosNoMove | platform::kPosShowWindow);
    }
    // The notice may close covered panels; this one keeps its window.
    if (panel->window) panel->window->PostShownNotice(false);
    if (name != nullptr) {
      platform::bringWindowToTop(window);
      platform::setFocus(window);
      break;
    }
    // Without a name, each open panel is raised in turn, so the last one in the list ends up on
    // top with the focus.
    platform::setFocus(window);
    platform::bringWindowToTop(window);
  }
  return 0;
}

platform::LResult PanelModule::OnPanelList(CMainFrame& frame) {
  if (!frame.Session().CanCurrentUserConfigure() || frame.modal != 0) return 0;
  const int32_t level = frame.CurrentAccessLevel();
  bool any = false;
  for (int32_t i = 0; i < PanelCount() && !any; ++i) {
    const IPanel* panel = PanelAt(i);
    // Finding one closed panel within the operator's level also proves that panelList exists,
    // which the dialog call below relies on when it dereferences it.
    any = !panel->open && level >= panel->accessLevel;
  }
  if (!any) {
    ShowMessageId(frame.GetSafeHwnd(), kTextNoPanelToOpen, platform::kMessageBoxIconInformation, false);
    return 0;
  }
  int32_t position = -1;
  frame.modal = 1;
  const bool chosen = system->RunPanelListDialog(frame, *panelList, level, &position);
  frame.modal = 0;
  IPanel* panel = chosen ? PanelAt(position) : nullptr;
  // An entry that carries the placeholder name for a missing panel can be chosen in the dialog but
  // is not opened.
  if (panel != nullptr && panel->name != CStringTable::Get(kTextMissingPanelName)) {
    OpenPanel(frame, panel, position + 1, true, true, false);
  }
  return 0;
}

platform::LResult PanelModule::OnSavePanelImage(CMainFrame& frame, const char16_t* text) {
  if (text == nullptr) return 0;
  // At most 255 characters, and a comma between the panel name and the file name; anything else is
  // refused with result 0.
  size_t length = 0;
  while (length <= kMaxPanelImageRequestChars && text[length] != u'\0') ++length;
  if (length > kMaxPanelImageRequestChars) return 0;
  const std::u16string request(text, length);
  const size_t comma = request.find(u',');
  if (comma == std::u16string::npos) return 0;
  // The split is at the first comma, so the file name may contain commas but the panel name may
  // not.
  const std::u16string name = request.substr(0, comma);
  const std::u16string fileName = request.substr(comma + 1);
  int32_t position = -1;
  IPanel* panel = panelList ? panelList->FindByName(name, &position) : nullptr;
  if (panel == nullptr) return 0;
  bool openedHere = false;
  if (!panel->window) {
    // OpenPanel has no parameter for this, so the member carries the wish to CreatePanelWindow. It
    // is reset straight after the call, or the next ordinary opening would stay hidden too.
    // Scripts are not started for such an opening.
    openWithoutShowing = 1;
    OpenPanel(frame, panel, position + 1, false, true, false);
    openWithoutShowing = 0;
    openedHere = true;
  }
  int32_t result = 0;
  if (panel->window) {
    // The first letter after the last dot selects the format: plant.bmp is saved as a bitmap and
    // plant.jpg as a JPEG. With no dot, nothing after it or another letter, nothing is written and
    // the result is 0.
    const size_t dot = fileName.rfind(u'.');
    const char16_t type = dot == std::u16string::npos || dot + 1 >= fileName.size() ? u'\0' : fileName[dot + 1];
    if (type == u'b' || type == u'B') {
      result = panel->window->SaveBitmap(fileName);
    } else if (type == u'j' || type == u'J') {
      result = panel->window->SaveJpeg(fileName);
    }
    // A panel opened only for its image is closed again, whatever the operator's level: the operator
    // did not open it and could not close it.
    if (openedHere && panel->window && !panel->window->IsPrinting()) {
      panel->open = 0;
      panel->SetOpenPoint(0);
      ClosePanelWindow(*panel);
    }
  }
  return result == 1 ? 1 : 0;
}

platform::LResult PanelModule::OnSetLanguage(CMainFrame&, const char16_t* name) {
  if (name == nullptr) return 0;
  // The name is turned to upper case and completed, so german becomes GERMAN.LNG. If that equals
  // the current file, the answer is 1 with nothing loaded or redrawn.
  std::u16string fileName = platform::toUpper(std::u16string_view(name));
  if (fileName.find(kLanguageFileExtension) == std::u16string::npos) fileName += kLanguageFileExtension;
  if (fileName == platform::toUpper(system->CurrentLanguageFile())) return 1;
  // A failed load returns before the tag is set, so the language tag and the panel texts are not
  // touched.
  if (!system->LoadLanguageFile(fileName)) return 0;
  // The tag is stored as the sender wrote it, without the upper case or the added extension.
  system->SetCurrentLanguageTag(name);
  for (int32_t i = 0; i < PanelCount(); ++i) {
    IPanel* panel = PanelAt(i);
    if (panel->open && panel->window) panel->window->RefreshLanguageTexts();
  }
  return 1;
}

platform::LResult PanelModule::OnLastEditField(CMainFrame& frame, const char16_t* objectName) {
  if (lastEditFieldTag < 0 || objectName == nullptr) return 0;
  frame.m_tags.access->WriteTextAsOperator(lastEditFieldTag, objectName);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// The main window's own mouse handling and the page navigation

platform::LResult PanelModule::OnMouseWheel(CMainFrame& frame, platform::WParam wParam, platform::LParam) {
  // One wheel event per calendar second reaches the panels.
  const int64_t now = frame.Now();
  // Further events with the same time are reported as handled but dropped. The time is stored
  // before the delta is looked at, so an event with delta 0 uses up its second as well.
  if (now == lastMouseWheelTime) return 1;
  lastMouseWheelTime = now;
  const int delta = platform::highWordSigned(static_cast<intptr_t>(wParam));
  if (delta == 0) return 1;
  // Exactly 120 gives 1 and every other value gives 3, so -120 and 240 both give 3. The panel
  // window receives this code in both parameters, not the wheel distance.
  const platform::WParam amount = delta == 120 ? 1 : 3;
  for (size_t i = 0; i < panels->Count(); ++i) {
    const platform::WindowId window = panels->Window(i);
    if (!panels->IsOpen(i) || window == platform::kNoWindow) continue;
    platform::sendMessage(window, platform::kMsgMouseWheel, amount, static_cast<platform::LParam>(amount));
    // Only the first open panel in list order gets the event.
    break;
  }
  return 1;
}

platform::LResult PanelModule::OnGesture(CMainFrame&, platform::WParam wParam, platform::LParam lParam) {
  for (size_t i = 0; i < panels->Count(); ++i) {
    const platform::WindowId window = panels->Window(i);
    if (!panels->IsOpen(i) || window == platform::kNoWindow || !panels->GesturesEnabled(i)) continue;
    platform::GestureInfo gesture;
    // An unreadable gesture, or one that is neither flick nor hold, is sent to no panel. Otherwise
    // the message goes from panel to panel until one answers 0.
    if (!platform::gestureInfo(lParam, &gesture)) continue;
    if (gesture.id != platform::kGestureFlick && gesture.id != platform::kGestureHold) continue;
    if (platform::sendMessage(window, platform::kMsgGesture, wParam, lParam) == 0) break;
  }
  return 1;
}

platform::LResult PanelModule::OnLeftButtonDown(CMainFrame& frame, platform::WParam, platform::LParam) {
  if (!frame.IsStarted()) return 0;
  frame.Session().ReportUserActivity();
  // A click on the main window offers the panel choice only while no panel is open and no dialog
  // runs; the user activity has been reported by then in either case.
  if (frame.modal != 0 || panels->AnyOpen()) return 0;
  if (panels->Count() < 2) {
    frame.MessageBoxIds(kTextNoPanelToChoose, kTextMessageCaption, platform::kMessageBoxIconExclamation, false);
    return 0;
  }
  const std::u16string chosen = panels->SelectPanel(frame.CurrentAccessLevel());
  // An empty name means that nothing was chosen.
  if (!chosen.empty()) panels->OpenPanel(chosen);
  return 0;
}

// Follows the next or previous chain from name to the first panel that is closed and within the
// operator's level. If A leads to B and B to C, and B is already open, C is opened.
void PanelModule::OpenMappedPanel(CMainFrame& frame, std::u16string_view name, int32_t kind) {
  const std::map<std::u16string, std::u16string>* map = nullptr;
  if (kind == kMappedPanelNext || kind == kMappedPanelNextAlt) {
    map = &nextPanelMap;
  } else if (kind == kMappedPanelPrevious || kind == kMappedPanelPreviousAlt) {
    map = &previousPanelMap;
  } else {
    return;
  }
  std::set<std::u16string> passed;
  std::u16string current(name);
  for (;;) {
    auto it = map->find(current);
    if (it == map->end() || it->second.empty()) return;
    const std::u16string target = it->second;
    // A chain that comes back to a panel it passed ends there.
    if (!passed.insert(target).second) return;
    const ptrdiff_t index = panels->Find(target);
    // A name that is not in the panel list ends the walk; panels further along the chain are not
    // tried.
    if (index < 0) return;
    const size_t at = static_cast<size_t>(index);
    if (panels->IsOpen(at) || frame.CurrentAccessLevel() < panels->AccessLevel(at)) {
      current = target;
      continue;
    }
    panels->OpenPanel(target);
    return;
  }
}

// Derives both maps from the neighbours in numberedPanelNames, so it has to run again after
// LoadWindowList has changed that list.
void PanelModule::RebuildPanelMaps() {
  nextPanelMap.clear();
  previousPanelMap.clear();
  const std::vector<std::u16string>& names = numberedPanelNames;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    // Both names must be present, so an empty number breaks the forward chain. If a name occurs
    // twice, the later place wins: A, B, A, C leaves A leading to C.
    if (!names[i].empty() && !names[i + 1].empty()) nextPanelMap[names[i]] = names[i + 1];
  }
  // Running from the end makes the earlier place win for a repeated name: in A, B, C, B the entry
  // for B ends up as A. The name before may be empty here; OpenMappedPanel treats an empty target
  // as the end of the chain.
  for (size_t i = names.size(); i-- > 1;) {
    if (!names[i].empty()) previousPanelMap[names[i]] = names[i - 1];
  }
}

}  // namespace hmi
