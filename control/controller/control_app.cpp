/*
 * Builds the application around the controller and takes it down again. The services part sets up
 * the heaps and registers them process-wide, the base part holds the variable database and
 * publishes the application, and ControlApp adds the program store, the I/O and the controller.
 * Teardown runs from the users to what they use: controller, program, variables, drivers, then
 * heaps. Whenever the active program store is replaced, the interpreter's services must be
 * installed again, because they point into it.
 */
#include "control/controller/control_app.h"

#include "control/base/clock.h"
#include "control/base/heap_registry.h"
#include "control/controller/basic_actions.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_section.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"

namespace control {
namespace {

// Holds the application constructed last, until that one is destroyed.
std::atomic<ControlAppBase*> g_controlApp{nullptr};

}  // namespace

ControlAppBase* GetControlApp() { return g_controlApp.load(std::memory_order_acquire); }

// ---- ControlAppBase ------------------------------------------------------------------------------------

ControlAppBase::ControlAppBase(const DatabaseResources& resources) : database_(resources) {
  g_controlApp.store(this, std::memory_order_release);
}

ControlAppBase::~ControlAppBase() {
  ControlAppBase* self = this;
  // Clears the pointer only if it still names this object, so a later application stays published.
  g_controlApp.compare_exchange_strong(self, nullptr);
}

const SystemVariableTable& ControlAppBase::GetSystemVariableTable() const { return SystemVariableTable::Get(); }

void ControlAppBase::ShutdownApp() {
  database_.Clear();
  ReleaseRetiredVariables(database_);
}

std::u16string ControlAppBase::GetProjectName() const {
  std::lock_guard<std::mutex> hold(nameMutex_);
  // The copy is made under the lock, so a later SetProjectName cannot change the text the caller
  // holds.
  return projectName_;
}

void ControlAppBase::SetProjectName(std::u16string_view name) {
  std::lock_guard<std::mutex> hold(nameMutex_);
  projectName_.assign(name);
}

std::u16string ControlAppBase::GetDriversFolder() const {
  // Ends with a separator so that a file name can be appended directly.
  return platform::fromUtf8((platform::executableFolder() / "drivers").string()) + u"/";
}

std::u16string ControlAppBase::GetCfbFolder() const {
  return platform::fromUtf8((platform::executableFolder() / "cfb").string()) + u"/";
}

// ---- The heaps ---------------------------------------------------------------------------------------------

ControlAppServices::ControlAppServices() {
  firstCodeHeap_.Init(kProgramCodeHeapSize);
  secondCodeHeap_.Init(kProgramCodeHeapSize);
  mediumCodeHeap_.Init(kMediumCodeHeapSize);
  largeCodeHeap_.Init(kLargeCodeHeapSize);
  variableHeap_.Init(kVariableHeapSize);
  stringHeap_.Init(kStringHeapSize);
  // The arena's memory is a block of the second code heap, so resetting that heap invalidates the
  // arena too; ResetHeaps relies on this order.
  buildArena_ = std::make_unique<ArenaAllocator>(secondCodeHeap_.Allocate(kBuildArenaSize), kBuildArenaSize);
  SetVariablePoolHeap(0, &variableHeap_);
  // Both variable pools share one heap.
  SetVariablePoolHeap(1, &variableHeap_);
  SetMediumCodeHeap(&mediumCodeHeap_);
  SetLargeCodeHeap(&largeCodeHeap_);
  SetBuildArena(buildArena_.get());
  SetStringAllocator(&stringHeap_);
  SetProcessEventLog(&eventLog_);
}

// Each registration is withdrawn only where it still points to this object's part, so one made
// since by someone else survives.
ControlAppServices::~ControlAppServices() {
  if (&ProcessEventLog() == &eventLog_) SetProcessEventLog(nullptr);
  if (GetStringAllocator() == &stringHeap_) SetStringAllocator(nullptr);
  if (GetBuildArena() == buildArena_.get()) SetBuildArena(nullptr);
  if (GetLargeCodeHeap() == &largeCodeHeap_) SetLargeCodeHeap(nullptr);
  if (GetMediumCodeHeap() == &mediumCodeHeap_) SetMediumCodeHeap(nullptr);
  for (uint32_t pool = 0; pool < 2; ++pool) {
    if (GetVariablePoolHeap(pool) == &variableHeap_) SetVariablePoolHeap(pool, nullptr);
  }
}

// ---- ControlApp ----------------------------------------------------------------------------------------------

namespace {

DatabaseResources ResourcesOf(EventLog& log, Allocator& table, Allocator& names, DatabaseHost* host) {
  DatabaseResources r;
  r.tableHeap = &table;
  r.nameHeap = &names;
  r.eventLog = &log;
  r.host = host;
  return r;
}

}  // namespace

// The database's table lives in the medium code heap and its names in the large one, so neither
// heap may be reset before the database is cleared.
ControlApp::ControlApp(const ControlAppOptions& options)
    : ControlAppServices(),
      ControlAppBase(ResourcesOf(eventLog_, mediumCodeHeap_, largeCodeHeap_, this)),
      programs_(&eventLog_),
      reflective_(&database_) {
  database_.AttachRetentiveStore(&retentive_);
  database_.AttachReflectiveMemory(&reflective_);
  // Must come before InstallInterpreterServices, which takes the label table and main context from
  // the active store.
  NewActiveStore();
  SetProgramStoreHost(&programs_);
  // Remembered so that the destructor can put the earlier host back.
  previousCalls_ = GetCallEntryHost();
  SetCallEntryHost(&calls_);
  InstallInterpreterServices();
  startCommunicationHost_ = options.startCommunicationHost;
  communicationHostEvent_ = options.communicationHostEvent;
  io_ = options.io;
  // I/O and actions passed in the options are only borrowed; the ones made here are owned by this
  // object.
  if (io_ == nullptr) {
    ownIo_ = CreateDriverManagerIo(database_, eventLog_);
    io_ = ownIo_.get();
  }
  ControllerActions* actions = options.actions;
  if (actions == nullptr) {
    ownActions_ = std::make_unique<BasicControllerActions>(this);
    actions = ownActions_.get();
  }
  ControllerResources resources;
  resources.database = &database_;
  resources.eventLog = &eventLog_;
  resources.app = this;
  resources.actions = actions;
  resources.io = io_;
  // Created last, since its resources point to the parts set up above.
  controller_ = std::make_unique<Controller>(resources);
}

ControlApp::~ControlApp() {
  // A run-mode store still being read is given up before anything it reads into goes.
  if (auto* actions = dynamic_cast<BasicControllerActions*>(&controller_->Actions())) {
    actions->EndReload(*controller_, true);
  }
  // The controller goes while the database, I/O and actions it was given still exist.
  controller_.reset();
  ShutdownApp();
  // The logic engine's process-wide seams let go of this application's parts before they go.
  SetInterpreterServices(InterpreterServices{});
  if (GetCallEntryHost() == &calls_) SetCallEntryHost(previousCalls_);
  // ShutdownApp has left a fresh, empty store active; this gives it up as well.
  programs_.SetActiveStore(nullptr);
  if (GetProgramStoreHost() == &programs_) SetProgramStoreHost(nullptr);
  // The database outlives the members; it must not reach the store when it is cleared.
  database_.AttachRetentiveStore(nullptr);
  database_.AttachReflectiveMemory(nullptr);
}

void ControlApp::ShutdownApp() {
  // The program goes first: its code refers to the variables, and stopping it notifies the
  // function-block libraries.
  ReleaseProgram();
  // The variables are cleared while the heaps holding their table and names are still intact;
  // ResetHeaps comes last for that reason.
  ControlAppBase::ShutdownApp();
  io_->UnloadDrivers();
  ResetHeaps();
}

void ControlApp::NewActiveStore() {
  auto store = std::make_unique<ProgramStore>();
  // Set on each new store, so that its charts can be deleted when the store goes.
  store->SetChartDisposer(&DeleteSfcChart);
  programs_.SetActiveStore(std::move(store));
}

void ControlApp::InstallInterpreterServices() {
  InterpreterServices services;
  services.database = &database_;
  services.eventLog = &eventLog_;
  ProgramStore* store = programs_.GetActiveStore();
  // Without an active store the labels and main context are null, while the database, log and
  // watchdog flag are still supplied.
  services.labels = store != nullptr ? &store->GetLabelTable() : nullptr;
  services.mainContext = store != nullptr ? &store->GetLogicContext() : nullptr;
  services.watchdogFlag = &ScanWatchdogFlag();
  SetInterpreterServices(services);
}

// Stops the logic and empties both contexts while the old store is still active, then replaces it.
// The function-block libraries are let go only after that, and the interpreter is finally pointed
// at the new store.
void ControlApp::ReleaseProgram() {
  StopProgramLogic();
  if (ProgramStore* store = programs_.GetActiveStore()) {
    ClearLightContext(store->GetLightLogicContext());
    ClearIlContext(store->GetLogicContext());
  }
  // A new store: the old one's destructor deletes its charts, unit list and labels and gives back its
  // heaps whole.
  NewActiveStore();
  calls_.ClearLibraries();
  InstallInterpreterServices();
}

int32_t ControlApp::StartProgramLogic() {
  ProgramStore* store = programs_.GetActiveStore();
  if (store == nullptr) return 0;
  // Instances that were started are told to stop even when a later one refused.
  programStarted_ = true;
  return StartProgram(store->GetLightLogicContext());
}

int32_t ControlApp::StopProgramLogic() {
  if (!programStarted_) return 0;
  // Cleared before the stop, so a repeated call, such as the one ReleaseProgram makes after an
  // earlier stop, returns 0 and does not stop the program twice.
  programStarted_ = false;
  ProgramStore* store = programs_.GetActiveStore();
  return store != nullptr ? StopProgram(store->GetLightLogicContext()) : 0;
}

// Takes back whole heaps without regard to single blocks, so nothing allocated from them may be in
// use any more; ShutdownApp releases the program and the variables first.
void ControlApp::ResetHeaps() {
  secondCodeHeap_.Reset();
  // The build arena lives in the second code heap: it is taken again.
  buildArena_ = std::make_unique<ArenaAllocator>(secondCodeHeap_.Allocate(kBuildArenaSize), kBuildArenaSize);
  // Replaces the registered arena, which pointed into the memory just reset; if none is
  // registered, it stays that way.
  if (GetBuildArena() != nullptr) SetBuildArena(buildArena_.get());
  mediumCodeHeap_.Reset();
  largeCodeHeap_.Reset();
  stringHeap_.Reset();
  variableHeap_.Reset();
  firstCodeHeap_.Reset();
}

}  // namespace control
