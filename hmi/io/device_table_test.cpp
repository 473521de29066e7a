/*
 * Exercises the device file reader, the device and point tables built from a device list, and the
 * conditional scan switching, using GoogleTest. Data runs in the order the tests follow: a
 * CDeviceList is filled from a script, a sample file or by hand, BuildDevices turns it into
 * records, and BuildPoints then attaches tags to those records. The scan tests use the same list
 * and watch the enable and disable calls through a recording control. Partner copies, named with a
 * leading "~", appear in both the table and scan tests.
 */
#include "hmi/io/device_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <variant>

#include "platform/panel/panel_root.h"

namespace device_table_test {

using namespace hmi::io;

// Feeds the reader a scripted sequence of ints and strings; runs dry like a file that ended.
class ScriptSource : public IDeviceFileSource {
 public:
  // The two readers share this queue, so the items must stand in exactly the order and type in
  // which the reader asks for them.
  std::deque<std::variant<int32_t, std::u16string>> items;
  bool ReadInt(int32_t& v) override {
    // A type mismatch fails just like an empty queue and leaves the item in place, so a reader
    // that asks for the wrong field stops there instead of skipping data.
    if (items.empty() || !std::holds_alternative<int32_t>(items.front())) return false;
    v = std::get<int32_t>(items.front());
    items.pop_front();
    return true;
  }
  bool ReadString(std::u16string& v) override {
    if (items.empty() || !std::holds_alternative<std::u16string>(items.front())) return false;
    v = std::get<std::u16string>(items.front());
    items.pop_front();
    return true;
  }
  // Appends one record in file order. The defaults describe a device without partner or condition,
  // so a test spells out just the fields it cares about.
  void Device(int32_t version, int32_t driver, std::u16string name, std::u16string params, int32_t partner = 0,
              int32_t partnerDriver = 0, std::u16string partnerParams = u"", int32_t cond = 0,
              std::u16string scanTag = u"", int32_t rate = 500, int32_t option = 0, std::u16string second = u"") {
    items.insert(items.end(), {version, driver, name, params, partner, partnerDriver, partnerParams, cond, scanTag,
                               rate});
    // The tail depends on the record's own version: 300 ends after the rate, 301 adds the option,
    // and 302 adds the second name too, but just for an integrated driver with no scan condition.
    if (version > 300) items.push_back(option);
    if (version > 301 && IsIntegratedProgId(params) && cond == 0) items.push_back(second);
  }
};

TEST(DeviceFile, ReadsRecordsOfEveryVersionSortedByName) {
  ScriptSource s;
  // The header is the file version followed by the record count. Each record then carries its own
  // version, which may be higher than the header's.
  s.items = {300, 3};
  s.Device(300, 5, u"plc2", u"A");
  // The option 0x12345 needs more than 16 bits, so a reader that narrowed it would yield 0x2345
  // and fail the check below.
  s.Device(301, 5, u"PLC1", u"B", 1, 7, u"C", 1, u"Run", 20, 0x12345);
  s.Device(302, 410, u"opc", u"zxip.corvanavantorintegratedopcdriver.v5", 0, 0, u"", 0, u"", 40, 3, u"Srv");
  CDeviceList list;
  std::vector<DeviceMessage> msgs;
  ASSERT_TRUE(ReadDeviceFile(s, list, &msgs));
  EXPECT_TRUE(msgs.empty());
  ASSERT_EQ(list.GetSize(), 3);
  // The expected order ignores case. Comparing raw characters would put "PLC1" first, because
  // capitals sort before small letters.
  EXPECT_EQ(list.GetAt(0)->name, u"opc");
  EXPECT_EQ(list.GetAt(0)->secondName, u"Srv");
  EXPECT_EQ(list.GetAt(1)->name, u"PLC1");
  EXPECT_EQ(list.GetAt(1)->optionWord, 0x12345);
  EXPECT_EQ(list.GetAt(2)->name, u"plc2");
  EXPECT_EQ(list.Find(u"Plc2"), list.GetAt(2));
  EXPECT_EQ(list.Find(u"nope"), nullptr);
}

TEST(DeviceFile, OldVersionAndTruncatedFiles) {
  {
    ScriptSource s;
    // The header alone is too old here; the record that follows has the accepted version 300, so
    // the rejection must come from the header and leave the list empty.
    s.items = {299, 1};
    s.Device(300, 5, u"A", u"x");
    CDeviceList list;
    std::vector<DeviceMessage> msgs;
    EXPECT_FALSE(ReadDeviceFile(s, list, &msgs));
    EXPECT_EQ(list.GetSize(), 0);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, kMsgDeviceFileVersion);
  }
  {
    // The second record ends after its name: the first is kept, the message names record 2.
    ScriptSource s;
    s.items = {300, 2};
    s.Device(300, 5, u"A", u"x");
    // The script stops where the parameters would follow, which is why the second message argument
    // is expected to name that field.
    s.items.insert(s.items.end(), {300, 5, u"B"});
    CDeviceList list;
    std::vector<DeviceMessage> msgs;
    EXPECT_FALSE(ReadDeviceFile(s, list, &msgs));
    EXPECT_EQ(list.GetSize(), 1);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].arg1, u"Device.txt: record 2");
    EXPECT_EQ(msgs[0].arg2, u"parameters");
  }
  {
    ScriptSource s;
    // A negative record count has to fail, and the null message list shows that a caller may
    // decline messages.
    s.items = {300, -4};
    CDeviceList list;
    EXPECT_FALSE(ReadDeviceFile(s, list, nullptr));
  }
}

