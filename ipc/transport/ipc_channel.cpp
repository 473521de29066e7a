#include "ipc/transport/ipc_channel.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "ipc/transport/ipc_net_connection.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"

namespace {

constexpr std::u16string_view kSuffixes[] = {
    u"DataBufferFile",         u"DataBufferMutex", u"ServerReplyEvent", u"ClientSendEvent",
    u"ConnectionRequestMutex", u"ServerPresence",  u"ClientPresence"};
constexpr size_t kLongestSuffix = 22;
constexpr std::u16string_view kOffspring = u"-Offspring";
constexpr char16_t kRequestText[] = u"ConnectionRequest";

uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void putU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The connection point's count of requests taken (header bytes 14 and 15).
uint16_t requestsTaken(const uint8_t* block) {
  return __atomic_load_n(reinterpret_cast<const uint16_t*>(block + 14), __ATOMIC_ACQUIRE);
}

std::atomic<uint32_t> g_offspringCounter{0};

uint64_t MonotonicNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

std::mutex g_pointMutex;
IpcConnectionPoint* g_point = nullptr;

// UTF-16 text with its terminator, as bytes in the block's order.
std::string utf16Bytes(std::u16string_view text) {
  std::string out = platform::toUtf16Le(text);
  out.append(2, '\0');
  return out;
}

}  // namespace

IpcChannelHeader IpcChannelHeader::load(const uint8_t* block) {
  IpcChannelHeader h;
  h.totalSize = static_cast<int32_t>(getU32(block));
  h.dataLength = getU32(block + 4);
  h.readOffset = getU32(block + 8);
  h.flags = __atomic_load_n(block + 12, __ATOMIC_ACQUIRE);
  return h;
}

void IpcChannelHeader::store(uint8_t* block) const {
  putU32(block, static_cast<uint32_t>(totalSize));
  putU32(block + 4, dataLength);
  putU32(block + 8, readOffset);
  __atomic_store_n(block + 12, flags, __ATOMIC_RELEASE);
  block[13] = block[14] = block[15] = 0;
}

IpcChannel::~IpcChannel() { IpcChannel::Close(); }

void IpcChannel::Close() {
  clientSend_.close();
  serverReply_.close();
  presence_.close();
  idle_.close();
  if (dataMutex_) dataMutex_.release();  // refused harmlessly when not owned
  dataMutex_.close();
  block_ = nullptr;
  mapping_.close();
  size_ = 0;
  unreadChunk_ = false;
  inMessage_ = false;
}

bool IpcChannel::SetName(std::u16string_view name) {
  if (name.size() + 1 > kIpcChannelBaseNameUnits ||
      name.size() + kLongestSuffix + 1 > kIpcChannelObjectNameUnits ||
      name.find(u'\0') != std::u16string_view::npos) {
    error_ = kIpcChannelBadName;
    return false;
  }
  std::memset(baseName_, 0, sizeof baseName_);
  std::memset(objectName_, 0, sizeof objectName_);
  std::copy(name.begin(), name.end(), baseName_);
  std::copy(name.begin(), name.end(), objectName_);
  baseLength_ = static_cast<uint32_t>(name.size());
  return true;
}

std::u16string_view IpcChannel::ObjectName(int index) {
  if (index < 0 || index >= int(std::size(kSuffixes))) {
    size_t n = 0;
    while (n < kIpcChannelObjectNameUnits && objectName_[n]) ++n;
    return std::u16string_view(objectName_, n);
  }
  std::u16string_view suffix = kSuffixes[index];
  std::copy(suffix.begin(), suffix.end(), objectName_ + baseLength_);
  objectName_[baseLength_ + suffix.size()] = 0;
  return std::u16string_view(objectName_, baseLength_ + suffix.size());
}

bool IpcChannel::lockData() { return dataMutex_.wait(platform::kInfinite).acquired(); }
void IpcChannel::unlockData() { dataMutex_.release(); }

