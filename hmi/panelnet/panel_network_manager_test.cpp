// The panel-network manager against a scripted fake of the library's mailbox: the start (node list,
// retries, registration and its reply), every received record and what it does, every sent record as the
// library sees it, and the first failed exchange (quality 3 on the remote points, no more polling).
//
// The fake frames and reads the records on its own, from the record layout, not with the manager's reader.
#include "hmi/panelnet/panel_network_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_outputs.h"
#include "hmi/alarms/alarm_settings.h"
#include "hmi/alarms/remote_alarm_groups.h"
#include "hmi/alarms/remote_alarm_groups_records.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/tags/node_directory.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/controls/control_constants.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace panel_network_manager_test {

using namespace hmi;
using namespace hmi::panelnet;

// Converts to UTF-8 so that the expectations compare std::string values, which gtest prints
// readably when one fails.
std::string U8(std::u16string_view text) { return platform::toUtf8(text); }

// ---- The fake library -----------------------------------------------------------------------------------

// One record as the fake reads it: a plain record's text, or a block record as "head[text|text|...]".
std::u16string ReadRecordAt(const char16_t* at, size_t* length) {
  // A plain record runs to its NUL. A block record has 0x0B after the head, then ten length
  // characters, the payload and a closing NUL, so the first of the two characters found tells
  // which kind it is.
  std::u16string text;
  size_t n = 0;
  while (at[n] != 0 && at[n] != 0x0B) text += at[n++];
  // The length counts the ending NUL, so a caller that adds it to its position stands on the next
  // record.
  if (at[n] != 0x0B) {
    *length = n + 1;
    return text;
  }
  std::u16string digits;
  // The length field is always ten characters wide but padded with NULs, so the digits stop at the
  // first NUL while the payload position below still counts all ten.
  for (size_t i = 1; i <= 10 && at[n + i] != 0; ++i) digits += at[n + i];
  const size_t payload = std::stoul(U8(digits));
  // The payload starts after the 0x0B and the ten length characters, at n + 11. With the closing
  // NUL a block record takes n + payload + 12 characters.
  const char16_t* p = at + n + 11;
  text += u"[";
  // Each text in the payload ends with its own NUL. The last one becomes ']' and the others '|',
  // so the four characters x, NUL, y, NUL read as "[x|y]", and an empty text shows as two marks
  // side by side.
  for (size_t i = 0; i < payload; ++i) text += p[i] == 0 ? (i + 1 == payload ? u']' : u'|') : p[i];
  // Without a payload there is no NUL to turn into the closing bracket.
  if (payload == 0) text += u"]";
  *length = n + payload + 12;
  return text;
}

// A block record from its head and texts.
std::u16string Block(std::u16string head, const std::vector<std::u16string>& texts) {
  // The length counts the NUL of each text: the single text "x" gives a payload of 2, not 1.
  std::u16string payload;
  for (const auto& t : texts) payload += t + char16_t(0);
  std::u16string length = platform::fromUtf8(std::to_string(payload.size()));
  // Pads the digits with NULs to the fixed ten characters that a reader steps over.
  length.resize(10, char16_t(0));
  return head + char16_t(0x0B) + length + payload + char16_t(0);
}

// All that the scripted library knows. The entry points are plain C functions without a context
// argument, so they reach this state through g_fake; a test scripts the input members and reads
// the recorded ones.
struct Fake {
  std::vector<char16_t> mailbox = std::vector<char16_t>(kMailboxChars, 0);
  // That many startup calls return 0 before one returns 1.
  int startupFailures = 0;
  int startups = 0;
  std::u16string nodeList;
  std::u16string nodeSource;
  std::vector<std::u16string> registration;  // the records after "512"
  std::u16string registrationReply;          // written into the mailbox by the registration's read
  std::vector<std::u16string> inbound;       // records (a block record as Block() made it)
  std::vector<std::u16string> sent;          // one per exchange
  std::vector<std::u16string> servers;
  int requestInfos = 0;
  int failReadsFrom = -1;  // the read with this number (from 0) and every later one fail
  int reads = 0;
  int shutdowns = 0;
  // Set when a "512" write ends and cleared by the next successful read, so the reply is delivered
  // once and only after a registration.
  bool pendingRegistration = false;
};
// Must point at a live Fake whenever an entry point can run: SetUp sets it, and TearDown clears it
// after the manager is gone.
Fake* g_fake = nullptr;

