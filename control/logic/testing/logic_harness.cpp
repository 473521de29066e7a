// Runs a control program without the controller.
#include "control/logic/testing/logic_harness.h"

#include <cstdio>
#include <filesystem>

#include "control/base/error_texts.h"
#include "control/base/file_image.h"
#include "control/base/heap_registry.h"
#include "control/logic/compiler/code_block.h"
#include "control/logic/compiler/program_entries.h"
#include "control/logic/compiler/program_reader.h"
#include "control/logic/interpreter/interpreter.h"
#include "control/logic/program_binding.h"
#include "control/logic/program_store.h"
#include "control/logic/sfc/build_list.h"
#include "control/logic/sfc/sfc_chart.h"
#include "control/runfile/run_file_image.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/fs/file.h"
#include "platform/text/utf.h"

namespace control {

// Members are destroyed in reverse order, so the heaps stand first to outlive the database and the
// store host.
struct LogicHarness::Parts {
  HeapMgr tableHeap;
  HeapMgr nameHeap;
  DynHeapMgr pool;
  std::unique_ptr<VariableDatabase> db;
  ProgramStoreHost host;
  // The call entry host found at construction; the destructor puts it back.
  CallEntryHost* previousCalls = nullptr;
  // Set just before StartProgram, so the destructor also stops a program whose start was refused
  // part way.
  bool loaded = false;
};

namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Each code unit from 0x80 up becomes one '?', so a surrogate pair gives two.
std::string Narrow(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// %g keeps six significant digits: 0.1234567 prints as 0.123457 and 2.0 as 2. Values that differ
// only beyond that give the same text.
std::string Number(double d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", d);
  return buffer;
}

// Composites recurse, so a member 1 followed by a composite of 2 and 3 gives {1,{2,3}}. A null
// element prints as "?" in its place and the others keep their positions.
std::string ElementText(Variable* e) {
  if (e == nullptr) return "?";
  if (e->IsComposite()) {
    std::string out = "{";
    for (uint32_t i = 0; i < e->GetElementCount(); ++i) {
      if (i != 0) out += ",";
      out += ElementText(e->GetElement(i));
    }
    return out + "}";
  }
  if (e->GetType() == VarType::kDReal) {
    double d = 0;
    e->GetValueLocked(&d);
    return Number(d);
  }
  int32_t v = 0;
  // Everything but a DReal is read as an int32; a nonzero status from that read means there is no
  // number to show.
  if (e->GetValueLocked(&v) != 0) return "?";
  return std::to_string(v);
}

}  // namespace

// Builds from the bottom up: the heaps are initialized and the pool registered before the database
// creates the system variables, and the store exists before the services take pointers to its
// label table and main context. The registrations go through free functions rather than this
// object, and the destructor withdraws them, so the lifetimes of two harnesses must not overlap.
LogicHarness::LogicHarness(CallEntryHost* calls) : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  p.tableHeap.Init(kMediumCodeHeapSize);
  p.nameHeap.Init(kLargeCodeHeapSize);
  p.pool.Init(kVariableHeapSize);
  SetVariablePoolHeap(0, &p.pool);
  SetVariablePoolHeap(1, &p.pool);
  DatabaseResources r;
  r.tableHeap = &p.tableHeap;
  r.nameHeap = &p.nameHeap;
  r.eventLog = &log_;
  p.db = std::make_unique<VariableDatabase>(r);
  p.db->CreateSystemVariables();
  p.host.SetActiveStore(std::make_unique<ProgramStore>());
  p.host.GetActiveStore()->SetChartDisposer(&DeleteSfcChart);
  SetProgramStoreHost(&p.host);
  p.previousCalls = GetCallEntryHost();
  SetCallEntryHost(calls);
  InterpreterServices services;
  services.database = p.db.get();
  services.eventLog = &log_;
  services.labels = &p.host.GetActiveStore()->GetLabelTable();
  services.mainContext = &p.host.GetActiveStore()->GetLogicContext();
  SetInterpreterServices(services);
}

// Takes things down while what they use still exists: the program is stopped and both contexts are
// cleared with the services and the database in place, then the store goes, then the database, and
// the pool is unregistered last.
LogicHarness::~LogicHarness() {
  Parts& p = *parts_;
  if (ProgramStore* store = p.host.GetActiveStore()) {
    if (p.loaded) StopProgram(store->GetLightLogicContext());
    ClearLightContext(store->GetLightLogicContext());
    ClearIlContext(store->GetLogicContext());
  }
  SetInterpreterServices(InterpreterServices{});
  SetCallEntryHost(p.previousCalls);
  p.host.SetActiveStore(nullptr);
  SetProgramStoreHost(nullptr);
  p.db.reset();
  SetVariablePoolHeap(0, nullptr);
  SetVariablePoolHeap(1, nullptr);
}

VariableDatabase& LogicHarness::Database() { return *parts_->db; }
ProgramStore& LogicHarness::Store() { return *parts_->host.GetActiveStore(); }

