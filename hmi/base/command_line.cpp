/*
 * Turns the program's arguments into settings in two stages. SplitCommandLine classes each
 * argument as flag or plain and strips the flag character, then ParseCommandLine feeds the results
 * in order to ParseParam. The order matters, because ParseParam remembers between calls whether a
 * path is awaited.
 */
#include "hmi/base/command_line.h"

#include "platform/fs/panel_path.h"

namespace hmi {
namespace command_line_impl {

// Folds only A to Z; other letters, such as Ä and ä, must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace command_line_impl

void CRuntimeCommandLineInfo::ParseParam(std::u16string_view text, bool isFlag, bool /*isLast*/) {
  // Tested before the flag check, so "/^x" and a project path "^P" both clear it.
  if (!text.empty() && text[0] == u'^') aboutBox_ = false;
  if (isFlag) {
    // Flags other than "project" end the wait too: after "/project \A /unknown \B" the path stays
    // \A.
    expectPath_ = false;
    if (command_line_impl::EqualsNoCase(text, u"hidegui")) {
      showWindow_ = false;
    } else if (command_line_impl::EqualsNoCase(text, u"profiler")) {
      profiler_ = true;
    } else if (command_line_impl::EqualsNoCase(text, u"project")) {
      expectPath_ = true;
    }
    return;
  }
  if (expectPath_) projectPath_ = std::u16string(text);
}

std::vector<CommandLineParam> SplitCommandLine(const std::vector<std::u16string>& args) {
  std::vector<CommandLineParam> params;
  params.reserve(args.size());
  for (const std::u16string& arg : args) {
    CommandLineParam p;
    // Only one character goes: "--x" gives the flag "-x", and a lone "/" a flag with empty text.
    if (!arg.empty() && (arg[0] == u'/' || arg[0] == u'-')) {
      p.isFlag = true;
      p.text = arg.substr(1);
    } else {
      p.text = arg;
    }
    params.push_back(std::move(p));
  }
  return params;
}

std::vector<CommandLineParam> SplitCommandLine(int argc, const char* const* argv) {
  std::vector<std::u16string> args;
  for (int i = 1; argv && i < argc; ++i)
    if (argv[i]) args.push_back(platform::panelPathText(argv[i]));
  return SplitCommandLine(args);
}

void ParseCommandLine(CRuntimeCommandLineInfo& info, const std::vector<CommandLineParam>& params) {
  for (size_t i = 0; i < params.size(); ++i)
    info.ParseParam(std::u16string_view(params[i].text), params[i].isFlag, i + 1 == params.size());
}

void ParseCommandLine(CRuntimeCommandLineInfo& info, int argc, const char* const* argv) {
  ParseCommandLine(info, SplitCommandLine(argc, argv));
}

}  // namespace hmi
