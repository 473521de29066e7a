// Windows across processes: a child process serves a window; this process
// finds it by class and title, sends, posts and copies data to it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/panel/panel_root.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"
#include "platform/window/remote_wire.h"
#include "platform/window/tests/window_test_util.h"
#include "platform/window/window.h"
#include "platform/window/window_remote.h"

using namespace platform;
using namespace wintest;
namespace fs = std::filesystem;
namespace wire = platform::window_detail::wire;

namespace {

constexpr uint32_t kAdd = kMsgUser + 1;       // sent: wParam + lParam, + 1000 when from another process
constexpr uint32_t kRemember = kMsgUser + 2;  // posted: adds wParam to a sum
constexpr uint32_t kRecall = kMsgUser + 3;    // sent: the sum
constexpr uint32_t kCallBack =
    kMsgUser + 4;  // sent: sends kAdd(wParam, 1) to the caller's window, answers its result
constexpr uint32_t kStop = kMsgUser + 5;  // posted: ends the server with exit code wParam
constexpr uint32_t kNotAccepted = kMsgUser + 50;

// Checksum of a kMsgCopyData record as both sides compute it.
LResult copySum(uint64_t tag, const uint8_t* data, size_t size) {
  uint64_t sum = tag * 1000003u + size;
  for (size_t i = 0; i < size; ++i) sum = sum * 31 + data[i];
  return static_cast<LResult>(sum & 0x7FFFFFFFFFFFull);
}

int64_t gSum = 0;

LResult serverProc(WindowId w, uint32_t m, WParam wp, LParam lp) {
  switch (m) {
    case kMsgCreate:
      // Before the window is listed, so that nothing is refused early.
      acceptFromOtherProcesses(w, {{kAdd, kStop}, {kMsgCopyData, kMsgCopyData}, {kMsgSetText, kMsgSetText}});
      return 0;
    case kAdd:
      return static_cast<LResult>(wp) + lp + (messageFromOtherProcess() ? 1000 : 0);
    case kRemember:
      gSum += static_cast<int64_t>(wp);
      return 0;
    case kRecall:
      return static_cast<LResult>(gSum);
    case kCallBack: {
      WindowId caller = findWindow(u"QzRemoteClient", u"");
      SendResult r = trySendMessage(caller, kAdd, wp, 1);
      return r.ok() ? r.result : -1;
    }
    case kStop:
      postQuitMessage(static_cast<int>(wp));
      return 0;
    case kMsgCopyData: {
      const auto* cd = reinterpret_cast<const CopyData*>(lp);
      return copySum(cd->tag, static_cast<const uint8_t*>(cd->data), cd->size);
    }
    case kMsgSetText:
      if (messageFromOtherProcess()) std::abort();  // must never arrive from outside
      break;
  }
  return defWindowProc(w, m, wp, lp);
}

// args: class name, title
QZ_CHILD_ROLE(window_server) {
  WindowClass c;
  c.name = fromUtf8(args.at(0));
  c.proc = serverProc;
  if (!registerClass(c)) return 10;
  CreateParams p;
  p.className = c.name;
  std::u16string title = fromUtf8(args.at(1));
  p.title = title;
  WindowId w = createWindow(p);
  if (w == kNoWindow) return 11;
  return runMessageLoop();
}

size_t threadsOfThisProcess() {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

constexpr uint32_t kStopServing = kMsgUser + 6;  // posted: stops serving, then as the role below says

// args: class name, folder. Serves a window titled "First"; at kStopServing it stops serving and writes
// "<threads before> <threads after> <socket file left>" to <folder>/stopped, waits for <folder>/go and then
// publishes a second window, "Second".
QZ_CHILD_ROLE(window_server_stopping) {
  static fs::path folder;
  static std::u16string className;
  folder = args.at(1);
  className = fromUtf8(args.at(0));
  WindowClass c;
  c.name = className;
  c.proc = [](WindowId w, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kMsgCreate) {
      acceptFromOtherProcesses(w, {{kAdd, kStopServing}});
      return 0;
    }
    if (m != kStopServing) return serverProc(w, m, wp, lp);
    const size_t before = threadsOfThisProcess();
    const bool stopped = stopServingOtherProcesses();
    const size_t after = threadsOfThisProcess();
    const bool socketLeft = fs::exists(panelRoot() / "run" / ("wm-" + std::to_string(::getpid()) + ".sock"));
    std::ofstream(folder / "stopped.tmp") << (stopped ? before : 0) << " " << after << " " << socketLeft << "\n";
    fs::rename(folder / "stopped.tmp", folder / "stopped");
    if (!qztest::waitUntil([] { return fs::exists(folder / "go"); }, 60s)) postQuitMessage(12);
    CreateParams p;
    p.className = className;
    p.title = u"Second";
    if (createWindow(p) == kNoWindow) postQuitMessage(13);
    return 0;
  };
  if (!registerClass(c)) return 10;
  CreateParams p;
  p.className = c.name;
  p.title = u"First";
  if (createWindow(p) == kNoWindow) return 11;
  return runMessageLoop();
}

// args: socket address, window id. Runs as another user and tries to send.
QZ_CHILD_ROLE(foreign_sender) {
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 20;
  std::string address = args.at(0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path + 1, address.data() + 1, address.size() - 1);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) return 3;
  wire::Request req;
  req.kind = wire::kSend;
  req.window = static_cast<uint32_t>(std::stoul(args.at(1)));
  req.message = kAdd;
  auto bytes = wire::encodeRequest(req);
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return 4;
  uint8_t buf[64];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return 4;
  // Served, which must not happen: say what came back.
  wire::FrameReader reader;
  reader.feed(buf, static_cast<size_t>(n));
  wire::Frame f;
  wire::Reply reply;
  std::string error;
  if (reader.next(&f, &error) == wire::FrameReader::Result::kFrame && wire::decodeReply(f, &reply, &error))
    std::fprintf(stderr, "foreign sender got status %u result %lld\n", reply.status,
                 static_cast<long long>(reply.result));
  else
    std::fprintf(stderr, "foreign sender got %zd bytes: %s\n", n, error.c_str());
  return 1;
}

