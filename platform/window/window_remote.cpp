// Windows across processes: each process that has top-level windows serves
// one local socket; a file per top-level window in "<panel root>/run/windows"
// names the window's class, title and the socket. Requests carry integers
// and kMsgCopyData payloads only, and are taken only from the same user.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/module/unload.h"
#include "platform/panel/panel_root.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/window/remote_wire.h"
#include "platform/window/window_internal.h"

namespace fs = std::filesystem;

namespace platform {
namespace window_detail {

uint64_t processStartTime(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields after the name start with the state (field 3); the start time is 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

namespace {

fs::path directory() { return panelRoot() / "run" / "windows"; }

fs::path entryPath(int pid, uint32_t window) {
  return directory() / (std::to_string(pid) + "-" + std::to_string(window) + ".entry");
}

bool makeAddress(const std::string& address, sockaddr_un* sa, socklen_t* len) {
  std::memset(sa, 0, sizeof *sa);
  sa->sun_family = AF_UNIX;
  if (address.size() < 2 || address.size() >= sizeof sa->sun_path) return false;
  if (address[0] == '@') {
    std::memcpy(sa->sun_path + 1, address.data() + 1, address.size() - 1);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  } else {
    std::memcpy(sa->sun_path, address.data(), address.size());
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + 1);
  }
  return true;
}

// --- The serving side.

struct Connection {
  int fd = -1;
  std::mutex writeMutex;
  bool closed = false;
  wire::FrameReader reader;

  // Never waits: a peer that does not read its answers loses the
  // connection instead of stalling the server.
  void reply(uint32_t sequence, uint32_t status, int64_t result) {
    auto bytes = wire::encodeReply(wire::Reply{sequence, status, result});
    std::lock_guard lock(writeMutex);
    if (closed) return;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n != static_cast<ssize_t>(bytes.size())) ::shutdown(fd, SHUT_RDWR);
  }
  void close() {
    std::lock_guard lock(writeMutex);
    if (!closed) {
      closed = true;
      ::close(fd);
    }
  }
};

// How long a plug-in's copy waits, as the plug-in is unloaded, for its serving thread to end. The thread
// never waits for a window's thread (requests are handed over, and answered as they are done), so it ends
// at once unless the machine stalls.
constexpr std::chrono::seconds kServerStopWait{5};

struct Server {
  std::mutex mutex;
  std::condition_variable ended;  // the serving thread finished
  bool started = false;
  bool failed = false;
  bool finished = false;  // the serving thread left its loop, its connections closed
  int listenFd = -1;
  int wakeFd = -1;  // an eventfd: a count there stops the serving thread
  std::thread thread;
  std::string address;
  uint64_t startTime = 0;
  int pid = 0;
  std::atomic<uint64_t> accepted{0};  // connections taken
};

void releaseServer(void* server);

Server& server() {
  static Server* s = [] {
    auto* made = new Server;
    releaseAtUnload(&releaseServer, made);
    return made;
  }();
  return *s;
}

uint32_t statusOf(SendStatus s) {
  switch (s) {
    case SendStatus::kDone:
      return wire::kOk;
    case SendStatus::kNoWindow:
      return wire::kNoSuchWindow;
    case SendStatus::kThreadEnded:
      return wire::kThreadEnded;
    case SendStatus::kRefused:
      return wire::kRefused;
    case SendStatus::kFailed:
      return wire::kBadRequest;
  }
  return wire::kBadRequest;
}

// A published top-level window of this process, or null.
WindowRec* servedLocked(uint32_t id) {
  WindowRec* w = findLocked(static_cast<WindowId>(id));
  if (!w || w->parent != kNoWindow || !w->published || w->destroying) return nullptr;
  return w;
}

// Runs `action` on the window's thread and answers with its result.
void runOnWindowThread(const std::shared_ptr<Connection>& conn, uint32_t sequence, uint32_t window,
                       std::function<LResult()> action) {
  auto call = std::make_shared<SentCall>();
  call->target = static_cast<WindowId>(window);
  call->fromOtherProcess = true;
  call->action = std::move(action);
  call->onDone = [conn, sequence](SendStatus st, LResult r) { conn->reply(sequence, statusOf(st), r); };
  sendToThread(call);
}

void handleRequest(const std::shared_ptr<Connection>& conn, wire::Request& req) {
  State& s = state();
  switch (req.kind) {
    case wire::kProbe: {
      bool ok;
      {
        std::lock_guard lock(s.mutex);
        ok = servedLocked(req.window) != nullptr;
      }
      conn->reply(req.sequence, ok ? wire::kOk : wire::kNoSuchWindow, 0);
      return;
    }
    case wire::kShow:
    case wire::kForeground: {
      {
        std::lock_guard lock(s.mutex);
        if (!servedLocked(req.window)) {
          conn->reply(req.sequence, wire::kNoSuchWindow, 0);
          return;
        }
      }
      WindowId id = static_cast<WindowId>(req.window);
      if (req.kind == wire::kShow) {
        int command = req.command;
        runOnWindowThread(conn, req.sequence, req.window,
                          [id, command] { return showWindow(id, command) ? 1 : 0; });
      } else {
        bool raiseOnly = (req.flags & 1u) != 0;
        runOnWindowThread(conn, req.sequence, req.window, [id, raiseOnly] {
          return (raiseOnly ? bringWindowToTop(id) : setForegroundWindow(id)) ? 1 : 0;
        });
      }
      return;
    }
    case wire::kSend:
    case wire::kPost: {
      bool copy = req.message == kMsgCopyData;
      if (copy != req.hasCopyData) {
        conn->reply(req.sequence, wire::kBadRequest, 0);
        return;
      }
      {
        std::lock_guard lock(s.mutex);
        WindowRec* w = servedLocked(req.window);
        if (!w) {
          conn->reply(req.sequence, wire::kNoSuchWindow, 0);
          return;
        }
        if (!remoteAcceptsLocked(*w, req.message) || (copy && req.kind == wire::kPost)) {
          conn->reply(req.sequence, wire::kRefused, 0);
          return;
        }
      }
      if (req.kind == wire::kPost) {
        // The answer goes out before the message can be handled: handling
        // it may end this process.
        std::lock_guard lock(s.mutex);
        WindowRec* w = servedLocked(req.window);
        if (!w || !w->queue->alive) {
          conn->reply(req.sequence, wire::kNoSuchWindow, 0);
          return;
        }
        if (w->queue->posted.size() + w->queue->input.size() >= kMaxQueuedMessages) {
          conn->reply(req.sequence, wire::kRefused, 0);
          return;
        }
        Message m;
        m.window = w->id;
        m.message = req.message;
        m.wParam = static_cast<WParam>(req.wParam);
        m.lParam = static_cast<LParam>(req.lParam);
        m.time = clock().tickCount();
        m.fromOtherProcess = true;
        conn->reply(req.sequence, wire::kOk, 0);
        postLocked(*w->queue, m);
        return;
      }
      auto call = std::make_shared<SentCall>();
      call->target = static_cast<WindowId>(req.window);
      call->message = req.message;
      call->wParam = static_cast<WParam>(req.wParam);
      call->lParam = static_cast<LParam>(req.lParam);
      call->fromOtherProcess = true;
      if (copy) {
        call->payload = std::move(req.payload);
        call->copyData.tag = static_cast<uintptr_t>(req.copyTag);
        call->copyData.size = static_cast<uint32_t>(call->payload.size());
        call->copyData.data = call->payload.empty() ? nullptr : call->payload.data();
        call->lParam = reinterpret_cast<LParam>(&call->copyData);
      }
      uint32_t sequence = req.sequence;
      call->onDone = [conn, sequence](SendStatus st, LResult r) { conn->reply(sequence, statusOf(st), r); };
      sendToThread(call);
      return;
    }
    default:
      conn->reply(req.sequence, wire::kBadRequest, 0);
  }
}

// Serves until a count is written to `wakeFd`; closes its connections as it ends (answers still to come
// for them are dropped).
void serve(int listenFd, int wakeFd) {
  std::vector<std::shared_ptr<Connection>> conns;
  std::vector<pollfd> fds;
  std::vector<uint8_t> buffer(64 * 1024);
  uid_t me = ::getuid();
  constexpr size_t kFirstConnection = 2;
  for (;;) {
    fds.clear();
    fds.push_back(pollfd{listenFd, POLLIN, 0});
    fds.push_back(pollfd{wakeFd, POLLIN, 0});
    for (auto& c : conns) fds.push_back(pollfd{c->fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != me) {
          ::close(fd);  // only processes of the same user are served
        } else {
          auto c = std::make_shared<Connection>();
          c->fd = fd;
          server().accepted.fetch_add(1);
          conns.push_back(std::move(c));
        }
      }
    }
    for (size_t i = kFirstConnection; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto conn = conns[i - kFirstConnection];
      bool drop = false;
      for (;;) {
        ssize_t got = ::recv(conn->fd, buffer.data(), buffer.size(), 0);
        if (got > 0) {
          conn->reader.feed(buffer.data(), static_cast<size_t>(got));
          continue;
        }
        if (got == 0)
          drop = true;
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
          drop = true;
        break;
      }
      wire::Frame frame;
      std::string error;
      for (;;) {
        auto r = conn->reader.next(&frame, &error);
        if (r == wire::FrameReader::Result::kNeedMore) break;
        if (r == wire::FrameReader::Result::kError) {
          drop = true;
          break;
        }
        wire::Request req;
        if (!wire::decodeRequest(frame, &req, &error)) {
          conn->reply(frame.sequence, wire::kBadRequest, 0);
          continue;
        }
        handleRequest(conn, req);
      }
      if (drop) conn->close();
    }
    conns.erase(std::remove_if(conns.begin(), conns.end(),
                               [](const std::shared_ptr<Connection>& c) {
                                 std::lock_guard lock(c->writeMutex);
                                 return c->closed;
                               }),
                conns.end());
  }
  for (auto& c : conns) c->close();
}

void removeSocketFile() {
  Server& sv = server();
  if (!sv.address.empty() && sv.address[0] == '/' && sv.pid == ::getpid()) ::unlink(sv.address.c_str());
}

// Starts serving this process's windows; false when that cannot be done
// (then no window is published).
bool ensureServer() {
  Server& sv = server();
  std::lock_guard lock(sv.mutex);
  if (sv.started && sv.pid == ::getpid()) return true;
  if (sv.failed) return false;
  if (sv.started) {
    // A forked child: its parent's serving thread does not run here, and its sockets are the parent's.
    if (sv.thread.joinable()) sv.thread.detach();
    ::close(sv.listenFd);
    ::close(sv.wakeFd);
    sv.listenFd = sv.wakeFd = -1;
    sv.started = false;
  }
  std::error_code ec;
  fs::create_directories(directory(), ec);
  ::chmod(directory().c_str(), 0700);
  sv.pid = ::getpid();
  sv.startTime = processStartTime(sv.pid);
  std::string path = (panelRoot() / "run" / ("wm-" + std::to_string(sv.pid) + ".sock")).string();
  sv.address = path.size() < sizeof(sockaddr_un::sun_path) - 1
                   ? path
                   : "@qz-wm-" + objectScope().substr(0, 60) + "-" + std::to_string(sv.pid);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa;
  socklen_t len;
  if (fd < 0 || !makeAddress(sv.address, &sa, &len)) {
    if (fd >= 0) ::close(fd);
    sv.failed = true;
    return false;
  }
  if (sv.address[0] == '/') ::unlink(sv.address.c_str());
  mode_t old = ::umask(077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    sv.failed = true;
    return false;
  }
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    ::close(fd);
    if (sv.address[0] == '/') ::unlink(sv.address.c_str());
    sv.failed = true;
    return false;
  }
  sv.listenFd = fd;
  sv.wakeFd = wakeFd;
  sv.started = true;
  sv.finished = false;
  static const AtExit atExit(removeSocketFile);
  // At exit the thread goes on until the process ends (it may be handing a request to a window's thread);
  // a plug-in's copy stops and joins it as the plug-in is unloaded (releaseServer).
  Server* served = &sv;
  sv.thread = std::thread([served, fd, wakeFd] {
    serve(fd, wakeFd);
    std::lock_guard done(served->mutex);
    served->finished = true;
    served->ended.notify_all();
  });
  return true;
}

