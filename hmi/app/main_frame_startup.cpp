#include "hmi/app/main_frame_startup.h"

#include <cstdio>
#include <string>

#include "hmi/alarms/alarm_settings.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_close.h"
#include "hmi/app/main_frame_datalog.h"
#include "hmi/app/main_frame_panels.h"
#include "hmi/app/runtime_app.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/services/program_globals.h"
#include "hmi/base/string_table.h"
#include "hmi/base/system_helpers.h"
#include "hmi/base/window_list.h"
#include "hmi/datalog/log_groups.h"
#include "hmi/datalog/log_settings.h"
#include "hmi/dialogs/dialog_positions.h"
#include "hmi/io/driver_manager.h"
#include "hmi/objects/translated_text.h"
#include "hmi/tags/node_directory.h"
#include "hmi/tags/tag_database.h"
#include "hmi/users/user_list.h"
#include "platform/fs/file.h"
#include "platform/kernel/kernel.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"
#include "platform/time/calendar.h"
#include "platform/time/clock.h"
#include "platform/window/window.h"

namespace hmi {
namespace startup_impl {

constexpr const char* kStepNames[] = {
    "read network settings", "read alarm settings", "load dialog positions", "load driver list",
    "read log settings", "load user list", "load logging switches", "load alias files", "load alarm groups",
    "load log groups", "create remote placeholders", "qualify alarm group names", "create remote alarm groups",
    "load project data", "number alarm groups", "number log groups", "build alarm group tree",
    "build log group tree", "set project system tags", "open retentive store", "create alarm history writer",
    "open data log database", "init digital alarm defaults", "count alarm group members",
    "count log group members", "add tags to alarm groups", "add tags to log groups", "disable own io",
    "create system tags", "create alarm printer", "create calculated point list",
    "create panel network manager", "bind log groups", "restore retentive tags", "build auto log scripts",
    "create script application object", "release auto log scripts", "prepare tag alarm records",
    "create trend store", "create historical trend store", "enable close command", "create address monitor",
    "start collector"};
static_assert(std::size(kStepNames) == static_cast<size_t>(StartupStep::kStartCollector) + 1);

// A project id text longer than this counts as empty.
constexpr size_t kMaxProjectIdChars = 1023;

// The services of the program Runtime: those of a project without the other modules, and the script
// components registered through the registration program; one that is not registered is told once, on
// standard error.
class ProgramStartupServices : public IStartupServices {
 public:
  void RegisterComServer(std::u16string_view quotedPath) override {
    std::u16string path(quotedPath);
    if (path.size() >= 2 && path.front() == u'"' && path.back() == u'"') path = path.substr(1, path.size() - 2);
    std::string error;
    int exitCode = -1;
    if (hmi::RegisterComServer(path.c_str(), &error, &exitCode) == 0) {
      std::fprintf(stderr, "Runtime: the component %s cannot be registered: %s\n", platform::toUtf8(path).c_str(),
                   error.c_str());
    } else if (exitCode != 0) {
      std::fprintf(stderr, "Runtime: the component %s was not registered (the registration program ended with %d)\n",
                   platform::toUtf8(path).c_str(), exitCode);
    }
  }
};

IStartupServices& Services(CMainFrame& frame) {
  IStartupServices* services = frame.Services().startup;
  if (services != nullptr) return *services;
  if (frame.Services().registerComponents) {
    static ProgramStartupServices program;
    return program;
  }
  return DefaultStartupServices();
}

}  // namespace startup_impl

std::string_view StartupStepName(StartupStep step) {
  const size_t index = static_cast<size_t>(step);
  return index < std::size(startup_impl::kStepNames) ? startup_impl::kStepNames[index] : "?";
}

bool IStartupServices::IsAlarmPrinterConfigured() const { return hmi::IsAlarmPrintingOn(); }

std::u16string IStartupServices::AlarmHistoryFolder() const { return GetAlarmFolder().value_or(std::u16string()); }
std::u16string IStartupServices::DataLogFolder() const { return GetHistoryFolder(); }

int64_t IStartupServices::ProgramMemoryUsed() const {
  const uint64_t total = platform::physicalMemorySize();
  const uint64_t available = SystemMemoryStatus().AvailablePhysicalMemory();
  return total > available ? static_cast<int64_t>(total - available) : 0;
}

int64_t IStartupServices::StorageMemoryUsed() const {
  platform::DiskSpace space;
  if (!platform::diskFreeSpace(u"\\Flash Storage", &space)) return 0;
  return space.total > space.totalFree ? static_cast<int64_t>(space.total - space.totalFree) : 0;
}

bool IStartupServices::IsPanelNetworkingOn() const { return IsNetworkEnabled(); }

IStartupServices& DefaultStartupServices() {
  static IStartupServices services;
  return services;
}

// ---------------------------------------------------------------------------------------------------
// The start-up log and the project id

std::u16string& StartupLogText() {
  static std::u16string log;
  return log;
}

std::u16string FormatStartupLogLine(std::u16string_view stepText, int32_t msSinceStart, int64_t programMemory,
                                    int64_t storageMemory) {
  return platform::formatText(
      u"%46s Time Since Start(ms)= %10d Program Memory Used: %10d bytes. Storage Memory Used: %10d bytes.\r\n",
      stepText, msSinceStart, programMemory, storageMemory);
}

bool WriteStartupLog(std::u16string_view log) {
  const std::string bytes = platform::toCodePage(log);
  platform::File file;
  // The whole file is this start's log: an earlier, longer log leaves nothing behind.
  if (!file.open(kStartupLogPath, platform::FileAccess::Write, platform::Disposition::CreateAlways)) return false;
  size_t done = 0;
  const bool written = file.write(bytes.data(), bytes.size(), &done) && done == bytes.size();
  return file.close() && written;
}

std::u16string ReadProjectIdText(std::u16string_view path) {
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 1)) return {};
  int32_t version = 0;
  std::u16string text;
  file.ReadInt(version).ReadString(text);
  if (!file.IsGood() && text.empty()) return {};
  if (text.size() > startup_impl::kMaxProjectIdChars) return {};
  return text;
}