// Files written by the project generator, read through the project-file reader.
TEST(DeviceFile, ReadsGeneratedFiles) {
  platform::setPanelRoot(QZ_DEVICE_FILE_SAMPLES);
  {
    CDeviceList list;
    std::vector<DeviceMessage> msgs;
    ASSERT_TRUE(LoadDeviceFile(u"\\two_devices.txt", list, &msgs));
    ASSERT_EQ(list.GetSize(), 2);
    const CDevice* opc = list.Find(u"OPC");
    ASSERT_NE(opc, nullptr);
    EXPECT_EQ(opc->driverId, 410);
    EXPECT_EQ(opc->scanRate, 500);
    const CDevice* plc = list.Find(u"plc1");
    ASSERT_NE(plc, nullptr);
    EXPECT_EQ(plc->parameters, u"host=127.0.0.1");
    EXPECT_EQ(plc->scanRate, 20);
  }
  {
    CDeviceList list;
    ASSERT_TRUE(LoadDeviceFile(u"\\partner.txt", list, nullptr));
    ASSERT_EQ(list.GetSize(), 1);
    const CDevice& d = *list.GetAt(0);
    EXPECT_EQ(d.partnerDriverId, 7);
    EXPECT_EQ(d.partnerParameters, u"pp");
    EXPECT_EQ(d.scanTagName, u"RunA");
    EXPECT_EQ(d.optionWord, 5);
  }
  {
    CDeviceList list;
    std::vector<DeviceMessage> msgs;
    EXPECT_FALSE(LoadDeviceFile(u"\\old_version.txt", list, &msgs));
    EXPECT_EQ(list.GetSize(), 0);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].id, kMsgDeviceFileVersion);
    // Emptied so that the next check sees just what the missing file adds. A missing file returns
    // false without a message, unlike a file of the wrong version.
    msgs.clear();
    EXPECT_FALSE(LoadDeviceFile(u"\\missing.txt", list, &msgs));
    EXPECT_TRUE(msgs.empty());
  }
}

// A device list and tables built from it.
struct Tables {
  CDeviceList list;
  CDeviceTables tables;
  std::vector<DeviceMessage> msgs;
  // Returns the pointer handed back by the list, which has taken ownership. The scan fixture uses
  // it to set further fields before the tables are built.
  CDevice* Add(std::u16string name, int32_t driver, std::u16string params = u"p", int32_t partnerDriver = -1,
               int32_t rate = 500) {
    auto d = std::make_unique<CDevice>();
    d->name = std::move(name);
    d->driverId = driver;
    d->parameters = std::move(params);
    d->scanRate = rate;
    // Driver id 0 counts as a partner; a negative id, the default, means there is none.
    if (partnerDriver >= 0) {
      d->hasPartner = 1;
      d->partnerDriverId = partnerDriver;
      d->partnerParameters = u"pp";
    }
    return list.Add(std::move(d));
  }
};

