// Tag writes of the main window on the tag database of a project written by tools/projgen: the request
// checks, device writes with bits, bytes and words merged into the device's word, the store paths, the
// write messages (by address, by name, through the point-exchange map) and the operator's events.
#include "hmi/app/main_frame_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/paths.h"
#include "hmi/base/project_folder.h"
#include "hmi/base/project_testing.h"
#include "hmi/base/string_table.h"
#include "hmi/dialogs/entry_testing.h"
#include "hmi/dialogs/keypads.h"
#include "hmi/tags/point_exchange.h"
#include "hmi/tags/tag.h"
#include "platform/testing/test_support.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

namespace main_frame_writes_test {

using namespace hmi;

class RecordingDevices : public IDeviceServices {
 public:
  struct Write {
    std::u16string tag;
    double analog = 0;
    int digital = -1;
    std::u16string text;
  };
  std::vector<Write> writes;
  void WriteTagToDevice(CTag& tag, const DeviceValue& value) override {
    Write w;
    w.tag = tag.GetName();
    if (tag.GetDataType() == kTagTypeDigital) w.digital = value.digital;
    if (tag.GetDataType() == kTagTypeAnalog) w.analog = value.analog;
    if (tag.GetDataType() == kTagTypeText) w.text = value.text;
    writes.push_back(w);
  }
};

class RecordingRunTime : public IRunTimeServices, public IAlarmServices {
 public:
  std::vector<std::u16string> events;
  std::vector<std::u16string> alarmChecks;  // tag names in order
  std::vector<std::string> calls;
  void LogEvent(std::u16string_view text, double, int32_t) override { events.emplace_back(text); }
  void CheckAlarmsOnChange(CTag& tag, int32_t code, double, double) override {
    if (code == kFieldValue) alarmChecks.emplace_back(tag.GetName());
    changeChecks.push_back(platform::toUtf8(tag.GetName()) + " " + std::to_string(code));
  }
  std::vector<std::string> changeChecks;  // every call: tag name and field code
  void CheckPointAlarms(CTag& tag, double value, bool force, double old) override {
    calls.push_back("limits " + platform::toUtf8(tag.GetName()) + " " + std::to_string(value) + " " + std::to_string(old) +
                    (force ? " forced" : ""));
  }
  void LogTagValue(CTag& tag, bool off) override {
    calls.push_back(std::string("log ") + (off ? "off" : "on"));
  }
  void NetQueuePointWrite(CTag& tag, int32_t code, const NetworkValue& value) override {
    calls.push_back("net " + platform::toUtf8(tag.GetName()) + " " + std::to_string(code) + " " +
                    std::to_string(value.analog));
  }
};

class WritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::ReadSampleTagProject(panel_.root()));
    MainFrameServices services;
    services.devices = &devices_;
    services.runTime = &runTime_;
    services.alarms = &runTime_;
    frame_ = std::make_unique<CMainFrame>(true, true, false, services);
    ASSERT_NO_FATAL_FAILURE(main_frame_testing::OpenMainFrame(*frame_, false));
    frame_->changeQueue = CTagChangeQueue::ForTags(frame_->TagDatabase()->GetCount());
    frame_->ioSimulated = 0;
  }
  void TearDown() override {
    frame_.reset();
    CStringTable::Free();
    FreePaths();
  }
  CTag& Tag(std::u16string_view name) {
    CTag* tag = frame_->TagDatabase()->FindTag(name);
    EXPECT_NE(tag, nullptr) << platform::toUtf8(name);
    return *tag;
  }
  static TagWriteRequest Analog(const CTag& tag, double value, int32_t code = kFieldValue) {
    TagWriteRequest r;
    r.id = tag.GetId();
    r.fieldCode = code;
    r.type = kWriteTypeAnalog;
    r.value.analog = value;
    return r;
  }
  // Through the window message, as the panels and the system tags send it.
  void SendAnalog(const CTag& tag, double value, int32_t code, bool operatorWrite = false) {
    frame_->SendMessage(WMR_WRITETAG, operatorWrite ? 1 : 0,
                        reinterpret_cast<platform::LParam>(NewTagWriteAnalog(tag.GetId(), code, value)));
  }
  std::u16string Text(uint32_t id) { return CStringTable::Get(id); }

  qztest::TempPanel panel_;
  RecordingDevices devices_;
  RecordingRunTime runTime_;
  std::unique_ptr<CMainFrame> frame_;
};

