/*
 * Gives panels what they need from the main window: error boxes, tag look-ups, discrete tag writes
 * and the scripts of a panel's script file. The work goes through the frame taken at construction,
 * so the host must not outlive it. A caller that has only a tag's name gets the index from
 * FindTagIndex first and then passes it to WriteTagDiscrete.
 */
#include "hmi/app/main_frame_panel_host.h"

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_script_debugger.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/expressions/script_definitions.h"
#include "hmi/expressions/script_engine.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"

namespace hmi {

MainFramePanelHost::MainFramePanelHost(CMainFrame& frame, int32_t platformClass)
    : frame_(frame), platformClass_(platformClass) {}

void MainFramePanelHost::ShowPanelFileError(std::u16string_view text, bool overMainWindow) {
  if (overMainWindow) {
    frame_.MessageBoxText(text, platform::kMessageBoxIconHand, true);
  } else {
    ShowMessageText(platform::kNoWindow, text, platform::kMessageBoxIconHand, true);
  }
}

int32_t MainFramePanelHost::FindTagIndex(std::u16string_view name) {
  const CTagDatabase* tags = frame_.TagDatabase();
  // Without a tag database the answer is -1, so callers must test the index before they use it.
  return tags != nullptr ? tags->FindId(name) : -1;
}

void MainFramePanelHost::WriteTagDiscrete(int32_t tagIndex, int32_t subField, int32_t value) {
  TagWriteRequest* request = NewTagWriteDiscrete(tagIndex, subField, value);
  // The request changes hands with the message and must not be touched after the send.
  if (request != nullptr) frame_.SendMessage(WMR_WRITETAG, 1, reinterpret_cast<platform::LParam>(request));
}

std::vector<std::unique_ptr<CScript>> MainFramePanelHost::LoadPanelScripts(std::u16string_view scriptFile,
                                                                           std::u16string_view panelName) {
  CScriptDefinition* first = LoadScriptFile(scriptFile);
  // The hmi:: prefix selects the free function; the bare name would find this member instead.
  std::vector<std::unique_ptr<CScript>> scripts =
      hmi::LoadPanelScripts(first, frame_.TagDatabase(), frame_.m_scripts.scripts->ScriptHostClients());
  DeleteScriptDefinitions(first);
  // Each script that does not compile is reported over the main window as it is loaded.
  ReportScriptCompileErrors(frame_.GetSafeHwnd(), kPanelScriptGroup, panelName, scripts);
  return scripts;
}

}  // namespace hmi
