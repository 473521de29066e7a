// The HMI data server on a stand-in host and HMI: the request's fields and their bounds, the result texts,
// the monitor stream's parts, lines and waits, and its end when the client goes away.
#include "web/QXGVantorDataServer/data_server.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/text/utf.h"

namespace qxg {
namespace {

// A host that keeps what the extension sends; the client leaves after `connectedChecks` checks, or when
// a write comes after `writesBeforeFailure` writes.
struct StandInHost {
  std::string head;
  std::string body;
  int connectedChecks = -1;  // -1: always connected
  int writesBeforeFailure = -1;
  int writes = 0;
  uint32_t sleptMs = 0;
  std::vector<uint32_t> sleptAt;  // the body's size at each wait step

  remote::WebExtensionControlBlock block{};

  StandInHost() {
    block.connection = this;
    block.writeClient = [](void* c, const void* data, uint32_t* size, uint32_t) -> int {
      auto* host = static_cast<StandInHost*>(c);
      if (host->writesBeforeFailure >= 0 && host->writes >= host->writesBeforeFailure) return 0;
      ++host->writes;
      host->body.append(static_cast<const char*>(data), *size);
      return 1;
    };
    block.serverSupport = [](void* c, uint32_t request, void* buffer, uint32_t* size, void* type) -> int {
      auto* host = static_cast<StandInHost*>(c);
      if (request == remote::kWebReqIsConnected) {
        int connected = host->connectedChecks != 0;
        if (host->connectedChecks > 0) --host->connectedChecks;
        *static_cast<int*>(buffer) = connected;
        return 1;
      }
      if (request != remote::kWebReqSendResponseHeader) return 0;
      host->head = std::string(static_cast<const char*>(buffer)) + "|" + std::string(static_cast<const char*>(type), *size);
      return 1;
    };
  }

  DataServerServices Services() {
    DataServerServices s;
    s.points = [] { return std::vector<std::u16string>{u"Tank1", u"Pump", u"Label"}; };
    s.read = [](std::u16string_view reference) {
      static const std::map<std::u16string, std::u16string> values = {
          {u"Tank1", u"42.5"}, {u"Tank1:hilmt", u"75"}, {u"Pump", u"1"}, {u"Label", u"hello"}};
      const auto it = values.find(std::u16string(reference));
      return it == values.end() ? u"[no " + std::u16string(reference) + u"]" : it->second;
    };
    s.text = [](uint32_t id) { return platform::fromUtf8("[" + std::to_string(id) + "]"); };
    s.sleep = [this](uint32_t ms) {
      sleptMs += ms;
      sleptAt.push_back(static_cast<uint32_t>(body.size()));
    };
    return s;
  }

