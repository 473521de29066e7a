// HTTP requests on an arbitrary byte stream: the bytes arrive over a socket pair and a web connection
// serves them as a loopback peer's, one request after the other (heads, bodies of PUT and POST, URL
// decoding and mapping, the static files on a scratch web root; no extension folder). No crash, no hang,
// and every mapped path within its length and below its base.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/fs/panel_path.h"
#include "platform/testing/fuzz_panel_root.h"
#include "remote/server/vexil_http.h"
#include "remote/server/vexil_web_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path& root = [] () -> const std::filesystem::path& {
    const auto& r = qzfuzz::ScratchPanelRoot("vexil_http");
    std::filesystem::create_directories(r / "Web" / "a");
    return r;
  }();
  (void)root;
  static const remote::VexilSettings settings = [] {
    remote::VexilSettings s;
    s.webServerRoot = u"\\Web";
    s.defaultFile = u"\\Web\\index.html";
    s.extensionFolder.clear();
    s.maximumPostBytes = 65536;
    return s;
  }();
  if (size > 200000) size = 200000;
  // The first line of the input is also mapped as a URL on its own.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const remote::VexilWebPath mapped = remote::MapVexilUrl(text.substr(0, text.find('\n')), settings);
  if (mapped.ok && (mapped.path.size() > remote::kVexilWebPathChars || mapped.path.find(u"..") != std::u16string::npos))
    std::abort();

  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  int sndbuf = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);  // an answer never waits
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(pair[1], SHUT_WR);

  remote::VexilSocket socket(pair[0]);
  remote::VexilSession session;
  session.loopbackPeer = true;
  auto packet = std::make_unique<remote::VexilPacket>();
  {
    remote::VexilHttpConnection connection(socket, session, *packet);
    // The answers pile up at the other end unread: drop them as they come so that no send waits.
    for (int requests = 0; requests < 64 && connection.ServeOne(settings); ++requests) {
      char sink[65536];
      while (::recv(pair[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
  }
  ::close(pair[1]);
  session.handles.CloseAll();
  return 0;
}