// A bit, byte or word write of a device tag sends the tag's whole word with the new part merged in
// (scaled to the device's raw form), whatever the tag keeps.
TEST_F(WritesTest, BitByteAndWordWritesSendTheCombinedWord) {
  struct Case {
    const char16_t* tag;
    double current;
    int32_t code;
    double value;
    double sent;
  };
  const Case cases[] = {
      {u"Analog_Integer", 0x10, 49, 1, 0x18},                // bit 3 set
      {u"Analog_Integer", 0x18, 49, 0, 0x10},                // bit 3 cleared
      {u"Analog_Integer", 0x10, 49, 256, 0x10},              // the new value's low byte is 0: cleared
      {u"Analog_Integer", 0x10, 46 + 31, 1, -2147483632.0},  // bit 31: the word read as signed
      {u"Analog_Integer", 0x1234, 79, 0xAB, 0xAB34},         // byte 1
      {u"Analog_Integer", 0x1234, 81, 0x1FF, 0xFF001234},    // byte 3 takes the low byte only
      {u"Analog_Integer", 0x12345678, 83, 0xBEEF, static_cast<double>(static_cast<int32_t>(0xBEEF5678u))},
      {u"Analog_Integer", 0x12345678, 82, 0x1CAFE, 0x1234CAFE},  // word 0 takes the low 16 bits
      {u"Analog_Scaled", 0x10, 49, 1, 24 * 4095.0 / 100.0},      // merged, then scaled to the raw range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.tag) + " code " + std::to_string(c.code));
    CTag& tag = Tag(c.tag);
    tag.SetValue(c.current);
    devices_.writes.clear();
    SendAnalog(tag, c.value, c.code);
    ASSERT_EQ(devices_.writes.size(), 1u);
    const double expected = c.sent > 2147483647.0
                                ? static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(c.sent)))
                                : c.sent;
    EXPECT_NEAR(devices_.writes[0].analog, expected, 1e-9);
  }
  // The tag that keeps written values also takes the bit at once; the other waits for its driver.
  CTag& kept = Tag(u"Analog_Integer");
  kept.SetValue(0x10);
  SendAnalog(kept, 1, 49);
  EXPECT_EQ(kept.GetValue(), 0x18);
  CTag& scaled = Tag(u"Analog_Scaled");
  scaled.SetValue(0x10);
  SendAnalog(scaled, 1, 49);
  EXPECT_EQ(scaled.GetValue(), 0x10);
}

