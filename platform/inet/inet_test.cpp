// The HTTP client against a scripted server on loopback: what the request puts on the wire, the reply head
// reader's table of good and bad heads, the three ways a body ends, and a server that never answers.
#include "platform/inet/inet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/net/net.h"

namespace {

using namespace std::chrono_literals;
using platform::inet::HttpConnection;
using platform::inet::ReplyHead;

// Checks the client end to end over real sockets, and checks the URL splitter and the head reader
// as plain tables. Each connection test starts a OneShotServer whose thread gathers the request
// and then answers with a fixed text, while the test's own thread drives HttpConnection through
// connect, sendRequest, readHead and readBody in that order. The server shares the received
// request with the test, so it may be looked at only after the reply has arrived. The server must
// be declared before the connection: the connection then closes first, which lets the server's
// thread end and be joined.
uint32_t Loopback() {
  uint32_t a = 0;
  platform::ipv4FromText("127.0.0.1", &a);
  return a;
}

// Accepts one connection, reads the request up to its empty line and `bodyBytes` more, then sends `reply`
// and closes (or, with `hold`, keeps the connection open without a word until the test ends).
class OneShotServer {
 public:
  // Port 0 lets the system choose a free port. It is read back before the thread starts, so port()
  // is valid as soon as the constructor returns.
  OneShotServer(std::string reply, size_t bodyBytes = 0, bool hold = false) {
    listener_ = platform::listenTcp(Loopback(), 0, 1);
    port_ = platform::localPort(listener_);
    thread_ = std::thread([this, reply = std::move(reply), bodyBytes, hold] {
      int c = platform::acceptTcp(listener_);
      if (c < 0) return;
      char block[4096];
      size_t headEnd = std::string::npos;
      // Until the empty line is found headEnd is npos and the loop goes on whatever the size.
      // After that the total is known: the PUT test's head has its empty line at 96, so the loop
      // wants 96 + 4 + 2048 = 2148 bytes. A client that closes early ends the loop too.
      while (headEnd == std::string::npos || request_.size() < headEnd + 4 + bodyBytes) {
        ssize_t n = ::recv(c, block, sizeof block, 0);
        if (n <= 0) break;
        request_.append(block, static_cast<size_t>(n));
        // The search covers everything received, not just the new block, so an empty line split
        // over two receives is still found.
        if (headEnd == std::string::npos) headEnd = request_.find("\r\n\r\n");
      }
      // The loop drops what comes and ends when the client closes or the receive fails, so the
      // test must close its connection before this server is destroyed.
      if (hold) {
        while (::recv(c, block, sizeof block, 0) > 0) {
        }
      } else {
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(c);
    });
  }
  // Waking the listener comes first, for a thread still waiting in acceptTcp. The join must come
  // before the close because the thread uses listener_ and request_ through this.
  ~OneShotServer() {
    platform::wakeSocket(listener_);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  // The request as received (valid after the reply was read).
  const std::string& request() const { return request_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

// Collects the body in reads of at most `block` bytes. On an error the text read so far is kept
// and the message is added as "<...>", so a caller expecting a failure can compare only the start.
std::string ReadAll(HttpConnection& c, size_t block, bool* ok) {
  std::string body;
  std::vector<char> buffer(block);
  for (;;) {
    std::string error;
    int64_t n = c.readBody(buffer.data(), buffer.size(), &error);
    if (n < 0) {
      *ok = false;
      return body + "<" + error + ">";
    }
    if (n == 0) break;
    body.append(buffer.data(), static_cast<size_t>(n));
  }
  *ok = true;
  return body;
}

// Ports 0 and 65536 lie just outside the valid range, and a ':' with no digits is refused instead
// of falling back to 80. "%20" must come back undecoded, while a real blank or a line end is
// refused.
TEST(HttpUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"http://example.test/a/b.txt", true, "example.test", 80, "/a/b.txt"},
      {"HTTP://127.0.0.1:8080/x%20y", true, "127.0.0.1", 8080, "/x%20y"},
      {"//host", true, "host", 80, "/"},
      {"http://host:0/", false, "", 0, ""},
      {"http://host:65536/", false, "", 0, ""},
      {"http://host:/", false, "", 0, ""},
      {"http:///path", false, "", 0, ""},
      {"ftp://host/", false, "", 0, ""},
      {"http://ho st/", false, "", 0, ""},
      {"http://host/a\r\nX: y", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    platform::inet::HttpUrl u;
    ASSERT_EQ(platform::inet::splitHttpUrl(c.url, &u), c.ok) << c.url;
    // In the refused rows the expected parts are only fillers, so nothing more is compared.
    if (!c.ok) continue;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
}

// The count includes the empty line but not the body: 17 + 19 + 2 = 38 in the first row, with
// "abc" left over. The row with a NUL gives its length, 27, because a plain literal would be cut
// at the NUL and count as incomplete, 0, instead of malformed, -1.
TEST(ReplyHeadReader, TakesWellFormedHeadsAndRefusesOthers) {
  struct Case {
    std::string bytes;
    int64_t used;  // -1 malformed, 0 incomplete
    int status;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 38, 200, "OK"},
      {"HTTP/1.0 404 Not Found\n\n", 24, 404, "Not Found"},
      {"HTTP/1.1 204\r\n\r\n", 16, 204, ""},
      {"HTTP/1.1 200 OK\r\nX: a\r\n", 0, 0, ""},
      {"HTTP/1.1 200 OK", 0, 0, ""},
      {"HTTP/2 200 OK\r\n\r\n", -1, 0, ""},
      {"HTTP/1.  404 Not Found\r\n\r\n", -1, 0, ""},
      {"HTTP/1.1 2x0 OK\r\n\r\n", -1, 0, ""},
      {"HTTP/1.1 2000 OK\r\n\r\n", -1, 0, ""},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", -1, 0, ""},
      {"HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", -1, 0, ""},
      {std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27), -1, 0, ""},
      {"<html>\r\n\r\n", -1, 0, ""},
  };
  for (const auto& c : cases) {
    ReplyHead head;
    std::string error;
    EXPECT_EQ(platform::inet::readReplyHead(c.bytes, &head, &error), c.used) << c.bytes;
    if (c.used > 0) {
      EXPECT_EQ(head.status, c.status) << c.bytes;
      EXPECT_EQ(head.reason, c.reason) << c.bytes;
    }
    if (c.used < 0) {
      EXPECT_FALSE(error.empty()) << c.bytes;
    }
  }
  // A line that starts with blanks continues the field before it, joined by one blank: "one" and "
  // two" give "one two".
  ReplyHead head;
  ASSERT_GT(platform::inet::readReplyHead("HTTP/1.1 200 OK\r\ncontent-TYPE:  text/plain \r\n"
                                          "X-Folded: one\r\n  two\r\n\r\n",
                                          &head),
            0);
  ASSERT_NE(head.field("Content-Type"), nullptr);
  EXPECT_EQ(*head.field("Content-Type"), "text/plain");
  EXPECT_EQ(*head.field("x-folded"), "one two");
  EXPECT_EQ(head.field("Content-Length"), nullptr);
}

// The two blocks hold different letters, so a lost, repeated or swapped block would show in the
// request compared at the end.
TEST(HttpConnection, SendsTheHeadAndTheBodyInBlocksAndReadsALengthFramedReply) {
  OneShotServer server("HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nmade!trailing", 2048);
  HttpConnection c;
  std::string error;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), {}, &error)) << error;
  ASSERT_TRUE(c.sendRequest("PUT", "/d/x%20y.bin", "127.0.0.1", {"Accept: */*"}, 2048, &error)) << error;
  std::string block(1024, 'a');
  ASSERT_TRUE(c.sendBody(block.data(), block.size(), &error)) << error;
  block.assign(1024, 'b');
  ASSERT_TRUE(c.sendBody(block.data(), block.size(), &error)) << error;
  ReplyHead head;
  ASSERT_TRUE(c.readHead(&head, &error)) << error;
  EXPECT_EQ(head.status, 201);
  // The server sends head and body together, so this also shows that body bytes received along
  // with the head are kept out of it.
  EXPECT_EQ(c.rawHead(), "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\n");
  bool ok = false;
  EXPECT_EQ(ReadAll(c, 2, &ok), "made!");  // never past the length
  EXPECT_TRUE(ok);
  c.close();
  EXPECT_EQ(server.request(),
            "PUT /d/x%20y.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 2048\r\n"
            "Accept: */*\r\n\r\n" +
                std::string(1024, 'a') + std::string(1024, 'b'));
}