bool HasProjectIdChanged() {
  const std::u16string last = ReadProjectIdText(BuildProjectFilePath(kProjectIdLastName));
  if (last.empty()) return false;
  const std::u16string current = ReadProjectIdText(BuildProjectFilePath(kProjectIdName));
  return current.empty() || current != last;
}

void ClearWebDataDocuments() {
  for (std::u16string_view folder : kWebDataDocumentFolders) {
    std::u16string pattern = BuildProjectFilePath(folder);
    pattern += u"*.*";
    DeleteFolderTree(pattern, false);
  }
}

void CopyProjectIdTo(std::u16string_view folder) {
  if (folder.empty()) return;
  std::u16string target(folder);
  if (target.back() != u'\\') target += u'\\';
  target += kProjectIdLastName;
  platform::copyFile(BuildProjectFilePath(kProjectIdName), target, false);
}

namespace {

// The system tags whose ids the main window keeps.
void FindSystemTagIds(CMainFrame& frame) {
  ITagAccess& tags = *frame.m_tags.access;
  auto find = [&tags](std::u16string_view name) {
    int32_t id = -1;
    return tags.FindTag(name, &id) ? id : -1;
  };
  frame.m_alarms.eventTag = find(u"#EventTag");
  frame.m_alarms.systemErrorTag = find(u"#SystemError");
  frame.m_keyboard.FindKeyPressedTag(frame);
  frame.m_panels.FindLastEditFieldTag(frame);
  frame.m_alarms.alarmPrintingTag = find(u"#AlarmPrinting");
}

// A settings file read in part: its problems (one a line) in a logged message; the start-up goes on.
void ShowDamagedFile(CMainFrame& frame, uint32_t textId, const std::u16string& problems) {
  if (problems.empty()) return;
  frame.MessageBoxText(platform::formatText(CStringTable::Get(textId), problems), platform::kMessageBoxIconExclamation,
                       true);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The main window's start-up

bool StartupModule::RunStep(CMainFrame& frame, StartupStep step) {
  frame.Trace(std::string("step ") + std::string(StartupStepName(step)));
  return startup_impl::Services(frame).RunStep(step);
}

void StartupModule::ShowStartupStep(CMainFrame& frame, uint32_t textId) {
  IStartupServices& services = startup_impl::Services(frame);
  lastStepText = textId;
  const std::u16string text = CStringTable::Get(textId);
  const int32_t ms = static_cast<int32_t>(platform::clock().tickCount() - startTick);
  StartupLogText() += FormatStartupLogLine(text, ms, services.ProgramMemoryUsed(), services.StorageMemoryUsed());
  frame.Trace("show " + std::to_string(textId));
  // The splash window: the services' when they hand one in, else the main window's own.
  if (frame.Services().startup != nullptr) {
    if (services.HasSplash()) services.SetSplashStatus(text);
  } else if (frame.m_about.HasSplash()) {
    frame.m_about.ShowSplashStatus(text);
  }
}

void StartupModule::OnStartupCommand(CMainFrame& frame) {
  if (frame.ShowsGui() && frame.NoCaretParameter()) {
    if (frame.Services().startup != nullptr) {
      startup_impl::Services(frame).ShowSplash();
    } else {
      frame.m_about.ShowSplash(frame);
    }
  }
  // (No wait cursor: the window layer has none to show while the sequence runs.)
  const bool ok = RunStartup(frame);
  if (ok) {
    if (frame.profilerFlag != 0) {
      // From the application object's construction when it is the HMI's, else from the sequence's start.
      uint32_t start = startTick;
      if (appStartTickSet) {
        start = appStartTick;
      } else if (auto* app = dynamic_cast<CRuntimeApp*>(platform::framework::Application::Current())) {
        start = app->StartTick();
      }
      WriteProfileLine(frame, platform::clock().tickCount() - start);
    }
    return;
  }
  // The HMI program ends with a failure that names the step.
  if (auto* app = dynamic_cast<CRuntimeApp*>(platform::framework::Application::Current())) {
    std::string why = "the project's start-up failed";
    if (lastStepText != 0) why += " at the step \"" + platform::toUtf8(CStringTable::Get(lastStepText)) + "\"";
    app->SetStartFailure(std::move(why));
  }
  // The framework's frame close: the window goes, and with it the message loop.
  frame.DestroyWindow();
}

void StartupModule::WriteProfileLine(CMainFrame& frame, uint32_t msSinceAppStart) {
  const platform::SystemTime now = platform::localNow();
  const std::u16string line = platform::formatText(u"%d/%02d/%02d %02d:%02d:%02d - \"%s\" %s %gs\r\n", now.year,
                                                   now.month, now.day, now.hour, now.minute, now.second,
                                                   GetProjectId(), CStringTable::Get(kTextStartupProfile),
                                                   msSinceAppStart / 1000.0);
  (void)frame;
  const std::string bytes = platform::toCodePage(line);
  platform::File file;
  if (!file.open(BuildProjectFilePath(kProfileLogName), platform::FileAccess::Write,
                 platform::Disposition::OpenAlways)) {
    return;
  }
  size_t done = 0;
  if (file.seek(0, platform::SeekFrom::End)) file.write(bytes.data(), bytes.size(), &done);
  file.close();
}

bool StartupModule::RunStartup(CMainFrame& frame) {
  IStartupServices& services = startup_impl::Services(frame);
  const bool network = CAppSettings::IsNetworkEnabled() != 0;
  // The own data logging, unless the main window's services hand in another (main_frame_datalog.h).
  CFrameDataLog* dataLog = frame.m_dataLogHost.get();

  // 1-2. Script components (platform levels above 0). The panel has no component security to set.
  if (frame.PlatformLevel() != 0) {
    for (std::u16string_view component : kScriptComponents) {
      services.RegisterComServer(u"\"" + std::u16string(kSystemFolder) + std::u16string(component) + u"\"");
    }
  }

  // 3. Start time and tick.
  frame.runTimeStartTime = static_cast<int32_t>(frame.Now());
  startTick = platform::clock().tickCount();

  // 4. Full screen.
  if (CAppSettings::IsFullScreen() != 0 && frame.IsWindow()) frame.ShowWindow(platform::kShowNormal);

  // 5. Settings files, the project id check and ProjectIDLast.txt.
  ShowStartupStep(frame, kStepSettings);
  ReadNetworkSettings();  // Network.txt; a missing file leaves panel networking off
  RunStep(frame, StartupStep::kReadNetworkSettings);
  LoadAlarmSettings();
  ShowDamagedFile(frame, kTextAlarmSettingsDamaged, AlarmSettingsProblems());
  RunStep(frame, StartupStep::kReadAlarmSettings);
  LoadDialogPositions();  // Dialog.txt; a missing file leaves every dialog centred
  RunStep(frame, StartupStep::kLoadDialogPositions);
  io::LoadDriverList();  // Driver.txt; a missing or faulty list leaves no driver
  RunStep(frame, StartupStep::kLoadDriverList);
  LoadLogSettings();  // Log.txt; a missing file leaves no snapshots, no retention, the default folder
  ShowDamagedFile(frame, kTextLogSettingsDamaged, LogSettingsProblems());
  RunStep(frame, StartupStep::kReadLogSettings);
  UserList::Load();
  ShowDamagedFile(frame, kTextUserListDamaged, UserList::LoadProblems());
  RunStep(frame, StartupStep::kLoadUserList);
  frame.m_panels.LoadWindowList();
  if (HasProjectIdChanged()) {
    frame.Trace("clear web data documents");
    ClearWebDataDocuments();
  }
  CopyProjectIdTo(GetProjectFolder());
  CopyProjectIdTo(services.DataLogFolder());
  const std::u16string historyFolder = services.AlarmHistoryFolder();
  if (!historyFolder.empty() && IsDirectory(historyFolder)) CopyProjectIdTo(historyFolder);
  CopyProjectIdTo(CAppSettings::GetRetentivePath());

  // 6-7. Logging switches; the alias files.
  ShowStartupStep(frame, kStepLoggingSwitches);
  frame.m_alarms.eventLogging = hmi::IsEventLoggingOn() ? 1 : 0;
  frame.m_alarms.systemErrorLogging = hmi::IsSystemErrorLoggingOn() ? 1 : 0;
  RunStep(frame, StartupStep::kLoadLoggingSwitches);
  if (network) {
    ShowStartupStep(frame, kStepAliasFiles);
    frame.m_panelNetwork.LoadAliasFiles(frame);
    RunStep(frame, StartupStep::kLoadAliasFiles);
  }

  // 8. The tag database.
  ShowStartupStep(frame, kStepTagDatabase);
  if (!frame.LoadTagDatabase()) return false;

  // 9-11. Groups and the system tags the main window keeps.
  ShowStartupStep(frame, kStepAlarmGroups);
  ShowDamagedFile(frame, kTextAlarmGroupsDamaged, frame.m_alarmGroups.LoadAlarmGroups());
  RunStep(frame, StartupStep::kLoadAlarmGroups);
  ShowStartupStep(frame, kStepLogGroups);
  if (dataLog) ShowDamagedFile(frame, kTextLogGroupsDamaged, dataLog->LoadLogGroups());
  RunStep(frame, StartupStep::kLoadLogGroups);
  ShowStartupStep(frame, kStepSystemTagIds);
  FindSystemTagIds(frame);

  // 12. The other panels' tags and alarm groups.
  if (network) {
    ShowStartupStep(frame, kStepRemotePlaceholders);
    // Placeholders take their places in the sorted table: the ids found above are found again.
    if (frame.m_tags.CreateRemotePlaceholders() > 0) FindSystemTagIds(frame);
    RunStep(frame, StartupStep::kCreateRemotePlaceholders);
    ShowStartupStep(frame, kStepQualifyAlarmGroups);
    if (services.IsPanelNetworkingOn()) {
      frame.m_panelNetwork.QualifyAlarmGroupNames(frame);
      RunStep(frame, StartupStep::kQualifyAlarmGroupNames);
    }
    ShowStartupStep(frame, kStepRemoteAlarmGroups);
    frame.m_panelNetwork.CreateRemoteAlarmGroups(frame);
    RunStep(frame, StartupStep::kCreateRemoteAlarmGroups);
  }

  // 13-16. Project data, groups, the check of the database.
  ShowStartupStep(frame, kStepProjectData);
  if (IPanelSystem* panelSystem = frame.Services().panelSystem)
    panelSystem->LoadProjectData(frame, frame.m_tags.tagDatabase.get());
  frame.m_alarmGroups.TakeAlarmTexts(frame);
  RunStep(frame, StartupStep::kLoadProjectData);
  ShowStartupStep(frame, kStepNumberAlarmGroups);
  frame.m_alarmGroups.NumberAlarmGroups();
  RunStep(frame, StartupStep::kNumberAlarmGroups);
  ShowStartupStep(frame, kStepNumberLogGroups);
  if (dataLog) dataLog->NumberLogGroups();
  RunStep(frame, StartupStep::kNumberLogGroups);
  ShowStartupStep(frame, kStepBindTags);
  frame.BindTagsToGroups();
  ShowStartupStep(frame, kStepAlarmGroupTree);
  frame.m_alarmGroups.BuildAlarmGroupTree();
  RunStep(frame, StartupStep::kBuildAlarmGroupTree);
  ShowStartupStep(frame, kStepLogGroupTree);
  if (dataLog) dataLog->BuildLogGroupTree();
  RunStep(frame, StartupStep::kBuildLogGroupTree);
  ShowStartupStep(frame, kStepCheckTags);
  if (frame.CheckTagDatabase() != 0) return false;
  frame.m_systemTags.SetProjectSystemTags(frame);
  RunStep(frame, StartupStep::kSetProjectSystemTags);

  // 17-20. Devices, retentive store, alarm history, data log.
  ShowStartupStep(frame, kStepDevices);
  frame.m_devices.devices->LoadDevices();
  ShowStartupStep(frame, kStepRetentiveStore);
  if (CAppSettings::IsRetentiveEnabled() != 0 &&
      (!frame.m_retentive.OpenStore(frame) || !RunStep(frame, StartupStep::kOpenRetentiveStore))) {
    frame.BringToTop();
    frame.MessageBoxId(kTextRetentiveStoreFailed, platform::kMessageBoxIconHand, true);
    frame.m_retentive.failed = 1;
    return false;
  }
  ShowStartupStep(frame, kStepAlarmHistoryWriter);
  if (!frame.m_alarms.CreateHistoryWriter() || !RunStep(frame, StartupStep::kCreateAlarmHistoryWriter)) return false;
  ShowStartupStep(frame, kStepDataLogDatabase);
  // A database that does not open switches data logging off with its message; the start-up goes on.
  if (dataLog) dataLog->OpenDataLogDatabase();
  if (!RunStep(frame, StartupStep::kOpenDataLogDatabase)) return false;

  // 21. Alarm and log group members, alias links.
  ShowStartupStep(frame, kStepDigitalAlarmDefaults);
  frame.m_alarms.InitDigitalAlarmDefaults();
  RunStep(frame, StartupStep::kInitDigitalAlarmDefaults);
  ShowStartupStep(frame, kStepCountAlarmMembers);
  frame.m_alarmGroups.CountAlarmGroupMembers(frame.m_tags.tagDatabase.get());
  RunStep(frame, StartupStep::kCountAlarmGroupMembers);
  ShowStartupStep(frame, kStepCountLogMembers);
  if (dataLog) dataLog->CountLogGroupMembers();
  RunStep(frame, StartupStep::kCountLogGroupMembers);
  ShowStartupStep(frame, kStepAliasTags);
  frame.ResolveAliasTags();
  ShowStartupStep(frame, kStepAddAlarmMembers);
  frame.m_alarmGroups.AddTagsToAlarmGroups(frame.m_tags.tagDatabase.get());
  RunStep(frame, StartupStep::kAddTagsToAlarmGroups);
  ShowStartupStep(frame, kStepAddLogMembers);
  if (dataLog) dataLog->AddTagsToLogGroups();
  RunStep(frame, StartupStep::kAddTagsToLogGroups);

  // 22. The panel network.
  if (network) {
    ShowStartupStep(frame, kStepPanelNetwork);
    if (!frame.m_panelNetwork.StartPanelNetwork(frame) || !services.StartPanelNetwork()) {
      frame.BringToTop();
      frame.MessageBoxId(kTextPanelNetworkNotStarted, platform::kMessageBoxOk, false);
    } else {
      platform::Message message;
      while (platform::peekMessage(&message, platform::kNoWindow, 0, 0, platform::kPeekRemove)) {
        if (message.message == platform::kMsgQuit) {
          // Not ours to take: the outer loop ends on it.
          platform::postQuitMessage(static_cast<int>(message.wParam));
          break;
        }
        platform::translateMessage(message);
        platform::dispatchMessage(message);
      }
    }
  }

  // 23. Script-host clients.
  if (frame.PlatformLevel() != 0 && CAppSettings::IsScriptHostEnabled() != 0) {
    frame.m_scripts.scripts->CreateScriptHostClients();
  }

  // 24-26. Device scan lists, own I/O, system tags.
  ShowStartupStep(frame, kStepDeviceScanLists);
  if (!frame.m_devices.devices->BuildDeviceScanLists()) return false;
  ShowStartupStep(frame, kStepDisableOwnIo);
  if (services.IsPanelNetworkingOn()) {
    frame.m_devices.ioEnabled = 0;
    RunStep(frame, StartupStep::kDisableOwnIo);
  }
  ShowStartupStep(frame, kStepSystemTags);
  frame.m_systemTags.CreateSystemTags(frame);
  RunStep(frame, StartupStep::kCreateSystemTags);

  // 27. The language file.
  {
    // Translated texts (hmi/objects/translated_text.h): the settings' translation switch, and the language
    // loaded here when no panel system serves it.
    hmi::SetTranslationDisabled(CAppSettings::IsTranslationOff() ? 1 : 0);
    const char16_t* language = CAppSettings::GetLanguageName();
    IPanelSystem* panelSystem = frame.Services().panelSystem;
    bool loaded = false;
    if (language && *language)
      loaded = panelSystem ? panelSystem->LoadLanguageFile(language) : hmi::LoadLanguageFile(language) != 0;
    if (panelSystem) {
      panelSystem->SetCurrentLanguageTag(loaded ? std::u16string_view(language) : u"");
    } else {
      frame.m_systemTags.SetCurrentLanguage(loaded ? std::u16string_view(language) : u"");
    }
  }

  // 28-34.
  if (services.IsAlarmPrinterConfigured()) {
    ShowStartupStep(frame, kStepAlarmPrinter);
    frame.m_alarmRequests.CreateAlarmPrinter(frame);
    RunStep(frame, StartupStep::kCreateAlarmPrinter);
  }
  ShowStartupStep(frame, kStepScriptEngine);
  frame.m_scripts.scripts->CreateScriptEngine();
  ShowStartupStep(frame, kStepCalculatedPoints);
  RunStep(frame, StartupStep::kCreateCalculatedPointList);
  frame.m_calculatedPoints.CreatePointList(frame);  // calculated points (main_frame_calculated.cpp)
  ShowStartupStep(frame, kStepNetworkManager);
  frame.m_panelNetwork.CreatePointLinkTable(frame);
  RunStep(frame, StartupStep::kCreatePanelNetworkManager);
  ShowStartupStep(frame, kStepDeviceScan);
  frame.m_devices.devices->CreateDeviceScan();
  ShowStartupStep(frame, kStepBindLogGroups);
  if (dataLog) dataLog->BindLogGroups();
  RunStep(frame, StartupStep::kBindLogGroups);
  ShowStartupStep(frame, kStepRetentiveRestore);
  frame.m_retentive.RestoreTags(frame);  // the retentive store (main_frame_retentive.cpp)
  RunStep(frame, StartupStep::kRestoreRetentiveTags);

  // 35. The change queue: room for every tag at once.
  if (CTagDatabase* database = frame.TagDatabase()) frame.changeQueue = CTagChangeQueue::ForTags(database->GetCount());

  // 36-39. Script object model, automatic logging scripts, the "Application" object.
  // (The object model itself was queued on the script host's clients when they were made, step 23.)
  ShowStartupStep(frame, kStepScriptObjectModel);
  frame.m_scripts.scripts->LoadApplicationScriptFile();
  ShowStartupStep(frame, kStepAutoLogScripts);
  if (dataLog) dataLog->BuildAutoLogScripts();
  RunStep(frame, StartupStep::kBuildAutoLogScripts);
  ShowStartupStep(frame, kStepApplicationObject);
  ResetTickStatistics();
  platform::releaseCapture();
  RunStep(frame, StartupStep::kCreateScriptApplicationObject);
  frame.m_scripts.scripts->CreateApplicationScripts();
  ShowStartupStep(frame, kStepTagAlarmRecords);
  if (dataLog) dataLog->ReleaseAutoLogScripts();
  RunStep(frame, StartupStep::kReleaseAutoLogScripts);
  frame.m_scripts.scripts->DeleteApplicationDefinitions();
  frame.m_alarmRequests.BuildAlarmDefinitions(frame);
  RunStep(frame, StartupStep::kPrepareTagAlarmRecords);

  // 40-42. Panels, scripts into the engine, trend stores.
  ShowStartupStep(frame, kStepPanels);
  if (!frame.CreatePanels()) return false;
  ShowStartupStep(frame, kStepLoadScripts);
  frame.m_scripts.scripts->LoadScriptsIntoEngine();
  ShowStartupStep(frame, kStepTrendStores);
  RunStep(frame, StartupStep::kCreateTrendStore);
  frame.m_trends.CreateStore(frame);  // GlobalTrendData.txt (main_frame_trends.cpp)
  const uint32_t level = frame.PlatformLevel();
  if (level != 0 && level != 1) {
    ShowStartupStep(frame, kStepTrendStores);
    RunStep(frame, StartupStep::kCreateHistoricalTrendStore);
    frame.m_historicalTrends.CreateStore(frame);  // GlobalHistoricalTrendData.txt
  }

  // 43-44. The close command by the exit right; the start event.
  frame.m_login.EnableCloseCommand(frame);
  RunStep(frame, StartupStep::kEnableCloseCommand);
  if (frame.m_alarms.eventLogging != 0) {
    frame.Alarms().LogEvent(CStringTable::Get(kTextRunTimeStarted), kRunTimeEventLevel);
  }

  // 45-46. The run-time work and the start-up panels.
  frame.RunTime().UpdateClockTags(frame.m_tick.ReadClock());
  ShowStartupStep(frame, kStepStartRunning);
  frame.ToggleRunning();
  ShowStartupStep(frame, kStepStartupPanels);
  frame.OpenStartupPanels();
  if (frame.m_panels.testPanelReloadRequested != 0) frame.ReloadTestPanel();

  // 47-50. Address monitor, discovery, collector, power tags.
  RunStep(frame, StartupStep::kCreateAddressMonitor);
  frame.m_requestServer.Start(frame);
  if (CAppSettings::IsDiscoveryEnabled() != 0) {
    INetworkServices& networkServices = *frame.m_dataLog.network;
    frame.m_dataLog.discoveryAnnouncer = networkServices.CreateDiscoveryAnnouncer(
        GetProjectId(), CAppSettings::GetDiscoveryText(), networkServices.GetNetworkPath(false));
  }
  RunStep(frame, StartupStep::kStartCollector);
  frame.m_collector.Start(frame);
  frame.RunTime().UpdatePowerStatusTags();

  // 51-52. The named events of the backlight service and the network agent.
  if (platform::Event backLight = platform::Event::open(kBackLightEventName); backLight.valid()) backLight.set();
  platform::Event started = platform::Event::create(kStartRuntimeEventName, false, false);
  if (started.valid()) started.set();

  // 53-55. The log, the page maps, started.
  WriteStartupLog(StartupLogText());
  if (WindowList::IsNavigationOn()) frame.RebuildPanelMaps();
  frame.started = 1;
  return true;
}

}  // namespace hmi
