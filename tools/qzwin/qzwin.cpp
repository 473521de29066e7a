// qzwin: looks at the panel's top-level windows from the command line, for scripts and demos.
//
//   qzwin [--panel-root DIR] find  TITLE [--wait SECONDS]   exit 0 when a window of that title exists
//   qzwin [--panel-root DIR] close TITLE [--wparam N]       posts the close message to it
//   qzwin [--panel-root DIR] command TITLE ID [--class NAME] posts the command ID (WM_COMMAND) to it
//   qzwin [--panel-root DIR] post TITLE MESSAGE [WPARAM [LPARAM]] [--class NAME]
//                                                           posts a message with integer parameters to it
//
// MESSAGE, WPARAM and LPARAM are decimal or, with 0x, hexadecimal numbers; the window takes from other
// processes only the messages it declares (a refused one ends with exit code 1).
//
// TITLE and NAME are compared without regard to case; an empty TITLE (or NAME) matches any. Windows of
// every process of the panel are found. Exit code 0 when done, 1 when no window was found or it did not
// take the message, 2 for a wrong command line (with the usage on standard error); --help prints the usage.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/cli/program_usage.h"
#include "platform/panel/panel_root.h"
#include "platform/text/utf.h"
#include "platform/window/window.h"

namespace {

constexpr platform::ProgramUsage kUsage{"qzwin",
    "usage: qzwin [--panel-root DIR] find TITLE [--wait SECONDS]\n"
    "       qzwin [--panel-root DIR] close TITLE [--wparam N]\n"
    "       qzwin [--panel-root DIR] command TITLE ID [--class NAME]\n"
    "       qzwin [--panel-root DIR] post TITLE MESSAGE [WPARAM [LPARAM]] [--class NAME]\n"
    "Finds the panel's top-level windows, closes them and posts them commands and messages.\n"
    "Exit status: 0 done, 1 no such window or it did not take the message, 2 a wrong command line.\n"};

int Usage() { return kUsage.wrong("wrong command line"); }

// The option of the command that an argument from argv[3] on names; an unknown long option is reported.
bool KnownOptions(int argc, char** argv, const std::string& command) {
  const char* known = command == "find" ? "--wait" : command == "close" ? "--wparam" : "--class";
  for (int i = 3; i < argc; ++i) {
    if (!platform::isLongOption(argv[i])) continue;
    if (std::string(argv[i]) != known) {
      kUsage.unknown(argv[i]);
      return false;
    }
    ++i;  // its value
  }
  return true;
}

// The text after `option` into *value (left alone when the option is absent); false when it has none.
bool TextOption(int argc, char** argv, int from, const char* option, std::string* value) {
  for (int i = from; i < argc; ++i) {
    if (std::string(argv[i]) != option) continue;
    if (i + 1 >= argc) return false;
    *value = argv[i + 1];
  }
  return true;
}

// The number after `option` into *value (left alone when the option is absent); false when it is no number.
bool NumberOption(int argc, char** argv, int from, const char* option, long* value) {
  for (int i = from; i < argc; ++i) {
    if (std::string(argv[i]) != option) continue;
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    *value = std::strtol(argv[i + 1], &end, 10);
    return end && *end == '\0' && end != argv[i + 1];
  }
  return true;
}

// A whole number in decimal or, with 0x, hexadecimal (a leading '-' allowed) into *value; false when the text
// is no such number or does not fit.
bool ParseInteger(const char* text, long long* value) {
  errno = 0;
  char* end = nullptr;
  *value = std::strtoll(text, &end, 0);
  return errno == 0 && end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (platform::asksForHelp(argc, argv)) return kUsage.help();
  platform::takePanelRootArgument(argc, argv);
  if (argc > 1 && platform::isLongOption(argv[1])) return kUsage.unknown(argv[1]);
  if (argc < 3) return kUsage.wrong(argc < 2 ? "no command given" : "no title given");
  const std::string command = argv[1];
  if (command != "find" && command != "close" && command != "command" && command != "post")
    return kUsage.wrong("unknown command \"" + command + "\"");
  if (!KnownOptions(argc, argv, command)) return platform::kExitUsage;
  const std::u16string title = platform::fromUtf8(argv[2]);
  if (command == "find") {
    long seconds = 0;
    if (!NumberOption(argc, argv, 3, "--wait", &seconds) || seconds < 0) return Usage();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      if (platform::findWindow(u"", title) != platform::kNoWindow) {
        std::printf("found \"%s\"\n", argv[2]);
        return 0;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "qzwin: no window \"%s\"\n", argv[2]);
    return 1;
  }
  if (command == "close") {
    long wParam = 0;
    if (!NumberOption(argc, argv, 3, "--wparam", &wParam) || wParam < 0) return Usage();
    const platform::WindowId window = platform::findWindow(u"", title);
    if (window == platform::kNoWindow) {
      std::fprintf(stderr, "qzwin: no window \"%s\"\n", argv[2]);
      return 1;
    }
    if (!platform::postMessage(window, platform::kMsgClose, static_cast<platform::WParam>(wParam), 0)) {
      std::fprintf(stderr, "qzwin: \"%s\" does not take the close message\n", argv[2]);
      return 1;
    }
    std::printf("close posted to \"%s\"\n", argv[2]);
    return 0;
  }
  if (command == "command") {
    // The command id is the low word of wParam; the notification code (high word) is 0, as a menu sends it.
    char* end = nullptr;
    const long id = argc > 3 ? std::strtol(argv[3], &end, 10) : -1;
    std::string windowClass;
    if (argc < 4 || !end || *end != '\0' || end == argv[3] || id < 0 || id > 0xFFFF ||
        !TextOption(argc, argv, 4, "--class", &windowClass) || (title.empty() && windowClass.empty())) {
      return Usage();
    }
    const platform::WindowId window = platform::findWindow(platform::fromUtf8(windowClass), title);
    if (window == platform::kNoWindow) {
      std::fprintf(stderr, "qzwin: no window \"%s\" of class \"%s\"\n", argv[2], windowClass.c_str());
      return 1;
    }
    if (!platform::postMessage(window, platform::kMsgCommand, static_cast<platform::WParam>(id), 0)) {
      std::fprintf(stderr, "qzwin: \"%s\" does not take commands\n", argv[2]);
      return 1;
    }
    std::printf("command %ld posted to \"%s\"\n", id, argv[2]);
    return 0;
  }
  if (command == "post") {
    // The numbers: those up to the first option.
    std::vector<long long> numbers;
    int i = 3;
    for (; i < argc && std::string(argv[i]).rfind("--", 0) != 0; ++i) {
      long long n = 0;
      if (!ParseInteger(argv[i], &n)) return Usage();
      numbers.push_back(n);
    }
    std::string windowClass;
    if (numbers.empty() || numbers.size() > 3 || numbers[0] < 0 || numbers[0] > 0xFFFFFFFFll ||
        !TextOption(argc, argv, i, "--class", &windowClass) || (title.empty() && windowClass.empty())) {
      return Usage();
    }
    numbers.resize(3, 0);
    const platform::WindowId window = platform::findWindow(platform::fromUtf8(windowClass), title);
    if (window == platform::kNoWindow) {
      std::fprintf(stderr, "qzwin: no window \"%s\" of class \"%s\"\n", argv[2], windowClass.c_str());
      return 1;
    }
    const auto message = static_cast<uint32_t>(numbers[0]);
    if (!platform::postMessage(window, message, static_cast<platform::WParam>(numbers[1]),
                               static_cast<platform::LParam>(numbers[2]))) {
      std::fprintf(stderr, "qzwin: \"%s\" does not take message 0x%X\n", argv[2], message);
      return 1;
    }
    std::printf("message 0x%X (%lld, %lld) posted to \"%s\"\n", message, numbers[1], numbers[2], argv[2]);
    return 0;
  }
  return Usage();
}