extern "C" {
int32_t FakeUnused() { return 1; }
// The vector is never resized after construction, so the pointer the manager gets stays valid for
// the whole test.
char16_t* FakeBuffer() { return g_fake->mailbox.data(); }
int32_t FakeStartup(const char16_t*, const char16_t* source, const char16_t*, const char16_t* list, int32_t chars) {
  ++g_fake->startups;
  g_fake->nodeSource = source;
  // Copied by count, since the list holds NULs between its lines and at its end; reading it as a C
  // string would keep the first line only.
  g_fake->nodeList.assign(list, static_cast<size_t>(chars));
  // The counter is raised first: with startupFailures 2, calls 1 and 2 return 0 and call 3 returns
  // 1.
  return g_fake->startups > g_fake->startupFailures ? 1 : 0;
}
// Takes what the manager has put into the mailbox, told apart by the header text. Both known
// headers have three characters and a NUL, so the records start at index 4.
int32_t FakeEndLocalWrite() {
  const char16_t* m = g_fake->mailbox.data();
  const std::u16string header(m);
  if (header == u"512") {
    g_fake->registration.clear();
    // The records follow one another directly, each with its own NUL, so a NUL where a record
    // should start is the end of the list.
    for (size_t at = 4; m[at] != 0;) {
      size_t n = 0;
      g_fake->registration.push_back(ReadRecordAt(m + at, &n));
      at += n;
    }
    g_fake->pendingRegistration = true;
  } else if (header == u"518") {
    size_t n = 0;
    // Recorded when the write ends, before the read that completes the exchange. A request whose
    // read then fails is therefore still listed in `sent`.
    g_fake->sent.push_back(ReadRecordAt(m + 4, &n));
    // Three NULs after the record.
    EXPECT_TRUE(m[4 + n] == 0 && m[5 + n] == 0 && m[6 + n] == 0) << U8(g_fake->sent.back());
  } else {
    // A header other than these two fails the running test instead of passing unnoticed.
    ADD_FAILURE() << "unknown header " << U8(header);
  }
  return 1;
}
int32_t FakeStartLocalRead(int32_t) {
  // Each read takes a number, failing ones too, so a test can aim failReadsFrom at a read still to
  // come by adding to `reads`.
  const int number = g_fake->reads++;
  if (g_fake->failReadsFrom >= 0 && number >= g_fake->failReadsFrom) return 0;
  if (g_fake->pendingRegistration) {
    g_fake->pendingRegistration = false;
    // The mailbox still holds the registration just written. It is cleared first so that nothing
    // of it stands behind the shorter reply and is read as further records.
    std::fill(g_fake->mailbox.begin(), g_fake->mailbox.end(), char16_t(0));
    std::copy(g_fake->registrationReply.begin(), g_fake->registrationReply.end(), g_fake->mailbox.begin());
  }
  return 1;
}
// Replaces the whole mailbox with the scripted records, one after the other; with none scripted it
// leaves only NULs, which is an empty scan.
int32_t FakeRequestInfo(int32_t) {
  ++g_fake->requestInfos;
  std::fill(g_fake->mailbox.begin(), g_fake->mailbox.end(), char16_t(0));
  size_t at = 0;
  for (const std::u16string& r : g_fake->inbound) {
    std::copy(r.begin(), r.end(), g_fake->mailbox.begin() + at);
    at += r.size();
    // A record made by Block() brings its closing NUL with it, while a plain one is a bare text
    // and needs one added. A second NUL here would end the list early.
    if (r.back() != 0) g_fake->mailbox[at++] = 0;
  }
  // Delivered once: a later scan finds nothing unless the test scripts new records.
  g_fake->inbound.clear();
  return 1;
}
int32_t FakeNextServer() {
  // The server's name is read from index 4 up to its NUL, the same place where the records of a
  // write start.
  g_fake->servers.emplace_back(g_fake->mailbox.data() + 4);
  return 1;
}
int32_t FakeShutdown() {
  ++g_fake->shutdowns;
  return 1;
}
}

// Fills all 11 entry points. Four need no behaviour here and share one function that reports
// success.
MeshlaneEntryPoints FakeApi() {
  MeshlaneEntryPoints api;
  api.createBuffer = api.destroyBuffer = api.registerFn = api.setInfo = &FakeUnused;
  api.getBufferPtr = &FakeBuffer;
  api.endLocalWrite = &FakeEndLocalWrite;
  api.requestInfo = &FakeRequestInfo;
  api.nextServer = &FakeNextServer;
  api.startup = &FakeStartup;
  api.shutdown = &FakeShutdown;
  api.startLocalRead = &FakeStartLocalRead;
  return api;
}

// ---- The host -------------------------------------------------------------------------------------------

class RecordingSink : public IRemoteAlarmSink {
 public:
  // Kept as "group:point", for instance the remote group's index, a colon and "Boiler1".
  void ShowRemoteAlarmRecord(int32_t group, const CAlarmRecord& record, int32_t, int32_t) override {
    shown.push_back(std::to_string(group) + ":" + U8(record.GetPointName()));
  }
  void RemoteGroupChanged(int32_t group) override { changed.push_back(group); }
  std::vector<std::string> shown;
  std::vector<int32_t> changed;
};

// Stands in for the main window and turns each call into a short text, so a test compares whole
// lists. It only records: a write that arrives does not change the tag's value.
class Host : public IPanelNetworkHost {
 public:
  explicit Host(const CGroupList& groups) : feed(groups, sink) {}
  // Texts behind an LPARAM are copied here at once, so the pointer is not needed after the call.
  void PostFrameMessage(uint32_t message, platform::WParam w, platform::LParam l) override {
    std::string text = "post " + std::to_string(message) + "," + std::to_string(w) + ",";
    // 0x809 carries the group's name.
    text += message == WMR_ALARMENABLE ? U8(reinterpret_cast<const char16_t*>(l)) : std::to_string(l);
    messages.push_back(text);
  }
  // The LPARAM is read as a text pointer whatever the message is, so a sent message that carries a
  // number there would need a branch like the one in PostFrameMessage.
  platform::LResult SendFrameMessage(uint32_t message, platform::WParam w, platform::LParam l) override {
    messages.push_back("send " + std::to_string(message) + "," + std::to_string(w) + "," +
                       U8(reinterpret_cast<const char16_t*>(l)));
    return 0;
  }
  void WriteNetworkTag(TagWriteRequest& r, int32_t quality) override {
    // The request's type picks the member of the value that is read. std::to_string prints a
    // double with six decimals, so an analog 42.5 is expected as "42.500000" and a digital 1 as
    // "1".
    std::string value = r.type == kWriteTypeText      ? U8(r.value.text)
                        : r.type == kWriteTypeDigital ? std::to_string(r.value.digital)
                                                      : std::to_string(r.value.analog);
    writes.push_back(std::to_string(r.id) + "," + std::to_string(r.fieldCode) + "," + std::to_string(r.type) +
                     "," + value + ",q" + std::to_string(quality));
  }
  int MessageBoxIds(uint32_t text, uint32_t caption, uint32_t, bool log) override {
    boxes.push_back(std::to_string(text) + "/" + std::to_string(caption) + (log ? " logged" : ""));
    // The button pressed in each box; a test that wants another one sets `answer` before the call.
    return answer;
  }
  CRemoteAlarmFeed* RemoteAlarmFeed() override { return &feed; }
  void LogSkipped(const std::string& text) override { skipped.push_back(text); }
  void BringToTop() override { window.push_back("top"); }
  void Repaint() override { window.push_back("repaint"); }
  void MakeForeground() override { window.push_back("foreground"); }

