// The OPC client's value message, the active mark of a point, and the integrated driver's point switch and
// start through the driver manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/project_file.h"
#include "hmi/base/project_folder.h"
#include "hmi/io/driver_manager.h"
#include "hmi/io/scan_paths.h"
#include "hmi/io/task_memory.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace device_messages_test {

using namespace hmi::io;

// Tags by index: data type, status, the device's partner flag, write-through, and what was stored (texts
// are copied: the message frees them after the store).
struct Tags : IScanTarget {
  struct Tag {
    int32_t dataType = 1;
    int32_t status = 1;
    bool partner = false;
    bool keeps = false;
    int stores = 0;
    double number = 0;
    int32_t digital = 0;
    std::u16string text;
    int queued = 0;
  };
  std::map<int32_t, Tag> tags;
  Tag& Add(int32_t index, int32_t dataType, int32_t status = 1) {
    Tag& t = tags[index];
    t.dataType = dataType;
    t.status = status;
    return t;
  }
  bool HasTag(int32_t i) const override { return tags.count(i) != 0; }
  bool PartnerActive(int32_t i) const override { return tags.at(i).partner; }
  int32_t DataType(int32_t i) const override { return tags.at(i).dataType; }
  int32_t Status(int32_t i) const override { return tags.at(i).status; }
  void SetStatus(int32_t i, int32_t s) override { tags.at(i).status = s; }
  bool KeepsWrittenValue(int32_t i) const override { return tags.at(i).keeps; }
  void StoreValue(int32_t i, int32_t, const ScanValue& v, int32_t) override {
    Tag& t = tags.at(i);
    ++t.stores;
    if (t.dataType == 2) {
      t.text = v.text;
    } else if (t.dataType == 0) {
      t.digital = v.digital;
    } else {
      t.number = v.analog;
    }
  }
  void QueueChanged(int32_t i) override { ++tags.at(i).queued; }
};

OPCValueRecord Number(double v, int32_t kind = kOpcValueNumber) {
  OPCValueRecord r{};
  r.kind = kind;
  r.value.number = v;
  return r;
}
OPCValueRecord Text(std::u16string_view text) {
  OPCValueRecord r{};
  r.kind = kOpcValueText;
  r.value.text = TaskMemDupText(text);
  return r;
}
OPCValueRecord Bad() { return OPCValueRecord{}; }

// The two arrays of one message as the OPC client sends them: ids ended by 0, records ended by an all-zero
// record, every block from TaskMemAlloc.
struct Message {
  int32_t* ids = nullptr;
  OPCValueRecord* records = nullptr;
};
Message Build(const std::vector<std::pair<int32_t, OPCValueRecord>>& values) {
  Message m;
  m.ids = static_cast<int32_t*>(TaskMemAlloc((values.size() + 1) * sizeof(int32_t)));
  m.records = static_cast<OPCValueRecord*>(TaskMemAlloc((values.size() + 1) * sizeof(OPCValueRecord)));
  for (size_t i = 0; i < values.size(); ++i) {
    m.ids[i] = values[i].first;
    m.records[i] = values[i].second;
  }
  m.ids[values.size()] = 0;
  m.records[values.size()] = OPCValueRecord{};
  return m;
}

class OpcValues : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = TaskMemOutstanding(); }
  // Every block the message carried is freed, stored or not.
  void TearDown() override { EXPECT_EQ(TaskMemOutstanding(), baseline_); }
  long baseline_ = 0;
};

TEST_F(OpcValues, StoredByTheTagsTypeAndCopy) {
  Tags t;
  t.Add(1, 0);                       // digital
  t.Add(2, 0);
  t.Add(3, 1);                       // analog
  t.Add(4, 2);                       // text
  t.Add(5, 1).partner = true;        // partner copy active: ids 506 / -506 count, 6 does not
  t.Add(6, 2, 0);
  // Point ids are the tag index + 1 (+ the tag count for the partner copy).  [value-road]
  const Message m = Build({{2, Number(0.7)},
                           {3, Number(-1.5, kOpcValueWhole)},
                           {4, Number(2.25)},
                           {5, Text(u"caf\u00e9 \U0001F600")},
                           {6, Number(9)},
                           {506, Number(7.5)},
                           {hmidrv::kSkippedPointId, Text(u"skipped")},
                           {99, Text(u"no such tag")},
                           {507, Text(u"other copy")}});
  EXPECT_EQ(StoreOpcValues(t, m.ids, m.records, 500, false), 1);
  EXPECT_EQ(t.tags[1].digital, 0);
  EXPECT_EQ(t.tags[2].digital, -1);
  EXPECT_EQ(t.tags[3].number, 2.25);
  EXPECT_EQ(t.tags[4].text, u"caf\u00e9 \U0001F600");
  EXPECT_EQ(t.tags[5].number, 7.5);
  EXPECT_EQ(t.tags[5].stores, 1);
  EXPECT_EQ(t.tags[6].stores, 0);
  for (int32_t i : {1, 2, 3, 4, 5}) {
    EXPECT_EQ(t.tags[i].status, 0) << i;
    EXPECT_EQ(t.tags[i].queued, 1) << i;  // bad before, good now
  }
  // The same good values again change no status: nothing is queued by the store path.
  const Message again = Build({{4, Number(2.25)}, {5, Text(u"x")}});
  StoreOpcValues(t, again.ids, again.records, 500, false);
  EXPECT_EQ(t.tags[3].queued, 1);
  EXPECT_EQ(t.tags[4].queued, 1);
  EXPECT_EQ(t.tags[4].text, u"x");
}

