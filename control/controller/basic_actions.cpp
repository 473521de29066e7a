#include "control/controller/basic_actions.h"

#include <filesystem>
#include <optional>

#include "control/base/error_texts.h"
#include "control/base/event_log.h"
#include "control/base/file_image.h"
#include "control/base/locks.h"
#include "control/logic/sfc/build_list.h"
#include "control/controller/control_app.h"
#include "control/controller/project_info_copy.h"
#include "control/controller/publisher.h"
#include "control/logic/compiler/call_descriptor.h"
#include "control/logic/compiler/program_reader.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/retentive/retentive_store.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/monitor_item.h"
#include "control/variables/performance_variables.h"
#include "control/variables/status_word.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/fs/file.h"
#include "platform/panel/panel_root.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace control {
namespace {

// Error codes of the load (module kModuleRunFileLoading).
constexpr int32_t kErrorVariableSection = 105;
constexpr int32_t kErrorSolverConfig = 116;
constexpr int32_t kErrorLabelSection = 117;
constexpr int32_t kErrorLogicSection = 118;
constexpr int32_t kErrorRetainedValues = 123;
constexpr int32_t kErrorProjectInfo = 124;
constexpr int32_t kErrorDownloadIncomplete = 126;
// String resources of the load and the start.
constexpr uint32_t kResourceRegistryNotSetUp = 101;
constexpr uint32_t kResourceFileNotFound = 102;
constexpr uint32_t kResourceFileParseError = 104;
constexpr uint32_t kResourceInvalidLabelTable = 190;
constexpr uint32_t kResourceRunModeStoreFailed = 189;
// #Status bits the load sets.
constexpr uint32_t kStatusWarmStart = 0x20000;
// The largest build list read (a list names at most the 1,000 charts a program can have).
constexpr uint64_t kBuildListMaxSize = 1024 * 1024;
// The length of the run file's name without its extension ("qzControl").
constexpr size_t kRunFileStemLength = 9;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

size_t LastSeparator(std::u16string_view text) {
  for (size_t i = text.size(); i > 0; --i) {
    if (IsSeparator(text[i - 1])) return i - 1;
  }
  return std::u16string_view::npos;
}


// The event log's entry for a status of the retentive store: its text (or its number), then `detail`.
void ReportRetentiveStatus(Controller& c, uint32_t line, int32_t status, std::u16string_view detail = {}) {
  const char16_t* text = FindResourceString(static_cast<uint32_t>(status));
  std::u16string entry = text != nullptr ? std::u16string(text) : LoadResourceText(static_cast<uint32_t>(status));
  if (!detail.empty()) entry.append(u" ").append(detail);
  c.ReportInfo(kModuleRunFileLoading, line, entry);
}

}  // namespace

// The state of one load between its steps.
struct BasicControllerActions::LoadContext {
  RunFileImage image;
  std::optional<VersionedIpstream> reader;
  uint32_t reload = 0;
  uint32_t autoRun = 0;
  uint32_t clearRetained = 1;
  uint32_t retentiveFault = 0;
  uint32_t forcesFromConfig = 0;
  // What #SramStatus shows after the load: the code of a store that did not open or of a header that
  // did not fit (the store keeps only the first as its status).
  int32_t sramStatus = 0;
  // The start-up marker asked for a warm start of the cleared values.
  bool initStart = false;
  // The retentive header fitted this run file and gave the forces switch that was last saved.
  bool headerUsable = false;
};

std::filesystem::path BasicControllerActions::HostPathOf(const std::u16string& text) {
  if (!text.empty() && text[0] == u'/') return std::filesystem::path(platform::toUtf8(text));
  return platform::PathArg(text).resolve();
}

std::u16string BasicControllerActions::ProgramRunFilePath() {
  const std::filesystem::path folder = platform::executableFolder();
  if (folder.empty()) return {};
  const std::filesystem::path file = folder.parent_path() / "project" / "qzControl.run";
  return platform::fromUtf8(file.string());
}

