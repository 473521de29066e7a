/*
 * Connects the main window's tags with the device drivers, in both directions. The device file is
 * loaded first, then the driver tables and point lists are built from it and from the device tags,
 * then the trigger list, and only then is I/O started, because the driver manager is handed raw
 * pointers into those tables. Values come in through the scan cycle or through driver messages,
 * and both reach the tags by way of a small scan target. Writes go out through one routing
 * function, either at once or from a ring that the scan cycle empties. The message handlers at the
 * end pass their work to the device host; without one, incoming values are still stored, while
 * device commands do nothing.
 */
#include "hmi/app/main_frame_devices.h"

#include <cstring>
#include <unordered_map>

#include "hmi/app/main_frame.h"
#include "hmi/system_tags/profiler.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/string_table.h"
#include "hmi/base/system_helpers.h"
#include "hmi/base/text_compare.h"
#include "hmi/io/driver_manager.h"
#include "hmi/opc/opc_driver.h"
#include "hmi/opc/opc_host.h"
#include "hmi/opc/opc_server_plan.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/dialog.h"
#include "platform/text/format.h"
#include "platform/time/clock.h"
#include "platform/time/ticks.h"

namespace hmi {

namespace frame_devices_detail {

CTagDatabase* Database(CMainFrame& frame) { return frame.m_tags.tagDatabase.get(); }

int32_t TagCountOf(CMainFrame& frame) {
  CTagDatabase* db = Database(frame);
  return db ? db->GetCount() : 0;
}

// The tag database as the scan path sees it; without tables (another device host) no tag has a device.
class TagScanTarget : public io::IScanTarget {
 public:
  // The database pointer is fetched once, here. The targets are made afresh for each operation and
  // not kept, so each one sees the frame's current database.
  TagScanTarget(CMainFrame& frame, const io::CDeviceTables* tables) : frame_(frame), tables_(tables) {
    db_ = Database(frame);
  }
  CTag* Tag(int32_t i) const { return db_ ? db_->GetTag(i) : nullptr; }
  // The guard for the rest of the interface: except for PartnerActive, the methods below use
  // Tag(i) without a null check, so a caller must have had true from here for the same index.
  bool HasTag(int32_t i) const override { return Tag(i) != nullptr; }
  bool PartnerActive(int32_t i) const override {
    const io::CDevice* d = tables_ ? tables_->DeviceOfTag(i) : nullptr;
    return d != nullptr && d->partnerActive != 0;
  }
  int32_t DataType(int32_t i) const override { return Tag(i)->GetDataType(); }
  int32_t Status(int32_t i) const override { return Tag(i)->GetStatus(); }
  void SetStatus(int32_t i, int32_t status) override { Tag(i)->SetStatus(status); }
  bool KeepsWrittenValue(int32_t i) const override { return Tag(i)->KeepsWrittenValue(); }
  void StoreValue(int32_t i, int32_t, const io::ScanValue& value, int32_t status) override {
    TagWriteValue v{};
    // Copies the raw bytes from one value type to the other, so both must keep the same layout,
    // and ScanValue must not become smaller than TagWriteValue.
    std::memcpy(&v, &value, sizeof v);
    frame_.StoreTagValue(*Tag(i), 0, v, 0, status);
  }
  void QueueChanged(int32_t i) override {
    CTag* tag = Tag(i);
    // A tag already waiting in the queue is not added again, so several changes before the queue
    // is worked off take one entry.
    if (!tag->IsQueued()) frame_.QueueTagChange(tag, false);
  }

 private:
  CMainFrame& frame_;
  const io::CDeviceTables* tables_;
  CTagDatabase* db_ = nullptr;
};

class ManagerScanControl : public io::IDeviceScanControl {
 public:
  explicit ManagerScanControl(io::CDriverManager& manager) : manager_(manager) {}
  // A string_view need not end in a zero, and the manager wants a C string; the temporary copy
  // lives until the call returns.
  int32_t SetScan(std::u16string_view device) override { return manager_.SetScan(std::u16string(device).c_str()); }
  int32_t ResetScan(std::u16string_view device) override {
    return manager_.ResetScan(std::u16string(device).c_str());
  }

