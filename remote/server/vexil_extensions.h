// The web server's extension host: a GET or POST whose mapped path holds ".dll" runs the extension of
// that file name from the extension folder ("FullPathToQXGDirectory"), whatever folder the URL names; a
// library anywhere else, the web root among them, is never loaded, so a file stored with PUT never runs.
//
// Each web connection has its own table of loaded extensions. An extension is loaded through the platform
// loader ("QXGVariableQuery.dll" is the shared object built under that name), given the request's control
// block (web_extension.h; a POST's whole body read first, with "Expect: 100-continue" answered as for a
// PUT) and called inside a guard; one that exports TerminateExtension is then unloaded, one without it
// stays loaded for the connection's later requests and, when the connection ends, for the life of the
// program (it may run threads of its own). No library or no HttpExtensionProc: 404; a POST without a
// Content-Length: 411; a body that cannot be read: 400; an extension that fails (or faults) without
// answering: 400.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "remote/server/vexil_web_files.h"
#include "remote/server/web_extension.h"

namespace remote {

class VexilExtensionHost {
 public:
  explicit VexilExtensionHost(VexilSocket& socket);
  // Unloads the extensions of the connection (those without TerminateExtension stay loaded).
  ~VexilExtensionHost();
  VexilExtensionHost(const VexilExtensionHost&) = delete;
  VexilExtensionHost& operator=(const VexilExtensionHost&) = delete;

  // Runs the extension for a GET or POST; false when the connection is to end at once.
  bool Run(VexilWebExchange& x, const VexilWebPath& mapped);

 private:
  struct Entry {
    platform::Module module;
    WebHttpExtensionProcFn proc = nullptr;
    WebTerminateExtensionFn terminate = nullptr;
    std::u16string path;
  };
  Entry* Load(const std::u16string& folder, const std::u16string& fileName);
  void Unload(Entry* entry);
  bool Send(const void* data, size_t size);
  bool ClientConnected();

  static int GetServerVariable(void* connection, char* name, void* buffer, uint32_t* size);
  static int WriteClient(void* connection, const void* buffer, uint32_t* size, uint32_t reserved);
  static int ReadClient(void* connection, void* buffer, uint32_t* size);
  static int ServerSupport(void* connection, uint32_t request, void* buffer, uint32_t* size, void* dataType);

  VexilSocket& socket_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<uint8_t> body_;
  std::string query_;
  WebExtensionControlBlock block_{};
  bool replyStarted_ = false;
  bool closeAfterReply_ = false;
  bool sendFailed_ = false;
};

}  // namespace remote