// A bad point: on the OPC path its status is set when I/O simulation is off or the tag keeps written
// values; a good value clears the status always and is stored under the same condition.
TEST_F(OpcValues, BadAndGoodPointsUnderIoSimulation) {
  const struct {
    bool simulated;
    bool keeps;
    int32_t badStatus;  // status of a tag at 0 after a bad report
    int goodStores;     // stores of a good value into a tag at status 3
  } cases[] = {{false, false, 1, 1}, {false, true, 1, 1}, {true, false, 0, 0}, {true, true, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "simulated " << c.simulated << " keeps " << c.keeps);
    Tags t;
    t.Add(7, 1, 0).keeps = c.keeps;
    t.Add(8, 2, 3).keeps = c.keeps;
    const Message m = Build({{-8, Bad()}, {9, Text(u"on")}});
    EXPECT_EQ(StoreOpcValues(t, m.ids, m.records, 100, c.simulated), 1);
    EXPECT_EQ(t.tags[7].status, c.badStatus);
    EXPECT_EQ(t.tags[7].queued, c.badStatus != 0 ? 1 : 0);
    EXPECT_EQ(t.tags[7].stores, 0);
    EXPECT_EQ(t.tags[8].status, 0);
    EXPECT_EQ(t.tags[8].stores, c.goodStores);
  }
}

// A record the tag cannot take is a bad report, never a number read as a text or a text as a number.
TEST_F(OpcValues, ARecordOfTheWrongKindIsABadReport) {
  Tags t;
  t.Add(1, 2, 0);  // text tag, number record
  t.Add(2, 1, 0);  // analog tag, text record
  t.Add(3, 0, 0);  // digital tag, kind 0 with a good id
  OPCValueRecord noText{};
  noText.kind = kOpcValueText;  // a text record without its text
  t.Add(4, 2, 0);
  const Message m = Build({{2, Number(65.0)}, {3, Text(u"12")}, {4, Bad()}, {5, noText}});
  // The all-zero record of tag 3 is not the end of the array: the ids say where it ends.
  EXPECT_EQ(StoreOpcValues(t, m.ids, m.records, 100, false), 1);
  for (int32_t i : {1, 2, 3, 4}) {
    EXPECT_EQ(t.tags[i].status, 1) << i;
    EXPECT_EQ(t.tags[i].stores, 0) << i;
  }
}

TEST_F(OpcValues, MissingArraysAreFreedAndAnswerZero) {
  Tags t;
  t.Add(1, 1, 0);
  Message m = Build({{2, Text(u"a")}, {2, Number(1)}, {2, Text(u"b")}});
  TaskMemFree(m.ids);
  EXPECT_EQ(StoreOpcValues(t, nullptr, m.records, 100, false), 0);
  m = Build({{2, Text(u"a")}});
  for (OPCValueRecord* r = m.records; r->kind != 0; ++r) TaskMemFree(r->value.text);
  TaskMemFree(m.records);
  EXPECT_EQ(StoreOpcValues(t, m.ids, nullptr, 100, false), 0);
  EXPECT_EQ(StoreOpcValues(t, nullptr, nullptr, 100, false), 0);
  EXPECT_EQ(t.tags[1].stores, 0);
  EXPECT_EQ(t.tags[1].status, 0);
}

// The inactive mark stays through an "active" message and goes with the next good value.
TEST_F(OpcValues, InactiveMarkStaysUntilTheNextGoodValue) {
  Tags t;
  t.Add(4, 1, 3);
  EXPECT_EQ(MarkPointActive(t, 5, 1, 100), 1);  // point id 5: tag 4  [value-road]
  EXPECT_EQ(t.tags[4].status, 0);
  EXPECT_EQ(MarkPointActive(t, 105, 0x300, 100), 1);  // partner id, low byte 0
  EXPECT_EQ(t.tags[4].status, 10);
  EXPECT_EQ(MarkPointActive(t, 5, 1, 100), 1);
  EXPECT_EQ(t.tags[4].status, 10);
  EXPECT_EQ(t.tags[4].queued, 2);
  const Message m = Build({{5, Number(5)}});
  StoreOpcValues(t, m.ids, m.records, 100, false);
  EXPECT_EQ(t.tags[4].status, 0);
  EXPECT_EQ(t.tags[4].queued, 3);
  EXPECT_EQ(MarkPointActive(t, -5, 0, 100), 0);
  EXPECT_EQ(MarkPointActive(t, 6, 0, 100), 0);
  EXPECT_EQ(MarkPointActive(t, 0, 1, 100), 0);
}

// ---------------------------------------------------------------------------------------------------
// The integrated driver through the manager

