// The run-mode store: a new program read from the run file beside the running one and switched in
// between two scans.
//
// The RMS Load state starts the reload thread (the lowest normal priority) and goes back at once to the
// state the request came from, so the scan goes on. The thread holds the compile lock while it builds:
// it checks that the file holds every section a program needs, then reads the variable section into
// the running table (kept ids keep their objects), the label table, the ladder program (with a cell
// arena of its own: the running program keeps its cells), the IL image and the SFC charts into the
// incoming store; the retentive store lays the new program out beside the running layout. It then asks
// the main thread for the switch (command 13) and waits for it. Any failure, the early ones included,
// gives the incoming program up: the old one runs on, event 189 is reported and #Status bits 0x8080
// are set, and the next request is accepted.
//
// The switch (main thread, compile and value locks held): the active SFC steps of unchanged charts are
// carried over, kept timers, counters and structures take their presets and member lists, the
// function-block instance data is carried into the new calls, the incoming store becomes the active
// one, the retentive store saves the new layout under its new header in one journalled commit, and the
// reflective memory is switched off (#StandbySync 0). The variables that left the table are destroyed
// once no IPC client is inside it.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "control/base/error_texts.h"
#include "control/base/event_log.h"
#include "control/base/file_image.h"
#include "control/base/heap_registry.h"
#include "control/controller/basic_actions.h"
#include "control/controller/control_app.h"
#include "control/controller/project_info_copy.h"
#include "control/controller/publisher.h"
#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/program_reader.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/build_list.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/retentive/retentive_store.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/monitor_item.h"
#include "control/variables/performance_variables.h"
#include "control/variables/reflective_memory.h"
#include "control/variables/status_word.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "ipc/wire/ut_string.h"
#include "platform/fs/file.h"
#include "platform/panel/panel_root.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace control {
namespace {

constexpr int32_t kRmsErrorVariableSection = 105;
constexpr int32_t kRmsErrorSolverConfig = 116;
constexpr int32_t kRmsErrorLabelSection = 117;
constexpr int32_t kRmsErrorLogicSection = 118;
constexpr int32_t kRmsErrorProjectInfo = 124;
constexpr int32_t kRmsErrorInvalidLabelTable = 190;
constexpr uint32_t kRmsResourceRegistryNotSetUp = 101;
constexpr uint32_t kRmsResourceFileNotFound = 102;
constexpr uint32_t kRmsResourceRunModeStoreFailed = 189;
constexpr uint32_t kRmsResourceInvalidLabelTable = 190;
constexpr uint32_t kRmsStatusRunModeStoreFailed = 0x8080;

// The cell count that the ladder section's header asks for (0 when the header cannot be read).
uint16_t RmsLadderCellCount(VersionedIpstream& reader) {
  if (reader.SeekSection(kSectionLogic) != 0) return 0;
  reader.ReadU16();
  reader.ReadU16();
  UTString name;
  reader.ReadUTString(name);
  reader.ReadU16();
  const uint16_t cells = reader.ReadU16();
  return reader.good() ? cells : 0;
}

SfcChart* RmsFindChart(ProgramStore& store, uint32_t chartId) {
  SfcChart** table = store.GetChartTable();
  for (uint32_t i = 0; i < store.GetChartCount(); ++i) {
    if (table[i] != nullptr && table[i]->IsLoaded() && table[i]->GetChartId() == chartId) return table[i];
  }
  return nullptr;
}

}  // namespace

// What one reload shares between the main thread and the reload thread.
struct BasicControllerActions::ReloadState {
  platform::Thread thread;
  Controller* controller = nullptr;
  // The running program's cell arena while the incoming program has one of its own.
  DetachedCellArena runningArena;
  bool arenaDetached = false;
  RunFileSignature signature;
  ProjectInfo projectInfo;
  std::mutex mutex;
  std::condition_variable changed;
  bool switched = false;  // the main thread has carried the switch out
  bool posted = false;    // the switch is queued: only carrying it out ends the wait for it
  std::atomic<bool> giveUp{false};
  // The application goes: the thread ends without waiting for anything.
  std::atomic<bool> abandon{false};
};

