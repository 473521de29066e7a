// E-mail in the main window: the delivery worker (hmi/email) that the alarm groups and the scripts' e-mail
// requests (WMR_SENDEMAIL) use, and the status tags the worker sets through the main window's tag writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "hmi/app/main_frame_module.h"
#include "hmi/email/email_delivery.h"

namespace hmi {

// The record of WMR_SENDEMAIL, in this process only (native pointers); the sender owns it and waits for
// the message to return. A null text counts as empty.
struct EmailRequest {
  const char16_t* server = nullptr;  // host or address, optionally ":port"
  const char16_t* recipients = nullptr;
  const char16_t* sender = nullptr;
  const char16_t* subject = nullptr;
  const char16_t* body = nullptr;
  const char16_t* attachment = nullptr;  // a panel path, or null
  const char16_t* user = nullptr;
  const char16_t* password = nullptr;
  int32_t statusTag = -1;     // the tag that reads 1.0 while the e-mail is sent, then the outcome; -1 none
  double* result = nullptr;   // receives the start code (0 started, -4 busy, -2 no worker)
};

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
