#include "ipc/wire/ipc_transaction.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ipc/transport/ipc_net_connection.h"
#include "ipc/wire/ipc_client_connection.h"

namespace {
IpcMessage* messageOf(UTListObject* object) { return static_cast<IpcMessage*>(object); }

void presetStatus(uint8_t* reply, uint32_t size) {
  // A reply too short to carry a status reads as a count mismatch.
  if (reply != nullptr && size >= IpcTransaction::kEnvelopeHeaderSize + 2) {
    reply[7] = IpcTransaction::kStatusCountMismatch;
    reply[8] = 0;
  }
}
}  // namespace

IpcTransaction::IpcTransaction(uint32_t kind, uint32_t /*unused*/, bool ownsBuffers)
    : kind_(kind), ownsBuffers_(ownsBuffers) {}

IpcTransaction::~IpcTransaction() { messages_.ClearAndDelete(true); }

void IpcTransaction::SetKind(uint32_t kind) {
  // The envelope size follows the kind: a different capacity needs a new pack.
  if (CapacityFor(kind) != CapacityFor(kind_)) packed_ = false;
  kind_ = kind;
}

int IpcTransaction::AddMessage(IpcMessage* message) {
  messages_.AddTailObject(message);
  total_ += message->RequestSize();
  packed_ = false;
  return 1;
}

int IpcTransaction::RemoveMessage(IpcMessage* message) {
  messages_.RemoveObject(message);
  total_ -= message->RequestSize();
  packed_ = false;
  delete message;
  return 1;
}

IpcMessage* IpcTransaction::FindMessage(uint16_t variable, uint16_t index) const {
  for (UTListIterator it(messages_); it.HasMore();) {
    IpcMessage* m = messageOf(it.NextObject());
    if (m->ItemVariable() == variable && m->ItemIndex() == index) return m;
  }
  return nullptr;
}

IpcMessage* IpcTransaction::FindMessage(uint16_t variable, uint16_t index, uint16_t resolutionKind,
                                        uint16_t resolutionIndex) const {
  for (UTListIterator it(messages_); it.HasMore();) {
    IpcMessage* m = messageOf(it.NextObject());
    if (m->ItemVariable() == variable && m->ItemIndex() == index &&
        m->ItemResolutionKind() == resolutionKind && m->ItemResolutionIndex() == resolutionIndex) {
      return m;
    }
  }
  return nullptr;
}

int IpcTransaction::EnvelopeCount() const {
  const int slots = 1 + static_cast<int>(rest_.size());
  int n = 0;
  while (n < slots && SlotAt(n).request != nullptr) ++n;
  return n;
}

