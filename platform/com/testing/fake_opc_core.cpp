/*
 * Provides what the fake servers share: a thread that delivers callbacks, a log with failures that
 * can be switched on by call name, the setup file reader and helpers that turn values into log
 * text. A server method builds a Call, which takes up a failure set for its name, and then returns
 * through failure() or done(), which write the log line. Work for sinks is posted to a
 * CallbackThread and runs there in order, and Kind::drain waits for the threads registered with
 * it.
 */
#include "platform/com/testing/fake_opc_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/text/utf.h"

namespace fakeopc::detail {

CallbackThread::CallbackThread() : state_(std::make_shared<State>()) {
  // The thread captures the shared state and not this object, so it can go on after the object is
  // gone, as finish() needs when it detaches.
  thread_ = std::thread([state = state_] { run(state); });
}

// Called from another thread, it lets the queued tasks run out and joins. Called from a task on
// this very thread, a join would wait for itself, so the remaining tasks are dropped and the
// thread detached. A second call finds nothing joinable and returns.
void CallbackThread::finish() {
  if (!thread_.joinable()) return;
  const bool self = thread_.get_id() == std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->dropRest = self;
  }
  state_->wake.notify_all();
  if (self) {
    thread_.detach();  // the thread holds its state and ends after the running task
  } else {
    thread_.join();
  }
}

void CallbackThread::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // After finish() a task is dropped without notice to the poster.
    if (state_->stop) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

bool CallbackThread::drain(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // An empty queue is not enough: a task leaves the queue before it runs, and busy covers that
  // time. The result is false if the timeout passes first.
  return state_->idle.wait_for(lock, timeout, [this] { return state_->tasks.empty() && !state_->busy; });
}

void CallbackThread::run(const std::shared_ptr<State>& state) {
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stop || !state->tasks.empty(); });
    // A plain stop still works off the queue, since the loop ends only once it is empty; dropRest
    // ends it at once.
    if (state->tasks.empty() || state->dropRest) break;
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    state->busy = true;
    // Tasks run unlocked, because they may post more work or call finish(), and both take this
    // mutex.
    lock.unlock();
    task();
    task = nullptr;  // what it held goes before the thread reports idle
    lock.lock();
    state->busy = false;
    if (state->tasks.empty()) state->idle.notify_all();
  }
  // Tasks are left here only after dropRest. Clearing them and notifying releases a drain that is
  // still waiting.
  state->tasks.clear();
  state->busy = false;
  state->idle.notify_all();
}

// S_OK removes the failure. Otherwise times is the number of calls that fail, with 0 for no limit;
// setting a call again replaces its earlier entry.
HRESULT Kind::setFailure(std::string_view call, HRESULT hr, DWORD times) {
  if (std::find(calls_.begin(), calls_.end(), call) == calls_.end()) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  if (hr == S_OK) {
    const auto it = failures_.find(call);
    if (it != failures_.end()) failures_.erase(it);
  } else {
    failures_[std::string(call)] = {hr, times};
  }
  return S_OK;
}

HRESULT Kind::setFailure(const char16_t* call, HRESULT hr, DWORD times) {
  // The view refers to a temporary string, which lives until the inner call has returned.
  return call == nullptr ? E_INVALIDARG : setFailure(std::string_view(platform::toUtf8(call)), hr, times);
}

HRESULT Kind::logText(BSTR* log) const {
  if (log == nullptr) return E_POINTER;
  *log = allocBstr(platform::fromUtf8(logText()));
  return S_OK;
}

HRESULT Kind::takeFailure(std::string_view call) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = failures_.find(call);
  if (it == failures_.end()) return S_OK;
  const HRESULT hr = it->second.hr;
  // With times 2 the first call leaves 1, the second reaches 0 and erases the entry, and the third
  // succeeds. The test for 0 comes first so that an unlimited failure is not counted down and
  // wrapped.
  if (it->second.left != 0 && --it->second.left == 0) failures_.erase(it);
  return hr;
}

