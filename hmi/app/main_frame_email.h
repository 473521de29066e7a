// E-mail in the main window: the delivery worker (hmi/email) that the alarm groups and the scripts' e-mail
// requests (WMR_SENDEMAIL) use, and the status tags the worker sets through the main window's tag writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "hmi/app/email_request.h"
#include "hmi/app/main_frame_module.h"
#include "hmi/email/email_delivery.h"

namespace hmi {

class EmailModule : public FrameModule {
 public:
  std::string_view ModuleName() const override { return "e-mail"; }
  // Makes the delivery worker with the settings of the registry.
  void Init(CMainFrame& frame) override;
  // Waits for the e-mail being sent.
  void CleanUp(CMainFrame& frame) override;
  void RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) override;

  platform::LResult OnSendEmail(CMainFrame& frame, platform::LParam request);
  email::CEmailDelivery* Delivery() { return delivery_.get(); }
  // Replaces the worker (tests: other settings).
  void SetDelivery(std::unique_ptr<email::CEmailDelivery> delivery) { delivery_ = std::move(delivery); }
  // The worker's status writes: the tag's value through the main window's tag writes, from the worker.
  email::CEmailDelivery::StatusWriter StatusWriter(CMainFrame& frame);

 private:
  std::mutex lock_;
  std::map<int32_t, int32_t> statusTypes_;  // status tag id -> write type, as read when the request came
  std::unique_ptr<email::CEmailDelivery> delivery_;
};

}  // namespace hmi
