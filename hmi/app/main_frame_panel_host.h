// The main window as a panel's host: messages with the error icon (logged), look-ups of tags by name in the
// main window's tag database, and discrete tag writes sent to the main window (WMR_WRITETAG, synchronous;
// the main window frees the request).
#pragma once

#include "hmi/panels/panel.h"

namespace hmi {

class CMainFrame;

class MainFramePanelHost : public IPanelFileHost {
 public:
  // `platformClass`: the class from the platform information (2 where the platform does not report one).
  explicit MainFramePanelHost(CMainFrame& frame, int32_t platformClass = 2);

  void ShowPanelFileError(std::u16string_view text, bool overMainWindow) override;
  int32_t FindTagIndex(std::u16string_view name) override;
  void WriteTagDiscrete(int32_t tagIndex, int32_t subField, int32_t value) override;
  int32_t PlatformClass() const override { return platformClass_; }
  // One script per definition of the panel's script file, in file order; the definitions are freed.
  std::vector<std::unique_ptr<CScript>> LoadPanelScripts(std::u16string_view scriptFile,
                                                         std::u16string_view panelName) override;

 private:
  CMainFrame& frame_;
  int32_t platformClass_;
};

}  // namespace hmi