void Kind::log(std::string line) {
  // Read once per process, so a later change of the variable has no effect.
  static const char* const file = std::getenv("QZ_FAKE_OPC_LOG");
  std::lock_guard<std::mutex> lock(mutex_);
  log_ += line;
  log_ += '\n';
  // Opened and closed for each line while the lock is held, so the lines of one kind do not mix
  // and each is written out at once.
  if (file != nullptr && *file != 0) std::ofstream(file, std::ios::app) << line << '\n';
}

std::string Kind::logText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

void Kind::clearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
}

void Kind::resetFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.clear();
}

void Kind::addThread(const std::shared_ptr<CallbackThread>& thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(threads_, [](const std::weak_ptr<CallbackThread>& t) { return t.expired(); });
  threads_.push_back(thread);
}

bool Kind::drain(std::chrono::milliseconds timeout) {
  // The threads are collected under the lock but awaited without it, because the tasks being
  // waited for write to the log, which needs the same mutex.
  std::vector<std::shared_ptr<CallbackThread>> live;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::weak_ptr<CallbackThread>& t : threads_)
      if (std::shared_ptr<CallbackThread> thread = t.lock()) live.push_back(std::move(thread));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool all = true;
  for (const std::shared_ptr<CallbackThread>& thread : live) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // All threads share one deadline: of 1000 ms, if the first uses 700, the second gets 300. The
    // drain stands before the && so that every thread is still asked after one has timed out.
    all = thread->drain(std::max(left, std::chrono::milliseconds(0))) && all;
  }
  return all;
}

// Building a Call uses up one count of a limited failure, so a method should build just one.
Call::Call(Kind& kind, const char* name, std::string args)
    : kind_(kind), name_(name), args_(std::move(args)), switched_(kind.takeFailure(name)) {}

Call::~Call() {
  // Covers a return that went through neither done() nor failure(); the line then has no result.
  if (!logged_) kind_.log(std::string(name_) + "(" + args_ + ")");
}

HRESULT Call::failure() {
  logged_ = true;
  kind_.log(std::string(name_) + "(" + args_ + ") = " + hex(switched_) + " (switched)");
  return switched_;
}

HRESULT Call::done(HRESULT hr) {
  logged_ = true;
  kind_.log(std::string(name_) + "(" + args_ + ") = " + hex(hr));
  return hr;
}

HRESULT findLoggedPoint(Kind& kind, LoggedPoint* offered, REFIID iid, IConnectionPoint** point) {
  Call call(kind, "IConnectionPointContainer::FindConnectionPoint", platform::toUtf8(guidText(iid)));
  if (point != nullptr) *point = nullptr;
  if (call.switched()) return call.failure();
  if (point == nullptr) return call.done(E_POINTER);
  if (offered == nullptr || iid != offered->events()) return call.done(CONNECT_E_NOCONNECTION);
  // The caller receives a reference of its own and has to release it.
  offered->AddRef();
  *point = offered;
  return call.done(S_OK);
}

// Fields are parted by tabs: the command, the server name, then the values. Comment lines, lines
// with fewer than two fields and lines for other servers are skipped but still counted, so the
// reported number matches the file.
std::vector<SetupLine> setupLines(std::string_view server) {
  std::vector<SetupLine> lines;
  const char* file = std::getenv("QZ_FAKE_OPC_SETUP");
  if (file == nullptr || *file == 0) return lines;
  std::ifstream in(file);
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(text);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() < 2 || fields[1] != server) continue;
    SetupLine line{std::string(file) + " line " + std::to_string(number), fields[0], {}};
    line.fields.assign(fields.begin() + 2, fields.end());
    lines.push_back(std::move(line));
  }
  return lines;
}

void reportSetup(Kind& kind, const SetupLine& line, const std::string& what) {
  const std::string text = "setup: " + line.where + ": " + what + "; the line is left out";
  kind.log(text);
  std::cerr << text << std::endl;
}

bool setupNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t* number) {
  // Nineteen digits stay below the 64-bit limit, so the conversion cannot overflow. Signs and
  // spaces are refused. An out-of-range number is still stored, so only the return value tells
  // whether it counts.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *number = std::strtoull(text.c_str(), nullptr, 10);
  return *number >= low && *number <= high;
}