 private:
  io::CDriverManager& manager_;
};

}  // namespace frame_devices_detail

CFrameDevices::CFrameDevices(CMainFrame& frame, io::CDriverManager* manager)
    : frame_(frame),
      manager_(manager ? *manager : io::CDriverManager::Instance()),
      scanDrivers_(manager_) {
  // The process's manager makes the integrated OPC driver (a test's own manager brings its own driver).
  if (manager == nullptr) {
    // The factory captures this object, which is why the destructor takes it away again. Each OPC
    // driver made gets a new window host, shared between the driver and opcHost_, so the host
    // lives as long as either still holds it.
    manager_.SetOpcDriverFactory([this](int32_t id, std::u16string_view name, uintptr_t window) {
      opcHost_ = std::make_shared<opc::COpcWindowHost>(platform::windowFromParam(window));
      return std::make_unique<opc::COPCDriver>(id, name, opcHost_);
    });
  }
}

CFrameDevices::~CFrameDevices() {
  // The drivers go first, while the members they were given still exist. After that the factory is
  // removed from the process-wide manager, which outlives this object and would otherwise call
  // into a destroyed one.
  Shutdown();
  if (&manager_ == &io::CDriverManager::Instance()) manager_.SetOpcDriverFactory(nullptr);
}

int32_t CFrameDevices::PointScanEntry(int32_t tagId) const {
  // Three answers: -1 when there is no OPC host or the point is unknown to it, 1 for an active
  // item, 0 for any other state. Tag 7, for example, is looked up as point 8.
  if (!opcHost_) return -1;
  // Point ids are the tag index + 1.
  const std::optional<int32_t> state = opcHost_->ItemStates().Find(tagId + 1);
  if (!state) return -1;
  return *state == opc::COpcItemStateMap::kActive ? 1 : 0;
}

std::u16string CFrameDevices::OpcDeviceName(std::u16string_view deviceName) const {
  // The first record whose name matches, ignoring case, decides; an unknown device gives an empty
  // name.
  for (const io::DriverDeviceRecord& record : tables_.DeviceRecords()) {
    if (record.deviceName != nullptr && EqualNoCase(record.deviceName, deviceName)) return opc::OpcDeviceName(record);
  }
  return {};
}

void CFrameDevices::TakeOpcCounts(io::DriverStatistics* statistics) {
  if (!opcHost_ || statistics == nullptr) return;
  uint32_t reads = 0, writes = 0;
  opcHost_->TakeCounts(&reads, &writes);
  // Added to what the caller's record already holds, so the counts of other drivers in it are
  // kept.
  statistics->reads += reads;
  statistics->writes += writes;
}

void CFrameDevices::Show(const std::vector<io::DeviceMessage>& messages) {
  for (const io::DeviceMessage& m : messages) {
    // These messages get the stop icon; the remaining ones are shown as warnings.
    const bool stop = m.id == io::kMsgDeviceFileVersion || m.id == io::kMsgDeviceTableAlloc ||
                      m.id == io::kMsgPointListAlloc || m.id == io::kMsgBadTagIndex ||
                      m.id == io::kMsgBadTagIndexDetail || m.id == io::kMsgDeviceFileTruncated;
    const uint32_t icon = stop ? platform::kMessageBoxIconHand : platform::kMessageBoxIconExclamation;
    // Only a positive id is looked up in the string table. Without a usable text the two arguments
    // are shown themselves: "A" and "B" give "A: B", and an empty first argument gives just "B".
    const char16_t* format = m.id > 0 ? CStringTable::Get(static_cast<uint32_t>(m.id)) : nullptr;
    std::u16string text;
    if (format != nullptr && *format != 0) {
      // The text for a missing scan tag takes its arguments in the opposite order to the others.
      text = m.id == io::kMsgScanTagMissing ? platform::formatText(format, m.arg2, m.arg1)
                                            : platform::formatText(format, m.arg1, m.arg2);
    } else {
      text = m.arg1;
      if (!m.arg2.empty()) text += (text.empty() ? u"" : u": ") + m.arg2;
    }
    frame_.MessageBoxText(text, icon, true);
  }
}

void CFrameDevices::LoadDevices() {
  std::vector<io::DeviceMessage> messages;
  io::LoadDeviceFile(BuildProjectFilePath(u"Device.txt"), devices_, &messages);
  Show(messages);
}

bool CFrameDevices::BuildDeviceScanLists() {
  std::vector<io::DeviceMessage> messages;
  // The points refer to devices, so the device tables must be complete first; if that fails, the
  // tags are left unchanged.
  if (!tables_.BuildDevices(devices_, &messages)) {
    Show(messages);
    return false;
  }
  std::vector<io::DeviceTagInfo> tags;
  CTagDatabase* db = frame_devices_detail::Database(frame_);
  const int32_t tagCount = frame_devices_detail::TagCountOf(frame_);
  // Room for every tag at once: growing the list step by step copies it and takes fresh memory each time.
  if (db && tagCount > 0) tags.reserve(size_t(tagCount));
  for (int32_t i = 0; db && i < tagCount; ++i) {
    CTag* tag = db->GetTag(i);
    if (!tag || tag->GetKind() != kTagKindDevice) continue;
    // Each entry carries the tag's database index, because its place in this list differs as soon
    // as a tag is skipped: with device tags 0 and 2, the second entry has index 2.
    tags.push_back({i, tag->GetName(), tag->GetAddress(), tag->GetDataType(), tag->IsInteger(),
                    tag->GetStringLength()});
  }
  bool close = false;
  // A device tag naming no device of Device.txt (or a project without Device.txt) gives 11214 per tag,
  // except under I/O simulation.  [value-road: the quiet project-without-Device.txt case is gone]
  const bool ok = tables_.BuildPoints(tags, tagCount, frame_.ioSimulated != 0, &messages, &close);
  // Shown before the result is looked at, so the reasons for a failure are seen too. The shutdown
  // is posted, not sent, which lets this function finish first.
  Show(messages);
  if (close) frame_.PostMessage(WMR_SHUTDOWN, 0, 0);
  if (!ok) return false;
  // The tag keeps only the device name in its address; the point address lives in the tables.
  for (const io::DeviceTagInfo& t : tags) {
    // Overwrites the address that BuildPoints has just taken apart, so this loop must not move
    // ahead of it. The code below uses only the index of each entry in the list.
    if (const io::DeviceTagLink* link = tables_.LinkOf(t.index)) db->GetTag(t.index)->SetAddress(link->deviceText.c_str());
  }
  // The drivers receive plain arrays, one count and one pointer per driver in the same order. The
  // pointers lead into the vectors inside tables_ and are good only until those are rebuilt; the
  // const_cast is there because the record pointers are passed on as non-const.
  pointCounts_.clear();
  pointLists_.clear();
  for (int32_t k = 0; k < tables_.DriverCount(); ++k) {
    pointCounts_.push_back(static_cast<int32_t>(tables_.Points(k).size()));
    pointLists_.push_back(const_cast<io::DriverPointRecord*>(tables_.Points(k).data()));
  }
  LinkOpcTags(tags);
  scanDrivers_.Reserve(tables_.DriverCount());
  // Fixes the id base at the tag count the tables were built with. PointIdBase prefers it to the
  // current count, so a tag added later does not shift the base.
  frame_.m_devices.opcIdBase = tagCount;
  return true;
}

void CFrameDevices::LinkOpcTags(const std::vector<io::DeviceTagInfo>& tags) {
  CTagDatabase* db = frame_devices_detail::Database(frame_);
  if (db == nullptr) return;
  for (const io::DeviceTagInfo& t : tags) {
    // The tags hold plain pointers to the links, so they must be detached before clear() destroys
    // the links.
    if (CTag* tag = db->GetTag(t.index)) tag->SetIoLink(nullptr);
  }
  ioLinks_.clear();
  // Where each point stands in its driver's list (point ids are the tag index + 1).
  std::unordered_map<int32_t, int32_t> items;
  for (int32_t k = 0; k < tables_.DriverCount(); ++k) {
    const auto& points = tables_.Points(k);
    // emplace keeps the first position if a point id occurs more than once.
    for (size_t i = 0; i < points.size(); ++i) items.emplace(points[i].pointId, static_cast<int32_t>(i));
  }
  for (const io::DeviceTagInfo& t : tags) {
    const io::DeviceTagLink* route = tables_.LinkOf(t.index);
    // Only tags of the integrated driver get a link; the others keep the null set above.
    if (route == nullptr || route->device == nullptr || route->device->driverId != io::kIntegratedDriverId) continue;
    auto link = std::make_unique<CTagIoLink>();
    link->enabled = 1;
    link->deviceIndex = devices_.IndexOf(route->device);
    const auto item = items.find(t.index + 1);
    // The tag with index 4 has point id 5; if that point is second in its driver's list, the item
    // index is 1. A point found in no list gives -1.
    link->itemIndex = item == items.end() ? -1 : item->second;
    link->deviceName = route->deviceText;
    link->item = route->address;
    link->serverId = opc::ParseOpcServerAddress(route->device->parameters).progId;
    link->address[0] = route->address;
    // Without a partner address both places hold the same one, so a reader can use either index
    // without a check.
    link->address[1] = route->hasPartnerAddress ? route->partnerAddress : route->address;
    // The tag gets a plain pointer, while ioLinks_ owns the object. Moving the unique_ptr into the
    // vector, or growing the vector, does not move the link itself.
    db->GetTag(t.index)->SetIoLink(link.get());
    ioLinks_.push_back(std::move(link));
  }
}

void CFrameDevices::CreateDeviceScan() {
  CTagDatabase* db = frame_devices_detail::Database(frame_);
  std::vector<io::DeviceMessage> messages;
  // The first callback turns a tag name into its id, or -1 when there is no such tag or no
  // database. The second registers the scan entry as a dependant of its trigger tag.
  scanList_.Build(
      devices_,
      [db](std::u16string_view name) {
        CTag* tag = db ? db->FindTag(name) : nullptr;
        return tag ? tag->GetId() : -1;
      },
      [db](int32_t tagIndex, int32_t id) {
        if (CTag* tag = db ? db->GetTag(tagIndex) : nullptr) tag->AddDependant(kDependantDeviceTrigger, id);
      },
      &messages);
  Show(messages);
}

void CFrameDevices::StartIO() {
  // With I/O switched off or no device records nothing is started, and started_ stays false, so
  // StopIO has nothing to do.
  if (frame_.m_devices.ioEnabled == 0 || tables_.DeviceRecords().empty()) return;
  if (!io::IsDriverListLoaded()) io::LoadDriverList();
  auto& records = const_cast<std::vector<io::DriverDeviceRecord>&>(tables_.DeviceRecords());
  // The drivers and the driver host's message boxes get the main window as their caller window.
  manager_.Start(platform::toWParam(frame_.GetSafeHwnd()), tables_.DriverCount(), static_cast<int32_t>(records.size()),
                 records.data(), pointCounts_.data(), pointLists_.data());
  started_ = true;
  scanDrivers_.Reserve(tables_.DriverCount());
  frame_devices_detail::ManagerScanControl control(manager_);
  CTagDatabase* db = frame_devices_detail::Database(frame_);
  // Comes after Start, since the control passes its scan commands to the manager. A trigger tag
  // that is missing counts as 0.0.
  scanList_.SetInitialStates(devices_, control, [db](int32_t i) {
    CTag* tag = db ? db->GetTag(i) : nullptr;
    return tag ? tag->GetValue() : 0.0;
  });
}

bool CFrameDevices::StopIO() {
  if (!started_) return true;
  // On a refused shutdown started_ stays true, so a later StopIO tries again instead of reporting
  // success.
  if (manager_.ShutdownAll() == 0) return false;
  started_ = false;
  return true;
}

void CFrameDevices::ReadDriverValues() {
  if (cycle_.Busy()) return;  // a scan handled inside a scan (a message box pumps messages) does nothing
  // The drivers' time is the milliseconds since the tick started; the profiler gets the scan's processor time.
  CThreadTimer interval = StartedThreadTimer();
  frame_devices_detail::TagScanTarget target(frame_, &tables_);
  // The flush is handed in as a callback, so the cycle itself decides when the waiting writes go
  // out in relation to the reads.
  cycle_.Run(scanDrivers_, target, GetTicksSinceStart(), tables_.TagCount(), frame_.m_devices.ioEnabled != 0,
             frame_.ioSimulated != 0, [this] { FlushPendingDeviceWrites(); });
  frame_.RunTime().AccumulateDriverInterval(ElapsedMs(interval));
}

int32_t CFrameDevices::StoreOpcValues(int32_t* ids, io::OPCValueRecord* records) {
  frame_devices_detail::TagScanTarget target(frame_, &tables_);
  return io::StoreOpcValues(target, ids, records, frame_.m_devices.PointIdBase(frame_), frame_.ioSimulated != 0);
}

int32_t CFrameDevices::MarkPointActive(int32_t pointId, int32_t flag) {
  frame_devices_detail::TagScanTarget target(frame_, &tables_);
  return io::MarkPointActive(target, pointId, flag, frame_.m_devices.PointIdBase(frame_));
}

int32_t CFrameDevices::ChangeDeviceParams(const char16_t* deviceName, const char16_t* parameters) {
  return manager_.ChangeDeviceParams(deviceName, parameters);
}

int32_t CFrameDevices::SetPointActive(const char16_t* deviceName, const char16_t* secondName, int32_t pointId,
                                      int32_t active) {
  return manager_.SetPointActive(deviceName, secondName, pointId, active);
}

void CFrameDevices::SendWrite(CTag& tag, const void* value, const std::u16string_view* ownAddress) {
  const int32_t index = tag.GetId();
  // A null ownAddress means that the tag's configured address applies; a pointer, even to an empty
  // text, hands the route an address from the caller.
  const io::WriteRoute route = io::RouteTagWrite(tables_.LinkOf(index), index, tables_.TagCount(), ownAddress);
  // If the route names no device, the tag's address is used, which holds just the device name once
  // the scan lists are built. Both texts are copied to get zero-terminated strings.
  const std::u16string device(route.deviceText.empty() ? std::u16string_view(tag.GetAddress()) : route.deviceText);
  const std::u16string address(route.address);
  io::WriteNewDataToDriver(manager_, device.c_str(), address.c_str(), value, tag.GetDataType(),
                           tag.GetStringLength(), route.pointId, route.driverId);
}

void CFrameDevices::WriteTagToDevice(CTag& tag, const DeviceValue& value) {
  // The pointer must lead to the member that fits the data type, because the receiver sees only an
  // untyped address and the type: 0 is digital, 1 analog, and the rest text.
  const void* p = tag.GetDataType() == 0 ? static_cast<const void*>(&value.digital)
                  : tag.GetDataType() == 1 ? static_cast<const void*>(&value.analog)
                                           : static_cast<const void*>(&value.text);
  SendWrite(tag, p, nullptr);
}

void CFrameDevices::FlushPendingDeviceWrites() {
  PendingWritesModule& ring = frame_.m_pendingWrites;
  while (ring.count > 0 && !ring.ring.empty()) {
    PendingDeviceWrite item;
    // The entry is copied out and its slot given up before the write is sent. A write queued
    // during the send therefore meets a consistent ring, and the loop picks it up as well. In a
    // ring of 4, head 3 moves on to 0.
    std::memcpy(&item, ring.ring[ring.head].data(), sizeof item);
    ring.head = (ring.head + 1) % ring.ring.size();
    --ring.count;
    // An entry without a tag still uses up its slot; it is dropped and the loop goes on.
    if (!item.tag) continue;
    const std::u16string_view own(item.address ? item.address : u"");
    const int32_t type = item.tag->GetDataType();
    const void* p = type == 0 ? static_cast<const void*>(&item.value.digital)
                    : type == 1 ? static_cast<const void*>(&item.value.analog)
                                : static_cast<const void*>(&item.value.text);
    SendWrite(*item.tag, p, &own);
  }
}

void CFrameDevices::TriggerDevice(int32_t pointId, int32_t) {
  // Ids count from 1 and list positions from 0: with three entries, ids 1 to 3 are valid and id 3
  // reads position 2. UpdateItem below takes the id, not the position.
  if (pointId < 1 || pointId > scanList_.GetSize()) return;
  CTagDatabase* db = frame_devices_detail::Database(frame_);
  CTag* tag = db ? db->GetTag(scanList_.GetAt(pointId - 1).tagIndex) : nullptr;
  if (!tag) return;
  frame_devices_detail::ManagerScanControl control(manager_);
  scanList_.UpdateItem(pointId, tag->GetValue(), control);
}

void CFrameDevices::SwitchDevice(std::u16string_view name) {
  frame_devices_detail::ManagerScanControl control(manager_);
  scanList_.SwitchDevice(devices_, name, control);
}

void CFrameDevices::Shutdown() {
  // Clearing started_ lets the destructor run this again after an explicit call without a second
  // ShutdownAll.
  if (started_) manager_.ShutdownAll();
  started_ = false;
  manager_.DeleteAll();
}

// ---------------------------------------------------------------------------------------------------
// The device module's messages

int32_t DeviceModule::PointIdBase(CMainFrame& frame) const {
  // A base of 0 means that no lists were built or that they were built without tags; then the
  // current tag count serves.
  if (opcIdBase > 0) return opcIdBase;
  return frame_devices_detail::TagCountOf(frame);
}

void DeviceModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  using platform::LParam;
  using platform::LResult;
  using platform::WParam;
  // The handlers keep the addresses of the frame and of this module, so both must live as long as
  // the map can call them.
  CMainFrame* f = &frame;
  map.Add(WMR_DRIVERDATA, [this, f](WParam w, LParam l) -> LResult { return OnDriverData(*f, w, l); });
  map.Add(WMR_DRIVERWRITEDONE, [this, f](WParam w, LParam l) -> LResult { return OnPointActive(*f, w, l); });
  map.Add(WMR_DRIVERREQUEST,
          [this, f](WParam w, LParam l) -> LResult { return OnChangeDeviceParameters(*f, w, l); });
  map.Add(WMR_LOGEVENTVALUE, [this, f](WParam w, LParam l) -> LResult { return OnLogEventValue(*f, w, l); });
  map.Add(WMR_DEVICECMD, [this, f](WParam, LParam l) -> LResult { return OnSwitchDevice(*f, l); });
  map.AddCommand(kCmdDriverLog, [this, f](WParam, LParam) -> LResult { return OnDeviceDialog(*f); });
}

