/*
 * Prints a program's usage and picks out the simple forms of its command line. unknown() only
 * words its message and leaves the printing and the exit code to wrong(); the free functions just
 * read argv.
 */
#include "platform/cli/program_usage.h"

#include <cstdio>

namespace platform {

namespace {

// Written by length, since a string_view need not end with a NUL.
void Put(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

}  // namespace

int ProgramUsage::help() const {
  Put(stdout, text_);
  std::fflush(stdout);
  return kExitHelp;
}

int ProgramUsage::wrong(std::string_view what) const {
  std::string line;
  line.append(program_).append(": ").append(what).append("\n");
  Put(stderr, line);
  Put(stderr, text_);
  std::fflush(stderr);
  return kExitUsage;
}

int ProgramUsage::unknown(std::string_view argument) const {
  std::string what = argument.starts_with("-") ? "unknown option \"" : "unknown argument \"";
  what.append(argument).append("\"");
  return wrong(what);
}

bool asksForHelp(int argc, const char* const* argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg = argv[i];
    // Whatever follows "--" is plain data, so "prog -- --help" gives false.
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

bool isLongOption(std::string_view argument) { return argument.size() > 2 && argument.starts_with("--"); }

std::string argumentsText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

}  // namespace platform
