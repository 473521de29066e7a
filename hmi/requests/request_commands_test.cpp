// The request server's commands on a fake main window (a table of tags, scripts and alarms in memory):
// reads, toggling writes, browsing with filters, notify lists that send only changes (deadbands accumulate,
// texts are cut to their registered length, a check grows its buffer so every item fits whole), scripts
// refused to other peers, paged alarms, and fields cut short. Across processes the same commands run against
// the real Runtime (hmi/app/requests_commands_runtime_e2e_test.cpp).
#include "hmi/requests/request_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "hmi/requests/request_dispatcher.h"
#include "hmi/requests/request_server.h"

namespace request_commands_test {

using namespace hmi;

// Stands in for the main window with everything in memory, called directly on the test's thread.
// Sub-fields are ignored, and an unknown id or name answers with nothing or false, as the
// interface asks. The members are public so that a test can change a tag between two requests, the
// way a running process would.
class FakeHost : public IRequestCommandHost {
 public:
  struct Tag {
    CommandTag tag;
    std::u16string name, description, address;
  };
  // Ordered by id, so PublishedTags lists the tags by rising id. The fixture's ids 0 to 4 are
  // therefore also their browse positions.
  std::map<uint16_t, Tag> tags;
  bool allowRemote = false;
  std::vector<std::u16string> log, ran;
  std::set<uint32_t> scripts;
  // Handles count up from 100, so a number such as 12345 is one that no test here was given.
  uint32_t nextScript = 100;
  std::vector<AlarmTransferRecord> alarms;  // each with its raise tick in `priority`
  uint32_t now = 10;
  std::vector<AlarmTransferRecord> acknowledged;

