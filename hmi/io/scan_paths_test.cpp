/*
 * Checks the value road without a real driver or tag database. A map of tags and a scripted driver
 * set stand behind the two interfaces, and the tests call the storing, marking, routing and
 * write-value code directly before running whole scan cycles. Counters for stores and queueing
 * show not only the final status but also whether a step took place at all.
 */
#include "hmi/io/scan_paths.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace scan_paths_test {

using namespace hmi::io;

// A small tag table: per index a data type, a status, the device's partner flag and the stored values.
struct FakeTags : IScanTarget {
  struct Tag {
    int32_t dataType = 1;
    // Tags start bad, so a first good value is a status change and gets queued.
    int32_t status = 1;
    bool partner = false;
    bool keeps = false;
    int stores = 0;
    ScanValue last{};
    int queued = 0;
  };
  std::map<int32_t, Tag> tags;
  bool HasTag(int32_t i) const override { return tags.count(i) != 0; }
  // `at` throws for an unknown index, so code that asks about a tag without checking HasTag first
  // fails the test.
  bool PartnerActive(int32_t i) const override { return tags.at(i).partner; }
  int32_t DataType(int32_t i) const override { return tags.at(i).dataType; }
  int32_t Status(int32_t i) const override { return tags.at(i).status; }
  void SetStatus(int32_t i, int32_t s) override { tags.at(i).status = s; }
  bool KeepsWrittenValue(int32_t i) const override { return tags.at(i).keeps; }
  // Only counts and keeps the value; the queue counter therefore shows just what the storing code
  // queues itself.
  void StoreValue(int32_t i, int32_t, const ScanValue& v, int32_t) override {
    ++tags.at(i).stores;
    tags.at(i).last = v;
  }
  void QueueChanged(int32_t i) override { ++tags.at(i).queued; }
};

hmidrv::DriverValueRecord Rec(int32_t id, double v) {
  hmidrv::DriverValueRecord r{};
  r.pointId = id;
  r.SetNumber(v);
  return r;
}

TEST(ScanStore, PrimaryPartnerBadAndSkippedRecords) {
  FakeTags t;
  t.tags[5] = {};
  t.tags[6] = {};
  t.tags[6].partner = true;
  const hmidrv::DriverValueRecord recs[] = {
      Rec(-6, 0),                     // tag 5 bad (it was 1 already: not queued); ids are index + 1
      Rec(hmidrv::kSkippedPointId, 1),
      Rec(7, 2.5),                    // primary copy of a tag whose partner is active: ignored
      Rec(507, 4.5),                  // the partner copy: taken
      Rec(-506, 0),                   // partner copy of tag 5, partner not active: ignored
      Rec(99, 1),                     // unknown tag
      Rec(0, 1),                      // no point has the id 0
  };
  // With 500 tags, 507 gives 507 - 1 - 500 = 6, the partner copy of tag 6, while 7 gives 6 as the
  // primary copy.
  StoreDriverRecords(t, recs, 7, 500, false);
  EXPECT_EQ(t.tags[5].status, 1);
  EXPECT_EQ(t.tags[5].queued, 0);
  EXPECT_EQ(t.tags[6].status, 0);
  // One store, not two: the record with id 7 was ignored.
  EXPECT_EQ(t.tags[6].stores, 1);
  EXPECT_EQ(t.tags[6].last.analog, 4.5);
  EXPECT_EQ(t.tags[6].queued, 1);

  // A good value with an already good status queues nothing here; a bad report then does.
  const hmidrv::DriverValueRecord again[] = {Rec(507, 4.5), Rec(-507, 0)};
  StoreDriverRecords(t, again, 1, 500, false);
  EXPECT_EQ(t.tags[6].queued, 1);
  // The negated partner id follows the same rule as the positive one: -507 is taken because the
  // partner of tag 6 is active.
  StoreDriverRecords(t, again + 1, 1, 500, false);
  EXPECT_EQ(t.tags[6].status, 1);
  EXPECT_EQ(t.tags[6].queued, 2);
}

// The first tag of the database is point 1, so a driver can report it bad (a negated id); no point is 0.
TEST(ScanStore, TheFirstTagIsPointOneAndCanBeReportedBad) {
  EXPECT_EQ(PointIdOfTag(0, 10, false), 1);
  EXPECT_EQ(PointIdOfTag(0, 10, true), 11);
  FakeTags t;
  t.tags[0] = {};
  const hmidrv::DriverValueRecord good[] = {Rec(1, 3)};
  StoreDriverRecords(t, good, 1, 10, false);
  EXPECT_EQ(t.tags[0].status, 0);
  EXPECT_EQ(t.tags[0].stores, 1);
  const hmidrv::DriverValueRecord bad[] = {Rec(-1, 0), Rec(0, 5)};
  // The value 5 under id 0 must not reach tag 0, so its store count stays at 1.
  StoreDriverRecords(t, bad, 2, 10, false);
  EXPECT_EQ(t.tags[0].status, 1);
  EXPECT_EQ(t.tags[0].stores, 1);
}

