// The exports of the Ethernet I/O driver, as the control runtime binds them by name.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "control/driverhost/io_driver_exports.h"
#include "iodrivers/common/message_table.h"
#include "iodrivers/wqpedit/config_tree.h"
#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "platform/module/detach.h"
#include "platform/module/exports.h"

namespace {

using namespace wqp;

// The driver object goes with the library: the host unloads without calling an export, and the object's
// copy programs and (with the EGD handler) its worker must be gone before the code is unmapped.
void DeleteAtDetach(void*) { DeleteDriverObject(); }
// The initialiser runs while the library is being loaded, so the hook is in place before the host
// calls an export. The comma expression only gives the constant a value.
const bool g_detachRegistered = (platform::atLibraryDetach(&DeleteAtDetach, nullptr), true);

struct Level {
  uint32_t size, number, flag6, flag7;
};
// Indexed by the level number the host passes, so the order must stay driver, node, slot,
// terminal.
constexpr Level kLevels[kLevelCount] = {
    {kDriverRecordSize, 0, 1, 1}, {kNodeRecordSize, 1500, 0, 1}, {kSlotRecordSize, 1501, 0, 0},
    {kTerminalRecordSize, 1502, 0, 0}};

// The scan exports go through here. The result is null while nothing is registered and also while
// the object is still the plain configuration that Initialize has not yet replaced; the caller
// then raises kNotInitialised.
PumpedDriver* Pumped() {
  RuntimeDriver* object = DriverObject();
  return object != nullptr ? object->AsPumped() : nullptr;
}

}  // namespace

// Returns 0 for the accepted platform ids and 1 for others; the id is not kept.
QZ_EXPORT_C int32_t SetPlatform(uint32_t platformId) {
  return platformId == 5 || platformId == 6 || platformId == 10 || platformId == 11 ? 0 : 1;
}

// Overwrites each kept callback before it checks anything, so a null table also clears the
// pointers of an earlier call. Only the variable search, the table and the two copy builder
// functions are required for a result of 0. The value functions may be missing, which is why their
// users test them before a call.
QZ_EXPORT_C int32_t SetDriverCallbacks(RtFindVariableFn findUserVariable, RuntimeCallbacks* table, void*, void*,
                                       void*) {
  KeptCallbacks& cb = Callbacks();
  cb.findUserVariable = findUserVariable;
  cb.findVariable = table != nullptr ? table->FindVariable : nullptr;
  cb.describeVariable = table != nullptr ? table->DescribeVariable : nullptr;
  cb.writeValue = table != nullptr ? table->WriteValue : nullptr;
  cb.readValue = table != nullptr ? table->ReadValue : nullptr;
  cb.readElement = table != nullptr ? table->ReadElement : nullptr;
  cb.writeElement = table != nullptr ? table->WriteElement : nullptr;
  cb.createCopyBuilder = table != nullptr ? table->CreateCopyBuilder : nullptr;
  cb.deleteCopyBuilder = table != nullptr ? table->DeleteCopyBuilder : nullptr;
  if (findUserVariable == nullptr || table == nullptr || cb.createCopyBuilder == nullptr ||
      cb.deleteCopyBuilder == nullptr) {
    return -1;
  }
  return 0;
}

// For a level out of range the info words 4 to 7 are still filled in, although the result is -1. A
// valid level puts its number into both word 2 and word 3; word 0 is left as the caller passed it.
QZ_EXPORT_C int32_t EnumDriverLevels(uint32_t level, DriverLevelInfo* info) {
  if (info == nullptr) return -1;
  if (level >= kLevelCount) {
    info->words[4] = info->words[5] = 0;
    info->words[6] = info->words[7] = 1;
    return -1;
  }
  const Level& l = kLevels[level];
  info->words[1] = l.size;
  info->words[2] = info->words[3] = l.number;
  info->words[4] = info->words[5] = 0;
  info->words[6] = l.flag6;
  info->words[7] = l.flag7;
  return 0;
}

// Only levels 0 to 2 have a name in the message table. The terminal level 3, an unknown level or a
// missing message gives an empty text, and the result is 0 in each case.
QZ_EXPORT_C int32_t GetLevelName(uint32_t level, char16_t* buffer, uint32_t capacity) {
  const char16_t* name = level <= 2 ? Messages().TextOf(kLevelNameBase + static_cast<int32_t>(level)) : nullptr;
  // Always a terminated text within the capacity: nothing at all when there is no room.
  iodrv::CopyTerminated(name != nullptr ? name : u"", buffer, capacity);
  return 0;
}