platform::LResult DeviceModule::OnDriverData(CMainFrame& frame, platform::WParam ids, platform::LParam records) {
  auto* idArray = reinterpret_cast<int32_t*>(ids);
  auto* recordArray = reinterpret_cast<io::OPCValueRecord*>(records);
  if (frame.m_deviceHost) return frame.m_deviceHost->StoreOpcValues(idArray, recordArray);
  // Without a device host there are no tables, so every tag counts as having no active partner,
  // but values still reach the tag database.
  frame_devices_detail::TagScanTarget target(frame, nullptr);
  return io::StoreOpcValues(target, idArray, recordArray, PointIdBase(frame), frame.ioSimulated != 0);
}

platform::LResult DeviceModule::OnPointActive(CMainFrame& frame, platform::WParam pointId, platform::LParam flag) {
  const auto id = static_cast<int32_t>(pointId);
  // Only the lowest byte counts: 0x0101 is taken as 1 and 0x0100 as 0.
  const auto low = static_cast<int32_t>(flag & 0xFF);
  if (frame.m_deviceHost) return frame.m_deviceHost->MarkPointActive(id, low);
  frame_devices_detail::TagScanTarget target(frame, nullptr);
  return io::MarkPointActive(target, id, low, PointIdBase(frame));
}

platform::LResult DeviceModule::OnChangeDeviceParameters(CMainFrame& frame, platform::WParam count,
                                                         platform::LParam args) {
  const auto* array = reinterpret_cast<const ScriptArg*>(args);
  // The count is checked before the array is read, since two arguments are taken from it. A
  // missing or empty device name or parameter text also ends with 0 and reaches no driver.
  if (count != 2 || array == nullptr) return 0;
  const char16_t* device = ScriptArgText(array[0]);
  const char16_t* parameters = ScriptArgText(array[1]);
  if (device == nullptr || *device == 0 || parameters == nullptr || *parameters == 0) return 0;
  return frame.m_deviceHost ? frame.m_deviceHost->ChangeDeviceParams(device, parameters) : 0;
}

