// One TCP connection to a mail server, plain or, after STARTTLS, through TLS (OpenSSL: TLS 1.2 at least,
// the system's trusted authorities and the CaFile setting, the server's certificate checked for the host
// name, SNI). Every wait is bounded by the time-out the caller gives. Both e-mail clients read their
// replies through it (SmtpReplyReader) and write the trace: what the server sent and what the client sent,
// with credentials masked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "hmi/email/smtp_text.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace hmi::email {

class SmtpConnection {
 public:
  SmtpConnection() = default;
  ~SmtpConnection();
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  // Resolves the host (name or dotted address) and connects within `timeoutSeconds`. On failure *error
  // says why.
  bool Connect(const std::string& host, uint16_t port, uint32_t timeoutSeconds, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  bool IsTls() const { return ssl_ != nullptr; }
  // The TLS handshake with the host's certificate checked (`caFile` adds trusted authorities).
  bool StartTls(const std::string& host, const std::string& caFile, uint32_t timeoutSeconds, std::string* error);
  // Sends all bytes within `timeoutSeconds`. `credentials` masks the trace line.
  bool Write(std::string_view bytes, uint32_t timeoutSeconds, bool credentials = false, bool trace = true);
  // One whole reply within `timeoutSeconds`: its code and text. False on a time-out, a closed connection,
  // an error or a reply too long to hold.
  bool ReadReply(uint32_t timeoutSeconds, int* code, std::string* text);
  void Close();
  // Why the last operation failed.
  const std::string& LastError() const { return error_; }
  // Off: nothing is traced (the trace goes to EmailLog).
  void SetTrace(bool on) { trace_ = on; }
  // A flag that, once set, ends every wait at once (the panel stops).
  void SetAbort(const std::atomic<bool>* abort) { abort_ = abort; }

 private:
  bool Wait(bool read, bool write, uint32_t timeoutSeconds);
  bool WaitUntil(bool read, bool write, std::chrono::steady_clock::time_point deadline, uint32_t timeoutSeconds);
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SmtpReplyReader reader_;
  std::string error_;
  bool trace_ = true;
  const std::atomic<bool>* abort_ = nullptr;
};

}  // namespace hmi::email
