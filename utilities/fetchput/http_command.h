// The HTTP copy and delete engine of Fetchput, which the script-function library carries too: one command
// text ("copy <src> <dest>" or "delete <url>") becomes a GET of a URL into a local file, a PUT of a local
// file to a URL or a DELETE of a URL, and the result is one code: the server's HTTP status, or a small code
// of the engine for a command, connection or file failure (resultMessage lists them).
//
// Local paths are panel paths ("\Storage Card\x.csv"); a URL starts with "//" or "http://" (any case) and
// may name a port ("http://host:8080/x").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fetchput {

// The engine's own codes.
inline constexpr int kUsage = 2;
inline constexpr int kBadUrl = 3;
inline constexpr int kBadCommand = 4;
inline constexpr int kDeleteNotUrl = 5;
inline constexpr int kSessionFailed = 6;
inline constexpr int kOpenRequestFailed = 7;
inline constexpr int kConnectFailed = 8;
inline constexpr int kCreateFileFailed = 9;
inline constexpr int kSendFailed = 10;
inline constexpr int kLocalFileError = 11;
inline constexpr int kNoResponse = 12;
inline constexpr int kIdenticalKinds = 13;
inline constexpr int kReadFailed = 14;
inline constexpr int kSourceMissing = 15;
inline constexpr int kWriteFailed = 16;

inline constexpr int kMaxArguments = 9;
inline constexpr size_t kBlockSize = 1024;

// The arguments of a command line: separated by runs of blanks; one that starts with a double quote runs
// to the next double quote (the quotes are dropped; an unclosed quote runs to the end). `tooMany` is set
// when there are more than kMaxArguments (the list then holds the first kMaxArguments + 1).
std::vector<std::string> tokenizeCommand(std::string_view line, bool* tooMany);

// True for a text of at least 2 characters that starts with "//" or "http://" (any case).
bool isUrl(std::string_view text);

// The parsed command.
struct HttpRequestSpec {
  std::string method;       // "GET", "PUT" or "DELETE"
  std::string source;       // a copy's source; a delete's URL
  std::string destination;  // a copy's destination
  std::string host;         // between "//" and the next '/'
  std::string url;          // the canonical URL, "HTTP://" + host and path, spaces encoded
  int result = 0;           // 0 while valid, else the code
};

// Checks the arguments of a command line (the usage cases are the caller's) and builds the request. A
// copy's local source must exist (code 15).
HttpRequestSpec checkCommand(const std::vector<std::string>& args);

// The message of a code, empty when the code has none.
std::string_view resultMessage(int code);

// The usage text (the message of code 2).
std::string_view usageText();

// The status code of a raw reply head: the number between the status line's first and second blank;
// 0 when there is none.
int statusOfRawHead(std::string_view rawHead);

// Where the engine's progress goes ("File size is n", "Transfering...", a dot per block); nothing when
// empty.
using Progress = std::function<void(std::string_view)>;

// Runs one command line and returns its code. `flags` is reserved (0).
int32_t runHttpCommand(std::string_view commandLine, uint32_t flags, const Progress& progress = {});

}  // namespace fetchput

// The engine's entry as the script-function library calls it: a UTF-16 command text and a flag (0).
int32_t RunHttpCommand(std::u16string_view command, uint32_t flags);