std::u16string BasicControllerActions::IlImagePath(std::u16string_view runFile) {
  const size_t dot = runFile.rfind(u'.');
  const size_t separator = LastSeparator(runFile);
  if (dot == std::u16string_view::npos || (separator != std::u16string_view::npos && dot < separator)) {
    return std::u16string(runFile) + u".IL";
  }
  return std::u16string(runFile.substr(0, dot)) + u".IL";
}

std::u16string BasicControllerActions::BuildListPrefix(std::u16string_view runFile) {
  const size_t dot = runFile.rfind(u'.');
  const size_t separator = LastSeparator(runFile);
  const size_t folderEnd = separator == std::u16string_view::npos ? 0 : separator + 1;
  // The run file's name is "qzControl": the prefix is its folder. A shorter name than that cannot cut
  // into the folder.
  if (dot == std::u16string_view::npos || dot < folderEnd + kRunFileStemLength) {
    return std::u16string(runFile.substr(0, folderEnd));
  }
  return std::u16string(runFile.substr(0, dot - kRunFileStemLength));
}

std::u16string BasicControllerActions::DownloadMarkerPath(std::u16string_view runFile) {
  std::u16string_view path = runFile;
  for (int i = 0; i < 2; ++i) {
    const size_t cut = LastSeparator(path);
    if (cut == std::u16string_view::npos) return u"DLFailed.txt";
    path = path.substr(0, cut);
  }
  const size_t cut = LastSeparator(path);
  if (cut == std::u16string_view::npos) return u"DLFailed.txt";
  return std::u16string(path.substr(0, cut + 1)) + u"DLFailed.txt";
}

bool BasicControllerActions::ReadRunFile(RunFileImage* image) {
  runFilePath_ = programRunFile_.empty() ? ProgramRunFilePath() : programRunFile_;
  if (!runFilePath_.empty() && LoadRunFileImage(platform::HostPath(platform::toUtf8(runFilePath_)), image)) {
    return true;
  }
  runFilePath_ = kStorageCardRunFile;
  return LoadRunFileImage(runFilePath_, image);
}

RetentiveStore* BasicControllerActions::Retentive() const {
  return app_ != nullptr ? app_->GetRetentiveStore() : nullptr;
}

ProgramStoreHost* BasicControllerActions::Programs() const {
  return app_ != nullptr ? app_->GetProgramStoreHost() : nullptr;
}

// ---- Initial and Loading ------------------------------------------------------------------------------

void BasicControllerActions::Initial(Controller& c) {
  if (app_ != nullptr) app_->StartCommunicationHost();
  c.BuildVersionWord();
  c.Loading().reload = 1;
  c.SetState(StateId::kLoading);
}

void BasicControllerActions::StopLoad(Controller& c) {
  c.SetState(StateId::kLoadError);
  c.Database().UnblockAccess();
}

void BasicControllerActions::FailLoad(Controller& c) {
  c.SetState(StateId::kLoadError);
  c.Database().UnblockAccess();
  c.SetSystemDInt(SystemRow::kPlatform, 64);
  c.Loading().ApplyStatus();
  // Forces that the section entered before the failure stay listed, and may be enabled already.
  c.ShowForceTable();
  const std::u16string text = loadError_.Message();
  c.Log().ReportErrorId(loadError_.module, loadError_.line, kResourceFileParseError, platform::FormatArg(text));
}