bool IpcTransaction::MakeSlot(int i) {
  if (i == 0 || size_t(i) <= rest_.size()) return true;
  try {
    rest_.emplace_back();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void IpcTransaction::ReleaseBuffers() {
  // The first slot keeps its reply buffer (the connection's); the others go with theirs.
  first_.ownedRequest.reset();
  first_.request = nullptr;
  first_.requestLength = 0;
  first_.received = 0;
  rest_.clear();
}

int IpcTransaction::Pack(IpcClientConnection* connection) {
  const uint32_t capacity = CapacityFor(kind_);
  const uint32_t envelopeSize = capacity + kHeaderSize;
  packed_ = false;
  ReleaseBuffers();

  // A message whose budget exceeds an empty envelope can never be sent: the call fails at once.
  for (UTListIterator it(messages_); it.HasMore();) {
    if (messageOf(it.NextObject())->Budget() > envelopeSize - kEnvelopeHeaderSize) {
      status_ = kStatusTooLarge;
      return 0;
    }
  }

  UTListIterator it(messages_);
  IpcMessage* next = messageOf(it.NextObject());
  for (int i = 0; i < kMaxEnvelopes; ++i) {
    if (!MakeSlot(i)) {
      status_ = kStatusGrowFailed;
      return 0;
    }
    Slot& s = SlotAt(i);
    if (i == 0 && !ownsBuffers_) {
      if (connection == nullptr || connection->RequestBufferSize() < envelopeSize) {
        status_ = kStatusTooLarge;
        return 0;
      }
      s.request = connection->RequestBuffer();
    } else {
      s.ownedRequest.reset(new (std::nothrow) uint8_t[envelopeSize]);
      if (!s.ownedRequest) {
        status_ = kStatusGrowFailed;
        return 0;
      }
      s.request = s.ownedRequest.get();
    }

    MemStreamBuf buffer(s.request, envelopeSize);
    opstream out(&buffer);
    out.WriteU16(0);
    uint32_t reserved = kEnvelopeHeaderSize;
    uint32_t end = kEnvelopeHeaderSize;
    uint16_t count = 0;
    while (next != nullptr) {
      uint32_t budget = next->Budget();
      if (reserved + budget > envelopeSize) break;
      next->WriteRequest(out);
      if (!out.good()) {
        // The request is longer than its budget and the room left: it goes into the next envelope, or
        // fails the pack when even an empty envelope cannot hold it.
        out.SetState(pstream::kGood);
        out.Seek(end);
        if (count == 0) {
          ReleaseBuffers();
          status_ = kStatusTooLarge;
          return 0;
        }
        break;
      }
      uint32_t position = static_cast<uint32_t>(out.Tell());
      reserved += std::max(budget, position - end);
      end = position;
      ++count;
      next = messageOf(it.NextObject());
    }
    s.requestLength = end;
    out.Seek(kHeaderSize);
    out.WriteU16(count);

    if (s.reply == nullptr) {
      if (i == 0) {
        if (connection != nullptr) {
          s.reply = connection->ReplyBuffer();
          s.replySize = connection->ReplyBufferSize();
        }
      } else {
        s.ownedReply.reset(new (std::nothrow) uint8_t[envelopeSize]);
        if (!s.ownedReply) {
          status_ = kStatusGrowFailed;
          return 0;
        }
        s.reply = s.ownedReply.get();
        s.replySize = envelopeSize;
        s.ownedCapacity = envelopeSize;
      }
    }
    if (next == nullptr) {
      packed_ = true;
      return 1;
    }
  }
  // More messages than the envelopes of one transaction carry.
  ReleaseBuffers();
  status_ = kStatusTooLarge;
  return 0;
}

bool IpcTransaction::GrowReply(IpcClientConnection* connection, int i, uint32_t size) {
  Slot& s = SlotAt(i);
  if (i == 0) {
    if (!connection->GrowReplyBuffer(size)) return false;
    s.reply = connection->ReplyBuffer();
    s.replySize = connection->ReplyBufferSize();
    return true;
  }
  if (size > s.ownedCapacity) {
    uint32_t capacity = std::min(std::max(size, s.ownedCapacity + s.ownedCapacity / 2), kMaxReplySize);
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[capacity]);
    if (!larger) return false;
    std::memcpy(larger.get(), s.reply, s.replySize);
    s.ownedReply = std::move(larger);
    s.ownedCapacity = capacity;
    s.reply = s.ownedReply.get();
  }
  s.replySize = size;
  return true;
}

bool IpcTransaction::Exchange(IpcClientConnection* connection, int i) {
  IpcNetConnection* transport = connection->Transport();
  Slot& s = SlotAt(i);
  s.received = 0;
  uint32_t received = 0;
  bool ok;
  if (kind_ >= 3 && kind_ <= 5) {
    // These carriers frame their own messages: the 5-byte stream header does not travel.
    ok = transport->Transact(s.request + kHeaderSize, s.requestLength - kHeaderSize, s.reply + kHeaderSize,
                             s.replySize - kHeaderSize, &received) != 0;
    received += kHeaderSize;
    std::memcpy(s.reply, s.request, kHeaderSize);
  } else {
    ok = transport->Transact(s.request, s.requestLength, s.reply, s.replySize, &received) != 0;
  }
  if (ok) {
    s.received = received;
    return true;
  }
  if (received != s.replySize) {
    status_ = kStatusExchangeFailed;
    return false;
  }
  // The reply is longer than its buffer: grow it and take the rest.
  uint32_t offset = received;
  uint32_t step = kFirstGrowStep;
  for (;;) {
    uint64_t size = uint64_t{s.replySize} + step;
    if (size > kMaxReplySize || !GrowReply(connection, i, static_cast<uint32_t>(size))) {
      status_ = kStatusGrowFailed;
      return false;
    }
    uint32_t room = s.replySize - offset;
    uint32_t got = 0;
    int r = transport->Receive(s.reply + offset, room, &got);
    if (r == 0 && got != room) {
      status_ = kStatusExchangeFailed;
      return false;
    }
    offset += std::min(got, room);
    if (r != 0) break;
    step = std::min(step * 2, kMaxGrowStep);
  }
  s.received = offset;
  return true;
}

int IpcTransaction::Transact(IpcClientConnection* connection, int repack) {
  status_ = 0;
  if (connection == nullptr || connection->Transport() == nullptr || connection->Broken()) {
    status_ = kStatusExchangeFailed;
    return 0;
  }
  if ((!packed_ || repack != 0) && Pack(connection) == 0) return 0;
  Slot& first = first_;
  first.reply = connection->ReplyBuffer();
  first.replySize = connection->ReplyBufferSize();

  int envelopes = EnvelopeCount();
  for (int i = 0; i < envelopes; ++i) presetStatus(SlotAt(i).reply, SlotAt(i).replySize);
  bool all = envelopes > 0;
  for (int i = 0; i < envelopes; ++i) {
    // A failed exchange does not stop the others; the status keeps the last failure.
    if (!Exchange(connection, i)) all = false;
  }
  if (!all) connection->MarkBroken();
  return all ? 1 : 0;
}

int IpcTransaction::ParseReplies() {
  outOfStep_ = false;
  auto outOfStep = [this](int32_t status) {
    outOfStep_ = true;
    status_ = status;
    return 0;
  };
  UTListIterator it(messages_);
  int envelopes = EnvelopeCount();
  for (int i = 0; i < envelopes; ++i) {
    const Slot& s = SlotAt(i);
    // A reply envelope starts with ':' and carries a count and a status; anything else is not an
    // answer to this request (its bytes are never read as a status).
    if (s.received < kEnvelopeHeaderSize + 2 || s.reply == nullptr || s.reply[0] != ':') {
      return outOfStep(kStatusCountMismatch);
    }
    // Only the bytes that arrived are read: a short reply ends the stream instead of reaching stale
    // bytes of an earlier exchange.
    MemStreamBuf replyBuffer(static_cast<const uint8_t*>(s.reply), s.received);
    ipstream reply(&replyBuffer);
    MemStreamBuf requestBuffer(static_cast<const uint8_t*>(s.request), s.requestLength);
    ipstream request(&requestBuffer);

    uint16_t replyCount = reply.ReadU16();
    uint16_t envelopeStatus = reply.ReadU16();
    if (!reply.good()) return outOfStep(kStatusCountMismatch);
    if (envelopeStatus != 0) {
      status_ = envelopeStatus;
      return 0;
    }
    uint16_t requestCount = request.ReadU16();
    if (replyCount != requestCount) return outOfStep(kStatusCountMismatch);
    for (uint16_t m = 0; m < requestCount; ++m) {
      IpcMessage* message = messageOf(it.NextObject());
      if (message == nullptr) return outOfStep(kStatusCountMismatch);
      // Every reply starts with the echo of its request's code. (A reply that ends before a message's
      // part is a server that stopped the request there: short, but in step.)
      const uint8_t* echo = replyBuffer.ReadPointer();
      if (reply.Remaining() >= 2 && static_cast<uint16_t>(echo[0] | echo[1] << 8) != message->Code()) {
        message->ReadReply(reply);  // records the status as the message always has
        return outOfStep(kStatusCountMismatch);
      }
      int32_t result = message->ReadReply(reply);
      if (result != 0) {
        status_ = result;
        return 0;
      }
    }
  }
  return 1;
}