// A device tag without the keeps-written flag keeps its value until the driver reports it; with the I/O
// simulated nothing goes to the device, the value is taken at once and the status becomes good.
TEST_F(WritesTest, DeviceWritesWaitForTheDriverUnlessSimulated) {
  CTag& device = Tag(u"Digital_Device");
  device.AddDependant(9001, 1);
  device.SetValue(0.0);
  device.SetStatus(kTagStatusNoValueYet);
  TagWriteRequest on;
  on.id = device.GetId();
  on.type = kWriteTypeDigital;
  on.value.digital = 7;
  frame_->WriteTag(on, false, false, 0);
  EXPECT_EQ(on.found, 1);
  ASSERT_EQ(devices_.writes.size(), 1u);
  EXPECT_EQ(devices_.writes[0].digital, 1);
  EXPECT_EQ(device.GetValue(), 0.0);
  EXPECT_FALSE(device.IsQueued());

  frame_->ioSimulated = 1;
  frame_->WriteTag(on, false, false, 0);
  EXPECT_EQ(devices_.writes.size(), 1u);
  EXPECT_EQ(device.GetValue(), 1.0);
  EXPECT_EQ(device.GetStatus(), kTagStatusGood);
  EXPECT_TRUE(device.IsQueued());

  // A text for a device text tag goes out of its write buffer, cut to the tag's length.
  frame_->ioSimulated = 0;
  CTag& text = Tag(u"Text_Device");
  TagWriteRequest t;
  t.id = text.GetId();
  t.type = kWriteTypeText;
  t.value.text = u"0123456789abcdef";
  frame_->WriteTag(t, false, false, 0);
  ASSERT_EQ(devices_.writes.size(), 2u);
  EXPECT_EQ(devices_.writes[1].text, u"0123456789ab");
  EXPECT_EQ(std::u16string_view(text.GetText()), u"dev");

  // An analog value outside the tag's range is not sent.
  CTag& scaled = Tag(u"Analog_Scaled");
  scaled.SetRangeLimits(0, 100);
  TagWriteRequest outside = Analog(scaled, 150);
  frame_->WriteTag(outside, false, false, 0);
  EXPECT_EQ(outside.found, 1);
  EXPECT_EQ(devices_.writes.size(), 2u);
}

// The request must fit the tag: type, field code, id.
TEST_F(WritesTest, RequestsThatDoNotFitTheTagAreRefused) {
  struct Case {
    const char16_t* tag;
    int32_t id;  // -2: the tag's own
    int32_t code;
    int32_t type;
    int32_t found;
  };
  const Case cases[] = {
      {u"Digital_Memory", -2, 0, kWriteTypeAnalog, 0},     // analog record, digital tag
      {u"Analog_Plain", -2, 0, kWriteTypeText, 0},         // text record, analog tag
      {u"Analog_Plain", -2, 0, kWriteTypeWholeNumber, 0},  // whole numbers only for integer tags
      {u"Analog_Integer", -2, 0, kWriteTypeWholeNumber, 1},
      {u"Digital_Memory", -2, 49, kWriteTypeAnalog, 1},  // a sub-field is always analog
      {u"Digital_Memory", -2, 49, kWriteTypeDigital, 0},
      {u"Text_Short", -2, 3, kWriteTypeAnalog, 1},
      {u"Analog_Plain", -2, 84, kWriteTypeAnalog, 0},  // no such field code
      {u"Analog_Plain", -2, -1, kWriteTypeAnalog, 0},
      {u"Analog_Plain", -1, 0, kWriteTypeAnalog, 0},      // negative id
      {u"Analog_Plain", 100000, 0, kWriteTypeAnalog, 0},  // no tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.tag) + " code " + std::to_string(c.code) + " type " +
                 std::to_string(c.type));
    TagWriteRequest r;
    r.id = c.id == -2 ? Tag(c.tag).GetId() : c.id;
    r.fieldCode = c.code;
    r.type = c.type;
    r.value.analog = 1.0;
    r.found = 7;
    frame_->WriteTag(r, false, false, 0);
    EXPECT_EQ(r.found, c.found);
  }
  EXPECT_TRUE(devices_.writes.empty() || devices_.writes.size() == 1u);  // only the integer device tag
}

// A write to an alias stores the target first, then the alias itself.
TEST_F(WritesTest, AliasWriteStoresTargetThenAlias) {
  CTag& alias = Tag(u"Alias_Scaled");
  CTag& plain = Tag(u"Analog_Plain");
  ASSERT_TRUE(alias.LinkAlias(&plain, alias.GetId(), plain.GetId()));
  alias.AddDependant(9002, 1);
  runTime_.alarmChecks.clear();
  TagWriteRequest r = Analog(alias, 3.5);
  frame_->WriteTag(r, false, false, 0);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(plain.GetValue(), 3.5);
  EXPECT_EQ(runTime_.alarmChecks, (std::vector<std::u16string>{u"Analog_Plain", u"Alias_Scaled"}));
  EXPECT_TRUE(plain.IsQueued());
  EXPECT_TRUE(alias.IsQueued());
}

