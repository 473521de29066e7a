// The log-on limiter on explicit times: five failures in a row lock a name for 30 s, each failure after a
// lock has ended doubles the next lock up to 15 min, a confirmed check clears the count, names are followed
// without regard to case and up to 256 at once. The registrations over fake screen objects: names written
// with character references, a name registered again, a group at its bound.
#include "hmi/requests/xml_object_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hmi/requests/request_server_testing.h"
#include "hmi/requests/xml_requests.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

constexpr uint64_t kSecond = 1'000'000'000ull;

TEST(XmlLogOnLimiterTest, FailuresLockANameForLongerEachTime) {
  XmlLogOnLimiter limiter;
  uint64_t now = 1000 * kSecond;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(limiter.MayCheck(u"op", now));
    EXPECT_EQ(limiter.Record(u"op", false, now), 0);
  }
  EXPECT_EQ(limiter.Record(u"Op", false, now), 30);
  EXPECT_FALSE(limiter.MayCheck(u"OP", now + 29 * kSecond));
  EXPECT_TRUE(limiter.MayCheck(u"other", now));
  struct Step {
    uint64_t waited;   // seconds after the last lock began
    int64_t lock;      // what the next failure starts
  };
  const Step steps[] = {{30, 60}, {60, 120}, {120, 240}, {240, 480}, {480, 900}, {900, 900}};
  int64_t last = 30;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lock);
    EXPECT_FALSE(limiter.MayCheck(u"op", now + (last * kSecond) - 1));
    now += step.waited * kSecond;
    ASSERT_TRUE(limiter.MayCheck(u"op", now));
    EXPECT_EQ(limiter.Record(u"op", false, now), step.lock);
    last = step.lock;
  }
  // A confirmed check (after the lock) starts the count again.
  now += 900 * kSecond;
  ASSERT_TRUE(limiter.MayCheck(u"op", now));
  EXPECT_EQ(limiter.Record(u"op", true, now), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(limiter.Record(u"op", false, now), 0);
  EXPECT_EQ(limiter.Record(u"op", false, now), 30);
}

TEST(XmlLogOnLimiterTest, ANewNameIsRefusedOnlyWhileEveryFollowedNameIsLocked) {
  XmlLogOnLimiter limiter;
  const uint64_t now = 5 * kSecond;
  for (size_t n = 0; n < kLogOnFollowedNames; ++n) {
    const std::u16string name = u"user" + std::u16string(1, char16_t(u'A' + n % 26)) + std::u16string(n / 26 + 1, u'x');
    for (int i = 0; i < kLogOnFreeFailures; ++i) limiter.Record(name, false, now);
    ASSERT_FALSE(limiter.MayCheck(name, now));
  }
  EXPECT_FALSE(limiter.MayCheck(u"fresh", now));
  EXPECT_EQ(limiter.Record(u"fresh", false, now), 0);
  // Once the locks have ended the oldest name makes room.
  EXPECT_TRUE(limiter.MayCheck(u"fresh", now + 30 * kSecond));
  EXPECT_EQ(limiter.Record(u"fresh", false, now + 30 * kSecond), 0);
}

// ---- Registrations over fake screen objects -------------------------------------------------------------

// One tag, "Tank & Level", for the variable groups.
struct OneTag : IXmlTagAccess {
  std::optional<XmlTagValue> ReadByName(std::u16string_view name) override {
    if (name != u"Tank & Level") return std::nullopt;
    return ReadById(0, 0);
  }
  std::optional<XmlTagValue> ReadById(uint16_t id, int32_t) override {
    if (id != 0) return std::nullopt;
    XmlTagValue v;
    v.type = XmlTagType::kAnalog;
    v.number = 2.5;
    return v;
  }
  bool WriteTag(const XmlTagValue&, double, std::u16string_view) override { return false; }
  std::u16string Text(uint32_t id) override { return u"text " + platform::fromUtf8(std::to_string(id)) + u" %s"; }
  bool IsConnectionLive(uint32_t id) override { return id == 7; }
};