TEST(DeviceTable, PeriodsPartnersAndDriverOrder) {
  Tables t;
  // A and B share the rate 20 but expect different periods: 100 for the ordinary driver and 50 for
  // the integrated one. C's 2000000 is cut to 1000000.
  t.Add(u"A", 7, u"p", -1, 20);
  t.Add(u"B", 410, u"ZXIP.CorvanaVantorIntegratedOPCDriver.V5", -1, 20);
  t.Add(u"C", 9, u"p", 7, 2000000);
  ASSERT_TRUE(t.tables.BuildDevices(t.list, &t.msgs));
  const auto& recs = t.tables.DeviceRecords();
  // Three devices give four records, because C's partner gets a record of its own after the three
  // primary ones.
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].period, 100);
  EXPECT_EQ(recs[1].period, 50);
  EXPECT_EQ(recs[2].period, 1000000);
  EXPECT_EQ(std::u16string(recs[3].deviceName), u"~C");
  EXPECT_EQ(std::u16string(recs[3].parameters), u"pp");
  EXPECT_EQ(recs[3].protocol, 7);
  // Drivers are listed by first appearance and without duplicates: 7 from A, 410 from B, 9 from C.
  // C's partner uses 7 again and adds nothing.
  ASSERT_EQ(t.tables.DriverCount(), 3);
  EXPECT_EQ(t.tables.DriverIdAt(0), 7);
  EXPECT_EQ(t.tables.DriverIdAt(1), 410);
  EXPECT_EQ(t.tables.DriverIdAt(2), 9);
  EXPECT_EQ(t.tables.FindDeviceRecord(u"~c"), &recs[3]);
}

TEST(DeviceTable, PointListsAddressesAndPartnerCopies) {
  Tables t;
  t.Add(u"PLC1", 5, u"p", 6);
  t.Add(u"PLC2", 5);
  ASSERT_TRUE(t.tables.BuildDevices(t.list, &t.msgs));
  // The first field is the tag index and the last the string length. In the device text, the part
  // before the first comma names the device and the rest is the address, so "PLC1,R100,X" gives
  // "R100,X" and "plc2" gives an empty address.
  std::vector<DeviceTagInfo> tags = {
      {7, u"T7", u"PLC1,R100,X", 1, false, 0},
      {3, u"T3", u"plc2", 2, false, 40},
      {4, u"T4", u"Nowhere,R1", 0, false, 0},
  };
  // Starts as true so that the later check proves BuildPoints cleared it. An unknown device yields
  // a message but does not fail the build.
  bool close = true;
  ASSERT_TRUE(t.tables.BuildPoints(tags, 500, false, &t.msgs, &close));
  EXPECT_FALSE(close);
  ASSERT_EQ(t.msgs.size(), 1u);
  EXPECT_EQ(t.msgs[0].id, kMsgUnknownDevice);
  EXPECT_EQ(t.msgs[0].arg1, u"Nowhere");
  EXPECT_EQ(t.msgs[0].arg2, u"T4");

  const auto& p5 = t.tables.Points(t.tables.DriverIndexOf(5));
  ASSERT_EQ(p5.size(), 2u);  // sorted by point id: the tag index + 1
  EXPECT_EQ(p5[0].pointId, 4);
  EXPECT_EQ(std::u16string(p5[0].parameters), u"");
  EXPECT_EQ(p5[0].stringLength, 40);
  EXPECT_EQ(p5[1].pointId, 8);
  EXPECT_EQ(std::u16string(p5[1].deviceName), u"PLC1");
  EXPECT_EQ(std::u16string(p5[1].parameters), u"R100,X");
  const auto& p6 = t.tables.Points(t.tables.DriverIndexOf(6));
  ASSERT_EQ(p6.size(), 1u);
  EXPECT_EQ(p6[0].pointId, 508);  // 7 + 1 + the tag count
  EXPECT_EQ(std::u16string(p6[0].deviceName), u"~PLC1");

  // Links are looked up by tag index, not by point id, which is one higher. Tag 4 names an unknown
  // device and so has no device; index 9 was not among the tags.
  ASSERT_NE(t.tables.LinkOf(7), nullptr);
  EXPECT_EQ(t.tables.LinkOf(7)->deviceText, u"PLC1");
  EXPECT_EQ(t.tables.DeviceOfTag(4), nullptr);
  EXPECT_EQ(t.tables.LinkOf(9), nullptr);

  // Under I/O simulation an unknown device is not reported.
  Tables s;
  s.Add(u"PLC1", 5);
  ASSERT_TRUE(s.tables.BuildDevices(s.list, &s.msgs));
  ASSERT_TRUE(s.tables.BuildPoints({{1, u"X", u"Other,1", 0, false, 0}}, 10, true, &s.msgs, nullptr));
  EXPECT_TRUE(s.msgs.empty());
}

