/*
 * Device records flow from the source reader into a name-sorted list, from there into driver
 * device records, and then into point lists held per driver. The device list must be read first,
 * BuildDevices must succeed on it, and only then can BuildPoints run, because points are placed by
 * the driver indexes made there. Driver records hold bare pointers into strings of the devices and
 * tag links, so the list must outlive the tables and those strings must stay unchanged. The
 * conditional scan list keeps pointers to the same devices and turns scan tag values and switch
 * requests into SetScan and ResetScan calls.
 */
#include "hmi/io/device_table.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "hmi/base/project_file.h"

namespace hmi::io {

namespace device_table_detail {

// Only A to Z are folded; an accented capital stays different from its small letter.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Limits a period to the range low to 1000000: with low 50, a rate of 0 gives 50 and 5000000 gives
// 1000000.
int32_t ClampPeriod(int32_t rate, int32_t low) { return std::clamp(rate, low, 1000000); }

std::u16string NumberText(int32_t n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

}  // namespace device_table_detail

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = device_table_detail::FoldCase(a[i]);
    const char16_t y = device_table_detail::FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is the beginning of the other, the shorter sorts first: "Line" against "line2"
  // gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

bool IsIntegratedProgId(std::u16string_view parameters) { return EqualNoCase(parameters, kIntegratedProgId); }

// --- device list

CDevice* CDeviceList::Add(std::unique_ptr<CDevice> device) {
  // upper_bound finds the place behind all equal names, so devices of the same name keep their
  // file order.
  auto pos = std::upper_bound(devices_.begin(), devices_.end(), device->name,
                              [](const std::u16string& name, const std::unique_ptr<CDevice>& d) {
                                return CompareNoCase(name, d->name) < 0;
                              });
  return devices_.insert(pos, std::move(device))->get();
}

CDevice* CDeviceList::Find(std::u16string_view name) const {
  // lower_bound needs the order that Add keeps, and lands on the first of several equal names. It
  // also stops at the next larger name when there is no match, hence the equality test below.
  auto pos = std::lower_bound(devices_.begin(), devices_.end(), name,
                              [](const std::unique_ptr<CDevice>& d, std::u16string_view n) {
                                return CompareNoCase(d->name, n) < 0;
                              });
  if (pos == devices_.end() || !EqualNoCase((*pos)->name, name)) return nullptr;
  return pos->get();
}

// Compares pointers, not names, since two devices may share a name.
int32_t CDeviceList::IndexOf(const CDevice* device) const {
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].get() == device) return static_cast<int32_t>(i);
  }
  return -1;
}

// --- Device.txt

bool ReadDeviceFile(IDeviceFileSource& source, CDeviceList& list, std::vector<DeviceMessage>* messages) {
  // Gives false in every case, so a failed read can report and leave in one statement. Record 0
  // stands for the file header; devices count from 1.
  auto truncated = [&](int32_t record, const char16_t* field) {
    if (messages) {
      messages->push_back({kMsgDeviceFileTruncated,
                           u"Device.txt: record " + device_table_detail::NumberText(record), std::u16string(field)});
    }
    return false;
  };
  int32_t version = 0;
  if (!source.ReadInt(version)) return truncated(0, u"file version");
  if (version < kDeviceFileMinVersion) {
    if (messages) messages->push_back({kMsgDeviceFileVersion, device_table_detail::NumberText(version), {}});
    return false;
  }
  int32_t count = 0;
  if (!source.ReadInt(count)) return truncated(0, u"device count");
  if (count < 0) return truncated(0, u"device count (negative)");
  for (int32_t r = 1; r <= count; ++r) {
    // The device stays outside the list until its last field is read, so an early return drops the
    // incomplete record and keeps the ones before it.
    auto d = std::make_unique<CDevice>();
    int32_t recordVersion = 0;
    if (!source.ReadInt(recordVersion)) return truncated(r, u"record version");
    if (!source.ReadInt(d->driverId)) return truncated(r, u"driver id");
    if (!source.ReadString(d->name)) return truncated(r, u"device name");
    if (!source.ReadString(d->parameters)) return truncated(r, u"parameters");
    if (!source.ReadInt(d->hasPartner)) return truncated(r, u"has-partner flag");
    if (!source.ReadInt(d->partnerDriverId)) return truncated(r, u"partner driver id");
    if (!source.ReadString(d->partnerParameters)) return truncated(r, u"partner parameters");
    if (!source.ReadInt(d->conditionalScan)) return truncated(r, u"conditional-scan word");
    if (!source.ReadString(d->scanTagName)) return truncated(r, u"scan tag name");
    if (!source.ReadInt(d->scanRate)) return truncated(r, u"scan rate");
    // The fields present depend on the record's own version, not the file's: version 300 ends at
    // the scan rate, 301 adds the option word. Reading a field that is not there would shift every
    // later read.
    if (recordVersion > 300 && !source.ReadInt(d->optionWord)) return truncated(r, u"option word");
    // From record version 302 a second name follows, but only for integrated devices whose
    // conditional-scan word is 0. The parameters and that word must therefore have been read
    // already.
    if (recordVersion > 301 && IsIntegratedProgId(d->parameters) && d->conditionalScan == 0 &&
        !source.ReadString(d->secondName)) {
      return truncated(r, u"second name");
    }
    list.Add(std::move(d));
  }
  return true;
}