BasicControllerActions::BasicControllerActions(ControlAppBase* app) : app_(app) {}

BasicControllerActions::~BasicControllerActions() {
  if (reload_ && reload_->thread.valid()) {
    {
      std::lock_guard lock(reload_->mutex);
      reload_->giveUp = true;
      reload_->abandon = true;
    }
    reload_->changed.notify_all();
    reload_->thread.join();
  }
}

bool BasicControllerActions::IsReloading() const { return reload_ && reload_->thread.valid() && reload_->thread.running(); }

void BasicControllerActions::EndReload(Controller& c, bool giveUp) {
  if (!reload_ || !reload_->thread.valid()) return;
  if (giveUp) {
    {
      std::lock_guard lock(reload_->mutex);
      reload_->giveUp = true;
    }
    reload_->changed.notify_all();
  }
  while (!reload_->thread.join(10)) c.DispatchIfQueued(ControllerCommand::kRmsSwitch);
  reload_->thread.close();
}

// ---- RMS Load -------------------------------------------------------------------------------------------

void BasicControllerActions::RmsLoad(Controller& c) {
  // The request goes back to the state it came from: a stopped controller never scans without its
  // drivers and watchdog, a running one scans on while the new program is read.
  const StateId from = c.PreviousStateId();
  auto back = [&] {
    c.SetState(from == StateId::kRmsLoad || from == StateId::kInitial ? StateId::kLoadError : from);
  };
  // A thread that ended (its switch done or given up) is closed before the next one starts.
  if (reload_ && reload_->thread.valid()) EndReload(c, false);
  ProgramStoreHost* programs = Programs();
  if (programs == nullptr) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kRmsErrorLogicSection);
    FailReload(c);
    back();
    return;
  }
  reload_ = std::make_unique<ReloadState>();
  reload_->controller = &c;
  platform::ThreadOptions options;
  options.name = "rms-reload";
  options.priority = platform::ThreadPriority::normal(kReloadPriority);
  ReloadState* state = reload_.get();
  const bool started = state->thread.start(
      [this, state] {
        ProgramStoreHost* host = Programs();
        host->SetReloadThread(platform::currentThreadId());
        ReloadRunFile(*state->controller);
        host->SetReloadThread(0);
        return 0u;
      },
      options);
  if (!started) {
    loadError_.SetText(u"The run-mode store's reload thread could not be started.", kModuleRunFileLoading, __LINE__);
    FailReload(c);
  }
  back();
  if (c.CurrentStateId() == StateId::kRunning) c.CurrentState()->Execute();
}

// ---- The reload thread ----------------------------------------------------------------------------------

