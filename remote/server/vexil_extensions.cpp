/*
 * Answers a web request by calling into a library from the configured extension folder. Run reads
 * the body, fills a control block that points into the host's own members, and calls the library
 * under a guard. The library replies through the static callbacks, which get the host back from
 * the block's connection pointer. They note in shared flags whether a reply has begun, a send has
 * failed or the connection must close, and Run acts on these after the call. A library with
 * TerminateExtension is unloaded after its request; others stay loaded for later ones.
 */
#include "remote/server/vexil_extensions.h"

#include <cstring>
#include <mutex>

#include "platform/fs/panel_path.h"
#include "platform/module/guard.h"
#include "platform/net/stream_socket.h"
#include "platform/text/utf.h"

namespace remote {
namespace {

// Extensions without TerminateExtension whose connection has ended: kept loaded for the program's life.
std::mutex keptLock;
// Allocated and never deleted, so no static destructor unloads these libraries at program exit.
// Hold keptLock while using the list.
std::vector<platform::Module>& Kept() {
  static auto* kept = new std::vector<platform::Module>;
  return *kept;
}

// The name counts only at the start of a line: in "X-Content-Length: 5" a '-' stands before it, so
// there is no match. A head shorter than the name never enters the loop.
bool HasContentLength(std::string_view head) {
  static constexpr std::string_view kName = "content-length:";
  for (size_t at = 0; at + kName.size() <= head.size(); ++at) {
    if ((at == 0 || head[at - 1] == '\n') && HttpEqualNoCase(head.substr(at, kName.size()), kName)) return true;
  }
  return false;
}

}  // namespace

VexilExtensionHost::VexilExtensionHost(VexilSocket& socket) : socket_(socket) {}

VexilExtensionHost::~VexilExtensionHost() {
  for (auto& entry : entries_) {
    if (!entry) continue;
    if (entry->terminate) {
      // Unload empties the slot but does not shrink the vector, so this loop stays valid.
      Unload(entry.get());
    } else {
      std::lock_guard<std::mutex> hold(keptLock);
      Kept().push_back(std::move(entry->module));
    }
  }
}

// Returns the entry already loaded for this path, or loads one; null if that fails. Entries are
// held by pointer, so a returned one keeps its address when the vector grows.
VexilExtensionHost::Entry* VexilExtensionHost::Load(const std::u16string& folder, const std::u16string& fileName) {
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += fileName;
  for (auto& entry : entries_) {
    if (entry && platform::panelNamesEqual(entry->path, path)) return entry.get();
  }
  const std::filesystem::path folderHost = platform::resolvePanelPath(folder);
  if (folderHost.empty()) return nullptr;
  auto entry = std::make_unique<Entry>();
  entry->module = platform::Module::load(platform::toUtf8(fileName), folderHost);
  if (!entry->module) return nullptr;
  const auto version = entry->module.find<WebGetExtensionVersionFn>("GetExtensionVersion");
  entry->proc = entry->module.find<WebHttpExtensionProcFn>("HttpExtensionProc");
  entry->terminate = entry->module.find<WebTerminateExtensionFn>("TerminateExtension");
  if (!version || !entry->proc) return nullptr;  // the module unloads with the entry
  entry->path = std::move(path);
  // Slots emptied by Unload are filled again, so a library loaded anew for each request does not
  // make the list grow.
  for (auto& slot : entries_) {
    if (!slot) {
      slot = std::move(entry);
      return slot.get();
    }
  }
  entries_.push_back(std::move(entry));
  return entries_.back().get();
}

// TerminateExtension must run before the module is freed, since its code lives there. The entry is
// destroyed here, so the caller's pointer is dead on return.
void VexilExtensionHost::Unload(Entry* entry) {
  if (entry->terminate) {
    const auto terminate = entry->terminate;
    platform::guarded([&] { terminate(kWebTermMustUnload); });
  }
  entry->module.free();
  for (auto& slot : entries_) {
    if (slot.get() == entry) slot.reset();
  }
}

// A failure sticks until Run clears the flag for the next request: later sends report failure even
// if their own bytes go out.
bool VexilExtensionHost::Send(const void* data, size_t size) {
  if (!socket_.Send(data, size)) sendFailed_ = true;
  return !sendFailed_;
}

// Gone: a failed send, a closed socket, or one that reads as ready with nothing to read (the peer's end
// of the stream, an error, or the server's wake-up at its stop).
bool VexilExtensionHost::ClientConnected() {
  if (sendFailed_ || !socket_.IsOpen()) return false;
  platform::StreamSet read;
  // A socket that cannot be put in the set cannot be tested, and counts as connected.
  if (!read.add(socket_.Handle())) return true;
  int error = 0;
  const int ready = platform::selectStreams(&read, nullptr, nullptr, 0, &error);
  if (ready < 0) return false;
  if (ready == 0) return true;
  uint32_t waiting = 0;
  return platform::bytesWaiting(socket_.Handle(), &waiting) == 0 && waiting > 0;
}

bool VexilExtensionHost::Run(VexilWebExchange& x, const VexilWebPath& mapped) {
  const auto refuse = [&](int code) {
    x.close = true;
    return SendHttpError(x.socket, code);
  };
  const bool post = x.request.Method() == HttpMethod::kPost;
  const int64_t length = post ? x.request.ContentLength() : 0;
  // Without a length the end of the body is unknown, and so is the start of the next request;
  // refuse therefore also closes the connection.
  if (post && length < 0) return refuse(411);
  const size_t cut = mapped.path.rfind(u'\\');
  const std::u16string fileName = cut == std::u16string::npos ? mapped.path : mapped.path.substr(cut + 1);
  Entry* entry = x.settings.extensionFolder.empty() ? nullptr : Load(x.settings.extensionFolder, fileName);
  if (!entry) {
    // The unread body has to go first, or its bytes would be taken for the next request on this
    // connection.
    if (post && !DropVexilBody(x, length)) return false;
    return SendHttpError(x.socket, 404);
  }
  body_.clear();
  if (length > 0) {
    // Such a client may hold its body back until it sees the 100, so this must come before the
    // Receive.
    const auto expect = x.request.Header("Expect");
    if (HttpEqualNoCase(x.request.Version(), "HTTP/1.1") && expect && HttpEqualNoCase(*expect, "100-continue") &&
        !SendHttpStatus(x.socket, 100))
      return refuse(400);
    body_.resize(static_cast<size_t>(length));
    if (!x.socket.Receive(body_.data(), body_.size())) return refuse(400);
  }
  const std::string& url = x.request.Url();
  const size_t question = url.find('?');
  // For "/a.dll?x=1" this is "x=1"; without a '?' it is an empty string, so the extension never
  // gets a null query. The block points into query_ and body_, which must stay unchanged until
  // proc returns.
  query_ = question == std::string::npos ? std::string() : url.substr(question + 1);

  block_ = WebExtensionControlBlock{};
  block_.size = 4;
  block_.version = kWebExtensionVersion;
  block_.connection = this;
  block_.method = post ? "POST" : "GET";
  block_.queryString = query_.c_str();
  block_.totalBytes = block_.availableBytes = static_cast<uint32_t>(body_.size());
  block_.data = body_.empty() ? nullptr : body_.data();
  block_.getServerVariable = &GetServerVariable;
  block_.writeClient = &WriteClient;
  block_.readClient = &ReadClient;
  block_.serverSupport = &ServerSupport;
  replyStarted_ = closeAfterReply_ = sendFailed_ = false;

  uint32_t status = kWebStatusError;
  const auto proc = entry->proc;
  const platform::GuardResult call = platform::guarded([&] { status = proc(&block_); });
  if (!call.ok) status = kWebStatusError;
  bool ok = !sendFailed_;
  // Once a reply has begun, a second head would land in the middle of it, so the 400 goes out only
  // if nothing was started. A fault in the extension takes the same path as a returned error.
  if (status == kWebStatusError && !replyStarted_) ok = refuse(400) && ok;
  if (entry->terminate) Unload(entry);
  if (closeAfterReply_) x.close = true;
  return ok;
}

// Every lookup fails, with the buffer and size left untouched.
int VexilExtensionHost::GetServerVariable(void*, char*, void*, uint32_t*) { return 0; }

int VexilExtensionHost::WriteClient(void* connection, const void* buffer, uint32_t* size, uint32_t) {
  auto* host = static_cast<VexilExtensionHost*>(connection);
  // The first write without a head of the extension's own sends a default one. It carries no
  // length, so the end of the connection marks the end of the reply.
  if (!host->replyStarted_) {
    HttpMessage head;
    head.StartStatus(200);
    head.AddHeader("Connection", "close");
    head.AddHeader("Content-type", "text/html");
    head.EndHead();
    host->replyStarted_ = true;
    host->closeAfterReply_ = true;
    if (!host->Send(head.Text().data(), head.Text().size())) return 0;
  }
  if (!buffer) return size && *size == 0 ? 1 : 0;
  // Without a size the text runs up to its zero byte, so binary data needs a size.
  const size_t n = size ? *size : std::strlen(static_cast<const char*>(buffer));
  return host->Send(buffer, n) ? 1 : 0;
}

int VexilExtensionHost::ReadClient(void* connection, void* buffer, uint32_t* size) {
  auto* host = static_cast<VexilExtensionHost*>(connection);
  if (!buffer || !size || *size == 0) return 0;
  // Run has already taken the declared body off the socket, so this reads what the peer sends
  // after it.
  return host->socket_.Receive(buffer, *size) ? 1 : 0;
}

int VexilExtensionHost::ServerSupport(void* connection, uint32_t request, void* buffer, uint32_t* size,
                                      void* dataType) {
  auto* host = static_cast<VexilExtensionHost*>(connection);
  if (request == kWebReqIsConnected) {
    if (!buffer) return 0;
    *static_cast<int*>(buffer) = host->ClientConnected() ? 1 : 0;
    return 1;
  }
  if (request != kWebReqSendResponseHeader) return 0;
  HttpMessage head;
  head.StartStatusText(buffer ? static_cast<const char*>(buffer) : "200 OK");
  std::string_view more;
  if (dataType) {
    const char* text = static_cast<const char*>(dataType);
    // With a size the text need not end in a zero byte. It brings its own line ends and closing
    // blank line, as the echo extension's head does.
    more = size ? std::string_view(text, *size) : std::string_view(text);
    head.AddRaw(more);
  }
  // Without a length the reply ends with the connection: an HTTP/1.1 client would wait for it otherwise.
  if (!HasContentLength(more)) host->closeAfterReply_ = true;
  // Set before the send, so that a failed send does not lead Run to try a 400 as well.
  host->replyStarted_ = true;
  return host->Send(head.Text().data(), head.Text().size()) ? 1 : 0;
}

}  // namespace remote