struct FakeIntegrated : CDriver, IIntegratedDriver {
  explicit FakeIntegrated(int32_t id) : CDriver(id, u"OPC") {}
  std::vector<std::u16string> switched;
  int32_t answer = 1;
  int32_t starts = 0;
  int32_t startAnswer = 0;
  int32_t SetOPCItemState(const char16_t* name, int32_t pointId, bool active) override {
    switched.push_back(std::u16string(name ? name : u"(null)") + u"/" +
                       platform::fromUtf8(std::to_string(pointId)) + (active ? u"/on" : u"/off"));
    return answer;
  }
  int32_t StartGroups() override {
    ++starts;
    return startAnswer;
  }
};

class IntegratedDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(panel_.root() / "Project");
    ASSERT_TRUE(hmi::ReadProjectFolder(u"\\Project"));
    previous_ = SetDriverMessageSink([this](const DriverMessage& m) { messages_.push_back(m.textId); });
  }
  void TearDown() override {
    SetDriverMessageSink(previous_);
    FreeDriverList();
  }
  void Start(std::vector<DriverListEntry> list) {
    {
      hmi::CProjectFileWriter out(u"\\Project\\Driver.txt", hmi::kOpenWrite | hmi::kOpenCreateAlways, 0);
      out.WriteInt(100).WriteInt(static_cast<int32_t>(list.size()));
      for (const auto& e : list) {
        out.WriteString(e.name).WriteInt(e.driverId).WriteString(e.initString).WriteString(e.setupPath);
      }
    }
    ASSERT_TRUE(LoadDriverList());
    manager_.SetOpcDriverFactory([this](int32_t id, std::u16string_view, uintptr_t) {
      auto d = std::make_unique<FakeIntegrated>(id);
      fake_ = d.get();
      return d;
    });
    manager_.Start(0, 1, 3, devices_, counts_, lists_);
  }

  qztest::TempPanel panel_;
  DriverMessageSink previous_;
  std::vector<uint32_t> messages_;
  CDriverManager manager_;
  FakeIntegrated* fake_ = nullptr;
  // Conditional-scan words 1, 0 and 2.
  DriverDeviceRecord devices_[3] = {{u"Line", u"p", 0, 100, 0, kIntegratedOpcDriverId, 1, 0},
                                    {u"Oven", u"p", 0, 100, 0, kIntegratedOpcDriverId, 0, 0},
                                    {u"Tank", u"p", 0, 100, 0, kIntegratedOpcDriverId, 2, 0}};
  int32_t counts_[1] = {0};
  DriverPointRecord* lists_[1] = {nullptr};
};

TEST_F(IntegratedDriver, PointSwitchNamesTheDeviceOrItsSecondName) {
  Start({{u"OPC", kIntegratedOpcDriverId, u"", u""}});
  ASSERT_NE(fake_, nullptr);
  fake_->answer = 7;
  EXPECT_EQ(manager_.SetPointActive(u"line", u"Second", 12, 1), 7);  // word 1: the device name as given
  EXPECT_EQ(manager_.SetPointActive(u"Oven", u"Second", 13, 0), 7);
  EXPECT_EQ(manager_.SetPointActive(u"Tank", u"Other", 14, 5), 7);
  EXPECT_EQ(manager_.SetPointActive(u"Nowhere", u"Second", 15, 1), 0);
  EXPECT_EQ(fake_->switched, (std::vector<std::u16string>{u"line/12/on", u"Second/13/off", u"Other/14/on"}));
}

TEST_F(IntegratedDriver, NoIntegratedDriverAnswersZero) {
  // The devices' driver is not listed: no driver object is made, and the manager says it has none.
  Start({{u"Other", 7, u"", u""}});
  EXPECT_EQ(fake_, nullptr);
  EXPECT_EQ(manager_.SetPointActive(u"Line", u"Second", 12, 1), 0);
  EXPECT_EQ(manager_.StartIntegratedDriver(), 0);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), kTextDeviceWithoutDriver), 0);
  EXPECT_EQ(std::count(messages_.begin(), messages_.end(), kTextNoDrivers), 1);
}

// The scan starts the integrated driver until it has once answered non-zero, then never again.
TEST_F(IntegratedDriver, TheScanStartsTheIntegratedDriverUntilItHasStarted) {
  Start({{u"OPC", kIntegratedOpcDriverId, u"", u""}});
  ASSERT_NE(fake_, nullptr);
  CManagerScanDrivers drivers(manager_);
  drivers.Reserve(1);
  Tags t;
  CScanCycle cycle;
  for (int i = 0; i < 2; ++i) cycle.Run(drivers, t, 0, 10, true, false, nullptr);
  EXPECT_EQ(fake_->starts, 2);
  EXPECT_FALSE(cycle.IntegratedStarted());
  fake_->startAnswer = 1;
  for (int i = 0; i < 3; ++i) cycle.Run(drivers, t, 0, 10, true, false, nullptr);
  EXPECT_EQ(fake_->starts, 3);
  EXPECT_TRUE(cycle.IntegratedStarted());
}

}  // namespace device_messages_test