// The two ends of a per-client channel take turns by its events: a chunk is written before its signal
// and read after it, so its copy needs no lock (the flags byte, which another thread of either end may
// change at any time, is only ever read and changed atomically).
bool IpcChannel::lockChunk() { return !lockChunks_ || lockData(); }
void IpcChannel::unlockChunk() {
  if (lockChunks_) unlockData();
}

bool IpcChannel::flagSet(uint8_t flag) {
  if (!block_) return false;
  if (!lockData()) return false;
  bool set = (__atomic_load_n(block_ + 12, __ATOMIC_ACQUIRE) & flag) != 0;
  unlockData();
  return set;
}

bool IpcChannel::WriteChunk(const uint8_t* data, uint32_t length) {
  if (!lockChunk()) {
    error_ = kIpcChannelWaitFailed;
    return false;
  }
  if (__atomic_load_n(block_ + 12, __ATOMIC_ACQUIRE) & kIpcChannelFlagClosed) {
    unlockChunk();
    error_ = kIpcChannelClosed;
    return false;
  }
  if (length) std::memcpy(block_ + 16, data, length);
  putU32(block_ + 4, length);
  putU32(block_ + 8, 0);
  unlockChunk();
  return true;
}

int IpcChannel::ReadChunk(uint8_t* destination, uint32_t room, uint32_t* copied, bool* full) {
  if (!lockChunk()) {
    error_ = kIpcChannelWaitFailed;
    return -1;
  }
  if (__atomic_load_n(block_ + 12, __ATOMIC_ACQUIRE) & kIpcChannelFlagClosed) {
    unlockChunk();
    error_ = kIpcChannelClosed;
    return -1;
  }
  uint32_t length = getU32(block_ + 4);
  uint32_t offset = getU32(block_ + 8);
  uint32_t capacity = Capacity();
  // The header is written by another process: sizes that do not fit the block are refused.
  if (length > capacity || offset > length) {
    unlockChunk();
    error_ = kIpcChannelDamaged;
    return -1;
  }
  uint32_t n = length - offset;
  *full = length == capacity;
  int whole = 1;
  if (room < n) {
    error_ = kIpcChannelBufferTooSmall;
    n = room;
    putU32(block_ + 8, offset + n);
    whole = 0;
  } else if (offset != 0) {
    putU32(block_ + 8, 0);
  }
  if (n) std::memcpy(destination, block_ + 16 + offset, n);
  *copied = n;
  unlockChunk();
  return whole;
}

bool IpcChannel::PeerAlive() {
  if (!dataMutex_) return false;
  uint32_t err = 0;
  platform::Event peer = platform::Event::open(ObjectName(peerPresence()), &err);
  if (peer) {
    peerSeen_ = true;
    return true;
  }
  if (peerSeen_) return false;
  // A fresh channel whose peer has not opened it yet: give the peer its time.
  uint64_t elapsedMs = (platform::clock().monotonicNs() - openedNs_) / 1000000u;
  return elapsedMs < kIpcLivenessGraceMs;
}

uint64_t IpcDeadlineAfter(uint32_t ms) {
  if (ms == platform::kInfinite) return kIpcNoDeadline;
  return platform::clock().monotonicNs() + uint64_t{ms} * 1000000u;
}

bool IpcChannel::WatchOwnEvent() {
  for (uint32_t round = 0; round < kGlanceRounds; ++round) {
    if (OwnEventSet()) return true;
    CpuRelax();
  }
  const uint64_t until = MonotonicNs() + kWatchNs;
  for (;;) {
    for (uint32_t round = 0; round < kGlanceRounds; ++round) {
      if (OwnEventSet()) return true;
      CpuRelax();
    }
    if (MonotonicNs() >= until) return OwnEventSet();
  }
}

