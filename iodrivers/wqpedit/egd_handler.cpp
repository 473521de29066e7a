/*
 * Exchanges EGD datagrams with other stations: it keeps the produced and consumed exchanges, sends
 * the produced ones when due and files received data under the matching consumer. Exchanges are
 * added first, then Open creates the sockets and the queue whose worker does the socket traffic,
 * and after that SendPass and ReceivePass are called repeatedly. Each exchange owns one datagram
 * buffer, header included, which ReadData and WriteData access directly. Consumer time-outs are
 * found by comparing the request id in that buffer with the one noted in the previous pass. Close
 * ends the worker before it touches the sockets.
 */
#include "iodrivers/wqpedit/egd_handler.h"

#include <cstring>
#include <new>

#include "iodrivers/wqpedit/messages.h"
#include "iodrivers/wqpedit/pumped_driver.h"
#include "iodrivers/wqpedit/resolve_address.h"

namespace wqp {

namespace {

constexpr const char16_t* kHandlerModule = u"Runtime\\EGDHandler";

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The ids are stored as their network-order values; in the datagram the address lies first octet first,
// which is the network-order value read little-endian.
bool IsMulticast(uint32_t networkOrder) { return (networkOrder & 0xE0u) == 0xE0u; }

// The minimum of the non-zero periods, as Open takes it.
void TakeSmaller(uint32_t* minimum, uint64_t periodMs) {
  const uint32_t p = static_cast<uint32_t>(periodMs);
  if (*minimum == 0 || p < *minimum) *minimum = p;
}

}  // namespace

// ---- Exchanges ----------------------------------------------------------------------------------------------

EGDExchange::EGDExchange(uint32_t direction) : direction(direction) {
  // A producer's first datagram carries id 1, because consumers here take 0 to mean that nothing
  // has been received yet.
  if (direction == kProduced) requestId = 1;
}

EGDExchange::~EGDExchange() = default;

void EGDExchange::MakeUnhealthy(const EGDTimeStamp& now) {
  // Only the change from healthy sets the time. Repeated failures leave it alone, so
  // RecoverReceiveSocket can measure how long the exchange has been down without interruption.
  if (health == kHealthy) unhealthySince = now;
  health = kUnhealthy;
}

void EGDExchange::Fail(int32_t code, int32_t detail, const EGDTimeStamp& now) {
  lastError = code;
  errorDetail = detail;
  ++counters[kFailures];
  MakeUnhealthy(now);
}

// ---- Tables -------------------------------------------------------------------------------------------------

EGDHandler::EGDHandler() = default;

// Close must come first: it ends the worker, which writes to the sendStatus of exchanges that are
// deleted below.
EGDHandler::~EGDHandler() {
  Close();
  for (EGDExchange* e = consumedHead_; e != nullptr;) {
    EGDExchange* next = e->listNext;
    delete e;
    e = next;
  }
  for (EGDExchange* e = producedHead_; e != nullptr;) {
    EGDExchange* next = e->listNext;
    delete e;
    e = next;
  }
}

uint32_t EGDHandler::ConsumedBucketOf(uint32_t producerId) {
  return ((producerId >> 24) & 0xFFu) + ((producerId >> 8) & 0x100u);
}

namespace {

// The sort keys within a bucket.
uint64_t ProducedKey(uint32_t exchangeId, uint32_t producerId) { return uint64_t{exchangeId} << 32 | producerId; }
// The producer is the high half here because consumed buckets are chosen by producer; produced
// ones are chosen by exchange id, so that id leads in ProducedKey. Find and Insert must use the
// same key, or the sorted search stops too early.
uint64_t ConsumedKey(uint32_t exchangeId, uint32_t producerId) { return uint64_t{producerId} << 32 | exchangeId; }

}  // namespace

EGDExchange* EGDHandler::FindProduced(uint32_t exchangeId, uint32_t producerId) const {
  const uint64_t key = ProducedKey(exchangeId, producerId);
  for (EGDExchange* e = produced_[exchangeId & 0x1FFu]; e != nullptr; e = e->bucketNext) {
    const uint64_t k = ProducedKey(e->exchangeId, e->producerId);
    // Buckets are sorted by ascending key, so the first key that is not smaller settles the
    // search: it is either the match or proof that there is none.
    if (k >= key) return k == key ? e : nullptr;
  }
  return nullptr;
}

EGDExchange* EGDHandler::FindConsumed(uint32_t exchangeId, uint32_t producerId) const {
  const uint64_t key = ConsumedKey(exchangeId, producerId);
  for (EGDExchange* e = consumed_[ConsumedBucketOf(producerId)]; e != nullptr; e = e->bucketNext) {
    const uint64_t k = ConsumedKey(e->exchangeId, e->producerId);
    if (k >= key) return k == key ? e : nullptr;
  }
  return nullptr;
}

// Takes ownership of the exchange in every case: on a duplicate it is deleted here, so the caller
// must not touch it after a non-zero result. Each exchange is linked twice, into its sorted bucket
// for lookups and into the list of its direction, in order of insertion, for the passes.
int32_t EGDHandler::Insert(EGDExchange* exchange) {
  const bool produced = exchange->direction == kProduced;
  auto keyOf = produced ? ProducedKey : ConsumedKey;
  const uint64_t key = keyOf(exchange->exchangeId, exchange->producerId);
  EGDExchange** head =
      produced ? &produced_[exchange->exchangeId & 0x1FFu] : &consumed_[ConsumedBucketOf(exchange->producerId)];
  EGDExchange* previous = nullptr;
  EGDExchange* at = *head;
  while (at != nullptr && keyOf(at->exchangeId, at->producerId) < key) {
    previous = at;
    at = at->bucketNext;
  }
  // Duplicates are sought within one direction only. A produced and a consumed exchange may share
  // both ids, which is why the lookups below try the two tables in a fixed order.
  if (at != nullptr && keyOf(at->exchangeId, at->producerId) == key) {
    delete exchange;
    return Messages().Raise(kEgdDuplicateExchange);
  }
  exchange->bucketPrevious = previous;
  exchange->bucketNext = at;
  if (at != nullptr) at->bucketPrevious = exchange;
  if (previous != nullptr) {
    previous->bucketNext = exchange;
  } else {
    *head = exchange;
  }
  EGDExchange*& listHead = produced ? producedHead_ : consumedHead_;
  EGDExchange*& listTail = produced ? producedTail_ : consumedTail_;
  if (listTail != nullptr) {
    listTail->listNext = exchange;
  } else {
    listHead = exchange;
  }
  listTail = exchange;
  if (!produced) ++consumedCount_;
  return 0;
}

namespace {

// Steps 1-3 of adding an exchange: null after raising 802.
EGDExchange* MakeExchange(EGDHandler* handler, uint32_t direction, uint32_t exchangeId, uint32_t producerId,
                          std::string_view sourceText, std::string_view addressText, uint32_t interfaceAddress,
                          uint16_t dataLength, uint16_t signature, uint32_t periodMs, uint32_t timeoutMs) {
  // The unique_ptr frees the half-built exchange on each early return; ownership passes to the
  // caller only at release.
  std::unique_ptr<EGDExchange> e(new (std::nothrow) EGDExchange(direction));
  if (!e) {
    RaiseInternal(kHandlerModule, __LINE__);
    return nullptr;
  }
  e->handler = handler;
  e->exchangeId = exchangeId;
  e->producerId = producerId;
  e->dataLength = dataLength;
  e->signature = signature;
  // ResolveAddress answers 0 for failure, unlike most calls here, where 0 means success.
  if (ResolveAddress(sourceText, &e->sourceAddress) == 0 || ResolveAddress(addressText, &e->address) == 0) {
    RaiseInternal(kHandlerModule, __LINE__);
    return nullptr;
  }
  e->interfaceAddress = interfaceAddress;
  e->socketAddress = platform::Ipv4Endpoint{e->address, kEgdPort};
  e->period = EGDTimeStamp(periodMs);
  e->updateTimeout = EGDTimeStamp(direction == kConsumed ? timeoutMs : 0u);
  e->started = 0;
  // The trailing parentheses zero the buffer, and two things rest on that: a first byte of 0 makes
  // Send build the header, and a stored request id of 0 tells ReceivePass that nothing has
  // arrived.
  e->datagram.reset(new (std::nothrow) uint8_t[kEgdDatagramSize]());
  if (!e->datagram) {
    RaiseInternal(kHandlerModule, __LINE__);
    return nullptr;
  }
  e->multicastTtl = 32;
  return e.release();
}

}  // namespace

int32_t EGDHandler::AddConsumedExchange(uint32_t periodMs, uint32_t updateTimeoutMs, uint32_t exchangeId,
                                        uint32_t producerId, std::string_view sourceText, std::string_view receiveText,
                                        uint32_t interfaceAddress, uint16_t dataLength, uint16_t signature) {
  EGDExchange* e = MakeExchange(this, kConsumed, exchangeId, producerId, sourceText, receiveText, interfaceAddress,
                                dataLength, signature, periodMs, updateTimeoutMs);
  if (e == nullptr) return kInternalError;
  const uint32_t group = e->address;
  if (const int32_t r = Insert(e); r != 0) return r;
  if (IsMulticast(group)) {
    // The group table is filled from the front and 0 marks a free entry, so reaching a 0 proves
    // the group is not listed yet. Several exchanges on one group share one entry, and
    // OpenReceiveSocket joins it once per interface.
    for (uint32_t& slot : groups_) {
      if (slot == group) return 0;
      if (slot == 0) {
        slot = group;
        return 0;
      }
    }
    return RaiseInternal(kHandlerModule, __LINE__);
  }
  return 0;
}

int32_t EGDHandler::AddProducedExchange(uint32_t periodMs, uint32_t exchangeId, uint32_t producerId,
                                        std::string_view sourceText, std::string_view destinationText,
                                        uint32_t interfaceAddress, uint16_t dataLength, uint16_t signature) {
  EGDExchange* e = MakeExchange(this, kProduced, exchangeId, producerId, sourceText, destinationText,
                                interfaceAddress, dataLength, signature, periodMs, 0);
  if (e == nullptr) return kInternalError;
  return Insert(e);
}

int32_t EGDHandler::ReadData(uint32_t exchangeId, uint32_t producerId, int32_t offset, int32_t length,
                             void* destination) {
  // With the same ids in both directions the consumed exchange is read. GetHealth looks in the
  // opposite order and reports the produced one.
  EGDExchange* e = FindConsumed(exchangeId, producerId);
  if (e == nullptr) e = FindProduced(exchangeId, producerId);
  if (e == nullptr) {
    RaiseInternal(kHandlerModule, __LINE__);
    return -1;
  }
  if (destination == nullptr) return -1;
  if (length == 0) return 0;
  // Offsets count from the first data byte, and negative ones reach back into the header: offset 2
  // - kEgdHeaderSize with length 2 reads the request id.
  if (offset < -static_cast<int32_t>(kEgdHeaderSize) || length < 0 || offset >= static_cast<int32_t>(e->dataLength)) {
    return -1;
  }
  // A read past the end is shortened: with 10 data bytes, offset 8 and length 4 yield 2. Callers
  // must use the returned count.
  const int32_t count = std::min<int32_t>(e->dataLength - offset, length);
  std::memcpy(destination, e->datagram.get() + kEgdHeaderSize + offset, static_cast<size_t>(count));
  return count;
}

int32_t EGDHandler::WriteData(uint32_t exchangeId, uint32_t producerId, int32_t offset, int32_t length,
                              const void* source) {
  EGDExchange* e = FindProduced(exchangeId, producerId);
  if (e == nullptr) {
    RaiseInternal(kHandlerModule, __LINE__);
    return -1;
  }
  if (source == nullptr) return -1;
  if (length == 0) return 0;
  // Unlike a read, a write is all or nothing: with 10 data bytes, offset 8 and length 4 are
  // refused because 12 exceeds 10. The sum is taken in 64 bits so that a large offset cannot
  // overflow it.
  if (offset < 0 || length < 0 || int64_t{offset} + length > e->dataLength) return -1;
  const int32_t count = std::min<int32_t>(e->dataLength - offset, length);
  // The bytes go straight into the datagram that the next Send hands to the queue; nothing is sent
  // from here.
  std::memcpy(e->datagram.get() + kEgdHeaderSize + offset, source, static_cast<size_t>(count));
  return count;
}

int32_t EGDHandler::GetHealth(uint32_t exchangeId, uint32_t producerId, uint32_t* health) {
  EGDExchange* e = FindProduced(exchangeId, producerId);
  if (e == nullptr) e = FindConsumed(exchangeId, producerId);
  *health = 0;
  // An unknown exchange is not an error for this call: it reports health 0 and still returns 0.
  if (e == nullptr) return 0;
  if (e->direction != kProduced && e->direction != kConsumed) {
    RaiseInternal(kHandlerModule, __LINE__);
    return 0;
  }
  *health = e->health;
  return 0;
}

int32_t EGDHandler::GetError(uint32_t exchangeId, uint32_t producerId, int32_t* code, int32_t* detail) {
  EGDExchange* e = FindConsumed(exchangeId, producerId);
  if (e == nullptr) e = FindProduced(exchangeId, producerId);
  if (e == nullptr) {
    *code = *detail = 0;
    return kEgdExchangeNotFound;
  }
  *code = e->lastError;
  *detail = e->errorDetail;
  return 0;
}

int32_t EGDHandler::GetStatistics(uint32_t exchangeId, uint32_t producerId, uint32_t* record) {
  if (record == nullptr) return RaiseInternal(kHandlerModule, __LINE__);
  // Counters that do not apply to the exchange's direction are not filled in below and so read as
  // 0.
  std::memset(record, 0, kCounterCount * sizeof(uint32_t));
  const EGDExchange* c = FindConsumed(exchangeId, producerId);
  const EGDExchange* p = FindProduced(exchangeId, producerId);
  if (c != nullptr) {
    for (uint32_t w : {kAccepted, kFailures, kTooLongCount, kUnusedCount, kMissedData, kStale, kSignatureConflicts,
                       kTooShortCount, kVersionMismatches}) {
      record[w] = c->counters[w];
    }
  }
  if (p != nullptr) {
    record[kSendsConfirmed] = p->counters[kSendsConfirmed];
    record[kTransmitOverflows] = p->counters[kTransmitOverflows];
    // Both directions count failures in the same field, so the producer's number is used only when
    // there is no consumer to supply it.
    if (c == nullptr) record[kFailures] = p->counters[kFailures];
  }
  return c != nullptr && p != nullptr ? kEgdExchangeNotFound : 0;
}

// ---- Sockets ------------------------------------------------------------------------------------------------

int32_t EGDHandler::StartSocketLibrary() {
  // The host's sockets need no start; the flag keeps the start-stop pairing.
  libraryStarted_ = 1;
  return 0;
}

int32_t EGDHandler::StopSocketLibrary() {
  libraryStarted_ = 0;
  return 0;
}

uint32_t EGDHandler::ReceiveBufferSize(uint32_t consumedCount) {
  // Allows 1478 bytes per consumed exchange, goes up to the next 4096 boundary and returns at
  // least 8192. Ten exchanges give 14780 / 4096 = 3, then 4 * 4096 = 16384; one exchange gives
  // 4096, raised to 8192.
  const uint32_t size = ((consumedCount * 1478u) / 4096u + 1u) * 4096u;
  return size < 8192u ? 8192u : size;
}

int32_t EGDHandler::OpenSendSocket(EGDExchange& e) {
  iodrv::MessageTable& m = Messages();
  // Notes the failure on the exchange as well as raising it, so that GetError can later tell which
  // exchange was affected.
  auto fail = [&](int32_t code, int error) {
    e.lastError = code;
    e.errorDetail = error;
    return m.Raise(code, error);
  };
  int error = 0;
  e.socket = platform::openDatagramSocket(&error);
  if (e.socket == platform::kInvalidSocket) return fail(kEgdSocketFailed, error);
  if (!IsMulticast(e.address)) {
    // The destination may be a broadcast address, and the socket refuses to send to one without
    // this option.
    if (const int err = platform::setBroadcast(e.socket, true); err != 0) return fail(kEgdProducedBroadcastFailed, err);
  } else {
    // Any free local port: the receive socket holds 18246.
    if (const int err = platform::bindIpv4(e.socket, {0, 0}); err != 0) return fail(kEgdBindFailed, err);
    if (const int err = platform::joinMulticastGroup(e.socket, e.address, e.interfaceAddress); err != 0) {
      return fail(kEgdJoinFailed, err);
    }
    if (const int err = platform::setBroadcast(e.socket, true); err != 0) return fail(kEgdProducedBroadcastFailed, err);
    if (const int err = platform::setReuseAddress(e.socket, true); err != 0) {
      return fail(kEgdMulticastSettingsFailed, err);
    }
    if (const int err = platform::setMulticastTtl(e.socket, static_cast<uint8_t>(e.multicastTtl)); err != 0) {
      return fail(kEgdMulticastSettingsFailed, err);
    }
    if (const int err = platform::setMulticastInterface(e.socket, e.interfaceAddress); err != 0) {
      return fail(kEgdMulticastSettingsFailed, err);
    }
  }
  if (const int err = platform::setNonBlocking(e.socket, true); err != 0) return fail(kEgdSocketFailed, err);
  e.health = kHealthy;
  e.started = 0;
  // Clearing the type byte makes the next Send rebuild the whole header, which also resets the
  // stored request id.
  e.datagram[0] = 0;
  return 0;
}

int32_t EGDHandler::OpenReceiveSocket() {
  iodrv::MessageTable& m = Messages();
  int error = 0;
  if (receiveSocket_ == platform::kInvalidSocket) {
    receiveSocket_ = platform::openDatagramSocket(&error);
    if (receiveSocket_ == platform::kInvalidSocket) return m.Raise(kEgdSocketFailed, error);
  }
  if (const int err = platform::bindIpv4(receiveSocket_, {0, kEgdPort}); err != 0) {
    // A socket that failed to bind is not kept: the next attempt starts afresh.
    platform::closeSocket(receiveSocket_);
    receiveSocket_ = platform::kInvalidSocket;
    if (err == platform::wsa::kAddressInUse) return m.Raise(kEgdPortInUse);
    return m.Raise(kEgdBindFailed, err);
  }
  const LocalInterface* table = LocalInterfaceTable();
  for (uint32_t group : groups_) {
    if (group == 0) continue;
    // The interface table ends at its first zero address. Joining on each interface lets a group
    // be heard whichever network its producer is on.
    for (int i = 0; i < kMaxLocalInterfaces && table[i].address != 0; ++i) {
      if (const int err = platform::joinMulticastGroup(receiveSocket_, group, table[i].address); err != 0) {
        return m.Raise(kEgdJoinFailed, err);
      }
    }
  }
  if (const int err = platform::setBroadcast(receiveSocket_, true); err != 0) {
    return m.Raise(kEgdReceiveBroadcastFailed, err);
  }
  if (const int err = platform::setReceiveBufferSize(receiveSocket_, ReceiveBufferSize(consumedCount_)); err != 0) {
    return m.Raise(kEgdReceiveBufferFailed, err);
  }
  return 0;
}

int32_t EGDHandler::Open() {
  int32_t result = 0;
  uint32_t producedMin = 0, consumedMin = 0;
  for (EGDExchange* e = producedHead_; e != nullptr; e = e->listNext) {
    // The loop goes on after a failure so that every produced exchange is tried and keeps its own
    // error; the last code is returned. Sockets that are already open are left as they are.
    if (e->socket == platform::kInvalidSocket) {
      if (const int32_t r = OpenSendSocket(*e); r != 0) result = r;
    }
    TakeSmaller(&producedMin, e->period.ToMilliseconds());
  }
  if (result != 0) return result;
  if (const int32_t r = OpenReceiveSocket(); r != 0) return r;
  for (EGDExchange* e = consumedHead_; e != nullptr; e = e->listNext) {
    e->started = 0;
    // Id 0 means nothing seen yet, so the first datagram after opening counts neither as stale nor
    // as following a gap.
    e->requestId = 0;
    TakeSmaller(&consumedMin, e->period.ToMilliseconds());
  }
  renewPending_ = false;
  queue_.reset(new (std::nothrow) QueuedDatagramSocket(consumedMin, producedMin));
  if (queue_ && queue_->SetReceiveSocket(receiveSocket_) != kSOk) queue_.reset();
  if (!queue_) return Messages().Raise(kOutOfMemory);
  return 0;
}

int32_t EGDHandler::Close() {
  // The worker ends first: nothing it uses is closed under it.
  queue_.reset();
  renewPending_ = false;
  if (receiveSocket_ != platform::kInvalidSocket) platform::closeSocket(receiveSocket_);
  receiveSocket_ = platform::kInvalidSocket;
  const EGDTimeStamp now = EGDTimeStamp::Current();
  for (EGDExchange* e = producedHead_; e != nullptr; e = e->listNext) {
    e->MakeUnhealthy(now);
    if (e->socket != platform::kInvalidSocket) platform::closeSocket(e->socket);
    e->socket = platform::kInvalidSocket;
    // The worker has ended, so nobody else writes the status now. Clearing it keeps an old result
    // from being credited to the first send after the next Open.
    e->sendStatus.store(0);
  }
  return 0;
}

// ---- The send pass ------------------------------------------------------------------------------------------

void EGDHandler::SendPass() {
  const EGDTimeStamp now = EGDTimeStamp::Current();
  for (EGDExchange* e = producedHead_; e != nullptr; e = e->listNext) {
    if (e->socket == platform::kInvalidSocket) {
      e->MakeUnhealthy(now);
      continue;
    }
    // The first pass sends at once instead of waiting a full period, and starts the period from
    // there.
    if (e->started == 0) {
      e->started = 1;
      e->lastTime = e->secondTime = now;
      Send(*e, now);
      continue;
    }
    const EGDTimeStamp due = e->lastTime + e->period;
    bool send = due <= now;
    if (!send) {
      // Waiting for the next pass, expected one pass length later, would miss the due time by more than
      // sending now anticipates it.
      const EGDTimeStamp next = now + (now - e->lastTime);
      // Example with a period of 100 ms and the last send at 0: at 60 the next pass is expected at
      // 120, 20 late against 40 early, so it waits; at 70 it is expected at 140, 40 late against
      // 30 early, so it sends now.
      send = next > due && (next - due) > (due - now);
    }
    if (send) {
      // The next period counts from this send and not from the due time, so a long delay is
      // followed by one datagram and not by a burst that catches up.
      e->lastTime = e->secondTime = now;
      Send(*e, now);
    }
  }
}

void EGDHandler::Send(EGDExchange& e, const EGDTimeStamp& now) {
  uint8_t* d = e.datagram.get();
  // The fixed header fields are written once and kept between sends; only the request id and the
  // time stamp change below.
  if (d[0] != 13 || d[1] != 1) {
    std::memset(d, 0, kEgdHeaderSize);
    d[0] = 13;
    d[1] = 1;
    Put32(d + 4, e.producerId);
    Put32(d + 8, e.exchangeId);
    Put16(d + 24, e.signature);
  }
  Put32(d + 12, e.lastTime.Seconds());
  Put32(d + 16, e.lastTime.Nanoseconds());
  // The stored header keeps the request id of the last datagram handed to the socket: the driver reads it
  // to learn whether the control byte of a station went out.
  const uint16_t previousId = Get16(d + 2);
  Put16(d + 2, e.requestId);
  // The id wraps from 65535 to 1 and skips 0. It advances even when nothing goes out: if 7 is held
  // back, the stored id returns to 6 and the next datagram carries 8, so the consumer sees a gap.
  e.requestId = e.requestId == 65535 ? 1 : static_cast<uint16_t>(e.requestId + 1);
  const uint32_t length = e.dataLength + kEgdHeaderSize;
  // The worker writes a status once per datagram; one still queued or in flight is left for it to finish.
  int32_t status = queue_ ? e.sendStatus.load() : kSendQueued;
  // The status must be cleared before Enqueue: the worker may finish the new datagram at any
  // moment after that, and a later store would wipe out its result.
  if (status != kSendQueued && status != kSendInFlight) e.sendStatus.store(0);
  bool sendNow = true;
  switch (status) {
    case 0:
      break;
    case kSendQueued:
    case kSendInFlight:
      e.Fail(kEgdTransmitOverflow, platform::wsa::kAlready, now);
      ++e.counters[kTransmitOverflows];
      // One datagram per exchange is outstanding at a time, because both would report through the
      // same status word.
      sendNow = false;
      break;
    case kSendDone:
      ++e.counters[kSendsConfirmed];
      e.health = kHealthy;
      break;
    // The previous datagram is finished with, although it was dropped, so the failure is counted
    // and the new one is still sent.
    case kSendDropped:
      e.Fail(kEgdTransmitOverflow, platform::wsa::kAlready, now);
      ++e.counters[kTransmitOverflows];
      break;
    case kSendShutdown:
      e.Fail(kEgdSendFailed, platform::wsa::kNotSocket, now);
      break;
    // Any other value is the socket error of the previous send and is kept as the error detail.
    // The new datagram is still tried.
    default:
      e.Fail(kEgdSendFailed, status, now);
      break;
  }
  if (!sendNow) {
    Put16(d + 2, previousId);
    return;
  }
  if (!queue_ || queue_->Enqueue(e.socket, &e.socketAddress, d, length, &e.sendStatus) != kSOk) {
    Put16(d + 2, previousId);
    e.Fail(kEgdSendFailed, platform::wsa::kNotSocket, now);
  }
}

// ---- The receive pass ---------------------------------------------------------------------------------------

bool EGDHandler::IsOwnOrGroupAddress(uint32_t address) const {
  if (address == 0xFFFFFFFFu) return true;
  const LocalInterface* table = LocalInterfaceTable();
  for (int i = 0; i < kMaxLocalInterfaces && table[i].address != 0; ++i) {
    if (table[i].address == address) return true;
  }
  for (uint32_t group : groups_) {
    if (group != 0 && group == address) return true;
  }
  return false;
}

void EGDHandler::AcceptDatagram(const uint8_t* d, uint32_t length, uint32_t sourceAddress) {
  // Twelve bytes are enough to read both ids. Anything longer but still incomplete goes on, so
  // that it can be counted against its exchange as too short.
  if (d == nullptr || length < 12 || d[0] != 13) return;
  // Datagrams that this host sent itself, for instance to a group it has also joined, must not be
  // taken as input.
  if (IsOwnOrGroupAddress(sourceAddress)) return;
  EGDExchange* e = FindConsumed(Get32(d + 8), Get32(d + 4));
  if (e == nullptr) return;
  // Only the exchange's producer writes it.
  if (!acceptAnySender_ && sourceAddress != e->producerId && sourceAddress != e->sourceAddress) return;
  const EGDTimeStamp now = EGDTimeStamp::Current();
  const uint16_t r = Get16(d + 2);
  // This is the id noted by the last ReceivePass; it does not move while the queue is being
  // drained, so datagrams taken in one pass are all compared with the same value.
  const uint16_t q = e->requestId;
  bool stale = false;
  // With 10 noted and 13 received, 13 - 10 - 1 = 2 datagrams are counted as missed.
  if (q != 0 && r > q + 1) e->counters[kMissedData] += static_cast<uint32_t>(r - q - 1);
  // Only a small step back is stale: 95 after 100 is, whereas 1 after 65535 is 65534 behind and is
  // taken as new. This lets the id wrap and lets a producer start over from a much lower id.
  if (q != 0 && r < q && q - r <= 20) {
    stale = true;
    ++e->counters[kStale];
  }
  // Every length is checked before anything is copied.
  const uint32_t expected = e->dataLength + kEgdHeaderSize;
  // This check has to precede the reads of bytes 20 and 25, since a datagram gets this far with as
  // few as 12 bytes.
  if (length < expected) {
    ++e->counters[kTooShortCount];
    e->Fail(kEgdTooShort, static_cast<int32_t>(expected - length), now);
    return;
  }
  if (d[1] != 1) {
    ++e->counters[kVersionMismatches];
    e->Fail(kEgdBadVersion, 0, now);
    return;
  }
  const uint8_t major = d[25];
  const uint8_t ownMajor = static_cast<uint8_t>(e->signature >> 8);
  // Only the major half of the signature must agree, and 0 on either side turns the check off.
  // 0x0102 accepts 0x0105 but refuses 0x0201.
  if (major != 0 && ownMajor != 0 && major != ownMajor) {
    ++e->counters[kSignatureConflicts];
    e->Fail(kEgdSignatureConflict, 0, now);
    return;
  }
  if (length > expected) {
    ++e->counters[kTooLongCount];
    e->Fail(kEgdTooLong, static_cast<int32_t>(length - expected), now);
    return;
  }
  // Bit 0 of the status field is the producer reporting a problem. It is recorded for GetError,
  // but the data is still taken and the exchange stays healthy.
  if (d[20] & 1) e->lastError = kEgdProducerProblem;
  if (!stale) {
    // The header is copied along with the data, because the request id inside it is how
    // ReceivePass notices that something new arrived. A stale datagram is counted as accepted but
    // changes neither data nor health.
    std::memcpy(e->datagram.get(), d, expected);
    e->health = kHealthy;
  }
  ++e->counters[kAccepted];
}

void EGDHandler::ReceivePass() {
  while (queue_) {
    uint32_t length = 0, error = 0;
    platform::Ipv4Endpoint source;
    const HRESULT r = queue_->TakeReceived(receiveBuffer_, sizeof receiveBuffer_, &length, &source, &error);
    if (r != kSOk) break;
    // A datagram too large for the buffer is still passed on, so that it can be judged against its
    // exchange. Any other error ends the pass, and the time-out checks wait for the next one.
    if (error != 0 && error != static_cast<uint32_t>(platform::wsa::kMessageSize)) {
      Messages().Raise(kSocketError, static_cast<int32_t>(error));
      return;
    }
    AcceptDatagram(receiveBuffer_, length, source.address);
  }
  const EGDTimeStamp now = EGDTimeStamp::Current();
  for (EGDExchange* e = consumedHead_; e != nullptr; e = e->listNext) {
    // The time-out runs from the first pass and not from Open, so a delay between the two is not
    // held against the producer.
    if (e->started == 0) {
      e->started = 1;
      e->health = kUnhealthy;
      e->unhealthySince = now;
      e->lastTime = now;
      e->secondTime = e->lastTime;
    }
    const uint16_t stored = Get16(e->datagram.get() + 2);
    // An unchanged id means that no datagram has been stored since the last pass, whether none
    // came or all were refused.
    if (stored == e->requestId) {
      if (now > e->lastTime + e->updateTimeout) {
        e->lastError = kEgdTimeout;
        ++e->counters[kMissedData];
        ++e->counters[kFailures];
        e->MakeUnhealthy(now);
        // Restarting the clock makes continued silence count once per update time-out instead of
        // once per pass.
        e->lastTime = now;
      }
    } else {
      e->requestId = stored;
      e->lastTime = now;
    }
  }
  RecoverReceiveSocket(now);
}

// Replaces a receive socket that has gone silent, in two stages spread over several passes: the
// old socket is handed to the worker for closing, and a new one is opened once that is done.
void EGDHandler::RecoverReceiveSocket(const EGDTimeStamp& now) {
  if (!queue_) return;
  if (renewPending_) {
    // The replaced socket is closed by the worker at the end of its cycle; only then is the port free.
    if (queue_->SocketToClose() != platform::kInvalidSocket) return;
    renewPending_ = false;
    if (OpenReceiveSocket() == 0) {
      queue_->SetReceiveSocket(receiveSocket_);
    } else if (receiveSocket_ != platform::kInvalidSocket) {
      // The open can fail after the bind, for instance on a group join, and leave a socket behind.
      // Dropping it makes a later attempt start with a new one.
      platform::closeSocket(receiveSocket_);
      receiveSocket_ = platform::kInvalidSocket;
    }
    return;
  }
  // Renewal helps only a consumer that hears nothing: with no consumed exchange, or one that is healthy or
  // not yet unhealthy for its whole update time-out, the socket stays.
  if (consumedHead_ == nullptr || queue_->SocketToClose() != platform::kInvalidSocket) return;
  for (EGDExchange* e = consumedHead_; e != nullptr; e = e->listNext) {
    // A single exchange is enough to keep the socket. With a time-out of 200 ms, one that became
    // unhealthy at 1000 blocks renewal until 1200.
    if (e->health == kHealthy || now < e->unhealthySince + e->updateTimeout) return;
  }
  // Restarting the clocks gives the new socket a full update time-out to prove itself before the
  // next renewal.
  for (EGDExchange* e = consumedHead_; e != nullptr; e = e->listNext) e->unhealthySince = now;
  // The queue is told to stop receiving before the old socket is handed over for closing, so the
  // worker is not left with a closed socket to receive from.
  queue_->SetReceiveSocket(platform::kInvalidSocket);
  if (receiveSocket_ != platform::kInvalidSocket) {
    queue_->SetSocketToClose(receiveSocket_);
    renewPending_ = true;
  }
  receiveSocket_ = platform::kInvalidSocket;
  // With no old socket to wait for, as after an earlier failed attempt, the port is not held by
  // this handler and the new socket can be opened in the same pass.
  if (!renewPending_ && OpenReceiveSocket() == 0) queue_->SetReceiveSocket(receiveSocket_);
}

}  // namespace wqp