QZ_EXPORT_C int32_t RegisterLevel(uint32_t level, unsigned char** records, uint32_t typeCode, uint32_t ioUsage,
                                  RtVariable* variable) {
  return wqp::RegisterRecord(level, records, typeCode, ioUsage, variable);
}

// Works before and after Initialize, because the configuration and the built driver occupy the
// same DriverObject slot.
QZ_EXPORT_C int32_t ClearRegistry() {
  DeleteDriverObject();
  return 0;
}

// Turns the registered configuration into the running driver, so the records must be registered
// before this call. A further call finds the built driver and returns 0 without initialising it
// again.
QZ_EXPORT_C int32_t Initialize() {
  RuntimeDriver* configuration = DriverObject();
  if (configuration == nullptr || configuration->AsPumped() != nullptr) {
    // Nothing registered (the runtime always registers a driver record first), or built already.
    return configuration == nullptr ? RaiseInternal(kModuleEntryPoints, __LINE__) : 0;
  }
  // Built from the configuration, which therefore has to live until the constructor is done. If
  // the allocation fails, the configuration stays registered.
  PumpedDriver* pumped = new (std::nothrow) PumpedDriver(*configuration);
  if (pumped == nullptr) return Messages().Raise(kOutOfMemory);
  delete configuration;
  // The slot must hold the new object before its Initialize runs; until then it still points to
  // the deleted configuration.
  DriverObject() = pumped;
  return pumped->Initialize();
}

// The argument of the host is ignored.
QZ_EXPORT_C int32_t StartScan(uint32_t) {
  PumpedDriver* driver = Pumped();
  return driver != nullptr ? driver->StartScan() : Messages().Raise(kNotInitialised);
}

QZ_EXPORT_C int32_t StopScan() {
  PumpedDriver* driver = Pumped();
  return driver != nullptr ? driver->StopScan() : Messages().Raise(kNotInitialised);
}

QZ_EXPORT_C int32_t ReadIO() {
  PumpedDriver* driver = Pumped();
  return driver != nullptr ? driver->ReadIO() : Messages().Raise(kNotInitialised);
}

QZ_EXPORT_C int32_t WriteIO() {
  PumpedDriver* driver = Pumped();
  return driver != nullptr ? driver->WriteIO() : Messages().Raise(kNotInitialised);
}

// Enabling and disabling have no effect in this driver; both report success.
QZ_EXPORT_C int32_t EnableIO() { return 0; }
QZ_EXPORT_C int32_t DisableIO() { return 0; }

QZ_EXPORT_C int32_t GetErrorCode() { return Messages().LastCode(); }

QZ_EXPORT_C int32_t GetErrorStr(int32_t code, char16_t* buffer, uint32_t capacity) {
  return Messages().GetErrorStr(code, buffer, capacity);
}

// The host calls every export through the types of io_driver_exports.h.
static_assert(std::is_same_v<decltype(&SetPlatform), IoSetPlatformFn>);
// Binding by name carries no parameter types, so a changed signature would still load and fail
// only in the call. These checks turn that into a build error.
static_assert(std::is_same_v<decltype(&SetDriverCallbacks), IoSetDriverCallbacksFn>);
static_assert(std::is_same_v<decltype(&EnumDriverLevels), IoEnumDriverLevelsFn>);
static_assert(std::is_same_v<decltype(&GetLevelName), IoGetLevelNameFn>);
static_assert(std::is_same_v<decltype(&RegisterLevel), IoRegisterLevelFn>);
static_assert(std::is_same_v<decltype(&ClearRegistry), IoClearRegistryFn>);
static_assert(std::is_same_v<decltype(&Initialize), IoInitializeFn>);
static_assert(std::is_same_v<decltype(&StartScan), IoStartScanFn>);
static_assert(std::is_same_v<decltype(&StopScan), IoStopScanFn>);
static_assert(std::is_same_v<decltype(&ReadIO), IoReadIOFn>);
static_assert(std::is_same_v<decltype(&WriteIO), IoWriteIOFn>);
static_assert(std::is_same_v<decltype(&EnableIO), IoEnableIOFn>);
static_assert(std::is_same_v<decltype(&DisableIO), IoDisableIOFn>);
static_assert(std::is_same_v<decltype(&GetErrorCode), IoGetErrorCodeFn>);
static_assert(std::is_same_v<decltype(&GetErrorStr), IoGetErrorStrFn>);
