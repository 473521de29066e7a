// Fuzz target: the stream reader and the envelope unpacker. The first part of the input drives a
// sequence of reads over the rest; the whole input is also unpacked as the reply envelope of three
// messages.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ipc/wire/ipc_client_connection.h"
#include "ipc/wire/ipc_transaction.h"
#include "ipc/wire/pstream.h"
#include "ipc/wire/tests/fake_server.h"
#include "ipc/wire/ut_string.h"

namespace {

// Runs each input through two readers that share no state. readOperations treats it as a count
// byte, a script of at most 15 operations and the data those operations read; unpackEnvelope gives
// all of it to a transaction as the reply to three messages.
void readOperations(const uint8_t* data, size_t size) {
  if (size < 2) return;
  size_t ops = data[0] % 16;
  // A count byte of 19 gives 19 % 16 = 3 operations, so at least 4 bytes are needed; with exactly
  // 4 the stream is empty.
  if (ops + 1 > size) return;
  const uint8_t* script = data + 1;
  MemStreamBuf buffer(data + 1 + ops, size - 1 - ops);
  ipstream in(&buffer);
  for (size_t i = 0; i < ops; ++i) {
    switch (script[i] % 12) {
      case 0:
        in.ReadByte();
        break;
      case 1:
        in.ReadU16();
        break;
      case 2:
        in.ReadU32();
        break;
      case 3:
        in.ReadWord();
        break;
      case 4:
        in.ReadLength();
        break;
      case 5:
        in.ReadByteString();
        break;
      case 6: {
        char small[8];
        in.ReadByteStringInto(small, sizeof small);
        break;
      }
      case 7: {
        UTString s;
        in.ReadUTString(s);
        break;
      }
      case 8:
        in.ReadEndMark();
        break;
      case 9:
        // One byte selects both the operation and the distance, so the distances are 9, 21, 33 and
        // so on up to 249.
        in.Skip(script[i]);
        break;
      case 10:
        in.Seek(script[i] % 32);
        break;
      case 11: {
        uint8_t b[5];
        in.ReadBytes(b, sizeof b);
        break;
      }
    }
    // Clears a failure so that the rest of the script still reads, from wherever the failed read
    // left the stream.
    if (!in.good()) in.SetState(pstream::kGood);
  }
}

class Connection : public IpcClientConnection {
 public:
  explicit Connection(FakeTransport* t) : IpcClientConnection(IPCNET_KIND_TCP) { SetTransport(t); }
  int32_t Reserved() override { return 0; }
};

void unpackEnvelope(const uint8_t* data, size_t size) {
  Bytes reply(data, data + size);
  FakeTransport transport([&](const Bytes&) { return reply; });
  Connection connection(&transport);
  IpcTransaction t(IPCNET_KIND_TCP, 2048, false);
  t.AddMessage(new IpcMessage(47));
  t.AddMessage(new IpcMessage(46));
  t.AddMessage(new IpcMessage(5));
  // Non-zero is the result that lets parsing go on, the reverse of the _Ipc calls, where 0 means
  // success.
  if (t.Transact(&connection, 0) != 0) t.ParseReplies();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  readOperations(data, size);
  unpackEnvelope(data, size);
  return 0;
}
