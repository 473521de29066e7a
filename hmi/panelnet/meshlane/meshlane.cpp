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
//   K                    a keep-alive (nothing)
//
// A message is a 32-bit little-endian length in bytes and that many bytes of UTF-16LE: the kind letter, then
// the fields, each after a U+001F. The sender of a message is the node whose address the connection comes
// from: a connection from an address outside the node list is closed unread, and nothing it sends is taken.
//
// The GUI thread never waits long: exchanges are local (sending is queued to a thread per peer), and the
// registration waits at most kRegistrationWaitMs for the other panels' current values. Each panel keeps a
// connection to every other one, made with a time-out of kConnectTimeoutMs and tried again at most once a
// second; one that carried nothing for kKeepAliveMs carries a keep-alive (K), and one that the other panel
// closed or that fails a send is lost. The HMI learns of them as
// group states ("65536,group,state" for each group of that panel): 3 once the connection is made (the
// group's alarm list, when it is watched, then sets 0), 4 when it is lost. A connection made again asks the
// other panel once more for the points and groups watched there; the other panel drops the watches of a
// panel whose last connection to it ended (records 8 and 32768 to its HMI).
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

#include "hmi/panelnet/meshlane/meshlane_core.h"
#include "hmi/panelnet/meshlane_api.h"
#include "platform/module/exports.h"
#include "platform/net/net.h"
#include "platform/net/socket.h"
#include "platform/net/stream_socket.h"
#include "platform/text/ustring.h"
#include "platform/text/utf.h"

namespace {

using namespace meshlane;

constexpr uint16_t kMeshlanePort = 23720;
constexpr int kConnectTimeoutMs = 200;
// A connection that carried nothing for this long carries a keep-alive, so that its loss shows.
constexpr int kKeepAliveMs = 500;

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

// Whether the peer ended the connection: it never sends on it, so anything to read is its end (or an
// error).
bool PeerClosed(int fd) {
  platform::StreamSet readable;
  int error = 0;
  if (!readable.add(fd) || platform::selectStreams(&readable, nullptr, nullptr, 0, &error) <= 0) return false;
  uint8_t byte = 0;
  return platform::receiveStream(fd, &byte, 1, &error) <= 0;
}

Library* g_library = nullptr;

// ---- Sending ------------------------------------------------------------------------------------------

// Keeps a connection to the peer (a try at most once a second), sends what is queued for it and, when
// nothing was sent for kKeepAliveMs, a keep-alive; a connection made or lost is told to the HMI.
void SenderLoop(Library* lib, size_t index) {
  Peer* peer = lib->peers[index].get();
  // Told with the peer's lock released: the library's lock comes first.
  const auto tell = [&](std::unique_lock<std::mutex>& guard, void (*what)(Library&, size_t)) {
    guard.unlock();
    {
      std::lock_guard<std::mutex> libraryGuard(lib->lock);
      what(*lib, index);
    }
    guard.lock();
  };
  std::unique_lock<std::mutex> guard(peer->lock);
  while (lib->running) {
    peer->wake.wait_for(guard, std::chrono::milliseconds(kKeepAliveMs / 2));
    if (!lib->running) break;
    if (peer->fd < 0) {
      if (Clock::now() - peer->lastTry < std::chrono::seconds(1) && peer->lastTry != Clock::time_point{}) continue;
      peer->lastTry = Clock::now();
      guard.unlock();
      std::string error;
      const int fd = platform::connectTcp(peer->address, kMeshlanePort, std::chrono::milliseconds(kConnectTimeoutMs),
                                          &error);
      guard.lock();
      if (fd < 0) continue;
      tell(guard, &PeerConnected);
      peer->fd = fd;
      peer->lastSend = Clock::now();
    }
    if (PeerClosed(peer->fd)) {
      platform::closeSocket(peer->fd);
      peer->fd = -1;
      tell(guard, &PeerLost);
      continue;
    }
    if (peer->outbox.empty() && Clock::now() - peer->lastSend >= std::chrono::milliseconds(kKeepAliveMs))
      peer->outbox.push_back(Message(u'K', {}));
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
        tell(guard, &PeerLost);
        break;
      }
      peer->lastSend = Clock::now();
    }
  }
  if (peer->fd >= 0) platform::closeSocket(peer->fd);
  peer->fd = -1;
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
  // The connection ended: its socket goes now, not at the shutdown (a peer that connects again and again
  // leaves no descriptors behind). With the peer's last connection its watches end.
  std::lock_guard<std::mutex> guard(lib->lock);
  auto& sockets = lib->readerSockets;
  if (auto at = std::find(sockets.begin(), sockets.end(), fd); at != sockets.end()) {
    sockets.erase(at);
    platform::closeSocket(fd);
  }
  if (--lib->peers[peer]->openReaders == 0 && lib->running) PeerGone(*lib, peer);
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
    ++lib->peers[peer]->openReaders;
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
  for (size_t i = 0; i < raw->peers.size(); ++i) raw->peers[i]->sender = std::thread(SenderLoop, raw, i);
  return 1;
}

QZ_EXPORT char16_t* MLGetBufferPtr() { return g_library ? g_library->mailbox : nullptr; }

QZ_EXPORT int32_t MLEndLocalWrite() {
  Library* lib = g_library;
  if (lib == nullptr) return 0;
  std::lock_guard<std::mutex> guard(lib->lock);
  // The header and its NUL.
  const std::u16string_view header(lib->mailbox, 4);
  if (header == std::u16string_view(u"512", 4)) RegisterRecords(*lib);
  else if (header == std::u16string_view(u"518", 4)) TakeRequest(*lib);
  return 1;
}

QZ_EXPORT int32_t MLStartLocalRead(int32_t) {
  Library* lib = g_library;
  if (lib == nullptr) return 0;
  std::unique_lock<std::mutex> guard(lib->lock);
  if (!lib->pendingRegistration) return 1;
  // The registration's answer: the current values of the other panels' points that came in time.
  const auto until = Clock::now() + std::chrono::milliseconds(kRegistrationWaitMs);
  while (lib->registrationValues.size() < lib->points.owners.size() && Clock::now() < until) {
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

// Switching servers is not offered: the panels of the node list are all served at once, each over a
// connection of its own.
QZ_EXPORT int32_t MLNextServer() { return 0; }

QZ_EXPORT int32_t MLShutdown() {
  Shutdown();
  return 1;
}

}  // extern "C"
