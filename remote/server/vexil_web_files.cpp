/*
 * Turns a request's URL into a panel path paired with the folder it must stay below, and serves
 * GET, HEAD, PUT and DELETE on the file it names. MapVexilUrl only builds the pair;
 * OpenVexilWebFile, MakeFolders and DeleteBelow pass it through HostPaths before they reach the
 * disk. GET and DELETE open through OpenForReading, which may replace the path with the storage
 * folder's. A handler returns false to end the connection at once, while x.close ends it after the
 * answer.
 */
#include "remote/server/vexil_web_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/fs/file.h"
#include "platform/fs/last_error.h"
#include "platform/fs/panel_path.h"
#include "platform/panelsys/panel_sys.h"
#include "platform/text/utf.h"
#include "platform/time/ticks.h"
#include "remote/server/vexil_files.h"

namespace remote {
namespace fs = std::filesystem;
namespace {

// Values as in Win32: 1 lets others read, 3 is read (1) plus write (2), and the 0 that a DELETE
// passes shares nothing.
constexpr uint32_t kShareRead = 1, kShareReadWrite = 3;
constexpr uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = 3;
// Stands beside platform::kErrorNotEnoughMemory; a PUT answers either with 413.
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kRetryMs = 1000;

// Gives 0 to 15, or -1 for any other character, so the result must be tested before it is used.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The URL's path: without its query, escapes decoded, "+" a blank, "/" as "\".
std::u16string DecodeUrlPath(std::string_view url) {
  // Cut before decoding, so an escaped "%3F" stays part of the path. Without a "?" the whole URL
  // is kept.
  url = url.substr(0, url.find('?'));
  std::string bytes;
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    // Both digits must be present and valid, otherwise the "%" stays as text: "%41" gives 4 * 16 +
    // 1 = 65, "A", while "%zz" is kept.
    if (c == '%' && i + 2 < url.size() && HexDigit(url[i + 1]) >= 0 && HexDigit(url[i + 2]) >= 0) {
      bytes += static_cast<char>(HexDigit(url[i + 1]) * 16 + HexDigit(url[i + 2]));
      i += 2;
    } else {
      bytes += c == '+' ? ' ' : c;
    }
  }
  // Converted only once all bytes are decoded, since several escapes may form one character.
  std::u16string path = platform::panelPathText(bytes);
  for (char16_t& ch : path) {
    // Runs after decoding, so "%2F" separates folders just as "/" does.
    if (ch == u'/') ch = u'\\';
  }
  return path;
}

// Folds ASCII letters only; other characters must match exactly. An empty tail matches.
bool EndsWithNoCase(std::u16string_view text, std::u16string_view tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char16_t a = text[text.size() - tail.size() + i], b = tail[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
  }
  return true;
}

// The root folder "\" becomes empty here; MapVexilUrl writes it as "\" again for its base.
std::u16string WithoutTrailingSeparator(std::u16string folder) {
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

// The panel path's parts below `base`, or nothing when a part names no file.
std::optional<std::vector<std::u16string>> PartsBelow(const VexilWebPath& p) {
  std::u16string_view rest = p.path;
  // With the base "\" the prefix is empty, and the whole path is split into parts.
  const std::u16string base = WithoutTrailingSeparator(p.base);
  if (rest.size() < base.size() || !platform::panelNamesEqual(rest.substr(0, base.size()), base))
    return std::nullopt;
  rest.remove_prefix(base.size());
  std::vector<std::u16string> parts;
  size_t at = 0;
  // `at` steps past the end after the last part, which ends the loop: "\a\b" gives "", "a" and
  // "b", and leaves `at` at 5 with a size of 4.
  while (at <= rest.size()) {
    size_t end = rest.find(u'\\', at);
    if (end == std::u16string_view::npos) end = rest.size();
    const std::u16string_view part = rest.substr(at, end - at);
    at = end + 1;
    // Doubled separators and "." name the folder they stand in, so they are skipped rather than
    // refused.
    if (part.empty() || part == u".") continue;
    // One bad part fails the whole path. A zero character is refused too, because it would cut the
    // name short in a C string.
    if (part == u".." || part.find_first_of(u":*?<>|\"") != std::u16string_view::npos ||
        part.find(u'\0') != std::u16string_view::npos)
      return std::nullopt;
    parts.emplace_back(part);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// RESOLVE_BENEATH makes the kernel fail any step that leaves dirFd, whether by "..", an absolute
// path or a link; links that stay inside are followed. An empty path opens the folder itself,
// which files directly below the base need. The caller closes the descriptor; -1 leaves the reason
// in errno.
int OpenBeneathFd(int dirFd, const fs::path& relative, uint64_t flags) {
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, relative.empty() ? "." : relative.c_str(), &how, sizeof how));
}

// The host folder of the base and the host path's parts below it.
struct HostBelow {
  fs::path base;
  fs::path relative;
};

std::optional<HostBelow> HostPaths(const VexilWebPath& p) {
  // Only the check counts here; the parts are dropped, and the host path comes from
  // resolvePanelPath.
  if (!PartsBelow(p)) return std::nullopt;
  const fs::path base = platform::resolvePanelPath(p.base);
  const fs::path host = platform::resolvePanelPath(p.path);
  if (base.empty() || host.empty()) return std::nullopt;
  // Compares text only, without following links; that is left to RESOLVE_BENEATH at the open.
  // "/srv/web/a/b" below "/srv/web" gives "a/b", and a result beginning with ".." lies outside.
  const fs::path relative = host.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return HostBelow{base, relative};
}

// Makes the folders of the file's path below its base, none of them through a link out of it.
bool MakeFolders(const VexilWebPath& p) {
  const auto host = HostPaths(p);
  if (!host) return false;
  // O_PATH gives a descriptor that serves only as a starting point for the calls below, without
  // needing read permission on the folder.
  const int baseFd = ::open(host->base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (baseFd < 0) return false;
  fs::path done;
  bool ok = true;
  const fs::path folders = host->relative.parent_path();
  // For "a/b/x.htm" this opens or makes "a", then "a/b". A file directly below the base has no
  // folders, so the loop does not run and the result is true.
  for (const fs::path& part : folders) {
    const fs::path next = done / part;
    int fd = OpenBeneathFd(baseFd, next, O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Only a missing folder is made. A file in its place or a link that leads out gives another
    // error and ends the walk.
    if (fd < 0 && errno == ENOENT) {
      const int parent = OpenBeneathFd(baseFd, done, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (parent >= 0) {
        ::mkdirat(parent, part.c_str(), 0755);
        ::close(parent);
      }
      // This open decides, not mkdirat's result, so a folder that another request made in the
      // meantime counts as success.
      fd = OpenBeneathFd(baseFd, next, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
      ok = false;
      break;
    }
    ::close(fd);
    done = next;
  }
  ::close(baseFd);
  return ok;
}

// Deletes the file below its base.
bool DeleteBelow(const VexilWebPath& p, uint32_t* error) {
  const auto host = HostPaths(p);
  if (!host) {
    *error = platform::kErrorFileNotFound;
    return false;
  }
  const int baseFd = ::open(host->base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int parent = baseFd < 0 ? -1 : OpenBeneathFd(baseFd, host->relative.parent_path(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // unlinkat gets the bare last name: a symbolic link there is removed itself, not its target, and
  // with flags 0 a folder is not removed.
  const bool ok = parent >= 0 && ::unlinkat(parent, host->relative.filename().c_str(), 0) == 0;
  *error = ok ? 0 : errno == EXDEV || parent < 0 ? platform::kErrorFileNotFound : platform::errorFromErrno(errno);
  if (parent >= 0) ::close(parent);
  if (baseFd >= 0) ::close(baseFd);
  return ok;
}

// A mapped file opened for reading, looked for again in the storage folder (`fallback`) when it cannot
// be opened, and tried once more after a second when another holds it.
int OpenForReading(VexilWebPath& p, std::string_view url, const VexilSettings& settings, bool fallback,
                   uint32_t share, uint32_t* error) {
  int fd = OpenVexilWebFile(p, kVexilGenericRead, share, kOpenExisting, error);
  // A sharing violation proves that the file is there, so the storage folder is not tried for it.
  if (fd < 0 && *error != platform::kErrorSharingViolation && fallback) {
    const VexilWebPath other = MapVexilUrl(url, settings, true);
    uint32_t otherError = 0;
    const int otherFd = other.ok ? OpenVexilWebFile(other, kVexilGenericRead, share, kOpenExisting, &otherError) : -1;
    // The storage folder's result counts only when the file was found there, opened or held;
    // otherwise the first path and its error stand.
    if (other.ok && (otherFd >= 0 || otherError == platform::kErrorSharingViolation)) {
      // The caller's path changes too: GET takes its content type from it, and DELETE the file to
      // remove.
      p = other;
      fd = otherFd;
      *error = otherError;
    }
  }
  if (fd < 0 && *error == platform::kErrorSharingViolation) {
    platform::sleepMs(kRetryMs);
    // `p` may be the storage folder's path by now, so the retry goes to the place where the file
    // was found held.
    fd = OpenVexilWebFile(p, kVexilGenericRead, share, kOpenExisting, error);
  }
  return fd;
}

int OpenFailureCode(uint32_t error) {
  if (error == platform::kErrorAccessDenied) return 403;
  if (error == platform::kErrorSharingViolation) return 409;
  return 404;
}

bool WritesAllowed(const VexilWebExchange& x) { return x.loopbackPeer || x.settings.serveRemoteWebWrites; }

}  // namespace

VexilWebPath MapVexilUrl(std::string_view url, const VexilSettings& settings, bool storageFolder) {
  VexilWebPath out;
  // The mapping succeeds, yet no file can be opened with it, because PartsBelow refuses "*".
  if (url == "*") {
    out.base = settings.webServerRoot;
    out.path = WithoutTrailingSeparator(settings.webServerRoot) + u"\\*";
    out.ok = true;
    return out;
  }
  if (url.empty() || url == "/") {
    if (storageFolder) return out;
    out.path = settings.defaultFile;
    // The base is the default file's own folder, not the web root, so the file may lie outside
    // that root.
    const size_t cut = out.path.rfind(u'\\');
    out.base = cut == std::u16string::npos ? u"\\" : out.path.substr(0, cut);
    out.ok = out.path.size() <= kVexilWebPathChars;
    return out;
  }
  std::u16string path = DecodeUrlPath(url);
  std::u16string base;
  if (storageFolder) {
    const std::u16string folder = platform::folderName(platform::kStorageFolderId);
    if (folder.empty()) return out;
    base = WithoutTrailingSeparator(folder) + kVexilStorageWebRoot;
  } else {
    base = settings.webServerRoot;
    // Tested on the raw URL with its case, so "/alarms/" and "/%41larms/" keep the full web root.
    if (url.starts_with("/Alarms/") || url.starts_with("/CustomDocuments")) {
      // Alarm files and custom documents: the web root without its first component.
      const size_t second = base.find(u'\\', base.starts_with(u'\\') ? 1 : 0);
      // The search starts after the leading "\": "\Flash Storage\Web" becomes "\Web". A root of
      // one component leaves an empty base, which becomes "\" below.
      base = second == std::u16string::npos ? std::u16string() : base.substr(second);
    }
  }
  // ".." goes with the character after it, wherever it stands, until none is left.
  for (size_t at = path.find(u".."); at != std::u16string::npos; at = path.find(u".."))
    path.erase(at, std::min<size_t>(3, path.size() - at));
  base = WithoutTrailingSeparator(base);
  std::u16string joined = base + (path.starts_with(u'\\') ? u"" : u"\\") + path;
  if (joined.size() > kVexilWebPathChars) return out;
  // The suffix adds 7 characters, so the limit is checked again: 252 characters grow to 259 and
  // fit, 253 grow to 260 and fail.
  if (EndsWithNoCase(joined, u"OCL")) {
    joined += u"QXG.dll";
    if (joined.size() > kVexilWebPathChars) return out;
  }
  out.path = std::move(joined);
  out.base = base.empty() ? u"\\" : base;
  out.ok = true;
  return out;
}

bool IsVexilExtensionPath(std::u16string_view path) {
  // Cuts the text four characters from each "." and compares its end, so ".dll" counts in the
  // middle of a path too. The bound keeps a short tail such as ".dl" from matching.
  for (size_t i = 0; i + 4 <= path.size(); ++i) {
    if (path[i] == u'.' && EndsWithNoCase(path.substr(0, i + 4), u".DLL")) return true;
  }
  return false;
}

int OpenVexilWebFile(const VexilWebPath& path, uint32_t access, uint32_t share, uint32_t disposition,
                     uint32_t* error) {
  // A path turned away here is reported as not found before any open is tried, and OpenFailureCode
  // makes that a 404.
  const auto host = HostPaths(path);
  if (!host) {
    *error = platform::kErrorFileNotFound;
    return -1;
  }
  return OpenVexilFileBeneath(path.path, access, share, disposition, 0, error,
                              VexilBeneath{host->base, platform::kErrorFileNotFound});
}

bool SendHttp(VexilSocket& socket, const HttpMessage& message) {
  return socket.Send(message.Text().data(), message.Text().size());
}

bool SendHttpError(VexilSocket& socket, int code) {
  HttpMessage m;
  m.BuildErrorReply(code);
  return SendHttp(socket, m);
}

// Also sends a PUT's interim 100, which has no body and so gets no length.
bool SendHttpStatus(VexilSocket& socket, int code) {
  HttpMessage m;
  m.StartStatus(code);
  // An answer without a body says so: an HTTP/1.1 client would otherwise read until the connection
  // closes, which it does not.
  if (code >= 200 && code != 204 && code != 304) m.AddContentLength(0);
  m.EndHead();
  return SendHttp(socket, m);
}

bool ServeVexilGet(VexilWebExchange& x, const VexilWebPath& mapped, bool headOnly) {
  VexilWebPath p = mapped;
  uint32_t error = 0;
  const int fd = OpenForReading(p, x.request.Url(), x.settings, true, kShareReadWrite, &error);
  if (fd < 0) return SendHttpError(x.socket, OpenFailureCode(error));
  struct stat st {};
  // Size and time come from the open descriptor, so they belong to the file being sent even if its
  // name passes to another.
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return SendHttpError(x.socket, 404);
  }
  const std::string lastWrite = HttpDate(st.st_mtim.tv_sec);
  const auto since = x.request.Header("If-Modified-Since");
  HttpMessage head;
  // Compared as text, not as times: only the exact date sent earlier as Last-Modified gives 304,
  // and a later one gets the whole file.
  if (since && HttpEqualNoCase(*since, lastWrite)) {
    ::close(fd);
    head.StartStatus(304);
    head.EndHead();
    return SendHttp(x.socket, head);
  }
  head.StartStatus(200);
  head.AddContentType(platform::toUtf8(p.path));
  head.AddHeader("Last-Modified", lastWrite);
  // Already expired when it arrives, so a cache asks again and can be answered with the 304 above.
  head.AddHeader("Expires", HttpDateNow());
  head.AddHeader("Cache-Control", "must-revalidate");
  head.AddContentLength(static_cast<uint64_t>(st.st_size));
  head.EndHead();
  // The head and the file leave together; the file's bytes go through the traffic log only while it is on.
  x.socket.BeginBatch();
  bool ok = SendHttp(x.socket, head);
  if (ok && !headOnly && st.st_size > 0) ok = x.socket.SendFile(fd, static_cast<uint64_t>(st.st_size), x.settings.loggingEnabled);
  ::close(fd);
  // EndBatch stands first so that it runs even after a failed send; the other order would leave
  // the batch open.
  return x.socket.EndBatch(true) && ok;
}

bool ServeVexilPut(VexilWebExchange& x) {
  const int64_t length = x.request.ContentLength();
  // Every refusal leaves the body unread: the connection ends after the answer.
  const auto refuse = [&](int code) {
    x.close = true;
    return SendHttpError(x.socket, code);
  };
  if (!WritesAllowed(x)) return refuse(403);
  VexilWebPath p = MapVexilUrl(x.request.Url(), x.settings);
  if (!p.ok) return refuse(404);
  // Checked before the file is made or emptied: a PUT without a length leaves an existing file alone.
  if (length < 0) return refuse(411);
  // Has to come before the create, which needs the parent folder.
  MakeFolders(p);
  if (platform::fileAttributes(p.path) == platform::kFileAttributeDirectory) {
    // A path that names a folder gets a file of the same name inside it: "\web\docs" becomes
    // "\web\docs\docs".
    const size_t cut = p.path.rfind(u'\\');
    p.path += u"\\" + p.path.substr(cut + 1);
  }
  const auto create = [&](uint32_t* error, bool* existed) {
    // Trying kCreateNew first tells a new file from an existing one, which later decides between
    // 201 and 200.
    int fd = OpenVexilWebFile(p, kVexilGenericWrite, kShareRead, kCreateNew, error);
    *existed = fd < 0 && *error == platform::kErrorFileExists;
    if (*existed) fd = OpenVexilWebFile(p, kVexilGenericWrite, kShareRead, kCreateAlways, error);
    return fd;
  };
  uint32_t error = 0;
  bool existed = false;
  int fd = create(&error, &existed);
  if (fd < 0 && error == platform::kErrorSharingViolation) {
    platform::sleepMs(kRetryMs);
    // Both steps run again, so `existed` is right even if the file was removed during the wait.
    fd = create(&error, &existed);
  }
  if (fd < 0) {
    if (error == platform::kErrorNotEnoughMemory || error == kOutOfMemory || error == platform::kErrorDiskFull)
      return refuse(413);
    return refuse(OpenFailureCode(error));
  }
  const auto expect = x.request.Header("Expect");
  // Sent only once the file is open, so a client that waits for it does not send a body that would
  // be refused.
  if (HttpEqualNoCase(x.request.Version(), "HTTP/1.1") && expect && HttpEqualNoCase(*expect, "100-continue") &&
      !SendHttpStatus(x.socket, 100)) {
    ::close(fd);
    return false;
  }
  char piece[kVexilWebPiece];
  bool ok = true;
  // A body of 10000 bytes comes in pieces of 4096, 4096 and 1808; a length of 0 leaves an empty
  // file.
  for (int64_t left = length; left > 0 && ok;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, sizeof piece));
    ok = x.socket.Receive(piece, n);
    // write may take fewer bytes than asked, so the rest is offered again. An interrupted call is
    // repeated, and a result of 0 counts as failure rather than looping forever.
    for (size_t written = 0; ok && written < n;) {
      const ssize_t w = ::write(fd, piece + written, n - written);
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) written += static_cast<size_t>(w);
    }
    left -= static_cast<int64_t>(n);
  }
  ::close(fd);
  if (!ok) return refuse(413);
  return SendHttpStatus(x.socket, existed ? 200 : 201);
}

bool ServeVexilDelete(VexilWebExchange& x) {
  if (!WritesAllowed(x)) return SendHttpError(x.socket, 403);
  VexilWebPath p = MapVexilUrl(x.request.Url(), x.settings);
  if (!p.ok) return SendHttpError(x.socket, 404);
  // Held alone while it is deleted: a file that another holds is not (409).
  uint32_t error = 0;
  const int fd = OpenForReading(p, x.request.Url(), x.settings, true, 0, &error);
  if (fd < 0) return SendHttpError(x.socket, OpenFailureCode(error));
  // Closing waits until after the removal, so the exclusive hold covers it.
  const bool deleted = DeleteBelow(p, &error);
  ::close(fd);
  if (!deleted) return SendHttpError(x.socket, OpenFailureCode(error));
  return SendHttpStatus(x.socket, 200);
}

bool DropVexilBody(VexilWebExchange& x, int64_t length) {
  if (length < 0) {
    // Without a length the end of the body is unknown, so a following request could not be told
    // apart from it.
    x.socket.Drain();
    x.close = true;
    return true;
  }
  char piece[kVexilWebPiece];
  for (int64_t left = length; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(left, sizeof piece));
    if (!x.socket.Receive(piece, n)) return false;
    left -= static_cast<int64_t>(n);
  }
  return true;
}

bool ServeVexilPostToFile(VexilWebExchange& x) {
  // The body is taken before the answer, so the next request on the connection starts at its own
  // first byte.
  if (!DropVexilBody(x, x.request.ContentLength())) return false;
  return SendHttpError(x.socket, 501);
}

}  // namespace remote
