/*
 * Serves HTTP requests from one socket and hands them to the static-file functions, the extension
 * host or the packet dispatcher. ServeOne reads a head, parses it into request_ and builds an
 * exchange for the handlers; the exchange's close flag and the outcome of the sends decide whether
 * the connection can take another request. Bodies and tunnelled packets are read from the same
 * socket behind the head, so the head reader must stop exactly at the empty line. Socket, session
 * and packet are held by reference and have to outlive the connection. Linger comes after the last
 * request, since it shuts the sending side.
 */
#include "remote/server/vexil_http.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "remote/server/vexil_extensions.h"
#include "remote/server/vexil_web_files.h"

namespace remote {

VexilHeadRead ReceiveHttpHead(VexilSocket& socket, std::string* head) {
  head->clear();
  for (;;) {
    char c = 0;
    // One byte at a time, so that nothing behind the empty line is taken: a body or packet is
    // still there for the next reader.
    if (!socket.Receive(&c, 1)) return VexilHeadRead::kEnded;
    head->push_back(c);
    const size_t n = head->size();
    if (c == '\n' && ((n >= 4 && head->compare(n - 4, 4, "\r\n\r\n") == 0) ||
                      (n >= 2 && head->compare(n - 2, 2, "\n\n") == 0)))
      return VexilHeadRead::kHead;
    // Tested after the empty line, so a head of exactly kHttpHeadLimit bytes that ends properly
    // still counts as a head.
    if (n >= kHttpHeadLimit) return VexilHeadRead::kTooLong;
  }
}

VexilHttpConnection::VexilHttpConnection(VexilSocket& socket, VexilSession& session, VexilPacket& packet,
                                         Framing framing)
    : socket_(socket), session_(session), packet_(packet), framing_(std::move(framing)) {
  socket_.SetKeepAlives(false);
  if (!framing_) framing_ = [](bool, bool) {};
  framing_(true, false);
  framing_(false, false);
}

// Defined here because the header only declares VexilExtensionHost, and unique_ptr needs the full
// type to delete it.
VexilHttpConnection::~VexilHttpConnection() = default;

VexilExtensionHost& VexilHttpConnection::Extensions() {
  // Made on the first extension request and kept for later ones on this connection.
  if (!extensions_) extensions_ = std::make_unique<VexilExtensionHost>(socket_);
  return *extensions_;
}

void VexilHttpConnection::Linger() {
  if (!socket_.IsOpen()) return;
  const int fd = socket_.Handle();
  ::shutdown(fd, SHUT_WR);
  // One deadline for the whole loop, not one for each read: a peer that sends slowly cannot
  // prolong it. The loop also ends once 16 MiB (1 << 24 bytes) have been dropped.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char dropped[4096];
  for (size_t total = 0; total < (size_t{1} << 24);) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait without end.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
}

bool VexilHttpConnection::ServeOne(const VexilSettings& settings) {
  std::string head;
  switch (ReceiveHttpHead(socket_, &head)) {
    case VexilHeadRead::kHead:
      break;
    case VexilHeadRead::kTooLong:
      // A peer that has sent its head and shut its side waits for the answer: it gets one too (to a peer
      // that has gone the send just fails).
      socket_.Drain();
      SendHttpError(socket_, 413);
      return false;
    case VexilHeadRead::kEnded:
      return false;
  }
  request_.Parse(head);
  VexilWebExchange x{socket_, request_, settings, session_.loopbackPeer};
  if (HttpEqualNoCase(request_.Version(), "HTTP/1.0")) x.close = true;
  bool ok = true;
  switch (request_.Method()) {
    case HttpMethod::kGet:
    case HttpMethod::kHead: {
      const VexilWebPath mapped = MapVexilUrl(request_.Url(), settings);
      if (!mapped.ok) {
        ok = SendHttpError(socket_, 400);
      } else if (IsVexilExtensionPath(mapped.path)) {
        ok = request_.Method() == HttpMethod::kHead ? SendHttpError(socket_, 405) : Extensions().Run(x, mapped);
      } else {
        ok = ServeVexilGet(x, mapped, request_.Method() == HttpMethod::kHead);
      }
      break;
    }
    case HttpMethod::kPut:
      ok = ServeVexilPut(x);
      break;
    case HttpMethod::kDelete:
      ok = ServeVexilDelete(x);
      break;
    case HttpMethod::kPost: {
      const int64_t length = request_.ContentLength();
      const VexilWebPath mapped = MapVexilUrl(request_.Url(), settings);
      if (length > settings.maximumPostBytes) {
        x.close = true;
        ok = SendHttpError(socket_, 413);
      } else if (!mapped.ok) {
        // The body is taken off the socket first, otherwise its bytes would be read as the next
        // request's head.
        ok = DropVexilBody(x, length) && SendHttpError(socket_, 400);
      } else if (IsVexilExtensionPath(mapped.path)) {
        ok = Extensions().Run(x, mapped);
      } else {
        ok = ServeVexilPostToFile(x);
      }
      break;
    }
    case HttpMethod::kVexil: {
      // The packet follows the head; its own length decides how much is read.
      framing_(true, true);
      if (ReceiveVexilPacket([this](void* d, size_t n) { return socket_.Receive(d, n); }, packet_) !=
          VexilReceive::kPacket)
        return false;
      framing_(true, false);
      DispatchVexilPacket(packet_, session_, settings);
      HttpMessage reply;
      reply.StartStatus(200);
      reply.AddHeader("Content-Type", "VEXIL");
      // Taken after the dispatch, which leaves the reply in the same packet the request came in.
      reply.AddContentLength(packet_.TotalLength());
      reply.EndHead();
      socket_.BeginBatch();
      ok = SendHttp(socket_, reply);
      socket_.EndBatch(false);
      // Switched between the two sends, so that the reply's head counts as HTTP and just the
      // packet's bytes as a packet.
      framing_(false, true);
      ok = ok && socket_.Send(packet_.Bytes(), packet_.TotalLength());
      framing_(false, false);
      break;
    }
    case HttpMethod::kOther:
    case HttpMethod::kLink:
    case HttpMethod::kUnlink:
      // A body the request may carry is not read: the connection ends after the answer.
      if (request_.ContentLength() > 0) x.close = true;
      ok = SendHttpError(socket_, 405);
      break;
    default:
      ok = SendHttpError(socket_, 400);
      break;
  }
  return ok && !x.close;
}

}  // namespace remote