platform::WaitResult IpcChannel::SleepOnPeer(uint32_t timeoutMs) {
  // A wait on two objects sleeps at once (a wait on one event would watch it first, as this end has
  // just done); the second is never set.
  if (!idle_) return WaitPeer(timeoutMs);
  platform::Waitable* const objects[] = {&OwnEvent(), &idle_};
  return platform::waitAny(objects, timeoutMs);
}

bool IpcChannel::WaitForPeer(uint64_t deadlineNs, bool liveness) {
  // A peer that answers within a few microseconds (a request and its reply between two processes, a
  // chunk's acknowledgement) is seen while this end watches its event, without a system call or a look
  // at the platform's clock. A later answer is waited for asleep: a longer watch would mostly take the
  // processor from the threads that are to answer (the server threads of many clients, the scan).
  if (WatchOwnEvent()) {
    ResetOwnEvent();
    return true;
  }
  platform::Clock& clock = platform::clock();
  for (;;) {
    uint32_t slice = platform::kInfinite;
    if (deadlineNs != kIpcNoDeadline) {
      uint64_t now = clock.monotonicNs();
      uint64_t left = now >= deadlineNs ? 0 : (deadlineNs - now + 999999u) / 1000000u;
      slice = static_cast<uint32_t>(std::min<uint64_t>(left, 0x7FFFFFFF));
    }
    if (liveness && slice > kIpcLivenessSliceMs) slice = kIpcLivenessSliceMs;
    platform::WaitResult r = SleepOnPeer(slice);
    if (r.acquired()) {
      ResetOwnEvent();
      return true;
    }
    if (!r.isTimeout()) {
      error_ = kIpcChannelWaitFailed;
      return false;
    }
    if (deadlineNs != kIpcNoDeadline && clock.monotonicNs() >= deadlineNs) {
      error_ = kIpcChannelTimedOut;
      return false;
    }
    if (!liveness) continue;
    if (flagSet(kIpcChannelFlagClosed)) return true;  // the caller sees the flag
    if (!PeerAlive()) {
      error_ = kIpcChannelPeerGone;
      return false;
    }
  }
}

bool IpcChannel::InputWaiting() { return block_ != nullptr && (unreadChunk_ || inMessage_ || OwnEventSet()); }

int IpcChannel::Send(const void* data, uint32_t length, uint64_t deadlineNs) {
  if (!block_) {
    error_ = kIpcChannelNotOpen;
    return 0;
  }
  const uint32_t capacity = Capacity();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t sent = 0;
  for (;;) {
    uint32_t c = length - sent < capacity ? length - sent : capacity;
    if (!WriteChunk(p + sent, c)) return 0;
    SignalPeer();
    if (c < capacity) return 1;
    // A full chunk: the reader takes it before the next one goes in. The wait checks that the
    // reader is still there, so that a reader that died does not hang the sender.
    if (!WaitForPeer(deadlineNs, true)) return 0;
    if (!lockChunk()) {
      error_ = kIpcChannelWaitFailed;
      return 0;
    }
    const uint8_t flags = __atomic_load_n(block_ + 12, __ATOMIC_ACQUIRE);
    if (flags & kIpcChannelFlagAborted) {
      __atomic_fetch_and(block_ + 12, static_cast<uint8_t>(~kIpcChannelFlagAborted), __ATOMIC_RELEASE);
    }
    unlockChunk();
    if (flags & kIpcChannelFlagClosed) {
      error_ = kIpcChannelClosed;
      return 0;
    }
    if (flags & kIpcChannelFlagAborted) {
      error_ = kIpcChannelAborted;
      return 0;
    }
    sent += c;
  }
}

int IpcChannel::Receive(void* buffer, uint32_t size, uint32_t* received, uint32_t timeoutMs, bool liveness) {
  return ReceiveBy(buffer, size, received, IpcDeadlineAfter(timeoutMs), liveness);
}