  // Must stay declared before `feed`: members are constructed in declaration order, and the feed
  // is constructed with the sink.
  RecordingSink sink;
  CRemoteAlarmFeed feed;
  std::vector<std::string> messages;
  std::vector<std::string> writes;
  std::vector<std::string> boxes;
  std::vector<std::string> skipped;
  std::vector<std::string> window;  // what was done to the main window
  int answer = platform::kIdYes;
};

// An alarm list of ten slots, the same number as listSize in SetUp, with history and file output
// switched off.
class TestAlarmList : public CSlotAlarmList {
 public:
  TestAlarmList() : CSlotAlarmList(10) {}
  bool IsHistoryConfigured() const override { return false; }
  void AppendRecord(const CAlarmRecord&) override {}
  void Flush() override {}
};

// ---- The fixture ----------------------------------------------------------------------------------------

class PanelNetworkTest : public ::testing::Test {
 protected:
  // Builds one small panel for all the tests: three points of its own, two of PLANT2, two local
  // groups with Pumps inside Tanks, and one group of PLANT2.
  void SetUp() override {
    g_fake = &fake;
    AlarmSettings settings;
    settings.listSize = 10;
    SetAlarmSettingsForTests(settings);

    Add(u"Flag", kTagTypeDigital);
    Add(u"Level", kTagTypeAnalog);
    Add(u"Name", kTagTypeText);
    Add(u"PLANT2.Pump", kTagTypeAnalog)->SetKind(kTagKindRemote);
    Add(u"PLANT2.Valve", kTagTypeDigital)->SetKind(kTagKindRemote);
    // The id is made equal to the place in the database, which is the position the records carry:
    // Flag 0, Level 1, Name 2, Pump 3 and Valve 4.
    for (int32_t i = 0; i < tags.GetCount(); ++i) tags.GetTag(i)->SetId(i);

    groups.Insert(new CAlarmGroup(u"Tanks", 0, std::nullopt));
    groups.Insert(new CAlarmGroup(u"Pumps", 1, u"Tanks"));
    groups.Insert(new CRemoteAlarmGroup(u"PLANT2.Boilers", 0, std::nullopt, platform::kNoWindow));
    // The indexes come from the list and not from the order of insertion, which is why the tests
    // ask G() for a group's index instead of writing a number.
    groups.NumberGroups();
    groups.BuildTree();

    auto plant = std::make_unique<CNodeEntry>();
    plant->name = u"PLANT2";
    plant->textA = u"127.0.0.2";
    plant->textB = u"other panel";
    // The two values differ so that their order in the node list shows: this node's line ends in
    // "3,1", value2 first.
    plant->value1 = 1;
    plant->value2 = 3;
    nodes.Insert(plant.release());
    auto local = std::make_unique<CNodeEntry>();
    local->name = u".";
    nodes.Insert(local.release());

    netSettings.networkOn = true;
    netSettings.projectFolder = u"\\Project\\";
    netSettings.tagsFile = u"\\Project\\Tags.txt";
    // Two records for positions 3 and 4, Pump and Valve. The first ends with the value 12.5 and
    // the quality 0; the second ends with the value 1 and has no quality, the case that must give
    // status 1.
    fake.registrationReply = u"2,0,0,3,17,1,0,12.5,0";
    // A string literal's own end is not copied into the string, so the NUL that ends each record
    // is added by hand.
    fake.registrationReply += char16_t(0);
    fake.registrationReply += u"2,0,0,4,9,0,0,1";
    fake.registrationReply += char16_t(0);
  }
  void TearDown() override {
    // The manager's entry points go through g_fake, so it is destroyed while that pointer is still
    // set.
    manager.reset();
    g_fake = nullptr;
    // The alarm settings are process-wide; putting the defaults back keeps them from reaching the
    // tests that run next.
    SetAlarmSettingsForTests(AlarmSettings{});
  }
  CTag* Add(const char16_t* name, int32_t type) {
    auto tag = std::make_unique<CTag>(name);
    tag->SetDataType(type);
    // Taken before the move, which leaves `tag` empty.
    CTag* raw = tag.get();
    tags.InsertTag(std::move(tag));
    return raw;
  }
  // The name must exist: the result of the search is dereferenced unchecked here, in Id() and in
  // Group().
  CTag& Tag(std::u16string_view name) { return *tags.FindExact(name); }
  int32_t Id(std::u16string_view name) { return tags.FindExact(name)->GetId(); }
  CAlarmGroupBase& Group(std::u16string_view name) { return *groups.FindByName(name); }
  std::string G(std::u16string_view name) { return std::to_string(Group(name).Index()); }
  std::string P(std::u16string_view name) { return std::to_string(Id(name)); }

  // The manager gets a copy of netSettings at this moment, so a test changes them, and the fake's
  // startupFailures, before it calls Start().
  bool Start() {
    manager = std::make_unique<PanelNetwork>(host, netSettings, FakeApi(), true);
    PanelNetworkContext context;
    context.tags = &tags;
    context.alarmGroups = &groups;
    context.nodes = &nodes;
    context.alarmList = &alarms;
    return manager->Start(context);
  }
  // One scan with these records in the mailbox; the records sent in it.
  std::vector<std::string> Scan(std::vector<std::u16string> inbound) {
    fake.inbound = std::move(inbound);
    // Cleared before the poll, so the result holds the exchanges of this scan only and not those
    // of earlier ones.
    fake.sent.clear();
    manager->Poll();
    std::vector<std::string> out;
    for (const auto& s : fake.sent) out.push_back(U8(s));
    return out;
  }

  Fake fake;
  CTagDatabase tags;
  CGroupList groups;
  CNodeDirectory nodes;
  TestAlarmList alarms;
  Host host{groups};
  PanelNetworkSettings netSettings;
  std::unique_ptr<PanelNetwork> manager;
};

