// Connections to other processes' windows: kept and taken again by later requests, from one thread or
// several, in order and each message once; a connection the other side closed is replaced only when the
// request did not go out on it; a process that ended or was started again fails cleanly.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/remote_wire.h"
#include "platform/window/tests/window_test_util.h"
#include "platform/window/window.h"
#include "platform/window/window_internal.h"
#include "platform/window/window_remote.h"

namespace remote_links_test {

using namespace platform;
using namespace wintest;
namespace fs = std::filesystem;
namespace wire = platform::window_detail::wire;

constexpr uint32_t kEcho = kMsgUser + 1;      // sent: wParam + lParam
constexpr uint32_t kRecord = kMsgUser + 2;    // sent or posted: notes wParam (stream << 32 | index)
constexpr uint32_t kCheck = kMsgUser + 3;     // sent: the notes of stream wParam if they are 0, 1, 2, ...; else -1
constexpr uint32_t kAccepted = kMsgUser + 4;  // sent: connections the server took so far
constexpr uint32_t kCallBack = kMsgUser + 5;  // sent: sends kBounce(wParam) to the test's window, its answer
constexpr uint32_t kBounce = kMsgUser + 6;    // to the test's window: sends kEcho(wParam, 1) back, + 100
constexpr uint32_t kDieMidway = kMsgUser + 7;  // sent: notes it in the file named by the role, then dies
constexpr uint32_t kStop = kMsgUser + 8;       // posted: ends the server
constexpr uint32_t kRestart = kMsgUser + 9;    // fake server: answers, then drops every connection and listens anew
constexpr uint32_t kSwallow = kMsgUser + 10;   // fake server: drops the connection without answering

// ---- A real window server that keeps what it was sent.

std::vector<uint64_t> gNotes;
std::string gDeathFile;

LResult linkServerProc(WindowId w, uint32_t m, WParam wp, LParam lp) {
  switch (m) {
    case kMsgCreate:
      acceptFromOtherProcesses(w, {{kEcho, kStop}});
      return 0;
    case kEcho:
      return static_cast<LResult>(wp) + lp;
    case kRecord:
      gNotes.push_back(static_cast<uint64_t>(wp));
      return 0;
    case kCheck: {
      int64_t n = 0;
      for (uint64_t note : gNotes) {
        if ((note >> 32) != static_cast<uint64_t>(wp)) continue;
        if ((note & 0xFFFFFFFFu) != static_cast<uint64_t>(n)) return -1;
        ++n;
      }
      return n;
    }
    case kAccepted:
      return static_cast<LResult>(window_detail::remoteConnectionsAccepted());
    case kCallBack: {
      SendResult r = trySendMessage(findWindow(u"QzLinkClient", u""), kBounce, wp, 0);
      return r.ok() ? r.result : -1;
    }
    case kDieMidway: {
      std::ofstream(gDeathFile, std::ios::app) << "got " << wp << "\n" << std::flush;
      ::_exit(3);
    }
    case kStop:
      postQuitMessage(0);
      return 0;
  }
  return defWindowProc(w, m, wp, lp);
}

// args: class name, and the file that kDieMidway notes in.
QZ_CHILD_ROLE(link_server) {
  if (args.size() > 1) gDeathFile = args[1];
  WindowClass c;
  c.name = fromUtf8(args.at(0));
  c.proc = linkServerProc;
  if (!registerClass(c)) return 10;
  CreateParams p;
  p.className = c.name;
  p.title = u"links";
  if (createWindow(p) == kNoWindow) return 11;
  return runMessageLoop();
}

WindowId waitForWindow(std::u16string_view cls) {
  WindowId w = kNoWindow;
  qztest::waitUntil([&] { return (w = findWindow(cls, u"")) != kNoWindow; }, 30s);
  return w;
}

// ---- A stand-in server that speaks the protocol itself, so that the test decides when a connection ends.
// It lists one window and notes in its log every connection it takes and every request it reads.

// args: class name, socket path, log file
QZ_CHILD_ROLE(fake_window_server) {
  const std::string address = args.at(1);
  std::FILE* log = std::fopen(args.at(2).c_str(), "a");
  if (!log) return 10;
  auto note = [&](const std::string& line) {
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  };
  auto listenAnew = [&]() {
    ::unlink(address.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, address.c_str(), address.size() + 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 8) != 0) {
      std::perror("fake window server");
      std::exit(11);
    }
    return fd;
  };
  int listenFd = listenAnew();
  wire::Entry entry;
  entry.pid = ::getpid();
  entry.startTime = window_detail::processStartTime(entry.pid);
  entry.window = 77;
  entry.className = fromUtf8(args.at(0));
  entry.title = u"fake";
  entry.address = address;
  const fs::path dir = panelRoot() / "run" / "windows";
  fs::create_directories(dir);
  {
    std::ofstream out(dir / (std::to_string(entry.pid) + "-77.entry.tmp"));
    out << wire::encodeEntry(entry);
  }
  fs::rename(dir / (std::to_string(entry.pid) + "-77.entry.tmp"), dir / (std::to_string(entry.pid) + "-77.entry"));

