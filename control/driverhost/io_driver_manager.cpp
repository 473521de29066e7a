// The I/O driver manager: loading the drivers from the run file, the scan calls and the I/O status
// variables.
#include "control/driverhost/io_driver_manager.h"

#include <algorithm>
#include <string>
#include <utility>

#include "control/base/event_log.h"
#include "control/driverhost/io_driver.h"
#include "control/runfile/versioned_ipstream.h"
#include "control/variables/string_variable.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable.h"
#include "control/variables/variable_database.h"
#include "ipc/wire/ut_string.h"
#include "platform/module/guard.h"
#include "platform/panel/panel_root.h"
#include "platform/text/format.h"

namespace control {
namespace {

// A driver call under the guard. A fault abandons the call's frames, those of a service that took the value
// lock inside it too: the thread goes back to the holds of the lock it had before the call, so that the
// lock is not left taken for good.
template <class F>
platform::GuardResult GuardedDriverCall(F&& call) {
  // The depth has to be taken before the call: after a fault it would already include the holds of
  // the abandoned frames.
  const uint32_t depth = value_lock::Depth();
  platform::GuardResult result = platform::guarded(std::forward<F>(call));
  if (!result.ok) value_lock::ReturnTo(depth);
  return result;
}

// Tokens of the driver registry.
constexpr uint16_t kEntry = 0xFF42;
constexpr uint16_t kEntryEnd = 0xFF43;
constexpr uint16_t kRegistryEnd = 0xFF41;

// Texts of the runtime's string table for faults inside a driver.
constexpr uint32_t kTextFaultRegistration = 181;
constexpr uint32_t kTextFaultInitialize = 182;
constexpr uint32_t kTextFaultStart = 183;
constexpr uint32_t kTextFaultStop = 184;
constexpr uint32_t kTextFaultRead = 185;
constexpr uint32_t kTextFaultWrite = 186;
constexpr uint32_t kTextFaultErrorText = 187;

const char16_t kSubstituteText[] =
    u"(Runtime error strings not supported by driver. See the driver help for an error description of the "
    u"above status code.)";


}  // namespace

const char16_t* IoDriverManager::SubstituteText() { return kSubstituteText; }

IoDriverManager::IoDriverManager(const DriverHostContext& context)
    : database_(context.database), eventLog_(context.eventLog), driversFolder_(context.driversFolder) {
  // The fallback is applied only here. SetDriversFolder stores whatever it is given, so an empty
  // path set later is handed to the drivers as it is.
  if (driversFolder_.empty()) driversFolder_ = platform::executableFolder() / "drivers";
}

// Inside a destructor the virtual call resolves to this class's UnloadDrivers; an override in a
// derived class does not run.
IoDriverManager::~IoDriverManager() { UnloadDrivers(); }

IoDriver* IoDriverManager::GetDriver(int32_t slot) const {
  return slot >= 0 && slot < kSlotCount ? drivers_[slot] : nullptr;
}

int32_t IoDriverManager::GetLastStatus(int32_t slot) const {
  // Entries are indexed by driver number, so slot 0 reads entry 1 and slot 8 reads entry 9, the
  // last one. A slot out of range reads as 0, the same as no error.
  return slot >= 0 && slot < kSlotCount ? lastStatus_[slot + 1] : 0;
}

// Only the remembered codes are cleared, not the status variables. A write that goes on failing
// with code 7 then differs from the remembered 0, so the next WriteOutputs fetches its text
// afresh.
void IoDriverManager::ClearLastStatus() { std::fill(std::begin(lastStatus_), std::end(lastStatus_), 0); }

void IoDriverManager::SetDriversFolder(const std::filesystem::path& folder) { driversFolder_ = folder; }

EventLog& IoDriverManager::Log() const { return eventLog_ != nullptr ? *eventLog_ : ProcessEventLog(); }

// ---- Status variables ------------------------------------------------------------------------------------

Variable* IoDriverManager::StatusTextVariable(int32_t number) const {
  // #IOStatusText[0] .. [9] are the rows 39 .. 30 of the system-variable table.
  if (database_ == nullptr || number < 0 || number > 9) return nullptr;
  // The rows run downwards, hence the subtraction: number 3 is row 39 - 3 = 36.
  Variable* const* slot = database_->SystemSlotAddress(SystemRow::kIOStatusText0 - number);
  Variable* variable = slot != nullptr ? *slot : nullptr;
  // A variable of another type counts as absent. SetStatusText relies on this for its cast to
  // StringVariable.
  return variable != nullptr && variable->GetType() == VarType::kString ? variable : nullptr;
}

void IoDriverManager::SetIoFault(bool fault) {
  if (database_ == nullptr) return;
  if (Variable* v = database_->GetSystemVariableSlot(SystemRow::kIOFault)) SetBoolValue(v, fault ? 1 : 0);
}

void IoDriverManager::SetIoStatus(int32_t number, int32_t code) {
  if (database_ == nullptr) return;
  Variable* status = database_->GetSystemVariableSlot(SystemRow::kIOStatus);
  Variable* element = status != nullptr && status->IsArray() ? status->GetElement(static_cast<uint32_t>(number))
                                                             : nullptr;
  // The type test is what makes the cast below valid. A missing element or one of another type is
  // skipped silently, so callers need no check of their own.
  if (element != nullptr && element->GetType() == VarType::kDInt) {
    SetDIntValue(static_cast<DIntVariable*>(element), code);
  }
}

int32_t IoDriverManager::GetIoStatus(int32_t number) const {
  if (database_ == nullptr) return 0;
  Variable* status = database_->GetSystemVariableSlot(SystemRow::kIOStatus);
  Variable* element = status != nullptr && status->IsArray() ? status->GetElement(static_cast<uint32_t>(number))
                                                             : nullptr;
  // A missing element, or one that is not a DInt, reads as 0, which WriteOutputs takes as no fault
  // for that slot.
  return element != nullptr && element->GetType() == VarType::kDInt ? GetDIntValue(element) : 0;
}

void IoDriverManager::SetStatusText(int32_t number, const char16_t* text) {
  Variable* variable = StatusTextVariable(number);
  if (variable == nullptr) return;
  auto* string = static_cast<StringVariable*>(variable);
  // An empty text over an empty text changes nothing: the sound scan path stays free of stores.
  if (text[0] == 0 && string->Length() == 0) return;
  const size_t length = std::char_traits<char16_t>::length(text);
  // The lock is taken only once there is something to store, and covers just the assignment.
  VariableLockGuard lock;
  string->Assign(static_cast<uint32_t>(length), text, 0);
}

// Both ends are included: LoadDrivers passes 0 to 9 and so clears element 0 too, which belongs to
// no driver.
void IoDriverManager::ClearStatusVariables(int32_t from, int32_t to) {
  for (int32_t k = from; k <= to; ++k) {
    SetIoStatus(k, 0);
    lastStatus_[k] = 0;
    SetStatusText(k, u"");
  }
}

// ---- Failure reports ---------------------------------------------------------------------------------------

int32_t IoDriverManager::ReportDriverFailure(int32_t slot, int32_t code) {
  IoDriver* driver = GetDriver(slot);
  if (driver == nullptr) return 0;
  char16_t name[IoDriver::kLevelNameSize] = {};
  char16_t text[IoDriver::kErrorTextSize] = {};
  const platform::GuardResult guard = GuardedDriverCall([&] {
    // A driver that is not bound is not asked for anything; the event is still logged, with an
    // empty name and text.
    if (driver->IsBound()) {
      driver->GetLevelName(name, IoDriver::kLevelNameSize);
      // A non-zero answer means that the driver has no text for the code. The text is then left
      // empty here, whereas the scan, start and stop paths show kSubstituteText.
      if (driver->GetErrorStr(code, text, IoDriver::kErrorTextSize) != 0) text[0] = 0;
    }
  });
  if (!guard.ok) {
    Log().ReportDriverError(kModuleDriverConfig, __LINE__, driver->GetPath(), kTextFaultErrorText, guard.code);
    return -1;
  }
  // The driver fills these buffers and may use them to the last character, so both are terminated
  // here before anything reads them as strings.
  name[IoDriver::kLevelNameSize - 1] = 0;
  text[IoDriver::kErrorTextSize - 1] = 0;
  const char16_t* strings[] = {name, text};
  Log().ReportEvent(IsDriverWarning(code) ? EventLog::kTypeWarning : EventLog::kTypeError, EventLog::kCategoryIoDriver,
                    EventLog::kEventDriverInit, nullptr, 2, 0, strings, nullptr);
  if (StatusTextVariable(slot + 1) != nullptr) {
    SetStatusText(slot + 1, text);
    // Remembering the code spares a second fetch: when Initialize and then StartScan both fail
    // with code 5, UpdateStatusText finds 5 here and keeps the text.
    lastStatus_[slot + 1] = code;
  }
  return 0;
}

// ---- Loading -----------------------------------------------------------------------------------------------

void IoDriverManager::SetLoadError(uint32_t line, const char16_t* text) {
  errorRecord_.SetText(text, kModuleDriverConfig, line);
}

// On entry the first kEntry token has already been consumed by LoadDrivers. Each pass reads
// number, name, reserved word and kEntryEnd, then one more token: kEntry starts another pass,
// kRegistryEnd ends the registry. On false, drivers created by earlier passes stay in their slots
// until UnloadDrivers frees them.
bool IoDriverManager::ReadRegistry(VersionedIpstream& reader) {
  bool used[kSlotCount] = {};
  for (;;) {
    const uint16_t number = reader.ReadU16();
    UTString name;
    reader.ReadUTString(name);
    reader.ReadU16();  // reserved
    // One test after the three reads covers them all; nothing read is used before it.
    if (!reader.good()) {
      SetLoadError(__LINE__, u"OLL File format error. The driver registry ends inside an entry.");
      return false;
    }
    // Nine slots: a number outside 1-9, or one that was already configured, cannot be placed.
    if (number < 1 || number > kSlotCount) {
      SetLoadError(__LINE__, platform::formatText(u"OLL File format error. Driver number %u is outside 1-9.",
                                                  static_cast<uint32_t>(number))
                                 .c_str());
      return false;
    }
    const int32_t slot = number - 1;
    // Checked before the driver is created, since a second one would overwrite the pointer to the
    // first and nobody could free that any more.
    if (used[slot]) {
      SetLoadError(__LINE__, platform::formatText(u"OLL File format error. Driver number %u is configured twice.",
                                                  static_cast<uint32_t>(number))
                                 .c_str());
      return false;
    }
    used[slot] = true;

    // Loading runs the library's initialisers under the loader's lock, which a jump out of a fault would
    // leave held; it is not guarded (platform/module/module.h).
    IoDriver* driver = new IoDriver(static_cast<uint32_t>(slot), name.View(), driversFolder_);
    // The slot is overwritten without freeing what it held, so UnloadDrivers has to run before
    // another load.
    drivers_[slot] = driver;
    // The constructor reports failure through this shared record, not by a result. The driver is
    // then taken out of its slot again, so that later loops and UnloadDrivers do not meet a
    // deleted object.
    if (IoDriver::DriverErrorRecord().IsSet()) {
      delete driver;
      drivers_[slot] = nullptr;
      errorRecord_ = IoDriver::DriverErrorRecord();
      return false;
    }
    if (reader.ReadU16() != kEntryEnd) {
      SetLoadError(__LINE__, u"OLL File format error.");
      return false;
    }
    const uint16_t next = reader.ReadU16();
    if (next == kRegistryEnd) return true;
    if (next != kEntry) {
      SetLoadError(__LINE__, u"OLL File format error.");
      return false;
    }
  }
}

// Works in two passes: ReadRegistry creates the drivers, then each occupied slot loads its own
// data section. The result is 0 on every path, so a caller has to look at the error record.
int32_t IoDriverManager::LoadDrivers(VersionedIpstream& reader) {
  errorRecord_.Clear();
  SetIoFault(false);
  ClearStatusVariables(0, kStatusCount - 1);
  repeatCount_ = 0;

  // A registry section that cannot be reached is not an error: the load ends with the error record
  // clear and no driver created.
  if (reader.SeekSection(kSectionDriverRegistry) != 0 || reader.Status() != 0) return 0;
  reader.ReadU16();  // marker
  const uint16_t version = reader.ReadU16();
  // The count is not used; the tokens decide where the registry ends.
  reader.ReadU16();  // count
  if (version != 2 && version != 3) {
    SetLoadError(__LINE__, u"Invalid File Version (Driver Registry)");
    return 0;
  }
  // Any other token here means a registry without entries, which ends the load without an error.
  if (reader.ReadU16() != kEntry) return 0;
  if (!ReadRegistry(reader)) return 0;

  driverCount_ = 0;
  uint32_t section = kSectionDriverDataFirst;
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    SetIoStatus(slot + 1, 0);
    lastStatus_[slot + 1] = 0;
    SetStatusText(slot + 1, u"");
    IoDriver* driver = drivers_[slot];
    if (driver == nullptr) continue;
    // The section number advances only for occupied slots. With drivers 2 and 5 configured, slot 1
    // reads section 101 and slot 4 reads section 102.
    if (reader.SeekSection(section++) != 0) {
      SetLoadError(__LINE__, u"Driver Config Missing.");
      return 0;
    }
    int32_t result = 0;
    // The database is dereferenced here, so it must be set for a load with drivers; the status
    // helpers alone accept null.
    const platform::GuardResult guard = GuardedDriverCall([&] { result = driver->Load(reader, *database_); });
    if (!guard.ok) {
      Log().ReportDriverError(kModuleDriverConfig, __LINE__, driver->GetPath(), kTextFaultRegistration, guard.code);
      SetLoadError(__LINE__, u"Driver Software Error.");
      return 0;
    }
    if (IoDriver::DriverErrorRecord().IsSet()) {
      errorRecord_ = IoDriver::DriverErrorRecord();
      return 0;
    }
    // A non-zero result is the driver's own status and does not fail the load: it is published and
    // the next slot follows. Only a set error record or a fault ends the load.
    if (result != 0) {
      SetIoFault(true);
      SetIoStatus(slot + 1, result);
      if (ReportDriverFailure(slot, result) == -1) {
        SetLoadError(__LINE__, u"Driver Software Error.");
        return 0;
      }
    }
    // This is an upper bound for loops, not a number of drivers: with slots 1 and 4 occupied it
    // ends as 5, so loops up to it still have to skip empty slots.
    driverCount_ = slot + 1;
  }
  return 0;
}

