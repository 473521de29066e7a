/*
 * Turns one command text into one HTTP exchange and gives back a single integer. The text is split
 * into arguments, these are checked and made into a request description with a canonical URL, and
 * only a description whose result is 0 reaches a connection. One transfer routine streams a reply
 * body into a file, the other sends a file or a bare request; both work in small blocks and return
 * at the first failure. Local failures use codes from 2 to 16, so they can't be mistaken for the
 * three-digit statuses that share the return value. Nothing is kept between runs: each opens its
 * own connection and files.
 */
#include "utilities/fetchput/http_command.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/fs/file.h"
#include "platform/fs/panel_path.h"
#include "platform/inet/inet.h"
#include "platform/text/utf.h"

namespace fetchput {
namespace {

namespace fs = std::filesystem;

// Folds ASCII letters only, whatever the locale, so bytes of UTF-8 sequences pass through
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The sizes must be compared first, because std::equal takes its length from `a` alone and would
// read past a shorter `b`.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The part of a panel path after its last separator.
std::string_view localName(std::string_view path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Only blanks are replaced. A '%' stays as it is, so a URL that already carries escapes isn't
// escaped twice: "/my file%21" becomes "/my%20file%21".
std::string encodeSpaces(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

// Returns 0 to 15, or -1 for a character that is no hex digit; both letter cases count.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The file name a URL's path ends in, its escapes decoded; empty when it has none or the name could
// leave the folder it is put into.
std::string urlFileName(std::string_view path) {
  // The query and fragment go first, since a '/' inside them would otherwise be taken for the last
  // separator: "/a/b.txt?x=/c" gives "b.txt".
  path = path.substr(0, path.find_first_of("?#"));
  // Without any '/', rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  std::string_view raw = path.substr(path.rfind('/') + 1);
  std::string name;
  for (size_t i = 0; i < raw.size(); ++i) {
    // An escape counts only with two hex digits after it: "a%20b" becomes "a b", while "100%" and
    // "%zz" keep their characters as written.
    if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
      name += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
      i += 2;
    } else {
      name += raw[i];
    }
  }
  // The test runs on the decoded name, so "..%2Fx" is caught as "../x" and "%2e%2e" as "..". The
  // explicit length 3 makes the NUL part of the searched set; without it the literal would end
  // before that character.
  if (name == "." || name == ".." || name.find_first_of(std::string_view("\\/\0", 3)) != std::string::npos) {
    return {};
  }
  return name;
}

// Lets the transfers report without testing for an empty callback each time. It holds a reference,
// so the callback must outlive it.
struct Reporter {
  const Progress& progress;
  void operator()(std::string_view text) const {
    if (progress) progress(text);
  }
};

int download(const HttpRequestSpec& spec, const platform::inet::HttpUrl& url, const Reporter& say) {
  // Where the file goes: into an existing folder, or into a new one named with a trailing separator,
  // under the URL's file name; else under the destination's own name.
  std::string dest = spec.destination;
  // A trailing separator marks a folder even when none exists yet; without one, only an existing
  // directory is treated as a folder.
  const bool namesFolder = !dest.empty() && (dest.back() == '\\' || dest.back() == '/');
  fs::path target = platform::resolvePanelPath(dest);
  if (target.empty()) return kLocalFileError;
  std::error_code ec;
  if (namesFolder || fs::is_directory(target, ec)) {
    std::string name = urlFileName(url.path);
    if (name.empty()) return kLocalFileError;
    // A failure here isn't checked; it shows up later, when the part file can't be opened.
    fs::create_directories(target, ec);
    target /= name;
  } else {
    fs::create_directories(target.parent_path(), ec);
  }
  // A directory that already has the file's name can't be replaced by the final rename, so this
  // ends before any connection is made.
  if (fs::is_directory(target, ec)) return kLocalFileError;

  platform::inet::HttpConnection c;
  if (!c.connect(url.host, url.port)) return kConnectFailed;
  if (!c.sendRequest("GET", url.path, spec.host, {"Accept: */*", "User-Agent: HTTP Copy 1.0",
                                                  "Cache-Control: no-cache"},
                     -1)) {
    return kSendFailed;
  }
  platform::inet::ReplyHead head;
  if (!c.readHead(&head)) return kNoResponse;
  // An error status leaves the destination as it was: no file is made for the server's error page.
  if (head.status < 200 || head.status > 299) return head.status;

  // The body goes to a file beside the destination, which takes its name only when the whole body came.
  fs::path part = target;
  // For "recipe.txt" and process 4711 this gives ".recipe.txt.part4711". Staying in the same
  // folder keeps the rename within one directory, and the process number keeps two processes
  // fetching the same file apart.
  part.replace_filename("." + target.filename().string() + ".part" + std::to_string(::getpid()));
  platform::File file;
  if (!file.open(platform::HostPath(part), platform::FileAccess::Write, platform::Disposition::CreateAlways)) {
    return kLocalFileError;
  }
  say("\nTransfering...\n");
  // From here on, `code` equal to the status means no failure so far. That works because the
  // status is between 200 and 299 and the failure codes are all below 17.
  int code = head.status;
  char block[kBlockSize];
  for (;;) {
    int64_t n = c.readBody(block, sizeof block);
    if (n < 0) {
      code = kReadFailed;
      break;
    }
    if (n == 0) break;
    size_t done = 0;
    // A short write counts as a failure too, as the file would otherwise miss bytes in the middle.
    if (!file.write(block, static_cast<size_t>(n), &done) || done != static_cast<size_t>(n)) {
      code = kWriteFailed;
      break;
    }
    say(".");
  }
  // Closed before the rename, so that an error reported only on closing still keeps an incomplete
  // file from taking the destination's name. An earlier failure code is kept over this one.
  const bool closed = file.close();
  if (code == head.status && !closed) code = kWriteFailed;
  if (code == head.status) {
    fs::rename(part, target, ec);
    if (ec) code = kWriteFailed;
  }
  // Also reached after a failed rename, so a failed transfer tries to leave no part file behind.
  if (code != head.status) fs::remove(part, ec);
  return code;
}

// The two methods share the connection and reply handling; for DELETE no file is opened and the
// length passed on is -1, as in a download.
int uploadOrDelete(const HttpRequestSpec& spec, const platform::inet::HttpUrl& url, const Reporter& say) {
  platform::File file;
  uint64_t size = 0;
  const bool put = spec.method == "PUT";
  if (put) {
    // The file is opened and measured before connecting, because its size has to go out with the
    // request, ahead of the body.
    if (!file.open(spec.source, platform::FileAccess::Read, platform::Disposition::OpenExisting) ||
        !file.size(&size)) {
      return kCreateFileFailed;
    }
    say("File size is " + std::to_string(size) + "\n");
  }
  platform::inet::HttpConnection c;
  if (!c.connect(url.host, url.port)) return kConnectFailed;
  if (!c.sendRequest(spec.method, url.path, spec.host, {"User-Agent: HTTP Copy 1.0", "Cache-Control: no-cache"},
                     put ? static_cast<int64_t>(size) : -1)) {
    return kSendFailed;
  }
  if (put) {
    say("\nTransfering...\n");
    char block[kBlockSize];
    uint64_t sent = 0;
    for (;;) {
      size_t n = 0;
      if (!file.read(block, sizeof block, &n)) return kLocalFileError;
      // Never more than announced, should the file have grown since.
      n = static_cast<size_t>(std::min<uint64_t>(n, size - sent));
      if (n > 0) {
        if (!c.sendBody(block, n)) return kWriteFailed;
        sent += n;
        say(".");
      }
      // A short block ends the loop. A file of 2048 bytes takes two full blocks and then an empty
      // read; one that has grown ends here too, since the cap above brings `n` down to 0.
      if (n < sizeof block) break;
    }
    if (sent != size) return kLocalFileError;  // the file shrank: the server waits for bytes that never come
  }
  platform::inet::ReplyHead head;
  if (!c.readHead(&head)) return kNoResponse;
  // Any status the server sends is returned as it is, errors included; 0 means the status line
  // held no readable number.
  return statusOfRawHead(c.rawHead());
}

}  // namespace

// A quote matters only at the start of an argument: a"b c gives a"b and c. After a closing quote
// the next argument may follow without a blank, and "" yields an empty argument.
std::vector<std::string> tokenizeCommand(std::string_view line, bool* tooMany) {
  std::vector<std::string> args;
  *tooMany = false;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    // Tested before the argument is stored: with nine held, a tenth sets the flag, is still added,
    // and then ends the loop. Trailing blanks alone never set it.
    if (args.size() == kMaxArguments) {
      *tooMany = true;
    }
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) end = line.size();
      args.emplace_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = line.find_first_of(" \t", i);
      if (end == std::string_view::npos) end = line.size();
      args.emplace_back(line.substr(i, end - i));
      i = end;
    }
    if (*tooMany) break;
  }
  return args;
}

