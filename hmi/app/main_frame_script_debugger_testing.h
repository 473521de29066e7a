// For the script debugger's tests: a real main window over the sample tags with a session whose configure
// right the test sets, the dialog's controls read and pressed as the operator's taps do, its timer driven
// tick by tick, and the point list answered with a chosen name. Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_script_debugger.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/script_debugger/script_debugger_dialog.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/runtime_dialog.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/controls/dialog.h"
#include "platform/controls/responder.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi::script_debugger_testing {

using platform::LParam;
using platform::WindowId;
using platform::WParam;

inline constexpr uint32_t kPointListTemplate = 230;
inline constexpr int kPointListBox = 233;

class EventLog : public IRunTimeServices, public IAlarmServices {
 public:
  void LogEvent(std::u16string_view, double, int32_t) override {}
};

class Session : public IUserSession {
 public:
  bool CanCurrentUserConfigure() const override { return configure; }
  bool configure = true;
};

inline std::string Utf8(const std::u16string& text) { return platform::toUtf8(text); }
inline std::string Library(uint32_t id) { return Utf8(DialogLibraryText(id)); }

inline std::vector<std::string> Items(WindowId dialog, int id, bool combo) {
  const WindowId control = platform::getDlgItem(dialog, id);
  const auto count = platform::sendMessage(control, combo ? platform::kComboMsgGetCount : platform::kListBoxMsgGetCount);
  std::vector<std::string> items;
  for (platform::LResult i = 0; i < count; ++i) items.push_back(Utf8(platform::getListItemText(control, i, combo)));
  return items;
}
inline int Selection(WindowId dialog, int id, bool combo = false) {
  return static_cast<int>(
      platform::sendDlgItemMessage(dialog, id, combo ? platform::kComboMsgGetCurSel : platform::kListBoxMsgGetCurSel));
}
inline void Select(WindowId dialog, int id, int index) {
  platform::sendDlgItemMessage(dialog, id, platform::kListBoxMsgSetCurSel, WParam(index));
}
// "1" for each enabled control of `ids`, "0" for each disabled one.
inline std::string Enabled(WindowId dialog, std::initializer_list<int> ids) {
  std::string flags;
  for (int id : ids) flags += platform::isWindowEnabled(platform::getDlgItem(dialog, id)) ? '1' : '0';
  return flags;
}
inline std::string Text(WindowId dialog, int id) { return Utf8(platform::getDlgItemText(dialog, id)); }
// A tap on the button: its command reaches the dialog.
inline void Press(WindowId dialog, int id) {
  platform::sendMessage(dialog, platform::kMsgCommand, platform::makeCommand(id, platform::kButtonNotifyClicked),
                        platform::toLParam(platform::getDlgItem(dialog, id)));
}
// One expiry of the dialog's 500 ms timer.
inline void Tick(WindowId dialog) { platform::sendMessage(dialog, platform::kMsgTimer, kDebugTimer, 0); }
inline void ChooseScript(WindowId dialog, int index) {
  platform::sendDlgItemMessage(dialog, kDebugScriptList, platform::kComboMsgSetCurSel, WParam(index));
  platform::sendMessage(dialog, platform::kMsgCommand,
                        platform::makeCommand(kDebugScriptList, platform::kComboNotifySelChange),
                        platform::toLParam(platform::getDlgItem(dialog, kDebugScriptList)));
}

class ScriptDebuggerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::ReadSampleTagProject(panel_.root()));
    MainFrameServices services;
    services.runTime = &events_;
    services.alarms = &events_;
    services.session = &session_;
    services.scripts = scriptServices_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
    countBefore_ = OpenRuntimeDialogCount();
  }
  void TearDown() override {
    platform::setDialogResponder({});
    frame_.reset();
    EXPECT_EQ(OpenRuntimeDialogCount(), countBefore_);
    CStringTable::Free();
    FreePaths();
  }
  // Opens the debugger with command 139; kNoWindow when none opened.
  WindowId OpenDebugger() {
    frame_->SendMessage(platform::kMsgCommand, kCmdScriptDebugger, 0);
    CScriptDebuggerDialog* dialog = frame_->m_scriptDebugger.Dialog();
    return dialog ? dialog->GetSafeHwnd() : platform::kNoWindow;
  }
  CScriptDebuggerDialog& Dialog() { return *frame_->m_scriptDebugger.Dialog(); }
  CTag& Tag(std::u16string_view name) { return *frame_->TagDatabase()->FindExact(name); }
  // Answers the point list with the entry `name` (added to the list when it is not there) and message
  // boxes with OK (their texts in messages_).
  void ChoosePoint(std::u16string name) {
    platform::setDialogResponder([this, name](const platform::DialogQuery& q) -> std::optional<platform::DialogAnswer> {
      platform::DialogAnswer answer;
      if (q.kind == platform::DialogKind::kMessageBox) {
        messages_.push_back(Utf8(q.text));
        answer.button = platform::kIdOk;
        return answer;
      }
      answer.button = platform::kIdCancel;
      if (!(q.templateId.isNumber() && q.templateId.number() == kPointListTemplate)) return answer;
      const WindowId list = platform::getDlgItem(entry_testing::FindDialog(kPointListBox), kPointListBox);
      platform::LResult index = platform::sendMessage(list, platform::kListBoxMsgFindStringExact, WParam(-1),
                                                      reinterpret_cast<LParam>(name.c_str()));
      if (index < 0) {
        index = platform::sendMessage(list, platform::kListBoxMsgAddString, 0, reinterpret_cast<LParam>(name.c_str()));
      }
      platform::sendMessage(list, platform::kListBoxMsgSetCurSel, WParam(index));
      answer.button = platform::kIdOk;
      return answer;
    });
  }

  qztest::TempPanel panel_;
  EventLog events_;
  Session session_;
  IScriptServices* scriptServices_ = nullptr;  // the main window's script services (set before SetUp; null: its own)
  std::unique_ptr<CMainFrame> frame_;
  std::vector<std::string> messages_;
  int16_t countBefore_ = 0;
};

}  // namespace hmi::script_debugger_testing
