/*
 * Reads the project's driver list into process-wide state and runs the drivers that the project's
 * devices use. LoadDriverList has to come before CDriverManager::Start, which creates a driver for
 * listed ids that occur as a device's protocol, hands each its device and point records and then
 * initialises it. Later calls go from a device name to its record, from the record's protocol to
 * the driver, and on to that driver. The manager owns the driver objects but only points at the
 * caller's record arrays, which must therefore outlive its use of them.
 */
#include "hmi/io/driver_manager.h"

#include <algorithm>
#include <string>
#include <utility>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/text_compare.h"
#include "platform/fs/file.h"
#include "platform/text/format.h"

namespace hmi::io {

namespace manager_detail {

// The two vectors run in parallel: ids[i] repeats entries[i].driverId, so that GetDriverIds can
// hand out a plain array. The loaded flag is also set after a load that broke off midway.
struct DriverListState {
  std::vector<DriverListEntry> entries;
  std::vector<int32_t> ids;
  bool loaded = false;
};

DriverListState& List() {
  static DriverListState state;
  return state;
}

// An empty text means no override, and FindDriverFile then uses the program folder.
std::u16string& DriverFolderOverride() {
  static std::u16string folder;
  return folder;
}

// An id may be listed more than once. The name comes from its first entry, but the init string and
// setup path come from its last: with "First"/"init A" followed by "Second"/"init B" under one id,
// the result is "First" with "init B".
const DriverListEntry* FirstEntry(int32_t driverId) {
  for (const auto& e : List().entries) {
    if (e.driverId == driverId) return &e;
  }
  return nullptr;
}

const DriverListEntry* LastEntry(int32_t driverId) {
  const auto& entries = List().entries;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->driverId == driverId) return &*it;
  }
  return nullptr;
}

// Cuts the text to what fits and terminates it; a capacity of 8 keeps at most 7 characters. A null
// buffer or a capacity of 0 is left alone.
void CopyOut(const std::u16string& text, char16_t* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = u'\0';
}

// The name shown for a driver whose file is missing.
std::u16string DisplayName(std::u16string_view name) {
  return EqualNoCase(name, u"Ospry") ? std::u16string(u"Control") : std::u16string(name);
}

}  // namespace manager_detail

// ---------------------------------------------------------------------------------------------------
// The driver list

void FreeDriverList() {
  auto& list = manager_detail::List();
  list.entries.clear();
  list.ids.clear();
  list.loaded = false;
}

// Answers false in two different states. If the file cannot be opened, the list is empty and not
// loaded, and only `error` tells why. If the content is faulty, a message is posted, the entries
// before the fault stay usable and the list counts as loaded.
bool LoadDriverList(std::u16string_view path, std::u16string* error) {
  FreeDriverList();
  auto& list = manager_detail::List();
  const std::u16string file = path.empty() ? BuildProjectFilePath(u"Driver.txt") : std::u16string(path);
  CProjectFile in;
  if (!in.Open(file, kOpenRead | kOpenExisting, 3, kEncodingAnsi)) {
    if (error) *error = platform::formatText(u"%s: the driver list cannot be opened", file);
    return false;
  }
  const std::u16string shown = in.OpenedPath().empty() ? file : in.OpenedPath();
  // A negative entry number marks a fault in the header, before the first entry; otherwise entries
  // are counted from 0 in the text.
  auto fail = [&](int64_t entry, const char16_t* field, std::u16string_view value) {
    const std::u16string text = entry < 0 ? platform::formatText(u"%s: %s %s is not valid", shown, field, value)
                         : platform::formatText(u"%s: entry %d, field %s: %s", shown, entry, field, value);
    if (error) *error = text;
    PostDriverMessage(kTextDriverListFaulty, kTextDriverCaption, true, text);
    in.Close();
    list.loaded = true;  // the entries read before the fault are kept
    return false;
  };
  int32_t version = 0;
  int32_t count = 0;
  in.ReadInt(version);
  if (!in.IsGood()) return fail(-1, u"format version", u"(missing)");
  in.ReadInt(count);
  if (!in.IsGood()) return fail(-1, u"entry count", u"(missing)");
  if (count < 0) return fail(-1, u"entry count", platform::formatText(u"%d", count));
  // The count only bounds the loop and reserves no memory, so a huge count in a short file ends at
  // the first missing item.
  for (int32_t i = 0; i < count; ++i) {
    DriverListEntry entry;
    in.ReadString(entry.name);
    if (!in.IsGood()) return fail(i, u"name", u"missing or unreadable");
    in.ReadInt(entry.driverId);
    if (!in.IsGood()) return fail(i, u"driver id", u"missing or not a number");
    in.ReadString(entry.initString);
    if (!in.IsGood()) return fail(i, u"init string", u"missing or unreadable");
    in.ReadString(entry.setupPath);
    // The last item of the file may end at the end of the file.
    if ((in.State() & ~kStateEof) != 0 || (in.IsEof() && i + 1 < count)) {
      // With a count of 2, reaching the end of the file in entry 0 is a fault because 1 < 2, while
      // in entry 1 it is accepted. Any other error bit fails in both.
      return fail(i, u"setup path", u"missing or unreadable");
    }
    // Both vectors grow only after all four items were read, so a broken entry leaves no trace in
    // either.
    list.ids.push_back(entry.driverId);
    list.entries.push_back(std::move(entry));
  }
  in.Close();
  list.loaded = true;
  return true;
}

