// The class "Web": HttpCopy and HttpDelete copy a file between the panel and a web server, or delete one
// there, on a worker thread of their own with the HTTP copy engine that Fetchput runs too. The status tag
// reads 1.0 while the transfer runs, then the engine's code (the server's HTTP status, or the engine's own
// code of a command, connection or file failure). One transfer runs at a time in the process: a call while
// one runs only writes -1.0 into its own status tag.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "hmi/base/hmi_messages.h"
#include "hmi/tags/tag_requests.h"
#include "scripts/Morvane/file_helpers.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"
#include "scripts/Morvane/tag_text.h"
#include "utilities/fetchput/http_command.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// What a worker needs: its own copies of the texts.
struct HttpJob {
  bool copy = true;
  ScriptHostWindow host = 0;
  int32_t statusTag = 0;
  std::u16string source;       // a copy's source; a delete's URL
  std::u16string destination;  // a copy's destination
};

std::atomic<bool> g_transferBusy{false};

void WriteStatus(const HttpJob& job, double value) {
  hmi::TagWriteRequest request;
  request.id = job.statusTag;
  request.fieldCode = 0;
  request.value.analog = value;
  request.type = hmi::kWriteTypeAnalog;
  intptr_t answer = 0;
  SendToHost(job.host, hmi::WMR_WRITETAGS, 0, reinterpret_cast<intptr_t>(&request), &answer);
}

void RunJob(const HttpJob& job) {
  if (g_transferBusy.exchange(true)) {
    WriteStatus(job, -1.0);
    return;
  }
  WriteStatus(job, 1.0);
  const std::u16string command = job.copy ? u"copy \"" + job.source + u"\" \"" + job.destination + u"\""
                                          : u"delete \"" + job.source + u"\"";
  const int32_t code = RunHttpCommand(command, 0);
  // The transfer is over before its code is shown: a script that starts the next one once it reads the
  // code is never told that one still runs.
  g_transferBusy = false;
  WriteStatus(job, static_cast<double>(code));
}

// The workers that have not been joined yet. A new start joins those that have ended; the library's
// detach step joins the rest (a transfer ends within the client's time-outs).
class Workers {
 public:
  ~Workers() { JoinAll(); }

  bool Start(std::unique_ptr<HttpJob> job) {
    std::lock_guard lock(mutex_);
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([job = std::move(job), done] {
        RunJob(*job);
        done->store(true);
      });
      running_.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void JoinAll() {
    std::list<Worker> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(running_);
    }
    for (auto& w : all) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Worker> running_;
};

Workers& TheWorkers() {
  static Workers workers;
  return workers;
}

int32_t StartTransfer(ScriptHostWindow host, std::unique_ptr<HttpJob> job, double* result) {
  *result = 1.0;
  job->host = host;
  if (!TheWorkers().Start(std::move(job))) *result = 0.0;
  return 1;
}

}  // namespace

int32_t HttpCopy(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* source = TextArg(argc, args, 0);
  const char16_t* destination = TextArg(argc, args, 1);
  const std::optional<int32_t> tag = TagIdArg(argc, args, 2);
  if (argc != 3 || source == nullptr || destination == nullptr || !tag) {
    *result = 0.0;
    return 1;
  }
  auto job = std::make_unique<HttpJob>();
  job->copy = true;
  job->statusTag = *tag;
  job->source = source;
  job->destination = destination;
  return StartTransfer(host, std::move(job), result);
}

int32_t HttpDelete(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* url = TextArg(argc, args, 0);
  const std::optional<int32_t> tag = TagIdArg(argc, args, 1);
  if (argc != 2 || url == nullptr || !tag) {
    *result = 0.0;
    return 1;
  }
  auto job = std::make_unique<HttpJob>();
  job->copy = false;
  job->statusTag = *tag;
  job->source = url;
  return StartTransfer(host, std::move(job), result);
}

void ReleaseTransfers() { TheWorkers().JoinAll(); }

}  // namespace morvane
