/*
 * Runs e-mail requests on one worker thread and picks the client that sends them. Start and Send
 * claim the atomic busy flag and launch the worker, which sends its message and then drains the
 * queue that Send fills meanwhile. Each message passes through Deliver, where the first one to
 * pass the field checks settles the client for the later ones. The mutex guards the queue, the
 * thread handle and that choice, and is not held while a message is sent.
 */
#include "hmi/email/email_delivery.h"

#include <algorithm>

#include "hmi/email/smtp_session.h"
#include "hmi/email/smtp_text.h"
#include "platform/fs/panel_path.h"
#include "platform/text/utf.h"

namespace hmi::email {
namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a holds.
bool SameHost(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}


}  // namespace

void SplitServer(std::u16string_view server, std::string* host, uint16_t* port) {
  const size_t colon = server.find(u':');
  if (colon == std::u16string_view::npos) {
    *host = platform::toUtf8(server);
    *port = 25;
    return;
  }
  *host = platform::toUtf8(server.substr(0, colon));
  uint32_t value = 0;
  for (char16_t c : server.substr(colon + 1)) {
    // The range test runs before the multiplication, so the value never exceeds 655359 and cannot
    // overflow. "mail:2525x" gives 2525, and "mail:99999" reaches 99999 and is capped at 65535
    // below.
    if (c < u'0' || c > u'9' || value > 65535) break;
    value = value * 10 + (c - u'0');
  }
  *port = static_cast<uint16_t>(std::min<uint32_t>(value, 65535));
}

CEmailDelivery::CEmailDelivery(EmailSettings settings, StatusWriter status)
    : settings_(std::move(settings)), status_(std::move(status)) {
  settings_.abort = &stopping_;
}

CEmailDelivery::~CEmailDelivery() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!queue_.empty()) EmailLog(std::to_string(queue_.size()) + " queued alarm e-mail(s) not sent: the panel stops");
  // The queue is emptied before the wait; otherwise the worker would go on to the next message.
  // The wait releases the lock, which the worker needs to clear the busy flag.
  queue_.clear();
  stopping_ = true;
  idle_.wait(hold, [&] { return !busy_.load(); });
  if (worker_.joinable()) worker_.join();
}

// The caller holds the lock and has already set the busy flag. The old thread must be joined
// first, since assigning to a joinable std::thread ends the program.
bool CEmailDelivery::LaunchLocked(const CEmailMessage& message) {
  if (worker_.joinable()) worker_.join();  // the last worker has cleared the busy flag: it is ending
  try {
    worker_ = std::thread(&CEmailDelivery::Run, this, message);
  } catch (const std::system_error& e) {
    EmailLog(std::string("the e-mail worker cannot start: ") + e.what());
    // Without this reset every later Start would return kBusy and the destructor would wait
    // forever.
    busy_ = false;
    idle_.notify_all();
    return false;
  }
  return true;
}

int32_t CEmailDelivery::Start(const CEmailMessage& message) {
  // The exchange tests and claims the flag in one step, so of two simultaneous callers only one
  // goes on to launch.
  if (busy_.exchange(true)) return kBusy;
  std::lock_guard<std::mutex> hold(lock_);
  return LaunchLocked(message) ? kStarted : kNoWorker;
}

void CEmailDelivery::Send(const CEmailMessage& message) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!busy_.exchange(true)) {
    LaunchLocked(message);
    return;
  }
  if (queue_.size() >= kQueuedAlarmMails) {
    EmailLog("an alarm e-mail is dropped: " + std::to_string(kQueuedAlarmMails) + " wait already");
    return;
  }
  queue_.push_back(message);
}

void CEmailDelivery::Run(CEmailMessage first) {
  std::optional<CEmailMessage> current(std::move(first));
  while (true) {
    const int32_t tag = current->StatusTag();
    if (tag != -1 && status_) status_(tag, 1.0);
    const int32_t outcome = Deliver(*current);
    if (tag != -1 && status_) status_(tag, static_cast<double>(outcome));
    // Destroying the message here overwrites its credentials before the worker waits for the lock.
    current.reset();
    std::lock_guard<std::mutex> hold(lock_);
    // The empty test and the clearing of the flag share one lock with Send, so a message is either
    // queued in time to be seen here or starts a new worker.
    if (queue_.empty()) {
      busy_ = false;
      idle_.notify_all();
      return;
    }
    // The message type has no assignment, so the next one is constructed in place, before the pop
    // destroys the original.
    current.emplace(queue_.front());
    queue_.pop_front();
  }
}

