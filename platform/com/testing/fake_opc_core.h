// What the fake OPC servers share inside their library: the callback thread of a server object, the
// state of a server kind (call log, switched failures) and the texts of the call log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/connection_points.h"
#include "platform/com/testing/fake_opc.h"

namespace fakeopc::detail {

// One thread that makes a server object's callbacks, in the order they were posted. Its owner
// finishes it before anything its tasks use goes (finish, or the destructor).
class CallbackThread {
 public:
  CallbackThread();
  ~CallbackThread() { finish(); }
  CallbackThread(const CallbackThread&) = delete;
  CallbackThread& operator=(const CallbackThread&) = delete;

  void post(std::function<void()> task);
  // True when everything posted before the call has run within `timeout`.
  bool drain(std::chrono::milliseconds timeout);
  // Runs what is posted, then ends the thread. Called on the thread itself (the last reference of
  // a server went in one of its callbacks), it drops what is still posted and lets the thread end
  // once the running task returns.
  void finish();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<std::function<void()>> tasks;
    bool busy = false;
    bool stop = false;
    bool dropRest = false;
  };
  static void run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The call log and the switched failures of one server kind, and the callback threads of its live
// objects (for Drain). Every method takes the kind's own lock.
class Kind {
 public:
  explicit Kind(std::vector<std::string> calls) : calls_(std::move(calls)) {}

  // E_INVALIDARG for a call that is not one of the kind's.
  HRESULT setFailure(std::string_view call, HRESULT hr, DWORD times);
  // The same for a control's call (E_INVALIDARG for null).
  HRESULT setFailure(const char16_t* call, HRESULT hr, DWORD times);
  // The failure switched on for `call`, counted down; S_OK when none.
  HRESULT takeFailure(std::string_view call);
  void log(std::string line);
  std::string logText() const;
  HRESULT logText(BSTR* log) const;  // as a control gives it
  void clearLog();
  void resetFailures();

  void addThread(const std::shared_ptr<CallbackThread>& thread);
  bool drain(std::chrono::milliseconds timeout);
  HRESULT drain(DWORD timeoutMs) { return drain(std::chrono::milliseconds(timeoutMs)) ? S_OK : E_ABORT; }

 private:
  struct Failure {
    HRESULT hr;
    DWORD left;  // 0: until switched off
  };
  const std::vector<std::string> calls_;
  mutable std::mutex mutex_;
  std::map<std::string, Failure, std::less<>> failures_;
  std::string log_;
  std::vector<std::weak_ptr<CallbackThread>> threads_;
};

// One call of an interface of a fake: checks the switched failure, and logs one line with the
// arguments and the result.
//   Call call(kind, "IOPCServer::GetStatus", "");
//   if (call.switched()) return call.failure();
//   ...
//   return call.done(S_OK);
class Call {
 public:
  Call(Kind& kind, const char* name, std::string args);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool switched() const { return switched_ != S_OK; }
  HRESULT failure();
  HRESULT done(HRESULT hr);
  // More argument text, once known (the handles a call gave out).
  void note(std::string_view more) { args_ += more; }

 private:
  Kind& kind_;
  const char* name_;
  std::string args_;
  HRESULT switched_;
  bool logged_ = false;
};

// The lines of the setup file (QZ_FAKE_OPC_SETUP) that name `server` ("da", "companion", "ae"), as
// their fields after the server's, each with its command first; what does not read is reported
// to `kind` and standard error by `bad` (file and line added). None without the file.
struct SetupLine {
  std::string where;  // "<file> line <n>"
  std::string command;
  std::vector<std::string> fields;
};
std::vector<SetupLine> setupLines(std::string_view server);
void reportSetup(Kind& kind, const SetupLine& line, const std::string& what);
// A value of a setup line: `type` R8, R4, I4, BOOL or BSTR; the error text when it does not read.
bool setupValue(const std::string& type, const std::string& text, VARIANT* value, std::string* error);
// A whole number of a setup line from `low` to `high`.
bool setupNumber(const std::string& text, uint64_t low, uint64_t high, uint64_t* number);

// Log texts.
std::string hex(HRESULT hr);
std::string text(const char16_t* value);  // quoted, or null
std::string text(std::u16string_view value);
std::string valueText(const VARIANT& value);
// A CoTaskMemAlloc'ed copy, for out parameters.
char16_t* taskText(std::u16string_view value);
FILETIME fileTimeOf(uint64_t fileTime);

}  // namespace fakeopc::detail

