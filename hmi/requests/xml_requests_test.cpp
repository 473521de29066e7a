// The XML requests over a small tag table: registration, polls of changes, writes, the variables
// document, the registry's keys and the escaping; every reply is checked by xmllint.
#include "hmi/requests/request_server_testing.h"
#include "hmi/requests/xml_requests.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace {

// An in-memory tag table behind the handler's tag interface. A tag's id is its index in `names`,
// and `byName` holds its value, so a read by id goes through the name. Tests change values through
// At, or erase a tag from `byName`, and then look at what the next poll reports. ExpandRange is
// left to the base class, which finds range elements by reading names such as "Level[1]" through
// ReadByName.
struct FakeTags : IXmlTagAccess {
  struct Tag {
    XmlTagValue value;
  };
  std::map<std::u16string, Tag> byName;
  std::vector<std::u16string> names;  // by tag id
  // 7 is the session that Ask uses by default and 8 a second live one. Any other id, such as 99,
  // counts as dead.
  std::vector<uint32_t> liveIds = {7, 8};

  void Add(std::u16string name, XmlTagType type, double number = 0, std::u16string text = {}) {
    Tag t;
    t.value.type = type;
    // The id is taken before the push, so it equals the index the name is about to get. The
    // fixture's Pump becomes 0, Flow 1, Count 2, Label 3 and the three levels 4 to 6.
    t.value.tagId = static_cast<uint16_t>(names.size());
    t.value.subField = 0;
    t.value.number = number;
    t.value.text = std::move(text);
    // Polls print this quality as q="192". It differs from the initial lastQuality of -1, so a
    // newly registered variable counts as changed on its first poll.
    t.value.quality = 192;
    names.push_back(name);
    byName[name] = t;
  }
  // Returns a reference so that a test can change a tag in place. An unknown name throws
  // std::out_of_range.
  XmlTagValue& At(const std::u16string& name) { return byName.at(name).value; }

  std::optional<XmlTagValue> ReadByName(std::u16string_view name) override {
    auto it = byName.find(std::u16string(name));
    if (it == byName.end()) return std::nullopt;
    return it->second.value;
  }
  std::optional<XmlTagValue> ReadById(uint16_t id, int32_t) override {
    // Erasing a tag from `byName` leaves its slot in `names`, so the other ids stay valid and the
    // erased tag's id reads as nothing. The count check also keeps the operator[] below from
    // inserting a blank tag.
    if (id >= names.size() || !byName.count(names[id])) return std::nullopt;
    return byName[names[id]].value;
  }
  bool WriteTag(const XmlTagValue& target, double number, std::u16string_view text) override {
    XmlTagValue& v = byName[names[target.tagId]].value;
    // Only the field that matches the stored type is written: `text` for a text tag, `number` for
    // the other types.
    if (v.type == XmlTagType::kText) v.text = text;
    else v.number = number;
    return true;
  }
  std::u16string Text(uint32_t id) override {
    // Only this text has a placeholder, so a test can see the tag name being put in. The other
    // texts carry their id, so an expected error shows which one was chosen.
    if (id == kTextNameUnknown) return u"Tag %s is unknown";
    return u"text " + platform::fromUtf8(std::to_string(id));
  }
  bool IsConnectionLive(uint32_t id) override {
    return std::find(liveIds.begin(), liveIds.end(), id) != liveIds.end();
  }
};

bool WellFormed(const std::u16string& text) { return XmlWellFormed(platform::toUtf8(text)); }

// No screen objects: the variable groups alone.
struct NoObjects : IXmlScreenObjects {
  bool AlarmDisplayExists(std::u16string_view) override { return false; }
  bool ComboBoxExists(std::u16string_view) override { return false; }
  void WriteAlarmDisplay(std::u16string_view, std::u16string_view, std::u16string&, size_t) override {}
  void WriteComboBox(std::u16string_view, std::u16string_view, std::u16string&, size_t) override {}
  std::vector<std::u16string> AlarmGroupNames() override { return {}; }
  void PostAlarmCommand(int32_t, std::u16string_view) override {}
  // Refuses every log-on and leaves the output integer untouched.
  bool CheckUser(std::u16string_view, std::u16string_view, int32_t*) override { return false; }
  void Log(std::u16string_view) override {}
};

class XmlRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tags.Add(u"Pump", XmlTagType::kDigital, 0);
    tags.Add(u"Flow", XmlTagType::kAnalog, 1.5);
    tags.Add(u"Count", XmlTagType::kInteger, 42);
    tags.Add(u"Label", XmlTagType::kText, 0, u"a<&\"b'");
    tags.Add(u"Level[1]", XmlTagType::kAnalog, 1);
    tags.Add(u"Level[2]", XmlTagType::kAnalog, 2);
    tags.Add(u"Level[3]", XmlTagType::kAnalog, 3);
  }
  // Handle's return value is dropped here; tests that need it call the handler directly. An empty
  // reply is accepted because some commands, such as connectionClosed, answer nothing.
  std::u16string Ask(const std::u16string& request, uint32_t connection = 7) {
    std::u16string reply;
    handler.Handle(request, connection, reply);
    EXPECT_TRUE(reply.empty() || WellFormed(reply)) << platform::toUtf8(reply);
    return reply;
  }
  // `n` is passed apart from `names`, so the caller must keep the two in step. `names` is pasted
  // in as markup, and `extra` lands inside the start tag, so it has to begin with a blank.
  static std::u16string Register(std::u16string names, int n, int connectionHandle = 1, std::u16string extra = u"") {
    return u"<xmlRequest command=\"registerGroup\" n=\"" + platform::fromUtf8(std::to_string(n)) +
           u"\" connectionHandle=\"" + platform::fromUtf8(std::to_string(connectionHandle)) + u"\"" + extra + u">" +
           names + u"</xmlRequest>";
  }
  static std::u16string Poll(uint32_t group, int connectionHandle = 1) {
    return u"<xmlRequest command=\"getGroupChanges\" connectionHandle=\"" +
           platform::fromUtf8(std::to_string(connectionHandle)) + u"\" groupHandle=\"" +
           platform::fromUtf8(std::to_string(group)) + u"\"/>";
  }
  // Reads the element at position 0, the reply's root. The result is 0 both for a failed
  // registration, which reports handle 0, and for a reply without the attribute.
  static uint32_t HandleOf(const std::u16string& reply) {
    auto h = XmlNumber(reply, 0, u"groupHandle");
    return h ? static_cast<uint32_t>(*h) : 0;
  }
  static std::string Body(const std::u16string& reply) {
    // The items between the opening tag's blanks and the closing tag.
    std::string s = platform::toUtf8(reply);
    size_t start = s.find('>') + 1;
    while (start < s.size() && s[start] == ' ') ++start;
    // For a self-closing reply rfind gives npos, and the length then runs to the end of the
    // string, so the result is empty. A refused poll therefore looks the same here as a poll
    // without changes.
    return s.substr(start, s.rfind("</xmlRequestResponse>") - start);
  }

  FakeTags tags;
  NoObjects objects;
  // The handler keeps references to `tags` and `objects`. Declared last, it is built after them
  // and destroyed before them.
  XmlRequestHandler handler{tags, objects};
};