// Stops this process's serving thread and closes its sockets; `sv.mutex` is held by `lock`. False when the
// thread does not end within kServerStopWait: it is left running with the server's state and sockets.
bool stopServerLocked(Server& sv, std::unique_lock<std::mutex>& lock) {
  if (sv.thread.joinable() && sv.pid == ::getpid()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t put = ::write(sv.wakeFd, &one, sizeof one);
    if (!sv.ended.wait_for(lock, kServerStopWait, [&] { return sv.finished; })) return false;
    sv.thread.join();
  }
  if (sv.thread.joinable()) sv.thread.detach();  // a forked child's copy of its parent's thread
  if (sv.pid == ::getpid()) {
    if (sv.listenFd >= 0) ::close(sv.listenFd);
    if (sv.wakeFd >= 0) ::close(sv.wakeFd);
    removeSocketFile();
  }
  sv.listenFd = sv.wakeFd = -1;
  sv.started = false;
  return true;
}

// A plug-in's copy is unloaded: stops the serving thread and frees the server. When the thread does not end
// in time, it is left running with the server's state and sockets (it would run code that goes with the
// plug-in: reported, nothing freed under it).
void releaseServer(void* server) {
  auto* sv = static_cast<Server*>(server);
  {
    std::unique_lock lock(sv->mutex);
    if (!stopServerLocked(*sv, lock)) {
      std::fprintf(stderr,
                   "windows: the server of a plug-in's windows did not stop within %lld s as the plug-in "
                   "was unloaded; it is left running\n",
                   static_cast<long long>(kServerStopWait.count()));
      sv->thread.detach();
      return;
    }
  }
  delete sv;
}