bool IsDriverListLoaded() { return manager_detail::List().loaded; }
int32_t GetDriverCount() { return static_cast<int32_t>(manager_detail::List().entries.size()); }
// The array holds GetDriverCount() ids and is valid only until the list is loaded again or freed.
const int32_t* GetDriverIds() { return manager_detail::List().ids.data(); }
const std::vector<DriverListEntry>& GetDriverList() { return manager_detail::List().entries; }

// An unknown id gives an empty text here, whereas the buffer versions for init string and setup
// path leave the buffer untouched and answer false.
void GetDriverName(int32_t driverId, char16_t* buffer, size_t capacity) {
  manager_detail::CopyOut(GetDriverName(driverId), buffer, capacity);
}

std::u16string GetDriverName(int32_t driverId) {
  const DriverListEntry* e = manager_detail::FirstEntry(driverId);
  return e ? e->name : std::u16string();
}

bool GetDriverInitString(int32_t driverId, char16_t* buffer, size_t capacity) {
  const DriverListEntry* e = manager_detail::LastEntry(driverId);
  if (e) manager_detail::CopyOut(e->initString, buffer, capacity);
  return e != nullptr;
}

bool GetDriverSetupPath(int32_t driverId, char16_t* buffer, size_t capacity) {
  const DriverListEntry* e = manager_detail::LastEntry(driverId);
  if (e) manager_detail::CopyOut(e->setupPath, buffer, capacity);
  return e != nullptr;
}

// True means that the id is listed, even if its init string is empty. With a null `out` this is a
// plain test for the id.
bool GetDriverInitString(int32_t driverId, std::u16string* out) {
  const DriverListEntry* e = manager_detail::LastEntry(driverId);
  if (e && out) *out = e->initString;
  return e != nullptr;
}

bool GetDriverSetupPath(int32_t driverId, std::u16string* out) {
  const DriverListEntry* e = manager_detail::LastEntry(driverId);
  if (e && out) *out = e->setupPath;
  return e != nullptr;
}

// ---------------------------------------------------------------------------------------------------
// The manager

CDriverManager::~CDriverManager() { DeleteAll(); }

CDriverManager& CDriverManager::Instance() {
  static CDriverManager manager;
  return manager;
}

void CDriverManager::SetDriverFolderForTests(std::u16string_view folder) {
  manager_detail::DriverFolderOverride() = folder;
}

// Id 303 searches for KDV00303*.* and takes the first match. Without a match the pattern itself is
// returned; it names no file, so CreateDriver's attribute check fails and the message shows what
// was searched for.
std::u16string CDriverManager::FindDriverFile(int32_t driverId) {
  const std::u16string& overrideFolder = manager_detail::DriverFolderOverride();
  const std::u16string folder =
      overrideFolder.empty() ? std::u16string(GetProgramFolder()) + u"Drivers\\" : overrideFolder;
  const std::u16string pattern =
      folder + platform::formatText(u"KDV%05u*.*", static_cast<uint32_t>(driverId));
  platform::FileFinder finder;
  platform::FindData found;
  if (finder.first(pattern, &found)) {
    finder.close();
    return folder + found.name;
  }
  return pattern;
}

