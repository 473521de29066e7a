// The panel list dialog: the operator picks a panel of the main window's panel list and the main window
// opens it.
//
// The dialog (template 251 of the text library, no remembered place) lists in list box 101, in panel-list
// order, the panels that the mode asks for (mode 0: the closed ones; any other mode: the open ones, under
// the title of text 11009) whose access level the caller's level reaches, never the test panel (its name
// compared without regard to case). Each entry carries the panel's index in the list as its item data.
// OK, or a double-click on an entry, ends the dialog with that index; OK without a selection shows text
// 11048 over the main window and keeps the dialog open. Runs modally on the GUI thread.
#pragma once

#include <cstdint>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

class CPanelArray;

inline constexpr uint32_t kPanelListTemplate = 251;
inline constexpr int kPanelListBox = 101;
inline constexpr uint32_t kTextOpenPanelsTitle = 11009;
inline constexpr uint32_t kTextChooseAPanel = 11048;

class CPanelListDialog : public CRuntimeDialog {
 public:
  // `mainWindow`: the parent and the owner of the refusal's box. `panels` is not owned. `chosen` gets the
  // chosen panel's index at OK.
  CPanelListDialog(platform::WindowId mainWindow, const CPanelArray& panels, int32_t accessLevel, int32_t* chosen,
                   int32_t mode);
  ~CPanelListDialog() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;

 private:
  platform::WindowId mainWindow_;
  const CPanelArray& panels_;
  int32_t accessLevel_;
  int32_t* chosen_;
  int32_t mode_;
};

// Runs the dialog modally over the main window in mode 0 (the closed panels); true with the chosen index
// at OK.
bool RunPanelListDialog(platform::WindowId mainWindow, const CPanelArray& panels, int32_t accessLevel,
                        int32_t* chosen);

}  // namespace hmi