fs::path entriesDir() { return panelRoot() / "run" / "windows"; }

size_t entryCount() {
  std::error_code ec;
  size_t n = 0;
  for (auto& e : fs::directory_iterator(entriesDir(), ec)) n += e.path().extension() == ".entry";
  return n;
}

WindowId waitForWindow(std::u16string_view cls, std::u16string_view title) {
  WindowId w = kNoWindow;
  qztest::waitUntil([&] { return (w = findWindow(cls, title)) != kNoWindow; }, 30s);
  return w;
}

TEST(WindowRemote, FindSendPostAndCopyDataAcrossProcesses) {
  qztest::TempPanel panel;
  auto child = qztest::spawnRole("window_server", {"QzRemoteServer", "Remote One"});
  WindowId w = waitForWindow(u"QzRemoteServer", u"Remote One");
  ASSERT_NE(w, kNoWindow);
  EXPECT_TRUE(isRemoteWindow(w));
  EXPECT_TRUE(isWindow(w));
  EXPECT_EQ(findWindow(u"qzremoteserver", u""), w);  // class alone, case aside
  EXPECT_EQ(findWindow(u"", u"REMOTE ONE"), w);      // title alone
  EXPECT_EQ(findWindow(u"QzRemoteServer", u"Remote Two"), kNoWindow);

  // Sent messages come back with the procedure's result.
  SendResult r = trySendMessage(w, kAdd, 40, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result, 1042);
  EXPECT_EQ(sendMessage(w, kAdd, 1, -50), 951);

  // Posted ones arrive in order.
  EXPECT_TRUE(postMessage(w, kRemember, 5));
  EXPECT_TRUE(postMessage(w, kRemember, 6));
  EXPECT_TRUE(qztest::waitUntil([&] { return sendMessage(w, kRecall) == 11; }, 10s));

  // Copied data, small and large.
  for (size_t size : {size_t{11}, size_t{0}, size_t{1} << 20}) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{7});
    CopyData cd{1124, static_cast<uint32_t>(size), bytes.data()};
    SendResult c = trySendMessage(w, kMsgCopyData, 0, reinterpret_cast<LParam>(&cd));
    ASSERT_TRUE(c.ok()) << size;
    EXPECT_EQ(c.result, copySum(1124, bytes.data(), size)) << size;
  }

  // Refused: numbers the window did not declare, messages that carry
  // addresses whatever it declared, and posted copy data.
  EXPECT_EQ(trySendMessage(w, kNotAccepted).status, SendStatus::kRefused);
  EXPECT_FALSE(postMessage(w, kNotAccepted));
  std::u16string text = u"x";
  EXPECT_EQ(trySendMessage(w, kMsgSetText, 0, reinterpret_cast<LParam>(text.c_str())).status,
            SendStatus::kRefused);
  CopyData cd{1, 1, "a"};
  EXPECT_FALSE(postMessage(w, kMsgCopyData, 0, reinterpret_cast<LParam>(&cd)));

  // The server sends back to us while we wait for its answer.
  std::atomic<bool> fromOther{false};
  Handler clientHandler = [&](WindowId id, uint32_t m, WParam wp, LParam lp) -> LResult {
    if (m == kAdd) {
      fromOther = messageFromOtherProcess();
      return static_cast<LResult>(wp) + lp + 500;
    }
    return defWindowProc(id, m, wp, lp);
  };
  WindowClass cc;
  cc.name = u"QzRemoteClient";
  cc.proc = handlerProc;
  ASSERT_TRUE(registerClass(cc));
  CreateParams cp;
  cp.className = u"QzRemoteClient";
  cp.createParam = reinterpret_cast<LParam>(&clientHandler);
  WindowId mine = createWindow(cp);
  ASSERT_NE(mine, kNoWindow);
  acceptFromOtherProcesses(mine, {{kAdd, kAdd}});
  EXPECT_EQ(sendMessage(w, kCallBack, 20), 521);
  EXPECT_TRUE(fromOther.load());

  // Shown and brought forward on request.
  EXPECT_FALSE(showWindow(w, kShowNormal));
  EXPECT_TRUE(showWindow(w, kShowNormal));
  EXPECT_TRUE(setForegroundWindow(w));

  // Ended by a posted message; afterwards its id is refused at once.
  EXPECT_TRUE(postMessage(w, kStop, 7));
  EXPECT_EQ(child.wait(30s), 7);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(trySendMessage(w, kAdd).ok());
  EXPECT_FALSE(isWindow(w));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(findWindow(u"QzRemoteServer", u""), kNoWindow);
  destroyWindow(mine);
  EXPECT_EQ(entryCount(), 0u);
}

