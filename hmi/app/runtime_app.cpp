#include "hmi/app/runtime_app.h"

#include "hmi/app/program_modules.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/command_line.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/users/user_list.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/services/script_services.h"
#include "hmi/base/string_table.h"
#include "platform/controls/dialog.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/window/window_remote.h"

namespace hmi {

uint32_t SystemMajorVersion() { return 5; }

std::u16string InstanceMutexName(uint32_t majorVersion) {
  std::u16string name;
  if (majorVersion > 4) name = kGlobalPrefix;
  name += kInstanceMutexName;
  return name;
}

CRuntimeApp::CRuntimeApp()
    : Application(kRuntimeAppName), majorVersion_(SystemMajorVersion()), startTick_(platform::clock().tickCount()) {}

CRuntimeApp::~CRuntimeApp() = default;

bool CRuntimeApp::AcquireInstanceMutex() {
  uint32_t error = 0;
  instanceMutex_ = platform::Mutex::create(InstanceMutexName(majorVersion_), true, &error);
  return instanceMutex_.valid() && error != platform::kErrorAlreadyExists;
}

bool CRuntimeApp::InitInstance() {
  startFailure_.clear();
  const auto refuse = [this](std::string why) {
    startFailure_ = std::move(why);
    return false;
  };
  // The thread that starts the program runs its windows: the expression and screen-object state is its own.
  SetGuiThread();
  // 1. Factories and texts.
  if (!InitProgramModules()) return refuse("the program's texts and object factories cannot be loaded");

  // 2. One HMI per panel: a second start brings the first one's window forward.
  if (!AcquireInstanceMutex()) {
    const platform::WindowId other = platform::findWindow(u"", kMainFrameTitle);
    if (other != platform::kNoWindow) {
      platform::showWindow(other, platform::kShowNormal);
      platform::setForegroundWindow(other);
    } else {
      ShowMessageId(platform::kNoWindow, kTextAlreadyRunning, platform::kMessageBoxIconInformation, false);
    }
    return false;
  }

  // 3. A project download that did not finish leaves its marker.
  if (FileExists(std::u16string(kDownloadFailedMarker).c_str())) {
    ShowMessageId(platform::kNoWindow, kTextDownloadFailed, platform::kMessageBoxIconHand, false);
    return refuse("a project download did not finish (" + platform::toUtf8(kDownloadFailedMarker) + " is there)");
  }

  // 4. The framework's own initialisation.
  if (!InitApplication()) return refuse("the application framework did not start");

  // 5. Command line.
  CRuntimeCommandLineInfo commandLine;
  hmi::ParseCommandLine(commandLine, SplitCommandLine(Arguments()));

  // 6. Project folder: the command line's, else Project.txt's.
  const std::u16string& projectPath = commandLine.GetProjectPath();
  if (!ReadProjectFolder(projectPath.empty() ? nullptr : projectPath.c_str()))
    return refuse("no project folder: no /project given, and " + platform::toUtf8(GetProgramFolder()) +
                  "Project.txt is missing or cannot be read");

  // 7. App.txt.
  AppSettingsEnvironment environment;
  environment.projectFolder = GetProjectFolder();
  environment.projectId = GetProjectId();
  environment.setAccessLevel = [this](int32_t level) {
    accessLevelFromSettings_ = level;
    SetCurrentAccessLevel(level);
  };
  CAppSettings::Load(environment);

  // 8. The project files without which the HMI does not start.
  std::u16string missing;
  if (!CheckProjectFiles(&missing)) {
    ShowMessageId(platform::kNoWindow, kTextProjectFilesIncomplete, platform::kMessageBoxIconExclamation, false);
    const std::string folder = "the project folder \"" + platform::toUtf8(GetProjectFolder()) + "\"";
    return refuse(missing == kMissingProjectFolder ? folder + " does not exist"
                                                   : folder + " lacks " + platform::toUtf8(missing));
  }

  // 9. Script-function libraries.
  scriptLibraries_ = std::make_unique<CScriptLibraryCache>();

  // 10. (No component object model on this panel.)

  // 11. The main window object.
  auto* frame = new CMainFrame(commandLine.IsAboutBox(), commandLine.IsShowWindow(), commandLine.IsProfiler(),
                               frameServices_);
  SetMainFramePointers(frame);

  // 12. Saved geometry.
  CWindowGeometry::Load();

  // 13-14. The window.
  if (!frame->Create(u"", kMainFrameTitle, platform::kStyleVisible | platform::kStyleClipChildren)) {
    delete frame;
    SetMainFramePointers(nullptr);
    scriptLibraries_.reset();
    return refuse("the main window cannot be made");
  }

  // 15. The application's main window (it deletes itself with its window).
  frame->SetAutoDelete(true);
  SetMainWindow(frame);

  // 16. The start-up command runs from the message loop.
  frame->PostMessage(platform::kMsgCommand, kCmdStartup, 0);

  // 17. Shown or hidden.
  frame->ShowWindow(commandLine.IsShowWindow() ? ShowCommand() : platform::kShowHide);
  frame->UpdateWindow();
  frame->Session().RefreshTitleBar(frame->CurrentAccessLevel());
  return true;
}

int CRuntimeApp::ExitInstance() {
  scriptLibraries_.reset();
  // The data lists hold screen objects: they go before the shared pens, brushes and fonts those use.
  if (frameServices_.panelSystem != nullptr) frameServices_.panelSystem->FreeProjectData();
  FreeProgramModules();
  if (instanceMutex_.valid()) {
    instanceMutex_.release();
    instanceMutex_.close();
  }
  return Application::ExitInstance();
}

}  // namespace hmi