// --- The sending side.
//
// A connection to another process's server is kept once a request is
// answered and taken again by the next request to that process, from any
// thread. A connection carries one request at a time: a request made while
// another waits for its answer (another thread, or a message handled while
// this thread waits) takes another kept connection or opens one. The other
// process is checked once, as the connection is made. A kept connection
// that the other side closed meanwhile fails as the request is written;
// then, and only when nothing of the request went out, the request goes
// once more on a fresh connection. A request that went out and got no
// answer is never repeated: it may have been handled.

SendStatus statusFromWire(uint32_t s) {
  switch (s) {
    case wire::kOk:
      return SendStatus::kDone;
    case wire::kNoSuchWindow:
      return SendStatus::kNoWindow;
    case wire::kRefused:
      return SendStatus::kRefused;
    case wire::kThreadEnded:
      return SendStatus::kThreadEnded;
    default:
      return SendStatus::kFailed;
  }
}

struct Link {
  int fd = -1;
  wire::FrameReader reader;
  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (fd >= 0) ::close(fd);
  }
};

// Connections kept per destination; more only while requests overlap.
constexpr size_t kKeptPerDestination = 4;

struct LinkPool {
  std::mutex mutex;
  int pid = 0;        // the process that made the connections (a forked child starts afresh)
  bool shut = false;  // the window layer shut down: nothing more is kept
  std::unordered_map<std::string, std::vector<std::unique_ptr<Link>>> kept;
};