TEST_F(PanelNetworkTest, StartHandsOverTheNodeListAndRegistersPointsAndGroupsThenTakesTheReply) {
  // Two failures stay below the five attempts of kNetStartupAttempts, so the third call succeeds
  // without the operator being asked.
  fake.startupFailures = 2;
  ASSERT_TRUE(Start());
  EXPECT_EQ(fake.startups, 3);
  EXPECT_TRUE(host.boxes.empty());
  // The '.' node is not in the list; two more NULs end it.
  EXPECT_EQ(fake.nodeList, std::u16string(u"PLANT2,127.0.0.2,,other panel,,3,1") + char16_t(0) + char16_t(0) +
                               char16_t(0));
  EXPECT_EQ(U8(fake.nodeSource), "\\Project\\Tags.txt");
  std::vector<std::string> registration;
  for (const auto& r : fake.registration) registration.push_back(U8(r));
  // The points come first, in database order, then the groups. A remote name is split at its node:
  // "PLANT2.Pump" is registered as node "PLANT2" and name "Pump", while the panel's own names go
  // out under ".".
  EXPECT_EQ(registration, (std::vector<std::string>{
                              "1,.,Flag,0,0,0", "1,.,Level,1,0,0", "1,.,Name,2,0,0", "1,PLANT2,Pump,3,0,0",
                              "1,PLANT2,Valve,4,0,0", "256,PLANT2,Boilers," + G(u"PLANT2.Boilers"),
                              "256,.,Pumps," + G(u"Pumps"), "256,.,Tanks," + G(u"Tanks")}));
  // The reply's values: Pump analog 12.5 good, Valve digital 1 without quality (1).
  EXPECT_EQ(Tag(u"PLANT2.Pump").GetValue(), 12.5);
  EXPECT_EQ(Tag(u"PLANT2.Pump").GetStatus(), 0);
  EXPECT_EQ(Tag(u"PLANT2.Valve").GetValue(), 1.0);
  EXPECT_EQ(Tag(u"PLANT2.Valve").GetStatus(), 1);
}

TEST_F(PanelNetworkTest, InClientModeTheSystemTagsArePublishedAndTheServingPanelJoinsTheNodeList) {
  // The start writes TAGS.NET into the project folder, so this test needs a real folder; the paths
  // that begin with a backslash are looked up below the temporary root.
  qztest::TempPanel panel;
  std::filesystem::create_directories(panel.root() / "Project");
  netSettings.clientMode = true;
  netSettings.alarmNodeName = u"LINE7";
  netSettings.path2 = u"10.0.0.9";
  netSettings.path3 = u"main";
  // Different values again, to show the order: the serving panel's line ends in "4,5", value1
  // first, the reverse of a directory node's line.
  netSettings.value1 = 4;
  netSettings.value2 = 5;
  ASSERT_TRUE(Start());
  EXPECT_EQ(U8(fake.nodeSource), "\\PROJECT\\TAGS.NET");
  EXPECT_TRUE(std::filesystem::exists(panel.root() / "Project" / "TAGS.NET"));
  const std::u16string nul(1, char16_t(0));
  EXPECT_EQ(fake.nodeList, u"PLANT2,127.0.0.2,,other panel,,3,1" + nul + u"LINE7,10.0.0.9,,main,,4,5" + nul + nul + nul);
  // The ordinary points are registered as the serving panel's and wait for its values.
  ASSERT_FALSE(fake.registration.empty());
  EXPECT_EQ(U8(fake.registration[0]), "1,LINE7,Flag,0,0,0");
  // In client mode a point of this panel turns into a remote one. It has status 3, the same that a
  // failed exchange gives, until the serving panel sends a value.
  EXPECT_EQ(Tag(u"Flag").GetKind(), kTagKindRemote);
  EXPECT_EQ(Tag(u"Flag").GetStatus(), 3);
}

TEST_F(PanelNetworkTest, AfterFiveFailedStartsTheOperatorDecides) {
  fake.startupFailures = 100;
  // An answer other than kIdYes makes Start() return false after one round of five calls. The box
  // is not written to the event log, hence no " logged" in the expected text.
  host.answer = platform::kIdYes + 1;  // "no"
  EXPECT_FALSE(Start());
  EXPECT_EQ(fake.startups, 5);
  EXPECT_EQ(host.boxes, std::vector<std::string>{"20214/20215"});
  EXPECT_FALSE(manager->IsStarted());
  // Unbound (library or entry point missing): false without a call.
  PanelNetwork unbound(host, netSettings, FakeApi(), false);
  EXPECT_FALSE(unbound.Start(PanelNetworkContext{}));
  // App.txt's switch off: true, nothing called.
  netSettings.networkOn = false;
  PanelNetwork off(host, netSettings, FakeApi(), true);
  EXPECT_TRUE(off.Start(PanelNetworkContext{}));
  // Still the five calls of the first manager: neither the unbound nor the switched-off one
  // reached the library.
  EXPECT_EQ(fake.startups, 5);
}