int32_t IoDriverManager::UnloadDrivers() {
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    IoDriver* driver = drivers_[slot];
    if (driver == nullptr) continue;
    // The slot is emptied before the delete, so it never points to a driver that is being
    // destroyed.
    drivers_[slot] = nullptr;
    // Freeing runs the library's finalisers under the loader's lock: not guarded (see ReadRegistry).
    delete driver;
  }
  driverCount_ = 0;
  return 0;
}

// ---- Start, stop and scan ------------------------------------------------------------------------------------

int32_t IoDriverManager::InitializePresent() {
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    IoDriver* driver = drivers_[slot];
    if (driver == nullptr || !driver->IsBound()) continue;
    int32_t result = 0;
    const platform::GuardResult guard = GuardedDriverCall([&] { result = driver->Initialize(); });
    if (!guard.ok) {
      Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultInitialize, guard.code);
      return -1;
    }
    if (result != 0) {
      // A fault while fetching the texts returns before #IOFault and #IOStatus are written for
      // this slot.
      if (ReportDriverFailure(slot, result) == -1) return -1;
      SetIoFault(true);
      SetIoStatus(slot + 1, result);
    }
  }
  return 0;
}

int32_t IoDriverManager::InitializeDrivers(uint32_t enable) {
  // Stored for 0 as well: from then on start, stop, read and write return 0 at once. Running
  // drivers therefore have to be stopped before the I/O is disabled.
  ioEnabled_ = enable;
  if (enable == 0) return 0;
  return InitializePresent();
}