namespace device_table_detail {

// Adapts the project file to the reader's interface, so the parsing does not depend on
// CProjectFile. It holds a reference, so the file must outlive it.
class ProjectFileSource : public IDeviceFileSource {
 public:
  explicit ProjectFileSource(CProjectFile& file) : file_(file) {}
  bool ReadInt(int32_t& value) override { return file_.ReadInt(value).IsGood(); }
  bool ReadString(std::u16string& value) override { return file_.ReadString(value).IsGood(); }

 private:
  CProjectFile& file_;
};

}  // namespace device_table_detail

bool LoadDeviceFile(std::u16string_view path, CDeviceList& list, std::vector<DeviceMessage>* messages) {
  CProjectFile file;
  if (!file.Open(path, kOpenRead | kOpenExisting, 1)) return false;
  device_table_detail::ProjectFileSource source(file);
  return ReadDeviceFile(source, list, messages);
}

// --- device table and point lists

std::u16string PartnerPointAddress(std::u16string_view address, std::u16string_view partnerName, int32_t deviceDriver,
                                   int32_t partnerDriver, bool* rewritten) {
  *rewritten = false;
  // With partner name "~Line": if both drivers are 410, "Line.Temp" becomes "~Line.Temp"; if only
  // the partner is, "Temp" becomes "~Line.Temp"; if only the device is, "Line.Temp" becomes
  // "Temp".
  const bool partner410 = partnerDriver == kIntegratedDriverId;
  const bool device410 = deviceDriver == kIntegratedDriverId;
  const size_t dot = address.find(u'.');
  if (partner410 && device410) {
    // Without a dot there is no device part to replace, so the address passes unchanged and is not
    // marked as rewritten.
    if (dot == std::u16string_view::npos) return std::u16string(address);
    *rewritten = true;
    return std::u16string(partnerName) + std::u16string(address.substr(dot));
  }
  if (partner410) {
    *rewritten = true;
    return std::u16string(partnerName) + u"." + std::u16string(address);
  }
  // Cuts at the first dot only, so "Line.A.B" gives "A.B"; an address without a dot gives an empty
  // text. The rewritten mark stays false here although the text differs.
  if (device410) return dot == std::u16string_view::npos ? std::u16string() : std::u16string(address.substr(dot + 1));
  return std::u16string(address);
}

// Keeps each id once, in order of first use. The position is the driver index, which also selects
// the driver's list in points_.
void CDeviceTables::AddDriverId(int32_t id) {
  if (std::find(driverIds_.begin(), driverIds_.end(), id) == driverIds_.end()) driverIds_.push_back(id);
}

int32_t CDeviceTables::DriverIndexOf(int32_t driverId) const {
  auto pos = std::find(driverIds_.begin(), driverIds_.end(), driverId);
  return pos == driverIds_.end() ? -1 : static_cast<int32_t>(pos - driverIds_.begin());
}

