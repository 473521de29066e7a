// What the driver host's tests share: a variable table loaded from a run file that the Python generator
// (tools/runfile) wrote from a description at build time (driver_projects.h), the test driver plug-ins and
// their control exports, and an event log of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "control/base/event_log.h"
#include "control/base/heap_registry.h"
#include "control/base/heaps.h"
#include "control/driverhost/io_driver_manager.h"
#include "control/driverhost/tests/driver_projects.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "control/variables/variable_section.h"
#include "platform/module/module.h"
#include "platform/text/utf.h"

namespace control::drivertest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder of the run files that the build wrote for these tests (driver_projects_writer.cpp).
inline fs::path ProjectsDir() { return QZ_DRIVERHOST_PROJECTS_DIR; }

inline std::string ReadText(const fs::path& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// One test driver plug-in, opened by the test beside the host (the same file, so the same state).
class TestDriver {
 public:
  explicit TestDriver(const std::string& file) {
    std::string error;
    module_ = platform::Module::load(file, fs::path(QZ_TEST_DRIVERS_FOLDER), &error);
    EXPECT_TRUE(module_.loaded()) << error;
    reset_ = module_.find<void()>("TestDriverReset");
    set_ = module_.find<int(const char*, int64_t, const char*)>("TestDriverSet");
    log_ = module_.find<uint32_t(char*, uint32_t)>("TestDriverLog");
    image_ = module_.find<uint8_t*(int)>("TestDriverImage");
    release_ = module_.find<void()>("TestDriverRelease");
    if (reset_ != nullptr) reset_();
    // The tests write well-formed records: the driver logs each by its own size word.
    if (set_ != nullptr) set_("trustSizes", 1, nullptr);
  }
  // The driver's copy programs go with the test.
  ~TestDriver() {
    if (release_ != nullptr) release_();
  }
  TestDriver(const TestDriver&) = delete;
  TestDriver& operator=(const TestDriver&) = delete;

  void Set(const char* key, int64_t value, const char* text = nullptr) {
    ASSERT_EQ(set_(key, value, text), 1) << key;
  }
  // The calls logged so far, one per entry.
  std::vector<std::string> Calls() const {
    std::string text(log_(nullptr, 0) + 1, '\0');
    log_(text.data(), static_cast<uint32_t>(text.size()));
    text.resize(text.size() - 1);
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
      lines.push_back(text.substr(from, at - from));
      from = at + 1;
    }
    return lines;
  }
  // The calls whose text starts with `prefix`.
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& line : Calls()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Marks the log's end: NewCalls answers what comes after (the behaviour stays).
  void ClearLog() { clearOnly_ = Calls().size(); }
  // The calls since the last ClearLog.
  std::vector<std::string> NewCalls() const {
    std::vector<std::string> all = Calls();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(clearOnly_, all.size())),
                                    all.end());
  }
  uint8_t* InputImage() const { return image_(0); }
  uint8_t* OutputImage() const { return image_(1); }

 private:
  platform::Module module_;
  void (*reset_)() = nullptr;
  int (*set_)(const char*, int64_t, const char*) = nullptr;
  uint32_t (*log_)(char*, uint32_t) = nullptr;
  uint8_t* (*image_)(int) = nullptr;
  void (*release_)() = nullptr;
  size_t clearOnly_ = 0;
};

// A database host whose run-mode-store switch flag the test sets.
class SwitchHost : public DatabaseHost {
 public:
  bool IsRmsSwitchActive() const override { return switching; }
  bool switching = false;
};