int32_t IoDriverManager::StartDrivers() {
  if (ioEnabled_ == 0) return 0;
  // All drivers are initialised before the first one starts scanning.
  if (InitializePresent() != 0) return -1;
  for (int32_t slot = 0; slot < kSlotCount; ++slot) {
    IoDriver* driver = drivers_[slot];
    if (driver == nullptr || !driver->IsBound()) continue;
    int32_t result = 0;
    const platform::GuardResult guard = GuardedDriverCall([&] { result = driver->StartScan(); });
    if (!guard.ok) {
      Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultStart, guard.code);
      return -1;
    }
    if (result != 0) {
      // The flag is only ever raised here, never cleared, so a fault published by
      // InitializePresent survives a good start.
      SetIoFault(true);
      SetIoStatus(slot + 1, result);
      if (UpdateStatusText(slot, result) != 0) return -1;
    }
  }
  return 0;
}

int32_t IoDriverManager::StopDrivers() {
  if (ioEnabled_ == 0) return 0;
  // Collected over all slots and stored once at the end, so a good stop clears an older #IOFault.
  // A return of -1 on the way leaves the flag as it was.
  bool fault = false;
  for (int32_t slot = 0; slot < driverCount_; ++slot) {
    IoDriver* driver = drivers_[slot];
    if (driver == nullptr || !driver->IsBound()) continue;
    int32_t result = 0;
    const platform::GuardResult guard = GuardedDriverCall([&] { result = driver->StopScan(); });
    if (!guard.ok) {
      Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultStop, guard.code);
      return -1;
    }
    SetIoStatus(slot + 1, result);
    if (UpdateStatusText(slot, result) != 0) return -1;
    if (result != 0) fault = true;
  }
  SetIoFault(fault);
  return 0;
}