// Reads both files into memory and leaves the rest to LoadImages. With no ilFile the image is
// looked for beside the run file, so a/b.run leads to a/qzControl.IL, and its absence is accepted;
// an image named by the caller must be readable or the load fails.
bool LogicHarness::Load(const std::string& runFile, const std::string& ilFile) {
  RunFileImage image;
  std::string why;
  if (!LoadRunFileImage(platform::HostPath(runFile), &image, &why)) {
    error_.Set(kModuleRunFileLoading, __LINE__, kErrorOwnText);
    const std::u16string text = Widen(why);
    text.copy(error_.detail, ErrorRecord::kDetailSize - 1);
    return false;
  }
  std::vector<uint8_t> bytes(image.data(), image.data() + image.size);
  std::filesystem::path il = ilFile.empty() ? std::filesystem::path(runFile).parent_path() / "qzControl.IL"
                                            : std::filesystem::path(ilFile);
  FileImage ilImage;
  uint32_t ilSize = 0;
  uint8_t* ilData = ilImage.Open(platform::HostPath(il), &ilSize);
  if (ilData == nullptr && !ilFile.empty()) {
    error_.Set(kModuleRunFileLoading, __LINE__, kErrorOwnText);
    const std::u16string text = u"cannot read the IL image " + Widen(il.string());
    text.copy(error_.detail, ErrorRecord::kDetailSize - 1);
    return false;
  }
  std::vector<uint8_t> ilBytes;
  if (ilData != nullptr) ilBytes.assign(ilData, ilData + ilSize);
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(runFile, ec).parent_path();
  // If the absolute path cannot be formed the folder is passed empty, which makes LoadImages skip
  // the charts.
  return LoadImages(bytes, ilData != nullptr ? &ilBytes : nullptr, ec ? std::string() : folder.string());
}

// Loads in stages, variables first, then labels, ladder, instruction list and charts, and returns
// at the first failure with error_ filled. What earlier stages loaded is not rolled back.
bool LogicHarness::LoadImages(const std::vector<uint8_t>& runFile, const std::vector<uint8_t>* ilImage,
                              const std::string& chartFolder) {
  Parts& p = *parts_;
  ProgramStore& store = Store();
  error_.Clear();
  VersionedIpstream stream(runFile.data(), runFile.size(), kRunFileVersion, kRunFileMagic);
  if (stream.Status() != 0 || stream.Version() != kRunFileVersion) {
    error_.Set(kModuleRunFileLoading, __LINE__, 105);
    return false;
  }
  // Variables.
  if (stream.SeekSection(kSectionVariables) != 0) {
    error_.Set(kModuleRunFileLoading, __LINE__, 105);
    return false;
  }
  LoadSymbolTable(*p.db, stream, 1);
  if (p.db->GetErrorRecord().IsSet()) {
    error_ = p.db->GetErrorRecord();
    return false;
  }
  CompileLock lock;
  StoreCompileBinding binding(store, nullptr, p.db.get());
  SetCompileBinding(&binding);
  // Withdraws the binding on every return path. Locals are destroyed in reverse order, so this
  // runs before the binding object dies and while the compile lock is still held.
  struct Unbind {
    ~Unbind() { SetCompileBinding(nullptr); }
  } unbind;
  // Labels.
  const int64_t labelSize = stream.SectionSize(kSectionLabels);
  if (stream.SeekSection(kSectionLabels) != 0) {
    error_.Set(kModuleRunFileLoading, __LINE__, 105);
    return false;
  }
  store.GetLabelTable().Load(stream, labelSize);
  if (store.GetLabelTable().GetErrorRecord().IsSet()) {
    error_ = store.GetLabelTable().GetErrorRecord();
    return false;
  }
  // Ladder.
  if (stream.SeekSection(kSectionLogic) != 0) {
    error_.Set(kModuleRunFileLoading, __LINE__, 105);
    return false;
  }
  LoadProgram(store.GetLightLogicContext(), stream);
  if (store.GetLightLogicContext().GetErrorRecord().IsSet()) {
    error_ = store.GetLightLogicContext().GetErrorRecord();
    return false;
  }
  // Instruction list.
  LoadIlImage(store.GetLogicContext(), ilImage != nullptr ? ilImage->data() : nullptr,
              ilImage != nullptr ? ilImage->size() : 0);
  if (store.GetLogicContext().GetErrorRecord().IsSet()) {
    error_ = store.GetLogicContext().GetErrorRecord();
    return false;
  }
  // Charts.
  if (!chartFolder.empty()) {
    const std::filesystem::path list = std::filesystem::path(chartFolder) / "BUILD.INC";
    std::error_code ec;
    // A folder without a build list is no error; the program then simply has no charts from it.
    if (std::filesystem::is_regular_file(list, ec)) {
      std::unique_ptr<uint8_t[]> text;
      uint64_t size = 0;
      std::string why;
      if (!ReadWholeFile(platform::HostPath(list), 1024 * 1024, "the build list", &text, &size, nullptr, &why)) {
        error_.SetText(u"The SFC build list " + platform::fromUtf8(list.string()) + u" " + platform::fromUtf8(why),
                       kModuleRunFileLoading, __LINE__);
        return false;
      }
      std::u16string folder = platform::fromUtf8(chartFolder);
      // The folder is handed on with a closing slash: "charts" becomes "charts/", while "charts/"
      // stays as it is.
      if (folder.empty() || folder.back() != u'/') folder += u'/';
      if (!LoadBuildListCharts(store, std::string_view(reinterpret_cast<const char*>(text.get()), size), folder,
                               &error_)) {
        return false;
      }
    }
  }
  // Checked only now, after ladder, instruction list and charts have all been loaded, and before
  // anything is started.
  if (!store.GetLabelTable().AllResolved()) {
    error_.Set(kModuleRunFileLoading, __LINE__, 190, store.GetLabelTable().FirstUnresolved());
    return false;
  }
  p.loaded = true;
  const int32_t started = StartProgram(store.GetLightLogicContext());
  if (started != 0) {
    // The nonzero answer of StartProgram is kept as the error's first argument.
    error_.Set(kModuleRunFileLoading, __LINE__, kErrorOwnText, started);
    const std::u16string text = u"a function block refused to start";
    text.copy(error_.detail, ErrorRecord::kDetailSize - 1);
    return false;
  }
  // Makes the next Scan a first scan again, also when a program is loaded into a harness that has
  // already run.
  scans_ = 0;
  return true;
}

