// The controller's I/O through the I/O driver manager.
#include "control/controller/control_app.h"
#include "control/driverhost/io_driver_manager.h"

namespace control {
namespace {

// Passes the controller's calls on to the driver manager it owns; LoadDrivers also turns the
// manager's error record into a result.
class DriverManagerIo final : public ControllerIo {
 public:
  DriverManagerIo(VariableDatabase& database, EventLog& eventLog) : manager_(Context(database, eventLog)) {}

  int32_t InitializeDrivers(uint32_t enable) override { return manager_.InitializeDrivers(enable); }
  int32_t StartDrivers() override { return manager_.StartDrivers(); }
  int32_t StopDrivers() override { return manager_.StopDrivers(); }
  int32_t ReadInputs() override { return manager_.ReadInputs(); }
  int32_t WriteOutputs() override { return manager_.WriteOutputs(); }
  int32_t UnloadDrivers() override { return manager_.UnloadDrivers(); }
  void ClearDriverStatus() override { manager_.ClearLastStatus(); }
  int32_t DriverCount() override { return manager_.GetDriverCount(); }
  IoDriverManager* GetIoDriverManager() override { return &manager_; }
  // Success is judged by the manager's error record after the load. On failure the record is
  // copied to error, which must not be null; on success error is left untouched.
  bool LoadDrivers(VersionedIpstream& reader, ErrorRecord* error) override {
    manager_.LoadDrivers(reader);
    if (!manager_.GetErrorRecord().IsSet()) return true;
    *error = manager_.GetErrorRecord();
    return false;
  }

 private:
  // Static because it runs before manager_ is constructed, to supply its argument. The context
  // holds plain pointers, so the database and the log must outlive the manager's use of them.
  static DriverHostContext Context(VariableDatabase& database, EventLog& eventLog) {
    DriverHostContext context;
    context.database = &database;
    context.eventLog = &eventLog;
    return context;
  }

  IoDriverManager manager_;
};

}  // namespace

std::unique_ptr<ControllerIo> CreateDriverManagerIo(VariableDatabase& database, EventLog& eventLog) {
  return std::make_unique<DriverManagerIo>(database, eventLog);
}

}  // namespace control