LinkPool& linkPool() {
  static LinkPool* p = [] {
    auto* pool = new LinkPool;
    static const AtExit atExit(remoteCloseConnections);
    // A plug-in's copy closes its connections and frees the pool as the plug-in is unloaded (no request of
    // its code is under way then).
    keepUntilUnload(pool);
    return pool;
  }();
  return *p;
}

// The destination: the socket and the process that serves it.
std::string linkKey(const RemoteRec& target) {
  return target.address + '\n' + std::to_string(target.pid) + ':' + std::to_string(target.startTime);
}

// Drops the pool's connections when this process did not make them.
void adoptPoolLocked(LinkPool& pool) {
  int self = ::getpid();
  if (pool.pid == self) return;
  pool.kept.clear();
  pool.pid = self;
}

std::unique_ptr<Link> takeLink(const std::string& key) {
  LinkPool& pool = linkPool();
  std::lock_guard lock(pool.mutex);
  adoptPoolLocked(pool);
  auto it = pool.kept.find(key);
  if (it == pool.kept.end() || it->second.empty()) return nullptr;
  std::unique_ptr<Link> link = std::move(it->second.back());
  it->second.pop_back();
  return link;
}

void keepLink(const std::string& key, std::unique_ptr<Link> link) {
  LinkPool& pool = linkPool();
  std::unique_ptr<Link> extra;  // closed without the lock
  std::lock_guard lock(pool.mutex);
  adoptPoolLocked(pool);
  if (pool.shut) {
    extra = std::move(link);
    return;
  }
  auto& list = pool.kept[key];
  if (list.size() >= kKeptPerDestination)
    extra = std::move(link);
  else
    list.push_back(std::move(link));
}

