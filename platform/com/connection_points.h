// Connection points: how an object calls its clients back (events, data changes).
//
// A client finds the object's connection point for an event interface through
// IConnectionPointContainer::FindConnectionPoint and hands it a sink with Advise, getting a cookie
// that Unadvise takes back. EventSource is the reusable connection point: an object embeds one per
// event interface; it counts references through its container (it lives as long as the object), and
// fires to a snapshot of its sinks taken under its lock, so that a sink advised or unadvised while
// an event is fired on another thread is safe (an unadvised sink may get the event in flight, and is
// released after it). EnumConnections and a container's EnumConnectionPoints (enumConnectionPoints
// below) give snapshots: what was connected when they were asked.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/com/unknown.h"

namespace platform::com {

inline constexpr HRESULT CONNECT_E_NOCONNECTION = hresultOf(0x80040200u);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = hresultOf(0x80040201u);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresultOf(0x80040202u);

// {B196B284-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPointContainer{0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B286-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPoint{0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// {B196B287-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnections{0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B285-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnectionPoints{0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

class IConnectionPoint;
class IConnectionPointContainer;

// One connection: the sink (counted: the receiver releases it) and its cookie.
struct CONNECTDATA {
  IUnknown* pUnk;
  uint32_t dwCookie;
};

class IEnumConnections : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IEnumConnections;
  virtual HRESULT Next(ULONG count, CONNECTDATA* connections, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** copy) = 0;

 protected:
  ~IEnumConnections() = default;
};

class IEnumConnectionPoints : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IEnumConnectionPoints;
  virtual HRESULT Next(ULONG count, IConnectionPoint** points, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** copy) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

class IConnectionPoint : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IConnectionPoint;
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The sink must answer QueryInterface for the event interface (else CONNECT_E_CANNOTCONNECT).
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(uint32_t cookie) = 0;  // CONNECT_E_NOCONNECTION for an unknown cookie
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

class IConnectionPointContainer : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IConnectionPointContainer;
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  // CONNECT_E_NOCONNECTION when the object has no connection point for `iid`.
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// The counted sinks of a connection point or advise holder, by cookie, under one lock: what
// EventSource and DataAdviseHolder share. Each sink carries a tag (the data format it asked for).
class SinkList {
 public:
  // A limit of 0 takes any number; kRefuseAll takes none.
  static constexpr size_t kRefuseAll = SIZE_MAX;
  explicit SinkList(size_t limit = 0) : limit_(limit) {}
  ~SinkList() { releaseAll(); }
  SinkList(const SinkList&) = delete;
  SinkList& operator=(const SinkList&) = delete;

  // Keeps `sink` (its reference passes to the list) and gives its cookie, or refuses with
  // CONNECT_E_ADVISELIMIT (the reference stays the caller's).
  HRESULT add(IUnknown* sink, uint32_t tag, uint32_t* cookie);
  // The sink of `cookie` with its reference (the caller releases it), or null.
  IUnknown* remove(uint32_t cookie);
  struct Entry {
    IUnknown* sink;
    uint32_t tag;
    uint32_t cookie;
  };
  // The sinks now, each with a reference of its own (release them), taken under the lock.
  std::vector<Entry> snapshot() const;
  bool full() const;
  size_t size() const;
  void setLimit(size_t limit);
  void releaseAll();

 private:
  struct Connection {
    uint32_t cookie;
    IUnknown* sink;
    uint32_t tag;
  };
  bool fullLocked() const { return limit_ == kRefuseAll || (limit_ != 0 && sinks_.size() >= limit_); }
  mutable std::mutex mutex_;
  std::vector<Connection> sinks_;
  size_t limit_;
  uint32_t nextCookie_ = 1;
};

// The connection point for one event interface, embedded in its container object.
class EventSource final : public IConnectionPoint {
 public:
  // `container` is the object that embeds this (its IUnknown); `limit` is the count of sinks
  // accepted at once (0: any number).
  EventSource(IConnectionPointContainer* container, REFIID events, size_t limit = 0);
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;   // the container's
  ULONG Release() override;  // the container's
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
  HRESULT Unadvise(uint32_t cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  // Calls `fire` with each sink (as the event interface, cast from the pointer its QueryInterface
  // gave) outside the lock; returns the count of sinks called.
  size_t fire(const std::function<void(IUnknown* sink)>& fire);
  template <class Events>
  size_t fireTo(const std::function<void(Events* sink)>& fire) {
    return this->fire([&](IUnknown* sink) { fire(static_cast<Events*>(sink)); });
  }
  size_t connections() const { return sinks_.size(); }
  // Changes the limit: 0 any number, kRefuseAll none at all (Advise answers CONNECT_E_ADVISELIMIT).
  static constexpr size_t kRefuseAll = SinkList::kRefuseAll;
  void setLimit(size_t limit) { sinks_.setLimit(limit); }
  // Releases every sink (when the object shuts down).
  void unadviseAll() { sinks_.releaseAll(); }
  const IID& events() const { return events_; }

 private:
  IConnectionPointContainer* container_;
  IID events_;
  SinkList sinks_;
};

// FindConnectionPoint and EnumConnectionPoints over a container's event sources.
HRESULT findConnectionPoint(std::initializer_list<EventSource*> sources, REFIID iid, IConnectionPoint** point);
HRESULT enumConnectionPoints(std::initializer_list<EventSource*> sources, IEnumConnectionPoints** points);

}  // namespace platform::com