bool CDeviceTables::BuildDevices(CDeviceList& list, std::vector<DeviceMessage>* messages) {
  try {
    size_t records = 0;
    for (int32_t i = 0; i < list.GetSize(); ++i) records += list.GetAt(i)->HasPartner() ? 2 : 1;
    devices_ = &list;
    deviceRecords_.clear();
    driverIds_.clear();
    deviceRecords_.reserve(records);
    for (int32_t i = 0; i < list.GetSize(); ++i) {
      CDevice& d = *list.GetAt(i);
      hmidrv::DriverDeviceRecord rec{};
      // The record borrows the device's own text. Devices are held by pointer, so growth of the
      // list or of the record vector does not move these strings.
      rec.deviceName = d.name.c_str();
      rec.parameters = d.parameters.c_str();
      rec.protocol = static_cast<int16_t>(d.driverId);
      rec.conditionalScan = static_cast<int16_t>(d.conditionalScan);
      rec.hostData2 = static_cast<uint16_t>(d.optionWord);
      // The parameter text, not the driver id, decides here: integrated devices hand over their
      // second name and may scan as fast as 50, others no faster than 100.
      if (IsIntegratedProgId(d.parameters)) {
        rec.hostData1 = reinterpret_cast<uintptr_t>(d.secondName.c_str());
        rec.period = device_table_detail::ClampPeriod(d.scanRate, 50);
      } else {
        rec.period = device_table_detail::ClampPeriod(d.scanRate, 100);
      }
      deviceRecords_.push_back(rec);
      AddDriverId(d.driverId);
      if (d.HasPartner()) {
        // The partner name must be made before its pointer is taken below; device "Line" gets the
        // partner "~Line".
        d.partnerName = u"~" + d.name;
        hmidrv::DriverDeviceRecord p{};
        p.deviceName = d.partnerName.c_str();
        p.parameters = d.partnerParameters.c_str();
        p.protocol = static_cast<int16_t>(d.partnerDriverId);
        p.conditionalScan = rec.conditionalScan;
        p.hostData2 = rec.hostData2;
        // A partner shares the device's scan rate, but its lower limit is 100 whatever its
        // parameters say: a rate of 60 gives 60 on an integrated primary and 100 on its partner.
        p.period = device_table_detail::ClampPeriod(d.scanRate, 100);
        deviceRecords_.push_back(p);
        AddDriverId(d.partnerDriverId);
      }
    }
    // One empty list for each driver id, so that every index from DriverIndexOf is valid in
    // points_.
    points_.assign(driverIds_.size(), {});
  } catch (const std::bad_alloc&) {
    // All three tables are emptied together so that their indexes cannot disagree.
    deviceRecords_.clear();
    driverIds_.clear();
    points_.clear();
    if (messages) messages->push_back({kMsgDeviceTableAlloc, {}, {}});
    return false;
  }
  return true;
}