// Closes the kept connections whose other end has gone (processes that
// ended, servers that dropped them), so that they do not pile up.
void pruneLinks() {
  std::vector<std::unique_ptr<Link>> dead;
  LinkPool& pool = linkPool();
  std::lock_guard lock(pool.mutex);
  adoptPoolLocked(pool);
  for (auto it = pool.kept.begin(); it != pool.kept.end();) {
    auto& list = it->second;
    for (size_t i = 0; i < list.size();) {
      pollfd p{list[i]->fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) != 0) {
        dead.push_back(std::move(list[i]));
        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    it = list.empty() ? pool.kept.erase(it) : std::next(it);
  }
}

std::unique_ptr<Link> connectLink(const RemoteRec& target) {
  pruneLinks();
  sockaddr_un sa;
  socklen_t len;
  if (!makeAddress(target.address, &sa, &len)) {
    setError("window of process " + std::to_string(target.pid) + ": bad socket address");
    return nullptr;
  }
  auto link = std::make_unique<Link>();
  link->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (link->fd < 0) {
    setError(std::string("no socket for another process's window: ") + std::strerror(errno));
    return nullptr;
  }
  int rc;
  do {
    rc = ::connect(link->fd, reinterpret_cast<sockaddr*>(&sa), len);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    setError("window of process " + std::to_string(target.pid) +
             " cannot be reached: " + std::strerror(errno));
    return nullptr;
  }
  // The other end must be the process that listed the window, run by us.
  ucred cred{};
  socklen_t clen = sizeof cred;
  if (::getsockopt(link->fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || cred.uid != ::getuid() ||
      cred.pid != target.pid || processStartTime(target.pid) != target.startTime) {
    setError("window of process " + std::to_string(target.pid) +
             ": the socket belongs to another process or user");
    return nullptr;
  }
  return link;
}

// Writes the whole request; `written` tells how much of it went out.
bool writeRequest(int fd, const std::vector<uint8_t>& bytes, size_t* written, int* error) {
  *written = 0;
  while (*written < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + *written, bytes.size() - *written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) > 0) continue;
        *error = ETIMEDOUT;
        return false;
      }
      *error = errno;
      return false;
    }
    *written += static_cast<size_t>(n);
  }
  return true;
}

