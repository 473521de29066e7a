// Test support of the function-block libraries.
#include "functionblocks/common/testing/fb_testing.h"

#include <unistd.h>

#include <stdexcept>

#include "control/driverhost/io_driver.h"
#include "control/variables/variable.h"
#include "ipc/wire/pstream.h"
#include "platform/text/utf.h"

namespace cfbtest {

// Runs function-block libraries for tests at three levels: a module opened directly, the host's
// library list fed with a hand-built entry, and whole run files scanned by the logic harness. All
// three start from the same build folder. Host and Harness each install their own event log as the
// process's and set it back to null when destroyed, so two of them alive at once would compete for
// that one setting.
std::filesystem::path CfbFolder() { return std::filesystem::path(QZ_CFB_DIR); }

std::filesystem::path LibraryFile(std::string_view deliverable) {
  return CfbFolder() / (std::string(deliverable) + ".so");
}

bool Installed(std::string_view deliverable) {
  std::error_code ec;
  return std::filesystem::is_regular_file(LibraryFile(deliverable), ec);
}

DirectLibrary::DirectLibrary(std::string_view deliverable, bool fresh) {
  if (!fresh) {
    module_ = platform::Module::load(LibraryFile(deliverable).string(), &error_);
    return;
  }
  // The process id and this counter give each fresh load its own path, so the loader sees a new
  // file instead of handing back a module it already has.
  static int serial = 0;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("qz_cfb_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path copy = folder / (std::string(deliverable) + ".so");
  std::filesystem::copy_file(LibraryFile(deliverable), copy, std::filesystem::copy_options::overwrite_existing, ec);
  // Also catches a folder that could not be created, since the copy into it then fails and sets ec
  // again.
  if (ec) {
    error_ = "cannot copy " + LibraryFile(deliverable).string() + ": " + ec.message();
    return;
  }
  module_ = platform::Module::load(copy.string(), &error_);
  // The mapping stays; the file is not needed any more.
  std::filesystem::remove_all(folder, ec);
}

void DirectLibrary::Setup(uint32_t guard) const {
  // A local table is enough: cfb::Runtime::Setup copies the entries and does not keep the pointer.
  RuntimeCallbacks table{};
  control::FillFunctionBlockCallbacks(&table);
  auto setup = Ordinal<CfbSetupCallbacksFn>(CFB_ORDINAL_SETUP_CALLBACKS);
  if (setup != nullptr) setup(&table, guard);
}

// Integers are appended low byte first, and the name carries a 32-bit length and no terminator.
// For "PID" with no configuration the result is 24 bytes: 5 of stream header, 4 for the two
// leading fields, 4 + 3 for the name, 4 for the version, 2 for the index and 2 for the size.
std::vector<uint8_t> EntryBytes(std::string_view library, uint32_t version, uint16_t index,
                                const std::vector<uint8_t>& config, uint16_t unitId, uint16_t replaceFlag) {
  std::vector<uint8_t> b = {':', 0x01, 0x01, 0, 0};  // stream version 0x101
  auto u16 = [&](uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
  auto u32 = [&](uint32_t v) {
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  };
  u16(replaceFlag);
  u16(unitId);
  u32(static_cast<uint32_t>(library.size()));
  b.insert(b.end(), library.begin(), library.end());
  u32(version);
  u16(index);
  // The size field has 16 bits, so config may hold at most 65535 bytes.
  u16(static_cast<uint32_t>(config.size()));
  b.insert(b.end(), config.begin(), config.end());
  return b;
}

Host::Host() {
  control::SetProcessEventLog(&log_);
  list_.SetFolder(CfbFolder());
}

// The calls go first, while the list still holds its libraries. The log is detached last, so it
// stays installed through both steps.
Host::~Host() {
  calls_.clear();
  list_.Clear();
  control::SetProcessEventLog(nullptr);
}

control::CfbCall* Host::Load(std::string_view library, uint32_t version, uint16_t index,
                             const std::vector<uint8_t>& config, uint16_t unitId, uint16_t replaceFlag) {
  std::vector<uint8_t> bytes = EntryBytes(library, version, index, config, unitId, replaceFlag);
  MemStreamBuf buffer(bytes.data(), bytes.size());
  ipstream stream(&buffer);
  control::CfbCall* call = list_.LoadEntry(stream);
  // Takes ownership; the returned pointer stays valid until the host is destroyed.
  if (call != nullptr) calls_.emplace_back(call);
  return call;
}

control::CfbLibrary* Host::Find(std::string_view library) const {
  return list_.Find(platform::fromUtf8(std::string(library) + ".CFB"));
}

std::string Host::LogText() const { return platform::toUtf8(log_.Text()); }

Harness::Harness() {
  control::SetProcessEventLog(&log_);
  calls_.Libraries().SetFolder(CfbFolder());
  // Built last because it receives a pointer to calls_, whose folder is set by then.
  logic_ = std::make_unique<control::LogicHarness>(&calls_);
}

Harness::~Harness() {
  // Reset explicitly so that the logic ends while calls_ and the installed log still exist;
  // leaving it to member destruction would detach the log first.
  logic_.reset();
  control::SetProcessEventLog(nullptr);
}

bool Harness::Load(const std::string& runFile) {
  // Restarts the count, so the first scan after a load sees #ScanCount 1.
  scanCount_ = 0;
  return logic_->Load(runFile);
}

// The run file must have both variables, because SetDInt throws when a name is not found.
uint32_t Harness::Scan(int32_t scanTimeMs) {
  SetDInt("#ScanCount", ++scanCount_);
  SetDInt("#ScanTime", scanTimeMs);
  return logic_->Scan();
}

control::Variable* Harness::Find(const std::string& name) { return logic_->Find(name); }

namespace {
// Turns a missing variable into an exception that names it, so the accessors below can use the
// result without a null check.
control::Variable* Need(control::LogicHarness& logic, const std::string& name) {
  control::Variable* v = logic.Find(name);
  if (v == nullptr) throw std::runtime_error("no variable " + name);
  return v;
}
control::Variable* NeedElement(control::LogicHarness& logic, const std::string& name, uint32_t index) {
  control::Variable* e = Need(logic, name)->GetElement(index);
  if (e == nullptr) throw std::runtime_error("no element " + std::to_string(index) + " of " + name);
  return e;
}
}  // namespace

// Nothing here checks the variable's type, so the caller must pick the accessor that fits: this
// one for a DINT, LReal for an LREAL.
int32_t Harness::DInt(const std::string& name) {
  int32_t v = 0;
  Need(*logic_, name)->GetValueLocked(&v);
  return v;
}

void Harness::SetDInt(const std::string& name, int32_t value) { Need(*logic_, name)->SetValueLocked(&value); }

double Harness::LReal(const std::string& name) {
  double v = 0;
  Need(*logic_, name)->GetValueLocked(&v);
  return v;
}

void Harness::SetLReal(const std::string& name, double value) { Need(*logic_, name)->SetValueLocked(&value); }

int32_t Harness::Element(const std::string& name, uint32_t index) {
  int32_t v = 0;
  NeedElement(*logic_, name, index)->GetValueLocked(&v);
  return v;
}

void Harness::SetElement(const std::string& name, uint32_t index, int32_t value) {
  NeedElement(*logic_, name, index)->SetValueLocked(&value);
}

}  // namespace cfbtest