void CEmailDelivery::WaitIdle() {
  std::unique_lock<std::mutex> hold(lock_);
  idle_.wait(hold, [&] { return !busy_.load(); });
}

std::optional<EmailClient> CEmailDelivery::ChosenClient() const {
  std::lock_guard<std::mutex> hold(const_cast<std::mutex&>(lock_));
  return chosen_;
}

int32_t CEmailDelivery::DeliverFull(const CEmailMessage& m, const std::string& host, uint16_t port) {
  CSmtpSession s(settings_);
  s.SetServer(host, port, m.HasCredentials());
  s.SetMessage(platform::toUtf8(m.Subject()), "Lumen Panel Plus", platform::toUtf8(m.LoginName()),
               platform::toUtf8(m.Password()), platform::toUtf8(m.Sender()), platform::toUtf8(m.Recipients()));
  if (!m.Attachment().empty())
    s.AddAttachment(platform::resolvePanelPath(m.Attachment()), platform::toUtf8(AttachmentName(m.Attachment())));
  s.AddBodyText(platform::toUtf8(m.Body()));
  return s.Send() ? kDelivered : kFullClientFailed;
}

int32_t CEmailDelivery::Deliver(const CEmailMessage& m) {
  // Both field checks come before the probe is claimed, so a refused message does not use it up.
  if (m.Server().empty() || m.Recipients().empty() || m.Sender().empty() || m.Subject().empty() || m.Body().empty()) {
    EmailLog("an e-mail without server, recipients, sender, subject or body is not sent");
    return kFieldEmpty;
  }
  // The body is left out because it may span several lines.
  const std::pair<const char*, const std::u16string*> fields[] = {
      {"server", &m.Server()}, {"recipients", &m.Recipients()}, {"sender", &m.Sender()},
      {"subject", &m.Subject()}, {"attachment", &m.Attachment()}};
  for (const auto& [name, text] : fields) {
    if (HasLineBreak(*text)) {
      EmailLog(std::string("an e-mail whose ") + name + " holds a line break is not sent");
      return kFieldBreak;
    }
  }
  std::string host;
  uint16_t port = 25;
  SplitServer(m.Server(), &host, &port);
  std::optional<EmailClient> client;
  bool probe = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Reading and clearing under one lock lets a single call probe. A call that overlaps it finds
    // no choice yet and takes the full client.
    probe = probePending_;
    probePending_ = false;
    client = chosen_;
  }
  SimpleEmail simple{m.Server().substr(0, m.Server().find(u':')), m.Recipients(), m.Sender(), m.Subject(), m.Body(),
                     m.Attachment(), m.HasCredentials(), std::u16string(m.LoginName()), std::u16string(m.Password())};
  // The volatile writes keep the compiler from dropping the overwrite. A second call finds empty
  // strings and does nothing.
  auto wipe = [&] {
    for (std::u16string* t : {&simple.user, &simple.password}) {
      volatile char16_t* p = t->data();
      for (size_t i = 0; i < t->size(); ++i) p[i] = 0;
      t->clear();
    }
  };
  // Takes the lock itself, so it must not be called with the lock held: the mutex is not
  // recursive.
  auto choose = [&](EmailClient c) {
    std::lock_guard<std::mutex> hold(lock_);
    chosen_ = c;
  };
  int32_t outcome = kFullClientFailed;
  if (!probe) {
    bool accepted = false;
    outcome = client == EmailClient::Simple ? SendSimpleEmail(simple, settings_, &accepted) : DeliverFull(m, host, port);
    wipe();
    return outcome;
  }
  const bool provider = m.HasCredentials() && std::any_of(settings_.providerHosts.begin(), settings_.providerHosts.end(),
                                                          [&](const std::string& p) { return SameHost(p, host); });
  // With a log-in the plain simple sender is tried only where the log-in may go in the clear.
  const bool trySimple = !provider && (!m.HasCredentials() || settings_.allowAuthWithoutTls);
  if (trySimple) {
    bool accepted = false;
    outcome = SendSimpleEmail(simple, settings_, &accepted);
    wipe();
    // An accepted message counts as delivered even with an error outcome; falling through would
    // send it again.
    if (outcome == kSimpleSent || accepted) {
      choose(EmailClient::Simple);
      return accepted ? kDelivered : outcome;
    }
    EmailLog("the simple sender failed (" + std::to_string(outcome) + "); the full client sends the e-mail");
  }
  wipe();
  // The choice is stored before the result is known, so it stands even if this delivery fails.
  choose(EmailClient::Full);
  return DeliverFull(m, host, port);
}

}  // namespace hmi::email