// No status variable is written here. The code and text stay with the driver until
// UpdateScanStatus publishes them after the write.
int32_t IoDriverManager::ReadInputs() {
  if (ioEnabled_ == 0) return 0;
  for (int32_t slot = 0; slot < driverCount_; ++slot) {
    IoDriver* driver = drivers_[slot];
    if (driver == nullptr || !driver->IsBound()) continue;
    int32_t result = 0;
    const platform::GuardResult read = GuardedDriverCall([&] { result = driver->ReadIO(); });
    if (!read.ok) {
      Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultRead, read.code);
      return -1;
    }
    // An unchanged result keeps its text: the driver is asked for one only when the code changes.
    if (result == driver->GetLastErrorCode()) continue;
    // Recording runs under its own guard because it may ask the driver for the text of the new
    // code.
    const platform::GuardResult text =
        GuardedDriverCall([&] { driver->RecordReadResult(result, kSubstituteText); });
    if (!text.ok) {
      Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultErrorText, text.code);
      return -1;
    }
  }
  return 0;
}

int32_t IoDriverManager::WriteOutputs() {
  if (ioEnabled_ == 0) return 0;
  bool fault = false;
  for (int32_t slot = 0; slot < driverCount_; ++slot) {
    IoDriver* driver = drivers_[slot];
    if (driver == nullptr || !driver->IsBound()) continue;
    int32_t result = 0;
    const platform::GuardResult guard = GuardedDriverCall([&] { result = driver->WriteIO(); });
    if (!guard.ok) {
      Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultWrite, guard.code);
      return -1;
    }
    if (UpdateScanStatus(slot, result) != 0) return -1;
    // The published status is tested, not the write result, because it also carries read errors:
    // if WriteIO returns 0 but the last read gave 7, #IOStatus holds 7 and #IOFault is raised.
    if (GetIoStatus(slot + 1) != 0) fault = true;
  }
  SetIoFault(fault);
  return 0;
}

