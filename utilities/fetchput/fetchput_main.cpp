// Fetchput: copies one file between the panel and a web server over HTTP, or deletes one there.
//   Fetchput COPY <src> <dest>
//   Fetchput DELETE <url>
// Prints the progress, "Return Code:<n>" with its message and waits for return (or the end of the input).
// Ends with 0 when the server answered 2xx, else 1.
#include <cstdio>
#include <cstring>
#include <string>

#include "utilities/fetchput/http_command.h"

namespace {

constexpr char kUsage[] =
    "usage: Fetchput COPY <source> <destination>\n"
    "       Fetchput DELETE <url>\n"
    "Copies one file between this machine and a web server over HTTP (a source or destination beginning\n"
    "with http:// is the server's), or deletes one on the server; prints the progress, \"Return Code:<n>\"\n"
    "with its message and waits for return or the end of the input. Ends with 0 when the server answered\n"
    "2xx, else 1.\n";

}  // namespace

int main(int argc, char** argv) {
  // Options of the program itself; every other argument belongs to the engine's command line.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
    std::fprintf(stderr, "Fetchput: unknown option %s\n%s", argv[1], kUsage);
    return 2;
  }
  // The engine takes one command line: arguments with blanks are quoted again.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!line.empty()) line += ' ';
    if (arg.empty() || arg.find_first_of(" \t") != std::string::npos) {
      line += '"' + arg + '"';
    } else {
      line += arg;
    }
  }
  const int code = fetchput::runHttpCommand(line, 0, [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  });
  std::printf("Return Code:%i\n", code);
  const std::string_view message = fetchput::resultMessage(code);
  if (!message.empty()) std::printf("%.*s\n", static_cast<int>(message.size()), message.data());
  std::printf("<Press return to continue>");
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  std::printf("\n");
  return code >= 200 && code <= 299 ? 0 : 1;
}
