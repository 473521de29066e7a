// The interface between the web server and its extensions: the libraries that answer the requests whose
// mapped path holds ".dll" (vexil_extensions.h). Extensions include this header and export, by name:
//
//   QZ_EXPORT_C int GetExtensionVersion(WebExtensionVersion* version);        required, not called
//   QZ_EXPORT_C uint32_t HttpExtensionProc(WebExtensionControlBlock* block);  required: one request
//   QZ_EXPORT_C int TerminateExtension(uint32_t flags);                       optional
//
// An extension with TerminateExtension is loaded for one request and unloaded after it (the call gets
// kWebTermMustUnload); one without it stays loaded. The control block's fields are in the order of the
// classic 32-bit layout (144 bytes there), here with native pointers. Its callbacks take the block's
// `connection` as their first argument; a result of 0 is failure.
#pragma once

#include <cstdint>

namespace remote {

inline constexpr uint32_t kWebExtensionVersion = 0x00040000;  // 4.0

// HttpExtensionProc's results.
inline constexpr uint32_t kWebStatusSuccess = 1;
inline constexpr uint32_t kWebStatusSuccessAndKeepConn = 2;
inline constexpr uint32_t kWebStatusPending = 3;
inline constexpr uint32_t kWebStatusError = 4;

// Server support requests: the response header, and whether the client is still connected.
inline constexpr uint32_t kWebReqSendResponseHeader = 3;
inline constexpr uint32_t kWebReqIsConnected = 1018;

// TerminateExtension's flags.
inline constexpr uint32_t kWebTermAdvisoryUnload = 1;
inline constexpr uint32_t kWebTermMustUnload = 2;

struct WebExtensionVersion {
  uint32_t extensionVersion;
  char description[256];
};

// Always fails: no server variable is provided.
using WebGetServerVariable = int (*)(void* connection, char* name, void* buffer, uint32_t* size);
// Sends `*size` bytes (without a size: up to the buffer's first zero byte). A reply not yet started gets
// the head "200 OK" with "Connection: close" and "Content-type: text/html" first, and the connection ends
// after the request.
using WebWriteClient = int (*)(void* connection, const void* buffer, uint32_t* size, uint32_t reserved);
// Receives exactly `*size` bytes of the request (a size of 0 fails).
using WebReadClient = int (*)(void* connection, void* buffer, uint32_t* size);
// Request kWebReqSendResponseHeader: `buffer` the status text ("200 OK"; none: "200 OK"), `dataType` further
// header text sent unchanged (`*size` bytes of it, without a size up to its zero byte) that ends the head
// itself. A head without a "Content-Length" ends the connection after the request. Request
// kWebReqIsConnected: `buffer` an int set to 1 while the client is connected, 0 once it closed or the
// connection is being ended (an extension that streams stops then). Other requests fail.
using WebServerSupport = int (*)(void* connection, uint32_t request, void* buffer, uint32_t* size,
                                 void* dataType);

struct WebExtensionControlBlock {
  uint32_t size;                          // 4
  uint32_t version;                       // kWebExtensionVersion
  void* connection;                       // the web connection, for the callbacks
  uint32_t httpStatusCode;                // 0
  char logData[80];                       // zero
  const char* method;                     // "GET" or "POST"
  const char* queryString;                // the URL's text after its first '?'; "" without one
  const char* pathInfo;                   // none
  const char* pathTranslated;             // none
  uint32_t totalBytes;                    // POST: the content length; GET: 0
  uint32_t availableBytes;                // the same (the whole body has been read)
  uint8_t* data;                          // POST: the body; GET: none
  const char* contentType;                // none
  WebGetServerVariable getServerVariable;
  WebWriteClient writeClient;
  WebReadClient readClient;
  WebServerSupport serverSupport;
};

using WebGetExtensionVersionFn = int (*)(WebExtensionVersion* version);
using WebHttpExtensionProcFn = uint32_t (*)(WebExtensionControlBlock* block);
using WebTerminateExtensionFn = int (*)(uint32_t flags);

}  // namespace remote
