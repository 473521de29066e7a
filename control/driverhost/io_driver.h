// One loaded I/O driver plug-in.
//
// Construction finds the library in the drivers folder by the configured name and loads it; Load binds
// the exports, hands the driver the platform id and the runtime callbacks, and registers the driver's
// configuration records from its run-file data section; the other operations are thin wrappers over the
// exports. Failures of loading, binding and configuration go to the one process-wide driver error record
// (DriverErrorRecord, module 2007) that the manager inspects after each step.
//
// The wrappers call the exports directly: the caller runs them inside the plug-in guard
// (platform/module/guard.h), because a faulting driver must be reported with the text of the operation
// that faulted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "control/base/error_record.h"
#include "control/driverhost/io_driver_exports.h"
#include "platform/module/module.h"

class ipstream;

namespace control {

class VariableDatabase;

// A driver's status code that reports a warning, not a fault (550-599 and 900-999).
inline bool IsDriverWarning(int32_t code) { return (code >= 550 && code <= 599) || (code >= 900 && code <= 999); }

class IoDriverBase {
 public:
  virtual ~IoDriverBase() = default;

 protected:
  uint32_t index_ = 0;             // slot 0-8
  std::u16string path_;            // the library file (the last name tried when none was found)
  uint32_t dataVersion_ = 0;       // version of the data section read by Load
  int32_t lastErrorCode_ = 0;      // the last ReadIO result
  char16_t lastErrorText_[256] = {};
};

class IoDriver : public IoDriverBase {
 public:
  static constexpr uint32_t kErrorTextSize = IO_DRIVER_ERROR_TEXT_SIZE;
  static constexpr uint32_t kLevelNameSize = IO_DRIVER_LEVEL_NAME_SIZE;
  static constexpr uint32_t kMaxLevels = IO_DRIVER_MAX_LEVELS;

  // Loads the library for `configuredName` from `driversFolder`: the part of the name after its last
  // folder separator, with its extension replaced by "CE", then by "_RODA4.RUDE", then by
  // "_VEZEV.RUDE". Clears DriverErrorRecord on success; sets it when no candidate loads or the name is not
  // a plain file name with an extension.
  IoDriver(uint32_t slot, std::u16string_view configuredName, const std::filesystem::path& driversFolder);
  // Frees the library.
  ~IoDriver() override;
  IoDriver(const IoDriver&) = delete;
  IoDriver& operator=(const IoDriver&) = delete;

  // Binds the exports, calls SetPlatform and SetDriverCallbacks, and registers the configuration from
  // the data section the stream stands on. 0, a warning code (550-599, 900-999) or ClearRegistry's
  // refusal; a failure sets DriverErrorRecord and returns 0.
  virtual int32_t Load(ipstream& stream, VariableDatabase& database);

  bool IsLoaded() const { return module_.loaded(); }
  // Calls the export once per load; later calls return 0. The flag is set even when it fails.
  int32_t Initialize();
  int32_t StartScan() { return startScan_(0); }
  int32_t StopScan() { return stopScan_(); }
  int32_t ReadIO() { return readIO_(); }
  int32_t WriteIO() { return writeIO_(); }
  int32_t GetErrorStr(int32_t code, char16_t* buffer, uint32_t capacity) {
    return getErrorStr_(code, buffer, capacity);
  }
  int32_t GetLevelName(char16_t* buffer, uint32_t capacity) { return getLevelName_(0, buffer, capacity); }
  // True once Load has bound every required export.
  bool IsBound() const { return getLevelName_ != nullptr; }

  // Keeps a ReadIO result: when it differs from the last one, the text becomes empty for 0, the driver's
  // text for the code, or the substitute text when the driver has none. Called inside a guard.
  void RecordReadResult(int32_t code, const char16_t* substitute);
  int32_t GetLastErrorCode() const { return lastErrorCode_; }
  const char16_t* GetLastErrorText() const { return lastErrorText_; }
  const std::u16string& GetPath() const { return path_; }
  uint32_t GetSlot() const { return index_; }
  uint32_t GetDataVersion() const { return dataVersion_; }

  // The record every failure of loading, binding and configuration is written to.
  static ErrorRecord& DriverErrorRecord();

 private:
  // Binds the exports and hands over platform and callbacks; false when a required export is missing.
  bool Bind();
  int32_t ReadConfiguration(ipstream& stream, VariableDatabase& database);
  void Fail(uint32_t line, const std::u16string& text);

  IoSetDriverCallbacksFn setDriverCallbacks_ = nullptr;
  IoEnumDriverLevelsFn enumDriverLevels_ = nullptr;
  IoGetLevelNameFn getLevelName_ = nullptr;
  IoGetErrorCodeFn getErrorCode_ = nullptr;
  IoGetErrorStrFn getErrorStr_ = nullptr;
  IoInitializeFn initialize_ = nullptr;
  IoStartScanFn startScan_ = nullptr;
  IoStopScanFn stopScan_ = nullptr;
  IoReadIOFn readIO_ = nullptr;
  IoWriteIOFn writeIO_ = nullptr;
  IoEnableIOFn enableIO_ = nullptr;
  IoDisableIOFn disableIO_ = nullptr;
  IoClearRegistryFn clearRegistry_ = nullptr;
  IoRegisterLevelFn registerLevel_ = nullptr;
  IoSetPlatformFn setPlatform_ = nullptr;
  uint32_t initialized_ = 0;
  platform::Module module_;
};

// The runtime callback table for drivers (the variable services and the copy-program builder) and for
// function-block libraries (the variable services; the last two entries null).
void FillDriverCallbacks(RuntimeCallbacks* table);
void FillFunctionBlockCallbacks(RuntimeCallbacks* table);
// FindUserVariable as the drivers receive it.
RtVariable* DriverFindUserVariable(uint32_t type, const char16_t* name, int32_t index);

}  // namespace control
