// For the e-mail tests: the mail server of smtp_test_server.py (aiosmtpd on 127.0.0.1) as a child process,
// and a capture of the e-mail log. Header-only; for tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "hmi/email/email_settings.h"
#include "platform/testing/test_support.h"

namespace hmi::email {

// The e-mail log of a test, kept to look for credentials.
struct LogCapture {
  LogCapture() {
    SetEmailLog([this](const std::string& line) {
      std::lock_guard<std::mutex> hold(lock);
      text += line + "\n";
    });
  }
  ~LogCapture() { SetEmailLog(nullptr); }
  std::string Text() {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }
  std::mutex lock;
  std::string text;
};

class MailServer {
 public:
  MailServer(const std::filesystem::path& out, std::vector<std::string> args) : out_(out) {
    std::filesystem::create_directories(out);
    args.insert(args.begin(), {(qztest::sourceDir() / "hmi/email/smtp_test_server.py").string(), "--out", out.string()});
    child_ = qztest::spawnProgram("/usr/bin/python3", args);
    qztest::waitUntil([&] { return std::filesystem::exists(out / "port"); }, std::chrono::seconds(20));
    port_ = static_cast<uint16_t>(std::atoi(qztest::readFile(out / "port").c_str()));
  }
  uint16_t port() const { return port_; }
  // The summary of the n-th mail received (from 1), waiting a little for it.
  std::string Mail(int n, std::chrono::milliseconds wait = std::chrono::seconds(10)) const {
    const std::filesystem::path file = out_ / ("mail-" + std::to_string(n) + ".json");
    qztest::waitUntil([&] { return std::filesystem::exists(file); }, wait);
    return qztest::readFile(file);
  }

 private:
  std::filesystem::path out_;
  qztest::Child child_;
  uint16_t port_ = 0;
};

}  // namespace hmi::email
