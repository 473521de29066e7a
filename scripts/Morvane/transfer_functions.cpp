// PanelToBitmap and PanelToJpeg have the HMI write a picture of a panel into a file (the file name's
// extension chooses the format). SendEmail hands an e-mail to the HMI, which sends it with its own client and reports in a status tag.
//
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

#include "hmi/app/main_frame_email.h"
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
  WriteStatus(job, static_cast<double>(code));
  g_transferBusy = false;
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

bool Blank(const char16_t* text) {
  for (; text != nullptr && *text != 0; ++text) {
    if (*text != u' ' && *text != u'\t') return false;
  }
  return true;
}

}  // namespace

// The snapshot request "<panel>,<file>" in a buffer of this many characters (terminator included).
constexpr size_t kSnapshotTextChars = 292;

static int32_t SavePanelImage(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  const char16_t* panel = TextArg(argc, args, 0);
  const char16_t* file = TextArg(argc, args, 1);
  *result = 0.0;
  if (argc != 2 || panel == nullptr || file == nullptr) return 1;
  char16_t buffer[kSnapshotTextChars];
  BoundedText text(buffer, kSnapshotTextChars);
  text.Add(panel).Add(u',').Add(file);
  if (!text.Fits()) return 1;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_PANELTEXTCMD, 0, TextParam(text.Text()), &answer)) return 0;
  *result = answer != 0 ? 1.0 : 0.0;
  return 1;
}

int32_t PanelToBitmap(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return SavePanelImage(host, argc, args, result);
}

int32_t PanelToJpeg(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return SavePanelImage(host, argc, args, result);
}

int32_t SendEmail(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  *result = -1.0;
  if (argc != 6 && argc != 7 && argc != 9) return 1;
  // The status tag must be an analog tag (whole numbers or not): the HMI writes 1.0, 0.0 or -3.0 into it.
  const std::optional<int32_t> tag = TagIdArg(argc, args, 0);
  hmi::TagReadRequest read;
  if (tag) {
    read.id = *tag;
    intptr_t answer = 0;
    SendToHost(host, hmi::WMR_READTAGSSTATUS, 1, reinterpret_cast<intptr_t>(&read), &answer);
  }
  if (!tag || read.found == 0 || (read.type != hmi::kRequestAnalog && read.type != hmi::kRequestInteger)) {
    *result = -3.0;
    return 1;
  }
  hmi::EmailRequest request;
  request.server = TextArg(argc, args, 1);
  request.recipients = TextArg(argc, args, 2);
  request.sender = TextArg(argc, args, 3);
  request.subject = TextArg(argc, args, 4);
  request.body = TextArg(argc, args, 5);
  // The attachment: with 7 arguments always the seventh; with 9 only when it is not blank. A name without
  // a folder is a file of the project folder.
  std::u16string attachment;
  const char16_t* given = argc >= 7 ? TextArg(argc, args, 6) : nullptr;
  if (given != nullptr && (argc == 7 || !Blank(given))) {
    attachment = given;
    if (attachment.find(u'\\') == std::u16string::npos) attachment = ProjectFolder(host) + attachment;
    // A path the panel could not name is refused rather than cut to another file's name.
    if (attachment.size() > kMaxPathChars) return 1;
    request.attachment = attachment.c_str();
  }
  if (argc == 9) {
    request.user = TextArg(argc, args, 7);
    request.password = TextArg(argc, args, 8);
  }
  request.statusTag = *tag;
  request.result = result;
  intptr_t answer = 0;
  if (!SendToHost(host, hmi::WMR_SENDEMAIL, 0, reinterpret_cast<intptr_t>(&request), &answer)) return 0;
  return 1;
}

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