// Displays and boxes by name; each writes a complete description naming itself.
struct Objects : IXmlScreenObjects {
  std::set<std::u16string> displays, boxes;
  std::vector<std::string> posted;
  bool AlarmDisplayExists(std::u16string_view name) override { return displays.count(std::u16string(name)) != 0; }
  bool ComboBoxExists(std::u16string_view name) override { return boxes.count(std::u16string(name)) != 0; }
  static void Describe(const char16_t* element, std::u16string_view name, std::u16string& out, size_t room) {
    std::u16string text = u"<" + std::u16string(element) + u" n=\"";
    for (char16_t c : name) text += c == u'&' ? u"&amp;" : c == u'<' ? u"&lt;" : c == u'>' ? u"&gt;" : std::u16string(1, c);
    text += u"\" dc=\"yes\"/>";
    if (text.size() <= room) out += text;
  }
  void WriteAlarmDisplay(std::u16string_view name, std::u16string_view, std::u16string& out, size_t room) override {
    Describe(u"AD", name, out, room);
  }
  void WriteComboBox(std::u16string_view name, std::u16string_view, std::u16string& out, size_t room) override {
    Describe(u"CD", name, out, room);
  }
  std::vector<std::u16string> AlarmGroupNames() override { return {}; }
  void PostAlarmCommand(int32_t code, std::u16string_view text) override {
    posted.push_back(std::to_string(code) + " " + platform::toUtf8(text));
  }
  bool CheckUser(std::u16string_view name, std::u16string_view password, int32_t* level) override {
    if (name != u"op&1" || password != u"\"pw<\"") return false;
    *level = 3;
    return true;
  }
  void Log(std::u16string_view) override {}
};

class XmlObjectGroupsTest : public ::testing::Test {
 protected:
  std::string Ask(const std::string& request, bool check = true) {
    std::u16string reply;
    EXPECT_EQ(handler.Handle(platform::fromUtf8(request), 7, reply), 1) << request;
    const std::string text = platform::toUtf8(reply);
    if (check) {
      EXPECT_TRUE(XmlWellFormed(text)) << text;
    }
    return text;
  }
  static std::string Items(const std::string& reply) {
    size_t start = reply.find('>') + 1;
    while (start < reply.size() && reply[start] == ' ') ++start;
    const size_t end = reply.rfind("</xmlRequestResponse>");
    return end == std::string::npos ? reply : reply.substr(start, end - start);
  }
  static std::string HandleOf(const std::string& reply, const std::string& attribute) {
    const auto h = XmlNumber(platform::fromUtf8(reply), 0, platform::fromUtf8(attribute));
    return std::to_string(h.value_or(0));
  }

  OneTag tags;
  Objects objects;
  XmlRequestHandler handler{tags, objects};
};