void BasicControllerActions::Load(Controller& c) {
  // A run-mode store still being read is given up: the load replaces everything it would.
  EndReload(c, true);
  VariableDatabase& db = c.Database();
  c.SetSolverActive(0);
  db.BlockAccess();
  {
    IpcRequestLock::LoadGuard guard(GetIpcRequestLock());
    // The whole application is cleared before anything is read: the program, the variables (with the
    // ones they retired), the drivers and the heaps.
    if (app_ != nullptr) {
      app_->ShutdownApp();
    } else {
      c.Io().UnloadDrivers();
      db.Clear();
      ReleaseRetiredVariables(db);
    }
    loadError_.Clear();
    db.CreateSystemVariables();
  }
  c.Loading().ApplyStatus();

  const std::u16string programFile = programRunFile_.empty() ? ProgramRunFilePath() : programRunFile_;
  if (programFile.empty()) {
    c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kResourceRegistryNotSetUp, platform::FormatArg(u""));
    return StopLoad(c);
  }
  runFilePath_ = programFile;
  if (app_ != nullptr) app_->SetProjectName(runFilePath_);

  LoadContext load;
  load.reload = c.Loading().reload;
  if (!LoadRunFileImage(platform::HostPath(platform::toUtf8(runFilePath_)), &load.image)) {
    runFilePath_ = kStorageCardRunFile;
    if (app_ != nullptr) app_->SetProjectName(runFilePath_);
    if (!LoadRunFileImage(runFilePath_, &load.image)) return StopLoad(c);
  }
  load.reader.emplace(load.image.data(), load.image.size, kRunFileVersion, kRunFileMagic);
  if (load.reader->Status() != 0 || load.reader->Version() != kRunFileVersion) return StopLoad(c);
  signature_ = ComputeRunFileSignature(load.image.data(), load.image.size);

  if (!LoadProgramFromImage(c, load)) return;
  FinishLoad(c, load);
}

bool BasicControllerActions::LoadProgramFromImage(Controller& c, LoadContext& load) {
  RetentiveStore* store = Retentive();
  // The retentive store: a store that cannot be opened (unless it is only switched off) is a fault, and
  // nothing is restored from it.
  int32_t code = RetentiveCode::kDisabled;
  if (store != nullptr) code = retentiveOpener_ ? retentiveOpener_(*store) : store->Open();
  if (code != 0) {
    if (store != nullptr) store->SetStatus(static_cast<uint16_t>(code));
    load.sramStatus = code;
    c.SetSystemDInt(SystemRow::kSramStatus, code);
    if (code != RetentiveCode::kDisabled) {
      load.reload = 0;
      load.retentiveFault = 1;
    }
  }
  if (store != nullptr) store->SetRunIdentity(signature_.crc);

  if (load.reload == 0) {
    load.autoRun = 0;
    load.clearRetained = 1;
  } else {
    uint32_t valid = 0;
    uint32_t second = 0;
    uint32_t forces = 0;
    const int32_t check = (store != nullptr && store->IsAvailable())
                              ? store->CheckHeader(0, &valid, &second, &forces)
                              : (store != nullptr && store->GetStatus() != 0 ? store->GetStatus() : RetentiveCode::kDisabled);
    if (check == 0) {
      load.autoRun = valid;
      c.SetStartMode(second);
      SetForcesSaved(forces);
      load.headerUsable = true;
      load.clearRetained = 0;
    } else {
      load.autoRun = 0;
      load.clearRetained = 1;
      retentiveLost_ = 1;
      // The reason is readable in #SramStatus until the first scan shows the store's own status, and
      // logged when the store answered it (one that is off says nothing; one that failed to open was
      // no reload).
      load.sramStatus = check;
      c.SetSystemDInt(SystemRow::kSramStatus, check);
      if (store != nullptr && store->IsAvailable()) ReportRetentiveStatus(c, __LINE__, check);
    }
    if (c.InitFileFound() != 0) {
      if (store != nullptr) store->ClearImage();
      c.SetInitFileFound(0);
      load.clearRetained = 1;
      load.autoRun = 1;
      c.SetStartMode(1);
      load.initStart = true;
    }
  }
  if (store != nullptr) store->SetClearFlag(load.clearRetained != 0);

  bool loaded = false;
  {
    VariableLockGuard lock;
    loaded = LoadSections(c, load);
  }
  if (!loaded) {
    FailLoad(c);
    return false;
  }
  return true;
}

