/*
 * Runs connection points through a small container with two event sources and sinks that count
 * their calls. The first test follows references and cookies through connecting, firing and
 * disconnecting, the second checks that enumerators keep what they were given, and the third does
 * all of this from several threads. Each test compares liveObjectCount before and after an inner
 * scope, so a reference that is never given back shows up as an object still alive.
 */
#include "platform/com/connection_points.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace platform::com {
namespace {

// {0C7E6A10-0000-4000-8000-0000000000E1}
constexpr IID IID_ITallyEvents{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xE1}};

class ITallyEvents : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_ITallyEvents;
  virtual HRESULT Changed(int32_t value) = 0;
};

class Sink final : public ComObject<Sink, ITallyEvents> {
 public:
  HRESULT Changed(int32_t value) override {
    events.fetch_add(1);
    last.store(value);
    return S_OK;
  }
  std::atomic<int> events{0};
  std::atomic<int32_t> last{0};
};

// An object that answers nothing but IUnknown.
class Deaf final : public ComObject<Deaf, IUnknown> {};

// {0C7E6A10-0000-4000-8000-0000000000E2}: a second event interface, never fired
constexpr IID IID_IOtherEvents{0x0C7E6A10, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xE2}};

class Source final : public ComObject<Source, IConnectionPointContainer> {
 public:
  // Lists the sources in the order events, other; the enumeration test relies on it when it
  // expects IID_IOtherEvents second.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return enumConnectionPoints({&events, &other}, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return findConnectionPoint({&events, &other}, iid, point);
  }
  void change(int32_t value) {
    events.fireTo<ITallyEvents>([value](ITallyEvents* sink) { sink->Changed(value); });
  }
  // The EventSource constructor only stores `this` and makes no call on it, so it can be passed
  // while Source is still being built.
  EventSource events{this, IID_ITallyEvents};
  EventSource other{this, IID_IOtherEvents};
};

TEST(ConnectionPointTest, AdviseFireUnadvise) {
  const int64_t before = liveObjectCount();
  {
    ComPtr<Source> source = ComPtr<Source>::adopt(new Source);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(IID_ITallyEvents, point.put()), S_OK);
    EXPECT_EQ(source->FindConnectionPoint(IID_IUnknown, point.put()), CONNECT_E_NOCONNECTION);
    // The failed lookup stored null in the out pointer, so the point has to be fetched again for
    // the steps below.
    ASSERT_EQ(source->FindConnectionPoint(IID_ITallyEvents, point.put()), S_OK);
    IID iid;
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, IID_ITallyEvents);
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
    EXPECT_EQ(container.get(), static_cast<IConnectionPointContainer*>(source.get()));

    ComPtr<Sink> a = ComPtr<Sink>::adopt(new Sink), b = ComPtr<Sink>::adopt(new Sink);
    uint32_t cookieA = 0, cookieB = 0;
    ASSERT_EQ(point->Advise(static_cast<ITallyEvents*>(a.get()), &cookieA), S_OK);
    ASSERT_EQ(point->Advise(static_cast<ITallyEvents*>(b.get()), &cookieB), S_OK);
    EXPECT_NE(cookieA, cookieB);
    source->change(7);
    EXPECT_EQ(a->events, 1);
    EXPECT_EQ(b->last, 7);
    ASSERT_EQ(point->Unadvise(cookieA), S_OK);
    // The first Unadvise erased the entry, so the same cookie no longer finds anything.
    EXPECT_EQ(point->Unadvise(cookieA), CONNECT_E_NOCONNECTION);
    source->change(8);
    // Still 1, because a was disconnected before the second change, while b has now had both.
    EXPECT_EQ(a->events, 1);
    EXPECT_EQ(b->events, 2);

    ComPtr<Deaf> deaf = ComPtr<Deaf>::adopt(new Deaf);
    // Starts at 99 so that the check for 0 below shows that Advise clears the cookie even when it
    // refuses the sink.
    uint32_t cookie = 99;
    EXPECT_EQ(point->Advise(deaf.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    // Sink b is still connected, so one connection meets the limit of 1 and the next Advise is
    // refused. Lowering the limit disconnects nobody.
    source->events.setLimit(1);
    EXPECT_EQ(point->Advise(static_cast<ITallyEvents*>(a.get()), &cookie), CONNECT_E_ADVISELIMIT);
    // Unlike a limit of 1, this refuses even once b is gone and the list is empty. The limit of 0
    // further down opens the list again.
    source->events.setLimit(EventSource::kRefuseAll);
    ASSERT_EQ(point->Unadvise(cookieB), S_OK);
    EXPECT_EQ(point->Advise(static_cast<ITallyEvents*>(a.get()), &cookie), CONNECT_E_ADVISELIMIT);
    source->events.setLimit(0);
    ASSERT_EQ(point->Advise(static_cast<ITallyEvents*>(a.get()), &cookie), S_OK);
    EXPECT_EQ(a->AddRef(), 3u);  // ours, the one below, the connection's
    a->Release();
    // The object releases its sinks when it ends.
    point.reset();
    // The container and point references count on the source object, which would outlive
    // source.reset() if either were still held.
    container.reset();
    source.reset();
    // The end of the source destroyed its SinkList, which released the connection's reference.
    // What is left is the test's own reference plus this AddRef, hence 2.
    EXPECT_EQ(a->AddRef(), 2u);
    a->Release();
  }
  EXPECT_EQ(liveObjectCount(), before);
}

