// The delivery of e-mail requests: one worker at a time sends them, with the full client or the simple
// sender, whichever the first e-mail of the process (the probe) chose, and sets the request's status tag
// to 1.0 and then to the outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "hmi/email/email_message.h"
#include "hmi/email/email_settings.h"
#include "hmi/email/simple_sender.h"

namespace hmi::email {

// Start codes of a request.
enum : int32_t { kStarted = 0, kNoJob = -1, kNoWorker = -2, kBusy = -4 };
// Outcomes: 0 accepted by the server; -3 a required field is empty; -9 a field holds CR or LF; otherwise the
// client's negative code (the simple sender's, -1 for the full client).
enum : int32_t { kDelivered = 0, kFieldEmpty = -3, kFieldBreak = -9, kFullClientFailed = -1 };

enum class EmailClient { Full, Simple };

// The server text split: the host and the port after a ':' (decimal digits up to the first other
// character, 0 without digits); 25 without a colon.
void SplitServer(std::u16string_view server, std::string* host, uint16_t* port);

class CEmailDelivery : public IEmailSender {
 public:
  // Writes a status tag's value (the main window's tag write, on its own thread).
  using StatusWriter = std::function<void(int32_t tag, double value)>;
  static constexpr size_t kQueuedAlarmMails = 16;

  explicit CEmailDelivery(EmailSettings settings, StatusWriter status = nullptr);
  // Ends the e-mail being sent at its next wait (within a quarter of a second) and waits for the worker;
  // queued alarm e-mails are dropped (and logged).
  ~CEmailDelivery() override;

  // A script's request: kStarted, kBusy while another e-mail is sent (nothing queued), kNoWorker.
  int32_t Start(const CEmailMessage& message);
  // An alarm's e-mail: started, or queued while another is sent (a full queue drops it, logged).
  void Send(const CEmailMessage& message) override;

  // One e-mail with the chosen client (the probe first); the outcome.
  int32_t Deliver(const CEmailMessage& message);
  std::optional<EmailClient> ChosenClient() const;
  // Blocks until no e-mail is being sent or queued (tests, shutdown).
  void WaitIdle();

 private:
  void Run(CEmailMessage first);
  int32_t DeliverFull(const CEmailMessage& m, const std::string& host, uint16_t port);
  bool LaunchLocked(const CEmailMessage& message);

  EmailSettings settings_;
  StatusWriter status_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // the queue, the worker thread and the chosen client
  std::condition_variable idle_;
  std::deque<CEmailMessage> queue_;
  std::thread worker_;
  bool probePending_ = true;
  std::optional<EmailClient> chosen_;
};

}  // namespace hmi::email