TEST_F(XmlRequestsTest, RegisterPollAndWrite) {
  // A second name that does not exist: false, handle 0, the text of 20159 with the name; no group kept.
  std::u16string reply = Ask(Register(u"<var n=\"Pump\"/><var n=\"Nope\"/>", 2));
  EXPECT_EQ(platform::toUtf8(reply),
            "<xmlRequestResponse wasSuccessful=\"false\" groupHandle=\"0\" errorText=\"Tag Nope is unknown\"/>");
  EXPECT_EQ(handler.GroupCount(), 0u);

  // The range counts as one variable, so five entries get the order numbers 0 to 4 and the three
  // levels are reported together as elements of number 4.
  reply = Ask(Register(u"<var n=\"Pump\"/><var n=\"Flow\"/><var n=\"Count\"/><var n=\"Label\"/><var n=\"Level[1-3]\"/>", 5));
  const uint32_t group = HandleOf(reply);
  ASSERT_NE(group, 0u) << platform::toUtf8(reply);

  struct Step {
    const char* what;
    std::function<void()> change;
    std::string body;
  };
  // The steps build on each other: every poll stores what it reported, and the next one shows only
  // what differs from that. Moving or removing a step changes the bodies expected after it. A
  // change of quality alone still repeats the value, and a range lists only its changed elements,
  // with n as their count.
  const std::vector<Step> steps = {
      {"the first poll reports every variable", [] {},
       "<var o=\"0\" v=\"0\" q=\"192\"/><var o=\"1\" v=\"1.500000\" q=\"192\"/><var o=\"2\" v=\"42\" q=\"192\"/>"
       "<var o=\"3\" v=\"a&lt;&amp;&quot;b&apos;\" q=\"192\"/>"
       "<var o=\"4\" n=\"3\">         <elem i=\"0\" v=\"1.000000\" q=\"192\"/><elem i=\"1\" v=\"2.000000\" q=\"192\"/>"
       "<elem i=\"2\" v=\"3.000000\" q=\"192\"/></var>"},
      {"the next none", [] {}, ""},
      {"a quality change alone", [&] { tags.At(u"Flow").quality = 0; }, "<var o=\"1\" v=\"1.500000\" q=\"0\"/>"},
      {"one element of a range", [&] { tags.At(u"Level[2]").number = 7.25; },
       "<var o=\"4\" n=\"1\">         <elem i=\"1\" v=\"7.250000\" q=\"192\"/></var>"},
      {"writeVariable toggle", [&] {
         // Pump is 0 at this point, so the flip gives 1. The capital T shows that the word is
         // matched regardless of that letter's case.
         EXPECT_EQ(platform::toUtf8(Ask(u"<xmlRequest command=\"writeVariable\" name=\"Pump\" value=\"Toggle\"/>")),
                   "<xmlRequestResponse wasSuccessful=\"true\"/>");
       },
       "<var o=\"0\" v=\"1\" q=\"192\"/>"},
      {"writeVariable 0, then an integer and a text", [&] {
         Ask(u"<xmlRequest command=\"writeVariable\" name=\"Pump\" value=\"0\"/>");
         // An integer takes the leading number and ignores the rest, so "-17abc" stores -17.
         Ask(u"<xmlRequest command=\"writeVariable\" name=\"Count\" value=\"-17abc\"/>");
         // The reference is replaced on the way in, so the tag holds "x>". The poll escapes it
         // again; without the first step it would report "x&amp;gt;".
         Ask(u"<xmlRequest command=\"writeVariable\" name=\"Label\" value=\"x&gt;\"/>");
       },
       "<var o=\"0\" v=\"0\" q=\"192\"/><var o=\"2\" v=\"-17\" q=\"192\"/><var o=\"3\" v=\"x&gt;\" q=\"192\"/>"},
      {"a tag that went is dropped", [&] { tags.byName.erase(u"Count"); }, ""},
  };
  for (const Step& s : steps) {
    s.change();
    reply = Ask(Poll(group));
    // The closing tag may not start within the opening stretch of the reply, even when nothing
    // changed. Body skips the blanks there, so its comparison alone would not notice a shorter
    // opening.
    EXPECT_EQ(reply.substr(0, 57).find(u"</"), std::u16string::npos) << s.what;
    EXPECT_EQ(Body(reply), s.body) << s.what;
  }
  EXPECT_EQ(platform::toUtf8(Ask(u"<xmlRequest command=\"writeVariable\" name=\"Nope\" value=\"1\"/>")),
            "<xmlRequestResponse wasSuccessful=\"false\"/>");
}

