#include "platform/com/connection_points.h"

namespace platform::com {

EventSource::EventSource(IConnectionPointContainer* container, REFIID events, size_t limit)
    : container_(container), events_(events), limit_(limit) {}

EventSource::~EventSource() { unadviseAll(); }

HRESULT EventSource::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG EventSource::AddRef() { return container_->AddRef(); }
ULONG EventSource::Release() { return container_->Release(); }

HRESULT EventSource::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = events_;
  return S_OK;
}

HRESULT EventSource::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  container_->AddRef();
  *container = container_;
  return S_OK;
}

HRESULT EventSource::Advise(IUnknown* sink, uint32_t* cookie) {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (full()) return CONNECT_E_ADVISELIMIT;
  }
  void* events = nullptr;
  if (FAILED(sink->QueryInterface(events_, &events)) || events == nullptr) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> lock(mutex_);
  if (full()) {
    static_cast<IUnknown*>(events)->Release();
    return CONNECT_E_ADVISELIMIT;
  }
  *cookie = nextCookie_++;
  if (nextCookie_ == 0) nextCookie_ = 1;
  sinks_.push_back({*cookie, static_cast<IUnknown*>(events)});
  return S_OK;
}

HRESULT EventSource::Unadvise(uint32_t cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->cookie == cookie) {
        sink = it->sink;
        sinks_.erase(it);
        break;
      }
    }
  }
  if (sink == nullptr) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink may call back in
  return S_OK;
}

HRESULT EventSource::EnumConnections(IEnumConnections** connections) {
  if (connections != nullptr) *connections = nullptr;
  return E_NOTIMPL;
}

size_t EventSource::fire(const std::function<void(IUnknown* sink)>& fire) {
  std::vector<IUnknown*> snapshot;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshot.reserve(sinks_.size());
    for (const Connection& c : sinks_) {
      c.sink->AddRef();
      snapshot.push_back(c.sink);
    }
  }
  for (IUnknown* sink : snapshot) {
    fire(sink);
    sink->Release();
  }
  return snapshot.size();
}

size_t EventSource::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

void EventSource::setLimit(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
}

void EventSource::unadviseAll() {
  std::vector<Connection> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks.swap(sinks_);
  }
  for (const Connection& c : sinks) c.sink->Release();
}

HRESULT findConnectionPoint(std::initializer_list<EventSource*> sources, REFIID iid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  for (EventSource* source : sources) {
    if (source->events() == iid) {
      source->AddRef();
      *point = source;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace platform::com