// Answers 1 on every path, so the result says nothing about success; problems show only in the
// posted messages.
int32_t CDriverManager::Start(uintptr_t callerWindow, int32_t driverCount, int32_t deviceCount,
                              DriverDeviceRecord* devices, const int32_t* pointCounts,
                              DriverPointRecord* const* pointLists) {
  if (driverCount < 1 || deviceCount < 1 || pointCounts == nullptr) return 1;
  // If either array is null, the records of an earlier Start stay in use.
  if (devices != nullptr && pointLists != nullptr) {
    devices_ = devices;
    deviceCount_ = deviceCount;
    driverCount_ = driverCount;
    pointCounts_ = pointCounts;
    pointLists_ = pointLists;
  }
  callerWindow_ = callerWindow;
  // Set before the first message below, so that its box already has an owner window.
  SetDriverMessageOwner(callerWindow);
  if (GetDriverCount() == 0) {
    PostDriverMessage(kTextNoDrivers, kTextDriverCaption, true);
    return 1;
  }
  for (const DriverListEntry& entry : GetDriverList()) {
    if (entry.name.empty() || devices_ == nullptr) continue;
    // A driver is loaded only if at least one device names its id as protocol; listed but unused
    // drivers are passed over.
    const bool used = std::any_of(devices_, devices_ + deviceCount_,
                                  [&](const DriverDeviceRecord& d) { return d.protocol == entry.driverId; });
    if (used) CreateDriver(entry.driverId, entry.name);
  }
  if (drivers_.empty()) {
    PostDriverMessage(kTextNoDrivers, kTextDriverCaption, true);
    return 1;
  }
  // The records have to be handed out first, because Init passes them on to DriverBuildCache32.
  HandOutRecords();
  InitAll();
  return 1;
}

void CDriverManager::CreateDriver(int32_t driverId, std::u16string_view name) {
  std::unique_ptr<CDriver> driver;
  std::u16string path;
  // The integrated OPC driver has no file and comes only from its factory. Without a factory
  // `driver` stays null, and the not-found message below carries an empty path.
  if (driverId == kIntegratedOpcDriverId) {
    if (opcFactory_) driver = opcFactory_(driverId, name, callerWindow_);
  } else {
    path = FindDriverFile(driverId);
    if (platform::fileAttributes(path) != platform::kInvalidFileAttributes) {
      driver = factory_ ? factory_(driverId, name, path) : std::make_unique<CDriver>(driverId, name, path);
    }
  }
  if (!driver) {
    PostDriverMessage(kTextDriverNotFound, kTextDriverCaption, true, manager_detail::DisplayName(name), path);
    return;
  }
  if (!driver->IsEnabled()) return;  // the constructor has said why
  drivers_[driverId] = std::move(driver);
  hasDrivers_ = 1;
}

CDriver* CDriverManager::FindDriver(int32_t driverId) const {
  auto it = drivers_.find(driverId);
  return it == drivers_.end() ? nullptr : it->second.get();
}

// Compares names without regard to case and returns the first match, or -1. HandOutRecords sorts
// the array, so an index must not be kept across it.
int32_t CDriverManager::FindDeviceIndex(const char16_t* deviceName) const {
  if (deviceName == nullptr || devices_ == nullptr) return -1;
  for (int32_t i = 0; i < deviceCount_; ++i) {
    if (devices_[i].deviceName && EqualNoCase(devices_[i].deviceName, deviceName)) return i;
  }
  return -1;
}

void CDriverManager::HandOutRecords() {
  for (int32_t i = 0; i < deviceCount_; ++i) {
    if (FindDriver(devices_[i].protocol) == nullptr) {
      PostDriverMessage(kTextDeviceWithoutDriver, kTextDriverCaption, true,
                        devices_[i].deviceName ? devices_[i].deviceName : u"");
    }
  }
  // SetDevices takes one contiguous range, so the devices of a driver must lie next to each other.
  // This reorders the caller's own array, and devices with the same protocol may change places
  // among themselves.
  std::sort(devices_, devices_ + deviceCount_,
            [](const DriverDeviceRecord& a, const DriverDeviceRecord& b) { return a.protocol < b.protocol; });
  for (int32_t d = 0; d < driverCount_; ++d) {
    if (pointCounts_[d] == 0 || pointLists_[d] == nullptr) continue;
    // The device of the first point decides which driver gets the whole list, so a list must not
    // mix the points of several drivers.
    if (CDriver* driver = DriverOfDevice(pointLists_[d][0].deviceName)) driver->SetPoints(pointLists_[d], pointCounts_[d]);
  }
  // Walks the sorted array run by run: the protocols 303, 303, 410 give the ranges (0, 2) and (2,
  // 1). A run without a driver is skipped.
  for (int32_t i = 0; i < deviceCount_;) {
    int32_t end = i + 1;
    while (end < deviceCount_ && devices_[end].protocol == devices_[i].protocol) ++end;
    if (CDriver* driver = FindDriver(devices_[i].protocol)) driver->SetDevices(devices_ + i, end - i);
    i = end;
  }
}