  struct Conn {
    int fd;
    wire::FrameReader reader;
  };
  std::vector<std::unique_ptr<Conn>> conns;
  for (;;) {
    std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
    for (auto& c : conns) fds.push_back(pollfd{c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    bool restart = false;
    std::vector<size_t> drop;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Conn& c = *conns[i - 1];
      uint8_t buf[4096];
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n <= 0) {
        drop.push_back(i - 1);
        continue;
      }
      c.reader.feed(buf, static_cast<size_t>(n));
      wire::Frame f;
      std::string error;
      while (c.reader.next(&f, &error) == wire::FrameReader::Result::kFrame) {
        wire::Request req;
        if (!wire::decodeRequest(f, &req, &error)) return 12;
        note("request " + std::to_string(req.wParam));
        if (req.message == kSwallow) {
          drop.push_back(i - 1);
          break;
        }
        auto reply = wire::encodeReply(wire::Reply{req.sequence, wire::kOk,
                                                   static_cast<int64_t>(req.wParam) + req.lParam});
        if (::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
          return 13;
        if (req.message == kStop) return 0;
        if (req.message == kRestart) restart = true;
      }
    }
    std::sort(drop.begin(), drop.end());
    drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
    for (size_t k = drop.size(); k-- > 0;) {
      ::close(conns[drop[k]]->fd);
      conns.erase(conns.begin() + static_cast<ptrdiff_t>(drop[k]));
    }
    if (restart) {
      // As a server that ended and came back on the same socket path.
      for (auto& c : conns) ::close(c->fd);
      conns.clear();
      ::close(listenFd);
      listenFd = listenAnew();
      note("restarted");
      continue;
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        conns.push_back(std::make_unique<Conn>(Conn{fd, {}}));
        note("accepted");
      }
    }
  }
}

std::vector<std::string> logLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// args: class name of a link server. Makes a window that the server's kCallBack sends kBounce to, and
// checks the answers and that the inner sends add one connection only.
QZ_CHILD_ROLE(bouncing_client) {
  const WindowId w = waitForWindow(fromUtf8(args.at(0)));
  if (w == kNoWindow) return 10;
  Handler bounce = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kBounce) {
      SendResult r = trySendMessage(w, kEcho, wp, 1);
      return r.ok() ? r.result + 100 : -1;
    }
    return defWindowProc(id, m, wp, lp);
  };
  WindowClass cc;
  cc.name = u"QzLinkClient";
  cc.proc = handlerProc;
  if (!registerClass(cc)) return 11;
  CreateParams cp;
  cp.className = u"QzLinkClient";
  cp.createParam = reinterpret_cast<LParam>(&bounce);
  const WindowId mine = createWindow(cp);
  if (mine == kNoWindow) return 12;
  acceptFromOtherProcesses(mine, {{kBounce, kBounce}});
  const LResult first = sendMessage(w, kAccepted);
  for (int i = 0; i < 20; ++i) {
    if (sendMessage(w, kCallBack, static_cast<WParam>(i)) != i + 101) {
      std::fprintf(stderr, "call back %d: %s\n", i, lastWindowError().c_str());
      return 13;
    }
  }
  if (sendMessage(w, kAccepted) != first + 1) return 14;
  destroyWindow(mine);
  return 0;
}

// ---- Tests

