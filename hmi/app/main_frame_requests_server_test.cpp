// The XML requests through the real main window (WMR_XMLREQUEST, WMR_VARIABLESREQUEST) over the generator's
// sample tags: one table of requests and the replies they get, every reply checked by xmllint.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "hmi/app/main_frame.h"
#include "hmi/app/main_frame_testing.h"
#include "hmi/base/hmi_messages.h"
#include "hmi/base/string_table.h"
#include "hmi/base/worker_thread.h"
#include "hmi/requests/request_server.h"
#include "hmi/requests/request_server_testing.h"
#include "hmi/requests/xml_requests.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "ipc/transport/ipc_net_connection.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace main_frame_requests_server_test {

using namespace main_frame_testing;

bool WellFormed(const std::string& text) { return XmlWellFormed(text); }

class FrameXmlRequestsTest : public ::testing::Test {
 protected:
  virtual MainFrameServices Services() { return {}; }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ReadSampleTagProject(panel_.root()));
    LoadProjectSettings();
    frame_ = std::make_unique<CMainFrame>(true, false, false, Services());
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

// The main window's own request server (as Runtime starts it, here on a free port of 127.0.0.1 only and with
// a short idle time): a client's session that ends, here because the client fell silent, drops the XML
// groups that were registered under the session's connection id.
class FrameRequestServerTest : public FrameXmlRequestsTest {
 protected:
  MainFrameServices Services() override {
    MainFrameServices services;
    services.requestServer = true;
    return services;
  }
  void SetUp() override {
    IpcNetSetPort(1, 0);  // tests run beside each other
    SetWorkerLog([this](std::u16string_view line) {
      std::lock_guard<std::mutex> hold(logLock_);
      log_ += platform::toUtf8(line) + "\n";
    });
    FrameXmlRequestsTest::SetUp();
  }
  void TearDown() override {
    FrameXmlRequestsTest::TearDown();
    SetWorkerLog(nullptr);
    IpcNetSetPort(1, kIpcPortHmi);
  }
  // The connection id of the session the server logged for the client's port (0 while none).
  uint32_t LoggedConnection(uint16_t clientPort) {
    std::lock_guard<std::mutex> hold(logLock_);
    std::smatch m;
    const std::regex line("connection ([0-9]+) from 127\\.0\\.0\\.1:" + std::to_string(clientPort) + " ");
    return std::regex_search(log_, m, line) ? static_cast<uint32_t>(std::stoul(m[1])) : 0;
  }
  std::mutex logLock_;
  std::string log_;
};

TEST_F(FrameRequestServerTest, AnIdleClientsSessionEndsAndTakesItsXmlGroupsAlong) {
  using namespace std::chrono_literals;
  RequestServerOptions options;
  options.idleTimeoutMs = 2000;
  options.ownAddresses = [] { return std::vector<uint32_t>{}; };
  options.eventName = u"";
  frame_->m_requestServer.Start(*frame_, options);
  ASSERT_NE(frame_->m_requestServer.Monitor(), nullptr);
  uint16_t port = 0;
  ASSERT_TRUE(PumpUntil([&] {
    const auto served = frame_->m_requestServer.Monitor()->ServedAddresses();
    port = served.size() == 1 ? served[0].port : 0;
    return port != 0;
  }));
  RawClient client(kLoopbackAddress, port);
  ASSERT_TRUE(client.connected());
  const uint16_t clientPort = client.LocalPort();
  uint32_t id = 0;
  ASSERT_TRUE(qztest::waitUntil([&] { return (id = LoggedConnection(clientPort)) != 0; }, 5s)) << log_;
  const std::vector<uint8_t> unknown = {':', 1, 1, 0, 0, 1, 0, 26, 0};
  ASSERT_TRUE(client.SendFrame(unknown));
  ASSERT_TRUE(client.ReadFrame());

  // A group of the session's connection; the client's exchanges keep the session alive meanwhile.
  ConnectionIdTable::Instance().Release(connection_);
  connection_ = id;
  const std::string registered = Ask(
      "<xmlRequest command=\"registerGroup\" n=\"1\" connectionHandle=\"9\"><var n=\"Analog_Plain\"/></xmlRequest>");
  const auto handle = XmlNumber(platform::fromUtf8(registered), 0, u"groupHandle");
  ASSERT_TRUE(handle && *handle != 0) << registered;
  const std::string poll = "<xmlRequest command=\"getGroupChanges\" connectionHandle=\"9\" groupHandle=\"" +
                           std::to_string(*handle) + "\"/>";
  EXPECT_EQ(Items(Ask(poll)), "<var o=\"0\" v=\"12.500000\" q=\"1\"/>");
  ASSERT_TRUE(client.SendFrame(unknown));
  ASSERT_TRUE(client.ReadFrame());
  PumpMessages();
  EXPECT_EQ(frame_->m_requestServer.Xml()->ConnectionCount(), 1u);

  // The client falls silent: the server closes its connection after the idle time, the session's end
  // reaches the window, and the connection's groups are gone.
  const auto silent = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.SeesClose());
  EXPECT_GE(std::chrono::steady_clock::now() - silent, 1500ms);
  EXPECT_TRUE(PumpUntil([&] { return frame_->m_requestServer.Xml()->ConnectionCount() == 0; }));
  EXPECT_EQ(frame_->m_requestServer.Xml()->GroupCount(), 0u);
  EXPECT_EQ(Ask(poll), "<xmlRequestResponse wasSuccessful=\"false\"/>");
  connection_ = 0;  // released by the session
}

}  // namespace main_frame_requests_server_test
}  // namespace hmi
