// The application object of the HMI program: the program's start (single
// instance, refusal after a failed download, command line, project folder,
// App.txt, the presence check, the main window and the start-up command)
// and its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hmi/app/main_frame.h"
#include "hmi/expressions/script_libraries.h"
#include "platform/framework/framework.h"
#include "platform/kernel/kernel.h"

namespace hmi {

inline constexpr std::u16string_view kRuntimeAppName = u"VantorRuntime";
// The single-instance mutex, with the prefix kGlobalPrefix on systems of
// major version 5 and above.
inline constexpr std::u16string_view kInstanceMutexName = u"RuntimeIsActive";
inline constexpr std::u16string_view kGlobalPrefix = u"Global\\";
// Present after a project download that did not finish.
inline constexpr std::u16string_view kDownloadFailedMarker = u"\\Flash Storage\\DLFailed.txt";

// Texts of the start's refusals.
inline constexpr uint32_t kTextProjectFilesIncomplete = 11075;
inline constexpr uint32_t kTextAlreadyRunning = 11113;
inline constexpr uint32_t kTextDownloadFailed = 20165;

// The system's major version as the panel reports it (5 on this host).
uint32_t SystemMajorVersion();
// The name of the single-instance mutex for a system of that major version.
std::u16string InstanceMutexName(uint32_t majorVersion);

class CRuntimeApp : public platform::framework::Application {
 public:
  CRuntimeApp();
  ~CRuntimeApp() override;

  // True when the main window exists and the start-up command is posted. When it refuses to start,
  // StartFailure() says why (empty when another HMI of the panel runs: that one is brought forward).
  bool InitInstance() override;
  // Undoes what InitInstance set up; the message loop's exit code.
  int ExitInstance() override;
  // True when this process is the only HMI of the panel.
  bool AcquireInstanceMutex();

  // The system version that the mutex name depends on (tests).
  void SetSystemMajorVersion(uint32_t version) { majorVersion_ = version; }
  // The services the main window is made with (the lead's wiring, tests).
  void SetFrameServices(MainFrameServices services) { frameServices_ = std::move(services); }

  // Tick count when the application object was made.
  uint32_t StartTick() const { return startTick_; }
  bool HoldsScriptLibraries() const { return scriptLibraries_ != nullptr; }
  bool HoldsInstanceMutex() const { return instanceMutex_.valid(); }
  // The access level App.txt asked for (999 when it switches security off),
  // -1 when it asked for none.
  int32_t AccessLevelFromSettings() const { return accessLevelFromSettings_; }
  // Why the HMI did not start (InitInstance refused, or the start-up sequence failed), as a line for the
  // program's standard error; empty when it started or handed over to the HMI that already runs.
  const std::string& StartFailure() const { return startFailure_; }
  // A start that failed after the main window was made (the start-up sequence): the program ends with it.
  void SetStartFailure(std::string why) { startFailure_ = std::move(why); }

 private:
  std::unique_ptr<CScriptLibraryCache> scriptLibraries_;
  platform::Mutex instanceMutex_;
  uint32_t majorVersion_;
  uint32_t startTick_;
  MainFrameServices frameServices_;
  int32_t accessLevelFromSettings_ = -1;
  std::string startFailure_;
};

}  // namespace hmi