bool CDeviceTables::BuildPoints(const std::vector<DeviceTagInfo>& tags, int32_t tagCount, bool ioSimulated,
                                std::vector<DeviceMessage>* messages, bool* closeRequested) {
  if (closeRequested) *closeRequested = false;
  tagCount_ = tagCount;
  links_.clear();
  // The first pass splits addresses, finds devices and counts points per driver; the second fills
  // the lists once their space is reserved.
  std::vector<size_t> counts(driverIds_.size(), 0);
  std::vector<std::unique_ptr<DeviceTagLink>> pending;
  try {
    pending.reserve(tags.size());
    for (const DeviceTagInfo& t : tags) {
      auto link = std::make_unique<DeviceTagLink>();
      link->tagIndex = t.index;
      // Only the first comma separates: "Line,A,B" gives device "Line" and address "A,B". Without
      // a comma the whole text is the device name.
      const size_t comma = t.ioAddress.find(u',');
      link->deviceText = std::u16string(t.ioAddress.substr(0, comma));
      if (comma != std::u16string_view::npos) link->address = std::u16string(t.ioAddress.substr(comma + 1));
      link->device = devices_ ? devices_->Find(link->deviceText) : nullptr;
      if (link->device) {
        // The index is used unchecked: it is valid because BuildDevices registered the driver ids
        // of every device in this list, partners included.
        ++counts[static_cast<size_t>(DriverIndexOf(link->device->driverId))];
        if (link->device->HasPartner()) ++counts[static_cast<size_t>(DriverIndexOf(link->device->partnerDriverId))];
      }
      pending.push_back(std::move(link));
    }
    if (tags.empty()) return true;
    for (size_t k = 0; k < counts.size(); ++k) {
      points_[k].clear();
      points_[k].reserve(counts[k]);
    }
    links_.resize(static_cast<size_t>(std::max(tagCount, 0)));
  } catch (const std::bad_alloc&) {
    if (messages) messages->push_back({kMsgPointListAlloc, {}, {}});
    return false;
  }
  bool partnerCopies = false;
  for (size_t i = 0; i < pending.size(); ++i) {
    std::unique_ptr<DeviceTagLink>& owned = pending[i];
    DeviceTagLink& link = *owned;
    const DeviceTagInfo* info = &tags[i];
    // A tag of an unknown device gets no point, but its link is still kept below with a null
    // device. Under I/O simulation this passes without a message.
    if (!link.device) {
      if (!ioSimulated && messages) messages->push_back({kMsgUnknownDevice, link.deviceText, std::u16string(info->name)});
    } else if (link.tagIndex < 0 || link.tagIndex >= tagCount) {
      if (messages) {
        messages->push_back({kMsgBadTagIndex, std::u16string(info->name), {}});
        messages->push_back({kMsgBadTagIndexDetail, std::u16string(info->name), {}});
      }
      if (closeRequested) *closeRequested = true;
      return false;
    } else {
      CDevice& d = *link.device;
      // Whole-number tags go to driver 410 as type 3 and to other drivers under their plain type,
      // so the primary and partner copies of one tag can differ in type.
      auto dataTypeFor = [&](int32_t driverId) {
        return static_cast<int16_t>(driverId == kIntegratedDriverId && info->integer ? 3 : info->dataType);
      };
      hmidrv::DriverPointRecord p{};
      // With 500 tags, tag 5 becomes point 6 here and point 506 on the partner's driver.
      p.pointId = PointIdOfTag(link.tagIndex, tagCount, false);
      p.deviceName = d.name.c_str();
      p.parameters = link.address.c_str();
      p.hostData = reinterpret_cast<uintptr_t>(d.secondName.c_str());
      p.dataType = dataTypeFor(d.driverId);
      // The record field has 16 bits: a length of 40000 is sent as 32767 and a negative one as 0.
      p.stringLength = static_cast<int16_t>(std::clamp(info->stringLength, 0, 0x7FFF));
      points_[static_cast<size_t>(DriverIndexOf(d.driverId))].push_back(p);
      if (d.HasPartner()) {
        hmidrv::DriverPointRecord q = p;
        q.pointId = PointIdOfTag(link.tagIndex, tagCount, true);
        q.deviceName = d.partnerName.c_str();
        q.dataType = dataTypeFor(d.partnerDriverId);
        bool rewritten = false;
        std::u16string partnerAddress =
            PartnerPointAddress(link.address, d.partnerName, d.driverId, d.partnerDriverId, &rewritten);
        // The link keeps this text even when it was not rewritten, because the partner record
        // points at it; the pointer is taken after the move, from the link's own string.
        link.partnerAddress = std::move(partnerAddress);
        link.hasPartnerAddress = rewritten;
        q.parameters = link.partnerAddress.c_str();
        points_[static_cast<size_t>(DriverIndexOf(d.partnerDriverId))].push_back(q);
        partnerCopies = true;
      }
    }
    // Moving the owner leaves the link itself in place, so the text pointers in the records stay
    // valid. The range test is needed for tags of unknown devices, whose index was not checked
    // above.
    if (link.tagIndex >= 0 && link.tagIndex < tagCount) links_[static_cast<size_t>(link.tagIndex)] = std::move(owned);
  }
  // Partner copies break the ascending order of ids when both copies share a driver: tags 0 and 1
  // of 500 give 1, 501, 2, 502, sorted to 1, 2, 501, 502.
  if (partnerCopies) {
    for (auto& list : points_) {
      std::stable_sort(list.begin(), list.end(), [](const hmidrv::DriverPointRecord& a,
                                                    const hmidrv::DriverPointRecord& b) { return a.pointId < b.pointId; });
    }
  }
  return true;
}

const DeviceTagLink* CDeviceTables::LinkOf(int32_t tagIndex) const {
  if (tagIndex < 0 || static_cast<size_t>(tagIndex) >= links_.size()) return nullptr;
  return links_[static_cast<size_t>(tagIndex)].get();
}

// Null means either that the tag has no link or that its device was not found; LinkOf tells the
// two apart.
CDevice* CDeviceTables::DeviceOfTag(int32_t tagIndex) const {
  const DeviceTagLink* link = LinkOf(tagIndex);
  return link ? link->device : nullptr;
}