// Operator writes are logged as events with the tag's name and the value.
TEST_F(WritesTest, OperatorWritesAreLogged) {
  frame_->m_alarms.eventLogging = 1;
  CTag& digital = Tag(u"Digital_Memory");
  TagWriteRequest d;
  d.id = digital.GetId();
  d.type = kWriteTypeDigital;
  d.value.digital = 1;
  frame_->WriteTag(d, true, false, 0);
  CTag& range = Tag(u"Analog_Range");
  TagWriteRequest r = Analog(range, 150);
  frame_->WriteTag(r, true, false, 0);
  r = Analog(range, 50, kFieldHiLmt);
  frame_->WriteTag(r, true, false, 0);
  r = Analog(range, 1, 46 + 4);
  frame_->WriteTag(r, true, false, 0);
  CTag& text = Tag(u"Text_Quoted");
  const std::u16string longText(300, u'x');
  TagWriteRequest t;
  t.id = text.GetId();
  t.type = kWriteTypeText;
  t.value.text = u"new";
  frame_->WriteTag(t, true, false, 0);
  t.value.text = longText.c_str();
  frame_->WriteTag(t, true, false, 0);
  // Not logged: without the operator flag, and the same value again (nothing stored, still logged).
  frame_->WriteTag(d, false, false, 0);

  const std::vector<std::u16string> expected = {
      platform::formatText(Text(kTextWriteEvent), u"Digital_Memory", std::u16string(Text(kTextWriteEventOn))),
      platform::formatText(Text(kTextWriteEventRange), u"Analog_Range", u"", 150.0),
      platform::formatText(Text(kTextWriteEventValue), u"Analog_Range", u":HiLmt", 50.0),
      platform::formatText(Text(kTextWriteEventBit), u"Analog_Range", 4, 1.0),
      platform::formatText(Text(kTextWriteEvent), u"Text_Quoted", u"new"),
      platform::formatText(Text(kTextWriteEvent), u"Text_Quoted", u""),
  };
  EXPECT_EQ(runTime_.events, expected);
  // 15 with bit 4: the tag itself refused the value outside its range.
  EXPECT_EQ(range.GetValue(), 31.0);
}

