// Three small modal dialogs that let the operator pick a name instead of typing it, each filling one list
// from the system's tables when it opens and handing the choice to its caller through a buffer the caller
// owns:
//   CAlarmGroupPickerDialog  (template 220, list box 201): an alarm group for the alarm display's filter; the
//     list shows every group in list order (translated names), the current one selected; OK copies the
//     chosen group's own (untranslated) name; OK without a choice ends as cancelled.
//   CExpressionBuilderDialog (template 231, combo box 234): a term to insert into an expression: the 45
//     sub-field suffixes, the 33 operator and function names up to "FRAC" and the 32 bit suffixes ":00" ..
//     ":31"; OK gives the term with a leading blank unless it begins with ':'.
//   CPointListDialog         (template 230, list box 233): a point (tag) name of every class, system tags
//     included, in database order; OK gives a blank and the name.
// The term and point pickers stay open on OK without a choice; their close button and a double tap on an
// item accept the selected item; the group picker's close button cancels.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "hmi/dialogs/runtime_dialog.h"

namespace hmi {

class CGroupList;
class CTagDatabase;

inline constexpr uint32_t kGroupPickerTemplate = 220;
inline constexpr int32_t kGroupPickerHelp = 18027;
inline constexpr int kGroupPickerList = 201;
inline constexpr uint32_t kPointPickerTemplate = 230;
inline constexpr int32_t kPointPickerHelp = 18002;
inline constexpr int kPointPickerList = 233;
inline constexpr uint32_t kTermPickerTemplate = 231;
inline constexpr int32_t kTermPickerHelp = 18001;
inline constexpr int kTermPickerCombo = 234;
// The operator and function names offered: those of the expression language up to "FRAC".
inline constexpr int32_t kTermPickerOperatorCount = 33;

class CAlarmGroupPickerDialog : public CRuntimeDialog {
 public:
  // `name` carries the current group name in and the chosen one out.
  CAlarmGroupPickerDialog(platform::WindowId parent, const CGroupList& groups, std::u16string& name);
  int32_t HelpId() const { return kGroupPickerHelp; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam, platform::LResult* result) override;

 private:
  const CGroupList& groups_;
  std::u16string& name_;
};

class CExpressionBuilderDialog : public CRuntimeDialogBase {
 public:
  CExpressionBuilderDialog(platform::WindowId parent, std::u16string& term);
  int32_t HelpId() const { return kTermPickerHelp; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam, platform::LResult* result) override;

 private:
  std::u16string& term_;
};

class CPointListDialog : public CRuntimeDialogBase {
 public:
  CPointListDialog(platform::WindowId parent, const CTagDatabase* tags, std::u16string& point);
  int32_t HelpId() const { return kPointPickerHelp; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notifyCode, platform::WindowId control) override;
  bool OnMessage(uint32_t message, platform::WParam wParam, platform::LParam lParam, platform::LResult* result) override;

 private:
  const CTagDatabase* tags_;
  std::u16string& point_;
};

}  // namespace hmi
