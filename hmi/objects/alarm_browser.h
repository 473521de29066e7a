// The alarm browser: a modal dialog that an alarm display opens when the operator clicks its list. It shows
// the display's rows again in a larger owner-drawn list (COwnerDrawListCtrl, control 200, the size of the
// template's placeholder 203) and offers twelve buttons whose commands it hands to the display:
//
//   button  216  215  214  213  211  210  218   226  223   224  227    225
//   command   0    1    2    3    4    5  6     7    8     9    10     11
//           ack+comment, ack, filter and properties, print, ack all, priority filter, Home, End, Down, Up,
//           Page Up, Page Down (the last six move the selection of the browser's list)
//
// Navigation buttons (Home, Up, Page Up / End, Down, Page Down) are enabled by where the selection stands;
// the acknowledge buttons by the display's permissions and its allow-acknowledge-without-comment setting.
// Seven buttons (the navigation buttons and OK) show pictures of the text library named after their
// caption (CPictureButton). Closing the dialog tells the display its browser is gone; when a command changed
// alarm states or filters, the display first refills its own list.
//
// The alarm display window is reached through IAlarmBrowserDisplay; the browser's list reaches the dialog
// through IAlarmBrowserLink (owner_draw_list.h). A command that opens a keypad or the group picker runs until
// it closes; the browser takes no other command meanwhile. A display that closes while its browser is open
// detaches it (DetachDisplay): the browser ends, and touches the display no more.
//
// Everything here runs on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/objects/owner_draw_list.h"
#include "hmi/objects/small_list_windows.h"

namespace hmi {

// Dialog templates (below dialog style 2, and from 2 on), the help id that also keys the dialog's place,
// the placeholder control and the button ids.
inline constexpr uint32_t kAlarmBrowserTemplate = 221;
inline constexpr uint32_t kAlarmBrowserLargeTemplate = 227;
inline constexpr int32_t kAlarmBrowserHelpId = 20049;
inline constexpr int kAlarmBrowserPlaceholder = 203;
inline constexpr int kBrowserAckAll = 211;
inline constexpr int kBrowserPriorityFilter = 210;
inline constexpr int kBrowserPrint = 213;
inline constexpr int kBrowserFilter = 214;
inline constexpr int kBrowserAck = 215;
inline constexpr int kBrowserAckWithComment = 216;
inline constexpr int kBrowserHome = 218;
inline constexpr int kBrowserDown = 223;
inline constexpr int kBrowserUp = 224;
inline constexpr int kBrowserPageDown = 225;
inline constexpr int kBrowserEnd = 226;
inline constexpr int kBrowserPageUp = 227;
// Titles of the dialogs that the close box closes before the browser: the trend settings and the priority
// filter's keypad prompt.
inline constexpr uint32_t kTrendSettingsTitleText = 40038;
inline constexpr uint32_t kPriorityFilterPromptText = 11198;

// The display commands (IAlarmBrowserDisplay::DoCommand).
enum AlarmDisplayCommand : int {
  kCommandAckWithComment = 0,
  kCommandAck = 1,
  kCommandFilterAndProperties = 2,
  kCommandPrint = 3,
  kCommandAckAll = 4,
  kCommandPriorityFilter = 5,
  kCommandHome = 6,
  kCommandEnd = 7,
  kCommandDown = 8,
  kCommandUp = 9,
  kCommandPageUp = 10,
  kCommandPageDown = 11,
};
// The display's permissions (IsCommandEnabled).
enum AlarmDisplayPermission : int {
  kPermissionAckAll = 0,
  kPermissionAckSelected = 1,
  kPermissionAckWithComment = 2,
  kPermissionFilterAndProperties = 3,
  kPermissionPriorityFilter = 4,
};

// The alarm display window, as its browser sees it. It is also the owner of the browser's list.
class IAlarmBrowserDisplay : public IOwnerDrawListOwner {
 public:
  // The display's window: the dialog's owner.
  virtual platform::WindowId GetDisplayWindow() const = 0;
  // Runs display command n (AlarmDisplayCommand); 6-11 go to the browser's list while the browser is open.
  virtual void DoCommand(int n) = 0;
  // Permission n (AlarmDisplayPermission); false for other numbers.
  virtual bool IsCommandEnabled(int n) const = 0;
  // The display's settings, which the browser's list reads too.
  virtual const AlarmListSettings* GetListSettings() const = 0;
  // The display's 12 column ids in display order.
  virtual const int32_t* GetColumnOrder() const = 0;
  // The row selected in the display's own list, -1 for none.
  virtual int GetSelectedRow() const = 0;
  // The wrap-column indexes and the has-wrap word that the display keeps in its own list.
  virtual void GetWrapColumns(int32_t* wrapColumn1, int32_t* wrapColumn2, int32_t* hasWrap) const = 0;
  // The browser opened (true) or closed.
  virtual void SetBrowserOpen(bool open) = 0;
  // The list the display keeps filled while the browser is open; null: none.
  virtual void SetBrowserList(COwnerDrawListCtrl* list) = 0;
  // Fills the browser's list with the display's rows.
  virtual void FillBrowserList() = 0;
  // Deletes the rows of the display's own list and builds them again from its alarm rows.
  virtual void RefillBrowserList() = 0;
  // Shows the browser list's selected row, and selects it in the display's own list.
  virtual void SyncBrowserSelection() = 0;
};

class CAlarmBrowserDialog : public CRuntimeDialog, public IAlarmBrowserLink {
 public:
  // The template: 221 below dialog style 2, else 227.
  static uint32_t TemplateFor(int32_t dialogStyle);

  // Over the template of the application's dialog style; the list is made at initialisation.
  explicit CAlarmBrowserDialog(IAlarmBrowserDisplay* display);
  ~CAlarmBrowserDialog() override;

  // The browser's list (null before initialisation, or when it could not be made).
  COwnerDrawListCtrl* GetList() const { return list_.get(); }
  bool ChangesMade() const { return changesMade_; }

  // The display is going: the browser lets go of it and of its rows, and ends with Cancel, after the
  // dialogs that it owns.
  void DetachDisplay();

  // ---- What the browser's list reports (IAlarmBrowserLink); only with open-browser-on-click.
  void OnBrowserSelectionMoved() override;
  void RefreshBrowserNavAndAck() override;
  void UpdateBrowserAckButtons() override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam,
                 platform::LResult* result) override;

 private:
  bool OpensOnClick() const;
  void EnableButton(int id, bool enabled) const;
  // Home, Up and Page Up = first; End, Down and Page Down = last.
  void SetNavigation(bool first, bool last) const;
  void SetNavigationFromSelection() const;
  void RefreshNavigationAndAck() const;
  void SetAckButtons() const;
  void SetCommandButtonsByPermissions() const;
  void CreateList();
  void LoadButtonPictures();
  // Tells the display the browser is gone (and has it refill its list after changes).
  void LeaveDisplay();

  IAlarmBrowserDisplay* display_;
  std::unique_ptr<COwnerDrawListCtrl> list_;
  std::array<CPictureButton, 7> pictures_;
  bool changesMade_ = false;
  // A command of the display runs (with a keypad or the picker open, it may take a while).
  bool commandRunning_ = false;
};

}  // namespace hmi