// Every received record and what it does on this panel, one scan each.
TEST_F(PanelNetworkTest, ReceivedRecordsAreCarriedOut) {
  ASSERT_TRUE(Start());
  // The fixture's own points have been given no value so far; the first two cases expect these two
  // back in the records they cause to be sent.
  Tag(u"Level").SetValue(12.5);
  // Holds a blank and a comma on purpose. Commas separate the fields of a record, so the text
  // travels with 0x01 for a blank and 0x02 for a comma.
  Tag(u"Name").SetText(u"a b,c", true, 80);
  CTagAlarm* hi = nullptr;
  {
    CTag& level = Tag(u"Level");
    level.SetAlarmFlags(0xFFFF);
    level.EnsureAlarmRecords();
    // Class 1 is the one the part 3 block names with "1,"; its alarm record is kept to check the
    // comment and the operator after that case.
    hi = level.GetAlarmRecord(1);
    ASSERT_NE(hi, nullptr);
  }
  auto* boilers = FindRemoteGroup(groups, u"PLANT2.Boilers");
  ASSERT_NE(boilers, nullptr);
  // The first text of an alarm block, with its numbers in a fixed order; 5000 is the tick stamp
  // and 1700000000 the time stamp, as the watch test further down shows.
  const std::u16string numbers = u"1,5000,85,80,1,1,3,1700000000,0";

  // The expectations default to empty, so a case that leaves one out demands that nothing of that
  // kind happens.
  struct Case {
    std::string name;
    std::vector<std::u16string> inbound;
    std::vector<std::string> sent = {}, messages = {}, writes = {};
  };
  const std::u16string level = platform::fromUtf8(P(u"Level")), name = platform::fromUtf8(P(u"Name"));
  const std::u16string valve = platform::fromUtf8(P(u"PLANT2.Valve")), pump = platform::fromUtf8(P(u"PLANT2.Pump"));
  const std::u16string tanks = platform::fromUtf8(G(u"Tanks")), remote = platform::fromUtf8(G(u"PLANT2.Boilers"));
  // The cases run in this order on one manager and share its state: the 8 removes the watch the
  // first 4 made, and the ignored alarm block relies on the count left by the cached one. In the
  // part 5 case 66819 is cut to its low 16 bits, 66819 - 65536 = 1283, the word that is posted.
  const std::vector<Case> cases = {
      {"4 watches the point and sends it at once", {u"4," + level + u",0"}, {"16," + P(u"Level") + ",0,1,12.5,0"}},
      {"4 on a text point encodes blanks and commas", {u"4," + name + u",0"},
       {"16," + P(u"Name") + ",0,2,a\x01" "b\x02" "c,0"}},
      {"8 stops watching", {u"8," + level + u",0"}},
      {"16 with quality", {u"16," + level + u",0,1,42.5,0"}, {}, {}, {P(u"Level") + ",0,1,42.500000,q0"}},
      {"16 without quality is quality 1", {u"16," + level + u",0,1,42.5"}, {}, {}, {P(u"Level") + ",0,1,42.500000,q1"}},
      {"16 of a text restores blanks and commas", {u"16," + name + u",0,2,x\x01y\x02z,0"}, {}, {},
       {P(u"Name") + ",0,2,x y,z,q0"}},
      {"16 with sub-field 255 acknowledges the point", {u"16," + level + u",255,1,37,0"}, {},
       {"post " + std::to_string(WMR_ACKTAG) + "," + P(u"Level") + ",0"}},
      {"16 for a point outside the table is skipped", {u"16,999,0,1,1,0", u"16,-1,0,1,1,0"}},
      {"16 of another panel's value gives its point the type sent with it", {u"16," + valve + u",0,1,12.5,0"}, {}, {},
       {P(u"PLANT2.Valve") + ",0,1,12.500000,q0"}},
      {"16 of a limit or to a point of this panel keeps the point's type",
       {u"16," + pump + u",3,0,1,0", u"16," + level + u",0,0,1,0"}, {}, {},
       {P(u"PLANT2.Pump") + ",3,0,1,q0", P(u"Level") + ",0,0,1,q0"}},
      {"4096 part 1 for a group of another panel is cached",
       {Block(u"4096," + remote + u",1,", {numbers, u"Boiler1", u"Boilers", u"", u"hot", u""})}},
      {"4096 part 1 for a group of this panel is ignored",
       {Block(u"4096," + tanks + u",1,", {numbers, u"Boiler1", u"Tanks", u"", u"hot", u""})}},
      {"4096 part 2 acknowledges the group with the comment",
       {Block(u"4096," + tanks + u",2,", {u"well\x01" u"done\x02" u"ok"})}, {},
       {"send " + std::to_string(WMR_ACKGROUPTEXT) + "," + G(u"Tanks") + ",well done,ok"}},
      {"4096 part 3 stores comment and operator and acknowledges the alarm",
       {Block(u"4096," + tanks + u",3,", {u"Level", u"seen\x01it", u"Op\x01One", u"1,"})}, {},
       {"post " + std::to_string(WMR_ACKTAGCLASS) + "," + P(u"Level") + ",1"}},
      {"4096 part 3 for an unknown point does nothing",
       {Block(u"4096," + tanks + u",3,", {u"Nothing", u"", u"", u"1,"})}},
      {"4096 part 5 carries out the group command",
       {Block(u"4096," + tanks + u",5,", {u"66819"})}, {},
       {"post " + std::to_string(WMR_ALARMENABLE) + "," + std::to_string(66819 & 0xFFFF) + ",Tanks"}},
      {"a block of a group outside the list is skipped whole, the next record is read",
       {Block(u"4096,999,2,", {u"x"}), Block(u"4096," + tanks + u",9,", {u"x"}), u"16," + level + u",0,1,7,0"},
       {}, {}, {P(u"Level") + ",0,1,7.000000,q0"}},
      {"1024 and 16384 do nothing", {u"1024", u"16384,1,watch"}},
  };
  for (const Case& c : cases) {
    // Messages and writes start empty for each case, while the sink's lists and `skipped` go on
    // growing through the loop.
    host.messages.clear();
    host.writes.clear();
    EXPECT_EQ(Scan(c.inbound), c.sent) << c.name;
    EXPECT_EQ(host.messages, c.messages) << c.name;
    EXPECT_EQ(host.writes, c.writes) << c.name;
    // These further checks are chosen by the start of the case's name, so renaming a case drops
    // its check without a failure.
    if (c.name.starts_with("4 watches")) {
      ASSERT_NE(Tag(u"Level").FindDependantEntry(kDependantNetworkWatch), nullptr);
      EXPECT_EQ(Tag(u"Level").FindDependantEntry(kDependantNetworkWatch)->count, 1);
    }
    if (c.name.starts_with("16 of another panel's value")) {
      // The value came with type 1 for a digital point of another panel, and the point took that
      // type over; it stays analog for the cases that follow.
      EXPECT_EQ(Tag(u"PLANT2.Valve").GetDataType(), kTagTypeAnalog);
    }
    if (c.name.starts_with("16 of a limit")) {
      // Both records carried type 0. Neither changes its point: the first addresses sub-field 3
      // rather than the value, the second a point that belongs to this panel.
      EXPECT_EQ(Tag(u"PLANT2.Pump").GetDataType(), kTagTypeAnalog);
      EXPECT_EQ(Tag(u"Level").GetDataType(), kTagTypeAnalog);
    }
    if (c.name.starts_with("8 ")) {
      // One watch and one unwatch cancel out, and the dependant entry itself is gone rather than
      // left with a count of 0.
      EXPECT_EQ(Tag(u"Level").FindDependantEntry(kDependantNetworkWatch), nullptr);
    }
    if (c.name.starts_with("4096 part 1 for a group of another")) {
      EXPECT_EQ(boilers->UsedCount(), 1);
      EXPECT_EQ(host.sink.shown, std::vector<std::string>{G(u"PLANT2.Boilers") + ":Boiler1"});
    }
    if (c.name.starts_with("4096 part 1 for a group of this")) {
      // Still the one record of the earlier case, so this block added nothing.
      EXPECT_EQ(host.sink.shown.size(), 1u);
    }
    if (c.name.starts_with("4096 part 3 stores")) {
      // The comment goes into the alarm's text and the operator into its acknowledgement text,
      // both with 0x01 turned back into a blank.
      EXPECT_EQ(U8(hi->GetText()), "seen it");
      EXPECT_EQ(U8(hi->GetAckText()), "Op One");
    }
  }
  // Filled by the cases with a bad position, group or part; the list is checked once for all of
  // them.
  EXPECT_FALSE(host.skipped.empty());
}

