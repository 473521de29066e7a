/*
 * Turns an e-mail request message into a job for the delivery worker, and the worker's status
 * values back into tag writes sent to the main window. The two directions meet in statusTypes_:
 * the request handler notes a write type for the status tag before it starts the job, and the
 * status writer looks it up under lock_. Without a worker a request is still answered, with kNoJob
 * as its code.
 */
#include "hmi/app/main_frame_email.h"

#include "hmi/app/main_frame.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_requests.h"

namespace hmi {

namespace {

// Null becomes an empty view, because building a view from a null pointer is undefined.
std::u16string_view Text(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

}  // namespace

email::CEmailDelivery::StatusWriter EmailModule::StatusWriter(CMainFrame& frame) {
  const platform::WindowId window = frame.GetSafeHwnd();
  return [this, window](int32_t tag, double value) {
    int32_t type = kWriteTypeAnalog;
    {
      // The lock ends with this block, before the send below: that send waits for the window's
      // thread, which takes the same lock in OnSendEmail, so holding it across the send could
      // deadlock.
      std::lock_guard<std::mutex> hold(lock_);
      const auto found = statusTypes_.find(tag);
      if (found == statusTypes_.end()) return;
      type = found->second;
    }
    TagWriteRequest request;
    request.id = tag;
    request.fieldCode = 0;
    request.type = type;
    if (type == kWriteTypeDigital) {
      request.value.digital = value != 0.0 ? 1 : 0;
    } else {
      request.value.analog = value;
    }
    platform::sendMessage(window, WMR_WRITETAGS, 1, reinterpret_cast<platform::LParam>(&request));
  };
}

void EmailModule::Init(CMainFrame& frame) {
  email::SetEmailLog([](const std::string& line) { std::fprintf(stderr, "e-mail: %s\n", line.c_str()); });
  delivery_ = std::make_unique<email::CEmailDelivery>(email::EmailSettings::Load(), StatusWriter(frame));
}

void EmailModule::CleanUp(CMainFrame&) { delivery_.reset(); }

void EmailModule::RegisterHandlers(CMainFrame& frame, platform::framework::MessageMap& map) {
  CMainFrame* f = &frame;
  map.Add(WMR_SENDEMAIL, [this, f](platform::WParam, platform::LParam l) -> platform::LResult {
    return OnSendEmail(*f, l);
  });
}

platform::LResult EmailModule::OnSendEmail(CMainFrame& frame, platform::LParam lParam) {
  const auto* request = reinterpret_cast<const EmailRequest*>(lParam);
  // The lParam is an address in the sender's memory, so a request from another process is answered
  // without being read.
  if (request == nullptr || platform::messageFromOtherProcess()) return 1;
  CEmailMessage message(frame.GetSafeHwnd(), Text(request->server), Text(request->recipients), Text(request->sender),
                        Text(request->subject), Text(request->body), request->statusTag);
  message.SetAttachment(Text(request->attachment));
  // A log-in only with both a name and a password.
  if (!Text(request->user).empty() && !Text(request->password).empty())
    message.SetCredentials(Text(request->user), Text(request->password));
  if (request->statusTag != -1) {
    // The tag's type decides the form of the later writes; a tag that is not there gets none.
    CTagDatabase* database = frame.TagDatabase();
    CTag* tag = database ? database->GetTag(request->statusTag) : nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    if (tag != nullptr && tag->GetDataType() != kTagTypeText) {
      statusTypes_[request->statusTag] = tag->GetDataType() == kTagTypeDigital ? kWriteTypeDigital : kWriteTypeAnalog;
    } else {
      statusTypes_.erase(request->statusTag);
    }
  }
  // Started after the type is stored, so that the first status write already finds it.
  const int32_t code = delivery_ ? delivery_->Start(message) : email::kNoJob;
  if (request->result != nullptr) *request->result = static_cast<double>(code);
  return 1;
}

}  // namespace hmi