int IpcChannel::ReceiveBy(void* buffer, uint32_t size, uint32_t* received, uint64_t deadlineNs, bool liveness) {
  uint32_t dummy = 0;
  if (!received) received = &dummy;
  *received = 0;
  if (!block_) {
    error_ = kIpcChannelNotOpen;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  // A snapshot of the flags, without the lock: ReadChunk looks again under it.
  const bool closed = (__atomic_load_n(block_ + 12, __ATOMIC_ACQUIRE) & kIpcChannelFlagClosed) != 0;
  // Only this end knows whether it left a chunk part-read. (The header's read offset is no sign of
  // it: after a send, it is the peer that may be part-way through this end's own chunk.)
  bool skipWait = unreadChunk_;
  if (closed) {
    error_ = kIpcChannelClosed;
    inMessage_ = false;
    return 0;
  }
  for (;;) {
    if (!skipWait && !WaitForPeer(deadlineNs, liveness)) {
      inMessage_ = false;
      return 0;
    }
    skipWait = false;
    uint32_t copied = 0;
    bool full = false;
    int r = ReadChunk(out ? out + got : nullptr, size - got, &copied, &full);
    if (r < 0) {
      inMessage_ = false;
      unreadChunk_ = false;
      return 0;
    }
    peerSeen_ = true;  // the peer has the channel open: from now on its absence means it has gone
    got += copied;
    if (r == 0) {
      // The buffer is full and the chunk is not: the rest waits, already signalled, for the next
      // Receive (which must not wait for a signal that was taken here).
      unreadChunk_ = true;
      inMessage_ = true;
      *received = got;
      return 0;
    }
    unreadChunk_ = false;
    if (!full) break;
    SignalPeer();
  }
  inMessage_ = false;
  *received = got;
  return 1;
}

void IpcChannel::MarkClosed() {
  if (!block_) return;
  if (lockData()) {
    __atomic_fetch_or(block_ + 12, kIpcChannelFlagClosed, __ATOMIC_RELEASE);
    unlockData();
  }
  serverReply_.set();
  clientSend_.set();
}

void IpcChannel::MarkServerStopping() {
  if (!block_) return;
  if (lockData()) {
    __atomic_fetch_or(block_ + 12, kIpcChannelFlagStopping, __ATOMIC_RELEASE);
    unlockData();
  }
  clientSend_.set();
}

bool IpcChannel::openCommon(bool create) {
  uint32_t err = 0;
  if (create) {
    clientSend_ = platform::Event::create(ObjectName(kIpcObjectClientSendEvent), true, false, &err);
    serverReply_ = platform::Event::create(ObjectName(kIpcObjectServerReplyEvent), true, false, &err);
  } else {
    clientSend_ = platform::Event::open(ObjectName(kIpcObjectClientSendEvent), &err);
    serverReply_ = platform::Event::open(ObjectName(kIpcObjectServerReplyEvent), &err);
  }
  presence_ = platform::Event::create(ObjectName(ownPresence()), true, false, &err);
  if (!clientSend_ || !serverReply_ || !presence_) return false;
  if (!idle_) idle_ = platform::Event::create(true, false, &err);  // without it the waits watch longer
  peerSeen_ = false;
  openedNs_ = platform::clock().monotonicNs();
  return true;
}

// ---- server end ----

bool IpcServerChannel::SignalPeer() { return serverReply_.set(); }
platform::WaitResult IpcServerChannel::WaitPeer(uint32_t timeoutMs) { return clientSend_.wait(timeoutMs); }
bool IpcServerChannel::ResetOwnEvent() { return clientSend_.reset(); }

int IpcServerChannel::Create(std::u16string_view name, uint32_t dataSize) {
  if (block_) {
    error_ = kIpcChannelAlreadyOpen;
    return 0;
  }
  if (!SetName(name)) return 0;
  if (dataSize > 0x7FFFFFFFu - 16) {
    error_ = kIpcChannelSystemRefused;
    return 0;
  }
  uint32_t err = 0;
  dataMutex_ = platform::Mutex::create(ObjectName(kIpcObjectDataMutex), true, &err);
  if (!dataMutex_) {
    error_ = kIpcChannelSystemRefused;
    return 0;
  }
  if (err == platform::kErrorAlreadyExists) {
    dataMutex_.close();
    error_ = kIpcChannelExists;
    return 0;
  }
  mapping_ = platform::FileMapping::create(ObjectName(kIpcObjectDataFile), dataSize + 16, &err);
  if (!mapping_ || err == platform::kErrorAlreadyExists) {
    error_ = mapping_ ? kIpcChannelExists : kIpcChannelSystemRefused;
    mapping_.close();
    dataMutex_.release();
    dataMutex_.close();
    return 0;
  }
  block_ = static_cast<uint8_t*>(mapping_.data());
  if (!block_ || !openCommon(true)) {
    Close();
    error_ = kIpcChannelSystemRefused;
    return 0;
  }
  IpcChannelHeader h;
  h.totalSize = static_cast<int32_t>(dataSize + 16);
  h.store(block_);
  size_ = dataSize + 16;
  dataMutex_.release();
  error_ = 0;
  return 1;
}

bool IpcServerChannel::ClientPresent() {
  if (!block_) return false;
  uint32_t err = 0;
  return platform::Event::open(ObjectName(kIpcObjectClientPresence), &err).valid();
}

bool IpcServerChannel::Withdraw() {
  if (!block_) return true;
  if (!lockData()) return true;
  // The client's open makes its presence before it takes this lock and looks at the flags.
  const bool present = ClientPresent();
  if (!present) __atomic_fetch_or(block_ + 12, kIpcChannelFlagClosed, __ATOMIC_RELEASE);
  unlockData();
  return !present;
}

// ---- client end ----

bool IpcClientChannel::SignalPeer() { return clientSend_.set(); }
platform::WaitResult IpcClientChannel::WaitPeer(uint32_t timeoutMs) { return serverReply_.wait(timeoutMs); }
bool IpcClientChannel::ResetOwnEvent() { return serverReply_.reset(); }

int IpcClientChannel::Open(std::u16string_view name) {
  if (block_) {
    error_ = kIpcChannelAlreadyOpen;
    return 0;
  }
  lockChunks_ = true;
  if (!SetName(name)) return 0;
  uint32_t err = 0;
  mapping_ = platform::FileMapping::open(ObjectName(kIpcObjectDataFile), &err);
  if (!mapping_) {
    error_ = err == platform::kErrorFileNotFound ? kIpcChannelNoSuchChannel : kIpcChannelSystemRefused;
    return 0;
  }
  block_ = static_cast<uint8_t*>(mapping_.data());
  dataMutex_ = platform::Mutex::open(ObjectName(kIpcObjectDataMutex), &err);
  if (!block_ || mapping_.size() < 16 || !dataMutex_ || !openCommon(false)) {
    Close();
    error_ = kIpcChannelSystemRefused;
    return 0;
  }
  // This end's presence (made by openCommon) comes before the look at the flags under the lock: a
  // server that withdraws the channel under the lock either sees the presence or leaves the closed
  // flag for this look.
  if (!lockData()) {
    Close();
    error_ = kIpcChannelWaitFailed;
    return 0;
  }
  IpcChannelHeader h = IpcChannelHeader::load(block_);
  unlockData();
  if (h.flags & kIpcChannelFlagClosed) {
    Close();
    error_ = kIpcChannelClosed;
    return 0;
  }
  // The size comes from the other process: it must fit the block that was mapped.
  if (h.totalSize < 16 || static_cast<uint64_t>(h.totalSize) > mapping_.size()) {
    Close();
    error_ = kIpcChannelDamaged;
    return 0;
  }
  size_ = static_cast<uint32_t>(h.totalSize);
  // The server made its end, and its presence, before it let the lock go that this open took: from
  // now on the absence of its presence means that its process has gone (no grace as for a fresh
  // channel whose client has yet to come).
  peerSeen_ = true;
  error_ = 0;
  return 1;
}

int IpcClientChannel::Connect(std::u16string_view connectionPointName) {
  // A channel that the server withdrew before this client opened it (the server took the client
  // for gone, after its time-out or a request that came first) is asked for again, once.
  bool withdrawn = false;
  if (Handshake(connectionPointName, &withdrawn)) return 1;
  return withdrawn && Handshake(connectionPointName, &withdrawn);
}

int IpcClientChannel::Handshake(std::u16string_view connectionPointName, bool* withdrawn) {
  *withdrawn = false;
  if (!Open(connectionPointName)) return 0;
  uint32_t err = 0;
  platform::Mutex request = platform::Mutex::open(ObjectName(kIpcObjectRequestMutex), &err);
  if (!request) {
    Close();
    error_ = err == platform::kErrorFileNotFound ? kIpcChannelNoSuchChannel : kIpcChannelSystemRefused;
    return 0;
  }
  if (!WaitForTurn(request)) {
    Close();
    return 0;
  }
  const uint64_t deadline = IpcDeadlineAfter(kIpcConnectWaitMs);
  const std::string text = utf16Bytes(kRequestText);
  // A reply signal left by an earlier handshake is not ours; the request overwrites its chunk.
  ResetOwnEvent();
  unreadChunk_ = inMessage_ = false;
  bool ok = Send(text.data(), static_cast<uint32_t>(text.size()), deadline) != 0;
  uint8_t reply[kIpcConnectionPointCapacity + 2] = {};
  uint32_t got = 0;
  while (ok) {
    // With the liveness check: a server that has gone leaves no reply to wait for.
    if (!WaitForPeer(deadline, true)) {
      ok = false;
      break;
    }
    if (!lockData()) {
      error_ = kIpcChannelWaitFailed;
      ok = false;
      break;
    }
    uint32_t length = getU32(block_ + 4);
    bool closed = (__atomic_load_n(block_ + 12, __ATOMIC_ACQUIRE) & kIpcChannelFlagClosed) != 0;
    bool own = length == text.size() && std::memcmp(block_ + 16, text.data(), text.size()) == 0;
    if (!closed && length > 0 && !own && length <= Capacity()) {
      // The reply: taken, so that nobody reads it again.
      std::memcpy(reply, block_ + 16, length);
      got = length;
      putU32(block_ + 4, 0);
      putU32(block_ + 8, 0);
    }
    unlockData();
    if (closed) {
      error_ = kIpcChannelClosed;
      ok = false;
    }
    if (got > 0 || !ok) break;
    // Our own request still waiting, or nothing: a signal that was not the reply.
  }
  uint32_t handshakeError = error_;
  std::u16string base(baseName());
  // The connection point's send event stays open to tell the server, once the channel is open,
  // that its reply arrived.
  platform::Event serverSide = platform::Event::open(ObjectName(kIpcObjectClientSendEvent), &err);
  Close();
  std::u16string name;
  if (ok && !IpcChannelNameFromReply(reply, got, base, &name)) {
    ok = false;
    handshakeError = kIpcChannelBadName;
  }
  // The channel is opened before the request mutex goes, so that the server can tell a handshake
  // that ended well from one whose client left.
  if (ok && !Open(name)) {
    ok = false;
    handshakeError = error_;
    // Closed, or its objects (some or all) gone with the server's end.
    *withdrawn = error_ == kIpcChannelClosed || error_ == kIpcChannelNoSuchChannel ||
                 error_ == kIpcChannelSystemRefused;
  }
  if (ok) lockChunks_ = false;
  if (serverSide) serverSide.set();
  request.release();
  request.close();
  if (!ok) {
    error_ = handshakeError;
    return 0;
  }
  return 1;
}

bool IpcClientChannel::WaitForTurn(platform::Mutex& request) {
  platform::Clock& clock = platform::clock();
  uint64_t deadline = IpcDeadlineAfter(kIpcConnectWaitMs);
  uint16_t taken = requestsTaken(block_);
  for (;;) {
    const uint64_t now = clock.monotonicNs();
    const uint64_t leftMs = now >= deadline ? 0 : (deadline - now + 999999u) / 1000000u;
    platform::WaitResult w = request.wait(static_cast<uint32_t>(std::min<uint64_t>(leftMs, kIpcTurnSliceMs)));
    if (w.acquired()) return true;
    if (!w.isTimeout()) {
      error_ = kIpcChannelWaitFailed;
      return false;
    }
    // A server whose process has gone serves nobody: the clients before this one wait no longer
    // either.
    if (!PeerAlive()) {
      error_ = kIpcChannelPeerGone;
      return false;
    }
    // The server has taken a request since the last look: the queue moves, and this client keeps
    // its place for another full wait.
    const uint16_t takenNow = requestsTaken(block_);
    if (takenNow != taken) {
      taken = takenNow;
      deadline = IpcDeadlineAfter(kIpcConnectWaitMs);
    } else if (clock.monotonicNs() >= deadline) {
      error_ = kIpcChannelTimedOut;
      return false;
    }
  }
}

bool IpcChannelNameFromReply(const uint8_t* reply, uint32_t length, std::u16string_view base,
                             std::u16string* name) {
  *name = platform::fromUtf16Le(std::string_view(reinterpret_cast<const char*>(reply), length));
  const size_t end = name->find(u'\0');
  const bool terminated = end != std::u16string::npos;
  if (terminated) name->resize(end);
  std::u16string prefix = std::u16string(base) + std::u16string(kOffspring);
  if (!terminated || name->size() <= prefix.size() || name->size() - prefix.size() > 10 ||
      name->compare(0, prefix.size(), prefix) != 0)
    return false;
  for (size_t i = prefix.size(); i < name->size(); ++i) {
    if ((*name)[i] < u'0' || (*name)[i] > u'9') return false;
  }
  return true;
}

// ---- connection point ----

int IpcConnectionPoint::Create(std::u16string_view name) {
  if (!IpcServerChannel::Create(name, kIpcConnectionPointCapacity)) return 0;
  uint32_t err = 0;
  requestMutex_ = platform::Mutex::create(ObjectName(kIpcObjectRequestMutex), true, &err);
  if (requestMutex_ && err != platform::kErrorAlreadyExists) {
    requestMutex_.release();
    return 1;
  }
  bool existed = requestMutex_.valid();
  requestMutex_.close();
  IpcChannel::Close();
  error_ = existed ? kIpcChannelExists : kIpcChannelSystemRefused;
  return 0;
}

void IpcConnectionPoint::Close() {
  requestMutex_.close();
  IpcChannel::Close();
}

IpcConnectionPoint::Block IpcConnectionPoint::Inspect(bool take) {
  if (!lockData()) return Block::kOther;
  static const std::string text = utf16Bytes(kRequestText);
  uint32_t length = getU32(block_ + 4);
  Block kind = Block::kOther;
  if (length == 0) {
    kind = Block::kEmpty;
  } else if (length == text.size() && std::memcmp(block_ + 16, text.data(), text.size()) == 0) {
    kind = Block::kRequest;
    if (take) {
      putU32(block_ + 4, 0);
      putU32(block_ + 8, 0);
      // Stored in the block's order: the system is little-endian, as the header is.
      __atomic_fetch_add(reinterpret_cast<uint16_t*>(block_ + 14), uint16_t{1}, __ATOMIC_RELEASE);
    }
  }
  unlockData();
  return kind;
}

IpcServerChannel* IpcConnectionPoint::Accept(uint32_t dataCapacity) {
  if (!block_) {
    error_ = kIpcChannelNotOpen;
    return nullptr;
  }
  for (;;) {
    // 1. A request.
    if (!requestWaiting_ && !WaitForPeer(kIpcNoDeadline, false)) return nullptr;
    requestWaiting_ = false;
    if (flagSet(kIpcChannelFlagStopping)) {
      error_ = kIpcChannelStopping;
      return nullptr;
    }
    if (flagSet(kIpcChannelFlagClosed)) {
      error_ = kIpcChannelClosed;
      return nullptr;
    }
    // Anything but the request text (a client's acknowledgement, a reply) asks for nothing.
    if (Inspect(true) != Block::kRequest) continue;

    // 2. Its channel, and the channel's name as the reply.
    auto channel = std::make_unique<IpcServerChannel>();
    std::u16string name;
    for (;;) {
      uint32_t number = ++g_offspringCounter;
      name = std::u16string(baseName()) + std::u16string(kOffspring);
      for (char c : std::to_string(number)) name.push_back(char16_t(c));
      if (channel->Create(name, dataCapacity)) break;
      if (channel->GetError() != kIpcChannelExists) {
        error_ = channel->GetError();
        return nullptr;
      }
    }
    channel->LockChunks(false);
    std::string bytes = utf16Bytes(name);
    if (!Send(bytes.data(), static_cast<uint32_t>(bytes.size()))) return nullptr;

    // 3. The client opens the channel before it lets the request mutex go, then signals. A new
    // request in the block means that the client answered has gone without its channel; so does
    // the time-out. Either way the channel is withdrawn (the objects go with the last handle).
    // The presence looked for first may have come since, and the next client's request right after
    // it: the channel is given up only under its lock, which the client's open takes once it has
    // made its presence, so that a client that was there is kept and one that comes later finds the
    // channel closed.
    const uint64_t deadline = IpcDeadlineAfter(kIpcConnectWaitMs);
    for (;;) {
      bool woke = WaitForPeer(deadline, false);
      if (flagSet(kIpcChannelFlagStopping) || flagSet(kIpcChannelFlagClosed)) {
        error_ = flagSet(kIpcChannelFlagStopping) ? kIpcChannelStopping : kIpcChannelClosed;
        channel->MarkClosed();  // a client that opens it, or has, learns that nobody serves it
        return nullptr;
      }
      bool present = channel->ClientPresent();
      bool request = false;
      if (!present) {
        ClientNotSeenYet();
        request = Inspect(false) == Block::kRequest;
        if (woke && !request) continue;  // a signal that was not the acknowledgement
        present = !channel->Withdraw();
      }
      if (present) {
        // A request that came with (or right after) the acknowledgement waits for the next Accept.
        requestWaiting_ = request || Inspect(false) == Block::kRequest;
        return channel.release();
      }
      if (request) {
        requestWaiting_ = true;
        break;
      }
      // No client took the reply in time: the stale name is cleared from the block.
      if (lockData()) {
        if (getU32(block_ + 4) == bytes.size() && std::memcmp(block_ + 16, bytes.data(), bytes.size()) == 0)
          putU32(block_ + 4, 0);
        unlockData();
      }
      break;
    }
  }
}

// ---- the process's connection point ----

int IpcLocalServerStart() {
  std::lock_guard<std::mutex> lock(g_pointMutex);
  if (g_point) return 1;
  auto* point = new IpcConnectionPoint;
  if (!point->Create(kIpcConnectionPointName)) {
    delete point;
    return 0;
  }
  g_point = point;
  return 1;
}

void IpcLocalServerStop() {
  std::lock_guard<std::mutex> lock(g_pointMutex);
  if (!g_point) return;
  g_point->MarkClosed();
  delete g_point;
  g_point = nullptr;
}

IpcConnectionPoint* IpcLocalConnectionPoint() {
  std::lock_guard<std::mutex> lock(g_pointMutex);
  return g_point;
}