TEST_F(PanelNetworkTest, GroupStateAndEndOfListSetTheRemoteState) {
  ASSERT_TRUE(Start());
  auto* boilers = FindRemoteGroup(groups, u"PLANT2.Boilers");
  const std::u16string remote = platform::fromUtf8(G(u"PLANT2.Boilers"));
  // The starting state matters: it shows that the 0 expected next was set by the part 4 block.
  EXPECT_EQ(boilers->GetStatus(), kRemoteGroupStatusInitial);
  Scan({Block(u"4096," + remote + u",4,", {u"Unused"})});
  EXPECT_EQ(boilers->GetStatus(), 0);
  // State 3 is taken over as it is, while the 7 in the next scan ends as status 1.
  Scan({u"65536," + remote + u",3"});
  EXPECT_EQ(boilers->GetStatus(), 3);
  Scan({u"65536," + remote + u",7"});
  EXPECT_EQ(boilers->GetStatus(), 1);
  const int32_t index = boilers->Index();
  // One notice to the displays for each of the three records, so part 4 tells them as well as
  // 65536 does.
  EXPECT_EQ(host.sink.changed, (std::vector<int32_t>{index, index, index}));
}

TEST_F(PanelNetworkTest, AWatchRequestIsAnsweredWithEchoTheGroupsAlarmsAndTheEnd) {
  ASSERT_TRUE(Start());
  Tag(u"Level").SetAlarmGroupName(u"Pumps");
  // Two alarms of Pumps (inside Tanks), one of another group.
  for (const char16_t* point : {u"Level", u"Flag"}) {
    // Both alarms belong to Pumps. The request below asks for Tanks, so they are sent only because
    // the groups inside the watched one count too.
    auto r = std::make_unique<CAlarmRecord>(point, 1, 85.0, 80.0, 1, 1, 3, u"Pumps", u"", u"hot", 0, u"");
    r->SetTickStamp(5000);
    r->SetTimeStamp(1700000000);
    alarms.AddRecord(std::move(r), Id(point), nullptr);
  }
  // Group "Other" is not inside Tanks, so this alarm must be missing from the answer.
  alarms.AddRecord(std::make_unique<CAlarmRecord>(u"Name", 2, 0.0, 0.0, 1, 1, 3, u"Other", u"", u"", 0, u""),
                   Id(u"Name"), nullptr);
  const std::string tanks = G(u"Tanks");
  // The third field is the watcher's text, which comes back unchanged in the 16384 record.
  const std::vector<std::string> sent = Scan({u"8192," + platform::fromUtf8(tanks) + u",PLANT2"});
  const std::string record = "4096," + tanks + ",1,[1,5000,85,80,1,1,3,1700000000,0|";
  // The order is part of the answer: the echo, then the alarms in list order, then part 4 as the
  // end. The head carries the index of the watched group, Tanks, while the block keeps the alarm's
  // own group, Pumps.
  EXPECT_EQ(sent, (std::vector<std::string>{"16384," + tanks + ",PLANT2", record + "Level|Pumps||hot|]",
                                            record + "Flag|Pumps||hot|]", "4096," + tanks + ",4,[Unused]"}));
  EXPECT_EQ(static_cast<CAlarmGroup&>(Group(u"Tanks")).SubscriberCount(), 1);
  // Two records that end a watch, after only one subscription, in one scan: the count ends at 0
  // and does not go below it.
  Scan({u"2048," + platform::fromUtf8(tanks), u"32768," + platform::fromUtf8(tanks)});
  EXPECT_EQ(static_cast<CAlarmGroup&>(Group(u"Tanks")).SubscriberCount(), 0);
}

