#include "ipc/transport/ipc_channel.h"

#include <atomic>
#include <cstring>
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

std::atomic<uint32_t> g_offspringCounter{0};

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
  h.flags = block[12];
  return h;
}

void IpcChannelHeader::store(uint8_t* block) const {
  putU32(block, static_cast<uint32_t>(totalSize));
  putU32(block + 4, dataLength);
  putU32(block + 8, readOffset);
  block[12] = flags;
  block[13] = block[14] = block[15] = 0;
}

IpcChannel::~IpcChannel() { IpcChannel::Close(); }

void IpcChannel::Close() {
  clientSend_.close();
  serverReply_.close();
  presence_.close();
  if (dataMutex_) dataMutex_.release();  // refused harmlessly when not owned
  dataMutex_.close();
  block_ = nullptr;
  mapping_.close();
  size_ = 0;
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

bool IpcChannel::flagSet(uint8_t flag) {
  if (!block_) return false;
  if (!lockData()) return false;
  bool set = (block_[12] & flag) != 0;
  unlockData();
  return set;
}

bool IpcChannel::WriteChunk(const uint8_t* data, uint32_t length) {
  if (!lockData()) {
    error_ = kIpcChannelWaitFailed;
    return false;
  }
  if (block_[12] & kIpcChannelFlagClosed) {
    unlockData();
    error_ = kIpcChannelClosed;
    return false;
  }
  if (length) std::memcpy(block_ + 16, data, length);
  putU32(block_ + 4, length);
  putU32(block_ + 8, 0);
  unlockData();
  return true;
}

int IpcChannel::ReadChunk(uint8_t* destination, uint32_t room, uint32_t* copied, bool* full) {
  if (!lockData()) {
    error_ = kIpcChannelWaitFailed;
    return -1;
  }
  if (block_[12] & kIpcChannelFlagClosed) {
    unlockData();
    error_ = kIpcChannelClosed;
    return -1;
  }
  uint32_t length = getU32(block_ + 4);
  uint32_t offset = getU32(block_ + 8);
  uint32_t capacity = Capacity();
  // The header is written by another process: sizes that do not fit the block are refused.
  if (length > capacity || offset > length) {
    unlockData();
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
  } else {
    putU32(block_ + 8, 0);
  }
  if (n) std::memcpy(destination, block_ + 16 + offset, n);
  *copied = n;
  unlockData();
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

bool IpcChannel::WaitForPeer(uint32_t timeoutMs, bool liveness) {
  for (;;) {
    platform::WaitResult r = WaitPeer(liveness ? kIpcLivenessSliceMs : timeoutMs);
    if (r.acquired()) {
      ResetOwnEvent();
      return true;
    }
    if (!r.isTimeout()) {
      error_ = kIpcChannelWaitFailed;
      return false;
    }
    if (!liveness) {
      error_ = kIpcChannelTimedOut;
      return false;
    }
    if (flagSet(kIpcChannelFlagClosed)) return true;  // the caller sees the flag
    if (!PeerAlive()) {
      error_ = kIpcChannelPeerGone;
      return false;
    }
  }
}

int IpcChannel::Send(const void* data, uint32_t length) {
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
    if (!WaitForPeer(platform::kInfinite, true)) return 0;
    if (!lockData()) {
      error_ = kIpcChannelWaitFailed;
      return 0;
    }
    uint8_t flags = block_[12];
    if (flags & kIpcChannelFlagAborted) block_[12] = flags & ~kIpcChannelFlagAborted;
    unlockData();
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
  uint32_t dummy = 0;
  if (!received) received = &dummy;
  if (!block_) {
    error_ = kIpcChannelNotOpen;
    *received = 0;
    return 0;
  }
  bool checkLiveness = liveness && timeoutMs == platform::kInfinite;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  bool skipWait = false;
  bool closed = false;
  if (lockData()) {
    closed = (block_[12] & kIpcChannelFlagClosed) != 0;
    skipWait = getU32(block_ + 8) != 0;
    unlockData();
  }
  if (closed) {
    error_ = kIpcChannelClosed;
    *received = 0;
    return 0;
  }
  for (;;) {
    if (!skipWait && !WaitForPeer(timeoutMs, checkLiveness)) {
      *received = 0;
      return 0;
    }
    skipWait = false;
    uint32_t copied = 0;
    bool full = false;
    int r = ReadChunk(out ? out + got : nullptr, size - got, &copied, &full);
    if (r < 0) {
      *received = 0;
      return 0;
    }
    peerSeen_ = true;  // the peer has the channel open: from now on its absence means it has gone
    got += copied;
    if (r == 0) {
      *received = got;
      return 0;
    }
    if (!full) break;
    SignalPeer();
  }
  *received = got;
  return 1;
}

void IpcChannel::MarkClosed() {
  if (!block_) return;
  if (lockData()) {
    block_[12] |= kIpcChannelFlagClosed;
    unlockData();
  }
  serverReply_.set();
  clientSend_.set();
}

void IpcChannel::MarkServerStopping() {
  if (!block_) return;
  if (lockData()) {
    block_[12] |= kIpcChannelFlagStopping;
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

// ---- client end ----

bool IpcClientChannel::SignalPeer() { return clientSend_.set(); }
platform::WaitResult IpcClientChannel::WaitPeer(uint32_t timeoutMs) { return serverReply_.wait(timeoutMs); }
bool IpcClientChannel::ResetOwnEvent() { return serverReply_.reset(); }

int IpcClientChannel::Open(std::u16string_view name) {
  if (block_) {
    error_ = kIpcChannelAlreadyOpen;
    return 0;
  }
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
  error_ = 0;
  return 1;
}

int IpcClientChannel::Connect(std::u16string_view connectionPointName) {
  if (!Open(connectionPointName)) return 0;
  uint32_t err = 0;
  platform::Mutex request = platform::Mutex::open(ObjectName(kIpcObjectRequestMutex), &err);
  if (!request) {
    Close();
    error_ = err == platform::kErrorFileNotFound ? kIpcChannelNoSuchChannel : kIpcChannelSystemRefused;
    return 0;
  }
  platform::WaitResult w = request.wait(kIpcConnectWaitMs);
  if (!w.acquired()) {
    Close();
    error_ = w.isTimeout() ? kIpcChannelTimedOut : kIpcChannelWaitFailed;
    return 0;
  }
  std::string text = utf16Bytes(kRequestText);
  uint8_t reply[kIpcConnectionPointCapacity + 2] = {};
  uint32_t got = 0;
  bool ok = Send(text.data(), static_cast<uint32_t>(text.size())) &&
            Receive(reply, kIpcConnectionPointCapacity, &got, kIpcConnectWaitMs, false);
  uint32_t handshakeError = error_;
  request.release();
  request.close();
  std::u16string base(baseName());
  Close();
  if (!ok) {
    error_ = handshakeError;
    return 0;
  }
  // The reply must name a channel of this connection point; anything else is refused, not opened.
  std::u16string name;
  if (!IpcChannelNameFromReply(reply, got, base, &name)) {
    error_ = kIpcChannelBadName;
    return 0;
  }
  return Open(name);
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

IpcServerChannel* IpcConnectionPoint::Accept(uint32_t dataCapacity) {
  uint8_t request[kIpcConnectionPointCapacity];
  uint32_t got = 0;
  if (!Receive(request, sizeof request, &got, platform::kInfinite, false)) return nullptr;
  if (flagSet(kIpcChannelFlagStopping)) {
    error_ = kIpcChannelStopping;
    return nullptr;
  }
  auto* channel = new IpcServerChannel;
  std::u16string name;
  for (;;) {
    uint32_t number = ++g_offspringCounter;
    name = std::u16string(baseName()) + std::u16string(kOffspring);
    for (char c : std::to_string(number)) name.push_back(char16_t(c));
    if (channel->Create(name, dataCapacity)) break;
    if (channel->GetError() != kIpcChannelExists) {
      error_ = channel->GetError();
      delete channel;
      return nullptr;
    }
  }
  std::string bytes = utf16Bytes(name);
  Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return channel;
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
