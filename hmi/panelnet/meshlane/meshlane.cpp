// The stand-in panel-network library "Meshlane.dll": the 11 entry points of meshlane_api.h over a transport
// of its own between the panels of the node list.
//
// Each panel listens on TCP port kMeshlanePort of every address. The library reads the HMI's registration
// (which of its points and alarm groups are its own, "1,.,name,position" and "256,.,name,position", and
// which belong to which other panel, "1,node,name,position" and "256,node,group,position") and from then on
// carries the HMI's records to the panel that needs them, and the records other panels send into this
// panel's mailbox, translating every point and group position by name:
//
//   W name sub value     a point write or a watched point's new value ("16" records)
//   S name sub           subscribe a point ("4" on the owner); U: end the subscription ("8")
//   G group              watch a group ("8192" on the owner); H: end ("32768")
//   B group part payload a block record ("4096") of that group
//
// A message is a 32-bit little-endian length in bytes and that many bytes of UTF-16LE: the kind letter, then
// the fields, each after a U+001F. The sender of a message is the node whose address the connection comes
// from: a connection from an address outside the node list is closed unread, and nothing it sends is taken.
//
// The GUI thread never waits long: exchanges are local (sending is queued to a thread per peer), and the
// registration waits at most kRegistrationWaitMs for the other panels' current values. Connections are
// made with a time-out of kConnectTimeoutMs and tried again at most once a second.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hmi/panelnet/meshlane_api.h"
#include "platform/module/exports.h"
#include "platform/net/net.h"
#include "platform/net/socket.h"
#include "platform/net/stream_socket.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kMeshlanePort = 23720;
constexpr int kConnectTimeoutMs = 200;
constexpr int kRegistrationWaitMs = 1500;
constexpr size_t kMailboxChars = 32768;
constexpr uint32_t kMaxMessageBytes = 1u << 20;
constexpr char16_t kSep = 0x1F;

std::u16string Lower(std::u16string_view text) { return platform::toLower(text); }

void Log(const std::string& text) { std::fprintf(stderr, "Meshlane: %s\n", text.c_str()); }