// The write messages: a text record always writes the value; by name with sub-fields; a name that is
// missing stops the batch; the record of the point-exchange map.
TEST_F(WritesTest, WriteMessages) {
  CTag& text = Tag(u"Text_Short");
  CTag& plain = Tag(u"Analog_Plain");
  TagWriteRequest records[2];
  records[0].id = text.GetId();
  records[0].fieldCode = 12;
  records[0].type = kWriteTypeText;
  records[0].value.text = u"xy";
  records[1] = Analog(plain, 9.25);
  frame_->SendMessage(WMR_WRITETAGS, 2, reinterpret_cast<platform::LParam>(records));
  EXPECT_EQ(std::u16string_view(text.GetText()), u"xy");
  EXPECT_EQ(records[0].found, 1);
  EXPECT_EQ(plain.GetValue(), 9.25);

  TagWriteRequest byName[3];
  byName[0].name = u"analog_plain:HiLmt";
  byName[0].type = byName[1].type = kWriteTypeAnalog;
  byName[0].value.analog = 80;
  byName[1].name = u"No_Such_Tag";
  byName[1].id = plain.GetId();  // left as the sender set it
  byName[1].value.analog = 1.5;
  byName[2].name = nullptr;
  // A record without a name ends the batch before anything is written.
  frame_->SendMessage(WMR_WRITETAGSBYNAME, 3, reinterpret_cast<platform::LParam>(byName));
  EXPECT_EQ(byName[0].found, 0);
  EXPECT_EQ(plain.GetValue(), 9.25);
  frame_->SendMessage(WMR_WRITETAGSBYNAME, 2, reinterpret_cast<platform::LParam>(byName));
  EXPECT_EQ(byName[0].fieldCode, kFieldHiLmt);
  EXPECT_EQ(byName[0].found, 1);
  EXPECT_EQ(plain.GetValue(kFieldHiLmt), 80);
  EXPECT_EQ(byName[1].found, 1);  // not found by name: written to the id the sender gave
  EXPECT_EQ(plain.GetValue(), 1.5);

  // The map's record: a text write through the text area, the found word answered.
  const std::span<uint8_t> map = frame_->m_requests.ExchangeBytes();
  ASSERT_EQ(map.size(), kPointXchgMapSize);
  std::fill(map.begin(), map.end(), 0);
  PointXchgRecord record;
  record.id = text.GetId();
  record.fieldCode = 31;  // ignored for a text
  record.type = kWriteTypeText;
  EncodePointXchgRecord(map, record);
  WritePointXchgText(map, u"map");
  frame_->SendMessage(WMR_WRITETAGS, 1, kPointXchgParam);
  EXPECT_EQ(std::u16string_view(text.GetText()), u"map");
  // A text longer than the tag keeps is cut; when the kept part is the same, nothing changed.
  text.AddDependant(9003, 1);
  TagWriteRequest longText;
  longText.id = text.GetId();
  longText.type = kWriteTypeText;
  longText.value.text = u"ABCDEFGH";
  frame_->WriteTag(longText, false, false, 0);
  EXPECT_EQ(std::u16string_view(text.GetText()), u"ABCDE");
  EXPECT_TRUE(text.IsQueued());
  frame_->DrainChangeQueue();
  longText.value.text = u"ABCDExyz";
  frame_->WriteTag(longText, false, false, 0);
  EXPECT_EQ(longText.found, 1);
  EXPECT_FALSE(text.IsQueued());
  EXPECT_EQ(DecodePointXchgRecord(map).found, 1);
  // A number, in the record a read left in the map: its status word (a quality code, 1 for good) is no
  // tag status, and the memory tag stays good.
  record.type = kWriteTypeAnalog;
  record.id = plain.GetId();
  record.fieldCode = 0;
  record.status = 1;
  record.SetAnalog(-4.0);
  EncodePointXchgRecord(map, record);
  frame_->SendMessage(WMR_WRITETAGS, 1, kPointXchgParam);
  EXPECT_EQ(plain.GetValue(), -4.0);
  EXPECT_EQ(plain.GetStatus(), kTagStatusGood);
}