CDriver* CDriverManager::DriverOfDevice(const char16_t* deviceName) const {
  const int32_t index = FindDeviceIndex(deviceName);
  return index < 0 ? nullptr : FindDriver(devices_[index].protocol);
}

void CDriverManager::InitAll() {
  // A driver whose Init fails stays in the map, disabled, which is why later code still checks
  // IsEnabled.
  for (auto& [id, driver] : drivers_) driver->Init(callerWindow_);
}

// Drivers that answer 1 are destroyed; the others stay in the map, so a further call can try them
// again. The result is 1 only if none is left.
int32_t CDriverManager::ShutdownAll() {
  int32_t all = 1;
  for (auto it = drivers_.begin(); it != drivers_.end();) {
    if (it->second->Shutdown() == 1) {
      // erase returns the next element, so the iterator advances by itself only in the other
      // branch.
      it = drivers_.erase(it);
    } else {
      all = 0;
      ++it;
    }
  }
  if (drivers_.empty()) hasDrivers_ = 0;
  return all;
}

// Drops the driver objects without calling their Shutdown; for an orderly end ShutdownAll has to
// run first.
void CDriverManager::DeleteAll() {
  drivers_.clear();
  hasDrivers_ = 0;
}

// A 0 can mean that there are no drivers or that the device is unknown, but it can also be the
// driver's own answer.
int32_t CDriverManager::SetScan(const char16_t* deviceName) {
  if (!hasDrivers_) return 0;
  CDriver* driver = DriverOfDevice(deviceName);
  return driver ? driver->SetScan(deviceName) : 0;
}

int32_t CDriverManager::ResetScan(const char16_t* deviceName) {
  if (!hasDrivers_) return 0;
  CDriver* driver = DriverOfDevice(deviceName);
  return driver ? driver->ResetScan(deviceName) : 0;
}

int32_t CDriverManager::ChangeDeviceParams(const char16_t* deviceName, const char16_t* parameters) {
  if (!hasDrivers_) return 0;
  CDriver* driver = DriverOfDevice(deviceName);
  return driver ? driver->ChangeDeviceParams(deviceName, parameters) : 0;
}

// Addressed by driver id, not by device. If no such driver exists, the three outputs are not
// written.
int32_t CDriverManager::GetLogSettings(int32_t driverId, int32_t* a, int32_t* b, int32_t* c) {
  CDriver* driver = hasDrivers_ ? FindDriver(driverId) : nullptr;
  return driver ? driver->GetLogSettings(a, b, c) : 0;
}

int32_t CDriverManager::SetLogSettings(int32_t driverId, int32_t a, int32_t b, int32_t c) {
  CDriver* driver = hasDrivers_ ? FindDriver(driverId) : nullptr;
  return driver ? driver->SetLogSettings(a, b, c) : 0;
}

// Adds to the totals that the caller passes in and does not clear them first.
void CDriverManager::GatherMetrics(DriverStatistics* statistics) {
  if (statistics == nullptr) return;
  for (auto& [id, driver] : drivers_) {
    if (!driver->IsEnabled()) continue;
    if (driver->HasReadMetrics()) statistics->reads += driver->GetReadMetrics();
    if (driver->HasWriteMetrics()) statistics->writes += driver->GetWriteMetrics();
  }
}

int32_t CDriverManager::SetPointActive(const char16_t* deviceName, const char16_t* secondName, int32_t pointId,
                                      int32_t active) {
  const int32_t index = FindDeviceIndex(deviceName);
  if (index < 0) return 0;
  const DriverDeviceRecord& record = devices_[index];
  CDriver* driver = FindDriver(record.protocol);
  if (!driver || !driver->IsEnabled() || driver->DriverId() != kIntegratedOpcDriverId) return 0;
  auto* integrated = dynamic_cast<IIntegratedDriver*>(driver);
  if (!integrated) return 0;
  // A conditionalScan of 1 makes the device name the key for the item state; any other value uses
  // the second name.
  const char16_t* name = record.conditionalScan == 1 ? deviceName : secondName;
  return integrated->SetOPCItemState(name, pointId, active != 0);
}

int32_t CDriverManager::StartIntegratedDriver() {
  CDriver* driver = FindDriver(kIntegratedOpcDriverId);
  if (!driver || !driver->IsEnabled()) return 0;
  // The map holds CDriver pointers, so the integrated interface has to be queried at run time; an
  // object without it gives 0.
  auto* integrated = dynamic_cast<IIntegratedDriver*>(driver);
  return integrated ? integrated->StartGroups() : 0;
}

}  // namespace hmi::io
