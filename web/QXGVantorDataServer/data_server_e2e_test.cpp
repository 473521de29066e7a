// The HMI data server in the real VexilServer against the real Runtime on a generated project, in a private
// network: the lists against golden texts, the error page, a monitor stream read and split by a Python
// client (monitor_client.py, Python's multipart parser), a quoted point name with a comma, a client that
// leaves mid-stream (the stream's server thread ends long before its next update), and streams counted
// against the server's connection limit.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <regex>

#include "platform/testing/netns.h"
#include "web/common/testing/golden_page.h"
#include "platform/time/ticks.h"
#include "web/QXGVantorDataServer/testing/web_runtime_testing.h"

namespace qxg::testing {
namespace {

constexpr char kExtension[] = "QXGVantorDataServer.dll?";
constexpr int kConnectionLimit = 3;

int Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '"') out += "\\\"";
    else out += c;
  }
  return out + "\"";
}

// A monitor client that reads the first part and then holds the connection without reading, its output in
// `out`.
qztest::Child HoldingClient(const std::string& query, const fs::path& out) {
  const std::string command = "exec python3 -B '" + (ExtensionTestData() / "monitor_client.py").string() +
                              "' --hold '/qxg/" + kExtension + query + "' > '" + out.string() + "'";
  return qztest::spawnProgram("/bin/sh", {"-c", command});
}