// The operator's value entry opens the real keypad of the tag's type over the main window (answered
// headless by control id) and writes its answer through the write path as an operator write; a refused
// or cancelled entry writes nothing.
TEST_F(WritesTest, ValueEntryWritesTheKeypadsAnswer) {
  using entry_testing::Answer;
  using entry_testing::PressKeys;
  frame_->m_alarms.eventLogging = 1;
  entry_testing::EntryDialogDriver driver;
  std::vector<int> keys;
  int button = platform::kIdOk;
  std::vector<std::u16string> seen;
  bool entryOpen = false;
  driver.On(CAppSettings::NumericKeypadTemplate(), kKeypadEntry,
            [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
              entryOpen = frame_->IsEntryDialogOpen();
              seen = {platform::windowText(keypad), platform::getDlgItemText(keypad, kKeypadEntry),
                      platform::getDlgItemText(keypad, kKeypadMinimum), platform::getDlgItemText(keypad, kKeypadMaximum)};
              PressKeys(keypad, keys);
              return Answer(button);
            });
  CTag& plain = Tag(u"Analog_Plain");
  plain.SetValue(7.0);
  ValueEntryRequest entry;
  entry.tagId = plain.GetId();
  entry.prompt = u"Level";
  entry.minimum = 0;
  entry.maximum = 50;
  keys = {'4', '2'};
  frame_->SendMessage(WMR_ENTERVALUE, 0, reinterpret_cast<platform::LParam>(&entry));
  EXPECT_TRUE(entryOpen);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Level", u"7", u"0", u"50"}));
  EXPECT_EQ(plain.GetValue(), 42.0);
  EXPECT_EQ(runTime_.events.size(), 1u);  // an operator write
  EXPECT_FALSE(frame_->IsEntryDialogOpen());

  // 60 is above the maximum: refused, the keypad stays open and is cancelled; nothing is written.
  keys = {'6', '0', platform::kIdOk};
  button = platform::kIdCancel;
  frame_->SendMessage(WMR_ENTERVALUE, 0, reinterpret_cast<platform::LParam>(&entry));
  ASSERT_EQ(driver.errors().size(), 1u);
  EXPECT_EQ(driver.errors()[0].errorId, kEntryErrorOutsideLimits);
  EXPECT_EQ(plain.GetValue(), 42.0);
  EXPECT_EQ(runTime_.events.size(), 1u);

  // Text: a copy of the tag's text in a keypad with room for its length, masked for a password.
  CTag& text = Tag(u"Text_Short");
  platform::LResult passwordChar = 0;
  driver.On(CAppSettings::AlphaKeypadTemplate(), kAlphaKeypadCaps,
            [&](platform::WindowId keypad) -> std::optional<platform::DialogAnswer> {
              passwordChar = platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgGetPasswordChar);
              seen = {platform::getDlgItemText(keypad, kAlphaKeypadEntry)};
              platform::sendDlgItemMessage(keypad, kAlphaKeypadEntry, platform::kEditMsgSetSel, 0, -1);
              PressKeys(keypad, {'T', 'Y', 'P', 'E', 'D', 'X'});
              return Answer(platform::kIdOk);
            });
  entry.tagId = text.GetId();
  entry.password = 1;
  frame_->SendMessage(WMR_ENTERVALUE, 0, reinterpret_cast<platform::LParam>(&entry));
  EXPECT_EQ(passwordChar, u'*');
  EXPECT_EQ(seen, std::vector<std::u16string>{u"ABCDE"});
  EXPECT_EQ(std::u16string_view(text.GetText()), u"typed");

  // Digital: the on/off entry; Enter presses the button of the other state.
  CTag& digital = Tag(u"Digital_Memory");
  ASSERT_EQ(digital.GetValue(), 0.0);
  driver.On(CAppSettings::OnOffEntryTemplate(), kOnOffEntryOn,
            [&](platform::WindowId) -> std::optional<platform::DialogAnswer> { return Answer(0); });
  entry.tagId = digital.GetId();
  entry.password = 0;
  frame_->SendMessage(WMR_ENTERVALUE, 0, reinterpret_cast<platform::LParam>(&entry));
  EXPECT_EQ(digital.GetValue(), 1.0);
  frame_->SendMessage(WMR_ENTERVALUE, 0, reinterpret_cast<platform::LParam>(&entry));
  EXPECT_EQ(digital.GetValue(), 0.0);
  EXPECT_EQ(runTime_.events.size(), 4u);

  // No tag of that id: no dialog.
  const size_t shown = driver.templates().size();
  entry.tagId = 100000;
  frame_->SendMessage(WMR_ENTERVALUE, 0, reinterpret_cast<platform::LParam>(&entry));
  EXPECT_EQ(driver.templates().size(), shown);
  EXPECT_FALSE(frame_->IsEntryDialogOpen());
}