// Sends one request and waits for its reply. A GUI thread handles the
// messages sent to it meanwhile, so that the other side may send back.
SendResult call(const RemoteRec& target, wire::Request req) {
  static std::atomic<uint32_t> sequence{1};
  req.sequence = sequence++;
  const std::string key = linkKey(target);
  const std::vector<uint8_t> bytes = wire::encodeRequest(req);
  std::unique_ptr<Link> link = takeLink(key);
  bool kept = link != nullptr;
  for (;;) {
    if (!link) {
      link = connectLink(target);
      if (!link) return SendResult{SendStatus::kFailed, 0};
    }
    size_t written = 0;
    int error = 0;
    if (writeRequest(link->fd, bytes, &written, &error)) break;
    link.reset();
    if (kept && written == 0 && (error == EPIPE || error == ECONNRESET || error == ENOTCONN)) {
      // The other end had closed the kept connection: none of the request
      // arrived, so it goes on a fresh one.
      kept = false;
      continue;
    }
    setError("window of process " + std::to_string(target.pid) + ": the request could not be written: " +
             std::strerror(error));
    return SendResult{SendStatus::kFailed, 0};
  }
  auto me = currentQueueIfAny();
  int wakeFd = -1;
  if (me) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (me->wakeFd < 0) me->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    wakeFd = me->wakeFd;
  }
  uint8_t buffer[512];
  for (;;) {
    // A reply that came with an earlier read.
    wire::Frame frame;
    std::string why;
    auto r = link->reader.next(&frame, &why);
    if (r == wire::FrameReader::Result::kFrame || r == wire::FrameReader::Result::kError) {
      wire::Reply reply;
      if (r == wire::FrameReader::Result::kError || !wire::decodeReply(frame, &reply, &why) ||
          reply.sequence != req.sequence) {
        if (why.empty()) why = "reply to another request";
        setError("window of process " + std::to_string(target.pid) + ": bad answer: " + why);
        return SendResult{SendStatus::kFailed, 0};
      }
      keepLink(key, std::move(link));
      SendStatus st = statusFromWire(reply.status);
      if (st == SendStatus::kRefused)
        setError("window of process " + std::to_string(target.pid) + " does not take message " +
                 std::to_string(req.message) + " from other processes");
      return SendResult{st, static_cast<LResult>(reply.result)};
    }
    if (me) handleIncomingSends(*me);
    pollfd fds[2] = {{link->fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(std::string("waiting for another process's window: ") + std::strerror(errno));
      return SendResult{SendStatus::kFailed, 0};
    }
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) {
      uint64_t v;
      [[maybe_unused]] ssize_t got = ::read(wakeFd, &v, sizeof v);
    }
    if (!fds[0].revents) continue;
    ssize_t got = ::recv(link->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) {
      setError("window of process " + std::to_string(target.pid) +
               ": the process went away before answering");
      return SendResult{SendStatus::kFailed, 0};
    }
    link->reader.feed(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

void remoteCloseConnections() {
  std::unordered_map<std::string, std::vector<std::unique_ptr<Link>>> closing;
  LinkPool& pool = linkPool();
  {
    std::lock_guard lock(pool.mutex);
    pool.shut = true;
    closing.swap(pool.kept);
  }
}

size_t remoteKeptConnections() {
  LinkPool& pool = linkPool();
  std::lock_guard lock(pool.mutex);
  adoptPoolLocked(pool);
  size_t n = 0;
  for (auto& [key, list] : pool.kept) n += list.size();
  return n;
}

uint64_t remoteConnectionsAccepted() { return server().accepted.load(); }

bool remoteAcceptsLocked(const WindowRec& w, uint32_t message) {
  bool integerOnly = message >= kMsgUser || message == kMsgNull || message == kMsgClose ||
                     message == kMsgCommand || message == kMsgCopyData || message == kMsgSysCommand ||
                     (message >= kMsgFirstKey && message <= kMsgLastKey) ||
                     (message >= kMsgFirstMouse && message <= kMsgLastMouse && message != kMsgMouseWheel);
  if (!integerOnly) return false;
  for (const MessageRange& r : w.remoteAccept) {
    if (message >= r.first && message <= r.last) return true;
  }
  return false;
}

void remotePublish(WindowId id) {
  if (!ensureServer()) return;
  Server& sv = server();
  wire::Entry e;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    WindowRec* w = findLocked(id);
    if (!w || w->parent != kNoWindow || w->destroying) return;
    e.pid = sv.pid;
    e.startTime = sv.startTime;
    e.window = static_cast<uint32_t>(id);
    e.className = w->cls->def.name;
    e.title = w->title;
    e.address = sv.address;
    w->published = true;
  }
  fs::path file = entryPath(e.pid, e.window);
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << wire::encodeEntry(e);
    if (!out) return;
  }
  ::chmod(temp.c_str(), 0600);
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) fs::remove(temp, ec);
}

void remoteUnpublish(WindowId id) {
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    WindowRec* w = findLocked(id);
    if (!w || !w->published) return;
    w->published = false;
  }
  std::error_code ec;
  fs::remove(entryPath(::getpid(), static_cast<uint32_t>(id)), ec);
}

