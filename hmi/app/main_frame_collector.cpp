/*
 * Runs the collector link for the main window, with a host that passes its errors to a message box
 * and its lines to the worker log.
 */
#include "hmi/app/main_frame_collector.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/string_table.h"
#include "hmi/base/worker_thread.h"
#include "platform/controls/dialog.h"

namespace hmi {

class CollectorModule::Host : public ICollectorHost {
 public:
  explicit Host(CMainFrame& frame) : frame_(frame) {}
  void ShowError(uint32_t textId) override {
    frame_.MessageBoxText(CStringTable::Get(textId), platform::kMessageBoxIconError, true);
  }
  void Log(std::u16string_view line) override { WriteWorkerLog(line); }

 private:
  CMainFrame& frame_;
};

CollectorModule::CollectorModule() = default;
CollectorModule::~CollectorModule() = default;

void CollectorModule::Start(CMainFrame& frame) {
  // An existing link makes a repeated Start do nothing until Stop.
  if (!frame.Services().historianCollector || link_) return;
  host_ = std::make_unique<Host>(frame);
  link_ = std::make_unique<CCollectorLink>(*host_);
  link_->Start();
}

void CollectorModule::Stop() {
  if (link_) link_->Stop();
  // The link was built on a reference to the host, so it goes first.
  link_.reset();
  host_.reset();
}

}  // namespace hmi
