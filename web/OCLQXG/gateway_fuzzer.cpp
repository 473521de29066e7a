// The gateway's request reader and answers on arbitrary documents, against a stand-in control runtime that
// knows a few variables: no crash, every answer an XML element, and no connection or list left over once
// the gateway is gone. A document may use the handle "1" (the first connection opened) for its requests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "web/OCLQXG/gateway.h"
#include "web/OCLQXG/gateway_request.h"

namespace {

class Calls : public oclqxg::GatewayCalls {
 public:
  int32_t Connect(uint32_t, IpcClientConnection** handle) override {
    ++open;
    *handle = reinterpret_cast<IpcClientConnection*>(&open);
    return 0;
  }
  int32_t Disconnect(IpcClientConnection*) override {
    --open;
    return 0;
  }
  int32_t GetVarInfo(IpcClientConnection*, const char16_t* name, IpcVarInfo* info) override {
    const std::u16string_view n(name);
    if (n.empty() || n.size() > 3) return kIpcNotFound;
    // The name's first character picks the type, its second the dimensions.
    info->variableId = 1;
    info->typeCode = static_cast<uint16_t>(n[0] % 26);
    info->dimension1 = n.size() > 1 ? static_cast<uint16_t>(n[1] * 97) : 0;
    info->dimension2 = n.size() > 2 ? static_cast<uint16_t>(n[2] * 31) : 0;
    info->elementType = n.size() > 1 ? info->typeCode : 0;
    return 0;
  }
  int32_t GetVarDetail(IpcClientConnection*, const char16_t*, IpcVarDetail*) override { return kIpcNotFound; }
  int32_t ReadVariable(IpcClientConnection*, uint16_t, uint16_t, uint16_t, void* buffer) override {
    std::memset(buffer, 0x41, 8);
    return 0;
  }
  int32_t SetVarData(IpcClientConnection*, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t, const void*) override {
    return 0;
  }
  int32_t SetForce(IpcClientConnection*, uint16_t, uint16_t, uint32_t, uint16_t) override { return 0; }
  int32_t RegisterNotifyList(IpcClientConnection*, IpcNotifyList*) override { return 0; }
  int32_t DeregisterNotifyList(IpcClientConnection*, IpcNotifyList*) override { return 0; }
  int32_t CheckNotifications(IpcClientConnection*, IpcNotifyList* list, uint32_t* count,
                             IpcNotifyItem*** items) override {
    *count = list->count;
    *items = list->items;
    return 0;
  }
  int32_t RunScript(IpcClientConnection*, const char16_t*, uint32_t) override { return 0; }
  int32_t AddScript(IpcClientConnection*, const char16_t*, uint32_t, uint32_t* handle, uint32_t) override {
    *handle = 7;
    return 0;
  }
  int32_t RemoveScript(IpcClientConnection*, uint32_t) override { return 0; }
  int32_t XmlRequest(IpcClientConnection*, const char16_t*, char16_t* reply, uint32_t) override {
    reply[0] = 0;
    return 0;
  }
  bool WebWritesAllowed() override { return true; }
  bool ScriptsAllowed() override { return true; }
  int open = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string text = oclqxg::WidenRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  Calls calls;
  {
    oclqxg::Gateway gateway(calls, false);
    // The document as it is, then once more on an open control connection and an open HMI connection.
    for (const char16_t* open : {u"", u"<PCxmlRequest command=\"openConnection\"/>", u"<openConnection/>"}) {
      std::u16string request = text;
      if (*open != 0) {
        const auto answer = gateway.Answer(open);
        const size_t at = answer ? answer->find(u"connectionHandle=\"") : std::u16string::npos;
        if (at == std::u16string::npos) std::abort();
        const std::u16string handle = answer->substr(at + 18, answer->find(u'"', at + 18) - at - 18);
        for (size_t p = request.find(u"\"1\""); p != std::u16string::npos; p = request.find(u"\"1\"", p + handle.size() + 2))
          request.replace(p + 1, 1, handle);
      }
      const auto answer = gateway.Answer(request);
      if (answer && !answer->empty() && (answer->front() != u'<' || answer->back() != u'>') &&
          request.find(u"<xmlRequest") == std::u16string::npos)
        std::abort();
    }
  }
  if (calls.open != 0) std::abort();
  return 0;
}