bool BasicControllerActions::ReloadRunFile(Controller& c) {
  VariableDatabase& db = c.Database();
  // The HMI supervision starts over with the new program.
  if (Variable* id = db.FindByNameIncoming(u"KovVantorRestartProcessId"); id != nullptr && id->GetType() == VarType::kString) {
    VariableLockGuard lock;
    static_cast<StringVariable*>(id)->Assign(0, u"", 0);
  }
  db.ClearStatusBits(kRmsStatusRunModeStoreFailed);
  loadError_.Clear();

  RunFileImage image;
  const bool built = ReloadSections(c, image);
  image.bytes.reset();
  if (!built || reload_->giveUp) {
    FailReload(c);
    return false;
  }
  // The switch, on the main thread between two scans. Once it is queued it is carried out (a load or a
  // shut-down that gives the reload up carries it out before it goes on).
  std::unique_lock lock(reload_->mutex);
  while (!reload_->giveUp && !reload_->posted) {
    lock.unlock();
    const bool queued = c.PostCommand(ControllerCommand::kRmsSwitch, 0);
    lock.lock();
    if (queued) {
      reload_->posted = true;
    } else {
      reload_->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  reload_->changed.wait(lock, [this] {
    return reload_->switched || reload_->abandon.load() || (reload_->giveUp.load() && !reload_->posted);
  });
  if (reload_->switched) return true;
  lock.unlock();
  if (!reload_->abandon) FailReload(c);
  return false;
}

bool BasicControllerActions::ReloadSections(Controller& c, RunFileImage& image) {
  VariableDatabase& db = c.Database();
  ProgramStoreHost* programs = Programs();
  RetentiveStore* store = Retentive();

  const std::u16string programFile = programRunFile_.empty() ? ProgramRunFilePath() : programRunFile_;
  if (programFile.empty()) {
    c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kRmsResourceRegistryNotSetUp, platform::FormatArg(u""));
    loadError_.Set(kModuleRunFileLoading, __LINE__, kRmsErrorVariableSection);
    return false;
  }
  std::u16string path = programFile;
  if (!LoadRunFileImage(platform::HostPath(platform::toUtf8(path)), &image)) {
    path = kStorageCardRunFile;
    if (!LoadRunFileImage(path, &image)) {
      c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kRmsResourceFileNotFound, platform::FormatArg(programFile));
      loadError_.SetText(u"The run file " + programFile + u" could not be read.", kModuleRunFileLoading, __LINE__);
      return false;
    }
  }
  VersionedIpstream reader(image.data(), image.size, kRunFileVersion, kRunFileMagic);
  if (reader.Status() != 0 || reader.Version() != kRunFileVersion) {
    loadError_.SetText(u"The run file " + path + u" is not a run file of version 5.", kModuleRunFileLoading, __LINE__);
    return false;
  }
  // Every section the program needs is there before anything of the running program changes.
  struct Needed {
    uint32_t section;
    int32_t code;
  };
  for (const Needed n : {Needed{kSectionVariables, kRmsErrorVariableSection}, Needed{kSectionSolverConfig, kRmsErrorSolverConfig},
                         Needed{kSectionLabels, kRmsErrorLabelSection}, Needed{kSectionLogic, kRmsErrorLogicSection},
                         Needed{kSectionProjectInfo, kRmsErrorProjectInfo}}) {
    if (reader.SeekSection(n.section) != 0) {
      loadError_.Set(kModuleRunFileLoading, __LINE__, n.code);
      return false;
    }
  }
  reload_->signature = ComputeRunFileSignature(image.data(), image.size);
  ProjectInfo info;
  ErrorRecord infoError;
  reader.SeekSection(kSectionProjectInfo);
  if (!ReadProjectInfo(reader, &info, &infoError)) {
    loadError_ = infoError;
    return false;
  }
  reload_->projectInfo = info;

  // The retentive store lays the new program out beside the running layout.
  if (store != nullptr) {
    store->ResetPendingLayout();
    store->ReopenForReload();
    store->SetPendingRunIdentity(reload_->signature.crc);
  }

  // Variables.
  reader.SeekSection(kSectionVariables);
  ReloadSymbolTable(db, reader);
  if (db.GetErrorRecord().IsSet()) {
    loadError_ = db.GetErrorRecord();
    return false;
  }

  // The program itself is built under the compile lock (taken after the value lock, as every build
  // takes them), into the incoming store.
  std::optional<CompileLock> compile;
  compile.emplace();
  auto incomingStore = std::make_unique<ProgramStore>();
  if (!incomingStore->IsReady()) {
    loadError_ = incomingStore->GetSetupError();
    return false;
  }
  incomingStore->SetChartDisposer(&DeleteSfcChart);
  programs->SetIncomingStore(std::move(incomingStore));
  ProgramStore& incoming = *programs->GetIncomingStore();
  ProgramStore* active = programs->GetActiveStore();

  StoreCompileBinding binding(incoming, active, &db);
  SetCompileBinding(&binding);
  struct Unbind {
    bool bound = true;
    void Release() {
      if (bound) SetCompileBinding(nullptr);
      bound = false;
    }
    ~Unbind() { Release(); }
  } unbind;

  // Labels.
  const int64_t labelSize = reader.SectionSize(kSectionLabels);
  reader.SeekSection(kSectionLabels);
  LabelTable& labels = incoming.GetLabelTable();
  labels.Load(reader, labelSize);
  if (labels.GetErrorRecord().IsSet()) {
    loadError_ = labels.GetErrorRecord();
    return false;
  }

  // The ladder program, with state cells of its own.
  const uint16_t cells = RmsLadderCellCount(reader);
  reload_->runningArena = DetachCellArena();
  reload_->arenaDetached = true;
  if (!CreateCellArena(cells)) {
    loadError_ = CompilerError();
    return false;
  }
  reader.SeekSection(kSectionLogic);
  LightLogicContext& light = incoming.GetLightLogicContext();
  ReloadProgram(light, reader);
  if (light.GetErrorRecord().IsSet()) {
    loadError_ = light.GetErrorRecord();
    return false;
  }

  // The compiled instruction list beside the run file.
  {
    FileImage il;
    uint32_t ilSize = 0;
    const uint8_t* ilData = il.Open(platform::HostPath(HostPathOf(IlImagePath(path))), &ilSize);
    LogicContext& logic = incoming.GetLogicContext();
    ReloadIlImage(logic, ilData, ilData != nullptr ? ilSize : 0);
    if (logic.GetErrorRecord().IsSet()) {
      loadError_ = logic.GetErrorRecord();
      return false;
    }
  }

  // SFC charts; a chart that the running program has with the same revision is marked unchanged, so
  // that the switch carries its active steps over.
  if (!LoadChartsOf(incoming, path, &loadError_)) return false;
  {
    SfcChart** table = incoming.GetChartTable();
    for (uint32_t i = 0; i < incoming.GetChartCount(); ++i) {
      SfcChart* chart = table[i];
      if (chart == nullptr || !chart->IsLoaded()) continue;
      SfcChart* running = active != nullptr ? RmsFindChart(*active, chart->GetChartId()) : nullptr;
      chart->reloadChanged = running == nullptr || running->revision != chart->revision ? 1 : 0;
    }
  }

  if (!labels.AllResolved()) {
    c.ReportInfo(kModuleRunFileLoading, __LINE__, LoadResourceText(kRmsResourceInvalidLabelTable));
    loadError_.Set(kModuleRunFileLoading, __LINE__, kRmsErrorInvalidLabelTable);
    return false;
  }
  unbind.Release();
  compile.reset();
  // The project information as the command server hands it out, and the publisher.
  if (!GetProjectInfoCopy().Replace(reader, image.lastWrite)) {
    loadError_.Set(kModuleRunFileLoading, __LINE__, kRmsErrorProjectInfo);
    return false;
  }
  UpdatePublisher(info.publish != 0);
  runFilePath_ = path;
  return true;
}

