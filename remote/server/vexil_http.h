// A connection on the web port: HTTP requests one after the other, each read (its head at most 4096
// bytes, an overlong one answered 413 and the connection ended), dispatched by method and answered:
// GET, HEAD, PUT, DELETE and POST on static files (vexil_web_files.h), GET and POST of web extensions
// (vexil_extensions.h), and "VEXIL", a remote-target packet carried after the head and answered behind a
// head of its own with the connection's access rule, handles and login. Other methods get 405. After an
// HTTP/1.0 request, a failed send or receive, or an answer that leaves a body unread, the connection
// ends. The socket sends no keep-alives on this connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "remote/server/vexil_server.h"
#include "remote/shared/http_message.h"
#include "remote/shared/vexil_socket.h"

namespace remote {

class VexilExtensionHost;

enum class VexilHeadRead { kHead, kEnded, kTooLong };
// Receives a request head: the bytes up to and with its empty line, at most kHttpHeadLimit.
VexilHeadRead ReceiveHttpHead(VexilSocket& socket, std::string* head);

class VexilHttpConnection {
 public:
  // `framing` (optional) is told where a tunnelled packet begins and ends in either direction
  // (received, packets): the traffic log masks the password commands by it.
  using Framing = std::function<void(bool received, bool packets)>;
  VexilHttpConnection(VexilSocket& socket, VexilSession& session, VexilPacket& packet, Framing framing = {});
  ~VexilHttpConnection();  // unloads the extensions still loaded
  VexilHttpConnection(const VexilHttpConnection&) = delete;
  VexilHttpConnection& operator=(const VexilHttpConnection&) = delete;

  // Reads and answers one request; false when the connection ends.
  bool ServeOne(const VexilSettings& settings);
  // Before the socket closes: no more to send, and what the peer still sends (a body that was not read)
  // is taken and dropped for up to 2 s, so that the answer is not lost to a reset.
  void Linger();

 private:
  VexilExtensionHost& Extensions();

  VexilSocket& socket_;
  VexilSession& session_;
  VexilPacket& packet_;
  Framing framing_;
  HttpMessage request_;
  std::unique_ptr<VexilExtensionHost> extensions_;
};

}  // namespace remote
