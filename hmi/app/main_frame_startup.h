// The start-up of the HMI: the sequence that builds the whole run-time state inside the main window
// after its message loop runs (the handler of the start-up command), the start-up log and the project
// id check.
//
// The sequence calls each module's loader or constructor in one fixed order and announces each step
// with its status text: the text goes to the splash window's status line and, as one line with the
// milliseconds since the start and the memory in use, to the start-up log. A successful start writes
// the log to "\Flash Storage\RTStartupLog.txt" (replacing what an earlier start wrote); a step the HMI
// cannot run without stops the sequence, the log stays unwritten and the main window is destroyed.
//
// The steps of modules that are not built here go through their services (services/*.h, the run-time
// services of main_frame_tick.h) and, for the steps no other seam covers, through IStartupServices
// (main window services); the bases answer as a project without those modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_manager.h"

namespace hmi {

class CMainFrame;

// ---------------------------------------------------------------------------------------------------
// Texts

// Status texts of the steps, in the order the sequence shows them.
inline constexpr uint32_t kStepSettings = 11600;
inline constexpr uint32_t kStepLoggingSwitches = 11602;
inline constexpr uint32_t kStepAliasFiles = 11603;
inline constexpr uint32_t kStepTagDatabase = 11604;
inline constexpr uint32_t kStepAlarmGroups = 11605;
inline constexpr uint32_t kStepLogGroups = 11606;
inline constexpr uint32_t kStepSystemTagIds = 11607;
inline constexpr uint32_t kStepRemotePlaceholders = 11608;
inline constexpr uint32_t kStepQualifyAlarmGroups = 11609;
inline constexpr uint32_t kStepRemoteAlarmGroups = 11610;
inline constexpr uint32_t kStepNumberAlarmGroups = 11611;
inline constexpr uint32_t kStepNumberLogGroups = 11612;
inline constexpr uint32_t kStepBindTags = 11613;
inline constexpr uint32_t kStepAlarmGroupTree = 11614;
inline constexpr uint32_t kStepLogGroupTree = 11615;
inline constexpr uint32_t kStepCheckTags = 11616;
inline constexpr uint32_t kStepDevices = 11618;
inline constexpr uint32_t kStepScriptEngine = 11619;
inline constexpr uint32_t kStepDataLogDatabase = 11620;
inline constexpr uint32_t kStepDigitalAlarmDefaults = 11621;
inline constexpr uint32_t kStepCountAlarmMembers = 11622;
inline constexpr uint32_t kStepCountLogMembers = 11623;
inline constexpr uint32_t kStepAliasTags = 11624;
inline constexpr uint32_t kStepAddAlarmMembers = 11625;
inline constexpr uint32_t kStepAddLogMembers = 11626;
inline constexpr uint32_t kStepPanelNetwork = 11627;
inline constexpr uint32_t kStepDeviceScanLists = 11628;
inline constexpr uint32_t kStepDisableOwnIo = 11629;
inline constexpr uint32_t kStepSystemTags = 11630;
inline constexpr uint32_t kStepCalculatedPoints = 11631;
inline constexpr uint32_t kStepNetworkManager = 11632;
inline constexpr uint32_t kStepDeviceScan = 11633;
inline constexpr uint32_t kStepBindLogGroups = 11634;
inline constexpr uint32_t kStepRetentiveRestore = 11635;
inline constexpr uint32_t kStepScriptObjectModel = 11636;
inline constexpr uint32_t kStepAutoLogScripts = 11637;
inline constexpr uint32_t kStepApplicationObject = 11638;
inline constexpr uint32_t kStepTagAlarmRecords = 11639;
inline constexpr uint32_t kStepPanels = 11640;
inline constexpr uint32_t kStepStartRunning = 11641;
inline constexpr uint32_t kStepLoadScripts = 11642;
inline constexpr uint32_t kStepStartupPanels = 11643;
inline constexpr uint32_t kStepRetentiveStore = 11644;
inline constexpr uint32_t kStepAlarmHistoryWriter = 11645;
inline constexpr uint32_t kStepAlarmPrinter = 11647;
inline constexpr uint32_t kStepTrendStores = 11648;
inline constexpr uint32_t kStepProjectData = 11649;

inline constexpr uint32_t kTextRetentiveStoreFailed = 11044;    // stop icon
inline constexpr uint32_t kTextRunTimeStarted = 11408;          // event
inline constexpr uint32_t kTextStartupProfile = 20124;          // the profile line's label
inline constexpr uint32_t kTextPanelNetworkNotStarted = 20126;  // message box; the start goes on

// ---------------------------------------------------------------------------------------------------
// Files and named events

inline constexpr std::u16string_view kStartupLogPath = u"\\Flash Storage\\RTStartupLog.txt";
inline constexpr std::u16string_view kProfileLogName = u"_profile.log";
inline constexpr std::u16string_view kProjectIdName = u"ProjectID.txt";
inline constexpr std::u16string_view kProjectIdLastName = u"ProjectIDLast.txt";
inline constexpr std::u16string_view kBackLightEventName = kBackLightWakeUpEventName;  // the alarm manager's
inline constexpr std::u16string_view kStartRuntimeEventName = u"StartRuntimeSNMPEvent";
// The folders below the project folder whose sub-folders a changed project id removes.
inline constexpr std::u16string_view kWebDataDocumentFolders[] = {
    u"WebRoot\\DataDocuments\\Minute\\", u"WebRoot\\DataDocuments\\Hour\\", u"WebRoot\\DataDocuments\\Day\\",
    u"WebRoot\\DataDocuments\\Month\\", u"WebRoot\\DataDocuments\\OnDemand\\"};
// The script components registered on platform levels above 0 (in the system folder).
inline constexpr std::u16string_view kSystemFolder = u"\\Windows\\";
inline constexpr std::u16string_view kScriptComponents[] = {u"Orrisel.dll", u"Pallact.dll", u"OTXScriptHost.dll"};

// ---------------------------------------------------------------------------------------------------
// What the start-up needs of modules that no other seam covers

// The steps of those modules, by what they do.
enum class StartupStep : int32_t {
  kReadNetworkSettings,   // Network.txt
  kReadAlarmSettings,     // Alarm.txt
  kLoadDialogPositions,   // Dialog.txt
  kLoadDriverList,        // Driver.txt
  kReadLogSettings,       // Log.txt
  kLoadUserList,
  kLoadLoggingSwitches,   // event logging and system-error logging
  kLoadAliasFiles,        // LocAlias.txt, RemAlias.txt
  kLoadAlarmGroups,
  kLoadLogGroups,
  kCreateRemotePlaceholders,
  kQualifyAlarmGroupNames,
  kCreateRemoteAlarmGroups,
  kLoadProjectData,
  kNumberAlarmGroups,
  kNumberLogGroups,
  kBuildAlarmGroupTree,
  kBuildLogGroupTree,
  kSetProjectSystemTags,  // "#ProjectPath", "#ComputerName"
  kOpenRetentiveStore,    // false stops the start-up
  kCreateAlarmHistoryWriter,  // false stops the start-up
  kOpenDataLogDatabase,       // false stops the start-up
  kInitDigitalAlarmDefaults,
  kCountAlarmGroupMembers,
  kCountLogGroupMembers,
  kAddTagsToAlarmGroups,
  kAddTagsToLogGroups,
  kDisableOwnIo,
  kCreateSystemTags,
  kCreateAlarmPrinter,
  kCreateCalculatedPointList,
  kCreatePanelNetworkManager,
  kBindLogGroups,
  kRestoreRetentiveTags,
  kBuildAutoLogScripts,
  kCreateScriptApplicationObject,
  kReleaseAutoLogScripts,
  kPrepareTagAlarmRecords,
  kCreateTrendStore,
  kCreateHistoricalTrendStore,
  kEnableCloseCommand,
  kCreateAddressMonitor,
  kStartCollector,
};
// The step's name ("read network settings" ...), for traces and tests.
std::string_view StartupStepName(StartupStep step);

class IStartupServices {
 public:
  virtual ~IStartupServices() = default;
  // Runs the step; false when it failed (only the steps marked above stop the start-up on it).
  virtual bool RunStep(StartupStep step) { return true; }
  // Network.txt turns panel networking on.
  virtual bool IsPanelNetworkingOn() const;  // Network.txt's switch (hmi/alarms/panel_network.h)
  // Starts the panel network; false when it cannot start (the start goes on).
  virtual bool StartPanelNetwork() { return true; }
  // Alarm.txt asks for alarm printing.
  virtual bool IsAlarmPrinterConfigured() const;
  // Runs the system's registration program silently on the quoted component path.
  virtual void RegisterComServer(std::u16string_view quotedPath) {}
  // The data-log and alarm-history folders (panel paths ending in '\'); empty: none (the alarm history
  // folder receives ProjectIDLast.txt only when it exists). The data log's is Log.txt's history folder.
  virtual std::u16string DataLogFolder() const;
  virtual std::u16string AlarmHistoryFolder() const;  // the alarm module's history folder
  // The memory figures of the start-up log, in bytes: physical memory in use, storage in use.
  virtual int64_t ProgramMemoryUsed() const;
  virtual int64_t StorageMemoryUsed() const;
  // The splash window: shown before the sequence (GUI shown, no '^' parameter); its status line.
  virtual void ShowSplash() {}
  virtual void SetSplashStatus(std::u16string_view text) {}
  virtual bool HasSplash() const { return false; }
};

// The services of a project without those modules.
IStartupServices& DefaultStartupServices();

// ---------------------------------------------------------------------------------------------------
// The start-up log and the project id

// The process-wide start-up log text (one line per announced step).
std::u16string& StartupLogText();
// One line of the log: the step's text right-aligned in 46 columns, the milliseconds since the start
// and the two memory figures.
std::u16string FormatStartupLogLine(std::u16string_view stepText, int32_t msSinceStart, int64_t programMemory,
                                    int64_t storageMemory);
// Writes the log as 8-bit text (code page 1252) to kStartupLogPath, replacing the file's old contents;
// false when it cannot be written.
bool WriteStartupLog(std::u16string_view log);
// The id text of a project id file (version, then the text); empty when unreadable, empty or 1024
// characters long or more.
std::u16string ReadProjectIdText(std::u16string_view path);
// True when the project id of ProjectID.txt differs from the one that ProjectIDLast.txt remembers.
bool HasProjectIdChanged();
// Removes the sub-folders (with their contents) of the five web data-document folders; files directly
// in those folders stay.
void ClearWebDataDocuments();
// Copies ProjectID.txt, overwriting, to ProjectIDLast.txt in `folder` (a panel path ending in '\').
void CopyProjectIdTo(std::u16string_view folder);

// ---------------------------------------------------------------------------------------------------
// The main window's start-up

class StartupModule {
 public:
  // Handler of the start-up command: the splash window, the sequence under the wait cursor, then the
  // profile line (success) or the main window's destruction (failure).
  void OnStartupCommand(CMainFrame& frame);
  // The sequence; true when the HMI runs.
  bool RunStartup(CMainFrame& frame);
  // Looks the text up, appends its log line and shows it in the splash window's status line.
  void ShowStartupStep(CMainFrame& frame, uint32_t textId);
  // Appends the profile line to "_profile.log" in the project folder.
  void WriteProfileLine(CMainFrame& frame, uint32_t msSinceAppStart);

  uint32_t startTick = 0;
  // The tick count when the application object was made (the profile line's start); set by the
  // application, else the start of the sequence.
  uint32_t appStartTick = 0;
  bool appStartTickSet = false;
  // The text of the step shown last (0 before the first): the step a failed sequence stopped in.
  uint32_t lastStepText = 0;

 private:
  bool RunStep(CMainFrame& frame, StartupStep step);
};

}  // namespace hmi