bool isUrl(std::string_view text) {
  return text.size() >= 2 && (text.starts_with("//") || (text.size() >= 7 && equalNoCase(text.substr(0, 7), "http://")));
}

// On failure the fields may be partly filled, so `result` has to be looked at first; `host` and
// `url` are set only on success. Arguments beyond those a command needs are not looked at.
HttpRequestSpec checkCommand(const std::vector<std::string>& args) {
  HttpRequestSpec spec;
  if (args.size() < 2) {
    spec.result = kBadCommand;
    return spec;
  }
  const bool copy = equalNoCase(args[0], "copy");
  if (!copy && !equalNoCase(args[0], "delete")) {
    spec.result = kBadCommand;
    return spec;
  }
  spec.source = args[1];
  std::string urlText;
  std::string localPath;
  if (copy) {
    if (args.size() < 3) {
      spec.result = kBadCommand;
      return spec;
    }
    spec.destination = args[2];
    if (isUrl(spec.source)) {
      if (isUrl(spec.destination)) {
        spec.result = kIdenticalKinds;
        return spec;
      }
      spec.method = "GET";
      urlText = spec.source;
      localPath = spec.destination;
    } else {
      std::error_code ec;
      fs::path source = platform::resolvePanelPath(spec.source);
      // This comes before the destination is looked at, so two local paths with a missing source
      // give kSourceMissing, not kIdenticalKinds.
      if (source.empty() || !fs::is_regular_file(source, ec)) {
        spec.result = kSourceMissing;
        return spec;
      }
      if (!isUrl(spec.destination)) {
        spec.result = kIdenticalKinds;
        return spec;
      }
      spec.method = "PUT";
      urlText = spec.destination;
      localPath = spec.source;
    }
  } else {
    if (!isUrl(spec.source)) {
      spec.result = kDeleteNotUrl;
      return spec;
    }
    spec.method = "DELETE";
    urlText = spec.source;
  }
  // A URL ending in '/' names a folder, so a copy takes over the local file's name: "report.csv"
  // to "//server/upload/" becomes "//server/upload/report.csv". `back()` needs a non-empty text,
  // which isUrl has already ensured.
  if (urlText.back() == '/') {
    std::string_view name = localName(localPath);
    // A delete has no local name to add, and a local path that itself ends in a separator gives an
    // empty one; neither can complete the URL.
    if (!copy || name.empty()) {
      spec.result = copy ? kLocalFileError : kBadCommand;
      return spec;
    }
    urlText += name;
  }
  std::string url = "HTTP:" + encodeSpaces(std::string_view(urlText).substr(urlText.find("//")));
  platform::inet::HttpUrl parts;
  if (!platform::inet::splitHttpUrl(url, &parts)) {
    spec.result = kBadUrl;
    return spec;
  }
  std::string_view afterSlashes = std::string_view(url).substr(7);
  spec.host = std::string(afterSlashes.substr(0, afterSlashes.find('/')));
  // The move has to come last, since `afterSlashes` still views `url` while the host is copied.
  spec.url = std::move(url);
  return spec;
}

