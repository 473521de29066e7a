/*
 * Holds the sinks of an event interface and calls them from counted copies of the list, so that
 * events are fired and references given back after the mutex is dropped. Advise asks the sink for
 * the event interface and hands that reference to the SinkList, where it stays until Unadvise or
 * releaseAll gives it back. Firing and enumerating both start from a snapshot, whose extra
 * references must be released by whoever ends up with them. The two free functions search or list
 * the sources of a container.
 */
#include "platform/com/connection_points.h"

#include "platform/com/enumerator.h"

namespace platform::com {

HRESULT SinkList::add(IUnknown* sink, uint32_t tag, uint32_t* cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Decided under the same lock as the insertion: the earlier full() in Advise can be out of date
  // by now, as another thread may have taken the last place.
  if (fullLocked()) return CONNECT_E_ADVISELIMIT;
  *cookie = nextCookie_++;
  // After cookie 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, so 0 is never handed out
  // and can stand for no connection.
  if (nextCookie_ == 0) nextCookie_ = 1;
  sinks_.push_back({*cookie, sink, tag});
  return S_OK;
}

IUnknown* SinkList::remove(uint32_t cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
    if (it->cookie == cookie) {
      IUnknown* sink = it->sink;
      sinks_.erase(it);
      return sink;
    }
  }
  return nullptr;
}

std::vector<SinkList::Entry> SinkList::snapshot() const {
  std::vector<Entry> entries;
  std::lock_guard<std::mutex> lock(mutex_);
  entries.reserve(sinks_.size());
  for (const Connection& c : sinks_) {
    // Counted while the lock is held: after it, another thread's remove could lead to the last
    // Release before the caller uses the sink.
    c.sink->AddRef();
    entries.push_back({c.sink, c.tag, c.cookie});
  }
  return entries;
}

bool SinkList::full() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fullLocked();
}

size_t SinkList::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sinks_.size();
}

void SinkList::setLimit(size_t limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  limit_ = limit;
}

void SinkList::releaseAll() {
  std::vector<Connection> sinks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties the list in one step, so a concurrent remove finds nothing here and no reference is
    // released twice.
    sinks.swap(sinks_);
  }
  for (const Connection& c : sinks) c.sink->Release();  // outside the lock: a sink may call back in
}

EventSource::EventSource(IConnectionPointContainer* container, REFIID events, size_t limit)
    : container_(container), events_(events), sinks_(limit) {}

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
  // Spares the sink a QueryInterface when the list is already full; add has the final say.
  if (sinks_.full()) return CONNECT_E_ADVISELIMIT;
  void* events = nullptr;
  // The pointer kept is the one given for events_, which is what lets fireTo cast it back to the
  // event interface.
  if (FAILED(sink->QueryInterface(events_, &events)) || events == nullptr) return CONNECT_E_CANNOTCONNECT;
  const HRESULT hr = sinks_.add(static_cast<IUnknown*>(events), 0, cookie);
  if (FAILED(hr)) static_cast<IUnknown*>(events)->Release();
  return hr;
}

HRESULT EventSource::Unadvise(uint32_t cookie) {
  IUnknown* sink = sinks_.remove(cookie);
  if (sink == nullptr) return CONNECT_E_NOCONNECTION;
  sink->Release();  // outside the lock: the sink may call back in
  return S_OK;
}

namespace {

struct ConnectionItem {
  static HRESULT copy(CONNECTDATA& to, const CONNECTDATA& from) {
    to = from;
    to.pUnk->AddRef();
    return S_OK;
  }
  static void clear(CONNECTDATA& item) { item.pUnk->Release(); }
};

}  // namespace

HRESULT EventSource::EnumConnections(IEnumConnections** connections) {
  if (connections == nullptr) return E_POINTER;
  std::vector<CONNECTDATA> items;
  // Each entry's reference passes to its CONNECTDATA and on into the enumerator, so none is
  // released here.
  for (const SinkList::Entry& entry : sinks_.snapshot()) items.push_back({entry.sink, entry.cookie});
  return SnapshotEnumerator<IEnumConnections, CONNECTDATA, ConnectionItem>::make(std::move(items), connections);
}

size_t EventSource::fire(const std::function<void(IUnknown* sink)>& fire) {
  const std::vector<SinkList::Entry> snapshot = sinks_.snapshot();
  for (const SinkList::Entry& entry : snapshot) {
    fire(entry.sink);
    // If the sink was unadvised during the loop, this may be its last reference.
    entry.sink->Release();
  }
  return snapshot.size();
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

HRESULT enumConnectionPoints(std::initializer_list<EventSource*> sources, IEnumConnectionPoints** points) {
  if (points == nullptr) return E_POINTER;
  std::vector<IConnectionPoint*> items;
  for (EventSource* source : sources) {
    source->AddRef();
    items.push_back(source);
  }
  return SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, InterfaceItem<IConnectionPoint>>::make(
      std::move(items), points);
}

}  // namespace platform::com
