// The transaction: the messages of one call (or of one read or write list), packed into request
// envelopes of bounded size, exchanged with the server and handed their replies.
//
// Request envelope: ':' u32 0x101, u16 message count, the requests back to back.
// Reply envelope:   ':' u32 version, u16 message count (equal to the request's), u16 envelope status,
//                   one reply per message in request order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/wire/ipc_messages.h"
#include "ipc/wire/ut_list.h"

class IpcClientConnection;

class IpcTransaction {
 public:
  static constexpr int kMaxEnvelopes = 160;
  static constexpr uint32_t kHeaderSize = 5;
  static constexpr uint32_t kEnvelopeHeaderSize = 7;  // stream header and message count
  static constexpr uint32_t kCapacity = 64000;
  static constexpr uint32_t kSmallCapacity = 3072;  // connection kinds 3, 4 and 5
  // The largest reply envelope that an exchange grows its buffer to; a longer reply fails with status 2.
  static constexpr uint32_t kMaxReplySize = 32u * 1024u * 1024u;
  static constexpr uint32_t kFirstGrowStep = 2048;
  static constexpr uint32_t kMaxGrowStep = 65536;

  // Status codes of the transaction itself (the others come from the replies).
  static constexpr int32_t kStatusGrowFailed = 2;
  static constexpr int32_t kStatusCountMismatch = 4;
  static constexpr int32_t kStatusTooLarge = 7;
  static constexpr int32_t kStatusExchangeFailed = 8;

  // `unused` is kept for the callers' shape (they pass 2048). A transaction that does not own its buffers
  // takes the connection's request buffer as its first request buffer.
  IpcTransaction(uint32_t kind, uint32_t unused, bool ownsBuffers);
  ~IpcTransaction();
  IpcTransaction(const IpcTransaction&) = delete;
  IpcTransaction& operator=(const IpcTransaction&) = delete;

  // Both answer 1. The transaction owns the message from AddMessage until it is removed (and deleted) or
  // the transaction ends.
  int AddMessage(IpcMessage* message);
  int RemoveMessage(IpcMessage* message);
  IpcMessage* FindMessage(uint16_t variable, uint16_t index) const;
  IpcMessage* FindMessage(uint16_t variable, uint16_t index, uint16_t resolutionKind,
                          uint16_t resolutionIndex) const;

  // Packs every message into envelopes; 1 on success. A message that can never fit an envelope, or more
  // messages than 160 envelopes hold, fail with status 7 and nothing packed. `connection` may be null for
  // a transaction that owns its buffers.
  int Pack(IpcClientConnection* connection);
  // Exchanges every envelope (packing first when needed or asked); non-zero when every exchange succeeded.
  // A failed exchange marks the connection broken (its link may be out of step).
  int Transact(IpcClientConnection* connection, int repack);
  // Lets every message read its reply, in order; 1 when all were read without a failure. A reply that
  // is not an envelope, or whose message count or a code echo differs from the request's, fails with
  // status 4 and leaves OutOfStep() set: it answers another request, so the connection it came over
  // is out of step with its peer.
  int ParseReplies();
  bool OutOfStep() const { return outOfStep_; }

  bool IsPacked() const { return packed_; }
  int32_t Status() const { return status_; }
  uint32_t Kind() const { return kind_; }
  void SetKind(uint32_t kind);
  uint32_t MessageCount() const { return messages_.Count(); }
  uint32_t TotalRequestSize() const { return total_; }
  // Envelopes of the last pack.
  int EnvelopeCount() const;
  const uint8_t* RequestEnvelope(int i) const { return SlotAt(i).request; }
  uint32_t RequestLength(int i) const { return SlotAt(i).requestLength; }

  static uint32_t CapacityFor(uint32_t kind) { return kind >= 3 && kind <= 5 ? kSmallCapacity : kCapacity; }

 private:
  struct Slot {
    uint8_t* request = nullptr;
    uint32_t requestLength = 0;
    std::unique_ptr<uint8_t[]> ownedRequest;
    uint8_t* reply = nullptr;
    uint32_t replySize = 0;
    uint32_t received = 0;  // bytes of the reply envelope that arrived
    std::unique_ptr<uint8_t[]> ownedReply;
    uint32_t ownedCapacity = 0;
  };

  // The first envelope's slot lives in the transaction (most transactions need no other); the others
  // are made as a pack needs them.
  Slot& SlotAt(int i) { return i == 0 ? first_ : rest_[size_t(i) - 1]; }
  const Slot& SlotAt(int i) const { return i == 0 ? first_ : rest_[size_t(i) - 1]; }
  // Makes slot i (the slots before it exist); false without memory.
  bool MakeSlot(int i);
  void ReleaseBuffers();
  bool Exchange(IpcClientConnection* connection, int i);
  bool GrowReply(IpcClientConnection* connection, int i, uint32_t size);

  uint32_t kind_;
  bool ownsBuffers_;
  bool packed_ = false;
  bool outOfStep_ = false;
  int32_t status_ = 0;
  uint32_t total_ = 0;
  UTPtrList messages_;
  Slot first_;
  std::vector<Slot> rest_;
};