// "HTTP/1.1 204 No Content" gives 204. Without a second blank the number runs to the end of the
// line, so "HTTP/1.1 200" works as well.
int statusOfRawHead(std::string_view rawHead) {
  std::string_view line = rawHead.substr(0, rawHead.find_first_of("\r\n"));
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return 0;
  size_t second = line.find(' ', first + 1);
  std::string_view number = line.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                    : second - first - 1);
  // The limit of three digits also keeps the sum below from overflowing.
  if (number.empty() || number.size() > 3) return 0;
  int value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string_view usageText() {
  return "\nFetchput Copy Help\n"
         "Correct Usage: Fetchput COPY  <src> <dest>\n"
         "  Example: Fetchput COPY \"\\Storage Card\\report.csv\" http://server/upload/\n"
         "  Example: Fetchput COPY http://server/files/recipe.txt \"\\Storage Card\\recipe.txt\"\n"
         "  (A URL must start with a '//' or 'http://')\n"
         "\nFetchput Delete Help\n"
         "Correct Usage: Fetchput DELETE <dest>\n"
         "  Example: Fetchput DELETE http://server/upload/report.csv\n"
         "\nThe destination file is overwritten without prompting.\n"
         "Quote long file names (names with spaces): \"\\Storage Card\\my file.txt\".\n"
         "Command parameters are separated by spaces.\n";
}