namespace fakeopc::detail {

// A VARIANT that owns its value (copied with VariantCopy, cleared at the end).
class Value {
 public:
  Value() = default;
  explicit Value(const VARIANT& v) { VariantCopy(&v_, &v); }
  Value(const Value& other) { VariantCopy(&v_, &other.v_); }
  Value& operator=(const Value& other) {
    VariantCopy(&v_, &other.v_);
    return *this;
  }
  ~Value() { VariantClear(&v_); }
  const VARIANT& get() const { return v_; }
  VARIANT& get() { return v_; }

 private:
  VARIANT v_;
};

// A connection point that logs and switches its calls and fires through an EventSource. `name`
// is the event interface's, for the call names ("IConnectionPoint(<name>)::Advise").
class LoggedPoint final : public IConnectionPoint {
 public:
  LoggedPoint(Kind& kind, IConnectionPointContainer* container, REFIID events, const char* adviseCall,
              const char* unadviseCall)
      : kind_(kind), source_(container, events), adviseCall_(adviseCall), unadviseCall_(unadviseCall) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
      *object = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return source_.AddRef(); }
  ULONG Release() override { return source_.Release(); }
  HRESULT GetConnectionInterface(IID* iid) override { return source_.GetConnectionInterface(iid); }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** c) override {
    return source_.GetConnectionPointContainer(c);
  }
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override {
    Call call(kind_, adviseCall_, "");
    if (call.switched()) {
      if (cookie != nullptr) *cookie = 0;
      return call.failure();
    }
    const HRESULT hr = source_.Advise(sink, cookie);
    if (SUCCEEDED(hr)) call.note("cookie=" + std::to_string(*cookie));
    return call.done(hr);
  }
  HRESULT Unadvise(uint32_t cookie) override {
    Call call(kind_, unadviseCall_, "cookie=" + std::to_string(cookie));
    if (call.switched()) return call.failure();
    return call.done(source_.Unadvise(cookie));
  }
  HRESULT EnumConnections(IEnumConnections** connections) override {
    return source_.EnumConnections(connections);
  }

  EventSource& source() { return source_; }
  const IID& events() const { return source_.events(); }

 private:
  Kind& kind_;
  EventSource source_;
  const char* adviseCall_;
  const char* unadviseCall_;
};

// IConnectionPointContainer::FindConnectionPoint of a container with one point (none when
// `point` is null): logged and switchable.
HRESULT findLoggedPoint(Kind& kind, LoggedPoint* offered, REFIID iid, IConnectionPoint** point);

// Weak references to the cores of live objects, which the controls reach.
template <class T>
class LiveList {
 public:
  void add(const std::shared_ptr<T>& object) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(objects_, [](const std::weak_ptr<T>& w) { return w.expired(); });
    objects_.push_back(object);
  }
  std::vector<std::shared_ptr<T>> live() const {
    std::vector<std::shared_ptr<T>> result;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::weak_ptr<T>& w : objects_)
      if (std::shared_ptr<T> object = w.lock()) result.push_back(std::move(object));
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<T>> objects_;
};

// A call that the fake does not carry out: logged, switchable, E_NOTIMPL otherwise.
inline HRESULT notImplemented(Kind& kind, const char* name) {
  Call call(kind, name, "");
  if (call.switched()) return call.failure();
  return call.done(E_NOTIMPL);
}

// The library's parts (fake_opc_da.cpp, fake_opc_ae.cpp).
HRESULT createDaServer(bool companion, REFIID iid, void** object);
HRESULT daControl(bool companion, IFakeDaControl** control);
HRESULT createAeServer(REFIID iid, void** object);
HRESULT aeControl(IFakeAeControl** control);
// The clock's wall time as a FILETIME count, and its monotonic time.
uint64_t nowFileTime();
uint64_t nowNs();

}  // namespace fakeopc::detail
