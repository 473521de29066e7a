// The XML requests through the real main window (WMR_XMLREQUEST, WMR_VARIABLESREQUEST) over the generator's
// sample tags: one table of requests and the replies they get, every reply checked by xmllint.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/requests/request_server.h"
#include "hmi/requests/request_server_testing.h"
#include "hmi/requests/xml_requests.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace main_frame_requests_server_test {

using namespace main_frame_testing;

bool WellFormed(const std::string& text) { return XmlWellFormed(text); }

class FrameXmlRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReadSampleTagProject(panel_.root()));
    LoadProjectSettings();
    frame_ = std::make_unique<CMainFrame>(true, false, false);
    ASSERT_NO_FATAL_FAILURE(OpenMainFrame(*frame_, false));
    connection_ = ConnectionIdTable::Instance().Acquire();
  }
  void TearDown() override {
    frame_.reset();
    PumpMessages();
    ConnectionIdTable::Instance().Release(connection_);
  }
  std::string Ask(const std::string& request) {
    const std::u16string text = platform::fromUtf8(request);
    auto record = std::make_unique<XmlRequestRecord>();
    record->request = text.c_str();
    record->connectionId = connection_;
    frame_->SendMessage(WMR_XMLREQUEST, 0, reinterpret_cast<platform::LParam>(record.get()));
    const std::string reply = platform::toUtf8(std::u16string(record->reply, record->size));
    EXPECT_TRUE(reply.empty() || WellFormed(reply)) << reply;
    return reply;
  }
  qztest::TempPanel panel_;
  std::unique_ptr<CMainFrame> frame_;
  uint32_t connection_ = 0;
};

// Text 20159 with the name No_Such_Tag.
std::string NoSuchTagText() {
  std::string text = platform::toUtf8(CStringTable::Get(20159));
  text.replace(text.find("%s"), 2, "No_Such_Tag");
  return text;
}

// The items of a poll's reply (after the opening tag's blanks).
std::string Items(const std::string& reply) {
  size_t start = reply.find('>') + 1;
  while (start < reply.size() && reply[start] == ' ') ++start;
  const size_t end = reply.rfind("</xmlRequestResponse>");
  return end == std::string::npos ? reply : reply.substr(start, end - start);
}

TEST_F(FrameXmlRequestsTest, RequestsAndTheirReplies) {
  const std::string reg =
      "<xmlRequest command=\"registerGroup\" n=\"5\" connectionHandle=\"3\">"
      "<var n=\"Digital_Memory\"/><var n=\"Analog_Plain\"/><var n=\"Analog_Integer\"/><var n=\"Text_Quoted\"/>"
      "<var n=\"Level[0-2]\"/>"
      "</xmlRequest>";
  const std::string bad =
      "<xmlRequest command=\"registerGroup\" n=\"2\" connectionHandle=\"3\"><var n=\"Digital_Memory\"/>"
      "<var n=\"No_Such_Tag\"/></xmlRequest>";
  EXPECT_EQ(Ask(bad), "<xmlRequestResponse wasSuccessful=\"false\" groupHandle=\"0\" errorText=\"" +
                          NoSuchTagText() + "\"/>");
  const std::string registered = Ask(reg);
  const auto handle = XmlNumber(platform::fromUtf8(registered), 0, u"groupHandle");
  ASSERT_TRUE(handle && *handle != 0) << registered;
  const std::string poll = "<xmlRequest command=\"getGroupChanges\" connectionHandle=\"3\" groupHandle=\"" +
                           std::to_string(*handle) + "\"/>";
  struct Case {
    const char* what;
    std::string request;  // sent before the poll (none: empty)
    std::string items;    // the poll's items
    std::function<void(CTagDatabase&)> change = {};  // done to the tags before the poll
  };
  const std::vector<Case> cases = {
      {"the first poll reports every variable", "",
       "<var o=\"0\" v=\"0\" q=\"1\"/><var o=\"1\" v=\"12.500000\" q=\"1\"/><var o=\"2\" v=\"16\" q=\"0\"/>"
       "<var o=\"3\" v=\"say &quot;hi&quot; \\ caf\xc3\xa9 \xe2\x82\xac\" q=\"1\"/>"
       "<var o=\"4\" n=\"3\">         <elem i=\"0\" v=\"100.000000\" q=\"1\"/><elem i=\"1\" v=\"101.000000\" q=\"1\"/>"
       "<elem i=\"2\" v=\"102.000000\" q=\"1\"/></var>"},
      {"the next none", "", ""},
      {"a quality change alone", "", "<var o=\"1\" v=\"12.500000\" q=\"5\"/>",
       [](CTagDatabase& tags) { tags.FindExact(u"Analog_Plain")->SetStatus(5); }},
      {"one element of a range", "", "<var o=\"4\" n=\"1\">         <elem i=\"1\" v=\"7.250000\" q=\"1\"/></var>",
       [this](CTagDatabase& tags) { StoreFromDriver(*frame_, *tags.FindExact(u"Level[01]"), 7.25); }},
      {"toggle", "<xmlRequest command=\"writeVariable\" name=\"Digital_Memory\" value=\"toggle\"/>",
       "<var o=\"0\" v=\"1\" q=\"1\"/>"},
      // The plain-text reader takes the value between its quotes as it stands.
      {"a text with <&\"", "<xmlRequest command=\"writeVariable\" name=\"Text_Quoted\" value='a<&\"'/>",
       "<var o=\"3\" v=\"a&lt;&amp;&quot;\" q=\"1\"/>"},
  };
  for (const Case& c : cases) {
    if (c.change) c.change(*frame_->TagDatabase());
    if (!c.request.empty()) {
      EXPECT_EQ(Ask(c.request), "<xmlRequestResponse wasSuccessful=\"true\"/>") << c.what;
    }
    EXPECT_EQ(Items(Ask(poll)), c.items) << c.what;
  }
  // A session's end, as the server posts it, drops the connection's groups.
  frame_->PostMessage(WMR_XMLREQUEST, kXmlConnectionClosedPosted, connection_);
  PumpMessages();
  EXPECT_EQ(Ask(poll), "<xmlRequestResponse wasSuccessful=\"false\"/>");

  // The variables document of 0x883.
  std::u16string document = u"<variables n=\"1\"><var name=\"Analog_Plain\" value=\"3.5\"/></variables>";
  char16_t error[256] = {};
  VariablesRequestRecord variables;
  variables.document = document.c_str();
  variables.error = error;
  variables.size = 256;
  frame_->SendMessage(WMR_VARIABLESREQUEST, 0, reinterpret_cast<platform::LParam>(&variables));
  EXPECT_EQ(variables.status, 1);
  EXPECT_EQ(frame_->TagDatabase()->FindExact(u"Analog_Plain")->GetValue(), 3.5);
  EXPECT_TRUE(WellFormed(platform::toUtf8(document)));
}

}  // namespace main_frame_requests_server_test
}  // namespace hmi