// In the chunked row the interim 100 head, the chunk extension and the trailer must all vanish,
// leaving "Wiki" + "pedia". The short row hands out its three bytes before the close is reported
// as an error, since ten were promised.
TEST(HttpConnection, ReadsChunkedAndCloseDelimitedBodiesAndSeesATruncatedOne) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::string body;
  } cases[] = {
      {"chunked", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nTrailer: x\r\n\r\n",
       true, "Wikipedia"},
      {"until close", "HTTP/1.0 200 OK\r\n\r\nall of it", true, "all of it"},
      {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", true, ""},
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, "abc"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, ""},
  };
  for (const auto& k : cases) {
    OneShotServer server(k.reply);
    HttpConnection c;
    std::string error;
    ASSERT_TRUE(c.connect("localhost", server.port(), {}, &error)) << k.name << ": " << error;
    ASSERT_TRUE(c.sendRequest("GET", "/", "localhost", {}, -1, &error)) << k.name;
    ReplyHead head;
    ASSERT_TRUE(c.readHead(&head, &error)) << k.name << ": " << error;
    bool ok = false;
    // Blocks of 3 are smaller than either chunk, so the rest of a chunk must carry over from one
    // readBody call to the next.
    std::string body = ReadAll(c, 3, &ok);
    EXPECT_EQ(ok, k.ok) << k.name << ": " << body;
    // A failed read has the error text added to the body, so only the start is compared here; good
    // rows are compared in full below.
    EXPECT_EQ(body.substr(0, k.body.size()), k.body) << k.name;
    if (k.ok) {
      EXPECT_EQ(body, k.body) << k.name;
    }
  }
}