// Sub-field writes: the log band and the logging switch log the tag; other sub-fields run the forced limit
// check on the tag's value after and before the write (a bit write changes it); a tag of another panel goes
// to the panel network. Every store reaches the change check with its field code.
TEST_F(WritesTest, SubFieldWritesAndOtherPanels) {
  CTag& logged = Tag(u"Analog_Logged");
  logged.SetLogEnabled(1);
  logged.SetLogMark(1);
  TagWriteRequest r = Analog(logged, 2.5, kFieldLogBand);
  frame_->WriteTag(r, false, false, 0);
  r = Analog(logged, 0.0, kFieldLogEnbl);
  frame_->WriteTag(r, false, false, 0);
  r = Analog(logged, 1e12, kFieldLogEnbl);  // clamped to the 32-bit range
  frame_->WriteTag(r, false, false, 0);
  EXPECT_EQ(logged.GetValue(kFieldLogEnbl), 1.0);
  r = Analog(logged, 70, kFieldHiLmt);
  frame_->WriteTag(r, false, false, 0);
  const std::string value = std::to_string(logged.GetValue());
  logged.SetValue(4.0);  // bit 1 clear
  r = Analog(logged, 1, kFieldFirstBit + 1);
  frame_->WriteTag(r, false, false, 0);
  EXPECT_EQ(logged.GetValue(), 6.0);
  CTag& remote = Tag(u"Analog_Remote");
  remote.SetValue(0x10);
  r = Analog(remote, 1, 49);
  frame_->WriteTag(r, false, false, 0);
  EXPECT_EQ(runTime_.calls,
            (std::vector<std::string>{"log on", "log off", "log on", "limits Analog_Logged " + value + " " + value + " forced",
                                      "limits Analog_Logged 6.000000 4.000000 forced",
                                      "net Analog_Remote 49 24.000000"}));
  // The stores reached the change check with their field codes (the log band, the switch, the limit, the bit).
  EXPECT_NE(std::find(runTime_.changeChecks.begin(), runTime_.changeChecks.end(), "Analog_Logged 3"),
            runTime_.changeChecks.end());
  EXPECT_NE(std::find(runTime_.changeChecks.begin(), runTime_.changeChecks.end(), "Analog_Logged 47"),
            runTime_.changeChecks.end());
}

// The store of a driver's value reaches a read-only tag; a write does not.
TEST_F(WritesTest, DriverStoresReachReadOnlyTags) {
  CTag& plain = Tag(u"Analog_Plain");
  plain.SetReadOnly();
  const double before = plain.GetValue();
  TagWriteValue v{};
  v.analog = 11;
  EXPECT_FALSE(frame_->StoreTagValue(plain, kFieldValue, v, kStoreEngineering, 0));
  EXPECT_EQ(plain.GetValue(), before);
  EXPECT_TRUE(frame_->StoreTagValue(plain, kFieldValue, v, kStoreFromDriver, 0));
  EXPECT_EQ(plain.GetValue(), 11.0);
  EXPECT_TRUE(plain.IsReadOnly());
  // A status of its own counts as a change.
  EXPECT_TRUE(frame_->StoreTagValue(plain, kFieldValue, v, kStoreFromDriver, kTagStatusUnavailable));
  EXPECT_EQ(plain.GetStatus(), kTagStatusUnavailable);
}

// A device's value keeps its raw form on the tag before it is converted; an engineering store leaves it.
TEST_F(WritesTest, DeviceValuesKeepTheirRawForm) {
  CTag& scaled = Tag(u"Analog_Scaled");  // raw 0..4095 -> 0..100
  TagWriteValue v{};
  v.analog = 4095;
  for (int32_t mode : {kStoreFromDriver, kStoreRaw}) {
    scaled.SetRawValue(-1);
    frame_->StoreTagValue(scaled, kFieldValue, v, mode, 0);
    EXPECT_EQ(scaled.GetRawValue(), 4095.0) << mode;
    EXPECT_DOUBLE_EQ(scaled.GetValue(), 100.0) << mode;
  }
  v.analog = 10;
  frame_->StoreTagValue(scaled, kFieldValue, v, kStoreEngineering, 0);
  EXPECT_EQ(scaled.GetRawValue(), 4095.0);
  EXPECT_EQ(scaled.GetValue(), 10.0);
}

}  // namespace main_frame_writes_test