// Chooses the one code a slot shows: a failed write outranks a failed read, and 0 needs both to be
// good.
int32_t IoDriverManager::UpdateScanStatus(int32_t slot, int32_t writeResult) {
  IoDriver* driver = drivers_[slot];
  const int32_t number = slot + 1;
  if (writeResult == 0) {
    const int32_t read = driver->GetLastErrorCode();
    if (read == 0) {
      SetStatusText(number, u"");
      lastStatus_[number] = 0;
    } else {
      // The text was already fetched when ReadInputs recorded the code, so this branch needs no
      // guarded driver call.
      SetStatusText(number, driver->GetLastErrorText());
      lastStatus_[number] = read;
    }
  } else {
    bool refresh = writeResult != lastStatus_[number];
    // The comparison comes before the increment. After a refresh, 21 unchanged failures compare 0
    // to 20 and keep the text; the 22nd compares 21 > 20 and fetches it again. One counter serves
    // all slots, so two failing drivers advance it together.
    if (!refresh) refresh = repeatCount_++ > kTextRefreshPasses;
    if (refresh) {
      repeatCount_ = 0;
      int32_t answer = 0;
      const platform::GuardResult guard = GuardedDriverCall(
          [&] { answer = driver->GetErrorStr(writeResult, text_, IoDriver::kErrorTextSize); });
      if (!guard.ok) {
        Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultErrorText, guard.code);
        return -1;
      }
      // Terminates a text that fills the buffer. The member holds 256 characters, so
      // kErrorTextSize must not exceed that.
      text_[IoDriver::kErrorTextSize - 1] = 0;
      SetStatusText(number, answer != 0 ? kSubstituteText : text_);
    }
    lastStatus_[number] = writeResult;
  }
  // Publishes for all branches from the remembered code, so #IOStatus and lastStatus_ agree. The
  // fault return above skips this and leaves both at their former values.
  SetIoStatus(number, lastStatus_[number]);
  return 0;
}

// Handles only the text and the remembered code; the callers write #IOStatus themselves.
int32_t IoDriverManager::UpdateStatusText(int32_t slot, int32_t code) {
  const int32_t number = slot + 1;
  // With no text variable, or with an unchanged code, the driver is not asked at all.
  if (StatusTextVariable(number) == nullptr || lastStatus_[number] == code) return 0;
  if (code == 0) {
    SetStatusText(number, u"");
  } else {
    IoDriver* driver = drivers_[slot];
    int32_t answer = 0;
    const platform::GuardResult guard =
        GuardedDriverCall([&] { answer = driver->GetErrorStr(code, text_, IoDriver::kErrorTextSize); });
    if (!guard.ok) {
      Log().ReportDriverError(kModuleDriverHost, __LINE__, driver->GetPath(), kTextFaultErrorText, guard.code);
      return -1;
    }
    text_[IoDriver::kErrorTextSize - 1] = 0;
    SetStatusText(number, answer != 0 ? kSubstituteText : text_);
  }
  // Reached only once the text is in place. After a fault the old code remains, so the next call
  // with this code tries again.
  lastStatus_[number] = code;
  return 0;
}

}  // namespace control