WindowId remoteFind(std::u16string_view className, std::u16string_view title) {
  std::error_code ec;
  fs::directory_iterator it(directory(), ec);
  if (ec) return kNoWindow;
  std::vector<std::pair<std::string, wire::Entry>> found;
  uid_t me = ::getuid();
  int self = ::getpid();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() != ".entry") continue;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me) continue;
    if (st.st_size > static_cast<off_t>(wire::kMaxEntrySize)) continue;
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    wire::Entry e;
    std::string error;
    if (!wire::decodeEntry(text, &e, &error)) continue;
    if (e.pid == self) continue;
    if (processStartTime(e.pid) != e.startTime) {
      // Left behind by a process that ended: clean it up.
      fs::remove(p, ec);
      if (!e.address.empty() && e.address[0] == '/' &&
          fs::path(e.address).parent_path() == panelRoot() / "run" && ::kill(e.pid, 0) != 0 && errno == ESRCH)
        fs::remove(e.address, ec);
      ec.clear();
      continue;
    }
    if (!className.empty() && !equalsNoCase(className, e.className)) continue;
    if (!title.empty() && !equalsNoCase(title, e.title)) continue;
    found.emplace_back(p.filename().string(), std::move(e));
  }
  if (found.empty()) return kNoWindow;
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const wire::Entry& e = found.front().second;
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& [id, r] : s.remotes) {
    if (r.pid == e.pid && r.startTime == e.startTime && r.remoteId == e.window) {
      r.address = e.address;
      return r.id;
    }
  }
  RemoteRec r;
  r.id = static_cast<WindowId>(allocateIdLocked(s));
  r.pid = e.pid;
  r.startTime = e.startTime;
  r.remoteId = e.window;
  r.address = e.address;
  s.remotes.emplace(static_cast<uint32_t>(r.id), r);
  return r.id;
}

SendResult remoteSend(const RemoteRec& target, uint32_t message, WParam wParam, LParam lParam, bool post) {
  wire::Request req;
  req.kind = post ? wire::kPost : wire::kSend;
  req.window = target.remoteId;
  req.message = message;
  req.wParam = static_cast<uint64_t>(wParam);
  req.lParam = static_cast<int64_t>(lParam);
  if (message == kMsgCopyData) {
    if (post) {
      setError("kMsgCopyData cannot be posted to another process");
      return SendResult{SendStatus::kRefused, 0};
    }
    const auto* cd = reinterpret_cast<const CopyData*>(lParam);
    if (!cd || (cd->size > 0 && !cd->data)) {
      setError("kMsgCopyData without its record");
      return SendResult{SendStatus::kFailed, 0};
    }
    if (cd->size > kMaxRemoteCopyData) {
      setError("kMsgCopyData payload of " + std::to_string(cd->size) + " bytes is larger than " +
               std::to_string(kMaxRemoteCopyData));
      return SendResult{SendStatus::kFailed, 0};
    }
    req.hasCopyData = true;
    req.copyTag = cd->tag;
    req.lParam = 0;
    const auto* p = static_cast<const uint8_t*>(cd->data);
    req.payload.assign(p, p + cd->size);
  }
  return call(target, std::move(req));
}

bool remoteShow(const RemoteRec& target, int command, bool* wasVisible) {
  wire::Request req;
  req.kind = wire::kShow;
  req.window = target.remoteId;
  req.command = command;
  SendResult r = call(target, req);
  if (wasVisible) *wasVisible = r.ok() && r.result != 0;
  return r.ok();
}

bool remoteForeground(const RemoteRec& target, bool raiseOnly) {
  wire::Request req;
  req.kind = wire::kForeground;
  req.window = target.remoteId;
  req.flags = raiseOnly ? 1u : 0u;
  SendResult r = call(target, req);
  return r.ok() && r.result != 0;
}

bool remoteProbe(const RemoteRec& target) {
  wire::Request req;
  req.kind = wire::kProbe;
  req.window = target.remoteId;
  return call(target, req).ok();
}

}  // namespace window_detail

using namespace window_detail;

bool stopServingOtherProcesses() {
  Server& sv = server();
  std::unique_lock lock(sv.mutex);
  if (!sv.started) return true;
  return stopServerLocked(sv, lock);
}

bool acceptFromOtherProcesses(WindowId window, const std::vector<MessageRange>& ranges) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  WindowRec* w = findLocked(window);
  if (!w || w->parent != kNoWindow) {
    setError("window " + std::to_string(static_cast<uint32_t>(window)) +
             " is not a top-level window of this process");
    return false;
  }
  w->remoteAccept = ranges;
  return true;
}

}  // namespace platform