// The connections and connection points as enumerated, in order.
std::vector<CONNECTDATA> connectionsOf(IConnectionPoint* point) {
  ComPtr<IEnumConnections> all;
  std::vector<CONNECTDATA> found;
  if (FAILED(point->EnumConnections(all.put()))) return found;
  // Items are fetched one at a time, the case in which COM lets the caller pass null for the
  // fetched count.
  CONNECTDATA one;
  while (all->Next(1, &one, nullptr) == S_OK) found.push_back(one);
  // Each pUnk in the result carries a reference that the caller has to release.
  return found;
}

TEST(ConnectionPointTest, EnumeratorsGiveSnapshotsOfPointsAndConnections) {
  const int64_t before = liveObjectCount();
  {
    ComPtr<Source> source = ComPtr<Source>::adopt(new Source);
    ComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(source->EnumConnectionPoints(points.put()), S_OK);
    IConnectionPoint* got[3] = {};
    ULONG fetched = 9;
    // Three are asked for and two exist, so the answer is S_FALSE with fetched at 2, and only
    // got[0] and got[1] hold references to release.
    ASSERT_EQ(points->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    IID iid;
    got[1]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_IOtherEvents);
    for (ULONG i = 0; i < fetched; ++i) got[i]->Release();
    EXPECT_EQ(points->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // Reset goes back to position 0 and Skip(1) moves to 1, where the copy is made. Skip(2) on the
    // original then finds a single item left and gives S_FALSE, while the copy still has the
    // second point to return.
    ASSERT_EQ(points->Reset(), S_OK);
    EXPECT_EQ(points->Skip(1), S_OK);
    ComPtr<IEnumConnectionPoints> copy;
    ASSERT_EQ(points->Clone(copy.put()), S_OK);
    EXPECT_EQ(points->Skip(2), S_FALSE);
    ASSERT_EQ(copy->Next(1, got, nullptr), S_OK);  // the copy is where the original was
    got[0]->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_IOtherEvents);
    got[0]->Release();

    ComPtr<Sink> a = ComPtr<Sink>::adopt(new Sink), b = ComPtr<Sink>::adopt(new Sink);
    uint32_t cookieA = 0, cookieB = 0;
    EXPECT_TRUE(connectionsOf(&source->events).empty());
    ASSERT_EQ(source->events.Advise(static_cast<ITallyEvents*>(a.get()), &cookieA), S_OK);
    ASSERT_EQ(source->events.Advise(static_cast<ITallyEvents*>(b.get()), &cookieB), S_OK);
    // Taken while both sinks are connected and before a is removed, so this enumerator must list
    // two connections while one asked for afterwards lists only b.
    ComPtr<IEnumConnections> taken;
    ASSERT_EQ(source->events.EnumConnections(taken.put()), S_OK);
    ASSERT_EQ(source->events.Unadvise(cookieA), S_OK);
    a.reset();  // the snapshot keeps it alive
    const std::vector<CONNECTDATA> now = connectionsOf(&source->events);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].dwCookie, cookieB);
    EXPECT_EQ(now[0].pUnk, static_cast<ITallyEvents*>(b.get()));
    for (const CONNECTDATA& c : now) c.pUnk->Release();
    CONNECTDATA then[2];
    ASSERT_EQ(taken->Next(2, then, &fetched), S_OK);
    EXPECT_EQ(then[0].dwCookie, cookieA);
    EXPECT_EQ(then[1].dwCookie, cookieB);
    // The test's reference and the connection's are both gone, so sink a now lives through the
    // enumeration alone. Calling Changed on it shows that the pointer still leads to a working
    // object.
    ComPtr<ITallyEvents> first;
    ASSERT_EQ(then[0].pUnk->QueryInterface(IID_ITallyEvents, first.putVoid()), S_OK);
    EXPECT_EQ(first->Changed(3), S_OK);
    for (CONNECTDATA& c : then) c.pUnk->Release();
    EXPECT_EQ(points->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(source->events.EnumConnections(nullptr), E_POINTER);
  }
  EXPECT_EQ(liveObjectCount(), before);
}

