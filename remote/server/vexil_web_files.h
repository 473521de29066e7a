// The web server's static files: a request's URL mapped to a file below the web root, and GET, HEAD,
// PUT, DELETE (and POST to anything but a web extension) on it.
//
// Mapping a URL: "*" names no file; "" and "/" name the default file. Otherwise the URL without its query
// ("?" on) is decoded ("%" and two hexadecimal digits, "+" a blank), every "/" becomes "\", and it is
// joined to the web root; a URL beginning with "/Alarms/" or "/CustomDocuments" is joined to the web
// root without its first component instead. Every ".." is removed with the character after it until
// none is left, so "/a/../b.htm" names "a\b.htm" below the root and nothing climbs out. A path that ends
// in "OCL" gets "QXG.dll" appended. A result over 259 characters fails the mapping. For GET, HEAD and
// DELETE a file that cannot be opened is looked for again in the storage folder's web root (the panel's
// folder 2 followed by "\qzVantorRuntime\Project\WebRoot").
//
// What the mapping gives stays below the folder it was joined to: a part with ':', '*' or '?' names no
// file; files are opened (and a PUT's folders made) with a resolution that cannot leave that folder, so
// a symbolic link that leads out of it names no file. Such paths answer 404.
//
// PUT and DELETE are served to loopback peers only unless "ServeRemoteWebWrites" is set (others get
// 403). A PUT without a Content-Length gets 411 before any file is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "remote/server/vexil_settings.h"
#include "remote/shared/http_message.h"
#include "remote/shared/vexil_socket.h"

namespace remote {

inline constexpr size_t kVexilWebPathChars = 259;
inline constexpr size_t kVexilWebPiece = 4096;
inline constexpr char16_t kVexilStorageWebRoot[] = u"\\qzVantorRuntime\\Project\\WebRoot";

struct VexilWebPath {
  bool ok = false;       // false: the mapping failed (the path does not fit)
  std::u16string path;   // the panel path of the file
  std::u16string base;   // the panel folder it stays below
};

// Maps a request's URL (its 8-bit text); `storageFolder`: the storage folder's form (not ok when the
// panel names no storage folder, and for the default file).
VexilWebPath MapVexilUrl(std::string_view url, const VexilSettings& settings, bool storageFolder = false);

// True when the upper-cased path holds ".DLL": a web extension's URL.
bool IsVexilExtensionPath(std::u16string_view path);

// Opens a mapped file below its base (the share mode and dispositions of OpenVexilFileBeneath); -1 with
// the panel's error (2 for a path that names no file).
int OpenVexilWebFile(const VexilWebPath& path, uint32_t access, uint32_t share, uint32_t disposition,
                     uint32_t* error);

// One web request as its handlers see it.
struct VexilWebExchange {
  VexilSocket& socket;
  const HttpMessage& request;
  const VexilSettings& settings;
  bool loopbackPeer = false;
  bool close = false;  // the connection ends after this request
};

// Sends a built head (and what follows it in the message).
bool SendHttp(VexilSocket& socket, const HttpMessage& message);
// The error answer of a code (with its page when the code has one).
bool SendHttpError(VexilSocket& socket, int code);
// The status line of a code with "Server" and "Date" ("Content-Length" 0 when the code may have a
// body), and the empty line.
bool SendHttpStatus(VexilSocket& socket, int code);

// Each returns false when the connection is to end at once (a send or a receive failed).
// GET and HEAD of a mapped path that is no web extension.
bool ServeVexilGet(VexilWebExchange& x, const VexilWebPath& mapped, bool headOnly);
bool ServeVexilPut(VexilWebExchange& x);
bool ServeVexilDelete(VexilWebExchange& x);
// A POST to a path that is no web extension: its body is taken and dropped, and 501 answers.
bool ServeVexilPostToFile(VexilWebExchange& x);
// Receives and drops a request body of `length` bytes (-1: unknown, what has arrived is drained and the
// connection ends after the answer).
bool DropVexilBody(VexilWebExchange& x, int64_t length);

}  // namespace remote