TEST(ScanStore, DigitalTruncationAndTextPointers) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{0.7, 0}, {-1.5, -1}, {3.99, 3}, {1e12, 2147483647}, {-1e12, -2147483647 - 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(ScanValueOf(Rec(1, c.in), 0).digital, c.out) << c.in;
  }
  hmidrv::DriverValueRecord r{};
  const char16_t* text = u"hello";
  r.SetText(text);
  // Compares the pointers, not the characters: the conversion passes the text on without copying
  // it.
  EXPECT_EQ(ScanValueOf(r, 2).text, text);
}

TEST(ScanStore, IoSimulationKeepsStatusAndStoresOnlyWriteThroughTags) {
  FakeTags t;
  t.tags[1] = {};
  t.tags[1].status = 0;
  t.tags[2] = {};
  t.tags[2].keeps = true;
  // Under simulation the first two records hit tag 1: the bad report leaves it good and the value
  // is not stored. The third goes to tag 2, which keeps written values and so takes it.
  const hmidrv::DriverValueRecord recs[] = {Rec(-2, 0), Rec(2, 3), Rec(3, 4)};
  StoreDriverRecords(t, recs, 3, 10, true);
  EXPECT_EQ(t.tags[1].status, 0);
  EXPECT_EQ(t.tags[1].stores, 0);
  EXPECT_EQ(t.tags[2].stores, 1);
}

TEST(ScanStore, MarkPointActive) {
  FakeTags t;
  t.tags[3] = {};
  t.tags[3].status = 3;
  EXPECT_EQ(MarkPointActive(t, 4, 0x101, 10), 1);  // low byte 1; point id 4 is tag 3
  EXPECT_EQ(t.tags[3].status, 0);
  EXPECT_EQ(t.tags[3].queued, 1);
  // 14 - 1 - 10 = 3, the same tag. Marking does not ask which side is active, so the partner id
  // works although the partner is not active.
  EXPECT_EQ(MarkPointActive(t, 14, 0, 10), 1);  // partner id reduced
  EXPECT_EQ(t.tags[3].status, 10);
  EXPECT_EQ(MarkPointActive(t, 4, 1, 10), 1);  // inactive stays until a good value
  EXPECT_EQ(t.tags[3].status, 10);
  EXPECT_EQ(MarkPointActive(t, 4, 7, 10), 1);
  // Two changes were queued, 3 to 0 and 0 to 10; the last two calls changed no status.
  EXPECT_EQ(t.tags[3].queued, 2);
  EXPECT_EQ(MarkPointActive(t, 5, 1, 10), 0);
}

// Walks one link through its cases: primary active, partner active, an address of its own, the
// driver kinds swapped, and no link at all.
TEST(WriteRouting, PrimaryPartnerAndNoDevice) {
  CDevice d;
  d.name = u"D";
  d.partnerName = u"~D";
  d.driverId = 410;
  d.partnerDriverId = 5;
  d.hasPartner = 1;
  DeviceTagLink link;
  link.tagIndex = 4;
  link.device = &d;
  link.deviceText = u"D";
  link.address = u"Srv.Item";

  WriteRoute r = RouteTagWrite(&link, 4, 100);
  EXPECT_EQ(r.driverId, 410);
  EXPECT_EQ(r.deviceText, u"D");
  EXPECT_EQ(r.address, u"Srv.Item");
  EXPECT_EQ(r.pointId, 5);  // tag index + 1

  d.partnerActive = 1;
  r = RouteTagWrite(&link, 4, 100);
  EXPECT_EQ(r.driverId, 5);
  EXPECT_EQ(r.deviceText, u"~D");
  // The partner's driver is not the integrated one, so the server part before the dot is dropped.
  EXPECT_EQ(r.address, u"Item");
  // The partner id is the primary id plus the tag count: 5 + 100.
  EXPECT_EQ(r.pointId, 105);

  const std::u16string_view own = u"Queued.Addr";
  r = RouteTagWrite(&link, 4, 100, &own);
  // A given address is used whole; the part before its dot stays even though the partner is
  // active.
  EXPECT_EQ(r.address, u"Queued.Addr");
  EXPECT_EQ(r.pointId, 105);

  d.driverId = 5;
  d.partnerDriverId = 410;
  link.partnerAddress = u"~D.R1";
  r = RouteTagWrite(&link, 4, 100);
  // With the integrated driver on the partner's side, the address comes from the link's partner
  // address instead of being shortened.
  EXPECT_EQ(r.address, u"~D.R1");

  r = RouteTagWrite(nullptr, 8, 100);
  EXPECT_EQ(r.driverId, -1);
  EXPECT_EQ(r.pointId, 9);
}