bool setupValue(const std::string& type, const std::string& text, VARIANT* value, std::string* error) {
  char* end = nullptr;
  VariantInit(value);
  if (type == "R8" || type == "R4") {
    const double number = std::strtod(text.c_str(), &end);
    // The end pointer catches trailing characters, as in "12x". Empty text needs its own test,
    // since there the end pointer already stands on the terminator.
    if (text.empty() || *end != 0) {
      *error = "the value \"" + text + "\" is not a number";
      return false;
    }
    *value = variantOfR8(number);
    if (type == "R4") {
      value->vt = VT_R4;
      value->fltVal = static_cast<float>(number);
    }
    return true;
  }
  if (type == "I4") {
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // Parsed as 64 bits and then checked, so 2147483648 is refused rather than wrapped to a
    // negative value.
    if (text.empty() || *end != 0 || number < INT32_MIN || number > INT32_MAX) {
      *error = "the value \"" + text + "\" is not a 32-bit whole number";
      return false;
    }
    *value = variantOfI4(static_cast<int32_t>(number));
    return true;
  }
  if (type == "BOOL") {
    if (text != "true" && text != "false" && text != "1" && text != "0") {
      *error = "the value \"" + text + "\" is not true, false, 1 or 0";
      return false;
    }
    *value = variantOfBool(text == "true" || text == "1");
    return true;
  }
  if (type == "BSTR") {
    *value = variantOfText(platform::fromUtf8(text));
    return true;
  }
  *error = "the type \"" + type + "\" is not R8, R4, I4, BOOL or BSTR";
  return false;
}

std::string hex(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
  return buffer;
}

std::string text(const char16_t* value) {
  return value == nullptr ? "null" : text(std::u16string_view(value));
}

std::string text(std::u16string_view value) { return "\"" + platform::toUtf8(value) + "\""; }

std::string valueText(const VARIANT& value) {
  char buffer[64];
  switch (value.vt) {
    case VT_EMPTY:
      return "EMPTY";
    case VT_I2:
      std::snprintf(buffer, sizeof buffer, "I2 %d", value.iVal);
      return buffer;
    case VT_I4:
      std::snprintf(buffer, sizeof buffer, "I4 %d", value.lVal);
      return buffer;
    case VT_R4:
      std::snprintf(buffer, sizeof buffer, "R4 %.9g", value.fltVal);
      return buffer;
    case VT_R8:
      // 17 digits here and 9 for R4 are enough to tell any two different values apart in the log.
      std::snprintf(buffer, sizeof buffer, "R8 %.17g", value.dblVal);
      return buffer;
    case VT_BOOL:
      return value.boolVal != 0 ? "BOOL true" : "BOOL false";
    case VT_BSTR:
      return "BSTR " + text(bstrView(value.bstrVal));
    default:
      std::snprintf(buffer, sizeof buffer, "VT %u", static_cast<unsigned>(value.vt));
      return buffer;
  }
}

// Allocated with CoTaskMemAlloc because the receiver of a COM out value frees it with
// CoTaskMemFree. The view need not be terminated, so the zero is added here. Returns null when
// memory runs out.
char16_t* taskText(std::u16string_view value) {
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc((value.size() + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, value.data(), value.size() * sizeof(char16_t));
  copy[value.size()] = 0;
  return copy;
}

FILETIME fileTimeOf(uint64_t fileTime) {
  FILETIME result;
  // The cast keeps the low 32 bits: 0x0000000500000007 gives low 7 and high 5.
  result.dwLowDateTime = static_cast<DWORD>(fileTime);
  result.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  return result;
}

}  // namespace fakeopc::detail

#include "platform/time/calendar.h"

namespace fakeopc::detail {

uint64_t nowFileTime() { return platform::fileTimeNow(); }
// For measuring ages; its values are not times of day and must not be mixed with nowFileTime.
uint64_t nowNs() { return platform::clock().monotonicNs(); }

}  // namespace fakeopc::detail
