/*
 * Carries SMTP commands and replies over one non-blocking IPv4 socket, with OpenSSL on top once
 * StartTls has run. Callers see blocking calls: a socket or TLS call that cannot go on returns to
 * poll in WaitUntil, which also watches the abort flag. Connect comes first, StartTls may follow
 * the server's answer to STARTTLS, and Write and ReadReply then choose TLS or the plain socket by
 * whether ssl_ is set. Received bytes collect in reader_, which hands out one reply at a time. A
 * failed call returns false and leaves its reason in error_.
 */
#include "hmi/email/smtp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "hmi/email/email_settings.h"

namespace hmi::email {
namespace {

// Takes the oldest queued OpenSSL error and clears the rest: SSL_get_error also looks at this
// queue, and a stale entry would make it misjudge a later call.
std::string SslErrorText() {
  const unsigned long e = ERR_get_error();
  if (e == 0) return "no detail";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

}  // namespace

SmtpConnection::~SmtpConnection() { Close(); }

// Starts a fresh deadline for this one wait. ReadReply calls WaitUntil directly, so that all its
// waits share one deadline.
bool SmtpConnection::Wait(bool read, bool write, uint32_t timeoutSeconds) {
  return WaitUntil(read, write, std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds),
                   timeoutSeconds);
}

// The deadline rules the wait; timeoutSeconds only appears in the error text.
bool SmtpConnection::WaitUntil(bool read, bool write, std::chrono::steady_clock::time_point deadline,
                               uint32_t timeoutSeconds) {
  pollfd p{fd_, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
  while (true) {
    // Checked before each poll, so a flag that is already set ends the wait even when data are
    // ready.
    if (abort_ != nullptr && abort_->load()) {
      error_ = "the panel stops";
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // In slices, so that a stop is seen within a quarter of a second.
    const int64_t slice = abort_ != nullptr ? std::min<int64_t>(left.count(), 250) : left.count();
    // A negative time-out would make poll wait for ever, so a deadline already passed becomes 0:
    // one last look without waiting.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, slice)));
    // Errors and hang-ups count as ready too; the socket or TLS call that follows reports them.
    if (n > 0) return true;
    if (n == 0) {
      // Only a slice ran out: with 600 ms left the slice is 250, and the loop goes on. With 100 ms
      // left the slice is 100 as well, and the time is up.
      if (left.count() > slice) continue;
      error_ = "no answer within " + std::to_string(timeoutSeconds) + " s";
      return false;
    }
    // After a signal the loop computes the time left from the deadline again, so signals do not
    // lengthen the wait.
    if (errno != EINTR) {
      error_ = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

bool SmtpConnection::Connect(const std::string& host, uint16_t port, uint32_t timeoutSeconds, std::string* error) {
  // Lets one object connect again: the old socket, the TLS state and unread replies go first.
  Close();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    // SendSimpleEmail searches this text for "cannot be found" to choose its result code, so the
    // wording must stay.
    error_ = "the host \"" + host + "\" cannot be found";
    *error = error_;
    return false;
  }
  // Copied out because the address belongs to the list that is freed next. The look-up had no
  // service name, so the port is filled in afterwards.
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  ::freeaddrinfo(found);
  address.sin_port = htons(port);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    *error = error_;
    return false;
  }
  const std::string where = host + ":" + std::to_string(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // A non-blocking connect normally returns EINPROGRESS. The socket turns writable on success
    // and on failure alike; SO_ERROR then tells which it was.
    if (errno != EINPROGRESS) {
      error_ = "connecting to " + where + ": " + std::strerror(errno);
      *error = error_;
      Close();
      return false;
    }
    int soError = 0;
    socklen_t len = sizeof soError;
    if (!Wait(false, true, timeoutSeconds) || ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ||
        soError != 0) {
      // On a time-out soError is still 0 and the text from Wait stays, as in "connecting to
      // mail:25: no answer within 180 s".
      if (soError != 0) error_ = std::strerror(soError);
      error_ = "connecting to " + where + ": " + error_;
      *error = error_;
      Close();
      return false;
    }
  }
  return true;
}

// Needs a connected socket whose server has just agreed to STARTTLS. After a failure, the TLS
// objects made so far stay until Close frees them.
bool SmtpConnection::StartTls(const std::string& host, const std::string& caFile, uint32_t timeoutSeconds,
                              std::string* error) {
  auto fail = [&](const std::string& why) {
    error_ = "TLS with " + host + ": " + why;
    *error = error_;
    return false;
  };
  // Bytes that came in the clear after the answer to STARTTLS are no replies of the TLS session (someone
  // on the way may have put them there): they are refused, not read as the answers to what follows.
  if (reader_.HasUnread()) return fail("the server sent more after its answer to STARTTLS");
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return fail(SslErrorText());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Without this a client handshake succeeds even when the certificate cannot be verified.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx_);
  if (!caFile.empty() && SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) != 1)
    return fail("the CA file \"" + caFile + "\" cannot be read: " + SslErrorText());
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) return fail(SslErrorText());
  SSL_set_fd(ssl_, fd_);
  // Lets a repeated write pass another buffer address, as long as the bytes are the same.
  SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  in6_addr ip6{};
  in_addr ip4{};
  // An address must match an IP entry of the certificate, a name a DNS entry. SNI carries only
  // names, so it is not set for an address.
  const bool isAddress = inet_pton(AF_INET, host.c_str(), &ip4) == 1 || inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
  if (isAddress) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  // On the non-blocking socket SSL_connect stops whenever it needs the peer; it is called again
  // after a wait in the direction it names.
  while (true) {
    const int r = SSL_connect(ssl_);
    if (r == 1) return true;
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (!Wait(e == SSL_ERROR_WANT_READ, e == SSL_ERROR_WANT_WRITE, timeoutSeconds)) return fail(error_);
      continue;
    }
    // Asked first, so that a rejected certificate is reported with its own reason and not as a
    // general handshake error.
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) return fail(std::string("certificate: ") + X509_verify_cert_error_string(verify));
    return fail("handshake: " + SslErrorText());
  }
}

