#include "hmi/app/main_frame_requests_server.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/worker_thread.h"
#include "platform/window/window.h"

namespace hmi {

// Runs on the server's threads: it only posts to the window and writes the worker log.
class RequestServerModule::Host : public IRequestServerHost {
 public:
  explicit Host(platform::WindowId window) : window_(window) {}
  void AddressesChanged(uint32_t firstAddress) override {
    platform::postMessage(window_, WMR_ADDRESSCHANGED, 0, static_cast<platform::LParam>(firstAddress));
  }
  void Log(std::u16string_view line) override { WriteWorkerLog(line); }

 private:
  platform::WindowId window_;
};

RequestServerModule::RequestServerModule() = default;
RequestServerModule::~RequestServerModule() { DeleteMonitor(); }

void RequestServerModule::Start(CMainFrame& frame) {
  if (!frame.Services().requestServer || monitor_) return;
  host_ = std::make_unique<Host>(frame.GetSafeHwnd());
  monitor_ = std::make_unique<AddressMonitor>(*host_);
}

void RequestServerModule::StopMonitor() {
  if (monitor_) monitor_->Stop();
}

bool RequestServerModule::MonitorStopped() const { return !monitor_ || monitor_->IsFinished(); }

void RequestServerModule::DeleteMonitor() {
  monitor_.reset();
  host_.reset();
}

}  // namespace hmi
