// Test support of the function-block libraries: where the build puts them, a library opened directly and
// bound by ordinal, the real host (control/fbhost) loading calls of them, and LogicHarness runs of
// generated run files whose ladder calls them.
//
//   cfbtest::DirectLibrary pid("PID_VEZEV");                   // build/bin/cfb/PID_VEZEV.so
//   auto version = pid.Ordinal<CfbGetCFBVersionFn>(CFB_ORDINAL_GET_CFB_VERSION);
//
//   cfbtest::Host host;                                        // CfbLibraryList over build/bin/cfb
//   control::CfbCall* call = host.Load("PID", 2, 0, config);   // as a run file's entry names it
//
//   cfbtest::Harness h;                                        // LogicHarness + CfbCallEntryHost
//   ASSERT_TRUE(h.Load(runFile)) << h.ErrorText();
//   h.Scan(10);                                                // #ScanCount + 1, #ScanTime 10 ms
//   EXPECT_EQ(h.Element("Loop", 0), 3);
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/base/event_log.h"
#include "control/fbhost/cfb_library_list.h"
#include "control/fbhost/fb_library_interface.h"
#include "control/logic/compiler/program_entries_cfb.h"
#include "control/logic/testing/logic_harness.h"
#include "platform/module/module.h"

namespace control {
class Variable;
}

namespace cfbtest {

// The folder the build puts the libraries in (build/bin/cfb).
std::filesystem::path CfbFolder();
// The shared object of a deliverable ("PID_VEZEV" → build/bin/cfb/PID_VEZEV.so).
std::filesystem::path LibraryFile(std::string_view deliverable);
// True when the build made that deliverable.
bool Installed(std::string_view deliverable);

// A library opened directly (not through the host), its exports found by ordinal and by name.
class DirectLibrary {
 public:
  // `fresh`: loads a private copy of the file, so that the library starts with its initial globals even
  // when the process has it loaded already.
  explicit DirectLibrary(std::string_view deliverable, bool fresh = false);
  bool loaded() const { return module_.loaded(); }
  const std::string& error() const { return error_; }
  const platform::Module& module() const { return module_; }

  template <class Fn>
  Fn Ordinal(uint32_t ordinal) const {
    return module_.findOrdinal<Fn>(ordinal);
  }
  template <class Fn>
  Fn Named(std::string_view name) const {
    return module_.find<Fn>(name);
  }
  // SetupCallbacks (ordinal 101) with the runtime's function-block table and `guard`.
  void Setup(uint32_t guard = CFB_DM_SIGNATURE) const;

 private:
  std::string error_;
  platform::Module module_;
};

// The bytes of one function-block entry of a program, as the host reads them: u16 replace flag, u16 unit
// id, the library name (as the run file names it: "PID", "MATH_RODA4"), u32 interface version, u16
// instruction index, u16 configuration size, the configuration bytes.
std::vector<uint8_t> EntryBytes(std::string_view library, uint32_t version, uint16_t index,
                                const std::vector<uint8_t>& config, uint16_t unitId = 1, uint16_t replaceFlag = 0);

// The real host over the cfb folder, with an event log of its own installed as the process's.
class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Loads one entry through CfbLibraryList::LoadEntry; null on failure (LogText says why). The call is
  // owned by the host.
  control::CfbCall* Load(std::string_view library, uint32_t version, uint16_t index,
                         const std::vector<uint8_t>& config = {}, uint16_t unitId = 1, uint16_t replaceFlag = 0);
  control::CfbLibraryList& Libraries() { return list_; }
  // The library listed under the run file's name ("PID" → "PID.CFB"), or null.
  control::CfbLibrary* Find(std::string_view library) const;
  // The event log as UTF-8.
  std::string LogText() const;

 private:
  control::EventLog log_;
  control::CfbLibraryList list_;
  std::vector<std::unique_ptr<control::CfbCall>> calls_;
};

// LogicHarness over a run file with the libraries of the cfb folder. Scan advances #ScanCount by one and
// sets #ScanTime before each scan, as the controller does.
class Harness {
 public:
  Harness();
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  bool Load(const std::string& runFile);
  std::string ErrorText() const { return logic_->ErrorText(); }
  // One scan of `scanTimeMs` milliseconds; returns the logic's result.
  uint32_t Scan(int32_t scanTimeMs);

  control::Variable* Find(const std::string& name);  // null when there is none
  int32_t DInt(const std::string& name);
  void SetDInt(const std::string& name, int32_t value);
  double LReal(const std::string& name);
  void SetLReal(const std::string& name, double value);
  // Elements of a DINT (or BOOL) array.
  int32_t Element(const std::string& name, uint32_t index);
  void SetElement(const std::string& name, uint32_t index, int32_t value);

  control::LogicHarness& logic() { return *logic_; }
  control::CfbCallEntryHost& calls() { return calls_; }

 private:
  control::EventLog log_;
  control::CfbCallEntryHost calls_;
  std::unique_ptr<control::LogicHarness> logic_;
  int32_t scanCount_ = 0;
};

}  // namespace cfbtest