TEST(WriteValue, LongTextIsCutOnACopy) {
  // Lengths around the limit: 511 fits exactly and 512 is the first to be cut; the empty text must
  // still be handed over as text.
  for (size_t length : {size_t{0}, size_t{511}, size_t{512}, size_t{600}}) {
    std::u16string tagText(length, u'x');
    const char16_t* pointer = tagText.c_str();
    CDriverWriteValue value(hmidrv::XJ_STRING_WRITE, &pointer);
    const char16_t* handed = *static_cast<const char16_t* const*>(value.Get());
    EXPECT_EQ(std::u16string_view(handed).size(), std::min<size_t>(length, 511));
    EXPECT_EQ(value.WasCut(), length > 511);
    EXPECT_EQ(tagText.size(), length);  // the tag's own text is untouched
    EXPECT_EQ(std::u16string_view(tagText.c_str()).size(), length);
  }
  const double analog = 2.5;
  CDriverWriteValue number(hmidrv::XJ_REGISTER_WRITE, &analog);
  // A number is not copied, so the driver gets the caller's own address.
  EXPECT_EQ(number.Get(), &analog);
}

// Drivers that deliver scripted results; can throw.
struct FakeDrivers : IScanDrivers {
  int starts = 0;
  int32_t startResult = 0;
  bool throwOnUpdate = false;
  std::vector<std::vector<hmidrv::DriverValueRecord>> results;
  // Runs before the scripted exception and the deliveries, while the cycle is still busy.
  std::function<void()> duringUpdate;
  int32_t StartIntegratedDriver() override {
    ++starts;
    return startResult;
  }
  void UpdateAll(uint32_t, const std::function<void(const hmidrv::DriverValueRecord*, int32_t)>& deliver) override {
    if (duringUpdate) duringUpdate();
    if (throwOnUpdate) throw std::runtime_error("driver fault");
    for (auto& r : results) deliver(r.data(), static_cast<int32_t>(r.size()));
  }
};

TEST(ScanCycle, OrderReentrancyStartOnceAndExceptions) {
  FakeTags t;
  t.tags[1] = {};
  FakeDrivers drivers;
  drivers.results = {{Rec(2, 7)}};  // point id 2: tag 1
  CScanCycle cycle;
  int flushes = 0;
  // Starts as true, so the check below fails if the nested call never happens or is let through.
  bool nested = true;
  drivers.duringUpdate = [&] { nested = cycle.Run(drivers, t, 0, 10, true, false, nullptr); };
  ASSERT_TRUE(cycle.Run(drivers, t, 0, 10, true, false, [&] { ++flushes; }));
  EXPECT_FALSE(nested);  // a scan inside a scan does nothing
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(t.tags[1].last.analog, 7);
  drivers.duringUpdate = nullptr;

  drivers.startResult = 1;
  cycle.Run(drivers, t, 0, 10, true, false, nullptr);
  cycle.Run(drivers, t, 0, 10, true, false, nullptr);
  // The first scan asked and got 0, the second got 1, and the third no longer asked. The nested
  // call is not counted, as it returned before the start.
  EXPECT_EQ(drivers.starts, 2);  // tried until it started once
  EXPECT_TRUE(cycle.IntegratedStarted());

  drivers.throwOnUpdate = true;
  // A failed scan still answers true; false is kept for a scan that was refused.
  EXPECT_TRUE(cycle.Run(drivers, t, 0, 10, true, false, nullptr));
  EXPECT_EQ(cycle.FailedScans(), 1u);
  EXPECT_FALSE(cycle.Busy());
  drivers.throwOnUpdate = false;
  t.tags[1].stores = 0;
  // The scripted record is still there, so a store count of 0 shows that the drivers were not
  // updated.
  cycle.Run(drivers, t, 0, 10, false, false, nullptr);  // I/O disabled
  EXPECT_EQ(t.tags[1].stores, 0);
}

}  // namespace scan_paths_test
