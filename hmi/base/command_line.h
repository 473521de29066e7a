// The command line of the HMI program.
//
//   Runtime [^...] [/hidegui] [/profiler] [/project <project folder>]
//
// Flags begin with '/' or '-' and are recognised in any letter case. A plain parameter is the project
// folder when it follows the flag "project"; other plain parameters are ignored. A parameter beginning
// with '^' suppresses the About box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/framework/framework.h"

namespace hmi {

// The framework's Application::ParseCommandLine hands the parameters to it, as ParseCommandLine below does.
class CRuntimeCommandLineInfo : public platform::framework::CommandLineInfo {
 public:
  CRuntimeCommandLineInfo() = default;
  ~CRuntimeCommandLineInfo() override = default;

  // One parameter; a flag comes without its leading '/' or '-'.
  void ParseParam(std::u16string_view param, bool isFlag, bool isLast) override;
  // The same; `param` null is ignored.
  void ParseParam(const char16_t* param, bool isFlag, bool isLast) {
    if (param) ParseParam(std::u16string_view(param), isFlag, isLast);
  }

  // The last plain parameter that followed the flag "project"; empty when none.
  const std::u16string& GetProjectPath() const { return projectPath_; }
  bool IsShowWindow() const { return showWindow_; }
  bool IsAboutBox() const { return aboutBox_; }
  bool IsProfiler() const { return profiler_; }
  bool IsExpectingPath() const { return expectPath_; }

 private:
  bool aboutBox_ = true;
  bool showWindow_ = true;
  bool profiler_ = false;
  bool expectPath_ = false;
  std::u16string projectPath_;
};

// One parameter of a command line.
struct CommandLineParam {
  std::u16string text;  // a flag without its '/' or '-'
  bool isFlag = false;
};

// Splits the arguments after the program name (argv[1..argc-1]) as the framework does: a parameter
// beginning with '/' or '-' is a flag and loses that character. 8-bit arguments are UTF-8, or the
// panel's code page when they are not valid UTF-8.
std::vector<CommandLineParam> SplitCommandLine(int argc, const char* const* argv);
// The same from arguments already in UTF-16.
std::vector<CommandLineParam> SplitCommandLine(const std::vector<std::u16string>& args);

// Hands every parameter to info.ParseParam in order (the last one with isLast).
void ParseCommandLine(CRuntimeCommandLineInfo& info, const std::vector<CommandLineParam>& params);
void ParseCommandLine(CRuntimeCommandLineInfo& info, int argc, const char* const* argv);

}  // namespace hmi