TEST_F(XmlRequestsTest, RegistryIsKeyedBySessionAndConnectionClosedDropsAllItsEntries) {
  const uint32_t a = HandleOf(Ask(Register(u"<var n=\"Pump\"/>", 1, 1)));
  const uint32_t b = HandleOf(Ask(Register(u"<var n=\"Flow\"/>", 1, 2)));
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(handler.ConnectionCount(), 2u);
  // Another session cannot poll them, even with the same connection handle; nor can a dead one register.
  EXPECT_EQ(platform::toUtf8(Ask(Poll(a, 1), 8)), "<xmlRequestResponse wasSuccessful=\"false\"/>");
  // The connection handle is the one in use, but 99 is not a live session, so no group is made and
  // the handle is 0.
  EXPECT_EQ(HandleOf(Ask(Register(u"<var n=\"Pump\"/>", 1, 1), 99)), 0u);
  // Adding to an existing group continues its order numbers.
  const uint32_t same = HandleOf(Ask(Register(u"<var n=\"Count\"/>", 1, 1, u" groupHandle=\"" +
                                                  platform::fromUtf8(std::to_string(a)) + u"\"")));
  EXPECT_EQ(same, a);
  // Pump is still reported as new, because the refused poll from session 8 stored nothing for it.
  EXPECT_EQ(Body(Ask(Poll(a))), "<var o=\"0\" v=\"0\" q=\"192\"/><var o=\"1\" v=\"42\" q=\"192\"/>");
  // Unknown groups: false on a poll, true on an unregister.
  EXPECT_EQ(platform::toUtf8(Ask(Poll(12345))), "<xmlRequestResponse wasSuccessful=\"false\"/>");
  EXPECT_EQ(platform::toUtf8(Ask(u"<xmlRequest command=\"unregisterGroup\" connectionHandle=\"1\" groupHandle=\"12345\"/>")),
            "<xmlRequestResponse wasSuccessful=\"true\"/>");
  std::u16string reply;
  // Called directly because the return code matters: the command is recognised although its reply
  // is empty. One call removes both connection handles of session 7.
  EXPECT_EQ(handler.Handle(u"<xmlRequest command=\"connectionClosed\"/>", 7, reply), 1);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(handler.ConnectionCount(), 0u);
  EXPECT_EQ(handler.Handle(u"<xmlRequest command=\"nothing\"/>", 7, reply), 0);
  EXPECT_EQ(handler.Handle(u"<xmlRequest/>", 7, reply), 0);
  EXPECT_EQ(platform::toUtf8(Ask(u"<xmlRequest command=\"IPCVersion\"/>")),
            "<IPCVersion wasSuccessful=\"true\" version=\"1\"/>");
}

TEST_F(XmlRequestsTest, RepliesStayWithinTheirSizeAndTheRestComesLater) {
  std::u16string names;
  for (int i = 0; i < 200; ++i) {
    const std::u16string name = u"T" + platform::fromUtf8(std::to_string(i));
    // Each '&' is escaped to five characters, so a value takes 200 and its whole element at least
    // 225. At most 18 fit into 4096 characters, so 200 tags need at least 12 polls; the loop below
    // allows 20.
    tags.Add(name, XmlTagType::kText, 0, std::u16string(40, u'&'));
    names += u"<var n=\"" + name + u"\"/>";
  }
  const uint32_t group = HandleOf(Ask(Register(names, 200)));
  ASSERT_NE(group, 0u);
  size_t reported = 0;
  for (int poll = 0; poll < 20 && reported < 200; ++poll) {
    const std::u16string reply = Ask(Poll(group));
    EXPECT_LE(reply.size(), kXmlReplyChars);
    const size_t n = static_cast<size_t>(XmlNumber(reply, 0, u"n").value_or(0));
    // Each poll has to make progress while variables are waiting. A poll that reported none would
    // leave the rest stuck behind the first one that does not fit.
    EXPECT_GT(n, 0u);
    reported += n;
  }
  EXPECT_EQ(reported, 200u);
  // A variable that does not fit is not stored as reported, so it comes in a later poll; one that
  // was reported does not come again. The total of 200 and this final zero check both halves.
  EXPECT_EQ(XmlNumber(Ask(Poll(group)), 0, u"n"), 0);
}