TEST(WindowRemoteLinks, OneConnectionCarriesManyRequestsInOrderAndNestedSendsGetTheirOwn) {
  qztest::TempPanel panel;
  auto child = qztest::spawnRole("link_server", {"QzLinkServer"});
  const WindowId w = waitForWindow(u"QzLinkServer");
  ASSERT_NE(w, kNoWindow);
  const LResult first = sendMessage(w, kAccepted);
  ASSERT_GE(first, 1);

  // Sent and posted, mixed: each kind keeps its order, nothing is lost or doubled, and no new
  // connection is made.
  constexpr uint64_t kSent = 1, kPosted = 2;
  for (uint32_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(trySendMessage(w, kRecord, (kSent << 32) | i).ok()) << i << ": " << lastWindowError();
    ASSERT_TRUE(postMessage(w, kRecord, (kPosted << 32) | i)) << i << ": " << lastWindowError();
    if (i % 50 == 0) {
      EXPECT_EQ(sendMessage(w, kEcho, i, 7), static_cast<LResult>(i) + 7);
    }
  }
  EXPECT_EQ(sendMessage(w, kCheck, kSent), 300);
  EXPECT_TRUE(qztest::waitUntil([&] { return sendMessage(w, kCheck, kPosted) == 300; }, 10s))
      << sendMessage(w, kCheck, kPosted);
  EXPECT_TRUE(isWindow(w));
  EXPECT_EQ(sendMessage(w, kAccepted), first);

  // The server sends back while the sender waits for its answer, and the sender sends to the server again
  // from inside that: the inner request takes a connection of its own. (In a process of its own, whose
  // windows are served from this test's panel.)
  auto bouncer = qztest::spawnRole("bouncing_client", {"QzLinkServer"});
  EXPECT_EQ(bouncer.wait(30s), 0);

  EXPECT_TRUE(postMessage(w, kStop));
  EXPECT_EQ(child.wait(30s), 0);
}

