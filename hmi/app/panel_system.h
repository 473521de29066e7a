// The panels as the main window makes them: CPanelSystem is the main window's IPanelSystem
// (services/panel_services.h) over the panel files and the panel window. It makes a CPanel for each entry
// of the window list (the main window as its host), the panel window of an opened panel (under the wait
// cursor), and the configuration error notice. MainFrameViewHost is the main window as the host of a
// panel window's view.
//
// Linking: this file's code reaches the main window (hmi_app) while hmi_app links hmi_panels; a program
// or test that uses CPanelSystem names hmi_panels before hmi_app.
// Everything runs on the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hmi/base/services/control_window_services.h"
#include "hmi/base/services/panel_services.h"
#include "hmi/alarm_display/alarm_display_window.h"
#include "hmi/panels/list_box_window_factory.h"
#include "hmi/panels/panel_view.h"
#include "hmi/panels/project_data.h"
#include "hmi/trends/trend_window_factory.h"

namespace hmi {

class CMainFrame;
class MainFramePanelHost;

// The main window as the view's host: messages to the main window, its message boxes and texts, the
// event-logging item, the touch hold, the screen and display size, the quality-marks option of App.txt,
// the platform class, tag names resolved through WMR_READTAGSBYNAME, the project folder, the project's
// lookup tables (the panel system's project data) and the run-time window factory (the default one, which
// creates nothing, unless another is given).
class MainFrameViewHost : public IPanelViewHost {
 public:
  explicit MainFrameViewHost(CMainFrame& frame);

  platform::WindowId MainWindowHandle() const override;
  platform::LResult SendToMain(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
  bool PostToMain(uint32_t message, platform::WParam wParam, platform::LParam lParam) override;
  void ShowMessageBox(platform::WindowId owner, uint32_t textId) override;
  std::u16string LoadText(uint32_t textId) override;
  bool IsEventLoggingOn() const override;
  void Pause(uint32_t ms) override;
  TouchHold& GetTouchHold() override;
  void SetTouchHold(int32_t flag, int32_t key) override;
  platform::Size ScreenSize() const override;
  platform::Size DisplaySize() const override;
  int32_t QualityMarksOption() const override;
  int32_t PlatformClass() const override;
  int32_t ResolveTagId(std::u16string_view name) override;
  std::u16string ProjectFolder() const override;
  IRuntimeWindowFactory& RuntimeWindowFactory() override;
  CLookupTable* FindLookupTable(std::u16string_view name) override;
  // The gestures switch of Window.txt and the main window's panel-name maps.
  bool AreGesturesEnabled() const override;
  void OpenMappedPanel(std::u16string_view panelName, int32_t direction) override;
  // The operator's input (panel_system_input.cpp): immediate operator writes, the script engine given
  // here, the main window's entry dialog, the current access level, App.txt's touch beep, the focus.
  void WriteTagAnalog(int32_t tagId, int32_t subField, double value) override;
  void WriteTagDiscrete(int32_t tagId, int32_t subField, int32_t value) override;
  void WriteTagText(int32_t tagId, int32_t subField, std::u16string_view text) override;
  IPanelScriptEngine* ScriptEngine() override { return scripts_; }
  bool IsEntryDialogOpen() const override;
  int32_t CurrentAccessLevel() const override;
  bool IsTouchBeepEnabled() const override;
  void FocusMainWindow() override;
  // A closing panel waits for the recipe saves that scripts announced: each pass handles one queued
  // WMR_SAVERECIPE; after kRecipeSaveWaitLimit passes without one the count is cleared (logged as the
  // close does), so that a save that never comes does not hold the panel.
  bool HasPendingRecipeSave() const override;
  void ProcessPendingRecipeSave() override;
  // The engine of touch and line scripts of the panels opened from now on (null: none). Not owned.
  void SetScriptEngine(IPanelScriptEngine* scripts) { scripts_ = scripts; }
  // Sees every operator write before it is made (tools and tests): tag id, sub-field, the value (text
  // writes: the text, value 0).
  struct OperatorWrite {
    int32_t tagId = -1;
    int32_t subField = 0;
    char kind = 'a';  // 'a' analog, 'd' discrete, 't' text
    double value = 0;
    std::u16string text;
  };
  void SetWriteObserver(std::function<void(const OperatorWrite&)> observer) { writeObserver_ = std::move(observer); }

  // The project data the lookup tables come from (null: none). Not owned.
  void SetProjectData(const CProjectData* data) { projectData_ = data; }
  // The factory of the run-time windows (null: the default one). Not owned.
  void SetRuntimeWindowFactory(IRuntimeWindowFactory* factory) { factory_ = factory; }
  CMainFrame& Frame() const { return frame_; }

 private:
  CMainFrame& frame_;
  IRuntimeWindowFactory* factory_ = nullptr;
  const CProjectData* projectData_ = nullptr;
  IPanelScriptEngine* scripts_ = nullptr;
  std::function<void(const OperatorWrite&)> writeObserver_;
  int32_t recipeWaitPasses_ = 0;
};

// The wait cursor while a panel loads. The window layer has no cursor to show yet: the scope only counts,
// so that a cursor can follow it and tests can see it.
class PanelWaitCursor {
 public:
  PanelWaitCursor();
  ~PanelWaitCursor();
  PanelWaitCursor(const PanelWaitCursor&) = delete;
  PanelWaitCursor& operator=(const PanelWaitCursor&) = delete;
  // True while a scope exists.
  static bool IsShown();
};

class CPanelSystem : public IPanelSystem {
 public:
  CPanelSystem();
  ~CPanelSystem() override;