TEST(DeviceTable, IntegratedDriverDataTypeAndBadIndex) {
  Tables t;
  t.Add(u"OPC", 410, u"x", 5);
  ASSERT_TRUE(t.tables.BuildDevices(t.list, &t.msgs));
  // With the flag set, type 1 becomes 3 for driver 410 but stays 1 for the partner's driver 5. The
  // partner address also loses its leading "Srv." part.
  ASSERT_TRUE(t.tables.BuildPoints({{2, u"W", u"OPC,Srv.Item", 1, true, 0}}, 10, false, &t.msgs, nullptr));
  const auto& opc = t.tables.Points(t.tables.DriverIndexOf(410));
  ASSERT_EQ(opc.size(), 1u);
  EXPECT_EQ(opc[0].dataType, 3);
  const auto& other = t.tables.Points(t.tables.DriverIndexOf(5));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].dataType, 1);
  EXPECT_EQ(std::u16string(other[0].parameters), u"Item");

  Tables b;
  b.Add(u"D", 5);
  ASSERT_TRUE(b.tables.BuildDevices(b.list, &b.msgs));
  bool close = false;
  // Unlike an unknown device, a negative tag index fails the whole build and sets the close flag,
  // which starts as false here for that reason.
  EXPECT_FALSE(b.tables.BuildPoints({{-1, u"Bad", u"D,1", 0, false, 0}}, 10, false, &b.msgs, &close));
  EXPECT_TRUE(close);
  ASSERT_EQ(b.msgs.size(), 2u);
  EXPECT_EQ(b.msgs[0].id, kMsgBadTagIndex);
}

TEST(DeviceTable, PartnerAddressRules) {
  struct Case {
    // Between two 410 drivers the part before the first dot is replaced by the partner name. Going
    // from another driver to 410 prepends the name, going from 410 to another strips through the
    // first dot, and without a dot nothing is left.
    int32_t device, partner;
    std::u16string_view address, expected;
    bool rewritten;
  } cases[] = {
      {410, 410, u"Srv.Item", u"~D.Item", true}, {410, 410, u"NoDot", u"NoDot", false},
      {5, 410, u"R1", u"~D.R1", true},           {410, 5, u"Srv.Item.X", u"Item.X", false},
      {410, 5, u"NoDot", u"", false},            {5, 6, u"R1", u"R1", false},
  };
  for (const Case& c : cases) {
    // Seeded with the opposite of the expected value, so the check fails if the function leaves
    // the flag untouched.
    bool rewritten = !c.rewritten;
    EXPECT_EQ(PartnerPointAddress(c.address, u"~D", c.device, c.partner, &rewritten), c.expected);
    EXPECT_EQ(rewritten, c.rewritten);
  }
}

// Records the scan calls as "+name" and "-name".
struct RecordingControl : IDeviceScanControl {
  std::vector<std::u16string> calls;
  int32_t SetScan(std::u16string_view d) override {
    calls.push_back(u"+" + std::u16string(d));
    return 1;
  }
  int32_t ResetScan(std::u16string_view d) override {
    calls.push_back(u"-" + std::u16string(d));
    return 1;
  }
};