platform::LResult DeviceModule::OnLogEventValue(CMainFrame& frame, platform::WParam value, platform::LParam text) {
  const auto* chars = reinterpret_cast<const char16_t*>(text);
  frame.Alarms().LogEvent(chars ? std::u16string_view(chars) : std::u16string_view(),
                          static_cast<double>(static_cast<int32_t>(value)), kRunTimeEventLevel);
  return 0;
}

platform::LResult DeviceModule::OnSwitchDevice(CMainFrame& frame, platform::LParam name) {
  const auto* chars = reinterpret_cast<const char16_t*>(name);
  if (chars != nullptr && frame.m_deviceHost) frame.m_deviceHost->SwitchDevice(chars);
  return 0;
}

platform::LResult DeviceModule::OnDeviceDialog(CMainFrame& frame) {
  // The flag refuses a second dialog while the first is open: a dialog handles messages, so the
  // same command can arrive again before the call below returns.
  if (!frame.Session().CanCurrentUserConfigure() || deviceDialogOpen != 0) return 0;
  deviceDialogOpen = 1;
  if (deviceDialog) deviceDialog(frame);
  deviceDialogOpen = 0;
  return 0;
}

int32_t DeviceModule::SetPointActive(CMainFrame& frame, const char16_t* deviceName, const char16_t* secondName,
                                     int32_t pointId, int32_t active) {
  return frame.m_deviceHost ? frame.m_deviceHost->SetPointActive(deviceName, secondName, pointId, active) : 0;
}

}  // namespace hmi