// One thread fires, one enumerates, and the test's own thread connects and disconnects 2000
// short-lived sinks on the same source. The steady sink stays connected throughout and serves as
// the measure: no firing and no enumeration may miss it.
TEST(ConnectionPointTest, FiringIsSafeWhileSinksComeAndGo) {
  const int64_t before = liveObjectCount();
  {
    ComPtr<Source> source = ComPtr<Source>::adopt(new Source);
    ComPtr<Sink> steady = ComPtr<Sink>::adopt(new Sink);
    uint32_t steadyCookie = 0;
    ASSERT_EQ(source->events.Advise(static_cast<ITallyEvents*>(steady.get()), &steadyCookie), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> fired{0};
    std::thread firing([&] {
      for (int32_t i = 1; !stop.load(); ++i) {
        source->change(i);
        // Counted after change returns, so once the thread has been joined the number equals the
        // firings completed.
        fired.fetch_add(1);
      }
    });
    // Connections enumerated meanwhile: the steady sink always among them, each sink alive.
    std::atomic<bool> steadySeen{true};
    std::thread enumerating([&] {
      while (!stop.load()) {
        bool seen = false;
        for (const CONNECTDATA& c : connectionsOf(&source->events)) {
          seen = seen || c.dwCookie == steadyCookie;
          ComPtr<ITallyEvents> events;
          // The sink may have been unadvised since the snapshot was taken; the reference in c
          // keeps it able to answer.
          if (FAILED(c.pUnk->QueryInterface(IID_ITallyEvents, events.putVoid()))) steadySeen = false;
          c.pUnk->Release();
        }
        if (!seen) steadySeen = false;
      }
    });
    for (int round = 0; round < 2000; ++round) {
      // Each transient sink is dropped by the test right after Advise: the connection's
      // reference (and a firing's) keeps it alive.
      ComPtr<Sink> transient = ComPtr<Sink>::adopt(new Sink);
      uint32_t cookie = 0;
      ASSERT_EQ(source->events.Advise(static_cast<ITallyEvents*>(transient.get()), &cookie), S_OK);
      transient.reset();
      ASSERT_EQ(source->events.Unadvise(cookie), S_OK);
    }
    while (fired.load() < 100) std::this_thread::yield();
    // Reached only after at least 100 firings, so the firing thread has really run even if the
    // rounds above finished before it got going.
    stop = true;
    firing.join();
    enumerating.join();
    // Steady was connected before the first firing and is removed after the last, so each firing
    // reached it exactly once. The comparison has to wait for the join, or the two counts could be
    // read in the middle of a firing.
    EXPECT_EQ(steady->events.load(), fired.load());
    EXPECT_TRUE(steadySeen.load());
    // Each transient sink was removed by its own cookie, which leaves only the steady one.
    EXPECT_EQ(source->events.connections(), 1u);
    ASSERT_EQ(source->events.Unadvise(steadyCookie), S_OK);
  }
  EXPECT_EQ(liveObjectCount(), before);
}

}  // namespace
}  // namespace platform::com
