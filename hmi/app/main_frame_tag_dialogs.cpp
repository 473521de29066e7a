#include "hmi/app/main_frame_tag_dialogs.h"

#include <memory>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_devices.h"
#include "hmi/app/main_frame_writes.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/io/device_table.h"
#include "hmi/io/driver_manager.h"
#include "hmi/tags/tag.h"

namespace hmi {

namespace main_frame_tag_dialogs_detail {


// Writes from the dialogs travel the main window's write path as the operator's.
class FrameTagDialogHost : public ITagDialogHost {
 public:
  explicit FrameTagDialogHost(CMainFrame& frame) : frame_(frame) {}
  void WriteDigital(int32_t tagId, int32_t fieldCode, int32_t value) override {
    Send(NewTagWriteDiscrete(tagId, fieldCode, value));
  }
  void WriteAnalog(int32_t tagId, int32_t fieldCode, double value) override {
    Send(NewTagWriteAnalog(tagId, fieldCode, value));
  }
  void WriteText(int32_t tagId, int32_t fieldCode, const char16_t* text) override {
    Send(NewTagWriteText(tagId, fieldCode, text));
  }
  std::u16string DeviceItem(int32_t tagId) override {
    if (!frame_.m_deviceHost) return {};
    const io::DeviceTagLink* link = frame_.m_deviceHost->Tables().LinkOf(tagId);
    return link ? link->address : std::u16string();
  }
  int32_t PointScanEntry(int32_t tagId) override {
    return frame_.m_deviceHost ? frame_.m_deviceHost->PointScanEntry(tagId) : -1;
  }
  bool SetPointScan(const CTagIoLink& link, int32_t tagId, bool scan) override {
    if (!frame_.m_deviceHost) return false;
    // The driver finds the point's server under the second name given here unless the device scans
    // conditionally: the name that the driver knows the device by. Point ids are the tag index + 1, in the
    // driver's item-state map as in the message below.
    const std::u16string known = frame_.m_deviceHost->OpcDeviceName(link.deviceName);
    return frame_.SetPointActive(link.deviceName.c_str(), known.c_str(), tagId + 1, scan ? 1 : 0) != 0;
  }
  void NotifyPointScan(int32_t tagId, int32_t flag) override {
    // Point ids are the tag index + 1.
    frame_.SendMessage(WMR_DRIVERWRITEDONE, static_cast<platform::WParam>(tagId + 1), flag);
  }

 private:
  void Send(TagWriteRequest* request) {
    if (request != nullptr) frame_.SendMessage(WMR_WRITETAG, 1, reinterpret_cast<platform::LParam>(request));
  }
  CMainFrame& frame_;
};

// The drivers of Driver.txt and their settings in the main window's driver manager.
class FrameDriverLogHost : public IDriverLogHost {
 public:
  explicit FrameDriverLogHost(CMainFrame& frame) : frame_(frame) {}
  std::vector<int32_t> DriverIds() override {
    const int32_t* ids = io::GetDriverIds();
    return ids ? std::vector<int32_t>(ids, ids + io::GetDriverCount()) : std::vector<int32_t>{};
  }
  std::u16string DriverName(int32_t driverId) override { return io::GetDriverName(driverId); }
  bool GetLogSettings(int32_t driverId, int32_t* level, int32_t* a, int32_t* b) override {
    *level = *a = *b = 0;
    if (!frame_.m_deviceHost) return false;
    const bool ok = frame_.m_deviceHost->Manager().GetLogSettings(driverId, level, a, b) != 0;
    if (!ok) *level = *a = *b = 0;
    return ok;
  }
  bool SetLogSettings(int32_t driverId, int32_t level, int32_t a, int32_t b) override {
    return frame_.m_deviceHost && frame_.m_deviceHost->Manager().SetLogSettings(driverId, level, a, b) != 0;
  }

 private:
  CMainFrame& frame_;
};

}  // namespace main_frame_tag_dialogs_detail

using namespace main_frame_tag_dialogs_detail;

void RunTagStatusDialog(CMainFrame& frame) {
  if (!frame.Session().CanCurrentUserConfigure() || frame.modal != 0) return;
  frame.modal = 1;
  FrameTagDialogHost host(frame);
  CTagStatusDialog dialog(frame.GetSafeHwnd(), frame.TagDatabase(), &host);
  dialog.DoModal();
  frame.modal = 0;
}

void RunDriverLogDialog(CMainFrame& frame) {
  FrameDriverLogHost host(frame);
  CDriverLogDialog dialog(frame.GetSafeHwnd(), &host);
  dialog.DoModal();
}

void InstallTagDialogs(CMainFrame& frame) {
  frame.m_devices.deviceDialog = [](CMainFrame& f) { RunDriverLogDialog(f); };
}

std::unique_ptr<ITagDialogHost> MakeTagDialogHost(CMainFrame& frame) {
  return std::make_unique<FrameTagDialogHost>(frame);
}

}  // namespace hmi
