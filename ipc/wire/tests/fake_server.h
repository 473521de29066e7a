// Test doubles for the client: a transport that hands each request envelope to a function and delivers
// its answer the way the real transports do (a reply longer than the buffer arrives in pieces), and a
// small in-process control runtime that answers every command from a table of variables.
//
// The fake server reads and writes bytes with helpers of its own, not with the library's streams, so
// that a misreading in the library is not mirrored here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ipc/transport/ipc_net_connection.h"

using Bytes = std::vector<uint8_t>;

// Little-endian byte writer and reader of the tests.
struct ByteWriter {
  Bytes b;
  ByteWriter& u8(uint8_t v);
  ByteWriter& u16(uint16_t v);
  ByteWriter& u32(uint32_t v);
  ByteWriter& f64(double v);
  ByteWriter& raw(const void* p, size_t n);
  ByteWriter& raw(const Bytes& v) { return raw(v.data(), v.size()); }
  ByteWriter& text(const std::string& s);  // u32 count, then the bytes
};

struct ByteReader {
  const Bytes& b;
  size_t pos = 0;
  bool ok = true;
  explicit ByteReader(const Bytes& bytes, size_t start = 0) : b(bytes), pos(start) {}
  size_t left() const { return pos <= b.size() ? b.size() - pos : 0; }
  uint16_t u16();
  uint32_t u32();
  double f64();
  Bytes raw(size_t n);
  std::string text();
};

// A request envelope of the given messages; a reply envelope of the given replies.
Bytes requestEnvelope(const std::vector<Bytes>& messages);
Bytes replyEnvelope(uint16_t count, uint16_t status, const std::vector<Bytes>& replies);

class FakeTransport : public IpcNetConnection {
 public:
  using Handler = std::function<Bytes(const Bytes& request)>;

  explicit FakeTransport(Handler handler, int32_t kind = IPCNET_KIND_TCP)
      : handler_(std::move(handler)), kind_(kind) {}
  ~FakeTransport() override;

  int Call(const char16_t* host, const IpcConnectionSettings& settings, int32_t* error) override;
  int CloseConnection() override;
  int Receive(void* buffer, uint32_t size, uint32_t* received) override;
  int Send(const void* buffer, uint32_t length) override;
  int Transact(const void* request, uint32_t length, void* reply, uint32_t size, uint32_t* received) override;
  void SetTransactionTimeout(uint32_t ms) override { timeout = ms; }
  void GetTransactionTimeout(uint32_t* ms) override { *ms = timeout; }
  int32_t kind() const override { return kind_; }

  // Knobs and records of the tests.
  bool failCall = false;
  bool failSend = false;
  bool dropReply = false;           // no reply comes (a time-out)
  std::vector<size_t> dropReplyOf;  // the replies of these requests (0 the first) never come
  uint32_t cutReplyAt = 0;          // the connection ends after this many reply bytes (0: never)
  uint32_t timeout = 30000;
  std::vector<Bytes> requests;  // every request envelope sent
  int receives = 0;             // Receive calls made by the client itself
  bool closed = false;
  std::u16string host;
  IpcConnectionSettings settings{};
  bool* destroyed = nullptr;  // set when the object is deleted

 private:
  int Deliver(void* buffer, uint32_t size, uint32_t* received);

  Handler handler_;
  int32_t kind_;
  Bytes pending_;
  size_t offset_ = 0;
  bool broken_ = false;
  bool dropNext_ = false;
};

// A variable of the fake control runtime.
struct FakeVariable {
  uint16_t id = 0;
  std::string name;
  uint16_t type = 1;
  uint16_t count = 1;
  uint32_t word = 0;      // Bool, DInt and the other word types
  double real = 0;        // DReal
  std::string text;       // String
  uint32_t capacity = 0;  // String maximum length
};

class FakeServer {
 public:
  // Answers one request envelope.
  Bytes Answer(const Bytes& request);
  FakeTransport::Handler Handler() {
    return [this](const Bytes& r) { return Answer(r); };
  }

  FakeVariable& Add(FakeVariable v);
  FakeVariable* Find(uint16_t id);
  FakeVariable* Find(const std::string& name);

  std::vector<FakeVariable> variables;
  std::string runFilePath = "\\Flash Storage\\qzControl\\Project\\qzControl.run";
  Bytes forceList;
  std::map<uint16_t, Bytes> sections;
  Bytes cvd;
  uint32_t serverTimeout = 30000;
  uint16_t envelopeStatus = 0;
  bool exclusiveHeld = false;
  // Written replies of the HMI's commands.
  std::vector<Bytes> hmiRecords;  // 864-byte records of command 49
  std::vector<Bytes> hmiBlocks;   // 1848-byte blocks of 51
  std::vector<Bytes> hmiBrowse;   // 792-byte records of 45
  std::string xmlReply;
  uint32_t queryResult = 0;
  // A function that answers one code in place of the table: it reads the message's fields from the
  // request (after the code) and writes the whole reply of the message (code and status included).
  // Returning false stops the request there, as the control runtime does after some refusals.
  using Override = std::function<bool(ByteReader& request, ByteWriter& reply)>;
  std::map<uint16_t, Override> overrides;
  // Codes answered as the control runtime answers a code it has no handler for: the request stops.
  std::vector<uint16_t> unhandled;

  // Notify lists registered on this server.
  struct Item {
    uint16_t index, user1, user2, id, element;
    double deadband;
    bool reported = false;
    uint32_t lastWord = 0;
    double lastReal = 0;
    std::string lastText;
  };
  std::map<uint16_t, std::vector<Item>> lists;
  uint16_t nextListId = 1;
  std::vector<std::string> log;  // one line per command served ("12 id=3 ...")

 private:
  bool Dispatch(uint16_t code, ByteReader& in, ByteWriter& out);
  void WriteValue(const FakeVariable& v, ByteWriter& out);
  size_t cvdPos_ = 0;
};