// Three devices cover the scan cases: A has a partner and a resolvable scan tag, B has a scan tag
// that cannot be found, and C has a partner but no condition.
struct ScanFixture : ::testing::Test {
  Tables t;
  CDeviceScanList scan;
  RecordingControl control;
  std::map<int32_t, double> values;
  std::vector<std::pair<int32_t, int32_t>> dependants;
  std::vector<DeviceMessage> msgs;

  void SetUp() override {
    CDevice* a = t.Add(u"A", 5, u"p", 6);
    a->conditionalScan = 1;
    a->scanTagName = u"RunA";
    CDevice* b = t.Add(u"B", 5);
    b->conditionalScan = 1;
    b->scanTagName = u"Missing";
    t.Add(u"C", 5, u"p", 6);
    ASSERT_TRUE(t.tables.BuildDevices(t.list, &t.msgs));
    // The first callback resolves a tag name to its index, with -1 for not found; the second
    // records which scan item depends on which tag.
    scan.Build(
        t.list, [](std::u16string_view n) { return n == u"RunA" ? 11 : -1; },
        [&](int32_t tag, int32_t id) { dependants.emplace_back(tag, id); }, &msgs);
  }
  std::function<double(int32_t)> Value() {
    // Reading a tag that was never set inserts 0 into the map, so such a tag counts as off.
    return [this](int32_t i) { return values[i]; };
  }
};

TEST_F(ScanFixture, BuildAndInitialStates) {
  // B gets a message instead of an item, leaving A's as the single one. Its id is 1, and tag 11 is
  // registered against it.
  ASSERT_EQ(scan.GetSize(), 1);
  EXPECT_EQ(dependants, (std::vector<std::pair<int32_t, int32_t>>{{11, 1}}));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].id, kMsgScanTagMissing);
  EXPECT_EQ(msgs[0].arg2, u"Missing");
  values[11] = 3;
  scan.SetInitialStates(t.list, control, Value());
  // Both partner copies are disabled before anything is enabled. A is then enabled because its tag
  // is 3; C, having no condition, gets no enabling call.
  EXPECT_EQ(control.calls, (std::vector<std::u16string>{u"-~A", u"-~C", u"+A"}));
  control.calls.clear();
  scan.UpdateItem(1, 5, control);  // still non-zero: nothing
  scan.UpdateItem(2, 0, control);  // no such item
  EXPECT_TRUE(control.calls.empty());
  scan.UpdateItem(1, 0.4, control);  // truncates to 0
  EXPECT_EQ(control.calls, (std::vector<std::u16string>{u"-A"}));
}

TEST_F(ScanFixture, SwitchWithAndWithoutScanItem) {
  values[11] = 0;
  scan.SetInitialStates(t.list, control, Value());
  control.calls.clear();
  // A's scan tag is 0: the switch only disables the current copy and flips the flag.
  scan.SwitchDevice(t.list, u"a", control);
  EXPECT_EQ(control.calls, (std::vector<std::u16string>{u"-A"}));
  EXPECT_EQ(t.list.Find(u"A")->partnerActive, 1);
  control.calls.clear();
  // The flag flipped by the switch redirects the scan item: the tag turning on now enables the
  // partner copy instead of A.
  scan.UpdateItem(1, 1, control);
  EXPECT_EQ(control.calls, (std::vector<std::u16string>{u"+~A"}));
  control.calls.clear();
  // The tag is on this time, so the switch back disables the partner copy and enables A at once.
  scan.SwitchDevice(t.list, u"A", control);
  EXPECT_EQ(control.calls, (std::vector<std::u16string>{u"-~A", u"+A"}));
  control.calls.clear();
  // C has no scan item: both directions enable the other copy.
  scan.SwitchDevice(t.list, u"C", control);
  scan.SwitchDevice(t.list, u"C", control);
  EXPECT_EQ(control.calls, (std::vector<std::u16string>{u"-C", u"+~C", u"-~C", u"+C"}));
  control.calls.clear();
  scan.SwitchDevice(t.list, u"B", control);  // no partner
  scan.SwitchDevice(t.list, u"Z", control);  // unknown
  EXPECT_TRUE(control.calls.empty());
}

}  // namespace device_table_test