TEST(HttpConnection, GivesUpOnASilentServerAndARefusedPort) {
  OneShotServer server("", 0, true);
  HttpConnection c;
  std::string error;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), {1000ms, 300ms}, &error)) << error;
  ASSERT_TRUE(c.sendRequest("GET", "/", "h", {}, -1, &error));
  ReplyHead head;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.readHead(&head, &error));
  EXPECT_NE(error.find("in time"), std::string::npos) << error;
  // Far above the 300 ms asked for, to allow for a slow machine, yet far below the default of 30
  // s, so a time-out that was ignored would show.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  c.close();

  // Listening and closing again yields a port that was free a moment ago, so a connection to it
  // should be refused.
  const int probe = platform::listenTcp(Loopback(), 0, 1);
  const uint16_t port = platform::localPort(probe);
  ::close(probe);
  EXPECT_FALSE(c.connect("127.0.0.1", port, {}, &error));
  // The ".invalid" top-level domain is reserved and never resolves. The failed connects leave no
  // connection, so the sendRequest after them must fail as well.
  EXPECT_FALSE(c.connect("no-such-host.invalid", 80, {}, &error));
  EXPECT_FALSE(c.sendRequest("GET", "/", "h", {}, -1, &error));
}

// A blank in the path would add a word to the request line, and a line end in a field or in the
// method would start a line of its own. Each call spoils one part and leaves the others good, so
// each check is tested by itself.
TEST(HttpConnection, RefusesLineEndsInTheRequest) {
  OneShotServer server("HTTP/1.1 200 OK\r\n\r\n");
  HttpConnection c;
  std::string error;
  ASSERT_TRUE(c.connect("127.0.0.1", server.port(), {}, &error));
  EXPECT_FALSE(c.sendRequest("GET", "/a b", "h", {}, -1, &error));
  EXPECT_FALSE(c.sendRequest("GET", "/", "h", {"X: a\r\nY: b"}, -1, &error));
  EXPECT_FALSE(c.sendRequest("G\r\nET", "/", "h", {}, -1, &error));
}

}  // namespace
