// The class "Trends": commands to the trend objects and trend data stores of the panels (message 2051
// with the trend's name, alone or followed by parameters), and the trend print, which waits on a worker
// thread of its own until the HMI is free to print.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "hmi/base/hmi_messages.h"
#include "scripts/Morvane/host_window.h"
#include "scripts/Morvane/script_functions.h"

namespace morvane {
namespace {

using scriptlib::ScriptArg;
using scriptlib::ScriptHostWindow;

// The trend commands.
enum : uint32_t {
  kTrendPrint = 101,
  kTrendRangeDialog = 102,
  kTrendRateDialog = 103,
  kTrendClear = 104,
  kTrendEdit = 105,
  kTrendSetRate = 107,
  kTrendSetRange = 108,
  kTrendTrigger = 109,
  kTrendPause = 110,
  kTrendContinue = 111,
};

// The texts of the commands with parameters, in a buffer of this many characters.
constexpr size_t kTrendTextChars = 260;
// The print worker's pause between two questions whether the HMI can print.
constexpr std::chrono::milliseconds kPrintPollPause{100};

int32_t PostTrendCommand(ScriptHostWindow host, uint32_t command, int32_t argc, const ScriptArg* args,
                         double* result, double success) {
  return PostNamedCommand(host, hmi::WMR_TRENDCMD, command, argc, args, result, success);
}

int32_t SendTrendText(ScriptHostWindow host, uint32_t command, const BoundedText& text, double* result) {
  return SendCommandText(host, hmi::WMR_TRENDCMD, command, text, result);
}

// One trend print: asks the HMI whether it can print until it can, then has the trend object print.
class TrendPrintWorker {
 public:
  TrendPrintWorker(ScriptHostWindow host, const char16_t* name) : host_(host), name_(name) {}
  ~TrendPrintWorker() { Stop(); }

  bool Start() {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  bool Finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // Ends the wait (nothing more is sent) and joins the thread.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (stop_) break;
      }
      // A window that has gone never becomes free to print.
      if (!HostExists(host_)) break;
      intptr_t idle = 0;
      if (!SendToHost(host_, hmi::WMR_PRINTIDLE, 0, 0, &idle)) break;
      if (idle != 0) {
        SendToHost(host_, hmi::WMR_TRENDCMD, kTrendPrint, TextParam(name_.c_str()));
        break;
      }
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kPrintPollPause, [this] { return stop_; });
    }
    std::lock_guard lock(mutex_);
    finished_ = true;
  }

  const ScriptHostWindow host_;
  const std::u16string name_;  // the worker's own copy of the trend's name
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// The current print worker (none at first).
std::mutex g_printMutex;
std::unique_ptr<TrendPrintWorker> g_printWorker;

}  // namespace

int32_t TrendSetRange(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc == 1) return PostTrendCommand(host, kTrendRangeDialog, argc, args, result, 1.0);
  // Only the name, or the name with both limits: a minimum alone is refused.
  if (argc < 3) return 0;
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return 0;
  char16_t buffer[kTrendTextChars];
  BoundedText text(buffer, kTrendTextChars);
  text.Add(name).Add(u',').AddNumber(args[1].value.number).Add(u',').AddNumber(args[2].value.number);
  return SendTrendText(host, kTrendSetRange, text, result);
}

int32_t TrendSetRate(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  if (argc == 1) return PostTrendCommand(host, kTrendRateDialog, argc, args, result, 1.0);
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr) return 0;
  char16_t buffer[kTrendTextChars];
  BoundedText text(buffer, kTrendTextChars);
  text.Add(name).Add(u',').AddNumber(args[1].value.number);
  return SendTrendText(host, kTrendSetRate, text, result);
}

int32_t TrendClear(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostTrendCommand(host, kTrendClear, argc, args, result, 0.0);
}
int32_t TrendEdit(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostTrendCommand(host, kTrendEdit, argc, args, result, 1.0);
}
int32_t TrendTrigger(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostTrendCommand(host, kTrendTrigger, argc, args, result, 1.0);
}
int32_t TrendPauseDisplay(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostTrendCommand(host, kTrendPause, argc, args, result, 1.0);
}
int32_t TrendContinueDisplay(ScriptHostWindow host, int32_t argc, ScriptArg* args, double* result) {
  return PostTrendCommand(host, kTrendContinue, argc, args, result, 1.0);
}

// The result is not written.
int32_t TrendPrint(ScriptHostWindow host, int32_t argc, ScriptArg* args, double*) {
  const char16_t* name = TextArg(argc, args, 0);
  if (name == nullptr || !HasHostCalls()) return 0;
  std::lock_guard lock(g_printMutex);
  if (g_printWorker) {
    if (!g_printWorker->Finished()) return 0;  // the previous print still waits or prints
    g_printWorker.reset();
  }
  std::unique_ptr<TrendPrintWorker> worker;
  try {
    worker = std::make_unique<TrendPrintWorker>(host, name);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!worker->Start()) return 0;
  g_printWorker = std::move(worker);
  return 1;
}

void ReleaseTrendPrint() {
  std::unique_ptr<TrendPrintWorker> worker;
  {
    std::lock_guard lock(g_printMutex);
    worker = std::move(g_printWorker);
  }
  worker.reset();  // stops and joins a worker that still waits
}

}  // namespace morvane
