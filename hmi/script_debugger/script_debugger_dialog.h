// The script debugger: a modeless dialog (template 102) over the main window in which a maintenance user
// watches the line scripts while the panels keep running. It lists the scripts of one run table (201; the
// radio buttons 210 and 211 choose the periodic or the trigger table), shows the chosen script's lines
// (202, the current line selected) and locals (212), breaks into it (204), executes it line by line (205),
// runs it on a 500 ms timer (209) or to the line selected in 202 (206), and shows the live values of the
// tags the user chose (203; 207 adds one through the point list, 208 removes one).
//
// The dialog sees the script engine through IScriptDebugSource (the main window adapts its engine; tests
// hand in their own). Close, Escape and the close box send the main window command 150, which resumes a
// script the debugger paused and closes the dialog (hmi/app/main_frame_script_debugger.h). The dialog counts
// as an open runtime dialog while it exists; it keeps no position and is not closed with the panels.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

class COwnerDrawListBox;
class CTagDatabase;

inline constexpr uint32_t kScriptDebuggerTemplate = 102;
inline constexpr int kDebugScriptList = 201;
inline constexpr int kDebugLineList = 202;
inline constexpr int kDebugWatchList = 203;
inline constexpr int kDebugBreak = 204;
inline constexpr int kDebugStep = 205;
inline constexpr int kDebugRunToLine = 206;
inline constexpr int kDebugAddWatch = 207;
inline constexpr int kDebugRemoveWatch = 208;
inline constexpr int kDebugRun = 209;
inline constexpr int kDebugPeriodicRadio = 210;
inline constexpr int kDebugTriggerRadio = 211;
inline constexpr int kDebugLocalList = 212;
inline constexpr uintptr_t kDebugTimer = 1006;
inline constexpr uint32_t kDebugTimerMs = 500;
// Texts: no tag of the chosen name; the break button after a resume and after a break; the run button
// while stopped and while running.
inline constexpr uint32_t kTextNoSuchWatchTag = 11014;
inline constexpr uint32_t kTextBreak = 11015;
inline constexpr uint32_t kTextResume = 11016;
inline constexpr uint32_t kTextRun = 11017;
inline constexpr uint32_t kTextStopRun = 11018;
// The command the dialog sends the main window to be closed.
inline constexpr uint32_t kCmdCloseDebugger = 150;
// No line to run to.
inline constexpr int32_t kNoTargetLine = -2;

// The two run tables the debugger shows.
inline constexpr int32_t kDebugPeriodicTable = 0;  // scripts of kinds 0, 1 and 5
inline constexpr int32_t kDebugTriggerTable = 1;   // kind-3 scripts

// The script engine's run tables as the debugger uses them, by table and slot.
class IScriptDebugSource {
 public:
  struct Script {
    std::u16string name;
    int32_t slot = -1;
  };
  virtual ~IScriptDebugSource() = default;
  // The number of scripts the table holds.
  virtual int32_t ScriptCount(int32_t table) const = 0;
  // The table's line scripts in slot order.
  virtual std::vector<Script> ListScripts(int32_t table) const = 0;
  // The script's lines (indented by its IFs) and its locals ("name=value"); nothing for a negative or
  // free slot.
  virtual std::vector<std::u16string> ListLines(int32_t table, int32_t slot) const = 0;
  virtual std::vector<std::u16string> ListLocals(int32_t table, int32_t slot) const = 0;
  // Executes the script's current line; the new current line (0 after the last), -1 for a free slot.
  virtual int32_t StepScript(int32_t table, int32_t slot) = 0;
  // Step mode on (the engine no longer runs the script) or off; both restart at line 0. False for a free
  // slot.
  virtual bool PauseScript(int32_t table, int32_t slot) = 0;
  virtual bool ResumeScript(int32_t table, int32_t slot) = 0;
};

class CScriptDebuggerDialog : public CRuntimeDialogBase {
 public:
  // Makes the modeless window at once (GetSafeHwnd is kNoWindow when that failed). `mainWindow` owns it
  // and is sent command 150 when the user closes it.
  CScriptDebuggerDialog(platform::WindowId mainWindow, IScriptDebugSource* source, CTagDatabase* tags);
  ~CScriptDebuggerDialog() override;

  // Kills the timer and destroys the window (the main window's command 150).
  void Close();
  bool IsPaused() const { return paused_; }
  bool IsRunning() const { return running_; }
  // Breaks into the chosen script, or resumes the script broken into.
  void TogglePause();
  // Executes one line of the chosen script and shows where it stands; the new current line, negative when
  // nothing was stepped.
  int32_t Step();

  int32_t RunTableShown() const { return table_; }
  int32_t ScriptSlot() const { return slot_; }
  int32_t TargetLine() const { return targetLine_; }
  const COwnerDrawListBox* LineList() const { return lineList_.get(); }

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  void FillScriptList();
  void ShowScript();
  void OnScriptChanged();
  void OnRunTableChanged();
  void EnableControls(bool paused);
  void ToggleRun();
  void OnRun();
  void OnRunToLine();
  void OnTimerTick();
  void RefreshWatches();
  void OnAddWatch();
  void OnRemoveWatch();
  void Enable(int id, bool enable);

  IScriptDebugSource* source_;
  CTagDatabase* tags_;
  bool running_ = false;
  std::unique_ptr<COwnerDrawListBox> lineList_;
  int32_t slot_ = 0;
  int32_t targetLine_ = kNoTargetLine;
  bool paused_ = false;
  int32_t table_ = kDebugPeriodicTable;
  uintptr_t timer_ = 0;
};

}  // namespace hmi