// Every request kind as the library receives it.
TEST_F(PanelNetworkTest, QueuedRequestsTravelOneExchangeEach) {
  ASSERT_TRUE(Start());
  // The point writes below are expected to end in quality 0, and the registration reply left Valve
  // with status 1, so the statuses are set first.
  Tag(u"PLANT2.Pump").SetStatus(0);
  Tag(u"PLANT2.Valve").SetStatus(0);
  Tag(u"Name").SetStatus(0);
  NetPointValue on{1.0, {}};
  manager->QueuePointWrite(Tag(u"PLANT2.Valve"), 0, &on);
  NetPointValue analog{12.5, {}};
  manager->QueuePointWrite(Tag(u"PLANT2.Pump"), 0, &analog);
  NetPointValue text{0, u"a b,c"};
  manager->QueuePointWrite(Tag(u"Name"), 0, &text);
  // A write to sub-field 3 of the point rather than to its value; it still goes out with type 1
  // and the number 90.
  NetPointValue limit{90, {}};
  manager->QueuePointWrite(Tag(u"PLANT2.Pump"), 3, &limit);
  // Without a value the point's own is sent, here the 12.5 that the registration reply brought.
  manager->QueuePointWrite(Tag(u"PLANT2.Pump"), 0, nullptr);
  // Two acknowledgements of the same point go out with 37 and 38: the counter starts at
  // kNetAckCounterStart and rises with each, so the two records differ.
  manager->QueueTagAlarmAck(Tag(u"PLANT2.Pump"));
  manager->QueueTagAlarmAck(Tag(u"PLANT2.Pump"));
  auto& boilers = static_cast<CAlarmGroup&>(Group(u"PLANT2.Boilers"));
  manager->QueueWatchGroup(boilers);
  // The 5 differs from the other small numbers so that it can be recognised as the class, which
  // ends the part 3 block as "5,".
  CAlarmRecord record(u"Boiler1", 1, 85.0, 80.0, 1, 5, 3, u"Boilers", u"", u"hot", 0, u"");
  manager->QueueGroupAck(boilers, u"all, done");
  manager->QueueAlarmAckComment(boilers, u"Boiler1.x[3]", u"Op 1", u"seen, ok", record);
  // The word travels as a decimal text: 0x0103 is 1 * 256 + 3 = 259.
  manager->QueueGroupCommand(boilers, 0x0103);
  manager->QueueUnwatchGroup(boilers);
  const std::string g = G(u"PLANT2.Boilers");
  // One scan empties the queue, with one exchange for each of the twelve requests in the order
  // they were queued. Some literals are split after \x01 or \x02 because a hex escape takes in all
  // hex digits that follow: "\x01" directly before "done" would swallow the d.
  EXPECT_EQ(Scan({}), (std::vector<std::string>{
                          "16," + P(u"PLANT2.Valve") + ",0,0,1,0",
                          "16," + P(u"PLANT2.Pump") + ",0,1,12.5,0",
                          "16," + P(u"Name") + ",0,2,a\x01" "b\x02" "c,0",
                          "16," + P(u"PLANT2.Pump") + ",3,1,90,0",
                          "16," + P(u"PLANT2.Pump") + ",0,1,12.5,0",
                          "16," + P(u"PLANT2.Pump") + ",255,1,37,0",
                          "16," + P(u"PLANT2.Pump") + ",255,1,38,0",
                          "8192," + g + ",watch",
                          "4096," + g + ",2,[all\x02\x01" "done]",
                          "4096," + g + ",3,[Boiler1.x[3]|seen\x02\x01" "ok|Op\x01" "1|5,]",
                          "4096," + g + ",5,[259]",
                          "32768," + g,
                      }));
  EXPECT_EQ(manager->QueuedCount(), 0u);
  // The unwatch emptied the group's cache and told its displays.
  EXPECT_EQ(host.sink.changed, std::vector<int32_t>{boilers.Index()});
}

TEST_F(PanelNetworkTest, AServerChangeDiscardsWaitingRequests) {
  ASSERT_TRUE(Start());
  NetPointValue v{1, {}};
  manager->QueuePointWrite(Tag(u"PLANT2.Valve"), 0, &v);
  manager->QueueServerChange(u"PLANT3");
  manager->QueuePointWrite(Tag(u"PLANT2.Valve"), 0, &v);
  // The switch succeeds: the request after it waits for the next scan.
  EXPECT_TRUE(Scan({}).empty());
  EXPECT_EQ(fake.servers, std::vector<std::u16string>{u"PLANT3"});
  // Nothing was sent and nothing is left, so neither the write queued before the switch nor the
  // one queued after it goes out.
  EXPECT_EQ(manager->QueuedCount(), 0u);
}

TEST_F(PanelNetworkTest, OneFailedExchangeMarksEveryRemotePointBadAndStopsPolling) {
  ASSERT_TRUE(Start());
  // Shows that the point was good before, so that the 3 expected later comes from the failed
  // exchange.
  EXPECT_EQ(Tag(u"PLANT2.Pump").GetStatus(), 0);
  NetPointValue v{1, {}};
  manager->QueuePointWrite(Tag(u"PLANT2.Valve"), 0, &v);
  manager->QueuePointWrite(Tag(u"PLANT2.Valve"), 0, &v);
  // The scan's read succeeds, the first request's exchange fails.
  fake.failReadsFrom = fake.reads + 1;
  // The first record had been written when its read failed, so the fake has it; the second request
  // is not tried any more.
  EXPECT_EQ(Scan({}).size(), 1u);
  EXPECT_FALSE(manager->IsEnabled());
  EXPECT_EQ(host.boxes, std::vector<std::string>{"20211/20212 logged"});
  EXPECT_EQ(Tag(u"PLANT2.Pump").GetStatus(), 3);
  EXPECT_EQ(Tag(u"PLANT2.Valve").GetStatus(), 3);
  // Only the points of other panels are marked; this panel's own point keeps its status.
  EXPECT_EQ(Tag(u"Level").GetStatus(), 0);
  const int infos = fake.requestInfos;
  // A valid record waits in the fake, yet the poll never asks for it: the count of requestInfo
  // calls stays the same, no write arrives and no second box appears.
  Scan({u"16," + platform::fromUtf8(P(u"Level")) + u",0,1,5,0"});
  Scan({});
  EXPECT_EQ(fake.requestInfos, infos);
  EXPECT_EQ(host.boxes.size(), 1u);
  EXPECT_TRUE(host.writes.empty());
}

TEST_F(PanelNetworkTest, AFailedReadOfTheScanStopsTheNetworkToo) {
  ASSERT_TRUE(Start());
  // The next read is the scan's own one, so the failure comes before any request is handled, with
  // an empty queue.
  fake.failReadsFrom = fake.reads;
  Scan({});
  EXPECT_FALSE(manager->IsEnabled());
  EXPECT_EQ(Tag(u"PLANT2.Valve").GetStatus(), 3);
}