TEST(WindowRemote, EntriesOfADeadProcessAreIgnoredAndCleanedUp) {
  qztest::TempPanel panel;
  auto child = qztest::spawnRole("window_server", {"QzRemoteDead", "Dead"});
  WindowId w = waitForWindow(u"QzRemoteDead", u"");
  ASSERT_NE(w, kNoWindow);
  EXPECT_EQ(entryCount(), 1u);
  child.kill(SIGKILL);
  child.wait(30s);
  EXPECT_EQ(entryCount(), 1u);  // left behind
  EXPECT_EQ(findWindow(u"QzRemoteDead", u""), kNoWindow);
  EXPECT_EQ(entryCount(), 0u);  // cleaned up by the search
  std::error_code ec;
  size_t sockets = 0;
  for (auto& e : fs::directory_iterator(panelRoot() / "run", ec)) sockets += e.path().extension() == ".sock";
  EXPECT_EQ(sockets, 0u);
  auto start = std::chrono::steady_clock::now();
  SendResult r = trySendMessage(w, kAdd);
  EXPECT_EQ(r.status, SendStatus::kFailed);
  EXPECT_FALSE(postMessage(w, kRemember, 1));
  EXPECT_FALSE(isWindow(w));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(WindowRemote, ProcessesOfAnotherUserAreNotServed) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  qztest::TempPanel panel;
  // A panel root too long for a socket path: the socket goes to the
  // abstract namespace, where no file mode keeps others out and only the
  // peer's credentials do.
  fs::path longRoot = panel.root() / std::string(110, 'r');
  setPanelRoot(longRoot);
  auto child = qztest::spawnRole("window_server", {"QzRemoteGuarded", "Guarded"});
  WindowId w = waitForWindow(u"QzRemoteGuarded", u"");
  ASSERT_NE(w, kNoWindow);
  wire::Entry entry;
  for (auto& e : fs::directory_iterator(entriesDir())) {
    std::ifstream in(e.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    ASSERT_TRUE(wire::decodeEntry(text, &entry, &error)) << error;
  }
  ASSERT_EQ(entry.address.substr(0, 1), "@");
  EXPECT_EQ(sendMessage(w, kAdd, 1, 1), 1002) << lastWindowError();  // the same user is served
  auto foreign = qztest::spawnRole("foreign_sender", {entry.address, std::to_string(entry.window)});
  EXPECT_EQ(foreign.wait(30s), 4);  // connection dropped without an answer
  EXPECT_TRUE(postMessage(w, kStop, 0)) << lastWindowError();
  EXPECT_EQ(child.wait(30s), 0);
  setPanelRoot(panel.root());
}

}  // namespace

// A program about to end stops serving its windows: the serving thread is gone and its socket with it,
// requests fail at once; a window published afterwards is served again.
TEST(WindowRemote, StoppedServingLeavesNoThreadAndALaterWindowIsServedAgain) {
  qztest::TempPanel panel;
  const fs::path folder = panelRoot() / "stopping";
  fs::create_directories(folder);
  auto child = qztest::spawnRole("window_server_stopping", {"QzRemoteStopping", folder.string()});
  const WindowId first = waitForWindow(u"QzRemoteStopping", u"First");
  ASSERT_NE(first, kNoWindow);
  EXPECT_EQ(sendMessage(first, kAdd, 40, 2), 1042);
  ASSERT_TRUE(postMessage(first, kStopServing));
  ASSERT_TRUE(qztest::waitUntil([&] { return fs::exists(folder / "stopped"); }, 30s));
  size_t before = 0, after = 0;
  bool socketLeft = true;
  std::ifstream(folder / "stopped") >> before >> after >> socketLeft;
  EXPECT_GT(before, 0u) << "the serving thread did not stop";
  EXPECT_EQ(after + 1, before) << "threads of the server's process before and after the stop";
  EXPECT_FALSE(socketLeft);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(trySendMessage(first, kAdd, 1, 1).status, SendStatus::kFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  std::ofstream(folder / "go") << "\n";
  const WindowId second = waitForWindow(u"QzRemoteStopping", u"Second");
  ASSERT_NE(second, kNoWindow);
  EXPECT_EQ(sendMessage(second, kAdd, 1, 2), 1003);
  EXPECT_TRUE(postMessage(second, kStop, 0));
  EXPECT_EQ(child.wait(30s), 0);
}
