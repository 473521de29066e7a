// The usage of a program and the two answers every program of the panel gives from it before it does
// anything else: --help prints the usage on standard output and ends with 0; a command line it does not
// understand (an unknown option, a missing or surplus argument) prints what is wrong and the usage on
// standard error and ends with 2.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr int kExitHelp = 0;
inline constexpr int kExitUsage = 2;

class ProgramUsage {
 public:
  // `program` names the program in messages; `text` is the whole usage, each line ending with '\n'.
  constexpr ProgramUsage(std::string_view program, std::string_view text) : program_(program), text_(text) {}

  std::string_view program() const { return program_; }
  std::string_view text() const { return text_; }

  // The usage on standard output; kExitHelp, for main to return.
  int help() const;
  // "<program>: <what>" and the usage on standard error; kExitUsage, for main to return.
  int wrong(std::string_view what) const;
  // wrong() for an argument the program does not know: "unknown option" for one that begins with '-',
  // else "unknown argument".
  int unknown(std::string_view argument) const;

 private:
  std::string_view program_;
  std::string_view text_;
};

// True when one of argv[1 .. argc-1] before a "--" is "--help" or "-h".
bool asksForHelp(int argc, const char* const* argv);
// The arguments argv[1 .. argc-1] joined by single blanks: the command line of a program that takes the whole
// text after its name as one value (a name, a message).
std::string argumentsText(int argc, const char* const* argv);
// True when `argument` has the form of a long option ("--name" or "--name=value"; "--" alone is not).
bool isLongOption(std::string_view argument);

}  // namespace platform
