// A web extension for the extension host's tests. It answers by its query string:
//   "fail..."   fails without answering;
//   "crash..."  faults;
//   "head..."   sends its own head (text/plain with its length) through server support, then the text;
//   "bare..."   the same without a length in its head;
//   anything else: the text in two pieces through the write callback.
// The text is "method=<method> query=<query> requests=<requests in this load> body=<body>". Each load
// appends the library's file name to "<panel root>/extension_loads.txt". Built twice: with
// TerminateExtension (unloaded after each request) and, with ECHO_KEEP_LOADED, without it.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/module/exports.h"
#include "remote/server/web_extension.h"

namespace {

int requests = 0;

__attribute__((constructor)) void NoteTheLoad() {
  const char* root = std::getenv("QZ_PANEL_ROOT");
  Dl_info info{};
  if (!root || !dladdr(reinterpret_cast<void*>(&NoteTheLoad), &info) || !info.dli_fname) return;
  std::string file = info.dli_fname;
  file = file.substr(file.rfind('/') + 1);
  std::ofstream(std::string(root) + "/extension_loads.txt", std::ios::app) << file << "\n";
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

QZ_EXPORT_C int GetExtensionVersion(remote::WebExtensionVersion* version) {
  version->extensionVersion = remote::kWebExtensionVersion;
  version->description[0] = '\0';
  return 1;
}

QZ_EXPORT_C uint32_t HttpExtensionProc(remote::WebExtensionControlBlock* block) {
  ++requests;
  const char* query = block->queryString;
  if (StartsWith(query, "fail")) return remote::kWebStatusError;
  if (StartsWith(query, "crash")) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  std::string text = std::string("method=") + block->method + " query=" + query +
                     " requests=" + std::to_string(requests) + " body=";
  if (block->data) text.append(reinterpret_cast<const char*>(block->data), block->availableBytes);
  if (StartsWith(query, "head") || StartsWith(query, "bare")) {
    const std::string length =
        StartsWith(query, "head") ? "Content-Length: " + std::to_string(text.size()) + "\r\n" : std::string();
    const std::string head = "Content-Type: text/plain\r\n" + length + "\r\n";
    uint32_t size = static_cast<uint32_t>(head.size());
    if (!block->serverSupport(block->connection, remote::kWebReqSendResponseHeader, const_cast<char*>("200 OK"),
                              &size, const_cast<char*>(head.c_str())))
      return remote::kWebStatusError;
    uint32_t n = static_cast<uint32_t>(text.size());
    return block->writeClient(block->connection, text.data(), &n, 0) ? remote::kWebStatusSuccess
                                                                      : remote::kWebStatusError;
  }
  // Two pieces: one head, both pieces after it. The second without a size: up to its zero byte.
  uint32_t half = static_cast<uint32_t>(text.size() / 2);
  const std::string rest = text.substr(half);
  if (!block->writeClient(block->connection, text.data(), &half, 0) ||
      !block->writeClient(block->connection, rest.c_str(), nullptr, 0))
    return remote::kWebStatusError;
  return remote::kWebStatusSuccess;
}

#ifndef ECHO_KEEP_LOADED
QZ_EXPORT_C int TerminateExtension(uint32_t) { return 1; }
#endif
