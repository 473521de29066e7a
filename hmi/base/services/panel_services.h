// What the main window needs of the panels and of the operator's session
// before those modules exist.
//
// IPanelList: the panels in list order with their state, opening a panel by
// name and the panel-selection dialog, as the main window's mouse handling
// and the page navigation see them. The panel module answers it from its own
// panel list; tests may hand in another. The base class answers as an empty
// project.
//
// IPanel and IPanelWindow: a panel of the project (its header, its state in
// the panel list, loading and freeing its contents) and its window (drawing,
// input, scripts), as the panel list opens, closes, caches and updates them.
// IPanelSystem makes them and stands in for the panel dialogs, the run-time
// dialogs, printing and the language files. IMemoryStatus
// answers the available physical memory (the floor below which closed panels
// are unloaded).
//
// IUserSession: the current access level, user activity and the title bar;
// the base class answers with nobody logged on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/base/alarm_text_lists.h"
#include "hmi/base/sorted_array.h"
#include "platform/window/window.h"

namespace hmi {

class CMainFrame;
class CPanelArray;
class CTagDatabase;
class IDeviceServices;
class IScriptServices;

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

// Panel kinds: plain and replacing panels are child windows of the main
// window; a popup panel is a top-level popup window placed from the main
// window's origin. A replacing panel closes the panels it covers when shown.
inline constexpr int32_t kPanelPlain = 0;
inline constexpr int32_t kPanelReplacing = 1;
inline constexpr int32_t kPanelPopup = 2;

// The record of the bitmap change request: file name, object name, panel
// name, in this order.
struct ChangeBitmapRecord {
  const char16_t* fileName = nullptr;
  const char16_t* objectName = nullptr;
  const char16_t* panelName = nullptr;
};

// The window of an open panel.
class IPanelWindow {
 public:
  virtual ~IPanelWindow() = default;
  // The window itself; the panel list shows, hides, places and measures it
  // through platform/window.
  virtual platform::WindowId Handle() const = 0;
  // True while the window prints: it is then neither closed nor redrawn.
  virtual bool IsPrinting() const { return false; }
  // Stops the panel's timers and scripts, destroys the window and closes the
  // open run-time dialogs. The panel list deletes the object as soon as this
  // returns: a window that asks the main window to close its own panel
  // (WMR_CLOSEPANEL, sent) must not touch its members after the send.
  virtual void PrepareClose() {}
  virtual void StartScripts() {}
  // Re-evaluates one object's animations and marks it for redrawing.
  virtual void UpdateObject(int32_t objectId) {}
  // Draws the objects marked for redrawing (nothing while printing).
  virtual void RedrawChangedObjects() {}
  virtual void RefreshBlinking() {}
  // A replacing panel whose window is enabled sends the main window
  // WMR_PANELACTIVATED with its handle when it is visible or `force` is set.
  virtual void PostShownNotice(bool force) {}
  virtual void Print() {}
  // Write the panel's image; 1 on success.
  virtual int32_t SaveBitmap(std::u16string_view fileName) { return 0; }
  virtual int32_t SaveJpeg(std::u16string_view fileName) { return 0; }
  virtual void ChangeBitmap(const ChangeBitmapRecord& record) {}
  // Moves the pointer onto the object of that name; true when found.
  virtual bool SelectObject(std::u16string_view objectName) { return false; }
  // After a language switch: invalidates the window, re-texts its alarm
  // displays and the objects that show language texts, rebuilds the alarm
  // display columns and invalidates its trend windows.
  virtual void RefreshLanguageTexts() {}
  virtual bool GesturesEnabled() const { return false; }
  // One step of the arrow-key search (key 0x25 .. 0x28) from a screen point:
  // an object of this panel nearer than bestDistance in the key's direction
  // replaces the best one found so far (its distance, its centre and its
  // rectangle on the screen).
  virtual void FindNeighbourObject(int32_t x, int32_t y, int32_t& bestDistance, int32_t& pointX, int32_t& pointY,
                                   platform::Rect& rect, int32_t key, bool useBoundObjects, bool requireOverlap) {}
  // Keypad plus or minus (107, 109) held over a slider at the screen point:
  // true when this panel took the key; (outX, outY) is where the cursor
  // goes.
  virtual bool NudgeSlider(int32_t x, int32_t y, int32_t& outX, int32_t& outY, int32_t key) { return false; }
  // A panel key (key number in bits 0-15, Shift 0x10000, Ctrl 0x20000, Alt
  // 0x40000) going down or up; true when the window took it.
  virtual bool OnPanelKey(int32_t keyCode, bool isUp) { return false; }
};

// A panel of the project: its header and the state that the panel list keeps
// in it. Two panels are equal only when they are the same record; they sort
// by name (case-sensitive, lower case before upper case on a tie).
class IPanel : public CSortableItem {
 public:
  ~IPanel() override = default;