bool BasicControllerActions::LoadSections(Controller& c, LoadContext& load) {
  VariableDatabase& db = c.Database();
  VersionedIpstream& reader = *load.reader;
  RetentiveStore* store = Retentive();

  // The project information as the command server hands it out.
  if (!GetProjectInfoCopy().Replace(reader, load.image.lastWrite)) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorProjectInfo);
    return false;
  }

  // Variables.
  if (reader.SeekSection(kSectionVariables) != 0) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorVariableSection);
    return false;
  }
  LoadSymbolTable(db, reader, 1);
  if (db.GetErrorRecord().IsSet()) {
    loadError_ = db.GetErrorRecord();
    return false;
  }
  c.Loading().ApplyStatus();
  // With the variables in their slots: an image that a cut SRAM file held only in part is refused as a
  // header that does not fit is, and the load goes on from the run file's initial values.
  if (load.clearRetained == 0 && store != nullptr) {
    uint32_t held = 0;
    const int32_t cut = store->CheckImageLength(&held);
    if (cut != 0) {
      load.autoRun = 0;
      load.clearRetained = 1;
      load.headerUsable = false;
      retentiveLost_ = 1;
      store->SetClearFlag(true);
      load.sramStatus = cut;
      ReportRetentiveStatus(c, __LINE__, cut,
                            platform::formatText(u"(The SRAM file held %u of the image's %u bytes.)", held,
                                                 store->GetUsedBytes()));
    }
  }
  // The run file's #SramStatus record gave it its initial value: the retentive outcome stays readable.
  if (load.sramStatus != 0) c.SetSystemDInt(SystemRow::kSramStatus, load.sramStatus);

  // Solver configuration.
  if (reader.SeekSection(kSectionSolverConfig) != 0) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorSolverConfig);
    return false;
  }
  SolverConfig config;
  ErrorRecord configError;
  if (!ReadSolverConfig(reader, &config, &configError)) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorSolverConfig);
    return false;
  }
  // The configuration's start mode stands in for retained values that were lost, unless the start-up
  // marker asked for a warm start of values it cleared on purpose.
  if (retentiveLost_ != 0 && !load.initStart) c.SetStartMode(config.startMode);
  forceCold_ = config.forceCold;
  load.forcesFromConfig = config.forcesEnabled;
  if (load.reload == 0) {
    if (load.forcesFromConfig != 0) {
      db.EnableForces();
    } else {
      db.DisableForces();
    }
    retentiveLost_ = 0;
  } else {
    // A reload takes the switch that the retentive header saved. Without a header that fits this run
    // file nothing was saved for it (a fresh or switched-off store, another program's image): the run
    // file's switch stands in, as its start mode does, rather than a value left from another program.
    const uint32_t forces = load.headerUsable ? ForcesSaved() : load.forcesFromConfig;
    if (forces != 0) {
      db.EnableForces();
    } else {
      db.DisableForces();
    }
  }

  ProgramStoreHost* programs = Programs();
  ProgramStore* program = programs != nullptr ? programs->GetActiveStore() : nullptr;
  std::optional<CompileLock> compileLock;
  std::optional<StoreCompileBinding> binding;
  struct Unbind {
    bool bound = false;
    ~Unbind() {
      if (bound) SetCompileBinding(nullptr);
    }
  } unbind;
  if (program != nullptr) {
    compileLock.emplace();
    binding.emplace(*program, nullptr, &db);
    SetCompileBinding(&*binding);
    unbind.bound = true;
  }

  // Labels.
  const int64_t labelSize = reader.SectionSize(kSectionLabels);
  if (reader.SeekSection(kSectionLabels) != 0) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorLabelSection);
    return false;
  }
  if (program != nullptr) {
    LabelTable& labels = program->GetLabelTable();
    labels.Load(reader, labelSize);
    if (labels.GetErrorRecord().IsSet()) {
      loadError_ = labels.GetErrorRecord();
      return false;
    }
  }

  // Retained values.
  if (load.clearRetained == 0 && store != nullptr) {
    if (store->Restore(db) != 0) {
      loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorRetainedValues);
      return false;
    }
  }

  // The ladder program.
  if (reader.SeekSection(kSectionLogic) != 0) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorLogicSection);
    return false;
  }
  if (program != nullptr) {
    LightLogicContext& light = program->GetLightLogicContext();
    LoadProgram(light, reader);
    if (light.GetErrorRecord().IsSet()) {
      loadError_ = light.GetErrorRecord();
      return false;
    }
  }

  // I/O drivers.
  if (!c.Io().LoadDrivers(reader, &loadError_)) return false;

  // Project information.
  if (reader.SeekSection(kSectionProjectInfo) != 0) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorProjectInfo);
    return false;
  }
  ProjectInfo info;
  ErrorRecord infoError;
  const bool infoRead = ReadProjectInfo(reader, &info, &infoError);
  UpdatePublisher(info.publish != 0);
  if (!infoRead) {
    loadError_ = infoError;
    return false;
  }
  projectInfo_ = info;

  // The compiled instruction list beside the run file; a project without one has no IL program.
  if (program != nullptr) {
    FileImage il;
    uint32_t ilSize = 0;
    const uint8_t* ilData = il.Open(platform::HostPath(HostPathOf(IlImagePath(runFilePath_))), &ilSize);
    LogicContext& logic = program->GetLogicContext();
    LoadIlImage(logic, ilData, ilData != nullptr ? ilSize : 0);
    if (logic.GetErrorRecord().IsSet()) {
      loadError_ = logic.GetErrorRecord();
      return false;
    }
    if (!LoadCharts(c)) return false;
  }
  return true;
}