// The heaps, the variable table and the manager, as the application holds them.
class DriverHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tableHeap_ = std::make_unique<DynHeapMgr>();
    nameHeap_ = std::make_unique<DynHeapMgr>();
    poolHeap_ = std::make_unique<DynHeapMgr>();
    log_ = std::make_unique<EventLog>();
    ASSERT_TRUE(tableHeap_->Init(kMediumCodeHeapSize));
    ASSERT_TRUE(nameHeap_->Init(kLargeCodeHeapSize));
    ASSERT_TRUE(poolHeap_->Init(kVariableHeapSize));
    SetVariablePoolHeap(0, poolHeap_.get());
    SetVariablePoolHeap(1, poolHeap_.get());
    DatabaseResources resources;
    resources.tableHeap = tableHeap_.get();
    resources.nameHeap = nameHeap_.get();
    resources.eventLog = log_.get();
    resources.host = &host_;
    table_ = std::make_unique<Table>(resources);
    db_ = &table_->database;
    db_->CreateSystemVariables();
    ASSERT_FALSE(db_->GetErrorRecord().IsSet());
    DriverHostContext context;
    context.database = db_;
    context.eventLog = log_.get();
    context.driversFolder = QZ_TEST_DRIVERS_FOLDER;
    manager_ = std::make_unique<IoDriverManager>(context);
  }
  void TearDown() override {
    manager_.reset();
    reader_.reset();
    if (db_ != nullptr) {
      db_->Clear();
      ReleaseRetiredVariables(*db_);
    }
    table_.reset();
    db_ = nullptr;
    SetVariablePoolHeap(0, nullptr);
    SetVariablePoolHeap(1, nullptr);
  }

  // A fresh table, event log and manager, for tests that run several cases.
  void Restart() {
    TearDown();
    SetUp();
  }

  // The run file of a project of DriverProjects(), by its description.
  std::vector<uint8_t> RunFileOf(const std::string& description) {
    for (const NamedProject& p : DriverProjects()) {
      if (p.description == description) return ReadFile(ProjectsDir() / p.name / "qzControl.run");
    }
    ADD_FAILURE() << "not a project of DriverProjects() (driver_projects.h): " << description;
    return {};
  }

  // Loads the variables (section 2), then the drivers, as the loading state does.
  void Load(const std::vector<uint8_t>& image) {
    image_ = image;
    reader_ = std::make_unique<VersionedIpstream>(image_.data(), image_.size(), kRunFileVersion, kRunFileMagic);
    ASSERT_EQ(reader_->Status(), 0u) << reader_->Problem();
    ASSERT_EQ(reader_->SeekSection(kSectionVariables), 0);
    LoadSymbolTable(*db_, *reader_, 1);
    ASSERT_FALSE(db_->GetErrorRecord().IsSet()) << platform::toUtf8(db_->GetErrorRecord().Message());
    manager_->LoadDrivers(*reader_);
  }
  void Load(const std::string& description) { Load(RunFileOf(description)); }

  std::string LoadError() {
    const ErrorRecord& e = manager_->GetErrorRecord();
    return e.IsSet() ? platform::toUtf8(std::u16string_view(e.detail)) : std::string();
  }

  Variable* Find(const char16_t* name) { return db_->FindByName(std::u16string_view(name)); }
  int32_t DInt(const char16_t* name) { return GetDIntValue(Find(name)); }
  void SetDInt(const char16_t* name, int32_t value) { SetDIntValue(static_cast<DIntVariable*>(Find(name)), value); }

  // The I/O status variables of driver number n (slot n - 1).
  bool IoFault() { return GetDIntValue(db_->GetSystemVariableSlot(SystemRow::kIOFault)) != 0; }
  int32_t IoStatus(int32_t n) {
    return GetDIntValue(db_->GetSystemVariableSlot(SystemRow::kIOStatus)->GetElement(static_cast<uint32_t>(n)));
  }
  std::string IoStatusText(int32_t n) {
    auto* text = static_cast<StringVariable*>(*db_->SystemSlotAddress(SystemRow::kIOStatusText0 - n));
    return platform::toUtf8(std::u16string_view(text->Data(), text->Length()));
  }
  std::string EventText() { return platform::toUtf8(log_->Text()); }

  std::unique_ptr<DynHeapMgr> tableHeap_;
  std::unique_ptr<DynHeapMgr> nameHeap_;
  std::unique_ptr<DynHeapMgr> poolHeap_;
  std::unique_ptr<EventLog> log_;
  SwitchHost host_;
  struct Table {
    explicit Table(const DatabaseResources& resources) : database(resources) {}
    VariableDatabase database;
  };
  std::unique_ptr<Table> table_;
  VariableDatabase* db_ = nullptr;
  std::unique_ptr<IoDriverManager> manager_;
  std::vector<uint8_t> image_;
  std::unique_ptr<VersionedIpstream> reader_;
};

}  // namespace control::drivertest