// Runs ladder, charts, then the two instruction-list entries, and returns the first nonzero
// result. A suspended ladder lets the rest run but stays the returned result, so a chart's answer
// then shows only in chartResult_. Any other nonzero ladder result skips everything after it.
uint32_t LogicHarness::Scan() {
  ProgramStore& store = Store();
  LightLogicContext& light = store.GetLightLogicContext();
  LogicContext& il = store.GetLogicContext();
  const InterpreterServices& services = GetInterpreterServices();
  uint32_t result = 0;
  // A null entry skips the ladder and counts as result 0.
  const CodeWord* entry = scans_ == 0 ? light.firstScanEntry : light.everyScanEntry;
  if (entry != nullptr) result = RunLogic(services, light, entry, 1);
  chartResult_ = 0;
  if (result == 0 || result == LogicResult::kSuspended) {
    // Every chart runs whatever an earlier one answered; the worst answer counts.
    SfcChart** charts = store.GetChartTable();
    // The highest index is itself a valid entry, hence <=, and the table may have gaps.
    for (int32_t i = 0; i <= store.GetHighestChartIndex(); ++i) {
      if (charts[i] == nullptr) continue;
      const int32_t r = scans_ == 0 ? charts[i]->FirstScan() : charts[i]->Scan();
      // 3 outranks 2, and 2 outranks any other nonzero answer, of which the first is kept: answers
      // 1, 2, 1 give 2, and 2, 3, 2 give 3.
      if (r == 3 || (r == 2 && chartResult_ != 3) || (r != 0 && chartResult_ == 0)) chartResult_ = r;
    }
    if (result == 0) result = static_cast<uint32_t>(chartResult_);
  }
  if (result == 0 || result == LogicResult::kSuspended) {
    il.currentRung = 0;
    uint32_t r = il.RunMain();
    if (result == 0) result = r;
    // Reset again so that the second run does not begin with a rung number left by the first. It
    // runs even if RunMain returned nonzero.
    il.currentRung = 0;
    r = il.RunFbdMain();
    if (result == 0) result = r;
  }
  // Counted even when the scan failed, so the first-scan entries are used once per load.
  ++scans_;
  return result;
}

Variable* LogicHarness::Find(const std::string& name) { return parts_->db->FindByName(Widen(name)); }

// Arrays print in square brackets and composites in braces, so an array of two pairs reads
// [{1,2},{3,4}].
std::string LogicHarness::ValueText(Variable* v) {
  if (v == nullptr) return "?";
  if (v->IsArray()) {
    std::string out = "[";
    for (uint32_t i = 0; i < v->GetElementCount(); ++i) {
      if (i != 0) out += ",";
      out += ElementText(v->GetElement(i));
    }
    return out + "]";
  }
  return ElementText(v);
}

// Keeps the order of the names, as in "a=1 b=0"; a name for which Find gives null prints as "b=?".
std::string LogicHarness::Format(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += " ";
    out += name + "=" + ValueText(Find(name));
  }
  return out;
}

// With kErrorOwnText the detail is the message itself and goes inside the quotes. For other codes
// the quotes hold the text looked up by code, and a detail that is not empty follows after a
// colon.
std::string LogicHarness::ErrorText() const {
  if (!error_.IsSet()) return "no error";
  std::string text = error_.code == kErrorOwnText ? Narrow(error_.detail) : Narrow(GetErrorText(error_.code));
  std::string where = error_.code != kErrorOwnText && error_.detail[0] != 0 ? ": " + Narrow(error_.detail) : "";
  return std::to_string(error_.module) + "/" + std::to_string(error_.code) + " \"" + text + "\"" + where +
         " arguments " + std::to_string(error_.argument1) + ", " + std::to_string(error_.argument2);
}

}  // namespace control