bool BasicControllerActions::LoadCharts(Controller&) {
  return LoadChartsOf(*Programs()->GetActiveStore(), runFilePath_, &loadError_);
}

bool BasicControllerActions::LoadChartsOf(ProgramStore& program, const std::u16string& runFile, ErrorRecord* error) {
  const std::u16string prefix = BuildListPrefix(runFile);
  const std::filesystem::path listPath = HostPathOf(prefix + u"BUILD.INC");
  std::error_code ec;
  if (listPath.empty() || !std::filesystem::is_regular_file(listPath, ec)) return true;  // no charts
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;
  std::string why;
  if (!ReadWholeFile(platform::HostPath(listPath), kBuildListMaxSize, "the build list", &bytes, &size, nullptr,
                     &why)) {
    error->SetText(u"The SFC build list " + platform::fromUtf8(listPath.string()) + u" " + platform::fromUtf8(why) +
                       u".",
                   kModuleRunFileLoading, __LINE__);
    return false;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.get()), size);
  return LoadBuildListCharts(program, text, prefix, error);
}

void BasicControllerActions::FinishLoad(Controller& c, LoadContext& load) {
  VariableDatabase& db = c.Database();
  RetentiveStore* store = Retentive();
  load.reader.reset();
  load.image.bytes.reset();

  if (load.autoRun != 0 && c.GetSystemDInt(SystemRow::kDisableAutoStart) == 0) {
    c.SetState(StateId::kStarting);
  } else {
    c.SetState(StateId::kReady);
  }

  db.ClearStatusBits(0xFFFFFFFFu);
  // Also after retained values were restored into the system variables.
  c.ShowForceTable();
  if (c.StartMode() != 0) db.SetStatusBits(kStatusWarmStart);
  if (load.retentiveFault != 0) {
    db.SetStatusBits(StatusBits::kRetentiveFault);
    ReportRetentiveStatus(c, __LINE__, store != nullptr ? store->GetStatus() : 0);
  }

  UpdateRetentiveHeader(c, 0);

  c.SetSystemDInt(SystemRow::kPlatform, 64);
  BindPerformanceVariables(db);
  RebindAllNotifyLists();
  db.UnblockAccess();
  if (app_ != nullptr) app_->TellCommunicationHost(CommHostEvent::kLoaded);

  const std::filesystem::path marker = HostPathOf(DownloadMarkerPath(runFilePath_));
  std::error_code ec;
  if (!marker.empty() && std::filesystem::exists(marker, ec)) {
    const char16_t* strings[] = {u"Re-download desired project from Weftline"};
    c.Log().ReportEvent(EventLog::kTypeError, EventLog::kCategoryController, EventLog::kEventDownloadIncomplete,
                        nullptr, 1, 0, strings, nullptr);
    c.SetState(StateId::kLoadError);
    loadError_.Set(kModuleRunFileLoading, __LINE__, kErrorDownloadIncomplete);
  } else {
    c.ReportInfo(kModuleRunFileLoading, __LINE__, u"Logic program loaded.");
    if (!RetentiveStore::PanelHasSram()) {
      db.SetStatusBits(StatusBits::kRetentiveFault);
      c.ReportInfo(kModuleRunFileLoading, __LINE__, u"Retentive data fault: No Retentive Data Present.");
    }
  }

  ProgramStoreHost* programs = Programs();
  ProgramStore* program = programs != nullptr ? programs->GetActiveStore() : nullptr;
  if (program != nullptr && !program->GetLabelTable().AllResolved()) {
    c.ReportInfo(kModuleRunFileLoading, __LINE__, LoadResourceText(kResourceInvalidLabelTable));
    c.SetState(StateId::kLoadError);
  }
}

