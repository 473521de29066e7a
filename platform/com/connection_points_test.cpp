#include "platform/com/connection_points.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

class Source final : public ComObject<Source, IConnectionPointContainer> {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return findConnectionPoint({&events}, iid, point);
  }
  void change(int32_t value) {
    events.fireTo<ITallyEvents>([value](ITallyEvents* sink) { sink->Changed(value); });
  }
  EventSource events{this, IID_ITallyEvents};
};

TEST(ConnectionPointTest, AdviseFireUnadvise) {
  const int64_t before = liveObjectCount();
  {
    ComPtr<Source> source = ComPtr<Source>::adopt(new Source);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(source->FindConnectionPoint(IID_ITallyEvents, point.put()), S_OK);
    EXPECT_EQ(source->FindConnectionPoint(IID_IUnknown, point.put()), CONNECT_E_NOCONNECTION);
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
    EXPECT_EQ(point->Unadvise(cookieA), CONNECT_E_NOCONNECTION);
    source->change(8);
    EXPECT_EQ(a->events, 1);
    EXPECT_EQ(b->events, 2);

    ComPtr<Deaf> deaf = ComPtr<Deaf>::adopt(new Deaf);
    uint32_t cookie = 99;
    EXPECT_EQ(point->Advise(deaf.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    source->events.setLimit(1);
    EXPECT_EQ(point->Advise(static_cast<ITallyEvents*>(a.get()), &cookie), CONNECT_E_ADVISELIMIT);
    source->events.setLimit(EventSource::kRefuseAll);
    ASSERT_EQ(point->Unadvise(cookieB), S_OK);
    EXPECT_EQ(point->Advise(static_cast<ITallyEvents*>(a.get()), &cookie), CONNECT_E_ADVISELIMIT);
    source->events.setLimit(0);
    ASSERT_EQ(point->Advise(static_cast<ITallyEvents*>(a.get()), &cookie), S_OK);
    EXPECT_EQ(a->AddRef(), 3u);  // ours, the one below, the connection's
    a->Release();
    // The object releases its sinks when it ends.
    point.reset();
    container.reset();
    source.reset();
    EXPECT_EQ(a->AddRef(), 2u);
    a->Release();
  }
  EXPECT_EQ(liveObjectCount(), before);
}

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
        fired.fetch_add(1);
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
    stop = true;
    firing.join();
    EXPECT_EQ(steady->events.load(), fired.load());
    EXPECT_EQ(source->events.connections(), 1u);
    ASSERT_EQ(source->events.Unadvise(steadyCookie), S_OK);
  }
  EXPECT_EQ(liveObjectCount(), before);
}

}  // namespace
}  // namespace platform::com