bool SmtpConnection::Write(std::string_view bytes, uint32_t timeoutSeconds, bool credentials, bool trace) {
  if (fd_ < 0) {
    error_ = "not connected";
    return false;
  }
  // Traced before sending, so the log shows the command even when the send fails.
  if (trace && trace_) EmailLog(TraceLine(true, bytes, credentials));
  bool wantRead = false;
  while (!bytes.empty()) {
    // TLS may have to read before it can write on, so the direction follows what the last
    // SSL_write_ex asked for.
    if (!Wait(wantRead, !wantRead, timeoutSeconds)) return false;
    if (ssl_ != nullptr) {
      size_t written = 0;
      const int r = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written);
      if (r == 1) {
        bytes.remove_prefix(written);
        wantRead = false;
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        wantRead = e == SSL_ERROR_WANT_READ;
        continue;
      }
      error_ = "TLS write: " + SslErrorText();
      return false;
    }
    // Without MSG_NOSIGNAL, sending to a connection the server has closed raises SIGPIPE, which by
    // default ends the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      error_ = std::string("send: ") + (n == 0 ? "nothing sent" : std::strerror(errno));
      return false;
    }
  }
  return true;
}

bool SmtpConnection::ReadReply(uint32_t timeoutSeconds, int* code, std::string* text) {
  if (fd_ < 0) {
    error_ = "not connected";
    return false;
  }
  // One deadline for the whole reply: a server that sends a byte now and then cannot stretch the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  char buffer[4096];
  bool wantWrite = false;
  // A reply that already arrived together with an earlier one is returned without touching the
  // socket.
  while (reader_.state() == SmtpReplyReader::State::Incomplete) {
    // TLS may hold decrypted bytes that poll does not see.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      if (!WaitUntil(!wantWrite, wantWrite, deadline, timeoutSeconds)) {
        error_ = "no reply within " + std::to_string(timeoutSeconds) + " s";
        return false;
      }
    }
    if (ssl_ != nullptr) {
      size_t got = 0;
      const int r = SSL_read_ex(ssl_, buffer, sizeof buffer, &got);
      if (r == 1) {
        reader_.Append(std::string_view(buffer, got));
        wantWrite = false;
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        wantWrite = e == SSL_ERROR_WANT_WRITE;
        continue;
      }
      error_ = e == SSL_ERROR_ZERO_RETURN ? "the server closed the connection" : "TLS read: " + SslErrorText();
      return false;
    }
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      reader_.Append(std::string_view(buffer, static_cast<size_t>(n)));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      continue;
    } else {
      error_ = n == 0 ? "the server closed the connection" : std::string("recv: ") + std::strerror(errno);
      return false;
    }
  }
  if (reader_.state() == SmtpReplyReader::State::TooLong) {
    error_ = "a reply longer than " + std::to_string(SmtpReplyReader::kMaxReply) + " bytes";
    return false;
  }
  reader_.TakeReply(code, text);
  if (trace_) EmailLog(TraceLine(false, *text, false));
  return true;
}

// TLS goes first, because SSL_shutdown still writes its closing notice through the socket. Each
// handle is reset, so a second call, such as the destructor's, finds nothing left to free.
void SmtpConnection::Close() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_ != nullptr) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // A fresh reader, so that leftover bytes are not taken for replies of the next connection.
  reader_ = SmtpReplyReader();
}

}  // namespace hmi::email