std::vector<std::u16string_view> Split(std::u16string_view text, char16_t by, size_t max) {
  std::vector<std::u16string_view> out;
  size_t at = 0;
  while (out.size() + 1 < max) {
    const size_t next = text.find(by, at);
    if (next == std::u16string_view::npos) break;
    out.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  out.push_back(text.substr(at));
  return out;
}

int64_t Number(std::u16string_view text) { return platform::parseInt64(text).value; }

std::u16string Num(int64_t n) { return platform::toText(n); }

// Sends or receives all `size` bytes; false when the connection ended first.
template <class Step>
bool Whole(uint8_t* p, size_t size, Step step) {
  while (size > 0) {
    int error = 0;
    const int64_t n = step(p, size, &error);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int fd, const void* data, size_t size) {
  return Whole(static_cast<uint8_t*>(const_cast<void*>(data)), size,
               [fd](uint8_t* p, size_t n, int* e) { return platform::sendStream(fd, p, n, e); });
}

bool ReceiveAll(int fd, void* data, size_t size) {
  return Whole(static_cast<uint8_t*>(data), size,
               [fd](uint8_t* p, size_t n, int* e) { return platform::receiveStream(fd, p, n, e); });
}

struct Peer {
  std::u16string name;  // as the node list spells it
  uint32_t address = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::u16string> outbox;
  int fd = -1;
  Clock::time_point lastTry{};
  std::thread sender;
};

struct Library {
  std::mutex lock;
  char16_t mailbox[kMailboxChars] = {};
  std::vector<std::unique_ptr<Peer>> peers;
  // Registration: this panel's points and groups by name, the other panels' by node and name.
  std::map<std::u16string, int64_t> localPoints, localGroups;
  std::map<std::pair<std::u16string, std::u16string>, int64_t> remotePoints, remoteGroups;
  std::map<int64_t, std::u16string> localPointNames, localGroupNames;
  std::map<int64_t, std::pair<size_t, std::u16string>> remotePointOwners, remoteGroupOwners;  // peer, name
  // Who watches this panel's points (position, sub-field) and groups (position).
  std::map<std::pair<int64_t, int64_t>, std::set<size_t>> pointWatchers;
  std::map<int64_t, std::set<size_t>> groupWatchers;
  // What arrived for the HMI.
  std::deque<std::u16string> inbox;
  // Registration: current values that came while it waits (position -> "type,value,quality").
  std::map<int64_t, std::u16string> registrationValues;
  bool pendingRegistration = false;
  std::atomic<bool> running{false};
  int listener = -1;
  std::thread acceptor;
  std::vector<std::thread> readers;
  std::vector<int> readerSockets;
};

Library* g_library = nullptr;

// ---- Sending ------------------------------------------------------------------------------------------

void Queue(Library& lib, size_t peer, std::u16string message) {
  Peer& p = *lib.peers[peer];
  {
    std::lock_guard<std::mutex> guard(p.lock);
    p.outbox.push_back(std::move(message));
  }
  p.wake.notify_one();
}

void SenderLoop(Library* lib, Peer* peer) {
  std::unique_lock<std::mutex> guard(peer->lock);
  while (lib->running) {
    peer->wake.wait_for(guard, std::chrono::milliseconds(200));
    if (!lib->running) break;
    if (peer->outbox.empty()) continue;
    if (peer->fd < 0) {
      if (Clock::now() - peer->lastTry < std::chrono::seconds(1) && peer->lastTry != Clock::time_point{}) continue;
      peer->lastTry = Clock::now();
      guard.unlock();
      std::string error;
      const int fd = platform::connectTcp(peer->address, kMeshlanePort, std::chrono::milliseconds(kConnectTimeoutMs),
                                          &error);
      guard.lock();
      if (fd < 0) continue;
      peer->fd = fd;
    }
    while (!peer->outbox.empty() && peer->fd >= 0) {
      const std::u16string message = std::move(peer->outbox.front());
      peer->outbox.pop_front();
      std::string bytes(4 + message.size() * 2, '\0');
      const uint32_t length = static_cast<uint32_t>(message.size() * 2);
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
      for (size_t i = 0; i < message.size(); ++i) {
        bytes[4 + 2 * i] = static_cast<char>(message[i] & 0xFF);
        bytes[5 + 2 * i] = static_cast<char>(message[i] >> 8);
      }
      const int fd = peer->fd;
      guard.unlock();
      const bool sent = SendAll(fd, bytes.data(), bytes.size());
      guard.lock();
      if (!sent) {
        platform::closeSocket(peer->fd);
        peer->fd = -1;
      }
    }
  }
  if (peer->fd >= 0) platform::closeSocket(peer->fd);
  peer->fd = -1;
}

std::u16string Message(char16_t kind, std::initializer_list<std::u16string_view> fields) {
  std::u16string m(1, kind);
  for (std::u16string_view f : fields) {
    m += kSep;
    m += f;
  }
  return m;
}

// ---- Records of the HMI -------------------------------------------------------------------------------

// A block record's payload (the characters between the length field and the closing NUL).
std::u16string_view BlockPayload(const char16_t* record, size_t available, size_t* total) {
  size_t before = 0;
  while (before < available && record[before] != 0 && record[before] != 0x0B) ++before;
  if (before + 12 > available || record[before] != 0x0B) return {};
  size_t length = 0;
  for (size_t i = 1; i <= 10 && record[before + i] != 0; ++i) length = length * 10 + (record[before + i] - u'0');
  if (length > available - before - 12) return {};
  *total = before + length + 12;
  return std::u16string_view(record + before + 11, length);
}

std::u16string BlockRecord(int64_t group, std::u16string_view part, std::u16string_view payload) {
  std::u16string length = Num(static_cast<int64_t>(payload.size()));
  length.resize(10, char16_t(0));
  return u"4096," + Num(group) + u"," + std::u16string(part) + u"," + char16_t(0x0B) + length +
         std::u16string(payload) + char16_t(0);
}

void RegisterRecords(Library& lib) {
  const char16_t* m = lib.mailbox;
  size_t at = 4;
  while (at < kMailboxChars && m[at] != 0) {
    const std::u16string_view record(m + at);
    at += record.size() + 1;
    const auto f = Split(record, u',', 6);
    if (f.size() < 4) continue;
    const int64_t code = Number(f[0]);
    const std::u16string node(f[1]);
    const std::u16string name(f[2]);
    const int64_t position = Number(f[3]);
    size_t peer = lib.peers.size();
    for (size_t i = 0; i < lib.peers.size(); ++i)
      if (Lower(lib.peers[i]->name) == Lower(node)) peer = i;
    if (code == 1) {
      if (node == u"." || peer == lib.peers.size()) {
        lib.localPoints[Lower(name)] = position;
        lib.localPointNames[position] = name;
      } else {
        lib.remotePoints[{Lower(node), Lower(name)}] = position;
        lib.remotePointOwners[position] = {peer, name};
      }
    } else if (code == 256) {
      if (node == u"." || peer == lib.peers.size()) {
        lib.localGroups[Lower(name)] = position;
        lib.localGroupNames[position] = name;
      } else {
        lib.remoteGroups[{Lower(node), Lower(name)}] = position;
        lib.remoteGroupOwners[position] = {peer, name};
      }
    }
  }
  // The other panels are asked for their points now; the registration's read waits for the values.
  for (const auto& [position, owner] : lib.remotePointOwners) Queue(lib, owner.first, Message(u'S', {owner.second, u"0"}));
  lib.pendingRegistration = true;
}

// One record of a 518 exchange.
void TakeRequest(Library& lib) {
  const char16_t* record = lib.mailbox + 4;
  const size_t available = kMailboxChars - 4;
  const std::u16string_view text(record, std::char_traits<char16_t>::length(record));
  const auto f = Split(text, u',', 4);
  const int64_t code = Number(f[0]);
  const int64_t position = f.size() > 1 ? Number(f[1]) : -1;
  if (code == 16 && f.size() == 4) {
    const std::u16string sub(f[2]);
    if (auto owner = lib.remotePointOwners.find(position); owner != lib.remotePointOwners.end()) {
      Queue(lib, owner->second.first, Message(u'W', {owner->second.second, sub, f[3]}));
    } else if (auto name = lib.localPointNames.find(position); name != lib.localPointNames.end()) {
      for (size_t peer : lib.pointWatchers[{position, Number(sub)}]) Queue(lib, peer, Message(u'W', {name->second, sub, f[3]}));
    }
  } else if (code == 8192 || code == 32768) {
    if (auto owner = lib.remoteGroupOwners.find(position); owner != lib.remoteGroupOwners.end())
      Queue(lib, owner->second.first, Message(code == 8192 ? u'G' : u'H', {owner->second.second}));
  } else if (code == 4096 && f.size() >= 3) {
    size_t total = 0;
    const std::u16string_view payload = BlockPayload(record, available, &total);
    const std::u16string part(f[2].substr(0, f[2].find(u',')));
    if (auto owner = lib.remoteGroupOwners.find(position); owner != lib.remoteGroupOwners.end()) {
      Queue(lib, owner->second.first, Message(u'B', {owner->second.second, part, payload}));
    } else if (auto name = lib.localGroupNames.find(position); name != lib.localGroupNames.end()) {
      for (size_t peer : lib.groupWatchers[position]) Queue(lib, peer, Message(u'B', {name->second, part, payload}));
    }
  }
  // 16384 (the echo of a watch) stays here: the watching panel needs nothing of it.
}

// ---- Messages of other panels -------------------------------------------------------------------------

// The position of a point or group named by `peer`: first as one of that panel's (a value or record it
// owns), then as one of this panel's (a write or request for it); -1 when neither.
int64_t Resolve(const std::map<std::pair<std::u16string, std::u16string>, int64_t>& remote,
                const std::map<std::u16string, int64_t>& local, const Peer& peer, std::u16string_view name,
                bool* isLocal) {
  if (auto r = remote.find({Lower(peer.name), Lower(name)}); r != remote.end()) {
    *isLocal = false;
    return r->second;
  }
  if (auto l = local.find(Lower(name)); l != local.end()) {
    *isLocal = true;
    return l->second;
  }
  return -1;
}

void TakeMessage(Library& lib, size_t peer, std::u16string_view message) {
  if (message.empty()) return;
  const char16_t kind = message[0];
  const auto f = Split(message.substr(std::min<size_t>(2, message.size())), kSep, 3);
  const Peer& from = *lib.peers[peer];
  bool isLocal = false;
  switch (kind) {
    case u'W': {
      if (f.size() != 3) return;
      const int64_t position = Resolve(lib.remotePoints, lib.localPoints, from, f[0], &isLocal);
      if (position < 0) return;
      if (!isLocal && lib.pendingRegistration && Number(f[1]) == 0) lib.registrationValues[position] = f[2];
      lib.inbox.push_back(u"16," + Num(position) + u"," + std::u16string(f[1]) + u"," + std::u16string(f[2]));
      return;
    }
    case u'S':
    case u'U': {
      if (f.size() != 2) return;
      auto l = lib.localPoints.find(Lower(f[0]));
      if (l == lib.localPoints.end()) return;
      const int64_t sub = Number(f[1]);
      if (kind == u'S') lib.pointWatchers[{l->second, sub}].insert(peer);
      else lib.pointWatchers[{l->second, sub}].erase(peer);
      lib.inbox.push_back(std::u16string(kind == u'S' ? u"4," : u"8,") + Num(l->second) + u"," + Num(sub));
      return;
    }
    case u'G':
    case u'H': {
      auto l = lib.localGroups.find(Lower(f[0]));
      if (l == lib.localGroups.end()) return;
      if (kind == u'G') {
        lib.groupWatchers[l->second].insert(peer);
        lib.inbox.push_back(u"8192," + Num(l->second) + u"," + from.name);
      } else {
        lib.groupWatchers[l->second].erase(peer);
        lib.inbox.push_back(u"32768," + Num(l->second));
      }
      return;
    }
    case u'B': {
      if (f.size() != 3) return;
      const int64_t position = Resolve(lib.remoteGroups, lib.localGroups, from, f[0], &isLocal);
      const int64_t part = Number(f[1]);
      if (position < 0 || part < 1 || part > 5) return;
      // Records of a group flow from its panel (parts 1, 4); acknowledgements and commands to it (2, 3, 5).
      if (isLocal != (part == 2 || part == 3 || part == 5)) return;
      lib.inbox.push_back(BlockRecord(position, f[1], f[2]));
      return;
    }
    default:
      return;
  }
}

void ReaderLoop(Library* lib, int fd, size_t peer) {
  std::vector<uint8_t> bytes;
  while (lib->running) {
    uint8_t head[4];
    if (!ReceiveAll(fd, head, 4)) break;
    const uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (uint32_t(head[3]) << 24);
    if (length > kMaxMessageBytes || length % 2 != 0) break;
    bytes.resize(length);
    if (length != 0 && !ReceiveAll(fd, bytes.data(), length)) break;
    std::u16string message(length / 2, char16_t(0));
    for (size_t i = 0; i < message.size(); ++i) message[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::lock_guard<std::mutex> guard(lib->lock);
    TakeMessage(*lib, peer, message);
  }
}

void AcceptLoop(Library* lib) {
  while (lib->running) {
    const int fd = platform::acceptTcp(lib->listener);
    if (fd < 0) {
      if (!lib->running) break;
      continue;
    }
    uint32_t address = 0;
    uint16_t port = 0;
    size_t peer = lib->peers.size();
    if (platform::peerIpv4(fd, &address, &port))
      for (size_t i = 0; i < lib->peers.size(); ++i)
        if (lib->peers[i]->address == address) peer = i;
    if (peer == lib->peers.size()) {
      Log("a connection from " + platform::ipv4ToText(address) + ", which is not in the node list, is refused");
      platform::closeSocket(fd);
      continue;
    }
    std::lock_guard<std::mutex> guard(lib->lock);
    lib->readerSockets.push_back(fd);
    lib->readers.emplace_back(ReaderLoop, lib, fd, peer);
  }
}

void Shutdown() {
  Library* lib = g_library;
  if (lib == nullptr) return;
  lib->running = false;
  if (lib->listener >= 0) platform::wakeSocket(lib->listener);
  if (lib->acceptor.joinable()) lib->acceptor.join();
  if (lib->listener >= 0) platform::closeSocket(lib->listener);
  {
    std::lock_guard<std::mutex> guard(lib->lock);
    for (int fd : lib->readerSockets) platform::wakeSocket(fd);
  }
  for (auto& t : lib->readers)
    if (t.joinable()) t.join();
  for (int fd : lib->readerSockets) platform::closeSocket(fd);
  for (auto& p : lib->peers) {
    p->wake.notify_all();
    if (p->sender.joinable()) p->sender.join();
  }
  delete lib;
  g_library = nullptr;
}

// Write the inbox into the mailbox, as many records as fit; the rest waits for the next scan.
void FillMailbox(Library& lib) {
  size_t at = 0;
  while (!lib.inbox.empty()) {
    std::u16string& r = lib.inbox.front();
    const size_t need = r.size() + (r.empty() || r.back() != 0 ? 1 : 0);
    if (at + need + 1 > kMailboxChars) break;
    std::copy(r.begin(), r.end(), lib.mailbox + at);
    at += r.size();
    if (r.empty() || r.back() != 0) lib.mailbox[at++] = 0;
    lib.inbox.pop_front();
  }
  lib.mailbox[at] = 0;
}

}  // namespace

extern "C" {

QZ_EXPORT int32_t MLCreateBuffer() { return 1; }
QZ_EXPORT int32_t MLDestroyBuffer() { return 1; }
QZ_EXPORT int32_t MLRegister() { return 1; }
QZ_EXPORT int32_t MLSetInfo() { return 1; }

QZ_EXPORT int32_t MLStartup(const char16_t*, const char16_t*, const char16_t*, const char16_t* nodeList,
                            int32_t nodeListChars) {
  if (g_library != nullptr) return 1;
  if (nodeList == nullptr || nodeListChars < 0) return 0;
  auto lib = std::make_unique<Library>();
  // "name,address,,text,,value 2,value 1" lines, each ended by a NUL.
  size_t at = 0;
  const size_t total = static_cast<size_t>(nodeListChars);
  while (at < total && nodeList[at] != 0) {
    size_t end = at;
    while (end < total && nodeList[end] != 0) ++end;
    const auto f = Split(std::u16string_view(nodeList + at, end - at), u',', 3);
    at = end + 1;
    uint32_t address = 0;
    if (f.size() < 2 || !platform::ipv4FromText(platform::toUtf8(f[1]), &address)) continue;
    auto peer = std::make_unique<Peer>();
    peer->name = std::u16string(f[0]);
    peer->address = address;
    lib->peers.push_back(std::move(peer));
  }
  lib->running = true;
  std::string error;
  lib->listener = platform::listenTcp(0, kMeshlanePort, 16, &error);
  if (lib->listener < 0) Log("no listener: " + error);
  Library* raw = lib.release();
  g_library = raw;
  if (raw->listener >= 0) raw->acceptor = std::thread(AcceptLoop, raw);
  for (auto& p : raw->peers) p->sender = std::thread(SenderLoop, raw, p.get());
  return 1;
}

QZ_EXPORT char16_t* MLGetBufferPtr() { return g_library ? g_library->mailbox : nullptr; }

QZ_EXPORT int32_t MLEndLocalWrite() {
  Library* lib = g_library;
  if (lib == nullptr) return 0;
  std::lock_guard<std::mutex> guard(lib->lock);
  const std::u16string_view header(lib->mailbox);
  if (header == u"512") RegisterRecords(*lib);
  else if (header == u"518") TakeRequest(*lib);
  return 1;
}

QZ_EXPORT int32_t MLStartLocalRead(int32_t) {
  Library* lib = g_library;
  if (lib == nullptr) return 0;
  std::unique_lock<std::mutex> guard(lib->lock);
  if (!lib->pendingRegistration) return 1;
  // The registration's answer: the current values of the other panels' points that came in time.
  const auto until = Clock::now() + std::chrono::milliseconds(kRegistrationWaitMs);
  while (lib->registrationValues.size() < lib->remotePointOwners.size() && Clock::now() < until) {
    guard.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    guard.lock();
  }
  lib->pendingRegistration = false;
  std::u16string reply;
  for (const auto& [position, value] : lib->registrationValues) {
    const auto f = Split(value, u',', 3);
    if (f.size() != 3) continue;
    // 2, -, sub-field, position, read-only, data type, text length, value, quality
    reply += u"2,0,0," + Num(position) + u",0," + std::u16string(f[0]) + u",255," + std::u16string(f[1]) + u"," +
             std::u16string(f[2]) + char16_t(0);
  }
  lib->registrationValues.clear();
  reply.resize(std::min(reply.size(), kMailboxChars - 1));
  std::fill(lib->mailbox, lib->mailbox + kMailboxChars, char16_t(0));
  std::copy(reply.begin(), reply.end(), lib->mailbox);
  return 1;
}

QZ_EXPORT int32_t MLRequestInfo(int32_t) {
  Library* lib = g_library;
  if (lib == nullptr) return 0;
  std::lock_guard<std::mutex> guard(lib->lock);
  FillMailbox(*lib);
  return 1;
}

// Switching servers is not offered: the panels of the node list are all served at once.
QZ_EXPORT int32_t MLNextServer() { return 0; }

QZ_EXPORT int32_t MLShutdown() {
  Shutdown();
  return 1;
}

}  // extern "C"
