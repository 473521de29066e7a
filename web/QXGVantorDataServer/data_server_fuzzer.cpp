// The data server's request handling on arbitrary form text, on a stand-in host whose client leaves after a
// few writes: no crash, no value line longer than its bound, and the error page's location never ends its comment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/QXGVantorDataServer/data_server.h"

namespace {

struct Host {
  std::string body;
  int writes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host host;
  remote::WebExtensionControlBlock block{};
  block.connection = &host;
  block.writeClient = [](void* c, const void* bytes, uint32_t* n, uint32_t) -> int {
    auto* h = static_cast<Host*>(c);
    if (++h->writes > 16) return 0;
    h->body.append(static_cast<const char*>(bytes), *n);
    return 1;
  };
  block.serverSupport = [](void* c, uint32_t request, void* buffer, uint32_t*, void*) -> int {
    if (request == remote::kWebReqIsConnected) *static_cast<int*>(buffer) = static_cast<Host*>(c)->writes < 16;
    return 1;
  };
  qxg::DataServerServices services;
  services.points = [] { return std::vector<std::u16string>{u"A", u"B"}; };
  services.read = [](std::u16string_view reference) { return std::u16string(reference) + std::u16string(reference); };
  services.text = [](uint32_t) { return std::u16string(u"text"); };
  services.sleep = [](uint32_t) {};
  qxg::ServeDataServer(&block, web::ParseFormText(std::string_view(reinterpret_cast<const char*>(data), size)),
                       services);
  // A value line holds at most its bound (the error page's lines are not value lines).
  const bool page = host.body.find("<HTML>") != std::string::npos;
  for (size_t at = 0, end; !page && (end = host.body.find("\r\n", at)) != std::string::npos; at = end + 2) {
    if (end - at > qxg::kMonitorLineChars) std::abort();
  }
  const size_t location = host.body.find("ErrorLoc=\"");
  if (location != std::string::npos && host.body.find("-->", location) != host.body.find("\" -->\r\n", location) + 2)
    std::abort();
  return 0;
}