// Every command reads its attribute values with their character references replaced.
TEST_F(XmlObjectGroupsTest, AttributeValuesAreReadWithTheirReferencesReplaced) {
  objects.displays = {u"Tank & Pump"};
  objects.boxes = {u"<Combo>"};
  struct Case {
    const char* what;
    std::string request;
    std::string handleAttribute;  // a register: the poll that follows reports the object by its own name
    std::string poll;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"an alarm display",
       "<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"1\" connectionHandle=\"1\"><alm n=\"Tank &amp; Pump\"/>"
       "</xmlRequest>",
       "alarmGroupHandle", "getAlarmGroupChanges", "<AD n=\"Tank &amp; Pump\" dc=\"yes\"/>"},
      {"a combo box by numeric references",
       "<xmlRequest command=\"registerComboBoxGroup\" CmbNum=\"1\" connectionHandle=\"1\"><cmb n=\"&#60;Combo&#x3E;\"/>"
       "</xmlRequest>",
       "comboBoxGroupHandle", "getComboBoxGroupChanges", "<CD n=\"&lt;Combo&gt;\" dc=\"yes\"/>"},
      {"a variable",
       "<xmlRequest command=\"registerGroup\" n=\"1\" connectionHandle=\"1\"><var n=\"Tank &amp; Level\"/></xmlRequest>",
       "groupHandle", "getGroupChanges", "<var o=\"0\" v=\"2.500000\" q=\"0\"/>"},
      {"an acknowledgement", "<xmlRequest command=\"ackAlarm\" name=\"A&amp;B\" index=\"&#51;\" Message=\"it&apos;s, &#x263A;\"/>",
       "", "", "117 A&B,3,it's, \u263A"},
      {"a log-on", "<xmlRequest command=\"logon\" name=\"op&amp;1\" password=\"&quot;pw&lt;&quot;\"/>", "", "",
       "<xmlRequestResponse wasSuccessful=\"true\" confirmed=\"true\" accessLevel=\"3\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    objects.posted.clear();
    const std::string reply = Ask(c.request);
    if (!c.handleAttribute.empty()) {
      const std::string handle = HandleOf(reply, c.handleAttribute);
      ASSERT_NE(handle, "0") << reply;
      EXPECT_EQ(Items(Ask("<xmlRequest command=\"" + c.poll + "\" connectionHandle=\"1\" " + c.handleAttribute + "=\"" +
                          handle + "\"/>")),
                c.expected);
    } else if (c.request.find("ackAlarm") != std::string::npos) {
      EXPECT_EQ(objects.posted, std::vector<std::string>{c.expected});
    } else {
      EXPECT_EQ(reply, c.expected);
    }
  }
}

// A name registered again adds no second entry; a group holds at most kXmlObjectGroupItems objects, and a
// register beyond that fails, naming the object, and drops the group.
TEST_F(XmlObjectGroupsTest, AGroupHoldsEachNameOnceAndNoMoreThanItsBound) {
  objects.displays = {u"Shown"};
  const std::string twice =
      "<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"2\" connectionHandle=\"1\"><alm n=\"Shown\"/><alm n=\"Shown\"/>"
      "</xmlRequest>";
  const std::string handle = HandleOf(Ask(twice), "alarmGroupHandle");
  ASSERT_NE(handle, "0");
  const std::string again = "<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"1\" connectionHandle=\"1\" alarmGroupHandle=\"" +
                            handle + "\"><alm n=\"Shown\"/></xmlRequest>";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(HandleOf(Ask(again, false), "alarmGroupHandle"), handle);
  const std::string poll =
      "<xmlRequest command=\"getAlarmGroupChanges\" connectionHandle=\"1\" alarmGroupHandle=\"" + handle + "\"/>";
  EXPECT_EQ(Items(Ask(poll)), "<AD n=\"Shown\" dc=\"yes\"/>");

  // Up to the bound in steps of one register each, then one more.
  for (size_t n = 1; n < kXmlObjectGroupItems; ++n) {
    const std::string reply = Ask("<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"1\" connectionHandle=\"1\" "
                                  "alarmGroupHandle=\"" + handle + "\"><alm n=\"D" + std::to_string(n) + "\"/></xmlRequest>",
                                  false);
    ASSERT_EQ(HandleOf(reply, "alarmGroupHandle"), handle) << n;
  }
  const std::string full = Ask("<xmlRequest command=\"registerAlarmGroup\" AlmNum=\"2\" connectionHandle=\"1\" "
                               "alarmGroupHandle=\"" + handle + "\"><alm n=\"D1\"/><alm n=\"One &amp; more\"/></xmlRequest>");
  EXPECT_EQ(full, "<xmlRequestResponse wasSuccessful=\"false\" alarmGroupHandle=\"0\" errorText=\"The alarm group holds " +
                      std::to_string(kXmlObjectGroupItems) +
                      " alarm displays, the most it can: One &amp; more is not registered\"/>");
  EXPECT_EQ(Ask(poll), "<xmlRequestResponse wasSuccessful=\"false\"/>");
  EXPECT_EQ(handler.GroupCount(), 0u);
}

}  // namespace
}  // namespace hmi