void BasicControllerActions::FailReload(Controller& c) {
  if (ProgramStoreHost* programs = Programs()) {
    CompileLock compile;
    if (ProgramStore* incoming = programs->GetIncomingStore()) {
      // The incoming program goes with its own cells; the running program keeps its arena.
      DisposeLightContext(incoming->GetLightLogicContext());
      incoming->GetLogicContext().DeleteBlocks();
    }
    if (reload_ && reload_->arenaDetached) {
      AttachCellArena(reload_->runningArena);
      reload_->arenaDetached = false;
    }
    programs->TakeIncomingStore();
  }
  if (RetentiveStore* store = Retentive()) store->ResetPendingLayout();
  if (app_ != nullptr) app_->SetRmsSwitchActive(0);
  if (reload_ && reload_->giveUp) return;
  c.Log().ReportErrorId(kModuleRunFileLoading, __LINE__, kRmsResourceRunModeStoreFailed, platform::FormatArg(u""));
  c.Database().SetStatusBits(kRmsStatusRunModeStoreFailed);
}

// ---- The switch ----------------------------------------------------------------------------------------

bool BasicControllerActions::SwitchToReloadedProgram(Controller& c) {
  ProgramStoreHost* programs = Programs();
  if (programs == nullptr || !reload_ || programs->GetIncomingStore() == nullptr) return false;
  VariableDatabase& db = c.Database();
  bool consistent = true;
  {
    VariableLockGuard lock;
    CompileLock compile;
    ProgramStore& incoming = *programs->GetIncomingStore();
    ProgramStore* active = programs->GetActiveStore();

    // SFC: unchanged charts go on with their active steps; the steps of charts that are gone or changed
    // leave (their variables written).
    SfcChart** newCharts = incoming.GetChartTable();
    for (uint32_t i = 0; i < incoming.GetChartCount(); ++i) {
      SfcChart* chart = newCharts[i];
      if (chart == nullptr || !chart->IsLoaded() || chart->reloadChanged != 0 || active == nullptr) continue;
      if (SfcChart* old = RmsFindChart(*active, chart->GetChartId())) chart->TakeActiveSteps(*old);
    }
    if (active != nullptr) {
      SfcChart** oldCharts = active->GetChartTable();
      for (uint32_t i = 0; i < active->GetChartCount(); ++i) {
        SfcChart* old = oldCharts[i];
        if (old == nullptr || !old->IsLoaded()) continue;
        SfcChart* counterpart = RmsFindChart(incoming, old->GetChartId());
        if (counterpart == nullptr || counterpart->reloadChanged != 0) old->Reset();
      }
    }

    // Variables of kept ids take what the new file gives them.
    consistent = ApplyReloadedStructures(db) != 0;
    consistent = ApplyReloadedPresets(db) != 0 && consistent;

    // Function-block instance data into the new calls; the old program goes with its cells.
    if (active != nullptr) {
      CarryCallResults(incoming.GetCallTargets(), active->GetCallTargets());
      DetachedCellArena fresh = DetachCellArena();
      AttachCellArena(reload_->runningArena);
      reload_->arenaDetached = false;
      DisposeLightContext(active->GetLightLogicContext());
      active->GetLogicContext().DeleteBlocks();
      AttachCellArena(fresh);
    }
    Allocator* buildArena = GetBuildArena();
    SetBuildArena(nullptr);
    std::unique_ptr<ProgramStore> old = programs->MakeIncomingActive();
    old.reset();
    SetBuildArena(buildArena);
    if (app_ != nullptr) app_->ActiveStoreChanged();

    // The retentive store saves the new layout under its new header, in one commit.
    signature_ = reload_->signature;
    projectInfo_ = reload_->projectInfo;
    if (RetentiveStore* store = Retentive(); store != nullptr && store->IsReloadAvailable()) {
      MarkRetentiveChanged(db);
      store->SwitchToPendingLayout(1, c.StartMode() != 0 ? 1 : 0, db.AreForcesEnabled() != 0 ? 1 : 0);
    }
    if (app_ != nullptr) {
      if (ReflectiveMemory* reflective = app_->GetReflectiveMemory()) reflective->CommitPending();
    }
  }
  {
    std::lock_guard lock(reload_->mutex);
    reload_->switched = true;
  }
  reload_->changed.notify_all();
  // The request is over (the controller's command says so too): names are found again, which the
  // binding of the performance variables needs.
  if (app_ != nullptr) app_->SetRmsSwitchActive(0);
  releasePending_ = true;
  ReleaseRetired(c);
  return consistent;
}

bool BasicControllerActions::ReleaseRetired(Controller& c) {
  VariableDatabase& db = c.Database();
  if (db.TryBlockAccess() == 0) return false;
  // Nothing may keep pointing at a variable that goes: the performance variables and the clients'
  // notify lists are bound to the table as it is now.
  BindPerformanceVariables(db);
  RebindAllNotifyLists();
  ReleaseDroppedVariables(db);
  db.ClearAccessBlock();
  releasePending_ = false;
  return true;
}

}  // namespace control