  // A CPanel over the main window (its platform class from the platform information); it reads the
  // panel file's header. Null when `path` is empty.
  std::unique_ptr<IPanel> CreatePanel(CMainFrame& frame, std::u16string_view path, CTagDatabase* tags) override;
  // The panel window (CPanelWnd::Open) with the main window as the view's host; null when args names no
  // CPanel, no main window, or the window cannot be created.
  std::unique_ptr<IPanelWindow> CreatePanelWindow(const PanelWindowArgs& args) override;
  // The panel list dialog (panel_list_dialog.h) over the main window in mode 0: the closed panels that
  // `accessLevel` may open; true with the chosen panel's position on OK.
  bool RunPanelListDialog(CMainFrame& frame, const CPanelArray& panels, int32_t accessLevel,
                          int32_t* position) override;
  // The configuration error notice (config_error_log.h) over the main window.
  void RunConfigErrorDialog(CMainFrame& frame, std::u16string_view panelName) override;
  // The run-time dialogs that exist (the panel manager opens no panel while there are any), and the
  // closing of the open-dialog list's windows.
  int32_t OpenDialogCount() const override;
  void CloseOpenDialogs() override;
  // True while no print job is in progress (print_jobs.h).
  bool IsPrintIdle() const override;
  // Loads the data lists of the project folder (a refused file is shown in a message box over the main
  // window) and installs them as the source of the lookup tables: of the text display (through the view
  // hosts), of its validation and of the table-lookup objects.
  void LoadProjectData(CMainFrame& frame, CTagDatabase* tags) override;
  void FreeProjectData() override;
  AlarmTextLists AlarmTexts() const override { return projectData_.AlarmTexts(); }
  // The language of the translated texts (hmi/objects/translated_text.h): the file in force, a load by
  // name, and the name written into "#CurrentLanguage" of the program's main window (else of the main window
  // whose project data was loaded last).
  std::u16string CurrentLanguageFile() const override;
  bool LoadLanguageFile(std::u16string_view fileName) override;
  void SetCurrentLanguageTag(std::u16string_view languageName) override;
  const CProjectData& ProjectData() const { return projectData_; }

  // The view's host over `frame` (made on first use; lives as long as this object).
  MainFrameViewHost& ViewHost(CMainFrame& frame);
  // The factory of the run-time windows that the view hosts hand out (null: the default). Not owned.
  void SetRuntimeWindowFactory(IRuntimeWindowFactory* factory);

 private:
  MainFramePanelHost& PanelHost(CMainFrame& frame);

  std::map<const CMainFrame*, std::unique_ptr<MainFramePanelHost>> panelHosts_;
  std::vector<std::unique_ptr<MainFramePanelHost>> retiredPanelHosts_;
  std::map<const CMainFrame*, std::unique_ptr<MainFrameViewHost>> viewHosts_;
  IRuntimeWindowFactory* factory_ = nullptr;
  CProjectData projectData_;
  bool tablesInstalled_ = false;
  CMainFrame* projectFrame_ = nullptr;  // the main window of the last LoadProjectData
};

// The XML combo-box groups of the program's main window (g_mainFrame's ComboBoxXml()) as the run-time
// windows see them; while there is no main window nothing is marked and no box is pending.
class ProgramComboBoxXml : public IComboBoxXmlServices {
 public:
  void MarkComboBoxChanged(std::u16string_view name) override;
  void DropComboBoxRegistrations(std::u16string_view name) override;
  bool IsComboBoxPending(std::u16string_view xmlRequest, std::u16string_view name) override;
  int32_t GetComboBoxContinuation(std::u16string_view xmlRequest, std::u16string_view name) override;
  void SetComboBoxContinuation(std::u16string_view xmlRequest, std::u16string_view name, int32_t index) override;
};

// The run-time windows that the program makes (Runtime installs them in its panel system): the list and
// combo box windows, whose changes are marked in the program's main window, the real-time and historical trend
// windows over the entries of the main window's two trend stores, and the alarm displays, which take the main window's alarm
// groups and the logged-on user's access level, and the ActiveX hosts.
class CProgramWindowFactory : public CListBoxWindowFactory {
 public:
  CProgramWindowFactory();
  // The host of an ActiveX placeholder (hmi/objects/activex_host.h) at the placement.
  std::unique_ptr<IRuntimeChildWindow> CreateActiveXHost(const RuntimeWindowContext& context,
                                                         CGraphicObject& object,
                                                         const RuntimeWindowPlacement& placement) override;

 private:
  ProgramComboBoxXml xml_;
  CTrendWindowFactory trends_;
  CAlarmDisplayWindowFactory alarmDisplays_;
};

}  // namespace hmi