  void Serve(const std::string& form) { ServeDataServer(&block, web::ParseFormText(form), Services()); }
};

constexpr char kPlainHead[] = "200 OK|Content-type: text/plain\r\n";
constexpr char kMultipartHead[] = "200 OK|Content-type: multipart/x-mixed-replace;boundary=PartBoundary\r\n";
constexpr char kPartEnd[] = "\r\n\r\n--PartBoundary\r\nContent-type: text/plain\r\n\r\n";
constexpr char kClosing[] = "--PartBoundary--\r\n\r\n";

TEST(DataServer, RequestFieldsAndTheirBounds) {
  const struct {
    const char* form;
    DataServerOperation operation;
    int32_t count;
    uint32_t rate;
  } cases[] = {
      {"", DataServerOperation::kNone, 0, 1},
      {"method=servers", DataServerOperation::kServers, 0, 1},
      {"Template=Tags&Method=ATTRS", DataServerOperation::kAttrs, 0, 1},  // the last of either
      {"Method=Attrs&TEMPLATE=newmonitor", DataServerOperation::kNewMonitor, 0, 1},
      {"Method=Foo", DataServerOperation::kOther, 0, 1},
      {"Method=", DataServerOperation::kOther, 0, 1},
      {"XMethod=Servers&Methods=Tags", DataServerOperation::kNone, 0, 1},  // whole names only
      {"Method=NewMonitor&UpdateCount=3&UpdateCount=7&UpdateRate=0", DataServerOperation::kNewMonitor, 7, 1},
      {"Method=NewMonitor&UpdateCount=-2&UpdateRate=-5", DataServerOperation::kNewMonitor, -2, 1},
      {"Method=NewMonitor&UpdateCount=99999999999999999999&UpdateRate=99999999999", DataServerOperation::kNewMonitor,
       kMaxUpdateCount, kMaxUpdateRateSeconds},
      {"Method=NewMonitor&UpdateCount=+4x&MonInterval=5", DataServerOperation::kNewMonitor, 4, 5},
      {"Method=NewMonitor&UpdateCount=abc&MonInterval=5&UpdateRate=2", DataServerOperation::kNewMonitor, 0, 2},
      {"Method=NewMonitor&UpdateCount=%2012&UpdateRate=3600", DataServerOperation::kNewMonitor, 12, 3600},
      {"Method=NewMonitor&UpdateRate=3601", DataServerOperation::kNewMonitor, 0, 3600},
  };
  for (const auto& c : cases) {
    const DataServerRequest r = ReadDataServerRequest(web::ParseFormText(c.form));
    EXPECT_EQ(r.operation, c.operation) << c.form;
    EXPECT_EQ(r.updateCount, c.count) << c.form;
    EXPECT_EQ(r.updateRateSeconds, c.rate) << c.form;
  }
  // An operation text of 255 characters or more is no operation; 254 is an unknown one.
  EXPECT_EQ(ReadDataServerRequest(web::ParseFormText("Method=" + std::string(255, 'x'))).operation,
            DataServerOperation::kNone);
  EXPECT_EQ(ReadDataServerRequest(web::ParseFormText("Method=" + std::string(254, 'x'))).operation,
            DataServerOperation::kOther);
  // A stream takes its first kMaxMonitorPoints points and attributes.
  std::string many = "Method=NewMonitor&Tags=";
  for (size_t i = 0; i < kMaxMonitorPoints + 5; ++i) many += (i ? "," : "") + std::to_string(i);
  const DataServerRequest r = ReadDataServerRequest(web::ParseFormText(many + "&Attrs=" + many.substr(23)));
  ASSERT_EQ(r.tags.size(), kMaxMonitorPoints);
  EXPECT_EQ(r.tags.back(), platform::fromUtf8(std::to_string(kMaxMonitorPoints - 1)));
  EXPECT_EQ(r.attrs.size(), kMaxMonitorPoints);
}

TEST(DataServer, ListsAndTheErrorPage) {
  const struct {
    const char* form;
    std::string head;
    std::string body;
  } cases[] = {
      {"Method=Servers", kPlainHead, "\r\n@Tivrel Results\r\n\r\nqzVantorRuntime\r\n\r\n0x00000000\r\n"},
      {"Method=Tags", kPlainHead, "\r\n@Tivrel Results\r\n\r\nTank1,Pump,Label\r\n\r\n0x00000000\r\n"},
      {"Method=Foo%3C%22--%3E", "200 OK|Content-type: text/html\r\n",
       "\r\n<HTML>\r\n<!-- TVR: ErrorText=\"[20076]\" -->\r\n<!-- TVR: ErrorKey=\"[20077]\" -->\r\n"
       "<!-- TVR: ErrorLoc=\"Foo&lt;&quot;--&gt;\" -->\r\n<HEAD>\r\n<TITLE>@Tivrel/QN Error</TITLE>\r\n</HEAD>\r\n"
       "<BODY>\r\n<CENTER><H1>@Tivrel/QN Error</H1></CENTER>\r\n<BLOCKQUOTE><B>[20076]</B></BLOCKQUOTE>\r\n"
       "</BODY>\r\n</HTML>\r\n"},
  };
  for (const auto& c : cases) {
    StandInHost host;
    host.Serve(c.form);
    EXPECT_EQ(host.head, c.head) << c.form;
    EXPECT_EQ(host.body, c.body) << c.form;
  }
  StandInHost attrs;
  attrs.Serve("Method=Attrs");
  EXPECT_EQ(attrs.body.find("\r\n@Tivrel Results\r\n\r\nValue,LoLoLmt,LoLmt,HiLmt,"), 0u) << attrs.body;
  EXPECT_NE(attrs.body.find(",Status,LowLimit,HighLimit,RangeError\r\n\r\n0x00000000\r\n"), std::string::npos);
  StandInHost none;
  none.Serve("Tags=Tank1");
  EXPECT_NE(none.body.find("ErrorText=\"[20073]\" -->\r\n<!-- TVR: ErrorKey=\"[20074]\" -->\r\n"
                           "<!-- TVR: ErrorLoc=\"[20075]\""),
            std::string::npos)
      << none.body;
}

TEST(DataServer, MonitorPartsLinesAndWaits) {
  StandInHost host;
  host.Serve("Method=NewMonitor&UpdateCount=3&UpdateRate=0&Tags=Tank1,%22A,B%22,Pump,Label&Attrs=hilmt,VALUE");
  EXPECT_EQ(host.head, kMultipartHead);
  const std::string part = "@Tivrel Results\r\n\r\nTank1\thilmt\t75\r\nA,B\tVALUE\t[no A,B]\r\nPump\t\t1\r\nLabel\t\thello\r\n";
  EXPECT_EQ(host.body, "\r\n" + part + kPartEnd + part + kPartEnd + part + kPartEnd + kClosing);
  // A second between the parts, none after the last one, in short steps.
  EXPECT_EQ(host.sleptMs, 2000u);
  EXPECT_EQ(host.sleptAt.size(), 20u);
  EXPECT_EQ(host.sleptAt.front(), 2 + part.size() + sizeof kPartEnd - 1);

  // A line holds at most 1024 characters, the value taking what is left.
  StandInHost cut;
  cut.Serve("Method=NewMonitor&UpdateCount=1&Tags=" + std::string(1030, 'N'));
  EXPECT_EQ(cut.body, "\r\n@Tivrel Results\r\n\r\n" + std::string(1024, 'N') + "\r\n" + kPartEnd + kClosing);
  EXPECT_EQ(MonitorLine(u"ab", u"c", std::u16string(2000, u'v')).size(), 1026u);
  EXPECT_EQ(MonitorLine(u"ab", u"c", std::u16string(2000, u'v')).substr(0, 6), u"ab\tc\tv");
  // A count below 0 streams no part.
  StandInHost negative;
  negative.Serve("Method=NewMonitor&UpdateCount=-1&Tags=Pump");
  EXPECT_EQ(negative.body, std::string("\r\n") + kClosing);
}

TEST(DataServer, StreamEndsWhenTheClientGoesAway) {
  // Gone during the wait after the first part: an endless stream stops there and sends the closing mark.
  StandInHost gone;
  gone.connectedChecks = 3;
  gone.Serve("Method=NewMonitor&UpdateRate=3600&Tags=Pump");
  const std::string part = "@Tivrel Results\r\n\r\nPump\t\t1\r\n";
  EXPECT_EQ(gone.body, "\r\n" + part + kPartEnd + kClosing);
  EXPECT_EQ(gone.sleptMs, 3 * kWaitStepMs);
  // A write that fails ends it as well (the results header of the third part).
  StandInHost failing;
  failing.writesBeforeFailure = 7;
  failing.Serve("Method=NewMonitor&UpdateRate=1&Tags=Pump");
  EXPECT_EQ(failing.body, "\r\n" + part + kPartEnd + part + kPartEnd);
  EXPECT_EQ(failing.sleptMs, 2000u);
  // A host that cannot tell keeps the stream going until its count is reached.
  StandInHost unknowing;
  unknowing.block.serverSupport = [](void*, uint32_t request, void*, uint32_t*, void*) -> int {
    return request == remote::kWebReqSendResponseHeader;
  };
  unknowing.Serve("Method=NewMonitor&UpdateCount=2&Tags=Pump");
  EXPECT_EQ(unknowing.body, "\r\n" + part + kPartEnd + part + kPartEnd + kClosing);
}

}  // namespace
}  // namespace qxg