// The service front: nothing happens without a manager.
TEST_F(PanelNetworkTest, TheServiceDoesNothingWithoutAManager) {
  // A factory that returns null leaves the service without a manager even after a start, which the
  // checks below rely on.
  CPanelNetworkService service(host, [](IPanelNetworkHost&) { return std::unique_ptr<PanelNetwork>(); });
  service.NetPoll();
  service.NetQueueAlarmAck(Tag(u"PLANT2.Pump"));
  service.NetQueueServerChange(u"x");
  EXPECT_FALSE(service.IsRunning());
  EXPECT_FALSE(service.NetStartPanelNetwork(PanelNetworkContext{}));
  // Stopping with no manager counts as success, while the start above reports false.
  EXPECT_TRUE(service.NetStopPanelNetwork());
  // The start makes the main window the foreground window in every case.
  EXPECT_EQ(host.window, std::vector<std::string>{"foreground"});

  // The manager is created inside NetStartPanelNetwork, so netSettings are copied at that call and
  // not when the service is constructed.
  CPanelNetworkService real(host, [this](IPanelNetworkHost& h) {
    return std::make_unique<PanelNetwork>(h, netSettings, FakeApi(), true);
  });
  PanelNetworkContext context;
  // The node directory and the alarm list are left out; the start succeeds without them.
  context.tags = &tags;
  context.alarmGroups = &groups;
  host.window.clear();
  ASSERT_TRUE(real.NetStartPanelNetwork(context));
  EXPECT_TRUE(real.IsRunning());
  // Started with App.txt's switch on: the window on top, repainted whole, in the foreground.
  EXPECT_EQ(host.window, (std::vector<std::string>{"top", "repaint", "foreground"}));
  // The change dispatch's dependant id is the sub-field + 1.
  real.NetQueuePointWrite(Tag(u"Level"), 1, nullptr);
  // The selector is cut to its low 16 bits: 0x10203 becomes 0x0203, that is 2 * 256 + 3 = 515, the
  // text checked below.
  real.NetQueueAlarmGroupEnable(Group(u"PLANT2.Boilers"), 0x10203);
  // No poll has run since, so both requests are still waiting and can be looked at in the queue.
  ASSERT_EQ(real.Manager()->QueuedCount(), 2u);
  EXPECT_EQ(real.Manager()->Queue()[0].subField, 0);
  EXPECT_EQ(real.Manager()->Queue()[1].text1, u"515");
  EXPECT_TRUE(real.NetStopPanelNetwork());
  // Stopping the service shut the library down exactly once.
  EXPECT_EQ(fake.shutdowns, 1);
  EXPECT_FALSE(real.IsRunning());

  // With the switch off nothing is repainted.
  netSettings.networkOn = false;
  host.window.clear();
  CPanelNetworkService off(host, [this](IPanelNetworkHost& h) {
    return std::make_unique<PanelNetwork>(h, netSettings, FakeApi(), true);
  });
  // With the switch off the start reports success too, so the true alone does not say that the
  // network runs.
  EXPECT_TRUE(off.NetStartPanelNetwork(context));
  EXPECT_EQ(host.window, std::vector<std::string>{"foreground"});
}

}  // namespace panel_network_manager_test

namespace panel_network_manager_test {

// The reader stays inside the mailbox: a block whose length runs past its end ends the walk, a text field
// is cut at its bound, a record without a code is skipped by its NUL.
TEST(NetRecordReaderTest, ReadsBoundedAndSkipsWhatItCannotFrame) {
  // A record without a code comes first, then one whose text field is far longer than the bound,
  // so the walk has to get past both.
  std::u16string box = u"x,1" + std::u16string(1, 0) + u"16,1,0,2," + std::u16string(600, u'a') + u",0" +
                       std::u16string(1, 0);
  const size_t beforeBlock = box.size();
  box += Block(u"4096,1,2,", {u"comment"});
  // The length field says 9: the payload runs past the end of what is handed over.
  std::u16string cut = box.substr(0, beforeBlock) + u"4096,1,2,\x0B" + u"9" + std::u16string(9, 0) + u"ab";
  std::vector<std::string> seen;
  std::vector<std::string> log;
  // Noted as code, length of the text and the payload's texts. The long record has 9 + 600 + 2 =
  // 611 characters, and the block's head "4096,1,2," has 9.
  const auto take = [&](const NetRecordView& r) {
    std::string text = std::to_string(r.code) + ":" + std::to_string(r.text.size());
    for (auto t : r.payload) text += "|" + U8(t);
    seen.push_back(text);
  };
  WalkNetRecords(box.data(), box.size(), take, [&](const std::string& t) { log.push_back(t); });
  EXPECT_EQ(seen, (std::vector<std::string>{"16:611", "4096:9|comment"}));
  EXPECT_EQ(log.size(), 1u);  // the record without a code

  seen.clear();
  log.clear();
  // The length field promises 9 characters and a closing NUL after them, but only "ab" is there.
  // The block is not handed over; the record before it still is.
  WalkNetRecords(cut.data(), cut.size(), take, [&](const std::string& t) { log.push_back(t); });
  EXPECT_EQ(seen, (std::vector<std::string>{"16:611"}));
  // One entry for the record without a code and one for the block that does not fit.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find("cannot be framed"), std::string::npos);

  const std::u16string write = u"16,1,0,2," + std::u16string(600, u'a') + u",0";
  // Reads at most four numbers and leaves `rest` at the text field that follows them.
  const NetNumbers n = ReadNetNumbers(write, 4);
  EXPECT_EQ(n.values, (std::vector<int64_t>{16, 1, 0, 2}));
  // The 600 characters are cut at the bound, and the comma after them is not needed to end the
  // field.
  EXPECT_EQ(ReadNetTextField(n.rest).size(), kNetTextFieldChars);
  // A number beyond 32 bits ends the numbers, however many digits it has.
  EXPECT_EQ(ReadNetNumbers(u"16,99999999999,0", 3).values, std::vector<int64_t>{16});
  // Forty digits would overflow 64 bits as well, so the limit has to hold while the digits are
  // being read and not only afterwards.
  EXPECT_EQ(ReadNetNumbers(u"16," + std::u16string(40, u'9') + u",0", 3).values, std::vector<int64_t>{16});
}

}  // namespace panel_network_manager_test