// The engine's codes appear here as plain numbers, so a changed constant in the header needs its
// case changed too. A status without a case, such as 204, gives an empty text even though it's a
// success.
std::string_view resultMessage(int code) {
  switch (code) {
    case 2: return usageText();
    case 3:
      return "The URL of the Internet Server is invalid.Check to see if the HTTP \nsyntax is correct that is, "
             "that the URL begins with HTTP:// and that \nsubdirectories areindicated with a regular slash "
             "character '/' \n";
    case 4: return "Command line not correct. Type fetchput /?\nfor help.";
    case 5:
      return " URL not found: (HttpDelete only.) When using\nHttpDelete, strSource must use the HTTP syntax "
             "to\nrefer to a location on an Internet Server.";
    case 6:
      return "Failed to create Internet session: The indicated\nInternet Server was found, but the local "
             "computer\nfailed to initiate a session. This can occur (for example)\nif security restrictions "
             "are present on the Server.\n";
    case 7: return "HTTP open request failed.";
    case 8: return "Internet open failed: The local computer could not connect to the Internet at all";
    case 9: return "Create file failed: (HttpCopy only.) The destination file could not be created.";
    case 10: return "Error sending request: An error occurred while sending the HTTP command.";
    case 11:
      return "Error with local file: (HttpCopy only.) An\nerror occurred when trying to access the local "
             "file.\nThe path and file name may be incorrect, or the file's\nread-only flag may be set\n";
    case 12: return "Error Server not responding\n";
    case 13:
      return "Error Identical paramater types.\n(HttpCopy only) When using HttpCopy, one of strSource\nand "
             "strDestination must refer to a local file, and the\nother must use the HTTP syntax to refer to "
             "a location on \nan Internet Server.";
    case 14: return "Remote file does not exist, or has zero length.\n";
    case 15: return "Error Source file could not be found.\n";
    case 16: return "Error writing to destination file.\n";
    case 200: return "Completed successfully: The HTTP operation completed successfully.";
    case 201: return "The command completed successfully, and a new URI has been created.";
    case 400: return "The server did not understand the command.";
    case 401: return "The command requires user authentication by the client.";
    case 403:
      return "The user (who has been authenticated) does not have permission\nto access the indicated file.";
    case 404: return "Not Found. The specified file could not be found\n";
    case 405: return "The method specified by the command is not supported by the server.";
    case 406: return "The file exists, but it may not have the content type expected by the client.";
    case 407: return "The proxy server must authenticate the client before the command can be processed.";
    case 408: return "The client timed out on the command.";
    case 409: return "A resource conflict occurred.";
    case 410: return "The file is no longer available.";
    case 411: return "The server expects the command to have a content-length header.";
    case 413:
      return "The server is refusing to process a request because the request\n"
             "entity is larger than the server is willing or able to process.\n";
    case 500: return "An undeterminable error occurred on the server.";
    case 501: return "The command is unavailable on the server.";
    case 502: return "The upstream server could not be accessed by the gateway.";
    case 503: return "Currently, the server could not process the command.";
    case 504: return "The gateway timed out while waiting for a response from the upstream server.";
    default: return {};
  }
}

int32_t runHttpCommand(std::string_view commandLine, uint32_t /*flags*/, const Progress& progress) {
  bool tooMany = false;
  std::vector<std::string> args = tokenizeCommand(commandLine, &tooMany);
  // Handled before the check, which would answer kBadCommand for an empty line or a lone "/?".
  if (tooMany || args.empty() || args[0] == "/?") return kUsage;
  HttpRequestSpec spec = checkCommand(args);
  if (spec.result != 0) return spec.result;
  platform::inet::HttpUrl url;
  // The result can be ignored because checkCommand has already split this same text successfully.
  platform::inet::splitHttpUrl(spec.url, &url);
  Reporter say{progress};
  return spec.method == "GET" ? download(spec, url, say) : uploadOrDelete(spec, url, say);
}

}  // namespace fetchput

// Passes no callback, so a run started here reports no progress and yields only its code.
int32_t RunHttpCommand(std::u16string_view command, uint32_t flags) {
  return fetchput::runHttpCommand(platform::toUtf8(command), flags);
}