TEST_F(XmlRequestsTest, VariablesDocument) {
  struct Case {
    const char* what;
    std::u16string document;
    int status;
    std::u16string error;
  };
  // All cases run against the same tags, and the values checked after the loop come from the
  // second and third. In "Level[*]" the star stands for each element's i, so i="1" writes Level[1]
  // and i="3" writes Level[3].
  const std::vector<Case> cases = {
      {"no variables element", u"<other/>", 1, u""},
      {"two writes", u"<variables n=\"2\"><var name=\"Pump\" value=\"1\"/><var name=\"Flow\" value=\"2.5\"/></variables>", 1, u""},
      {"elements", u"<variables n=\"1\"><var name=\"Level[*]\" n=\"2\"><elem i=\"1\" value=\"9\"/><elem i=\"3\" value=\"8\"/></var></variables>", 1, u""},
      {"an unknown tag", u"<variables n=\"1\"><var name=\"Nope\" value=\"1\"/></variables>", 0, u"text 20155"},
      {"a var short", u"<variables n=\"2\"><var name=\"Pump\" value=\"1\"/></variables>", 0, u"text 20157"},
      {"no name", u"<variables n=\"1\"><var value=\"1\"/></variables>", 0, u"text 20156"},
      {"not closed", u"<variables n=\"1\"><var name=\"Pump\" value=\"1\"/>", 0, u"text 20158"},
      {"no star", u"<variables n=\"1\"><var name=\"Level\" n=\"1\"><elem i=\"1\" value=\"9\"/></var></variables>", 0, u"text 20161"},
      {"element without i", u"<variables n=\"1\"><var name=\"Level[*]\" n=\"1\"><elem value=\"9\"/></var></variables>", 0, u"text 20163"},
  };
  for (const Case& c : cases) {
    // A fresh string for each case, so an error left by one cannot satisfy the next.
    std::u16string error;
    EXPECT_EQ(handler.HandleVariablesDocument(c.document, error, 256), c.status) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(tags.At(u"Flow").number, 2.5);
  EXPECT_EQ(tags.At(u"Level[1]").number, 9);
  EXPECT_EQ(tags.At(u"Level[3]").number, 8);
}

TEST(XmlHelpersTest, AttributesFollowThePlainTextRules) {
  const std::u16string text = u"<a x='1\"2' y=\"3\"><b z=\"4\"/>";
  // The value ends only at a quote of the kind that opened it, so the double quote inside single
  // quotes belongs to it.
  EXPECT_EQ(XmlAttribute(text, 0, u"x"), u"1\"2");
  EXPECT_EQ(XmlAttribute(text, 0, u"y"), u"3");
  EXPECT_EQ(XmlAttribute(text, 0, u"z"), std::nullopt);  // after the element's '>'
  EXPECT_EQ(XmlAttribute(text, 0, u"y", 1), std::nullopt);  // does not fit
  EXPECT_EQ(XmlNumber(u"<a n=\"-12x\"/>", 0, u"n"), -12);
  // A number beyond the 32-bit range is held at the limit instead of wrapping.
  EXPECT_EQ(XmlNumber(u"<a n=\"99999999999\"/>", 0, u"n"), INT32_MAX);
  EXPECT_EQ(XmlFindElement(text, u"b", 0), 17u);
}

TEST(XmlHelpersTest, ReferencesAreReplacedOnceAndOnlyWhenTheyNameACharacter) {
  // Replacing "&amp;lt;" a second time would wrongly give '<'. U+1F600 lies above U+FFFF and
  // becomes a surrogate pair in UTF-16, while a reference to a lone surrogate, to zero or beyond
  // U+10FFFF stays as written.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;", u"a & b <c> \"d\" 'e'"},
      {u"&amp;lt;", u"&lt;"},                         // one pass
      {u"&#65;&#x42;&#X43;&#x1F600;", u"AB&#X43;\U0001F600"},  // 'X' is no hexadecimal mark
      {u"&#0;&#xD800;&#x110000;&#;&#x;&#12a;", u"&#0;&#xD800;&#x110000;&#;&#x;&#12a;"},
      {u"&unknown; & &amp &#38", u"&unknown; & &amp &#38"},
      {u"&#0000000065;", u"&#0000000065;"},          // longer than a reference can be
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(XmlUnescape(text), expected) << platform::toUtf8(text);
  // The buffer bound applies to the value as written.
  EXPECT_EQ(XmlAttribute(u"<a x=\"&amp;\"/>", 0, u"x", 5), std::nullopt);
  // "&amp;" is five characters as written, and the terminator makes six, although the result is a
  // single character.
  EXPECT_EQ(XmlAttribute(u"<a x=\"&amp;\"/>", 0, u"x", 6), u"&");
}

}  // namespace
}  // namespace hmi
