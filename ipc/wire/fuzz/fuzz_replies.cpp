// Fuzz target: the reply decoders of every client call. The first byte picks the call; the rest is the
// reply envelope that the transport delivers for every request of the call. The caller's storage is
// allocated to its exact size, so that a write past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "ipc/ipc_api.h"
#include "ipc/wire/ipc_client_connection.h"
#include "ipc/wire/tests/fake_server.h"
#include "ipc/wire/ut_list.h"

namespace {

// Feeds one fuzzed reply to one client call, so that the code decoding replies runs on arbitrary
// bytes. The entry point picks the call from the first input byte, parks a fake transport in
// g_next, and opens a connection through the normal connect function, which fetches the transport
// by way of the factory hook. It then runs the call and disconnects. The transport gives the same
// bytes to every request, so a request sent while connecting or closing is answered with them too.
template <typename T>
std::unique_ptr<T[]> exact(size_t n) {
  // The trailing parentheses zero the elements, so a value the decoder leaves alone reads as 0 and
  // not as stale heap data.
  return std::unique_ptr<T[]>(new T[n]());
}

// Needs an open connection. The status of each call is dropped, because a rejected reply is an
// ordinary outcome here; what counts is how the decoder treats memory.
void run(int call, IpcClientConnection* h) {
  switch (call) {
    case 0: {
      auto id = exact<uint16_t>(1), type = exact<uint16_t>(1), count = exact<uint16_t>(1);
      _IpcGetVarDetail(h, u"Speed", id.get(), type.get(), count.get());
      break;
    }
    case 1: {
      auto d = std::make_unique<IpcVarDetail>();
      d->size = 12;
      _IpcGetVarDetailEx(h, u"Speed", d.get());
      break;
    }
    case 2: {
      auto info = std::make_unique<IpcVarInfo>();
      info->size = 24;
      _IpcGetVarInfo(h, u"Speed", info.get());
      break;
    }
    case 3: {
      auto name = exact<char>(8);
      _IpcGetVarName(h, 1, name.get(), 8);
      break;
    }
    case 4: {
      auto text = exact<char>(8);
      _IpcGetInfoText(h, text.get(), 8);
      break;
    }
    case 5: {
      auto records = exact<IpcBrowseRecord>(3);
      uint16_t remaining = 1, returned = 0;
      _IpcBrowseVariables(h, &remaining, &returned, records.get(), 3, 0);
      break;
    }
    case 6: {
      auto buffer = exact<uint8_t>(3000);
      uint32_t length = 0;
      _IpcGetCVD(h, nullptr, buffer.get(), 3000, &length);
      break;
    }
    case 7: {
      auto w = exact<uint32_t>(1);
      _IpcReadVariable(h, 1, 1, 0xFFFF, w.get());
      break;
    }
    case 8: {
      auto d = exact<double>(1);
      _IpcReadVariable(h, 2, 2, 0xFFFF, d.get());
      break;
    }
    case 9: {
      // _IpcReadVariable takes no buffer size, so these 255 units are the room the decoder has to
      // keep within.
      auto t = exact<char16_t>(255);
      _IpcReadVariable(h, 24, 3, 0xFFFF, t.get());
      break;
    }
    case 10: {
      auto w = exact<uint32_t>(1);
      auto d = exact<double>(1);
      auto t = exact<char>(10);
      // Three items of different types share one reply, so a wrong length in one shifts where the
      // next is decoded. The list is deleted before the buffers its items point to, which go at
      // the end of the block.
      IpcTransaction* list = _IpcCreateList();
      _IpcAddReadItem(list, 1, 1, 0, w.get());
      _IpcAddReadItem(list, 2, 2, 0, d.get());
      _IpcAddReadItemEx(list, 3, 24, 0, t.get(), 10);
      _IpcReadList(h, list);
      _IpcDeleteList(list);
      break;
    }
    case 11: {
      auto w = exact<uint32_t>(1);
      auto d = exact<double>(1);
      auto t = exact<char16_t>(16);
      IpcNotifyItem items[3] = {};
      items[0] = {.variableId = 1, .typeCode = 1, .valueBuffer = w.get(), .valueBufferSize = 4};
      items[1] = {.variableId = 2, .typeCode = 2, .valueBuffer = d.get(), .valueBufferSize = 8};
      items[2] = {.variableId = 3, .typeCode = 24, .valueBuffer = t.get(), .valueBufferSize = 16};
      IpcNotifyList* list = _IpcCreateNotifyList();
      for (auto& it : items) _IpcAddNotifyItem(list, &it);
      uint32_t count = 0;
      IpcNotifyItem** changed = nullptr;
      _IpcCheckNotifications(h, list, &count, &changed);
      _IpcDeleteNotifyList(list);
      break;
    }
    case 12: {
      auto b = exact<uint8_t>(16);
      uint32_t length = 0;
      _IpcGetForceList(h, b.get(), 16, &length);
      break;
    }
    case 13: {
      auto b = exact<uint8_t>(16);
      uint16_t length = 0;
      _IpcGetRUNFileSection(h, 3, b.get(), 16, &length);
      break;
    }
    case 14: {
      auto b = exact<uint8_t>(16);
      uint32_t length = 0;
      _IpcReadFileBlock(h, 3, b.get(), 0, 16, &length);
      break;
    }
    case 15: {
      UTNameTable table(8);
      int fill = 1;
      uint32_t needed = 0;
      _IpcGetNamedRecords(h, &fill, &table, 1, &needed);
      // Runs whatever the status was, so entries stored before a reply broke off are freed as
      // well.
      IpcFreeNamedRecords(&table);
      break;
    }
    case 16: {
      auto r = exact<char16_t>(16);
      _IpcXmlRequest(h, u"<get/>", r.get(), 16);
      break;
    }
    case 17: {
      auto records = exact<IpcHmiBrowseRecord>(2);
      IpcHmiName names[1] = {};
      uint16_t remaining = 1, returned = 0, start = 0;
      _IpcBrowseExtended(h, &remaining, &returned, records.get(), 2, 0, &start, 1, names);
      break;
    }
    case 18: {
      auto records = exact<IpcHmiRecord>(2);
      uint16_t remaining = 1, returned = 0, third = 0;
      _IpcHmiRecordList(h, &remaining, &returned, records.get(), 2, 0, &third);
      break;
    }
    case 19: {
      auto records = exact<IpcHmiBlock>(2);
      uint16_t total = 0, returned = 0, next = 0;
      _IpcHmiBlockList(h, &total, &returned, records.get(), 2, 0, &next);
      break;
    }
    case 20: {
      uint32_t t = 0;
      _IpcGetServerTimeout(h, &t);
      break;
    }
    case 21: {
      uint32_t r = 0;
      _IpcHmiTextQuery(h, u"Q", 1, &r, 2);
      break;
    }
    case 22: {
      IpcNotifyItem item{.variableId = 1, .typeCode = 1};
      IpcNotifyList* list = _IpcCreateNotifyList();
      _IpcAddNotifyItem(list, &item);
      _IpcRegisterNotifyList(h, list);
      _IpcDeleteNotifyList(list);
      break;
    }
    // Reached for 23 alone, since the cases above cover 0 to 22 and the selector is taken modulo
    // 24. A new case needs a larger modulus in the entry point.
    default:
      _IpcNoOperation(h);
      break;
  }
}

// Holds the one transport waiting to be fetched. The exchange empties it, so a second fetch gets
// null and not a pointer that already has an owner.
IpcNetConnection* g_next = nullptr;
IpcNetConnection* take(uint32_t) { return std::exchange(g_next, nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // A first byte of 26 gives 26 % 24 = 2 and so runs _IpcGetVarInfo. An input of one byte is still
  // valid and yields an empty reply.
  int call = data[0] % 24;
  Bytes reply(data + 1, data + size);
  // The lambda refers to reply without copying it, so reply has to outlive the transport; it does,
  // being a local of this function.
  g_next = new FakeTransport([&](const Bytes&) { return reply; });
  IpcSetTransportFactory(&take);
  IpcClientConnection* h = nullptr;
  IpcConnectionSettings settings{};
  if (_IpcConnectEx(u"fuzz", &h, IPCNET_KIND_TCP, settings) == 0) {
    run(call, h);
    _IpcDisconnect(h);
  }
  // Takes the hook out again, so that it does not stay installed between inputs.
  IpcSetTransportFactory(nullptr);
  return 0;
}