// ---- Starting ----------------------------------------------------------------------------------------

void BasicControllerActions::Start(Controller& c) {
  const std::u16string path = app_ != nullptr ? app_->GetProjectName() : runFilePath_;
  FileImage image;
  uint32_t size = 0;
  const uint8_t* data = image.Open(platform::HostPath(HostPathOf(path)), &size);
  if (data == nullptr) {
    c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kResourceFileNotFound, platform::FormatArg(path));
    c.SetState(StateId::kLoadError);
    return;
  }
  VersionedIpstream reader(data, size, kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0 || reader.Version() != kRunFileVersion || reader.SeekSection(kSectionVariables) != 0) {
    c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kResourceFileNotFound, platform::FormatArg(path));
    c.SetState(StateId::kLoadError);
    return;
  }
  VariableDatabase& db = c.Database();
  db.BlockAccess();
  c.KeepRuntimeIndicators([&] { ReloadInitialValues(db, reader); });
  db.UnblockAccess();

  UpdateRetentiveHeader(c, 1);
  if (app_ != nullptr) app_->TellCommunicationHost(CommHostEvent::kLogicStarted);
  if (c.StartMode() != 0) {
    db.SetStatusBits(kStatusWarmStart);
  } else {
    db.ClearStatusBits(kStatusWarmStart);
  }
  c.Io().InitializeDrivers(c.StartMode());
  if (app_ != nullptr && app_->StartProgramLogic() != 0) {
    c.EnterIoFault();
    return;
  }
  c.SetSolverActive(1);
  if (c.Io().StartDrivers() != 0) {
    c.EnterIoFault();
    return;
  }
  c.ResetScanStatistics();
  // Clears the watchdog flag; a #WatchdogTime of 0 or less starts no watchdog thread.
  c.StartScanWatchdog();
  c.ReportInfo(kModuleRunFileLoading, __LINE__, u"Starting logic program solver.");
  c.SetState(StateId::kFirstScan);
}

int32_t BasicControllerActions::ApplyRunModeEdit(Controller&, uint32_t solverActive) {
  return static_cast<int32_t>(RunPendingEdit(solverActive));
}

}  // namespace control