  bool IsEqual(const CSortableItem& other) const final { return this == &other; }
  bool IsLess(const CSortableItem& other) const final;

  // Loads the contents (objects, scripts, ...) unless they are loaded and
  // the file has not changed since; true when loaded afterwards.
  virtual bool Open() { return true; }
  // Frees the contents; the record stays.
  virtual void Close() {}
  // Writes 0 or 1 into the panel's "#<name>_IsOpen" system tag, when it has
  // one.
  virtual void SetOpenPoint(int32_t open) {}
  // A copy of the record (header and position), without window or contents.
  virtual std::unique_ptr<IPanel> Clone() const = 0;

  // Header.
  std::u16string name;
  std::u16string filePath;
  int32_t kind = kPanelPlain;
  int32_t accessLevel = 0;   // the panel opens and closes only for this level and above
  int32_t startup = 0;       // opened when the run starts
  int32_t noWindow = 0;      // non-zero: the panel never gets a window
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 440;
  int32_t height = 600;
  int32_t visibleStyle = 1;  // 0 creates the window invisible
  // State in the panel list.
  int32_t open = 0;          // has a window
  int32_t loaded = 0;        // contents loaded and counted
  int32_t refresh = 0;       // a changed tag touched one of its objects
  std::unique_ptr<IPanelWindow> window;
  uint32_t openStamp = 0;    // open counter at the last opening; 0: never opened
};

// What a panel window is made with.
struct PanelWindowArgs {
  CMainFrame* frame = nullptr;
  std::u16string_view name;
  IPanel* panel = nullptr;
  CTagDatabase* tags = nullptr;
  IDeviceServices* devices = nullptr;
  IScriptServices* scripts = nullptr;
  std::u16string_view userName;
  int32_t panelNumber = 0;  // 1-based position in the panel list
};

class IPanelSystem {
 public:
  virtual ~IPanelSystem() = default;
  // Reads the header of the panel file at `path`; null when no panel can be
  // made of it.
  virtual std::unique_ptr<IPanel> CreatePanel(CMainFrame& frame, std::u16string_view path, CTagDatabase* tags) {
    return nullptr;
  }
  // Creates the panel's window; null when it cannot be created.
  virtual std::unique_ptr<IPanelWindow> CreatePanelWindow(const PanelWindowArgs& args) { return nullptr; }
  // The panel list dialog: the panels that `accessLevel` may open; true with
  // the chosen position on OK.
  virtual bool RunPanelListDialog(CMainFrame& frame, const CPanelArray& panels, int32_t accessLevel,
                                  int32_t* position) {
    return false;
  }
  // The notice of a panel whose configuration check found errors.
  virtual void RunConfigErrorDialog(CMainFrame& frame, std::u16string_view panelName) {}
  // Loads the project's data lists (the start-up's step after the tag database): they mark `tags` and
  // serve the panels' lookup tables from then on.
  virtual void LoadProjectData(CMainFrame& frame, CTagDatabase* tags) {}
  // The word and bit alarm texts of the loaded data lists ("ALWord.wxt", "ALBit.bxt"); none before
  // LoadProjectData and after FreeProjectData.
  virtual AlarmTextLists AlarmTexts() const { return {}; }
  // Frees the project data lists (and their screen objects) before the program frees what screen objects use.
  virtual void FreeProjectData() {}
  // The run-time dialogs (keypads and others) that are open, and closing
  // them all.
  virtual int32_t OpenDialogCount() const { return 0; }
  virtual void CloseOpenDialogs() {}
  // True when no print job runs.
  virtual bool IsPrintIdle() const { return true; }
  // The language file in use ("GERMAN.LNG"), loading another and writing its
  // name into the "#CurrentLanguage" system tag.
  virtual std::u16string CurrentLanguageFile() const { return {}; }
  virtual bool LoadLanguageFile(std::u16string_view fileName) { return false; }
  virtual void SetCurrentLanguageTag(std::u16string_view languageName) {}
};

class IMemoryStatus {
 public:
  virtual ~IMemoryStatus() = default;
  // Available physical memory in bytes.
  virtual uint64_t AvailablePhysicalMemory() const = 0;
  // Returns free heap memory to the system.
  virtual void CompactHeaps() {}
};

class IUserSession {
 public:
  virtual ~IUserSession() = default;
  // 0 .. 999 (999: administrator).
  virtual int32_t CurrentAccessLevel() const { return 0; }
  // True when the logged-on user has the configure right (the panel list dialog).
  virtual bool CanCurrentUserConfigure() const { return false; }
  // The logged-on user's name (empty: nobody).
  virtual std::u16string CurrentUserName() const { return {}; }
  // The operator did something (restarts the automatic log-out time).
  virtual void ReportUserActivity() {}
  // Shows the title bar for the access level.
  virtual void RefreshTitleBar(int32_t accessLevel) {}
};

}  // namespace hmi