  // Quality starts at 1 for each tag, which the notify tests expect in their first report. Adding
  // an id that exists replaces that tag.
  void Add(uint16_t id, CommandTagType type, std::u16string name, double number = 0, std::u16string text = u"",
           uint16_t textLength = 0, std::u16string description = u"") {
    Tag t;
    t.tag.id = id;
    t.tag.type = type;
    t.tag.number = number;
    t.tag.text = std::move(text);
    t.tag.textLength = textLength;
    t.tag.quality = 1;
    t.name = std::move(name);
    t.description = std::move(description);
    tags[id] = t;
  }
  std::optional<CommandTag> ReadById(uint16_t id, int32_t, bool withText) override {
    auto it = tags.find(id);
    if (it == tags.end()) return std::nullopt;
    CommandTag tag = it->second.tag;
    // The text is dropped from the copy unless asked for, so a command that forgets withText shows
    // up as an empty text in the tests.
    if (!withText) tag.text.clear();
    return tag;
  }
  std::optional<CommandTag> ReadByName(std::u16string_view name) override {
    for (auto& [id, t] : tags)
      if (t.name == name) return t.tag;
    return std::nullopt;
  }
  std::optional<std::array<uint16_t, 4>> ArrayFacts(std::u16string_view name) override {
    if (name == u"Level[01]") return std::array<uint16_t, 4>{3, 0, 1, 0};
    return std::nullopt;
  }
  std::optional<double> ReadNumber(uint16_t id, int32_t) override {
    auto it = tags.find(id);
    if (it == tags.end()) return std::nullopt;
    return it->second.tag.number;
  }
  bool WriteNumber(uint16_t id, int32_t, bool, double value) override {
    auto it = tags.find(id);
    if (it == tags.end()) return false;
    it->second.tag.number = value;
    return true;
  }
  bool WriteText(uint16_t id, int32_t, std::u16string_view text) override {
    auto it = tags.find(id);
    if (it == tags.end()) return false;
    it->second.tag.text = text;
    return true;
  }
  std::vector<BrowseTag> PublishedTags() override {
    std::vector<BrowseTag> out;
    for (auto& [id, t] : tags) {
      BrowseTag p;
      p.hasTag = true;
      p.tag = t.tag;
      p.name = t.name;
      p.description = t.description;
      p.hasDescription = !t.description.empty();
      out.push_back(p);
    }
    return out;
  }
  bool RunScript(std::u16string_view text, int32_t) override {
    ran.emplace_back(text);
    return true;
  }
  bool StartScript(std::u16string_view text, int32_t, int32_t, uint32_t* handle) override {
    ran.emplace_back(text);
    *handle = nextScript++;
    scripts.insert(*handle);
    return true;
  }
  // A handle leaves the set when it is stopped, so stopping it a second time returns false just
  // like a handle that was never given out.
  bool StopScript(uint32_t handle) override { return scripts.erase(handle) != 0; }
  // The connection id becomes a single digit, which works for ids 0 to 9; the fixture uses 7. The
  // reply is filled in even when the result is false, so a test can see whether a failed request
  // still sends its text.
  bool XmlRequest(std::u16string_view text, uint32_t connectionId, size_t, std::u16string* reply) override {
    *reply = u"<reply connection=\"" + std::u16string(1, char16_t(u'0' + connectionId)) + u"\">" + std::u16string(text);
    return text.find(u"bad") == std::u16string_view::npos;
  }
  std::vector<AlarmDefinitionRecord> AlarmDefinitions() override {
    std::vector<AlarmDefinitionRecord> out(20);
    // Record i is filled with the byte i + 1, so one byte of a reply tells which record it came
    // from: the record at index 16 holds 17s.
    for (size_t i = 0; i < out.size(); ++i) std::memset(&out[i], int(i + 1), sizeof out[i]);
    return out;
  }
  std::vector<AlarmTransferRecord> AlarmList(AlarmQueryRequest& query) override {
    std::vector<AlarmTransferRecord> out;
    for (const AlarmTransferRecord& a : alarms)
      if (query.currentOnly || uint32_t(a.priority) >= query.sinceTick) out.push_back(a);
    // The tick is moved in the caller's query, which the session keeps between requests. Without
    // this step each later request would send the same alarms again.
    query.sinceTick = now;
    return out;
  }
  bool AcknowledgeAlarm(const AlarmTransferRecord& record) override {
    acknowledged.push_back(record);
    return true;
  }
  bool AllowRemoteScripts() override { return allowRemote; }
  void Log(std::u16string_view line) override { log.emplace_back(line); }
};

// Little-endian request bytes.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Bytes& f64(double v) {
    uint8_t x[8];
    std::memcpy(x, &v, 8);
    b.insert(b.end(), x, x + 8);
    return *this;
  }
  // A 32-bit byte count and then the bytes, with no terminator. Use raw() where the count must
  // disagree with the bytes or where the field has none.
  Bytes& text(std::string_view t) {
    u32(uint32_t(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  Bytes& raw(std::string_view t) {
    b.insert(b.end(), t.begin(), t.end());
    return *this;
  }
  // A notify-list item: index, quality, sub-field, tag id, element, deadband.
  Bytes& item(uint16_t index, uint16_t tag, double deadband = 0) {
    // Five words and an eight-byte deadband, 18 bytes per item.
    return u16(index).u16(0).u16(0).u16(tag).u16(0).f64(deadband);
  }
  // An integer's deadband is a 32-bit number in the first half of the eight-byte field. The zeros
  // fill the other half, so the item stays 18 bytes long and the next one starts where it is
  // expected.
  Bytes& intItem(uint16_t index, uint16_t tag, int32_t deadband) {
    u16(index).u16(0).u16(0).u16(tag).u16(0).u32(uint32_t(deadband));
    return u32(0);
  }
};

// The count is written as given and not worked out from the messages, so the caller must keep the
// two in step.
std::vector<uint8_t> Request(uint16_t count, const Bytes& messages) {
  Bytes r;
  r.raw(":").u32(0x101).u16(count);
  r.b.insert(r.b.end(), messages.b.begin(), messages.b.end());
  return r.b;
}

// The reply read field by field.
struct Reply {
  std::vector<uint8_t> b;
  size_t at = kReplyHeaderSize;
  // Byte 0 is the marker and bytes 1 to 4 the next header field, which puts the count at 5 and the
  // status at 7, low byte first.
  uint16_t count() const { return uint16_t(b[5] | b[6] << 8); }
  uint16_t status() const { return uint16_t(b[7] | b[8] << 8); }
  uint16_t u16() {
    EXPECT_LE(at + 2, b.size());
    // Reading past the end fails the test but does not throw, so the position stays put and a
    // conspicuous value is returned instead of touching memory outside the reply.
    if (at + 2 > b.size()) return 0xDEAD;
    const uint16_t v = uint16_t(b[at] | b[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t u32() { return u16() | uint32_t(u16()) << 16; }
  double f64() {
    double v = 0;
    // A number cut short reads as 0.0 without a failure here. The position still moves on by
    // eight, so done() is false afterwards.
    if (at + 8 <= b.size()) std::memcpy(&v, &b[at], 8);
    at += 8;
    return v;
  }
  std::string text(size_t n) {
    std::string t(b.begin() + long(at), b.begin() + long(std::min(at + n, b.size())));
    at += n;
    return t;
  }
  bool done() const { return at == b.size(); }
};

class CommandsTest : public ::testing::Test {
 protected:
  // One tag of each type that has a wire code, and a second analog whose name is the one
  // ArrayFacts knows. The tests rely on these ids and starting values.
  CommandsTest() {
    host.Add(0, CommandTagType::kAnalog, u"Analog_Plain", 12.5, u"", 0, u"plain analog");
    host.Add(1, CommandTagType::kDigital, u"Digital_Memory", 1);
    host.Add(2, CommandTagType::kInteger, u"Analog_Integer", -16);
    host.Add(3, CommandTagType::kText, u"Text_Short", 0, u"ABC", 5, u"short text");
    host.Add(4, CommandTagType::kAnalog, u"Level[01]", 101);
  }
  // Each call is one request to a session that lives as long as the test, so notify lists, cached
  // tags and the alarm tick carry over from call to call. A null `with` means the fixture's own
  // session.
  Reply Send(uint16_t count, const Bytes& messages, CRequestCommands* with = nullptr) {
    Reply r;
    const std::vector<uint8_t> request = Request(count, messages);
    (with ? *with : commands).Dispatch(request.data(), request.size(), r.b);
    return r;
  }
  // One message, its code checked; the reply positioned after it.
  Reply One(uint16_t code, const Bytes& fields) {
    Bytes m;
    m.u16(code);
    m.b.insert(m.b.end(), fields.b.begin(), fields.b.end());
    Reply r = Send(1, m);
    // The header stays at count 1 and status 0 even when the command itself fails: its error is
    // the field after the code, which the caller reads next. Commands that end the whole request
    // need Send instead.
    EXPECT_EQ(r.count(), 1);
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.u16(), code);
    return r;
  }
  // Declared before the session, which holds a pointer to it, so it is built first and destroyed
  // last.
  FakeHost host;
  // The loopback address lets the script commands through, and the id 7 turns up again in the XML
  // replies.
  CRequestCommands commands{&host, 7, kLoopbackAddress};
};

TEST_F(CommandsTest, ReadsByIdAnswerByType) {
  Reply integer = One(kCmdReadById, Bytes().u16(2).u16(0));
  EXPECT_EQ(integer.u16(), 0);
  EXPECT_EQ(integer.u16(), 8);  // the size word says 8, four bytes follow
  EXPECT_EQ(int32_t(integer.u32()), -16);
  EXPECT_TRUE(integer.done());

  // Element 0xFFFF is accepted on a tag that is no array, as 0 is; element 3 is refused further
  // down.
  Reply digital = One(kCmdReadById, Bytes().u16(1).u16(0xFFFF));
  EXPECT_EQ(digital.u16(), 0);
  EXPECT_EQ(digital.u16(), 4);
  EXPECT_EQ(digital.u32(), 1u);

  Reply analog = One(kCmdReadById, Bytes().u16(0).u16(0));
  EXPECT_EQ(analog.u16(), 0);
  EXPECT_EQ(analog.u16(), 8);
  EXPECT_EQ(analog.f64(), 12.5);

  Reply text = One(kCmdReadById, Bytes().u16(3).u16(0));
  EXPECT_EQ(text.u16(), 0);
  EXPECT_EQ(text.u16(), 1);
  EXPECT_EQ(text.u32(), 256u);
  // The length counts the terminator here: three characters and a zero byte make 4. Notify lists
  // send the same text with length 3 and no terminator.
  EXPECT_EQ(text.u32(), 4u);
  EXPECT_EQ(text.text(4), std::string("ABC\0", 4));
  EXPECT_TRUE(text.done());

  // Not found before a bad element; a bad element before the type.
  EXPECT_EQ(One(kCmdReadById, Bytes().u16(99).u16(3)).u16(), kCmdNotFoundById);
  EXPECT_EQ(One(kCmdReadById, Bytes().u16(0).u16(3)).u16(), kCmdBadElement);
  // Code 11 carries an id alone and does not serve text tags, although code 10 has just read this
  // same tag.
  EXPECT_EQ(One(kCmdReadValue, Bytes().u16(3)).u16(), kCmdInvalid);

  Reply detail = One(kCmdTagInfo, Bytes().text("Level[01]").u16(0));
  EXPECT_EQ(detail.u16(), 0);
  EXPECT_EQ(detail.u32(), 24u);
  EXPECT_EQ(detail.u16(), 4);
  EXPECT_EQ(detail.u16(), kWireAnalog);
  // The dimension and indexes come from the fake's array facts 3, 0, 1, 0 in the same order.
  EXPECT_EQ(detail.u16(), 3);
  EXPECT_EQ(detail.u16(), 0);
  EXPECT_EQ(detail.u16(), 1);
  // A name that is not found gives 9, while an id that is not found gives 8.
  EXPECT_EQ(One(kCmdTagDetail, Bytes().text("Nope")).u16(), kCmdNotFound);
}

TEST_F(CommandsTest, ToggleWritesTheOtherOfZeroAndOne) {
  // Any value other than zero counts as on, so toggling 3.0 must write 0 and not 1.
  host.tags[0].tag.number = 3.0;
  // The second word is the type, and it decides the width of the value at the end: four bytes for
  // digital, eight for analog, a counted text for 24. A toggle still has to carry the value, but
  // 77 is not what gets written.
  EXPECT_EQ(One(kCmdWriteById, Bytes().u16(1).u16(0).u16(0).u16(0).u16(kToggleMarker).u32(77)).u16(), 0);
  EXPECT_EQ(host.tags[1].tag.number, 0.0);
  EXPECT_EQ(One(kCmdWriteById, Bytes().u16(1).u16(0).u16(0).u16(0).u16(kToggleMarker).u32(77)).u16(), 0);
  EXPECT_EQ(host.tags[1].tag.number, 1.0);
  EXPECT_EQ(One(kCmdWriteById, Bytes().u16(0).u16(2).u16(0).u16(0).u16(kToggleMarker).f64(55)).u16(), 0);
  EXPECT_EQ(host.tags[0].tag.number, 0.0);
  // A plain write of text, cut to 255 characters.
  EXPECT_EQ(One(kCmdWriteById, Bytes().u16(3).u16(24).u16(0).u16(0).u16(0).text(std::string(300, 'x'))).u16(), 0);
  EXPECT_EQ(host.tags[3].tag.text, std::u16string(255, u'x'));
  // A failed write ends the request: the header with count 0 and status 0.
  Reply failed = Send(2, Bytes().u16(kCmdWriteById).u16(99).u16(2).u16(0).u16(0).u16(0).f64(1).u16(kCmdAttachMode)
                             .u16(0).u16(0));
  EXPECT_EQ(failed.count(), 0);
  EXPECT_EQ(failed.status(), 0);
  // Nothing follows the header, so neither the failed write nor the attach message behind it left
  // any reply bytes.
  EXPECT_EQ(failed.b.size(), kReplyHeaderSize);
}

TEST_F(CommandsTest, BrowsePagesAndFilters) {
  // Start 5 is just past the last of five tags. That is an empty page and not an error, and the
  // reply ends after the count.
  Reply past = One(kCmdBrowse, Bytes().u16(10).u16(5).u16(0));
  EXPECT_EQ(past.u16(), 0);
  EXPECT_EQ(past.u16(), 0);
  EXPECT_EQ(past.u16(), 0);
  EXPECT_TRUE(past.done());

  Reply page = One(kCmdBrowse, Bytes().u16(2).u16(1).u16(0));
  EXPECT_EQ(page.u16(), 0);
  // From start 1, four of the five tags are left, and the two sent in this page are among them.
  EXPECT_EQ(page.u16(), 2 + 5 - 3);  // remaining: sent + count - next
  EXPECT_EQ(page.u16(), 2);
  // The size of one record: 24 bytes of numbers (this size, position, type and 16 more) and a
  // 256-byte name field.
  EXPECT_EQ(page.u32(), 280u);
  EXPECT_EQ(page.u16(), 1);  // the position in the list
  EXPECT_EQ(page.u16(), kWireDigital);
  page.at += 16;
  EXPECT_EQ(page.text(15), std::string("Digital_Memory\0", 15));

  // Description filter "*": only tags with a description; the next index passes the others.
  Bytes filter = Bytes().u16(10).u16(0).u16(0).u16(1).u32(3);
  // The pattern is a fixed field of 256 bytes, so the rest is filled with zeros; a shorter one
  // would count as a message cut short.
  filter.raw(std::string("*") + std::string(255, '\0'));
  Reply filtered = One(kCmdBrowseEx, filter);
  EXPECT_EQ(filtered.u16(), 0);
  filtered.u16();
  EXPECT_EQ(filtered.u16(), 2);  // Analog_Plain and Text_Short
  // The last match is at 3, but index 4 was looked at and passed over, so a client that goes on
  // from 5 does not meet it again.
  EXPECT_EQ(filtered.u16(), 5);  // next index: past the last one examined
  // The extended record has the same 24 bytes of numbers and then three 256-byte texts, 792 in
  // all. The jumps below step through these fields to reach the second record.
  EXPECT_EQ(filtered.u32(), 792u);
  EXPECT_EQ(filtered.u16(), 0);
  filtered.at += 18;
  EXPECT_EQ(filtered.text(13), std::string("Analog_Plain\0", 13));
  filtered.at += 256 - 13;
  EXPECT_EQ(filtered.text(13), std::string("plain analog\0", 13));
  filtered.at += 256 - 13 + 256;
  EXPECT_EQ(filtered.u32(), 792u);
  EXPECT_EQ(filtered.u16(), 3);
}

TEST_F(CommandsTest, NotifyListsReportOnlyChanges) {
  // An item index out of sequence: status 11, handle 0, no list kept.
  Reply bad = One(kCmdRegisterList, Bytes().u16(2).u16(0).item(0, 0).item(5, 1));
  // Item indexes must run 0, 1, 2 and so on. The second item says 5 where 1 is due, so the first,
  // valid item is discarded with it.
  EXPECT_EQ(bad.u16(), kCmdOutOfSequence);
  EXPECT_EQ(bad.u16(), 0);
  EXPECT_EQ(commands.NotifyListCount(), 0u);

  // Set in lower case before registering, so that the later change to "ABC" differs in letter case
  // alone.
  host.tags[3].tag.text = u"abc";
  Reply made = One(kCmdRegisterList, Bytes().u16(4).u16(0).item(0, 0, 0.5).item(1, 1).intItem(2, 2, 3).item(3, 3));
  EXPECT_EQ(made.u16(), 0);
  const uint16_t handle = made.u16();
  EXPECT_NE(handle, 0);

  // Checking changes the list: what is reported becomes the value that later checks compare with.
  // The steps below therefore depend on their order.
  auto check = [&] {
    Reply r = One(kCmdCheckList, Bytes().u16(handle));
    EXPECT_EQ(r.u16(), 0);
    return r;
  };
  Reply first = check();
  // The first check reports each item whether or not its tag has changed since registration.
  EXPECT_EQ(first.u32(), 4u);
  EXPECT_EQ(first.u32(), 0u);  // index
  EXPECT_EQ(first.u32(), 1u);  // quality
  EXPECT_EQ(first.u32(), 0u);  // sub-field
  EXPECT_EQ(first.u32(), 8u);
  EXPECT_EQ(first.f64(), 12.5);
  // Skips the next item's index, quality and sub-field. Digital and integer items then have a bare
  // 32-bit value, with no size before it as the analog has.
  first.at += 12;
  EXPECT_EQ(first.u32(), 1u);
  first.at += 12;
  EXPECT_EQ(int32_t(first.u32()), -16);
  first.at += 12;
  EXPECT_EQ(first.u32(), 6u);  // capacity: the text length 5 and the terminator
  EXPECT_EQ(first.u32(), 3u);
  EXPECT_EQ(first.text(3), "abc");
  EXPECT_TRUE(first.done());

  EXPECT_EQ(check().u32(), 0u);  // nothing changed
  // Differing only in letter case is no change of a text.
  host.tags[3].tag.text = u"ABC";
  EXPECT_EQ(check().u32(), 0u);

  // A quality change alone reports the item.
  host.tags[1].tag.quality = 3;
  Reply quality = check();
  EXPECT_EQ(quality.u32(), 1u);
  EXPECT_EQ(quality.u32(), 1u);
  EXPECT_EQ(quality.u32(), 3u);

  // Steps of 0.3 against a deadband of 0.5: reported when the sum from the last report reaches it.
  host.tags[0].tag.number = 12.8;
  EXPECT_EQ(check().u32(), 0u);
  // 13.1 is 0.6 from the reported 12.5, though only 0.3 from the last step. A check that reports
  // nothing must leave the stored value alone, or slow drift would never be sent.
  host.tags[0].tag.number = 13.1;
  Reply moved = check();
  EXPECT_EQ(moved.u32(), 1u);
  moved.at += 16;
  EXPECT_DOUBLE_EQ(moved.f64(), 13.1);
  // The integer's deadband 3: 2 is not enough, 3 is.
  host.tags[2].tag.number = -14;
  EXPECT_EQ(check().u32(), 0u);
  // From the reported -16, the value -14 is 2 away and -13 is 3, so a change equal to the deadband
  // is enough.
  host.tags[2].tag.number = -13;
  EXPECT_EQ(check().u32(), 1u);

  // A text longer than its length at registration is cut to it.
  host.tags[3].tag.text = u"LONGER TEXT";
  Reply cut = check();
  EXPECT_EQ(cut.u32(), 1u);
  cut.at += 12;
  EXPECT_EQ(cut.u32(), 6u);
  EXPECT_EQ(cut.u32(), 5u);
  EXPECT_EQ(cut.text(5), "LONGE");

  // Add and remove items; an unknown list ends the request.
  EXPECT_EQ(One(kCmdAddItem, Bytes().u16(handle).item(9, 0)).u16(), kCmdOutOfSequence);
  // A new item's index must equal the present count. The list holds four items, so 4 is taken and
  // 9 was refused.
  EXPECT_EQ(One(kCmdAddItem, Bytes().u16(handle).item(4, 4)).u16(), 0);
  EXPECT_EQ(check().u32(), 1u);  // the new item's first report
  // Five items have the indexes 0 to 4, so 5 is the first one out of range.
  EXPECT_EQ(One(kCmdRemoveItem, Bytes().u16(handle).u16(5)).u16(), kCmdInvalid);
  EXPECT_EQ(One(kCmdRemoveItem, Bytes().u16(handle).u16(0)).u16(), 0);
  host.tags[1].tag.number = 0;
  Reply shifted = check();
  EXPECT_EQ(shifted.u32(), 1u);
  EXPECT_EQ(shifted.u32(), 0u);  // the digital item moved down to index 0
  // An unknown handle ends the request here, with a bare header. Deregistering an unknown list is
  // milder: it answers 9 in an ordinary reply.
  Reply unknown = Send(1, Bytes().u16(kCmdCheckList).u16(uint16_t(handle + 100)));
  EXPECT_EQ(unknown.count(), 0);
  EXPECT_EQ(unknown.b.size(), kReplyHeaderSize);
  EXPECT_EQ(One(kCmdDeregisterList, Bytes().u16(handle)).u16(), 0);
  EXPECT_EQ(One(kCmdDeregisterList, Bytes().u16(handle)).u16(), kCmdNotFound);
}

// Tag 77 is not in the host, which shows at the check and not at registration. Items are handled
// in order and the check stops at the first that cannot be read, so item 2 is not counted although
// its tag exists. The count stands ahead of the items and must match what was written before the
// stop.
TEST_F(CommandsTest, ItemOfAnUnknownTagEndsTheCheckWithTheItemsBeforeItCounted) {
  Reply made = One(kCmdRegisterList, Bytes().u16(3).u16(0).item(0, 0).item(1, 77).item(2, 1));
  made.u16();
  Reply r = One(kCmdCheckList, Bytes().u16(made.u16()));
  EXPECT_EQ(r.u16(), kCmdInvalid);
  EXPECT_EQ(r.u32(), 1u);  // the item before it is in the reply and counted
  EXPECT_EQ(r.u32(), 0u);
}

TEST_F(CommandsTest, CheckReplyGrowsSoEveryItemFitsWhole) {
  // 100 text items of 1000 characters: about 100 KB, far beyond the 13900 bytes a reply starts with.
  const std::u16string long_text(1000, u'q');
  for (uint16_t id = 10; id < 110; ++id) host.Add(id, CommandTagType::kText, u"T", 0, long_text, 1000);
  Bytes items = Bytes().u16(100).u16(0);
  for (uint16_t i = 0; i < 100; ++i) items.item(i, uint16_t(10 + i));
  Reply made = One(kCmdRegisterList, items);
  made.u16();
  Reply r = One(kCmdCheckList, Bytes().u16(made.u16()));
  EXPECT_EQ(r.u16(), 0);
  EXPECT_EQ(r.u32(), 100u);
  // An item takes 1020 bytes: five 32-bit fields and 1000 characters of one byte each. A hundred
  // of them make 102,000 bytes, and done() below shows that no spare room of the grown buffer is
  // sent.
  for (uint32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(r.u32(), i);
    r.at += 8;
    EXPECT_EQ(r.u32(), 1001u);
    EXPECT_EQ(r.u32(), 1000u);
    r.at += 1000;
  }
  EXPECT_TRUE(r.done());
}

TEST_F(CommandsTest, ScriptsOnlyForLoopbackUnlessAllowed) {
  const Bytes run = Bytes().u16(kCmdRunScript).text("Beep()").u32(0);
  // The first octet of the address is in the lowest byte, so the constant reads backwards.
  CRequestCommands remote(&host, 8, 0x0200000Au);  // 10.0.0.2
  EXPECT_EQ(Send(1, run, &remote).u16(), kCmdRunScript);
  Reply refused = Send(1, run, &remote);
  refused.u16();
  EXPECT_EQ(refused.u16(), kCmdFailed);
  EXPECT_TRUE(host.ran.empty());
  // Must stop the test when it fails, since back() on an empty log is undefined.
  ASSERT_FALSE(host.log.empty());
  EXPECT_NE(host.log.back().find(u"10.0.0.2"), std::u16string::npos);
  // The setting is read at each script command, so the session that was just refused is served
  // without being made anew.
  host.allowRemote = true;
  Reply allowed = Send(1, run, &remote);
  allowed.u16();
  EXPECT_EQ(allowed.u16(), 0);
  EXPECT_EQ(host.ran.size(), 1u);

  Reply started = One(kCmdStartScript, Bytes().text("X = X + 1").u32(100).u32(0));
  EXPECT_EQ(started.u16(), 0);
  const uint32_t handle = started.u32();
  EXPECT_EQ(One(kCmdStopScript, Bytes().u32(handle)).u16(), 0);
  EXPECT_EQ(One(kCmdStopScript, Bytes().u32(handle)).u16(), kCmdFailed);  // stopped already
  EXPECT_EQ(One(kCmdStopScript, Bytes().u32(12345)).u16(), kCmdFailed);   // never handed out
}

TEST_F(CommandsTest, XmlDocumentsAndAlarms) {
  Reply xml = One(kCmdXmlRequest, Bytes().text("<xmlRequest command=\"x\"/"));
  EXPECT_EQ(xml.u16(), 0);
  const uint32_t n = xml.u32();
  EXPECT_EQ(xml.text(n), "<reply connection=\"7\"><xmlRequest command=\"x\"/>");  // '>' appended
  // This text already ends in '>' and gets no second one. The host fails it, and its reply text is
  // still sent behind status 6.
  Reply refused = One(kCmdXmlRequest, Bytes().text("bad>"));
  EXPECT_EQ(refused.u16(), kCmdFailed);
  const uint32_t length = refused.u32();
  EXPECT_EQ(refused.text(length), "<reply connection=\"7\">bad>");
  EXPECT_TRUE(refused.done());

  // Definitions: 13900 bytes hold 16 records of 864 bytes.
  Reply definitions = One(kCmdAlarmDefinitions, Bytes().u16(100).u16(0).u16(0));
  EXPECT_EQ(definitions.u16(), 0);
  EXPECT_EQ(definitions.u16(), 20);
  EXPECT_EQ(definitions.u16(), 16);
  EXPECT_EQ(definitions.u16(), 16);
  // Five words (code, result, remaining, count, next index) and 16 records come to 13,834 bytes. A
  // seventeenth record would make 14,698, more than 13,900, so the page ends there although 100
  // were asked for.
  EXPECT_EQ(definitions.b.size(), kReplyHeaderSize + 10 + 16 * 864);
  Reply rest = One(kCmdAlarmDefinitions, Bytes().u16(100).u16(16).u16(0));
  EXPECT_EQ(rest.u16(), 0);
  EXPECT_EQ(rest.u16(), 4);
  EXPECT_EQ(rest.u16(), 4);
  EXPECT_EQ(rest.u16(), 20);
  EXPECT_EQ(rest.b[rest.at], 17);  // the 17th record's bytes

  AlarmTransferRecord a{};
  a.priority = 5;
  a.tagId = 1;
  host.alarms.push_back(a);
  Reply first = One(kCmdAlarmList, Bytes().u16(10).u16(0).u16(0));
  EXPECT_EQ(first.u16(), 0);
  EXPECT_EQ(first.u16(), 1);
  EXPECT_EQ(first.u16(), 1);
  a.priority = 12;
  a.tagId = 2;
  host.alarms.push_back(a);
  // Moved only after the first request, which left the session's tick at 10. The second request
  // then finds 12 but not 5 and moves the tick to 20, so the third finds nothing.
  host.now = 20;
  Reply second = One(kCmdAlarmList, Bytes().u16(10).u16(0).u16(0));
  EXPECT_EQ(second.u16(), 0);
  EXPECT_EQ(second.u16(), 1);  // only the one raised since the first request
  EXPECT_EQ(second.u16(), 1);
  EXPECT_EQ(second.u16(), 1);
  AlarmTransferRecord got;
  std::memcpy(&got, &second.b[second.at], sizeof got);
  EXPECT_EQ(got.tagId, 2);
  Reply none = One(kCmdAlarmList, Bytes().u16(10).u16(0).u16(0));
  EXPECT_EQ(none.u16(), 0);
  EXPECT_EQ(none.u16(), 0);
  EXPECT_EQ(none.u16(), 0);

  Bytes ack = Bytes().u16(0);
  ack.b.resize(ack.b.size() + sizeof(AlarmTransferRecord));
  // The record goes behind the leading word, at offset 2, after resize has made room for it.
  std::memcpy(&ack.b[2], &got, sizeof got);
  Reply acked = One(kCmdAcknowledgeAlarm, ack);
  // Success is a 32-bit 1 here, where the other commands in these tests answer with a 16-bit 0.
  EXPECT_EQ(acked.u32(), 1u);
  ASSERT_EQ(host.acknowledged.size(), 1u);
  EXPECT_EQ(host.acknowledged[0].tagId, 2);
}

// Every command whose fields run past the request's end: the header with count 0 and status 7, and no
// notify list, write or script came of it.
TEST_F(CommandsTest, FieldsCutShortAnswerStatus7) {
  // Each message stops before its fields are complete, some in plain ways and some by a false
  // length or count. The length 0xFFFFFFFF would wrap if it were added to a 32-bit position, so it
  // has to be compared with the bytes left. The analog write has four of the eight bytes its type
  // needs.
  const std::vector<Bytes> cut = {
      Bytes().u16(kCmdAttachMode).u16(0),
      Bytes().u16(kCmdTagDetail).u32(20).raw("Analog"),
      Bytes().u16(kCmdTagDetail).u32(0xFFFFFFFF),
      Bytes().u16(kCmdTagDetailEx).text("Analog_Plain"),
      Bytes().u16(kCmdReadById).u16(0),
      Bytes().u16(kCmdReadValue),
      Bytes().u16(kCmdWriteById).u16(0).u16(2).u16(0).u16(0).u16(0).u32(0),
      Bytes().u16(kCmdWriteById).u16(3).u16(24).u16(0).u16(0).u16(0).u32(10).raw("abc"),
      Bytes().u16(kCmdBrowse).u16(1).u16(0),
      Bytes().u16(kCmdBrowseEx).u16(1).u16(0).u16(0).u16(3).u32(0),
      Bytes().u16(kCmdRegisterList).u16(2).u16(0).item(0, 0),
      Bytes().u16(kCmdRegisterList).u16(0xFFFF).u16(0),
      Bytes().u16(kCmdAddItem).u16(1).u16(0).u16(0),
      Bytes().u16(kCmdRemoveItem).u16(1),
      Bytes().u16(kCmdCheckList),
      Bytes().u16(kCmdRunScript).text("Beep()"),
      Bytes().u16(kCmdStartScript).text("Beep()").u32(100),
      Bytes().u16(kCmdStopScript).u16(1),
      Bytes().u16(kCmdXmlRequest).u32(100).raw("<x/>"),
      Bytes().u16(kCmdAlarmDefinitions).u16(1).u16(0),
      Bytes().u16(kCmdAcknowledgeAlarm).u16(0).raw(std::string(100, 'a')),
      Bytes().u16(kCmdAlarmList).u16(1),
  };
  for (const Bytes& message : cut) {
    SCOPED_TRACE(testing::Message() << "code " << (message.b[0] | message.b[1] << 8));
    Reply r = Send(1, message);
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(r.status(), kCmdInvalid);
    EXPECT_EQ(r.b.size(), kReplyHeaderSize);
  }
  // The messages went to one session, so this covers the whole loop: the list whose first item was
  // complete and second missing has not been kept either.
  EXPECT_EQ(commands.NotifyListCount(), 0u);
  EXPECT_TRUE(host.ran.empty());
  // The cut analog write carried zeros, so a value of 0 here would mean it had been carried out.
  EXPECT_EQ(host.tags[0].tag.number, 12.5);
  // A message after a complete one still counts: the second one cut short ends the request.
  Reply two = Send(2, Bytes().u16(kCmdAttachMode).u16(1).u16(0).u16(kCmdReadById).u16(0));
  EXPECT_EQ(two.status(), kCmdInvalid);
  // An unknown code among three: status 14.
  Reply unknown = Send(3, Bytes().u16(kCmdAttachMode).u16(1).u16(0).u16(99).u16(kCmdAttachMode).u16(1).u16(0));
  EXPECT_EQ(unknown.count(), 0);
  EXPECT_EQ(unknown.status(), kRequestStatusUnknownCommand);
}

// Four threads take 40,000 handles, fewer than the 65,535 values a 16-bit handle has without 0, so
// none has to repeat even if the counter wraps. Raising the numbers beyond that would make the
// test fail by itself.
TEST(NotifyListHandleTest, HandlesAreUniqueAcrossThreads) {
  std::vector<std::vector<uint16_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got)
    threads.emplace_back([&g] {
      for (int i = 0; i < 10000; ++i) g.push_back(NextNotifyListHandle());
    });
  // The vectors are written without a lock, each by its own thread, and may be read only after the
  // joins.
  for (auto& t : threads) t.join();
  std::set<uint16_t> all;
  for (auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), 40000u);
  EXPECT_EQ(all.count(0), 0u);
}

}  // namespace request_commands_test