QZ_CHILD_ROLE(qxg_data_server_runtime) {
  std::string error;
  if (!qztest::enterPrivateNetwork(&error)) return Fail(error);
  WebRuntime web;
  if (const std::string why = web.Start(true, kConnectionLimit); !why.empty()) return Fail(why);
  int failures = 0;
  auto expect = [&](bool ok, const std::string& what, const std::string& got) {
    if (!ok) {
      ++failures;
      std::fprintf(stderr, "FAIL %s\n%s\n", what.c_str(), got.c_str());
    }
  };

  // The lists: golden texts.
  const fs::path data = ExtensionTestData();
  for (const char* name : {"Servers", "Tags", "Attrs"}) {
    const std::string body = Request(std::string(kExtension) + "Method=" + name);
    const std::string fault = web::testing::GoldenFault(data / (std::string("list_") + name + ".txt"), body);
    expect(fault.empty(), std::string("list ") + name, fault);
  }
  // The error pages: the operation as the location, escaped.
  const std::string foo = Request(std::string(kExtension) + "Method=Foo");
  expect(foo.find("<!-- TVR: ErrorText=\"" + web.Text(20076) + "\" -->\r\n<!-- TVR: ErrorKey=\"" + web.Text(20077) +
                  "\" -->\r\n<!-- TVR: ErrorLoc=\"Foo\" -->\r\n") != std::string::npos,
         "Method=Foo", foo);
  const std::string escaped = Request(std::string(kExtension) + "Method=%22--%3E%3Cscript%3E");
  expect(escaped.find("ErrorLoc=\"&quot;--&gt;&lt;script&gt;\" -->") != std::string::npos &&
             escaped.find("<script>") == std::string::npos,
         "escaped location", escaped);
  const std::string none = Request(std::string(kExtension) + "Tags=Tank1");
  expect(none.find("ErrorLoc=\"" + web.Text(20075) + "\"") != std::string::npos, "no operation", none);

  // A quoted name with a comma is one point (and no such point); the attribute column stays empty past Attrs.
  const std::string quoted =
      Request(std::string(kExtension) + "Method=NewMonitor&UpdateCount=1&Tags=%22A,B%22,Tank1,Pump&Attrs=value");
  expect(quoted.find("@Tivrel Results\r\n\r\nA,B\tvalue\t" + web.Text(20052) + "\r\nTank1\t\t42.5\r\nPump\t\t1\r\n\r\n\r\n") !=
             std::string::npos,
         "quoted point", quoted);

  // Three updates a second apart, split by Python's multipart parser: the first result text precedes the
  // first boundary, the second and third are parts, and the closing delimiter follows the last boundary.
  const qztest::ProgramRun stream = qztest::runProgram(
      "/usr/bin/env",
      {"python3", "-B", (data / "monitor_client.py").string(),
       std::string("/qxg/") + kExtension + "Method=NewMonitor&UpdateCount=3&UpdateRate=0&Tags=Tank1,Tank_Level,Label&Attrs=HiLmt"},
      40s);
  const std::string part = "@Tivrel Results\r\n\r\nTank1\tHiLmt\t75\r\nTank_Level\t\t55.5\r\nLabel\t\thello\r\n\r\n";
  expect(stream.code == 0, "monitor client", stream.err);
  expect(stream.out.find("\"type\": \"multipart/x-mixed-replace;boundary=PartBoundary\"") != std::string::npos &&
             stream.out.find("\"closed\": true") != std::string::npos &&
             stream.out.find("\"preamble\": " + Json(part)) != std::string::npos &&
             stream.out.find("\"parts\": [" + Json(part) + ", " + Json(part) + ", \"\"]") != std::string::npos &&
             stream.out.find("\"part_types\": [\"text/plain\", \"text/plain\", \"text/plain\"]") != std::string::npos &&
             stream.out.find("\"defects\": []") != std::string::npos,
         "monitor stream", stream.out);
  std::smatch arrivals;
  const bool timed = std::regex_search(stream.out, arrivals, std::regex(R"("arrivals": \[([0-9.]+), ([0-9.]+), ([0-9.]+)\])"));
  expect(timed, "three arrivals", stream.out);
  if (timed) {
    const double second = std::stod(arrivals[2]), third = std::stod(arrivals[3]);
    // A second between updates as the server sends them; the client's clock starts at the first arrival,
    // which may come late by a scheduling delay, so each gap is allowed that much less.
    expect(second >= 0.8 && third - second >= 0.8 && third >= 1.8 && third < 6.0, "a second apart", stream.out);
  }

  // A client that leaves mid-stream: the stream's thread ends at once, not at its next update 30 s later.
  const pid_t server = web.ServerPid();
  size_t idle = 0;
  qztest::waitUntil(
      [&] {
        const size_t before = ThreadCount(server);
        platform::sleepMs(300);
        idle = ThreadCount(server);
        return idle == before;
      },
      10s);
  {
    qztest::Child client = HoldingClient("Method=NewMonitor&UpdateRate=30&Tags=Tank1", web.Root() / "hold.out");
    const bool streaming = qztest::waitUntil([&] { return ReadFile(web.Root() / "hold.out") == "first\n"; }, 10s);
    expect(streaming && ThreadCount(server) == idle + 1, "a stream holds one thread", ReadFile(web.Root() / "hold.out"));
    client.kill(SIGKILL);
    client.wait(5s);
    const auto left = std::chrono::steady_clock::now();
    const bool ended = qztest::waitUntil([&] { return ThreadCount(server) == idle; }, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - left);
    expect(ended, "the stream's thread ends, after " + std::to_string(took.count()) + " ms", "");
  }

  // Streams count against the connection limit: with the limit held by streams a request is refused at
  // accept; once one of them leaves, requests are served again.
  {
    std::vector<qztest::Child> clients;
    for (int i = 0; i < kConnectionLimit; ++i) {
      const fs::path out = web.Root() / ("limit" + std::to_string(i) + ".out");
      clients.push_back(HoldingClient("Method=NewMonitor&UpdateRate=30&Tags=Pump", out));
      expect(qztest::waitUntil([&] { return ReadFile(out) == "first\n"; }, 10s), "stream " + std::to_string(i), "");
    }
    const std::string refused = Request(std::string(kExtension) + "Method=Servers");
    expect(refused.empty(), "a request over the limit is refused", refused);
    clients.back().kill(SIGKILL);
    clients.back().wait(5s);
    expect(qztest::waitUntil([&] { return !Request(std::string(kExtension) + "Method=Servers").empty(); }, 10s),
           "served again once a stream left", "");
  }

  if (const std::string why = web.Stop(); !why.empty()) return Fail(why);
  return failures == 0 ? 0 : Fail(std::to_string(failures) + " checks failed");
}

TEST(DataServerRuntime, ListsErrorsAndStreamsThroughTheRealServer) {
  std::string why;
  if (!qztest::privateNetworkAvailable(&why)) GTEST_SKIP() << why;
  auto child = qztest::spawnRole("qxg_data_server_runtime");
  const auto code = child.wait(240s);
  ASSERT_TRUE(code.has_value()) << "still running";
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace qxg::testing
