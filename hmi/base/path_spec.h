// The text that names an OPC server of a device: "[\\]machine\server[,number][ -Ffile]" or
// "server[,number][ -Ffile]".
//
// Leading backslashes are ignored; a backslash after the machine separates it from the server's program
// id (everything after it); a comma in the server part ends the program id, and the decimal number after
// it (0 to 100, optional sign and blanks around it) is the server's number, 0 without a comma. " -F"
// (blank, minus, capital F) followed by a file name names a configuration file: only the name counts,
// whatever folders come before it ('\' or '/'), and the file is looked for in GetFileFolder(). The
// address (the text before " -F") is cut to 259 characters.
//
// The parse fails (IsValid false) for an empty text, an empty program id, a number that is not decimal
// or lies outside 0 to 100. " -F" with nothing after it, or with a name of "." or "..", names no file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hmi {

class CPathSpec {
 public:
  static constexpr size_t kAddressChars = 259;

  // Everything empty, not valid.
  void Clear();
  // Keeps a copy of `text` and parses it; the parse result. A null text fails.
  bool Set(const char16_t* text);
  bool Set(std::u16string_view text);
  // Drops the text and its parts.
  void Free() { Clear(); }

  // The folder in which the configuration file is looked for: the project folder, or, when its path
  // holds "..", the folder "Project" beside the program's folder.
  static std::u16string GetFileFolder();

  bool IsValid() const { return valid_; }
  const std::u16string& Text() const { return text_; }
  // No machine: a local server.
  const std::optional<std::u16string>& Machine() const { return machine_; }
  const std::u16string& Server() const { return server_; }
  // The configuration file's full path; none when the text names none.
  const std::optional<std::u16string>& File() const { return file_; }
  int32_t Number() const { return number_; }

 private:
  bool Parse();

  std::u16string text_;
  std::optional<std::u16string> machine_;
  std::u16string server_;
  std::optional<std::u16string> file_;
  int32_t number_ = 0;
  bool valid_ = false;
};

}  // namespace hmi