// Partners are found under their "~" name. The pointer is valid only until BuildDevices runs
// again.
const hmidrv::DriverDeviceRecord* CDeviceTables::FindDeviceRecord(std::u16string_view name) const {
  for (const auto& rec : deviceRecords_) {
    if (EqualNoCase(rec.deviceName, name)) return &rec;
  }
  return nullptr;
}

// --- conditional scan list

void CDeviceScanList::Build(CDeviceList& list, const std::function<int32_t(std::u16string_view)>& findTag,
                            const std::function<void(int32_t, int32_t)>& registerDependant,
                            std::vector<DeviceMessage>* messages) {
  items_.clear();
  for (int32_t i = 0; i < list.GetSize(); ++i) {
    CDevice& d = *list.GetAt(i);
    if (d.conditionalScan == 0 || d.scanTagName.empty()) continue;
    const int32_t tag = findTag(d.scanTagName);
    if (tag < 0) {
      if (messages) messages->push_back({kMsgScanTagMissing, d.name, d.scanTagName});
      continue;
    }
    // The device stores the index from 0, while the caller registers it plus 1, the form
    // UpdateItem expects.
    d.scanItemIndex = static_cast<int32_t>(items_.size());
    items_.push_back({1, &d, tag});
    if (registerDependant) registerDependant(tag, d.scanItemIndex + 1);
  }
}

namespace device_table_detail {
// The fraction is dropped first, so 0.7 and -0.9 count as zero while 1 and -1.5 do not.
bool NonZero(double v) { return std::trunc(v) != 0.0; }
}  // namespace device_table_detail

void CDeviceScanList::SetInitialStates(CDeviceList& list, IDeviceScanControl& control,
                                       const std::function<double(int32_t)>& tagValue) {
  // Every redundant device starts on its primary, with the partner's scan off, before the scan
  // tags are applied.
  for (int32_t i = 0; i < list.GetSize(); ++i) {
    CDevice& d = *list.GetAt(i);
    d.partnerActive = 0;
    if (d.HasPartner()) control.ResetScan(d.partnerName);
  }
  // Commands are sent whatever the stored state, so the drivers and the items agree from here on.
  // UpdateItem relies on that when it skips unchanged states.
  for (auto& item : items_) {
    if (device_table_detail::NonZero(tagValue(item.tagIndex))) {
      item.state = 1;
      control.SetScan(item.device->name);
    } else {
      item.state = 0;
      control.ResetScan(item.device->name);
    }
  }
}

void CDeviceScanList::UpdateItem(int32_t index, double value, IDeviceScanControl& control) {
  if (index < 1 || index > GetSize()) return;
  CDeviceScanItem& item = items_[static_cast<size_t>(index - 1)];
  const int32_t on = device_table_detail::NonZero(value) ? 1 : 0;
  // Only a change between zero and non-zero acts: a tag going from 3 to 5 sends nothing.
  if (on == item.state) return;
  const CDevice& d = *item.device;
  // The command goes to the copy now in use, so a scan tag change does not wake the idle one.
  const std::u16string& active = d.partnerActive ? d.partnerName : d.name;
  if (on) {
    control.SetScan(active);
  } else {
    control.ResetScan(active);
  }
  item.state = on;
}

void CDeviceScanList::SwitchDevice(CDeviceList& list, std::u16string_view name, IDeviceScanControl& control) {
  CDevice* d = list.Find(name);
  if (!d || !d->HasPartner()) return;
  const CDeviceScanItem* item = nullptr;
  if (d->conditionalScan != 0 && d->scanItemIndex >= 0 && d->scanItemIndex < GetSize()) {
    item = &items_[static_cast<size_t>(d->scanItemIndex)];
  }
  // A device without a scan item counts as enabled, as nothing holds it off.
  const bool enabled = item == nullptr || item->state == 1;
  // The running copy is stopped before the other starts. If the scan tag holds the device off,
  // neither starts, but partnerActive still changes, so the next UpdateItem that enables it
  // addresses the new copy.
  if (d->partnerActive) {
    control.ResetScan(d->partnerName);
    if (enabled) control.SetScan(d->name);
    d->partnerActive = 0;
  } else {
    control.ResetScan(d->name);
    if (enabled) control.SetScan(d->partnerName);
    d->partnerActive = 1;
  }
}

}  // namespace hmi::io