TEST(WindowRemoteLinks, ThreadsSendingAtOnceEachKeepTheirOrder) {
  qztest::TempPanel panel;
  auto child = qztest::spawnRole("link_server", {"QzLinkThreads"});
  const WindowId w = waitForWindow(u"QzLinkThreads");
  ASSERT_NE(w, kNoWindow);
  const LResult first = sendMessage(w, kAccepted);
  constexpr int kThreads = 3;
  constexpr uint32_t kEach = 400;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const uint64_t sent = static_cast<uint64_t>(10 + 2 * t), posted = sent + 1;
      for (uint32_t i = 0; i < kEach; ++i) {
        if (sendMessage(w, kEcho, i, t) != static_cast<LResult>(i) + t) ++failures;
        if (!trySendMessage(w, kRecord, (sent << 32) | i).ok()) ++failures;
        if (!postMessage(w, kRecord, (posted << 32) | i)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << lastWindowError();
  for (int t = 0; t < kThreads; ++t) {
    const uint64_t sent = static_cast<uint64_t>(10 + 2 * t);
    EXPECT_EQ(sendMessage(w, kCheck, sent), kEach) << "thread " << t;
    EXPECT_TRUE(qztest::waitUntil([&] { return sendMessage(w, kCheck, sent + 1) == kEach; }, 10s))
        << "thread " << t << ": " << sendMessage(w, kCheck, sent + 1);
  }
  // No more connections than requests under way at once (the one kept before is taken again).
  const LResult accepted = sendMessage(w, kAccepted) - first;
  EXPECT_GE(accepted, 0);
  EXPECT_LE(accepted, kThreads - 1);
  EXPECT_TRUE(postMessage(w, kStop));
  EXPECT_EQ(child.wait(30s), 0);
}

TEST(WindowRemoteLinks, AServerThatEndsOrComesBackFailsCleanlyAndNeverGetsARequestTwice) {
  qztest::TempPanel panel;
  const fs::path deaths = panel.root() / "deaths.txt";

  // Killed between requests: the kept connection is dead, the window is gone.
  auto one = qztest::spawnRole("link_server", {"QzLinkAgain", deaths.string()});
  const WindowId w1 = waitForWindow(u"QzLinkAgain");
  ASSERT_NE(w1, kNoWindow);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sendMessage(w1, kEcho, i, 1), i + 1);
  one.kill(SIGKILL);
  one.wait(30s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(trySendMessage(w1, kEcho, 1, 1).status, SendStatus::kFailed);
  EXPECT_FALSE(postMessage(w1, kRecord, 1));
  EXPECT_FALSE(isWindow(w1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  // Started again: found anew, and what is sent arrives once.
  auto two = qztest::spawnRole("link_server", {"QzLinkAgain", deaths.string()});
  const WindowId w2 = waitForWindow(u"QzLinkAgain");
  ASSERT_NE(w2, kNoWindow);
  EXPECT_NE(w2, w1);
  EXPECT_TRUE(trySendMessage(w2, kRecord, (uint64_t{5} << 32) | 0).ok()) << lastWindowError();
  EXPECT_EQ(sendMessage(w2, kCheck, 5), 1);

  // Dies while handling a request: the request reached it once, and the sender hears of the failure.
  EXPECT_EQ(trySendMessage(w2, kDieMidway, 42).status, SendStatus::kFailed);
  EXPECT_EQ(two.wait(30s), 3);
  EXPECT_EQ(logLines(deaths), std::vector<std::string>{"got 42"});
}

TEST(WindowRemoteLinks, AClosedKeptConnectionIsReplacedOnlyWhenTheRequestDidNotGoOut) {
  qztest::TempPanel panel;
  const fs::path log = panel.root() / "fake.log";
  const std::string address = (panel.root() / "run" / "fake.sock").string();
  fs::create_directories(panel.root() / "run");
  auto fake = qztest::spawnRole("fake_window_server", {"QzFakeServer", address, log.string()});
  const WindowId w = waitForWindow(u"QzFakeServer");
  ASSERT_NE(w, kNoWindow);

  EXPECT_EQ(sendMessage(w, kEcho, 1, 1), 2);
  EXPECT_EQ(sendMessage(w, kEcho, 2, 1), 3);
  // The server drops every connection and listens on the same path again.
  EXPECT_EQ(sendMessage(w, kRestart, 3, 1), 4);
  ASSERT_TRUE(qztest::waitUntil([&] { return countOf(logLines(log), "restarted") == 1; }, 10s));
  // The kept connection is closed: the request goes on a fresh one, once.
  EXPECT_EQ(sendMessage(w, kEcho, 4, 1), 5) << lastWindowError();
  EXPECT_TRUE(postMessage(w, kEcho, 5, 1)) << lastWindowError();
  // Taken and not answered: a failure, and not sent again.
  EXPECT_EQ(trySendMessage(w, kSwallow, 6).status, SendStatus::kFailed);
  EXPECT_EQ(sendMessage(w, kEcho, 7, 1), 8) << lastWindowError();
  EXPECT_TRUE(postMessage(w, kStop, 8));
  EXPECT_EQ(fake.wait(30s), 0);

  const std::vector<std::string> expected{"accepted",  "request 1", "request 2", "request 3", "restarted",
                                          "accepted",  "request 4", "request 5", "request 6", "accepted",
                                          "request 7", "request 8"};
  EXPECT_EQ(logLines(log), expected);
}

// args: class name of a link server. Sends through a kept connection, shuts the window layer's
// connections, and checks that later requests are served without keeping any.
QZ_CHILD_ROLE(closing_sender) {
  const WindowId w = waitForWindow(fromUtf8(args.at(0)));
  if (w == kNoWindow) return 10;
  const LResult first = sendMessage(w, kAccepted);
  for (int i = 0; i < 10; ++i) {
    if (sendMessage(w, kEcho, i, 1) != i + 1) return 11;
  }
  if (sendMessage(w, kAccepted) != first) return 12;
  if (window_detail::remoteKeptConnections() != 1) return 13;
  window_detail::remoteCloseConnections();
  if (window_detail::remoteKeptConnections() != 0) return 14;
  if (sendMessage(w, kEcho, 1, 1) != 2) return 15;
  if (window_detail::remoteKeptConnections() != 0) return 16;
  if (sendMessage(w, kAccepted) != first + 2) return 17;
  return 0;
}

TEST(WindowRemoteLinks, ShuttingDownClosesTheKeptConnections) {
  qztest::TempPanel panel;
  auto server = qztest::spawnRole("link_server", {"QzLinkClosing"});
  ASSERT_NE(waitForWindow(u"QzLinkClosing"), kNoWindow);
  auto sender = qztest::spawnRole("closing_sender", {"QzLinkClosing"});
  EXPECT_EQ(sender.wait(30s), 0);
  EXPECT_TRUE(postMessage(findWindow(u"QzLinkClosing", u""), kStop));
  EXPECT_EQ(server.wait(30s), 0);
}

}  // namespace remote_links_test
